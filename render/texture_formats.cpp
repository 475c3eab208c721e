/*
 * Maps texture format codes to their layout, texel size and converters. Each row of a constant
 * table instantiates the row and span loops for its converter, and the table is copied into a map
 * during static initialisation. GetTextureFormatInfo answers from that map with pointers that stay
 * valid while the program runs, since the map does not change afterwards.
 */
#include "render/texture_formats.h"

#include <map>
#include <set>

#include "platform/log.h"

namespace {

template <TexelConverter Convert>
void ConvertRow(const uint8_t* row, const uint32_t* offsets, uint32_t count, uint32_t* out) {
    // Convert is a template argument, so the compiler can inline it into the loop.
    for (uint32_t x = 0; x < count; ++x) out[x] = Convert(row + offsets[x]);
}

// Consecutive texels, in a loop that the compiler widens into vector code (the
// cost model of -O2 alone would leave it scalar).
template <TexelConverter Convert, uint32_t Bytes>
__attribute__((optimize("vect-cost-model=dynamic"))) void ConvertSpan(const uint8_t* __restrict in, uint32_t count,
                                                                      uint32_t* __restrict out) {
    // The size_t index keeps x * Bytes from wrapping in 32 bits. With Bytes 2, texel 5 is read at
    // byte 10.
    for (size_t x = 0; x < count; ++x) out[x] = Convert(in + x * Bytes);
}

struct FormatRow {
    uint32_t code;
    uint32_t layout;
    uint32_t bits;
    TexelConverter converter;
    TexelRowConverter convert_row;
    TexelSpanConverter convert_span;
    bool stored_as_output;
};

template <TexelConverter Convert>
constexpr FormatRow Row(uint32_t code, uint32_t layout, uint32_t bits) {
    // A size other than 8 or 16 gets the 4-byte stride, so bits must agree with what Convert
    // reads.
    TexelSpanConverter span = bits == 8    ? ConvertSpan<Convert, 1>
                              : bits == 16 ? ConvertSpan<Convert, 2>
                                           : ConvertSpan<Convert, 4>;
    // The flag is true only for the converter that returns the memory word unchanged.
    // ConvertX8R8G8B8 does not qualify, because it forces alpha to 255.
    return {code, layout, bits, Convert, ConvertRow<Convert>, span, Convert == ConvertA8R8G8B8};
}
// Layout and size are still given, but all three converter pointers are null and callers must test
// before calling.
constexpr FormatRow RowWithoutConverter(uint32_t code, uint32_t layout, uint32_t bits) {
    return {code, layout, bits, nullptr, nullptr, nullptr, false};
}

constexpr uint32_t S = kTextureSwizzled, L = kTextureLinear, C = kTextureCompressed;

// Swizzled and linear codes can share a converter and differ only in layout, as 0x05 and 0x11 do.
// Codes must be unique, as a later row would replace an earlier one in the map.
const FormatRow kFormatRows[] = {
    Row<ConvertY8>(0x00, S, 8),
    Row<ConvertAY8>(0x01, S, 8),
    Row<ConvertA1R5G5B5>(0x02, S, 16),
    Row<ConvertX1R5G5B5>(0x03, S, 16),
    Row<ConvertA4R4G4B4>(0x04, S, 16),
    Row<ConvertR5G6B5>(0x05, S, 16),
    Row<ConvertA8R8G8B8>(0x06, S, 32),
    Row<ConvertX8R8G8B8>(0x07, S, 32),
    RowWithoutConverter(0x0B, S, 8),  // 8-bit palette index
    RowWithoutConverter(0x0C, C, 4),  // DXT1
    RowWithoutConverter(0x0E, C, 8),  // DXT3
    RowWithoutConverter(0x0F, C, 8),  // DXT5
    Row<ConvertA1R5G5B5>(0x10, L, 16),
    Row<ConvertR5G6B5>(0x11, L, 16),
    Row<ConvertA8R8G8B8>(0x12, L, 32),
    Row<ConvertY8>(0x13, L, 8),
    Row<ConvertY8>(0x14, L, 8),
    Row<ConvertR8B8>(0x16, L, 16),
    Row<ConvertG8B8>(0x17, L, 16),
    Row<ConvertG8B8>(0x18, L, 16),
    Row<ConvertA8>(0x19, S, 8),
    Row<ConvertA8Y8>(0x1A, S, 16),
    Row<ConvertAY8>(0x1B, L, 8),
    Row<ConvertX1R5G5B5>(0x1C, L, 16),
    Row<ConvertA4R4G4B4>(0x1D, L, 16),
    Row<ConvertX8R8G8B8>(0x1E, L, 32),
    Row<ConvertA8>(0x1F, L, 8),
    Row<ConvertA8Y8>(0x20, L, 16),
    Row<ConvertR6G5B5>(0x27, S, 16),
    Row<ConvertG8B8>(0x28, S, 16),
    Row<ConvertR8B8>(0x29, S, 16),
    Row<ConvertY16>(0x32, S, 16),
    Row<ConvertY16>(0x35, L, 16),
    Row<ConvertR6G5B5>(0x37, L, 16),
    Row<ConvertR5G5B5A1>(0x38, S, 16),
    Row<ConvertR4G4B4A4>(0x39, S, 16),
    Row<ConvertA8B8G8R8>(0x3A, S, 32),
    Row<ConvertB8G8R8A8>(0x3B, S, 32),
    Row<ConvertR8G8B8A8>(0x3C, S, 32),
    Row<ConvertR5G5B5A1>(0x3D, L, 16),
    Row<ConvertR4G4B4A4>(0x3E, L, 16),
    Row<ConvertA8B8G8R8>(0x3F, L, 32),
    Row<ConvertB8G8R8A8>(0x40, L, 32),
    Row<ConvertR8G8B8A8>(0x41, L, 32),
};
// Stops the build when a row is added or lost without this count being changed as well.
static_assert(sizeof kFormatRows / sizeof kFormatRows[0] == 44);

std::map<uint32_t, TextureFormatInfo> InitTextureFormatMap() {
    std::map<uint32_t, TextureFormatInfo> map;
    for (const FormatRow& row : kFormatRows)
        map[row.code] =
            TextureFormatInfo{row.layout, row.bits, row.converter, row.convert_row, row.convert_span, row.stored_as_output};
    return map;
}

// Built before main, read-only afterwards.
const std::map<uint32_t, TextureFormatInfo> format_map = InitTextureFormatMap();

// Codes already reported as unsupported; GPU thread only.
std::set<uint32_t>* reported_formats = nullptr;

}  // namespace

const TextureFormatInfo* GetTextureFormatInfo(uint32_t format) {
    auto it = format_map.find(format);
    if (it != format_map.end()) return &it->second;
    // Allocated at the first miss and kept for the rest of the run.
    if (!reported_formats) reported_formats = new std::set<uint32_t>;
    // insert reports true only for a code not yet in the set, which limits the log to one line per
    // code.
    if (reported_formats->insert(format).second) LogLine("[texture] unsupported format %02X", format);
    return nullptr;
}

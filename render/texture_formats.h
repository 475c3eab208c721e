// NV2A texture colour formats: how each lies in guest memory and how one texel
// becomes the renderer's 32-bit texel 0xAARRGGBB (bytes B, G, R, A in memory,
// the B8G8R8A8 unsigned-normalised layout that is uploaded).
#pragma once
#include <cstdint>
#include <cstring>

enum TextureLayout : uint32_t {
    kTextureSwizzled = 1,
    kTextureLinear = 2,
    kTextureCompressed = 3,
};

// One texel at p (any alignment) to 0xAARRGGBB.
using TexelConverter = uint32_t (*)(const uint8_t* p);
// The same conversion over one row: texel x is read at row + offsets[x] (bytes).
// One call per row keeps the per-texel work free of indirect calls.
using TexelRowConverter = void (*)(const uint8_t* row, const uint32_t* offsets, uint32_t count, uint32_t* out);
// The same over count consecutive texels (in and out do not overlap).
using TexelSpanConverter = void (*)(const uint8_t* in, uint32_t count, uint32_t* out);

struct TextureFormatInfo {
    uint32_t layout;          // TextureLayout
    uint32_t bits_per_texel;  // 8, 16, 32; DXT1 4, DXT3 and DXT5 8
    TexelConverter converter;      // none for the palette format and DXT
    TexelRowConverter convert_row; // none where converter is none
    TexelSpanConverter convert_span; // none where converter is none
    bool stored_as_output;         // the texels in memory already are 0xAARRGGBB
};

// The row of a colour format code, or nullptr. The first miss of each code logs
// "[texture] unsupported format %02X"; later misses of that code log nothing.
// GPU thread only.
const TextureFormatInfo* GetTextureFormatInfo(uint32_t format);

// ---- converters ----

inline uint32_t PackArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
inline uint32_t Widen4(uint32_t x) { return x * 17; }
inline uint32_t Widen5(uint32_t x) { return (x << 3) | (x >> 2); }
inline uint32_t Widen6(uint32_t x) { return (x << 2) | (x >> 4); }
inline uint32_t ReadTexel16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t ReadTexel32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // the host is little-endian, as the console is
    return v;
}

inline uint32_t ConvertY8(const uint8_t* p) { return PackArgb(255, p[0], p[0], p[0]); }
inline uint32_t ConvertAY8(const uint8_t* p) { return PackArgb(p[0], p[0], p[0], p[0]); }
inline uint32_t ConvertA1R5G5B5(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(v & 0x8000 ? 255 : 0, Widen5(v >> 10 & 31), Widen5(v >> 5 & 31), Widen5(v & 31));
}
inline uint32_t ConvertX1R5G5B5(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(255, Widen5(v >> 10 & 31), Widen5(v >> 5 & 31), Widen5(v & 31));
}
inline uint32_t ConvertA4R4G4B4(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(Widen4(v >> 12), Widen4(v >> 8 & 15), Widen4(v >> 4 & 15), Widen4(v & 15));
}
inline uint32_t ConvertR5G6B5(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(255, Widen5(v >> 11), Widen6(v >> 5 & 63), Widen5(v & 31));
}
inline uint32_t ConvertA8R8G8B8(const uint8_t* p) { return ReadTexel32(p); }
inline uint32_t ConvertX8R8G8B8(const uint8_t* p) { return ReadTexel32(p) | 0xFF000000u; }
inline uint32_t ConvertA8(const uint8_t* p) { return PackArgb(p[0], 255, 255, 255); }
inline uint32_t ConvertA8Y8(const uint8_t* p) { return PackArgb(p[0], p[1], p[1], p[1]); }
inline uint32_t ConvertR6G5B5(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(255, Widen6(v >> 10), Widen5(v >> 5 & 31), Widen5(v & 31));
}
inline uint32_t ConvertG8B8(const uint8_t* p) { return PackArgb(255, 0, p[1], p[0]); }
inline uint32_t ConvertR8B8(const uint8_t* p) { return PackArgb(255, p[1], 0, p[0]); }
inline uint32_t ConvertA8B8G8R8(const uint8_t* p) { return PackArgb(p[3], p[0], p[1], p[2]); }
inline uint32_t ConvertB8G8R8A8(const uint8_t* p) { return PackArgb(p[0], p[1], p[2], p[3]); }
inline uint32_t ConvertR8G8B8A8(const uint8_t* p) { return PackArgb(p[0], p[3], p[2], p[1]); }
inline uint32_t ConvertY16(const uint8_t* p) { return PackArgb(255, p[1], p[1], p[1]); }
inline uint32_t ConvertR5G5B5A1(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(v & 1 ? 255 : 0, Widen5(v >> 11), Widen5(v >> 6 & 31), Widen5(v >> 1 & 31));
}
inline uint32_t ConvertR4G4B4A4(const uint8_t* p) {
    uint32_t v = ReadTexel16(p);
    return PackArgb(Widen4(v & 15), Widen4(v >> 12), Widen4(v >> 8 & 15), Widen4(v >> 4 & 15));
}

/*
 * Turns the texture described by a TextureStageDesc into 32-bit texels, one array or one run of an
 * output buffer per face and level. PlanTextureImage checks format and size and lists the levels,
 * and ConvertLevels then produces the texels, branching on the layout into block decoding,
 * swizzled reading or linear reading. Both go through WalkLevels, so the n-th planned level is
 * also the n-th converted one. Guest bytes are fetched with ReadPhysicalSpan, whose result may
 * point into a scratch vector and then lasts only until that vector is next resized. A plan must
 * be made from the same stage that is later converted.
 */
#include "render/texture_images.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/texture_formats.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kPaletteFormat = 0x0B;
// Reduces an address to an offset into RAM; this works as a modulo only while kPhysicalSize is a
// power of two.
constexpr uint32_t kPhysicalMask = kPhysicalSize - 1;

// Next multiple of 128: 1 and 128 give 128, 129 gives 256. Faces of a cube texture start on such
// boundaries.
uint32_t RoundUp128(uint32_t n) { return (n + 127) & ~127u; }
// Halves rounding down but stops at 1, so a 5 texel side goes 5, 2, 1, 1 and a long, narrow level
// keeps a side of 1 while the other still shrinks.
uint32_t NextLevelSize(uint32_t n) { return n < 3 ? 1 : n / 2; }
// A linear texture has one level whatever the stage says; 0 levels count as 1.
uint32_t LevelCount(const TextureStageDesc& stage, const TextureFormatInfo& info) {
    return info.layout == kTextureLinear ? 1 : std::max(stage.levels, 1u);
}

// The upper limit also keeps the 32-bit size sums of the later steps small; the zero check means
// that the level loops can rely on at least one row and one column.
bool SizeLoadable(const TextureStageDesc& stage) {
    return stage.width != 0 && stage.height != 0 && stage.width <= kMaxTextureDimension &&
           stage.height <= kMaxTextureDimension;
}

// ---- DXT blocks ----

// The four colours of a colour block, alpha 255 (colour 3 of DXT1's three-colour
// mode is transparent black). The divisions are by constants, so they compile to
// multiplies.
void DecodeColourPalette(const uint8_t* block, bool dxt1, uint32_t colours[4]) {
    // The channels are interpolated from the widened 8-bit values, while the mode test below
    // compares the raw 16-bit words as stored.
    const uint32_t c0 = ConvertR5G6B5(block), c1 = ConvertR5G6B5(block + 2);
    colours[0] = c0;
    colours[1] = c1;
    uint32_t r0 = c0 >> 16 & 0xFF, g0 = c0 >> 8 & 0xFF, b0 = c0 & 0xFF;
    uint32_t r1 = c1 >> 16 & 0xFF, g1 = c1 >> 8 & 0xFF, b1 = c1 & 0xFF;
    // The order of the two end colours selects the mode, and only for DXT1: first word not greater
    // means one midpoint plus transparent black. With end values 255 and 0 in a channel the
    // midpoint is 127, while the four-colour mode gives 170 and 85. The other variants carry alpha
    // separately and stay in four-colour mode.
    if (dxt1 && ReadTexel16(block) <= ReadTexel16(block + 2)) {
        colours[2] = PackArgb(255, (r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2);
        colours[3] = 0x00000000;
    } else {
        colours[2] = PackArgb(255, (2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3);
        colours[3] = PackArgb(255, (r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3);
    }
}

// The eight alphas of a DXT5 alpha block, already in bits 24-31.
void DecodeAlphaPalette(const uint8_t* block, uint32_t alphas[8]) {
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t a[8] = {a0, a1};
    // First alpha greater: six steps between the two ends. With 255 and 0, entry 2 is 6 * 255 / 7
    // = 218.
    if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; ++i) a[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Otherwise four steps, and the last two entries are fixed at fully transparent and fully
        // opaque. With 0 and 255 the steps are 51, 102, 153 and 204.
        for (uint32_t i = 1; i <= 4; ++i) a[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    for (int i = 0; i < 8; ++i) alphas[i] = a[i] << 24;
}

// One block's 16 texels, row by row, into four rows of out (stride in texels).
template <int Variant>
void DecodeBlock(const uint8_t* block, uint32_t* out, size_t stride) {
    uint32_t colours[4];
    if constexpr (Variant == 1) {
        DecodeColourPalette(block, true, colours);
        uint32_t indices = ReadTexel32(block + 4);
        // Two bits a texel, leftmost texel lowest, so each row uses up one byte of the indices.
        for (int r = 0; r < 4; ++r, out += stride, indices >>= 8)
            for (int c = 0; c < 4; ++c) out[c] = colours[indices >> (2 * c) & 3];
    } else {
        // These blocks are 16 bytes: alpha in the first eight, colours in the last eight.
        DecodeColourPalette(block + 8, false, colours);
        // The palette comes with alpha 255; it has to be cleared because the block's own alpha is
        // ORed in below.
        for (uint32_t& colour : colours) colour &= 0x00FFFFFF;
        uint32_t indices = ReadTexel32(block + 12);
        if constexpr (Variant == 3) {
            uint64_t nibbles;
            std::memcpy(&nibbles, block, 8);
            for (int r = 0; r < 4; ++r, out += stride, indices >>= 8, nibbles >>= 16)
                for (int c = 0; c < 4; ++c)
                    out[c] = colours[indices >> (2 * c) & 3] | Widen4(nibbles >> (4 * c) & 15) << 24;
        } else {
            uint32_t alphas[8];
            DecodeAlphaPalette(block, alphas);
            // Only six of the eight bytes are copied, so the top two must start as zero. The 48
            // bits are 16 indices of three bits, 12 bits a row.
            uint64_t alpha_indices = 0;
            std::memcpy(&alpha_indices, block + 2, 6);  // the host is little-endian
            for (int r = 0; r < 4; ++r, out += stride, indices >>= 8, alpha_indices >>= 12)
                for (int c = 0; c < 4; ++c)
                    out[c] = colours[indices >> (2 * c) & 3] | alphas[alpha_indices >> (3 * c) & 7];
        }
    }
}

// Walks the blocks row by row and writes whole blocks straight into the level, the others through
// a 4 x 4 buffer. For 10 x 6 texels there are 3 x 2 blocks: the first two are decoded in place,
// the third gives only two columns, and the whole second row goes through the buffer because just
// two of its rows exist.
template <int Variant>
void DecodeBlocks(const uint8_t* blocks, uint32_t width, uint32_t height, uint32_t* texels) {
    constexpr uint32_t kBlockBytes = Variant == 1 ? 8 : 16;
    const uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
    const uint32_t full_x = width / 4;
    uint32_t edge[16];
    for (uint32_t by = 0; by < blocks_y; ++by) {
        uint32_t* row = texels + size_t{by} * 4 * width;
        const uint32_t rows = std::min(4u, height - by * 4);
        uint32_t bx = 0;
        if (rows == 4)
            for (; bx < full_x; ++bx, blocks += kBlockBytes) DecodeBlock<Variant>(blocks, row + bx * 4, width);
        // Blocks on the right or bottom edge: texels beyond the level are dropped.
        for (; bx < blocks_x; ++bx, blocks += kBlockBytes) {
            // A partial block decoded in place would spill into the start of the following rows or
            // past the end of the array.
            DecodeBlock<Variant>(blocks, edge, 4);
            const uint32_t columns = std::min(4u, width - bx * 4);
            for (uint32_t r = 0; r < rows; ++r) std::memcpy(row + size_t{r} * width + bx * 4, edge + r * 4, columns * 4);
        }
    }
}

// ---- texel rows ----

// Moves the texels of 4 x 4 blocks into four rows: a swizzled block holds its
// texels in the order of the 2 x 2 quads (0,0) (2,0) (0,2) (2,2), each quad row
// by row, so every row of a block is two runs of two texels.
template <typename Pair>
void UnswizzleBlockRow(const uint8_t* base, const uint32_t* x_offsets, uint32_t y_offset, uint32_t w,
                       uint8_t* const rows[4]) {
    // Pair is an integer as wide as two texels, so a 4 x 4 block is eight of them whatever the
    // texel size.
    constexpr size_t kPair = sizeof(Pair), kTexel = kPair / 2;
    for (uint32_t x = 0; x < w; x += 4) {
        // y_offset is already in bytes. Column and row offsets never share a set bit, so OR adds
        // them; only the offset of each block's first column is looked up.
        const uint8_t* block = base + (x_offsets[x] | y_offset);
        Pair p[8];
        std::memcpy(p, block, sizeof p);
        const size_t column = x * kTexel;
        // p[0] and p[1] are the two rows of the top left quad, p[2] and p[3] those of the top
        // right one. Row 0 is therefore p[0], p[2] and row 1 is p[1], p[3]; the lower quads follow
        // the same pattern from p[4].
        std::memcpy(rows[0] + column, &p[0], kPair);
        std::memcpy(rows[0] + column + kPair, &p[2], kPair);
        std::memcpy(rows[1] + column, &p[1], kPair);
        std::memcpy(rows[1] + column + kPair, &p[3], kPair);
        std::memcpy(rows[2] + column, &p[4], kPair);
        std::memcpy(rows[2] + column + kPair, &p[6], kPair);
        std::memcpy(rows[3] + column, &p[5], kPair);
        std::memcpy(rows[3] + column + kPair, &p[7], kPair);
    }
}

#if defined(__SSE2__)
// 32-bit texels: each quad is one 16-byte vector, and a block row is the low or
// high halves of two quads.
void UnswizzleBlockRow32(const uint8_t* base, const uint32_t* x_offsets, uint32_t y_offset, uint32_t w,
                         uint8_t* const rows[4]) {
    for (uint32_t x = 0; x < w; x += 4) {
        const uint8_t* block = base + (x_offsets[x] | y_offset);
        __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
        __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
        __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
        const size_t column = size_t{x} * 4;
        // Joining the low halves of two quads gives their upper rows side by side, the high halves
        // their lower rows. The unaligned loads and stores put no demand on the alignment of guest
        // data or output.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[0] + column), _mm_unpacklo_epi64(q0, q1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[1] + column), _mm_unpackhi_epi64(q0, q1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2] + column), _mm_unpacklo_epi64(q2, q3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[3] + column), _mm_unpackhi_epi64(q2, q3));
    }
}
#endif

// Picks the pair type for the texel size: 1 byte uses 16-bit pairs, 2 bytes 32-bit pairs. The
// default case handles texels as 4 bytes wide, so no other size may be passed.
void UnswizzleBlocks(const uint8_t* base, const uint32_t* x_offsets, uint32_t y_offset, uint32_t w, uint32_t bytes,
                     uint8_t* const rows[4]) {
    switch (bytes) {
        case 1: return UnswizzleBlockRow<uint16_t>(base, x_offsets, y_offset, w, rows);
        case 2: return UnswizzleBlockRow<uint32_t>(base, x_offsets, y_offset, w, rows);
#if defined(__SSE2__)
        default: return UnswizzleBlockRow32(base, x_offsets, y_offset, w, rows);
#else
        default: return UnswizzleBlockRow<uint64_t>(base, x_offsets, y_offset, w, rows);
#endif
    }
}

// offsets are byte offsets from row. The palette must have 256 entries, since a guest byte can
// hold any index.
void ConvertPaletteRow(const uint8_t* row, const uint32_t* offsets, uint32_t count, const uint32_t* palette,
                       uint32_t* out) {
    for (uint32_t x = 0; x < count; ++x) out[x] = palette[row[offsets[x]]];
}

// Converts the uncompressed levels of one texture. One reader serves all levels of a conversion,
// so its vectors grow to the largest need and are then reused; ConvertLevels also lends its
// scratch to the DXT path.
struct LevelReader {
    const TextureFormatInfo* info;
    const uint32_t* palette;  // for the palette format
    uint32_t pitch;
    // Byte offset of each column within a swizzled level, refilled by Swizzled before ConvertRow
    // or SwizzledBlocks uses it.
    std::vector<uint32_t> offsets;
    // Holds a copy only when a read wraps at the end of RAM; the next wrapping read overwrites it.
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> staging;  // four unswizzled rows of guest texels

    // Converts a row whose texels are scattered, finding each through offsets. A format without a
    // converter of its own is looked up in the palette.
    void ConvertRow(const uint8_t* row, uint32_t count, uint32_t* out) {
        if (info->convert_row)
            info->convert_row(row, offsets.data(), count, out);
        else
            ConvertPaletteRow(row, offsets.data(), count, palette, out);
    }

    // count consecutive guest texels.
    void ConvertSpan(const uint8_t* row, uint32_t count, uint32_t* out) {
        // Guest texels that already have the output form are copied as they are; the remaining
        // formats use their converter or, lacking one, the palette.
        if (info->stored_as_output)
            std::memcpy(out, row, size_t{count} * 4);
        else if (info->convert_span)
            info->convert_span(row, count, out);
        else
            for (uint32_t x = 0; x < count; ++x) out[x] = palette[row[x]];
    }

    // Reads one swizzled level. The column offsets are computed once and combined with one offset
    // per row, so the bit spreading is not repeated for each texel.
    void Swizzled(uint32_t source, uint32_t w, uint32_t h, uint32_t bytes, uint32_t* out) {
        SwizzleMaskPair masks = SwizzleMasks(w, h);
        offsets.resize(w);
        for (uint32_t x = 0; x < w; ++x) offsets[x] = DepositBits(x, masks.u) * bytes;
        // Every offset lies below (u | v) + 1 texels, also for sizes that are no power of two.
        uint32_t span = ((masks.u | masks.v) + 1) * bytes;
        const uint8_t* base = ReadPhysicalSpan(source, span, scratch);
        // The block path needs two x and two y bits at the bottom of the offset, which sides that
        // are multiples of 4 guarantee. Small levels such as 2 x 2 and 1 x 1 take the row loop.
        if (w % 4 == 0 && h % 4 == 0) return SwizzledBlocks(base, masks.v, w, h, bytes, out);
        for (uint32_t y = 0; y < h; ++y)
            ConvertRow(base + DepositBits(y, masks.v) * bytes, w, out + size_t{y} * w);
    }

    // Both sides multiples of 4: the four lowest address bits are x0 y0 x1 y1, so
    // each 4 x 4 block is a run of 16 texels.
    void SwizzledBlocks(const uint8_t* base, uint32_t v_mask, uint32_t w, uint32_t h, uint32_t bytes, uint32_t* out) {
        // When no conversion is needed the blocks are unswizzled straight into the output;
        // otherwise four rows at a time pass through staging.
        const bool direct = info->stored_as_output;
        const size_t row_bytes = size_t{w} * bytes;
        if (!direct) staging.resize(4 * row_bytes);
        for (uint32_t y = 0; y < h; y += 4) {
            uint32_t* out_rows = out + size_t{y} * w;
            uint8_t* rows[4];
            for (size_t r = 0; r < 4; ++r)
                rows[r] = direct ? reinterpret_cast<uint8_t*>(out_rows + r * w) : staging.data() + r * row_bytes;
            // y is a multiple of 4, so its spread bits leave the lowest four texel address bits
            // clear for the position inside the block.
            UnswizzleBlocks(base, offsets.data(), DepositBits(y, v_mask) * bytes, w, bytes, rows);
            if (!direct)
                for (size_t r = 0; r < 4; ++r) ConvertSpan(rows[r], w, out_rows + r * w);
        }
    }

    // Rows start pitch bytes apart, and bytes beyond the w texels of a row are skipped. Each row
    // is fetched on its own, so only a row that itself crosses the end of RAM needs copying.
    void Linear(uint32_t source, uint32_t w, uint32_t h, uint32_t bytes, uint32_t* out) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = ReadPhysicalSpan(source + y * pitch, w * bytes, scratch);
            ConvertSpan(row, w, out + size_t{y} * w);
        }
    }
};

}  // namespace

const uint8_t* ReadPhysicalSpan(uint32_t address, uint32_t length, std::vector<uint8_t>& scratch) {
    uint32_t offset = address & kPhysicalMask;
    const uint8_t* ram = GuestPtr(kPhysicalBase);
    // The sum is taken in 64 bits, since a large length could wrap a 32-bit one and pass the test.
    if (uint64_t{offset} + length <= kPhysicalSize) return ram + offset;
    scratch.resize(length);
    // A range starting 16 bytes before the end with length 64 copies 16 bytes, then 48 from offset
    // 0. The loop also copes with a length greater than all of RAM by going round again.
    for (uint32_t done = 0; done < length;) {
        uint32_t chunk = std::min(length - done, kPhysicalSize - offset);
        std::memcpy(scratch.data() + done, ram + offset, chunk);
        done += chunk;
        offset = 0;
    }
    return scratch.data();
}

// Deals out address bits from the lowest up, x before y, for as long as each side still needs one;
// the longer side then takes the rest. For 4 x 2, u is binary 101 and v is 010, so texel (3, 1)
// lies at 5 | 2 = 7. A side of 1 gets no bits.
SwizzleMaskPair SwizzleMasks(uint32_t width, uint32_t height) {
    SwizzleMaskPair masks{0, 0};
    uint32_t bit = 1;
    // d is 64 bits wide because a 32-bit one would shift to 0 for sides above 2^31 and the loop
    // would not end.
    for (uint64_t d = 1; d < width || d < height; d <<= 1) {
        if (d < width) {
            masks.u |= bit;
            bit <<= 1;
        }
        if (d < height) {
            masks.v |= bit;
            bit <<= 1;
        }
    }
    return masks;
}

uint32_t DepositBits(uint32_t value, uint32_t mask) {
    uint32_t result = 0;
    // Each turn uses up the lowest bit of both numbers: mask & (~mask + 1) isolates it and mask &
    // (mask - 1) removes it. Value 2 with mask 101 gives 100. Bits of value beyond those in the
    // mask are dropped.
    for (; mask != 0 && value != 0; mask &= mask - 1, value >>= 1)
        if (value & 1) result |= mask & (~mask + 1);
    return result;
}

// Compressed sizes count whole blocks, so 10 x 6 at 4 bits is 3 * 2 * 8 = 48 bytes and a 1 x 1
// level still takes a full block. Other layouts multiply in 64 bits, because the size in bits can
// exceed 32 bits before the division.
uint32_t TextureLevelSize(uint32_t layout, uint32_t bits_per_texel, uint32_t width, uint32_t height) {
    if (layout == kTextureCompressed) {
        uint32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
        return blocks * (bits_per_texel == 4 ? 8 : 16);
    }
    return static_cast<uint32_t>(uint64_t{width} * bits_per_texel * height / 8);
}

// Levels lie back to back without padding: 4 x 4 at 32 bits with three levels is 64 + 16 + 4 = 84
// bytes. Levels past 1 x 1 go on counting as 1 x 1.
uint32_t TextureChainSize(uint32_t layout, uint32_t bits_per_texel, const TextureStageDesc& stage) {
    uint32_t total = 0, w = stage.width, h = stage.height;
    for (uint32_t l = 0; l < std::max(stage.levels, 1u); ++l) {
        total += TextureLevelSize(layout, bits_per_texel, w, h);
        w = NextLevelSize(w);
        h = NextLevelSize(h);
    }
    return total;
}

uint32_t TextureByteSize(const TextureStageDesc& stage) {
    const TextureFormatInfo* info = GetTextureFormatInfo(stage.format);
    if (!info || !SizeLoadable(stage)) return 0;
    if (info->layout == kTextureLinear) {
        // A linear texture is sized by its pitch, not its width, and a product that does not fit
        // 32 bits is reported as 0.
        uint64_t size = uint64_t{stage.height} * stage.pitch;
        return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
    }
    uint32_t chain = TextureChainSize(info->layout, info->bits_per_texel, stage);
    // All six faces are counted with their padding, the last included: a chain of 84 bytes makes 6
    // * 128 = 768.
    return stage.cube ? RoundUp128(chain) * 6 : chain;
}

void DecodeDxtBlocks(const uint8_t* blocks, uint32_t width, uint32_t height, int variant, uint32_t* texels) {
    switch (variant) {
        case 1: return DecodeBlocks<1>(blocks, width, height, texels);
        case 3: return DecodeBlocks<3>(blocks, width, height, texels);
        default: return DecodeBlocks<5>(blocks, width, height, texels);
    }
}

namespace {
// Every texel of the level is written (the blocks cover it), so the array is
// sized without being cleared.
void DecodeDxtInto(uint32_t address, uint32_t width, uint32_t height, int variant, std::vector<uint8_t>& scratch,
                   uint32_t* texels) {
    const uint8_t* blocks =
        ReadPhysicalSpan(address, TextureLevelSize(kTextureCompressed, variant == 1 ? 4 : 8, width, height), scratch);
    DecodeDxtBlocks(blocks, width, height, variant, texels);
}

// Called for every format but used only for compressed ones, so the fallback to 5 has no effect on
// the others.
int DxtVariant(uint32_t format) { return format == 0x0C ? 1 : format == 0x0E ? 3 : 5; }

// Calls visit(face, level, w, h, guest source) for every level of every face, in
// the order of the result.
template <class Visit>
void WalkLevels(const TextureStageDesc& stage, const TextureFormatInfo& info, Visit visit) {
    const uint32_t level_count = LevelCount(stage, info);
    const bool linear = info.layout == kTextureLinear;
    // Must agree with TextureByteSize on the padding between faces. Linear textures get a stride
    // of 0, so each face visited reads from the same address.
    const uint32_t face_stride = linear ? 0 : RoundUp128(TextureChainSize(info.layout, info.bits_per_texel, stage));
    const uint32_t face_count = stage.cube ? 6 : 1;
    for (uint32_t face = 0; face < face_count; ++face) {
        uint32_t source = stage.address + face * face_stride;
        uint32_t w = stage.width, h = stage.height;
        for (uint32_t level = 0; level < level_count; ++level) {
            visit(face, level, w, h, source);
            source += TextureLevelSize(info.layout, info.bits_per_texel, w, h);
            w = NextLevelSize(w);
            h = NextLevelSize(h);
        }
    }
}

// Converts every level of the stage's texture; out(i) is where the texels of the
// i-th level go.
template <class Destination>
void ConvertLevels(const TextureStageDesc& stage, const TextureFormatInfo& info, Destination out) {
    // Entries the stage does not supply stay 0, transparent black, so an index beyond
    // palette_entries still reads defined data.
    uint32_t palette[256] = {};
    if (stage.format == kPaletteFormat) {
        uint32_t entries = std::min(stage.palette_entries, 256u);
        std::vector<uint8_t> scratch;
        std::memcpy(palette, ReadPhysicalSpan(stage.palette_address, entries * 4, scratch), entries * 4);
    }
    const uint32_t bytes = info.bits_per_texel / 8;
    const int dxt_variant = DxtVariant(stage.format);
    LevelReader reader{&info, palette, stage.pitch, {}, {}, {}};
    size_t index = 0;
    WalkLevels(stage, info, [&](uint32_t, uint32_t, uint32_t w, uint32_t h, uint32_t source) {
        // out is called exactly once per level and in order; ConvertTextureImage relies on that to
        // advance its pointer.
        uint32_t* texels = out(index++);
        if (info.layout == kTextureCompressed)
            DecodeDxtInto(source, w, h, dxt_variant, reader.scratch, texels);
        else if (info.layout == kTextureLinear)
            reader.Linear(source, w, h, bytes, texels);
        else
            reader.Swizzled(source, w, h, bytes, texels);
    });
}
}  // namespace

void DecodeDxt(uint32_t address, uint32_t width, uint32_t height, int variant, std::vector<uint32_t>& texels) {
    texels.resize(size_t{width} * height);
    std::vector<uint8_t> scratch;
    DecodeDxtInto(address, width, height, variant, scratch, texels.data());
}

// Nothing in result is touched until format and size have passed. Old texels in a reused result
// are left alone here, and LoadTextureImage resizes them afterwards.
bool PlanTextureImage(const TextureStageDesc& stage, ImageLevels& result) {
    const TextureFormatInfo* info = GetTextureFormatInfo(stage.format);
    if (!info || !SizeLoadable(stage)) return false;
    result.width = stage.width;
    result.height = stage.height;
    result.level_count = LevelCount(stage, *info);
    size_t count = 0;
    // A first walk only counts, so the vector is resized once before the second walk fills it.
    WalkLevels(stage, *info, [&](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { ++count; });
    // Resized, not cleared: a reused result keeps the storage of its texel arrays.
    result.levels.resize(count);
    size_t index = 0;
    WalkLevels(stage, *info, [&](uint32_t face, uint32_t level, uint32_t w, uint32_t h, uint32_t) {
        ImageLevel& image = result.levels[index++];
        image.level = level;
        image.face = face;
        image.width = w;
        image.height = h;
    });
    return true;
}

uint64_t ImageTexelCount(const ImageLevels& levels) {
    uint64_t total = 0;
    for (const ImageLevel& l : levels.levels) total += uint64_t{l.width} * l.height;
    return total;
}

// out needs room for ImageTexelCount(plan) texels. An unsupported format writes nothing.
void ConvertTextureImage(const TextureStageDesc& stage, const ImageLevels& plan, uint32_t* out) {
    const TextureFormatInfo* info = GetTextureFormatInfo(stage.format);
    if (!info) return;
    ConvertLevels(stage, *info, [&](size_t index) {
        uint32_t* texels = out;
        // The pointer is advanced past this level before the old value is returned, so the levels
        // end up packed without gaps.
        out += size_t{plan.levels[index].width} * plan.levels[index].height;
        return texels;
    });
}

bool LoadTextureImage(const TextureStageDesc& stage, ImageLevels& result) {
    if (!PlanTextureImage(stage, result)) return false;
    for (ImageLevel& image : result.levels) image.texels.resize(size_t{image.width} * image.height);
    // The format lookup cannot be null here, since the plan has already succeeded with the same
    // format.
    ConvertLevels(stage, *GetTextureFormatInfo(stage.format),
                  [&](size_t index) { return result.levels[index].texels.data(); });
    return true;
}

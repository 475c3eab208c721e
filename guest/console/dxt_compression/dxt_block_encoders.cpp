// The encoders of the three block-compressed formats: 0x0C keys pixels with alpha below
// 128 as transparent, 0x0E stores the top four bits of each alpha, 0x0F fits two alpha
// endpoints in an eight-value or six-value mode. The colour half is the colour block
// encoder's.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1ce50a, dxt_encode_color_block);
GUEST_EXTERN(0x1cde3a, dxt_encode_color_block_keyed);

namespace guest {
namespace {
constexpr uint32_t kPixels = 16;
uint32_t Alpha(uint32_t pixels, uint32_t i) { return Read8(pixels + 4 * i + 3); }
// Some pixel with alpha 128 or more has `key` as its low 24 bits.
bool KeyTaken(uint32_t pixels, uint32_t key) {
    for (uint32_t i = 0; i < kPixels; ++i) {
        const uint32_t p = Read32(pixels + 4 * i);
        if ((p & 0x80000000u) && (p & 0xFFFFFF) == key) return true;
    }
    return false;
}
}  // namespace
}  // namespace guest

// cdecl (pixels, block). The pixels with alpha below 128 take a key no opaque pixel has
// (in the caller's array) and are encoded as transparent.
GUEST_FUNCTION(0x1cda0a, dxt1_encode_block) {
    const uint32_t pixels = Arg(ctx, 0), block = Arg(ctx, 1);
    bool opaque = true;
    for (uint32_t i = 0; i < kPixels; ++i) opaque = opaque && (Read32(pixels + 4 * i) & 0x80000000u);
    if (opaque) {
        CallCdecl(ctx, 0x1cda23, dxt_encode_color_block, pixels, block);
        return Ret(ctx);
    }
    uint32_t key = 0;
    while (KeyTaken(pixels, key)) {
        ++key;
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; i < kPixels; ++i)
        if (!(Read32(pixels + 4 * i) & 0x80000000u)) Write32(pixels + 4 * i, key);
    CallCdecl(ctx, 0x1cda6b, dxt_encode_color_block_keyed, pixels, block, key, key);
    return Ret(ctx);
}

// cdecl (pixels, block): one nibble row per pixel row, then the colour block at +8.
GUEST_FUNCTION(0x1ce53c, dxt3_encode_block) {
    const uint32_t pixels = Arg(ctx, 0), block = Arg(ctx, 1);
    for (uint32_t r = 0; r < 4; ++r) {
        uint32_t word = 0;
        for (uint32_t c = 0; c < 4; ++c) word |= (Alpha(pixels, 4 * r + c) >> 4) << (4 * c);
        Write16(block + 2 * r, word);
    }
    CallCdecl(ctx, 0x1ce589, dxt_encode_color_block, pixels, block + 8);
    return Ret(ctx);
}

// cdecl (pixels, block): alpha endpoints and 3-bit codes rounded to the nearer step
// (half-way goes away from a0), then the colour block at +8.
GUEST_FUNCTION(0x1ce595, dxt5_encode_block) {
    const uint32_t pixels = Arg(ctx, 0), block = Arg(ctx, 1);
    uint32_t hi = 0, lo = 255;
    for (uint32_t i = 0; i < kPixels; ++i) {
        hi = Alpha(pixels, i) > hi ? Alpha(pixels, i) : hi;
        lo = Alpha(pixels, i) < lo ? Alpha(pixels, i) : lo;
    }
    bool six = false;
    uint32_t a0 = hi, a1 = lo;
    if (hi == 255 && lo == 0) {
        uint32_t m1 = 255, m2 = 0;
        for (uint32_t i = 0; i < kPixels; ++i) {
            const uint32_t a = Alpha(pixels, i);
            if (a != 0 && a < m1) m1 = a;
            if (a != 255 && a > m2) m2 = a;
        }
        six = m1 < m2;
        a0 = six ? m1 : 255;
        a1 = six ? m2 : 0;
    }
    Write8(block, a0);
    Write8(block + 1, a1);
    if (a0 == a1) {
        for (uint32_t i = 2; i < 8; ++i) Write8(block + i, 0);
    } else {
        const uint32_t steps = six ? 5 : 7, range = a0 - a1, half = static_cast<uint32_t>(S32(range) >> 1);
        uint32_t codes = 0;
        for (int i = kPixels - 1; i >= 0; --i) {
            const uint32_t a = Alpha(pixels, i);
            uint32_t code;
            if (six && a == 255) {
                code = 7;
            } else if (six && a == 0) {
                code = 6;
            } else {
                ctx->eax = (a0 - a) * steps + half;
                ctx->edx = static_cast<uint32_t>(S32(ctx->eax) >> 31);
                Idiv32(ctx, 0x1ce6b1, range);
                const int32_t q = S32(ctx->eax);
                code = q <= 0 ? 0 : q >= S32(steps) ? 1 : static_cast<uint32_t>(q) + 1;
            }
            codes = codes << 3 | code;
            if (i == 8 || i == 0) {
                const uint32_t at = block + (i == 8 ? 5 : 2);
                Write8(at, codes);
                Write8(at + 1, codes >> 8);
                Write8(at + 2, codes >> 16);
            }
        }
    }
    CallCdecl(ctx, 0x1ce6e3, dxt_encode_color_block, pixels, block + 8);  // before jpeg_ceil_div at 0x1ce6eb
    return Ret(ctx);
}

// Inside the per-pixel code loop of dxt5_encode_block; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1ce683, dxt5_encode_block_1ce683);

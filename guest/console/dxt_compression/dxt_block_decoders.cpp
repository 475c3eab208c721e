// The 5:6:5 helpers the block encoders share and the decoders of the three
// block-compressed formats (0x0C, 0x0E, 0x0F) into sixteen pixel words (bytes blue,
// green, red, alpha; pixel i in row i / 4, column i mod 4).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1cdb30, dxt_expand_565);
GUEST_EXTERN(0x1ce2d7, dxt_decode_color_block);

// eax = address of 3 bytes blue, green, red; stack: address of the 16-bit output, the
// caller pops. Truncates each channel. eax = the output address.
GUEST_FUNCTION(0x1cdb00, dxt_pack_565) {
    const uint32_t bytes = ctx->eax, out = Arg(ctx, 0);
    const uint32_t b = Read8(bytes), g = Read8(bytes + 1), r = Read8(bytes + 2);
    Write16(out, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    ctx->eax = out;
    return Ret(ctx);
}

// eax = address of a 5:6:5 word; stack: address of 4 output bytes, the caller pops.
// Writes blue, green, red with their top bits repeated below, and 0.
GUEST_FUNCTION(0x1cdb30, dxt_expand_565) {
    const uint32_t v = Read16(ctx->eax), out = Arg(ctx, 0);
    const uint32_t b5 = v & 0x1F, g6 = (v >> 5) & 0x3F, r5 = v >> 11;
    const uint32_t b = (b5 << 3) | (b5 >> 2), g = (g6 << 2) | (g6 >> 4), r = (r5 << 3) | (r5 >> 2);
    Write32(out, b | g << 8 | r << 16);
    return Ret(ctx);
}

namespace guest {
namespace {

constexpr uint32_t kBlockPixels = 16;

uint32_t Channel(uint32_t word, uint32_t c) { return Shr<uint32_t>(word, 8 * c) & 0xFF; }

}  // namespace
}  // namespace guest

// cdecl (block or 0, out): four-colour mode when colour 0 > colour 1 (thirds rounded),
// else three-colour mode with the midpoint and transparent black for code 3.
GUEST_FUNCTION(0x1ce2d7, dxt_decode_color_block) {
    const uint32_t block = Arg(ctx, 0), out = Arg(ctx, 1);
    if (block == 0) {
        for (uint32_t i = 0; i < kBlockPixels; ++i) Write32(out + 4 * i, 0);
        return Ret(ctx);
    }
    ctx->esp -= 16;  // the palette of four words
    const uint32_t palette = ctx->esp;
    for (uint32_t i = 0; i < 2; ++i) {
        ctx->eax = block + 2 * i;
        CallCdecl(ctx, 0x1ce2f5 + 0xD * i, dxt_expand_565, palette + 4 * i);
    }
    const uint32_t e0 = Read32(palette), e1 = Read32(palette + 4);
    uint32_t e2 = 0, e3 = 0;
    if (Read16(block) > Read16(block + 2)) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t c0 = Channel(e0, c), c1 = Channel(e1, c);
            e2 |= ((2 * c0 + c1 + 1) / 3) << (8 * c);
            e3 |= ((c0 + 2 * c1 + 1) / 3) << (8 * c);
        }
        e3 |= 0xFF000000u;
    } else {
        for (uint32_t c = 0; c < 3; ++c) e2 |= ((Channel(e0, c) + Channel(e1, c)) / 2) << (8 * c);
    }
    const uint32_t entries[4] = {e0 | 0xFF000000u, e1 | 0xFF000000u, e2 | 0xFF000000u, e3};
    const uint32_t indices = Read32(block + 4);
    for (uint32_t i = 0; i < kBlockPixels; ++i) Write32(out + 4 * i, entries[(indices >> (2 * i)) & 3]);
    ctx->esp += 16;
    return Ret(ctx);
}

// cdecl (block, out): the colour block; pixels with alpha 0 become the word 0.
GUEST_FUNCTION(0x1cda73, dxt1_decode_block) {
    const uint32_t out = Arg(ctx, 1);
    CallCdecl(ctx, 0x1cda80, dxt_decode_color_block, Arg(ctx, 0), out);
    for (uint32_t i = 0; i < kBlockPixels; ++i)
        if (Read8(out + 4 * i + 3) == 0) Write32(out + 4 * i, 0);
    return Ret(ctx);
}

// cdecl (block, out): the colour block at +8, alpha from the four explicit nibble rows.
GUEST_FUNCTION(0x1ce3bc, dxt3_decode_block) {
    const uint32_t block = Arg(ctx, 0), out = Arg(ctx, 1);
    CallCdecl(ctx, 0x1ce3cb, dxt_decode_color_block, block + 8, out);
    for (uint32_t r = 0; r < 4; ++r) {
        const uint32_t nibbles = Read16(block + 2 * r);
        for (uint32_t c = 0; c < 4; ++c) Write8(out + 4 * (4 * r + c) + 3, ((nibbles >> (4 * c)) & 0xF) * 17);
    }
    return Ret(ctx);
}

// cdecl (block, out): the colour block at +8, alpha from two endpoints and 3-bit codes,
// eight values when a0 > a1, else six with 0 and 255; divisions truncate.
GUEST_FUNCTION(0x1ce40a, dxt5_decode_block) {
    const uint32_t block = Arg(ctx, 0), out = Arg(ctx, 1);
    CallCdecl(ctx, 0x1ce419, dxt_decode_color_block, block + 8, out);
    const uint32_t a0 = Read8(block), a1 = Read8(block + 1);
    uint32_t p[8] = {a0, a1};
    if (a0 > a1) {
        for (uint32_t i = 1; i < 7; ++i) p[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (uint32_t i = 1; i < 5; ++i) p[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        p[6] = 0;
        p[7] = 255;
    }
    uint32_t codes = 0;
    for (uint32_t i = 0; i < kBlockPixels; ++i) {
        if (i == 0 || i == 8) {
            const uint32_t at = block + 2 + 3 * (i / 8);
            codes = Read8(at) | Read8(at + 1) << 8 | Read8(at + 2) << 16;
        }
        Write8(out + 4 * i + 3, p[codes & 7]);
        codes >>= 3;
    }
    return Ret(ctx);
}

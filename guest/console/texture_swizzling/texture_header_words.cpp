// Texture header words: the format word and size word of a texture header, the byte
// size of its data, and the two format tests the size computation uses.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1DDE32, swizzle_lowest_set_bit);

namespace {
constexpr uint32_t kFormatInfo = 0x1E13D0;   // one byte per format code: bit 0 swizzled, 0x3C bits per texel
}
// The calls' return addresses are chosen inside each calling routine, in the order of its
// calls; the last call of gfx_set_texture_header returns to its closing ret 36, the three
// bytes before the next routine.

// stdcall (format), ret 4: al = 1 for the block-compressed codes 12, 14 and 15.
GUEST_FUNCTION(0x1DFBB2, gfx_format_is_compressed) {
    const uint32_t format = Arg(ctx, 0);
    SetLo8(ctx->eax, (format == 12 || format == 14 || format == 15) ? 1 : 0);
    return Ret(ctx, 4);
}

// stdcall (format), ret 4: eax = 2 (a 4 x 4 block) for a compressed format, else 0.
GUEST_FUNCTION(0x1DFBCE, gfx_format_min_log2_size) {
    CallStdcall(ctx, 0x1DFBD6, gfx_format_is_compressed, Arg(ctx, 0));
    ctx->eax = Lo8(ctx->eax) != 0 ? 2 : 0;
    return Ret(ctx, 4);
}

// stdcall (width, height, depth, levels, format, pitch, context, cube, volume,
// format-word address, size-word address), ret 44: eax = bytes of texture data.
// Nothing is checked: the callers keep sides, level count and format in range.
GUEST_FUNCTION(0x1DFBE1, gfx_texture_layout_words) {
    const uint32_t width = Arg(ctx, 0), height = Arg(ctx, 1), depth = Arg(ctx, 2);
    uint32_t levels = Arg(ctx, 3);
    const uint32_t format = Arg(ctx, 4);
    uint32_t pitch = Arg(ctx, 5);
    const bool context = (Arg(ctx, 6) & 0xFF) != 0, cube = (Arg(ctx, 7) & 0xFF) != 0,
               volume = (Arg(ctx, 8) & 0xFF) != 0;
    const uint32_t format_word_at = Arg(ctx, 9), size_word_at = Arg(ctx, 10);
    const uint32_t info = Read8(kFormatInfo + format);
    const uint32_t bits = info & 0x3C;
    uint32_t size = 0, size_word = 0, lw = 0, lh = 0, ld = 0;
    bool swizzled = (info & 1) != 0;
    if (!swizzled) {
        CallStdcall(ctx, 0x1DFC0F, gfx_format_is_compressed, format);
        swizzled = Lo8(ctx->eax) != 0;
    }
    if (swizzled) {
        ctx->ecx = width;
        Call(ctx, 0x1DFC2A, swizzle_lowest_set_bit);
        lw = ctx->eax;
        ctx->ecx = height;
        Call(ctx, 0x1DFC33, swizzle_lowest_set_bit);
        lh = ctx->eax;
        ctx->ecx = depth;
        Call(ctx, 0x1DFC3C, swizzle_lowest_set_bit);
        ld = ctx->eax;
        CallStdcall(ctx, 0x1DFC45, gfx_format_min_log2_size, format);
        const uint32_t m = ctx->eax;
        if (levels == 0) {
            uint32_t top = lw > lh ? lw : lh;
            levels = (top > ld ? top : ld) + 1;
        }
        uint32_t w = lw, h = lh, d = ld;
        for (uint32_t i = 0; i < levels; ++i) {
            const uint32_t shift = (w > m ? w : m) + (h > m ? h : m) + d;
            size += (Shl<uint32_t>(1, shift) * bits) >> 3;
            if (w != 0) --w;
            if (h != 0) --h;
            if (d != 0) --d;
            YieldCheck(ctx);
        }
        if (cube) size = ((size + 127) & 0x7FFFFF80u) * 6;
    } else {
        if (levels == 0) levels = 1;
        if (pitch == 0) pitch = (((width * bits) >> 3) + 63) & ~63u;
        size = pitch * height;
        // Each side's field keeps only its own bits (width - 1 in bits 0-11, height - 1 in
        // 12-23), as the pitch field does; the callers' linear sides fit them.
        if (width != 0)
            size_word = ((width - 1) & 0xFFF) | (((height - 1) & 0xFFF) << 12) | ((((pitch >> 6) - 1) & 0xFF) << 24);
    }
    // Assembled by shifting and OR-ing, so out-of-range fields run into their neighbours.
    const uint32_t word = Shl<uint32_t>(ld, 28) | Shl<uint32_t>(lh, 24) | Shl<uint32_t>(lw, 20) |
                          Shl<uint32_t>(levels, 16) | Shl<uint32_t>(format, 8) | ((volume ? 3u : 2u) << 4) | 8u |
                          (cube ? 4u : 0u) | (context ? 2u : 1u);
    Write32(format_word_at, word);
    Write32(size_word_at, size_word);
    ctx->eax = size;
    return Ret(ctx, 44);
}
// Lies inside the routine above; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x1DFC1E, gfx_texture_layout_words_1dfc1e);

// stdcall (width, height, depth, levels, usage, format, pitch, cube, volume, data,
// header), ret 44: fills the 20-byte texture header for memory the caller owns.
GUEST_FUNCTION(0x1DFD8B, gfx_fill_texture_header) {
    const uint32_t header = Arg(ctx, 10), usage = Arg(ctx, 4), data = Arg(ctx, 9);
    CallStdcall(ctx, 0x1DFDB8, gfx_texture_layout_words, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
                Arg(ctx, 5), Arg(ctx, 6), 1u, Arg(ctx, 7), Arg(ctx, 8), header + 12, header + 16);
    if (usage & 0x10000) Write32(header + 12, Read32(header + 12) & ~8u);
    Write32(header + 8, 0);
    Write32(header + 0, 0x00040001);
    Write32(header + 4, data);
    return Ret(ctx, 44);
}

// stdcall (width, height, levels, usage, format, pool, header, data, pitch), ret 36:
// a flat 2D texture header; the pool is not used.
GUEST_FUNCTION(0x1DFDD9, gfx_set_texture_header) {
    CallStdcall(ctx, 0x1DFE00, gfx_fill_texture_header, Arg(ctx, 0), Arg(ctx, 1), 1u, Arg(ctx, 2), Arg(ctx, 3),
                Arg(ctx, 4), Arg(ctx, 8), 0u, 0u, Arg(ctx, 7), Arg(ctx, 6));
    return Ret(ctx, 36);
}

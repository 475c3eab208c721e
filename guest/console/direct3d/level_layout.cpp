// Graphics library: the per-format table and where each mip level of each face lies in
// a texture's block. Swizzled and block-compressed levels follow one another from the
// largest; a linear resource has one level described by its size word.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1b0a10, d3d_resource_cpu_address);
GUEST_EXTERN(0x1b6d50, d3d_lowest_set_bit);

namespace guest {
namespace {
constexpr uint32_t kFormatTable = 0x1BC278;  // d3d_format_table: one byte per format code

uint32_t FormatBits(uint32_t code) { return Read8(kFormatTable + code); }
uint32_t BitsPerTexel(uint32_t code) { return FormatBits(code) & 0x3C; }
bool Compressed(uint32_t code) { return code == 12 || code == 14 || code == 15; }
uint32_t MinimumLog2(uint32_t code) { return Compressed(code) ? 2 : 0; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
uint32_t RoundUp128(uint32_t n) { return (n + 127) & ~127u; }

// Bytes of 2^(log2 texels) at bpp bits each, in the guest's 32-bit arithmetic.
uint32_t TexelBytes(uint32_t log2_texels, uint32_t bpp) { return Shl<uint32_t>(1, log2_texels) * bpp / 8; }

struct LevelLog2 {
    int32_t w, h, d;
};
LevelLog2 LevelOf(uint32_t format_word, int32_t level) {
    return {Max(S32((format_word >> 20) & 0xF) - level, 0), Max(S32((format_word >> 24) & 0xF) - level, 0),
            Max(S32(format_word >> 28) - level, 0)};
}
// One face of one level: its bytes with or without the depth slices.
uint32_t LevelBytes(LevelLog2 l, int32_t m, uint32_t bpp, bool with_depth) {
    return TexelBytes(static_cast<uint32_t>(Max(l.w, m) + Max(l.h, m) + (with_depth ? l.d : 0)), bpp);
}
uint32_t LevelPitch(uint32_t code, LevelLog2 l, int32_t m, uint32_t bpp) {
    uint32_t columns = Shl<uint32_t>(1, static_cast<uint32_t>(Max(l.w, m)));
    if (code == 12) return 2 * columns;
    if (code == 14 || code == 15) return 4 * columns;
    return columns * bpp / 8;
}
uint32_t LinearPitch(uint32_t size_word) { return ((size_word >> 24) + 1) * 64; }
}  // namespace
}  // namespace guest

// (width, height, depth, levels, format code, pitch, cube, volume, out format word,
// out size word), ret 40: eax = the byte size of the texture's block.
GUEST_FUNCTION(0x1b7520, d3d_compute_texture_layout) {
    const uint32_t width = Arg(ctx, 0), height = Arg(ctx, 1), depth = Arg(ctx, 2), code = Arg(ctx, 4);
    const uint32_t cube = Arg(ctx, 6), volume = Arg(ctx, 7);
    uint32_t levels = Arg(ctx, 3), pitch = Arg(ctx, 5);
    const uint32_t table = FormatBits(code), bpp = table & 0x3C;
    uint32_t lw = 0, lh = 0, ld = 0, bytes = 0, size_word = 0;
    if ((table & 1) != 0 || Compressed(code)) {
        const uint32_t saved_ecx = ctx->ecx;
        ctx->ecx = width;
        Call(ctx, 0x1b7566, d3d_lowest_set_bit);
        lw = ctx->eax;
        ctx->ecx = height;
        Call(ctx, 0x1b7571, d3d_lowest_set_bit);
        lh = ctx->eax;
        ctx->ecx = depth;
        Call(ctx, 0x1b757c, d3d_lowest_set_bit);
        ld = ctx->eax;
        ctx->ecx = saved_ecx;
        const int32_t m = S32(MinimumLog2(code));
        if (levels == 0) levels = (lw > lh ? (lw > ld ? lw : ld) : (lh > ld ? lh : ld)) + 1;
        const uint32_t format_word = (ld << 28) | (lh << 24) | (lw << 20);
        for (uint32_t level = 0; level < levels; ++level)
            bytes += LevelBytes(LevelOf(format_word, S32(level)), m, bpp, true);
        if (cube != 0) bytes = RoundUp128(bytes) * 6;
    } else {
        if (levels == 0) levels = 1;
        if (pitch == 0) pitch = (width * bpp / 8 + 63) & ~63u;
        bytes = pitch * height;
        size_word = (((pitch & ~63u) / 64 - 1) << 24) | ((height - 1) << 12) | (width - 1);
    }
    Write32(Arg(ctx, 8), Shl(ld, 28) | Shl(lh, 24) | Shl(lw, 20) | Shl(levels, 16) | Shl(code, 8) |
                             Shl(2 | volume, 4) | Shl(cube, 2) | 8 | 1);
    Write32(Arg(ctx, 9), size_word);
    ctx->eax = bytes;
    return Ret(ctx, 40);
}

// (resource, face, level, out CPU address, out pitch, out level bytes, out format word,
// out size word), ret 32. Faces start at multiples of their level total raised to 128.
GUEST_FUNCTION(0x1b7250, d3d_texture_get_level_layout) {
    const uint32_t resource = Arg(ctx, 0), face = Arg(ctx, 1), level = Arg(ctx, 2);
    PushArgs(ctx, resource);
    Call(ctx, 0x1b7262, d3d_resource_cpu_address);
    uint32_t base = ctx->eax;
    const uint32_t format_word = Read32(resource + 0xC), size_word = Read32(resource + 0x10);
    const uint32_t code = (format_word >> 8) & 0xFF, bpp = BitsPerTexel(code);
    uint32_t pitch, bytes, level_format = format_word;
    if (size_word != 0) {
        pitch = LinearPitch(size_word);
        bytes = (((size_word >> 12) & 0xFFF) + 1) * pitch;
    } else {
        const int32_t m = S32(MinimumLog2(code));
        if (face != 0) {
            uint32_t face_bytes = 0;
            for (uint32_t l = 0; l < ((format_word >> 16) & 0xF); ++l)
                face_bytes += LevelBytes(LevelOf(format_word, S32(l)), m, bpp, false);
            base += face * RoundUp128(face_bytes);
        }
        for (uint32_t l = 0; l < level; ++l) base += LevelBytes(LevelOf(format_word, S32(l)), m, bpp, true);
        const LevelLog2 at = LevelOf(format_word, S32(level));
        level_format = (static_cast<uint32_t>(at.d) << 28) | (static_cast<uint32_t>(at.h) << 24) |
                       (static_cast<uint32_t>(at.w) << 20) | (format_word & 0x000FFFFF);
        pitch = LevelPitch(code, at, m, bpp);
        bytes = LevelBytes(at, m, bpp, false);
    }
    Write32(Arg(ctx, 3), base);
    Write32(Arg(ctx, 4), pitch);
    Write32(Arg(ctx, 5), bytes);
    Write32(Arg(ctx, 6), level_format);
    Write32(Arg(ctx, 7), size_word);
    return Ret(ctx, 32);
}

// (resource, level, out width, out height, out depth, out pitch, out level bytes), ret 28.
// A level beyond the chain gives 1 x 1 x 1 and the smallest block.
GUEST_FUNCTION(0x1b7040, d3d_get_level_dimensions) {
    const uint32_t resource = Arg(ctx, 0), level = Arg(ctx, 1);
    const uint32_t format_word = Read32(resource + 0xC), size_word = Read32(resource + 0x10);
    const uint32_t code = (format_word >> 8) & 0xFF, bpp = BitsPerTexel(code);
    uint32_t width, height, depth, pitch, bytes;
    if (size_word != 0) {
        width = (size_word & 0xFFF) + 1;
        height = ((size_word >> 12) & 0xFFF) + 1;
        depth = 1;
        pitch = LinearPitch(size_word);
        bytes = pitch * height;
    } else {
        const int32_t m = S32(MinimumLog2(code));
        const LevelLog2 at = LevelOf(format_word, S32(level));
        width = Shl<uint32_t>(1, static_cast<uint32_t>(at.w));
        height = Shl<uint32_t>(1, static_cast<uint32_t>(at.h));
        depth = Shl<uint32_t>(1, static_cast<uint32_t>(at.d));
        pitch = LevelPitch(code, at, m, bpp);
        bytes = LevelBytes(at, m, bpp, false);
    }
    Write32(Arg(ctx, 2), width);
    Write32(Arg(ctx, 3), height);
    Write32(Arg(ctx, 4), depth);
    Write32(Arg(ctx, 5), pitch);
    Write32(Arg(ctx, 6), bytes);
    return Ret(ctx, 28);
}

// ecx: the value; eax = the index of its lowest set bit, unchanged for 0.
GUEST_FUNCTION(0x1b6d50, d3d_lowest_set_bit) {
    if (ctx->ecx != 0) ctx->eax = static_cast<uint32_t>(__builtin_ctz(ctx->ecx));
    return Ret(ctx);
}

// Copies four words of the library's data into the record at 0x2BEA2C, last first.
GUEST_FUNCTION(0x1b0900, d3d_init_word_block) {
    for (uint32_t i = 0; i < 4; ++i) Write32(0x2BEA2C + 4 * i, Read32(0x1BC270 - 4 * i));
    return Ret(ctx);
}

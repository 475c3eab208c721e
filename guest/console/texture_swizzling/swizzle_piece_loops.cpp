// The piece loops of the rectangle copies: one column of texels, or an area of texel
// pairs, between a linear image and a swizzled surface, described by a piece record.
//
// Piece record (108 bytes): +0 source base, +4 linear pitch, +8 rectangle left, +12 top,
// +16 width, +20 height, +24 destination base, +28 W, +32 H, +36 point y, +40 point x,
// +44 x offset, +48 y offset, +52 columns, +56 rows, +60 bytes per texel, +64 the
// surface's walker (u cursor at +88, v cursor at +92), +100 and +104 the saved masks.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1DDDE0, swizzle_spread_bits_u);
GUEST_EXTERN(0x1DDE09, swizzle_spread_bits_v);

namespace guest {
namespace {
enum class PieceKind { kColumn, kArea };

// Moves `bytes` (1, 2, 4 or 8) from one guest address to another; 8 bytes go as two
// 32-bit words, the lower address first.
void MoveUnit(uint32_t from, uint32_t to, uint32_t bytes) {
    switch (bytes) {
        case 1: Write8(to, Read8(from)); break;
        case 2: Write16(to, Read16(from)); break;
        case 4: Write32(to, Read32(from)); break;
        default:
            Write32(to, Read32(from));
            Write32(to + 4, Read32(from + 4));
            break;
    }
}

// stdcall (piece), ret 4. `entry` is the loop's own address; its spread calls return
// inside it.
void PieceLoop(GuestContext* ctx, uint32_t entry, bool unswizzle, uint32_t texel, PieceKind kind) {
    const uint32_t piece = Arg(ctx, 0);
    const uint32_t walker = piece + 64;
    const uint32_t xoff = Read32(piece + 44), yoff = Read32(piece + 48);
    const uint32_t sx = Read32(piece + 8) + xoff, sy = Read32(piece + 12) + yoff;
    const uint32_t dx = Read32(piece + 40) + xoff, dy = Read32(piece + 36) + yoff;
    const uint32_t swz_x = unswizzle ? sx : dx, swz_y = unswizzle ? sy : dy;
    const uint32_t lin_x = unswizzle ? dx : sx, lin_y = unswizzle ? dy : sy;
    const uint32_t swz_base = Read32(piece + (unswizzle ? 0 : 24));
    const uint32_t lin_base = Read32(piece + (unswizzle ? 24 : 0));
    const uint32_t pitch = Read32(piece + 4), rows = Read32(piece + 56);
    if (kind == PieceKind::kArea) {
        Write32(piece + 100, Read32(walker + 12));
        Write32(piece + 104, Read32(walker + 16));
    }
    CallThiscall(ctx, entry + 0x1F, swizzle_spread_bits_u, walker, swz_x);
    const uint32_t u = ctx->eax;
    CallThiscall(ctx, entry + 0x2C, swizzle_spread_bits_v, walker, swz_y);
    const uint32_t v = ctx->eax;
    uint32_t linear = lin_base + lin_y * pitch + lin_x * texel;
    if (kind == PieceKind::kColumn) {
        const uint32_t mv = Read32(walker + 16);
        Write32(walker + 24, 0);
        Write32(walker + 28, v);
        const uint32_t column = swz_base + u * texel;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t cursor = Read32(walker + 28);
            const uint32_t swizzled = column + cursor * texel;
            if (unswizzle)
                MoveUnit(swizzled, linear, texel);
            else
                MoveUnit(linear, swizzled, texel);
            Write32(walker + 28, (cursor - mv) & mv);
            linear += pitch;
            YieldCheck(ctx);
        }
        return;
    }
    // Area: texel pairs as units of twice the texel size, at half the swizzled index.
    const uint32_t unit = 2 * texel;
    const uint32_t mu_half = Read32(walker + 12) >> 1, mv_half = Read32(walker + 16) >> 1;
    Write32(walker + 28, v >> 1);
    Write32(walker + 12, mu_half);
    Write32(walker + 16, mv_half);
    const uint32_t columns = Read32(piece + 52);
    const uint32_t row_skip = pitch - columns * texel;
    // The guest shifts arithmetically; a negative pair count (columns above 2^31, never
    // passed by the drivers) moves nothing here rather than running for ever.
    const int32_t pairs = S32(columns) >> 1;
    for (uint32_t r = 0; r < rows; ++r) {
        Write32(walker + 24, u >> 1);
        for (int32_t p = 0; p < pairs; ++p) {
            const uint32_t cursor = Read32(walker + 24);
            const uint32_t swizzled = swz_base + (Read32(walker + 28) | cursor) * unit;
            if (unswizzle)
                MoveUnit(swizzled, linear, unit);
            else
                MoveUnit(linear, swizzled, unit);
            Write32(walker + 24, (cursor - mu_half) & mu_half);
            linear += unit;
            YieldCheck(ctx);
        }
        Write32(walker + 28, (Read32(walker + 28) - mv_half) & mv_half);
        linear += row_skip;
        YieldCheck(ctx);
    }
    Write32(walker + 12, Read32(piece + 100));
    Write32(walker + 16, Read32(piece + 104));
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1DE554, swizzle_column_32) { PieceLoop(ctx, 0x1DE554, false, 4, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE5D5, swizzle_column_unswizzle_32) { PieceLoop(ctx, 0x1DE5D5, true, 4, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE656, swizzle_area_16) { PieceLoop(ctx, 0x1DE656, false, 2, PieceKind::kArea); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE72A, swizzle_area_unswizzle_16) { PieceLoop(ctx, 0x1DE72A, true, 2, PieceKind::kArea); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE7FE, swizzle_column_16) { PieceLoop(ctx, 0x1DE7FE, false, 2, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE881, swizzle_column_unswizzle_16) { PieceLoop(ctx, 0x1DE881, true, 2, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE904, swizzle_area_8) { PieceLoop(ctx, 0x1DE904, false, 1, PieceKind::kArea); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DE9D0, swizzle_area_unswizzle_8) { PieceLoop(ctx, 0x1DE9D0, true, 1, PieceKind::kArea); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DEA9C, swizzle_column_8) { PieceLoop(ctx, 0x1DEA9C, false, 1, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DEB17, swizzle_column_unswizzle_8) { PieceLoop(ctx, 0x1DEB17, true, 1, PieceKind::kColumn); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DEB92, swizzle_area_32) { PieceLoop(ctx, 0x1DEB92, false, 4, PieceKind::kArea); return Ret(ctx, 4); }
GUEST_FUNCTION(0x1DEC6E, swizzle_area_unswizzle_32) { PieceLoop(ctx, 0x1DEC6E, true, 4, PieceKind::kArea); return Ret(ctx, 4); }

// Rectangle copies between a linear image and a swizzled surface: a plain copy for tiny
// surfaces, the whole-surface block copies, or odd columns, edge strips and small
// rectangles through the piece loops around an interior of whole blocks.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "guest/console/texture_swizzling/swizzle_blocks.h"

// Both guest entry points put their arguments into one RectCopyArgs and share RectCopy, which
// picks one of three paths. When neither shortcut applies, it builds a piece record on the guest
// stack, with the walker and its masks inside, and hands it to SplitRect. That function peels off
// odd columns, then the top and bottom strips, then the left and right ones, shrinking the
// rectangle in the record as it goes. What remains is whole blocks aligned on the swizzled side.
// Each step reads the position and size left by the one before, so their order is fixed.
GUEST_EXTERN(0x1DDD60, swizzle_state_clear);
GUEST_EXTERN(0x1DDD7F, swizzle_state_init);
GUEST_EXTERN(0x1DDDE0, swizzle_spread_bits_u);
GUEST_EXTERN(0x1DDE09, swizzle_spread_bits_v);
GUEST_EXTERN(0x1DDEB2, swizzle_surface_8);
GUEST_EXTERN(0x1DDFB2, swizzle_surface_16);
GUEST_EXTERN(0x1DE0B0, swizzle_surface_32);
GUEST_EXTERN(0x1DE1A9, swizzle_surface_unswizzle_8);
GUEST_EXTERN(0x1DE28C, swizzle_surface_unswizzle_16);
GUEST_EXTERN(0x1DE39E, swizzle_surface_unswizzle_32);
GUEST_EXTERN(0x1DE554, swizzle_column_32);
GUEST_EXTERN(0x1DE5D5, swizzle_column_unswizzle_32);
GUEST_EXTERN(0x1DE656, swizzle_area_16);
GUEST_EXTERN(0x1DE72A, swizzle_area_unswizzle_16);
GUEST_EXTERN(0x1DE7FE, swizzle_column_16);
GUEST_EXTERN(0x1DE881, swizzle_column_unswizzle_16);
GUEST_EXTERN(0x1DE904, swizzle_area_8);
GUEST_EXTERN(0x1DE9D0, swizzle_area_unswizzle_8);
GUEST_EXTERN(0x1DEA9C, swizzle_column_8);
GUEST_EXTERN(0x1DEB17, swizzle_column_unswizzle_8);
GUEST_EXTERN(0x1DEB92, swizzle_area_32);
GUEST_EXTERN(0x1DEC6E, swizzle_area_unswizzle_32);

namespace guest {
namespace {
constexpr uint32_t kPieceBytes = 108;

// source, destination, rect and point are guest addresses; pitch is the linear image's row
// distance in bytes. A zero rect means the whole surface, a zero point the origin, a zero pitch
// tightly packed rows.
struct RectCopyArgs {
    uint32_t source, destination, w, h, rect, point, pitch, texel;
};

// x_mask and y_mask are the interior block's sides less one and must agree with
// SwizzleBlockShapeOf, or the division into blocks would drop a remainder. min_w and min_h keep
// blocks off surfaces whose short side ends the interleaving too early: at 16 x 4, Mu is 0x35,
// whose bits under 0x3F span 16 columns where a 32-bit block has 8.
struct RectRoutines {
    GuestFunction column, area, surface;
    uint32_t x_mask, y_mask, min_w, min_h;
};

RectRoutines RoutinesFor(bool unswizzle, uint32_t texel) {
    if (texel == 4)
        return unswizzle ? RectRoutines{swizzle_column_unswizzle_32, swizzle_area_unswizzle_32,
                                        swizzle_surface_unswizzle_32, 7, 3, 8, 8}
                         : RectRoutines{swizzle_column_32, swizzle_area_32, swizzle_surface_32, 7, 3, 8, 8};
    if (texel == 2)
        return unswizzle ? RectRoutines{swizzle_column_unswizzle_16, swizzle_area_unswizzle_16,
                                        swizzle_surface_unswizzle_16, 15, 3, 16, 16}
                         : RectRoutines{swizzle_column_16, swizzle_area_16, swizzle_surface_16, 7, 7, 16, 8};
    return unswizzle ? RectRoutines{swizzle_column_unswizzle_8, swizzle_area_unswizzle_8,
                                    swizzle_surface_unswizzle_8, 15, 3, 16, 16}
                     : RectRoutines{swizzle_column_8, swizzle_area_8, swizzle_surface_8, 7, 7, 16, 8};
}

// The offsets count from the rectangle's current corner, and the loop adds them to rectangle and
// point alike, so one pair places the piece on both sides.
void RunPiece(GuestContext* ctx, uint32_t ret, GuestFunction loop, uint32_t piece, uint32_t xoff, uint32_t yoff,
              uint32_t columns, uint32_t rows) {
    Write32(piece + 44, xoff);
    Write32(piece + 48, yoff);
    Write32(piece + 52, columns);
    Write32(piece + 56, rows);
    CallStdcall(ctx, ret, loop, piece);
}

// The steps after the set-up, on the piece record in the frame. `entry` is the
// driver's address; the calls return inside it.
void SplitRect(GuestContext* ctx, uint32_t entry, bool unswizzle, uint32_t piece, const RectRoutines& r) {
    const uint32_t walker = piece + 64;
    // The aligned (swizzled) side's position: the point when swizzling, the rectangle
    // when unswizzling.
    const uint32_t ax_at = unswizzle ? piece + 8 : piece + 40, ay_at = unswizzle ? piece + 12 : piece + 36;
    auto advance_x = [&](uint32_t n) {
        Write32(piece + 8, Read32(piece + 8) + n);
        Write32(piece + 40, Read32(piece + 40) + n);
        Write32(piece + 16, Read32(piece + 16) - n);
    };
    if (Read32(piece + 20) == 0 || Read32(piece + 16) == 0) return;
    // An area loop moves pairs at half the swizzled index, which needs an even x on the swizzled
    // side. An odd start therefore goes first, as a single column.
    if (Read32(ax_at) & 1) {
        RunPiece(ctx, entry + 0x120, r.column, piece, 0, 0, 1, Read32(piece + 20));
        advance_x(1);
        if (Read32(piece + 16) == 0) return;
    }
    // The width is reduced before the call, so the new width is also the offset of the odd last
    // column: 7 becomes 6, and the column lies at offset 6.
    if (Read32(piece + 16) & 1) {
        const uint32_t width = Read32(piece + 16) - 1;
        Write32(piece + 16, width);
        RunPiece(ctx, entry + 0x160, r.column, piece, width, 0, 1, Read32(piece + 20));
        if (width == 0) return;
    }
    uint32_t ax = Read32(ax_at), ay = Read32(ay_at);
    const uint32_t width = Read32(piece + 16), height = Read32(piece + 20);
    // The start rounds up and the end rounds down to block edges. With 32-bit texels, ax = 6 and
    // width = 20 give x0 = 8 and x1 = 24: two whole blocks between strips of 2 columns each.
    const uint32_t x0 = (ax + r.x_mask) & ~r.x_mask, x1 = (ax + width) & ~r.x_mask;
    const uint32_t y0 = (ay + r.y_mask) & ~r.y_mask, y1 = (ay + height) & ~r.y_mask;
    const uint32_t w = Read32(piece + 28), h = Read32(piece + 32);
    if (x0 >= x1 || y0 >= y1 || w < r.min_w || h < r.min_h) {
        RunPiece(ctx, entry + 0x1C0, r.area, piece, 0, 0, width, height);
        return;
    }
    if (ay & r.y_mask) {   // top strip
        // Negating and masking gives the distance to the next block edge: ay = 5 with mask 3 gives
        // 3 rows, ending at 8.
        const uint32_t rows = (0u - ay) & r.y_mask;
        RunPiece(ctx, entry + 0x200, r.area, piece, 0, 0, Read32(piece + 16), rows);
        Write32(piece + 12, Read32(piece + 12) + rows);
        Write32(piece + 36, Read32(piece + 36) + rows);
        Write32(piece + 20, Read32(piece + 20) - rows);
    }
    // The top now sits on a block edge, so the low bits of the height are the rows past the last
    // whole block. The height is cut first and then serves as the strip's y offset.
    if (const uint32_t rows = Read32(piece + 20) & r.y_mask; rows != 0) {   // bottom strip
        Write32(piece + 20, Read32(piece + 20) - rows);
        RunPiece(ctx, entry + 0x240, r.area, piece, 0, Read32(piece + 20), Read32(piece + 16), rows);
    }
    ax = Read32(ax_at);
    // The side strips cover only the height still left; the top and bottom strips already took the
    // corners, so no texel moves twice.
    if (ax & r.x_mask) {   // left strip
        const uint32_t columns = (0u - ax) & r.x_mask;
        RunPiece(ctx, entry + 0x280, r.area, piece, 0, 0, columns, Read32(piece + 20));
        advance_x(columns);
    }
    if (const uint32_t columns = Read32(piece + 16) & r.x_mask; columns != 0) {   // right strip
        Write32(piece + 16, Read32(piece + 16) - columns);
        RunPiece(ctx, entry + 0x2C0, r.area, piece, Read32(piece + 16), 0, columns, Read32(piece + 20));
    }
    // Interior of whole blocks, placed as the whole-surface copies place them.
    const uint32_t texel = Read32(piece + 60), pitch = Read32(piece + 4);
    // Area loops halve these two masks while they run and restore them before returning, so the
    // full masks are read here.
    const uint32_t mu = Read32(walker + 12), mv = Read32(walker + 16);
    const SwizzleBlockShape shape = SwizzleBlockShapeOf(unswizzle, texel == 4 ? 4 : texel == 2 ? 2 : 1);
    const uint32_t u_step = mu & ~shape.u_low_bits, v_step = mv & ~shape.v_low_bits;
    // Both coordinates are block multiples by now, so their spread values have no bits inside the
    // block and the in-block index can simply be added.
    CallThiscall(ctx, entry + 0x300, swizzle_spread_bits_u, walker, Read32(ax_at));
    const uint32_t u_start = ctx->eax;
    CallThiscall(ctx, entry + 0x310, swizzle_spread_bits_v, walker, Read32(ay_at));
    uint32_t v = ctx->eax;
    const uint32_t lx = Read32(unswizzle ? piece + 40 : piece + 8), ly = Read32(unswizzle ? piece + 36 : piece + 12);
    const uint32_t linear_base = Read32(piece + (unswizzle ? 24 : 0));
    const uint32_t swizzled_base = Read32(piece + (unswizzle ? 0 : 24));
    uint32_t row_start = linear_base + ly * pitch + lx * texel;
    // Both divisions are exact, because the strips took the remainders.
    const uint32_t block_rows = Read32(piece + 20) / shape.rows, blocks = Read32(piece + 16) / shape.columns;
    for (uint32_t by = 0; by < block_rows; ++by) {
        uint32_t u = u_start, linear = row_start;
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            MoveSwizzleBlock(unswizzle, linear, pitch, swizzled_base + (v | u) * texel, mu & shape.u_low_bits,
                             mv & shape.v_low_bits, shape.columns, shape.rows, texel);
            linear += shape.columns * texel;
            // Subtracting the step mask and masking again carries across the gaps between u's
            // bits, which moves u on by one block. With mu = 0x155 and u_step = 0x140, a cursor at
            // 0x40 goes to 0x100.
            u = (u - u_step) & mu;
            YieldCheck(ctx);
        }
        row_start += shape.rows * pitch;
        v = (v - v_step) & mv;
        YieldCheck(ctx);
    }
}

void RectCopy(GuestContext* ctx, uint32_t entry, bool unswizzle, const RectCopyArgs& a) {
    // Tiny surfaces: the swizzled layout of the whole surface is the packed linear
    // layout, so the guest copies W x H texels from base to base and consults neither
    // the rectangle, the point nor the pitch.
    if (a.w < 3 || a.h < 2) {
        const uint32_t bytes = a.w * a.h * a.texel;
        // stdcall callees must preserve esi and edi, so both are put back after the moves. Seven
        // bytes go as one 32-bit word and then 3 single bytes.
        const uint32_t esi = ctx->esi, edi = ctx->edi;
        ctx->esi = a.source;
        ctx->edi = a.destination;
        ctx->ecx = bytes >> 2;
        GuestRepMovs(ctx, 4);
        ctx->ecx = bytes & 3;
        GuestRepMovs(ctx, 1);
        ctx->esi = esi;
        ctx->edi = edi;
        return;
    }
    const RectRoutines r = RoutinesFor(unswizzle, a.texel);
    // All three must be absent: an explicit pitch, even one equal to the packed row, goes through
    // the piece record instead.
    if (a.rect == 0 && a.point == 0 && a.pitch == 0 && a.w >= r.min_w && a.h >= r.min_h) {
        CallStdcall(ctx, entry + 0x90, r.surface, a.source, a.destination, a.w, a.h);
        return;
    }
    // The frame is released in one place after SplitRect, which covers all of its early returns.
    ctx->esp -= kPieceBytes;
    const uint32_t piece = ctx->esp;
    ctx->ecx = piece + 64;
    Call(ctx, entry + 0xA8, swizzle_state_clear);
    Write32(piece + 0, a.source);
    Write32(piece + 24, a.destination);
    Write32(piece + 28, a.w);
    Write32(piece + 32, a.h);
    Write32(piece + 60, a.texel);
    Write32(piece + 40, a.point ? Read32(a.point) : 0);
    Write32(piece + 36, a.point ? Read32(a.point + 4) : 0);
    if (a.rect) {
        const uint32_t left = Read32(a.rect), top = Read32(a.rect + 4);
        Write32(piece + 8, left);
        Write32(piece + 12, top);
        // The right and bottom edges are exclusive: left 4 and right 10 give 6 columns.
        Write32(piece + 16, Read32(a.rect + 8) - left);
        Write32(piece + 20, Read32(a.rect + 12) - top);
    } else {
        Write32(piece + 8, 0);
        Write32(piece + 12, 0);
        Write32(piece + 16, a.w);
        Write32(piece + 20, a.h);
    }
    Write32(piece + 4, a.pitch ? a.pitch : a.texel * a.w);
    // A depth of 0 gives the third mask no bits, so the swizzled index consists of u and v bits
    // only.
    CallThiscall(ctx, entry + 0x100, swizzle_state_init, piece + 64, a.w, a.h, 0u);
    Write32(piece + 100, Read32(piece + 76));
    Write32(piece + 104, Read32(piece + 80));
    SplitRect(ctx, entry, unswizzle, piece, r);
    ctx->esp += kPieceBytes;
}
}  // namespace
}  // namespace guest

// stdcall (source, source pitch, source rectangle, destination, W, H, destination
// point, bytes per texel), ret 32: linear image to swizzled surface.
GUEST_FUNCTION(0x1DED4A, swizzle_rect_copy) {
    RectCopy(ctx, 0x1DED4A, false,
             {Arg(ctx, 0), Arg(ctx, 3), Arg(ctx, 4), Arg(ctx, 5), Arg(ctx, 2), Arg(ctx, 6), Arg(ctx, 1), Arg(ctx, 7)});
    return Ret(ctx, 32);
}

// stdcall (source, W, H, source rectangle, destination, destination pitch,
// destination point, bytes per texel), ret 32: swizzled surface to linear image.
GUEST_FUNCTION(0x1DF49B, swizzle_rect_unswizzle) {
    // The pitch is the sixth argument here and describes the destination, since the linear image
    // is the output.
    RectCopy(ctx, 0x1DF49B, true,
             {Arg(ctx, 0), Arg(ctx, 4), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), Arg(ctx, 6), Arg(ctx, 5), Arg(ctx, 7)});
    return Ret(ctx, 32);
}

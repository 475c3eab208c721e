// Whole-surface copies between a tightly packed linear image and a swizzled surface of
// power-of-two sides, block by block in swizzled order.
#include "runtime/kit/kit.h"
#include "guest/console/texture_swizzling/swizzle_blocks.h"

// Six entry points differ only in direction and texel size, which they pass to SurfaceCopy. It
// fetches the two axis masks, splits each into the bits inside a block and those above, and steps
// the cursors u and v through the upper bits while MoveSwizzleBlock covers the lower ones. The
// linear address advances alongside, so blocks run left to right, then top to bottom.
GUEST_EXTERN(0x1DDE3E, swizzle_masks_pow2);

namespace guest {
namespace {
// stdcall (source, destination, W, H), ret 16. `entry` is the routine's own address.
void SurfaceCopy(GuestContext* ctx, uint32_t entry, bool unswizzle, uint32_t texel) {
    const uint32_t src = Arg(ctx, 0), dst = Arg(ctx, 1), w = Arg(ctx, 2), h = Arg(ctx, 3);
    ctx->esp -= 8;   // the two mask words
    const uint32_t masks = ctx->esp;
    CallStdcall(ctx, entry + 0x1D, swizzle_masks_pow2, w, h, masks, masks + 4);
    const uint32_t mu = Read32(masks), mv = Read32(masks + 4);
    ctx->esp += 8;
    const SwizzleBlockShape shape = SwizzleBlockShapeOf(unswizzle, texel);
    // A surface one block wide has no u bits above the block: u_step is 0, u stays 0, and each
    // block row ends after one block.
    const uint32_t u_step = mu & ~shape.u_low_bits, v_step = mv & ~shape.v_low_bits;
    const uint32_t linear_base = unswizzle ? dst : src, swizzled_base = unswizzle ? src : dst;
    const uint32_t pitch = w * texel;
    uint32_t u = 0, v = 0, linear = linear_base, row_start = linear_base;
    for (;;) {
        MoveSwizzleBlock(unswizzle, linear, pitch, swizzled_base + (v | u) * texel, mu & shape.u_low_bits,
                         mv & shape.v_low_bits, shape.columns, shape.rows, texel);
        linear += shape.columns * texel;
        u = (u - u_step) & mu;
        // A cursor back at 0 has passed its last block. At 32 x 16 with 32-bit texels, u runs 0,
        // 0x40, 0x100, 0x140 and wraps after four blocks; when v wraps too, the copy is done.
        if (u == 0) {
            v = (v - v_step) & mv;
            row_start += shape.rows * pitch;
            linear = row_start;
            if (v == 0) break;
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1DDEB2, swizzle_surface_8) { SurfaceCopy(ctx, 0x1DDEB2, false, 1); return Ret(ctx, 16); }
GUEST_FUNCTION(0x1DDFB2, swizzle_surface_16) { SurfaceCopy(ctx, 0x1DDFB2, false, 2); return Ret(ctx, 16); }
GUEST_FUNCTION(0x1DE0B0, swizzle_surface_32) { SurfaceCopy(ctx, 0x1DE0B0, false, 4); return Ret(ctx, 16); }
GUEST_FUNCTION(0x1DE1A9, swizzle_surface_unswizzle_8) { SurfaceCopy(ctx, 0x1DE1A9, true, 1); return Ret(ctx, 16); }
GUEST_FUNCTION(0x1DE28C, swizzle_surface_unswizzle_16) { SurfaceCopy(ctx, 0x1DE28C, true, 2); return Ret(ctx, 16); }
GUEST_FUNCTION(0x1DE39E, swizzle_surface_unswizzle_32) { SurfaceCopy(ctx, 0x1DE39E, true, 4); return Ret(ctx, 16); }

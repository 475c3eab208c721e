// Graphics library: float routines shared by the state setters.
#include "runtime/kit/kit.h"

// (f32 x), ret 4: eax = x truncated toward zero; NaN and values outside the signed
// 32-bit range give 0x80000000.
GUEST_FUNCTION(0x1b6cc0, d3d_float_to_int) {
    ctx->eax = SseTruncToInt32(ReadF32(ctx->esp + 4));
    return Ret(ctx, 4);
}

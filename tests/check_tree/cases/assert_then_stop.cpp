// Planted faults of the check of a stop right after the guest's assertion (each "expect:"
// line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0xa000, guest_assert_fail);

GUEST_FUNCTION(0xb300, assert_stops) {
    const uint32_t record = ctx->esi;
    if (Read32(record) == 0) {
        CallCdecl(ctx, 0xb30a, guest_assert_fail, 0xb380u, 0xb384u, 12u);
        Unreachable(ctx, 0xb30a);  // expect: assert-then-stop
    }
    if (Read32(record + 4) == 0) {
        CallCdecl(ctx, 0xb31a, guest_assert_fail, 0xb388u, 0xb384u, 14u);
        // tree-check assert-then-stop: the image has a trap right after this call
        Unreachable(ctx, 0xb31a);
    }
    // the assertion returns and the routine goes on: no finding
    if (Read32(record + 8) == 0) CallCdecl(ctx, 0xb32a, guest_assert_fail, 0xb38cu, 0xb384u, 16u);
    Write32(record + 12, 1);
    // a stop after another call is none of this check's
    if (Read32(record + 16) == 0) {
        CallCdecl(ctx, 0xb33a, guest_assert_fail, 0xb390u, 0xb384u, 18u);
        Write32(record + 20, 2);
        Unreachable(ctx, 0xb33f);
    }
    ctx->eax = 0;
    return Ret(ctx);
}

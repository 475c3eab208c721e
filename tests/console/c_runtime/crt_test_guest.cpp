// A guest comparator for the quicksort tests.
#include "runtime/kit/kit.h"

// cdecl (a, b): the order of the signed 32-bit keys at a and b (-1, 0 or 1).
GUEST_FUNCTION(0x9f000, test_compare_keys) {
    int32_t a = S32(Read32(Arg(ctx, 0))), b = S32(Read32(Arg(ctx, 1)));
    ctx->eax = a < b ? 0xFFFFFFFFu : a > b ? 1u : 0u;
    return Ret(ctx);
}

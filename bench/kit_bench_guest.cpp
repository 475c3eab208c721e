// A leaf guest function for the call benchmarks: eax += 1, ret.
#include "runtime/kit/kit.h"

GUEST_FUNCTION(0x20000, bench_leaf) {
    ++ctx->eax;
    return Ret(ctx);
}

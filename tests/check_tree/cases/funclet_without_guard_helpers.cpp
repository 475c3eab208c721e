// Helpers of the funclet-without-guard cases that another unit calls.
#include "runtime/kit/kit.h"

namespace guest {
void RunUnderNamedGuard(GuestContext* ctx, uint32_t name_text) {
    HostGuardEnter(ctx, name_text);
    Write32(ctx->ecx, 0);
    HostGuardLeave(ctx);
}

void RunUnguarded(GuestContext* ctx, uint32_t name_text) { Write32(ctx->ecx, name_text); }
}  // namespace guest

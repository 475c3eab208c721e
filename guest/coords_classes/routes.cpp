// The collision-result record that the level's line checks and moves fill, and the
// accessor of an actor's level.
#include "runtime/kit/kit.h"

// this-call on a 44-byte record (time bits, next), ret 8: next at +0, +4 to +32 (actor,
// location, normal, primitive) zeroed, the time's bits at +36 unchanged, -1 (no item) at
// +40. eax = the record.
GUEST_FUNCTION(0x57150, check_result_init) {
    Write32(ctx->ecx, Arg(ctx, 1));
    for (uint32_t offset = 4; offset <= 32; offset += 4) Write32(ctx->ecx + offset, 0);
    Write32(ctx->ecx + 36, Arg(ctx, 0));
    Write32(ctx->ecx + 40, 0xFFFFFFFFu);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 8);
}

// this-call on an actor: eax = its level (+508).
GUEST_FUNCTION(0x57190, actor_get_member_508) {
    ctx->eax = Read32(ctx->ecx + 508);
    return Ret(ctx);
}

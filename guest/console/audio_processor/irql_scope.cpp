// Interrupt-level scopes: the processor code lifts the level to 2 around its work and puts
// back exactly what it changed, so that only the outermost of nested scopes moves it.
// DsoundIrqlScope (8 bytes, in the caller's frame): +0 raised flag, +4 the level before.
#include "guest/console/sound_library/dsound_records.h"

namespace guest {
namespace {
constexpr uint32_t kKpcrIrql = 0x24;
constexpr uint32_t kImportRaiseIrql = 0x229544, kImportLowerIrql = 0x22946c;  // fastcall, level in cl
}  // namespace
}  // namespace guest

// this-call (scope), ret: raises to 2 when below it and records what it did.
GUEST_FUNCTION(0x1e6662, dsound_raise_irql_scoped) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t raise = Read8(Fs(ctx, kKpcrIrql)) < 2 ? 1 : 0;
    Write32(ctx->esi, raise);
    if (raise != 0) {
        ctx->ecx = 2;
        Call(ctx, 0x1e668c, Read32(kImportRaiseIrql));
        Write8(ctx->esi + 4, Lo8(ctx->eax));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (scope), ret: lowers back to the recorded level when this scope raised it.
GUEST_FUNCTION(0x1e6694, dsound_restore_irql) {
    if (Read32(ctx->ecx) == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read8(ctx->esi + 4);
    Call(ctx, 0x1e66a8, Read32(kImportLowerIrql));
    Write32(ctx->esi, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

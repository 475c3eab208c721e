// The frame of the controlled-actor routines whose guards the image gives no frame handler
// for: ebp, the locals below it, the saved esi and edi, then the kit's host guard with the
// routine's name text (0: none).
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// push ebp; ebp = esp; esp -= locals; push esi, edi; the host guard.
inline void HostGuardFrameEnter(GuestContext* ctx, uint32_t name_text, uint32_t locals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= locals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, name_text);
}
// The host guard left; pop edi, esi; esp = ebp; pop ebp; ret argument_bytes.
inline void HostGuardFrameLeave(GuestContext* ctx, uint32_t argument_bytes) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, argument_bytes);
}
}  // namespace guest

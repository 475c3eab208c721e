// The frame of the script natives of the two actor classes here (actor2044, actor1976).
// A native is a this-call on the actor with (script frame, result), ret 8. Its frame, from
// esp: the parameter locals, the host guard when the native has one (its second line the
// script location), the saved edi and esi, the return address, the frame and the result.
// esi = the script frame, edi = the actor. The parameters are the kit's native steps.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
struct ActorNative {
    uint32_t locals = 0;     // bytes of parameter locals at [esp]
    uint32_t name_text = 0;  // the guard's name text; 0: no guard
};

inline void ActorNativeEnter(GuestContext* ctx, const ActorNative& n) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->esi = Stack(ctx, 12);
    if (n.name_text != 0) HostGuardEnter(ctx, n.name_text, kScriptLocationFormat, ctx->esi);
    ctx->esp -= n.locals;
}
inline uint32_t ActorNativeResult(GuestContext* ctx, const ActorNative& n) {
    return Stack(ctx, n.locals + (n.name_text != 0 ? kHostGuardBytes : 0) + 16);
}
// One parameter into the local at [esp+local]; the frame's object is read again each time.
inline void ActorNativeFetch(GuestContext* ctx, uint32_t local, uint32_t return_address) {
    ScriptNativeParameter(ctx, ctx->esi, ctx->esp + local, return_address);
}
inline void ActorNativeParamsDone(GuestContext* ctx) { ScriptNativeEndParameters(ctx->esi); }
inline void ActorNativeLeave(GuestContext* ctx, const ActorNative& n) {
    ctx->esp += n.locals;
    if (n.name_text != 0) HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

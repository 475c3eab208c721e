// The frame of the controlled-actor source file's script natives and their parameter
// steps.
//
// A native is a this-call on its object with (frame, result), ret 8. Its frame, from
// esp: the locals (zeroed, so that a counted string or a word parameter starts empty or
// 0), the host guard when it has one (with the script location as its second line), the
// saved edi, esi and ebx, the return, the frame and the result. edi = the object, esi =
// the frame after NativeBegin.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kNativeOutParamAddress = 0x2c2ee8;  // the variable a parameter named, or 0

struct Native {
    uint32_t object, frame, result, locals, bytes;
    bool guarded;
};
inline Native NativeBegin(GuestContext* ctx, uint32_t name_text, uint32_t bytes) {
    Native n{ctx->ecx, Stack(ctx, 4), Stack(ctx, 8), 0, bytes, name_text != 0};
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    if (n.guarded) HostGuardEnter(ctx, name_text, kScriptLocationFormat, n.frame);
    ctx->esp -= bytes;
    n.locals = ctx->esp;
    for (uint32_t a = 0; a < bytes; a += 4) Write32(n.locals + a, 0);
    ctx->esi = n.frame;
    ctx->edi = n.object;
    return n;
}
// The native of a guarded frame as a secondary entry finds it, esp = the locals (its
// object is not kept in the frame).
inline Native NativeResumed(GuestContext* ctx, uint32_t bytes) {
    const uint32_t args = ctx->esp + bytes + kHostGuardBytes + 12 + 4;
    return Native{0, Read32(args), Read32(args + 4), ctx->esp, bytes, true};
}
inline void NativeEnd(GuestContext* ctx, const Native& n) {
    ctx->esp = n.locals + n.bytes;
    if (n.guarded) HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
inline void NativeParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t at) {
    ScriptFrameStep(ctx, n.frame, local, Read32(n.frame + 8), at);
}
// A reference parameter: the variable's address when the expression named one, else the local.
inline uint32_t NativeRefParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t at) {
    Write32(kNativeOutParamAddress, 0);
    NativeParam(ctx, n, local, at);
    const uint32_t variable = Read32(kNativeOutParamAddress);
    return variable != 0 ? variable : local;
}
inline void NativeParamsDone(const Native& n) { Write32(n.frame + 12, Read32(n.frame + 12) + 1); }

}  // namespace guest

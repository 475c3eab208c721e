// Planted faults of the check of registers after a call (each "expect:" line must be
// reported there, and no other line of this file).
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_FUNCTION(0x1000, leaf_result) {
    ctx->eax = Arg(ctx, 0) + 1;
    return Ret(ctx, 4);
}
// A routine that keeps eax as it finds it (it returns nothing).
GUEST_FUNCTION(0x1010, leaf_nothing) {
    Write32(Arg(ctx, 0), 7);
    return Ret(ctx, 4);
}
// tree-check keeps ecx: its description says it leaves ecx as its caller set it.
GUEST_FUNCTION(0x1020, leaf_keeps_ecx) {
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
// tree-check returns edx: the high word of its 64-bit result.
GUEST_FUNCTION(0x1030, leaf_pair) {
    ctx->eax = 1;
    ctx->edx = 2;
    return Ret(ctx);
}

namespace guest {
namespace {
void StoreThroughEcx(GuestContext* ctx) { Write32(ctx->ecx + 8, 1); }

// entry 1 continues after the first call (the shape of a routine with a secondary entry).
void FogLikeBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_call;
    CallStdcall(ctx, 0x1056, leaf_result, 3u);
after_call:
    Write32(ctx->ecx + 756, 1);  // expect: registers-after-call
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1040, register_faults) {
    CallThiscall(ctx, 0x1045, leaf_result, ctx->esi, 1u);
    Write32(ctx->ecx + 4, 1);  // expect: registers-after-call
    CallStdcall(ctx, 0x104a, leaf_result, 2u);
    ctx->ebx = ctx->edx;  // expect: registers-after-call
    CallStdcall(ctx, 0x104f, leaf_result, 2u);
    StoreThroughEcx(ctx);  // expect: registers-after-call
    ctx->eax = 5;
    CallStdcall(ctx, 0x104b, leaf_nothing, 2u);
    Write32(ctx->esi, ctx->eax);  // expect: registers-after-call
    CallThiscall(ctx, 0x104c, VirtualTarget(ctx->esi, 3), ctx->esi);
    if (ctx->ecx != 0) Write32(ctx->esi, 0);  // expect: registers-after-call
    for (int i = 0; i < 3; ++i) {
        Write32(ctx->esi + 4 * i, ctx->ecx);  // expect: registers-after-call
        CallStdcall(ctx, 0x104d, leaf_result, 2u);
        ctx->ecx = ctx->esi;
    }
    return Ret(ctx);
}

GUEST_FUNCTION(0x1050, fog_like) { FogLikeBody(ctx, 0); }
GUEST_ENTRY(0x1056, fog_like_1056) { FogLikeBody(ctx, 1); }

GUEST_FUNCTION(0x1060, register_clean) {
    CallStdcall(ctx, 0x1065, leaf_result, 1u);
    Write32(ctx->esi, ctx->eax);  // the callee's result
    ctx->ecx = ctx->esi;
    Write32(ctx->ecx, 1);  // written again after the call
    CallStdcall(ctx, 0x1066, leaf_keeps_ecx);
    Write32(ctx->ecx, 2);  // the callee keeps ecx
    Call(ctx, 0x1067, leaf_pair);
    Write32(ctx->esi, ctx->edx);  // the callee returns edx
    CallStdcall(ctx, 0x1068, leaf_result, 1u);
    if (ctx->eax != 0) {
        ctx->ecx = 1;
    } else {
        ctx->ecx = 2;
    }
    Write32(ctx->esi, ctx->ecx);  // written on both paths — a comment with a non-ASCII dash
    CallStdcall(ctx, 0x106d, leaf_result, 1u);
    ctx->ecx = Read32(ctx->esi);  // “written” again, after a comment the byte offsets count
    Write32(ctx->ecx, 5);
    CallStdcall(ctx, 0x1069, leaf_result, 1u);
    ctx->edx = 0;
    Div32(ctx, 0x106a, 3);  // reads edx: written before
    CallStdcall(ctx, 0x106b, leaf_result, 1u);
    SetLo8(ctx->ecx, 4);
    Write8(ctx->esi, Lo8(ctx->ecx));
    GuardFrameEnter(ctx, 0x1090, 8);
    CallStdcall(ctx, 0x106c, leaf_result, 1u);
    GuardFrameLeave(ctx);  // loads ecx before it uses it
    return Ret(ctx);
}

GUEST_FUNCTION(0x1070, register_marked) {
    CallStdcall(ctx, 0x1075, leaf_result, 1u);
    // tree-check registers-after-call: its description says the callee leaves ecx as it was here.
    Write32(ctx->ecx, 1);
    CallStdcall(ctx, 0x1076, leaf_result, 1u);
    // expect-next: mark, registers-after-call
    Write32(ctx->ecx, 2);  // tree-check registers-after-call: why
    // expect-next: mark
    // tree-check registers-after-call: a mark whose line has no finding at all.
    Write32(ctx->esi, 3);
    // expect-next: mark
    // tree-check keeps ecx: a routine mark that stands above no routine.
    return Ret(ctx);
}

// A loop without a condition leaves only through its break, after the load of edx; CPUID
// writes eax, ecx and edx.
GUEST_FUNCTION(0x10a0, register_loops) {
    CallStdcall(ctx, 0x10a5, leaf_result, 1u);
    for (;;) {
        ctx->edx = Read32(ctx->esi);
        if (ctx->edx == 0) break;
        ctx->esi = ctx->edx;
    }
    Write32(ctx->esi, ctx->edx);
    CallStdcall(ctx, 0x10a6, leaf_result, 1u);
    while (true) {
        if (Read32(ctx->esi) == 0) break;
        ctx->edx = 1;
    }
    Write32(ctx->esi, ctx->edx);  // expect: registers-after-call
    CallStdcall(ctx, 0x10aa, leaf_result, 1u);
    do {
        ctx->ecx = Read32(ctx->esi);
        if (ctx->ecx == 0) break;
        ctx->esi = ctx->ecx;
    } while (true);
    Write32(ctx->esi, ctx->ecx);
    CallStdcall(ctx, 0x10a7, leaf_result, 1u);
    ctx->eax = 0;
    EmulateCpuid(ctx);
    Write32(ctx->esi, ctx->ecx + ctx->edx);
    CallStdcall(ctx, 0x10a8, leaf_result, 1u);
    ctx->ecx = 3;
    GuestRepStos(ctx, 4);
    CallStdcall(ctx, 0x10a9, leaf_result, 1u);
    GuestRepStos(ctx, 4);  // expect: registers-after-call
    return Ret(ctx);
}

namespace guest {
// Defined in another unit (as the record array bodies are): it leaves the archive in eax.
void OtherUnitArrayBody(GuestContext* ctx, uint32_t row);
}  // namespace guest
GUEST_FUNCTION(0x10b0, hands_over) {
    guest::OtherUnitArrayBody(ctx, 1);
    return Ret(ctx);
}

// eax after a routine whose body is another unit's helper is not known to be kept.
GUEST_FUNCTION(0x10c0, register_hand_over) {
    CallCdecl(ctx, 0x10c5, hands_over, ctx->edi, ctx->esi);
    CallCdecl(ctx, 0x10c6, hands_over, ctx->eax, ctx->esi + 4);
    Write32(ctx->ecx, 1);  // expect: registers-after-call
    return Ret(ctx);
}

// tree-check frame-handler: the handler this file's guard frame registers.
GUEST_FUNCTION(0x1090, handler_stand_in) { return Ret(ctx); }

// Small guest functions written with the kit, for the kit's own tests.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20100, kit_missing);

// cdecl (target): calls the target with (7, 8) through the dispatch array, return
// address 0x20005; eax as the target leaves it.
GUEST_FUNCTION(0x20000, kit_call_indirect) {
    CallCdecl(ctx, 0x20005, Arg(ctx, 0), 7, 8);
    return Ret(ctx);
}

// cdecl (): calls a function nobody has translated (a generated stub).
GUEST_FUNCTION(0x20010, kit_call_missing) {
    Call(ctx, 0x20015, kit_missing);
    return Ret(ctx);
}

// stdcall (target): a guarded routine of the frame-pointer form (handler 0x20fff0,
// 12 bytes of locals) that calls the target inside its try block.
GUEST_FUNCTION(0x20020, kit_guarded) {
    GuardFrameEnter(ctx, 0x20fff0, 12);
    SetTryState(ctx, 0);
    Call(ctx, 0x20025, Read32(ctx->ebp + 8));
    ctx->eax = 0x600D;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (target), ret 4: the same without a frame pointer.
GUEST_FUNCTION(0x20030, kit_guarded_no_fp) {
    GuardFrameEnterNoFp(ctx, 0x20fff8);
    SetStack(ctx, 0x14, 0);
    Call(ctx, 0x20035, Stack(ctx, 0x1C));
    ctx->eax = 0x600D;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 4);
}

// cdecl (index): a jump table at 0x20300 with four entries and the guest's bound test.
GUEST_FUNCTION(0x20040, kit_switch) {
    uint32_t index = Arg(ctx, 0);
    if (index > 3) goto out_of_range;
    switch (uint32_t target = JumpTableTarget(0x20300, index)) {
        case 0x20050: goto case_a;
        case 0x20058: goto case_b;
        default: FailJumpTable(ctx, 0x20048, target);
    }
case_a:
    ctx->eax = 0xA;
    return Ret(ctx);
case_b:
    ctx->eax = 0xB;
    return Ret(ctx);
out_of_range:
    ctx->eax = 0xFF;
    return Ret(ctx);
}

// cdecl (a, b): unsigned a / b through DIV at 0x20405.
GUEST_FUNCTION(0x20400, kit_divide) {
    ctx->eax = Arg(ctx, 0);
    ctx->edx = 0;
    Div32(ctx, 0x20405, Arg(ctx, 1));
    return Ret(ctx);
}

// cdecl (n): counts n down with a yield test on the back edge; eax = iterations.
GUEST_FUNCTION(0x20500, kit_count_down) {
    ctx->ecx = Arg(ctx, 0);
    ctx->eax = 0;
    while (ctx->ecx != 0) {
        ++ctx->eax;
        --ctx->ecx;
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// cdecl (a, b): eax = 1 when a < b (signed), else 0. The guest's cmp stores its flags
// because the secondary entry 0x20606 starts at the jl that tests them.
namespace guest {
static void kit_less_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto at_jl;
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Arg(ctx, 1);
    FlagsSub<uint32_t>(ctx, ctx->eax, ctx->ecx);
at_jl:
    ctx->eax = CondL(ctx) ? 1 : 0;
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x20600, kit_less) { kit_less_body(ctx, 0); }
GUEST_ENTRY(0x20606, kit_less_20606) { kit_less_body(ctx, 1); }

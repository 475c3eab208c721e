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

// Script-native forms. this-call (frame, result), ret 8: a parameter preset to 0x5EED, an
// out parameter, the end of parameters; the result is the first parameter, and 0x0D0D0D0D
// goes where the out parameter says. Steps return at 0x20705 and 0x2070b.
GUEST_FUNCTION(0x20700, kit_native_parameters) {
    const uint32_t frame = Arg(ctx, 0), result = Arg(ctx, 1);
    ctx->esp -= 8;
    const uint32_t first = ctx->esp, second = ctx->esp + 4;
    Write32(first, 0x5EED);
    ScriptNativeParameter(ctx, frame, first, 0x20705);
    Write32(second, 0);
    const uint32_t out = ScriptNativeOutParameter(ctx, frame, second, 0x2070b);
    ScriptNativeEndParameters(frame);
    Write32(result, Read32(first));
    Write32(out, 0x0D0D0D0D);
    ctx->esp += 8;
    return Ret(ctx, 8);
}

// An iterator native, this-call (frame, result), ret 8: one out parameter, then the loop
// over the n words at kIteratorElements (n at kIteratorCount). The body's steps write into
// a scratch word and return at 0x20811; the parameter's step returns at 0x20805.
GUEST_FUNCTION(0x20800, kit_iterator_native) {
    constexpr uint32_t kIteratorCount = 0x20f00, kIteratorElements = 0x20f04;
    const uint32_t frame = Arg(ctx, 0);
    ctx->esp -= 8;
    const uint32_t local = ctx->esp, scratch = ctx->esp + 4;
    const uint32_t out = ScriptNativeOutParameter(ctx, frame, local, 0x20805);
    const ScriptIterator loop = ScriptIteratorBegin(frame);
    bool go_on = true;
    for (uint32_t i = 0; go_on && i < Read32(kIteratorCount); ++i) {
        Write32(out, Read32(kIteratorElements + 4 * i));
        go_on = ScriptIteratorRunBody(ctx, frame, loop, scratch, 0x20811);
    }
    if (go_on) ScriptIteratorEnd(frame, loop, out);
    ctx->esp += 8;
    return Ret(ctx, 8);
}

// The object form's name funclet of a routine whose object lies at ebp-0x1c (name text 0x20990).
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_FUNCTION(0x20900, kit_object_unwind_funclet) {
    GuardUnwindObjectFunclet<0x20900, 0x20990, -0x1c>(ctx, object_full_name, error_history_append_unwind,
                                                      guest_cxx_throw);
}

// The script form's name funclet of a native whose frame argument lies at ebp+8 (name text 0x20a90).
GUEST_FUNCTION(0x20a00, kit_script_unwind_funclet) {
    GuardUnwindScriptFunclet<0x20a00, 0x20a90, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// The object form with its object 0x120 bytes below ebp (name text 0x20994): the slot's load is
// three bytes longer.
GUEST_FUNCTION(0x20940, kit_object_unwind_funclet_far) {
    GuardUnwindObjectFunclet<0x20940, 0x20994, -0x120>(ctx, object_full_name, error_history_append_unwind,
                                                       guest_cxx_throw);
}

// A 29-byte rethrow funclet with both slots far (catch [ebp-0x168], throw [ebp-0xf4]), its
// throw returning to 0x209bd, and its entry 11 bytes in, after the load and the push of the
// throw information (eax = the caught value).
GUEST_RETHROW_FUNCLET(0x209a0, kit_far_rethrow_funclet, -0x168, -0xf4, eax, ecx, 0x209bd);
GUEST_ENTRY(0x209ab, kit_far_rethrow_funclet_209ab) {
    GuardRethrowAfterInfo<-0xf4, &GuestContext::eax, &GuestContext::ecx, 0x209bd>(ctx, guest_cxx_throw);
}

// The core script opcode handlers: the default handler of the native table, the reset of
// the interpreter's runaway counters, variables and assignment, control, assertions and
// calls, constants, casts and conversions.
//
// Every handler is a this-call with the context object in ecx and (frame, result address)
// on the stack, ret 8; a result address of 0 means no value is wanted. Handlers evaluate a
// sub-expression with the step: the byte at the frame's code pointer selects the handler
// in the native table, the pointer moves past it, and the handler runs with (frame,
// result) on the stack.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x1d2e0, script_op_virtual_function);

namespace guest {
namespace {
constexpr uint32_t kRunawayCounter = 0x2f9b88;
constexpr uint32_t kRecursionDepth = 0x2f9b8c;
constexpr uint32_t kUnknownOpcodeFormat = 0x22f1d8;
constexpr uint32_t kAssertFailedFormat = 0x22f208;
constexpr uint32_t kLetWithoutAddressFormat = 0x22f240;
constexpr uint32_t kContextWithoutObjectFormat = 0x22f2ec;
constexpr uint32_t kLetBoolExpressionText = 0x22f294;
constexpr uint32_t kHandlerFileText = 0x22f2c4;
constexpr uint32_t kLetBoolAssertLine = 722;
constexpr uint32_t kWarningEvent = 761;
constexpr uint32_t kLetWithoutAddressEvent = 769;

// The globals that variables leave for assignments and array operations.
constexpr uint32_t kCurrentProperty = 0x2c2ee0;   // script_current_property
constexpr uint32_t kPropertyAddress = 0x2c2ee8;   // script_property_address
constexpr uint32_t kArrayLengthPending = 0x2f9b84;  // byte: script_array_length_pending
constexpr uint32_t kLetScratch = 0x2f9c98;        // 12 bytes: script_let_scratch

// The class of boolean properties (their bit mask at +92).
constexpr ClassRef kBitPropertyClass{0x385170, 0x48ef0, 0x47550};

// Property fields: value offset in its container, bit mask or element property, element
// size, and the copy slot (this-call (destination, source), ret 8).
constexpr uint32_t kPropertyOffset = 72;
constexpr uint32_t kPropertyMaskOrElement = 92;
constexpr uint32_t kPropertyElementSize = 56;
constexpr uint32_t kCopySlot = 37;

// Slot 18 of an engine object runs a function for the interpreter: this-call (frame,
// result, function), ret 12.
constexpr uint32_t kCallFunctionSlot = 18;

// ScriptFrame fields.
constexpr uint32_t kFrameObject = 8;
constexpr uint32_t kFrameCode = 12;
constexpr uint32_t kFrameLocals = 16;

// A 32-bit operand at the frame's code pointer; the pointer moves past it.
uint32_t CodeU32(uint32_t frame) {
    uint32_t code = Read32(frame + kFrameCode);
    Write32(frame + kFrameCode, code + 4);
    return Read32(code);
}
}  // namespace
}  // namespace guest

// cdecl, no arguments: clears the jump counter and the recursion depth; eax = 0.
GUEST_FUNCTION(0x1cd30, script_runaway_counters_reset) {
    ctx->eax = FlagsLogic<uint32_t>(ctx, 0);  // xor eax, eax
    Write32(kRunawayCounter, ctx->eax);
    Write32(kRecursionDepth, ctx->eax);
    return Ret(ctx);
}

// Every slot of the native table starts here: logs the opcode byte that selected the slot
// (the byte before the code pointer) on the frame and leaves the result alone.
GUEST_FUNCTION(0x1cd40, script_native_default_handler) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(ctx->eax + kFrameCode);
    ctx->edx = Read8(ctx->ecx - 1);
    CallCdecl(ctx, 0x1cd5c, output_device_logf_event, ctx->eax, kWarningEvent, kUnknownOpcodeFormat, ctx->edx);
    return Ret(ctx, 8);
}

// ---- variables and assignment ----

// (frame, result): the variable of the property operand, in the frame's locals or in the
// context object. Both globals name it; with a result the property's copy slot copies the
// value there. At the result test ecx = property, eax = address, edx = result; entry 1
// (0x1cd96) decodes from inside that test and tests the low byte of eax instead.
namespace guest {
static void script_variable_body(GuestContext* ctx, int entry, bool in_object) {
    if (entry == 1) goto misdecoded_test;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    ctx->eax = in_object ? ctx->ecx : Read32(ctx->esi + kFrameLocals);
    ctx->edx = Read32(ctx->esi + kFrameCode);
    ctx->ecx = Read32(ctx->edx);
    Write32(ctx->esi + kFrameCode, ctx->edx + 4);
    Write32(kCurrentProperty, ctx->ecx);
    ctx->eax += Read32(ctx->ecx + kPropertyOffset);
    Write32(kPropertyAddress, ctx->eax);
    ctx->edx = Stack(ctx, 0xC);
    if (ctx->edx == 0) goto done;
    goto copy;
misdecoded_test:
    if (Lo8(ctx->eax) == 0) goto done;
copy:
    Push(ctx, ctx->eax);
    Push(ctx, ctx->edx);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, in_object ? 0x1cde4 : 0x1cda5, Read32(ctx->eax + 4 * kCopySlot));
done:
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1cd70, script_op_local_variable) { script_variable_body(ctx, 0, false); }
// The alignment fill before the routine runs into it.
GUEST_ENTRY(0x1cd6a, script_op_local_variable_1cd6a) { script_variable_body(ctx, 0, false); }
GUEST_ENTRY(0x1cd96, script_op_local_variable_1cd96) { script_variable_body(ctx, 1, false); }
GUEST_FUNCTION(0x1cdb0, script_op_object_variable) { script_variable_body(ctx, 0, true); }

// (frame, result): the count of the dynamic array that the variable sub-expression names.
// Without a result it only marks the length as the target of an assignment.
namespace guest {
static void script_op_array_length_body(GuestContext* ctx) {
    Write32(kCurrentProperty, 0);
    ScriptFrameStep(ctx, Arg(ctx, 0), 0, ctx->ecx, 0x1ce13);
    ctx->eax = Read32(kPropertyAddress);
    if (ctx->eax == 0) return Ret(ctx, 8);
    ctx->edx = Arg(ctx, 1);
    if (ctx->edx != 0) {
        Write32(ctx->edx, Read32(ctx->eax + 4));
    } else {
        Write8(kArrayLengthPending, 1);
    }
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1cdf0, script_op_array_length) { script_op_array_length_body(ctx); }
// The alignment fill before the routine runs into it.
GUEST_ENTRY(0x1cdee, script_op_array_length_1cdee) { script_op_array_length_body(ctx); }

// (frame, result): one bit of a boolean variable. The property operand of the variable
// sub-expression is read ahead; the result is 1 when its mask meets the addressed dword.
GUEST_FUNCTION(0x1ce40, script_op_bool_variable) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Read32(Read32(ctx->esi + kFrameCode) + 1);
    ScriptFrameStep(ctx, ctx->esi, 0, ctx->ecx, 0x1ce62);
    Write32(kCurrentProperty, ctx->edi);
    ctx->edx = Stack(ctx, 0x10);
    if (ctx->edx != 0) {
        ctx->eax = Read32(kPropertyAddress);
        bool set = ctx->eax != 0 && (Read32(ctx->edi + kPropertyMaskOrElement) & Read32(ctx->eax)) != 0;
        Write32(ctx->edx, set ? 1 : 0);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// (frame, result): the variable of the property operand in the frame's locals, copied to
// the result; without a result only the operand is consumed.
GUEST_FUNCTION(0x1cea0, script_op_local_value) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);
    ctx->edi = Stack(ctx, 0x14);
    ctx->ebx = CodeU32(ctx->esi);
    if (ctx->edi != 0) {
        Write32(kPropertyAddress, Read32(ctx->esi + kFrameLocals) + Read32(ctx->ebx + kPropertyOffset));
        ctx->ecx = Read32(ctx->esi + kFrameLocals) + Read32(ctx->ebx + kPropertyOffset);
        Push(ctx, ctx->ecx);
        Push(ctx, ctx->edi);
        ctx->ecx = ctx->ebx;
        ctx->eax = Read32(ctx->ebx);
        Call(ctx, 0x1ced8, Read32(ctx->eax + 4 * kCopySlot));
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// (frame, result): assignment. The target sub-expression leaves the address of its value;
// the value sub-expression then writes there. A target without an address writes into the
// 12-byte scratch (its address is published like any other); a dynamic-array length as the
// target resizes the array to the value instead. Frame after the prologue: [esp] edi, esi,
// ebp, ebx, L (+0x10), return, frame (+0x18), result. Entries 1 (0x1cff0, 0x1d000) rejoin
// at the target's evaluation with esi = frame; entries 2 (0x1d070, 0x1d084) at the length's
// evaluation with esi = frame, ebx = array, ebp = array property.
namespace guest {
static void script_op_let_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto evaluate_target;
    if (entry == 2) goto evaluate_length;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(kPropertyAddress, 0);
    ctx->esi = Stack(ctx, 0x18);
evaluate_target:
    ScriptFrameStep(ctx, ctx->esi, 0, Read32(ctx->esi + kFrameObject), 0x1d00b);
    ctx->ebx = Read32(kPropertyAddress);
    if (ctx->ebx == 0) {
        CallCdecl(ctx, 0x1d029, output_device_logf_event, ctx->esi, kLetWithoutAddressEvent, kLetWithoutAddressFormat);
        // The value's width is the value expression's own: a wider value than the scratch
        // runs on into the guest data after it, as it did on the console.
        Write32(kPropertyAddress, kLetScratch);
        Write32(kLetScratch, 0);
        Write32(kLetScratch + 4, 0);
        Write32(kLetScratch + 8, 0);
        ctx->ebx = kLetScratch;
    }
    if (Read8(kArrayLengthPending) == 0) {
        ScriptFrameStep(ctx, ctx->esi, ctx->ebx, Read32(ctx->esi + kFrameObject), 0x1d0ee);
        goto done;
    }
    ctx->ebp = Read32(kCurrentProperty);
    Write8(kArrayLengthPending, 0);
    SetStack(ctx, 0x10, 0);
evaluate_length:
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + 0x10, Read32(ctx->esi + kFrameObject), 0x1d093);
    ctx->eax = Read32(ctx->ebx + 4);                                              // count C
    ctx->edi = Read32(Read32(ctx->ebp + kPropertyMaskOrElement) + kPropertyElementSize);  // size S
    ctx->edx = Stack(ctx, 0x10);                                                  // length L
    if (S32(ctx->edx) > S32(ctx->eax)) {
        CallThiscall(ctx, 0x1d0b0, dyn_array_add_zeroed, ctx->ebx, ctx->edi, ctx->edx - ctx->eax, 0u);
    } else if (S32(ctx->edx) < S32(ctx->eax)) {
        CallThiscall(ctx, 0x1d0cc, dyn_array_remove, ctx->ebx, ctx->edx, ctx->eax - ctx->edx, ctx->edi);
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1cfe0, script_op_let) { script_op_let_body(ctx, 0); }
GUEST_ENTRY(0x1cff0, script_op_let_1cff0) { script_op_let_body(ctx, 1); }
GUEST_ENTRY(0x1d000, script_op_let_1d000) { script_op_let_body(ctx, 1); }
GUEST_ENTRY(0x1d070, script_op_let_1d070) { script_op_let_body(ctx, 2); }
GUEST_ENTRY(0x1d084, script_op_let_1d084) { script_op_let_body(ctx, 2); }

// (frame, result): boolean assignment: sets or clears the target property's bit mask in
// the addressed dword. The value lands in the frame argument's slot (V, +0x10 after the
// prologue); the frame stays in ebp. Entry 1 (0x1d122) continues at the target's
// evaluation with ebp = frame.
namespace guest {
static void script_op_let_bool_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto evaluate_target;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebp = Stack(ctx, 0x10);
    Write32(kPropertyAddress, 0);
    Write32(kCurrentProperty, 0);
evaluate_target:
    ScriptFrameStep(ctx, ctx->ebp, 0, Read32(ctx->ebp + kFrameObject), 0x1d132);
    ctx->edi = Read32(kPropertyAddress);   // A
    ctx->esi = Read32(kCurrentProperty);   // P
    SetStack(ctx, 0x10, 0);
    ScriptFrameStep(ctx, ctx->ebp, ctx->esp + 0x10, Read32(ctx->ebp + kFrameObject), 0x1d160);
    if (ctx->edi == 0) goto done;
    ClassGetInline(ctx, kBitPropertyClass, 0x1d178, 0x1d185);
    if (!ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) {
        CallCdecl(ctx, 0x1d1bc, guest_assert_fail, kLetBoolExpressionText, kHandlerFileText, kLetBoolAssertLine);
    }
    ctx->eax = Read32(ctx->esi + kPropertyMaskOrElement);
    if (Stack(ctx, 0x10) != 0) {
        Write32(ctx->edi, Read32(ctx->edi) | ctx->eax);
    } else {
        Write32(ctx->edi, Read32(ctx->edi) & ~ctx->eax);
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d100, script_op_let_bool) { script_op_let_bool_body(ctx, 0); }
// The alignment fill before the routine runs into it.
GUEST_ENTRY(0x1d0fa, script_op_let_bool_1d0fa) { script_op_let_bool_body(ctx, 0); }
GUEST_ENTRY(0x1d122, script_op_let_bool_1d122) { script_op_let_bool_body(ctx, 1); }
// The final return alone.
GUEST_ENTRY(0x1d1e2, script_op_let_bool_1d1e2) { return Ret(ctx, 8); }

// (frame, result): the context object itself. The guest stores without a test; with no
// result address nothing is stored (a store at address 0 would fault).
GUEST_FUNCTION(0x1d1f0, script_op_self) {
    ctx->eax = Arg(ctx, 1);
    if (ctx->eax != 0) Write32(ctx->eax, ctx->ecx);
    return Ret(ctx, 8);
}

// (frame, result): runs the sub-expression after (u16 skip W, byte result size R) on the
// object that the object sub-expression yields. Without an object it logs, skips the W
// bytes and zero-fills R bytes of the result. Frame after the prologue: [esp] edi, esi,
// ebx, O (+0xc), two more locals, return, frame (+0x1c), result (+0x20); esi keeps the
// incoming context, ebx the object. Entries: 1 (0x1d227) at the pushes of the first
// evaluation with edx = opcode byte, ecx = frame; 2 (0x1d245) at the read of the second
// evaluation's opcode with edx = frame; 3 (0x1d2af) the counted loop (loop) decoded from
// the fill after the routine: with ecx non-zero after the decrement it jumps back into the
// byte fill (ecx bytes of al at edi) and returns, otherwise it runs on through the fill
// into the next routine.
namespace guest {
static void script_op_context_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto first_call;
    if (entry == 2) goto second_step;
    if (entry == 3) {
        ctx->ecx -= 1;
        if (ctx->ecx != 0) goto byte_fill;
        return TailCall(ctx, script_op_virtual_function);
    }
    ctx->esp -= 12;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0xC, 0);
    ctx->ecx = Stack(ctx, 0x1C);
    ctx->eax = Read32(ctx->ecx + kFrameCode);
    ctx->edx = Read8(ctx->eax);
    Write32(ctx->ecx + kFrameCode, ctx->eax + 1);
first_call:
    ctx->eax = ctx->esp + 0xC;
    Push(ctx, ctx->eax);
    Push(ctx, ctx->ecx);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1d233, Read32(kScriptNativeTable + 4 * ctx->edx));
    ctx->ebx = Stack(ctx, 0xC);
    ctx->edx = Stack(ctx, 0x1C);
    if (ctx->ebx == 0) goto no_object;
    Write32(ctx->edx + kFrameCode, Read32(ctx->edx + kFrameCode) + 3);
second_step:
    ctx->eax = Read32(ctx->edx + kFrameCode);
    ctx->ecx = Read8(ctx->eax);
    Write32(ctx->edx + kFrameCode, ctx->eax + 1);
    Push(ctx, Stack(ctx, 0x20));
    Push(ctx, ctx->edx);
    ctx->eax = Read32(kScriptNativeTable + 4 * ctx->ecx);
    ctx->ecx = ctx->ebx;
    Call(ctx, 0x1d264, ctx->eax);
    goto done;
no_object:
    CallCdecl(ctx, 0x1d27c, output_device_logf, ctx->edx, kContextWithoutObjectFormat);
    ctx->edx = Stack(ctx, 0x1C);
    ctx->eax = Read32(ctx->edx + kFrameCode);
    ctx->ecx = Read16(ctx->eax);      // W
    ctx->ebx = Read8(ctx->eax + 2);   // R
    Write32(ctx->edx + kFrameCode, ctx->eax + 3 + ctx->ecx);
    Write32(kPropertyAddress, 0);
    Write32(kCurrentProperty, 0);
    ctx->edi = Stack(ctx, 0x20);
    if (ctx->edi == 0) goto done;
    ctx->eax = 0;
    ctx->ecx = ctx->ebx >> 2;
    GuestRepStos(ctx, 4);
    ctx->ecx = ctx->ebx & 3;
byte_fill:
    GuestRepStos(ctx, 1);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d200, script_op_context) { script_op_context_body(ctx, 0); }
GUEST_ENTRY(0x1d227, script_op_context_1d227) { script_op_context_body(ctx, 1); }
GUEST_ENTRY(0x1d245, script_op_context_1d245) { script_op_context_body(ctx, 2); }
GUEST_ENTRY(0x1d2af, script_op_context_1d2af) { script_op_context_body(ctx, 3); }

// ---- control, assertions and calls ----

// (frame, result): the code pointer goes back one byte, so the opcode just run is fetched again.
GUEST_FUNCTION(0x1cee0, script_op_rewind_opcode) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->eax + kFrameCode, Read32(ctx->eax + kFrameCode) - 1);
    return Ret(ctx, 8);
}

// (frame, result): the code pointer becomes 0.
GUEST_FUNCTION(0x1cef0, script_op_clear_code_pointer) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->eax + kFrameCode, 0);
    return Ret(ctx, 8);
}

// (frame, result): unless the u16 marker is 0xFFFF, evaluates one expression on the
// frame's object into a 1,024-byte stack buffer and drops the value. Frame: 1,028 bytes
// (the buffer's address D, then the buffer) under ebx, esi, edi. Entry 1 (0x1cf66) decodes
// from inside the evaluation call: the byte at ebx+47 loses the carry, then the epilogue.
namespace guest {
static void script_op_eval_discard_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Write8(ctx->ebx + 47, Read8(ctx->ebx + 47) - ctx->cf);
        goto epilogue;
    }
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(ctx->eax + kFrameCode);
    ctx->edx = Read16(ctx->ecx);
    Write32(ctx->eax + kFrameCode, ctx->ecx + 2);
    ctx->esp -= 1028;
    if (ctx->edx == 0xFFFF) {
        ctx->esp += 1028;
        return Ret(ctx, 8);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->esp + 16;          // the buffer
    SetStack(ctx, 12, ctx->esi);       // D
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->edi = Stack(ctx, 12 + 1028 + 4);  // frame
    ScriptFrameStep(ctx, ctx->edi, ctx->esi, Read32(ctx->edi + kFrameObject), 0x1cf6a);
epilogue:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 1028;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1cf00, script_op_eval_discard) { script_op_eval_discard_body(ctx, 0); }
GUEST_ENTRY(0x1cf66, script_op_eval_discard_1cf66) { script_op_eval_discard_body(ctx, 1); }

// (frame, result): the u16 line, then the condition, evaluated on the frame's object into
// the frame argument's slot (V); a zero dword logs the line as event 761. The script runs
// on either way. Entry 1 (0x1cf83) decodes "and al, 8" from inside the opening and rejoins
// at the read of the line with esi = frame; the save of edi is taken to come before that
// read, so the entry pushes nothing and its caller's stack holds the two saved words.
namespace guest {
static void script_op_assert_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        SetLo8(ctx->eax, FlagsLogic<uint8_t>(ctx, Lo8(ctx->eax) & 8));
        goto read_line;
    }
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    Push(ctx, ctx->edi);
read_line:
    ctx->eax = Read32(ctx->esi + kFrameCode);
    ctx->edi = Read16(ctx->eax);
    Write32(ctx->esi + kFrameCode, ctx->eax + 2);
    SetStack(ctx, 0xC, 0);
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + 0xC, Read32(ctx->esi + kFrameObject), 0x1cfb1);
    if (Stack(ctx, 0xC) == 0) {
        CallCdecl(ctx, 0x1cfca, output_device_logf_event, ctx->esi, kWarningEvent, kAssertFailedFormat, ctx->edi);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1cf80, script_op_assert) { script_op_assert_body(ctx, 0); }
GUEST_ENTRY(0x1cf83, script_op_assert_1cf83) { script_op_assert_body(ctx, 1); }

// (frame, result): calls the function of the u32 name operand on the context object
// through its slot 18; flag 0 looks in the object's state before its class, flag 1 in the
// class only. A function that is not found is passed on as 0.
namespace guest {
static void script_named_call_body(GuestContext* ctx, uint32_t flag, uint32_t find_return, uint32_t call_return) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = ctx->ecx;
    ctx->ebx = CodeU32(ctx->edi);
    CallThiscall(ctx, find_return, object_find_function_checked, ctx->esi, ctx->ebx, flag);
    ctx->edx = Read32(ctx->esi);
    CallThiscall(ctx, call_return, Read32(ctx->edx + 4 * kCallFunctionSlot), ctx->esi, ctx->edi, Stack(ctx, 0x14),
                 ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d2e0, script_op_virtual_function) { script_named_call_body(ctx, 0, 0x1d300, 0x1d30c); }
GUEST_FUNCTION(0x1d340, script_op_global_function) { script_named_call_body(ctx, 1, 0x1d360, 0x1d36c); }

// (frame, result): calls the function whose address is the u32 operand through slot 18.
GUEST_FUNCTION(0x1d320, script_op_final_function) {
    ctx->eax = Arg(ctx, 0);
    ctx->edx = CodeU32(ctx->eax);
    PushArgs(ctx, ctx->eax, Arg(ctx, 1), ctx->edx);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, 0x1d33c, Read32(ctx->eax + 4 * kCallFunctionSlot));
    return Ret(ctx, 8);
}

// ---- constants, casts and conversions ----
// The guest stores their values without testing the result address; with no result
// address these handlers store nothing (a store at address 0 would fault).

// (frame, result): the f32 operand, through the x87 stack; eax = the result address.
GUEST_FUNCTION(0x1d380, script_op_float_const) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(ctx->eax + kFrameCode);
    FldF32(ctx, ctx->ecx);
    Write32(ctx->eax + kFrameCode, ctx->ecx + 4);
    ctx->eax = Arg(ctx, 1);
    if (ctx->eax != 0) {
        FstpF32(ctx, ctx->eax);
    } else {
        FpuPop(ctx);
    }
    return Ret(ctx, 8);
}

// (frame, result): the u32 operand; eax = the result address.
GUEST_FUNCTION(0x1d3a0, script_op_int_const) {
    ctx->edx = CodeU32(Arg(ctx, 0));
    ctx->eax = Arg(ctx, 1);
    if (ctx->eax != 0) Write32(ctx->eax, ctx->edx);
    return Ret(ctx, 8);
}
// The alignment fill before the routine runs into it.
GUEST_ENTRY(0x1d398, script_op_int_const_1d398) { return script_op_int_const(ctx); }

// (frame, result): the byte operand, one byte stored; eax = the frame.
GUEST_FUNCTION(0x1d3c0, script_op_byte_const) {
    ctx->eax = Arg(ctx, 0);
    ctx->edx = Read8(Read32(ctx->eax + kFrameCode));
    ctx->ecx = Arg(ctx, 1);
    if (ctx->ecx != 0) Write8(ctx->ecx, ctx->edx);
    Write32(ctx->eax + kFrameCode, Read32(ctx->eax + kFrameCode) + 1);
    return Ret(ctx, 8);
}

// (frame, result): the dword 0 or 1; the code pointer stays.
namespace guest {
static void script_int_fixed_body(GuestContext* ctx, uint32_t value) {
    ctx->eax = Arg(ctx, 1);
    if (ctx->eax != 0) Write32(ctx->eax, value);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d3e0, script_op_int_zero) { script_int_fixed_body(ctx, 0); }
GUEST_FUNCTION(0x1d3f0, script_op_int_one) { script_int_fixed_body(ctx, 1); }

// (frame, result): the byte operand stored as a zero-extended dword.
GUEST_FUNCTION(0x1d400, script_op_int_const_byte) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(ctx->eax + kFrameCode);
    ctx->edx = Read8(ctx->ecx);
    ctx->ecx = Arg(ctx, 1);
    if (ctx->ecx != 0) Write32(ctx->ecx, ctx->edx);
    Write32(ctx->eax + kFrameCode, Read32(ctx->eax + kFrameCode) + 1);
    return Ret(ctx, 8);
}

// (frame, result): the u32 class operand K, then the object expression, evaluated on the
// frame's object into the frame argument's slot (O). The result is O when K lies on O's
// class chain (or K is 0), else 0; a null object gives 0. Entry 1 (0x1d460) is the head of
// the class walk with eax = the class, esi = K.
namespace guest {
static void script_op_dynamic_cast_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto walk;
    Push(ctx, ctx->esi);
    ctx->edx = Stack(ctx, 8);
    ctx->esi = CodeU32(ctx->edx);
    SetStack(ctx, 8, 0);
    ScriptFrameStep(ctx, ctx->edx, ctx->esp + 8, Read32(ctx->edx + kFrameObject), 0x1d44f);
    ctx->edx = 0;
    if (Stack(ctx, 8) == 0) goto store;
    ctx->eax = Read32(Stack(ctx, 8) + 36);
walk:
    ctx->edx = ClassChainHolds(ctx, ctx->eax, ctx->esi) ? Stack(ctx, 8) : 0;
store:
    ctx->ecx = Stack(ctx, 0xC);
    if (ctx->ecx != 0) Write32(ctx->ecx, ctx->edx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d420, script_op_dynamic_cast) { script_op_dynamic_cast_body(ctx, 0); }
GUEST_ENTRY(0x1d460, script_op_dynamic_cast_1d460) { script_op_dynamic_cast_body(ctx, 1); }

// (frame, result): the conversions. The operand expression runs on the frame's object into
// the pushed local: its highest byte for a byte operand, the whole dword for a dword.
namespace guest {
namespace {
enum class Conversion { kByteToInt, kByteToBool, kByteToFloat, kIntToByte, kIntToBool };
}  // namespace
static void script_conversion_body(GuestContext* ctx, Conversion kind, uint32_t step_return, int entry) {
    const bool byte_operand = kind == Conversion::kByteToInt || kind == Conversion::kByteToBool ||
                              kind == Conversion::kByteToFloat;
    if (entry == 1) goto store_low_byte;
    Push(ctx, ctx->ecx);
    if (byte_operand) {
        Write8(ctx->esp + 3, 0);
    } else {
        SetStack(ctx, 0, 0);
    }
    ctx->edx = Stack(ctx, 8);
    ScriptFrameStep(ctx, ctx->edx, ctx->esp + (byte_operand ? 3 : 0), Read32(ctx->edx + kFrameObject), step_return);
    ctx->ecx = Stack(ctx, 0xC);
    switch (kind) {
        case Conversion::kByteToInt:
            ctx->eax = Read8(ctx->esp + 3);
            if (ctx->ecx != 0) Write32(ctx->ecx, ctx->eax);
            break;
        case Conversion::kByteToBool:
            ctx->eax = Read8(ctx->esp + 3) != 0 ? 1 : 0;
            if (ctx->ecx != 0) Write32(ctx->ecx, ctx->eax);
            break;
        case Conversion::kByteToFloat:
            ctx->eax = Read8(ctx->esp + 3);
            SetStack(ctx, 8, ctx->eax);
            if (ctx->ecx != 0) {
                FildI32(ctx, ctx->esp + 8);
                FstpF32(ctx, ctx->ecx);
            }
            break;
        case Conversion::kIntToByte:
        // 0x1d56d: the byte at the top of the stack through [esp+12]. The few byte operations
        // on eax and memory that the bytes before this store decode to are not known here
        // and are left out.
        store_low_byte:
            ctx->ecx = Stack(ctx, 0xC);
            ctx->eax = Read8(ctx->esp);
            if (ctx->ecx != 0) Write8(ctx->ecx, ctx->eax);
            break;
        case Conversion::kIntToBool:
            ctx->eax = Stack(ctx, 0) != 0 ? 1 : 0;
            if (ctx->ecx != 0) Write32(ctx->ecx, ctx->eax);
            break;
    }
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1d490, script_op_byte_to_int) { script_conversion_body(ctx, Conversion::kByteToInt, 0x1d4b4, 0); }
GUEST_FUNCTION(0x1d4d0, script_op_byte_to_bool) { script_conversion_body(ctx, Conversion::kByteToBool, 0x1d4f4, 0); }
GUEST_FUNCTION(0x1d510, script_op_byte_to_float) { script_conversion_body(ctx, Conversion::kByteToFloat, 0x1d534, 0); }
GUEST_FUNCTION(0x1d550, script_op_int_to_byte) { script_conversion_body(ctx, Conversion::kIntToByte, 0x1d577, 0); }
GUEST_ENTRY(0x1d56d, script_op_int_to_byte_1d56d) { script_conversion_body(ctx, Conversion::kIntToByte, 0x1d577, 1); }
GUEST_FUNCTION(0x1d590, script_op_int_to_bool) { script_conversion_body(ctx, Conversion::kIntToBool, 0x1d5b7, 0); }

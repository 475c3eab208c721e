// Handlers that give a string value: the 8-bit and 16-bit string constants carried in the
// bytecode, a bool, an object and a name as text, and a one-character string from a
// character code. Each is a this-call on the context with (frame, result), ret 8, and
// assigns its text to the counted wide string at the result address. The operand of a
// conversion is stepped into a 4-byte local that starts at 0 ([esp+4] after the prologue,
// above the caller's esi); esi holds the frame.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x2f840, text_pass_through);   // the texts' identity routine
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x36b10, object_path_name);

namespace guest {
namespace {

constexpr uint32_t kBoolTextTrue = 0x2962a8, kBoolTextFalse = 0x296328, kNoneObjectText = 0x22f750;

// The operand stepped into the zeroed local; eax = its value. `ret` is the step's return.
uint32_t StepOperand(GuestContext* ctx, uint32_t ret) {
    Push(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0xC);   // the frame
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + 4, Read32(ctx->esi + 8), ret);
    return Stack(ctx, 4);
}

// Assigns the text to the result string and returns from the conversion's frame.
void AssignAndReturn(GuestContext* ctx, uint32_t text, uint32_t ret) {
    CallThiscall(ctx, ret, wide_string_assign_text, Stack(ctx, 0x10), text);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}

// A constant carried in the code: its text, made wide by `convert`, is assigned, and the
// code pointer moves over every unit (`unit` bytes each) and the terminator.
void RunConstant(GuestContext* ctx, uint32_t entry, GuestFunction convert, uint32_t unit) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);   // the frame
    CallCdecl(ctx, entry + 0x14, convert, Read32(ctx->esi + 12));
    CallThiscall(ctx, entry + 0x20, wide_string_assign_text, Stack(ctx, 0xC), ctx->eax);
    ctx->eax = Read32(ctx->esi + 12);
    while ((unit == 1 ? Read8(ctx->eax) : Read16(ctx->eax)) != 0) {
        ctx->eax += unit;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 12, ctx->eax + unit);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

}  // namespace
}  // namespace guest

// The 8-bit text is widened through the temporary buffer (at most 1,023 characters), but
// the code pointer moves over every byte of it and its terminator.
GUEST_FUNCTION(0x22a00, script_op_string_constant) { RunConstant(ctx, 0x22a00, ansi_to_wide_temp, 1); }
// Inside the skip loop; nothing says what the registers hold there.
GUEST_UNTRANSLATED_ENTRY(0x22a2f, script_op_string_constant_22a2f);

GUEST_FUNCTION(0x22a40, script_op_wide_string_constant) { RunConstant(ctx, 0x22a40, text_pass_through, 2); }

// Any bit set is true.
GUEST_FUNCTION(0x22b50, script_cast_bool_to_string) {
    const uint32_t value = StepOperand(ctx, 0x22b68);
    return AssignAndReturn(ctx, value != 0 ? kBoolTextTrue : kBoolTextFalse, 0x22b88);
}

// The dotted path from the outermost outer; None has its own text.
GUEST_FUNCTION(0x22ba0, script_cast_object_to_string) {
    const uint32_t object = StepOperand(ctx, 0x22bb8);
    uint32_t text = kNoneObjectText;
    if (object != 0) {
        CallThiscall(ctx, 0x22bd0, object_path_name, object, 0, 0);
        text = ctx->eax;
    }
    return AssignAndReturn(ctx, text, 0x22be8);
}
GUEST_UNTRANSLATED_ENTRY(0x22bbf, script_cast_object_to_string_22bbf);

// The index is trusted as the bytecode is: no bound check.
GUEST_FUNCTION(0x22c00, script_cast_name_to_string) {
    const uint32_t index = StepOperand(ctx, 0x22c18);
    return AssignAndReturn(ctx, NameText(index), 0x22c38);
}

// The low 16 bits of the code and a terminator, as a text on the stack.
GUEST_FUNCTION(0x232d0, script_native_char_from_code) {
    const uint32_t code = StepOperand(ctx, 0x232e8);
    Write32(ctx->esi + 12, Read32(ctx->esi + 12) + 1);   // the end-of-parameters byte
    SetStack(ctx, 4, code & 0xFFFF);                     // the local becomes the text
    return AssignAndReturn(ctx, ctx->esp + 4, 0x23308);
}
GUEST_UNTRANSLATED_ENTRY(0x232d4, script_native_char_from_code_232d4);

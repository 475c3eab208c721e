// Variables made by the interpreter beside locals and object properties: a property of
// the class defaults, any expression evaluated on a class's default object, and elements
// of fixed-size and dynamic arrays. Each publishes its property and value address in the
// two variable globals, so that an enclosing assignment can reach the variable itself.
//
// Operands of the calling code (an index, the class expression) run on the frame's object;
// the array expression runs on the handler's own object.
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "guest/engine/script_interpreter/script_location.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kVariableProperty = 0x2c2ee0;   // script_variable_property
constexpr uint32_t kVariableAddress = 0x2c2ee8;    // script_variable_address
constexpr uint32_t kFrameObject = 8, kFrameCode = 12;
constexpr uint32_t kPropertyName = 32, kPropertyDimension = 52, kPropertyElementSize = 56, kPropertyOffset = 72;
constexpr uint32_t kPropertyInner = 92;
constexpr uint32_t kCopyElementSlot = 36, kCopyValueSlot = 37;
constexpr uint32_t kClassDefaults = 1240, kClassDefaultsCheck = 1244, kClassDefaultsSlot = 26;
constexpr uint32_t kNoneClassFormat = 0x22f4e0, kStaticIndexFormat = 0x22f588, kDynamicIndexFormat = 0x22f5d8;
constexpr uint32_t kDefaultsExpressionText = 0x229bfc, kInterpreterFileText = 0x229c20, kDefaultsAssertLine = 491;
constexpr uint32_t kClassContextName = 0x22f4ac, kStaticElementName = 0x22f54c, kStaticElementOuterName = 0x22f518;

// Evaluates the index on the frame's object into the zeroed local at [esp], then the array
// expression on `self` with no result, the property global cleared first.
void IndexThenArray(GuestContext* ctx, uint32_t frame, uint32_t self, uint32_t index_return, uint32_t array_return) {
    SetStack(ctx, 0, 0);
    ScriptFrameStep(ctx, frame, ctx->esp, Read32(frame + kFrameObject), index_return);
    Write32(kVariableProperty, 0);
    ScriptFrameStep(ctx, frame, 0, self, array_return);
}

void ZeroFill(uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) Write8(address + i, 0);
}
}  // namespace
}  // namespace guest

// (frame, result): u32 property; the variable in the defaults of this object's class.
GUEST_FUNCTION(0x223b0, script_op_default_variable) {
    Push(ctx, ctx->esi);
    ctx->esi = TakeCodeU32(Stack(ctx, 8));
    Write32(kVariableProperty, ctx->esi);
    ctx->eax = Read32(Read32(ctx->ecx + 36) + kClassDefaults) + Read32(ctx->esi + kPropertyOffset);
    Write32(kVariableAddress, ctx->eax);
    ctx->edx = Stack(ctx, 0xC);
    if (ctx->edx != 0) CallThiscall(ctx, 0x223ea, VirtualTarget(ctx->esi, kCopyValueSlot), ctx->esi, ctx->edx, ctx->eax);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// A decode inside the first instruction; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x223b1, script_op_default_variable_223b1);

// (frame, result): class expression; u16 skip; result size byte; member expression run on
// the class's default object. A None class warns, skips the member, zero-fills the result
// to the declared size and publishes no variable. Its frame handler has no address here, so
// its guard is a host guard that adds its name and the script location when an exception
// passes, as its funclets below do.
GUEST_FUNCTION(0x22400, script_op_class_context) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    HostGuardEnter(ctx, kClassContextName, kScriptLocationFormat, ctx->esi);
    Push(ctx, 0);
    SetStack(ctx, 0, 0);
    ScriptFrameStep(ctx, ctx->esi, ctx->esp, Read32(ctx->esi + kFrameObject), 0x22428);
    ctx->edi = Stack(ctx, 0);   // the class
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x2243e, output_device_logf, ctx->esi, kNoneClassFormat);
        const uint32_t skip = TakeCodeU16(ctx->esi);
        ctx->eax = Read32(ctx->esi + kFrameCode);
        const uint32_t size = Read8(ctx->eax);
        Write32(ctx->esi + kFrameCode, ctx->eax + 1 + skip);
        Write32(kVariableAddress, 0);
        Write32(kVariableProperty, 0);
        const uint32_t result = Stack(ctx, 0x14 + kHostGuardBytes);
        if (result != 0) ZeroFill(result, size);
    } else {
        Write32(ctx->esi + kFrameCode, Read32(ctx->esi + kFrameCode) + 3);
        CallThiscall(ctx, 0x22487, VirtualTarget(ctx->edi, kClassDefaultsSlot), ctx->edi);
        if (ctx->eax != Read32(ctx->edi + kClassDefaultsCheck)) {
            CallCdecl(ctx, 0x224a0, guest_assert_fail, kDefaultsExpressionText, kInterpreterFileText,
                      kDefaultsAssertLine);
            // tree-check assert-then-stop: a class whose slot 26 disagrees with its +1244 word stops the game
            Unreachable(ctx, 0x224a0);
        }
        ScriptFrameStep(ctx, ctx->esi, Stack(ctx, 0x14 + kHostGuardBytes), Read32(ctx->edi + kClassDefaults),
                        0x224be);
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the handler; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x223ef, script_op_class_context_223ef);
GUEST_UNTRANSLATED_ENTRY(0x22469, script_op_class_context_22469);
GUEST_UNTRANSLATED_ENTRY(0x2246e, script_op_class_context_2246e);
GUEST_UNTRANSLATED_ENTRY(0x224c3, script_op_class_context_224c3);
GUEST_UNTRANSLATED_ENTRY(0x224ef, script_op_class_context_224ef);
GUEST_RETHROW_FUNCLET(0x22526, script_op_class_context_rethrow_funclet, -0x18, -0x14, eax, ecx);
// A second entry of the rethrow funclet; nothing says what it does from there.
GUEST_UNTRANSLATED_ENTRY(0x22535, script_op_class_context_22535);
GUEST_FUNCTION(0x2253a, script_op_class_context_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kClassContextName, {0x22549, 0x22558, 0x22564, 0x22578, 0x22585},
                                object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// (frame, result): index, then the array variable. An index outside the dimension warns
// (index, dimension) and is clamped; the element is published and copied to the result.
// Two host guards stand for its two guard scopes, both around the whole body: the outer
// adds its name and the script location, the inner only its name (innermost first when
// an exception passes, as the order of its funclets below has it).
GUEST_FUNCTION(0x22590, script_op_static_array_element) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, kStaticElementOuterName, kScriptLocationFormat, ctx->esi);
    HostGuardEnter(ctx, kStaticElementName);
    ctx->ebx = ctx->ecx;
    Push(ctx, 0);
    IndexThenArray(ctx, ctx->esi, ctx->ebx, 0x225c0, 0x225e4);
    ctx->edi = Read32(kVariableProperty);
    ctx->eax = Read32(kVariableAddress);
    if (ctx->edi != 0 && ctx->eax != 0) {
        ctx->ebx = ctx->eax;
        int32_t index = S32(Stack(ctx, 0));
        const int32_t dimension = S32(Read32(ctx->edi + kPropertyDimension));
        if (index < 0 || index >= dimension) {
            CallCdecl(ctx, 0x2262a, output_device_logf, ctx->esi, kStaticIndexFormat, static_cast<uint32_t>(index),
                      static_cast<uint32_t>(dimension));
            index = index < 0 ? 0 : S32(static_cast<uint32_t>(dimension) - 1);   // wraps as the guest's does
        }
        ctx->ebx += static_cast<uint32_t>(index) * Read32(ctx->edi + kPropertyElementSize);
        Write32(kVariableAddress, ctx->ebx);
        ctx->edx = Stack(ctx, 0x18 + 2 * kHostGuardBytes);
        if (ctx->edx != 0) {
            CallThiscall(ctx, 0x22667, VirtualTarget(ctx->edi, kCopyElementSlot), ctx->edi, ctx->edx, ctx->ebx);
        }
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the handler; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x225d5, script_op_static_array_element_225d5);
GUEST_UNTRANSLATED_ENTRY(0x22601, script_op_static_array_element_22601);
GUEST_UNTRANSLATED_ENTRY(0x22659, script_op_static_array_element_22659);
GUEST_UNTRANSLATED_ENTRY(0x2266e, script_op_static_array_element_2266e);
GUEST_UNTRANSLATED_ENTRY(0x22672, script_op_static_array_element_22672);
GUEST_RETHROW_FUNCLET(0x22694, script_op_static_array_element_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x226a8, script_op_static_array_element_unwind_funclet, guest::kStaticElementName);
GUEST_RETHROW_FUNCLET(0x226c3, script_op_static_array_element_outer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x226d7, script_op_static_array_element_outer_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kStaticElementOuterName, {0x226e6, 0x226f5, 0x22701, 0x22715, 0x22722},
                                object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// (frame, result): index, then the dynamic-array variable. A write past the end grows the
// array with zeroed elements; a read out of range, or a negative index, warns (name, index,
// count) and zero-fills the result. A negative write index publishes no address, so that
// the following write lands in the assignment scratch, never in the array's record.
GUEST_FUNCTION(0x22730, script_op_dynamic_array_element) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);
    ctx->ebx = ctx->ecx;
    Push(ctx, 0);
    IndexThenArray(ctx, ctx->esi, ctx->ebx, 0x22760, 0x22784);
    ctx->edi = Read32(kVariableProperty);
    ctx->ebx = Read32(kVariableAddress);   // the DynArray
    if (ctx->edi != 0 && ctx->ebx != 0) {
        const uint32_t inner = Read32(ctx->edi + kPropertyInner);
        const uint32_t size = Read32(inner + kPropertyElementSize);
        const int32_t index = S32(Stack(ctx, 0));
        const int32_t count = S32(Read32(ctx->ebx + 4));
        const uint32_t result = Stack(ctx, 0x18);
        if (index >= count && index >= 0 && result == 0) {
            CallThiscall(ctx, 0x227b7, dyn_array_add_zeroed, ctx->ebx, size,
                         static_cast<uint32_t>(index) - static_cast<uint32_t>(count) + 1, 0u);
        }
        if (index >= 0 && index < S32(Read32(ctx->ebx + 4))) {
            ctx->eax = Read32(ctx->ebx) + static_cast<uint32_t>(index) * size;
            Write32(kVariableAddress, ctx->eax);
            if (result != 0) {
                CallThiscall(ctx, 0x227dc, VirtualTarget(inner, kCopyElementSlot), inner, result, ctx->eax);
            }
        } else {
            if (result == 0) Write32(kVariableAddress, 0);
            CallCdecl(ctx, 0x2280a, output_device_logf, ctx->esi, kDynamicIndexFormat,
                      NameText(Read32(ctx->edi + kPropertyName)), static_cast<uint32_t>(index),
                      static_cast<uint32_t>(count));
            if (result != 0) ZeroFill(result, size);
        }
    }
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// A decode inside the handler; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x227e1, script_op_dynamic_array_element_227e1);

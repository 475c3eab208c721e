// Class and object operations: the cast of a class value to a given class, the class
// derivation test, saving the configuration of a class's default object, a name of an
// object's name list by index, and calling an object's function by name.
#include "guest/engine/script_natives/script_native_operands.h"
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x21ee0, object_cast_object64_c);
GUEST_EXTERN(0x37270, object_find_function);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kSaveClassConfigName = 0x22f7b4, kEnumNameName = 0x22f7f0, kCallByNameName = 0x22f81c;
constexpr uint32_t kMissingFunctionFormat = 0x22f850;
constexpr uint32_t kConfigFlagMask = 0x4000;
constexpr uint32_t kEventSlot = 4;

// Two operands into [esp] and [esp+4], each preset 0, then the end byte.
void TwoOperands(GuestContext* ctx, uint32_t first_return, uint32_t second_return) {
    SetStack(ctx, 0, 0);
    SetStack(ctx, 4, 0);
    NativeStep(ctx, 0, first_return);
    NativeStep(ctx, 4, second_return);
    SkipEndOfParameters(ctx);
}

// A guarded native of two operands: the frame, the guard named `name_text` (with the
// script location as its second line when `located`), then the two operands (each preset
// 0) into the buffers above the guard; returns the buffers' address.
uint32_t GuardedTwoOperands(GuestContext* ctx, uint32_t name_text, bool located, uint32_t first_return,
                            uint32_t second_return) {
    NativeEnter(ctx, 8);
    HostGuardEnter(ctx, name_text, located ? kScriptLocationFormat : 0, located ? ctx->esi : 0);
    const uint32_t buffers = ctx->esp + kHostGuardBytes;
    Write32(buffers, 0);
    Write32(buffers + 4, 0);
    ScriptFrameStep(ctx, ctx->esi, buffers, Read32(ctx->esi + 8), first_return);
    ScriptFrameStep(ctx, ctx->esi, buffers + 4, Read32(ctx->esi + 8), second_return);
    SkipEndOfParameters(ctx);
    return buffers;
}
}  // namespace
}  // namespace guest

// (frame, result): u32 target class T, then the class value X: X when X is a class record
// (its class chain reaches the metaclass) and T or derived from T, else 0. The operand
// goes into the frame argument's slot once the frame is in esi. A target of 0 is taken to
// be found in no chain (the end of the parent walk is no class), so it gives 0.
GUEST_FUNCTION(0x22aa0, script_op_class_cast) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = TakeCodeU32(ctx->esi);
    SetStack(ctx, 0xC, 0);
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + 0xC, Read32(ctx->esi + 8), 0x22ae0);
    uint32_t result = 0;
    const uint32_t x = Stack(ctx, 0xC);
    if (x != 0) {
        ClassGetInline(ctx, kMetaclass, 0x22af0, 0x22afc);
        if (ClassChainHolds(ctx, Read32(x + 36), ctx->eax) && ctx->edi != 0 && ClassChainHolds(ctx, x, ctx->edi))
            result = x;
    }
    Write32(Stack(ctx, 0x10), result);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// A decode just before it that runs into it.
GUEST_ENTRY(0x22a94, script_op_class_cast_22a94) { return TailCall(ctx, script_op_class_cast); }
GUEST_UNTRANSLATED_ENTRY(0x22ad4, script_op_class_cast_22ad4);

// (class A, class B) -> 1 when A is B or derives from it; 0 when either is None.
namespace guest {
static void script_native_class_derives_from_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto yes;
    NativeEnter(ctx, 8);
    TwoOperands(ctx, 0x23345, 0x23365);
    {
        const uint32_t a = Stack(ctx, 0), b = Stack(ctx, 4);
        if (a == 0 || b == 0 || !ClassChainHolds(ctx, a, b)) {
            Write32(NativeResult(ctx, 8), 0);
            return NativeLeave(ctx, 8);
        }
    }
yes:
    Write32(NativeResult(ctx, 8), 1);
    NativeLeave(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x23320, script_native_class_derives_from) { script_native_class_derives_from_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x2334f, script_native_class_derives_from_2334f);
// The tail that writes 1: the frame built (esi the script frame, the two operand buffers).
GUEST_ENTRY(0x23397, script_native_class_derives_from_23397) { script_native_class_derives_from_body(ctx, 1); }

// () : the configurable properties of the running object's class defaults saved.
GUEST_FUNCTION(0x23520, script_native_save_class_config) {
    const uint32_t object = ctx->ecx;
    NativeEnter(ctx, 0);
    HostGuardEnter(ctx, kSaveClassConfigName);
    SkipEndOfParameters(ctx);
    const uint32_t cls = Read32(object + 36);
    CallThiscall(ctx, 0x23550, VirtualTarget(cls, 26), cls);
    if (ctx->eax != Read32(cls + 1244)) CallCdecl(ctx, 0x2356a, guest_assert_fail, 0x229bfcu, 0x229c20u, 491u);
    CallThiscall(ctx, 0x23585, object_save_config, Read32(cls + 1240), kConfigFlagMask, 0u);
    HostGuardLeave(ctx);
    NativeLeave(ctx, 0);
}
GUEST_RETHROW_FUNCLET(0x235a2, script_native_save_class_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x235b6, script_native_save_class_config_unwind_funclet, guest::kSaveClassConfigName);

// (object E, index I) -> the name index at I of E's name list, 0 when E is not of that
// class or I is out of range; the cast is repeated before each read.
GUEST_FUNCTION(0x235e0, script_native_enum_name) {
    const uint32_t buffers = GuardedTwoOperands(ctx, kEnumNameName, false, 0x23617, 0x23637);
    const uint32_t result = Read32(buffers + 8 + 12);
    Write32(result, 0);
    const uint32_t e = Read32(buffers), index = Read32(buffers + 4);
    CallCdecl(ctx, 0x23653, object_cast_object64_c, e);
    if (ctx->eax != 0 && S32(index) >= 0 && S32(index) < S32(Read32(ctx->eax + 56))) {
        CallCdecl(ctx, 0x2366e, object_cast_object64_c, e);
        Write32(result, Read32(Read32(ctx->eax + 52) + 4 * index));
    }
    HostGuardLeave(ctx);
    NativeLeave(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x2369f, script_native_enum_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x236b3, script_native_enum_name_unwind_funclet, guest::kEnumNameName);

// (object O, name N): O's function of that name run through O's event operation with no
// parameters; a missing function (or a None object, which is not looked into) is warned
// on the frame with the name and the object's name (name 0's text for None). An exception
// passing adds its name and then its script location.
GUEST_FUNCTION(0x236d0, script_native_call_function_by_name) {
    const uint32_t buffers = GuardedTwoOperands(ctx, kCallByNameName, true, 0x23707, 0x23727);
    const uint32_t object = Read32(buffers), name = Read32(buffers + 4);
    ctx->eax = 0;
    if (object != 0) CallThiscall(ctx, 0x23740, object_find_function, object, name, 0u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x23752, VirtualTarget(object, kEventSlot), object, ctx->eax, 0u, 0u);
    } else {
        CallCdecl(ctx, 0x23779, output_device_logf, ctx->esi, kMissingFunctionFormat, NameText(name),
                  NameText(object != 0 ? Read32(object + 32) : 0));
    }
    HostGuardLeave(ctx);
    NativeLeave(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x23798, script_native_call_function_by_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x237ac, script_native_call_function_by_name_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kCallByNameName, {0x237bb, 0x237c8, 0x237d4, 0x237e8, 0x237f5}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

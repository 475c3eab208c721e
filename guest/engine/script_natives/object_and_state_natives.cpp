// Handlers beside the interpreter's core: constructing an object from bytecode, a random
// float between two bounds, saving and reloading an object's configuration, and questions
// about the object's current state and class by name. Each is a this-call on the running
// object (frame, result), ret 8.
#include "guest/engine/script_natives/script_native_operands.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x13510, math_frand_range);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x3e030, object_reset_config);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kAcceptedObjectFlags = 0x704005;
constexpr uint32_t kRefusedFlagsFormat = 0x22f33c;
constexpr uint32_t kSaveConfigName = 0x22f374, kResetConfigName = 0x22f3a4;
constexpr uint32_t kConfigFlagMask = 0x4000;

// Frame of the constructor: [esp] outer, name, flags, class; then the saved edi (the
// object) and esi (the script frame), the return address, frame and result.
constexpr uint32_t kOuter = 0, kName = 4, kFlags = 8, kClass = 12, kConstructLocals = 16;
constexpr uint32_t kConstructResult = kConstructLocals + 16;

// A native without operands: the end byte skipped; esi = the frame.
void NoOperandEnter(GuestContext* ctx) {
    NativeEnter(ctx, 0);
    SkipEndOfParameters(ctx);
}

// The name operand of the state and class questions into [esp], preset 0.
uint32_t NameOperand(GuestContext* ctx, uint32_t return_address) {
    SetStack(ctx, 0, 0);
    NativeStep(ctx, 0, return_address);
    SkipEndOfParameters(ctx);
    return Stack(ctx, 0);
}

// Does the chain from `node` through the parents (+40) hold a record named `name`?
uint32_t ChainHasName(GuestContext* ctx, uint32_t node, uint32_t name) {
    for (; node != 0; node = Read32(node + 40)) {
        if (Read32(node + 32) == name) return 1;
        YieldCheck(ctx);
    }
    return 0;
}
}  // namespace

// Entry 1 (0x218eb): the refused flags warned, operands fetched, esi = the frame.
static void script_op_construct_object_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto warn;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->esp -= kConstructLocals;
    ctx->esi = Stack(ctx, kConstructResult - 4);
    SetStack(ctx, kOuter, Read32(ctx->edi + 4) == 0xFFFFFFFFu ? 0 : ctx->edi);
    SetStack(ctx, kName, 0);
    SetStack(ctx, kFlags, 0);
    SetStack(ctx, kClass, 0);
    NativeStep(ctx, kOuter, 0x21869);
    NativeStep(ctx, kName, 0x21886);
    NativeStep(ctx, kFlags, 0x218a3);
    NativeStep(ctx, kClass, 0x218c0);
    if ((Stack(ctx, kFlags) & ~kAcceptedObjectFlags) != 0) {
    warn:
        CallCdecl(ctx, 0x218fb, output_device_logf, ctx->esi, kRefusedFlagsFormat,
                  Stack(ctx, kFlags) & ~kAcceptedObjectFlags);
    }
    if (Stack(ctx, kOuter) == 0) {
        Call(ctx, 0x21907, object_transient_package_get);
        SetStack(ctx, kOuter, ctx->eax);
    }
    CallCdecl(ctx, 0x21923, object_construct, Stack(ctx, kClass), Stack(ctx, kOuter), Stack(ctx, kName),
              Stack(ctx, kFlags) & kAcceptedObjectFlags, 0u, ctx->esi);
    Write32(Stack(ctx, kConstructResult), ctx->eax);
    ctx->esp += kConstructLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}

// Entry 1 (0x21999): the two floats pushed for the call, over the two operand buffers.
static void script_native_float_random_range_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        NativeEnter(ctx, 8);
        WriteF32(ctx->esp, 0.0f);
        WriteF32(ctx->esp + 4, 0.0f);
        NativeStep(ctx, 0, 0x21969);
        NativeStep(ctx, 4, 0x21989);
        SkipEndOfParameters(ctx);
        Push(ctx, Stack(ctx, 4));
        Push(ctx, Stack(ctx, 4));
    }
    Call(ctx, 0x2199e, math_frand_range);
    ctx->esp += 8;
    FstpF32(ctx, NativeResult(ctx, 8));
    NativeLeave(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x21840, script_op_construct_object) { script_op_construct_object_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x2185e, script_op_construct_object_2185e);
GUEST_ENTRY(0x218eb, script_op_construct_object_218eb) { script_op_construct_object_body(ctx, 1); }

GUEST_FUNCTION(0x21940, script_native_float_random_range) { script_native_float_random_range_body(ctx, 0); }
GUEST_ENTRY(0x21999, script_native_float_random_range_21999) { script_native_float_random_range_body(ctx, 1); }

// The object's configurable properties (flag 0x4000) written to its section.
GUEST_FUNCTION(0x219b0, script_native_save_config) {
    const uint32_t object = ctx->ecx;
    NoOperandEnter(ctx);
    HostGuardEnter(ctx, kSaveConfigName);
    CallThiscall(ctx, 0x219f0, object_save_config, object, kConfigFlagMask, 0u);
    HostGuardLeave(ctx);
    NativeLeave(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x219dc, script_native_save_config_219dc);
GUEST_RETHROW_FUNCLET(0x21a01, script_native_save_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x21a15, script_native_save_config_unwind_funclet, guest::kSaveConfigName);

// The configuration of the object's class reloaded into its defaults and instances.
GUEST_FUNCTION(0x21a40, script_native_reset_config) {
    const uint32_t object = ctx->ecx;
    NoOperandEnter(ctx);
    HostGuardEnter(ctx, kResetConfigName);
    CallCdecl(ctx, 0x21a80, object_reset_config, Read32(object + 36));
    HostGuardLeave(ctx);
    NativeLeave(ctx, 0);
}
GUEST_RETHROW_FUNCLET(0x21a91, script_native_reset_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x21a94, script_native_reset_config_21a94);
GUEST_UNTRANSLATED_ENTRY(0x21a9c, script_native_reset_config_21a9c);
GUEST_UNWIND_FUNCLET(0x21aa5, script_native_reset_config_unwind_funclet, guest::kResetConfigName);

// (name) -> 1 when the current state node or one of its parents bears the name.
GUEST_FUNCTION(0x21ad0, script_native_state_chain_has_name) {
    const uint32_t object = ctx->ecx;
    NativeEnter(ctx, 4);
    const uint32_t name = NameOperand(ctx, 0x21b00);
    const uint32_t frame = Read32(object + 12);
    const uint32_t node = frame != 0 ? Read32(frame + 24) : 0;
    const uint32_t found = ChainHasName(ctx, node, name);
    Write32(NativeResult(ctx, 4), found);
    NativeLeave(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x21ad4, script_native_state_chain_has_name_21ad4);
GUEST_UNTRANSLATED_ENTRY(0x21adc, script_native_state_chain_has_name_21adc);

// () -> the name of the current state node, 0 without one.
GUEST_FUNCTION(0x21b40, script_native_current_state_name) {
    const uint32_t object = ctx->ecx;
    NoOperandEnter(ctx);
    const uint32_t frame = Read32(object + 12);
    const uint32_t node = frame != 0 ? Read32(frame + 24) : 0;
    Write32(NativeResult(ctx, 0), node != 0 ? Read32(node + 32) : 0);
    NativeLeave(ctx, 0);
}

// (name) -> 1 when the object's class or one of its parents bears the name.
GUEST_FUNCTION(0x21b90, script_native_is_class_named) {
    const uint32_t object = ctx->ecx;
    NativeEnter(ctx, 4);
    const uint32_t name = NameOperand(ctx, 0x21bc0);
    const uint32_t found = ChainHasName(ctx, Read32(object + 36), name);
    Write32(NativeResult(ctx, 4), found);
    NativeLeave(ctx, 4);
}

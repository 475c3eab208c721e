// Casts between vectors, rotators and bools, and the rotator functions: a random
// rotator, the reduction to one turn, and composition through frames with its
// assignment forms.
#include "guest/core_utilities/script_native_operands.h"

GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x2f120, rotator_compose);
GUEST_EXTERN(0x2f1c0, rotator_compose_scaled);

namespace guest {
namespace {
using ComposeFunction = void (*)(GuestContext*);

// The casts clear their operand buffer at +0 and step into it (no end byte).
void StepCastOperand(GuestContext* ctx, uint32_t return_address) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->esp + c, 0);
    NativeStep(ctx, 0, return_address);
}

// An angle drawn as twice the next random value, reduced mod 65,535 (signed).
uint32_t RandomAngle(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, math_rand);
    return static_cast<uint32_t>(S32(ctx->eax * 2) % 65535);
}

// Locals: A at +0, B at +12, the composed rotator at +24.
constexpr uint32_t kComposeLocals = 36;
struct ComposeReturns {
    uint32_t first_step, second_step, call;
};
void Compose(GuestContext* ctx, ComposeFunction compose, bool assign, const ComposeReturns& at) {
    NativeEnter(ctx, kComposeLocals);
    uint32_t target = ctx->esp;
    if (assign) {
        target = NativeStepVariable(ctx, 0, at.first_step);
    } else {
        NativeStep(ctx, 0, at.first_step);
    }
    NativeStep(ctx, 12, at.second_step);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp;
    CallThiscall(ctx, at.call, compose, target, l + 24, l + 12);
    if (assign) CopyWords(target, l + 24, 3);
    CopyWords(NativeResult(ctx, kComposeLocals), l + 24, 3);
    return NativeLeave(ctx, kComposeLocals);
}
}  // namespace
}  // namespace guest

// 1 when x, y or z differs from the float at 0x22a038 (unordered counts as different).
GUEST_FUNCTION(0x1f730, script_cast_vector_to_bool) {
    NativeEnter(ctx, 12);
    StepCastOperand(ctx, 0x1f750);
    float zero = ReadF32(kZeroDivisor);
    bool any = !(ReadF32(ctx->esp) == zero) || !(ReadF32(ctx->esp + 4) == zero) || !(ReadF32(ctx->esp + 8) == zero);
    ctx->eax = any ? 1 : 0;
    Write32(NativeResult(ctx, 12), ctx->eax);
    return NativeLeave(ctx, 12);
}

GUEST_FUNCTION(0x1f7d0, script_cast_vector_to_rotator) {
    NativeEnter(ctx, 24);
    StepCastOperand(ctx, 0x1f7f0);
    CallThiscall(ctx, 0x1f808, vector3_to_rotator, ctx->esp, ctx->esp + 12);
    CopyWords(NativeResult(ctx, 24), ctx->esp + 12, 3);
    return NativeLeave(ctx, 24);
}

// 1 when the low 16 bits of pitch, yaw or roll are not zero: whole turns count as zero.
GUEST_FUNCTION(0x1f840, script_cast_rotator_to_bool) {
    NativeEnter(ctx, 12);
    StepCastOperand(ctx, 0x1f868);
    bool any = Read16(ctx->esp) != 0 || Read16(ctx->esp + 4) != 0 || Read16(ctx->esp + 8) != 0;
    ctx->eax = any ? 1 : 0;
    Write32(NativeResult(ctx, 12), ctx->eax);
    return NativeLeave(ctx, 12);
}

// The x axis of the identity frame unrotated by the rotator. Locals: the rotator at +0,
// the frame at +12.
GUEST_FUNCTION(0x1f8c0, script_cast_rotator_to_vector) {
    NativeEnter(ctx, 60);
    StepCastOperand(ctx, 0x1f8e8);
    CopyWords(ctx->esp + 12, kIdentityFrame, 12);
    CallThiscall(ctx, 0x1f91e, coords48_unrotate_roll_pitch_yaw, ctx->esp + 12, ctx->esp);
    CopyWords(NativeResult(ctx, 60), ctx->esp + 24, 3);
    return NativeLeave(ctx, 60);
}

// One bool operand: yaw, then pitch, then (when the bool is set) roll are drawn.
GUEST_FUNCTION(0x20690, script_native_rotator_random) {
    NativeEnter(ctx, 4);
    Write32(ctx->esp, 0);
    NativeStep(ctx, 0, 0x206a8);
    SkipEndOfParameters(ctx);
    uint32_t yaw = RandomAngle(ctx, 0x206b0);
    uint32_t pitch = RandomAngle(ctx, 0x206c8);
    uint32_t roll = Read32(ctx->esp) != 0 ? RandomAngle(ctx, 0x206e0) : 0;
    uint32_t result = NativeResult(ctx, 4);
    Write32(result, pitch);
    Write32(result + 4, yaw);
    Write32(result + 8, roll);
    return NativeLeave(ctx, 4);
}

// Each component to its low 16 bits read as signed: -32,768 to 32,767.
GUEST_FUNCTION(0x21210, script_native_rotator_normalize) {
    NativeEnter(ctx, 12);
    NativeStep(ctx, 0, 0x21240);
    SkipEndOfParameters(ctx);
    uint32_t result = NativeResult(ctx, 12);
    for (uint32_t c = 0; c < 12; c += 4) Write32(result + c, Sx16(Read16(ctx->esp + c)));
    return NativeLeave(ctx, 12);
}

GUEST_FUNCTION(0x21290, script_native_rotator_compose_scaled_assign) {
    Compose(ctx, rotator_compose_scaled, true, {0x212d6, 0x212f0, 0x21310});
}
GUEST_FUNCTION(0x21330, script_native_rotator_compose_assign) {
    Compose(ctx, rotator_compose, true, {0x21358, 0x21378, 0x213a0});
}
GUEST_FUNCTION(0x213d0, script_native_rotator_compose_scaled) {
    Compose(ctx, rotator_compose_scaled, false, {0x213e8, 0x213f8, 0x21409});
}
GUEST_FUNCTION(0x21450, script_native_rotator_compose) {
    Compose(ctx, rotator_compose, false, {0x21470, 0x21488, 0x214a0});
}

// Entries given only by their place in the bodies above.
GUEST_UNTRANSLATED_ENTRY(0x1f73e, script_cast_vector_to_bool_1f73e);
GUEST_UNTRANSLATED_ENTRY(0x1f890, script_cast_rotator_to_bool_1f890);
GUEST_UNTRANSLATED_ENTRY(0x1f901, script_cast_rotator_to_vector_1f901);
GUEST_UNTRANSLATED_ENTRY(0x1f91e, script_cast_rotator_to_vector_1f91e);
GUEST_UNTRANSLATED_ENTRY(0x21215, script_native_rotator_normalize_21215);
GUEST_UNTRANSLATED_ENTRY(0x21237, script_native_rotator_normalize_21237);
GUEST_UNTRANSLATED_ENTRY(0x212d6, script_native_rotator_compose_scaled_assign_212d6);
GUEST_UNTRANSLATED_ENTRY(0x212de, script_native_rotator_compose_scaled_assign_212de);
GUEST_UNTRANSLATED_ENTRY(0x213d8, script_native_rotator_compose_scaled_213d8);
GUEST_UNTRANSLATED_ENTRY(0x21404, script_native_rotator_compose_scaled_21404);

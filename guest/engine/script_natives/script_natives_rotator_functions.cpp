// Casts between vectors, rotators and bools, and the rotator functions: a random
// rotator, the reduction to one turn, and composition through frames with its
// assignment forms.
#include "guest/engine/script_natives/script_native_operands.h"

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
// From the composing call on: (composed, B) pushed, ecx the target.
void ComposeAtCall(GuestContext* ctx, ComposeFunction compose, bool assign, const ComposeReturns& at) {
    uint32_t target = ctx->ecx;
    Call(ctx, at.call, compose);
    uint32_t l = ctx->esp;
    if (assign) CopyWords(target, l + 24, 3);
    CopyWords(NativeResult(ctx, kComposeLocals), l + 24, 3);
    return NativeLeave(ctx, kComposeLocals);
}

void Compose(GuestContext* ctx, ComposeFunction compose, bool assign, const ComposeReturns& at,
             NativeStage stage = kNativeStart) {
    NativeEnterAt(ctx, kComposeLocals, stage);
    uint32_t target = NativeFirstOperand(ctx, assign, at.first_step, stage);
    NativeStep(ctx, 12, at.second_step);
    SkipEndOfParameters(ctx);
    PushArgs(ctx, ctx->esp + 24, ctx->esp + 12);
    ctx->ecx = target;
    return ComposeAtCall(ctx, compose, assign, at);
}

// A bool cast's 0 or 1 in eax to the result.
void StoreCastBool(GuestContext* ctx) {
    Write32(NativeResult(ctx, 12), ctx->eax);
    return NativeLeave(ctx, 12);
}

void VectorToBoolAfterStep(GuestContext* ctx) {
    float zero = ReadF32(kZeroDivisor);
    bool any = !(ReadF32(ctx->esp) == zero) || !(ReadF32(ctx->esp + 4) == zero) || !(ReadF32(ctx->esp + 8) == zero);
    ctx->eax = any ? 1 : 0;
    return StoreCastBool(ctx);
}

// The rotator-to-vector cast from its frame copy on, and from the copy of the x axis.
void RotatorToVectorCopyAxis(GuestContext* ctx) {
    CopyWords(NativeResult(ctx, 60), ctx->esp + 24, 3);
    return NativeLeave(ctx, 60);
}
void RotatorToVectorAtFrameCopy(GuestContext* ctx) {
    CopyWords(ctx->esp + 12, kIdentityFrame, 12);
    CallThiscall(ctx, 0x1f91e, coords48_unrotate_roll_pitch_yaw, ctx->esp + 12, ctx->esp);
    return RotatorToVectorCopyAxis(ctx);
}
}  // namespace
}  // namespace guest

// 1 when x, y or z differs from the float at 0x22a038 (unordered counts as different).
GUEST_FUNCTION(0x1f730, script_cast_vector_to_bool) {
    NativeEnter(ctx, 12);
    StepCastOperand(ctx, 0x1f750);
    return VectorToBoolAfterStep(ctx);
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
    return StoreCastBool(ctx);
}

// The x axis of the identity frame unrotated by the rotator. Locals: the rotator at +0,
// the frame at +12.
GUEST_FUNCTION(0x1f8c0, script_cast_rotator_to_vector) {
    NativeEnter(ctx, 60);
    StepCastOperand(ctx, 0x1f8e8);
    return RotatorToVectorAtFrameCopy(ctx);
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

// Entries that join a body above at a point its frame determines: at a step's handler
// call (frame and buffer pushed, edx the opcode, ecx the object), at the result store
// (eax the bool), at the frame copy and after the turn, after the first step, before it,
// and at the composing call (its arguments pushed, ecx the target).
GUEST_ENTRY(0x1f73e, script_cast_vector_to_bool_1f73e) {
    NativeStepAtCall(ctx, 0x1f750);
    return VectorToBoolAfterStep(ctx);
}
GUEST_ENTRY(0x1f890, script_cast_rotator_to_bool_1f890) { StoreCastBool(ctx); }
GUEST_ENTRY(0x1f901, script_cast_rotator_to_vector_1f901) { RotatorToVectorAtFrameCopy(ctx); }
GUEST_ENTRY(0x1f91e, script_cast_rotator_to_vector_1f91e) { RotatorToVectorCopyAxis(ctx); }
GUEST_ENTRY(0x212d6, script_native_rotator_compose_scaled_assign_212d6) {
    Compose(ctx, rotator_compose_scaled, true, {0x212d6, 0x212f0, 0x21310}, kNativeAfterFirstStep);
}
GUEST_ENTRY(0x212de, script_native_rotator_compose_scaled_assign_212de) {
    Compose(ctx, rotator_compose_scaled, true, {0x212d6, 0x212f0, 0x21310}, kNativeAfterFirstStep);
}
GUEST_ENTRY(0x213d8, script_native_rotator_compose_scaled_213d8) {
    Compose(ctx, rotator_compose_scaled, false, {0x213e8, 0x213f8, 0x21409}, kNativeBeforeFirstStep);
}
GUEST_ENTRY(0x21404, script_native_rotator_compose_scaled_21404) {
    ComposeAtCall(ctx, rotator_compose_scaled, false, {0x213e8, 0x213f8, 0x21409});
}

// In the reduction's result computation, given only by their place.
GUEST_UNTRANSLATED_ENTRY(0x21215, script_native_rotator_normalize_21215);
GUEST_UNTRANSLATED_ENTRY(0x21237, script_native_rotator_normalize_21237);

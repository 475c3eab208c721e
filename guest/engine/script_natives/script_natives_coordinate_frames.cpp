// Script natives that work through a coordinate frame: a vector transformed by a
// rotator's frame, a rotator's axes into vector variables, a rotator from three axes, and
// three axes replaced by those of the inverse frame. A rotator's frame is the identity
// frame of the image turned by it (either direction).
#include "guest/engine/script_natives/script_native_operands.h"

GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x2ef90, coords_to_rotator);
GUEST_EXTERN(0x2e250, coords_inverse);

namespace guest {
namespace {
using TurnFunction = void (*)(GuestContext*);

// The identity frame turned by the rotator at `rotator` in the frame at `frame`.
void TurnedIdentity(GuestContext* ctx, TurnFunction turn, uint32_t frame, uint32_t rotator, uint32_t return_address) {
    CopyWords(frame, kIdentityFrame, 12);
    CallThiscall(ctx, return_address, turn, frame, rotator);
}

// Locals: V at +0, R at +12, the turned frame at +24, its copy at +72, the result at +120.
constexpr uint32_t kTransformLocals = 132;
struct TransformReturns {
    uint32_t vector_step, rotator_step, turn, transform;
};
// From the frame copy before the turn on (both operands in).
void TransformAtFrameCopy(GuestContext* ctx, TurnFunction turn, const TransformReturns& at) {
    uint32_t l = ctx->esp;
    TurnedIdentity(ctx, turn, l + 24, l + 12, at.turn);
    CopyWords(l + 72, l + 24, 12);
    CallCdecl(ctx, at.transform, vector3_transform_direction_by_coords48, l + 72, l, l + 120);
    CopyWords(NativeResult(ctx, kTransformLocals), l + 120, 3);
    return NativeLeave(ctx, kTransformLocals);
}
void TransformByRotator(GuestContext* ctx, TurnFunction turn, const TransformReturns& at) {
    NativeEnter(ctx, kTransformLocals);
    NativeStep(ctx, 0, at.vector_step);
    NativeStep(ctx, 12, at.rotator_step);
    SkipEndOfParameters(ctx);
    return TransformAtFrameCopy(ctx, turn, at);
}

// Locals: R at +0, X, Y, Z at +12, +24, +36, the turned frame at +48, its copy at +96.
constexpr uint32_t kAxesLocals = 144;
struct AxesReturns {
    uint32_t rotator_step, x_step, y_step, z_step, turn;
};
// From `stage` on: the start; before the first step (the frame set up); or at the return
// of x's step (the second operand), where x's target is read from the variable global.
enum AxesStage { kAxesStart, kAxesBeforeFirstStep, kAxesAfterSecondOperand };
void RotatorAxes(GuestContext* ctx, TurnFunction turn, const AxesReturns& at, AxesStage stage = kAxesStart) {
    if (stage == kAxesStart) NativeEnter(ctx, kAxesLocals);
    if (stage != kAxesAfterSecondOperand) {
        NativeStep(ctx, 0, at.rotator_step);
        Write32(kScriptVariableAddress, 0);
        NativeStep(ctx, 12, at.x_step);
    }
    uint32_t x = NativeVariableOrBuffer(ctx, 12);
    uint32_t y = NativeStepVariable(ctx, 24, at.y_step);
    uint32_t z = NativeStepVariable(ctx, 36, at.z_step);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp;
    TurnedIdentity(ctx, turn, l + 48, l, at.turn);
    CopyWords(l + 96, l + 48, 12);
    CopyWords(x, l + 108, 3);
    CopyWords(y, l + 120, 3);
    CopyWords(z, l + 132, 3);
    return NativeLeave(ctx, kAxesLocals);
}

// A frame with origin (0, 0, 0) and the three axes read from x, y, z.
void FrameOfAxes(uint32_t frame, uint32_t x, uint32_t y, uint32_t z) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(frame + c, 0);
    CopyWords(frame + 12, x, 3);
    CopyWords(frame + 24, y, 3);
    CopyWords(frame + 36, z, 3);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1fd60, script_native_vector_transform_unrotated) {
    TransformByRotator(ctx, coords48_unrotate_roll_pitch_yaw, {0x1fd80, 0x1fd98, 0x1fdc8, 0x1fdf0});
}
GUEST_FUNCTION(0x1fe10, script_native_vector_transform_rotated) {
    TransformByRotator(ctx, coords48_rotate_yaw_pitch_roll, {0x1fe30, 0x1fe48, 0x1fe78, 0x1fea0});
}

namespace guest {
namespace {
// Locals: X, Y, Z at +0, +12, +24, the input frame at +36, the inverse at +84. The input
// axes are read from the targets after all three operands; a target that is a local
// takes its output and loses it. `first_done`: entered at the first step's return.
void AxesInvert(GuestContext* ctx, bool first_done) {
    constexpr uint32_t kLocals = 132;
    if (!first_done) {
        NativeEnter(ctx, kLocals);
        Write32(kScriptVariableAddress, 0);
        NativeStep(ctx, 0, 0x20510);
    }
    uint32_t x = NativeVariableOrBuffer(ctx, 0);
    uint32_t y = NativeStepVariable(ctx, 12, 0x20530);
    uint32_t z = NativeStepVariable(ctx, 24, 0x20550);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp;
    FrameOfAxes(l + 36, x, y, z);
    CallThiscall(ctx, 0x20590, coords_inverse, l + 36, l + 84);
    CopyWords(x, l + 96, 3);
    CopyWords(y, l + 108, 3);
    CopyWords(z, l + 120, 3);
    return NativeLeave(ctx, kLocals);
}

// The rotator from the frame at its routine call: (the cleared rotator) pushed, ecx the frame.
constexpr uint32_t kAxesToRotatorLocals = 96;
void AxesToRotatorAtCall(GuestContext* ctx) {
    Call(ctx, 0x211bf, coords_to_rotator);
    CopyWords(NativeResult(ctx, kAxesToRotatorLocals), ctx->esp + 84, 3);
    return NativeLeave(ctx, kAxesToRotatorLocals);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x204d0, script_native_axes_invert) { AxesInvert(ctx, false); }

GUEST_FUNCTION(0x20e90, script_native_rotator_axes_unrotated) {
    RotatorAxes(ctx, coords48_unrotate_roll_pitch_yaw, {0x20eb0, 0x20edd, 0x20f00, 0x20f20, 0x20f50});
}
GUEST_FUNCTION(0x20fd0, script_native_rotator_axes_rotated) {
    RotatorAxes(ctx, coords48_rotate_yaw_pitch_roll, {0x20ff0, 0x21020, 0x21077, 0x21090, 0x210b0});
}

// Locals: X, Y, Z at +0, +12, +24, the frame at +36, the rotator (cleared) at +84.
GUEST_FUNCTION(0x21110, script_native_axes_to_rotator) {
    constexpr uint32_t kLocals = kAxesToRotatorLocals;
    NativeEnter(ctx, kLocals);
    NativeStep(ctx, 0, 0x21130);
    NativeStep(ctx, 12, 0x21148);
    NativeStep(ctx, 24, 0x21160);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp;
    FrameOfAxes(l + 36, l, l + 12, l + 24);
    for (uint32_t c = 0; c < 12; c += 4) Write32(l + 84 + c, 0);
    Push(ctx, l + 84);
    ctx->ecx = l + 36;
    return AxesToRotatorAtCall(ctx);
}

// Entries that join a body above at a point its frame determines: at the frame copy
// before the turn, after the first operand, before the first step, after the second
// operand (x's target in the variable global), at the routine call (its argument pushed).
GUEST_ENTRY(0x1fdaf, script_native_vector_transform_unrotated_1fdaf) {
    TransformAtFrameCopy(ctx, coords48_unrotate_roll_pitch_yaw, {0x1fd80, 0x1fd98, 0x1fdc8, 0x1fdf0});
}
GUEST_ENTRY(0x1fe66, script_native_vector_transform_rotated_1fe66) {
    TransformAtFrameCopy(ctx, coords48_rotate_yaw_pitch_roll, {0x1fe30, 0x1fe48, 0x1fe78, 0x1fea0});
}
GUEST_ENTRY(0x20510, script_native_axes_invert_20510) { AxesInvert(ctx, true); }
GUEST_ENTRY(0x20e9a, script_native_rotator_axes_unrotated_20e9a) {
    RotatorAxes(ctx, coords48_unrotate_roll_pitch_yaw, {0x20eb0, 0x20edd, 0x20f00, 0x20f20, 0x20f50},
                kAxesBeforeFirstStep);
}
GUEST_ENTRY(0x20edd, script_native_rotator_axes_unrotated_20edd) {
    RotatorAxes(ctx, coords48_unrotate_roll_pitch_yaw, {0x20eb0, 0x20edd, 0x20f00, 0x20f20, 0x20f50},
                kAxesAfterSecondOperand);
}
GUEST_ENTRY(0x211ba, script_native_axes_to_rotator_211ba) { AxesToRotatorAtCall(ctx); }

// After the third and the last operand of the rotated axes: the earlier targets' addresses
// are live there in places the frame does not hold, so these are given only by place.
GUEST_UNTRANSLATED_ENTRY(0x21077, script_native_rotator_axes_rotated_21077);
GUEST_UNTRANSLATED_ENTRY(0x21090, script_native_rotator_axes_rotated_21090);

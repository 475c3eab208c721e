// Rotator operators of the script interpreter: the inline constant, equality, scaling by
// a float, sums and differences, and the assignment forms. Sums wrap at 32 bits; scaling
// converts through the control word's rounding (rotator_mul_scalar).
#include "guest/engine/script_natives/script_native_operands.h"

GUEST_EXTERN(0x1c170, rotator_mul_scalar);
GUEST_EXTERN(0x1c1f0, rotator_mul_scalar_assign);

namespace guest {
namespace {
// Locals: the rotator (or the float, for the float-first form) at +0, the second operand
// at +12, the scaled or combined rotator at +24.
constexpr uint32_t kLocals = 36;

struct Steps {
    uint32_t first, second, call;  // return addresses
};

// Both operands in the order given, the end byte skipped; the rotator's and the float's
// buffers are returned through the out parameters.
void StepRotatorAndFloat(GuestContext* ctx, bool float_first, const Steps& at, uint32_t& rotator, uint32_t& factor,
                         NativeStage stage) {
    rotator = ctx->esp + (float_first ? 12 : 0);
    factor = ctx->esp + (float_first ? 0 : 12);
    if (stage != kNativeAfterFirstStep || !float_first) Write32(factor, 0);
    if (stage != kNativeAfterFirstStep) NativeStep(ctx, 0, at.first);
    NativeStep(ctx, 12, at.second);
    SkipEndOfParameters(ctx);
}

// After the scaling call: the scaled rotator to the result.
void ScaledToResult(GuestContext* ctx) {
    CopyWords(NativeResult(ctx, kLocals), ctx->esp + 24, 3);
    return NativeLeave(ctx, kLocals);
}

void Scale(GuestContext* ctx, bool float_first, const Steps& at, NativeStage stage = kNativeStart) {
    NativeEnterAt(ctx, kLocals, stage);
    uint32_t rotator, factor;
    StepRotatorAndFloat(ctx, float_first, at, rotator, factor, stage);
    CallThiscall(ctx, at.call, rotator_mul_scalar, rotator, ctx->esp + 24, Read32(factor));
    return ScaledToResult(ctx);
}

// this-call on the target; the float's buffer holds the factor (the reciprocal rounded
// to a float for the division form, which makes no zero test).
void ScaleAssign(GuestContext* ctx, bool divide, const Steps& at, NativeStage stage = kNativeStart) {
    NativeEnterAt(ctx, kLocals, stage);
    uint32_t target = NativeFirstOperand(ctx, true, at.first, stage);
    Write32(ctx->esp + 12, 0);
    NativeStep(ctx, 12, at.second);
    SkipEndOfParameters(ctx);
    if (divide) WriteF32(ctx->esp + 12, static_cast<float>(double(ReadF32(kUnitFloat)) / ReadF32(ctx->esp + 12)));
    CallThiscall(ctx, at.call, rotator_mul_scalar_assign, target, ctx->esp + 24, Read32(ctx->esp + 12));
    CopyWords(NativeResult(ctx, kLocals), ctx->esp + 24, 3);
    return NativeLeave(ctx, kLocals);
}

void Combine(GuestContext* ctx, bool subtract, bool assign, const Steps& at, NativeStage stage = kNativeStart) {
    NativeEnterAt(ctx, kLocals, stage);
    uint32_t target = NativeFirstOperand(ctx, assign, at.first, stage);
    NativeStep(ctx, 12, at.second);
    SkipEndOfParameters(ctx);
    uint32_t out = assign ? target : ctx->esp + 24;
    for (uint32_t c = 0; c < 12; c += 4) {
        uint32_t a = Read32(target + c), b = Read32(ctx->esp + 12 + c);
        Write32(out + c, subtract ? a - b : a + b);
    }
    CopyWords(NativeResult(ctx, kLocals), out, 3);
    return NativeLeave(ctx, kLocals);
}

// eax, the comparison's 0 or 1, to the result.
void StoreComparison(GuestContext* ctx) {
    Write32(NativeResult(ctx, kLocals), ctx->eax);
    return NativeLeave(ctx, kLocals);
}

void Compare(GuestContext* ctx, bool equal, const Steps& at) {
    NativeEnter(ctx, kLocals);
    NativeStep(ctx, 0, at.first);
    NativeStep(ctx, 12, at.second);
    SkipEndOfParameters(ctx);
    bool same = Read32(ctx->esp) == Read32(ctx->esp + 12) && Read32(ctx->esp + 4) == Read32(ctx->esp + 16) &&
                Read32(ctx->esp + 8) == Read32(ctx->esp + 20);
    ctx->eax = same == equal ? 1 : 0;
    return StoreComparison(ctx);
}
}  // namespace
}  // namespace guest

// this-call (frame, result), ret 8: three words of code (pitch, yaw, roll) to the result.
GUEST_FUNCTION(0x1f6b0, script_op_rotator_constant) {
    uint32_t frame = Arg(ctx, 0), result = Arg(ctx, 1);
    for (uint32_t c = 0; c < 12; c += 4) {
        ctx->eax = Read32(frame + 12);
        Write32(result + c, Read32(ctx->eax));
        Write32(frame + 12, ctx->eax + 4);
    }
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x20820, script_native_rotator_equal) { Compare(ctx, true, {0x20848, 0x20868, 0}); }
GUEST_FUNCTION(0x208b0, script_native_rotator_not_equal) { Compare(ctx, false, {0x208d8, 0x208f8, 0}); }
GUEST_FUNCTION(0x20940, script_native_rotator_multiply_float) { Scale(ctx, false, {0x20960, 0x20980, 0x2099b}); }
GUEST_FUNCTION(0x209c0, script_native_float_multiply_rotator) { Scale(ctx, true, {0x209ea, 0x20a02, 0x20a14}); }

// A divisor equal to the float at 0x22a038 warns once and gives a zero rotator; any
// other (a NaN too) scales by the reciprocal rounded to a float.
namespace guest {
namespace {
void DivideFloat(GuestContext* ctx, NativeStage stage) {
    NativeEnterAt(ctx, kLocals, stage);
    uint32_t rotator, divisor;
    StepRotatorAndFloat(ctx, false, {0x20a6b, 0x20a85, 0}, rotator, divisor, stage);
    uint32_t result = NativeResult(ctx, kLocals);
    if (ReadF32(divisor) == ReadF32(kZeroDivisor)) {
        LogDivisionByZero(ctx, 0x20aa8);
        for (uint32_t c = 0; c < 12; c += 4) Write32(result + c, 0);
        return NativeLeave(ctx, kLocals);
    }
    WriteF32(divisor, static_cast<float>(double(ReadF32(kUnitFloat)) / ReadF32(divisor)));
    CallThiscall(ctx, 0x20ae0, rotator_mul_scalar, rotator, ctx->esp + 24, Read32(divisor));
    CopyWords(result, ctx->esp + 24, 3);
    return NativeLeave(ctx, kLocals);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x20a40, script_native_rotator_divide_float) { DivideFloat(ctx, kNativeStart); }

GUEST_FUNCTION(0x20b10, script_native_rotator_multiply_assign_float) { ScaleAssign(ctx, false, {0x20b38, 0x20b58, 0x20b80}); }
GUEST_FUNCTION(0x20bb0, script_native_rotator_divide_assign_float) { ScaleAssign(ctx, true, {0x20c00, 0x20c18, 0x20c30}); }
GUEST_FUNCTION(0x20c50, script_native_rotator_add) { Combine(ctx, false, false, {0x20c70, 0x20c90, 0}); }
GUEST_FUNCTION(0x20cd0, script_native_rotator_subtract) { Combine(ctx, true, false, {0x20d00, 0x20d18, 0}); }
GUEST_FUNCTION(0x20d50, script_native_rotator_add_assign) { Combine(ctx, false, true, {0x20d99, 0x20db0, 0}); }
GUEST_FUNCTION(0x20df0, script_native_rotator_subtract_assign) { Combine(ctx, true, true, {0x20e18, 0x20e38, 0}); }

// Entries that join a body above at a point its frame determines. At the result store
// eax holds the comparison; at the scaling call its two arguments are pushed and ecx is
// the rotator.
GUEST_ENTRY(0x20920, script_native_rotator_not_equal_20920) { guest::StoreComparison(ctx); }
GUEST_ENTRY(0x20996, script_native_rotator_multiply_float_20996) {
    Call(ctx, 0x2099b, rotator_mul_scalar);
    return guest::ScaledToResult(ctx);
}
GUEST_ENTRY(0x209ea, script_native_float_multiply_rotator_209ea) {
    guest::Scale(ctx, true, {0x209ea, 0x20a02, 0x20a14}, guest::kNativeAfterFirstStep);
}
GUEST_ENTRY(0x20a6b, script_native_rotator_divide_float_20a6b) { guest::DivideFloat(ctx, guest::kNativeAfterFirstStep); }
GUEST_ENTRY(0x20c00, script_native_rotator_divide_assign_float_20c00) {
    guest::ScaleAssign(ctx, true, {0x20c00, 0x20c18, 0x20c30}, guest::kNativeAfterFirstStep);
}
GUEST_ENTRY(0x20cdd, script_native_rotator_subtract_20cdd) {
    guest::Combine(ctx, true, false, {0x20d00, 0x20d18, 0}, guest::kNativeBeforeFirstStep);
}
GUEST_ENTRY(0x20d00, script_native_rotator_subtract_20d00) {
    guest::Combine(ctx, true, false, {0x20d00, 0x20d18, 0}, guest::kNativeAfterFirstStep);
}
GUEST_ENTRY(0x20d99, script_native_rotator_add_assign_20d99) {
    guest::Combine(ctx, false, true, {0x20d99, 0x20db0, 0}, guest::kNativeAfterFirstStep);
}

// In the scaling call's argument setup, given only by its place.
GUEST_UNTRANSLATED_ENTRY(0x20994, script_native_rotator_multiply_float_20994);

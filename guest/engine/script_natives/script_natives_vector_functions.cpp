// Vector functions of script (length, normal, random direction, mirror about a plane
// normal) and the two float interpolations that share their stretch of code.
#include "guest/engine/script_natives/script_native_operands.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x1cb40, vector3_random_unit);

namespace guest {
namespace {
constexpr uint32_t kSmoothCoefficient = 0x22f338;

// Three float operands (alpha, A, B) into zeroed locals at +0, +4, +8. All three are
// taken as cleared together before the first step, so an entry after a step clears none.
struct LerpReturns {
    uint32_t alpha, a, b;
};
// From operand `done` on (the earlier steps already returned).
void StepThreeFloats(GuestContext* ctx, const LerpReturns& at, uint32_t done = 0) {
    if (done == 0) for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->esp + c, 0);
    if (done < 1) NativeStep(ctx, 0, at.alpha);
    if (done < 2) NativeStep(ctx, 4, at.a);
    NativeStep(ctx, 8, at.b);
    SkipEndOfParameters(ctx);
}

void SmoothLerp(GuestContext* ctx, uint32_t done) {
    if (done == 0) NativeEnter(ctx, 12);
    // The entries after the first and after the second step (0x1f642, 0x1f646) are where
    // those steps return.
    StepThreeFloats(ctx, {0x1f642, 0x1f646, 0x1f680}, done);
    double alpha = ReadF32(ctx->esp), a = ReadF32(ctx->esp + 4), b = ReadF32(ctx->esp + 8);
    double square = alpha * alpha;
    double s = ReadF32(kSmoothCoefficient) * square - (alpha * square + alpha * square);
    WriteF32(NativeResult(ctx, 12), static_cast<float>(a + (b - a) * s));
    return NativeLeave(ctx, 12);
}

// The size from its step's return on; the root call with its float argument pushed.
void SizeAtRootCall(GuestContext* ctx) {
    Call(ctx, 0x20467, math_sqrt);
    ctx->esp += 4;
    FstpF32(ctx, NativeResult(ctx, 12));
    return NativeLeave(ctx, 12);
}
void SizeAfterStep(GuestContext* ctx) {
    SkipEndOfParameters(ctx);
    double x = ReadF32(ctx->esp), y = ReadF32(ctx->esp + 4), z = ReadF32(ctx->esp + 8);
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(x * x + (y * y + z * z)));
    return SizeAtRootCall(ctx);
}

void NormalAfterStep(GuestContext* ctx) {
    SkipEndOfParameters(ctx);
    CallThiscall(ctx, 0x204b0, vector3_length_normalize, ctx->esp, ctx->esp + 12);
    CopyWords(NativeResult(ctx, 24), ctx->esp + 12, 3);
    return NativeLeave(ctx, 24);
}

// After the random unit vector's call, its argument still pushed.
void RandomAfterCall(GuestContext* ctx) {
    ctx->esp += 4;
    CopyWords(NativeResult(ctx, 12), ctx->esp, 3);
    return NativeLeave(ctx, 12);
}

// The mirror from its normalisation call: (n's buffer) pushed and ecx N's buffer.
void MirrorAtNormalizeCall(GuestContext* ctx) {
    Call(ctx, 0x2076a, vector3_length_normalize);
    uint32_t l = ctx->esp;
    double vx = ReadF32(l), vy = ReadF32(l + 4), vz = ReadF32(l + 8);
    double nx = ReadF32(l + 24), ny = ReadF32(l + 28), nz = ReadF32(l + 32);
    // tree-check f32-rounding-unstored: d, the inner sum first, rounded to f32 as the description gives it
    double d = static_cast<float>(nx * vx + (nz * vz + ny * vy));
    uint32_t result = NativeResult(ctx, 36);
    // tree-check f32-rounding-unstored: for x the product d·(n.x + n.x) is rounded to f32 before the subtraction
    WriteF32(result, static_cast<float>(vx - static_cast<float>(d * (nx + nx))));
    WriteF32(result + 4, static_cast<float>(vy - d * (ny + ny)));
    WriteF32(result + 8, static_cast<float>(vz - d * (nz + nz)));
    return NativeLeave(ctx, 36);
}
}  // namespace
}  // namespace guest

// A + alpha·(B − A), the difference first.
GUEST_FUNCTION(0x1f560, script_native_float_lerp) {
    NativeEnter(ctx, 12);
    StepThreeFloats(ctx, {0x1f580, 0x1f598, 0x1f5b0});
    double alpha = ReadF32(ctx->esp), a = ReadF32(ctx->esp + 4), b = ReadF32(ctx->esp + 8);
    WriteF32(NativeResult(ctx, 12), static_cast<float>(a + alpha * (b - a)));
    return NativeLeave(ctx, 12);
}

// A + (B − A)·s with s = K·a² − (a³ + a³), K read from the image on every call.
GUEST_FUNCTION(0x1f600, script_native_float_smooth_lerp) { SmoothLerp(ctx, 0); }

// The root of x·x + (y·y + z·z), passed to math_sqrt as a float.
GUEST_FUNCTION(0x20420, script_native_vector_size) {
    NativeEnter(ctx, 12);
    NativeStep(ctx, 0, 0x20440);
    return SizeAfterStep(ctx);
}

// Locals: V at +0, its normal at +12.
GUEST_FUNCTION(0x20480, script_native_vector_normal) {
    NativeEnter(ctx, 24);
    NativeStep(ctx, 0, 0x2049c);
    return NormalAfterStep(ctx);
}

GUEST_FUNCTION(0x20650, script_native_vector_random) {
    NativeEnter(ctx, 12);
    SkipEndOfParameters(ctx);
    PushArgs(ctx, ctx->esp);
    Call(ctx, 0x2066b, vector3_random_unit);
    return RandomAfterCall(ctx);
}

// V mirrored about the plane of normal N: V − d·2n with n = N normalised and d = n·V
// (inner sum first, rounded); only the x term's product is rounded before the
// subtraction. Locals: V at +0, N at +12, n at +24.
GUEST_FUNCTION(0x20720, script_native_vector_mirror) {
    NativeEnter(ctx, 36);
    NativeStep(ctx, 0, 0x20740);
    NativeStep(ctx, 12, 0x20758);
    SkipEndOfParameters(ctx);
    Push(ctx, ctx->esp + 24);
    ctx->ecx = ctx->esp + 4 + 12;
    return MirrorAtNormalizeCall(ctx);
}

// Entries that join a body above at a point its frame determines: after a step (at its
// return), at the step's handler call (frame and buffer pushed, edx the opcode, ecx the
// object), at a routine call (its arguments pushed), after one (its argument still
// pushed).
GUEST_ENTRY(0x1f642, script_native_float_smooth_lerp_1f642) { SmoothLerp(ctx, 1); }
GUEST_ENTRY(0x1f646, script_native_float_smooth_lerp_1f646) { SmoothLerp(ctx, 2); }
GUEST_ENTRY(0x20437, script_native_vector_size_20437) {
    NativeStepAtCall(ctx, 0x20440);
    return SizeAfterStep(ctx);
}
GUEST_ENTRY(0x20462, script_native_vector_size_20462) { SizeAtRootCall(ctx); }
GUEST_ENTRY(0x2049c, script_native_vector_normal_2049c) { NormalAfterStep(ctx); }
GUEST_ENTRY(0x2066b, script_native_vector_random_2066b) { RandomAfterCall(ctx); }
GUEST_ENTRY(0x20765, script_native_vector_mirror_20765) { MirrorAtNormalizeCall(ctx); }
// In the bytes before the normal: runs into it.
GUEST_ENTRY(0x2047c, script_native_vector_normal_2047c) { return TailCall(ctx, script_native_vector_normal); }

// In the smooth interpolation's result computation, given only by its place.
GUEST_UNTRANSLATED_ENTRY(0x1f697, script_native_float_smooth_lerp_1f697);

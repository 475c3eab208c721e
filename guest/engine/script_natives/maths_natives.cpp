// The natives that hand float operands to the engine's maths routines: remainder, power,
// the one-operand functions, a random float, and a random float spread around 0 by the
// mean of several random floats. A maths routine takes its operands as single-precision
// stack arguments and leaves its value in st(0); the native stores it as a float.
#include "guest/engine/script_natives/scalar_native_frame.h"

GUEST_EXTERN(0x133f0, math_exp);
GUEST_EXTERN(0x13410, math_log);
GUEST_EXTERN(0x13420, math_pow);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x13460, math_asin);
GUEST_EXTERN(0x13470, math_tan);
GUEST_EXTERN(0x13480, math_atan);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134b0, math_fmod);
GUEST_EXTERN(0x134f0, math_frand);

namespace guest {
namespace {
using Operate = void (*)(GuestContext*, const ScalarSlots&);

constexpr uint32_t kSpreadCentre = 0x22f334;
constexpr uint32_t kUnaryCallReturn = 0x2c;   // offsets of the maths call's return
constexpr uint32_t kBinaryCallReturn = 0x4a;
constexpr uint32_t kFrandCallReturn = 0x1f4ae;
constexpr uint32_t kSpreadFrandReturn = 0x1f50f;

constexpr ScalarNative Native(uint32_t entry, uint32_t operands, Operate operate) {
    return {entry, operands, false, true, operate, {0x1a, 0x36}};
}

// One maths routine over the operand buffers, first operand first.
template <auto& Routine, uint32_t Entry>
void CallUnary(GuestContext* ctx, const ScalarSlots& s) {
    CallCdecl(ctx, Entry + kUnaryCallReturn, Routine, Read32(s.a));
}
template <auto& Routine, uint32_t Entry>
void CallBinary(GuestContext* ctx, const ScalarSlots& s) {
    CallCdecl(ctx, Entry + kBinaryCallReturn, Routine, Read32(s.a), Read32(s.b));
}

constexpr ScalarNative kRemainder = Native(0x1ea00, 2, CallBinary<math_fmod, 0x1ea00>);
constexpr ScalarNative kPower = Native(0x1eb80, 2, CallBinary<math_pow, 0x1eb80>);
constexpr ScalarNative kSin = Native(0x1f1d0, 1, CallUnary<math_sin, 0x1f1d0>);
constexpr ScalarNative kCos = Native(0x1f220, 1, CallUnary<math_cos, 0x1f220>);
constexpr ScalarNative kTan = Native(0x1f270, 1, CallUnary<math_tan, 0x1f270>);
constexpr ScalarNative kAtan = Native(0x1f2c0, 1, CallUnary<math_atan, 0x1f2c0>);
constexpr ScalarNative kAcos = Native(0x1f310, 1, CallUnary<math_acos, 0x1f310>);
constexpr ScalarNative kAsin = Native(0x1f360, 1, CallUnary<math_asin, 0x1f360>);
constexpr ScalarNative kExp = Native(0x1f3b0, 1, CallUnary<math_exp, 0x1f3b0>);
constexpr ScalarNative kLog = Native(0x1f400, 1, CallUnary<math_log, 0x1f400>);
constexpr ScalarNative kSqrt = Native(0x1f450, 1, CallUnary<math_sqrt, 0x1f450>);
// No operand: the end-of-parameters byte is skipped before the draw.
constexpr ScalarNative kFrand = Native(0x1f4a0, 0, [](GuestContext* ctx, const ScalarSlots&) {
    Call(ctx, kFrandCallReturn, math_frand);
});
// Scale A and count N (preset 2, which an operand that stores nothing leaves): A times
// (the mean of N draws minus the image's centre). The sum is single precision, rounded
// after each addition; N of 0 gives 0 / 0, NaN, and a negative N draws nothing.
constexpr ScalarNative kRandomSpread = {0x1f4c0, 2, false, true, [](GuestContext* ctx, const ScalarSlots& s) {
    int32_t count = S32(Read32(s.b));
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        Call(ctx, kSpreadFrandReturn, math_frand);
        sum = static_cast<float>(static_cast<double>(sum) + FpuPop(ctx));
        YieldCheck(ctx);
    }
    FpuPush(ctx, (static_cast<double>(sum) / count - ReadF32(kSpreadCentre)) * ReadF32(s.a));
}, {0x1a, 0x36}, 2};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1ea00, script_native_float_remainder) { RunScalarNative(ctx, kRemainder, kScalarStart); }
// The result store: st(0) the remainder.
GUEST_ENTRY(0x1ea61, script_native_float_remainder_1ea61) { RunScalarNative(ctx, kRemainder, kScalarStoreFloat); }
GUEST_FUNCTION(0x1eb80, script_native_float_power) { RunScalarNative(ctx, kPower, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1ebc5, script_native_float_power_1ebc5);
// Filler before the routine runs into it.
GUEST_ENTRY(0x1f1ce, script_native_sin_1f1ce) { RunScalarNative(ctx, kSin, kScalarStart); }
GUEST_FUNCTION(0x1f1d0, script_native_sin) { RunScalarNative(ctx, kSin, kScalarStart); }
GUEST_FUNCTION(0x1f220, script_native_cos) { RunScalarNative(ctx, kCos, kScalarStart); }
GUEST_FUNCTION(0x1f270, script_native_tan) { RunScalarNative(ctx, kTan, kScalarStart); }
GUEST_FUNCTION(0x1f2c0, script_native_atan) { RunScalarNative(ctx, kAtan, kScalarStart); }
// One byte in: the operand buffer is reserved.
GUEST_ENTRY(0x1f2c1, script_native_atan_1f2c1) { RunScalarNative(ctx, kAtan, kScalarReserved); }
GUEST_FUNCTION(0x1f310, script_native_acos) { RunScalarNative(ctx, kAcos, kScalarStart); }
GUEST_FUNCTION(0x1f360, script_native_asin) { RunScalarNative(ctx, kAsin, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1f373, script_native_asin_1f373);
GUEST_FUNCTION(0x1f3b0, script_native_exp) { RunScalarNative(ctx, kExp, kScalarStart); }
GUEST_FUNCTION(0x1f400, script_native_log) { RunScalarNative(ctx, kLog, kScalarStart); }
GUEST_FUNCTION(0x1f450, script_native_sqrt) { RunScalarNative(ctx, kSqrt, kScalarStart); }
GUEST_FUNCTION(0x1f4a0, script_native_frand) { RunScalarNative(ctx, kFrand, kScalarStart); }
GUEST_FUNCTION(0x1f4c0, script_native_random_spread) { RunScalarNative(ctx, kRandomSpread, kScalarStart); }

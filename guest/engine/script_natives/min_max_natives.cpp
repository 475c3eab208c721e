// Minimum, maximum and clamp over ints and floats, and the small float natives: about-equal,
// absolute value and square. Float comparisons and arithmetic are done in double precision
// and the value stored as a float; where a comparison is unordered (a NaN), the table of
// each native says which operand wins.
#include "guest/engine/script_natives/scalar_native_frame.h"

namespace guest {
namespace {
using Operate = void (*)(GuestContext*, const ScalarSlots&);

constexpr uint32_t kAboutEqualTolerance = 0x22f760;  // a double

constexpr ScalarNative Native(uint32_t entry, uint32_t operands, Operate operate) {
    return {entry, operands, false, true, operate, {0x1a, 0x36, 0x52}};
}
int32_t I(uint32_t buffer) { return S32(Read32(buffer)); }
double F(uint32_t buffer) { return ReadF32(buffer); }
// The magnitude by the image's sign threshold: negated when below it or unordered with it.
double Magnitude(double v) { return v >= ReadF32(kScalarZeroConstant) ? v : -v; }

constexpr ScalarNative kIntMin = Native(0x22c50, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, I(s.a) <= I(s.b) ? Read32(s.a) : Read32(s.b));
});
constexpr ScalarNative kIntMax = Native(0x22cd0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, I(s.a) >= I(s.b) ? Read32(s.a) : Read32(s.b));
});
// The lower bound is tested first; the bounds are never compared with each other.
constexpr ScalarNative kIntClamp = Native(0x22d50, 3, [](GuestContext*, const ScalarSlots& s) {
    uint32_t v = Read32(s.a);
    if (I(s.a) < I(s.b))
        v = Read32(s.b);
    else if (!(I(s.a) < I(s.c)))
        v = Read32(s.c);
    Write32(s.result, v);
});
constexpr ScalarNative kFloatAboutEqual = Native(0x22e00, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Magnitude(F(s.a) - F(s.b)) < ReadF64(kAboutEqualTolerance) ? 1 : 0);
});
constexpr ScalarNative kFloatAbs = Native(0x22ea0, 1, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, Magnitude(F(s.a)));
});
constexpr ScalarNative kFloatSquare = Native(0x22f00, 1, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, F(s.a) * F(s.a));
});
constexpr ScalarNative kFloatMin = Native(0x22f50, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, F(s.a) <= F(s.b) ? F(s.a) : F(s.b));
});
constexpr ScalarNative kFloatMax = Native(0x22fd0, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, F(s.a) >= F(s.b) ? F(s.a) : F(s.b));
});
// An unordered comparison counts as not less: a NaN value gives Hi.
constexpr ScalarNative kFloatClamp = Native(0x23050, 3, [](GuestContext* ctx, const ScalarSlots& s) {
    double v = F(s.a);
    if (v < F(s.b))
        v = F(s.b);
    else if (!(v < F(s.c)))
        v = F(s.c);
    FpuPush(ctx, v);
});
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x22c50, script_native_int_min) { RunScalarNative(ctx, kIntMin, kScalarStart); }
GUEST_FUNCTION(0x22cd0, script_native_int_max) { RunScalarNative(ctx, kIntMax, kScalarStart); }
GUEST_FUNCTION(0x22d50, script_native_int_clamp) { RunScalarNative(ctx, kIntClamp, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x22d53, script_native_int_clamp_22d53);
GUEST_UNTRANSLATED_ENTRY(0x22d8b, script_native_int_clamp_22d8b);
// A decode just before the routine that runs into it.
GUEST_ENTRY(0x22df9, script_native_float_about_equal_22df9) { RunScalarNative(ctx, kFloatAboutEqual, kScalarStart); }
GUEST_FUNCTION(0x22e00, script_native_float_about_equal) { RunScalarNative(ctx, kFloatAboutEqual, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x22e15, script_native_float_about_equal_22e15);
GUEST_FUNCTION(0x22ea0, script_native_float_abs) { RunScalarNative(ctx, kFloatAbs, kScalarStart); }
GUEST_FUNCTION(0x22f00, script_native_float_square) { RunScalarNative(ctx, kFloatSquare, kScalarStart); }
GUEST_FUNCTION(0x22f50, script_native_float_min) { RunScalarNative(ctx, kFloatMin, kScalarStart); }
GUEST_FUNCTION(0x22fd0, script_native_float_max) { RunScalarNative(ctx, kFloatMax, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x23005, script_native_float_max_23005);
GUEST_FUNCTION(0x23050, script_native_float_clamp) { RunScalarNative(ctx, kFloatClamp, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x230a0, script_native_float_clamp_230a0);

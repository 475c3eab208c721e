// The float operator natives: sign change, the four arithmetic operators, the six
// comparisons, and the assignment operators that write through a variable. Each operation
// widens its single-precision operands, is done once in double precision and is rounded
// to single precision when stored. Comparisons are exact; an unordered pair is not equal.
#include "guest/engine/script_natives/scalar_native_frame.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
namespace {
using Operate = void (*)(GuestContext*, const ScalarSlots&);

constexpr uint32_t kGlobalWarningDevice = 0x2c2efc;
constexpr uint32_t kDivisionByZeroFormat = 0x22f308;
constexpr uint32_t kDivisionByZeroEvent = 767;
constexpr uint32_t kDivideWarningReturn = 0x1eb3a;

constexpr ScalarNative Plain(uint32_t entry, uint32_t operands, Operate operate, uint32_t second_return = 0x36) {
    return {entry, operands, false, true, operate, {0x1a, second_return}};
}
constexpr ScalarNative Reference(uint32_t entry, Operate operate) {
    return {entry, 2, true, true, operate, {0x20, 0x3c}};
}
double A(const ScalarSlots& s) { return ReadF32(s.a); }
double B(const ScalarSlots& s) { return ReadF32(s.b); }
void Compare(const ScalarSlots& s, bool holds) { Write32(s.result, holds ? 1 : 0); }
// The new value to the target, then the same to the result.
void StoreTarget(const ScalarSlots& s, double v) {
    WriteF32(s.target, static_cast<float>(v));
    WriteF32(s.result, static_cast<float>(v));
}

constexpr ScalarNative kFloatNegate = Plain(0x1e9c0, 1, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, -A(s));
});
// Its second fetch begins at 0x1eaab (0x1eaaf a byte within it).
constexpr ScalarNative kFloatMultiply = Plain(0x1ea70, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, A(s) * B(s));
}, 0x46);
// A divisor equal to the image's zero logs one warning and gives 0.0; a NaN divisor is
// unordered and divides.
constexpr ScalarNative kFloatDivide = Plain(0x1eae0, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    if (B(s) == ReadF32(kScalarZeroConstant)) {
        CallCdecl(ctx, kDivideWarningReturn, output_device_logf_event, Read32(kGlobalWarningDevice),
                  kDivisionByZeroEvent, kDivisionByZeroFormat);
        return WriteF32(s.result, 0.0f);
    }
    FpuPush(ctx, A(s) / B(s));
});
constexpr ScalarNative kFloatAdd = Plain(0x1ebf0, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, A(s) + B(s));
});
constexpr ScalarNative kFloatSubtract = Plain(0x1ec60, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, A(s) - B(s));
});
constexpr ScalarNative kFloatLess = Plain(0x1ecd0, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, A(s) < B(s)); });
constexpr ScalarNative kFloatGreater = Plain(0x1ed50, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, A(s) > B(s)); });
constexpr ScalarNative kFloatLessEqual = Plain(0x1edd0, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, A(s) <= B(s)); });
constexpr ScalarNative kFloatGreaterEqual = Plain(0x1ee50, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, A(s) >= B(s)); });
constexpr ScalarNative kFloatEqual = Plain(0x1eed0, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, A(s) == B(s)); });
constexpr ScalarNative kFloatNotEqual = Plain(0x1ef50, 2, [](GuestContext*, const ScalarSlots& s) { Compare(s, !(A(s) == B(s))); });
constexpr ScalarNative kFloatMultiplyAssign = Reference(0x1efd0, [](GuestContext*, const ScalarSlots& s) {
    StoreTarget(s, ReadF32(s.target) * B(s));
});
// No zero test: a zero divisor stores the IEEE quotient.
constexpr ScalarNative kFloatDivideAssign = Reference(0x1f050, [](GuestContext*, const ScalarSlots& s) {
    StoreTarget(s, ReadF32(s.target) / B(s));
});
constexpr ScalarNative kFloatAddAssign = Reference(0x1f0d0, [](GuestContext*, const ScalarSlots& s) {
    StoreTarget(s, ReadF32(s.target) + B(s));
});
constexpr ScalarNative kFloatSubtractAssign = Reference(0x1f150, [](GuestContext*, const ScalarSlots& s) {
    StoreTarget(s, ReadF32(s.target) - B(s));
});
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1e9c0, script_native_float_negate) { RunScalarNative(ctx, kFloatNegate, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e9d9, script_native_float_negate_1e9d9);
GUEST_FUNCTION(0x1ea70, script_native_float_multiply) { RunScalarNative(ctx, kFloatMultiply, kScalarStart); }
// The second fetch: buffer a holds the first operand, esi the frame.
GUEST_ENTRY(0x1eaab, script_native_float_multiply_1eaab) { RunScalarNative(ctx, kFloatMultiply, kScalarFetch0 + 1); }
GUEST_ENTRY(0x1eaaf, script_native_float_multiply_1eaaf) { RunScalarNative(ctx, kFloatMultiply, kScalarFetch0 + 1); }
GUEST_FUNCTION(0x1eae0, script_native_float_divide) { RunScalarNative(ctx, kFloatDivide, kScalarStart); }
GUEST_FUNCTION(0x1ebf0, script_native_float_add) { RunScalarNative(ctx, kFloatAdd, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1ec32, script_native_float_add_1ec32);
GUEST_FUNCTION(0x1ec60, script_native_float_subtract) { RunScalarNative(ctx, kFloatSubtract, kScalarStart); }
// The result store: st(0) the difference.
GUEST_ENTRY(0x1ecbc, script_native_float_subtract_1ecbc) { RunScalarNative(ctx, kFloatSubtract, kScalarStoreFloat); }
GUEST_FUNCTION(0x1ecd0, script_native_float_less) { RunScalarNative(ctx, kFloatLess, kScalarStart); }
GUEST_FUNCTION(0x1ed50, script_native_float_greater) { RunScalarNative(ctx, kFloatGreater, kScalarStart); }
GUEST_FUNCTION(0x1edd0, script_native_float_less_equal) { RunScalarNative(ctx, kFloatLessEqual, kScalarStart); }
GUEST_ENTRY(0x1edfd, script_native_float_less_equal_1edfd) { RunScalarNative(ctx, kFloatLessEqual, kScalarFetch0 + 1); }
GUEST_UNTRANSLATED_ENTRY(0x1ee44, script_native_float_less_equal_1ee44);
GUEST_FUNCTION(0x1ee50, script_native_float_greater_equal) { RunScalarNative(ctx, kFloatGreaterEqual, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1ee69, script_native_float_greater_equal_1ee69);
GUEST_FUNCTION(0x1eed0, script_native_float_equal) { RunScalarNative(ctx, kFloatEqual, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1eede, script_native_float_equal_1eede);
GUEST_FUNCTION(0x1ef50, script_native_float_not_equal) { RunScalarNative(ctx, kFloatNotEqual, kScalarStart); }
GUEST_FUNCTION(0x1efd0, script_native_float_multiply_assign) { RunScalarNative(ctx, kFloatMultiplyAssign, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1f00c, script_native_float_multiply_assign_1f00c);
GUEST_FUNCTION(0x1f050, script_native_float_divide_assign) { RunScalarNative(ctx, kFloatDivideAssign, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1f07f, script_native_float_divide_assign_1f07f);
GUEST_FUNCTION(0x1f0d0, script_native_float_add_assign) { RunScalarNative(ctx, kFloatAddAssign, kScalarStart); }
GUEST_FUNCTION(0x1f150, script_native_float_subtract_assign) { RunScalarNative(ctx, kFloatSubtractAssign, kScalarStart); }

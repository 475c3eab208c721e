// The cast handlers between bool, byte, int and float. A cast steps its one operand
// expression and consumes nothing more: it has no end-of-parameters byte. Casts from bool
// read bit 0 only; the casts from float to byte and int round by the guest control word.
#include "guest/engine/script_natives/scalar_native_frame.h"

namespace guest {
namespace {
constexpr uint32_t kCastFetchReturn = 0x1a;

constexpr ScalarNative Cast(uint32_t entry, void (*operate)(GuestContext*, const ScalarSlots&)) {
    return {entry, 1, false, false, operate, {kCastFetchReturn}};
}

constexpr ScalarNative kIntToFloat = Cast(0x1d5d0, [](GuestContext* ctx, const ScalarSlots& s) {
    FildI32(ctx, s.a);
});
constexpr ScalarNative kBoolToByte = Cast(0x1d610, [](GuestContext*, const ScalarSlots& s) {
    Write8(s.result, Read8(s.a) & 1);
});
constexpr ScalarNative kBoolToInt = Cast(0x1d650, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) & 1);
});
constexpr ScalarNative kBoolToFloat = Cast(0x1d690, [](GuestContext* ctx, const ScalarSlots& s) {
    FpuPush(ctx, (Read32(s.a) & 1) != 0 ? 1.0 : 0.0);
});
constexpr ScalarNative kFloatToByte = Cast(0x1d6d0, [](GuestContext* ctx, const ScalarSlots& s) {
    Write8(s.result, static_cast<uint8_t>(FpuToInt32(ctx, ReadF32(s.a))));
});
constexpr ScalarNative kFloatToInt = Cast(0x1d720, [](GuestContext* ctx, const ScalarSlots& s) {
    Write32(s.result, FpuToInt32(ctx, ReadF32(s.a)));
});
// Equal to the image's zero gives 0; less, greater and unordered give 1.
constexpr ScalarNative kFloatToBool = Cast(0x1d770, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, ReadF32(s.a) == ReadF32(kScalarZeroConstant) ? 0 : 1);
});
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1d5d0, script_cast_int_to_float) { RunScalarNative(ctx, kIntToFloat, kScalarStart); }
// One byte in: the operand buffer is already reserved.
GUEST_ENTRY(0x1d5d1, script_cast_int_to_float_1d5d1) { RunScalarNative(ctx, kIntToFloat, kScalarReserved); }
GUEST_FUNCTION(0x1d610, script_cast_bool_to_byte) { RunScalarNative(ctx, kBoolToByte, kScalarStart); }
GUEST_FUNCTION(0x1d650, script_cast_bool_to_int) { RunScalarNative(ctx, kBoolToInt, kScalarStart); }
GUEST_FUNCTION(0x1d690, script_cast_bool_to_float) { RunScalarNative(ctx, kBoolToFloat, kScalarStart); }
GUEST_FUNCTION(0x1d6d0, script_cast_float_to_byte) { RunScalarNative(ctx, kFloatToByte, kScalarStart); }
GUEST_FUNCTION(0x1d720, script_cast_float_to_int) { RunScalarNative(ctx, kFloatToInt, kScalarStart); }
GUEST_FUNCTION(0x1d770, script_cast_float_to_bool) { RunScalarNative(ctx, kFloatToBool, kScalarStart); }
// The closing sequence: esi restored, the buffer still reserved.
GUEST_ENTRY(0x1d7b3, script_cast_float_to_bool_1d7b3) { RunScalarNative(ctx, kFloatToBool, kScalarRelease); }
GUEST_UNTRANSLATED_ENTRY(0x1d7b5, script_cast_float_to_bool_1d7b5);

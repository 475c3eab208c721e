// The bool operator natives: not, equality, inequality and exclusive or of truth values
// (any non-zero word is true), and the short-circuit and-also and or-else, which pass
// over the bytecode of their second operand when the first decides the result.
#include "guest/engine/script_natives/scalar_native_frame.h"

namespace guest {
namespace {
using Operate = void (*)(GuestContext*, const ScalarSlots&);

constexpr ScalarNative Plain(uint32_t entry, uint32_t operands, Operate operate, uint32_t second_return = 0x36) {
    return {entry, operands, false, true, operate, {0x1a, second_return}};
}
bool True(uint32_t buffer) { return Read32(buffer) != 0; }

constexpr ScalarNative kBoolNot = Plain(0x1d7d0, 1, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, True(s.a) ? 0 : 1);
});
constexpr ScalarNative kBoolEqual = Plain(0x1d820, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, True(s.a) == True(s.b) ? 1 : 0);
});
constexpr ScalarNative kBoolNotEqual = Plain(0x1d8a0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, True(s.a) != True(s.b) ? 1 : 0);
});
// Its second fetch begins at 0x1d9f7.
constexpr ScalarNative kBoolXor = Plain(0x1d9c0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, True(s.a) != True(s.b) ? 1 : 0);
}, 0x3e);
// The operations of the short-circuit pair run in their own body.
constexpr ScalarNative kBoolAndAlso = Plain(0x1d920, 2, nullptr, 0x4c);
constexpr ScalarNative kBoolOrElse = Plain(0x1da40, 2, nullptr, 0x4c);

// After the first operand: one byte passed over unread, then the 16-bit skip count W.
// When the first operand decides (false for and-also, true for or-else), the result is
// written and the code pointer moves W bytes on, past the second operand and the
// end-of-parameters byte, which are not read.
void ShortCircuit(GuestContext* ctx, const ScalarNative& n, bool and_also) {
    ScalarPrologue(ctx, n, kScalarStart);
    ScalarFetch(ctx, n, 0);
    uint32_t code = Read32(ctx->esi + kScriptFrameCode) + 1;
    uint32_t skip = Read16(code);
    code += 2;
    Write32(ctx->esi + kScriptFrameCode, code);
    ScalarSlots s = ScalarSlotsOf(ctx, n);
    if (True(s.a) != and_also) {
        Write32(s.result, and_also ? 0 : 1);
        Write32(ctx->esi + kScriptFrameCode, code + skip);
        return ScalarReturn(ctx, n);
    }
    ScalarFetch(ctx, n, 1);
    Write32(s.result, True(s.b) ? 1 : 0);
    ScalarSkipEndByte(ctx);
    return ScalarReturn(ctx, n);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1d7d0, script_native_bool_not) { RunScalarNative(ctx, kBoolNot, kScalarStart); }
GUEST_FUNCTION(0x1d820, script_native_bool_equal) { RunScalarNative(ctx, kBoolEqual, kScalarStart); }
GUEST_FUNCTION(0x1d8a0, script_native_bool_not_equal) { RunScalarNative(ctx, kBoolNotEqual, kScalarStart); }
GUEST_FUNCTION(0x1d920, script_native_bool_and_also) { ShortCircuit(ctx, kBoolAndAlso, true); }
// Inside an instruction after the second fetch; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x1d971, script_native_bool_and_also_1d971);
GUEST_FUNCTION(0x1d9c0, script_native_bool_xor) { RunScalarNative(ctx, kBoolXor, kScalarStart); }
// Inside an instruction; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x1d9d9, script_native_bool_xor_1d9d9);
// The second fetch: buffer a holds the first operand, esi the frame.
GUEST_ENTRY(0x1d9f7, script_native_bool_xor_1d9f7) { RunScalarNative(ctx, kBoolXor, kScalarFetch0 + 1); }
GUEST_FUNCTION(0x1da40, script_native_bool_or_else) { ShortCircuit(ctx, kBoolOrElse, false); }

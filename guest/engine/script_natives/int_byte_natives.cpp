// The int and byte operator natives: arithmetic, bitwise operations, shifts and signed
// comparisons over ints; assignment operators, increments and decrements that write through
// the variable their first operand names; and the bounded random int.
//
// A reference native clears script_variable_address before its first fetch and takes the
// target right after it: the variable named there, or buffer a when the operand was no
// variable (then only the buffer changes). The target's value is read after the other
// operand has run. Prefix forms and assignments store the target first, then the result;
// postfix forms write the result first.
//
// A byte operand has a 4-byte slot like the others, cleared whole before its fetch where the
// guest clears only its byte: the handler writes one byte and only that byte is read.
#include "guest/engine/script_natives/scalar_native_frame.h"

GUEST_EXTERN(0x134e0, math_rand);

namespace guest {
namespace {
using Operate = void (*)(GuestContext*, const ScalarSlots&);

constexpr ScalarNative Plain(uint32_t entry, uint32_t operands, Operate operate) {
    return {entry, operands, false, true, operate, {0x1a, 0x36}};
}
constexpr ScalarNative Reference(uint32_t entry, uint32_t operands, Operate operate,
                                 uint32_t first_return = 0x20, uint32_t second_return = 0x3c) {
    return {entry, operands, true, true, operate, {first_return, second_return}};
}

int32_t IntA(const ScalarSlots& s) { return S32(Read32(s.a)); }
int32_t IntB(const ScalarSlots& s) { return S32(Read32(s.b)); }

// The new value goes to the target first, then to the result.
void StoreInt(const ScalarSlots& s, uint32_t v) {
    Write32(s.target, v);
    Write32(s.result, v);
}
void StoreByte(const ScalarSlots& s, uint32_t v) {
    Write8(s.target, static_cast<uint8_t>(v));
    Write8(s.result, static_cast<uint8_t>(v));
}
// Postfix: the old value to the result first, then the new one to the target.
void PostInt(const ScalarSlots& s, uint32_t step) {
    uint32_t old = Read32(s.target);
    Write32(s.result, old);
    Write32(s.target, old + step);
}
void PostByte(const ScalarSlots& s, uint32_t step) {
    uint32_t old = Read8(s.target);
    Write8(s.result, static_cast<uint8_t>(old));
    Write8(s.target, static_cast<uint8_t>(old + step));
}

// A single-precision value converted by the control word, stored at the target and the result.
void StoreConverted(GuestContext* ctx, const ScalarSlots& s, float value) {
    StoreInt(s, FpuToInt32(ctx, value));
}

constexpr uint32_t kIntDivideInstruction = 0x1e003;
constexpr uint32_t kByteDivideInstruction = 0x1dbc0;
constexpr uint32_t kRandomCallReturn = 0x1e98c;
constexpr uint32_t kRandomDivideInstruction = 0x1e98f;

// eax = A, ecx = B (not 0). The quotient truncates toward zero; the minimum over -1 is
// tested first and gives the minimum, as the guest does, instead of trapping.
void IntDivideStep(GuestContext* ctx, const ScalarSlots& s) {
    if (!(ctx->eax == 0x80000000u && ctx->ecx == 0xFFFFFFFFu)) {
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, kIntDivideInstruction, ctx->ecx);
    }
    Write32(s.result, ctx->eax);
}

constexpr ScalarNative kIntComplement = Plain(0x1de50, 1, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, ~Read32(s.a));
});
constexpr ScalarNative kIntShiftRightLogical = Plain(0x1de90, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Shr<uint32_t>(Read32(s.a), Read32(s.b)));
});
constexpr ScalarNative kIntNegate = Plain(0x1df00, 1, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, 0u - Read32(s.a));
});
constexpr ScalarNative kIntMultiply = Plain(0x1df40, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) * Read32(s.b));
});
constexpr ScalarNative kIntDivide = Plain(0x1dfb0, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    ctx->eax = Read32(s.a);
    ctx->ecx = Read32(s.b);
    if (ctx->ecx == 0) return Write32(s.result, 0);
    IntDivideStep(ctx, s);
});
constexpr ScalarNative kIntAdd = Plain(0x1e020, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) + Read32(s.b));
});
constexpr ScalarNative kIntSubtract = Plain(0x1e090, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) - Read32(s.b));
});
constexpr ScalarNative kIntShiftLeft = Plain(0x1e100, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Shl<uint32_t>(Read32(s.a), Read32(s.b)));
});
constexpr ScalarNative kIntShiftRight = Plain(0x1e170, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Sar<uint32_t>(Read32(s.a), Read32(s.b)));
});
constexpr ScalarNative kIntLess = Plain(0x1e1e0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, IntA(s) < IntB(s) ? 1 : 0);
});
constexpr ScalarNative kIntGreater = Plain(0x1e250, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, IntA(s) > IntB(s) ? 1 : 0);
});
constexpr ScalarNative kIntLessEqual = Plain(0x1e2c0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, IntA(s) <= IntB(s) ? 1 : 0);
});
constexpr ScalarNative kIntGreaterEqual = Plain(0x1e330, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, IntA(s) >= IntB(s) ? 1 : 0);
});
constexpr ScalarNative kIntEqual = Plain(0x1e3a0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) == Read32(s.b) ? 1 : 0);
});
constexpr ScalarNative kIntAnd = Plain(0x1e410, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) & Read32(s.b));
});
constexpr ScalarNative kIntXor = Plain(0x1e480, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) ^ Read32(s.b));
});
constexpr ScalarNative kIntOr = Plain(0x1e4f0, 2, [](GuestContext*, const ScalarSlots& s) {
    Write32(s.result, Read32(s.a) | Read32(s.b));
});
// The product is formed in double precision and rounded to single before the conversion.
constexpr ScalarNative kIntMultiplyAssignFloat = Reference(0x1e560, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    StoreConverted(ctx, s, static_cast<float>(static_cast<double>(S32(Read32(s.target))) * ReadF32(s.b)));
});
// A divisor equal to the image's zero makes the value 0.0 without a division.
constexpr ScalarNative kIntDivideAssignFloat = Reference(0x1e600, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    float divisor = ReadF32(s.b);
    float value = 0.0f;
    if (!(divisor == ReadF32(kScalarZeroConstant)))
        value = static_cast<float>(static_cast<double>(S32(Read32(s.target))) / divisor);
    StoreConverted(ctx, s, value);
});
constexpr ScalarNative kIntAddAssign = Reference(0x1e6c0, 2, [](GuestContext*, const ScalarSlots& s) {
    StoreInt(s, Read32(s.target) + Read32(s.b));
});
constexpr ScalarNative kIntSubtractAssign = Reference(0x1e750, 2, [](GuestContext*, const ScalarSlots& s) {
    StoreInt(s, Read32(s.target) - Read32(s.b));
});
constexpr ScalarNative kIntPreIncrement = Reference(0x1e7e0, 1, [](GuestContext*, const ScalarSlots& s) {
    StoreInt(s, Read32(s.target) + 1);
});
constexpr ScalarNative kIntPreDecrement = Reference(0x1e840, 1, [](GuestContext*, const ScalarSlots& s) {
    StoreInt(s, Read32(s.target) - 1);
});
// Its operand's handler call is at 0x1e8c8.
constexpr ScalarNative kIntPostIncrement = Reference(0x1e8a0, 1, [](GuestContext*, const ScalarSlots& s) {
    PostInt(s, 1);
}, 0x2f);
constexpr ScalarNative kIntPostDecrement = Reference(0x1e900, 1, [](GuestContext*, const ScalarSlots& s) {
    PostInt(s, 0xFFFFFFFFu);
});
// math_rand is called only for a positive bound; its 0..32767 modulo the bound.
constexpr ScalarNative kIntRandom = Plain(0x1e960, 1, [](GuestContext* ctx, const ScalarSlots& s) {
    uint32_t bound = Read32(s.a);
    if (S32(bound) <= 0) return Write32(s.result, 0);
    Call(ctx, kRandomCallReturn, math_rand);
    ctx->ecx = bound;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, kRandomDivideInstruction, ctx->ecx);
    Write32(s.result, ctx->edx);
});
constexpr ScalarNative kByteMultiplyAssign = Reference(0x1dae0, 2, [](GuestContext*, const ScalarSlots& s) {
    StoreByte(s, Read8(s.target) * Read8(s.b));
});
// A zero divisor leaves the target alone and gives 0.
constexpr ScalarNative kByteDivideAssign = Reference(0x1db60, 2, [](GuestContext* ctx, const ScalarSlots& s) {
    uint32_t divisor = Read8(s.b);
    if (divisor == 0) return Write8(s.result, 0);
    ctx->eax = Read8(s.target);
    ctx->edx = 0;
    Div32(ctx, kByteDivideInstruction, divisor);
    StoreByte(s, ctx->eax);
});
// Its second fetch begins at 0x1dc3e.
constexpr ScalarNative kByteAddAssign = Reference(0x1dbf0, 2, [](GuestContext*, const ScalarSlots& s) {
    StoreByte(s, Read8(s.target) + Read8(s.b));
}, 0x20, 0x55);
constexpr ScalarNative kByteSubtractAssign = Reference(0x1dc70, 2, [](GuestContext*, const ScalarSlots& s) {
    StoreByte(s, Read8(s.target) - Read8(s.b));
});
constexpr ScalarNative kBytePreIncrement = Reference(0x1dcf0, 1, [](GuestContext*, const ScalarSlots& s) {
    StoreByte(s, Read8(s.target) + 1u);
});
constexpr ScalarNative kBytePreDecrement = Reference(0x1dd50, 1, [](GuestContext*, const ScalarSlots& s) {
    StoreByte(s, Read8(s.target) - 1u);
});
constexpr ScalarNative kBytePostIncrement = Reference(0x1ddb0, 1, [](GuestContext*, const ScalarSlots& s) {
    PostByte(s, 1);
});
constexpr ScalarNative kBytePostDecrement = Reference(0x1de00, 1, [](GuestContext*, const ScalarSlots& s) {
    PostByte(s, 0xFFFFFFFFu);
});
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1dae0, script_native_byte_multiply_assign) { RunScalarNative(ctx, kByteMultiplyAssign, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1db01, script_native_byte_multiply_assign_1db01);
GUEST_FUNCTION(0x1db60, script_native_byte_divide_assign) { RunScalarNative(ctx, kByteDivideAssign, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1dbb1, script_native_byte_divide_assign_1dbb1);
GUEST_FUNCTION(0x1dbf0, script_native_byte_add_assign) { RunScalarNative(ctx, kByteAddAssign, kScalarStart); }
// The second fetch: the target taken, esi the frame.
GUEST_ENTRY(0x1dc3e, script_native_byte_add_assign_1dc3e) { RunScalarNative(ctx, kByteAddAssign, kScalarFetch0 + 1); }
GUEST_FUNCTION(0x1dc70, script_native_byte_subtract_assign) { RunScalarNative(ctx, kByteSubtractAssign, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1dc9f, script_native_byte_subtract_assign_1dc9f);
GUEST_UNTRANSLATED_ENTRY(0x1dcc5, script_native_byte_subtract_assign_1dcc5);
GUEST_FUNCTION(0x1dcf0, script_native_byte_pre_increment) { RunScalarNative(ctx, kBytePreIncrement, kScalarStart); }
GUEST_FUNCTION(0x1dd50, script_native_byte_pre_decrement) { RunScalarNative(ctx, kBytePreDecrement, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1dd8d, script_native_byte_pre_decrement_1dd8d);
GUEST_FUNCTION(0x1ddb0, script_native_byte_post_increment) { RunScalarNative(ctx, kBytePostIncrement, kScalarStart); }
// Four bytes in: the buffers reserved and esi saved.
GUEST_ENTRY(0x1ddb4, script_native_byte_post_increment_1ddb4) { RunScalarNative(ctx, kBytePostIncrement, kScalarPrologued); }
GUEST_FUNCTION(0x1de00, script_native_byte_post_decrement) { RunScalarNative(ctx, kBytePostDecrement, kScalarStart); }
GUEST_FUNCTION(0x1de50, script_native_int_complement) { RunScalarNative(ctx, kIntComplement, kScalarStart); }
GUEST_FUNCTION(0x1de90, script_native_int_shift_right_logical) { RunScalarNative(ctx, kIntShiftRightLogical, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1dea2, script_native_int_shift_right_logical_1dea2);
GUEST_FUNCTION(0x1df00, script_native_int_negate) { RunScalarNative(ctx, kIntNegate, kScalarStart); }
GUEST_FUNCTION(0x1df40, script_native_int_multiply) { RunScalarNative(ctx, kIntMultiply, kScalarStart); }
GUEST_FUNCTION(0x1dfb0, script_native_int_divide) { RunScalarNative(ctx, kIntDivide, kScalarStart); }
// The division step: eax the dividend, ecx the divisor (not 0), both operands fetched.
GUEST_ENTRY(0x1e000, script_native_int_divide_1e000) {
    IntDivideStep(ctx, ScalarSlotsOf(ctx, kIntDivide));
    ScalarReturn(ctx, kIntDivide);
}
GUEST_FUNCTION(0x1e020, script_native_int_add) { RunScalarNative(ctx, kIntAdd, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e06c, script_native_int_add_1e06c);
GUEST_FUNCTION(0x1e090, script_native_int_subtract) { RunScalarNative(ctx, kIntSubtract, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e0d1, script_native_int_subtract_1e0d1);
GUEST_FUNCTION(0x1e100, script_native_int_shift_left) { RunScalarNative(ctx, kIntShiftLeft, kScalarStart); }
GUEST_FUNCTION(0x1e170, script_native_int_shift_right) { RunScalarNative(ctx, kIntShiftRight, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e1cc, script_native_int_shift_right_1e1cc);
GUEST_FUNCTION(0x1e1e0, script_native_int_less) { RunScalarNative(ctx, kIntLess, kScalarStart); }
// Filler before the next routine runs into it.
GUEST_ENTRY(0x1e24d, script_native_int_greater_1e24d) { RunScalarNative(ctx, kIntGreater, kScalarStart); }
GUEST_FUNCTION(0x1e250, script_native_int_greater) { RunScalarNative(ctx, kIntGreater, kScalarStart); }
GUEST_ENTRY(0x1e2bb, script_native_int_less_equal_1e2bb) { RunScalarNative(ctx, kIntLessEqual, kScalarStart); }
GUEST_FUNCTION(0x1e2c0, script_native_int_less_equal) { RunScalarNative(ctx, kIntLessEqual, kScalarStart); }
GUEST_FUNCTION(0x1e330, script_native_int_greater_equal) { RunScalarNative(ctx, kIntGreaterEqual, kScalarStart); }
GUEST_FUNCTION(0x1e3a0, script_native_int_equal) { RunScalarNative(ctx, kIntEqual, kScalarStart); }
GUEST_FUNCTION(0x1e410, script_native_int_and) { RunScalarNative(ctx, kIntAnd, kScalarStart); }
// The end-of-parameters step: both operands fetched.
GUEST_ENTRY(0x1e461, script_native_int_and_1e461) { RunScalarNative(ctx, kIntAnd, kScalarEndByte); }
GUEST_ENTRY(0x1e479, script_native_int_xor_1e479) { RunScalarNative(ctx, kIntXor, kScalarStart); }
GUEST_ENTRY(0x1e47f, script_native_int_xor_1e47f) { RunScalarNative(ctx, kIntXor, kScalarStart); }
GUEST_FUNCTION(0x1e480, script_native_int_xor) { RunScalarNative(ctx, kIntXor, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e4bc, script_native_int_xor_1e4bc);
GUEST_FUNCTION(0x1e4f0, script_native_int_or) { RunScalarNative(ctx, kIntOr, kScalarStart); }
GUEST_FUNCTION(0x1e560, script_native_int_multiply_assign_float) { RunScalarNative(ctx, kIntMultiplyAssignFloat, kScalarStart); }
GUEST_FUNCTION(0x1e600, script_native_int_divide_assign_float) { RunScalarNative(ctx, kIntDivideAssignFloat, kScalarStart); }
GUEST_ENTRY(0x1e6b4, script_native_int_add_assign_1e6b4) { RunScalarNative(ctx, kIntAddAssign, kScalarStart); }
GUEST_FUNCTION(0x1e6c0, script_native_int_add_assign) { RunScalarNative(ctx, kIntAddAssign, kScalarStart); }
GUEST_FUNCTION(0x1e750, script_native_int_subtract_assign) { RunScalarNative(ctx, kIntSubtractAssign, kScalarStart); }
GUEST_FUNCTION(0x1e7e0, script_native_int_pre_increment) { RunScalarNative(ctx, kIntPreIncrement, kScalarStart); }
GUEST_ENTRY(0x1e83d, script_native_int_pre_decrement_1e83d) { RunScalarNative(ctx, kIntPreDecrement, kScalarStart); }
GUEST_FUNCTION(0x1e840, script_native_int_pre_decrement) { RunScalarNative(ctx, kIntPreDecrement, kScalarStart); }
GUEST_FUNCTION(0x1e8a0, script_native_int_post_increment) { RunScalarNative(ctx, kIntPostIncrement, kScalarStart); }
GUEST_UNTRANSLATED_ENTRY(0x1e8bd, script_native_int_post_increment_1e8bd);
// The operand's handler call: (frame, buffer) pushed, edx the opcode, ecx the object.
GUEST_ENTRY(0x1e8c8, script_native_int_post_increment_1e8c8) { RunScalarNative(ctx, kIntPostIncrement, kScalarFetchCall0); }
GUEST_FUNCTION(0x1e900, script_native_int_post_decrement) { RunScalarNative(ctx, kIntPostDecrement, kScalarStart); }
GUEST_FUNCTION(0x1e960, script_native_int_random) { RunScalarNative(ctx, kIntRandom, kScalarStart); }

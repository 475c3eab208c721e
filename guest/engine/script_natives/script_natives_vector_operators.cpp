// Vector operators of the script interpreter: the inline constant, arithmetic,
// comparisons, dot and cross products, and the assignment forms. Each component is
// computed in double and rounded to a float when stored.
#include "guest/engine/script_natives/script_native_operands.h"

namespace guest {
namespace {
// Locals: the first operand at +0, the second at +12 (a float uses its first word, set
// to 0 before its step), the combined vector at +24.
constexpr uint32_t kLocals = 36;
enum Operand { kVector, kFloat };
enum class Op { kNegate, kScale, kMultiply, kAdd, kSubtract, kEqual, kNotEqual, kDot, kCross };

struct Returns {
    uint32_t first, second;
};

double Component(uint32_t v, uint32_t i) { return ReadF32(v + 4 * i); }

void StepOperand(GuestContext* ctx, Operand kind, uint32_t offset, uint32_t return_address) {
    if (kind == kFloat) Write32(ctx->esp + offset, 0);
    NativeStep(ctx, offset, return_address);
}

// The three components of `out` from vectors a and b (or the float at b for kScale).
void Combine(Op op, uint32_t out, uint32_t a, uint32_t b) {
    float r[3];
    for (uint32_t i = 0; i < 3; ++i) {
        double x = Component(a, i);
        switch (op) {
            case Op::kNegate: r[i] = static_cast<float>(-x); break;
            case Op::kScale: r[i] = static_cast<float>(x * ReadF32(b)); break;
            case Op::kMultiply: r[i] = static_cast<float>(x * Component(b, i)); break;
            case Op::kAdd: r[i] = static_cast<float>(x + Component(b, i)); break;
            default: r[i] = static_cast<float>(x - Component(b, i)); break;
        }
    }
    for (uint32_t i = 0; i < 3; ++i) WriteF32(out + 4 * i, r[i]);
}

// Operands in table order, the end byte skipped, then the operator: a vector into the
// result, or (comparisons, dot) one word.
void Binary(GuestContext* ctx, Op op, Operand first, Operand second, const Returns& at, NativeStage stage = kNativeStart) {
    if (stage == kNativeAtExit) return NativeLeave(ctx, kLocals);
    NativeEnterAt(ctx, kLocals, stage);
    if (stage != kNativeAfterFirstStep) StepOperand(ctx, first, 0, at.first);
    if (op != Op::kNegate) StepOperand(ctx, second, 12, at.second);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp, result = NativeResult(ctx, kLocals);
    uint32_t a = first == kFloat ? l + 12 : l, b = first == kFloat ? l : l + 12;
    if (op == Op::kEqual || op == Op::kNotEqual) {
        bool same = ReadF32(l) == ReadF32(l + 12) && ReadF32(l + 4) == ReadF32(l + 16) &&
                    ReadF32(l + 8) == ReadF32(l + 20);
        ctx->eax = same == (op == Op::kEqual) ? 1 : 0;
        Write32(result, ctx->eax);
    } else if (op == Op::kDot) {
        WriteF32(result, static_cast<float>(Component(a, 0) * Component(b, 0) +
                                            (Component(a, 1) * Component(b, 1) + Component(a, 2) * Component(b, 2))));
    } else if (op == Op::kCross) {
        double ax = Component(a, 0), ay = Component(a, 1), az = Component(a, 2);
        double bx = Component(b, 0), by = Component(b, 1), bz = Component(b, 2);
        WriteF32(l + 24, static_cast<float>(ay * bz - by * az));
        WriteF32(l + 28, static_cast<float>(bx * az - ax * bz));
        WriteF32(l + 32, static_cast<float>(by * ax - bx * ay));
        CopyWords(result, l + 24, 3);
    } else {
        Combine(op, l + 24, a, b);
        CopyWords(result, l + 24, 3);
    }
    return NativeLeave(ctx, kLocals);
}

// The variable (or the local copy) read after the second operand, combined, stored back
// and into the result. The division form scales by the reciprocal, without a zero test.
void Assign(GuestContext* ctx, Op op, Operand second, bool reciprocal, const Returns& at, NativeStage stage = kNativeStart) {
    if (stage == kNativeAtExit) return NativeLeave(ctx, kLocals);
    NativeEnterAt(ctx, kLocals, stage);
    uint32_t target = NativeFirstOperand(ctx, true, at.first, stage);
    StepOperand(ctx, second, 12, at.second);
    SkipEndOfParameters(ctx);
    uint32_t l = ctx->esp;
    if (reciprocal) {
        double q = double(ReadF32(kUnitFloat)) / ReadF32(l + 12);
        float r[3];
        for (uint32_t i = 0; i < 3; ++i) r[i] = static_cast<float>(Component(target, i) * q);
        for (uint32_t i = 0; i < 3; ++i) WriteF32(target + 4 * i, r[i]);
    } else {
        Combine(op, target, target, l + 12);
    }
    CopyWords(NativeResult(ctx, kLocals), target, 3);
    return NativeLeave(ctx, kLocals);
}
}  // namespace
}  // namespace guest

// this-call (frame, result), ret 8: three floats of code to the result, each loaded and
// stored as a float (a signalling NaN arrives quieted).
namespace guest {
namespace {
// The floats from byte `from` of the constant on.
void CopyConstant(GuestContext* ctx, uint32_t from) {
    uint32_t frame = Arg(ctx, 0), result = Arg(ctx, 1);
    for (uint32_t c = from; c < 12; c += 4) {
        ctx->eax = Read32(frame + 12);
        FldF32(ctx, ctx->eax);
        FstpF32(ctx, result + c);
        Write32(frame + 12, ctx->eax + 4);
    }
    return Ret(ctx, 8);
}

// The divide-by-float body from `stage` on; kWarningCall is the warning's call with its
// three arguments pushed, kAfterWarning its return with them still on the stack.
enum DivideStage { kDivideStart, kDivideAfterFirstStep, kWarningCall, kAfterWarning };
void DivideFloat(GuestContext* ctx, DivideStage stage) {
    if (stage == kDivideStart) {
        NativeEnter(ctx, kLocals);
        NativeStep(ctx, 0, 0x1fb8e);
    }
    if (stage <= kDivideAfterFirstStep) {
        Write32(ctx->esp + 12, 0);
        NativeStep(ctx, 12, 0x1fba8);
        SkipEndOfParameters(ctx);
    }
    if (stage <= kDivideAfterFirstStep && ReadF32(ctx->esp + 12) != ReadF32(kZeroDivisor)) {
        uint32_t l = ctx->esp;
        double q = double(ReadF32(kUnitFloat)) / ReadF32(l + 12);
        for (uint32_t i = 0; i < 3; ++i) WriteF32(l + 24 + 4 * i, static_cast<float>(Component(l, i) * q));
    } else {
        if (stage <= kDivideAfterFirstStep) LogDivisionByZero(ctx, 0x1fc01);
        if (stage == kWarningCall) Call(ctx, 0x1fc01, output_device_logf_event);
        if (stage != kDivideStart && stage != kDivideAfterFirstStep) ctx->esp += 12;
        for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->esp + 24 + c, 0);
    }
    CopyWords(NativeResult(ctx, kLocals), ctx->esp + 24, 3);
    return NativeLeave(ctx, kLocals);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1f6f0, script_op_vector_constant) { CopyConstant(ctx, 0); }

// tree-check return-address: negation has one operand, so the second operand's step is never made
GUEST_FUNCTION(0x1f940, script_native_vector_negate) { Binary(ctx, Op::kNegate, kVector, kVector, {0x1f971, 0}); }
GUEST_FUNCTION(0x1f9b0, script_native_vector_multiply_float) { Binary(ctx, Op::kScale, kVector, kFloat, {0x1f9d0, 0x1f9f0}); }
GUEST_FUNCTION(0x1fa40, script_native_float_multiply_vector) { Binary(ctx, Op::kScale, kFloat, kVector, {0x1fa60, 0x1fa80}); }
GUEST_FUNCTION(0x1fad0, script_native_vector_multiply_vector) {
    Binary(ctx, Op::kMultiply, kVector, kVector, {0x1fafd, 0x1fb18});
}

// A divisor equal to the float at 0x22a038 warns once and gives (0, 0, 0); any other (a
// NaN too) scales by the reciprocal, formed once in full precision.
GUEST_FUNCTION(0x1fb60, script_native_vector_divide_float) { DivideFloat(ctx, kDivideStart); }

GUEST_FUNCTION(0x1fc40, script_native_vector_add) { Binary(ctx, Op::kAdd, kVector, kVector, {0x1fc60, 0x1fc80}); }
GUEST_FUNCTION(0x1fcd0, script_native_vector_subtract) { Binary(ctx, Op::kSubtract, kVector, kVector, {0x1fcf0, 0x1fd08}); }
GUEST_FUNCTION(0x1fec0, script_native_vector_equal) { Binary(ctx, Op::kEqual, kVector, kVector, {0x1fee0, 0x1ff00}); }
GUEST_FUNCTION(0x1ff50, script_native_vector_not_equal) { Binary(ctx, Op::kNotEqual, kVector, kVector, {0x1ff7a, 0x1ff98}); }
GUEST_FUNCTION(0x1ffe0, script_native_vector_dot) { Binary(ctx, Op::kDot, kVector, kVector, {0x20001, 0x20018}); }
GUEST_FUNCTION(0x20050, script_native_vector_cross) { Binary(ctx, Op::kCross, kVector, kVector, {0x2007b, 0x20082}); }
GUEST_FUNCTION(0x20100, script_native_vector_multiply_assign_float) {
    Assign(ctx, Op::kScale, kFloat, false, {0x20150, 0x20170});
}
GUEST_FUNCTION(0x201a0, script_native_vector_multiply_assign_vector) {
    Assign(ctx, Op::kMultiply, kVector, false, {0x201c8, 0x201f0});
}
GUEST_FUNCTION(0x20240, script_native_vector_divide_assign_float) { Assign(ctx, Op::kScale, kFloat, true, {0x20268, 0x20290}); }
GUEST_FUNCTION(0x202e0, script_native_vector_add_assign) { Assign(ctx, Op::kAdd, kVector, false, {0x20308, 0x20330}); }
GUEST_FUNCTION(0x20380, script_native_vector_subtract_assign) {
    Assign(ctx, Op::kSubtract, kVector, false, {0x203a8, 0x203d0});
}

// Entries in the bytes just before a routine: they run into its body from the start.
GUEST_ENTRY(0x1f6d8, script_op_vector_constant_1f6d8) { return TailCall(ctx, script_op_vector_constant); }
GUEST_ENTRY(0x1f9aa, script_native_vector_multiply_float_1f9aa) { return TailCall(ctx, script_native_vector_multiply_float); }
GUEST_ENTRY(0x1fccd, script_native_vector_subtract_1fccd) { return TailCall(ctx, script_native_vector_subtract); }
GUEST_ENTRY(0x200f7, script_native_vector_multiply_assign_float_200f7) {
    return TailCall(ctx, script_native_vector_multiply_assign_float);
}
GUEST_ENTRY(0x2019b, script_native_vector_multiply_assign_vector_2019b) {
    return TailCall(ctx, script_native_vector_multiply_assign_vector);
}

// Entries that join a body above at a point its frame determines: after the first
// operand's step (at its return), before the first step, at the warning call, at the exit.
GUEST_ENTRY(0x1f708, script_op_vector_constant_1f708) { CopyConstant(ctx, 4); }
// tree-check return-address: negation has one operand, so the second operand's step is never made
GUEST_ENTRY(0x1f971, script_native_vector_negate_1f971) { Binary(ctx, Op::kNegate, kVector, kVector, {0x1f971, 0}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x1fafd, script_native_vector_multiply_vector_1fafd) { Binary(ctx, Op::kMultiply, kVector, kVector, {0x1fafd, 0x1fb18}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x1fb8e, script_native_vector_divide_float_1fb8e) { DivideFloat(ctx, kDivideAfterFirstStep); }
GUEST_ENTRY(0x1fbfa, script_native_vector_divide_float_1fbfa) { DivideFloat(ctx, kWarningCall); }
GUEST_ENTRY(0x1fc01, script_native_vector_divide_float_1fc01) { DivideFloat(ctx, kAfterWarning); }
GUEST_ENTRY(0x1ff7a, script_native_vector_not_equal_1ff7a) { Binary(ctx, Op::kNotEqual, kVector, kVector, {0x1ff7a, 0x1ff98}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x20001, script_native_vector_dot_20001) { Binary(ctx, Op::kDot, kVector, kVector, {0x20001, 0x20018}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x20010, script_native_vector_dot_20010) { Binary(ctx, Op::kDot, kVector, kVector, {0x20001, 0x20018}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x2005b, script_native_vector_cross_2005b) { Binary(ctx, Op::kCross, kVector, kVector, {0x2007b, 0x20082}, kNativeBeforeFirstStep); }
GUEST_ENTRY(0x2007b, script_native_vector_cross_2007b) { Binary(ctx, Op::kCross, kVector, kVector, {0x2007b, 0x20082}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x2010d, script_native_vector_multiply_assign_float_2010d) { Assign(ctx, Op::kScale, kFloat, false, {0x20150, 0x20170}, kNativeBeforeFirstStep); }
GUEST_ENTRY(0x20150, script_native_vector_multiply_assign_float_20150) { Assign(ctx, Op::kScale, kFloat, false, {0x20150, 0x20170}, kNativeAfterFirstStep); }
GUEST_ENTRY(0x20193, script_native_vector_multiply_assign_float_20193) { Assign(ctx, Op::kScale, kFloat, false, {0x20150, 0x20170}, kNativeAtExit); }
GUEST_ENTRY(0x20254, script_native_vector_divide_assign_float_20254) { Assign(ctx, Op::kScale, kFloat, true, {0x20268, 0x20290}, kNativeBeforeFirstStep); }
GUEST_ENTRY(0x2040e, script_native_vector_subtract_assign_2040e) { Assign(ctx, Op::kSubtract, kVector, false, {0x203a8, 0x203d0}, kNativeAtExit); }

// Entries inside the result computations, or at bytes inside an instruction, given only
// by their place in the bodies above (generated from the list of
// this stretch's dispatch entries).
GUEST_UNTRANSLATED_ENTRY(0x1fbd2, script_native_vector_divide_float_1fbd2);
GUEST_UNTRANSLATED_ENTRY(0x1fd1e, script_native_vector_subtract_1fd1e);
GUEST_UNTRANSLATED_ENTRY(0x20002, script_native_vector_dot_20002);
GUEST_UNTRANSLATED_ENTRY(0x20003, script_native_vector_dot_20003);
GUEST_UNTRANSLATED_ENTRY(0x20020, script_native_vector_dot_20020);
GUEST_UNTRANSLATED_ENTRY(0x20021, script_native_vector_dot_20021);
GUEST_UNTRANSLATED_ENTRY(0x20022, script_native_vector_dot_20022);
GUEST_UNTRANSLATED_ENTRY(0x20023, script_native_vector_dot_20023);
GUEST_UNTRANSLATED_ENTRY(0x20024, script_native_vector_dot_20024);
GUEST_UNTRANSLATED_ENTRY(0x20025, script_native_vector_dot_20025);
GUEST_UNTRANSLATED_ENTRY(0x20026, script_native_vector_dot_20026);
GUEST_UNTRANSLATED_ENTRY(0x20027, script_native_vector_dot_20027);
GUEST_UNTRANSLATED_ENTRY(0x20028, script_native_vector_dot_20028);
GUEST_UNTRANSLATED_ENTRY(0x20029, script_native_vector_dot_20029);
GUEST_UNTRANSLATED_ENTRY(0x2002a, script_native_vector_dot_2002a);
GUEST_UNTRANSLATED_ENTRY(0x2002b, script_native_vector_dot_2002b);
GUEST_UNTRANSLATED_ENTRY(0x2002c, script_native_vector_dot_2002c);
GUEST_UNTRANSLATED_ENTRY(0x2002d, script_native_vector_dot_2002d);
GUEST_UNTRANSLATED_ENTRY(0x2002f, script_native_vector_dot_2002f);
GUEST_UNTRANSLATED_ENTRY(0x20037, script_native_vector_dot_20037);
GUEST_UNTRANSLATED_ENTRY(0x2003a, script_native_vector_dot_2003a);
GUEST_UNTRANSLATED_ENTRY(0x2003b, script_native_vector_dot_2003b);
GUEST_UNTRANSLATED_ENTRY(0x2003c, script_native_vector_dot_2003c);
GUEST_UNTRANSLATED_ENTRY(0x2003d, script_native_vector_dot_2003d);
GUEST_UNTRANSLATED_ENTRY(0x2003e, script_native_vector_dot_2003e);
GUEST_UNTRANSLATED_ENTRY(0x2003f, script_native_vector_dot_2003f);
GUEST_UNTRANSLATED_ENTRY(0x20040, script_native_vector_dot_20040);
GUEST_UNTRANSLATED_ENTRY(0x2005c, script_native_vector_cross_2005c);
GUEST_UNTRANSLATED_ENTRY(0x2005d, script_native_vector_cross_2005d);
GUEST_UNTRANSLATED_ENTRY(0x2005e, script_native_vector_cross_2005e);
GUEST_UNTRANSLATED_ENTRY(0x2005f, script_native_vector_cross_2005f);
GUEST_UNTRANSLATED_ENTRY(0x20060, script_native_vector_cross_20060);
GUEST_UNTRANSLATED_ENTRY(0x2007c, script_native_vector_cross_2007c);
GUEST_UNTRANSLATED_ENTRY(0x2007d, script_native_vector_cross_2007d);
GUEST_UNTRANSLATED_ENTRY(0x2007e, script_native_vector_cross_2007e);
GUEST_UNTRANSLATED_ENTRY(0x20087, script_native_vector_cross_20087);
GUEST_UNTRANSLATED_ENTRY(0x200a1, script_native_vector_cross_200a1);
GUEST_UNTRANSLATED_ENTRY(0x200a2, script_native_vector_cross_200a2);
GUEST_UNTRANSLATED_ENTRY(0x200a3, script_native_vector_cross_200a3);
GUEST_UNTRANSLATED_ENTRY(0x200a4, script_native_vector_cross_200a4);
GUEST_UNTRANSLATED_ENTRY(0x200a5, script_native_vector_cross_200a5);
GUEST_UNTRANSLATED_ENTRY(0x200a6, script_native_vector_cross_200a6);
GUEST_UNTRANSLATED_ENTRY(0x200a7, script_native_vector_cross_200a7);
GUEST_UNTRANSLATED_ENTRY(0x200a8, script_native_vector_cross_200a8);
GUEST_UNTRANSLATED_ENTRY(0x200aa, script_native_vector_cross_200aa);
GUEST_UNTRANSLATED_ENTRY(0x200ab, script_native_vector_cross_200ab);
GUEST_UNTRANSLATED_ENTRY(0x200ac, script_native_vector_cross_200ac);
GUEST_UNTRANSLATED_ENTRY(0x200ad, script_native_vector_cross_200ad);
GUEST_UNTRANSLATED_ENTRY(0x200ae, script_native_vector_cross_200ae);
GUEST_UNTRANSLATED_ENTRY(0x200af, script_native_vector_cross_200af);
GUEST_UNTRANSLATED_ENTRY(0x200b0, script_native_vector_cross_200b0);
GUEST_UNTRANSLATED_ENTRY(0x200b1, script_native_vector_cross_200b1);
GUEST_UNTRANSLATED_ENTRY(0x200b2, script_native_vector_cross_200b2);
GUEST_UNTRANSLATED_ENTRY(0x200b3, script_native_vector_cross_200b3);
GUEST_UNTRANSLATED_ENTRY(0x200b4, script_native_vector_cross_200b4);
GUEST_UNTRANSLATED_ENTRY(0x200b5, script_native_vector_cross_200b5);
GUEST_UNTRANSLATED_ENTRY(0x200b6, script_native_vector_cross_200b6);
GUEST_UNTRANSLATED_ENTRY(0x200b7, script_native_vector_cross_200b7);
GUEST_UNTRANSLATED_ENTRY(0x200b8, script_native_vector_cross_200b8);
GUEST_UNTRANSLATED_ENTRY(0x200b9, script_native_vector_cross_200b9);
GUEST_UNTRANSLATED_ENTRY(0x200ba, script_native_vector_cross_200ba);
GUEST_UNTRANSLATED_ENTRY(0x200bb, script_native_vector_cross_200bb);
GUEST_UNTRANSLATED_ENTRY(0x200bc, script_native_vector_cross_200bc);
GUEST_UNTRANSLATED_ENTRY(0x200bd, script_native_vector_cross_200bd);
GUEST_UNTRANSLATED_ENTRY(0x200be, script_native_vector_cross_200be);
GUEST_UNTRANSLATED_ENTRY(0x200bf, script_native_vector_cross_200bf);
GUEST_UNTRANSLATED_ENTRY(0x200d7, script_native_vector_cross_200d7);
GUEST_UNTRANSLATED_ENTRY(0x20353, script_native_vector_add_assign_20353);

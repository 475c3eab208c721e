// Vector operators against their formulas evaluated here in double with a float store
// per component, on seeded random inputs (every other one a cancelling set, so a
// reordered sum shows), with the description's edge rows.
#include <cmath>
#include <iterator>
#include <map>

#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kConstant = 0x1f6f0, kNegate = 0x1f940, kMulFloat = 0x1f9b0, kFloatMul = 0x1fa40,
                   kMulVector = 0x1fad0, kDivide = 0x1fb60, kAdd = 0x1fc40, kSubtract = 0x1fcd0, kEqual = 0x1fec0,
                   kNotEqual = 0x1ff50, kDot = 0x1ffe0, kCross = 0x20050, kMulAssignFloat = 0x20100,
                   kMulAssignVector = 0x201a0, kDivAssign = 0x20240, kAddAssign = 0x202e0, kSubtractAssign = 0x20380;

using Vec = std::vector<float>;
using VectorOperators = NativeFixture;

// The return address of each operand step, per routine: a stack dump shows them, and an
// entry after the first step lies at that step's return.
const std::map<uint32_t, std::vector<uint32_t>> kStepReturns{
    {kNegate, {0x1f971}},           {kMulFloat, {0x1f9d0, 0x1f9f0}},     {kFloatMul, {0x1fa60, 0x1fa80}},
    {kMulVector, {0x1fafd, 0x1fb18}}, {kDivide, {0x1fb8e, 0x1fba8}},       {kAdd, {0x1fc60, 0x1fc80}},
    {kSubtract, {0x1fcf0, 0x1fd08}},  {kEqual, {0x1fee0, 0x1ff00}},        {kNotEqual, {0x1ff7a, 0x1ff98}},
    {kDot, {0x20001, 0x20018}},       {kCross, {0x2007b, 0x20082}},        {kMulAssignFloat, {0x20150, 0x20170}},
    {kMulAssignVector, {0x201c8, 0x201f0}}, {kDivAssign, {0x20268, 0x20290}}, {kAddAssign, {0x20308, 0x20330}},
    {kSubtractAssign, {0x203a8, 0x203d0}},
};
// The steps' returns of the routine whose body holds `entry`.
const std::vector<uint32_t>& StepReturnsAround(uint32_t entry) {
    return std::prev(kStepReturns.upper_bound(entry))->second;
}

Vec Each(const Vec& a, const Vec& b, double (*f)(double, double)) {
    return {Flt(f(a[0], b[0])), Flt(f(a[1], b[1])), Flt(f(a[2], b[2]))};
}
double Mul(double a, double b) { return a * b; }
double Sum(double a, double b) { return a + b; }
double Diff(double a, double b) { return a - b; }

TEST_F(VectorOperators, ConstantCopiesThreeFloatsOfCode) {
    uint32_t bytes = AllocData(16);
    WriteWords(bytes, {Bits(1.5f), 0x80000000u, Bits(-3e-39f), 0x16161616u});
    uint32_t frame = AllocData(20);
    WriteWords(frame, {0, 0, object, bytes, 0});
    uint32_t result = AllocData(12);
    CallThiscall(kConstant, object, {frame, result});
    EXPECT_EQ(WordsAt(result), (std::vector<uint32_t>{Bits(1.5f), 0x80000000u, Bits(-3e-39f)}));
    EXPECT_EQ(ReadGuestU32(frame + 12), bytes + 12);
    // The entry in the bytes before runs the same.
    WriteWords(frame, {0, 0, object, bytes, 0});
    CallThiscall(0x1f6d8, object, {frame, result});
    EXPECT_EQ(ReadGuestU32(frame + 12), bytes + 12);
    // Each float goes through the x87 stack: signalling NaNs arrive quieted, quiet ones and
    // infinities unchanged.
    WriteWords(bytes, {0x7F800001u, 0xFF812345u, 0x7FC00007u});
    WriteWords(frame, {0, 0, object, bytes, 0});
    CallThiscall(kConstant, object, {frame, result});
    EXPECT_EQ(WordsAt(result), (std::vector<uint32_t>{0x7FC00001u, 0xFFC12345u, 0x7FC00007u}));
}

TEST_F(VectorOperators, ArithmeticMatchesTheFormulas) {
    for (int i = 0; i < 1500; ++i) {
        Vec a = i % 2 ? RandomVector() : CancellingValues(3), b = i % 2 ? RandomVector() : CancellingValues(3);
        float f = Uniform(-4, 4);
        Vec fv{f, f, f};
        ASSERT_EQ(WordsAt(RunNative(kNegate, {VectorOperand(a)})), FloatBits({-a[0], -a[1], -a[2]}));
        ASSERT_EQ(WordsAt(RunNative(kMulFloat, {VectorOperand(a), FloatOperand(f)})), FloatBits(Each(a, fv, Mul)));
        ASSERT_EQ(WordsAt(RunNative(kFloatMul, {FloatOperand(f), VectorOperand(a)})), FloatBits(Each(a, fv, Mul)));
        ASSERT_EQ(WordsAt(RunNative(kMulVector, {VectorOperand(a), VectorOperand(b)})), FloatBits(Each(a, b, Mul)));
        ASSERT_EQ(WordsAt(RunNative(kAdd, {VectorOperand(a), VectorOperand(b)})), FloatBits(Each(a, b, Sum)));
        ASSERT_EQ(WordsAt(RunNative(kSubtract, {VectorOperand(a), VectorOperand(b)})), FloatBits(Each(a, b, Diff)));
        double dot = double(a[0]) * b[0] + (double(a[1]) * b[1] + double(a[2]) * b[2]);
        ASSERT_EQ(ReadGuestU32(RunNative(kDot, {VectorOperand(a), VectorOperand(b)})), Bits(Flt(dot))) << i;
        Vec cross{Flt(double(a[1]) * b[2] - double(b[1]) * a[2]), Flt(double(b[0]) * a[2] - double(a[0]) * b[2]),
                  Flt(double(b[1]) * a[0] - double(b[0]) * a[1])};
        ASSERT_EQ(WordsAt(RunNative(kCross, {VectorOperand(a), VectorOperand(b)})), FloatBits(cross)) << i;
        double q = double(kOne) / f;
        Vec quotient{Flt(a[0] * q), Flt(a[1] * q), Flt(a[2] * q)};
        ASSERT_EQ(WordsAt(RunNative(kDivide, {VectorOperand(a), FloatOperand(f)})), FloatBits(quotient)) << i;
        uint32_t variable = Variable(FloatBits(a));
        ASSERT_EQ(WordsAt(RunNative(kDivAssign, {Operand({}, variable), FloatOperand(f)})), FloatBits(quotient));
        ASSERT_EQ(WordsAt(variable), FloatBits(quotient));
    }
    // The inner sum y + z first: a left-to-right sum would give 0.
    EXPECT_EQ(F(RunNative(kDot, {VectorOperand({1, 1e20f, -1e20f}), VectorOperand({1, 1, 1})})), 1.0f);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(VectorOperators, OperandStepsPushTheirRoutinesReturnAddresses) {
    for (const auto& [routine, returns] : kStepReturns) {
        operand_returns.clear();
        std::vector<uint8_t> slots{VectorOperand({1, 2, 3}, routine >= kMulAssignFloat ? Variable({0, 0, 0}) : 0)};
        if (returns.size() == 2) slots.push_back(routine == kDivide || routine == kMulAssignFloat || routine == kDivAssign
                                                    ? FloatOperand(2)
                                                    : VectorOperand({4, 5, 6}));
        if (routine == kFloatMul) slots = {FloatOperand(2), VectorOperand({4, 5, 6})};
        RunNative(routine, slots);
        EXPECT_EQ(operand_returns, returns) << std::hex << routine;
    }
}

TEST_F(VectorOperators, DivisionByTheZeroConstantWarnsOnce) {
    EXPECT_EQ(WordsAt(RunNative(kDivide, {VectorOperand({1, 2, 3}), FloatOperand(kNearlyZero)})),
              (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].args, (std::vector<uint32_t>{kDevice, 767, 0x22f308}));
    // A NaN divisor multiplies by its (NaN) reciprocal without a warning.
    for (uint32_t w : WordsAt(RunNative(kDivide, {VectorOperand({1, 2, 3}), FloatOperand(NAN)})))
        EXPECT_TRUE(std::isnan(FromBits(w)));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(VectorOperators, Comparisons) {
    struct Row {
        Vec a, b;
        uint32_t equal;
    } rows[] = {
        {{1, 2, 3}, {1, 2, 3}, 1},
        {{0.0f, -0.0f, 5}, {-0.0f, 0.0f, 5}, 1},
        {{1, 2, NAN}, {1, 2, NAN}, 0},
        {{NAN, 2, 3}, {1, 2, 3}, 0},
        {{1, 2, 3}, {1, 2.0000002f, 3}, 0},
        {{1, 2, 3}, {1, 2, 4}, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ReadGuestU32(RunNative(kEqual, {VectorOperand(r.a), VectorOperand(r.b)})), r.equal);
        EXPECT_EQ(ReadGuestU32(RunNative(kNotEqual, {VectorOperand(r.a), VectorOperand(r.b)})), 1 - r.equal);
    }
}

TEST_F(VectorOperators, AssignmentForms) {
    struct Form {
        uint32_t entry;
        bool float_operand;
        double (*f)(double, double);
    } forms[] = {{kMulAssignFloat, true, Mul}, {kMulAssignVector, false, Mul}, {kAddAssign, false, Sum},
                 {kSubtractAssign, false, Diff}};
    for (int i = 0; i < 300; ++i) {
        Vec v = RandomVector(), w = RandomVector(), changed = RandomVector();
        float f = Uniform(-4, 4);
        for (const Form& form : forms) {
            Vec second = form.float_operand ? Vec{f, f, f} : w;
            uint32_t variable = Variable(FloatBits(v));
            // The second operand rewrites the variable: the new value is combined.
            uint8_t op2 = form.float_operand ? FloatOperand(f, [&] { StoreWords(variable, FloatBits(changed)); })
                                             : Operand(FloatBits(w), 0, [&] { StoreWords(variable, FloatBits(changed)); });
            Vec want = Each(changed, second, form.f);
            ASSERT_EQ(WordsAt(RunNative(form.entry, {VectorOperand(v, variable), op2})), FloatBits(want)) << i;
            ASSERT_EQ(WordsAt(variable), FloatBits(want));
            // No variable: only the result receives the combination.
            uint8_t plain = form.float_operand ? FloatOperand(f) : VectorOperand(w);
            ASSERT_EQ(WordsAt(RunNative(form.entry, {VectorOperand(v), plain})), FloatBits(Each(v, second, form.f)));
            ASSERT_EQ(WordsAt(variable), FloatBits(want));
            // The same where the first operand's step leaves the global naming an earlier
            // variable: the global is cleared before the step, so that variable stays.
            WriteGuestU32(kVariable, variable);
            plain = form.float_operand ? FloatOperand(f) : VectorOperand(w);
            ASSERT_EQ(WordsAt(RunNative(form.entry, {Operand(FloatBits(v), kKeepsVariable), plain})),
                      FloatBits(Each(v, second, form.f)));
            ASSERT_EQ(WordsAt(variable), FloatBits(want));
        }
    }
    // The entries just before two of them run them from the start.
    uint32_t variable = Variable(FloatBits({1, 2, 3}));
    RunNative(0x200f7, {Operand({}, variable), FloatOperand(2)});
    RunNative(0x2019b, {Operand({}, variable), VectorOperand({3, 3, 3})});
    EXPECT_EQ(WordsAt(variable), FloatBits({6, 12, 18}));
    EXPECT_EQ(WordsAt(RunNative(0x1f9aa, {VectorOperand({1, 2, 3}), FloatOperand(2)})), FloatBits({2, 4, 6}));
    EXPECT_EQ(WordsAt(RunNative(0x1fccd, {VectorOperand({1, 2, 3}), VectorOperand({1, 1, 1})})), FloatBits({0, 1, 2}));
}

// Entries that join a body past its start (after the first step, before it, at the
// warning call, at the exit) finish the routine from there.
TEST_F(VectorOperators, SecondaryEntriesFinishTheirBody) {
    constexpr uint32_t kLocals = 36, kNoResult = 0xCDCDCDCD;
    const std::vector<uint32_t> untouched{kNoResult, kNoResult, kNoResult};
    const std::vector<uint32_t> warning{kDevice, 767, 0x22f308};
    double unit = F(0x22f1d4);
    uint32_t variable = Variable(FloatBits({1, 2, 3}));
    struct Row {
        uint32_t entry;
        std::vector<uint32_t> first;
        std::vector<uint8_t> slots;
        std::vector<uint32_t> want;
        bool end_byte = true;
        std::vector<uint32_t> pushed = {};
        uint32_t variable_global = 0;
    } rows[] = {
        {0x1f971, FloatBits({1, -2, 0}), {}, FloatBits({-1, 2, -0.0f})},
        {0x1fafd, FloatBits({1, 2, 3}), {VectorOperand({2, 3, 4})}, FloatBits({2, 6, 12})},
        {0x1fb8e, FloatBits({2, 4, 8}), {FloatOperand(2)},
         FloatBits({Flt(2 * (unit / 2)), Flt(4 * (unit / 2)), Flt(8 * (unit / 2))})},
        {0x1fbfa, FloatBits({2, 4, 8}), {}, {0, 0, 0}, false, warning},
        {0x1fc01, FloatBits({2, 4, 8}), {}, {0, 0, 0}, false, warning},
        {0x1ff7a, FloatBits({1, 2, 3}), {VectorOperand({1, 2, 3})}, {0, kNoResult, kNoResult}},
        {0x20001, FloatBits({1, 1e20f, -1e20f}), {VectorOperand({1, 1, 1})}, {Bits(1.0f), kNoResult, kNoResult}},
        {0x20010, FloatBits({1, 1e20f, -1e20f}), {VectorOperand({1, 1, 1})}, {Bits(1.0f), kNoResult, kNoResult}},
        {0x2005b, {}, {VectorOperand({1, 0, 0}), VectorOperand({0, 1, 0})}, FloatBits({0, 0, 1})},
        {0x2007b, FloatBits({0, 1, 0}), {VectorOperand({1, 0, 0})}, FloatBits({0, 0, -1})},
        {0x2010d, {}, {Operand({}, variable), FloatOperand(2)}, FloatBits({2, 4, 6})},
        {0x20150, {}, {FloatOperand(3)}, FloatBits({6, 12, 18}), true, {}, variable},
        {0x20193, {}, {}, untouched, false},
        {0x20254, {}, {Operand({}, variable), FloatOperand(6)},
         FloatBits({Flt(6 * (unit / 6)), Flt(12 * (unit / 6)), Flt(18 * (unit / 6))})},
        {0x2040e, {}, {}, untouched, false},
    };
    for (const Row& r : rows) {
        warnings.clear();
        WriteGuestU32(kVariable, r.variable_global);
        operand_returns.clear();
        uint32_t result = RunNativeFrom(r.entry, kLocals, r.first, r.slots, r.end_byte, r.pushed);
        EXPECT_EQ(WordsAt(result), r.want) << std::hex << r.entry;
        // The steps still to run return where their routine's do.
        const std::vector<uint32_t>& all = StepReturnsAround(r.entry);
        ASSERT_EQ(operand_returns.size(), r.slots.size()) << std::hex << r.entry;
        EXPECT_EQ(operand_returns, std::vector<uint32_t>(all.end() - r.slots.size(), all.end())) << std::hex << r.entry;
        // Only the entry at the warning call logs it; the one after it does not again.
        ASSERT_EQ(warnings.size(), r.entry == 0x1fbfa ? 1u : 0u) << std::hex << r.entry;
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].args, warning);
        }
    }

    // The constant entered after its first float copies the other two.
    uint32_t bytes = AllocData(16);
    WriteWords(bytes, {Bits(1.5f), Bits(-2.5f), Bits(7.0f), 0x16161616u});
    uint32_t frame = AllocData(20);
    WriteWords(frame, {0, 0, object, bytes + 4, 0});
    uint32_t result = AllocData(12);
    StoreWords(result, {Bits(1.5f), kNoResult, kNoResult});
    PrepareCall({frame, result});
    LookupGuestFunction(0x1f708)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(WordsAt(result), FloatBits({1.5f, -2.5f, 7.0f}));
    EXPECT_EQ(ReadGuestU32(frame + 12), bytes + 12);
}
}  // namespace TW_TEST_FILE_ID

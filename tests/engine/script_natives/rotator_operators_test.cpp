// Rotator operators: the constant, equality, scaling through the control word's rounding
// (compared with the product rounded to a float and converted to nearest-even), wrapping
// sums, the division warning and the assignment forms.
#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
// Runs the rotator natives at these guest addresses over operand expressions and compares the
// result words with literal values or with RefScale. The assignment forms are also checked through
// a guest variable, which must end up holding the same words as the result. Two further tests work
// on addresses inside the routines: one records where the first operand returns, the other enters
// at such points directly and lets the body finish. Warnings accumulate within a test, so their
// count is checked against what earlier steps left.
constexpr uint32_t kConstant = 0x1f6b0, kEqual = 0x20820, kNotEqual = 0x208b0, kMulFloat = 0x20940,
                   kFloatMul = 0x209c0, kDivide = 0x20a40, kMulAssign = 0x20b10, kDivAssign = 0x20bb0,
                   kAdd = 0x20c50, kSubtract = 0x20cd0, kAddAssign = 0x20d50, kSubtractAssign = 0x20df0;

// Each word is taken as signed before it is widened, so 0xFFFFFFFF scales as -1 and not as
// 4294967295. The product is formed in double and narrowed by Flt before the integer conversion;
// leaving out the narrowing would change results above 2^24.
std::vector<uint32_t> RefScale(const std::vector<uint32_t>& r, float f) {
    std::vector<uint32_t> out;
    for (uint32_t c : r) out.push_back(RefToInt(Flt(double(static_cast<int32_t>(c)) * f)));
    return out;
}

using RotatorOperators = NativeFixture;

// The constant's operand is the code itself, so the frame is built by hand with its code pointer
// (offset 12) on the data. The fourth word lies past the constant: the pointer must stop in front
// of it, at bytes + 12.
TEST_F(RotatorOperators, ConstantCopiesTwelveBytesOfCode) {
    uint32_t bytes = AllocData(16);
    WriteWords(bytes, {0x80000001u, 0xFFFF0000u, 0x00012345u, 0x16161616u});
    uint32_t frame = AllocData(20);
    WriteWords(frame, {0, 0, object, bytes, 0});
    uint32_t result = AllocData(12);
    CallThiscall(kConstant, object, {frame, result});
    EXPECT_EQ(WordsAt(result), (std::vector<uint32_t>{0x80000001u, 0xFFFF0000u, 0x00012345u}));
    EXPECT_EQ(ReadGuestU32(frame + 12), bytes + 12);
}

// The first row differs only above the low 16 bits (65536 against 0), so a comparison of 16-bit
// angles would wrongly call it equal. The other unequal rows differ in the second or third word
// alone, which shows that the comparison does not stop early.
TEST_F(RotatorOperators, EqualityComparesWholeWords) {
    struct Row {
        std::vector<uint32_t> a, b;
        uint32_t equal;
    } rows[] = {
        {{0, 0, 0}, {65536, 0, 0}, 0},
        {{1, 2, 3}, {1, 2, 3}, 1},
        {{1, 2, 3}, {1, 2, 4}, 0},
        {{1, 2, 3}, {1, 5, 3}, 0},
        {{0x80000000u, 7, 9}, {0x80000000u, 7, 9}, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ReadGuestU32(RunNative(kEqual, {Operand(r.a), Operand(r.b)})), r.equal);
        EXPECT_EQ(ReadGuestU32(RunNative(kNotEqual, {Operand(r.a), Operand(r.b)})), 1 - r.equal);
    }
}

// The halves in row two separate nearest-even from other roundings: 0.5 gives 0, 1.5 gives 2 and
// 2.5 gives 2. In row three 16777217 has no float of its own and becomes 16777216 even with factor
// 1. In row four 0x40000000 * 4 is 2^32, outside a signed word, and converts to 0x80000000.
TEST_F(RotatorOperators, ScalingRoundsTheFloatProductToNearestEven) {
    struct Row {
        std::vector<uint32_t> r;
        float f;
        std::vector<uint32_t> want;
    } rows[] = {
        {{100, 200, 300}, 0.5f, {50, 100, 150}},
        {{1, 3, 5}, 0.5f, {0, 2, 2}},
        {{16777217, 0, 0xFFFFFFFFu}, 1.0f, {16777216, 0, 0xFFFFFFFFu}},
        {{0x40000000, 5, 0}, 4.0f, {0x80000000u, 20, 0}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(WordsAt(RunNative(kMulFloat, {Operand(r.r), FloatOperand(r.f)})), r.want);
        EXPECT_EQ(WordsAt(RunNative(kFloatMul, {FloatOperand(r.f), Operand(r.r)})), r.want);
    }
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint32_t> r = RandomRotator();
        // Odd rounds use angles below 0x40000. With factors from -3 to 3 their products stay under
        // 786432 in magnitude, so these rounds exercise fractional rounding and not the
        // out-of-range result.
        if (i % 2) r = {Word() % 0x40000, Word() % 0x40000, Word() % 0x40000};
        float f = Uniform(-3, 3);
        ASSERT_EQ(WordsAt(RunNative(kMulFloat, {Operand(r), FloatOperand(f)})), RefScale(r, f)) << i;
        ASSERT_EQ(WordsAt(RunNative(kFloatMul, {FloatOperand(f), Operand(r)})), RefScale(r, f)) << i;
        // The operand's own value is {1, 2, 3} while the variable holds r. Expecting the scaled r
        // proves that the native reads through the variable and does not use the local copy.
        uint32_t variable = Variable(r);
        ASSERT_EQ(WordsAt(RunNative(kMulAssign, {Operand({1, 2, 3}, variable), FloatOperand(f)})), RefScale(r, f));
        ASSERT_EQ(WordsAt(variable), RefScale(r, f));
    }
}

TEST_F(RotatorOperators, DivisionByTheZeroConstantWarnsOnceAndGivesZero) {
    std::vector<uint32_t> r{1000, 2000, 3000};
    EXPECT_EQ(WordsAt(RunNative(kDivide, {Operand(r), FloatOperand(kNearlyZero)})), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].args, (std::vector<uint32_t>{kDevice, 767, 0x22f308}));
    // 0.0 is not the image's zero constant here: it divides (the factor is infinite).
    EXPECT_EQ(WordsAt(RunNative(kDivide, {Operand(r), FloatOperand(0.0f)})),
              (std::vector<uint32_t>{0x80000000u, 0x80000000u, 0x80000000u}));
    // A NaN divisor does not match the constant either: the products convert to 0x80000000 and the
    // warning count stays at one.
    EXPECT_EQ(WordsAt(RunNative(kDivide, {Operand(r), FloatOperand(NAN)})),
              (std::vector<uint32_t>{0x80000000u, 0x80000000u, 0x80000000u}));
    EXPECT_EQ(warnings.size(), 1u);
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint32_t> v{Word() % 0x100000, Word(), Word() % 0x100000};
        float d = Uniform(0.1f, 9);
        // The reference rounds the reciprocal to a float first and then multiplies by it. Dividing
        // each angle directly would round once less and could disagree with the native.
        float factor = Flt(double(kOne) / d);
        ASSERT_EQ(WordsAt(RunNative(kDivide, {Operand(v), FloatOperand(d)})), RefScale(v, factor)) << i;
        uint32_t variable = Variable(v);
        ASSERT_EQ(WordsAt(RunNative(kDivAssign, {Operand({}, variable), FloatOperand(d)})), RefScale(v, factor));
        ASSERT_EQ(WordsAt(variable), RefScale(v, factor));
    }
    EXPECT_EQ(warnings.size(), 1u);
}

// 0x7FFFFFFF + 1 becomes 0x80000000 and 5 - 7 becomes 0xFFFFFFFE: the words wrap modulo 2^32
// without saturating.
TEST_F(RotatorOperators, SumsAndDifferencesWrap) {
    std::vector<uint32_t> a{0x7FFFFFFF, 5, 0x80000000u}, b{1, 7, 1};
    EXPECT_EQ(WordsAt(RunNative(kAdd, {Operand(a), Operand(b)})), (std::vector<uint32_t>{0x80000000u, 12, 0x80000001u}));
    EXPECT_EQ(WordsAt(RunNative(kSubtract, {Operand(a), Operand(b)})),
              (std::vector<uint32_t>{0x7FFFFFFE, 0xFFFFFFFEu, 0x7FFFFFFF}));
    uint32_t variable = Variable(a);
    EXPECT_EQ(WordsAt(RunNative(kAddAssign, {Operand(a, variable), Operand(b)})),
              (std::vector<uint32_t>{0x80000000u, 12, 0x80000001u}));
    EXPECT_EQ(WordsAt(variable), (std::vector<uint32_t>{0x80000000u, 12, 0x80000001u}));
    // The variable now holds the sum, while the operand still carries the old a. Getting a back
    // means the subtraction started from the variable; starting from the operand would give a - b.
    EXPECT_EQ(WordsAt(RunNative(kSubtractAssign, {Operand(a, variable), Operand(b)})), a);
    EXPECT_EQ(WordsAt(variable), a);
}

TEST_F(RotatorOperators, AssignmentsUseTheVariableAfterTheSecondOperand) {
    // The second operand rewrites the variable: the combination sees the new value.
    uint32_t variable = Variable({10, 20, 30});
    // The handler stores {100, 200, 300} while the second operand is being evaluated, so the sum
    // is 101, 201, 301. A native that fetched the variable earlier would give 11, 21, 31.
    uint8_t changes = Operand({1, 1, 1}, 0, [&] { StoreWords(variable, {100, 200, 300}); });
    EXPECT_EQ(WordsAt(RunNative(kAddAssign, {Operand({10, 20, 30}, variable), changes})),
              (std::vector<uint32_t>{101, 201, 301}));
    EXPECT_EQ(WordsAt(variable), (std::vector<uint32_t>{101, 201, 301}));
    uint8_t scale_changes = FloatOperand(2.0f, [&] { StoreWords(variable, {7, 8, 9}); });
    EXPECT_EQ(WordsAt(RunNative(kMulAssign, {Operand({}, variable), scale_changes})), (std::vector<uint32_t>{14, 16, 18}));
    // No variable: the value is combined on the local copy and only the result changes.
    WriteGuestU32(kVariable, 0xBAD);
    for (uint32_t entry : {kAddAssign, kSubtractAssign}) {
        std::vector<uint32_t> got = WordsAt(RunNative(entry, {Operand({5, 6, 7}), Operand({1, 2, 3})}));
        EXPECT_EQ(got, entry == kAddAssign ? (std::vector<uint32_t>{6, 8, 10}) : (std::vector<uint32_t>{4, 4, 4}));
    }
    EXPECT_EQ(WordsAt(RunNative(kMulAssign, {Operand({5, 6, 7}), FloatOperand(3.0f)})), (std::vector<uint32_t>{15, 18, 21}));
    EXPECT_EQ(WordsAt(RunNative(kDivAssign, {Operand({5, 6, 7}), FloatOperand(0.5f)})),
              RefScale({5, 6, 7}, Flt(double(kOne) / 0.5)));
    // The variable still holds the products of the earlier {7, 8, 9} * 2, so the forms without a
    // variable wrote nothing through its address.
    EXPECT_EQ(WordsAt(variable), (std::vector<uint32_t>{14, 16, 18}));
}

// A first step after which an entry joins the body returns at that entry.
TEST_F(RotatorOperators, FirstStepsReturnWhereTheEntriesAfterThemJoin) {
    struct Row {
        uint32_t routine, after_first_step;
        bool float_first, variable, float_second;
    } rows[] = {
        {kFloatMul, 0x209ea, true, false, false}, {kDivide, 0x20a6b, false, false, true},
        {kDivAssign, 0x20c00, false, true, true}, {kSubtract, 0x20d00, false, false, false},
        {kAddAssign, 0x20d99, false, true, false},
    };
    for (const Row& r : rows) {
        // The return addresses accumulate over calls, so they are cleared for each row; index 0 is
        // then the first operand of this routine.
        operand_returns.clear();
        uint8_t rotator = Operand({4, 5, 6}, r.variable ? Variable({4, 5, 6}) : 0);
        std::vector<uint8_t> slots = r.float_first ? std::vector<uint8_t>{FloatOperand(2), Operand({1, 2, 3})}
                                                   : std::vector<uint8_t>{rotator, r.float_second ? FloatOperand(2)
                                                                                                  : Operand({1, 2, 3})};
        RunNative(r.routine, slots);
        ASSERT_EQ(operand_returns.size(), 2u) << std::hex << r.routine;
        EXPECT_EQ(operand_returns[0], r.after_first_step) << std::hex << r.routine;
    }
}

// Entries that join a body past its start finish the routine from there: at the result
// store (eax the comparison), at the scaling call (its arguments pushed, ecx the rotator),
// after the first step and before it.
TEST_F(RotatorOperators, SecondaryEntriesFinishTheirBody) {
    constexpr uint32_t kLocals = 36;
    double unit = F(0x22f1d4);
    uint32_t scaled = Variable({10, 20, 30}), summed = Variable({1, 2, 3});
    // The rows supply the state an entry expects: locals already filled, operands still to be
    // evaluated, or registers and pushed arguments. At 0x20d00 the first operand {5, 6, 7} is
    // already in the locals, while 0x20cdd still evaluates it; both must give {4, 5, -3}. The row
    // at 0x20d99 adds {-1, 1, 1} to the variable {1, 2, 3} and gives {0, 3, 4}.
    EntryRow rows[] = {
        {0x20920, kLocals, {}, {}, {1}, false, {}, [&](uint32_t) { ctx.eax = 1; }},
        {0x20996, kLocals, {1, 3, 5}, {}, {0, 2, 2}, false, {0, Bits(0.5f)},
         [&](uint32_t b) {
             WriteGuestU32(ctx.esp, b + 24);
             ctx.ecx = b;
         }},
        {0x209ea, kLocals, {Bits(2.0f)}, {Operand({1, 0xFFFFFFFE, 3})}, RefScale({1, 0xFFFFFFFE, 3}, 2.0f)},
        {0x20a6b, kLocals, {10, 20, 30}, {FloatOperand(2)}, RefScale({10, 20, 30}, Flt(unit / 2))},
        {0x20c00, kLocals, {}, {FloatOperand(4)}, RefScale({10, 20, 30}, Flt(unit / 4)), true, {}, {}, scaled},
        {0x20cdd, kLocals, {}, {Operand({5, 6, 7}), Operand({1, 1, 10})}, {4, 5, 0xFFFFFFFD}},
        {0x20d00, kLocals, {5, 6, 7}, {Operand({1, 1, 10})}, {4, 5, 0xFFFFFFFD}},
        {0x20d99, kLocals, {}, {Operand({0xFFFFFFFF, 1, 1})}, {0, 3, 4}, true, {}, {}, summed},
    };
    for (const EntryRow& r : rows) CheckEntry(r);
    EXPECT_TRUE(warnings.empty());
}
}  // namespace TW_TEST_FILE_ID

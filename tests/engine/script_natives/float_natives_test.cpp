// The float operator natives: every operation bit for bit against the single-precision
// result of one double-precision operation on seeded random operands, the comparisons
// over NaN and signed zeros, and the division's warning.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "scalar_fixture.h"

namespace {

// Adds to the scalar fixture a marker in the warning device's global and one guest word,
// variable_, which the tests use as the assignment target and set to a known value before a native
// runs on it.
class FloatNativeTest : public ScalarFixture {
protected:
    static constexpr uint32_t kWarningDevice = 0x2c2efc, kFormat = 0x22f308;
    void SetUp() override {
        ScalarFixture::SetUp();
        WriteGuestU32(kWarningDevice, 0xDE710000);
        variable_ = AllocData(4);
    }
    // Gives the result bits only; a test that also checks how much bytecode was consumed calls Run
    // itself.
    uint32_t Binary(uint32_t entry, float a, float b) { return Run(entry, {ValueF(a), ValueF(b)}).result; }
    uint32_t variable_ = 0;
};

constexpr uint32_t kNegate = 0x1e9c0, kMultiply = 0x1ea70, kDivide = 0x1eae0, kAdd = 0x1ebf0, kSubtract = 0x1ec60,
                   kLess = 0x1ecd0, kGreater = 0x1ed50, kLessEqual = 0x1edd0, kGreaterEqual = 0x1ee50,
                   kEqual = 0x1eed0, kNotEqual = 0x1ef50, kMulAssign = 0x1efd0, kDivAssign = 0x1f050,
                   kAddAssign = 0x1f0d0, kSubAssign = 0x1f150;

// The conversion to float is the one rounding that counts: a product of two floats is exact in
// double, and a sum or quotient rounded to double first still gives the correctly rounded single.
// Returning bits lets signed zeros be told apart.
uint32_t Single(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

// One draw in eight is a power of two from 2^-30 to 2^29 and one in eight a whole number from -100
// to 99, which supplies zeros and equal operands. The rest spread a random mantissa over 80
// exponents.
float RandomFloat(std::mt19937& random) {
    switch (random() % 8) {
        case 0: return std::ldexp(1.0f, static_cast<int>(random() % 60) - 30);
        case 1: return static_cast<float>(static_cast<int>(random() % 200) - 100);
        default: {
            // C++ leaves the order of argument evaluation open, so drawing both numbers inside the
            // ldexp call could give another sequence for the same seed on another compiler.
            const float mantissa = std::uniform_real_distribution<float>(-1, 1)(random);  // before the exponent
            float f = std::ldexp(mantissa, static_cast<int>(random() % 80) - 40);
            return f;
        }
    }
}

TEST_F(FloatNativeTest, ArithmeticRoundsOnceToSinglePrecision) {
    EXPECT_EQ(Binary(kDivide, 1.0f, 3.0f), Bits(1.0f / 3.0f));
    // 2^24 + 1 lies halfway between two floats, 16777216 and 16777218, and the tie goes to the
    // even one.
    EXPECT_EQ(Binary(kAdd, 16777216.0f, 1.0f), Bits(16777216.0f));
    // Negation flips the sign bit; computing 0 - x would give +0 here.
    EXPECT_EQ(Run(kNegate, {ValueF(0.0f)}).result, Bits(-0.0f));
    std::mt19937 random(2231);
    for (int i = 0; i < 2000; ++i) {
        float a = RandomFloat(random), b = RandomFloat(random);
        double da = a, db = b;
        SCOPED_TRACE(::testing::Message() << a << " " << b);
        ASSERT_EQ(Binary(kMultiply, a, b), Single(da * db));
        ASSERT_EQ(Binary(kAdd, a, b), Single(da + db));
        ASSERT_EQ(Binary(kSubtract, a, b), Single(da - db));
        // A zero divisor gives 0 from the plain division, whereas the divide-assign below follows
        // IEEE and gives infinity for a non-zero a.
        ASSERT_EQ(Binary(kDivide, a, b), b == 0.0f ? 0u : Single(da / db));
        ASSERT_EQ(Run(kNegate, {ValueF(a)}).result, Bits(a) ^ 0x80000000u);
        ASSERT_EQ(Binary(kLess, a, b), a < b ? 1u : 0u);
        ASSERT_EQ(Binary(kGreaterEqual, a, b), a >= b ? 1u : 0u);
        // Each assignment native stores its result in variable_, so a is written back before the
        // next one runs.
        WriteFloat(variable_, a);
        ASSERT_EQ(Run(kMulAssign, {Variable(variable_), ValueF(b)}).result, Single(da * db));
        ASSERT_EQ(ReadGuestU32(variable_), Single(da * db));
        WriteFloat(variable_, a);
        ASSERT_EQ(Run(kSubAssign, {Variable(variable_), ValueF(b)}).result, Single(da - db));
        WriteFloat(variable_, a);
        ASSERT_EQ(Run(kAddAssign, {Variable(variable_), ValueF(b)}).result, Single(da + db));
        WriteFloat(variable_, a);
        ASSERT_EQ(Run(kDivAssign, {Variable(variable_), ValueF(b)}).result, Single(da / db));
        ASSERT_EQ(ReadGuestU32(variable_), Single(da / db));
    }
}

TEST_F(FloatNativeTest, ComparisonsOverNanAndSignedZero) {
    // The NaN rows keep less-or-equal from being a negated greater: both must be 0 there, while
    // only not-equal is 1.
    struct Row {
        float a, b;
        uint32_t less, greater, less_equal, greater_equal, equal, not_equal;
    } rows[] = {{NAN, 1.0f, 0, 0, 0, 0, 0, 1},  {1.0f, NAN, 0, 0, 0, 0, 0, 1}, {NAN, NAN, 0, 0, 0, 0, 0, 1},
                {-0.0f, 0.0f, 0, 0, 1, 1, 1, 0}, {1.0f, 2.0f, 1, 0, 1, 0, 0, 1}, {2.0f, 1.0f, 0, 1, 0, 1, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << " " << row.b);
        EXPECT_EQ(Binary(kLess, row.a, row.b), row.less);
        EXPECT_EQ(Binary(kGreater, row.a, row.b), row.greater);
        EXPECT_EQ(Binary(kLessEqual, row.a, row.b), row.less_equal);
        EXPECT_EQ(Binary(kGreaterEqual, row.a, row.b), row.greater_equal);
        EXPECT_EQ(Binary(kEqual, row.a, row.b), row.equal);
        Outcome o = Run(kNotEqual, {ValueF(row.a), ValueF(row.b)});
        EXPECT_EQ(o.result, row.not_equal);
        // Two operand bytes and the end byte.
        EXPECT_EQ(o.consumed, 3u);
    }
}

TEST_F(FloatNativeTest, DivisionByTheImageZeroWarnsOnce) {
    // The constant of the image decides what counts as zero.
    WriteFloat(kZeroConstant, 0.125f);
    // An ordinary division would give 40; the divisor equals the constant, so the result is 0 and
    // a warning is logged.
    EXPECT_EQ(Binary(kDivide, 5.0f, 0.125f), 0u);
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].args[0], 0xDE710000u);  // the device held in the global
    EXPECT_EQ(log_events[0].args[1], 767u);
    EXPECT_EQ(log_events[0].args[2], kFormat);
    EXPECT_EQ(log_events[0].return_address, 0x1eb3au);
    // With the constant at 0.125, a divisor of 0.0 is an ordinary one: it gives infinity and logs
    // nothing. NaN compares unequal to the constant and is divided as well.
    EXPECT_EQ(Binary(kDivide, 5.0f, 0.0f), Bits(INFINITY));
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(Binary(kDivide, 5.0f, NAN))));
    EXPECT_EQ(log_events.size(), 1u);
    WriteFloat(kZeroConstant, 0.0f);
    // -0.0 compares equal to the restored 0.0, so this warns a second time.
    EXPECT_EQ(Binary(kDivide, 5.0f, -0.0f), 0u);
    EXPECT_EQ(log_events.size(), 2u);
    // Divide-assign has no zero test.
    WriteFloat(variable_, 1.0f);
    EXPECT_EQ(Run(kDivAssign, {Variable(variable_), ValueF(0.0f)}).result, Bits(INFINITY));
    EXPECT_EQ(ReadGuestU32(variable_), Bits(INFINITY));
    WriteFloat(variable_, 0.0f);
    Run(kDivAssign, {Variable(variable_), ValueF(0.0f)});
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(ReadGuestU32(variable_))));
    EXPECT_EQ(log_events.size(), 2u);
    // A first operand that is no variable: the result only.
    WriteGuestU32(kPropertyAddress, variable_);
    // The property address still points at variable_, so a store through that stale address would
    // replace the 9.0.
    WriteFloat(variable_, 9.0f);
    EXPECT_EQ(Run(kAddAssign, {ValueF(1.5f), ValueF(2.0f)}).result, Bits(3.5f));
    EXPECT_EQ(ReadGuestU32(variable_), Bits(9.0f));
}

// The target is the first operand's variable, taken before the second operand runs (a
// second operand naming another variable does not move it), and the target's value is read
// after the second operand ran.
TEST_F(FloatNativeTest, AssignmentsReadTheTargetAfterTheSecondOperand) {
    uint32_t other = AllocData(4);
    uint8_t bump = next_bump_slot();
    // Stands in for the second operand's handler: it changes the target to 12, then hands back 3
    // through the result pointer, its second stack argument. Adding 12 to esp drops the return
    // address and both arguments.
    SetSlot(bump, FakeAt([this](GuestContext* c) {
        WriteFloat(variable_, 12.0f);
        WriteGuestU32(ReadGuestU32(c->esp + 8), Bits(3.0f));
        c->esp += 12;
    }));
    // With bump, multiply gives 12 * 3 = 36; a target value read too early would give 6 * 3 = 18.
    struct Row {
        uint32_t entry;
        float with_other, with_bump;   // 6 op 1.5, then 12 op 3
    } rows[] = {{kMulAssign, 9.0f, 36.0f}, {kDivAssign, 4.0f, 4.0f}, {kAddAssign, 7.5f, 15.0f}, {kSubAssign, 4.5f, 9.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.entry);
        WriteFloat(variable_, 6.0f);
        WriteFloat(other, 1.5f);
        EXPECT_EQ(Run(row.entry, {Variable(variable_), Variable(other)}).result, Bits(row.with_other));
        EXPECT_EQ(ReadGuestU32(variable_), Bits(row.with_other));
        EXPECT_EQ(ReadGuestU32(other), Bits(1.5f));
        WriteFloat(variable_, 6.0f);
        EXPECT_EQ(Run(row.entry, {Variable(variable_), bump}).result, Bits(row.with_bump));
        EXPECT_EQ(ReadGuestU32(variable_), Bits(row.with_bump));
    }
}

TEST_F(FloatNativeTest, SecondaryEntriesResumeTheirRoutines) {
    uint32_t result = AllocData(4);
    for (uint32_t entry : {0x1eaabu, 0x1eaafu, 0x1edfdu}) {
        uint32_t frame = MakeFrame({ValueF(3.0f), kEndByte}, MakeObject(), 0);
        PrepareCall({frame, result});
        // The saved esi, the first operand already fetched, and a stale word that the second
        // operand's fetch has to overwrite.
        PushWords({0xE5100000, Bits(1.5f), 0xDEAD});
        ctx.esi = frame;
        Enter(entry);
        // The remaining operand is 3.0: the two multiply entries give 1.5 * 3 = 4.5, and the
        // less-or-equal entry gives 1.
        EXPECT_EQ(ReadGuestU32(result), entry == 0x1edfd ? 1u : Bits(4.5f)) << std::hex << entry;
        EXPECT_EQ(Code(frame) - CodeStart(frame), 2u);
        EXPECT_EQ(ctx.esi, 0xE5100000u);
    }
    // 0x1ecbc, the subtraction's result store: st(0) holds the difference.
    PrepareCall({0, result});
    PushWords({0xE5100000, 0xDEAD, 0xDEAD});
    // Pushes by hand onto the x87 register stack, whose top index counts down modulo 8. The double
    // 0.1 has no exact single form, so the expected bits show that the store rounds.
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = 0.1;
    uint32_t top = ctx.top;
    Enter(0x1ecbc);
    EXPECT_EQ(ReadGuestU32(result), Bits(0.1f));
    // The store pops st(0), which moves the top index back up by one.
    EXPECT_EQ(ctx.top, (top + 1) & 7);
    EXPECT_EQ(ctx.esi, 0xE5100000u);
}

}  // namespace

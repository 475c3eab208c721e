// Minimum, maximum, clamp, about-equal, absolute value and square: the edge rows, and
// seeded random operands against the formulas evaluated here in double precision.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "scalar_fixture.h"

namespace {

// Runs each native on operands encoded as script code and compares the raw 32-bit result word, so
// float checks tell -0.0 from 0.0. Ints and Floats do the encoding and check how much code was
// consumed, while SetUp plants the tolerance that the about-equal rows depend on. Fixed rows pin
// the ties, NaNs and reversed bounds; seeded loops then compare ordinary operands with the same
// comparisons made on the host.
class MinMaxNativeTest : public ScalarFixture {
protected:
    static constexpr uint32_t kTolerance = 0x22f760;
    void SetUp() override {
        ScalarFixture::SetUp();
        WriteGuestU32(kTolerance, 0);
        WriteGuestU32(kTolerance + 4, 0);
        // 0.0390625 is 5/128, exact in binary, so a pair such as 1.0 and 1.0390625 differs by
        // precisely the tolerance.
        WriteF64(kTolerance, 0.0390625);  // distinctive, as a double
    }
    void WriteF64(uint32_t address, double v) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        WriteGuestU32(address, static_cast<uint32_t>(bits));
        // The low word goes at the lower address, the little-endian layout of a double.
        WriteGuestU32(address + 4, static_cast<uint32_t>(bits >> 32));
    }
    uint32_t Ints(uint32_t entry, std::vector<int32_t> operands) {
        std::vector<uint8_t> code;
        for (int32_t v : operands) code.push_back(Value(static_cast<uint32_t>(v)));
        Outcome o = Run(entry, code);
        // One code byte per operand, plus the end-of-parameters byte.
        EXPECT_EQ(o.consumed, operands.size() + 1);
        return o.result;
    }
    uint32_t Floats(uint32_t entry, std::vector<float> operands) {
        std::vector<uint8_t> code;
        for (float v : operands) code.push_back(ValueF(v));
        Outcome o = Run(entry, code);
        EXPECT_EQ(o.consumed, operands.size() + 1);
        return o.result;
    }
};

constexpr uint32_t kIntMin = 0x22c50, kIntMax = 0x22cd0, kIntClamp = 0x22d50, kAboutEqual = 0x22e00,
                   kAbs = 0x22ea0, kSquare = 0x22f00, kFloatMin = 0x22f50, kFloatMax = 0x22fd0,
                   kFloatClamp = 0x23050;

TEST_F(MinMaxNativeTest, IntegersCompareSigned) {
    // With the bounds reversed the low test comes first: 5 is below 10 and gives 10, while 50
    // passes it, is not below 0 and gives 0.
    EXPECT_EQ(Ints(kIntClamp, {5, 10, 0}), 10u);
    EXPECT_EQ(Ints(kIntClamp, {50, 10, 0}), 0u);
    EXPECT_EQ(Ints(kIntClamp, {INT32_MAX, 0, 100}), 100u);
    EXPECT_EQ(Ints(kIntMin, {-1, 0}), static_cast<uint32_t>(-1));
    EXPECT_EQ(Ints(kIntMax, {-1, 0}), 0u);
    EXPECT_EQ(Ints(kIntMin, {7, 7}), 7u);
    std::mt19937 random(2251);
    for (int i = 0; i < 500; ++i) {
        // The random arithmetic shift spreads the bounds from full range down to 0 or -1, and lo
        // may exceed hi.
        int32_t v = static_cast<int32_t>(random()), lo = static_cast<int32_t>(random()) >> (random() % 32),
                hi = static_cast<int32_t>(random()) >> (random() % 32);
        ASSERT_EQ(Ints(kIntMin, {v, lo}), static_cast<uint32_t>(std::min(v, lo)));
        ASSERT_EQ(Ints(kIntMax, {v, lo}), static_cast<uint32_t>(std::max(v, lo)));
        // Written out because std::clamp is undefined when lo is greater than hi.
        ASSERT_EQ(Ints(kIntClamp, {v, lo, hi}), static_cast<uint32_t>(v < lo ? lo : v < hi ? v : hi));
    }
}

TEST_F(MinMaxNativeTest, FloatsFollowTheirUnorderedRules) {
    // Any comparison with NaN is false, so minimum and maximum fall through to the second operand
    // and clamp falls through to Hi.
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(Floats(kFloatMin, {1.0f, NAN}))));
    EXPECT_EQ(Floats(kFloatMax, {NAN, 1.0f}), Bits(1.0f));
    EXPECT_EQ(Floats(kFloatClamp, {NAN, -1.0f, 2.5f}), Bits(2.5f));
    EXPECT_EQ(Floats(kFloatClamp, {5.0f, 10.0f, 0.0f}), Bits(10.0f));
    EXPECT_EQ(Floats(kFloatClamp, {50.0f, 10.0f, 0.0f}), Bits(0.0f));
    EXPECT_EQ(Floats(kAboutEqual, {NAN, NAN}), 0u);
    EXPECT_EQ(Floats(kAboutEqual, {3.0f, 3.0f}), 1u);
    EXPECT_EQ(Floats(kAboutEqual, {1.0f, 1.0390625f}), 0u);  // exactly the tolerance: not less
    EXPECT_EQ(Floats(kAboutEqual, {1.0390625f, 1.0f}), 0u);
    // Equal operands give A: the signed zeros show which.
    EXPECT_EQ(Floats(kFloatMin, {-0.0f, 0.0f}), Bits(-0.0f));
    EXPECT_EQ(Floats(kFloatMax, {-0.0f, 0.0f}), Bits(-0.0f));
    EXPECT_EQ(Floats(kFloatClamp, {-0.0f, 0.0f, 1.0f}), Bits(-0.0f));  // not below Lo
    EXPECT_EQ(Floats(kFloatClamp, {-0.0f, -1.0f, 0.0f}), Bits(0.0f));  // not below Hi
    EXPECT_EQ(Floats(kAbs, {-0.0f}), Bits(-0.0f));  // equal to the threshold: kept
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(Floats(kAbs, {NAN}))));
    // The threshold is the image's: values below it are negated.
    WriteFloat(kZeroConstant, 1.5f);
    EXPECT_EQ(Floats(kAbs, {1.0f}), Bits(-1.0f));
    EXPECT_EQ(Floats(kAbs, {1.5f}), Bits(1.5f));
    EXPECT_EQ(Floats(kAboutEqual, {2.0f, 1.0f}), 1u);  // a difference of 1 below 1.5: negated, so "equal"
    // The loop expects fabs and a symmetric tolerance, which hold only with the threshold back at
    // zero.
    WriteFloat(kZeroConstant, 0.0f);
    std::mt19937 random(2252);
    auto draw = [&random] {
        // Drawn in its own statement because the order of evaluating function arguments is
        // unspecified, and the seeded sequence must not depend on it.
        const float mantissa = std::uniform_real_distribution<float>(-1, 1)(random);  // before the exponent
        return std::ldexp(mantissa, static_cast<int>(random() % 12) - 8);
    };
    for (int i = 0; i < 1000; ++i) {
        // Every seventh b sits 0 to 4 steps of 1/64 above a, straddling the tolerance: two steps
        // are 0.03125, three are 0.046875. Zero steps gives equal operands.
        float a = draw(), b = i % 7 == 0 ? a + std::ldexp(1.0f, -6) * static_cast<float>(random() % 5) : draw(), c = draw();
        double da = a, db = b;
        SCOPED_TRACE(::testing::Message() << a << " " << b << " " << c);
        ASSERT_EQ(Floats(kFloatMin, {a, b}), Bits(a <= b ? a : b));
        ASSERT_EQ(Floats(kFloatMax, {a, b}), Bits(a >= b ? a : b));
        ASSERT_EQ(Floats(kFloatClamp, {a, b, c}), Bits(a < b ? b : a < c ? a : c));
        // The product of two floats is exact in double, so the cast is the only rounding.
        ASSERT_EQ(Floats(kSquare, {a}), Bits(static_cast<float>(da * da)));
        ASSERT_EQ(Floats(kAbs, {a}), Bits(std::fabs(a)));
        ASSERT_EQ(Floats(kAboutEqual, {a, b}), std::fabs(da - db) < 0.0390625 ? 1u : 0u);
    }
}

TEST_F(MinMaxNativeTest, DecodeBeforeAboutEqualRunsIntoIt) {
    // The entry is 7 bytes before kAboutEqual; differences of 0.03125 and 0.0625 fall on either
    // side of the tolerance.
    EXPECT_EQ(Floats(0x22df9, {1.0f, 1.03125f}), 1u);
    EXPECT_EQ(Floats(0x22df9, {1.0f, 1.0625f}), 0u);
}

}  // namespace

// The cast handlers: float to integer against the C library's rounding under each mode,
// the byte and bool casts, and the cast's frame (no end-of-parameters byte).
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>

#include "scalar_fixture.h"

namespace {

using CastTest = ScalarFixture;
constexpr uint32_t kIntToFloat = 0x1d5d0, kBoolToByte = 0x1d610, kBoolToInt = 0x1d650, kBoolToFloat = 0x1d690,
                   kFloatToByte = 0x1d6d0, kFloatToInt = 0x1d720, kFloatToBool = 0x1d770;

// The x87 conversion, from the C library: rounding mode per control-word field.
uint32_t ReferenceToInt(float f, int field) {
    static const int kModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    int saved = std::fegetround();
    std::fesetround(kModes[field]);
    double r = std::nearbyint(static_cast<double>(f));
    std::fesetround(saved);
    if (std::isnan(r) || r < -2147483648.0 || r > 2147483647.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}

TEST_F(CastTest, FloatToIntRoundsByTheControlWordField) {
    struct Row {
        float value;
        int field;
        int32_t expected;
    } rows[] = {{2.5f, 0, 2},   {3.5f, 0, 4},  {-2.5f, 0, -2}, {2.7f, 3, 2}, {-2.7f, 3, -2},
                {2.5f, 1, 2},   {-2.5f, 1, -3}, {2.1f, 2, 3},  {-2.9f, 2, -2},
                {2147483648.0f, 0, INT32_MIN}, {-2147483904.0f, 0, INT32_MIN},
                {-2147483648.0f, 0, INT32_MIN}, {2147483520.0f, 0, 2147483520},
                {NAN, 0, INT32_MIN}, {INFINITY, 3, INT32_MIN}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.value << " field " << row.field);
        ctx.fpu_control = static_cast<uint16_t>(0x37F | row.field << 10);
        Outcome o = Run(kFloatToInt, {ValueF(row.value)}, false);
        EXPECT_EQ(o.result, static_cast<uint32_t>(row.expected));
        EXPECT_EQ(o.consumed, 1u);
    }
    // Seeded random floats over many magnitudes, every mode, against the C library.
    std::mt19937 random(2201);
    for (int i = 0; i < 3000; ++i) {
        const float mantissa = std::uniform_real_distribution<float>(-1, 1)(random);  // before the exponent
        float f = std::ldexp(mantissa, static_cast<int>(random() % 40) - 4);
        int field = static_cast<int>(random() % 4);
        ctx.fpu_control = static_cast<uint16_t>(0x37F | field << 10);
        ASSERT_EQ(Run(kFloatToInt, {ValueF(f)}, false).result, ReferenceToInt(f, field)) << f << " " << field;
        ASSERT_EQ(Run(kFloatToByte, {ValueF(f)}, false).result, 0xCDCDCD00u | (ReferenceToInt(f, field) & 0xFF));
    }
}

TEST_F(CastTest, ByteCastKeepsTheLowBitsOfTheRoundedInteger) {
    struct Row {
        float value;
        uint32_t expected;
    } rows[] = {{300.0f, 44}, {-1.0f, 255}, {255.6f, 0}, {2147483648.0f, 0}, {NAN, 0}};
    for (const Row& row : rows) {
        Outcome o = Run(kFloatToByte, {ValueF(row.value)}, false);
        EXPECT_EQ(o.result, 0xCDCDCD00u | row.expected) << row.value;  // one byte written
        EXPECT_EQ(o.consumed, 1u);
    }
}

TEST_F(CastTest, BoolCastsReadBitZeroOnly) {
    struct Row {
        uint32_t value, byte, integer;
        float real;
    } rows[] = {{0, 0, 0, 0.0f}, {1, 1, 1, 1.0f}, {2, 0, 0, 0.0f}, {3, 1, 1, 1.0f}, {0xFFFFFFFE, 0, 0, 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(Run(kBoolToByte, {Value(row.value)}, false).result, 0xCDCDCD00u | row.byte);
        EXPECT_EQ(Run(kBoolToInt, {Value(row.value)}, false).result, row.integer);
        EXPECT_EQ(Run(kBoolToFloat, {Value(row.value)}, false).result, Bits(row.real));
    }
}

TEST_F(CastTest, IntToFloatRoundsToNearestEven) {
    std::mt19937 random(2202);
    std::vector<int32_t> values = {16777217, 16777219, INT32_MIN, INT32_MAX, -1, 0};
    for (int i = 0; i < 1000; ++i) values.push_back(static_cast<int32_t>(random()));
    for (int32_t v : values) {
        Outcome o = Run(kIntToFloat, {Value(static_cast<uint32_t>(v))}, false);
        ASSERT_EQ(o.result, Bits(static_cast<float>(v))) << v;
        ASSERT_EQ(o.consumed, 1u);
    }
}

TEST_F(CastTest, FloatToBoolComparesWithTheImageZero) {
    // With the image's constant at 0.0: -0.0 is equal; NaN is unordered and gives 1.
    for (float f : {0.0f, -0.0f}) EXPECT_EQ(Run(kFloatToBool, {ValueF(f)}, false).result, 0u) << f;
    for (float f : {NAN, 1e-45f, -3.0f}) EXPECT_EQ(Run(kFloatToBool, {ValueF(f)}, false).result, 1u) << f;
    // Another constant: the cast compares with the image's value, not with 0.
    WriteFloat(kZeroConstant, 6.25f);
    EXPECT_EQ(Run(kFloatToBool, {ValueF(6.25f)}, false).result, 0u);
    EXPECT_EQ(Run(kFloatToBool, {ValueF(0.0f)}, false).result, 1u);
}

TEST_F(CastTest, SecondaryEntriesResumeTheRoutine) {
    // 0x1d5d1: the buffer is reserved (its stale word shows that the fetch zeroes it
    // first only for the handler to overwrite), esi not yet saved.
    uint32_t frame = MakeFrame({Value(7), 0xAB}, MakeObject(), 0);
    uint32_t result = AllocData(4);
    PrepareCall({frame, result});
    PushWords({0x5741E000});
    ctx.esi = 0xE5100000;
    uint32_t esp = ctx.esp;
    Enter(0x1d5d1);
    EXPECT_EQ(ReadGuestU32(result), Bits(7.0f));
    EXPECT_EQ(ctx.esp, esp + 4 + 12);  // the buffer, the return and both arguments
    EXPECT_EQ(ctx.esi, 0xE5100000u);
    // 0x1d7b3: releases the buffer and returns popping both arguments.
    PrepareCall({frame, result});
    PushWords({0x5741E000});
    esp = ctx.esp;
    Enter(0x1d7b3);
    EXPECT_EQ(ctx.esp, esp + 16);
}

}  // namespace

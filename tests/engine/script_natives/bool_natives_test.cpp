// The bool operator natives: truth of any non-zero word, and the short-circuit pair's skip
// over their second operand's bytecode.
#include <gtest/gtest.h>

#include "scalar_fixture.h"

namespace {

using BoolNativeTest = ScalarFixture;
constexpr uint32_t kNot = 0x1d7d0, kEqual = 0x1d820, kNotEqual = 0x1d8a0, kAndAlso = 0x1d920, kXor = 0x1d9c0,
                   kOrElse = 0x1da40;

TEST_F(BoolNativeTest, AnyNonZeroWordIsTrue) {
    struct Row {
        uint32_t a, b, equal, differ;
    } rows[] = {{0, 0, 1, 0}, {1, 2, 1, 0}, {0, 5, 0, 1}, {3, 5, 1, 0}, {0x80000000, 0, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << " " << row.b);
        EXPECT_EQ(Run(kEqual, {Value(row.a), Value(row.b)}).result, row.equal);
        EXPECT_EQ(Run(kNotEqual, {Value(row.a), Value(row.b)}).result, row.differ);
        Outcome o = Run(kXor, {Value(row.a), Value(row.b)});
        EXPECT_EQ(o.result, row.differ);
        EXPECT_EQ(o.consumed, 3u);
    }
    EXPECT_EQ(Run(kNot, {Value(2)}).result, 0u);
    EXPECT_EQ(Run(kNot, {Value(0)}).result, 1u);
    EXPECT_EQ(Run(kNot, {Value(0)}).consumed, 2u);
}

TEST_F(BoolNativeTest, ShortCircuitSkipsTheSecondOperand) {
    // Code: first operand, a byte passed over, W (16 bits, unaligned), second operand, end
    // byte. W is the second operand's length plus one, as the compiler builds it.
    struct Row {
        uint32_t entry, a, b, result;
        bool second_runs;
    } rows[] = {{kAndAlso, 0, 1, 0, false}, {kAndAlso, 7, 9, 1, true},  {kAndAlso, 7, 0, 0, true},
                {kOrElse, 4, 0, 1, false},  {kOrElse, 0, 9, 1, true},   {kOrElse, 0, 0, 0, true}};
    for (const Row& row : rows) {
        for (uint8_t passed : {0x00, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << std::hex << row.entry << " " << row.a << " " << row.b);
            uint8_t second = Value(row.b);
            Outcome o = Run(row.entry, {Value(row.a), passed, 2, 0, second});
            EXPECT_EQ(o.result, row.result);
            EXPECT_EQ(evaluations[second], row.second_runs ? 1u : 0u);
            EXPECT_EQ(o.consumed, 6u);  // both paths end after the end byte
        }
    }
    // A W that does not match the code is followed as it is: the skip lands W bytes on.
    Outcome o = Run(kAndAlso, {Value(0), 0x00, 0x34, 0x12});
    EXPECT_EQ(o.consumed, 4u + 0x1234u);
}

TEST_F(BoolNativeTest, XorResumesAtItsSecondFetch) {
    uint32_t frame = MakeFrame({Value(6), kEndByte}, MakeObject(), 0);
    uint32_t result = AllocData(4);
    PrepareCall({frame, result});
    PushWords({0xE5100000, 0, 0xDEAD});
    ctx.esi = frame;
    Enter(0x1d9f7);
    EXPECT_EQ(ReadGuestU32(result), 1u);
    EXPECT_EQ(Code(frame) - CodeStart(frame), 2u);
    EXPECT_EQ(ctx.esi, 0xE5100000u);
}

}  // namespace

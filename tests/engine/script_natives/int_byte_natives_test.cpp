// The int and byte operator natives: arithmetic against host integer arithmetic on seeded
// random operands, the division and shift edges, the reference forms over variables, the
// int-by-float assignments against the conversion rule, and the bounded random int
// against a model of the runtime's generator.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>

#include "scalar_fixture.h"

namespace {

class IntNativeTest : public ScalarFixture {
protected:
    static constexpr uint32_t kMathRand = 0x134e0;
    void SetUp() override {
        ScalarFixture::SetUp();
        variable_ = AllocData(8);
        other_ = AllocData(8);
        // The runtime's generator, five lines: state x 214013 + 2531011, bits 16-30.
        Fake(kMathRand, [this](GuestContext* c) {
            seed_ = seed_ * 214013u + 2531011u;
            c->eax = (seed_ >> 16) & 0x7FFF;
            rand_returns.push_back(ReadGuestU32(c->esp));
            c->esp += 4;
        });
    }
    uint32_t Binary(uint32_t entry, uint32_t a, uint32_t b) { return Run(entry, {Value(a), Value(b)}).result; }
    // A reference native over the variable holding `start`; returns the result word.
    uint32_t OnVariable(uint32_t entry, uint32_t start, std::vector<uint8_t> rest, uint32_t width = 4) {
        WriteGuestU32(variable_, start);
        rest.insert(rest.begin(), Variable(variable_, width));
        return Run(entry, rest).result;
    }
    uint32_t variable_ = 0, other_ = 0, seed_ = 0x5EED;
    std::vector<uint32_t> rand_returns;
};

constexpr uint32_t kComplement = 0x1de50, kShrLogical = 0x1de90, kNegate = 0x1df00, kMultiply = 0x1df40,
                   kDivide = 0x1dfb0, kAdd = 0x1e020, kSubtract = 0x1e090, kShl = 0x1e100, kSar = 0x1e170,
                   kLess = 0x1e1e0, kGreater = 0x1e250, kLessEqual = 0x1e2c0, kGreaterEqual = 0x1e330,
                   kEqual = 0x1e3a0, kAnd = 0x1e410, kXor = 0x1e480, kOr = 0x1e4f0, kMulAssignF = 0x1e560,
                   kDivAssignF = 0x1e600, kAddAssign = 0x1e6c0, kSubAssign = 0x1e750, kPreInc = 0x1e7e0,
                   kPreDec = 0x1e840, kPostInc = 0x1e8a0, kPostDec = 0x1e900, kRandom = 0x1e960;
constexpr uint32_t kByteMulAssign = 0x1dae0, kByteDivAssign = 0x1db60, kByteAddAssign = 0x1dbf0,
                   kByteSubAssign = 0x1dc70, kBytePreInc = 0x1dcf0, kBytePreDec = 0x1dd50,
                   kBytePostInc = 0x1ddb0, kBytePostDec = 0x1de00;

TEST_F(IntNativeTest, BinaryOperatorsMatchHostArithmetic) {
    struct Row {
        uint32_t entry, a, b, expected;
    } rows[] = {{kAdd, 2147483647, 1, 0x80000000}, {kSubtract, 0, 0x80000000, 0x80000000},
                {kMultiply, 65536, 65536, 0},    {kDivide, 7, 2, 3},
                {kDivide, static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3)},
                {kDivide, 5, 0, 0},              {kDivide, 0x80000000, 0xFFFFFFFF, 0x80000000},
                {kShl, 1, 32, 1},                {kShl, 1, 33, 2},
                {kSar, static_cast<uint32_t>(-8), 1, static_cast<uint32_t>(-4)},
                {kShrLogical, static_cast<uint32_t>(-8), 1, 0x7FFFFFFC},
                {kShl, 1, 0xFFFFFFFF, 0x80000000}, {kLess, 0xFFFFFFFF, 0, 1},
                {kGreater, 0xFFFFFFFF, 0, 0},    {kLessEqual, 3, 3, 1}, {kGreaterEqual, 3, 4, 0},
                {kEqual, 3, 3, 1},               {kEqual, 3, 4, 0}};
    for (const Row& row : rows) {
        Outcome o = Run(row.entry, {Value(row.a), Value(row.b)});
        EXPECT_EQ(o.result, row.expected) << std::hex << row.entry << " " << row.a << " " << row.b;
        EXPECT_EQ(o.consumed, 3u);
    }
    std::mt19937 random(2211);
    for (int i = 0; i < 500; ++i) {
        uint32_t a = random(), b = random() >> (random() % 32);
        if (i % 5 == 0) b = a;  // equal operands for the comparisons
        int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
        SCOPED_TRACE(::testing::Message() << std::hex << a << " " << b);
        ASSERT_EQ(Binary(kAdd, a, b), a + b);
        ASSERT_EQ(Binary(kSubtract, a, b), a - b);
        ASSERT_EQ(Binary(kMultiply, a, b), a * b);
        ASSERT_EQ(Binary(kDivide, a, b), b == 0 ? 0u : static_cast<uint32_t>(static_cast<int64_t>(sa) / sb));
        ASSERT_EQ(Binary(kShl, a, b), a << (b & 31));
        ASSERT_EQ(Binary(kShrLogical, a, b), a >> (b & 31));
        ASSERT_EQ(Binary(kSar, a, b), static_cast<uint32_t>(sa >> (b & 31)));
        ASSERT_EQ(Binary(kLess, a, b), sa < sb ? 1u : 0u);
        ASSERT_EQ(Binary(kGreater, a, b), sa > sb ? 1u : 0u);
        ASSERT_EQ(Binary(kLessEqual, a, b), sa <= sb ? 1u : 0u);
        ASSERT_EQ(Binary(kGreaterEqual, a, b), sa >= sb ? 1u : 0u);
        ASSERT_EQ(Binary(kEqual, a, b), a == b ? 1u : 0u);
        ASSERT_EQ(Binary(kAnd, a, b), a & b);
        ASSERT_EQ(Binary(kXor, a, b), a ^ b);
        ASSERT_EQ(Binary(kOr, a, b), a | b);
        ASSERT_EQ(Run(kComplement, {Value(a)}).result, ~a);
        ASSERT_EQ(Run(kNegate, {Value(a)}).result, 0u - a);
    }
}

TEST_F(IntNativeTest, AssignmentsGoToTheFirstOperandsVariable) {
    // int += and -=, prefix and postfix: the variable and the result.
    struct Row {
        uint32_t entry, start, b, variable, result;
        bool binary;
    } rows[] = {{kAddAssign, 2147483647, 1, 0x80000000, 0x80000000, true},
                {kSubAssign, 5, 7, static_cast<uint32_t>(-2), static_cast<uint32_t>(-2), true},
                {kPreInc, 41, 0, 42, 42, false},      {kPreDec, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, false},
                {kPostInc, 41, 0, 42, 41, false},     {kPostDec, 0x80000000, 0, 0x7FFFFFFF, 0x80000000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.entry);
        std::vector<uint8_t> rest;
        if (row.binary) rest.push_back(Value(row.b));
        EXPECT_EQ(OnVariable(row.entry, row.start, rest), row.result);
        EXPECT_EQ(ReadGuestU32(variable_), row.variable);
    }
    // The second operand evaluates another variable: the first operand's variable is the
    // target, and its value is read after the second operand ran.
    WriteGuestU32(other_, 1000);
    uint8_t other = Variable(other_);
    EXPECT_EQ(OnVariable(kAddAssign, 5, {other}), 1005u);
    EXPECT_EQ(ReadGuestU32(variable_), 1005u);
    EXPECT_EQ(ReadGuestU32(other_), 1000u);
    // A second operand that changes the first's variable while it runs.
    uint8_t bump = next_bump_slot();
    SetSlot(bump, FakeAt([this](GuestContext* c) {
        WriteGuestU32(variable_, 100);
        WriteGuestU32(ReadGuestU32(c->esp + 8), 3);
        c->esp += 12;
    }));
    EXPECT_EQ(OnVariable(kAddAssign, 5, {bump}), 103u);
    // A first operand that is no variable (a stale address must be cleared first).
    WriteGuestU32(kPropertyAddress, other_);
    WriteGuestU32(variable_, 9);
    EXPECT_EQ(Run(kAddAssign, {Value(20), Value(22)}).result, 42u);
    EXPECT_EQ(Run(kPreInc, {Value(20)}).result, 21u);
    EXPECT_EQ(Run(kPostDec, {Value(20)}).result, 20u);
    EXPECT_EQ(ReadGuestU32(other_), 1000u);
    EXPECT_EQ(ReadGuestU32(variable_), 9u);
}

TEST_F(IntNativeTest, IntByFloatAssignmentsConvertTheSinglePrecisionValue) {
    struct Row {
        uint32_t entry, start;
        float b;
        uint32_t expected;
    } rows[] = {{kMulAssignF, 7, 0.5f, 4},      {kMulAssignF, 5, 0.5f, 2},   {kDivAssignF, 7, 2.0f, 4},
                {kDivAssignF, 9, 0.0f, 0},      {kDivAssignF, 9, -0.0f, 0},  {kDivAssignF, 9, NAN, 0x80000000},
                {kMulAssignF, 0x40000000, 4.0f, 0x80000000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.entry << " " << row.start << " " << row.b);
        EXPECT_EQ(OnVariable(row.entry, row.start, {ValueF(row.b)}), row.expected);
        EXPECT_EQ(ReadGuestU32(variable_), row.expected);
    }
    // The zero test compares with the image's constant.
    WriteFloat(kZeroConstant, 0.75f);
    EXPECT_EQ(OnVariable(kDivAssignF, 9, {ValueF(0.75f)}), 0u);
    EXPECT_EQ(OnVariable(kDivAssignF, 9, {ValueF(0.0f)}), 0x80000000u);  // 9 / 0 is infinite
    WriteFloat(kZeroConstant, 0.0f);
    // Seeded random operands: double product or quotient, rounded to float, then rounded
    // to an integer in the control word's mode.
    static const int kModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    std::mt19937 random(2212);
    for (int i = 0; i < 2000; ++i) {
        int32_t v = static_cast<int32_t>(random()) >> (random() % 31);
        const float mantissa = std::uniform_real_distribution<float>(-1, 1)(random);  // before the exponent
        float b = std::ldexp(mantissa, static_cast<int>(random() % 20) - 10);
        int field = static_cast<int>(random() % 4);
        bool divide = i % 2 == 1;
        float value = divide ? static_cast<float>(static_cast<double>(v) / b) : static_cast<float>(static_cast<double>(v) * b);
        std::fesetround(kModes[field]);
        double r = std::nearbyint(static_cast<double>(value));
        std::fesetround(FE_TONEAREST);
        uint32_t expected = (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
        ctx.fpu_control = static_cast<uint16_t>(0x37F | field << 10);
        ASSERT_EQ(OnVariable(divide ? kDivAssignF : kMulAssignF, static_cast<uint32_t>(v), {ValueF(b)}), expected)
            << v << (divide ? " / " : " * ") << b << " field " << field;
    }
}

TEST_F(IntNativeTest, ByteOperatorsWrapAndWriteOneByte) {
    struct Row {
        uint32_t entry;
        uint8_t start, b, variable, result;
        bool binary;
    } rows[] = {{kByteAddAssign, 250, 10, 4, 4, true},   {kByteSubAssign, 3, 5, 254, 254, true},
                {kByteMulAssign, 200, 2, 144, 144, true}, {kByteDivAssign, 7, 2, 3, 3, true},
                {kByteDivAssign, 7, 0, 7, 0, true},       {kByteDivAssign, 255, 16, 15, 15, true},
                {kBytePreInc, 255, 0, 0, 0, false},       {kBytePreDec, 0, 0, 255, 255, false},
                {kBytePostInc, 255, 0, 0, 255, false},    {kBytePostDec, 0, 0, 255, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.entry);
        std::vector<uint8_t> rest;
        if (row.binary) rest.push_back(Value(0xABCD0000u | row.b));  // a byte handler writes 1 byte; the rest is ignored
        // The byte above the variable shows a 4-byte write.
        EXPECT_EQ(OnVariable(row.entry, 0x7E7E7E00u | row.start, rest, 1), 0xCDCDCD00u | row.result);
        EXPECT_EQ(ReadGuestU32(variable_), 0x7E7E7E00u | row.variable);
    }
}

TEST_F(IntNativeTest, RandomDrawsOnlyForAPositiveBound) {
    uint32_t model = seed_;
    auto draw = [&model] {
        model = model * 214013u + 2531011u;
        return (model >> 16) & 0x7FFF;
    };
    for (uint32_t bound : {1u, 7u, 100u, 100000u, 0x7FFFFFFFu}) {
        for (int i = 0; i < 50; ++i) {
            Outcome o = Run(kRandom, {Value(bound)});
            ASSERT_EQ(o.result, draw() % bound) << bound;
            ASSERT_EQ(o.consumed, 2u);
        }
    }
    size_t draws = rand_returns.size();
    EXPECT_EQ(draws, 250u);
    for (uint32_t bound : {0u, static_cast<uint32_t>(-5), 0x80000000u}) EXPECT_EQ(Run(kRandom, {Value(bound)}).result, 0u);
    EXPECT_EQ(rand_returns.size(), draws);
    EXPECT_EQ(rand_returns.front(), 0x1e98cu);
}

TEST_F(IntNativeTest, SecondaryEntriesResumeTheirRoutines) {
    uint32_t result = AllocData(4);
    auto frame_over = [this](std::vector<uint8_t> code) {
        code.push_back(kEndByte);
        return MakeFrame(code, MakeObject(), 0);
    };
    // 0x1dc3e, byte += at its second fetch: the target is already in its slot, buffer a
    // holds the first value; esi the frame.
    WriteGuestU32(variable_, 0x11111150);
    uint32_t frame = frame_over({Value(0x33)});
    PrepareCall({frame, result});
    PushWords({0xE5100000, 0x50, 0xDEAD, variable_});
    ctx.esi = frame;
    uint32_t esp = ctx.esp;
    Enter(0x1dc3e);
    EXPECT_EQ(ReadGuestU32(variable_), 0x11111183u);
    EXPECT_EQ(ReadGuestU32(result) & 0xFF, 0x83u);
    EXPECT_EQ(ctx.esi, 0xE5100000u);
    EXPECT_EQ(ctx.esp, esp + 16 + 12);
    // 0x1ddb4, byte postfix ++ four bytes in: buffers reserved and esi saved.
    WriteGuestU32(variable_, 0x11111109);
    frame = frame_over({Variable(variable_, 1)});
    PrepareCall({frame, result});
    PushWords({0xE5100000, 0xDEAD, 0xDEAD});
    Enter(0x1ddb4);
    EXPECT_EQ(ReadGuestU32(variable_), 0x1111110Au);
    EXPECT_EQ(ReadGuestU32(result) & 0xFF, 0x09u);
    EXPECT_EQ(ctx.esi, 0xE5100000u);
    // 0x1e000, the division step: eax and ecx hold the operands; the buffers do not count.
    for (auto [a, b, q] : {std::tuple{0x80000000u, 0xFFFFFFFFu, 0x80000000u}, std::tuple{100u, 0xFFFFFFF9u, 0xFFFFFFF2u}}) {
        PrepareCall({frame, result});
        PushWords({0xE5100000, 0xBAD1, 0xBAD2});
        ctx.eax = a;
        ctx.ecx = b;
        Enter(0x1e000);
        EXPECT_EQ(ReadGuestU32(result), q);
        EXPECT_EQ(ctx.esi, 0xE5100000u);
    }
    // 0x1e461, int and at its end-of-parameters step.
    frame = frame_over({});
    PrepareCall({frame, result});
    PushWords({0xE5100000, 0xF0F0, 0x3C3C});
    ctx.esi = frame;
    Enter(0x1e461);
    EXPECT_EQ(ReadGuestU32(result), 0x3030u);
    EXPECT_EQ(Code(frame) - CodeStart(frame), 1u);
    // 0x1e8c8, postfix ++ at its operand's handler call: the step's code pointer is past
    // the opcode already, edx holds it, (frame, buffer) pushed.
    WriteGuestU32(variable_, 41);
    uint8_t op = Variable(variable_);
    frame = frame_over({op});
    Write32Code(frame, 1);
    PrepareCall({frame, result});
    PushWords({0xE5100000, 0xDEAD, 0xDEAD});
    WriteGuestU32(kPropertyAddress, 0);
    PushWords({frame, ctx.esp + 4});
    ctx.esi = frame;
    ctx.edx = op;
    ctx.ecx = 0x0B1E0000;
    Enter(0x1e8c8);
    EXPECT_EQ(ReadGuestU32(variable_), 42u);
    EXPECT_EQ(ReadGuestU32(result), 41u);
    EXPECT_EQ(Code(frame) - CodeStart(frame), 2u);
    // Filler that runs into the next routine.
    for (auto [entry, a, b, expected] : {std::tuple{0x1e24du, 5u, 4u, 1u}, std::tuple{0x1e2bbu, 5u, 4u, 0u},
                                         std::tuple{0x1e479u, 6u, 3u, 5u}, std::tuple{0x1e47fu, 6u, 3u, 5u}})
        EXPECT_EQ(Binary(entry, a, b), expected) << std::hex << entry;
    EXPECT_EQ(OnVariable(0x1e6b4, 5, {Value(6)}), 11u);
    EXPECT_EQ(OnVariable(0x1e83d, 5, {}), 4u);
}

}  // namespace

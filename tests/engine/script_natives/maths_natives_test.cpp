// The maths natives: each hands its operands to its own maths routine in fetch order and
// stores the returned value rounded to single precision; the random natives against a
// model of the runtime's generator.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "scalar_fixture.h"

namespace {

class MathsNativeTest : public ScalarFixture {
protected:
    static constexpr uint32_t kRandScale = 0x229fc4, kCentre = 0x22f334, kFrand = 0x134f0;
    struct MathCall {
        uint32_t routine, return_address;
        std::vector<float> args;
    };
    // A fake maths routine: records its single-precision arguments and leaves f(args) in st(0).
    void FakeMaths(uint32_t address, int arity, double (*f)(double, double)) {
        Fake(address, [this, address, arity, f](GuestContext* c) {
            float x = std::bit_cast<float>(ReadGuestU32(c->esp + 4));
            float y = arity == 2 ? std::bit_cast<float>(ReadGuestU32(c->esp + 8)) : 0.0f;
            calls.push_back({address, ReadGuestU32(c->esp), arity == 2 ? std::vector<float>{x, y} : std::vector<float>{x}});
            c->top = (c->top - 1) & 7;
            c->st[c->top] = f(x, y);
            c->esp += 4;
        });
    }
    void SetUp() override {
        ScalarFixture::SetUp();
        WriteFloat(kRandScale, 1.0f / 32771.0f);  // distinctive, not the runtime's 1/32768
        WriteFloat(kCentre, 0.4375f);
        FakeMaths(0x134b0, 2, [](double x, double y) { return std::fmod(x, y); });
        FakeMaths(0x13420, 2, [](double x, double y) { return std::pow(x, y); });
        FakeMaths(0x13430, 1, [](double x, double) { return std::sin(x); });
        FakeMaths(0x13440, 1, [](double x, double) { return std::cos(x); });
        FakeMaths(0x13470, 1, [](double x, double) { return std::tan(x); });
        FakeMaths(0x13480, 1, [](double x, double) { return std::atan(x); });
        FakeMaths(0x13450, 1, [](double x, double) { return std::acos(x); });
        FakeMaths(0x13460, 1, [](double x, double) { return std::asin(x); });
        FakeMaths(0x133f0, 1, [](double x, double) { return std::exp(x); });
        FakeMaths(0x13410, 1, [](double x, double) { return std::log(x); });
        FakeMaths(0x134a0, 1, [](double x, double) { return std::sqrt(x); });
        // math_frand over the runtime's generator, five lines.
        Fake(kFrand, [this](GuestContext* c) {
            seed_ = seed_ * 214013u + 2531011u;
            c->top = (c->top - 1) & 7;
            c->st[c->top] = static_cast<double>((seed_ >> 16) & 0x7FFF) * std::bit_cast<float>(ReadGuestU32(kRandScale));
            frand_returns.push_back(ReadGuestU32(c->esp));
            c->esp += 4;
        });
    }
    // The model's next draw, as math_frand returns it.
    double ModelDraw() {
        model_ = model_ * 214013u + 2531011u;
        return static_cast<double>((model_ >> 16) & 0x7FFF) * (1.0f / 32771.0f);
    }
    std::vector<MathCall> calls;
    std::vector<uint32_t> frand_returns;
    uint32_t seed_ = 0xC0FFEE, model_ = 0xC0FFEE;
};

TEST_F(MathsNativeTest, EachNativeCallsItsRoutineInFetchOrder) {
    struct Row {
        uint32_t native, routine;
        double (*f)(double);
    } unary[] = {{0x1f1d0, 0x13430, [](double x) { return std::sin(x); }},
                 {0x1f220, 0x13440, [](double x) { return std::cos(x); }},
                 {0x1f270, 0x13470, [](double x) { return std::tan(x); }},
                 {0x1f2c0, 0x13480, [](double x) { return std::atan(x); }},
                 {0x1f310, 0x13450, [](double x) { return std::acos(x); }},
                 {0x1f360, 0x13460, [](double x) { return std::asin(x); }},
                 {0x1f3b0, 0x133f0, [](double x) { return std::exp(x); }},
                 {0x1f400, 0x13410, [](double x) { return std::log(x); }},
                 {0x1f450, 0x134a0, [](double x) { return std::sqrt(x); }}};
    std::mt19937 random(2241);
    for (const Row& row : unary) {
        for (int i = 0; i < 20; ++i) {
            float a = i == 0 ? 2.0f : std::uniform_real_distribution<float>(-1.5f, 3.0f)(random);
            calls.clear();
            Outcome o = Run(row.native, {ValueF(a)});
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].routine, row.routine) << std::hex << row.native;
            EXPECT_EQ(calls[0].args, std::vector<float>{a});
            EXPECT_EQ(calls[0].return_address, row.native + 0x2c);
            // NaN results compare by class, the rest bit for bit.
            float expected = static_cast<float>(row.f(a));
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(std::bit_cast<float>(o.result)));
            else
                EXPECT_EQ(o.result, Bits(expected)) << std::hex << row.native << " " << a;
            EXPECT_EQ(o.consumed, 2u);
        }
    }
    EXPECT_EQ(RunF(0x1eb80, {ValueF(2.0f), ValueF(3.0f)}), 8.0f);
    EXPECT_EQ(RunF(0x1ea00, {ValueF(7.5f), ValueF(2.0f)}), 1.5f);
    EXPECT_EQ(calls.back().args, (std::vector<float>{7.5f, 2.0f}));
    EXPECT_EQ(Run(0x1f450, {ValueF(2.0f)}).result, Bits(static_cast<float>(std::sqrt(2.0))));
}

TEST_F(MathsNativeTest, OperandsThatStoreNothingReadZero) {
    // Each buffer starts at 0, not at what the last run left on the stack, and the power's
    // second buffer is not the random spread's preset of 2 (whose bits, a denormal float,
    // would make 0 to that power 0 instead of 1).
    uint8_t silent = next_bump_slot();
    SetSlot(silent, FakeAt([](GuestContext* c) { c->esp += 12; }));
    EXPECT_EQ(RunF(0x1eb80, {ValueF(3.0f), ValueF(5.0f)}), 243.0f);
    EXPECT_EQ(RunF(0x1eb80, {ValueF(0.0f), silent}), 1.0f);
    EXPECT_EQ(RunF(0x1f3b0, {ValueF(1.25f)}), static_cast<float>(std::exp(1.25)));
    EXPECT_EQ(RunF(0x1f3b0, {silent}), 1.0f);
}

TEST_F(MathsNativeTest, FrandReadsNoOperand) {
    for (int i = 0; i < 10; ++i) {
        Outcome o = Run(0x1f4a0, {});
        EXPECT_EQ(o.result, Bits(static_cast<float>(ModelDraw())));
        EXPECT_EQ(o.consumed, 1u);
    }
    EXPECT_EQ(frand_returns.size(), 10u);
}

TEST_F(MathsNativeTest, RandomSpreadAveragesItsDraws) {
    // Against the formula: the float sum rounded after each addition, then in double
    // (sum / N - centre) x A, rounded to float.
    std::mt19937 random(2242);
    for (int i = 0; i < 300; ++i) {
        float scale = std::uniform_real_distribution<float>(-100, 100)(random);
        int32_t count = static_cast<int32_t>(random() % 12) - 2;
        size_t before = frand_returns.size();
        Outcome o = Run(0x1f4c0, {ValueF(scale), Value(static_cast<uint32_t>(count))});
        float sum = 0.0f;
        for (int32_t k = 0; k < count; ++k) sum = static_cast<float>(static_cast<double>(sum) + ModelDraw());
        float expected = static_cast<float>((static_cast<double>(sum) / count - 0.4375) * scale);
        ASSERT_EQ(frand_returns.size() - before, static_cast<size_t>(std::max(count, 0))) << count;
        if (count == 0)
            ASSERT_TRUE(std::isnan(std::bit_cast<float>(o.result)));
        else
            ASSERT_EQ(o.result, Bits(expected)) << scale << " " << count;
        ASSERT_EQ(o.consumed, 3u);
    }
    // A count operand that stores nothing leaves the preset 2: two draws.
    uint8_t silent = next_bump_slot();
    SetSlot(silent, FakeAt([](GuestContext* c) { c->esp += 12; }));
    size_t before = frand_returns.size();
    float d1 = static_cast<float>(ModelDraw());
    float sum = static_cast<float>(static_cast<double>(d1) + ModelDraw());
    EXPECT_EQ(Run(0x1f4c0, {ValueF(3.0f), silent}).result, Bits(static_cast<float>((sum / 2.0 - 0.4375) * 3.0)));
    EXPECT_EQ(frand_returns.size() - before, 2u);
}

TEST_F(MathsNativeTest, SecondaryEntriesResumeTheirRoutines) {
    uint32_t result = AllocData(4);
    // 0x1ea61, the remainder's result store: st(0) the value.
    PrepareCall({0, result});
    PushWords({0xE5100000, 0xDEAD, 0xDEAD});
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = 0.3;
    Enter(0x1ea61);
    EXPECT_EQ(ReadGuestU32(result), Bits(0.3f));
    EXPECT_EQ(ctx.esi, 0xE5100000u);
    // 0x1f2c1, atan one byte in: its buffer reserved.
    uint32_t frame = MakeFrame({ValueF(1.0f), kEndByte}, MakeObject(), 0);
    PrepareCall({frame, result});
    PushWords({0xDEAD});
    ctx.esi = 0xE5100000;
    Enter(0x1f2c1);
    EXPECT_EQ(ReadGuestU32(result), Bits(static_cast<float>(std::atan(1.0))));
    EXPECT_EQ(ctx.esi, 0xE5100000u);
    // 0x1f1ce runs into sin.
    EXPECT_EQ(Run(0x1f1ce, {ValueF(0.5f)}).result, Bits(static_cast<float>(std::sin(0.5))));
}

}  // namespace

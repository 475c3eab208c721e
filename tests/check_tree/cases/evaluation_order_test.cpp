// Planted faults of the evaluation-order check in tests.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {
using OrderTest = GuestFixture;

TEST_F(OrderTest, Faults) {
    EXPECT_EQ(CallCdecl(0x2000, {1}), ctx.eax);  // expect: evaluation-order
    EXPECT_EQ(CallStdcall(0x2010, {}), ReadGuestU32(0x3000));  // expect: evaluation-order
    EXPECT_NE(CallCdecl(0x2000, {1}), CallCdecl(0x2000, {2}));  // expect: evaluation-order
    const auto parenthesised = std::pair(CallCdecl(0x2000, {1}), ReadGuestU32(0x3000));  // expect: evaluation-order
    EXPECT_EQ(parenthesised.second, 0u);
}

TEST_F(OrderTest, Clean) {
    const uint32_t result = CallCdecl(0x2000, {1});
    EXPECT_EQ(result, ctx.eax);
    EXPECT_EQ(ReadGuestU32(0x3000), ctx.ecx);  // two reads
    EXPECT_EQ(CallCdecl(0x2000, {1}), 7u) << std::hex << ctx.eax;  // the message comes after
    const auto braced = std::pair{CallCdecl(0x2000, {1}), ReadGuestU32(0x3000)};  // a braced list orders its elements
    EXPECT_EQ(braced.second, 0u);
}

// Random draws: the numbers a seed gives go to the operands in the order the compiler chose.
std::mt19937 shared_rng(7);
float Draw() { return std::uniform_real_distribution<float>(0, 1)(shared_rng); }
float Twice(std::mt19937& rng, float x) { return x + std::uniform_real_distribution<float>(0, 1)(rng); }
float Pair(float a, float b) { return a - b; }

TEST(RandomOrder, Faults) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0, 1);
    EXPECT_NE(Pair(u(rng), u(rng)), 2.0f);  // expect: evaluation-order
    EXPECT_NE(u(rng) - u(rng), 2.0f);  // expect: evaluation-order
    EXPECT_NE(rng() % 6 | (rng() & 0x30), 99u);  // expect: evaluation-order
    EXPECT_NE(Pair(Draw(), Draw()), 2.0f);  // expect: evaluation-order
    const auto in_range = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    EXPECT_NE(Pair(in_range(0, 1), in_range(2, 3)), 9.0f);  // expect: evaluation-order
    const auto pair = [](float a, float b) { return a - b; };
    EXPECT_NE(pair(u(rng), u(rng)), 9.0f);  // expect: evaluation-order
}

TEST(RandomOrder, Clean) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0, 1);
    const float a = u(rng), b = u(rng);  // declarators in order
    EXPECT_NE(Pair(a, b), 2.0f);
    const std::vector<float> braced{u(rng), u(rng)};  // a braced list orders its elements
    EXPECT_EQ(braced.size(), 2u);
    EXPECT_NE(Twice(rng, u(rng)), 9.0f);  // the callee draws after its arguments
    const auto pick = [&](float x) { return x + u(rng); };
    EXPECT_NE(pick(u(rng)), 9.0f);  // a lambda's object comes before its one argument
    EXPECT_NE(u(rng), ReadGuestU32(0x3000) + 9.0f);  // a draw meets only another draw
}
}  // namespace

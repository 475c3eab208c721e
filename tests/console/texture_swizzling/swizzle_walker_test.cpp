// The walker: masks by the general rule against the renderer's masks, the spread
// against its bit deposit, the cursor step, and the power-of-two mask pair.
#include <random>

#include "swizzle_fixture.h"

GUEST_EXTERN(0x1DDD60, swizzle_state_clear);
GUEST_EXTERN(0x1DDD7F, swizzle_state_init);
GUEST_EXTERN(0x1DDDE0, swizzle_spread_bits_u);
GUEST_EXTERN(0x1DDE09, swizzle_spread_bits_v);
GUEST_EXTERN(0x1DDE32, swizzle_lowest_set_bit);
GUEST_EXTERN(0x1DDE3E, swizzle_masks_pow2);

namespace TW_TEST_FILE_ID {

using namespace swizzle_test;
class SwizzleWalkerTest : public GuestFixture {
protected:
    uint32_t walker = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        walker = AllocData(40);
    }
    std::vector<uint32_t> Init(uint32_t w, uint32_t h, uint32_t d) {
        for (uint32_t i = 0; i < 10; ++i) guest::Write32(walker + 4 * i, 0xC0DE0000 + i);
        CallThiscall(guest::swizzle_state_init, walker, {w, h, d});
        EXPECT_EQ(guest::Read32(walker + 36), 0xC0DE0009u);   // the word after the walker is not touched
        return ReadWords(walker, 9);
    }
};

TEST_F(SwizzleWalkerTest, ClearZeroesNineWordsAndReturnsTheWalker) {
    for (uint32_t i = 0; i < 10; ++i) guest::Write32(walker + 4 * i, 0x11110000 + i);
    EXPECT_EQ(CallFastcall(guest::swizzle_state_clear, walker, 0), walker);
    auto words = ReadWords(walker, 10);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(words[i], 0u) << i;
    EXPECT_EQ(words[9], 0x11110009u);   // the word after the walker is not touched
}

TEST_F(SwizzleWalkerTest, InitBuildsTheMaskTable) {
    struct Row { uint32_t w, h, d, mu, mv, mw; };
    const Row rows[] = {{4, 4, 0, 0x05, 0x0A, 0}, {8, 8, 0, 0x15, 0x2A, 0}, {16, 4, 0, 0x35, 0x0A, 0},
                        {4, 16, 0, 0x05, 0x3A, 0}, {3, 5, 0, 0x05, 0x1A, 0}, {2, 8, 0, 0x01, 0x0E, 0},
                        {4, 4, 4, 0x09, 0x12, 0x24}, {256, 256, 0, 0x5555, 0xAAAA, 0},
                        {512, 256, 0, 0x15555, 0xAAAA, 0}, {1, 1, 1, 0, 0, 0}, {0, 8, 0, 0, 0x07, 0}};
    for (const Row& r : rows) {
        auto words = Init(r.w, r.h, r.d);
        EXPECT_EQ(words, (std::vector<uint32_t>{r.w, r.h, r.d, r.mu, r.mv, r.mw, 0, 0, 0}))
            << r.w << "x" << r.h << "x" << r.d;
    }
}

TEST_F(SwizzleWalkerTest, InitMatchesTheRenderersMasksForEverySmallSize) {
    for (uint32_t w = 0; w <= 70; ++w)
        for (uint32_t h = 0; h <= 70; h += (h < 20 ? 1 : 7)) {
            auto words = Init(w, h, 0);
            SwizzleMaskPair m = SwizzleMasks(w, h);
            ASSERT_EQ(words[3], m.u) << w << "x" << h;
            ASSERT_EQ(words[4], m.v) << w << "x" << h;
        }
}

TEST_F(SwizzleWalkerTest, SpreadMatchesTheBitDepositAndLeavesTheShiftedSlot) {
    struct Row { uint32_t c, mask, result; };
    const Row rows[] = {{7, 0x35, 0x15}, {15, 0x35, 0x35}, {16, 0x35, 0}, {3, 0x1A, 0x0A}, {5, 0x1A, 0x12},
                        {0xFFFFFFFF, 0, 0}};
    for (const Row& r : rows) {
        guest::Write32(walker + 12, r.mask);
        guest::Write32(walker + 16, 0x7777);   // v's mask must not be read by u
        EXPECT_EQ(CallThiscall(guest::swizzle_spread_bits_u, walker, {r.c}), r.result);
        guest::Write32(walker + 16, r.mask);
        guest::Write32(walker + 12, 0x5555);
        EXPECT_EQ(CallThiscall(guest::swizzle_spread_bits_v, walker, {r.c}), r.result);
    }
    std::mt19937 rng(77);
    for (int i = 0; i < 3000; ++i) {
        uint32_t mask = rng() & 0x7FFFFFFF, c = rng();
        if (i % 3 == 0) mask &= 0xFFFF;
        guest::Write32(walker + 12, mask);
        ASSERT_EQ(CallThiscall(guest::swizzle_spread_bits_u, walker, {c}), DepositBits(c, mask)) << mask;
    }
    // The coordinate is shifted in its own slot: 0x1A has clear bits 0 and 2 below its top.
    guest::Write32(walker + 12, 0x1A);
    CallThiscall(guest::swizzle_spread_bits_u, walker, {3});
    EXPECT_EQ(guest::Read32(kStackTop - 4), 12u);
}

TEST_F(SwizzleWalkerTest, LoopsThatWouldNeverEndStopTheProgram) {
    // A side of 2^31 still ends (its last pass finds the level equal to it); one above
    // keeps gaining bits after the level shifts out to 0.
    auto words = Init(0x80000000u, 1, 0);
    EXPECT_EQ(words[3], 0x7FFFFFFFu);
    EXPECT_EXIT(Init(1, 0x80000001u, 0), testing::ExitedWithCode(1),
                "guest routine 001DDD7F cannot go on: swizzle side above 2\\^31");
    // Bit 31 of a mask: the probe shifts out before it passes the mask. Bit 30 is the
    // highest that ends.
    guest::Write32(walker + 12, 0x40000001u);
    EXPECT_EQ(CallThiscall(guest::swizzle_spread_bits_u, walker, {3}), 0x40000001u);
    guest::Write32(walker + 12, 0x80000001u);
    EXPECT_EXIT(CallThiscall(guest::swizzle_spread_bits_u, walker, {3}), testing::ExitedWithCode(1),
                "guest routine 001DDDE0 cannot go on: swizzle mask has bit 31 set");
    guest::Write32(walker + 16, 0x80000000u);
    EXPECT_EXIT(CallThiscall(guest::swizzle_spread_bits_v, walker, {3}), testing::ExitedWithCode(1),
                "guest routine 001DDE09 cannot go on: swizzle mask has bit 31 set");
}

TEST_F(SwizzleWalkerTest, LowestSetBitKeepsEcxAndLeavesEaxForZero) {
    for (uint32_t v : {1u, 2u, 0x80000000u, 0x00F00000u, 0xFFFFFFFFu}) {
        ctx.eax = 0xABCDEF01;
        EXPECT_EQ(CallFastcall(guest::swizzle_lowest_set_bit, v, 0), static_cast<uint32_t>(__builtin_ctz(v)));
        EXPECT_EQ(ctx.ecx, v);
    }
    ctx.eax = 0xABCDEF01;
    EXPECT_EQ(CallFastcall(guest::swizzle_lowest_set_bit, 0, 0), 0xABCDEF01u);
}

TEST_F(SwizzleWalkerTest, MasksPow2MatchTheGeneralRule) {
    uint32_t pu = AllocData(4), pv = AllocData(4);
    struct Row { uint32_t w, h, mu, mv; };
    for (const Row& r : {Row{256, 256, 0x5555, 0xAAAA}, Row{512, 256, 0x15555, 0xAAAA}, Row{2, 8, 0x01, 0x0E},
                         Row{1, 8, 0, 0x07}}) {
        CallStdcall(guest::swizzle_masks_pow2, {r.w, r.h, pu, pv});
        EXPECT_EQ(guest::Read32(pu), r.mu) << r.w << "x" << r.h;
        EXPECT_EQ(guest::Read32(pv), r.mv) << r.w << "x" << r.h;
    }
    for (uint32_t f = 0; f <= 15; ++f)
        for (uint32_t g = 0; g + f <= 31 && g <= 16; ++g) {
            CallStdcall(guest::swizzle_masks_pow2, {1u << f, 1u << g, pu, pv});
            SwizzleMaskPair m = SwizzleMasks(1u << f, 1u << g);
            ASSERT_EQ(guest::Read32(pu), m.u) << f << "," << g;
            ASSERT_EQ(guest::Read32(pv), m.v) << f << "," << g;
        }
    // Other sides give the masks of the power of two at their lowest set bit: 12 x 40 as 4 x 8.
    CallStdcall(guest::swizzle_masks_pow2, {12, 40, pu, pv});
    EXPECT_EQ(ReadWords(pu, 1)[0], SwizzleMasks(4, 8).u);
    EXPECT_EQ(ReadWords(pv, 1)[0], SwizzleMasks(4, 8).v);
}
}  // namespace TW_TEST_FILE_ID

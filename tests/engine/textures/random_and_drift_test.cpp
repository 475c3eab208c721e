// The shared random sequence against its formula on random tables, and the drift helpers:
// a table of drift cases on chosen draws, then all four helpers against the drift rule
// evaluated here on random elements, masks and tables.
#include <random>

#include "random_model.h"

namespace TW_TEST_FILE_ID {
using proc_texture_test::kIndex;
using proc_texture_test::kTable;
using proc_texture_test::RandomModel;

// Calls the guest's random routine and four drift helpers, which share one state: a table of 64
// words at kTable and a byte offset at kIndex that advances by 4 per draw and wraps at 256. A test
// sets up that state first, calls a helper with the texture as `this`, then reads the moved
// coordinates back from the element. The index left behind shows how many draws were consumed.
constexpr uint32_t kRandom = 0x112290, kDriftPoint = 0x1122d0, kDriftElement = 0x112440, kDriftAngle = 0x1125c0,
                   kRiseElement = 0x112740, kSineBytes = 0x4494a0;

struct RandomDriftTest : GuestFixture {
    // Only the masks at +204 and +208 are written, so a helper that reads another texture field
    // needs it set here.
    uint32_t MakeTexture(uint32_t u_mask, uint32_t v_mask) {
        uint32_t t = AllocData(232);
        WriteGuestU32(t + 204, u_mask);
        WriteGuestU32(t + 208, v_mask);
        return t;
    }
    // Coordinates are bytes 2 and 3, drifts bytes 4 and 5. The other bytes hold filler, so a stray
    // write to the second word shows up when a case compares it whole.
    uint32_t MakeElement(uint8_t x, uint8_t y, uint8_t dx, uint8_t dy) {
        uint32_t e = AllocData(8);
        WriteWords(e, {0xC35Au | (uint32_t{x} << 16) | (uint32_t{y} << 24),
                       dx | (uint32_t{dy} << 8) | 0xE7F60000u});
        return e;
    }
    // The next two draws return these values (index 0: words 32 and 33 are read).
    void NextDraws(uint32_t first, uint32_t second) {
        // Each word gets a different value, so reading the wrong one gives a different draw. The
        // first draw stores into word 1, leaving word 33 intact for the second.
        for (uint32_t k = 0; k < 64; ++k) WriteGuestU32(kTable + 4 * k, 0x01010101u * (k + 1));
        WriteGuestU32(kTable + 4 * 32, first);
        WriteGuestU32(kTable + 4 * 33, second);
        WriteGuestU32(kIndex, 0);
    }
};

// The drift rule on one axis, as the routine states it.
uint8_t Drifted(uint8_t coordinate, uint8_t d, uint32_t draw, uint8_t mask) {
    // Widening to int lets -128 negate to 128, which every 7-bit draw is below.
    const int m = static_cast<int>(draw & 0x7F), drift = static_cast<int8_t>(d);
    // The mask applies only when a step is taken: a coordinate already above the mask stays as it
    // is otherwise. Stepping back from 0 gives -1, which the mask turns into its own top value.
    if (drift >= 0 ? m < drift : m < -drift) return static_cast<uint8_t>((coordinate + (drift >= 0 ? 1 : -1)) & mask);
    return coordinate;
}

TEST_F(RandomDriftTest, TheSequenceFollowsItsFormulaBitForBit) {
    std::mt19937 rng(0x112290);
    RandomModel model;
    // The starts cover both wraps: from 0x7C the word read is the last one and the next is word 0,
    // while from 0xFC the index itself returns to 0.
    for (uint32_t start : {0u, 0x7Cu, 0xFCu}) {
        model.Seed(rng, start);
        for (int n = 0; n < 5000; ++n) ASSERT_EQ(CallCdecl(kRandom), model.Next()) << n;
        EXPECT_TRUE(model.MatchesGuest());
    }
}

TEST_F(RandomDriftTest, AnIndexOffAWordStillReadsTheWordHalfwayRoundAndRealigns) {
    std::mt19937 rng(0x449478);
    RandomModel model;
    model.Seed(rng, 0);
    // 0x4B rounds down to 0x48, so the draw is the word at 0xC8 (word 50). The index then becomes
    // 0x4C, and that word takes the XOR.
    WriteGuestU32(kIndex, 0x4B);
    EXPECT_EQ(CallCdecl(kRandom), model.words[(0x48 ^ 0x80) / 4]);
    EXPECT_EQ(ReadGuestU32(kIndex), 0x4Cu);
    EXPECT_EQ(ReadGuestU32(kTable + 0x4C), model.words[0x4C / 4] ^ model.words[(0x48 ^ 0x80) / 4]);
}

TEST_F(RandomDriftTest, SixtyFourDrawsVisitEveryWordAndReturnTheIndex) {
    std::mt19937 rng(64);
    RandomModel model;
    model.Seed(rng, 0x34);
    const auto before = model.words;
    for (int n = 0; n < 64; ++n) CallCdecl(kRandom);
    EXPECT_EQ(ReadGuestU32(kIndex), 0x34u);
    // A word stays the same only if it is XORed with zero, which the fixed seed avoids.
    for (uint32_t k = 0; k < 64; ++k) EXPECT_NE(ReadGuestU32(kTable + 4 * k), before[k]) << k;
}

TEST_F(RandomDriftTest, DriftCasesOnChosenDraws) {
    struct Case {
        uint8_t x, dx;
        uint32_t draw;
        uint8_t mask, want_x;
    } cases[] = {
        {40, 0, 0xABCDEF00, 0xFF, 40},    // no drift, no step (the draw is still consumed)
        {40, 127, 0xABCDEF7E, 0xFF, 41},  // 126 < 127
        {40, 127, 0xABCDEFFF, 0xFF, 40},  // m = 127 is not below 127
        {40, 0x80, 0xABCDEF7F, 0xFF, 39}, // -128 always steps back
        {40, 5, 0xABCDEF84, 0xFF, 41},    // only the low 7 bits of the draw count
        {40, 5, 0xABCDEF05, 0xFF, 40},
        {40, 0xFB, 0xABCDEF04, 0xFF, 39}, // -5
        {40, 0xFB, 0xABCDEF05, 0xFF, 40},
        {0, 0xFB, 0xABCDEF00, 0x3F, 0x3F}, // wraps through the mask
        {0, 0xFB, 0xABCDEF00, 0x00, 0},
        {0x3F, 9, 0xABCDEF00, 0x3F, 0},
    };
    for (const Case& c : cases) {
        // Both axes get the same inputs, so one expected value serves for both. The high mask bits
        // are noise that must not affect the result.
        uint32_t texture = MakeTexture(0x77777700u | c.mask, 0x66666600u | c.mask), element = MakeElement(c.x, c.x, c.dx, c.dx);
        NextDraws(c.draw, c.draw);
        CallThiscall(kDriftElement, texture, {element});
        EXPECT_EQ(ReadGuestU8(element + 2), c.want_x) << int(c.dx) << " " << c.draw;
        EXPECT_EQ(ReadGuestU8(element + 3), c.want_x) << int(c.dx) << " " << c.draw;
        // Two draws of 4 bytes each, even when the drift is zero.
        EXPECT_EQ(ReadGuestU32(kIndex), 8u);
        EXPECT_EQ(ReadGuestU32(element + 4), c.dx | (uint32_t{c.dx} << 8) | 0xE7F60000u);
    }
}

TEST_F(RandomDriftTest, TheAxesDrawInOrderAndUseTheirOwnMasks) {
    uint32_t texture = MakeTexture(0x1F, 0x0F), element = MakeElement(0, 0, 0xFF, 0xFF);  // both -1
    // Swapped draws would leave x at 0 and move y to 0x0F; swapped masks would put x at 0x0F.
    NextDraws(0x00, 0x7F);  // x steps (0 < 1), y does not (127 >= 1)
    CallThiscall(kDriftElement, texture, {element});
    EXPECT_EQ(ReadGuestU8(element + 2), 0x1F);
    EXPECT_EQ(ReadGuestU8(element + 3), 0);
}

TEST_F(RandomDriftTest, RiseMovesTwoRowsUpWithOneDraw) {
    // Two rows up from 1 is -1, masked to 0x3F; from 0 it is 0x3E. The element's own y drift of
    // 0x7F plays no part.
    for (auto [y, want] : {std::pair<uint8_t, uint8_t>{1, 0x3F}, {0, 0x3E}, {9, 7}}) {
        uint32_t texture = MakeTexture(0xFF, 0x3F), element = MakeElement(10, y, 0x80, 0x7F);
        NextDraws(0xABCDEF00, 0);
        CallThiscall(kRiseElement, texture, {element});
        EXPECT_EQ(ReadGuestU8(element + 2), 9);
        EXPECT_EQ(ReadGuestU8(element + 3), want) << int(y);
        EXPECT_EQ(ReadGuestU32(kIndex), 4u);
    }
}

TEST_F(RandomDriftTest, AllHelpersMatchTheDriftRuleOnRandomInputs) {
    std::mt19937 rng(0x1125c0);
    uint8_t sine[256];
    for (uint32_t i = 0; i < 256; ++i) {
        sine[i] = static_cast<uint8_t>(rng());
        WriteGuestU8(kSineBytes + i, sine[i]);
    }
    RandomModel model;
    model.Seed(rng, 4 * (rng() % 64));
    for (int n = 0; n < 3000; ++n) {
        // Masks run from 0 to 255, each one less than a power of two.
        const uint8_t u_mask = static_cast<uint8_t>((1u << (rng() % 9)) - 1), v_mask = static_cast<uint8_t>((1u << (rng() % 9)) - 1);
        const uint32_t texture = MakeTexture(0x5A5A5A00u | u_mask, 0xA5A5A500u | v_mask);
        uint8_t x = static_cast<uint8_t>(rng()), y = static_cast<uint8_t>(rng()), dx = static_cast<uint8_t>(rng()),
                dy = static_cast<uint8_t>(rng());
        const uint32_t element = MakeElement(x, y, dx, dy);
        switch (n % 4) {
            case 0: {
                // Random high bits check that only the low byte of each argument counts.
                const uint32_t arg_x = (rng() & 0xFFFFFF00u) | dx, arg_y = (rng() & 0xFFFFFF00u) | dy;
                CallThiscall(kDriftPoint, texture, {element, arg_x, arg_y});
                break;
            }
            case 1: CallThiscall(kDriftElement, texture, {element}); break;
            case 2: {
                const uint32_t angle = rng();
                CallThiscall(kDriftAngle, texture, {element, angle});
                // The table byte less 127 is the signed drift: 0 gives -127, and 255 gives 128,
                // which reads back as -128. The y drift is taken 64 entries, a quarter of the
                // table, further on.
                dx = static_cast<uint8_t>(sine[angle & 0xFF] - 127);
                dy = static_cast<uint8_t>(sine[(angle + 64) & 0xFF] - 127);
                break;
            }
            case 3: CallThiscall(kRiseElement, texture, {element}); break;
        }
        // The model must draw x before y, and just once for the rise case, or it falls out of step
        // with the guest for all later iterations.
        x = Drifted(x, dx, model.Next(), u_mask);
        if (n % 4 == 3) y = static_cast<uint8_t>((y + 0xFE) & v_mask);
        else y = Drifted(y, dy, model.Next(), v_mask);
        ASSERT_EQ(ReadGuestU8(element + 2), x) << n;
        ASSERT_EQ(ReadGuestU8(element + 3), y) << n;
    }
    EXPECT_TRUE(model.MatchesGuest());
}

}  // namespace TW_TEST_FILE_ID

// The texture compressor's alpha block fit against a fake end-point fit that records each
// mode's list and answers with chosen errors, end points and indices. The values that
// stand for alpha 0 and alpha 1 are distinctive (neither 0.0 nor 1.0), so that a constant
// compiled in or read from the wrong address changes which lists a value joins.
#include <limits>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

GUEST_EXTERN(0x1875ad, dxt_fit_alpha_block);

namespace TW_TEST_FILE_ID {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kZero = 0.125f, kOne = 0.875f;  // the image's doubles at 0x2311D0 and 0x22F438

struct Fitted {
    uint32_t palette_size;
    std::vector<double> list;
};
struct Answer {
    double error;
    int32_t e0, e1;
    std::vector<int32_t> indices;  // empty: every index 2 + position
};

class AlphaBlockTest : public GuestFixture {
protected:
    std::vector<Fitted> fitted;
    std::vector<Answer> answers;  // one per fit, in the order of the fits
    void SetUp() override {
        GuestFixture::SetUp();
        WriteDouble(0x2311D0, kZero);
        WriteDouble(0x22F438, kOne);
        WriteDouble(0x2311C8, 0.25);  // neighbours that must not be read as either
        WriteDouble(0x22F440, 0.375);
        Fake(0x186d9c, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Fitted f{a[0], {}};
                 for (uint32_t i = 0; i < a[1]; ++i) f.list.push_back(guest::ReadF64(a[2] + 8 * i));
                 const size_t id = fitted.size();
                 fitted.push_back(f);
                 const Answer ans = id < answers.size() ? answers[id] : Answer{100.0 + id, 30, 40, {}};
                 if (a[1] != 0) {  // an empty list leaves the pair as it was
                     guest::Write32(a[3], static_cast<uint32_t>(ans.e0));
                     guest::Write32(a[3] + 4, static_cast<uint32_t>(ans.e1));
                 }
                 for (uint32_t i = 0; i < a[1]; ++i)
                     guest::Write32(a[4] + 4 * i, static_cast<uint32_t>(i < ans.indices.size() ? ans.indices[i] : 2 + i));
                 guest::FpuPush(c, ans.error);
                 return c->eax;
             }));
    }
    uint32_t Run(const std::vector<float>& alphas, bool exact_zero, bool exact_one, bool no_false_zero) {
        const uint32_t fit = AllocData(156);
        guest::Write32(fit, static_cast<uint32_t>(alphas.size()));
        for (size_t i = 0; i < alphas.size(); ++i) WriteFloat(fit + 4 + 4 * static_cast<uint32_t>(i), alphas[i]);
        guest::Write32(fit + 68, exact_zero);
        guest::Write32(fit + 72, exact_one);
        guest::Write32(fit + 76, no_false_zero);
        const uint32_t top = ctx.top;
        CallStdcall(guest::dxt_fit_alpha_block, {fit});
        EXPECT_EQ(ctx.top, top) << "the x87 stack is left as found";
        return fit;
    }
    std::vector<int32_t> Words(uint32_t at, size_t n) {
        std::vector<int32_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(static_cast<int32_t>(guest::Read32(at + 4 * static_cast<uint32_t>(i))));
        return v;
    }
};

TEST_F(AlphaBlockTest, ModeListsTakeTheValuesThatAreNotTheImagesZeroAndOne) {
    // 0.0 and 1.0 are ordinary values here; 0.125 and 0.875 are the image's zero and one.
    answers = {{5, 1, 2, {}}, {4, 3, 4, {}}, {3, 5, 6, {}}, {2, 7, 8, {}}, {1, 9, 10, {}}};
    const uint32_t fit = Run({kZero, 0.0f, kOne, 1.0f, 0.5f}, false, false, false);
    ASSERT_EQ(fitted.size(), 5u);
    const std::vector<double> all{kZero, 0.0, kOne, 1.0, 0.5};
    EXPECT_EQ(fitted[0].palette_size, 8u);
    EXPECT_EQ(fitted[0].list, all);
    EXPECT_EQ(fitted[1].palette_size, 6u);
    EXPECT_EQ(fitted[1].list, all);
    EXPECT_EQ(fitted[2].list, (std::vector<double>{0.0, kOne, 1.0, 0.5}));
    EXPECT_EQ(fitted[3].list, (std::vector<double>{kZero, 0.0, 1.0, 0.5}));
    EXPECT_EQ(fitted[4].list, (std::vector<double>{0.0, 1.0, 0.5}));
    for (uint32_t m = 0; m < 5; ++m) EXPECT_EQ(guest::ReadF64(0x4810D0 + 8 * m), 5.0 - m) << m;
    // Mode 4 wins: the image's zero takes index 6, its one index 7, the rest the list's
    // indices in order.
    EXPECT_EQ(Words(fit + 80, 3), (std::vector<int32_t>{6, 9, 10}));
    EXPECT_EQ(Words(fit + 92, 5), (std::vector<int32_t>{6, 2, 7, 3, 4}));
}

TEST_F(AlphaBlockTest, ChoiceTakesTheStrictlySmallestErrorAndSkipsUnordered) {
    struct Row {
        std::vector<double> errors;  // of modes 0 to 4, all five enabled
        int32_t size, e0;            // the output
    } rows[] = {
        {{2, 2, 2, 2, 2}, 8, 0},             // ties keep the lowest mode
        {{3, 2, 2, 1, 1}, 6, 30},            // mode 3 first reaches the least
        {{kNaN, 1, 0.5, 0.25, 0.125}, 8, 0}, // nothing is less than a NaN best
        {{2, kNaN, 3, 1, kNaN}, 6, 30},      // a NaN later never replaces
    };
    for (const Row& r : rows) {
        fitted.clear();
        answers.clear();
        for (uint32_t m = 0; m < 5; ++m) answers.push_back({r.errors[m], static_cast<int32_t>(10 * m), 200, {}});
        const uint32_t fit = Run({kZero, kOne, 0.5f}, false, false, false);
        ASSERT_EQ(fitted.size(), 5u);
        EXPECT_EQ(static_cast<int32_t>(guest::Read32(fit + 80)), r.size) << r.errors[0];
        EXPECT_EQ(static_cast<int32_t>(guest::Read32(fit + 84)), r.e0) << r.errors[0];
    }
}

TEST_F(AlphaBlockTest, OnlyTheWinnersExplicitValuesTakeTheFixedIndices) {
    // Mode 2 sets the zero aside (index 6) but fits the one; mode 3 the other way round.
    struct Row {
        int winner;
        std::vector<int32_t> indices;  // of texels {zero, one, 0.5}
    } rows[] = {{2, {6, 2, 3}}, {3, {2, 7, 3}}, {1, {2, 3, 4}}};
    for (const Row& r : rows) {
        fitted.clear();
        answers.clear();
        for (int m = 0; m < 5; ++m) answers.push_back({m == r.winner ? 1.0 : 5.0, 30, 40, {}});
        const uint32_t fit = Run({kZero, kOne, 0.5f}, false, false, false);
        EXPECT_EQ(Words(fit + 92, 3), r.indices) << r.winner;
    }
}

TEST_F(AlphaBlockTest, AnEmptyListThatWinsGivesTheFixedValuesAsEndPoints) {
    // Every alpha the image's zero: modes 2 and 4 fit nothing and leave their pairs;
    // mode 2 wins, every texel takes index 6 and the pair is 0 and 255.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) guest::Write32(at, 0x5A5A5A5A);  // a stale frame
    answers = {{5, 1, 2, {}}, {4, 3, 4, {}}, {1, 5, 6, {}}, {3, 7, 8, {}}};
    const uint32_t fit = Run({kZero, kZero, kZero}, false, false, false);
    ASSERT_EQ(fitted.size(), 4u);
    EXPECT_TRUE(fitted[2].list.empty());
    EXPECT_EQ(Words(fit + 80, 3), (std::vector<int32_t>{6, 0, 255}));
    EXPECT_EQ(Words(fit + 92, 3), (std::vector<int32_t>{6, 6, 6}));
}

TEST_F(AlphaBlockTest, ModesMatchingModeOnesListAreNotFitted) {
    // No value is the image's zero or one: only modes 0 and 1 run.
    Run({0.0f, 1.0f, 0.5f}, true, true, false);
    ASSERT_EQ(fitted.size(), 2u);
    EXPECT_EQ(fitted[0].palette_size, 8u);
    EXPECT_EQ(fitted[1].palette_size, 6u);
    // Only the image's zero: modes 0, 1, 2 and 4 (mode 3's list is the whole block).
    fitted.clear();
    Run({kZero, 0.5f}, false, false, false);
    ASSERT_EQ(fitted.size(), 4u);
    EXPECT_EQ(fitted[2].list, (std::vector<double>{0.5}));
    EXPECT_EQ(fitted[3].list, (std::vector<double>{0.5}));
}

TEST_F(AlphaBlockTest, ExactnessRulesDropModesWithoutTheEndPoint) {
    struct Row {
        bool exact_zero, exact_one;
        std::vector<Answer> answers;  // modes 0 to 4
        std::vector<int32_t> out;     // size, e0, e1
    } rows[] = {
        // Zero rule: modes 0, 1 and 3 need an end point 0; mode 1 has it.
        {true, false, {{1, 5, 6, {}}, {4, 0, 9, {}}, {5, 1, 1, {}}, {0.5, 7, 8, {}}, {6, 2, 2, {}}}, {6, 0, 9}},
        // ... and end point 1 may be the one at 0.
        {true, false, {{1, 5, 0, {}}, {4, 3, 9, {}}, {5, 1, 1, {}}, {0.5, 7, 8, {}}, {6, 2, 2, {}}}, {8, 5, 0}},
        // The zero rule needs the flag: without it mode 3 wins.
        {false, false, {{1, 5, 6, {}}, {4, 0, 9, {}}, {5, 1, 1, {}}, {0.5, 7, 8, {}}, {6, 2, 2, {}}}, {6, 7, 8}},
        // One rule: modes 0, 1 and 2 need an end point 255; mode 2 has it on end point 0.
        {false, true, {{1, 5, 6, {}}, {4, 0, 9, {}}, {2, 255, 1, {}}, {3, 7, 8, {}}, {6, 2, 2, {}}}, {6, 255, 1}},
        // Both rules: mode 1 needs 0 and 255, mode 2 only 255, mode 3 only 0; ties keep mode 2.
        {true, true, {{1, 0, 254, {}}, {2, 0, 255, {}}, {0.5, 1, 255, {}}, {0.5, 0, 254, {}}, {9, 2, 3, {}}},
         {6, 1, 255}},
        // Mode 4 is exempt from both.
        {true, true, {{1, 1, 255, {}}, {2, 7, 255, {}}, {3, 0, 254, {}}, {3, 1, 255, {}}, {9, 2, 3, {}}}, {6, 2, 3}},
    };
    for (const Row& r : rows) {
        fitted.clear();
        answers = r.answers;
        const uint32_t fit = Run({kZero, kOne, 0.5f, 0.25f}, r.exact_zero, r.exact_one, false);
        ASSERT_EQ(fitted.size(), 5u);
        EXPECT_EQ(Words(fit + 80, 3), r.out) << r.exact_zero << r.exact_one << r.out[1];
    }
}

TEST_F(AlphaBlockTest, NoFalseZeroRaisesTheEndPointAtLevelZeroOrDropsTheMode) {
    // Block {zero, 0.25, 0.5}: mode 0's list is all three, modes 2 and 4 fit {0.25, 0.5}.
    struct Row {
        bool exact_zero;
        Answer mode0;
        std::vector<int32_t> out;  // size, e0, e1
    } rows[] = {
        // The image's zero is skipped, even with index 1 on an end point at level 0.
        {false, {1, 5, 0, {1, 2, 2}}, {8, 5, 0}},
        // Index 0 on end point 0 at level 0: raised to 1.
        {false, {1, 0, 90, {2, 0, 0}}, {8, 1, 90}},
        // Index 1 on end point 1 at level 0: end point 1 raised.
        {false, {1, 90, 0, {2, 2, 1}}, {8, 90, 1}},
        // Index 1 while both are 0: end point 0 is the one raised.
        {false, {1, 0, 0, {2, 1, 2}}, {8, 1, 0}},
        // Indices above 1, or an end point that is not 0, leave the pair.
        {false, {1, 0, 90, {2, 1, 3}}, {8, 0, 90}},
        // An interpolated index (2) leaves the pair, whatever word lies past it.
        {false, {1, 0, 90, {0, 2, 3}}, {8, 0, 90}},
        // With the zero rule in force a mode without an explicit zero is dropped instead:
        // mode 2 (error 5) wins.
        {true, {1, 0, 90, {2, 0, 0}}, {6, 40, 50}},
    };
    for (const Row& r : rows) {
        fitted.clear();
        answers = {r.mode0, {9, 60, 70, {}}, {5, 40, 50, {}}, {9, 61, 71, {}}};
        const uint32_t fit = Run({kZero, 0.25f, 0.5f}, r.exact_zero, false, true);
        ASSERT_EQ(fitted.size(), 4u);
        EXPECT_EQ(Words(fit + 80, 3), r.out) << r.mode0.e0 << " " << r.mode0.e1;
    }
    // Without the flag nothing is raised.
    fitted.clear();
    answers = {{1, 0, 90, {2, 0, 0}}, {9, 60, 70, {}}, {5, 40, 50, {}}, {9, 61, 71, {}}};
    const uint32_t fit = Run({kZero, 0.25f, 0.5f}, false, false, false);
    EXPECT_EQ(Words(fit + 80, 3), (std::vector<int32_t>{8, 0, 90}));
}
}  // namespace TW_TEST_FILE_ID

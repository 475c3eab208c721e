// The surface compressor's alpha block fit against a fake end-point fit that records the
// candidates' lists and returns chosen errors and end points.
#include <array>
#include <limits>

#include "surface_fixture.h"

GUEST_EXTERN(0x18ce50, surface_dxt_fit_alpha_block);

using namespace guest;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kV0 = 0.125f, kV1 = 0.875f;

struct Fitted {
    int32_t mode;
    std::vector<double> list;
};
struct Answer {
    double error;
    int32_t e0, e1;
};

class SurfaceAlphaTest : public SurfaceFixture {
protected:
    std::vector<Fitted> fitted;
    std::vector<Answer> answers;   // for the i-th fit; codes are 10 x fit + position
    void SetUp() override {
        SurfaceFixture::SetUp();
        k.zero = kV0;   // V0 (code 6) and V1 (code 7): neither 0.0 nor 1.0, so that a value
        k.one = kV1;    // compiled in changes which lists a value joins
        WriteDouble(0x263B60, k.zero);
        WriteDouble(0x263B58, k.one);
        Fake(0x18d1a0, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Fitted f{static_cast<int32_t>(a[0]), {}};
                 for (uint32_t i = 0; i < a[1]; ++i) f.list.push_back(guest::ReadF64(a[2] + 8 * i));
                 uint32_t id = static_cast<uint32_t>(fitted.size());
                 fitted.push_back(f);
                 Answer ans = id < answers.size() ? answers[id] : Answer{1.0, 10, 20};
                 if (a[1] == 0) {
                     FpuPush(c, guest::ReadF64(0x263B60));   // no values: no end points or codes
                     return 0u;
                 }
                 guest::Write32(a[3], static_cast<uint32_t>(ans.e0));
                 guest::Write32(a[3] + 4, static_cast<uint32_t>(ans.e1));
                 for (uint32_t i = 0; i < a[1]; ++i) guest::Write32(a[4] + 4 * i, 10 * id + i);
                 FpuPush(c, ans.error);
                 return 0u;
             }));
    }
    uint32_t Run(const std::vector<float>& values, bool prefer0, bool prefer1) {
        uint32_t fit = AllocData(152);
        guest::Write32(fit, static_cast<uint32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) WriteFloat(fit + 4 + 4 * static_cast<uint32_t>(i), values[i]);
        guest::Write32(fit + 68, prefer0);
        guest::Write32(fit + 72, prefer1);
        // Stale words where the routine's frame will lie: a candidate fitted with no values
        // passes on the pair 0, 0 all the same.
        for (uint32_t at = kStackTop - 0x400; at < kStackTop - 16; at += 4) guest::Write32(at, 0xA5A5A5A5);
        CallCdecl(surface_dxt_fit_alpha_block, {fit});
        return fit;
    }
};

TEST_F(SurfaceAlphaTest, CandidatesListTheirValuesAndTheSmallestValidErrorWins) {
    struct Row {
        std::vector<float> values;
        bool prefer0, prefer1;
        std::vector<Answer> answers;
        std::vector<int32_t> modes;   // of the fitted candidates, in order
        int32_t mode, e0, e1;         // the output
        std::vector<int32_t> codes;
    } rows[] = {
        // Neither special value: candidates 0 and 1; a tie keeps candidate 0.
        {{0.25f, 0.5f}, false, false, {{2, 1, 2}, {2, 3, 4}}, {8, 6}, 8, 1, 2, {0, 1}},
        {{0.25f, 0.5f}, false, false, {{2, 1, 2}, {1, 3, 4}}, {8, 6}, 6, 3, 4, {10, 11}},
        // A NaN error replaces the best so far.
        {{0.25f, 0.5f}, false, false, {{2, 1, 2}, {kNaN, 3, 4}}, {8, 6}, 6, 3, 4, {10, 11}},
        // Zero present: candidates 0, 1, 2, 4 (3's list equals the whole); candidate 2 smallest.
        {{kV0, 0.5f, 0.75f}, false, false, {{3, 1, 2}, {3, 3, 4}, {1, 5, 6}, {2, 7, 8}}, {8, 6, 6, 6}, 6, 5, 6,
         {6, 20, 21}},
        // 0.0 and 1.0 are ordinary values: only candidates 0 and 1.
        {{0.0f, 1.0f}, true, true, {{2, 1, 2}, {1, 3, 4}}, {8, 6}, 6, 3, 4, {10, 11}},
        // Prefer zero: candidates without it set aside need an end point 0.
        {{kV0, 0.5f}, true, false, {{1, 1, 2}, {1, 0, 4}, {2, 5, 6}, {3, 7, 8}}, {8, 6, 6, 6}, 6, 0, 4, {10, 11}},
        // ... and end point 1 may be the one at 0.
        {{kV0, 0.5f}, true, false, {{1, 5, 0}, {0.5, 3, 4}, {2, 5, 6}, {3, 7, 8}}, {8, 6, 6, 6}, 8, 5, 0, {0, 1}},
        // All values one with prefer one: lists 3 and 4 empty; candidates 0 and 1 lack 255.
        {{kV1, kV1}, false, true, {{0.5, 1, 2}, {0.5, 3, 4}}, {8, 6, 6, 6}, 6, 0, 0, {7, 7}},
        // Prefer one: candidates 0, 1 and 2 need an end point 255; candidate 2 has it ...
        {{kV1, kV0, 0.5f}, false, true, {{1, 1, 2}, {1, 3, 4}, {2, 255, 6}, {3, 7, 8}, {4, 9, 10}}, {8, 6, 6, 6, 6},
         6, 255, 6, {20, 6, 21}},
        // ... or candidate 0 as its end point 1.
        {{kV1, 0.5f}, false, true, {{1, 6, 255}, {2, 3, 4}, {3, 5, 6}, {4, 7, 8}}, {8, 6, 6, 6}, 8, 6, 255, {0, 1}},
        // Prefer one with no value one: nothing needs 255, candidate 0 keeps its smallest error.
        {{kV0, 0.5f}, false, true, {{1, 1, 2}, {2, 3, 4}, {3, 5, 6}, {4, 7, 8}}, {8, 6, 6, 6}, 8, 1, 2, {0, 1}},
    };
    for (const Row& r : rows) {
        fitted.clear();
        answers = r.answers;
        uint32_t fit = Run(r.values, r.prefer0, r.prefer1);
        std::vector<int32_t> modes;
        for (const Fitted& f : fitted) modes.push_back(f.mode);
        EXPECT_EQ(modes, r.modes);
        EXPECT_EQ(static_cast<int32_t>(guest::Read32(fit + 76)), r.mode);
        EXPECT_EQ(static_cast<int32_t>(guest::Read32(fit + 80)), r.e0);
        EXPECT_EQ(static_cast<int32_t>(guest::Read32(fit + 84)), r.e1);
        EXPECT_EQ(ReadInts(fit + 88, r.values.size()), r.codes);
    }
}

TEST_F(SurfaceAlphaTest, ANegativeCountFitsEveryCandidateWithNoValues) {
    // No list gets a value and no count equals n: all five candidates are fitted with no
    // values and pass on 0, 0. With both preferences, candidates 0 to 2 lack an end point
    // 255, so a mode-6 candidate (3, end point 0 at 0) is kept.
    const uint32_t fit = AllocData(152);
    guest::Write32(fit, static_cast<uint32_t>(-2));
    for (uint32_t i = 0; i < 18; ++i) guest::Write32(fit + 76 + 4 * i, 0xC0DEu + i);
    guest::Write32(fit + 68, 1);
    guest::Write32(fit + 72, 1);
    CallCdecl(surface_dxt_fit_alpha_block, {fit});
    std::vector<int32_t> modes;
    for (const Fitted& f : fitted) {
        modes.push_back(f.mode);
        EXPECT_TRUE(f.list.empty());
    }
    EXPECT_EQ(modes, (std::vector<int32_t>{8, 6, 6, 6, 6}));
    EXPECT_EQ(guest::Read32(fit + 76), 6u);
    EXPECT_EQ(guest::Read32(fit + 80), 0u);
    EXPECT_EQ(guest::Read32(fit + 84), 0u);
    EXPECT_EQ(guest::Read32(fit + 88), 0xC0DEu + 3);   // no code written
}

TEST_F(SurfaceAlphaTest, ListsSetAsideEqualAndUnorderedValues) {
    Run({kV0, kV1, std::numeric_limits<float>::quiet_NaN(), 0.5f}, false, false);
    ASSERT_EQ(fitted.size(), 5u);
    EXPECT_EQ(fitted[0].list.size(), 4u);
    EXPECT_EQ(fitted[2].list, (std::vector<double>{kV1, 0.5}));
    EXPECT_EQ(fitted[3].list, (std::vector<double>{kV0, 0.5}));
    EXPECT_EQ(fitted[4].list, (std::vector<double>{0.5}));
    EXPECT_SAME_DOUBLE(ReadF64(0x4834A8 + 128 * 4), 0.5);
}
}  // namespace

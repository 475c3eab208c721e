// The texture compressor's colour block fit driven by fakes of the routines it calls: its
// ring of orderings (wrapping, the repeat scans in both directions, the retry under the
// other tie rule, the attempt limits), the candidate choice and the bounded refit are
// compared call for call with the search written out in ring_search_model.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ring_search_model.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

GUEST_EXTERN(0x186629, dxt_fit_color_block);
GUEST_EXTERN(0x186af2, dxt_fit_color_block_186af2);

namespace TW_TEST_FILE_ID {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kPairs = 0x480850, kErrors = 0x480840;

class ColorBlockSearchTest : public GuestFixture {
protected:
    std::vector<std::string> calls;
    dxt_ring::Oracle oracle = [](int, int, int) { return false; };
    int last_tie = 0;
    uint32_t ring0 = 0;                // the first ordering's row: ring row 0
    uint32_t asked = 4;
    double pair_value[2] = {0.0, 0.0};  // what each candidate's fit writes into its pair
    double fit_error[2] = {1.0, 2.0};
    std::vector<uint32_t> intervals_seen;  // *intervals at every fit's entry
    uint32_t finish_palette = 0;           // the in/out palette value the finish gets
    std::array<double, 6> finish_start{};
    // Each ring row's ordering as the sorts wrote it; copies of that when candidate 1
    // starts and when the refit starts; the ordering the refit starts from.
    std::vector<uint32_t> written[16], at_candidate1[16], at_refit[16], refit_start;

    int Row(uint32_t at) const { return static_cast<int>((at - ring0) / 64); }
    void SetUp() override {
        GuestFixture::SetUp();
        WriteDouble(0x22F438, 1.0);
        WriteDouble(0x2311D0, 0.0);
        WriteDouble(0x2638C8, 1.0 / 1024);
        // dxt_principal_axis: eax, ecx, ebx; no stack arguments.
        Fake(0x183c56, [this](GuestContext* c) {
            calls.push_back("axis " + std::to_string(c->ecx));
            for (uint32_t k = 0; k < 3; ++k) guest::WriteF64(c->ebx + 8 * k, k == 0 ? 1.0 : 0.0);
            c->esp += 4;
        });
        Fake(0x183fa4, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back("farthest");
                 for (int j = 0; j < 16; ++j) at_candidate1[j] = written[j];
                 return c->eax;
             }));
        Fake(0x184080, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 if (ring0 == 0) ring0 = a[1];
                 last_tie = static_cast<int>(a[2]);
                 calls.push_back("sort " + std::to_string(Row(a[1])) + " " + std::to_string(a[2]));
                 // A different ordering for every row and tie rule.
                 std::vector<uint32_t>& w = written[Row(a[1]) & 15];
                 w.clear();
                 for (uint32_t i = 0; i < a[0]; ++i) w.push_back((i + Row(a[1]) + 3 * a[2]) % a[0]);
                 for (uint32_t i = 0; i < a[0]; ++i) guest::Write32(a[1] + 4 * i, w[i]);
                 return c->eax;
             }));
        // eax = the new ordering, edx = n, stack: the earlier ordering.
        Fake(0x18418f, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const int earlier = Row(a[0]), row = Row(c->eax);
                 calls.push_back("repeat " + std::to_string(earlier) + " " + std::to_string(row));
                 return oracle(earlier, row, last_tie) ? 1u : 0u;
             }));
        // ecx = the ordering; (intervals, U, sums, weights, pair, axis).
        Fake(0x1841dd, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t k = (a[4] - kPairs) / 48;
                 calls.push_back("fit " + std::to_string(k) + " " + std::to_string(Row(c->ecx)));
                 intervals_seen.push_back(guest::Read32(a[0]));
                 guest::Write32(a[0], 1);
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[4] + 8 * w, pair_value[k] + w / 1024.0);
                 guest::FpuPush(c, fit_error[k]);
                 return c->eax;
             }));
        Fake(0x184685, Stdcall(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t k = (a[5] - kPairs) / 48;
                 calls.push_back("bounded " + std::to_string(k) + " " + std::to_string(Row(c->ecx)));
                 if (refit_start.empty()) {
                     for (int j = 0; j < 16; ++j) at_refit[j] = written[j];
                     for (uint32_t i = 0; i < a[1]; ++i) refit_start.push_back(guest::Read32(c->ecx + 4 * i));
                 }
                 intervals_seen.push_back(guest::Read32(a[0]));
                 guest::Write32(a[0], 2);
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[5] + 8 * w, 0.0);
                 guest::FpuPush(c, 0.5);
                 return c->eax;
             }));
        // ebx = the in/out palette value; (flag, asked, m, colours, weights, channel
        // weights, start pair, OUT levels, OUT indices).
        Fake(0x186483, Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back("finish");
                 finish_palette = guest::Read32(c->ebx);
                 for (uint32_t w = 0; w < 6; ++w) finish_start[w] = guest::ReadF64(a[6] + 8 * w);
                 for (uint32_t i = 0; i < a[2]; ++i) guest::Write32(a[8] + 4 * i, 10 + i);
                 guest::Write32(c->ebx, 4);
                 guest::FpuPush(c, 0.0);
                 return c->eax;
             }));
        Fake(0x186059, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back("single");
                 guest::FpuPush(c, 0.0);
                 return c->eax;
             }));
    }
    // A record of the texels (weights 1); runs the fit, returns the record.
    uint32_t FitTexels(const std::vector<std::array<double, 3>>& texels, std::array<double, 3> weights = {1, 1, 1}) {
        const uint32_t fit = AllocData(512);
        guest::Write32(fit, static_cast<uint32_t>(texels.size()));
        for (uint32_t i = 0; i < texels.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * i + 8 * c, texels[i][c]);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, weights[c]);
        guest::Write32(fit + 416, asked);
        ring0 = 0;
        calls.clear();
        CallStdcall(guest::dxt_fit_color_block, {fit});
        return fit;
    }
    // Four colours spread over the cube (weights 1) in five texels: four distinct colours.
    void Fit() {
        const double colours[5][3] = {{0.1, 0.2, 0.3}, {0.9, 0.1, 0.5}, {0.4, 0.8, 0.2}, {0.6, 0.5, 0.9}, {0.1, 0.2, 0.3}};
        const uint32_t fit = AllocData(512);
        guest::Write32(fit, 5);
        for (uint32_t i = 0; i < 5; ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * i + 8 * c, colours[i][c]);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, 1.0);
        guest::Write32(fit + 416, asked);
        ring0 = 0;
        calls.clear();
        intervals_seen.clear();
        refit_start.clear();
        const uint32_t top = ctx.top;
        CallStdcall(guest::dxt_fit_color_block, {fit});
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(guest::Read32(fit + 420), 4u);
        EXPECT_EQ(ReadWords(fit + 448, 5), (std::vector<uint32_t>{10, 11, 12, 13, 10}));
    }
};

TEST_F(ColorBlockSearchTest, TheRingSearchFollowsItsStepsCallForCall) {
    struct Row {
        const char* what;
        dxt_ring::Oracle oracle;
        double e0, e1, stale_e1;  // the candidates' fit errors; error[1] left from before
        bool outside;              // both candidates' pairs leave the cube
        double inside0 = -0.25;    // otherwise candidate 0's pair values
    } rows[] = {
        {"never a repeat: 17 passes each, the ring wraps", [](int, int, int) { return false; }, 1, 2, 0, false},
        {"a repeat under tie rule 0 only: one retry a pass, none at attempts 0",
         [](int i, int j, int t) { return t == 0 && i == j - 1; }, 2, 1, 0, false},
        {"row 15 repeats: candidate 1 stops on the kept flag at row 0, no fit",
         [](int, int j, int) { return j == 15; }, 2, 1, 1, false},
        {"a repeat found upward after the wrap", [](int i, int j, int) { return j == 3 && i == 9; }, 1, 1, 0, false},
        {"the refit of the chosen pair: 9 bounded passes", [](int, int, int) { return false; }, 2, 1, 0, true},
        {"the refit stops at a repeat", [](int i, int j, int) { return i == 0 && j == 5; }, 1, 2, 0, true},
        {"equal errors keep candidate 1", [](int, int, int) { return false; }, 1.5, 1.5, 0, false},
        {"a NaN error keeps candidate 1", [](int, int, int) { return false; }, kNaN, 1, 0, false},
        {"a NaN end point counts as inside: no refit", [](int, int, int) { return false; }, 1, 2, 0, false, kNaN},
    };
    for (const Row& r : rows) {
        oracle = r.oracle;
        fit_error[0] = r.e0;
        fit_error[1] = r.e1;
        WriteDouble(kErrors + 8, r.stale_e1);
        pair_value[0] = r.outside ? 40.0 : r.inside0;
        pair_value[1] = r.outside ? 50.0 : 0.25;
        int chosen = -1;
        const dxt_ring::Trace want = dxt_ring::Search(
            r.oracle, [&](int last) { return last == 1 && !(r.e0 < r.e1) ? 1 : 0; }, r.outside, &chosen);
        Fit();
        std::vector<std::string> expected = {"axis 5"};  // over every texel
        expected.insert(expected.end(), want.calls.begin(), want.calls.end());
        expected.push_back("finish");
        EXPECT_EQ(calls, expected) << r.what;
        // The refit starts from the chosen candidate's final ordering: its last row when it
        // ended (candidate 0's before candidate 1 sorted on).
        if (r.outside)
            EXPECT_EQ(refit_start, chosen == 0 ? at_candidate1[want.final_row[0]] : at_refit[want.final_row[1]]) << r.what;
        for (uint32_t v : intervals_seen) EXPECT_EQ(v, 3u) << r.what;
        // The finish starts from the chosen pair plus the mean, with the palette value its
        // last fit left plus one.
        const double mean[3] = {(1.0 / 5) * ((((0.1 + 0.9) + 0.4) + 0.6) + 0.1),
                                (1.0 / 5) * ((((0.2 + 0.1) + 0.8) + 0.5) + 0.2),
                                (1.0 / 5) * ((((0.3 + 0.5) + 0.2) + 0.9) + 0.3)};
        for (uint32_t w = 0; w < 6; ++w) {
            const double v = r.outside ? 0.0 : pair_value[chosen] + w / 1024.0;
            if (std::isnan(v)) EXPECT_TRUE(std::isnan(finish_start[w])) << r.what << " " << w;
            else EXPECT_EQ(finish_start[w], v + mean[w % 3]) << r.what << " " << w;
        }
        EXPECT_EQ(finish_palette, r.outside ? 3u : 2u) << r.what;
        // The refit's error replaces the chosen candidate's; the other keeps its fit's.
        if (r.outside) {
            EXPECT_EQ(guest::ReadF64(kErrors + 8 * chosen), 0.5) << r.what;
            EXPECT_EQ(guest::ReadF64(kErrors + 8 * (1 - chosen)), fit_error[1 - chosen]) << r.what;
        }
    }
}

TEST_F(ColorBlockSearchTest, TwoColoursAndANaNChannel) {
    // Two distinct colours: the finish alone, with the palette value 2 while it runs and
    // the two colours as the starting pair.
    uint32_t fit = FitTexels({{0.25, 0.5, 0.75}, {0.75, 0.5, 0.25}, {0.25, 0.5, 0.75}});
    EXPECT_EQ(calls, (std::vector<std::string>{"finish"}));
    EXPECT_EQ(finish_palette, 2u);
    EXPECT_EQ(finish_start, (std::array<double, 6>{0.25, 0.5, 0.75, 0.75, 0.5, 0.25}));
    EXPECT_EQ(ReadWords(fit + 448, 3), (std::vector<uint32_t>{10, 11, 10}));
    // A NaN channel clears the one-colour flag and matches no colour: two distinct colours.
    fit = FitTexels({{0.5, kNaN, 0.5}, {0.5, 0.5, 0.5}});
    EXPECT_EQ(calls, (std::vector<std::string>{"finish"}));
    EXPECT_EQ(ReadWords(fit + 448, 2), (std::vector<uint32_t>{10, 11}));
}

// One colour when every texel lies strictly within the tolerance (1/1024 here) of texel 0
// in every raw channel, the channel weights not applied.
TEST_F(ColorBlockSearchTest, TheOneColourTestIsStrictOnRawChannels) {
    const double tol = 1.0 / 1024;
    const struct {
        const char* what;
        double second;                  // texel 1's channel 2; texel 0's is 0.5
        std::array<double, 3> weights;
        const char* path;
    } rows[] = {
        {"just inside", 0.5 + tol / 2, {1, 1, 1}, "single"},
        {"on the tolerance", 0.5 + tol, {1, 1, 1}, "finish"},
        {"inside only once weighted", 0.5 + 1.5 * tol, {1, 1, 0.5}, "finish"},
    };
    for (const auto& r : rows) {
        FitTexels({{0.5, 0.25, 0.5}, {0.5, 0.25, r.second}}, r.weights);
        EXPECT_EQ(calls, (std::vector<std::string>{r.path})) << r.what;
    }
}

// Entered at the copy of candidate 0's final ordering: candidate 1's search follows from
// its first pass (the farthest pair), then the finish.
TEST_F(ColorBlockSearchTest, EntryAtCandidateZerosCopyRunsCandidateOne) {
    const uint32_t fit = AllocData(512);
    guest::Write32(fit, 5);
    guest::Write32(fit + 416, 4);
    PrepareCall({fit});
    ctx.esp -= 1320;
    const uint32_t frame = ctx.esp;
    ring0 = frame;
    for (uint32_t i = 0; i < 4; ++i) guest::Write32(frame + 4 * i, 7 - i);  // ring row 0
    const uint32_t words[][2] = {{1228, 0}, {1232, 0}, {1236, 0}, {1240, 0}, {1244, 0}, {1248, 4}, {1316, kSentinelEbx}};
    for (const auto& w : words) guest::Write32(frame + w[0], w[1]);
    fit_error[0] = 2.0;
    fit_error[1] = 1.0;
    calls.clear();
    guest::dxt_fit_color_block_186af2(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadWords(frame + 1024, 4), (std::vector<uint32_t>{7, 6, 5, 4}));  // candidate 0's copy
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "farthest");
    EXPECT_EQ(calls[1], "sort 1 0");
    EXPECT_EQ(calls.back(), "finish");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fit 1 1"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("fit 0", 0) == 0; }), 0);
}
}  // namespace TW_TEST_FILE_ID

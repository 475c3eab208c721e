// The surface compressor's colour block fit driven with fakes of the routines it calls,
// for the rules of its own steps: weights, the one-colour test, distinct colours, the
// candidate choice and the colour-cube check.
#include <array>
#include <deque>
#include <limits>
#include <string>

#include "ring_search_model.h"
#include "surface_fixture.h"

GUEST_EXTERN(0x188af0, surface_dxt_fit_color_block);

using namespace guest;

namespace {
using C3 = std::array<double, 3>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class SurfaceFitTest : public SurfaceFixture {
protected:
    int single_calls = 0, bounded_calls = 0, cluster_calls = 0;
    std::vector<double> cluster_errors;      // error of the i-th free cluster fit
    std::vector<double> cluster_values;      // every endpoint value it writes
    std::vector<std::array<double, 6>> cluster_pairs;   // or the pair it writes, when given
    uint32_t single_size_in = 0;             // the palette size the one-colour fit was given
    std::deque<uint32_t> repeats;            // results of the repeat test, then 1
    std::vector<std::array<double, 6>> finish_pairs;
    std::vector<uint32_t> finish_counts;
    void SetUp() override {
        SurfaceFixture::SetUp();
        auto axis = [](uint32_t at) {
            for (uint32_t c = 0; c < 3; ++c) guest::WriteF64(at + 8 * c, c == 0 ? 1.0 : 0.0);
        };
        Fake(0x189450, Cdecl(3, [axis](GuestContext*, const std::vector<uint32_t>& a) { axis(a[2]); return 0u; }));
        Fake(0x1898a0, Cdecl(3, [axis](GuestContext*, const std::vector<uint32_t>& a) {
                 axis(a[2]);
                 guest::WriteF64(0x481570, 2.0);
                 return 0u;
             }));
        Fake(0x1899c0, Cdecl(5, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < a[0]; ++i) guest::Write32(a[3] + 4 * i, i);
                 return 0u;
             }));
        Fake(0x189b30, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>&) {
                 if (repeats.empty()) return 1u;
                 uint32_t r = repeats.front();
                 repeats.pop_front();
                 return r;
             }));
        Fake(0x189b90, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 size_t i = static_cast<size_t>(cluster_calls++);
                 double v = i < cluster_values.size() ? cluster_values[i] : 0.0;
                 for (uint32_t w = 0; w < 6; ++w)
                     guest::WriteF64(a[5] + 8 * w, i < cluster_pairs.size() ? cluster_pairs[i][w] : v);
                 FpuPush(c, i < cluster_errors.size() ? cluster_errors[i] : 1.0);
                 return 0u;
             }));
        Fake(0x18a290, Cdecl(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++bounded_calls;
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[6] + 8 * w, 0.0);
                 FpuPush(c, 0.5);
                 return 0u;
             }));
        Fake(0x18b380, Cdecl(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::array<double, 6> p;
                 for (uint32_t w = 0; w < 6; ++w) p[w] = guest::ReadF64(a[6] + 8 * w);
                 finish_pairs.push_back(p);
                 finish_counts.push_back(a[2]);
                 for (uint32_t i = 0; i < a[2]; ++i) guest::Write32(a[8] + 4 * i, 40 + i);
                 guest::Write32(a[0], 4);
                 FpuPush(c, 0.0);
                 return 0u;
             }));
        Fake(0x18ae10, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++single_calls;
                 single_size_in = guest::Read32(a[0]);
                 for (uint32_t i = 0; i < a[1]; ++i) guest::Write32(a[5] + 4 * i, 2);
                 guest::Write32(a[0], 3);
                 FpuPush(c, 0.0);
                 return 0u;
             }));
    }
    uint32_t Fit(const std::vector<C3>& colours, const C3& weights, int32_t asked = 4) {
        uint32_t fit = AllocData(512);
        guest::Write32(fit, static_cast<uint32_t>(colours.size()));
        for (size_t i = 0; i < colours.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * static_cast<uint32_t>(i) + 8 * c, colours[i][c]);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, weights[c]);
        guest::Write32(fit + 416, static_cast<uint32_t>(asked));
        for (uint32_t w = 420; w < 512; w += 4) guest::Write32(fit + w, 0xEEEEEEEE);
        CallCdecl(surface_dxt_fit_color_block, {fit});
        return fit;
    }
    // Four colours spread over the cube: no one-colour or two-colour case.
    const std::vector<C3> spread{{0.1, 0.2, 0.3}, {0.9, 0.1, 0.5}, {0.4, 0.8, 0.2}, {0.6, 0.5, 0.9}};
};

TEST_F(SurfaceFitTest, NullRecordAndNoColoursWriteNothing) {
    CallCdecl(surface_dxt_fit_color_block, {0});
    uint32_t fit = Fit({}, {1, 1, 1});
    EXPECT_EQ(guest::Read32(fit + 420), 0xEEEEEEEEu);
    EXPECT_EQ(single_calls + cluster_calls + static_cast<int>(finish_pairs.size()), 0);
}

TEST_F(SurfaceFitTest, WeightsBelowTheFloorOrNaNTakeTheFloorValue) {
    k.zero = 0.125;
    WriteDouble(0x263B60, k.zero);
    Fit(spread, {0.0625, kNaN, 0.75});
    EXPECT_EQ(ReadDoubles(0x485918, 3), (std::vector<double>{0.125, 0.125, 0.75}));
    EXPECT_SAME_DOUBLE(ReadF64(0x481508), k.one / 4);
    // Upper cube bound = weight after the floor minus the mean.
    double sum = 0;
    for (const C3& c : spread) sum = sum + 0.125 * c[0];
    EXPECT_SAME_DOUBLE(ReadF64(0x481530), 0.125 - (k.one / 4) * sum);
}

TEST_F(SurfaceFitTest, OneColourTestKeepsNaNAndSingleDistinctColoursTakeThatPath) {
    struct Row {
        std::vector<C3> colours;
        C3 weights;
        int single;
    } rows[] = {
        {{{0.5, 0.5, 0.5}, {0.5 + k.tolerance / 2, 0.5, 0.5}}, {1, 1, 1}, 1},
        {{{0.5, 0.5, 0.5}, {0.5 + k.tolerance, 0.5, 0.5}, {0.5, 0.5, 0.5}}, {1, 1, 1}, 0},
        {{{0.5, kNaN, 0.5}, {0.5, 0.5, 0.5}}, {1, 1, 1}, 1},
        // A NaN difference keeps the flag even where the distinct colours would be three.
        {{{0.5, 0.5, 0.5}, {0.5 + k.tolerance / 2, 0.5, 0.5}, {0.5 + k.tolerance / 4, kNaN, 0.5}}, {1, 1, 1}, 1},
        // Differ only in a floored channel: one distinct colour after weighting.
        {{{0.5, 0.1, 0.5}, {0.5, 0.9, 0.5}, {0.5, 0.4, 0.5}}, {1, 0, 1}, 1},
    };
    WriteDouble(0x263B60, 0.0);   // a zero floor makes a floored channel 0
    for (const Row& r : rows) {
        single_calls = 0;
        single_size_in = 0;
        uint32_t fit = Fit(r.colours, r.weights, 3);
        EXPECT_EQ(single_calls, r.single);
        if (r.single) {
            EXPECT_EQ(single_size_in, 3u);   // the size asked, passed by address
            EXPECT_EQ(guest::Read32(fit + 420), 3u);   // the size the one-colour fit chose
            EXPECT_EQ(guest::Read32(fit + 448), 2u);
        }
    }
}

TEST_F(SurfaceFitTest, NaNChannelsMatchAnyDistinctColourAndRepeatsSubtractTheStep) {
    std::vector<C3> colours{{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {0.7, 0.2, 0.3}, {0.1, kNaN, 0.3}};
    uint32_t fit = Fit(colours, {1, 1, 1});
    // Two distinct colours: colour 0 (three texels, one with a NaN channel) and colour 2.
    ASSERT_EQ(finish_counts.size(), 1u);
    EXPECT_EQ(finish_counts[0], 2u);
    EXPECT_SAME_DOUBLE(ReadF64(0x485738), ((1.0 - k.count_step) - k.count_step) * (k.one / 4));
    // Its centred sum adds the texels' centred colours, every channel, then takes 1/n of it.
    const double inv = k.one / 4;
    for (uint32_t c = 0; c < 3; c += 2) {
        const double m = inv * ((((0.0 + colours[0][c]) + colours[1][c]) + colours[2][c]) + colours[3][c]);
        const double sum = ((colours[0][c] - m) + (colours[1][c] - m)) + (colours[3][c] - m);
        EXPECT_SAME_DOUBLE(ReadF64(0x4819D0 + 8 * c), sum * inv) << c;
    }
    EXPECT_EQ(ReadInts(fit + 448, 4), (std::vector<int32_t>{40, 40, 41, 40}));
    // The two distinct colours are the starting pair.
    EXPECT_EQ(finish_pairs[0][0], 0.1);
    EXPECT_EQ(finish_pairs[0][3], 0.7);
}

TEST_F(SurfaceFitTest, CandidateChoiceTakesCandidateZeroOnUnorderedErrorsAndOneOnTies) {
    struct Row {
        double e0, e1;
        double chosen;   // the endpoint value of the chosen candidate
    } rows[] = {{1.0, 2.0, 0.01}, {2.0, 1.0, 0.02}, {1.5, 1.5, 0.02}, {kNaN, 1.0, 0.01}, {1.0, kNaN, 0.01}};
    for (const Row& r : rows) {
        finish_pairs.clear();
        cluster_calls = 0;
        cluster_errors = {r.e0, r.e1};
        cluster_values = {0.01, 0.02};
        repeats = {1, 1, 0, 0};   // candidate 0 stops at once; candidate 1 fits once
        Fit(spread, {1, 1, 1});
        ASSERT_EQ(cluster_calls, 2);
        ASSERT_EQ(finish_pairs.size(), 1u);
        double mean0 = (k.one / 4) * (((0.1 + 0.9) + 0.4) + 0.6);
        EXPECT_SAME_DOUBLE(finish_pairs[0][0], r.chosen + mean0);
        EXPECT_EQ(bounded_calls, 0);
    }
}

TEST_F(SurfaceFitTest, ANaNEndpointOrOneOutsideTheCubeRunsTheBoundedRefit) {
    for (double v : {kNaN, -0.9, 0.0}) {
        bounded_calls = 0;
        cluster_calls = 0;
        cluster_values = {v};
        cluster_errors = {1.0};
        repeats = {};
        Fit(spread, {1, 1, 1});
        EXPECT_EQ(bounded_calls > 0, v != 0.0) << v;
    }
    // One value outside is enough, the first channel of end point 0 or the last of end
    // point 1; a pair on the cube's faces is inside.
    const double lo0 = ReadF64(0x481518), lo1 = ReadF64(0x481520), lo2 = ReadF64(0x481528);
    const double up0 = ReadF64(0x481530), up1 = ReadF64(0x481538), up2 = ReadF64(0x481540);
    const struct {
        std::array<double, 6> pair;
        bool refit;
    } rows[] = {{{lo0 - 0.01, 0, 0, 0, 0, 0}, true}, {{0, 0, 0, 0, 0, up2 + 0.01}, true},
                {{lo0, lo1, lo2, up0, up1, up2}, false}};
    for (const auto& r : rows) {
        bounded_calls = 0;
        cluster_calls = 0;
        cluster_pairs = {r.pair};
        cluster_errors = {1.0};
        repeats = {};
        Fit(spread, {1, 1, 1});
        EXPECT_EQ(bounded_calls > 0, r.refit) << r.pair[0];
    }
}

// The ring search driven by fakes that answer the repeat test from an oracle, compared
// call for call with the search written out in ring_search_model.h.
class SurfaceSearchTest : public SurfaceFixture {
protected:
    static constexpr uint32_t kPairs = 0x4853D0;
    std::vector<std::string> calls;
    dxt_ring::Oracle oracle = [](int, int, int) { return false; };
    int last_tie = 0;
    uint32_t ring0 = 0;
    double pair_value[2] = {0.0, 0.0};
    double fit_error[2] = {1.0, 2.0};
    std::vector<uint32_t> intervals_seen;
    uint32_t finish_palette = 0;
    std::array<double, 6> finish_start{};
    // Each ring row's ordering as the sorts wrote it; copies of that when candidate 1
    // starts and when the refit starts; the ordering the refit starts from.
    std::vector<uint32_t> written[16], at_candidate1[16], at_refit[16], refit_start;
    double farthest_scale = 2.0;  // what the farthest-pair fake leaves as 1 / length

    int Row(uint32_t at) const { return static_cast<int>((at - ring0) / 64); }
    void SetUp() override {
        SurfaceFixture::SetUp();
        Fake(0x189450, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("axis " + std::to_string(a[0]));
                 for (uint32_t c = 0; c < 3; ++c) guest::WriteF64(a[2] + 8 * c, c == 0 ? 1.0 : 0.0);
                 return 0u;
             }));
        Fake(0x1898a0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back("farthest");
                 for (int j = 0; j < 16; ++j) at_candidate1[j] = written[j];
                 guest::WriteF64(0x481570, farthest_scale);
                 return 0u;
             }));
        Fake(0x1899c0, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 if (ring0 == 0) ring0 = a[3];
                 EXPECT_TRUE(a[3] > c->esp && a[3] + 64 <= c->ebp);   // inside the fit's frame
                 last_tie = static_cast<int>(a[4]);
                 calls.push_back("sort " + std::to_string(Row(a[3])) + " " + std::to_string(a[4]));
                 // A different ordering for every row and tie rule.
                 std::vector<uint32_t>& w = written[Row(a[3]) & 15];
                 w.clear();
                 for (uint32_t i = 0; i < a[0]; ++i) w.push_back((i + Row(a[3]) + 3 * a[4]) % a[0]);
                 for (uint32_t i = 0; i < a[0]; ++i) guest::Write32(a[3] + 4 * i, w[i]);
                 return 0u;
             }));
        // (n, the earlier ordering, the new ordering).
        Fake(0x189b30, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const int earlier = Row(a[1]), row = Row(a[2]);
                 calls.push_back("repeat " + std::to_string(earlier) + " " + std::to_string(row));
                 return oracle(earlier, row, last_tie) ? 1u : 0u;
             }));
        Fake(0x189b90, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t k = (a[5] - kPairs) / 48;
                 calls.push_back("fit " + std::to_string(k) + " " + std::to_string(Row(a[4])));
                 intervals_seen.push_back(guest::Read32(a[0]));
                 guest::Write32(a[0], 1);
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[5] + 8 * w, pair_value[k] + w / 1024.0);
                 FpuPush(c, fit_error[k]);
                 return 0u;
             }));
        Fake(0x18a290, Cdecl(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t k = (a[6] - kPairs) / 48;
                 calls.push_back("bounded " + std::to_string(k) + " " + std::to_string(Row(a[4])));
                 if (refit_start.empty()) {
                     for (int j = 0; j < 16; ++j) at_refit[j] = written[j];
                     for (uint32_t i = 0; i < a[1]; ++i) refit_start.push_back(guest::Read32(a[4] + 4 * i));
                 }
                 intervals_seen.push_back(guest::Read32(a[0]));
                 guest::Write32(a[0], 2);
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[6] + 8 * w, 0.0);
                 FpuPush(c, 0.5);
                 return 0u;
             }));
        Fake(0x18b380, Cdecl(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back("finish");
                 finish_palette = guest::Read32(a[0]);
                 for (uint32_t w = 0; w < 6; ++w) finish_start[w] = guest::ReadF64(a[6] + 8 * w);
                 for (uint32_t i = 0; i < a[2]; ++i) guest::Write32(a[8] + 4 * i, 10 + i);
                 guest::Write32(a[0], 4);
                 FpuPush(c, 0.0);
                 return 0u;
             }));
        Fake(0x18ae10, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back("single");
                 FpuPush(c, 0.0);
                 return 0u;
             }));
    }
    void Fit(const std::vector<C3>& colours, const std::vector<int32_t>& indices) {
        const uint32_t fit = AllocData(512);
        guest::Write32(fit, static_cast<uint32_t>(colours.size()));
        for (size_t i = 0; i < colours.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * static_cast<uint32_t>(i) + 8 * c, colours[i][c]);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, 1.0);
        guest::Write32(fit + 416, 4);
        ring0 = 0;
        calls.clear();
        intervals_seen.clear();
        refit_start.clear();
        const uint32_t top = ctx.top;
        CallCdecl(surface_dxt_fit_color_block, {fit});
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(guest::Read32(fit + 420), 4u);
        EXPECT_EQ(ReadInts(fit + 448, colours.size()), indices);
    }
};

TEST_F(SurfaceSearchTest, TheRingSearchFollowsItsStepsCallForCall) {
    // Four distinct colours in five texels: the principal axis takes all five.
    const std::vector<C3> spread{{0.1, 0.2, 0.3}, {0.9, 0.1, 0.5}, {0.4, 0.8, 0.2}, {0.6, 0.5, 0.9}, {0.1, 0.2, 0.3}};
    struct Row {
        const char* what;
        dxt_ring::Oracle oracle;
        double e0, e1, stale_e1;  // the candidates' fit errors; error[1] left from before
        bool outside;              // the chosen pair leaves the cube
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
        {"unordered errors choose candidate 0", [](int, int, int) { return false; }, 2, kNaN, 0, false},
        {"a NaN end point is outside: the refit runs", [](int, int, int) { return false; }, 1, 2, 0, true, kNaN},
    };
    for (const Row& r : rows) {
        oracle = r.oracle;
        fit_error[0] = r.e0;
        fit_error[1] = r.e1;
        WriteDouble(0x485888, r.stale_e1);
        pair_value[0] = std::isnan(r.inside0) ? kNaN : r.outside ? 40.0 : r.inside0;
        pair_value[1] = r.outside ? 50.0 : 0.25;
        int chosen = -1;
        const dxt_ring::Trace want = dxt_ring::Search(
            r.oracle, [&](int last) { return last == 1 && r.e0 >= r.e1 ? 1 : 0; }, r.outside, &chosen);
        Fit(spread, {10, 11, 12, 13, 10});
        std::vector<std::string> expected = {"axis 5"};
        expected.insert(expected.end(), want.calls.begin(), want.calls.end());
        expected.push_back("finish");
        EXPECT_EQ(calls, expected) << r.what;
        // The refit starts from the chosen candidate's final ordering: its last row when it
        // ended (candidate 0's before candidate 1 sorted on).
        if (r.outside)
            EXPECT_EQ(refit_start, chosen == 0 ? at_candidate1[want.final_row[0]] : at_refit[want.final_row[1]]) << r.what;
        for (uint32_t v : intervals_seen) EXPECT_EQ(v, 3u) << r.what;
        double sum[3] = {0, 0, 0};
        for (const C3& c : spread)
            for (uint32_t ch = 0; ch < 3; ++ch) sum[ch] = sum[ch] + c[ch];
        for (uint32_t w = 0; w < 6; ++w) {
            const double v = r.outside ? 0.0 : pair_value[chosen] + w / 1024.0;
            EXPECT_SAME_DOUBLE(finish_start[w], v + (k.one / 5) * sum[w % 3]);
        }
        EXPECT_EQ(finish_palette, r.outside ? 3u : 2u) << r.what;
    }
}

TEST_F(SurfaceSearchTest, NoPairApartFallsBackToTheOneColourFit) {
    // The farthest pair found no positive distance (its 1 / length is infinite): the block
    // is fitted as one colour, after candidate 0's search.
    farthest_scale = std::numeric_limits<double>::infinity();
    oracle = [](int, int j, int) { return j == 2; };
    const uint32_t fit = AllocData(512);
    const std::vector<C3> colours{{0.1, 0.2, 0.3}, {0.9, 0.1, 0.5}, {0.4, 0.8, 0.2}};
    guest::Write32(fit, 3);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * i + 8 * c, colours[i][c]);
    for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, 1.0);
    guest::Write32(fit + 416, 4);
    CallCdecl(surface_dxt_fit_color_block, {fit});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "farthest");
    EXPECT_EQ(calls.back(), "single");
}
}  // namespace

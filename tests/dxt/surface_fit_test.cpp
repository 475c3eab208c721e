// The surface compressor's colour block fit driven with fakes of the routines it calls,
// for the rules of its own steps: weights, the one-colour test, distinct colours, the
// candidate choice and the colour-cube check.
#include <array>
#include <deque>
#include <limits>

#include "dxt/surface_fixture.h"

// Drives the colour block fit with its helpers replaced by fakes whose results the tests choose,
// so that the routine's own decisions can be seen. Fit writes a record, calls the routine and
// returns the record for its outputs to be read. The fakes count their calls, hand out scripted
// errors and endpoints, and log what reaches the finishing step. Which helpers ran tells which
// path was taken: one colour, the cluster fit or the bounded refit. The counters and scripts last
// for the whole test, so a loop has to reset those it relies on.
GUEST_EXTERN(0x188af0, surface_dxt_fit_color_block);

using namespace guest;

namespace {
using C3 = std::array<double, 3>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class SurfaceFitTest : public SurfaceFixture {
protected:
    int single_calls = 0, bounded_calls = 0, cluster_calls = 0;
    // A call past the end of the list gets error 1.0.
    std::vector<double> cluster_errors;      // error of the i-th free cluster fit
    // One value fills all six endpoint numbers of a call; calls past the end of the list get 0.0.
    std::vector<double> cluster_values;      // every endpoint value it writes
    std::deque<uint32_t> repeats;            // results of the repeat test, then 1
    // The endpoint pair handed to the finishing step: three channels of one endpoint, then three
    // of the other.
    std::vector<std::array<double, 6>> finish_pairs;
    std::vector<uint32_t> finish_counts;
    void SetUp() override {
        SurfaceFixture::SetUp();
        // The axis is fixed at (1, 0, 0), so the path taken does not depend on a real axis
        // calculation.
        auto axis = [](uint32_t at) {
            for (uint32_t c = 0; c < 3; ++c) guest::WriteF64(at + 8 * c, c == 0 ? 1.0 : 0.0);
        };
        Fake(0x189450, Cdecl(3, [axis](GuestContext*, const std::vector<uint32_t>& a) { axis(a[2]); return 0u; }));
        Fake(0x1898a0, Cdecl(3, [axis](GuestContext*, const std::vector<uint32_t>& a) {
                 axis(a[2]);
                 guest::WriteF64(0x481570, 2.0);
                 return 0u;
             }));
        // Writes the identity order 0, 1, 2 and so on, leaving the colours in the order they were
        // given.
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
                 for (uint32_t w = 0; w < 6; ++w) guest::WriteF64(a[5] + 8 * w, v);
                 // A double result comes back on the x87 stack, so the error is pushed there; the
                 // 0 in eax carries nothing.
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
                 // Choices start at 40, so they cannot be mistaken for the 2 that the one-colour
                 // fake writes.
                 for (uint32_t i = 0; i < a[2]; ++i) guest::Write32(a[8] + 4 * i, 40 + i);
                 guest::Write32(a[0], 4);
                 FpuPush(c, 0.0);
                 return 0u;
             }));
        Fake(0x18ae10, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++single_calls;
                 for (uint32_t i = 0; i < a[1]; ++i) guest::Write32(a[5] + 4 * i, 2);
                 guest::Write32(a[0], 3);
                 FpuPush(c, 0.0);
                 return 0u;
             }));
    }
    uint32_t Fit(const std::vector<C3>& colours, const C3& weights, int32_t asked = 4) {
        uint32_t fit = AllocData(512);
        guest::Write32(fit, static_cast<uint32_t>(colours.size()));
        // Colours are 24 bytes each from byte 8, and the weights at 392 leave room for 16 (8 + 16
        // * 24). A longer list would overwrite the weights.
        for (size_t i = 0; i < colours.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * static_cast<uint32_t>(i) + 8 * c, colours[i][c]);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, weights[c]);
        guest::Write32(fit + 416, static_cast<uint32_t>(asked));
        // Outputs start at 420, with the size there and the choices from 448. The filler makes an
        // output that was not written recognisable.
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
    // The floor is changed both in the test's constants and in the guest word, so that they agree.
    WriteDouble(0x263B60, k.zero);
    Fit(spread, {0.0625, kNaN, 0.75});
    // 0.0625 is under the floor of 0.125 and is raised to it, NaN becomes 0.125 too, and 0.75
    // passes unchanged.
    EXPECT_EQ(ReadDoubles(0x485918, 3), (std::vector<double>{0.125, 0.125, 0.75}));
    // Upper cube bound = weight after the floor minus the mean.
    double sum = 0;
    // Adds in texel order because the result is compared exactly, and another order could round
    // differently. The weighted channel sums to about 0.25.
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
        // Differ only in a floored channel: one distinct colour after weighting.
        {{{0.5, 0.1, 0.5}, {0.5, 0.9, 0.5}, {0.5, 0.4, 0.5}}, {1, 0, 1}, 1},
    };
    WriteDouble(0x263B60, 0.0);   // a zero floor makes a floored channel 0
    // A gap of half the tolerance still counts as one colour and a gap of the tolerance does not;
    // a NaN difference does not break the match.
    for (const Row& r : rows) {
        single_calls = 0;
        uint32_t fit = Fit(r.colours, r.weights);
        EXPECT_EQ(single_calls, r.single);
        if (r.single) {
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
    // The count of colour 0 starts at 1.0 and has the step subtracted once for texel 1 and once
    // for texel 3, then is scaled by a quarter for the four texels.
    EXPECT_SAME_DOUBLE(ReadF64(0x485738), ((1.0 - k.count_step) - k.count_step) * (k.one / 4));
    // The finishing step returned 40 and 41 for the two distinct colours; each texel gets the
    // choice of the colour it was matched to.
    EXPECT_EQ(ReadInts(fit + 448, 4), (std::vector<int32_t>{40, 40, 41, 40}));
    // The two distinct colours are the starting pair.
    EXPECT_EQ(finish_pairs[0][0], 0.1);
    EXPECT_EQ(finish_pairs[0][3], 0.7);
}

TEST_F(SurfaceFitTest, CandidateChoiceTakesCandidateZeroOnUnorderedErrorsAndOneOnTies) {
    // Each row gives the errors of candidates 0 and 1. Candidate 1 wins when its error is lower or
    // equal, so 1.5 against 1.5 gives 0.02; a NaN on either side leaves candidate 0.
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
        // The fit works on colours with the mean taken off, so the mean is added back before
        // finishing. Channel 0 averages about 0.5, which makes the chosen endpoint about 0.51 or
        // 0.52.
        double mean0 = (k.one / 4) * (((0.1 + 0.9) + 0.4) + 0.6);
        EXPECT_SAME_DOUBLE(finish_pairs[0][0], r.chosen + mean0);
        EXPECT_EQ(bounded_calls, 0);
    }
}

TEST_F(SurfaceFitTest, ANaNEndpointOrOneOutsideTheCubeRunsTheBoundedRefit) {
    // With a channel 0 mean of about 0.5, -0.9 lands near -0.4, outside the cube, while 0.0 lands
    // on the mean inside it.
    for (double v : {kNaN, -0.9, 0.0}) {
        bounded_calls = 0;
        cluster_calls = 0;
        cluster_values = {v};
        cluster_errors = {1.0};
        repeats = {};
        Fit(spread, {1, 1, 1});
        // NaN != 0.0 is true, so the refit is expected for NaN as well as for -0.9.
        EXPECT_EQ(bounded_calls > 0, v != 0.0) << v;
    }
}
}  // namespace

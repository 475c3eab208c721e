// The ribbon's edge spline: the curve against numpy's uniform cubic B-spline (the constants
// 3, 1/6, 1/2, 4), the rows shared out as the examples share them (rounded in the x87's
// current mode), and on seeded random inputs with other constants against the rules'
// formulas bit for bit; no segment for n below 2, the log for n above the sample count,
// and grids and parameters that would put rows outside the grid.
#include <random>

#include "ribbon_fixture.h"

namespace TW_TEST_FILE_ID {

// ribbon_edge_spline_fill and its entry three bytes before it
constexpr uint32_t kSpline = 0x13b5b0, kSplineEntry = 0x13b5ad;

struct SplineTest : RibbonFixture {
    static constexpr uint32_t kMargin = 6;  // vertices on each side of the grid
    static constexpr uint32_t kMostCells = 128, kMostFloats = 64;
    uint32_t actor = 0, region = 0, data = 0, cells = 0, a_at = 0, b_at = 0;
    int32_t columns = 0, rows = 0;

    // An actor of W x H (and `samples` samples) over a mesh made by hand, whose vertex array
    // lies between margins; every word of the region holds a value of its own. One actor and
    // region serve every run.
    void Grid(int32_t w, int32_t h, uint32_t samples) {
        columns = w;
        rows = h;
        if (actor == 0) {
            actor = NewActor(0, 0);
            region = AllocData(4 * kVertexWords * kMostCells);
            a_at = AllocData(4 * kMostFloats);
            b_at = AllocData(4 * kMostFloats);
            const uint32_t mesh = AllocData(240), vc = AllocData(80);
            WriteGuestU32(mesh + 84, vc);
            WriteGuestU32(actor + 776, mesh);
        }
        WriteGuestU32(actor + 1080, static_cast<uint32_t>(w));
        WriteGuestU32(actor + 1084, static_cast<uint32_t>(h));
        cells = static_cast<uint32_t>(std::max(w * h, 0)) + 2 * kMargin;
        ASSERT_LE(cells, kMostCells);
        data = region + 4 * kVertexWords * kMargin;
        for (uint32_t i = 0; i < kVertexWords * cells; ++i) WriteGuestU32(region + 4 * i, 0x5E000000 | samples << 12 | i);
        WriteGuestU32(ReadGuestU32(Mesh(actor) + 84) + 60, data);
        WriteGuestU8(actor + 1944, 0xF1);
        WriteGuestU32(actor + 1928, samples);
    }
    std::vector<uint32_t> Region() { return ReadWords(region, kVertexWords * cells); }
    // The model's region: the words as they were, with the model's rows written into the grid.
    std::vector<uint32_t> Expected(const std::vector<uint32_t>& before, const std::vector<float>& a,
                                   const std::vector<float>& b, int32_t n, uint16_t control = 0x027F) const {
        std::vector<uint32_t> grid(before.begin() + kVertexWords * kMargin, before.end() - kVertexWords * kMargin);
        SplineModel(grid, columns, rows, a, b, n, control);
        std::vector<uint32_t> out = before;
        std::copy(grid.begin(), grid.end(), out.begin() + kVertexWords * kMargin);
        return out;
    }
    std::vector<uint32_t> Run(const std::vector<float>& a, const std::vector<float>& b, int32_t n,
                              uint32_t entry = kSpline) {
        EXPECT_LE(a.size(), kMostFloats);
        EXPECT_LE(b.size(), kMostFloats);
        for (uint32_t i = 0; i < a.size(); ++i) WriteFloat(a_at + 4 * i, a[i]);
        for (uint32_t i = 0; i < b.size(); ++i) WriteFloat(b_at + 4 * i, b[i]);
        CallThiscall(entry, actor, {a_at, b_at, static_cast<uint32_t>(n)});
        return Region();
    }
    uint32_t Word(int32_t row, int32_t column, uint32_t axis) const {
        return kVertexWords * (kMargin + static_cast<uint32_t>(row * columns + column)) + axis;
    }
    static std::vector<float> RandomSamples(std::mt19937& rng, uint32_t count) {
        std::uniform_real_distribution<float> coordinate(-200.0f, 200.0f);
        std::vector<float> b(6 * count);
        for (float& v : b) v = coordinate(rng);
        return b;
    }
    // A[1] = 0, then the steps.
    static std::vector<float> Parameters(const std::vector<double>& steps) {
        std::vector<float> a{-7.75f, 0.0f};
        for (double s : steps) a.push_back(static_cast<float>(a.back() + s));
        return a;
    }
};

// With the B-spline's constants each row is numpy's point of its segment at its t; row 0 is
// (B[0] + 4 B[1] + B[2]) / 6, not B[1].
TEST_F(SplineTest, FollowsTheUniformCubicBSpline) {
    WriteConstants(kBSpline);
    Grid(4, 12, 5);
    std::mt19937 rng(258);
    const std::vector<float> b = RandomSamples(rng, 7);
    const std::vector<float> a = Parameters({2.75 / 11, 3.75 / 11, 3.75 / 11, 4.75 / 11});
    const std::vector<uint32_t> got = Run(a, b, 5);
    // Rows 0..7 by segment and t (the row counts 3, 4, 4 of the example); both edges.
    struct Row {
        uint32_t segment, j, count;
    };
    std::vector<Row> by_row;
    uint32_t segment = 1;
    for (const uint32_t count : {3u, 4u, 4u}) {
        for (uint32_t j = 0; j < count && by_row.size() < 8; ++j) by_row.push_back({segment, j, count});
        ++segment;
    }
    std::ostringstream queries;
    for (const uint32_t point : {3u, 0u})
        for (const Row& r : by_row) {
            queries << "spline " << Hex(static_cast<float>(static_cast<double>(r.j) / r.count));
            for (uint32_t k = r.segment - 1; k <= r.segment + 2; ++k)
                for (uint32_t axis = 0; axis < 3; ++axis) queries << ' ' << Hex(b[6 * k + point + axis]);
            queries << '\n';
        }
    const std::vector<std::string> lines = Reference(queries.str());
    ASSERT_EQ(lines.size(), 16u);
    for (uint32_t e = 0; e < 2; ++e) {
        const int32_t column = e == 0 ? 3 : 0;
        for (int32_t row = 0; row < 8; ++row) {
            std::istringstream line(lines[8 * e + row]);
            for (uint32_t axis = 0; axis < 3; ++axis) {
                double want = 0;
                line >> want;
                EXPECT_NEAR(Float(got[Word(row, column, axis)]), want, 1e-4) << "row " << row << " column " << column;
            }
        }
        // The last four rows repeat row 7.
        for (int32_t row = 8; row < 12; ++row)
            for (uint32_t axis = 0; axis < 3; ++axis)
                EXPECT_EQ(got[Word(row, column, axis)], got[Word(7, column, axis)]);
    }
}

// The rows of each segment as the examples give them: in the last column a segment running
// past row H is cut to end there, in the first it keeps its count (and its t); counts are
// rounded in the x87's current mode (2.5 to 2 and 3.5 to 4 to nearest even).
TEST_F(SplineTest, SharesTheRowsAsTheExamplesDo) {
    struct Case {
        const char* what;
        int32_t rows, n;
        std::vector<double> steps;
        std::vector<uint32_t> last_counts, first_counts;
        uint16_t control;
    };
    const Case cases[] = {
        {"H 12, n 5", 12, 5, {2.75 / 11, 3.75 / 11, 3.75 / 11, 4.75 / 11}, {3, 4, 4, 2}, {3, 4, 4, 5}, 0x027F},
        {"H 12, n 3", 12, 3, {2.75 / 11, 11.75 / 11}, {3, 10}, {3, 12}, 0x027F},
        {"halves to even", 9, 3, {0.25, 0.375}, {2, 4}, {2, 4}, 0x027F},
        {"halves rounded down", 9, 3, {0.25, 0.375}, {2, 3}, {2, 3}, 0x067F},
    };
    Constants k = kDistinct;
    k.rounding = 0.5;
    WriteConstants(k);
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grid(4, c.rows, static_cast<uint32_t>(c.n));
        const std::vector<float> b = RandomSamples(rng, static_cast<uint32_t>(c.n) + 2);
        const std::vector<uint32_t> before = Region();
        ctx.fpu_control = c.control;
        const std::vector<uint32_t> got = Run(Parameters(c.steps), b, c.n);
        ctx.fpu_control = 0x027F;
        std::vector<uint32_t> want = before;
        for (const bool last : {true, false}) {
            const int32_t column = last ? 3 : 0;
            const uint32_t point = last ? 3 : 0;
            int32_t r = 0;
            const std::vector<uint32_t>& counts = last ? c.last_counts : c.first_counts;
            for (uint32_t i = 1; i <= counts.size(); ++i) {
                for (uint32_t j = 0; j < counts[i - 1] && r + static_cast<int32_t>(j) < c.rows; ++j) {
                    float p[3];
                    SegmentPoint(b, i, point, j, counts[i - 1], p);
                    for (uint32_t axis = 0; axis < 3; ++axis) want[Word(r + static_cast<int32_t>(j), column, axis)] = Bits(p[axis]);
                }
                r += static_cast<int32_t>(counts[i - 1]);
            }
            for (int32_t row = c.rows - 4; row < c.rows; ++row)
                for (uint32_t axis = 0; axis < 3; ++axis) want[Word(row, column, axis)] = want[Word(c.rows - 5, column, axis)];
        }
        EXPECT_EQ(got, want);
    }
}

// Other constants, random grids, samples, parameters (the last step at times falling) and
// rounding modes: the whole region against the rules' formulas, bit for bit. Every seventh
// run enters three bytes early, with registers the routine does not read set apart.
TEST_F(SplineTest, MatchesTheFormulasOnRandomInputs) {
    std::mt19937 rng(1960);
    const uint16_t controls[] = {0x027F, 0x067F, 0x0A7F, 0x0E7F};
    for (uint32_t run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        const int32_t w = std::uniform_int_distribution<int32_t>(1, 5)(rng);
        const int32_t h = std::uniform_int_distribution<int32_t>(5, 16)(rng);
        const int32_t n = std::uniform_int_distribution<int32_t>(1, 8)(rng);
        Grid(w, h, static_cast<uint32_t>(n) + (run & 1));
        std::vector<double> steps(static_cast<size_t>(std::max(n - 1, 0)));
        double total = 0;
        for (double& s : steps) total += s = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        for (double& s : steps) s /= total;
        if (!steps.empty() && run % 5 == 0) steps.back() -= 0.4;
        const std::vector<float> a = Parameters(steps), b = RandomSamples(rng, static_cast<uint32_t>(n) + 2);
        const uint16_t control = controls[run % 4];
        const std::vector<uint32_t> before = Region();
        ctx.fpu_control = control;
        ctx.eax = 0xEA000000 | run;
        ctx.edx = 0xED000000 | run;
        const std::vector<uint32_t> got = Run(a, b, n, run % 7 == 0 ? kSplineEntry : kSpline);
        ctx.fpu_control = 0x027F;
        ASSERT_EQ(got, Expected(before, a, b, n, control));
        EXPECT_TRUE(logs.empty());
    }
}

// Row 0 of a segment is its c0 = K6 ((K4 P1 + P2) + P0) alone. With K4 P1 + P2 = 0 exactly
// and a tiny P0, only that order keeps P0: adding P0 to either term first loses it.
TEST_F(SplineTest, TheFirstRowsCoefficientAddsInItsOrder) {
    Grid(2, 8, 3);
    const float tiny = std::ldexp(1.0f, -60);
    const float first[3] = {tiny, 1.0f, -kDistinct.four};  // P0, P1, P2 of x on both edges
    std::vector<float> b(6 * 5);
    for (uint32_t k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < 6; ++i) b[6 * k + i] = 1.5f + static_cast<float>(k + i);
    for (uint32_t k = 0; k < 3; ++k) b[6 * k] = b[6 * k + 3] = first[k];
    const std::vector<uint32_t> got = Run(Parameters({0.5, 0.5}), b, 3);
    const float want = static_cast<float>(static_cast<double>(kDistinct.sixth) * tiny);
    ASSERT_NE(want, 0.0f);
    EXPECT_EQ(Float(got[Word(0, 0, 0)]), want);
    EXPECT_EQ(Float(got[Word(0, 1, 0)]), want);
}

TEST_F(SplineTest, WithoutASegmentOnlyTheLastRowsRepeat) {
    for (const int32_t n : {1, 0, -3}) {
        SCOPED_TRACE(n);
        Grid(3, 7, 4);
        std::mt19937 rng(7);
        const std::vector<uint32_t> before = Region();
        const std::vector<uint32_t> got = Run(Parameters({0.5, 0.5}), RandomSamples(rng, 4), n);
        std::vector<uint32_t> want = before;
        for (const int32_t column : {0, 2})
            for (int32_t row = 3; row < 7; ++row)
                for (uint32_t axis = 0; axis < 3; ++axis) want[Word(row, column, axis)] = before[Word(2, column, axis)];
        EXPECT_EQ(got, want);
    }
}

TEST_F(SplineTest, MoreSamplesThanTheActorCountsLogOnceAndAreAllDrawn) {
    struct Case {
        uint32_t samples;
        int32_t n;
        bool logs;
    };
    const Case cases[] = {{3, 4, true}, {4, 4, false}, {0xFFFFFFFF, 2, true}, {0x80000000, 3, true}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        logs.clear();
        Grid(2, 10, c.samples);
        const std::vector<float> a = Parameters({0.25, 0.25, 0.5}), b = RandomSamples(rng, 6);
        const std::vector<uint32_t> before = Region();
        EXPECT_EQ(Run(a, b, c.n), Expected(before, a, b, c.n));
        const std::vector<std::vector<uint32_t>> once{{kErrorDevice, kTooManyFormat}};
        EXPECT_EQ(logs, c.logs ? once : std::vector<std::vector<uint32_t>>{});
    }
}

// Rows below 0 (a falling parameter), a grid of fewer than five rows (no row H - 5 to copy)
// or of no column: nothing is written outside the grid.
TEST_F(SplineTest, NothingOutsideTheGridIsWritten) {
    struct Case {
        const char* what;
        int32_t columns, rows, n;
        std::vector<double> steps;
    };
    const Case cases[] = {
        {"falling parameter", 3, 12, 4, {6.0 / 11, -9.0 / 11, 8.0 / 11}},
        {"four rows", 3, 4, 3, {0.5, 0.5}},
        {"no column", 0, 12, 3, {0.5, 0.5}},
        {"one column", 1, 6, 3, {0.5, 0.5}},
    };
    std::mt19937 rng(13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grid(c.columns, c.rows, static_cast<uint32_t>(c.n));
        const std::vector<float> a = Parameters(c.steps), b = RandomSamples(rng, static_cast<uint32_t>(c.n) + 2);
        const std::vector<uint32_t> before = Region();
        const std::vector<uint32_t> got = Run(a, b, c.n);
        EXPECT_EQ(got, Expected(before, a, b, c.n));
        const uint32_t margin = kVertexWords * kMargin;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + margin, before.begin()));
        EXPECT_TRUE(std::equal(got.end() - margin, got.end(), before.end() - margin));
        if (c.columns == 0) {
            EXPECT_EQ(got, before);
        }
        if (c.rows == 4) {  // the segments' rows stay, with no copy of a row before the grid
            for (uint32_t axis = 0; axis < 3; ++axis) EXPECT_NE(got[Word(3, 2, axis)], before[Word(3, 2, axis)]);
        }
    }
}

}  // namespace TW_TEST_FILE_ID

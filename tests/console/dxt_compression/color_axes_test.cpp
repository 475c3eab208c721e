#include <cmath>
#include <limits>

#include "dxt_fixture.h"

GUEST_EXTERN(0x183c56, dxt_principal_axis);
GUEST_EXTERN(0x183fa4, dxt_farthest_pair_axis);
GUEST_EXTERN(0x184080, dxt_sort_by_projection);
GUEST_EXTERN(0x18418f, dxt_ordering_repeats);

namespace TW_TEST_FILE_ID {
// The axis, then the last squaring's upper triangle and the last reciprocal length.
std::vector<double> ReferencePrincipalAxis(const DxtImageConstants& k, const std::vector<double>& p) {
    double M[3][3] = {};
    for (size_t i = 0; i < p.size() / 3; ++i) {
        const double x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
        M[0][0] += x * x, M[0][1] += y * x, M[0][2] += z * x, M[1][1] += y * y, M[1][2] += z * y, M[2][2] += z * z;
    }
    for (int pass = 0; pass < 3; ++pass) {
        const double s = k.trace_numerator / ((M[1][1] + M[0][0]) + M[2][2]);
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) M[i][j] *= s;
        for (int q = 0; q < 4; ++q) {
            double N[3][3] = {};
            N[0][0] = (M[0][0] * M[0][0] + M[0][2] * M[0][2]) + M[0][1] * M[0][1];
            N[0][1] = M[0][2] * M[1][2] + (M[1][1] + M[0][0]) * M[0][1];
            N[0][2] = M[0][1] * M[1][2] + (M[2][2] + M[0][0]) * M[0][2];
            N[1][1] = (M[1][1] * M[1][1] + M[1][2] * M[1][2]) + M[0][1] * M[0][1];
            N[1][2] = M[0][1] * M[0][2] + (M[2][2] + M[1][1]) * M[1][2];
            N[2][2] = (M[2][2] * M[2][2] + M[1][2] * M[1][2]) + M[0][2] * M[0][2];
            std::memcpy(M, N, sizeof M);
        }
    }
    int d = M[0][0] > M[1][1] ? 0 : 1;
    if (!(M[d][d] > M[2][2])) d = 2;
    const double r = k.one / std::sqrt(M[d][d]);
    std::vector<double> axis(3);
    for (int j = 0; j < 3; ++j) axis[j] = (j < d ? M[j][d] : M[d][j]) * r;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) axis.push_back(M[i][j]);
    axis.push_back(r);
    return axis;
}

class AxesTest : public DxtFixture {
protected:
    std::vector<double> PrincipalAxis(const std::vector<double>& colours) {
        const uint32_t at = DataDoubles(colours), axis = AllocData(24);
        CallWithEbx(guest::dxt_principal_axis, {}, axis, at, uint32_t(colours.size() / 3));
        return ReadDoubles(axis, 3);
    }
    std::vector<double> FarthestPairAxis(const std::vector<double>& colours) {
        const uint32_t at = DataDoubles(colours), axis = AllocData(24);
        CallWithEbx(guest::dxt_farthest_pair_axis, {uint32_t(colours.size() / 3)}, at, 0, 0, axis);
        return ReadDoubles(axis, 3);
    }
    std::vector<int32_t> Sort(const std::vector<double>& axis, const std::vector<double>& colours, uint32_t tie) {
        const uint32_t a = DataDoubles(axis), c = DataDoubles(colours), out = AllocData(64);
        const uint32_t u = uint32_t(colours.size() / 3);
        ctx.eax = a;
        ctx.edx = c;
        CallStdcall(guest::dxt_sort_by_projection, {u, out, tie});
        return ReadInts(out, u);
    }
    uint32_t Repeats(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t n) {
        const uint32_t pa = AllocData(64), pb = AllocData(64);
        for (size_t i = 0; i < a.size(); ++i) WriteGuestU32(pa + 4 * uint32_t(i), a[i]);
        for (size_t i = 0; i < b.size(); ++i) WriteGuestU32(pb + 4 * uint32_t(i), b[i]);
        ctx.eax = pa;
        ctx.edx = uint32_t(n);
        return CallStdcall(guest::dxt_ordering_repeats, {pb});
    }
    std::vector<double> RandomColours(int n) {
        std::vector<double> v;
        for (int i = 0; i < 3 * n; ++i) v.push_back(Uniform(-0.5, 0.5));
        return v;
    }
};

TEST_F(AxesTest, PrincipalAxisMatchesTheSquaringsOnRandomColours) {
    DxtImageConstants k;
    k.trace_numerator = 1.375;
    k.one = 0.8125;
    WriteConstants(k);
    for (int t = 0; t < 2000; ++t) {
        const auto colours = RandomColours(RandomInt(2, 16));
        const auto want = ReferencePrincipalAxis(constants, colours), got = PrincipalAxis(colours);
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(Same(got[c], want[c])) << t << " " << got[c] << " " << want[c];
        // The work areas: the last squaring's upper triangle and the reciprocal length.
        size_t w = 3;
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = i; j < 3; ++j) ASSERT_TRUE(Same(guest::ReadF64(0x47CD10 + 24 * i + 8 * j), want[w++])) << t;
        ASSERT_TRUE(Same(guest::ReadF64(0x47CD58), want[w])) << t;
    }
}

TEST_F(AxesTest, PrincipalAxisOfColoursOnALine) {
    // Along (1, -2, 0.5): the axis is that line, positive in channel 1 (the largest variance).
    std::vector<double> colours;
    for (double s : {-0.3, -0.1, 0.05, 0.35}) colours.insert(colours.end(), {s, -2 * s, 0.5 * s});
    const auto axis = PrincipalAxis(colours);
    const double norm = std::sqrt(1 + 4 + 0.25);
    EXPECT_NEAR(axis[0], -1 / norm, 1e-12);
    EXPECT_NEAR(axis[1], 2 / norm, 1e-12);
    EXPECT_NEAR(axis[2], -0.5 / norm, 1e-12);
}

TEST_F(AxesTest, PrincipalAxisTiesGoToTheLaterChannel) {
    // Channels 0 and 2 mirror each other (their diagonal elements stay exactly equal
    // through every squaring) and anticorrelate: the tie picks channel 2, so the axis is
    // positive there and negative in channel 0.
    // Channels 0 and 1 the same way (channel 2 smaller): channel 1.
    struct Row {
        std::vector<double> colours;
        int later, earlier;
    } rows[] = {{{1, 0, -1, 0.5, 0, 0.5, 0, 0.5, 0}, 2, 0}, {{1, -1, 0, 0.5, 0.5, 0.2}, 1, 0}};
    for (const Row& r : rows) {
        const auto axis = PrincipalAxis(r.colours), want = ReferencePrincipalAxis(constants, r.colours);
        EXPECT_GT(axis[r.later], 0.0) << r.later;
        EXPECT_LT(axis[r.earlier], 0.0) << r.later;
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(Same(axis[c], want[c])) << c;
    }
}

TEST_F(AxesTest, FarthestPair) {
    DxtImageConstants k;
    k.one = 0.8125;
    WriteConstants(k);
    for (int t = 0; t < 500; ++t) {
        const auto p = RandomColours(RandomInt(2, 16));
        const int u = int(p.size() / 3);
        double best = 0;
        int bi = 0, bj = 0;
        for (int i = 0; i < u; ++i)
            for (int j = i; j < u; ++j) {
                const double dx = p[3 * j] - p[3 * i], dy = p[3 * j + 1] - p[3 * i + 1], dz = p[3 * j + 2] - p[3 * i + 2];
                const double d = (dz * dz + dy * dy) + dx * dx;
                if (d > best) best = d, bi = i, bj = j;
            }
        const double r = k.one / std::sqrt(best);
        const auto got = FarthestPairAxis(p);
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(Same(got[c], (p[3 * bi + c] - p[3 * bj + c]) * r));
        ASSERT_TRUE(Same(guest::ReadF64(0x47CDB0), r));  // the reciprocal length as stored
    }
    // Two pairs at the same distance: the first found, pointing from its later colour to its earlier.
    const auto axis = FarthestPairAxis({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});  // (0,3) and (1,2) both at 2
    EXPECT_DOUBLE_EQ(axis[0], -0.8125 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(axis[1], -0.8125 / std::sqrt(2.0));
    EXPECT_EQ(axis[2], 0.0);
}

TEST_F(AxesTest, SortByProjection) {
    // Projections 0.5, 0.2, 0.5, -1, 0.2 along (1, 1, 1).
    const std::vector<double> colours = {0.5, 0, 0, 0.1, 0.1, 0, 0, 0.25, 0.25, -1, 0, 0, 0, 0, 0.2};
    EXPECT_EQ(Sort({1, 1, 1}, colours, 0), (std::vector<int32_t>{3, 1, 4, 0, 2}));
    EXPECT_EQ(Sort({1, 1, 1}, colours, 1), (std::vector<int32_t>{3, 4, 1, 2, 0}));
    EXPECT_EQ(Sort({1, 1, 1}, colours, 7), (std::vector<int32_t>{3, 4, 1, 2, 0}));
    // Each projection as written: (c0 a0 + c2 a2) + c1 a1.
    for (int t = 0; t < 200; ++t) {
        const auto c = RandomColours(RandomInt(1, 16));
        const std::vector<double> a = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        Sort(a, c, uint32_t(t % 2));
        for (size_t i = 0; i < c.size() / 3; ++i)
            ASSERT_TRUE(Same(guest::ReadF64(0x47CDC0 + 8 * uint32_t(i)),
                             (c[3 * i] * a[0] + c[3 * i + 2] * a[2]) + c[3 * i + 1] * a[1])) << t;
    }
    // An unordered comparison never moves the best so far, under either tie rule: a NaN
    // projection found first stays first, one found later waits for the end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> with_nan = {nan, 0, 0, 0.5, 0, 0, 0.25, 0, 0, 0.5, 0, 0};
    EXPECT_EQ(Sort({1, 0, 0}, with_nan, 0), (std::vector<int32_t>{0, 2, 1, 3}));
    EXPECT_EQ(Sort({1, 0, 0}, with_nan, 1), (std::vector<int32_t>{0, 2, 3, 1}));
    const std::vector<double> nan_later = {0.5, 0, 0, nan, 0, 0, 0.25, 0, 0};
    EXPECT_EQ(Sort({1, 0, 0}, nan_later, 1), (std::vector<int32_t>{2, 0, 1}));
    // The projection is (c0 a0 + c2 a2) + c1 a1, stored per colour.
    const std::vector<double> axis = {0.3, -0.7, 0.9};
    Sort(axis, colours, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Same(guest::ReadF64(0x47CDC0 + 8 * i),
                         (colours[3 * i] * axis[0] + colours[3 * i + 2] * axis[2]) + colours[3 * i + 1] * axis[1]));
}

TEST_F(AxesTest, OrderingRepeats) {
    struct Row {
        std::vector<uint32_t> a, b;
        int32_t n;
        uint32_t want;
    } rows[] = {
        {{3, 1, 2, 0}, {3, 1, 2, 0}, 4, 1},  // the same
        {{3, 1, 2, 0}, {0, 2, 1, 3}, 4, 1},  // reversed
        {{3, 1, 2, 0}, {3, 1, 0, 2}, 4, 0},  // differs at the end
        {{3, 1, 2, 0}, {0, 2, 3, 1}, 4, 0},  // reversed but for two
        {{5}, {6}, 0, 1},                    // empty orderings
        {{5}, {5}, -1, 0},                   // a negative count
        {{5}, {5}, 1, 1},
        {{5}, {6}, 0x40000001, 0},           // the last position's offset wraps the address
    };
    for (const Row& r : rows) EXPECT_EQ(Repeats(r.a, r.b, r.n), r.want) << r.n;
}
}  // namespace TW_TEST_FILE_ID

/*
 * Checks two guest routines that fit a line of evenly spaced positions to colours already ordered
 * along an axis, one with free end points and one with the end points held in a box.
 * ClusterFitTest lays a case out in guest memory, calls a routine and collects its outputs and
 * global work words. ReferenceFit computes the same values in plain C++ for the random tests,
 * while the other tests check hand-worked answers or general properties. The best ratio in guest
 * memory outlives a call, so a reference must read it before the routine runs.
 */
#include <array>
#include <cmath>

#include "dxt_fixture.h"

GUEST_EXTERN(0x1841dd, dxt_cluster_fit);
GUEST_EXTERN(0x184685, dxt_cluster_fit_bounded);

namespace TW_TEST_FILE_ID {
using V3 = std::array<double, 3>;
struct FitResult {
    double error;
    // pair holds the line's start in three channels, then its end, both relative to the mean
    // colour.
    std::vector<double> pair, axis;
    int32_t intervals;
    double best_v, best_d;
    std::vector<double> work;  // the work areas after the search: B1, B2, A, f1..f3, T1..T3
};

// The cluster fit as written: the cuts in the enumeration's order with the running sums,
// then the rewrite, the final sums and the outputs. `lo`/`hi` set: the bounded fit.
struct ReferenceFit {
    const DxtImageConstants& k;
    std::vector<double> w;
    std::vector<V3> s;
    bool bounded = false;
    V3 lo{}, hi{};
    double vstar, dstar;

    // Limits x to [a, b] without a branch when half is 0.5, and needs a <= b. Clamp(5, 1, 3) gives
    // ((1 + 4) + (3 - 2)) * 0.5 = 3.
    double Clamp(double x, double a, double b) const {
        return ((a + std::fabs(a - x)) + (b - std::fabs(b - x))) * k.half;
    }
    struct Terms {
        double D, q0, q1, P, Q, R, V, m;
    };
    // D is the weighted variance of the positions, T their weighted mean and m the highest
    // position. The free line is then q0 * A / D at its start and q1 * A / D at its end.
    static Terms Make(double D, double T, double m) {
        Terms t{D, -T, m - T};
        t.m = m;
        t.P = t.q0 * t.q0 + D, t.Q = t.q1 * t.q1 + D, t.R = t.q1 * t.q0 + D, t.V = t.P * t.Q;
        return t;
    }
    // Finds how far each end must move from its free place, scaled to avoid divisions. The start
    // is pushed into the box, the end takes its best answer to that push within its own limits,
    // and the start is then settled again for that end. x2 is the end's move times D * P, x3 the
    // start's times D * V; both are 0 if the free ends already fit.
    void Clamped(const Terms& t, double A, int c, double& x2, double& x3) const {
        const double s = t.D * lo[c] - t.q0 * A, u = t.D * hi[c] - t.q0 * A;
        const double x1 = (((s + std::fabs(s)) + (u - std::fabs(u))) * k.half) * t.R;
        x2 = Clamp(x1, (t.D * lo[c] - t.q1 * A) * t.P, (t.D * hi[c] - t.q1 * A) * t.P);
        x3 = Clamp(t.R * x2, s * t.V, u * t.V);
    }
    // Gives the error as a fraction v / d: the free fit's -|A|^2 / D plus the cost of moving the
    // ends. Both parts are scaled by (m * D * V)^2, so cuts can be compared without dividing.
    void Ratio(const Terms& t, const V3& A, double& v, double& d) const {
        const double sc = (((t.m * t.m) * t.D) * t.V) * t.V;
        v = 0;
        for (int c = 0; c < 3; ++c) {
            double x2, x3;
            Clamped(t, A[c], c, x2, x3);
            const double y = x3 - x2 * t.Q, z = (x2 * t.Q) * t.q0 - x3 * t.q1;
            const double term = (z * z + (t.D * y) * y) - (A[c] * A[c]) * sc;
            v = c == 0 ? term : v + term;
        }
        d = t.D * sc;
    }
    FitResult Run(int asked_intervals) {
        // Needs at least two colours: with one, the only cut raises nothing, D is 0 and the final
        // divisions are 0 / 0.
        const int U = int(w.size());
        int b1 = U, b2 = U, b3 = U;
        auto consider = [&](int k1, int k2, int k3, const V3& A, double f3, double T3, double m) {
            double v, d;
            if (bounded) Ratio(Make(f3, T3, m), A, v, d);
            else v = ((-A[0] * A[0]) - A[1] * A[1]) - A[2] * A[2], d = f3;
            // Cross-multiplied because d can be 0. The opening cut has v = d = 0, so 0 <= 0
            // accepts it over any finite leftovers, and the next cut is accepted against those
            // zeros. Using <= hands a tie to the later cut.
            if (dstar * v <= vstar * d) vstar = v, dstar = d, b1 = k1, b2 = k2, b3 = k3;
        };
        V3 B1{}, B2{}, A{};
        double f1 = 0, f2 = 0, f3 = 0, T1 = 0, T2 = 0, T3 = 0;
        auto add = [](V3& to, const V3& x) { for (int c = 0; c < 3; ++c) to[c] += x[c]; };
        // A colour's position is the number of cuts at or below its index. Stopping at 1 keeps
        // colour 0 at position 0. For two colours and three intervals the order is (2,2,2),
        // (1,2,2), (1,1,2), (1,1,1).
        for (int k1 = U; k1 >= 1; --k1) {
            if (k1 < U) {
                add(B1, s[k1]);
                // Raising weight w from position 0 to 1 adds w to the sum of p * p * w and w to T,
                // so the variance grows by (1 - 2T - w) * w; w = 0.5 at T = 0 adds 0.25. The later
                // steps use 4 - 1 = 3 and 9 - 4 = 5 in place of 1.
                f1 += (k.one - 2 * T1 - w[k1]) * w[k1];
                T1 += w[k1];
                // Each level restarts from the sums of the level outside it, since lowering k1
                // puts k2 and k3 back at U.
                B2 = A = B1, f2 = f3 = f1, T2 = T3 = T1;
            }
            for (int k2 = U; k2 >= k1; --k2) {
                if (k2 < U) {
                    add(B2, s[k2]);
                    f2 += (k.growth2 - 2 * T2 - w[k2]) * w[k2];
                    T2 += w[k2];
                    A = B2, f3 = f2, T3 = T2;
                }
                // With fewer than three intervals asked for, k3 stays at U and position 3 is not
                // tried.
                for (int k3 = U; k3 >= (asked_intervals >= 3 ? k2 : U); --k3) {
                    if (k3 < U) {
                        add(A, s[k3]);
                        f3 += (k.growth3 - 2 * T3 - w[k3]) * w[k3];
                        T3 += w[k3];
                    }
                    consider(k1, k2, k3, A, f3, T3, k3 < U ? 3 : k2 < U ? 2 : k1 < U ? 1 : 0);
                }
            }
        }
        FitResult r{};
        // Taken before the rewrite below, so these describe the cut as it was searched.
        r.best_v = vstar, r.best_d = dstar;
        r.work = {B1[0], B1[1], B1[2], B2[0], B2[1], B2[2], 0, 0, 0, f1, f2, f3, T1, T2, T3};
        // Counts the occupied positions above 0.
        const int count = (b1 != b2) + (b2 != b3) + (b3 != U);
        // A lone raised group at position 1 or 2 moves to 3, which leaves the same two end
        // colours. With four colours, (2,4,4) becomes (2,2,2) and (2,2,4) also becomes (2,2,2).
        if (count == 1 && b3 == U) {
            if (b1 != b2) b2 = b3 = b1;
            else b3 = b2;
        }
        // Summed afresh from the final cuts with true squares of the positions, so the growth
        // constants affect which cut wins but not these sums.
        double sw1 = 0, sw2 = 0;
        V3 sa{};
        for (int i = 0; i < U; ++i) {
            const double p = (i >= b1) + (i >= b2) + (i >= b3);
            sw1 += p * w[i], sw2 += (p * p) * w[i];
            for (int c = 0; c < 3; ++c) sa[c] += p * s[i][c];
        }
        const int m = (b1 != U) + (b2 != U) + (b3 != U);
        const double D = sw2 - sw1 * sw1, q0 = -sw1, q1 = m - sw1;
        r.pair.resize(6);
        if (bounded) {
            const Terms t = Make(D, sw1, m);
            for (int c = 0; c < 3; ++c) {
                double x2, x3;
                Clamped(t, sa[c], c, x2, x3);
                // Dividing x3 by V leaves the start's move times D, which is added to the free
                // start before the division by D.
                r.pair[c] = ((1 / t.V) * x3 + q0 * sa[c]) / D;
                r.pair[3 + c] = (q1 * sa[c] + (1 / t.V) * (t.Q * x2)) / D;
            }
            double v, d;
            Ratio(t, sa, v, d);
            r.error = v / d;
        } else {
            for (int c = 0; c < 3; ++c) r.pair[c] = (q0 * sa[c]) / D, r.pair[3 + c] = (q1 * sa[c]) / D;
            r.error = (((-sa[0] * sa[0]) - sa[1] * sa[1]) - sa[2] * sa[2]) / D;
        }
        r.axis = {sa[0], sa[1], sa[2]};
        // The A slots end up with the final sums, not the last cut tried.
        for (int c = 0; c < 3; ++c) r.work[6 + c] = sa[c];
        // Two groups count as one interval even though the rewrite put them at positions 0 and 3,
        // where m is 3.
        r.intervals = count == 1 ? 1 : m;
        return r;
    }
};

class ClusterFitTest : public DxtFixture {
protected:
    // Colours given in their order along the axis; the ordering passed reverses the
    // numbering so that reordering is exercised.
    FitResult Fit(const std::vector<double>& w, const std::vector<V3>& s, int asked, bool bounded, V3 lo = {},
                  V3 hi = {}) {
        const int u = int(w.size());
        std::vector<double> wd(u), sd(3 * u);
        // Room for 16 indices, the most colours a case may have.
        const uint32_t ordering = AllocData(64);
        for (int i = 0; i < u; ++i) {
            // For three colours the ordering is {2, 1, 0}: the colour that is first along the axis
            // is stored last.
            const int j = u - 1 - i;
            wd[j] = w[i];
            for (int c = 0; c < 3; ++c) sd[3 * j + c] = s[i][c];
            WriteGuestU32(ordering + 4 * i, uint32_t(j));
        }
        const uint32_t weights = DataDoubles(wd), sums = DataDoubles(sd), pair = AllocData(48);
        // The axis starts with values that the routine has to replace.
        const uint32_t axis = DataDoubles({7, 8, 9}), intervals = AllocData(4);
        WriteGuestU32(intervals, uint32_t(asked));
        FitResult r;
        if (bounded) {
            const uint32_t bounds = DataDoubles({lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
            r.error = CallForSt0(guest::dxt_cluster_fit_bounded, {intervals, uint32_t(u), sums, weights, bounds, pair, axis},
                                 0, ordering);
        } else {
            r.error = CallForSt0(guest::dxt_cluster_fit, {intervals, uint32_t(u), sums, weights, pair, axis}, 0, ordering);
        }
        r.pair = ReadDoubles(pair, 6);
        r.axis = ReadDoubles(axis, 3);
        r.intervals = int32_t(ReadGuestU32(intervals));
        // Each routine keeps its own best ratio and work area, so a call to one leaves the other's
        // carried values alone.
        r.best_v = guest::ReadF64(bounded ? 0x47D0C0 : 0x47CE40);
        r.best_d = guest::ReadF64(bounded ? 0x2C1940 : 0x2C1938);
        r.work = ReadDoubles(bounded ? 0x47D0C8 : 0x47CE48, 15);
        return r;
    }
    // The formulas rely on both sums: D = sw2 - sw1 * sw1 is a variance only for weights totalling
    // 1, and A gives the slope only if the sums cancel. Weights start at 0.2 or more, so no colour
    // vanishes.
    void Random(int u, std::vector<double>& w, std::vector<V3>& s) {
        // Weights adding up to 1 and centred sums adding up to 0, as the colour fit makes them.
        w.assign(u, 0);
        s.assign(u, {});
        std::vector<V3> x(u);
        double total = 0;
        V3 mean{};
        for (int i = 0; i < u; ++i) {
            w[i] = Uniform(0.2, 1.0);
            total += w[i];
            for (int c = 0; c < 3; ++c) x[i][c] = Uniform(-0.5, 0.5) + 0.05 * i;
        }
        for (int i = 0; i < u; ++i) {
            w[i] /= total;
            for (int c = 0; c < 3; ++c) mean[c] += w[i] * x[i][c];
        }
        for (int i = 0; i < u; ++i)
            for (int c = 0; c < 3; ++c) s[i][c] = w[i] * (x[i][c] - mean[c]);
    }
    static void ExpectSame(const FitResult& got, const FitResult& want) {
        EXPECT_TRUE(Same(got.error, want.error)) << got.error << " vs " << want.error;
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(Same(got.pair[i], want.pair[i])) << i << ": " << got.pair[i] << " vs " << want.pair[i];
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Same(got.axis[i], want.axis[i]));
        EXPECT_EQ(got.intervals, want.intervals);
        EXPECT_TRUE(Same(got.best_v, want.best_v));
        EXPECT_TRUE(Same(got.best_d, want.best_d));
        for (int i = 0; i < 15; ++i) EXPECT_TRUE(Same(got.work[i], want.work[i])) << "work word " << i;
    }
};

// Values away from 1, 3, 5 and 0.5, so a routine with those numbers built in would disagree with
// the reference.
DxtImageConstants Growths() {
    DxtImageConstants k;
    k.one = 1.0625;
    k.growth2 = 2.875;
    k.growth3 = 5.125;
    k.half = 0.46875;
    return k;
}

TEST_F(ClusterFitTest, FreeFitMatchesTheFormulasOnRandomOrderings) {
    WriteConstants(Growths());
    for (int t = 0; t < 600; ++t) {
        std::vector<double> w;
        std::vector<V3> s;
        Random(RandomInt(2, 16), w, s);
        const int asked = RandomInt(2, 3);
        // v* and d* carry over from the previous call; the first cut always replaces them.
        ReferenceFit ref{constants, w, s, false, {}, {}, guest::ReadF64(0x47CE40), guest::ReadF64(0x2C1938)};
        // Must come before Fit, which overwrites the v* and d* that the reference was given.
        const FitResult want = ref.Run(asked);
        ExpectSame(Fit(w, s, asked, false), want);
        if (HasFailure()) break;
    }
}

TEST_F(ClusterFitTest, BoundedFitMatchesTheFormulasOnRandomOrderings) {
    WriteConstants(Growths());
    for (int t = 0; t < 400; ++t) {
        std::vector<double> w;
        std::vector<V3> s;
        Random(RandomInt(2, 16), w, s);
        const int asked = RandomInt(2, 3);
        V3 lo, hi;
        // The box always contains 0, the mean colour, and keeps lo below hi as Clamp requires.
        for (int c = 0; c < 3; ++c) lo[c] = Uniform(-0.6, -0.05), hi[c] = Uniform(0.05, 0.6);
        ReferenceFit ref{constants, w, s, true, lo, hi, guest::ReadF64(0x47D0C0), guest::ReadF64(0x2C1940)};
        const FitResult want = ref.Run(asked);
        ExpectSame(Fit(w, s, asked, true, lo, hi), want);
        if (HasFailure()) break;
    }
}

TEST_F(ClusterFitTest, TwoGroupsMoveToPositionThree) {
    // Two groups of centred colours (weights 0.5 each at -0.2 and +0.2 in channel 0): the
    // single run above position 0 goes to position 3, one interval, the groups' means.
    const std::vector<double> w = {0.25, 0.25, 0.25, 0.25};
    // After the move to position 3, sw1 = 1.5, D = 4.5 - 2.25 = 2.25 and A = 0.3, so the start is
    // -1.5 * 0.3 / 2.25 = -0.2.
    const std::vector<V3> s = {{-0.05, 0, 0}, {-0.05, 0, 0}, {0.05, 0, 0}, {0.05, 0, 0}};
    for (int asked : {2, 3}) {
        const FitResult r = Fit(w, s, asked, false);
        EXPECT_EQ(r.intervals, 1);
        EXPECT_NEAR(r.pair[0], -0.2, 1e-12);
        EXPECT_NEAR(r.pair[3], 0.2, 1e-12);
        EXPECT_NEAR(r.pair[1], 0, 1e-12);
    }
}

TEST_F(ClusterFitTest, ThreeEntriesUseNoFourthPosition) {
    // Four evenly spaced colours: with 4 entries each takes a position (0..3); with 3 the
    // line ends at position 2.
    const std::vector<double> w = {0.25, 0.25, 0.25, 0.25};
    // The colours are -0.3, -0.1, 0.1 and 0.3. On positions 0 to 3, A = 0.25 and D = 3.5 - 2.25 =
    // 1.25, a slope of 0.2 that meets every colour exactly.
    const std::vector<V3> s = {{-0.075, 0, 0}, {-0.025, 0, 0}, {0.025, 0, 0}, {0.075, 0, 0}};
    FitResult r = Fit(w, s, 3, false);
    EXPECT_EQ(r.intervals, 3);
    EXPECT_NEAR(r.pair[0], -0.3, 1e-12);
    EXPECT_NEAR(r.pair[3], 0.3, 1e-12);
    r = Fit(w, s, 2, false);
    EXPECT_EQ(r.intervals, 2);
}

TEST_F(ClusterFitTest, EqualRatiosKeepTheLaterCut) {
    // Two colours of equal weight: the cuts (1,2,2) [colour 1 at 1] and (1,1,2) [at 2]
    // and (1,1,1) [at 3] give the same ratio; the last evaluated wins, then the rewrite
    // leaves position 3 as it is.
    const std::vector<double> w = {0.5, 0.5};
    const std::vector<V3> s = {{-0.1, 0.05, 0}, {0.1, -0.05, 0}};
    const FitResult r = Fit(w, s, 3, false);
    EXPECT_NEAR(r.best_d, 9 * 0.5 - 1.5 * 1.5, 1e-12);  // d of the cut at position 3
    EXPECT_EQ(r.intervals, 1);
    EXPECT_NEAR(r.pair[0], -0.2, 1e-12);
    EXPECT_NEAR(r.pair[3], 0.2, 1e-12);
}

TEST_F(ClusterFitTest, BoundedFitInsideTheCubeGivesTheFreePair) {
    for (int t = 0; t < 50; ++t) {
        std::vector<double> w;
        std::vector<V3> s;
        Random(RandomInt(3, 16), w, s);
        const FitResult free_fit = Fit(w, s, 3, false);
        // With bounds this wide no end should need moving, so the ratios reduce to the free fit's.
        // The arithmetic differs, hence the tolerance.
        const FitResult bounded = Fit(w, s, 3, true, {-10, -10, -10}, {10, 10, 10});
        EXPECT_EQ(bounded.intervals, free_fit.intervals);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounded.pair[i], free_fit.pair[i], 1e-9);
    }
}

TEST_F(ClusterFitTest, BoundedPairStaysInTheCube) {
    for (int t = 0; t < 100; ++t) {
        std::vector<double> w;
        std::vector<V3> s;
        Random(RandomInt(3, 16), w, s);
        const FitResult r = Fit(w, s, 3, true, {-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1});
        for (double v : r.pair) {
            // The slack covers rounding, as the ends are rebuilt by dividing by V and D after the
            // clamping.
            EXPECT_GE(v, -0.1 - 1e-9);
            EXPECT_LE(v, 0.1 + 1e-9);
        }
    }
}
}  // namespace TW_TEST_FILE_ID

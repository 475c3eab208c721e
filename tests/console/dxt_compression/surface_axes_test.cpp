// The surface compressor's axes, orderings and cluster fits, against the routines'
// formulas evaluated here in double at their rounding points on seeded random blocks.
#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "surface_fixture.h"
#include "runtime/kit/kit.h"

// Blocks of colours are placed in guest memory, the guest routines run on them, and their results
// are compared with host-side references or with answers worked by hand. The references keep a
// fixed order of additions and fixed comparison directions, because these settle rounding, ties
// and NaN. The axis and sort routines take plain colours, while the cluster fits take
// weight-multiplied colour sums, weights and an ordering whose splits they search. Both fits also
// keep their best split's ratio in guest globals between calls, so the random fit tests seed those
// cells before a run and check them after it.
GUEST_EXTERN(0x189450, surface_dxt_principal_axis);
GUEST_EXTERN(0x1898a0, surface_dxt_farthest_pair_axis);
GUEST_EXTERN(0x1899c0, surface_dxt_sort_by_projection);
GUEST_EXTERN(0x189a60, surface_dxt_sort_by_projection_189a60);
GUEST_EXTERN(0x189b30, surface_dxt_ordering_repeats);
GUEST_EXTERN(0x189b90, surface_dxt_cluster_fit);
GUEST_EXTERN(0x18a290, surface_dxt_cluster_fit_bounded);

namespace TW_TEST_FILE_ID {

using namespace guest;
using C3 = std::array<double, 3>;
using Sym = std::array<double, 6>;  // 00 01 02 11 12 22
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the upper triangle is stored, so the indices are swapped into it first: (2, 1) becomes (1,
// 2) and reads element 4.
double SymAt(const Sym& m, int i, int j) {
    if (i > j) std::swap(i, j);
    static const int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    return m[idx[i][j]];
}

// Repeatedly squaring the scatter matrix makes its strongest direction dominate until the columns
// point along it. Three passes of four steps with two squarings each give 24 squarings.
C3 RefPrincipalAxis(const std::vector<C3>& c, const SurfaceConstants& k) {
    Sym s{};
    for (const C3& p : c) {
        s[0] += p[0] * p[0];
        s[1] += p[0] * p[1];
        s[2] += p[2] * p[0];
        s[3] += p[1] * p[1];
        s[4] += p[2] * p[1];
        s[5] += p[2] * p[2];
    }
    Sym t{};
    for (int pass = 0; pass < 3; ++pass) {
        // Squaring also squares the magnitude, and eight squarings pass between rescalings.
        // Scaling by the trace keeps the elements in range, and the common factor drops out when
        // the column is normalised.
        double sc = k.trace_top / ((s[0] + s[3]) + s[5]);
        for (double& e : s) e *= sc;
        for (int step = 0; step < 4; ++step) {
            // t is s times s, and the next statement makes s from t times t. The terms of each
            // element are added in differing orders, which matter for the last bits, so do not
            // tidy them into one pattern.
            t = {(s[2] * s[2] + s[0] * s[0]) + s[1] * s[1], s[2] * s[4] + (s[3] + s[0]) * s[1],
                 s[1] * s[4] + s[2] * (s[5] + s[0]), (s[3] * s[3] + s[4] * s[4]) + s[1] * s[1],
                 s[2] * s[1] + s[4] * (s[3] + s[5]), (s[5] * s[5] + s[4] * s[4]) + s[2] * s[2]};
            s = {(t[0] * t[0] + t[2] * t[2]) + t[1] * t[1], t[2] * t[4] + t[1] * (t[3] + t[0]),
                 t[2] * (t[5] + t[0]) + t[4] * t[1], t[1] * t[1] + (t[4] * t[4] + t[3] * t[3]),
                 t[2] * t[1] + (t[5] + t[3]) * t[4], (t[5] * t[5] + t[4] * t[4]) + t[2] * t[2]};
        }
    }
    // Strict comparisons pass a tie to the later channel: equal elements 0 and 3 choose channel 1,
    // and equality with element 5 chooses channel 2. A NaN there ends at channel 2 as well.
    int d = s[0] > s[3] ? 0 : 1;
    if (!(SymAt(s, d, d) > s[5])) d = 2;
    // Since s is t squared, its diagonal element d is the squared length of t's column d, so this
    // root normalises that column. The column's own entry d is a sum of squares, which makes the
    // axis positive in channel d.
    double r = k.one / std::sqrt(SymAt(s, d, d));
    return {SymAt(t, 0, d) * r, SymAt(t, 1, d) * r, SymAt(t, 2, d) * r};
}

C3 RefFarthestAxis(const std::vector<C3>& c, const SurfaceConstants& k) {
    double best = 0;
    size_t bi = 0, bj = 0;
    for (size_t i = 0; i < c.size(); ++i)
        for (size_t j = i; j < c.size(); ++j) {
            double d0 = c[i][0] - c[j][0], d1 = c[i][1] - c[j][1], d2 = c[i][2] - c[j][2];
            double dist = (d0 * d0 + d1 * d1) + d2 * d2;
            // The strict comparison keeps the first pair in scan order when distances are equal.
            // The pairs with i equal to j have distance zero and can never win.
            if (dist > best) best = dist, bi = i, bj = j;
        }
    double r = k.one / std::sqrt(best);
    return {(c[bi][0] - c[bj][0]) * r, (c[bi][1] - c[bj][1]) * r, (c[bi][2] - c[bj][2]) * r};
}

// A selection sort over colour numbers: each round takes the smallest projection still available.
// Rounds scan upwards from the lowest available number, so the comparison alone decides what
// happens on ties.
std::vector<int32_t> RefSort(const std::vector<C3>& c, const C3& a, int tie) {
    std::vector<double> p;
    for (const C3& x : c) p.push_back((x[0] * a[0] + x[2] * a[2]) + a[1] * x[1]);
    std::vector<bool> avail(c.size(), true);
    std::vector<int32_t> out;
    for (size_t k = 0; k < c.size(); ++k) {
        int best = -1;
        for (size_t v = 0; v < c.size(); ++v) {
            if (!avail[v]) continue;
            if (best < 0) {
                best = static_cast<int>(v);
                continue;
            }
            // The negated comparisons are deliberate in effect: a NaN on either side makes them
            // true. A NaN therefore displaces the best so far, but is itself displaced by the next
            // available colour. Writing them as plain less-than tests would change both outcomes.
            bool moves = tie == 0 ? !(p[v] >= p[best]) : !(p[v] > p[best]);
            if (moves) best = static_cast<int>(v);
        }
        out.push_back(best);
        avail[best] = false;
    }
    return out;
}

// The ends e0 and e1 lie on the fitted line at the lowest and highest palette positions. The axis
// is the colour sum weighted by position, not normalised, and intervals is the number of steps
// between the ends.
struct FitResult {
    double error;
    C3 e0, e1, axis;
    int32_t intervals;
};

// The cluster fits as the description states them, splits enumerated by three nested
// loops with the running level sums.
FitResult RefClusterFit(const std::vector<C3>& sums, const std::vector<double>& weights, const std::vector<int32_t>& order,
                        int32_t k_asked, const SurfaceConstants& k, const double* bounds, double* best_n,
                        double* best_d) {
    const int u = static_cast<int>(order.size());
    std::vector<C3> cs;
    std::vector<double> ws;
    for (int32_t o : order) cs.push_back(sums[o]), ws.push_back(weights[o]);
    // Running sums for one split: t is the sum of weight times palette position, b the sum of
    // colour times position, and f the spread of the positions. Level 2 is the complete state of
    // the split being tried.
    struct Level {
        double t = 0, f = 0;
        C3 b{0, 0, 0};
    } lv[3];
    const double coef[3] = {k.one, k.c2, k.c3};
    // Raises item j by one palette position. An item at or after a counts once, at or after b
    // twice and at or after r three times, so no split has to be summed from scratch.
    auto move = [&](int l, int j) {
        // Going from position l to l + 1 adds (2l + 1) times the weight to the sum of squares.
        // With coefficients 1, 3 and 5, f therefore stays that sum less t squared. It must be
        // updated before t, whose old value it reads.
        lv[l].f = lv[l].f + ws[j] * ((coef[l] - (lv[l].t + lv[l].t)) - ws[j]);
        lv[l].t = lv[l].t + ws[j];
        for (int c = 0; c < 3; ++c) lv[l].b[c] = lv[l].b[c] + cs[j][c];
        // The inner levels restart from this one, which discards what their previous loops had
        // added.
        for (int a = l + 1; a < 3; ++a) lv[a] = lv[l];
    };
    // Fits both ends of one channel within lo and hi. It works in shifted coordinates where the
    // free optimum is zero: g times the end, plus s v for end 0 and minus ks v for end 1. End 0 is
    // clamped first, then end 1 given end 0, then end 0 again given end 1.
    auto clamp_err = [&](double s, double g, int top, double lo, double hi, double v, double* e0o, double* e1o,
                         double* to, double* scale) {
        double k0 = top, ks = k0 - s, h = k.half;
        double p = g + s * s, r = g + ks * ks, t = p * r, nn = g + (-s) * ks;
        double uu = g * hi + s * v, l = g * lo + s * v;
        // With h at one half, the bracket is the point of [l, uu] nearest zero, found without
        // branching. For l = -5 and uu = -2 it gives half of (-4 + 0), which is -2.
        double y1 = nn * (h * ((uu - std::fabs(uu)) + (l + std::fabs(l))));
        double q1 = p * (g * hi - ks * v), q2 = p * (g * lo - ks * v);
        // The same idea around y1: half the sum of both bounds and the two distances is the
        // minimum plus the maximum less y1, which is y1 held between q2 and q1. Here end 1 is
        // still multiplied by p.
        double y2 = h * ((q1 - std::fabs(q1 - y1)) + (q2 + std::fabs(q2 - y1)));
        double e1 = r * y2, y3 = nn * y2;
        double e0 = h * ((t * uu - std::fabs(t * uu - y3)) + (t * l + std::fabs(t * l - y3)));
        *scale = g * (t * (t * k0 * k0));
        *e0o = e0, *e1o = e1, *to = t;
        // The error is kept multiplied through by g times scale, which avoids divisions during the
        // search. Scale depends only on s, g and top, so the three channels share it and their
        // errors can be added.
        return (g * ((e0 - e1) * (e0 - e1)) + ((-s) * e1 - ks * e0) * ((-s) * e1 - ks * e0)) - *scale * (v * v);
    };
    int ka = u, kb = u, kr = u, top = 0;
    // Stops at a = 1, so item 0 keeps position 0. The first round has a, b and r all at u and
    // tries the split in which nothing is raised.
    for (int a = u; a >= 1 || a == u; --a) {
        if (a < u) move(0, a), top = 1;
        for (int b = u; b >= a; --b) {
            if (b < u) move(1, b), top = 2;
            for (int r = u; r >= b; --r) {
                if (r < u) {
                    // With fewer than three intervals asked for, r stays at u and position 3
                    // remains empty.
                    if (k_asked < 3) break;
                    move(2, r), top = 3;
                }
                double n, d;
                if (!bounds) {
                    // For colours centred on zero, the squared length of b over f is what the line
                    // fit removes from the squared error. It is negated so that smaller is better.
                    n = ((-lv[2].b[0] * lv[2].b[0]) - lv[2].b[1] * lv[2].b[1]) - lv[2].b[2] * lv[2].b[2];
                    d = lv[2].f;
                } else {
                    double e = k.zero, scale = 0, x0, x1, t;
                    for (int c = 0; c < 3; ++c)
                        e = e + clamp_err(lv[2].t, lv[2].f, top, bounds[c], bounds[3 + c], lv[2].b[c], &x0, &x1, &t, &scale);
                    n = e, d = scale * lv[2].f;
                }
                // Compares n / d with the retained ratio by cross-multiplying. Equality and NaN
                // both let the new split in, so later ties win. The free fit's opening split has n
                // and d at zero, which admits it and the next one whatever finite values were
                // retained.
                if (!(*best_d * n > *best_n * d)) *best_n = n, *best_d = d, ka = a, kb = b, kr = r;
            }
        }
        if (u <= 1) break;
    }
    // Counts the occupied positions above 0. An empty position in the middle does not shorten the
    // palette.
    int runs = (ka != kb) + (kb != kr) + (kr != u);
    // With a single raised group, this moves it from position 1 to position 2 if it was there. The
    // ends stay the same because m below becomes 2 as well, but the axis sum doubles, and that is
    // compared too.
    if (runs == 1) kb = ka;
    int ends[5] = {0, ka, kb, kr, u};
    double sw1 = k.zero, sw2 = k.zero;
    C3 sa{bounds ? k.zero : 0.0, 0, 0};
    for (int p = 0; p < 4; ++p)
        for (int i = ends[p]; i < ends[p + 1]; ++i) {
            sw1 = sw1 + ws[i] * p;
            sw2 = sw2 + (ws[i] * p) * p;
            for (int c = 0; c < 3; ++c) sa[c] = sa[c] + p * cs[i][c];
        }
    // As ka <= kb <= kr, this is the highest position in use, so e1 is taken at the group farthest
    // from position 0.
    int m = (ka != u) + (kb != u) + (kr != u);
    FitResult f{};
    f.axis = sa;
    f.intervals = runs == 1 ? 1 : m;
    double g = sw2 - sw1 * sw1;
    if (!bounds) {
        // The line has slope sa / g and passes through zero at the mean position sw1, so it is
        // read off at positions 0 and m.
        for (int c = 0; c < 3; ++c) f.e0[c] = (sa[c] * (-sw1)) / g, f.e1[c] = (sa[c] * (m - sw1)) / g;
        f.error = (((-sa[0] * sa[0]) - sa[1] * sa[1]) - sa[2] * sa[2]) / g;
    } else {
        double e = k.zero, scale = 0;
        for (int c = 0; c < 3; ++c) {
            double x0, x1, t;
            e = e + clamp_err(sw1, g, m, bounds[c], bounds[3 + c], sa[c], &x0, &x1, &t, &scale);
            // Undoes the clamp's coordinates: dividing by t removes its common factor, then the
            // shift by the mean position is put back before dividing by g.
            f.e0[c] = ((x0 / t) + (-sw1) * sa[c]) / g;
            f.e1[c] = ((x1 / t) + (m - sw1) * sa[c]) / g;
        }
        f.error = e / (scale * g);
    }
    return f;
}

class SurfaceAxesTest : public SurfaceFixture {
protected:
    std::mt19937 rng{20261217};
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::vector<C3> RandomColours(int n) {
        std::vector<C3> c(n);
        for (C3& x : c) x = {Uniform(-0.6, 0.6), Uniform(-0.6, 0.6), Uniform(-0.3, 0.3)};
        return c;
    }
    uint32_t Colours(const std::vector<C3>& c) {
        std::vector<double> flat;
        for (const C3& x : c) flat.insert(flat.end(), x.begin(), x.end());
        return Doubles(flat);
    }
    void ExpectAxis(uint32_t at, const C3& want) {
        for (int c = 0; c < 3; ++c) EXPECT_SAME_DOUBLE(ReadF64(at + 8 * c), want[c]);
    }
    // Enters the sort at its scan loop's head (0x189a60) with colours 0 and 2 taken, in the
    // frame the routine's head builds: ebx = best so far, esi = next colour. Gives esp as the
    // call left it, where the routine returns.
    uint32_t EnterScanLoop(const std::vector<C3>& c, uint32_t out, uint32_t rule) {
        // The axis is (1, 0, 0), so a colour's projection is simply its channel 0, which is
        // written straight into the projection table below. The helper needs at least five
        // colours.
        PrepareCall({5, Colours(c), Colours({{1, 0, 0}}), out, rule});
        for (int i = 0; i < 5; ++i) WriteDouble(0x4817C8 + 8 * i, c[i][0]);
        const uint32_t call_esp = ctx.esp;
        Push(&ctx, 0x1ebebeb);  // the caller's ebp
        ctx.ebp = ctx.esp;
        ctx.esp -= 0x40;
        // Sixteen flags of four bytes fill the 0x40 bytes under ebp. Zero marks a colour as taken,
        // here 0 and 2.
        for (int f = 0; f < 16; ++f) Write32(ctx.ebp - 0x40 + 4 * f, f == 0 || f == 2 ? 0 : 1);
        Push(&ctx, kSentinelEbx);
        Push(&ctx, kSentinelEsi);
        Push(&ctx, kSentinelEdi);
        // Two positions are filled, so k is 2. Colour 1 is the first still available, and the scan
        // resumes at colour 2, whose flag makes it skip.
        ctx.edi = 2, ctx.ebx = 1, ctx.esi = 2;
        return call_esp;
    }
};

TEST_F(SurfaceAxesTest, PrincipalAxisMatchesTwentyFourSquaringsOnRandomBlocks) {
    for (int trial = 0; trial < 1500; ++trial) {
        auto c = RandomColours(Int(1, 16));
        // A colour past the n given, which the scatter must not take in.
        auto listed = c;
        // The count passed is that of c, not of this longer list, so an overrun of one colour
        // would change the axis.
        listed.push_back({0.5, -0.5, 0.25});
        uint32_t axis = AllocData(24);
        CallCdecl(surface_dxt_principal_axis, {static_cast<uint32_t>(c.size()), Colours(listed), axis});
        ExpectAxis(axis, RefPrincipalAxis(c, k));
        if (HasFailure()) return;
    }
}

TEST_F(SurfaceAxesTest, PrincipalAxisOfALineRunsAlongIt) {
    // The expected direction is worked by hand and not from k, so the working constants are
    // written first.
    WriteConstants(kWorkingConstants);
    std::vector<C3> c;
    for (double t : {-0.5, -0.2, 0.1, 0.6}) c.push_back({t * 0.3, t * -0.4, t * 0.2});
    uint32_t axis = AllocData(24);
    CallCdecl(surface_dxt_principal_axis, {4, Colours(c), axis});
    auto a = ReadDoubles(axis, 3);
    // Along (0.3, -0.4, 0.2) normalised, positive in channel 1 (the largest variance).
    double len = std::sqrt(0.29);
    EXPECT_NEAR(a[0], -0.3 / len, 1e-12);
    EXPECT_NEAR(a[1], 0.4 / len, 1e-12);
    EXPECT_NEAR(a[2], -0.2 / len, 1e-12);
}

TEST_F(SurfaceAxesTest, PrincipalAxisTiesGoToTheLaterChannel) {
    // Channels 0 and 2 mirror each other (their diagonal elements stay exactly equal
    // through every squaring) and anticorrelate: the tie picks channel 2, so the axis is
    // positive there and negative in channel 0.
    const std::vector<C3> c{{1, 0, -1}, {0.5, 0, 0.5}, {0, 0.5, 0}};
    uint32_t axis = AllocData(24);
    CallCdecl(surface_dxt_principal_axis, {3, Colours(c), axis});
    auto a = ReadDoubles(axis, 3);
    // The scatter has 1.25 on the diagonal for channels 0 and 2, 0.25 for channel 1, and -0.75
    // between 0 and 2. The strongest direction therefore has opposite signs in channels 0 and 2.
    EXPECT_GT(a[2], 0.0);
    EXPECT_LT(a[0], 0.0);
    ExpectAxis(axis, RefPrincipalAxis(c, k));
}

TEST_F(SurfaceAxesTest, FarthestPairAxisMatchesOnRandomBlocksAndTakesTheFirstPair) {
    for (int trial = 0; trial < 1500; ++trial) {
        auto c = RandomColours(Int(2, 16));
        uint32_t axis = AllocData(24);
        CallCdecl(surface_dxt_farthest_pair_axis, {static_cast<uint32_t>(c.size()), Colours(c), axis});
        ExpectAxis(axis, RefFarthestAxis(c, k));
        // The reciprocal length is left over the greatest distance.
        double best = 0;
        for (size_t i = 0; i < c.size(); ++i)
            for (size_t j = i; j < c.size(); ++j) {
                // Adds the terms in the reference's order, so that the root compared below rounds
                // alike.
                const double d = ((c[i][0] - c[j][0]) * (c[i][0] - c[j][0]) + (c[i][1] - c[j][1]) * (c[i][1] - c[j][1])) +
                                 (c[i][2] - c[j][2]) * (c[i][2] - c[j][2]);
                if (d > best) best = d;
            }
        EXPECT_SAME_DOUBLE(ReadF64(0x481570), k.one / std::sqrt(best));
        if (HasFailure()) return;
    }
    // (0,1) and (1,2) both at distance 1: the first pair found gives the axis, later to earlier.
    std::vector<C3> c{{0.25, 0, 0}, {0.75, 0, 0}, {0.75, 0.5, 0}};
    uint32_t axis = AllocData(24);
    CallCdecl(surface_dxt_farthest_pair_axis, {3, Colours(c), axis});
    // Pairs (0,1) at 0.25, (0,2) at 0.5, (1,2) at 0.25: the greatest is (0,2).
    ExpectAxis(axis, {(0.25 - 0.75) * (k.one / std::sqrt(0.5)), (0 - 0.5) * (k.one / std::sqrt(0.5)), 0.0});
    // (0,2) and (1,3) both at the greatest distance: the first, (0,2), gives the axis.
    c = {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}};
    CallCdecl(surface_dxt_farthest_pair_axis, {4, Colours(c), axis});
    // Both diagonals have squared length 0.5. Taking (1, 3) instead would turn the sign of channel
    // 0, so the expected values tell the two pairs apart.
    ExpectAxis(axis, {-0.5 * (k.one / std::sqrt(0.5)), -0.5 * (k.one / std::sqrt(0.5)), 0.0});
}

TEST_F(SurfaceAxesTest, SortFollowsProjectionsWithItsTieAndNaNRules) {
    for (int trial = 0; trial < 1000; ++trial) {
        auto c = RandomColours(Int(1, 16));
        if (trial % 3 == 0) c[Int(0, static_cast<int>(c.size()) - 1)] = c[0];  // equal projections
        // A NaN in one channel makes the whole projection NaN whatever the axis is.
        if (trial % 7 == 0) c[Int(0, static_cast<int>(c.size()) - 1)][1] = kNaN;
        C3 a{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        // The value 2 shows that the second rule is not tied to the value 1, which the table below
        // uses.
        int tie = trial % 2 ? 2 : 0;
        uint32_t out = AllocData(64);
        CallCdecl(surface_dxt_sort_by_projection,
                  {static_cast<uint32_t>(c.size()), Colours(c), Colours({a}), out, static_cast<uint32_t>(tie)});
        EXPECT_EQ(ReadInts(out, c.size()), RefSort(c, a, tie)) << trial;
        // Each projection as written: (c0 a0 + c2 a2) + a1 c1.
        for (size_t i = 0; i < c.size(); ++i)
            EXPECT_SAME_DOUBLE(ReadF64(0x4817C8 + 8 * static_cast<uint32_t>(i)), (c[i][0] * a[0] + c[i][2] * a[2]) + a[1] * c[i][1]);
        if (HasFailure()) return;
    }
    // Equal projections: tie rule 0 lists the lower number first, another rule the higher;
    // a NaN projection takes the best's place in both rules.
    struct Row {
        std::vector<C3> colours;
        uint32_t tie;
        // Colour numbers in output order. For projections 0.5, 0.25, 0.5, colour 1 comes first;
        // then rule 0 keeps colour 0 ahead of 2, while the other rule lets 2 replace it.
        std::vector<int32_t> want;
    } rows[] = {
        {{{0.5, 0, 0}, {0.25, 0, 0}, {0.5, 0, 0}}, 0, {1, 0, 2}},
        {{{0.5, 0, 0}, {0.25, 0, 0}, {0.5, 0, 0}}, 1, {1, 2, 0}},
        {{{0.5, 0, 0}, {kNaN, 0, 0}, {0.25, 0, 0}}, 0, {2, 1, 0}},
        {{{0.5, 0, 0}, {0.25, 0, 0}, {kNaN, 0, 0}}, 1, {2, 1, 0}},
    };
    for (const Row& r : rows) {
        uint32_t out = AllocData(64);
        CallCdecl(surface_dxt_sort_by_projection,
                  {static_cast<uint32_t>(r.colours.size()), Colours(r.colours), Colours({{1, 0, 0}}), out, r.tie});
        EXPECT_EQ(ReadInts(out, r.colours.size()), r.want);
    }
}

TEST_F(SurfaceAxesTest, SortScanLoopEntryContinuesAPartlyBuiltOrdering) {
    // Frame as the body keeps it: flags at ebp - 0x40, arguments at ebp + 8; edi = k,
    // ebx = best so far, esi = next colour. Colours 0 and 2 are taken already.
    std::vector<C3> c{{0.1, 0, 0}, {0.4, 0, 0}, {0.2, 0, 0}, {0.3, 0, 0}, {0.3, 0, 0}};
    uint32_t out = Ints({0, 2, 77, 77, 77});
    const uint32_t ret_esp = EnterScanLoop(c, out, 1);
    // Junk in the scratch registers, so that the loop's result cannot depend on what they held at
    // entry.
    ctx.eax = 0xA5A5A5A5, ctx.ecx = 0x3C3C3C3C, ctx.edx = 0x5E5E5E5E;
    guest::surface_dxt_sort_by_projection_189a60(&ctx);
    // Only the return address has gone from the stack; the arguments are left for the caller.
    EXPECT_EQ(ctx.esp, ret_esp + 4);
    EXPECT_EQ(ctx.ebp, 0x1ebebebu);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // Tie rule 1: colour 4 (equal to 3) comes before 3; then 1.
    EXPECT_EQ(ReadInts(out, 5), (std::vector<int32_t>{0, 2, 4, 3, 1}));
}

TEST_F(SurfaceAxesTest, SortScanLoopEntryScansWithTheTieRuleWhateverTheFrameSays) {
    // The entry is the head of the loop of a tie rule other than 0: with rule 0 in the
    // frame, the scan entered there still lets colour 3 (equal to colour 1, the best so
    // far) take the place; the later positions have no equal projections left.
    std::vector<C3> c{{0.1, 0, 0}, {0.3, 0, 0}, {0.2, 0, 0}, {0.3, 0, 0}, {0.5, 0, 0}};
    uint32_t out = Ints({0, 2, 77, 77, 77});
    EnterScanLoop(c, out, 0);
    guest::surface_dxt_sort_by_projection_189a60(&ctx);
    // Rule 0 would have kept colour 1 ahead of colour 3 and given 0, 2, 1, 3, 4.
    EXPECT_EQ(ReadInts(out, 5), (std::vector<int32_t>{0, 2, 3, 1, 4}));
}

// The rows cover equal and reversed orderings, near misses of each, and counts of zero and below,
// which report a repeat without comparing anything. In the last row the fourth entries differ but
// lie past n.
TEST_F(SurfaceAxesTest, OrderingsRepeatWhenEqualOrReversed) {
    struct Row {
        int32_t n;
        std::vector<int32_t> a, b;
        uint32_t want;
    } rows[] = {
        {4, {3, 1, 0, 2}, {3, 1, 0, 2}, 1}, {4, {3, 1, 0, 2}, {2, 0, 1, 3}, 1}, {4, {3, 1, 0, 2}, {3, 1, 2, 0}, 0},
        {4, {3, 1, 0, 2}, {2, 0, 3, 1}, 0}, {0, {1}, {2}, 1},  {-1, {1}, {2}, 1},
        {3, {0, 1, 2, 9}, {2, 1, 0, 7}, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CallCdecl(surface_dxt_ordering_repeats, {static_cast<uint32_t>(r.n), Ints(r.a), Ints(r.b)}), r.want)
            << r.n;
}

class SurfaceClusterFitTest : public SurfaceAxesTest {
protected:
    struct Block {
        std::vector<C3> sums;
        std::vector<double> weights;
        std::vector<int32_t> order;
    };
    // The weights are scaled to total 1, and each sum is a colour already multiplied by its
    // weight. Dividing the two gives the colour back, as the sort below does.
    Block RandomBlock(int u) {
        Block b;
        double total = 0;
        for (int i = 0; i < u; ++i) b.weights.push_back(Uniform(0.05, 1.0)), total += b.weights.back();
        for (double& w : b.weights) w /= total;
        for (int i = 0; i < u; ++i)
            b.sums.push_back({b.weights[i] * Uniform(-0.5, 0.5), b.weights[i] * Uniform(-0.5, 0.5),
                              b.weights[i] * Uniform(-0.5, 0.5)});
        for (int i = 0; i < u; ++i) b.order.push_back(i);
        // Mostly along channel 0, as a fit's ordering would be; sometimes shuffled.
        if (Int(0, 3) == 0) {
            std::shuffle(b.order.begin(), b.order.end(), rng);
        } else {
            std::sort(b.order.begin(), b.order.end(),
                      [&](int x, int y) { return b.sums[x][0] / b.weights[x] < b.sums[y][0] / b.weights[y]; });
        }
        return b;
    }
    // The intervals cell works both ways: it holds the number asked for on entry and the number
    // used on return. The pair buffer holds e0 in its first three doubles and e1 in the next
    // three.
    FitResult Run(const Block& b, int32_t asked, const double* bounds) {
        std::vector<double> flat;
        for (const C3& x : b.sums) flat.insert(flat.end(), x.begin(), x.end());
        uint32_t intervals = Ints({asked}), pair = AllocData(48), axis = AllocData(24);
        uint32_t u = static_cast<uint32_t>(b.order.size());
        if (bounds) {
            CallCdecl(surface_dxt_cluster_fit_bounded, {intervals, u, Doubles(flat), Doubles(b.weights), Ints(b.order),
                                                        Doubles(std::vector<double>(bounds, bounds + 6)), pair, axis});
        } else {
            CallCdecl(surface_dxt_cluster_fit,
                      {intervals, u, Doubles(flat), Doubles(b.weights), Ints(b.order), pair, axis});
        }
        FitResult f{};
        f.error = PopResult();
        auto p = ReadDoubles(pair, 6), a = ReadDoubles(axis, 3);
        f.e0 = {p[0], p[1], p[2]}, f.e1 = {p[3], p[4], p[5]}, f.axis = {a[0], a[1], a[2]};
        f.intervals = static_cast<int32_t>(Read32(intervals));
        return f;
    }
    void ExpectSame(const FitResult& got, const FitResult& want) {
        EXPECT_SAME_DOUBLE(got.error, want.error);
        for (int c = 0; c < 3; ++c) {
            EXPECT_SAME_DOUBLE(got.e0[c], want.e0[c]);
            EXPECT_SAME_DOUBLE(got.e1[c], want.e1[c]);
            EXPECT_SAME_DOUBLE(got.axis[c], want.axis[c]);
        }
        EXPECT_EQ(got.intervals, want.intervals);
    }
};

TEST_F(SurfaceClusterFitTest, FreeFitMatchesTheSplitSearchOnRandomBlocks) {
    std::set<int32_t> seen_intervals;
    for (int trial = 0; trial < 600; ++trial) {
        Block b = RandomBlock(Int(2, 16));
        // Gives two items equal weights. The total is then usually no longer 1, which does no harm
        // because guest and reference evaluate the same formulas on the same inputs.
        if (trial % 5 == 0) b.weights[Int(0, static_cast<int>(b.weights.size()) - 1)] = b.weights[0];
        int32_t asked = trial % 2 ? 2 : 3;
        // Whatever an earlier call left retained, the first two splits replace it.
        WriteDouble(0x4859D0, Uniform(-5, 5));
        WriteDouble(0x2C1CA0, trial % 4 == 0 ? kNaN : Uniform(-5, 5));
        // Read back from guest memory so that the reference starts its search from the same
        // retained ratio as the guest.
        double bn = ReadF64(0x4859D0), bd = ReadF64(0x2C1CA0);
        FitResult want = RefClusterFit(b.sums, b.weights, b.order, asked, k, nullptr, &bn, &bd);
        ExpectSame(Run(b, asked, nullptr), want);
        EXPECT_SAME_DOUBLE(ReadF64(0x4859D0), bn);   // the retained split's ratio stays behind
        EXPECT_SAME_DOUBLE(ReadF64(0x2C1CA0), bd);
        seen_intervals.insert(want.intervals);
        if (HasFailure()) return;
    }
    EXPECT_EQ(seen_intervals, (std::set<int32_t>{1, 2, 3}));  // the random blocks reach every count
}

TEST_F(SurfaceClusterFitTest, BoundedFitMatchesTheClampedSplitSearchOnRandomBlocks) {
    for (int trial = 0; trial < 400; ++trial) {
        Block b = RandomBlock(Int(2, 16));
        int32_t asked = trial % 2 ? 2 : 3;
        double bounds[6];
        // The lower bounds are negative and the upper ones positive, so zero is inside every
        // channel's range. The bounded fit retains its ratio in cells of its own.
        for (int c = 0; c < 3; ++c) bounds[c] = Uniform(-0.4, -0.01), bounds[3 + c] = Uniform(0.01, 0.4);
        WriteDouble(0x4859D8, Uniform(-5, 5));
        WriteDouble(0x2C1CA8, Uniform(-5, 5));
        double bn = ReadF64(0x4859D8), bd = ReadF64(0x2C1CA8);
        FitResult want = RefClusterFit(b.sums, b.weights, b.order, asked, k, bounds, &bn, &bd);
        ExpectSame(Run(b, asked, bounds), want);
        EXPECT_SAME_DOUBLE(ReadF64(0x4859D8), bn);
        EXPECT_SAME_DOUBLE(ReadF64(0x2C1CA8), bd);
        if (HasFailure()) return;
    }
}

TEST_F(SurfaceClusterFitTest, TwoGroupsGiveOneIntervalAndTheGroupMeans) {
    WriteConstants(kWorkingConstants);
    // Colours in two tight groups along channel 0: centred colours -0.3 (x2) and +0.3 (x2).
    Block b;
    b.weights = {0.25, 0.25, 0.25, 0.25};
    b.sums = {{0.25 * -0.3, 0, 0}, {0.25 * -0.3, 0, 0}, {0.25 * 0.3, 0, 0}, {0.25 * 0.3, 0, 0}};
    b.order = {0, 1, 2, 3};
    for (int32_t asked : {2, 3}) {
        FitResult f = Run(b, asked, nullptr);
        EXPECT_EQ(f.intervals, 1);
        // Traced with the raised group at position 2: sw1 = 1, sw2 = 2, g = 1 and sa = 0.3, so e0
        // = 0.3 * -1 and e1 = 0.3 * (2 - 1).
        EXPECT_NEAR(f.e0[0], -0.3, 1e-12);
        EXPECT_NEAR(f.e1[0], 0.3, 1e-12);
        // Far bounds: the bounded fit gives the same pair.
        double bounds[6] = {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5};
        FitResult g = Run(b, asked, bounds);
        EXPECT_EQ(g.intervals, 1);
        EXPECT_NEAR(g.e0[0], -0.3, 1e-12);
        EXPECT_NEAR(g.e1[0], 0.3, 1e-12);
        // Bounds that cut the pair: both endpoints inside them.
        double tight[6] = {-0.2, -0.5, -0.5, 0.25, 0.5, 0.5};
        FitResult t = Run(b, asked, tight);
        // The free ends -0.3 and 0.3 are both outside these bounds, so each has to be pulled in.
        EXPECT_GE(t.e0[0], -0.2 - 1e-12);
        EXPECT_LE(t.e1[0], 0.25 + 1e-12);
    }
    // Four evenly spaced colours: four palette positions when three intervals are allowed,
    // three positions (a shrunk palette) when two are.
    b.sums = {{0.25 * -0.3, 0, 0}, {0.25 * -0.1, 0, 0}, {0.25 * 0.1, 0, 0}, {0.25 * 0.3, 0, 0}};
    FitResult four = Run(b, 3, nullptr);
    EXPECT_EQ(four.intervals, 3);
    // Positions 0 to 3 give sw1 = 1.5, sw2 = 3.5, g = 1.25 and sa = 0.25, hence e0 = 0.25 * -1.5 /
    // 1.25 = -0.3.
    EXPECT_NEAR(four.e0[0], -0.3, 1e-12);
    EXPECT_NEAR(four.e1[0], 0.3, 1e-12);
    FitResult three = Run(b, 2, nullptr);
    // Grouping the colours as 1, 2, 1 scores -0.0225 / 0.5 = -0.045, which beats the even split
    // into two groups at -0.04.
    EXPECT_EQ(three.intervals, 2);
}
}  // namespace TW_TEST_FILE_ID

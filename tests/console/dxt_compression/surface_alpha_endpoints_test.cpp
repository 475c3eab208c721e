// The surface compressor's alpha end-point fit against its steps evaluated here on seeded
// random value lists, and against the palette it should find with working constants.
#include <array>
#include <limits>

#include "surface_fixture.h"

// Evaluates the alpha end-point fit in ordinary C++ and runs the guest routine on the same lists,
// expecting equal end points, codes and error. RefAlpha centres the values on their mean, then
// alternates between assigning them to evenly spaced levels and solving for the two ends with
// RefBounded, until neither a new assignment nor moving one value to a neighbouring level helps.
// Only then does it round the ends to bytes, build the palette and choose the final codes. Run and
// RefAlpha must get the same starting codes, because the first assignment is compared with them.
// The expressions keep a fixed operand order, since regrouping them could change the last bits of
// a result.
GUEST_EXTERN(0x18d1a0, surface_dxt_fit_alpha_endpoints);

namespace TW_TEST_FILE_ID {

using namespace guest;
// The codes index the palette, with 0 and 1 the end points themselves, and the error is a sum of
// squared differences on the 0 to 255 scale.
struct AlphaResult {
    int32_t e0, e1;
    std::vector<int32_t> codes;
    double error;
};

// Both ends are relative to the mean of the values. num / den is the fit's squared error less the
// values' own sum of squares, so a lower fraction is a better fit; it stays a fraction so that
// fits can be compared without dividing.
struct RefFit {
    double lo, hi, num, den;
};
// Least-squares line through the centred values, with both ends held in the range 0 to 1. s is the
// spread of the levels about their mean mj, and must not be zero because the ends are divided by
// it.
RefFit RefBounded(const SurfaceConstants& k, double s, double mj, double sjx, double n, double m, double mean) {
    double a = m - mj, b = -mj;
    double p = s + n * a * a, q = s + n * b * b, r = n * (a * b) + s, d = q * p;
    // w0 and w1 are the unbounded ends times s, and l and h the bounds on the same scale, shifted
    // by the mean.
    double l = -(mean * s), h = (k.one - mean) * s, w0 = sjx * b, w1 = sjx * a;
    // Half of the sums and absolute values makes a clamp without branches. c0 is the correction
    // that brings w0 into l to h, zero if it is already inside; c1 then clamps r * c0 for the
    // other end, and c2 clamps r * c1 for the first again, as moving one end shifts the best place
    // of the other.
    double c0 = k.half * (((h - w0) - std::fabs(h - w0)) + ((l - w0) + std::fabs(l - w0)));
    double c1 = k.half * ((q * (h - w1) - std::fabs(q * (h - w1) - r * c0)) + (q * (l - w1) + std::fabs(q * (l - w1) - r * c0)));
    double c2 = k.half * ((d * (h - w0) - std::fabs(d * (h - w0) - r * c1)) + (d * (l - w0) + std::fabs(d * (l - w0) - r * c1)));
    RefFit f;
    f.lo = (w0 + c2 / d) / s;
    f.hi = (p * c1 / d + w1) / s;
    // With no correction this reduces to -sjx * sjx / s, the usual least-squares gain.
    f.num = (s * ((c2 - p * c1) * (c2 - p * c1)) + n * ((p * c1 * b - a * c2) * (p * c1 * b - a * c2))) -
            sjx * sjx * (m * m) * s * (d * d);
    f.den = s * s * (m * m) * (d * d);
    return f;
}

// Needs at least one value and a mode of at most 8, the size of the level arrays. The codes come
// in by value, so the caller's starting list stays as it was.
AlphaResult RefAlpha(const SurfaceConstants& k, int mode, const std::vector<double>& v, std::vector<int32_t> codes) {
    const int n = static_cast<int>(v.size());
    AlphaResult out{};
    double N = n, inv = k.one / N;
    codes[0] = 0;
    double mn = v[0], mx = v[0], sum = v[0];
    for (int i = 1; i < n; ++i) {
        if (v[i] < mn) mn = v[i];
        if (mx < v[i]) mx = v[i];
        sum = v[i] + sum;
    }
    double mean = inv * sum;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = v[i] - mean;
    double lo = mn - mean, hi = mx - mean, num = 0, den = 0;
    int steps = mode - 1, budget = 64;
    double M = mode - k.one;
    int counts[8];
    for (;;) {
        bool unchanged = true;
        double thr[8];
        for (int j = 0; j < steps; ++j) counts[j] = 0;
        double step = (hi - lo) / steps;
        for (int j = 1; j <= steps; ++j) thr[j - 1] = (j - k.level_offset) * step + lo;
        counts[steps] = 0;
        for (int i = 0; i < n; ++i) {
            int level = steps;
            // The negated comparison sends a NaN to level 0; a value equal to a threshold goes to
            // the level above it.
            for (int j = 0; j < steps; ++j)
                if (!(x[i] >= thr[j])) {
                    level = j;
                    break;
                }
            counts[level]++;
            if (codes[i] != level) unchanged = false;
            codes[i] = level;
        }
        int used = 0;
        for (int l = 0; l < mode; ++l) used += counts[l] > 0;
        // With everything on one level the spread s would be zero, so the ends of the previous
        // pass, or the minimum and maximum, stand.
        if (used == 1) break;
        double sj = 0, sjj = 0, sjx = 0;
        for (int i = 0; i < n; ++i) sj += codes[i], sjj += double(codes[i]) * codes[i], sjx += codes[i] * x[i];
        double mj = inv * sj, s = sjj - mj * (mj * N);
        RefFit f = RefBounded(k, s, mj, sjx, N, M, mean);
        lo = f.lo, hi = f.hi, num = f.num, den = f.den;
        // Tested after the refit, so the 65th pass still updates the ends before the loop gives
        // up.
        if (budget-- == 0) break;
        if (!unchanged) continue;
        // Positions of the smallest and largest value on each level, the only ones that can cross
        // to a neighbour without breaking the order. Equal values keep the earliest position.
        int low[8], high[8];
        for (int l = 0; l < 8; ++l) low[l] = -1;
        for (int i = 0; i < n; ++i) {
            int l = codes[i];
            if (low[l] < 0) {
                low[l] = high[l] = i;
                continue;
            }
            if (x[i] < x[low[l]]) low[l] = i;
            if (x[high[l]] < x[i]) high[l] = i;
        }
        bool moved = false;
        for (int dir : {1, -1}) {
            if (moved) break;
            // The spread after one value changes level, without summing again: s + 2 * dir * l + 1
            // - 2 * dir * mj - 1 / n, when count_step is -1 and level_factor is -2.
            double mj2 = mj + dir * inv, base = ((s - k.count_step) - (dir * mj + dir * mj)) - inv;
            for (int l = dir > 0 ? 0 : 1; l <= (dir > 0 ? mode - 2 : mode - 1); ++l) {
                // With two levels in use, moving the lone value of one could put everything on a
                // single level and make the spread zero.
                if (counts[l] == 0 || (counts[l] == 1 && used < 3)) continue;
                int i = dir > 0 ? high[l] : low[l];
                RefFit g = RefBounded(k, base - k.level_factor * (double(l) * dir), mj2, sjx + x[i] * dir, N, M, mean);
                // Cross-multiplied comparison of the two fractions. It is strict, so an equal
                // error is no improvement and cannot keep the loop going back and forth. The first
                // better move ends the search; the codes are not edited here but follow from the
                // new ends on the next pass.
                if (den * g.num < num * g.den) {
                    lo = g.lo, hi = g.hi, num = g.num, den = g.den;
                    moved = true;
                    break;
                }
            }
        }
        if (!moved) break;
    }
    int pal[8];
    double ends[2] = {lo, hi};
    for (int i = 0; i < 2; ++i) {
        double f = std::floor(k.half - (ends[i] + mean) * k.target_scale);
        // The conversion keeps the low 32 bits of a 64-bit integer, so a huge end wraps before the
        // clamp instead of saturating; NaN and values past the 64-bit range become 0.
        int e = std::isnan(f) || std::fabs(f) > 9e18 ? 0 : static_cast<int32_t>(static_cast<int64_t>(f));
        pal[i] = std::clamp(e, 0, 255);
    }
    out.e0 = pal[0], out.e1 = pal[1];
    // Integer division after adding a rounding term: for mode 8 with ends 35 and 210, entry 2 is
    // (6 * 35 + 210 + 3) / 7 = 60.
    for (int c = 2; c < mode; ++c) pal[c] = ((mode - c) * pal[0] + (c - 1) * pal[1] + (mode - 2) / 2) / (mode - 1);
    double err = 0;
    for (int i = 0; i < n; ++i) {
        double t = v[i] * k.to_byte;
        int best = 0;
        // The strict comparison leaves ties with the lowest code, so equal end points give code 0
        // throughout.
        for (int c = 1; c < mode; ++c)
            if (std::fabs(pal[best] - t) > std::fabs(pal[c] - t)) best = c;
        codes[i] = best;
        err = err + (pal[best] - t) * (pal[best] - t);
    }
    out.codes = codes;
    out.error = err;
    return out;
}

class SurfaceAlphaEndpointsTest : public SurfaceFixture {
protected:
    std::mt19937 rng{651520};
    void SetUp() override {
        SurfaceFixture::SetUp();
        // Control word for the floor used when rounding the end points: round down at 53-bit
        // precision.
        guest::Write16(0x2C2114, 0x067F);
    }
    AlphaResult Run(int mode, const std::vector<double>& v, const std::vector<int32_t>& start) {
        // -7 cannot come out of the clamp to 0 to 255, so an end point left unwritten shows.
        uint32_t ends = Ints({-7, -7}), codes = Ints(start);
        CallCdecl(surface_dxt_fit_alpha_endpoints,
                  {static_cast<uint32_t>(mode), static_cast<uint32_t>(v.size()), Doubles(v), ends, codes});
        AlphaResult r{};
        r.error = PopResult();
        r.e0 = static_cast<int32_t>(guest::Read32(ends));
        r.e1 = static_cast<int32_t>(guest::Read32(ends + 4));
        r.codes = ReadInts(codes, v.size());
        return r;
    }
    void ExpectSame(const AlphaResult& got, const AlphaResult& want) {
        EXPECT_EQ(got.e0, want.e0);
        EXPECT_EQ(got.e1, want.e1);
        EXPECT_EQ(got.codes, want.codes);
        EXPECT_SAME_DOUBLE(got.error, want.error);
    }
};

TEST_F(SurfaceAlphaEndpointsTest, MatchesTheStepsOnRandomLists) {
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) WriteConstants(kWorkingConstants);
        for (int trial = 0; trial < 500; ++trial) {
            // Counts run from 1 to 16, and every third trial uses mode 6.
            int n = 1 + trial % 16, mode = trial % 3 ? 8 : 6;
            std::vector<double> v(n);
            double a = std::uniform_real_distribution<double>(0, 1)(rng), b = std::uniform_real_distribution<double>(0, 1)(rng);
            for (double& x : v) {
                x = a + (b - a) * std::uniform_real_distribution<double>(0, 1)(rng);
                if (trial % 4 == 0) x = std::round(x * 4) / 4;   // few distinct values
            }
            std::vector<int32_t> start(n);
            for (int32_t& c : start) c = std::uniform_int_distribution<int>(0, mode - 1)(rng);
            ExpectSame(Run(mode, v, start), RefAlpha(k, mode, v, start));
            if (HasFailure()) return;
        }
    }
}

TEST_F(SurfaceAlphaEndpointsTest, ModesPastTheLevelArraysAreFittedAsEight) {
    // Beyond 8, and the two lowest modes, whose mode - 1 and mode - 2 wrap far past 8.
    WriteConstants(kWorkingConstants);
    const std::vector<double> v{0.1, 0.35, 0.6, 0.9, 0.2, 0.35};
    const std::vector<int32_t> start{3, 1, 4, 1, 5, 7};
    const AlphaResult want = RefAlpha(k, 8, v, start);
    // 0x80000000 less 1 and 0x80000001 less 2 both wrap to 0x7FFFFFFF, while 0x80000002 stays
    // negative after either subtraction.
    for (uint32_t mode : {9u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u}) {
        ExpectSame(Run(static_cast<int>(mode), v, start), want);
        if (HasFailure()) FAIL() << std::hex << mode;
    }
    // The next lowest mode, 0 and 1 are fitted as they are: no palette entry past the first.
    for (uint32_t mode : {0x80000002u, 0u, 1u})
        EXPECT_EQ(Run(static_cast<int>(mode), v, start).codes, std::vector<int32_t>(6, 0)) << std::hex << mode;
}

TEST_F(SurfaceAlphaEndpointsTest, WorkingConstantsFindThePaletteOfEvenlySpacedValues) {
    WriteConstants(kWorkingConstants);
    std::vector<double> v;
    // The spacing matches mode 8 exactly, as 210 - 35 is 7 steps of 25, so only floating-point
    // rounding is left in the error.
    for (int i = 0; i < 8; ++i) v.push_back((35 + 25.0 * i) / 255.0);   // 35 .. 210 in steps of 25
    AlphaResult r = Run(8, v, std::vector<int32_t>(8, 0));
    EXPECT_EQ(std::min(r.e0, r.e1), 35);
    EXPECT_EQ(std::max(r.e0, r.e1), 210);
    EXPECT_LT(r.error, 1.0);
    // 0, 0.5 and 1: a boundary move whose error equals the fit's is not taken.
    const std::vector<double> even{0.0, 0.5, 1.0};
    // 0.5 lies midway between levels 3 and 4, so codes 0, 4, 7 and 0, 3, 7 are mirror images with
    // the same spread.
    ExpectSame(Run(8, even, {0, 0, 0}), RefAlpha(k, 8, even, {0, 0, 0}));
    // One value: both end points its rounded value, code 0, the squared rounding difference.
    AlphaResult one = Run(6, {100.4 / 255.0}, {5});
    EXPECT_EQ(one.e0, 100);
    EXPECT_EQ(one.e1, 100);
    EXPECT_EQ(one.codes, std::vector<int32_t>{0});
    EXPECT_NEAR(one.error, 0.16, 1e-9);
    EXPECT_SAME_DOUBLE(ReadF64(0x4815C8), one.error);   // the error summed in its work area
    // No values: the image's zero comes back and nothing is written.
    uint32_t ends = Ints({-7, -7});
    CallCdecl(surface_dxt_fit_alpha_endpoints, {8, 0, AllocData(8), ends, AllocData(8)});
    EXPECT_SAME_DOUBLE(PopResult(), k.zero);
    EXPECT_EQ(guest::Read32(ends), static_cast<uint32_t>(-7));
}
}  // namespace TW_TEST_FILE_ID

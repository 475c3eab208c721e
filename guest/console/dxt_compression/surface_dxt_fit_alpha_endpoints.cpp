// Surface compressor's alpha end-point fit: values assigned to their nearest levels and the
// two end points fitted to those levels by bounded least squares, in turn, then single
// boundary moves tried from the running sums; the end points rounded to 8 bits and every
// value given its nearest palette code.
#include "runtime/kit/kit.h"
#include "guest/console/dxt_compression/surface_dxt_floor.h"

GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kOne = 0x263B58, kZero = 0x263B60, kMoveOffset = 0x263B70, kHalf = 0x263B98,
                   kEndScale = 0x263BA0, kValueScale = 0x263BA8, kThresholdOffset = 0x263BC0,
                   kMoveFactor = 0x263BC8;
constexpr uint32_t kCount = 0x4815C0, kInverse = 0x4855B0, kMean = 0x481560, kLo = 0x4857D8, kHi = 0x4857E0;
constexpr uint32_t kCentred = 0x483418, kThresholds = 0x485848;
constexpr uint32_t kLevelMean = 0x481380, kScatter = 0x4857C8, kCross = 0x4853C8;
constexpr uint32_t kNumerator = 0x4819C8, kDenominator = 0x481510;
constexpr uint32_t kPreviousLo = 0x4859C0, kPreviousHi = 0x4859C8;
constexpr uint32_t kError = 0x4815C8;

struct Fit {
    double lo, hi, num, den;
};

// The bounded least-squares end points for the levels summed in (s, level mean, sjx),
// clamped into the uncentred range 0..ONE, and the fit's error measure num / den.
Fit BoundedFit(double s, double mj, double sjx, double count, double top, double mean) {
    const double one = ReadF64(kOne), k = ReadF64(kHalf);
    const double a = top - mj, b = -mj;
    const double p = s + (count * a) * a, q = s + (count * b) * b, r = count * (a * b) + s, d = q * p;
    const double l = -(mean * s), h = (one - mean) * s, w0 = sjx * b, w1 = sjx * a;
    const double c0 = k * (((h - w0) - __builtin_fabs(h - w0)) + ((l - w0) + __builtin_fabs(l - w0)));
    const double qh = q * (h - w1), ql = q * (l - w1), rc0 = r * c0;
    const double c1 = k * ((qh - __builtin_fabs(qh - rc0)) + (ql + __builtin_fabs(ql - rc0)));
    const double dh = d * (h - w0), dl = d * (l - w0), rc1 = r * c1;
    const double c2 = k * ((dh - __builtin_fabs(dh - rc1)) + (dl + __builtin_fabs(dl - rc1)));
    Fit f{};
    f.lo = (w0 + c2 / d) / s;
    f.hi = ((p * c1) / d + w1) / s;
    const double e = c2 - p * c1, u = (p * c1) * b - a * c2;
    f.num = (s * (e * e) + count * (u * u)) - (((sjx * sjx) * (top * top)) * s) * (d * d);
    f.den = ((s * s) * (top * top)) * (d * d);
    return f;
}

void Keep(const Fit& f) {
    WriteF64(kPreviousLo, ReadF64(kLo));
    WriteF64(kPreviousHi, ReadF64(kHi));
    WriteF64(kLo, f.lo);
    WriteF64(kHi, f.hi);
    WriteF64(kNumerator, f.num);
    WriteF64(kDenominator, f.den);
}

}  // namespace
}  // namespace guest

// cdecl (mode, n, values, OUT end points, codes) -> st(0) = the squared error. The codes
// serve as every value's current level while fitting and come back as palette codes.
GUEST_FUNCTION(0x18d1a0, surface_dxt_fit_alpha_endpoints) {
    // The level arrays hold 8 levels and the centred values 16: modes beyond 8 and more
    // values are never passed and are fitted as 8 and 16. So are the two lowest modes:
    // their mode - 1 and mode - 2 wrap, as the guest computes them, to level counts far
    // past the arrays.
    int32_t mode = S32(Arg(ctx, 0));
    if (mode > 8 || mode < INT32_MIN + 2) mode = 8;
    const int32_t n = S32(Arg(ctx, 1)) > 16 ? 16 : S32(Arg(ctx, 1));
    const uint32_t values = Arg(ctx, 2), ends = Arg(ctx, 3), codes = Arg(ctx, 4);
    if (n <= 0) {
        FldF64(ctx, kZero);
        return Ret(ctx);
    }
    const double count = n;
    WriteF64(kCount, count);
    const double inv = ReadF64(kOne) / count;
    WriteF64(kInverse, inv);
    // Only the first code starts at 0: the first pass compares its levels with whatever
    // the caller's array holds, as the guest does.
    Write32(codes, 0);
    double low_value = ReadF64(values), high_value = low_value, sum = low_value;
    for (int32_t k = 1; k < n; ++k) {
        const double v = ReadF64(values + 8 * static_cast<uint32_t>(k));
        if (v < low_value) low_value = v;
        if (high_value < v) high_value = v;
        sum = v + sum;
    }
    const double mean = inv * sum;
    WriteF64(kMean, mean);
    for (int32_t k = 0; k < n; ++k)
        WriteF64(kCentred + 8 * static_cast<uint32_t>(k), ReadF64(values + 8 * static_cast<uint32_t>(k)) - mean);
    WriteF64(kLo, low_value - mean);
    WriteF64(kHi, high_value - mean);
    const int32_t steps = S32(static_cast<uint32_t>(mode) - 1);
    const double top = static_cast<double>(mode) - ReadF64(kOne);
    int32_t budget = 64;
    int32_t counts[8];
    for (;;) {
        bool unchanged = true;
        if (steps > 0) {
            for (int32_t j = 0; j < steps; ++j) counts[j] = 0;
            const double step = (ReadF64(kHi) - ReadF64(kLo)) / static_cast<double>(steps);
            // tree-check signed-arithmetic-overflow: the level count is at most 7: mode is clamped to 8 above
            for (int32_t j = 1; j <= steps; ++j)
                WriteF64(kThresholds + 8 * (static_cast<uint32_t>(j) - 1),
                         (static_cast<double>(j) - ReadF64(kThresholdOffset)) * step + ReadF64(kLo));
        }
        // A mode below 1 (never passed) gives negative levels: the guest would count them
        // in frame words before the array; they are not counted here.
        if (steps >= 0) counts[steps] = 0;
        for (int32_t k = 0; k < n; ++k) {
            const double x = ReadF64(kCentred + 8 * static_cast<uint32_t>(k));
            int32_t level = steps;
            for (int32_t j = 0; j < steps; ++j)
                if (!(x >= ReadF64(kThresholds + 8 * static_cast<uint32_t>(j)))) {
                    level = j;
                    break;
                }
            if (level >= 0) ++counts[level];
            if (S32(Read32(codes + 4 * static_cast<uint32_t>(k))) != level) unchanged = false;
            Write32(codes + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(level));
        }
        int32_t used = 0;
        for (int32_t l = 0; l < mode; ++l) used += counts[l] > 0;
        if (used == 1) break;
        double sj = 0.0, sjj = 0.0, sjx = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            const double j = S32(Read32(codes + 4 * static_cast<uint32_t>(k)));
            sj = sj + j;
            sjj = sjj + j * j;
            sjx = sjx + j * ReadF64(kCentred + 8 * static_cast<uint32_t>(k));
        }
        WriteF64(kCross, sjx);
        const double mj = inv * sj;
        const double s = sjj - mj * (mj * count);
        WriteF64(kLevelMean, mj);
        WriteF64(kScatter, s);
        Keep(BoundedFit(s, mj, sjx, count, top, mean));
        const int32_t old = budget--;
        YieldCheck(ctx);
        if (old == 0) break;
        if (!unchanged) continue;
        // Boundary moves: the largest value of a level one up, or the smallest one down.
        int32_t low[8], high[8];
        for (int32_t l = 0; l < mode; ++l) low[l] = -1;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t l = S32(Read32(codes + 4 * static_cast<uint32_t>(k)));
            if (l < 0 || l >= mode) continue;
            const double x = ReadF64(kCentred + 8 * static_cast<uint32_t>(k));
            if (low[l] < 0) {
                low[l] = high[l] = k;
                continue;
            }
            if (x < ReadF64(kCentred + 8 * static_cast<uint32_t>(low[l]))) low[l] = k;
            if (ReadF64(kCentred + 8 * static_cast<uint32_t>(high[l])) < x) high[l] = k;
        }
        bool moved = false;
        for (int dir = 1; dir >= -1 && !moved; dir -= 2) {
            const double dd = dir;
            const double mj_moved = mj + dd * inv;
            const double base = ((s - ReadF64(kMoveOffset)) - (dd * mj + dd * mj)) - inv;
            const int32_t first = dir > 0 ? 0 : 1;
            const int32_t last = S32(static_cast<uint32_t>(mode) - (dir > 0 ? 2 : 1));
            // tree-check signed-arithmetic-overflow: the level count is at most 7: mode is clamped to 8 above
            for (int32_t l = first; l <= last; ++l) {
                if (counts[l] == 0 || (counts[l] == 1 && used < 3)) continue;
                const int32_t k = dir > 0 ? high[l] : low[l];
                const double s_moved = base - ReadF64(kMoveFactor) * (static_cast<double>(l) * dd);
                const double sjx_moved = sjx + ReadF64(kCentred + 8 * static_cast<uint32_t>(k)) * dd;
                const Fit f = BoundedFit(s_moved, mj_moved, sjx_moved, count, top, mean);
                if (ReadF64(kDenominator) * f.num < ReadF64(kNumerator) * f.den) {
                    Keep(f);
                    moved = true;
                    break;
                }
            }
        }
        if (!moved) break;
    }
    // Final stage: 8-bit end points, the palette, every value's nearest code.
    int32_t pal[8];
    for (uint32_t i = 0; i < 2; ++i) {
        const double end = ReadF64(i == 0 ? kLo : kHi);
        const double x = ReadF64(kHalf) - (end + mean) * ReadF64(kEndScale);
        int32_t e = SurfaceFloorToInt(ctx, 0x18D6A4, x, crt_x87_math_entry, crt_ftol);
        if (e < 0) e = 0;
        if (e > 255) e = 255;
        Write32(ends + 4 * i, static_cast<uint32_t>(e));
        pal[i] = e;
    }
    // Here 2 <= c < mode <= 8 and both end points lie in 0..255, so the unsigned sums are the
    // guest's signed ones.
    for (int32_t c = 2; c < mode; ++c) {
        const uint32_t m = static_cast<uint32_t>(mode), k = static_cast<uint32_t>(c);
        pal[c] = S32(((m - k) * static_cast<uint32_t>(pal[0]) + (k - 1) * static_cast<uint32_t>(pal[1]) + (m - 2) / 2) /
                     (m - 1));
    }
    double error = 0.0;
    WriteF64(kError, error);
    for (int32_t k = 0; k < n; ++k) {
        const double t = ReadF64(values + 8 * static_cast<uint32_t>(k)) * ReadF64(kValueScale);
        int32_t best = 0;
        for (int32_t c = 1; c < mode; ++c)
            if (__builtin_fabs(pal[best] - t) > __builtin_fabs(pal[c] - t)) best = c;
        Write32(codes + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(best));
        const double d = pal[best] - t;
        error = error + d * d;
        WriteF64(kError, error);
    }
    FpuPush(ctx, error);
    return Ret(ctx);
}

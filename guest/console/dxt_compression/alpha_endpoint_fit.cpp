// Texture compressor alpha fit: one palette mode. The values are sorted into the palette's
// steps by thresholds, the endpoints are fitted to that assignment by least squares kept
// inside 0..1, and the two repeat until the assignment settles; then single values are
// moved across step boundaries while that lowers the error. The endpoints are quantised
// to 8-bit levels and every value takes its nearest palette level.
#include "guest/console/dxt_compression/dxt_texture.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kEmptyResult = 0x2311D0;
constexpr uint32_t kHalf = 0x2311C8;    // k
constexpr uint32_t kOne = 0x22F438;
constexpr uint32_t kDownward = 0x23CB80;
constexpr uint32_t kToByte = 0x24CFE0;  // K
constexpr uint32_t kResult = 0x480FB0;
constexpr uint32_t kErrorDenominator = 0x480FC8, kErrorNumerator = 0x480FD0;
constexpr uint32_t kStepSum = 0x480FE0, kStepSquares = 0x480FE8;
constexpr uint32_t kThresholds = 0x480FF0;
constexpr uint32_t kCentred = 0x481028;
constexpr uint32_t kMean = 0x4810A8;
constexpr uint32_t kEndpoint0 = 0x4810B0, kEndpoint1 = 0x4810B8;

// The constrained least-squares pair of one assignment, from its sums.
struct LineFit {
    double v, u2, g, h, E0, E1, D;
};
// The boundary moves (`moved`) associate the products of A, B and C their own way.
LineFit SolveLine(double X, double m, double p, double n, double S, double mean, double k, bool moved) {
    LineFit f;
    const double C = moved ? ((m * m) * n) + X : (n * m) * m + X;
    const double B = moved ? ((p * m) * n) + X : (n * p) * m + X;
    const double A = moved ? ((p * p) * n) + X : p * (n * p) + X;
    f.D = A * C;
    const double L = (-mean) * X, H = (1 - mean) * X;
    f.E0 = S * m;
    f.E1 = S * p;
    const double g0 = L - f.E0, h0 = H - f.E0;
    const double lo = (L - f.E1) * C, hi = (H - f.E1) * C;
    const double t = (((g0 + __builtin_fabs(g0)) + (h0 - __builtin_fabs(h0))) * k) * B;
    const double u = ((lo + __builtin_fabs(lo - t)) + (hi - __builtin_fabs(hi - t))) * k;
    f.u2 = u * A;
    const double t2 = B * u;
    const double gd = g0 * f.D, hd = h0 * f.D;
    f.v = ((gd + __builtin_fabs(gd - t2)) + (hd - __builtin_fabs(hd - t2))) * k;
    f.g = f.v - f.u2;
    f.h = f.u2 * m - f.v * p;
    return f;
}

// The frame below the return address while the fit loops: the passes left, and 1 until
// the first sort has run (the caller's index array is not initialised, so the first sort
// counts every value as changed).
constexpr uint32_t kFramePassesLeft = 0, kFrameFirstPass = 4, kFrameBytes = 8;

// Steps 3 to 6 from the loop head: the values, their mean and centred values and the
// current endpoints are in the work areas; pops the frame and returns.
void FitFromLoopHead(GuestContext* ctx) {
    const uint32_t args = ctx->esp + kFrameBytes + 4;
    const int32_t steps = S32(Read32(args));
    const int32_t count = S32(Read32(args + 4));
    const uint32_t values = Read32(args + 8), out_endpoints = Read32(args + 12), indices = Read32(args + 16);
    // The palette has 6 or 8 levels and the block 16 values at most.
    const int32_t n = count < 1 ? 1 : (count > 16 ? 16 : count);
    // tree-check signed-arithmetic-overflow: steps is clamped to 2..8 first
    const int32_t q = (steps < 2 ? 2 : (steps > 8 ? 8 : steps)) - 1;
    const double k = ReadF64(kHalf), one = ReadF64(kOne), nd = n;
    const double r = 1 / nd;
    const double mean = ReadF64(kMean);
    double c[16];
    // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
    for (int32_t i = 0; i < n; ++i) c[i] = ReadF64(kCentred + 8 * i);

    int32_t hist[8] = {};
    int32_t occupied = 0;
    double X = 0, w = 0, S = 0;
    // tree-check signed-arithmetic-overflow: q is 1..7, the clamp of steps less one
    const double Q = (q + 1) - one;
    for (;;) {
        // Sort the values into the steps.
        bool unchanged = Read32(ctx->esp + kFrameFirstPass) == 0;
        Write32(ctx->esp + kFrameFirstPass, 0);
        const double e0 = ReadF64(kEndpoint0), e1 = ReadF64(kEndpoint1);
        if (q > 0) {
            const double step = (e1 - e0) / q;
            // tree-check signed-arithmetic-overflow: j is below q, which the clamp of steps keeps to 1..7
            for (int32_t j = 0; j < q; ++j) WriteF64(kThresholds + 8 * j, ((j + k) * step) + e0);
        }
        for (int32_t& h : hist) h = 0;
        for (int32_t i = 0; i < n; ++i) {
            int32_t b = 0;
            // tree-check signed-arithmetic-overflow: b stops at q, which the clamp of steps keeps to 1..7
            while (b < q && !(c[i] < ReadF64(kThresholds + 8 * b))) ++b;
            ++hist[b];
            // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
            unchanged = unchanged && S32(Read32(indices + 4 * i)) == b;
            // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
            Write32(indices + 4 * i, static_cast<uint32_t>(b));
        }
        occupied = 0;
        // tree-check signed-arithmetic-overflow: q is at most 7, which the clamp of steps keeps to 1..7
        for (int32_t b = 0; b <= q; ++b) occupied += hist[b] != 0;
        if (occupied == 1) break;

        // Fit the endpoints to the assignment.
        double W = 0, WW = 0;
        S = 0;
        for (int32_t i = 0; i < n; ++i) {
            // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
            const double b = S32(Read32(indices + 4 * i));
            W = W + b;
            WW = WW + b * b;
            S = S + b * c[i];
        }
        WriteF64(kStepSum, W);
        WriteF64(kStepSquares, WW);
        w = W * r;
        X = WW - (w * w) * nd;
        WriteF64(kStepSum, w);
        WriteF64(kStepSquares, X);
        const double m = -w, p = Q - w;
        const LineFit f = SolveLine(X, m, p, nd, S, mean, k, false);
        const double den = (((Q * Q) * X) * f.D) * f.D;
        WriteF64(kErrorNumerator, ((nd * f.h) * f.h + (X * f.g) * f.g) - (S * S) * den);
        WriteF64(kErrorDenominator, X * den);
        WriteF64(kEndpoint0, ((1 / f.D) * f.v + f.E0) * (1 / X));
        WriteF64(kEndpoint1, ((1 / f.D) * f.u2 + f.E1) * (1 / X));

        const uint32_t passes_left = Read32(ctx->esp + kFramePassesLeft);
        Write32(ctx->esp + kFramePassesLeft, passes_left - 1);
        if (passes_left == 0) break;
        if (!unchanged) {
            YieldCheck(ctx);
            continue;
        }

        // Try moving the extreme value of a step into its neighbour.
        int32_t min_t[8], max_t[8];
        // tree-check signed-arithmetic-overflow: q is at most 7, which the clamp of steps keeps to 1..7
        for (int32_t b = 0; b <= q; ++b) min_t[b] = max_t[b] = -1;
        for (int32_t i = 0; i < n; ++i) {
            // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
            const int32_t b = S32(Read32(indices + 4 * i));
            if (min_t[b] == -1) {
                min_t[b] = max_t[b] = i;
            } else {
                if (c[min_t[b]] > c[i]) min_t[b] = i;
                if (c[max_t[b]] < c[i]) max_t[b] = i;
            }
        }
        const double X1 = one + X;
        bool moved = false;
        for (int32_t d = 0; d < 2 && !moved; ++d) {
            const double s = d == 0 ? 1.0 : ReadF64(kDownward);
            const double w2 = r * s + w;
            const double Z = (X1 - (s * w + s * w)) - r;
            // tree-check signed-arithmetic-overflow: d is 0 or 1 and q is 1..7
            for (int32_t b = d; b < d + q && !moved; ++b) {
                if (hist[b] == 0 || (hist[b] == 1 && occupied <= 2)) continue;
                const int32_t t = d == 0 ? max_t[b] : min_t[b];
                const double X2 = (b * s + b * s) + Z;
                const double m2 = -w2, p2 = Q - w2;
                const double S2 = s * c[t] + S;
                const LineFit f2 = SolveLine(X2, m2, p2, nd, S2, mean, k, true);
                const double den2 = (((Q * Q) * f2.D) * f2.D) * X2;
                const double err2 = ((f2.g * f2.g) * X2 + (f2.h * f2.h) * nd) - (den2 * S2) * S2;
                const double errden2 = den2 * X2;
                if (err2 * ReadF64(kErrorDenominator) < ReadF64(kErrorNumerator) * errden2) {
                    WriteF64(kEndpoint0, ((m2 * S2) + f2.v * (1 / f2.D)) * (1 / X2));
                    WriteF64(kEndpoint1, ((p2 * S2) + f2.u2 * (1 / f2.D)) * (1 / X2));
                    WriteF64(kErrorNumerator, err2);
                    WriteF64(kErrorDenominator, errden2);
                    moved = true;
                }
            }
        }
        if (!moved) break;
        YieldCheck(ctx);
    }

    // Quantise the endpoints and give every value its nearest level.
    const double scale = ReadF64(kToByte);
    int32_t level[2];
    for (int32_t e = 0; e < 2; ++e) {
        const double x = ((ReadF64(e == 0 ? kEndpoint0 : kEndpoint1) + mean) * scale) + k;
        const int32_t l = dxt_texture::FloorToLevel(ctx, x, 0x187452, 0x187457);
        level[e] = l < 0 ? 0 : (l > 255 ? 255 : l);
    }
    int32_t palette[8] = {level[0], level[1]};
    // tree-check signed-arithmetic-overflow: q is 1..7, the clamp of steps less one
    const int32_t half = (q - 1) / 2;
    // tree-check signed-arithmetic-overflow: q is at most 7, which the clamp of steps keeps to 1..7
    for (int32_t j = 2; j <= q; ++j) {
        // tree-check signed-arithmetic-overflow: the levels are clamped to 0..255 and j, q to 1..7
        ctx->eax = static_cast<uint32_t>(((j - 1) * level[1] + half) + level[0] * (q + 1 - j));
        ctx->edx = 0;
        Idiv32(ctx, 0x1874C1, static_cast<uint32_t>(q));
        palette[j] = S32(ctx->eax);
    }
    Write32(out_endpoints, static_cast<uint32_t>(level[0]));
    Write32(out_endpoints + 4, static_cast<uint32_t>(level[1]));
    double error = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
        const double x = ReadF64(values + 8 * i) * scale;
        int32_t best = 0;
        // tree-check signed-arithmetic-overflow: q is at most 7, which the clamp of steps keeps to 1..7
        for (int32_t j = 1; j <= q; ++j)
            if (__builtin_fabs(palette[j] - x) < __builtin_fabs(palette[best] - x)) best = j;
        // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
        Write32(indices + 4 * i, static_cast<uint32_t>(best));
        // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 above
        const double d = palette[best] - ReadF64(values + 8 * i) * scale;
        error = error + d * d;
    }
    WriteF64(kResult, error);
    FpuPush(ctx, error);
    ctx->esp += kFrameBytes;
    return Ret(ctx, 20);
}
}  // namespace
}  // namespace guest

// stdcall (steps, n, values, OUT endpoints, OUT indices), ret 20: st0 = the squared error.
GUEST_FUNCTION(0x186d9c, dxt_fit_alpha_endpoints) {
    const int32_t count = S32(Arg(ctx, 1));
    const uint32_t values = Arg(ctx, 2), indices = Arg(ctx, 4);
    if (count == 0) {
        FpuPush(ctx, ReadF64(kEmptyResult));
        return Ret(ctx, 20);
    }
    const int32_t n = count < 1 ? 1 : (count > 16 ? 16 : count);
    double lowest = ReadF64(values), highest = lowest, sum = lowest;
    Write32(indices, 0);
    for (int32_t i = 1; i < n; ++i) {
        // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 just above
        const double v = ReadF64(values + 8 * i);
        if (lowest > v) lowest = v;
        if (highest < v) highest = v;
        sum = sum + v;
    }
    const double mean = sum * (1 / static_cast<double>(n));
    WriteF64(kMean, mean);
    // tree-check signed-arithmetic-overflow: i is below n, which is clamped to 1..16 just above
    for (int32_t i = 0; i < n; ++i) WriteF64(kCentred + 8 * i, ReadF64(values + 8 * i) - mean);
    WriteF64(kEndpoint0, lowest - mean);
    WriteF64(kEndpoint1, highest - mean);
    ctx->esp -= kFrameBytes;
    Write32(ctx->esp + kFramePassesLeft, 64);
    Write32(ctx->esp + kFrameFirstPass, 1);
    FitFromLoopHead(ctx);
}

// The loop head: esp at the frame {passes left, first-pass flag}, then the return address
// and the five arguments; the work areas hold the mean, the centred values and the endpoints.
GUEST_ENTRY(0x187000, dxt_fit_alpha_endpoints_187000) { FitFromLoopHead(ctx); }

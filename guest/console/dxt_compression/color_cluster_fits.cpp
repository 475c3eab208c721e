// Texture compressor colour fit: cluster fits. Every cut of the ordered colours into runs
// at palette positions 0..3 is solved for its least-squares endpoint pair, with running
// sums so that each cut costs constant work; the best cut gives the pair, the new axis
// and the number of palette intervals used. The bounded fit keeps the pair in the cube.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
// The work areas of one fit; the bounded fit's lie 0x280 bytes higher, and each keeps its
// best denominator d* in initialised data of its own.
struct ClusterWork {
    uint32_t best_numerator;  // v*
    uint32_t best_denominator;  // d*
    uint32_t outer_sum, middle_sum, sum, running_d, running_t, weights, sums;
};
constexpr ClusterWork kFree{0x47CE40, 0x2C1938, 0x47CE48, 0x47CE60, 0x47CE78, 0x47CE90, 0x47CEA8, 0x47CEC0, 0x47CF40};
constexpr ClusterWork kBounded{0x47D0C0, 0x2C1940, 0x47D0C8, 0x47D0E0, 0x47D0F8, 0x47D110, 0x47D128, 0x47D140, 0x47D1C0};
constexpr uint32_t kGrowth1 = 0x22F438, kGrowth2 = 0x23E8B0, kGrowth3 = 0x24D0F8;  // c1, c2, c3
constexpr uint32_t kHalf = 0x2311C8;                                                 // h

struct Vec3 {
    double v[3];
};

// The clamped pair of one channel for the bounded fit: x2 and x3 of the clamping steps.
struct Clamped {
    double x2, x3, s, t;
};
struct BoundedTerms {
    double D, q0, q1, P, Q, R, V, m;
};
BoundedTerms MakeTerms(double D, double t_sum, double m) {
    BoundedTerms b;
    b.D = D;
    b.m = m;
    b.q0 = -t_sum;
    b.q1 = m - t_sum;
    b.P = b.q0 * b.q0 + D;
    b.Q = b.q1 * b.q1 + D;
    b.R = b.q1 * b.q0 + D;
    b.V = b.P * b.Q;
    return b;
}
double Clamp(double x, double a, double b, double h) {
    return ((a + __builtin_fabs(a - x)) + (b - __builtin_fabs(b - x))) * h;
}
Clamped ClampChannel(const BoundedTerms& b, double A, double lo, double hi, double h) {
    Clamped c;
    c.s = b.D * lo - b.q0 * A;
    c.t = b.D * hi - b.q0 * A;
    const double x1 = (((c.s + __builtin_fabs(c.s)) + (c.t - __builtin_fabs(c.t))) * h) * b.R;
    c.x2 = Clamp(x1, (b.D * lo - b.q1 * A) * b.P, (b.D * hi - b.q1 * A) * b.P, h);
    c.x3 = Clamp(b.R * c.x2, c.s * b.V, c.t * b.V, h);
    return c;
}
// v and d of a cut under the bounded fit.
void BoundedRatio(const BoundedTerms& b, const Vec3& A, uint32_t bounds, double h, double& v, double& d) {
    const double scale = (((b.m * b.m) * b.D) * b.V) * b.V;
    v = 0.0;
    for (uint32_t c = 0; c < 3; ++c) {
        const Clamped k = ClampChannel(b, A.v[c], ReadF64(bounds + 8 * c), ReadF64(bounds + 24 + 8 * c), h);
        const double y = k.x3 - k.x2 * b.Q;
        const double z = (k.x2 * b.Q) * b.q0 - k.x3 * b.q1;
        const double term = (z * z + (b.D * y) * y) - (A.v[c] * A.v[c]) * scale;
        v = c == 0 ? term : v + term;
    }
    d = b.D * scale;
}

// Both fits: ecx = ordering; stack (intervals, U, sums, weights, [bounds,] pair, axis).
void ClusterFit(GuestContext* ctx, const ClusterWork& work, bool bounded) {
    const uint32_t ordering = ctx->ecx;
    const uint32_t intervals = Arg(ctx, 0);
    const int32_t count = S32(Arg(ctx, 1));
    const uint32_t sums = Arg(ctx, 2), weights = Arg(ctx, 3);
    const uint32_t bounds = bounded ? Arg(ctx, 4) : 0;
    const uint32_t pair = Arg(ctx, bounded ? 5 : 4), axis = Arg(ctx, bounded ? 6 : 5);
    // The caller orders at most 16 distinct colours, what the work areas hold: a count
    // outside 0..16 is kept to it, so nothing past them is written.
    const int32_t u = count < 0 ? 0 : (count > 16 ? 16 : count);
    const double c1 = ReadF64(kGrowth1), c2 = ReadF64(kGrowth2), c3 = ReadF64(kGrowth3), h = ReadF64(kHalf);

    double w[16];
    Vec3 s[16];
    for (int32_t i = 0; i < u; ++i) {
        // tree-check signed-arithmetic-overflow: i is below u, which is clamped to 0..16 above
        const uint32_t j = Read32(ordering + 4 * i);
        w[i] = ReadF64(weights + 8 * j);
        // tree-check signed-arithmetic-overflow: i is below u, which is clamped to 0..16 above
        WriteF64(work.weights + 8 * i, w[i]);
        for (uint32_t c = 0; c < 3; ++c) {
            s[i].v[c] = ReadF64(sums + 24 * j + 8 * c);
            // tree-check signed-arithmetic-overflow: i is below u, which is clamped to 0..16 above
            WriteF64(work.sums + 24 * i + 8 * c, s[i].v[c]);
        }
    }

    Vec3 b1{}, b2{}, a{};
    double f1 = 0, f2 = 0, f3 = 0, t1 = 0, t2 = 0, t3 = 0, top = 0;
    int32_t best1 = u, best2 = u, best3 = u;
    const bool four = S32(Read32(intervals)) >= 3;
    auto evaluate = [&](int32_t k1, int32_t k2, int32_t k3) {
        double v, d;
        if (bounded) {
            BoundedRatio(MakeTerms(f3, t3, top), a, bounds, h, v, d);
        } else {
            v = ((-a.v[0] * a.v[0]) - a.v[1] * a.v[1]) - a.v[2] * a.v[2];
            d = f3;
        }
        if (ReadF64(work.best_denominator) * v <= ReadF64(work.best_numerator) * d) {
            WriteF64(work.best_numerator, v);
            WriteF64(work.best_denominator, d);
            best1 = k1;
            best2 = k2;
            best3 = k3;
        }
    };
    auto raise = [](Vec3& sum, double& f, double& t, const Vec3& add, double weight, double growth) {
        for (uint32_t c = 0; c < 3; ++c) sum.v[c] += add.v[c];
        f += (growth - 2 * t - weight) * weight;
        t += weight;
    };
    for (int32_t k1 = u;;) {
        for (int32_t k2 = u;;) {
            for (int32_t k3 = u;;) {
                evaluate(k1, k2, k3);
                if (!four || k3 <= k2) break;
                --k3;
                raise(a, f3, t3, s[k3], w[k3], c3);
                top = 3;
                YieldCheck(ctx);
            }
            if (k2 <= k1) break;
            --k2;
            raise(b2, f2, t2, s[k2], w[k2], c2);
            a = b2;
            f3 = f2;
            t3 = t2;
            top = 2;
        }
        if (k1 <= 1) break;
        --k1;
        raise(b1, f1, t1, s[k1], w[k1], c1);
        b2 = a = b1;
        f2 = f3 = f1;
        t2 = t3 = t1;
        top = 1;
    }
    for (uint32_t c = 0; c < 3; ++c) {
        WriteF64(work.outer_sum + 8 * c, b1.v[c]);
        WriteF64(work.middle_sum + 8 * c, b2.v[c]);
    }
    const double running_d[3] = {f1, f2, f3}, running_t[3] = {t1, t2, t3};
    for (uint32_t i = 0; i < 3; ++i) {
        WriteF64(work.running_d + 8 * i, running_d[i]);
        WriteF64(work.running_t + 8 * i, running_t[i]);
    }

    // A single run above position 0 moves to position 3.
    const int32_t runs = (best1 != best2) + (best2 != best3) + (best3 != u);
    if (runs == 1 && best3 == u) {
        if (best1 != best2)
            best2 = best3 = best1;
        else
            best3 = best2;
    }
    double sw1 = 0, sw2 = 0;
    Vec3 sa{};
    for (int32_t i = 0; i < u; ++i) {
        const double p = (i >= best1) + (i >= best2) + (i >= best3);
        sw1 += p * w[i];
        sw2 += (p * p) * w[i];
        for (uint32_t c = 0; c < 3; ++c) sa.v[c] += p * s[i].v[c];
    }
    for (uint32_t c = 0; c < 3; ++c) WriteF64(work.sum + 8 * c, sa.v[c]);
    const int32_t highest = (best1 != u) + (best2 != u) + (best3 != u);
    const double D = sw2 - sw1 * sw1, q0 = -sw1, q1 = highest - sw1;
    double result;
    if (bounded) {
        const BoundedTerms b = MakeTerms(D, sw1, highest);
        for (uint32_t c = 0; c < 3; ++c) {
            const Clamped k = ClampChannel(b, sa.v[c], ReadF64(bounds + 8 * c), ReadF64(bounds + 24 + 8 * c), h);
            WriteF64(pair + 8 * c, ((1 / b.V) * k.x3 + q0 * sa.v[c]) / D);
            WriteF64(pair + 24 + 8 * c, (q1 * sa.v[c] + (1 / b.V) * (b.Q * k.x2)) / D);
        }
        double v, d;
        BoundedRatio(b, sa, bounds, h, v, d);
        result = v / d;
    } else {
        for (uint32_t c = 0; c < 3; ++c) {
            WriteF64(pair + 8 * c, (q0 * sa.v[c]) / D);
            WriteF64(pair + 24 + 8 * c, (q1 * sa.v[c]) / D);
        }
        result = (((-sa.v[0] * sa.v[0]) - sa.v[1] * sa.v[1]) - sa.v[2] * sa.v[2]) / D;
    }
    for (uint32_t c = 0; c < 3; ++c) WriteF64(axis + 8 * c, sa.v[c]);
    Write32(intervals, static_cast<uint32_t>(runs == 1 ? 1 : highest));
    FpuPush(ctx, result);
}
}  // namespace
}  // namespace guest

// ecx = ordering; stdcall (intervals, U, sums, weights, OUT pair, in/out axis), ret 24: st0 = error.
GUEST_FUNCTION(0x1841dd, dxt_cluster_fit) {
    ClusterFit(ctx, kFree, false);
    return Ret(ctx, 24);
}

// ecx = ordering; stdcall (intervals, U, sums, weights, bounds, OUT pair, in/out axis), ret 28.
GUEST_FUNCTION(0x184685, dxt_cluster_fit_bounded) {
    ClusterFit(ctx, kBounded, true);
    return Ret(ctx, 28);
}
GUEST_UNTRANSLATED_ENTRY(0x184776, dxt_cluster_fit_bounded_184776);

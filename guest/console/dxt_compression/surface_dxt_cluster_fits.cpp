// Surface compressor's colour fit: the cluster fits. For one ordering of the distinct
// colours every split into up to four runs (palette positions 0..3) is weighed by its
// least-squares error through running level sums; the best split gives the endpoint pair.
// The bounded fit clamps the endpoints into per-channel bounds in closed form.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kOne = 0x263B58;     // c1, the level-1 coefficient
constexpr uint32_t kStart = 0x263B60;   // start value of the final sums and of the bounded error
constexpr uint32_t kLevel3 = 0x263B88;  // c3
constexpr uint32_t kLevel2 = 0x263B90;  // c2
constexpr uint32_t kHalf = 0x263B98;    // h of the clamp expressions

// Work areas of one fit: ordered sums and weights, and per level L = 1, 2, 3 the weight
// sum T, the quadratic term F and the vector B; the retained ratio's numerator and
// denominator.
struct ClusterWork {
    uint32_t sums, weights;
    uint32_t t[3], f[3], b[3];
    uint32_t best_numerator, best_denominator;
};
constexpr ClusterWork kFree{0x4815F8, 0x485898, {0x481778, 0x481780, 0x481788}, {0x485800, 0x485808, 0x485810},
                            {0x485978, 0x485990, 0x4859A8}, 0x4859D0, 0x2C1CA0};
constexpr ClusterWork kBounded{0x483728, 0x483398, {0x4857E8, 0x4857F0, 0x4857F8}, {0x485830, 0x485838, 0x485840},
                               {0x481B50, 0x481B68, 0x481B80}, 0x4859D8, 0x2C1CA8};

// The work areas hold 16 colours; the fit never passes more, and more would run past them.
int32_t ColourCount(uint32_t u) { return S32(u) > 16 ? 16 : S32(u); }

struct Vec3 {
    double v[3];
};
Vec3 ReadVec(uint32_t at) { return {{ReadF64(at), ReadF64(at + 8), ReadF64(at + 16)}}; }
void WriteVec(uint32_t at, const Vec3& x) {
    for (int c = 0; c < 3; ++c) WriteF64(at + 8 * c, x.v[c]);
}

// Ordered copies of the sums and weights (copied as 32-bit halves, bits as they are).
void CopyOrdered(const ClusterWork& w, int32_t count, uint32_t sums, uint32_t weights, uint32_t ordering) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t k = Read32(ordering + 4 * static_cast<uint32_t>(i));
        const uint32_t to = w.sums + 24 * static_cast<uint32_t>(i), from = sums + 24 * k;
        for (uint32_t h = 0; h < 24; h += 4) Write32(to + h, Read32(from + h));
        Write32(w.weights + 8 * static_cast<uint32_t>(i), Read32(weights + 8 * k));
        Write32(w.weights + 8 * static_cast<uint32_t>(i) + 4, Read32(weights + 8 * k + 4));
    }
}

// Colour j moves up into level L (0-based level index l): the running sums of that level
// take it, and the levels above restart from this one.
void MoveUp(const ClusterWork& w, int l, uint32_t j, double coefficient) {
    const double wj = ReadF64(w.weights + 8 * j);
    const double t = ReadF64(w.t[l]);
    WriteF64(w.f[l], ReadF64(w.f[l]) + wj * ((coefficient - (t + t)) - wj));
    WriteF64(w.t[l], t + wj);
    Vec3 b = ReadVec(w.b[l]);
    const Vec3 s = ReadVec(w.sums + 24 * j);
    for (int c = 0; c < 3; ++c) b.v[c] = b.v[c] + s.v[c];
    WriteVec(w.b[l], b);
    for (int above = l + 1; above < 3; ++above) {
        WriteF64(w.t[above], ReadF64(w.t[l]));
        WriteF64(w.f[above], ReadF64(w.f[l]));
        WriteVec(w.b[above], b);
    }
}

// A candidate split replaces the retained one when D* x N <= N* x D or unordered.
bool Retains(const ClusterWork& w, double numerator, double denominator) {
    return !(ReadF64(w.best_denominator) * numerator > ReadF64(w.best_numerator) * denominator);
}

struct Cuts {
    int32_t a, b, r;
};

using SplitMeasure = void (*)(const ClusterWork& w, int32_t top, uint32_t bounds, double* numerator,
                              double* denominator);

// Enumerates the splits in the guest's order and returns the retained cuts. `top` follows
// the highest level moved into (the bounded fit's K0).
Cuts SearchSplits(GuestContext* ctx, const ClusterWork& w, uint32_t intervals, int32_t count, uint32_t bounds,
                  SplitMeasure measure) {
    const double c1 = ReadF64(kOne), c2 = ReadF64(kLevel2), c3 = ReadF64(kLevel3);
    for (int l = 0; l < 3; ++l) {
        WriteF64(w.t[l], 0.0);
        WriteF64(w.f[l], 0.0);
        WriteVec(w.b[l], {{0.0, 0.0, 0.0}});
    }
    Cuts cut{count, count, count}, kept = cut;
    int32_t top = 0;
    for (;;) {
        for (;;) {
            for (;;) {
                double numerator = 0, denominator = 0;
                measure(w, top, bounds, &numerator, &denominator);
                if (Retains(w, numerator, denominator)) {
                    WriteF64(w.best_numerator, numerator);
                    WriteF64(w.best_denominator, denominator);
                    kept = cut;
                }
                if (!(cut.r > cut.b && S32(Read32(intervals)) >= 3)) break;
                --cut.r;
                MoveUp(w, 2, static_cast<uint32_t>(cut.r), c3);
                top = 3;
            }
            if (!(cut.b > cut.a)) break;
            --cut.b;
            MoveUp(w, 1, static_cast<uint32_t>(cut.b), c2);
            top = 2;
            cut.r = count;
        }
        YieldCheck(ctx);
        if (!(cut.a > 1)) break;
        --cut.a;
        MoveUp(w, 0, static_cast<uint32_t>(cut.a), c1);
        top = 1;
        cut.b = cut.r = count;
    }
    return kept;
}

void MeasureFree(const ClusterWork& w, int32_t, uint32_t, double* numerator, double* denominator) {
    const Vec3 b = ReadVec(w.b[2]);
    *numerator = ((-b.v[0] * b.v[0]) - b.v[1] * b.v[1]) - b.v[2] * b.v[2];
    *denominator = ReadF64(w.f[2]);
}

// The clamped error of one channel and its endpoint moves, from the split's sums.
struct Clamp {
    double e0, e1, t, scale;  // scale = G * (T * (T * K0 * K0))
    double err;
};
struct ClampSums {
    double s, g, top, t, p, r, nn, h;
};
ClampSums MakeClampSums(double s, double g, int32_t top) {
    const double k0 = top, ks = k0 - s;
    ClampSums q{};
    q.s = s;
    q.g = g;
    q.top = k0;
    q.p = g + s * s;
    q.r = g + ks * ks;
    q.t = q.p * q.r;
    q.nn = g + (-s) * ks;
    q.h = ReadF64(kHalf);
    return q;
}
Clamp ClampChannel(const ClampSums& q, double lo, double hi, double v) {
    const double ks = q.top - q.s, g = q.g, h = q.h;
    const double u = g * hi + q.s * v, l = g * lo + q.s * v;
    const double y1 = q.nn * (h * ((u - __builtin_fabs(u)) + (l + __builtin_fabs(l))));
    const double q1 = q.p * (g * hi - ks * v), q2 = q.p * (g * lo - ks * v);
    const double y2 = h * ((q1 - __builtin_fabs(q1 - y1)) + (q2 + __builtin_fabs(q2 - y1)));
    const double e1 = q.r * y2, y3 = q.nn * y2;
    const double tu = q.t * u, tl = q.t * l;
    const double e0 = h * ((tu - __builtin_fabs(tu - y3)) + (tl + __builtin_fabs(tl - y3)));
    const double scale = g * (q.t * (q.t * q.top * q.top));
    const double d = e0 - e1, cross = (-q.s) * e1 - ks * e0;
    Clamp c{e0, e1, q.t, scale, 0};
    c.err = (g * (d * d) + cross * cross) - scale * (v * v);
    return c;
}

void MeasureBounded(const ClusterWork& w, int32_t top, uint32_t bounds, double* numerator, double* denominator) {
    const ClampSums q = MakeClampSums(ReadF64(w.t[2]), ReadF64(w.f[2]), top);
    const Vec3 b = ReadVec(w.b[2]);
    double e = ReadF64(kStart), scale = 0;
    for (int c = 0; c < 3; ++c) {
        const Clamp k = ClampChannel(q, ReadF64(bounds + 8 * c), ReadF64(bounds + 24 + 8 * c), b.v[c]);
        e = e + k.err;
        scale = k.scale;
    }
    *numerator = e;
    *denominator = scale * q.g;
}

// The retained split, rewritten when it uses one run above position 0, and its final
// sums: SW1, SW2, SA (SA's channel 0 starting at `sa0`), m and the run count.
struct FinalSums {
    double sw1, sw2;
    Vec3 sa;
    int32_t m, runs;
};
FinalSums FinishSplit(const ClusterWork& w, Cuts cut, int32_t count, double sa0) {
    FinalSums f{};
    f.runs = (cut.a != cut.b) + (cut.b != cut.r) + (cut.r != count);
    if (f.runs == 1) cut.b = cut.a;
    const int32_t ends[5] = {0, cut.a, cut.b, cut.r, count};
    f.sw1 = ReadF64(kStart);
    f.sw2 = ReadF64(kStart);
    f.sa = {{sa0, 0.0, 0.0}};
    for (int p = 0; p < 4; ++p) {
        const double dp = p;
        for (int32_t i = ends[p]; i < ends[p + 1]; ++i) {
            const double wi = ReadF64(w.weights + 8 * static_cast<uint32_t>(i));
            const Vec3 s = ReadVec(w.sums + 24 * static_cast<uint32_t>(i));
            f.sw1 = f.sw1 + wi * dp;
            f.sw2 = f.sw2 + (wi * dp) * dp;
            for (int c = 0; c < 3; ++c) f.sa.v[c] = f.sa.v[c] + dp * s.v[c];
        }
    }
    f.m = (cut.a != count) + (cut.b != count) + (cut.r != count);
    WriteF64(w.t[2], f.sw1);
    WriteVec(w.b[2], f.sa);
    return f;
}
}  // namespace
}  // namespace guest

// cdecl (&intervals, U, centred sums, weights, ordering, OUT endpoint pair, OUT axis)
// -> st(0) = the retained split's error (relative); intervals, pair and axis written.
GUEST_FUNCTION(0x189b90, surface_dxt_cluster_fit) {
    const uint32_t intervals = Arg(ctx, 0), sums = Arg(ctx, 2), weights = Arg(ctx, 3), ordering = Arg(ctx, 4);
    const uint32_t pair = Arg(ctx, 5), axis = Arg(ctx, 6);
    const int32_t count = ColourCount(Arg(ctx, 1));
    CopyOrdered(kFree, count, sums, weights, ordering);
    const Cuts kept = SearchSplits(ctx, kFree, intervals, count, 0, MeasureFree);
    const FinalSums f = FinishSplit(kFree, kept, count, 0.0);
    const double d = f.sw2 - f.sw1 * f.sw1;
    WriteF64(kFree.f[2], d);
    const double m = f.m;
    for (int c = 0; c < 3; ++c) {
        WriteF64(pair + 8 * c, (f.sa.v[c] * (-f.sw1)) / d);
        WriteF64(pair + 24 + 8 * c, (f.sa.v[c] * (m - f.sw1)) / d);
        WriteF64(axis + 8 * c, f.sa.v[c]);
    }
    Write32(intervals, f.runs == 1 ? 1 : static_cast<uint32_t>(f.m));
    FpuPush(ctx, (((-f.sa.v[0] * f.sa.v[0]) - f.sa.v[1] * f.sa.v[1]) - f.sa.v[2] * f.sa.v[2]) / d);
    return Ret(ctx);
}

// cdecl (&intervals, U, centred sums, weights, ordering, bounds (3 lower, 3 upper),
// OUT endpoint pair, OUT axis) -> st(0) = the clamped error of the retained split.
GUEST_FUNCTION(0x18a290, surface_dxt_cluster_fit_bounded) {
    const uint32_t intervals = Arg(ctx, 0), sums = Arg(ctx, 2), weights = Arg(ctx, 3), ordering = Arg(ctx, 4);
    const uint32_t bounds = Arg(ctx, 5), pair = Arg(ctx, 6), axis = Arg(ctx, 7);
    const int32_t count = ColourCount(Arg(ctx, 1));
    CopyOrdered(kBounded, count, sums, weights, ordering);
    const Cuts kept = SearchSplits(ctx, kBounded, intervals, count, bounds, MeasureBounded);
    const FinalSums f = FinishSplit(kBounded, kept, count, ReadF64(kStart));
    const double g = f.sw2 - f.sw1 * f.sw1;
    WriteF64(kBounded.f[2], g);
    const ClampSums q = MakeClampSums(f.sw1, g, f.m);
    const double m = f.m;
    double e = ReadF64(kStart), scale = 0;
    for (int c = 0; c < 3; ++c) {
        const double v = f.sa.v[c];
        const Clamp k = ClampChannel(q, ReadF64(bounds + 8 * c), ReadF64(bounds + 24 + 8 * c), v);
        WriteF64(pair + 8 * c, ((k.e0 / k.t) + (-f.sw1) * v) / g);
        WriteF64(pair + 24 + 8 * c, ((k.e1 / k.t) + (m - f.sw1) * v) / g);
        WriteF64(axis + 8 * c, v);
        e = e + k.err;
        scale = k.scale;
    }
    Write32(intervals, f.runs == 1 ? 1 : static_cast<uint32_t>(f.m));
    FpuPush(ctx, e / (scale * g));
    return Ret(ctx);
}

// The inverse transform: a scaled type-IV cosine transform of one block, in place, by a
// pre-rotation into n/2 complex values, a complex FFT of half the length (through the
// context's slot, so another core could stand in) and a post-rotation back into reals.
// Rotation factors come from recurrences seeded by the per-size records of the image, or,
// for other lengths, by the angle constants. How the angles are split between the two
// rotations and the order of the operations are this routine's own: the result is the
// transform to single precision.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

#include <cmath>

namespace guest {
namespace {

constexpr uint32_t kC1 = 0x263b08, kC2 = 0x263b00, kC3 = 0x263af8, kC4 = 0x23d0a8, kSizeRecords = 0x203568;
constexpr uint32_t kPi = 0x208618, kHalf = 0x22f334, kOne = 0x22f1d4;
constexpr uint32_t kCxFftRoutine = 1024;
constexpr uint32_t kMaxFftOrder = 29;  // a larger order (8 GB of values) would run past the guest space: left as it is

float F32(double v) { return static_cast<float>(v); }

// Rotation start values of one block length: the pre-rotation's angles theta1 and theta2
// (scaled by s), the step theta3 (cos, -sin) and the recurrence factor 2 sin theta3. The
// description fixes only the results, to single precision, and names no store for these
// values or for the recurrence's, so they keep x87 precision: the guest rounds where it
// stores, and only the rotated values are stored.
struct Rotation {
    double cos1, sin1, cos2, sin2, cos3, minus_sin3, twice_sin3;
};

Rotation RotationFor(uint32_t n, double s) {
    Rotation r;
    if (n >= 64 && n <= 2048) {
        const uint32_t t = Read32(kSizeRecords + 4 * (n >> 7));
        r.sin1 = s * -static_cast<double>(ReadF32(t + 0));
        r.cos1 = s * ReadF32(t + 4);
        r.sin2 = s * ReadF32(t + 8);
        r.cos2 = s * ReadF32(t + 12);
        r.minus_sin3 = ReadF32(t + 16);
        r.cos3 = ReadF32(t + 20);
        r.twice_sin3 = -static_cast<double>(ReadF32(t + 40));
        return r;
    }
    const double inverse = 1.0 / static_cast<double>(n);
    const double t1 = ReadF64(kC1) * inverse, t2 = ReadF64(kC2) * inverse, t3 = ReadF64(kC3) * inverse;
    r.cos1 = s * std::cos(t1);
    r.sin1 = s * std::sin(t1);
    r.cos2 = s * std::cos(t2);
    r.sin2 = s * std::sin(t2);
    r.cos3 = std::cos(t3);
    r.twice_sin3 = 2.0 * std::sin(t3);
    r.minus_sin3 = 2.0 * std::sin(t3) * ReadF32(kC4);
    return r;
}

// One step of the two-term recurrence: the angle a + d from a and a - d (d = +theta3), or
// a - d from a and a + d (backwards), with k = 2 sin theta3.
void Advance(double* cos_prev, double* sin_prev, double* cos_cur, double* sin_cur, double k, bool backwards) {
    const double sign = backwards ? -1.0 : 1.0;
    const double c = *cos_prev - sign * k * *sin_cur;
    const double s = *sin_prev + sign * k * *cos_cur;
    *cos_prev = *cos_cur, *sin_prev = *sin_cur, *cos_cur = c, *sin_cur = s;
}

}  // namespace
}  // namespace guest

// stdcall (2^m complex f32 values, m): their forward DFT in place, natural order in and out.
GUEST_FUNCTION(0x1f94d9, adec_fft) {
    const uint32_t data = Arg(ctx, 0), m = Arg(ctx, 1);
    if (m > kMaxFftOrder) return Ret(ctx, 8);
    const uint32_t count = 1u << m;
    auto re = [&](uint32_t i) { return data + 8 * i; };
    // Bit-reversal reordering.
    for (uint32_t i = 0, j = 0; i < count; ++i) {
        if (j > i) {
            const uint64_t a = Read64(re(i));
            Write64(re(i), Read64(re(j)));
            Write64(re(j), a);
        }
        uint32_t bit = count >> 1;
        while (bit != 0 && (j & bit) != 0) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        YieldCheck(ctx);
    }
    // Butterflies of two, the twiddle factor by recurrence from the half and whole angle.
    const double pi = ReadF64(kPi), half = ReadF32(kHalf), one = ReadF32(kOne);
    for (uint32_t span = 2; span <= count && span != 0; span <<= 1) {
        const double theta = -2.0 * pi / static_cast<double>(span);
        const double h = std::sin(half * theta);
        const double wpr = -2.0 * h * h, wpi = std::sin(theta);
        double wr = one, wi = 0.0;
        const uint32_t step = span >> 1;
        for (uint32_t j = 0; j < step; ++j) {
            for (uint32_t i = j; i < count; i += span) {
                const uint32_t a = re(i), b = re(i + step);
                const double br = ReadF32(b), bi = ReadF32(b + 4);
                const double tr = wr * br - wi * bi, ti = wr * bi + wi * br;
                const double ar = ReadF32(a), ai = ReadF32(a + 4);
                WriteF32(b, F32(ar - tr));
                WriteF32(b + 4, F32(ai - ti));
                WriteF32(a, F32(ar + tr));
                WriteF32(a + 4, F32(ai + ti));
            }
            const double w = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + w * wpi + wi;
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 8);
}

// stdcall (context, n f32 values, scale s as f32, word to clear or 0) -> 0: the values
// become s times their type-IV cosine transform, n the context's block length.
GUEST_FUNCTION(0x1f97af, adec_imdct) {
    const uint32_t cx = Arg(ctx, 0), x = Arg(ctx, 1), clear = Arg(ctx, 3);
    uint32_t scale_bits = Arg(ctx, 2);
    float scale;
    __builtin_memcpy(&scale, &scale_bits, 4);
    const uint32_t n = Read32(cx + kCxBlockLength);
    uint32_t order = 0;
    while (order < 32 && Shr<uint32_t>(n, order) > 1) ++order;
    const Rotation r = RotationFor(n, scale);
    const uint32_t passes = n / 4;
    auto at = [&](uint32_t i) { return x + 4 * i; };

    // Pre-rotation: pass p makes complex value p of x[2p] + i x[n-1-2p] at the angle
    // theta1 + p theta3, and value n/2-1-p of x[n-2-2p] + i x[2p+1] at the angle
    // theta1 + (n/2-1-p) theta3 = theta2 - p theta3 - pi/2.
    {
        double fc_prev = r.cos2, fs_prev = r.sin2, fc = r.cos1, fs = r.sin1;  // front: theta1, before it theta2
        double bc_prev = r.cos1, bs_prev = r.sin1, bc = r.cos2, bs = r.sin2;  // back: theta2, before it theta1
        for (uint32_t p = 0; p < passes; ++p) {
            const uint32_t lo = 2 * p, hi = n - 2 - 2 * p;
            const double ar = ReadF32(at(lo)), ai = ReadF32(at(hi + 1));
            const double br = ReadF32(at(hi)), bi = ReadF32(at(lo + 1));
            WriteF32(at(lo), F32(ar * fc - ai * fs));
            WriteF32(at(lo + 1), F32(ar * fs + ai * fc));
            WriteF32(at(hi), F32(br * bs + bi * bc));
            WriteF32(at(hi + 1), F32(bi * bs - br * bc));
            Advance(&fc_prev, &fs_prev, &fc, &fs, r.twice_sin3, false);
            Advance(&bc_prev, &bs_prev, &bc, &bs, r.twice_sin3, true);
            YieldCheck(ctx);
        }
    }

    CallStdcall(ctx, 0x1f9898, Read32(cx + kCxFftRoutine), x, order - 1);

    // Post-rotation: complex result p by the angle p theta3 gives y[2p] and y[n-1-2p];
    // result n/2-1-p by -i e^(-i (p+1) theta3) gives y[n-2-2p] and y[2p+1].
    {
        double c_prev = r.cos3, s_prev = r.minus_sin3, c = 1.0, s = 0.0;  // angle 0, before it -theta3
        for (uint32_t p = 0; p < passes; ++p) {
            const uint32_t lo = 2 * p, hi = n - 2 - 2 * p;
            const double ar = ReadF32(at(lo)), ai = ReadF32(at(lo + 1));
            const double br = ReadF32(at(hi)), bi = ReadF32(at(hi + 1));
            const double c0 = c, s0 = s;
            Advance(&c_prev, &s_prev, &c, &s, r.twice_sin3, false);
            WriteF32(at(lo), F32(ar * c0 - ai * s0));
            WriteF32(at(hi + 1), F32(-(ar * s0 + ai * c0)));
            WriteF32(at(hi), F32(bi * c - br * s));
            WriteF32(at(lo + 1), F32(br * c + bi * s));
            YieldCheck(ctx);
        }
    }
    if (clear != 0) Write32(clear, 0);
    return CodecReturn(ctx, 0, 16);
}

// The envelope builder of the envelope-parameter mode: one weight per bin, the inverse
// quarter root of the predictor polynomial's power at the bin's frequency, evaluated by
// fourfold decimation so that one evaluation of four short polynomials serves four bins.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

#include <complex>

GUEST_EXTERN(0x1f9e70, adec_envelope_four_bins);

namespace guest {
namespace {

constexpr uint32_t kQuarterRootExp = 0x4938c0, kQuarterRootMant = 0x493cc0, kSizeRecords = 0x203568;
constexpr uint32_t kOne = 0x22f1d4, kHalf = 0x22f334, kHalfRoot2 = 0x263a88, kMaxReference = 0x22a038;
constexpr uint32_t kSin16 = 0x263b20, kCos16 = 0x263b24, kSin8 = 0x263b14, kCos8 = 0x263b10, kSin3of16 = 0x263b18,
                   kCos3of16 = 0x263b1c;
constexpr uint32_t kCxEnvelopeFromBlock = 108, kChEnvelopeArray = 104, kChNormaliser = 108;

using Complex = std::complex<double>;

// P^(-1/4) (scaled) from the two quarter-root tables, P rounded to f32 first.
float QuarterRoot(double power) {
    const float p = static_cast<float>(power);
    uint32_t bits;
    __builtin_memcpy(&bits, &p, 4);
    return static_cast<float>(static_cast<double>(ReadF32(kQuarterRootExp + 4 * ((bits >> 23) & 255))) *
                              ReadF32(kQuarterRootMant + 4 * ((bits >> 11) & 4095)));
}

struct Angle {
    float s, c;  // sin and cos of the bin's angle
    float s4, c4;  // of four times it
};

// Evaluates the four sub-polynomials at w = e^(-4i theta), times (1 + i), into the
// guest's eight floats (A2, A1, A3, A0 as real, imaginary pairs) and combines the
// quadruple of bin k.
void FourBins(GuestContext* ctx, uint32_t ret, const double* b, uint32_t u, uint32_t env, uint32_t n, uint32_t k,
              Angle a) {
    const Complex w(a.c4, -static_cast<double>(a.s4)), w2 = w * w;
    auto put = [&](uint32_t slot, int j) {
        const Complex v = b[j] + b[j + 4] * w + (j + 8 <= 10 ? b[j + 8] * w2 : Complex(0.0, 0.0));
        WriteF32(u + 8 * slot, static_cast<float>(v.real() - v.imag()));
        WriteF32(u + 8 * slot + 4, static_cast<float>(v.real() + v.imag()));
    };
    put(0, 2);
    put(1, 1);
    put(2, 3);
    put(3, 0);
    uint32_t s_bits, c_bits;
    __builtin_memcpy(&s_bits, &a.s, 4);
    __builtin_memcpy(&c_bits, &a.c, 4);
    CallStdcall(ctx, ret, adec_envelope_four_bins, k, u, env, n, s_bits, c_bits);
}

// Rotates (cos t, sin t) by (cos r, sin r): the angle r + t, or r - t.
Angle Shifted(float sin_r, float cos_r, Angle t, bool minus, float s4, float c4) {
    const double s = t.s, c = t.c;
    if (minus)
        return {static_cast<float>(sin_r * c - cos_r * s), static_cast<float>(cos_r * c + sin_r * s), s4, c4};
    return {static_cast<float>(sin_r * c + cos_r * s), static_cast<float>(cos_r * c - sin_r * s), s4, c4};
}

}  // namespace
}  // namespace guest

// stdcall (k, eight floats, envelope, N, sin theta, cos theta): bins k, N - k, N + k, 2N - k.
GUEST_FUNCTION(0x1f9e70, adec_envelope_four_bins) {
    const uint32_t k = Arg(ctx, 0), u = Arg(ctx, 1), env = Arg(ctx, 2), n = Arg(ctx, 3);
    uint32_t sb = Arg(ctx, 4), cb = Arg(ctx, 5);
    float sf, cf;
    __builtin_memcpy(&sf, &sb, 4);
    __builtin_memcpy(&cf, &cb, 4);
    const double s = sf, c = cf;
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = ReadF32(u + 4 * i);
    const double c2 = ReadF32(kOne) - 2.0 * s * s, s2 = 2.0 * s * c;
    const double s3 = s * c2 + c * s2, c3 = c * c2 - s2 * s;
    auto rotate = [](double x, double y, double cc, double ss, double* ra, double* rb) {
        *ra = x * (cc - ss) + y * (cc + ss);
        *rb = x * (cc + ss) - y * (cc - ss);
    };
    double r1a, r1b, r2a, r2b, r3a, r3b;
    rotate(v[2], v[3], c, s, &r1a, &r1b);
    rotate(v[0], v[1], c2, s2, &r2a, &r2b);
    rotate(v[4], v[5], c3, s3, &r3a, &r3b);
    const double r0a = v[6] + v[7], r0b = v[6] - v[7];
    const double g = ReadF32(kHalf), g2 = g * g;
    // Each sum of squares is rounded to a 32-bit float before Q.
    auto power = [&](double x, double y) { return QuarterRoot(static_cast<float>(g2 * (x * x + y * y))); };
    WriteF32(env + 4 * k, power(r0a + r3a + r2a + r1a, r3b + r0b + r2b + r1b));
    WriteF32(env + 4 * (n - k), power(r1b - r2a - r3b + r0a, r2b + r1a - r3a - r0b));
    WriteF32(env + 4 * (n + k), power(r0a - r1b - r2a + r3b, r1a - r2b - r3a + r0b));
    WriteF32(env + 4 * (2 * n - k), power(r1b + r3b - r2b - r0b, r2a - r1a - r3a + r0a));
    return Ret(ctx, 24);
}

// stdcall (context, ten coefficients, channel) -> 0, or 0x80004005 when the search count
// is below 1 or the maximum equals the reference constant.
GUEST_FUNCTION(0x1fa0a7, adec_envelope_build) {
    const uint32_t cx = Arg(ctx, 0), coefs = Arg(ctx, 1), ch = Arg(ctx, 2);
    const uint32_t e = Read32(cx + kCxEnvelopeFromBlock) != 0 ? Read32(cx + kCxBlockLength) : Read32(cx + kCxFrame);
    const uint32_t env = Read32(ch + kChEnvelopeArray), n = e / 2;
    double b[11];
    b[0] = 1.0;
    for (int i = 1; i <= 10; ++i) b[i] = -static_cast<double>(ReadF32(coefs + 4 * (i - 1)));
    ctx->esp -= 32;
    const uint32_t u = ctx->esp;

    // Bins 0, e/4, e/2 and 3e/4 directly.
    const double h = ReadF32(kHalfRoot2);
    for (const auto& [bin, z] : {std::pair<uint32_t, Complex>{0, {1.0, 0.0}}, {e / 4, {h, -h}}, {e / 2, {0.0, -1.0}},
                                 {3 * e / 4, {-h, -h}}}) {
        Complex sum = 0.0, zp = 1.0;
        for (int i = 0; i <= 10; ++i, zp *= z) sum += b[i] * zp;
        // P_m, formed in double precision and rounded to a 32-bit float.
        WriteF32(env + 4 * bin, QuarterRoot(static_cast<float>(std::norm(sum))));
    }
    // The quadruples of e/16, e/8 and 3e/16.
    const float r = ReadF32(kHalfRoot2);
    FourBins(ctx, 0x1fa1b3, b, u, env, n, e / 16, {ReadF32(kSin16), ReadF32(kCos16), r, r});
    FourBins(ctx, 0x1fa1f0, b, u, env, n, e / 8, {ReadF32(kSin8), ReadF32(kCos8), ReadF32(kOne), 0.0f});
    FourBins(ctx, 0x1fa22d, b, u, env, n, 3 * e / 16, {ReadF32(kSin3of16), ReadF32(kCos3of16), r, -r});

    // Sixteen bins a pass, the angles by recurrence.
    const uint32_t record = Read32(kSizeRecords + 4 * (e >> 7));
    // The factor of the fourfold angles, record +44 added to itself: no store is given, and
    // doubling the record's sine is exact at any width, so no input tells f32 from double.
    const float step = ReadF32(record + 40);
    const double step4 = static_cast<double>(ReadF32(record + 44)) + ReadF32(record + 44);
    float s_prev = 0.0f, c_prev = ReadF32(kOne), s = ReadF32(record + 16), c = ReadF32(record + 20);
    float s4_prev = 0.0f, c4_prev = ReadF32(kOne), s4 = ReadF32(record + 44), c4 = ReadF32(record + 48);
    const float sin8 = ReadF32(kSin8), cos8 = ReadF32(kCos8);
    for (uint32_t m = 1; m < e / 16; ++m) {
        const Angle t{s, c, s4, c4};
        FourBins(ctx, 0x1fa2f1, b, u, env, n, m, t);
        FourBins(ctx, 0x1fa33a, b, u, env, n, e / 8 - m, Shifted(sin8, cos8, t, true, c4, s4));
        FourBins(ctx, 0x1fa383, b, u, env, n, e / 8 + m, Shifted(sin8, cos8, t, false, c4, -s4));
        const Angle q{static_cast<float>(r * (static_cast<double>(c) - s)), static_cast<float>(r * (static_cast<double>(c) + s)),
                      s4, -c4};
        FourBins(ctx, 0x1fa3cc, b, u, env, n, e / 4 - m, q);
        // Every recurrence value is stored as a 32-bit float (s and c are pushed as well).
        const float s_next = static_cast<float>(s_prev + static_cast<double>(step) * c);
        const float c_next = static_cast<float>(c_prev - static_cast<double>(step) * s);
        s_prev = s, c_prev = c, s = s_next, c = c_next;
        // tree-check f32-rounding-unstored: every recurrence value is stored as a 32-bit float
        const float s4_next = static_cast<float>(s4_prev + step4 * c4);
        // tree-check f32-rounding-unstored: every recurrence value is stored as a 32-bit float
        const float c4_next = static_cast<float>(c4_prev - step4 * s4);
        s4_prev = s4, c4_prev = c4, s4 = s4_next, c4 = c4_next;
        YieldCheck(ctx);
    }
    ctx->esp += 32;

    const int32_t search = S32(Read32(cx + kCxBlockLength));
    float max = 0.0f;
    for (uint32_t j = 0; S32(j) < search; ++j)
        if (ReadF32(env + 4 * j) > max) max = ReadF32(env + 4 * j);
    if (search < 1 || max == ReadF32(kMaxReference)) {
        ctx->eax = kCodecEFail;
        return Ret(ctx, 12);
    }
    WriteF32(ch + kChNormaliser, max);
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// Graphics library: the lighting and transform code's own float routines, the 4x4
// matrix inverse and the small vector routines. Float results come back in st0.
#include <bit>

#include "runtime/kit/kit.h"

namespace guest {
namespace {
// Newton-step constants and the determinant's zero of the game image.
constexpr uint32_t kRsqrtP1 = 0x2beaac, kRsqrtP2 = 0x2beab0, kRsqrtH = 0x22f334, kRsqrtG = 0x22f338;
constexpr uint32_t kDeterminantZero = 0x22a038;

float FromBits(uint32_t b) { return std::bit_cast<float>(b); }
float WithSignOf(float magnitude, float sign) { return FromBits(F32Word(magnitude) | (F32Word(sign) & 0x80000000u)); }
}  // namespace
}  // namespace guest

// (f32 x), ret 4: st0 = 1 / sqrt(x) from a bit-level estimate and two Newton steps.
GUEST_FUNCTION(0x1b56d0, d3d_rsqrt) {
    float x = ReadF32(ctx->esp + 4);
    float y0 = FromBits(static_cast<uint32_t>(S32(0xbe800000u - F32Word(x)) >> 1));
    double y0d = y0;
    double first = (ReadF32(kRsqrtP2) - (y0d * y0d) * (double{x} * ReadF32(kRsqrtP1))) * y0d;
    // The estimate of a value below 0.25 is negative; the first step's sign is dropped.
    double y1 = FromBits(F32Word(static_cast<float>(first)) & 0x7fffffffu);
    FpuPush(ctx, ReadF32(kRsqrtH) * (y1 * (ReadF32(kRsqrtG) - double{x} * (y1 * y1))));
    return Ret(ctx, 4);
}

// (f32 x), ret 4: st0 = 1 / x as the inverse square root of x * x with the sign of x.
GUEST_FUNCTION(0x1b5740, d3d_reciprocal) {
    float x = ReadF32(ctx->esp + 4);
    Push(ctx, F32Word(x * x));
    Call(ctx, 0x1b5752, d3d_rsqrt);
    FpuPush(ctx, WithSignOf(static_cast<float>(FpuPop(ctx)), x));
    return Ret(ctx, 4);
}

// (vector of 3 f32), ret 4: scales the vector to unit length in place; a zero vector
// reaches the inverse square root as it is.
GUEST_FUNCTION(0x1b5780, d3d_vector3_normalize) {
    uint32_t v = Arg(ctx, 0);
    double x = ReadF32(v), y = ReadF32(v + 4), z = ReadF32(v + 8);
    Push(ctx, F32Word(static_cast<float>((x * x + y * y) + z * z)));
    Call(ctx, 0x1b57a6, d3d_rsqrt);
    double r = FpuPop(ctx);
    v = Read32(ctx->esp + 4);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(v + 4 * i, static_cast<float>(ReadF32(v + 4 * i) * r));
    return Ret(ctx, 4);
}

// (f32 x), ret 4: st0 = cos x.
GUEST_FUNCTION(0x1b6cd0, d3d_cos) {
    FldF32(ctx, ctx->esp + 4);
    Fcos(ctx);
    return Ret(ctx, 4);
}

// (f32 x), ret 4: st0 = e^x as 2^n * 2^f with n = x log2(e) rounded and f the rest.
GUEST_FUNCTION(0x1b6ce0, d3d_exp) {
    FpuPush(ctx, ReadF32(ctx->esp + 4) * 1.4426950408889634);  // log2(e)
    FpuPush(ctx, St(ctx, 0));
    Frndint(ctx);                    // st0 = n, st1 = y
    double f = St(ctx, 1) - St(ctx, 0);
    FpuPush(ctx, f < 0 ? -f : f);
    F2xm1(ctx);
    St(ctx, 0) += 1.0;
    if (f < 0) St(ctx, 0) = 1.0 / St(ctx, 0);
    Fscale(ctx);                     // st0 = 2^|f| (or its reciprocal) * 2^n
    double r = FpuPop(ctx);
    FpuPop(ctx);
    St(ctx, 0) = r;
    return Ret(ctx, 4);
}

// (f32 x), ret 4: st0 = ln 2 * log2(x).
GUEST_FUNCTION(0x1b6d40, d3d_ln) {
    FpuPush(ctx, 0.69314718055994531);  // ln 2
    FldF32(ctx, ctx->esp + 4);
    Fyl2x(ctx);
    return Ret(ctx, 4);
}

// (out, in, exact), ret 12: eax = 0, or -1 when the determinant equals the image's zero
// (out untouched). Exact 0 gives the adjugate times the sign of the determinant (the
// inverse up to a positive scale); otherwise the adjugate times 1 / det. Everything is
// read before out is written, so out may be in.
GUEST_FUNCTION(0x1b57d0, d3d_matrix_invert) {
    uint32_t in = Arg(ctx, 1);
    float m[16];
    for (uint32_t i = 0; i < 16; ++i) m[i] = ReadF32(in + 4 * i);
    auto e = [&](int r, int c) { return double{m[4 * r + c]}; };
    // 2x2 minors of rows 2-3 and of rows 0-1, column pairs (a, b). The description shares
    // them between the cofactors and names no store for them, so they keep x87 precision;
    // the cofactors are the f32 values whose sign bits are flipped.
    const int pair[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    double low[6], high[6];
    for (int k = 0; k < 6; ++k) {
        int a = pair[k][0], b = pair[k][1];
        low[k] = e(2, a) * e(3, b) - e(2, b) * e(3, a);
        high[k] = e(0, a) * e(1, b) - e(0, b) * e(1, a);
    }
    auto minor_index = [](int a, int b) { return a == 0 ? b - 1 : a == 1 ? b + 1 : 5; };
    // Cofactor of (r, c): the 3x3 determinant of the other rows and columns, expanded
    // along its first remaining row with the 2x2 minors of the other two rows.
    float cof[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            int cols[3], n = 0;
            for (int j = 0; j < 4; ++j)
                if (j != c) cols[n++] = j;
            double d;
            if (r < 2) {  // the other row of 0-1 times minors of rows 2-3
                int o = 1 - r;
                d = e(o, cols[0]) * low[minor_index(cols[1], cols[2])] -
                    e(o, cols[1]) * low[minor_index(cols[0], cols[2])] +
                    e(o, cols[2]) * low[minor_index(cols[0], cols[1])];
            } else {      // minors of rows 0-1 times the other row of 2-3
                int o = 5 - r;
                d = e(o, cols[0]) * high[minor_index(cols[1], cols[2])] -
                    e(o, cols[1]) * high[minor_index(cols[0], cols[2])] +
                    e(o, cols[2]) * high[minor_index(cols[0], cols[1])];
            }
            cof[4 * r + c] = static_cast<float>(((r + c) & 1) ? -d : d);
        }
    }
    double det = e(0, 0) * cof[0] + e(1, 0) * cof[4] + e(2, 0) * cof[8] + e(3, 0) * cof[12];
    if (det == ReadF32(kDeterminantZero)) {
        ctx->eax = 0xffffffffu;
        return Ret(ctx, 12);
    }
    float det32 = static_cast<float>(det);
    uint32_t out = Arg(ctx, 0);
    if (Arg(ctx, 2) == 0) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                WriteF32(out + 4 * (4 * i + j), FromBits(F32Word(cof[4 * j + i]) ^ (F32Word(det32) & 0x80000000u)));
    } else {
        Push(ctx, F32Word(static_cast<float>(det * det)));
        Call(ctx, 0x1b5a4d, d3d_rsqrt);
        double s = WithSignOf(static_cast<float>(FpuPop(ctx)), det32);
        out = Arg(ctx, 0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) WriteF32(out + 4 * (4 * i + j), static_cast<float>(cof[4 * j + i] * s));
    }
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// (out, v, f32 s), ret 12: out[j] = v[j] * s in double, stored as f32; out may be v.
GUEST_FUNCTION(0x1b5430, d3d_vec3_scale) {
    uint32_t out = Arg(ctx, 0), v = Arg(ctx, 1);
    double s = ReadF32(ctx->esp + 12);
    for (uint32_t j = 0; j < 3; ++j) WriteF32(out + 4 * j, static_cast<float>(ReadF32(v + 4 * j) * s));
    ctx->eax = out;
    return Ret(ctx, 12);
}

// (out, a, b), ret 12: out[j] = a[j] + b[j] in double, stored as f32; out may be a or b.
GUEST_FUNCTION(0x1b5460, d3d_vec3_add) {
    uint32_t out = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    for (uint32_t j = 0; j < 3; ++j)
        WriteF32(out + 4 * j, static_cast<float>(double{ReadF32(a + 4 * j)} + ReadF32(b + 4 * j)));
    ctx->eax = out;
    return Ret(ctx, 12);
}

// (out, v, f32 w, m), ret 16: out = the first three components of (v, w) times m, in
// single precision row by row; v is read whole first, so out may be v.
GUEST_FUNCTION(0x1b5490, d3d_vec3_transform) {
    uint32_t out = Arg(ctx, 0), v = Arg(ctx, 1), m = Arg(ctx, 3);
    const float k[4] = {ReadF32(v), ReadF32(v + 4), ReadF32(v + 8), ReadF32(ctx->esp + 12)};
    float t[3];
    for (uint32_t j = 0; j < 3; ++j) {
        volatile float acc = k[0] * ReadF32(m + 4 * j);  // each product and sum rounded, no fusing
        for (uint32_t r = 1; r < 4; ++r) {
            volatile float p = k[r] * ReadF32(m + 16 * r + 4 * j);
            acc = p + acc;
        }
        t[j] = acc;
    }
    for (uint32_t j = 0; j < 3; ++j) WriteF32(out + 4 * j, t[j]);
    ctx->eax = out;
    return Ret(ctx, 16);
}

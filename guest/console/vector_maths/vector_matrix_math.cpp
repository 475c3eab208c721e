// Vector and matrix helpers of the render device: products, inverse, transpose, scaling,
// orthographic and look-at matrices, vector transforms, normalisation and the
// near-equality test they share. Sums and products are formed
// in double and stored as f32; row vectors multiply from the left, row 4 translates.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11a430, vector3_cross_out);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x18e7e2, crt_finite);

namespace guest {
namespace {

constexpr uint32_t kNearLow = 0x252fe0, kNearHigh = 0x2311c4;  // bounds of a - b
constexpr uint32_t kZeroLengthSq = 0x2636c0;
constexpr uint32_t kOrthoScale = 0x23d298, kOrthoDepth = 0x22f1d4;
constexpr uint32_t kOneBits = 0x3F800000;  // the immediate 1.0f

double M(uint32_t m, uint32_t r, uint32_t c) { return ReadF32(m + 16 * (r - 1) + 4 * (c - 1)); }
void SetM(uint32_t m, uint32_t r, uint32_t c, double v) { WriteF32(m + 16 * (r - 1) + 4 * (c - 1), static_cast<float>(v)); }
void ZeroMatrix(uint32_t m) {
    for (uint32_t i = 0; i < 64; i += 4) Write32(m + i, 0);
}
double Dot(uint32_t a, uint32_t b) {
    return static_cast<double>(ReadF32(a)) * ReadF32(b) + static_cast<double>(ReadF32(a + 4)) * ReadF32(b + 4) +
           static_cast<double>(ReadF32(a + 8)) * ReadF32(b + 8);
}
// (x, y, z, 1) times m, all four columns before anything is stored.
void RowTimes(uint32_t v, uint32_t m, double r[4]) {
    const double x = ReadF32(v), y = ReadF32(v + 4), z = ReadF32(v + 8);
    for (uint32_t c = 1; c <= 4; ++c) r[c - 1] = x * M(m, 1, c) + y * M(m, 2, c) + z * M(m, 3, c) + M(m, 4, c);
}

}  // namespace
}  // namespace guest

// cdecl (f32 a, f32 b): eax = 1 when the low bound <= a - b <= the high bound (never for a NaN).
GUEST_FUNCTION(0x1c08e0, gfx_float_near_equal) {
    const double d = static_cast<double>(ReadF32(ctx->esp + 4)) - ReadF32(ctx->esp + 8);
    ctx->eax = (ReadF32(kNearLow) <= d && d <= ReadF32(kNearHigh)) ? 1 : 0;
    return Ret(ctx);
}

// stdcall (four-float out, vector, matrix), ret 12: eax = out; all four before the first store.
GUEST_FUNCTION(0x1c090d, gfx_vec3_transform) {
    const uint32_t out = Arg(ctx, 0), v = Arg(ctx, 1), m = Arg(ctx, 2);
    double r[4];
    RowTimes(v, m, r);
    for (uint32_t c = 0; c < 4; ++c) WriteF32(out + 4 * c, static_cast<float>(r[c]));
    ctx->eax = out;
    return Ret(ctx, 12);
}

// stdcall (out, matrix), ret 8: eax = out; out may be the matrix.
GUEST_FUNCTION(0x1c0998, gfx_matrix_transpose) {
    const uint32_t out = Arg(ctx, 0), m = Arg(ctx, 1);
    for (uint32_t r = 1; r <= 4; ++r)
        for (uint32_t c = r + 1; c <= 4; ++c) {
            const uint32_t upper = Read32(m + 16 * (r - 1) + 4 * (c - 1)), lower = Read32(m + 16 * (c - 1) + 4 * (r - 1));
            Write32(out + 16 * (r - 1) + 4 * (c - 1), lower);
            Write32(out + 16 * (c - 1) + 4 * (r - 1), upper);
        }
    if (out != m)
        for (uint32_t i = 0; i < 4; ++i) Write32(out + 20 * i, Read32(m + 20 * i));
    ctx->eax = out;
    return Ret(ctx, 8);
}

// stdcall (out, determinant address or 0, matrix), ret 12: eax = out, or 0 (out unwritten)
// when 1 / determinant, as f32, is not finite. The determinant is stored either way.
GUEST_FUNCTION(0x1c0a05, gfx_matrix_inverse) {
    const uint32_t out = Arg(ctx, 0), det_out = Arg(ctx, 1), m = Arg(ctx, 2);
    double a[4][4];
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) a[r][c] = M(m, r + 1, c + 1);
    // 2 x 2 minors of rows 1-2 (s) and rows 3-4 (c). The determinant and the adjugate are
    // taken by these minors, all in double: the order of their sums is the reading taken
    // where only the results are fixed.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2],
                 s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2],
                 s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3],
                 c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3],
                 c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (det_out != 0) WriteF32(det_out, static_cast<float>(det));
    // tree-check f32-rounding-unstored: i = 1 / det converted to f32
    const float inv = static_cast<float>(1.0 / det);
    const uint64_t wide = [&] {
        const double d = inv;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return bits;
    }();
    CallCdecl(ctx, 0x1c0c3e, crt_finite, static_cast<uint32_t>(wide), static_cast<uint32_t>(wide >> 32));
    if (ctx->eax == 0) return Ret(ctx, 12);
    const double adj[4][4] = {
        {a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3, -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3,
         a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3, -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3},
        {-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1, a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1,
         -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1, a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1},
        {a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0, -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0,
         a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0, -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0},
        {-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0, a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0,
         -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0, a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0},
    };
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) SetM(out, r + 1, c + 1, adj[r][c] * inv);
    ctx->eax = out;
    return Ret(ctx, 12);
}

// stdcall (out, sx, sy, sz), ret 16: eax = out.
GUEST_FUNCTION(0x1c0d92, gfx_matrix_scaling) {
    const uint32_t out = Arg(ctx, 0);
    ZeroMatrix(out);
    Write32(out, Arg(ctx, 1));
    Write32(out + 20, Arg(ctx, 2));
    Write32(out + 40, Arg(ctx, 3));
    Write32(out + 60, kOneBits);
    ctx->eax = out;
    return Ret(ctx, 16);
}

// stdcall (out, width, height, near z, far z), ret 20: eax = out.
GUEST_FUNCTION(0x1c0dee, gfx_matrix_ortho) {
    const uint32_t out = Arg(ctx, 0);
    const double width = ReadF32(ctx->esp + 8), height = ReadF32(ctx->esp + 12), near_z = ReadF32(ctx->esp + 16),
                 far_z = ReadF32(ctx->esp + 20);
    ZeroMatrix(out);
    SetM(out, 1, 1, ReadF32(kOrthoScale) / width);
    SetM(out, 2, 2, ReadF32(kOrthoScale) / height);
    const double depth = ReadF32(kOrthoDepth) / (far_z - near_z);
    SetM(out, 3, 3, depth);
    SetM(out, 4, 3, -near_z * depth);  // from the depth scale as computed, before its store rounds it
    Write32(out + 60, kOneBits);
    ctx->eax = out;
    return Ret(ctx, 20);
}

// this-call (f32 s), ret 4: each component times 1.0 / s; eax = this.
GUEST_FUNCTION(0x1c0e62, gfx_vec3_divide_assign) {
    const uint32_t self = ctx->ecx;
    const double r = 1.0 / ReadF32(ctx->esp + 4);
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(self + i, static_cast<float>(ReadF32(self + i) * r));
    ctx->eax = self;
    return Ret(ctx, 4);
}

// cdecl (vector): st(0) = x x + y y + z z.
GUEST_FUNCTION(0x1c0e81, gfx_vec3_length_sq) {
    const uint32_t v = Arg(ctx, 0);
    FpuPush(ctx, Dot(v, v));
    return Ret(ctx);
}

// cdecl (out, a, b): out = a - b; eax = out.
GUEST_FUNCTION(0x1c0ea4, gfx_vec3_subtract) {
    const uint32_t out = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(out + i, static_cast<float>(static_cast<double>(ReadF32(a + i)) - ReadF32(b + i)));
    ctx->eax = out;
    return Ret(ctx);
}

// stdcall (out, vector), ret 8: eax = out. A vector of squared length near 1 is copied as
// it is; one at or below the zero threshold (or NaN) gives (0, 0, 0).
GUEST_FUNCTION(0x1c0ec9, gfx_vec3_normalize) {
    const uint32_t out = Arg(ctx, 0), v = Arg(ctx, 1);
    CallCdecl(ctx, 0x1c0ed5, gfx_vec3_length_sq, v);
    // The squared length is rounded only as the near-equality test's argument; the
    // description stores l nowhere, so the zero test and the square root take it unrounded.
    const double l = FpuPop(ctx);
    CallCdecl(ctx, 0x1c0ee8, gfx_float_near_equal, F32Word(static_cast<float>(l)), kOneBits);
    if (ctx->eax == 1) {
        if (out != v)
            for (uint32_t i = 0; i < 12; i += 4) Write32(out + i, Read32(v + i));
    } else if (!(l > ReadF32(kZeroLengthSq))) {
        for (uint32_t i = 0; i < 12; i += 4) Write32(out + i, 0);
    } else {
        ctx->esp -= 12;  // the temporary
        const uint32_t temp = ctx->esp;
        CallThiscall(ctx, 0x1c0f2a, vector3_divide_scalar, v, temp, F32Word(__builtin_sqrt(l)));
        for (uint32_t i = 0; i < 12; i += 4) Write32(out + i, Read32(temp + i));
        ctx->esp += 12;
    }
    ctx->eax = out;
    return Ret(ctx, 8);
}

// stdcall (out, vector, matrix), ret 12: eax = out; divided by w unless w is near 1.
GUEST_FUNCTION(0x1c0f45, gfx_vec3_transform_coord) {
    const uint32_t out = Arg(ctx, 0), v = Arg(ctx, 1), m = Arg(ctx, 2);
    double r[4];
    RowTimes(v, m, r);
    for (uint32_t c = 0; c < 3; ++c) WriteF32(out + 4 * c, static_cast<float>(r[c]));
    const uint32_t w = F32Word(r[3]);
    CallCdecl(ctx, 0x1c0fd8, gfx_float_near_equal, w, kOneBits);
    if (ctx->eax == 0) CallThiscall(ctx, 0x1c0fe9, gfx_vec3_divide_assign, out, w);
    ctx->eax = out;
    return Ret(ctx, 12);
}

// stdcall (out, a, b), ret 12: eax = out = a b. The order of work lets out be a, b or both.
GUEST_FUNCTION(0x1c0ffa, gfx_matrix_multiply) {
    const uint32_t out = Arg(ctx, 0), a = Arg(ctx, 1);
    uint32_t b = Arg(ctx, 2);
    if (b == out && a != out) {
        for (uint32_t j = 1; j <= 4; ++j) {
            const double b1 = M(b, 1, j), b2 = M(b, 2, j), b3 = M(b, 3, j), b4 = M(b, 4, j);
            for (uint32_t i = 1; i <= 4; ++i) SetM(out, i, j, M(a, i, 1) * b1 + M(a, i, 2) * b2 + M(a, i, 3) * b3 + M(a, i, 4) * b4);
        }
        ctx->eax = out;
        return Ret(ctx, 12);
    }
    const bool copied = a == out && b == out;
    if (copied) {
        ctx->esp -= 64;
        for (uint32_t i = 0; i < 64; i += 4) Write32(ctx->esp + i, Read32(b + i));
        b = ctx->esp;
    }
    for (uint32_t i = 1; i <= 4; ++i) {
        const double a1 = M(a, i, 1), a2 = M(a, i, 2), a3 = M(a, i, 3), a4 = M(a, i, 4);
        for (uint32_t j = 1; j <= 4; ++j) SetM(out, i, j, a1 * M(b, 1, j) + a2 * M(b, 2, j) + a3 * M(b, 3, j) + a4 * M(b, 4, j));
    }
    if (copied) ctx->esp += 64;
    ctx->eax = out;
    return Ret(ctx, 12);
}

// stdcall (out, eye, at, up), ret 16: eax = out, the view matrix looking from eye to at.
GUEST_FUNCTION(0x1c10dd, gfx_matrix_look_at) {
    const uint32_t out = Arg(ctx, 0), eye = Arg(ctx, 1), at = Arg(ctx, 2), up = Arg(ctx, 3);
    ctx->esp -= 36;  // x, y, z
    const uint32_t x = ctx->esp, y = x + 12, z = x + 24;
    CallCdecl(ctx, 0x1c10f8, gfx_vec3_subtract, z, at, eye);
    CallStdcall(ctx, 0x1c1103, gfx_vec3_normalize, z, z);
    CallCdecl(ctx, 0x1c1113, vector3_cross_out, x, up, z);
    CallStdcall(ctx, 0x1c111e, gfx_vec3_normalize, x, x);
    CallCdecl(ctx, 0x1c112c, vector3_cross_out, y, z, x);
    for (uint32_t r = 1; r <= 3; ++r) {
        SetM(out, r, 1, ReadF32(x + 4 * (r - 1)));
        SetM(out, r, 2, ReadF32(y + 4 * (r - 1)));
        SetM(out, r, 3, ReadF32(z + 4 * (r - 1)));
        Write32(out + 16 * (r - 1) + 12, 0);
    }
    SetM(out, 4, 1, -Dot(x, eye));
    SetM(out, 4, 2, -Dot(y, eye));
    SetM(out, 4, 3, -Dot(z, eye));
    Write32(out + 60, kOneBits);
    ctx->esp += 36;
    ctx->eax = out;
    return Ret(ctx, 16);
}

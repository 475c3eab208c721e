// The vector and matrix helpers bit for bit against their formulas evaluated here in
// double with f32 stores, the inverse against a long-double Gauss-Jordan reference, and
// every aliasing the routines allow.
#include <array>

#include "console/pixel_conversion/gfx_fixture.h"

namespace TW_TEST_FILE_ID {

using Matrix = std::array<float, 16>;
using Vec3 = std::array<float, 3>;

// Runs guest routines by address on vectors and matrices placed in guest memory, then compares
// what they leave there with values worked out on the host. SetUp plants one constant and replaces
// two guest functions with host fakes; the helpers below move data in and out and compute the
// expected results, partly from constants read out of guest memory. Matrices are row-major and
// multiply row vectors, so translation sits in elements 12 to 14. Expected values come from host
// copies, because aliased calls overwrite their guest inputs.
class MathTest : public GfxFixture {
protected:
    static constexpr uint32_t kNearEqual = 0x1c08e0, kTransform = 0x1c090d, kTranspose = 0x1c0998,
                              kInverse = 0x1c0a05, kScaling = 0x1c0d92, kOrtho = 0x1c0dee, kDivideAssign = 0x1c0e62,
                              kLengthSq = 0x1c0e81, kSubtract = 0x1c0ea4, kNormalize = 0x1c0ec9,
                              kTransformCoord = 0x1c0f45, kMultiply = 0x1c0ffa, kLookAt = 0x1c10dd;

    void SetUp() override {
        GfxFixture::SetUp();
        // The numerator is deliberately not 1 in these tests: normalisation and the ortho depth
        // are expected to use this cell, while transform_coord and divide-assign are expected to
        // use a plain 1.0. A routine that took the wrong one would be off by a factor of 1.0625.
        WriteFloat(0x22f1d4, 1.0625f);
        // The runtime's finiteness test, answered by the C library.
        Fake(0x18e7e2, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // On entry to a cdecl function esp points at the return address, so this records
                 // which call site asked.
                 finite_returns.push_back(ReadGuestU32(c->esp));
                 double d;
                 // The double arrives as two stack words, low half first: 1.0 comes as a[0] = 0
                 // and a[1] = 0x3FF00000.
                 const uint64_t bits = a[0] | static_cast<uint64_t>(a[1]) << 32;
                 std::memcpy(&d, &bits, 8);
                 return std::isfinite(d) ? 1u : 0u;
             }));
        // The cross product of the vector helpers (a x b, formed in double, stored as f32).
        Fake(0x11a430, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // Both operands are copied out before the store, so the destination may overlap
                 // either of them.
                 const Vec3 u = Get3(a[1]), v = Get3(a[2]);
                 Put3(a[0], {static_cast<float>(double(u[1]) * v[2] - double(u[2]) * v[1]),
                             static_cast<float>(double(u[2]) * v[0] - double(u[0]) * v[2]),
                             static_cast<float>(double(u[0]) * v[1] - double(u[1]) * v[0])});
                 return a[0];
             }));
    }
    static Vec3 Get3(uint32_t a) { return {ReadGuest<float>(a), ReadGuest<float>(a + 4), ReadGuest<float>(a + 8)}; }
    static void Put3(uint32_t a, const Vec3& v) {
        for (int i = 0; i < 3; ++i) WriteGuest<float>(a + 4 * i, v[i]);
    }
    Matrix GetM(uint32_t a) {
        Matrix m;
        for (int i = 0; i < 16; ++i) m[i] = F(a + 4 * i);
        return m;
    }
    // With a = 0 it allocates a new matrix; any other address is overwritten in place, which is
    // how tests restore an input or plant a marker.
    uint32_t PutM(const Matrix& m, uint32_t a = 0) {
        if (!a) a = AllocData(64);
        for (int i = 0; i < 16; ++i) WriteFloat(a + 4 * i, m[i]);
        return a;
    }
    // Reserves 16 bytes but writes only the 12 of the three components.
    uint32_t NewVec(const Vec3& v) {
        uint32_t a = AllocData(16);
        Put3(a, v);
        return a;
    }
    Matrix RandomMatrix(std::mt19937& rng) {
        std::uniform_real_distribution<float> d(-4.0f, 4.0f);
        Matrix m;
        for (float& v : m) v = d(rng);
        return m;
    }
    // Comparing bit patterns tells -0.0 from 0.0 and lets identical NaNs match, neither of which
    // float equality does. EXPECT rather than ASSERT reports every differing element.
    static void ExpectBits(const Matrix& got, const Matrix& want, const char* what) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << " element " << i;
    }
    // Both bounds are inclusive and come from guest memory. The difference stays in double, and a
    // NaN fails both comparisons, so it is never near anything.
    bool Near(float a, float b) {
        const double d = double(a) - b;
        return F(0x252fe0) <= d && d <= F(0x2311c4);
    }
    // Each element is summed left to right in double and rounded once at the store. Regrouping the
    // terms or rounding the products could change the last bit.
    Matrix Product(const Matrix& a, const Matrix& b) {
        Matrix r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r[4 * i + j] = static_cast<float>(double(a[4 * i]) * b[j] + double(a[4 * i + 1]) * b[4 + j] +
                                                  double(a[4 * i + 2]) * b[8 + j] + double(a[4 * i + 3]) * b[12 + j]);
        return r;
    }
    // Treats v as a row vector with an implied fourth component of 1. The sums are returned
    // unrounded so that each caller decides where the f32 rounding happens.
    std::array<double, 4> Transform(const Vec3& v, const Matrix& m) {
        std::array<double, 4> r;
        for (int c = 0; c < 4; ++c) r[c] = double(v[0]) * m[c] + double(v[1]) * m[4 + c] + double(v[2]) * m[8 + c] + m[12 + c];
        return r;
    }
    // The normalisation through vector3_divide_scalar (numerator at 0x22f1d4). l is rounded
    // only as the near-equality test's argument; the zero test and the root take it unrounded.
    Vec3 Normalized(const Vec3& v) {
        const double l = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
        if (Near(static_cast<float>(l), 1.0f)) return v;
        // Written as a negated greater-than so that a NaN length also gives the zero vector; l <=
        // threshold would let it through.
        if (!(l > F(0x2636c0))) return {0, 0, 0};
        const float s = static_cast<float>(std::sqrt(double(l)));
        // x and y are scaled by the reciprocal rounded to f32, z by the unrounded one, and using
        // the same factor for all three could break the bit comparison. With the numerator 1.0625,
        // (0, 3, 4) has l = 25 and s = 5, so the factor is 0.2125 and the result about (0, 0.6375,
        // 0.85).
        const double reciprocal = F(0x22f1d4) / double(s);
        const float rounded = static_cast<float>(reciprocal);
        return {static_cast<float>(v[0] * double(rounded)), static_cast<float>(v[1] * double(rounded)),
                static_cast<float>(v[2] * reciprocal)};
    }
    // One entry per call of the finiteness fake, in call order. It is never cleared within a test,
    // so a check of the whole list has to come before further calls add to it.
    std::vector<uint32_t> finite_returns;
};

TEST_F(MathTest, NearEqualBoundsAndNaN) {
    const float low = F(0x252fe0), high = F(0x2311c4);
    struct Case { float a, b; uint32_t expected; };
    // With b = 0 the difference is exactly a, so nextafter probes the first float outside each
    // bound.
    const Case cases[] = {
        {low, 0, 1}, {std::nextafter(low, -1.0f), 0, 0}, {high, 0, 1}, {std::nextafter(high, 1.0f), 0, 0},
        {1.0f, 1.0f, 1}, {1.0f, 1.0004f, 0}, {1.0003f, 1.0f, 1}, {NAN, 1.0f, 0}, {1.0f, NAN, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(CallCdecl(kNearEqual, {Bits(k.a), Bits(k.b)}), k.expected) << k.a << " " << k.b;
}

// Vector transforms, the transpose, subtraction, length and the divide, on random inputs.
TEST_F(MathTest, VectorRoutinesMatchTheirFormulas) {
    std::mt19937 rng(110);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int n = 0; n < 300; ++n) {
        Matrix m = RandomMatrix(rng);
        const Vec3 v = {d(rng), d(rng), d(rng)}, w = {d(rng), d(rng), d(rng)};
        const uint32_t mm = PutM(m), vv = NewVec(v), out = AllocData(16);
        EXPECT_EQ(CallStdcall(kTransform, {out, vv, mm}), out);
        const auto t = Transform(v, m);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(F(out + 4 * c), static_cast<float>(t[c]));
        // out over v
        const uint32_t shared = AllocData(16);
        Put3(shared, v);
        // The routine writes four floats over a three-float input, hence the 16-byte buffer.
        // Storing x before all of v had been read would spoil the remaining components.
        CallStdcall(kTransform, {shared, shared, mm});
        for (int c = 0; c < 4; ++c) EXPECT_EQ(F(shared + 4 * c), static_cast<float>(t[c]));
        // transform_coord: divided by w (not near 1)
        EXPECT_EQ(CallStdcall(kTransformCoord, {out, vv, mm}), out);
        // w is rounded to f32 before both the near-1 test and the division.
        const float wf = static_cast<float>(t[3]);
        for (int c = 0; c < 3; ++c) {
            const float stored = static_cast<float>(t[c]);
            // The coordinate is rounded once as stored and again after the multiplication by the
            // double reciprocal: stored 3 with w = 2 gives 3 * 0.5 = 1.5. Dividing the unrounded
            // t[c] could differ in the last bit.
            EXPECT_EQ(Bits(F(out + 4 * c)), Bits(Near(wf, 1.0f) ? stored : static_cast<float>(stored * (1.0 / wf))));
        }
        // transpose, separate and in place
        Matrix tr;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) tr[4 * r + c] = m[4 * c + r];
        const uint32_t tout = AllocData(64);
        EXPECT_EQ(CallStdcall(kTranspose, {tout, mm}), tout);
        ExpectBits(GetM(tout), tr, "transpose");
        // From here mm holds the transpose, so steps that need m in guest memory must come earlier
        // in the pass.
        CallStdcall(kTranspose, {mm, mm});
        ExpectBits(GetM(mm), tr, "transpose in place");
        // subtract, length squared, divide-assign
        const uint32_t ww = NewVec(w), diff = AllocData(16);
        EXPECT_EQ(CallCdecl(kSubtract, {diff, vv, ww}), diff);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(F(diff + 4 * c), static_cast<float>(double(v[c]) - w[c]));
        const uint32_t top = ctx.top;
        CallCdecl(kLengthSq, {vv});
        // The result comes back on the x87 register stack. A push lowers top by one modulo 8, so a
        // top of 0 becomes 7.
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        // Nothing is stored as f32 here, so the comparison is with the full double sum.
        EXPECT_EQ(ctx.st[ctx.top], double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
        // Drops the returned value; otherwise top would move down by one more register on each
        // pass.
        ctx.top = top;
        const float s = d(rng);
        // Kept last in the pass because it overwrites vv, which the calls above read as v.
        EXPECT_EQ(CallThiscall(kDivideAssign, vv, {Bits(s)}), vv);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(F(vv + 4 * c), static_cast<float>(v[c] * (1.0 / s)));
    }
    // A fourth column (0, 0, 0, 1): w is 1, nothing is divided.
    Matrix affine = {1.5f, 0.25f, -2, 0, 0.5f, 3, 1, 0, -1, 2, 0.75f, 0, 7, -8, 9, 1};
    const Vec3 v = {0.3f, -1.7f, 2.9f};
    const uint32_t out = AllocData(16);
    CallStdcall(kTransformCoord, {out, NewVec(v), PutM(affine)});
    // Worked through for x: 0.3 * 1.5 - 1.7 * 0.5 - 2.9 + 7 = 3.7, and w comes out as exactly 1.
    const auto t = Transform(v, affine);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(F(out + 4 * c), static_cast<float>(t[c]));
}

// Products with a separate out and with every aliasing give the same bits.
TEST_F(MathTest, MultiplyWithEveryAliasing) {
    std::mt19937 rng(111);
    for (int n = 0; n < 100; ++n) {
        const Matrix a = RandomMatrix(rng), b = RandomMatrix(rng);
        const Matrix ab = Product(a, b), aa = Product(a, a);
        const uint32_t ma = PutM(a), mb = PutM(b), out = AllocData(64);
        EXPECT_EQ(CallStdcall(kMultiply, {out, ma, mb}), out);
        ExpectBits(GetM(out), ab, "separate");
        CallStdcall(kMultiply, {ma, ma, mb});
        ExpectBits(GetM(ma), ab, "out = a");
        // The previous call left the product in ma, so a is put back. The next call destroys mb
        // instead, which needs no repair because the last case reads only ma.
        PutM(a, ma);
        CallStdcall(kMultiply, {mb, ma, mb});
        ExpectBits(GetM(mb), ab, "out = b");
        CallStdcall(kMultiply, {ma, ma, ma});
        ExpectBits(GetM(ma), aa, "out = a = b");
    }
}

// The inverse against Gauss-Jordan in long double; the identity; a zero row; aliasing.
TEST_F(MathTest, InverseAndDeterminant) {
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t det = AllocData(4), out = AllocData(64);
    EXPECT_EQ(CallStdcall(kInverse, {out, det, PutM(identity)}), out);
    ExpectBits(GetM(out), identity, "identity");
    EXPECT_EQ(F(det), 1.0f);
    // Exactly one finiteness check is expected, returning to an address inside the inverse. This
    // must be tested before the next inverse runs.
    EXPECT_EQ(finite_returns, (std::vector<uint32_t>{0x1c0c3e}));
    Matrix singular = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3};
    const Matrix marker = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // The marker shows that a failed inverse leaves out alone, while the 5.0 put in det shows that
    // the zero determinant is still stored.
    PutM(marker, out);
    WriteFloat(det, 5.0f);
    EXPECT_EQ(CallStdcall(kInverse, {out, det, PutM(singular)}), 0u);
    ExpectBits(GetM(out), marker, "untouched");
    // fabs clears the sign bit, so either zero is accepted.
    EXPECT_EQ(Bits(std::fabs(F(det))), 0u);
    std::mt19937 rng(112);
    for (int n = 0; n < 200; ++n) {
        const Matrix m = RandomMatrix(rng);
        long double g[4][8];
        // Builds the 4x8 matrix [m | I]; once the left half is reduced to the identity, the right
        // half is the inverse.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) g[r][c] = c < 4 ? m[4 * r + c] : (c - 4 == r);
        long double determinant = 1;
        for (int c = 0; c < 4; ++c) {
            int p = c;
            // Picks the largest remaining entry of the column as pivot, which limits rounding
            // error and avoids dividing by a zero that a row swap could remove.
            for (int r = c + 1; r < 4; ++r)
                if (std::fabs(g[r][c]) > std::fabs(g[p][c])) p = r;
            // Exchanging two rows negates the determinant.
            if (p != c) std::swap(g[p], g[c]), determinant = -determinant;
            determinant *= g[c][c];
            // Runs from the right so that the pivot, which is the divisor, changes last. For a row
            // (2, 6) this gives 3 and then 1; from the left the pivot would become 1 first and the
            // 6 would stay. The elimination below counts down for the same reason, to keep g[r][c]
            // until the end.
            for (int k = 7; k >= c; --k) g[c][k] /= g[c][c];
            for (int r = 0; r < 4; ++r)
                if (r != c)
                    for (int k = 7; k >= c; --k) g[r][k] -= g[r][c] * g[c][k];
        }
        const uint32_t mm = PutM(m);
        // ASSERT, because after a failed call out would still hold an earlier result and the
        // comparisons below would mean nothing.
        ASSERT_EQ(CallStdcall(kInverse, {out, det, mm}), out);
        EXPECT_NEAR(F(det), static_cast<double>(determinant), std::fabs(static_cast<double>(determinant)) * 1e-5);
        const Matrix inverse = GetM(out);
        double scale = 0;
        // The tolerance follows the largest element of the inverse, since small elements can come
        // from cancellation and carry an error that is large relative to themselves.
        for (int i = 0; i < 16; ++i) scale = std::max(scale, std::fabs(static_cast<double>(g[i / 4][4 + i % 4])));
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(inverse[i], static_cast<double>(g[i / 4][4 + i % 4]), scale * 2e-5) << n;
        // Compared with the routine's own earlier result rather than the reference, so aliasing
        // and the null determinant pointer must not change a single bit.
        EXPECT_EQ(CallStdcall(kInverse, {mm, 0, mm}), mm);  // in place, no determinant
        ExpectBits(GetM(mm), inverse, "in place");
    }
}

TEST_F(MathTest, ScalingAndOrtho) {
    const uint32_t out = AllocData(64);
    // Filled with 9 so that the zeros of the scaling matrix must really be written.
    PutM({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, out);
    EXPECT_EQ(CallStdcall(kScaling, {out, Bits(2.5f), Bits(-3.0f), Bits(0.125f)}), out);
    ExpectBits(GetM(out), {2.5f, 0, 0, 0, 0, -3.0f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1}, "scaling");
    const float width = 640.0f, height = 480.0f, near_z = 0.3f, far_z = 1000.0f;
    EXPECT_EQ(CallStdcall(kOrtho, {out, Bits(width), Bits(height), Bits(near_z), Bits(far_z)}), out);
    // Kept in double because element 14 uses it before rounding. Here it is 1.0625 / 999.7, about
    // 0.001063, so z = 0.3 maps to 0 and z = 1000 to 1.0625.
    const double depth = F(0x22f1d4) / (double(far_z) - near_z);
    ExpectBits(GetM(out),
               {static_cast<float>(F(0x23d298) / double(width)), 0, 0, 0, 0, static_cast<float>(F(0x23d298) / double(height)),
                0, 0, 0, 0, static_cast<float>(depth), 0, 0, 0, static_cast<float>(-near_z * depth), 1},
               "ortho");
}

TEST_F(MathTest, Normalize) {
    const uint32_t out = AllocData(16);
    // zero, NaN and the zero threshold itself give (0, 0, 0)
    const float at_threshold = std::sqrt(F(0x2636c0));
    // The NaN case fails the near-1 test and then the threshold test. Half the root squares to a
    // quarter of the threshold.
    for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{NAN, 1, 1}, Vec3{at_threshold / 2, 0, 0}}) {
        Put3(out, {7, 7, 7});
        EXPECT_EQ(CallStdcall(kNormalize, {out, NewVec(v)}), out);
        EXPECT_EQ(Get3(out), (Vec3{0, 0, 0}));
    }
    // squared length near 1: copied bit for bit (also in place)
    const Vec3 unit = {0.6f, 0.8001f, 0};
    // The squared length is about 1.00016, inside the near-1 bounds, so not even the 1.0625
    // numerator is applied.
    CallStdcall(kNormalize, {out, NewVec(unit)});
    EXPECT_EQ(Get3(out), unit);
    const uint32_t same = NewVec(unit);
    CallStdcall(kNormalize, {same, same});
    EXPECT_EQ(Get3(same), unit);
    // (0, 3, 4) with the numerator 1.0
    WriteFloat(0x22f1d4, 1.0f);
    // Here l = 25 and s = 5, so the factor is 1 / 5 and the result (0, 0.6, 0.8) up to rounding.
    CallStdcall(kNormalize, {out, NewVec({0, 3, 4})});
    EXPECT_EQ(F(out), 0.0f);
    EXPECT_NEAR(F(out + 4), 0.6, 1e-7);
    EXPECT_NEAR(F(out + 8), 0.8, 1e-7);
    WriteFloat(0x22f1d4, 1.0625f);
    std::mt19937 rng(113);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (int n = 0; n < 500; ++n) {
        // Every fiftieth vector lies in the z = 0 plane.
        const Vec3 v = {d(rng), d(rng), n % 50 == 0 ? 0.0f : d(rng)};
        const uint32_t vv = NewVec(v);
        CallStdcall(kNormalize, {vv, vv});
        const Vec3 want = Normalized(v);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Bits(F(vv + 4 * c)), Bits(want[c])) << n;
    }
}

TEST_F(MathTest, LookAt) {
    std::mt19937 rng(114);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int n = 0; n < 100; ++n) {
        // up has y exactly 1 and small x and z, so it is never the zero vector.
        const Vec3 eye = {d(rng), d(rng), d(rng)}, at = {d(rng), d(rng), d(rng)}, up = {0.1f * d(rng), 1, 0.1f * d(rng)};
        const uint32_t out = AllocData(64);
        EXPECT_EQ(CallStdcall(kLookAt, {out, NewVec(eye), NewVec(at), NewVec(up)}), out);
        // Has to match the cross product fake in SetUp term for term, including the rounding of
        // each component, or the bit comparison below could fail.
        auto cross = [](const Vec3& a, const Vec3& b) {
            return Vec3{static_cast<float>(double(a[1]) * b[2] - double(a[2]) * b[1]),
                        static_cast<float>(double(a[2]) * b[0] - double(a[0]) * b[2]),
                        static_cast<float>(double(a[0]) * b[1] - double(a[1]) * b[0])};
        };
        auto dot = [](const Vec3& a, const Vec3& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; };
        // The difference is rounded to f32 before it is normalised, as a stored vector would be.
        const Vec3 z = Normalized({static_cast<float>(double(at[0]) - eye[0]), static_cast<float>(double(at[1]) - eye[1]),
                                   static_cast<float>(double(at[2]) - eye[2])});
        // The operand order fixes the handedness: up (0, 1, 0) and z (0, 0, 1) give x = (1, 0, 0),
        // and cross(z, x) then gives y = (0, 1, 0).
        const Vec3 x = Normalized(cross(up, z));
        // y is not normalised again. With x and z normally scaled to length 1.0625, its length is
        // about 1.129.
        const Vec3 y = cross(z, x);
        // The axes form the columns and the last row holds the negated dot products, so the eye
        // itself maps to the origin, up to rounding.
        const Matrix want = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                             static_cast<float>(-dot(x, eye)), static_cast<float>(-dot(y, eye)),
                             static_cast<float>(-dot(z, eye)), 1};
        ExpectBits(GetM(out), want, "look at");
    }
}

}  // namespace TW_TEST_FILE_ID

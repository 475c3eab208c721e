/*
 * Runs guest maths routines at fixed addresses and checks them against host computations, exactly
 * where the roundings can be reproduced and within a tolerance elsewhere. Arguments go in as float
 * bit patterns or as pointers to guest memory, and results come back in guest memory or on top of
 * the x87 stack. Constants that the routines read lie in guest memory too, so the fixture writes
 * the usual ones before each test, and a test that writes others changes the calls that follow.
 */
#include <bit>
#include <cmath>
#include <random>

#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kP1 = 0x2BEAAC, kP2 = 0x2BEAB0, kH = 0x22F334, kG = 0x22F338, kZero = 0x22A038;
constexpr uint32_t kRsqrt = 0x1B56D0, kReciprocal = 0x1B5740, kNormalize = 0x1B5780, kCos = 0x1B6CD0,
                   kExp = 0x1B6CE0, kLn = 0x1B6D40, kInvert = 0x1B57D0;
constexpr uint32_t kScale = 0x1B5430, kAdd = 0x1B5460, kTransform = 0x1B5490;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float FromBits(uint32_t b) { return std::bit_cast<float>(b); }

class D3dMathsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // With these values both steps are the usual Newton step for 1/sqrt(x): y * (1.5 - 0.5 * x
        // * y^2), and 0.5 * y * (3 - x * y^2), which is the same thing factored differently.
        UseConstants(0.5f, 1.5f, 0.5f, 3.0f);
        WriteFloat(kZero, 0.0f);
    }
    // The values stay in force until the next call of this method, so a test that needs the true
    // inverse root after odd constants has to restore the usual ones.
    void UseConstants(float p1, float p2, float h, float g) {
        WriteFloat(kP1, p1);
        WriteFloat(kP2, p2);
        WriteFloat(kH, h);
        WriteFloat(kG, g);
    }
    // Reads the register that top points at without popping it. The mask keeps the index within
    // the eight x87 registers.
    double St0() { return ctx.st[ctx.top & 7]; }
    double CallFloat(uint32_t entry, float x) {
        CallStdcall(entry, {Bits(x)});
        return St0();
    }
    void WriteFloats(uint32_t a, const float* v, int n) {
        for (int i = 0; i < n; ++i) WriteFloat(a + 4 * i, v[i]);
    }
    float F(uint32_t a) { return FromBits(ReadWords(a, 1)[0]); }
};

// The inverse square root's two Newton steps as written, from the given constants.
double RsqrtFormula(float x, float p1, float p2, float h, float g) {
    // The subtraction wraps as unsigned, then the signed shift halves it and copies the top bit.
    // For 1.0 it gives 0x7F000000 >> 1 = 0x3F800000, which is 1.0. For 0.0625 it gives 0x81000000
    // >> 1 = 0xC0800000, which is -4. Positive x of 0.25 and below gives a negative estimate in
    // this way.
    double y0 = FromBits(static_cast<uint32_t>(static_cast<int32_t>(0xBE800000u - Bits(x)) >> 1));
    // The first step is rounded to f32 once, at its end. It is odd in y0, so a negative estimate
    // only flips its sign, and the fabs below removes that. For x = 0.0625: (1.5 - 16 * 0.03125) *
    // -4 = -4, then 4.
    float y1f = static_cast<float>((p2 - (y0 * y0) * (double{x} * p1)) * y0);
    double y1 = std::fabs(y1f);
    // The second step stays in double; callers that expect an f32 narrow the result themselves.
    return h * (y1 * (g - double{x} * (y1 * y1)));
}

TEST_F(D3dMathsTest, RsqrtFollowsTheTwoNewtonStepsAndApproachesOneOverTheRoot) {
    // Constants of the image read where they lie: odd ones give the formula's odd values.
    UseConstants(0.375f, 1.25f, 0.625f, 2.75f);
    // The comparison is exact, so the grouping and the one f32 rounding in RsqrtFormula must stay
    // as they are. With these constants the result is not an inverse root at all.
    for (float x : {1.0f, 0.0625f, 3.0f, 1e-6f, 12345.0f})
        EXPECT_EQ(CallFloat(kRsqrt, x), RsqrtFormula(x, 0.375f, 1.25f, 0.625f, 2.75f)) << x;

    UseConstants(0.5f, 1.5f, 0.5f, 3.0f);
    // The estimate of 1.0 is exact; that of 0.0625 is -4, made positive by the first step.
    EXPECT_EQ(CallFloat(kRsqrt, 1.0f), 1.0);
    EXPECT_EQ(CallFloat(kRsqrt, 0.0625f), 4.0);
    std::mt19937 rng(0x1B56);
    std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
    for (int i = 0; i < 2000; ++i) {
        // Drawing the exponent spreads x evenly over the powers of two from 2^-30 to 2^30, where
        // drawing x itself would almost never give a small value.
        float x = std::exp2(exponent(rng));
        double r = CallFloat(kRsqrt, x);
        ASSERT_NEAR(r, 1.0f / std::sqrt(x), 2.5e-4 / std::sqrt(x)) << x;  // two steps from a crude estimate
        ASSERT_EQ(r, RsqrtFormula(x, 0.5f, 1.5f, 0.5f, 3.0f)) << x;
    }
}

TEST_F(D3dMathsTest, ReciprocalTakesItsSignFromTheArgumentAndNormaliseScalesInPlace) {
    for (float x : {4.0f, -4.0f, 0.3f, -1234.5f}) {
        double r = CallFloat(kReciprocal, x);
        // The reciprocal is the inverse root of x squared, with the square and the root each
        // rounded to f32, and the sign put back afterwards. For -4: 16, then 0.25, then -0.25.
        float magnitude = static_cast<float>(RsqrtFormula(x * x, 0.5f, 1.5f, 0.5f, 3.0f));
        EXPECT_EQ(r, std::copysign(magnitude, x)) << x;
        EXPECT_NEAR(r, 1.0 / x, 2.5e-4 / std::fabs(x)) << x;
    }

    uint32_t v = AllocData(12);
    const float in[3] = {3.0f, -4.0f, 12.0f};
    WriteFloats(v, in, 3);
    CallStdcall(kNormalize, {v});
    // 9 + 16 + 144 = 169, so the scale is close to 1/13. It is kept in double, and each product is
    // rounded to f32 once.
    double r = RsqrtFormula(169.0f, 0.5f, 1.5f, 0.5f, 3.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(F(v + 4 * i), static_cast<float>(in[i] * r)) << i;
    EXPECT_NEAR(F(v + 4), -4.0 / 13.0, 1e-4);

    // The squares are summed in double, x and y first, and the sum rounded to f32 once.
    UseConstants(0.375f, 1.25f, 0.625f, 2.75f);
    std::mt19937 rng(0x1B578);
    std::uniform_real_distribution<float> component(-50.0f, 50.0f);
    for (int i = 0; i < 500; ++i) {
        // Braces evaluate their elements left to right, so the three draws come in a fixed order.
        // The factors put y far below x and z far above it, which makes the sum sensitive to its
        // rounding.
        const float c[3] = {component(rng), component(rng) * 1e-3f, component(rng) * 1e3f};
        WriteFloats(v, c, 3);
        CallStdcall(kNormalize, {v});
        double x = c[0], y = c[1], z = c[2];
        float sum = static_cast<float>((x * x + y * y) + z * z);
        double scale = RsqrtFormula(sum, 0.375f, 1.25f, 0.625f, 2.75f);
        for (int j = 0; j < 3; ++j) ASSERT_EQ(F(v + 4 * j), static_cast<float>(c[j] * scale)) << i << " " << j;
    }
    // 4097^2 lies halfway between two floats; y^2 and z^2 are each below half a double step
    // there and together above it, so only x^2 + y^2 first keeps the sum on the halfway point.
    const float tie[3] = {4097.0f, 1.25f / 32768, 1.25f / 32768};
    WriteFloats(v, tie, 3);
    CallStdcall(kNormalize, {v});
    // 4097^2 is 16785409, and the tie goes to the even neighbour, 16785408. Adding y^2 + z^2 first
    // would lift the sum off the tie and round it to 16785410.
    double scale = RsqrtFormula(16785408.0f, 0.375f, 1.25f, 0.625f, 2.75f);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(F(v + 4 * j), static_cast<float>(tie[j] * scale)) << j;
}

TEST_F(D3dMathsTest, CosExpAndLnAgreeWithTheHostMathsLibrary) {
    std::mt19937 rng(0x1B6C);
    std::uniform_real_distribution<float> wide(-40.0f, 40.0f);
    for (int i = 0; i < 1000; ++i) {
        float x = wide(rng);
        ASSERT_EQ(CallFloat(kCos, x), std::cos(double{x})) << x;
        double e = CallFloat(kExp, x);
        ASSERT_NEAR(e, std::exp(double{x}), 4e-15 * std::exp(double{x})) << x;
        // The logarithm needs a positive argument: this one runs from 0.001 to about 40000.
        float p = std::fabs(x) * 1000.0f + 1e-3f;
        ASSERT_NEAR(CallFloat(kLn, p), std::log(double{p}), 1e-14) << p;
    }
    EXPECT_EQ(CallFloat(kExp, 0.0f), 1.0);
    EXPECT_EQ(CallFloat(kLn, 1.0f), 0.0);
}

// The inverse in double by Gauss-Jordan elimination with partial pivoting.
bool ReferenceInverse(const float* m, double* inv, double* det) {
    // The left half holds the matrix and the right half the identity. The row operations that make
    // the left half diagonal build the inverse on the right.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[4 * r + c] : (c - 4 == r);
    *det = 1;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // No usable pivot means a singular matrix. inv is then unwritten and *det holds only a
        // partial product, so the result must be checked before either is used.
        if (a[p][c] == 0) return false;
        if (p != c) {
            // Exchanging two rows negates the determinant, so the sign has to follow each swap.
            std::swap(a[p], a[c]);
            *det = -*det;
        }
        *det *= a[c][c];
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // The pivot row is not divided by its pivot here. That keeps the pivots on the
            // diagonal for the determinant's product and leaves the division to the last loop.
            double f = a[r][c] / a[c][c];
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) inv[4 * r + c] = a[r][c + 4] / a[r][r];
    return true;
}

TEST_F(D3dMathsTest, MatrixInverseExactOrScaledByTheDeterminantsMagnitude) {
    uint32_t in = AllocData(64), out = AllocData(64), copy = AllocData(64);
    std::mt19937 rng(0x1B57);
    std::uniform_real_distribution<float> element(-4.0f, 4.0f);
    for (int trial = 0; trial < 200; ++trial) {
        float m[16];
        for (float& e : m) e = element(rng);
        double inv[16], det;
        ASSERT_TRUE(ReferenceInverse(m, inv, &det));
        if (std::fabs(det) < 0.5) continue;  // keep the float rounding comparable
        WriteFloats(in, m, 16);
        // The exact form must come last: out still holds it when the in-place result is compared
        // below.
        for (uint32_t exact : {0u, 1u}) {
            ASSERT_EQ(CallStdcall(kInvert, {out, in, exact}), 0u);
            // Without the exact flag the output is the inverse times |det|, so the elements keep
            // the true inverse's signs but not its size.
            double scale = exact ? 1.0 : std::fabs(det);
            for (int i = 0; i < 16; ++i)
                ASSERT_NEAR(F(out + 4 * i), inv[i] * scale, 1e-3 * scale * (1 + std::fabs(inv[i])))
                    << trial << " exact " << exact << " element " << i;
        }
        // In place gives what a separate output gets.
        WriteFloats(copy, m, 16);
        CallStdcall(kInvert, {copy, copy, 1});
        // This compares words, not values, so even the sign of a zero must agree.
        ASSERT_EQ(ReadWords(copy, 16), ReadWords(out, 16)) << trial;
    }

    // Determinant -8: the scaled form is 8 times the true inverse.
    const float d[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    WriteFloats(in, d, 16);
    double inv[16], det;
    ReferenceInverse(d, inv, &det);
    ASSERT_EQ(det, -8.0);
    // Element 0 has the cofactor -4. Divided by -8 it is 0.5, and times 8 it is 4, so the scaled
    // form is the cofactor with its sign turned because the determinant is negative.
    CallStdcall(kInvert, {out, in, 0});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(F(out + 4 * i), static_cast<float>(8 * inv[i])) << i;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    WriteFloats(in, identity, 16);
    CallStdcall(kInvert, {out, in, 1});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(F(out + 4 * i), identity[i]) << i;
}

// The minors are not rounded to f32: here the minor (1 + e)(1 + 2e) of rows 2-3 needs 48 bits,
// and its last bit is the whole determinant 2e^2 = 2^-45 (e = 2^-23).
TEST_F(D3dMathsTest, MatrixInverseKeepsTheMinorsUnrounded) {
    uint32_t in = AllocData(64), out = AllocData(64);
    const float e = 0x1p-23f;
    // Rounded to f32, the minor 1 + 3e + 2e^2 would become 1 + 3e. The other term of the
    // determinant is also 1 + 3e, so the two would cancel to 0 and the matrix would be refused.
    // Row 0 is 1, 0, 0, 0, which makes C(0, 0) equal to the determinant.
    const float m[16] = {1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1 + e, e, 0, -1, 0, 1 + 2 * e};
    WriteFloats(in, m, 16);
    ASSERT_EQ(CallStdcall(kInvert, {out, in, 0}), 0u);
    EXPECT_EQ(F(out), 0x1p-45f);  // C(0, 0), the determinant's sign (+) kept
    ASSERT_EQ(CallStdcall(kInvert, {out, in, 1}), 0u);
    EXPECT_NEAR(F(out), 1.0, 1e-3);  // C(0, 0) / det
}

TEST_F(D3dMathsTest, MatrixInverseRefusesADeterminantEqualToTheImagesZero) {
    uint32_t in = AllocData(64), out = AllocData(64);
    const float zero_column[16] = {0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 1, 2, 0, 4, 5, 6};
    WriteFloats(in, zero_column, 16);
    // A marker in the first output word shows that a refused call leaves it as it was.
    WriteWords(out, {0xAAAA0001});
    EXPECT_EQ(CallStdcall(kInvert, {out, in, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(out, 1)[0], 0xAAAA0001u);
    // The comparison is with the value in the image: a determinant of 2 is refused when it holds 2.
    const float det2[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    WriteFloats(in, det2, 16);
    WriteFloat(kZero, 2.0f);
    // The refusal comes before the choice of form, so the scaled form, which needs no division by
    // the determinant, is refused too.
    EXPECT_EQ(CallStdcall(kInvert, {out, in, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(out, 1)[0], 0xAAAA0001u);
}

TEST_F(D3dMathsTest, VectorRoutinesComputeByComponentAndAllowAliasing) {
    uint32_t a = AllocData(12), b = AllocData(12), m = AllocData(64);
    std::mt19937 rng(0x1B54);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (int trial = 0; trial < 200; ++trial) {
        float va[3], vb[3], mm[16], s = value(rng), w = value(rng);
        for (float& e : va) e = value(rng);
        for (float& e : vb) e = value(rng);
        for (float& e : mm) e = value(rng);
        WriteFloats(a, va, 3);
        WriteFloats(b, vb, 3);
        WriteFloats(m, mm, 16);
        // The routine returns its output pointer. b now holds the sum, but vb keeps the old values
        // for the check.
        ASSERT_EQ(CallStdcall(kAdd, {b, a, b}), b);  // out = the second input
        for (int j = 0; j < 3; ++j) ASSERT_EQ(F(b + 4 * j), va[j] + vb[j]);
        ASSERT_EQ(CallStdcall(kScale, {a, a, Bits(s)}), a);
        for (int j = 0; j < 3; ++j) ASSERT_EQ(F(a + 4 * j), va[j] * s);
        // The scaling above overwrote a, so the vector is restored before the transform.
        WriteFloats(a, va, 3);
        // Input and output are the same vector, so the routine must not use an already written
        // component as input for the next one.
        ASSERT_EQ(CallStdcall(kTransform, {a, a, Bits(w), m}), a);
        for (int j = 0; j < 3; ++j) {
            // Storing through a volatile float rounds each product and each sum to f32 and keeps
            // the compiler from fusing them. The order counts as well: x, y and z terms first,
            // then the translation scaled by w.
            volatile float t = va[0] * mm[j];
            volatile float p = va[1] * mm[4 + j];
            t = p + t;
            p = va[2] * mm[8 + j];
            t = p + t;
            p = w * mm[12 + j];
            t = p + t;
            ASSERT_EQ(F(a + 4 * j), t) << trial << " " << j;
        }
    }
    // The identity with w = 1 keeps v; w = 0 drops the translation row.
    const float v[3] = {1.5f, -2.25f, 7.0f};
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    WriteFloats(a, v, 3);
    WriteFloats(m, t, 16);
    CallStdcall(kTransform, {b, a, Bits(0.0f), m});
    for (int j = 0; j < 3; ++j) EXPECT_EQ(F(b + 4 * j), v[j]);
    CallStdcall(kTransform, {b, a, Bits(1.0f), m});
    // The translation is the last row, elements 12 to 14, since the vector multiplies from the
    // left: 1.5 + 10 = 11.5 for x.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(F(b + 4 * j), v[j] + t[12 + j]);
}

}  // namespace TW_TEST_FILE_ID

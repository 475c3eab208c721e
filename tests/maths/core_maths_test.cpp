// Frames and 4x4 matrices, rotators, vectors, boxes, spheres and quaternions of the
// core services, bit for bit against their formulas evaluated here.
#include <limits>

#include "maths_fixture.h"

namespace {

// Calls guest routines by address on records laid out in guest memory and compares the words they
// leave with the same formulas recomputed in double. Flt marks each place where the reference
// narrows a value to float, and the bracketing of the sums is part of the expectation, because
// regrouping can change the last bit. Comparing words tells -0.0 from 0.0, while the comparisons
// of float vectors do not. Tests share the guest context, so those that depend on the x87 control
// word set it before the call.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CoreMathsTest : public MathsFixture {
protected:
    // coords_compose through the guest: A and B by value.
    Frame Compose(const Frame& a, const Frame& b) {
        uint32_t r = AllocData(48);
        std::vector<uint32_t> args{r};
        for (float v : a) args.push_back(Bits(v));
        for (float v : b) args.push_back(Bits(v));
        PrepareCall({});
        // Makes room for 25 words (result pointer, 12 of A, 12 of B), 100 bytes. The return
        // address that PrepareCall left on top is then at esp + 100, just past the arguments, so
        // it is read there and pushed again below them.
        ctx.esp -= 4 * static_cast<uint32_t>(args.size());
        uint32_t ret = ReadGuestU32(ctx.esp + 4 * args.size());
        for (size_t i = 0; i < args.size(); ++i) WriteGuestU32(ctx.esp + 4 * static_cast<uint32_t>(i), args[i]);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ret);
        uint32_t esp = ctx.esp;
        LookupGuestFunction(0x2db70)(&ctx);
        // Only the return address is popped; the 25 argument words stay for the caller to drop.
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.eax, r);
        return FloatsAt(r, 12);
    }
    // Index 3 * v + c picks component c of vector v, where 0 is the origin and 1 to 3 are X, Y, Z.
    // The new origin is B's origin plus A's origin dotted with B's axes. Only the z sum is
    // narrowed to float before B's origin is added, so the three lines can't be folded into a loop
    // without changing bits.
    static Frame RefCompose(const Frame& A, const Frame& B) {
        auto a = [&](int v, int c) { return double(A[3 * v + c]); };
        auto b = [&](int v, int c) { return double(B[3 * v + c]); };
        Frame r(12);
        r[0] = Flt(b(0, 0) + (b(1, 0) * a(0, 0) + (b(1, 1) * a(0, 1) + b(1, 2) * a(0, 2))));
        r[1] = Flt(b(0, 1) + (b(2, 0) * a(0, 0) + (b(2, 1) * a(0, 1) + b(2, 2) * a(0, 2))));
        r[2] = Flt(double(Flt(b(3, 0) * a(0, 0) + (b(3, 1) * a(0, 1) + b(3, 2) * a(0, 2)))) + b(0, 2));
        // Axis p of B supplies the weights for A's axes. The Z and Y terms are summed before the X
        // term is added, and nothing is narrowed until the store.
        for (int p = 1; p <= 3; ++p)
            for (int c = 0; c < 3; ++c) r[3 * p + c] = Flt(a(1, c) * b(p, 0) + (a(3, c) * b(p, 2) + a(2, c) * b(p, 1)));
        return r;
    }
    const Frame kIdentity{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Both kA and kB have unit, mutually perpendicular axes up to float rounding: kA's X gives
    // 0.1296 + 0.2304 + 0.64 = 1. Their determinants are therefore about 1.
    const Frame kA{1.5f, -2.0f, 0.25f, 0.36f, 0.48f, 0.8f, -0.8f, 0.6f, 0.0f, -0.48f, -0.64f, 0.6f};
    const Frame kB{10.0f, 1.0f / 3, -4.0f, 0.0f, 0.6f, 0.8f, 1.0f, 0.0f, 0.0f, 0.0f, 0.8f, -0.6f};
};

// Both orders are checked because composition does not commute. The identity cases compare floats,
// so a zero of either sign passes.
TEST_F(CoreMathsTest, ComposeFollowsItsAssociation) {
    EXPECT_EQ(FrameBits(Compose(kA, kB)), FrameBits(RefCompose(kA, kB)));
    EXPECT_EQ(FrameBits(Compose(kB, kA)), FrameBits(RefCompose(kB, kA)));
    EXPECT_EQ(Compose(kIdentity, kB), kB);
    EXPECT_EQ(Compose(kA, kIdentity), kA);
}

TEST_F(CoreMathsTest, InverseRoundsTheThirdCofactors) {
    // The third frame has skewed axes and a determinant of about 23.18, so the division by the
    // determinant shows in the result, which it hardly does for kA and kB.
    for (const Frame& f : {kA, kB, Frame{1, 2, 3, 2, 0.5f, 0.1f, 0.3f, 3, 0.7f, 1.1f, 0.2f, 4}}) {
        uint32_t src = MakeFrame(f), r = AllocData(48);
        EXPECT_EQ(CallThiscall(0x2e250, src, {r}), r);
        auto X = [&](int v, int c) { return double(f[3 * v + c]); };
        double Xx = X(1, 0), Xy = X(1, 1), Xz = X(1, 2), Yx = X(2, 0), Yy = X(2, 1), Yz = X(2, 2), Zx = X(3, 0),
               Zy = X(3, 1), Zz = X(3, 2);
        double d = Xx * (Zz * Yy - Yz * Zy) + (Xz * (Yx * Zy - Zx * Yy) + Xy * (Zx * Yz - Zz * Yx));
        double rr = 1.0 / d;
        // The inverse's origin is minus the old origin dotted with each axis. For kA the x part is
        // -(0.54 - 0.96 + 0.2) = 0.22.
        Frame t = RefTransformDirection(f, &f[0]);
        // In each row the third cofactor goes through a float before it meets the reciprocal; the
        // first two stay in double until the product is stored.
        Frame ref{-t[0], -t[1], -t[2],
                  Flt((Yy * Zz - Zy * Yz) * rr), Flt((Zy * Xz - Xy * Zz) * rr), Flt(double(Flt(Xy * Yz - Xz * Yy)) * rr),
                  Flt((Zx * Yz - Yx * Zz) * rr), Flt((Xx * Zz - Zx * Xz) * rr), Flt(double(Flt(Yx * Xz - Xx * Yz)) * rr),
                  Flt((Yx * Zy - Zx * Yy) * rr), Flt((Zx * Xy - Zy * Xx) * rr), Flt(double(Flt(Xx * Yy - Yx * Xy)) * rr)};
        EXPECT_EQ(ReadWords(r, 12), FrameBits(ref));
        // In place gives the same.
        CallThiscall(0x2e250, src, {src});
        EXPECT_EQ(ReadWords(src, 12), FrameBits(ref));
    }
    // Dependent axes: infinities where the cofactor is not zero, NaN where it is.
    uint32_t flat = MakeFrame({1, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 1}), r = AllocData(48);
    CallThiscall(0x2e250, flat, {r});
    std::vector<float> v = FloatsAt(r, 12);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{-1, -2, -1}));
    EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));  // zero cofactors times infinity
    EXPECT_EQ(v[6], -kInf);
    EXPECT_EQ(v[7], kInf);
}

TEST_F(CoreMathsTest, TransposedComposeAndMatrices) {
    uint32_t f = MakeFrame(kA), g = MakeFrame(kB), r = AllocData(48);
    EXPECT_EQ(CallThiscall(0x2e400, f, {r, g}), r);
    // The origin follows the plain composition, A's origin dotted with B's axes, but the x and y
    // products are summed first.
    Frame t = RefTransformDirection(kB, &kA[0]);
    Frame ref{Flt(double(kB[0]) + t[0]), Flt(double(kB[1]) + t[1]), Flt(double(kB[2]) + t[2])};
    for (int p = 1; p <= 3; ++p) {
        // Here B's axis is dotted with A's axes, where RefCompose weights A's axes by it. That
        // amounts to using the transpose of A's rotation.
        Frame axis = RefTransformDirection(kA, &kB[3 * p]);
        ref.insert(ref.end(), axis.begin(), axis.end());
    }
    EXPECT_EQ(ReadWords(r, 12), FrameBits(ref));
    // The expected words are unchanged, so no axis may be computed from a part of f that has
    // already been overwritten.
    CallThiscall(0x2e400, f, {f, g});  // result = source
    EXPECT_EQ(ReadWords(f, 12), FrameBits(ref));

    uint32_t id = MakeFrame(kIdentity), m = AllocData(64);
    EXPECT_EQ(CallThiscall(0x2e4f0, id, {m}), m);
    // The last row is a sum of products with the negated origin, so a zero origin gives -0.0
    // there, which only a comparison of bits can see.
    EXPECT_EQ(ReadWords(m, 16), BitsOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, 1}));
    uint32_t fa = MakeFrame(kA);
    CallThiscall(0x2e4f0, fa, {m});
    auto A = [&](int v, int c) { return double(kA[3 * v + c]); };
    // Row four is the negated origin dotted with each axis, y and z products first.
    // RefTransformDirection adds x and y first, so it can't stand in here.
    EXPECT_EQ(ReadWords(m + 48, 4),
              BitsOf({Flt((A(1, 2) * -A(0, 2) + A(1, 1) * -A(0, 1)) + A(1, 0) * -A(0, 0)),
                      Flt(A(2, 0) * -A(0, 0) + (A(2, 1) * -A(0, 1) + A(2, 2) * -A(0, 2))),
                      Flt((A(3, 1) * -A(0, 1) + A(3, 2) * -A(0, 2)) + A(3, 0) * -A(0, 0)), 1.0f}));
    // The axes lie in the matrix's columns, so the first row collects their x components: 0.36,
    // -0.8, -0.48, then 0.
    EXPECT_EQ(ReadWords(m, 4), BitsOf({kA[3], kA[6], kA[9], 0}));

    uint32_t rows = AllocData(64);
    EXPECT_EQ(CallThiscall(0x2de20, rows, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), rows);
    EXPECT_EQ(ReadWords(rows, 16), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    uint32_t copy = AllocData(64);
    EXPECT_EQ(CallThiscall(0x2deb0, copy, {rows}), copy);
    EXPECT_EQ(ReadWords(copy, 16), ReadWords(rows, 16));
}

TEST_F(CoreMathsTest, RotatorScaleAndConversions) {
    uint32_t r = AllocData(12);
    struct Case { uint16_t control; float s; std::vector<uint32_t> in, out; };
    // Control 0x37F rounds to nearest with ties to even: 2.5 gives 2, 3.5 gives 4, 1.5 gives 2.
    // Control 0xF7F cuts toward zero: 3.5 gives 3 and -2.5 gives -2. A product that is NaN or
    // outside int32 stores 0x80000000, but 0 * 1e10 is still 0.
    for (const Case& c : {Case{0x37F, 0.0f, {5, 6, 7}, {0, 0, 0}}, Case{0x37F, 0.5f, {5, 7, 3}, {2, 4, 2}},
                          Case{0xF7F, 0.5f, {5, 7, 0xFFFFFFFB}, {2, 3, 0xFFFFFFFE}},
                          Case{0x37F, 1e10f, {1, 0, 2}, {0x80000000, 0, 0x80000000}},
                          Case{0x37F, kNaN, {1, 1, 1}, {0x80000000, 0x80000000, 0x80000000}}}) {
        ctx.fpu_control = c.control;
        EXPECT_EQ(CallCdecl(0x2ddc0, {r, Bits(c.s), Words({c.in[0], c.in[1], c.in[2]})}), r);
        EXPECT_EQ(ReadWords(r, 3), c.out) << c.s;
    }
    // Back to nearest, the mode that nearbyint in to_int uses by default on the host.
    ctx.fpu_control = 0x37F;
    auto to_int = [](double v) { return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(double(Flt(v))))); };
    // The vector (0, 0, -3) has no horizontal length, so its pitch is a quarter turn down, -16384
    // units, and its yaw is atan2(0, 0) = 0. Roll is 0 throughout.
    for (const std::vector<float>& v : std::vector<std::vector<float>>{{0, 0, 0}, {0, 0, -3}, {1, 2, 3}, {-5, 0.5f, 0.25f}}) {
        uint32_t a = Floats({v[0], v[1], v[2]});
        EXPECT_EQ(CallThiscall(0x2e1b0, a, {r}), r);
        double yaw = (double(kRadiansToUnitsF) * std::atan2(double(v[1]), double(v[0]))) * kRadiansToUnitsD;
        // Narrowed twice, once as the squared length and once as the root, before the arc tangent
        // sees it.
        float h = Flt(std::sqrt(double(Flt(double(v[0]) * v[0] + double(v[1]) * v[1]))));
        double pitch = (double(kRadiansToUnitsF) * std::atan2(double(v[2]), double(h))) * kRadiansToUnitsD;
        EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{to_int(pitch), to_int(yaw), 0}));
    }
    // The columns form truncates whatever the control word.
    ctx.fpu_control = 0x37F;
    uint32_t f = MakeFrame(kA);
    EXPECT_EQ(CallThiscall(0x2ef00, f, {r}), r);
    double c = 10430.378350470453;
    // Goes through a 64-bit integer and keeps the low 32 bits, so a negative angle wraps: -3.7
    // becomes -3, stored as 0xFFFFFFFD.
    auto trunc = [](double v) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(v))); };
    float hx = Flt(std::sqrt(double(Flt(double(kA[3]) * kA[3] + double(kA[6]) * kA[6]))));
    // The angles come from x components 3, 6 and 9 of the three axes and from Z's y and z. Pitch
    // is atan2(0.48, 0.877), about 28.7 degrees.
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{trunc(c * std::atan2(double(-kA[9]), double(hx))),
                                                      trunc(c * std::atan2(double(kA[6]), double(kA[3]))),
                                                      trunc(c * std::atan2(double(kA[10]), double(kA[11])))}));
}

TEST_F(CoreMathsTest, RotatorFramesRoundTrip) {
    uint32_t r = AllocData(48), zero = Words({0, 0, 0});
    EXPECT_EQ(CallThiscall(0x2eac0, zero, {r}), r);
    std::vector<float> id = FloatsAt(r, 12);
    EXPECT_EQ(id, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));  // -0.0 compares equal
    // A frame made from a rotator turns back into (about) that rotator; compose
    // with zero gives the same as coords_to_rotator of the rotator's frame.
    uint32_t rot = Words({0x1000, 0x2000, 0x0800}), back = AllocData(12);
    uint32_t frame = AllocData(48);
    // Works on a copy, since the unrotate call below updates the frame it is given and the shared
    // identity must stay intact.
    for (int i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, ReadGuestU32(kIdentityFrame + 4 * i));
    CallThiscall(0x1c7f0, frame, {rot});
    EXPECT_EQ(CallThiscall(0x2ef90, frame, {back}), back);
    std::vector<uint32_t> angles = ReadWords(back, 3);
    // Four units is one step of the sine table, which drops the two low bits of an angle.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<int32_t>(angles[i]), static_cast<int32_t>(ReadGuestU32(rot + 4 * i)), 4);
    uint32_t composed = AllocData(12);
    EXPECT_EQ(CallThiscall(0x2f120, rot, {composed, zero}), composed);
    EXPECT_EQ(ReadWords(composed, 3), angles);
    // The scaled form halves B first (pitch 0x2000 -> 0x1000) and leaves B alone.
    uint32_t b = Words({0x2000, 0, 0}), scaled = AllocData(12), plain = AllocData(12);
    CallThiscall(0x2f1c0, zero, {scaled, b});
    CallThiscall(0x2f120, zero, {plain, Words({0x1000, 0, 0})});
    EXPECT_EQ(ReadWords(scaled, 3), ReadWords(plain, 3));
    EXPECT_EQ(ReadWords(b, 3), (std::vector<uint32_t>{0x2000, 0, 0}));
}

TEST_F(CoreMathsTest, NormalizeWithThreshold) {
    uint32_t r = AllocData(12);
    struct Case { std::vector<float> v; };
    // (3, 4, 12) has squared length 169 and length 13. The squared length of the last vector,
    // about 1.09e40, overflows a float to infinity, so its reciprocal root is 0 and the expected
    // result is zeros, with y as -0.0.
    for (const std::vector<float>& v : std::vector<std::vector<float>>{{3, 4, 12}, {0.1f, 0.2f, 0.3f}, {1e20f, -3e19f, 0}}) {
        uint32_t a = Floats({v[0], v[1], v[2]});
        EXPECT_EQ(CallThiscall(0x2e7e0, a, {r}), r);
        double s = double(v[2]) * v[2] + (double(v[1]) * v[1] + double(v[0]) * v[0]);
        double rr = 1.0 / std::sqrt(double(Flt(s)));
        // x and y are scaled by the reciprocal narrowed to float, z by the one still in double.
        EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(v[0] * double(Flt(rr))), Flt(v[1] * double(Flt(rr))), Flt(v[2] * rr)}));
    }
    uint32_t small = Floats({1e-5f, 0, 0}), zero = Floats({0, 0, 0}), nan = Floats({kNaN, 1, 1});
    WriteDouble(0x2311d8, double(1e-5f) * double(1e-5f));  // exactly the squared length: normalised
    CallThiscall(0x2e7e0, small, {r});
    EXPECT_GT(F(r), 0.99f);
    // One double step above the squared length is enough to give zeros, so the threshold itself
    // still counts as long enough.
    WriteDouble(0x2311d8, std::nextafter(double(1e-5f) * double(1e-5f), 1.0));
    CallThiscall(0x2e7e0, small, {r});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Filled with sevens so that the zeros checked next must have been written by the call.
    WriteWords(r, {7, 7, 7});
    CallThiscall(0x2e7e0, zero, {r});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0, 0, 0}));
    // A NaN length is not below the threshold in an unordered comparison, so it is not turned into
    // zeros and spreads to all three components.
    CallThiscall(0x2e7e0, nan, {r});
    for (float c : FloatsAt(r, 3)) EXPECT_TRUE(std::isnan(c));
    uint32_t a = Floats({1, 2, 3}), b = Floats({0.5f, -1, 7});
    CallCdecl(0x2eed0, {a, b});
    // The routine leaves the squared distance in st0: differences 0.5, 3 and -4 give 25.25.
    EXPECT_EQ(PopSt0(), 0.25 + (9.0 + 16.0));
}

TEST_F(CoreMathsTest, BoxesTakeThePointOnUnorderedComparisons) {
    uint32_t box = AllocData(28);
    // Arbitrary corners with the valid byte at offset 24 clear: the first point must replace both
    // corners, not be compared with them.
    WriteWords(box, {1, 2, 3, 4, 5, 6});
    WriteGuestU8(box + 24, 0);
    uint32_t p1 = Floats({kNaN, 1, 2}), p2 = Floats({5, -1, kNaN}), p3 = Floats({0, 3, 1});
    EXPECT_EQ(CallThiscall(0x2ede0, box, {p1}), box);
    EXPECT_EQ(ReadWords(box, 6), (std::vector<uint32_t>{Bits(kNaN), Bits(1), Bits(2), Bits(kNaN), Bits(1), Bits(2)}));
    EXPECT_EQ(ReadGuestU8(box + 24), 1);
    CallThiscall(0x2ede0, box, {p2});  // NaN in the box is replaced, NaN in the point replaces
    EXPECT_EQ(FloatsAt(box, 2), (std::vector<float>{5, -1}));
    EXPECT_TRUE(std::isnan(F(box + 8)));
    // After p2 the box spans x 5 to 5 and y -1 to 1, with NaN in z. Adding (0, 3, 1) widens x and
    // y and replaces both z bounds with 1.
    CallThiscall(0x2ede0, box, {p3});
    EXPECT_EQ(FloatsAt(box, 6)[0], 0.0f);
    EXPECT_EQ(FloatsAt(box, 6)[1], -1.0f);
    EXPECT_EQ(F(box + 8), 1.0f);
    EXPECT_EQ(FloatsAt(box + 12, 3), (std::vector<float>{5, 3, 1}));
    // The count is signed: 0xFFFFFFFF is -1 and, like 0, clears the corners and the valid byte.
    for (uint32_t count : {0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CallThiscall(0x2f0e0, box, {p3, count}), box);
        EXPECT_EQ(ReadWords(box, 6), (std::vector<uint32_t>(6, 0)));
        EXPECT_EQ(ReadGuestU8(box + 24), 0);
    }
    uint32_t pts = Floats({1, 5, -2, 3, -1, 4, 2, 2, 2});
    CallThiscall(0x2f0e0, box, {pts, 3});
    EXPECT_EQ(FloatsAt(box, 6), (std::vector<float>{1, -1, -2, 3, 5, 4}));
}

TEST_F(CoreMathsTest, SphereOfPoints) {
    uint32_t s = AllocData(16);
    WriteWords(s, {9, 9, 9, 9});
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {0, 0}), s);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>(4, 0)));
    uint32_t pts = Floats({1, 5, -2, 3, -1, 4, 2.5f, 2, 2, 0.1f, 0.2f, 0.3f});
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {pts, 4}), s);
    const double lo[3] = {0.1f, -1, -2}, hi[3] = {3, 5, 4};
    // The centre is the middle of the bounding box, about (1.55, 2, 1). The x and y sums are
    // narrowed before halving, the z sum is not.
    float cx = Flt(0.5 * double(Flt(hi[0] + lo[0]))), cy = Flt(0.5 * double(Flt(lo[1] + hi[1]))), cz = Flt(0.5 * (lo[2] + hi[2]));
    float w = 0;
    const float p[4][3] = {{1, 5, -2}, {3, -1, 4}, {2.5f, 2, 2}, {0.1f, 0.2f, 0.3f}};  // min x is 0.1
    for (const auto& q : p) {
        double dx = double(cx) - q[0], dy = double(cy) - q[1], dz = double(cz) - q[2];
        double d = dx * dx + (dz * dz + dy * dy);
        // Keeps the largest squared distance, narrowed to float when stored. Here (3, -1, 4) wins
        // with about 2.1 + 9 + 9 = 20.1, a radius of about 4.48.
        if (d > w) w = Flt(d);
    }
    EXPECT_EQ(ReadWords(s, 4), BitsOf({cx, cy, cz, Flt(1.0 * std::sqrt(double(w)))}));
    // A negative count builds an empty box and skips the loop.
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {pts, 0xFFFFFFFF}), s);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>(4, 0)));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);  // the guard frame is unlinked
}

TEST_F(CoreMathsTest, Quaternions) {
    uint32_t q = AllocData(16);
    uint32_t id = MakeFrame(kIdentity);
    EXPECT_EQ(CallThiscall(0x2e5e0, id, {q}), q);
    EXPECT_EQ(ReadWords(q, 4), BitsOf({0, 0, 0, Flt(0.5 * std::sqrt(double(Flt(1.0 + 3.0))))}));
    // Trace not above the threshold: the largest diagonal term, ties keep the lower index.
    for (const Frame& f : {Frame{0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1}, Frame{0, 0, 0, 0.2f, 0.1f, 0.3f, 0.4f, -1, 0.5f, 0.6f, 0.7f, -1},
                           Frame{0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1}}) {
        uint32_t a = MakeFrame(f);
        CallThiscall(0x2e5e0, a, {q});
        auto m = [&](int r, int c) { return double(f[3 + 3 * r + c]); };
        int i = 0;
        if (m(1, 1) > m(0, 0)) i = 1;
        if (m(2, 2) > m(i, i)) i = 2;
        const int next[3] = {1, 2, 0};
        int j = next[i], k = next[j];
        double sq = std::sqrt(double(Flt(1.0 + (m(i, i) - (m(j, j) + m(k, k))))));
        // A root at or below 1e-6 is used as the factor itself, which avoids dividing by a value
        // near zero.
        double s2 = sq > double(1e-6f) ? 0.5 / sq : sq;
        float ref[4];
        ref[i] = Flt(0.5 * sq);
        ref[3] = Flt((m(j, k) - m(k, j)) * s2);
        ref[j] = Flt((m(i, j) + m(j, i)) * s2);
        ref[k] = Flt((m(i, k) + m(k, i)) * s2);
        EXPECT_EQ(ReadWords(q, 4), BitsOf({ref[0], ref[1], ref[2], ref[3]})) << "i " << i;
    }
    // A rotator of zeros gives (0, 0, 0, 1); any other follows the half-angle formulas.
    uint32_t zero = Words({0, 0, 0});
    EXPECT_EQ(CallThiscall(0x2e990, zero, {q}), q);
    EXPECT_EQ(FloatsAt(q, 4), (std::vector<float>{0, 0, 0, 1}));
    uint32_t rot = Words({0x1000, 0xFFFFE000, 0x3000});
    CallThiscall(0x2e990, rot, {q});
    // Angles are signed, 32768 units to pi, so pitch 0x1000 has half-angle pi / 16 and yaw
    // 0xFFFFE000, read as -0x2000, has -pi / 8.
    auto half = [](int32_t a) { return Flt(((1.0 * a) * (std::numbers::pi / 32768.0)) * 0.5); };
    float hp = half(0x1000), hy = half(-0x2000), hr = half(0x3000);
    // Five of the sines and cosines are narrowed to float; sr alone keeps double precision in the
    // products below.
    double CY = Flt(std::cos(double(hy))), CP = Flt(std::cos(double(hp))), CR = Flt(std::cos(double(hr))),
           SY = Flt(std::sin(double(hy))), SP = Flt(std::sin(double(hp))), sr = std::sin(double(hr));
    EXPECT_EQ(ReadWords(q, 4), BitsOf({Flt(CP * (CR * SY) - SP * (CY * sr)), Flt(CP * double(Flt(SY * sr)) + SP * double(Flt(CY * CR))),
                                       Flt(CP * (CY * sr) - SP * (CR * SY)), Flt(CP * double(Flt(CY * CR)) + SP * double(Flt(SY * sr)))}));
    // The matrix of a quaternion.
    uint32_t m = AllocData(64);
    for (const std::vector<float>& v : std::vector<std::vector<float>>{{0, 0, 0, 1}, {0.1f, -0.7f, 0.3f, 0.64031f}}) {
        uint32_t a = Floats({v[0], v[1], v[2], v[3]});
        EXPECT_EQ(CallThiscall(0x2e860, a, {m}), m);
        // z2 is narrowed while x2 and y2 are not, and wy and wz below also stay in double.
        // Treating them alike could change the last bits.
        double x = v[0], y = v[1], z = v[2], w = v[3], x2 = x + x, y2 = y + y, z2 = Flt(z + z);
        double xx = Flt(x * x2), xy = Flt(x * y2), xz = Flt(x * z2), yy = Flt(y * y2), yz = Flt(y * z2), zz = Flt(z * z2),
               wx = Flt(w * x2), wy = w * y2, wz = w * z2;
        EXPECT_EQ(ReadWords(m, 16), BitsOf({Flt(1.0 - (yy + zz)), Flt(xy - wz), Flt(xz + wy), 0, Flt(xy + wz), Flt(1.0 - (xx + zz)),
                                            Flt(yz - wx), 0, Flt(xz - wy), Flt(yz + wx), Flt(1.0 - (xx + yy)), 0, 0, 0, 0, 1}));
    }
}

}  // namespace

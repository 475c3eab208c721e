// Frames and 4x4 matrices, rotators, vectors, boxes, spheres and quaternions of the
// core services, bit for bit against their formulas evaluated here on random inputs.
#include <limits>

#include "engine/maths/maths_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CoreMathsTest : public MathsFixture {
protected:
    // The stack of a coords_compose call (result, A by value, B by value) with esp at
    // the return address; returns the result record.
    uint32_t LayCompose(const Frame& a, const Frame& b) {
        uint32_t r = AllocData(48);
        PrepareCall({});
        ctx.esp = kStackTop - 100;
        WriteGuestU32(ctx.esp, r);
        Store(ctx.esp + 4, a);
        Store(ctx.esp + 52, b);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
        return r;
    }
    Frame Compose(const Frame& a, const Frame& b) {
        uint32_t r = LayCompose(a, b);
        uint32_t esp = ctx.esp;
        LookupGuestFunction(0x2db70)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.eax, r);
        return FloatsAt(r, 12);
    }
    static Frame RefCompose(const Frame& A, const Frame& B) {
        auto a = [&](int v, int c) { return double(A[3 * v + c]); };
        auto b = [&](int v, int c) { return double(B[3 * v + c]); };
        Frame r(12);
        r[0] = Flt(b(0, 0) + (b(1, 0) * a(0, 0) + (b(1, 1) * a(0, 1) + b(1, 2) * a(0, 2))));
        r[1] = Flt(b(0, 1) + (b(2, 0) * a(0, 0) + (b(2, 1) * a(0, 1) + b(2, 2) * a(0, 2))));
        r[2] = Flt(double(Flt(b(3, 0) * a(0, 0) + (b(3, 1) * a(0, 1) + b(3, 2) * a(0, 2)))) + b(0, 2));
        for (int p = 1; p <= 3; ++p)
            for (int c = 0; c < 3; ++c) r[3 * p + c] = Flt(a(1, c) * b(p, 0) + (a(3, c) * b(p, 2) + a(2, c) * b(p, 1)));
        return r;
    }
    // The inverse's axes from the reciprocal rr, and its origin.
    static Frame RefInverse(const Frame& f, double rr) {
        auto X = [&](int v, int c) { return double(f[3 * v + c]); };
        double Xx = X(1, 0), Xy = X(1, 1), Xz = X(1, 2), Yx = X(2, 0), Yy = X(2, 1), Yz = X(2, 2), Zx = X(3, 0),
               Zy = X(3, 1), Zz = X(3, 2);
        Frame t = RefTransformDirection(f, &f[0]);
        return {-t[0], -t[1], -t[2],
                Flt((Yy * Zz - Zy * Yz) * rr), Flt((Zy * Xz - Xy * Zz) * rr), Flt(double(Flt(Xy * Yz - Xz * Yy)) * rr),
                Flt((Zx * Yz - Yx * Zz) * rr), Flt((Xx * Zz - Zx * Xz) * rr), Flt(double(Flt(Yx * Xz - Xx * Yz)) * rr),
                Flt((Yx * Zy - Zx * Yy) * rr), Flt((Zx * Xy - Zy * Xx) * rr), Flt(double(Flt(Xx * Yy - Yx * Xy)) * rr)};
    }
    static double Determinant(const Frame& f) {
        auto X = [&](int v, int c) { return double(f[3 * v + c]); };
        double Xx = X(1, 0), Xy = X(1, 1), Xz = X(1, 2), Yx = X(2, 0), Yy = X(2, 1), Yz = X(2, 2), Zx = X(3, 0),
               Zy = X(3, 1), Zz = X(3, 2);
        return Xx * (Zz * Yy - Yz * Zy) + (Xz * (Yx * Zy - Zx * Yy) + Xy * (Zx * Yz - Zz * Yx));
    }
    static std::vector<uint32_t> RefMatrix(const Frame& f) {
        auto A = [&](int v, int c) { return double(f[3 * v + c]); };
        return BitsOf({f[3], f[6], f[9], 0, f[4], f[7], f[10], 0, f[5], f[8], f[11], 0,
                       Flt((A(1, 2) * -A(0, 2) + A(1, 1) * -A(0, 1)) + A(1, 0) * -A(0, 0)),
                       Flt(A(2, 0) * -A(0, 0) + (A(2, 1) * -A(0, 1) + A(2, 2) * -A(0, 2))),
                       Flt((A(3, 1) * -A(0, 1) + A(3, 2) * -A(0, 2)) + A(3, 0) * -A(0, 0)), 1.0f});
    }
    std::vector<uint32_t> RefVectorToRotator(float x, float y, float z) {
        auto angle = [](double a, double b) {
            return RefToInt(Flt((double(kVectorAngleF) * std::atan2(double(Flt(a)), double(Flt(b)))) * kVectorAngleD));
        };
        float h = Flt(std::sqrt(double(Flt(double(x) * x + double(y) * y))));
        return {angle(z, h), angle(y, x), 0};
    }
    // coords_columns_to_rotator with the sum of the two squares given.
    static std::vector<uint32_t> RefColumns(const Frame& f, double squares) {
        auto trunc = [](double v) {
            double t = std::trunc(v);
            return (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
                       ? static_cast<uint32_t>(static_cast<int64_t>(t)) : 0u;
        };
        double h = Flt(std::sqrt(double(Flt(squares))));
        return {trunc(kColumnsPitchRoll * std::atan2(double(-f[9]), h)), trunc(kColumnsYaw * std::atan2(double(f[6]), double(f[3]))),
                trunc(kColumnsPitchRoll * std::atan2(double(f[10]), double(f[11])))};
    }
    Frame RefRotatorToCoords(const std::vector<uint32_t>& rot) {
        Frame f = Rotation('y', rot[1], true);
        RefTransformBy(f, Rotation('p', rot[0], false));
        RefTransformBy(f, Rotation('r', rot[2], false));
        return f;
    }
    std::vector<uint32_t> RefRotatorCompose(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        return RefCoordsToRotator(RefCompose(RefUnrotate(IdentityFrame(), b), RefUnrotate(IdentityFrame(), a)));
    }
    std::vector<uint32_t> Scaled(const std::vector<uint32_t>& b) {
        std::vector<uint32_t> r;
        for (uint32_t v : b) r.push_back(RefToInt(Flt(double(kComposeScale) * static_cast<int32_t>(v))));
        return r;
    }
    const Frame kIdentity{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
};

TEST_F(CoreMathsTest, ComposeFollowsItsAssociation) {
    for (int i = 0; i < 2000; ++i) {
        Frame a = MixedFrame(i), b = MixedFrame(i);
        ASSERT_EQ(FrameBits(Compose(a, b)), FrameBits(RefCompose(a, b))) << i;
    }
    Frame b = RandomFrame();
    EXPECT_EQ(Compose(kIdentity, b), b);
    EXPECT_EQ(Compose(b, kIdentity), b);
}

// 0x2dbe9 adds B.O.z to the rounded sum in R.O.z and builds the axes; 0x2dd1c builds
// axis X alone. Both copy the whole local R to the result.
TEST_F(CoreMathsTest, ComposeSecondaryEntries) {
    Frame a = RandomFrame(), b = RandomFrame(), ref = RefCompose(a, b);
    uint32_t r = LayCompose(a, b);
    ctx.esp -= 48;
    Store(ctx.esp, {1.25f, 2.5f, 0.1f});
    LookupGuestFunction(0x2dbe9)(&ctx);
    Frame expected = ref;
    expected[0] = 1.25f;
    expected[1] = 2.5f;
    expected[2] = Flt(double(0.1f) + b[2]);
    EXPECT_EQ(ReadWords(r, 12), FrameBits(expected));
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esp, kStackTop - 100);

    r = LayCompose(a, b);
    ctx.esp -= 48;
    Frame marks = RandomFrame();
    Store(ctx.esp, marks);
    LookupGuestFunction(0x2dd1c)(&ctx);
    expected = marks;
    std::copy(ref.begin() + 3, ref.begin() + 6, expected.begin() + 3);
    EXPECT_EQ(ReadWords(r, 12), FrameBits(expected));
    EXPECT_EQ(ctx.esp, kStackTop - 100);
}

TEST_F(CoreMathsTest, InverseRoundsTheThirdCofactors) {
    uint32_t src = AllocData(48), r = AllocData(48);
    for (int i = 0; i < 2000; ++i) {
        Frame f = MixedFrame(i);
        Store(src, f);
        ASSERT_EQ(CallThiscall(0x2e250, src, {r}), r);
        Frame ref = RefInverse(f, double(kOne) / Determinant(f));
        ASSERT_EQ(ReadWords(r, 12), FrameBits(ref)) << i;
        // In place gives the same.
        CallThiscall(0x2e250, src, {src});
        ASSERT_EQ(ReadWords(src, 12), FrameBits(ref));
    }
    // Dependent axes: infinities where the cofactor is not zero, NaN where it is.
    uint32_t flat = MakeFrame({1, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 1});
    CallThiscall(0x2e250, flat, {r});
    std::vector<float> v = FloatsAt(r, 12);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{-1, -2, -1}));
    EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));  // zero cofactors times infinity
    EXPECT_EQ(v[6], -kInf);
    EXPECT_EQ(v[7], kInf);
}

// 0x2e31b: the reciprocal in st0, F in esi, the local R at [esp+4] under the saved esi;
// it builds Y.z and the X row, pops the reciprocal and adds the origin.
TEST_F(CoreMathsTest, InverseFromTheLastYComponent) {
    Frame f = RandomFrame(), marks = RandomFrame();
    uint32_t source = MakeFrame(f), r = AllocData(48);
    LayFrameWithSavedEsi(r, 0x34);
    Store(ctx.esp + 4, marks);
    ctx.esi = source;
    uint32_t top = ctx.top;
    PushSt(0.7);
    LookupGuestFunction(0x2e31b)(&ctx);
    Frame ref = RefInverse(f, 0.7), expected = marks;
    std::copy(ref.begin(), ref.begin() + 6, expected.begin());
    expected[8] = ref[8];
    EXPECT_EQ(ReadWords(r, 12), FrameBits(expected));
    EXPECT_EQ(ctx.top, top);
    EXPECT_EQ(ctx.eax, r);
    ExpectReturnedRestoringEsi();
}

TEST_F(CoreMathsTest, TransposedComposeAndMatrices) {
    uint32_t f = AllocData(48), g = AllocData(48), r = AllocData(48), m = AllocData(64);
    for (int i = 0; i < 2000; ++i) {
        Frame a = MixedFrame(i), b = MixedFrame(i);
        Store(f, a);
        Store(g, b);
        ASSERT_EQ(CallThiscall(0x2e400, f, {r, g}), r);
        Frame t = RefTransformDirection(b, &a[0]);
        Frame ref{Flt(double(b[0]) + t[0]), Flt(double(b[1]) + t[1]), Flt(double(b[2]) + t[2])};
        for (int p = 1; p <= 3; ++p) {
            Frame axis = RefTransformDirection(a, &b[3 * p]);
            ref.insert(ref.end(), axis.begin(), axis.end());
        }
        ASSERT_EQ(ReadWords(r, 12), FrameBits(ref)) << i;
        CallThiscall(0x2e400, f, {f, g});  // result = source
        ASSERT_EQ(ReadWords(f, 12), FrameBits(ref));

        ASSERT_EQ(CallThiscall(0x2e4f0, g, {m}), m);
        ASSERT_EQ(ReadWords(m, 16), RefMatrix(b)) << i;
    }
    uint32_t id = MakeFrame(kIdentity);
    EXPECT_EQ(CallThiscall(0x2e4f0, id, {m}), m);
    EXPECT_EQ(ReadWords(m, 16), BitsOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, 1}));
    // 0x2e4ff: step 1 with esi = F and the local matrix at [esp+4] under the saved esi.
    Frame b = RandomFrame();
    uint32_t source = MakeFrame(b);
    LayFrameWithSavedEsi(m, 0x44);
    ctx.esi = source;
    LookupGuestFunction(0x2e4ff)(&ctx);
    EXPECT_EQ(ReadWords(m, 16), RefMatrix(b));
    ExpectReturnedRestoringEsi();

    // Both write sixteen words and not one more: the words behind each matrix keep their marks.
    uint32_t rows = AllocData(80);
    WriteWords(rows + 64, {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4});
    EXPECT_EQ(CallThiscall(0x2de20, rows, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), rows);
    EXPECT_EQ(ReadWords(rows, 16), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(ReadWords(rows + 64, 4), (std::vector<uint32_t>{0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4}));
    uint32_t copy = AllocData(80);
    WriteWords(copy + 64, {0xE5E5E5E5, 0xF6F6F6F6, 0x07070707, 0x18181818});
    EXPECT_EQ(CallThiscall(0x2deb0, copy, {rows}), copy);
    EXPECT_EQ(ReadWords(copy, 16), ReadWords(rows, 16));
    EXPECT_EQ(ReadWords(copy + 64, 4), (std::vector<uint32_t>{0xE5E5E5E5, 0xF6F6F6F6, 0x07070707, 0x18181818}));
}

TEST_F(CoreMathsTest, RotatorScale) {
    uint32_t r = AllocData(12);
    struct Case { uint16_t control; float s; std::vector<uint32_t> in, out; };
    for (const Case& c : {Case{0x37F, 0.0f, {5, 6, 7}, {0, 0, 0}}, Case{0x37F, 0.5f, {5, 7, 3}, {2, 4, 2}},
                          Case{0xF7F, 0.5f, {5, 7, 0xFFFFFFFB}, {2, 3, 0xFFFFFFFE}},
                          Case{0x37F, 1e10f, {1, 0, 2}, {0x80000000, 0, 0x80000000}},
                          Case{0x37F, kNaN, {1, 1, 1}, {0x80000000, 0x80000000, 0x80000000}},
                          Case{0x37F, 1.0f, {16777217, 0, 0}, {16777216, 0, 0}}}) {
        ctx.fpu_control = c.control;
        EXPECT_EQ(CallCdecl(0x2ddc0, {r, Bits(c.s), Words({c.in[0], c.in[1], c.in[2]})}), r);
        EXPECT_EQ(ReadWords(r, 3), c.out) << c.s;
    }
    ctx.fpu_control = 0x37F;
    uint32_t rot = AllocData(12);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint32_t> in{Word(), Word() >> 8, Word() >> (Word() % 32)};
        float s = Uniform(-2, 2);
        StoreWords(rot, in);
        CallCdecl(0x2ddc0, {r, Bits(s), rot});
        std::vector<uint32_t> out;
        for (uint32_t v : in) out.push_back(RefToInt(Flt(double(s) * static_cast<int32_t>(v))));
        ASSERT_EQ(ReadWords(r, 3), out) << i;
    }
}

TEST_F(CoreMathsTest, VectorToRotator) {
    uint32_t a = AllocData(12), r = AllocData(12);
    std::vector<std::vector<float>> vectors{{0, 0, 0}, {0, 0, -3}};
    for (int i = 0; i < 2000; ++i) vectors.push_back({Uniform(-100, 100), Uniform(-100, 100), Uniform(-100, 100)});
    for (const std::vector<float>& v : vectors) {
        Store(a, v);
        ASSERT_EQ(CallThiscall(0x2e1b0, a, {r}), r);
        ASSERT_EQ(ReadWords(r, 3), RefVectorToRotator(v[0], v[1], v[2])) << v[0] << " " << v[1] << " " << v[2];
    }
    EXPECT_EQ(RefVectorToRotator(0, 0, 0), (std::vector<uint32_t>{0, 0, 0}));
    // 0x2e1a2: the bytes before the routine, then all of it.
    Store(a, vectors.back());
    EXPECT_EQ(CallThiscall(0x2e1a2, a, {r}), r);
    EXPECT_EQ(ReadWords(r, 3), RefVectorToRotator(vectors.back()[0], vectors.back()[1], vectors.back()[2]));
    // 0x2e243: adc al, 0x5e, then the exit; 0x2e245: the exit alone.
    for (uint32_t entry : {0x2e243u, 0x2e245u}) {
        PrepareCall({r});
        ctx.esp -= 12;
        ctx.eax = 0x1234567F;
        ctx.cf = 1;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, entry == 0x2e243 ? 0x123456DEu : 0x1234567Fu);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

// Frames made by unrotating the identity by random rotators, and frames of random axes.
TEST_F(CoreMathsTest, CoordsToRotator) {
    uint32_t f = AllocData(48), r = AllocData(12);
    for (int i = 0; i < 1500; ++i) {
        Frame frame = i % 2 ? RefUnrotate(IdentityFrame(), RandomRotator()) : RandomFrame();
        Store(f, frame);
        ASSERT_EQ(CallThiscall(0x2ef90, f, {r}), r);
        ASSERT_EQ(ReadWords(r, 3), RefCoordsToRotator(frame)) << i;
    }
    // The roll's two dot products read Y.z and Z.z, whose partner S.Y.z is 0 for a frame
    // unrotated without roll: a NaN there still makes the roll 0x80000000.
    for (int axis_z : {8, 11}) {
        Frame frame = RandomFrame();
        frame[axis_z] = kNaN;
        Store(f, frame);
        CallThiscall(0x2ef90, f, {r});
        EXPECT_EQ(ReadWords(r, 3), RefCoordsToRotator(frame)) << axis_z;
        EXPECT_EQ(ReadGuestU32(r + 8), 0x80000000u) << axis_z;
    }
    // 0x2f0aa: the scaled roll in st0 is rounded through the float temporary, converted
    // and stored with the pitch and yaw of the temporary rotator.
    LayFrameWithSavedEsi(r, 0x54);
    StoreWords(ctx.esp + 0x34, {0x1357, 0xFFFF2468});
    uint32_t top = ctx.top;
    PushSt(1234.5000001);  // f(v) is 1234.5, which rounds to the even 1234
    LookupGuestFunction(0x2f0aa)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x1357, 0xFFFF2468, 1234}));
    EXPECT_EQ(ctx.top, top);
    EXPECT_EQ(ctx.eax, r);
    ExpectReturnedRestoringEsi();
}

TEST_F(CoreMathsTest, ColumnsToRotatorTruncates) {
    uint32_t f = AllocData(48), r = AllocData(12);
    for (int i = 0; i < 2000; ++i) {
        Frame frame = RandomFrame();
        Store(f, frame);
        ASSERT_EQ(CallThiscall(0x2ef00, f, {r}), r);
        ASSERT_EQ(ReadWords(r, 3), RefColumns(frame, double(frame[3]) * frame[3] + double(frame[6]) * frame[6])) << i;
    }
    // 0x2ef14: the sum of the two squares in st1 and st0, F in esi.
    Frame frame = RandomFrame();
    uint32_t source = MakeFrame(frame);
    LayFrameWithSavedEsi(r, 0x10);
    ctx.esi = source;
    uint32_t top = ctx.top;
    PushSt(0.3);
    PushSt(0.2);
    LookupGuestFunction(0x2ef14)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), RefColumns(frame, 0.3 + 0.2));
    EXPECT_EQ(ctx.top, top);
    ExpectReturnedRestoringEsi();
}

// The runtime's truncating conversion is the one callee of coords_columns_to_rotator that
// a fake can stand in for (the maths routines are direct calls): its three calls return
// inside the routine, after the entry at the sum, in the order pitch, yaw, roll.
TEST_F(CoreMathsTest, ColumnsToRotatorConversionsReturnInsideIt) {
    std::vector<uint32_t> returns;
    Fake(kFtol, [&returns](GuestContext* c) {
        returns.push_back(ReadGuestU32(c->esp));
        RuntimeFtol(c);
    });
    uint32_t f = MakeFrame(RandomFrame()), r = AllocData(12);
    CallThiscall(0x2ef00, f, {r});
    ASSERT_EQ(returns.size(), 3u);
    EXPECT_GT(returns[0], 0x2ef14u);
    EXPECT_LT(returns[0], returns[1]);
    EXPECT_LT(returns[1], returns[2]);
    EXPECT_LT(returns[2], 0x2ef90u);  // coords_to_rotator begins there
}

TEST_F(CoreMathsTest, RotatorToCoords) {
    uint32_t rot = AllocData(12), r = AllocData(48);
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint32_t> q = i == 0 ? std::vector<uint32_t>{0, 0, 0} : RandomRotator();
        StoreWords(rot, q);
        ASSERT_EQ(CallThiscall(0x2eac0, rot, {r}), r);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(RefRotatorToCoords(q))) << i;
        if (i == 0) {
            EXPECT_EQ(FloatsAt(r, 12), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
        }
    }
}

// Random rotators on both sides, so that swapping the composed frames shows.
TEST_F(CoreMathsTest, RotatorCompose) {
    uint32_t a = AllocData(12), b = AllocData(12), r = AllocData(12);
    for (int i = 0; i < 500; ++i) {
        std::vector<uint32_t> ra = RandomRotator(), rb = RandomRotator();
        StoreWords(a, ra);
        StoreWords(b, rb);
        ASSERT_EQ(CallThiscall(0x2f120, a, {r, b}), r);
        ASSERT_EQ(ReadWords(r, 3), RefRotatorCompose(ra, rb)) << i;
        ASSERT_EQ(CallThiscall(0x2f1c0, a, {r, b}), r);
        ASSERT_EQ(ReadWords(r, 3), RefRotatorCompose(ra, Scaled(rb))) << i;
        ASSERT_EQ(ReadWords(b, 3), rb);  // B itself is not changed
    }
}

// Entries after the first unrotation: the frame of 160 bytes under the saved esi and
// edi, SA at [esp+8], SB at [esp+0x38], B' at [esp+0x98].
TEST_F(CoreMathsTest, RotatorComposeSecondaryEntries) {
    Frame sa = RefUnrotate(IdentityFrame(), RandomRotator()), sb = RefUnrotate(IdentityFrame(), RandomRotator());
    uint32_t r = AllocData(12), zero = Words({0, 0, 0});
    auto lay = [&] {
        PrepareCall({r, zero});
        ctx.esp -= 0xA8;
        StoreWords(ctx.esp, {kSentinelEdi, kSentinelEsi});
        Store(ctx.esp + 8, sa);
        Store(ctx.esp + 0x38, sb);
    };
    // 0x2f169: a byte load from 0x53000000 into al, P = compose(SB, SA), its rotator.
    CommitGuestRange(0x53000000, 0x1000);
    lay();
    ctx.edi = zero;
    LookupGuestFunction(0x2f169)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), RefCoordsToRotator(RefCompose(sb, sa)));
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x2f23f: SB is the identity unrotated by B' from its local, whatever edi holds.
    lay();
    StoreWords(ctx.esp + 0x98, {0x1000, 0, 0});
    ctx.edi = zero;
    LookupGuestFunction(0x2f23f)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), RefCoordsToRotator(RefCompose(RefUnrotate(IdentityFrame(), {0x1000, 0, 0}), sa)));
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(CoreMathsTest, NormalizeWithThreshold) {
    uint32_t a = AllocData(12), r = AllocData(12);
    for (int i = 0; i < 3000; ++i) {
        float scale = std::ldexp(1.0f, static_cast<int>(random() % 30) - 20);
        std::vector<float> v{Uniform(-1, 1) * scale, Uniform(-1, 1) * scale, Uniform(-1, 1) * scale};
        Store(a, v);
        ASSERT_EQ(CallThiscall(0x2e7e0, a, {r}), r);
        double s = double(v[2]) * v[2] + (double(v[1]) * v[1] + double(v[0]) * v[0]);
        std::vector<uint32_t> expected(3, 0);
        if (!(s < kZeroThreshold)) {
            double rr = double(kOne) / std::sqrt(double(Flt(s)));
            expected = BitsOf({Flt(v[0] * double(Flt(rr))), Flt(v[1] * double(Flt(rr))), Flt(v[2] * rr)});
        }
        ASSERT_EQ(ReadWords(r, 3), expected) << i;
    }
    // A squared length next to a float tie: z² + (y² + x²) and (z² + y²) + x² round apart.
    {
        double x = 1.0536702177432744e-08f, y = 0.00024414059589616954f, z = 1.0000001192092896f;
        double s = z * z + (y * y + x * x);
        ASSERT_NE(Flt(s), Flt((z * z + y * y) + x * x));
        Store(a, {Flt(x), Flt(y), Flt(z)});
        CallThiscall(0x2e7e0, a, {r});
        double rr = double(kOne) / std::sqrt(double(Flt(s)));
        EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(x * double(Flt(rr))), Flt(y * double(Flt(rr))), Flt(z * rr)}));
    }
    uint32_t small = Floats({1e-5f, 0, 0}), zero = Floats({0, 0, 0}), nan = Floats({kNaN, 1, 1});
    WriteDouble(0x2311d8, double(1e-5f) * double(1e-5f));  // exactly the squared length: normalised
    CallThiscall(0x2e7e0, small, {r});
    EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(1e-5f * double(Flt(double(kOne) / double(1e-5f)))), 0, 0}));
    WriteDouble(0x2311d8, std::nextafter(double(1e-5f) * double(1e-5f), 1.0));
    CallThiscall(0x2e7e0, small, {r});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0, 0, 0}));
    WriteWords(r, {7, 7, 7});
    CallThiscall(0x2e7e0, zero, {r});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0, 0, 0}));
    CallThiscall(0x2e7e0, nan, {r});
    for (float c : FloatsAt(r, 3)) EXPECT_TRUE(std::isnan(c));
}

TEST_F(CoreMathsTest, DistanceSquaredAssociation) {
    uint32_t a = AllocData(12), b = AllocData(12);
    for (int i = 0; i < 3000; ++i) {
        auto c = [&] {
            const float mantissa = Uniform(-1, 1);  // before the exponent
            return std::ldexp(mantissa, static_cast<int>(random() % 40) - 20);
        };
        std::vector<float> p{c(), c(), c()}, q{c(), c(), c()};
        Store(a, p);
        Store(b, q);
        CallCdecl(0x2eed0, {a, b});
        double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
        ASSERT_EQ(PopSt0(), dx * dx + (dy * dy + dz * dz)) << i;
    }
}

TEST_F(CoreMathsTest, BoxesTakeThePointOnUnorderedComparisons) {
    uint32_t box = AllocData(28);
    WriteWords(box, {1, 2, 3, 4, 5, 6});
    WriteGuestU8(box + 24, 0);
    uint32_t p1 = Floats({kNaN, 1, 2}), p2 = Floats({5, -1, kNaN}), p3 = Floats({0, 3, 1});
    EXPECT_EQ(CallThiscall(0x2ede0, box, {p1}), box);
    EXPECT_EQ(ReadWords(box, 6), (std::vector<uint32_t>{Bits(kNaN), Bits(1), Bits(2), Bits(kNaN), Bits(1), Bits(2)}));
    EXPECT_EQ(ReadGuestU8(box + 24), 1);
    CallThiscall(0x2ede0, box, {p2});  // NaN in the box is replaced, NaN in the point replaces
    EXPECT_EQ(FloatsAt(box, 2), (std::vector<float>{5, -1}));
    EXPECT_TRUE(std::isnan(F(box + 8)));
    CallThiscall(0x2ede0, box, {p3});
    EXPECT_EQ(FloatsAt(box, 6)[0], 0.0f);
    EXPECT_EQ(FloatsAt(box, 6)[1], -1.0f);
    EXPECT_EQ(F(box + 8), 1.0f);
    EXPECT_EQ(FloatsAt(box + 12, 3), (std::vector<float>{5, 3, 1}));
    // Equal values keep the box's: a signed zero shows which one is kept.
    uint32_t minus_zero = Floats({-0.0f, -0.0f, -0.0f});
    WriteWords(box, {0, 0, 0, 0, 0, 0});
    CallThiscall(0x2ede0, box, {minus_zero});
    EXPECT_EQ(ReadWords(box, 6), (std::vector<uint32_t>(6, 0)));
    for (uint32_t count : {0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CallThiscall(0x2f0e0, box, {p3, count}), box);
        EXPECT_EQ(ReadWords(box, 6), (std::vector<uint32_t>(6, 0)));
        EXPECT_EQ(ReadGuestU8(box + 24), 0);
    }
    uint32_t pts = Floats({1, 5, -2, 3, -1, 4, 2, 2, 2});
    CallThiscall(0x2f0e0, box, {pts, 3});
    EXPECT_EQ(FloatsAt(box, 6), (std::vector<float>{1, -1, -2, 3, 5, 4}));
    EXPECT_EQ(ReadGuestU8(box + 24), 1);
}

TEST_F(CoreMathsTest, SphereOfPoints) {
    uint32_t s = AllocData(16);
    WriteWords(s, {9, 9, 9, 9});
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {0, 0}), s);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>(4, 0)));
    uint32_t pts = AllocData(12 * 40);
    for (int round = 0; round < 300; ++round) {
        int count = 1 + static_cast<int>(random() % 40);
        std::vector<float> p;
        float from = Uniform(-1000, 1000), to = from + Uniform(1, 1000);  // sums of min and max that do not cancel
        for (int i = 0; i < 3 * count; ++i) p.push_back(Uniform(from, to));
        Store(pts, p);
        ASSERT_EQ(CallThiscall(0x2f2d0, s, {pts, static_cast<uint32_t>(count)}), s);
        float lo[3], hi[3];
        for (int c = 0; c < 3; ++c) {
            lo[c] = hi[c] = p[c];
            for (int i = 1; i < count; ++i) {
                lo[c] = std::min(lo[c], p[3 * i + c]);
                hi[c] = std::max(hi[c], p[3 * i + c]);
            }
        }
        const double k = kHalf;
        float cx = Flt(k * double(Flt(double(hi[0]) + lo[0]))), cy = Flt(k * double(Flt(double(lo[1]) + hi[1]))),
              cz = Flt(k * (double(lo[2]) + hi[2]));
        float w = 0;
        for (int i = 0; i < count; ++i) {
            double dx = double(cx) - p[3 * i], dy = double(cy) - p[3 * i + 1], dz = double(cz) - p[3 * i + 2];
            double d = dx * dx + (dz * dz + dy * dy);
            if (d > w) w = Flt(d);
        }
        ASSERT_EQ(ReadWords(s, 4), BitsOf({cx, cy, cz, Flt(double(kRadiusScale) * std::sqrt(double(w)))})) << round;
    }
    // A negative count builds an empty box and skips the loop.
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {pts, 0xFFFFFFFF}), s);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>(4, 0)));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);  // the guard frame is unlinked
    // With an infinite radius scale r · sqrt(0) is NaN: a count of 0 returns before the box
    // and the root, a negative count goes through both.
    WriteFloat(0x231234, std::numeric_limits<float>::infinity());
    EXPECT_EQ(CallThiscall(0x2f2d0, s, {pts, 0}), s);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>(4, 0)));
    CallThiscall(0x2f2d0, s, {pts, 0xFFFFFFFF});
    EXPECT_EQ(ReadWords(s, 3), (std::vector<uint32_t>(3, 0)));
    EXPECT_TRUE(std::isnan(F(s + 12)));
}

class QuaternionTest : public MathsFixture {
protected:
    // coords_to_quat with the constants of the fixture and the trace threshold given.
    static std::vector<uint32_t> RefCoordsToQuat(const Frame& f, double threshold) {
        auto m = [&](int r, int c) { return double(f[3 + 3 * r + c]); };
        const double u = kOne, h = kHalf;
        float q[4];
        double tr = m(0, 0) + (m(1, 1) + m(2, 2));
        if (tr > threshold) {
            double s = std::sqrt(double(Flt(u + tr)));
            q[3] = Flt(h * s);
            double t = kHalfDouble / double(Flt(s));
            q[0] = Flt((m(1, 2) - m(2, 1)) * t);
            q[1] = Flt((m(2, 0) - m(0, 2)) * t);
            q[2] = Flt((m(0, 1) - m(1, 0)) * t);
        } else {
            int i = 0;
            if (m(1, 1) > m(0, 0)) i = 1;
            if (m(2, 2) > m(i, i)) i = 2;
            const int next[3] = {1, 2, 0};
            int j = next[i], k = next[j];
            double s = std::sqrt(double(Flt(u + (m(i, i) - (m(j, j) + m(k, k))))));
            q[i] = Flt(h * s);
            double s2 = s > double(kRootThreshold) ? h / s : s;
            q[3] = Flt((m(j, k) - m(k, j)) * s2);
            q[j] = Flt((m(i, j) + m(j, i)) * s2);
            q[k] = Flt((m(i, k) + m(k, i)) * s2);
        }
        return BitsOf({q[0], q[1], q[2], q[3]});
    }
    static std::vector<uint32_t> RefRotatorToQuat(int32_t pitch, int32_t yaw, int32_t roll) {
        auto half = [](int32_t a) { return Flt(((double(kUnitsScale) * a) * kUnitsToRadians) * kHalfDouble); };
        float hp = half(pitch), hy = half(yaw), hr = half(roll);
        double CY = Flt(std::cos(double(hy))), CP = Flt(std::cos(double(hp))), CR = Flt(std::cos(double(hr))),
               SY = Flt(std::sin(double(hy))), SP = Flt(std::sin(double(hp))), sr = std::sin(double(hr));
        return RefQuatFromTrig(CY, CP, CR, SY, SP, sr);
    }
    static std::vector<uint32_t> RefQuatFromTrig(double CY, double CP, double CR, double SY, double SP, double sr) {
        return BitsOf({Flt(CP * (CR * SY) - SP * (CY * sr)), Flt(CP * double(Flt(SY * sr)) + SP * double(Flt(CY * CR))),
                       Flt(CP * (CY * sr) - SP * (CR * SY)), Flt(CP * double(Flt(CY * CR)) + SP * double(Flt(SY * sr)))});
    }
};

TEST_F(QuaternionTest, FromFrameAxes) {
    uint32_t f = AllocData(48), q = AllocData(16);
    int branches[4] = {};
    for (int i = 0; i < 3000; ++i) {
        Frame frame = i % 2 ? RefUnrotate(IdentityFrame(), RandomRotator()) : MixedFrame(i / 2);
        Store(f, frame);
        ASSERT_EQ(CallThiscall(0x2e5e0, f, {q}), q);
        ASSERT_EQ(ReadWords(q, 4), RefCoordsToQuat(frame, kTraceThreshold)) << i;
        double tr = double(frame[3]) + (double(frame[7]) + frame[11]);
        int i_max = frame[7] > frame[3] ? 1 : 0;
        if (frame[11] > frame[3 + 4 * i_max]) i_max = 2;
        ++branches[tr > kTraceThreshold ? 3 : i_max];
    }
    for (int b : branches) EXPECT_GT(b, 100);  // every branch ran
    // The identity takes the positive trace.
    Store(f, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    CallThiscall(0x2e5e0, f, {q});
    EXPECT_EQ(ReadWords(q, 4), BitsOf({0, 0, 0, Flt(kHalf * std::sqrt(double(Flt(double(kOne) + 3.0))))}));
    // The trace against its threshold: equal is not above; m00 + (m11 + m22) keeps a
    // tiny m00 that (m00 + m11) + m22 would lose.
    struct TraceRow { Frame frame; double threshold; };
    const float small = 1.2345f * 0x1p-60f;
    for (const TraceRow& row : {TraceRow{{0, 0, 0, 0.5f, 0.3f, -0.2f, 0.1f, 0.25f, 0.7f, -0.4f, 0.6f, 0.125f}, 0.875},
                                TraceRow{{0, 0, 0, small, 0.3f, -0.2f, 0.1f, 1.25f, 0.7f, -0.4f, 0.6f, -1.25f}, small / 2.0}}) {
        WriteDouble(0x2311d0, row.threshold);
        Store(f, row.frame);
        CallThiscall(0x2e5e0, f, {q});
        EXPECT_EQ(ReadWords(q, 4), RefCoordsToQuat(row.frame, row.threshold)) << row.threshold;
    }
    // Equal diagonals whose square-root argument is one unit in the last place: s is
    // not above the float at 0x2311c4, so s' is s itself, not h / s; i is 0.
    WriteDouble(0x2311d0, 4.0);
    float d = std::nextafter(kOne, 0.0f);
    Frame tiny{0, 0, 0, d, 0.25f, -0.5f, 0.125f, d, 0.375f, 0.75f, -0.625f, d};
    Store(f, tiny);
    CallThiscall(0x2e5e0, f, {q});
    double s = std::sqrt(double(Flt(double(kOne) + (double(d) - (double(d) + d)))));
    ASSERT_LE(s, kRootThreshold);
    EXPECT_EQ(ReadWords(q, 4), BitsOf({Flt(kHalf * s), Flt((0.25 + 0.125) * s), Flt((-0.5 + 0.75) * s),
                                       Flt((0.375 - -0.625) * s)}));
    EXPECT_EQ(ReadWords(q, 4), RefCoordsToQuat(tiny, 4.0));
    // s just below and just above that float: its value alone picks s or h / s.
    for (double factor : {0.9, 1.1}) {
        double target = factor * kRootThreshold;
        float e = Flt(double(kOne) - target * target);
        Frame near{0, 0, 0, e, 0.25f, -0.5f, 0.125f, e, 0.375f, 0.75f, -0.625f, e};
        Store(f, near);
        CallThiscall(0x2e5e0, f, {q});
        double sn = std::sqrt(double(Flt(double(kOne) + (double(e) - (double(e) + e)))));
        ASSERT_EQ(sn > kRootThreshold, factor > 1.0);
        EXPECT_EQ(ReadWords(q, 4), RefCoordsToQuat(near, 4.0)) << factor;
    }
}

TEST_F(QuaternionTest, FromRotator) {
    uint32_t rot = AllocData(12), q = AllocData(16);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint32_t> r = i == 0 ? std::vector<uint32_t>{0, 0, 0} : RandomRotator();
        StoreWords(rot, r);
        ASSERT_EQ(CallThiscall(0x2e990, rot, {q}), q);
        ASSERT_EQ(ReadWords(q, 4), RefRotatorToQuat(r[0], r[1], r[2])) << i;
    }
    StoreWords(rot, {0, 0, 0});
    CallThiscall(0x2e990, rot, {q});
    EXPECT_EQ(FloatsAt(q, 4), (std::vector<float>{0, 0, 0, 1}));
    // 0x2ea09: the three sine calls of the half angles at [esp+4] (pitch), [esp+8] (yaw),
    // [esp+0xc] (roll), with the cosines CY, CP, CR already at [esp+0x10]..[esp+0x18].
    LayFrameWithSavedEsi(q, 0x34);
    Store(ctx.esp + 4, {0.3f, -0.7f, 1.1f, 0.61f, 0.83f, 0.47f});
    LookupGuestFunction(0x2ea09)(&ctx);
    EXPECT_EQ(ReadWords(q, 4), RefQuatFromTrig(0.61f, 0.83f, 0.47f, Flt(std::sin(double(-0.7f))),
                                               Flt(std::sin(double(0.3f))), std::sin(double(1.1f))));
    EXPECT_EQ(ctx.eax, q);
    ExpectReturnedRestoringEsi();
}

TEST_F(QuaternionTest, ToMatrix) {
    uint32_t a = AllocData(16), m = AllocData(64);
    // Rows besides the random ones: yy equal to the unit constant with a tiny zz (the
    // order of the subtraction shows), and y + y or z + z beyond the float range.
    const float half_root = 0.70713f;
    const float special_unit = Flt(double(half_root) * (double(half_root) + half_root));
    for (int i = 0; i < 3004; ++i) {
        std::vector<float> v{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        float unit = kOne;
        if (i == 0) v = {0, 0, 0, 1};
        if (i == 1) v = {0, half_root, 1e-20f, 0.25f}, unit = special_unit;
        if (i == 2) v = {1e-10f, 3e38f, -2e-10f, 0.5f};
        if (i == 3) v = {1e-10f, -2e-10f, 3e38f, 0.5f};
        WriteFloat(0x22f1d4, unit);
        Store(a, v);
        ASSERT_EQ(CallThiscall(0x2e860, a, {m}), m);
        double x = v[0], y = v[1], z = v[2], w = v[3], x2 = x + x, y2 = y + y, z2 = Flt(z + z), u = unit;
        double xx = Flt(x * x2), xy = Flt(x * y2), xz = Flt(x * z2), yy = Flt(y * y2), yz = Flt(y * z2), zz = Flt(z * z2),
               wx = Flt(w * x2), wy = w * y2, wz = w * z2;
        ASSERT_EQ(ReadWords(m, 16), BitsOf({Flt(u - (yy + zz)), Flt(xy - wz), Flt(xz + wy), 0, Flt(xy + wz), Flt(u - (xx + zz)),
                                            Flt(yz - wx), 0, Flt(xz - wy), Flt(yz + wx), Flt(u - (xx + yy)), 0, 0, 0, 0, 1}))
            << i;
    }
    // The zeros and the 1.0 of the fourth row and column are written into the local, not
    // left from whatever the stack held.
    WriteFloat(0x22f1d4, kOne);
    std::memset(GuestPtr(kStackTop - 0x200), 0xA5, 0x200);  // the call then lays its own words
    Store(a, {0, 0, 0, 1});
    CallThiscall(0x2e860, a, {m});
    EXPECT_EQ(ReadWords(m, 16), BitsOf({kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, 1}));
}

// The radius field holds the largest squared distance so far while the loop runs: a
// sphere record that overlaps the point list (here S = p2 and S.radius = p3.x) shows it
// to the points read after the update. The model runs the steps on the same memory.
TEST_F(CoreMathsTest, SphereRadiusHoldsTheLargestSquareWhileThePointsAreWalked) {
    std::vector<float> mem{1.5f, 2.25f, 3, -4, 5, 0.5f, 7, 8, 9, 10, 50, -60};
    const int count = 4, sphere = 6;  // float indices: S.x..S.radius = mem[6..9]
    uint32_t pts = Floats({1.5f, 2.25f, 3, -4, 5, 0.5f, 7, 8, 9, 10, 50, -60});
    for (int c = 0; c < 4; ++c) mem[sphere + c] = 0;
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = hi[c] = mem[c];
        for (int i = 1; i < count; ++i) {
            lo[c] = std::min(lo[c], mem[3 * i + c]);
            hi[c] = std::max(hi[c], mem[3 * i + c]);
        }
    }
    const double k = kHalf;
    mem[sphere] = Flt(k * double(Flt(double(hi[0]) + lo[0])));
    mem[sphere + 1] = Flt(k * double(Flt(double(lo[1]) + hi[1])));
    mem[sphere + 2] = Flt(k * (double(lo[2]) + hi[2]));
    float w = mem[sphere + 3];
    for (int i = 0; i < count; ++i) {
        double dx = double(mem[sphere]) - mem[3 * i], dy = double(mem[sphere + 1]) - mem[3 * i + 1],
               dz = double(mem[sphere + 2]) - mem[3 * i + 2];
        double q = dx * dx + (dz * dz + dy * dy);
        if (q > w) mem[sphere + 3] = w = Flt(q);
    }
    mem[sphere + 3] = Flt(double(kRadiusScale) * std::sqrt(double(w)));
    EXPECT_EQ(CallThiscall(0x2f2d0, pts + 4 * sphere, {pts, count}), pts + 4 * sphere);
    std::vector<uint32_t> want;
    for (float v : mem) want.push_back(Bits(v));
    EXPECT_EQ(ReadWords(pts, 12), want);
}

// The sphere routine's guard funclets, entered as the runtime's catch machinery enters
// them with ebp at the guarded frame: the caught text thrown again, and the routine's
// name added to the error history before the rethrow.
TEST_F(CoreMathsTest, SphereGuardFunclets) {
    constexpr uint32_t kFrame = 0x03E00100;
    WriteGuestU32(kFrame - 28, 0x00C0FFEE);
    GuestThrowReachedHost t = EnterUntilThrow(0x2f3e8, kFrame, kFrame - 0x60);
    EXPECT_EQ(t.object, kFrame - 24);
    EXPECT_EQ(t.return_address, 0x2f3e8u + 0x14);
    EXPECT_EQ(ReadGuestU32(kFrame - 24), 0x00C0FFEEu);
    EXPECT_EQ(ctx.eax, 0x00C0FFEEu);
    EXPECT_EQ(ctx.ecx, kFrame - 24);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x2f3fc, kFrame, kFrame - 0x60);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x231210u);
    EXPECT_EQ(history[0].return_address, 0x2f3fcu + 0xF);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x2f3fcu + 0x1b);
}

}  // namespace TW_TEST_FILE_ID

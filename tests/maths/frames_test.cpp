// Coordinate frames, rotators and the sine table of the engine foundation, bit for bit
// against the transforms evaluated here from their formulas.
#include <limits>

#include "maths_fixture.h"

namespace {

// Drives the frame and rotator routines at these guest addresses and compares their output with
// reference transforms. The rotation references take sines and cosines from the guest's own table,
// so they check how the table is indexed and applied, not its contents. RefRotate and RefUnrotate
// chain three single-axis frames through RefTransformBy, which narrows after each step as the
// guest does.
constexpr uint32_t kTransformPoint = 0x1c280, kTransformDirection = 0x1c300, kTransformBy = 0x1c3f0,
                   kRotate = 0x1c4a0, kRotatedCopy = 0x1c7b0, kUnrotate = 0x1c7f0, kUnrotatedCopy = 0x1cb00,
                   kFromRotator = 0x1cce0, kQuatToMatrix = 0x1cbc0;

class FrameTest : public MathsFixture {
protected:
    // The rotation frames of the rotate and unrotate steps, from the table's words.
    Frame Rotation(char axis, uint32_t angle, bool inverse) {
        float s = FromBits(SineWord(angle)), c = FromBits(CosineWord(angle));
        // ps carries the sine with its sign flipped for the inverse, and ns is its opposite. Roll
        // places them the other way round from yaw and pitch. A zero sine gives one of them as
        // -0.0, which can matter when words are compared.
        float ps = inverse ? -s : s, ns = -ps;
        switch (axis) {
            case 'y': return {0, 0, 0, c, ps, 0, ns, c, 0, 0, 0, 1};
            case 'p': return {0, 0, 0, c, 0, ps, 0, 1, 0, ns, 0, c};
            default: return {0, 0, 0, 1, 0, 0, 0, c, ns, 0, ps, c};
        }
    }
    // Rotator words are pitch, yaw, roll, but yaw is applied first. Rotations do not commute, so
    // the order is part of the result.
    Frame RefRotate(Frame f, const std::vector<uint32_t>& rot) {
        RefTransformBy(f, Rotation('y', rot[1], false));
        RefTransformBy(f, Rotation('p', rot[0], false));
        RefTransformBy(f, Rotation('r', rot[2], false));
        return f;
    }
    // Opposite angles in the opposite order, which undoes RefRotate apart from rounding.
    Frame RefUnrotate(Frame f, const std::vector<uint32_t>& rot) {
        RefTransformBy(f, Rotation('r', rot[2], true));
        RefTransformBy(f, Rotation('p', rot[0], true));
        RefTransformBy(f, Rotation('y', rot[1], true));
        return f;
    }
    const Frame kSample{1.5f, -2.25f, 100.0f, 0.6f, 0.8f, 0.0f, -0.8f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f};
};

TEST_F(FrameTest, PointAndDirectionTransforms) {
    uint32_t f = MakeFrame(kSample), p = Floats({3.0f, 1.0f / 3, -7.5f}), r = AllocData(12);
    CallCdecl(kTransformPoint, {f, p, r});
    float pv[3] = {3.0f, 1.0f / 3, -7.5f};
    EXPECT_EQ(ReadWords(r, 3), FrameBits(RefTransformPoint(kSample, pv)));
    CallCdecl(kTransformDirection, {f, p, r});
    // A direction ignores the origin: x is 0.6 * 3 + 0.8 / 3, about 2.07, where the point form
    // first subtracts (1.5, -2.25, 100) and gives about 2.97.
    EXPECT_EQ(ReadWords(r, 3), FrameBits(RefTransformDirection(kSample, pv)));
    // The result may be the point: every input is read before the stores.
    CallCdecl(kTransformPoint, {f, p, p});
    EXPECT_EQ(ReadWords(p, 3), FrameBits(RefTransformPoint(kSample, pv)));
    // The assign forms leave this alone and return through result.
    uint32_t v = Floats({3.0f, 1.0f / 3, -7.5f});
    EXPECT_EQ(CallThiscall(0x1c370, v, {r, f}), r);
    EXPECT_EQ(ReadWords(r, 3), FrameBits(RefTransformPoint(kSample, pv)));
    EXPECT_EQ(CallThiscall(0x1c3b0, v, {r, f}), r);
    EXPECT_EQ(ReadWords(r, 3), FrameBits(RefTransformDirection(kSample, pv)));
    EXPECT_EQ(FloatsAt(v, 3), (std::vector<float>{3.0f, 1.0f / 3, -7.5f}));
}

TEST_F(FrameTest, TransformByItselfSeesItsUpdatedAxes) {
    Frame t{1, 2, 3, 0.5f, 0.25f, 2, 1, -1, 0.5f, 3, 0.125f, -2};
    uint32_t f = MakeFrame(t);
    EXPECT_EQ(CallThiscall(kTransformBy, f, {f}), f);
    Frame ref = t;
    // Passing ref twice makes it alias itself, and RefTransformBy rereads the frame before each
    // axis. The origin becomes 0, X becomes (4.3125, 1.25, -2.46875), and Y is then dotted with
    // that new X, giving x = 1.828125 where the old X would give 1.25.
    RefTransformBy(ref, ref);
    EXPECT_EQ(ReadWords(f, 12), FrameBits(ref));
    // With a separate frame.
    uint32_t g = MakeFrame(kSample);
    f = MakeFrame(t);
    CallThiscall(kTransformBy, f, {g});
    ref = t;
    RefTransformBy(ref, kSample);
    EXPECT_EQ(ReadWords(f, 12), FrameBits(ref));
}

// Angles with wrap-around and the low bits the table ignores; a frame with NaN and
// infinity spreads them through the zero products.
TEST_F(FrameTest, RotateAndUnrotateFollowTheTable) {
    const std::vector<std::vector<uint32_t>> rotators = {
        {0, 0, 0}, {0x1234, 0x4000, 0xC000}, {3, 0xFFFF8000, 0x12345}, {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}};
    const Frame inf_frame{std::numeric_limits<float>::infinity(), 0, 1, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(),
                          0, 0, 0, 1};
    for (const Frame& start : {kSample, inf_frame}) {
        for (const auto& rot : rotators) {
            uint32_t q = Words({rot[0], rot[1], rot[2]});
            uint32_t f = MakeFrame(start), r = AllocData(48);
            EXPECT_EQ(CallThiscall(kRotate, f, {q}), f);
            EXPECT_EQ(ReadWords(f, 12), FrameBits(RefRotate(start, rot))) << std::hex << rot[0] << " " << rot[1];
            f = MakeFrame(start);
            EXPECT_EQ(CallThiscall(kUnrotate, f, {q}), f);
            EXPECT_EQ(ReadWords(f, 12), FrameBits(RefUnrotate(start, rot)));
            // f was unrotated in place just above, so the expected copies start from RefUnrotate's
            // result, not from start.
            EXPECT_EQ(CallThiscall(kRotatedCopy, f, {r, q}), r);
            EXPECT_EQ(ReadWords(r, 12), FrameBits(RefRotate(RefUnrotate(start, rot), rot)));
            EXPECT_EQ(ReadWords(f, 12), FrameBits(RefUnrotate(start, rot)));  // this unchanged
            EXPECT_EQ(CallThiscall(kUnrotatedCopy, f, {r, q}), r);
            EXPECT_EQ(ReadWords(r, 12), FrameBits(RefUnrotate(RefUnrotate(start, rot), rot)));
        }
    }
    // Angles 0x10000 apart, and 3 against 0, give identical frames.
    auto rotated = [&](std::vector<uint32_t> rot) {
        uint32_t f = MakeFrame(kSample);
        CallThiscall(kRotate, f, {Words({rot[0], rot[1], rot[2]})});
        return ReadWords(f, 12);
    };
    // The index is (angle >> 2) & 0x3FFF, so 0x13003 and 0x3000 both reach entry 0xC00.
    EXPECT_EQ(rotated({0x1000, 0x2000, 0x3000}), rotated({0x11000, 0xFFFF2000, 0x13003}));
    EXPECT_EQ(rotated({3, 3, 3}), rotated({0, 0, 0}));
    // The cosine of 0xC000 is entry 0 after the wrap of the index.
    EXPECT_EQ(CosineWord(0xC000), ReadGuestU32(kSineTable));
}

TEST_F(FrameTest, RotatorDirectionIsTheUnrotatedIdentitysXAxis) {
    for (const auto& rot : std::vector<std::vector<uint32_t>>{{0, 0, 0}, {0x1800, 0x5000, 0x777}}) {
        uint32_t q = Words({rot[0], rot[1], rot[2]}), r = AllocData(12);
        EXPECT_EQ(CallThiscall(kFromRotator, q, {r}), r);
        Frame identity = FloatsAt(kIdentityFrame, 12);
        // Roll is undone first and leaves the identity's X axis as it is, so the direction depends
        // on pitch and yaw only.
        Frame ref = RefUnrotate(identity, rot);
        EXPECT_EQ(ReadWords(r, 3), FrameBits(Frame(ref.begin() + 3, ref.begin() + 6)));
    }
}

TEST_F(FrameTest, RotatorArithmeticWrapsAndScalesByTheControlWord) {
    uint32_t a = Words({0x7FFFFFFF, 5, 0}), b = Words({1, 7, 0x80000000}), r = AllocData(12);
    EXPECT_EQ(CallThiscall(0x1c110, a, {r, b}), r);
    // Plain 32-bit wrap-around: 0x7FFFFFFF + 1 is 0x80000000. In the difference below, 5 - 7 is
    // 0xFFFFFFFE and 0 - 0x80000000 is 0x80000000 again.
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x80000000, 12, 0x80000000}));
    CallThiscall(0x1c140, a, {r, b});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x7FFFFFFE, 0xFFFFFFFE, 0x80000000}));
    struct Case { uint16_t control; float s; std::vector<uint32_t> in, out; };
    // Halving 3, 5 and -3 gives 1.5, 2.5 and -1.5, values on which the rounding modes disagree.
    // Zero times 3e9 stays 0, but zero times NaN is NaN and stores 0x80000000.
    const Case cases[] = {
        {0x37F, 0.5f, {3, 5, 0xFFFFFFFD}, {2, 2, 0xFFFFFFFE}},          // nearest, ties to even
        {0xF7F, 0.5f, {3, 5, 0xFFFFFFFD}, {1, 2, 0xFFFFFFFF}},          // toward zero
        {0x77F, 0.5f, {3, 5, 0xFFFFFFFD}, {1, 2, 0xFFFFFFFE}},          // down
        {0x37F, 3e9f, {1, 0, 0}, {0x80000000, 0, 0}},                   // beyond the range
        {0x37F, std::numeric_limits<float>::quiet_NaN(), {1, 0, 0}, {0x80000000, 0x80000000, 0x80000000}},
        {0x37F, 1.0f, {16777217, 0, 0}, {16777216, 0, 0}},              // rounded through a float
    };
    for (const Case& c : cases) {
        ctx.fpu_control = c.control;
        uint32_t t = Words({c.in[0], c.in[1], c.in[2]});
        EXPECT_EQ(CallThiscall(0x1c170, t, {r, Bits(c.s)}), r);
        EXPECT_EQ(ReadWords(r, 3), c.out) << std::hex << c.control << " " << c.s;
        ctx.fpu_control = c.control;
        // This form also writes the scaled rotator back into t, so it has to run after the call
        // that needs t unscaled.
        EXPECT_EQ(CallThiscall(0x1c1f0, t, {r, Bits(c.s)}), r);
        EXPECT_EQ(ReadWords(t, 3), c.out);
        EXPECT_EQ(ReadWords(r, 3), c.out);
    }
}

TEST_F(FrameTest, QuaternionFrame) {
    // Four halves turn the axes in a cycle: X becomes (0, 1, 0), Y (0, 0, 1) and Z (1, 0, 0).
    for (const std::vector<float>& q : std::vector<std::vector<float>>{
             {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, -0.7f, 0.3f, 0.64031f}}) {
        uint32_t a = Floats({q[0], q[1], q[2], q[3]}), r = AllocData(48);
        EXPECT_EQ(CallThiscall(kQuatToMatrix, a, {r}), r);
        double x = q[0], y = q[1], z = q[2], w = q[3];
        double z2 = Flt(z + z), xx = Flt(x * (x + x)), yy = Flt(y * (y + y)), zz = Flt(z * z2), xy = Flt(x * (y + y)),
               xz = Flt(x * z2), yz = Flt(y * z2), wx = Flt(w * (x + x)), wy = w * (y + y), wz = w * z2;
        // The rotation is the transpose of the one the 4x4 quaternion routine in the core tests
        // writes, and the diagonal subtracts its two terms in turn, not their sum.
        Frame ref{0, 0, 0, Flt((1.0 - yy) - zz), Flt(xy + wz), Flt(xz - wy), Flt(xy - wz), Flt((1.0 - xx) - zz),
                  Flt(yz + wx), Flt(xz + wy), Flt(yz - wx), Flt((1.0 - xx) - yy)};
        EXPECT_EQ(ReadWords(r, 12), FrameBits(ref));
    }
}

TEST_F(FrameTest, ConstructFromVectors) {
    uint32_t f = AllocData(48);
    uint32_t o = Words({1, 2, 3}), x = Words({4, 5, 6}), y = Words({7, 8, 9}), z = Words({10, 11, 12});
    EXPECT_EQ(CallThiscall(0x1c0a0, f, {o, x, y, z}), f);
    EXPECT_EQ(ReadWords(f, 12), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Secondary entries that continue a routine: the point transform's tail from its
// x87 stack, and the release of the frame transform's local.
TEST_F(FrameTest, SecondaryEntriesContinueTheRoutine) {
    uint32_t r = AllocData(12);
    PrepareCall({0, 0, r});
    uint32_t esp = ctx.esp;
    // Pushing moves top down modulo 8, so 16 ends in st0 and 8 in st4. The tail stores st3 = 2 as
    // x, 4 + 1 = 5 as y and 16 + 8 = 24 as z, through the third argument.
    for (double v : {8.0, 2.0, 4.0, 1.0, 16.0}) {  // st4..st0 = Z.x dx + Z.y dy, r.x, Y partial, Y.z dz, Z.z dz
        ctx.top = (ctx.top - 1) & 7;
        ctx.st[ctx.top] = v;
    }
    LookupGuestFunction(0x1c2e3)(&ctx);
    EXPECT_EQ(FloatsAt(r, 3), (std::vector<float>{2, 5, 24}));
    EXPECT_EQ(ctx.esp, esp + 4);
}

}  // namespace

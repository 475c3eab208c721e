// The coordinate-frame helpers bit for bit against their formulas evaluated here on
// seeded random frames, with the image's constants, identity frame and shear table at
// distinctive values.
#include <cmath>
#include <limits>

#include "coords_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSnap = 0x51ba0, kComposeAxes = 0x51c80, kTransformFrame = 0x51e70, kSubtractVector = 0x51f50,
                   kApplyAxis = 0x51fa0, kTransformCopy = 0x520a0;

using CoordsFramesTest = CoordsFixture;

// The inverse: transposed axes, origin -(O.X, O.Y, O.Z) through the direction transform.
Frame RefInverse(const Frame& f) {
    Frame w = RefTransformDirection(f, &f[0]);
    Frame r(12);
    for (int c = 0; c < 3; ++c) r[c] = -w[c];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 + 3 * i + j] = f[3 + 3 * j + i];
    return r;
}

TEST_F(CoordsFramesTest, InverseIntoAFreshResultAndIntoItself) {
    uint32_t r = AllocData(48);
    for (int i = 0; i < 2000; ++i) {
        Frame f = MixedFrame(i);
        std::vector<uint32_t> expected = FrameBits(RefInverse(f));
        uint32_t a = MakeFrame(f);
        ASSERT_EQ(CallThiscall(kTransformFrame, a, {r}), r);
        ASSERT_EQ(ReadWords(r, 12), expected) << i;
        ASSERT_EQ(FloatsAt(a, 12), f);
        ASSERT_EQ(CallThiscall(kTransformFrame, a, {a}), a);
        ASSERT_EQ(ReadWords(a, 12), expected) << i;
    }
    // The unit frame at the origin is its own inverse (the origin's zeros keep no sign).
    uint32_t unit = MakeFrame({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    CallThiscall(kTransformFrame, unit, {r});
    EXPECT_EQ(FloatsAt(r, 12), (Frame{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// For frames with orthonormal axes, a point carried through the frame and then through
// its inverse comes back (in double, away from the float results' rounding).
TEST_F(CoordsFramesTest, InverseUndoesAnOrthonormalFrame) {
    uint32_t r = AllocData(48);
    for (int i = 0; i < 300; ++i) {
        double yaw = Uniform(-3.1f, 3.1f), pitch = Uniform(-1.5f, 1.5f);
        double x[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
        double y[3] = {-std::sin(yaw), std::cos(yaw), 0};
        double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
        Frame f = {Uniform(-100, 100), Uniform(-100, 100), Uniform(-100, 100), Flt(x[0]), Flt(x[1]), Flt(x[2]),
                   Flt(y[0]), Flt(y[1]), Flt(y[2]), Flt(z[0]), Flt(z[1]), Flt(z[2])};
        CallThiscall(kTransformFrame, MakeFrame(f), {r});
        Frame inv = FloatsAt(r, 12);
        double p[3] = {Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50)}, q[3], back[3];
        for (int a = 0; a < 3; ++a)
            q[a] = (p[0] - f[0]) * f[3 + 3 * a] + (p[1] - f[1]) * f[4 + 3 * a] + (p[2] - f[2]) * f[5 + 3 * a];
        for (int a = 0; a < 3; ++a)
            back[a] = (q[0] - inv[0]) * inv[3 + 3 * a] + (q[1] - inv[1]) * inv[4 + 3 * a] + (q[2] - inv[2]) * inv[5 + 3 * a];
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(back[a], p[a], 1e-3) << i;
    }
}

TEST_F(CoordsFramesTest, SubtractingAVectorMovesOnlyTheOrigin) {
    uint32_t r = AllocData(48), v = AllocData(12);
    for (int i = 0; i < 2000; ++i) {
        Frame f = MixedFrame(i);
        float d[3] = {Uniform(-1000, 1000), Uniform(-1000, 1000), Uniform(-1000, 1000)};
        for (int c = 0; c < 3; ++c) WriteFloat(v + 4 * c, d[c]);
        Frame expected = f;
        for (int c = 0; c < 3; ++c) expected[c] = Flt(double(f[c]) - d[c]);
        uint32_t a = MakeFrame(f);
        ASSERT_EQ(CallThiscall(kSubtractVector, a, {r, v}), r);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(expected)) << i;
        ASSERT_EQ(FloatsAt(a, 12), f);
        ASSERT_EQ(CallThiscall(kSubtractVector, a, {a, v}), a);
        ASSERT_EQ(ReadWords(a, 12), FrameBits(expected)) << i;
    }
}

TEST_F(CoordsFramesTest, ApplyAxisOnEveryShearAxisKeepsTheX87Depth) {
    const uint32_t axes[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
    for (int i = 0; i < 2700; ++i) {
        uint32_t axis = axes[i % 9];
        Frame f = MixedFrame(i / 9);
        float scale[3] = {RandomScale(), RandomScale(), RandomScale()};
        float rate = Uniform(-3, 3);
        Frame expected = RefApplyAxis(f, scale, rate, axis);
        uint32_t a = MakeFrame(f), rec = MakeScaleShear(scale, rate, axis);
        uint32_t top = ctx.top;
        ASSERT_EQ(CallThiscall(kApplyAxis, a, {rec}), a);
        ASSERT_EQ(ctx.top, top) << axis;
        ASSERT_EQ(ReadWords(a, 12), FrameBits(expected)) << i << " axis " << axis;
        // The copy leaves the frame alone and gives the same result.
        uint32_t src = MakeFrame(f), r = AllocData(48);
        ASSERT_EQ(CallThiscall(kTransformCopy, src, {r, rec}), r);
        ASSERT_EQ(ctx.top, top);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(expected)) << i;
        ASSERT_EQ(FloatsAt(src, 12), f);
    }
}

TEST_F(CoordsFramesTest, AZeroScaleGivesInfinitiesUnchecked) {
    float scale[3] = {0.0f, 2.0f, -0.0f};
    Frame f = {3, 4, -5, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t a = MakeFrame(f);
    CallThiscall(kApplyAxis, a, {MakeScaleShear(scale, 0.5f, 0)});
    Frame expected = RefApplyAxis(f, scale, 0.5f, 0);
    EXPECT_EQ(ReadWords(a, 12), FrameBits(expected));
    EXPECT_TRUE(std::isinf(F(a)));
    EXPECT_TRUE(std::isinf(F(a + 8)));
}

TEST_F(CoordsFramesTest, ABadShearTableEntryStopsNamingTheJump) {
    WriteWords(kShearTable + 8, {0x51fdb});
    float scale[3] = {1, 1, 1};
    uint32_t a = MakeFrame(RandomFrame()), rec = MakeScaleShear(scale, 0.5f, 3);
    EXPECT_DEATH(CallThiscall(kApplyAxis, a, {rec}), "00051FD3.*00051FDB");
}

// The continuation inside the scaling: st(0) holds the origin's x quotient, ebx the frame,
// eax the record, the frame's locals and saved registers on the stack.
TEST_F(CoordsFramesTest, ApplyAxisContinuationStoresTheOrigin) {
    Frame f = RandomFrame();
    float scale[3] = {RandomScale(), RandomScale(), RandomScale()};
    uint32_t a = MakeFrame(f), rec = MakeScaleShear(scale, 0.25f, 2);
    PrepareCall({rec});
    ctx.esp -= 0x30;
    for (uint32_t saved : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved);
    }
    ctx.ebx = a;
    ctx.eax = rec;
    ctx.esi = ctx.edi = ctx.ecx = 0x0BADF00D;
    const double quotient = 1234.5678901234;
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = quotient;
    LookupGuestFunction(0x52064)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.eax, a);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    Frame expected = f;
    expected[0] = Flt(quotient);
    expected[1] = Flt(double(f[1]) / scale[1]);
    expected[2] = Flt(double(f[2]) / scale[2]);
    EXPECT_EQ(ReadWords(a, 12), FrameBits(expected));
}

// The decode inside the load of the local frame's address: the application runs on ecx
// as given with esp one byte lower, so every stack word it and the rest read is the word
// one byte down: the record's address and the result's come shifted up a byte.
TEST_F(CoordsFramesTest, TransformCopyDecodeRunsOneByteLower) {
    const uint32_t record = 0x01234500, result = 0x012400FE;  // (0x12345 << 8), (0x12400 << 8) | 0xFE
    float scale[3] = {RandomScale(), RandomScale(), RandomScale()};
    WriteScaleShear(record, scale, 1.75f, 4);
    Frame f = RandomFrame();
    uint32_t local = MakeFrame(f);
    PrepareCall({0x00012400, 0x00012345});  // the return marker's top byte is 0xFE
    ctx.esp -= 0x30;
    for (uint32_t saved : {kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved);
    }
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x00012345);  // the record, pushed
    WriteGuestU8(ctx.esp - 1, 0x00);
    ctx.ecx = local;
    ctx.eax = 0xFFFFFF7F;
    LookupGuestFunction(0x520b8)(&ctx);
    Frame expected = RefApplyAxis(f, scale, 1.75f, 4);
    EXPECT_EQ(ReadWords(local, 12), FrameBits(expected));
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ReadWords(result, 12), FrameBits(expected));
    EXPECT_EQ(ctx.esp, kStackTop - 1);
    EXPECT_EQ(ctx.edi, kSentinelEdi << 8);  // its low byte is the record word's top byte
}

TEST_F(CoordsFramesTest, ComposeAxesSumsYAndZBeforeX) {
    auto dot = [](const Frame& a, const Frame& b, int i, int j) {
        double x = b[3 + 3 * i], y = b[4 + 3 * i], z = b[5 + 3 * i];
        return Flt((y * a[6 + j] + z * a[9 + j]) + x * a[3 + j]);
    };
    uint32_t r = AllocData(48);
    for (int n = 0; n < 2000; ++n) {
        Frame a = RandomFrame(), b = RandomFrame();
        if (n % 2) {
            // x and y terms that cancel and a small z term: summed in another order, the
            // small term's low bits come out otherwise.
            for (int j = 0; j < 3; ++j) {
                a[3 + j] = a[6 + j] = Uniform(1, 2);
                a[9 + j] = Uniform(1, 2) * 0x1p-30f;
            }
            for (int i = 0; i < 3; ++i) {
                b[3 + 3 * i] = Uniform(1, 2);
                b[4 + 3 * i] = -b[3 + 3 * i];
            }
        }
        std::vector<uint32_t> args = {r};
        for (float v : a) args.push_back(Bits(v));
        for (float v : b) args.push_back(Bits(v));
        PrepareCall({});
        ctx.esp = kStackTop - 4 * 25;
        for (size_t i = 0; i < args.size(); ++i) WriteGuestU32(ctx.esp + 4 * i, args[i]);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0xFE00FFF4);
        LookupGuestFunction(kComposeAxes)(&ctx);
        ASSERT_EQ(ctx.eax, r);
        ASSERT_EQ(ctx.esp, kStackTop - 4 * 25);
        Frame expected(12, 0.0f);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) expected[3 + 3 * i + j] = dot(a, b, i, j);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(expected)) << n;
        // The origin comes from b's own copy, zeroed in place.
        ASSERT_EQ(ReadWords(kStackTop - 4 * 25 + 4 + 48, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
    // With a's axes the unit axes, b's axes come back; and the other way round.
    Frame unit = {9, 8, 7, 1, 0, 0, 0, 1, 0, 0, 0, 1}, b = RandomFrame();
    std::vector<uint32_t> args = {r};
    for (float v : unit) args.push_back(Bits(v));
    for (float v : b) args.push_back(Bits(v));
    CallCdecl(kComposeAxes, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8],
                             args[9], args[10], args[11], args[12], args[13], args[14], args[15], args[16],
                             args[17], args[18], args[19], args[20], args[21], args[22], args[23], args[24]});
    Frame expected = b;
    expected[0] = expected[1] = expected[2] = 0;
    EXPECT_EQ(FloatsAt(r, 12), expected);
}

TEST_F(CoordsFramesTest, ShearRateSnapAroundEveryThreshold) {
    auto snap = [this](float x) {
        uint32_t top = ctx.top;
        CallCdecl(kSnap, {Bits(x)});
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        double v = ctx.st[ctx.top];
        ctx.top = top;
        return v;
    };
    std::vector<float> xs;
    for (float t : {kOuterLow, kOuterHigh, kClampLow, kClampHigh, kInnerLow, kInnerStep}) {
        xs.push_back(t);
        xs.push_back(std::nextafter(t, -10.0f));
        xs.push_back(std::nextafter(t, 10.0f));
    }
    for (int i = 0; i < 3000; ++i) xs.push_back(Uniform(-3, 3));
    for (float x : xs) ASSERT_EQ(snap(x), RefSnap(x)) << x;
    // A threshold itself falls through to the next test.
    EXPECT_EQ(snap(kOuterLow), double(kClampLowValue));
    EXPECT_EQ(snap(kClampHigh), kClampHigh - double(kInnerStep));
    EXPECT_EQ(snap(kInnerStep), double(kCentre));
    // Beyond the outer thresholds the result is not rounded to float.
    EXPECT_EQ(snap(-2.5f), -2.5 + double(kOuterStep));
    EXPECT_EQ(snap(std::numeric_limits<float>::quiet_NaN()), double(kCentre));
}

}  // namespace TW_TEST_FILE_ID

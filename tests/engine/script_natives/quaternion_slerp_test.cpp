// Quaternion slerp against its formula evaluated here in double with the float
// arguments of acos and sin (the runtime's acos core faked by the C library's), and the
// rotator slerp native against the frame routines called directly on its quaternions.
#include <cmath>

#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kSlerp = 0x22040, kRotatorSlerp = 0x23120, kRotatorToQuat = 0x2e990, kQuatToMatrix = 0x1cbc0,
                   kCoordsToRotator = 0x2ef90, kClassify = 0x192a74, kAcosCore = 0x18e431;
constexpr float kThreshold = 0.9731f;     // 0x22f440
constexpr double kUnitDouble = 1.00071;   // 0x22f438

using Quat = std::vector<float>;

Quat RefSlerp(const Quat& a, Quat b, float t, float unit) {
    double d = 0, s = 0;
    for (int i = 0; i < 4; ++i) {
        d += (double(b[i]) - a[i]) * (double(b[i]) - a[i]);
        s += (double(b[i]) + a[i]) * (double(b[i]) + a[i]);
    }
    if (s < d)
        for (float& v : b) v = -v;
    double c = 0;
    for (int i = 0; i < 4; ++i) c += double(b[i]) * a[i];
    double wa, wb;
    if (c < kThreshold) {
        double theta = std::acos(double(Flt(c)));
        double scale = unit / std::sin(double(Flt(theta)));
        wa = scale * std::sin(double(Flt(theta * (unit - double(t)))));
        wb = scale * std::sin(double(Flt(double(t) * theta)));
    } else {
        wb = t;
        wa = kUnitDouble - t;
    }
    Quat r;
    for (int i = 0; i < 4; ++i) r.push_back(Flt(b[i] * wb + a[i] * wa));
    return r;
}

class QuaternionSlerp : public NativeFixture {
protected:
    void SetUp() override {
        NativeFixture::SetUp();
        WriteFloat(0x22f440, kThreshold);
        WriteDouble(0x22f438, kUnitDouble);
        Fake(kClassify, [](GuestContext* c) { c->esp += 4; });
        Fake(kAcosCore, [](GuestContext* c) {
            c->st[c->top] = std::acos(c->st[c->top]);
            c->esp += 4;
        });
    }
    Quat Slerp(const Quat& a, const Quat& b, float t) {
        uint32_t result = AllocData(16);
        std::vector<uint32_t> args{result};
        for (float v : a) args.push_back(Bits(v));
        for (float v : b) args.push_back(Bits(v));
        args.push_back(Bits(t));
        PrepareCall({});
        for (size_t i = args.size(); i-- > 0;) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, args[i]);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0x5E7A0000);
        uint32_t esp = ctx.esp;
        LookupGuestFunction(kSlerp)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.eax, result);
        return FloatsAt(result, 4);
    }
    Quat RandomQuat() {
        Quat q;
        for (int i = 0; i < 4; ++i) q.push_back(Uniform(-1, 1));
        return q;
    }
};

TEST_F(QuaternionSlerp, MatchesTheFormulaInBothBranches) {
    int spherical = 0, linear = 0;
    for (int i = 0; i < 3000; ++i) {
        Quat a = RandomQuat(), b = RandomQuat();
        if (i % 3 == 0) {  // nearly equal (or opposite): the linear weights
            for (int c = 0; c < 4; ++c) b[c] = (i % 2 ? -a[c] : a[c]) + Uniform(-0.01f, 0.01f);
        }
        float t = Uniform(-0.2f, 1.2f);
        ASSERT_EQ(FloatBits(Slerp(a, b, t)), FloatBits(RefSlerp(a, b, t, kOne))) << i;
        double c = 0;
        for (int k = 0; k < 4; ++k) c += double(b[k]) * a[k];
        (std::fabs(c) >= kThreshold ? linear : spherical)++;
    }
    EXPECT_GT(linear, 100);
    EXPECT_GT(spherical, 100);
}

TEST_F(QuaternionSlerp, EdgeRows) {
    Quat a{0.5f, -0.5f, 0.5f, 0.5f};
    // B = A: linear, t = 0 gives W·A and t = 1 gives B + (W - 1)·A.
    Quat w_a, b_plus;
    for (float v : a) {
        w_a.push_back(Flt(v * kUnitDouble));
        b_plus.push_back(Flt(double(v) * 1.0 + double(v) * (kUnitDouble - 1.0)));
    }
    EXPECT_EQ(FloatBits(Slerp(a, a, 0)), FloatBits(w_a));
    EXPECT_EQ(FloatBits(Slerp(a, a, 1)), FloatBits(b_plus));
    // B = -A: B is negated back to A first.
    Quat minus{-0.5f, 0.5f, -0.5f, -0.5f};
    const Quat from_minus = Slerp(a, minus, 0.25f);
    EXPECT_EQ(FloatBits(from_minus), FloatBits(Slerp(a, a, 0.25f)));
    // S = D keeps B: (1, 0, 0, 0) to (0, 1, 0, 0) is the spherical quarter arc.
    Quat x{1, 0, 0, 0}, y{0, 1, 0, 0};
    Quat got = Slerp(x, y, 0.5f);
    EXPECT_EQ(FloatBits(got), FloatBits(RefSlerp(x, y, 0.5f, kOne)));
    EXPECT_GT(got[1], 0.5f);
}

// The mapping of the result (pitch = -r.pitch, yaw = -r.roll, roll = r.yaw) is the
// native's own, so even equal inputs come back changed.
TEST_F(QuaternionSlerp, RotatorNativeInterpolatesThroughQuaternions) {
    for (int i = 0; i < 200; ++i) {
        std::vector<uint32_t> a{Word() % 0x10000, Word() % 0x10000, Word() % 0x10000};
        std::vector<uint32_t> b = i % 4 == 0 ? a : std::vector<uint32_t>{Word() % 0x10000, Word() % 0x10000, Word() % 0x10000};
        float t = Uniform(0, 1);
        uint32_t ra = Words({a[0], a[1], a[2]}), rb = Words({b[0], b[1], b[2]});
        uint32_t qa = AllocData(16), qb = AllocData(16), q = AllocData(16), frame = AllocData(48), r = AllocData(12);
        CallThiscall(kRotatorToQuat, ra, {qa});
        CallThiscall(kRotatorToQuat, rb, {qb});
        Store(q, RefSlerp(FloatsAt(qa, 4), FloatsAt(qb, 4), t, kOne));
        CallThiscall(kQuatToMatrix, q, {frame});
        CallThiscall(kCoordsToRotator, frame, {r});
        std::vector<uint32_t> rr = WordsAt(r);
        std::vector<uint32_t> want{0u - rr[0], 0u - rr[2], rr[1]};
        ASSERT_EQ(WordsAt(RunNative(kRotatorSlerp, {FloatOperand(t), Operand(a), Operand(b)})), want) << i;
    }
}
}  // namespace TW_TEST_FILE_ID

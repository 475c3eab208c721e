// The turn of a vector about an axis against Rodrigues' formula evaluated here at the
// routine's rounding points (the axis products rounded to f32 as they are formed, each
// component in double), on a sine table scaled so that no entry is an exact sine.
#include "drawing_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace drawing_fixture;

struct RotateAboutAxisTest : DrawingFixture {
    std::mt19937 rng{0x155650};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    using V3 = std::array<float, 3>;

    V3 Model(const V3& vec, uint32_t angle, const V3& axis) const {
        const auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
        const double s = sine[(angle >> 2) & 0x3fff], c = sine[((angle + 0x4000) >> 2) & 0x3fff];
        const double t = f32(static_cast<double>(kUnit) - c);
        const double ax = axis[0], ay = axis[1], az = axis[2], vx = vec[0], vy = vec[1], vz = vec[2];
        const double pxy = f32(ay * ax), pxz = f32(az * ax), qx = f32(s * ax), qy = f32(s * ay), qz = f32(s * az);
        const double uyz = f32(t * (az * ay)), uxz = f32(t * pxz), uxy = f32(t * pxy);
        return {F32(vx * (c + ax * ax * t) + vz * (uxz + qy) + vy * (uxy - qz)),
                F32(vy * (c + ay * ay * t) + vz * (uyz - qx) + vx * (uxy + qz)),
                F32(vz * (c + az * az * t) + vx * (uxz - qy) + vy * (uyz + qx))};
    }
    uint32_t Put(const V3& x) {
        const uint32_t a = AllocData(16);
        for (uint32_t k = 0; k < 3; ++k) WriteFloat(a + 4 * k, x[k]);
        return a;
    }
    V3 Get(uint32_t a) { return {ReadGuestF32(a), ReadGuestF32(a + 4), ReadGuestF32(a + 8)}; }
    static float ReadGuestF32(uint32_t a) { return FromBits(ReadGuestU32(a)); }
    V3 RandomUnit() {
        V3 x = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const double l = std::sqrt(static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] +
                                   static_cast<double>(x[2]) * x[2]);
        for (float& e : x) e = F32(e / l);
        return x;
    }
    // Runs the routine with R apart, R = V and R = A, each against the model.
    void Check(const V3& vec, uint32_t angle, const V3& axis) {
        const V3 want = Model(vec, angle, axis);
        const uint32_t pv = Put(vec), pa = Put(axis), pr = Put({9, 9, 9});
        EXPECT_EQ(CallThiscall(kRotateAboutAxis, pv, {pr, angle, pa}), pr);
        EXPECT_EQ(Get(pr), want);
        EXPECT_EQ(Get(pv), vec);
        EXPECT_EQ(Get(pa), axis);
        EXPECT_EQ(CallThiscall(kRotateAboutAxis, pv, {pv, angle, pa}), pv);
        EXPECT_EQ(Get(pv), want) << "R is V";
        const uint32_t pv2 = Put(vec);
        EXPECT_EQ(CallThiscall(kRotateAboutAxis, pv2, {pa, angle, pa}), pa);
        EXPECT_EQ(Get(pa), want) << "R is A";
    }
};

TEST_F(RotateAboutAxisTest, MatchesTheModel) {
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const V3 vec = {Uniform(-40, 40), Uniform(-40, 40), Uniform(-40, 40)};
        V3 axis = RandomUnit();
        if (i % 5 == 0)   // an axis not of unit length is used as it is
            for (float& e : axis) e *= Uniform(0.2f, 3);
        Check(vec, rng(), axis);
        if (HasFailure()) break;
    }
}

TEST_F(RotateAboutAxisTest, AngleEdges) {
    const V3 vec = {3.25f, -1.5f, 0.75f}, axis = RandomUnit();
    // Bits 0, 1 and those above 15 do not count.
    const uint32_t pv0 = Put(vec), pa0 = Put(axis), pr0 = Put({}), pr = Put({});
    CallThiscall(kRotateAboutAxis, pv0, {pr0, 0, pa0});
    for (uint32_t angle : {1u, 2u, 3u, 0x10000u, 0xFFFF0003u}) {
        SCOPED_TRACE(angle);
        Check(vec, angle, axis);
        CallThiscall(kRotateAboutAxis, pv0, {pr, angle, pa0});
        EXPECT_EQ(Get(pr), Get(pr0));
    }
    Check(vec, 4, axis);
    CallThiscall(kRotateAboutAxis, pv0, {pr, 4, pa0});
    EXPECT_NE(Get(pr), Get(pr0));
    // A quarter turn about z: (1, 0, 0) becomes (table[8192], table[4096], 0).
    const uint32_t pv = Put({1, 0, 0}), pa = Put({0, 0, 1});
    CallThiscall(kRotateAboutAxis, pv, {pr, 0x4000, pa});
    EXPECT_EQ(Get(pr), (V3{sine[8192], sine[4096], 0}));
    // -0x4000 wraps to 0xC000.
    CallThiscall(kRotateAboutAxis, pv, {pr, 0xFFFFC000u, pa});
    const V3 negative = Get(pr);
    CallThiscall(kRotateAboutAxis, pv, {pr, 0xC000, pa});
    EXPECT_EQ(Get(pr), negative);
    EXPECT_EQ(negative, (V3{sine[0], sine[12288], 0}));
}

}  // namespace TW_TEST_FILE_ID

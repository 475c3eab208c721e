// The turn of a vector about an axis against the model of its description (the axis
// products rounded to f32 as they are formed, each component in double), on a sine table
// scaled so that no entry is an exact sine, on random vectors and on the separating inputs:
// components near 2^53 beside small ones, products one half-unit from an f32 boundary.
// Each call may change only the result's three words.
#include "drawing_fixture.h"
#include "support/separating_inputs.h"
#include "triangle_stage_model.h"

namespace TW_TEST_FILE_ID {
using namespace drawing_fixture;

struct RotateAboutAxisTest : DrawingFixture {
    std::mt19937 rng{0x155650};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    using V3 = std::array<float, 3>;

    // A vector in its own block with a word of room either side.
    uint32_t Put(const V3& x) {
        const uint32_t a = AllocData(20) + 4;
        WriteWords(a - 4, {0xB0B0B0B0, 0, 0, 0, 0xB1B1B1B1});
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
    // One call against the model: the result's words and nothing else of the vectors, the
    // table words it reads or the unit.
    void CallAndCompare(uint32_t pv, uint32_t pr, uint32_t angle, uint32_t pa) {
        const uint32_t s = kSineTable + 4 * ((angle >> 2) & 0x3fff),
                       c = kSineTable + 4 * (((angle + 0x4000) >> 2) & 0x3fff);
        const GuestSnapshot before =
            SnapshotGuest({{pv - 4, 20}, {pa - 4, 20}, {pr - 4, 20}, {s, 4}, {c, 4}, {0x22f1d4, 4}});
        const ModelledCall want = models::ModelVector3RotateAboutAxis(pv, pr, angle, pa);
        EXPECT_EQ(CallThiscall(kRotateAboutAxis, pv, {pr, angle, pa}), *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }
    // Runs the routine with R apart, R = V and R = A, each against the model.
    void Check(const V3& vec, uint32_t angle, const V3& axis) {
        const uint32_t pv = Put(vec), pa = Put(axis), pr = Put({9, 9, 9});
        CallAndCompare(pv, pr, angle, pa);
        CallAndCompare(pv, pv, angle, pa);
        const uint32_t pv2 = Put(vec);
        CallAndCompare(pv2, pa, angle, pa);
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

// Large components beside small ones, in the vector or the axis, and axis products within
// half an f32 unit of a boundary: a moved rounding or a reordered sum shows in the result.
TEST_F(RotateAboutAxisTest, MatchesTheModelOnSeparatingInputs) {
    SeparatingInputs in(0x155651);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        V3 vec = {in.Ordinary(), in.Ordinary(), in.Ordinary()}, axis = RandomUnit();
        if (i % 3 == 0) {
            vec = in.LargeBesideSmall();
        } else if (i % 3 == 1) {
            const float boundary = in.Ordinary(-2, 2);
            const bool below = in.Coin();
            const auto [a, b] = in.ProductNear(boundary, below);
            const int k = in.Index(3);
            axis[k] = a;
            axis[(k + 1 + in.Index(2)) % 3] = b;
        } else {
            axis = in.LargeBesideSmall();
        }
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

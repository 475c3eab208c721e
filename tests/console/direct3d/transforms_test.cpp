/*
 * Runs the guest's set-transform routine on chosen matrices and checks what it leaves in the
 * device block and the dirty flags. Every state copies its matrix and marks its dirty groups;
 * state 1, the projection, also derives the near and far w, a w-buffer scale and an affine flag,
 * then calls two further routines. Those two are replaced by fakes that log their names and return
 * addresses, so tests can check their order and call sites.
 */
#include <bit>
#include <random>
#include <vector>

#include "d3d_fixture.h"

namespace {

constexpr uint32_t kSetTransform = 0x1AEFD0, kUpdateComposite = 0x1B1270, kRefreshPassthrough = 0x1B42F0;
constexpr uint32_t kDirtyFlags = 0x1BD430, kDirtyTable = 0x1BC328, kWScale = 0x22F1D4, kZero = 0x22A038;

class D3dTransformTest : public D3dFixture {
protected:
    std::vector<std::string> calls;
    std::vector<uint32_t> returns;  // the return address of each call
    uint32_t matrix = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        // Each state gets a bit of its own beside the shared 0x3, so the flags show which table
        // entry was used: state 7 gives 0x800003.
        for (uint32_t s = 0; s < 12; ++s) WriteWords(kDirtyTable + 4 * s, {0x10000u << s | 0x3});
        WriteFloat(kWScale, 3.0f);  // a distinctive w-buffer numerator
        WriteFloat(kZero, 0.0f);
        // No table entry contains this bit; finding it later proves that the routine adds to the
        // flags instead of replacing them.
        WriteWords(kDirtyFlags, {0x80000000});
        // The affine flag is 0x2, clear here; the other two bits must survive each call.
        WriteWords(kDevice + 8, {0x41});
        Fake(kUpdateComposite, [this](GuestContext* c) {
            calls.push_back("composite");
            // On entry the stack top is the return address, so it has to be read before the pop.
            returns.push_back(ReadWords(c->esp, 1)[0]);
            c->esp += 4;
        });
        Fake(kRefreshPassthrough, [this](GuestContext* c) {
            // The device pointer is expected in ecx; a wrong one changes the logged name and fails
            // the comparison of calls.
            calls.push_back(c->ecx == kDevice ? "refresh(device)" : "refresh(?)");
            returns.push_back(ReadWords(c->esp, 1)[0]);
            c->esp += 4;
        });
        matrix = AllocData(64);
    }
    void SetMatrix(uint32_t s, const float (&m)[16]) {
        // Elements are stored row by row, so m(r,c) is m[4r + c].
        for (int i = 0; i < 16; ++i) WriteFloat(matrix + 4 * i, m[i]);
        CallStdcall(kSetTransform, {s, matrix});
    }
    float F(uint32_t a) { return std::bit_cast<float>(ReadWords(a, 1)[0]); }
    uint32_t Flags() { return ReadWords(kDevice + 8, 1)[0]; }
};

TEST_F(D3dTransformTest, OtherStatesOnlyCopyAndMarkTheirGroups) {
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SetMatrix(7, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(F(kDevice + 0x8D0 + 64 * 7 + 4 * i), m[i]) << i;
    EXPECT_EQ(ReadWords(kDirtyFlags, 1)[0], 0x80000000u | 0x10000u << 7 | 0x3);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Flags(), 0x41u);
    EXPECT_EQ(ReadWords(kDevice, 1)[0], 0u) << "nothing written to the push buffer";
}

TEST_F(D3dTransformTest, PerspectiveProjectionGivesTheNearAndFarW) {
    const float n = 2.0f, f = 500.0f;
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
    // Starts with the affine flag set, so the result 0x41 shows that a perspective matrix clears
    // it.
    WriteWords(kDevice + 8, {0x43});
    SetMatrix(1, m);
    EXPECT_NEAR(F(kDevice + 0x5B8), n, 1e-4);
    // The tolerance is wider for the far w because it divides by m(2,2) - m(2,3), about 0.004
    // here, which magnifies the rounding of the matrix.
    EXPECT_NEAR(F(kDevice + 0x5BC), f, 1e-2);
    EXPECT_NEAR(F(kDevice + 0x5C0), 3.0 / F(kDevice + 0x5BC), 1e-9);
    EXPECT_EQ(Flags(), 0x41u);
    EXPECT_EQ(calls, (std::vector<std::string>{"composite", "refresh(device)"}));
    // Both calls return inside the routine, the second after the first, before the next
    // routine's entry (0x1AF0E0).
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_GT(returns[0], kSetTransform);
    EXPECT_GT(returns[1], returns[0]);
    EXPECT_LT(returns[1], 0x1AF0E0u) << std::hex << returns[1];
    EXPECT_EQ(F(kDevice + 0x910 + 40), m[10]);
    EXPECT_EQ(ReadWords(kDirtyFlags, 1)[0], 0x80000000u | 0x20000u | 0x3);
}

TEST_F(D3dTransformTest, NearAndFarWAreRoundedOnlyWhenStored) {
    // Evaluated in double and rounded once when stored; the w-buffer scale divides by the
    // far w before its rounding.
    std::mt19937 rng(0x1AEFD);
    // The fixed seed repeats the same 2000 matrices in every run, so a failing index can be
    // reproduced.
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int i = 0; i < 2000; ++i) {
        float m[16];
        for (float& e : m) e = value(rng);
        SetMatrix(1, m);
        const double m22 = m[10], m23 = m[11], m32 = m[14], m33 = m[15];
        const double w_far = m33 + m23 * ((m33 - m32) / (m22 - m23));
        ASSERT_EQ(F(kDevice + 0x5B8), static_cast<float>(m33 - m23 * (m32 / m22))) << i;
        ASSERT_EQ(F(kDevice + 0x5BC), static_cast<float>(w_far)) << i;
        // Uses the double w_far and not the stored float, as the two can round to different
        // scales.
        ASSERT_EQ(F(kDevice + 0x5C0), static_cast<float>(3.0 / w_far)) << i;
    }
}

TEST_F(D3dTransformTest, AffineFlagNeedsAnExactOneAndFallbackAvoidsDividing) {
    struct Case {
        float m22, m23, m33;
        bool affine, fallback;
    } cases[] = {
        {0.5f, 0.0f, 1.0f, true, false},          // orthographic: w is 1 at both planes
        {0.5f, 0.0f, 0.99999994f, false, false},  // one ulp below 1.0
        {1.0f, 1.0f, 0.0f, false, true},          // m(2,2) = m(2,3)
        {0.0f, 1.0f, 0.0f, false, true},          // m(2,2) = the image's zero
    };
    for (const Case& c : cases) {
        // The third and fourth cases would divide by zero, in the far and the near formula
        // respectively; the routine then stores near 0, far 1 and scale 3 / 1.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c.m22, c.m23, 0, 0, 0.25f, c.m33};
        WriteWords(kDevice + 8, {0x41});
        SetMatrix(1, m);
        EXPECT_EQ(Flags(), c.affine ? 0x43u : 0x41u) << c.m33;
        if (c.fallback) {
            EXPECT_EQ(ReadWords(kDevice + 0x5B8, 2), (std::vector<uint32_t>{0, 0x3F800000}));
            EXPECT_EQ(F(kDevice + 0x5C0), 3.0f);
        } else {
            // With m(2,3) = 0 both formulas reduce to m(3,3).
            EXPECT_EQ(F(kDevice + 0x5B8), c.m33);
            EXPECT_EQ(F(kDevice + 0x5BC), c.m33);
        }
    }
    // Each of m(0,3), m(1,3) and m(2,3) must equal the zero: one off alone leaves the flag clear.
    for (int element : {3, 7, 11}) {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 1};
        m[element] = 0.125f;
        // The flag is set beforehand, so the routine itself has to clear it for each element.
        WriteWords(kDevice + 8, {0x43});
        SetMatrix(1, m);
        EXPECT_EQ(Flags(), 0x41u) << element;
    }
    // The comparisons use the image's zero: with it at 0.5 the m(2,2) = 0.5 case falls back.
    WriteFloat(kZero, 0.5f);
    // Column 3 is 0.5 throughout its first three rows and counts as zero now, so the flag, left
    // clear by the loop, is set.
    const float m[16] = {1, 0, 0, 0.5f, 0, 1, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.25f, 1};
    SetMatrix(1, m);
    EXPECT_EQ(ReadWords(kDevice + 0x5B8, 2), (std::vector<uint32_t>{0, 0x3F800000}));
    EXPECT_EQ(Flags(), 0x43u);
}

}  // namespace

// The projection of a point into a view, the actor entry and the frame mirrored through a
// plane against the models of their descriptions, bit for bit, on random points and frames
// and on the separating inputs (dot products whose large terms cancel, components near 2^53
// beside small ones), with the edge rows (clip values of +0.0 and -0.0, an outside point's
// untouched screen fields, z = 0, a screen y that is infinite or NaN, the row under every
// rounding mode). Each call checks every word it may not change: the records with room
// either side, the view, the clip globals and the image's tables.
#include <random>
#include <set>

#include "helpers_fixture.h"
#include "helpers_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_helpers_test;

// ---- the projection ----

constexpr uint32_t kClipLeft = 0x47542c, kClipTop = 0x475428, kClipRight = 0x475420, kClipBottom = 0x475424;

struct View {
    std::array<float, 12> frame{};  // origin, X, Y, Z
    float cx = 0, cy = 0, factor = 0, s236 = 0, s240 = 0, s244 = 0, s248 = 0;
};

double RoundedBy(uint16_t control, double v) {
    switch ((control >> 10) & 3) {
        case 0: return std::nearbyint(v);
        case 1: return std::floor(v);
        case 2: return std::ceil(v);
        default: return std::trunc(v);
    }
}

struct ProjectionTest : HelpersTest {
    std::mt19937 rng{0x1584f0};
    uint32_t view = 0, out = 0, point = 0;
    void SetUp() override {
        HelpersTest::SetUp();
        view = AllocData(256);
        for (uint32_t k = 0; k < 256; k += 4) WriteGuestU32(view + k, 0x7FC0DEAD);  // fields not read: NaNs
        out = AllocData(72) + 4;
        point = AllocData(20) + 4;
    }
    void Place(const View& v) {
        for (uint32_t k = 0; k < 12; ++k) SetF(view + 52 + 4 * k, v.frame[k]);
        SetF(view + 192, v.cx);
        SetF(view + 196, v.cy);
        SetF(view + 220, v.factor);
        SetF(view + 236, v.s236);
        SetF(view + 240, v.s240);
        SetF(view + 244, v.s244);
        SetF(view + 248, v.s248);
    }
    // Projects p against the model under the current control word; the screen fields keep
    // their fill when the point is outside. Returns eax.
    uint32_t Project(const View& v, const std::array<float, 3>& p) {
        Place(v);
        for (uint32_t k = 0; k < 3; ++k) SetF(point + 4 * k, p[k]);
        for (uint32_t k = 0; k < 72; k += 4) WriteGuestU32(out - 4 + k, 0xA5A50000 + k);
        const GuestSnapshot before = SnapshotGuest({{out - 4, 72}, {view, 256}, {point - 4, 20}, {kClipRight, 16},
                                                    {0x25c740, 14}, {0x29b498, 4}});
        const ModelledCall want = models::ModelViewProjectPoint(out, view, point, ctx.fpu_control);
        const uint32_t eax = CallCdecl(kProjectPoint, {out, view, point});
        EXPECT_EQ(eax & 0xFF, *want.eax & 0xFF);   // the outcode in al
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax & 0xFF;
    }
    View RandomView() {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), c(100.0f, 400.0f), s(0.3f, 1.7f);
        View v;
        for (float& f : v.frame) f = u(rng);
        for (int k = 0; k < 3; ++k) v.frame[k] *= 50.0f;
        v.cx = c(rng);
        v.cy = c(rng);
        v.factor = c(rng);
        v.s236 = s(rng);
        v.s240 = s(rng);
        v.s244 = s(rng);
        v.s248 = s(rng);
        return v;
    }
};

TEST_F(ProjectionTest, RandomPointsAndFramesMatchTheStepsBitForBit) {
    std::uniform_real_distribution<float> p(-80.0f, 80.0f);
    int inside = 0;
    for (int n = 0; n < 3000; ++n) {
        const View v = RandomView();
        const std::array<float, 3> q = {p(rng), p(rng), p(rng)};
        ctx.fpu_control = uint16_t(0x037F | ((n % 4) << 10));
        inside += Project(v, q) == 0;
        if (HasFailure()) {
            ADD_FAILURE() << "case " << n;
            return;
        }
    }
    EXPECT_GT(inside, 300);
    EXPECT_LT(inside, 2700);
}

// Points and axes whose dot products have two large terms that cancel (a sum in another
// order gives another f32), and clip values at the f32 neighbours of 0.
TEST_F(ProjectionTest, SeparatingInputsMatchTheModel) {
    SeparatingInputs in(0x1584f1);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int n = 0; n < 1500; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        View v = RandomView();
        std::array<float, 3> q = {in.Ordinary(), in.Ordinary(), in.Ordinary() + 60};
        if (n % 2 == 0) {
            const auto [a, b] = in.CancellingDot(3);
            for (int k = 0; k < 3; ++k) v.frame[k] = 0;
            q = {a[0], a[1], a[2]};
            const int axis = in.Index(3);
            for (int k = 0; k < 3; ++k) v.frame[3 + 3 * axis + k] = b[k];
        } else {
            v.s236 = in.NearF32(0.0f);
            v.s244 = in.NearF32(0.0f);
            q[0] = 0;
        }
        ctx.fpu_control = uint16_t(0x037F | ((n % 4) << 10));
        Project(v, q);
        if (HasFailure()) break;
    }
}

// The identity frame at the origin: view space is the point itself.
View Straight() {
    View v;
    v.frame = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    v.cx = 320.25f;
    v.cy = 240.75f;
    v.factor = 311.5f;
    v.s236 = v.s240 = v.s244 = v.s248 = 0.625f;
    return v;
}

TEST_F(ProjectionTest, AClipValueOfPlusZeroIsInsideAndMinusZeroOutside) {
    View v = Straight();
    // R = z x s244 - x with x = 0: +0.0 for s244 = +0.0, -0.0 for s244 = -0.0.
    v.s244 = 0.0f;
    Project(v, {0, 1, 2});
    EXPECT_EQ(ReadGuestU32(kClipRight), 0u);
    EXPECT_EQ(ReadGuestU8(out + 12), 0);
    v.s244 = -0.0f;
    Project(v, {0, 1, 2});
    EXPECT_EQ(ReadGuestU32(kClipRight), 0x80000000u);
    EXPECT_EQ(ReadGuestU8(out + 12), kRightBit);
    // Each side on its own, then all four.
    const std::pair<std::array<float, 3>, uint8_t> rows[] = {
        {{-5, 0, 2}, kLeftBit}, {{0, -5, 2}, kTopBit}, {{5, 0, 2}, kRightBit}, {{0, 5, 2}, kBottomBit},
        {{0, 0, -2}, kLeftBit | kTopBit | kRightBit | kBottomBit}};
    for (const auto& [q, code] : rows) {
        v = Straight();
        EXPECT_EQ(Project(v, q), code);
    }
}

TEST_F(ProjectionTest, TheOutcodeTablesEntryForANonNegativeValueIsRead) {
    View v = Straight();
    WriteBytes(0x25c74c, std::array<uint8_t, 1>{0x41}.data(), 1);  // left, non-negative
    const uint32_t eax = Project(v, {0, 1, 2});
    EXPECT_EQ(eax, 0x41u);
    EXPECT_EQ(ReadGuestU8(out + 12), 0x41);
    EXPECT_EQ(ReadWords(out + 16, 3), (std::vector<uint32_t>{0xA5A50014, 0xA5A50018, 0xA5A5001C}));
}

TEST_F(ProjectionTest, DepthZeroAndScreenValuesOutOfRange) {
    View v = Straight();
    // z = 0: the factor over +0.0 is +inf (NaN for a factor of 0); the point is outside.
    Project(v, {1, 1, 0});
    EXPECT_EQ(ReadGuestU32(out + 28), 0x7F800000u);
    v.factor = 0.0f;
    Project(v, {1, 1, 0});
    EXPECT_TRUE(std::isnan(GetF(out + 28)));
    // A tiny depth inside: w overflows to +inf; y > 0 makes the screen y +inf, y = 0 NaN.
    v = Straight();
    v.factor = 1e10f;
    v.s248 = 1.0f;
    for (float y : {1e-31f, 0.0f}) {
        ASSERT_EQ(Project(v, {0, y, 1e-30f}), 0u);
        EXPECT_EQ(ReadGuestU32(out + 24), 0x80000000u) << y;
    }
    EXPECT_TRUE(std::isnan(GetF(out + 20)));
    // Large but finite: past the 32-bit range.
    v = Straight();
    v.factor = 5e9f;
    ASSERT_EQ(Project(v, {0, 1, 2}), 0u);
    EXPECT_EQ(ReadGuestU32(out + 24), 0x80000000u);
}

TEST_F(ProjectionTest, TheRowUsesTheUnroundedScreenYUnderTheControlWord) {
    // z = 2 and a factor of 2: w = 1, so the screen y is cy + y. Near a half step the row
    // of the x87 screen y and the row of its stored f32 part differ; away from it the four
    // rounding modes give different rows.
    View v = Straight();
    v.factor = 2.0f;
    int differs_from_stored = 0;
    for (double target : {240.5 + 1e-6, 240.5 - 1e-6, 240.5 + 3e-6, 240.5 - 3e-6, 3.75, -3.25}) {
        v.cy = R(target + kRowOffset - 0.3);
        const float y = R(target + kRowOffset - v.cy);
        std::set<uint32_t> rows;
        for (uint16_t mode = 0; mode < 4; ++mode) {
            ctx.fpu_control = uint16_t(0x037F | (mode << 10));
            ASSERT_EQ(Project(v, {0, y, 2}), 0u) << target;
            rows.insert(ReadGuestU32(out + 24));
            const double stored_row = RoundedBy(ctx.fpu_control, double(GetF(out + 20)) - kRowOffset);
            differs_from_stored += uint32_t(int32_t(stored_row)) != ReadGuestU32(out + 24);
        }
        EXPECT_GT(rows.size(), 1u) << target;
    }
    EXPECT_GT(differs_from_stored, 0);
}

// ---- the actor entry ----

TEST_F(ProjectionTest, TheActorEntryHoldsTheLocationInTheFrameAndTheValues) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    SeparatingInputs in(0x158c71);
    const uint32_t frame = AllocData(48), actor = AllocData(700), entry = AllocData(32) + 4;
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        std::array<float, 12> f;
        for (float& x : f) x = u(rng) * 10.0f;
        std::array<float, 3> at = n == 0 ? std::array<float, 3>{f[0], f[1], f[2]}
                                         : std::array<float, 3>{u(rng) * 90, u(rng) * 90, u(rng) * 90};
        if (n % 2 == 1) {   // a location whose dot product with one axis cancels
            const auto [a, b] = in.CancellingDot(3);
            for (int k = 0; k < 3; ++k) {
                f[k] = 0;
                at[k] = a[k];
                f[3 + 3 * in.Index(3) + k] = b[k];
            }
        }
        for (uint32_t k = 0; k < 12; ++k) SetF(frame + 4 * k, f[k]);
        for (uint32_t k = 0; k < 3; ++k) SetF(actor + 620 + 4 * k, at[k]);
        WriteWords(entry - 4, {0xEEEE0000, 1, 2, 3, 4, 5, 6, 0xEEEE0018});
        const uint32_t first = 0xF1000000 + n, second = 0x5E000000 + n;
        const GuestSnapshot before = SnapshotGuest({{entry - 4, 32}, {frame, 48}, {actor + 616, 20}});
        const ModelledCall want = models::ModelViewActorEntryConstruct(entry, frame, actor, first, second);
        EXPECT_EQ(CallThiscall(kActorEntry, entry, {frame, actor, first, second}), *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        if (n == 0) EXPECT_EQ(ReadWords(entry, 3), (std::vector<uint32_t>{0, 0, 0}));  // at the frame's origin
        if (HasFailure()) break;
    }
}

// ---- the mirror ----

using Frame = std::array<float, 12>;
using Plane = std::array<float, 4>;

double Determinant(const Frame& f) {
    const float *x = &f[3], *y = &f[6], *z = &f[9];
    return x[0] * (double(y[1]) * z[2] - double(y[2]) * z[1]) - x[1] * (double(y[0]) * z[2] - double(y[2]) * z[0]) +
           x[2] * (double(y[0]) * z[1] - double(y[1]) * z[0]);
}

struct MirrorTest : HelpersTest {
    std::mt19937 rng{0x1588a0};
    uint32_t frame = 0, plane = 0, out = 0;
    void SetUp() override {
        HelpersTest::SetUp();
        frame = AllocData(56) + 4;
        plane = AllocData(56) + 4;
        out = AllocData(56) + 4;
    }
    void Put(uint32_t at, const float* v, int n) {
        for (int k = 0; k < n; ++k) SetF(at + 4 * k, v[k]);
    }
    Frame Get(uint32_t at) {
        Frame f;
        for (int k = 0; k < 12; ++k) f[k] = GetF(at + 4 * k);
        return f;
    }
    // The mirror against the model, with the frame, the plane and the output checked whole.
    uint32_t Mirror(const Frame& f, const Plane& p, uint32_t to) {
        Put(frame, f.data(), 12);
        Put(plane, p.data(), 4);
        const GuestSnapshot before = SnapshotGuest({{frame - 4, 56}, {plane - 4, 56}, {out - 4, 56}});
        const ModelledCall want = models::ModelCoords48MirrorByPlane(frame, to, plane);
        const uint32_t eax = CallThiscall(kMirror, frame, {to, plane});
        EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax;
    }
    Frame RandomRotation() {
        std::normal_distribution<double> g;
        double q[4] = {g(rng), g(rng), g(rng), g(rng)};
        const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& c : q) c /= s;
        const double a = q[0], b = q[1], c = q[2], d = q[3];
        std::uniform_real_distribution<float> o(-100.0f, 100.0f);
        return {o(rng), o(rng), o(rng),
                R(a * a + b * b - c * c - d * d), R(2 * (b * c + a * d)), R(2 * (b * d - a * c)),
                R(2 * (b * c - a * d)), R(a * a - b * b + c * c - d * d), R(2 * (c * d + a * b)),
                R(2 * (b * d + a * c)), R(2 * (c * d - a * b)), R(a * a - b * b - c * c + d * d)};
    }
    Plane RandomPlane() {
        std::normal_distribution<double> g;
        double n[3] = {g(rng), g(rng), g(rng)};
        const double s = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        std::uniform_real_distribution<float> w(-50.0f, 50.0f);
        return {R(n[0] / s), R(n[1] / s), R(n[2] / s), w(rng)};
    }
};

TEST_F(MirrorTest, RandomFramesAndPlanesMatchTheReflectionBitForBit) {
    for (int n = 0; n < 3000; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        const Frame f = RandomRotation();
        const Plane p = RandomPlane();
        EXPECT_EQ(Mirror(f, p, out), out);
        // A reflection turns the handedness over.
        EXPECT_NEAR(Determinant(Get(out)), -Determinant(f), 1e-4);
        if (HasFailure()) break;
    }
}

// Axes and origins whose dot products with the normal have two large terms that cancel:
// each axis's own order of the sum shows.
TEST_F(MirrorTest, SeparatingInputsMatchTheModel) {
    SeparatingInputs in(0x1588a1);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        Frame f = RandomRotation();
        Plane p = RandomPlane();
        const auto [a, b] = in.CancellingDot(3);
        const int at = 3 * in.Index(4);
        for (int k = 0; k < 3; ++k) {
            f[at + k] = a[k];
            p[k] = b[k];
        }
        if (in.Coin()) p[3] = in.Ordinary();
        Mirror(f, p, out);
        if (HasFailure()) break;
    }
}

TEST_F(MirrorTest, ThePlaneZEqualsZeroNegatesEveryZ) {
    const Frame f = {1.5f, -2.25f, 3.125f, 0.6f, 0.8f, 0.1f, -0.8f, 0.6f, -0.3f, 0.2f, 0.4f, 0.9f};
    Mirror(f, {0, 0, 1, 0}, out);
    const Frame got = Get(out);
    for (int k = 0; k < 12; k += 3) {
        EXPECT_EQ(got[k], f[k]);
        EXPECT_EQ(got[k + 1], f[k + 1]);
        EXPECT_EQ(got[k + 2], -f[k + 2]);
    }
}

TEST_F(MirrorTest, AnOriginInThePlaneStays) {
    const Frame f = {5, 6, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Mirror(f, {0, 0, 1, 3}, out);
    const Frame got = Get(out);
    EXPECT_EQ((std::array<float, 3>{got[0], got[1], got[2]}), (std::array<float, 3>{5, 6, 3}));
    EXPECT_EQ((std::array<float, 3>{got[9], got[10], got[11]}), (std::array<float, 3>{0, 0, -1}));
    // The plane 0.6 x + 0.8 y = 5 holds (3, 4, z).
    Mirror({3, 4, -7, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.6f, 0.8f, 0, 5}, out);
    EXPECT_NEAR(GetF(out), 3.0f, 1e-6);
    EXPECT_NEAR(GetF(out + 4), 4.0f, 1e-6);
    EXPECT_EQ(GetF(out + 8), -7.0f);
}

TEST_F(MirrorTest, TheResultMayOverwriteTheFrameOrThePlane) {
    for (int n = 0; n < 50; ++n) {
        const Frame f = RandomRotation();
        const Plane p = RandomPlane();
        EXPECT_EQ(Mirror(f, p, out), out);
        const Frame m = Get(out);
        EXPECT_EQ(Mirror(f, p, frame), frame);
        EXPECT_EQ(Get(frame), m);
        EXPECT_EQ(Mirror(f, p, plane), plane);
        EXPECT_EQ(Get(plane), m);
    }
}
}  // namespace TW_TEST_FILE_ID

// The base actor's matrices and transforms, bit for bit against the products evaluated
// here in double with one float rounding per stored element (what numpy's float64
// products rounded to float32 give), on seeded random inputs; and the identities that
// the rotations and transforms must satisfy with a real identity and sine table.
#include <cmath>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Matrix = std::array<float, 16>;

constexpr uint32_t kMultiply = 0x4e330, kTranslation = 0x4e160, kScale = 0x4e250, kRotation = 0x4e740,
                   kRotationInverse = 0x4ecb0, kLocalToWorld = 0x4df90, kWorldToLocal = 0x4ead0,
                   kCoordsToLocal = 0x4de80, kCoordsToWorld = 0x4df00, kUnrotate = 0x1c7f0, kRotate = 0x1c4a0;
constexpr uint32_t kSineTable = 0x2c521c, kIdentityMatrix = 0x2fa0c0, kIdentityFrame = 0x2c51a8, kUnit = 0x22f1d4;

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
float FromBits(uint32_t b) { return std::bit_cast<float>(b); }

Matrix RefMultiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = double(a[4 * i]) * b[j];
            for (int k = 1; k < 4; ++k) s += double(a[4 * i + k]) * b[4 * k + j];
            r[4 * i + j] = static_cast<float>(s);
        }
    return r;
}
Matrix Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
Matrix Scale(float x, float y, float z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }

class MatrixTest : public EngineFixture {
protected:
    std::mt19937 rng{20261217};

    void SetUp() override {
        EngineFixture::SetUp();
        // A sine table whose entries are not the true sines: a routine that computed its
        // own would differ.
        for (uint32_t i = 0; i < 16384; ++i)
            WriteFloat(kSineTable + 4 * i, static_cast<float>(std::sin(2 * std::numbers::pi * i / 16384.0) * 0.9993));
        WriteMatrix(kIdentityMatrix, RandomMatrix(2.0f));
        WriteFloat(kUnit, 1.0009f);
    }

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t Word() { return rng(); }
    Matrix RandomMatrix(float range) {
        Matrix m;
        for (float& v : m) v = Uniform(-range, range);
        return m;
    }
    void WriteMatrix(uint32_t a, const Matrix& m) {
        for (int i = 0; i < 16; ++i) WriteFloat(a + 4 * i, m[i]);
    }
    Matrix ReadMatrix(uint32_t a) {
        Matrix m;
        for (int i = 0; i < 16; ++i) m[i] = FromBits(ReadGuestU32(a + 4 * i));
        return m;
    }
    static std::vector<uint32_t> BitsOf(const Matrix& m) {
        std::vector<uint32_t> b;
        for (float v : m) b.push_back(Bits(v));
        return b;
    }
    float Sin(uint32_t a) { return FromBits(ReadGuestU32(kSineTable + 4 * ((a >> 2) & 0x3FFF))); }
    float Cos(uint32_t a) { return Sin(a + 0x4000); }

    Matrix Roll(uint32_t a) {
        float s = Sin(a), c = Cos(a);
        return {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1};
    }
    Matrix Pitch(uint32_t a) {
        float s = Sin(a), c = Cos(a);
        return {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
    }
    Matrix Yaw(uint32_t a) {
        float s = Sin(a), c = Cos(a);
        return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    }
    Matrix RefRotation(uint32_t p, uint32_t y, uint32_t r) {
        return RefMultiply(RefMultiply(RefMultiply(ReadMatrix(kIdentityMatrix), Roll(r)), Pitch(p)), Yaw(y));
    }
    Matrix RefInverse(uint32_t p, uint32_t y, uint32_t r) {
        return RefMultiply(RefMultiply(RefMultiply(ReadMatrix(kIdentityMatrix), Yaw(0u - y)), Pitch(0u - p)),
                           Roll(0u - r));
    }

    // A matrix-returning this-call with the arguments by value.
    Matrix Build(uint32_t routine, std::initializer_list<uint32_t> args) {
        uint32_t m = AllocData(64);
        EXPECT_EQ(CallThiscall(routine, m, args), m);
        return ReadMatrix(m);
    }

    // An actor: location, rotation, uniform scale, axis scale, pivot.
    struct Actor {
        float location[3];
        uint32_t rotation[3];
        float uniform;
        float axis[3];
        float pivot[3];
    };
    Actor RandomActor() {
        Actor a{};
        for (float& v : a.location) v = Uniform(-5000, 5000);
        for (uint32_t& v : a.rotation) v = Word();
        a.uniform = Uniform(0.1f, 4);
        for (float& v : a.axis) v = Uniform(0.1f, 4);
        for (float& v : a.pivot) v = Uniform(-50, 50);
        return a;
    }
    uint32_t MakeActor(const Actor& a) {
        uint32_t p = AllocData(1080);
        for (int c = 0; c < 3; ++c) {
            WriteFloat(p + 620 + 4 * c, a.location[c]);
            WriteGuestU32(p + 632 + 4 * c, a.rotation[c]);
            WriteFloat(p + 828 + 4 * c, a.axis[c]);
            WriteFloat(p + 840 + 4 * c, a.pivot[c]);
        }
        WriteFloat(p + 824, a.uniform);
        return p;
    }
    Matrix RefLocalToWorld(const Actor& a) {
        Matrix t1 = Translation(-a.pivot[0], -a.pivot[1], -a.pivot[2]);
        Matrix s = Scale(static_cast<float>(double(a.axis[0]) * a.uniform), static_cast<float>(double(a.axis[1]) * a.uniform),
                         static_cast<float>(double(a.axis[2]) * a.uniform));
        Matrix r = RefRotation(a.rotation[0], a.rotation[1], a.rotation[2]);
        Matrix t2 = Translation(a.location[0], a.location[1], a.location[2]);
        return RefMultiply(RefMultiply(RefMultiply(t1, s), r), t2);
    }
    Matrix RefWorldToLocal(const Actor& a) {
        const double one = FromBits(ReadGuestU32(kUnit));
        Matrix t1 = Translation(-a.location[0], -a.location[1], -a.location[2]);
        Matrix r = RefInverse(a.rotation[0], a.rotation[1], a.rotation[2]);
        float k[3];
        for (int c = 0; c < 3; ++c) k[c] = static_cast<float>((one / a.axis[c]) * (one / a.uniform));
        Matrix t2 = Translation(a.pivot[0], a.pivot[1], a.pivot[2]);
        return RefMultiply(RefMultiply(RefMultiply(t1, r), Scale(k[0], k[1], k[2])), t2);
    }
    Matrix Transform(uint32_t routine, uint32_t actor) {
        uint32_t m = AllocData(64);
        EXPECT_EQ(CallThiscall(routine, actor, {m}), m);
        return ReadMatrix(m);
    }

    // The true identity and sine table, and a unit of exactly 1, for the identities.
    void UseTrueConstants() {
        for (uint32_t i = 0; i < 16384; ++i)
            WriteFloat(kSineTable + 4 * i, static_cast<float>(std::sin(2 * std::numbers::pi * i / 16384.0)));
        WriteMatrix(kIdentityMatrix, Translation(0, 0, 0));
        WriteFloat(kUnit, 1.0f);
    }
    static void ExpectNear(const Matrix& a, const Matrix& b, float tolerance) {
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
    }
};

TEST_F(MatrixTest, ProductSumsInDoubleAndRoundsOnceAlsoIntoItsLeftOperand) {
    uint32_t a = AllocData(64), r = AllocData(64);
    // this-call on A (result, B by value): sixteen words of B after the result address.
    auto multiply = [&](uint32_t result, const Matrix& b) {
        ctx.ecx = a;
        PrepareCall({});
        const uint32_t marker = ReadGuestU32(ctx.esp);
        ctx.esp -= 68;
        WriteGuestU32(ctx.esp, marker);
        WriteGuestU32(ctx.esp + 4, result);
        for (int i = 0; i < 16; ++i) WriteFloat(ctx.esp + 8 + 4 * i, b[i]);
        LookupGuestFunction(kMultiply)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << "pops 68";
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        return ctx.eax;
    };
    for (int n = 0; n < 2000; ++n) {
        // Wide magnitudes with cancellation make a moved rounding or another sum order show.
        Matrix ma = RandomMatrix(n % 2 ? 1e4f : 3.0f), mb = RandomMatrix(n % 3 ? 1e-2f : 7e3f);
        if (n == 0) {
            // Element (0, 0) = 1 + 0 + 2^60 - 2^60: 0 in index order, 1 in any order that
            // adds the two large products first.
            ma[0] = 1, ma[1] = 0, ma[2] = 0x1p30f, ma[3] = 0x1p30f;
            mb[0] = 1, mb[4] = 0, mb[8] = 0x1p30f, mb[12] = -0x1p30f;
            ASSERT_EQ(RefMultiply(ma, mb)[0], 0.0f);
        }
        WriteMatrix(a, ma);
        const Matrix ref = RefMultiply(ma, mb);
        ASSERT_EQ(multiply(r, mb), r);
        ASSERT_EQ(BitsOf(ReadMatrix(r)), BitsOf(ref)) << n;
        ASSERT_EQ(BitsOf(ReadMatrix(a)), BitsOf(ma));
        // The result pointer may be A itself.
        ASSERT_EQ(multiply(a, mb), a);
        ASSERT_EQ(BitsOf(ReadMatrix(a)), BitsOf(ref)) << n;
    }
}

TEST_F(MatrixTest, TranslationAndScaleRows) {
    const float x = -3.25f, y = 1e-3f, z = 7777.5f;
    EXPECT_EQ(BitsOf(Build(kTranslation, {Bits(x), Bits(y), Bits(z)})), BitsOf(Translation(x, y, z)));
    EXPECT_EQ(BitsOf(Build(kScale, {Bits(x), Bits(y), Bits(z)})), BitsOf(Scale(x, y, z)));
}

// The identity at 0x2fa0c0 is a random matrix here, so dropping or compiling in the first
// product shows; angles over the whole 32-bit range, with bits the table ignores.
TEST_F(MatrixTest, RotationsFollowTheTableAndIgnoreWholeTurns) {
    for (int n = 0; n < 1000; ++n) {
        const uint32_t p = Word(), y = Word(), r = Word();
        const Matrix forward = Build(kRotation, {p, y, r}), inverse = Build(kRotationInverse, {p, y, r});
        ASSERT_EQ(BitsOf(forward), BitsOf(RefRotation(p, y, r))) << n;
        ASSERT_EQ(BitsOf(inverse), BitsOf(RefInverse(p, y, r))) << n;
        ASSERT_EQ(BitsOf(Build(kRotation, {p + 65536, y - 65536 * 3, r + 0x7FFF0000})), BitsOf(forward));
        ASSERT_EQ(BitsOf(Build(kRotationInverse, {p - 65536, y + 65536, r + 0x10000})), BitsOf(inverse));
    }
}

TEST_F(MatrixTest, RotationTimesItsInverseIsTheIdentity) {
    UseTrueConstants();
    const Matrix identity = Translation(0, 0, 0);
    EXPECT_EQ(BitsOf(Build(kRotation, {0, 0, 0})), BitsOf(identity));
    EXPECT_EQ(BitsOf(Build(kRotationInverse, {0, 0, 0})), BitsOf(identity));
    // Angles on whole table steps: otherwise sin(-a) and sin(a) come from entries one step
    // apart (the index of -a is not minus the index of a), and the product is off by that.
    for (int n = 0; n < 200; ++n) {
        const uint32_t p = Word() & ~3u, y = Word() & ~3u, r = Word() & ~3u;
        const Matrix forward = Build(kRotation, {p, y, r});
        const Matrix inverse = Build(kRotationInverse, {p, y, r});
        ExpectNear(RefMultiply(forward, inverse), identity, 2e-6f);
    }
    // The closed form of the rotation.
    const uint32_t p = 0x1234, y = 0x9876, r = 0x4321;
    const double sp = Sin(p), cp = Cos(p), sy = Sin(y), cy = Cos(y), sr = Sin(r), cr = Cos(r);
    const Matrix closed{float(cp * cy), float(cp * sy), float(sp), 0,
                        float(sr * sp * cy - cr * sy), float(sr * sp * sy + cr * cy), float(-sr * cp), 0,
                        float(-(cr * sp * cy + sr * sy)), float(cy * sr - cr * sp * sy), float(cr * cp), 0,
                        0, 0, 0, 1};
    ExpectNear(Build(kRotation, {p, y, r}), closed, 1e-6f);
}

// The partial products live in the routine's frame: guest memory outside it (here the
// low words, which the console does not map) stays as it was.
TEST_F(MatrixTest, ActorTransformsFollowTheirProducts) {
    std::vector<uint32_t> canary(64);
    for (uint32_t i = 0; i < 64; ++i) canary[i] = 0x5A000000u + i;
    for (uint32_t i = 0; i < 64; ++i) WriteGuestU32(4 * i, canary[i]);
    for (int n = 0; n < 500; ++n) {
        const Actor a = RandomActor();
        const uint32_t actor = MakeActor(a);
        const Matrix local_to_world = Transform(kLocalToWorld, actor);
        ASSERT_EQ(BitsOf(local_to_world), BitsOf(RefLocalToWorld(a))) << n;
        const Matrix world_to_local = Transform(kWorldToLocal, actor);
        ASSERT_EQ(BitsOf(world_to_local), BitsOf(RefWorldToLocal(a))) << n;
    }
    EXPECT_EQ(ReadWords(0, 64), canary);
}

TEST_F(MatrixTest, LocalToWorldIsRotationThenTranslationAndWorldToLocalUndoesIt) {
    UseTrueConstants();
    for (int n = 0; n < 100; ++n) {
        Actor a = RandomActor();
        a.uniform = 1;
        for (int c = 0; c < 3; ++c) a.axis[c] = 1, a.pivot[c] = 0, a.rotation[c] &= ~3u;
        const uint32_t actor = MakeActor(a);
        const Matrix to_world = Transform(kLocalToWorld, actor);
        const Matrix rotation = Build(kRotation, {a.rotation[0], a.rotation[1], a.rotation[2]});
        Matrix expected = rotation;
        for (int c = 0; c < 3; ++c) expected[12 + c] = a.location[c];
        ExpectNear(to_world, expected, 1e-6f);
        ExpectNear(RefMultiply(Transform(kWorldToLocal, actor), to_world), Translation(0, 0, 0), 2e-3f);
    }
}

TEST_F(MatrixTest, ZeroScaleGivesInfinitiesWithoutATrap) {
    Actor a = RandomActor();
    a.uniform = 0;
    Matrix m = Transform(kWorldToLocal, MakeActor(a));
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](float v) { return !std::isfinite(v); }));
    a = RandomActor();
    a.axis[1] = 0;
    m = Transform(kWorldToLocal, MakeActor(a));
    EXPECT_TRUE(std::isinf(m[5]) || std::isnan(m[5]));
    EXPECT_EQ(BitsOf(m), BitsOf(RefWorldToLocal(a)));
}

// The frames: the identity frame (random here) turned by the frame routines, its origin
// moved by the location with one float rounding per component.
TEST_F(MatrixTest, CoordinateFramesTurnTheIdentityFrame) {
    uint32_t frame = AllocData(48), result = AllocData(48);
    for (int n = 0; n < 300; ++n) {
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, Uniform(-2, 2));
        const Actor a = RandomActor();
        const uint32_t actor = MakeActor(a);
        // To local: unrotate, then origin + location.
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, ReadGuestU32(kIdentityFrame + 4 * i));
        CallThiscall(kUnrotate, frame, {actor + 632});
        for (uint32_t c = 0; c < 3; ++c)
            WriteFloat(frame + 4 * c, static_cast<float>(double(FromBits(ReadGuestU32(frame + 4 * c))) + a.location[c]));
        ASSERT_EQ(CallThiscall(kCoordsToLocal, actor, {result}), result);
        ASSERT_EQ(ReadWords(result, 12), ReadWords(frame, 12)) << n;
        // To world: origin - location, then rotate.
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, ReadGuestU32(kIdentityFrame + 4 * i));
        for (uint32_t c = 0; c < 3; ++c)
            WriteFloat(frame + 4 * c, static_cast<float>(double(FromBits(ReadGuestU32(frame + 4 * c))) - a.location[c]));
        CallThiscall(kRotate, frame, {actor + 632});
        ASSERT_EQ(CallThiscall(kCoordsToWorld, actor, {result}), result);
        ASSERT_EQ(ReadWords(result, 12), ReadWords(frame, 12)) << n;
    }
}

}  // namespace TW_TEST_FILE_ID

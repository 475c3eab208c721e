// object208_b's track lookups against a model of the key selection over a remap block read
// as bytes and as words, the packed rotation keys against a double model of the quaternion
// with libm's sine and cosine on seeded random angles, bit for bit, the release of the key
// tables, and the class links of object2004 and object208_b.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/particles/actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTrackRotation = 0xb6f30, kTrackPosition = 0xb6fa0, kQuat = 0xb6c50, kQuatB6c4c = 0xb6c4c,
                   kFreeTables = 0xb6b10, kDestroyForward = 0xb6b60, kLink208 = 0xb6e20, kLink2004 = 0xb8360;
constexpr uint32_t kMathSin = 0x13430, kMathCos = 0x13440, kDestroyBase = 0x3b650;
constexpr uint32_t kScale1 = 0x2311e8, kScale2 = 0x2311e0, kScale3 = 0x2311c8;
// The angle scales, each with a full mantissa, so that a rounding point moved or a scale
// compiled in changes the results.
constexpr uint32_t kScale1Bits = 0x38C90FDB;  // about 2 pi / 65536
constexpr double kScale2Value = 0.49731337151132657, kScale3Value = 1.0123456789012345;
constexpr uint32_t kFrames = 7;

struct TracksTest : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        WriteWords(kScale1, {kScale1Bits});
        WriteDouble(kScale2, kScale2Value);
        WriteDouble(kScale3, kScale3Value);
        for (const bool is_sin : {true, false})
            Fake(is_sin ? kMathSin : kMathCos, [this, is_sin](GuestContext* c) {
                const float x = Float(ReadGuestU32(c->esp + 4));
                angle_calls.push_back({is_sin ? 1u : 0u, Bits(x)});
                guest::FpuPush(c, is_sin ? std::sin(double(x)) : std::cos(double(x)));
                c->esp += 4;
            });
    }
    // The quaternion of three angles formed in double with its f32 rounding points, as four
    // f32 bit patterns.
    static std::vector<uint32_t> Model(int16_t a0, int16_t a1, int16_t a2) {
        const double k1 = Float(kScale1Bits);
        float h[3];
        const int16_t a[3] = {a0, a1, a2};
        for (int i = 0; i < 3; ++i) h[i] = float(((k1 * a[i]) * kScale2Value) * kScale3Value);
        const double c0 = float(std::cos(double(h[0]))), c1 = float(std::cos(double(h[1]))),
                     c2 = float(std::cos(double(h[2]))), s0 = float(std::sin(double(h[0]))),
                     s1 = float(std::sin(double(h[1]))), s2 = std::sin(double(h[2]));
        const double p = float(c0 * c2), q = float(s0 * s2);
        return {Bits(float(s1 * (c0 * s2) - c1 * (c2 * s0))), Bits(float(-c1 * q - s1 * p)),
                Bits(float(s1 * (c2 * s0) - c1 * (c0 * s2))), Bits(float(c1 * p + s1 * q))};
    }
    std::vector<uint32_t> Quaternion(uint32_t entry, uint32_t key) {
        const uint32_t out = AllocData(16);
        WriteWords(out, {0xDEADBEE0, 0xDEADBEE1, 0xDEADBEE2, 0xDEADBEE3});
        EXPECT_EQ(CallThiscall(entry, key, {out}), out);
        return ReadWords(out, 4);
    }
    std::vector<std::pair<uint32_t, uint32_t>> angle_calls;  // (1 sine / 0 cosine, argument bits)
};

// The zero key gives (0, -0, 0, 1); seeded random angles, negative ones sign-extended, match
// the model bit for bit, with the six calls in their order; the entry before the routine runs it.
TEST_F(TracksTest, RotationKeysMatchTheModel) {
    const uint32_t key = AllocData(16);
    WriteWords(key, {0, 0, 0xFFFF0000});  // the next key's words beside it
    EXPECT_EQ(Quaternion(kQuat, key), (std::vector<uint32_t>{0, 0x80000000, 0, 0x3F800000}));
    std::mt19937 rng(0x3A7B1C);
    for (int n = 0; n < 3000; ++n) {
        const uint16_t a[3] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
        WriteWords(key, {uint32_t(a[0]) | uint32_t(a[1]) << 16, uint32_t(a[2]) | 0xA5A50000u});
        angle_calls.clear();
        const std::vector<uint32_t> got = Quaternion(n % 2 ? kQuatB6c4c : kQuat, key);
        ASSERT_EQ(got, Model(int16_t(a[0]), int16_t(a[1]), int16_t(a[2]))) << a[0] << " " << a[1] << " " << a[2];
        if (n < 8) {
            const double k1 = Float(kScale1Bits);
            std::vector<std::pair<uint32_t, uint32_t>> want;
            for (uint32_t fn : {0u, 1u})
                for (int i = 0; i < 3; ++i)
                    want.push_back({fn, Bits(float(((k1 * int16_t(a[i])) * kScale2Value) * kScale3Value))});
            EXPECT_EQ(angle_calls, want);
        }
    }
}

// Track entries of remap kinds 0, 1, 2 and 255 over one remap block: kind 0 takes the frame,
// kind 1 a byte of the block, any other kind a word; the rotation adds the track's key base
// always, the position only with bit 0x02 of +96 (its neighbours hold garbage).
TEST_F(TracksTest, TrackLookupsSelectTheirKeys) {
    const uint32_t o = AllocData(208), entries = AllocData(32), block = AllocData(5 * kFrames * 2);
    const uint32_t rotations = AllocData(6 * 0x800), positions = AllocData(16);
    std::mt19937 rng(0x208B);
    for (uint32_t i = 0; i < 6 * 0x800; i += 4) WriteWords(rotations + i, {uint32_t(rng())});
    for (uint32_t i = 0; i < 5 * kFrames; ++i) {
        const uint16_t word = uint16_t(0x0100 + 0x0B * i);
        WriteBytes(block + 2 * i, &word, 2);
    }
    // (base, row, kind): the kind and the row are bytes beside the base.
    const uint32_t tracks[][3] = {{0x0102, 3, 0}, {0x0203, 2, 1}, {0x0031, 1, 2}, {0x0044, 4, 255}, {0x0077, 1, 0}};
    for (uint32_t t = 0; t < 5; ++t)
        WriteWords(entries + 4 * t, {tracks[t][0] | tracks[t][1] << 16 | tracks[t][2] << 24});
    WriteWords(o + 52, {kFrames});
    WriteWords(o + 124, {rotations});
    WriteWords(o + 136, {positions});
    WriteWords(o + 148, {block});
    WriteWords(o + 156, {entries});
    auto key = [&](uint32_t t, uint32_t f) -> uint32_t {
        const uint32_t kind = tracks[t][2], i = tracks[t][1] * kFrames + f;
        if (kind == 0) return f;
        return kind == 1 ? ReadGuestU8(block + i) : ReadGuestU16(block + 2 * i);
    };
    for (uint32_t flags : {0xA5FDFFF5u, 0x5A020002u}) {
        WriteWords(o + 96, {flags});
        const bool per_track = (flags & 2) != 0;
        for (uint32_t t = 0; t < 5; ++t)
            for (uint32_t f : {0u, 3u, 6u}) {
                SCOPED_TRACE(testing::Message() << "track " << t << " frame " << f << " flags " << std::hex << flags);
                const uint32_t k = key(t, f), base = tracks[t][0];
                EXPECT_EQ(CallThiscall(kTrackPosition, o, {t, f}), positions + 12 * (k + (per_track ? base : 0)));
                const uint32_t out = AllocData(16);
                EXPECT_EQ(CallThiscall(kTrackRotation, o, {out, t, f}), out);
                const uint32_t record = rotations + 6 * (k + base);
                EXPECT_EQ(ReadWords(out, 4), Model(int16_t(ReadGuestU16(record)), int16_t(ReadGuestU16(record + 2)),
                                                   int16_t(ReadGuestU16(record + 4))));
            }
    }
    // Two kind-0 tracks with different bases share a position key without the bit.
    WriteWords(o + 96, {0xFFFFFFFD});
    const uint32_t track0_key = CallThiscall(kTrackPosition, o, {0, 5});
    EXPECT_EQ(track0_key, CallThiscall(kTrackPosition, o, {4, 5}));
}

// The remap block, the track entries and the track bytes freed in that order, each through
// the allocator object the global holds at that moment, the fields kept; then the root
// object's step on the object, whose answer is the routine's. 0xb6b60 is that step alone.
TEST_F(TracksTest, FreeingTheTablesThenTheRootStep) {
    std::vector<std::vector<uint32_t>> frees;
    uint32_t allocators[2];
    for (uint32_t n = 0; n < 2; ++n) {
        allocators[n] = AllocData(8);
        const uint32_t vtable = AllocData(12);
        WriteWords(allocators[n], {vtable});
        WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&, n](GuestContext* c, const std::vector<uint32_t>& a) {
                       frees.push_back({n, c->ecx, a[0]});
                       WriteGuestU32(0x2961a0, allocators[1 - n]);  // the next free finds the other
                       return 0u;
                   }))});
    }
    std::vector<uint32_t> steps;
    Fake(kDestroyBase, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(c->ecx);
             return 0x0DE57B0Eu;
         }));
    WriteWords(0x2961a0, {allocators[0]});
    const uint32_t o = AllocData(208);
    WriteWords(o + 148, {0xB1000148, 0x99, 0xB1000156, 0});
    EXPECT_EQ(CallThiscall(kFreeTables, o), 0x0DE57B0Eu);
    EXPECT_EQ(frees, (std::vector<std::vector<uint32_t>>{
                         {0, allocators[0], 0xB1000148}, {1, allocators[1], 0xB1000156}, {0, allocators[0], 0}}));
    EXPECT_EQ(steps, std::vector<uint32_t>{o});
    EXPECT_EQ(ReadWords(o + 148, 4), (std::vector<uint32_t>{0xB1000148, 0x99, 0xB1000156, 0}));
    EXPECT_EQ(CallThiscall(kDestroyForward, o + 8), 0x0DE57B0Eu);
    EXPECT_EQ(steps, (std::vector<uint32_t>{o, o + 8}));
}

// object2004's parent object360 is registered (with the game package) and linked on demand.
TEST_F(TracksTest, Object2004LinkRegistersItsParentOnDemand) {
    ExpectLinkRegistersTheParentOnDemand(kLink2004, 0x448bac, 0x448b8c, 0xb02d0, 0xae330);
}

// object208_b's parent and within-class, the root class, and its class-of, the metaclass,
// are each registered with the core package text and linked when their globals are 0.
TEST_F(TracksTest, Object208BLinkRegistersTheRootAndMetaclassOnDemand) {
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    const uint32_t own = Record(0, 0xD0D0D0D0);
    for (uint32_t init : {0u, 1u}) {
        WriteWords(0x448ba8, {own});
        WriteWords(kRootGlobal, {0});
        WriteWords(kMetaclassGlobal, {0});
        calls.clear();
        registered.clear();
        initialised = init;
        CallCdecl(kLink208, {});
        const uint32_t root = ReadGuestU32(kRootGlobal), meta = ReadGuestU32(kMetaclassGlobal);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                             {0x39c20, 0x229908}, {0x37340, root}, {0x18ee0, 0x229908}, {0x194a0, meta}}));
        EXPECT_EQ(ReadGuestU32(own + 40), root);
        EXPECT_EQ(ReadGuestU32(own + 1184), root);
        EXPECT_EQ(ReadGuestU32(own + 36), meta);
        // The finishing step once the object system has started.
        EXPECT_EQ(registered, init ? std::vector<uint32_t>{own} : std::vector<uint32_t>{});
    }
}

}  // namespace TW_TEST_FILE_ID

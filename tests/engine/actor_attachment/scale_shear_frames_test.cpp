// Frames with two scale-and-shear records: undoing a record against its formula on random
// frames and records (bit for bit, with the engine's own snap and frame product), the
// round trip through the record's application, the actor's frame and its inverse against
// their step order, and the placement copy.
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFromAxisSwitch = 0x6e090, kBuild = 0x6e1b0, kBuildInverse = 0x6df90, kPlacementCopy = 0x6e2d0;
constexpr uint32_t kSnap = 0x51ba0, kApplyAxis = 0x51fa0, kTransform = 0x1c3f0, kRotate = 0x1c4a0,
                   kUnrotate = 0x1c7f0, kBoundsRebuild = 0xb2930;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kShearTable = 0x6e198, kSineTable = 0x2c521c;

// The entry of the shear frame that each jump target stores into.
constexpr std::pair<uint32_t, uint32_t> kTargets[] = {{0x6e138, 16}, {0x6e144, 20}, {0x6e150, 24},
                                                      {0x6e15c, 32}, {0x6e168, 36}, {0x6e174, 40}};
// The table in an order of its own: axis i + 1 selects kTargets[kTableOrder[i]].
constexpr int kTableOrder[] = {3, 0, 5, 1, 4, 2};

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float Flt(double d) { return static_cast<float>(d); }

struct ScaleShearTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // An "identity" frame of distinctive values: a constant compiled in shows.
        const float identity[12] = {0.03125f, -0.0625f,     0.09375f,   1.0078125f, 0.015625f,    -0.0234375f,
                                    0.01171875f, 0.9921875f, 0.02734375f, -0.01953125f, 0.0078125f, 1.01171875f};
        SetIdentity(identity);
        std::vector<uint32_t> table;
        for (int i : kTableOrder) table.push_back(kTargets[i].first);
        WriteWords(kShearTable, {table[0], table[1], table[2], table[3], table[4], table[5]});
        // The record application's own table.
        WriteWords(0x52084, {0x51fda, 0x51fe0, 0x51fe6, 0x51fec, 0x51ff2, 0x51ff8});
        // The snap's thresholds and results.
        const std::pair<uint32_t, float> snap[] = {{0x23d0b8, -2.5f},   {0x23d0b4, 3.125f},  {0x23d0b0, 2.75f},
                                                   {0x23d0ac, -1.875f}, {0x23d0a8, -0.8125f}, {0x23d0a4, 1.625f},
                                                   {0x22f334, 0.71875f}, {0x23d0a0, -0.5625f}, {0x23d09c, 0.59375f},
                                                   {0x22a038, 0.046875f}};
        for (auto [a, v] : snap) WriteFloat(a, v);
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, Flt(std::sin(2 * M_PI * i / 0x4000)));
        Fake(kBoundsRebuild, Stdcall(0, [this](GuestContext* c, const auto&) {
                 rebuilds.push_back(c->ecx);
                 return 0u;
             }));
    }
    void SetIdentity(const float (&f)[12]) {
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, f[i]);
    }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t RandomFrame() {
        const uint32_t f = AllocData(48);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(f + 4 * i, Uniform(-4, 4));
        return f;
    }
    uint32_t Record(float sx, float sy, float sz, float shear, uint8_t axis) {
        const uint32_t s = AllocData(20);
        WriteWords(s, {Bits(sx), Bits(sy), Bits(sz), Bits(shear), 0xA5B6C700u | axis});
        return s;
    }
    float Scale() {
        const float size = Uniform(0.25f, 4);  // before its sign: the operands of * have no order
        return size * (rng() & 1 ? -1 : 1);
    }
    // Scales x, y, z and the shear in [-shear, shear], drawn in that order.
    uint32_t RandomRecord(uint8_t axis, float shear = 3.5f) {
        const float x = Scale(), y = Scale(), z = Scale(), s = Uniform(-shear, shear);
        return Record(x, y, z, s, axis);
    }
    // The engine's snap of a shear amount, as f32.
    float Snap(uint32_t bits) {
        const uint32_t top = ctx.top;
        CallCdecl(kSnap, {bits});
        const double v = ctx.st[ctx.top];
        ctx.top = top;
        return Flt(v);
    }
    uint32_t Copy(uint32_t frame) {
        const uint32_t c = AllocData(48);
        for (uint32_t i = 0; i < 48; i += 4) WriteGuestU32(c + i, ReadGuestU32(frame + i));
        return c;
    }
    // Undoing record s on frame f, step by step; the product is the engine's.
    std::vector<uint32_t> ReferenceUndo(uint32_t f, uint32_t s) {
        const uint32_t g = Copy(f);
        for (uint32_t axis = 12; axis < 48; axis += 12)
            for (uint32_t c = 0; c < 12; c += 4)
                WriteFloat(g + axis + c, Flt(double(ReadFloat(g + axis + c)) / ReadFloat(s + c)));
        for (uint32_t c = 0; c < 12; c += 4) WriteFloat(g + c, Flt(double(ReadFloat(s + c)) * ReadFloat(g + c)));
        const uint32_t l = Copy(kIdentityFrame);
        const float t = Snap(ReadGuestU32(s + 12));
        const uint32_t axis = ReadGuestU8(s + 16);
        if (axis >= 1 && axis <= 6) WriteFloat(l + kTargets[kTableOrder[axis - 1]].second, -t);
        CallThiscall(kTransform, g, {l});
        return ReadWords(g, 12);
    }
    float ReadFloat(uint32_t a) {
        const uint32_t b = ReadGuestU32(a);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    uint32_t Actor() {
        const uint32_t a = AllocData(1200);
        for (uint32_t i = 0; i < 1200; i += 4) WriteGuestU32(a + i, 0xAC700000 + i);
        for (uint32_t c = 0; c < 12; c += 4) {
            WriteFloat(a + 620 + c, Uniform(-500, 500));
            WriteFloat(a + 840 + c, Uniform(-20, 20));
        }
        WriteWords(a + 632, {uint32_t(rng() & 0xFFFF), uint32_t(rng() & 0xFFFF), uint32_t(rng() & 0xFFFF)});
        return a;
    }
    void PutRecord(uint32_t actor, uint32_t offset, uint32_t record) {
        for (uint32_t i = 0; i < 20; i += 4) WriteGuestU32(actor + offset + i, ReadGuestU32(record + i));
    }

    std::mt19937 rng{0x5CA1E5};
    std::vector<uint32_t> rebuilds;
};

// Every shear axis (0, 1-6, 7 and 255: scale only) on random frames and records, bit for
// bit; eax = the frame, the record unchanged.
TEST_F(ScaleShearTest, UndoingARecordFollowsItsFormula) {
    for (int n = 0; n < 2000; ++n) {
        const uint8_t axes[] = {0, 1, 2, 3, 4, 5, 6, 7, 255, 0x80};
        const uint32_t f = RandomFrame(), s = RandomRecord(axes[n % 10]);
        const std::vector<uint32_t> want = ReferenceUndo(f, s), record = ReadWords(s, 5);
        ASSERT_EQ(CallThiscall(kFromAxisSwitch, f, {s}), f);
        ASSERT_EQ(ReadWords(f, 12), want) << n;
        ASSERT_EQ(ReadWords(s, 5), record);
    }
}

// A zero scale: the axis components it divides are infinite or NaN and the origin
// component it multiplies is 0 (or NaN); the others follow the formula.
TEST_F(ScaleShearTest, AZeroScale) {
    const uint32_t f = RandomFrame(), s = Record(0.0f, 2.0f, -0.5f, 0.25f, 0);
    WriteFloat(f + 0, 3.0f);
    WriteFloat(f + 12, 0.0f);  // 0 / 0
    const std::vector<uint32_t> want = ReferenceUndo(f, s);
    CallThiscall(kFromAxisSwitch, f, {s});
    EXPECT_EQ(ReadWords(f, 12), want);
    EXPECT_TRUE(std::isnan(ReadFloat(f + 12)));
    EXPECT_TRUE(std::isinf(ReadFloat(f + 24)) || std::isnan(ReadFloat(f + 24)));
}

// With the true identity frame, undoing after applying gives the frame back within f32.
TEST_F(ScaleShearTest, UndoingAnAppliedRecordGivesTheFrameBack) {
    SetIdentity({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (int n = 0; n < 500; ++n) {
        const uint32_t f = RandomFrame(), s = RandomRecord(0), g = Copy(f);
        CallThiscall(kApplyAxis, g, {s});
        CallThiscall(kFromAxisSwitch, g, {s});
        for (uint32_t i = 0; i < 48; i += 4)
            ASSERT_NEAR(ReadFloat(g + i), ReadFloat(f + i), 4e-6 * (1 + std::fabs(ReadFloat(f + i)))) << n << " " << i;
    }
}

// A table word that is none of the six targets stops naming the table.
TEST_F(ScaleShearTest, AnUnknownTableTargetStops) {
    WriteWords(kShearTable + 8, {0x6e13c});
    const uint32_t f = RandomFrame(), s = RandomRecord(3);
    EXPECT_EXIT(CallThiscall(kFromAxisSwitch, f, {s}), testing::ExitedWithCode(1),
                "jump table at 0006E198 went to unknown target 0006E13C");
}

// The actor's frame and its inverse against their steps, with the engine's own record,
// rotation and product routines; eax = the result, 48 bytes written there only.
TEST_F(ScaleShearTest, ActorFramesFollowTheirSteps) {
    for (int n = 0; n < 300; ++n) {
        const uint32_t a = Actor();
        PutRecord(a, 1100, RandomRecord(rng() % 8));
        PutRecord(a, 1120, RandomRecord(rng() % 8));
        // Forward: minus the location, second record, rotation, first record, plus the offset.
        uint32_t w = Copy(kIdentityFrame);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(w + c, Flt(double(ReadFloat(kIdentityFrame + c)) - ReadFloat(a + 620 + c)));
        CallThiscall(kApplyAxis, w, {a + 1120});
        CallThiscall(kRotate, w, {a + 632});
        CallThiscall(kApplyAxis, w, {a + 1100});
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(w + c, Flt(double(ReadFloat(w + c)) - double(-ReadFloat(a + 840 + c))));
        const uint32_t r = AllocData(56);
        WriteWords(r + 48, {0x0E0E0E0E, 0x0F0F0F0F});
        ASSERT_EQ(CallThiscall(kBuild, a, {r}), r);
        ASSERT_EQ(ReadWords(r, 12), ReadWords(w, 12)) << n;
        ASSERT_EQ(ReadWords(r + 48, 2), (std::vector<uint32_t>{0x0E0E0E0E, 0x0F0F0F0F}));
        // Inverse: minus the offset, first record undone, rotation undone, second record
        // undone, plus the location.
        w = Copy(kIdentityFrame);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(w + c, Flt(double(ReadFloat(w + c)) + double(-ReadFloat(a + 840 + c))));
        CallThiscall(kFromAxisSwitch, w, {a + 1100});
        CallThiscall(kUnrotate, w, {a + 632});
        CallThiscall(kFromAxisSwitch, w, {a + 1120});
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(w + c, Flt(double(ReadFloat(w + c)) + ReadFloat(a + 620 + c)));
        ASSERT_EQ(CallThiscall(kBuildInverse, a, {r}), r);
        ASSERT_EQ(ReadWords(r, 12), ReadWords(w, 12)) << n;
    }
}

// With the true identity frame, no rotation, uniform scales and no shear, the frame's
// product with its inverse has the unit axes. The engine's frame product measures one
// frame's axes along the other's: with a rotation (or unequal scales) it is no
// composition of the two maps, so the next test checks the inverse on points instead.
TEST_F(ScaleShearTest, TheInverseUndoesTheFrame) {
    SetIdentity({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (int n = 0; n < 100; ++n) {
        const uint32_t a = Actor();
        const float s1 = Scale(), s2 = Scale();
        WriteWords(a + 632, {0, 0, 0});
        PutRecord(a, 1100, Record(s1, s1, s1, Uniform(-3, 3), 0));
        PutRecord(a, 1120, Record(s2, s2, s2, Uniform(-3, 3), 0));
        const uint32_t w = AllocData(48), v = AllocData(48);
        CallThiscall(kBuild, a, {w});
        CallThiscall(kBuildInverse, a, {v});
        CallThiscall(kTransform, v, {w});
        const float unit[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (uint32_t i = 3; i < 12; ++i) ASSERT_NEAR(ReadFloat(v + 4 * i), unit[i], 2e-3) << n << " " << i;
    }
}

// The inverse undoes the frame as a map of points, with a rotation and unequal scales
// (shear axis 0): a point taken into the frame by one and back by the other is itself
// again, either way round. The rotation's order and the scale's side would show here.
TEST_F(ScaleShearTest, TheInverseMapsPointsBack) {
    SetIdentity({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A point measured along a frame's axes from its origin, in double.
    const auto into = [this](uint32_t frame, const std::array<double, 3>& p) {
        std::array<double, 3> d, out;
        for (uint32_t c = 0; c < 3; ++c) d[c] = p[c] - ReadFloat(frame + 4 * c);
        for (uint32_t axis = 0; axis < 3; ++axis) {
            out[axis] = 0;
            for (uint32_t c = 0; c < 3; ++c) out[axis] += d[c] * ReadFloat(frame + 12 + 12 * axis + 4 * c);
        }
        return out;
    };
    for (int n = 0; n < 200; ++n) {
        const uint32_t a = Actor();
        PutRecord(a, 1100, RandomRecord(n % 2 ? 0 : 7, 3));
        PutRecord(a, 1120, RandomRecord(n % 2 ? 255 : 0, 3));
        const uint32_t w = AllocData(48), v = AllocData(48);
        CallThiscall(kBuild, a, {w});
        CallThiscall(kBuildInverse, a, {v});
        const std::array<double, 3> p = {Uniform(-600, 600), Uniform(-600, 600), Uniform(-600, 600)};
        for (auto [first, second] : {std::pair{w, v}, std::pair{v, w}}) {
            const std::array<double, 3> mid = into(first, p), back = into(second, mid);
            const double size = 1 + std::fabs(mid[0]) + std::fabs(mid[1]) + std::fabs(mid[2]) + std::fabs(p[0]) +
                                std::fabs(p[1]) + std::fabs(p[2]);
            for (uint32_t c = 0; c < 3; ++c) ASSERT_NEAR(back[c], p[c], 1e-4 * size) << n << " " << c;
        }
    }
}

// The copy: location, rotation, offset and both records with the three bytes after each
// shear axis; then the bounds object's rebuild. The assertions (lines 46-48) report and
// the copy goes on; an error device that throws leaves the actor as it was.
TEST_F(ScaleShearTest, PlacementCopy) {
    WriteText(0x240694, "ActorHeader.h");
    const uint32_t a = Actor(), o = Actor(), bounds = AllocData(16), other_bounds = AllocData(16);
    WriteWords(a + 820, {bounds});
    WriteWords(o + 820, {other_bounds});
    WriteWords(o + 1116, {0x11223344});
    WriteWords(o + 1136, {0x55667788});
    const std::vector<uint32_t> before = ReadWords(a, 300);
    CallThiscall(kPlacementCopy, a, {o});
    std::vector<uint32_t> want = before;
    for (uint32_t off : {620u, 624u, 628u, 632u, 636u, 640u, 840u, 844u, 848u})
        want[off / 4] = ReadGuestU32(o + off);
    for (uint32_t off = 1100; off < 1140; off += 4) want[off / 4] = ReadGuestU32(o + off);
    EXPECT_EQ(ReadWords(a, 300), want);
    EXPECT_EQ(rebuilds, (std::vector<uint32_t>{bounds}));
    EXPECT_TRUE(asserts.empty());

    // Every assertion in its turn, the copy going on after each.
    struct Case {
        bool own_bounds, other, other_bounds;
        std::vector<std::vector<uint32_t>> reports;
    };
    const Case cases[] = {
        {false, true, true, {{0x24068c, 0x240694, 46}}},
        {true, true, false, {{0x24067c, 0x240694, 48}}},
    };
    for (const Case& k : cases) {
        asserts.clear();
        rebuilds.clear();
        const uint32_t b = Actor(), p = Actor();
        WriteWords(b + 820, {k.own_bounds ? bounds : 0});
        WriteWords(p + 820, {k.other_bounds ? other_bounds : 0});
        CallThiscall(kPlacementCopy, b, {p});
        ASSERT_EQ(asserts.size(), k.reports.size());
        for (size_t i = 0; i < asserts.size(); ++i) EXPECT_EQ(asserts[i].args, k.reports[i]);
        EXPECT_EQ(ReadWords(b + 1100, 10), ReadWords(p + 1100, 10));
        EXPECT_EQ(rebuilds, k.own_bounds ? std::vector<uint32_t>{bounds} : std::vector<uint32_t>{});
    }
    // No other actor: line 47.
    asserts.clear();
    const uint32_t b = Actor();
    WriteWords(b + 820, {bounds});
    WriteWords(820, {other_bounds});
    CallThiscall(kPlacementCopy, b, {0});
    ASSERT_GE(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x240378, 0x240694, 47}));

    // The copy's own frame handler is the innermost registration its assertion sees.
    std::vector<uint32_t> frames;
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* g, const std::vector<uint32_t>&) {
             frames = OpenFrames(g);
             return 0u;
         }));
    WriteWords(b + 820, {0});
    CallThiscall(kPlacementCopy, b, {Actor()});
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], 0x19d3e0u);

    // A throwing error device: nothing copied.
    Fake(kAssertFail, FakeThrowRoutine());
    const uint32_t c = Actor(), q = Actor();
    WriteWords(c + 820, {0});
    WriteWords(q + 820, {other_bounds});
    const std::vector<uint32_t> unchanged = ReadWords(c, 300);
    EXPECT_THROW(CallThiscall(kPlacementCopy, c, {q}), GuestThrowReachedHost);
    EXPECT_EQ(ReadWords(c, 300), unchanged);
}

// The placement copy's guard: a thrown text goes on unchanged (its rethrow returns inside the
// funclet); anything else has the routine's name added to the history once and goes on.
TEST_F(ScaleShearTest, ThePlacementCopyGuardPassesATextAndNamesAnythingElse) {
    const uint32_t ebp = kStackTop - 0x100;
    WriteGuestU32(ebp - 0x18, 0x7E470C01);
    WriteGuestU32(ebp - 0x14, 0);
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x6e3ef, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470C01u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x6e3efu + 0x14);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x6e403, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x6e403u + 0x1b);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x240644u);
}

}  // namespace TW_TEST_FILE_ID

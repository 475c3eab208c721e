// The particles' start in the particle emitter's own file: the attachment following, the
// strand linking, chain clear and record reset, the cone directions, the placement by
// spawn shape, the spawn with its solid and strand steps and the child particles with
// their script event. A scripted math_frand feeds every draw; the vector arithmetic is the
// real one, the frame turns, the normalisation and the maths routines are models here,
// and each routine's result is compared bit for bit with its formulas evaluated in the
// test (double, rounded to f32 where a value is kept), with the draws taken in the order
// the descriptions give.
#include <tuple>

#include "particle_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particle_fixture;

// ---- attachment following ----

struct AttachTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        object0 = AllocData(700);
        object1 = AllocData(700);
        Put(actor + kLocation, {1.25390625f, -2.50390625f, 3.7578125f});
        WriteWords(actor + kAttachIndex, {11, 22});
        WriteWords(actor + kAttachObject, {object0, object1});
        // Garbage beside the flags byte: a wider read shows.
        WriteBytes(actor + kAttachFlags, "\x00\xFE\xFE\xFE", 4);
        SetF(actor + kSpread, 0.637129128f);
        out = AllocData(16);
    }
    void SetFlags(uint8_t flags) { WriteBytes(actor + kAttachFlags, &flags, 1); }
    // out pre-filled with garbage, the result and out afterwards.
    std::pair<uint32_t, V3> Point() {
        WriteWords(out, {0x7F8DEAD1, 0x7F8DEAD2, 0x7F8DEAD3});
        Garble();
        const uint32_t r = CallThiscall(kGetAttachPoint, actor, {out});
        return {r, Vec(out)};
    }
    uint32_t object0 = 0, object1 = 0, out = 0;
};

TEST_F(AttachTest, ThePointIsTheLocationUntilAPointResolves) {
    const V3 location = Vec(actor + kLocation), p0 = {4.1f, 5.2f, -6.3f};
    // Not attached: the location and 0, nothing looked up, the second object left at 0.
    WriteWords(actor + kAttachObject, {0, 0});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), 0u);
    // A negative first index: the second object takes the first all the same.
    WriteWords(actor + kAttachObject, {object0, 0});
    WriteWords(actor + kAttachIndex, {uint32_t(-1), 22});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), object0);
    // The first lookup fails.
    WriteWords(actor + kAttachIndex, {11, 22});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].self, object0);
    EXPECT_EQ(log[0].args[0], 11u);
    EXPECT_EQ(log[0].args[2], 1u);
    // One point: exactly that point and no draw, whether the list ends or the second fails.
    points[{object0, 11}] = p0;
    for (uint32_t second : {uint32_t(-1), 22u}) {
        WriteWords(actor + kAttachIndex + 4, {second});
        log.clear();
        EXPECT_EQ(Point(), std::make_pair(1u, p0));
        EXPECT_EQ(log.size(), second == 22 ? 2u : 1u);
        EXPECT_TRUE(frand_returns.empty());
    }
    // The second object left at 0 was filled: both lookups on the first, with their indices.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].self, object0);
    EXPECT_EQ(log[1].args[0], 22u);
    // Index 0 is a point like any other; only a negative index ends the list.
    points[{object0, 0}] = p0;
    WriteWords(actor + kAttachIndex, {0, uint32_t(-1)});
    log.clear();
    EXPECT_EQ(Point(), std::make_pair(1u, p0));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].args[0], 0u);
}

TEST_F(AttachTest, LookupsGoThroughTheFramesOrTheTableByTheFlag) {
    points[{object0, 11}] = {1, 2, 3};
    points[{object1, 22}] = {4, 5, 6};
    for (uint8_t flags : {0, 2, 0xFD}) {
        SetFlags(flags);
        log.clear();
        ScriptValues({0.25});
        Point();
        const uint32_t what = (flags & 2) ? kAttachedFrame : kTableLookup;
        ASSERT_EQ(log.size(), 2u) << int(flags);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(log[s].what, what) << int(flags);
            EXPECT_EQ(log[s].self, s == 0 ? object0 : object1);
            EXPECT_EQ(log[s].args[0], s == 0 ? 11u : 22u);
            if (what == kTableLookup) EXPECT_EQ(log[s].args[2], 1u);
        }
        // Two different locals receive the points.
        EXPECT_NE(log[0].args[1], log[1].args[1]);
    }
}

// Two points: p0 + (p1 - p0) f per component, f = frand x spread, stored nowhere (so at x87
// precision).
TEST_F(AttachTest, TwoPointsGiveARandomPointOnTheSegment) {
    for (int i = 0; i < 2000; ++i) {
        const V3 p0 = RandomV3(-50, 50), p1 = RandomV3(-50, 50);
        points[{object0, 11}] = p0;
        points[{object1, 22}] = p1;
        const float spread = i == 0 ? 0.0f : RandomFloat(-1.5f, 1.5f);
        SetF(actor + kSpread, spread);
        Draws d = Script(1);
        const double f = d.Take() * spread;
        V3 want;
        for (int c = 0; c < 3; ++c) want[c] = R(p0[c] + (double(p1[c]) - p0[c]) * f);
        const auto [r, got] = Point();
        EXPECT_EQ(r, 1u);
        ASSERT_EQ(Bits(got[0]), Bits(want[0])) << i;
        ASSERT_EQ(Bits(got[1]), Bits(want[1])) << i;
        ASSERT_EQ(Bits(got[2]), Bits(want[2])) << i;
        EXPECT_TRUE(script.empty());
        if (i == 0) EXPECT_EQ(got, p0);  // spread 0: point 0, although one number was drawn
    }
    EXPECT_EQ(frand_returns.back(), 0xbc82au);
}

// From the last byte before the points' set-up: add [eax], al and al cleared, then the
// lookups with the frame built, esi = the actor and edi = out; the location not copied and
// the second object not filled.
TEST_F(AttachTest, EntryBeforeThePointsRunsItsStrayAdditionThenTheLookups) {
    AssertionsThrow();
    const uint32_t cell = AllocData(16) + 0x31;
    WriteGuestU8(cell, 0x40);
    const V3 p0 = {7.5f, -8.25f, 9.125f};
    points[{object0, 11}] = p0;
    WriteWords(actor + kAttachObject + 4, {0});
    WriteWords(actor + kAttachIndex + 4, {uint32_t(-1)});
    WriteWords(out, {1, 2, 3});
    uint32_t esp = EnterGuardFrame({out}, 0x1a1920, 0x24);
    ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
    LookupGuestFunction(0xbc798)(&ctx);
    ExpectFrameLeft(esp, 4);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ReadGuestU8(cell), uint8_t(0x40 + (cell & 0xFF)));
    EXPECT_EQ(Vec(out), p0);
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), 0u);
    // No first point: out is left as it was; a slot with an index and no object asserts.
    points.clear();
    WriteWords(out, {1, 2, 3});
    esp = EnterGuardFrame({out}, 0x1a1920, 0x24);
    ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
    LookupGuestFunction(0xbc798)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{1, 2, 3}));
    WriteWords(actor + kAttachObject, {0});
    ExpectAssertion(
        [&] {
            EnterGuardFrame({out}, 0x1a1920, 0x24);
            ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
            LookupGuestFunction(0xbc798)(&ctx);
        },
        0x24e51c, 1513);
    EXPECT_EQ(asserts[0].return_address, 0xbc7c4u);
}

struct FollowTest : AttachTest {
    void SetUp() override {
        AttachTest::SetUp();
        WriteWords(actor + kAttachIndex + 4, {uint32_t(-1)});
        WriteBytes(actor + kMode, "\x00\xFE", 2);
        Put(actor + kPrevious, {91, 92, 93});
        Put(actor + kVelocity, {94, 95, 96});
        WriteWords(actor + kRotation, {0x11, 0x22, 0x33});
    }
    void Follow(float dt) {
        Garble();
        CallThiscall(kFollow, actor, {Bits(dt)});
    }
};

TEST_F(FollowTest, NotAttachedChangesNothing) {
    WriteWords(actor + kAttachObject, {0});
    WriteBytes(actor + kMode, "\x03", 1);
    const auto before = ReadWords(actor, 512);
    Follow(0.0316f);
    EXPECT_EQ(ReadWords(actor, 512), before);
    EXPECT_TRUE(log.empty());
}

TEST_F(FollowTest, AMovementModeIsLoggedAndSetToZeroThenTheStepRuns) {
    WriteBytes(actor + kMode, "\x03", 1);
    points[{object0, 11}] = {3, 4, 5};
    Follow(0.0316f);
    const uint32_t name = ReadGuestU32(names + 4 * 7) + 12;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].what, kLogf);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{kLogDevice, 0x24e5a8, name}));
    EXPECT_EQ(log[1].what, kSetMode);
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(log[2].what, kTableLookup);
    EXPECT_EQ(log[3].what, 36u);
    EXPECT_EQ(ReadGuestU8(actor + kMode), 0);
    // Mode 0: no line.
    log.clear();
    Follow(0.0316f);
    EXPECT_TRUE(Calls(kLogf).empty());
}

// The level moves the actor to its point (landing a little off it); the previous location
// is the old one and the velocity (location after the move - old) x k, k = unit / dt kept
// as a float.
TEST_F(FollowTest, VelocityFollowsTheDisplacementTheMoveLeft) {
    for (int i = 0; i < 1000; ++i) {
        const V3 old = RandomV3(-100, 100), p = RandomV3(-100, 100);
        landing = RandomV3(-0.5f, 0.5f);
        Put(actor + kLocation, old);
        points[{object0, 11}] = p;
        const float dt = RandomFloat(2 * kZero, 0.25f);
        log.clear();
        Follow(dt);
        const auto moves = Calls(36);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].self, level);
        EXPECT_EQ(moves[0].args, (std::vector<uint32_t>{actor, Bits(p[0]), Bits(p[1]), Bits(p[2]), 0, 0}));
        EXPECT_EQ(Vec(actor + kPrevious), old);
        const V3 now = Vec(actor + kLocation);
        const float k = R(kUnit / double(dt));
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(Bits(Vec(actor + kVelocity)[c]), Bits(R((double(now[c]) - old[c]) * k))) << i;
    }
}

TEST_F(FollowTest, NoVelocityForATimeStepAtOrBelowTheZeroReferenceOrNotANumber) {
    for (float dt : {kZero, std::nextafter(kZero, 0.0f), -1.0f, std::nanf("")}) {
        Put(actor + kVelocity, {94, 95, 96});
        const V3 old = Vec(actor + kLocation);
        points[{object0, 11}] = {3, 4, 5};
        Follow(dt);
        EXPECT_EQ(ReadWords(actor + kVelocity, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(Vec(actor + kPrevious), old);
        EXPECT_EQ(Vec(actor + kLocation), Add({3, 4, 5}, landing));
    }
    // Just above it: a velocity.
    points[{object0, 11}] = {6, 7, 8};
    Follow(std::nextafter(kZero, 1.0f));
    EXPECT_NE(ReadGuestU32(actor + kVelocity), 0u);
}

TEST_F(FollowTest, TheFirstObjectsRotationPlusTheOffsetOnRequest) {
    WriteWords(object0 + kRotation, {0x7FFFFFF0, 5, 0x80000000});
    WriteWords(actor + kRotationOffset, {0x20, uint32_t(-7), 0x80000000});
    // Nothing resolves: the move takes the location itself.
    const V3 old = Vec(actor + kLocation);
    Follow(0.02f);
    EXPECT_EQ(Calls(36)[0].args[1], Bits(old[0]));
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    SetFlags(0xFD);
    Follow(0.02f);
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{0x80000010, uint32_t(-2), 0}));
}

// From the velocity's z component: the old location and k in their locals, esi = the actor.
TEST_F(FollowTest, EntryAtTheZComponentFinishesTheVelocityAndTheRotation) {
    SetFlags(1);
    WriteWords(object0 + kRotation, {1, 2, 3});
    WriteWords(actor + kRotationOffset, {10, 20, 30});
    Put(actor + kLocation, {10.5f, 20.25f, 30.125f});
    const uint32_t esp = EnterGuardFrame({Bits(0.5f)}, 0x1a1930, 0x28);
    Put(ctx.ebp - 0x30, {1.5f, 2.5f, 3.3125f});
    SetF(ctx.ebp - 0x34, 1.7109375f);
    ctx.esi = actor;
    LookupGuestFunction(0xbca33)(&ctx);
    ExpectFrameLeft(esp, 4);
    EXPECT_EQ(Vec(actor + kVelocity), (V3{94, 95, R((30.125 - 3.3125) * 1.7109375)}));
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_TRUE(log.empty());
}

// ---- linking, chain clear, reset ----

struct LinkTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        RandomSettings(actor);
        WriteBytes(actor + kKind, "\x02\xFE\xFE\xFE", 4);
        // +1693 reuse, +1694 chance, +1695 factor, +1696 depth, then garbage.
        WriteBytes(actor + kReuseChance, "\x11\xFF\x9B\x04\xFE\xFE", 6);
        SetFine(5);
        Pool(actor, 8, 6);
        for (uint32_t i = 0; i < 8; ++i) {
            WriteWords(Rec(actor, i) + kRecPrevious, {kNone, kNone});
            SetF(Rec(actor, i) + kRecSize, 1.5f + i);
            SetF(Rec(actor, i) + kRecSize + 4, RandomFloat(0.5f, 2.0f));
            Put(Rec(actor, i) + kRecVelocity, RandomV3(-4, 4));
        }
    }
    void SetFine(uint32_t m) {
        WriteWords(actor + kFineCount, {m});
        const uint32_t fine = AllocData(16 * 8 * m);
        for (uint32_t i = 0; i < 8 * m; ++i) {
            Put(fine + 16 * i, RandomV3(-20, 20));
            SetF(fine + 16 * i + 12, RandomFloat(0, 1));
        }
        WriteWords(actor + kFine, {fine, 8 * m, 8 * m});
    }
    V3 FinePoint(uint32_t i) { return Vec(ReadGuestU32(actor + kFine) + 16 * i); }
    // The record's sizes from the first two draws, and, when it links to `parent`, its start
    // point, direction, velocity and strand scale; the random direction's three draws.
    void Link(uint32_t index, bool linked, uint32_t parent = 0) {
        const uint32_t rec = Rec(actor, index), a = actor;
        Draws d = Script(6);
        const double r1 = d.Take(), r2 = d.Take();
        d.Take();
        const V3 velocity = Vec(rec + kRecVelocity);
        const float parent_y = Float(ReadGuestU32(Rec(a, parent) + kRecSize + 4));
        const std::vector<uint32_t> other = ReadWords(Rec(a, parent) + kRecVelocity, 3);
        Garble();
        log.clear();
        CallThiscall(kInitLinked, a, {index, 0x0BADA9E0});
        const float size_x = R(((Fd(a + 1300) - Fd(a + 1304)) * r1 + Fd(a + kBaseSize)) + Fd(a + 1304));
        const float size_z = R(((Fd(a + 1316) - Fd(a + 1320)) * r2 + Fd(a + kBaseSize + 8)) + Fd(a + 1320));
        EXPECT_EQ(Bits(Vec(rec + kRecSize)[0]), Bits(size_x));
        EXPECT_EQ(Bits(Vec(rec + kRecSize)[2]), Bits(size_z));
        EXPECT_EQ(ReadGuestU32(rec + kRecNext), kNone);
        if (!linked) {
            EXPECT_EQ(ReadGuestU32(rec + kRecPrevious), kNone);
            EXPECT_EQ(ReadGuestU32(rec + kRecSize + 4), Bits(1.0f));
            EXPECT_EQ(Vec(rec + kRecVelocity), velocity);
            EXPECT_EQ(script.size(), 3u);
            EXPECT_TRUE(Calls(kFromDirection).empty());
            return;
        }
        EXPECT_EQ(ReadGuestU32(rec + kRecPrevious), parent);
        EXPECT_EQ(ReadGuestU32(Rec(a, parent) + kRecNext), index);
        EXPECT_EQ(ReadWords(Rec(a, parent) + kRecVelocity, 3), other);
        const uint32_t m = ReadGuestU32(a + kFineCount), middle = parent * m + m / 2;
        EXPECT_EQ(Vec(rec), FinePoint(middle));
        const V3 direction = Sub(FinePoint(middle + 1), FinePoint(middle - 1));
        const auto built = Calls(kFromDirection);
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].args, (std::vector<uint32_t>{Bits(direction[0]), Bits(direction[1]), Bits(direction[2])}));
        const double squared = (double(velocity[0]) * velocity[0] + double(velocity[1]) * velocity[1]) +
                               double(velocity[2]) * velocity[2];
        const float speed = R(std::sqrt(double(R(squared))));
        const V3 unit = Normalized(Turn(FromDirection(direction), d.Span3(a + kOffsetSpan)));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Bits(Vec(rec + kRecVelocity)[c]), Bits(R(double(unit[c]) * speed))) << c;
        EXPECT_EQ(Bits(Float(ReadGuestU32(rec + kRecSize + 4))),
                  Bits(R(double(ReadGuestU8(a + kLinkFactor)) * kByteScale * parent_y)));
        EXPECT_TRUE(script.empty());
    }
    void Chain(std::initializer_list<std::pair<uint32_t, uint32_t>> previous_links) {
        for (auto [record, previous] : previous_links) WriteWords(Rec(actor, record) + kRecPrevious, {previous});
    }
};

TEST_F(LinkTest, ARecordLinksBehindTheOneBeforeItOnlyWhenTheParentAndItsChainAllow) {
    const struct {
        const char* what;
        uint32_t index, live;
        std::function<void()> set;
        bool linked;
        uint32_t parent;
    } cases[] = {
        {"parent before it", 3, 6, [] {}, true, 2},
        {"index 0 with live records: the last live one", 0, 5, [] {}, true, 4},
        {"index 0 without live records", 0, 0, [] {}, false, 0},
        {"a pool of one", 0, 1, [] {}, false, 0},
        {"a spent parent", 3, 6, [this] { SetF(Rec(actor, 2) + kRecSize, kZero); }, false, 2},
        {"a parent with a follower", 3, 6, [this] { WriteWords(Rec(actor, 2) + kRecNext, {5}); }, false, 2},
        {"chain depth 0", 3, 6, [this] { WriteBytes(actor + kChainDepth, "\x00", 1); }, false, 2},
        {"a chain as long as the depth", 4, 6, [this] { Chain({{3, 2}, {2, 1}, {1, 5}}); }, true, 3},
        {"a chain one longer", 4, 6, [this] { Chain({{3, 2}, {2, 1}, {1, 5}, {5, 0}}); }, false, 3},
        // A parent past the live records heads a chain through all of them: one record
        // more than the live count, and no loop.
        {"a parent past the live records, its chain through all of them", 7, 6,
         [this] {
             WriteBytes(actor + kChainDepth, "\x07", 1);
             Chain({{6, 5}, {5, 4}, {4, 3}, {3, 2}, {2, 1}, {1, 0}});
         },
         true, 6},
        {"links in a loop", 6, 6,
         [this] {
             WriteBytes(actor + kChainDepth, "\xFF", 1);
             Chain({{5, 4}, {4, 3}, {3, 2}, {2, 1}, {1, 0}, {0, 5}});
         },
         false, 5},
        {"chance 0 and a draw above 0", 3, 6, [this] { WriteBytes(actor + kLinkChance, "\x00", 1); }, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WriteWords(actor + kLive, {c.live});
        c.set();
        Link(c.index, c.linked, c.parent);
    }
    // Chance 0 lets a draw of exactly 0 through.
    SetUp();
    WriteBytes(actor + kLinkChance, "\x00", 1);
    ScriptValues({0.25, 0.5, 0.0, 0.125, 0.375, 0.625});
    CallThiscall(kInitLinked, actor, {3, 0});
    EXPECT_EQ(ReadGuestU32(Rec(actor, 3) + kRecPrevious), 2u);
    // The chance byte against the draw: byte x scale < draw stops.
    SetUp();
    WriteBytes(actor + kLinkChance, "\x80", 1);
    const float threshold = R(128 * double(kByteScale));
    ScriptValues({0.25, 0.5, std::nextafter(threshold, 1.0f)});
    CallThiscall(kInitLinked, actor, {3, 0});
    EXPECT_EQ(ReadGuestU32(Rec(actor, 3) + kRecPrevious), kNone);
}

// Linked records: the middle fine point of the parent, the strand direction there, the
// speed the record had, its strand scale from the parent's; for M = 3 and odd and even M.
TEST_F(LinkTest, ALinkedRecordStartsAtTheParentsMiddleAndTurnsAroundItsDirection) {
    for (int i = 0; i < 600; ++i) {
        SetFine(3 + i % 6);
        RandomSettings(actor);
        uint8_t factor = uint8_t(1 + i % 250);
        WriteBytes(actor + kLinkFactor, &factor, 1);
        const uint32_t index = 1 + i % 5;
        Put(Rec(actor, index) + kRecVelocity, RandomV3(-9, 9));
        SetF(Rec(actor, index - 1) + kRecSize + 4, RandomFloat(-3, 3));
        WriteWords(Rec(actor, index - 1) + kRecNext, {kNone});
        WriteWords(Rec(actor, index - 1) + kRecPrevious, {kNone});
        SCOPED_TRACE(i);
        Link(index, true, index - 1);
        if (HasFailure()) break;
    }
    EXPECT_EQ(frand_returns[0], 0xbcb5bu);
}

// The draws are stored nowhere: the sizes and the chance test take them at x87 precision.
// A chance draw above byte x scale by less than a float step stops the link.
TEST_F(LinkTest, TheDrawsAreUsedUnrounded) {
    for (int i = 0; i < 200; ++i) {
        SetUp();
        RandomSettings(actor);
        WriteBytes(actor + kLinkChance, "\x80", 1);
        const double threshold = 128 * double(kByteScale);
        const double r1 = 1.0 / 3 + i * 0x1p-12, r2 = 2.0 / 3 - i * 0x1p-12, r3 = threshold * (1 + 0x1p-30);
        ScriptValues({r1, r2, r3});
        const uint32_t a = actor, rec = Rec(a, 3);
        CallThiscall(kInitLinked, a, {3, 0});
        const float size_x = R(((Fd(a + 1300) - Fd(a + 1304)) * r1 + Fd(a + kBaseSize)) + Fd(a + 1304));
        const float size_z = R(((Fd(a + 1316) - Fd(a + 1320)) * r2 + Fd(a + kBaseSize + 8)) + Fd(a + 1320));
        SCOPED_TRACE(i);
        ASSERT_EQ(Bits(Vec(rec + kRecSize)[0]), Bits(size_x));
        ASSERT_EQ(Bits(Vec(rec + kRecSize)[2]), Bits(size_z));
        ASSERT_EQ(ReadGuestU32(rec + kRecPrevious), kNone);
    }
}

TEST_F(LinkTest, TheKindMustBeTheStrandKindAndLinksMustLieInsideTheLiveRecords) {
    AssertionsThrow();
    WriteBytes(actor + kKind, "\x01", 1);
    ExpectAssertion([&] { CallThiscall(kInitLinked, actor, {3, 0}); }, 0x24e634, 1614);
    EXPECT_TRUE(frand_returns.empty());
    for (uint32_t bad : {6u, uint32_t(-2)}) {
        SetUp();
        AssertionsThrow();
        Chain({{2, 1}, {1, bad}});
        ScriptValues({0.25, 0.5, 0.0});
        ExpectAssertion([&] { CallThiscall(kInitLinked, actor, {3, 0}); }, 0x24e610, 1635);
    }
}

TEST_F(LinkTest, ClearingZeroesSizesAlongTheNextLinksUpToASpentRecord) {
    // 2 -> 5 -> 1 -> -1.
    WriteWords(Rec(actor, 2) + kRecNext, {5});
    WriteWords(Rec(actor, 5) + kRecNext, {1});
    auto sizes = [this] {
        std::vector<uint32_t> s;
        for (uint32_t i = 0; i < 8; ++i) s.push_back(ReadGuestU32(Rec(actor, i) + kRecSize));
        return s;
    };
    const auto before = sizes();
    CallThiscall(kClearChain, actor, {2});
    auto want = before;
    want[2] = want[5] = want[1] = 0;
    EXPECT_EQ(sizes(), want);
    // A spent second record stops after the first; -1 and an index at the live count do nothing.
    SetUp();
    WriteWords(Rec(actor, 2) + kRecNext, {5});
    WriteWords(Rec(actor, 5) + kRecNext, {1});
    SetF(Rec(actor, 5) + kRecSize, kZero);
    const auto spent = sizes();
    CallThiscall(kClearChain, actor, {2});
    want = spent;
    want[2] = 0;
    EXPECT_EQ(sizes(), want);
    for (uint32_t index : {kNone, 6u, 7u}) {
        const auto kept = sizes();
        CallThiscall(kClearChain, actor, {index});
        EXPECT_EQ(sizes(), kept);
    }
    // A next link at the live count ends the chain.
    WriteWords(Rec(actor, 3) + kRecNext, {6});
    const auto kept = sizes();
    CallThiscall(kClearChain, actor, {3});
    want = kept;
    want[3] = 0;
    EXPECT_EQ(sizes(), want);
}

TEST_F(LinkTest, ResetMarksTheRecordInactiveAndZeroesItsMotionAndSizes) {
    const uint32_t rec = Rec(actor, 4);
    WriteWords(rec + kRecFlags, {0xABCD0006});
    auto words = ReadWords(rec, 24);
    CallThiscall(kReset, actor, {4});
    for (uint32_t w : {6u, 7u, 8u, 9u, 10u, 11u, 20u, 21u, 22u}) words[w] = 0;
    words[23] = 0xABCD0007;
    EXPECT_EQ(ReadWords(rec, 24), words);
    EXPECT_EQ(ReadGuestU32(Rec(actor, 3) + kRecFlags), 0x5E000000u + 96 * 3 + 92);
}

// ---- cone directions ----

// The angle a = half angle x factor, 0 below the zero reference, pi from the limit on (and
// for a NaN), compared unrounded: the description stores it nowhere but as the cosine's
// argument; c = unit - cos a, theta = acos(unit - r c), phi = r' x turn; the arguments of
// the maths routines as floats, c and sin theta stored nowhere (x87 precision); out =
// (cos theta, sin phi sin theta, cos phi sin theta).
TEST_F(SpawningTest, ConeDirectionsMatchTheFormulaAndTheirCallOrder) {
    const uint32_t out = AllocData(16);
    const float pi = Float(0x40490FDB);
    std::vector<float> halves;
    for (int i = 0; i < 3000; ++i) halves.push_back(RandomFloat(-20.0f, 200.0f));
    for (float h : {0.0f, std::nanf(""), -5.0f, 1e30f}) halves.push_back(h);
    // Half angles whose scaled value is exactly the zero reference or the limit, and the
    // floats on either side of them.
    for (float bound : {kZero, kConeLimit}) {
        float h = bound / kConeFactor;
        for (int k = 0; k < 100; ++k) h = std::nextafter(h, 0.0f);
        for (int k = 0; k < 200 && R(double(h) * kConeFactor) != bound; ++k) h = std::nextafter(h, 1e9f);
        ASSERT_EQ(R(double(h) * kConeFactor), bound);
        halves.insert(halves.end(), {std::nextafter(h, 0.0f), h, std::nextafter(h, 1e9f)});
    }
    for (float half : halves) {
        double scaled = double(half) * kConeFactor;
        if (scaled < kZero)
            scaled = 0.0;
        else if (!(scaled < kConeLimit))
            scaled = pi;
        const float a = R(scaled);
        Draws d = Script(2);
        const double c = kUnit - std::cos(double(a));
        const float theta = R(std::acos(double(R(kUnit - d.Take() * c))));
        const float phi = R(d.Take() * kTurn);
        const double sin_theta = std::sin(double(theta));
        const V3 want = {R(std::cos(double(theta))), R(std::sin(double(phi)) * sin_theta),
                         R(std::cos(double(phi)) * sin_theta)};
        log.clear();
        Garble();
        ASSERT_EQ(CallCdecl(kCone, {out, Bits(half)}), out);
        const V3 got = Vec(out);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Bits(got[k]), Bits(want[k])) << half << " " << k;
        ASSERT_EQ(log.size(), 6u);
        const std::pair<uint32_t, float> order[] = {{kCos, a},         {kAcos, 0},   {kSin, theta},
                                                    {kCos, phi},       {kSin, phi},  {kCos, theta}};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(log[k].what, order[k].first) << k;
            if (k != 1) EXPECT_EQ(log[k].args[0], Bits(order[k].second)) << half << " " << k;
        }
    }
}

// ---- placement ----

// The guest's truncating conversion: NaN and values out of range give the integer indefinite.
int32_t Trunc(double v) { return static_cast<int32_t>(guest::SseTruncToInt32(v)); }

struct PlaceTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        RandomSettings(actor);
        Pool(actor, 4, 4);
        object0 = AllocData(700);
        object1 = AllocData(700);
        WriteWords(actor + kAttachObject, {object0, object1});
        WriteWords(actor + kAttachIndex, {11, uint32_t(-1)});
        WriteBytes(actor + kAttachFlags, "\x00", 1);
        SetF(actor + kSpread, 0.43851924f);
        Settle(0);
    }
    // One placement's settings: the shape, the flags, the rotation, the disc, ring and
    // attachment settings, random; `i` walks the shapes and the flag combinations.
    void Settle(int i) {
        const uint8_t shape = uint8_t(i % 7);
        WriteBytes(actor + kSpawnShape, &shape, 1);
        WriteBytes(actor + kSpawnShape + 1, "\xFE\xFE\xFE", 3);
        const uint8_t emitter = uint8_t((i / 7) % 4 == 1 ? 0x01 : (i / 7) % 4 == 2 ? 0x20 : (i / 7) % 4 == 3 ? 0x21 : 0);
        WriteBytes(actor + kEmitterFlags, &emitter, 1);
        WriteBytes(actor + kEmitterFlags + 1, "\xFE\xFE\xFE", 3);
        WriteWords(actor + kFlags448, {(i / 28) % 3 == 1 ? 0xFFFFFFFFu : 0xFFFFEFFFu});
        const uint32_t rate_flags[4] = {0x20, 0x60, 0x40, 0};
        WriteWords(actor + kFlags1012, {0xFFFFFF9F | rate_flags[(i / 5) % 4]});
        WriteBytes(actor + kTurnByRotation, (i / 3) % 2 ? "\x01\xFE" : "\xFE\x01", 2);
        WriteBytes(actor + kRadiusClamp, (i / 2) % 2 ? "\x01\xFE" : "\xFE\x01", 2);
        for (uint32_t c = 0; c < 3; ++c) {
            WriteWords(actor + kRotation + 4 * c, {uint32_t(std::uniform_int_distribution<int>(-300000, 300000)(rng))});
            WriteWords(actor + kRotationRate + 4 * c, {uint32_t(std::uniform_int_distribution<int>(-90000, 90000)(rng))});
        }
        SetF(actor + kRadiusSpan, RandomFloat(1.2f, 6.9f));
        SetF(actor + kRadiusSpan + 4, RandomFloat(-2.0f, 2.0f));
        SetF(actor + kRingMode, float(i % 4) + 0.75f);
        SetF(actor + kFirstRadius, RandomFloat(0.6f, 3.0f));
        SetF(actor + kShapeAngle, i % 5 == 0 ? kZero : RandomFloat(3.5f, 9.0f));
        SetF(actor + kRadiusMin, RandomFloat(-1.0f, 0.5f));
        SetF(actor + kRadiusMax, RandomFloat(0.5f, 1.5f));
        WriteWords(actor + kAngleStep, {i % 3 == 0 ? 0u : uint32_t(std::uniform_int_distribution<int>(-900, 900)(rng))});
        WriteWords(actor + kAttachIndex + 4, {i % 2 ? 22u : uint32_t(-1)});
        WriteWords(actor + kAttachObject, {i % 11 == 4 ? 0u : object0, object1});
        points[{object0, 11}] = RandomV3(-30, 30);
        points[{object1, 22}] = RandomV3(-30, 30);
    }
    // The description's attachment point (one or two points, the draw inside).
    V3 AttachPoint(Draws& d) {
        const V3 p0 = points[{object0, 11}];
        if (int32_t(ReadGuestU32(actor + kAttachIndex + 4)) < 0) return p0;
        const V3 p1 = points[{object1, 22}];
        const double f = d.Take() * Fd(actor + kSpread);  // stored nowhere
        V3 p;
        for (int c = 0; c < 3; ++c) p[c] = R(p0[c] + (double(p1[c]) - p0[c]) * f);
        return p;
    }
    V3 Cone(float half, Draws& d) {
        float a = R(double(half) * kConeFactor);
        if (a < kZero)
            a = 0.0f;
        else if (!(a < kConeLimit))
            a = Float(0x40490FDB);
        const double c = kUnit - std::cos(double(a));
        const float theta = R(std::acos(double(R(kUnit - d.Take() * c))));
        const float phi = R(d.Take() * kTurn);
        const double sin_theta = std::sin(double(theta));
        return {R(std::cos(double(theta))), R(std::sin(double(phi)) * sin_theta), R(std::cos(double(phi)) * sin_theta)};
    }
    struct Placed {
        V3 location, velocity;
        float size_z;
    };
    // The placement as the description gives it, the draws in its order.
    Placed Model(uint32_t index, float t, Draws& d) {
        const uint32_t a = actor;
        V3 loc = {0, 0, 0}, vel = {0, 0, 0};
        float size_z = Float(ReadGuestU32(Rec(a, index) + kRecSize + 8));
        std::array<uint32_t, 3> rot = Rotator(a + kRotation);
        if ((ReadGuestU32(a + kFlags1012) & 0x60) == 0x20)
            for (uint32_t c = 0; c < 3; ++c)
                rot[c] -= uint32_t(int32_t(std::nearbyint(double(int32_t(ReadGuestU32(a + kRotationRate + 4 * c))) * t)));
        const uint32_t shape = ReadGuestU8(a + kSpawnShape);
        const bool keep_z = (ReadGuestU32(a + kFlags448) & 0x1000) != 0;
        auto base_draw = [&](uint32_t base, uint32_t span) { return Add(Vec(a + base), d.Span3(a + span)); };
        if (shape <= 5) {
            switch (kShapeSteps[shape]) {
                case kBox:
                    loc = base_draw(kLocationOffset, kOffsetSpan);
                    vel = base_draw(kBaseVelocity, kShapeVelocitySpan);
                    break;
                case kDisc: {
                    const float angle = Fd(a + kShapeAngle) == kZero ? 360.0f : Float(ReadGuestU32(a + kShapeAngle));
                    Frame f = kIdentity;
                    if (shape == 1) {
                        const V3 dir = Cone(angle, d), y = Normalized(Cross(dir, {0, 0, 1})), z = Cross(dir, y);
                        for (int c = 0; c < 3; ++c) f[3 + c] = dir[c], f[6 + c] = y[c], f[9 + c] = z[c];
                    } else {
                        const int32_t step = int32_t(ReadGuestU32(a + kAngleStep));
                        const int32_t yaw = step != 0 ? Trunc(kStepUnit * double(int32_t(uint32_t(step) * index)))
                                                      : Trunc((angle * (d.Take() - kYawCentre)) * kYawUnit);
                        f = Rotated(kIdentity, {0, uint32_t(yaw), 0});
                    }
                    float r = R(d.Span(a + kRadiusSpan));
                    if ((ReadGuestU8(a + kRadiusClamp) & 1) && shape != 1) {
                        const float lo = Float(ReadGuestU32(a + kRadiusMin)), hi = Float(ReadGuestU32(a + kRadiusMax));
                        r = r < lo ? lo : (r < hi ? r : hi);
                    }
                    loc = Add(Turn(f, {r, 0, 0}), base_draw(kLocationOffset, kOffsetSpan));
                    vel = base_draw(kBaseVelocity, kShapeVelocitySpan);
                    if (shape != 3) vel = Turn(f, vel);
                    break;
                }
                case kRing: {
                    if (ring_without_places) {
                        // No place on a ring of none: the location is the offset alone.
                        loc = base_draw(kLocationOffset, kOffsetSpan);
                        vel = base_draw(kBaseVelocity, kShapeVelocitySpan);
                        break;
                    }
                    // step, radius and density are stored nowhere: x87 precision.
                    const double step = Fd(a + kShapeAngle) - Fd(a + kFirstRadius);
                    const int32_t mode = Trunc(Fd(a + kRingMode));
                    int32_t position, count;
                    double radius;
                    if ((mode & 1) == 0) {
                        const int32_t m = Trunc(Fd(a + kRadiusSpan));
                        position = int32_t(index) % m;
                        radius = Fd(a + kFirstRadius) + step * double(int32_t(index) / m);
                        count = m;
                    } else {
                        const double density = Fd(a + kRadiusSpan) / Fd(a + kFirstRadius);
                        radius = Float(ReadGuestU32(a + kFirstRadius));
                        count = Trunc(double(density) * radius);
                        int32_t k = int32_t(index);
                        while (k >= count) {
                            k = int32_t(uint32_t(k) - uint32_t(count));  // wraps, as the guest's sub does
                            radius = radius + step;
                            count = Trunc(double(density) * radius);
                        }
                        position = k % count;
                    }
                    const float angle = R(kTurn * (double(position) / double(count)));
                    if (mode & 2) radius = radius + step * (angle * kSpiral);
                    loc = Add({R(radius * std::cos(double(angle))), R(radius * std::sin(double(angle))), 0},
                              base_draw(kLocationOffset, kOffsetSpan));
                    vel = base_draw(kBaseVelocity, kShapeVelocitySpan);
                    break;
                }
                case kAttach: {
                    if (!keep_z) {
                        if (ReadGuestU32(a + kAttachObject) != 0) loc = Sub(AttachPoint(d), Vec(a + kLocation));
                    } else {
                        size_z = R(d.Take());
                    }
                    V3 o = base_draw(kLocationOffset, kOffsetSpan);
                    if (ReadGuestU8(a + kTurnByRotation) & 1) o = Turn(Rotated(kIdentity, rot), o);
                    loc = Add(loc, o);
                    vel = base_draw(kBaseVelocity, kShapeVelocitySpan);
                    break;
                }
            }
        }
        if ((ReadGuestU8(a + kEmitterFlags) & 1) == 0) vel = Add(vel, Vec(a + kAddedVelocity));
        vel = Add(vel, d.Span3(a + kParticleVelocitySpan));
        if (ReadGuestU8(a + kTurnByRotation) & 1) {
            const Frame f = Rotated(kIdentity, rot);
            if (shape != 4) loc = Turn(f, loc);
            vel = Turn(f, vel);
        }
        if ((ReadGuestU8(a + kEmitterFlags) & 0x20) == 0 && !keep_z) {
            const V3 location = Vec(a + kLocation), velocity = Vec(a + kVelocity);
            for (int c = 0; c < 3; ++c) loc[c] = R(loc[c] + (double(location[c]) - double(velocity[c]) * t));
        }
        return {loc, vel, size_z};
    }
    void ExpectPlaced(uint32_t index, float t, const std::string& what) {
        Draws d = Script(16);
        const Placed want = Model(index, t, d);
        const uint32_t rec = Rec(actor, index);
        Garble();
        CallThiscall(kPlace, actor, {index, Bits(t)});
        SCOPED_TRACE(what);
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(Bits(Vec(rec)[c]), Bits(want.location[c])) << c;
            ASSERT_EQ(Bits(Vec(rec + kRecVelocity)[c]), Bits(want.velocity[c])) << c;
        }
        EXPECT_EQ(ReadWords(rec + kRecStart, 3),
                  (std::vector<uint32_t>{Bits(want.location[0]), Bits(want.location[1]), Bits(want.location[2])}));
        EXPECT_EQ(ReadGuestU32(rec + kRecSize + 8), Bits(want.size_z));
        EXPECT_EQ(script.size(), 16 - d.next) << "draws";
    }
    uint32_t object0 = 0, object1 = 0;
    bool ring_without_places = false;  // the ring step's divisor is 0
};

// Every shape with every flag combination on random settings: the location and velocity
// against the description's steps, with its draws in order.
TEST_F(PlaceTest, EachShapeStepPlacesTheRecordAsItsFormulasSay) {
    for (int i = 0; i < 3000; ++i) {
        Settle(i);
        const uint32_t index = uint32_t(i % 4);
        const float angle_before = Float(ReadGuestU32(actor + kShapeAngle));
        ExpectPlaced(index, RandomFloat(-0.05f, 0.2f), "case " + std::to_string(i));
        if (HasFailure()) break;
        // An angle of 0 is replaced by 360.0 in the actor, by the disc and cone step only.
        const bool disc = ReadGuestU8(actor + kSpawnShape) <= 5 && kShapeSteps[ReadGuestU8(actor + kSpawnShape)] == kDisc;
        EXPECT_EQ(Float(ReadGuestU32(actor + kShapeAngle)), disc && angle_before == kZero ? 360.0f : angle_before);
    }
}

TEST_F(PlaceTest, RingsPlaceTheIndexOnItsRingInEitherMode) {
    // Equal rings of m = trunc(+1716) places, and rings filled in proportion to the radius,
    // for indices across several rings.
    Pool(actor, 64, 64);
    for (int i = 0; i < 400; ++i) {
        Settle(2 + 7 * (i % 16));
        SetF(actor + kRingMode, float(i % 4) + 0.5f);
        ExpectPlaced(uint32_t(i % 64), 0.0625f, "ring " + std::to_string(i));
        if (HasFailure()) break;
    }
    // m = 0 in the equal mode: no ring has a place, and the location is the offset alone
    // (the game would stop at the divide fault).
    Settle(2);
    SetF(actor + kRingMode, 0.5f);
    SetF(actor + kRadiusSpan, 0.75f);
    ring_without_places = true;
    ExpectPlaced(1, 0.0625f, "m = 0");
}

// Rings in proportion whose rings of no places stay the same: a density of 0, and a first
// ring of no places with a step of 0. The search stops there instead of running for ever,
// and on a ring of no places the location is the offset alone (no division by its count).
TEST_F(PlaceTest, AProportionalSearchWhoseRingsNeverGrowStops) {
    for (const auto& [span, first, second] :
         {std::tuple{0.0f, 1.8125f, 2.4375f}, std::tuple{0.1875f, 2.0625f, 2.0625f}}) {
        Settle(2);
        SetF(actor + kRingMode, 1.5f);
        SetF(actor + kRadiusSpan, span);
        SetF(actor + kFirstRadius, first);
        SetF(actor + kShapeAngle, second);
        ring_without_places = true;
        ExpectPlaced(3, 0.0625f, "density " + std::to_string(span));
    }
}

TEST_F(PlaceTest, AShapeAboveFiveTakesNoStepAndABadTableEntryStops) {
    Settle(6);
    WriteBytes(actor + kSpawnShape, "\x06", 1);
    WriteBytes(actor + kEmitterFlags, "\x20", 1);
    WriteBytes(actor + kTurnByRotation, "\x00", 1);
    Draws d = Script(3);
    const V3 want = Add(Vec(actor + kAddedVelocity), d.Span3(actor + kParticleVelocitySpan));
    CallThiscall(kPlace, actor, {2, Bits(0.5f)});
    EXPECT_EQ(ReadWords(Rec(actor, 2), 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Vec(Rec(actor, 2) + kRecVelocity), want);
    WriteBytes(actor + kSpawnShape, "\x05", 1);
    WriteWords(kShapeTable + 20, {0xbdba8});
    EXPECT_DEATH(CallThiscall(kPlace, actor, {2, Bits(0.5f)}), "jump table at 000BDBA0 went to unknown target 000BDBA8");
}

// The per-index yaw takes the product of the two integers, which wraps, before the factor.
TEST_F(PlaceTest, ThePerIndexYawMultipliesTheIntegersFirst) {
    Pool(actor, 20, 20);
    Settle(1 + 7 * 3);
    WriteBytes(actor + kSpawnShape, "\x03", 1);
    WriteWords(actor + kAngleStep, {0x10000001});
    log.clear();
    ExpectPlaced(16, 0.125f, "wrapping product");
    const auto turns = Calls(kRotate);
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns[0].args, (std::vector<uint32_t>{0, uint32_t(Trunc(kStepUnit * 16.0)), 0}));
}

// The attachment step with and without an object, and with flag 0x1000 (no point, a random
// size z, no move into world space); the turning frame's location turn never applies to it.
TEST_F(PlaceTest, TheAttachmentStepStartsFromThePointRelativeToTheActor) {
    for (int i = 0; i < 200; ++i) {
        Settle(4 + 7 * (i % 64));
        if (i % 5 == 0) WriteWords(actor + kAttachObject, {0});
        log.clear();
        ExpectPlaced(uint32_t(i % 4), 0.125f, "attachment " + std::to_string(i));
        if (HasFailure()) break;
        const bool asked = (ReadGuestU32(actor + kFlags448) & 0x1000) == 0 && ReadGuestU32(actor + kAttachObject) != 0;
        EXPECT_EQ(Calls(kTableLookup).size() > 0, asked) << i;
    }
}

// ---- spawn ----

struct SpawnTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        RandomSettings(actor);
        WriteBytes(actor + kKind, "\x00\xFE\xFE\xFE", 4);
        WriteBytes(actor + kEmitterFlags, "\x00\xFE\xFE\xFE", 4);
        WriteWords(actor + kFlags448, {0xFFFFEFFF});
        Pool(actor, 6, 6);
        on_place = [this](uint32_t self, uint32_t index) {
            Put(Rec(self, index), place_location);
            Put(Rec(self, index) + kRecVelocity, place_velocity);
        };
    }
    void Spawn(uint32_t index, float age) {
        Garble();
        log.clear();
        CallThiscall(kSpawn, actor, {index, Bits(age)});
    }
    // The solid step's record as the description gives it, from its yaw draw on, the
    // rotation words as they stand.
    struct Solid {
        std::array<uint32_t, 3> rotation;
        V3 size, spin;
    };
    Solid SolidModel(uint32_t rec, Draws& d) {
        const uint32_t a = actor;
        Solid s;
        s.rotation = Rotator(rec + kRecRotation);
        s.rotation[1] = uint32_t(Trunc(double(int32_t(s.rotation[1])) * d.Span(a + kYawSpan)));
        s.rotation[0] = uint32_t(Trunc(double(int32_t(s.rotation[0])) * d.Span(a + kPitchSpan)));
        s.rotation[2] = uint32_t(Trunc(double(int32_t(s.rotation[2])) * d.Span(a + kRollSpan)));
        const double u = d.Span(a + kSizeSpans);  // stored nowhere
        const V3 base = Vec(a + kBaseSize);
        s.size = {R(base[0] + double(u)), R(base[1] + double(u)),
                  (ReadGuestU32(a + kFlags448) & 0x1000) ? Vec(rec + kRecSize)[2] : R(base[2] + double(u))};
        s.spin = Add(Vec(a + kBaseSpin), d.Span3(a + kSpinSpan));
        return s;
    }
    void Reverse(V3& spin, Draws& d) {
        for (int c = 0; c < 3; ++c)
            if (Fd(actor + kSpinReversal + 4 * c) > d.Take()) spin[c] = R(spin[c] * double(kReverse));
        for (int c = 0; c < 3; ++c) spin[c] = R(spin[c] * double(kSpinUnit));
    }
    void ExpectSolid(uint32_t rec, const Solid& s) {
        EXPECT_EQ(Rotator(rec + kRecRotation), s.rotation);
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(Bits(Vec(rec + kRecSize)[c]), Bits(s.size[c])) << c;
            ASSERT_EQ(Bits(Vec(rec + kRecSpin)[c]), Bits(s.spin[c])) << c;
        }
        EXPECT_EQ(Vec(rec + kRecScaled), s.size);
    }
    V3 place_location = {0.5f, 1.5f, 2.5f}, place_velocity = {-0.75f, 0.25f, 1.125f};
};

// The reversal draws are stored nowhere: a draw below the chance by less than a float step
// reverses the spin component.
TEST_F(SpawnTest, TheSpinReversalComparesTheDrawUnrounded) {
    RandomSettings(actor);
    WriteBytes(actor + kKind, "\x00", 1);
    const uint32_t rec = Rec(actor, 1);
    for (int c = 0; c < 3; ++c) SetF(actor + kSpinReversal + 4 * c, 0.3f + 0.1f * float(c));
    CopyWordsTo(rec + kRecRotation, actor + kStartRotation);
    Draws d = Script(10);
    for (int c = 0; c < 3; ++c) d.values[7 + c] = script[7 + c] = Fd(actor + kSpinReversal + 4 * c) * (1 - 0x1p-30);
    Solid want = SolidModel(rec, d);
    Reverse(want.spin, d);
    CallThiscall(kSpawn, actor, {1, Bits(0.25f)});
    ExpectSolid(rec, want);
}

TEST_F(SpawnTest, TheSolidStepGivesRotationSizeAndSpinFromItsDraws) {
    for (int i = 0; i < 1500; ++i) {
        RandomSettings(actor);
        const uint8_t kinds[] = {0, 1, 3, 4, 5, 6};
        WriteBytes(actor + kKind, &kinds[i % 6], 1);
        WriteWords(actor + kFlags448, {(i / 6) % 2 ? 0xFFFFFFFFu : 0xFFFFEFFFu});
        const bool reset = (i / 12) % 3 == 2;
        WriteBytes(actor + kEmitterFlags, reset ? "\x40" : "\xBF", 1);
        const uint32_t index = uint32_t(i % 6), rec = Rec(actor, index);
        WriteWords(rec + kRecFlags, {0xF0F0F0F1u ^ uint32_t(i << 8)});
        const uint32_t flags = ReadGuestU32(rec + kRecFlags), age = Bits(RandomFloat(-1, 1));
        CopyWordsTo(rec + kRecRotation, actor + kStartRotation);
        Draws d = Script(10);
        Solid want = SolidModel(rec, d);
        Reverse(want.spin, d);
        Garble();
        log.clear();
        CallThiscall(kSpawn, actor, {index, age});
        SCOPED_TRACE(i);
        const auto placed = Calls(56);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].self, actor);
        EXPECT_EQ(placed[0].args, (std::vector<uint32_t>{index, age}));
        EXPECT_EQ(ReadGuestU32(rec + kRecAge), age);
        EXPECT_EQ(ReadGuestU32(rec + kRecHits), 0u);
        EXPECT_TRUE(script.empty());
        if (reset) {
            EXPECT_EQ(ReadGuestU32(rec + kRecFlags), ((flags | 2) & ~1u) | 5);
            for (uint32_t f : {kRecSize, kRecScaled, kRecVelocity})
                EXPECT_EQ(ReadWords(rec + f, 3), (std::vector<uint32_t>{0, 0, 0}));
            continue;
        }
        EXPECT_EQ(ReadGuestU32(rec + kRecFlags), ((flags | 2) & ~1u) | 4);
        ExpectSolid(rec, want);
        EXPECT_EQ(Vec(rec + kRecVelocity), place_velocity);
        if (HasFailure()) break;
    }
}

TEST_F(SpawnTest, AKindAboveSixTakesNoStepAndABadKindEntryStops) {
    for (bool reset : {false, true}) {
        WriteBytes(actor + kKind, "\x07", 1);
        WriteBytes(actor + kEmitterFlags, reset ? "\x40" : "\x00", 1);
        const uint32_t rec = Rec(actor, 2);
        WriteWords(rec + kRecFlags, {0x00000009});
        auto words = ReadWords(rec, 24);
        Spawn(2, 0.375f);
        words[23] = reset ? 0x0F : 0x0E;
        words[12] = Bits(0.375f);
        if (reset)
            for (uint32_t w : {6u, 7u, 8u, 9u, 10u, 11u, 20u, 21u, 22u}) words[w] = 0;
        EXPECT_EQ(ReadWords(rec, 24), words);
        EXPECT_TRUE(log.empty());
    }
    // A kind whose byte entry points past the two steps.
    WriteBytes(kKindSteps + 4, "\x02", 1);
    WriteBytes(actor + kKind, "\x04", 1);
    EXPECT_DEATH(Spawn(2, 0.375f), "jump table at 000BE422 went to unknown target 00010000");
}

// From the yaw draw (the rotation words as they stand), from the stray add [eax], al
// before the spin's z (st(0) taking the base spin's z, the random spin in its local), and
// the epilogue: each with the frame built, esi = the actor, edi = the record, ebx = the index.
TEST_F(SpawnTest, EntriesJoinTheSolidStepAndTheEpilogue) {
    const uint32_t rec = Rec(actor, 3);
    WriteWords(rec + kRecRotation, {0x00012345, uint32_t(-0x23456), 0x00034567});
    WriteWords(rec + kRecFlags, {0x10});
    Draws d = Script(10);
    Solid want = SolidModel(rec, d);
    Reverse(want.spin, d);
    uint32_t esp = EnterGuardFrame({3, Bits(0.25f)}, 0x1a1970, 0x90);
    ctx.esi = actor, ctx.edi = rec, ctx.ebx = 3;
    LookupGuestFunction(0xbe497)(&ctx);
    ExpectFrameLeft(esp, 8);
    ExpectSolid(rec, want);
    EXPECT_EQ(ReadGuestU32(rec + kRecFlags), 0x14u);
    EXPECT_TRUE(Calls(56).empty());

    const uint32_t cell = AllocData(16) + 0x23;
    WriteGuestU8(cell, 0x51);
    Put(rec + kRecSpin, {1.5f, -2.25f, 99.0f});
    d = Script(3);
    V3 spin = {1.5f, -2.25f, 0};
    esp = EnterGuardFrame({3, Bits(0.25f)}, 0x1a1970, 0x90);
    Put(ctx.ebp - 0x70, {7.0f, 8.0f, 0.328125f});
    FpuPush(&ctx, 0.71875);
    const uint32_t top = ctx.top;
    ctx.esi = actor, ctx.edi = rec, ctx.ebx = 3, ctx.eax = cell;
    LookupGuestFunction(0xbe680)(&ctx);
    ExpectFrameLeft(esp, 8);
    EXPECT_EQ(ctx.top, (top + 1) & 7);
    EXPECT_EQ(ReadGuestU8(cell), uint8_t(0x51 + (cell & 0xFF)));
    spin[2] = R(0.71875 + 0.328125);
    Reverse(spin, d);
    EXPECT_EQ(Vec(rec + kRecSpin), spin);

    WriteWords(rec + kRecFlags, {0x10});
    const auto words = ReadWords(rec, 24);
    esp = EnterGuardFrame({3, Bits(0.25f)}, 0x1a1970, 0x90);
    ctx.esi = actor, ctx.edi = rec, ctx.ebx = 3;
    LookupGuestFunction(0xbe7df)(&ctx);
    ExpectFrameLeft(esp, 8);
    EXPECT_EQ(ReadWords(rec, 24), words);
}

// A reversal needs a chance strictly above the draw.
TEST_F(SpawnTest, ASpinReversesOnlyForAChanceAboveTheDraw) {
    const float draw = R(1234 * double(kFrandUnit));
    SetF(actor + kSpinReversal, draw);
    SetF(actor + kSpinReversal + 4, std::nextafter(draw, 1.0f));
    SetF(actor + kSpinReversal + 8, std::nextafter(draw, 0.0f));
    const uint32_t rec = Rec(actor, 1);
    std::vector<double> values(7, 0.5);
    values.insert(values.end(), {double(draw), double(draw), double(draw)});
    script.assign(values.begin(), values.end());
    Draws d{values};
    CopyWordsTo(rec + kRecRotation, actor + kStartRotation);
    Solid want = SolidModel(rec, d);
    Spawn(1, 0.5f);
    want.spin[1] = R(want.spin[1] * double(kReverse));
    for (int c = 0; c < 3; ++c) want.spin[c] = R(want.spin[c] * double(kSpinUnit));
    EXPECT_EQ(Vec(rec + kRecSpin), want.spin);
}

struct StrandTest : SpawnTest {
    void SetUp() override {
        SpawnTest::SetUp();
        WriteBytes(actor + kKind, "\x02", 1);
        // +1693 reuse, +1694 link chance, +1695 factor, +1696 depth 0: no record links.
        WriteBytes(actor + kReuseChance, "\x80\xFF\x9B\x00\xFE\xFE", 6);
        WriteBytes(actor + kEndPointMode, "\x00\xFE\xFE\xFE", 4);
        for (uint32_t i = 0; i < 6; ++i) WriteWords(Rec(actor, i) + kRecPrevious, {kNone, kNone});
        // End points: three, and the actors bound to them (the second slot empty).
        const uint32_t ends = AllocData(60), bound = AllocData(12);
        for (uint32_t e = 0; e < 3; ++e) {
            WriteWords(ends + 20 * e, {0x4E000000 + e});
            Put(ends + 20 * e + 4, RandomV3(-9, 9));
            SetF(ends + 20 * e + 16, 0.5f + 0.75f * e);
            const uint32_t other = e == 1 ? 0 : AllocData(700);
            if (other) Put(other + kLocation, RandomV3(-40, 40));
            WriteWords(bound + 4 * e, {other});
        }
        WriteWords(actor + kEndPoints, {ends, 3, 3});
        WriteWords(actor + kBound, {bound, 3, 3});
        SetF(actor + kTotalWeight, 3.75f);
        Counts(4, 5);
    }
    void Counts(uint32_t n, uint32_t m) {
        WriteWords(actor + kCoarseCount, {n});
        WriteWords(actor + kFineCount, {m});
        const uint32_t coarse = AllocData(12 * 6 * n), fine = AllocData(16 * 6 * m);
        for (uint32_t i = 0; i < 6 * n; ++i) Put(coarse + 12 * i, RandomV3(-30, 30));
        for (uint32_t i = 0; i < 6 * m; ++i) WriteWords(fine + 16 * i, {0xF1000000 + i, 0xF2000000 + i, 0xF3000000 + i, i});
        WriteWords(actor + kCoarse, {coarse, 6 * n, 6 * n});
        WriteWords(actor + kFine, {fine, 6 * m, 6 * m});
    }
    V3 Coarse(uint32_t i) { return Vec(ReadGuestU32(actor + kCoarse) + 12 * i); }
    uint32_t FineAt(uint32_t i) { return ReadGuestU32(actor + kFine) + 16 * i; }
    struct Strand {
        std::vector<V3> coarse, fine;
        std::vector<uint32_t> t;
        V3 end;
        bool reused;
        uint32_t pick;
    };
    // The strand step as the description gives it; the record's own state is read as it
    // stands, the placement's location and velocity are the fake's.
    Strand Model(uint32_t index, Draws& d) {
        const uint32_t a = actor, rec = Rec(a, index), n = ReadGuestU32(a + kCoarseCount),
                       m = ReadGuestU32(a + kFineCount);
        Strand out{};
        const V3 origin = (ReadGuestU8(a + kEmitterFlags) & 0x20) ? Vec(a + kLocation) : V3{0, 0, 0};
        const uint32_t flags = (ReadGuestU32(rec + kRecFlags) | 2) & ~1u;
        bool reuse = false, fixed = false;
        V3 end = {0, 0, 0}, point = {0, 0, 0}, loc = Vec(rec), vel = Vec(rec + kRecVelocity);
        float s = Float(ReadGuestU32(rec + kRecSize + 4));
        if ((flags & 4) && Fd(rec + kRecSize) > kZero && double(ReadGuestU8(a + kReuseChance)) * kByteScale > d.Take())
            reuse = true;
        if (!reuse) {
            loc = place_location, vel = place_velocity;
            d.Take(), d.Take(), d.Take();  // the linking's two sizes and its chance
            s = 1.0f;
        }
        uint32_t pick = kNone;
        const uint32_t mode = ReadGuestU8(a + kEndPointMode), ends = ReadGuestU32(a + kEndPoints);
        if (Fd(a + kTotalWeight) != kZero && (mode == 2 || mode == 3)) {
            const float target = R(d.Take() * Fd(a + kTotalWeight));
            float sum = kZero;
            for (uint32_t i = 0; i < ReadGuestU32(a + kEndPoints + 4); ++i) {
                const double w = Fd(ends + 20 * i + 16);
                if (sum < target && sum + w >= target) {
                    pick = i;
                    break;
                }
                sum = R(sum + w);
            }
        }
        if (mode <= 3) {
            const V3 mine = Vec(a + kLocation);
            switch (kRules[mode]) {
                case kLifetimeRule:
                case kLengthRule: {
                    if (kRules[mode] == kLengthRule) {
                        const double q = (double(vel[0]) * vel[0] + double(vel[1]) * vel[1]) + double(vel[2]) * vel[2];
                        if (q >= kNormalFloor) {
                            const double k = Fd(0x22f1d4) / std::sqrt(double(R(q)));
                            for (float& c : vel) c = R(c * k);
                        }
                    }
                    const double f = Fd(a + (kRules[mode] == kLengthRule ? kStrandLength : kLifetime));
                    for (int c = 0; c < 3; ++c) end[c] = R(s * double(R(vel[c] * f)));
                    break;
                }
                case kOffsetRule:
                    fixed = true;
                    if (pick != kNone) {
                        point = Add(mine, Vec(ends + 20 * pick + 4));
                        end = Sub(point, loc);
                    }
                    break;
                case kBoundRule:
                    fixed = true;
                    if (pick != kNone && ReadGuestU32(ReadGuestU32(a + kBound) + 4 * pick) != 0) {
                        point = Vec(ReadGuestU32(ReadGuestU32(a + kBound) + 4 * pick) + kLocation);
                        end = Sub(point, loc);
                    }
                    break;
            }
        }
        point = Sub(point, origin);
        std::vector<V3> coarse(n);
        for (uint32_t i = 0; i < n; ++i) coarse[i] = Coarse(index * n + i);
        if (reuse) {
            point = coarse[n - 1];
            end = Sub(coarse[n - 1], coarse[0]);
            fixed = true;
        }
        const Frame frame = FromDirection(end);
        const float step_f = R(Fd(0x22f1d4) / double(int32_t(m - 1))), step_c = R(Fd(0x22f1d4) / double(int32_t(n - 1)));
        coarse[0] = loc;
        for (uint32_t i = 1; i < n; ++i) {
            if (reuse) continue;
            const V3 c = Turn(frame, d.Span3(a + kCoarseSpan));
            for (int k = 0; k < 3; ++k) coarse[i][k] = R((loc[k] + step_c * (double(end[k]) * i)) + double(s) * c[k]);
        }
        if (fixed) coarse[n - 1] = point;
        out.fine.push_back(coarse[0]);
        out.t.push_back(0);
        for (uint32_t j = 1; j < m; ++j) {
            const double t = step_f * double(j);
            out.t.push_back(Bits(R(t)));
            const double u = double(n - 1) * t;
            // The runtime's conversion of the integer part: the low word of the 64-bit integer.
            uint32_t k = uint32_t(uint64_t(int64_t(std::trunc(u))));
            double f = u - std::trunc(u);
            if (k == n - 1) k = n - 2, f += kLastSegment;
            const V3 g = Turn(frame, d.Span3(a + kFineSpan));
            V3 p;
            for (int c = 0; c < 3; ++c)
                p[c] = R((coarse[k][c] + f * (double(coarse[k + 1][c]) - coarse[k][c])) + double(s) * g[c]);
            out.fine.push_back(p);
        }
        if (fixed) out.fine[m - 1] = point;
        out.coarse = coarse;
        out.end = end;
        out.reused = reuse;
        out.pick = pick;
        return out;
    }
    void ExpectStrand(uint32_t index, const Strand& want) {
        const uint32_t n = ReadGuestU32(actor + kCoarseCount), m = ReadGuestU32(actor + kFineCount);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(Bits(Coarse(index * n + i)[c]), Bits(want.coarse[i][c])) << "coarse " << i;
        for (uint32_t j = 0; j < m; ++j) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(Bits(Vec(FineAt(index * m + j))[c]), Bits(want.fine[j][c])) << "fine " << j;
            ASSERT_EQ(ReadGuestU32(FineAt(index * m + j) + 12), want.t[j]) << "t " << j;
        }
        const auto built = Calls(kFromDirection);
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].args, (std::vector<uint32_t>{Bits(want.end[0]), Bits(want.end[1]), Bits(want.end[2])}));
    }
};

// Random strands: reuse or not, each end-point mode (and none), the origin local or not,
// counts 3 to 7: the coarse and fine points, their parameters and the strand direction.
TEST_F(StrandTest, StrandPointsRunFromTheParticleToItsEndPoint) {
    for (int i = 0; i < 1200; ++i) {
        RandomSettings(actor);
        Counts(3 + i % 5, 3 + (i / 5) % 5);
        const uint8_t mode = uint8_t((i / 25) % 5), emitter = (i / 125) % 2 ? 0x20 : 0x00;
        WriteBytes(actor + kEndPointMode, &mode, 1);
        WriteBytes(actor + kEmitterFlags, &emitter, 1);
        SetF(actor + kTotalWeight, i % 7 == 3 ? kZero : RandomFloat(0.1f, 4.0f));
        const uint8_t reuse = uint8_t(i % 3 == 0 ? 0 : 255);
        WriteBytes(actor + kReuseChance, &reuse, 1);
        const uint32_t index = uint32_t(i % 6), rec = Rec(actor, index);
        WriteWords(rec + kRecFlags, {i % 4 == 1 ? 0x10u : 0x16u});
        SetF(rec + kRecSize, i % 9 == 2 ? kZero : RandomFloat(0.1f, 2.0f));
        SetF(rec + kRecSize + 4, RandomFloat(-2.0f, 2.0f));
        Put(rec, RandomV3(-5, 5));
        Put(rec + kRecVelocity, RandomV3(-5, 5));
        place_location = RandomV3(-5, 5), place_velocity = RandomV3(-5, 5);
        Draws d = Script(64);
        const Strand want = Model(index, d);
        const uint32_t n = ReadGuestU32(actor + kCoarseCount), m = ReadGuestU32(actor + kFineCount);
        auto coarse_before = ReadWords(ReadGuestU32(actor + kCoarse), 18 * n),
             fine_before = ReadWords(ReadGuestU32(actor + kFine), 24 * m);
        SCOPED_TRACE(i);
        Spawn(index, 0.125f);
        ExpectStrand(index, want);
        // Only this particle's points change.
        auto coarse_after = ReadWords(ReadGuestU32(actor + kCoarse), 18 * n),
             fine_after = ReadWords(ReadGuestU32(actor + kFine), 24 * m);
        for (uint32_t w = 3 * n * index; w < 3 * n * (index + 1); ++w) coarse_before[w] = coarse_after[w];
        for (uint32_t w = 4 * m * index; w < 4 * m * (index + 1); ++w) fine_before[w] = fine_after[w];
        EXPECT_EQ(coarse_after, coarse_before);
        EXPECT_EQ(fine_after, fine_before);
        EXPECT_EQ(Calls(56).size(), want.reused ? 0u : 1u);
        EXPECT_EQ(script.size(), 64 - d.next);
        EXPECT_EQ(ReadGuestU32(rec + kRecFlags) & 7, 6u);
        if (HasFailure()) break;
    }
}

// A strand parameter past the 32-bit range of coarse points: with 261 coarse points and the
// image's unit at 33038210, (N - 1) x t is 2^32 + 4 for the middle fine point and 2^33 + 8 for
// the last, so the runtime's conversion of their integer parts gives segments 4 and 8 (the
// x87 store would give 0x80000000 and run off to the particle's first point).
TEST_F(StrandTest, SegmentsPastThe32BitRangeKeepTheLowWord) {
    WriteFloat(0x22f1d4, 33038210.0f);
    Counts(261, 3);
    WriteBytes(actor + kEndPointMode, "\x01", 1);  // the lifetime rule: no fixed end
    WriteBytes(actor + kReuseChance, "\x00", 1);
    const uint32_t index = 2, rec = Rec(actor, index);
    WriteWords(rec + kRecFlags, {0x10u});
    SetF(rec + kRecSize + 4, 1.25f);
    Put(rec, RandomV3(-5, 5));
    Put(rec + kRecVelocity, RandomV3(-5, 5));
    place_location = RandomV3(-5, 5), place_velocity = RandomV3(-5, 5);
    Draws d = Script(1024);
    const Strand want = Model(index, d);
    Spawn(index, 0.125f);
    ExpectStrand(index, want);
}

// A record spawned before is unlinked from its chain; the sizes start at zero for the
// placement, which the linking then draws.
TEST_F(StrandTest, ARespawnClearsItsChainAndPlacesAndLinksTheRecord) {
    const uint32_t rec = Rec(actor, 2);
    WriteWords(rec + kRecFlags, {0x14});
    WriteWords(rec + kRecNext, {4});
    SetF(Rec(actor, 4) + kRecSize, 1.75f);
    WriteBytes(actor + kReuseChance, "\x00", 1);
    uint32_t size_at_place = 1;
    on_place = [&](uint32_t self, uint32_t index) {
        size_at_place = ReadGuestU32(Rec(self, index) + kRecSize) | ReadGuestU32(Rec(self, index) + kRecScaled + 8);
    };
    Script(64);
    Spawn(2, 0.5f);
    EXPECT_EQ(size_at_place, 0u);
    EXPECT_EQ(ReadGuestU32(Rec(actor, 4) + kRecSize), 0u);
    EXPECT_EQ(ReadWords(rec + kRecPrevious, 2), (std::vector<uint32_t>{kNone, kNone}));
    EXPECT_EQ(ReadGuestU32(rec + kRecSize + 4), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(rec + kRecFlags), 0x16u);
    EXPECT_EQ(Calls(56)[0].args, (std::vector<uint32_t>{2, Bits(0.5f)}));
    // Not spawned before: nothing is cleared.
    WriteWords(rec + kRecFlags, {0x10});
    SetF(Rec(actor, 4) + kRecSize, 1.75f);
    WriteWords(rec + kRecNext, {4});
    Script(64);
    Spawn(2, 0.5f);
    EXPECT_EQ(ReadGuestU32(Rec(actor, 4) + kRecSize), Bits(1.75f));
}

TEST_F(StrandTest, TheReuseDrawMustStayBelowTheChanceAndAnUnchosenEndPointFixesTheEndAtTheOrigin) {
    const uint32_t rec = Rec(actor, 1);
    const float threshold = R(128 * double(kByteScale));
    for (auto [draw, reused] : {std::pair{double(threshold), false}, std::pair{double(std::nextafter(threshold, 0.0f)), true}}) {
        WriteWords(rec + kRecFlags, {0x14});
        SetF(rec + kRecSize, 1.0f);
        std::vector<double> values = {draw};
        for (int k = 0; k < 63; ++k) values.push_back(0.25 + k / 256.0);
        script.assign(values.begin(), values.end());
        Spawn(1, 0.5f);
        EXPECT_EQ(Calls(56).size(), reused ? 0u : 1u) << draw;
    }
    // Weights that never reach the target: no end point chosen; the offset rule still fixes
    // the strand's end, at P = -O (the actor's location with local positions).
    WriteBytes(actor + kEmitterFlags, "\x20", 1);
    WriteBytes(actor + kEndPointMode, "\x03", 1);
    SetF(actor + kTotalWeight, 400.0f);
    WriteWords(rec + kRecFlags, {0x10});
    Draws d = Script(64);
    const Strand want = Model(1, d);
    ASSERT_EQ(want.pick, kNone);
    Spawn(1, 0.5f);
    ExpectStrand(1, want);
    const V3 minus = Sub({0, 0, 0}, Vec(actor + kLocation));
    const uint32_t n = ReadGuestU32(actor + kCoarseCount), m = ReadGuestU32(actor + kFineCount);
    EXPECT_EQ(Coarse(n + n - 1), minus);
    EXPECT_EQ(Vec(FineAt(m + m - 1)), minus);
}

// An end point is chosen where the running sum first reaches the target, equal included.
TEST_F(StrandTest, TheWeightedChoiceTakesTheEndPointWhoseSumReachesTheTarget) {
    const uint32_t ends = ReadGuestU32(actor + kEndPoints), rec = Rec(actor, 1);
    SetF(ends + 16, kZero);  // sum kZero + kZero = 2 kZero, exactly
    SetF(actor + kTotalWeight, 8 * kZero);
    WriteBytes(actor + kEndPointMode, "\x03", 1);
    WriteWords(rec + kRecFlags, {0x10});
    std::vector<double> values = {0.5, 0.5, 0.5, 0.25};
    for (int k = 0; k < 60; ++k) values.push_back(0.5);
    script.assign(values.begin(), values.end());
    Draws d{values};
    const Strand want = Model(1, d);
    ASSERT_EQ(want.pick, 0u);
    Spawn(1, 0.5f);
    ExpectStrand(1, want);
}

// The reuse draw is stored nowhere: a draw below the chance by less than a float step reuses
// the strand.
TEST_F(StrandTest, TheReuseTestComparesTheDrawUnrounded) {
    const uint32_t rec = Rec(actor, 1);
    WriteBytes(actor + kReuseChance, "\x80", 1);
    WriteWords(rec + kRecFlags, {0x14});
    SetF(rec + kRecSize, 1.5f);
    std::vector<double> values(64, 0.5);
    values[0] = 128 * double(kByteScale) * (1 - 0x1p-30);
    script.assign(values.begin(), values.end());
    Draws d{values};
    const Strand want = Model(1, d);
    Spawn(1, 0.5f);
    ExpectStrand(1, want);
    EXPECT_EQ(Float(ReadGuestU32(rec + kRecSize)), 1.5f);  // reused: the size is kept
}

// The running sum is kept as a float: a first weight whose sum with the start rounds up onto
// the target leaves the second end point unchosen, where a sum kept exact would take it.
TEST_F(StrandTest, TheRunningSumOfTheWeightsIsKeptAsAFloat) {
    const uint32_t ends = ReadGuestU32(actor + kEndPoints), rec = Rec(actor, 1);
    float w0 = 0.75f;
    while (!(double(R(double(kZero) + w0)) > double(kZero) + w0)) w0 = std::nextafter(w0, 1.0f);
    const float rounded = R(double(kZero) + w0);
    SetF(ends + 16, w0);
    SetF(actor + kTotalWeight, 2 * rounded);  // a draw of 0.5: the target is the rounded sum
    WriteBytes(actor + kEndPointMode, "\x03", 1);
    WriteWords(rec + kRecFlags, {0x10});
    std::vector<double> values(64, 0.5);
    script.assign(values.begin(), values.end());
    Draws d{values};
    const Strand want = Model(1, d);
    ASSERT_EQ(want.pick, kNone);
    Spawn(1, 0.5f);
    ExpectStrand(1, want);
}

// The running sum must lie strictly below the target: a target equal to the starting sum
// takes no end point, and the offset rule fixes the end at P = -O.
TEST_F(StrandTest, AnEndPointIsNotChosenWhereTheSumAlreadyEqualsTheTarget) {
    const uint32_t rec = Rec(actor, 1);
    SetF(actor + kTotalWeight, 2 * kZero);  // a draw of 0.5: the target is kZero, the starting sum
    WriteBytes(actor + kEndPointMode, "\x03", 1);
    WriteWords(rec + kRecFlags, {0x10});
    std::vector<double> values = {0.5, 0.5, 0.5, 0.5};
    for (int k = 0; k < 60; ++k) values.push_back(0.5);
    script.assign(values.begin(), values.end());
    Draws d{values};
    const Strand want = Model(1, d);
    ASSERT_EQ(want.pick, kNone);
    Spawn(1, 0.5f);
    ExpectStrand(1, want);
    const uint32_t n = ReadGuestU32(actor + kCoarseCount);
    EXPECT_EQ(ReadWords(ReadGuestU32(actor + kCoarse) + 12 * (n + n - 1), 3), (std::vector<uint32_t>{0, 0, 0}));
}

// Only the strand kind may keep a strand: another kind that the table sends to the strand
// step takes no reuse draw, places the record and stops at the linking's kind assertion.
TEST_F(StrandTest, AnotherKindInTheStrandStepKeepsNoStrand) {
    AssertionsThrow();
    WriteBytes(kKindSteps + 3, "\x01", 1);
    WriteBytes(actor + kKind, "\x03", 1);
    WriteBytes(actor + kReuseChance, "\xFF", 1);
    const uint32_t rec = Rec(actor, 1);
    WriteWords(rec + kRecFlags, {0x14});
    SetF(rec + kRecSize, 1.0f);
    ScriptValues({0.0, 0.0, 0.0});
    ExpectAssertion([&] { Spawn(1, 0.5f); }, 0x24e634, 1614);
    EXPECT_EQ(Calls(56).size(), 1u);
    EXPECT_TRUE(frand_returns.empty());
}

// A record linked behind its parent carries the parent's strand scale: the lifetime and
// length rules scale the end offset by it (the record's velocity and scale as the linking
// left them).
TEST_F(StrandTest, TheEndRulesScaleByTheLinkedStrandScale) {
    WriteBytes(actor + kChainDepth, "\x05", 1);
    const uint32_t m = ReadGuestU32(actor + kFineCount);
    for (uint32_t j = 0; j < 6 * m; ++j) Put(FineAt(j), RandomV3(-8, 8));
    for (uint8_t mode : {0, 1}) {
        const uint32_t rec = Rec(actor, 2), parent = Rec(actor, 1);
        WriteWords(rec + kRecFlags, {0x10});
        WriteWords(parent + kRecPrevious, {kNone, kNone});
        SetF(parent + kRecSize, 1.25f);
        SetF(parent + kRecSize + 4, 1.9375f);
        WriteBytes(actor + kEndPointMode, &mode, 1);
        Script(64);
        Spawn(2, 0.5f);
        const float scale = Float(ReadGuestU32(rec + kRecSize + 4));
        ASSERT_NE(scale, 1.0f);
        EXPECT_EQ(ReadGuestU32(rec + kRecPrevious), 1u);
        const V3 velocity = Vec(rec + kRecVelocity);
        const double factor = Fd(actor + (kRules[mode] == kLengthRule ? kStrandLength : kLifetime));
        std::vector<uint32_t> end;
        for (int c = 0; c < 3; ++c) end.push_back(Bits(R(scale * double(R(velocity[c] * factor)))));
        ASSERT_EQ(Calls(kFromDirection).size(), 2u);  // the linking's, then the strand's
        EXPECT_EQ(Calls(kFromDirection)[1].args, end) << int(mode);
        if (kRules[mode] == kLengthRule) {
            const double q = (double(velocity[0]) * velocity[0] + double(velocity[1]) * velocity[1]) +
                             double(velocity[2]) * velocity[2];
            EXPECT_NEAR(q, double(kUnit) * kUnit, 1e-5);  // normalised in place
        }
    }
}

// ---- child particles ----

struct ChildTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        RandomSettings(actor);
        Pool(actor, 4, 4);
        child = NewActor();
        RandomSettings(child);
        Pool(child, 6, 2);
        WriteWords(child + kMaxCount, {6});
        WriteWords(child + kBounds, {0, 0, 0, 0, 0, 0, 0xFEFEFE00});
        WriteWords(actor + kChild, {child});
        WriteWords(actor + kChildCursor, {2});
        pair = AllocData(32);
        Put(pair + 8, RandomV3(-10, 10));
        Put(pair + 20, RandomV3(-10, 10));
        on_event = [this](uint32_t block) {
            WriteGuestU32(block + 96, accept);
            SetF(block + kRecAge, Float(ReadGuestU32(block + kRecAge)) + 100.0f);  // the script's change
        };
    }
    // The record the spawn builds, as the description gives it.
    std::vector<uint32_t> Model(uint32_t source, uint32_t age, Draws& d) {
        // Zeroed: the words the model does not write (the spin and the other flags) are the
        // zeroes the spawn stores there.
        const uint32_t c = child, block = AllocZeroedData(96);
        Put(block, Add(Vec(pair + 20), Vec(pair + 8)));
        CopyWordsTo(block + kRecStart, Rec(actor, source) + kRecStart);
        WriteGuestU32(block + kRecAge, age);
        const double s = d.Span(c + kSizeSpans);  // stored nowhere
        const V3 base = Vec(c + kBaseSize);
        const V3 size = {R(base[0] + double(s)), R(base[1] + double(s)), R(base[2] + double(s))};
        Put(block + kRecSize, size);
        Put(block + kRecScaled, size);
        const std::array<uint32_t, 3> rot = Rotator(c + kStartRotation);
        WriteGuestU32(block + kRecRotation + 4, uint32_t(Trunc(d.Span(c + kYawSpan) * double(int32_t(rot[1])))));
        WriteGuestU32(block + kRecRotation, uint32_t(Trunc(d.Span(c + kPitchSpan) * double(int32_t(rot[0])))));
        WriteGuestU32(block + kRecRotation + 8, uint32_t(Trunc(d.Span(c + kRollSpan) * double(int32_t(rot[2])))));
        const V3 first = d.Span3(c + kShapeVelocitySpan), base_velocity = Vec(c + kBaseVelocity),
                 added = Vec(c + kAddedVelocity);
        V3 a;
        for (int k = 0; k < 3; ++k) a[k] = R((double(first[k]) + base_velocity[k]) + added[k]);
        Put(block + kRecVelocity, Add(a, d.Span3(c + kParticleVelocitySpan)));
        WriteGuestU32(block + kRecFlags, 2);
        return ReadWords(block, 24);
    }
    void SpawnChild(uint32_t source, uint32_t age) {
        Garble();
        log.clear();
        event_blocks.clear();
        CallThiscall(kSpawnChild, actor, {source, pair, age});
    }
    std::vector<uint32_t> Ring(uint32_t c) { return ReadWords(ReadGuestU32(c + kPool), 24 * 6); }
    uint32_t child = 0, pair = 0, accept = 1;
};

// Accepted spawns: the record offered to the script (spin and other flags zero), stored as
// the script left it at the cursor, the live count grown when appending, the cursor on.
TEST_F(ChildTest, TheNewRecordIsOfferedToTheScriptAndStoredAtTheCursor) {
    for (int i = 0; i < 600; ++i) {
        RandomSettings(child);
        Put(pair + 8, RandomV3(-10, 10));
        Put(pair + 20, RandomV3(-10, 10));
        const uint32_t live = uint32_t(i % 7), cursor = uint32_t((i / 7) % 7);
        WriteWords(child + kLive, {live});
        WriteWords(actor + kChildCursor, {cursor});
        const uint32_t k = std::min(cursor, live), source = uint32_t(i % 4), age = Bits(RandomFloat(-2, 2));
        Draws d = Script(10);
        const auto want = Model(source, age, d);
        SpawnChild(source, age);
        SCOPED_TRACE(i);
        ASSERT_EQ(event_blocks.size(), 1u);
        auto offered = want;
        offered.push_back(0);
        ASSERT_EQ(event_blocks[0], offered);
        EXPECT_EQ(Calls(kFindFunction)[0].self, actor);
        EXPECT_EQ(Calls(kFindFunction)[0].args, (std::vector<uint32_t>{kEventName, 0}));
        EXPECT_EQ(Calls(4)[0].self, actor);
        EXPECT_EQ(Calls(4)[0].args[0], kEventFunction ^ actor);
        EXPECT_EQ(Calls(4)[0].args[2], 0u);
        auto stored = want;
        stored[12] = Bits(Float(want[12]) + 100.0f);
        EXPECT_EQ(ReadWords(Rec(child, k), 24), stored);
        EXPECT_EQ(ReadGuestU32(child + kLive), std::min(k + 1, 6u) > live ? live + 1 : live);
        EXPECT_EQ(ReadGuestU32(actor + kChildCursor), (k + 1) % 6);
        EXPECT_TRUE(script.empty());
        if (HasFailure()) break;
    }
}

// The velocity adds the first random velocity and the first offset, then the second
// offset, then the second draw: values far apart in size show the order.
TEST_F(ChildTest, TheVelocitySumsInItsOrder) {
    Put(child + kShapeVelocitySpan, {-3e15f, -3e15f, -3e15f});
    Put(child + kShapeVelocitySpan + 12, {-3e15f, -3e15f, -3e15f});
    Put(child + kBaseVelocity, {3e15f, 3e15f, 3e15f});
    Put(child + kAddedVelocity, {0.3f, -0.7f, 0.1f});
    WriteWords(child + kLive, {2});
    WriteWords(actor + kChildCursor, {1});
    Draws d = Script(10);
    const auto want = Model(0, 0, d);
    SpawnChild(0, 0);
    EXPECT_EQ(ReadWords(Rec(child, 1) + kRecVelocity, 3), std::vector<uint32_t>(want.begin() + 6, want.begin() + 9));
}

TEST_F(ChildTest, TheCursorIsClampedFirstAndAVetoDropsTheRecord) {
    WriteWords(child + kLive, {3});
    WriteWords(actor + kChildCursor, {7});
    accept = 0;
    const auto ring = Ring(child);
    Script(10);
    SpawnChild(1, Bits(0.5f));
    EXPECT_EQ(ReadGuestU32(actor + kChildCursor), 3u);
    EXPECT_EQ(Ring(child), ring);
    EXPECT_EQ(ReadGuestU32(child + kLive), 3u);
    EXPECT_EQ(ReadGuestU8(child + kBounds + 24), 0);
    EXPECT_TRUE(Calls(kBoxAddPoint).empty());
    // No ring storage: only the clamp.
    WriteWords(child + kPool, {0});
    WriteWords(actor + kChildCursor, {9});
    Script(10);
    SpawnChild(1, Bits(0.5f));
    EXPECT_EQ(ReadGuestU32(actor + kChildCursor), 3u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(script.size(), 10u);
}

// The first particle of an empty box leaves it 5.0 beyond its location on every side;
// later ones only grow it to theirs. A ring of 4 brings the cursor back to 0 after four.
TEST_F(ChildTest, TheBoxStartsAroundTheFirstParticleAndTheCursorWraps) {
    WriteWords(child + kMaxCount, {4});
    WriteWords(child + kLive, {0});
    WriteWords(actor + kChildCursor, {0});
    std::vector<V3> locations;
    for (int i = 0; i < 4; ++i) {
        Put(pair + 8, RandomV3(-10, 10));
        Script(10);
        SpawnChild(0, Bits(0.5f));
        locations.push_back(Vec(Rec(child, uint32_t(i))));
        EXPECT_EQ(ReadGuestU32(child + kLive), uint32_t(i + 1));
        EXPECT_EQ(Calls(kBoxAddPoint)[0].args[0], Rec(child, uint32_t(i)));
        V3 lo = locations[0], hi = locations[0];
        for (int c = 0; c < 3; ++c) lo[c] = R(lo[c] - 5.0), hi[c] = R(hi[c] + 5.0);
        for (const V3& p : locations)
            for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
        EXPECT_EQ(Vec(child + kBounds), lo) << i;
        EXPECT_EQ(Vec(child + kBounds + 12), hi) << i;
        EXPECT_EQ(ReadGuestU8(child + kBounds + 24), 1);
    }
    EXPECT_EQ(ReadGuestU32(actor + kChildCursor), 0u);
}

TEST_F(ChildTest, WithoutAChildTheAssertionAndWithARingSizeOfZeroTheDivideException) {
    AssertionsThrow();
    WriteWords(actor + kChild, {0});
    ExpectAssertion([&] { SpawnChild(0, 0); }, 0x24e7bc, 1689);
    EXPECT_EQ(asserts[0].return_address, 0xbf6e2u);
    WriteWords(actor + kChild, {child});
    // A ring size of 0: the record is stored at the cursor, which stays where it was, and
    // the live count does not grow (the game would stop at the divide fault).
    WriteWords(child + kMaxCount, {0});
    WriteWords(actor + kChildCursor, {2});
    const uint32_t live = ReadGuestU32(child + kLive);
    ASSERT_GE(int32_t(live), 2);
    Script(10);
    SpawnChild(0, 0);
    EXPECT_EQ(ReadGuestU32(actor + kChildCursor), 2u);
    EXPECT_EQ(ReadGuestU32(child + kLive), live);
    EXPECT_EQ(ReadGuestU32(Rec(child, 2) + kRecFlags), 2u);
}

// From the copy of the grown box: the frame built, esi = this, edi = the child, the grown
// box in its local; the copy, the cursor's step, the return.
TEST_F(ChildTest, EntryAtTheGrownBoxsCopyFinishesTheSpawn) {
    WriteWords(actor + kChildCursor, {5});
    const uint32_t esp = EnterGuardFrame({0, pair, 0}, 0x1a19d0, 0xa4);
    const std::vector<uint32_t> box = {Bits(1.5f), Bits(2.5f), Bits(3.5f), Bits(4.5f), Bits(5.5f), Bits(6.5f), 0x0EADBE01};
    for (uint32_t w = 0; w < 7; ++w) WriteGuestU32(ctx.ebp - 0xac + 4 * w, box[w]);
    ctx.esi = actor, ctx.edi = child;
    LookupGuestFunction(0xbfa09)(&ctx);
    ExpectFrameLeft(esp, 12);
    EXPECT_EQ(ReadWords(child + kBounds, 7), box);
    EXPECT_EQ(ReadGuestU32(actor + kChildCursor), 0u);
}

// ---- guard funclets and frames ----

// The catch funclets: the caught text rethrown from its slot (with the throw's return
// address after the funclet), and the name entries before the rethrow of what is in flight.
TEST_F(SpawningTest, GuardFuncletsRethrowFromTheirSlotsAndNameTheirRoutines) {
    const uint32_t ebp = kStackTop - 0x400, esp = kStackTop - 0x600;
    const struct {
        uint32_t entry;
        int32_t catch_slot, throw_slot;
        uint32_t return_address;
    } rethrows[] = {{0xbc89f, -0x18, -0x14, 0xbc8b3}, {0xbcaca, -0x18, -0x14, 0xbcade},
                    {0xbcdbf, -0x18, -0x14, 0xbcdd3}, {0xbe30a, -0xf4, -0x14, 0xbe321},
                    {0xbf080, -0x9c, -0x98, 0xbf09d}, {0xbfa56, -0xb0, -0x14, 0xbfa6d}};
    for (const auto& r : rethrows) {
        for (int32_t off = -0x100; off < 0; off += 4) WriteGuestU32(ebp + uint32_t(off), 0x0BAD0000 + uint32_t(-off));
        WriteGuestU32(ebp + uint32_t(r.catch_slot), 0x0CA70000 + r.entry % 0x10000);
        GuestThrowReachedHost t = EnterUntilThrow(r.entry, ebp, esp);
        EXPECT_EQ(t.object, ebp + uint32_t(r.throw_slot)) << std::hex << r.entry;
        EXPECT_EQ(ReadGuestU32(t.object), 0x0CA70000 + r.entry % 0x10000) << std::hex << r.entry;
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, r.return_address);
    }
    for (auto [entry, text] : {std::pair{0xbc8b3u, 0x24e4d0u}, std::pair{0xbcadeu, 0x24e568u},
                               std::pair{0xbcdd3u, 0x24e5e8u}, std::pair{0xbf09du, 0x24e6d0u},
                               std::pair{0xbfa6du, 0x24e784u}}) {
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, entry + 0x1b);
        ExpectLines(history, {{0x229994, text}});
    }
    // The placement's: its name, then the object line of the actor kept at [ebp-0x18] (its
    // name, the index argument, the particle count and the spawn shape).
    WriteGuestU32(ebp - 0x18, actor);
    WriteGuestU32(ebp + 8, 0x0000001D);
    WriteWords(actor + kPool + 4, {0x2C});
    WriteBytes(actor + kSpawnShape, "\x04\xFE", 2);
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0xbe321, ebp, esp);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0xbe36cu);
    ExpectLines(history, {{0x229994, 0x24e6a0}, {0x24e688, ReadGuestU32(names + 4 * 7) + 12, 0x1D, 0x2C, 4}});
    EXPECT_EQ(history[0].return_address, 0xbe330u);
    EXPECT_EQ(history[1].return_address, 0xbe35du);
}

// Each guarded routine runs under its own frame handler with try level 0 while it calls on;
// the placement keeps its actor where its name funclet reads it.
TEST_F(SpawningTest, GuardedRoutinesRegisterTheirHandlers) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t kept_actor = 0;
    auto record = [&](GuestContext* c) {
        const uint32_t reg = ReadGuestU32(kpcr);
        seen.push_back({ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)});
        kept_actor = ReadGuestU32(c->ebp - 0x18);
    };
    Pool(actor, 4, 4);
    RandomSettings(actor);
    const uint32_t child = NewActor();
    Pool(child, 4, 1);
    WriteWords(child + kMaxCount, {4});
    WriteWords(actor + kChild, {child});
    WriteWords(actor + kChildCursor, {0});
    WriteWords(actor + kAttachObject, {AllocData(700), 0});
    WriteWords(actor + kAttachIndex, {1, uint32_t(-1)});
    WriteBytes(actor + kAttachFlags, "\x00", 1);
    WriteBytes(actor + kMode, "\x00", 1);
    WriteBytes(actor + kKind, "\x02", 1);
    WriteWords(Rec(actor, 0) + kRecPrevious, {kNone, kNone});
    WriteBytes(actor + kSpawnShape, "\x00", 1);
    WriteBytes(actor + kEmitterFlags, "\x00", 1);
    const struct {
        uint32_t routine, callee, handler;
        std::vector<uint32_t> args;
    } rows[] = {{kGetAttachPoint, kTableLookup, 0x1a1920, {AllocData(16)}},
                {kFollow, kLogf, 0x1a1930, {Bits(0.5f)}},
                {kInitLinked, kFrand, 0x1a1940, {0, 0}},
                {kPlace, kVectorHelper, 0x1a1960, {1, 0}},
                {kSpawn, kVectorHelper, 0x1a1970, {1, 0}},
                {kSpawnChild, kVectorHelper, 0x1a19d0, {0, AllocData(32), 0}}};
    for (const auto& row : rows) {
        seen.clear();
        Fake(row.callee, [&, callee = row.callee](GuestContext* c) {
            record(c);
            if (callee == kFrand) {
                FpuPush(c, 0.5);
                c->esp += 4;
            } else if (callee == kLogf) {
                c->esp += 4;
            } else {
                c->eax = 0;
                c->esp += callee == kTableLookup ? 16 : 8;
            }
        });
        Script(64);
        WriteWords(actor + kLive, {1});
        WriteBytes(actor + kMode, "\x03", 1);
        WriteBytes(actor + kKind, row.routine == kSpawn ? "\x00" : "\x02", 1);
        switch (row.args.size()) {
            case 1: CallThiscall(row.routine, actor, {row.args[0]}); break;
            case 2: CallThiscall(row.routine, actor, {row.args[0], row.args[1]}); break;
            default: CallThiscall(row.routine, actor, {row.args[0], row.args[1], row.args[2]}); break;
        }
        ASSERT_FALSE(seen.empty()) << std::hex << row.routine;
        EXPECT_EQ(seen[0], std::make_pair(row.handler, 0u)) << std::hex << row.routine;
        if (row.routine == kPlace) EXPECT_EQ(kept_actor, actor);
    }
}

}  // namespace TW_TEST_FILE_ID

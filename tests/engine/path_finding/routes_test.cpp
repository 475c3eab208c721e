// The route repair of the route-following actor over a scripted level (line checks that
// hit in a given order, placements that move the actor) and a sight test that hides
// chosen points: slot insertion, the copies, the detour, the next-point check and reaching
// a point.
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "engine/actor_classes/hand_guard_frame.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInsertSlot = 0x56e00, kCopyToActor = 0x56e80, kCopyFromActor = 0x56fd0, kDetour = 0x571a0,
                   kReachPoint = 0x57430, kCheckNextPoint = 0x57690;
constexpr uint32_t kSightTest = 0xca630, kRouteQuery = 0x5bd90;
// Image data, each address its own value.
constexpr double kClearTime = 0.8125;        // 0x22f438
constexpr float kPushOff = 1.375f;           // 0x22f338
constexpr float kRadiusSlack = 3.25f;        // 0x23d978
constexpr float kHeightSlack = 5.5f;         // 0x23d974

using Point = std::array<float, 3>;

struct Hit {
    float time;
    Point normal;
};
struct LineCheck {
    uint32_t result, actor;
    Point end, start;
    uint32_t flags;
    Point extent;
    uint32_t last;
};

struct RoutesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(0x22f438, kClearTime);
        WriteFloat(0x22f338, kPushOff);
        WriteFloat(0x23d978, kRadiusSlack);
        WriteFloat(0x23d974, kHeightSlack);
        WriteWords(0x2c5180, {0});
        level = AllocData(4400);
        uint32_t vtable = AllocData(256);
        WriteWords(level, {vtable});
        WriteWords(level + 4388, {0x00C0FFEE});
        WriteWords(vtable + 4 * 48, {FakeAt(Stdcall(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       LineCheck c{a[0], a[1], At(a[2]), At(a[3]), a[4], {F(a[5]), F(a[6]), F(a[7])}, a[8]};
                       checks.push_back(c);
                       if (hits.empty() || !hits.front()) {
                           if (!hits.empty()) hits.pop_front();
                           WriteFloatAt(a[0] + 36, static_cast<float>(kClearTime));
                           return 1u;
                       }
                       Hit h = *hits.front();
                       hits.pop_front();
                       WriteFloatAt(a[0] + 36, h.time);
                       for (int k = 0; k < 3; ++k) WriteFloatAt(a[0] + 20 + 4 * k, h.normal[k]);
                       return 0u;
                   }))});
        WriteWords(vtable + 4 * 36, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[4], 1u);
                       EXPECT_EQ(a[5], 0u);
                       placements.push_back({F(a[1]), F(a[2]), F(a[3])});
                       for (int k = 0; k < 3; ++k) WriteGuestU32(a[0] + 620 + 4 * k, a[1 + k]);
                       return 0x5A5Au;
                   }))});
        Fake(kSightTest, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 EXPECT_EQ(a[3], 1u);
                 Point p{F(a[0]), F(a[1]), F(a[2])};
                 sights.push_back({p, At(actor + 620)});
                 for (const Point& h : hidden)
                     if (h == p) return 0u;
                 return 0x100u;
             }));
        Fake(kRouteQuery, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 EXPECT_EQ(a[3], 0u);
                 EXPECT_EQ(a[5], 1u);
                 queries.push_back({F(a[0]), F(a[1]), F(a[2])});
                 if (guide == 0) return 0u;
                 WriteGuestU32(a[4], guide);
                 return 7u;
             }));
        actor = AllocData(1900);
        WriteWords(actor + 508, {level});
        SetPoint(actor + 620, kActorAt);
        WriteFloat(actor + 988, 2.75f);
        WriteFloat(actor + 992, 4.5f);
        route = AllocData(176);
    }
    static float F(uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    static void WriteFloatAt(uint32_t a, float v) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        WriteGuestU32(a, w);
    }
    static Point At(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
    static void SetPoint(uint32_t a, const Point& p) {
        for (int k = 0; k < 3; ++k) WriteFloatAt(a + 4 * k, p[k]);
    }
    void SetRoute(const std::vector<Point>& points, const std::vector<uint32_t>& kinds, uint8_t flag = 0xEE) {
        for (size_t k = 0; k < points.size(); ++k) {
            SetPoint(route + 12 * k, points[k]);
            WriteWords(route + 120 + 4 * k, {kinds[k]});
        }
        WriteWords(route + 160, {static_cast<uint32_t>(points.size())});
        WriteBytes(route + 164, &flag, 1);
    }
    std::vector<Point> Points() {
        std::vector<Point> p;
        for (uint32_t k = 0; k < Count(); ++k) p.push_back(At(route + 12 * k));
        return p;
    }
    std::vector<uint32_t> Kinds() { return ReadWords(route + 120, Count()); }
    uint32_t Count() { return ReadGuestU32(route + 160); }
    uint8_t Flag() { return ReadGuestU8(route + 164); }
    // A route of n points, distinct per point, kinds 2, 1, ...
    void SetNumbered(uint32_t n) {
        std::vector<Point> p;
        std::vector<uint32_t> k;
        for (uint32_t i = 0; i < n; ++i) p.push_back({100.0f + i, 200.5f + i, -3.25f * i}), k.push_back(i == 0 ? 2 : 1);
        SetRoute(p, k);
    }

    static constexpr Point kActorAt{-40.5f, 12.25f, 7.0f};
    uint32_t level = 0, actor = 0, route = 0, guide = 0;
    std::deque<std::optional<Hit>> hits;
    std::vector<LineCheck> checks;
    std::vector<Point> placements, queries, hidden;
    std::vector<std::pair<Point, Point>> sights;  // point, actor's location then
};

TEST_F(RoutesTest, InsertSlotMovesTheTailUpOrAssertsOnAFullRoute) {
    SetRoute({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {2, 0, 1});
    CallStdcall(kInsertSlot, {route, 1});
    EXPECT_EQ(Count(), 4u);
    EXPECT_EQ(At(route), (Point{1, 2, 3}));
    EXPECT_EQ(At(route + 24), (Point{4, 5, 6}));
    EXPECT_EQ(At(route + 36), (Point{7, 8, 9}));
    EXPECT_EQ(ReadWords(route + 120, 4)[0], 2u);
    EXPECT_EQ(ReadWords(route + 128, 2), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(asserts.empty());
    // Past the end: nothing moves.
    CallStdcall(kInsertSlot, {route, 4});
    EXPECT_EQ(Count(), 5u);
    EXPECT_EQ(At(route + 36), (Point{7, 8, 9}));

    SetNumbered(9);
    CallStdcall(kInsertSlot, {route, 8});
    EXPECT_EQ(Count(), 10u);
    EXPECT_EQ(At(route + 12 * 9), (Point{108.0f, 208.5f, -26.0f}));
    EXPECT_TRUE(asserts.empty());
    std::vector<uint8_t> before(GuestPtr(route), GuestPtr(route) + 168);
    CallStdcall(kInsertSlot, {route, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d8d8, 0x23d8e0, 54}));
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(route), GuestPtr(route) + 168), before);
}

TEST_F(RoutesTest, CopiesOutAndBackReplaceTheLastPointByTheActorsLocation) {
    SetRoute({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {2, 0x300, 1}, 0x03);
    WriteWords(actor + 1872, {0xF0F0F0F0});
    CallThiscall(kCopyToActor, actor, {route});
    EXPECT_EQ(ReadGuestU32(actor + 1868), 3u);
    EXPECT_EQ(At(actor + 1736), (Point{1, 2, 3}));
    EXPECT_EQ(At(actor + 1748), (Point{4, 5, 6}));
    EXPECT_EQ(At(actor + 1760), kActorAt);
    EXPECT_EQ(ReadWords(actor + 1856, 1)[0] & 0xFFFFFF, 0x010002u);  // kind bytes 2, 0 (low byte), 1
    EXPECT_EQ(ReadGuestU32(actor + 1872), 0xF0F0F0F1u);
    EXPECT_EQ(At(actor + 1180), (Point{4, 5, 6}));  // point count-2
    // Back out after the actor moved: its new location is the last point.
    const Point moved{9.5f, -8.5f, 1.0f};
    SetPoint(actor + 620, moved);
    WriteWords(actor + 1872, {0xF0F0F0F0});
    std::memset(GuestPtr(route), 0xCC, 168);
    CallThiscall(kCopyFromActor, actor, {route});
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Points(), (std::vector<Point>{{1, 2, 3}, {4, 5, 6}, moved}));
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(Flag(), 0);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(RoutesTest, CopiesOfShortAndOutOfRangeRoutes) {
    // One point: only the actor's location, and it is the next point.
    SetRoute({{1, 2, 3}}, {2});
    CallThiscall(kCopyToActor, actor, {route});
    EXPECT_EQ(At(actor + 1736), kActorAt);
    EXPECT_EQ(ReadGuestU8(actor + 1856), 1);
    EXPECT_EQ(At(actor + 1180), kActorAt);
    // Two points: the next point is the goal.
    SetRoute({{1, 2, 3}, {4, 5, 6}}, {2, 1});
    CallThiscall(kCopyToActor, actor, {route});
    EXPECT_EQ(At(actor + 1180), (Point{1, 2, 3}));
    // No route on the actor: the one-point route to its location.
    WriteWords(actor + 1868, {0});
    CallThiscall(kCopyFromActor, actor, {route});
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Points(), (std::vector<Point>{kActorAt}));
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Flag(), 1);
    EXPECT_TRUE(asserts.empty());
    // The decode of the fill bytes in front of the copy out runs it whole.
    std::memset(GuestPtr(route), 0xCC, 168);
    CallThiscall(0x56fc6, actor, {route});
    EXPECT_EQ(Points(), (std::vector<Point>{kActorAt}));
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Flag(), 1);
    // Ten points, the most a route holds, go both ways without a report.
    SetNumbered(10);
    CallThiscall(kCopyToActor, actor, {route});
    EXPECT_EQ(At(actor + 1736 + 12 * 9), kActorAt);
    EXPECT_EQ(At(actor + 1180), (Point{108.0f, 208.5f, -26.0f}));  // point count-2
    CallThiscall(kCopyFromActor, actor, {route});
    EXPECT_EQ(Count(), 10u);
    EXPECT_TRUE(asserts.empty());
}

// A count outside the route's range is reported with its line; when the assertion returns,
// the program stops there instead of copying points outside the ten-point arrays.
TEST_F(RoutesTest, CopiesStopAfterReportingACountOutOfRange) {
    Fake(kAssertFail, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %x %x %u\n", a[0], a[1], a[2]);
             return 0u;
         }));
    struct Case {
        uint32_t routine, count;
        const char* report;
    };
    const Case cases[] = {
        {kCopyToActor, 0, "assert 23d910 23d8e0 88\n.*00056E80.*outside 1..10"},
        {kCopyToActor, 11, "assert 23d924 23d8e0 87\n.*00056E80.*outside 1..10"},
        {kCopyToActor, 0x80000000u, "assert 23d910 23d8e0 88\n.*00056E80.*outside 1..10"},
        {kCopyFromActor, 11, "assert 23d924 23d8e0 113\n.*00056FD0.*outside 0..10"},
        {kCopyFromActor, 0xFFFFFFFFu, "assert 23d95c 23d8e0 114\n.*00056FD0.*outside 0..10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        SetNumbered(10);
        WriteWords(c.routine == kCopyToActor ? route + 160 : actor + 1868, {c.count});
        EXPECT_DEATH(CallThiscall(c.routine, actor, {route}), c.report);
    }
}

TEST_F(RoutesTest, DetourOutcomes) {
    const Point goal{50, 60, 70}, start{-10, -20, 30};
    struct Case {
        const char* name;
        std::vector<std::optional<Hit>> hits;
        uint32_t count, depth;
        bool detour_hidden;
        uint8_t flag;
        size_t placements;
    };
    const Hit blocked{0.5f, {0.0f, 1.0f, 0.0f}};
    const Case cases[] = {
        {"clear", {}, 2, 5, false, 1, 0},
        {"below 1.0, not below the limit", {Hit{0.875f, {1, 0, 0}}}, 2, 5, false, 1, 0},
        {"blocked at depth 0", {blocked}, 2, 0, false, 0, 0},
        {"blocked at count 8", {blocked}, 8, 5, false, 0, 0},
        {"detour point hidden", {blocked}, 2, 5, true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNumbered(c.count);
        SetPoint(route + 12 * (c.count - 2), goal);
        SetPoint(route + 12 * (c.count - 1), start);
        const auto points = Points();
        const auto kinds = Kinds();
        hits.assign(c.hits.begin(), c.hits.end());
        checks.clear(), placements.clear(), hidden.clear();
        if (c.detour_hidden) {
            // D = start + (goal - start) * 0.5 + (0, 1, 0) * 2.75 * 1.375
            hidden.push_back({static_cast<float>(20.0 + 0.0), static_cast<float>(20.0 + 2.75 * 1.375), 50.0f});
        }
        CallThiscall(kDetour, actor, {route, c.count - 2, c.depth});
        EXPECT_EQ(Flag(), c.flag);
        EXPECT_EQ(Points(), points);
        EXPECT_EQ(Kinds(), kinds);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].actor, actor);
        EXPECT_EQ(checks[0].end, goal);
        EXPECT_EQ(checks[0].start, start);
        EXPECT_EQ(checks[0].flags, 1u);
        EXPECT_EQ(checks[0].extent, (Point{2.75f, 2.75f, 4.5f}));
        EXPECT_EQ(checks[0].last, 0u);
        EXPECT_EQ(ReadGuestU32(checks[0].result + 40), 0xFFFFFFFFu);
        ASSERT_EQ(placements.size(), c.placements);
        if (c.placements) {
            EXPECT_EQ(placements[0], start);
            EXPECT_EQ(placements[1], kActorAt);
            EXPECT_EQ(sights.back().second, start);  // the sight test from point i+1
        }
        EXPECT_EQ(At(actor + 620), kActorAt);
    }
}

TEST_F(RoutesTest, DetourInsertsThePushedOffPointAndChecksOnFromIt) {
    const Point goal{50.5f, 61.25f, -70.0f}, start{-10.75f, -20.0f, 30.5f};
    const Hit hit{0.3671875f, {0.6f, -0.8f, 0.125f}};
    SetRoute({goal, start}, {2, 1});
    hits = {hit};
    CallThiscall(kDetour, actor, {route, 0, 5});
    Point d;
    for (int k = 0; k < 3; ++k) {
        double offset = static_cast<double>(hit.normal[k]) * 2.75f * kPushOff;
        double x = start[k] + (static_cast<double>(goal[k]) - start[k]) * hit.time;
        d[k] = static_cast<float>(x + offset);
    }
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Points(), (std::vector<Point>{goal, d, start}));
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2, 1, 1}));
    EXPECT_EQ(Flag(), 1);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].end, goal);
    EXPECT_EQ(checks[1].start, d);
    EXPECT_EQ(sights.size(), 1u);
    EXPECT_EQ(sights[0].first, d);
    EXPECT_EQ(placements, (std::vector<Point>{start, kActorAt}));
}

// The detour point on random segments, bit for bit: the hit point's difference and the
// push-off stay in double, only the point is stored. The ends differ in magnitude, so
// that their difference rounded to f32 would move the point.
TEST_F(RoutesTest, DetourPointFollowsItsFormulaOnRandomSegments) {
    std::mt19937 rng(0x44657475);
    std::uniform_real_distribution<float> big(-4096.0f, 4096.0f), fine(-1.0f, 1.0f), time(0.0f, 0.8f);
    for (int trial = 0; trial < 32; ++trial) {
        SCOPED_TRACE(trial);
        const Point goal{big(rng), big(rng), big(rng)}, start{fine(rng), fine(rng), fine(rng)};
        const Hit hit{time(rng), {fine(rng), fine(rng), fine(rng)}};
        SetRoute({goal, start}, {2, 1});
        hits = {hit};
        checks.clear(), placements.clear(), sights.clear();
        CallThiscall(kDetour, actor, {route, 0, 5});
        Point d;
        for (int k = 0; k < 3; ++k) {
            const double offset = static_cast<double>(hit.normal[k]) * 2.75f * kPushOff;
            const double x = start[k] + (static_cast<double>(goal[k]) - start[k]) * hit.time;
            d[k] = static_cast<float>(x + offset);
        }
        ASSERT_EQ(Count(), 3u);
        ASSERT_EQ(Points()[1], d);
    }
}

// One below each limit: a route of 7 points at depth 1 still gets its detour point, and
// the check one level down (depth 0) finds the new segment clear.
TEST_F(RoutesTest, DetourJustInsideItsLimits) {
    SetNumbered(7);
    hits = {Hit{0.5f, {0.0f, 1.0f, 0.0f}}};
    CallThiscall(kDetour, actor, {route, 5, 1});
    EXPECT_EQ(Count(), 8u);
    EXPECT_EQ(Kinds()[6], 1u);
    EXPECT_EQ(Flag(), 1);
    EXPECT_EQ(checks.size(), 2u);
    EXPECT_EQ(placements.size(), 2u);
}

// The guards of the two guarded route routines: the first funclet throws the caught text
// again from the throw slot (the slots these frames use), the second appends the routine's
// own name and rethrows what is in flight.
TEST_F(RoutesTest, GuardFuncletsRethrowAndNameTheirRoutine) {
    struct Guard {
        uint32_t rethrow, unwind, name;
        int32_t catch_slot, throw_slot;
    };
    const Guard guards[] = {{0x57091, 0x570a5, 0x23d93c, -0x14, -0x18}, {0x578e0, 0x578f4, 0x23d97c, -0x1c, -0x20}};
    for (const Guard& g : guards) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp + g.catch_slot, 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp + g.throw_slot, 0);
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, ebp + g.throw_slot);
        EXPECT_EQ(ReadGuestU32(ebp + g.throw_slot), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, g.rethrow + 0x14);
        history.clear();
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
    }
}

// The next-point check by kind, visibility, blocking and the actor's permission bit.
TEST_F(RoutesTest, CheckNextPointByKind) {
    const Point goal{30, 40, 50}, next{11, 12, 13}, at = kActorAt;
    const Hit blocked{0.25f, {0, 0, 1}};
    struct Case {
        const char* name;
        uint32_t kind;
        bool hidden, blocked;
        uint8_t permission;
        bool detour;
    };
    const Case cases[] = {
        {"clear way", 1, false, false, 1, false},
        {"step, blocked, no permission", 1, false, true, 0xFE, true},
        {"guide, blocked, no permission", 0, false, true, 0xFE, false},
        {"guide, blocked, permission", 0, false, true, 1, true},
        {"goal, blocked, no permission", 2, false, true, 0, false},
        {"goal, blocked, permission", 2, false, true, 0xFF, true},
        {"other kind", 3, false, true, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRoute({goal, next, at}, {2, c.kind, 1}, 0x77);
        WriteBytes(actor + 1728, &c.permission, 1);
        checks.clear(), sights.clear();
        // The detour's own check reports a hit with depth exhausted only when it runs.
        hits.clear();
        if (c.blocked) hits = {blocked, blocked};
        CallThiscall(kCheckNextPoint, actor, {route});
        ASSERT_GE(checks.size(), 1u);
        EXPECT_EQ(checks[0].end, next);
        EXPECT_EQ(checks[0].start, at);
        EXPECT_EQ(checks[0].extent, (Point{2.75f, 2.75f, 4.5f}));
        EXPECT_EQ(checks.size(), c.detour ? 3u : 1u);  // the detour's check, then the new segment's
        EXPECT_EQ(Flag(), c.detour ? 1 : 0x77);  // the detour put a point in
        EXPECT_EQ(queries.size(), 0u);
    }
}

TEST_F(RoutesTest, AHiddenStepOrGuideRestartsTheRouteFromItsGoal) {
    const Point goal{30, 40, 50}, next{11, 12, 13};
    for (uint32_t kind : {0u, 1u}) {
        SCOPED_TRACE(kind);
        SetRoute({goal, next, {1, 1, 1}}, {7, kind, 1}, 0);
        hidden = {next};
        checks.clear(), queries.clear();
        CallThiscall(kCheckNextPoint, actor, {route});
        EXPECT_EQ(Points(), (std::vector<Point>{goal, kActorAt}));
        EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2, 1}));
        EXPECT_EQ(Flag(), 1);
        ASSERT_EQ(checks.size(), 1u);  // the second run saw the goal
        EXPECT_EQ(checks[0].end, goal);
        EXPECT_TRUE(queries.empty());
    }
}

TEST_F(RoutesTest, AHiddenGoalIsReachedThroughAGuide) {
    const Point goal{300, 400, 50};
    SetRoute({goal, kActorAt}, {2, 1}, 0);
    hidden = {goal};
    guide = AllocData(1000);
    const Point g{100, 20, 7};
    SetPoint(guide + 620, g);
    WriteBytes(actor + 1728, "\x01", 1);
    hits = {Hit{0.25f, {0, 0, 1}}};
    CallThiscall(kCheckNextPoint, actor, {route});
    EXPECT_EQ(queries, (std::vector<Point>{goal}));
    // The line check after the reach runs on the new next point, blocked; the detour then
    // checks the same segment and finds it clear.
    ASSERT_EQ(checks.size(), 2u);
    for (const LineCheck& c : checks) {
        EXPECT_EQ(c.end, g);
        EXPECT_EQ(c.start, kActorAt);
    }
    EXPECT_EQ(Points(), (std::vector<Point>{goal, g, kActorAt}));
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(Flag(), 1);
    // Without the permission bit the blocked segment is left as it is.
    SetRoute({goal, kActorAt}, {2, 1}, 0);
    WriteBytes(actor + 1728, "\xFE", 1);
    checks.clear();
    hits = {Hit{0.25f, {0, 0, 1}}};
    CallThiscall(kCheckNextPoint, actor, {route});
    EXPECT_EQ(checks.size(), 1u);
    EXPECT_EQ(Count(), 3u);
}

TEST_F(RoutesTest, ReachPoint) {
    const Point a = kActorAt;
    struct Case {
        const char* name;
        uint32_t count, i;
        bool point_hidden;
        std::optional<Point> guide_at;
        std::vector<uint32_t> kinds;  // the kinds from point i on afterwards
        uint8_t flag;
    };
    const Case cases[] = {
        {"visible: cut at the actor", 6, 3, false, std::nullopt, {1, 1}, 1},
        {"i = 8: refused", 10, 8, true, std::nullopt, {1, 1}, 0},
        {"no guide", 4, 2, true, std::nullopt, {1, 1}, 0},
        {"guide at the actor", 4, 2, true, a, {1, 1}, 1},
        {"guide at the reach", 4, 2, true, Point{a[0] + 6.0f, a[1], a[2] + 10.0f}, {1, 1}, 1},
        {"guide beyond, horizontally", 4, 2, true, Point{a[0], a[1] - 6.0001f, a[2]}, {1, 0, 1}, 1},
        {"guide beyond, above", 4, 2, true, Point{a[0], a[1], a[2] + 10.001f}, {1, 0, 1}, 1},
        {"guide below", 4, 2, true, Point{a[0], a[1], a[2] - 500.0f}, {1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNumbered(c.count);
        hidden.clear(), queries.clear();
        const Point p = At(route + 12 * c.i);
        if (c.point_hidden) hidden.push_back(p);
        guide = 0;
        if (c.guide_at) {
            guide = AllocData(1000);
            SetPoint(guide + 620, *c.guide_at);
        }
        const auto before = Points();
        const uint32_t counter = ReadGuestU32(level + 4388);
        CallThiscall(kReachPoint, actor, {route, c.i});
        EXPECT_EQ(ReadGuestU32(level + 4388), counter - 34);
        EXPECT_EQ(Flag(), c.flag);
        const bool cut = !c.point_hidden, extended = c.kinds.size() == 3;
        EXPECT_EQ(Count(), cut ? c.i + 2 : extended ? c.i + 3 : c.count);
        auto expected = before;
        if (cut) expected.resize(c.i + 2), expected[c.i + 1] = a;
        if (extended) expected.resize(c.i + 3), expected[c.i + 1] = *c.guide_at, expected[c.i + 2] = a;
        EXPECT_EQ(Points(), expected);
        if (cut || extended) {
            EXPECT_EQ(ReadWords(route + 120 + 4 * c.i, c.kinds.size()), c.kinds);
        }
        EXPECT_EQ(queries.size(), c.point_hidden && c.i < 8 ? 1u : 0u);
    }
}

// With the timing switch on, the level's counter gains t1 - t0 - 34 (t0 read before the
// sight test, t1 after the route is changed), in every outcome.
TEST_F(RoutesTest, ReachPointCountsItsCyclesWithTimingOn) {
    static uint64_t stamps[2];
    static int next_stamp;
    WriteWords(0x2c5180, {0x0BADF00D});
    for (bool hidden_point : {false, true}) {
        SCOPED_TRACE(hidden_point);
        SetNumbered(4);
        hidden.clear();
        if (hidden_point) hidden.push_back(At(route + 24));
        guide = 0;
        stamps[0] = 0x5A5A00001000ull, stamps[1] = 0x5A5A00001500ull + (hidden_point ? 0x40 : 0);
        next_stamp = 0;
        GuestTimestampOverride = [] { return stamps[next_stamp++ % 2]; };
        WriteWords(level + 4388, {0xFFFFFF00u});
        CallThiscall(kReachPoint, actor, {route, 2});
        GuestTimestampOverride = nullptr;
        EXPECT_EQ(next_stamp, 2);
        EXPECT_EQ(ReadGuestU32(level + 4388), 0xFFFFFF00u + (hidden_point ? 0x540u : 0x500u) - 34);
        EXPECT_EQ(Flag(), hidden_point ? 0 : 1);
    }
}

TEST_F(RoutesTest, EntriesOfTheReachAndTheDetourRunTheirRest) {
    // 0x57676: the counter lowered by 34, the registers restored, ret 8.
    const uint32_t counter = level + 4388;
    WriteWords(counter, {1000});
    PrepareCall({route, 3});
    for (uint32_t w : {0x6D6D6D6Du, 0xB0B0B0B0u, 0xEBEBEB00u, 0x51515151u, 0xD1D1D1D1u}) ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
    const uint32_t esp = ctx.esp;
    ctx.edi = counter, ctx.eax = 0;
    LookupGuestFunction(0x57676)(&ctx);
    EXPECT_EQ(ReadGuestU32(counter), 966u);
    EXPECT_EQ(ctx.esp, esp + 20 + 4 + 8);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
    // 0x57407: step 13's call with its arguments in place, then the frame released.
    PrepareCall({route, 0, 5});
    ctx.esp -= 0x44;
    for (uint32_t w : {0xB0B0B0B0u, 0xEBEBEB00u, 0x51515151u, 0xD1D1D1D1u}) ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
    const uint32_t frame = ctx.esp;
    for (uint32_t w : {0u, 1u, 0x40000000u, 0x3F800000u, 0x40400000u, actor}) ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
    placements.clear();
    ctx.ecx = level, ctx.eax = ReadGuestU32(level);
    LookupGuestFunction(0x57407)(&ctx);
    EXPECT_EQ(placements, (std::vector<Point>{{3, 1, 2}}));
    EXPECT_EQ(ctx.esp, frame + 16 + 0x44 + 4 + 12);
    EXPECT_EQ(ctx.ebp, 0xEBEBEB00u);
    // 0x57413: the last pop and the frame's release; 0x57417: the return alone.
    PrepareCall({route, 0, 5});
    const uint32_t top = ctx.esp;
    ctx.esp -= 0x44 + 4;
    WriteGuestU32(ctx.esp, 0xB0B0B0B0u);
    LookupGuestFunction(0x57413)(&ctx);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(ctx.esp, top + 4 + 12);
    PrepareCall({route, 0, 5});
    LookupGuestFunction(0x57417)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4 + 12);
}

// route_reach_point's entries in the timing start and at the visible case, entered with
// the frame its comment gives; the point is visible, so the route is cut at the actor.
TEST_F(RoutesTest, ReachPointEntriesFromTheTimingStart) {
    const uint32_t counter = level + 4388;
    for (uint32_t entry : {0x57442u, 0x5744du, 0x57453u, 0x57485u}) {
        SCOPED_TRACE(entry);
        SetNumbered(5);
        WriteWords(counter, {5000});
        PrepareCall({route, 2});
        const uint32_t top = ctx.esp;
        for (uint32_t w : {0x6D6D6D6Du, 0xB0B0B0B0u, 0xEBEBEB00u, 0x51515151u, 0xD1D1D1D1u})
            ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
        ctx.esi = actor, ctx.ebx = route, ctx.ebp = 2;
        ctx.eax = entry == 0x57442 ? level : 100;
        ctx.edi = counter;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        EXPECT_EQ(ctx.esi, 0x51515151u);
        EXPECT_EQ(ctx.ebp, 0xEBEBEB00u);
        EXPECT_EQ(Count(), 4u);
        EXPECT_EQ(At(route + 36), kActorAt);
        EXPECT_EQ(Flag(), 1);
        // t0 = 0 with timing off, t0 = eax from the subtraction on, none past it; the
        // time-stamp read leaves the counter unknown.
        if (entry != 0x5744d) {
            EXPECT_EQ(ReadGuestU32(counter), entry == 0x57453 ? 5000u - 134 : 5000u - 34);
        }
    }
}

// route_check_next_point's entry at the first line check: its frame, the arguments
// pushed, ecx = the level and eax = its vtable; a clear way returns at once.
TEST_F(RoutesTest, CheckNextPointEntryAtTheFirstLineCheck) {
    SetRoute({{30, 40, 50}, kActorAt}, {1, 1}, 0x66);
    PrepareCall({route});
    const uint32_t return_esp = ctx.esp + 4 + 4;
    const auto [ebp, head] = OpenGuardFrameByHand(ctx, kpcr, 0x19c2d8, 0, 0x54, kSentinelEbx, kSentinelEsi, kSentinelEdi);
    WriteWords(ebp - 0x28, {1, 0});
    const uint32_t result = ebp - 0x60;
    for (uint32_t w : {0u, 0x40900000u, 0x40300000u, 0x40300000u, 1u, route + 12, route, actor, result})
        ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
    ctx.ecx = level, ctx.eax = ReadGuestU32(level);
    ctx.esi = actor, ctx.edi = route, ctx.ebx = 0;
    LookupGuestFunction(0x57787)(&ctx);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].result, result);
    EXPECT_EQ(checks[0].end, (Point{30, 40, 50}));
    EXPECT_EQ(Flag(), 0x66);
    EXPECT_EQ(ctx.esp, return_esp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID

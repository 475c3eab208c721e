// Route queries over the level's route nodes: candidate lists, the location guard and
// the reach tests, over fakes of the class registrations and the class-chain test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kSetSingle = 0x5acc0, kKeepFirst = 0x5acf0, kIsSingle = 0x5ad30, kEquals = 0x5ad70;
constexpr uint32_t kReachFlags = 0x5ade0, kGuardCheck = 0x5ae40, kWithinReach = 0x5ae90;
constexpr uint32_t kRouteFile = 0x23e318;
constexpr uint32_t kNegateBelow = 0x22a038, kHeightMargin = 0x23d974, kRadiusFactor = 0x23e390;
constexpr uint32_t kGlobal1396 = 0x447fc0, kGlobal1392 = 0x447f94, kGlobal1848 = 0x447f7c;

float Bits(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
uint32_t Word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

struct RouteTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Distinctive image constants, one per address.
        WriteFloat(kNegateBelow, 0.0f);
        WriteFloat(kHeightMargin, 3.25f);
        WriteFloat(kRadiusFactor, 1.375f);
        r1392 = AllocData(64);
        r1396 = AllocData(64);
        WriteWords(r1396 + 40, {r1392});
        r_other = AllocData(64);
        WriteWords(r1392 + 40, {0});  // root classes
        WriteWords(r_other + 40, {0});
        WriteWords(kGlobal1392, {r1392});
        WriteWords(kGlobal1396, {r1396});
        // class_is_a: this-call (object; record), ret 4: walks +36 and the parents at +40.
        Fake(0x11c60, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 ++class_tests;
                 for (uint32_t c = ReadGuestU32(g->ecx + 36); c != 0; c = ReadGuestU32(c + 40))
                     if (c == a[0]) return 1u;
                 return a[0] == 0 ? 1u : 0u;
             }));
    }
    uint32_t List(std::initializer_list<std::pair<uint32_t, int32_t>> entries, uint32_t single = 0) {
        uint32_t l = AllocData(272);
        uint32_t i = 0;
        for (auto [node, key] : entries) {
            WriteWords(l + 4 * i, {node});
            WriteWords(l + 128 + 4 * i, {static_cast<uint32_t>(key)});
            ++i;
        }
        WriteWords(l + 256, {i, 0xC0C0, 0, single});
        return l;
    }
    uint32_t Actor(float x, float y, float z, uint32_t record = 0) {
        uint32_t a = AllocData(2048);
        WriteWords(a + 36, {record});
        WriteFloat(a + 620, x);
        WriteFloat(a + 624, y);
        WriteFloat(a + 628, z);
        // No collision size, no eye height, movement mode 0, its flags clear; and as a route
        // node the costs, chain and flags that the last search's reset left.
        WriteFloat(a + 988, 0.0f);
        WriteFloat(a + 992, 0.0f);
        WriteFloat(a + 1368, 0.0f);
        WriteGuestU8(a + 452, 0);
        WriteWords(a + 1092, {0});
        WriteWords(a + 1104, {0});
        WriteWords(a + 1344, {0});
        WriteWords(a + 1352, {0});
        WriteWords(a + 1372, {0, 0});
        WriteWords(a + 1384, {0});
        return a;
    }
    uint32_t r1392 = 0, r1396 = 0, r_other = 0;
    int class_tests = 0;
};

TEST_F(RouteTest, ListsKeepSetAndReportTheSingleEntry) {
    uint32_t five = List({{0xA0, 3}, {0xA1, 5}, {0xA2, 8}, {0xA3, 9}, {0xA4, 11}});
    CallThiscall(kKeepFirst, five);
    EXPECT_EQ(ReadWords(five + 256, 4), (std::vector<uint32_t>{1, 0xC0C0, 0, 1}));
    EXPECT_EQ(ReadGuestU32(five), 0xA0u);
    EXPECT_EQ(ReadGuestU32(five + 128), 3u);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(CallThiscall(kIsSingle, five), 1u);

    uint32_t none = List({});
    CallThiscall(kKeepFirst, none);  // reports line 56, then goes on
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e308, kRouteFile, 56}));
    EXPECT_EQ(ReadWords(none + 256, 4), (std::vector<uint32_t>{1, 0xC0C0, 0, 1}));

    asserts.clear();
    uint32_t fresh = List({});
    EXPECT_EQ(CallThiscall(kIsSingle, fresh), 0u);
    EXPECT_EQ(CallThiscall(kSetSingle, fresh, {0xB7, 0xFFFFFFF9}), 1u);
    EXPECT_EQ(ReadGuestU32(fresh), 0xB7u);
    EXPECT_EQ(ReadGuestU32(fresh + 128), 0xFFFFFFF9u);
    EXPECT_EQ(CallThiscall(kIsSingle, fresh), 1u);
    EXPECT_TRUE(asserts.empty());

    uint32_t two = List({{0xA0, 1}, {0xA1, 2}}, 1);
    EXPECT_EQ(CallThiscall(kIsSingle, two), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e344, kRouteFile, 62}));
}

TEST_F(RouteTest, KeepFirstEpilogueRestoresTwoRegisters) {
    PrepareCall({});
    guest::Push(&ctx, 0x51E5);
    guest::Push(&ctx, 0xED1E);
    LookupGuestFunction(0x5ad23)(&ctx);
    EXPECT_EQ(ctx.esi, 0x51E5u);
    EXPECT_EQ(ctx.edi, 0xED1Eu);
    EXPECT_EQ(ctx.esp, kStackTop - 4 + 4);
}

TEST_F(RouteTest, VectorsCompareExactlyAndNeverEqualWithANaN) {
    const float nan = std::nanf("");
    struct Case {
        float a[3], b[3];
        uint32_t equal;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 1},       {{1, 2, 3}, {1, 2, 3.5f}, 0},  {{1, 2, 3}, {1, 2.5f, 3}, 0},
        {{1, 2, 3}, {0.5f, 2, 3}, 0},    {{nan, 2, 3}, {nan, 2, 3}, 0}, {{1, nan, 3}, {1, nan, 3}, 0},
        {{1, 2, nan}, {1, 2, nan}, 0},   {{0.0f, 2, 3}, {-0.0f, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        uint32_t a = AllocData(12), b = AllocData(12);
        for (int i = 0; i < 3; ++i) {
            WriteFloat(a + 4 * i, c.a[i]);
            WriteFloat(b + 4 * i, c.b[i]);
        }
        EXPECT_EQ(CallThiscall(kEquals, a, {b}), c.equal);
        EXPECT_EQ(CallThiscall(0x5ad6b, a, {b}), c.equal);  // the filler runs into it
        // The x test entered with the status of an x comparison in ah.
        for (uint32_t status : {0x40u, 0x01u, 0x45u, 0x00u}) {
            PrepareCall({b});
            ctx.ecx = a;
            ctx.edx = b;
            ctx.eax = 0xAB000000u | status << 8 | 0x77;
            LookupGuestFunction(0x5ad7d)(&ctx);
            const bool yz = c.a[1] == c.b[1] && c.a[2] == c.b[2];
            EXPECT_EQ(ctx.eax, (status == 0x40 && yz) ? 1u : 0u) << status;
        }
    }
}

TEST_F(RouteTest, ReachFlagsPackTheirBits) {
    uint32_t a = Actor(0, 0, 0);
    std::mt19937 rng(117);
    for (int i = 0; i < 2000; ++i) {
        uint32_t w = rng(), v = rng();
        if (i == 0) w = 1u << 9, v = 0;
        if (i == 1) w = 0, v = 2;
        if (i == 2) w = ~0x3F0u, v = ~2u;
        WriteWords(a + 1092, {v});
        WriteWords(a + 1104, {w});
        uint32_t expected = 0;
        const int sources[] = {5, 7, 6, 4, 8, 9};
        for (int bit = 0; bit < 6; ++bit) expected |= ((w >> sources[bit]) & 1) << bit;
        expected |= ((v >> 1) & 1) << 6;
        EXPECT_EQ(CallThiscall(kReachFlags, a), expected) << std::hex << w << " " << v;
        if (i == 0) EXPECT_EQ(expected, 32u);
        if (i == 1) EXPECT_EQ(expected, 64u);
        if (i == 2) EXPECT_EQ(expected, 0u);
    }
}

TEST_F(RouteTest, LocationGuardAssertsAnyMove) {
    uint32_t a = Actor(10.5f, -4.25f, 7.0f);
    uint32_t guard = AllocData(16);
    WriteWords(guard, {a, Word(10.5f), Word(-4.25f), Word(7.0f)});
    CallThiscall(kGuardCheck, guard);
    EXPECT_TRUE(asserts.empty());
    for (int c = 0; c < 3; ++c) {
        uint32_t at = a + 620 + 4 * c;
        float saved = Bits(ReadGuestU32(at));
        WriteFloat(at, std::nextafter(saved, 100.0f));
        CallThiscall(kGuardCheck, guard);
        WriteFloat(at, saved);
    }
    ASSERT_EQ(asserts.size(), 3u);
    for (const RecordedCall& r : asserts) EXPECT_EQ(r.args, (std::vector<uint32_t>{0x23e374, kRouteFile, 24}));
}

// The reach test: ecx = A, esi = B; the test's caller checks that esi comes back.
struct ReachTest : RouteTest {
    uint32_t Within(uint32_t a, uint32_t b) {
        PrepareCall({});
        ctx.ecx = a;
        ctx.esi = b;
        ctx.ebx = kSentinelEbx;
        ctx.edi = kSentinelEdi;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kWithinReach)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.esi, b);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        return ctx.eax;
    }
    // The game's formula at its rounding points.
    static uint32_t Model(float ax, float ay, float az, float bx, float by, float bz, float radius, float height,
                          bool doubled) {
        const double dx = static_cast<float>(static_cast<double>(bx) - ax);
        const double dy = static_cast<float>(static_cast<double>(by) - ay);
        double dz = static_cast<double>(bz) - az;
        if (dz < 0.0) dz = -dz;
        if (!(dz < static_cast<double>(height) + 3.25f)) return 0;
        double r2 = static_cast<float>(static_cast<double>(1.375f) * radius * radius);
        if (doubled) r2 = static_cast<float>(r2 * 2);
        return dx * dx + dy * dy < r2 ? 1 : 0;
    }
};

TEST_F(ReachTest, ZeroActorIsNeverWithinReach) {
    EXPECT_EQ(Within(Actor(0, 0, 0), 0), 0u);
    EXPECT_EQ(class_tests, 0);
}

TEST_F(ReachTest, CylinderEdgesAreOutside) {
    uint32_t a = Actor(5, 6, 7);
    WriteFloat(a + 988, 4.0f);
    WriteFloat(a + 992, 2.0f);
    // Directly above at exactly height + margin; just below it.
    EXPECT_EQ(Within(a, Actor(5, 6, 7 + 5.25f)), 0u);
    EXPECT_EQ(Within(a, Actor(5, 6, std::nextafter(7 + 5.25f, 0.0f))), 1u);
    EXPECT_EQ(Within(a, Actor(5, 6, 7 - 5.25f)), 0u);
    // r2 = 1.375 * 16 = 22: a squared distance of exactly 22 is outside.
    uint32_t edge = Actor(5 + std::sqrt(22.0f - 9.0f), 6 + 3, 7);
    const float ex = Bits(ReadGuestU32(edge + 620));
    const double d2 = static_cast<double>(static_cast<float>(static_cast<double>(ex) - 5)) *
                          static_cast<float>(static_cast<double>(ex) - 5) + 9.0;
    EXPECT_EQ(Within(a, edge), d2 < 22.0 ? 1u : 0u);
    EXPECT_EQ(Within(a, Actor(5 + 3, 6 + 3, 7)), 1u);  // 18 < 22
    uint32_t exact = Actor(5, 6, 7);
    WriteFloat(kRadiusFactor, 1.5625f);                 // r2 = 25: 3-4-5 lies on the edge
    WriteWords(exact + 620, {Word(8.0f), Word(10.0f)});
    EXPECT_EQ(Within(a, exact), 0u);
    EXPECT_EQ(class_tests, 0);
}

TEST_F(ReachTest, WideBitDoublesTheReachTowardActor1396b) {
    uint32_t a = Actor(0, 0, 0);
    WriteFloat(a + 988, 8.0f);
    WriteFloat(a + 992, 6.0f);
    // 1.3 times the plain reach: squared distance 1.69 * r2.
    const float r = std::sqrt(1.375f * 64.0f) * 1.3f;
    for (uint32_t wide : {0u, 2u}) {
        WriteWords(a + 1092, {wide | 0xFD00u});
        for (uint32_t record : {r1396, r1392, r_other}) {
            uint32_t b = Actor(r, 0, 1, record);
            const bool doubled = wide != 0 && record == r1396;
            EXPECT_EQ(Within(a, b), doubled ? 1u : 0u) << wide << " " << std::hex << record;
        }
    }
}

// The doubled reach is rounded to a float too, which shows only past the float range: the
// radius 1.5e19 gives r2 = 3.09e38, doubled 6.19e38, infinity as a float, so a squared
// distance of 1e40 is inside for the wide reach (unrounded it would be outside).
TEST_F(ReachTest, TheDoubledReachIsRoundedToAFloat) {
    const uint32_t a = Actor(0, 0, 0);
    WriteFloat(a + 988, 1.5e19f);
    WriteFloat(a + 992, 6.0f);
    const uint32_t b = Actor(1e20f, 0, 0, r1396);
    for (uint32_t wide : {0u, 2u}) {
        WriteWords(a + 1092, {wide});
        EXPECT_EQ(Within(a, b), wide ? 1u : 0u) << wide;
    }
}

TEST_F(ReachTest, TheSquaredReachIsRoundedToAFloat) {
    // Horizontal distances between the float-rounded reach and the exact one.
    std::mt19937 rng(11700);
    std::uniform_real_distribution<float> size(1.0f, 30.0f);
    const uint32_t a = Actor(0, 0, 0), b = Actor(0, 0, 0);
    WriteFloat(a + 992, 50.0f);
    int found = 0;
    for (int i = 0; i < 20000 && found < 20; ++i) {
        const float radius = size(rng);
        const double exact = static_cast<double>(1.375f) * radius * radius;
        const float rounded = static_cast<float>(exact);
        for (float dx = std::sqrt(rounded) * 0.9999f; dx < std::sqrt(rounded) * 1.0001f; dx = std::nextafter(dx, 100.0f)) {
            const double d2 = static_cast<double>(dx) * dx;
            const bool between = (d2 >= rounded && d2 < exact) || (d2 < rounded && d2 >= exact);
            if (!between) continue;
            WriteFloat(a + 988, radius);
            WriteFloat(b + 620, dx);
            EXPECT_EQ(Within(a, b), d2 < rounded ? 1u : 0u) << radius << " " << dx;
            ++found;
            break;
        }
    }
    EXPECT_GT(found, 0);
}

// The horizontal differences are rounded to floats: 4 - 2^-30 is 4 in f32, whose square
// reaches the radius 3.41121149's r2 of exactly 16 (unrounded it would be just inside); 4
// less one f32 step is inside.
TEST_F(ReachTest, TheHorizontalDifferencesAreRoundedToFloats) {
    const float t = 1.0f / 1073741824.0f, inside = std::nextafter(4.0f, 0.0f);
    struct Row {
        const char* what;
        float a[2], b[2];
        uint32_t within;
    };
    for (const Row& r : {Row{"x", {t, 0}, {4, 0}, 0}, Row{"y", {0, t}, {0, 4}, 0}, Row{"inside", {0, 0}, {inside, 0}, 1}}) {
        SCOPED_TRACE(r.what);
        const uint32_t a = Actor(r.a[0], r.a[1], 0);
        WriteFloat(a + 988, 3.41121149f);
        WriteFloat(a + 992, 50.0f);
        EXPECT_EQ(Within(a, Actor(r.b[0], r.b[1], 0)), r.within);
    }
}

TEST_F(ReachTest, MatchesTheFormulaOnRandomInputs) {
    std::mt19937 rng(1170);
    std::uniform_real_distribution<float> pos(-40.0f, 40.0f), size(0.0f, 30.0f);
    WriteFloat(kNegateBelow, 1.5f);  // a negation threshold of its own: dz in [0, 1.5) stays positive
    const uint32_t a = Actor(0, 0, 0), b = Actor(0, 0, 0);
    for (int i = 0; i < 3000; ++i) {
        float p[6];
        for (float& v : p) v = pos(rng);
        const float radius = size(rng), height = size(rng);
        const bool wide = rng() & 1, is1396 = rng() & 1;
        for (int c = 0; c < 3; ++c) {
            WriteFloat(a + 620 + 4 * c, p[c]);
            WriteFloat(b + 620 + 4 * c, p[3 + c]);
        }
        WriteWords(b + 36, {is1396 ? r1396 : r_other});
        WriteFloat(a + 988, radius);
        WriteFloat(a + 992, height);
        WriteWords(a + 1092, {wide ? 2u : 0u});
        double dz = static_cast<double>(p[5]) - p[2];
        if (dz < 1.5) dz = -dz;
        uint32_t expected = 0;
        if (dz < static_cast<double>(height) + 3.25f) {
            expected = Model(p[0], p[1], 0, p[3], p[4], 0, radius, 1e30f, wide && is1396);
        }
        EXPECT_EQ(Within(a, b), expected) << i;
    }
}


// ---- hand-made levels ----

constexpr uint32_t kCollect = 0x5bba0, kPickVisible = 0x5b1a0, kPickActor = 0x5b350, kPickPoint = 0x5b5f0;
constexpr uint32_t kSpotSees = 0x5af60, kMarkNeighbours = 0x5b8a0;
constexpr uint32_t kGate = 0x23e3c0, kClearTime = 0x22f438, kGlobal2044 = 0x448ba4;
constexpr float kClear = 0.875f, kBlocked = 0.25f;

struct LineCall {
    uint32_t return_address, result, actor;
    float end[3], start[3];
    uint32_t flags, extent[3], last;
    uint32_t init[11];  // the CheckResult as the check found it
};
struct MoveCall {
    uint32_t return_address, actor;
    float at[3];
    uint32_t a, b;
};
struct SightCall {
    uint32_t return_address, actor;
    float actor_at[3];
    uint32_t target[3];  // a point, or (target actor, word)
    uint32_t word;
};

struct LevelTest : RouteTest {
    void SetUp() override {
        RouteTest::SetUp();
        WriteFloat(kGate, 900.0f);
        WriteDouble(kClearTime, kClear);
        r1848 = AllocData(64);
        r2044 = AllocData(64);
        WriteWords(kGlobal1848, {r1848});
        WriteWords(kGlobal2044, {r2044});
        WriteWords(r1848 + 40, {0});  // root classes
        WriteWords(r2044 + 40, {0});
        world = Actor(0, 0, 0, r1848);
        WriteWords(world + 1728, {0});  // no route nodes until a test links them
        uint32_t actors = AllocData(16);
        WriteWords(actors, {world});
        level = AllocData(256);
        uint32_t vtable = AllocData(64 * 4);
        WriteWords(level, {vtable});
        WriteWords(level + 40, {actors, 1, 1});
        records = AllocData(28 * 16);
        WriteWords(level + 128, {records, 16, 16});
        WriteWords(vtable + 48 * 4, {FakeAt(Stdcall(9, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       LineCall c{ReadGuestU32(g->esp), a[0], a[1], {}, {}, a[4], {a[5], a[6], a[7]}, a[8], {}};
                       for (int i = 0; i < 3; ++i) {
                           c.end[i] = Bits(ReadGuestU32(a[2] + 4 * i));
                           c.start[i] = Bits(ReadGuestU32(a[3] + 4 * i));
                       }
                       for (int i = 0; i < 11; ++i) c.init[i] = ReadGuestU32(a[0] + 4 * i);
                       lines.push_back(c);
                       auto [clear, hit] = line(c);
                       WriteGuestU32(a[0] + 4, hit);
                       WriteFloat(a[0] + 36, clear ? kClear : kBlocked);
                       return 0xDEAD0000u;
                   }))});
        WriteWords(vtable + 36 * 4, {FakeAt(Stdcall(6, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       MoveCall c{ReadGuestU32(g->esp), a[0], {Bits(a[1]), Bits(a[2]), Bits(a[3])}, a[4], a[5]};
                       moves.push_back(c);
                       if (refuse(c)) return 0u;
                       WriteWords(a[0] + 620, {a[1], a[2], a[3]});
                       return 1u;
                   }))});
        auto sight = [this](GuestContext* g, const std::vector<uint32_t>& a, bool point) {
            SightCall c{ReadGuestU32(g->esp), g->ecx, {}, {}, 0};
            for (int i = 0; i < 3; ++i) c.actor_at[i] = Bits(ReadGuestU32(g->ecx + 620 + 4 * i));
            if (point) {
                c.target[0] = a[0], c.target[1] = a[1], c.target[2] = a[2], c.word = a[3];
            } else {
                c.target[0] = a[0], c.word = a[1];
            }
            sights.push_back(c);
            return sees(c) ? 0x5EE0u : 0u;
        };
        Fake(0xca630, Stdcall(4, [sight](GuestContext* g, const std::vector<uint32_t>& a) { return sight(g, a, true); }));
        Fake(0xcba80, Stdcall(2, [sight](GuestContext* g, const std::vector<uint32_t>& a) { return sight(g, a, false); }));
        Fake(0x134a0, [](GuestContext* g) {
            guest::FpuPush(g, std::sqrt(static_cast<double>(Bits(ReadGuestU32(g->esp + 4)))));
            g->esp += 4;
        });
        // The sorted insert and removal, as their description gives them.
        Fake(0xe98d0, Stdcall(2, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 const uint32_t l = g->ecx, count = ReadGuestU32(l + 256);
                 uint32_t pos = 0;
                 while (pos < count && static_cast<int32_t>(ReadGuestU32(l + 128 + 4 * pos)) < static_cast<int32_t>(a[1])) ++pos;
                 if (pos >= 32) return 0u;
                 for (uint32_t i = std::min(count, 31u); i > pos; --i) {
                     WriteGuestU32(l + 4 * i, ReadGuestU32(l + 4 * (i - 1)));
                     WriteGuestU32(l + 128 + 4 * i, ReadGuestU32(l + 128 + 4 * (i - 1)));
                 }
                 WriteGuestU32(l + 4 * pos, a[0]);
                 WriteGuestU32(l + 128 + 4 * pos, a[1]);
                 WriteGuestU32(l + 256, std::min(count + 1, 32u));
                 return 0u;
             }));
        Fake(0xe99f0, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 const uint32_t l = g->ecx, count = ReadGuestU32(l + 256);
                 removed.push_back(ReadGuestU32(l + 4 * a[0]));
                 for (uint32_t i = a[0]; i + 1 < count; ++i) {
                     WriteGuestU32(l + 4 * i, ReadGuestU32(l + 4 * (i + 1)));
                     WriteGuestU32(l + 128 + 4 * i, ReadGuestU32(l + 128 + 4 * (i + 1)));
                 }
                 WriteGuestU32(l + 256, count - 1);
                 return 0u;
             }));
        Fake(0xe9b10, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 resets.push_back({g->ecx, {a[0]}});
                 return 0u;
             }));
    }
    // A querying actor in the level.
    uint32_t Querier(float x, float y, float z) {
        uint32_t a = Actor(x, y, z);
        WriteWords(a + 508, {level});
        WriteWords(a + 1172, {0});  // no start candidate unless a test gives one
        return a;
    }
    // A route node linked at the end of the world actor's node list.
    uint32_t Node(float x, float y, float z, uint32_t record = 0) {
        uint32_t n = Actor(x, y, z, record ? record : r1392);
        for (int i = 0; i < 16; ++i) WriteWords(n + 1152 + 4 * i, {0xFFFFFFFF});
        WriteWords(n + 1356, {0});  // the list's last node
        uint32_t* tail = &last_node;
        if (*tail == 0)
            WriteWords(world + 1728, {n});
        else
            WriteWords(*tail + 1356, {n});
        last_node = n;
        return n;
    }
    uint32_t ListOf(uint32_t owner, std::initializer_list<std::pair<uint32_t, int32_t>> entries) {
        uint32_t l = List(entries);
        WriteWords(l + 264, {owner});
        return l;
    }
    uint32_t Count(uint32_t l) { return ReadGuestU32(l + 256); }
    uint32_t Key(uint32_t l, int i) { return ReadGuestU32(l + 128 + 4 * i); }
    uint32_t Entry(uint32_t l, int i) { return ReadGuestU32(l + 4 * i); }

    uint32_t r1848 = 0, r2044 = 0, world = 0, level = 0, records = 0, last_node = 0;
    std::function<std::pair<bool, uint32_t>(const LineCall&)> line = [](const LineCall&) {
        return std::pair<bool, uint32_t>{true, 0};
    };
    std::function<bool(const MoveCall&)> refuse = [](const MoveCall&) { return false; };
    std::function<bool(const SightCall&)> sees = [](const SightCall&) { return true; };
    std::vector<LineCall> lines;
    std::vector<MoveCall> moves;
    std::vector<SightCall> sights;
    std::vector<uint32_t> removed;
    std::vector<RecordedCall> resets;
};

// The collector: edi, ebx = the lists; the fixture checks that both come back.
struct CollectTest : LevelTest {
    void Collect(uint32_t first, uint32_t second, std::array<float, 6> centres, uint32_t flag) {
        PrepareCall({Word(centres[0]), Word(centres[1]), Word(centres[2]), Word(centres[3]), Word(centres[4]),
                     Word(centres[5]), flag});
        ctx.edi = first;
        ctx.ebx = second;
        ctx.esi = kSentinelEsi;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kCollect)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.edi, first);
        EXPECT_EQ(ctx.ebx, second);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
};

TEST_F(CollectTest, GateKeysAndOrder) {
    uint32_t a = Querier(100, 0, 0);
    uint32_t at_gate = Node(130, 0, 0);                 // 30^2 = 900: outside
    uint32_t below = Node(100, 29.99f, 0);              // just inside
    uint32_t near = Node(103, 4, 0.5f);                 // 25.25
    uint32_t far_side = Node(-50, 0, 0);
    uint32_t goal_node = Node(-60, 1, 2);
    uint32_t first = ListOf(a, {}), second = ListOf(a, {});
    Collect(first, second, {100, 0, 0, -50, 0, 0}, 0);
    const double dy = static_cast<double>(0.0f) - 29.99f;
    const uint32_t below_key = static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(dy * dy)));
    ASSERT_EQ(Count(first), 2u);
    EXPECT_EQ(Entry(first, 0), near);
    EXPECT_EQ(Key(first, 0), 25u);
    EXPECT_EQ(Entry(first, 1), below);
    EXPECT_EQ(Key(first, 1), below_key);
    ASSERT_EQ(Count(second), 2u);
    EXPECT_EQ(Entry(second, 0), far_side);
    EXPECT_EQ(Key(second, 0), 0u);
    EXPECT_EQ(Entry(second, 1), goal_node);
    EXPECT_EQ(Key(second, 1), 105u);  // 100 + 1 + 4
    EXPECT_TRUE(resets.empty());

    // With the flag every node is reset for the owner; no second list.
    uint32_t again = ListOf(a, {});
    Collect(again, 0, {-50, 0, 0, 0, 0, 0}, 0x100);
    ASSERT_EQ(resets.size(), 5u);
    for (const RecordedCall& r : resets) EXPECT_EQ(r.return_address, a);  // (this, node) of each reset
    EXPECT_EQ(resets[0].args, (std::vector<uint32_t>{at_gate}));
    EXPECT_EQ(resets[4].args, (std::vector<uint32_t>{goal_node}));
    EXPECT_EQ(Count(again), 2u);
    EXPECT_TRUE(asserts.empty());
}

// Squared distances past 2^31 inside a wide gate: the key is the low word of the runtime's
// conversion (2.5e9 becomes negative and sorts first), not the saturated 0x80000000.
TEST_F(CollectTest, KeysPastThe32BitRangeKeepTheLowWord) {
    WriteFloat(kGate, 1e30f);
    uint32_t a = Querier(0, 0, 0);
    uint32_t far = Node(100000, 0, 0), near = Node(3, 4, 0), mid = Node(0, 50000, 0);
    uint32_t list = ListOf(a, {});
    Collect(list, 0, {0, 0, 0, 0, 0, 0}, 0);
    ASSERT_EQ(Count(list), 3u);
    EXPECT_EQ(Entry(list, 0), mid);
    EXPECT_EQ(Key(list, 0), static_cast<uint32_t>(2500000000ull));
    EXPECT_EQ(Entry(list, 1), near);
    EXPECT_EQ(Key(list, 1), 25u);
    EXPECT_EQ(Entry(list, 2), far);
    EXPECT_EQ(Key(list, 2), static_cast<uint32_t>(10000000000ull));
}

// The squared distance is stored as a float before the gate and the key: (5 - 2^-21)^2 +
// 0.002^2 is 24.99999923, 25 in f32, so its key is 25 and a gate of 25 leaves it out
// (unstored it would be key 24, inside the gate).
TEST_F(CollectTest, TheSquaredDistanceIsStoredAsAFloat) {
    struct Row {
        float gate;
        uint32_t count;
    };
    for (const Row& r : {Row{900.0f, 1}, Row{25.0f, 0}}) {
        SCOPED_TRACE(r.gate);
        WriteFloat(kGate, r.gate);
        last_node = 0;
        const uint32_t a = Querier(0, 0, 0), n = Node(std::nextafter(5.0f, 0.0f), 0.002f, 0);
        const uint32_t list = ListOf(a, {});
        Collect(list, 0, {0, 0, 0, 0, 0, 0}, 0);
        ASSERT_EQ(Count(list), r.count);
        if (r.count != 0) {
            EXPECT_EQ(Entry(list, 0), n);
            EXPECT_EQ(Key(list, 0), 25u);
        }
    }
}

TEST_F(CollectTest, SingleListsAreLeftAloneAndEveryPickAcceptsThem) {
    uint32_t a = Querier(0, 0, 0);
    Node(1, 1, 1);
    uint32_t single = ListOf(a, {{0xAB, 7}});
    WriteWords(single + 268, {1});
    Collect(single, 0, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(Count(single), 1u);
    EXPECT_EQ(Entry(single, 0), 0xABu);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(CallThiscall(kPickVisible, single), 1u);
    EXPECT_EQ(CallThiscall(kPickActor, single, {Actor(5, 5, 5)}), 1u);
    EXPECT_EQ(CallThiscall(kPickPoint, single, {Word(1), Word(2), Word(3)}), 1u);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(Key(single, 0), 7u);
    // A single list holding two entries reports line 62 and is still skipped.
    WriteWords(single + 256, {2});
    Collect(single, 0, {0, 0, 0, 0, 0, 0}, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e344, kRouteFile, 62}));
    EXPECT_EQ(Count(single), 2u);
}

TEST_F(LevelTest, PickVisibleKeepsTheFirstSeenNode) {
    uint32_t a = Querier(1, 2, 3);
    WriteFloat(a + 1368, 1.625f);
    uint32_t n1 = Node(10, -5.5f, 6.5f), n2 = Node(20, 0, 0), n3 = Node(30, 0, 0);
    uint32_t l = ListOf(a, {{n1, 40}, {n2, 77}, {n3, 1000}});
    sees = [n3](const SightCall& c) { return c.target[0] == Word(30.0f); };
    line = [n2](const LineCall& c) { return std::pair<bool, uint32_t>{c.end[0] != 20.0f, 0}; };
    EXPECT_EQ(CallThiscall(kPickVisible, l), 1u);
    EXPECT_EQ(Count(l), 1u);
    EXPECT_EQ(Entry(l, 0), n3);
    EXPECT_EQ(Key(l, 0), 31u);  // trunc(sqrt(1000))
    EXPECT_EQ(removed, (std::vector<uint32_t>{n1, n2}));
    ASSERT_EQ(lines.size(), 3u);
    for (const LineCall& c : lines) {
        EXPECT_EQ(c.actor, a);
        EXPECT_EQ(c.start[0], 1.0f);
        EXPECT_EQ(c.start[1], 2.0f);
        EXPECT_EQ(c.start[2], 4.625f);  // eye height above the location
        EXPECT_EQ(c.flags, 0u);
        EXPECT_EQ(c.last, 0u);
    }
    // Initialised once, before the first check only.
    EXPECT_EQ(std::vector<uint32_t>(lines[0].init, lines[0].init + 11),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, Word(1.0f), 0xFFFFFFFF}));
    EXPECT_EQ(lines[1].init[9], Word(kClear));
    ASSERT_EQ(sights.size(), 2u);  // n2's line is blocked
    EXPECT_EQ(std::vector<uint32_t>(sights[0].target, sights[0].target + 3),
              (std::vector<uint32_t>{Word(10), Word(-5.5f), Word(6.5f)}));
    EXPECT_EQ(sights[0].word, 1u);

    sees = [](const SightCall&) { return false; };
    removed.clear();
    uint32_t none = ListOf(a, {{n1, 4}, {n2, 9}});
    EXPECT_EQ(CallThiscall(kPickVisible, none), 0u);
    EXPECT_EQ(Count(none), 0u);
    EXPECT_EQ(removed.size(), 2u);
}

// A negative key has no root: the runtime's conversion of the NaN gives 0 (not 0x80000000),
// in each of the three picks.
TEST_F(LevelTest, PicksTurnANegativeKeyIntoZero) {
    uint32_t a = Querier(1, 2, 3);
    uint32_t t = Actor(50, 50, 50);
    for (int pick = 0; pick < 3; ++pick) {
        uint32_t n = Node(10, 0, 0);
        uint32_t l = ListOf(a, {{n, -4}});
        const uint32_t got = pick == 0   ? CallThiscall(kPickVisible, l)
                             : pick == 1 ? CallThiscall(kPickActor, l, {t})
                                         : CallThiscall(kPickPoint, l, {Word(7), Word(8), Word(9)});
        EXPECT_EQ(got, 1u) << pick;
        ASSERT_EQ(Count(l), 1u) << pick;
        EXPECT_EQ(Key(l, 0), 0u) << pick;
    }
}

TEST_F(LevelTest, PickViewingActorPlacesTheOwnerAndPutsItBack) {
    uint32_t a = Querier(1, 2, 3);
    uint32_t t = Actor(50, 50, 50);
    uint32_t n1 = Node(10, 0, 0), n2 = Node(20, 0, 0), n3 = Node(30, 0, 0);
    uint32_t l = ListOf(a, {{n1, 50}, {n2, 64}, {n3, 81}});
    refuse = [](const MoveCall& m) { return m.at[0] == 10.0f; };          // n1: move refused
    sees = [](const SightCall& c) { return c.actor_at[0] == 30.0f; };    // seen only from n3
    EXPECT_EQ(CallThiscall(kPickActor, l, {t}), 1u);
    EXPECT_EQ(Entry(l, 0), n3);
    EXPECT_EQ(Key(l, 0), 9u);
    EXPECT_EQ(removed, (std::vector<uint32_t>{n1, n2}));
    ASSERT_EQ(moves.size(), 4u);  // n1 refused, n2, n3, back
    EXPECT_EQ(moves[1].a, 1u);
    EXPECT_EQ(moves[1].b, 0u);
    EXPECT_EQ(moves[3].at[0], 1.0f);
    EXPECT_EQ(moves[3].a, 1u);
    EXPECT_EQ(moves[3].b, 1u);
    EXPECT_EQ(ReadGuestU32(a + 620), Word(1.0f));
    EXPECT_TRUE(asserts.empty());
    ASSERT_EQ(sights.size(), 2u);
    EXPECT_EQ(sights[0].target[0], t);
    EXPECT_EQ(sights[0].word, 1u);
    for (const LineCall& c : lines) {
        EXPECT_EQ(c.start[0], 50.0f);  // from the target
        EXPECT_EQ(c.flags, 6u);
    }
    // A move back that leaves the owner elsewhere fails the guard (line 24).
    refuse = [](const MoveCall& m) { return m.b == 1; };
    sees = [](const SightCall&) { return false; };
    uint32_t l2 = ListOf(a, {{n1, 1}});
    EXPECT_EQ(CallThiscall(kPickActor, l2, {t}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e374, kRouteFile, 24}));
}

TEST_F(LevelTest, PickViewingPointSeesThePointFromTheNode) {
    uint32_t a = Querier(1, 2, 3);
    uint32_t n1 = Node(10, 0, 0), n2 = Node(20, 0, 0);
    uint32_t l = ListOf(a, {{n1, 2}, {n2, 17}});
    line = [](const LineCall& c) { return std::pair<bool, uint32_t>{c.end[0] == 20.0f, 0}; };
    EXPECT_EQ(CallThiscall(kPickPoint, l, {Word(7), Word(8), Word(9)}), 1u);
    EXPECT_EQ(Entry(l, 0), n2);
    EXPECT_EQ(Key(l, 0), 4u);
    ASSERT_EQ(sights.size(), 1u);
    EXPECT_EQ(sights[0].target[0], Word(7.0f));
    EXPECT_EQ(sights[0].target[2], Word(9.0f));
    EXPECT_EQ(sights[0].actor_at[0], 20.0f);
    EXPECT_EQ(lines[0].start[1], 8.0f);
    EXPECT_EQ(ReadGuestU32(a + 620), Word(1.0f));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(LevelTest, PickHoldsTheGuardCheckInsideItsNamedGuard) {
    uint32_t a = Querier(1, 2, 3);
    uint32_t n1 = Node(10, 0, 0);
    uint32_t l = ListOf(a, {{n1, 2}});
    std::vector<uint32_t> action, guard;
    line = [&](const LineCall&) {
        uint32_t head = ReadGuestU32(kpcr);
        action = ReadWords(head, 4);
        guard = ReadWords(action[0], 3);
        return std::pair<bool, uint32_t>{false, 0};
    };
    EXPECT_EQ(CallThiscall(kPickPoint, l, {0, 0, 0}), 0u);
    ASSERT_EQ(action.size(), 4u);
    EXPECT_EQ(action[1], 0x10fe0u);
    EXPECT_EQ(action[2], kGuardCheck);
    EXPECT_EQ(ReadWords(action[3], 4), (std::vector<uint32_t>{a, Word(1), Word(2), Word(3)}));
    EXPECT_EQ(guard[1], 0x10fe8u);
    EXPECT_EQ(guard[2], 0x23e478u);
    // An exception passing in the search runs the check (line 24 when the owner has
    // moved); the unwind pass does not run it again.
    WriteFloat(a + 620, 1.5f);
    uint32_t record = AllocData(32);
    WriteWords(record, {0xE06D7363, 0, 0, 0, 3, 0x19930520, 0x5000, 0});
    // The guard as the search left it, out of the stack that the next call refills.
    const uint32_t kept_guard = AllocData(16);
    const std::vector<uint32_t> guard_words = ReadWords(action[3], 4);
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(kept_guard + 4 * i, guard_words[i]);
    uint32_t registration = AllocData(16);
    WriteWords(registration, {0xFFFFFFFF, 0x10fe0, kGuardCheck, kept_guard});
    EXPECT_EQ(CallCdecl(0x10fe0, {record, registration, 0, 0}), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e374, kRouteFile, 24}));
    WriteWords(record + 4, {2});
    EXPECT_EQ(CallCdecl(0x10fe0, {record, registration, 0, 0}), 1u);
    EXPECT_EQ(asserts.size(), 1u);
}

// The spot test: ecx = the spot, esi = the actor; the caller pops 8.
struct SpotTest : LevelTest {
    uint32_t Sees(uint32_t spot, uint32_t actor, uint32_t point, uint32_t flag) {
        PrepareCall({point, flag});
        ctx.ecx = spot;
        ctx.esi = actor;
        ctx.edi = kSentinelEdi;
        ctx.ebx = kSentinelEbx;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kSpotSees)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.esi, actor);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        return ctx.eax;
    }
};

TEST_F(SpotTest, GateLineMoveAndSight) {
    uint32_t a = Querier(1, 2, 3);
    uint32_t spot = AllocData(12), point = AllocData(12);
    WriteWords(spot, {Word(10), Word(0), Word(0)});
    WriteWords(point, {Word(40), Word(0), Word(0)});  // 900: at the gate
    EXPECT_EQ(Sees(spot, a, point, 0xFF00), 0u);        // only the low byte is the flag
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Sees(spot, a, point, 1), 0x5EE0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].flags, 6u);
    EXPECT_EQ(lines[0].start[0], 10.0f);
    EXPECT_EQ(lines[0].end[0], 40.0f);
    ASSERT_EQ(sights.size(), 1u);
    EXPECT_EQ(sights[0].word, 0u);
    EXPECT_EQ(sights[0].actor_at[0], 10.0f);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].at[0], 1.0f);
    EXPECT_EQ(moves[1].b, 1u);
    WriteWords(point, {Word(std::nextafter(40.0f, 0.0f))});
    EXPECT_EQ(Sees(spot, a, point, 0), 0x5EE0u);
    refuse = [](const MoveCall&) { return true; };
    EXPECT_EQ(Sees(spot, a, point, 0), 0u);
    line = [](const LineCall&) { return std::pair<bool, uint32_t>{false, 0}; };
    const size_t moved = moves.size();
    EXPECT_EQ(Sees(spot, a, point, 0), 0u);
    EXPECT_EQ(moves.size(), moved);
    EXPECT_TRUE(asserts.empty());
    WriteFloat(a + 628, 3.5f);  // moved behind the routine's back: the inline check reports it
    line = [this, a](const LineCall&) {
        WriteFloat(a + 628, 9.0f);
        return std::pair<bool, uint32_t>{false, 0};
    };
    EXPECT_EQ(Sees(spot, a, point, 0), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e374, kRouteFile, 24}));
}

// The marking: edi = the actor; the caller pops 4.
struct MarkTest : LevelTest {
    uint32_t Mark(uint32_t actor, uint32_t node) {
        PrepareCall({node});
        ctx.edi = actor;
        ctx.esi = kSentinelEsi;
        ctx.ebx = kSentinelEbx;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kMarkNeighbours)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.edi, actor);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        return ctx.eax;
    }
    void Record(int i, int32_t cost, uint32_t start, uint32_t end, int32_t radius, int32_t height, uint32_t required) {
        WriteWords(records + 28 * i, {static_cast<uint32_t>(cost), start, end, static_cast<uint32_t>(radius),
                                      static_cast<uint32_t>(height), required, 0xCAFE});
    }
};

TEST_F(MarkTest, FirstIndexMinusOneMarksNothing) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t x = Node(0, 0, 0);
    WriteWords(x + 1376, {5});
    EXPECT_EQ(Mark(a, x), 0u);
    EXPECT_EQ(ReadGuestU32(x + 1376), 1000000u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MarkTest, RecordsFitMaskAndLine) {
    uint32_t a = Querier(0, 0, 0);
    WriteFloat(a + 988, 20.9f);  // 20
    WriteFloat(a + 992, 31.5f);  // 31
    WriteWords(a + 1104, {1u << 9});  // mask 32
    uint32_t x = Node(0, 0, 0);
    std::vector<uint32_t> ends;
    for (int i = 0; i < 6; ++i) ends.push_back(Node(10.0f * (i + 1), 0, 0));
    Record(0, 101, x, ends[0], 10, 16, 0);       // fits exactly
    Record(1, 102, x, ends[1], 9, 16, 0);        // 18 < 20
    Record(2, 103, x, ends[2], 10, 15, 0);       // 30 < 31
    Record(3, 104, x, ends[3], 10, 16, 32);      // mask bit present
    Record(4, 105, x, ends[4], 10, 16, 64 | 32); // bit 64 missing
    Record(5, 106, x, ends[5], 10, 16, 0);       // line blocked: still marked
    for (int i = 0; i < 6; ++i) WriteWords(x + 1152 + 4 * i, {static_cast<uint32_t>(i)});
    WriteWords(ends[0] + 1384, {0x80});
    EXPECT_EQ(Mark(a, x), 1u);
    const bool marked[] = {true, false, false, true, false, true};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ((ReadGuestU32(ends[i] + 1384) & 2) != 0, marked[i]) << i;
        EXPECT_EQ(ReadGuestU32(ends[i] + 1352), marked[i] ? 101u + i : 0u) << i;
    }
    EXPECT_EQ(ReadGuestU32(ends[0] + 1384), 0x82u);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].start[0], 0.0f);
    EXPECT_EQ(lines[0].end[0], 10.0f);
    EXPECT_EQ(lines[0].flags, 0u);
}

// Collision sizes past 2^31 keep the low word of the runtime's conversion (5e9 gives
// 705032704, 6e9 gives 1705032704) and a NaN gives 0, so records too small for those fail
// where a saturated 0x80000000 would let every record through.
TEST_F(MarkTest, HugeOrNaNCollisionSizesKeepTheRuntimesWord) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float radius, height;
        int32_t record_radius, record_height;
        bool marked;
    } cases[] = {
        {5e9f, 31.5f, 352516352, 16, true},  {5e9f, 31.5f, 352516351, 16, false},
        {20.5f, 6e9f, 10, 852516352, true},  {20.5f, 6e9f, 10, 852516351, false},
        {nan, 31.5f, 0, 16, true},           {nan, 31.5f, -1, 16, false},
        {20.5f, nan, 10, -1, false},
    };
    for (const Case& c : cases) {
        uint32_t a = Querier(0, 0, 0);
        WriteFloat(a + 988, c.radius);
        WriteFloat(a + 992, c.height);
        uint32_t x = Node(0, 0, 0), end = Node(5, 0, 0);
        WriteWords(x + 1152, {0});
        Record(0, 77, x, end, c.record_radius, c.record_height, 0);
        EXPECT_EQ(Mark(a, x), c.marked ? 1u : 0u) << c.radius << " " << c.height << " " << c.record_radius;
        EXPECT_EQ((ReadGuestU32(end + 1384) & 2) != 0, c.marked);
    }
}

TEST_F(MarkTest, Actor2044HitsAsATable) {
    struct Case {
        uint32_t w1104, b1092, b1844;
        bool other_class, marked;
    } cases[] = {
        {0x100, 0, 0, false, true},  {0x100, 0, 8, false, false}, {0x100, 2, 8, false, true},
        {0, 2, 0, false, false},     {0xFEFF, 2, 0, false, false}, {0, 0, 8, true, true},
    };
    for (const Case& c : cases) {
        uint32_t a = Querier(0, 0, 0);
        WriteWords(a + 1104, {c.w1104});
        WriteWords(a + 1092, {c.b1092});
        uint32_t x = Actor(0, 0, 0, r1392), end = Actor(5, 0, 0, r1392);
        for (int i = 0; i < 16; ++i) WriteWords(x + 1152 + 4 * i, {i == 0 ? 3u : 0xFFFFFFFFu});
        Record(3, 7, x, end, 0, 0, 0);
        uint32_t sub2044 = AllocData(64);
        WriteWords(sub2044 + 40, {r2044});
        uint32_t hit = Actor(0, 0, 0, c.other_class ? r_other : sub2044);
        WriteWords(hit + 1844, {c.b1844 | 0xF0});
        line = [hit](const LineCall&) { return std::pair<bool, uint32_t>{true, hit}; };
        EXPECT_EQ(Mark(a, x), c.marked ? 1u : 0u) << std::hex << c.w1104 << " " << c.b1092 << " " << c.b1844;
        EXPECT_EQ(ReadGuestU32(end + 1384), c.marked ? 2u : 0u);
    }
}


// ---- the queries ----

constexpr uint32_t kToPoint = 0x5bd90, kToActor = 0x5c200, kBestRated = 0x5c6e0;
constexpr uint32_t kStandMargin = 0x23d978, kRatedSeen = 0x23e634;

struct QueryTest : LevelTest {
    void SetUp() override {
        LevelTest::SetUp();
        WriteFloat(kNegateBelow, -0.0625f);
        WriteFloat(kStandMargin, 2.75f);
        WriteFloat(kRatedSeen, 12.125f);
        r2148 = AllocData(64);
        WriteWords(r2148 + 40, {r1392});
        Fake(0x50080, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return r1392; }));
        Fake(0x500b0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return r2148; }));
        Fake(0x1bf80, [](GuestContext* g) {
            double x = Bits(ReadGuestU32(g->ecx)), y = Bits(ReadGuestU32(g->ecx + 4)), z = Bits(ReadGuestU32(g->ecx + 8));
            guest::FpuPush(g, std::sqrt(x * x + y * y + z * z));
            g->esp += 4;
        });
        Fake(0x21e40, [](GuestContext* g) {
            guest::FpuPush(g, std::fabs(static_cast<double>(Bits(ReadGuestU32(g->esp + 4)))));
            g->esp += 4;
        });
        Fake(0x1bdd0, Stdcall(2, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 for (int i = 0; i < 3; ++i)
                     WriteGuestU32(a[0] + 4 * i, Word(Bits(ReadGuestU32(g->ecx + 4 * i)) + Bits(ReadGuestU32(a[1] + 4 * i))));
                 return a[0];
             }));
        Fake(0x17c8b0, Stdcall(2, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 for (int i = 0; i < 3; ++i)
                     WriteGuestU32(a[0] + 4 * i, Word(static_cast<float>(Bits(ReadGuestU32(g->ecx + 4 * i)) * (1.0 / Bits(a[1])))));
                 return a[0];
             }));
        Fake(0xe9a40, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 fills.push_back({g->ecx, {a[0]}});
                 return 0u;
             }));
        Fake(0xe9ba0, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) { return accept2044(a[0], a[1]) ? 1u : 0u; }));
        Fake(0xe9f00, Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 extended.push_back({g->ecx, {a[0], a[1]}});
                 return 0u;
             }));
        Fake(0xeaa20, Stdcall(4, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 search_guards = HostRegistrations(g);
                 searches.push_back({g->ecx, {a[0], a[2], a[3], ReadGuestU32(a[0] + 1344)}});
                 WriteGuestU32(a[1], route_start);
                 return route_start != 0 ? 1u : 0u;
             }));
        Fake(0xea310, Stdcall(5, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 searches.push_back({g->ecx, {a[0], a[2], a[3], a[4], ReadGuestU32(a[0] + 1344)}});
                 WriteGuestU32(a[1], route_start);
                 guest::FpuPush(g, rated);
                 return 0u;
             }));
        Fake(0xc4c20, Stdcall(5, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 projections.push_back({g->ecx, {a[0], a[1], a[2], a[4]}});
                 WriteWords(a[3], {Word(-80), Word(5), Word(0)});
                 return 0u;
             }));
        result = AllocData(4);
        WriteWords(result, {0xBAD});
    }
    uint32_t ToPoint(uint32_t a, float x, float y, float z, uint32_t search = 0, uint32_t collect = 0) {
        return CallThiscall(kToPoint, a, {Word(x), Word(y), Word(z), search, result, collect});
    }
    uint32_t r2148 = 0, result = 0, route_start = 0;
    double rated = 0;
    std::function<bool(uint32_t, uint32_t)> accept2044 = [](uint32_t, uint32_t) { return false; };
    std::vector<RecordedCall> fills, extended, searches, projections;
    std::vector<uint32_t> search_guards;  // the host registrations open at the last search
};

TEST_F(QueryTest, NoNodesOrNoReachRecordsGiveNothing) {
    uint32_t a = Querier(0, 0, 0);
    EXPECT_EQ(ToPoint(a, 1, 1, 1), 0u);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    Node(1, 1, 1);
    WriteWords(level + 132, {0});
    WriteWords(result, {0xBAD});
    EXPECT_EQ(CallThiscall(kToActor, a, {Actor(1, 1, 1), 0, result, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    WriteWords(result, {0xBAD});
    CallThiscall(kBestRated, a, {result, 0, Word(1), 0});
    EXPECT_EQ(guest::St(&ctx, 0), -0.0625);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(QueryTest, StartNodeInReachThatSeesTheGoal) {
    uint32_t a = Querier(0, 0, 0);
    WriteFloat(a + 988, 10);
    WriteFloat(a + 992, 10);
    uint32_t start = Node(3, 0, 0);
    WriteWords(a + 1172, {start});
    // No node near the goal: 0 even though the start node would see it.
    EXPECT_EQ(ToPoint(a, 500, 0, 0), 0u);
    EXPECT_TRUE(sights.empty());
    EXPECT_EQ(ToPoint(a, 20, 0, 0, 0, 1), 2u);  // the start node is the goal list too
    EXPECT_EQ(ReadGuestU32(result), start);
    EXPECT_TRUE(fills.empty());
    EXPECT_TRUE(searches.empty());
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_EQ(ReadGuestU32(a + 620), 0u);
    EXPECT_TRUE(asserts.empty());
}

// An actor standing at the nearest visible node keeps only that node: the single start
// that sees the goal point gives 2. One that does not stand there (radius 0: 3 is not below
// the margin) starts from all of them through the search. The length is rounded to a float
// before the compare: that of (12.75 - 2^-20, 0.004) is 12.7499997, 12.75 in f32, not below
// 10 + the margin 2.75 (unrounded it would stand).
TEST_F(QueryTest, StandingAtTheNearestNodeStartsFromItAlone) {
    struct Case {
        float radius, at[2], other;
        uint32_t result;
    };
    for (const Case& c : {Case{10, {3, 0}, 6, 2}, Case{0, {3, 0}, 6, 1},
                          Case{10, {std::nextafter(12.75f, 0.0f), 0.004f}, -25, 1}}) {
        SCOPED_TRACE(c.at[0]);
        SCOPED_TRACE(c.radius);
        last_node = 0;
        uint32_t a = Querier(0, 0, 0);
        WriteFloat(a + 988, c.radius);
        WriteFloat(a + 992, 10);
        uint32_t s0 = Node(c.at[0], c.at[1], 0);
        Node(c.other, 0, 0);
        route_start = s0;
        searches.clear();
        // Stale words in the stack below the call: the stand test's vector sets its own z.
        for (uint32_t at = kStackTop - 0x2000; at < kStackTop; at += 4) WriteGuestU32(at, Word(1000.0f));
        EXPECT_EQ(ToPoint(a, 20, 0, 0), c.result);
        EXPECT_EQ(ReadGuestU32(result), s0);
        EXPECT_EQ(searches.size(), c.result == 1 ? 1u : 0u);
    }
    EXPECT_TRUE(asserts.empty());
}

// An actor standing at its nearest node whose spot does not see the goal: both queries mark
// the node's reachable neighbours, but only the query toward a point marks the node itself.
TEST_F(QueryTest, ASingleStartIsMarkedOnlyTowardAPoint) {
    for (bool to_actor : {false, true}) {
        SCOPED_TRACE(to_actor);
        last_node = 0;
        uint32_t a = Querier(0, 0, 0);
        WriteFloat(a + 988, 10);
        WriteFloat(a + 992, 10);
        uint32_t s0 = Node(3, 0, 0), e = Node(-6, 0, 0), g = Node(100, 3, 0);
        uint32_t t = Actor(100, 0, 0);
        WriteWords(s0 + 1152, {0, 0xFFFFFFFF});
        WriteWords(records, {0x4D, s0, e, 100, 100, 0});
        route_start = e;
        sees = [](const SightCall& c) { return c.word == 1; };  // the spot tests (word 0) see nothing
        searches.clear();
        const uint32_t r = to_actor ? CallThiscall(kToActor, a, {t, 0, result, 0}) : ToPoint(a, 100, 0, 0);
        EXPECT_EQ(r, 1u);
        EXPECT_EQ(ReadGuestU32(e + 1384), 2u);
        EXPECT_EQ(ReadGuestU32(e + 1352), 0x4Du);
        EXPECT_EQ(ReadGuestU32(s0 + 1384), to_actor ? 0u : 2u);
        EXPECT_EQ(ReadGuestU32(s0 + 1352), to_actor ? 0u : 3u);  // trunc(sqrt(9))
        ASSERT_EQ(searches.size(), 1u);
        EXPECT_EQ(searches[0].args[0], g);
        EXPECT_EQ(ReadGuestU32(result), e);
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(QueryTest, RouteThroughTheSearchStartsAtAVisibleSecondNode) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t s0 = Node(4, 0, 0), n1 = Node(8, 0, 0), g = Node(200, 0, 0);
    WriteWords(s0 + 1372, {n1});
    route_start = s0;
    for (bool second_seen : {true, false}) {
        fills.clear();
        sights.clear();
        searches.clear();
        extended.clear();
        // Sight of n1 only through the midpoint (4, 0, 0) when second_seen.
        sees = [second_seen](const SightCall& c) { return second_seen || c.actor_at[0] != 4.0f || c.target[0] != Word(8.0f); };
        WriteWords(s0 + 1384, {0});
        EXPECT_EQ(ToPoint(a, 200, 1, 0), 1u);
        EXPECT_EQ(ReadGuestU32(s0 + 1384) & 2, 2u);          // marked: not single
        EXPECT_EQ(ReadGuestU32(s0 + 1352), 4u);              // trunc(sqrt(16))
        ASSERT_EQ(searches.size(), 1u);
        EXPECT_EQ(searches[0].args[0], g);
        EXPECT_EQ(searches[0].args[3], 1u);                  // goal cost = trunc(sqrt(1))
        ASSERT_EQ(extended.size(), 1u);
        EXPECT_EQ(ReadGuestU32(result), second_seen ? n1 : s0);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].args[0], second_seen ? n1 : s0);
    }
    EXPECT_TRUE(asserts.empty());
}

// Both queries hand their own search flag to the search (its third argument) and their
// collect flag to the collector (every node reset); only a search flag of 0 runs the
// extended sight test.
TEST_F(QueryTest, SearchAndCollectFlagsReachTheirOwnCallees) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t t = Actor(100, 0, 0);
    uint32_t s0 = Node(5, 0, 0), g = Node(100, 3, 0);
    route_start = s0;
    struct Case {
        uint32_t search, collect;
    };
    for (bool to_actor : {false, true}) {
        for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
            SCOPED_TRACE(::testing::Message() << to_actor << " " << c.search << " " << c.collect);
            searches.clear();
            extended.clear();
            resets.clear();
            const uint32_t r = to_actor ? CallThiscall(kToActor, a, {t, c.search, result, c.collect})
                                        : ToPoint(a, 100, 0, 0, c.search, c.collect);
            EXPECT_EQ(r, 1u);
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_EQ(searches[0].args[0], g);
            EXPECT_EQ(searches[0].args[1], c.search);
            EXPECT_EQ(extended.size(), c.search == 0 ? 1u : 0u);
            EXPECT_EQ(resets.size(), c.collect != 0 ? 2u : 0u);
            EXPECT_EQ(ReadGuestU32(result), s0);
            // The search runs inside the query's own guard, named by its text.
            ASSERT_FALSE(search_guards.empty());
            EXPECT_EQ(search_guards.back(), to_actor ? 0x23e5b0u : 0x23e584u);
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(QueryTest, TargetThatIsARouteNode) {
    uint32_t a = Querier(0, 0, 0);
    WriteFloat(a + 988, 10);
    WriteFloat(a + 992, 10);
    uint32_t start = Node(3, 0, 0), target = Node(300, 0, 0);
    WriteWords(a + 1172, {start});
    sees = [](const SightCall&) { return false; };
    accept2044 = [start, target](uint32_t b, uint32_t t) { return b == start && t == target; };
    EXPECT_EQ(CallThiscall(kToActor, a, {target, 0, result, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(result), target);
    EXPECT_TRUE(fills.empty());
}

// A single start whose spot sees the target (gate applies: flag 0) takes the target itself.
TEST_F(QueryTest, SingleStartThatSeesTheTargetTakesIt) {
    uint32_t a = Querier(0, 0, 0);
    WriteFloat(a + 988, 10);
    WriteFloat(a + 992, 10);
    uint32_t start = Node(3, 0, 0);
    WriteWords(a + 1172, {start});
    for (float tx : {20.0f, 40.0f}) {  // within the gate of the start node, and beyond it
        SCOPED_TRACE(tx);
        sights.clear();
        uint32_t t = Actor(tx, 0, 0);
        Node(tx, 1, 0);
        const uint32_t r = CallThiscall(kToActor, a, {t, 0, result, 0});
        if (tx == 20.0f) {
            EXPECT_EQ(r, 1u);
            EXPECT_EQ(ReadGuestU32(result), t);
            ASSERT_EQ(sights.size(), 1u);  // the spot's only: a single list is picked as it is
            EXPECT_EQ(sights[0].actor_at[0], 3.0f);
            EXPECT_EQ(sights[0].target[0], Word(20.0f));
            EXPECT_EQ(sights[0].word, 0u);
        } else {
            EXPECT_EQ(r, 0u);  // no neighbours to mark
            EXPECT_EQ(ReadGuestU32(result), 0u);
            EXPECT_TRUE(sights.empty());
        }
    }
    EXPECT_TRUE(fills.empty());
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(asserts.empty());
}

// The actor query tries the route's second node straight from where the actor stands,
// with the gate off (flag 1): a node beyond the gate is still taken when seen.
TEST_F(QueryTest, ActorQueryStartsAtASecondNodeSeenFromTheActor) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t t = Actor(100, 0, 0);
    uint32_t s0 = Node(5, 0, 0), n1 = Node(40, 0, 0);
    Node(100, 3, 0);
    WriteWords(s0 + 1372, {n1});
    route_start = s0;
    for (bool seen : {true, false}) {
        SCOPED_TRACE(seen);
        fills.clear();
        sights.clear();
        sees = [seen](const SightCall& c) { return c.word == 1 || seen; };
        EXPECT_EQ(CallThiscall(kToActor, a, {t, 0, result, 0}), 1u);
        EXPECT_EQ(ReadGuestU32(result), seen ? n1 : s0);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].args[0], seen ? n1 : s0);
        ASSERT_FALSE(sights.empty());
        EXPECT_EQ(sights.back().actor_at[0], 0.0f);
        EXPECT_EQ(sights.back().target[0], Word(40.0f));
        EXPECT_EQ(ReadGuestU32(a + 620), 0u);
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(QueryTest, MovingActor2148bIsPlannedForAtItsProjectedPoint) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t t = Actor(60, 0, 0, r2148);
    WriteWords(t + 452, {2});
    WriteWords(t + 684, {0xF1, 0xF2, 0xF3});
    uint32_t s0 = Node(5, 0, 0), g = Node(-80, 6, 0);
    route_start = s0;
    EXPECT_EQ(CallThiscall(kToActor, a, {t, 0, result, 0}), 1u);
    ASSERT_EQ(projections.size(), 1u);
    EXPECT_EQ(projections[0].args, (std::vector<uint32_t>{0xF1, 0xF2, 0xF3, 0}));
    EXPECT_EQ(searches.back().args[0], g);  // near the projected point (-80, 5, 0)
    // A querier in movement mode 4 plans toward the target itself, a route node.
    WriteWords(a + 452, {4});
    projections.clear();
    EXPECT_EQ(CallThiscall(kToActor, a, {t, 0, result, 0}), 1u);
    EXPECT_TRUE(projections.empty());
    EXPECT_EQ(searches.back().args[0], t);
}

TEST_F(QueryTest, Bit2000KeepsTheNearestGoalCandidate) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t t = Actor(100, 0, 0);
    uint32_t s0 = Node(5, 0, 0), g = Node(100, 3, 0);
    route_start = s0;
    sees = [](const SightCall& c) { return c.word == 1 && c.target[0] != 0 && c.actor_at[0] == 0.0f; };
    refuse = [](const MoveCall& m) { return m.b == 0 && m.at[0] == 100.0f; };  // g cannot be stood on
    EXPECT_EQ(CallThiscall(kToActor, a, {t, 0, result, 0}), 0u);
    EXPECT_TRUE(searches.empty());
    WriteWords(a + 1104, {0x2000});
    EXPECT_EQ(CallThiscall(kToActor, a, {t, 0, result, 0}), 1u);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].args[0], g);
    EXPECT_EQ(searches[0].args[3], 9u);  // its key as collected
    EXPECT_EQ(ReadGuestU32(result), s0);
}

TEST_F(QueryTest, BestRatedAtTheBoundCountsAsNotStoodAt) {
    uint32_t a = Querier(0, 0, 0);
    WriteFloat(a + 988, 7.5f);   // bound max(48, 7) = 48
    WriteFloat(a + 992, 100.0f);
    WriteFloat(kGate, 5000.0f);
    uint32_t s0 = Node(48, 0, 0);  // key after the pick: trunc(sqrt(2304)) = 48
    CallThiscall(kBestRated, a, {result, 0, Word(1), 0});
    EXPECT_EQ(guest::St(&ctx, 0), static_cast<double>(12.125f));
    EXPECT_EQ(ReadGuestU32(result), s0);
    EXPECT_TRUE(fills.empty());
    // One below the bound counts as stood at: without neighbours to mark, nothing.
    WriteFloat(s0 + 620, 47.0f);
    CallThiscall(kBestRated, a, {result, 0, Word(1), 0});
    EXPECT_EQ(guest::St(&ctx, 0), -0.0625);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    WriteFloat(s0 + 620, 48.0f);
    // The collect flag resets every node on the way.
    CallThiscall(kBestRated, a, {result, 1, Word(1), 0});
    EXPECT_EQ(resets.size(), 1u);
    resets.clear();
    // Just inside, with a neighbour marked and a rating above the minimum.
    uint32_t near = Node(6, 0, 0);
    WriteWords(near + 1152, {0, 0xFFFFFFFF});
    WriteWords(records, {5, near, s0, 100, 100, 0});
    route_start = near;
    rated = 3.5;
    CallThiscall(kBestRated, a, {result, 0, Word(3.25f), 0x77});
    EXPECT_EQ(guest::St(&ctx, 0), 3.5);
    EXPECT_EQ(ReadGuestU32(result), near);
    EXPECT_EQ(ReadGuestU32(near + 1344), 10u);  // key 6 raised to 10
    ASSERT_EQ(fills.size(), 1u);
    rated = 3.25;                               // not above the minimum
    CallThiscall(kBestRated, a, {result, 0, Word(3.25f), 0x77});
    EXPECT_EQ(guest::St(&ctx, 0), -0.0625);
    EXPECT_EQ(searches.back().args[2], Word(3.25f));
    EXPECT_EQ(searches.back().args[3], 0x77u);
    EXPECT_EQ(searches.back().args[4], 10u);
}


// A collision radius past 2^31: the bound is the low word of the runtime's conversion. 5e9
// gives 705032704, so the nearest node at key 48 counts as stood at (nothing to mark, no
// route); 3e9 gives a negative word, raised to 48, so the node is only seen.
TEST_F(QueryTest, BestRatedBoundOfAHugeRadiusKeepsTheLowWord) {
    WriteFloat(kGate, 5000.0f);
    struct Case {
        float radius;
        bool stood_at;
    } cases[] = {{5e9f, true}, {3e9f, false}};
    for (const Case& c : cases) {
        uint32_t a = Querier(0, 0, 0);
        WriteFloat(a + 988, c.radius);
        WriteFloat(a + 992, 100.0f);
        last_node = 0;
        uint32_t s0 = Node(48, 0, 0);
        CallThiscall(kBestRated, a, {result, 0, Word(1), 0});
        EXPECT_EQ(guest::St(&ctx, 0), c.stood_at ? -0.0625 : static_cast<double>(12.125f)) << c.radius;
        EXPECT_EQ(ReadGuestU32(result), c.stood_at ? 0u : s0) << c.radius;
    }
}

// The secondary entries inside the frames: each is entered with the frame laid out as the
// routine has it there (frame pointer, locals, host guard and action registrations).
struct EntryTest : QueryTest {
    // Opens a query's frame by hand: arguments, return marker, ebp, locals, saved
    // registers and the host guard (and the location guard's action when `guarded`).
    void OpenFrame(std::initializer_list<uint32_t> args, uint32_t actor, uint32_t locals, uint32_t name, bool guarded) {
        PrepareCall(args);
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        guest::Push(&ctx, kSentinelEbx);
        guest::Push(&ctx, kSentinelEsi);
        guest::Push(&ctx, kSentinelEdi);
        guest::HostGuardEnter(&ctx, name);
        if (guarded) {
            const uint32_t guard = ctx.ebp - 0x10;
            WriteGuestU32(guard, actor);
            for (int c = 0; c < 3; ++c) WriteGuestU32(guard + 4 + 4 * c, ReadGuestU32(actor + 620 + 4 * c));
            guest::HostUnwindActionEnter(&ctx, kGuardCheck, guard);
        }
        esp_after = ctx.ebp + 4;
    }
    void ExpectClosed() {
        EXPECT_EQ(ctx.esp, esp_after + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    uint32_t esp_after = 0;
};

TEST_F(EntryTest, PointPickSuccessExitChecksTheGuardAndReturnsOne) {
    uint32_t a = Querier(1, 2, 3);
    OpenFrame({0, 0, 0}, a, 0x54, 0x23e478, true);
    ctx.eax = 0xEE;
    LookupGuestFunction(0x5b7b1)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, esp_after + 4 + 12);
    EXPECT_TRUE(asserts.empty());
    WriteFloat(a + 624, 2.5f);
    OpenFrame({0, 0, 0}, a, 0x54, 0x23e478, true);
    WriteFloat(a + 624, 2.0f - 1.0f);
    LookupGuestFunction(0x5b7b1)(&ctx);
    EXPECT_EQ(asserts.size(), 1u);
}

TEST_F(EntryTest, PointQueryEntersAtTheMarkingAndItsTest) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t s0 = Node(5, 0, 0), g = Node(9, 0, 0), end = Node(6, 0, 0);
    WriteWords(s0 + 1152, {0, 0xFFFFFFFF});
    WriteWords(records, {5, s0, end, 100, 100, 0});
    route_start = end;
    for (int entry : {0, 1}) {
        OpenFrame({Word(9), 0, 0, 0, result, 0}, a, 0x24c, 0x23e584, true);
        const uint32_t l1 = ctx.ebp - 0x13c, l2 = ctx.ebp - 0x24c;
        WriteWords(l1, {s0});
        WriteWords(l1 + 128, {16});
        WriteWords(l1 + 256, {1, 0, a, 1});
        WriteWords(l2, {g});
        WriteWords(l2 + 128, {0});
        WriteWords(l2 + 256, {1, 0, a, 0});
        ctx.esi = a;
        ctx.ebx = s0;
        if (entry == 0) {
            ctx.edi = a;
            guest::Push(&ctx, s0);
            LookupGuestFunction(0x5c000)(&ctx);
        } else {
            ctx.eax = 1;  // the marking's result
            LookupGuestFunction(0x5c00e)(&ctx);
        }
        EXPECT_EQ(ctx.eax, 1u) << entry;
        EXPECT_EQ(ctx.esp, esp_after + 4 + 24);
        EXPECT_EQ(ReadGuestU32(s0 + 1352), 16u);
        EXPECT_EQ(searches.back().args[0], g);
        EXPECT_EQ(ReadGuestU32(result), end);
    }
    EXPECT_EQ(ReadGuestU32(end + 1352), 5u);  // marked through the entry at the call
    EXPECT_TRUE(asserts.empty());
}

TEST_F(EntryTest, ActorQueryEntriesContinueItsSteps) {
    uint32_t a = Querier(0, 0, 0);
    uint32_t t = Actor(100, 0, 0);
    uint32_t s0 = Node(5, 0, 0), g = Node(100, 3, 0);
    route_start = s0;
    auto open = [&] {
        OpenFrame({t, 0, result, 0}, a, 0x24c, 0x23e5b0, false);
        const uint32_t l1 = ctx.ebp - 0x13c, l2 = ctx.ebp - 0x24c;
        WriteWords(l1 + 256, {0, 0, a, 0});
        WriteWords(l2 + 256, {0, 0, a, 0});
        ctx.esi = a;
        return l1;
    };
    // At the copying of A's location for the collector: the flag and the second centre
    // are pushed already (here a flag and a centre other than the frame's, near g2).
    const uint32_t g2 = Node(-100, 3, 0);
    open();
    for (uint32_t w : {1u, 0u, Word(0), Word(-100)}) guest::Push(&ctx, w);
    resets.clear();
    LookupGuestFunction(0x5c3cf)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, esp_after + 4 + 16);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(searches.back().args[0], g2);
    EXPECT_EQ(resets.size(), 3u);  // the pushed flag, not the frame's 0
    // At the branch on the horizontal comparison: a status of "below" keeps the first.
    for (uint32_t status : {0x01u, 0x00u}) {
        uint32_t l1 = open();
        WriteWords(l1, {s0});
        WriteWords(l1 + 128, {4});
        WriteWords(l1 + 256, {1});
        WriteWords(ctx.ebp - 0x24c, {g});
        WriteWords(ctx.ebp - 0x24c + 128, {9});
        WriteWords(ctx.ebp - 0x24c + 256, {1, 0, a, 1});
        ctx.ebx = s0;
        ctx.eax = status << 8;
        sights.clear();
        LookupGuestFunction(0x5c487)(&ctx);
        // Single: the start node is tried for sight of T (beyond the gate: 0), then marks
        // neighbours (none): 0. Not single: s0 is marked and the search runs.
        EXPECT_EQ(ctx.eax, status == 0x01 ? 0u : 1u) << status;
    }
    // At the call of the extended sight test.
    open();
    guest::Push(&ctx, result);
    guest::Push(&ctx, a);
    ctx.ecx = ctx.ebp - 0x13c;
    WriteWords(result, {s0});
    extended.clear();
    LookupGuestFunction(0x5c635)(&ctx);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].args, (std::vector<uint32_t>{a, result}));
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, esp_after + 4 + 16);
    EXPECT_EQ(fills.back().args[0], s0);
}

}  // namespace

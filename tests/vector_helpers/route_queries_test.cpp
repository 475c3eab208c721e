// Route queries over the level's route nodes: candidate lists, the location guard and
// the reach tests, over fakes of the class registrations and the class-chain test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Calls guest routines by address against hand-built memory and compares registers, memory words
// and recorded asserts with expected values. RouteTest stores three class records and known float
// constants where the routines read them, and its helpers lay out lists and actors at fixed byte
// offsets. Ordinary this-calls go through CallThiscall; mid-routine entries and the reach test,
// which takes its arguments in registers, fill ctx by hand after PrepareCall. ReachTest adds a C++
// model whose literals repeat the constants from SetUp. Asserts accumulate until a test clears
// them, so the expected counts depend on call order.
constexpr uint32_t kSetSingle = 0x5acc0, kKeepFirst = 0x5acf0, kIsSingle = 0x5ad30, kEquals = 0x5ad70;
constexpr uint32_t kReachFlags = 0x5ade0, kGuardCheck = 0x5ae40, kWithinReach = 0x5ae90;
constexpr uint32_t kRouteFile = 0x23e318;
constexpr uint32_t kNegateBelow = 0x22a038, kHeightMargin = 0x23d974, kRadiusFactor = 0x23e390;
constexpr uint32_t kGlobal1396 = 0x447fc0, kGlobal1392 = 0x447f94, kGlobal1848 = 0x447f7c;

// Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f, where a cast
// would give 1065353216.0f.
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
        // The margin is added to actor A's height and the factor scales its squared radius. Model
        // repeats 3.25 and 1.375 as literals, so changing either value here means changing it
        // there too.
        WriteFloat(kHeightMargin, 3.25f);
        WriteFloat(kRadiusFactor, 1.375f);
        r1392 = AllocData(64);
        r1396 = AllocData(64);
        // Makes r1392 the parent of r1396, so an object of r1396 also passes a test for r1392, but
        // not the other way round. r_other is linked to neither.
        WriteWords(r1396 + 40, {r1392});
        r_other = AllocData(64);
        WriteWords(kGlobal1392, {r1392});
        WriteWords(kGlobal1396, {r1396});
        // class_is_a: this-call (object; record), ret 4: walks +36 and the parents at +40.
        Fake(0x11c60, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 // Counted so that the reach tests can prove the class test was skipped, not
                 // merely that the answer came out right.
                 ++class_tests;
                 for (uint32_t c = ReadGuestU32(g->ecx + 36); c != 0; c = ReadGuestU32(c + 40))
                     if (c == a[0]) return 1u;
                 // Reached when the chain ends without a match. A zero record then counts as a
                 // match for whatever object was passed.
                 return a[0] == 0 ? 1u : 0u;
             }));
    }
    // Builds a list of node words from +0, key words from +128 and four trailing words from +256:
    // the entry count, two filler words and the single flag. The 128-byte gap holds 32 nodes; a
    // 33rd would land on the first key.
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
    // Sets only the class record at +36 and the position at +620, +624 and +628. Tests write the
    // radius (+988), height (+992) and flag words (+1092, +1104) themselves. A zero record gives
    // the class walk nothing to visit.
    uint32_t Actor(float x, float y, float z, uint32_t record = 0) {
        uint32_t a = AllocData(2048);
        WriteWords(a + 36, {record});
        WriteFloat(a + 620, x);
        WriteFloat(a + 624, y);
        WriteFloat(a + 628, z);
        return a;
    }
    uint32_t r1392 = 0, r1396 = 0, r_other = 0;
    int class_tests = 0;
};

TEST_F(RouteTest, ListsKeepSetAndReportTheSingleEntry) {
    uint32_t five = List({{0xA0, 3}, {0xA1, 5}, {0xA2, 8}, {0xA3, 9}, {0xA4, 11}});
    CallThiscall(kKeepFirst, five);
    // The count drops from 5 to 1 and the flag rises to 1, while the two filler words between them
    // must survive. The first node and key stay where they were.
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
    // 0xFFFFFFF9 is the key -7 as a raw word, so a negative key has to be stored unchanged.
    EXPECT_EQ(CallThiscall(kSetSingle, fresh, {0xB7, 0xFFFFFFF9}), 1u);
    EXPECT_EQ(ReadGuestU32(fresh), 0xB7u);
    EXPECT_EQ(ReadGuestU32(fresh + 128), 0xFFFFFFF9u);
    EXPECT_EQ(CallThiscall(kIsSingle, fresh), 1u);
    EXPECT_TRUE(asserts.empty());

    // The flag claims a single entry while the count is 2. The routine records the assert and
    // still answers 1, so the answer follows the flag and not the count.
    uint32_t two = List({{0xA0, 1}, {0xA1, 2}}, 1);
    EXPECT_EQ(CallThiscall(kIsSingle, two), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e344, kRouteFile, 62}));
}

// Enters the routine at its tail with two pushed words in place of the saved registers. The last
// word pushed is the first popped, so 0xED1E goes to edi and 0x51E5 to esi.
TEST_F(RouteTest, KeepFirstEpilogueRestoresTwoRegisters) {
    PrepareCall({});
    guest::Push(&ctx, 0x51E5);
    guest::Push(&ctx, 0xED1E);
    LookupGuestFunction(0x5ad23)(&ctx);
    EXPECT_EQ(ctx.esi, 0x51E5u);
    EXPECT_EQ(ctx.edi, 0xED1Eu);
    EXPECT_EQ(ctx.esp, kStackTop - 4 + 4);
}

// Equality here is the floating-point kind, not a byte comparison: a NaN differs from itself
// although its bits are the same, and 0.0 equals -0.0 although their bits differ.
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
            // In ah, 0x40 is the x87 result for equal, 0x01 for less, 0x45 for unordered and 0x00
            // for greater. The junk in the other bytes shows that the routine sets the whole of
            // eax, not just al.
            ctx.eax = 0xAB000000u | status << 8 | 0x77;
            LookupGuestFunction(0x5ad7d)(&ctx);
            // The x values no longer matter at this entry, because the status stands in for their
            // comparison. With 0x40, {1, 2, 3} against {0.5, 2, 3} therefore yields 1.
            const bool yz = c.a[1] == c.b[1] && c.a[2] == c.b[2];
            EXPECT_EQ(ctx.eax, (status == 0x40 && yz) ? 1u : 0u) << status;
        }
    }
}

// Bits 5, 7, 6, 4, 8 and 9 of the word at +1104 go to result bits 0 to 5 in that order, and bit 1
// of the word at +1092 goes to bit 6. The first three rounds are fixed cases; the rest are random.
TEST_F(RouteTest, ReachFlagsPackTheirBits) {
    uint32_t a = Actor(0, 0, 0);
    std::mt19937 rng(117);
    for (int i = 0; i < 2000; ++i) {
        uint32_t w = rng(), v = rng();
        if (i == 0) w = 1u << 9, v = 0;
        if (i == 1) w = 0, v = 2;
        // Sets every bit except the seven that are read, so any stray source bit would make the
        // result nonzero.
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
        // Moves one coordinate by the smallest representable step, so a guard that allowed a
        // tolerance would miss it.
        WriteFloat(at, std::nextafter(saved, 100.0f));
        CallThiscall(kGuardCheck, guard);
        // Restored before the next coordinate is tried, so each of the three asserts comes from
        // one changed value alone.
        WriteFloat(at, saved);
    }
    ASSERT_EQ(asserts.size(), 3u);
    for (const RecordedCall& r : asserts) EXPECT_EQ(r.args, (std::vector<uint32_t>{0x23e374, kRouteFile, 24}));
}

// The reach test: ecx = A, esi = B; the test's caller checks that esi comes back.
struct ReachTest : RouteTest {
    // Both actors travel in registers, so the return address is the only thing popped and esp must
    // rise by exactly 4. The answer is in eax.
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
    // The Part's formula at its rounding points.
    static uint32_t Model(float ax, float ay, float az, float bx, float by, float bz, float radius, float height,
                          bool doubled) {
        // The horizontal differences are rounded to float before being squared, while dz below
        // stays in double. Moving a rounding could flip results that lie close to the edge.
        const double dx = static_cast<float>(static_cast<double>(bx) - ax);
        const double dy = static_cast<float>(static_cast<double>(by) - ay);
        double dz = static_cast<double>(bz) - az;
        if (dz < 0.0) dz = -dz;
        // Written as a negated less-than so that equality, and a NaN, both count as out of reach.
        if (!(dz < static_cast<double>(height) + 3.25f)) return 0;
        // The product is formed in double and rounded once: radius 4 gives 1.375 * 16 = 22.
        // Doubling it to 44 is a separate step with its own rounding.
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
    // The square root of 13 is not exact in float, so the expected answer is worked out from the x
    // actually stored rather than assumed to lie on the edge.
    const float ex = Bits(ReadGuestU32(edge + 620));
    const double d2 = static_cast<double>(static_cast<float>(static_cast<double>(ex) - 5)) *
                          static_cast<float>(static_cast<double>(ex) - 5) + 9.0;
    EXPECT_EQ(Within(a, edge), d2 < 22.0 ? 1u : 0u);
    EXPECT_EQ(Within(a, Actor(5 + 3, 6 + 3, 7)), 1u);  // 18 < 22
    uint32_t exact = Actor(5, 6, 7);
    WriteFloat(kRadiusFactor, 1.5625f);                 // r2 = 25: 3-4-5 lies on the edge
    WriteWords(exact + 620, {Word(8.0f), Word(10.0f)});
    EXPECT_EQ(Within(a, exact), 0u);
    // The wide bit was never set in this test, so the class test must not have been consulted.
    EXPECT_EQ(class_tests, 0);
}

TEST_F(ReachTest, WideBitDoublesTheReachTowardActor1396b) {
    uint32_t a = Actor(0, 0, 0);
    WriteFloat(a + 988, 8.0f);
    WriteFloat(a + 992, 6.0f);
    // 1.3 times the plain reach: squared distance 1.69 * r2.
    const float r = std::sqrt(1.375f * 64.0f) * 1.3f;
    for (uint32_t wide : {0u, 2u}) {
        // Only bit 1 is the wide bit; 0xFD00 sets unrelated bits that must not widen the reach.
        WriteWords(a + 1092, {wide | 0xFD00u});
        for (uint32_t record : {r1396, r1392, r_other}) {
            uint32_t b = Actor(r, 0, 1, record);
            // The plain limit is 1.375 * 64 = 88, the doubled one 176, and the squared distance
            // about 148.7, so only doubling brings B inside. The r1392 record must fail, since
            // being the parent of r1396 does not make it one.
            const bool doubled = wide != 0 && record == r1396;
            EXPECT_EQ(Within(a, b), doubled ? 1u : 0u) << wide << " " << std::hex << record;
        }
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
        // Follows the threshold stored above instead of zero: -4 becomes 4, 2 stays 2, and 1
        // becomes -1, which passes the height check because height is never negative.
        if (dz < 1.5) dz = -dz;
        uint32_t expected = 0;
        if (dz < static_cast<double>(height) + 3.25f) {
            // Height was already decided with the changed threshold, so Model gets equal z values
            // and a huge height, leaving only its horizontal part to decide.
            expected = Model(p[0], p[1], 0, p[3], p[4], 0, radius, 1e30f, wide && is1396);
        }
        EXPECT_EQ(Within(a, b), expected) << i;
    }
}

}  // namespace

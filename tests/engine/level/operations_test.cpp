// The small level and actor operations and the level's point queries.
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of routines that the tests replace with fakes, so that a call from the tested
// code lands in a host lambda which records the arguments and supplies the result.
constexpr uint32_t kUnrotatedCopy = 0x1cb00, kTransformDirection = 0x1c300, kReleaseTo = 0x2f560,
                   kAllocChunk = 0x2f5b0;
// Guest data addresses. The fixture fills the first two with the floats below; kIdentityFrame is
// only compared as a pointer, so no test depends on its contents; PointQueryTest fills kMemStack.
constexpr uint32_t kC1 = 0x22f1d4, kPushConstant = 0x24bdd8, kIdentityFrame = 0x2c51a8, kMemStack = 0x2c2eec;
// Both values are exact in binary (31/32 and 19/8), so reading them back from guest memory can be
// compared with EXPECT_EQ instead of a tolerance.
constexpr float kC1Value = 0.96875f, kPushValue = 2.375f;  // distinctive stand-ins
// Every ordered comparison with a NaN is false, so it shows which way round a comparison is
// written and what happens when that comparison fails.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a level in guest memory whose first word points to a vtable of its own. A test puts fakes
// into the slots it expects to be used, calls a routine by its guest address with the level as
// receiver, then checks what the fakes recorded and what changed in guest memory.
class LevelOperationsTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kC1, kC1Value);
        WriteFloat(kPushConstant, kPushValue);
        level = AllocData(256);
        vtable = AllocData(256);
        WriteWords(level, {vtable});
        WriteWords(level + 236, {0});  // no collision-query object until a test gives one
    }
    // A level virtual: a this-call fake popping `words` arguments, recording them.
    void LevelSlot(uint32_t offset, int words, FakeBody body) {
        // The offset counts bytes, not slots: 160 is the vtable's 41st word. The number of words
        // must match what the caller pushes, because the fake pops them, and a second call for the
        // same offset replaces the first fake.
        WriteWords(vtable + offset, {FakeAt(Stdcall(words, std::move(body)))});
    }
    std::vector<float> Floats(uint32_t address, int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(ReadGuest<float>(address + 4 * i));
        return v;
    }
    uint32_t level = 0, vtable = 0;
};

// ---- turning points ----

TEST_F(LevelOperationsTest, TurningPointsFollowAYawChangeInTheTurningModes) {
    // The frame of the turn: a rotation about z by -yaw (the unrotated copy), built in double
    // from the angle; the direction transform is the frame's three axis dot products.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> copies;
    // The rotator's three words are copied while the call runs, so later changes to the memory
    // behind a[1] can't alter what the test compares.
    Fake(kUnrotatedCopy, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             copies.push_back({c->ecx, ReadWords(a[1], 3)});
             // The signed cast makes 0xFFFFC000 count as -16384, so t is +pi/2. The rows then come
             // out as (0, -1, 0), (1, 0, 0) and (0, 0, 1), after three origin cells of zero.
             double t = -static_cast<int32_t>(ReadGuestU32(a[1] + 4)) * (2 * M_PI / 65536.0);
             float cells[12] = {0, 0, 0, float(std::cos(t)), float(-std::sin(t)), 0, float(std::sin(t)),
                                float(std::cos(t)), 0, 0, 0, 1};
             for (int i = 0; i < 12; ++i) WriteGuest<float>(a[0] + 4 * i, cells[i]);
             return a[0];
         }));
    Fake(kTransformDirection, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             for (int r = 0; r < 3; ++r) {
                 double sum = 0;
                 // The extra 12 bytes step over the frame's origin, so only the axes take part:
                 // this turns a direction and adds no translation.
                 for (int k = 0; k < 3; ++k) sum += double(ReadGuest<float>(a[0] + 12 + 12 * r + 4 * k)) * ReadGuest<float>(a[1] + 4 * k);
                 WriteGuest<float>(a[2] + 4 * r, float(sum));
             }
             return a[2];
         }));
    uint32_t actor = AllocData(760), rotator = AllocData(12);
    // Relative to the location (10.5, -4.25, 7) the first point lies at (3, 0, 2) and the second
    // at (0, 3, -1). A quarter turn therefore moves each of them along a different axis, and z
    // must stay.
    auto place = [&](uint8_t mode, uint32_t yaw) {
        WriteGuestU8(actor + 452, mode);
        WriteWords(actor + 632, {0x111, yaw, 0x333});
        WriteFloat(actor + 620, 10.5f);
        WriteFloat(actor + 624, -4.25f);
        WriteFloat(actor + 628, 7.0f);
        WriteFloat(actor + 724, 13.5f), WriteFloat(actor + 728, -4.25f), WriteFloat(actor + 732, 9.0f);
        WriteFloat(actor + 736, 10.5f), WriteFloat(actor + 740, -1.25f), WriteFloat(actor + 744, 6.0f);
    };
    // The routine takes its inputs in registers, the actor in eax and the rotator in edi, with no
    // stack arguments; that is why esp may rise only by the 4 bytes of the return address. The
    // value in esi is a marker for the check that it survives.
    auto run = [&](uint32_t new_yaw) {
        WriteWords(rotator, {0x4444, new_yaw, 0x6666});
        PrepareCall({});
        const uint32_t entry_esp = ctx.esp;
        ctx.eax = actor;
        ctx.edi = rotator;
        ctx.esi = 0x5151A26A;
        LookupGuestFunction(0xa26a0)(&ctx);
        EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0x4444, new_yaw, 0x6666}));
        EXPECT_EQ(ctx.esp, entry_esp + 4) << "a plain return";
        EXPECT_EQ(ctx.esi, 0x5151A26Au) << "esi kept";
        EXPECT_EQ(ctx.edi, rotator);
    };
    // Mode 16, a quarter turn: (3, 0) about the location becomes (0, 3) in our frame.
    place(16, 0x4000);
    run(0x8000);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].first, kIdentityFrame);
    // The middle word is old yaw minus new, 0x4000 - 0x8000. The outer words are zero although
    // they changed as well, from 0x111 to 0x4444 and from 0x333 to 0x6666: only yaw turns the
    // points.
    EXPECT_EQ(copies[0].second, (std::vector<uint32_t>{0, 0xFFFFC000u, 0}));
    // The cosine of pi/2 is not exactly zero in floating point, so x and y need a tolerance.
    // Height goes through the row (0, 0, 1) as 9 - 7 + 7 and can be compared exactly.
    EXPECT_NEAR(ReadGuest<float>(actor + 724), 10.5f, 1e-5);
    EXPECT_NEAR(ReadGuest<float>(actor + 728), -4.25f + 3.0f, 1e-5);
    EXPECT_EQ(ReadGuest<float>(actor + 732), 9.0f);
    EXPECT_NEAR(ReadGuest<float>(actor + 736), 10.5f - 3.0f, 1e-5);
    EXPECT_NEAR(ReadGuest<float>(actor + 740), -4.25f, 1e-5);
    // Modes 14 and 18, and an unchanged yaw, only copy the rotator.
    for (uint8_t mode : {14, 18}) {
        place(mode, 0x4000);
        run(0x8000);
        EXPECT_EQ(ReadGuest<float>(actor + 724), 13.5f) << int(mode);
    }
    place(15, 0x4000);
    run(0x4000);
    // Still the one copy from mode 16, so none of the three calls since then built a frame.
    EXPECT_EQ(copies.size(), 1u);
    // A yaw that only wraps is a change: a whole turn.
    place(17, 0x4000);
    // 0x14000 and 0x4000 are the same angle modulo 65536, yet the words differ by 0x10000. The
    // difference is not reduced first: the frame gets -0x10000, and the points come back to where
    // they were, within rounding.
    run(0x14000);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1].second[1], 0xFFFF0000u);
    EXPECT_NEAR(ReadGuest<float>(actor + 724), 13.5f, 1e-5);
}

// ---- class defaults, spawn, drop ----

TEST_F(LevelOperationsTest, ClassDefaultsAssertWithoutABlock) {
    uint32_t cls = AllocData(1248);
    // The routine returns the word at 1240. The word at 1244 decides the assertion: with 0x40
    // there is none, and with 0 exactly one is recorded.
    WriteWords(cls + 1240, {0x01E0D0D0, 0x40});
    EXPECT_EQ(CallThiscall(0xa2830, cls), 0x01E0D0D0u);
    EXPECT_TRUE(asserts.empty());
    WriteWords(cls + 1244, {0});
    CallThiscall(0xa2830, cls);
    ExpectLines(asserts, {{0x24be04, 0x229c20, 498}});
}

TEST_F(LevelOperationsTest, SpawnActor1172PassesTheClassAndAssertsOnFailure) {
    WriteWords(0x448554, {0x01E05550});
    std::vector<uint32_t> got;
    // The fake captures this by reference, so setting it to 0 further down makes the same slot
    // report a failed spawn.
    uint32_t spawned = 0x01E0AC70;
    LevelSlot(160, 13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, level);
        got = a;
        return spawned;
    });
    EXPECT_EQ(CallThiscall(0xa2030, level), spawned);
    // Of the 13 arguments only the first is set, to the class word read from 0x448554; the other
    // twelve must be zero.
    std::vector<uint32_t> want(13, 0);
    want[0] = 0x01E05550;
    EXPECT_EQ(got, want);
    EXPECT_TRUE(asserts.empty());
    spawned = 0;
    EXPECT_EQ(CallThiscall(0xa2030, level), 0u);
    ExpectLines(asserts, {{0x24bb54, 0x24bb5c, 212}});
}

// The routine calls slot 140 with a displacement of (0, 0, -1000), the actor's three words from
// 632 and a 44-byte result record, then decides from the time in that record alone.
TEST_F(LevelOperationsTest, DropMovesDownAThousandAndReportsAStrike) {
    uint32_t actor = AllocData(700);
    WriteWords(actor + 632, {0x10, 0x20, 0x30});
    float time = 0.5f;
    std::vector<uint32_t> got;
    LevelSlot(140, 13, [&](GuestContext*, const std::vector<uint32_t>& a) {
        got = a;
        uint32_t record = a[7];
        // These checks run inside the call because the routine must fill the record beforehand:
        // time at the limit, all ones at 40 and zero at 4. A move that strikes nothing can then
        // leave the record as it is.
        EXPECT_EQ(ReadGuest<float>(record + 36), kC1Value);
        EXPECT_EQ(ReadGuestU32(record + 40), 0xFFFFFFFFu);
        EXPECT_EQ(ReadGuestU32(record + 4), 0u);
        WriteGuest<float>(record + 36, time);
        return 0u;
    });
    struct Case {
        float time;
        uint32_t result;
    };
    // The result is 1 only for a time strictly below the limit. The nearest float under 0.96875
    // still counts as a strike, while 0.96875 itself, 1.5 and NaN give 0.
    for (Case c : {Case{0.5f, 1}, Case{kC1Value, 0}, Case{std::nextafter(kC1Value, 0.0f), 1}, Case{kNaN, 0},
                   Case{1.5f, 0}}) {
        time = c.time;
        EXPECT_EQ(CallThiscall(0xa2550, level, {actor}), c.result) << c.time;
        ASSERT_EQ(got.size(), 13u);
        EXPECT_EQ(got[0], actor);
        EXPECT_EQ(got[1], 0u);
        EXPECT_EQ(got[2], 0u);
        EXPECT_EQ(got[3], 0xC47A0000u);  // -1000.0
        EXPECT_EQ(std::vector<uint32_t>(got.begin() + 4, got.begin() + 7), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
        EXPECT_EQ(std::vector<uint32_t>(got.begin() + 8, got.end()), std::vector<uint32_t>(5, 0));
    }
    EXPECT_TRUE(asserts.empty());
    CallThiscall(0xa2550, level, {0});
    ExpectLines(asserts, {{0x23fa30, 0x24bb5c, 999}});
}

TEST_F(LevelOperationsTest, DropEntryAfterTheAssertion) {
    uint32_t actor = AllocData(700);
    uint32_t moved = 0;
    LevelSlot(140, 13, [&](GuestContext*, const std::vector<uint32_t>& a) {
        moved = a[0];
        WriteGuest<float>(a[7] + 36, 0.25f);
        return 0u;
    });
    // The frame the primary entry builds: esi, edi saved, the 44-byte result, the guard.
    PrepareCall({actor});
    // Two saved registers (8 bytes) and the result record (44) lie below the return address, and
    // the 20-byte guard goes directly under them.
    ctx.esp -= 8 + 44;
    uint32_t saved_esp = ctx.esp;
    uint32_t guard = ctx.esp - 20;
    // The first guard word must take the old chain head before the next line makes this guard the
    // head; in the other order the guard would link to itself.
    WriteWords(guard, {ReadGuestU32(kpcr), 0x10fe8, 0x24bddc, 0, 0});
    WriteGuestU32(kpcr, guard);
    ctx.esp = guard;
    ctx.esi = level;
    ctx.edi = actor;
    // A junk ecx shows that this entry takes the level from esi, and does not expect the receiver
    // where the primary entry gets it.
    ctx.ecx = 0xCCCCCCCC;
    LookupGuestFunction(0xa25be)(&ctx);
    EXPECT_EQ(moved, actor);
    EXPECT_EQ(ctx.eax, 1u);
    // saved_esp is 52 below the esp at entry, so adding 44 + 8 + 4 + 4 = 60 ends 8 above it, with
    // the return address and the single argument gone.
    EXPECT_EQ(ctx.esp, saved_esp + 44 + 8 + 4 + 4);  // locals, saved registers, return, argument
}

// ---- point queries ----

TEST_F(LevelOperationsTest, PushOffSurfaceAgainstTheFormula) {
    uint32_t p = AllocData(12), result = AllocData(44);
    std::vector<uint32_t> got;
    float time = 0, normal[3] = {0, 0, 0};
    LevelSlot(192, 9, [&](GuestContext*, const std::vector<uint32_t>& a) {
        got = a;
        WriteGuest<float>(a[0] + 36, time);
        for (int i = 0; i < 3; ++i) WriteGuest<float>(a[0] + 20 + 4 * i, normal[i]);
        // This return value is the same for each trial while the expected outcome varies, so the
        // routine must be judging by the time in the record.
        return 0x77u;
    });
    // The fixed seed makes the engine give the same numbers on each run, so a failing trial index
    // can be reproduced with the same library.
    std::mt19937 rng(0xa2470);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f), t(-0.5f, 1.2f);
    for (int i = 0; i < 400; ++i) {
        float pv[3] = {d(rng), d(rng), d(rng)}, qv[3] = {d(rng), d(rng), d(rng)}, scale = d(rng) / 7;
        for (float& n : normal) n = d(rng) / 50;
        // The first three trials pin a time of zero, the limit itself and NaN; the others draw
        // from -0.5 to 1.2 and so fall on both sides of the limit.
        time = i == 0 ? 0.0f : (i == 1 ? kC1Value : (i == 2 ? kNaN : t(rng)));
        for (int k = 0; k < 3; ++k) WriteFloat(p + 4 * k, pv[k]);
        uint32_t sbits;
        // Arguments are passed as 32-bit words, so the floats go over as their bit patterns; a
        // numeric conversion would change them.
        std::memcpy(&sbits, &scale, 4);
        uint32_t qw[3];
        std::memcpy(qw, qv, 12);
        CallThiscall(0xa2470, level, {p, qw[0], qw[1], qw[2], sbits, result});
        ASSERT_EQ(got.size(), 9u);
        EXPECT_EQ(got[0], result);
        EXPECT_EQ(got[1], 0u);
        EXPECT_EQ(Floats(got[2], 3), std::vector<float>(qv, qv + 3));  // Q first
        EXPECT_EQ(got[3], p);
        EXPECT_EQ(got[4], 6u);
        EXPECT_EQ(std::vector<uint32_t>(got.begin() + 5, got.end()), std::vector<uint32_t>(4, 0));
        for (int k = 0; k < 3; ++k) {
            float want = pv[k];
            if (time < kC1Value) {
                // With a time of 0.375 the factor is 2.375 - 0.375 = 2, so a normal component of
                // 0.5 and a scale of 3 move that coordinate by 3. The work is done in double and
                // rounded to float once, as the exact comparison below requires. At the limit,
                // above it or with NaN the point stays.
                double kk = double(kPushValue) - time;
                want = float(pv[k] + normal[k] * kk * double(scale));
            }
            EXPECT_EQ(ReadGuest<float>(p + 4 * k), want) << i << " " << k;
        }
    }
}

// Adds the global memory stack to the level fixture. As the tests use its words, the first is the
// current top, the second the chunk's end and the fourth the current chunk.
class PointQueryTest : public LevelOperationsTest {
protected:
    void SetUp() override {
        LevelOperationsTest::SetUp();
        // Only records the call and leaves the stack's words alone, so a top that is back at its
        // old value afterwards was restored by the tested routine itself.
        Fake(kReleaseTo, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 releases.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        WriteWords(kMemStack, {0x02800010, 0x02801000, 0x100, 0x02800000});
    }
    // Lays out a 44-byte hit: next pointer at 0, actor at 4, location from 8 and time at 36. The
    // actor word doubles as the tag by which tests recognise a hit.
    uint32_t Hit(float x, float y, float z, uint32_t actor) {
        uint32_t h = AllocData(44);
        WriteWords(h, {0, actor});
        WriteFloat(h + 8, x), WriteFloat(h + 12, y), WriteFloat(h + 16, z);
        WriteFloat(h + 36, 0.125f);
        return h;
    }
    void Chain(std::vector<uint32_t> hits) {
        // Each next word is overwritten and the last becomes 0, so the same hits can be linked
        // again in another order.
        for (size_t i = 0; i < hits.size(); ++i) WriteWords(hits[i], {i + 1 < hits.size() ? hits[i + 1] : 0u});
    }
    std::vector<std::pair<uint32_t, uint32_t>> releases;
};

TEST_F(PointQueryTest, NearestHitKeepsTheFirstOfEqualsAndRestoresTheMark) {
    // Squared distances from the origin, the point used here, are 1 for a and b, 0.25 for c and e,
    // and NaN for n.
    uint32_t a = Hit(1, 0, 0, 0xA1), b = Hit(0, -1, 0, 0xB2), c = Hit(0.5f, 0, 0, 0xC3), e = Hit(0, 0, 0.5f, 0xE4),
             n = Hit(kNaN, 0, 0, 0x99);
    uint32_t list = 0;
    bool new_chunk = false;
    std::vector<uint32_t> got;
    LevelSlot(200, 10, [&](GuestContext* ctx_, const std::vector<uint32_t>& args) {
        EXPECT_EQ(ctx_->ecx, level);
        got = args;
        WriteGuestU32(kMemStack, 0x02800400);  // the query took memory
        // Changing the chunk word imitates a query that outgrew its chunk, which the routine must
        // notice by comparing with the chunk it saved.
        if (new_chunk) WriteGuestU32(kMemStack + 12, 0x02900000);
        return list;
    });
    uint32_t record = AllocData(44);
    auto run = [&](std::vector<uint32_t> hits) {
        Chain(hits);
        list = hits.empty() ? 0 : hits[0];
        releases.clear();
        return CallThiscall(0xa2860, level, {record, 0, 0, 0, 0x3F000000, 0x3F100000, 0x3F200000, 0x51, 0x1E0, 1});
    };
    // The walk holds a (1), passes b (1 is not less), takes c (0.25) and passes e (equal). A
    // return of 0 means a hit was found, 1 that the list was empty.
    EXPECT_EQ(run({a, b, c, e}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0xC3u) << "the nearer later hit, not the equal one after it";
    EXPECT_EQ(got, (std::vector<uint32_t>{kMemStack, 0, 0, 0, 0x3F000000, 0x3F100000, 0x3F200000, 0x51, 0x1E0, 1}));
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(run({b, a}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0xB2u) << "equal distances keep the first";
    EXPECT_EQ(run({a, n}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0xA1u) << "a NaN keeps the record";
    EXPECT_EQ(run({n, a}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0x99u) << "a NaN record is kept";
    EXPECT_EQ(run({e}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0xE4u) << "a single hit whatever its distance";
    EXPECT_EQ(ReadWords(record, 11), ReadWords(e, 11));
    // The marker shows that an empty list leaves the caller's record untouched.
    WriteGuestU32(record + 4, 0x5A5A);
    EXPECT_EQ(run({}), 1u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0x5A5Au);
    // A new chunk: released back to the saved one, then the top.
    new_chunk = true;
    EXPECT_EQ(run({a}), 0u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], std::make_pair(kMemStack, 0x02800000u));
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    // The faked release did not put the chunk word back, so the test does; the empty query that
    // follows then sees the chunk change too.
    WriteGuestU32(kMemStack + 12, 0x02800000);
    EXPECT_EQ(run({}), 1u);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
}

// Random hit lists about a random point: the record ends with the first of the nearest
// hits by the squared distance in double, as a reference walk finds it.
TEST_F(PointQueryTest, NearestHitAgainstAReferenceWalk) {
    std::mt19937 rng(0xa2860);
    std::uniform_real_distribution<float> d(-40.0f, 40.0f);
    uint32_t list = 0;
    LevelSlot(200, 10, [&](GuestContext*, const std::vector<uint32_t>&) { return list; });
    uint32_t record = AllocData(44);
    for (int trial = 0; trial < 300; ++trial) {
        const float point[3] = {d(rng), d(rng), d(rng)};
        std::vector<uint32_t> hits;
        for (int k = 2 + int(rng() % 5); k > 0; --k) {
            float c[3] = {d(rng), d(rng), d(rng)};
            if (trial % 7 == 0 && !hits.empty()) {  // an equal distance: the mirror of an earlier hit
                uint32_t h = hits[rng() % hits.size()];
                // Reflects an earlier hit through the point: with the point at 3 and a hit at 5 it
                // gives 1, again 2 away. Float rounding can upset the tie slightly, but the
                // reference measures the stored floats, so it stays valid.
                for (int i = 0; i < 3; ++i) c[i] = 2 * point[i] - ReadGuest<float>(h + 8 + 4 * i);
            }
            hits.push_back(Hit(c[0], c[1], c[2], 0xAC000000u + uint32_t(hits.size())));
        }
        Chain(hits);
        list = hits[0];
        auto dist = [&](uint32_t h) {
            double s = 0;
            for (int i = 0; i < 3; ++i) {
                double v = double(ReadGuest<float>(h + 8 + 4 * i)) - point[i];
                s += v * v;
            }
            return s;
        };
        uint32_t want = hits[0];
        // The strict comparison keeps the earliest of equal hits, which is the rule the routine is
        // held to.
        for (uint32_t h : hits)
            if (dist(h) < dist(want)) want = h;
        uint32_t pw[3];
        std::memcpy(pw, point, 12);
        EXPECT_EQ(CallThiscall(0xa2860, level, {record, pw[0], pw[1], pw[2], 0, 0, 0, 0, 0, 1}), 0u);
        EXPECT_EQ(ReadGuestU32(record + 4), ReadGuestU32(want + 4)) << trial;
    }
}

TEST_F(PointQueryTest, CollectPutsTheWorldHitFirst) {
    uint32_t query = AllocData(16), qvt = AllocData(32), world = AllocData(512), wlevel = AllocData(160),
             model = AllocData(16), mvt = AllocData(96);
    std::vector<uint32_t> query_args, model_args;
    uint32_t actor_list = Hit(1, 2, 3, 0xAC);
    // Slot 24 of the collision-query object supplies the actor hits, and slot 88 of the model
    // below tests the world, returning 0 for struck and 1 for missed. The model is reached through
    // the world's word at 508 and then that level's word at 140.
    WriteWords(qvt + 24, {FakeAt(Stdcall(8, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   query_args = a;
                   return actor_list;
               }))});
    WriteWords(query, {qvt});
    uint32_t model_result = 0;
    WriteWords(mvt + 88, {FakeAt(Stdcall(9, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, model);
                   model_args = a;
                   EXPECT_EQ(ReadGuest<float>(a[0] + 36), kC1Value);
                   WriteFloat(a[0] + 8, 6.5f);
                   return model_result;
               }))});
    WriteWords(model, {mvt});
    WriteWords(world + 508, {wlevel});
    WriteWords(wlevel + 140, {model});
    const uint32_t stack_arg = 0x01E05700;
    auto run = [&](uint32_t w, uint32_t sw) {
        return CallThiscall(0xa2a00, level, {stack_arg, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, w, sw});
    };
    // Actors asked for on a level without a collision-query object: no query, 0.
    EXPECT_EQ(run(0, 1), 0u);
    EXPECT_TRUE(query_args.empty());
    // Nothing asked: 0, no stack touched.
    WriteWords(level + 236, {query});
    EXPECT_EQ(run(0, 0), 0u);
    EXPECT_TRUE(query_args.empty());
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    // Actors only.
    EXPECT_EQ(run(0, 1), actor_list);
    EXPECT_EQ(query_args, (std::vector<uint32_t>{stack_arg, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31}));
    // The world struck: a block on the global stack, 8-aligned, ahead of the actor hits.
    WriteWords(kMemStack, {0x02800014});
    // The top 0x02800014 is rounded up to 0x02800018 and the 44-byte block starts there. Its next
    // word leads to the actor hits, so the world comes first.
    uint32_t head = run(world, 1);
    EXPECT_EQ(head, 0x02800018u);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800018u + 44);
    EXPECT_EQ(model_args, (std::vector<uint32_t>{model_args[0], 0, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0}));
    EXPECT_EQ(ReadGuestU32(head), actor_list);
    EXPECT_EQ(ReadGuestU32(head + 4), world);
    EXPECT_EQ(ReadGuest<float>(head + 8), 6.5f);
    EXPECT_EQ(ReadGuestU32(head + 40), 0xFFFFFFFFu);
    // A top already aligned takes the block where it stands.
    WriteWords(kMemStack, {0x02800020});
    EXPECT_EQ(run(world, 1), 0x02800020u);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800020u + 44);
    // The world missed.
    model_result = 1;
    EXPECT_EQ(run(world, 1), actor_list);
    // The block passes the chunk's end: a new chunk of 44 + 8 bytes.
    model_result = 0;
    std::vector<uint32_t> chunk_sizes;
    // The chunk starts at 0x02A00004, so the block moves up to 0x02A00008. Aligning costs at most
    // 7 bytes, which the 8 extra ones cover.
    Fake(kAllocChunk, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             chunk_sizes.push_back(a[0]);
             WriteWords(c->ecx, {0x02A00004, 0x02A01000});
             return 0x02A00004u;
         }));
    // 0x02800FE0 + 44 is 0x0280100C, past the end at 0x02801000, which forces the new chunk.
    WriteWords(kMemStack, {0x02800FE0, 0x02801000});
    EXPECT_EQ(run(world, 0), 0x02A00008u);
    EXPECT_EQ(chunk_sizes, std::vector<uint32_t>{52});
    EXPECT_EQ(ReadGuestU32(0x02A00008), 0u) << "no actor list when the switch is 0";
}

TEST_F(PointQueryTest, ForwardSegmentQuerySwapsTheFirstTwoVectors) {
    uint32_t query = AllocData(16), qvt = AllocData(32);
    std::vector<uint32_t> got;
    WriteWords(qvt + 16, {FakeAt(Stdcall(14, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   got = a;
                   return 0x5E6u;
               }))});
    WriteWords(query, {qvt});
    // All sixteen words differ, so any mix-up shows. The second and third groups of words change
    // places, the fourth and 0x0B pass through, and the last five are dropped in favour of three
    // zeros.
    std::initializer_list<uint32_t> args{0x01, 0xA2, 0xA3, 0xA4, 0xB5, 0xB6, 0xB7, 0xC8, 0xC9, 0xCA, 0x0B,
                                         0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    EXPECT_EQ(CallThiscall(0xa2eb0, level, args), 0u) << "no collision-query object: 0";
    WriteWords(level + 236, {query});
    EXPECT_EQ(CallThiscall(0xa2eb0, level, args), 0x5E6u);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x01, 0xB5, 0xB6, 0xB7, 0xA2, 0xA3, 0xA4, 0xC8, 0xC9, 0xCA, 0x0B, 0, 0, 0}));
}

// An exception other than a thrown text passing the guarded operations from the call they
// make names each once; a thrown text passes unnamed.
TEST_F(PointQueryTest, GuardedOperationsNameThemselves) {
    // Makes a fake body that first runs an exception past the guards and then returns normally.
    // The inner lambda captures by value because it outlives this call.
    auto passing = [this](uint32_t at, uint32_t result) {
        return [this, at, result](GuestContext* c, const std::vector<uint32_t>&) {
            PassHostGuardsAt(c, at);
            return result;
        };
    };
    LevelSlot(160, 13, passing(160, 0x01E0AC70));
    LevelSlot(140, 13, passing(140, 0));
    LevelSlot(200, 10, passing(200, 0));
    uint32_t query = AllocData(16), qvt = AllocData(32);
    WriteWords(qvt + 24, {FakeAt(Stdcall(8, passing(24, 0)))});
    WriteWords(query, {qvt});
    WriteWords(level + 236, {query});
    WriteWords(0x448554, {0x01E05550});
    uint32_t actor = AllocData(700), record = AllocData(44);
    // Each row gives a routine, the address of the name its guard must report, the slot offset at
    // which its fake raises, and the call; the offset has to match the one given to passing above.
    ExpectGuardedRoutinesNameThemselves({
        {"level_spawn_actor1172_b", 0x24bb2c, 160, [&] { CallThiscall(0xa2030, level); }},
        {"level_drop_actor_to_floor", 0x24bddc, 140, [&] { CallThiscall(0xa2550, level, {actor}); }},
        {"level_nearest_point_hit", 0x24be14, 200,
         [&] { CallThiscall(0xa2860, level, {record, 0, 0, 0, 0, 0, 0, 0, 0, 1}); }},
        {"level_collect_point_hits", 0x24be48, 24,
         [&] { CallThiscall(0xa2a00, level, {kMemStack, 0, 0, 0, 0, 0, 0, 0, 0, 1}); }},
    });
}

}  // namespace TW_TEST_FILE_ID

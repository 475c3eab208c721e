// The level's tick pass over recording fakes of the level's and the actors' virtual
// slots, the collision hash, the event lookup and the float-field iterator, with the real
// array storage and destructor and quicksort: the frame statistics
// against the formula on random inputs, the world clock, which pass runs with which kind,
// the budget against a host sort on random lists, the actor loop and the deferred rounds,
// the restricted pass, the frame's bookkeeping, and the names a failure gains.
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "maintenance_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {
using namespace level_maintenance;

constexpr uint32_t kTick = 0xadba0, kDestroy8 = 0xadaf0;
constexpr uint32_t kRunawayReset = 0x1cd30, kCastOrWarn = 0xabe20, kCast3428 = 0x53b90, kEntrySet = 0xabdc0,
                   kCompare = 0xab970, kFieldNext = 0x9f950, kRelease = 0x2f560, kCompareNoCase = 0x13660;
constexpr uint32_t kStatsSwitch = 0x2c5180, kGlobalStack = 0x2c2eec, kFrameStack = 0x3855c0, kHoldEvent = 0x448684;
// The game image's constants, each a value of its own.
constexpr float kSecondsPerCycle = 1.3637e-9f, kNewWeight = 0.0731f, kOldWeight = 0.9213f, kLoadScale = 41.75f,
                kLowest = 0.00137f, kHighest = 0.371f, kZeroConstant = 0.0625f;

uint64_t g_clock = 0;
uint64_t SteppingClock() { return g_clock += 0x2345; }

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class TickTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        WriteFloat(0x296428, kSecondsPerCycle);
        WriteFloat(0x24b898, kNewWeight);
        WriteFloat(0x24d1c8, kOldWeight);
        WriteFloat(0x23d978, kLoadScale);
        WriteFloat(0x24cf04, kLowest);
        WriteFloat(0x24cf00, kHighest);
        WriteFloat(0x22a038, kZeroConstant);
        WriteWideText(0x2298a8, u"");
        hold_text = AllocData(32);
        WriteWideText(hold_text, u"Paused");
        WriteWords(kHoldEvent, {0x0000BEE5});
        WriteWords(kStatsSwitch, {0});
        WriteWords(kGlobalStack, {0x6100020, 0x6101000, 0, 0x6100000});
        WriteWords(kFrameStack, {0x6200040, 0x6201000, 0, 0x6200000});
        // The client: view-hold flag +204, its first viewport's location at +248.
        const uint32_t engine = AllocData(128);
        client = AllocData(256);
        viewport = AllocData(300);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {client});
        WriteWords(client + 44, {AllocData(8), 1, 2});
        WriteWords(client + 204, {0});  // the view not held
        WriteWords(ReadGuestU32(client + 44), {viewport});
        WriteWords(viewport + 248, {0x41A80000, 0xC2100000, 0x40400000});
        WriteWords(level + 4380, {0x00200000});
        WriteFloat(world + 1788, 0.0125f);
        WriteWords(world + 1680, {0x5E5E5EA7});
        LogSlot(level_vt, 55, "begin", 0);
        LogSlot(level_vt, 60, "world step", 1);
        LogSlot(level_vt, 39, "end", 1);
        // The hold text's compare: case-blind, 0 when equal.
        Fake(kCompareNoCase, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (std::u16string* t : {&x, &y})
                     for (char16_t& ch : *t) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
                 return x == y ? 0u : 1u;
             }));
        LogRoutine(kRunawayReset, "runaway reset", 0);
        LogRoutine(kRelease, "release", 1);
        Fake(kCastOrWarn, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"cast or warn", 0, a});
                 return a[0];
             }));
        Fake(kCast3428, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return is_3428.count(a[0]) ? a[0] : 0u;
             }));
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"find", c->ecx, a});
                 return 0xF0000000u | a[0];
             }));
        // The entry: its actor and the distance the test gives it; the point is logged.
        Fake(kEntrySet, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"distance", a[0], ReadWords(a[1], 3)});
                 WriteWords(c->ecx, {a[0], Bits(distance[a[0]])});
                 return c->ecx;
             }));
        // The comparator: budget class, then distance.
        Fake(kCompare, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint8_t ka = ReadGuestU8(ReadGuestU32(a[0]) + 1257), kb = ReadGuestU8(ReadGuestU32(a[1]) + 1257);
                 if (ka != kb) return ka > kb ? 1u : 0xFFFFFFFFu;
                 const float da = std::bit_cast<float>(ReadGuestU32(a[0] + 4)),
                             db = std::bit_cast<float>(ReadGuestU32(a[1] + 4));
                 return da < db ? 0xFFFFFFFFu : da == db ? 0u : 1u;
             }));
        // The float-field step: from the current field on, the first float field of the
        // structure and then of its supers; both words 0 at the end.
        Fake(kFieldNext, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t s = ReadGuestU32(c->ecx), f = ReadGuestU32(c->ecx + 4);
                 while (s != 0) {
                     for (; f != 0; f = ReadGuestU32(f + 44))
                         if (float_fields.count(f)) {
                             WriteWords(c->ecx, {s, f});
                             return 0u;
                         }
                     s = super_of[s];
                     f = s ? ReadGuestU32(s + 56) : 0;
                 }
                 WriteWords(c->ecx, {0, 0});
                 return 0u;
             }));
        // Every actor's tick: logged with the level's ticking word, then what the test
        // asks of it; one that ticks stamps its parity bit.
        WriteWords(actor_vt + 4 * 29, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({"tick", c->ecx, {a[0], a[1], ReadGuestU32(level + 256)}});
                       const uint32_t result = results.count(c->ecx) ? results[c->ecx] : 1;
                       if (result) {
                           const uint32_t flags = ReadGuestU32(c->ecx + 392) & ~4u;
                           WriteGuestU32(c->ecx + 392, flags | ReadGuestU32(level + 260) << 2);
                       }
                       if (on_tick) on_tick(c, c->ecx);
                       return result;
                   }))});
    }
    uint32_t Controlled(uint8_t budget_class, float d, uint32_t flags = 0x04000000, uint32_t reuse = 0) {
        const uint32_t a = reuse != 0 ? reuse : Actor(other_class);
        WriteWords(a + 1524, {0});
        WriteGuestU8(a + 1257, budget_class);
        WriteWords(a + 392, {flags});
        distance[a] = d;
        // Appended at the list's end.
        uint32_t* tail = &last_controlled;
        WriteWords(*tail == 0 ? world + 1732 : *tail + 1524, {a});
        *tail = a;
        return a;
    }
    void Defer(uint32_t actor) {
        const uint32_t node = AllocData(8);
        WriteWords(node, {actor, ReadGuestU32(level + 252)});
        WriteWords(level + 252, {node});
    }
    void Hold(bool on) { WriteWords(world + 1600, {on ? hold_text : 0, on ? 7u : 0u}); }
    void Run(uint32_t kind, float delta) {
        log.clear();
        CallThiscall(kTick, level, {kind, Bits(delta)});
    }
    std::vector<LoggedCall> Ticks() {
        std::vector<LoggedCall> t;
        for (const LoggedCall& c : log)
            if (c.what == "tick") t.push_back(c);
        return t;
    }
    std::vector<uint32_t> Ticked() {
        std::vector<uint32_t> t;
        for (const LoggedCall& c : Ticks()) t.push_back(c.self);
        return t;
    }
    std::vector<std::string> Calls() {
        std::vector<std::string> t;
        for (const LoggedCall& c : log) t.push_back(c.what);
        return t;
    }
    uint32_t client = 0, viewport = 0, hold_text = 0, last_controlled = 0;
    std::map<uint32_t, float> distance;
    std::map<uint32_t, uint32_t> results, super_of;
    std::set<uint32_t> is_3428, float_fields;
    std::function<void(GuestContext*, uint32_t)> on_tick;
};

// ---- frame statistics ----

// W +1788 = C x s x new + W +1788 x old in double, stored as f32; r = C / delta x s x
// scale stored as f32 and rounded to nearest, bucket 0 for negatives (and the indefinite
// of a zero delta or an overflow), 7 from 7 up.
struct Statistics {
    uint32_t frame_time;
    uint32_t bucket;
};
Statistics ExpectedStatistics(int32_t cycles, float delta, float old_time) {
    const double c = cycles;
    const float frame_time = static_cast<float>(c * kSecondsPerCycle * kNewWeight + old_time * double(kOldWeight));
    const float ratio = static_cast<float>(c / delta * kSecondsPerCycle * kLoadScale);
    const double rounded = std::nearbyint(double(ratio));
    const int32_t load = rounded >= -2147483648.0 && rounded < 2147483648.0 ? static_cast<int32_t>(rounded) : INT32_MIN;
    return {Bits(frame_time), load < 0 ? 0u : load >= 7 ? 7u : static_cast<uint32_t>(load)};
}

TEST_F(TickTest, FrameStatisticsFollowTheFormula) {
    struct Row {
        int32_t cycles;
        float delta, old_time;
    };
    // The edge rows: a zero delta, ratios around 7 and below 0, rounding at a half.
    const float seven = 7.0f / (kSecondsPerCycle * kLoadScale);
    std::vector<Row> rows = {{0x00200000, 0.0f, 0.5f},       {0, 0.0f, 0.25f},
                             {-0x00200000, 0.0f, 0.5f},      {int32_t(seven * 0.1f), 0.1f, 0.02f},
                             {int32_t(seven * 0.1f) - 1200000, 0.1f, 0.02f}, {-0x7FFFFFFF, 0.033f, 0.1f},
                             {0x7FFFFFFF, 1e-30f, 0.0f},     {0x00123456, 0.0166f, 0.016f}};
    // A ratio just below 3.5 in double that the f32 store makes 3.5, which rounds to 4:
    // deltas a few steps around the one that gives 3.5.
    bool found = false;
    for (int32_t c = 0x00123400; !found && c < 0x00123400 + 64; ++c) {
        float d = static_cast<float>(double(c) * kSecondsPerCycle * kLoadScale / 3.5);
        for (int step = 0; step < 8 && !found; ++step, d = std::nextafter(d, 1.0f)) {
            const double r = double(c) / double(d) * kSecondsPerCycle * kLoadScale;
            if (r < 3.5 && static_cast<float>(r) == 3.5f) rows.push_back({c, d, 0.01f}), found = true;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(ExpectedStatistics(rows.back().cycles, rows.back().delta, 0.01f).bucket, 4u);
    std::mt19937 rng(0x172);
    std::uniform_int_distribution<int32_t> cycles(-0x01000000, 0x7FFFFFFF);
    std::uniform_real_distribution<float> delta(0.0f, 0.25f), time(0.0f, 0.5f);
    for (int i = 0; i < 2000; ++i) rows.push_back({cycles(rng) % (i % 3 == 0 ? 0x7FFFFFFF : 0x03000000), delta(rng), time(rng)});
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cycles << " " << r.delta << " " << r.old_time);
        WriteWords(level + 4380, {static_cast<uint32_t>(r.cycles)});
        WriteFloat(world + 1788, r.old_time);
        const std::vector<uint32_t> before = ReadWords(world + 1756, 8);
        Run(0, r.delta);
        const Statistics want = ExpectedStatistics(r.cycles, r.delta, r.old_time);
        EXPECT_EQ(ReadGuestU32(world + 1788), want.frame_time);
        std::vector<uint32_t> after = ReadWords(world + 1756, 8), expected = before;
        expected[want.bucket] += 1;
        ASSERT_EQ(after, expected);
    }
}

// ---- world clock ----

// With the hold text empty the delta is clamped to [lowest, highest) and scaled by a
// dilation above the image's zero, the level time advances by it in double and the world
// keeps it as f32; with a hold text nothing of that happens. The ticks get the delta so made.
TEST_F(TickTest, TheWorldClockAdvancesByTheClampedScaledDelta) {
    const struct {
        const char* name;
        float delta, dilation;
        bool held;
        float want;
    } rows[] = {
        {"within the bounds", 0.02f, 0.0f, false, 0.02f},
        {"below the lowest", 0.0005f, 0.0f, false, kLowest},
        {"zero", 0.0f, -1.0f, false, kLowest},
        {"above the highest", 2.5f, 0.0f, false, kHighest},
        {"dilation at the image's zero", 0.02f, kZeroConstant, false, 0.02f},
        {"dilation below it", 0.02f, 0.05f, false, 0.02f},
        {"dilation just above it", 0.02f, 0.09375f, false, static_cast<float>(double(0.02f) * 0.09375f)},
        {"negative dilation", 0.02f, -3.0f, false, 0.02f},
        {"dilation above it", 0.02f, 1.7f, false, static_cast<float>(double(0.02f) * 1.7f)},
        {"clamped, then scaled", 4.0f, 0.25f, false, static_cast<float>(double(kHighest) * 0.25f)},
        {"held: neither", 4.0f, 0.25f, true, 4.0f},
        {"held below the lowest", 0.0001f, 2.0f, true, 0.0001f},
    };
    const uint32_t held_actor = Actor(other_class);
    WriteWords(held_actor + 392, {0x1000});
    Slot(held_actor);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Hold(r.held);
        WriteFloat(world + 1484, r.dilation);
        const double time = 1234.0625 + r.delta;
        WriteDouble(level + 208, time);
        WriteFloat(world + 1496, -1.0f);
        Run(2, r.delta);
        const double want_time = r.held ? time : time + r.want;
        EXPECT_EQ(std::bit_cast<uint64_t>(guest::ReadF64(level + 208)), std::bit_cast<uint64_t>(want_time));
        EXPECT_EQ(ReadGuestU32(world + 1496), r.held ? Bits(-1.0f) : Bits(static_cast<float>(want_time)));
        const std::vector<LoggedCall> ticks = Ticks();
        ASSERT_FALSE(ticks.empty());
        for (const LoggedCall& t : ticks) EXPECT_EQ(t.args[0], Bits(r.want));
    }
}

// ---- which pass ----

// The full pass (world, then the actors) needs a kind other than 0, no hold text and no
// view hold; world flag 0x4 makes the kind 1, else 0x8 makes it 3. With a hold text or the
// view hold the restricted pass runs for any kind; otherwise kind 0 ticks nobody.
TEST_F(TickTest, ThePassAndTheKindFollowTheWorld) {
    const uint32_t plain = Actor(other_class), held = Actor(other_class);
    WriteWords(held + 392, {0x1000});
    Slot(plain);
    Slot(held);
    WriteWords(level + 264, {1});
    const struct {
        const char* name;
        uint32_t kind, flags;
        bool hold_text, view_hold;
        std::vector<uint32_t> ticked;
        uint32_t kind_seen;
    } rows[] = {
        {"kind 0 alone", 0, 0, false, false, {}, 0},
        {"kind 2", 2, 0xFFFFFFF3, false, false, {world, plain, held}, 2},
        {"flag 0x4 with kind 0", 0, 0x4, false, false, {world, plain, held}, 1},
        {"flag 0x8 with kind 0", 0, 0x8, false, false, {world, plain, held}, 3},
        {"flags 0x4 and 0x8", 6, 0xC, false, false, {world, plain, held}, 1},
        {"a hold text, kind 0", 0, 0, true, false, {held}, 0},
        {"a hold text, kind 4", 4, 0, true, false, {held}, 4},
        {"the view held, kind 0", 0, 0, false, true, {held}, 0},
        {"the view held, flag 0x4", 0, 0x4, false, true, {held}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteWords(world + 1616, {r.flags});
        Hold(r.hold_text);
        WriteWords(client + 204, {r.view_hold ? 0x100u : 0u});
        Run(r.kind, 0.02f);
        EXPECT_EQ(Ticked(), r.ticked);
        for (const LoggedCall& t : Ticks()) EXPECT_EQ(t.args[1], r.kind_seen);
        // The world's tick goes through the warning cast of element 0.
        const bool full = !r.ticked.empty() && r.ticked[0] == world;
        EXPECT_EQ(std::count(log.begin(), log.end(), LoggedCall{"cast or warn", 0, {world}}), full ? 1 : 0);
    }
}

// ---- budget ----

// Every controlled actor with bit 0x04000000 is entered with its distance from the first
// viewport's location and its skip bit cleared; in order of budget class and distance
// the class-0 actors never count, the others beyond the world's budget get bit 0x8000.
// +4400 = entries - skipped. Checked against a host sort on random lists.
TEST_F(TickTest, TheBudgetKeepsTheNearestOfEachClassFirst) {
    std::mt19937 rng(0x1720);
    std::vector<uint32_t> pool;
    for (uint32_t k = 0; k < 12; ++k) pool.push_back(Actor(other_class));
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        WriteWords(world + 1732, {0});
        last_controlled = 0;
        const uint32_t n = round == 0 ? 0 : rng() % 12;
        const int32_t limit = round == 1 ? 0 : static_cast<int32_t>(rng() % 8) - 1;
        WriteWords(world + 1792, {static_cast<uint32_t>(limit)});
        struct Entry {
            uint8_t cls;
            float d;
            uint32_t actor;
        };
        std::vector<Entry> entered;
        std::vector<uint32_t> left_out;
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t cls = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng() % 4 + (k % 2 ? 1 : 0xFC));
            const float d = static_cast<float>(rng() % 100000) + 0.25f * k;   // distinct
            const bool takes_part = rng() % 5 != 0;
            const uint32_t flags = (takes_part ? 0x04000000u : 0u) | 0x8000 | (rng() & 0x2F0);
            const uint32_t a = Controlled(cls, d, flags, pool[k]);
            (takes_part ? entered.push_back(Entry{cls, d, a}) : left_out.push_back(a));
        }
        Run(1, 0.02f);
        std::vector<uint32_t> asked;
        for (const LoggedCall& c : log)
            if (c.what == "distance") {
                asked.push_back(c.self);
                EXPECT_EQ(c.args, (std::vector<uint32_t>{0x41A80000, 0xC2100000, 0x40400000}));
            }
        std::vector<uint32_t> in_list_order;
        for (const Entry& e : entered) in_list_order.push_back(e.actor);
        EXPECT_EQ(asked, in_list_order);
        std::sort(entered.begin(), entered.end(),
                  [](const Entry& a, const Entry& b) { return a.cls != b.cls ? a.cls < b.cls : a.d < b.d; });
        int32_t allowed = 0;
        uint32_t skipped = 0;
        for (const Entry& e : entered) {
            bool skip = false;
            if (e.cls != 0) {
                if (allowed < limit) {
                    ++allowed;
                } else {
                    skip = true;
                    ++skipped;
                }
            }
            EXPECT_EQ((ReadGuestU32(e.actor + 392) & 0x8000) != 0, skip) << int(e.cls) << " " << e.d;
        }
        for (uint32_t a : left_out) EXPECT_NE(ReadGuestU32(a + 392) & 0x8000, 0u);   // untouched
        EXPECT_EQ(ReadGuestU32(level + 4400), static_cast<uint32_t>(entered.size()) - skipped);
        EXPECT_EQ(Ticked().size(), 2u);   // the world, and the world again in the actor loop
    }
}

// The budget array lives for the pass only: its storage, grown by the array rule, is given
// back by its destructor at the end.
TEST_F(TickTest, TheBudgetArrayIsGrownAndDestroyed) {
    for (uint32_t k = 0; k < 34; ++k) Controlled(1, 10.0f + k);
    WriteWords(world + 1792, {100});
    allocator_calls.clear();
    // The frame's words as an earlier call left them: the array starts empty all the same.
    for (uint32_t at = kStackTop - 0x800; at < kStackTop - 0x10; at += 4) WriteGuestU32(at, 2);
    Run(1, 0.02f);
    std::vector<std::pair<int, uint32_t>> calls;
    for (const AllocatorCall& c : allocator_calls) calls.push_back({c.slot, c.slot == 1 ? c.size : 0});
    // 33 entries at the first, 34 + 12 + 32 at the 34th; then the removal's shrink and the free.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::pair<int, uint32_t>{1, 33 * 8}));
    EXPECT_EQ(calls[1], (std::pair<int, uint32_t>{1, 78 * 8}));
    EXPECT_EQ(calls.back().first, 2);
    EXPECT_TRUE(heap_blocks.empty());
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(level + 4400), 34u);
}

// ---- actor loop and deferred rounds ----

// The loop starts at +264 and reads the array again at each step (an actor appended by a
// tick is ticked in the same pass); slots of 0 are passed over. Then while the last round
// ticked anyone, the deferred list is taken and each of its actors not yet ticked this
// frame (parity bit unlike +260) is ticked; ticks may defer more for the next round.
TEST_F(TickTest, DeferredActorsTickInRoundsWhileAnyoneTicked) {
    const uint32_t skipped = Actor(other_class), a = Actor(other_class), b = Actor(other_class),
                   appended = Actor(other_class), x = Actor(other_class), y = Actor(other_class),
                   done = Actor(other_class);
    Slot(skipped);
    Slot(a);
    Slot(0);
    Slot(b);
    WriteWords(level + 264, {2});
    WriteWords(level + 252, {0xDEAD0000});   // cleared before the loop
    WriteWords(level + 260, {1});
    WriteWords(done + 392, {0x4});           // already ticked this frame (parity 1)
    WriteWords(x + 392, {0x0});
    WriteWords(y + 392, {0x4 ^ 0x4});
    results[b] = 0;
    on_tick = [&](GuestContext*, uint32_t actor) {
        if (actor == a) {
            Slot(appended);
            Defer(x);
            Defer(done);
        }
        if (actor == x) Defer(y);
    };
    Run(1, 0.02f);
    EXPECT_EQ(Ticked(), (std::vector<uint32_t>{world, a, b, appended, x, y}));
    EXPECT_EQ(ReadGuestU32(level + 252), 0u);
    // When the loop ticks nobody the deferred actors wait, also one not yet ticked.
    WriteWords(level + 264, {4});
    WriteWords(level + 44, {5});
    WriteWords(x + 392, {0x4});   // unlike the parity, now 0
    on_tick = [&](GuestContext*, uint32_t actor) {
        if (actor == b) Defer(x);
    };
    Run(1, 0.02f);
    EXPECT_EQ(Ticked(), (std::vector<uint32_t>{world, b}));
    // The list is left as the ticks made it.
    ASSERT_NE(ReadGuestU32(level + 252), 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(level + 252)), x);
}

// ---- restricted pass ----

// While held: an actor that is not an Actor3428 with a linked object ticks only with flag
// 0x1000; an Actor3428 with one feeds it the delta (slot 88), gets the hold event with
// the delta as its parameter, and has its float fields flagged 0x4, its class's and its
// supers', zeroed; other fields and the skip bits stay.
TEST_F(TickTest, TheRestrictedPassFeedsTheLinkedObjectsAndTicksTheHeldActors) {
    const uint32_t plain_held = Actor(other_class), plain = Actor(other_class), lone_held = Actor(other_class),
                   lone = Actor(other_class), linked_actor = Actor(other_class);
    for (uint32_t a : {plain_held, lone_held}) WriteWords(a + 392, {0x1000 | 0x8000});
    WriteWords(plain + 392, {0x8000});
    WriteWords(lone + 392, {0xFFFFEFFF});
    WriteWords(linked_actor + 392, {0x1000});
    for (uint32_t a : {lone_held, lone, linked_actor}) is_3428.insert(a);
    const uint32_t feed_vt = AllocData(128), linked = AllocData(16);
    WriteWords(linked, {feed_vt});
    LogSlot(feed_vt, 22, "feed", 1);
    WriteWords(linked_actor + 2480, {linked});
    LogSlot(actor_vt, 4, "event", 3);
    uint32_t event_block = 0;
    on_call = [&](const std::string& what, GuestContext*, const std::vector<uint32_t>& a) {
        if (what == "event") event_block = ReadGuestU32(a[1]);
    };
    // Fields: the class's and its super's; float fields flagged, unflagged, and a flagged
    // field of another kind.
    const uint32_t cls = ClassRecord(other_class), super = ClassRecord(root);
    WriteWords(linked_actor + 36, {cls});
    super_of[cls] = super;
    auto field = [&](uint32_t offset, uint32_t flags, bool is_float, uint32_t next) {
        const uint32_t f = AllocData(80);
        WriteWords(f + 44, {next});
        WriteWords(f + 60, {flags});
        WriteWords(f + 72, {offset});
        if (is_float) float_fields.insert(f);
        return f;
    };
    const uint32_t super_fields = field(1100, 0x4, true, field(1104, 0x0, true, 0));
    const uint32_t own_fields = field(1200, 0x104, true, field(1204, 0x4, false, field(1208, 0xFB, true, 0)));
    WriteWords(cls + 56, {own_fields});
    WriteWords(super + 56, {super_fields});
    for (uint32_t o : {1100u, 1104u, 1200u, 1204u, 1208u}) WriteWords(linked_actor + o, {0xF1E1D000 + o});
    for (uint32_t a : {plain_held, plain, lone_held, lone, linked_actor}) Slot(a);
    Slot(0);
    WriteWords(level + 264, {1});
    WriteWords(world + 392, {0x1000});   // held too, but below the first index visited
    Hold(true);
    Run(3, 0.04f);
    EXPECT_EQ(Ticked(), (std::vector<uint32_t>{plain_held, lone_held}));
    const std::vector<std::string> order = Calls();
    const auto feed = std::find(order.begin(), order.end(), "feed");
    ASSERT_NE(feed, order.end());
    EXPECT_EQ(log[feed - order.begin()], (LoggedCall{"feed", linked, {Bits(0.04f)}}));
    EXPECT_EQ(*(feed + 1), "find");
    EXPECT_EQ(*(feed + 2), "event");
    EXPECT_EQ(log[feed - order.begin() + 1], (LoggedCall{"find", linked_actor, {0xBEE5, 0}}));
    EXPECT_EQ(log[feed - order.begin() + 2].args[0], 0xF000BEE5u);
    EXPECT_EQ(log[feed - order.begin() + 2].args[2], 0u);
    EXPECT_EQ(event_block, Bits(0.04f));
    EXPECT_EQ(ReadGuestU32(linked_actor + 1100), 0u);
    EXPECT_EQ(ReadGuestU32(linked_actor + 1104), 0xF1E1D000u + 1104);
    EXPECT_EQ(ReadGuestU32(linked_actor + 1200), 0u);
    EXPECT_EQ(ReadGuestU32(linked_actor + 1204), 0xF1E1D000u + 1204);
    EXPECT_EQ(ReadGuestU32(linked_actor + 1208), 0xF1E1D000u + 1208);
    EXPECT_EQ(ReadGuestU32(plain + 392), 0x8000u);
    EXPECT_EQ(ReadGuestU32(plain_held + 392) & 0x8000, 0x8000u);
}

// ---- the frame's bookkeeping ----

// The level's slot 220 first, the runaway counters, the hash's step, the world step with
// the world actor, the ticks with +256 set, the counter timed, the parity flipped, the
// memory stacks back at their marks (released where a chunk was taken, the global one
// first) and slot 156 with 0 last.
TEST_F(TickTest, TheFrameIsOpenedTimedAndClosedInOrder) {
    const uint32_t hash_vt = AllocData(64), hash = AllocData(16);
    WriteWords(hash, {hash_vt});
    LogSlot(hash_vt, 1, "hash step", 0);
    WriteWords(level + 236, {hash});
    WriteWords(kStatsSwitch, {0x3});
    GuestTimestampOverride = SteppingClock;
    g_clock = 0x7FFFFFFFFFF0ull;
    WriteWords(level + 4380, {0x00200000});
    on_tick = [&](GuestContext*, uint32_t) {   // a chunk taken on each stack
        WriteWords(kFrameStack, {0x6300010, 0x6301000, 0, 0x6300000});
        WriteWords(kGlobalStack, {0x6400010, 0x6401000, 0, 0x6400000});
    };
    Run(1, 0.02f);
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin", "runaway reset", "hash step", "world step", "cast or warn",
                                                 "tick", "tick", "release", "release", "end"}));
    EXPECT_EQ(log[3], (LoggedCall{"world step", level, {world}}));
    EXPECT_EQ(log[7], (LoggedCall{"release", kGlobalStack, {0x6100000}}));
    EXPECT_EQ(log[8], (LoggedCall{"release", kFrameStack, {0x6200000}}));
    EXPECT_EQ(log[9], (LoggedCall{"end", level, {0}}));
    for (const LoggedCall& t : Ticks()) EXPECT_EQ(t.args[2], 1u);   // +256 while ticking
    EXPECT_EQ(ReadGuestU32(level + 256), 0u);
    EXPECT_EQ(ReadGuestU32(level + 260), 1u);
    EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x6100020u);
    EXPECT_EQ(ReadGuestU32(kFrameStack), 0x6200040u);
    EXPECT_EQ(ReadGuestU32(level + 4380), 0x00200000u + 0x2345 - 34);
    // Again, with no hash, the switch off and the parity back to 0; the tops moved within
    // their chunks are put back without a release.
    WriteWords(level + 236, {0});
    WriteWords(kStatsSwitch, {0});
    WriteWords(kGlobalStack, {0x6100020, 0x6101000, 0, 0x6100000});
    WriteWords(kFrameStack, {0x6200040, 0x6201000, 0, 0x6200000});
    on_tick = [&](GuestContext*, uint32_t) {
        WriteWords(kFrameStack, {0x6200400});
        WriteWords(kGlobalStack, {0x6100400});
    };
    Run(1, 0.02f);
    EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x6100020u);
    EXPECT_EQ(ReadGuestU32(kFrameStack), 0x6200040u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin", "runaway reset", "world step", "cast or warn", "tick", "tick",
                                                 "end"}));
    EXPECT_EQ(ReadGuestU32(level + 260), 0u);
    EXPECT_EQ(ReadGuestU32(level + 4380), 0x00200000u + 0x2345 - 34 - 34);
}

// ---- failures ----

// Passes every host registration on the guest stack as the runtime's dispatch would
// (guards name themselves, the unwind action runs), then leaves the guest path.
[[noreturn]] void Fail(GuestContext* c, bool thrown_text) {
    const uint32_t record = 0x01EF0000;
    WriteGuestU32(record, 0xE06D7363);
    for (uint32_t k = 1; k < 8; ++k) WriteGuestU32(record + 4 * k, 0);
    WriteGuestU32(record + 4, 1);
    WriteGuestU32(record + 16, 3);
    WriteGuestU32(record + 20, 0x19930520);
    WriteGuestU32(record + 28, thrown_text ? 0x26950c : 0x01EF0100);
    for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
        const uint32_t handler = ReadGuestU32(reg + 4);
        if (handler != 0x10fe8 && handler != 0x10fe4 && handler != 0x10fe0) continue;
        const uint32_t esp = c->esp;
        c->esp -= 20;
        for (uint32_t k = 0; k < 5; ++k) WriteGuestU32(c->esp + 4 * k, std::vector<uint32_t>{0xFE00FFF4, record, reg, 0, 0}[k]);
        LookupGuestFunction(handler)(c);
        c->esp = esp;
    }
    throw GuestThrowReachedHost{0, 0, 0};
}

// A failure in a section gains that section's name, then the routine's with the world's
// byte +1680; one inside the budget section also destroys the budget array. A thrown
// text gains no names but the array is still destroyed. +256, +260, +4380 and the marks
// stay as the failure left them.
TEST_F(TickTest, AFailureGainsTheNamesOfItsSectionsAndDestroysTheBudgetArray) {
    const uint32_t hash_vt = AllocData(64), hash = AllocData(16), feed_vt = AllocData(128), linked = AllocData(16);
    WriteWords(hash, {hash_vt});
    WriteWords(linked, {feed_vt});
    const uint32_t actor = Actor(other_class), held = Actor(other_class);
    Slot(actor);
    Slot(held);
    is_3428.insert(held);
    WriteWords(held + 2480, {linked});
    Controlled(1, 5.0f);
    std::string fail_at;
    bool text = false;
    auto maybe_fail = [&](const std::string& what, GuestContext* c) {
        if (what == fail_at) Fail(c, text);
    };
    LogSlot(hash_vt, 1, "hash step", 0);
    LogSlot(feed_vt, 22, "feed", 1);
    on_call = [&](const std::string& what, GuestContext* c, const std::vector<uint32_t>&) { maybe_fail(what, c); };
    on_tick = [&](GuestContext* c, uint32_t a) {
        WriteWords(kFrameStack, {0x6200777});   // memory taken by the tick
        maybe_fail(a == world ? "world tick" : "actor tick", c);
    };
    Fake(kCompareNoCase, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             maybe_fail("compare", c);
             return ReadWideText(a[0]) == ReadWideText(a[1]) ? 0u : 1u;
         }));
    const uint32_t detail = 0xA7;   // the world's byte +1680, its neighbours not read in
    const struct {
        const char* at;
        bool held;
        std::vector<uint32_t> sections;
        bool destroys, timed, ticked;
    } rows[] = {
        {"hash step", false, {0x24d18c}, false, false, false},  {"compare", false, {0x24d1a8}, false, false, false},
        {"world step", false, {}, false, false, false},         {"world tick", false, {0x24d170}, false, true, true},
        {"actor tick", false, {0x24d150}, true, true, true},    {"feed", true, {0x24d138}, false, true, false},
    };
    WriteWords(kStatsSwitch, {1});
    GuestTimestampOverride = SteppingClock;
    for (bool thrown : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << r.at << (thrown ? " (text)" : ""));
            fail_at = r.at;
            text = thrown;
            WriteWords(level + 236, {hash});
            Hold(r.held);
            WriteWords(level + 256, {0});
            WriteWords(level + 260, {1});
            WriteWords(level + 4380, {0x00300000});
            WriteWords(kFrameStack, {0x6200040});
            g_clock = 0x51000;
            history.clear();
            allocator_calls.clear();
            log.clear();
            EXPECT_THROW(CallThiscall(kTick, level, {1, Bits(0.02f)}), GuestThrowReachedHost);
            WriteGuestU32(kpcr, 0xFFFFFFFF);
            std::vector<std::vector<uint32_t>> want;
            if (!thrown) {
                for (uint32_t s : r.sections) want.push_back({0x229994, s});
                want.push_back({0x229994, 0x24d11c});
                want.push_back({0x24d100, detail});
            }
            ExpectLines(history, want);
            const bool freed = std::any_of(allocator_calls.begin(), allocator_calls.end(),
                                           [](const AllocatorCall& c) { return c.slot == 2 && c.block != 0; });
            EXPECT_EQ(freed, r.destroys);
            EXPECT_EQ(ReadGuestU32(level + 256), 1u);
            EXPECT_EQ(ReadGuestU32(level + 260), 1u);
            // The counter keeps the start of its timing, the stack what the tick took.
            EXPECT_EQ(ReadGuestU32(level + 4380), 0x00300000u - (r.timed ? 0x51000u + 0x2345 : 0u));
            EXPECT_EQ(ReadGuestU32(kFrameStack), r.ticked ? 0x6200777u : 0x6200040u);
        }
    }
    GuestTimestampOverride = nullptr;
}

// The budget array's destructor: everything removed and freed, the record zeroed; a
// negative count is reported (line 502) behind the routine's entry.
TEST_F(TickTest, TheBudgetArrayDestructorEmptiesAndFrees) {
    const uint32_t array = AllocData(12), data = AllocHeap(8 * 5);
    WriteWords(array, {data, 3, 5});
    allocator_calls.clear();
    CallThiscall(kDestroy8, array);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(heap_blocks.empty());
    EXPECT_TRUE(asserts.empty());
    WriteWords(array, {0, 0xFFFFFFFF, 0});
    CallThiscall(kDestroy8, array);
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].args[2], 502u);
    EXPECT_EQ(asserts[0].return_address, 0xadaf0u + 0x41);
}

}  // namespace TW_TEST_FILE_ID

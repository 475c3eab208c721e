// The engine base class's input routines and stand-alone loop, over fakes of the object
// system, the clocks and an engine whose slots log their calls.
#include <cmath>
#include <cstring>
#include <cwctype>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Log = std::vector<std::pair<uint32_t, Args>>;

// Entry addresses of the guest routines under test. Both input routines take the viewport as their
// first argument, while the loop takes one argument whose value the tests vary freely.
constexpr uint32_t kInputChar = 0x90be0, kInputKey = 0x90cb0, kLoop = 0x92140;
// These are addresses of guest globals, not values: the device that receives log output, the
// pointer to the table of name entries, and the two words that hold the yes and no letters.
constexpr uint32_t kLogDevice = 0x296190, kNameEntries = 0x381030, kYes = 0x448568, kNo = 0x44856c;

// Comparing bits rather than floats also tells -0 from 0 and lets a NaN equal itself.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// A float argument reaches a fake as a raw 32-bit stack word, so it is reinterpreted here, not
// converted from an integer.
float FloatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct CommandsFixture : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The device is a marker, not an address of memory. The fakes only record it, so finding
        // this number in a log shows that the global was read and passed on.
        WriteWords(kLogDevice, {0x10600D02});
        // wcs_compare_nocase: 0 when equal with case folded.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const Args& a) {
                 // Case is folded in host copies, so the guest's text stays as it was. Any
                 // difference gives 1 without an ordering, which is enough for callers that test
                 // for equality only.
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (auto& ch : *s) ch = static_cast<char16_t>(std::towlower(ch));
                 return x == y ? 0u : 1u;
             }));
    }
    // Engines, viewports, actors, classes and the other objects here are engine objects: the
    // object allocator hands each one out zero-filled under its class's defaults, so the
    // fields a test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    // An object whose vtable slots log (slot index, this, arguments) and return results.
    uint32_t VirtualObject(std::vector<std::tuple<uint32_t, int, uint32_t>> slots, uint32_t size = 240) {
        // The vtable holds 64 slots of 4 bytes, so slot indices must stay below 64. The highest
        // one used here is 38, which LoopTest writes into the table afterwards.
        const uint32_t object = NewObject(size), vtable = AllocData(256);
        WriteWords(object, {vtable});
        for (const auto& [slot, count, result] : slots) {
            // Plain copies for the lambda to capture, since structured bindings could not be
            // captured before C++20.
            const uint32_t s = slot, r = result;
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(count, [this, s, r](GuestContext* c, const Args& a) {
                           Args all = a;
                           all.insert(all.begin(), c->ecx);
                           log.push_back({s, all});
                           // The override is looked up at each call, so a test can change an
                           // answer after the object is built. Presence is tested rather than
                           // value, which lets an override of 0 stand for a refusal.
                           return slot_results.count(s) ? slot_results[s] : r;
                       }))});
        }
        return object;
    }
    Log log;
    // Keyed by slot index alone, so an override applies to that slot on every VirtualObject of the
    // test, not to one object.
    std::map<uint32_t, uint32_t> slot_results;
};

// ---- input ----

struct InputTest : CommandsFixture {
    void SetUp() override {
        CommandsFixture::SetUp();
        WriteWideText(0x247e7c, u"YesNoDialog");
        WriteWideText(0x247e5c, u"ConfirmMenu");
        // The letters are J and S rather than Y and N, so a routine that ignored these words and
        // compared with fixed Y and N would fail the mapping test.
        WriteWords(kYes, {0x004a});
        WriteWords(kNo, {0x0053});
        names = AllocData(64);
        WriteWords(kNameEntries, {names});
        // Slots 24 and 25 lie at byte offsets 96 and 100 of the vtable, the numbers the test names
        // use. Their results are nonzero but not 1, so a returned 1 shows that the routine reduces
        // them to a flag.
        input = VirtualObject({{24, 3, 0x5E}, {25, 4, 0x7A}});
        viewport = NewObject(300);
        WriteWords(viewport + 88, {input});
        // The companion's key handler. 821 is only a tag for the log, not a slot. companion_takes
        // is read at the call, so a test may set it after SetUp, and its default of 0 means the
        // key is refused.
        Fake(0x902e0, Stdcall(3, [this](GuestContext* c, const Args& a) {
                 log.push_back({821, {c->ecx, a[0], a[1], a[2]}});
                 PassHostGuardsAt(c, 0x902e0);
                 return companion_takes;
             }));
        // The result is a recognisable value that the character test expects to see again as the
        // first argument of the companion's slot 4.
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x37290, {c->ecx, a[0], a[1]}});
                 PassHostGuardsAt(c, 0x37290);
                 return 0xF0820u;
             }));
    }
    // A class record named by a name-table entry with the text.
    uint32_t Class(int index, std::u16string_view name, uint32_t super) {
        // The class stores an index at +32 and its super class at +40. The name is reached through
        // the table: names[index] points at an entry whose text starts at +12. The table has 64
        // bytes, so an index must be below 16.
        const uint32_t entry = AllocData(64), c = NewObject(48);
        WriteWideText(entry + 12, name);
        WriteWords(names + 4 * index, {entry});
        WriteWords(c + 32, {static_cast<uint32_t>(index)});
        WriteWords(c + 40, {super});
        return c;
    }
    // A companion and the view actor chain to an object M of the class.
    void Companion(uint32_t m_class) {
        // The class is found through a chain of pointers: viewport +48 to the actor, +2576 to the
        // holder, +1108 to M, and +36 to the class. Each call builds a fresh chain and replaces
        // the previous one in the viewport.
        companion = VirtualObject({{4, 3, 0}});
        const uint32_t actor = NewObject(2600), holder = NewObject(1200), m = NewObject(48);
        WriteWords(viewport + 52, {companion});
        WriteWords(viewport + 48, {actor});
        WriteWords(actor + 2576, {holder});
        WriteWords(holder + 1108, {m});
        WriteWords(m + 36, {m_class});
    }
    // The last argument is a pattern that the tests expect to arrive unchanged in every handler.
    uint32_t Key(uint32_t key, uint32_t action) { return CallStdcall(kInputKey, {viewport, key, action, 0xA1B2C3D4}); }
    uint32_t names = 0, input = 0, viewport = 0, companion = 0, companion_takes = 0;
};

TEST_F(InputTest, WithoutCompanionKeysGoToTheInputObjectWithTheLogDevice) {
    // viewport +52 is still zero here, so slot 24 is asked first and slot 25 then gets the log
    // device ahead of the same three arguments.
    EXPECT_EQ(Key(0x6a, 2), 1u);
    EXPECT_EQ(log, (Log{{24, {input, 0x6a, 2, 0xA1B2C3D4}}, {25, {input, 0x10600D02, 0x6a, 2, 0xA1B2C3D4}}}));
    log.clear();
    // A character has nowhere to go without a companion: the result is 0 and not even the input
    // object is called.
    EXPECT_EQ(CallStdcall(kInputChar, {viewport, 0x41}), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(InputTest, InputObjectRefusalsGiveZero) {
    // A zero from slot 24 ends the routine before slot 25, so the log holds one call.
    slot_results[24] = 0;
    EXPECT_EQ(Key(7, 1), 0u);
    EXPECT_EQ(log.size(), 1u);
    // Any nonzero answer from slot 24 lets the key go on. Slot 25 is then called, and its zero
    // becomes the result.
    slot_results[24] = 9;
    slot_results[25] = 0;
    log.clear();
    EXPECT_EQ(Key(7, 1), 0u);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(InputTest, YesNoLettersMapOnlyUnderTheNamedClasses) {
    struct Row {
        bool named;
        uint32_t key, expected;
    };
    // Either case of the J in kYes gives 89 (Y), and either case of the S in kNo gives 78 (N).
    // 0x1004a still maps, so the high bits of the key do not take part. Y itself (0x59) and 0x7b,
    // just past z, pass unchanged, as do J and s when no class in the chain has a matching name.
    for (const Row& r : {Row{true, 0x4a, 89}, Row{true, 0x6a, 89}, Row{true, 0x59, 0x59}, Row{true, 0x73, 78},
                         Row{true, 0x53, 78}, Row{true, 0x1004a, 89}, Row{true, 0x7b, 0x7b}, Row{false, 0x4a, 0x4a},
                         Row{false, 0x73, 0x73}}) {
        log.clear();
        // The second text names the super class of M's class; a third class lies above.
        const uint32_t top = Class(3, u"Object", 0);
        // The lower-case spelling differs from the planted ConfirmMenu, so the match depends on
        // the case-folding comparison. Leaf does not match, so the walk must follow +40 to get
        // here.
        const uint32_t super = Class(2, r.named ? u"confirmmenu" : u"OtherMenu", top);
        Companion(Class(1, u"Leaf", super));
        EXPECT_EQ(Key(r.key, 1), 1u);
        ASSERT_FALSE(log.empty());
        // The first logged call shows that the key is mapped before the companion sees it. The
        // companion refuses, so further calls follow that this test does not examine.
        EXPECT_EQ(log[0], (std::pair<uint32_t, Args>{821, {companion, r.expected, 1, 0xA1B2C3D4}}))
            << std::hex << r.key;
    }
}

TEST_F(InputTest, CompanionTakingTheKeyCallsSlot96ForAction3AndTheKeyRanges) {
    Companion(Class(1, u"Leaf", 0));
    // Nonzero but not 1, so the result of 1 below is again the routine's own flag.
    companion_takes = 0x30;
    struct Row {
        uint32_t key, action;
        int slot96_calls;
    };
    // Slot 96 is called once if the action is 3 and once more if the key lies in 200 to 215 or 240
    // to 243, both ends included. Key 205 with action 3 meets both conditions and gives 2 calls;
    // 216 with action 3 meets one. Key 0xFFFFFFFF must fall in neither range.
    for (const Row& r : {Row{205, 3, 2}, Row{216, 1, 0}, Row{199, 1, 0}, Row{200, 1, 1}, Row{215, 1, 1},
                         Row{216, 3, 1}, Row{239, 1, 0}, Row{240, 1, 1}, Row{243, 1, 1}, Row{244, 1, 0},
                         Row{0xFFFFFFFF, 1, 0}}) {
        log.clear();
        EXPECT_EQ(Key(r.key, r.action), 1u);
        int calls = 0;
        for (const auto& [slot, args] : log) {
            // A key the companion has taken must not reach slot 100 of the input object as well.
            EXPECT_NE(slot, 25u);
            if (slot == 24) {
                ++calls;
                EXPECT_EQ(args, (Args{input, r.key, r.action, 0xA1B2C3D4}));
            }
        }
        EXPECT_EQ(calls, r.slot96_calls) << r.key << " " << r.action;
    }
}

TEST_F(InputTest, CompanionRefusingPassesItsDeviceToSlot100) {
    Companion(Class(1, u"Leaf", 0));
    EXPECT_EQ(Key(0x20, 2), 1u);
    // With a companion present, its address plus 40 takes the place of the log device. The call is
    // the last in the log, after the companion's refusal and slot 24.
    EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{25, {input, companion + 40, 0x20, 2, 0xA1B2C3D4}}));
}

// The output device is taken from the viewport's companion word as it is after slot 96:
// a slot 96 that replaces the companion, or removes it, changes the device of slot 100.
TEST_F(InputTest, Slot100TakesTheCompanionWordAsSlot96LeftIt) {
    Companion(Class(1, u"Leaf", 0));
    // Only the address of the replacement matters, because the routine adds 40 to it and hands the
    // sum on.
    const uint32_t replacement = AllocData(64);
    const uint32_t vtable = ReadGuestU32(input);
    for (uint32_t now : {replacement, 0u}) {
        log.clear();
        // The previous pass left its own word at +52, so the companion must be put back or this
        // pass would start with the wrong one.
        WriteWords(viewport + 52, {companion});
        // Slot 24 is replaced by one that changes the companion in the middle of the call. A
        // routine that kept the word from before the call would pass the old companion + 40 in
        // both passes.
        WriteWords(vtable + 4 * 24, {FakeAt(Stdcall(3, [this, now](GuestContext* c, const Args& a) {
                       log.push_back({24, {c->ecx, a[0], a[1], a[2]}});
                       WriteWords(viewport + 52, {now});
                       return 1u;
                   }))});
        EXPECT_EQ(Key(0x20, 2), 1u);
        // A removed companion must give the log device, not 0 + 40, so the null test has to come
        // after slot 24 too.
        EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{25, {input, now ? now + 40 : 0x10600D02, 0x20, 2, 0xA1B2C3D4}}));
    }
}

TEST_F(InputTest, CharacterEventCarriesTheLowByteAndReportsItsResult) {
    Companion(Class(1, u"Leaf", 0));
    // 0x100 has a zero low byte, so it is reported as 1 only if the whole result word is tested.
    for (uint32_t result : {0u, 0x100u}) {
        log.clear();
        const uint32_t vtable = ReadGuestU32(companion);
        // Byte offset 16 is slot 4. Its second argument points to a parameter block with the
        // character in the byte at +0 and the result word at +4.
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this, result](GuestContext* c, const Args& a) {
                       // The block is read before the result is stored, so the 0 expected in the
                       // log proves that the caller cleared the word first.
                       log.push_back({4, {c->ecx, a[0], a[2], ReadGuestU8(a[1]), ReadGuestU32(a[1] + 4)}});
                       // The answer travels through the block. The slot's own return value is 0 in
                       // both passes, so it cannot be what the routine reports.
                       WriteGuestU32(a[1] + 4, result);
                       return 0u;
                   }))});
        // Of 0x7731 only 0x31 arrives in the block.
        EXPECT_EQ(CallStdcall(kInputChar, {viewport, 0x7731}), result != 0 ? 1u : 0u);
        EXPECT_EQ(log, (Log{{0x37290, {companion, 820, 0}}, {4, {companion, 0xF0820, 0, 0x31, 0}}}));
    }
}

// An exception passing either input routine appends the routine's own name.
TEST_F(InputTest, GuardedRoutinesNameThemselves) {
    // The companion is needed for the character row: without one that routine returns before it
    // calls 0x37290, and no exception could start there.
    Companion(Class(1, u"Leaf", 0));
    ExpectGuardedRoutinesNameThemselves(
        {{"engine_input_char", 0x247e18, 0x37290, [&] { CallStdcall(kInputChar, {viewport, 0x41}); }},
         {"engine_input_key", 0x247e34, 0x902e0, [&] { Key(0x41, 1); }}});
}

// ---- the stand-alone loop ----

struct LoopTest : CommandsFixture {
    // Guest flags: a nonzero kExit ends the loop, and a nonzero kTiming makes frame times come
    // from the timestamp counter instead of the tick clock.
    static constexpr uint32_t kRunning = 0x2c5144, kExit = 0x2c514c, kTiming = 0x2c5180;
    void SetUp() override {
        CommandsFixture::SetUp();
        // Guest memory outlives a test, so a kExit left at 1 by the previous test would stop the
        // next loop before its first frame.
        WriteWords(kRunning, {0});
        WriteWords(kExit, {0});
        WriteWords(kTiming, {0});
        WriteWords(0x448558, {0xC1A55104});
        // The constants the loop reads from guest memory. All five are exact in binary, which lets
        // the tests compare results for equality and place a value precisely on a threshold.
        WriteDouble(0x22fdb8, 4294967296.0);
        WriteFloat(0x296428, 3.0517578125e-05f);
        WriteDouble(0x22f438, 0.7421875);
        WriteFloat(0x22a038, 0.015625f);
        WriteFloat(0x22f1d4, 1.0625f);
        config = VirtualObject({{4, 5, 0}});
        WriteWords(0x2c2f00, {config});
        engine = VirtualObject({{22, 1, 0}, {26, 1, 0}});
        // This slot returns its value on the FPU stack, which the Stdcall wrapper with its integer
        // result does not do. The fake therefore pushes max_rate and drops the return address
        // itself; there are no arguments to remove.
        WriteWords(ReadGuestU32(engine) + 4 * 38, {FakeAt([this](GuestContext* c) {
                       log.push_back({38, {c->ecx}});
                       guest::FpuPush(c, max_rate);
                       c->esp += 4;
                   })});
        // The value returned here is expected back as the first argument of 0x92010, which ties
        // the two calls together.
        Fake(0x44190, Cdecl(6, [this](GuestContext*, const Args& a) {
                 log.push_back({0x44190, a});
                 return 0xC1A55E01u;
             }));
        // The loop's engine comes from this call, so everything a test installs in the engine's
        // vtable must be in place before the loop starts.
        Fake(0x92010, Cdecl(4, [this](GuestContext*, const Args& a) {
                 log.push_back({0x92010, a});
                 return engine;
             }));
        Fake(0x3cce0, Cdecl(1, [this](GuestContext*, const Args& a) {
                 log.push_back({0x3cce0, a});
                 return 0u;
             }));
        Fake(0x4b040, Cdecl(1, [this](GuestContext*, const Args& a) {
                 sleeps.push_back(FloatOf(a[0]));
                 return 0u;
             }));
        // Both clocks return a double on the FPU stack and share one body. Each has its own queue
        // of readings, and a drained queue reads as 0.0.
        for (uint32_t clock : {0x27420u, 0x4b100u})
            Fake(clock, [this, clock](GuestContext* c) {
                // A reference, because each reading is removed from the member queue as it is
                // used.
                auto& q = clock == 0x27420 ? time_values : tick_values;
                clock_reads.push_back(clock);
                guest::FpuPush(c, q.empty() ? 0.0 : q.front());
                if (!q.empty()) q.erase(q.begin());
                c->esp += 4;
            });
    }
    // Frames stop after `frames` ticks.
    void StopAfter(int frames) {
        // The exit flag is set inside the tick, so the current frame still runs to its end. With a
        // frame cap, five ticks therefore also give five sleeps.
        WriteWords(ReadGuestU32(engine) + 4 * 22, {FakeAt(Stdcall(1, [this, frames](GuestContext*, const Args& a) {
                       ticks.push_back(FloatOf(a[0]));
                       // The count is compared for equality, so ticks must hold fewer than
                       // `frames` entries when the loop starts, or the flag would never be set.
                       if (static_cast<int>(ticks.size()) == frames) WriteWords(kExit, {1});
                       return 0u;
                   }))});
    }
    uint32_t config = 0, engine = 0;
    double max_rate = 0;
    std::vector<double> time_values, tick_values;
    std::vector<uint32_t> clock_reads;
    std::vector<float> ticks, sleeps;
};

TEST_F(LoopTest, ExitRequestedBeforehandCreatesAndStartsTheEngineOnly) {
    WriteWords(kExit, {1});
    // With the configuration object answering 1, the loop hands the buffer it passed to slot 4 on
    // to 0x3cce0, which log[1] checks.
    slot_results[4] = 1;
    EXPECT_EQ(CallStdcall(kLoop, {0xDEADBEEF}), 0u);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].first, 4u);
    // Index 0 of a logged virtual call is the object itself, so argument n stands at index n + 1.
    EXPECT_EQ(log[0].second[1], 0x23173cu);
    EXPECT_EQ(log[0].second[2], 0x231758u);
    EXPECT_EQ(log[0].second[4], 256u);
    EXPECT_EQ(log[1], (std::pair<uint32_t, Args>{0x3cce0, {log[0].second[3]}}));
    EXPECT_EQ(log[2], (std::pair<uint32_t, Args>{0x44190, {0xC1A55104, 0, 0x248974, 0, 0x41, 0}}));
    EXPECT_EQ(log[3], (std::pair<uint32_t, Args>{0x92010, {0xC1A55E01, 0xFFFFFFFF, 0, 0}}));
    EXPECT_EQ(log[4], (std::pair<uint32_t, Args>{26, {engine, 1}}));
    EXPECT_EQ(ReadGuestU32(kRunning), 0u);
    // The starting time is read once even though no frame runs.
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420}));
}

TEST_F(LoopTest, FrameTimesComeFromTheTickClockAndFpsOnlyPastTheInterval) {
    StopAfter(4);
    time_values = {10.0};
    tick_values = {10.25, 10.5, 10.75, 11.0};  // the interval 0.7421875 is passed at the third frame
    // A value the loop would not compute here, so any early write to the fps field shows.
    WriteFloat(engine + 100, 123.5f);
    std::vector<float> fps_seen;
    // This replaces the slot StopAfter installed and repeats its stop at four ticks. It also
    // samples the fps field during each tick, which shows in which frame the field changes.
    WriteWords(ReadGuestU32(engine) + 4 * 22, {FakeAt(Stdcall(1, [&](GuestContext*, const Args& a) {
                   ticks.push_back(FloatOf(a[0]));
                   fps_seen.push_back(guest::ReadF32(engine + 100));
                   if (ticks.size() == 4) WriteWords(kExit, {1});
                   return 0u;
               }))});
    EXPECT_EQ(CallStdcall(kLoop, {0}), 0u);
    // The first frame is measured from the 0x27420 reading: 10.25 - 10.0 = 0.25.
    EXPECT_EQ(ticks, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    // At the third frame 10.75 - 10.0 = 0.75 exceeds the interval, so 3 frames / 0.75 = 4 is
    // stored. The store follows that frame's tick, so only the fourth tick sees it.
    EXPECT_EQ(fps_seen, (std::vector<float>{123.5f, 123.5f, 123.5f, static_cast<float>(3 / 0.75)}));
    EXPECT_EQ(guest::ReadF32(engine + 100), static_cast<float>(3 / 0.75));  // frame 4: 0.25 is not past
    EXPECT_TRUE(sleeps.empty());  // rate 0: no limit, no time read
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420, 0x4b100, 0x4b100, 0x4b100, 0x4b100}));
}

TEST_F(LoopTest, CounterHalvesWithBit31SetConvertUnsigned) {
    // A fixed seed gives the same counters on each run.
    std::mt19937 random(159);
    // Limits of the signed halves: both halves with bit 31 set, at their lowest and highest
    // values, and then both at the largest value without it.
    std::vector<uint64_t> counters = {0x80000000FFFFFFFFull, 0xFFFFFFFF80000000ull, 0x7FFFFFFF7FFFFFFFull};
    for (int i = 0; i < 200; ++i) {
        const uint64_t high = random();  // before the low half: the operands of | have no order
        counters.push_back((high << 32) | random());
    }
    // A run of close readings past bit 31 of both halves: each frame's time is a small
    // difference of large times, so it carries their last rounded bits.
    for (uint64_t v = 0xC0000001'9FFFFF00ull; counters.size() < 400;) counters.push_back(v += random() % 0x3000);
    // Static, because a lambda without captures cannot reach an ordinary local. It also keeps its
    // content between runs, hence the assignment that follows.
    static std::vector<uint64_t> queue;
    queue = counters;
    // Each call takes one counter and does not check for an empty queue. The loop must stop after
    // exactly as many frames as there are counters, which StopAfter arranges.
    GuestTimestampOverride = [] {
        const uint64_t v = queue.front();
        queue.erase(queue.begin());
        return v;
    };
    WriteWords(kTiming, {1});
    // Constants that are not powers of two, so a moved rounding point or a constant
    // compiled in changes the low bits.
    WriteDouble(0x22fdb8, 4294967311.0625);
    WriteFloat(0x296428, 3.1415926e-05f);
    StopAfter(static_cast<int>(counters.size()));
    time_values = {0.0};
    // The constants are read back from guest memory, so the expectation uses the same rounded
    // values as the loop, with the 32-bit one widened to double.
    const double c = guest::ReadF64(0x22fdb8);
    const double per_cycle = guest::ReadF32(0x296428);
    std::vector<float> expected;
    double old_time = 0;
    for (uint64_t v : counters) {
        // Each half is converted as a signed integer and, if negative, raised by the constant.
        // With the value set above, a low half of 0x80000000 becomes -2147483648 + 4294967311.0625
        // = 2147483663.0625, so a plain unsigned conversion would not match.
        double hi = static_cast<int32_t>(v >> 32), lo = static_cast<int32_t>(v);
        if (hi < 0) hi += c;
        if (lo < 0) lo += c;
        const double t = (hi * c + lo) * per_cycle;
        // Both times stay double and only their difference is rounded to float. Rounding the times
        // first would lose the small differences of the close readings.
        expected.push_back(static_cast<float>(t - old_time));
        old_time = t;
    }
    CallStdcall(kLoop, {0});
    // The hook is global, so it is removed before the first assertion that could leave the test
    // early.
    GuestTimestampOverride = nullptr;
    ASSERT_EQ(ticks.size(), expected.size());
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(Bits(ticks[i]), Bits(expected[i])) << i;
    // With counter timing on, the tick clock is not read at all; only the starting time comes from
    // a clock.
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420}));
}

TEST_F(LoopTest, FrameCapSleepsTheRestOfThePeriodOrZero) {
    StopAfter(5);
    // The period is 1.0625 / 4.25 = 0.25 exactly, so the waits below follow from simple
    // subtraction.
    max_rate = 4.25;
    // The first reading starts the loop, and each later one follows a frame's tick and pairs with
    // that frame's tick_values entry. The elapsed times are 0.0625, 0.25, 0.125, 0.234375 and
    // 0.234375 - 2^-32.
    time_values = {1.0, 1.0625, 1.75, 2.5625, 3.234375, 3.734375 - 0x1p-32};
    tick_values = {1.0, 1.5, 2.4375, 3.0, 3.5};
    CallStdcall(kLoop, {0});
    const float k1 = guest::ReadF32(0x22f1d4);
    // The wait is the period less the time already spent, computed in double and rounded once:
    // 0.25 - 0.0625 = 0.1875.
    const float w0 = static_cast<float>(double{k1} / 4.25 - (1.0625 - 1.0));
    const float w1 = static_cast<float>(double{k1} / 4.25 - (1.75 - 1.5));
    ASSERT_GT(w0, 0.015625f);
    ASSERT_LE(w1, 0.015625f);  // a long frame: sleep 0
    const float w2 = static_cast<float>(double{k1} / 4.25 - (2.5625 - 2.4375));
    // The fourth frame's wait equals the constant exactly: not greater, so sleep 0.
    ASSERT_EQ(static_cast<float>(double{k1} / 4.25 - (3.234375 - 3.0)), 0.015625f);
    // The fifth's is 2^-32 above the constant: greater, then rounded to the constant as it
    // is pushed.
    EXPECT_EQ(sleeps, (std::vector<float>{w0, 0.0f, w2, 0.0f, 0.015625f}));
    // A rate at the constant turns the limit off.
    sleeps.clear();
    // If ticks kept its five entries, its size would never equal 3 and the second loop would not
    // end.
    ticks.clear();
    clock_reads.clear();
    // The first run ended by setting this flag, so without the reset the second would run no
    // frames.
    WriteWords(kExit, {0});
    StopAfter(3);
    // The rate must be greater than the constant for the limit to apply. At equality no sleep is
    // made, and the second clock read of each frame is left out too.
    max_rate = 0.015625;
    time_values = {1.0};
    tick_values = {1.25, 1.5, 1.75};
    CallStdcall(kLoop, {0});
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420, 0x4b100, 0x4b100, 0x4b100}));
}


// An exception from a frame's tick passes the frame's, the loop's and the routine's guards.
TEST_F(LoopTest, ExceptionAppendsTheThreeGuardNamesInnermostFirst) {
    // The head of the guest's exception frame list before the call. Frames found ahead of it
    // belong to the loop routine and what it calls.
    const uint32_t head = ReadGuestU32(kpcr);
    time_values = {1.0};
    tick_values = {1.5};
    WriteWords(ReadGuestU32(engine) + 4 * 22, {FakeAt(Stdcall(1, [this, head](GuestContext* c, const Args&) -> uint32_t {
                   const uint32_t record = AllocData(80);
                   WriteWords(record, {0xE06D7363, 0});
                   // Walks the frames from the innermost outwards. Each has the link to the next
                   // at +0 and its handler at +4, and the walk ends at the saved head so that no
                   // outer frame is touched.
                   for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
                       guest::CallCdecl(c, 0x92270, ReadGuestU32(r + 4), record, r, 0u, 0u);
                   // The host exception leaves the guest loop after the handlers have run.
                   // Returning instead would carry on with further frames.
                   throw GuestThrowReachedHost{0, 0, 0};
               }))});
    EXPECT_THROW(CallStdcall(kLoop, {0}), GuestThrowReachedHost);
    std::vector<uint32_t> names;
    // The second recorded argument is the address of the guard's name, and the history keeps the
    // order of the calls.
    for (const RecordedCall& h : history) names.push_back(h.args[1]);
    EXPECT_EQ(names, (std::vector<uint32_t>{0x248954, 0x24893c, 0x24890c}));
}

// ---- the base command handler ----

struct BaseCommandTest : CommandsFixture {
    void SetUp() override {
        CommandsFixture::SetUp();
        // The two chain objects start null and the trace flag clear, because values from an
        // earlier test would still be in guest memory.
        for (uint32_t g : {0x2c2f10u, 0x2c2f0cu, 0x3850b0u}) WriteWords(g, {0});
        engine = VirtualObject({{29, 1, 0}}, 120);
        device = 0xD0E71CE5;
        // A result nobody has set reads as 0 from the map, so the handler declines by default and
        // the chain goes on.
        Fake(0x40d20, Cdecl(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x40d20, a});
                 PassHostGuardsAt(c, 0x40d20);
                 return results[0x40d20];
             }));
        Fake(0x14320, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x14320, {c->ecx, a[0], a[1]}});
                 return results[0x14320];
             }));
        // The command word: blanks skipped, the word case-insensitively and not followed by
        // a letter or digit; the stream then moves past it and its blanks. Without the word
        // the stream stays after the leading blanks, as the real routine leaves it.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const Args& a) {
                 // The first argument is the address of the stream pointer, not the text, so the
                 // fake moves the caller's position by writing through it.
                 uint32_t p = ReadGuestU32(a[0]);
                 auto at = [](uint32_t q) { return guest::Read16(q); };
                 while (at(p) == ' ' || at(p) == '\t') p += 2;
                 WriteWords(a[0], {p});
                 const std::u16string word = ReadWideText(a[1]);
                 // The comparison stops at the first difference, and the text's terminator is one,
                 // so a short command is not read past its end.
                 for (size_t i = 0; i < word.size(); ++i)
                     if (std::towlower(at(p + 2 * i)) != std::towlower(word[i])) return 0u;
                 uint32_t end = p + 2 * static_cast<uint32_t>(word.size());
                 // This check keeps `setrep` from matching `setreport`, where an o follows, and
                 // `trace` from matching `tracelist`.
                 if (std::iswalnum(at(end))) return 0u;
                 while (at(end) == ' ' || at(end) == '\t') end += 2;
                 WriteWords(a[0], {end});
                 return 1u;
             }));
        // Five words are recorded for each call: device, format and three more. A format with
        // fewer arguments leaves unrelated stack words at the end, so the tests compare only the
        // words they know.
        Fake(0x2f910, Cdecl(5, [this](GuestContext*, const Args& a) {
                 lines.push_back(a);
                 return 0u;
             }));
        Fake(0x2f8b0, Cdecl(4, [this](GuestContext*, const Args& a) {
                 event_lines.push_back(a);
                 return 0u;
             }));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x2f880, {c->ecx, a[0]}});
                 return 0u;
             }));
        // Clearing the word at +4 mimics emptying the list, whose count is kept there.
        Fake(0x12250, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x12250, {c->ecx, a[0]}});
                 WriteWords(c->ecx + 4, {0});
                 return 0u;
             }));
        const char16_t* keywords[][2] = {{u"setrep", nullptr}, {u"urldump", nullptr}, {u"trace", nullptr},
                                         {u"tracelist", nullptr}, {u"objstats", nullptr}, {u"off", nullptr}};
        const uint32_t at[] = {0x248fa4, 0x248f64, 0x248e20, 0x248d74, 0x248d34, 0x248e18};
        for (int i = 0; i < 6; ++i) WriteWideText(at[i], keywords[i][0]);
    }
    uint32_t Command(std::u16string_view text) {
        const uint32_t t = AllocData(static_cast<uint32_t>(2 * text.size() + 2));
        WriteWideText(t, text);
        // The call goes through the command interface at engine + 40, so the routine gets an
        // adjusted object pointer and has to find the engine's members relative to it.
        return CallThiscall(0x92520, engine + 40, {t, device});
    }
    // A sub-object with a command interface at +40 whose slot 0 answers.
    uint32_t CommandObject(uint32_t id) {
        // The id serves both as the log tag and as the key into results, so it must not equal a
        // slot index or routine address that the same test looks for.
        const uint32_t object = NewObject(64), table = AllocData(16);
        WriteWords(object + 40, {table});
        WriteWords(table, {FakeAt(Stdcall(2, [this, id](GuestContext* c, const Args& a) {
                       log.push_back({id, {c->ecx, a[0], a[1]}});
                       return results[id];
                   }))});
        return object;
    }
    uint32_t engine = 0, device = 0;
    std::map<uint32_t, uint32_t> results;
    std::vector<Args> lines, event_lines;
};

TEST_F(BaseCommandTest, ChainOffersTheWholeCommandInOrderAndTheFirstTakerEndsIt) {
    const uint32_t core = CommandObject(1), sub68 = CommandObject(6), sub72 = CommandObject(7);
    const uint32_t platform = VirtualObject({{0, 2, 0}}), client = VirtualObject({{27, 2, 0}});
    WriteWords(0x2c2f10, {core});
    WriteWords(0x2c2f0c, {platform});
    WriteWords(engine + 64, {client, sub68, sub72});
    // Entries 0 and 27 are slots of the platform and client objects, answered through
    // slot_results. The others are keys into results.
    const uint32_t order[] = {1, 0x40d20, 0x14320, 0, 27, 6, 7};
    for (int taker = 0; taker <= 7; ++taker) {
        results.clear();
        log.clear();
        // 0x100 has a zero low byte, so the chain stops only if it tests the whole word. The
        // result is still expected to be 1.
        if (taker < 7) (order[taker] == 0 ? slot_results[0] : order[taker] == 27 ? slot_results[27]
                                                                                   : results[order[taker]]) = 0x100;
        const uint32_t result = Command(u"setrep");
        slot_results.clear();
        // A taker at position n leaves n + 1 calls. With no taker there are seven refusals, then
        // the engine's slot 29 and the reply to the device, 9 in all.
        ASSERT_EQ(log.size(), static_cast<size_t>(taker < 7 ? taker + 1 : 9)) << taker;
        for (int i = 0; i < std::min(taker + 1, 7); ++i) EXPECT_EQ(log[i].first, order[i]);
        EXPECT_EQ(result, 1u);
        if (taker == 7) {
            // Command allocates its text internally, so its address is taken from the first call
            // and then required in all the others.
            const uint32_t t = log[0].second[1];
            EXPECT_EQ(log[0].second, (Args{core + 40, t, device}));
            EXPECT_EQ(log[1].second, (Args{t, device}));
            EXPECT_EQ(log[2].second, (Args{0x3855d0, t, device}));
            EXPECT_EQ(log[3].second, (Args{platform, t, device}));
            EXPECT_EQ(log[4].second, (Args{client, t, device}));
            EXPECT_EQ(log[5].second, (Args{sub68 + 40, t, device}));
            EXPECT_EQ(log[6].second, (Args{sub72 + 40, t, device}));
            EXPECT_EQ(log[7], (std::pair<uint32_t, Args>{29, {engine, 1}}));
            EXPECT_EQ(log[8], (std::pair<uint32_t, Args>{0x2f880, {device, 0x248f78}}));
        }
    }
    // Null globals and members are skipped; an unknown command gives 0.
    WriteWords(0x2c2f10, {0});
    WriteWords(0x2c2f0c, {0});
    WriteWords(engine + 64, {0, 0, 0});
    results.clear();
    log.clear();
    EXPECT_EQ(Command(u"setreport"), 0u);
    // Only the two handlers that do not hang on a pointer are left: 0x40d20 and 0x14320.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(BaseCommandTest, GuardNamesTheRoutine) {
    ExpectGuardedRoutinesNameThemselves({{"engine_base_command", 0x2489d4, 0x40d20, [&] { Command(u"setrep"); }}});
}

TEST_F(BaseCommandTest, TraceSwitchEmptiesTheListEitherWayAndReportsToBoth) {
    WriteWords(0x385138, {5});
    for (auto [text, flag, message] : {std::tuple{u"trace off", 0u, 0x248dd0u}, std::tuple{u"TRACE", 1u, 0x248d88u}}) {
        // The flag starts at the opposite value, so the command has to write it for the check to
        // pass.
        WriteWords(0x3850b0, {flag ^ 1});
        event_lines.clear();
        log.clear();
        EXPECT_EQ(Command(text), 1u);
        EXPECT_EQ(ReadGuestU32(0x3850b0), flag);
        EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{0x12250, {0x385134, 0}}));
        // The fourth recorded word is not an argument of these messages, so it is dropped before
        // comparing.
        for (Args& l : event_lines) l.resize(3);
        EXPECT_EQ(event_lines, (std::vector<Args>{{0x10600D02, 760, message}, {device, 760, message}}));
    }
    // The entry at the sub-word case's report to D: the routine's frame; it reports the
    // sub-word case's message whatever edi holds.
    event_lines.clear();
    // The stack is built by hand because execution starts in the middle of the routine: arguments
    // and return address first, then the four saved registers, 88 bytes of locals and the guard.
    PrepareCall({0x7E47, device});
    const uint32_t entry_esp = ctx.esp;
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}) {
        ctx.esp -= 4;
        WriteWords(ctx.esp, {r});
    }
    ctx.esp -= 88;
    guest::HostGuardEnter(&ctx, 0x2489d4);
    // edi holds the other message's address, so a routine that took the message from the register
    // would print the wrong one.
    ctx.edi = 0x248d88;
    ctx.eax = 0x5A5A;
    LookupGuestFunction(0x9281b)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    // The return address and two arguments are gone: 4 + 8 = 12 bytes.
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    // The register comes back from the saved word on the stack, not from the value set just before
    // the entry.
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    for (Args& l : event_lines) l.resize(3);
    EXPECT_EQ(event_lines, (std::vector<Args>{{device, 760, 0x248dd0}}));
    EXPECT_EQ(ReadGuestU32(0x3850b0), 1u);  // the flag stays as the last switch left it
}

TEST_F(BaseCommandTest, TraceListingRereadsTheCount) {
    const uint32_t names = AllocData(48);
    const uint32_t a = AllocData(16), b = AllocData(16);
    // Each entry is 12 bytes with its text pointer first. The third is a marker that must not be
    // printed, because the count has dropped to 2 by then.
    WriteWords(names, {a, 1, 1, b, 1, 1, 0x0BAD, 0, 0});
    WriteWords(0x385134, {names, 3, 3});
    Fake(0x2f8b0, Cdecl(4, [this](GuestContext*, const Args& x) {
             event_lines.push_back(x);
             // The second event line is the first entry, after the heading. A loop that had saved
             // the count of 3 would go on to print 0x0BAD.
             if (event_lines.size() == 2) WriteWords(0x385138, {2});  // the list shrinks
             return 0u;
         }));
    EXPECT_EQ(Command(u"tracelist"), 1u);
    const uint32_t log_device = 0x10600D02;
    // Heading, two entries and closing line; the command's device receives the same four.
    ASSERT_EQ(event_lines.size(), 4u);
    EXPECT_EQ((Args{event_lines[0][0], event_lines[0][1], event_lines[0][2]}), (Args{log_device, 760, 0x248d54}));
    EXPECT_EQ((Args{event_lines[1][2], event_lines[1][3]}), (Args{0x235788, a}));
    EXPECT_EQ((Args{event_lines[2][2], event_lines[2][3]}), (Args{0x235788, b}));
    EXPECT_EQ(event_lines[3][2], 0x248d44u);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0][0], device);
    EXPECT_EQ((Args{lines[1][1], lines[1][2], lines[2][2], lines[3][1]}), (Args{0x235788, a, b, 0x248d44}));
}

TEST_F(BaseCommandTest, UrlDumpPrintsEachFieldOrOneLineWhenInvalid) {
    const uint32_t options = AllocData(36), text_data = AllocData(8);
    WriteWideText(text_data, u"Qx");
    struct Row {
        uint32_t valid, count;
    };
    for (const Row& r : {Row{1, 2}, Row{1, 0}, Row{0, 2}}) {
        lines.clear();
        log.clear();
        uint32_t rest = 0;
        Fake(0x110650, Stdcall(3, [&, r](GuestContext* c, const Args& a) {
                 log.push_back({0x110650, {a[0], a[2]}});
                 rest = a[1];
                 // Fills the parsed fields in order, with each string as pointer, count and
                 // capacity. The second string has count 0 but a nonzero pointer, so it must print
                 // from 0x2298a8 and not from 0x40A.
                 WriteWords(c->ecx, {0x50A, 3, 3, 0x40A, 0, 0, 0xFFFFFF9C, 0x3A0, 2, 2});
                 WriteWords(c->ecx + 40, {options, r.count, r.count, 0x70A, 1, 1});
                 // The second option is empty in the same way and is expected as 0x2298a8 too.
                 WriteWords(options, {0x0A1, 1, 1, 0x0A2, 0, 0});
                 WriteWords(c->ecx + 64, {r.valid});
                 return 0u;
             }));
        Fake(0x110020, Stdcall(2, [&](GuestContext* c, const Args& a) {
                 // The address is logged relative to the parsed object, which makes the check
                 // independent of where the stack lies.
                 log.push_back({0x110020, {a[0] - c->ecx, a[1]}});
                 WriteWords(a[0], {text_data, 3, 3});
                 return a[0];
             }));
        Fake(0x12000, Stdcall(0, [&](GuestContext* c, const Args&) {
                 log.push_back({0x12000, {c->ecx}});
                 return 0u;
             }));
        Fake(0x924a0, Stdcall(0, [&](GuestContext*, const Args&) {
                 log.push_back({0x924a0, {}});
                 return 0u;
             }));
        EXPECT_EQ(Command(u" urldump  game.map?a"), 1u);
        log.erase(log.begin(), log.begin() + 2);  // the chain's two handlers
        // The parser gets the text after the command word and its blanks, not the whole command.
        EXPECT_EQ(ReadWideText(rest), u"game.map?a");
        if (r.valid == 0) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0][1], 0x248e2cu);
            // The invalid case still ends with the call to 0x924a0, so the parsed object is
            // released on both paths.
            EXPECT_EQ(log.back().first, 0x924a0u);
            continue;
        }
        std::vector<std::pair<uint32_t, Args>> expected = {
            {0x248f40, {0x50A}}, {0x248f1c, {0x2298a8}}, {0x248ef8, {0xFFFFFF9C}}, {0x248ed4, {0x3A0}},
            {0x248eb0, {r.count}}};
        // With a count of 0 the option lines are absent although the option array still holds
        // entries.
        if (r.count) expected.insert(expected.end(), {{0x248e88, {0, 0x0A1}}, {0x248e88, {1, 0x2298a8}}});
        expected.insert(expected.end(), {{0x248e64, {0x70A}}, {0x248e3c, {'Q'}}});
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i][0], device);
            EXPECT_EQ(lines[i][1], expected[i].first) << i;
            // Only the words each format uses are compared; the rest of the recorded line is not
            // defined.
            for (size_t j = 0; j < expected[i].second.size(); ++j) EXPECT_EQ(lines[i][2 + j], expected[i].second[j]);
        }
        EXPECT_EQ(log[1], (std::pair<uint32_t, Args>{0x110020, {68, 0}}));  // the result string, flag 0
        EXPECT_EQ(log[2].first, 0x12000u);
        EXPECT_EQ(log[3].first, 0x924a0u);
    }
}

struct StatisticsTest : BaseCommandTest {
    void SetUp() override {
        BaseCommandTest::SetUp();
        const uint32_t getters[] = {0x11960, 0x90160, 0x90190, 0x901f0, 0x901c0, 0x90220, 0x90280, 0x90250, 0x4ff60};
        // Each getter returns its own address with the top two bits set, so the class handles are
        // distinct and can be traced back to their getter.
        for (uint32_t g : getters)
            Fake(g, Cdecl(0, [g](GuestContext*, const Args&) { return 0xC0000000u | g; }));
        Fake(0x11c60, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 // The mask removes the getter's top bits again: 0xC0090160 gives 0x90160. A test
                 // can therefore describe an object by a set of getter addresses.
                 return classes[c->ecx].count(a[0] & 0xFFFFFF) ? 1u : 0u;
             }));
        // Each cast gives the object's view of that class (a separate record).
        for (uint32_t cast : {0x90f30u, 0x90f90u, 0x90ff0u, 0x91050u, 0x910b0u, 0x91110u})
            Fake(cast, Cdecl(1, [this, cast](GuestContext*, const Args& a) { return views[{a[0], cast}]; }));
        // The iterator holds the class at +0 and an index at +4.
        Fake(0x120f0, Stdcall(1, [](GuestContext* c, const Args& a) {
                 WriteGuestU32(c->ecx, a[0]);
                 WriteGuestU32(c->ecx + 4, 0);
                 return c->ecx;
             }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const Args&) {
                 // Moves by one entry without looking at the class.
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
                 return 0u;
             }));
        objects = AllocData(64);
        WriteWords(0x38511c, {objects});
        WriteWords(0x385120, {0});
    }
    uint32_t Object(std::set<uint32_t> of) {
        const uint32_t o = NewObject(400);
        classes[o] = of;
        // The count is read from guest memory and written back, so the list the command walks
        // grows with each object. It has room for 16 pointers.
        const uint32_t n = ReadGuestU32(0x385120);
        WriteWords(objects + 4 * n, {o});
        WriteWords(0x385120, {n + 1});
        return o;
    }
    uint32_t View(uint32_t object, uint32_t cast, uint32_t size) { return views[{object, cast}] = NewObject(size); }
    // A view of class object60 whose slot 92 returns `size`.
    void Sized(uint32_t object, uint32_t size) {
        // Byte offset 92 is slot 23.
        const uint32_t v = VirtualObject({{23, 0, size}});
        views[{object, 0x90f30}] = v;
    }
    std::vector<uint32_t> Values() {
        std::vector<uint32_t> v;
        // Takes the first argument after device and format. For the last line, which prints a
        // double, that is only its low word.
        for (const Args& l : lines) v.push_back(l[2]);
        return v;
    }
    std::map<uint32_t, std::set<uint32_t>> classes;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> views;
    uint32_t objects = 0;
};

TEST_F(StatisticsTest, CountersOverAFakeObjectSet) {
    const uint32_t o60 = 0x90160, i72 = 0x90190, h72 = 0x901f0, f72 = 0x901c0, d56 = 0x90220, o236 = 0x90280,
                   o1968 = 0x90250, a1976 = 0x4ff60;
    const uint32_t plain = Object({o60});
    Sized(plain, 1000);
    const uint32_t i_on = Object({o60, i72});
    Sized(i_on, 300);
    WriteWords(View(i_on, 0x90f90, 80) + 64, {1});
    const uint32_t i_off = Object({o60, i72, h72});  // +64 = 0: counts nowhere, h not tried
    Sized(i_off, 7000);
    View(i_off, 0x90f90, 80);
    // This object also belongs to f72, yet its 50 bytes appear only in the h72 total. The classes
    // are tried in turn and the first match ends the search.
    const uint32_t h = Object({o60, h72, f72});
    Sized(h, 50);
    const uint32_t f = Object({o60, f72, d56});
    Sized(f, 4);
    // The value is doubled in 32 bits: 2 * 0x80000003 wraps to 6, the fifth number expected below.
    WriteWords(View(f, 0x90ff0, 64) + 48, {0x80000003});
    const uint32_t v = Object({o236, o1968});
    const uint32_t vr = View(v, 0x91050, 200);
    // This count is expected as 5 * 96 = 480, and the next one as 7 * 120 = 840.
    WriteWords(vr + 176, {5});
    WriteWords(vr + 188, {7});
    WriteWords(View(v, 0x910b0, 300) + 256, {0x99});
    const uint32_t actor = Object({a1976});
    const uint32_t ar = View(actor, 0x91110, 1904), p = AllocData(68), q = AllocData(68);
    WriteWords(ar + 1848, {11});
    WriteWords(ar + 1820, {2});
    WriteWords(ar + 1892, {p, 0, q});
    WriteWords(p + 64, {3});
    WriteWords(q + 64, {6});
    const uint32_t skipped = Object({a1976});
    WriteWords(skipped + 392, {0x101});  // bit 0 of +392 keeps it out
    const uint32_t quiet = Object({a1976});
    // The large value would spoil the totals if it were used. The object still counts as an actor,
    // which makes the divisor 2.
    WriteWords(View(quiet, 0x91110, 1904) + 1848, {0xFFFFFFFF});  // bit 1 of +1820 clear
    EXPECT_EQ(Command(u"objstats"), 1u);
    ASSERT_EQ(lines.size(), 14u);
    const uint32_t formats[] = {0x248cf4, 0x248cb0, 0x248c70, 0x248c3c, 0x248c00, 0x248bb0, 0x248b68,
                                0x248b34, 0x248b00, 0x248ab8, 0x248a78, 0x248a50, 0x248a24, 0x2489f0};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(lines[i][1], formats[i]);
    // The first total is 1354: the 7000 bytes of i_off are missing from it as well as from the
    // class totals.
    EXPECT_EQ(Values(), (std::vector<uint32_t>{1000 + 300 + 50 + 4, 300, 50, 4, 6, 480, 840, 0x99, 960, 132, 264, 2,
                                               10, lines[13][2]}));
    double ratio;
    // The double was passed as two stack words, low word first.
    const uint64_t bits = lines[13][2] | (uint64_t{lines[13][3]} << 32);
    std::memcpy(&ratio, &bits, 8);
    EXPECT_EQ(ratio, 10.0 / 2.0);
}

TEST_F(StatisticsTest, NoActorGivesNaNAndKZeroGivesZero) {
    EXPECT_EQ(Command(u"objstats"), 1u);
    uint64_t bits = lines[13][2] | (uint64_t{lines[13][3]} << 32);
    double ratio;
    std::memcpy(&ratio, &bits, 8);
    // With no actor the average is 0 / 0.
    EXPECT_TRUE(std::isnan(ratio));
    // Without this, index 13 would still refer to the first run.
    lines.clear();
    Object({0x4ff60});
    EXPECT_EQ(Command(u"objstats"), 1u);
    bits = lines[13][2] | (uint64_t{lines[13][3]} << 32);
    std::memcpy(&ratio, &bits, 8);
    // One actor with nothing to add gives 0 / 1, and comparing the bits requires a positive zero.
    EXPECT_EQ(bits, 0u);
}

}  // namespace TW_TEST_FILE_ID

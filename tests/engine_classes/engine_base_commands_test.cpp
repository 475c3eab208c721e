// The engine base class's input routines and stand-alone loop, over fakes of the object
// system, the clocks and an engine whose slots log their calls.
#include <cmath>
#include <cstring>
#include <cwctype>
#include <map>
#include <random>
#include <tuple>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Log = std::vector<std::pair<uint32_t, Args>>;

constexpr uint32_t kInputChar = 0x90be0, kInputKey = 0x90cb0, kLoop = 0x92140;
constexpr uint32_t kLogDevice = 0x296190, kNameEntries = 0x381030, kYes = 0x448568, kNo = 0x44856c;

// Copies the bit pattern, so two floats compare equal only when each bit matches. A plain float
// comparison would accept 0 against -0.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// The inverse of Bits: float arguments reach the fakes as raw 32-bit stack words and must be
// reinterpreted, not converted.
float FloatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct CommandsFixture : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kLogDevice, {0x10600D02});
        // wcs_compare_nocase: 0 when equal with case folded.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const Args& a) {
                 // Both texts are copied to the host before folding, so guest memory stays
                 // unchanged. The result tells only equal from different and gives no ordering.
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (auto& ch : *s) ch = static_cast<char16_t>(std::towlower(ch));
                 return x == y ? 0u : 1u;
             }));
    }
    // An object whose vtable slots log (slot index, this, arguments) and return results.
    uint32_t VirtualObject(std::vector<std::tuple<uint32_t, int, uint32_t>> slots, uint32_t size = 240) {
        // The object's first word points to its vtable. The 256 bytes hold 64 slots of four bytes,
        // so a slot index must stay below 64.
        const uint32_t object = AllocData(size), vtable = AllocData(256);
        WriteWords(object, {vtable});
        for (const auto& [slot, count, result] : slots) {
            // Plain copies for the lambda to capture by value, since it runs long after this loop
            // has ended.
            const uint32_t s = slot, r = result;
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(count, [this, s, r](GuestContext* c, const Args& a) {
                           Args all = a;
                           // The this pointer arrives in ecx, not on the stack. Putting it first
                           // makes each logged list one longer than the slot's argument count.
                           all.insert(all.begin(), c->ecx);
                           log.push_back({s, all});
                           // The override is looked up at call time, so a test can change a result
                           // after the object is built. Presence decides, so an override of 0
                           // works. The key is the slot index alone and applies to each object
                           // built here.
                           return slot_results.count(s) ? slot_results[s] : r;
                       }))});
        }
        return object;
    }
    Log log;
    std::map<uint32_t, uint32_t> slot_results;
};

// ---- input ----

struct InputTest : CommandsFixture {
    void SetUp() override {
        CommandsFixture::SetUp();
        WriteWideText(0x247e7c, u"YesNoDialog");
        WriteWideText(0x247e5c, u"ConfirmMenu");
        WriteWords(kYes, {0x004a});
        WriteWords(kNo, {0x0053});
        names = AllocData(64);
        WriteWords(kNameEntries, {names});
        // The two results are nonzero and differ from 1, so a test expecting exactly 1 shows that
        // the key routine does not hand back a slot's raw value.
        input = VirtualObject({{24, 3, 0x5E}, {25, 4, 0x7A}});
        viewport = AllocData(300);
        WriteWords(viewport + 88, {input});
        // Logged as 821 instead of the routine's address. The result is read from companion_takes
        // at call time: 0 lets the key go on to the input object, nonzero ends that path.
        Fake(0x902e0, Stdcall(3, [this](GuestContext* c, const Args& a) {
                 log.push_back({821, {c->ecx, a[0], a[1], a[2]}});
                 return companion_takes;
             }));
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x37290, {c->ecx, a[0], a[1]}});
                 return 0xF0820u;
             }));
    }
    // A class record named by a name-table entry with the text.
    uint32_t Class(int index, std::u16string_view name, uint32_t super) {
        // The class holds an index at +32, not a name pointer; the name table turns that index
        // into an entry whose text starts at +12. Reusing an index replaces the entry. The 64-byte
        // table has room for indexes 0 to 15, and a super of 0 ends the chain.
        const uint32_t entry = AllocData(64), c = AllocData(48);
        WriteWideText(entry + 12, name);
        WriteWords(names + 4 * index, {entry});
        WriteWords(c + 32, {static_cast<uint32_t>(index)});
        WriteWords(c + 40, {super});
        return c;
    }
    // A companion and the view actor chain to an object M of the class.
    void Companion(uint32_t m_class) {
        companion = VirtualObject({{4, 3, 0}});
        // The chain runs from viewport +48 to the actor, actor +2576 to the holder, holder +1108
        // to M, and M +36 to its class. Each block is sized to reach past the offset used in it.
        const uint32_t actor = AllocData(2600), holder = AllocData(1200), m = AllocData(48);
        WriteWords(viewport + 52, {companion});
        WriteWords(viewport + 48, {actor});
        WriteWords(actor + 2576, {holder});
        WriteWords(holder + 1108, {m});
        WriteWords(m + 36, {m_class});
    }
    // The last argument is an arbitrary marker that the tests expect to see passed through
    // unchanged.
    uint32_t Key(uint32_t key, uint32_t action) { return CallStdcall(kInputKey, {viewport, key, action, 0xA1B2C3D4}); }
    uint32_t names = 0, input = 0, viewport = 0, companion = 0, companion_takes = 0;
};

TEST_F(InputTest, WithoutCompanionKeysGoToTheInputObjectWithTheLogDevice) {
    EXPECT_EQ(Key(0x6a, 2), 1u);
    // Slot 24 sees the bare key first; slot 25 follows with the device word placed ahead of the
    // same arguments.
    EXPECT_EQ(log, (Log{{24, {input, 0x6a, 2, 0xA1B2C3D4}}, {25, {input, 0x10600D02, 0x6a, 2, 0xA1B2C3D4}}}));
    log.clear();
    EXPECT_EQ(CallStdcall(kInputChar, {viewport, 0x41}), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(InputTest, InputObjectRefusalsGiveZero) {
    slot_results[24] = 0;
    EXPECT_EQ(Key(7, 1), 0u);
    EXPECT_EQ(log.size(), 1u);
    // Any nonzero answer from slot 24 lets the call go on to slot 25, whose 0 then becomes the
    // result. The first half stops after one call.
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
    // Both cases of a configured letter map: 0x4a and 0x6a give 89, 0x53 and 0x73 give 78. 0x1004a
    // also gives 89, so the match ignores the bits above the low 16. 0x59 is not a configured
    // letter and passes unchanged.
    for (const Row& r : {Row{true, 0x4a, 89}, Row{true, 0x6a, 89}, Row{true, 0x59, 0x59}, Row{true, 0x73, 78},
                         Row{true, 0x53, 78}, Row{true, 0x1004a, 89}, Row{true, 0x7b, 0x7b}, Row{false, 0x4a, 0x4a},
                         Row{false, 0x73, 0x73}}) {
        log.clear();
        // The second text names the super class of M's class; a third class lies above.
        const uint32_t top = Class(3, u"Object", 0);
        // The lower-case text must still match the stored ConfirmMenu, and it sits on the super
        // class, so the search has to climb past Leaf.
        const uint32_t super = Class(2, r.named ? u"confirmmenu" : u"OtherMenu", top);
        Companion(Class(1, u"Leaf", super));
        EXPECT_EQ(Key(r.key, 1), 1u);
        ASSERT_FALSE(log.empty());
        // Only the first entry is compared, because the companion refuses here and the input
        // object's calls follow it in the log.
        EXPECT_EQ(log[0], (std::pair<uint32_t, Args>{821, {companion, r.expected, 1, 0xA1B2C3D4}}))
            << std::hex << r.key;
    }
}

// 96 is the byte offset of slot index 24, at four bytes a slot; the log holds the index.
TEST_F(InputTest, CompanionTakingTheKeyCallsSlot96ForAction3AndTheKeyRanges) {
    Companion(Class(1, u"Leaf", 0));
    companion_takes = 0x30;
    struct Row {
        uint32_t key, action;
        int slot96_calls;
    };
    // Action 3 and the key ranges 200 to 215 and 240 to 243, ends included, each cause a call of
    // their own. Key 205 with action 3 meets both conditions and counts 2, while 216 with action 3
    // counts 1.
    for (const Row& r : {Row{205, 3, 2}, Row{216, 1, 0}, Row{199, 1, 0}, Row{200, 1, 1}, Row{215, 1, 1},
                         Row{216, 3, 1}, Row{239, 1, 0}, Row{240, 1, 1}, Row{243, 1, 1}, Row{244, 1, 0},
                         Row{0xFFFFFFFF, 1, 0}}) {
        log.clear();
        EXPECT_EQ(Key(r.key, r.action), 1u);
        int calls = 0;
        for (const auto& [slot, args] : log) {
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
    // With a companion, the device argument is the address 40 bytes into it, in place of the word
    // stored at kLogDevice.
    EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{25, {input, companion + 40, 0x20, 2, 0xA1B2C3D4}}));
}

TEST_F(InputTest, CharacterEventCarriesTheLowByteAndReportsItsResult) {
    Companion(Class(1, u"Leaf", 0));
    // 0x100 has a zero low byte, so it yields 1 only if the whole result word is tested.
    for (uint32_t result : {0u, 0x100u}) {
        log.clear();
        const uint32_t vtable = ReadGuestU32(companion);
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this, result](GuestContext* c, const Args& a) {
                       // The second argument points to an event block with the character byte at
                       // +0 and the result word at +4. The block is read before the result is
                       // stored, so the logged 0 proves that the word starts cleared.
                       log.push_back({4, {c->ecx, a[0], a[2], ReadGuestU8(a[1]), ReadGuestU32(a[1] + 4)}});
                       WriteGuestU32(a[1] + 4, result);
                       return 0u;
                   }))});
        // The slot itself returns 0 in both rounds, so the answer can come only from the event
        // block. 0x7731 is cut to 0x31 on the way.
        EXPECT_EQ(CallStdcall(kInputChar, {viewport, 0x7731}), result != 0 ? 1u : 0u);
        EXPECT_EQ(log, (Log{{0x37290, {companion, 820, 0}}, {4, {companion, 0xF0820, 0, 0x31, 0}}}));
    }
}

// ---- the stand-alone loop ----

struct LoopTest : CommandsFixture {
    static constexpr uint32_t kRunning = 0x2c5144, kExit = 0x2c514c, kTiming = 0x2c5180;
    void SetUp() override {
        CommandsFixture::SetUp();
        WriteWords(kRunning, {0});
        WriteWords(kExit, {0});
        WriteWords(kTiming, {0});
        WriteWords(0x448558, {0xC1A55104});
        // 4294967296 is 2 to the 32nd: the weight of the counter's high half and the correction
        // for a half read as negative. The constants set here are exact in binary, which lets the
        // tests compare results without a tolerance.
        WriteDouble(0x22fdb8, 4294967296.0);
        WriteFloat(0x296428, 3.0517578125e-05f);
        WriteDouble(0x22f438, 0.7421875);
        WriteFloat(0x22a038, 0.015625f);
        WriteFloat(0x22f1d4, 1.0625f);
        config = VirtualObject({{4, 5, 0}});
        WriteWords(0x2c2f00, {config});
        engine = VirtualObject({{22, 1, 0}, {26, 1, 0}});
        // This slot returns its value on the FPU stack, which the fakes from VirtualObject cannot
        // do. It takes no stack arguments, so only the four-byte return address is popped.
        WriteWords(ReadGuestU32(engine) + 4 * 38, {FakeAt([this](GuestContext* c) {
                       log.push_back({38, {c->ecx}});
                       guest::FpuPush(c, max_rate);
                       c->esp += 4;
                   })});
        Fake(0x44190, Cdecl(6, [this](GuestContext*, const Args& a) {
                 log.push_back({0x44190, a});
                 return 0xC1A55E01u;
             }));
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
        for (uint32_t clock : {0x27420u, 0x4b100u})
            Fake(clock, [this, clock](GuestContext* c) {
                auto& q = clock == 0x27420 ? time_values : tick_values;
                // Both clocks share one list, which records their order as well as their number.
                // An exhausted queue yields 0.0 instead of failing.
                clock_reads.push_back(clock);
                guest::FpuPush(c, q.empty() ? 0.0 : q.front());
                if (!q.empty()) q.erase(q.begin());
                c->esp += 4;
            });
    }
    // Frames stop after `frames` ticks.
    void StopAfter(int frames) {
        WriteWords(ReadGuestU32(engine) + 4 * 22, {FakeAt(Stdcall(1, [this, frames](GuestContext*, const Args& a) {
                       ticks.push_back(FloatOf(a[0]));
                       // The exit word is set from inside the last tick, so the rest of that frame
                       // still runs, including its sleep when the rate is capped.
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
    slot_results[4] = 1;
    EXPECT_EQ(CallStdcall(kLoop, {0xDEADBEEF}), 0u);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].first, 4u);
    // Index 0 is the this pointer, so index 1 is the first real argument. Index 3 is the address
    // that the next logged call must receive.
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
    WriteFloat(engine + 100, 123.5f);
    std::vector<float> fps_seen;
    WriteWords(ReadGuestU32(engine) + 4 * 22, {FakeAt(Stdcall(1, [&](GuestContext*, const Args& a) {
                   ticks.push_back(FloatOf(a[0]));
                   fps_seen.push_back(guest::ReadF32(engine + 100));
                   if (ticks.size() == 4) WriteWords(kExit, {1});
                   return 0u;
               }))});
    EXPECT_EQ(CallStdcall(kLoop, {0}), 0u);
    // The first frame is measured from the 0x27420 reading of 10.0, the later ones from the
    // previous tick reading.
    EXPECT_EQ(ticks, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    // The third frame brings the elapsed time to 0.75, past 0.7421875, and stores 3 / 0.75 = 4.
    // The store follows that frame's tick, so the fourth tick is the first to see it.
    EXPECT_EQ(fps_seen, (std::vector<float>{123.5f, 123.5f, 123.5f, static_cast<float>(3 / 0.75)}));
    EXPECT_EQ(guest::ReadF32(engine + 100), static_cast<float>(3 / 0.75));  // frame 4: 0.25 is not past
    EXPECT_TRUE(sleeps.empty());  // rate 0: no limit, no time read
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420, 0x4b100, 0x4b100, 0x4b100, 0x4b100}));
}

TEST_F(LoopTest, CounterHalvesWithBit31SetConvertUnsigned) {
    std::mt19937 random(159);
    std::vector<uint64_t> counters = {0x80000000FFFFFFFFull, 0xFFFFFFFF80000000ull, 0x7FFFFFFF7FFFFFFFull};
    for (int i = 0; i < 200; ++i) counters.push_back((uint64_t{random()} << 32) | random());
    // Static because the lambda below captures nothing and can name only static storage. Each
    // frame removes one value, so the frame count must equal the number of counters.
    static std::vector<uint64_t> queue;
    queue = counters;
    GuestTimestampOverride = [] {
        const uint64_t v = queue.front();
        queue.erase(queue.begin());
        return v;
    };
    WriteWords(kTiming, {1});
    StopAfter(static_cast<int>(counters.size()));
    time_values = {0.0};
    const double c = guest::ReadF64(0x22fdb8);
    const double per_cycle = guest::ReadF32(0x296428);
    std::vector<float> expected;
    double old_time = 0;
    for (uint64_t v : counters) {
        // Each half is taken as signed and corrected when negative: 0xFFFFFFFF becomes -1, and
        // adding 4294967296 gives 4294967295. The sum below can need more than 53 bits, so the
        // order of operations matters for a bit-exact match.
        double hi = static_cast<int32_t>(v >> 32), lo = static_cast<int32_t>(v);
        if (hi < 0) hi += c;
        if (lo < 0) lo += c;
        const double t = (hi * c + lo) * per_cycle;
        expected.push_back(static_cast<float>(t - old_time));
        old_time = t;
    }
    CallStdcall(kLoop, {0});
    // Cleared before the first assertion, which leaves the test on failure and would keep the hook
    // installed for later tests.
    GuestTimestampOverride = nullptr;
    ASSERT_EQ(ticks.size(), expected.size());
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(Bits(ticks[i]), Bits(expected[i])) << i;
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420}));
}

TEST_F(LoopTest, FrameCapSleepsTheRestOfThePeriodOrZero) {
    StopAfter(3);
    max_rate = 4.25;
    time_values = {1.0, 1.0625, 1.75, 2.5625};
    tick_values = {1.0, 1.5, 2.4375};
    CallStdcall(kLoop, {0});
    const float k1 = guest::ReadF32(0x22f1d4);
    // The period is 1.0625 / 4.25 = 0.25. The first frame used 0.0625 of it and sleeps 0.1875; the
    // second used all of it, leaving 0; the third used 0.125 and sleeps 0.125.
    const float w0 = static_cast<float>(double{k1} / 4.25 - (1.0625 - 1.0));
    const float w1 = static_cast<float>(double{k1} / 4.25 - (1.75 - 1.5));
    ASSERT_GT(w0, 0.015625f);
    ASSERT_LE(w1, 0.015625f);  // a long frame: sleep 0
    const float w2 = static_cast<float>(double{k1} / 4.25 - (2.5625 - 2.4375));
    EXPECT_EQ(sleeps, (std::vector<float>{w0, 0.0f, w2}));
    // A rate at the constant turns the limit off.
    sleeps.clear();
    // The stop test compares the tick count for equality with 3. With the old ticks kept, the
    // count would go on from 4 and never match, and the loop would not end.
    ticks.clear();
    clock_reads.clear();
    WriteWords(kExit, {0});
    max_rate = 0.015625;
    time_values = {1.0};
    tick_values = {1.25, 1.5, 1.75};
    CallStdcall(kLoop, {0});
    EXPECT_TRUE(sleeps.empty());
    // With the limit off, no 0x27420 reading follows the ticks; only the starting one remains.
    EXPECT_EQ(clock_reads, (std::vector<uint32_t>{0x27420, 0x4b100, 0x4b100, 0x4b100}));
}

}  // namespace TW_TEST_FILE_ID

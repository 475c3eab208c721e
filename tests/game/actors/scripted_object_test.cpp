// object72_t's tick (its events, its own per-tick virtual and the one-shot timer against the
// timer's formula on seeded random inputs, the quotient through the runtime's own
// float-to-integer conversion), its state-code run over statement handlers that switch
// states, stop or start latent actions, and its natives and latent-action polls.
#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "attached_objects_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kObjectTick = 0x1395a0, kRunStateCode = 0x139680;
constexpr uint32_t kActivate = 0x13a060, kSetTimer = 0x13a150, kWaitOuter631 = 0x13a230, kSleep633 = 0x13a310,
                   kWaitActor635 = 0x13a3f0, kWaitOuterLatent639 = 0x13a530;
constexpr uint32_t kPollOuterFlag = 0x1394a0, kPollSleep = 0x1394c0, kPollOuterLatent = 0x1394f0,
                   kPollWatchActor = 0x13a4f0;
// The value is 2^-7, which a float holds exactly, so casting it to float still gives the very
// limit and not a neighbour of it. The at-the-limit row and the std::nextafter row of the timer
// tests depend on that.
constexpr double kTimerOff = 0.0078125;    // [[0x2311d0]]
constexpr double kSleepScale = 0.0703125;  // [[0x2311c8]]
constexpr float kWatchedLimit = 0.4375f;   // [0x22a038]
constexpr uint32_t kCycleNesting = 0x2c5154, kTimingSwitch = 0x2c5180, kCycleTotal = 0x2c2ee4;
// A statement's opcode byte is also its index into kNativeTable, four bytes an entry: opcode 0x60
// finds its handler at kNativeTable + 0x180. A new opcode here needs a handler of its own in
// SetUp.
constexpr uint8_t kSwitchOp = 0x60, kPlainOp = 0x61, kStopOp = 0x62, kLatentOp = 0x63, kBigValueOp = 0x64;
// The number is larger than one byte can hold, so no statement opcode in the code bytes can select
// this entry of kNativeTable. It is reached through the latent word at +36 of the state frame,
// which indexes the same table.
constexpr uint32_t kPollNumber = 0x2a0;

// Expectations compare bit patterns, not values, so a result has to match in its last bit, and
// 0.0f and -0.0f count as different.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

// These live at namespace scope because the lambda set as GuestTimestampOverride captures nothing.
// The index is not checked against the array, so a test has to set it back to 0 before each run
// that takes stamps.
uint64_t stamps[4];
int next_stamp = 0;

// Sets up one object attached to an outer actor, with recording handlers in place of what the
// guest code calls. Tests write the object's fields or its state frame, call a guest routine, then
// compare memory and the recorded calls. The recording vectors grow across calls, so a test that
// runs several rows clears them between rows.
struct ScriptedObjectTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        // The guest routines read their limits from these addresses, while the tests compute
        // expectations from the same constants. Writing them here keeps both sides on one value.
        WriteDouble(0x2311d0, kTimerOff);
        WriteDouble(0x2311c8, kSleepScale);
        WriteFloat(0x22a038, kWatchedLimit);
        WriteWords(kTimingSwitch, {0});
        // Answers 1 for just the object named by probing_object. That starts as 0, so a test that
        // leaves it alone gets no tick event, and any event it sees comes from the timer.
        Fake(kProbing, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back("probe");
                 return c->ecx == probing_object ? 1u : 0u;
             }));
        // Slot 5 lies at byte offset 20 of the table. The delta is recorded as its bit pattern in
        // decimal, which lets it be compared exactly inside a string.
        WriteWords(vtable + 4 * 5, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                        order.push_back("own " + std::to_string(a[0]));
                                        EXPECT_EQ(c->ecx, object);
                                        return 0u;
                                    }))});
        WriteWords(vtable + 4 * 15, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                         activations.push_back(c->ecx);
                                         return 0u;
                                     }))});
        outer = NewActor();
        object = NewObject(outer);
        // The natives' tests use this zero-based frame directly: a native that starts a latent
        // action leaves its number at state + 36, and Latent() reads it back through object + 12.
        state = AllocData(64);
        WriteWords(object + 12, {state});
        // The statements of a state run, each recording the object it ran on, its frame
        // and the first word of its value.
        const auto statement = [this](const char* what, auto effect) {
            return FakeAt(Stdcall(2, [this, what, effect](GuestContext* c, const std::vector<uint32_t>& a) {
                // The record is taken before the effect runs, so it shows the frame, value and
                // nesting as the handler found them, even for a handler that then overwrites them.
                statements.push_back({std::string(what), c->ecx, a[0], ReadGuestU32(a[1]), ReadGuestU32(kCycleNesting)});
                effect(a[0], a[1]);
                PassHostGuardsAt(c, 0x60);
                return 0u;
            }));
        };
        // The word at +24 of the frame is what the run watches for a change of state. The counter
        // is raised before it is written and never set back within a test, so each switch stores a
        // value different from the one before, and the run cannot miss it.
        WriteWords(kNativeTable + 4 * kSwitchOp,
                   {statement("switch", [this](uint32_t f, uint32_t) { WriteGuestU32(f + 24, ++switches); })});
        WriteWords(kNativeTable + 4 * kPlainOp, {statement("plain", [](uint32_t, uint32_t) {})});
        // A run ends when the code pointer at +12 becomes 0, so this handler leaves nothing for a
        // later run to resume.
        WriteWords(kNativeTable + 4 * kStopOp, {statement("stop", [](uint32_t f, uint32_t) { WriteGuestU32(f + 12, 0); })});
        WriteWords(kNativeTable + 4 * kLatentOp,
                   {statement("latent", [](uint32_t f, uint32_t) { WriteGuestU32(f + 36, kPollNumber); })});
        // Fills 0x400 bytes, 256 words of one pattern, from the start of the value area. A smaller
        // area in the run's stack frame would have its neighbours overwritten.
        WriteWords(kNativeTable + 4 * kBigValueOp, {statement("big", [](uint32_t, uint32_t value) {
                       for (uint32_t i = 0; i < 0x400; i += 4) WriteGuestU32(value + i, 0x5C5C5C5C);
                   })});
        // The poll shares the handlers' signature and goes into the same record, so a test sees
        // its place among the statements. Its nesting is recorded as a plain 0 and is not a
        // reading of the counter.
        WriteWords(kNativeTable + 4 * kPollNumber,
                   {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       statements.push_back({"poll", c->ecx, a[0], ReadGuestU32(a[1]), 0});
                       if (poll_ends) WriteGuestU32(a[0] + 36, 0);
                       return 0u;
                   }))});
    }
    void TearDown() override {
        // The override outlives the fixture object, so it is taken down here; otherwise later
        // tests would keep drawing from the stamps array.
        GuestTimestampOverride = nullptr;
        AttachedObjectsFixture::TearDown();
    }
    // The object's state frame over `code` (the statements' opcodes), its latent word.
    uint32_t StateCode(const std::vector<uint8_t>& code, uint32_t latent = 0) {
        // The buffer has 64 bytes, so the opcode list must not be longer. Code that does not end
        // in a stop or a latent statement runs on into the bytes behind it unless the limit on
        // state changes ends the run.
        const uint32_t bytes = AllocData(64);
        WriteBytes(bytes, code.data(), code.size());
        const uint32_t f = NewStateFrame(object, bytes);
        WriteWords(f + 24, {0x57A7E000});
        WriteWords(f + 36, {latent});
        return f;
    }
    // The frame pointer is read anew on each call, so the result follows whatever frame the object
    // has now. With that pointer 0 this would read guest address 36, so call it only while a frame
    // is attached.
    uint32_t Latent() { return ReadGuestU32(ReadGuestU32(object + 12) + 36); }

    struct Statement {
        std::string what;
        uint32_t self, frame, value, nesting;
    };
    uint32_t outer = 0, object = 0, state = 0, probing_object = 0, switches = 0;
    bool poll_ends = false;
    std::vector<std::string> order;
    std::vector<uint32_t> activations;
    std::vector<Statement> statements;
};

// ---- the tick ----

TEST_F(ScriptedObjectTest, TimerFollowsItsFormulaOnRandomInputs) {
    std::mt19937 rng(254);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int fired = 0, kept = 0;
    for (int i = 0; i < 3000; ++i) {
        // The rate r is at least 0.01, above kTimerOff, so the timer is on in each round. The
        // counter c may already be past the rate, up to 1.25 r. Every third delta reaches up to 6
        // r, which gives quotients well above 1; the others stay within one rate and often do not
        // fire.
        const float r = 0.01f + 4.0f * unit(rng), c = r * 1.25f * unit(rng), d = r * (i % 3 == 0 ? 6.0f : 1.0f) * unit(rng);
        WriteWords(object + 56, {Bits(r), Bits(c)});
        events.clear();
        // The second argument is a recognisable filler: the tick does not read it, but it must be
        // passed so that the stack is balanced on return.
        CallThiscall(kObjectTick, object, {Bits(d), 0xA2A2A2A2});
        // The sum kept unrounded for the compare and the quotient; the counter as f32.
        const double t = static_cast<double>(c) + d;
        if (t < r) {
            ++kept;
            EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{Bits(r), Bits(static_cast<float>(t))})) << i;
            EXPECT_TRUE(events.empty()) << i;
            continue;
        }
        ++fired;
        // With r = 0.5, c = 0.25 and d = 1.0 the sum is 1.25 and the quotient 2.5, so n is 2 and
        // 0.25 is left in the counter. One event is sent, not two, and the rate becomes 0, which
        // turns the timer off.
        const int32_t n = static_cast<int32_t>(std::trunc(t / r));
        const float left = static_cast<float>(t - static_cast<double>(r) * n);
        EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{n != 0 ? 0u : Bits(r), Bits(left)})) << i;
        EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{EventOf(object, kTimerEvent)})) << i;
    }
    // Both counts must be well above zero, or a change to the ranges could leave one branch
    // untested while the test still passes.
    EXPECT_GT(fired, 500);
    EXPECT_GT(kept, 500);
}

TEST_F(ScriptedObjectTest, TimerAtOrBelowTheOffRateIsNotTouched) {
    for (const float r : {static_cast<float>(kTimerOff), 0.0f, -2.0f}) {
        WriteWords(object + 56, {Bits(r), Bits(7.5f)});
        // A delta of 100 would fire any running timer at once, so an unchanged counter of 7.5
        // shows that the routine left before adding it. The comparison is a strict greater-than,
        // which is why the limit itself counts as off.
        CallThiscall(kObjectTick, object, {Bits(100.0f), 0});
        EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{Bits(r), Bits(7.5f)})) << r;
    }
    // Just above it the timer runs.
    const float above = std::nextafter(static_cast<float>(kTimerOff), 1.0f);
    // The delta 0.001 stays below the rate of about 0.0078, so the timer counts without firing,
    // and the new counter is the delta itself.
    WriteWords(object + 56, {Bits(above), 0});
    CallThiscall(kObjectTick, object, {Bits(0.001f), 0});
    EXPECT_EQ(ReadGuestU32(object + 60), Bits(0.001f));
    EXPECT_TRUE(events.empty());
}

TEST_F(ScriptedObjectTest, TickSendsItsEventAndRunsTheOwnTickOfAnActiveObject) {
    const float delta = 0.0625f;
    WriteWords(object + 56, {0, 0});  // the timer off: its rate 0
    // The rows separate the two conditions: the event depends on probing alone, the own tick on
    // bit 1 of +48 alone. In the last row bit 0 is set without bit 1, and the own tick must stay
    // out.
    for (const auto& [probing, flags] : std::vector<std::pair<bool, uint32_t>>{{true, 0x3}, {false, 0x2}, {true, 0x1}}) {
        order.clear();
        events.clear();
        probing_object = probing ? object : 0;
        WriteWords(object + 48, {flags});
        CallThiscall(kObjectTick, object, {Bits(delta), 0xA2A2A2A2});
        std::vector<std::string> want{"probe"};
        if (flags & 2) want.push_back("own " + std::to_string(Bits(delta)));
        EXPECT_EQ(order, want);
        // The tick event's parameter block is the delta argument itself.
        EXPECT_EQ(EventsWithoutReturns(),
                  (probing ? std::vector<Event>{EventOf(object, kTickEvent, kStackTop - 8, Bits(delta))}
                           : std::vector<Event>{}));
    }
}

TEST_F(ScriptedObjectTest, TickGoesOnWhenItsEventFunctionsAreMissing) {
    // The lookup reports the miss and gives 0; each event still goes to slot 4 with 0, and
    // the own tick and the timer run as before: event, own tick, timer event.
    missing_function = true;
    probing_object = object;
    WriteWords(object + 48, {0x2});
    // The sum is 0.25 + 0.375 = 0.625 and the quotient by 0.5 is 1.25, so n is 1, the counter
    // keeps 0.125 and the rate is cleared. All these values are exact in a float.
    WriteWords(object + 56, {Bits(0.5f), Bits(0.25f)});
    const float delta = 0.375f;
    CallThiscall(kObjectTick, object, {Bits(delta), 0});
    EXPECT_EQ(order, (std::vector<std::string>{"probe", "own " + std::to_string(Bits(delta))}));
    EXPECT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{object, NameIndexOf(kTickEvent), 0},
                                                          {object, NameIndexOf(kTimerEvent), 0}}));
    EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{{object, 0, kStackTop - 8, 0, Bits(delta), 0},
                                                          {object, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{0, Bits(0.125f)}));
}

// ---- the state-code run ----

TEST_F(ScriptedObjectTest, StateRunStopsAtTheFifthChangeWithTheCodeWhereItStood) {
    // The fifth switch is the seventh statement, so the run stops there with the pointer at code +
    // 7. The sixth switch and the stop are left for the second run, which gets past that switch
    // because each run counts its changes from zero.
    const uint32_t f = StateCode({kPlainOp, kSwitchOp, kSwitchOp, kPlainOp, kSwitchOp, kSwitchOp, kSwitchOp, kSwitchOp,
                                  kStopOp});
    // The pointer must be read before the run, which advances it in place.
    const uint32_t code = ReadGuestU32(f + 12);
    CallThiscall(kRunStateCode, object, {Bits(0.125f)});
    ASSERT_EQ(statements.size(), 7u);
    EXPECT_EQ(ReadGuestU32(f + 12), code + 7);
    for (const Statement& s : statements) {
        EXPECT_EQ(s.self, object);
        EXPECT_EQ(s.frame, f);
        // Each handler is expected to find the run's delta in the first word of its value area.
        // The handlers used here do not write to that area, so the word is the same for all of
        // them.
        EXPECT_EQ(s.value, Bits(0.125f));
    }
    // The next run goes on from there.
    statements.clear();
    CallThiscall(kRunStateCode, object, {Bits(0.125f)});
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[1].what, "stop");
    EXPECT_EQ(ReadGuestU32(f + 12), 0u);
}

TEST_F(ScriptedObjectTest, StateRunPollsAPendingLatentActionFirst) {
    // A poll that does not end its wait: no statement runs.
    uint32_t f = StateCode({kPlainOp, kStopOp}, kPollNumber);
    CallThiscall(kRunStateCode, object, {Bits(0.25f)});
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0].what, "poll");
    EXPECT_EQ(std::vector<uint32_t>({statements[0].self, statements[0].frame, statements[0].value}),
              std::vector<uint32_t>({object, f, Bits(0.25f)}));
    EXPECT_EQ(Latent(), kPollNumber);
    // One that ends it: the statements run, up to one that starts another latent action.
    statements.clear();
    poll_ends = true;
    // Three records are expected: the poll, the plain statement and the latent one. The trailing
    // plain statement must not run, since the latent word is set again by then.
    f = StateCode({kPlainOp, kLatentOp, kPlainOp}, kPollNumber);
    CallThiscall(kRunStateCode, object, {Bits(0.25f)});
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[2].what, "latent");
    // The code begins 0x30 bytes past the pointer at +72 of the frame's node. Two one-byte
    // statements have been consumed, so the pointer stands at the trailing plain statement, where
    // a later run would resume.
    EXPECT_EQ(ReadGuestU32(f + 12), ReadGuestU32(ReadGuestU32(f + 4) + 72) + 0x30 + 2);
}

TEST_F(ScriptedObjectTest, StateRunCountsCyclesOnlyInTheOutermostRun) {
    struct Row {
        uint32_t timing, nesting, total_after;
    };
    // The upper halves of the stamps differ too, yet the expected total uses just the low 32 bits
    // of each.
    stamps[0] = 0x500000123;
    stamps[1] = 0x700000456;
    // Only rows with nesting 0 change the total. With timing on it becomes 1000 - 0x123 + 0x456 -
    // 34 = 1785; with timing off the stamps drop out but the 34 is still taken off, giving 966.
    // With nesting 2 the total stays 1000 whatever the switch says.
    for (const Row& r : std::vector<Row>{{0, 0, 1000 - 34}, {1, 0, 1000 - 0x123 + 0x456 - 34}, {1, 2, 1000}, {0, 2, 1000}}) {
        next_stamp = 0;
        GuestTimestampOverride = [] { return stamps[next_stamp++]; };
        statements.clear();
        WriteWords(kTimingSwitch, {r.timing});
        WriteWords(kCycleNesting, {r.nesting});
        WriteWords(kCycleTotal, {1000});
        StateCode({kPlainOp, kStopOp});
        CallThiscall(kRunStateCode, object, {Bits(0.5f)});
        EXPECT_EQ(ReadGuestU32(kCycleTotal), r.total_after) << r.timing << " " << r.nesting;
        EXPECT_EQ(ReadGuestU32(kCycleNesting), r.nesting);
        ASSERT_EQ(statements.size(), 2u);
        // The handlers see the nesting raised by one, and the check above finds it back at its old
        // value, so the run must undo its own increment.
        EXPECT_EQ(statements[0].nesting, r.nesting + 1);
    }
    // No state frame, or no code: nothing at all.
    WriteWords(kCycleNesting, {0});
    WriteWords(object + 12, {0});
    CallThiscall(kRunStateCode, object, {Bits(0.5f)});
    const uint32_t f = StateCode({kPlainOp});
    WriteWords(f + 12, {0});
    statements.clear();
    CallThiscall(kRunStateCode, object, {Bits(0.5f)});
    EXPECT_TRUE(statements.empty());
    // The 1000 is left over from the last row of the loop. Nesting is now 0, so a run that had got
    // as far as its accounting would have lowered it by at least the 34.
    EXPECT_EQ(ReadGuestU32(kCycleTotal), 1000u);
    EXPECT_EQ(ReadGuestU32(kCycleNesting), 0u);
}

TEST_F(ScriptedObjectTest, StateRunStatementValuesOfUpTo1024BytesStayInItsArea) {
    // The call checks that the saved registers and the guard chain come back.
    StateCode({kBigValueOp, kBigValueOp, kStopOp});
    CallThiscall(kRunStateCode, object, {Bits(0.5f)});
    // Reaching the stop after two full-sized values shows that neither write destroyed what the
    // run needs to go on.
    EXPECT_EQ(statements.size(), 3u);
}

// ---- natives and polls ----

TEST_F(ScriptedObjectTest, ActivateOnlyAnAttachedObjectAndOnlyOnce) {
    struct Row {
        uint32_t flags, flags_after;
        bool activated;
        uint32_t warning;
    };
    // Bit 0 of +48 marks the object as attached and bit 1 as active; bit 6 is there to show that
    // other bits survive. The row 0x42 is active but not attached and gets the same warning as
    // 0x40, so the attachment is checked before the activity. A warning of 0 stands for none.
    for (const Row& r : std::vector<Row>{{0x40, 0x40, false, 0x25a340}, {0x41, 0x43, true, 0}, {0x43, 0x43, false, 0x25a2f8},
                                         {0x42, 0x42, false, 0x25a340}}) {
        activations.clear();
        warnings.clear();
        WriteWords(object + 48, {r.flags});
        const uint32_t f = RunNative(kActivate, object, {});
        EXPECT_EQ(ReadGuestU32(object + 48), r.flags_after) << r.flags;
        EXPECT_EQ(activations, (r.activated ? std::vector<uint32_t>{object} : std::vector<uint32_t>{})) << r.flags;
        EXPECT_EQ(warnings, (r.warning ? std::vector<Warning>{{f, r.warning}} : std::vector<Warning>{})) << r.flags;
    }
}

TEST_F(ScriptedObjectTest, SetTimerTakesTheRateAndClearsTheCounter) {
    WriteWords(object + 56, {Bits(3.0f), Bits(2.0f)});
    RunNative(kSetTimer, object, {{{Bits(1.75f)}}});
    EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{Bits(1.75f), 0}));
    // The preset is recorded even though this call passes a rate, so the default goes in first and
    // the argument then replaces it.
    EXPECT_EQ(presets, (std::vector<uint32_t>{0}));
    RunNative(kSetTimer, object, {{}});  // left out: the preset 0
    EXPECT_EQ(ReadGuestU32(object + 56), 0u);
}

TEST_F(ScriptedObjectTest, WaitOnTheOuterClearsItsRestartBitsAndStartsOnlyWhileItRuns) {
    uint32_t live = 0;
    // The lambda captures live by reference, so each row below changes the answer without
    // installing the fake again.
    Fake(0x69440, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(c->ecx, outer);
             // The native keeps no locals: its guard lies right above the call's return address.
             EXPECT_EQ(ReadGuestU32(c->fs_base), c->esp + 4);
             return live;
         }));
    struct Row {
        uint32_t flags, live;
        float v72, v304;
        uint32_t flags_after;
        bool starts;
    };
    // Bits 3 and 4 of the outer's +40 are cleared together, but just when bit 4 is set: 0x1018
    // becomes 0x1000 while 0x1008 keeps its bit 3. The third row clears them although no wait
    // starts, so the clearing does not depend on the other tests. Equal values at +72 and +304 do
    // not start the wait.
    for (const Row& r : std::vector<Row>{{0x1018, 1, 1.0f, 2.0f, 0x1000, true},
                                         {0x1008, 1, 1.0f, 2.0f, 0x1008, true},
                                         {0x0010, 0, 1.0f, 2.0f, 0x0000, false},
                                         {0x0000, 1, 2.0f, 2.0f, 0x0000, false},
                                         {0x0000, 1, 2.5f, 2.0f, 0x0000, false}}) {
        live = r.live;
        WriteWords(outer + 40, {r.flags});
        WriteFloat(outer + 72, r.v72);
        WriteFloat(outer + 304, r.v304);
        // Without this reset a 631 left by an earlier row would pass for a wait started in this
        // one.
        WriteWords(state + 36, {0});
        RunNative(kWaitOuter631, object, {});
        EXPECT_EQ(ReadGuestU32(outer + 40), r.flags_after) << r.flags;
        EXPECT_EQ(Latent(), r.starts ? 631u : 0u) << r.flags;
    }
}

TEST_F(ScriptedObjectTest, SleepCountsDownAgainstItsFormula) {
    std::mt19937 rng(633);
    std::uniform_real_distribution<float> value(-0.5f, 4.0f);
    const uint32_t elapsed = AllocData(4);
    for (int i = 0; i < 2000; ++i) {
        // The first two rounds pin the edges, a sleep of zero and a poll with no time elapsed.
        // Later sleeps may also be negative, while the elapsed time never is.
        const float seconds = i == 0 ? 0.0f : value(rng), d = i == 1 ? 0.0f : std::fabs(value(rng)) * 0.5f;
        RunNative(kSleep633, object, {{{Bits(seconds)}}});
        ASSERT_EQ(Latent(), 633u);
        WriteFloat(elapsed, d);
        CallThiscall(kPollSleep, object, {frame, elapsed});
        const float left = static_cast<float>(static_cast<double>(seconds) - d);
        EXPECT_EQ(ReadGuestU32(object + 64), Bits(left)) << i;
        // The wait can end a little before the time is used up. With 1.0 left and 0.95 elapsed,
        // about 0.05 remains; 0.0703125 times 0.95 is about 0.067, which is larger, so it ends.
        // With 0.9 elapsed, 0.1 remains against about 0.063, and it goes on. The comparison uses
        // the remainder rounded to float, as stored at +64.
        EXPECT_EQ(Latent(), kSleepScale * d > left ? 0u : 633u) << seconds << " " << d;
    }
}

TEST_F(ScriptedObjectTest, WaitForAnActorDefaultsToTheOuterAndRefusesNone) {
    const uint32_t other = NewActor();
    RunNative(kWaitActor635, object, {{{other}}});
    EXPECT_EQ(ReadGuestU32(object + 68), other);
    EXPECT_EQ(Latent(), 635u);
    // The marker 0x1234 is no number this native stores, so it tells a fresh write of 635 apart
    // from the value left by the call before.
    WriteWords(state + 36, {0x1234});
    RunNative(kWaitActor635, object, {{}});
    EXPECT_EQ(presets, (std::vector<uint32_t>{outer}));
    EXPECT_EQ(ReadGuestU32(object + 68), outer);
    EXPECT_EQ(Latent(), 635u);
    WriteWords(state + 36, {0x1234});
    // An explicit 0 is not the same as an argument left out: it is refused with a warning, and
    // both the watched actor and the latent word keep their earlier values.
    const uint32_t f = RunNative(kWaitActor635, object, {{{0}}});
    EXPECT_EQ(warnings, (std::vector<Warning>{{f, 0x25a448}}));
    EXPECT_EQ(ReadGuestU32(object + 68), outer);
    EXPECT_EQ(Latent(), 0x1234u);
}

TEST_F(ScriptedObjectTest, WatchedActorPollEndsWhenItIsGoneOrDone) {
    const uint32_t watched = NewActor(), not_actor = NewObject(outer);
    Fake(0x53bf0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) { return a[0] == watched ? a[0] : 0u; }));
    struct Row {
        uint32_t actor, flags;
        float value;
        bool ends;
    };
    const float above = std::nextafter(kWatchedLimit, 1.0f);
    // The wait goes on only when the cast succeeds, bit 0 of +392 is clear and +1128 is strictly
    // above the limit. The first row meets all three with bit 1 set, to show that this bit does
    // not matter; the others each fail at one or more points.
    for (const Row& r : std::vector<Row>{{watched, 0x2, above, false},
                                         {watched, 0x1, above, true},
                                         {watched, 0x0, kWatchedLimit, true},
                                         {watched, 0x0, -3.0f, true},
                                         {not_actor, 0x0, above, true},
                                         {0, 0, above, true}}) {
        WriteWords(object + 68, {r.actor});
        // With no actor these writes would land at guest addresses 392 and 1128. The object that
        // is not an actor does get passing values, so its failed cast is the sole reason for its
        // wait to end.
        if (r.actor != 0) {
            WriteWords(r.actor + 392, {r.flags});
            WriteFloat(r.actor + 1128, r.value);
        }
        WriteWords(state + 36, {635});
        CallThiscall(kPollWatchActor, object, {0xF4A3E000, 0x4E5B0000});
        EXPECT_EQ(Latent(), r.ends ? 0u : 635u) << r.actor << " " << r.flags << " " << r.value;
    }
}

TEST_F(ScriptedObjectTest, WaitsOnTheOutersFlagAndLatentAction) {
    // A literal reading of an outer without a state frame would find this word at guest
    // address 36.
    WriteWords(36, {0x36363636});
    const uint32_t outer_state = AllocData(64);
    struct Row {
        uint32_t outer_frame, outer_latent;
        bool starts;
    };
    for (const Row& r : std::vector<Row>{{outer_state, 0x2a5, true}, {outer_state, 0, false}, {0, 0, false}}) {
        WriteWords(outer + 12, {r.outer_frame});
        WriteWords(outer_state + 36, {r.outer_latent});
        // The word starts at 0 so that a 639 can come only from the native; it is then set to 639
        // by hand, so the poll is tested even in rows where the native started nothing.
        WriteWords(state + 36, {0});
        RunNative(kWaitOuterLatent639, object, {});
        EXPECT_EQ(Latent(), r.starts ? 639u : 0u) << r.outer_frame << " " << r.outer_latent;
        // Its poll ends the wait once the outer has no latent action.
        WriteWords(state + 36, {639});
        CallThiscall(kPollOuterLatent, object, {0xF4A3E000, 0x4E5B0000});
        EXPECT_EQ(Latent(), r.outer_latent != 0 ? 639u : 0u) << r.outer_frame << " " << r.outer_latent;
    }
    // The flag poll ends once the outer's bit 3 of +40 is set.
    for (const auto& [flags, ends] : std::vector<std::pair<uint32_t, bool>>{{0x08, true}, {0xF7, false}, {0x18, true}}) {
        // The value 0xF7 has each low bit set except bit 3 and must keep the wait, while 0x18
        // shows that bit 4 beside it does not hold the wait back.
        WriteWords(outer + 40, {flags});
        WriteWords(state + 36, {631});
        CallThiscall(kPollOuterFlag, object, {0xF4A3E000, 0x4E5B0000});
        EXPECT_EQ(Latent(), ends ? 0u : 631u) << flags;
    }
}

// The name funclets of the post-load, the static constructor and the five guarded natives,
// entered as the runtime enters them in a frame of their routine: the routine's name
// appended (a native's also its script position, from its frame argument at ebp+8), then
// the exception in flight thrown on.
TEST_F(ScriptedObjectTest, NameFuncletsAppendTheirRoutinesNameAndRethrow) {
    Fake(0x302a0, Recorder(4, &history));  // the script position has three values
    const uint32_t ebp = kStackTop - 0x200;
    const uint32_t script = AllocData(16), script_node = AllocData(128), script_object = AllocData(64),
                   code_start = AllocData(256);
    WriteWords(script_node + 72, {code_start});
    // The reported position is the current code pointer at +12 less the code start held at +72 of
    // the node, here 0x29. The words at +4 and +8 supply the node and the object whose full names
    // are printed.
    WriteWords(script, {0x0F0F0F0F, script_node, script_object, code_start + 0x29});
    WriteWords(ebp + 8, {script});
    struct Row {
        uint32_t entry, name;
        bool native;
    } rows[] = {{0x139582, 0x25a148, false}, {0x13ac2f, 0x25a568, false}, {0x13a0f6, 0x25a2c0, true},
                {0x13a1d8, 0x25a38c, true},  {0x13a2c0, 0x25a3b8, true},  {0x13a397, 0x25a3e8, true},
                {0x13a49d, 0x25a40c, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(r.entry, ebp, ebp - 0x100);
        if (r.native) {
            ExpectLines(history,
                        {{0x229994, r.name}, {0x22f488, FullName(script_object), FullName(script_node), 0x29}});
            // A native appends a second line before it throws, so its throw returns at entry +
            // 0x4a, against entry + 0x1b for the two plain funclets. The first append sits at the
            // same offset in both kinds.
            EXPECT_EQ(history[1].return_address, r.entry + 0x3e);
            EXPECT_EQ(t.return_address, r.entry + 0x4a);
        } else {
            ExpectLines(history, {{0x229994, r.name}});
            EXPECT_EQ(t.return_address, r.entry + 0x1b);
        }
        EXPECT_EQ(history[0].return_address, r.entry + 0xf);
        EXPECT_EQ(t.object, 0u);  // the exception in flight, not a new one
        EXPECT_EQ(t.throw_info, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID

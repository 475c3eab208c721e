// The engine's frame loop over a fake clock, engine and client: time and tick, frames per
// second, the rate cap, the memory minimum, the start-up modes' first-frame work and the
// synthetic input; and its guard funclets.
#include <deque>

#include "guest/engine/platform/seconds_clock.h"
#include "runtime/instructions.h"

#include "client_fakes.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kRunning = 0x2c5144, kExitRequest = 0x2c514c, kMode = 0x477d80, kLowestFreeKb = 0x29b600,
                   kMovieActive = 0x479044, kLogHook = 0x2c2f08;
// The window does double duty: the frame rate is renewed once more than 0.75 s have passed, and
// the rate cap takes 0.75 divided by the rate as its period, so a rate of 20 gives 0.0375 s.
constexpr double kWindow = 0.75, kLowestCapRate = 3.5;
// The floor is 1/128, exact in binary, which lets a case land precisely on the boundary.
constexpr float kSleepFloor = 0.0078125f, kPortCorrection = 1234.5f;

// One synthetic input call as the engine received it. The defaulted comparison lets whole vectors
// be checked at once.
struct Synthetic {
    uint32_t viewport, key, action;
    float delta;
    bool operator==(const Synthetic&) const = default;
};

// Runs the loop against scripted clocks, memory readings and a fake engine, client and viewport.
// The tests fill the queues, call Run and then look at what the fakes recorded.
class EngineLoopTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        WriteWords(0x296190, {0x10C0DE10});
        WriteDouble(0x22fdb8, 4294967296.0 * 1.5);
        WriteDouble(0x22f438, kWindow);
        WriteDouble(0x2311d0, kLowestCapRate);
        WriteFloat(0x22a038, kSleepFloor);
        WriteFloat(0x2353f8, kPortCorrection);
        // Starting at the largest signed value lets a first reading replace it: the default of
        // 0x7FFFFFFF free bytes comes to 2097151 KB, which is smaller.
        WriteWords(kLowestFreeKb, {0x7FFFFFFF});
        for (uint32_t global : {kRunning, kExitRequest, kLogHook, 0x2c5180u, 0x2c2f14u}) WriteGuestU32(global, 0);
        WriteGuestU8(kMovieActive, 0);
        engine = AllocData(128);
        const uint32_t vtable = AllocData(4 * 64);
        WriteWords(engine, {vtable});
        // A negative rate cannot come from counting frames, so seeing it in fps_seen shows that
        // the loop has not yet written a rate.
        WriteFloat(engine + 100, -7.25f);
        WriteWords(vtable + 88, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       deltas.push_back(AsFloat(a[0]));
                       EXPECT_EQ(ReadGuestU32(kRunning), 1u);  // set before the first frame
                       fps_seen.push_back(guest::ReadF32(engine + 100));
                       log.push_back("tick");
                       // The tick is what ends a run: with frames set to 3, the third call raises
                       // the exit request and the loop finishes that frame before it leaves.
                       if (deltas.size() >= frames) WriteGuestU32(kExitRequest, 1);
                       return 0u;
                   }))});
        WriteWords(vtable + 124, {FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       inputs.push_back({a[0], a[1], a[2], AsFloat(a[3])});
                       return 0u;
                   }))});
        // Floating-point results travel on the x87 stack, so this fake pushes the value there and
        // removes the return address by hand.
        WriteWords(vtable + 152, {FakeAt([this](GuestContext* c) {
                       guest::FpuPush(c, max_rate);
                       c->esp += 4;
                   })});
        client = AllocData(256);
        viewport = AllocData(64);
        event_object = AllocData(16);
        const uint32_t event_vtable = AllocData(32);
        WriteWords(event_object, {event_vtable});
        // The first argument must be the 0xF00C that the lookup at 0x37290 returns, which ties the
        // event to that lookup. The logged number is the word the second argument points to: 0 in
        // mode 0, 1 in mode 4.
        WriteWords(event_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 0xF00Cu);
                       log.push_back("event " + std::to_string(ReadGuestU32(a[1])));
                       return 0u;
                   }))});
        WriteWords(viewport + 52, {event_object});
        const uint32_t array = AllocData(16);
        WriteWords(array, {viewport});
        WriteWords(client + 44, {array, 1, 1});
        // Completes the chain the loop follows: engine + 64 to the client, client + 44 to the
        // array, its first entry to the viewport, and viewport + 52 to the event object.
        WriteWords(engine + 64, {client});
        Fake(0x16e540, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        // The answer is taken from object220, which stays 0 unless a test sets it; zero stands for
        // an engine that is not of that class.
        Fake(0x16e5a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], engine);
                 return object220;
             }));
        Fake(0x1724a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, event_object);
                 log.push_back("send " + std::to_string(a[0]));
                 return 0u;
             }));
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, event_object);
                 EXPECT_EQ(a[0], 841u);
                 EXPECT_EQ(a[1], 0u);
                 return 0xF00Cu;
             }));
        // The name and the expected this pointer are captured by value, since the handlers run
        // after SetUp has returned.
        auto logged = [this](std::string what, uint32_t expected_this) {
            return Stdcall(0, [this, what, expected_this](GuestContext* c, const std::vector<uint32_t>&) {
                EXPECT_EQ(c->ecx, expected_this) << what;
                log.push_back(what);
                return 0u;
            });
        };
        Fake(0x16bb00, logged("close", client));
        Fake(0x16c1e0, logged("open", client));
        Fake(0x16fc60, logged("finish", 0x477d90));
        Fake(0x171620, logged("wait", 0x477d90));
        Fake(0x17d3a2, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("sleep " + std::to_string(a[0]));
                 // Clears the movie flag when the count reaches zero. A test that raises the flag
                 // must first set movie_sleeps to 1 or more, because a count starting at 0 turns
                 // negative and the flag would stay up.
                 if (--movie_sleeps == 0) WriteGuestU8(kMovieActive, 0);
                 return 0u;
             }));
        // Counts the zero-length waits with the second argument set; the tests expect one for each
        // frame run.
        Fake(0x17d324, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], 1u);
                 ++alertable_waits;
                 return 0u;
             }));
        // Supplies the time of each frame from a queue. Running dry fails the expectation but
        // still pushes 0.0, which keeps the x87 stack balanced.
        Fake(0x4b100, [this](GuestContext* c) {
            EXPECT_FALSE(ticks.empty());
            guest::FpuPush(c, ticks.empty() ? 0.0 : ticks.front());
            if (!ticks.empty()) ticks.pop_front();
            c->esp += 4;
        });
        // A second queue feeds the other clock, read for the loop's starting time and again by the
        // rate cap after a tick.
        Fake(0x27420, [this](GuestContext* c) {
            EXPECT_FALSE(times.empty());
            guest::FpuPush(c, times.empty() ? 0.0 : times.front());
            if (!times.empty()) times.pop_front();
            c->esp += 4;
        });
        Fake(0x4b040, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 sleeps.push_back(AsFloat(a[0]));
                 return 0u;
             }));
        // Checks the record's length word of 32 before answering, then stores the free bytes at
        // offset 12. Without scripted values it reports plenty of memory.
        Fake(0x17d118, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 const uint32_t bytes = free_bytes.empty() ? 0x7FFFFFFF : free_bytes.front();
                 if (!free_bytes.empty()) free_bytes.pop_front();
                 WriteGuestU32(a[0] + 12, bytes);
                 return 0u;
             }));
    }

    // Enters the loop once and checks what must hold on every return: the stack pointer, the
    // preserved registers, the guard chain and the cleared running flag.
    void Run(uint32_t mode, size_t frame_count) {
        WriteGuestU32(kMode, mode);
        frames = frame_count;
        // Default frame times are 100.01, 100.02 and so on, just after the default starting time
        // of 100.0.
        if (ticks.empty())
            for (size_t i = 0; i < frame_count; ++i) ticks.push_back(100.0 + 0.01 * static_cast<double>(i + 1));
        // One reading is enough by default: with max_rate at 0 the cap does not ask for the time
        // again.
        if (times.empty()) times.push_back(100.0);
        // The engine arrives in edi: entered by hand, with the same checks as CallCdecl.
        PrepareCall({});
        ctx.edi = engine;
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(0x174590)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, engine);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(ReadGuestU32(kRunning), 0u);
    }
    // Picks the log entries that begin with one of the given words and keeps their order, so
    // "event" also finds "event 1". Tests use it to look past entries they do not care about.
    std::vector<std::string> Only(std::initializer_list<std::string> kinds) {
        std::vector<std::string> out;
        for (const std::string& l : log)
            for (const std::string& k : kinds)
                if (l.rfind(k, 0) == 0) out.push_back(l);
        return out;
    }

    uint32_t engine = 0, client = 0, viewport = 0, event_object = 0, object220 = 0;
    size_t frames = 0;
    double max_rate = 0.0;
    int movie_sleeps = 0, alertable_waits = 0;
    std::deque<double> ticks, times;
    std::deque<uint32_t> free_bytes;
    std::vector<float> deltas, fps_seen, sleeps;
    std::vector<Synthetic> inputs;
    std::vector<std::string> log;
};

TEST_F(EngineLoopTest, AnExitRequestBeforeEntryRunsNoFrame) {
    WriteGuestU32(kExitRequest, 1);
    WriteGuestU32(kRunning, 0);
    // With a frame count of 0 no tick times are queued, so a frame run by mistake would also fail
    // in the clock fake. The client is still opened, because the start-up work comes before the
    // first look at the exit request.
    Run(1, 0);
    EXPECT_TRUE(deltas.empty());
    EXPECT_EQ(alertable_waits, 0);
    EXPECT_EQ(Only({"open", "close"}), (std::vector<std::string>{"open"}));
}

TEST_F(EngineLoopTest, TicksWithTheElapsedTimeAndUpdatesTheRateOnlyPastTheWindow) {
    // The rate is noted as each tick begins, so the 4.0 worked out in the frame at 101.0 first
    // shows in the fifth tick. The last two frames lie only 0.1 and 0.2 s into the next window and
    // leave it alone.
    ticks = {100.25, 100.5, 100.75, 101.0, 101.1, 101.2};
    Run(1, 6);
    ASSERT_EQ(deltas.size(), 6u);
    // The list starts with the loop's own starting time, so that entry i + 1 minus entry i is the
    // delta of frame i.
    const double t[] = {100.0, 100.25, 100.5, 100.75, 101.0, 101.1, 101.2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(deltas[i], static_cast<float>(t[i + 1] - t[i])) << i;
    // 100.75 is exactly the window's end: no update; 101.0 is past it: 4 frames in 1.0 s.
    EXPECT_EQ(fps_seen, (std::vector<float>{-7.25f, -7.25f, -7.25f, -7.25f, 4.0f, 4.0f}));
    EXPECT_EQ(alertable_waits, 6);
}

TEST_F(EngineLoopTest, TheRateCapSleepsTheRestOfThePeriod) {
    struct Case {
        double rate, elapsed;  // time_seconds after the tick, minus the frame's time
        bool sleeps;
        double expected;
    };
    // Worked through for the first row: the period is 0.75 / 20 = 0.0375 s, 0.01 s of it has gone,
    // and the remaining 0.0275 s is above the floor and is slept in full.
    const Case cases[] = {
        {20.0, 0.01, true, kWindow / 20.0 - 0.01},
        {kLowestCapRate, 0.0, false, 0},
        {0.0, 0.0, false, 0},
        {3.5000002, 0.0, true, kWindow / static_cast<float>(3.5000002)},
        {20.0, 1.0, true, 0.0},                                  // the frame took longer than the period
        {24.0, kWindow / 24.0 - kSleepFloor, true, 0.0},         // exactly at the floor: no sleep
        {24.0, kWindow / 24.0 - 2 * kSleepFloor, true, kSleepFloor * 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        WriteGuestU32(kExitRequest, 0);
        deltas.clear();
        sleeps.clear();
        max_rate = c.rate;
        ticks = {100.5};
        // The first reading starts the loop; the second is what the cap sees after the tick, so
        // the frame appears to have taken c.elapsed seconds.
        times = {100.0, 100.5 + c.elapsed};
        Run(1, 1);
        // A rate at or below 3.5 makes no sleep call at all, which differs from the sleep of zero
        // that a late frame gets.
        if (!c.sleeps) {
            EXPECT_TRUE(sleeps.empty());
            continue;
        }
        ASSERT_EQ(sleeps.size(), 1u);
        // The rate is narrowed to float before dividing. 3.5000002 still rounds to the next float
        // above 3.5, so its row stays on the capped side.
        const float rate = static_cast<float>(c.rate);
        const double d = kWindow / rate - ((100.5 + c.elapsed) - 100.5);
        // The comparison with the floor is strict. At 24 the period is 0.03125; with 0.0234375
        // gone, exactly 0.0078125 remains, and the sleep becomes 0.
        EXPECT_EQ(sleeps[0], d > kSleepFloor ? static_cast<float>(d) : 0.0f);
    }
}

TEST_F(EngineLoopTest, TheMemoryMinimumTakesOnlySmallerSignedValues) {
    WriteGuestU32(kLowestFreeKb, 5000);
    // In KB these are 6000, 4000 with the odd bytes dropped, 4000 again, and 2359296. The last has
    // its top bit set: a signed shift would make it negative and it would wrongly become the
    // minimum.
    free_bytes = {6000u << 10, (4000u << 10) | 1023, 4000u << 10, 0x90000000u};
    Run(1, 4);
    EXPECT_EQ(ReadGuestU32(kLowestFreeKb), 4000u);
    // Compared signed: a negative minimum is never replaced.
    WriteGuestU32(kExitRequest, 0);
    deltas.clear();
    WriteGuestU32(kLowestFreeKb, 0xFFFFFFFFu);
    free_bytes = {3000u << 10};
    Run(1, 1);
    EXPECT_EQ(ReadGuestU32(kLowestFreeKb), 0xFFFFFFFFu);
}

TEST_F(EngineLoopTest, ModeZeroFinishesTheLoadingScreenOnTheFirstFrameOnly) {
    WriteGuestU8(kMovieActive, 1);
    movie_sleeps = 2;
    WriteGuestU32(client + 232, 0xFFFFFFFFu);
    Run(0, 3);
    // The loading screen is closed before the first tick. After that tick the loop sleeps 30 at a
    // time until the movie ends, then finishes, waits and closes the client's screen; the later
    // frames only tick.
    EXPECT_EQ(Only({"close", "open", "event", "send", "tick", "sleep", "finish", "wait"}),
              (std::vector<std::string>{"close", "event 0", "tick", "sleep 30", "sleep 30", "finish", "wait", "close",
                                        "tick", "tick"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].format, 0x261464u);
    EXPECT_EQ(lines[0].device, 0x10C0DE10u);
    // The port word of 0xFFFFFFFF would bring synthetic input in the other modes, so an empty list
    // shows that mode 0 leaves it out.
    EXPECT_TRUE(inputs.empty());
}

TEST_F(EngineLoopTest, OtherModesFeedTheSyntheticInputFromTheSecondFrame) {
    struct Case {
        uint32_t mode, no_controller, port, object220_flag;
        std::vector<std::string> set_up;
        bool input;
    };
    // In these rows input is fed when the port word is 0xFFFFFFFF or the no_controller word is
    // set; port 2 with that word clear gets none. Mode 4 sends the event, while modes 1 and 3 send
    // when the object's flag is set.
    const Case cases[] = {
        {4, 0, 0xFFFFFFFFu, 0, {"open", "event 1"}, true},
        {4, 1, 2, 0, {"open", "event 1"}, true},
        {4, 0, 2, 0, {"open", "event 1"}, false},
        {1, 0, 0xFFFFFFFFu, 1, {"open", "send 0"}, true},
        {2, 0, 0xFFFFFFFFu, 0, {"open"}, true},
        {3, 1, 3, 1, {"open", "send 0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        WriteGuestU32(kExitRequest, 0);
        deltas.clear();
        log.clear();
        inputs.clear();
        // The flag sits in the last word of a 220-byte object, at offset 216.
        const uint32_t object = AllocData(220);
        WriteWords(object + 216, {c.object220_flag});
        object220 = object;
        WriteWords(client + 204, {c.no_controller});
        WriteWords(client + 232, {c.port});
        Run(c.mode, 3);
        EXPECT_EQ(Only({"open", "close", "event", "send"}), c.set_up);
        if (!c.input) {
            EXPECT_TRUE(inputs.empty());
            continue;
        }
        // The port is loaded as a signed number and corrected when negative: 0xFFFFFFFF becomes -1
        // + 1234.5 = 1233.5, while port 2 stays 2.0. The odd constant shows that the loop reads
        // the correction from memory.
        const double value = static_cast<double>(static_cast<int32_t>(c.port)) +
                             (static_cast<int32_t>(c.port) < 0 ? kPortCorrection : 0.0f);
        const Synthetic expected{viewport, 254, 1, static_cast<float>(value)};
        // Three frames give two inputs, because the first frame feeds none.
        EXPECT_EQ(inputs, (std::vector<Synthetic>{expected, expected}));
    }
    // Not of the engine class: no event.
    WriteGuestU32(kExitRequest, 0);
    log.clear();
    deltas.clear();
    object220 = 0;
    Run(1, 1);
    EXPECT_EQ(Only({"open", "close", "event", "send"}), (std::vector<std::string>{"open"}));
}

// The optional second tickable object is ticked after the engine with the same delta.
TEST_F(EngineLoopTest, TheSecondTickableGetsTheEnginesDelta) {
    const uint32_t second = AllocData(8), second_vtable = AllocData(4 * 32);
    WriteWords(second, {second_vtable});
    std::vector<float> second_deltas;
    WriteWords(second_vtable + 88, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, second);
                   second_deltas.push_back(AsFloat(a[0]));
                   log.push_back("second");
                   return 0u;
               }))});
    WriteGuestU32(0x2c2f14, second);
    // Both steps, 0.375 and 0.4375, are exact in float, so the deltas can be compared without a
    // tolerance.
    ticks = {100.375, 100.8125};
    Run(1, 2);
    WriteGuestU32(0x2c2f14, 0);
    EXPECT_EQ(second_deltas, deltas);
    EXPECT_EQ(second_deltas, (std::vector<float>{0.375f, 0.4375f}));
    EXPECT_EQ(Only({"tick", "second"}), (std::vector<std::string>{"tick", "second", "tick", "second"}));
}

TEST_F(EngineLoopTest, TheLogHookLearnsTheEngineAndTheEventObject) {
    const uint32_t hook = AllocData(32);
    WriteGuestU32(kLogHook, hook);
    Run(1, 1);
    // The hook is given an address 40 bytes inside the engine object, not the engine pointer
    // itself.
    EXPECT_EQ(ReadGuestU32(hook + 20), engine + 40);
    EXPECT_EQ(ReadGuestU32(hook + 24), event_object);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].format, 0x261494u);
}

// Kept at namespace scope because the override below captures nothing and so cannot reach a local
// or a fixture member.
std::deque<uint64_t> cycle_counts;

TEST_F(EngineLoopTest, TheTimingFlagTakesTheCycleCounterAsAnUnsignedCount) {
    // Each half is loaded signed and, when negative, corrected by the image's constant K
    // (1.5 x 2^32 here, so that a plain unsigned conversion gives other times); the high
    // half is scaled by K. The counts: a negative low half, a negative high half, both.
    cycle_counts = {0x00000003'80000010ull, 0x80000001'00000020ull, 0xC0000000'F0000000ull};
    GuestTimestampOverride = [] {
        const uint64_t count = cycle_counts.front();
        cycle_counts.pop_front();
        return count;
    };
    const float seconds_per_cycle = 1.0f / 733333333.0f;
    WriteGuestU32(0x2c5180, 1);
    WriteFloat(0x296428, seconds_per_cycle);
    const double k = 4294967296.0 * 1.5;
    // Works out the expected seconds the way the loop does. For the first count the high half is 3
    // and the low half is -2147483632 + K = 4294967312.
    auto seconds = [&](uint64_t count) {
        double high = static_cast<int32_t>(count >> 32), low = static_cast<int32_t>(count & 0xFFFFFFFFu);
        if (high < 0) high += k;
        if (low < 0) low += k;
        return (high * k + low) * static_cast<double>(seconds_per_cycle);
    };
    // Must be computed before the run, since the override takes counts off the queue. The first
    // entry is the starting time, which still comes from the ordinary clock.
    const std::vector<double> times = {100.0, seconds(cycle_counts[0]), seconds(cycle_counts[1]),
                                       seconds(cycle_counts[2])};
    ticks = {1.0, 2.0, 3.0};
    Run(1, 3);
    // The override outlives this test unless it is removed, and the next reading would then take
    // from an empty queue.
    GuestTimestampOverride = nullptr;
    ASSERT_EQ(deltas.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(deltas[i], static_cast<float>(times[i + 1] - times[i])) << i;
    EXPECT_EQ(ticks.size(), 3u);  // tick_seconds untouched
}

// Halves of 0 and halves with only their top bit set: only a negative half is corrected.
TEST_F(EngineLoopTest, TheCycleCountCorrectsOnlyNegativeHalves) {
    const double k = 4294967296.0 * 1.5;
    // A quarter is exact in binary, so narrowing the factor to float costs nothing and equality
    // can be demanded.
    const float seconds_per_cycle = 0.25f;
    WriteDouble(0x22fdb8, k);
    WriteFloat(0x296428, seconds_per_cycle);
    // The corrected halves are written out by hand rather than computed from the count. In the
    // last row both come to -2147483648 + K = 4294967296.
    struct Row {
        uint64_t count;
        double high, low;  // the halves as corrected
    } rows[] = {
        {0x00000000'00000000ull, 0, 0},
        {0x00000007'00000000ull, 7, 0},
        {0x00000000'00000009ull, 0, 9},
        {0x80000000'80000000ull, -2147483648.0 + k, -2147483648.0 + k},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        // Static so that the capture-free override can read it. It is assigned separately because
        // an initialiser would run for the first row alone.
        static uint64_t count;
        count = r.count;
        GuestTimestampOverride = [] { return count; };
        EXPECT_EQ(guest::seconds_clock::CycleCountSeconds(&ctx), (r.high * k + r.low) * double{seconds_per_cycle});
    }
    GuestTimestampOverride = nullptr;
}

TEST_F(EngineLoopTest, ANullEngineStopsAtTheAssertion) {
    std::vector<uint32_t> args;
    Fake(0x31720, [&](GuestContext* c) {
        args = ReadWords(c->esp + 4, 3);
        // Throwing keeps control from returning to the routine, which would go on with a null
        // engine. The arguments are copied first, from just above the return address.
        throw 1;
    });
    PrepareCall({});
    ctx.edi = 0;
    EXPECT_THROW(LookupGuestFunction(0x174590)(&ctx), int);
    EXPECT_EQ(args, (std::vector<uint32_t>{0x247700, 0x2614b8, 330}));
}

class EngineLoopFuncletTest : public EngineFixture {};

// The first region's pair is 17 and 7 bytes long: its rethrow returns at its own end and
// its name funclet runs the second region's name funclet's calls; the second region's
// rethrow is 17 bytes too.
TEST_F(EngineLoopFuncletTest, EachRegionAppendsItsNameAndRethrows) {
    // Like the pairs of the client routines, but the regions differ in length and share code, so
    // the expected return addresses are given per row.
    struct Funclets {
        uint32_t rethrow, unwind, name_text, throw_return, calls_of;  // calls_of: whose append and throw
    };
    const Funclets funclets[] = {{0x17490a, 0x17491b, 0x261444, 0x17491b, 0x174933},
                                 {0x174922, 0x174933, 0x26142c, 0x174933, 0x174933},
                                 {0x174955, 0x174969, 0x261418, 0x174969, 0x174969}};
    const uint32_t frame = kStackTop - 0x400;
    for (const Funclets& f : funclets) {
        SCOPED_TRACE(::testing::Message() << std::hex << f.unwind);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, frame, frame - 0x100);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        EXPECT_EQ(history[0].return_address, f.calls_of + 0xF);
        EXPECT_EQ(t.object, 0u);
        // The throw returns 12 bytes after the append did, in the same funclet; for the first
        // region both lie in the second region's code.
        EXPECT_EQ(t.return_address, f.calls_of + 0x1B);
        WriteGuestU32(frame - 0x18, 0xCA7C4ED0 + f.rethrow);
        t = EnterUntilThrow(f.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        // The three rethrow funclets pass the same type description, whatever their length.
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0 + f.rethrow);
        EXPECT_EQ(t.return_address, f.throw_return);
    }
}

}  // namespace

// The client's frame work (viewports, the client's movie, the device service, the frame
// statistic, the rumble) and the rumble request with its clamps.
#include <cmath>

#include "client_fakes.h"
#include "runtime/instructions.h"
#include "support/runtime_ftol.h"

namespace {

constexpr uint32_t kTick = 0x16d610, kStat = 0x16db70, kRequest = 0x16d820;
// These guest routines are replaced in SetUp. That includes the controller poll and the motor
// driver, so a frame or a request is tested by the calls it makes to them.
constexpr uint32_t kCastViewport = 0x16c740, kAssertFail = 0x31720, kTickSeconds = 0x4b100,
                   kTimeSeconds = 0x27420, kMovieStep = 0x17bc00, kMovieStart = 0x17bc60, kMovieStop = 0x16be10,
                   kPoll = 0x16bef0, kSetRumble = 0x16cbd0, kClamp = 0x21e60, kFtol = 0x18e9bc, kNoop = 0x4b140;
constexpr uint32_t kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428, kCycleScale = 0x22fdb8, kPrevious = 0x477770, kShare = 0x47774c,
                   kShareScale = 0x24ecf8, kZero = 0x22a038, kHighestMotor = 0x2311c0, kLowestFrequency = 0x240334;
// The bounds are read from guest memory, and these values make that visible: with 0.0625 stored at
// kZero, a clamp to a literal 0 would give a different answer.
constexpr float kSecondsPerCycleValue = 3.0e-9f, kZeroValue = 0.0625f, kHighestMotorValue = 50000.75f,
                kLowestFrequencyValue = 0.375f;
constexpr double kShareScaleValue = 1000.5;

// Runs one client frame at a time with its helpers replaced by fakes that write to log in call
// order. Two clocks are kept apart: clock advances while viewports run and measures their time,
// and stat_now is set by hand and measures the whole frame.
class ClientFrameTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        WriteFloat(kSecondsPerCycle, kSecondsPerCycleValue);
        WriteDouble(kShareScale, kShareScaleValue);
        WriteDouble(kCycleScale, 4294967296.0);  // the image's unsigned-conversion constant
        WriteFloat(kZero, kZeroValue);
        WriteFloat(kHighestMotor, kHighestMotorValue);
        WriteFloat(kLowestFrequency, kLowestFrequencyValue);
        WriteWords(kTimingFlag, {0});
        viewport_vtable = AllocData(4 * 64);
        WriteWords(viewport, {viewport_vtable});
        // Slot 36 of the viewport's method table is its frame call.
        WriteWords(viewport_vtable + 4 * 36, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 0u);
                       log.push_back("frame");
                       clock += 0.25;  // each viewport frame takes a quarter second
                       return 0u;
                   }))});
        Fake(kCastViewport, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("cast");
                 // Hands the object back unchanged, so the viewport called next is the one from
                 // the list. A "cast" entry precedes each "frame".
                 return a[0];
             }));
        Fake(kAssertFail, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Records and returns, so the frame carries on after a failed assertion.
                 asserts.push_back(a);
                 return 0u;
             }));
        Fake(kTickSeconds, [this](GuestContext* c) {
            // A double is returned on the FPU stack, not in eax. This fake is not wrapped in a
            // calling convention, so it removes its return address itself.
            guest::FpuPush(c, clock);
            c->esp += 4;
        });
        Fake(kTimeSeconds, [this](GuestContext* c) {
            guest::FpuPush(c, stat_now);
            c->esp += 4;
        });
        Fake(kMovieStep, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, movie);
                 log.push_back("step " + std::to_string(a[0]));
                 return 1u;
             }));
        Fake(kMovieStart, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, movie);
                 log.push_back("start " + std::to_string(a[0]) + std::to_string(a[1]));
                 return 1u;
             }));
        Fake(kMovieStop, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, client);
                 log.push_back("stop");
                 // The replaced routine would otherwise leave the movie in place; with +1340
                 // cleared, the next frame goes to the viewports.
                 WriteGuestU32(client + 1340, 0);
                 return 0u;
             }));
        Fake(kPoll, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 // Logs the suppress word as it is at the moment of the poll, which shows whether
                 // the frame cleared it beforehand.
                 log.push_back("poll " + std::to_string(ReadGuestU32(client + 1600)));
                 return 0u;
             }));
        Fake(kSetRumble, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, client);
                 rumbles.push_back(AsFloat(a[0]));
                 return 0u;
             }));
        Fake(kClamp, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 float v = AsFloat(a[0]), lo = AsFloat(a[1]), hi = AsFloat(a[2]);
                 // Both comparisons are false for a NaN, so the last branch is taken. For ordinary
                 // values 70000 between 0 and 50000.75 gives 50000.75. The result goes on the FPU
                 // stack and eax is passed through unchanged.
                 guest::FpuPush(c, v < lo ? lo : v < hi ? v : hi);  // a NaN value gives hi
                 return c->eax;
             }));
        // As the runtime's conversion: truncated to 64 bits in edx:eax, the integer
        // indefinite for a NaN or a value past the range (the frame time can be infinite).
        Fake(kFtol, RuntimeFtol);
        Fake(kNoop, [](GuestContext* c) { c->esp += 4; });
        // The byte at +5 says whether the movie is still playing; the tests set it directly.
        movie = AllocData(52);
    }
    void Frame() {
        // Clears this list alone, so an expected log covers one frame while asserts, rumbles and
        // guard_lines keep growing.
        log.clear();
        CallThiscall(kTick, client, {Bits(0.02f)});
    }

    uint32_t viewport_vtable = 0, movie = 0;
    double clock = 100.0, stat_now = 0.0;
    std::vector<std::vector<uint32_t>> asserts;
    std::vector<float> rumbles;
};

using Log = std::vector<std::string>;

// Follows one movie over four frames. While it is in place no viewport runs, but the devices are
// polled each time.
TEST_F(ClientFrameTest, AQueuedMovieStartsStepsStopsAndHandsBackToTheViewports) {
    WriteWords(client + 1340, {movie});
    // Marks the movie as queued. The frame starts it in place of a step and sets this word back to
    // 0, so the next frame steps.
    WriteWords(client + 1344, {1});
    WriteGuestU8(movie + 5, 1);
    Frame();
    EXPECT_EQ(log, (Log{"start 01", "poll 0"}));
    EXPECT_EQ(ReadGuestU32(client + 1344), 0u);
    Frame();
    EXPECT_EQ(log, (Log{"step 1", "poll 0"}));
    WriteGuestU8(movie + 5, 0);
    Frame();
    // The movie is stepped first and its playing byte checked afterwards, so the last frame has
    // both a step and a stop. The viewports return one frame later.
    EXPECT_EQ(log, (Log{"step 1", "stop", "poll 0"}));
    Frame();
    EXPECT_EQ(log, (Log{"cast", "frame", "poll 0"}));
}

TEST_F(ClientFrameTest, AnInGameMovieLeavesTheViewportsRunning) {
    WriteWords(client + 1340, {movie});
    // With this word set, the movie no longer takes over the frame: the viewports run, and the log
    // shows no step.
    WriteWords(client + 1348, {1});
    WriteWords(client + 48, {2});
    // The same viewport is listed twice, which is enough to show that the loop follows the count.
    WriteWords(viewport_data + 4, {viewport});
    Frame();
    EXPECT_EQ(log, (Log{"cast", "frame", "cast", "frame", "poll 0"}));
}

// The logged 0 shows that the word is cleared before the poll. A poll in the same frame can thus
// send its input event again, although the viewports were skipped.
TEST_F(ClientFrameTest, SuppressedInputRunsNoViewportButPollsAndClearsTheFlag) {
    WriteWords(client + 1600, {1});
    Frame();
    EXPECT_EQ(log, (Log{"poll 0"}));
    EXPECT_EQ(ReadGuestU32(client + 1600), 0u);
}

TEST_F(ClientFrameTest, AViewportChangingItsDeviceFailsTheAssertion) {
    // The word at +296 starts at 0. A nonzero value here is what the frame's assertion catches.
    WriteWords(viewport + 296, {1});
    Frame();
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0], (std::vector<uint32_t>{0x25f214, 0x25f22c, 374}));
}

// The word at +1328 enables rumble. The driver then gets the frame time unchanged, so exact
// equality with 0.02f is right.
TEST_F(ClientFrameTest, RumbleRunsOnlyWhenEnabledWithTheFrameTime) {
    Frame();
    EXPECT_TRUE(rumbles.empty());
    WriteWords(client + 1328, {1});
    Frame();
    EXPECT_EQ(rumbles, (std::vector<float>{0.02f}));
}

// Worked through: 0.5 s of viewports in a 0.8 s frame is 0.625, times 1000.5 is 625.3125,
// truncated to 625.
TEST_F(ClientFrameTest, TheFrameStatisticIsTheViewportShareOfTheFrame) {
    // Two viewports take 0.5 s by the tick clock; the frame took 0.8 s by the seconds clock.
    WriteWords(client + 48, {2});
    WriteWords(viewport_data + 4, {viewport});
    WriteDouble(kPrevious, 41.2);
    stat_now = 42.0;
    Frame();
    // The seconds per cycle cancel out on paper, but the expectation divides and multiplies in a
    // fixed order so that rounding before the truncation is reproduced.
    const double s = kSecondsPerCycleValue, d = 42.0 - 41.2;
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(kShare)),
              static_cast<int32_t>(std::trunc(((s / d) * kShareScaleValue / s) * 0.5)));
    EXPECT_EQ(ReadGuestU32(kShare), 625u);
    double prev;
    std::memcpy(&prev, GuestPtr(kPrevious), 8);
    // The frame stores its own time as the next starting point, so the second part, at 43.0,
    // measures exactly 1 second.
    EXPECT_EQ(prev, 42.0);
    // With the timing flag set, the viewport time comes from the cycle counter instead,
    // each reading times the seconds per cycle.
    static constexpr uint64_t kStamps[] = {3000000017, 3987654321, 4000000003, 5555555555};
    static int next_stamp;
    // The counter is static, so it is set here and not just initialised; a repeated run in the
    // same process would otherwise start partway through the stamps.
    next_stamp = 0;
    GuestTimestampOverride = [] { return kStamps[next_stamp++ % 4]; };
    WriteWords(kTimingFlag, {1});
    stat_now = 43.0;
    Frame();
    // The override is global, so it is removed before other tests run.
    GuestTimestampOverride = nullptr;
    // Two readings for each of the two viewports, one before and one after its frame.
    EXPECT_EQ(next_stamp, 4);
    // Adds up in the order of the readings, since floating-point sums depend on order. The two
    // spans are 987654304 and 1555555552 cycles, about 7.6296 s; times 1000.5 that is about
    // 7633.44.
    double t = 0.0;
    t -= static_cast<double>(kStamps[0]) * s;
    t += static_cast<double>(kStamps[1]) * s;
    t -= static_cast<double>(kStamps[2]) * s;
    t += static_cast<double>(kStamps[3]) * s;
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(kShare)),
              static_cast<int32_t>(std::trunc(((s / 1.0) * kShareScaleValue / s) * t)));
    EXPECT_EQ(ReadGuestU32(kShare), 7633u);
}

// An exception passing the frame work (here from the device service) adds the routine's
// name; on a normal return the guard is closed again.
TEST_F(ClientFrameTest, AnExceptionPassingTheFrameAddsItsName) {
    // The word at fs:0 is the head of the guest's exception handler chain. It must be the same
    // after the frame, or later exceptions would use a stack frame that is gone.
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    Frame();
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    EXPECT_TRUE(guard_lines.empty());
    Fake(kPoll, [this](GuestContext* c) {
        PassHostGuards(c);
        // The poll takes no stack arguments, so just the return address is removed.
        c->esp += 4;
    });
    Frame();
    EXPECT_EQ(guard_lines, (std::vector<std::pair<uint32_t, uint32_t>>{{0x229994, 0x25f1f0}}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
}

// Copied straight from guest memory, so the order and the 4-byte size of the ten fields are the
// layout: time at +8, type at +12, 40 bytes in all. The left motor's channel is at +52 of a port
// record and the right one follows at +92.
struct Channel {
    int32_t sent, computed;
    float time;
    uint32_t type;
    float sustain;
    int32_t low, high;
    float frequency, attack, release;
};

// Calls the rumble request and compares the channels it wrote. The driver is still the fake, so
// rumbles shows whether a request was passed on.
class RumbleRequestTest : public ClientFrameTest {
protected:
    Channel Get(uint32_t at) {
        Channel c;
        std::memcpy(&c, GuestPtr(at), 40);
        return c;
    }
    // Port -1 means the active port. Floats travel as bits and the signed values as 32-bit words.
    void Request(uint32_t type, float sustain, uint32_t selector, int32_t low, int32_t high, float frequency,
                 float attack, float release, int32_t port) {
        CallThiscall(kRequest, client,
                     {type, Bits(sustain), selector, static_cast<uint32_t>(low), static_cast<uint32_t>(high),
                      Bits(frequency), Bits(attack), Bits(release), static_cast<uint32_t>(port)});
    }
    void SetUp() override {
        ClientFrameTest::SetUp();
        // Requests are ignored while this is 0, so it is on by default here.
        WriteWords(client + 1328, {1});
        // Gives both time fields of each port the value 9, which tells a channel that was
        // restarted at 0 from one left alone.
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t c : {52u, 92u}) WriteFloat(Record(p) + c + 8, 9.0f);
    }
};

// An exception passing a request (here from the motor driver) adds the routine's name;
// the early returns close the guard too.
TEST_F(RumbleRequestTest, AnExceptionPassingARequestAddsItsName) {
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    // Takes the first early return: -1 asks for the active port, and the fixture's client has
    // none. The next request takes the other one, with rumble disabled.
    Request(3, 1, 0, 0, 100, 1, 0, 0, -1);  // no active port
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    WriteWords(client + 1328, {0});
    Request(3, 1, 0, 0, 100, 1, 0, 0, 0);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    WriteWords(client + 1328, {1});
    Fake(kSetRumble, [this](GuestContext* c) {
        PassHostGuards(c);
        // Return address plus the one float argument, which the driver removes itself.
        c->esp += 8;
    });
    Request(3, 1, 0, 0, 100, 1, 0, 0, 0);
    EXPECT_EQ(guard_lines, (std::vector<std::pair<uint32_t, uint32_t>>{{0x229994, 0x25f25c}}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
}

// The ports tried are -1 without an active port, 4 just past the last record and -2 below the
// permitted -1. The type staying 0 in the left channels shows that nothing was stored there.
TEST_F(RumbleRequestTest, IgnoredWhenDisabledOrWithoutAPort) {
    WriteWords(client + 1328, {0});
    Request(3, 1, 0, 0, 100, 1, 0, 0, 0);
    WriteWords(client + 1328, {1});
    Request(3, 1, 0, 0, 100, 1, 0, 0, -1);  // no active port
    Request(3, 1, 0, 0, 100, 1, 0, 0, 4);
    Request(3, 1, 0, 0, 100, 1, 0, 0, -2);
    EXPECT_TRUE(rumbles.empty());
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(Get(Record(p) + 52).type, 0u);
}

TEST_F(RumbleRequestTest, SelectorZeroSetsBothMotorsWithTheirOwnUpperBounds) {
    WriteWords(client + 232, {2});
    // Most of these values lie outside their bounds: 0.01 and 0 rise to 0.0625, the frequency
    // 0.125 rises to 0.375, and -7 rises to 0.0625, which truncates to 0. The release of 3.5 is
    // within range and stays.
    Request(5, 0.01f, 0, -7, 70000, 0.125f, 0.0f, 3.5f, -1);
    const Channel left = Get(Record(2) + 52), right = Get(Record(2) + 92);
    // 70000 is limited to 50000.75 for the right motor and truncated to 50000, while the left
    // motor may use the full 16-bit range.
    EXPECT_EQ(right.high, 50000);
    EXPECT_EQ(left.high, 65535);
    EXPECT_EQ(right.low, 0);  // K0 truncated
    EXPECT_EQ(left.low, 0);
    for (const Channel& c : {left, right}) {
        EXPECT_EQ(c.type, 5u);
        EXPECT_EQ(c.sustain, kZeroValue);
        EXPECT_EQ(c.frequency, kLowestFrequencyValue);
        EXPECT_EQ(c.attack, kZeroValue);
        EXPECT_EQ(c.release, 3.5f);
        EXPECT_EQ(c.time, 0.0f);
    }
    // The request drives the motors at once with a time of 0, and does so one time for both
    // channels.
    EXPECT_EQ(rumbles, (std::vector<float>{0.0f}));
}

TEST_F(RumbleRequestTest, SelectorOneIsTheLeftMotorAndOthersTheRight) {
    Request(2, 2.0f, 1, 100, 200, 4.0f, 0.5f, 0.25f, 1);
    const Channel left = Get(Record(1) + 52);
    EXPECT_EQ(left.type, 2u);
    EXPECT_EQ(left.sustain, 2.0f);
    EXPECT_EQ(left.low, 100);
    EXPECT_EQ(left.high, 200);
    EXPECT_EQ(left.frequency, 4.0f);
    EXPECT_EQ(left.attack, 0.5f);
    EXPECT_EQ(left.release, 0.25f);
    EXPECT_EQ(Get(Record(1) + 92).type, 0u);
    // The preset 9 is still there, so a request for the left motor does not restart the right one.
    EXPECT_EQ(Get(Record(1) + 92).time, 9.0f);
    // Selector 7 picks the right motor like other values apart from 0 and 1, and its lower bound
    // applies: 60000 becomes 50000.
    Request(4, 2.0f, 7, 100, 60000, 4.0f, 0.5f, 0.25f, 3);
    EXPECT_EQ(Get(Record(3) + 92).type, 4u);
    EXPECT_EQ(Get(Record(3) + 92).high, 50000);
    EXPECT_EQ(Get(Record(3) + 52).type, 0u);
}

}  // namespace

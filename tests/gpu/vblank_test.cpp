// The 60 Hz vertical blank: the guest's interrupt, the master enable, the flip stall.
#include "gpu_fixture.h"
#include "kernel/interrupts.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
bool GpuLineRaised() { return (InterruptLines.load() >> kGpuInterruptLine) & 1; }

// The schedule on a clock of the test's own: exact, whatever the machine's load.
uint64_t fake_now = 0;
std::vector<uint64_t> deadlines;
uint64_t stall_after_blank = 0;  // 0: never; else the host sleeps a second once this many blanks came
int blanks_at_once = 0;           // sleeps that found their deadline already past
int interrupts = 0;

uint64_t FakeNow() { return fake_now; }

// Sleeping to a deadline, and between blanks the guest's interrupt routine, which
// acknowledges a raised line by writing the status bit.
void FakeSleepUntil(uint64_t deadline) {
    if (stall_after_blank != 0 && deadlines.size() == stall_after_blank) fake_now += 1000000000;
    deadlines.push_back(deadline);
    if (deadline <= fake_now) {
        ++blanks_at_once;
    } else {
        fake_now = deadline;
    }
    if (GpuLineRaised()) {
        EXPECT_EQ(ReadRegister(0x600100) & 1, 1u);
        ++interrupts;
        WriteRegister(0x600100, 1);
        EXPECT_FALSE(GpuLineRaised()) << "the acknowledgement lowers the line";
    }
}

void ResetFakeClock(uint64_t start) {
    fake_now = start;
    deadlines.clear();
    stall_after_blank = 0;
    blanks_at_once = 0;
    interrupts = 0;
}

TEST_F(RegisterFileTest, ScheduleDeliversSixtyBlanksASecondWithoutDrift) {
    WriteRegister(0x140, 1);
    WriteRegister(0x600140, 1);
    const uint64_t start = 987654321987ull;
    ResetFakeClock(start);
    uint64_t before = VblankCountNow();
    RunVblankSchedule({FakeNow, FakeSleepUntil}, 600);
    EXPECT_EQ(VblankCountNow() - before, 600u);
    ASSERT_EQ(deadlines.size(), 600u);
    EXPECT_EQ(deadlines.back() - start, 10000000000ull) << "ten seconds, to the nanosecond";
    uint64_t previous = start;
    for (uint64_t d : deadlines) {
        EXPECT_TRUE(d - previous == 16666666 || d - previous == 16666667) << d - previous;
        previous = d;
    }
    EXPECT_EQ(blanks_at_once, 0);
    // Each blank raised the line once; the routine saw all but the last before the next came.
    EXPECT_EQ(interrupts, 599);
    EXPECT_TRUE(GpuLineRaised());
}

TEST_F(RegisterFileTest, AfterASuspendedSecondTheMissedBlanksFollowAtOnce) {
    ResetFakeClock(5000);
    stall_after_blank = 30;
    RunVblankSchedule({FakeNow, FakeSleepUntil}, 180);
    // The host slept from 0.5 s to 1.5 s: blanks 31 to 90, due by then, come at once,
    // and from blank 91 on the schedule is on time again.
    EXPECT_EQ(blanks_at_once, 60);
    EXPECT_EQ(fake_now - 5000, 3000000000u);
}

// The blank thread on host time. Whatever the load, it is never ahead of the clock,
// and it delivers every blank that fell due, late at most by the time the machine
// keeps a thread from running.
class VblankThreadTest : public GpuThreadTest {
protected:
    void SetUp() override {
        set_up_at = HostNanoseconds();
        counted_before = VblankCountNow();
        GpuThreadTest::SetUp();
    }
    uint64_t set_up_at = 0;
    uint64_t counted_before = 0;  // blanks counted before this thread started
};

FRESH_PROCESS_TEST_F(VblankThreadTest, BlanksKeepToTheHostClock) {
    constexpr uint64_t kSecond = 1000000000;
    WriteRegister(0x140, 1);
    WriteRegister(0x600140, 1);
    ASSERT_TRUE(WaitFor([this] { return VblankCountNow() > counted_before; }));
    uint64_t first = VblankCountNow();
    uint64_t window_start = HostNanoseconds();  // blank `first` came before this
    int raised = 0;
    while (HostNanoseconds() - window_start < kSecond) {
        if (GpuLineRaised()) {
            EXPECT_EQ(ReadRegister(0x600100) & 1, 1u);
            ++raised;
            WriteRegister(0x600100, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    uint64_t last = VblankCountNow();
    uint64_t window_end = HostNanoseconds();
    // Blank n comes no earlier than n/60 s after the thread started, which it did after set-up.
    EXPECT_LE((last - counted_before) * kSecond, (window_end - set_up_at + 1) * 60) << "blanks ran ahead of the clock";
    // Every blank due by the end of the window comes.
    uint64_t due = first + (window_end - window_start - 1) * 60 / kSecond;
    EXPECT_GE(due, first + 59);
    EXPECT_TRUE(WaitFor([due] { return VblankCountNow() >= due; }, std::chrono::milliseconds(1000)))
        << VblankCountNow() << " of " << due << " blanks a second after they were due";
    // Blanks that come while the routine is held up merge, as on the console.
    EXPECT_GE(raised, 1);
    EXPECT_LE(uint64_t(raised), last - first + 1);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, WithoutTheMasterEnableBlanksRaiseNoInterrupt) {
    WriteRegister(0x600140, 1);
    ASSERT_TRUE(WaitFor([] { return (ReadRegister(0x600100) & 1) != 0; }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(GpuLineRaised());
    EXPECT_EQ(ReadRegister(0x100), 1u << 24);  // pending in the summary all the same
}

FRESH_PROCESS_TEST_F(GpuThreadTest, EachFlipStallWaitsForTheNextBlank) {
    uint64_t blanks_before = VblankCountNow();
    auto start = std::chrono::steady_clock::now();
    push.Kelvin(0x130, {0});
    push.Kelvin(0x130, {0});
    ASSERT_TRUE(push.Kick());
    EXPECT_GE(VblankCountNow() - blanks_before, 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(16667));
    EXPECT_GT(FlipStallMilliseconds(), 15.0);
}

}  // namespace TW_TEST_FILE_ID

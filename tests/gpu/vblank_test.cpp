// The 60 Hz vertical blank: the guest's interrupt, the master enable, the flip stall.
#include "gpu_fixture.h"
#include "kernel/interrupts.h"

using namespace gpu_test;

namespace {
bool GpuLineRaised() { return (InterruptLines.load() >> kGpuInterruptLine) & 1; }
}  // namespace

// Plays the guest's interrupt routine for one second: each raised line is one
// vertical blank, acknowledged by writing its status bit. A blank that comes
// while the routine is held up merges with the next, as on the console, so a
// second in which this thread was kept off the processor is measured again.
TEST_F(GpuThreadTest, SixtyVerticalBlankInterruptsASecond) {
    WriteRegister(0x140, 1);
    WriteRegister(0x600140, 1);
    int interrupts = 0;
    uint64_t blanks = 0;
    std::chrono::steady_clock::duration longest_gap{};
    for (int attempt = 0; attempt < 5; ++attempt) {
        WriteRegister(0x600100, 1);
        uint64_t blanks_before = VblankCountNow();
        auto start = std::chrono::steady_clock::now();
        auto last_poll = start;
        interrupts = 0;
        longest_gap = {};
        for (auto now = start; now - start < std::chrono::seconds(1); now = std::chrono::steady_clock::now()) {
            longest_gap = std::max(longest_gap, now - last_poll);
            last_poll = now;
            if (GpuLineRaised()) {
                EXPECT_EQ(ReadRegister(0x600100) & 1, 1u);
                ++interrupts;
                WriteRegister(0x600100, 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        blanks = VblankCountNow() - blanks_before;
        if (longest_gap < std::chrono::milliseconds(10)) break;
    }
    EXPECT_GE(blanks, 59u);  // the blank thread itself catches up on missed deadlines
    EXPECT_LE(blanks, 61u);
    EXPECT_GE(interrupts, 58) << "longest gap between polls: "
                              << std::chrono::duration<double, std::milli>(longest_gap).count() << " ms";
    EXPECT_LE(interrupts, 62);
}

TEST_F(GpuThreadTest, WithoutTheMasterEnableBlanksRaiseNoInterrupt) {
    WriteRegister(0x600140, 1);
    ASSERT_TRUE(WaitFor([] { return (ReadRegister(0x600100) & 1) != 0; }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(GpuLineRaised());
    EXPECT_EQ(ReadRegister(0x100), 1u << 24);  // pending in the summary all the same
}

TEST_F(GpuThreadTest, EachFlipStallWaitsForTheNextBlank) {
    uint64_t blanks_before = VblankCountNow();
    auto start = std::chrono::steady_clock::now();
    push.Kelvin(0x130, {0});
    push.Kelvin(0x130, {0});
    ASSERT_TRUE(push.Kick());
    EXPECT_GE(VblankCountNow() - blanks_before, 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(16667));
    EXPECT_GT(FlipStallMilliseconds(), 15.0);
}

// The 60 Hz vertical blank: the guest's interrupt, the master enable, the flip stall.
#include "gpu_fixture.h"
#include "kernel/interrupts.h"

using namespace gpu_test;

namespace {
bool GpuLineRaised() { return (InterruptLines.load() >> kGpuInterruptLine) & 1; }
}  // namespace

// Plays the guest's interrupt routine for one second: each raised line is one
// vertical blank, acknowledged by writing its status bit.
TEST_F(GpuThreadTest, SixtyVerticalBlankInterruptsASecond) {
    WriteRegister(0x140, 1);
    WriteRegister(0x600140, 1);
    uint64_t blanks_before = VblankCountNow();
    auto start = std::chrono::steady_clock::now();
    int interrupts = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        if (GpuLineRaised()) {
            EXPECT_EQ(ReadRegister(0x600100) & 1, 1u);
            ++interrupts;
            WriteRegister(0x600100, 1);
            EXPECT_FALSE(GpuLineRaised());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    uint64_t blanks = VblankCountNow() - blanks_before;
    EXPECT_GE(interrupts, 58);
    EXPECT_LE(interrupts, 62);
    EXPECT_GE(blanks, 59u);
    EXPECT_LE(blanks, 61u);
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

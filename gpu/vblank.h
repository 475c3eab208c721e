// The 60 Hz vertical blank, the GPU's guest interrupt line and the flip stall;
// StartNv2a brings up the whole GPU emulation.
#pragma once
#include <cstdint>

constexpr uint32_t kGpuInterruptLine = 3;

// The register file and the GPU thread (InitNv2a), then the vertical-blank thread.
// Once, during start-up, before the guest runs.
void StartNv2a();
// Recomputes the GPU's interrupt line from the status and enable registers.
void UpdateGpuInterrupt();
// Blocks until the next vertical blank after the call (GPU thread, method 0x130).
void WaitFlipStall();
double FlipStallMilliseconds();
// Vertical blanks since the vertical-blank thread started.
uint64_t VblankCountNow();

// The clock of the vertical-blank schedule, in nanoseconds: the vertical-blank
// thread runs on host time; tests drive the schedule with a clock of their own.
struct VblankClock {
    uint64_t (*now)();
    void (*sleep_until)(uint64_t deadline);  // returns at once for a deadline already past
};
// Delivers blanks 1 to `blanks` (0: without end), blank n at start + n/60 s, start
// being the clock's time on entry.
void RunVblankSchedule(const VblankClock& clock, uint64_t blanks);

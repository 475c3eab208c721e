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

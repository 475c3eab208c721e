// Interrupt lines raised by devices (the GPU is the only one) and served by the DPC thread.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> InterruptLines;

// Raised: sets bit (line % 32) and, when it was clear, wakes the DPC thread.
// Lowered: clears the bit. Callable from any thread without the run lock.
void SetInterruptLine(uint32_t line, bool raised);

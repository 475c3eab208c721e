// Interrupt lines raised by devices (the GPU is the only one) and served by the
// DPC thread, the connected interrupt objects, and the guest IRQL.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/guest_context.h"

extern std::atomic<uint32_t> InterruptLines;

// Raised: sets bit (line % 32) and, when it was clear, wakes the DPC thread.
// Lowered: clears the bit. Callable from any thread without the run lock.
void SetInterruptLine(uint32_t line, bool raised);

// Under the run lock: the raised lines 0-15 that have a connected interrupt object.
uint32_t PendingInterrupts();
// Runs the service routine of the lowest pending line at its IRQL on the given
// (the DPC thread's) context, then returns to IRQL 2. False when none is pending.
bool RunPendingInterrupt(GuestContext* ctx);

void SetGuestIrql(GuestContext* ctx, uint8_t irql);

// Kernel timers, the DPC queue and the DPC thread, which also serves the
// interrupt lines. Everything but StartKernelThreads runs under the run lock.
#pragma once
#include <cstdint>

// Starts the tick thread and the DPC thread (with a new guest context); called
// once at start-up by the thread that holds the run lock.
void StartKernelThreads();

// False when the DPC is already queued; otherwise stores the arguments, queues it and wakes the DPC thread.
bool QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2);
// Fires every due timer; returns the earliest deadline of the timers still set, -1 when none.
int64_t ExpireTimers();

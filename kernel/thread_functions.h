// The kernel's thread-side exports (time, threads, objects, waits, timers, DPCs,
// interrupts), registered together by RegisterThreadFunctions.
#pragma once

void RegisterTimeExports();
void RegisterGuestThreadExports();
void RegisterDispatcherObjectExports();
void RegisterWaitExports();
void RegisterTimerAndDpcExports();
void RegisterInterruptExports();

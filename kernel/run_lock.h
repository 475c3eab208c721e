// The guest run lock (only its holder runs translated code or touches kernel
// state), the yield flag and yield point, and the signal generation on which
// every blocking kernel wait sleeps.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "runtime/bound_context.h"  // CurrentGuestContext, whose IRQL the yield point reads
#include "runtime/guest_context.h"

// Set by the tick thread, read by translated code at loop back-edges.
extern std::atomic<uint32_t> GuestYieldFlag;

void AcquireGuestRunLock();
void ReleaseGuestRunLock();
// Bumps the generation and wakes every sleeper.
void SignalStateChanged();
void GuestYieldPoint(GuestContext* ctx);

// The IRQL byte of the bound context's KPCR, 0 without a bound context.
uint8_t CurrentGuestIrql();

// The signal wait: entered and left with the run lock held. Returns true when the
// condition is met, false when the deadline (in HostMilliseconds, -1 for none) passed.
bool SignalWait(const std::function<bool()>& condition, int64_t deadline_ms);

// Milliseconds since the time base was taken (the first call, or SetUpTimeBase).
int64_t HostMilliseconds();
void SetUpTimeBase();
// 100-ns units since the time base (the guest's interrupt time).
int64_t HostInterruptTime();
// The host's current time in 100-ns intervals since 1 January 1601 UTC.
int64_t HostSystemTime();
// A guest timeout in 100-ns units (negative: relative; otherwise an absolute system
// time) as a deadline in HostMilliseconds. Far deadlines saturate instead of overflowing.
int64_t TimeoutToDeadline(int64_t timeout);
// The same for the timeout stored at a guest address; 0 gives -1 (no deadline).
int64_t XboxTimeoutToDeadline(uint32_t timeout_address);

// The tick thread: every millisecond writes the guest tick count and sets the yield flag.
void* TickThreadMain(void*);

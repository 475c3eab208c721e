/*
 * Answers the guest's clock queries and registers the kernel's thread-side functions under their
 * export numbers. System time goes out through a guest pointer; the other three answers return as
 * 64-bit values.
 */
#include "kernel/thread_functions.h"

#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"

// The guest's time-stamp counter (the instruction helpers' RDTSC), 733,333,333 counts a second.
#include "runtime/instructions.h"

namespace {
constexpr uint32_t kGuestTimestampFrequency = 733333333;

// The high half goes to edx and the low half is the return value: 0x100000002 leaves 1 in edx and
// returns 2.
uint32_t ReturnU64(GuestContext* ctx, uint64_t value) {
    ctx->edx = static_cast<uint32_t>(value >> 32);
    return static_cast<uint32_t>(value);
}

uint32_t KeQuerySystemTime(GuestContext* ctx) {
    WriteGuest<int64_t>(KernelArg(ctx, 1), HostSystemTime());
    return 0;
}

uint32_t KeQueryInterruptTime(GuestContext* ctx) { return ReturnU64(ctx, static_cast<uint64_t>(HostInterruptTime())); }
uint32_t KeQueryPerformanceCounter(GuestContext* ctx) { return ReturnU64(ctx, ReadGuestTimestamp(ctx)); }
uint32_t KeQueryPerformanceFrequency(GuestContext* ctx) { return ReturnU64(ctx, kGuestTimestampFrequency); }
}  // namespace

void RegisterTimeExports() {
    RegisterKernelFunction(125, KeQueryInterruptTime);
    RegisterKernelFunction(126, KeQueryPerformanceCounter);
    RegisterKernelFunction(127, KeQueryPerformanceFrequency);
    RegisterKernelFunction(128, KeQuerySystemTime);
}

void RegisterThreadFunctions() {
    // Comes first so that milliseconds count from registration; the base is taken once, so later
    // calls cannot move it.
    SetUpTimeBase();
    RegisterTimeExports();
    RegisterGuestThreadExports();
    RegisterDispatcherObjectExports();
    RegisterWaitExports();
    RegisterTimerAndDpcExports();
    RegisterInterruptExports();
}

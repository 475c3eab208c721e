/*
 * Turns guest waits and sleeps into signal waits that differ only in their condition. Handles are
 * first resolved to objects and timeouts to deadlines; SignalWait then tests the condition,
 * sleeping between state changes. Conditions run with the run lock held, so testing an object and
 * taking its signal is one step to other guest threads.
 */
#include "kernel/waits.h"

#include <sched.h>

#include <chrono>

#include "kernel/dispatcher_objects.h"
#include "kernel/handles.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "kernel/thread_functions.h"
#include "runtime/guest_memory.h"

namespace {
// The console's limit on the objects of one multiple wait.
constexpr uint32_t kMaximumWaitObjects = 64;

// Lets every thread that waits for the run lock have its turn first.
void YieldRunLock() {
    // The run lock serves tickets in order, so the new ticket drawn here queues behind those
    // already waiting.
    ReleaseGuestRunLock();
    sched_yield();
    AcquireGuestRunLock();
}

uint32_t KeWaitForSingleObject(GuestContext* ctx) { return WaitForObjectStatus(KernelArg(ctx, 1), KernelArg(ctx, 5)); }
uint32_t NtWaitForSingleObject(GuestContext* ctx) { return WaitForHandle(KernelArg(ctx, 1), KernelArg(ctx, 3)); }
uint32_t NtWaitForSingleObjectEx(GuestContext* ctx) { return WaitForHandle(KernelArg(ctx, 1), KernelArg(ctx, 4)); }

uint32_t NtWaitForMultipleObjectsEx(GuestContext* ctx) {
    uint32_t count = KernelArg(ctx, 1);
    uint32_t handles = KernelArg(ctx, 2);
    // Checked before the vector is sized, so a guest count cannot force a huge allocation; 64
    // passes, 65 does not.
    if (count > kMaximumWaitObjects) return kStatusInvalidParameter;
    std::vector<uint32_t> objects(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t handle = ReadGuestU32(handles + 4 * i);
        HandleRecord* record = LookupHandle(handle);
        if (record && record->kind == kHandleFile) continue;  // entry 0: a file is always signalled
        objects[i] = HandleToObject(handle);
        // One bad handle fails the whole call before any object has been acquired.
        if (objects[i] == 0) return kStatusInvalidHandle;
    }
    int64_t deadline = XboxTimeoutToDeadline(KernelArg(ctx, 6));
    // WaitForObjects leaves this untouched when the deadline passes, so it must start as the
    // timeout status.
    uint32_t result = kStatusTimeout;
    WaitForObjects(KernelArg(ctx, 3), objects, deadline, &result);
    return result;
}

uint32_t KeDelayExecutionThread(GuestContext* ctx) {
    int64_t deadline = XboxTimeoutToDeadline(KernelArg(ctx, 3));
    // A timeout of 0 gives a deadline of now, and a null timeout address gives -1; both only
    // yield. A timeout of -10000 is 1 ms ahead and sleeps.
    if (HostMilliseconds() < deadline)
        SleepUntil(deadline);
    else
        YieldRunLock();
    return 0;
}

uint32_t NtYieldExecution(GuestContext*) {
    YieldRunLock();
    return 0;
}

uint32_t KeStallExecutionProcessor(GuestContext* ctx) {
    // The run lock stays held: no other guest thread runs during a stall.
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(KernelArg(ctx, 1));
    while (std::chrono::steady_clock::now() < end) __builtin_ia32_pause();
    return 0;
}
}  // namespace

bool WaitForObject(uint32_t object, int64_t deadline) {
    // SignalWait tests the condition before the deadline, so a signalled object is acquired even
    // with a zero timeout.
    return SignalWait([&] { return TryAcquireObject(object); }, deadline);
}

void WaitForObjects(uint32_t wait_type, const std::vector<uint32_t>& objects, int64_t deadline, uint32_t* result) {
    auto wait_any = [&] {
        // The lowest ready index wins and the scan stops there, leaving later objects' signals
        // alone: an unsignalled object followed by a file gives 1.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i] == 0 || TryAcquireObject(objects[i])) {
                *result = static_cast<uint32_t>(i);
                return true;
            }
        }
        return false;
    };
    auto wait_all = [&] {
        // Two passes: no signal is consumed until every object is signalled, so a wait that times
        // out has taken nothing.
        for (uint32_t object : objects)
            if (object != 0 && !IsObjectSignaled(object)) return false;
        for (uint32_t object : objects)
            if (object != 0) ConsumeObjectSignal(object);
        *result = 0;
        return true;
    };
    if (wait_type == 0)
        SignalWait(wait_all, deadline);
    else
        SignalWait(wait_any, deadline);
}

void SleepUntil(int64_t deadline) {
    // State changes wake the wait early, but the condition sends it back to sleep until the time
    // is reached. A deadline of -1 returns at once here instead of waiting forever.
    SignalWait([&] { return HostMilliseconds() >= deadline; }, deadline);
}

uint32_t WaitForObjectStatus(uint32_t object, uint32_t timeout_address) {
    return WaitForObject(object, XboxTimeoutToDeadline(timeout_address)) ? 0 : kStatusTimeout;
}

uint32_t WaitForHandle(uint32_t handle, uint32_t timeout_address) {
    HandleRecord* record = LookupHandle(handle);
    if (record && record->kind == kHandleFile) return 0;
    uint32_t object = HandleToObject(handle);
    if (object == 0) return kStatusInvalidHandle;
    return WaitForObjectStatus(object, timeout_address);
}

void RegisterWaitExports() {
    RegisterKernelFunction(99, KeDelayExecutionThread);
    RegisterKernelFunction(151, KeStallExecutionProcessor);
    RegisterKernelFunction(159, KeWaitForSingleObject);
    RegisterKernelFunction(233, NtWaitForSingleObject);
    RegisterKernelFunction(234, NtWaitForSingleObjectEx);
    RegisterKernelFunction(235, NtWaitForMultipleObjectsEx);
    RegisterKernelFunction(238, NtYieldExecution);
}

/*
 * Runs guest timers and deferred calls on one host thread that carries its own guest context.
 * Guest calls change the timer map or the queue and wake that thread; its loop serves interrupts
 * first, then expired timers, then one queued DPC, and sleeps only when none is left. The inserted
 * flag in guest memory mirrors membership of dpc_queue, and both must change together. The queue,
 * the map and timer_changes are protected by the run lock alone.
 */
#include "kernel/dpc.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/dispatcher_objects.h"
#include "kernel/guest_threads.h"
#include "kernel/interrupts.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "kernel/thread_functions.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "runtime/guest_memory.h"

namespace {
// DPC object fields.
constexpr uint32_t kDpcType = 0x00;
constexpr uint32_t kDpcInserted = 0x02;
constexpr uint32_t kDpcRoutine = 0x0C;
constexpr uint32_t kDpcContext = 0x10;
constexpr uint32_t kDpcArgument1 = 0x14;
constexpr uint32_t kDpcArgument2 = 0x18;
constexpr uint16_t kDpcObjectType = 19;

// Timer object fields (after the dispatcher header).
constexpr uint32_t kTimerDueTime = 0x10;
constexpr uint32_t kTimerDpc = 0x20;
constexpr uint32_t kTimerPeriod = 0x24;

constexpr size_t kTickThreadStackBytes = 256 << 10;

// All under the run lock; never destroyed, since the DPC thread outlives static destruction.
std::deque<uint32_t>& dpc_queue = *new std::deque<uint32_t>;
// Timer address -> deadline in HostMilliseconds; a timer is here exactly while it is set.
std::unordered_map<uint32_t, int64_t>& timer_deadlines = *new std::unordered_map<uint32_t, int64_t>;
// Raised when the guest sets or cancels a timer, so a sleeper can tell that the deadline it is
// waiting for may be out of date.
uint64_t timer_changes = 0;

// The DPC thread's idle wait: until there is work, the timers changed, or the deadline passed.
void WaitForDpcWork(uint64_t expected_timer_changes, int64_t deadline) {
    SignalWait([&] { return !dpc_queue.empty() || timer_changes != expected_timer_changes || PendingInterrupts() != 0; },
               deadline);
}

void* DpcThreadMain(void* arg) {
    auto* ctx = static_cast<GuestContext*>(arg);
    AcquireGuestRunLock();
    BindGuestContext(ctx);
    SetGuestIrql(ctx, 2);
    for (;;) {
        // Starts the loop over after each interrupt, so all pending ones are served before any
        // timer or DPC.
        if (RunPendingInterrupt(ctx)) continue;
        int64_t next_deadline = ExpireTimers();
        if (!dpc_queue.empty()) {
            uint32_t dpc = dpc_queue.front();
            dpc_queue.pop_front();
            // Cleared before the routine runs, so the routine can queue its own DPC again.
            WriteGuestU8(dpc + kDpcInserted, 0);
            CallGuestFunction(ctx, ReadGuestU32(dpc + kDpcRoutine),
                              {dpc, ReadGuestU32(dpc + kDpcContext), ReadGuestU32(dpc + kDpcArgument1),
                               ReadGuestU32(dpc + kDpcArgument2)},
                              true);
            continue;
        }
        WaitForDpcWork(timer_changes, next_deadline);
    }
}

uint32_t KeInitializeDpc(GuestContext* ctx) {
    uint32_t dpc = KernelArg(ctx, 1);
    WriteGuestU16(dpc + kDpcType, kDpcObjectType);
    WriteGuestU8(dpc + kDpcInserted, 0);
    WriteGuestU32(dpc + kDpcRoutine, KernelArg(ctx, 2));
    WriteGuestU32(dpc + kDpcContext, KernelArg(ctx, 3));
    return 0;
}

uint32_t KeInsertQueueDpc(GuestContext* ctx) {
    return QueueDpc(KernelArg(ctx, 1), KernelArg(ctx, 2), KernelArg(ctx, 3)) ? 1 : 0;
}

uint32_t KeRemoveQueueDpc(GuestContext* ctx) {
    uint32_t dpc = KernelArg(ctx, 1);
    auto it = std::find(dpc_queue.begin(), dpc_queue.end(), dpc);
    if (it == dpc_queue.end()) return 0;
    // The queue entry and the flag go together; a flag left at 1 would make QueueDpc refuse this
    // DPC from then on.
    dpc_queue.erase(it);
    WriteGuestU8(dpc + kDpcInserted, 0);
    return 1;
}

uint32_t KeInitializeTimerEx(GuestContext* ctx) {
    uint32_t timer = KernelArg(ctx, 1);
    uint8_t type = KernelArg(ctx, 2) == 0 ? kObjectNotificationTimer : kObjectSynchronizationTimer;
    // 10 words are 40 bytes, which ends just after the period field at 0x24. The DPC field is not
    // written here; KeSetTimer fills it before the timer can expire.
    InitDispatcherHeader(timer, type, 10, 0);
    WriteGuest<int64_t>(timer + kTimerDueTime, 0);
    WriteGuestU32(timer + kTimerPeriod, 0);
    return 0;
}

uint32_t KeSetTimer(GuestContext* ctx) {
    uint32_t timer = KernelArg(ctx, 1);
    bool was_set = timer_deadlines.count(timer) != 0;
    WriteGuestU32(timer + kTimerDueTime, KernelArg(ctx, 2));
    WriteGuestU32(timer + kTimerDueTime + 4, KernelArg(ctx, 3));
    // The due time goes into the timer record first because the conversion reads it from guest
    // memory. Setting a timer that is still set simply replaces its deadline.
    timer_deadlines[timer] = XboxTimeoutToDeadline(timer + kTimerDueTime);
    WriteGuestU32(timer + kHeaderSignalState, 0);
    WriteGuestU32(timer + kTimerDpc, KernelArg(ctx, 4));
    // A period of 0 makes this a one-shot timer, since ExpireTimers re-arms only for a nonzero
    // period.
    WriteGuestU32(timer + kTimerPeriod, 0);
    ++timer_changes;
    // Wakes the DPC thread, which may be sleeping towards a later deadline than the new one.
    SignalStateChanged();
    return was_set ? 1 : 0;
}

uint32_t KeCancelTimer(GuestContext* ctx) {
    // A DPC that the timer has already queued stays queued; cancelling only removes the deadline.
    ++timer_changes;
    return timer_deadlines.erase(KernelArg(ctx, 1)) != 0 ? 1 : 0;
}
}  // namespace

bool QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
    // An already queued DPC keeps its first arguments and runs once, however often it is queued
    // before it starts.
    if (ReadGuestU8(dpc + kDpcInserted) != 0) return false;
    WriteGuestU8(dpc + kDpcInserted, 1);
    WriteGuestU32(dpc + kDpcArgument1, argument1);
    WriteGuestU32(dpc + kDpcArgument2, argument2);
    dpc_queue.push_back(dpc);
    SignalStateChanged();
    return true;
}

int64_t ExpireTimers() {
    const int64_t now = HostMilliseconds();
    // Collect first, then fire: firing re-arms periodic timers in the map, which
    // must not change while it is walked.
    std::vector<std::pair<int64_t, uint32_t>> due;
    for (const auto& [timer, deadline] : timer_deadlines)
        if (deadline <= now) due.emplace_back(deadline, timer);
    // Fires in deadline order, with the address breaking ties, because the map has no useful order
    // of its own.
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, timer] : due) {
        timer_deadlines.erase(timer);
        WriteGuestU32(timer + kHeaderSignalState, 1);
        if (uint32_t dpc = ReadGuestU32(timer + kTimerDpc))
            QueueDpc(dpc, static_cast<uint32_t>(HostSystemTime()), 0);
        // Counts from now and not from the old deadline: with a period of 100 and a deadline of
        // 1000 noticed at 1030, the next is 1130. Missed periods are not made up.
        if (uint32_t period = ReadGuestU32(timer + kTimerPeriod)) timer_deadlines[timer] = now + period;
        SignalStateChanged();
    }
    // The next deadline is taken after re-arming, so a periodic timer keeps firing.
    int64_t next = -1;
    for (const auto& [timer, deadline] : timer_deadlines)
        if (next == -1 || deadline < next) next = deadline;
    return next;
}

void StartKernelThreads() {
    if (!StartHostThread(TickThreadMain, nullptr, kTickThreadStackBytes)) FatalError("pthread_create failed");
    // The context exists before the thread starts and is handed over as its argument. The new
    // thread first takes the run lock, so it waits until the starting thread lets go of it.
    GuestContext* dpc_context = CreateGuestContext(0x10000, 0);
    if (!StartHostThread(DpcThreadMain, dpc_context, kGuestThreadStackBytes)) FatalError("pthread_create failed");
}

void RegisterTimerAndDpcExports() {
    RegisterKernelFunction(97, KeCancelTimer);
    RegisterKernelFunction(107, KeInitializeDpc);
    RegisterKernelFunction(113, KeInitializeTimerEx);
    RegisterKernelFunction(119, KeInsertQueueDpc);
    RegisterKernelFunction(137, KeRemoveQueueDpc);
    RegisterKernelFunction(149, KeSetTimer);
}

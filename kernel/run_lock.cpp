#include "kernel/run_lock.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/kernel_exports.h"
#include "runtime/guest_memory.h"

std::atomic<uint32_t> GuestYieldFlag{0};
// The same word under a plain type for translated code, which reads it with a relaxed
// atomic load and so does not need <atomic> (the kit stays light).
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);
extern uint32_t GuestYieldWord __attribute__((alias("GuestYieldFlag")));

namespace {
struct TicketLock {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t next_ticket = 0;
    uint64_t now_serving = 0;
};

struct Generation {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t value = 0;
};

// Never destroyed: kernel threads may still sleep on them while the process exits.
TicketLock& run_lock = *new TicketLock;
Generation& generation = *new Generation;

std::once_flag time_base_once;
std::chrono::steady_clock::time_point time_base;

// 100-ns intervals between 1 January 1601 and 1 January 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// A wait longer than this sleeps in pieces: a far deadline must not overflow the host clock.
constexpr int64_t kLongestSingleSleepMs = 3600 * 1000;

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
}  // namespace

void AcquireGuestRunLock() {
    std::unique_lock<std::mutex> lock(run_lock.mutex);
    uint64_t ticket = run_lock.next_ticket++;
    run_lock.cv.wait(lock, [&] { return run_lock.now_serving == ticket; });
}

void ReleaseGuestRunLock() {
    {
        std::lock_guard<std::mutex> lock(run_lock.mutex);
        ++run_lock.now_serving;
    }
    run_lock.cv.notify_all();
}

void SignalStateChanged() {
    {
        std::lock_guard<std::mutex> lock(generation.mutex);
        ++generation.value;
    }
    generation.cv.notify_all();
}

uint8_t CurrentGuestIrql() {
    GuestContext* ctx = CurrentGuestContext();
    if (!ctx || ctx->kpcr == 0) return 0;
    return ReadGuestU8(ctx->kpcr + 0x24);
}

void GuestYieldPoint(GuestContext*) {
    if (CurrentGuestIrql() >= 2) return;  // the flag stays set for the next yield point
    GuestYieldFlag.store(0, std::memory_order_relaxed);
    ReleaseGuestRunLock();
    AcquireGuestRunLock();
}

void SetUpTimeBase() {
    std::call_once(time_base_once, [] { time_base = std::chrono::steady_clock::now(); });
}

int64_t HostMilliseconds() {
    SetUpTimeBase();
    auto elapsed = std::chrono::steady_clock::now() - time_base;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

int64_t HostInterruptTime() {
    SetUpTimeBase();
    auto elapsed = std::chrono::steady_clock::now() - time_base;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

int64_t HostSystemTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFileTime + int64_t{now.tv_sec} * 10000000 + now.tv_nsec / 100;
}

int64_t TimeoutToDeadline(int64_t timeout) {
    int64_t now = HostMilliseconds();
    if (timeout < 0) {
        // Whole milliseconds, a remainder counting as one more; in unsigned
        // arithmetic so that the most negative value cannot overflow.
        uint64_t interval = (0 - static_cast<uint64_t>(timeout) + 9999) / 10000;
        return SaturatingAdd(now, static_cast<int64_t>(interval));
    }
    int64_t d = (timeout - HostSystemTime()) / 10000;  // both non-negative: no overflow
    return d > 0 ? SaturatingAdd(now, d) : now;
}

int64_t XboxTimeoutToDeadline(uint32_t timeout_address) {
    if (timeout_address == 0) return -1;
    return TimeoutToDeadline(ReadGuest<int64_t>(timeout_address));
}

bool SignalWait(const std::function<bool()>& condition, int64_t deadline_ms) {
    for (;;) {
        uint64_t snapshot;
        {
            std::lock_guard<std::mutex> lock(generation.mutex);
            snapshot = generation.value;
        }
        if (condition()) return true;
        if (deadline_ms >= 0 && HostMilliseconds() >= deadline_ms) return false;
        ReleaseGuestRunLock();
        {
            std::unique_lock<std::mutex> lock(generation.mutex);
            if (deadline_ms < 0) {
                generation.cv.wait(lock, [&] { return generation.value != snapshot; });
            } else {
                int64_t left = deadline_ms - HostMilliseconds();
                if (left > kLongestSingleSleepMs) left = kLongestSingleSleepMs;
                if (left > 0)
                    generation.cv.wait_for(lock, std::chrono::milliseconds(left),
                                           [&] { return generation.value != snapshot; });
            }
        }
        AcquireGuestRunLock();
    }
}

void* TickThreadMain(void*) {
    // The host needs no timer-resolution request: clock_nanosleep on absolute
    // deadlines keeps a steady 1 ms period.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const uint32_t tick_export = KernelDataExport(156);
    for (;;) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        // After a long stall (a stopped process), do not run a burst of catch-up ticks.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec + 1) next = now;
        if (tick_export)
            __atomic_store_n(reinterpret_cast<uint32_t*>(GuestPtr(tick_export)),
                             static_cast<uint32_t>(HostMilliseconds()), __ATOMIC_RELAXED);
        GuestYieldFlag.store(1, std::memory_order_relaxed);
    }
}

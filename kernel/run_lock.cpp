#include "kernel/run_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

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
} run_lock;

struct Generation {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t value = 0;
} generation;

thread_local GuestContext* bound_context = nullptr;

std::once_flag time_base_once;
std::chrono::steady_clock::time_point time_base;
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

GuestContext* CurrentGuestContext() { return bound_context; }
void SetBoundGuestContext(GuestContext* ctx) { bound_context = ctx; }

uint8_t CurrentGuestIrql() {
    GuestContext* ctx = bound_context;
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
                if (left > 0)
                    generation.cv.wait_for(lock, std::chrono::milliseconds(left),
                                           [&] { return generation.value != snapshot; });
            }
        }
        AcquireGuestRunLock();
    }
}

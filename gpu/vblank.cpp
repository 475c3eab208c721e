#include "gpu/vblank.h"

#include <errno.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include "gpu/nv2a.h"
#include "kernel/interrupts.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace {
// Never destroyed: the GPU thread may wait on it while the process exits.
struct VblankState {
    std::mutex mutex;  // never taken while Nv2aMutex is held
    std::condition_variable cv;
    uint64_t count = 0;
};
VblankState& vblank = *new VblankState;

// Written only by the GPU thread (the flip stall).
double flip_stall_milliseconds = 0;

constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;
constexpr uint64_t kBlanksPerSecond = 60;
constexpr size_t kVblankThreadStackBytes = 256u << 10;

void SleepUntil(uint64_t deadline_ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / kNanosecondsPerSecond);
    ts.tv_nsec = static_cast<long>(deadline_ns % kNanosecondsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void* VblankThreadMain(void*) {
    RunVblankSchedule({HostNanoseconds, SleepUntil}, 0);
    return nullptr;
}
}  // namespace

void RunVblankSchedule(const VblankClock& clock, uint64_t blanks) {
    const uint64_t start = clock.now();
    // Deadlines are absolute: a thread that fell behind (the host was suspended)
    // delivers the missed blanks back to back until it is on time again.
    for (uint64_t n = 1; blanks == 0 || n <= blanks; ++n) {
        clock.sleep_until(start + n * kNanosecondsPerSecond / kBlanksPerSecond);
        {
            std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
            StoreRegisterWord(0x600100, LoadRegisterWord(0x600100) | 1);
        }
        UpdateGpuInterrupt();
        {
            std::lock_guard<std::mutex> lock(vblank.mutex);
            ++vblank.count;
        }
        vblank.cv.notify_all();
    }
}

void StartNv2a() {
    InitNv2a();
    if (!StartHostThread(VblankThreadMain, nullptr, kVblankThreadStackBytes))
        FatalError("cannot start the vertical-blank thread");
}

void UpdateGpuInterrupt() {
    std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
    // The timer's status (0x9100) takes no part, as in the summary register.
    bool raised = Nv2aInterruptSummary() != 0 && (LoadRegisterWord(0x000140) & 1) != 0;
    SetInterruptLine(kGpuInterruptLine, raised);
}

void WaitFlipStall() {
    uint64_t stamp = HostNanoseconds();
    std::unique_lock<std::mutex> lock(vblank.mutex);
    uint64_t seen = vblank.count;
    vblank.cv.wait(lock, [seen] { return vblank.count != seen; });
    flip_stall_milliseconds += static_cast<double>(HostNanoseconds() - stamp) / 1e6;
}

double FlipStallMilliseconds() { return flip_stall_milliseconds; }

uint64_t VblankCountNow() {
    std::lock_guard<std::mutex> lock(vblank.mutex);
    return vblank.count;
}

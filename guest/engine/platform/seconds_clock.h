// The engine's seconds clock as the main loop and the engine start-up compute it in line:
// the cycle counter when the timing flag is set, else the kernel tick's seconds.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
namespace seconds_clock {
constexpr uint32_t kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428, kCycleScale = 0x22fdb8;

// The 64-bit cycle count as the guest makes it a double: each half loaded signed and
// corrected by the image's constant when negative, the high half scaled by the same.
inline double CycleCountSeconds(GuestContext* ctx) {
    const uint64_t count = ReadGuestTimestamp(ctx);
    const double scale = ReadF64(kCycleScale);
    double high = S32(static_cast<uint32_t>(count >> 32)), low = S32(static_cast<uint32_t>(count));
    if (high < 0) high += scale;
    if (low < 0) low += scale;
    return (high * scale + low) * ReadF32(kSecondsPerCycle);
}

// `tick_seconds` is called (return `ret`) when the timing flag is clear.
inline double NowSeconds(GuestContext* ctx, uint32_t ret, GuestFunction tick_seconds) {
    if (Read32(kTimingFlag) != 0) return CycleCountSeconds(ctx);
    Call(ctx, ret, tick_seconds);
    return FpuPop(ctx);
}
}  // namespace seconds_clock
}  // namespace guest

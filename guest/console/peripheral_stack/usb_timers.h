// The kernel timer calls of the enumeration and the hub-port watchdog, made through the
// image's import slots.
#pragma once
#include "guest/console/peripheral_stack/usb_stack.h"

namespace guest::usb {

constexpr uint32_t kImportSetTimer = 0x229480, kImportCancelTimer = 0x229484, kImportQueryTime = 0x22951c;

// Sets `timer` to expire at the 64-bit due time (negative: relative, in 100 ns) with `dpc`.
inline void SetTimer(GuestContext* ctx, uint32_t ret, uint32_t timer, uint64_t due, uint32_t dpc) {
    CallStdcall(ctx, ret, Read32(kImportSetTimer), timer, static_cast<uint32_t>(due),
                static_cast<uint32_t>(due >> 32), dpc);
}
inline void CancelTimer(GuestContext* ctx, uint32_t ret, uint32_t timer) {
    CallStdcall(ctx, ret, Read32(kImportCancelTimer), timer);
}
// Relative due time of `ms` milliseconds.
constexpr uint64_t RelativeMs(uint32_t ms) { return static_cast<uint64_t>(-static_cast<int64_t>(ms) * 10000); }

}  // namespace guest::usb

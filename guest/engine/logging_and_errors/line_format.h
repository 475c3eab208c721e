// Formatting into the 4,096-unit line buffers of the logging, error and string code.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135f0, wcs_format_va_n);

namespace guest {

constexpr uint32_t kLineUnits = 4096;

// wcs_format_va_n(buffer, 4096, address of the format argument), the call returning to
// return_address. The formatter stores no terminator when the text fills all 4,096 units,
// so the last unit is made one: whoever reads the line sees at most 4,095 units.
inline void FormatLine(GuestContext* ctx, uint32_t return_address, uint32_t buffer, uint32_t format_argument) {
    CallCdecl(ctx, return_address, wcs_format_va_n, buffer, kLineUnits, format_argument);
    Write16(buffer + 2 * (kLineUnits - 1), 0);
}

}  // namespace guest

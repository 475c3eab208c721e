// The converter entries' call of the row drivers, shared by the 16- and 32-bit families.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/kit/kit.h"

namespace guest::video {

// Calls a row driver with the entry's arguments picked by position (1-based; 0 pushes 0),
// then the table; eax = the luma pitch (a10) and ecx (whole frames) = the first source row
// (a7). Removes the pushed words again; eax stays the driver's status word.
inline void CallConverterDriver(GuestContext* ctx, uint32_t ret, GuestFunction driver, std::initializer_list<int> picks,
                                uint32_t table, bool whole) {
    uint32_t words[13];
    uint32_t k = 0;
    for (int pick : picks) words[k++] = pick ? Arg(ctx, uint32_t(pick) - 1) : 0;
    words[k++] = table;
    const uint32_t pitch = Arg(ctx, 9), first_row = Arg(ctx, 6);
    for (uint32_t i = k; i-- > 0;) Push(ctx, words[i]);
    ctx->eax = pitch;
    if (whole) ctx->ecx = first_row;
    Call(ctx, ret, driver);
    ctx->esp += 4 * k;
}

}  // namespace guest::video

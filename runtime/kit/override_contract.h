// How a host override reads its arguments from the guest stack and how it returns.
// On entry esp points at the guest return address; argument n is the u32 at esp + 4 + 4n.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"

// The u32 at guest address esp + 4 + 4n (addresses wrap at 4 GB).
uint32_t ReadGuestStackArg(uint32_t esp, uint32_t n);
// The same word read as the bits of a single-precision float.
float ReadGuestStackFloat(uint32_t esp, uint32_t n);
// eax = value; removes the return address and `argument_count` u32 arguments (stdcall return).
void ReturnFromSoundOverride(GuestContext* ctx, uint32_t value, uint32_t argument_count);
// eax = value; removes the return address and `argument_bytes` bytes of arguments.
void ReturnFromOverride(GuestContext* ctx, uint32_t value, uint32_t argument_bytes);

// How host overrides of guest functions read their arguments and return.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"

// Argument n (from 0) of an override: the u32 at esp + 4 + 4n.
uint32_t ReadGuestStackArg(uint32_t esp, uint32_t n);
float ReadGuestStackFloat(uint32_t esp, uint32_t n);
// eax = value; removes the return address and argument_count stack arguments.
void ReturnFromSoundOverride(GuestContext* ctx, uint32_t value, uint32_t argument_count);
// eax = value; removes the return address and argument_bytes of arguments.
void ReturnFromOverride(GuestContext* ctx, uint32_t value, uint32_t argument_bytes);

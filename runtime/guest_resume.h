// The one host exception of the runtime: it cuts the host stack back to the
// frame of a translated function that resumes at an except block or catch continuation.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"

struct GuestResume {
    uint32_t address;  // guest address at which execution resumes; esp and ebp are already set
};

// Ends a guest exception handler that chose an except block. Never returns.
[[noreturn]] void ThrowGuestResume(GuestContext* ctx, uint32_t except_block, uint32_t registration_record);
// Runs a function that contains a try block, and any continuations of it.
void RunWithCatchContinuations(GuestContext* ctx, GuestFunction body);

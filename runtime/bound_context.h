// The guest context bound to each host thread: set by the thread that runs guest code,
// read by the kernel and by diagnostics.
#pragma once
#include "runtime/guest_context.h"

// The guest context bound to the calling host thread, or null.
GuestContext* CurrentGuestContext();
void SetBoundGuestContext(GuestContext* ctx);

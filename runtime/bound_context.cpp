/*
 * Keeps one context pointer per host thread, null until that thread sets it.
 */
#include "runtime/bound_context.h"

namespace {
thread_local GuestContext* bound_context = nullptr;
}

GuestContext* CurrentGuestContext() { return bound_context; }
void SetBoundGuestContext(GuestContext* ctx) { bound_context = ctx; }

// Host hooks on engine functions: they log what the engine reports, guard one
// routine, drive test automation and mouse look once per frame, and stand in
// for the guest runtime's jump to a catch continuation.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"

void ApplyMouseLook(GuestContext* ctx, uint32_t viewport);

// Host hooks on engine functions: they log what the engine reports, guard one
// routine, drive test automation and mouse look once per frame, and stand in
// for the guest runtime's jump to a catch continuation.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/guest_context.h"

// Guest 16-bit text as narrow text: characters of 128 and above become "?"; at most 4096.
std::string GuestWideToNarrow(uint32_t address);
// The text of an engine object's name.
std::string GuestObjectName(uint32_t object);
// Set while test automation runs a console command, so its output reaches the log.
void SetExecFlag(bool on);
void ApplyMouseLook(GuestContext* ctx, uint32_t viewport);

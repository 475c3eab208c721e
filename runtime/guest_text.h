// The game's texts read from guest memory for the log: 16-bit texts and the names of
// engine objects.
#pragma once
#include <cstdint>
#include <string>

// Guest 16-bit text as narrow text: characters of 128 and above become "?"; at most 4096.
std::string GuestWideToNarrow(uint32_t address);
// The text of an engine object's name.
std::string GuestObjectName(uint32_t object);

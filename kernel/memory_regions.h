// The guest memory allocators that the rest of the runtime uses directly.
#pragma once
#include <cstdint>

// Physically contiguous guest memory, page aligned and zero-filled; 0 when exhausted.
uint32_t AllocContiguousPages(uint32_t length);
// Gives back a contiguous allocation that starts at the address.
void FreeContiguous(uint32_t address);

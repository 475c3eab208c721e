// Dispatcher objects shared with the rest of the kernel.
#pragma once
#include <cstdint>

// Sets the signal state of the event at the guest address and wakes its waiters.
int32_t SignalEventObject(uint32_t object);

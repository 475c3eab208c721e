// Dispatcher objects in guest memory (events, mutants, semaphores, threads,
// timers): their header, when they count as signalled and what acquiring consumes.
// Everything here runs under the guest run lock.
#pragma once
#include <cstdint>

#include "kernel/nt_status.h"

enum : uint8_t {
    kObjectNotificationEvent = 0,
    kObjectSynchronizationEvent = 1,
    kObjectMutant = 2,
    kObjectSemaphore = 5,
    kObjectThread = 6,
    kObjectNotificationTimer = 8,
    kObjectSynchronizationTimer = 9,
};

// Dispatcher header fields.
constexpr uint32_t kHeaderType = 0x00;
constexpr uint32_t kHeaderSize = 0x02;
constexpr uint32_t kHeaderSignalState = 0x04;
constexpr uint32_t kMutantOwner = 0x18;

// Writes a header (type, size in u32 units, signal state, empty wait list) at the address.
void InitDispatcherHeader(uint32_t object, uint8_t type, uint8_t size_in_words, int32_t signal_state);
// A zeroed object from the kernel area with its header; never freed.
uint32_t CreateDispatcherObject(uint8_t type, uint32_t size_bytes, int32_t signal_state);

bool IsObjectSignaled(uint32_t object);
void ConsumeObjectSignal(uint32_t object);
bool TryAcquireObject(uint32_t object);
// Sets the signal state to 1 and wakes sleepers; returns the previous state.
int32_t SignalEventObject(uint32_t object);

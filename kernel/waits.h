// Waits and sleeps of guest threads: each one is a signal wait with its own test.
// Entered and left with the run lock held. Deadlines are in HostMilliseconds, -1 for none.
#pragma once
#include <cstdint>
#include <vector>

// True when the object was acquired, false on timeout.
bool WaitForObject(uint32_t object, int64_t deadline);
// Wait type 0 is wait-all, anything else wait-any. An entry of 0 (a file) counts as
// signalled. On success writes the status into result, which stays as it was on timeout.
void WaitForObjects(uint32_t wait_type, const std::vector<uint32_t>& objects, int64_t deadline, uint32_t* result);
void SleepUntil(int64_t deadline);
// 0 when acquired, 0x102 on timeout; the timeout is read from the guest address (0: none).
uint32_t WaitForObjectStatus(uint32_t object, uint32_t timeout_address);
// 0 at once for a file handle, 0xC0000008 for a handle that names no dispatcher object.
uint32_t WaitForHandle(uint32_t handle, uint32_t timeout_address);

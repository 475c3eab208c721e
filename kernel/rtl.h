// The kernel's runtime library: counted strings, memory scans, status-to-error
// mapping, critical sections, calendar time and SHA-1, over guest memory.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/guest_context.h"

// Copies guest bytes to the host; an address range that runs past the top of the
// 4 GB space wraps to its start, as guest addresses do.
void CopyFromGuest(void* destination, uint32_t address, uint32_t length);
void CopyToGuest(uint32_t address, const void* source, uint32_t length);
// The bytes up to the first zero byte; empty for address 0.
std::string ReadGuestCString(uint32_t address);
// A counted string record {u16 length, u16 maximum, u32 buffer}: exactly length
// bytes of its buffer; empty when the record or the buffer address is 0.
std::string ReadGuestAnsiString(uint32_t address);

// Blocks (giving up the run lock) until the critical section has no owner.
void WaitCriticalSection(uint32_t critical_section);

uint32_t NtStatusToDosError(uint32_t status);

// Calendar time: 100-ns intervals since 1 January 1601 UTC, and the eight u16
// fields year, month, day, hour, minute, second, milliseconds, weekday.
struct TimeFields {
    uint16_t year, month, day, hour, minute, second, milliseconds, weekday;
};
// False for a negative time (the fields are then all zero).
bool SystemTimeToFields(int64_t system_time, TimeFields* fields);
// False for an impossible date or time of day; the weekday is ignored.
bool FieldsToSystemTime(const TimeFields& fields, int64_t* system_time);

// SHA-1 over the guest's 96-byte context layout (hash words, byte count at 0x18,
// block buffer at 0x20), kept here as host bytes.
struct Sha1Context {
    uint8_t bytes[96];
};
void Sha1Init(Sha1Context* c);
void Sha1Update(Sha1Context* c, const uint8_t* data, uint64_t length);
void Sha1Final(Sha1Context* c, uint8_t digest[20]);

// Kernel functions (stdcall; they read their own stack arguments).
uint32_t RtlInitAnsiString(GuestContext* ctx);
uint32_t RtlInitUnicodeString(GuestContext* ctx);
uint32_t RtlAnsiStringToUnicodeString(GuestContext* ctx);
uint32_t RtlUnicodeStringToAnsiString(GuestContext* ctx);
uint32_t RtlFreeAnsiString(GuestContext* ctx);
uint32_t RtlEqualString(GuestContext* ctx);
uint32_t RtlCompareMemoryUlong(GuestContext* ctx);
uint32_t RtlNtStatusToDosError(GuestContext* ctx);
uint32_t RtlInitializeCriticalSection(GuestContext* ctx);
uint32_t RtlEnterCriticalSection(GuestContext* ctx);
uint32_t RtlLeaveCriticalSection(GuestContext* ctx);
uint32_t RtlTimeToTimeFields(GuestContext* ctx);
uint32_t RtlTimeFieldsToTime(GuestContext* ctx);
uint32_t XcSHAInit(GuestContext* ctx);
uint32_t XcSHAUpdate(GuestContext* ctx);
uint32_t XcSHAFinal(GuestContext* ctx);

// The NTSTATUS values the kernel functions return to the guest.
#pragma once
#include <cstdint>

// Names the 32-bit codes whose top two bits give the severity, so a guest that tests the sign bit
// takes 0xC... errors and 0x8... warnings as failures, but 0x102 as success.
constexpr uint32_t kStatusTimeout = 0x102;
constexpr uint32_t kStatusNoMoreFiles = 0x80000006;
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr uint32_t kStatusLengthMismatch = 0xC0000004;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoSuchFile = 0xC000000F;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
constexpr uint32_t kStatusEndOfFile = 0xC0000011;
constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kStatusConflictingAddresses = 0xC0000018;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
constexpr uint32_t kStatusNameInvalid = 0xC0000033;
constexpr uint32_t kStatusNameNotFound = 0xC0000034;
constexpr uint32_t kStatusNameCollision = 0xC0000035;
constexpr uint32_t kStatusMutantNotOwned = 0xC0000046;
constexpr uint32_t kStatusPathNotFound = 0xC000003A;
constexpr uint32_t kStatusDiskFull = 0xC000007F;
constexpr uint32_t kStatusFileIsDirectory = 0xC00000BA;
constexpr uint32_t kStatusNotADirectory = 0xC0000103;
constexpr uint32_t kStatusCannotDelete = 0xC0000121;
// A warning by its top bits, unlike the 0xC... errors around it. The string conversions return it
// when the destination's maximum length is too small, before they write anything there.
constexpr uint32_t kStatusBufferOverflow = 0x80000005;
constexpr uint32_t kStatusUnwind = 0xC0000027;

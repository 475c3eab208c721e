// The 4 GB guest address space: one fixed host range, so that every guest
// address becomes a host pointer by one addition.
#pragma once
#include <cstdint>
#include <cstring>

#ifndef TW_GUEST_BASE
#define TW_GUEST_BASE 0x100000000000
#endif

constexpr uint64_t kGuestBase = TW_GUEST_BASE;
constexpr uint64_t kGuestSpaceSize = 0x100000000ull;
// Reserved, never accessible, after the 4 GB: a wide access that starts near the
// top of the guest space faults inside the reservation instead of touching host memory.
constexpr uint64_t kGuestGuardSize = 0x10000;

constexpr uint32_t kGuestRamSize = 0x04000000;
constexpr uint32_t kPhysicalBase = 0x80000000;
constexpr uint32_t kPhysicalMirrorBase = 0xF0000000;
constexpr uint32_t kPhysicalSize = 0x04000000;
constexpr uint32_t kKernelAreaBase = 0x8F000000;
constexpr uint32_t kKernelAreaEnd = 0x90000000;
constexpr uint32_t kGpuRegisterBase = 0xFD000000;

// The base as a pointer and the address as an offset from it, so that the compiler folds
// the addition into the access (base register plus the zero-extended 32-bit address).
inline uint8_t* GuestPtr(uint32_t address) {
    return reinterpret_cast<uint8_t*>(kGuestBase) + address;
}

// True when a host address lies inside the guest reservation (the guard included).
inline bool IsGuestHostAddress(const void* p) {
    uint64_t a = reinterpret_cast<uint64_t>(p);
    return a >= kGuestBase && a < kGuestBase + kGuestSpaceSize + kGuestGuardSize;
}

template <class T>
inline T ReadGuest(uint32_t address) {
    T v;
    std::memcpy(&v, GuestPtr(address), sizeof v);
    return v;
}

template <class T>
inline void WriteGuest(uint32_t address, T v) {
    std::memcpy(GuestPtr(address), &v, sizeof v);
}

inline uint8_t ReadGuestU8(uint32_t a) { return ReadGuest<uint8_t>(a); }
inline uint16_t ReadGuestU16(uint32_t a) { return ReadGuest<uint16_t>(a); }
inline uint32_t ReadGuestU32(uint32_t a) { return ReadGuest<uint32_t>(a); }
inline void WriteGuestU8(uint32_t a, uint8_t v) { WriteGuest(a, v); }
inline void WriteGuestU16(uint32_t a, uint16_t v) { WriteGuest(a, v); }
inline void WriteGuestU32(uint32_t a, uint32_t v) { WriteGuest(a, v); }

// Builds the guest memory map; called once at start-up. Any failure is fatal.
void ReserveGuestMemory();
// Maps the physical memory section over the placeholder at the guest address.
void MapPhysicalRamView(int section_fd, uint32_t guest_address);
// Turns a range into an ordinary no-access reservation.
void ReserveGuestRange(uint64_t guest_address, uint64_t size);
// Commits a guest range read/write.
void CommitGuestRange(uint32_t guest_address, uint32_t size);
// Takes length rounded up to 16 from the kernel area, zero-filled. Never freed. Thread-safe.
uint32_t AllocKernelArea(uint32_t length);
// True once ReserveGuestMemory has run in this process.
bool GuestMemoryReserved();

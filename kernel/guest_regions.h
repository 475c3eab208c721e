// Guest virtual and physical memory: the four allocators inside the guest
// address space (user virtual memory, contiguous memory, system memory, pool),
// the committed-page bitmap and the kernel's memory functions.
#pragma once
#include <cstdint>
#include <map>

#include "runtime/guest_context.h"

// One allocator's bookkeeping: free ranges (disjoint, never adjacent) and live
// allocations (the user region: reservations), both keyed by guest start address.
struct GuestRegion {
    std::map<uint32_t, uint32_t> free_ranges;
    std::map<uint32_t, uint32_t> allocations;
};

constexpr uint32_t kUserRegionBase = 0x10000000;
constexpr uint32_t kUserRegionEnd = 0x7FFF0000;
constexpr uint32_t kContiguousBase = 0x80100000;
constexpr uint32_t kContiguousEnd = 0x83F00000;
constexpr uint32_t kSystemMemoryBase = 0xD0000000;
constexpr uint32_t kSystemMemorySize = 0x2000000;
constexpr uint32_t kPoolBase = 0x8E000000;
constexpr uint32_t kPoolSize = 0x1000000;

// Seeds the four regions, empty, and commits the system and pool regions. Kernel
// set-up, and tests whose cases each start from fresh regions.
void InitGuestRegions();

// Host entry points; each takes the memory lock itself. Addresses of 0 mean failure.
uint32_t AllocContiguous(uint32_t length, uint32_t alignment);
uint32_t AllocContiguousPages(uint32_t length);
void FreeContiguous(uint32_t address);
uint32_t AllocPool(uint32_t length);
void FreePool(uint32_t address);
uint32_t PoolBlockSize(uint32_t address);

// The committed-page bitmap of the user region, for diagnostics and tests.
bool IsUserPageCommitted(uint32_t address);
uint64_t CommittedUserBytes();

// Kernel functions (stdcall; they read their own stack arguments).
uint32_t NtAllocateVirtualMemory(GuestContext* ctx);
uint32_t NtFreeVirtualMemory(GuestContext* ctx);
uint32_t NtQueryVirtualMemory(GuestContext* ctx);
uint32_t MmAllocateContiguousMemory(GuestContext* ctx);
uint32_t MmAllocateContiguousMemoryEx(GuestContext* ctx);
uint32_t MmFreeContiguousMemory(GuestContext* ctx);
uint32_t MmAllocateSystemMemory(GuestContext* ctx);
uint32_t MmFreeSystemMemory(GuestContext* ctx);
uint32_t MmQueryAllocationSize(GuestContext* ctx);
uint32_t MmGetPhysicalAddress(GuestContext* ctx);
uint32_t MmClaimGpuInstanceMemory(GuestContext* ctx);
uint32_t MmQueryStatistics(GuestContext* ctx);
uint32_t MmQueryAddressProtect(GuestContext* ctx);
uint32_t MmStubSuccess(GuestContext* ctx);
uint32_t ExAllocatePool(GuestContext* ctx);
uint32_t ExFreePool(GuestContext* ctx);
uint32_t ExQueryPoolBlockSize(GuestContext* ctx);

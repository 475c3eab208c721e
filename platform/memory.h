// Host virtual memory: the thin layer under the guest address space.
#pragma once
#include <cstddef>
#include <cstdint>

// Reserves [address, address + size) with no access, exactly there; false when the
// range is taken. errno-style code in *error.
bool ReserveFixedRange(uint64_t address, uint64_t size, int* error);
// Creates an anonymous shared memory object of the size (memfd); -1 on failure.
int CreateSharedSection(uint64_t size, int* error);
// Maps the whole section read/write over [address, address + size); false on failure.
bool MapSectionAt(int fd, uint64_t address, uint64_t size, int* error);
// Makes the range accessible read/write (pages materialise on first touch).
bool CommitRange(uint64_t address, uint64_t size, int* error);
// Gives the pages back and makes the range inaccessible again.
bool DecommitRange(uint64_t address, uint64_t size, int* error);
// Access flags of the host protection call.
enum : int { kHostNoAccess = 0, kHostRead = 1, kHostWrite = 2, kHostExecute = 4 };
bool ProtectRange(uint64_t address, uint64_t size, int access, int* error);
size_t HostPageSize();

// A zeroed read/write block aligned to 2 MB and asked to be backed by 2 MB pages
// (where the host grants them), so that a large table read at random costs few
// address translations. *mapped receives the size to give back. Null on failure.
void* AllocateLargePageBlock(size_t size, size_t* mapped);
void FreeLargePageBlock(void* block, size_t mapped);

#include <vector>
struct HostRegion {
    uint64_t start, end;
};
// The readable mapped regions that overlap [low, high), clipped to it, as the host reports them.
std::vector<HostRegion> ReadableHostRegions(uint64_t low, uint64_t high);

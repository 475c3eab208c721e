/*
 * Wraps the Linux calls for reserving, committing, protecting and sharing memory at chosen
 * addresses. A range is first reserved without access, then opened by CommitRange or ProtectRange,
 * or replaced by a shared section. Functions with an error argument write errno's value there only
 * when they fail.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// Claims addresses without access or backing memory, and fails rather than displace an existing
// mapping.
bool ReserveFixedRange(uint64_t address, uint64_t size, int* error) {
    void* want = reinterpret_cast<void*>(address);
    void* p = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p == MAP_FAILED) {
        *error = errno;
        return false;
    }
    if (p != want) {  // old kernels ignore the flag and treat the address as a hint
        munmap(p, size);
        *error = EEXIST;
        return false;
    }
    return true;
}

int CreateSharedSection(uint64_t size, int* error) {
    // The caller owns the returned descriptor. Mapping it at several addresses shows the same
    // bytes at each.
    int fd = memfd_create("tarnwick-physical", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

bool MapSectionAt(int fd, uint64_t address, uint64_t size, int* error) {
    void* want = reinterpret_cast<void*>(address);
    // MAP_FIXED replaces whatever is mapped in the range, a reservation included, so the caller
    // must own all of it.
    void* p = mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        *error = errno;
        return false;
    }
    return true;
}

static int ToProt(int access) {
    int prot = PROT_NONE;
    if (access & kHostRead) prot |= PROT_READ;
    if (access & kHostWrite) prot |= PROT_WRITE;
    if (access & kHostExecute) prot |= PROT_EXEC;
    return prot;
}

bool CommitRange(uint64_t address, uint64_t size, int* error) {
    if (mprotect(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Private anonymous pages lose their contents here and read as zero once committed again.
bool DecommitRange(uint64_t address, uint64_t size, int* error) {
    void* p = reinterpret_cast<void*>(address);
    if (madvise(p, size, MADV_DONTNEED) != 0 || mprotect(p, size, PROT_NONE) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool ProtectRange(uint64_t address, uint64_t size, int access, int* error) {
    if (mprotect(reinterpret_cast<void*>(address), size, ToProt(access)) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

size_t HostPageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Returns the readable parts of [low, high), cut to its ends: a mapping 0x1000-0x5000 asked for as
// 0x2000-0x4000 gives 0x2000-0x4000. Neighbouring mappings are not merged, and the list is empty
// when the maps cannot be opened.
std::vector<HostRegion> ReadableHostRegions(uint64_t low, uint64_t high) {
    std::vector<HostRegion> regions;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return regions;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
        if (end <= low || start >= high) continue;
        regions.push_back({start < low ? low : start, end > high ? high : end});
    }
    std::fclose(maps);
    return regions;
}

void* AllocateLargePageBlock(size_t size, size_t* mapped) {
    constexpr size_t kLargePage = 2u << 20;
    // Traced for 3 MiB: 4 MiB rounded, 6 MiB reserved. If the mapping starts 1 MiB past a 2 MiB
    // boundary, 1 MiB is cut from each end.
    const size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
    const size_t reserved = rounded + kLargePage;  // room to align the start
    void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = (first + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
    if (start > first) munmap(p, start - first);
    if (first + reserved > start + rounded) munmap(reinterpret_cast<void*>(start + rounded), first + reserved - start - rounded);
    // Only advice: without it the block stays on normal pages.
    madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
    *mapped = rounded;
    return reinterpret_cast<void*>(start);
}

// Takes the size AllocateLargePageBlock stored in mapped, not the size first asked for, or the
// tail would stay mapped.
void FreeLargePageBlock(void* block, size_t mapped) {
    if (block) munmap(block, mapped);
}

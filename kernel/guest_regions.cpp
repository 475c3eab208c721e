/*
 * Hands out guest address space from four regions, each kept as one ordered map of free ranges and
 * one of allocations, both from start address to size. Searches take a range through Carve, and
 * ReleaseRange gives it back and merges it with its free neighbours. In the user region reserving
 * and committing are separate steps, so a page bitmap records what is committed; the system and
 * pool regions are committed whole by InitGuestRegions, which has to run first. The guest's
 * functions and the host's helpers share these maps under one lock.
 */
#include "kernel/guest_regions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "runtime/diagnostics.h"
#include "runtime/frame_counter.h"
#include "runtime/guest_memory.h"

namespace {

// The guest's request bits come first, then the values that NtQueryVirtualMemory reports.
// Committing and reserving have the same number in both groups.
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemTopDown = 0x100000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kStateCommitted = 0x1000;
constexpr uint32_t kStateReserved = 0x2000;
constexpr uint32_t kStateFree = 0x10000;
constexpr uint32_t kTypePrivate = 0x20000;
constexpr uint32_t kProtectReadWrite = 4;

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kUserPageCount = (kUserRegionEnd - kUserRegionBase) / kPageSize;

const bool trace_vmem = std::getenv("TW_TRACE_VMEM") != nullptr;

// Guards every region, the bitmap and the committed-byte count. A leaf lock.
std::mutex memory_lock;

// In each region the free ranges and the allocations never overlap and together cover it all. Two
// free ranges never touch, because releasing merges them; ReserveRangeAt relies on this when it
// looks at a single range.
GuestRegion user_region;
GuestRegion contiguous_region;
GuestRegion system_region;
GuestRegion pool_region;

// One bit for each user page, rounded up to whole 64-bit words.
std::vector<uint64_t> committed_pages((kUserPageCount + 63) / 64);
// Equals the number of set bits times the page size. MarkCommittedPages changes both together, and
// InitGuestRegions clears both.
uint64_t committed_bytes = 0;

// The step must be a power of two for the mask to work. The sum is made in 64 bits, so rounding up
// near 4 GB does not wrap to 0.
uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) & ~(step - 1); }

// Alignments that are not powers of two are raised to the next power of two.
uint32_t PowerOfTwoAlignment(uint32_t alignment) {
    // Nothing is aligned to less than 16, so 0 gives 16, and 0x3000 gives 0x4000. In 32 bits the
    // shift would drop the top bit for requests above 0x80000000 and the loop would not end.
    uint64_t a = 16;
    while (a < alignment) a <<= 1;
    return a > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(a);
}

// The caller has made sure that the piece lies inside the range. Example: taking 0x20000+0x10000
// out of the free range 0x10000+0x50000 leaves 0x10000+0x10000 and 0x30000+0x30000. The bounds are
// read first because erasing the entry invalidates the iterator.
void Carve(GuestRegion& region, std::map<uint32_t, uint32_t>::iterator range, uint32_t start, uint32_t size) {
    uint64_t s = range->first;
    uint64_t end = s + range->second;
    region.free_ranges.erase(range);
    if (start > s) region.free_ranges[static_cast<uint32_t>(s)] = static_cast<uint32_t>(start - s);
    if (uint64_t{start} + size < end)
        region.free_ranges[start + size] = static_cast<uint32_t>(end - (uint64_t{start} + size));
    region.allocations[start] = size;
}

// Memory lock held. Returns 0 when nothing fits.
uint32_t FindFreeRange(GuestRegion& region, uint64_t length, uint32_t alignment, bool top_down) {
    // A request for nothing still takes 16 bytes, so each allocation has a start address of its
    // own.
    uint64_t size = RoundUp(length == 0 ? 1 : length, 16);
    if (size > 0xFFFFFFFFull) return 0;
    uint64_t align = PowerOfTwoAlignment(alignment);
    if (!top_down) {
        // The lowest range that fits wins. Address 0 is passed over because it stands for failure.
        for (auto it = region.free_ranges.begin(); it != region.free_ranges.end(); ++it) {
            uint64_t s = it->first, end = s + it->second;
            uint64_t a = RoundUp(s, align);
            if (a != 0 && a + size <= end) {
                Carve(region, it, static_cast<uint32_t>(a), static_cast<uint32_t>(size));
                return static_cast<uint32_t>(a);
            }
        }
        return 0;
    }
    for (auto it = region.free_ranges.end(); it != region.free_ranges.begin();) {
        // The step back comes before the read, since end() has no entry. Carve erases the entry,
        // and the function returns without using the iterator again.
        --it;
        uint64_t s = it->first, end = s + it->second;
        // The start is aligned downwards: with end 0x7FFF0000, size 0x3000 and 64 KB alignment,
        // 0x7FFED000 becomes 0x7FFE0000. If the range is shorter than the request, the subtraction
        // can wrap to a high address, which the 64-bit end test below turns down.
        uint32_t a = static_cast<uint32_t>(end - size) & ~static_cast<uint32_t>(align - 1);
        if (a != 0 && a >= s && uint64_t{a} + size <= end) {
            Carve(region, it, a, static_cast<uint32_t>(size));
            return a;
        }
    }
    return 0;
}

// Memory lock held. True when [start, start + size) was free and is now taken.
bool ReserveRangeAt(GuestRegion& region, uint32_t start, uint32_t size) {
    // upper_bound finds the first free range beyond the start, so the one before it is the only
    // one that can contain the start.
    auto it = region.free_ranges.upper_bound(start);
    if (it == region.free_ranges.begin()) return false;
    --it;
    // This also covers a range that ends before the start. On failure the maps are unchanged.
    if (uint64_t{it->first} + it->second < uint64_t{start} + size) return false;
    Carve(region, it, start, size);
    return true;
}

// Memory lock held. Returns the released size, 0 when no allocation starts there.
uint32_t ReleaseRange(GuestRegion& region, uint32_t start) {
    // The address must be the start of an allocation; one in its middle releases nothing.
    auto found = region.allocations.find(start);
    if (found == region.allocations.end()) return 0;
    uint32_t size = found->second;
    region.allocations.erase(found);
    auto it = region.free_ranges.emplace(start, size).first;
    auto next = std::next(it);
    // Example: with 0x1000+0x1000 and 0x3000+0x1000 free, releasing 0x2000+0x1000 first absorbs
    // the following range to give 0x2000+0x2000, then joins the one before it as 0x1000+0x3000.
    // Erasing one map entry leaves the iterators to the others valid.
    if (next != region.free_ranges.end() && uint64_t{start} + size == next->first) {
        it->second += next->second;
        region.free_ranges.erase(next);
    }
    if (it != region.free_ranges.begin()) {
        auto prev = std::prev(it);
        if (uint64_t{prev->first} + prev->second == start) {
            prev->second += it->second;
            region.free_ranges.erase(it);
        }
    }
    return size;
}

// The allocation whose range contains the address, or end().
std::map<uint32_t, uint32_t>::iterator FindContaining(GuestRegion& region, uint32_t address) {
    // Needs the memory lock, and the iterator stays good just until that allocation is released.
    // Unlike ReleaseRange, this accepts an address anywhere inside the block.
    auto it = region.allocations.upper_bound(address);
    if (it == region.allocations.begin()) return region.allocations.end();
    --it;
    if (uint64_t{address} >= uint64_t{it->first} + it->second) return region.allocations.end();
    return it;
}

// Address and size are whole pages in all callers. A refusal by the host goes to FatalError, not
// back to the guest as a status.
void CommitGuestPages(uint32_t address, uint32_t size) {
    // One host call per range: neighbouring pages of equal protection stay one host mapping.
    int error = 0;
    if (!CommitRange(kGuestBase + address, size, &error)) FatalError("commit %08X+%X failed", address, size);
}

void DecommitGuestPages(uint32_t address, uint32_t size) {
    int error = 0;
    DecommitRange(kGuestBase + address, size, &error);  // a failed decommit is ignored
}

// The index is not checked, so callers first make sure that the page lies in the user region.
bool PageBit(uint32_t index) { return (committed_pages[index / 64] >> (index % 64)) & 1; }

// Covers whole pages from start up to, but not including, end. The count moves just when a bit
// flips: committing two pages of which one was committed already adds 4096 bytes, not 8192.
void MarkCommittedPages(uint32_t start, uint32_t end, bool committed) {
    uint32_t first = (start - kUserRegionBase) / kPageSize;
    uint32_t last = (end - kUserRegionBase) / kPageSize;
    if (last > kUserPageCount) last = kUserPageCount;
    for (uint32_t i = first; i < last; ++i) {
        uint64_t mask = uint64_t{1} << (i % 64);
        uint64_t& word = committed_pages[i / 64];
        if (committed && !(word & mask)) {
            word |= mask;
            committed_bytes += kPageSize;
        } else if (!committed && (word & mask)) {
            word &= ~mask;
            committed_bytes -= kPageSize;
        }
    }
}

uint64_t SumOfSizes(const GuestRegion& region) {
    uint64_t sum = 0;
    for (const auto& [start, size] : region.allocations) sum += size;
    return sum;
}

// Memory lock held.
uint32_t AllocContiguousLocked(uint32_t length, uint32_t alignment) {
    // Both size and alignment are raised to at least a page where they are smaller, except that a
    // length of 0 ends up as FindFreeRange's 16 bytes.
    uint32_t address = FindFreeRange(contiguous_region, RoundUp(length, kPageSize),
                                     alignment <= kPageSize ? kPageSize : alignment, false);
    if (address != 0) {
        // A released range keeps its old contents, so a block is cleared when it is handed out
        // again.
        std::memset(GuestPtr(address), 0, length);
        ArmWriteWatch(address, length);
    }
    if (trace_vmem) LogLine("[vmem] contig alloc %08X+%X (frame %u)", address, length, GetFrameNumber());
    return address;
}

}  // namespace

void InitGuestRegions() {
    std::lock_guard<std::mutex> lock(memory_lock);
    // Earlier allocations go: the regions start empty whenever this is called.
    for (GuestRegion* region : {&user_region, &contiguous_region, &system_region, &pool_region}) *region = GuestRegion{};
    // This test needs the old count, so it comes before the count is cleared.
    if (committed_bytes != 0) DecommitGuestPages(kUserRegionBase, kUserRegionEnd - kUserRegionBase);
    std::fill(committed_pages.begin(), committed_pages.end(), 0);
    committed_bytes = 0;
    user_region.free_ranges[kUserRegionBase] = kUserRegionEnd - kUserRegionBase;
    contiguous_region.free_ranges[kContiguousBase] = kContiguousEnd - kContiguousBase;
    system_region.free_ranges[kSystemMemoryBase] = kSystemMemorySize;
    pool_region.free_ranges[kPoolBase] = kPoolSize;
    // With these two regions committed once, their allocators just hand out addresses and make no
    // host calls. User pages are committed on request.
    CommitGuestPages(kSystemMemoryBase, kSystemMemorySize);
    CommitGuestPages(kPoolBase, kPoolSize);
}

// The mutex is not recursive, so code that already holds it must use the Locked form.
uint32_t AllocContiguous(uint32_t length, uint32_t alignment) {
    std::lock_guard<std::mutex> lock(memory_lock);
    return AllocContiguousLocked(length, alignment);
}

uint32_t AllocContiguousPages(uint32_t length) { return AllocContiguous(length, kPageSize); }

// Returns the address range and leaves the host's pages as they are. An address where no block
// starts is ignored.
void FreeContiguous(uint32_t address) {
    std::lock_guard<std::mutex> lock(memory_lock);
    ReleaseRange(contiguous_region, address);
}

// Clears the requested length, not the bytes added by rounding to 16. Returns 0 when the pool has
// no room.
uint32_t AllocPool(uint32_t length) {
    std::lock_guard<std::mutex> lock(memory_lock);
    uint32_t address = FindFreeRange(pool_region, length, 16, false);
    if (address != 0) std::memset(GuestPtr(address), 0, length);
    return address;
}

void FreePool(uint32_t address) {
    std::lock_guard<std::mutex> lock(memory_lock);
    ReleaseRange(pool_region, address);
}

// Reports the rounded size, so a request for 20 bytes is answered with 32. The address must be the
// block's start; for others the answer is 0.
uint32_t PoolBlockSize(uint32_t address) {
    std::lock_guard<std::mutex> lock(memory_lock);
    auto it = pool_region.allocations.find(address);
    return it == pool_region.allocations.end() ? 0 : it->second;
}

bool IsUserPageCommitted(uint32_t address) {
    std::lock_guard<std::mutex> lock(memory_lock);
    // The range test has to come first, as an address outside the region would index past the
    // bitmap.
    if (address < kUserRegionBase || address >= kUserRegionEnd) return false;
    return PageBit((address - kUserRegionBase) / kPageSize);
}

uint64_t CommittedUserBytes() {
    std::lock_guard<std::mutex> lock(memory_lock);
    return committed_bytes;
}

// Base and size are both read and written through guest pointers. Reserving comes first, so that a
// request for both can then commit inside its new reservation. Every error return comes before the
// write-back, which leaves the guest's two values unchanged.
uint32_t NtAllocateVirtualMemory(GuestContext* ctx) {
    uint32_t base_pointer = KernelArg(ctx, 1);
    uint32_t size_pointer = KernelArg(ctx, 3);
    uint32_t type = KernelArg(ctx, 4);
    uint64_t size = ReadGuestU32(size_pointer);
    if (size == 0) return kStatusInvalidParameter;

    std::lock_guard<std::mutex> lock(memory_lock);
    uint32_t base = ReadGuestU32(base_pointer);
    uint32_t effective = type;
    // Without a base there is no earlier reservation to commit into, so one is made.
    if (base == 0 && (type & kMemCommit)) effective |= kMemReserve;

    if (effective & kMemReserve) {
        if (base != 0) {
            if (base < kUserRegionBase) return kStatusConflictingAddresses;
            // The reservation starts at the 64 KB boundary below the base and reaches
            // the end of the requested range, so all of it is covered.
            uint32_t aligned = base & ~0xFFFFu;
            // Example: base 0x1234500 with size 0x1000 is aligned to 0x1230000, its end 0x1235500
            // is rounded up to 0x1236000, and 0x6000 bytes are reserved.
            uint64_t end = RoundUp(uint64_t{base} + size, kPageSize);
            if (end > kUserRegionEnd) return kStatusConflictingAddresses;
            uint32_t reserved = static_cast<uint32_t>(end - aligned);
            if (!ReserveRangeAt(user_region, aligned, reserved)) return kStatusConflictingAddresses;
            base = aligned;
            size = reserved;
        } else {
            size = RoundUp(size, kPageSize);
            // The start is a multiple of 64 KB while the size is rounded to pages, so the space
            // between two small reservations can stay free.
            uint32_t address = FindFreeRange(user_region, size, 0x10000, (type & kMemTopDown) != 0);
            if (address == 0) return kStatusNoMemory;
            base = address;
        }
    }

    if (effective & kMemCommit) {
        // Every page the range touches is committed: base 0x1230800 with size 0x1000 gives
        // 0x1230000 to 0x1232000, two pages.
        uint32_t start = base & ~(kPageSize - 1);
        uint64_t end = RoundUp(uint64_t{base} + size, kPageSize);
        // The range must lie within a single reservation, even when another one follows directly
        // behind it.
        auto reservation = FindContaining(user_region, start);
        if (reservation == user_region.allocations.end() ||
            end > uint64_t{reservation->first} + reservation->second)
            return kStatusConflictingAddresses;
        uint32_t length = static_cast<uint32_t>(end - start);
        CommitGuestPages(start, length);
        ArmWriteWatch(start, length);
        MarkCommittedPages(start, static_cast<uint32_t>(end), true);
        base = start;
        size = length;
    }

    if (trace_vmem) LogLine("[vmem] alloc %08X+%X type %X", base, static_cast<uint32_t>(size), effective);
    // The guest gets the rounded base and size, which are those really reserved or committed.
    WriteGuestU32(base_pointer, base);
    WriteGuestU32(size_pointer, static_cast<uint32_t>(size));
    return 0;
}

uint32_t NtFreeVirtualMemory(GuestContext* ctx) {
    uint32_t base_pointer = KernelArg(ctx, 1);
    uint32_t size_pointer = KernelArg(ctx, 2);
    uint32_t free_type = KernelArg(ctx, 3);
    uint32_t base = ReadGuestU32(base_pointer);
    uint32_t size = ReadGuestU32(size_pointer);

    std::lock_guard<std::mutex> lock(memory_lock);
    auto reservation = FindContaining(user_region, base);
    if (reservation == user_region.allocations.end()) return kStatusInvalidParameter;
    uint32_t reservation_start = reservation->first;
    uint64_t reservation_end = uint64_t{reservation->first} + reservation->second;

    if (free_type & kMemRelease) {
        // Releasing takes the whole reservation, whatever size was passed and wherever in it the
        // base lies. The length is copied because ReleaseRange erases the entry that the iterator
        // refers to.
        uint32_t length = reservation->second;
        DecommitGuestPages(reservation_start, length);
        MarkCommittedPages(reservation_start, static_cast<uint32_t>(reservation_end), false);
        ReleaseRange(user_region, reservation_start);
        base = reservation_start;
        size = length;
    } else if (free_type & kMemDecommit) {
        uint32_t start = base & ~(kPageSize - 1);
        // A size of 0 means everything from the base's page to the end of the reservation. The
        // reservation itself stays, so its pages can be committed again.
        uint64_t end = size != 0 ? RoundUp(uint64_t{base} + size, kPageSize) : reservation_end;
        // A range reaching past its reservation stops at the reservation's end: the
        // pages of a neighbouring reservation are not touched.
        if (end > reservation_end) end = reservation_end;
        DecommitGuestPages(start, static_cast<uint32_t>(end - start));
        MarkCommittedPages(start, static_cast<uint32_t>(end), false);
        base = start;
        size = static_cast<uint32_t>(end - start);
    }

    if (trace_vmem) LogLine("[vmem] free %08X+%X type %X", base, size, free_type);
    WriteGuestU32(base_pointer, base);
    WriteGuestU32(size_pointer, size);
    return 0;
}

uint32_t NtQueryVirtualMemory(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    uint32_t record = KernelArg(ctx, 2);
    uint32_t start = address & ~(kPageSize - 1);
    uint32_t info[7] = {};

    std::lock_guard<std::mutex> lock(memory_lock);
    auto reservation = FindContaining(user_region, start);
    if (reservation != user_region.allocations.end()) {
        uint32_t end = reservation->first + reservation->second;
        uint32_t index = (start - kUserRegionBase) / kPageSize;
        uint32_t last = (end - kUserRegionBase) / kPageSize;
        bool committed = PageBit(index);
        // The answer covers the run of pages in the same state, up to the reservation's end. If
        // the first 4 of 16 pages are committed, asking about page 1 gives 3 pages, 0x3000 bytes,
        // and asking about page 4 gives the 12 reserved ones.
        uint32_t run_end = index + 1;
        while (run_end < last && PageBit(run_end) == committed) ++run_end;
        info[0] = start;
        info[1] = reservation->first;
        info[2] = kProtectReadWrite;
        info[3] = run_end * kPageSize + kUserRegionBase - start;
        info[4] = committed ? kStateCommitted : kStateReserved;
        info[5] = committed ? kProtectReadWrite : 0;
        info[6] = kTypePrivate;
    } else {
        // Addresses outside user reservations are answered one page at a time, and below
        // kGuestRamSize they count as committed. The allocation base stays 0.
        bool low_memory = address < kGuestRamSize;
        info[0] = start;
        info[3] = kPageSize;
        info[4] = low_memory ? kStateCommitted : kStateFree;
        info[5] = low_memory ? kProtectReadWrite : 0;
        info[6] = low_memory ? kTypePrivate : 0;
    }
    for (int i = 0; i < 7; ++i) WriteGuestU32(record + 4 * i, info[i]);
    return 0;
}

uint32_t MmAllocateContiguousMemory(GuestContext* ctx) { return AllocContiguous(KernelArg(ctx, 1), kPageSize); }

uint32_t MmAllocateContiguousMemoryEx(GuestContext* ctx) {
    return AllocContiguous(KernelArg(ctx, 1), KernelArg(ctx, 4));
}

uint32_t MmFreeContiguousMemory(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    std::lock_guard<std::mutex> lock(memory_lock);
    if (trace_vmem) LogLine("[vmem] contig free %08X (frame %u)", address, GetFrameNumber());
    // Calling FreeContiguous here would lock the mutex a second time on the same thread.
    ReleaseRange(contiguous_region, address);
    return 0;
}

uint32_t MmAllocateSystemMemory(GuestContext* ctx) {
    uint32_t length = KernelArg(ctx, 1);
    std::lock_guard<std::mutex> lock(memory_lock);
    uint32_t address = FindFreeRange(system_region, RoundUp(length, kPageSize), kPageSize, false);
    if (address != 0) std::memset(GuestPtr(address), 0, length);
    return address;
}

uint32_t MmFreeSystemMemory(GuestContext* ctx) {
    std::lock_guard<std::mutex> lock(memory_lock);
    // The guest gets the number of pages released: 0x3000 bytes give 3, and an address where no
    // block starts gives 0.
    return ReleaseRange(system_region, KernelArg(ctx, 1)) / kPageSize;
}

uint32_t MmQueryAllocationSize(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    std::lock_guard<std::mutex> lock(memory_lock);
    // An address anywhere in a block is accepted, and the answer is the whole block's size, not
    // what is left after the address. Pool blocks are not searched.
    for (GuestRegion* region : {&contiguous_region, &system_region, &user_region}) {
        auto it = FindContaining(*region, address);
        if (it != region->allocations.end()) return it->second;
    }
    return 0;
}

uint32_t MmGetPhysicalAddress(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    // Addresses in the physical window lose its base, so kPhysicalBase + 0x1000 gives 0x1000.
    // Others come back unchanged.
    if (address >= kPhysicalBase && address < kPhysicalBase + kPhysicalSize) return address - kPhysicalBase;
    return address;
}

uint32_t MmClaimGpuInstanceMemory(GuestContext* ctx) {
    uint32_t extra_pointer = KernelArg(ctx, 2);
    // The output pointer is optional. The result is the first address past the physical window.
    if (extra_pointer != 0) WriteGuestU32(extra_pointer, 0);
    return kPhysicalBase + kPhysicalSize;
}

uint32_t MmQueryStatistics(GuestContext* ctx) {
    uint32_t record = KernelArg(ctx, 1);
    // The guest states the record's size in its first word. 36 bytes are nine words, the size word
    // and the eight written below.
    if (ReadGuestU32(record) != 36) return kStatusInvalidParameter;
    std::lock_guard<std::mutex> lock(memory_lock);
    uint64_t used = committed_bytes + SumOfSizes(contiguous_region) + SumOfSizes(system_region);
    // Pool blocks are not part of the used amount. With 0x800000 bytes used, 0x3000000 remain,
    // which is 12288 pages. The comparison keeps the unsigned subtraction from wrapping once the
    // budget is used up.
    uint32_t available = used < 0x3800000 ? static_cast<uint32_t>((0x3800000 - used) / kPageSize) : 256;
    if (trace_vmem)
        LogLine("[vmem] statistics: %u KB available, %llu KB virtual committed", available * 4,
                static_cast<unsigned long long>(committed_bytes / 1024));
    WriteGuestU32(record + 4, 0x4000);
    WriteGuestU32(record + 8, available);
    WriteGuestU32(record + 12, static_cast<uint32_t>(committed_bytes));
    WriteGuestU32(record + 16, static_cast<uint32_t>(SumOfSizes(user_region)));
    WriteGuestU32(record + 20, 0);
    WriteGuestU32(record + 24, static_cast<uint32_t>(SumOfSizes(pool_region) / kPageSize));
    WriteGuestU32(record + 28, 64);
    WriteGuestU32(record + 32, 1184);
    return 0;
}

// Gives the same protection for any address, in line with what NtQueryVirtualMemory reports for
// committed pages.
uint32_t MmQueryAddressProtect(GuestContext*) { return kProtectReadWrite; }
// Answers several function numbers with success and changes nothing.
uint32_t MmStubSuccess(GuestContext*) { return 0; }

uint32_t ExAllocatePool(GuestContext* ctx) { return AllocPool(KernelArg(ctx, 1)); }

uint32_t ExFreePool(GuestContext* ctx) {
    FreePool(KernelArg(ctx, 1));
    return 0;
}

uint32_t ExQueryPoolBlockSize(GuestContext* ctx) { return PoolBlockSize(KernelArg(ctx, 1)); }

void RegisterMemoryFunctions() {
    // The regions are set up before the functions that use them are registered. Calling this again
    // drops all allocations.
    InitGuestRegions();
    RegisterKernelFunction(14, ExAllocatePool);
    RegisterKernelFunction(15, ExAllocatePool);  // the tag is ignored
    RegisterKernelFunction(17, ExFreePool);
    RegisterKernelFunction(23, ExQueryPoolBlockSize);
    RegisterKernelFunction(165, MmAllocateContiguousMemory);
    RegisterKernelFunction(166, MmAllocateContiguousMemoryEx);
    RegisterKernelFunction(167, MmAllocateSystemMemory);
    RegisterKernelFunction(168, MmClaimGpuInstanceMemory);
    RegisterKernelFunction(171, MmFreeContiguousMemory);
    RegisterKernelFunction(172, MmFreeSystemMemory);
    RegisterKernelFunction(173, MmGetPhysicalAddress);
    RegisterKernelFunction(175, MmStubSuccess);
    RegisterKernelFunction(176, MmStubSuccess);
    RegisterKernelFunction(178, MmStubSuccess);
    RegisterKernelFunction(179, MmQueryAddressProtect);
    RegisterKernelFunction(180, MmQueryAllocationSize);
    RegisterKernelFunction(181, MmQueryStatistics);
    RegisterKernelFunction(182, MmStubSuccess);
    RegisterKernelFunction(184, NtAllocateVirtualMemory);
    RegisterKernelFunction(199, NtFreeVirtualMemory);
    RegisterKernelFunction(217, NtQueryVirtualMemory);
}

/*
 * Drives the guest memory calls through CallKernel and checks the status, the rounded ranges they
 * write back, and the page and byte counts kept on the host side. The fixture starts the regions
 * afresh for each test and passes base and size through two guest cells, which the calls update in
 * place. Most tests reserve, commit, query and free at fixed addresses, so the expected numbers
 * follow from rounding to 4 KB pages and 64 KB reservation bases. The rest cover statistics, pool,
 * contiguous and system memory, and the number of host mappings behind the guest space.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kernel/guest_regions.h"
#include "support/kernel_call.h"

namespace {

constexpr uint32_t kCommit = 0x1000, kReserve = 0x2000, kTopDown = 0x100000;
constexpr uint32_t kDecommit = 0x4000, kRelease = 0x8000;

// Tests compare absolute totals such as CommittedUserBytes() and reuse fixed addresses, which
// works only because InitGuestRegions runs before each of them.
class KernelMemory : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuestMemory();
        InitGuestRegions();
        base_pointer = GuestScratch(4);
        size_pointer = GuestScratch(4);
    }

    // Base and size are in-out cells: the call replaces them with the range it really used. Read
    // Base() and Size() before the next Allocate or Free, which overwrites both. The final
    // argument, 4, is the protection that Query later reports for committed pages.
    uint32_t Allocate(uint32_t base, uint32_t size, uint32_t type) {
        WriteGuestU32(base_pointer, base);
        WriteGuestU32(size_pointer, size);
        return CallKernel(NtAllocateVirtualMemory, {base_pointer, 0, size_pointer, type, 4});
    }
    uint32_t Free(uint32_t base, uint32_t size, uint32_t type) {
        WriteGuestU32(base_pointer, base);
        WriteGuestU32(size_pointer, size);
        return CallKernel(NtFreeVirtualMemory, {base_pointer, size_pointer, type});
    }
    uint32_t Base() { return ReadGuestU32(base_pointer); }
    uint32_t Size() { return ReadGuestU32(size_pointer); }

    // Copied byte for byte from the 28-byte guest record, so the order and width of these seven
    // words must match what the kernel call writes.
    struct BasicInfo {
        uint32_t base, allocation_base, allocation_protect, size, state, protect, type;
    };
    BasicInfo Query(uint32_t address) {
        uint32_t record = GuestScratch(28);
        EXPECT_EQ(CallKernel(NtQueryVirtualMemory, {address, record}), 0u);
        BasicInfo info;
        std::memcpy(&info, GuestPtr(record), sizeof info);
        return info;
    }

    uint32_t base_pointer = 0, size_pointer = 0;
};

// The host mappings that start inside the guest space (the rest of the process, a
// sanitizer's own bookkeeping among it, maps and unmaps as it likes).
size_t HostMappingCount() {
    std::ifstream maps("/proc/self/maps");
    size_t lines = 0;
    for (std::string line; std::getline(maps, line);) {
        // Each line begins with "start-end" in hex; the text before the first dash is the start
        // address.
        const uint64_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        // The comparison adds 0 or 1. A mapping that begins below kGuestBase is left out even if
        // it reaches into the guest space.
        lines += start >= kGuestBase && start < kGuestBase + kGuestSpaceSize;
    }
    return lines;
}

TEST_F(KernelMemory, CommitWithoutBaseReservesAlignedAndBacksThePages) {
    EXPECT_EQ(Allocate(0, 0, kCommit), 0xC000000Du);

    // Committing without a base makes its own reservation. The 0x1234 bytes need two pages, hence
    // 0x2000, while the base falls on a 64 KB boundary.
    EXPECT_EQ(Allocate(0, 0x1234, kCommit), 0u);
    uint32_t base = Base();
    EXPECT_EQ(base % 0x10000, 0u);
    EXPECT_EQ(Size(), 0x2000u);
    EXPECT_TRUE(IsUserPageCommitted(base));
    EXPECT_TRUE(IsUserPageCommitted(base + 0x1000));
    EXPECT_FALSE(IsUserPageCommitted(base + 0x2000));
    EXPECT_EQ(CommittedUserBytes(), 0x2000u);
    WriteGuestU32(base + 0x1FFC, 0xDEADBEEF);  // the host pages are really there
    EXPECT_EQ(ReadGuestU32(base + 0x1FFC), 0xDEADBEEFu);
}

TEST_F(KernelMemory, ReservationAtFixedBaseCoversTheWholeRequest) {
    // Nothing is reserved yet, so this refusal comes from the address itself and not from a
    // conflict.
    EXPECT_EQ(Allocate(0x0FFF0000, 0x1000, kReserve), 0xC0000018u);
    // The base rounds down to 64 KB, but the end is taken from the unrounded request: 0x10012345 +
    // 0x1000 = 0x10013345, rounded up to 0x10014000, which gives 0x4000 bytes from 0x10010000.
    EXPECT_EQ(Allocate(0x10012345, 0x1000, kReserve | kCommit), 0u);
    EXPECT_EQ(Base(), 0x10010000u);
    EXPECT_EQ(Size(), 0x4000u);  // up to the page holding 0x10013344
    WriteGuestU8(0x10013344, 1);
    BasicInfo info = Query(0x10013344);
    EXPECT_EQ(info.allocation_base, 0x10010000u);
    EXPECT_EQ(info.state, 0x1000u);
    // The range is taken: a second reservation over it conflicts.
    EXPECT_EQ(Allocate(0x10013000, 0x1000, kReserve), 0xC0000018u);
}

TEST_F(KernelMemory, CommitDecommitAndQueryFollowThePageBitmap) {
    ASSERT_EQ(Allocate(0x20000000, 0x10000, kReserve), 0u);
    EXPECT_EQ(Allocate(0x20000000, 0x10001, kCommit), 0xC0000018u);  // one byte past the reservation
    // The refused commit must not leave part of the range committed.
    EXPECT_EQ(CommittedUserBytes(), 0u);

    // The unaligned start costs an extra page: the range ends at 0x20007010, inside page 7, so
    // 0x3000 bytes touch four pages.
    ASSERT_EQ(Allocate(0x20004010, 0x3000, kCommit), 0u);  // pages 4 to 7
    EXPECT_EQ(Base(), 0x20004000u);
    EXPECT_EQ(Size(), 0x4000u);
    EXPECT_EQ(CommittedUserBytes(), 0x4000u);
    WriteGuestU32(0x20005000, 77);
    ASSERT_EQ(Allocate(0x20005000, 0x1000, kCommit), 0u);  // already committed: contents and count stay
    EXPECT_EQ(ReadGuestU32(0x20005000), 77u);
    EXPECT_EQ(CommittedUserBytes(), 0x4000u);

    // A query rounds its address down to a page and measures forward to the first page in another
    // state or to the reservation's end. It does not look back: from 0x20005000 the run is 0x3000
    // long, although page 4 is committed too. The last run goes from 0x20008000 to 0x20010000.
    struct Case {
        uint32_t address, base, size, state, protect;
    } cases[] = {
        {0x20000123, 0x20000000, 0x4000, 0x2000, 0},
        {0x20005000, 0x20005000, 0x3000, 0x1000, 4},
        {0x20008000, 0x20008000, 0x8000, 0x2000, 0},
    };
    for (const Case& c : cases) {
        BasicInfo info = Query(c.address);
        EXPECT_EQ(info.base, c.base) << std::hex << c.address;
        EXPECT_EQ(info.allocation_base, 0x20000000u);
        EXPECT_EQ(info.size, c.size) << std::hex << c.address;
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.protect, c.protect);
        EXPECT_EQ(info.type, 0x20000u);
    }

    // Decommit page 5: its bit clears and it reads as zero when committed again.
    ASSERT_EQ(Free(0x20005000, 0x1000, kDecommit), 0u);
    EXPECT_FALSE(IsUserPageCommitted(0x20005000));
    EXPECT_EQ(CommittedUserBytes(), 0x3000u);
    ASSERT_EQ(Allocate(0x20005000, 0x1000, kCommit), 0u);
    EXPECT_EQ(ReadGuestU32(0x20005000), 0u);

    // A size of 0 decommits to the reservation's end.
    ASSERT_EQ(Free(0x20006000, 0, kDecommit), 0u);
    // From 0x20006000 to 0x20010000, counting pages 8 to 15 that were never committed; pages 4 and
    // 5 stay, hence 0x2000 below.
    EXPECT_EQ(Size(), 0xA000u);
    EXPECT_EQ(CommittedUserBytes(), 0x2000u);
}

TEST_F(KernelMemory, QueryOutsideReservations) {
    // This address belongs to no reservation, yet it is reported as one committed page, unlike the
    // free state given for 0x90000000.
    BasicInfo low = Query(0x00400000);
    EXPECT_EQ(low.state, 0x1000u);
    EXPECT_EQ(low.size, 0x1000u);
    EXPECT_EQ(low.protect, 4u);
    BasicInfo high = Query(0x90000000);
    EXPECT_EQ(high.state, 0x10000u);
    EXPECT_EQ(high.protect, 0u);
    EXPECT_EQ(high.type, 0u);
}

TEST_F(KernelMemory, ReleasedNeighboursMergeBackIntoOneFreeRange) {
    const uint32_t whole = kUserRegionEnd - kUserRegionBase;
    // Both release orders are tried, so the second release has to join free space on both sides
    // whether its freed neighbour lies below or above it.
    for (bool first_lower : {true, false}) {
        ASSERT_EQ(Allocate(0x30000000, 0x10000, kReserve), 0u);
        ASSERT_EQ(Allocate(0x30010000, 0x10000, kReserve), 0u);
        EXPECT_EQ(Free(first_lower ? 0x30000000 : 0x30010000, 0, kRelease), 0u);
        EXPECT_EQ(Free(first_lower ? 0x30010000 : 0x30000000, 0, kRelease), 0u);
        // Only a fully merged region has room for a reservation of all of it.
        ASSERT_EQ(Allocate(0, whole, kReserve), 0u) << first_lower;
        EXPECT_EQ(Base(), kUserRegionBase);
        ASSERT_EQ(Free(0x40000000, 0, kRelease), 0u);  // any address inside releases it all
        EXPECT_EQ(Base(), kUserRegionBase);
        EXPECT_EQ(Size(), whole);
    }
    // The base is rounded down after the size is subtracted: with an end of 0x80000000, 0x7FFDD000
    // would become 0x7FFD0000.
    ASSERT_EQ(Allocate(0, 0x23000, kReserve | kTopDown), 0u);
    EXPECT_EQ(Base(), (kUserRegionEnd - 0x23000) & ~0xFFFFu);
}

TEST_F(KernelMemory, FreeTypes) {
    ASSERT_EQ(Allocate(0x50000000, 0x20000, kReserve | kCommit), 0u);
    EXPECT_EQ(Free(0x50001000, 0x1000, 0), 0u);  // neither bit: nothing happens
    EXPECT_EQ(Base(), 0x50001000u);
    EXPECT_EQ(Size(), 0x1000u);
    EXPECT_EQ(CommittedUserBytes(), 0x20000u);
    // Release ignores the one-page size and the inner address: the whole 0x20000-byte reservation
    // goes, and its true base and size are written back.
    EXPECT_EQ(Free(0x50001000, 0x1000, kRelease | kDecommit), 0u);  // release wins
    EXPECT_EQ(Base(), 0x50000000u);
    EXPECT_EQ(Size(), 0x20000u);
    EXPECT_EQ(CommittedUserBytes(), 0u);
    EXPECT_EQ(Free(0x50000000, 0, kRelease), 0xC000000Du);  // no longer reserved
}

TEST_F(KernelMemory, StatisticsCountCommittedReservedContiguousAndPool) {
    uint32_t record = GuestScratch(36);
    // The first word carries the record's length; 32 is refused and the fields after it stay
    // unwritten, while 36 is accepted.
    WriteGuestU32(record, 32);
    EXPECT_EQ(CallKernel(MmQueryStatistics, {record}), 0xC000000Du);
    EXPECT_EQ(ReadGuestU32(record + 4), 0u);

    ASSERT_EQ(Allocate(0x60000000, 0x40000, kReserve), 0u);
    ASSERT_EQ(Allocate(0x60000000, 0x3000, kCommit), 0u);
    ASSERT_NE(AllocContiguousPages(0x5000), 0u);
    ASSERT_NE(AllocPool(0x2000), 0u);
    WriteGuestU32(record, 36);
    ASSERT_EQ(CallKernel(MmQueryStatistics, {record}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0x4000u);
    // Available pages: 0x3800 less 3 committed and 5 contiguous gives 14328. The two pool pages
    // are not subtracted here; they show up at offset 24.
    EXPECT_EQ(ReadGuestU32(record + 8), (0x3800000u - 0x3000 - 0x5000) / 4096);
    EXPECT_EQ(ReadGuestU32(record + 12), 0x3000u);
    EXPECT_EQ(ReadGuestU32(record + 16), 0x40000u);
    EXPECT_EQ(ReadGuestU32(record + 24), 2u);
    EXPECT_EQ(ReadGuestU32(record + 28), 64u);
    EXPECT_EQ(ReadGuestU32(record + 32), 1184u);

    // With the 8 pages above, usage passes 0x3800000, so a plain subtraction would wrap around;
    // the count reported is 256 instead.
    ASSERT_EQ(Allocate(0, 0x3800000, kCommit), 0u);  // now more than 56 MB is in use
    ASSERT_EQ(CallKernel(MmQueryStatistics, {record}), 0u);
    EXPECT_EQ(ReadGuestU32(record + 8), 256u);
}

TEST_F(KernelMemory, PoolBlocks) {
    // Sizes round up to 16, and the next block starts right after, so a 1-byte request moves the
    // second block by 16.
    uint32_t one = CallKernel(ExAllocatePool, {1});
    uint32_t sixteen = CallKernel(ExAllocatePool, {16, 0x54455354});
    ASSERT_NE(one, 0u);
    EXPECT_EQ(sixteen, one + 16);
    EXPECT_EQ(CallKernel(ExQueryPoolBlockSize, {one}), 16u);
    EXPECT_EQ(CallKernel(ExQueryPoolBlockSize, {sixteen}), 16u);
    // Only a block's start address is recognised; one inside it yields 0.
    EXPECT_EQ(CallKernel(ExQueryPoolBlockSize, {one + 4}), 0u);
    WriteGuestU32(one, 0xFFFFFFFF);
    CallKernel(ExFreePool, {one});
    EXPECT_EQ(CallKernel(ExQueryPoolBlockSize, {one}), 0u);
    EXPECT_EQ(CallKernel(ExAllocatePool, {8}), one);  // the freed block comes back zeroed
    EXPECT_EQ(ReadGuestU32(one), 0u);
}

TEST_F(KernelMemory, ContiguousAndSystemMemory) {
    // Alignments below a page, zero included, still give page-aligned memory.
    for (uint32_t alignment : {0u, 16u}) {
        uint32_t a = CallKernel(MmAllocateContiguousMemoryEx, {100, 0, 0xFFFFFFFF, alignment, 4});
        ASSERT_NE(a, 0u);
        EXPECT_EQ(a % 0x1000, 0u);
    }
    uint32_t aligned = CallKernel(MmAllocateContiguousMemoryEx, {0x1800, 0, 0xFFFFFFFF, 0x10000, 4});
    EXPECT_EQ(aligned % 0x10000, 0u);
    // Unlike the pool query, this accepts an address inside the allocation and returns its
    // page-rounded size, 0x1800 becoming 0x2000.
    EXPECT_EQ(CallKernel(MmQueryAllocationSize, {aligned + 0x1234}), 0x2000u);
    std::memset(GuestPtr(aligned), 0xAB, 0x1800);
    EXPECT_EQ(CallKernel(MmFreeContiguousMemory, {aligned}), 0u);
    uint32_t again = CallKernel(MmAllocateContiguousMemoryEx, {0x1800, 0, 0xFFFFFFFF, 0x10000, 4});
    EXPECT_EQ(again, aligned);
    // The last word of the 0x1800 bytes filled with 0xAB: reused contiguous memory must come back
    // zeroed.
    EXPECT_EQ(ReadGuestU32(again + 0x17FC), 0u);
    EXPECT_EQ(CallKernel(MmAllocateContiguousMemory, {0x4000000}), 0u);  // larger than the region

    uint32_t system = CallKernel(MmAllocateSystemMemory, {0x1001, 4});
    EXPECT_EQ(system, kSystemMemoryBase);
    EXPECT_EQ(CallKernel(MmQueryAllocationSize, {system}), 0x2000u);
    // Freeing from inside the allocation frees nothing and returns 0; the base then still frees
    // both pages, and the result is that page count.
    EXPECT_EQ(CallKernel(MmFreeSystemMemory, {system + 0x1000, 0}), 0u);
    EXPECT_EQ(CallKernel(MmFreeSystemMemory, {system, 0}), 2u);

    // Addresses from 0x80000000 to 0x83FFFFFF lose their 0x80000000 offset; 0x84000000, the first
    // one past that window, comes back unchanged.
    struct {
        uint32_t in, out;
    } physical[] = {{0x83FFFFFF, 0x3FFFFFF}, {0x80000000, 0}, {0x84000000, 0x84000000}, {0xF0001000, 0xF0001000}};
    for (auto p : physical) EXPECT_EQ(CallKernel(MmGetPhysicalAddress, {p.in}), p.out) << std::hex << p.in;

    uint32_t extra = GuestScratch(4);
    // Seeded with a nonzero value so that the zero read afterwards must have been written by the
    // call.
    WriteGuestU32(extra, 99);
    EXPECT_EQ(CallKernel(MmClaimGpuInstanceMemory, {0x1000, extra}), 0x84000000u);
    EXPECT_EQ(ReadGuestU32(extra), 0u);
}

TEST_F(KernelMemory, PageByPageCommitsStayFewHostMappings) {
    ASSERT_EQ(Allocate(0x70000000, 0x1000000, kReserve), 0u);
    size_t before = HostMappingCount();
    // Commits half of the reservation, one page per call. If each commit left a mapping of its
    // own, the count would grow by up to 2048, and Linux limits the mappings a process may have.
    for (uint32_t page = 0; page < 2048; ++page) ASSERT_EQ(Allocate(0x70000000 + page * 0x1000, 0x1000, kCommit), 0u);
    EXPECT_LE(HostMappingCount(), before + 2);
    // Giving the whole run back leaves it one mapping again.
    ASSERT_EQ(Free(0x70000000, 0x1000000, kDecommit), 0u);
    EXPECT_LE(HostMappingCount(), before + 2);
}

}  // namespace

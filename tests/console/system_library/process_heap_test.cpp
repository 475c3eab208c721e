// The system library's heaps: creation, allocation, free, reallocation and the
// process heap's entry points, checked block by block and against a model.
#include <map>
#include <random>

#include "kernel/kernel_exports.h"
#include "console/c_runtime/heap_fixture.h"
#include "runtime/dispatch.h"
#include "runtime/kit/kit.h"

namespace {

using HeapTest = HeapFixture;

uint32_t Header(uint32_t p) { return p - 16; }

TEST_F(HeapTest, CreationWithDefaultSizesLaysOutTheHeaderAndOneFreeBlock) {
    uint32_t heap = MakeProcessHeap();
    ASSERT_NE(heap, 0u);
    EXPECT_EQ(reservations.at(heap).size, 0x40000u);
    EXPECT_EQ(reservations.at(heap).committed.size(), 1u);  // 4,096 bytes
    EXPECT_EQ(ReadGuestU16(heap), 99u);                     // 1,584-byte header with its own lock
    EXPECT_EQ(ReadGuestU32(heap + 96), heap + 1584);        // segment 0
    EXPECT_EQ(ReadGuestU32(heap + 1584 + 40), heap + 1664);  // its first block
    EXPECT_EQ(ReadGuestU32(heap + 1408), heap + 1552);      // the lock record
    EXPECT_EQ(ReadGuestU32(heap + 28), 0xFF00u);
    EXPECT_EQ(ReadGuestU32(heap + 40), 0x1000u / 16);
    EXPECT_EQ(ReadGuestU32(heap + 44), 0x10000u / 16);
    HeapWalk walk = CheckHeap(heap);
    EXPECT_EQ(walk.free_blocks.size(), 1u);
    EXPECT_EQ(walk.free_units, (4096u - 1664) / 16);
}

TEST_F(HeapTest, CreationSizesAndRefusals) {
    EXPECT_NE(CallStdcall(kHeapCreate, {2, 0, 0, 5000, 0, 0}), 0u);
    EXPECT_EQ(reserve_attempts.back().second, 0x10000u);
    auto it = --reservations.end();
    EXPECT_EQ(it->second.committed.size(), 2u);  // 8,192 bytes
    // Flag 0x01 (no serialisation) with a lock given is refused.
    EXPECT_EQ(CallStdcall(kHeapCreate, {1, 0, 0, 0, AllocData(28), 0}), 0u);
    // A parameter record whose length is not 48 is ignored: defaults throughout.
    uint32_t params = AllocData(48);
    WriteWords(params, {40, 0x777000});
    uint32_t heap = CallStdcall(kHeapCreate, {2, 0, 0, 0, 0, params});
    EXPECT_EQ(ReadGuestU32(heap + 32), 0x100000u);
}

TEST_F(HeapTest, RequestSizesInUnitsAndZeroing) {
    uint32_t heap = MakeProcessHeap();
    struct {
        uint32_t size, units;
    } cases[] = {{0, 2}, {16, 2}, {17, 3}, {100, 8}};
    for (auto c : cases) {
        uint32_t p = HeapAlloc(heap, 0, c.size);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(p % 16, 0u);
        EXPECT_EQ(BlockSize(Header(p)), c.units) << c.size;
        EXPECT_EQ(CallStdcall(kHeapSize, {heap, 0, p}), c.size);
    }
    // Flag 0x08 zeroes exactly the requested bytes of a reused block.
    uint32_t p = HeapAlloc(heap, 0, 40);
    std::memset(GuestPtr(p), 0xAA, 40);
    ASSERT_TRUE(HeapFree(heap, 0, p));
    uint32_t q = HeapAlloc(heap, 8, 20);
    ASSERT_EQ(q, p);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(ReadGuestU8(q + i), 0u);
    EXPECT_EQ(ReadGuestU8(q + 20), 0xAAu);
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(heap);
}

TEST_F(HeapTest, BigBlocksBeginAboveTheThreshold) {
    uint32_t heap = MakeProcessHeap();
    uint32_t small = HeapAlloc(heap, 0, 0xFEFF0);
    ASSERT_NE(small, 0u);
    EXPECT_EQ(BlockFlags(Header(small)) & 0x08, 0u);
    EXPECT_EQ(BlockSize(Header(small)), 0xFF00u);
    reserve_attempts.clear();
    uint32_t big = HeapAlloc(heap, 0, 2000000);
    ASSERT_NE(big, 0u);
    EXPECT_EQ(BlockFlags(Header(big)), 0x0Bu);
    uint32_t record = big - 48;
    // Reserved and committed in one call; without flag 0x08 the kernel need not zero the pages.
    EXPECT_EQ(reserve_attempts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x801000, ((2000000 + 31) & ~15u) + 32}}));
    uint32_t zeroed = HeapAlloc(heap, 8, 2000000);
    ASSERT_NE(zeroed, 0u);
    EXPECT_EQ(reserve_attempts.back().first, 0x1000u);
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    EXPECT_EQ(record % 0x10000, 0u);
    EXPECT_EQ(ReadGuestU32(record + 24), RoundUp(((2000000 + 31) & ~15u) + 32, 4096));
    EXPECT_EQ(ReadGuestU32(record + 28), RoundUp(((2000000 + 31) & ~15u) + 32, 4096));  // reserved
    EXPECT_EQ(ReadGuestU32(heap + 88), record);  // on the big-block list
    EXPECT_EQ(CallStdcall(kHeapSize, {heap, 0, big}), 2000000u);
    EXPECT_TRUE(HeapFree(heap, 0, big));
    EXPECT_EQ(reservations.count(record), 0u);
    EXPECT_EQ(ReadGuestU32(heap + 88), heap + 88);
    // The largest requests, whose size with the record's 32 bytes would wrap, fail.
    for (uint32_t size : {0xFFFFFFC1u, 0xFFFFFFE0u}) EXPECT_EQ(HeapAlloc(heap, 0, size), 0u) << std::hex << size;
    // A heap that is not growable refuses a big block.
    uint32_t fixed = CallStdcall(kHeapCreate, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(HeapAlloc(fixed, 0, 2000000), 0u);
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(heap);
}

TEST_F(HeapTest, FreeMergesNeighboursAndZeroIsTrue) {
    uint32_t heap = MakeProcessHeap();
    EXPECT_TRUE(HeapFree(heap, 0, 0));
    EXPECT_EQ(lock_enters, 0);
    uint32_t a = HeapAlloc(heap, 0, 100), b = HeapAlloc(heap, 0, 100), c = HeapAlloc(heap, 0, 100),
             d = HeapAlloc(heap, 0, 100);
    ASSERT_TRUE(HeapFree(heap, 0, a));
    ASSERT_TRUE(HeapFree(heap, 0, c));
    CheckHeap(heap);
    ASSERT_TRUE(HeapFree(heap, 0, b));  // between two free blocks
    HeapWalk walk = CheckHeap(heap);
    EXPECT_TRUE(walk.free_blocks.count(Header(a)));
    EXPECT_EQ(BlockSize(Header(a)), 24u);
    EXPECT_EQ(walk.busy_blocks.size(), 1u);
    EXPECT_TRUE(walk.busy_blocks.count(Header(d)));
}

TEST_F(HeapTest, ExactListsBitmapAndListZeroOrder) {
    uint32_t heap = MakeProcessHeap(0, 0x40000);
    // A 127-unit block and a 128-unit block, each kept apart by a busy block.
    uint32_t p127 = HeapAlloc(heap, 0, 127 * 16 - 16), sep1 = HeapAlloc(heap, 0, 16);
    uint32_t p128 = HeapAlloc(heap, 0, 128 * 16 - 16), sep2 = HeapAlloc(heap, 0, 16);
    uint32_t q128 = HeapAlloc(heap, 0, 128 * 16 - 16), sep3 = HeapAlloc(heap, 0, 16);
    (void)sep1, (void)sep2, (void)sep3;
    ASSERT_TRUE(HeapFree(heap, 0, p127));
    EXPECT_EQ(ReadGuestU8(heap + 352 + 15) & 0x80, 0x80u);
    ASSERT_TRUE(HeapFree(heap, 0, p128));
    ASSERT_TRUE(HeapFree(heap, 0, q128));
    CheckHeap(heap);
    // Of two list-0 blocks of equal size the later one comes first, so a 128-unit request takes it.
    EXPECT_EQ(HeapAlloc(heap, 0, 128 * 16 - 16), q128);
    // A request of 126 units finds list 127 through the bitmap, and keeps the one-unit rest.
    uint32_t p126 = HeapAlloc(heap, 0, 126 * 16 - 16);
    EXPECT_EQ(p126, p127);
    EXPECT_EQ(BlockSize(Header(p126)), 127u);
    EXPECT_EQ(ReadGuestU8(Header(p126) + 6), 32u);  // 16 more unused bytes
    CheckHeap(heap);
}

TEST_F(HeapTest, InsertingMoreThan0xff00UnitsSplitsIntoPieces) {
    struct {
        uint32_t units;
        std::vector<uint32_t> pieces;
    } cases[] = {{0xFF01, {0xFEF0, 0x11}}, {0x1FE00, {0xFF00, 0xFF00}}, {0xFF00, {0xFF00}}, {300, {300}}};
    for (const auto& c : cases) {
        uint32_t heap = MakeProcessHeap(0x400000, 0x300000);
        uint32_t area = heap + 1664;  // segment 0's first block, inside committed memory
        uint32_t total = ReadGuestU32(heap + 48);
        WriteGuestU8(area + 5, 0x01);
        CallStdcall(0x180c93, {heap, area, c.units});
        uint32_t b = area, prev = U16(area + 2);
        for (uint32_t units : c.pieces) {
            EXPECT_EQ(BlockSize(b), units) << std::hex << c.units;
            EXPECT_EQ(U16(b + 2), prev);
            EXPECT_EQ(BlockFlags(b) & 0x01, 0u);
            prev = units;
            b += units * 16;
        }
        EXPECT_EQ(U16(b + 2), prev) << "the block after the last piece";
        EXPECT_EQ(ReadGuestU32(heap + 48), total + c.units);
    }
}

// Boundary cases of free, allocation and decommit on laid-out blocks: which neighbours
// merge (the 0xFF00-unit limit at exactly 0xFF00 and 0xFF01), where a split's remainder
// goes (merged with a free next block, last before uncommitted memory), which of two
// exact-size blocks is taken, when both decommit thresholds are met, and the segment's
// last-block hint. Every case ends with the heap checker.
TEST_F(HeapTest, BoundaryCasesOfFreeAllocateAndDecommit) {
    enum Op { kFree, kAllocate };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        Op op;
        uint32_t arg;  // the piece to free, or the units to allocate
        std::vector<std::pair<uint32_t, bool>> after;  // (units, busy) from the first piece on
        int hint;                                       // the block (of `after`) the hint names, -1 unchecked
        int32_t block_threshold = -1, total_threshold_over = 0;  // -1: no decommit possible
        bool decommits = false;
    };
    constexpr bool F = true, B = false;
    const Case cases[] = {
        {"merge before at exactly 0xff00", {{0x100, F}, {0xFE00, B}, {0x80, F}, {2, B}}, kFree, 1,
         {{0xFF00, false}, {0x80, false}, {2, true}}, -1},
        {"no merge before at 0xff01", {{0x101, F}, {0xFE00, B}, {0x80, F}, {2, B}}, kFree, 1,
         {{0x101, false}, {0xFE80, false}, {2, true}}, -1},
        {"merge after at exactly 0xff00", {{2, B}, {0xFE00, B}, {0x100, F}, {2, B}}, kFree, 1,
         {{2, true}, {0xFF00, false}, {2, true}}, -1},
        {"no merge after at 0xff01", {{2, B}, {0xFE00, B}, {0x101, F}, {2, B}}, kFree, 1,
         {{2, true}, {0xFE00, false}, {0x101, false}, {2, true}}, -1},
        {"merge after with the last block: the hint", {{2, B}, {0x40, B}, {0x30, F}}, kFree, 1,
         {{2, true}, {0x70, false}}, 1},
        {"merge before as the last block: the hint", {{2, B}, {0x30, F}, {0x40, B}}, kFree, 2,
         {{2, true}, {0x70, false}}, 1},
        {"split before a busy block", {{2, B}, {0x200, F}, {3, B}}, kAllocate, 0x100,
         {{2, true}, {0x100, true}, {0x100, false}, {3, true}}, -1},
        {"split remainder merged with a free next block", {{0xFF00, F}, {0x100, F}, {2, B}}, kAllocate, 0x180,
         {{0x180, true}, {0xFE80, false}, {2, true}}, -1},
        {"split remainder merged with the last block", {{0xFF00, F}, {0x100, F}}, kAllocate, 0x180,
         {{0x180, true}, {0xFE80, false}}, 1},
        {"split of the last block", {{2, B}, {0x300, F}}, kAllocate, 0x100,
         {{2, true}, {0x100, true}, {0x200, false}}, 2},
        {"one unit left: the last block handed out whole", {{2, B}, {0x101, F}}, kAllocate, 0x100,
         {{2, true}, {0x101, true}}, -1},
        {"two unit left: split", {{2, B}, {0x102, F}, {3, B}}, kAllocate, 0x100,
         {{2, true}, {0x100, true}, {2, false}, {3, true}}, -1},
        {"the exact list's tail is taken", {{5, F}, {2, B}, {5, F}, {2, B}}, kAllocate, 5,
         {{5, false}, {2, true}, {5, true}, {2, true}}, -1},
        {"a 127-unit request takes list 127", {{127, F}, {2, B}}, kAllocate, 127, {{127, true}, {2, true}}, -1},
        {"list 0's largest block fits exactly: no extension", {{2, B}, {0x100, F}, {2, B}}, kAllocate, 0x100,
         {{2, true}, {0x100, true}, {2, true}}, -1},
        {"decommit with both thresholds met exactly", {{2, B}, {0x300, B}, {2, B}}, kFree, 1, {}, -1, 0x300, 0, true},
        {"no decommit below the block threshold", {{2, B}, {0x300, B}, {2, B}}, kFree, 1,
         {{2, true}, {0x300, false}, {2, true}}, -1, 0x301, 0},
        {"no decommit below the total threshold", {{2, B}, {0x300, B}, {2, B}}, kFree, 1,
         {{2, true}, {0x300, false}, {2, true}}, -1, 0x300, 1},
        {"a 127-unit block is never decommitted", {{2, B}, {127, B}, {2, B}}, kFree, 1,
         {{2, true}, {127, false}, {2, true}}, -1, 0, -0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t commit = 0x300000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, c.pieces);
        uint32_t total = ReadGuestU32(heap + 48);
        if (c.block_threshold < 0) {
            WriteWords(heap + 40, {0xFFFFFFFF, 0xFFFFFFFF});
        } else {
            uint32_t freed = c.pieces[c.arg].units;
            WriteWords(heap + 40, {static_cast<uint32_t>(c.block_threshold),
                                   total + freed + static_cast<uint32_t>(c.total_threshold_over)});
        }
        uint32_t pages = ReadGuestU32(segment + 48);
        if (c.op == kFree) {
            EXPECT_TRUE(HeapFree(heap, 0, at[c.arg] + 16));
        } else {
            uint32_t p = HeapAlloc(heap, 0, c.arg * 16 - 16);
            EXPECT_NE(p, 0u);
        }
        HeapWalk walk = CheckHeap(heap);
        EXPECT_EQ(ReadGuestU32(segment + 48) != pages, c.decommits);
        if (!c.after.empty()) {
            EXPECT_EQ(BlocksFrom(at[0]), c.after);
        }
        if (c.hint >= 0) {
            uint32_t hinted = at[0];
            for (int i = 0; i < c.hint; ++i) hinted += c.after[i].first * 16;
            EXPECT_EQ(ReadGuestU32(segment + 64), hinted);
        }
        EXPECT_EQ(lock_depth, 0);
        (void)walk;
    }
}

// A freed block that goes straight onto a list keeps only its flag 0x10; one that the
// decommit path takes (128 units or more, both thresholds met) and hands whole to the
// insertion, having no whole page, keeps the caller's flags 0x20-0x80 as well.
TEST_F(HeapTest, TheFreeFlagsOfAFreedBlockFollowItsPath) {
    struct Case {
        uint32_t units;
        bool thresholds_met;
        uint32_t flags;
    } cases[] = {{127, true, 0}, {128, true, 0x20}, {128, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units, thresholds met " << c.thresholds_met);
        const uint32_t commit = 0x10000;
        uint32_t heap = MakeProcessHeap(0x40000, commit);
        std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {c.units, false}, {2, false}});
        WriteWords(heap + 40, {c.thresholds_met ? 1u : 0x10000u, 1});
        WriteGuestU8(at[1] + 5, 0x21);
        ASSERT_TRUE(HeapFree(heap, 0, at[1] + 16));
        EXPECT_EQ(BlockFlags(at[1]), c.flags);
        EXPECT_EQ(BlockSize(at[1]), c.units);
        CheckHeap(heap);
    }
}

// Coalescing a block that is already on a list: it leaves its list (and the total)
// before it merges with either neighbour, and stays listed when nothing merges.
TEST_F(HeapTest, CoalescingABlockOnAList) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        uint32_t block;
        uint32_t merged_piece, merged_units;
    };
    constexpr bool F = true, B = false;
    const Case cases[] = {
        {"with the block before", {{2, B}, {0x30, F}, {0x40, F}, {2, B}}, 2, 1, 0x70},
        {"with the block after", {{2, B}, {0x40, F}, {0x30, F}, {2, B}}, 1, 1, 0x70},
        {"with both", {{0x30, F}, {0x40, F}, {0x20, F}, {2, B}}, 1, 0, 0x90},
        {"with neither", {{2, B}, {0x40, F}, {2, B}}, 1, 1, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t heap = MakeProcessHeap(0x400000, 0x100000);
        std::vector<uint32_t> at = LayOut(heap, 0x100000, c.pieces);
        uint32_t total = ReadGuestU32(heap + 48);
        uint32_t word = AllocData(4);
        WriteWords(word, {c.pieces[c.block].units});
        uint32_t merged = CallStdcall(0x1809ee, {heap, at[c.block], word, 1});
        EXPECT_EQ(merged, at[c.merged_piece]);
        EXPECT_EQ(ReadGuestU32(word), c.merged_units);
        EXPECT_EQ(BlockSize(merged), c.merged_units);
        if (c.merged_units != c.pieces[c.block].units) {
            // Merged: on no list and not counted; putting it back makes the heap whole.
            EXPECT_EQ(ReadGuestU32(heap + 48), total - c.merged_units);
            CallStdcall(0x180c93, {heap, merged, c.merged_units});
        }
        HeapWalk walk = CheckHeap(heap);
        EXPECT_EQ(walk.free_units, total);
    }
}

// The termination handlers, unlocks and filters that the exception machinery enters
// with ebp = the routine's frame: [ebp+8] the heap, [ebp-0x1c] whether the routine
// holds the lock, [ebp-0x14] the exception pointers.
TEST_F(HeapTest, HandlerAndFilterEntriesOfTheLockingRoutines) {
    uint32_t heap = MakeProcessHeap();
    const uint32_t frame = AllocData(0x100) + 0x80, lock = ReadGuestU32(heap + 1408);
    std::vector<uint32_t> left;
    Slot(65, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             left.push_back(a[0]);
             return 0u;
         }));
    struct Case {
        uint32_t entry;
        bool reloads_heap;  // the termination handler; the unlock takes eax as it is
    };
    for (const Case& c : {Case{0x1822b5, true}, Case{0x1822b8, false}, Case{0x182485, true},
                          Case{0x182488, false}, Case{0x182b5c, true}}) {
        for (uint32_t held : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.entry << " held " << held);
            left.clear();
            WriteWords(frame + 8, {heap});
            WriteWords(frame - 0x1C, {held});
            PrepareCall({});
            ctx.ebp = frame;
            ctx.eax = c.reloads_heap ? 0x5A5A0000 : heap;
            LookupGuestFunction(c.entry)(&ctx);
            EXPECT_EQ(left, held ? std::vector<uint32_t>{lock} : std::vector<uint32_t>{});
            EXPECT_EQ(ctx.esp, kStackTop);
        }
    }
    // Filters: the creation's copy takes any exception and keeps its code as the status;
    // the reallocation's extra-record read takes any; its locked part all but STATUS_NO_MEMORY.
    uint32_t record = AllocData(16), pointers = AllocData(8);
    WriteWords(pointers, {record, 0});
    WriteWords(frame - 0x14, {pointers});
    for (auto [entry, code, verdict] : {std::tuple{0x181766u, 0xC0000005u, 1u}, {0x182a03u, 0xC0000017u, 1u},
                                        {0x182b29u, 0xC0000005u, 1u}, {0x182b29u, 0xC0000017u, 0u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry << " code " << code);
        WriteWords(record, {code});
        WriteWords(frame - 0x1C, {0});
        PrepareCall({});
        ctx.ebp = frame;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, verdict);
        EXPECT_EQ(ctx.esp, kStackTop);
        if (entry == 0x181766) EXPECT_EQ(ReadGuestU32(frame - 0x1C), code);
    }
}

TEST_F(HeapTest, LowestSetBitIndex) {
    GuestFunction f = LookupGuestFunction(0x1837a0);
    for (auto [ecx, eax_in, eax_out] : {std::tuple{0x80000000u, 5u, 31u}, {0x18u, 5u, 3u}, {0u, 0x1234u, 0x1234u}}) {
        PrepareCall({});
        ctx.ecx = ecx;
        ctx.eax = eax_in;
        f(&ctx);
        EXPECT_EQ(ctx.eax, eax_out);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

TEST_F(HeapTest, ReallocationShrinksInPlace) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 144), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    ASSERT_EQ(BlockSize(Header(p)), 10u);
    // One unit less leaves the block as it is.
    EXPECT_EQ(HeapRealloc(heap, 0, p, 128), p);
    EXPECT_EQ(BlockSize(Header(p)), 10u);
    EXPECT_EQ(CallStdcall(kHeapSize, {heap, 0, p}), 128u);
    // Size 0 leaves 2 units and frees 8 before the busy guard.
    EXPECT_EQ(HeapRealloc(heap, 0, p, 0), p);
    EXPECT_EQ(BlockSize(Header(p)), 2u);
    HeapWalk walk = CheckHeap(heap);
    EXPECT_TRUE(walk.free_blocks.count(Header(p) + 32));
    EXPECT_EQ(BlockSize(Header(p) + 32), 8u);
    EXPECT_EQ(lock_depth, 0);
}

// A new size that keeps the block's units zeroes the bytes past the old size only with
// flag 0x08, and nothing when the size does not grow.
TEST_F(HeapTest, ReallocationWithinTheBlocksUnitsZeroesOnlyWhatGrowsWithFlag8) {
    uint32_t heap = MakeProcessHeap();
    struct Case {
        uint32_t flags, size, zeroed;  // bytes zeroed from the old size (100)
    } cases[] = {{0, 110, 0}, {8, 110, 10}, {8, 90, 0}, {8, 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " size " << c.size);
        uint32_t p = HeapAlloc(heap, 0, 100);  // 8 units, 28 unused bytes
        ASSERT_EQ(BlockSize(Header(p)), 8u);
        std::memset(GuestPtr(p), 0x3C, 112);
        EXPECT_EQ(HeapRealloc(heap, c.flags, p, c.size), p);
        EXPECT_EQ(BlockSize(Header(p)), 8u);
        EXPECT_EQ(U8(Header(p) + 6), 128u - c.size);
        for (uint32_t i = 0; i < 112; ++i)
            ASSERT_EQ(ReadGuestU8(p + i), i >= 100 && i < 100 + c.zeroed ? 0u : 0x3Cu) << i;
        ASSERT_TRUE(HeapFree(heap, 0, p));
    }
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(heap);
}

// Room for an extra record (16 bytes more) comes from the flags 0x100 and 0x3C000000, a
// heap with a tag area or a block that has one: 60 bytes take 5 units, or 6 with it.
TEST_F(HeapTest, ReallocationMakesRoomForAnExtraRecord) {
    uint32_t heap = MakeProcessHeap();
    struct Case {
        const char* what;
        uint32_t flags;
        bool tag_area;
        uint32_t units;
    } cases[] = {
        {"no record", 0, false, 5},          {"flag 0x100", 0x100, false, 6},
        {"flag 0x04000000", 0x04000000, false, 6}, {"flag 0x20000000", 0x20000000, false, 6},
        {"flag 0x40000000", 0x40000000, false, 5}, {"a tag area", 0, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWords(heap + 380, {c.tag_area ? heap + 0x800 : 0u});
        uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
        ASSERT_EQ(BlockSize(Header(p)), 8u);
        EXPECT_EQ(HeapRealloc(heap, c.flags, p, 60), p);
        EXPECT_EQ(BlockSize(Header(p)), c.units);
        EXPECT_EQ(U8(Header(p) + 6), c.units * 16 - 60);
        ASSERT_TRUE(HeapFree(heap, 0, p));
        ASSERT_TRUE(HeapFree(heap, 0, guard));
    }
    WriteWords(heap + 380, {0});
    CheckHeap(heap);
}

// An allocation clears the tag index of the block it hands out, from an exact list or
// split from a larger one.
TEST_F(HeapTest, AnAllocatedBlockHasTagIndex0) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    WriteGuestU8(Header(p) + 7, 0x5E);
    ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_EQ(HeapAlloc(heap, 0, 100), p);  // list 8, exact
    EXPECT_EQ(U8(Header(p) + 7), 0u);
    WriteGuestU8(Header(p) + 7, 0x6F);
    ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_EQ(HeapAlloc(heap, 0, 17), p);  // 3 units split from list 8
    EXPECT_EQ(BlockSize(Header(p)), 3u);
    EXPECT_EQ(U8(Header(p) + 7), 0u);
    CheckHeap(heap);
}

TEST_F(HeapTest, ReallocationGrowsInPlaceMovesAndZeroes) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100);
    std::memset(GuestPtr(p), 0x5A, 100);
    uint32_t next = HeapAlloc(heap, 0, 64);
    uint32_t after = HeapAlloc(heap, 0, 16);
    ASSERT_TRUE(HeapFree(heap, 0, next));  // 5 free units after p's 8
    // Growing to 11 units absorbs the two-unit leftover.
    uint32_t grown = HeapRealloc(heap, 8, p, 160);
    EXPECT_EQ(grown, p);
    EXPECT_EQ(BlockSize(Header(p)), 13u);
    for (uint32_t i = 0; i < 160; ++i) EXPECT_EQ(ReadGuestU8(p + i), i < 100 ? 0x5Au : 0u) << i;
    CheckHeap(heap);
    // In place only: no room, result 0, block untouched.
    EXPECT_EQ(HeapRealloc(heap, 0x10, p, 1000), 0u);
    EXPECT_EQ(BlockSize(Header(p)), 13u);
    // A move keeps the contents and frees the old block.
    uint32_t moved = HeapRealloc(heap, 8, p, 1000);
    ASSERT_NE(moved, 0u);
    EXPECT_NE(moved, p);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(ReadGuestU8(moved + i), i < 100 ? 0x5Au : 0u) << i;
    HeapWalk walk = CheckHeap(heap);
    EXPECT_TRUE(walk.free_blocks.count(Header(p)));
    EXPECT_TRUE(walk.busy_blocks.count(Header(after)));
    EXPECT_EQ(lock_depth, 0);
}

TEST_F(HeapTest, BigBlockShrinksByDecommittingItsTail) {
    uint32_t heap = MakeProcessHeap();
    WriteWords(heap + 28, {0x100});  // a threshold of 256 units makes 3-page requests big
    uint32_t big = HeapAlloc(heap, 0, 3 * 4096 - 80);
    ASSERT_NE(big, 0u);
    uint32_t record = big - 48;
    ASSERT_EQ(ReadGuestU32(record + 24), 3u * 4096);
    std::memset(GuestPtr(big), 0x77, 100);
    EXPECT_EQ(HeapRealloc(heap, 0, big, 1000), big);
    EXPECT_EQ(ReadGuestU32(record + 24), 4096u);
    EXPECT_TRUE(Committed(record));
    EXPECT_FALSE(Committed(record + 4096));
    EXPECT_FALSE(Committed(record + 8192));
    EXPECT_EQ(ReadGuestU8(big + 99), 0x77u);
    EXPECT_EQ(CallStdcall(kHeapSize, {heap, 0, big}), 1000u);
}

TEST_F(HeapTest, FailureWithFlag4RaisesNoMemoryAndReleasesNothingTwice) {
    uint32_t heap = MakeProcessHeap();
    refuse_allocate = [](uint32_t, uint32_t size) { return size > 0x100000; };
    EXPECT_EQ(HeapAlloc(heap, 0, 3000000), 0u);
    EXPECT_EQ(lock_depth, 0);
    try {
        HeapAlloc(heap, 4, 3000000);
        ADD_FAILURE() << "no exception";
    } catch (const HeapRaised& r) {
        EXPECT_EQ(r.code, 0xC0000017u);
        EXPECT_EQ(r.parameter_count, 1u);
        EXPECT_EQ(r.parameter, ((3000000u + 31) & ~15u) + 32);
    }
    // A reallocation to more than 0x7fffffff bytes gives 0 at once, even with flag 0x04;
    // 0x7fffffff bytes are tried (and fail, raising).
    refuse_allocate = nullptr;
    uint32_t p = HeapAlloc(heap, 0, 100);
    const int enters = lock_enters;
    EXPECT_EQ(HeapRealloc(heap, 4, p, 0x80000000), 0u);
    EXPECT_EQ(HeapRealloc(heap, 4, 0, 100), 0u);
    EXPECT_EQ(lock_enters, enters);  // neither takes the lock
    try {
        HeapRealloc(heap, 4, p, 0x7FFFFFFF);
        ADD_FAILURE() << "no exception";
    } catch (const HeapRaised& r) {
        EXPECT_EQ(r.code, 0xC0000017u);
    }
}

TEST_F(HeapTest, ExtensionHalvesItsReservationUntilTheLeastThenGivesUp) {
    uint32_t heap = CallStdcall(kHeapCreate, {2, 0, 0x10000, 0x10000, 0, 0});
    ASSERT_NE(heap, 0u);
    reserve_attempts.clear();
    refuse_allocate = [](uint32_t type, uint32_t) { return type == 0x2000; };
    EXPECT_EQ(HeapAlloc(heap, 0, 0xFFF0), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x2000, 0x100000}, {0x2000, 0x80000}, {0x2000, 0x40000}, {0x2000, 0x20000}, {0x2000, 0x11000}};
    EXPECT_EQ(reserve_attempts, expected);
    refuse_allocate = nullptr;
    uint32_t p = HeapAlloc(heap, 0, 0xFFF0);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(ReadGuestU32(heap + 32), 0x200000u);  // the old segment reserve plus the new segment's
    EXPECT_NE(ReadGuestU32(heap + 96 + 4), 0u);
    CheckHeap(heap);
    // A heap that is not growable serves nothing beyond its segment and reserves nothing.
    uint32_t fixed = CallStdcall(kHeapCreate, {0, 0, 0, 0, 0, 0});
    reserve_attempts.clear();
    EXPECT_EQ(HeapAlloc(fixed, 0, 0x50000), 0u);
    EXPECT_TRUE(reserve_attempts.empty());
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(fixed);
}

TEST_F(HeapTest, LargeFreeBlocksGiveTheirWholePagesBack) {
    uint32_t heap = MakeProcessHeap(0x400000, 0x100000);
    uint32_t keep = HeapAlloc(heap, 0, 64);
    uint32_t p = HeapAlloc(heap, 0, 200000);
    uint32_t tail = HeapAlloc(heap, 0, 64);
    (void)keep, (void)tail;
    ASSERT_TRUE(HeapFree(heap, 0, p));
    HeapWalk walk = CheckHeap(heap);
    uint32_t first_page = (Header(p) + 4095) & ~4095u;
    EXPECT_FALSE(Committed(first_page + 4096));
    // Allocating again commits the pages again.
    uint32_t q = HeapAlloc(heap, 0, 150000);
    ASSERT_NE(q, 0u);
    std::memset(GuestPtr(q), 1, 150000);
    CheckHeap(heap);
    (void)walk;
}

TEST_F(HeapTest, ProcessHeapEntryPoints) {
    uint32_t heap = MakeProcessHeap();
    EXPECT_EQ(CallStdcall(0x182b89, {}), heap);
    uint32_t p = CallStdcall(0x182b8f, {0, 12});
    std::memset(GuestPtr(p), 0xEE, 12);
    EXPECT_EQ(CallStdcall(0x182bac, {p}), 0u);
    uint32_t z = CallStdcall(0x182b8f, {0x40, 12});
    ASSERT_EQ(z, p);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU8(z + i), 0u);
    EXPECT_EQ(CallStdcall(0x182bac, {z}), 0u);
    uint32_t n = CallStdcall(0x182b8f, {0x08, 12});  // 0x08 is not the heap's zero flag
    ASSERT_EQ(n, p);
    std::memset(GuestPtr(n), 0xEE, 4);
    EXPECT_EQ(CallStdcall(0x182bac, {0}), 0u);
    EXPECT_EQ(CallStdcall(0x182b72, {heap, 0, n}), 1u);
    // A big block whose release the kernel refuses comes back from local_free.
    uint32_t big = CallStdcall(0x182b8f, {0, 2000000});
    reservations.erase(big - 48);
    EXPECT_EQ(CallStdcall(0x182bac, {big}), big);
    EXPECT_EQ(lock_depth, 0);
}

// A long random sequence of allocations, frees and reallocations against a model of
// every live block: aligned, inside committed memory, never overlapping, contents kept.
TEST_F(HeapTest, RandomSequenceAgainstAModel) {
    uint32_t heap = MakeProcessHeap();
    std::mt19937 rng(1234);
    struct Live {
        uint32_t size;
        uint8_t fill;
    };
    std::map<uint32_t, Live> live;
    auto random_size = [&]() -> uint32_t {
        uint32_t r = rng() % 100;
        if (r < 60) return rng() % 256;
        if (r < 90) return rng() % 8192;
        if (r < 98) return rng() % 300000;
        return 1100000 + rng() % 400000;  // big blocks
    };
    auto check_block = [&](uint32_t p, const Live& l) {
        for (uint32_t i = 0; i < l.size; i += 97) {
            ASSERT_EQ(ReadGuestU8(p + i), l.fill) << std::hex << p << " +" << i;
        }
        if (l.size) {
            ASSERT_EQ(ReadGuestU8(p + l.size - 1), l.fill);
        }
    };
    auto fill = [&](uint32_t p, uint32_t from, uint32_t size, uint8_t v) { std::memset(GuestPtr(p + from), v, size - from); };
    for (int step = 0; step < 4000; ++step) {
        uint32_t op = rng() % 10;
        if (op < 5 || live.empty()) {
            uint32_t size = random_size();
            uint32_t p = HeapAlloc(heap, (rng() % 4 == 0) ? 8 : 0, size);
            ASSERT_NE(p, 0u) << "step " << step;
            ASSERT_EQ(p % 16, 0u);
            uint8_t v = static_cast<uint8_t>(rng());
            fill(p, 0, size, v);
            live[p] = {size, v};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            check_block(it->first, it->second);
            if (op < 8) {
                ASSERT_TRUE(HeapFree(heap, 0, it->first));
                live.erase(it);
            } else {
                uint32_t size = random_size();
                Live l = it->second;
                uint32_t p = HeapRealloc(heap, 0, it->first, size);
                ASSERT_NE(p, 0u) << "step " << step;
                live.erase(it);
                Live kept{std::min(l.size, size), l.fill};
                check_block(p, kept);
                fill(p, 0, size, l.fill);
                live[p] = {size, l.fill};
            }
        }
        ASSERT_EQ(lock_depth, 0);
        if (step % 500 == 0) {
            uint32_t end = 0;
            for (auto& [p, l] : live) {
                ASSERT_GE(p - 16, end) << "overlap at " << std::hex << p;
                end = p + std::max(l.size, 1u);
            }
            CheckHeap(heap);
            if (HasFailure()) return;
        }
    }
    for (auto& [p, l] : live) check_block(p, l);
    CheckHeap(heap);
    for (auto& [p, l] : live) ASSERT_TRUE(HeapFree(heap, 0, p));
    HeapWalk walk = CheckHeap(heap);
    EXPECT_TRUE(walk.busy_blocks.empty());
}


// Creation takes the parameter record's sizes and thresholds, the global flag word's
// 0x200000 (flag 0x80) and 0x800 (a tag area), and lays out its lock as the flags and
// the lock argument say.
TEST_F(HeapTest, CreationTakesItsParametersAndTheGlobalFlags) {
    std::vector<uint32_t> initialised, entered;
    Slot(95, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             initialised.push_back(a[0]);
             return 0u;
         }));
    Slot(66, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             entered.push_back(a[0]);
             ++lock_depth;
             return 0u;
         }));
    const uint32_t given_lock = AllocData(28);
    struct Case {
        const char* what;
        uint32_t flags, lock, global, vm_threshold;
        uint32_t heap_flags, header_units, area_end, vm_units;
        bool own_lock;
    };
    const Case cases[] = {
        {"a threshold of its own", 2, 0, 0, 0x12345, 2, 99, 1552, 0x1235, true},
        {"a threshold above the largest", 2, 0, 0, 0xFF001, 2, 99, 1552, 0xFF00, true},
        {"the largest threshold", 2, 0, 0, 0xFF000, 2, 99, 1552, 0xFF00, true},
        {"global flag 0x200000: flag 0x80, not forced", 2, 0, 0x200000, 0, 0x82, 99, 1552, 0xFF00, true},
        {"global flag 0x800: the tag area before the lock", 2, 0, 0x800, 0, 2, 196, 3100, 0xFF00, true},
        {"no serialisation: no lock", 3, 0, 0, 0, 3, 97, 1552, 0xFF00, false},
        {"a lock given", 2, given_lock, 0, 0, 0x80000002, 97, 1552, 0xFF00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initialised.clear();
        entered.clear();
        WriteWords(0x493854, {c.global});
        uint32_t params = AllocData(48);
        // The rest of the record (the initial commit and reserve, the commit routine and the
        // two reserved words) is 0, as a caller that sets only these fields leaves it.
        WriteWords(params, {48, 0x230000, 0x3000, 0x5430, 0x87650, 0x7ABCDEF0, c.vm_threshold, 0, 0, 0, 0, 0});
        uint32_t heap = CallStdcall(kHeapCreate, {c.flags, 0, 0, 0, c.lock, params});
        ASSERT_NE(heap, 0u);
        EXPECT_EQ(ReadGuestU32(heap + 20), c.heap_flags);
        EXPECT_EQ(ReadGuestU32(heap + 24), c.heap_flags & 0x6001007D);
        EXPECT_EQ(ReadGuestU32(heap + 16), 0xEEFFEEFFu);
        EXPECT_EQ(U16(heap), c.header_units);
        EXPECT_EQ(U16(heap + 58), c.area_end);
        EXPECT_EQ(U16(heap + 368), 0xFFFFu);
        EXPECT_EQ(ReadGuestU32(heap + 380), c.global & 0x800 ? heap + 1552 : 0u);
        EXPECT_EQ(ReadGuestU32(heap + 1408), c.own_lock ? heap + c.area_end : c.lock);
        EXPECT_EQ(initialised, c.own_lock ? std::vector<uint32_t>{heap + c.area_end} : std::vector<uint32_t>{});
        const uint32_t segment = ReadGuestU32(heap + 96);
        EXPECT_EQ(segment, heap + 16 * c.header_units);
        EXPECT_EQ(U16(segment + 2), c.header_units);  // the segment follows the heap's own block
        EXPECT_EQ((std::vector<uint32_t>{ReadGuestU32(heap + 28), ReadGuestU32(heap + 32), ReadGuestU32(heap + 36),
                                         ReadGuestU32(heap + 40), ReadGuestU32(heap + 44), ReadGuestU32(heap + 52)}),
                  (std::vector<uint32_t>{c.vm_units, 0x230000, 0x3000, 0x543, 0x8765, 0x7ABCDEF0}));
        // Eight spare range descriptors after the record, the first taken by segment 0's range.
        uint32_t spares = 0;
        for (uint32_t d = ReadGuestU32(heap + 76); d != 0 && spares < 16; d = ReadGuestU32(d)) {
            EXPECT_GE(d, heap + 1424);
            EXPECT_LT(d, heap + 1552);
            ++spares;
        }
        EXPECT_EQ(spares, 7u);
        CheckHeap(heap);
        // Allocation and free lock with the heap's lock unless the heap has no serialisation.
        ASSERT_TRUE(HeapFree(heap, 0, HeapAlloc(heap, 0, 40)));
        const uint32_t lock = ReadGuestU32(heap + 1408);
        const std::vector<uint32_t> expected_entries =
            c.flags & 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{lock, lock};
        EXPECT_EQ(entered, expected_entries);
        EXPECT_EQ(lock_depth, 0);
    }
}

// Creation on memory the caller gives: a committed region (and the reserved one after
// it), a reserved region, the refusals of the query, and a region that the creator's
// commit routine commits.
TEST_F(HeapTest, CreationOnMemoryTheCallerGives) {
    struct Region {
        uint32_t base, size, state;
    };
    std::map<uint32_t, Region> regions;  // queried address -> answer
    uint32_t queries = 0;
    Slot(6, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             ++queries;
             auto it = regions.find(a[0]);
             if (it == regions.end()) return 0xC0000005u;
             WriteWords(a[1], {it->second.base, it->second.base, 4, it->second.size, it->second.state, 4, 0x20000});
             return 0u;
         }));
    uint32_t commits = 0;
    refuse_allocate = [&](uint32_t type, uint32_t) {
        if (type == 0x1000) ++commits;
        return false;
    };
    const uint32_t base = 0x30000000;
    auto prepare = [&](uint32_t committed) {
        reservations.clear();
        regions.clear();
        queries = commits = 0;
        reservations[base].size = 0x10000;
        if (committed == 0) return;
        Commit(base, committed);
        std::memset(GuestPtr(base), 0xAB, committed);
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, Region>> answers;
        uint32_t committed, reserve;
        bool made;
        uint32_t end, uncommitted_pages, commit_calls;
    };
    const Case cases[] = {
        {"committed, then reserved", {{base, {base, 0x3000, 0x1000}}, {base + 0x3000, {base + 0x3000, 0xD000, 0x2000}}},
         0x3000, 0, true, base + 0x10000, 13, 0},
        {"committed, nothing queried after it", {{base, {base, 0x3000, 0x1000}}}, 0x3000, 0, true, base + 0x3000, 0, 0},
        {"committed, then free", {{base, {base, 0x3000, 0x1000}}, {base + 0x3000, {base + 0x3000, 0xD000, 0x10000}}},
         0x3000, 0, true, base + 0x3000, 0, 0},
        {"reserved only: its first page committed", {{base, {base, 0x10000, 0x2000}}}, 0, 0x8000, true, base + 0x8000,
         7, 1},
        {"the query fails", {}, 0x3000, 0, false, 0, 0, 0},
        {"another region's base", {{base, {base - 0x10000, 0x20000, 0x1000}}}, 0x3000, 0, false, 0, 0, 0},
        {"free memory", {{base, {base, 0x10000, 0x10000}}}, 0x3000, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.committed);
        for (const auto& [address, region] : c.answers) regions[address] = region;
        uint32_t heap = CallStdcall(kHeapCreate, {0, base, c.reserve, 0, 0, 0});
        EXPECT_EQ(commits, c.commit_calls);
        if (!c.made) {
            EXPECT_EQ(heap, 0u);
            continue;
        }
        ASSERT_EQ(heap, base);
        const uint32_t segment = ReadGuestU32(heap + 96);
        EXPECT_EQ(ReadGuestU32(segment + 20), 1u);  // the creator's memory
        EXPECT_EQ(ReadGuestU32(segment + 44), c.end);
        EXPECT_EQ(ReadGuestU32(segment + 48), c.uncommitted_pages);
        if (c.commit_calls == 0) {
            // The first page was zeroed, and only that: the free block's bytes after it are as they were.
            EXPECT_EQ(ReadGuestU8(base + 4095), 0u);
            EXPECT_EQ(ReadGuestU8(base + 4096), 0xABu);
        }
        CheckHeap(heap);
    }

    // The creator's commit routine: no query, the initial sizes, and the routine (not the
    // kernel) commits the pages an allocation needs.
    std::vector<std::vector<uint32_t>> routine_calls;
    const uint32_t routine = FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        routine_calls.push_back({a[0], ReadGuestU32(a[1]), ReadGuestU32(a[2])});
        Commit(ReadGuestU32(a[1]), ReadGuestU32(a[2]));
        return 0u;
    }));
    struct RoutineCase {
        const char* what;
        uint32_t flags, base, initial_commit, initial_reserve;
        bool made;
    };
    const RoutineCase routine_cases[] = {
        {"accepted", 0, base, 0x2000, 0x6000, true},
        {"no initial commit", 0, base, 0, 0x6000, false},
        {"no initial reserve", 0, base, 0x2000, 0, false},
        {"a reserve below the commit", 0, base, 0x3000, 0x2000, false},
        {"growable", 2, base, 0x2000, 0x6000, false},
        {"no memory given", 0, 0, 0x2000, 0x6000, false},
    };
    for (const RoutineCase& c : routine_cases) {
        SCOPED_TRACE(c.what);
        prepare(0x2000);
        routine_calls.clear();
        uint32_t params = AllocData(48);
        WriteWords(params, {48, 0, 0, 0, 0, 0, 0, c.initial_commit, c.initial_reserve, routine});
        uint32_t heap = CallStdcall(kHeapCreate, {c.flags, c.base, 0, 0, 0, params});
        EXPECT_EQ(queries, 0u);
        EXPECT_EQ(commits, 0u);
        if (!c.made) {
            EXPECT_EQ(heap, 0u);
            continue;
        }
        ASSERT_EQ(heap, base);
        const uint32_t segment = ReadGuestU32(heap + 96);
        EXPECT_EQ(ReadGuestU32(heap + 1412), routine);
        EXPECT_EQ(ReadGuestU32(segment + 44), base + 0x6000);
        EXPECT_EQ(ReadGuestU32(segment + 48), 4u);
        EXPECT_EQ(ReadGuestU8(base + 4095), 0u);
        EXPECT_EQ(ReadGuestU8(base + 4096), 0xABu);
        uint32_t p = HeapAlloc(heap, 0, 0x2800);  // more than the committed free block: three pages more
        ASSERT_NE(p, 0u);
        ASSERT_EQ(routine_calls.size(), 1u);
        EXPECT_EQ(routine_calls[0], (std::vector<uint32_t>{heap, base + 0x2000, 0x3000}));
        EXPECT_EQ(commits, 0u);
        CheckHeap(heap);
        // A heap with a commit routine never decommits: the freed block stays committed.
        WriteWords(heap + 40, {0, 0});
        ASSERT_TRUE(HeapFree(heap, 0, p));
        EXPECT_EQ(ReadGuestU32(segment + 48), 1u);
        CheckHeap(heap);
    }
}

// The handler continuation of the parameter copy, entered with the frame as the copy
// left it (the copied words at [ebp-0x58], the status at [ebp-0x1c]): a negative status
// ends the creation, any other creates the heap with what was copied.
TEST_F(HeapTest, ACopyFaultEndsCreationOnlyOnANegativeStatus) {
    for (uint32_t status : {0xC0000005u, 0x00000001u}) {
        SCOPED_TRACE(testing::Message() << std::hex << status);
        reservations.clear();
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({2, 0, 0, 0, 0, 0x5000});
        guest::SehFrameEnter(&ctx, 0, 0x48);
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(ctx.ebp - 0x58 + 4 * i, 0);
        WriteWords(ctx.ebp - 0x58, {48, 0x230000, 0x3000});  // as far as the copy got
        WriteGuestU32(ctx.ebp - 0x1C, status);
        LookupGuestFunction(0x181774)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi}),
                  (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi}));
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        if (status & 0x80000000u) {
            EXPECT_EQ(ctx.eax, 0u);
            EXPECT_TRUE(reservations.empty());
        } else {
            ASSERT_NE(ctx.eax, 0u);
            EXPECT_EQ(ReadGuestU32(ctx.eax + 32), 0x230000u);
            EXPECT_EQ(ReadGuestU32(ctx.eax + 36), 0x3000u);
            EXPECT_EQ(ReadGuestU32(ctx.eax + 40), 0x1000u / 16);  // not copied: the default
        }
    }
}

// Decommitting a free block keeps what lies outside its whole pages: a lead or trail of
// one unit grows to 257 (the unit and a page), a block on page boundaries marks the
// block before it as last and clears the next block's previous size, and a block that
// covers no whole page, a heap with a commit routine, no range descriptor or a refused
// decommit put the whole block on the lists.
TEST_F(HeapTest, DecommitKeepsTheBlocksPartsOutsideItsWholePages) {
    constexpr bool B = false;
    enum Refusal { kNone, kRoutine, kNoDescriptor, kKernel };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        uint32_t block;  // the piece freed
        Refusal refusal;
        uint32_t pages_decommitted;
        std::vector<std::pair<uint32_t, bool>> from_block;  // (units, busy) up to the first last block
        uint32_t added_to_total;
    };
    const Case cases[] = {
        {"a unit before and after its pages", {{770, B}, {255, B}}, 0, kNone, 1, {{257, false}}, 514},
        {"on page boundaries", {{2, B}, {512, B}, {256, B}}, 1, kNone, 2, {}, 0},
        {"no whole page", {{2, B}, {200, B}, {2, B}}, 1, kNone, 0, {{200, false}, {2, true}}, 200},
        {"a commit routine", {{2, B}, {512, B}, {256, B}}, 1, kRoutine, 0, {{512, false}, {256, true}}, 512},
        {"no range descriptor", {{2, B}, {512, B}, {256, B}}, 1, kNoDescriptor, 0, {{512, false}, {256, true}}, 512},
        {"the kernel refuses", {{2, B}, {512, B}, {256, B}}, 1, kKernel, 0, {{512, false}, {256, true}}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t commit = 0x100000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        const uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, c.pieces);
        const uint32_t block = at[c.block], units = c.pieces[c.block].units;
        WriteGuestU8(block + 5, 0);  // free, on no list
        if (c.refusal == kRoutine) WriteWords(heap + 1412, {0x8000});
        if (c.refusal == kNoDescriptor) {
            WriteWords(heap + 72, {0, 0});
            refuse_allocate = [](uint32_t, uint32_t) { return true; };
        }
        if (c.refusal == kKernel)
            Slot(5, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC000009Fu; }));
        const uint32_t spares = ReadGuestU32(heap + 76), total = ReadGuestU32(heap + 48),
                       pages = ReadGuestU32(segment + 48);
        CallStdcall(0x18147b, {heap, block, units});
        EXPECT_EQ(ReadGuestU32(segment + 48), pages + c.pages_decommitted);
        EXPECT_EQ(ReadGuestU32(heap + 48), total + c.added_to_total);
        if (c.refusal == kKernel) {
            EXPECT_EQ(ReadGuestU32(heap + 76), spares);  // the descriptor came back
        }
        if (c.refusal == kRoutine) WriteWords(heap + 1412, {0});
        CheckHeap(heap);
        if (!c.from_block.empty()) {
            EXPECT_EQ(BlocksFrom(block), c.from_block);
        }
        if (c.block == 0 && c.pages_decommitted != 0) {
            // The lead is the hint; the trail follows the decommitted page with previous size 0.
            const uint32_t trail = block + 16 + 2 * 4096;
            EXPECT_EQ(ReadGuestU32(segment + 64), block);
            EXPECT_EQ(BlockFlags(block), 0x10u);
            EXPECT_FALSE(Committed(block + 16 + 4096));
            EXPECT_EQ(BlocksFrom(trail), (std::vector<std::pair<uint32_t, bool>>{{257, false}, {255, true}}));
            EXPECT_EQ(U16(trail + 2), 0u);
        }
        if (c.block == 1 && c.pages_decommitted != 0) {
            EXPECT_EQ(BlockFlags(at[0]), 0x11u);  // busy, and now last before the decommitted pages
            EXPECT_EQ(ReadGuestU32(segment + 64), at[0]);
            EXPECT_EQ(U16(at[2] + 2), 0u);
        }
        refuse_allocate = nullptr;
        Slot(5, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) { return Release(a); }));
    }
}

// An uncommitted range joins the ranges it touches (both, which frees a descriptor),
// else takes a descriptor of its own in address order; the largest range follows.
TEST_F(HeapTest, UncommittedRangesMergeWithTheRangesTheyTouch) {
    struct Case {
        const char* what;
        uint32_t address, size;
        std::vector<std::pair<uint32_t, uint32_t>> after;
        uint32_t largest;
    };
    const Case cases[] = {
        {"touching both", 0x102000, 0x2000, {{0x100000, 0x5000}}, 0x5000},
        {"touching the one before", 0x102000, 0x1000, {{0x100000, 0x3000}, {0x104000, 0x1000}}, 0x3000},
        {"touching the one after", 0x103000, 0x1000, {{0x100000, 0x2000}, {0x103000, 0x2000}}, 0x2000},
        {"the first grows down", 0x0FD000, 0x3000, {{0x0FD000, 0x5000}, {0x104000, 0x1000}}, 0x5000},
        {"between, touching neither", 0x102400, 0x400,
         {{0x100000, 0x2000}, {0x102400, 0x400}, {0x104000, 0x1000}}, 0x2000},
        {"before both", 0x0F0000, 0x1000, {{0x0F0000, 0x1000}, {0x100000, 0x2000}, {0x104000, 0x1000}}, 0x2000},
        {"after both", 0x108000, 0x3000, {{0x100000, 0x2000}, {0x104000, 0x1000}, {0x108000, 0x3000}}, 0x3000},
    };
    uint32_t heap = MakeProcessHeap();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t segment = AllocData(72), first = AllocData(16), second = AllocData(16);
        WriteWords(first, {second, 0x100000, 0x2000});
        WriteWords(second, {0, 0x104000, 0x1000});
        WriteWords(segment + 24, {heap, 0x2000});
        WriteWords(segment + 52, {2, first});
        const uint32_t spare = ReadGuestU32(heap + 76), spare_next = ReadGuestU32(spare);
        CallStdcall(0x1807d0, {segment, c.address, c.size});
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (uint32_t r = ReadGuestU32(segment + 56); r != 0 && ranges.size() < 8; r = ReadGuestU32(r))
            ranges.push_back({ReadGuestU32(r + 4), ReadGuestU32(r + 8)});
        EXPECT_EQ(ranges, c.after);
        EXPECT_EQ(ReadGuestU32(segment + 52), c.after.size());
        EXPECT_EQ(ReadGuestU32(segment + 28), c.largest);
        if (c.after.size() == 1) {
            EXPECT_EQ(ReadGuestU32(heap + 76), first);  // back on the spare list, emptied
            EXPECT_EQ(ReadWords(first, 3), (std::vector<uint32_t>{spare, 0, 0}));
        }
        if (c.after.size() == 3) {
            EXPECT_EQ(ReadGuestU32(heap + 76), spare_next);
        }
    }
}

// Range descriptors come from 64 KB stores: a fresh store gives 255 (its first 16 bytes
// are its own), each further page of a store 256; a full store gets a new one in front.
TEST_F(HeapTest, RangeDescriptorsComeFromStoresOfTheirOwn) {
    uint32_t heap = MakeProcessHeap();
    const uint32_t segment = ReadGuestU32(heap + 96);
    auto take = [&] { return CallStdcall(0x18068f, {segment}); };
    auto spares = [&] {
        std::vector<uint32_t> chain;
        for (uint32_t d = ReadGuestU32(heap + 76); d != 0 && chain.size() < 1000; d = ReadGuestU32(d))
            chain.push_back(d);
        return chain;
    };
    auto in_order = [](const std::vector<uint32_t>& chain, uint32_t from) {
        for (size_t i = 0; i < chain.size(); ++i)
            if (chain[i] != from + 16 * i) return false;
        return true;
    };
    // A spare on the list is taken first.
    const uint32_t listed = ReadGuestU32(heap + 76);
    EXPECT_EQ(take(), listed);
    WriteWords(heap + 76, {0});
    const uint32_t d = take();
    const uint32_t store = ReadGuestU32(heap + 72);
    EXPECT_EQ(d, store + 16);
    EXPECT_EQ(ReadWords(store, 3), (std::vector<uint32_t>{0, 0x10000, 0x1000}));
    std::vector<uint32_t> chain = spares();
    EXPECT_EQ(chain.size(), 254u);
    EXPECT_TRUE(in_order(chain, store + 32));

    WriteWords(heap + 76, {0});
    EXPECT_EQ(take(), store + 0x1000);
    EXPECT_EQ(ReadGuestU32(store + 8), 0x2000u);
    chain = spares();
    EXPECT_EQ(chain.size(), 255u);
    EXPECT_TRUE(in_order(chain, store + 0x1010));

    WriteWords(store + 8, {0x10000});  // full
    WriteWords(heap + 76, {0});
    const uint32_t next = take();
    const uint32_t second = ReadGuestU32(heap + 72);
    EXPECT_NE(second, store);
    EXPECT_EQ(next, second + 16);
    EXPECT_EQ(ReadGuestU32(second), store);

    // Refusals: no reservation, no commit (the reservation is released), no further page.
    WriteWords(second + 8, {0x10000});
    const size_t reserved = reservations.size();
    for (uint32_t refused : {0x2000u, 0x1000u}) {
        WriteWords(heap + 76, {0});
        refuse_allocate = [refused](uint32_t type, uint32_t) { return type == refused; };
        EXPECT_EQ(take(), 0u) << std::hex << refused;
        EXPECT_EQ(ReadGuestU32(heap + 72), second);
        EXPECT_EQ(reservations.size(), reserved);
    }
    WriteWords(second + 8, {0x1000});
    EXPECT_EQ(take(), 0u);
    EXPECT_EQ(ReadGuestU32(second + 8), 0x1000u);
}

// Reallocation of a block with an extra record: shrinking moves the record to the new
// end; growing in place copies it there too and gives the block the caller's flags.
TEST_F(HeapTest, ReallocationKeepsTheExtraRecordAtTheBlocksEnd) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    const uint32_t block = Header(p);
    ASSERT_EQ(BlockSize(block), 8u);
    WriteGuestU8(block + 5, BlockFlags(block) | 0x02);
    const std::vector<uint32_t> record = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01};
    WriteWords(block + 8 * 16 - 16, {record[0], record[1], record[2], record[3]});
    // 20 bytes: (20 + 31) & ~15 = 48 and 16 for the record: 4 units.
    EXPECT_EQ(HeapRealloc(heap, 0, p, 20), p);
    EXPECT_EQ(BlockSize(block), 4u);
    EXPECT_EQ(ReadWords(block + 4 * 16 - 16, 4), record);
    EXPECT_EQ(U8(block + 6), 64u - 20);
    CheckHeap(heap);
    std::memset(GuestPtr(block + 8 * 16 - 16), 0xEE, 16);  // the record's old place is free memory now
    // 60 bytes: 80 and 16: 6 units out of the 4 free after it, the two left over absorbed.
    EXPECT_EQ(HeapRealloc(heap, 0x0A00, p, 60), p);
    EXPECT_EQ(BlockSize(block), 8u);
    EXPECT_EQ(ReadWords(block + 8 * 16 - 16, 4), record);
    EXPECT_EQ(U8(block + 6), 128u - 60);
    EXPECT_EQ(BlockFlags(block), 0xA3u);
    CheckHeap(heap);
    EXPECT_EQ(lock_depth, 0);
}

// The last block before uncommitted memory grows by committing the pages after it; what
// the block does not take stays free as the new last block (the hint).
TEST_F(HeapTest, GrowingTheLastBlockCommitsThePagesAfterIt) {
    const uint32_t commit = 0x2000;
    uint32_t heap = MakeProcessHeap(0x40000, commit);
    const uint32_t segment = ReadGuestU32(heap + 96);
    std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {0x20, false}});
    WriteWords(segment + 64, {at[1]});
    const uint32_t p = at[1] + 16;
    std::memset(GuestPtr(p), 0x5A, 0x20 * 16 - 16);
    EXPECT_EQ(HeapRealloc(heap, 0, p, 740), p);  // (740 + 31) & ~15 = 0x300: 0x30 units
    EXPECT_EQ(BlockSize(at[1]), 0x30u);
    EXPECT_TRUE(Committed(heap + commit));
    EXPECT_FALSE(Committed(heap + commit + 4096));
    EXPECT_EQ(BlocksFrom(at[1]), (std::vector<std::pair<uint32_t, bool>>{{0x30, true}, {0xF0, false}}));
    EXPECT_EQ(ReadGuestU32(segment + 64), at[1] + 0x300);
    EXPECT_EQ(ReadGuestU8(p + 0x20 * 16 - 17), 0x5Au);
    CheckHeap(heap);
}

// The handler continuation of the extra-record read, entered with the frame as the
// locked part left it ([ebp+0xc] the flags as updated, [ebp-0x24] the old size, [ebp-0x28]
// the allocation size, the lock held): the old block loses its record flag and moves,
// with the old size from the frame as the copy's length.
TEST_F(HeapTest, AFaultReadingTheExtraRecordStillMovesTheBlock) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    std::memset(GuestPtr(p), 0x5A, 100);
    WriteGuestU8(Header(p) + 5, BlockFlags(Header(p)) | 0x02);
    const uint32_t head = ReadGuestU32(kpcr);
    PrepareCall({heap, 0x08, p, 300});
    guest::SehFrameEnter(&ctx, 0, 0x18 + 36);
    WriteGuestU32(ctx.ebp + 0xC, 0x109);
    WriteGuestU32(ctx.ebp - 0x1C, 1);
    WriteGuestU32(ctx.ebp - 0x24, 40);
    WriteGuestU32(ctx.ebp - 0x28, 0x160);
    guest::SetTryState(&ctx, 1);
    ++lock_depth;
    LookupGuestFunction(0x182a07)(&ctx);
    const uint32_t moved = ctx.eax;
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(lock_depth, 0);
    ASSERT_NE(moved, 0u);
    EXPECT_NE(moved, p);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ReadGuestU8(moved + i), i < 40 ? 0x5Au : 0u) << i;
    HeapWalk walk = CheckHeap(heap);
    EXPECT_TRUE(walk.free_blocks.count(Header(p)));
}

// A segment whose first block's header is not committed yet commits it first; when that
// is refused, or when the region ends before it, the segment is not made.
TEST_F(HeapTest, ASegmentCommitsItsFirstBlocksHeaderOrIsNotMade) {
    uint32_t heap = MakeProcessHeap();
    const uint32_t base = 0x30000000;
    struct Case {
        const char* what;
        uint32_t end;
        bool refuse;
        bool made;
        uint32_t commit_calls;
    };
    const Case cases[] = {
        {"committed first", base + 0x10000, false, true, 1},
        {"the commit refused", base + 0x10000, true, false, 1},
        {"the region ends before the header", base + 0x50, false, false, 0},
        {"the region ends with the first block's header", base + 0x60, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reservations.erase(base);
        reservations[base].size = 0x10000;
        uint32_t commit_calls = 0;
        refuse_allocate = [&](uint32_t, uint32_t) {
            ++commit_calls;
            return c.refuse;
        };
        ctx.eax = 0xA5A5A5A5;
        uint32_t made = CallStdcall(0x1811d6, {heap, base, 5, 0, base, base, c.end}) & 0xFF;
        refuse_allocate = nullptr;
        EXPECT_EQ(made, c.made ? 1u : 0u);
        EXPECT_EQ(commit_calls, c.commit_calls);
        EXPECT_EQ(ReadGuestU32(heap + 96 + 4 * 5), c.made ? base : 0u);
        if (!c.made) continue;
        EXPECT_EQ(ReadGuestU32(base + 48), 15u);  // the first page committed, fifteen left
        EXPECT_EQ(BlocksFrom(base + 80), (std::vector<std::pair<uint32_t, bool>>{{(4096 - 80) / 16, false}}));
        CheckHeap(heap);
        WriteWords(heap + 96 + 4 * 5, {0});
    }
}

// Growing the last block: pages that take it exactly to its new size leave it the last
// block (and the hint); pages that fall short (a commit routine that commits one page of
// the two asked) stay free after it, and the block moves, or stays with flag 0x10 (0).
TEST_F(HeapTest, GrowingTheLastBlockByCommittedPagesThatFitOrFallShort) {
    struct Case {
        const char* what;
        uint32_t flags, size;  // 0x11F0 bytes: 0x120 units; 0x21F0: 0x220 units
        bool short_commit;
        uint32_t result;  // 0: 0, 1: the pointer, 2: another block
        std::vector<std::pair<uint32_t, bool>> from_block;
        uint32_t hint;  // in units from the block
    };
    const Case cases[] = {
        {"exact fit", 0, 0x11F0, false, 1, {{0x120, true}}, 0},
        {"short, in place only", 0x10, 0x21F0, true, 0, {{0x20, true}, {0x100, false}}, 0x20},
        {"short, moved", 0, 0x21F0, true, 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t commit = 0x2000;
        uint32_t heap = MakeProcessHeap(0x40000, commit);
        const uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {0x20, false}});
        WriteWords(segment + 64, {at[1]});
        int routine_calls = 0;
        if (c.short_commit)
            WriteWords(heap + 1412, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                           uint32_t size = ReadGuestU32(a[2]);
                           if (routine_calls++ == 0) size = std::min(size, 0x1000u);
                           Commit(ReadGuestU32(a[1]), size);
                           WriteGuestU32(a[2], size);
                           return 0u;
                       }))});
        const uint32_t p = at[1] + 16;
        std::memset(GuestPtr(p), 0x5A, 0x20 * 16 - 16);
        uint32_t result = HeapRealloc(heap, c.flags, p, c.size);
        EXPECT_EQ(result, c.result == 0 ? 0u : c.result == 1 ? p : result);
        if (c.result == 2) {
            EXPECT_NE(result, 0u);
            EXPECT_NE(result, p);
            EXPECT_EQ(ReadGuestU8(result + 0x20 * 16 - 17), 0x5Au);
            EXPECT_EQ(BlockFlags(at[1]) & 1, 0u);  // the old block is free
        } else {
            EXPECT_EQ(BlocksFrom(at[1]), c.from_block);
            EXPECT_EQ(ReadGuestU32(segment + 64), at[1] + c.hint * 16);
        }
        EXPECT_EQ(routine_calls, c.short_commit ? (c.result == 2 ? 2 : 1) : 0);
        CheckHeap(heap);
        EXPECT_EQ(lock_depth, 0);
    }
}

// A block with an extra record that moves to a big block hands its settable value on;
// so does a big block that moves.
TEST_F(HeapTest, AMovedBlockKeepsItsExtraRecordsValue) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    WriteGuestU8(Header(p) + 5, BlockFlags(Header(p)) | 0x02);
    WriteWords(Header(p) + 8 * 16 - 16, {0x00030000, 0xC0FFEE11});  // tag index 3, value
    std::memset(GuestPtr(p), 0x5A, 96);
    uint32_t big = HeapRealloc(heap, 0, p, 2000000);
    ASSERT_NE(big, 0u);
    ASSERT_EQ(BlockFlags(Header(big)), 0x0Bu);
    EXPECT_EQ(ReadGuestU32(Header(big) - 24 + 4), 0xC0FFEE11u);
    EXPECT_EQ(ReadGuestU8(big + 95), 0x5Au);
    WriteGuestU32(Header(big) - 24 + 4, 0x0BADCAFE);
    uint32_t bigger = HeapRealloc(heap, 0, big, 3000000);
    ASSERT_NE(bigger, 0u);
    EXPECT_NE(bigger, big);
    EXPECT_EQ(ReadGuestU32(Header(bigger) - 24 + 4), 0x0BADCAFEu);
    EXPECT_EQ(ReadGuestU8(bigger + 95), 0x5Au);
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(heap);
}

// A shrink's remainder merged with a free last block: at exactly 0xff00 units it is one
// block and the new hint; one unit more goes to the insertion in pieces, which leaves the
// hint alone.
TEST_F(HeapTest, AShrinksRemainderMergesUpTo0xff00Units) {
    struct Case {
        uint32_t size;
        std::vector<std::pair<uint32_t, bool>> after;
        bool hint_is_remainder;
    };
    const Case cases[] = {
        {0xFF0, {{0x100, true}, {0xFF00, false}}, true},
        {0xFE0, {{0xFF, true}, {0xFEF0, false}, {0x11, false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const uint32_t commit = 0x300000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        const uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {0x200, false}, {0xFE00, true}});
        WriteWords(segment + 64, {at[2]});
        EXPECT_EQ(HeapRealloc(heap, 0, at[1] + 16, c.size), at[1] + 16);
        EXPECT_EQ(BlocksFrom(at[1]), c.after);
        EXPECT_EQ(ReadGuestU32(segment + 64), c.hint_is_remainder ? at[1] + 16 * c.after[0].first : at[2]);
        CheckHeap(heap);
    }
}

// Committing a whole uncommitted range that lies between blocks: the new block is not
// last, the block before it no longer is, and the hint goes back to the first block. The
// block before is found from the hint or by walking from the first block.
TEST_F(HeapTest, CommittingAWholeRangeBetweenBlocks) {
    for (bool hint_before : {true, false}) {
        SCOPED_TRACE(hint_before ? "from the hint" : "by the walk");
        const uint32_t commit = 0x100000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        const uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {512, false}, {256, false}});
        WriteGuestU8(at[1] + 5, 0);
        CallStdcall(0x18147b, {heap, at[1], 512});  // decommits the block's two pages
        ASSERT_FALSE(Committed(at[1]));
        ASSERT_EQ(ReadGuestU32(segment + 64), at[0]);
        if (!hint_before) WriteWords(segment + 64, {ReadGuestU32(segment + 40)});
        const uint32_t ranges = ReadGuestU32(segment + 52), pages = ReadGuestU32(segment + 48);
        const uint32_t word = AllocData(4);
        WriteWords(word, {0x2000});
        EXPECT_EQ(CallStdcall(0x180863, {heap, segment, word, at[1]}), at[1]);
        EXPECT_TRUE(Committed(at[1]));
        EXPECT_EQ(ReadGuestU32(segment + 52), ranges - 1);
        EXPECT_EQ(ReadGuestU32(segment + 48), pages - 2);
        EXPECT_EQ(ReadGuestU32(segment + 64), ReadGuestU32(segment + 40));
        EXPECT_EQ(BlockFlags(at[0]), 0x01u);
        EXPECT_EQ((std::vector<uint32_t>{BlockSize(at[1]), U16(at[1] + 2), BlockFlags(at[1]), U16(at[2] + 2)}),
                  (std::vector<uint32_t>{512, 2, 0, 512}));
        CallStdcall(0x180c93, {heap, at[1], 512});  // on the lists, as its caller would put it
        CheckHeap(heap);
    }
}

// Decommitting the block right after uncommitted pages (no block before it) merges the
// ranges and moves a hint that pointed into them back to the first block.
TEST_F(HeapTest, DecommitAfterARangeResetsAHintInsideIt) {
    const uint32_t commit = 0x100000;
    uint32_t heap = MakeProcessHeap(0x400000, commit);
    const uint32_t segment = ReadGuestU32(heap + 96);
    std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {256, false}, {256, false}, {256, false}});
    WriteGuestU8(at[1] + 5, 0);
    CallStdcall(0x18147b, {heap, at[1], 256});
    ASSERT_EQ(U16(at[2] + 2), 0u);
    WriteGuestU8(at[2] + 5, 0);
    WriteWords(segment + 64, {at[2]});
    const uint32_t ranges = ReadGuestU32(segment + 52);
    CallStdcall(0x18147b, {heap, at[2], 256});
    EXPECT_EQ(ReadGuestU32(segment + 52), ranges);  // merged with the range before it
    EXPECT_EQ(ReadGuestU32(segment + 64), ReadGuestU32(segment + 40));
    EXPECT_EQ(U16(at[3] + 2), 0u);
    CheckHeap(heap);
}

// A small request with an empty exact list takes the smallest larger exact list through
// the bitmap, across its four words, never a list below the request in its own word.
TEST_F(HeapTest, TheBitmapFindsTheNextLargerListInAnyWord) {
    constexpr bool F = true, B = false;
    struct Case {
        std::vector<Piece> pieces;
        uint32_t units;   // the request
        uint32_t taken;   // the piece it takes
    };
    const Case cases[] = {
        {{{40, F}, {2, B}}, 2, 0},                          // word 1
        {{{70, F}, {2, B}}, 2, 0},                          // word 2
        {{{100, F}, {2, B}}, 2, 0},                         // word 3
        {{{32, F}, {2, B}, {100, F}, {2, B}}, 33, 2},       // list 32 lies below the request in its word
        {{{100, F}, {2, B}, {40, F}, {2, B}}, 35, 2},       // the smaller of two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units");
        const uint32_t commit = 0x40000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        std::vector<uint32_t> at = LayOut(heap, commit, c.pieces);
        EXPECT_EQ(HeapAlloc(heap, 0, c.units * 16 - 16), at[c.taken] + 16);
        EXPECT_EQ(BlocksFrom(at[c.taken]),
                  (std::vector<std::pair<uint32_t, bool>>{{c.units, true}, {c.pieces[c.taken].units - c.units, false},
                                                          {2, true}}));
        CheckHeap(heap);
    }
}

// Without a usable hint the last block before a range is found by walking the blocks;
// a block of size 0 on the way is a damaged chain, and the commit gives no block.
TEST_F(HeapTest, TheWalkToTheLastBlockStopsAtADamagedChain) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        const uint32_t commit = 0x100000;
        uint32_t heap = MakeProcessHeap(0x400000, commit);
        const uint32_t segment = ReadGuestU32(heap + 96);
        std::vector<uint32_t> at = LayOut(heap, commit, {{2, false}, {0x20, false}});
        WriteWords(segment + 64, {ReadGuestU32(segment + 40)});
        if (damaged) WriteGuestU16(at[0], 0);
        const uint32_t word = AllocData(4);
        WriteWords(word, {0x1000});
        EXPECT_EQ(CallStdcall(0x180863, {heap, segment, word, 0}), damaged ? 0u : heap + commit);
        EXPECT_EQ(BlockFlags(at[1]), damaged ? 0x11u : 0x01u);
    }
}

TEST_F(HeapTest, SizeOfAFreeBlockAndWhereTheExtraRecordLies) {
    uint32_t heap = MakeProcessHeap();
    uint32_t p = HeapAlloc(heap, 0, 100), guard = HeapAlloc(heap, 0, 16);
    (void)guard;
    ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_EQ(CallStdcall(kHeapSize, {heap, 0, p}), 0xFFFFFFFFu);
    const uint32_t block = AllocData(256) + 64;
    WriteGuestU16(block, 9);
    for (auto [flags, extra] : {std::pair{0x03u, block + 128}, {0x0Bu, block - 24}}) {
        WriteGuestU8(block + 5, flags);
        EXPECT_EQ(CallStdcall(0x180d8d, {block}), extra) << flags;
    }
}
}  // namespace

// With the kernel's own raise and unwind behind the import slot, and a catching
// registration further out that unwinds the chain to itself, an exception leaving a heap
// routine runs the routine's termination handler: the lock is released exactly once.
struct CaughtOutside {
    uint32_t code;
};
class HeapExceptionTest : public HeapFixture {
protected:
    void SetUp() override {
        HeapFixture::SetUp();
        SetUpKernel(LoadedXbe{0x10000, 0x11000, AllocZeroedData(16), 0});  // an empty thunk table
        Slot(70, [](GuestContext* c) { CallGuestIndirect(c, 0xFE00012E); });  // RtlRaiseException
        uint32_t handler = FakeAt([](GuestContext* c) {
            uint32_t record = ReadGuestU32(c->esp + 4), registration = ReadGuestU32(c->esp + 8);
            if (!(ReadGuestU32(record + 4) & 6)) {
                uint32_t esp = c->esp;
                c->esp -= 20;
                for (uint32_t i = 0; i < 5; ++i)
                    WriteGuestU32(c->esp + 4 * i, std::vector<uint32_t>{0x8FF0, registration, 0x8FF0, record, 0}[i]);
                CallGuestIndirect(c, 0xFE000138);  // RtlUnwind
                c->esp = esp;
                throw CaughtOutside{ReadGuestU32(record)};
            }
            c->eax = 1;
            c->esp += 4;
        });
        WriteWords(kOutside, {0xFFFFFFFF, handler});
        WriteGuestU32(kpcr, kOutside);
    }
    static constexpr uint32_t kOutside = 0x00600000;
    // Raises `code` through the kernel from inside a kernel call the heap makes.
    static void RaiseThroughKernel(GuestContext* c, uint32_t code) {
        c->esp -= 80;
        uint32_t record = c->esp;
        for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(record + i, 0);
        WriteGuestU32(record, code);
        c->esp -= 8;
        WriteGuestU32(c->esp, 0x8FF4);
        WriteGuestU32(c->esp + 4, record);
        CallGuestIndirect(c, 0xFE00012E);
    }
};

TEST_F(HeapExceptionTest, AnExceptionLeavingAllocationReleasesTheLock) {
    uint32_t heap = MakeProcessHeap();
    refuse_allocate = [](uint32_t, uint32_t size) { return size > 0x100000; };
    try {
        HeapAlloc(heap, 4, 3000000);
        ADD_FAILURE() << "no exception";
    } catch (const CaughtOutside& caught) {
        EXPECT_EQ(caught.code, 0xC0000017u);
    }
    EXPECT_EQ(lock_depth, 0);
    EXPECT_EQ(ReadGuestU32(kpcr), kOutside);
}

TEST_F(HeapExceptionTest, ReallocationHandlesOtherExceptionsAndPassesOnNoMemoryUnlocked) {
    uint32_t heap = MakeProcessHeap();
    // A fault inside the locked part (the kernel refusing a big block's tail by raising):
    // the result is 0, the routine returns normally and the lock is released.
    uint32_t big = HeapAlloc(heap, 0, 2000000);
    ASSERT_NE(big, 0u);
    Slot(5, [](GuestContext* c) { RaiseThroughKernel(c, 0xC0000005); });
    EXPECT_EQ(HeapRealloc(heap, 0, big, 100000), 0u);
    EXPECT_EQ(lock_depth, 0);
    EXPECT_EQ(ReadGuestU32(kpcr), kOutside);

    // STATUS_NO_MEMORY from the nested allocation of a move leaves the routine: the
    // termination handler releases the lock on the way out.
    uint32_t small = HeapAlloc(heap, 0, 100);
    HeapAlloc(heap, 0, 100);  // a busy neighbour: the block cannot grow in place
    refuse_allocate = [](uint32_t, uint32_t size) { return size > 0x100000; };
    try {
        HeapRealloc(heap, 4, small, 3000000);
        ADD_FAILURE() << "no exception";
    } catch (const CaughtOutside& caught) {
        EXPECT_EQ(caught.code, 0xC0000017u);
    }
    EXPECT_EQ(lock_depth, 0);
}

// The system library's heaps: creation, allocation, free, reallocation and the
// process heap's entry points, checked block by block and against a model.
#include <map>
#include <random>

#include "kernel/kernel_exports.h"
#include "process_heap/heap_fixture.h"
#include "runtime/dispatch.h"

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
    uint32_t big = HeapAlloc(heap, 0, 2000000);
    ASSERT_NE(big, 0u);
    EXPECT_EQ(BlockFlags(Header(big)), 0x0Bu);
    uint32_t record = big - 48;
    EXPECT_EQ(record % 0x10000, 0u);
    EXPECT_EQ(ReadGuestU32(record + 24), RoundUp(((2000000 + 31) & ~15u) + 32, 4096));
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
        SetUpKernel(LoadedXbe{0x10000, 0x11000, AllocData(16), 0});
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

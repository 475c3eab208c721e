// Reallocation and removal of array storage through the guest fixture.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

using StorageTest = EngineFixture;
constexpr uint32_t kRealloc = 0x30330;
constexpr uint32_t kRemove = 0x303e0;
constexpr uint32_t kReallocTag = 0x231348;

TEST_F(StorageTest, ReallocCallsTheAllocatorEveryTimeAndLeavesCountAndMax) {
    uint32_t array = MakeArray(0, 9, 4);  // max below count: the caller's error, not tested here
    uint32_t seen_handler = 0, seen_state = 1, seen_return = 0;
    uint32_t allocator = ReadGuestU32(0x2961a0);
    uint32_t vtable = ReadGuestU32(allocator);
    uint32_t real = ReadGuestU32(vtable + 4);
    WriteGuestU32(vtable + 4, FakeAt([&, real](GuestContext* g) {
        uint32_t record = ReadGuestU32(g->fs_base);
        seen_handler = ReadGuestU32(record + 4);
        seen_state = ReadGuestU32(record + 8);
        seen_return = ReadGuestU32(g->esp);
        LookupGuestFunction(real)(g);
    }));
    uint32_t first = CallThiscall(kRealloc, array, {8});
    EXPECT_EQ(seen_handler, 0x19a890u);
    EXPECT_EQ(seen_state, 0u);
    EXPECT_EQ(seen_return, 0x30378u);
    std::vector<uint32_t> a = Array(array);
    EXPECT_EQ(a, (std::vector<uint32_t>{first, 9, 4}));
    EXPECT_EQ(allocator_calls.back().size, 32u);
    EXPECT_EQ(allocator_calls.back().block, 0u);
    EXPECT_EQ(allocator_calls.back().tag, 0x231348u);
    // The same size again, and 0 bytes: the allocator is still asked.
    CallThiscall(kRealloc, array, {8});
    EXPECT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls.back().block, first);
    WriteGuestU32(array + 8, 0);
    uint32_t empty = CallThiscall(kRealloc, array, {8});
    EXPECT_EQ(allocator_calls.back().size, 0u);
    EXPECT_EQ(Array(array)[0], empty);
}

// The name funclet finds the array at [ebp-0x18]; an allocator that gives 0 leaves 0 in
// the array (the routine does not check).
TEST_F(StorageTest, ReallocKeepsTheArrayInItsFrameAndStoresANullResult) {
    uint32_t array = MakeArray(0x02812340, 2, 6);
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    uint32_t seen_array = 0;
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(3, [&](GuestContext* g, const std::vector<uint32_t>& a) {
        seen_array = ReadGuestU32(g->ebp - 0x18);
        EXPECT_EQ(a, (std::vector<uint32_t>{0x02812340, 6 * 12, kReallocTag}));
        return 0u;
    })));
    EXPECT_EQ(CallThiscall(kRealloc, array, {12}), 0u);
    EXPECT_EQ(seen_array, array);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 2, 6}));
}

TEST_F(StorageTest, RemoveShrinksByTheLooseness) {
    struct Case { uint32_t count, max, n, size; uint32_t new_max; };
    const Case cases[] = {
        {10, 100, 3, 4, 7},         // 21 < 200 and 93 elements free: shrinks
        {100, 160, 1, 4, 160},      // two thirds not in use, but only 61 free
        {701, 1000, 1, 4, 1000},    // two thirds in use, 1,200 bytes free
        {701, 1000, 1, 64, 700},    // 19,200 bytes free and 300 elements
        {2, 65, 1, 4, 65},          // exactly 64 free: never
        {2, 66, 1, 4, 1},           // 65 free: shrinks
        {201, 300, 1, 4, 300},      // exactly two thirds in use, 100 free: never
        {101, 180, 1, 4, 100},      // just under two thirds (300 < 360), 80 free: shrinks
        {4098, 4160, 2, 256, 4160}, // exactly 64 free, though 16 KB: never
        {257, 384, 1, 128, 256},    // two thirds in use, 16,384 bytes free: shrinks
        {259, 387, 1, 127, 387},    // two thirds in use, 16,383 bytes free: never
        {7000, 9047, 1, 8, 6999},   // 2,048 free elements of 8 bytes: shrinks
        {3, 5, 3, 4, 0},            // nothing left: shrinks to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << c.max << " minus " << c.n << " size " << c.size);
        allocator_calls.clear();
        uint32_t data = 0x02800000;
        uint32_t array = MakeArray(data, c.count, c.max);
        heap_blocks[data] = c.max * c.size;
        CallThiscall(kRemove, array, {c.count - c.n, c.n, c.size});
        std::vector<uint32_t> a = Array(array);
        EXPECT_EQ(a[1], c.count - c.n);
        EXPECT_EQ(a[2], c.new_max);
        if (c.new_max != c.max) {
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].size, c.new_max * c.size);
            EXPECT_EQ(a[0], allocator_calls[0].result);
        } else {
            EXPECT_TRUE(allocator_calls.empty());
            EXPECT_EQ(a[0], data);
        }
        heap_blocks.clear();
    }
}

TEST_F(StorageTest, RemoveOfNothingChangesNothing) {
    uint32_t array = MakeArray(0x02800000, 1, 1000);
    CallThiscall(kRemove, array, {0, 0, 4});
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0x02800000, 1, 1000}));
    EXPECT_TRUE(memcpys.empty());
    EXPECT_TRUE(allocator_calls.empty());
}

TEST_F(StorageTest, RemoveKeepsTheOrderAndCopiesEvenAnEmptyTail) {
    uint32_t data = AllocData(32);
    WriteWords(data, {10, 11, 12, 13, 14, 15});
    uint32_t array = MakeArray(data, 6, 6);
    CallThiscall(kRemove, array, {1, 2, 4});
    EXPECT_EQ(ReadWords(data, 4), (std::vector<uint32_t>{10, 13, 14, 15}));
    CallThiscall(kRemove, array, {3, 1, 4});  // the last element: a copy of 0 bytes
    ASSERT_EQ(memcpys.size(), 2u);
    EXPECT_EQ(memcpys[1].args, (std::vector<uint32_t>{data + 12, data + 16, 0}));
    EXPECT_EQ(Array(array)[1], 3u);
}

TEST_F(StorageTest, ReallocFuncletsRecordTheRoutineAndItsSizes) {
    const uint32_t ebp = 0x03E00100;
    uint32_t array = MakeArray(0, 3, 48);
    WriteGuestU32(ebp - 0x18, array);
    WriteGuestU32(ebp + 8, 12);  // the element size argument
    GuestThrowReachedHost t = EnterUntilThrow(0x303a1, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x303d6u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x231328u);
    EXPECT_EQ(history[0].return_address, 0x303b0u);
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x23131c, 48, 12}));
    // The rethrow of a caught text: catch slot -28, throw slot -20.
    WriteGuestU32(ebp - 28, 0x00C0FFEE);
    t = EnterUntilThrow(0x3038d, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, ebp - 20);
    EXPECT_EQ(ReadGuestU32(ebp - 20), 0x00C0FFEEu);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x3038du + 0x14);
}

}  // namespace

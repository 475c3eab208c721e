// The array destructors of element types without a destructor (rows of the shared
// destructor body), and the array sets' and groups' destructors, removers, emptiers and
// element destructors with their unwind actions, over the real removal and a fake allocator.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

struct ArrayDestructorsTest : EngineFixture {
    uint32_t Block(uint32_t bytes) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {bytes, 0});
    }
    // An array of n elements in a heap block, each with `size` bytes.
    uint32_t HeapArray(uint32_t n, uint32_t max, uint32_t size) { return MakeArray(Block(max * size), n, max); }
    // An ArraySet at `set` whose three arrays own heap blocks; their blocks appended to `blocks`.
    void FillSet(uint32_t set, std::vector<uint32_t>& blocks) {
        WriteWords(set, {0x5E7000});
        const std::pair<uint32_t, uint32_t> arrays[] = {{4, 16}, {16, 12}, {28, 4}};
        for (auto [offset, size] : arrays) {
            const uint32_t block = Block(2 * size);
            WriteWords(set + offset, {block, 2, 2});
            blocks.push_back(block);
        }
    }
    void ExpectFreed(const std::vector<uint32_t>& blocks) {
        for (uint32_t b : blocks) EXPECT_EQ(heap_blocks.count(b), 0u) << std::hex << b;
    }
};

TEST_F(ArrayDestructorsTest, DestructorsFreeTheStorageAndZeroTheRecord) {
    const std::pair<uint32_t, uint32_t> rows[] = {{0xf9500, 48}, {0xf9750, 64}, {0xf9800, 8}, {0xf98b0, 4},
                                                  {0xf9960, 12}, {0xf9a10, 44}, {0xf9ac0, 32}, {0xf9b70, 168},
                                                  {0xf9c20, 16}, {0xffa90, 16}, {0xffb40, 32}, {0xffd20, 20},
                                                  {0xffdd0, 120}};
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    for (auto [entry, size] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        // (count, max): a full array, and count 0 with storage.
        for (auto [count, max] : {std::pair{3u, 5u}, std::pair{0u, 4u}}) {
            const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {max * size, 0});
            const uint32_t array = MakeArray(block, count, max);
            asserts.clear();
            CallThiscall(entry, array);
            EXPECT_EQ(heap_blocks.count(block), 0u);
            EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_TRUE(asserts.empty());
        }
        // A negative count reports line 502 and goes on as the guest does.
        const uint32_t array = MakeArray(0, 0xFFFFFFFF, 0);
        asserts.clear();
        CallThiscall(entry, array);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, entry + 0x41);  // inside the row's own routine
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(ArrayDestructorsTest, Elem168EntryAtThe502BranchTakesTheFlagsItIsGiven) {
    // The frame built, esi = the array, edi = its count: line 502 is reported when the sign
    // and overflow flags differ (a signed "less"), whatever edi holds.
    for (auto [sf, of] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                          std::pair{true, true}}) {
        const bool less = sf != of;
        const uint32_t array = MakeArray(0, 0, 0);
        asserts.clear();
        PrepareCall({});
        const uint32_t entry_esp = ctx.esp;
        WriteGuestU32(kpcr, 0x03EFFF00);
        ctx.esp -= 4; WriteGuestU32(ctx.esp, 0);           // state
        ctx.esp -= 4; WriteGuestU32(ctx.esp, 0x10fb0);     // handler
        ctx.esp -= 4; WriteGuestU32(ctx.esp, 0x03EFFF00);  // previous head
        WriteGuestU32(kpcr, ctx.esp);
        for (uint32_t v : {array, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.esi = array;
        ctx.edi = 0;
        ctx.sf = sf;
        ctx.of = of;
        LookupGuestFunction(0xf9b9b)(&ctx);
        EXPECT_EQ(asserts.size(), less ? 1u : 0u);
        if (less) {
            EXPECT_EQ(asserts[0].args[2], 502u);
        }
        EXPECT_EQ(ctx.esp, entry_esp + 4);
        EXPECT_EQ(ReadGuestU32(kpcr), 0x03EFFF00u);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(ArrayDestructorsTest, SetsAndGroupsFreeEveryInnerArray) {
    // Two sets in an array of 40-byte elements.
    std::vector<uint32_t> blocks;
    const uint32_t sets = HeapArray(2, 3, 40);
    for (uint32_t i = 0; i < 2; ++i) FillSet(ReadGuestU32(sets) + 40 * i, blocks);
    blocks.push_back(ReadGuestU32(sets));
    CallThiscall(0xfb8d0, sets);
    ExpectFreed(blocks);
    EXPECT_EQ(Array(sets), (std::vector<uint32_t>{0, 0, 0}));

    // A group: its word array at +24, its set array at +36, its own set at +48.
    blocks.clear();
    const uint32_t groups = HeapArray(1, 1, 88);
    const uint32_t group = ReadGuestU32(groups);
    const uint32_t words = Block(8), inner_sets = Block(40);
    WriteWords(group + 24, {words, 2, 2, inner_sets, 1, 1});
    FillSet(inner_sets, blocks);
    FillSet(group + 48, blocks);
    blocks.insert(blocks.end(), {words, inner_sets, group});
    CallThiscall(0xfc140, groups);
    ExpectFreed(blocks);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ArrayDestructorsTest, EmptyingSetsDestroysThemBeforeReserving) {
    std::vector<uint32_t> blocks;
    const uint32_t sets = HeapArray(2, 2, 40);
    for (uint32_t i = 0; i < 2; ++i) FillSet(ReadGuestU32(sets) + 40 * i, blocks);
    CallThiscall(0xfb880, sets, {5});
    ExpectFreed(blocks);
    EXPECT_EQ(Array(sets)[1], 0u);
    EXPECT_EQ(Array(sets)[2], 5u);
    EXPECT_EQ(heap_blocks.at(Array(sets)[0]), 200u);
}

TEST_F(ArrayDestructorsTest, RemoversCheckTheirRange) {
    struct Case {
        int32_t index, n;
        std::vector<uint32_t> lines;
    };
    for (uint32_t remover : {0xfb680u, 0xfbe70u}) {
        const uint32_t size = remover == 0xfb680 ? 40 : 88;
        for (const Case& c : {Case{2, 0, {}}, Case{-1, 0, {501}}, Case{3, 0, {502, 503}}}) {
            const uint32_t array = HeapArray(2, 2, size);
            for (uint32_t i = 0; i < 2 * size; i += 4) WriteWords(ReadGuestU32(array) + i, {0});
            asserts.clear();
            CallThiscall(remover, array, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.n)});
            std::vector<uint32_t> lines;
            for (const RecordedCall& r : asserts) lines.push_back(r.args[2]);
            EXPECT_EQ(lines, c.lines) << std::hex << remover << std::dec << " " << c.index;
            EXPECT_EQ(Array(array)[1], 2u);
        }
    }
}

TEST_F(ArrayDestructorsTest, AnErrorInOneArrayStillDestroysTheArraysAfterIt) {
    // A group whose own set's word array (+48+28) cannot be shrunk by its removal: the
    // exception passes the unwind actions innermost first, so the set's +16 and +4, then
    // the group's +36 (with its set) and +24 are destroyed, in that order. Each array's
    // removal shrinks its storage first (the allocator's reallocation), then frees it.
    const uint32_t groups = HeapArray(1, 1, 88);
    const uint32_t group = ReadGuestU32(groups);
    const uint32_t words = Block(8), inner_sets = Block(40);
    WriteWords(group + 24, {words, 2, 2, inner_sets, 1, 1});
    std::vector<uint32_t> inner, own;
    FillSet(inner_sets, inner);
    FillSet(group + 48, own);
    const uint32_t failing = own[2];
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t reallocate = ReadGuestU32(vtable + 4);
    std::vector<uint32_t> shrunk;
    uint32_t head = 0;
    WriteGuestU32(vtable + 4, FakeAt([&, reallocate](GuestContext* c) {
                      const uint32_t block = ReadGuestU32(c->esp + 4);
                      if (block != failing) {
                          shrunk.push_back(block);
                          return LookupGuestFunction(reallocate)(c);
                      }
                      const uint32_t record = AllocData(32);
                      WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
                      for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
                          if (ReadGuestU32(r + 4) == guest::kHostUnwindActionHandler)
                              guest::CallCdecl(c, 0xFE00FFF4, ReadGuestU32(r + 4), record, r, 0u, 0u);
                      throw GuestThrowReachedHost{0, 0, 0};
                  }));
    head = ReadGuestU32(kpcr);
    EXPECT_THROW(CallThiscall(0xfbb00, group), GuestThrowReachedHost);
    WriteGuestU32(kpcr, head);
    EXPECT_EQ(shrunk, (std::vector<uint32_t>{own[1], own[0], inner[2], inner[1], inner[0], inner_sets, words}));
    EXPECT_EQ(ReadWords(group + 24, 6), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(ReadWords(group + 48 + 4, 6), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(heap_blocks.size(), 2u);  // the group array's storage and the block that failed
}

}  // namespace TW_TEST_FILE_ID

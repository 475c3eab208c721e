// The array destructors of element types without a destructor (rows of the shared
// destructor body), and the array sets' and groups' destructors, removers, emptiers and
// element destructors with their unwind actions, over the real removal and a fake allocator;
// and the sets' and groups' loads, which empty the old elements through those emptiers.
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
    // An array of one ArraySetGroup in a heap block: its word array at +24, its set array
    // (one set) at +36, its own set at +48; the sets' blocks appended to `blocks`.
    struct Group {
        uint32_t groups, group, words, inner_sets;
    };
    Group HeldGroup(std::vector<uint32_t>& blocks) {
        const uint32_t groups = HeapArray(1, 1, 88);
        const uint32_t group = ReadGuestU32(groups);
        const uint32_t words = Block(8), inner_sets = Block(40);
        WriteWords(group + 24, {words, 2, 2, inner_sets, 1, 1});
        FillSet(inner_sets, blocks);
        FillSet(group + 48, blocks);
        return {groups, group, words, inner_sets};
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

// The removal is given (0, count, the row's element size): read off the stack (its return
// at +0x6c, then its three arguments) when the removal shrinks the emptied storage.
TEST_F(ArrayDestructorsTest, DestructorsRemoveWithTheirElementSize) {
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t reallocate = ReadGuestU32(vtable + 4);
    uint32_t removal_return = 0;
    std::vector<std::vector<uint32_t>> removals;
    WriteGuestU32(vtable + 4, FakeAt([&, reallocate](GuestContext* c) {
                      for (uint32_t at = c->esp; at < kStackTop; at += 4)
                          if (ReadGuestU32(at) == removal_return) removals.push_back(ReadWords(at + 4, 3));
                      return LookupGuestFunction(reallocate)(c);
                  }));
    const std::pair<uint32_t, uint32_t> rows[] = {{0xf9500, 48}, {0xf9750, 64}, {0xf9800, 8}, {0xf98b0, 4},
                                                  {0xf9960, 12}, {0xf9a10, 44}, {0xf9ac0, 32}, {0xf9b70, 168},
                                                  {0xf9c20, 16}, {0xffa90, 16}, {0xffb40, 32}, {0xffd20, 20},
                                                  {0xffdd0, 120}};
    for (auto [entry, size] : rows) {
        const uint32_t array = HeapArray(3, 5, size);
        removals.clear();
        removal_return = entry + 0x6c;
        CallThiscall(entry, array);
        EXPECT_EQ(removals, (std::vector<std::vector<uint32_t>>{{0, 3, size}})) << std::hex << entry;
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
    const auto [groups, group, words, inner_sets] = HeldGroup(blocks);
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

// Loading an array of sets or of groups destroys the elements it held (their inner arrays'
// storage freed) through the type's emptier, which reserves exactly the stored count.
TEST_F(ArrayDestructorsTest, LoadingSetsAndGroupsDestroysTheOldElementsFirst) {
    std::vector<int32_t> stored;
    Fake(0x37fc0, Cdecl(2, [&stored](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU32(a[1], static_cast<uint32_t>(stored.front()));
             stored.erase(stored.begin());
             return a[0];
         }));
    // The 12-byte array's and the group's serialisers read nothing; the arrays they get are kept.
    std::vector<uint32_t> nested_arrays;
    for (uint32_t nested : {0xb2190u, 0xfbb60u})
        Fake(nested, Cdecl(2, [&nested_arrays](GuestContext*, const std::vector<uint32_t>& a) {
                 nested_arrays.push_back(a[1]);
                 return a[0];
             }));
    std::vector<std::vector<uint32_t>> count_bytes;
    const uint32_t archive = AllocData(20), vtable = AllocData(32);
    WriteWords(archive, {vtable, 0, 0, 0, 1});
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; })));
    WriteGuestU32(vtable + 20, FakeAt(Stdcall(2, [&count_bytes](GuestContext* c, const std::vector<uint32_t>& a) {
                      count_bytes.push_back(a);
                      return c->eax;
                  })));

    // Two sets held in room for three; two stored, whose 16-byte and word arrays are stored empty.
    std::vector<uint32_t> blocks;
    const uint32_t sets = HeapArray(2, 3, 40);
    for (uint32_t i = 0; i < 2; ++i) FillSet(ReadGuestU32(sets) + 40 * i, blocks);
    stored = {2, 0, 0, 0, 0};
    EXPECT_EQ(CallCdecl(0xfb940, {archive, sets}), archive);
    ExpectFreed(blocks);
    EXPECT_EQ(Array(sets)[1], 2u);
    EXPECT_EQ(Array(sets)[2], 2u);
    EXPECT_EQ(heap_blocks.at(Array(sets)[0]), 80u);
    const uint32_t data = Array(sets)[0];
    EXPECT_EQ(count_bytes.at(0), (std::vector<uint32_t>{80, 120}));  // count and max in bytes, held
    EXPECT_EQ(nested_arrays, (std::vector<uint32_t>{data + 16, data + 56}));

    // One group held (its word array, its set array with one set, its own set); two stored.
    blocks.clear();
    const auto [groups, group, words, inner_sets] = HeldGroup(blocks);
    blocks.insert(blocks.end(), {words, inner_sets});
    stored = {2};
    count_bytes.clear();
    nested_arrays.clear();
    EXPECT_EQ(CallCdecl(0xfbfd0, {archive, groups}), archive);
    EXPECT_EQ(count_bytes, (std::vector<std::vector<uint32_t>>{{88, 88}}));
    ExpectFreed(blocks);
    EXPECT_EQ(Array(groups)[1], 2u);
    EXPECT_EQ(Array(groups)[2], 2u);
    EXPECT_EQ(heap_blocks.at(Array(groups)[0]), 176u);
    EXPECT_EQ(nested_arrays, (std::vector<uint32_t>{Array(groups)[0], Array(groups)[0] + 88}));
    EXPECT_TRUE(asserts.empty());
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

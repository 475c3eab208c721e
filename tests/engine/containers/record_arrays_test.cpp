// The object system's array routines: copies, plain destructors, appends, the
// duplicate-free append and the string-record arrays, with the counted strings'
// destructor recorded (its address and the guard frame's handler at the time).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Calls the array and string-record routines by guest address on a three-word header of data
// pointer, count and max, then compares headers, element words, allocator calls and destroyed
// strings with expected values. HeapArray builds the input and clears allocator_calls, so entries
// found there come from calls made after setup. A recorder replaces the strings' destructor and
// fills destroyed, which StringsOf predicts and which keeps growing until a test clears it. The
// later tests look inside a call: they read try states from the guard frames at kpcr, leave a
// removal by throwing from its assertion, and enter routines midway with hand-built registers and
// stack.
constexpr uint32_t kCopy4 = 0x383b0, kCopy36 = 0x38600, kDestroy4 = 0x38430, kDestroy12 = 0x3af50,
                   kDestroy16 = 0x3ae40, kAppend16 = 0x3aef0, kAddUnique = 0x3a250, kRecord44Destroy = 0x3b060,
                   kRecord60Destroy = 0x3b0c0, kRemove44 = 0x3d010, kRemove60 = 0x3d0b0, kEmpty44 = 0x3d910,
                   kEmpty60 = 0x3d9d0, kDestroy60Array = 0x3d960;
// kArrayFile is compared as an address with the assertion's second argument; the text behind it is
// not read.
constexpr uint32_t kStringDestroy = 0x12000, kArrayFile = 0x2298e0;

class RecordArrayTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The recorder leaves the string untouched, so records may hold HeapArray's pattern words
        // instead of valid strings. kpcr points at the newest guard frame, whose handler is its
        // second word.
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx);
            handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
            return 0u;
        }));
    }
    // An array of `n` elements of `size` bytes in a heap block, each word distinct.
    uint32_t HeapArray(uint32_t n, uint32_t size, uint32_t max) {
        // With max 0 the header stays without a block, which is the case of an array that has
        // never allocated.
        uint32_t array = MakeArray(0, 0, max);
        if (max != 0) {
            uint32_t allocator = ReadGuestU32(0x2961a0);
            // The block comes from the engine allocator's own slot 0, so that the routine under
            // test can later reallocate or free it through the same allocator.
            uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {max * size, 0});
            // Only the n counted elements get the pattern; the room between n and max is left as
            // allocated. Word w holds 0x7e570000 + w, so a shifted or swapped element shows up in
            // a comparison.
            for (uint32_t w = 0; w < n * size / 4; ++w) WriteWords(block + 4 * w, {0x7e570000u + w});
            WriteWords(array, {block, n, max});
        }
        allocator_calls.clear();
        return array;
    }
    std::vector<uint32_t> Elements(uint32_t array, uint32_t size) {
        return ReadWords(ReadGuestU32(array), ReadGuestU32(array + 4) * size / 4);
    }
    // The strings of records first..first+n-1 of `size` bytes, each record's last first.
    std::vector<uint32_t> StringsOf(uint32_t data, uint32_t size, uint32_t first, uint32_t n) {
        std::vector<uint32_t> s;
        // A string takes 12 bytes, so 44 / 12 gives three strings at offsets 24, 12 and 0, with
        // the record's last 8 bytes outside them; 60 / 12 gives five, from offset 48 down. Records
        // ascend while the strings within each descend.
        for (uint32_t r = first; r < first + n; ++r)
            for (uint32_t k = size / 12; k-- > 0;) s.push_back(data + size * r + 12 * k);
        return s;
    }
    std::vector<uint32_t> destroyed, handlers;
};

TEST_F(RecordArrayTest, AddUniqueFindsTheFirstEqualWordOrAppends) {
    struct Row {
        std::vector<uint32_t> before;
        uint32_t value, index;
        std::vector<uint32_t> after;
    };
    // In order: a match at index 1, a miss that appends at index 2, duplicates where the first
    // index wins, and an empty array whose first element gets index 0.
    const Row rows[] = {
        {{7, 9}, 9, 1, {7, 9}}, {{7, 9}, 5, 2, {7, 9, 5}}, {{4, 4, 4}, 4, 0, {4, 4, 4}}, {{}, 3, 0, {3}}};
    for (const Row& r : rows) {
        uint32_t array = HeapArray(0, 4, 3);
        for (size_t i = 0; i < r.before.size(); ++i) WriteWords(ReadGuestU32(array) + 4 * i, {r.before[i]});
        // A stale copy of the value past the count is not an element: the scan ends at the count.
        if (r.before.size() < 3) WriteWords(ReadGuestU32(array) + 4 * r.before.size(), {r.value});
        // The count is set only after the stale word is in place. For {7, 9} and 5, a scan running
        // past the count would also return 2, but the count would stay 2 and Elements would lack
        // the 5.
        WriteWords(array + 4, {static_cast<uint32_t>(r.before.size())});
        uint32_t value = AllocData(4);
        WriteWords(value, {r.value});
        EXPECT_EQ(CallThiscall(kAddUnique, array, {value}), r.index);
        EXPECT_EQ(Elements(array, 4), r.after);
        EXPECT_TRUE(allocator_calls.empty());
    }
    // Past max: max = count + count * 3 / 8 + 32.
    uint32_t full = HeapArray(3, 4, 3);
    uint32_t value = AllocData(4);
    WriteWords(value, {0xFEED});
    EXPECT_EQ(CallThiscall(kAddUnique, full, {value}), 3u);
    // The formula takes the count after the append: 4 + 12 / 8 + 32 = 37 in integer division. The
    // old count of 3 would give 36.
    EXPECT_EQ(ReadWords(full + 4, 2), (std::vector<uint32_t>{4, 4 + 12 / 8 + 32}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(full) + 12), 0xFEEDu);
}

TEST_F(RecordArrayTest, CopiesTakeTheSourcesCountAsMax) {
    for (uint32_t size : {4u, 36u}) {
        for (uint32_t n : {0u, 3u}) {
            // A source max of n + 5 differs from n, so a copy that took over the source's max
            // would be caught. The spare room also holds the marker word written behind the last
            // element.
            uint32_t source = HeapArray(n, size, n + 5);
            uint32_t copy = AllocData(12);
            // The junk header shows that the copy does not rely on what its destination held: the
            // reallocation below must start from block 0, not from 0xBAD.
            WriteWords(copy, {0xBAD, 0xBAD, 0xBAD});
            WriteWords(ReadGuestU32(source) + n * size, {0x5EED5EED});  // the word after the last element
            EXPECT_EQ(CallThiscall(size == 4 ? kCopy4 : kCopy36, copy, {source}), copy);
            EXPECT_EQ(ReadWords(copy + 4, 2), (std::vector<uint32_t>{n, n})) << size;
            ASSERT_EQ(allocator_calls.size(), 1u);  // one reallocation, from no storage
            EXPECT_EQ(allocator_calls[0].block, 0u);
            // For n = 0 this still expects the one reallocation, with size 0.
            EXPECT_EQ(allocator_calls[0].size, n * size);
            EXPECT_EQ(Elements(copy, size), Elements(source, size));
            // Nothing is copied past the last element, into the bytes after the copy's block.
            EXPECT_NE(ReadGuestU32(ReadGuestU32(copy) + n * size), 0x5EED5EEDu) << size;
            allocator_calls.clear();
        }
    }
}

TEST_F(RecordArrayTest, Append16CopiesTheItemAndGivesItsIndex) {
    // Count equals max, so the append has to grow first: the new max is 3 + 9 / 8 + 32 = 36. The
    // item then lands at byte 2 * 16 = 32, and the first old word must survive the move.
    uint32_t array = HeapArray(2, 16, 2);
    uint32_t item = AllocData(16);
    WriteWords(item, {0xA1, 0xA2, 0xA3, 0xA4});
    EXPECT_EQ(CallThiscall(kAppend16, array, {item}), 2u);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{3, 3 + 9 / 8 + 32}));
    EXPECT_EQ(ReadWords(ReadGuestU32(array) + 32, 4), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(ReadWords(ReadGuestU32(array), 1), (std::vector<uint32_t>{0x7e570000}));
}

TEST_F(RecordArrayTest, PlainDestructorsEmptyAndZeroTheRecord) {
    struct Row {
        uint32_t routine, size;
    };
    for (Row r : {Row{kDestroy4, 4}, Row{kDestroy12, 12}, Row{kDestroy16, 16}}) {
        uint32_t array = HeapArray(3, r.size, 4);
        uint32_t block = ReadGuestU32(array);
        CallThiscall(r.routine, array);
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_FALSE(allocator_calls.empty());
        EXPECT_EQ(allocator_calls.back().slot, 2);
        // The block may have moved in a reallocation before the free, so both the original address
        // and the one last passed to the allocator must be gone from heap_blocks.
        EXPECT_EQ(heap_blocks.count(block) + heap_blocks.count(allocator_calls.back().block), 0u);
        // Already empty: nothing freed, still zeroed.
        uint32_t empty = MakeArray(0, 0, 0);
        allocator_calls.clear();
        CallThiscall(r.routine, empty);
        EXPECT_EQ(ReadWords(empty, 3), (std::vector<uint32_t>{0, 0, 0}));
        // Other allocator calls are tolerated for an empty array; only slot 2, the free, is ruled
        // out.
        for (const AllocatorCall& c : allocator_calls) EXPECT_NE(c.slot, 2);
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(RecordArrayTest, RecordsDestroyTheirStringsLastFirstInTheirFrame) {
    uint32_t record = AllocData(60);
    CallThiscall(kRecord44Destroy, record);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{record + 24, record + 12, record}));
    // One handler for all the strings means that the record's own guard frame is still the newest
    // whenever a string is destroyed.
    EXPECT_EQ(handlers, std::vector<uint32_t>(3, 0x19aef3));
    destroyed.clear();
    handlers.clear();
    CallThiscall(kRecord60Destroy, record);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{record + 48, record + 36, record + 24, record + 12, record}));
    EXPECT_EQ(handlers, std::vector<uint32_t>(5, 0x19af29));
}

TEST_F(RecordArrayTest, RecordArraysRemoveEmptyAndDestroy) {
    // Remove records 1 and 2 of 4: their strings in ascending record order, the last moved down.
    uint32_t array = HeapArray(4, 44, 4);
    uint32_t data = ReadGuestU32(array);
    // Saved before the call, because the removal closes the gap: record 3 has to end up at index
    // 1, byte 44, and the count falls from 4 to 2.
    std::vector<uint32_t> last = ReadWords(data + 3 * 44, 11);
    CallThiscall(kRemove44, array, {1, 2});
    EXPECT_EQ(destroyed, StringsOf(data, 44, 1, 2));
    EXPECT_EQ(ReadGuestU32(array + 4), 2u);
    EXPECT_EQ(ReadWords(ReadGuestU32(array) + 44, 11), last);
    // Number 0 at index 2 <= count: no assertion, nothing destroyed.
    destroyed.clear();
    uint32_t array60 = HeapArray(2, 60, 2);
    CallThiscall(kRemove60, array60, {2, 0});
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(array60 + 4), 2u);
    // Empty with slack 10: nine strings, count 0, max 10, storage for ten records.
    uint32_t three = HeapArray(3, 44, 3);
    uint32_t three_data = ReadGuestU32(three);
    CallThiscall(kEmpty44, three, {10});
    EXPECT_EQ(destroyed, StringsOf(three_data, 44, 0, 3));
    EXPECT_EQ(ReadWords(three + 4, 2), (std::vector<uint32_t>{0, 10}));
    // Ten records of 44 bytes make 440, so the slack sizes the storage although the count is 0.
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(three)), 440u);
    destroyed.clear();
    uint32_t two60 = HeapArray(2, 60, 2);
    uint32_t two60_data = ReadGuestU32(two60);
    CallThiscall(kEmpty60, two60, {0});
    EXPECT_EQ(destroyed, StringsOf(two60_data, 60, 0, 2));
    EXPECT_EQ(ReadWords(two60 + 4, 2), (std::vector<uint32_t>{0, 0}));
    // Destroy: every record, then the storage freed and the record zeroed.
    destroyed.clear();
    // One spare slot (max 3, count 2) checks that destruction follows the count: only two records'
    // strings may appear.
    uint32_t doomed = HeapArray(2, 60, 3);
    uint32_t block = ReadGuestU32(doomed);
    CallThiscall(kDestroy60Array, doomed);
    EXPECT_EQ(destroyed, StringsOf(block, 60, 0, 2));
    EXPECT_EQ(ReadWords(doomed, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(heap_blocks.count(block), 0u);
}

// The destructor's try state: 0 while its remover runs (an exception there unwinds the array),
// -1 once the records are gone and the storage is freed.
TEST_F(RecordArrayTest, DestructorRemovesUnderState0AndFreesUnderStateMinus1) {
    constexpr uint32_t kHandler = 0x19b338;
    // Searches the whole chain, since other frames may lie in front of the destructor's. A frame
    // is three words: next frame, handler, try state. The chain ends at 0xFFFFFFFF, and a missing
    // frame fails the test and returns 0xBAD, which matches neither expected state.
    auto state_of_frame = [this](uint32_t handler) {
        for (uint32_t f = ReadGuestU32(kpcr); f != 0xFFFFFFFF && f != 0; f = ReadGuestU32(f))
            if (ReadGuestU32(f + 4) == handler) return ReadGuestU32(f + 8);
        ADD_FAILURE() << "no frame of handler " << std::hex << handler;
        return 0xBADu;
    };
    std::vector<uint32_t> states;
    // This takes the place of the recorder from SetUp, so destroyed stays empty in this test.
    Fake(kStringDestroy, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
        states.push_back(state_of_frame(kHandler));
        return 0u;
    }));
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    uint32_t free_slot = ReadGuestU32(vtable + 8);
    uint32_t free_state = 0xBAD;
    // Slot 2 at vtable + 8 is the free. The replacement also drops the block from heap_blocks to
    // keep the fixture's record of live blocks in step.
    WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   free_state = state_of_frame(kHandler);
                   heap_blocks.erase(a[0]);
                   return c->eax;
               }))});
    uint32_t doomed = HeapArray(1, 60, 1);
    CallThiscall(kDestroy60Array, doomed);
    // The replacement refers to locals of this test, so the original slot goes back before they
    // leave scope.
    WriteWords(vtable + 8, {free_slot});
    // One 60-byte record has five strings, hence five states.
    EXPECT_EQ(states, std::vector<uint32_t>(5, 0u));
    EXPECT_EQ(free_state, 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(doomed, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(RecordArrayTest, RecordRemovalsStopAtTheirAssertion) {
    struct Row {
        int32_t first, number;
        uint32_t line;
    };
    const Row rows[] = {{-1, 1, 501}, {3, 0, 502}, {1, 2, 503}};
    for (uint32_t routine : {kRemove44, kRemove60}) {
        for (const Row& r : rows) {
            uint32_t size = routine == kRemove44 ? 44 : 60;
            uint32_t array = HeapArray(2, size, 2);
            std::vector<uint32_t> before = Elements(array, size);
            uint32_t line = 0, file = 0;
            // On entry esp holds the return address, so esp + 8 and esp + 12 are the second and
            // third arguments. Throwing keeps control from returning into the routine, which would
            // otherwise carry on with the bad range.
            Fake(kAssertFail, [&](GuestContext* c) {
                file = ReadGuestU32(c->esp + 8);
                line = ReadGuestU32(c->esp + 12);
                throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
            });
            EXPECT_THROW(CallThiscall(routine, array, {static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.number)}),
                         GuestThrowReachedHost);
            EXPECT_EQ(line, r.line);
            EXPECT_EQ(file, kArrayFile);
            EXPECT_TRUE(destroyed.empty());
            // Unchanged elements and no destroyed strings show that the checks run before the
            // removal touches anything.
            EXPECT_EQ(Elements(array, size), before);
        }
    }
}

TEST_F(RecordArrayTest, EntriesInsideTheRoutines) {
    // 0x383c5: the frame registered by hand, then the saves and the copy.
    uint32_t source = HeapArray(2, 4, 2);
    uint32_t copy = AllocData(12);
    PrepareCall({source});
    uint32_t start = ctx.esp;
    uint32_t head = ReadGuestU32(kpcr);
    // PushArgs leaves its first value at the lowest address, so esp now points at a complete
    // frame: previous head, handler, state -1. Storing esp in kpcr registers it, and the routine
    // must unlink it again.
    guest::PushArgs(&ctx, head, 0x19b338, 0xFFFFFFFF);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.ecx = copy;
    LookupGuestFunction(0x383c5)(&ctx);
    EXPECT_EQ(ctx.eax, copy);
    // The callee pops the return address and its one argument, 4 + 4 bytes; the destructor below
    // has no argument and pops only 4.
    EXPECT_EQ(ctx.esp, start + 8);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(Elements(copy, 4), Elements(source, 4));

    // 0x3af65: the same for the 12-byte destructor.
    uint32_t array = HeapArray(2, 12, 2);
    PrepareCall({});
    start = ctx.esp;
    guest::PushArgs(&ctx, head, 0x19b338, 0xFFFFFFFF);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.ecx = array;
    LookupGuestFunction(0x3af65)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));

    // 0x3d07a: the destroy loop's step at record 1 of the range 0..2 (esi pushed over the saves).
    uint32_t records = HeapArray(3, 44, 3);
    uint32_t data = ReadGuestU32(records);
    PrepareCall({0, 2});
    start = ctx.esp;
    guest::PushArgs(&ctx, 0x5E5E5E5E, 0xD1D1D1D1, 0xEBEBEB00, 0xB0B0B0B0);  // esi, edi, ebp, ebx
    ctx.ebx = records;
    ctx.edi = 0;
    ctx.ebp = 2;
    ctx.esi = 1;
    LookupGuestFunction(0x3d07a)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4 + 8);
    // Entering at record 1 skips record 0's strings, yet the removal after the loop still covers
    // the whole range of two, so the count goes from 3 to 1.
    EXPECT_EQ(destroyed, StringsOf(data, 44, 1, 1));
    EXPECT_EQ(ReadGuestU32(records + 4), 1u);

    // 0x3d979: the removal call of the destructor with its arguments pushed.
    destroyed.clear();
    uint32_t doomed = HeapArray(2, 60, 2);
    uint32_t block = ReadGuestU32(doomed);
    PrepareCall({});
    start = ctx.esp;
    guest::PushArgs(&ctx, head, 0x19b338, 0xFFFFFFFF);
    WriteGuestU32(kpcr, ctx.esp);
    guest::PushArgs(&ctx, 0x0C0C0C0C, 0x5E5E5E5E, 0xD1D1D1D1);
    // The full destructor removes every record; passing 1, 1 here makes the entry visible, since
    // only record 1's strings are destroyed before the storage goes and the header is zeroed.
    guest::PushArgs(&ctx, 1, 1);  // removes record 1 only
    // ecx is the array for the removal call itself, while esi carries it for the steps after that
    // call.
    ctx.ecx = doomed;
    ctx.esi = doomed;
    LookupGuestFunction(0x3d979)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4);
    EXPECT_EQ(destroyed, StringsOf(block, 60, 1, 1));
    EXPECT_EQ(ReadWords(doomed, 3), (std::vector<uint32_t>{0, 0, 0}));
}

}  // namespace

// The second compiled copies of the array and string operations (guest 0x1a000-0x1af9f).
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAppendSlot = 0x1a350, kDestroy4 = 0x1a5b0, kDestroy12 = 0x1aba0, kCopyConstruct = 0x1a7a0,
                   kForwardDestroy = 0x1af90;
constexpr uint32_t kReallocTag = 0x231348;

struct ArrayCopiesTest : EngineFixture {
    uint32_t Heap(uint32_t size) {
        uint32_t block = AllocData(size);
        heap_blocks[block] = size;
        return block;
    }
    // Enters a secondary entry of a destructor with its frame built as the prologue builds it.
    void EnterDestructorAt(uint32_t entry, uint32_t array, uint32_t count, std::initializer_list<uint32_t> pushed) {
        PrepareCall({});
        guest::GuardFrameEnterNoFp(&ctx, 0x199bb8);
        guest::SetStack(&ctx, 0x14, 0);
        for (uint32_t w : pushed) guest::Push(&ctx, w);
        ctx.esi = array;
        ctx.edi = count;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
};

TEST_F(ArrayCopiesTest, AppendSlotGrowsByTheRule) {
    // Callers pass (element size, array); the size word is not read, so a distinctive one
    // here shows an array taken from the wrong slot.
    constexpr uint32_t kSizeWord = 0x00A11CE4;
    uint32_t array = MakeArray(0, 0, 0);
    uint32_t slot = CallCdecl(kAppendSlot, {kSizeWord, array});
    EXPECT_EQ(Array(array)[1], 1u);
    EXPECT_EQ(Array(array)[2], 33u);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 33u * 4);
    EXPECT_EQ(allocator_calls[0].tag, kReallocTag);
    EXPECT_EQ(slot, Array(array)[0]);
    // Count 31, max 33: no reallocation.
    WriteWords(array + 4, {31});
    const uint32_t appended = CallCdecl(kAppendSlot, {kSizeWord, array});
    EXPECT_EQ(appended, Array(array)[0] + 31 * 4);
    EXPECT_EQ(allocator_calls.size(), 1u);
    // Count 32, max 33: the new count reaches max and still does not reallocate.
    WriteWords(array + 4, {32});
    const uint32_t at_max = CallCdecl(kAppendSlot, {kSizeWord, array});
    EXPECT_EQ(at_max, Array(array)[0] + 32 * 4);
    EXPECT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(Array(array)[2], 33u);
    // Full: 34 + 12 + 32.
    WriteWords(array + 4, {33});
    CallCdecl(kAppendSlot, {kSizeWord, array});
    EXPECT_EQ(Array(array)[2], 78u);
}

TEST_F(ArrayCopiesTest, AppendSlotEntryInsideTheIncrementGrowsOnTheFlagsOfItsAddition) {
    struct Case {
        uint32_t word, edi;
        bool grows;
    };
    // Growth when the sum is greater than 0 as a signed compare would see it (ZF clear, SF = OF).
    for (const Case& c : {Case{5, 3, true}, Case{0xFFFFFFFD, 3, false}, Case{0x7FFFFFFF, 1, true}, Case{0xFFFFFFF0, 1, false},
                          Case{0xFFFFFFF0, 0x20, true}}) {
        SCOPED_TRACE(c.word);
        allocator_calls.clear();
        uint32_t array = MakeArray(Heap(64), 40, 40);
        uint32_t word = AllocData(4);
        WriteWords(word, {c.word});
        PrepareCall({4, array});
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        ctx.esi = array;
        ctx.edi = 7;
        ctx.ebx = word;
        ctx.ecx = 50;
        ctx.edi = c.edi;
        LookupGuestFunction(0x1a35e)(&ctx);
        EXPECT_EQ(ReadGuestU32(word), c.word + c.edi);
        EXPECT_EQ(allocator_calls.size(), c.grows ? 1u : 0u);
        EXPECT_EQ(Array(array)[2], c.grows ? 50u + 18 + 32 : 40u);
        EXPECT_EQ(ctx.eax, Array(array)[0] + 4 * c.edi);
        EXPECT_EQ(ctx.esp, kStackTop - 8);  // cdecl: both arguments left for the caller
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
}

TEST_F(ArrayCopiesTest, DestructorsRemoveFreeAndZero) {
    for (uint32_t entry : {kDestroy4, kDestroy12}) {
        SCOPED_TRACE(entry);
        allocator_calls.clear();
        std::vector<RecordedCall> removes;
        // An empty array: the removal runs with count 0 and nothing is freed.
        uint32_t empty = MakeArray(0, 0, 0);
        CallThiscall(entry, empty);
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_TRUE(asserts.empty());
        uint32_t data = Heap(64);
        uint32_t array = MakeArray(data, 3, 5);
        CallThiscall(entry, array);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_FALSE(allocator_calls.empty());
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(heap_blocks.count(data), 0u);
        // A negative count is reported (line 502) and the destructor still frees.
        uint32_t bad = MakeArray(Heap(16), 0xFFFFFFFF, 4);
        CallThiscall(entry, bad);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, entry == kDestroy4 ? 0x1a5f1u : 0x1abe1u);
        EXPECT_EQ(Array(bad), (std::vector<uint32_t>{0, 0, 0}));
        asserts.clear();
    }
}

TEST_F(ArrayCopiesTest, DestructorRowsPassTheirElementSizeAndReturnAddresses) {
    // The removal moves the tail down from the element after the last: its source shows the
    // element size. The free is seen through the allocator's slot 2.
    std::vector<uint32_t> free_returns;
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable + 8, FakeAt([&](GuestContext* c) {
        free_returns.push_back(ReadGuestU32(c->esp));
        c->esp += 8;
    }));
    struct Row {
        uint32_t entry, size, free_return;
    } rows[] = {{kDestroy4, 4, 0x1a636}, {kDestroy12, 12, 0x1ac26}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        memcpys.clear();
        free_returns.clear();
        uint32_t data = Heap(64);
        uint32_t array = MakeArray(data, 3, 5);
        CallThiscall(r.entry, array);
        ASSERT_EQ(memcpys.size(), 1u);
        EXPECT_EQ(memcpys[0].args, (std::vector<uint32_t>{data, data + 3 * r.size, 0}));
        EXPECT_EQ(free_returns, (std::vector<uint32_t>{r.free_return}));
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(ArrayCopiesTest, DestructorEntries) {
    // 0x1a5dd: at the 502 report; the 503 check (not firing here) follows on the count in edi.
    uint32_t data = Heap(32);
    uint32_t array = MakeArray(data, 2, 8);
    EnterDestructorAt(0x1a5dd, array, 2, {});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args[2], 502u);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(data), 0u);

    // 0x1ac02: after the push of the element size; the removal takes what is on the stack.
    array = MakeArray(Heap(48), 2, 4);
    EnterDestructorAt(0x1ac02, array, 2, {12});
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(allocator_calls.back().slot, 2);
}

TEST_F(ArrayCopiesTest, CopyConstructTable) {
    struct Case {
        std::u16string text;
        uint32_t count;
    };
    for (const Case& c : {Case{u"", 0}, Case{u"abc", 4}, Case{u"abcdef", 7}}) {
        SCOPED_TRACE(c.count);
        allocator_calls.clear();
        uint32_t source = MakeArray(0, c.count, c.count + 9);
        if (c.count) {
            uint32_t chars = AllocData(2 * c.count);
            WriteWideText(chars, c.text);
            WriteWords(source, {chars});
        }
        uint32_t copy = AllocData(12);
        WriteWords(copy, {0x1111, 0x2222, 0x3333});
        EXPECT_EQ(CallThiscall(kCopyConstruct, copy, {source}), copy);
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].block, 0u);
        EXPECT_EQ(allocator_calls[0].size, 2 * c.count);
        EXPECT_EQ(Array(copy), (std::vector<uint32_t>{allocator_calls[0].result, c.count, c.count}));
        if (c.count) EXPECT_EQ(ReadWideText(Array(copy)[0]), c.text);
    }
    // The forwarding jump reaches the string destructor with ecx as it is.
    uint32_t source = MakeArray(0, 0, 0);
    uint32_t copy = AllocData(12);
    CallThiscall(kCopyConstruct, copy, {source});
    uint32_t block = Array(copy)[0];
    CallThiscall(kForwardDestroy, copy);
    EXPECT_EQ(Array(copy), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(block), 0u);
}

TEST_F(ArrayCopiesTest, CopyConstructEntryInsideAnInstruction) {
    // Entered with the 16 local bytes reserved; the decode pushes esp and then treats the
    // locals as the string it reallocates.
    PrepareCall({0});
    ctx.esp -= 16;
    uint32_t locals = ctx.esp;
    WriteWords(locals, {0, 0, 0, 0});
    uint32_t scratch = AllocData(16);
    ctx.eax = 0x12345674;  // + 0x8b just short of a carry into the second byte
    ctx.edx = scratch;
    ctx.ecx = 0x77;
    LookupGuestFunction(0x1a7b9)(&ctx);
    EXPECT_EQ(ReadGuestU32(scratch + 8), 0x12345600u);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(ReadGuestU32(locals), allocator_calls[0].result);
    EXPECT_EQ(ctx.eax, locals);
    EXPECT_EQ(ctx.esp, kStackTop - 4);  // one word short of balanced: the push of esp
}

}  // namespace TW_TEST_FILE_ID

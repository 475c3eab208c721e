// The zero-filled append, the call of event 317 and the script frame step.
#include <gtest/gtest.h>

#include <random>

#include "script_fixture.h"

namespace TW_TEST_FILE_ID {

using AppendZeroedTest = ScriptFixture;
using FrameStepTest = ScriptFixture;

constexpr uint32_t kAddZeroed = 0x1bc60;

// The growth rule, evaluated here: count + (3 * count) / 8 + 32 with a signed, truncating division.
uint32_t GrownMax(uint32_t count) {
    return count + static_cast<uint32_t>(static_cast<int32_t>(3 * count) / 8) + 32;
}

TEST_F(AppendZeroedTest, GrowthFollowsTheRule) {
    struct Case {
        uint32_t count, max, n, size, exact, new_max;
    };
    const Case cases[] = {
        {0, 0, 1, 4, 0, 33},      // 1 + 0 + 32
        {99, 99, 1, 4, 0, 169},   // count 100: 100 + 37 + 32
        {10, 10, 5, 2, 1, 15},    // exact: the new count
        {10, 12, 2, 4, 0, 12},    // reaches max: nothing reallocated
        {7, 9, 0, 4, 0, 9},       // nothing appended
        {10, 5, 0, 4, 0, 45},     // count already above max: grown even for n = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " max " << c.max << " n " << c.n);
        allocator_calls.clear();
        uint32_t array = MakeArray(0, c.count, c.max);
        if (c.max) {
            uint32_t data = HeapBlock(c.max * c.size);
            WriteGuestU32(array, data);
            allocator_calls.clear();
        }
        EXPECT_EQ(CallThiscall(kAddZeroed, array, {c.size, c.n, c.exact}), c.count);
        std::vector<uint32_t> a = Array(array);
        EXPECT_EQ(a[1], c.count + c.n);
        EXPECT_EQ(a[2], c.new_max);
        bool grows = c.new_max != c.max;
        ASSERT_EQ(allocator_calls.size(), grows ? 1u : 0u);
        if (grows) {
            EXPECT_EQ(allocator_calls[0].size, c.new_max * c.size);
        }
    }
    // The filler entry before the routine runs the whole routine.
    uint32_t array = MakeArray(0, 0, 0);
    EXPECT_EQ(CallThiscall(0x1bc5d, array, {4, 2, 1}), 0u);
    EXPECT_EQ(Array(array)[2], 2u);
}

// The frame left below the caller's stack: this in one of the two local words, the
// saved registers, the element size pushed for the reallocation and its return address.
TEST_F(AppendZeroedTest, TheFrameKeepsThisAndTheReallocationsReturnAddress) {
    const uint32_t entry_esp = kStackTop - 4 - 12;  // the return address, then three arguments
    for (uint32_t a = entry_esp - 0x40; a < entry_esp; a += 4) WriteGuestU32(a, 0x5A5A5A5A);
    uint32_t array = MakeArray(0, 0, 0);
    EXPECT_EQ(CallThiscall(kAddZeroed, array, {6, 3, 0}), 0u);
    uint32_t local_low = ReadGuestU32(entry_esp - 8), local_high = ReadGuestU32(entry_esp - 4);
    EXPECT_TRUE(local_low == array || local_high == array) << std::hex << local_low << " " << local_high;
    EXPECT_EQ(ReadGuestU32(entry_esp - 28), 6u);            // the element size
    EXPECT_EQ(ReadGuestU32(entry_esp - 32), 0x1bcaeu);      // dyn_array_realloc's return
}

TEST_F(AppendZeroedTest, ClearsExactlyTheAppendedBytes) {
    // Random counts, slack and element sizes (many not multiples of 4): the appended bytes
    // become 0, the elements before them and the slack after them keep their bytes.
    std::mt19937 rng(36);
    for (int i = 0; i < 300; ++i) {
        uint32_t size = rng() % 11 + 1, count = rng() % 20, n = rng() % 9, max = count + rng() % 12;
        uint32_t exact = rng() % 2;
        SCOPED_TRACE(testing::Message() << "size " << size << " count " << count << " n " << n << " max " << max);
        uint32_t bytes = max * size;
        uint32_t data = HeapBlock(bytes);
        std::vector<uint8_t> before(bytes);
        for (uint8_t& b : before) b = static_cast<uint8_t>(rng() | 1);
        WriteBytes(data, before.data(), bytes);
        uint32_t array = MakeArray(data, count, max);
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kAddZeroed, array, {size, n, exact}), count);
        std::vector<uint32_t> a = Array(array);
        uint32_t new_count = count + n;
        uint32_t expect_max = new_count > max ? (exact ? new_count : GrownMax(new_count)) : max;
        EXPECT_EQ(a[2], expect_max);
        const uint8_t* now = static_cast<const uint8_t*>(GuestPtr(a[0]));
        for (uint32_t b = 0; b < count * size; ++b) ASSERT_EQ(now[b], before[b]) << b;
        for (uint32_t b = count * size; b < new_count * size; ++b) ASSERT_EQ(now[b], 0) << b;
        if (new_count <= max) {
            for (uint32_t b = new_count * size; b < bytes; ++b) ASSERT_EQ(now[b], before[b]) << b;
        }
    }
}

TEST_F(AppendZeroedTest, Event317CallsTheObjectsEventWithTheFoundFunction) {
    std::vector<RecordedCall> events;
    uint32_t event_slot = FakeAt([&](GuestContext* c) {
        events.push_back({ReadGuestU32(c->esp),
                          {c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)}});
        c->eax = 0xE7E7E7E7;
        c->esp += 16;
    });
    uint32_t vtable = AllocData(32);
    WriteWords(vtable, {0xBAD0, 0xBAD1, 0xBAD2, 0xBAD3, event_slot, 0xBAD5});
    uint32_t object = AllocData(64);
    WriteGuestU32(object, vtable);
    EXPECT_EQ(CallThiscall(0x1bcf0, object), 0xE7E7E7E7u);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].return_address, 0x1bd07u);
    EXPECT_EQ(lookups[0].args, (std::vector<uint32_t>{object, 317, 0}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].return_address, 0x1bd0fu);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{object, 0xF0000000u | 317 << 1, 0, 0}));
}

TEST_F(FrameStepTest, StepRunsTheSlotOfTheNextByteWithTheGivenContext) {
    uint32_t leaf = LeafWriting(0x600DF00D, 4);
    SetSlot(0xA7, leaf);
    SetSlot(0x07, LeafWriting(0xBADBAD, 4));  // a neighbouring slot must not run
    uint32_t object = MakeObject();
    uint32_t frame = MakeFrame({0xA7, 0x07}, object, 0);
    uint32_t result = AllocData(4);
    CallThiscall(0x1bd20, frame, {0xC0111E87, result});
    EXPECT_EQ(ReadGuestU32(result), 0x600DF00Du);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{0xC0111E87}));  // not the frame's object
    EXPECT_EQ(leaf_returns, (std::vector<uint32_t>{0x1bd3b}));
    EXPECT_EQ(Code(frame), CodeStart(frame) + 1);

    // The default handler sits in every other slot: it logs the byte and writes nothing.
    WriteGuestU8(CodeStart(frame) + 1, 0xE3);
    WriteGuestU32(result, 0x11111111);
    CallThiscall(0x1bd20, frame, {object, result});
    EXPECT_EQ(ReadGuestU32(result), 0x11111111u);
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].args[3], 0xE3u);

    // The indirect call alone: slot edx, the stack as found, then ret 8.
    leaf_contexts.clear();
    leaf_results.clear();
    PrepareCall({0xC0C0, result});
    PushWords({frame, result});
    ctx.edx = 0xA7;
    ctx.ecx = 0xC0DE;
    WriteGuestU32(result, 0);
    Enter(0x1bd34);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(result), 0x600DF00Du);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{0xC0DE}));
    EXPECT_EQ(leaf_results, (std::vector<uint32_t>{result}));
}

}  // namespace TW_TEST_FILE_ID

// The object360 teardown, its reference-record array and its accessors. The member
// destructors are the linked ones; the generic removal records each array it empties
// with the state of the object's unwind frame at that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestroy = 0x66a30, kDelete = 0x66bc0, kRemoveRecords = 0x66920, kItemsPerFrame = 0x66b20,
                   kFind = 0x66b30, kSlotObject = 0x66b70;
constexpr uint32_t kConditionalDestroy = 0x36cb0, kParentDestroy = 0x5f6c0, kGenericRemove = 0x303e0;

struct Removal {
    uint32_t array, size, state;
    bool operator==(const Removal&) const = default;
};

struct Object360Test : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kGenericRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 removals.push_back({c->ecx, a[2], State()});
                 return 0u;
             }));
        // The 4-byte lazy array's item destructor lives in another unit.
        Fake(0x1a5b0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 removals.push_back({c->ecx, 4, State()});
                 return 0u;
             }));
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 removals.push_back({c->ecx, 0, State()});
                 return 1u;
             }));
        Fake(kParentDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 removals.push_back({c->ecx, 84, State()});
                 return 0u;
             }));
        // Its members as construction leaves them: empty arrays, no archive attached.
        object = AllocData(360);
        std::memset(GuestPtr(object), 0, 360);
    }
    // The state of the object's unwind frame (handler 0x19cebe), -1 outside it.
    uint32_t State() {
        for (uint32_t f = ReadGuestU32(kpcr); f != 0xFFFFFFFF; f = ReadGuestU32(f))
            if (ReadGuestU32(f + 4) == 0x19cebe) return ReadGuestU32(f + 8);
        return 0xFFFFFFFF;
    }
    uint32_t object = 0;
    std::vector<Removal> removals;
};

TEST_F(Object360Test, TeardownDestroysMembersLastDeclaredFirst) {
    // Two reference records, each with an item array of its own.
    const uint32_t records = AllocData(64);
    heap_blocks[records] = 64;
    for (uint32_t r : {records, records + 32}) WriteWords(r + 20, {0, 0, 0});  // their item arrays empty
    WriteWords(object + 148, {records, 2, 2});
    CallThiscall(kDestroy, object);
    const uint32_t o = object;
    EXPECT_EQ(removals, (std::vector<Removal>{{o, 0, 10},
                                              {o + 344, 16, 9},
                                              {o + 260, 4, 8},
                                              {o + 248, 4, 7},
                                              {o + 216 + 20, 4, 6},
                                              {o + 204, 16, 5},
                                              {o + 192, 28, 4},
                                              {o + 160 + 20, 8, 3},
                                              {records + 20, 8, 2},
                                              {records + 32 + 20, 8, 2},
                                              {o + 148, 32, 2},
                                              {o + 116 + 20, 36, 1},
                                              {o + 84 + 20, 12, 0},
                                              {o, 84, 0xFFFFFFFF}}));
    EXPECT_EQ(ReadGuestU32(object), 0x23f5c8u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // The deleting destructor frees through the allocator only with bit 0.
    for (uint32_t flags : {0u, 1u}) {
        heap_blocks[object] = 360;
        EXPECT_EQ(CallThiscall(kDelete, object, {flags}), object);
        EXPECT_EQ(heap_blocks.count(object), 1u - flags);
    }
}

// The destructor entered inside its restore of the handler chain: the frame and the saved
// ecx dropped, then the return.
TEST_F(Object360Test, TeardownEnteredAtTheFrameDrop) {
    PrepareCall({});
    const uint32_t top = ctx.esp;
    for (uint32_t w : {0xF1u, 0xF2u, 0xF3u, 0xF4u}) guest::Push(&ctx, w);
    ctx.esi = 0x5E5E;
    LookupGuestFunction(0x66b13)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.esi, 0x5E5Eu);
    EXPECT_TRUE(removals.empty());
}

TEST_F(Object360Test, RecordRemovalSearchAndItemsPerFrame) {
    const uint32_t records = AllocData(3 * 32);
    WriteWords(records, {0x51});
    WriteWords(records + 32, {0x52});
    WriteWords(records + 64, {0x52});
    WriteWords(object + 148, {records, 3, 3});
    // Count 0 at index = count: nothing destroyed, the removal of nothing, no report.
    CallThiscall(kRemoveRecords, object + 148, {3, 0});
    EXPECT_EQ(removals, (std::vector<Removal>{{object + 148, 32, 0xFFFFFFFF}}));
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(CallThiscall(kFind, object, {0x52}), records + 32);  // the first of two
    EXPECT_EQ(CallThiscall(kFind, object, {0x53}), 0u);
    WriteGuestU32(object + 152, 0);
    EXPECT_EQ(CallThiscall(kFind, object, {0x51}), 0u);
    WriteGuestU32(object + 272, 0x1A2B);
    EXPECT_EQ(CallThiscall(kItemsPerFrame, object), 0x1A2Bu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The record removal's checks, each report returning inside the removal: a run that
// destroys and moves nothing goes on after its reports; one that would destroy or move
// records outside the array stops the program.
TEST_F(Object360Test, RecordRemovalChecksReportAndGoOnWhereTheRunWritesNothing) {
    const struct {
        int32_t index, count;
        std::vector<uint32_t> lines;
    } cases[] = {{-1, 0, {501}}, {4, 0, {502, 503}}, {5, -2, {502}}, {0, 3, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.count);
        const uint32_t records = AllocData(32 * 6) + 32;  // room for the records either side
        for (uint32_t r = records - 32; r < records + 32 * 5; r += 32) WriteWords(r + 20, {0, 0, 0});  // empty item arrays
        WriteWords(object + 148, {records, 3, 3});
        asserts.clear();
        removals.clear();
        CallThiscall(kRemoveRecords, object + 148, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.count)});
        std::vector<uint32_t> lines;
        for (const RecordedCall& r : asserts) {
            lines.push_back(r.args[2]);
            EXPECT_TRUE(r.return_address > kRemoveRecords && r.return_address < 0x669c0) << std::hex << r.return_address;
        }
        EXPECT_EQ(lines, c.lines);
        ASSERT_EQ(removals.size(), static_cast<size_t>(std::max(c.count, 0)) + 1);
        for (int32_t k = 0; k < c.count; ++k)
            EXPECT_EQ(removals[k].array, records + 32 * static_cast<uint32_t>(c.index + k) + 20);
        EXPECT_EQ(removals.back(), (Removal{object + 148, 32, 0xFFFFFFFF}));
    }
    FakeAssertionsPrinted(kAssertFail);
    const struct {
        int32_t index, count;
        const char* output;
    } outside[] = {{-1, 1, "assertion 501\n"}, {2, 2, "assertion 503\n"}, {4, 1, "assertion 502\nassertion 503\n"}};
    for (const auto& c : outside) {
        WriteWords(object + 148, {AllocData(32 * 6) + 32, 3, 3});
        const uint32_t index = static_cast<uint32_t>(c.index), count = static_cast<uint32_t>(c.count);
        EXPECT_DEATH(CallThiscall(kRemoveRecords, object + 148, {index, count}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.count;
    }
}

TEST_F(Object360Test, SlotLookupOrder) {
    const uint32_t own = AllocData(4 * 10);  // nine slots and the word past them
    for (uint32_t s = 0; s < 9; ++s) WriteGuestU32(own + 4 * s, 0x700 + s);
    WriteWords(object + 248, {own, 9, 9});
    const uint32_t d = AllocData(1024);
    for (uint32_t s = 0; s < 8; ++s) WriteGuestU32(d + 944 + 4 * s, 0x900 + s);
    WriteGuestU32(d + 768, 0x800);
    const struct {
        uint32_t slot, d, d_entry, d_default, own_entry, expected;
    } cases[] = {
        {3, d, 1, 1, 1, 0x903},   // d's table first
        {3, d, 0, 1, 1, 0x703},   // then the own entry
        {3, d, 0, 1, 0, 0x800},   // then d's default
        {0, d, 0, 1, 1, 0x800},   // slot 0: d's default before the own entry
        {0, d, 0, 0, 1, 0x700},
        {0, 0, 0, 0, 1, 0x700},   // no d
        {8, d, 1, 0, 1, 0x708},   // slot 8 skips d's table
        {8, d, 1, 1, 0, 0x800},
        {9, d, 1, 0, 1, 0},       // past the own array: no own entry
        {9, 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slot << " " << c.d_entry << c.d_default << c.own_entry);
        if (c.slot < 8) WriteGuestU32(d + 944 + 4 * c.slot, c.d_entry ? 0x900 + c.slot : 0);
        WriteGuestU32(d + 768, c.d_default ? 0x800 : 0);
        if (c.slot < 9) WriteGuestU32(own + 4 * c.slot, c.own_entry ? 0x700 + c.slot : 0);
        WriteGuestU32(own + 4 * 9, 0x666);  // the word past the array is never read
        EXPECT_EQ(CallThiscall(kSlotObject, object, {c.slot, c.d}), c.expected);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

}  // namespace TW_TEST_FILE_ID

// Memory cache block bookkeeping over caches laid out by hand: taking ids out of their
// chains, freeing with the merging of free neighbours, inserting free blocks.
#include "memory_cache_fixture.h"

#include "guard_pair_check.h"

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using MemCacheBlocksTest = MemCacheFixture;

// Three ids with one low word share a chain (newest first); an id differing in its high
// word only is not in it.
TEST_F(MemCacheBlocksTest, UnhashTakesOutOnlyTheIdWithBothWordsEqual) {
    constexpr uint64_t a = 0x1111000000012345, b = 0x2222000000012345, c = 0x3333000000012345;
    struct Case {
        uint64_t id;
        std::vector<uint64_t> chain_after;  // from the head
        int slot_of;                        // eax: -1 the bucket word, else the +28 of that record
        bool reported;
    };
    const Case cases[] = {
        {c, {b, a}, -1, false},                         // the head
        {b, {c, a}, 2, false},                          // the middle: c's link is rewritten
        {a, {c, b}, 1, false},                          // the tail
        {0x4444000000012345, {c, b, a}, 0, true},       // same bucket, other high word
        {0x1111000000054321, {c, b, a}, 0, true},       // an empty bucket
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.id);
        logs.clear();
        Layout({{0x40, a, 0x40}, {0x40, b, 0x40}, {0x40, c, 0x40}}, 1, 2);
        uint32_t eax = CallThiscall(kUnhash, kCache, {static_cast<uint32_t>(k.id), static_cast<uint32_t>(k.id >> 32)});
        std::vector<uint64_t> chain;
        for (uint32_t r = ReadGuestU32(BucketSlot(0x12345)); r != 0; r = ReadGuestU32(r + 28)) chain.push_back(Id(r));
        EXPECT_EQ(chain, k.chain_after);
        if (k.reported) {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].return_address, 0x13aabu);
            EXPECT_EQ(logs[0].args[0], kErrorDevice);
            EXPECT_EQ(logs[0].args[1], 0x22a03cu);
        } else {
            EXPECT_TRUE(logs.empty());
            EXPECT_EQ(eax, k.slot_of < 0 ? BucketSlot(0x12345) : records[k.slot_of] + 28);
        }
        // The item left its chain and nothing else of it changed.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Id(records[i]), (std::vector<uint64_t>{a, b, c})[i]);
    }
}

// 0x13a7c: eax = the bucket word's address, ecx = its head, the zero flag from the head's test.
TEST_F(MemCacheBlocksTest, UnhashEntryAfterTheHeadWasLoaded) {
    constexpr uint64_t a = 0x5A5A0000000ABCDE;
    for (bool zero_flag : {false, true}) {
        SCOPED_TRACE(zero_flag);
        Layout({{0x40, a, 0x40}}, 1, 1);
        logs.clear();
        PrepareCall({static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)});
        ctx.eax = BucketSlot(static_cast<uint32_t>(a));
        ctx.ecx = records[0];
        ctx.edx = 0x0BADF00D;
        ctx.zf = zero_flag;
        LookupGuestFunction(0x13a7c)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        // A set zero flag means an empty chain, whatever ecx holds.
        EXPECT_EQ(logs.size(), zero_flag ? 1u : 0u);
        EXPECT_EQ(Find(a), zero_flag ? records[0] : 0u);
    }
}

// Free blocks of the item's segment on either side merge with it; other segments never.
TEST_F(MemCacheBlocksTest, FreeingMergesWithFreeNeighboursOfItsSegment) {
    constexpr uint64_t id = 0x0000000700000777;
    struct Case {
        const char* name;
        Plan before, after;
        uint32_t blocks_after;          // blocks between the first and the end marker
        std::vector<int> spare_front;   // records now at the head of the spare list, in order
        int merged;                     // the block the item ends in
    };
    const Case cases[] = {
        {"both neighbours", {0x20, 0, 0, 2}, {0x60, 0, 0, 2}, 2, {3, 2}, 1},
        {"previous only", {0x20, 0, 0, 2}, {0x60, 0x98, 0x60, 2}, 3, {2}, 1},
        {"next only", {0x20, 0x97, 0x20, 2}, {0x60, 0, 0, 2}, 3, {3}, 2},
        {"previous of another segment", {0x20, 0, 0, 1}, {0x60, 0, 0, 2}, 3, {3}, 2},
        {"next of another segment", {0x20, 0, 0, 2}, {0x60, 0, 0, 3}, 3, {2}, 1},
        // An id of 0 in its low word alone is a used block.
        {"previous used, its id in the high word only", {0x20, 0x0000000500000000, 0x20, 2}, {0x60, 0, 0, 2}, 3, {3}, 2},
        {"next used, its id in the high word only", {0x20, 0, 0, 2}, {0x60, 0x0000000600000000, 0x60, 2}, 3, {2}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A used block leads, so that the free ones never touch the first block.
        Layout({{0x10, 0x99, 0x10, 1}, k.before, {0x40, id, 0x40, 2}, k.after}, 4, 2);
        uint32_t old_spare = Field(32);
        CallThiscall(kUnhash, kCache, {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32)});
        uint32_t eax = CallThiscall(kFreeItem, kCache, {records[2], 0});
        std::vector<Block> blocks = Blocks();
        EXPECT_EQ(blocks.size(), k.blocks_after);
        std::vector<uint32_t> spare = SpareList();
        ASSERT_EQ(spare.size(), 2 + k.spare_front.size());
        for (size_t i = 0; i < k.spare_front.size(); ++i) EXPECT_EQ(spare[i], records[k.spare_front[i]]) << i;
        EXPECT_EQ(spare[k.spare_front.size()], old_spare);
        uint32_t merged = records[k.merged];
        EXPECT_EQ(Id(merged), 0u);
        EXPECT_EQ(Cost(merged), 0);
        EXPECT_EQ(eax, Next(merged));
        EXPECT_EQ(Id(records[2]), 0u);
        ExpectConsistent();
        EXPECT_TRUE(logs.empty());
    }
}

// A locked item stays as it is; the report names (high, low) unless the call is quiet.
TEST_F(MemCacheBlocksTest, FreeingALockedItemChangesNothing) {
    constexpr uint64_t id = 0x89ABCDEF01234567;
    for (uint32_t quiet : {0u, 0x100u}) {
        for (int32_t cost : {static_cast<int32_t>(kLock), static_cast<int32_t>(kLock) + 0x77}) {
            SCOPED_TRACE(testing::Message() << quiet << " " << cost);
            logs.clear();
            Layout({{0x20}, {0x40, id, cost, 0, 0x1234}, {0x60}}, 1, 1);
            std::vector<uint8_t> before(GuestPtr(records[0]), GuestPtr(records[0]) + 5 * 32);
            uint32_t eax = CallThiscall(kFreeItem, kCache, {records[1], quiet});
            EXPECT_EQ(eax, records[2]);
            EXPECT_EQ(std::vector<uint8_t>(GuestPtr(records[0]), GuestPtr(records[0]) + 5 * 32), before);
            if (quiet) {
                EXPECT_TRUE(logs.empty());
            } else {
                ASSERT_EQ(logs.size(), 1u);
                EXPECT_EQ(logs[0].return_address, 0x13b8au);
                EXPECT_EQ(logs[0].args[0], kErrorDevice);
                EXPECT_EQ(logs[0].args[1], 0x22a088u);
                EXPECT_EQ(logs[0].args[2], 0x89ABCDEFu);
                EXPECT_EQ(logs[0].args[3], 0x01234567u);
            }
        }
    }
    // One below the lock cost frees.
    Layout({{0x20, 0x55, 0x20}, {0x40, id, static_cast<int32_t>(kLock) - 1}, {0x60, 0x66, 0x60}}, 1, 1);
    CallThiscall(kUnhash, kCache, {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32)});
    EXPECT_EQ(CallThiscall(kFreeItem, kCache, {records[1], 0}), records[2]);
    EXPECT_EQ(Id(records[1]), 0u);
    ExpectConsistent();
}

// 0x13b5a: the epilogue from the pop of ebx, eax = the result.
TEST_F(MemCacheBlocksTest, FreeItemEpilogueEntry) {
    PrepareCall({1, 2});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::Push(&ctx, 0x0E0E0E0E);  // ebx
    ctx.eax = 0x12345678;
    uint32_t saved_ebp = ReadGuestU32(ctx.ebp);
    LookupGuestFunction(0x13b5a)(&ctx);
    EXPECT_EQ(ctx.ebx, 0x0E0E0E0Eu);
    EXPECT_EQ(ctx.ebp, saved_ebp);
    EXPECT_EQ(ctx.eax, 0x12345678u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(MemCacheBlocksTest, InsertingAFreeBlock) {
    constexpr uint32_t base = 0x00600000;
    // Used blocks of segment 1 around a gap where the range goes.
    auto layout = [&](Plan before, Plan after, uint32_t spare) {
        Layout({{0x10, 0x11, 0x10, 1}, before, {0x30, 0, 0, 1}, after, {0x10, 0x22, 0x10, 1}}, 2, spare, base);
    };
    // Inside a free block after the previous: no change at all.
    {
        SCOPED_TRACE("previous free of the segment");
        layout({0x20, 0, 0, 1}, {0x20, 0x33, 0x20, 1}, 1);
        std::vector<uint8_t> before(GuestPtr(records[0]), GuestPtr(records[0]) + 7 * 32);
        uint32_t cache_first = Field(24);
        CallThiscall(kInsertFree, kCache, {base + 0x40, 0xDEAD0000, records[1], records[3], 1});
        EXPECT_EQ(std::vector<uint8_t>(GuestPtr(records[0]), GuestPtr(records[0]) + 7 * 32), before);
        EXPECT_EQ(Field(24), cache_first);
    }
    {
        SCOPED_TRACE("next free of the segment grows down");
        layout({0x20, 0x44, 0x20, 1}, {0x20, 0, 0, 1}, 1);
        CallThiscall(kInsertFree, kCache, {base + 0x28, 0xDEAD0000, records[1], records[3], 1});
        EXPECT_EQ(Start(records[3]), base + 0x28);
        EXPECT_EQ(SpareList().size(), 1u);
    }
    {
        SCOPED_TRACE("neighbours of another segment: a record from the spare list");
        layout({0x20, 0, 0, 0}, {0x20, 0, 0, 2}, 2);
        // Put the range between records 1 and 3 directly (the middle block goes out of the list).
        WriteGuestU32(records[1] + 20, records[3]);
        WriteGuestU32(records[3] + 24, records[1]);
        uint32_t spare = Field(32), following = Next(spare);
        CallThiscall(kInsertFree, kCache, {base + 0x30, 0xDEAD0000, records[1], records[3], 1});
        EXPECT_EQ(Field(32), following);
        EXPECT_EQ(ReadWords(spare, 8), (std::vector<uint32_t>{0, 0, base + 0x30, 0xEE010000u, 0, records[3],
                                                              records[1], 0}));
        EXPECT_EQ(Next(records[1]), spare);
        EXPECT_EQ(ReadGuestU32(records[3] + 24), spare);
        EXPECT_TRUE(asserts.empty());
    }
    {
        SCOPED_TRACE("no previous: the new first block");
        Layout({{0x20, 0x55, 0x20, 0}}, 1, 1, base);
        uint32_t spare = Field(32);
        CallThiscall(kInsertFree, kCache, {base - 0x20, 0, 0, records[0], 0});
        EXPECT_EQ(Field(24), spare);
        EXPECT_EQ(ReadGuestU32(records[0] + 24), spare);
        EXPECT_EQ(ReadGuestU32(spare + 24), 0u);
    }
    {
        SCOPED_TRACE("no next");
        Layout({{0x20, 0x55, 0x20, 0}}, 1, 1, base);
        uint32_t spare = Field(32);
        CallThiscall(kInsertFree, kCache, {base + 0x40, 0, records[1], 0, 5});
        EXPECT_EQ(Next(records[1]), spare);
        EXPECT_EQ(Next(spare), 0u);
        EXPECT_EQ(Segment(spare), 5);
    }
}

// An empty spare list is reported, and then the insertion stops: there is no record to
// make the block of, and going on with record 0 would write at guest addresses 0-31.
TEST_F(MemCacheBlocksTest, InsertingWithoutASpareRecordReports325AndStops) {
    Layout({{0x20, 0x55, 0x20, 0}, {0x20, 0x66, 0x20, 0}}, 1, 0);
    EXPECT_DEATH(
        {
            ReportAssertsAndGuardPageZero();
            CallThiscall(kInsertFree, kCache, {0x00600020, 0, records[0], records[1], 3});
        },
        kNoSpareRecordStop);
    // The report is made inside the routine's guard: its handler, state 0.
    EXPECT_DEATH(
        {
            ReportAssertsAndGuardPageZero();
            Fake(kAssertFail, [](GuestContext* c) {
                const uint32_t reg = ReadGuestU32(c->fs_base);
                std::fprintf(stderr, "guard %08X state %d at ebp - %u\n", ReadGuestU32(reg + 4),
                             static_cast<int32_t>(ReadGuestU32(reg + 8)), c->ebp - reg);
                c->esp += 4;
            });
            CallThiscall(kInsertFree, kCache, {0x00600020, 0, records[0], records[1], 3});
        },
        "guard 00199650 state 0 at ebp - 12\n.*00013F70 cannot go on: no spare record");
}

TEST_F(MemCacheBlocksTest, GuardFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x13b8f, 0x13ba3, -0x18, -0x14, 0x22a058});
    CheckGuardPair(enter, history, {0x14034, 0x14048, -0x18, -0x14, 0x22a2ac});
}

}  // namespace TW_TEST_FILE_ID

// The memory cache's set-up and release, the tick's ageing against the decay formula on
// random blocks, flushing (exact, masked, full) and the cycle reading.
#include "memory_cache_fixture.h"

#include "guard_pair_check.h"

#include <functional>
#include <random>
#include <string>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

class MemCacheLifecycleTest : public MemCacheFixture {
protected:
    // The allocator's slots behind a vtable whose entries note the return address first.
    void SetUp() override {
        MemCacheFixture::SetUp();
        uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator), noting = AllocData(16);
        for (uint32_t slot = 0; slot < 3; ++slot) {
            uint32_t target = ReadGuestU32(vtable + 4 * slot);
            WriteGuestU32(noting + 4 * slot, FakeAt([this, target](GuestContext* c) {
                allocator_returns.push_back(ReadGuestU32(c->esp));
                LookupGuestFunction(target)(c);
            }));
        }
        WriteGuestU32(allocator, noting);
    }
    std::vector<uint32_t> allocator_returns;
    std::vector<AllocatorCall> CallsOf(int slot) {
        std::vector<AllocatorCall> out;
        for (const AllocatorCall& c : allocator_calls)
            if (c.slot == slot) out.push_back(c);
        return out;
    }
};

constexpr uint32_t kTagMemory = 0x22a428, kTagRecords = 0x22a410;

TEST_F(MemCacheLifecycleTest, InitLaysOutOneFreeBlockPerSegment) {
    struct Case { uint32_t size, segment_size; std::vector<uint32_t> lengths; };
    const Case cases[] = {
        {0x10000, 0, {0x10000}},
        {0x10000, 0x4000, {0x4000, 0x4000, 0x4000, 0x4000}},
        {0x10000, 0x3000, {0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x1000}},  // the last one shorter
        {0x10000, 0x20000, {0x10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment_size);
        std::memset(GuestPtr(kCache), 0x5C, kCacheBytes);
        WriteGuestU32(kCache, 0);
        WriteGuestU32(kCache + 4, 0x00012345);  // the tick counter is not reset
        allocator_calls.clear();
        allocator_returns.clear();
        constexpr uint32_t count = 16;
        Init(c.size, count, 0, c.segment_size);
        EXPECT_EQ(allocator_returns, (std::vector<uint32_t>{0x144a4, 0x144bf}));
        EXPECT_TRUE(asserts.empty());
        ASSERT_EQ(allocator_calls.size(), 2u);
        EXPECT_EQ(allocator_calls[0].slot, 0);
        EXPECT_EQ(allocator_calls[0].size, c.size);
        EXPECT_EQ(allocator_calls[0].tag, kTagMemory);
        EXPECT_EQ(allocator_calls[1].size, count * 32);
        EXPECT_EQ(allocator_calls[1].tag, kTagRecords);
        uint32_t base = allocator_calls[0].result, array = allocator_calls[1].result;
        EXPECT_EQ(Field(0), 1u);
        EXPECT_EQ(Field(4), 0x00012345u);
        EXPECT_EQ(ReadWords(kCache + 8, 4), (std::vector<uint32_t>{0, 0, 0, array}));
        EXPECT_EQ(Field(0x10024), base);
        EXPECT_EQ(Field(0x10044), count);
        EXPECT_EQ(Field(0x10054), c.size);
        EXPECT_EQ(Hashed().size(), 0u);
        // Records 0.. are the segments' blocks, then the end marker, then the spare ones in order.
        std::vector<Block> blocks = Blocks();
        ASSERT_EQ(blocks.size(), c.lengths.size());
        uint32_t start = base;
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].record, array + 32 * i);
            EXPECT_EQ(blocks[i].start, start);
            EXPECT_EQ(blocks[i].size, c.lengths[i]);
            EXPECT_EQ(blocks[i].segment, i);
            EXPECT_EQ(blocks[i].id, 0u);
            start += c.lengths[i];
        }
        uint32_t n = static_cast<uint32_t>(blocks.size());
        EXPECT_EQ(Field(28), array + 32 * n);
        EXPECT_EQ(Segment(Field(28)), n);
        EXPECT_EQ(Start(Field(28)), base + c.size);
        std::vector<uint32_t> spare = SpareList();
        ASSERT_EQ(spare.size(), count - n - 1);
        for (uint32_t i = 0; i < spare.size(); ++i) EXPECT_EQ(spare[i], array + 32 * (n + 1 + i));
        ExpectConsistent();
        CallThiscall(kExit, kCache, {1});
    }
}

TEST_F(MemCacheLifecycleTest, InitWithoutMemoryForTheRecordsStops) {
    // The caller's memory, then an allocator that gives 0 for the record array.
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator), barren = AllocData(16);
    WriteWords(barren, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                        ReadGuestU32(vtable + 4), ReadGuestU32(vtable + 8)});
    WriteGuestU32(allocator, barren);
    std::memset(GuestPtr(kCache), 0, kCacheBytes);
    EXPECT_DEATH(Init(0x10000, 16, AllocData(0x10000)), "000144BF.*no memory for the cache's records");
}

TEST_F(MemCacheLifecycleTest, InitWithMemoryOfTheCallerAndInitTwice) {
    uint32_t memory = AllocData(0x2000);
    Init(0x2000, 8, memory, 0);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].tag, kTagRecords);
    EXPECT_EQ(Field(0x10024), memory);
    EXPECT_EQ(allocator_returns, (std::vector<uint32_t>{0x144bf}));
    // Again: reported, then laid out anew.
    WriteGuestU32(kCache + 36 + 4 * 0x77, Field(24));
    Init(0x1000, 4, memory, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a440, kSourceFile, 31}));
    EXPECT_EQ(asserts[0].return_address, 0x1446fu);
    EXPECT_EQ(Field(0x10054), 0x1000u);
    EXPECT_EQ(Blocks().size(), 1u);
    EXPECT_EQ(Field(36 + 4 * 0x77), 0u);  // the buckets are cleared
    ExpectConsistent();
}

TEST_F(MemCacheLifecycleTest, ExitReleasesWhatInitTook) {
    for (uint32_t flag : {1u, 0u, 0x100u}) {
        SCOPED_TRACE(flag);
        allocator_calls.clear();
        Init(0x4000, 8);
        uint32_t base = allocator_calls[0].result, array = allocator_calls[1].result;
        CallThiscall(kExit, kCache, {flag});
        std::vector<AllocatorCall> frees = CallsOf(2);
        ASSERT_EQ(frees.size(), flag ? 2u : 1u);
        EXPECT_EQ(frees[0].block, array);
        if (flag) {
            EXPECT_EQ(frees[1].block, base);
        }
        std::vector<uint32_t> expected{0x14613};
        if (flag) expected.push_back(0x1462c);
        EXPECT_EQ(std::vector<uint32_t>(allocator_returns.end() - frees.size(), allocator_returns.end()), expected);
        EXPECT_EQ(Field(0), 0u);
        EXPECT_TRUE(asserts.empty());
    }
    // Not initialised: nothing happens, not even the check.
    allocator_calls.clear();
    CallThiscall(kExit, kCache, {1});
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_TRUE(asserts.empty());
}

// Init ends and exit begins with the check; the caller's return address is read from the
// check's frame. The allocator raises the cache's record count as it hands out the record
// array: the layout is sound, and only the check finds the count two records short.
TEST_F(MemCacheLifecycleTest, InitAndExitRunTheCheck) {
    std::vector<uint8_t> page_zero(GuestPtr(0), GuestPtr(0) + 32);
    std::vector<std::pair<uint32_t, uint32_t>> reports;  // line, the check's caller (0: not in the check)
    Fake(kAssertFail, [&reports](GuestContext* c) {
        uint32_t line = ReadGuestU32(c->esp + 12), ret = ReadGuestU32(c->esp);
        bool in_check = ret >= 0x13bc0 && ret < 0x13f70;
        reports.push_back({line, in_check ? ReadGuestU32(c->ebp + 4) : 0});
        c->esp += 4;
    });
    uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator), allocate = ReadGuestU32(vtable);
    WriteGuestU32(vtable, FakeAt([allocate](GuestContext* c) {
        LookupGuestFunction(allocate)(c);
        WriteGuestU32(kCache + 0x10044, ReadGuestU32(kCache + 0x10044) + 1);
    }));
    Init(0x1000, 2);
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{266, 0x1458b}}));
    EXPECT_EQ(Blocks().size(), 1u);
    EXPECT_EQ(Start(Field(28)), Field(0x10024) + 0x1000);
    reports.clear();
    CallThiscall(kExit, kCache, {0});
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{266, 0x14604}}));
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(0), GuestPtr(0) + 32), page_zero);
}

// Fewer records than the segments and the end marker need: the insertion that finds the
// spare list empty reports it and stops, before anything is written through record 0. The
// child also prints which of the set-up's insertions it was (its return address) and its
// start, end and segment arguments.
TEST_F(MemCacheLifecycleTest, InitWithTooFewRecordsStops) {
    const uint32_t memory = AllocData(0x4000);
    struct Case { uint32_t size, count, segment_size, return_address, start, end, segment; };
    const Case cases[] = {
        {0x1000, 1, 0, 0x1452f, 0x1000, 0x1000, 1},       // the end marker finds none
        {0x1000, 0, 0, 0x14509, 0, 0x1000, 0},            // the only segment finds none
        {0x4000, 3, 0x1000, 0x14575, 0x3000, 0x4000, 3},  // the fourth segment finds none
        {0x3800, 3, 0x1000, 0x14575, 0x3000, 0x3800, 3},  // the fourth, shorter one finds none
        {0x4000, 4, 0x1000, 0x1452f, 0x4000, 0x4000, 4},  // all four segments, then the end marker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " records, segment size " << c.segment_size);
        char insertion[96];
        std::snprintf(insertion, sizeof insertion, "insertion from %08X: %08X to %08X, segment %u.*", c.return_address,
                      memory + c.start, memory + c.end, c.segment);
        EXPECT_DEATH(
            {
                ReportAssertsAndGuardPageZero();
                Fake(kAssertFail, [](GuestContext* g) {
                    std::fprintf(stderr, "assert %u (%08X, %08X) from %08X\n", ReadGuestU32(g->esp + 12),
                                 ReadGuestU32(g->esp + 4), ReadGuestU32(g->esp + 8), ReadGuestU32(g->esp));
                    std::fprintf(stderr, "insertion from %08X: %08X to %08X, segment %u\n", ReadGuestU32(g->ebp + 4),
                                 ReadGuestU32(g->ebp + 8), ReadGuestU32(g->ebp + 12), ReadGuestU32(g->ebp + 24));
                    g->esp += 4;
                });
                Init(c.size, c.count, memory, c.segment_size);
            },
            std::string(kNoSpareRecordStop).insert(std::string(kNoSpareRecordStop).find("00013F70"), insertion));
    }
}

TEST_F(MemCacheLifecycleTest, TickAgesItemsNotLookedUpSinceTheLastTick) {
    std::mt19937 rng(3512);
    std::uniform_int_distribution<uint32_t> any;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<Plan> plans;
        for (int i = 0; i < 300; ++i) {
            uint32_t kind = any(rng) % 6;
            int32_t cost = kind == 0   ? static_cast<int32_t>(any(rng))
                           : kind == 1 ? static_cast<int32_t>(any(rng) % 64)
                           : kind == 2 ? static_cast<int32_t>(kLock + any(rng) % 0x10000)
                                       : static_cast<int32_t>(any(rng) % 0x100000);
            uint64_t id = kind == 5 ? 0 : 0x100000000ull * (any(rng) % 4) + 1 + i;
            plans.push_back({0x10, id, id ? cost : 0, 0, static_cast<uint16_t>(any(rng))});
        }
        // Counters about the 16-bit wrap and the sign, and stamps next to them.
        const uint32_t ticks[] = {0, 1, 0xFFFF, 0x10000, 0x10005, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                  any(rng) % 0x20000, any(rng)};
        uint32_t tick = ticks[round % 10];
        for (Plan& s : plans) {
            if (any(rng) % 3 == 0) s.stamp = static_cast<uint16_t>(tick + any(rng) % 3 - 1);
        }
        Layout(plans, 1, 0);
        WriteGuestU32(kCache + 4, tick);
        WriteWords(kCache + 8, {0x11, 0x22, 0x33});
        for (uint32_t w : {0x10050u, 0x1004cu, 0x10048u, 0x10040u, 0x1003cu, 0x10034u, 0x10028u})
            WriteGuestU32(kCache + w, w);
        Tick();
        std::vector<Block> blocks = Blocks();
        for (size_t i = 0; i < plans.size(); ++i) {
            const Plan& s = plans[i];
            uint32_t cost = static_cast<uint32_t>(s.cost);
            if (s.id != 0 && static_cast<int32_t>(uint32_t{s.stamp}) < static_cast<int32_t>(tick))
                cost -= static_cast<uint32_t>(s.cost >> 5);
            ASSERT_EQ(static_cast<uint32_t>(blocks[i].cost), cost) << i << " stamp " << s.stamp << " tick " << tick;
        }
        EXPECT_EQ(Field(4), tick + 1);
        EXPECT_EQ(ReadWords(kCache + 8, 3), (std::vector<uint32_t>{0, 0, 0}));
        for (uint32_t w : {0x10050u, 0x1004cu, 0x10048u, 0x10040u, 0x1003cu}) EXPECT_EQ(Field(w), 0u);
        EXPECT_EQ(Field(0x10034), 0x10034u);
        EXPECT_EQ(Field(0x10028), 0x10028u);
    }
}

TEST_F(MemCacheLifecycleTest, TickCycleCounter) {
    Layout({{0x10, 0x5, 0x40}}, 1, 0);
    WriteGuestU32(kCache + 0x10038, 1000);
    Tick();
    Tick();
    EXPECT_EQ(Field(0x10038), 1000u - 68);  // the flag clear: 34 less per tick
    // The flag set: the closing reading less the opening one, from the counter's low words.
    static const uint64_t stamps[] = {0x0000000300002000, 0x0000000400002345};
    static size_t next_stamp;
    next_stamp = 0;
    GuestTimestampOverride = [] { return stamps[next_stamp++ % 2]; };
    WriteGuestU32(kTimingFlag, 0x100);
    Tick();
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(next_stamp, 2u);
    EXPECT_EQ(Field(0x10038), 1000u - 68 + 0x345 - 34);
}

TEST_F(MemCacheLifecycleTest, TimingReadCycles) {
    PrepareCall({});
    ctx.edx = 0x0D0D0D0D;
    ctx.eax = 0x0A0A0A0A;
    LookupGuestFunction(kReadCycles)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.edx, 0x0D0D0D0Du);
    WriteGuestU32(kTimingFlag, 0x80000000);
    PrepareCall({});
    uint32_t before = static_cast<uint32_t>(ReadGuestTimestamp(&ctx));
    LookupGuestFunction(kReadCycles)(&ctx);
    uint32_t after = static_cast<uint32_t>(ReadGuestTimestamp(&ctx));
    EXPECT_EQ(ctx.edx, 0u);
    EXPECT_LE(ctx.eax - before, after - before);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The tick's entries: 0x142d6 jumps on the flags of (stamp - counter), 0x142e2 stores edx.
TEST_F(MemCacheLifecycleTest, TickSecondaryEntries) {
    for (uint32_t entry : {0x142d6u, 0x142e2u}) {
        for (bool less : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << entry << " " << less);
            Layout({{0x10, 0x5, 0x400, 0, 9}, {0x10, 0x6, 0x800, 0, 2}}, 1, 0);
            WriteGuestU32(kCache + 4, 7);
            PrepareCall({});
            guest::Push(&ctx, kCache);
            guest::Push(&ctx, ctx.esi);
            ctx.eax = records[0];
            ctx.ecx = 0x0BAD0BAD;
            ctx.edx = 0x123;
            ctx.zf = 0;
            ctx.sf = less;
            ctx.of = 0;
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop);
            // The first block follows the flags (0x142d6) or takes edx (0x142e2); the second ages.
            uint32_t first = entry == 0x142e2 ? 0x123 : less ? 0x400 - 0x20 : 0x400;
            EXPECT_EQ(static_cast<uint32_t>(Cost(records[0])), first);
            EXPECT_EQ(Cost(records[1]), 0x800 - 0x40);
            EXPECT_EQ(Field(4), 8u);
        }
    }
}

class MemCacheFlushTest : public MemCacheLifecycleTest {
protected:
    // Items of one segment between free blocks; `locked` ones carry a lock.
    void Fill(const std::vector<std::pair<uint64_t, bool>>& items) {
        std::vector<Plan> plans;
        for (const auto& [id, locked] : items) {
            plans.push_back({0x10});
            plans.push_back({0x20, id, static_cast<int32_t>(locked ? kLock + 0x20 : 0x20)});
        }
        plans.push_back({0x10});
        Layout(plans, 1, 2 * static_cast<uint32_t>(items.size()) + 4);
    }
    std::set<uint64_t> Ids() {
        std::set<uint64_t> out;
        for (const Block& b : Blocks())
            if (b.id) out.insert(b.id);
        return out;
    }
};

TEST_F(MemCacheFlushTest, WhatEachFlushFrees) {
    constexpr uint64_t a = 0x0000000112340001, b = 0x0000000212340002, c = 0x0000000356780003,
                       d = 0x0000000412349999, locked = 0x0000000512340005;
    struct Case {
        const char* name;
        uint64_t id;
        uint32_t mask;
        std::set<uint64_t> left;
        std::vector<uint32_t> lines;  // quiet 0
        size_t reports;               // locked items refused, quiet 0
    };
    const Case cases[] = {
        {"exact", b, 0xFFFFFFFF, {a, c, d, locked}, {}, 0},
        {"exact, not cached", 0x0000000912340001, 0xFFFFFFFF, {a, b, c, d, locked}, {}, 0},
        {"mask 0xFFFF0000, any high word", 0x0000007712340000, 0xFFFF0000, {c, locked}, {}, 1},
        {"mask 0x0000FFFF", 0x0000000000000001, 0x0000FFFF, {b, c, d, locked}, {}, 0},
        {"id 0 whatever the mask", 0, 0x12345678, {locked}, {419, 420, 420}, 1},
        {"mask 0", 0x99, 0, {locked}, {419, 420, 420}, 1},
    };
    for (uint32_t quiet : {0u, 1u}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << " quiet " << quiet);
            Fill({{a, false}, {b, false}, {locked, true}, {c, false}, {d, false}});
            WriteWords(kCache + 8, {0x11, 0x22, 0x33});
            asserts.clear();
            logs.clear();
            Flush(k.id, k.mask, quiet);
            EXPECT_EQ(Ids(), k.left);
            std::map<uint64_t, uint32_t> hashed = Hashed();
            for (uint64_t id : k.left) EXPECT_EQ(hashed.count(id), 1u) << std::hex << id;
            EXPECT_EQ(hashed.size(), k.left.size());
            EXPECT_EQ(ReadWords(kCache + 8, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(LinesSince(0), quiet ? std::vector<uint32_t>{} : k.lines);
            EXPECT_EQ(logs.size(), quiet ? 0 : k.reports);
            EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
        }
    }
}

// Exact flush of a locked item: out of its chain at once, but its block and id stay, so the
// check finds a used block in no chain.
TEST_F(MemCacheFlushTest, ExactFlushOfALockedItem) {
    constexpr uint64_t id = 0x0000ABCD00004321;
    Fill({{0x1, false}, {id, true}});
    Flush(id, 0xFFFFFFFF, 0);
    EXPECT_EQ(Find(id), 0u);
    EXPECT_EQ(Ids(), (std::set<uint64_t>{0x1, id}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].return_address, 0x13b8au);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{252, 253, 285}));
}

TEST_F(MemCacheFlushTest, FullFlushChecks) {
    // An emptied layout of several segments passes; the texts of the three reports.
    Layout({{0x10, 0x1, 0x10, 0}, {0x10, 0, 0, 0}, {0x10, 0x2, 0x10, 0}, {0x10, 0x3, 0x10, 1}, {0x10, 0, 0, 2},
            {0x10, 0x4, 0x10, 2}},
           3, 1);
    Flush(0, 0, 0);
    EXPECT_EQ(Blocks().size(), 3u);
    EXPECT_TRUE(asserts.empty());
    ExpectConsistent();
    Layout({{0x10, 0x1, static_cast<int32_t>(kLock)}, {0x10}}, 1, 1);
    WriteGuestU32(kCache + 24, 0);
    WriteGuestU32(kCache + 28, 0);
    Flush(0, 0, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a354, kSourceFile, 415}));
    EXPECT_EQ(asserts[0].return_address, 0x141cbu);
    asserts.clear();
    Layout({{0x10, 0x1, static_cast<int32_t>(kLock)}, {0x10}}, 1, 1);
    Flush(0, 0, 0);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a344, kSourceFile, 419}));
    EXPECT_EQ(asserts[0].return_address, 0x141f3u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x22a320, kSourceFile, 420}));
    EXPECT_EQ(asserts[1].return_address, 0x14215u);
    // Not initialised: only the shortcut is cleared.
    Layout({{0x10, 0x1, 0x10}, {0x10, 0x2, 0x10}}, 1, 1);
    WriteGuestU32(kCache, 0);
    WriteWords(kCache + 8, {0x11, 0x22, 0x33});
    std::vector<uint8_t> before(GuestPtr(kCache + 20), GuestPtr(kCache + kCacheBytes));
    std::vector<uint8_t> records_before(GuestPtr(records[0]), GuestPtr(records[0]) + 32 * 4);
    Flush(0, 0, 0);
    EXPECT_EQ(ReadWords(kCache, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(kCache + 20), GuestPtr(kCache + kCacheBytes)), before);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(records[0]), GuestPtr(records[0]) + 32 * 4), records_before);
}

// The full flush's layout check meets a first block of 0 (reported, line 415) or a next of 0
// before the end marker: it stops instead of going on over the words at address 0.
TEST_F(MemCacheFlushTest, LayoutCheckThatReachesABlockOfZeroStops) {
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        EXPECT_DEATH(
            {
                ReportAssertsAndGuardPageZero();
                Layout({{0x10}, {0x10, 0, 0, 1}}, 2, 1);
                WriteGuestU32(first ? kCache + 24 : records[0] + 20, 0);
                Flush(0, 0, 0);
            },
            std::string(first ? "assert 415 .*" : "") + "00014080 cannot go on: the layout check reached a block of 0");
    }
}

// The flush's entries, each with the frame and registers its comment gives; the id
// registers differ from the arguments, so an entry that reads the wrong one frees the wrong items.
TEST_F(MemCacheFlushTest, SecondaryEntries) {
    constexpr uint64_t a = 0x0000000100000AAA, b = 0x0000000200000BBB;
    struct Case {
        uint32_t entry;
        std::function<void()> registers;
        std::set<uint64_t> left;
    };
    // Arguments: id a, mask 0xFFFFFFFF, quiet 1. Registers name b unless said otherwise.
    const Case cases[] = {
        {0x14085, [] {}, {b}},                                     // the whole flush of a
        {0x140c4, [this] { ctx.edi = 0xBBB; ctx.ebx = 2; }, {a}},  // copies edi, or's ebx: exact b
        {0x140c4, [this] { ctx.edi = 0; ctx.ebx = 0; }, {}},       // eax (b's low word) is replaced: id 0
        {0x140c6, [this] { ctx.eax = 0; ctx.ebx = 0; }, {}},       // eax | ebx = 0: everything
        {0x140c8, [this] { ctx.zf = 1; }, {}},                     // a zero id by the flags
        {0x140c8, [this] { ctx.zf = 0; }, {a}},                    // mask 0xFFFFFFFF: exact b
        {0x140cd, [this] { WriteGuestU32(ctx.ebp + 0x10, 0xFFF); }, {a}},  // the walk, edi's low word
        {0x140d0, [this] { ctx.eax = records[2]; WriteGuestU32(ctx.ebp + 0x10, 0); }, {a}},  // from b's block on
        {0x14142, [] {}, {a}},                                     // exact, edi:ebx
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.entry);
        Fill({{a, false}, {b, false}});
        PrepareCall({static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), 0xFFFFFFFF, 1});
        uint32_t saved_ebx = ctx.ebx, saved_esi = ctx.esi, saved_edi = ctx.edi;
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.ecx = kCache;
        if (k.entry == 0x14085) {
            guest::Push(&ctx, 0xFFFFFFFF);
        } else {
            guest::GuardFrameOpen(&ctx, 0x199660, 12);
            guest::SetTryState(&ctx, 0);
            ctx.esi = kCache;
            ctx.edi = 0xBBB;
            ctx.ebx = 2;
            ctx.eax = 0xBBB;
            ctx.zf = 0;
        }
        k.registers();
        LookupGuestFunction(k.entry)(&ctx);
        EXPECT_EQ(Ids(), k.left);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, saved_ebx);
        EXPECT_EQ(ctx.esi, saved_esi);
        EXPECT_EQ(ctx.edi, saved_edi);
        EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), 0xFFFFFFFFu);
    }
    // The epilogue's pieces: pop esi (ecx = the chain head), pop ebx, return 16.
    struct Tail { uint32_t entry; int words; };
    for (const Tail& t : {Tail{0x14180, 2}, Tail{0x14188, 1}, Tail{0x1418c, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << t.entry);
        PrepareCall({1, 2, 3, 4});
        if (t.words > 0) {
            guest::Push(&ctx, 0x12345678);  // saved ebp
            ctx.ebp = ctx.esp;
            if (t.words > 1) guest::Push(&ctx, 0xB0B0B0B1);  // ebx
            guest::Push(&ctx, t.words > 1 ? 0x51515152 : 0xB0B0B0B1);
        }
        ctx.ecx = 0x00ABCDEF;
        WriteGuestU32(guest::Fs(&ctx, 0), 0xFFFFFFFF);
        LookupGuestFunction(t.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        if (t.words > 1) {
            EXPECT_EQ(ctx.esi, 0x51515152u);
            EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), 0x00ABCDEFu);
        }
        if (t.words > 0) {
            EXPECT_EQ(ctx.ebx, 0xB0B0B0B1u);
            EXPECT_EQ(ctx.ebp, 0x12345678u);
        }
    }
}

TEST_F(MemCacheLifecycleTest, GuardFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x1421d, 0x14231, -0x18, -0x14, 0x22a2fc});
    CheckGuardPair(enter, history, {0x1459e, 0x145b2, -0x18, -0x14, 0x22a3f0});
    CheckGuardPair(enter, history, {0x14645, 0x14659, -0x18, -0x14, 0x22a450});
}

}  // namespace TW_TEST_FILE_ID

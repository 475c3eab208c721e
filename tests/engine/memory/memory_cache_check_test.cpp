// The memory cache's consistency check against caches laid out by hand and then broken in
// one place each, and the block listing command with the real command-word parser.
#include "memory_cache_fixture.h"

#include "guard_pair_check.h"

#include <functional>
#include <string>

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using MemCacheCheckTest = MemCacheFixture;

constexpr uint64_t kA = 0x0A0A0A0A00011111, kB = 0x0B0B0B0B00022222, kC = 0x0C0C0C0C00033333;

// Each case breaks one invariant of a three-item cache; the check reports every broken one
// and goes on.
TEST_F(MemCacheCheckTest, ReportsEveryBrokenInvariantAndGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> breaks;
        std::vector<uint32_t> lines;
    };
    const Case cases[] = {
        {"intact", [] {}, {}},
        {"not initialised", [] { WriteGuestU32(kCache, 0); }, {205}},
        {"initialised flag 2", [] { WriteGuestU32(kCache, 2); }, {205}},
        // Every later block is then off by the same amount, and so is the end.
        {"first block off the base", [this] { WriteGuestU32(records[0] + 8, 0x00600004); },
         {219, 219, 219, 219, 256}},
        {"broken back link", [this] { WriteGuestU32(records[2] + 24, records[0]); }, {221, 242}},
        {"size wrong", [] { WriteGuestU32(kCache + 0x10054, 0x1234); }, {256}},
        {"a record lost", [] { WriteGuestU32(kCache + 0x10044, 7 + 1); }, {266}},
        {"a spare record too many", [] { WriteGuestU32(kCache + 0x10044, 7 - 1); }, {266}},
        {"in no chain", [] { WriteGuestU32(BucketSlot(0x22222), 0); }, {252, 253, 285}},
        {"in another chain",
         [this] {
             WriteGuestU32(BucketSlot(0x22222), 0);
             WriteGuestU32(BucketSlot(0x33333) , records[1]);
             WriteGuestU32(records[1] + 28, records[3]);
         },
         {252, 253, 278}},
        {"a free block in a chain",
         [this] {
             WriteGuestU32(records[2] + 28, ReadGuestU32(kCache + 36));
             WriteGuestU32(kCache + 36, records[2]);
         },
         {285}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        asserts.clear();
        // used a, used b, free, used c, end marker; two spare records.
        Layout({{0x100, kA, 0x100}, {0x80, kB, 0x80}, {0x40}, {0x20, kC, static_cast<int32_t>(kLock) + 0x20}}, 1, 2);
        k.breaks();
        EXPECT_EQ(Check(), k.lines);
    }
}

TEST_F(MemCacheCheckTest, DuplicateIdsAndMergeableFreeBlocks) {
    // Two used blocks with one 64-bit id: line 282 once, for the pair.
    Layout({{0x10, kA, 0x10}, {0x10, kA, 0x10}, {0x10}}, 1, 0);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{282}));
    // Ids of one chain equal in one word only are not duplicates (0x04004000 keeps the bucket).
    ASSERT_EQ(Bucket(static_cast<uint32_t>(kA) ^ 0x04004000), Bucket(static_cast<uint32_t>(kA)));
    Layout({{0x10, kA, 0x10}, {0x10, kA ^ 0x100000000000, 0x10}, {0x10, kA ^ 0x04004000, 0x10}}, 1, 0);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    // Neighbouring free blocks of one segment; of two segments they are fine.
    Layout({{0x10}, {0x10}, {0x10, kB, 0x10}, {0x10, 0, 0, 1}, {0x10, 0, 0, 2}}, 3, 0);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{233}));
    // A used block between them resets the rule.
    Layout({{0x10}, {0x10, kB, 0x10}, {0x10}}, 3, 0);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    // The assertion's expression texts and return addresses.
    Layout({{0x10}, {0x10}}, 1, 0);
    WriteGuestU32(kCache + 0x10044, 99);
    asserts.clear();
    Check();
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args[0], 0x22a1f4u);
    EXPECT_EQ(asserts[0].return_address, 0x13cfeu);
    EXPECT_EQ(asserts[1].args[0], 0x22a150u);
    EXPECT_EQ(asserts[1].return_address, 0x13e5bu);
}

// Every report's expression text and return address, one line at a time.
TEST_F(MemCacheCheckTest, ReportTexts) {
    struct Row { uint32_t line, expression, return_address; };
    const Row rows[] = {{205, 0x22a270, 0x13c06}, {219, 0x22a23c, 0x13c72}, {221, 0x22a200, 0x13caf},
                        {241, 0x22a1e0, 0x13d3d}, {242, 0x22a1b8, 0x13d5c}, {252, 0x22a1a8, 0x13db1},
                        {253, 0x22a198, 0x13dcd}, {256, 0x22a16c, 0x13dff}, {266, 0x22a150, 0x13e5b},
                        {278, 0x22a138, 0x13eaa}, {282, 0x22a120, 0x13ed6}, {285, 0x22a104, 0x13f05}};
    // Breaks that together reach every one of these lines.
    Layout({{0x100, kA, 0x100}, {0x80, kB, 0x80}, {0x40}, {0x20, kC, 0x20}}, 1, 2);
    WriteGuestU32(kCache, 7);                                // 205
    WriteGuestU32(records[0] + 8, 0x00600004);               // 219 (every block) and 256
    WriteGuestU32(records[2] + 24, 0);                       // 221 for block 1, 241 for block 2
    WriteGuestU32(records[3] + 24, records[1]);              // 242 for block 3
    WriteGuestU32(BucketSlot(0x22222), 0);                   // b: 252, 253
    WriteGuestU32(BucketSlot(0x33333), records[1]);          // b in c's chain: 278
    WriteGuestU32(records[1] + 28, records[3]);
    WriteWords(records[5], {static_cast<uint32_t>(kC), static_cast<uint32_t>(kC >> 32), 0, 0, 0, records[6], 0, 0});
    WriteGuestU32(records[3] + 28, records[5]);              // c twice in one chain: 282
    WriteGuestU32(kCache + 0x10044, 3);                      // 266
    asserts.clear();
    Check();
    std::map<uint32_t, RecordedCall> first;
    for (const RecordedCall& c : asserts) first.emplace(c.args[2], c);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_EQ(first.count(r.line), 1u);
        EXPECT_EQ(first[r.line].args[0], r.expression);
        EXPECT_EQ(first[r.line].return_address, r.return_address);
    }
    // 208 and 220 need a null first or next block.
    Layout({{0x10, kA, 0x10}}, 1, 0);
    WriteGuestU32(kCache + 24, 0);
    WriteGuestU32(kCache + 28, 0);  // the walk from 0 ends at once
    asserts.clear();
    Check();
    ASSERT_GE(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a25c, kSourceFile, 208}));
    EXPECT_EQ(asserts[0].return_address, 0x13c24u);
    Layout({{0x10, kA, 0x10}, {0x10}}, 1, 0);
    WriteGuestU32(records[1] + 20, 0);
    WriteGuestU32(kCache + 28, 0);  // block 1's next is 0: the walk ends after it
    asserts.clear();
    Check();
    ASSERT_GE(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a228, kSourceFile, 220}));
    EXPECT_EQ(asserts[0].return_address, 0x13c90u);
}

// A first block of 0 (line 208) or a next block of 0 (line 220) before the end marker: the
// walk reports it, then stops instead of going on over the words at address 0.
TEST_F(MemCacheCheckTest, WalkThatReachesABlockOfZeroStops) {
    for (uint32_t line : {208u, 220u}) {
        SCOPED_TRACE(line);
        EXPECT_DEATH(
            {
                ReportAssertsAndGuardPageZero();
                Layout({{0x10, kA, 0x10}, {0x10}}, 1, 0);
                WriteGuestU32(line == 208 ? kCache + 24 : records[1] + 20, 0);
                CallThiscall(kCheck, kCache);
            },
            "assert " + std::to_string(line) + " .*00013BC0 cannot go on: the block walk reached a block of 0");
    }
}

// The guard state: 0, then 1 and 5 as byte stores, with 3 around the spare walk.
TEST_F(MemCacheCheckTest, GuardStates) {
    Layout({{0x10, kA, 0x10}}, 1, 1);
    std::vector<uint32_t> states;
    Fake(0x31720, [&](GuestContext* c) {
        states.push_back(ReadGuestU32(c->ebp - 4));
        c->esp += 4;
    });
    WriteGuestU32(kCache, 0);                      // 205 in state 0
    WriteGuestU32(kCache + 0x10054, 1);            // 256 in state 1
    WriteGuestU32(kCache + 0x10044, 9);            // 266 after the spare walk: state 0
    WriteGuestU32(BucketSlot(0x11111), 0);         // 252, 253 in state 1; 285 in state 5
    CallThiscall(kCheck, kCache);
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 1, 1, 1, 0, 5}));
}

// The frame's locals at each report, where a stack dump reads them: previous-free, the block,
// used and hashed counts, the summed size, the previous segment and this.
TEST_F(MemCacheCheckTest, FrameLocalsAtTheReports) {
    constexpr uint32_t base = 0x00600000;
    Layout({{0x10}, {0x20, kA, 0x20}, {0x40, 0, 0, 1}}, 2, 1, base);
    WriteGuestU32(records[0] + 8, base + 4);   // 219 for every block, then 256
    WriteGuestU32(BucketSlot(0x11111), 0);     // a: 252, 253, and 285 at the end
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> frames;
    Fake(kAssertFail, [&](GuestContext* c) {
        std::vector<uint32_t> locals;
        for (uint32_t slot : {20u, 24u, 28u, 32u, 36u, 40u, 52u}) locals.push_back(ReadGuestU32(c->ebp - slot));
        frames.push_back({ReadGuestU32(c->esp + 12), locals});
        c->esp += 4;
    });
    CallThiscall(kCheck, kCache);
    using Frame = std::vector<uint32_t>;
    EXPECT_EQ(frames, (std::vector<std::pair<uint32_t, Frame>>{
                          {219, Frame{0, 0, 0, 0, 0, 0xFFFFFFFF, kCache}},
                          {219, Frame{1, 1, 0, 0, 0xC, 0, kCache}},
                          {252, Frame{0, 2, 1, 0, 0x2C, 0, kCache}},
                          {253, Frame{0, 2, 1, 0, 0x2C, 0, kCache}},
                          {219, Frame{0, 2, 1, 0, 0x2C, 0, kCache}},
                          {256, Frame{1, 3, 1, 0, 0x6C, 1, kCache}},
                          {285, Frame{1, 3, 1, 0, 0x6C, 1, kCache}},
                      }));
}

// 0x13e5e: the hash walk with state 5 stored and ebx = 0; 0x13f17: pop ebp and return.
TEST_F(MemCacheCheckTest, SecondaryEntries) {
    Layout({{0x10, kA, 0x10}, {0x10, kB, 0x10}}, 1, 0);
    for (uint32_t used : {2u, 3u}) {
        SCOPED_TRACE(used);
        asserts.clear();
        PrepareCall({});
        ctx.ecx = 0x0BAD0BAD;
        uint32_t saved_ebx = ctx.ebx;
        guest::GuardFrameEnter(&ctx, 0x199640, 40);
        guest::Write8(ctx.ebp - 4, 5);
        WriteGuestU32(ctx.ebp - 52, kCache);
        WriteGuestU32(ctx.ebp - 28, used);
        WriteGuestU32(ctx.ebp - 32, 0);
        ctx.ebx = 0;
        ctx.esi = 0x0BAD0BAD;
        ctx.edi = 0x0BAD0BAD;
        LookupGuestFunction(0x13e5e)(&ctx);
        EXPECT_EQ(LinesSince(0), used == 2 ? std::vector<uint32_t>{} : std::vector<uint32_t>{285});
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, saved_ebx);
    }
    PrepareCall({});
    guest::Push(&ctx, 0x0E0E0E0E);
    ctx.ebp = 0;
    LookupGuestFunction(0x13f17)(&ctx);
    EXPECT_EQ(ctx.ebp, 0x0E0E0E0Eu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

class MemCacheDumpTest : public MemCacheFixture {
protected:
    void SetUp() override {
        MemCacheFixture::SetUp();
        WriteWideText(0x22a3d8, u"CacheDump");
    }
    uint32_t Dump(std::u16string_view command, uint32_t device = 0x0E330003) {
        uint32_t text = AllocData(static_cast<uint32_t>(2 * command.size() + 2));
        WriteWideText(text, command);
        logs.clear();
        return CallThiscall(kDump, kCache, {text, device});
    }
};

TEST_F(MemCacheDumpTest, CommandMatching) {
    Layout({{0x10}}, 1, 0);
    struct Case { std::u16string command; uint32_t result; };
    const Case cases[] = {{u"CacheDump", 1}, {u" \tcachedump now", 1}, {u"CACHEDUMP", 1}, {u"CacheDumpX", 0},
                          {u"CacheDum", 0}, {u"other", 0}, {u"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command.begin(), c.command.end()));
        EXPECT_EQ(Dump(c.command), c.result);
        EXPECT_EQ(logs.size(), c.result);
    }
}

// One line per block: device, format, the id's low byte, the size and the state's label.
TEST_F(MemCacheDumpTest, ListsEveryBlock) {
    constexpr uint32_t kLocked = 0x22a3c8, kFree = 0x22a3bc, kIdle = 0x22a3b0, kCurrent = 0x22a3a4;
    struct Case { uint32_t tick; uint16_t stamp; std::vector<uint32_t> labels; };
    // Blocks: locked (cost = lock), free, stamp s, s - 1, s + 1, and one below the lock (stamp s - 2).
    const Case cases[] = {
        {5, 5, {kLocked, kFree, kCurrent, kIdle, kCurrent, kIdle}},
        {0x10005, 5, {kLocked, kFree, kIdle, kIdle, kIdle, kIdle}},  // past 65,535 ticks every item is idle
        {0xFFFFFFFF, 5, {kLocked, kFree, kCurrent, kCurrent, kCurrent, kCurrent}},
        {0x8001, 0x8001, {kLocked, kFree, kCurrent, kIdle, kCurrent, kIdle}},  // stamps widen without sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        const uint16_t s = c.stamp;
        Layout({{0x11, 0x12345678AB, static_cast<int32_t>(kLock), 0, s},
                {0x22},
                {0x33, 0x1CD, 9, 0, s},
                {0x44, 0x2EF, 9, 0, static_cast<uint16_t>(s - 1)},
                {0x55, 0x301, 9, 0, static_cast<uint16_t>(s + 1)},
                {0x66, 0x4FF, static_cast<int32_t>(kLock) - 1, 0, static_cast<uint16_t>(s - 2)}},
               1, 0);
        WriteGuestU32(kCache + 4, c.tick);
        EXPECT_EQ(Dump(u"cachedump"), 1u);
        ASSERT_EQ(logs.size(), 6u);
        const uint32_t bytes[] = {0xAB, 0, 0xCD, 0xEF, 0x01, 0xFF};
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(logs[i].return_address, 0x143bcu);
            EXPECT_EQ(std::vector<uint32_t>(logs[i].args.begin(), logs[i].args.begin() + 5),
                      (std::vector<uint32_t>{0x0E330003, 0x22a388, bytes[i], 0x11 * uint32_t(i + 1), c.labels[i]}));
        }
    }
}

// 0x14388 (the stamp's load, ecx = the tick counter) and 0x1438c (the subtraction, edx =
// the stamp) continue the listing from the block in esi.
TEST_F(MemCacheDumpTest, SecondaryEntries) {
    Layout({{0x10, 0x77, 9, 0, 3}, {0x20, 0x88, 9, 0, 3}}, 1, 0);
    WriteGuestU32(kCache + 4, 3);
    for (uint32_t entry : {0x14388u, 0x1438cu}) {
        SCOPED_TRACE(entry);
        logs.clear();
        PrepareCall({0x0BAD0BAD, 0x0E440004});
        guest::GuardFrameEnter(&ctx, 0x199670, 12);
        guest::SetTryState(&ctx, 0);
        ctx.esi = records[0];
        ctx.edi = kCache;
        ctx.ecx = 4;       // a tick counter one past the stamp in memory
        ctx.edx = 4;       // read by 0x1438c only, as the stamp
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(ctx.esp, kStackTop);
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[0].args[0], 0x0E440004u);
        EXPECT_EQ(logs[0].args[4], entry == 0x14388 ? 0x22a3b0u : 0x22a3a4u);  // 4 - 3 idle, 4 - 4 current
        EXPECT_EQ(logs[1].args[4], 0x22a3a4u);  // the next block from the counter itself: current
    }
}

TEST_F(MemCacheCheckTest, GuardFunclets) {
    struct Row { uint32_t rethrow, throw_return, catch_slot, throw_slot, unwind, name, history_return, rethrow_return; };
    const Row rows[] = {
        {0x13e1a, 0x13f60, 0x30, 0x2c, 0x13e2e, 0x22a168, 0x13f54, 0x13f60},
        {0x13f19, 0x13f60, 0x30, 0x2c, 0x13f2a, 0x22a100, 0x13f54, 0x13f60},
        {0x13f31, 0x13f45, 0x30, 0x2c, 0x13f45, 0x22a0d4, 0x13f54, 0x13f60},
    };
    constexpr uint32_t kFrame = 0x03E00100;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        history.clear();
        WriteGuestU32(kFrame - r.catch_slot, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, kFrame, kFrame - 0x80);
        EXPECT_EQ(t.object, kFrame - r.throw_slot);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, r.throw_return);
        EXPECT_EQ(ReadGuestU32(kFrame - r.throw_slot), 0x00C0FFEEu);
        t = EnterUntilThrow(r.unwind, kFrame, kFrame - 0x80);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], r.name);
        EXPECT_EQ(history[0].return_address, r.history_return);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, r.rethrow_return);
    }
    CheckGuardPair([this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); }, history,
                   {0x143f1, 0x14405, -0x18, -0x14, 0x22a368});
}

}  // namespace TW_TEST_FILE_ID

// The compiled copies of the growable-array operations: destructors by element size,
// checked range removals and the 2-byte slot append, with the removal recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRemove = 0x303e0, kRealloc = 0x30330, kAppend2 = 0x644c0;
constexpr uint32_t kFileText = 0x2298e0, kExpr501 = 0x2298d4, kExpr502 = 0x2298c4, kExpr503 = 0x2298ac;
constexpr uint32_t kFirstHandler = 0x19c368, kSecondHandler = 0x19ce18;

struct Destructor {
    uint32_t entry, size, handler;
};
const Destructor kDestructors[] = {
    {0x58ca0, 8, kFirstHandler},   {0x58d50, 20, kFirstHandler},  {0x58e00, 96, kFirstHandler},
    {0x58eb0, 16, kFirstHandler},  {0x58f60, 12, kFirstHandler},  {0x59010, 4, kFirstHandler},
    {0x65690, 28, kSecondHandler}, {0x65740, 8, kSecondHandler},  {0x657f0, 16, kSecondHandler},
    {0x658a0, 4, kSecondHandler},  {0x65950, 12, kSecondHandler}, {0x65a00, 36, kSecondHandler},
};

struct Removal {
    uint32_t this_, index, count, size, handler, state, eax, return_address;
};

struct ArraysTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The removal is recorded with the frame it runs under; it changes nothing.
        Fake(kRemove, [this](GuestContext* c) {
            const uint32_t record = ReadGuestU32(c->fs_base);
            removals.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                                ReadGuestU32(record + 4), ReadGuestU32(record + 8), c->eax, ReadGuestU32(c->esp)});
            c->esp += 16;
        });
        // The reallocation gives fresh storage of max * size bytes.
        Fake(kRealloc, [this](GuestContext* c) {
            const uint32_t size = ReadGuestU32(c->esp + 4);
            reallocs.push_back({c->ecx, size, ReadGuestU32(c->ecx + 8)});
            WriteGuestU32(c->ecx, Heap(ReadGuestU32(c->ecx + 8) * size));
            c->esp += 8;
        });
        // Each report sees the array as it was, and may change its count to make line 503 fire.
        Fake(kAssertFail, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
            seen_at_report.push_back(ReadWords(watched, 3));
            if (count_after_report) WriteGuestU32(watched + 4, *count_after_report);
            c->esp += 4;
        });
    }
    uint32_t Heap(uint32_t size) {
        uint32_t block = AllocData(size);
        heap_blocks[block] = size;
        return block;
    }
    uint32_t Watch(uint32_t data, uint32_t count, uint32_t max) { return watched = MakeArray(data, count, max); }
    // The frame of a destructor as its prologue builds it, then esi = the array, edi = its count.
    void BuildDestructorFrame(uint32_t handler, uint32_t array) {
        PrepareCall({});
        guest::GuardFrameEnterNoFp(&ctx, handler);
        guest::SetStack(&ctx, 0x14, 0);
        ctx.esi = array;
        ctx.edi = ReadGuestU32(array + 4);
    }
    void ExpectBalancedExit() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }

    struct Realloc {
        uint32_t array, size, max;
    };
    std::vector<Realloc> reallocs;
    std::vector<Removal> removals;
    std::vector<std::vector<uint32_t>> seen_at_report;
    uint32_t watched = 0;
    std::optional<uint32_t> count_after_report;
};

TEST_F(ArraysTest, DestructorsRemoveAllFreeAndZero) {
    for (const Destructor& d : kDestructors) {
        SCOPED_TRACE(testing::Message() << std::hex << d.entry);
        removals.clear();
        allocator_calls.clear();
        asserts.clear();
        // Empty: the removal runs for 0 elements inside the frame, nothing is freed.
        uint32_t empty = Watch(0, 0, 0);
        CallThiscall(d.entry, empty);
        ASSERT_EQ(removals.size(), 1u);
        const Removal& r = removals[0];
        EXPECT_EQ((std::vector<uint32_t>{r.this_, r.index, r.count, r.size}),
                  (std::vector<uint32_t>{empty, 0, 0, d.size}));
        EXPECT_EQ(r.handler, d.handler);
        EXPECT_EQ(r.state, 0u);
        EXPECT_EQ(r.return_address, d.entry + 0x6c);
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));

        // Count 0 with storage: the storage is freed; a second destruction frees nothing.
        uint32_t data = Heap(64);
        uint32_t kept = Watch(data, 0, 7);
        CallThiscall(d.entry, kept);
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].slot, 2);
        EXPECT_EQ(allocator_calls[0].block, data);
        EXPECT_EQ(Array(kept), (std::vector<uint32_t>{0, 0, 0}));
        CallThiscall(d.entry, kept);
        EXPECT_EQ(allocator_calls.size(), 1u);

        // Elements: all removed from index 0.
        uint32_t full = Watch(Heap(64), 3, 5);
        CallThiscall(d.entry, full);
        EXPECT_EQ(removals.back().index, 0u);
        EXPECT_EQ(removals.back().count, 3u);
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(ArraysTest, DestructorReportsANegativeCountAndACountThatChanged) {
    for (const Destructor& d : kDestructors) {
        SCOPED_TRACE(testing::Message() << std::hex << d.entry);
        asserts.clear();
        seen_at_report.clear();
        // -1: line 502; the removal of all from 0 moves nothing and the destructor goes on.
        uint32_t data = Heap(16);
        uint32_t array = Watch(data, 0xFFFFFFFF, 4);
        CallThiscall(d.entry, array);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{kExpr502, kFileText, 502}));
        EXPECT_EQ(asserts[0].return_address, d.entry + 0x41);
        EXPECT_EQ(seen_at_report[0], (std::vector<uint32_t>{data, 0xFFFFFFFF, 4}));
        EXPECT_EQ(removals.back().count, 0xFFFFFFFFu);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(heap_blocks.count(data), 0u);
    }
    // The report lowers the count, so 503 fires too, and the removal of the count read
    // first would move bytes outside the array: the program stops.
    count_after_report = 0xFFFFFFFB;
    for (const Destructor& d : kDestructors)
        EXPECT_DEATH(CallThiscall(d.entry, Watch(Heap(16), 0xFFFFFFFF, 4)), "the removal lies outside the array")
            << std::hex << d.entry;
    count_after_report.reset();
}

// A run whose move is empty goes on after its reports: n = 0, and a run that ends at the
// count (-1, count + 1 and count + 2, -2 move 0 bytes).
TEST_F(ArraysTest, CheckedRemovalsReportAndGoOnWhereTheyMoveNothing) {
    struct Routine {
        uint32_t entry, size;
    };
    struct Case {
        uint32_t index, n;
        std::vector<uint32_t> lines;
    };
    const uint32_t count = 4;
    const Case cases[] = {{count, 0, {}},           {count + 1, 0, {502, 503}},         {1, 2, {}},
                          {0, count, {}},           {0xFFFFFFFF, count + 1, {501}},     {2, 0xFFFFFFFE, {}},
                          {count + 2, 0xFFFFFFFE, {502}}};
    for (const Routine& r : {Routine{0x58ba0, 96}, Routine{0x58c20, 12}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << r.entry << " " << c.index << " " << c.n);
            asserts.clear();
            seen_at_report.clear();
            removals.clear();
            uint32_t array = Watch(0x01234560, count, 9);
            CallThiscall(r.entry, array, {c.index, c.n});
            ASSERT_EQ(asserts.size(), c.lines.size());
            for (size_t i = 0; i < c.lines.size(); ++i) {
                const uint32_t line = c.lines[i];
                const uint32_t expr = line == 501 ? kExpr501 : line == 502 ? kExpr502 : kExpr503;
                const uint32_t back = line == 501 ? 0x21 : line == 502 ? 0x3d : 0x62;
                EXPECT_EQ(asserts[i].args, (std::vector<uint32_t>{expr, kFileText, line}));
                EXPECT_EQ(asserts[i].return_address, r.entry + back);
                EXPECT_EQ(seen_at_report[i], (std::vector<uint32_t>{0x01234560, count, 9}));
            }
            ASSERT_EQ(removals.size(), 1u);
            const Removal& m = removals[0];
            EXPECT_EQ((std::vector<uint32_t>{m.this_, m.index, m.count, m.size, m.return_address}),
                      (std::vector<uint32_t>{array, c.index, c.n, r.size, r.entry + 0x70}));
        }
    }
}

// A run whose removal would move bytes before or after the array stops after its reports.
TEST_F(ArraysTest, CheckedRemovalsOutsideTheArrayStop) {
    FakeAssertionsPrinted(kAssertFail);
    using Case = OutsideRun;
    const Case cases[] = {{0xFFFFFFFF, 1, "assertion 501\n"},
                          {1, 4, "assertion 503\n"},
                          {0xFFFFFFFF, 9, "assertion 501\nassertion 503\n"},
                          {5, 1, "assertion 502\nassertion 503\n"}};
    for (uint32_t entry : {0x58ba0u, 0x58c20u})
        for (const Case& c : cases)
            EXPECT_DEATH(CallThiscall(entry, Watch(0x01234560, 4, 9), {c.index, c.n}),
                         std::string(c.output) + ".*the run lies outside the array")
                << std::hex << entry << " " << c.index << " " << c.n;
}

TEST_F(ArraysTest, AppendTwoByteSlot) {
    // From nothing: max 33 two-byte elements, the slot at the new storage.
    uint32_t array = MakeArray(0, 0, 0);
    uint32_t slot = CallCdecl(kAppend2, {0x5A5A, array});
    ASSERT_EQ(reallocs.size(), 1u);
    EXPECT_EQ(reallocs[0].array, array);
    EXPECT_EQ(reallocs[0].size, 2u);
    EXPECT_EQ(reallocs[0].max, 33u);
    EXPECT_EQ(Array(array)[1], 1u);
    EXPECT_EQ(slot, Array(array)[0]);
    // Room left: no reallocation, the slot at the old count.
    WriteWords(array + 4, {20});
    const uint32_t appended = CallCdecl(kAppend2, {2, array});
    EXPECT_EQ(appended, Array(array)[0] + 40);
    EXPECT_EQ(Array(array)[1], 21u);
    EXPECT_EQ(reallocs.size(), 1u);
    // Full: 34 + 34 * 3 / 8 + 32 = 78, and the slot read after the move.
    WriteWords(array + 4, {33});
    uint32_t old_data = Array(array)[0];
    slot = CallCdecl(kAppend2, {2, array});
    ASSERT_EQ(reallocs.size(), 2u);
    EXPECT_EQ(reallocs[1].max, 78u);
    EXPECT_NE(Array(array)[0], old_data);
    EXPECT_EQ(slot, Array(array)[0] + 66);
}

TEST_F(ArraysTest, RemovalEntryInsideTheFileTextPush) {
    // 0x58c50: cwde; and al, [eax]; push expression; call. The prologue has run and the
    // line and one more word are on the stack where the skipped pushes would be.
    uint32_t byte = AllocData(4);
    WriteGuestU8(byte, 0x0F);
    const auto enter = [&](uint32_t array, uint32_t index, uint32_t n) {
        PrepareCall({1, 1});
        for (uint32_t r : {ctx.ebx, ctx.esi, ctx.edi}) guest::Push(&ctx, r);
        ctx.esi = array;
        ctx.edi = index;
        ctx.ebx = n;
        ctx.eax = 0xFFFF0000 | byte;
        guest::Push(&ctx, 0x1111);
        guest::Push(&ctx, 0x2222);
        LookupGuestFunction(0x58c50)(&ctx);
    };
    // After the entry's report a run inside the array goes on.
    uint32_t array = Watch(0x0ABC0000, 4, 4);
    enter(array, 1, 3);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].return_address, 0x58c5du);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{kExpr502, 0x2222, 0x1111}));
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].count, 3u);
    EXPECT_EQ(removals[0].size, 12u);
    EXPECT_EQ(ctx.esp, kStackTop);  // 12 dropped after the report, three pops, ret 8 of the two arguments
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // On a count of 2, 1 + 7 passes it and 503 follows; 3, -2 passes every later check but
    // its move would write past the count. Either would move bytes outside the array after
    // the reports, and the program stops.
    FakeAssertionsPrinted(kAssertFail);
    EXPECT_DEATH(enter(Watch(0x0ABC0000, 2, 2), 1, 7),
                 "assertion 4369\nassertion 503\n.*the run lies outside the array");
    EXPECT_DEATH(enter(Watch(0x0ABC0000, 2, 2), 3, 0xFFFFFFFE), "assertion 4369\n.*the run lies outside the array");
}

TEST_F(ArraysTest, DestructorEntryInsideThe502ExpressionPush) {
    // 0x58d8a: and al, [eax]; the report's call takes the three words on the stack; then
    // the 503 check on edi and the rest of the destructor.
    uint32_t data = Heap(40);
    uint32_t array = Watch(data, 2, 2);
    BuildDestructorFrame(kFirstHandler, array);
    for (uint32_t w : {0x3333u, 0x4444u, 0x5555u}) guest::Push(&ctx, w);
    uint32_t byte = AllocData(4);
    WriteGuestU8(byte, 0x3C);
    ctx.eax = byte;
    LookupGuestFunction(0x58d8a)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].return_address, 0x58d91u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x5555, 0x4444, 0x3333}));
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].count, 2u);
    EXPECT_EQ(removals[0].size, 20u);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(data), 0u);
    ExpectBalancedExit();
}

TEST_F(ArraysTest, DestructorEntriesInTheFrameAndTheEpilogue) {
    // 0x65800: the registration pushed but not linked; eax = 0, then the register saves on.
    uint32_t data = Heap(40);
    uint32_t array = Watch(data, 1, 3);
    PrepareCall({});
    for (uint32_t w : {0xFFFFFFFFu, kSecondHandler, 0xFFFFFFFFu}) guest::Push(&ctx, w);
    ctx.ecx = array;
    ctx.eax = 0x7777;
    LookupGuestFunction(0x65800)(&ctx);
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].eax, 0u);
    EXPECT_EQ(removals[0].size, 16u);
    EXPECT_EQ(removals[0].count, 1u);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(data), 0u);
    ExpectBalancedExit();

    // 0x657c8: the zeroing of all three words and the epilogue; nothing removed or freed.
    removals.clear();
    allocator_calls.clear();
    array = Watch(0x0DDD0000, 5, 6);
    BuildDestructorFrame(kSecondHandler, array);
    LookupGuestFunction(0x657c8)(&ctx);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(removals.empty());
    EXPECT_TRUE(allocator_calls.empty());
    ExpectBalancedExit();

    // 0x65a90: max and count zeroed, data kept.
    array = Watch(0x0DDD0000, 5, 6);
    BuildDestructorFrame(kSecondHandler, array);
    LookupGuestFunction(0x65a90)(&ctx);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0x0DDD0000, 0, 0}));
    ExpectBalancedExit();

    // 0x6587f: edi and esi popped, ecx = the saved head: fs:[0] = ecx, the frame dropped.
    PrepareCall({});
    for (uint32_t w : {0xFFFFFFFFu, kSecondHandler, 0x0BADu, 0x0CCCu}) guest::Push(&ctx, w);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.ecx = 0x03EFFF20;
    LookupGuestFunction(0x6587f)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x03EFFF20u);

    // 0x590b2: only the frame dropped; fs:[0] is left as it is.
    PrepareCall({});
    for (uint32_t w : {0xFFFFFFFFu, kFirstHandler, 0x0BADu, 0x0CCCu}) guest::Push(&ctx, w);
    WriteGuestU32(kpcr, 0x03EFFF30);
    ctx.ecx = 0x03EFFF20;
    LookupGuestFunction(0x590b2)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x03EFFF30u);
}

}  // namespace TW_TEST_FILE_ID

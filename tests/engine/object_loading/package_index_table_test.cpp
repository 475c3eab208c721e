// The package index table's rebuild over fabricated linkers, checked against the slot
// ranges worked out here, and the object map's destructor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <set>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kRebuild = 0x1afa0, kMapDestroy = 0x1b1b0, kFindValue = 0x1a6b0, kNameCount = 0x381034,
                   kRehash = 0x167a0;

struct PackageIndexTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kNameCount, 37);
        Fake(0x1aba0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed_pairs.push_back(c->ecx);
                 return 0u;
             }));
    }
    struct Gen {
        uint32_t exports, names;
    };
    uint32_t Linker(uint32_t exports, std::vector<uint32_t> names, std::vector<Gen> generations) {
        uint32_t k = AllocData(160);
        WriteWords(k, {0x11111111, ++object_index});
        uint32_t g = AllocData(8 * generations.size() + 8), n = AllocData(4 * names.size() + 4);
        for (size_t i = 0; i < generations.size(); ++i) WriteWords(g + 8 * i, {generations[i].exports, generations[i].names});
        for (size_t i = 0; i < names.size(); ++i) WriteGuestU32(n + 4 * i, names[i]);
        WriteWords(k + 96, {g, static_cast<uint32_t>(generations.size()), 0, n, static_cast<uint32_t>(names.size())});
        WriteGuestU32(k + 136, exports);
        return k;
    }
    // A table whose entries name the linkers, with the selected generations given.
    uint32_t Table(std::vector<std::pair<uint32_t, uint32_t>> linkers) {
        uint32_t t = AllocData(112);
        uint32_t e = AllocData(68 * linkers.size() + 4);
        for (size_t i = 0; i < linkers.size(); ++i) {
            WriteWords(e + 68 * i + 12, {linkers[i].first});
            WriteWords(e + 68 * i + 40, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, linkers[i].second});
        }
        WriteWords(t + 40, {e, static_cast<uint32_t>(linkers.size()), static_cast<uint32_t>(linkers.size())});
        WriteWords(t + 52, {0, 0, 0, 0, 8});
        // The second map and the first-slot array as the constructor leaves them.
        WriteWords(t + 72, {0, 0, 0, 0, 8, 0, 0, 0});
        WriteWords(t + 104, {0xDDDD, 0xDDDD});
        return t;
    }
    std::vector<uint32_t> Entry(uint32_t t, uint32_t i) { return ReadWords(ReadGuestU32(t + 40) + 68 * i + 40, 6); }
    uint32_t object_index = 0;
    std::vector<uint32_t> destroyed_pairs;
};

TEST_F(PackageIndexTest, RebuildNumbersExportsAndNames) {
    uint32_t a = Linker(5, {7, 3, 9}, {{2, 1}, {4, 2}, {5, 3}});
    uint32_t b = Linker(4, {3, 11, 7, 20}, {{1, 2}, {3, 3}});
    uint32_t c = Linker(6, {30, 31}, {{5, 1}});
    // a: generation 2 of 3 (exports 4, names 2); b: 0 = the newest; c: its own count. The
    // newest generation takes the linker's own counts, not its generation entry's.
    uint32_t t = Table({{a, 2}, {b, 0}, {c, 1}});
    CallThiscall(kRebuild, t);
    EXPECT_EQ(Entry(t, 0), (std::vector<uint32_t>{0, 4, 0, 2, 3, 2}));
    EXPECT_EQ(Entry(t, 1), (std::vector<uint32_t>{4, 4, 2, 4, 2, 2}));
    EXPECT_EQ(Entry(t, 2), (std::vector<uint32_t>{8, 6, 6, 2, 1, 1}));
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{14, 8}));
    // First slots: a carries 7 and 3 (its generation stops before 9); b's 3 and 7 keep a's.
    std::vector<uint32_t> expected(37, 0xFFFFFFFF);
    expected[7] = 0, expected[3] = 1, expected[11] = 3, expected[20] = 5, expected[30] = 6, expected[31] = 7;
    EXPECT_EQ(ReadGuestU32(t + 96), 37u);
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 92), 37), expected);
    // The linker map leads to each entry.
    auto word = [&](uint32_t v) {
        uint32_t w = AllocData(4);
        WriteGuestU32(w, v);
        return w;
    };
    EXPECT_EQ(CallThiscall(kFindValue, t + 52, {word(a)}), 0u);
    EXPECT_EQ(CallThiscall(kFindValue, t + 52, {word(b)}), 1u);
    EXPECT_EQ(CallThiscall(kFindValue, t + 52, {word(c)}), 2u);
    EXPECT_EQ(ReadWords(t + 56, 1)[0], 3u);
    EXPECT_TRUE(asserts.empty());
    // Rebuilding again starts the map and the first-name slots afresh.
    CallThiscall(kRebuild, t);
    EXPECT_EQ(ReadGuestU32(t + 56), 3u);
    EXPECT_EQ(ReadGuestU32(t + 96), 37u);
}

TEST_F(PackageIndexTest, EmptyTableAndMissingLinker) {
    uint32_t t = Table({});
    CallThiscall(kRebuild, t);
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 92), 37), std::vector<uint32_t>(37, 0xFFFFFFFF));
    EXPECT_EQ(ReadGuestU32(t + 56), 0u);
    EXPECT_EQ(ReadGuestU32(t + 68), 8u);
    // An entry without a linker is reported, and the rebuild goes on.
    uint32_t bad = Table({{Linker(2, {}, {{2, 0}}), 0}, {0, 0}});
    CallThiscall(kRebuild, bad);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22f050, 0x22f060, 237}));
    EXPECT_EQ(asserts[0].return_address, 0x1aff7u);
}

// Entries inside the numbering loop, with the frame open, esi = the table, the index at
// [ebp-0x14], ebx = the entry and edi = its linker where they are live.
TEST_F(PackageIndexTest, SecondaryEntries) {
    uint32_t a = Linker(5, {7}, {{5, 1}}), b = Linker(4, {3}, {{4, 1}});
    uint32_t t = Table({{a, 0}, {b, 0}});
    CallThiscall(kRebuild, t);
    auto open = [&](uint32_t index) {
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x199b30, 12);
        ctx.esi = t;
        WriteGuestU32(ctx.ebp - 0x14, index);
        WriteWords(t + 104, {5, 1});
    };
    open(1);
    LookupGuestFunction(0x1b09c)(&ctx);
    EXPECT_EQ(Entry(t, 1), (std::vector<uint32_t>{5, 4, 1, 1, 1, 1}));
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{9, 2}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    open(1);
    ctx.ebx = ReadGuestU32(t + 40) + 68;
    ctx.edi = b;
    ctx.eax = 0x70;
    LookupGuestFunction(0x1b0b9)(&ctx);
    EXPECT_EQ(Entry(t, 1)[1], 0x70u);
    EXPECT_EQ(ReadGuestU32(t + 104), 5u + 0x70);
    // 0x1b0b3: the read of the linker's export count into eax, past the stores of the first
    // slots (the entry's first export and name slots stay as they were).
    open(1);
    ctx.ebx = ReadGuestU32(t + 40) + 68;
    ctx.edi = b;
    ctx.eax = 0x70;
    WriteWords(ctx.ebx + 40, {0x1234, 0, 0x5678});
    LookupGuestFunction(0x1b0b3)(&ctx);
    EXPECT_EQ(Entry(t, 1), (std::vector<uint32_t>{0x1234, 4, 0x5678, 1, 1, 1}));
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{9, 2}));
    // 0x1b0f5: the store of the name minimum from ecx, then the totals and first name slots
    // (a count of 0 gives the linker's name no slot) and the map call.
    open(1);
    ctx.ebx = ReadGuestU32(t + 40) + 68;
    ctx.edi = b;
    ctx.ecx = 0;
    WriteGuestU32(ReadGuestU32(t + 92) + 4 * 3, 0xFFFFFFFF);
    LookupGuestFunction(0x1b0f5)(&ctx);
    EXPECT_EQ(Entry(t, 1)[3], 0u);
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{9, 1}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(t + 92) + 4 * 3), 0xFFFFFFFFu);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1b151: the map call with its arguments pushed, then the next index.
    open(1);
    uint32_t fresh = Linker(1, {}, {{1, 0}});
    WriteGuestU32(ctx.ebp - 0x18, fresh);
    guest::PushArgs(&ctx, ctx.ebp - 0x18, ctx.ebp - 0x14);
    ctx.ecx = t + 52;
    WriteWords(t + 104, {0x99, 0x98});
    LookupGuestFunction(0x1b151)(&ctx);
    EXPECT_EQ(ReadWords(t + 104, 2), (std::vector<uint32_t>{0x99, 0x98}));
    EXPECT_EQ(ReadGuestU32(t + 56), 3u);  // a new pair for the new key
    // 0x1b061: the decoded bytes, then the linker map emptied from the push of 12.
    open(0);
    uint32_t spot = AllocData(32);
    WriteGuestU32(spot, 0x100);
    ctx.eax = spot + 0x15;
    ctx.edi = 1;
    ctx.ecx = t + 52;
    WriteWords(t + 56, {0, 0});
    LookupGuestFunction(0x1b061)(&ctx);
    EXPECT_EQ(ReadGuestU32(t + 56), 2u);
    EXPECT_EQ(ReadGuestU32(t + 68), 8u);
}

TEST_F(PackageIndexTest, MapDestroyFreesBucketsThenPairs) {
    uint32_t t = Table({});
    CallThiscall(kRebuild, t);
    uint32_t buckets = ReadGuestU32(t + 64);
    allocator_calls.clear();
    CallThiscall(kMapDestroy, t + 52);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, buckets);
    EXPECT_EQ(ReadWords(t + 64, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(destroyed_pairs, (std::vector<uint32_t>{t + 52}));
    allocator_calls.clear();
    CallThiscall(kMapDestroy, t + 52);
    EXPECT_TRUE(allocator_calls.empty());
}

}  // namespace

namespace {

// The class registration with the return addresses of its three calls, and the
// internal constructor's initial state.
TEST_F(PackageIndexTest, ClassRegistrationAndInternalConstructor) {
    std::vector<RecordedCall> constructs;
    Fake(0x18980, [&](GuestContext* c) {  // class_record_construct: this-call, 13 arguments
        RecordedCall call{ReadGuestU32(c->esp), {c->ecx}};
        for (int i = 0; i < 13; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
        constructs.push_back(call);
        c->eax = c->ecx;
        c->esp += 4 + 52;
    });
    allocator_calls.clear();
    uint32_t record = CallCdecl(0x1bba0, {0x229908});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].return_address, 0x1bc1bu);
    EXPECT_EQ(constructs[0].args, (std::vector<uint32_t>{record, 0, 112, 8, 0, 0, 0, 0, 0x22f1be, 0x229908, 0x229914,
                                                          0x4084004, 0x1bb90, 0x4b140}));
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_TRUE(asserts.empty());
    // A record that fails to construct ends in the assertion, with its own return.
    Fake(0x18980, [](GuestContext* c) {
        c->eax = 0;
        c->esp += 4 + 52;
    });
    EXPECT_EQ(CallCdecl(0x1bba0, {0x229908}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x22f060, 341}));
    EXPECT_EQ(asserts[0].return_address, 0x1bc3du);

    std::vector<uint32_t> base_constructs;
    Fake(0x36b00, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             base_constructs.push_back(c->ecx);
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    uint32_t t = AllocData(112);
    for (uint32_t i = 0; i < 28; ++i) WriteGuestU32(t + 4 * i, 0xA5A5A5A5);
    EXPECT_EQ(CallCdecl(0x1bb90, {t}), t);
    EXPECT_EQ(base_constructs, (std::vector<uint32_t>{t}));
    EXPECT_EQ(ReadGuestU32(t), 0x22f0e0u);
    EXPECT_EQ(ReadWords(t + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t m : {t + 52, t + 72}) {
        EXPECT_EQ(ReadWords(m, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(m + 16), 8u);
        EXPECT_EQ(ReadWords(ReadGuestU32(m + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFF));
    }
    EXPECT_EQ(ReadWords(t + 92, 5), (std::vector<uint32_t>{0, 0, 0, 0xA5A5A5A5, 0xA5A5A5A5}));
    EXPECT_EQ(ReadWords(t + 4, 1)[0], 0xA5A5A5A5u);
    base_constructs.clear();
    ctx.eax = 0x1234;
    EXPECT_EQ(CallCdecl(0x1bb90, {0}), 0x1234u);
    EXPECT_TRUE(base_constructs.empty());
}

}  // namespace

namespace {

struct EntriesArrayTest : PackageIndexTest {
    void SetUp() override {
        PackageIndexTest::SetUp();
        Fake(0x1af90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // forward_to_wide_string_destroy
                 destroyed_texts.push_back(c->ecx);
                 return 0u;
             }));
        // Each routine the destructor calls notes itself with the state word of the
        // frame at the chain head.
        auto note = [this](uint32_t address) {
            return Stdcall(0, [this, address](GuestContext* c, const std::vector<uint32_t>&) {
                steps.push_back({address, c->ecx, ReadGuestU32(ReadGuestU32(kpcr) + 8)});
                return 0u;
            });
        };
        for (uint32_t a : {0x36cb0u, 0x1a5b0u, 0x39020u}) Fake(a, note(a));
        Fake(0x11a40, Recorder(2, &frees));
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({0x36fe0, c->ecx, a[0]});
                 return c->ecx;
             }));
    }
    // An entries array of n records in the allocator's storage.
    uint32_t Entries(uint32_t n) {
        uint32_t a = AllocData(12);
        WriteWords(a, {0, n, n});
        CallThiscall(0x30330, a, {68});
        return a;
    }
    struct Step {
        uint32_t routine, self, state;
        bool operator==(const Step&) const = default;
    };
    std::vector<uint32_t> destroyed_texts;
    std::vector<Step> steps;
    std::vector<RecordedCall> frees;
};

// When a report returns, a run that would destroy records or move bytes outside the array
// stops the program before any record is destroyed.
TEST_F(EntriesArrayTest, RemoveOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    using Case = OutsideRun;
    for (const Case& c : {Case{0xFFFFFFFF, 1, "assertion 501\n"}, Case{3, 1, "assertion 502\nassertion 503\n"},
                          Case{1, 2, "assertion 503\n"}})
        EXPECT_DEATH(CallThiscall(0x1b610, Entries(2), {c.index, c.n}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.n;
}

TEST_F(EntriesArrayTest, RemoveEmptyAndDestroy) {
    uint32_t a = Entries(4);
    uint32_t data = ReadGuestU32(a);
    CallThiscall(0x1b610, a, {1, 2});
    EXPECT_EQ(destroyed_texts, (std::vector<uint32_t>{data + 68, data + 136}));
    EXPECT_EQ(ReadGuestU32(a + 4), 2u);
    EXPECT_TRUE(asserts.empty());
    destroyed_texts.clear();
    CallThiscall(0x1b610, a, {2, 0});
    EXPECT_TRUE(destroyed_texts.empty());
    EXPECT_EQ(ReadGuestU32(a + 4), 2u);
    // Out of range: the assertions, and the removal all the same where the run writes
    // nothing (4, -2 destroys no record and moves 0 bytes).
    CallThiscall(0x1b610, Entries(2), {0xFFFFFFFF, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298d4, 0x2298e0, 501}));
    EXPECT_EQ(asserts[0].return_address, 0x1b631u);
    asserts.clear();
    const uint32_t past = Entries(2);
    CallThiscall(0x1b610, past, {4, 0xFFFFFFFE});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    EXPECT_EQ(ReadGuestU32(past + 4), 4u);
    asserts.clear();
    CallThiscall(0x1b610, Entries(1), {3, 0});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    EXPECT_EQ(asserts[0].return_address, 0x1b64du);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2298ac, 0x2298e0, 503}));
    EXPECT_EQ(asserts[1].return_address, 0x1b670u);
    // Emptying destroys every record and leaves room for the new max.
    uint32_t b = Entries(3);
    destroyed_texts.clear();
    CallThiscall(0x1b6b0, b, {7});
    EXPECT_EQ(destroyed_texts.size(), 3u);
    EXPECT_EQ(ReadWords(b + 4, 2), (std::vector<uint32_t>{0, 7}));
    // Destroying: every record (a removal from index 0, no report), the storage to the
    // allocator, the array zeroed.
    uint32_t c = Entries(2);
    destroyed_texts.clear();
    allocator_calls.clear();
    asserts.clear();
    CallThiscall(0x1b700, c);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(destroyed_texts.size(), 2u);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_TRUE(heap_blocks.count(allocator_calls.back().block) == 0);
    EXPECT_EQ(ReadWords(c, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(EntriesArrayTest, EntriesAndTheTableThroughAnArchive) {
    uint32_t a = Entries(2);
    uint32_t data = ReadGuestU32(a);
    WriteWords(data + 12, {0x1111, 0x2222});
    WriteWords(data + 68 + 12, {0x3333, 0x4444});
    uint32_t saver = MakeArchive(false, true);
    Fake(0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& x) {
             if (ReadGuestU32(x[0] + 16)) {
                 WriteGuestU32(x[1], archive_bytes[archive_read_position++]);
             } else {
                 archive_bytes.push_back(static_cast<uint8_t>(ReadGuestU32(x[1])));
             }
             return x[0];
         }));
    EXPECT_EQ(CallCdecl(0x1b770, {saver, a}), saver);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{136, 136}}));
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{2}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{
                                {6, data + 16}, {6, data + 12}, {6, data + 68 + 16}, {6, data + 68 + 12}}));
    // Loading replaces the records: the old destroyed, the new built with no linker first.
    uint32_t loader = MakeArchive(true, false);
    uint32_t b = Entries(1);
    WriteWords(ReadGuestU32(b) + 40, {0x5555});
    archive_refs.clear();
    destroyed_texts.clear();
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(0x1b770, {loader, b}), loader);
    EXPECT_EQ(destroyed_texts.size(), 1u);
    EXPECT_EQ(ReadWords(b + 4, 2), (std::vector<uint32_t>{2, 2}));
    uint32_t bd = ReadGuestU32(b);
    EXPECT_EQ(ReadGuestU32(bd + 40), 0xFFFFFFFFu);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, bd + 16}, {6, bd + 12}, {6, bd + 68 + 16},
                                                                     {6, bd + 68 + 12}}));
    // The whole table: the object, the entries, then both maps; loading rebuilds buckets.
    uint32_t t = Table({});
    WriteWords(t + 40, {0, 0, 0});
    CallThiscall(kRebuild, t);
    WriteWords(t + 72, {0, 0, 0, 0, 8});
    CallThiscall(kRehash, t + 72);
    archive_bytes = {0, 0, 0};
    archive_read_position = 0;
    steps.clear();
    WriteWords(t + 64, {0, 4});
    CallThiscall(0x1ba10, t, {loader});
    EXPECT_EQ(steps, (std::vector<Step>{{0x36fe0, t, loader}}));
    EXPECT_EQ(archive_read_position, 3u);
    EXPECT_NE(ReadGuestU32(t + 64), 0u);
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 64), 4), std::vector<uint32_t>(4, 0xFFFFFFFF));
}

TEST_F(EntriesArrayTest, DestructorOrderAndDelete) {
    uint32_t t = Table({});
    WriteWords(t + 40, {0, 0, 0});
    CallThiscall(kRebuild, t);
    WriteWords(t + 72, {0, 0, 0, 0, 8});
    CallThiscall(kRehash, t + 72);
    WriteGuestU32(t, 0x0DDBA11);
    EXPECT_EQ(CallThiscall(0x1b960, t, {0}), t);
    EXPECT_EQ(ReadGuestU32(t), 0x22f0e0u);
    EXPECT_EQ(steps, (std::vector<Step>{{0x36cb0, t, 4}, {0x1a5b0, t + 92, 3}, {0x39020, t, 0xFFFFFFFF}}));
    EXPECT_EQ(destroyed_pairs, (std::vector<uint32_t>{t + 72, t + 52}));
    EXPECT_EQ(ReadWords(t + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(frees.empty());
    CallThiscall(0x1b960, t, {3});
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{t, 112}));
    EXPECT_EQ(frees[0].return_address, 0x1b977u);
}

TEST_F(EntriesArrayTest, FuncletsAndEntries) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, GuardPair{0x1b161, 0x1b175, -0x20, -0x1c, 0x22f024});
    CheckGuardPair(enter, history, GuardPair{0x1b884, 0x1b898, -0x1c, -0x18, 0x22f0c8});
    CheckGuardPair(enter, history, GuardPair{0x1ba9b, 0x1baaf, -0x18, -0x14, 0x22f160});
    CheckGuardPair(enter, history, GuardPair{0x1bb48, 0x1bb5c, -0x1c, -0x14, 0x22f190});
    // The class members' name funclet adds the class's full name.
    std::vector<uint32_t> named;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             named.push_back(c->ecx);
             named.push_back(a[0]);
             return 0x2f0f0f0u;
         }));
    uint32_t frame = kStackTop - 0x200;
    WriteGuestU32(frame + 8, 0xC1A55);
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x1b5be, frame, frame - 0x100);
    EXPECT_EQ(named, (std::vector<uint32_t>{0xC1A55, 0}));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x22f08cu);
    EXPECT_EQ(history[0].return_address, 0x1b5cdu);
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x229994, 0x2f0f0f0, history[1].args[2]}));
    EXPECT_EQ(history[1].return_address, 0x1b5e5u);
    EXPECT_EQ(t.return_address, 0x1b5f1u);
    // 0x1b6bb: the count test's branch on the caller's flags.
    uint32_t a = Entries(2);
    const uint32_t second = ReadGuestU32(a) + 68;
    PrepareCall({5});
    guest::Push(&ctx, kSentinelEsi);
    guest::Push(&ctx, kSentinelEdi);
    ctx.esi = a;
    ctx.edi = 1;
    ctx.sf = 1;
    ctx.of = 0;
    LookupGuestFunction(0x1b6bb)(&ctx);
    EXPECT_EQ(destroyed_texts, (std::vector<uint32_t>{second}));
    EXPECT_EQ(ReadWords(a + 4, 2), (std::vector<uint32_t>{0, 5}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1b701: a jump through the dword at eax - 0x48.
    uint32_t cell = AllocData(0x50);
    uint32_t hit = 0;
    WriteGuestU32(cell, FakeAt([&](GuestContext* x) { hit = x->eax; }));
    ctx.eax = cell + 0x48;
    LookupGuestFunction(0x1b701)(&ctx);
    EXPECT_EQ(hit, cell + 0x48);
}

}  // namespace

namespace {

struct MemberTablesTest : PackageIndexTest {
    void SetUp() override {
        PackageIndexTest::SetUp();
        member_class = AllocData(64);
        WriteGuestU32(member_class + 40, 0);  // the class chains end here
        WriteGuestU32(0x385164, member_class);
        plain_class = AllocData(1280);
        flagged_class = AllocData(1280);
        for (uint32_t c : {plain_class, flagged_class}) WriteGuestU32(c + 40, 0), WriteGuestU32(c + 1160, 0);
        WriteGuestU32(flagged_class + 1160, 0x800);
        member_vtable = AllocData(32 * 4);
        WriteGuestU32(member_vtable + 25 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return ReadGuestU32(c->ecx + 100);
                      })));
        table = Table({});
        WriteWords(table + 40, {0, 0, 0});
        WriteWords(table + 72, {0, 0, 0, 0, 8});
        CallThiscall(kRehash, table + 72);
        uint32_t vt = AllocData(32 * 4);
        WriteGuestU32(table, vt);
        WriteGuestU32(vt + 25 * 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          return no_slot.count(a[0]) ? 0xFFFFFFFFu : 0x100u;
                      })));
        WriteGuestU32(vt + 30 * 4, 0x1b2b0);
        Fake(0x96430, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_assign_4
                 uint32_t self = c->ecx, n = ReadGuestU32(a[0] + 4);
                 WriteWords(self + 4, {n, n});
                 guest::CallThiscall(c, 0x96430, 0x30330u, self, 4u);
                 for (uint32_t i = 0; i < n; ++i)
                     WriteGuestU32(ReadGuestU32(self) + 4 * i, ReadGuestU32(ReadGuestU32(a[0]) + 4 * i));
                 return self;
             }));
        for (uint32_t a : {0x3b650u, 0x1a5b0u})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     released.push_back({a, c->ecx});
                     return 0u;
                 }));
    }
    uint32_t Member(uint32_t refers, bool property = true, uint32_t cls = 0) {
        uint32_t m = AllocData(112);
        for (uint32_t k = 8; k < 112; k += 4) WriteGuestU32(m + k, 0);  // as made: its fields zeroed
        WriteWords(m, {member_vtable, ++object_index});
        WriteWords(m + 36, {property ? member_class : plain_class});
        WriteWords(m + 88, {refers ? refers : m});
        WriteWords(m + 100, {cls ? cls : plain_class});
        return m;
    }
    uint32_t Class(uint32_t parent, std::vector<uint32_t> members) {
        uint32_t k = AllocData(1280);
        for (uint32_t w = 8; w < 1280; w += 4) WriteGuestU32(k + w, 0);  // as made: its fields zeroed
        WriteWords(k, {0, ++object_index});
        WriteWords(k + 40, {parent});
        uint32_t data = AllocData(4 * members.size() + 4);
        for (size_t i = 0; i < members.size(); ++i) WriteGuestU32(data + 4 * i, members[i]);
        WriteWords(k + 1204, {data, static_cast<uint32_t>(members.size())});
        return k;
    }
    std::vector<std::vector<uint32_t>> Entries(uint32_t t) {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t i = 0; i < ReadGuestU32(t + 32); ++i) out.push_back(ReadWords(ReadGuestU32(t + 28) + 12 * i, 3));
        return out;
    }
    std::vector<uint32_t> Pointers(uint32_t t) { return ReadWords(ReadGuestU32(t), ReadGuestU32(t + 4)); }
    uint32_t member_class = 0, plain_class = 0, flagged_class = 0, member_vtable = 0, table = 0;
    std::set<uint32_t> no_slot;
    std::vector<std::pair<uint32_t, uint32_t>> released;
};

TEST_F(MemberTablesTest, SlotsSequencesAndPointers) {
    uint32_t p1 = Member(0), p2 = Member(0, true, flagged_class);
    WriteGuestU32(p2 + 88, p1);
    uint32_t parent = Class(0, {p1, p2});
    uint32_t nowhere = Member(0);
    no_slot.insert(nowhere);
    uint32_t k1 = Member(p2), k2 = Member(0), k3 = Member(nowhere), k4 = Member(0), k5 = Member(p1, false);
    no_slot.insert(k4);
    uint32_t k = Class(parent, {k1, k2, k3, k4, k5});
    allocator_calls.clear();
    uint32_t t = CallThiscall(0x1b2b0, table, {k});
    ASSERT_NE(t, 0u);
    uint32_t pt = ReadGuestU32(t + 16);
    ASSERT_NE(pt, 0u);
    EXPECT_EQ(ReadGuestU32(pt + 24), parent);
    EXPECT_EQ(ReadWords(pt + 12, 3), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(Entries(pt), (std::vector<std::vector<uint32_t>>{{p1, 0, 0}, {p2, 1, 0}}));
    EXPECT_EQ(Pointers(pt), (std::vector<uint32_t>{ReadGuestU32(pt + 28)}));
    EXPECT_EQ(ReadGuestU32(t + 12), 2u);
    EXPECT_EQ(ReadGuestU32(t + 20), 3u);
    EXPECT_EQ(Entries(t), (std::vector<std::vector<uint32_t>>{
                              {k1, 2, 0}, {k2, 3, 1}, {k3, 4, 2}, {k5, 5, 0xFFFFFFFF}}));
    uint32_t ke = ReadGuestU32(t + 28);
    EXPECT_EQ(Pointers(t), (std::vector<uint32_t>{ReadGuestU32(pt + 28), ke, ke + 12, ke + 24}));
    EXPECT_EQ(ReadGuestU32(t + 36), 4u);
    // The member map leads to each entry; the class map caches the table.
    uint32_t key = AllocData(4);
    WriteGuestU32(key, k3);
    EXPECT_EQ(CallThiscall(kFindValue, t + 40, {key}), ke + 24);
    size_t calls = allocator_calls.size();
    EXPECT_EQ(CallThiscall(0x1b2b0, table, {k}), t);
    EXPECT_EQ(allocator_calls.size(), calls);
    // A class without a slot gets no table and nothing is cached.
    uint32_t lone = Class(0, {});
    no_slot.insert(lone);
    EXPECT_EQ(CallThiscall(0x1b2b0, table, {lone}), 0u);
    EXPECT_EQ(ReadGuestU32(table + 76), 2u);
    // Freeing: the root step, then each table's parts and block; the pairs stay.
    released.clear();
    destroyed_pairs.clear();
    allocator_calls.clear();
    CallThiscall(0x1bad0, table);
    EXPECT_EQ(released.front(), (std::pair<uint32_t, uint32_t>{0x3b650, table}));
    EXPECT_EQ(destroyed_pairs, (std::vector<uint32_t>{t + 40, t + 28, pt + 40, pt + 28}));  // the class first: its pair came first
    EXPECT_EQ(ReadGuestU32(table + 76), 2u);
    std::vector<uint32_t> freed;
    for (auto& c : allocator_calls)
        if (c.slot == 2) freed.push_back(c.block);
    EXPECT_EQ(std::count(freed.begin(), freed.end(), pt), 1);
    EXPECT_EQ(std::count(freed.begin(), freed.end(), t), 1);
}

// The try states the frame handlers unwind by, seen from the allocator: the member-table
// routine's state byte is 0 at its table's allocation and around the class map's set and
// the member arrays, 1 while the new table is constructed; the map destructor frees its
// buckets at state 0.
TEST_F(MemberTablesTest, TryStatesSeenFromTheAllocator) {
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    std::vector<uint32_t> real(3);
    for (uint32_t slot = 0; slot < 3; ++slot) real[slot] = ReadGuestU32(vtable + 4 * slot);
    std::vector<std::vector<uint32_t>> seen;  // {slot, size or block, the state of the handler's frame}
    auto state_of = [](GuestContext* g, uint32_t handler) {
        for (uint32_t r = ReadGuestU32(g->fs_base); r != 0xFFFFFFFFu; r = ReadGuestU32(r))
            if (ReadGuestU32(r + 4) == handler) return ReadGuestU32(r + 8);
        return 0xDEADu;
    };
    for (uint32_t slot = 0; slot < 3; ++slot)
        WriteGuestU32(vtable + 4 * slot, FakeAt([&, slot](GuestContext* g) {
                          seen.push_back({slot, ReadGuestU32(g->esp + 4), state_of(g, slot == 2 ? 0x199b48 : 0x199b9b) & 0xFF});
                          LookupGuestFunction(real[slot])(g);
                      }));
    const uint32_t m = Member(0);
    const uint32_t t = CallThiscall(0x1b2b0, table, {Class(0, {m})});
    ASSERT_NE(t, 0u);
    // The table's 60 bytes, the new member map's 8 buckets while it is constructed, then
    // the class map's pairs, the member array, the member map's pairs and the pointer array.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{
                        {0, 60, 0}, {0, 32, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
    seen.clear();
    const uint32_t buckets = ReadGuestU32(t + 52);
    CallThiscall(kMapDestroy, t + 40);
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{2, buckets, 0}}));
    for (uint32_t slot = 0; slot < 3; ++slot) WriteGuestU32(vtable + 4 * slot, real[slot]);
}

// A member table whose allocation gives 0 is cached as 0; filling it in would write
// through address 0, so the program stops after the class map's set.
TEST_F(MemberTablesTest, FailedTableAllocationStops) {
    const uint32_t slot0 = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(slot0, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(CallThiscall(0x1b2b0, table, {Class(0, {Member(0)})}), "member table's allocation gave 0");
}

// The member slots go on after the parent table's used entries, not after its room: a
// parent from the table's slot 30 holding 2 entries in room for 9.
TEST_F(MemberTablesTest, SlotsFollowTheParentsUsedEntries) {
    uint32_t parent_table = AllocData(60);
    WriteWords(parent_table, {AllocData(4), 0, 0, 5, 0, 11, 0, AllocData(12 * 9), 2, 9});
    auto parent_of = [parent_table](GuestContext*, const std::vector<uint32_t>&) { return parent_table; };
    WriteGuestU32(ReadGuestU32(table) + 30 * 4, FakeAt(Stdcall(1, parent_of)));
    uint32_t m = Member(0, false);
    uint32_t k = Class(Class(0, {}), {m});
    uint32_t t = CallThiscall(0x1b2b0, table, {k});
    ASSERT_NE(t, 0u);
    EXPECT_EQ(ReadWords(t + 12, 3), (std::vector<uint32_t>{7, parent_table, 11}));
    EXPECT_EQ(Entries(t), (std::vector<std::vector<uint32_t>>{{m, 7, 0xFFFFFFFF}}));
}

}  // namespace

namespace {

// Secondary entries of the entries array, the table's serialiser and the member tables.
TEST_F(EntriesArrayTest, MoreSecondaryEntries) {
    // 0x1b627: the first assertion's last push, with line and file pushed. After the report
    // an empty run goes on; a run that would destroy a record before the array stops.
    const auto enter_1b627 = [&](uint32_t array, uint32_t index, uint32_t count) {
        PrepareCall({index, count});
        guest::PushArgs(&ctx, kSentinelEdi, kSentinelEbp, kSentinelEbx);
        ctx.edi = array;
        ctx.ebx = index;
        ctx.ebp = count;
        guest::PushArgs(&ctx, 0x2298e0u, 501u);
        LookupGuestFunction(0x1b627)(&ctx);
    };
    uint32_t a = Entries(2);
    enter_1b627(a, 0xFFFFFFFF, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298d4, 0x2298e0, 501}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_DEATH(enter_1b627(Entries(2), 0xFFFFFFFF, 1), "the run lies outside the array");
    // 0x1b702: no state word pushed; the frame sits one word higher.
    uint32_t b = Entries(1);
    PrepareCall({});
    ctx.ecx = b;
    destroyed_texts.clear();
    LookupGuestFunction(0x1b702)(&ctx);
    EXPECT_EQ(destroyed_texts.size(), 1u);
    EXPECT_EQ(ReadWords(b, 3), (std::vector<uint32_t>{0, 0, 0}));
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    // 0x1b796 and 0x1b863: the byte counts, and the saving loop's call with its arguments.
    Fake(0x37fc0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& x) { return x[0]; }));
    uint32_t saver = MakeArchive(false, true);
    uint32_t c = Entries(2);
    PrepareCall({saver, c});
    guest::GuardFrameEnter(&ctx, 0x199bd0, 16);
    ctx.edi = saver;
    ctx.esi = c;
    archive_counts.clear();
    archive_refs.clear();
    LookupGuestFunction(0x1b796)(&ctx);
    EXPECT_EQ(archive_counts.size(), 1u);
    EXPECT_EQ(archive_refs.size(), 4u);
    EXPECT_EQ(ctx.eax, saver);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    PrepareCall({saver, c});
    guest::GuardFrameEnter(&ctx, 0x199bd0, 16);
    ctx.edi = saver;
    ctx.esi = c;
    ctx.ebx = 1;
    guest::PushArgs(&ctx, saver, ReadGuestU32(c) + 68);
    archive_refs.clear();
    LookupGuestFunction(0x1b863)(&ctx);
    EXPECT_EQ(archive_refs.size(), 2u);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    // 0x1ba55: the table's map pushes with edi = the archive, esi = the table.
    uint32_t t = Table({});
    WriteWords(t + 40, {0, 0, 0});
    CallThiscall(kRebuild, t);
    PrepareCall({saver});
    guest::GuardFrameEnter(&ctx, 0x199c60, 12);
    ctx.edi = saver;
    ctx.esi = t;
    archive_counts.clear();
    LookupGuestFunction(0x1ba55)(&ctx);
    EXPECT_EQ(archive_counts.size(), 2u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(MemberTablesTest, SecondaryEntries) {
    // 0x1b35d: a return releasing 10,612 bytes.
    PrepareCall({});
    uint32_t esp = ctx.esp;
    LookupGuestFunction(0x1b35d)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4 + 10612);
    // 0x1b272: the member map's set-up with ecx = the map and eax = 0.
    uint32_t block = AllocData(60);
    PrepareCall({0xC1A55});
    guest::GuardFrameEnterNoFp(&ctx, 0x199b7b);
    ctx.esi = block;
    ctx.ecx = block + 40;
    ctx.eax = 0;
    LookupGuestFunction(0x1b272)(&ctx);
    EXPECT_EQ(ctx.eax, block);
    EXPECT_EQ(ReadGuestU32(block + 56), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(block + 52), 8), std::vector<uint32_t>(8, 0xFFFFFFFF));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1baf5: the free step from its state store, esi = the table with no member tables.
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x199c83, 16);
    ctx.esi = table;
    released.clear();
    LookupGuestFunction(0x1baf5)(&ctx);
    EXPECT_EQ(released, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3b650, table}}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1b3cc: the member loop's branch, not less: the trim and the rest with T at [ebp-0x18].
    uint32_t k = Class(0, {});
    PrepareCall({k});
    guest::GuardFrameEnter(&ctx, 0x199b9b, 36);
    ctx.esi = table;
    uint32_t t = AllocData(60);
    CallThiscall(0x1b230, t, {k});
    PrepareCall({k});
    guest::GuardFrameEnter(&ctx, 0x199b9b, 36);
    ctx.esi = table;
    WriteGuestU32(ctx.ebp - 0x18, t);
    ctx.sf = ctx.of = 0;
    LookupGuestFunction(0x1b3cc)(&ctx);
    EXPECT_EQ(ctx.eax, t);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace

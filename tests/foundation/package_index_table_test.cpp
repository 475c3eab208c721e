// The package index table's rebuild over fabricated linkers, checked against the slot
// ranges worked out here, and the object map's destructor.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kRebuild = 0x1afa0, kMapDestroy = 0x1b1b0, kFindValue = 0x1a6b0, kNameCount = 0x381034;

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
        WriteWords(t + 104, {0xDDDD, 0xDDDD});
        return t;
    }
    std::vector<uint32_t> Entry(uint32_t t, uint32_t i) { return ReadWords(ReadGuestU32(t + 40) + 68 * i + 40, 6); }
    uint32_t object_index = 0;
    std::vector<uint32_t> destroyed_pairs;
};

TEST_F(PackageIndexTest, RebuildNumbersExportsAndNames) {
    uint32_t a = Linker(5, {7, 3, 9}, {{2, 1}, {4, 2}, {5, 3}});
    uint32_t b = Linker(4, {3, 11, 7, 20}, {{1, 2}, {4, 4}});
    uint32_t c = Linker(6, {30, 31}, {{6, 2}});
    // a: generation 2 of 3 (exports 4, names 2); b: 0 = the newest; c: its own count.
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
    // Rebuilding again starts the map afresh.
    CallThiscall(kRebuild, t);
    EXPECT_EQ(ReadGuestU32(t + 56), 3u);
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
    guest::Push(&ctx, 12);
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

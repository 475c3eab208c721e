// Container routines of the class and field file: text assignment, word and byte arrays,
// name-index arrays through an archive, the object-map rehash and the loader-index sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAssignText = 0x15770, kEmpty4 = 0x154b0, kAssign1 = 0x165e0, kSerialize4 = 0x16650,
                   kRehash = 0x167a0, kSort = 0x168e0;
constexpr uint32_t kWcsLength = 0x13610, kCompactIndex = 0x37fc0, kBucketTag = 0x22aa70;

struct ClassFieldsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kWcsLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        // The compact index as 4 raw bytes through the fixture's archive record.
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 compacts.push_back(a[1]);
                 if (ReadGuestU32(a[0] + 16)) {
                     WriteGuestU32(a[1], loaded_counts.at(0));
                     loaded_counts.erase(loaded_counts.begin());
                 } else {
                     saved_counts.push_back(ReadGuestU32(a[1]));
                 }
                 return a[0];
             }));
    }
    uint32_t Heap(uint32_t size) {
        uint32_t block = AllocData(size);
        heap_blocks[block] = size;
        return block;
    }
    // An object with a loader word (+16) and an index in it (+20).
    uint32_t Object(uint32_t loader, uint32_t index) {
        uint32_t o = AllocData(24);
        WriteWords(o + 16, {loader, index});
        return o;
    }
    std::vector<uint32_t> compacts, saved_counts, loaded_counts;
};

TEST_F(ClassFieldsTest, AssignTextTable) {
    struct Case {
        std::u16string text;
        uint32_t count;
    };
    for (const Case& c : {Case{u"", 0}, Case{u"abc", 4}, Case{u"abcd", 5}, Case{u"seven!!", 8}}) {
        SCOPED_TRACE(c.count);
        allocator_calls.clear();
        uint32_t old = Heap(8);
        uint32_t str = MakeArray(old, 3, 4);
        uint32_t text = AllocData(2 * c.count + 2);
        WriteWideText(text, c.text);
        EXPECT_EQ(CallThiscall(kAssignText, str, {text}), str);
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].block, old);
        EXPECT_EQ(allocator_calls[0].size, 2 * c.count);  // an empty text reallocates to 0 bytes
        EXPECT_EQ(Array(str), (std::vector<uint32_t>{allocator_calls[0].result, c.count, c.count}));
        if (c.count) EXPECT_EQ(ReadWideText(Array(str)[0]), c.text);
    }
    // The string's own characters: nothing happens.
    uint32_t data = Heap(8);
    WriteWideText(data, u"xy");
    uint32_t str = MakeArray(data, 3, 9);
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kAssignText, str, {data}), str);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Array(str), (std::vector<uint32_t>{data, 3, 9}));
}

TEST_F(ClassFieldsTest, EmptyWordsAndAssignBytes) {
    uint32_t words = MakeArray(Heap(40), 10, 10);
    uint32_t r = CallThiscall(kEmpty4, words, {6});
    EXPECT_EQ(Array(words), (std::vector<uint32_t>{r, 0, 6}));
    EXPECT_EQ(allocator_calls.back().size, 24u);

    uint32_t source = MakeArray(Heap(8), 5, 8);
    WriteWords(Array(source)[0], {0x44332211, 0x55});
    uint32_t dest = MakeArray(Heap(4), 2, 4);
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kAssign1, dest, {source}), dest);
    EXPECT_EQ(Array(dest)[1], 5u);
    EXPECT_EQ(Array(dest)[2], 5u);  // max set to the count first: the loop never grows
    EXPECT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(ReadWords(Array(dest)[0], 2)[0], 0x44332211u);
    EXPECT_EQ(ReadGuestU8(Array(dest)[0] + 4), 0x55u);
    // Assigning an array to itself returns it untouched.
    allocator_calls.clear();
    std::vector<uint32_t> before = Array(dest);
    EXPECT_EQ(CallThiscall(kAssign1, dest, {dest}), dest);
    EXPECT_EQ(Array(dest), before);
    EXPECT_TRUE(allocator_calls.empty());
    // An empty source.
    uint32_t none = MakeArray(0, 0, 0);
    CallThiscall(kAssign1, dest, {none});
    EXPECT_EQ(Array(dest)[1], 0u);

    // 0x165f4: the count store from ebp; with ebp = 3 the copy starts at index 3, appended
    // after three kept bytes.
    uint32_t d2 = MakeArray(Heap(8), 0, 0);
    PrepareCall({source});
    guest::PushArgs(&ctx, kSentinelEsi, kSentinelEbp, kSentinelEbx);
    ctx.ebx = source;
    ctx.esi = d2;
    ctx.ebp = 3;
    LookupGuestFunction(0x165f4)(&ctx);
    EXPECT_EQ(ctx.eax, d2);
    EXPECT_EQ(Array(d2)[1], 5u);
    EXPECT_EQ(Array(d2)[2], 5u);
    EXPECT_EQ(ReadGuestU8(Array(d2)[0] + 3), 0x44u);
    EXPECT_EQ(ReadGuestU8(Array(d2)[0] + 4), 0x55u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
}

TEST_F(ClassFieldsTest, NameIndexArrayThroughAnArchive) {
    // An empty array: the count hook, then the count 0 and nothing else.
    uint32_t saver = MakeArchive(false, true);
    uint32_t empty = MakeArray(0, 0, 3);
    EXPECT_EQ(CallCdecl(kSerialize4, {saver, empty}), saver);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 12}}));
    EXPECT_EQ(saved_counts, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(archive_refs.empty());

    uint32_t names = MakeArray(Heap(16), 3, 4);
    EXPECT_EQ(CallCdecl(kSerialize4, {saver, names}), saver);
    EXPECT_EQ(compacts.back(), names + 4);
    ASSERT_EQ(archive_refs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(archive_refs[i], (std::pair<int, uint32_t>{7, Array(names)[0] + 4 * i}));

    // Loading: max = the count, then one slot-7 call per new element.
    uint32_t loader = MakeArchive(true, false);
    uint32_t target = MakeArray(Heap(8), 2, 2);
    loaded_counts = {4};
    archive_refs.clear();
    allocator_calls.clear();
    EXPECT_EQ(CallCdecl(kSerialize4, {loader, target}), loader);
    EXPECT_EQ(Array(target)[1], 4u);
    EXPECT_EQ(Array(target)[2], 4u);
    EXPECT_EQ(allocator_calls.size(), 1u);
    ASSERT_EQ(archive_refs.size(), 4u);
    EXPECT_EQ(archive_refs[3].second, Array(target)[0] + 12);
}

TEST_F(ClassFieldsTest, SerializeFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x16740, 0x16754, -0x18, -0x14, 0x22aa5c});
}

TEST_F(ClassFieldsTest, RehashChainsPairsIntoNewBuckets) {
    // No pairs: every bucket -1, the old array freed.
    uint32_t old = Heap(16);
    uint32_t map = AllocData(20);
    WriteWords(map, {0, 0, 0, old, 4});
    CallThiscall(kRehash, map);
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 16u);
    EXPECT_EQ(allocator_calls[0].tag, kBucketTag);
    EXPECT_EQ(allocator_calls[1].block, old);
    uint32_t buckets = ReadGuestU32(map + 12);
    EXPECT_EQ(buckets, allocator_calls[0].result);
    EXPECT_EQ(ReadWords(buckets, 4), (std::vector<uint32_t>(4, 0xFFFFFFFF)));

    // Pairs: keys with object-table indices 5, 9 and 6 and a null key, in 4 buckets.
    uint32_t k5 = AllocData(8), k9 = AllocData(8), k6 = AllocData(8);
    WriteWords(k5 + 4, {5});
    WriteWords(k9 + 4, {9});
    WriteWords(k6 + 4, {6});
    uint32_t pairs = AllocData(48);
    WriteWords(pairs, {0x77, k5, 0xA, 0x77, k9, 0xB, 0x77, 0, 0xC, 0x77, k6, 0xD});
    WriteWords(map, {pairs, 4, 4, 0});  // no old buckets: nothing freed
    allocator_calls.clear();
    CallThiscall(kRehash, map);
    EXPECT_EQ(allocator_calls.size(), 1u);
    buckets = ReadGuestU32(map + 12);
    // Bucket 1 holds pair 1 then pair 0 (the newest first), bucket 0 the null key, bucket 2 pair 3.
    EXPECT_EQ(ReadWords(buckets, 4), (std::vector<uint32_t>{2, 1, 3, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(pairs + 12), 0u);
    EXPECT_EQ(ReadGuestU32(pairs), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(pairs + 24), 0xFFFFFFFFu);
}

// Buckets the allocator cannot give, or pairs with no bucket to go to, stop the rehash
// before anything is written at the bottom of guest memory.
TEST_F(ClassFieldsTest, RehashStopsWithoutBucketsToFill) {
    uint32_t key = AllocData(8), pairs = AllocData(12);
    WriteWords(key + 4, {3});
    WriteWords(pairs, {0x77, key, 0xA});
    uint32_t bucketless = AllocData(20);
    WriteWords(bucketless, {pairs, 1, 1, 0, 0});
    EXPECT_DEATH(CallThiscall(kRehash, bucketless), "000167A0.*no buckets");
    // An allocator whose allocation gives 0.
    uint32_t barren = AllocData(8), vt = AllocData(12);
    WriteWords(vt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(barren, {vt});
    WriteWords(0x2961a0, {barren});
    uint32_t map = AllocData(20);
    WriteWords(map, {0, 0, 0, 0, 8});
    EXPECT_DEATH(CallThiscall(kRehash, map), "000167A0.*no memory");
}

TEST_F(ClassFieldsTest, SortAgreesWithStdSortByKey) {
    std::mt19937 rng(32);
    for (uint32_t n : {2u, 3u, 8u, 9u, 10u, 17u, 64u, 200u, 1000u}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << n << " round " << round);
            std::vector<uint32_t> objects, keys;
            uint32_t range = round == 0 ? 5 : 100000;  // many ties, then few
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t key = static_cast<uint32_t>(rng() % range) - range / 2;  // negative indices too
                objects.push_back(Object(0x1000 + i, key));
                keys.push_back(key);
            }
            uint32_t array = AllocData(4 * n);
            for (uint32_t i = 0; i < n; ++i) WriteGuestU32(array + 4 * i, objects[i]);
            CallCdecl(kSort, {array, n});
            std::vector<int32_t> expected(keys.begin(), keys.end()), got;
            std::sort(expected.begin(), expected.end());
            std::vector<uint32_t> after = ReadWords(array, n);
            for (uint32_t o : after) got.push_back(static_cast<int32_t>(ReadGuestU32(o + 20)));
            EXPECT_EQ(got, expected);
            std::sort(after.begin(), after.end());
            std::sort(objects.begin(), objects.end());
            EXPECT_EQ(after, objects);  // a permutation
        }
    }
}

TEST_F(ClassFieldsTest, SortEdgeRows) {
    // Count 0 and 1 leave the array alone (an unmapped address is never read).
    CallCdecl(kSort, {0xFFFFFFF0u, 0});
    uint32_t one = AllocData(4);
    WriteWords(one, {0xDEADBEEF});
    CallCdecl(kSort, {one, 1});
    EXPECT_EQ(ReadGuestU32(one), 0xDEADBEEFu);
    // An object without a loader compares equal to anything, whatever its index: the
    // selection keeps the first of the two as the largest and swaps it to the end.
    uint32_t pair = AllocData(8), loaded = Object(0x5000, 1), loose = Object(0, 5);
    WriteWords(pair, {loaded, loose});
    CallCdecl(kSort, {pair, 2});
    EXPECT_EQ(ReadWords(pair, 2), (std::vector<uint32_t>{loose, loaded}));
    // Nine objects with indices 9 down to 1 come out ascending.
    uint32_t array = AllocData(36);
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(array + 4 * i, Object(0x5000, 9 - i));
    CallCdecl(kSort, {array, 9});
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ReadGuestU32(ReadGuestU32(array + 4 * i) + 20), i + 1);
}

TEST_F(ClassFieldsTest, SortEntryAtTheUpwardComparison) {
    // The frame as the prologue builds it, the whole array as the range in hand with its
    // pivot at lo, and i one step up from lo: the rest of the sort runs from there.
    constexpr uint32_t n = 12;
    uint32_t array = AllocData(4 * n);
    const uint32_t keys[n] = {6, 11, 3, 9, 1, 12, 7, 2, 10, 5, 8, 4};
    for (uint32_t i = 0; i < n; ++i) WriteGuestU32(array + 4 * i, Object(0x5000, keys[i]));
    PrepareCall({array, n});
    ctx.esp -= 260;
    guest::PushArgs(&ctx, kSentinelEdi, kSentinelEsi, kSentinelEbp, kSentinelEbx);
    uint32_t e = ctx.esp;
    WriteWords(e + 16, {e + 20, array, array + 4 * (n - 1)});
    ctx.esi = array;
    ctx.edi = array + 4 * (n - 1);
    ctx.ebx = array + 4;
    ctx.ebp = ctx.edi + 4;
    LookupGuestFunction(0x16959)(&ctx);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ReadGuestU32(ReadGuestU32(array + 4 * i) + 20), i + 1);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
}

}  // namespace TW_TEST_FILE_ID

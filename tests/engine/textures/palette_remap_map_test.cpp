// The palette-remap map against a model of its buckets: growth, chains (newest first),
// replacement in place, key 0, the checked pair removal and destruction.
#include <gtest/gtest.h>

#include <map>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFind = 0xf6e00, kAdd = 0xf71f0, kSet = 0xf7290, kRemovePairs = 0xf7310, kDestroy = 0xf80c0,
                   kConstruct = 0xf8130;
constexpr uint32_t kBucketTag = 0x22aa70;

struct RemapMapTest : EngineFixture {
    uint32_t map = 0;
    void SetUp() override {
        EngineFixture::SetUp();
        map = AllocData(20);
        WriteWords(map, {0xDEAD0001, 0xDEAD0002, 0xDEAD0003, 0xDEAD0004, 0xDEAD0005});
        EXPECT_EQ(CallThiscall(kConstruct, map), map);
    }
    // A key object whose header word +4 is its table index.
    uint32_t KeyObject(uint32_t index) {
        const uint32_t key = AllocData(8);
        WriteWords(key, {0x0B1EC700, index});
        return key;
    }
    uint32_t Word(uint32_t at) { return ReadGuestU32(at); }
    uint32_t Holder(uint32_t key) {
        const uint32_t at = AllocData(4);
        WriteWords(at, {key});
        return at;
    }
    // A byte array of n distinctive bytes.
    uint32_t Bytes(uint32_t n, uint8_t seed) {
        const uint32_t data = AllocData(n + 4);
        for (uint32_t i = 0; i < n; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(seed + 7 * i));
        return MakeArray(data, n, n);
    }
    std::vector<uint8_t> ValueBytes(uint32_t value) {
        std::vector<uint8_t> v(Word(value + 4));
        for (uint32_t i = 0; i < v.size(); ++i) v[i] = ReadGuestU8(Word(value) + i);
        return v;
    }
    // Every chain against the model: pairs of the bucket, from the highest index down.
    void ExpectChains(const std::vector<uint32_t>& keys) {
        const uint32_t buckets = Word(map + 16), table = Word(map + 12);
        for (uint32_t b = 0; b < buckets; ++b) {
            std::vector<uint32_t> want, got;
            for (uint32_t i = keys.size(); i-- > 0;)
                if (((keys[i] ? Word(keys[i] + 4) : 0) & (buckets - 1)) == b) want.push_back(i);
            for (uint32_t i = Word(table + 4 * b); i != 0xFFFFFFFF; i = Word(Word(map) + 20 * i)) got.push_back(i);
            EXPECT_EQ(got, want) << "bucket " << b;
        }
    }
};

TEST_F(RemapMapTest, NewMapHasEightEmptyBuckets) {
    EXPECT_EQ(ReadWords(map, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Word(map + 16), 8u);
    EXPECT_EQ(ReadWords(Word(map + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFF));
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 32u);
    EXPECT_EQ(allocator_calls[0].tag, kBucketTag);
    EXPECT_EQ(CallThiscall(kFind, map, {Holder(KeyObject(5))}), 0u);
    EXPECT_EQ(CallThiscall(kFind, map, {Holder(0)}), 0u);
}

// A bucket array the allocator cannot give would be filled at address 0.
TEST_F(RemapMapTest, ConstructionWithoutABucketArrayStopsTheProgram) {
    const uint32_t vtable = Word(Word(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(CallThiscall(kConstruct, AllocData(20)),
                 "000F6E50 cannot go on: the remap map's bucket array could not be allocated");
}

TEST_F(RemapMapTest, BucketsDoubleAtThe25thAndThe41stPair) {
    std::vector<uint32_t> keys;
    const uint32_t value = Bytes(5, 0x31);
    for (uint32_t n = 1; n <= 41; ++n) {
        // Table indexes that collide in every bucket count used here; key 0 among them.
        const uint32_t key = n == 13 ? 0 : KeyObject(0x300 + 3 * n + (n % 4) * 64);
        keys.push_back(key);
        const uint32_t old_table = Word(map + 12);
        const uint32_t stored = CallThiscall(kAdd, map, {Holder(key), value});
        EXPECT_EQ(stored, Word(map) + 20 * (n - 1) + 8);
        const uint32_t buckets = n >= 41 ? 32 : n >= 25 ? 16 : 8;
        ASSERT_EQ(Word(map + 16), buckets) << n;
        if (n == 25 || n == 41) EXPECT_EQ(heap_blocks.count(old_table), 0u) << "old buckets freed";
        ExpectChains(keys);
    }
    for (uint32_t i = 0; i < keys.size(); ++i) {
        const uint32_t found = CallThiscall(kFind, map, {Holder(keys[i])});
        EXPECT_EQ(found, Word(map) + 20 * i + 8) << i;
        EXPECT_EQ(ValueBytes(found), ValueBytes(value));
        EXPECT_EQ(Word(found + 8), 5u);  // the copy's max is the source's count
        EXPECT_NE(Word(found), Word(value));  // a copy of the bytes
    }
}

TEST_F(RemapMapTest, SetReplacesInPlaceOrAppends) {
    const uint32_t a = KeyObject(3), b = KeyObject(11);  // one chain of 8 buckets
    const uint32_t first = CallThiscall(kSet, map, {Holder(a), Bytes(4, 0x10)});
    const uint32_t second = CallThiscall(kSet, map, {Holder(b), Bytes(6, 0x50)});
    EXPECT_EQ(Word(map + 4), 2u);
    EXPECT_EQ(Word(Word(map + 12) + 12), 1u);  // the later key heads the shared chain
    EXPECT_EQ(Word(Word(map) + 20), 0u);
    const uint32_t replacement = Bytes(9, 0x90);
    EXPECT_EQ(CallThiscall(kSet, map, {Holder(a), replacement}), first);
    EXPECT_EQ(Word(map + 4), 2u);
    EXPECT_EQ(Word(first + 4), 9u);
    EXPECT_EQ(Word(first + 8), 9u);
    EXPECT_EQ(ValueBytes(first), ValueBytes(replacement));
    EXPECT_EQ(CallThiscall(kFind, map, {Holder(b)}), second);
}

TEST_F(RemapMapTest, PairRemovalChecksItsRange) {
    for (uint32_t k = 0; k < 3; ++k) CallThiscall(kAdd, map, {Holder(KeyObject(k)), Bytes(2, 0x20)});
    struct Case {
        int32_t first, n;
        std::vector<uint32_t> lines;
    };
    for (const Case& c : {Case{-1, 0, {501}}, Case{4, 0, {502, 503}}, Case{3, 0, {}}}) {
        asserts.clear();
        CallThiscall(kRemovePairs, map, {static_cast<uint32_t>(c.first), static_cast<uint32_t>(c.n)});
        std::vector<uint32_t> lines;
        for (const RecordedCall& r : asserts) {
            lines.push_back(r.args[2]);
            // Each report returns into the routine: the entries 0xf734b and 0xf736c lie inside
            // the 5-byte calls of lines 502 and 503, the line-501 call comes before both.
            const auto [after, last] = r.args[2] == 501   ? std::pair{0xf7310u, 0xf7340u}
                                       : r.args[2] == 502 ? std::pair{0xf734bu, 0xf7350u}
                                                          : std::pair{0xf736cu, 0xf7371u};
            EXPECT_GT(r.return_address, after) << r.args[2];
            EXPECT_LE(r.return_address, last) << r.args[2];
        }
        EXPECT_EQ(lines, c.lines) << c.first;
    }
    EXPECT_EQ(Word(map + 4), 3u);
    // Removing one pair frees its bytes.
    const uint32_t bytes = Word(Word(map) + 20 + 8);
    CallThiscall(kRemovePairs, map, {1, 1});
    EXPECT_EQ(heap_blocks.count(bytes), 0u);
    EXPECT_EQ(Word(map + 4), 2u);
}

TEST_F(RemapMapTest, DestroyFreesEverything) {
    for (uint32_t k = 0; k < 3; ++k) CallThiscall(kAdd, map, {Holder(KeyObject(k)), Bytes(3, 0x40)});
    std::vector<uint32_t> blocks{Word(map), Word(map + 12)};
    for (uint32_t k = 0; k < 3; ++k) blocks.push_back(Word(Word(map) + 20 * k + 8));
    CallThiscall(kDestroy, map);
    for (uint32_t block : blocks) EXPECT_EQ(heap_blocks.count(block), 0u) << std::hex << block;
    EXPECT_EQ(ReadWords(map, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(asserts.empty());

    // Pair storage without pairs (count 0, max > 0): nothing to remove, the storage freed
    // and data, count and max zeroed all the same.
    const uint32_t pairs = AllocData(12);
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t storage = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {100, 0x231348});
    WriteWords(pairs, {storage, 0, 5});
    CallThiscall(0xf7b40, pairs);
    EXPECT_EQ(heap_blocks.count(storage), 0u);
    EXPECT_EQ(ReadWords(pairs, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
}

}  // namespace TW_TEST_FILE_ID

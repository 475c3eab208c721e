// The resource cache against a model of its buckets (a list per head: the head's entry,
// then its chain in order), over a long random sequence of inserts, finds, removes and
// clears, with the allocator's blocks counted.
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x11b130, kDestroy = 0x11b1b0, kClear = 0x11b200, kInsert = 0x11b020,
                   kFind = 0x11b0d0, kRemove = 0x11b270;
constexpr uint32_t kSize = 1009;

struct Entry {
    uint32_t low, high, value;
    bool operator==(const Entry&) const = default;
};

struct CacheTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        Fake(0x11000, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (fail_next_new) return fail_next_new = false, 0u;
                 const uint32_t block = AllocData(a[0] + 16);
                 std::vector<uint8_t> garbage(a[0] + 16, 0xA5);
                 WriteBytes(block, garbage.data(), garbage.size());
                 live.insert(block);
                 return block;
             }));
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(live.erase(a[0]), 1u) << "freed a block not live: " << std::hex << a[0];
                 if (on_delete) on_delete();
                 return 0u;
             }));
        cache = AllocData(8);
        WriteWords(cache, {0x5EED0001, 0x5EED0002});
        EXPECT_EQ(CallThiscall(kConstruct, cache), cache);
        table = ReadWords(cache + 4, 1)[0];
    }
    static uint32_t Bucket(uint32_t low, uint32_t high) { return ((high << 20) | (low >> 12)) & (kSize - 1); }
    uint32_t Head(uint32_t index) { return table + 16 * index; }
    // The entries of one bucket as the table holds them.
    std::vector<Entry> Chain(uint32_t index) {
        std::vector<Entry> out;
        const auto head = ReadWords(Head(index), 4);
        if (head[0] == 0xFFFFFFFF && head[1] == 0xFFFFFFFF) {
            EXPECT_EQ(head[2], 0u);
            EXPECT_EQ(head[3], 0u);
            return out;
        }
        out.push_back({head[0], head[1], head[3]});
        for (uint32_t n = head[2]; n != 0;) {
            const auto node = ReadWords(n, 4);
            EXPECT_TRUE(live.count(n)) << "a chained node that is not a live block";
            out.push_back({node[0], node[1], node[3]});
            n = node[2];
        }
        return out;
    }
    uint32_t Find(uint32_t low, uint32_t high) { return CallThiscall(kFind, cache, {low, high}); }
    uint8_t Insert(uint32_t low, uint32_t high, uint32_t value) {
        return static_cast<uint8_t>(CallThiscall(kInsert, cache, {low, high, value}));
    }
    uint8_t Remove(uint32_t low, uint32_t high) { return static_cast<uint8_t>(CallThiscall(kRemove, cache, {low, high})); }

    uint32_t cache = 0, table = 0;
    std::set<uint32_t> live;
    bool fail_next_new = false;
    std::function<void()> on_delete;
};

TEST_F(CacheTest, ConstructsThePrimeSizeWithEmptyHeads) {
    EXPECT_EQ(ReadWords(cache, 1)[0], kSize);
    EXPECT_EQ(live, std::set<uint32_t>{table});
    for (uint32_t i = 0; i < kSize; ++i)
        ASSERT_EQ(ReadWords(Head(i), 4), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0})) << i;
    EXPECT_EQ(ReadWords(table + 16 * kSize, 1)[0], 0xA5A5A5A5u);   // nothing past the table
    EXPECT_EQ(Find(0, 0), 0u);
    EXPECT_EQ(Find(0x12345678, 0x9ABCDEF0), 0u);
}

TEST_F(CacheTest, AFailedTableAllocationLeavesTheTableZero) {
    const uint32_t other = AllocData(8);
    fail_next_new = true;
    EXPECT_EQ(CallThiscall(kConstruct, other), other);
    EXPECT_EQ(ReadWords(other, 2), (std::vector<uint32_t>{kSize, 0}));
}

TEST_F(CacheTest, KeysDifferingInTheUnmixedBitsShareAHeadInOrderACB) {
    // Low bits 0-11 and high bits 12-31 are outside the mix.
    const Entry a{0x0ABCD123, 0x00000456, 0x11}, b{0x0ABCDFFF, 0x00000456, 0x22}, c{0x0ABCD000, 0xFEDCB456, 0x33};
    const uint32_t bucket = Bucket(a.low, a.high);
    ASSERT_EQ(bucket, Bucket(b.low, b.high));
    ASSERT_EQ(bucket, Bucket(c.low, c.high));
    for (const Entry& e : {a, b, c}) EXPECT_EQ(Insert(e.low, e.high, e.value), 1);
    EXPECT_EQ(Chain(bucket), (std::vector<Entry>{a, c, b}));
    for (const Entry& e : {a, b, c}) EXPECT_EQ(Find(e.low, e.high), e.value);
    EXPECT_EQ(Find(a.low, c.high), 0u);   // low of one, high of another

    // Removing the head moves the first node (C) into it and frees that node.
    const uint32_t c_node = ReadWords(Head(bucket) + 8, 1)[0];
    EXPECT_EQ(Remove(a.low, a.high), 1);
    EXPECT_FALSE(live.count(c_node));
    EXPECT_EQ(Chain(bucket), (std::vector<Entry>{c, b}));
    EXPECT_EQ(Find(c.low, c.high), c.value);
    EXPECT_EQ(Find(a.low, a.high), 0u);
    EXPECT_EQ(Remove(a.low, a.high), 0);
    EXPECT_EQ(Remove(b.low, b.high), 1);   // a chained node
    EXPECT_EQ(Chain(bucket), (std::vector<Entry>{c}));
    EXPECT_EQ(Remove(c.low, c.high), 1);   // the only key empties the head
    EXPECT_EQ(Chain(bucket), std::vector<Entry>{});
    EXPECT_EQ(live, std::set<uint32_t>{table});
}

TEST_F(CacheTest, ANodeAllocationFailureChangesNothing) {
    EXPECT_EQ(Insert(0x7000, 0x1, 0x44), 1);
    const auto before = ReadWords(table, 4 * kSize);
    fail_next_new = true;
    EXPECT_EQ(CallThiscall(kInsert, cache, {0x7FFF, 0x1, 0x55}), 0u);   // all of eax
    EXPECT_EQ(ReadWords(table, 4 * kSize), before);
    EXPECT_EQ(Find(0x7FFF, 0x1), 0u);
}

TEST_F(CacheTest, DuplicatesAreStoredAndTheFirstMetIsFoundAndRemoved) {
    EXPECT_EQ(Insert(0x5000, 0x2, 0x61), 1);
    EXPECT_EQ(Insert(0x5000, 0x2, 0x62), 1);
    EXPECT_EQ(Insert(0x5000, 0x2, 0x63), 1);
    EXPECT_EQ(Find(0x5000, 0x2), 0x61u);
    EXPECT_EQ(Remove(0x5000, 0x2), 1);
    EXPECT_EQ(Find(0x5000, 0x2), 0x63u);   // the head took its first node, the newest
    EXPECT_EQ(Remove(0x5000, 0x2), 1);
    EXPECT_EQ(Find(0x5000, 0x2), 0x62u);
}

// A model of the buckets: the head's entry first, then the chain; a new entry of a taken
// bucket goes second. Keys are drawn from a small pool, so buckets collide and repeat.
TEST_F(CacheTest, ARandomSequenceMatchesTheModelAndClearEmptiesAndReuses) {
    std::mt19937 rng(225);
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (int i = 0; i < 48; ++i) {
        const uint32_t low = rng() & 0x0003F0FF;  // before the bits above it
        keys.push_back({low | (rng() & 3) << 20, rng() & 0xFFFFF00F});
    }
    keys.push_back({0xFFFFFFFF, 0x00000000});
    keys.push_back({0x00000000, 0xFFFFFFFF});
    std::map<uint32_t, std::vector<Entry>> model;
    for (int step = 0; step < 6000; ++step) {
        const uint32_t pick = rng() % keys.size(), low = keys[pick].first, high = keys[pick].second;
        const uint32_t bucket = Bucket(low, high);
        auto& list = model[bucket];
        auto first = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.low == low && e.high == high; });
        switch (rng() % 16) {
        case 0: case 1: case 2: case 3: case 4: case 5: {
            const uint32_t value = rng() | 1;
            const bool fail = rng() % 10 == 0;
            fail_next_new = fail;
            const uint32_t result = CallThiscall(kInsert, cache, {low, high, value});
            if (fail && !list.empty()) {
                ASSERT_EQ(result, 0u);
            } else {
                ASSERT_EQ(result & 0xFF, 1u);
                list.insert(list.begin() + std::min<size_t>(1, list.size()), Entry{low, high, value});
            }
            fail_next_new = false;
            break;
        }
        case 6: case 7: case 8: case 9: case 10:
            ASSERT_EQ(Find(low, high), first == list.end() ? 0u : first->value);
            break;
        case 15:
            if (rng() % 8 == 0) {
                CallThiscall(kClear, cache);
                model.clear();
                ASSERT_EQ(live, std::set<uint32_t>{table});
                break;
            }
            [[fallthrough]];
        default:
            ASSERT_EQ(Remove(low, high), first == list.end() ? 0 : 1);
            if (first != list.end()) list.erase(first);
            break;
        }
        if (step % 500 == 0 || step == 5999) {
            size_t entries = 0, chained = 0;
            for (uint32_t i = 0; i < kSize; ++i) {
                const auto it = model.find(i);
                const auto want = it == model.end() ? std::vector<Entry>{} : it->second;
                ASSERT_EQ(Chain(i), want) << "bucket " << i << " step " << step;
                entries += want.size();
                chained += want.empty() ? 0 : want.size() - 1;
            }
            ASSERT_EQ(live.size(), 1 + chained);
            (void)entries;
        }
    }
    CallThiscall(kClear, cache);
    EXPECT_EQ(live, std::set<uint32_t>{table});
    for (uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(Chain(i), std::vector<Entry>{});
    EXPECT_EQ(Insert(keys[0].first, keys[0].second, 0x77), 1);
    EXPECT_EQ(Find(keys[0].first, keys[0].second), 0x77u);
}

TEST_F(CacheTest, DestroyFreesTheChainsOfTheCountedHeadsAndTheTable) {
    for (uint32_t i = 0; i < 3; ++i) Insert(0x3000, 0x7, 0x90 + i);    // head 0 and two nodes
    const uint32_t first_far = (Insert(0x10000, 0, 0xA0), Insert(0x10000, 0, 0xA1), ReadWords(Head(16) + 8, 1)[0]);
    Insert(0x10000, 0, 0xA2);                                         // head 16 and two nodes
    const uint32_t second_far = ReadWords(Head(16) + 8, 1)[0];
    WriteWords(cache, {16, table});   // the count is read from the record: heads 0-15 only
    CallThiscall(kDestroy, cache);
    EXPECT_EQ(live, (std::set<uint32_t>{first_far, second_far}));
    EXPECT_EQ(ReadWords(cache, 2), (std::vector<uint32_t>{16, table}));
}

// The heads are walked upwards from the table's start: with a count of 17 the chains of
// heads 0 and 16 go and head 32's stays.
TEST_F(CacheTest, DestroyWalksTheHeadsUpFromTheTable) {
    Insert(0x3000, 0x7, 0x90), Insert(0x3000, 0x7, 0x91);       // head 0 and a node
    Insert(0x10000, 0, 0xA0), Insert(0x10000, 0, 0xA1);         // head 16 and a node
    Insert(0x20000, 0, 0xB0), Insert(0x20000, 0, 0xB1);         // head 32 and a node
    const uint32_t kept = ReadWords(Head(32) + 8, 1)[0];
    WriteWords(cache, {17, table});
    CallThiscall(kDestroy, cache);
    EXPECT_EQ(live, std::set<uint32_t>{kept});
}

// The count is read again after each head: a count that drops while head 0's chain is freed
// ends the walk there.
TEST_F(CacheTest, DestroyReadsTheCountAgainAfterEachHead) {
    Insert(0x3000, 0x7, 0x90), Insert(0x3000, 0x7, 0x91);
    Insert(0x10000, 0, 0xA0), Insert(0x10000, 0, 0xA1);
    const uint32_t far_node = ReadWords(Head(16) + 8, 1)[0];
    on_delete = [&] { WriteWords(cache, {1}); };
    CallThiscall(kDestroy, cache);
    EXPECT_EQ(live, std::set<uint32_t>{far_node});
}

}  // namespace TW_TEST_FILE_ID

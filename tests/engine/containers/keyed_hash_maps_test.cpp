// The keyed hash maps against host models: string maps with letter case folded for a to
// z only, the name multimap and the object map; growth of the buckets, the chain order,
// the range removals of pairs and the entries inside the routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kFindString = 0x387e0, kSetString = 0x3da20, kAddString = 0x3d150, kPair20Construct = 0x3b190,
                   kRehashA = 0x38a20, kRehashB = 0x38ae0, kPair28Destroy = 0x3b140, kRemoveChecked = 0x3db50,
                   kPair28Remove = 0x3dab0, kFindAll = 0x38700, kObjectFind = 0x38790, kObjectSet = 0x3d5a0,
                   kObjectAdd = 0x3d620, kAppendSlot16 = 0x3d6a0, kNameRehash = 0x38880, kNameAdd = 0x38900,
                   kObjectRehash = 0x38990, kHash = 0x2f6a0;
constexpr uint32_t kConstructText = 0x114a0, kStringDestroy = 0x12000, kPair20Destroy = 0x8daf0;
constexpr uint32_t kCrcTable = 0x2fa210, kEmptyText = 0x2298a8, kBucketTag = 0x22aa70;

// Letter case folded for a to z only, as the map's hash and compare see it.
std::u16string Fold(std::u16string t) {
    for (char16_t& c : t)
        if (c >= u'a' && c <= u'z') c -= 0x20;
    return t;
}

class MapTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t i = 0; i < 256; ++i) {  // the CRC table as the core start-up fills it
            uint32_t v = i << 24;
            for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
            WriteWords(kCrcTable + 4 * i, {v});
        }
        // The empty text is not a text the keys use, so reading it instead shows.
        WriteWideText(kEmptyText, u"");
        WriteText(kEmptyText + 4, "index+n<=count");  // the next text of the image, line 503's expression
        WriteWideText(kBucketTag, u"tag");
        // Counted wide strings: count = max = length + 1, or 0 and no storage for "".
        Fake(kConstructText, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string t = ReadWideText(a[0]);
            uint32_t s = c->ecx;
            if (t.empty()) {
                WriteWords(s, {0, 0, 0});
            } else {
                uint32_t data = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
                WriteWideText(data, t);
                uint32_t n = static_cast<uint32_t>(t.size() + 1);
                WriteWords(s, {data, n, n});
            }
            return s;
        }));
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx);
            // The removal's return address as a stack dump here shows it, under the pair's destroy.
            for (uint32_t at = c->esp; at < kStackTop; at += 4) {
                uint32_t word = ReadGuestU32(at);
                if (word >= kPair28Remove && word < kRemoveChecked + 0x90) {
                    removal_returns.push_back(word);
                    break;
                }
            }
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        Fake(kPair20Destroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx + 4);
            removal_returns.push_back(ReadGuestU32(c->esp));
            return 0u;
        }));
    }

    uint32_t MakeMap(uint32_t rehash) {
        uint32_t map = AllocData(20);
        WriteWords(map, {0, 0, 0, 0, 8});
        CallThiscall(rehash, map);
        return map;
    }
    uint32_t Text(const std::u16string& t) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
        WriteWideText(a, t);
        return a;
    }
    uint32_t CountedString(const std::u16string& t) {
        uint32_t s = AllocData(12);
        // An emptied string keeps a stale data pointer: only the count says it is empty.
        if (t.empty()) {
            WriteWords(s, {Text(u"Stale"), 0, 6});
            return s;
        }
        uint32_t n = static_cast<uint32_t>(t.size() + 1);
        WriteWords(s, {Text(t), n, n});
        return s;
    }
    uint32_t WordAt(uint32_t value) {
        uint32_t a = AllocData(8);
        WriteWords(a, {value});
        return a;
    }
    uint32_t Count(uint32_t map) { return ReadGuestU32(map + 4); }
    uint32_t BucketCount(uint32_t map) { return ReadGuestU32(map + 16); }
    std::u16string KeyOf(uint32_t string) {
        return ReadGuestU32(string + 4) ? ReadWideText(ReadGuestU32(string)) : std::u16string();
    }
    uint32_t Hash(const std::u16string& t) { return CallCdecl(kHash, {Text(t)}); }

    // Every pair in exactly one chain, the chain of its key's bucket, newest first.
    void CheckChains(uint32_t map, uint32_t pair_size, const std::function<uint32_t(uint32_t pair)>& hash) {
        uint32_t buckets = ReadGuestU32(map + 12), nb = BucketCount(map), pairs = ReadGuestU32(map);
        std::vector<int> seen(Count(map), 0);
        for (uint32_t b = 0; b < nb; ++b) {
            int32_t previous = INT32_MAX;
            for (uint32_t i = ReadGuestU32(buckets + 4 * b); i != 0xFFFFFFFFu; i = ReadGuestU32(pairs + pair_size * i)) {
                ASSERT_LT(i, Count(map));
                ++seen[i];
                EXPECT_EQ(hash(pairs + pair_size * i) & (nb - 1), b) << i;
                EXPECT_LT(static_cast<int32_t>(i), previous);
                previous = static_cast<int32_t>(i);
            }
        }
        for (uint32_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
    }
    void CheckStringChains(uint32_t map, uint32_t pair_size) {
        CheckChains(map, pair_size, [this](uint32_t p) { return Hash(KeyOf(p + 4)); });
    }

    std::vector<uint32_t> destroyed, removal_returns;
};

// Bucket count expected after `count` adds from 8: doubled whenever count > 2 x buckets + 8.
uint32_t ExpectedBuckets(uint32_t count) {
    uint32_t b = 8;
    for (uint32_t c = 1; c <= count; ++c)
        if (c > 2 * b + 8) b *= 2;
    return b;
}

TEST_F(MapTest, StringMapFollowsAFoldedDictionary) {
    uint32_t map = MakeMap(kRehashA);
    EXPECT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 32u);
    EXPECT_EQ(allocator_calls[0].tag, kBucketTag);
    // Keys that differ in case of a to z, in case of other letters (not folded), and "".
    std::vector<std::u16string> pool = {u"Alpha", u"ALPHA", u"alpha", u"beta", u"Beta", u"\u00e9t\u00e9", u"\u00c9T\u00c9",
                                        u"", u"gamma_1", u"GAMMA_1", u"delta"};
    for (int k = 0; k < 60; ++k) pool.push_back(u"key" + std::u16string(1, char16_t(u'a' + k % 26)) + char16_t(u'0' + k / 26));
    std::vector<std::pair<std::u16string, uint32_t>> model;  // pairs in index order
    auto model_find = [&](const std::u16string& k) -> int {
        for (size_t i = model.size(); i-- > 0;)
            if (Fold(model[i].first) == Fold(k)) return static_cast<int>(i);
        return -1;
    };
    std::mt19937 rng(52);
    for (int step = 0; step < 400; ++step) {
        const std::u16string& key = pool[rng() % pool.size()];
        uint32_t value = 0x5e700000u + static_cast<uint32_t>(step);
        bool add = rng() % 4 == 0;
        uint32_t got = CallThiscall(add ? kAddString : kSetString, map, {Text(key), WordAt(value)});
        int i = add ? -1 : model_find(key);
        if (i < 0) {
            model.push_back({key, value});
            i = static_cast<int>(model.size() - 1);
        } else {
            model[i].second = value;
        }
        ASSERT_EQ(got, ReadGuestU32(map) + 20 * static_cast<uint32_t>(i) + 16) << step;
        ASSERT_EQ(Count(map), model.size());
        EXPECT_EQ(BucketCount(map), ExpectedBuckets(Count(map)));
    }
    for (const std::u16string& key : pool) {
        int i = model_find(key);
        uint32_t got = CallThiscall(kFindString, map, {CountedString(key)});
        if (i < 0) {
            EXPECT_EQ(got, 0u);
        } else {
            ASSERT_EQ(got, ReadGuestU32(map) + 20 * static_cast<uint32_t>(i) + 16);
            EXPECT_EQ(ReadGuestU32(got), model[i].second);
        }
    }
    for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(KeyOf(ReadGuestU32(map) + 20 * i + 4), model[i].first);
    CheckStringChains(map, 20);
}

TEST_F(MapTest, StringKeysOfOneFoldedTextAreOneKeyUnlessAdded) {
    uint32_t map = MakeMap(kRehashA);
    uint32_t first = CallThiscall(kSetString, map, {Text(u"MixedKey"), WordAt(0x11)});
    EXPECT_EQ(CallThiscall(kSetString, map, {Text(u"mIXEDkEY"), WordAt(0x22)}), first);
    EXPECT_EQ(Count(map), 1u);
    EXPECT_EQ(ReadGuestU32(first), 0x22u);
    // The add does not look: a second pair, found first.
    uint32_t second = CallThiscall(kAddString, map, {Text(u"MIXEDKEY"), WordAt(0x33)});
    EXPECT_EQ(Count(map), 2u);
    EXPECT_EQ(CallThiscall(kFindString, map, {CountedString(u"mixedkey")}), second);
    // Only a to z fold.
    CallThiscall(kSetString, map, {Text(u"\u00e9"), WordAt(0x44)});
    EXPECT_EQ(CallThiscall(kFindString, map, {CountedString(u"\u00c9")}), 0u);
    // The empty key: stored with count 0, found by the empty text.
    uint32_t empty = CallThiscall(kSetString, map, {Text(u""), WordAt(0x55)});
    EXPECT_EQ(ReadWords(ReadGuestU32(map) + 20 * 3 + 4, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(CallThiscall(kFindString, map, {CountedString(u"")}), empty);
    EXPECT_EQ(CallThiscall(kSetString, map, {Text(u""), WordAt(0x66)}), empty);
    EXPECT_EQ(Count(map), 4u);
    EXPECT_EQ(ReadGuestU32(empty), 0x66u);
    CheckStringChains(map, 20);
}

TEST_F(MapTest, BucketsDoubleAtThe25th41stAnd73rdAdd) {
    uint32_t map = MakeMap(kRehashA);
    std::vector<std::u16string> keys;
    for (uint32_t n = 1; n <= 80; ++n) {
        keys.push_back(u"Name" + std::u16string(1, char16_t(u'A' + n % 26)) + std::u16string(1, char16_t(u'a' + n / 26)));
        uint32_t old_buckets = ReadGuestU32(map + 12);
        size_t calls = allocator_calls.size();
        CallThiscall(kAddString, map, {Text(keys.back()), WordAt(0x7000 + n)});
        bool grows = n == 25 || n == 41 || n == 73;
        EXPECT_EQ(BucketCount(map), ExpectedBuckets(n)) << n;
        if (grows) {
            // The rehash: a new array of 4 x buckets bytes, the old one freed after it.
            bool allocated = false, freed = false;
            for (size_t k = calls; k < allocator_calls.size(); ++k) {
                if (allocator_calls[k].slot == 0) allocated = allocator_calls[k].size == 4 * BucketCount(map);
                if (allocator_calls[k].slot == 2) freed = allocated && allocator_calls[k].block == old_buckets;
            }
            EXPECT_TRUE(freed) << n;
            for (uint32_t k = 0; k < n; ++k)
                EXPECT_EQ(ReadGuestU32(CallThiscall(kFindString, map, {CountedString(keys[k])})), 0x7001 + k) << n;
            CheckStringChains(map, 20);
        }
    }
    EXPECT_EQ(BucketCount(map), 64u);
}

TEST_F(MapTest, AddsGrowTheirArraysByTheRuleWithTheirElementSize) {
    // max 33 from the first add up to the 33rd; the 34th passes it: 34 + 102 / 8 + 32 = 78.
    struct Row {
        uint32_t add, rehash, pair_size;
    };
    for (const Row& row : {Row{kAddString, kRehashA, 20}, Row{kNameAdd, kNameRehash, 12}}) {
        uint32_t map = MakeMap(row.rehash);
        for (uint32_t n = 1; n <= 34; ++n) {
            uint32_t key = row.add == kAddString
                               ? Text(u"Grow" + std::u16string(1, char16_t(u'A' + n % 26)) + char16_t(u'a' + n / 26))
                               : WordAt(0x700 + n);
            CallThiscall(row.add, map, {key, WordAt(0x9000 + n)});
            const uint32_t max = n <= 33 ? 33 : 78;
            ASSERT_EQ(ReadWords(map + 4, 2), (std::vector<uint32_t>{n, max})) << std::hex << row.add << " " << n;
            ASSERT_EQ(heap_blocks.at(ReadGuestU32(map)), row.pair_size * max) << std::hex << row.add << " " << n;
        }
    }
    // The find-all's result array of 4-byte values: 34 values of one key cross 33 in one call.
    uint32_t names = MakeMap(kNameRehash);
    for (uint32_t n = 1; n <= 34; ++n) CallThiscall(kNameAdd, names, {WordAt(0x5E), WordAt(0x6000 + n)});
    uint32_t out = MakeArray(0, 0, 0);
    CallThiscall(kFindAll, names, {WordAt(0x5E), out});
    EXPECT_EQ(ReadWords(out + 4, 2), (std::vector<uint32_t>{34, 78}));
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(out)), 4u * 78);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(out) + 4 * 33), 0x6001u) << "the oldest value last";
}

TEST_F(MapTest, TextValuedPairsRehashAndAreRemovedWithBothStrings) {
    uint32_t map = MakeMap(kRehashB);
    // Pairs of 28 bytes written as the configuration code writes them, then relinked.
    std::vector<std::u16string> keys = {u"Zeta", u"eta", u"", u"THETA", u"iota"};
    uint32_t pairs = AllocData(28 * 8);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        uint32_t key = CountedString(keys[i]), value = CountedString(u"v");
        WriteWords(pairs + 28 * i, {0xDEAD, ReadGuestU32(key), ReadGuestU32(key + 4), ReadGuestU32(key + 8),
                                    ReadGuestU32(value), ReadGuestU32(value + 4), ReadGuestU32(value + 8)});
    }
    uint32_t old_buckets = ReadGuestU32(map + 12);
    WriteWords(map, {pairs, 5, 8});
    WriteWords(map + 16, {4});  // the caller sets the bucket count before the rehash
    CallThiscall(kRehashB, map);
    EXPECT_NE(ReadGuestU32(map + 12), old_buckets);
    EXPECT_EQ(BucketCount(map), 4u);
    CheckStringChains(map, 28);

    // Pairs 1 and 2: value then key destroyed, in ascending order; the rest moved down.
    CallThiscall(kPair28Remove, map, {1, 2});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{pairs + 28 + 16, pairs + 28 + 4, pairs + 56 + 16, pairs + 56 + 4}));
    EXPECT_EQ(removal_returns, std::vector<uint32_t>(4, 0x3db2a));
    EXPECT_EQ(Count(map), 3u);
    EXPECT_EQ(KeyOf(ReadGuestU32(map) + 28 + 4), u"THETA");
    EXPECT_TRUE(asserts.empty());
}

struct BadRange {
    int32_t first, number;
    uint32_t line;
};
TEST_F(MapTest, RangeRemovalsStopAtTheirAssertion) {
    Fake(kAssertFail, FakeThrowRoutine());
    const BadRange rows[] = {{-1, 1, 501}, {4, 0, 502}, {2, 2, 503}, {0, 4, 503}};
    for (uint32_t routine : {kRemoveChecked, kPair28Remove}) {
        for (const BadRange& r : rows) {
            uint32_t map = MakeMap(routine == kRemoveChecked ? kRehashA : kRehashB);
            uint32_t size = routine == kRemoveChecked ? 20 : 28;
            uint32_t pairs = AllocData(size * 3);
            WriteWords(map, {pairs, 3, 3});
            std::vector<uint32_t> before = ReadWords(pairs, size * 3 / 4);
            uint32_t line = 0;
            Fake(kAssertFail, [&line](GuestContext* c) {
                line = ReadGuestU32(c->esp + 12);
                EXPECT_EQ(ReadGuestU32(c->esp + 8), 0x2298e0u);
                throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
            });
            EXPECT_THROW(CallThiscall(routine, map, {static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.number)}),
                         GuestThrowReachedHost);
            ctx.esp = kStackTop;
            EXPECT_EQ(line, r.line) << r.first << " " << r.number;
            EXPECT_TRUE(destroyed.empty());
            EXPECT_EQ(ReadWords(map, 3), (std::vector<uint32_t>{pairs, 3, 3}));
            EXPECT_EQ(ReadWords(pairs, size * 3 / 4), before);
        }
    }
}

TEST_F(MapTest, WordPairRemovalDestroysEachKeyThenCloses) {
    uint32_t map = MakeMap(kRehashA);
    for (char16_t c : std::u16string(u"abcde")) CallThiscall(kAddString, map, {Text(std::u16string(1, c)), WordAt(c)});
    uint32_t pairs = ReadGuestU32(map);
    CallThiscall(kRemoveChecked, map, {1, 3});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{pairs + 24, pairs + 44, pairs + 64}));
    EXPECT_EQ(removal_returns, std::vector<uint32_t>(3, 0x3dbca));
    EXPECT_EQ(Count(map), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(map) + 20 + 16), uint32_t(u'e'));
    // Number 0 at the count: no assertion, nothing destroyed.
    destroyed.clear();
    CallThiscall(kRemoveChecked, map, {2, 0});
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(asserts.empty());
}

TEST_F(MapTest, Pair20ConstructAndPair28Destroy) {
    uint32_t pair = AllocData(20);
    WriteWords(pair, {0xAAAA0001, 0, 0, 0, 0});
    EXPECT_EQ(CallThiscall(kPair20Construct, pair, {Text(u"Key"), WordAt(0xC0FFEE)}), pair);
    EXPECT_EQ(ReadGuestU32(pair), 0xAAAA0001u);  // the next word is the caller's
    EXPECT_EQ(KeyOf(pair + 4), u"Key");
    EXPECT_EQ(ReadGuestU32(pair + 16), 0xC0FFEEu);
    uint32_t pair28 = AllocData(28);
    CallThiscall(kPair28Destroy, pair28);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{pair28 + 16, pair28 + 4}));
}

// ---- name multimap ----

TEST_F(MapTest, NameMultiMapKeepsEveryValueNewestFirst) {
    uint32_t map = MakeMap(kNameRehash);
    std::vector<std::pair<uint32_t, uint32_t>> model;
    std::mt19937 rng(7);
    for (uint32_t n = 1; n <= 80; ++n) {
        uint32_t key = 300 + rng() % 23 * 37, value = 0x4a000 + n;
        uint32_t got = CallThiscall(kNameAdd, map, {WordAt(key), WordAt(value)});
        model.push_back({key, value});
        ASSERT_EQ(got, ReadGuestU32(map) + 12 * (n - 1) + 8);
        EXPECT_EQ(BucketCount(map), ExpectedBuckets(n)) << n;
        EXPECT_EQ(ReadWords(got - 4, 2), (std::vector<uint32_t>{key, value}));
    }
    CheckChains(map, 12, [](uint32_t p) { return ReadGuestU32(p + 4); });
    for (uint32_t key : {300u, 337u, 1111u, 300u + 22 * 37}) {
        uint32_t prior = AllocData(4 * 40);
        WriteWords(prior, {0xF1F1});
        uint32_t out = MakeArray(prior, 1, 40);  // what the array held stays
        CallThiscall(kFindAll, map, {WordAt(key), out});
        std::vector<uint32_t> expected = {0xF1F1};
        for (size_t i = model.size(); i-- > 0;)
            if (model[i].first == key) expected.push_back(model[i].second);
        EXPECT_EQ(ReadWords(ReadGuestU32(out), ReadGuestU32(out + 4)), expected) << key;
    }
}

TEST_F(MapTest, RehashOfAnEmptyMapOnlyRenewsTheBuckets) {
    uint32_t map = MakeMap(kNameRehash);
    uint32_t old_buckets = ReadGuestU32(map + 12);
    WriteWords(old_buckets, {5, 6, 7, 8, 9, 10, 11, 12});
    CallThiscall(kNameRehash, map);
    uint32_t buckets = ReadGuestU32(map + 12);
    EXPECT_NE(buckets, old_buckets);
    EXPECT_EQ(ReadWords(buckets, 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, old_buckets);
    EXPECT_EQ(ReadWords(map, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// ---- object map ----

class ObjectMapTest : public MapTest {
protected:
    // An object whose table index (+4) is `index`.
    uint32_t Object(uint32_t index) {
        uint32_t o = AllocData(40);
        WriteWords(o, {0x0b1ec700, index});
        return o;
    }
    uint32_t Values(uint32_t a, uint32_t b) {
        uint32_t v = AllocData(8);
        WriteWords(v, {a, b});
        return v;
    }
};

TEST_F(ObjectMapTest, FollowsAModelKeyedByAddressAndHashedByTableIndex) {
    uint32_t map = MakeMap(kObjectRehash);
    std::vector<uint32_t> objects = {0};  // the null key
    // Several objects share a table index modulo every bucket count.
    for (uint32_t i = 0; i < 90; ++i) objects.push_back(Object(i % 3 == 0 ? 64 * i : 0x10000 + i));
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> model;
    std::mt19937 rng(3);
    for (uint32_t step = 0; step < 300; ++step) {
        uint32_t o = objects[rng() % objects.size()];
        uint32_t a = 0xA0000 + step, b = 0xB0000 + step;
        bool add = rng() % 5 == 0;
        uint32_t got = CallThiscall(add ? kObjectAdd : kObjectSet, map, {WordAt(o), Values(a, b)});
        int found = -1;
        if (!add)
            for (size_t i = model.size(); i-- > 0;)
                if (model[i].first == o) {
                    found = static_cast<int>(i);
                    break;
                }
        if (found < 0) {
            model.push_back({o, {a, b}});
            found = static_cast<int>(model.size() - 1);
        } else {
            model[found].second = {a, b};
        }
        ASSERT_EQ(got, ReadGuestU32(map) + 16 * static_cast<uint32_t>(found) + 8) << step;
        ASSERT_EQ(Count(map), model.size());
        EXPECT_EQ(BucketCount(map), ExpectedBuckets(Count(map)));
    }
    for (uint32_t o : objects) {
        int found = -1;
        for (size_t i = model.size(); i-- > 0;)
            if (model[i].first == o) {
                found = static_cast<int>(i);
                break;
            }
        uint32_t got = CallThiscall(kObjectFind, map, {WordAt(o)});
        if (found < 0) {
            EXPECT_EQ(got, 0u);
        } else {
            ASSERT_EQ(got, ReadGuestU32(map) + 16 * static_cast<uint32_t>(found) + 8);
            EXPECT_EQ(ReadWords(got, 2), (std::vector<uint32_t>{model[found].second.first, model[found].second.second}));
        }
    }
    CheckChains(map, 16, [](uint32_t p) {
        uint32_t o = ReadGuestU32(p + 4);
        return o ? ReadGuestU32(o + 4) : 0u;
    });
}

TEST_F(ObjectMapTest, NullKeyLandsInBucketZero) {
    uint32_t map = MakeMap(kObjectRehash);
    CallThiscall(kObjectAdd, map, {WordAt(Object(5)), Values(1, 2)});
    uint32_t got = CallThiscall(kObjectSet, map, {WordAt(0), Values(0x51, 0x52)});
    EXPECT_EQ(got, ReadGuestU32(map) + 16 + 8);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(map + 12)), 1u);  // bucket 0 heads pair 1
    EXPECT_EQ(CallThiscall(kObjectFind, map, {WordAt(0)}), got);
    EXPECT_EQ(CallThiscall(kObjectFind, map, {WordAt(Object(0))}), 0u);  // another object of index 0
}

TEST_F(ObjectMapTest, AppendSlotGrowsByTheRuleAndLeavesTheSlotUnwritten) {
    uint32_t data = AllocData(16 * 2);
    WriteWords(data + 16, {0x5107, 0x5107, 0x5107, 0x5107});
    uint32_t array = MakeArray(data, 1, 2);
    EXPECT_EQ(CallCdecl(kAppendSlot16, {0x99, array}), data + 16);  // the size argument is not read
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{data, 2, 2}));
    EXPECT_EQ(ReadWords(data + 16, 4), std::vector<uint32_t>(4, 0x5107));
    EXPECT_TRUE(allocator_calls.empty());
    uint32_t grown = MakeArray(0, 7, 7);
    CallCdecl(kAppendSlot16, {16, grown});
    EXPECT_EQ(ReadWords(grown + 4, 2), (std::vector<uint32_t>{8, 8 + 3 * 8 / 8 + 32}));
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(grown)), 16u * 43);
}

// ---- entries inside the routines ----

TEST_F(MapTest, EntriesInsideTheRoutines) {
    // 0x3d17b: the reallocation call of the add, elements size pushed, ecx = the map.
    uint32_t map = MakeMap(kRehashA);
    WriteWords(map + 4, {1, 33});  // count raised, max already grown
    PrepareCall({Text(u"Entry"), WordAt(0xE17)});
    guest::Push(&ctx, 0xBAD00001);  // the saved esi
    guest::Push(&ctx, 0xBAD00002);  // the saved edi
    guest::Push(&ctx, 20);
    uint32_t start = ctx.esp;
    ctx.ecx = map;
    ctx.esi = map;
    ctx.edi = 0;  // the new pair's index
    LookupGuestFunction(0x3d17b)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4 + 8 + 4 + 8);
    EXPECT_EQ(ctx.esi, 0xBAD00001u);
    EXPECT_EQ(ctx.edi, 0xBAD00002u);
    EXPECT_EQ(ctx.eax, ReadGuestU32(map) + 16);
    EXPECT_EQ(ReadGuestU32(CallThiscall(kFindString, map, {CountedString(u"ENTRY")})), 0xE17u);

    // Find-all: the walk's test (eax = a pair index) and the append (ebx = a pair).
    uint32_t names = MakeMap(kNameRehash);
    for (uint32_t v : {0x61u, 0x62u, 0x63u}) CallThiscall(kNameAdd, names, {WordAt(v == 0x62 ? 9 : 7), WordAt(v)});
    uint32_t key = WordAt(7);
    auto enter = [&](uint32_t entry, uint32_t eax, uint32_t ebx) {
        uint32_t out = MakeArray(0, 0, 0);
        PrepareCall({key, out});
        guest::PushArgs(&ctx, 0xBAD0000D, 0xBAD0000E, 0xBAD0000B);  // edi, esi, ebx saved
        uint32_t at = ctx.esp;
        ctx.esi = names;
        ctx.edi = key;
        ctx.eax = eax;
        ctx.ebx = ebx;
        ctx.ecx = 0x0C0C0C0C;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, at + 12 + 4 + 8);
        EXPECT_EQ(ctx.ebx, 0xBAD0000Bu);
        return ReadWords(ReadGuestU32(out), ReadGuestU32(out + 4));
    };
    EXPECT_EQ(enter(0x38713, 2, 0x0B0B0B0B), (std::vector<uint32_t>{0x63, 0x61}));
    EXPECT_EQ(enter(0x38713, 0xFFFFFFFF, 0), std::vector<uint32_t>{});
    // The append of pair 1 (key 9, value 0x62), then on along its chain.
    uint32_t pair1 = ReadGuestU32(names) + 12;
    std::vector<uint32_t> from_append = enter(0x38732, 0, pair1);
    ASSERT_FALSE(from_append.empty());
    EXPECT_EQ(from_append[0], 0x62u);

    // The bytes before the find-all and those before the pair-28 removal run into them.
    uint32_t out = MakeArray(0, 0, 0);
    PrepareCall({key, out});
    ctx.ecx = names;
    start = ctx.esp;
    LookupGuestFunction(0x386f1)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4 + 8);
    EXPECT_EQ(ReadWords(ReadGuestU32(out), 2), (std::vector<uint32_t>{0x63, 0x61}));
    uint32_t records = MakeArray(AllocData(56), 2, 2);
    PrepareCall({0, 1});
    ctx.ecx = records;
    start = ctx.esp;
    LookupGuestFunction(0x3daab)(&ctx);
    EXPECT_EQ(ctx.esp, start + 4 + 8);
    EXPECT_EQ(ReadGuestU32(records + 4), 1u);
}

}  // namespace

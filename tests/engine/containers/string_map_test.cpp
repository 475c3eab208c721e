// The string pair map against a model kept in the test (a to z folded keys, the newest
// equal key first, buckets by the hash over a CRC table built here), through the real
// string, array, hash, rehash and serialisation routines; and the counted wide string
// copies.
#include <functional>
#include <random>
#include <string>

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// kSetAtChain lies inside kSet, at the point where the search of a bucket's chain begins.
constexpr uint32_t kConstruct = 0x9b890, kReset = 0x997b0, kSet = 0x98600, kSetAtChain = 0x9861d, kAdd = 0x977e0,
                   kPairsEmpty = 0x98690, kAssign = 0x986e0, kCopyAssign = 0x9b6e0, kSerialize = 0x997d0,
                   kArchiveOp = 0x9b710, kDestroy = 0x9b750;
constexpr uint32_t kCrcTable = 0x2fa210;

// Folds a to z, then feeds the low and the high byte of each 16-bit unit through the table. An
// empty key hashes to 0 and so falls in bucket 0.
uint32_t ModelHash(const std::u16string& key, const std::vector<uint32_t>& table) {
    uint32_t h = 0;
    for (char16_t ch : key) {
        uint32_t u = ch;
        if (u >= 'a' && u <= 'z') u -= 32;
        h = (h >> 8) ^ table[(h ^ u) & 0xff];
        h = (h >> 8) ^ table[(h ^ (u >> 8)) & 0xff];
    }
    return h;
}
// Must fold just as the hash does: two keys that meet but hashed differently would be looked for
// in different buckets.
bool KeysMeet(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Compares the map in guest memory with a plain vector of pairs. The map is five words: pairs,
// count, max, buckets and bucket count. A pair takes 28 bytes: the index of the next pair in its
// chain, the key string at +4 and the value string at +16.
struct StringMapTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t i = 0; i < 256; ++i) {
            // Table entries are built from the top bit down with the CRC-32 polynomial: 1 starts
            // as 0x01000000, reaches 0x80000000 after seven shifts and becomes 0x04C11DB7 at the
            // eighth. The hash shifts right all the same, so the model has to do so too.
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table.push_back(c);
            // The guest gets the same entries as the model, otherwise the bucket checks would
            // compare two different hashes.
            WriteWords(kCrcTable + 4 * i, {c});
        }
        WriteWideText(0x2298a8, u"");
        WriteText(0x22aa70, "string map buckets");
        WriteText(0x24a1c0, "string_map_serialize");
    }
    uint32_t Text(const std::u16string& s) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    uint32_t NewMap() {
        const uint32_t m = AllocData(20);
        // Junk in all five words shows that the constructor sets them itself and does not count on
        // zeroed memory.
        WriteWords(m, {0xDDDD0000, 0xDDDD0004, 0xDDDD0008, 0xDDDD000C, 0xDDDD0010});
        EXPECT_EQ(CallThiscall(kConstruct, m), m);
        EXPECT_EQ(ReadWords(m, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(m + 16), 8u);
        return m;
    }
    // The count is tested first, so the data word of an empty string is not followed.
    std::u16string StringAt(uint32_t s) {
        return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s));
    }
    // The map holds exactly the model's pairs in index order, and every chain lists its
    // bucket's pairs newest first.
    void ExpectMatches(uint32_t m, const std::vector<std::pair<std::u16string, std::u16string>>& model,
                       uint32_t bucket_count) {
        // Stops here on a mismatch, because the loops below take their limits from the model and
        // would read past the guest's pairs.
        ASSERT_EQ(ReadGuestU32(m + 4), model.size());
        ASSERT_EQ(ReadGuestU32(m + 16), bucket_count);
        const uint32_t pairs = ReadGuestU32(m);
        for (size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(StringAt(pairs + 28 * i + 4), model[i].first) << i;
            EXPECT_EQ(StringAt(pairs + 28 * i + 16), model[i].second) << i;
        }
        // The bucket is the hash masked by the bucket count - 1, which works because the count is
        // a power of two. The model is walked from its end, so the wanted indices come newest
        // first.
        for (uint32_t b = 0; b < bucket_count; ++b) {
            std::vector<uint32_t> want, got;
            for (size_t i = model.size(); i-- > 0;)
                if ((ModelHash(model[i].first, table) & (bucket_count - 1)) == b) want.push_back(i);
            // The limit on the length ends a chain that loops back on itself, so a broken link
            // fails the comparison and does not hang the test.
            for (uint32_t i = ReadGuestU32(ReadGuestU32(m + 12) + 4 * b); i != 0xFFFFFFFFu && got.size() <= model.size();
                 i = ReadGuestU32(pairs + 28 * i))
                got.push_back(i);
            EXPECT_EQ(got, want) << "bucket " << b;
        }
    }
    std::vector<uint32_t> table;
};

TEST_F(StringMapTest, RandomSetsAndAddsFollowTheModel) {
    // Holds both cases of three letters, an accented pair that must stay apart, and the two
    // characters next to a to z.
    const std::u16string letters[] = {u"a", u"A", u"b", u"Z", u"z", u"\u00c9", u"\u00e9", u"7", u"{", u"`"};
    // A fixed seed makes the same operations run each time.
    std::mt19937 rng(156);
    for (int round = 0; round < 4; ++round) {
        const uint32_t m = NewMap();
        std::vector<std::pair<std::u16string, std::u16string>> model;
        uint32_t buckets = 8;
        for (int op = 0; op < 90; ++op) {
            std::u16string key;
            // Keys of 0 to 2 letters: 1 + 10 + 100 = 111 spellings, few enough for 90 operations
            // to meet earlier keys.
            for (int n = rng() % 3; n > 0; --n) key += letters[rng() % 10];
            const std::u16string value = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + op % 26)) +
                                         std::u16string(1, static_cast<char16_t>(u'0' + round));
            const bool add = rng() % 3 == 0;
            // The model's size stands for a key not found. An add keeps it, so it makes a new pair
            // even for a key that is present.
            size_t index = model.size();
            if (!add)
                for (size_t i = model.size(); i-- > 0;)
                    if (KeysMeet(model[i].first, key)) {
                        index = i;
                        break;
                    }
            if (index == model.size()) {
                model.push_back({key, value});
                // The buckets double once the count passes 2 * buckets + 8, so at pairs 25, 41 and
                // 73.
                if (model.size() > 2 * buckets + 8) buckets *= 2;
            } else {
                model[index].second = value;
            }
            const uint32_t got = CallThiscall(add ? kAdd : kSet, m, {Text(key), Text(value)});
            // Both operations return the address of the value string, 16 bytes into the pair. The
            // pairs pointer is read after the call, since a growth can move the storage.
            EXPECT_EQ(got, ReadGuestU32(m) + 28 * index + 16) << op;
        }
        ExpectMatches(m, model, buckets);
        CallThiscall(kDestroy, m);
        EXPECT_EQ(ReadWords(m, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    }
    // Keys, values, pairs and buckets of the four maps must have been given back.
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(StringMapTest, CasesKeysAndBucketGrowth) {
    const uint32_t m = NewMap();
    // 0xFFFFFFFF marks an empty bucket; 0 would mean pair 0.
    EXPECT_EQ(ReadWords(ReadGuestU32(m + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    CallThiscall(kSet, m, {Text(u"Door"), Text(u"one")});
    CallThiscall(kSet, m, {Text(u"dOOR"), Text(u"two")});            // a-z case meets
    CallThiscall(kSet, m, {Text(u"\u00c9"), Text(u"upper")});
    CallThiscall(kSet, m, {Text(u"\u00e9"), Text(u"lower")});        // outside a-z it does not
    // The second set replaced the value but kept the key as first spelled, "Door".
    std::vector<std::pair<std::u16string, std::u16string>> model{{u"Door", u"two"}, {u"\u00c9", u"upper"},
                                                                 {u"\u00e9", u"lower"}};
    ExpectMatches(m, model, 8);
    // An empty key lies in bucket 0; an add of an existing key makes the newer pair, which
    // a set then updates.
    CallThiscall(kAdd, m, {Text(u""), Text(u"e1")});
    CallThiscall(kAdd, m, {Text(u"door"), Text(u"three")});
    const uint32_t set = CallThiscall(kSet, m, {Text(u"DOOR"), Text(u"four")});
    // The newer of the two equal keys is pair 4, so the value lies at 28 * 4 + 16 = 128; pair 0
    // keeps "two".
    EXPECT_EQ(set, ReadGuestU32(m) + 28 * 4 + 16);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(m + 12)), 3u);
    model.push_back({u"", u"e1"});
    model.push_back({u"door", u"four"});
    ExpectMatches(m, model, 8);
    // Pairs 25 and 41 double the buckets.
    for (int i = 5; i < 41; ++i) {
        // The last character runs from '5' to 'X', without small letters, so folding cannot make
        // two of these keys equal.
        const std::u16string key = u"k" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        CallThiscall(kAdd, m, {Text(key), Text(u"x")});
        model.push_back({key, u"x"});
        // i + 1 is the count after the add. 25 exceeds 2 * 8 + 8 = 24, and 41 exceeds 2 * 16 + 8 =
        // 40.
        const uint32_t want = i + 1 < 25 ? 8 : i + 1 < 41 ? 16 : 32;
        ASSERT_EQ(ReadGuestU32(m + 16), want) << i + 1;
    }
    ExpectMatches(m, model, 32);
    // The reset keeps nothing and goes back to 8 buckets.
    CallThiscall(kReset, m);
    // An empty model also checks that the eight buckets hold just the end mark.
    ExpectMatches(m, {}, 8);
    CallThiscall(kDestroy, m);
}

TEST_F(StringMapTest, SetEntersAtTheChainTestWithItsRegisters) {
    const uint32_t m = NewMap();
    CallThiscall(kAdd, m, {Text(u"alpha"), Text(u"1")});
    CallThiscall(kAdd, m, {Text(u"beta"), Text(u"2")});
    // The chain starts at pair 1, the map in edi, the key in ebp, the value above the
    // four saved registers.
    const uint32_t value = Text(u"new");
    PrepareCall({Text(u"BETA"), value});
    // The four registers the routine saves on entry, pushed by hand because this entry comes after
    // those pushes.
    for (uint32_t r : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    // The index that the skipped steps would have found for the key's bucket.
    ctx.ebx = 1;
    ctx.edi = m;
    ctx.ebp = Text(u"Beta");
    // esi and ecx hold junk: the routine has to load both before it uses them.
    ctx.esi = 0x5E5E5E5E;
    ctx.ecx = 0xC0C0C0C0;
    LookupGuestFunction(kSetAtChain)(&ctx);
    // Pair 1 has its value at 28 + 16 = 44, so the existing pair was updated and no new one made.
    EXPECT_EQ(ctx.eax, ReadGuestU32(m) + 28 + 16);
    EXPECT_EQ(StringAt(ReadGuestU32(m) + 28 + 16), u"new");
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esp, kStackTop);
    CallThiscall(kDestroy, m);
}

TEST_F(StringMapTest, CopiesAndSelfAssignment) {
    const uint32_t a = NewMap();
    std::vector<std::pair<std::u16string, std::u16string>> model;
    // Thirty adds over 26 letters repeat the first four keys, so the copies must also keep the
    // order of equal keys. 30 pairs need 16 buckets.
    for (int i = 0; i < 30; ++i) {
        const std::u16string key(1, static_cast<char16_t>(u'a' + i % 26));
        CallThiscall(kAdd, a, {Text(key + u"q"), Text(u"w")});
        model.push_back({key + u"q", u"w"});
    }
    const std::vector<uint32_t> before = ReadWords(a, 5);
    EXPECT_EQ(CallThiscall(kAssign, a, {a}), a);
    // The same words, pointers included: nothing was freed or allocated again.
    EXPECT_EQ(ReadWords(a, 5), before);
    ExpectMatches(a, model, 16);
    // The plain assignment copies the pairs with their next words and leaves the buckets;
    // the copy assignment takes the source's bucket count and rehashes.
    const uint32_t b = NewMap();
    CallThiscall(kAdd, b, {Text(u"old"), Text(u"gone")});
    const uint32_t b_buckets = ReadGuestU32(b + 12);
    EXPECT_EQ(CallThiscall(kAssign, b, {a}), b);
    EXPECT_EQ(ReadGuestU32(b + 12), b_buckets);
    EXPECT_EQ(ReadGuestU32(b + 16), 8u);
    // The max is the source's count, without its growth slack.
    EXPECT_EQ(ReadGuestU32(b + 8), 30u);
    // These next words belong to the 16-bucket chains of the source while the target still has 8
    // buckets, so lookups must wait for a rehash.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(ReadGuestU32(ReadGuestU32(b) + 28 * i), ReadGuestU32(ReadGuestU32(a) + 28 * i));
    EXPECT_EQ(CallThiscall(kCopyAssign, b, {a}), b);
    ExpectMatches(b, model, 16);
    // Emptying keeps room for the slack.
    CallThiscall(kPairsEmpty, b, {3});
    // The call sets the count to 0 and the max to the slack of 3.
    EXPECT_EQ(ReadWords(b + 4, 2), (std::vector<uint32_t>{0, 3}));
    CallThiscall(kDestroy, a);
    CallThiscall(kDestroy, b);
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(StringMapTest, SerialisationRoundTripAndStaleChains) {
    const uint32_t m = NewMap();
    // The first two keys meet after folding; both are kept because they are added, the second
    // being the newer.
    std::vector<std::pair<std::u16string, std::u16string>> model{{u"Key", u"Val"}, {u"key", u"\u0416"}, {u"", u"e"}};
    for (auto& [k, v] : model) CallThiscall(kAdd, m, {Text(k), Text(v)});
    const uint32_t save = MakeArchive(false, true);
    EXPECT_EQ(CallCdecl(kSerialize, {save, m}), save);
    ASSERT_FALSE(archive_counts.empty());
    // The archive is told the bytes used, 3 pairs or 84, and the bytes held, 33 pairs or 924. The
    // first add brought the max to 1 + 0 + 32 = 33.
    EXPECT_EQ(archive_counts[0], (std::pair<uint32_t, uint32_t>{3 * 28, 33 * 28}));
    // The stream: the count, then key and value of each pair (8-bit for a positive count,
    // 16-bit for a negative one).
    const std::vector<uint8_t> want{3, 4, 'K', 'e', 'y', 0, 4, 'V', 'a', 'l', 0, 4, 'k', 'e', 'y', 0,
                                    0x82, 0x16, 0x04, 0, 0, 0, 2, 'e', 0};
    EXPECT_EQ(archive_bytes, want);
    // Loading through the serialiser alone: the pairs, but the chains as they were.
    const uint32_t l = NewMap();
    CallThiscall(kAdd, l, {Text(u"stale"), Text(u"s")});
    const std::vector<uint32_t> stale_buckets = ReadWords(ReadGuestU32(l + 12), 8);
    const uint32_t load = MakeArchive(true, false);
    // The saved bytes are read from their start by each loading archive, so the position goes back
    // first.
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(kSerialize, {load, l}), load);
    EXPECT_EQ(ReadGuestU32(l + 4), 3u);
    // The bucket heads still describe the pair that was replaced, so the map cannot be searched
    // until it is rehashed.
    EXPECT_EQ(ReadWords(ReadGuestU32(l + 12), 8), stale_buckets);
    // The archive operation rebuilds them.
    const uint32_t l2 = NewMap();
    archive_read_position = 0;
    const uint32_t load2 = MakeArchive(true, false);
    EXPECT_EQ(CallCdecl(kArchiveOp, {load2, l2}), load2);
    ExpectMatches(l2, model, 8);
    const uint32_t set = CallThiscall(kSet, l2, {Text(u"KEY"), Text(u"z")});
    // The rebuilt chain puts pair 1 before pair 0, so the set finds the newer key.
    EXPECT_EQ(set, ReadGuestU32(l2) + 28 + 16);
    for (uint32_t x : {m, l, l2}) CallThiscall(kDestroy, x);
}

// Loading into storage that still holds old words: each appended slot's key and value
// start empty (the fake heap refuses to reallocate a stale character block), and its next
// word stays as it was.
TEST_F(StringMapTest, LoadingStartsEachSlotsStringsEmptyAndKeepsItsNext) {
    const uint32_t m = NewMap();
    const std::vector<std::pair<std::u16string, std::u16string>> model{{u"one", u"1"}, {u"two", u"22"}, {u"", u"3"}};
    for (auto& [k, v] : model) CallThiscall(kAdd, m, {Text(k), Text(v)});
    const uint32_t save = MakeArchive(false, true);
    CallCdecl(kSerialize, {save, m});
    const uint32_t l = NewMap();
    // Emptying with a slack of 4 leaves storage for four pairs with none in use, more than the
    // three to be loaded.
    CallThiscall(kPairsEmpty, l, {4});
    // Each of the 28 words gets its own value, so a kept word also shows its place: pair i starts
    // at word 7 * i.
    for (uint32_t w = 0; w < 4 * 7; ++w) WriteGuestU32(ReadGuestU32(l) + 4 * w, 0xDEAD0000 + w);
    const uint32_t load = MakeArchive(true, false);
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(kSerialize, {load, l}), load);
    ASSERT_EQ(ReadGuestU32(l + 4), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t pair = ReadGuestU32(l) + 28 * i;
        // The next word is left for a rehash to fill in; loading does not write it.
        EXPECT_EQ(ReadGuestU32(pair), 0xDEAD0000 + 7 * i) << i;
        EXPECT_EQ(StringAt(pair + 4), model[i].first) << i;
        EXPECT_EQ(StringAt(pair + 16), model[i].second) << i;
    }
}

// A pair whose value cannot be built (its 22-byte storage request throws) gives its
// already built key back: the construction from texts and the copy construction alike.
TEST_F(StringMapTest, APairWhoseValueThrowsDestroysItsKey) {
    const uint32_t source = AllocData(28);
    WriteWords(source, {0x0BADBEEF, 0, 0, 0, 0, 0, 0});
    // Key and value are built before the allocator slot is replaced below, so that these requests
    // succeed.
    CallThiscall(0x114a0, source + 4, {Text(u"key")});
    CallThiscall(0x114a0, source + 16, {Text(u"ten chars!")});
    // Ten characters and a terminator make 11 units or 22 bytes; "key" needs 8, so the size alone
    // tells the value's request from the key's.
    const uint32_t key = Text(u"key"), value = Text(u"ten chars!");
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t reallocate = ReadGuestU32(vtable + 4);
    // The chain's head before the construction, set afresh for each row; the fake reads it by
    // reference when it runs.
    uint32_t head = 0;
    WriteGuestU32(vtable + 4, FakeAt([&, reallocate](GuestContext* c) {
                      // On the stack are the return address, the block and then the size at +8.
                      // Other sizes go on to the real routine.
                      if (ReadGuestU32(c->esp + 8) != 22) return LookupGuestFunction(reallocate)(c);
                      // The host frames up to the caller's run as the search passes them (the
                      // string routines' own frames have handlers this test does not link).
                      const uint32_t record = AllocData(32);
                      WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
                      // Goes from the innermost registration out to the row's starting head, so
                      // frames outside the construction are left alone.
                      for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
                          if (ReadGuestU32(r + 4) == guest::kHostUnwindActionHandler)
                              guest::CallCdecl(c, 0xFE00FFF4, ReadGuestU32(r + 4), record, r, 0u, 0u);
                      // Leaves the translated code by a host exception, since the interrupted
                      // construction must not go on.
                      throw GuestThrowReachedHost{0, 0, 0};
                  }));
    // Both rows take the key first and fail at the value; the copy takes its texts from the source
    // pair.
    const std::pair<const char*, std::function<void(uint32_t)>> rows[] = {
        {"from texts", [&](uint32_t pair) { CallThiscall(0x965d0, pair, {key, value}); }},
        {"copy", [&](uint32_t pair) { CallThiscall(0x96630, pair, {source}); }},
    };
    for (const auto& [name, construct] : rows) {
        SCOPED_TRACE(name);
        const uint32_t pair = AllocData(28);
        WriteWords(pair, {0xC0C0C0C0, 0, 0, 0, 0, 0, 0});
        const size_t live = heap_blocks.size();
        head = ReadGuestU32(kpcr);
        EXPECT_THROW(construct(pair), GuestThrowReachedHost);
        // The host exception passed over the guest code that unlinks its registrations, so the
        // head is put back by hand.
        WriteGuestU32(kpcr, head);
        EXPECT_EQ(ReadWords(pair + 4, 3), (std::vector<uint32_t>{0, 0, 0}));  // the key destroyed
        EXPECT_EQ(heap_blocks.size(), live);                                  // and its storage freed
    }
}

TEST_F(StringMapTest, SerialiseGuardNamesItself) {
    const uint32_t m = NewMap();
    CallThiscall(kAdd, m, {Text(u"a"), Text(u"b")});
    const uint32_t save = MakeArchive(false, true);
    // The archive's byte-count slot is the stand-in an exception passes from.
    WriteGuestU32(ReadGuestU32(save) + 20, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuardsAt(c, 5);
                      return c->eax;
                  })));
    // The guard must report itself with the text at 0x24a1c0, which SetUp wrote there.
    ExpectGuardedRoutinesNameThemselves({{"string_map_serialize", 0x24a1c0, 5, [&] {
                                              CallCdecl(kSerialize, {save, m});
                                          }}});
}

// ---- counted wide strings ----

constexpr uint32_t kWideAssign = 0x948f0, kArrayCopy = 0x96330, kArrayCopyClosing = 0x96413, kAssign4 = 0x96430,
                   kForward = 0x966e0;

using WideStringCopyTest = StringMapTest;

TEST_F(WideStringCopyTest, AssignKeepsExactCapacityAndTheTerminator) {
    // Makes a string with extra units of slack: the header is filled in first, then the resize
    // gives it a block for max units of 2 bytes.
    auto make = [&](const std::u16string& s, uint32_t extra) {
        const uint32_t str = MakeArray(0, static_cast<uint32_t>(s.empty() ? 0 : s.size() + 1),
                                       static_cast<uint32_t>(s.empty() ? 0 : s.size() + 1) + extra);
        CallThiscall(0x30330, str, {2});
        if (!s.empty()) WriteWideText(ReadGuestU32(str), s);
        return str;
    };
    struct Row {
        std::u16string dest, source;
        uint32_t dest_extra;
    };
    // The rows empty a string, fill an empty one, shrink one with slack and grow one. "long
    // destination" has count 17 and max 26 and must end with 3 and 3 for "ab".
    for (const Row& r : {Row{u"abc", u"", 0}, Row{u"", u"xyz", 0}, Row{u"long destination", u"ab", 9},
                         Row{u"q", u"odd length!", 0}}) {
        const uint32_t d = make(r.dest, r.dest_extra), s = make(r.source, 0);
        const uint32_t old_block = ReadGuestU32(d);
        EXPECT_EQ(CallThiscall(kWideAssign, d, {s}), d);
        // The old address must be gone even where the new text is shorter, so the storage is
        // exchanged and not reused.
        EXPECT_EQ(heap_blocks.count(old_block), 0u);  // reallocated, to 0 bytes as well
        const uint32_t count = r.source.empty() ? 0 : static_cast<uint32_t>(r.source.size() + 1);
        EXPECT_EQ(ReadWords(d + 4, 2), (std::vector<uint32_t>{count, count}));
        if (count != 0) {
            EXPECT_EQ(ReadWideText(ReadGuestU32(d)), r.source);
            EXPECT_EQ(heap_blocks[ReadGuestU32(d)], 2 * count);
        }
    }
    // The slack of 7 shows that self-assignment returns early: going through the copy would cut
    // max from 12 to 5.
    const uint32_t self = make(u"self", 7);
    const std::vector<uint32_t> before = ReadWords(self, 3);
    EXPECT_EQ(CallThiscall(kWideAssign, self, {self}), self);
    EXPECT_EQ(ReadWords(self, 3), before);
}

TEST_F(WideStringCopyTest, ArrayCopiesTakeTheSourceCount) {
    // Room for 40 with 3 in use shows that the copy takes the count as its max and not the
    // source's room.
    const uint32_t source = MakeArray(0, 3, 40);
    CallThiscall(0x30330, source, {12});
    const std::u16string texts[] = {u"one", u"", u"three"};
    for (int i = 0; i < 3; ++i) {
        const uint32_t e = ReadGuestU32(source) + 12 * i;
        // New storage may hold old words, which the string constructor could take for a block, so
        // the header is cleared first.
        WriteWords(e, {0, 0, 0});
        if (!texts[i].empty()) CallThiscall(0x114a0, e, {Text(texts[i])});
    }
    const uint32_t copy = AllocData(12);
    // The copy is a constructor, so it has to ignore whatever the header held.
    WriteWords(copy, {0xAAAA0000, 0xAAAA0004, 0xAAAA0008});
    EXPECT_EQ(CallThiscall(kArrayCopy, copy, {source}), copy);
    EXPECT_EQ(ReadWords(copy + 4, 2), (std::vector<uint32_t>{3, 3}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StringAt(ReadGuestU32(copy) + 12 * i), texts[i]);
    // The closing steps: eax = esi, then edi, esi, ebx popped in that order.
    PrepareCall({source});
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = copy;
    // Junk in two of the saved registers shows that they come back from the stack; esi holds the
    // result until eax has taken it.
    ctx.ebx = ctx.edi = 0x77777777;
    LookupGuestFunction(kArrayCopyClosing)(&ctx);
    EXPECT_EQ(ctx.eax, copy);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // The 4-byte assignment: the source's words, max = count; an empty source empties.
    const uint32_t words = MakeArray(0, 4, 4);
    CallThiscall(0x30330, words, {4});
    WriteWords(ReadGuestU32(words), {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    // Larger than the source, so count and max both have to come down from 9 to 4.
    const uint32_t dest = MakeArray(0, 9, 9);
    CallThiscall(0x30330, dest, {4});
    EXPECT_EQ(CallThiscall(kAssign4, dest, {words}), dest);
    EXPECT_EQ(ReadWords(dest + 4, 2), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(ReadWords(ReadGuestU32(dest), 4), ReadWords(ReadGuestU32(words), 4));
    const uint32_t empty = MakeArray(0, 0, 0);
    EXPECT_EQ(CallThiscall(kAssign4, dest, {empty}), dest);
    EXPECT_EQ(ReadWords(dest + 4, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(CallThiscall(kAssign4, words, {words}), words);
    // Self-assignment must not empty the array before copying from it.
    EXPECT_EQ(ReadGuestU32(words + 4), 4u);
    // The forwarder is the 4-byte array destructor.
    CallThiscall(kForward, words);
    // The header is cleared along with the storage, so no pointer to the freed block remains.
    EXPECT_EQ(ReadWords(words, 3), (std::vector<uint32_t>{0, 0, 0}));
}

}  // namespace TW_TEST_FILE_ID

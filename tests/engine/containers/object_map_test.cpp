// The object-keyed hash map against a host multimap of the same keys, its growth and
// rehash points, the chained lookup over member tables and the pair-array serialisers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kFind = 0x1a660, kFindValue = 0x1a6b0, kAdd = 0x1a700, kSet = 0x1ac50, kChain = 0x1a820,
                   kPairs = 0x1acd0, kKeys = 0x1ae50, kRehash = 0x167a0;

struct ObjectMapTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // archive_compact_index: the i32 as four bytes either way.
        Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compacts.push_back(a[1]);
                 call_returns.push_back({kCompactCall, ReadGuestU32(c->esp)});
                 if (ReadGuestU32(a[0] + 16)) {
                     uint32_t v = 0;
                     for (int i = 0; i < 4; ++i) v |= uint32_t{archive_bytes[archive_read_position++]} << (8 * i);
                     WriteGuestU32(a[1], v);
                 } else {
                     for (int i = 0; i < 4; ++i) archive_bytes.push_back(static_cast<uint8_t>(ReadGuestU32(a[1]) >> (8 * i)));
                 }
                 return a[0];
             }));
    }
    // A map at `at` (or new) with `buckets` empty buckets.
    uint32_t NewMap(uint32_t buckets, uint32_t at = 0) {
        uint32_t map = at ? at : AllocData(20);
        WriteWords(map, {0, 0, 0, 0, buckets});
        CallThiscall(kRehash, map);
        return map;
    }
    uint32_t Key(uint32_t index) {
        uint32_t k = AllocData(8);
        WriteWords(k, {0x7ab1e000, index});
        return k;
    }
    uint32_t Word(uint32_t v) {
        uint32_t w = AllocData(4);
        WriteGuestU32(w, v);
        return w;
    }
    // Notes the return address of every call through archive slots 1, 5 and 6 before the
    // slot runs; the compact-index fake notes its own as kCompactCall.
    void NoteSlotReturns(uint32_t archive) {
        for (uint32_t slot : {1u, 5u, 6u}) {
            uint32_t at = ReadGuestU32(archive) + 4 * slot, original = ReadGuestU32(at);
            WriteGuestU32(at, FakeAt([this, slot, original](GuestContext* c) {
                              call_returns.push_back({slot, ReadGuestU32(c->esp)});
                              guest::TailCall(c, original);
                          }));
        }
    }
    static constexpr uint32_t kCompactCall = 100;
    std::vector<uint32_t> compacts;
    std::vector<std::pair<uint32_t, uint32_t>> call_returns;  // (slot or kCompactCall, return address)
};

TEST_F(ObjectMapTest, AgreesWithAHostMapOnRandomKeys) {
    std::mt19937 rng(34);
    uint32_t map = NewMap(8);
    std::vector<uint32_t> keys{0};
    for (int i = 0; i < 40; ++i) keys.push_back(Key(rng() % 64));  // indices collide on purpose
    std::map<uint32_t, uint32_t> host;  // the last value added or set per key
    for (int step = 0; step < 300; ++step) {
        uint32_t k = keys[rng() % keys.size()], v = rng();
        uint32_t word = CallThiscall(rng() % 2 ? kAdd : kSet, map, {Word(k), Word(v)});
        EXPECT_EQ(ReadGuestU32(word), v);
        host[k] = v;
    }
    for (uint32_t k : keys) {
        auto it = host.find(k);
        uint32_t word = CallThiscall(kFind, map, {Word(k)});
        uint32_t value = CallThiscall(kFindValue, map, {Word(k)});
        if (it == host.end()) {
            EXPECT_EQ(word, 0u);
            EXPECT_EQ(value, 0u);
        } else {
            EXPECT_EQ(ReadGuestU32(word), it->second);
            EXPECT_EQ(value, it->second);
        }
    }
    EXPECT_EQ(CallThiscall(kFindValue, map, {Word(Key(99))}), 0u);
}

TEST_F(ObjectMapTest, GrowthAndTheRehashPoint) {
    uint32_t map = NewMap(8);
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < 25; ++i) keys.push_back(Key(i));
    CallThiscall(kAdd, map, {Word(keys[0]), Word(100)});
    EXPECT_EQ(ReadWords(map + 4, 2), (std::vector<uint32_t>{1, 33}));
    for (uint32_t i = 1; i < 24; ++i) CallThiscall(kAdd, map, {Word(keys[i]), Word(100 + i)});
    EXPECT_EQ(ReadGuestU32(map + 16), 8u);
    uint32_t old_buckets = ReadGuestU32(map + 12);
    CallThiscall(kAdd, map, {Word(keys[24]), Word(124)});
    EXPECT_EQ(ReadGuestU32(map + 16), 16u);
    EXPECT_NE(ReadGuestU32(map + 12), old_buckets);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(CallThiscall(kFindValue, map, {Word(keys[i])}), 100 + i);
    // Two adds of one key: the later heads its chain, set changes only it.
    uint32_t count = ReadGuestU32(map + 4);
    CallThiscall(kAdd, map, {Word(keys[3]), Word(777)});
    EXPECT_EQ(CallThiscall(kFindValue, map, {Word(keys[3])}), 777u);
    CallThiscall(kSet, map, {Word(keys[3]), Word(888)});
    EXPECT_EQ(ReadGuestU32(map + 4), count + 1);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(map) + 12 * 3 + 8), 103u);
}

TEST_F(ObjectMapTest, ChainedFindSkipsZeroValues) {
    auto table = [&](uint32_t next) {
        uint32_t t = AllocData(64);
        WriteGuestU32(t + 16, next);
        NewMap(8, t + 40);
        return t;
    };
    uint32_t third = table(0), second = table(third), first = table(second);
    uint32_t k = Key(5), other = Key(13);
    CallThiscall(kAdd, first + 40, {Word(k), Word(0)});
    CallThiscall(kAdd, second + 40, {Word(other), Word(9)});
    CallThiscall(kAdd, third + 40, {Word(k), Word(0x51)});
    EXPECT_EQ(CallThiscall(kChain, first, {k}), 0x51u);
    // Only the pair that heads the key's chain counts: a 0 there moves on to the next
    // record, past an older non-zero pair of the same key.
    CallThiscall(kAdd, second + 40, {Word(k), Word(0x77)});
    CallThiscall(kAdd, second + 40, {Word(k), Word(0)});
    EXPECT_EQ(CallThiscall(kChain, second, {k}), 0x51u);
    EXPECT_EQ(CallThiscall(kChain, first, {other}), 9u);
    EXPECT_EQ(CallThiscall(kChain, first, {Key(6)}), 0u);
    EXPECT_EQ(CallThiscall(kChain, 0, {k}), 0u);
}

TEST_F(ObjectMapTest, PairArraysRoundTrip) {
    uint32_t map = NewMap(8);
    std::vector<uint32_t> keys{Key(1), Key(2), 0};
    for (uint32_t i = 0; i < 3; ++i) CallThiscall(kAdd, map, {Word(keys[i]), Word(0xA0 + i)});
    uint32_t saver = MakeArchive(false, true);
    EXPECT_EQ(CallCdecl(kPairs, {saver, map}), saver);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{36, 33 * 12}}));
    uint32_t data = ReadGuestU32(map);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, data + 4}, {6, data + 16}, {6, data + 28}}));
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{3, 0, 0, 0, 0xA0, 0, 0, 0, 0xA1, 0, 0, 0, 0xA2, 0, 0, 0}));
    // Loading: max = n, then n pairs, each key a reference and each value four bytes.
    uint32_t loader = MakeArchive(true, false);
    uint32_t back = NewMap(8);
    archive_refs.clear();
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(kPairs, {loader, back}), loader);
    EXPECT_EQ(ReadWords(back + 4, 2), (std::vector<uint32_t>{3, 3}));
    uint32_t bd = ReadGuestU32(back);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, bd + 4}, {6, bd + 16}, {6, bd + 28}}));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU32(bd + 12 * i + 8), 0xA0 + i);
    // The keys form moves no values; n = 0 leaves an empty array of max 0.
    archive_bytes.clear();
    archive_refs.clear();
    EXPECT_EQ(CallCdecl(kKeys, {saver, map}), saver);
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(archive_refs.size(), 3u);
    archive_bytes = {0, 0, 0, 0};
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(kKeys, {loader, back}), loader);
    EXPECT_EQ(ReadWords(back + 4, 2), (std::vector<uint32_t>{0, 0}));
}

// Every call's return address, per form and direction, for two pairs: the archive's
// slots and the compact index (the reallocations are direct calls).
TEST_F(ObjectMapTest, PairSerialisersPushEachCallsReturnAddress) {
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t C = kCompactCall;
    struct Case {
        uint32_t entry;
        bool loading;
        Calls want;
    } cases[] = {
        {kPairs, false, {{5, 0x1ad1c}, {C, 0x1adc4}, {6, 0x1adeb}, {1, 0x1adfb}, {6, 0x1adeb}, {1, 0x1adfb}}},
        {kPairs, true, {{5, 0x1ad1c}, {C, 0x1ad31}, {6, 0x1adab}, {1, 0x1adb8}, {6, 0x1adab}, {1, 0x1adb8}}},
        {kKeys, false, {{5, 0x1ae9c}, {C, 0x1af28}, {6, 0x1af48}, {6, 0x1af48}}},
        {kKeys, true, {{5, 0x1ae9c}, {C, 0x1aead}, {6, 0x1af1c}, {6, 0x1af1c}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry << (c.loading ? " loading" : " saving"));
        uint32_t map = NewMap(8);
        CallThiscall(kAdd, map, {Word(Key(1)), Word(0xB1)});
        CallThiscall(kAdd, map, {Word(Key(2)), Word(0xB2)});
        uint32_t archive = MakeArchive(c.loading, !c.loading);
        NoteSlotReturns(archive);
        archive_bytes = {2, 0, 0, 0, 0xC1, 0, 0, 0, 0xC2, 0, 0, 0};
        archive_read_position = 0;
        call_returns.clear();
        EXPECT_EQ(CallCdecl(c.entry, {archive, map}), archive);
        EXPECT_EQ(call_returns, c.want);
    }
}

// Secondary entries, each with the registers and frame of its place.
TEST_F(ObjectMapTest, SecondaryEntries) {
    uint32_t map = NewMap(8);
    uint32_t k = Key(3);
    CallThiscall(kAdd, map, {Word(k), Word(0x33)});
    // 0x1a6b2: al ANDed with 4, eax the key's address.
    uint32_t kw = ((AllocData(512) + 255) & ~255u) + 4;  // low byte 4: the AND keeps it
    WriteGuestU32(kw, k);
    PrepareCall({0xBAD});
    ctx.ecx = map;
    ctx.eax = kw | 3;
    LookupGuestFunction(0x1a6b2)(&ctx);
    EXPECT_EQ(ctx.eax, 0x33u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // 0x1a775: the new pair's index into bucket eax, then the rest of the add.
    PrepareCall({0, 0});
    guest::Push(&ctx, kSentinelEsi);
    guest::Push(&ctx, kSentinelEdi);
    ctx.esi = map;
    ctx.edi = ReadGuestU32(map);  // pair 0
    ctx.edx = ReadGuestU32(map + 12);
    ctx.eax = 5;
    ctx.ecx = 0;
    LookupGuestFunction(0x1a775)(&ctx);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(map + 12) + 20), 0u);
    EXPECT_EQ(ctx.eax, ReadGuestU32(map) + 8);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // 0x1a82c with SF = OF: a byte add, then the key hash of table esi for key edi; the
    // decoded pair step yields the word 20 bytes past the match.
    uint32_t t = AllocData(64);
    NewMap(8, t + 40);
    CallThiscall(kAdd, t + 40, {Word(k), Word(0x44)});
    CallThiscall(kAdd, t + 40, {Word(Key(4)), Word(0x55)});
    uint32_t spot = AllocData(4);
    WriteGuestU8(spot, 0x10);
    PrepareCall({k});
    guest::Push(&ctx, kSentinelEsi);
    guest::Push(&ctx, kSentinelEdi);
    ctx.esi = t;
    ctx.edi = k;
    ctx.eax = spot - 0x0574ff85u;
    ctx.edx = 0x22;
    ctx.cf = 1;
    ctx.sf = ctx.of = 0;
    LookupGuestFunction(0x1a82c)(&ctx);
    EXPECT_EQ(ReadGuestU8(spot), 0x33u);
    EXPECT_EQ(ctx.eax, 0x55u);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1a82c with SF != OF: straight to the pair step at edx + 4 x ecx, no byte add; a
    // match there yields the word 20 bytes on; a miss (pair 1 holds another key) follows
    // the chain and then the next record, where the match again yields the next pair's value.
    const uint32_t tail = AllocData(64);
    WriteGuestU32(tail + 16, 0);
    NewMap(8, tail + 40);
    uint32_t k2 = Key(11);
    CallThiscall(kAdd, tail + 40, {Word(k2), Word(0x66)});
    CallThiscall(kAdd, tail + 40, {Word(Key(12)), Word(0x77)});
    struct PairStepCase { uint32_t key, index, expected; };
    for (const PairStepCase& c : {PairStepCase{k, 0, 0x55}, PairStepCase{k2, 1, 0x77}}) {
        WriteGuestU32(t + 16, tail);
        WriteGuestU8(spot, 0x10);
        PrepareCall({c.key});
        guest::Push(&ctx, kSentinelEsi);
        guest::Push(&ctx, kSentinelEdi);
        ctx.esi = t;
        ctx.edi = c.key;
        ctx.edx = ReadGuestU32(t + 40);
        ctx.ecx = 3 * c.index;
        ctx.eax = spot - 0x0574ff85u;
        ctx.sf = 1;
        ctx.of = 0;
        LookupGuestFunction(0x1a82c)(&ctx);
        EXPECT_EQ(ReadGuestU8(spot), 0x10u);
        EXPECT_EQ(ctx.eax, c.expected);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    WriteGuestU32(t + 16, 0);
    // The byte-count call through slot 5 (edx = the vtable), noting its arguments, its this
    // and the try state it runs under.
    uint32_t saver = MakeArchive(false, true);
    struct CountCall { uint32_t used, allocated, self, state, handler; };
    std::vector<CountCall> count_calls;
    WriteGuestU32(ReadGuestU32(saver) + 20, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      count_calls.push_back({a[0], a[1], c->ecx, ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 8)});
                      return c->eax;
                  })));
    // Each serialiser whole: its own frame handler, try level 0, the byte counts of the map.
    struct Whole { uint32_t entry, handler; };
    for (const Whole& w : {Whole{kPairs, 0x199b10}, Whole{kKeys, 0x199b20}}) {
        SCOPED_TRACE(w.entry);
        count_calls.clear();
        WriteGuestU32(map + 4, 0);  // no pairs to walk
        EXPECT_EQ(CallCdecl(w.entry, {saver, map}), saver);
        ASSERT_EQ(count_calls.size(), 1u);
        EXPECT_EQ(count_calls[0].used, 0u);
        EXPECT_EQ(count_calls[0].allocated, 12 * ReadGuestU32(map + 8));
        EXPECT_EQ(count_calls[0].state, 0u);
        EXPECT_EQ(count_calls[0].handler, w.handler);
        WriteGuestU32(map + 4, 1);
    }
    count_calls.clear();
    // 0x1ad15 (inside the try-state store): two byte additions at eax, then the count call
    // itself, its arguments pushed and ecx loaded before the store.
    PrepareCall({saver, map});
    guest::GuardFrameEnter(&ctx, 0x199b10, 12);
    ctx.ebx = saver;
    ctx.esi = map;
    ctx.edx = ReadGuestU32(saver);
    guest::Push(&ctx, 0x6262);  // bytes allocated
    guest::Push(&ctx, 0x5151);  // bytes used
    ctx.ecx = saver;
    ctx.eax = spot;
    WriteGuestU32(spot, 0x04);
    LookupGuestFunction(0x1ad15)(&ctx);
    EXPECT_EQ(ReadGuestU8(spot), static_cast<uint8_t>(0x04 + 2 * (spot & 0xFF)));
    ASSERT_EQ(count_calls.size(), 1u);
    EXPECT_EQ(count_calls[0].used, 0x5151u);
    EXPECT_EQ(count_calls[0].allocated, 0x6262u);
    EXPECT_EQ(ctx.eax, saver);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esp, kStackTop - 8);  // cdecl: the two arguments stay
    // 0x1ae82: the push of eax as the allocated bytes, before the used bytes, ecx and the
    // try-state store.
    PrepareCall({saver, map});
    guest::GuardFrameEnter(&ctx, 0x199b20, 12);
    ctx.edi = saver;
    ctx.esi = map;
    ctx.edx = ReadGuestU32(saver);
    ctx.eax = 0x1234;
    ctx.ecx = 0x0BAD0BAD;
    count_calls.clear();
    LookupGuestFunction(0x1ae82)(&ctx);
    ASSERT_EQ(count_calls.size(), 1u);
    EXPECT_EQ(count_calls[0].used, 12 * ReadGuestU32(map + 4));
    EXPECT_EQ(count_calls[0].allocated, 0x1234u);
    EXPECT_EQ(count_calls[0].self, saver);
    EXPECT_EQ(count_calls[0].state, 0u);  // inside the try block
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    // 0x1ad8c: loading, the grown max in ecx and the new index in edi.
    uint32_t loader = MakeArchive(true, false);
    uint32_t back = NewMap(8);
    archive_bytes = {0x77, 0, 0, 0};
    archive_read_position = 0;
    PrepareCall({1, 0});
    guest::GuardFrameEnter(&ctx, 0x199b10, 12);
    ctx.ebx = loader;
    ctx.esi = back;
    WriteGuestU32(back + 4, 1);
    ctx.edi = 0;
    ctx.ecx = 40;
    archive_refs.clear();
    LookupGuestFunction(0x1ad8c)(&ctx);
    EXPECT_EQ(ReadWords(back + 4, 2), (std::vector<uint32_t>{1, 40}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(back) + 8), 0x77u);
    EXPECT_EQ(archive_refs.size(), 1u);
}

// The reallocations, the rehash and the set's add are direct calls: the allocator notes the
// live stack at each of its calls, where the return addresses of the calls that led to it
// lie in order (innermost first). A load whose reference reader lowers pairs.max reaches
// the growth call of each serialiser.
TEST_F(ObjectMapTest, DirectCallsPushTheirReturnAddresses) {
    std::vector<std::vector<uint32_t>> stacks;
    uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    for (uint32_t slot : {0u, 1u}) {
        uint32_t original = ReadGuestU32(vtable + 4 * slot);
        WriteGuestU32(vtable + 4 * slot, FakeAt([this, &stacks, original](GuestContext* c) {
                          stacks.push_back(ReadWords(c->esp, (kStackTop - c->esp) / 4));
                          guest::TailCall(c, original);
                      }));
    }
    // Whether one noted stack holds `chain` in order, from the allocator's caller outwards.
    auto seen = [&stacks](std::vector<uint32_t> chain) {
        for (const std::vector<uint32_t>& stack : stacks) {
            size_t next = 0;
            for (uint32_t word : stack)
                if (next < chain.size() && word == chain[next]) ++next;
            if (next == chain.size()) return true;
        }
        return false;
    };
    constexpr uint32_t kReallocSlotReturn = 0x30378, kRehashAllocateReturn = 0x167ba;
    uint32_t map = NewMap(8);
    CallThiscall(kSet, map, {Word(Key(1)), Word(0x11)});
    EXPECT_TRUE(seen({kReallocSlotReturn, 0x1a730, 0x1aca0}));
    for (uint32_t i = 2; i <= 25; ++i) CallThiscall(kAdd, map, {Word(Key(i)), Word(i)});
    EXPECT_TRUE(seen({kRehashAllocateReturn, 0x1a793}));

    struct Load { uint32_t entry, empty_return, grow_return; };
    for (const Load& l : {Load{kPairs, 0x1ad59, 0x1ad98}, Load{kKeys, 0x1aece, 0x1af09}}) {
        SCOPED_TRACE(testing::Message() << std::hex << l.entry);
        uint32_t back = NewMap(8);
        uint32_t loader = MakeArchive(true, false);
        uint32_t at = ReadGuestU32(loader) + 4 * 6, original = ReadGuestU32(at);
        auto lowered = std::make_shared<bool>(false);
        WriteGuestU32(at, FakeAt([back, original, lowered](GuestContext* c) {
                          if (!*lowered) WriteGuestU32(back + 8, 0);  // the next pair grows the array
                          *lowered = true;
                          guest::TailCall(c, original);
                      }));
        archive_bytes = {2, 0, 0, 0, 0xC1, 0, 0, 0, 0xC2, 0, 0, 0};
        archive_read_position = 0;
        stacks.clear();
        EXPECT_EQ(CallCdecl(l.entry, {loader, back}), loader);
        EXPECT_EQ(ReadWords(back + 4, 2), (std::vector<uint32_t>{2, 34}));
        EXPECT_TRUE(seen({kReallocSlotReturn, l.empty_return}));
        EXPECT_TRUE(seen({kReallocSlotReturn, l.grow_return}));
    }
}

// 0x1aee2 (keys form, loading loop): cl ORed into the byte at ebp - 0x37c4feb5, then the
// count update with ebx the new index and eax the max; the loop finishes from there.
TEST_F(ObjectMapTest, KeysLoadEntryAtTheCountUpdate) {
    uint32_t loader = MakeArchive(true, false);
    uint32_t back = NewMap(8);
    CallThiscall(kAdd, back, {Word(Key(5)), Word(0x55)});  // one pair loaded so far
    PrepareCall({2, 1});                         // n = 2, i = 1
    guest::GuardFrameEnter(&ctx, 0x199b20, 12);
    uint32_t spot = ctx.ebp - 0x37c4feb5u;
    CommitGuestRange(spot & ~0xFFFu, 0x2000);
    WriteGuestU8(spot, 0x41);
    ctx.edi = loader;
    ctx.esi = back;
    ctx.ebx = 1;
    ctx.eax = 1;
    ctx.ecx = 0x0806;
    archive_refs.clear();
    LookupGuestFunction(0x1aee2)(&ctx);
    EXPECT_EQ(ReadGuestU8(spot), 0x47u);
    EXPECT_EQ(ReadWords(back + 4, 2), (std::vector<uint32_t>{2, 34}));  // grown by the rule of add
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, ReadGuestU32(back) + 16}}));
    EXPECT_EQ(ctx.eax, loader);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
}

}  // namespace

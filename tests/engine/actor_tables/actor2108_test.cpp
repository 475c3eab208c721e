// The entry-table actor class actor2108: its getters, resize and setters over the real
// array growth and destructors, its destructors, deletes, construction and link.
#include <algorithm>
#include <random>
#include <tuple>

#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the code under test. Two are entries beside or inside another function:
// kCapacityTail lies 4 bytes into the code at kCapacity, and kDestroy12Lead 2 bytes ahead of
// kDestroy12. The tests enter them through LookupGuestFunction with registers set by hand.
constexpr uint32_t kCapacity = 0x8ce10, kCapacityTail = 0x8ce14, kLink = 0x8cf00, kResize = 0x8d010,
                   kDestroy12Lead = 0x8d1be, kDestroy12 = 0x8d1c0, kDestroy2044 = 0x8d3d0, kDelete2044 = 0x8d450,
                   kDelete2108 = 0x8d4d0, kDestroy2108 = 0x8d500, kConstruct = 0x8d580;
// Callees outside this class. SetUp replaces all five with recording fakes, so the tests see which
// were called, in what order and on which object, without running their real bodies.
constexpr uint32_t kActor2044Construct = 0xb69c0, kConditionalDestroy = 0x36cb0, kVectorDestroy = 0x18fc22,
                   kWideStringDestroy = 0x12000, kActor1172BDestroy = 0x6df40;

// One table: getter, setter, inline base, overflow array, entry size.
struct Table {
    // Offsets are in bytes from the actor. The overflow offset points at three words: data
    // pointer, count, max. Entries 0 to 15 are inline and entry i from 16 on is overflow element i
    // - 16.
    uint32_t getter, setter, inline_base, overflow, size;
};
// The rows are tables A, B and C. Their inline parts are adjacent, 1296 + 16 * 12 = 1488 and 1488
// + 16 * 12 = 1680, so a store one entry too far in A would land in B's entry 0.
constexpr Table kTables[] = {{0x8ce20, 0x8d270, 1296, 2044, 12},
                             {0x8ce70, 0x8d2f0, 1488, 2056, 12},
                             {0x8cec0, 0x8d370, 1680, 2068, 4}};

// Runs the guest functions on hand-built actors and keeps a log of faked calls and of the guard
// frames they ran under. Tests clear these logs just before the call they measure, because
// building an actor or filling an array can add entries.
struct Actor2108Test : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t a : {kConditionalDestroy, kWideStringDestroy, kActor1172BDestroy, kActor2044Construct})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     // These callees take no stack arguments, so the object is read from ecx.
                     // Returning ecx gives the construct fake the usual constructor result.
                     calls.push_back({a, c->ecx});
                     RecordFrame(a);
                     return c->ecx;
                 }));
        Fake(kVectorDestroy, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Logs the first stack argument as the object, since this helper gets the array's
                 // address there and not in ecx. The full argument list is kept for the destructor
                 // test.
                 calls.push_back({kVectorDestroy, a[0]});
                 RecordFrame(kVectorDestroy);
                 vector_args = a;
                 return 0u;
             }));
    }
    // The innermost guard frame a callee runs under: (callee, frame handler, try level).
    void RecordFrame(uint32_t callee) {
        // The first word at kpcr is the head of the exception frame chain. In a frame, +4 is the
        // handler, which identifies the function that owns it, and +8 is its current try level.
        const uint32_t frame = ReadGuestU32(kpcr);
        frames.push_back({callee, ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
    }
    std::vector<std::vector<uint32_t>> frames;
    // Each word holds 0xA0000000 plus its own offset, so a stray write shows up and an unexpected
    // value tells where it came from. The overflow words must then be zeroed, or the pattern would
    // be taken for a data pointer and counts.
    uint32_t NewActor() {
        const uint32_t a = AllocData(2108);
        for (uint32_t w = 0; w < 2108; w += 4) WriteWords(a + w, {0xA0000000u + w});
        for (const Table& t : kTables) WriteWords(t.overflow + a, {0, 0, 0});
        return a;
    }
    // An overflow array of `count` elements with room for `max`, each word distinctive.
    void Fill(uint32_t actor, const Table& t, uint32_t count, uint32_t max) {
        // The storage has to come from the guest allocator, because resize and the destructors
        // hand it back there. The pattern also carries the table's offset, so words of A, B and C
        // can't be confused.
        const uint32_t data = AllocHeap(max * t.size);
        for (uint32_t w = 0; w < max * t.size; w += 4) WriteWords(data + w, {0xD0000000u + t.overflow * 0x1000 + w});
        WriteWords(actor + t.overflow, {data, count, max});
    }
    uint32_t AllocHeap(uint32_t bytes) {
        // Calls the first slot of the guest allocator's vtable, reached through the global pointer
        // to the allocator object. The destructor test relies on the same table: slot 1 resizes a
        // block and slot 2, at +8, frees it.
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {bytes, 0x231348});
    }
    std::vector<uint32_t> Counts(uint32_t actor) {
        return {ReadGuestU32(actor + 2048), ReadGuestU32(actor + 2060), ReadGuestU32(actor + 2072)};
    }
    std::vector<uint32_t> vector_args;
    // The size that a deleting destructor handed to mem_free_guarded with the block: its
    // call's words (return address, block, size) stay on the guest stack after it.
    uint32_t FreedSize(uint32_t block, uint32_t free_return) {
        // Works only because popped words are not erased. It looks for the return address followed
        // by the block and takes the next word as the size; 0 means no such call was found.
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4)
            if (ReadGuestU32(a) == free_return && ReadGuestU32(a + 4) == block) return ReadGuestU32(a + 8);
        return 0;
    }
    // Must run before a call whose leftovers FreedSize will search, or the words of an earlier
    // delete could match if the allocator hands out the same block again.
    void ClearStack() {
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0);
    }
};

TEST_F(Actor2108Test, GettersAddressInlineThenOverflowElseEntryZero) {
    EXPECT_EQ(CallCdecl(kCapacity), 1024u);
    const uint32_t actor = NewActor();
    for (const Table& t : kTables) {
        SCOPED_TRACE(testing::Message() << std::hex << t.getter);
        const uint32_t base = actor + t.inline_base;
        // Empty overflow: 16 is entry 0.
        for (auto [index, want] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {0, base}, {15, base + 15 * t.size}, {16, base}, {0xFFFFFFFF, base}, {0x80000000, base}})
            EXPECT_EQ(CallThiscall(t.getter, actor, {index}), want) << index;
        // Count 3 with room for 5 shows that the getter is bounded by the count, not the max:
        // index 18 is element 2, while 19 would fit in the storage yet falls back to entry 0.
        Fill(actor, t, 3, 5);
        const uint32_t data = ReadGuestU32(actor + t.overflow);
        for (auto [index, want] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {16, data}, {18, data + 2 * t.size}, {19, base}, {0xFFFFFFFF, base}, {0x7FFFFFFF, base}})
            EXPECT_EQ(CallThiscall(t.getter, actor, {index}), want) << index;
    }
    // The entry inside the capacity's return is table A's getter.
    ctx.ecx = actor;
    // Index 17 is overflow element 1, hence data + 12 in the check. eax is primed with an
    // unrelated value so that the result must come from the getter.
    PrepareCall({17});
    ctx.eax = 0x5EEDu;
    LookupGuestFunction(kCapacityTail)(&ctx);
    EXPECT_EQ(ctx.eax, ReadGuestU32(actor + 2044) + 12);
}

// Resize takes the last element's index, not a count, and applies it to all three arrays: n gives
// n + 1 elements. For n = 40 that is 41, and the max is 41 + 123 / 8 + 32 = 41 + 15 + 32 = 88.
TEST_F(Actor2108Test, ResizeCountsGrowthAndZeroing) {
    // From empty: resize(0) gives one zeroed element each, resize(40) counts 41 and max 88.
    for (auto [n, count, max] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{0, 1, 33}, {40, 41, 88}}) {
        const uint32_t actor = NewActor();
        CallThiscall(kResize, actor, {n});
        for (const Table& t : kTables) {
            EXPECT_EQ(ReadGuestU32(actor + t.overflow + 4), count);
            EXPECT_EQ(ReadGuestU32(actor + t.overflow + 8), max);
            const uint32_t data = ReadGuestU32(actor + t.overflow);
            for (uint32_t w = 0; w < count * t.size; w += 4) ASSERT_EQ(ReadGuestU32(data + w), 0u);
        }
        const uint32_t element = CallThiscall(kTables[0].getter, actor, {16});
        EXPECT_EQ(element, ReadGuestU32(actor + 2044));
    }
    // Random counts against the growth formula: max = count + 3 count / 8 + 32 when the
    // new count is above max; elements from the old count on zeroed, earlier ones kept.
    std::mt19937 rng(161);
    for (int i = 0; i < 300; ++i) {
        const uint32_t actor = NewActor();
        const uint32_t c0 = rng() % 40, max0 = c0 + rng() % 20, n = rng() % 80;
        for (const Table& t : kTables) Fill(actor, t, c0, max0);
        // Fill allocates through the same allocator, so its calls must be dropped before the
        // resize is counted.
        allocator_calls.clear();
        CallThiscall(kResize, actor, {n});
        const uint32_t count = n + 1;
        const uint32_t want_max = static_cast<int32_t>(count) > static_cast<int32_t>(max0)
                                      ? count + static_cast<uint32_t>(static_cast<int32_t>(3 * count) / 8) + 32
                                      : max0;
        // Growth always yields a max above the old one, so a changed max means one allocator call
        // per array, three in all. An array that already has room makes none.
        EXPECT_EQ(allocator_calls.size(), want_max != max0 ? 3u : 0u);
        for (const Table& t : kTables) {
            ASSERT_EQ(ReadGuestU32(actor + t.overflow + 4), count);
            ASSERT_EQ(ReadGuestU32(actor + t.overflow + 8), want_max);
            const uint32_t data = ReadGuestU32(actor + t.overflow);
            // Covers the larger of the old and new counts, because shrinking leaves the storage as
            // it was. With c0 = 10 and n = 4 the count drops to 5, but elements 5 to 9 must still
            // hold their pattern.
            for (uint32_t w = 0; w < std::max(count, c0) * t.size; w += 4) {
                const uint32_t want = w < c0 * t.size ? 0xD0000000u + t.overflow * 0x1000 + w : 0u;
                ASSERT_EQ(ReadGuestU32(data + w), want) << c0 << " " << n << " " << w;
            }
        }
    }
}

TEST_F(Actor2108Test, SettersStoreInlineOrGrowAllThreeTables) {
    const uint32_t value = AllocData(12);
    WriteWords(value, {0x7A11E001, 0x7A11E002, 0x7A11E003});
    for (size_t k = 0; k < 3; ++k) {
        const Table& t = kTables[k];
        SCOPED_TRACE(testing::Message() << std::hex << t.setter);
        const uint32_t actor = NewActor();
        auto expect_entry = [&](uint32_t at) {
            for (uint32_t w = 0; w < t.size; w += 4) EXPECT_EQ(ReadGuestU32(at + w), 0x7A11E001u + w / 4);
        };
        // A negative index is clamped to entry 0, so the comparison in the setter is signed.
        // Neither this store nor the one at 15 may touch the overflow counts.
        CallThiscall(t.setter, actor, {static_cast<uint32_t>(-5), value});
        expect_entry(actor + t.inline_base);
        CallThiscall(t.setter, actor, {15, value});
        expect_entry(actor + t.inline_base + 15 * t.size);
        EXPECT_EQ(Counts(actor), (std::vector<uint32_t>{0, 0, 0}));
        // Index 16 is the first one outside the inline part. Storing it through any one setter
        // resizes all three arrays to one element; the other two tables get a zeroed element, not
        // the value.
        CallThiscall(t.setter, actor, {16, value});
        EXPECT_EQ(Counts(actor), (std::vector<uint32_t>{1, 1, 1}));
        expect_entry(ReadGuestU32(actor + t.overflow));
        for (size_t o = 0; o < 3; ++o) {
            if (o != k) {
                EXPECT_EQ(ReadGuestU32(ReadGuestU32(actor + kTables[o].overflow)), 0u);
            }
        }
        // A word beyond the entry stays.
        EXPECT_EQ(ReadGuestU32(actor + t.inline_base + 16 * t.size), 0xA0000000u + t.inline_base + 16 * t.size);
    }
    // An index inside the overflow arrays stores without a resize.
    {
        const uint32_t actor = NewActor();
        for (const Table& t : kTables) Fill(actor, t, 3, 3);
        allocator_calls.clear();
        // Index 18 is element 2, the last of the three, at byte 24. The read from data + 12
        // therefore shows element 1 untouched, followed by the three stored words.
        CallThiscall(kTables[0].setter, actor, {18, value});
        EXPECT_EQ(Counts(actor), (std::vector<uint32_t>{3, 3, 3}));
        EXPECT_TRUE(allocator_calls.empty());
        const uint32_t data = ReadGuestU32(actor + 2044);
        EXPECT_EQ(ReadWords(data + 12, 6), (std::vector<uint32_t>{0xD0000000u + 2044 * 0x1000 + 12,
                                                                   0xD0000000u + 2044 * 0x1000 + 16,
                                                                   0xD0000000u + 2044 * 0x1000 + 20, 0x7A11E001,
                                                                   0x7A11E002, 0x7A11E003}));
    }
    // Entry 40 of C with counts 3: counts 25, elements 3..24 zeroed, then C[24] set.
    const uint32_t actor = NewActor();
    for (const Table& t : kTables) Fill(actor, t, 3, 3);
    CallThiscall(kTables[2].setter, actor, {40, value});
    EXPECT_EQ(Counts(actor), (std::vector<uint32_t>{25, 25, 25}));
    for (const Table& t : kTables) {
        const uint32_t data = ReadGuestU32(actor + t.overflow);
        EXPECT_EQ(ReadGuestU32(data), 0xD0000000u + t.overflow * 0x1000);
        for (uint32_t w = 3 * t.size; w < 25 * t.size; w += 4) {
            const uint32_t want = (&t == &kTables[2] && w == 24 * 4) ? 0x7A11E001u : 0u;
            ASSERT_EQ(ReadGuestU32(data + w), want) << w;
        }
    }
}

TEST_F(Actor2108Test, DestroyReleasesTheOverflowArraysThenTheParent) {
    for (bool grown : {false, true}) {
        SCOPED_TRACE(grown);
        const uint32_t actor = NewActor();
        std::vector<uint32_t> data;
        if (grown)
            for (const Table& t : kTables) {
                Fill(actor, t, 2, 4);
                data.push_back(ReadGuestU32(actor + t.overflow));
            }
        calls.clear();
        allocator_calls.clear();
        CallThiscall(kDestroy2108, actor);
        EXPECT_EQ(ReadGuestU32(actor), 0x2472f0u);  // actor2044's vtable last
        // C, then B, then A (each storage shrunk by the removal, then freed); never-grown
        // arrays free nothing.
        std::vector<uint32_t> shrunk;
        size_t freed = 0;
        for (const AllocatorCall& a : allocator_calls) {
            // Slot 1 calls are matched by block to prove the release order, C to A, since data was
            // collected in table order. Slot 2 calls are only counted.
            if (a.slot == 1) shrunk.push_back(a.block);
            if (a.slot == 2) ++freed;
        }
        EXPECT_EQ(shrunk, (grown ? std::vector<uint32_t>{data[2], data[1], data[0]} : std::vector<uint32_t>{}));
        EXPECT_EQ(freed, grown ? 3u : 0u);
        for (const Table& t : kTables) EXPECT_EQ(ReadWords(actor + t.overflow, 3), (std::vector<uint32_t>{0, 0, 0}));
        // The first kConditionalDestroy comes from actor2108's destructor and the second from
        // actor2044's, both on the same actor. The parent's members follow, and its own base comes
        // last.
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, actor},
                                                                    {kConditionalDestroy, actor},
                                                                    {kVectorDestroy, actor + 1916},
                                                                    {kWideStringDestroy, actor + 1176},
                                                                    {kActor1172BDestroy, actor}}));
        EXPECT_EQ(vector_args, (std::vector<uint32_t>{actor + 1916, 12, 8, 0x1af90}));
    }
    // Each destructor's frame counts the members still to be destroyed: actor2108's three
    // arrays over actor2044's eight strings (+1916) and string (+1176).
    const uint32_t actor = NewActor();
    frames.clear();
    CallThiscall(kDestroy2108, actor);
    // The handler tells the two destructors apart: 0x19f562 is actor2108's frame and 0x19f51e
    // actor2044's. The level drops before each member's destructor is called, so an unwind would
    // not destroy that member twice; at 0xFFFFFFFF nothing is left for the frame.
    EXPECT_EQ(frames, (std::vector<std::vector<uint32_t>>{{kConditionalDestroy, 0x19f562, 3},
                                                          {kConditionalDestroy, 0x19f51e, 2},
                                                          {kVectorDestroy, 0x19f51e, 1},
                                                          {kWideStringDestroy, 0x19f51e, 0},
                                                          {kActor1172BDestroy, 0x19f51e, 0xFFFFFFFF}}));
    // The two bytes before the 12-byte destructor run into it.
    const uint32_t array = MakeArray(0, 0, 7);
    ctx.ecx = array;
    PrepareCall({});
    LookupGuestFunction(kDestroy12Lead)(&ctx);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(CallThiscall(kDestroy12, MakeArray(0, 0, 9)), 0u);
    // The 12-byte destructor frees the storage under its own frame.
    const uint32_t grown = NewActor();
    Fill(grown, kTables[1], 2, 4);
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t real_free = ReadGuestU32(allocator_vtable + 8);
    // Wraps the allocator's free slot: it notes the current guard frame, then forwards to the real
    // function with the same context, so the block is still released.
    WriteWords(allocator_vtable + 8, {FakeAt([this, real_free](GuestContext* c) {
                   RecordFrame(0x8d1c0);
                   LookupGuestFunction(real_free)(c);
               })});
    frames.clear();
    CallThiscall(kDestroy12, grown + kTables[1].overflow);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][1], 0x19f4d8u);
    EXPECT_EQ(ReadWords(grown + kTables[1].overflow, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Actor2108Test, DeletesFreeWhenBitZeroIsSet) {
    // free_return is the address just after the free call inside each deleting destructor, which
    // ties a match in FreedSize to that very call.
    for (auto [entry, size, free_return] :
         std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{kDelete2044, 2044, 0x8d46a}, {kDelete2108, 2108, 0x8d4ea}})
        for (uint32_t flags : {0u, 1u, 2u, 3u}) {
            // The instance in the allocator's heap, freed through mem_free_guarded.
            const uint32_t actor = AllocHeap(size);
            for (const Table& t : kTables) WriteWords(actor + t.overflow, {0, 0, 0});
            allocator_calls.clear();
            ClearStack();
            // Only bit 0 decides: flags 2 destroys the object but keeps the block, and 3 acts like
            // 1. The actor's address is returned in either case.
            EXPECT_EQ(CallThiscall(entry, actor, {flags}), actor);
            EXPECT_EQ(heap_blocks.count(actor), (flags & 1) ? 0u : 1u);
            EXPECT_EQ(FreedSize(actor, free_return), (flags & 1) ? size : 0u);
            // Both entries end with actor2044's vtable, as actor2108's destructor finishes in its
            // parent's. For odd flags this reads the block after its release, so it depends on the
            // freed guest memory keeping its first word.
            EXPECT_EQ(ReadGuestU32(actor), 0x2472f0u);
        }
}

TEST_F(Actor2108Test, ConstructorEmptiesTheOverflowArrays) {
    calls.clear();
    // A null actor is returned as it is, without calling the parent's constructor.
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    EXPECT_TRUE(calls.empty());
    const uint32_t actor = NewActor();
    EXPECT_EQ(CallCdecl(kConstruct, {actor}), actor);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kActor2044Construct, actor}}));
    EXPECT_EQ(ReadGuestU32(actor), 0x2473e0u);
    // The nine words from 2044 to 2079 are the three arrays' data, count and max. The words on
    // either side must keep NewActor's pattern, which holds here because the parent's constructor
    // is a fake.
    for (uint32_t w = 2044; w < 2080; w += 4) EXPECT_EQ(ReadGuestU32(actor + w), 0u) << w;
    EXPECT_EQ(ReadGuestU32(actor + 2040), 0xA0000000u + 2040);
    EXPECT_EQ(ReadGuestU32(actor + 2080), 0xA0000000u + 2080);
}

TEST_F(Actor2108Test, LinkRegistersTheParentThenFillsTheRecord) {
    constexpr uint32_t kActor2044Global = 0x448ba4, kActor2108Global = 0x4483cc;
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    FakeClass(kActor2044Global, 0xb6a50, 0xb68b0);
    for (uint32_t init : {0u, 1u}) {
        // Each pass starts with the class globals at zero, so the link has to obtain the classes
        // again and cannot reuse those of the pass before.
        for (uint32_t g : {kRootGlobal, kMetaclassGlobal, kActor2044Global}) WriteWords(g, {0});
        initialised = init;
        const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
        // A placeholder that the link must overwrite with the root class, so a skipped store can't
        // pass.
        WriteWords(record + 1184, {0xDEAD1184});
        WriteWords(kActor2108Global, {record});
        registered.clear();
        calls.clear();
        CallCdecl(kLink);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0xb6a50, 0x230498}));  // actor2044 first, engine text
        EXPECT_EQ(ReadWords(record + 36, 2),
                  (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), ReadGuestU32(kActor2044Global)}));
        // Guards the comparison above: without it, a parent global left at zero would match a zero
        // in the record.
        EXPECT_NE(ReadGuestU32(kActor2044Global), 0u);
        EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kRootGlobal));
        // The record is filled in both passes, but it is registered at once only when the
        // initialised flag is set.
        EXPECT_EQ(registered, (init ? std::vector<uint32_t>{record} : std::vector<uint32_t>{}));
    }
}

}  // namespace TW_TEST_FILE_ID

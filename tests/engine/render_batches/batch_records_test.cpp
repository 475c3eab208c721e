// Batch records and item pools: construction, growth of the entry array under the
// runtime's array iterators, clearing, popping and counting items, releasing entries
// (render_batch_entry_construct, render_batch_set_construct, render_batch_array_grow,
// render_batch_array_clear_items, render_batch_set_clear_items, render_bucket_pop_item,
// render_batch_entry_count_items, render_batch_entry_release), and
// binding entries and taking items from pools that grow by ten
// (render_batch_set_acquire_entry, render_batch_set_release_entry, render_batch_set_take_item,
// render_bucket_take_item, render_bucket_grow).
#include <random>

#include "render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

class BatchTest : public RenderDeviceTest {
protected:
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }

    // A batch set with buckets of the given item counts (each with room for its items).
    uint32_t MakeSet(std::initializer_list<uint32_t> item_counts, uint32_t kind = 0) {
        uint32_t set = AllocData(64);
        CallThiscall(kSetConstruct, set);   // no entry (-1), no bucket
        uint32_t b = 0;
        for (uint32_t n : item_counts) {
            uint32_t bucket = AllocData(128);
            uint32_t items = n ? AllocData(240 * n) : 0;
            for (uint32_t i = 0; i < n; ++i) WriteWords(items + 240 * i + 16, {kind});
            WriteWords(bucket + 112, {n, n, items});
            WriteWords(set + 28 + 4 * b++, {bucket});
        }
        WriteWords(set + 24, {b});
        return set;
    }
    uint32_t Bucket(uint32_t set, uint32_t b) { return Word(set + 28 + 4 * b); }
    // The context's entry array, grown to `capacity` through the routine itself.
    uint32_t ContextWithEntries(uint32_t count, uint32_t capacity) {
        uint32_t c = MakeContext();
        while (Word(c + 24) < capacity) {
            WriteWords(c + 20, {Word(c + 24)});
            CallThiscall(kArrayGrow, c);
        }
        WriteWords(c + 20, {count});
        return c;
    }
};

TEST_F(BatchTest, ConstructorsClearTheirFields) {
    const uint32_t entry = AllocData(88), set = AllocData(64);
    for (uint32_t i = 0; i < 88; i += 4) WriteWords(entry + i, {0x5C5C5C5C});
    for (uint32_t i = 0; i < 64; i += 4) WriteWords(set + i, {0x5C5C5C5C});
    EXPECT_EQ(CallThiscall(kEntryConstruct, entry), entry);
    std::vector<uint32_t> expected(22, 0);
    expected[1] = 0x5C5C5C00;  // only the built byte of the second word
    expected[4] = 0x5C5C5C5C;  // +16 left as it was
    EXPECT_EQ(ReadWords(entry, 22), expected);
    EXPECT_EQ(CallThiscall(kSetConstruct, set), set);
    std::vector<uint32_t> expected_set(16, 0);
    expected_set[1] = 0xFFFFFFFF;
    EXPECT_EQ(ReadWords(set, 16), expected_set);
}

TEST_F(BatchTest, GrowingAnEmptyArrayMakesRoomForFiveAndCopiesNothing) {
    const uint32_t c = MakeContext();
    CallThiscall(kArrayGrow, c);
    EXPECT_EQ(Word(c + 24), 5u);
    const uint32_t array = Word(c + 28);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 5u * 88 + 4);
    EXPECT_EQ(array, allocator_calls[0].result + 4);
    EXPECT_EQ(Word(array - 4), 5u);
    EXPECT_EQ(empty_routine_calls, 0);
}

TEST_F(BatchTest, GrowingKeepsEveryLiveEntryByteForByte) {
    const uint32_t c = ContextWithEntries(5, 5);
    const uint32_t old = Word(c + 28);
    std::mt19937 rng(0x79);
    std::vector<uint32_t> live(5 * 22);
    for (auto& w : live) w = rng();
    for (size_t i = 0; i < live.size(); ++i) WriteWords(old + 4 * static_cast<uint32_t>(i), {live[i]});
    allocator_calls.clear();
    CallThiscall(kArrayGrow, c);
    EXPECT_EQ(Word(c + 24), 10u);
    EXPECT_EQ(Word(c + 20), 5u);
    const uint32_t array = Word(c + 28);
    EXPECT_NE(array, old);
    EXPECT_EQ(Word(array - 4), 10u);
    EXPECT_EQ(ReadWords(array, 5 * 22), live);
    for (uint32_t e = 5; e < 10; ++e) EXPECT_EQ(Word(array + 88 * e), 0u) << "entry " << e << " constructed";
    // The old elements are destroyed (the empty routine, once each) and the block freed.
    EXPECT_EQ(empty_routine_calls, 5);
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[1].slot, 2);
    EXPECT_EQ(allocator_calls[1].block, old - 4);
}

// A failed allocation: with no live entry the growth goes on with a null array (the old
// one destroyed and freed); with live entries their copy would land at address 0.
TEST_F(BatchTest, AFailedGrowthAllocation) {
    const uint32_t c = ContextWithEntries(0, 5);
    const uint32_t old = Word(c + 28);
    const uint32_t allocator = Word(0x2961a0), slots = Word(allocator);
    WriteWords(slots, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    allocator_calls.clear();
    CallThiscall(kArrayGrow, c);
    EXPECT_EQ(Word(c + 24), 5u);
    EXPECT_EQ(Word(c + 28), 0u);
    EXPECT_EQ(empty_routine_calls, 5);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, old - 4);
    WriteWords(c + 20, {3, 3, old});
    EXPECT_DEATH(CallThiscall(kArrayGrow, c), "the batch entry array could not be allocated");
}

TEST_F(BatchTest, ClearingItemsEmptiesTheBucketsOfLiveEntriesOnly) {
    const uint32_t c = ContextWithEntries(2, 5);
    const uint32_t a = MakeSet({3, 4}), b = MakeSet({7}), idle = MakeSet({9});
    WriteWords(Word(c + 28), {a});
    WriteWords(Word(c + 28) + 88, {b});
    WriteWords(Word(c + 28) + 176, {idle});
    CallThiscall(kArrayClearItems, c);
    EXPECT_EQ(Word(Bucket(a, 0) + 116), 0u);
    EXPECT_EQ(Word(Bucket(a, 1) + 116), 0u);
    EXPECT_EQ(Word(Bucket(b, 0) + 116), 0u);
    EXPECT_EQ(Word(Bucket(idle, 0) + 116), 9u);
}

TEST_F(BatchTest, PopUndoesOneItemOnlyForABucketInRange) {
    const uint32_t set = MakeSet({3, 0});
    const uint32_t beyond = AllocData(128);  // a bucket pointer past the count
    WriteWords(beyond + 116, {6});
    WriteWords(set + 36, {beyond});
    struct Row {
        uint32_t index, bucket, before, after;
    };
    const Row rows[] = {{0, 0, 3, 2}, {1, 1, 0, 0}, {0xFFFFFFFF, 0, 2, 2}, {2, 2, 6, 6}, {0x80000000, 0, 2, 2}};
    for (const Row& r : rows) {
        const uint32_t bucket = Bucket(set, r.bucket);
        EXPECT_EQ(Word(bucket + 116), r.before);
        CallStdcall(kPopItem, {set, r.index});
        EXPECT_EQ(Word(bucket + 116), r.after) << r.index;
    }
}

TEST_F(BatchTest, CountingItemsCountsQueuedItemsOfOnePassKind) {
    const uint32_t set = MakeSet({3, 2}, 7), entry = AllocData(88);
    WriteWords(Word(Bucket(set, 0) + 120) + 240 + 16, {12});  // one item of another kind
    WriteWords(Bucket(set, 1) + 116, {1});                     // the second item of bucket 1 is not queued
    WriteWords(entry, {set});
    EXPECT_EQ(CallThiscall(kCountItems, entry, {0xFFFF, 7}), 3u);
    EXPECT_EQ(CallThiscall(kCountItems, entry, {0, 12}), 1u);
    EXPECT_EQ(CallThiscall(kCountItems, entry, {0, 5}), 0u);
    WriteWords(entry, {MakeSet({})});
    EXPECT_EQ(CallThiscall(kCountItems, entry, {0, 7}), 0u);
}

TEST_F(BatchTest, ReleasingAnEntryReleasesEachResourceOnce) {
    const uint32_t entry = AllocData(88), groups = AllocData(8), groups2 = AllocData(8);
    const uint32_t set = 0x5E7;
    for (uint32_t i = 0; i < 22; ++i) WriteWords(entry + 4 * i, {0x1000 + i});
    WriteWords(entry, {set, 0x77777701});
    WriteWords(entry + 40, {0});  // one resource word empty
    WriteWords(entry + 28, {2});
    WriteWords(entry + 48, {groups});
    WriteWords(entry + 72, {groups2});
    WriteWords(groups, {0x2000, 0});
    WriteWords(groups2, {0x3000, 0x3001});
    CallThiscall(kEntryRelease, entry);
    std::vector<LibraryCall> expected;
    for (uint32_t offset : {32u, 36u, 44u, 52u, 56u, 60u, 64u, 68u, 76u, 80u, 84u})
        expected.push_back({"d3d_resource_release", {0x1000 + offset / 4}});
    for (uint32_t r : {0x2000u, 0x3000u, 0x3001u}) expected.push_back({"d3d_resource_release", {r}});
    EXPECT_EQ(calls, expected);
    const auto words = ReadWords(entry, 22);
    EXPECT_EQ(words[0], set);
    EXPECT_EQ(words[1], 0x77777700u);
    for (uint32_t i : {2u, 3u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 16u, 17u, 19u, 20u, 21u}) EXPECT_EQ(words[i], 0u) << i;
    for (uint32_t i : {4u, 5u, 6u}) EXPECT_EQ(words[i], 0x1000 + i);
    EXPECT_EQ(words[7], 2u);
    EXPECT_EQ(words[12], groups);
    EXPECT_EQ(words[18], groups2);
    EXPECT_EQ(ReadWords(groups, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(groups2, 2), (std::vector<uint32_t>{0, 0}));
    calls.clear();
    CallThiscall(kEntryRelease, entry);
    EXPECT_TRUE(calls.empty());
}

// An entry with one group array only (a kind-2 entry has no +72): nothing is read through
// the missing array, which would walk the words at address 0.
TEST_F(BatchTest, ReleasingSkipsAMissingGroupArray) {
    const uint32_t entry = AllocData(88), groups = AllocData(8);
    CallThiscall(kEntryConstruct, entry);   // every buffer and array absent but the groups'
    WriteWords(entry + 28, {2});
    WriteWords(entry + 48, {groups});
    WriteWords(groups, {0x2000, 0x2001});
    WriteWords(0, {0x0BAD0000, 0x0BAD0004});  // what a walk through address 0 would release
    CallThiscall(kEntryRelease, entry);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_resource_release", {0x2000}}, {"d3d_resource_release", {0x2001}}}));
    EXPECT_EQ(ReadWords(0, 2), (std::vector<uint32_t>{0x0BAD0000, 0x0BAD0004}));
    WriteWords(0, {0, 0});
}

// ---- entry binding and item pools ----

TEST_F(BatchTest, FirstAcquireBindsAndBuildsTheNextEntryAndLaterOnesReuseIt) {
    const uint32_t c = MakeContext();  // no array yet: the first acquire grows it
    const uint32_t set = MakeSet({4, 2});
    const uint32_t entry = CallThiscall(kAcquireEntry, c, {set});
    EXPECT_EQ(Word(c + 24), 5u);
    EXPECT_EQ(entry, Word(c + 28));
    EXPECT_EQ(Word(entry), set);
    EXPECT_EQ(Word(set + 4), 0u);
    EXPECT_EQ(Word(c + 20), 1u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"mesh_buffers_build", {entry}, c}}));
    EXPECT_EQ(Word(Bucket(set, 0) + 116), 0u);
    EXPECT_EQ(Word(Bucket(set, 1) + 116), 0u);
    EXPECT_EQ(CallThiscall(kAcquireEntry, c, {set}), entry);
    const uint32_t second = MakeSet({1});
    EXPECT_EQ(CallThiscall(kAcquireEntry, c, {second}), entry + 88);
    EXPECT_EQ(Word(second + 4), 1u);
    EXPECT_EQ(CallsOf("mesh_buffers_build").size(), 2u);
}

TEST_F(BatchTest, AcquireGrowsAFullArrayAndGivesNothingToAReleasedSet) {
    const uint32_t c = ContextWithEntries(5, 5);
    const uint32_t released = MakeSet({1});
    WriteWords(released + 4, {0xFFFFFFFE});
    EXPECT_EQ(CallThiscall(kAcquireEntry, c, {released}), 0u);
    EXPECT_EQ(Word(c + 24), 10u);
    EXPECT_EQ(Word(c + 20), 5u);
    // An index past the live count, or equal to it, binds a new entry at the count.
    for (uint32_t stale_index : {7u, 6u}) {
        SCOPED_TRACE(stale_index);
        const uint32_t bound = Word(c + 20);
        const uint32_t stale = MakeSet({1});
        WriteWords(stale + 4, {stale_index});
        const uint32_t entry = CallThiscall(kAcquireEntry, c, {stale});
        EXPECT_EQ(entry, Word(c + 28) + bound * 88);
        EXPECT_EQ(Word(stale + 4), bound);
        EXPECT_EQ(Word(c + 20), bound + 1);
        EXPECT_EQ(Word(Word(c + 28) + bound * 88), stale);
    }
}

TEST_F(BatchTest, AcquireStopsWhenTheEntryArrayWasNeverAllocated) {
    const uint32_t c = MakeContext();
    WriteWords(c + 20, {0, 5, 0});  // room recorded but no array: the new entry would land at 0
    const uint32_t set = MakeSet({1});
    EXPECT_DEATH(CallThiscall(kAcquireEntry, c, {set}), "the batch entry array was never allocated");
}

TEST_F(BatchTest, ReleaseEntryReleasesOnlyIndicesWithinTheCapacity) {
    const uint32_t c = ContextWithEntries(1, 5);
    const uint32_t set = MakeSet({1});
    EXPECT_EQ(CallThiscall(kReleaseEntry, c, {set}), 0u);  // -1: no entry
    EXPECT_EQ(Word(set + 4), 0xFFFFFFFFu);
    WriteWords(set + 4, {5});
    EXPECT_EQ(CallThiscall(kReleaseEntry, c, {set}), 0u);
    EXPECT_TRUE(calls.empty());
    // An index past the live count but within the capacity is released.
    WriteWords(set + 4, {3});
    WriteWords(Word(c + 28) + 3 * 88 + 32, {0xB0F});
    EXPECT_EQ(CallThiscall(kReleaseEntry, c, {set}), 1u);
    EXPECT_EQ(Word(set + 4), 0xFFFFFFFEu);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_resource_release", {0xB0F}}}));
    EXPECT_EQ(Word(c + 20), 1u);
    EXPECT_EQ(CallThiscall(kAcquireEntry, c, {set}), 0u);
}

TEST_F(BatchTest, ElevenItemsGrowThePoolToTenThenTwentyKeepingTheirContents) {
    const uint32_t c = MakeContext();
    const uint32_t set = MakeSet({0, 0});
    const uint32_t bucket = Bucket(set, 1);
    std::vector<uint32_t> items;
    for (uint32_t k = 0; k < 11; ++k) {
        const uint32_t item = CallThiscall(kTakeItem, c, {set, 1});
        ASSERT_NE(item, 0u);
        EXPECT_EQ(Word(item + 12), bucket);
        EXPECT_EQ(Word(item + 20), bucket) << "initialised for its bucket";
        WriteWords(item + 100, {0xD00D0000 + k});
        items.push_back(item);
        EXPECT_EQ(Word(bucket + 112), k < 10 ? 10u : 20u);
        EXPECT_EQ(Word(bucket + 116), k + 1);
    }
    const uint32_t array = Word(bucket + 120);
    // Each growth constructs every item of its new array, in order.
    ASSERT_EQ(items_constructed.size(), 30u);
    for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(items_constructed[10 + k], array + 240 * k) << k;
    for (uint32_t k = 0; k < 11; ++k) {
        EXPECT_EQ(Word(array + 240 * k + 100), 0xD00D0000 + k) << k;
    }
    EXPECT_EQ(items[10], array + 2400);
    EXPECT_EQ(items_initialised.size(), 11u);
    // The pool is reused: after the count is reset, item 0 comes back as it was.
    WriteWords(bucket + 116, {0});
    EXPECT_EQ(CallThiscall(kTakeItem, c, {set, 1}), array);
    EXPECT_EQ(items_initialised.size(), 11u);
    EXPECT_EQ(Word(array + 100), 0xD00D0000u);
}

// The engine allocator does not give 0; if it did, the ten items would be built at 0.
TEST_F(BatchTest, PoolGrowthStopsWhenTheAllocatorGivesNothing) {
    const uint32_t set = MakeSet({0});
    const uint32_t failing_allocator = AllocData(8), vtable = AllocData(4);
    const uint32_t allocate = FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteWords(vtable, {allocate});
    WriteWords(failing_allocator, {vtable});
    WriteWords(0x2961a0, {failing_allocator});
    EXPECT_DEATH(CallThiscall(kBucketGrow, Bucket(set, 0)), "the batch item pool could not be allocated");
}

TEST_F(BatchTest, TakeItemGivesNothingOutsideTheSetsBuckets) {
    const uint32_t c = MakeContext();
    const uint32_t set = MakeSet({0});
    EXPECT_EQ(CallThiscall(kTakeItem, c, {set, 1}), 0u);
    EXPECT_EQ(Word(c + 24), 0u) << "no entry acquired";
    WriteWords(set + 24, {2});  // bucket 1 has no pointer
    EXPECT_EQ(CallThiscall(kTakeItem, c, {set, 1}), 0u);
    EXPECT_EQ(Word(set + 4), 0u) << "the entry was acquired";
    WriteWords(set + 4, {0xFFFFFFFE});
    EXPECT_EQ(CallThiscall(kTakeItem, c, {set, 0}), 0u);
    EXPECT_EQ(Word(Bucket(set, 0) + 116), 0u);
}

}  // namespace TW_TEST_FILE_ID

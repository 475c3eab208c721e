// The pointer sort against std::sort on (key, flag) for small, middle and large counts and
// for ties; the array of 76-byte records and the row-list copy on memory stacks whose
// refills a fake records; the one-word script event.
#include <algorithm>
#include <random>

#include "helpers_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_helpers_test;

// ---- the sort ----

constexpr uint32_t kFlag = 0x200000;

struct SortTest : HelpersTest {
    std::mt19937 rng{0x1586b0};
    static constexpr uint32_t kMaxRecords = 1024;
    uint32_t pool = 0, array = 0;
    void SetUp() override {
        HelpersTest::SetUp();
        pool = AllocData(24 * kMaxRecords);
        array = AllocData(4 * kMaxRecords + 8);
    }
    // Records {+12 key, +16 flags} with other words around them, and the array of their
    // addresses followed by a word that must stay; returns the array.
    uint32_t MakeRecords(const std::vector<std::pair<int32_t, bool>>& rows, std::vector<uint32_t>& records) {
        EXPECT_LE(rows.size(), kMaxRecords);
        records.clear();
        for (uint32_t k = 0; k < rows.size(); ++k) {
            const uint32_t r = pool + 24 * k, other_flags = 0x00DFFFFF ^ (k & 0x1F0000);
            WriteWords(r, {0x5E000000u + k, 0, 0, uint32_t(rows[k].first), (rows[k].second ? kFlag : 0) | other_flags,
                           0xEE});
            records.push_back(r);
            WriteGuestU32(array + 4 * k, r);
        }
        WriteGuestU32(array + 4 * uint32_t(rows.size()), 0xA77A0000);
        return array;
    }
    std::pair<int32_t, bool> KeyOf(uint32_t record) {
        return {int32_t(ReadGuestU32(record + 12)), (ReadGuestU32(record + 16) & kFlag) != 0};
    }
    // Sorts and checks: the same pointers, in the order of std::sort on (key, flag set),
    // and nothing past the array touched.
    void SortAndCheck(const std::vector<std::pair<int32_t, bool>>& rows) {
        std::vector<uint32_t> records;
        const uint32_t array = MakeRecords(rows, records);
        CallCdecl(kSort, {array, uint32_t(rows.size())});
        std::vector<uint32_t> got = ReadWords(array, rows.size());
        std::vector<uint32_t> sorted_got = got, sorted_records = records;
        std::sort(sorted_got.begin(), sorted_got.end());
        std::sort(sorted_records.begin(), sorted_records.end());
        ASSERT_EQ(sorted_got, sorted_records) << "not a permutation, count " << rows.size();
        std::vector<std::pair<int32_t, bool>> want = rows, order;
        std::sort(want.begin(), want.end());
        for (uint32_t r : got) order.push_back(KeyOf(r));
        EXPECT_EQ(order, want) << "count " << rows.size();
        EXPECT_EQ(ReadGuestU32(array + 4 * uint32_t(rows.size())), 0xA77A0000u);
    }
    std::vector<std::pair<int32_t, bool>> RandomRows(size_t n, int32_t range) {
        std::uniform_int_distribution<int32_t> key(-range, range);
        std::vector<std::pair<int32_t, bool>> rows;
        for (size_t k = 0; k < n; ++k) rows.push_back({key(rng), (rng() & 1) != 0});
        return rows;
    }
};

TEST_F(SortTest, CountsBelowTwoTouchNothing) {
    for (int32_t count : {-1, 0, 1, int32_t(0x80000000)}) {
        std::vector<uint32_t> records;
        const uint32_t array = MakeRecords({{9, false}, {3, false}, {1, true}}, records);
        CallCdecl(kSort, {array, uint32_t(count)});
        EXPECT_EQ(ReadWords(array, 3), records) << count;
    }
}

TEST_F(SortTest, SmallAndMiddleCountsMatchStdSort) {
    for (size_t n = 2; n <= 40; ++n)
        for (int round = 0; round < 30; ++round) SortAndCheck(RandomRows(n, round % 3 == 0 ? 3 : 1 << 30));
}

TEST_F(SortTest, AThousandSortedReversedAndRandom) {
    std::vector<std::pair<int32_t, bool>> rows = RandomRows(1000, 1 << 30);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first == b.first; }), rows.end());
    while (rows.size() < 1000) rows.push_back({rows.back().first + 1, false});
    SortAndCheck(rows);
    std::reverse(rows.begin(), rows.end());
    SortAndCheck(rows);
    SortAndCheck(RandomRows(1000, 1 << 30));
    SortAndCheck(RandomRows(1000, 5));  // long runs of equal keys with and without the flag
    std::vector<std::pair<int32_t, bool>> same(1000, {7, false});
    SortAndCheck(same);
    for (size_t k = 0; k < same.size(); k += 3) same[k].second = true;
    SortAndCheck(same);
}

TEST_F(SortTest, TiesOrderTheFlaglessFirstAndKeepBitlessTiesTogether) {
    SortAndCheck({{4, true}, {4, false}});
    SortAndCheck(
        {{4, true}, {4, false}, {4, true}, {-2, true}, {4, false}, {9, false}, {4, true}, {4, false}, {1, true}});
    // Two flagless records of one key among others end next to each other.
    for (int round = 0; round < 200; ++round) {
        auto rows = RandomRows(9 + round % 40, 1000);
        rows[0] = {77, false};
        rows[rows.size() / 2] = {77, false};
        for (auto& r : rows)
            if (r.first == 77) r = {77, false};
        SortAndCheck(rows);
    }
}

TEST_F(SortTest, OfEqualMaximaTheFirstFoundGoesToTheEnd) {
    for (bool flag : {true, false}) {
        std::vector<uint32_t> records;
        const uint32_t array = MakeRecords({{5, flag}, {5, flag}, {1, false}}, records);
        CallCdecl(kSort, {array, 3});
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{records[2], records[1], records[0]})) << flag;
    }
}

TEST_F(SortTest, KeysCompareByTheirWrappingDifference) {
    // 0x7FFFFFFF - (-2) wraps to a negative difference: the largest key sorts first.
    std::vector<uint32_t> records;
    const uint32_t array = MakeRecords({{-2, false}, {0x7FFFFFFF, false}}, records);
    CallCdecl(kSort, {array, 2});
    EXPECT_EQ(ReadWords(array, 2), (std::vector<uint32_t>{records[1], records[0]}));
}

TEST_F(SortTest, NineElementsPartitionAroundTheMiddleOne) {
    // The middle element (4) is the pivot: its record ends at its sorted place; the rest
    // follow by the selection sorts.
    SortAndCheck({{50, false}, {10, false}, {80, true}, {20, false}, {40, false}, {90, false}, {30, true}, {70, false},
                  {60, false}});
    for (int round = 0; round < 100; ++round) SortAndCheck(RandomRows(9, round < 50 ? 4 : 1 << 30));
    // Nine equal records with the flag (each compares 0 with the pivot): i runs past the
    // end, j back to the pivot's place, so only the exchange of the middle one moves.
    std::vector<uint32_t> records;
    const uint32_t array = MakeRecords(std::vector<std::pair<int32_t, bool>>(9, {6, true}), records);
    CallCdecl(kSort, {array, 9});
    EXPECT_EQ(ReadWords(array, 9), (std::vector<uint32_t>{records[4], records[1], records[2], records[3], records[0],
                                                          records[5], records[6], records[7], records[8]}));
}

// The range stack lies in the routine's frame: the whole array in its first entry, the
// other 31 zero. A count of eight or fewer never pushes a range, so the frame still holds
// them after the return, somewhere below the return address.
TEST_F(SortTest, TheFramesRangeStackHoldsTheArrayAndThirtyOneZeroEntries) {
    constexpr uint32_t kSearched = 1024, kBelow = kStackTop - 12 - kSearched;
    for (uint32_t k = 0; k < kSearched; k += 4) WriteGuestU32(kBelow + k, 0xF4A40000 + k);
    std::vector<uint32_t> records;
    MakeRecords(RandomRows(6, 1 << 30), records);
    CallCdecl(kSort, {array, 6});
    const std::vector<uint32_t> frame = ReadWords(kBelow, kSearched / 4);
    std::vector<uint32_t> ranges = {array, array + 20};
    ranges.resize(64, 0);
    EXPECT_NE(std::search(frame.begin(), frame.end(), ranges.begin(), ranges.end()), frame.end());
}

// Keys that make every partition of the long part split off two elements (a pivot that is
// the third smallest of its range): the keys are fixed as the partition steps meet them, the
// two elements at the range's start and the middle one taking the next small values.
std::vector<int32_t> TwoElementSplits(size_t n) {
    constexpr int64_t kUnfixed = INT64_MAX;
    std::vector<size_t> at(n);
    std::vector<int64_t> value(n, kUnfixed);
    for (size_t k = 0; k < n; ++k) at[k] = k;
    int64_t next = 0;
    size_t lo = 0, hi = n - 1;
    while (hi - lo + 1 > 8) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        value[at[lo]] = next++;
        value[at[lo + 1]] = next++;
        value[at[mid]] = next++;
        std::swap(at[lo], at[mid]);
        const int64_t pivot = value[at[lo]];
        size_t i = lo, j = hi + 1;
        for (;;) {
            do ++i; while (i <= hi && value[at[i]] <= pivot);
            do --j; while (j > lo && value[at[j]] >= pivot);
            if (i > j) break;
            std::swap(at[i], at[j]);
        }
        std::swap(at[lo], at[j]);
        EXPECT_EQ(j - lo, 2u);
        lo = i;
    }
    std::vector<int32_t> keys(n);
    for (size_t k = 0; k < n; ++k) keys[k] = int32_t(value[k] == kUnfixed ? next++ : value[k]);
    return keys;
}

TEST_F(SortTest, TheShorterPartGoesOnFirstSoTheRangeStackStaysInTheFrame) {
    // 200 splits of two: deferring the short parts would need 200 ranges, past the 32 in
    // the frame and over the caller's argument slots and frame above them.
    const std::vector<int32_t> keys = TwoElementSplits(600);
    std::vector<std::pair<int32_t, bool>> rows;
    for (int32_t k : keys) rows.push_back({k * 3 - 700, true});
    for (uint32_t k = 0; k < 256; ++k) WriteGuestU32(kStackTop + 4 * k, 0xCA11E400 + k);
    std::vector<uint32_t> records;
    MakeRecords(rows, records);
    CallCdecl(kSort, {array, uint32_t(rows.size())});
    EXPECT_EQ(ReadWords(kStackTop - 8, 2), (std::vector<uint32_t>{array, 600}));
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(ReadGuestU32(kStackTop + 4 * k), 0xCA11E400 + k) << k;
    std::vector<std::pair<int32_t, bool>> order, want = rows;
    for (uint32_t r : ReadWords(array, rows.size())) order.push_back(KeyOf(r));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(order, want);
}

// ---- memory-stack arrays ----

struct StackTest : HelpersTest {};

TEST_F(StackTest, ThePushAlignsTakesTheBlockAndRefillsOnlyPastTheEnd) {
    struct Case {
        uint32_t top, end, count, align;
        bool refill;
    } cases[] = {
        {0x01E00005, 0x01E00006, 0, 8, true},         // count 0: the aligned top alone is past the end
        {0x01E00005, 0x01E00008, 0, 8, false},
        {0x01E00008, 0x01E00008 + 3 * 76, 3, 8, false},  // ends exactly at the end
        {0x01E00008, 0x01E00007 + 3 * 76, 3, 8, true},
        {0x01E00001, 0x01E01000, 5, 16, false},
        {0x01E00011, 0x01E00040, 1, 64, true},
        {0x01E00003, 0x01E00100, 2, 4, false},
        {0x01E00003, 0x01E00100, 2, 1, false},
    };
    for (const Case& c : cases) {
        refills.clear();
        const uint32_t stack = MakeStack(c.top, c.end);
        const uint32_t block = CallCdecl(kPushArray76, {stack, c.count, c.align});
        if (!c.refill) {
            const uint32_t want = (c.top + c.align - 1) & ~(c.align - 1);
            EXPECT_EQ(block, want) << std::hex << c.top;
            EXPECT_EQ(ReadGuestU32(stack), want + 76 * c.count);
            EXPECT_TRUE(refills.empty());
        } else {
            ASSERT_EQ(refills.size(), 1u);
            EXPECT_EQ(refills[0].stack, stack);
            EXPECT_EQ(refills[0].size, 76 * c.count + c.align);
            EXPECT_GT(refills[0].return_address, kPushArray76);
            EXPECT_LT(refills[0].return_address, kSort);
            const uint32_t data = ReadGuestU32(stack + 12) + 12;  // the fake's new top
            const uint32_t want = (data + c.align - 1) & ~(c.align - 1);
            EXPECT_EQ(block, want);
            EXPECT_EQ(ReadGuestU32(stack), want + 76 * c.count);
        }
        EXPECT_EQ(ReadGuestU32(stack + 8), 0x5C5C0010u);
    }
}

// ---- row-list copies ----

using Nodes = std::vector<std::pair<uint32_t, uint32_t>>;

struct RowListTest : HelpersTest {
    // A node {a, b, next}.
    uint32_t Node(uint32_t a, uint32_t b, uint32_t next) {
        const uint32_t n = AllocData(12);
        WriteWords(n, {a, b, next});
        return n;
    }
    uint32_t Table(int32_t first, int32_t end, uint32_t heads) {
        const uint32_t t = AllocData(32);
        WriteWords(t, {uint32_t(first), uint32_t(end), 0x3D3D0008, heads, 0x16161616, 0x20202020, 0x24242424,
                       0x28282828});
        return t;
    }
    // The nodes of a row, as {a, b} pairs, following next from the head.
    Nodes Row(uint32_t head) {
        Nodes out;
        for (uint32_t n = head; n != 0 && out.size() < 100; n = ReadGuestU32(n + 8))
            out.push_back({ReadGuestU32(n), ReadGuestU32(n + 4)});
        return out;
    }
};

TEST_F(RowListTest, AnEmptyTableGetsItsHeadBlockAndMarkOnly) {
    const uint32_t stack = MakeStack(0x01E00003, 0x01E00100);
    const uint32_t source = Table(-4, -4, 0x0BAD0000), copy = AllocData(32);
    EXPECT_EQ(CallThiscall(kRowListCopy, copy, {source, stack}), copy);
    EXPECT_EQ(ReadWords(copy, 8), (std::vector<uint32_t>{0xFFFFFFFC, 0xFFFFFFFC, 0x3D3D0008, 0x01E00008, stack, stack,
                                                         0x01E00008, 0xC4C40000}));
    EXPECT_EQ(ReadGuestU32(stack), 0x01E00008u);
    EXPECT_TRUE(refills.empty());
}

TEST_F(RowListTest, RowsAreCopiedInOrderOnTheStackAfterTheMark) {
    // Three rows (first row 5): three nodes, none, one.
    const uint32_t n3 = Node(0xA3, 0xB3, 0), n2 = Node(0xA2, 0xB2, n3), n1 = Node(0xA1, 0xB1, n2);
    const uint32_t m1 = Node(0xC1, 0xD1, 0);
    const uint32_t heads = AllocData(12);
    WriteWords(heads, {n1, 0, m1});
    const uint32_t source = Table(5, 8, heads);
    const std::vector<uint32_t> source_words = ReadWords(source, 8);
    const std::vector<uint32_t> nodes_before = ReadWords(n1, 3);
    const uint32_t base = 0x01E10001;
    const uint32_t stack = MakeStack(base, 0x01E20000), copy = AllocData(32);
    EXPECT_EQ(CallThiscall(kRowListCopy, copy, {source, stack}), copy);
    // Heads at alignment 8 (12 bytes), the mark after them, nodes at alignment 4 right behind.
    const uint32_t head_block = 0x01E10008, mark = head_block + 12;
    EXPECT_EQ(ReadWords(copy, 8),
              (std::vector<uint32_t>{5, 8, 0x3D3D0008, head_block, stack, stack, mark, 0xC4C40000}));
    const std::vector<uint32_t> copied_heads = ReadWords(head_block, 3);
    EXPECT_EQ(copied_heads[0], mark);
    EXPECT_EQ(copied_heads[1], 0u);
    EXPECT_EQ(copied_heads[2], mark + 36);
    EXPECT_EQ(Row(copied_heads[0]), (Nodes{{0xA1, 0xB1}, {0xA2, 0xB2}, {0xA3, 0xB3}}));
    EXPECT_EQ(ReadWords(mark, 9), (std::vector<uint32_t>{0xA1, 0xB1, mark + 12, 0xA2, 0xB2, mark + 24, 0xA3, 0xB3, 0}));
    EXPECT_EQ(Row(copied_heads[2]), (Nodes{{0xC1, 0xD1}}));
    EXPECT_EQ(ReadGuestU32(stack), mark + 48);
    EXPECT_TRUE(refills.empty());
    // The source is untouched.
    EXPECT_EQ(ReadWords(source, 8), source_words);
    EXPECT_EQ(ReadWords(n1, 3), nodes_before);
    EXPECT_EQ(ReadWords(heads, 3), (std::vector<uint32_t>{n1, 0, m1}));
}

TEST_F(RowListTest, RefillsAskForTheSizeAndItsAlignment) {
    const uint32_t n2 = Node(0xA2, 0xB2, 0), n1 = Node(0xA1, 0xB1, n2);
    const uint32_t heads = AllocData(8);
    WriteWords(heads, {n1, 0});
    const uint32_t source = Table(0, 2, heads);
    // The head block does not fit.
    uint32_t stack = MakeStack(0x01E30000, 0x01E30007), copy = AllocData(32);
    CallThiscall(kRowListCopy, copy, {source, stack});
    ASSERT_EQ(refills.size(), 1u);
    EXPECT_EQ(refills[0].size, 16u);  // 4 x 2 + 8
    EXPECT_EQ(ReadGuestU32(copy + 12), ((ReadGuestU32(stack + 12) + 12) + 7) & ~7u);
    EXPECT_EQ(ReadGuestU32(copy + 28), ReadGuestU32(stack + 12));  // the mark after the refill
    EXPECT_EQ(Row(ReadGuestU32(ReadGuestU32(copy + 12))), (Nodes{{0xA1, 0xB1}, {0xA2, 0xB2}}));
    // The second node does not fit.
    refills.clear();
    stack = MakeStack(0x01E30000, 0x01E30008 + 12 + 4);
    CallThiscall(kRowListCopy, copy, {source, stack});
    ASSERT_EQ(refills.size(), 1u);
    EXPECT_EQ(refills[0].size, 16u);  // 12 + 4
    EXPECT_NE(refills[0].return_address, 0u);
    const uint32_t first = ReadGuestU32(ReadGuestU32(copy + 12));
    EXPECT_EQ(first, 0x01E30008u);
    EXPECT_EQ(ReadGuestU32(first + 8), ReadGuestU32(stack + 12) + 12);  // the fake's new top, aligned to 4
    EXPECT_EQ(Row(first), (Nodes{{0xA1, 0xB1}, {0xA2, 0xB2}}));
}

// ---- the script event ----

struct EventTest : HelpersTest {
    std::vector<std::vector<uint32_t>> events;
    uint32_t object = 0;
    void SetUp() override {
        HelpersTest::SetUp();
        const uint32_t vtable = AllocData(32);
        object = AllocData(16);
        WriteWords(object, {vtable});
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(a[1]), ReadGuestU32(c->esp)});
                       return 0xE7E70010u;
                   }))});
    }
};

TEST_F(EventTest, TheValueArrivesInItsOwnSlotAndTheFunctionIsPassedEvenWhenZero) {
    for (uint32_t function : {0u, 0xF0C70000u}) {
        events.clear();
        lookups.clear();
        found_function = function;
        EXPECT_EQ(CallThiscall(kEvent, object, {0xCA4A5084}), 0xE7E70010u);
        ASSERT_EQ(lookups.size(), 1u);
        EXPECT_EQ(lookups[0][0], object);
        EXPECT_EQ(lookups[0][1], kEventName);
        EXPECT_EQ(lookups[0][2], 0u);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0][0], object);
        EXPECT_EQ(events[0][1], function);
        EXPECT_EQ(events[0][2], kStackTop - 4);  // the argument's own slot
        EXPECT_EQ(events[0][3], 0u);
        EXPECT_EQ(events[0][4], 0xCA4A5084u);
        EXPECT_NE(lookups[0][3], events[0][5]);
        for (uint32_t r : {lookups[0][3], events[0][5]}) {
            EXPECT_GT(r, kEvent);
            EXPECT_LT(r, 0x158a80u);
        }
    }
}
}  // namespace TW_TEST_FILE_ID

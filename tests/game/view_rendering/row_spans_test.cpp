// The row span tables against an interval-set model: long random sequences of all six
// routines over tables on stacks of small chunks, each table compared with the model (its
// rows as half-open spans, its count of nodes) after every step; then the edge rows of the
// tables' description one by one, with the stack's pushes and chunk requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "memory_stack_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;

constexpr uint32_t kOverlaps = 0x162510, kRelease = 0x162590, kConstruct = 0x162620, kMove = 0x162820,
                   kCopy = 0x162b70, kMerge = 0x162e00;
constexpr uint32_t kLogEvent = 0x2f8b0, kLogDeviceGlobal = 0x296190, kLogDevice = 0x10C0DE90;

// A table as the model sees it: rows lo .. hi - 1 (a missing row is empty) and the count.
struct TableModel {
    int32_t lo = 0, hi = 0, count = 0;
    std::map<int32_t, Row> rows;
    Row At(int32_t y) const {
        auto it = rows.find(y);
        return it == rows.end() ? Row{} : it->second;
    }
};

// The union of two rows, spans that overlap or touch made one.
Row Union(const Row& a, const Row& b) {
    Row all = a;
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    Row out;
    for (const Span& s : all) {
        if (!out.empty() && s.first <= out.back().second)
            out.back().second = std::max(out.back().second, s.second);
        else
            out.push_back(s);
    }
    return out;
}
Row Clip(const Row& row, int32_t left, int32_t right) {
    Row out;
    if (right <= left) return out;
    for (const Span& s : row)
        if (s.first < right && s.second > left) out.push_back({std::max(s.first, left), std::min(s.second, right)});
    return out;
}
Row Subtract(const Row& row, int32_t left, int32_t right) {
    if (right <= left) return row;
    Row out;
    for (const Span& s : row) {
        if (s.second <= left || s.first >= right) {
            out.push_back(s);
            continue;
        }
        if (s.first < left) out.push_back({s.first, left});
        if (s.second > right) out.push_back({right, s.second});
    }
    return out;
}

class RowSpansTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        WriteWords(kLogDeviceGlobal, {kLogDevice});
        Fake(kLogEvent, Recorder(7, &events));
    }
    void Construct(uint32_t table, int32_t lo, int32_t hi, uint32_t stack) {
        CallThiscall(kConstruct, table, {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), stack});
    }
    // A table for rows lo .. hi - 1 on the stack, its rows written from the model's (nodes
    // outside the stack) and its count the model's.
    uint32_t Table(const TableModel& m, uint32_t stack) {
        const uint32_t table = AllocData(32);
        Construct(table, m.lo, m.hi, stack);
        uint32_t nodes = ArenaData(12 * 64);
        for (int32_t y = m.lo; y < m.hi; ++y) nodes = WriteRow(table, y, m.At(y), nodes);
        WriteGuestU32(table + 8, static_cast<uint32_t>(m.count));
        return table;
    }
    uint32_t Intervals(const std::vector<Span>& rows) {
        const uint32_t a = AllocData(8 * static_cast<uint32_t>(rows.size()) + 8);
        for (size_t i = 0; i < rows.size(); ++i)
            WriteWords(a + 8 * static_cast<uint32_t>(i),
                       {static_cast<uint32_t>(rows[i].first), static_cast<uint32_t>(rows[i].second)});
        return a;
    }
    std::vector<uint32_t> Header(uint32_t table) { return ReadWords(table, 3); }
    void ExpectTable(uint32_t table, const TableModel& m, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(table)), m.lo);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(table + 4)), m.hi);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(table + 8)), m.count);
        for (int32_t y = m.lo; y < m.hi; ++y) EXPECT_EQ(ReadRow(table, y), m.At(y)) << "row " << y;
    }
    std::vector<RecordedCall> events;
};

// ---- the model over long random sequences ----

// One table of the random run on a stack of its own, with the stack's state before the
// table was built (so that the run can take everything back before it builds it again).
struct Slot {
    uint32_t table = 0, stack = 0, base_top = 0, base_chunk = 0;
    TableModel model;
    bool rows_valid = false;  // false: its row heads are not written (a failed band check)
};

TEST_F(RowSpansTest, RandomSequencesAgreeWithTheIntervalModel) {
    std::mt19937 rng(0x5EED273);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_row = [&] {
        Row row;
        int32_t x = pick(-3, 6);
        for (int k = pick(0, 4); k > 0; --k) {
            const int32_t start = x + pick(0, 6), end = start + pick(1, 8);
            row.push_back({start, end});
            x = end + 1;  // spans of one table never touch
        }
        return row;
    };
    auto random_model = [&](int32_t lo, int32_t hi) {
        TableModel m{lo, hi, 0, {}};
        for (int32_t y = lo; y < hi; ++y) {
            m.rows[y] = random_row();
            m.count += static_cast<int32_t>(m.rows[y].size());
        }
        return m;
    };

    std::vector<Slot> slots(4);
    // Builds the slot's table again on its empty stack: preset rows, or (for a clipping
    // target) just constructed.
    auto rebuild = [&](Slot& s, int32_t lo, int32_t hi, bool preset) {
        ReturnStack(s.stack, s.base_top, s.base_chunk);
        s.model = preset ? random_model(lo, hi) : TableModel{lo, hi, 0, {}};
        Construct(s.table, lo, hi, s.stack);
        if (preset) {
            uint32_t nodes = ArenaData(12 * 64);
            for (int32_t y = lo; y < hi; ++y) nodes = WriteRow(s.table, y, s.model.At(y), nodes);
            WriteGuestU32(s.table + 8, static_cast<uint32_t>(s.model.count));
        }
        s.rows_valid = preset;
    };
    for (Slot& s : slots) {
        s.table = AllocData(32);
        s.stack = MakeStack(static_cast<uint32_t>(pick(48, 160)));
        s.base_top = ReadGuestU32(s.stack);
        s.base_chunk = ReadGuestU32(s.stack + 12);
        const int32_t lo = pick(-2, 10);
        rebuild(s, lo, lo + pick(0, 10), true);
    }
    int checks = 0;
    for (int step = 0; step < 4000; ++step) {
        Slot& t = slots[static_cast<size_t>(pick(0, 3))];
        Slot& s = slots[static_cast<size_t>(pick(0, 3))];
        const int op = pick(0, 5);
        if (op == 0 && &t != &s && t.rows_valid && s.rows_valid) {
            // Merge: widen to the other's rows, then the union row by row.
            TableModel want = t.model;
            const TableModel& o = s.model;
            if (o.lo < want.lo || o.hi > want.hi) {
                const int32_t lo = std::min(want.lo, o.lo), hi = std::max(want.hi, o.hi);
                want.rows.clear();
                for (int32_t y = lo; y < hi; ++y)
                    if (y >= t.model.lo && y < t.model.hi) want.rows[y] = t.model.At(y);
                want.lo = lo;
                want.hi = hi;
            }
            for (int32_t y = o.lo; y < o.hi; ++y) {
                const Row joined = Union(want.At(y), o.At(y));
                want.count += static_cast<int32_t>(joined.size()) - static_cast<int32_t>(want.At(y).size());
                want.rows[y] = joined;
            }
            CallThiscall(kMerge, t.table, {s.table});
            t.model = want;
        } else if ((op == 1 || op == 2) && &t != &s && s.rows_valid) {
            // Copy or move into a fresh table over the band [first, end) (sometimes wider,
            // and for a move sometimes narrower, which the band check refuses).
            const int32_t first = pick(-4, 14), end = first + pick(-2, 12);
            int32_t lo = first - (pick(0, 3) == 0 ? pick(0, 2) : 0), hi = end + (pick(0, 3) == 0 ? pick(0, 2) : 0);
            if (op == 2 && pick(0, 5) == 0) lo = first + 1;
            if (hi < lo) hi = lo;
            std::vector<Span> bands;
            for (int32_t y = first; y < std::max(first, end); ++y) {
                const int32_t left = pick(-3, 30);
                bands.push_back({left, pick(0, 6) == 0 ? left - pick(0, 2) : left + pick(1, 20)});
            }
            const uint32_t intervals = Intervals(bands);
            rebuild(t, lo, hi, false);
            events.clear();
            const uint32_t result = CallThiscall(op == 1 ? kCopy : kMove, t.table,
                                                 {s.table, static_cast<uint32_t>(first), static_cast<uint32_t>(end),
                                                  intervals});
            if (op == 2 && (lo > first || hi < end)) {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(events.size(), 1u);
                EXPECT_EQ(Header(t.table), (std::vector<uint32_t>{static_cast<uint32_t>(lo),
                                                                  static_cast<uint32_t>(hi), 0}));
                t.rows_valid = false;
            } else {
                EXPECT_TRUE(events.empty());
                const int32_t y0 = std::max(first, s.model.lo), y1 = std::min(end, s.model.hi);
                bool any = false;
                for (int32_t y = y0; y < y1; ++y) {
                    const auto [left, right] = bands[static_cast<size_t>(y - first)];
                    const Row part = Clip(s.model.At(y), left, right);
                    t.model.rows[y] = part;
                    t.model.count += static_cast<int32_t>(part.size());
                    any = any || !part.empty();
                    if (op == 2) {
                        const Row rest = Subtract(s.model.At(y), left, right);
                        s.model.count += static_cast<int32_t>(rest.size()) - static_cast<int32_t>(s.model.At(y).size());
                        s.model.rows[y] = rest;
                    }
                }
                EXPECT_EQ(result, any ? 1u : 0u) << "step " << step;
                t.rows_valid = true;
            }
        } else if (op == 3 && t.rows_valid) {
            const int32_t left = pick(-2, 36), top = pick(-4, 20);
            const int32_t right = left + pick(-1, 10), bottom = top + pick(-1, 6);
            bool want = false;
            for (int32_t y = std::max(top, t.model.lo); y < std::min(bottom, t.model.hi); ++y)
                for (const Span& sp : t.model.At(y)) want = want || (sp.first < right && sp.second > left);
            EXPECT_EQ(CallThiscall(kOverlaps, t.table,
                                   {static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                                    static_cast<uint32_t>(right), static_cast<uint32_t>(bottom)}),
                      want ? 1u : 0u)
                << "step " << step;
            ++checks;
        } else if (op == 4) {
            // Release: the stack back exactly to the table's mark; then the table is built again.
            const std::vector<uint32_t> mark = ReadWords(t.table + 20, 3);
            CallThiscall(kRelease, t.table);
            EXPECT_EQ(ReadGuestU32(t.stack), mark[1]);
            EXPECT_EQ(ReadGuestU32(t.stack + 12), mark[2]);
            const int32_t lo = pick(-2, 10);
            rebuild(t, lo, pick(0, 8) == 0 ? lo - 1 : lo + pick(0, 10), true);
        } else if (op == 5 && !t.rows_valid) {
            const int32_t lo = pick(-2, 10);
            rebuild(t, lo, lo + pick(0, 10), true);
        }
        for (const Slot& k : slots)
            if (k.rows_valid) ExpectTable(k.table, k.model, "after a step");
        if (HasFailure()) {
            ADD_FAILURE() << "first difference at step " << step << ", operation " << op;
            break;
        }
    }
    EXPECT_GT(checks, 300);
}

// ---- construction and release ----

TEST_F(RowSpansTest, ConstructPushesTheRowArrayAlignedAndMarksTheStackAfterIt) {
    const uint32_t stack = MakeStack(64);
    const uint32_t table = AllocData(32);
    // The first array does not fit the empty stack: a chunk of 4n + 8 bytes.
    Construct(table, 3, 9, stack);
    ASSERT_EQ(chunk_calls, (std::vector<ChunkCall>{{stack, 32, 0x16266d}}));
    const uint32_t data = ReadGuestU32(stack + 12) + kChunkHeader;
    EXPECT_EQ(ReadWords(table, 5), (std::vector<uint32_t>{3, 9, 0, data, stack}));
    EXPECT_EQ(ReadGuestU32(stack), data + 24);
    EXPECT_EQ(ReadWords(table + 20, 3), (std::vector<uint32_t>{stack, data + 24, ReadGuestU32(stack + 12)}));
    EXPECT_EQ(ReadGuestU32(data), 0xCDCDCDCDu);  // the array is not cleared
    // From a top that is not 8-aligned: equal rows push an empty array at the aligned top.
    WriteGuestU32(stack, data + 27);
    Construct(table, 7, 7, stack);
    EXPECT_EQ(ReadGuestU32(table + 12), data + 32);
    EXPECT_EQ(ReadGuestU32(stack), data + 32);
    EXPECT_EQ(ReadGuestU32(table + 24), data + 32);
    // A first row after the end row: no array, nothing pushed, the mark still taken.
    WriteGuestU32(stack, data + 37);
    Construct(table, 9, 5, stack);
    EXPECT_EQ(ReadWords(table, 4), (std::vector<uint32_t>{9, 5, 0, 0}));
    EXPECT_EQ(ReadGuestU32(stack), data + 37);
    EXPECT_EQ(ReadWords(table + 20, 3), (std::vector<uint32_t>{stack, data + 37, ReadGuestU32(stack + 12)}));
    EXPECT_EQ(chunk_calls.size(), 1u);
}

TEST_F(RowSpansTest, ReleaseGivesBackTheChunksTakenSinceAndRestoresTheTopExactly) {
    const uint32_t stack = MakeStack(64), other_stack = MakeStack(256);
    const uint32_t table = AllocData(32);
    Construct(table, 0, 4, stack);
    for (int32_t y = 0; y < 4; ++y) WriteRow(table, y, {}, 0);
    const uint32_t top = ReadGuestU32(stack), chunk = ReadGuestU32(stack + 12);
    ASSERT_EQ(top, ReadGuestU32(table + 24));
    // A node in the chunk in hand: only the top goes back.
    CallThiscall(kMerge, table, {Table({0, 1, 1, {{0, {{0, 3}}}}}, other_stack)});
    ASSERT_EQ(ReadGuestU32(stack), top + 12);
    CallThiscall(kRelease, table);
    EXPECT_TRUE(release_calls.empty());
    EXPECT_EQ(ReadGuestU32(stack), top);
    // Nodes pushed into new chunks: the chunks go back, the top is the marked one.
    for (int32_t y = 0; y < 4; ++y) WriteRow(table, y, {}, 0);
    CallThiscall(kMerge, table, {Table({0, 4, 8, {{0, {{0, 1}, {3, 4}}}, {1, {{0, 1}, {3, 4}}}, {2, {{0, 1}, {3, 4}}},
                                                  {3, {{0, 1}, {3, 4}}}}},
                                       other_stack)});
    ASSERT_NE(ReadGuestU32(stack + 12), chunk);
    CallThiscall(kRelease, table);
    EXPECT_EQ(release_calls, (std::vector<ChunkCall>{{stack, chunk, 0x1625c9}}));
    EXPECT_EQ(ReadGuestU32(stack + 12), chunk);
    EXPECT_EQ(ReadGuestU32(stack), top);
}

// ---- merge ----

TEST_F(RowSpansTest, MergeWidensTheTableOnANewArrayWithTheNewRowsEmpty) {
    const uint32_t stack = MakeStack(256);
    // A table of no rows takes one for rows 20 .. 39.
    TableModel spans{20, 40, 0, {}};
    for (int32_t y = 20; y < 40; ++y) {
        spans.rows[y] = {{y, y + 3}};
        ++spans.count;
    }
    const uint32_t empty = Table({0, 0, 0, {}}, stack), other = Table(spans, stack);
    chunk_calls.clear();
    CallThiscall(kMerge, empty, {other});
    TableModel want = spans;
    want.lo = 0;
    ExpectTable(empty, want, "rows 0..40");
    // A table of rows 0 .. 0 with no spans widens a table of rows 5 .. 9 to rows 0 .. 9, the
    // old array left as it was.
    const uint32_t five = Table({5, 10, 2, {{5, {{1, 2}}}, {9, {{4, 6}}}}}, stack);
    const uint32_t old_rows = ReadGuestU32(five + 12);
    const std::vector<uint32_t> old_words = ReadWords(old_rows, 5);
    CallThiscall(kMerge, five, {Table({0, 0, 0, {}}, stack)});
    ExpectTable(five, {0, 10, 2, {{5, {{1, 2}}}, {9, {{4, 6}}}}}, "rows 0..10");
    EXPECT_NE(ReadGuestU32(five + 12), old_rows);
    EXPECT_EQ(ReadWords(old_rows, 5), old_words);
    EXPECT_EQ(ReadGuestU32(five + 12) % 8, 0u);
}

TEST_F(RowSpansTest, MergeJoinsTouchingAndOverlappingSpansAndCountsTheNodes) {
    const uint32_t stack = MakeStack(256);
    struct Case {
        const char* what;
        Row mine, other, want;
        int32_t count_change;
    };
    const Case cases[] = {
        {"touching spans join without a node", {{0, 5}}, {{5, 9}}, {{0, 9}}, 0},
        {"a span bridging two drops one", {{0, 2}, {4, 6}}, {{1, 5}}, {{0, 6}}, -1},
        {"a dropped span leaves the row when a kept span follows", {{0, 2}, {3, 4}, {10, 12}}, {{1, 3}, {20, 22}},
         {{0, 4}, {10, 12}, {20, 22}}, 0},
        {"a dropped span leaves the row when the next span joins too", {{0, 2}, {3, 4}, {6, 8}}, {{1, 3}, {5, 7}},
         {{0, 4}, {5, 8}}, -1},
        {"a span before every span goes in front", {{10, 12}}, {{2, 4}}, {{2, 4}, {10, 12}}, 1},
        {"spans past the last are copied on", {{0, 1}}, {{3, 4}, {6, 8}}, {{0, 1}, {3, 4}, {6, 8}}, 2},
        {"one span swallows later spans of both", {{0, 2}, {5, 6}, {9, 11}, {30, 31}}, {{1, 5}, {6, 10}, {12, 13}},
         {{0, 11}, {12, 13}, {30, 31}}, -1},
        {"a span of the other ending before mine starts is not joined", {{5, 8}}, {{0, 4}, {8, 9}},
         {{0, 4}, {5, 9}}, 1},
        {"an empty row of mine takes the other's", {}, {{1, 2}, {4, 5}}, {{1, 2}, {4, 5}}, 2},
        {"an empty row of the other changes nothing", {{1, 2}}, {}, {{1, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = static_cast<int32_t>(c.mine.size());
        const uint32_t mine = Table({3, 4, n + 50, {{3, c.mine}}}, stack);
        const uint32_t other = Table({3, 4, 77, {{3, c.other}}}, stack);
        chunk_calls.clear();
        WriteGuestU32(stack, ReadGuestU32(stack + 4));  // the first node needs a new chunk
        CallThiscall(kMerge, mine, {other});
        ExpectTable(mine, {3, 4, n + 50 + c.count_change, {{3, c.want}}}, "");
        EXPECT_EQ(Header(other), (std::vector<uint32_t>{3, 4, 77}));
        EXPECT_EQ(ReadRow(other, 3), c.other);
        for (const ChunkCall& call : chunk_calls) EXPECT_EQ(call.size, 16u);
    }
}

TEST_F(RowSpansTest, MergeNodesGoOnThisTablesStackWithTheirOwnReturns) {
    const uint32_t mine_stack = MakeStack(32), other_stack = MakeStack(512);
    const uint32_t mine = Table({0, 2, 1, {{0, {{10, 12}}}}}, mine_stack);
    const uint32_t other = Table({-1, 2, 3, {{-1, {{0, 1}}}, {0, {{2, 4}}}, {1, {{5, 6}}}}}, other_stack);
    chunk_calls.clear();
    WriteGuestU32(mine_stack, ReadGuestU32(mine_stack + 4));
    CallThiscall(kMerge, mine, {other});
    ExpectTable(mine, {-1, 2, 4, {{-1, {{0, 1}}}, {0, {{2, 4}, {10, 12}}}, {1, {{5, 6}}}}}, "");
    // The wider array (3 rows, 8-aligned), then the copy after the last span, the copy in front
    // of a span and the copy into an empty row, each when the chunk in hand is full.
    ASSERT_GE(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0], (ChunkCall{mine_stack, 20, 0x162e8e}));
    for (const ChunkCall& c : chunk_calls) EXPECT_EQ(c.stack, mine_stack);
    // Returns: in front of a span, after the last one.
    const uint32_t t2 = Table({0, 1, 1, {{0, {{10, 12}}}}}, mine_stack);
    chunk_calls.clear();
    WriteGuestU32(mine_stack, ReadGuestU32(mine_stack + 4));
    CallThiscall(kMerge, t2, {Table({0, 1, 1, {{0, {{2, 4}}}}}, other_stack)});
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{mine_stack, 16, 0x162f71}}));
    chunk_calls.clear();
    WriteGuestU32(mine_stack, ReadGuestU32(mine_stack + 4));
    CallThiscall(kMerge, t2, {Table({0, 1, 1, {{0, {{20, 24}}}}}, other_stack)});
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{mine_stack, 16, 0x162f2a}}));
}

// A table whose first row lies past its end has no rows: widening it writes the new array's
// words only, and a band that still ends before it begins gets no array words at all.
TEST_F(RowSpansTest, MergeIntoATableWithoutRowsWritesOnlyTheNewArray) {
    const uint32_t stack = MakeStack(1024);
    const uint32_t inverted = AllocData(32);
    Construct(inverted, 30, 5, stack);
    const uint32_t other = Table({12, 14, 2, {{12, {{1, 2}}}, {13, {{3, 4}}}}}, stack);
    // The new array lands at the next 8-aligned top; the words around it are watched.
    const uint32_t top = ReadGuestU32(stack);
    const uint32_t guard_below = (top + 7) & ~7u;
    for (uint32_t a = guard_below - 32; a < guard_below + 64; a += 4)
        if (a >= top) WriteGuestU32(a, 0x5A5A5A5A);
    CallThiscall(kMerge, inverted, {other});
    ExpectTable(inverted, {12, 14, 2, {{12, {{1, 2}}}, {13, {{3, 4}}}}}, "rows 12..13");
    ExpectTable(other, {12, 14, 2, {{12, {{1, 2}}}, {13, {{3, 4}}}}}, "the other's array below");
    const uint32_t rows = ReadGuestU32(inverted + 12);
    EXPECT_EQ(rows, guard_below);
    for (uint32_t a = rows + 8; a < guard_below + 64; a += 4)
        if (a >= ReadGuestU32(stack)) EXPECT_EQ(ReadGuestU32(a), 0x5A5A5A5Au) << std::hex << a;
    // Rows 30 .. 7: still none.
    const uint32_t none = AllocData(32);
    Construct(none, 30, 5, stack);
    const uint32_t before = ReadGuestU32(stack);
    CallThiscall(kMerge, none, {Table({40, 8, 0, {}}, stack)});
    EXPECT_EQ(Header(none), (std::vector<uint32_t>{30, 8, 0}));
    EXPECT_GE(ReadGuestU32(stack), before);
}

// ---- copy and move ----

TEST_F(RowSpansTest, CopyClipsEachRowToItsIntervalAndEmptiesTheOtherRows) {
    const uint32_t stack = MakeStack(256);
    const uint32_t source = Table({2, 6, 7, {{2, {{0, 10}}}, {3, {{0, 4}, {6, 9}}}, {4, {{2, 3}, {5, 8}, {12, 20}}},
                                            {5, {{1, 5}}}}},
                                  stack);
    // Rows 0 .. 6 of which the source has 2 .. 5; row 5's interval is empty (right <= left).
    const uint32_t intervals = Intervals({{0, 0}, {0, 0}, {3, 7}, {2, 8}, {3, 14}, {4, 4}, {9, 9}});
    const uint32_t target = AllocData(32);
    Construct(target, 0, 7, stack);
    chunk_calls.clear();
    WriteGuestU32(stack, ReadGuestU32(stack + 4));
    EXPECT_EQ(CallThiscall(kCopy, target, {source, 0, 7, intervals}), 1u);
    ExpectTable(target, {0, 7, 5, {{2, {{3, 7}}}, {3, {{2, 4}, {6, 8}}}, {4, {{5, 8}, {12, 14}}}}}, "clipped");
    EXPECT_EQ(Header(source), (std::vector<uint32_t>{2, 6, 7}));
    // The nodes: a span reaching in from the left, whole spans, and one reaching out on the right.
    ASSERT_GE(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0], (ChunkCall{stack, 16, 0x162c5b}));
    // No rows in common: every row emptied, result 0.
    Construct(target, 10, 13, stack);
    EXPECT_EQ(CallThiscall(kCopy, target, {source, 10, 13, intervals}), 0u);
    ExpectTable(target, {10, 13, 0, {}}, "no band");
    // Only spans outside the interval: rows emptied, result 0.
    Construct(target, 2, 3, stack);
    EXPECT_EQ(CallThiscall(kCopy, target, {source, 2, 3, Intervals({{10, 12}})}), 0u);
    ExpectTable(target, {2, 3, 0, {}}, "outside");
}

TEST_F(RowSpansTest, CopyReturnsOfEachKindOfNode) {
    const uint32_t stack = MakeStack(32);
    const uint32_t source = Table({0, 1, 3, {{0, {{0, 4}, {6, 8}, {10, 20}}}}}, stack);
    const uint32_t target = AllocData(32);
    Construct(target, 0, 1, stack);
    chunk_calls.clear();
    EXPECT_EQ(CallThiscall(kCopy, target, {source, 0, 1, Intervals({{2, 12}})}), 1u);
    ExpectTable(target, {0, 1, 3, {{0, {{2, 4}, {6, 8}, {10, 12}}}}}, "");
    std::vector<uint32_t> returns;
    for (const ChunkCall& c : chunk_calls) returns.push_back(c.return_address);
    // Each node fills a chunk of its own (32 - 12 bytes hold one).
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x162c5b, 0x162cd6, 0x162d2c}));
}

TEST_F(RowSpansTest, MoveTakesTheInsideFromTheSourceAndSplitsACoveringSpan) {
    const uint32_t target_stack = MakeStack(32), source_stack = MakeStack(32);
    // Row 0: a span covering the interval is split; row 1: pieces on both sides and a
    // whole span inside; row 2: the interval empty, the source row kept.
    const uint32_t source = Table({0, 3, 6, {{0, {{0, 20}}}, {1, {{0, 4}, {6, 8}, {10, 20}}}, {2, {{1, 9}, {11, 12}}}}},
                                  source_stack);
    const uint32_t target = AllocData(32);
    Construct(target, 0, 3, target_stack);
    chunk_calls.clear();
    EXPECT_EQ(CallThiscall(kMove, target, {source, 0, 3, Intervals({{5, 9}, {2, 12}, {5, 5}})}), 1u);
    ExpectTable(target, {0, 3, 4, {{0, {{5, 9}}}, {1, {{2, 4}, {6, 8}, {10, 12}}}}}, "moved");
    ExpectTable(source, {0, 3, 6, {{0, {{0, 5}, {9, 20}}}, {1, {{0, 2}, {12, 20}}}, {2, {{1, 9}, {11, 12}}}}},
                "kept");
    std::vector<ChunkCall> want = {{target_stack, 16, 0x162968}, {source_stack, 16, 0x1629bb},
                                   {target_stack, 16, 0x162968}, {target_stack, 16, 0x162a9a},
                                   {target_stack, 16, 0x162a2c}};
    EXPECT_EQ(chunk_calls, want);
    EXPECT_TRUE(events.empty());
}

TEST_F(RowSpansTest, MoveIntoATableNotCoveringTheBandLogsAndChangesNothing) {
    const uint32_t stack = MakeStack(256);
    const uint32_t source = Table({0, 4, 2, {{1, {{0, 9}}}, {2, {{3, 5}}}}}, stack);
    for (auto [lo, hi] : {Span{1, 4}, Span{0, 3}}) {
        const uint32_t target = AllocData(32);
        Construct(target, lo, hi, stack);
        const std::vector<uint32_t> rows = ReadWords(ReadGuestU32(target + 12), static_cast<size_t>(hi - lo));
        const uint32_t top = ReadGuestU32(stack);
        events.clear();
        EXPECT_EQ(CallThiscall(kMove, target, {source, 0, 4, Intervals({{0, 9}, {0, 9}, {0, 9}, {0, 9}})}), 0u);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].args, (std::vector<uint32_t>{kLogDevice, 767, 0x25e1a8, static_cast<uint32_t>(lo),
                                                         static_cast<uint32_t>(hi), 0, 4}));
        EXPECT_EQ(events[0].return_address, 0x16287bu);
        EXPECT_EQ(ReadWords(ReadGuestU32(target + 12), static_cast<size_t>(hi - lo)), rows);
        EXPECT_EQ(ReadGuestU32(stack), top);
        ExpectTable(source, {0, 4, 2, {{1, {{0, 9}}}, {2, {{3, 5}}}}}, "source untouched");
    }
}

TEST_F(RowSpansTest, MoveWithoutCommonRowsEmptiesTheTable) {
    const uint32_t stack = MakeStack(256);
    const uint32_t source = Table({5, 8, 1, {{6, {{0, 9}}}}}, stack);
    const uint32_t target = AllocData(32);
    Construct(target, 0, 4, stack);
    EXPECT_EQ(CallThiscall(kMove, target, {source, 0, 4, Intervals({{0, 9}, {0, 9}, {0, 9}, {0, 9}})}), 0u);
    ExpectTable(target, {0, 4, 0, {}}, "emptied");
    ExpectTable(source, {5, 8, 1, {{6, {{0, 9}}}}}, "source untouched");
}

// ---- overlap test ----

TEST_F(RowSpansTest, OverlapTreatsSpansAndTheRectangleAsHalfOpen) {
    const uint32_t stack = MakeStack(256);
    const uint32_t table = Table({4, 8, 3, {{5, {{10, 20}}}, {7, {{2, 3}, {30, 40}}}}}, stack);
    struct Case {
        int32_t left, top, right, bottom;
        uint32_t want;
    };
    const Case cases[] = {
        {20, 0, 30, 10, 0},   // the span ends at left
        {0, 5, 10, 7, 0},     // the span starts at right
        {19, 5, 25, 6, 1},    // one column of it
        {0, 5, 11, 6, 1},
        {12, 6, 14, 7, 0},    // row 6 is empty
        {12, 4, 14, 5, 0},
        {12, 8, 14, 12, 0},   // below the table
        {12, 0, 14, 4, 0},    // above it
        {12, 0, 14, 5, 0},
        {12, 5, 14, 5, 0},    // no rows
        {35, 2, 36, 100, 1},  // the last row
        {3, 7, 30, 8, 0},     // between row 7's spans
        {2, 7, 3, 8, 1},
        {12, 8, 14, 6, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallThiscall(kOverlaps, table,
                               {static_cast<uint32_t>(c.left), static_cast<uint32_t>(c.top),
                                static_cast<uint32_t>(c.right), static_cast<uint32_t>(c.bottom)}),
                  c.want)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
}

// ---- the guarded routines' frames ----

// After each guarded routine has returned, its frame below the return marker still holds
// the registration, the saved esp and the saved registers: the slot its guard's caught
// text goes to lies above the saved registers (it would overwrite the saved ebx otherwise).
TEST_F(RowSpansTest, TheGuardsCaughtSlotsLieAboveTheSavedRegisters) {
    const uint32_t stack = MakeStack(256);
    const uint32_t source = Table({0, 4, 1, {{1, {{0, 9}}}}}, stack), intervals = Intervals({{0, 9}, {0, 9}, {0, 9}, {0, 9}});
    struct Row {
        const char* routine;
        uint32_t args, handler;
        int32_t caught;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"release", 0, 0x1a5480, -24, [&] { CallThiscall(kRelease, Table({0, 1, 0, {}}, stack)); }},
        {"construct", 3, 0x1a5490, -24, [&] { Construct(AllocData(32), 0, 2, stack); }},
        {"move", 4, 0x1a54b0, -44,
         [&] { CallThiscall(kMove, Table({0, 4, 0, {}}, stack), {source, 0, 4, intervals}); }},
        {"copy", 4, 0x1a54c0, -36,
         [&] { CallThiscall(kCopy, Table({0, 4, 0, {}}, stack), {source, 0, 4, intervals}); }},
        {"merge", 1, 0x1a54d0, -52, [&] { CallThiscall(kMerge, Table({0, 4, 0, {}}, stack), {source}); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.routine);
        r.run();
        const uint32_t ebp = kStackTop - 4 * r.args - 8, saved = ReadGuestU32(ebp - 16);
        EXPECT_EQ(ReadGuestU32(ebp - 8), r.handler);
        EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
        EXPECT_LE(saved + 12, ebp - static_cast<uint32_t>(-r.caught));
    }
}

}  // namespace TW_TEST_FILE_ID

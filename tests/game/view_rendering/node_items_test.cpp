// The node items over a NodeItemLists table and a touched-entry array with sentinels: the
// three constructors' fields and registrations, the sorted insertion against a list model on
// random keys (equal ones and NaN among them); the coverage slot over the real span tables on
// the memory stacks' chunk fakes, its results compared with clipped and joined rows computed
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "memory_stack_fixture.h"
#include "node_items_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;

constexpr uint32_t kInit = 0x1631a0, kInsertSorted = 0x163220, kCoverage = 0x1632c0, kLightInit = 0x1634f0;
constexpr uint32_t kConstruct = 0x162620;
constexpr uint32_t kListsGlobal = 0x4753a0, kRendererGlobal = 0x4753fc, kGlobalStack = 0x2c2eec,
                   kSecondStack = 0x44dbf0;
constexpr uint32_t kItemType = 0x25e27c, kSortedType = 0x25e284, kLightType = 0x25e28c;

uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }

class NodeItemsTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        // The per-view tree pass empties every entry's two lists before the items arrive.
        lists = AllocZeroedData(8 * 8);
        WriteWords(kListsGlobal, {lists});
        renderer = AllocData(524);
        touched = AllocData(4 * 8);
        for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(touched + 4 * i, 0x70C4ED00 + i);
        WriteWords(renderer + 516, {0, touched});
        WriteWords(kRendererGlobal, {renderer});
    }
    // An item with sentinel words, a word of room either side.
    uint32_t Item(uint32_t bytes) {
        const uint32_t item = AllocData(bytes + 8) + 4;
        for (uint32_t o = 0; o < bytes; o += 4) WriteGuestU32(item + o, 0x17E40000 + o);
        return item;
    }
    std::vector<uint32_t> Touched() {
        return ReadWords(touched, ReadGuestU32(renderer + 516));
    }
    // A constructor's call against its model: the item with room either side, the lists, the
    // touched-entry array and the renderer's count and array word, the record and every item
    // of the node's lists stay as the model says.
    uint32_t Checked(uint32_t address, uint32_t item, uint32_t bytes, std::initializer_list<uint32_t> args,
                     const ModelledCall& model, std::vector<GuestRange> more = {}) {
        more.insert(more.end(), {{item - 4, bytes + 8}, {lists, 8 * 8}, {touched, 4 * 8}, {renderer + 512, 12}, {kListsGlobal, 4},
                                 {kRendererGlobal, 4}});
        const GuestSnapshot before = SnapshotGuest(more);
        const uint32_t eax = CallThiscall(address, item, args);
        EXPECT_EQ(eax, *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        return eax;
    }
    uint32_t Entry(uint32_t node) { return lists + 8 * node; }
    uint32_t lists = 0, renderer = 0, touched = 0;
};

// Each constructor writes its fields and heads its list; the node's entry is registered by
// the first item of either list and by nothing after it.
TEST_F(NodeItemsTest, ConstructorsFillTheirItemsAndRegisterAnEntryOnce) {
    const uint32_t a = Item(24);
    EXPECT_EQ(Checked(kInit, a, 24, {2, 0xAAAA0001, 0xBBBB0001}, models::ModelNodeItemInit(a, 2, 0xAAAA0001, 0xBBBB0001)), a);
    EXPECT_EQ(ReadWords(a, 6), (std::vector<uint32_t>{kItemType, 0, 0x17E40008, 0x17E4000C, 0xBBBB0001, 0xAAAA0001}));
    EXPECT_EQ(ReadWords(Entry(2), 2), (std::vector<uint32_t>{a, 0}));
    EXPECT_EQ(Touched(), (std::vector<uint32_t>{Entry(2)}));

    const uint32_t light = Item(28);
    EXPECT_EQ(Checked(kLightInit, light, 28, {2, 0xAC70A001, 0xF1A90001, 0x3D0A0001},
                      models::ModelLightItemInit(light, 2, 0xAC70A001, 0xF1A90001, 0x3D0A0001)),
              light);
    EXPECT_EQ(ReadWords(light, 7),
              (std::vector<uint32_t>{kLightType, a, 0x17E40008, 0x17E4000C, 0xAC70A001, 0xF1A90001, 0x3D0A0001}));
    EXPECT_EQ(ReadGuestU32(Entry(2)), light);

    // Node 5's second list first, then its first: one registration.
    const uint32_t record = AllocData(16);
    WriteWords(record + 8, {W(2.5f)});
    const uint32_t s1 = Item(24), s2 = Item(24);
    EXPECT_EQ(Checked(kInsertSorted, s1, 24, {5, record, 0xBBBB0005, 1},
                      models::ModelNodeItemInsertSorted(s1, 5, record, 0xBBBB0005, 1), {{record, 16}}),
              s1);
    EXPECT_EQ(ReadWords(s1, 6), (std::vector<uint32_t>{kSortedType, 0, W(2.5f), 0x17E4000C, 0xBBBB0005, record}));
    EXPECT_EQ(ReadWords(Entry(5), 2), (std::vector<uint32_t>{0, s1}));
    Checked(kInsertSorted, s2, 24, {5, record, 0xBBBB0006, 0}, models::ModelNodeItemInsertSorted(s2, 5, record, 0xBBBB0006, 0),
            {{record, 16}, {s1 - 4, 32}});
    EXPECT_EQ(ReadWords(Entry(5), 2), (std::vector<uint32_t>{s2, s1}));

    // A light item registers node 1 too.
    const uint32_t third = Item(28);
    Checked(kLightInit, third, 28, {1, 0, 0, 0}, models::ModelLightItemInit(third, 1, 0, 0, 0));
    EXPECT_EQ(Touched(), (std::vector<uint32_t>{Entry(2), Entry(5), Entry(1)}));
    EXPECT_EQ(ReadGuestU32(touched + 12), 0x70C4ED03u);
    // Once the per-view pass has emptied the entry, it registers again.
    WriteWords(Entry(2), {0, 0});
    const uint32_t again = Item(24);
    Checked(kInit, again, 24, {2, 0, 0}, models::ModelNodeItemInit(again, 2, 0, 0));
    EXPECT_EQ(Touched(), (std::vector<uint32_t>{Entry(2), Entry(5), Entry(1), Entry(2)}));
}

// The sorted insertion against its model: each new item goes before the first whose key is
// not less than its own (a NaN on either side stops there), so equal keys end newest first;
// the keys of the distinctive set and, beside them, keys one and two f32 steps either side
// of the keys already in the list. Every item of the list stays as the model says.
TEST_F(NodeItemsTest, SortedItemsGoBeforeTheFirstKeyNotLess) {
    std::mt19937 rng(0x163220);
    SeparatingInputs in(0x163220u);
    const float keys[] = {-1.5f, 0.0f, -0.0f, 0.75f, 0.75f, 3.25f, std::nanf(""), 1e-30f, 9.5f};
    std::vector<uint32_t> items;
    for (int i = 0; i < 200; ++i) items.push_back(AllocData(24 + 8) + 4);
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t node = 3, list = trial % 2;
        WriteWords(Entry(node), {0, 0});
        WriteWords(renderer + 516, {0});
        std::vector<float> placed;
        for (int i = 0; i < 5 + trial; ++i) {
            const uint32_t item = items[static_cast<size_t>(i)], record = AllocData(16);
            float key = keys[rng() % std::size(keys)];
            if (trial % 4 >= 2 && !placed.empty()) key = in.NearF32(placed[static_cast<size_t>(in.Index(static_cast<int>(placed.size())))]);
            placed.push_back(key);
            WriteWords(record + 8, {W(key)});
            std::vector<GuestRange> ranges = {{record, 16}};
            for (int j = 0; j < i; ++j) ranges.push_back({items[static_cast<size_t>(j)] - 4, 32});
            ASSERT_EQ(Checked(kInsertSorted, item, 24, {node, record, 0x0B000000u + static_cast<uint32_t>(i), list},
                              models::ModelNodeItemInsertSorted(item, node, record, 0x0B000000u + static_cast<uint32_t>(i), list),
                              ranges),
                      item)
                << trial;
        }
        EXPECT_EQ(ReadGuestU32(Entry(node) + 4 * (1 - list)), 0u);
    }
}

// ---- the coverage slot ----

Row Clip(const Row& row, int32_t left, int32_t right) {
    Row out;
    if (right <= left) return out;
    for (const Span& s : row)
        if (s.first < right && s.second > left) out.push_back({std::max(s.first, left), std::min(s.second, right)});
    return out;
}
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

struct CoverageTest : NodeItemsTest {
    static constexpr uint32_t kOldHead = 0x0DDD0000;
    void SetUp() override {
        NodeItemsTest::SetUp();
        WriteWords(kGlobalStack, {0, 0, 256, 0});
        WriteWords(kSecondStack, {0, 0, 4096, 0});
        zone_stack = MakeStack(4096);
        frame = AllocData(364);
        WriteWords(frame + 164, {kOldHead});
        record = AllocData(280);
        // As the record's queueing leaves it: no coverage table, no actors seen yet.
        WriteWords(record + 16, {0, 0x2E20AAAA});
        WriteWords(record + 268, {0});
        // The zone's open area: rows 0 .. 9.
        zone_rows = {{{0, 50}}, {{10, 20}, {30, 40}}, {}, {{0, 100}}, {{5, 6}}, {}, {}, {{60, 70}}, {{0, 1}}, {}};
        zone = AllocData(32);
        CallThiscall(kConstruct, zone, {0, 10, zone_stack});
        for (int32_t y = 0; y < 10; ++y) WriteRow(zone, y, zone_rows[static_cast<size_t>(y)], ArenaData(36));
        chunk_calls.clear();
    }
    // A node item with a footprint of rows [first, end), one interval per row.
    uint32_t Footprint(int32_t first, const std::vector<Span>& intervals) {
        const uint32_t set = AllocData(8 + 8 * static_cast<uint32_t>(intervals.size()));
        WriteWords(
            set, {static_cast<uint32_t>(first), static_cast<uint32_t>(first + static_cast<int32_t>(intervals.size()))});
        for (uint32_t i = 0; i < intervals.size(); ++i)
            WriteWords(set + 8 + 8 * i,
                       {static_cast<uint32_t>(intervals[i].first), static_cast<uint32_t>(intervals[i].second)});
        const uint32_t item = AllocData(24);
        WriteWords(item, {kItemType, 0, 0, 0, set, record});
        return item;
    }
    // A list of visible-actor records {actor, flag}, in list order.
    uint32_t Visible(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
        uint32_t head = 0;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            const uint32_t v = AllocData(24);
            WriteWords(v, {0x3F800000, 0x40000000, 0x40400000, it->first, head, it->second});
            head = v;
        }
        return head;
    }
    // A node item of the footprint run through the slot with the visible-actor records.
    void Accumulate(int32_t first, const std::vector<Span>& intervals,
                    const std::vector<std::pair<uint32_t, uint32_t>>& visible) {
        const uint32_t item = Footprint(first, intervals);
        const uint32_t head = visible.empty() ? 0 : Visible(visible);
        CallThiscall(kCoverage, item, {0x0E0E0E0E, frame, zone, 0x0D0D0D0D, head});
    }
    // The footprint's rows clipped from the zone's.
    std::vector<Row> ClippedRows(int32_t first, const std::vector<Span>& intervals) {
        std::vector<Row> rows;
        for (size_t i = 0; i < intervals.size(); ++i) {
            const int32_t y = first + static_cast<int32_t>(i);
            rows.push_back(y >= 0 && y < 10
                               ? Clip(zone_rows[static_cast<size_t>(y)], intervals[i].first, intervals[i].second)
                               : Row{});
        }
        return rows;
    }
    std::vector<Row> Rows(uint32_t table) {
        std::vector<Row> rows;
        for (int32_t y = static_cast<int32_t>(ReadGuestU32(table)); y < static_cast<int32_t>(ReadGuestU32(table + 4));
             ++y)
            rows.push_back(ReadRow(table, y));
        return rows;
    }
    std::vector<uint32_t> SeenActors() {
        std::vector<uint32_t> out;
        for (uint32_t e = ReadGuestU32(record + 268); e != 0 && out.size() < 100; e = ReadGuestU32(e + 4))
            out.push_back(ReadGuestU32(e));
        return out;
    }
    std::vector<uint32_t> StackState(uint32_t stack) { return {ReadGuestU32(stack), ReadGuestU32(stack + 12)}; }
    uint32_t zone_stack = 0, frame = 0, record = 0, zone = 0;
    std::vector<Row> zone_rows;
};

// A footprint under covered screen only: the record gets no table, stays off the frame's
// list and notes no actor.
TEST_F(CoverageTest, ACoveredFootprintChangesNothing) {
    Accumulate(1, {{0, 10}, {0, 100}, {100, 140}}, {{0xAC000001, 1}});
    EXPECT_EQ(ReadGuestU32(record + 16), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 164), kOldHead);
    EXPECT_EQ(ReadGuestU32(record + 20), 0x2E20AAAAu);
    EXPECT_TRUE(SeenActors().empty());
}

// The first visible footprint: a table on the second stack holding the clipped rows, the
// record at the head of the frame's list, the flagged actors noted once each. The second
// footprint joins the table through a temporary one on the global stack (back at its mark,
// its new chunk given back) and links nothing again; a covered third one adds no actor.
TEST_F(CoverageTest, FootprintsJoinTheRecordsTableAndItsActors) {
    const uint32_t a1 = 0xAC000001, a2 = 0xAC000002, a3 = 0xAC000003;
    const std::vector<Span> first = {{0, 15}, {15, 35}, {0, 5}, {50, 80}};
    Accumulate(0, first, {{a1, 1}, {a2, 0}, {a1, 3}, {a3, 1}});
    const uint32_t table = ReadGuestU32(record + 16);
    ASSERT_NE(table, 0u);
    EXPECT_EQ(ReadGuestU32(table + 16), kSecondStack);
    EXPECT_EQ(Rows(table), ClippedRows(0, first));
    EXPECT_EQ(ReadGuestU32(frame + 164), record);
    EXPECT_EQ(ReadGuestU32(record + 20), kOldHead);
    EXPECT_EQ(SeenActors(), (std::vector<uint32_t>{a3, a1}));
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kSecondStack, 40, 0x1633a4}}));

    // The second: the global stack needs a chunk for the temporary table and gives it back.
    const std::vector<uint32_t> global = StackState(kGlobalStack);
    chunk_calls.clear();
    const std::vector<Span> second = {{20, 45}, {0, 0}, {90, 120}, {0, 200}, {0, 5}, {0, 100}, {0, 100}, {55, 65}};
    Accumulate(1, second, {{a2, 1}, {a1, 1}});
    EXPECT_EQ(ReadGuestU32(record + 16), table);
    std::vector<Row> joined = ClippedRows(0, first);
    const std::vector<Row> more = ClippedRows(1, second);
    joined.resize(9);
    for (size_t i = 0; i < more.size(); ++i) joined[i + 1] = Union(joined[i + 1], more[i]);
    EXPECT_EQ(Rows(table), joined);
    EXPECT_EQ(ReadGuestU32(frame + 164), record);
    EXPECT_EQ(ReadGuestU32(record + 20), kOldHead);
    EXPECT_EQ(SeenActors(), (std::vector<uint32_t>{a2, a3, a1}));
    EXPECT_EQ(StackState(kGlobalStack), global);
    ASSERT_FALSE(chunk_calls.empty());
    EXPECT_EQ(chunk_calls[0], (ChunkCall{kGlobalStack, 40, 0x163303}));
    EXPECT_EQ(release_calls, (std::vector<ChunkCall>{{kGlobalStack, global[1], 0x16336a}}));

    // A third, covered: no actor noted, the table and the global stack as they were.
    const uint32_t second_top = ReadGuestU32(kSecondStack);
    Accumulate(2, {{0, 100}}, {{0xAC000004, 1}});
    EXPECT_EQ(Rows(table), joined);
    EXPECT_EQ(SeenActors(), (std::vector<uint32_t>{a2, a3, a1}));
    EXPECT_EQ(StackState(kGlobalStack), global);
    EXPECT_EQ(ReadGuestU32(kSecondStack), second_top);
}

// A temporary table that fits the global stack's chunk leaves the stack at its mark without a
// release; the actor entries ask for their own chunk of 16.
TEST_F(CoverageTest, TheMarkIsReturnedWithoutAReleaseWhenNoChunkWasTaken) {
    WriteWords(kGlobalStack, {0, 0, 4096, 0});
    CallThiscall(0x2f5b0, kGlobalStack, {64});
    Accumulate(0, {{0, 50}}, {});
    const std::vector<uint32_t> global = StackState(kGlobalStack);
    chunk_calls.clear();
    WriteWords(kSecondStack, {0, 0, 16, 0});
    Accumulate(0, {{0, 60}}, {{0xAC000009, 1}});
    EXPECT_EQ(StackState(kGlobalStack), global);
    EXPECT_TRUE(release_calls.empty());
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kSecondStack, 16, 0x16349c}}));
    EXPECT_EQ(SeenActors(), (std::vector<uint32_t>{0xAC000009}));
}
}  // namespace TW_TEST_FILE_ID

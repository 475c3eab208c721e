// The split of a queued record at a node against a model of the routine's steps (distances,
// crossings, rows, the 16.16 cut walk, the pieces' filing) on hand-made and seeded random
// records; the light items down the tree (leaf entries through the real view actor entries,
// surface lists, the rooms of the listed arrays) and the surface record lookup with its
// entry at the lookup.
// (actor_item_split_by_node, light_item_filter_down, bsp_surface_record40_get and its entry
// bsp_surface_record40_get_1637ad.)
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "actor_records_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace actor_records_test;

class SplitTest : public ActorRecordsFixture {
protected:
    void SetUp() override {
        ActorRecordsFixture::SetUp();
        PrimeStacks();
    }
    // The split of the item at node n against its model: the item, its block and its record
    // with their room, the node table and the world (the pieces and items on the primed
    // second stack) change only as the model says.
    void Split(uint32_t item, uint32_t n, uint32_t outside, uint32_t word = 0x3D0A0001) {
        const uint32_t source = ReadGuestU32(item + 16), r = ReadGuestU32(item + 20);
        const uint32_t rows = ReadGuestU32(source + 4) - ReadGuestU32(source);
        const GuestSnapshot before =
            SnapshotWorld({{item - 4, 32}, {source - 4, 8 * rows + 16}, {r - 4, 288}});
        const ModelledCall model = models::ModelActorItemSplitByNode(item, frame, n, outside);
        CallThiscall(kSplit, item, {word, frame, n, outside});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
    // Node n's plane and children.
    void SetNode(uint32_t n, float nx, float ny, float nz, float dist, int32_t back, int32_t front, uint8_t vertices = 0,
                 uint8_t flags = 0) {
        const uint32_t node = Node(n);
        WriteWords(node, {W(nx), W(ny), W(nz), W(dist)});
        WriteWords(node + 36, {static_cast<uint32_t>(back), static_cast<uint32_t>(front)});
        SetB(node + 58, vertices);
        SetB(node + 59, flags);
    }
    // A record with four corners at world x = wx[k] (y, z 0) and screen points (sx, sy), and
    // an item over a block of rows [top, bottom) with pairs (10 + row, 300 + row).
    uint32_t Item(const float wx[4], const float sx[4], const float sy[4], int32_t top, int32_t bottom) {
        record = MakeRecord(280);
        SetF(record + 8, 17.25f);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t c = record + 24 + 52 * k;
            WriteWords(c, {W(wx[k]), 0, 0});
            SetF(c + 16, sx[k]);
            SetF(c + 20, sy[k]);
        }
        block = AllocData(8 * static_cast<uint32_t>(bottom - top) + 16) + 4;
        WriteWords(block, {static_cast<uint32_t>(top), static_cast<uint32_t>(bottom)});
        for (int32_t y = top; y < bottom; ++y)
            WriteWords(block + 8 + 8 * static_cast<uint32_t>(y - top),
                       {static_cast<uint32_t>(10 + y), static_cast<uint32_t>(300 + y)});
        const uint32_t item = AllocData(24 + 8) + 4;
        WriteWords(item, {kNodeItemType, 0, 0, 0, block, record});
        return item;
    }
    struct Piece {
        int32_t top = 0, bottom = 0;
        std::vector<std::pair<int32_t, int32_t>> rows;
        bool operator==(const Piece&) const = default;
    };
    static Piece Read(uint32_t b) {
        Piece p{static_cast<int32_t>(ReadGuestU32(b)), static_cast<int32_t>(ReadGuestU32(b + 4)), {}};
        for (int32_t y = p.top; y < p.bottom; ++y)
            p.rows.push_back({static_cast<int32_t>(ReadGuestU32(b + 8 + 8 * static_cast<uint32_t>(y - p.top))),
                              static_cast<int32_t>(ReadGuestU32(b + 12 + 8 * static_cast<uint32_t>(y - p.top)))});
        return p;
    }
    // The items of list k of node n: {type, record, block}.
    std::vector<std::vector<uint32_t>> Items(uint32_t n, uint32_t k) {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t i = ReadGuestU32(Entry(n) + 4 * k); i != 0 && out.size() < 10; i = ReadGuestU32(i + 4))
            out.push_back({ReadGuestU32(i), ReadGuestU32(i + 20), ReadGuestU32(i + 16)});
        return out;
    }
    uint32_t record = 0, block = 0;
};

// Wholly in front: the same block to the front child only; all corners within the two
// tolerances: nothing anywhere; without a child, filing by the outside flag and the cut.
TEST_F(SplitTest, WholeRecordsAndFiling) {
    const float sx[4] = {10, 50, 50, 10}, sy[4] = {5, 5, 25, 25};
    const float front[4] = {3, 4, 5, 6}, within[4] = {0.03125f, -0.046875f, 0.0f, 0.03f};
    SetNode(1, 1, 0, 0, 1.0f, 6, 7);
    Split(Item(front, sx, sy, 5, 25), 1, 0, 0x3D0A0001);
    EXPECT_EQ(Items(7, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    EXPECT_TRUE(Items(6, 0).empty());
    const float shifted[4] = {1.03125f, 0.953125f, 1.0f, 1.03f};
    Split(Item(shifted, sx, sy, 5, 25), 1, 1, 0);
    EXPECT_EQ(Items(7, 0).size(), 1u);
    EXPECT_EQ(Items(6, 0).size(), 0u);
    EXPECT_EQ(Items(1, 0).size() + Items(1, 1).size(), 0u);
    (void)within;

    // Node 2 without children: the front side filed with the outside flag or at a cut node,
    // the back side with the outside flag at a plain node.
    const float back[4] = {-3, -4, -5, -6};
    struct Row {
        uint32_t outside;
        uint8_t vertices, flags;
        size_t front_filed, back_filed;
    };
    const Row rows[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 1}, {0, 3, 0, 1, 0}, {1, 3, 0, 1, 0}, {0, 3, 0x20, 0, 0},
                        {1, 3, 0x01, 1, 1}};
    for (const Row& row : rows) {
        WriteWords(Entry(2), {0, 0});
        SetNode(2, 1, 0, 0, 0.0f, -1, -1, row.vertices, row.flags);
        Split(Item(front, sx, sy, 5, 25), 2, row.outside, 0);
        Split(Item(back, sx, sy, 5, 25), 2, row.outside, 0);
        EXPECT_EQ(Items(2, 0).size(), row.front_filed);
        EXPECT_EQ(Items(2, 1).size(), row.back_filed);
        if (row.back_filed) EXPECT_EQ(Items(2, 1)[0], (std::vector<uint32_t>{kSortedType, record, block}));
    }
}

// The split: crossings on the edges (3, 0), (0, 1), (1, 2), (2, 3); rows from the crossing
// rows less the bias, clamped into the block; the top and bottom rows by the side of corners
// 0 and 2, the cut rows by the 16.16 walk; each piece to its own child.
TEST_F(SplitTest, CutLinesSlopingLeftRightAndVertical) {
    SetNode(3, 1, 0, 0, 0.0f, 10, 11);
    struct Case {
        float wx[4];
        const char* what;
    };
    // Screen: corners (20, 4), (60, 4), (60, 30), (20, 30).
    const float sx[4] = {20, 60, 60, 20}, sy[4] = {4, 4, 30, 30};
    const Case cases[] = {
        {{2.0f, 2.0f, -2.0f, -1.0f}, "a cut across the left and right edges, down to the right"},
        {{-2.0f, 3.0f, 1.0f, -1.0f}, "a cut across the top and bottom edges, down to the left"},
        {{-1.0f, 1.0f, 1.0f, -1.0f}, "a vertical cut"},
        {{1.5f, -2.5f, -0.5f, 3.0f}, "corner 0 in front, down to the right"},
    };
    for (const Case& c : cases) {
        WriteWords(Entry(10), {0, 0});
        WriteWords(Entry(11), {0, 0});
        const uint32_t item = Item(c.wx, sx, sy, 0, 34);
        Split(item, 3, 0, 0);
        // Both pieces go on, each to its own child, as the model says (the check above).
        EXPECT_FALSE(Items(11, 0).empty() && Items(10, 0).empty()) << c.what;
    }
}

// Corners that tie the compares: a distance exactly at the front or back limit (not
// counted), exactly at the f32 tolerance of the top and bottom rows (not behind), products
// of two distances at the crossing limit, and crossings whose rows lie half a row from the
// bias; planes through the corners' world points, random screen corners and blocks.
TEST_F(SplitTest, SeparatingCornersAgreeWithTheModel) {
    SeparatingInputs in(0x164600u);
    SCOPED_TRACE(in.seed);
    SetNode(5, 1, 0, 0, 0.0f, 14, 15);
    SetNode(6, 1, 0, 0, 0.0f, -1, -1, 3, 0);
    const double ties[] = {kSplitFront, kSplitBack, kZeroF32, -kZeroF32, 0.0};
    int split = 0;
    const uint32_t top_of_chunk = ReadGuestU32(kSecondStack);
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        for (uint32_t e : {14u, 15u, 5u, 6u}) WriteWords(Entry(e), {0, 0});
        WriteGuestU32(kSecondStack, top_of_chunk);
        WriteWords(renderer + 516, {0});  // the per-view pass empties the touched entries too
        float wx[4], sx[4], sy[4];
        for (int k = 0; k < 4; ++k) {
            wx[k] = in.Index(3) == 0 ? static_cast<float>(ties[in.Index(5)]) : in.Between(-3.0f, 3.0f);
            sx[k] = in.Between(-20.0f, 120.0f);
            sy[k] = in.Index(4) == 0 ? static_cast<float>(in.Index(60)) + kRowBias + 0.5f : in.Between(-10.0f, 70.0f);
        }
        const int32_t top = in.Index(40) - 5, bottom = top + 1 + in.Index(40);
        const uint32_t item = Item(wx, sx, sy, top, bottom);
        Split(item, n % 2 == 0 ? 5 : 6, static_cast<uint32_t>(in.Index(2)), 0);
        split += !Items(14, 0).empty() && !Items(15, 0).empty();
    }
    EXPECT_GT(split, 30);
}

// Crossing rows in the wrong order after the clamp give both children the whole block; a
// piece left without rows is dropped while the other goes on.
TEST_F(SplitTest, WrongOrderRowsAndEmptyPieces) {
    SetNode(4, 1, 0, 0, 0.0f, 12, 13);
    const float wx[4] = {2.0f, 2.0f, -2.0f, -2.0f};
    // Crossings at screen y 40 on both sides: row 39 or 40 above a block of rows [0, 20).
    const float sx[4] = {20, 60, 60, 20}, sy[4] = {30, 30, 50, 50};
    Split(Item(wx, sx, sy, 0, 20), 4, 0, 0);
    EXPECT_EQ(Items(13, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    EXPECT_EQ(Items(12, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    // Crossings at y 40 over rows [35, 60): the front piece holds rows [35, 40) and the back
    // piece rows [40, 60).
    WriteWords(Entry(12), {0, 0});
    WriteWords(Entry(13), {0, 0});
    Split(Item(wx, sx, sy, 35, 60), 4, 0, 0);
    ASSERT_EQ(Items(13, 0).size(), 1u);
    ASSERT_EQ(Items(12, 0).size(), 1u);
    const int32_t row = static_cast<int32_t>(std::nearbyint(40.0 - static_cast<double>(kRowBias)));
    EXPECT_EQ(Read(Items(13, 0)[0][2]).bottom, row);
    EXPECT_EQ(Read(Items(12, 0)[0][2]).top, row);
    // Crossings at y 40 over rows [10, 40): the back piece has no rows and is dropped.
    WriteWords(Entry(12), {0, 0});
    WriteWords(Entry(13), {0, 0});
    Split(Item(wx, sx, sy, 10, 40), 4, 0, 0);
    EXPECT_EQ(Items(13, 0).size(), 1u);
    EXPECT_EQ(Items(12, 0).size(), 0u);
    EXPECT_EQ(Read(Items(13, 0)[0][2]).top, 10);
}

// ---- light items ----

class LightTest : public ActorRecordsFixture {
protected:
    void SetUp() override {
        ActorRecordsFixture::SetUp();
        // The per-view code empties the leaf and surface tables before the light items run.
        leaf_table = AllocZeroedData(4 * 16);
        surface_table = AllocZeroedData(4 * 16);
        WriteWords(kLeafTable, {leaf_table});
        WriteWords(kSurfaceTable, {surface_table});
        WriteWords(0x475398, {0});
        WriteWords(0x47539c, {0});
        surfaces = AllocData(64 * 8);
        WriteWords(model + 152, {surfaces});
        records = AllocData(40 * 8);
        WriteWords(model + 240, {records, 8});
        for (uint32_t s = 0; s < 8; ++s) WriteWords(surfaces + 64 * s, {0, 0}), WriteGuestU32(surfaces + 64 * s + 24, s);
        for (int i = 0; i < 12; ++i) SetF(frame + 52 + 4 * i, 0.5f * static_cast<float>(i + 1));
        light = MakeActor(0);
        const uint32_t vt = AllocData(256);
        WriteWords(light, {vt});
        WriteGuestU32(vt + 112, FakeAt([this](GuestContext* c) {
            c->top = (c->top - 1) & 7;
            c->st[c->top] = radius;
            c->esp += 4;
        }));
        SetB(light + 1010, 2);
        PrimeStacks();
        // Node 0: plane x = 0; leaves 5 (back) and 6 (front), children 1 and 2; coplanar chain 0 -> 3.
        WriteWords(Node(0), {W(1), 0, 0, 0});
        WriteWords(Node(0) + 28, {0, 0, 1, 2, 3});
        WriteWords(Node(0) + 60, {5, 6});
        WriteWords(Node(3) + 28, {2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        WriteWords(Node(3) + 60, {0xFFFFFFFF, 0xFFFFFFFF});
    }
    uint32_t Item(uint32_t flag, uint32_t word) {
        const uint32_t i = AllocData(28 + 8) + 4;
        WriteWords(i, {kLightType, 0, 0, 0, light, flag, word});
        return i;
    }
    // The filter of the light item at node 0 against its model: the item, the light, the
    // leaf and surface tables, the listed arrays and their counts, the model's surfaces and
    // records, the entries already in the surface lists (`more`) and the world.
    void Filter(uint32_t item, uint32_t word = 0, std::vector<GuestRange> more = {}) {
        more.insert(more.end(), {{item - 4, 36},
                                 {light - 4, 2608},
                                 {leaf_table, 64},
                                 {surface_table, 64},
                                 {0x472390, 0x3010},
                                 {kLeafTable, 8},
                                 {surfaces, 64 * 8},
                                 {records, 40 * 8}});
        const GuestSnapshot before = SnapshotWorld(more);
        const ModelledCall model = models::ModelLightItemFilterDown(item, owner, frame, 0, radius);
        CallThiscall(kLightFilter, item, {owner, frame, 0, word});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
    std::vector<uint32_t> Listed(uint32_t array, uint32_t count) { return ReadWords(array, ReadGuestU32(count)); }
    std::vector<std::vector<uint32_t>> Children(uint32_t n) {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t i = ReadGuestU32(Entry(n)); i != 0; i = ReadGuestU32(i + 4))
            out.push_back(ReadWords(i + 16, 3));
        return out;
    }
    uint32_t leaf_table = 0, surface_table = 0, surfaces = 0, records = 0, light = 0;
    double radius = 10.0;
};

// The sphere against the plane: at exactly -r it does not reach the front side, at r not the
// back side; the inside flags from the radius steps; the leaf entries through the real view
// actor entries; the surfaces of the chain.
TEST_F(LightTest, SidesLeavesAndSurfaces) {
    struct Row {
        float x;
        bool front, back;
    };
    const Row rows[] = {{-10.0f, false, true}, {10.0f, true, false}, {0.0f, true, true}, {-9.5f, true, true}};
    for (const Row& row : rows) {
        WriteWords(Entry(1), {0, 0});
        WriteWords(Entry(2), {0, 0});
        for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(leaf_table + 4 * k, 0), WriteGuestU32(surface_table + 4 * k, 0);
        WriteWords(0x475398, {0});
        WriteWords(0x47539c, {0});
        SetF(light + 620, row.x);
        Filter(Item(1, 0), 0x3D0A0001);
        EXPECT_EQ(Children(2).size(), row.front ? 1u : 0u) << row.x;
        EXPECT_EQ(Children(1).size(), row.back ? 1u : 0u) << row.x;
        EXPECT_EQ(ReadGuestU32(leaf_table + 24) != 0, row.front);
        EXPECT_EQ(ReadGuestU32(leaf_table + 20) != 0, row.back);
        const bool surfaced = row.front && row.x < 10.0f;
        EXPECT_EQ(Listed(0x473390, 0x47539c), surfaced ? (std::vector<uint32_t>{0, 2}) : std::vector<uint32_t>{});
    }
    // The inside flags: (steps + 1) = 3 times 11.25 in front, times 23.5 behind.
    for (float x : {33.75f, 34.0f, -9.0f}) {
        radius = 100.0;
        WriteWords(Entry(1), {0, 0});
        WriteWords(Entry(2), {0, 0});
        for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(leaf_table + 4 * k, 0);
        WriteWords(0x475398, {0});
        SetF(light + 620, x);
        Filter(Item(1, 0), 0);
        EXPECT_EQ(Children(2)[0], (std::vector<uint32_t>{light, x > 33.75f ? 1u : 0u, 1}));
        EXPECT_EQ(Children(1)[0], (std::vector<uint32_t>{light, x < 70.5f ? 1u : 0u, 1}));
        const uint32_t entry = ReadGuestU32(leaf_table + 24);
        EXPECT_EQ(ReadWords(entry + 12, 3), (std::vector<uint32_t>{light, 0, x > 33.75f ? 1u : 0u}));
        // Flag 0: both inside flags 0.
        WriteWords(Entry(1), {0, 0});
        WriteWords(Entry(2), {0, 0});
        Filter(Item(0, 0), 0);
        EXPECT_EQ(Children(2)[0][1], 0u);
        EXPECT_EQ(Children(1)[0][1], 0u);
    }
}

// A light already on a surface is not added again while the same light on another surface of
// the chain is; a surface whose flag bit 20 does not match the light's +1012 bit is passed
// over; a non-zero +24 word makes no leaf entries but still reaches the children; full
// listed arrays stop entries, not the descent.
TEST_F(LightTest, SurfaceListsWordsAndRooms) {
    SetF(light + 620, 1.0f);
    const uint32_t other = AllocData(8);
    WriteWords(other, {0x0A770001, 0});
    const uint32_t present = AllocData(8);
    WriteWords(present, {light, other});
    WriteGuestU32(surface_table + 0, present);
    Filter(Item(1, 0), 0, {{other, 8}, {present, 8}});
    EXPECT_EQ(ReadGuestU32(surface_table), present);
    const uint32_t added = ReadGuestU32(surface_table + 8);
    EXPECT_EQ(ReadWords(added, 2), (std::vector<uint32_t>{light, 0}));
    EXPECT_EQ(Listed(0x473390, 0x47539c), (std::vector<uint32_t>{2}));
    // Bit 20 on surface 2 with the light's bit clear: passed over.
    WriteGuestU32(surface_table + 8, 0);
    WriteWords(0x47539c, {0});
    WriteGuestU32(surfaces + 64 * 2 + 4, 0x100000);
    Filter(Item(1, 0), 0);
    EXPECT_EQ(ReadGuestU32(surface_table + 8), 0u);
    SetB(light + 1012, 1);
    Filter(Item(1, 0), 0);
    EXPECT_NE(ReadGuestU32(surface_table + 8), 0u);
    // A word of 1: no leaf entries, the children still get items carrying it.
    for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(leaf_table + 4 * k, 0);
    WriteWords(Entry(1), {0, 0});
    WriteWords(Entry(2), {0, 0});
    WriteWords(0x475398, {0});
    Filter(Item(1, 0x3D0A0002), 0);
    EXPECT_EQ(ReadGuestU32(leaf_table + 24), 0u);
    EXPECT_EQ(ReadGuestU32(leaf_table + 20), 0u);
    EXPECT_EQ(Children(2)[0][2], 0x3D0A0002u);
    EXPECT_EQ(Children(1)[0][2], 0x3D0A0002u);
    // Full listed arrays.
    WriteWords(0x475398, {1024});
    WriteWords(0x47539c, {2048});
    WriteGuestU32(surface_table + 8, 0);
    WriteWords(Entry(1), {0, 0});
    WriteWords(Entry(2), {0, 0});
    Filter(Item(1, 0), 0);
    EXPECT_EQ(ReadGuestU32(leaf_table + 24), 0u);
    EXPECT_EQ(ReadGuestU32(surface_table + 8), 0u);
    EXPECT_EQ(Children(2)[0][2], 0u);
    EXPECT_EQ(Children(1)[0][2], 0u);
    EXPECT_EQ(ReadGuestU32(0x475398), 1024u);
    // One below the leaf room: the front leaf is listed and entered, which fills the room,
    // so the back leaf is not.
    WriteWords(0x475398, {1023});
    WriteGuestU32(0x472390 + 4 * 1024, 0x5E0A1024);
    Filter(Item(1, 0), 0);
    EXPECT_EQ(ReadGuestU32(0x475398), 1024u);
    EXPECT_EQ(ReadGuestU32(0x472390 + 4 * 1023), 6u);
    EXPECT_EQ(ReadGuestU32(0x472390 + 4 * 1024), 0x5E0A1024u);
    EXPECT_NE(ReadGuestU32(leaf_table + 24), 0u);
    EXPECT_EQ(ReadGuestU32(leaf_table + 20), 0u);
}

// Reservations that give 0: a leaf's head becomes 0 (its old list is dropped) and the path
// still counts as having its leaf entries (word 1 to the back child, whose item is pushed in
// line); the front child, reserved the same way, gets no item.
TEST_F(LightTest, ReservationsOfZero) {
    // The stacks without a chunk (the case is not the model's: a reservation gives 0 only
    // where the implementer's case is set up).
    WriteWords(kGlobalStack, {0, 0, 0x4000, 0});
    WriteWords(kSecondStack, {0, 0, 0x4000, 0});
    SetF(light + 620, 1.0f);
    WriteGuestU32(leaf_table + 24, 0x0A1D0006);
    reserve_fails = true;
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
    EXPECT_EQ(ReadGuestU32(leaf_table + 24), 0u);
    EXPECT_EQ(ReadGuestU32(leaf_table + 20), 0u);
    EXPECT_EQ(Listed(0x472390, 0x475398), (std::vector<uint32_t>{5}));
    EXPECT_TRUE(Children(2).empty());
    EXPECT_EQ(Children(1), (std::vector<std::vector<uint32_t>>{{light, 1, 1}}));
    EXPECT_EQ(reserves, (std::vector<ReserveCall>{{24, kGlobalStack, 1, 8, 0x164f6a},
                                                  {28, kSecondStack, 1, 8, 0x164fb4},
                                                  {24, kGlobalStack, 1, 8, 0x16516a}}));
    // The two pushes in line, each the first on its stack: the surface entry's and the back
    // child's chunks, of the size and the alignment more.
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kGlobalStack, 16, 0x16509e}, {kSecondStack, 36, 0x1651e0}}));
}

// The record lookup: -1 surfaces, -1 record indices and an empty record array give 0; the
// entry at the lookup takes the surface array from eax.
TEST_F(LightTest, SurfaceRecordLookup) {
    WriteGuestU32(surfaces + 64 * 3 + 24, 0xFFFFFFFF);
    WriteGuestU32(surfaces + 64 * 4 + 24, 6);
    EXPECT_EQ(CallThiscall(kRecord40, model, {0xFFFFFFFF}), 0u);
    EXPECT_EQ(CallThiscall(kRecord40, model, {3}), 0u);
    EXPECT_EQ(CallThiscall(kRecord40, model, {4}), records + 240);
    WriteGuestU32(model + 244, 0);
    EXPECT_EQ(CallThiscall(kRecord40, model, {4}), 0u);
    WriteGuestU32(model + 244, 1);
    const uint32_t other = AllocData(64 * 8);
    WriteGuestU32(other + 64 * 4 + 24, 2);
    PrepareCall({4});
    ctx.ecx = model, ctx.eax = other, ctx.edx = 0x0BADEDED;
    LookupGuestFunction(kRecord40Lookup)(&ctx);
    EXPECT_EQ(ctx.eax, records + 80);
    EXPECT_EQ(ctx.esp, kStackTop);
}
}  // namespace TW_TEST_FILE_ID

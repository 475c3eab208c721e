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

namespace TW_TEST_FILE_ID {
using namespace actor_records_test;

class SplitTest : public ActorRecordsFixture {
protected:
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
        block = AllocData(8 * static_cast<uint32_t>(bottom - top) + 8);
        WriteWords(block, {static_cast<uint32_t>(top), static_cast<uint32_t>(bottom)});
        for (int32_t y = top; y < bottom; ++y)
            WriteWords(block + 8 + 8 * static_cast<uint32_t>(y - top),
                       {static_cast<uint32_t>(10 + y), static_cast<uint32_t>(300 + y)});
        const uint32_t item = AllocData(24);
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
    CallThiscall(kSplit, Item(front, sx, sy, 5, 25), {0x3D0A0001, frame, 1, 0});
    EXPECT_EQ(Items(7, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    EXPECT_TRUE(Items(6, 0).empty());
    const float shifted[4] = {1.03125f, 0.953125f, 1.0f, 1.03f};
    CallThiscall(kSplit, Item(shifted, sx, sy, 5, 25), {0, frame, 1, 1});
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
        CallThiscall(kSplit, Item(front, sx, sy, 5, 25), {0, frame, 2, row.outside});
        CallThiscall(kSplit, Item(back, sx, sy, 5, 25), {0, frame, 2, row.outside});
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
        CallThiscall(kSplit, item, {0, frame, 3, 0});
        // The model.
        double d[4];
        for (int k = 0; k < 4; ++k) d[k] = c.wx[k];
        std::vector<std::pair<float, float>> cross;
        const int edges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
        for (const auto& e : edges) {
            if (d[e[0]] * d[e[1]] < kZeroF64) {
                const double t = d[e[0]] / (d[e[0]] - d[e[1]]);
                cross.push_back({static_cast<float>(sx[e[0]] + (sx[e[1]] - sx[e[0]]) * t),
                                 static_cast<float>(sy[e[0]] + (sy[e[1]] - sy[e[0]]) * t)});
            }
        }
        ASSERT_GE(cross.size(), 2u) << c.what;
        auto u = cross[0], w = cross[1];
        if (u.second > w.second) std::swap(u, w);
        const int32_t row0 = std::max(static_cast<int32_t>(std::nearbyint(u.second - static_cast<double>(kRowBias))), 0);
        const int32_t row1 = std::min(static_cast<int32_t>(std::nearbyint(w.second - static_cast<double>(kRowBias))), 34);
        Piece p1{row0, row1, {}}, p2{row0, row1, {}};
        const bool d0 = d[0] < kZeroF32, d2 = d[2] < kZeroF32;
        Piece& top_piece = d0 ? p2 : p1;
        Piece& bottom_piece = d2 ? p2 : p1;
        Piece *left, *right;
        if (w.first < u.first) {
            left = d[0] < kZeroF64 ? &p2 : &p1;
            right = d[0] < kZeroF64 ? &p1 : &p2;
        } else {
            left = d[1] < kZeroF64 ? &p1 : &p2;
            right = d[1] < kZeroF64 ? &p2 : &p1;
        }
        const double slope = static_cast<double>(kCutScale) * (w.first - u.first) / (w.second - u.second);
        const int32_t step = static_cast<int32_t>(std::nearbyint(slope));
        uint32_t acc = static_cast<uint32_t>(static_cast<int32_t>(
            std::nearbyint(kCutScale * static_cast<double>(u.first) + slope * ((row0 + static_cast<double>(kHalfRow)) - u.second))));
        std::vector<std::pair<int32_t, int32_t>> lrows, rrows;
        for (int32_t y = row0; y < row1; ++y) {
            const int32_t x = static_cast<int32_t>(acc) >> 16;
            lrows.push_back({10 + y, std::min(x, 300 + y)});
            rrows.push_back({std::max(x, 10 + y), 300 + y});
            acc += static_cast<uint32_t>(step);
        }
        left->rows = lrows, right->rows = rrows;
        std::vector<std::pair<int32_t, int32_t>> top_rows, bottom_rows;
        for (int32_t y = 0; y < row0; ++y) top_rows.push_back({10 + y, 300 + y});
        for (int32_t y = row1; y < 34; ++y) bottom_rows.push_back({10 + y, 300 + y});
        top_piece.top = 0;
        top_piece.rows.insert(top_piece.rows.begin(), top_rows.begin(), top_rows.end());
        bottom_piece.bottom = 34;
        bottom_piece.rows.insert(bottom_piece.rows.end(), bottom_rows.begin(), bottom_rows.end());
        const auto front = Items(11, 0), back = Items(10, 0);
        ASSERT_EQ(front.size(), p1.bottom > p1.top ? 1u : 0u) << c.what;
        ASSERT_EQ(back.size(), p2.bottom > p2.top ? 1u : 0u) << c.what;
        if (!front.empty()) EXPECT_EQ(Read(front[0][2]), p1) << c.what;
        if (!back.empty()) EXPECT_EQ(Read(back[0][2]), p2) << c.what;
        EXPECT_EQ(front.empty() ? 0u : front[0][1], front.empty() ? 0u : record);
        // The back piece was pushed right after the front one, each of the block's size.
        if (!front.empty() && !back.empty()) EXPECT_EQ(back[0][2], (front[0][2] + 8 * 34 + 8 + 7) & ~7u) << c.what;
    }
}

// Crossing rows in the wrong order after the clamp give both children the whole block; a
// piece left without rows is dropped while the other goes on.
TEST_F(SplitTest, WrongOrderRowsAndEmptyPieces) {
    SetNode(4, 1, 0, 0, 0.0f, 12, 13);
    const float wx[4] = {2.0f, 2.0f, -2.0f, -2.0f};
    // Crossings at screen y 40 on both sides: row 39 or 40 above a block of rows [0, 20).
    const float sx[4] = {20, 60, 60, 20}, sy[4] = {30, 30, 50, 50};
    CallThiscall(kSplit, Item(wx, sx, sy, 0, 20), {0, frame, 4, 0});
    EXPECT_EQ(Items(13, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    EXPECT_EQ(Items(12, 0), (std::vector<std::vector<uint32_t>>{{kNodeItemType, record, block}}));
    // Crossings at y 40 over rows [35, 60): the front piece holds rows [35, 40) and the back
    // piece rows [40, 60).
    WriteWords(Entry(12), {0, 0});
    WriteWords(Entry(13), {0, 0});
    CallThiscall(kSplit, Item(wx, sx, sy, 35, 60), {0, frame, 4, 0});
    ASSERT_EQ(Items(13, 0).size(), 1u);
    ASSERT_EQ(Items(12, 0).size(), 1u);
    const int32_t row = static_cast<int32_t>(std::nearbyint(40.0 - static_cast<double>(kRowBias)));
    EXPECT_EQ(Read(Items(13, 0)[0][2]).bottom, row);
    EXPECT_EQ(Read(Items(12, 0)[0][2]).top, row);
    // Crossings at y 40 over rows [10, 40): the back piece has no rows and is dropped.
    WriteWords(Entry(12), {0, 0});
    WriteWords(Entry(13), {0, 0});
    CallThiscall(kSplit, Item(wx, sx, sy, 10, 40), {0, frame, 4, 0});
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
        // Node 0: plane x = 0; leaves 5 (back) and 6 (front), children 1 and 2; coplanar chain 0 -> 3.
        WriteWords(Node(0), {W(1), 0, 0, 0});
        WriteWords(Node(0) + 28, {0, 0, 1, 2, 3});
        WriteWords(Node(0) + 60, {5, 6});
        WriteWords(Node(3) + 28, {2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        WriteWords(Node(3) + 60, {0xFFFFFFFF, 0xFFFFFFFF});
    }
    uint32_t Item(uint32_t flag, uint32_t word) {
        const uint32_t i = AllocData(28);
        WriteWords(i, {kLightType, 0, 0, 0, light, flag, word});
        return i;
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
        CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0x3D0A0001});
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
        CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
        EXPECT_EQ(Children(2)[0], (std::vector<uint32_t>{light, x > 33.75f ? 1u : 0u, 1}));
        EXPECT_EQ(Children(1)[0], (std::vector<uint32_t>{light, x < 70.5f ? 1u : 0u, 1}));
        const uint32_t entry = ReadGuestU32(leaf_table + 24);
        EXPECT_EQ(ReadWords(entry + 12, 3), (std::vector<uint32_t>{light, 0, x > 33.75f ? 1u : 0u}));
        // Flag 0: both inside flags 0.
        WriteWords(Entry(1), {0, 0});
        WriteWords(Entry(2), {0, 0});
        CallThiscall(kLightFilter, Item(0, 0), {owner, frame, 0, 0});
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
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
    EXPECT_EQ(ReadGuestU32(surface_table), present);
    const uint32_t added = ReadGuestU32(surface_table + 8);
    EXPECT_EQ(ReadWords(added, 2), (std::vector<uint32_t>{light, 0}));
    EXPECT_EQ(Listed(0x473390, 0x47539c), (std::vector<uint32_t>{2}));
    // Bit 20 on surface 2 with the light's bit clear: passed over.
    WriteGuestU32(surface_table + 8, 0);
    WriteWords(0x47539c, {0});
    WriteGuestU32(surfaces + 64 * 2 + 4, 0x100000);
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
    EXPECT_EQ(ReadGuestU32(surface_table + 8), 0u);
    SetB(light + 1012, 1);
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
    EXPECT_NE(ReadGuestU32(surface_table + 8), 0u);
    // A word of 1: no leaf entries, the children still get items carrying it.
    for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(leaf_table + 4 * k, 0);
    WriteWords(Entry(1), {0, 0});
    WriteWords(Entry(2), {0, 0});
    WriteWords(0x475398, {0});
    CallThiscall(kLightFilter, Item(1, 0x3D0A0002), {owner, frame, 0, 0});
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
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
    EXPECT_EQ(ReadGuestU32(leaf_table + 24), 0u);
    EXPECT_EQ(ReadGuestU32(surface_table + 8), 0u);
    EXPECT_EQ(Children(2)[0][2], 0u);
    EXPECT_EQ(Children(1)[0][2], 0u);
    EXPECT_EQ(ReadGuestU32(0x475398), 1024u);
    // One below the leaf room: the front leaf is listed and entered, which fills the room,
    // so the back leaf is not.
    WriteWords(0x475398, {1023});
    WriteGuestU32(0x472390 + 4 * 1024, 0x5E0A1024);
    CallThiscall(kLightFilter, Item(1, 0), {owner, frame, 0, 0});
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

// The view frame tree pass over fakes of its four passes (each recording its view and word,
// and leaving scripted words in the per-frame tables, their index lists and the node item
// lists as the light and actor passes would), the allocator of the fixture, the memory
// stacks' chunk fakes and the assertion report.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <vector>

#include "memory_stack_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;

constexpr uint32_t kTreePass = 0x15e450, kCollect = 0x163930, kAlt = 0x13e400, kActorPass = 0x166780,
                   kBspPass = 0x15c890;
constexpr uint32_t kSurfaceTable = 0x4753f0, kSurfaceRoom = 0x475394, kLeafTable = 0x4753f4, kLeafRoom = 0x475390,
                   kListedSurfaces = 0x473390, kSurfaceCount = 0x47539c, kListedLeaves = 0x472390,
                   kLeafCount = 0x475398, kSecondStack = 0x44dbf0;

class TreePassTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    struct PassCall {
        uint32_t pass, frame, word, return_address;
        bool operator==(const PassCall&) const = default;
    };
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        WriteWords(kSecondStack, {0, 0, 0x4000, 0});
        WriteWords(kSurfaceTable, {0});
        WriteWords(kSurfaceRoom, {0});
        WriteWords(kLeafTable, {0});
        WriteWords(kLeafRoom, {0});
        renderer = AllocData(524);
        owner = AllocData(256);
        viewer = AllocData(2600);
        render = AllocData(128);
        level = AllocData(256);
        model = AllocData(400);
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 92, {render});
        WriteWords(level + 140, {model});
        WriteWords(model + 92, {5});
        WriteWords(model + 156, {6});
        WriteWords(model + 292, {4});
        // The viewer without the flag bit or a stand-in; the render interface asks for the
        // usual passes.
        WriteBytes(viewer + 1092, "\0", 1);
        WriteWords(viewer + 2548, {0});
        WriteWords(render + 44, {0});
        for (uint32_t pass : {kCollect, kActorPass})
            Fake(pass, Stdcall(2, [this, pass](GuestContext* c, const std::vector<uint32_t>& a) {
                     EXPECT_EQ(c->ecx, renderer);
                     calls.push_back({pass, a[0], a[1], ReadGuestU32(c->esp)});
                     if (on_pass) on_pass(a[0]);
                     return 0u;
                 }));
        for (uint32_t pass : {kAlt, kBspPass})
            Fake(pass, Stdcall(1, [this, pass](GuestContext* c, const std::vector<uint32_t>& a) {
                     EXPECT_EQ(c->ecx, renderer);
                     calls.push_back({pass, a[0], 0, ReadGuestU32(c->esp)});
                     return 0u;
                 }));
    }
    // A view frame as view_frame_create leaves it: no sibling, no children, empty draw lists.
    uint32_t Frame(uint32_t parent) {
        const uint32_t f = AllocData(364);
        WriteWords(f, {owner, level, parent, 0, 0});
        WriteWords(f + 152, {0, 0, 0, 0});
        return f;
    }
    uint32_t renderer = 0, owner = 0, viewer = 0, render = 0, level = 0, model = 0;
    std::vector<PassCall> calls;
    std::function<void(uint32_t)> on_pass;
};

// The tables grow to the model (the per-surface one zeroed whole, through the allocator with
// its tag), and only grow; model +292 = 0 leaves the second table alone; the touched-entry
// array is pushed per view with room for every node.
TEST_F(TreePassTest, TablesGrowAndAreZeroed) {
    const uint32_t f = Frame(0);
    CallThiscall(kTreePass, renderer, {f});
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].block, 0u);
    EXPECT_EQ(allocator_calls[0].size, 24u);
    EXPECT_EQ(allocator_calls[0].tag, 0x25dd4cu);
    EXPECT_EQ(allocator_calls[1].size, 16u);
    EXPECT_EQ(allocator_calls[1].tag, 0x25dd34u);
    EXPECT_EQ(ReadWords(kSurfaceRoom, 1)[0], 6u);
    EXPECT_EQ(ReadGuestU32(kLeafRoom), 4u);
    const uint32_t table = ReadGuestU32(kSurfaceTable);
    EXPECT_EQ(ReadWords(table, 6), std::vector<uint32_t>(6, 0));
    const uint32_t touched = ReadGuestU32(renderer + 520);
    EXPECT_EQ(touched % 8, 0u);
    EXPECT_EQ(ReadGuestU32(kSecondStack), touched + 20);

    // The same model again: nothing reallocated; more surfaces: the old block handed over.
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(table + 4 * i, 0x7AB1E000 + i);
    CallThiscall(kTreePass, renderer, {f});
    EXPECT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(ReadGuestU32(table + 4), 0x7AB1E001u);  // used entries only are cleared
    WriteWords(model + 156, {9});
    CallThiscall(kTreePass, renderer, {f});
    ASSERT_EQ(allocator_calls.size(), 3u);
    EXPECT_EQ(allocator_calls[2].block, table);
    EXPECT_EQ(allocator_calls[2].size, 36u);
    EXPECT_EQ(ReadWords(ReadGuestU32(kSurfaceTable), 9), std::vector<uint32_t>(9, 0));

    // Model +292 = 0: no second table and no leaf words copied.
    WriteWords(model + 292, {0});
    WriteWords(kLeafTable, {0});
    const uint32_t record = AllocData(280), actor = AllocData(600);
    WriteWords(actor + 544, {1});
    WriteWords(record + 232, {actor});
    WriteWords(record + 272, {0x5E000110});
    WriteWords(f + 164, {record});
    CallThiscall(kTreePass, renderer, {f});
    EXPECT_EQ(ReadGuestU32(kLeafTable), 0u);
    EXPECT_EQ(allocator_calls.size(), 3u);
    EXPECT_EQ(ReadGuestU32(record + 272), 0x5E000110u);
}

TEST_F(TreePassTest, NodeCountBelowOneAsserts) {
    Fake(0x31720, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
    });
    WriteWords(model + 92, {0});
    EXPECT_THROW(CallThiscall(kTreePass, renderer, {Frame(0)}), GuestThrowReachedHost);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25b0f8, 0x25d978, 4537}));
    EXPECT_TRUE(calls.empty());
}

// The words the passes left: the surface draw items of the three lists take their surface's
// word, the actor draw records their actor's leaf word (none for leaf -1 or a zero actor);
// then exactly the used table entries and the touched node entries are emptied.
TEST_F(TreePassTest, WordsCopiedAndUsedEntriesCleared) {
    const uint32_t f = Frame(0);
    CallThiscall(kTreePass, renderer, {f});  // sizes the tables
    const uint32_t surfaces = ReadGuestU32(kSurfaceTable), leaves = ReadGuestU32(kLeafTable);
    const uint32_t lists = AllocData(8 * 5);
    for (uint32_t i = 0; i < 10; ++i) WriteGuestU32(lists + 4 * i, 0x11570000 + i);
    // Draw items: list 0 {surface 2, surface 5}, list 2 {surface 0}.
    uint32_t items[3];
    const uint32_t item_surface[3] = {2, 5, 0};
    for (int i = 0; i < 3; ++i) {
        items[i] = AllocData(76);
        WriteWords(items[i] + 4, {item_surface[i]});
    }
    WriteWords(items[0] + 56, {items[1]});
    WriteWords(items[1] + 56, {0});
    WriteWords(items[2] + 56, {0});
    WriteWords(f + 152, {items[0], 0, items[2]});
    // Records: actor at leaf 3, a zero actor, an actor at leaf -1.
    uint32_t records[3], actor_of[3] = {AllocData(600), 0, AllocData(600)};
    WriteWords(actor_of[0] + 544, {3});
    WriteWords(actor_of[2] + 544, {0xFFFFFFFF});
    for (int i = 0; i < 3; ++i) {
        records[i] = AllocData(280);
        WriteWords(records[i] + 232, {actor_of[i]});
        WriteWords(records[i] + 272, {0x5E000110u + static_cast<uint32_t>(i)});
        WriteWords(records[i] + 72, {0x5E000048u + static_cast<uint32_t>(i)});
    }
    WriteWords(records[0] + 20, {records[1]});
    WriteWords(records[1] + 20, {records[2]});
    WriteWords(records[2] + 20, {0});
    WriteWords(f + 164, {records[0]});
    on_pass = [&](uint32_t) {
        for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(surfaces + 4 * i, 0x5F000000 + i);
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(leaves + 4 * i, 0x1EAF0000 + i);
        WriteWords(kListedSurfaces, {2, 5});
        WriteWords(kSurfaceCount, {2});
        WriteWords(kListedLeaves, {3, 1});
        WriteWords(kLeafCount, {2});
        WriteWords(ReadGuestU32(renderer + 520), {lists + 8, lists + 24});
        WriteWords(renderer + 516, {2});
    };
    CallThiscall(kTreePass, renderer, {f});
    EXPECT_EQ(ReadGuestU32(items[0] + 72), 0x5F000002u);
    EXPECT_EQ(ReadGuestU32(items[1] + 72), 0x5F000005u);
    EXPECT_EQ(ReadGuestU32(items[2] + 72), 0x5F000000u);
    EXPECT_EQ(ReadGuestU32(records[0] + 272), 0x1EAF0003u);
    EXPECT_EQ(ReadGuestU32(records[1] + 272), 0x5E000111u);
    EXPECT_EQ(ReadGuestU32(records[2] + 272), 0x5E000112u);
    EXPECT_EQ(ReadWords(surfaces, 6),
              (std::vector<uint32_t>{0x5F000000, 0x5F000001, 0, 0x5F000003, 0x5F000004, 0}));
    EXPECT_EQ(ReadWords(leaves, 4), (std::vector<uint32_t>{0x1EAF0000, 0, 0x1EAF0002, 0}));
    // The actor draw list is no surface list.
    EXPECT_EQ(ReadGuestU32(records[0] + 72), 0x5E000048u);
    EXPECT_EQ(ReadWords(lists, 10), (std::vector<uint32_t>{0x11570000, 0x11570001, 0, 0, 0x11570004, 0x11570005, 0, 0,
                                                           0x11570008, 0x11570009}));
}

// The index lists' counts and the touched-entry count start at 0 for every view: what an
// earlier view left in them empties nothing when the passes list nothing.
TEST_F(TreePassTest, StaleListCountsAreResetBeforeThePasses) {
    const uint32_t f = Frame(0);
    CallThiscall(kTreePass, renderer, {f});  // sizes the tables
    const uint32_t surfaces = ReadGuestU32(kSurfaceTable), leaves = ReadGuestU32(kLeafTable);
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(surfaces + 4 * i, 0x5F000000 + i);
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(leaves + 4 * i, 0x1EAF0000 + i);
    const uint32_t entry = AllocData(8), stale = AllocData(8);
    WriteWords(entry, {0x11570000, 0x11570001});
    WriteWords(stale, {entry, entry});
    WriteWords(kListedSurfaces, {4});
    WriteWords(kSurfaceCount, {1});
    WriteWords(kListedLeaves, {0, 2});
    WriteWords(kLeafCount, {2});
    WriteWords(renderer + 516, {2, stale});
    // The touched-entry array is pushed again, so a stale count would read the new one's
    // words: fill them so that they point at the entry too.
    on_pass = nullptr;
    const uint32_t top = ReadGuestU32(kSecondStack);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(((top + 7) & ~7u) + 4 * i, entry);
    CallThiscall(kTreePass, renderer, {f});
    EXPECT_EQ(ReadWords(surfaces, 6),
              (std::vector<uint32_t>{0x5F000000, 0x5F000001, 0x5F000002, 0x5F000003, 0x5F000004, 0x5F000005}));
    EXPECT_EQ(ReadWords(leaves, 4), (std::vector<uint32_t>{0x1EAF0000, 0x1EAF0001, 0x1EAF0002, 0x1EAF0003}));
    EXPECT_EQ(ReadWords(entry, 2), (std::vector<uint32_t>{0x11570000, 0x11570001}));
    EXPECT_EQ(ReadWords(kSurfaceCount, 1)[0], 0u);
    EXPECT_EQ(ReadGuestU32(kLeafCount), 0u);
    EXPECT_EQ(ReadGuestU32(renderer + 516), 0u);
}

// The passes and their word (the stand-in, the viewer, or 0 in a child view or with the
// viewer's bit), the alternative passes, and the children depth first in list order.
TEST_F(TreePassTest, PassesWordsAndChildrenDepthFirst) {
    const uint32_t root = Frame(0), a = Frame(root), b = Frame(root), a1 = Frame(a);
    WriteWords(root + 16, {a});
    WriteWords(a + 12, {b});
    WriteWords(a + 16, {a1});
    WriteWords(viewer + 2548, {0x57A4D000});
    CallThiscall(kTreePass, renderer, {root});
    EXPECT_EQ(calls, (std::vector<PassCall>{{kActorPass, root, 0x57A4D000, 0x15e61a},
                                            {kBspPass, root, 0, 0x15e624},
                                            {kActorPass, a, 0, 0x15e61a},
                                            {kBspPass, a, 0, 0x15e624},
                                            {kActorPass, a1, 0, 0x15e61a},
                                            {kBspPass, a1, 0, 0x15e624},
                                            {kActorPass, b, 0, 0x15e61a},
                                            {kBspPass, b, 0, 0x15e624}}));
    calls.clear();
    WriteWords(viewer + 2548, {0});
    WriteWords(render + 44, {1});
    CallThiscall(kTreePass, renderer, {a1});
    CallThiscall(kTreePass, renderer, {b});
    const uint32_t leaf = Frame(0);
    CallThiscall(kTreePass, renderer, {leaf});
    *static_cast<uint8_t*>(GuestPtr(viewer + 1092)) = 1;
    CallThiscall(kTreePass, renderer, {leaf});
    EXPECT_EQ(calls, (std::vector<PassCall>{{kCollect, a1, 0, 0x15e600},
                                            {kAlt, a1, 0, 0x15e60a},
                                            {kCollect, b, 0, 0x15e600},
                                            {kAlt, b, 0, 0x15e60a},
                                            {kCollect, leaf, viewer, 0x15e600},
                                            {kAlt, leaf, 0, 0x15e60a},
                                            {kCollect, leaf, 0, 0x15e600},
                                            {kAlt, leaf, 0, 0x15e60a}}));
}
}  // namespace TW_TEST_FILE_ID

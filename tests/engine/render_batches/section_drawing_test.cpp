// Mesh section drawing alone: the constant loaders, stream binding, keyframe blending,
// flag state and the sort are recording fakes; the draws go to the library's fake.
#include "render_device_fixture.h"

using namespace render_test;

namespace {

// Runs the guest's section and item drawing routines over records written by hand into guest
// memory, then compares the ordered log of calls with an expected one. SectionTest builds a
// context, an item and one section, and its table calls the section routine directly. ItemTest
// builds the chain from entry to set, bucket and item, links three sections into two groups and
// sends each run through the whole walk. Both rely on the shared log, which has to be cleared
// before the call under test.
constexpr uint32_t kDrawItemSections = 0x11dfe0, kDrawSection = 0x11dd40;
constexpr uint32_t kIndexData = 0x5A5A0;  // the library's bound index data
// The fake sort returns this address, so a draw from the sorted list can be told from one out of
// the bound index data, and the delete can be matched to it.
constexpr uint32_t kSortedList = 0x7A7A0;

class SectionTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        for (const Callee& c : std::vector<Callee>{
                 {0x121f90, "render_set_default_constants", 0, true},
                 {0x121f80, "render_set_world_constants", 1, true},
                 {0x121c30, "render_set_bone_constants", 2, true},
                 {0x122030, "render_set_item_scalar_constant", 1, true},
                 {0x122060, "render_set_lighting_constants", 1, true},
                 {0x122530, "render_blend_keyframes", 3, true},
                 {0x120080, "render_set_stream_source", 3, true},
                 {0x1200f0, "render_set_blend_flags", 2, true},
                 {0x11d990, "render_sort_triangles", 4, true},
             })
            Record(c);
        results[0x11d990] = kSortedList;
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"mem_operator_delete", a});
                 return 0u;
             }));
        WriteWords(0x1bd42c, {kIndexData});
        c = MakeContext();
        // Both counters start above zero, so a routine that stored a count instead of adding to it
        // would show.
        WriteWords(c + 408, {0x1000});
        WriteWords(c + 424, {0x2000});
        WriteWords(c + 8, {0x3F000001, 0x3F000002, 0x3F000003});  // viewer position
        item = AllocData(240);
        section = AllocData(176);
    }
    // The unsigned difference can wrap: a strip of one index adds 1 - 2, which leaves 0x0FFF in
    // the counter and gives 0xFFFFFFFF here.
    uint32_t Triangles() { return ReadWords(c + 408, 1)[0] - 0x1000; }

    // A section's counts and first indices, and its two variants.
    void Section(uint32_t strip, uint16_t main, uint16_t second, uint16_t third) {
        WriteWords(section, {strip});
        WriteGuestU16(section + 4, main);
        WriteGuestU16(section + 12, second);
        WriteGuestU16(section + 20, third);
        // First indices do not follow the order of the counts: +156 goes with the main count at
        // +4, +158 with the third at +20 and +162 with the second at +12.
        WriteGuestU16(section + 156, 100);
        WriteGuestU16(section + 158, 300);
        WriteGuestU16(section + 162, 200);
    }
    void Variant(uint32_t v, uint32_t present, uint32_t strip, uint16_t main, uint16_t second) {
        // Variant records are 40 bytes apart, so variant 1 starts at +116. Each has its own strip
        // flag, counts and first indices.
        const uint32_t at = section + 76 + 40 * v;
        WriteWords(at, {strip});
        WriteGuestU16(at + 4, main);
        WriteGuestU16(at + 12, second);
        WriteWords(at + 28, {present});
        WriteGuestU16(at + 32, uint16_t(400 + v));
        WriteGuestU16(at + 36, uint16_t(500 + v));
    }

    uint32_t c = 0, item = 0, section = 0;
};

// Indices are two bytes wide, so the expected address moves by 2 * first: Draw(5, 6, 100) points
// at 0x5A5A0 + 0xC8 = 0x5A668. Type 5 is a list and 6 a strip.
LibraryCall Draw(uint32_t type, uint32_t count, uint32_t first) {
    return {"d3d_draw_indexed_vertices", {type, count, kIndexData + 2 * first}};
}

// The second flag wins over the third: with both set, the row for variant 0 draws the second
// range. A variant replaces the strip flag, count and first index of the main or second range; the
// third range is the section's own.
TEST_F(SectionTest, OneRangeIsChosenAndDrawn) {
    struct Row {
        const char* what;
        uint32_t strip;
        uint16_t main, second, third;
        // 0 or 1 picks a variant, used only if its present word is not zero; otherwise, as with 2,
        // the section's own range is drawn.
        uint32_t selector;
        int variant;  // -1 none present; else the variant made present (its counts below)
        uint32_t variant_strip;
        uint16_t variant_main, variant_second;
        uint32_t second_flag, third_flag;
        std::vector<LibraryCall> draws;
        uint32_t triangles;
    };
    // The section's own count is a gate even when a variant is present: main 0 draws nothing
    // although the variant has 6. A present variant with count 0 also draws nothing instead of
    // falling back to the section. Lists add count / 3 triangles after the cut (8 becomes 6, so
    // 2), strips add count - 2 (7 gives 5).
    const Row rows[] = {
        {"list cut to a multiple of 3", 0, 8, 9, 9, 2, -1, 0, 0, 0, 0, 0, {Draw(5, 6, 100)}, 2},
        {"strip", 1, 5, 9, 9, 2, -1, 0, 0, 0, 0, 0, {Draw(6, 5, 100)}, 3},
        {"strip of one index wraps", 1, 1, 9, 9, 2, -1, 0, 0, 0, 0, 0, {Draw(6, 1, 100)}, 0xFFFFFFFF},
        {"main count 0", 0, 0, 9, 9, 0, 0, 0, 6, 6, 0, 0, {}, 0},
        {"variant 1", 0, 9, 9, 9, 1, 1, 1, 7, 6, 0, 0, {Draw(6, 7, 401)}, 5},
        {"variant 0 with count 0", 0, 9, 9, 9, 0, 0, 0, 0, 6, 0, 0, {}, 0},
        {"variant absent", 1, 4, 9, 9, 0, 1, 0, 6, 6, 0, 0, {Draw(6, 4, 100)}, 2},
        {"selector 2", 0, 9, 9, 9, 2, 0, 1, 6, 6, 0, 0, {Draw(5, 9, 100)}, 3},
        {"second range", 0, 9, 7, 9, 2, -1, 0, 0, 0, 1, 0, {Draw(5, 6, 200)}, 2},
        {"second range of variant 0", 1, 9, 7, 9, 0, 0, 0, 6, 5, 1, 1, {Draw(5, 3, 500)}, 1},
        {"second count 0", 0, 9, 0, 9, 0, 0, 0, 6, 5, 1, 0, {}, 0},
        {"third range, variant ignored", 1, 9, 9, 5, 0, 0, 0, 6, 6, 0, 1, {Draw(6, 5, 300)}, 3},
        {"third count 0", 0, 9, 9, 0, 2, -1, 0, 0, 0, 0, 1, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Section(r.strip, r.main, r.second, r.third);
        Variant(0, 0, 0, 0, 0);
        Variant(1, 0, 0, 0, 0);
        if (r.variant >= 0) Variant(uint32_t(r.variant), 0x100, r.variant_strip, r.variant_main, r.variant_second);
        WriteWords(item + 236, {r.selector});
        WriteWords(c + 408, {0x1000});
        calls.clear();
        CallThiscall(kDrawSection, 0xE0E0, {c, 0xB0B0, item, section, r.second_flag, r.third_flag});
        EXPECT_EQ(calls, r.draws);
        EXPECT_EQ(Triangles(), r.triangles);
    }
}

// Adds the path an item draw takes: entry to set, set + 28 to the bucket, bucket + 120 to the
// item, bucket + 20 to the first group. Bucket index 2 and item index 1 are not zero, so a wrong
// stride would reach another record.
class ItemTest : public SectionTest {
protected:
    void SetUp() override {
        SectionTest::SetUp();
        entry = AllocData(88);
        set = AllocData(64);
        bucket = AllocData(128);
        WriteWords(entry, {set});
        WriteWords(set + 28 + 4 * 2, {bucket});  // bucket index 2
        items = AllocData(240 * 2);
        item = items + 240;  // item index 1
        WriteWords(bucket + 120, {items});
        group_streams = AllocData(8);
        group_streams2 = AllocData(8);
        WriteWords(group_streams, {0x5700, 0x5701});
        WriteWords(group_streams2, {0x7200, 0x7201});
        WriteWords(entry + 48, {group_streams});
        WriteWords(entry + 72, {group_streams2});
        WriteWords(entry + 80, {0x8080});
        // Two groups: g0 = sections s0 -> s1, g1 = section s2.
        for (uint32_t& s : sections) {
            s = AllocData(176);
            WriteGuestU16(s + 4, 9);
            WriteGuestU16(s + 156, 10);
            WriteWords(s + 168, {0, 0});   // no next group or section until linked below
            WriteWords(s, {0});            // a list
            WriteGuestU16(s + 12, 0);      // no second or third range unless given below
            WriteGuestU16(s + 20, 0);
        }
        // +168 links the first section of a group to the next group, +172 links sections within a
        // group, and a zero ends either chain.
        WriteWords(sections[0] + 168, {sections[2]});
        WriteWords(sections[0] + 172, {sections[1]});
        WriteGuestU16(sections[0] + 12, 6);  // group 0 has a second range, group 1 none
        WriteGuestU16(sections[0] + 162, 20);
        WriteGuestU16(sections[1] + 12, 3);
        WriteGuestU16(sections[1] + 162, 30);
        // Each section has a different bit, so the log shows whose flag word was sent. Only bit
        // 22, in section 0, lands on 0x200 after the shift by 13.
        WriteWords(sections[0] + 68, {0x00400000});
        WriteWords(sections[1] + 68, {0x00000040});
        WriteWords(sections[2] + 68, {0x00000001});
        WriteWords(item + 224, {0x02000000, 0x00000008});
        WriteWords(item + 236, {2});
        WriteWords(item + 28, {0});     // not sorted, in a bucket that is not sorted either
        WriteWords(bucket + 8, {0});
        WriteWords(bucket + 20, {sections[0]});
    }
    void Run(uint32_t kind, uint32_t blend_word, uint32_t second, uint32_t fill, uint32_t third) {
        WriteWords(set, {kind});
        calls.clear();
        CallThiscall(kDrawItemSections, entry, {c, 2, 1, 0x4000, blend_word, second, fill, third});
    }
    LibraryCall Flags(uint32_t w1, uint32_t w2) { return {"render_set_blend_flags", {w1, w2}, c}; }
    LibraryCall Stream(uint32_t n, uint32_t buffer, uint32_t stride) { return {"render_set_stream_source", {n, buffer, stride}, c}; }

    uint32_t entry = 0, set = 0, bucket = 0, items = 0, group_streams = 0, group_streams2 = 0, sections[3]{};
};

TEST_F(ItemTest, ABucketWithoutGroupsCountsOneMesh) {
    WriteWords(bucket + 20, {0});
    // Kind 2 with both switches on sets up constants when there is a group; without one nothing is
    // called, yet the mesh counter still goes up.
    Run(2, 0x100, 1, 1, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(c + 424, 1)[0], 0x2001u);
}

// Kind 2: constants, bones and stream 3 per group; the second range with the keyframe fill.
TEST_F(ItemTest, GroupsAreSetUpByKindAndSectionsGetTheirFlagWords) {
    Run(2, 0x100, 1, 1, 0);
    // w1 = section | item | bits; w2 = word | item | ((w1 >> 13) & 0x200).
    const uint32_t w1a = 0x00400000 | 0x02000000 | 0x4000, w1b = 0x40 | 0x02000000 | 0x4000,
                   w1c = 0x1 | 0x02000000 | 0x4000;
    // Stream 3 is bound twice in group 0, and the second binding has to come later because it
    // replaces the bone stream for the draws. Group 1 has a second count of 0, so it gets neither
    // that binding nor the keyframes, but its constants and flag words are still sent.
    const std::vector<LibraryCall> expected = {
        {"render_set_default_constants", {}, c},
        {"render_set_world_constants", {item}, c},
        {"render_set_bone_constants", {sections[0], item}, c},
        Stream(3, 0x5700, 4),
        {"render_set_lighting_constants", {item}, c},
        Stream(3, 0x7200, 4),
        {"render_blend_keyframes", {entry, 2, item}, c},
        Stream(5, 0x8080, 12),
        Flags(w1a, 0x100 | 0x8 | ((w1a >> 13) & 0x200)),
        Draw(5, 6, 20),
        Flags(w1b, 0x108 | ((w1b >> 13) & 0x200)),
        Draw(5, 3, 30),
        {"render_set_default_constants", {}, c},
        {"render_set_world_constants", {item}, c},
        {"render_set_bone_constants", {sections[2], item}, c},
        Stream(3, 0x5701, 4),
        {"render_set_lighting_constants", {item}, c},
        Flags(w1c, 0x108 | ((w1c >> 13) & 0x200)),
    };
    EXPECT_EQ(calls, expected);
    // Worked for section 0: w1a is 0x02404000, shifted right by 13 it is 0x1202, and the mask
    // leaves 0x200, so the second word is 0x308. The other two sections get 0x108. This check
    // proves that the list above covers the set bit.
    EXPECT_EQ((w1a >> 13) & 0x200, 0x200u);
    EXPECT_EQ(ReadWords(c + 424, 1)[0], 0x2001u);
    EXPECT_EQ(Triangles(), 3u);
}

// Only kinds 1 to 3 set up constants, and kind 3 binds bones and stream 3 as kind 2 does.
TEST_F(ItemTest, VertexSetUpByKindBounds) {
    const auto setup_names = [&] {
        std::vector<std::string> names;
        for (const auto& call : calls)
            if (call.name.rfind("render_set_", 0) == 0 && call.name != "render_set_blend_flags") names.push_back(call.name);
        return names;
    };
    Run(0, 0x100, 0, 0, 0);
    EXPECT_TRUE(setup_names().empty());
    Run(2, 0x100, 0, 0, 0);
    const std::vector<std::string> kind2 = setup_names();
    // Two groups with five calls each: default, world and bone constants, stream 3 and lighting.
    EXPECT_EQ(kind2.size(), 10u);
    Run(3, 0x100, 0, 0, 0);
    EXPECT_EQ(setup_names(), kind2);
}

// Sorting needs the item's flag and the bucket's: either alone draws the stored range.
TEST_F(ItemTest, EitherSortFlagAloneDrawsTheStoredRange) {
    for (const auto& [item_sorted, bucket_sorted] : {std::pair{1u, 0u}, std::pair{0u, 1u}}) {
        SCOPED_TRACE(testing::Message() << item_sorted << " " << bucket_sorted);
        WriteWords(item + 28, {item_sorted});
        WriteWords(bucket + 8, {bucket_sorted});
        Run(4, 0x100, 0, 0, 0);
        EXPECT_TRUE(CallsOf("render_sort_triangles").empty());
        EXPECT_EQ(CallsOf("d3d_draw_indexed_vertices").size(), 3u);
    }
}

// The second range binds each group's own element of the array at +72; without the
// fill flag no keyframes are blended.
TEST_F(ItemTest, EachGroupBindsItsOwnSecondRangeStream) {
    // Section 2 starts with no second range; without one, group 1 would bind nothing and its array
    // element would go unchecked.
    WriteGuestU16(sections[2] + 12, 4);
    WriteGuestU16(sections[2] + 162, 40);
    Run(4, 0x100, 1, 0, 0);
    std::vector<LibraryCall> bound;
    for (const auto& call : calls)
        if (call.name == "render_set_stream_source" || call.name == "render_blend_keyframes") bound.push_back(call);
    EXPECT_EQ(bound, (std::vector<LibraryCall>{Stream(3, 0x7200, 4), Stream(3, 0x7201, 4)}));
}

// Kind 1 without bones; bit 7 of the blend word: the scalar and the fixed flag words.
TEST_F(ItemTest, ThePlainBlendWordLoadsTheScalarAndFixedFlags) {
    Run(1, 0x80, 0, 1, 0);
    // The fill switch is on but has no effect without the second range. The scalar takes the place
    // of the lighting constants, and the flag words carry none of the section's, the item's or the
    // caller's 0x4000 bits.
    const std::vector<LibraryCall> expected = {
        {"render_set_default_constants", {}, c}, {"render_set_world_constants", {item}, c},
        {"render_set_item_scalar_constant", {item}, c}, Flags(0x40000000, 0x80), Draw(5, 9, 10),
        Flags(0x40000000, 0x80), Draw(5, 9, 10),
        {"render_set_default_constants", {}, c}, {"render_set_world_constants", {item}, c},
        {"render_set_item_scalar_constant", {item}, c}, Flags(0x40000000, 0x80), Draw(5, 9, 10),
    };
    EXPECT_EQ(calls, expected);
}

// Other kinds set nothing up; a sorted item in a sorting bucket draws the sorted list.
TEST_F(ItemTest, SortedItemsDrawTheSortedList) {
    WriteWords(item + 28, {1});
    WriteWords(bucket + 8, {1});
    // A count that is no multiple of 3 shows that a sorted draw passes it uncut: 10 indices are
    // sent, while the counter rises by 10 / 3 = 3.
    WriteGuestU16(sections[2] + 4, 10);
    Run(4, 0x100, 0, 0, 0);
    std::vector<LibraryCall> sorted;
    for (const auto& call : calls)
        if (call.name != "render_set_blend_flags") sorted.push_back(call);
    const auto sort = [&](uint32_t s) {
        return LibraryCall{"render_sort_triangles", {item, 0x3F000001, 0x3F000002, 0x3F000003}, s};
    };
    EXPECT_EQ(sorted, (std::vector<LibraryCall>{sort(sections[0]), {"d3d_draw_indexed_vertices", {5, 9, kSortedList}},
                                                {"mem_operator_delete", {kSortedList}}, sort(sections[1]),
                                                {"d3d_draw_indexed_vertices", {5, 9, kSortedList}},
                                                {"mem_operator_delete", {kSortedList}}, sort(sections[2]),
                                                {"d3d_draw_indexed_vertices", {5, 10, kSortedList}},
                                                {"mem_operator_delete", {kSortedList}}}));
    EXPECT_EQ(Triangles(), 3u + 3u + 3u);
    // Sorting needs both flags.
    WriteWords(bucket + 8, {0});
    WriteWords(c + 408, {0x1000});
    Run(4, 0x100, 0, 0, 1);  // third range: all counts 0, nothing drawn
    EXPECT_TRUE(CallsOf("render_sort_triangles").empty());
    EXPECT_TRUE(CallsOf("d3d_draw_indexed_vertices").empty());
}

}  // namespace

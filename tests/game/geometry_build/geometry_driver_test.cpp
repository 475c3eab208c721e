// The geometry build's second half around the vertex emitter: one zone's emission (index
// objects, triangle fans, boxes, index ranges, the entries left undrawn), one entry's
// light-map upload in its three modes with the renderer wait, and bsp_model_build_buffers
// (the entry check, a whole build of a small model, the statistics over several builds,
// a model built before, and its secondary entries).
#include <gtest/gtest.h>

#include "driver_fixture.h"

namespace TW_TEST_FILE_ID {

namespace geo = guest::lighting::geometry;

// ---------------------------------------------------------------------------
// One zone's emission, on zone records, batches and refs laid out by the test.

struct EntrySpec {
    // Goes into the entry's +8 word as an index into the group_counts given to the same SetZones
    // call, so {0} is the first group there.
    uint32_t group;
    std::vector<uint32_t> nodes;  // the batch's refs, one per node
    // Goes into the entry's +16 word. 0x100 is a value for which the atlas set-up runs when its
    // switch is on; the table in the atlas test further down shows the bits that stop it.
    uint32_t flags = 0x100;
    // When false the entry still stands in its zone, but SetZones gives it no ref list and no zone
    // and entry pair, so the emission's search for its batch comes up empty.
    bool has_batch = true;
};

// SetZones writes the structures that the earlier build stages would have left, and EmitZone then
// runs the emission of one zone over them. BuildModel has to come before SetZones, because the
// refs copy a word out of the model's nodes, and a second SetZones in the same test simply
// replaces the arrays with fresh ones.
class ZoneEmissionTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        texture = MakeTexture();
        // The points differ in each coordinate: x and z rise with i while y falls, and z rises as
        // a square. A box over a set of them is therefore fixed by the lowest and highest point
        // number, and a skipped or extra vertex at either end changes it.
        for (uint32_t i = 0; i < 24; ++i) AddPoint(10.0f + i, -3.0f * i, 0.25f * i * i);
        state = {AllocData(4), AllocData(4), AllocData(4), MakeArray(0, 0, 0),
                 MakeArray(0, 0, 0), MakeArray(0, 0, 0), MakeArray(0, 0, 0), AllocData(4)};
        // The switch for the atlas set-up, on by default here; with 0 the emission makes no atlas
        // call whatever the entry's flags are.
        WriteGuestU32(0x4753d8, 1);
    }
    // Zone records 0 .. zones.size() - 1 with their entries; groups with the given vertex counts.
    void SetZones(const std::vector<std::vector<EntrySpec>>& zones, const std::vector<uint32_t>& group_counts) {
        std::vector<uint32_t> group_objects;
        // The count 0xFFFFFFFF stands for a group whose object is missing: its slot in the array
        // holds a null pointer, while the array's length still counts it.
        for (uint32_t c : group_counts) group_objects.push_back(c == 0xFFFFFFFF ? 0 : MakeGroup(c, c + 64));
        const uint32_t groups = AllocData(4 * static_cast<uint32_t>(group_objects.size()) + 4);
        for (uint32_t g = 0; g < group_objects.size(); ++g) WriteGuestU32(groups + 4 * g, group_objects[g]);
        // Arrays in the model are three words: data, count, and a third word that these fixtures
        // set equal to the count. The group array sits at +1896, so its count is at +1900.
        WriteWords(model + 1896, {groups, static_cast<uint32_t>(group_objects.size()), static_cast<uint32_t>(group_objects.size())});
        groups_ = group_objects;

        std::vector<uint32_t> refs;
        std::vector<std::vector<uint32_t>> lists;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        // A zone record is 52 bytes: the entry array in words 0 to 2, and from +24 the box, made
        // of six floats with a valid byte after them at +48.
        const uint32_t records = AllocData(52 * static_cast<uint32_t>(zones.size()) + 4);
        for (uint32_t z = 0; z < zones.size(); ++z) {
            const uint32_t zr = records + 52 * z;
            // Words 6 to 12 cover the box and its valid byte. The filler gives each of them its
            // own recognisable value, so a box that was not reset before the first point could not
            // pass for a right one.
            for (uint32_t w = 6; w < 13; ++w) WriteGuestU32(zr + 4 * w, 0x2B000000 + w);
            const uint32_t entries = AllocData(32 * static_cast<uint32_t>(zones[z].size()) + 4);
            for (uint32_t k = 0; k < zones[z].size(); ++k) {
                const EntrySpec& e = zones[z][k];
                const uint32_t entry = entries + 32 * k;
                // The entry's eight words are the page at +4, group at +8, zone at +12, flags at
                // +16, triangles and a 16-bit working count at +20 and +22, the lowest and highest
                // index at +24 and +26, and the index object at +28. Those the emission writes
                // start with non-zero filler, so a test can tell a written zero from a word left
                // alone. 0xBBBBAAAA reads as 0xAAAA at +24 and 0xBBBB at +26.
                WriteWords(entry, {0x3A7E0000 + k, 0x0E4E0004, e.group, z, e.flags, 0x0E4E0014, 0xBBBBAAAA, 0x0E4E001C});
                if (!e.has_batch) continue;
                std::vector<uint32_t> list;
                for (uint32_t n : e.nodes) {
                    const uint32_t record = AllocData(80);
                    WriteWords(record, {n, ReadGuestU32(Node(n) + 28), z});
                    // A batch's list holds positions in the shared ref array, not addresses, so
                    // the position must be taken before the record is appended. With zones of one
                    // two-node entry each, the first gets {0, 1} and the second {2, 3}.
                    list.push_back(static_cast<uint32_t>(refs.size()));
                    refs.push_back(record);
                }
                lists.push_back(list);
                pairs.push_back({z, k});
            }
            WriteWords(zr, {entries, static_cast<uint32_t>(zones[z].size()), static_cast<uint32_t>(zones[z].size())});
        }
        WriteWords(model + 1940, {records, static_cast<uint32_t>(zones.size()), static_cast<uint32_t>(zones.size())});
        // Each ref takes 8 bytes: the record's address and a second word filled with a marker. The
        // spare 8 bytes keep the allocation from being empty when no entry has nodes.
        const uint32_t ref_array = AllocData(8 * static_cast<uint32_t>(refs.size()) + 8);
        for (uint32_t r = 0; r < refs.size(); ++r) WriteWords(ref_array + 8 * r, {refs[r], 0x0BA7C4});
        WriteGuestU32(state.refs, ref_array);
        // Batches: one per entry with a batch, plus a stray one of another zone first.
        const uint32_t n = static_cast<uint32_t>(lists.size()) + 1;
        // The 32-byte batch records are left as allocated; what ties a batch to its entry here is
        // the pair array, and what gives its refs is the list array, both with the same index as
        // the batch.
        WriteWords(state.batches, {AllocData(32 * n), n, n});
        const uint32_t list_array = AllocData(12 * n), pair_array = AllocData(8 * n);
        // Batch 0 belongs to zone 0x3F, which no test lays out. It shifts the real batches to
        // start from 1, so an emission that took an entry's own number as its batch number would
        // pick the wrong list.
        WriteWords(pair_array, {0x3F, 0});
        for (uint32_t j = 1; j < n; ++j) {
            const auto& list = lists[j - 1];
            const uint32_t data = AllocData(4 * static_cast<uint32_t>(list.size()) + 4);
            for (uint32_t i = 0; i < list.size(); ++i) WriteGuestU32(data + 4 * i, list[i]);
            WriteWords(list_array + 12 * j, {data, static_cast<uint32_t>(list.size()), static_cast<uint32_t>(list.size())});
            WriteWords(pair_array + 8 * j, {pairs[j - 1].first, pairs[j - 1].second});
        }
        WriteWords(state.batch_lists, {list_array, n, n});
        WriteWords(state.batch_zone_index, {pair_array, n, n});
    }
    // RunStage supplies the guest context that the stage expects. The state is passed as a set of
    // guest addresses, so the arrays SetZones wrote behind them are seen without setting up the
    // state again.
    void EmitZone(uint32_t z) {
        RunStage([&](GuestContext* c) { geo::emit_zone_entries(c, 0xB1D0B1D0, renderer, level, model, z, state); });
    }
    // Follows the pointers anew on each call: the zone array's data at model +1940, the 52-byte
    // record, its entry array, then the 32-byte entry. The result is a guest address and goes
    // stale when SetZones runs again.
    uint32_t Entry(uint32_t z, uint32_t k) { return ReadGuestU32(ReadGuestU32(model + 1940) + 52 * z) + 32 * k; }
    uint32_t ZoneBox(uint32_t z) { return ReadGuestU32(model + 1940) + 52 * z + 24; }
    // Reads the 16-bit indices through the entry's index object, with the data pointer at +44 and
    // the count at +48. The entry must have an object, since a zero at +28 would make this read
    // low memory.
    std::vector<uint32_t> Indices(uint32_t entry) {
        const uint32_t object = ReadGuestU32(entry + 28);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ReadGuestU32(object + 48); ++i) out.push_back(ReadGuestU16(ReadGuestU32(object + 44) + 2 * i));
        return out;
    }
    std::vector<uint32_t> Formats() {
        std::vector<uint32_t> out;
        for (const RecordedCall& c : log_lines) out.push_back(c.args[1]);
        return out;
    }
    geo::BuildState state{};
    std::vector<uint32_t> groups_;
};

// A polygon of n vertices gives n - 2 triangles that share its first vertex. In the second case
// the runs of 3 and 5 start at 0 and 3, giving 0 1 2, then 3 4 5, 3 5 6 and 3 6 7, which is 1 + 3
// = 4 triangles.
TEST_F(ZoneEmissionTest, PolygonsBecomeTriangleFansFromTheirFirstVertex) {
    struct Case {
        // One inner list per polygon of the node, holding the numbers of the points it goes round.
        std::vector<std::vector<uint32_t>> runs;
        // The group's vertex count before the zone is emitted, and so the index that the entry's
        // first vertex gets.
        uint32_t base;
        std::vector<uint32_t> indices;
        uint32_t triangles;
        std::vector<uint32_t> box_points;
    };
    const Case cases[] = {
        {{{2, 5, 7, 11}}, 100, {100, 101, 102, 100, 102, 103}, 2, {2, 5, 7, 11}},
        {{{1, 2, 3}, {4, 5, 6, 7, 8}}, 0, {0, 1, 2, 3, 4, 5, 3, 5, 6, 3, 6, 7}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{{9, 10}, {12, 13, 14}}, 0, {2, 3, 4}, 1, {12, 13, 14}},  // under 3: nothing, but the base moves on
    };
    for (const Case& c : cases) {
        boxes.clear();
        BuildModel({{0, c.runs}}, {{texture}});
        // Zone 0 stays empty and the entry goes into zone 1, so code that ignored the zone number
        // it was given would emit nothing.
        SetZones({{}, {{0, {0}}}}, {c.base});
        EmitZone(1);
        const uint32_t entry = Entry(1, 0);
        EXPECT_EQ(Indices(entry), c.indices);
        EXPECT_EQ(ReadGuestU16(entry + 20), c.triangles);
        std::vector<uint32_t> box_points;
        for (const RecordedCall& b : boxes) {
            EXPECT_EQ(b.args[0], ZoneBox(1));
            // Each recorded call carries the address of a point. Subtracting the start of the
            // model's point array at +204 and dividing by 12, the size of three floats, turns it
            // back into a point number.
            box_points.push_back((b.args[1] - ReadGuestU32(model + 204)) / 12);
        }
        EXPECT_EQ(box_points, c.box_points);
        // The group's count at +64 moves on by each vertex, those of polygons too short to draw
        // included. In the third case 2 + 3 gives 5 although just one triangle over 2, 3 and 4 is
        // written.
        EXPECT_EQ(ReadGuestU32(groups_[0] + 64), c.base + (c.runs.size() == 1 ? 4u : c.runs[0].size() + c.runs[1].size()));
        // The upper half of the +20 word carries the group's count while the entry is being
        // emitted and has to be back at zero afterwards.
        EXPECT_EQ(ReadGuestU16(entry + 22), 0u);
        // The range of the indices written.
        EXPECT_EQ(ReadGuestU16(entry + 24), *std::min_element(c.indices.begin(), c.indices.end()));
        EXPECT_EQ(ReadGuestU16(entry + 26), *std::max_element(c.indices.begin(), c.indices.end()));
    }
}

// Group 0 already holds 6 vertices and the entry has two nodes, so the four-sided polygon takes 6
// to 9 and the triangle 10 to 12. The numbering runs on from node to node within the entry.
TEST_F(ZoneEmissionTest, ANewIndexObjectTheZoneBoxAndTheTimers) {
    BuildModel({{0, {{2, 5, 7, 11}}}, {0, {{1, 3, 4}}}}, {{texture}});
    SetZones({{}, {}, {{0, {0, 1}}}}, {6});
    // With this word zero the emission is expected to register the index object's class and link
    // it before the first allocation, in that order.
    WriteGuestU32(0x448c4c, 0);
    // The box starts from the image's limits whatever it held; its valid byte is left.
    WriteGuestU8(ZoneBox(2) + 24, 0);
    // The timers are running sums: a section's start subtracts the clock and its stop adds it.
    // Starting from 1000 instead of 0 shows that the emission adds to a timer and does not set it.
    for (uint32_t timer : {0x44dbb0u, 0x44db88u, 0x44dbc8u, 0x44dbd8u}) WriteDouble(timer, 1000.0);
    // The readings are powers of two, so a timer's change tells which readings went into it. 1000
    // - 8 + 256 can come only from a section that starts at the fourth reading and stops at the
    // ninth; the four between them belong to the two emitter calls. Twelve are used and the last
    // is spare.
    ticks = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
    // The box as the description's model leaves it: the image's limits, then each polygon
    // vertex in emission order through box_add_point.
    models::ModelView box_view;
    std::vector<models::Vec3> emitted;
    for (uint32_t p : {2u, 5u, 7u, 11u, 1u, 3u, 4u}) emitted.push_back({points[p][0], points[p][1], points[p][2]});
    const models::BoxF32 box = models::ModelZoneBoxAfterEmission(box_view, ZoneBox(2), emitted);
    EmitZone(2);
    const uint32_t entry = Entry(2, 0);
    // Registered and linked once, allocated with the model as outer, based, given its vtable.
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args, (std::vector<uint32_t>{kRegister56, 0x230498}));
    EXPECT_EQ(class_calls[1].args, (std::vector<uint32_t>{kLink56, index_class}));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args, (std::vector<uint32_t>{index_class, model, 0, 0, 0, kErrorDevice, 0}));
    const uint32_t indices = ReadGuestU32(entry + 28);
    EXPECT_EQ(constructions[0].args[0], indices);
    EXPECT_EQ(ReadGuestU32(indices), 0x24e728u);
    // The word at +40 counts up by one for the filled indices; the test with a renderer's object
    // shows the same step from 5 to 6.
    EXPECT_EQ(ReadGuestU32(indices + 40), 1u);
    EXPECT_EQ(ReadGuestU32(indices + 56), kFill);  // past the object
    EXPECT_EQ(Indices(entry), (std::vector<uint32_t>{6, 7, 8, 6, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ReadGuestU16(entry + 20), 3u);
    // While the entry is emitted its +22 holds the group's vertex count at the start (+20
    // the triangles, none yet): the atlas set-up sees that.
    ASSERT_EQ(atlas_calls.size(), 1u);
    EXPECT_EQ(atlas_calls[0].args[5], 6u << 16);
    auto renderer_asks = RendererCalls(92);
    ASSERT_EQ(renderer_asks.size(), 1u);
    EXPECT_EQ(renderer_asks[0].args, (std::vector<uint32_t>{92, model, 0, static_cast<uint32_t>(kOuterState)}));
    // The box over the seven points, valid, as the model gives it.
    EXPECT_EQ(ReadWords(ZoneBox(2), 6), (std::vector<uint32_t>{Bits(box.min.x), Bits(box.min.y), Bits(box.min.z),
                                                                Bits(box.max.x), Bits(box.max.y), Bits(box.max.z)}));
    EXPECT_EQ(ReadGuestU8(ZoneBox(2) + 24), box.valid);
    // The readings in order: zone, atlas start and stop, index start, each emitter call's
    // two, index stop, range start and stop, zone stop.
    EXPECT_EQ(F64At(0x44dbb0), 1000.0 - 1 + 2048);
    EXPECT_EQ(F64At(0x44db88), 1000.0 - 2 + 4);
    EXPECT_EQ(F64At(0x44dbc8), 1000.0 - 8 + 256);
    EXPECT_EQ(F64At(0x44dbd8), 1000.0 - 512 + 1024);
    EXPECT_EQ(F64At(0x44db90), -16.0 + 32 - 64 + 128);
    // Clock readings come from two places, the vertex emitter and the zone emission around it.
    // Those outside the emitter must return into the emission's own address range, as the calls
    // checked below must.
    for (uint32_t r : tick_returns)
        if (r < kEmitter || r >= kEmitterEnd) EXPECT_TRUE(r > 0x145936 && r < 0x14644e) << std::hex << r;
    ExpectReturnsIn(boxes, 0x145936, 0x14644e);
    ExpectReturnsIn(allocations, 0x145936, 0x14644e);
    ExpectReturnsIn(class_calls, 0x145936, 0x14644e);
    ExpectReturnsIn(renderer_asks, 0x145936, 0x14644e);
    ExpectReturnsIn(atlas_calls, 0x145936, 0x14644e);
}

// When the renderer already has an index object for the entry, its indices are used as they are.
// The node list is empty here, yet nothing is reported, because the object's own three indices
// give the range from 3 to 9.
TEST_F(ZoneEmissionTest, AnIndexObjectFromTheRendererKeepsItsIndicesAndGivesTheRange) {
    BuildModel({{0, {{1, 2, 3}}}}, {{texture}});
    SetZones({{}, {{0, {}}}}, {0});
    const uint32_t indices = AllocData(64), data = AllocData(16);
    // Guest memory is little-endian, so the low half of each word comes first: 0x00030007 is 7
    // then 3. The zero in the upper half of the second word lies past the count of 3 and must not
    // become the lowest index.
    WriteWords(data, {0x00030007, 0x00000009});  // 7, 3, 9
    WriteWords(indices, {0x0B1EC700});
    // From +40: the word the emission counts up, the data address, the index count and the array's
    // third word.
    WriteWords(indices + 40, {5, data, 3, 3});
    renderer_indices = {indices};
    EmitZone(1);
    const uint32_t entry = Entry(1, 0);
    EXPECT_EQ(ReadGuestU32(entry + 28), indices);
    EXPECT_EQ(ReadGuestU32(indices + 40), 6u);
    EXPECT_EQ(ReadGuestU32(indices), 0x0B1EC700u);
    EXPECT_TRUE(allocations.empty());
    EXPECT_EQ(ReadGuestU16(entry + 24), 3u);
    EXPECT_EQ(ReadGuestU16(entry + 26), 9u);
    EXPECT_TRUE(log_lines.empty());
}

// The starting box is turned inside out: its minimum is 262144 (0x48800000) and its maximum is
// -262144 (0xC8800000), so the first point added replaces both. A zone without entries adds none
// and keeps these values, and its valid byte stays as it was.
TEST_F(ZoneEmissionTest, AZoneWithoutEntriesKeepsTheStartingBox) {
    BuildModel({{0, {{1, 2, 3}}}}, {{texture}});
    SetZones({{}, {}}, {0});
    WriteGuestU8(ZoneBox(1) + 24, 0x5A);
    models::ModelView box_view;
    const models::BoxF32 box = models::ModelZoneBoxAfterEmission(box_view, ZoneBox(1), {});
    EXPECT_EQ(Bits(box.min.x), 0x48800000u);
    EmitZone(1);
    EXPECT_EQ(ReadWords(ZoneBox(1), 6), (std::vector<uint32_t>{0x48800000, 0x48800000, 0x48800000, 0xC8800000,
                                                                0xC8800000, 0xC8800000}));
    EXPECT_EQ(ReadGuestU8(ZoneBox(1) + 24), 0x5Au);
    EXPECT_TRUE(RendererCalls(92).empty());
}

// An entry that cannot be drawn is left with no page, no triangles and its range words.
TEST_F(ZoneEmissionTest, EntriesWithoutABatchIndicesOrObjectsAreLeftUndrawn) {
    struct Case {
        const char* what;
        bool has_batch, group_object, index_object;
        std::vector<uint32_t> formats;
    };
    // The three cases stop at different points. A missing group object ends the entry before the
    // renderer is asked for indices; a failed allocation ends it after that question; a missing
    // batch is found later still and is the one case of the three that logs an error.
    for (const Case& c : {Case{"no batch", false, true, true, {0x25b6d8}},
                          Case{"no group object", true, false, true, {}},
                          Case{"no index object", true, true, false, {}}}) {
        log_lines.clear();
        atlas_calls.clear();
        device_calls.clear();
        renderer_calls.clear();
        allocate_ok = c.index_object;
        // A snapshot of the first 128 bytes of guest memory. A field written through a null group
        // or index object would land there, since the offsets checked in this test's objects are
        // small.
        const std::vector<uint32_t> low = ReadWords(0, 32);
        BuildModel({{0, {{1, 2, 3}}}}, {{texture}});
        SetZones({{}, {{0, {0}, 0x100, c.has_batch}}}, {c.group_object ? 4u : 0xFFFFFFFFu});
        // A page is held ready for the atlas set-up. The entry still ending with page 0xFFFFFFFF
        // shows that the set-up was never reached, not that it had nothing to give.
        atlas_pages = {0};
        EmitZone(1);
        const uint32_t entry = Entry(1, 0);
        EXPECT_EQ(Formats(), c.formats) << c.what;
        for (const RecordedCall& l : log_lines) EXPECT_EQ(l.args[0], kErrorDevice);
        EXPECT_TRUE(atlas_calls.empty()) << c.what;
        EXPECT_TRUE(device_calls.empty()) << c.what;  // no vertices emitted
        EXPECT_EQ(ReadGuestU32(entry + 4), 0xFFFFFFFFu) << c.what;
        // Read as a whole word, so the triangle count at +20 and the working count at +22 are both
        // tested for zero.
        EXPECT_EQ(ReadGuestU32(entry + 20), 0u) << c.what;
        EXPECT_EQ(ReadGuestU32(entry + 24), 0xBBBBAAAAu) << c.what;
        EXPECT_EQ(ReadWords(0, 32), low) << c.what;  // nothing written through address 0
        EXPECT_TRUE(RendererCalls(57).empty()) << c.what;
        EXPECT_EQ(RendererCalls(92).empty(), !c.group_object) << c.what;
        // No index object is left behind but the one it was given: an entry passed over for
        // its group keeps none rather than the word its append left unset.
        if (!c.index_object || !c.group_object) EXPECT_EQ(ReadGuestU32(entry + 28), 0u) << c.what;
    }
}

// The batch is found but lists no refs, so a new index object comes out empty. There is no lowest
// or highest index to store, and the range words keep their filler. The message differs from the
// one for a missing batch.
TEST_F(ZoneEmissionTest, AnEmptyIndexListIsReportedAndKeepsItsRangeWords) {
    BuildModel({{0, {{1, 2, 3}}}}, {{texture}});
    SetZones({{}, {{0, {}}}}, {4});
    EmitZone(1);
    EXPECT_EQ(Formats(), (std::vector<uint32_t>{0x25b6b8}));
    EXPECT_EQ(log_lines[0].args[0], kErrorDevice);
    const uint32_t entry = Entry(1, 0);
    EXPECT_EQ(ReadGuestU32(entry + 24), 0xBBBBAAAAu);
    EXPECT_EQ(ReadGuestU16(entry + 22), 0u);
    ExpectReturnsIn(log_lines, 0x145936, 0x14644e);
}

// The switch counts as on for any non-zero word, as the 0x40 case shows. Each of the flag bits
// 0x1, 0x10, 0x80, 0x200000 and 0x400000 is enough by itself to stop the set-up, while 0x20006 has
// none of them and passes.
TEST_F(ZoneEmissionTest, TheAtlasSetUpRunsWithTheSwitchForLitSurfacesAndAPageBringsTheUpload) {
    struct Case {
        uint32_t switch_word, flags;
        bool set_up;
    };
    const Case cases[] = {{0, 0x100, false},      {1, 0x100, true},       {1, 0x1, false},  {1, 0x10, false},
                          {1, 0x80, false},       {1, 0x200000, false},   {1, 0x400000, false}, {0x40, 0x20006, true}};
    for (const Case& c : cases) {
        atlas_calls.clear();
        renderer_calls.clear();
        WriteGuestU32(0x4753d8, c.switch_word);
        BuildModel({{0, {{1, 2, 3}}}}, {{texture}});
        SetZones({{}, {{0, {0}, c.flags}}}, {0});
        // One page of 4 by 2 texels, with 4 * 2 * 4 = 32 bytes behind it. The upload that follows
        // a page assignment reads this record, so it must exist before the zone is emitted.
        SetPages({{4, 2, 0x1D000008, 0x1D00000C, AllocData(32)}});
        atlas_pages = {0};
        EmitZone(1);
        ASSERT_EQ(atlas_calls.size(), c.set_up ? 1u : 0u) << std::hex << c.flags;
        EXPECT_EQ(RendererCalls(57).size(), c.set_up ? 1u : 0u) << std::hex << c.flags;
        if (!c.set_up) continue;
        // Lists are 12 bytes each and the first slot belongs to the stray batch, so the entry's
        // own list is one step in.
        const uint32_t list = ReadGuestU32(state.batch_lists) + 12;
        EXPECT_EQ(atlas_calls[0].args, (std::vector<uint32_t>{model, ReadGuestU32(state.refs), Entry(1, 0), list, 0xFFFFFFFF, 0}));
        EXPECT_EQ(ReadGuestU32(Entry(1, 0) + 4), 0u);
    }
}

// ---------------------------------------------------------------------------
// One entry's upload, on a frame of the stage runner.

class UploadTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // Room for 64 by 32 texels of four bytes, the largest page the upload tests use; smaller
        // pages read the front of it. Each texel holds its own number, so a copy from the wrong
        // place or in the wrong order shows.
        texels = AllocData(4 * 64 * 32);
        for (uint32_t i = 0; i < 64 * 32; ++i) WriteGuestU32(texels + 4 * i, 0x7E700000 + i);
        entry = AllocData(32);
        // The entry's page word at +4 is 1. Page 0 is a 1 by 1 record without texels, so an upload
        // that used the wrong page would show in the size and the texel address.
        WriteWords(entry, {0, 1});
        SetStream(true);
    }
    void Page(uint32_t width, uint32_t height) {
        SetPages({{1, 1, 0, 0, 0}, {width, height, 0x1D000008, 0x1D00000C, texels}});
    }
    void Upload() {
        RunStage([&](GuestContext* c) {
            // The upload builds its descriptor and mip record in the stage runner's frame. Keeping
            // the frame pointer lets Mip and Descriptor work out their addresses afterwards, so
            // those two have a meaning only after Upload has run.
            frame = c->ebp;
            geo::upload_entry_texture(c, 0xB1D0B1D0, renderer, model, entry);
        });
    }
    uint32_t Mip() const { return frame - geo::kFrameMipRecord; }
    uint32_t Descriptor() const { return frame - geo::kFrameUploadDescriptor; }
    uint32_t texels = 0, entry = 0, frame = 0;
};

// The plain path: the descriptor points at the page's own texels with no copy or compression
// between. The order checked is wait for the renderer, hand over through slot 57, then report
// done.
TEST_F(UploadTest, WithBothModesOffThePagesTexelsGoWithCode129) {
    Page(8, 4);
    WriteDouble(0x44dbd0, 50.0);
    ticks = {3.0, 7.5};
    Upload();
    ASSERT_EQ(uploads.size(), 1u);
    const std::vector<uint32_t>& d = uploads[0];
    EXPECT_EQ(d[0], 0u);
    EXPECT_EQ(d[1], 0x1D000008u);
    EXPECT_EQ(d[2], 0x1D00000Cu);
    EXPECT_EQ(d[9], 129u);
    EXPECT_EQ(d[12], 8u);
    EXPECT_EQ(d[13], 4u);
    EXPECT_EQ(d[16], 1u);
    EXPECT_EQ(d[24], Mip());
    // The mip record: the texels, the size, the embedded buffer with its empty byte array.
    const std::vector<uint32_t>& m = uploaded_mips[0];
    EXPECT_EQ(std::vector<uint32_t>(m.begin(), m.begin() + 3), (std::vector<uint32_t>{texels, 8, 4}));
    EXPECT_EQ(std::vector<uint32_t>(m.begin() + 4, m.begin() + 9), (std::vector<uint32_t>{0x23f0fc, 0, 0, 0, 0}));
    EXPECT_EQ(m[10], 0u);
    EXPECT_EQ(m[11], 0u);
    ASSERT_EQ(realloc_calls.size(), 1u);
    // The empty byte array at +36 of the mip record is still passed to the reallocation, with an
    // element size of 1. Word 9 of the record is that array's data, and words 10 and 11 above are
    // its count and size.
    EXPECT_EQ(realloc_calls[0].args, (std::vector<uint32_t>{Mip() + 36, 1}));
    // Wait, hand over, done; all in the upload's section.
    ASSERT_EQ(renderer_calls.size(), 3u);
    EXPECT_EQ(renderer_calls[0].args, (std::vector<uint32_t>{100, 5445, 2, geo::kUploadTryState}));
    EXPECT_EQ(renderer_calls[1].args, (std::vector<uint32_t>{57, Descriptor(), 0, geo::kUploadTryState}));
    EXPECT_EQ(renderer_calls[2].args, (std::vector<uint32_t>{100, 5445, 0, geo::kUploadTryState}));
    // The page lets go of its texels; the buffer object is destroyed after the hand-over.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(model + 1868) + 20 + 16), 0u);
    ASSERT_EQ(buffer_destroys.size(), 1u);
    EXPECT_EQ(buffer_destroys[0].args, (std::vector<uint32_t>{Mip() + 16, 0x23f0fc, geo::kUploadTryState}));
    EXPECT_GT(buffer_destroys[0].return_address, renderer_calls[2].return_address);
    EXPECT_TRUE(stream_moves.empty());
    EXPECT_TRUE(texture_constructs.empty());
    EXPECT_EQ(F64At(0x44dbd0), 50.0 - 3.0 + 7.5);
    ExpectReturnsIn(renderer_calls, 0x145936, 0x14644e);
    ExpectReturnsIn(buffer_destroys, 0x145936, 0x14644e);
}

// At half a byte a texel, 64 * 32 texels take 1024 bytes, which is both the size of the block
// allocated and the number of one-byte stream calls. The descriptor then carries code 161 and the
// mip record points at the block instead of the page's texels.
TEST_F(UploadTest, StreamInMovesHalfAByteATexelOneCallEach) {
    Page(64, 32);
    WriteGuestU32(0x477d70, 1);
    Upload();
    ASSERT_EQ(physical_allocs.size(), 1u);
    EXPECT_EQ(physical_allocs[0].args[0], 1024u);
    ASSERT_EQ(stream_moves.size(), 1024u);
    const uint32_t block = uploaded_mips[0][0];
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(stream_moves[i].args, (std::vector<uint32_t>{stream_object, block + i, 1}));
    EXPECT_EQ(uploads[0][9], 161u);
    EXPECT_NE(block, texels);
    ExpectReturnsIn(physical_allocs, 0x145936, 0x14644e);
    ExpectReturnsIn(stream_moves, 0x145936, 0x14644e);
    // Without a stream object the texels go as they are.
    stream_moves.clear();
    uploads.clear();
    // The stream-in switch is still on, so it is the missing stream object that sends this upload
    // down the plain path. The count of physical allocations stays at the 1 from the first upload.
    SetStream(false);
    Page(64, 32);
    Upload();
    EXPECT_EQ(physical_allocs.size(), 1u);
    EXPECT_EQ(uploads[0][9], 129u);
}

// This mode works on a side copy: a texture object is made, filled and compressed, and its bytes
// are streamed out, while the renderer still receives the page's own texels with code 129.
TEST_F(UploadTest, StreamOutCompressesACopyAndStillUploadsThePlainTexels) {
    Page(16, 8);
    WriteGuestU32(0x477d74, 1);
    // With both switches on, the stream-in branch must not run as well; the empty list of physical
    // allocations checked below shows that it did not.
    WriteGuestU32(0x477d70, 1);  // stream-out is asked first
    compressed_bytes = 6;
    Upload();
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args, (std::vector<uint32_t>{kRegister204, 0x230498}));
    EXPECT_EQ(class_calls[1].args, (std::vector<uint32_t>{kLink204, texture_class}));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].args, (std::vector<uint32_t>{frame - geo::kFrameTextureName, 0x25b6ac, 1}));
    ASSERT_EQ(texture_constructs.size(), 1u);
    EXPECT_EQ(texture_constructs[0].args, (std::vector<uint32_t>{texture_class, 0xB1D0B1D0, 0x4A3E, 0, 0, kErrorDevice}));
    EXPECT_EQ(casts204[0].args[0], upload_texture);
    // Raw colours of the page's size, refreshed, flagged; the texels copied into its source.
    ASSERT_EQ(texture_calls.size(), 2u);
    EXPECT_EQ(texture_calls[0].args, (std::vector<uint32_t>{26, upload_texture, 16, 8, 5}));
    EXPECT_EQ(texture_calls[1].args, (std::vector<uint32_t>{8, upload_texture}));
    EXPECT_EQ(ReadGuestU32(upload_texture + 144), 0x00010083u);
    for (uint32_t i = 0; i < 16 * 8; ++i) ASSERT_EQ(ReadGuestU32(upload_texels + 4 * i), 0x7E700000 + i);
    // The copy covers 16 * 8 = 128 texels. The word right after them still has the value it had
    // before, so the copy stops at the page's size.
    EXPECT_EQ(ReadGuestU32(upload_texels + 4 * 16 * 8), upload_texels_before[16 * 8]);
    ASSERT_EQ(compresses.size(), 1u);
    EXPECT_EQ(compresses[0].args, (std::vector<uint32_t>{upload_texture, 3, 1}));
    // The first mip's bytes streamed out, one call each.
    const uint32_t mip = ReadGuestU32(upload_texture + 188), bytes = ReadGuestU32(mip + 36);
    ASSERT_EQ(stream_moves.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(stream_moves[i].args, (std::vector<uint32_t>{stream_object, bytes + i, 1}));
    EXPECT_TRUE(physical_allocs.empty());
    EXPECT_EQ(uploads[0][9], 129u);
    EXPECT_EQ(uploaded_mips[0][0], texels);
    for (auto* calls : {&class_calls, &names, &texture_constructs, &casts204, &texture_calls, &compresses, &stream_moves})
        ExpectReturnsIn(*calls, 0x145936, 0x14644e);
    // A second upload finds the class; without a stream object nothing is streamed.
    class_calls.clear();
    stream_moves.clear();
    // The compression does not depend on the stream object, just the one-byte calls do: the count
    // of compressions goes to 2 while no byte is moved.
    SetStream(false);
    Page(16, 8);
    Upload();
    EXPECT_TRUE(class_calls.empty());
    EXPECT_TRUE(stream_moves.empty());
    EXPECT_EQ(compresses.size(), 2u);
}

// The answers 0, 0, 1 give three polls with a sleep after each of the first two. The call that
// reports done goes through the same slot 100 with 0 in place of 2, which makes four calls in
// total.
TEST_F(UploadTest, TheRendererIsPolledUntilReadySleepingBetweenPolls) {
    Page(8, 4);
    ready_answers = {0, 0, 1};
    Upload();
    const auto polls = RendererCalls(100);
    ASSERT_EQ(polls.size(), 4u);  // three waits, then the done call
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(polls[i].args[2], 2u);
    ASSERT_EQ(sleeps.size(), 2u);
    for (const RecordedCall& s : sleeps) EXPECT_EQ(s.args[0], Bits(0.005f));
    EXPECT_GT(sleeps[0].return_address, polls[0].return_address);
    ExpectReturnsIn(sleeps, 0x145936, 0x14644e);
    EXPECT_EQ(RendererCalls(57).size(), 1u);
}

TEST_F(UploadTest, AWaitOfTenSecondsIsNotedOnceAndGoesOn) {
    Page(8, 4);
    // 4500 sleeps of 0.005 seconds stand for 22.5 seconds, more than twice the ten-second mark, so
    // a notice repeated every ten seconds would be found a second time. The wait does not give up:
    // the upload still happens once the answer is 1.
    ready_answers = std::deque<uint32_t>(4500, 0);
    ready_answers.push_back(1);
    testing::internal::CaptureStderr();
    Upload();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sleeps.size(), 4500u);
    const std::string notice = "has not been ready for ten seconds";
    const size_t first = err.find(notice);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find(notice, first + 1), std::string::npos);
    EXPECT_EQ(RendererCalls(57).size(), 1u);
}

// ---------------------------------------------------------------------------
// The driver.

class BuildBuffersTest : public DriverFixture {
protected:
    static constexpr uint32_t kBuilder = 0xB1D0B1D0;
    // The formats in the order their lines are written. Each one pairs by position with a timer in
    // kStatTimers, so the two arrays must be changed together.
    static constexpr uint32_t kStatFormats[11] = {0x25b630, 0x25b608, 0x25b5d4, 0x25b5a0, 0x25b568, 0x25b530,
                                                  0x25b4f8, 0x25b4b8, 0x25b47c, 0x25b448, 0x25b424};
    static constexpr uint32_t kStatTimers[11] = {0x44db80, 0x44db88, 0x44db90, 0x44dba8, 0x44dba0, 0x44db98,
                                                 0x44dbb0, 0x44dbc8, 0x44dbd0, 0x44dbb8, 0x44dbc0};
    void SetUp() override {
        DriverFixture::SetUp();
        AllowBuilds();
    }
    // Calls the driver as a member function, with the builder as its object and the renderer,
    // level and model as stack arguments.
    void Build() { CallThiscall(kDriver, kBuilder, {renderer, level, model}); }
    std::vector<uint32_t> Formats() {
        std::vector<uint32_t> out;
        for (const RecordedCall& c : log_lines) out.push_back(c.args[1]);
        return out;
    }
    // The lines' f64 values, by format.
    double LineValue(uint32_t format) {
        // A double passed to the log takes two 32-bit argument words, the low half first, so
        // args[3] is shifted up and joined with args[2]. The first line with the format counts; if
        // there is none, the test fails and 0 is returned so that it can go on.
        for (const RecordedCall& c : log_lines)
            if (c.args[1] == format) return std::bit_cast<double>(uint64_t{c.args[3]} << 32 | c.args[2]);
        ADD_FAILURE() << "no line " << std::hex << format;
        return 0;
    }
    std::vector<uint32_t> StatisticsFormats() {
        std::vector<uint32_t> want(kStatFormats, kStatFormats + 11);
        // The eleven timer lines come first and the texel line last. That one carries two
        // integers, not a double, which is why it has no place in the arrays.
        want.push_back(0x25b3b8);
        return want;
    }
    uint32_t Group(uint32_t g) { return ReadGuestU32(ReadGuestU32(model + 1896) + 4 * g); }
    uint32_t Entry(uint32_t z, uint32_t k) { return ReadGuestU32(ReadGuestU32(model + 1940) + 52 * z) + 32 * k; }
};

// The build runs if the first switch is set, or if the second is set and the renderer answers yes.
// An answer of 0 also clears the second switch, as in {0, 1, 1}, which still builds thanks to the
// first. The logged format tells which switches counted: both, the first alone, or the second
// alone.
TEST_F(BuildBuffersTest, TheEntryCheckSkipsTheBuildUnlessASwitchAllowsIt) {
    struct Case {
        uint32_t answer, a, b;
        bool built;
        uint32_t format, b_after;
    };
    const Case cases[] = {{1, 0, 0, false, 0, 0},        {0, 0, 1, false, 0, 0},        {1, 1, 1, true, 0x25bb40, 1},
                          {1, 7, 0, true, 0x25baf8, 0},  {1, 0, 9, true, 0x25bab0, 9},  {0, 1, 1, true, 0x25baf8, 0}};
    for (const Case& c : cases) {
        log_lines.clear();
        destroys.clear();
        path_names.clear();
        sorts.clear();
        // The cases share one model, and a model marked as built is passed over, so the mark has
        // to be cleared before each run.
        WriteGuestU32(model + 1936, 0);
        renderer_flags = c.answer;
        WriteGuestU32(0x4753cc, c.a);
        WriteGuestU32(0x4753d0, c.b);
        WriteDouble(0x44db80, 10.0);
        ticks = {2.0, 3.5};
        Build();
        EXPECT_EQ(ReadGuestU32(0x4753d0), c.b_after) << c.a << c.b << c.answer;
        EXPECT_EQ(ReadGuestU32(model + 1936), c.built ? 1u : 0u);
        EXPECT_EQ(sorts.size(), c.built ? 1u : 0u);
        if (!c.built) {
            EXPECT_TRUE(log_lines.empty());
            // The call's timer is started and stopped even when the build is skipped: 10 - 2 + 3.5
            // = 11.5.
            EXPECT_EQ(F64At(0x44db80), 10.0 - 2.0 + 3.5);
            EXPECT_TRUE(path_names.empty());
            ExpectReturnsIn(destroys, kDriver, 0x1448fe);
        } else {
            ASSERT_FALSE(log_lines.empty());
            EXPECT_EQ(log_lines[0].args[0], kLogDevice);
            EXPECT_EQ(log_lines[0].args[1], c.format);
            EXPECT_EQ(log_lines[0].args[2], kPathText);
            EXPECT_LT(log_lines[0].return_address, 0x1448feu);
            ASSERT_EQ(path_names.size(), 1u);
            EXPECT_EQ(path_names[0].args, (std::vector<uint32_t>{model, 0, 0}));
        }
        // The local arrays go on either way: sums, pairs, lists, batches.
        ASSERT_EQ(destroys.size(), 4u);
        const uint32_t order[4] = {kDestroy4, kDestroy8, kDestroyArrays, kDestroy32};
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(destroys[i].args[0], order[i]);
        // The renderer's calls are not cleared between cases, so the last question to slot 62 is
        // the one that belongs to this case.
        const auto asks = RendererCalls(62);
        EXPECT_EQ(asks.back().args[1], static_cast<uint32_t>(geo::kBodyTryState));
    }
}

TEST_F(BuildBuffersTest, AModelWithoutNodesStillReleasesItsDataAndWritesEveryStatistic) {
    BuildModel({}, {});
    // The arrays get real blocks and a count of 1 although the model has no nodes. Empty arrays
    // would look the same before and after, and the release could not be seen.
    for (uint32_t a : {228u, 192u, 204u}) WriteWords(model + a, {HeapBlock(16), 1, 1});
    WriteWords(geo::kTexelScratch, {HeapBlock(16), 4, 4});
    // Each timer holds a different value that a double stores exactly, so a line that printed its
    // neighbour's timer would not match.
    for (uint32_t i = 0; i < 11; ++i) WriteDouble(kStatTimers[i], 100.0 * (i + 1) + 0.125);
    WriteDouble(0x44dbd8, 4321.0625);  // index_range_seconds: never shown
    WriteGuestU32(0x44db78, 0xFFFFFFF9);  // -7 texel bytes: -1 by the signed division
    // The top and the current chunk of the second stack, kept so that the end of the build can be
    // compared with this mark.
    const uint32_t top = ReadGuestU32(0x44dbf0), chunk = ReadGuestU32(0x44dbfc);
    WriteGuestU32(0x44dbe0, 0x5C4A7C00);
    Build();
    std::vector<uint32_t> want = {0x25bb40};
    const std::vector<uint32_t> stats = StatisticsFormats();
    want.insert(want.end(), stats.begin(), stats.end());
    EXPECT_EQ(Formats(), want);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(LineValue(kStatFormats[i]), F64At(kStatTimers[i])) << i;
    const RecordedCall& texel_line = log_lines.back();
    EXPECT_EQ(texel_line.args[2], 0xFFFFFFF9u);
    EXPECT_EQ(texel_line.args[3], 0xFFFFFFFFu);
    for (const RecordedCall& c : log_lines) {
        EXPECT_EQ(c.args[0], kLogDevice);
        // The texel line passes through this check too. Its two words read as a double are not a
        // number, which is unequal to any value, so the line needs no exception.
        EXPECT_NE(std::bit_cast<double>(uint64_t{c.args[3]} << 32 | c.args[2]), 4321.0625);
    }
    // The polygon data and the shared texels released, the second stack back at its mark.
    for (uint32_t a : {228u, 192u, 204u}) EXPECT_EQ(ReadWords(model + a + 4, 2), (std::vector<uint32_t>{0, 0})) << a;
    EXPECT_EQ(ReadWords(geo::kTexelScratch + 4, 2), (std::vector<uint32_t>{0, 0}));
    std::vector<std::vector<uint32_t>> released;
    for (const RecordedCall& c : realloc_calls) released.push_back(c.args);
    // Other arrays are reallocated earlier in the build, so just the last four calls are compared:
    // the three polygon arrays and then the shared texels, each with its element size.
    const std::vector<std::vector<uint32_t>> tail(released.end() - 4, released.end());
    EXPECT_EQ(tail, (std::vector<std::vector<uint32_t>>{{model + 228, 12}, {model + 192, 8}, {model + 204, 12},
                                                        {geo::kTexelScratch, 4}}));
    EXPECT_EQ(ReadGuestU32(0x44dbf0), top);
    EXPECT_EQ(ReadGuestU32(0x44dbfc), chunk);
    EXPECT_TRUE(releases.empty());  // no chunk was taken
    EXPECT_EQ(ReadGuestU32(0x44dbe0), 0u);
    // The final wait, then done.
    const auto polls = RendererCalls(100);
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].args, (std::vector<uint32_t>{100, 5445, 2, static_cast<uint32_t>(geo::kBodyTryState)}));
    // An exact address is wanted here and not a range, because the routine can also be entered at
    // this very call; the entry test for 0x146570 expects the same return address.
    EXPECT_EQ(polls[0].return_address, 0x146576u);
    EXPECT_EQ(polls[1].args, (std::vector<uint32_t>{100, 5445, 0, static_cast<uint32_t>(geo::kBodyTryState)}));
    EXPECT_TRUE(RendererCalls(91).empty());
    ExpectReturnsIn(log_lines, kDriver, kDriverEnd);
    ExpectReturnsIn(realloc_calls, kDriver, kDriverEnd);
    ExpectReturnsIn(destroys, 0x1464f7, 0x146a36);
    ExpectReturnsIn(polls, 0x1464f7, 0x146a36);
}

TEST_F(BuildBuffersTest, TheStatisticsShowTheSumsOfEveryBuild) {
    // Each build reads the clock twelve times: the call's start, the stages' starts and
    // stops (records, batches, grouping, the wait, the final pass) and the call's end.
    const std::vector<double> readings = {1, 1, 2, 1, 3, 1, 5, 1, 9, 1, 17, 40};
    std::vector<double> previous(11);
    for (int build = 0; build < 3; ++build) {
        // A fresh model is needed each time, since one already built is skipped. The timers are
        // global and carry over, so the third build shows 39 * 3 = 117 for the call.
        model = NewModel();
        BuildModel({}, {});
        ticks = std::deque<double>(readings.begin(), readings.end());
        log_lines.clear();
        Build();
        ASSERT_EQ(log_lines.size(), 13u);
        // The zeros belong to the zone, atlas, vertex, index, range and upload side of the build,
        // which a model without nodes never reaches.
        const double want[11] = {39.0 * (build + 1), 0, 0, 1.0 * (build + 1), 2.0 * (build + 1), 4.0 * (build + 1),
                                 0, 0, 0, 8.0 * (build + 1), 16.0 * (build + 1)};
        for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(LineValue(kStatFormats[i]), want[i]) << build << " " << i;
        // The lines as the description's model gives them from the timers the build left.
        for (const models::StatisticsLine& line : models::ModelBuildStatisticsLines(models::ModelView{}))
            if (line.format != 0x25b3b8) EXPECT_EQ(LineValue(line.format), line.seconds) << build << " " << line.format;
    }
}

// The mark at model +1936 is looked at after the entry check and the first log line, so those two
// still happen. The build then stops before any allocation, box or statistic, with the call's time
// added as usual.
TEST_F(BuildBuffersTest, AModelBuiltBeforeIsNotBuiltAgain) {
    SmallModel();
    Build();
    ASSERT_EQ(ReadGuestU32(model + 1936), 1u);
    const size_t asks = renderer_calls.size(), reallocs = realloc_calls.size(), boxes_before = boxes.size();
    log_lines.clear();
    destroys.clear();
    WriteDouble(0x44db80, 70.0);
    ticks = {1.5, 4.0};
    Build();
    EXPECT_EQ(Formats(), (std::vector<uint32_t>{0x25bb40}));
    EXPECT_EQ(renderer_calls.size(), asks + 1);  // only the entry check's slot 62
    EXPECT_EQ(realloc_calls.size(), reallocs);
    EXPECT_EQ(boxes.size(), boxes_before);
    EXPECT_EQ(sorts.size(), 1u);
    EXPECT_EQ(F64At(0x44db80), 70.0 - 1.5 + 4.0);
    ASSERT_EQ(destroys.size(), 4u);
    ExpectReturnsIn(destroys, kDriver, 0x1448fe);
}

// Runs the stages together on one small model. Both entries share group 0, so zone 1 takes
// vertices 0 to 6 and zone 2 goes on with 7 to 11, which makes the 12 vertices handed over in the
// final pass.
TEST_F(BuildBuffersTest, ASmallModelIsBuiltIntoGroupsIndicesBoxesAndAnUpload) {
    SmallModel();
    const uint32_t top = ReadGuestU32(0x44dbf0);
    Build();
    // Two groups made; zone 2's entry merged into group 0 with zone 1's.
    ASSERT_EQ(ReadGuestU32(model + 1900), 2u);
    const uint32_t g0 = Group(0), g1 = Group(1);
    const uint32_t e1 = Entry(1, 0), e2 = Entry(2, 0);
    EXPECT_EQ(ReadGuestU32(e1 + 8), 0u);
    EXPECT_EQ(ReadGuestU32(e2 + 8), 0u);
    auto indices = [](uint32_t entry) {
        const uint32_t object = ReadGuestU32(entry + 28);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ReadGuestU32(object + 48); ++i) out.push_back(ReadGuestU16(ReadGuestU32(object + 44) + 2 * i));
        return out;
    };
    EXPECT_EQ(indices(e1), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(indices(e2), (std::vector<uint32_t>{7, 8, 9, 7, 9, 10, 7, 10, 11}));
    EXPECT_EQ(ReadWords(e1 + 20, 2), (std::vector<uint32_t>{3, 0x00060000}));  // +20 3, +22 0; +24 0, +26 6
    EXPECT_EQ(ReadGuestU16(e2 + 20), 3u);
    EXPECT_EQ(ReadGuestU16(e2 + 24), 7u);
    EXPECT_EQ(ReadGuestU16(e2 + 26), 11u);
    // The final pass: group 0 handed over with itself, emptied, used, finished; group 1 had nothing.
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].args, (std::vector<uint32_t>{g0, g0, 12}));
    EXPECT_EQ(ReadWords(g0 + 64, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(g0 + 40), 1u);
    EXPECT_EQ(ReadGuestU8(g0 + 56), 5u);
    EXPECT_EQ(ReadGuestU32(g1 + 40), 0u);
    EXPECT_EQ(ReadGuestU8(g1 + 56), 0u);
    // Zone 1's entry got the page and was uploaded; zone 2's was set up but got none.
    ASSERT_EQ(atlas_calls.size(), 2u);
    ASSERT_EQ(RendererCalls(57).size(), 1u);
    EXPECT_EQ(ReadGuestU32(e1 + 4), 0u);
    EXPECT_EQ(ReadGuestU32(e2 + 4), 0xFFFFFFFFu);
    // The ready calls in order: the upload's wait and done, then the final wait and done.
    std::vector<std::vector<uint32_t>> ready;
    for (const RecordedCall& c : RendererCalls(100)) ready.push_back({c.args[2], c.args[3]});
    // The second number is the guard state at the call: 6 during the entry's upload and 4 in the
    // body of the driver. A wrong state would make the guard clean up the wrong set of objects if
    // something were thrown there.
    EXPECT_EQ(ready, (std::vector<std::vector<uint32_t>>{{2, 6}, {0, 6}, {2, 4}, {0, 4}}));
    for (const RecordedCall& c : RendererCalls(91)) EXPECT_EQ(c.args[3], 9u);
    for (const RecordedCall& c : RendererCalls(92)) EXPECT_EQ(c.args[3], static_cast<uint32_t>(geo::kZoneLoopTryState));
    // The model's build data released: its polygon arrays, the stack back at the mark.
    for (uint32_t a : {228u, 192u, 204u}) EXPECT_EQ(ReadWords(model + a, 3), (std::vector<uint32_t>{ReadGuestU32(model + a), 0, 0}));
    EXPECT_EQ(ReadGuestU32(0x44dbf0), top);
    EXPECT_EQ(ReadGuestU32(model + 1936), 1u);
    // The local arrays destroyed: the sums of two groups, the pairs and lists of three batches.
    ASSERT_EQ(destroys.size(), 4u);
    EXPECT_EQ(destroys[0].args[3], 2u);
    EXPECT_EQ(destroys[1].args[3], 3u);
    EXPECT_EQ(destroys[2].args[3], 3u);
    EXPECT_EQ(destroys[3].args[3], 3u);
    for (const RecordedCall& d : destroys) EXPECT_EQ(d.args[4], static_cast<uint32_t>(geo::kBodyTryState));
    for (const RecordedCall& c : renderer_calls) EXPECT_TRUE(c.return_address > kDriver && c.return_address < kDriverEnd);
    ExpectReturnsIn(finishes, 0x1464f7, 0x146a36);
}

TEST_F(BuildBuffersTest, AGroupWithoutAnObjectIsPassedOverEverywhere) {
    SmallModel();
    allocate_ok = false;
    const std::vector<uint32_t> low = ReadWords(0, 32);
    // A null group read at +64 would now seem to hold 3 vertices. Without a null check the final
    // pass would take it for a group with work to do, and the list of finishes would not be empty.
    WriteGuestU32(64, 3);  // what a group at 0 would show as its vertex count
    Build();
    EXPECT_TRUE(finishes.empty());
    EXPECT_TRUE(RendererCalls(92).empty());
    EXPECT_TRUE(device_calls.empty());
    std::vector<uint32_t> now = ReadWords(0, 32);
    EXPECT_EQ(now[16], 3u);
    // Word 16 is byte 64, the one the test changed itself. It is put back in the copy so that the
    // rest of low memory can be compared in one go.
    now[16] = low[16];
    EXPECT_EQ(now, low);
    // Low memory gets its old value back, so that later tests do not find the 3.
    WriteGuestU32(64, low[16]);
    EXPECT_EQ(log_lines.size(), 13u);
}

// ---------------------------------------------------------------------------
// The secondary entries, each on the frame as the routine built it.

class BuildBuffersEntryTest : public BuildBuffersTest {
protected:
    // The routine's frame: the guard registered with the body's state, the builder, the
    // empty local arrays; the mark as given.
    void Frame(uint32_t mark_top, uint32_t mark_chunk) {
        PrepareCall({renderer, level, model});
        // The head of the chain of exception guards before this frame joins it; Enter checks that
        // the routine has put it back.
        head = ReadGuestU32(kpcr);
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        // The guard record lies right under the saved ebp: the state at -4, the handler at -8 and
        // the previous head at -12. The pushes must keep this order, because the new head is the
        // address of the last one.
        guest::Push(&ctx, 0xFFFFFFFF);
        guest::Push(&ctx, 0x1a509e);
        guest::Push(&ctx, head);
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= geo::kDriverLocals;
        guest::Push(&ctx, ctx.ebx);
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        // The stack pointer is stored after the three registers are pushed, so the value at -0x10
        // is the one the routine has while its body runs.
        guest::Write32(ctx.ebp - 0x10, ctx.esp);
        guest::Write32(ctx.ebp - 4, geo::kBodyTryState);
        for (uint32_t a : {geo::kFrameBatches, geo::kFrameBatchLists, geo::kFrameBatchZoneIndex, geo::kFrameGroupSums})
            WriteWords(ctx.ebp - a, {0, 0, 0});
        // Four neighbouring words: the builder, the chunk and top of the second stack's mark, and
        // the address of that stack. The release at the end of the build goes back to this mark.
        WriteWords(ctx.ebp - geo::kFrameBuilder, {kBuilder, mark_chunk, mark_top, 0x44dbf0});
        WriteGuestU32(ctx.ebp - geo::kFrameGroupCount, 0);
        // The scratch registers get junk, so an entry that relied on a value left in them would go
        // astray. A test whose entry does take arguments in them sets them after this call.
        ctx.eax = 0x0BAD0EAA;
        ctx.ecx = 0x0BAD0ECC;
        ctx.edx = 0x0BAD0EDD;
    }
    // Runs the routine from an address inside it and checks that it leaves as a full call would:
    // arguments popped, the caller's registers restored and the guard taken off the chain. Frame
    // must have been called just before, since each run uses up its frame.
    void Enter(uint32_t entry) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    uint32_t head = 0;
};

TEST_F(BuildBuffersEntryTest, AfterTheFirstLineTheBuildGoesOn) {
    SmallModel();
    WriteDouble(0x44db80, -30.0);
    // The mark can be zeros at this entry, because the routine takes its own mark further on; at
    // the record stage, tested next, the frame's values are the ones used.
    Frame(0, 0);
    Enter(0x1448fe);
    EXPECT_TRUE(RendererCalls(62).empty());
    EXPECT_TRUE(time_returns.size() >= 1 && time_returns[0] > kEmitter && time_returns[0] < kEmitterEnd);
    EXPECT_EQ(ReadGuestU32(model + 1936), 1u);
    EXPECT_EQ(Formats().size(), 12u);  // no first line: the statistics only
    EXPECT_EQ(finishes.size(), 1u);
    // A model built before leaves at once from there too.
    log_lines.clear();
    Frame(0, 0);
    Enter(0x1448fe);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(BuildBuffersEntryTest, AtTheRecordStageTheMarkIsTheFramesOwn) {
    SmallModel();
    const uint32_t top = ReadGuestU32(0x44dbf0), chunk = ReadGuestU32(0x44dbfc);
    // The mark is put 0x30 below the real top and in a different chunk. The build must then
    // release chunks back to 0x00C4B000 and leave the top at the lowered value, which shows that
    // it did not take a new mark.
    Frame(top - 0x30, 0x00C4B000);
    Enter(0x144961);
    EXPECT_EQ(ReadGuestU32(model + 1936), 0u);  // set before this point
    EXPECT_EQ(sorts.size(), 1u);
    EXPECT_EQ(finishes.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].args[0], 0x44dbf0u);
    EXPECT_EQ(releases[0].args[1], 0x00C4B000u);
    EXPECT_NE(chunk, 0x00C4B000u);
    EXPECT_EQ(ReadGuestU32(0x44dbf0), top - 0x30);
}

TEST_F(BuildBuffersEntryTest, AtTheFinalWaitsCallTheRendererIsPolledThroughEdx) {
    BuildModel({}, {});
    Frame(ReadGuestU32(0x44dbf0), ReadGuestU32(0x44dbfc));
    WriteDouble(0x44dbb8, 5.0);
    ticks = {7.0, 20.0};
    ready_answers = {0, 1};
    // The entry stands at the call itself, so what the code before it would have prepared is set
    // by hand: the arguments pushed last one first, the object in ecx and its function table in
    // edx. The pushes go on top of the finished frame, so they must come after it.
    guest::Push(&ctx, 2);
    guest::Push(&ctx, 5445);
    ctx.ecx = renderer;
    ctx.edx = ReadGuestU32(renderer);
    ctx.eax = 0;
    Enter(0x146570);
    const auto polls = RendererCalls(100);
    // The answers 0 and 1 give two polls with one sleep between them, and the call that reports
    // done makes three.
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].args[1], 5445u);
    EXPECT_EQ(polls[0].args[2], 2u);
    EXPECT_EQ(polls[0].return_address, 0x146576u);
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(polls[1].args[2], 2u);
    EXPECT_EQ(polls[2].args[2], 0u);
    EXPECT_EQ(F64At(0x44dbb8), 5.0 + 7.0);  // the wait's stop only: its start came before
    EXPECT_EQ(Formats().size(), 12u);
}

// Both addresses fall beside the start of the call at 0x146570, so the same bytes are read there
// as other instructions. These runs need no frame of the routine and just a plain return.
TEST_F(BuildBuffersEntryTest, TheTwoDecodesInsideTheCall) {
    const uint32_t word = AllocData(16), bytes = 0x0080A5C0;
    struct Case {
        uint32_t entry;
        // True for the entry whose decode begins with an add with carry into eax, followed by
        // adding eax to the word it points at.
        bool adc;
        uint32_t cf;
    };
    for (const Case& c : {Case{0x14656d, true, 0}, Case{0x14656d, true, 1}, Case{0x146575, false, 0}}) {
        WriteGuestU8(bytes, 0x31);
        // Chosen so that the constant and the incoming carry bring eax to the address of word,
        // wrapping at 32 bits. With a carry of 1 the start is one lower, and ignoring the carry
        // would miss the word by one byte.
        const uint32_t eax = word - 0x92FF0000u - c.cf;
        WriteGuestU32(word, 0x00001000);
        PrepareCall({});
        ctx.eax = c.adc ? eax : 0x0BAD0EAA;
        // Set after PrepareCall, which lays out the registers for a fresh call.
        ctx.cf = c.cf;
        ctx.ebx = bytes;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        // The byte added is 0xA5, the second byte of the address in ebx (0x0080A5C0), so 0x31
        // becomes 0xD6. Both decodes end with this step.
        EXPECT_EQ(ReadGuestU8(bytes), static_cast<uint8_t>(0x31 + 0xA5));
        if (c.adc) {
            EXPECT_EQ(ctx.eax, word);
            EXPECT_EQ(ReadGuestU32(word), 0x00001000 + word);
        } else {
            EXPECT_EQ(ctx.eax, 0x0BAD0EAAu);
            EXPECT_EQ(ReadGuestU32(word), 0x00001000u);
        }
    }
}

}  // namespace TW_TEST_FILE_ID

// bsp_node_build_vertices: the count of a node's runs and the array growth, the texture
// choice, the device's calls around the light map and its placement in the atlas page, the
// polygon record of flagged surfaces, and every vertex against the formulas evaluated here
// at their rounding points on random frames, points, pans and scales.
#include <random>

#include "driver_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

class EmitterTest : public DriverFixture {
protected:
    static constexpr uint32_t kLightFlag = 0x200000;

    void SetUp() override {
        DriverFixture::SetUp();
        cursor = AllocData(16);
        WriteWords(cursor, {0x0E0E0000, 0xFFFFFFFF});
        texture = MakeTexture();
    }
    // One node on surface 0 with the given runs; its record and ref.
    uint32_t OneNode(const std::vector<std::vector<uint32_t>>& runs, const SurfaceSpec& surface,
                     std::optional<uint32_t> last_link = std::nullopt) {
        while (points.size() < 64) AddPoint(static_cast<float>(points.size()) * 1.25f, 3.5f - points.size(), 0.5f * points.size());
        BuildModel({{0, runs, 1, 0, last_link}}, {surface});
        return MakeRecord(0, 0, 0x2A);
    }
    std::vector<uint32_t> TextureSlots() {
        std::vector<uint32_t> out;
        for (const RecordedCall& c : texture_calls) out.push_back(c.args[0]);
        return out;
    }
    std::vector<uint32_t> DeviceSlots() {
        std::vector<uint32_t> out;
        for (const RecordedCall& c : device_calls) out.push_back(c.args[0]);
        return out;
    }
    uint32_t cursor = 0;
};

TEST_F(EmitterTest, ASingleRunAppendsItsVerticesAfterTheCountOnEntry) {
    const uint32_t ref = OneNode({{3, 9, 4, 7}}, {texture});
    const uint32_t group = MakeGroup(7, 7);  // full: the append grows the storage
    WriteDouble(0x44db90, 81.5);
    ticks = {2.25, 6.0};
    EXPECT_EQ(Emit(group, ref, cursor), 7u);
    EXPECT_EQ(ReadWords(group + 64, 2), (std::vector<uint32_t>{11, 11 + 11 * 3 / 8 + 32}));
    ASSERT_EQ(realloc_calls.size(), 1u);
    EXPECT_EQ(realloc_calls[0].args, (std::vector<uint32_t>{group + 60, 44}));
    const uint32_t order[4] = {3, 9, 4, 7};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = Vertex(group, 7 + i);
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(F32(ReadGuestU32(v + 4 * c)), points[order[i]][c]) << i;
        EXPECT_EQ(ReadGuestU32(v + 24), 0xFFFFFFFFu);
        EXPECT_EQ(ReadWords(v + 36, 2), (std::vector<uint32_t>{kFill, kFill}));  // no light map
        EXPECT_EQ(ReadWords(v + 12, 3), (std::vector<uint32_t>{kFill, kFill, kFill}));
    }
    // The texture made ready, its info filled and released; the device's begin and end only.
    EXPECT_EQ(TextureSlots(), (std::vector<uint32_t>{31, 22, 23}));
    EXPECT_EQ(texture_calls[0].args, (std::vector<uint32_t>{31, texture, 0, 0, 0}));
    const uint32_t info = texture_calls[1].args[2];
    EXPECT_EQ(texture_calls[1].args, (std::vector<uint32_t>{22, texture, info, 0, 0, 0xFFFFFFFF, renderer, 0}));
    EXPECT_EQ(texture_calls[2].args, (std::vector<uint32_t>{23, texture, info, 0}));
    EXPECT_EQ(DeviceSlots(), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(device_calls[0].args, (std::vector<uint32_t>{6, device, 3}));
    EXPECT_EQ(device_calls[1].args, (std::vector<uint32_t>{7, device, 0}));
    ASSERT_EQ(max_colours.size(), 1u);
    EXPECT_EQ(max_colours[0].args, (std::vector<uint32_t>{info, 0}));
    // The info as released: the pans negated, +28 and the atlas words set, the rest as filled.
    EXPECT_EQ(released_info[5], 0u);  // -0 pans
    EXPECT_EQ(released_info[7], 0u);
    EXPECT_EQ(released_info[18], 0u);
    EXPECT_EQ(released_info[19], 0u);
    EXPECT_EQ(released_info[20], Bits(1.0f));
    EXPECT_EQ(released_info[21], Bits(1.0f));
    EXPECT_EQ(released_info[16], 0x1F000040u);
    EXPECT_EQ(F64At(0x44db90), (81.5 - 2.25) + 6.0);
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(casts.empty());
    EXPECT_TRUE(asserts.empty());
    ExpectReturnsIn(texture_calls, kEmitter, kEmitterEnd);
    ExpectReturnsIn(device_calls, kEmitter, kEmitterEnd);
    ExpectReturnsIn(max_colours, kEmitter, kEmitterEnd);
    ExpectReturnsIn(realloc_calls, kEmitter, kEmitterEnd);
    for (uint32_t r : time_returns) EXPECT_TRUE(r > kEmitter && r < kEmitterEnd);
    for (uint32_t r : tick_returns) EXPECT_TRUE(r > kEmitter && r < kEmitterEnd);
}

TEST_F(EmitterTest, TheRunsOfAChainAndWhereItEnds) {
    // Runs of 3, 4 and 2 vertices; the last link as given. A link of 0 or less ends both the
    // count and the emission: what lies beyond the appended vertices stays as it was.
    struct Case {
        uint32_t last_link, count;
    };
    for (const Case& c : {Case{0, 9}, Case{0xFFFFFFFF, 9}, Case{0xFFFFFFFE, 9}, Case{0x80000000, 9}}) {
        texture_calls.clear();
        const uint32_t ref = OneNode({{1, 2, 3}, {4, 5, 6, 7}, {8, 9}}, {texture}, c.last_link);
        const uint32_t group = MakeGroup(0, 40);
        EXPECT_EQ(Emit(group, ref, cursor), 0u);
        EXPECT_EQ(ReadGuestU32(group + 64), c.count) << std::hex << c.last_link;
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(F32(ReadGuestU32(Vertex(group, i))), points[i + 1][0]) << i;
        for (uint32_t i = 9; i < 40; ++i) EXPECT_EQ(ReadGuestU32(Vertex(group, i) + 24), kFill) << i;
    }
}

TEST_F(EmitterTest, TheFirstIndexIsTheCountOnEntryAlsoWhenNothingIsAppended) {
    for (uint32_t count : {0u, 5u}) {
        realloc_calls.clear();
        const uint32_t ref = OneNode({{}}, {texture});
        const uint32_t group = MakeGroup(count, 8);
        EXPECT_EQ(Emit(group, ref, cursor), count);
        EXPECT_EQ(ReadWords(group + 64, 2), (std::vector<uint32_t>{count, 8}));
        EXPECT_TRUE(realloc_calls.empty());
    }
}

TEST_F(EmitterTest, TheTextureIsTheMaterialsStandInOrTheLevelsDefault) {
    const uint32_t stand_in = MakeTexture(), fallback = MakeTexture();
    const uint32_t with_stand_in = MakeTexture({}, stand_in);
    WriteGuestU32(first_actor + 1652, fallback);
    struct Case {
        uint32_t material, prepared, used;
    };
    for (const Case& c : {Case{texture, texture, texture}, Case{with_stand_in, with_stand_in, stand_in},
                          Case{0, 0, fallback}}) {
        texture_calls.clear();
        casts.clear();
        const uint32_t ref = OneNode({{1, 2, 3}}, {c.material});
        Emit(MakeGroup(0, 4), ref, cursor);
        std::vector<std::vector<uint32_t>> want;
        if (c.prepared) want.push_back({31, c.prepared});
        want.push_back({22, c.used});
        want.push_back({23, c.used});
        std::vector<std::vector<uint32_t>> got;
        for (const RecordedCall& t : texture_calls) got.push_back({t.args[0], t.args[1]});
        EXPECT_EQ(got, want);
        EXPECT_EQ(casts.size(), c.material == 0 ? 1u : 0u);
        if (c.material == 0) EXPECT_EQ(casts[0].args[0], level);
    }
}

TEST_F(EmitterTest, TheAssertsReportAndTheRoutineGoesOnWithWhatItHas) {
    // The record at guest address 0 stands for what a zero ref or record leaves: node 0,
    // surface 0.
    const uint32_t ref = OneNode({{1, 2, 3}}, {texture});
    const uint32_t record = ReadGuestU32(ref);
    const std::vector<uint32_t> low = ReadWords(0, 4);
    struct Case {
        uint32_t ref, word0, line, expression;
    };
    const uint32_t recordless = AllocData(8);
    WriteWords(recordless, {0, 0xBA7C0001});  // a ref without a record
    for (const Case& c : {Case{0, record, 267, 0x25b1cc}, Case{recordless, 0, 268, 0x25b1c0}}) {
        asserts.clear();
        WriteWords(0, {c.word0, 0, 0, 0});
        const uint32_t group = MakeGroup(0, 4);
        EXPECT_EQ(Emit(group, c.ref, cursor), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{c.expression, 0x25b1d4, c.line}));
        EXPECT_EQ(ReadGuestU32(group + 64), 3u);
    }
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(4 * i, low[i]);
    // No texture at all: should the report return, the texture's size would be asked of an
    // object at address 0 through a virtual table read from there, so the program stops
    // right after it (even with a table planted at 0).
    const uint32_t zero_vtable = ReadGuestU32(texture);
    WriteGuestU32(first_actor + 1652, 0);
    const uint32_t untextured = OneNode({{1, 2, 3}}, {0});
    const size_t texture_calls_before = texture_calls.size();
    EXPECT_DEATH(
        {
            WriteWords(0, {zero_vtable, 0, 0, 0});
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            Emit(MakeGroup(0, 4), untextured, cursor);
        },
        "assertion from 0x[0-9a-f]+: 0x246fbc 288\n.*cannot go on: bsp_node_build_vertices: the surface has no texture");
    EXPECT_EQ(texture_calls.size(), texture_calls_before);
    ExpectReturnsIn(asserts, kEmitter, kEmitterEnd);
}

TEST_F(EmitterTest, TheDeviceIsAskedForALightMapOnlyWithAPageAndAMapToAskFor) {
    struct Case {
        uint32_t page, flags, light_map, maps;
        bool asked;
    };
    const Case cases[] = {{0xFFFFFFFF, kLightFlag, 0, 4, false}, {1, 0, 0xFFFFFFFF, 4, false},
                          {1, kLightFlag, 0, 0, false},          {1, kLightFlag, 0xFFFFFFFF, 4, true},
                          {1, 0x10, 0, 4, true},                 {0, 0, 1, 1, true}};
    for (const Case& c : cases) {
        device_calls.clear();
        WriteGuestU32(cursor + 4, c.page);
        const uint32_t ref = OneNode({{1, 2, 3}}, {texture, c.flags, 0, 0, 1, 2, c.light_map});
        WriteGuestU32(model + 244, c.maps);
        SetPages({{16, 16, 0, 0, AllocData(4 * 256)}, {16, 16, 0, 0, AllocData(4 * 256)}});
        SetSlots({{0, 0}, {8, 0}});
        Emit(MakeGroup(0, 4), ref, cursor);
        EXPECT_EQ(DeviceSlots(), c.asked ? (std::vector<uint32_t>{6, 4, 7}) : (std::vector<uint32_t>{6, 7}))
            << c.page << " " << c.flags << " " << c.light_map << " " << c.maps;
    }
}

// The light map's place in the atlas page: the device's 36 argument words, the offsets and
// factors, the magnified copy, the mark, and the two max-colour calls in order.
TEST_F(EmitterTest, ALightMapTakesItsAtlasFactorsAndIsCopiedIntoThePage) {
    const uint32_t page_texels = AllocData(4 * 1024);
    const uint32_t ref = OneNode({{1, 2, 3, 4}}, {texture, 0x10, 0, 0, 1, 2, 1});
    WriteGuestU32(model + 244, 2);
    SetPages({{1, 1, 0, 0, 0}, {64, 16, 0xF00D0008, 0xF00D000C, page_texels}});
    SetSlots({{4, 4}, {24, 4}});  // rows 4 to 15 of the page
    WriteGuestU32(cursor + 4, 1);
    light_map = MakeLightMap({});
    device_takes_chunk = true;
    const uint32_t top = ReadGuestU32(0x44dbf0), chunk = ReadGuestU32(0x44dbfc);
    const uint32_t group = MakeGroup(0, 8);
    Emit(group, ref, cursor);
    ASSERT_EQ(light_map_args.size(), 36u);
    const uint32_t node = Node(0), record = ReadGuestU32(ref);
    const uint32_t result = light_map_args[0], block = light_map_args[30];
    std::vector<uint32_t> want = {result, model};
    const std::vector<uint32_t> b = ReadWords(block, 27);
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), {node, block, record, light_map_args[32], light_map_args[33], 0x10, 0});
    EXPECT_EQ(light_map_args, want);
    // The block: the frame (origin, U, V, normal), +96 0, +100 no record, +104 the zone.
    const std::vector<float> frame = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (uint32_t w = 0; w < 12; ++w) EXPECT_EQ(F32(b[w]), frame[w]) << w;
    EXPECT_EQ(b[24], 0u);
    EXPECT_EQ(b[25], 0u);
    EXPECT_EQ(b[26], 0x2Au);
    // Width 5: sx = 1; height 12: sy = 0. The slot of light map 1 at (24, 4) in the 64 x 16 page.
    EXPECT_EQ(ReadGuestU32(light_map + 72), Bits(static_cast<float>(24.0 / 63.0)));
    EXPECT_EQ(ReadGuestU32(light_map + 76), Bits(static_cast<float>(4.0 / 15.0)));
    EXPECT_EQ(ReadGuestU32(light_map + 80), Bits(static_cast<float>(10.0 / 63.0)));
    EXPECT_EQ(ReadGuestU32(light_map + 84), Bits(static_cast<float>(12.0 / 15.0)));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args,
              (std::vector<uint32_t>{page_texels, 64, ReadGuestU32(ReadGuestU32(light_map + 96)), 24, 4, 5, 12}));
    // The mark: the chunk the device took released, the top put back.
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].args, (std::vector<uint32_t>{0x44dbf0, chunk, top + 0x40}));
    EXPECT_EQ(ReadGuestU32(0x44dbf0), top);
    ASSERT_EQ(max_colours.size(), 2u);
    EXPECT_EQ(max_colours[0].args[0], light_map);
    EXPECT_NE(max_colours[1].args[0], light_map);
    EXPECT_EQ(device_calls[1].args[2], 3u);  // the device's query in the begin state
    ExpectReturnsIn(copies, kEmitter, kEmitterEnd);
    ExpectReturnsIn(releases, kEmitter, kEmitterEnd);
    // The vertices have light-map coordinates.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(ReadGuestU32(Vertex(group, i) + 36), kFill) << i;
}

TEST_F(EmitterTest, TheMagnificationShiftMakesEachSideAtLeastEight) {
    struct Case {
        uint32_t side, magnified;
    };
    SetPages({{33, 65, 0, 0, AllocData(4 * 33 * 65)}});
    SetSlots({{0, 0}});
    WriteGuestU32(cursor + 4, 0);
    for (const Case& c : {Case{1, 8}, Case{3, 12}, Case{4, 8}, Case{5, 10}, Case{7, 14}, Case{8, 8}, Case{9, 9}}) {
        const uint32_t ref = OneNode({{1, 2, 3}}, {texture, 0, 0, 0, 1, 2, 0});
        WriteGuestU32(model + 244, 1);
        SetPages({{33, 65, 0, 0, AllocData(4 * 33 * 65)}});
        SetSlots({{0, 0}});
        LightMapSpec spec;
        spec.width = c.side;
        spec.height = c.side;
        light_map = MakeLightMap(spec);
        Emit(MakeGroup(0, 4), ref, cursor);
        EXPECT_EQ(ReadGuestU32(light_map + 80), Bits(static_cast<float>(c.magnified / 32.0))) << c.side;
        EXPECT_EQ(ReadGuestU32(light_map + 84), Bits(static_cast<float>(c.magnified / 64.0))) << c.side;
    }
}

TEST_F(EmitterTest, ALightMapOrPageOfNoTexelsIsNotPlaced) {
    struct Case {
        uint32_t map_width, map_height, page_width, page_height;
        bool factors;
    };
    for (const Case& c : {Case{0, 8, 16, 16, false}, Case{8, 0xFFFFFFF0, 16, 16, false}, Case{8, 8, 0, 16, true},
                          Case{8, 8, 16, 0xFFFFFFFF, true}}) {
        copies.clear();
        const uint32_t ref = OneNode({{1, 2, 3}}, {texture, 0, 0, 0, 1, 2, 0});
        WriteGuestU32(model + 244, 1);
        SetPages({{c.page_width, c.page_height, 0, 0, AllocData(64)}});
        SetSlots({{0, 0}});
        WriteGuestU32(cursor + 4, 0);
        LightMapSpec spec;
        spec.width = c.map_width;
        spec.height = c.map_height;
        light_map = MakeLightMap(spec);
        Emit(MakeGroup(0, 4), ref, cursor);
        EXPECT_TRUE(copies.empty()) << c.map_width << " " << c.page_width;
        EXPECT_EQ(ReadGuestU32(light_map + 80) != 0x2F000050u, c.factors) << c.map_width << " " << c.page_width;
    }
}

TEST_F(EmitterTest, AFlaggedSurfaceFillsThePolygonRecordOnce) {
    const uint32_t ref = OneNode({{5, 6, 7}, {1, 2}}, {texture, kLightFlag, 0, 0, 1, 2, 0xFFFFFFFF});
    WriteGuestU32(model + 244, 1);
    SetPages({{16, 16, 0, 0, AllocData(1024)}});
    WriteGuestU32(cursor + 4, 0);
    const uint32_t group = MakeGroup(0, 8);
    Emit(group, ref, cursor);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].args, (std::vector<uint32_t>{0x44dbf0, 144, 8, 1}));
    const uint32_t polygon = ReadGuestU32(0x44dbe0);
    EXPECT_NE(polygon, 0u);
    EXPECT_EQ(ReadGuestU32(polygon), 0u);
    EXPECT_EQ(ReadGuestU32(polygon + 4), 0u);   // the record's node
    EXPECT_EQ(ReadGuestU32(polygon + 12), 3u);  // the first run's count
    EXPECT_EQ(ReadGuestU32(polygon + 8), kFill);
    // 32 vertex records of 52 bytes, each 8-aligned on the second stack, after the record.
    uint32_t previous = polygon + 144;
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t v = ReadGuestU32(polygon + 16 + 4 * i);
        EXPECT_EQ(v, (previous + 7) & ~7u) << i;
        previous = v + 52;
        if (i < 3) {
            EXPECT_EQ(ReadGuestU32(v + 32), 0u);
            EXPECT_EQ(ReadGuestU32(v + 36), 5 + i);
        } else {
            EXPECT_EQ(ReadGuestU32(v + 36), kFill) << i;
        }
    }
    EXPECT_EQ(light_map_args[2 + 25], polygon);  // B +100
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ReadGuestU32(Vertex(group, i) + 24), 0xFFAAAAAAu) << i;
    EXPECT_TRUE(log_lines.empty());
    // Taken once: a second node reuses it.
    const uint32_t second = MakeRecord(0, 0, 3);
    Emit(MakeGroup(0, 8), second, cursor);
    EXPECT_EQ(pushes.size(), 1u);
    EXPECT_EQ(ReadGuestU32(0x44dbe0), polygon);
    ExpectReturnsIn(pushes, kEmitter, kEmitterEnd);
}

// A vertex record that does not fit the stack's chunk goes into a new chunk of 52 + 8 bytes,
// 8-aligned there: with room for the record and one vertex record, each further one takes
// a chunk of its own.
TEST_F(EmitterTest, ThePolygonRecordsVertexRecordsRefillTheSecondStack) {
    const uint32_t ref = OneNode({{5, 6, 7}}, {texture, kLightFlag});
    SetStackRoom(256);
    Emit(MakeGroup(0, 4), ref, cursor);
    const uint32_t polygon = ReadGuestU32(0x44dbe0);
    ASSERT_EQ(chunk_calls.size(), 31u);
    for (uint32_t i = 1; i < 32; ++i) {
        const RecordedCall& refill = chunk_calls[i - 1];
        EXPECT_EQ(refill.args, (std::vector<uint32_t>{0x44dbf0, 60})) << i;
        EXPECT_TRUE(refill.return_address > kEmitter && refill.return_address < 0x143864) << std::hex << refill.return_address;
        const uint32_t v = ReadGuestU32(polygon + 16 + 4 * i);
        EXPECT_EQ(v & 7, 0u) << i;  // the new chunks start 4 bytes past an 8-byte boundary
        EXPECT_NE(v, ReadGuestU32(polygon + 16 + 4 * (i - 1)) + 56) << i;
    }
    EXPECT_EQ(ReadGuestU32(polygon + 16), polygon + 144);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(polygon + 16 + 4 * 2) + 36), 7u);
}

TEST_F(EmitterTest, AFirstRunOverThirtyTwoVerticesIsReportedAndStoresOnly32) {
    std::vector<uint32_t> run;
    for (uint32_t i = 0; i < 40; ++i) run.push_back(i);
    const uint32_t ref = OneNode({run}, {texture, kLightFlag});
    // A record taken before, followed by words that point at a watched area: the game would
    // take them for the 33rd and later vertex records and write there.
    const uint32_t polygon = AllocData(144 + 64);
    const uint32_t watched = AllocData(64 * 4);
    const std::vector<uint32_t> watched_before = ReadWords(watched, 64);
    for (uint32_t i = 0; i < 32; ++i) WriteGuestU32(polygon + 16 + 4 * i, AllocData(52));
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(polygon + 144 + 4 * i, watched + 8 * i);
    WriteGuestU32(0x44dbe0, polygon);
    const uint32_t group = MakeGroup(0, 40);
    EXPECT_EQ(Emit(group, ref, cursor), 0u);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args[0], kErrorDevice);
    EXPECT_EQ(log_lines[0].args[1], 0x25b178u);
    ExpectReturnsIn(log_lines, kEmitter, kEmitterEnd);
    EXPECT_EQ(ReadGuestU32(polygon + 12), 40u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(polygon + 16 + 4 * 31) + 36), 31u);
    EXPECT_EQ(ReadWords(watched, 64), watched_before);
    EXPECT_EQ(ReadGuestU32(group + 64), 40u);  // every vertex still emitted
    EXPECT_TRUE(pushes.empty());
}

// Every vertex against the description's model (Emit compares each call): the dots of the
// frame's origin summed z, y, x and stored as f32, a point's dots summed x, y, z; the
// texture coordinates from the unrounded du, the light-map ones from du rounded to f32. The
// last rounds take a U axis (f, -f, g) and points (B, B, z) with B near 2^53: the x and y
// products cancel exactly before the z product is added, where another order of the sum
// would lose the small term beside 2^53.
TEST_F(EmitterTest, RandomFramesAgainstTheModel) {
    std::mt19937 rng(0x143570);
    SeparatingInputs gen(0x143570);
    std::uniform_real_distribution<float> coordinate(-900.0f, 900.0f), unit(-1.0f, 1.0f), scale(0.0625f, 4.0f);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    uint32_t checked = 0;
    const uint32_t page_texels = AllocData(4 * 232 * 232);  // room for the largest page
    for (int round = 0; round < 30; ++round) {
        points.clear();
        for (int i = 0; i < 300; ++i) {
            if (round >= 24) {
                const double sign = gen.Coin() ? 1.0 : -1.0;
                const float big = SeparatingInputs::StepF32(static_cast<float>(std::ldexp(sign, 53)), gen.Index(64));
                AddPoint(big, big, gen.Ordinary(-2, 6));
                continue;
            }
            const float x = coordinate(rng), y = coordinate(rng), z = coordinate(rng);  // drawn in order
            AddPoint(x, y, z);
        }
        vectors = {{unit(rng), unit(rng), unit(rng)}, {unit(rng), unit(rng), unit(rng)}, {unit(rng), unit(rng), unit(rng)}};
        if (round >= 24) {
            const float f = gen.Ordinary(-1, 2);
            vectors[1] = {f, -f, gen.Ordinary(-2, 2)};
        }
        bases = {{coordinate(rng), coordinate(rng), coordinate(rng)}};
        std::vector<std::vector<uint32_t>> runs;
        for (int r = 0; r < 6; ++r) {
            std::vector<uint32_t> run;
            const uint32_t n = 3 + pick(40);
            for (uint32_t i = 0; i < n; ++i) run.push_back(pick(300));
            runs.push_back(run);
        }
        const bool lit = round % 2 == 1;
        TextureSpec tex{scale(rng), scale(rng), 1 + pick(512), 1 + pick(512)};
        if (round == 5) tex.width = 0x80000010;  // the unsigned correction
        texture = MakeTexture(tex);
        SurfaceSpec surface{texture, lit ? 0x10u : 0u, 0, 0, 1, 2, lit ? 0u : 0xFFFFFFFFu,
                            static_cast<int16_t>(pick(2000) - 1000), static_cast<int16_t>(pick(2000) - 1000)};
        if (round == 3) surface.u_pan = -32768;
        BuildModel({{0, runs, 1, 0, std::nullopt}}, {surface});
        WriteGuestU32(model + 244, 1);
        LightMapSpec spec{coordinate(rng) / 8, coordinate(rng) / 8, scale(rng), scale(rng), 1 + pick(16), 1 + pick(16),
                          1 + pick(64), 1 + pick(64)};
        light_map = lit ? MakeLightMap(spec) : 0;
        const uint32_t page_width = 32 + pick(200), page_height = 32 + pick(200);
        SetPages({{page_width, page_height, 0, 0, page_texels}});
        SetSlots({{pick(16), pick(16)}});
        WriteGuestU32(cursor + 4, 0);
        uint32_t total = 0;
        for (const auto& run : runs) total += static_cast<uint32_t>(run.size());
        const uint32_t group = MakeGroup(0, total);
        Emit(group, MakeRecord(0, 0, 1), cursor);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        checked += total;
    }
    EXPECT_GT(checked, 2000u);
}

}  // namespace TW_TEST_FILE_ID

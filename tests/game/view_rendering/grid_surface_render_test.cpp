// The grid renderer's passes over a recording render interface: a view without a zone actor;
// actors passed over, one without a usable layer and the passes up to the highest usable
// layer (the highlight alone in a pass whose layer has no textures); the preparation and
// release of the layer textures and the calls of one sector layer's draw; sector culling
// against the view (boxes behind the eye, beyond the far plane with and without the zone
// actor's bit, outside a side plane; the map views); the passes a sector takes part in; the
// alpha maps converted once; the index ranges; the stream object made on demand.
#include <optional>
#include <random>

#include "grid_surface_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace grid_surface_test;
using Call = std::pair<uint32_t, std::vector<uint32_t>>;

class GridSurfaceTest : public GridSurfaceFixture {
protected:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // The arguments of slot 392 for a sector layer with the stage table `stages`.
    std::vector<uint32_t> Draw(uint32_t stages, uint32_t flags, uint32_t lo16, uint32_t hi16, uint32_t primitives) {
        return {1, stages, flags, lo16, hi16, 0, primitives, 11, 11, 17};
    }
    // A render whose pass 0 is checked against the sector's visibility model (over the
    // planes' model): the corner bytes it leaves and whether the sector is drawn (its objects
    // handed to the render interface); `drawn` when the test knows it too. Returns whether it
    // was drawn.
    bool ExpectVisibility(uint32_t sector, std::optional<bool> drawn, const models::GridViewPlanes* given = nullptr) {
        const models::GridViewPlanes planes = given != nullptr ? *given : models::ModelGridViewPlanes(frame);
        const models::GridSectorVisibility want = models::ModelGridSectorVisibility(frame, sector, planes);
        Render();
        const bool was_drawn = !Calls(376).empty();
        EXPECT_EQ(was_drawn, want.visible);
        if (drawn) EXPECT_EQ(was_drawn, *drawn);
        EXPECT_EQ(ReadGuestU32(sector + 92), 0u);
        for (uint32_t c = 0; c < 8; ++c) {
            const auto it = want.call.writes.bytes.find(grid_surface_test::kCorners + 7 - c);
            if (it != want.call.writes.bytes.end()) EXPECT_EQ(ReadGuestU8(grid_surface_test::kCorners + 7 - c), *it->second) << c;
        }
        return was_drawn;
    }
};

// A zone entry without a zone actor: the object frame (the identity frame) goes to the render
// interface, then one line to the log device, and nothing else is done.
TEST_F(GridSurfaceTest, AViewWithoutAZoneActorLogsOnceAfterTheObjectFrame) {
    Zone(3);
    Render();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, render);
    EXPECT_EQ(calls[0].slot, 340u);
    EXPECT_EQ(calls[0].return_address, 0x1696e0u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{frame, kIdentity}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].return_address, 0x169720u);
    EXPECT_EQ(logs[0].args[0], log_device);
    EXPECT_EQ(logs[0].args[1], kNoZoneFormat);
    EXPECT_TRUE(pushes.empty() && allocations.empty());
}

// An actor whose +1080 is 0 is passed over; one whose layers each lack a texture or an alpha
// texture runs no pass but turns the stages on and off, clears its sectors' visibility and
// sends the value-stack notices (record: text, 12, the actor); actors in index order. Its
// palettised alpha map without a layer texture stays as it is.
TEST_F(GridSurfaceTest, ActorsInOrderOneUndrawnAndOneWithoutAUsableLayer) {
    WriteWords(owner + 216, {1});
    const uint32_t skipped = Grid(), bare = Grid(), later = Grid();
    WriteWords(skipped + 1080, {0});
    const uint32_t alpha = AlphaTexture(0, 2, 2);
    Layer(bare, 0, Texture(), 0);
    Layer(bare, 5, 0, alpha);
    const uint32_t skipped_texture = Texture(), skipped_alpha = AlphaTexture(0, 1, 1);
    Layer(skipped, 0, skipped_texture, skipped_alpha);
    const uint32_t sector = Sector(bare, 3);
    WriteWords(sector + 92, {255});
    for (uint32_t g : {skipped, bare, later}) AddActor(g);
    Render();

    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].self, owner);
    EXPECT_EQ(pushes[0].return_address, 0x1698c0u);
    EXPECT_EQ(pushes[0].args[1], 12u);
    EXPECT_EQ(pushes[0].args[2], kValueText);
    EXPECT_EQ(pushes[0].args[4], bare);
    EXPECT_EQ(pushes[1].args[4], later);
    EXPECT_EQ(pushes[1].args[0], pushes[0].args[0]);
    ASSERT_EQ(pops.size(), 2u);
    EXPECT_EQ(pops[0].self, owner);
    EXPECT_EQ(pops[0].return_address, 0x16ab80u);
    EXPECT_EQ(pops[0].args, (std::vector<uint32_t>{0}));
    const std::vector<Call> per_actor = {{344, {1, 0, 0, 0}}, {344, {1, 0, 0, kNone}}};
    std::vector<Call> want = {{340, {frame, kIdentity}}};
    for (int i = 0; i < 2; ++i) want.insert(want.end(), per_actor.begin(), per_actor.end());
    EXPECT_EQ(RenderCalls(), want);
    EXPECT_EQ(Calls(344)[0].return_address, 0x169b30u);
    EXPECT_EQ(Calls(344)[1].return_address, 0x16a800u);
    EXPECT_EQ(ReadGuestU32(sector + 92), 0u);
    EXPECT_TRUE(Calls(0).empty()) << "no alpha map converted";
    EXPECT_EQ(ReadGuestU32(bare + 392), 0x40000u);
    EXPECT_EQ(ReadGuestU32(skipped + 392), 0u);
    EXPECT_EQ(ReadGuestU32(alpha + 40) & 0xFF, 0u);
    EXPECT_TRUE(Calls(88).empty() && Calls(92).empty() && Calls(124).empty());
}

// Layer 0 has only a texture and layer 1 both, so N = 2: pass 0 draws only the highlight
// (layer 0's bit) with the highlight record and never computes the range; pass 1 binds the
// index object, sets the layer frame and draws with the layer's records. The textures are
// updated and prepared in order (the alpha texture's current frame used in its place, with
// bit 0x80; word +36 of its record 201 with the alternative passes on) and released after
// the passes with the same records; the highlight object likewise; float_array_process runs
// on every drawn sector while the switch is on.
TEST_F(GridSurfaceTest, PassesUpToTheHighestUsableLayerAndOneSectorLayersCalls) {
    WriteWords(kEditSwitch, {0x51});
    WriteWords(kEditMode, {26});
    RenderWords(1, 0);
    const uint32_t grid = Grid(), texture = Texture(), alpha = Texture(), alpha_frame = Texture();
    WriteWords(alpha + 156, {alpha_frame});
    WriteWords(alpha_frame + 144, {0x101});
    Layer(grid, 0, Texture(), 0);
    Layer(grid, 1, texture, alpha);
    WriteWords(grid + 2284, {0x1});
    const uint32_t sector = Sector(grid, 1);
    const uint32_t sector_layer = ReadGuestU32(sector + 96) + 32;
    WriteWords(sector_layer + 16, {0x7FFFFFFF});
    AddActor(grid);
    const uint32_t highlight = ReadGuestU32(ReadGuestU32(grid + 504) + 1656);
    Render();

    // Updates and preparations.
    const auto updates = Calls(124), prepares = Calls(88), releases = Calls(92);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].object, texture);
    EXPECT_EQ(updates[0].return_address, 0x1699d0u);
    EXPECT_EQ(updates[0].args, (std::vector<uint32_t>{0x0DD1C200, 0x0DD1C204}));
    EXPECT_EQ(updates[1].object, alpha);
    EXPECT_EQ(updates[1].return_address, 0x169a00u);
    EXPECT_EQ(ReadGuestU32(alpha_frame + 144), 0x181u);
    EXPECT_EQ(ReadGuestU32(alpha + 144), 0u);
    ASSERT_EQ(prepares.size(), 3u);
    EXPECT_EQ(prepares[0].object, texture);
    EXPECT_EQ(prepares[0].return_address, 0x169a50u);
    EXPECT_EQ(prepares[1].object, alpha_frame);
    EXPECT_EQ(prepares[1].return_address, 0x169a80u);
    EXPECT_EQ(prepares[2].object, highlight);
    EXPECT_EQ(prepares[2].return_address, 0x169b00u);
    for (const SlotCall& c : prepares) {
        EXPECT_EQ(c.args[1], 0x0DD1C200u);
        EXPECT_EQ(c.args[2], 0x0DD1C204u);
        EXPECT_EQ(c.args[3], kNone);
        EXPECT_EQ(c.args[4], render);
    }
    const uint32_t prep_a = prepares[0].args[0], prep_b = prepares[1].args[0], prep_h = prepares[2].args[0];
    EXPECT_EQ(ReadGuestU32(prep_a + 36), 0xFEED0000 | (texture & 0xFFFF)) << "201 only in the alpha record";
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0].object, texture);
    EXPECT_EQ(releases[0].args, (std::vector<uint32_t>{prep_a}));
    EXPECT_EQ(releases[0].return_address, 0x16a880u);
    EXPECT_EQ(releases[1].object, alpha_frame);
    EXPECT_EQ(releases[1].args, (std::vector<uint32_t>{prep_b}));
    EXPECT_EQ(releases[1].return_address, 0x16a890u);
    EXPECT_EQ(releases[2].object, highlight);
    EXPECT_EQ(releases[2].args, (std::vector<uint32_t>{prep_h}));
    EXPECT_EQ(releases[2].return_address, 0x16a8c0u);

    // The render interface, pass by pass.
    const uint32_t index_object = ReadGuestU32(sector_layer + 4);
    const auto matrix = Calls(344);
    ASSERT_EQ(matrix.size(), 6u);
    const uint32_t m = matrix[3].args[1];
    const uint32_t stages_392 = Calls(392)[1].args[1], hl_stages = Calls(392)[0].args[1];
    const uint32_t objects = Calls(376)[0].args[0];
    const std::vector<Call> want = {
        {340, {frame, kIdentity}},
        {344, {1, 0, 0, 0}},
        {376, {objects}},
        {344, {0, 0, 0, kNone}},
        {392, Draw(hl_stages, 0x420000, 0xFFFF, 0xF00D, 7)},
        {344, {0, 0, 0, kNone}},
        {376, {objects}},
        {384, {index_object}},
        {344, {0, m, 1, kNone}},
        {392, Draw(stages_392, 0x20000, 1, 3, 8)},
        {344, {0, 0, 0, kNone}},
        {344, {1, 0, 0, kNone}},
    };
    EXPECT_EQ(RenderCalls(), want);
    EXPECT_EQ(Calls(376)[0].seen, (std::vector<uint32_t>{0x0B1EC084, 0x0B1EC088, 0, 0}));
    EXPECT_EQ(Calls(376)[0].return_address, 0x169ca0u);
    EXPECT_EQ(Calls(384)[0].return_address, 0x169d00u);
    EXPECT_EQ(matrix[1].return_address, 0x16a000u);
    EXPECT_EQ(matrix[2].return_address, 0x16a050u);
    EXPECT_EQ(matrix[3].return_address, 0x169f90u);
    EXPECT_EQ(Calls(392)[0].return_address, 0x16a030u);
    EXPECT_EQ(Calls(392)[0].seen, (std::vector<uint32_t>{prep_h, 0, 0, 0}));
    EXPECT_EQ(Calls(392)[1].return_address, 0x169fd0u);
    EXPECT_EQ(Calls(392)[1].seen, (std::vector<uint32_t>{prep_a, prep_b, 0, 0, 201}));
    ASSERT_EQ(float_arrays.size(), 2u);
    EXPECT_EQ(float_arrays[0].self, sector);
    EXPECT_EQ(float_arrays[0].args, (std::vector<uint32_t>{0}));
    EXPECT_EQ(float_arrays[0].return_address, 0x169c80u);
    // Layer 0's range was never computed; layer 1's was.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(sector + 96) + 16), 0x7FFFFFFFu);
}

// Without the switch no highlight is prepared, drawn or released, float_array_process is not
// called, and the alternative passes off leave word +36 as the preparation wrote it.
TEST_F(GridSurfaceTest, WithoutTheSwitchNoHighlight) {
    const uint32_t grid = Grid(), texture = Texture(), alpha = Texture();
    Layer(grid, 0, texture, alpha);
    WriteWords(grid + 2284, {0x1});
    Sector(grid, 0);
    AddActor(grid);
    Render();
    EXPECT_EQ(Calls(88).size(), 2u);
    EXPECT_EQ(Calls(92).size(), 2u);
    ASSERT_EQ(Calls(392).size(), 1u);
    EXPECT_EQ(Calls(392)[0].args[2], 0x20000u);
    EXPECT_EQ(Calls(392)[0].seen[4], 0xFEED0000 | (alpha & 0xFFFF));
    EXPECT_TRUE(float_arrays.empty());
}

// Pass 0 classifies each sector by its corners' outcodes against the view's planes (the view
// looks along +z from the origin: eye plane z = 0, near plane z = k, far plane z = 2500.5;
// side plane 0 keeps x above 0 only when a test asks for it); a culled sector is drawn in no
// pass. The corner bytes hold the last classified sector's outcodes, corner c at 0x4776f3 - c.
// In the map views every sector is drawn and no outcode is computed.
TEST_F(GridSurfaceTest, SectorCullingAgainstTheView) {
    struct Row {
        const char* what;
        V3 lo, hi;
        bool far_bit, side_plane;
        int32_t mode;
        bool drawn;
    } rows[] = {
        {"in view", {-10, -10, 5}, {10, 10, 50}, false, false, 1, true},
        {"straddling the eye plane", {-10, -10, -5}, {10, 10, 5}, false, false, 1, true},
        {"behind the eye", {-10, -10, -50}, {10, 10, -5}, false, false, 1, false},
        {"on the eye plane counts as behind", {-10, -10, -50}, {10, 10, 0}, false, false, 1, false},
        {"beyond the far plane, bit off", {-10, -10, 2600}, {10, 10, 2700}, false, false, 1, true},
        {"beyond the far plane, bit on", {-10, -10, 2600}, {10, 10, 2700}, true, false, 1, false},
        {"across the far plane, bit on", {-10, -10, 2400}, {10, 10, 2700}, true, false, 1, true},
        {"beyond the near plane only", {-10, -10, 500}, {10, 10, 600}, false, false, 1, true},
        {"outside side plane 0", {-20, -10, 5}, {-10, 10, 50}, false, true, 1, false},
        {"across side plane 0", {-20, -10, 5}, {10, 10, 50}, false, true, 1, true},
        {"behind the eye, map view z", {-10, -10, -50}, {10, 10, -5}, true, true, 13, true},
        {"behind the eye, map view y", {-10, -10, -50}, {10, 10, -5}, true, true, 14, true},
        {"behind the eye, map view x", {-10, -10, -50}, {10, 10, -5}, true, true, 15, true},
        {"behind the eye, mode 16", {-10, -10, -50}, {10, 10, -5}, false, false, 16, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Mode(r.mode);
        WriteWords(zone_actor + 1200, {r.far_bit ? 0x1800u : 0x0800u});
        WriteWords(frame + 300, {r.side_plane ? Bits(1.0f) : 0, 0, 0, r.side_plane ? 0 : Bits(-1.0e6f)});
        WriteWords(zone_actor + 1208, {0});
        const uint32_t grid = Grid(), texture = Texture(), alpha = Texture();
        for (uint32_t p = 0; p < 3; ++p) Layer(grid, p, texture, alpha);
        const uint32_t sector = Sector(grid, 2);
        Box(sector, r.lo, r.hi);
        AddActor(grid);
        WriteWords(kCorners, {0x77777777, 0x77777777});
        ExpectVisibility(sector, r.drawn);
        if (r.mode >= 13 && r.mode <= 15) EXPECT_EQ(ReadWords(kCorners, 2), (std::vector<uint32_t>{0x77777777, 0x77777777}));
    }
}

// The view-distance planes and the culling against the models on views that tell orders
// apart: a view origin and direction whose dot product's large terms cancel (the generator's
// pairs), or ordinary ones; sector corners on each plane and one or two f32 steps either side
// of it (along the direction from the origin); the far plane's bit on and off.
TEST_F(GridSurfaceTest, SeparatingViewsAgreeWithThePlanesModel) {
    SeparatingInputs in(0x169750u);
    SCOPED_TRACE(in.seed);
    int culled = 0, drawn = 0;
    const uint32_t grid = Grid(), texture = Texture(), alpha = Texture();
    Layer(grid, 0, texture, alpha);
    const uint32_t sector = Sector(grid, 0);
    AddActor(grid);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        V3 a{in.Ordinary(-2, 10), in.Ordinary(-2, 10), in.Ordinary(-2, 10)}, b{in.Between(-1, 1), in.Between(-1, 1), 0.5f};
        if (in.Coin()) {
            const auto [x, y] = in.CancellingDot(3);
            a = {x[0], x[1], x[2]}, b = {y[0], y[1], y[2]};
        }
        View(a, b);
        WriteWords(zone_actor + 1200, {in.Coin() ? 0x1800u : 0x0800u});
        const models::GridViewPlanes planes = models::ModelGridViewPlanes(frame);
        // Corners at distances along b from a: all near one plane (eye 0, near k, far D), on it
        // or on one side of it, one or two f32 steps off.
        const float alongs[3] = {0.0f, near_k, 2500.5f};
        const int plane = in.Index(3), side = in.Index(3) - 1;
        const float base = alongs[plane] + 10.0f * static_cast<float>(side);
        for (uint32_t c = 0; c < 8; ++c) {
            const double t = in.NearF32(base);
            WriteWords(sector + 124 + 12 * c, {Bits(F(a.x + t * b.x + (c & 1))), Bits(F(a.y + t * b.y)), Bits(F(a.z + t * b.z))});
        }
        (ExpectVisibility(sector, std::nullopt, &planes) ? drawn : culled)++;
        ResetBlocks();
    }
    EXPECT_GT(culled, 20);
    EXPECT_GT(drawn, 20);
}

// With four usable layers a sector whose top layer is 2 is drawn in passes 0, 1 and 2 only;
// one without geometry in layer 1 is skipped in that pass, and one whose layer 1 has no
// primitives takes its objects but is not drawn there. The sectors go from the last down.
TEST_F(GridSurfaceTest, ASectorTakesPartInThePassesUpToItsTopLayer) {
    const uint32_t grid = Grid(), texture = Texture(), alpha = Texture();
    for (uint32_t p = 0; p < 4; ++p) Layer(grid, p, texture, alpha);
    const uint32_t two = Sector(grid, 2), gap = Sector(grid, 3), empty = Sector(grid, 3);
    WriteWords(ReadGuestU32(gap + 96) + 32, {0});
    WriteWords(ReadGuestU32(empty + 96) + 32 + 8, {0});
    AddActor(grid);
    Render();
    std::vector<uint32_t> objects, drawn;
    for (const SlotCall& c : Calls(376)) objects.push_back(c.seen[0]);
    const uint32_t e = 0x0B1EC084 + 2, g = 0x0B1EC084 + 1, t = 0x0B1EC084;
    EXPECT_EQ(objects, (std::vector<uint32_t>{e, g, t, e, t, e, g, t, e, g}));
    for (const SlotCall& c : Calls(392)) drawn.push_back(c.args[6]);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{7, 7, 7, 8, 9, 9, 9, 10, 10}));
    (void)two;
}

// The alpha maps of an actor are converted in its first turn only: a palettised alpha texture
// of a usable layer gets byte 2 of each palette entry into its byte 3, its loader runs, each
// of its width x height pixels becomes byte 3 of its entry, and its format 9; one of format 9
// and one of a layer without a texture are left as they are. An actor with the bit set
// converts nothing.
TEST_F(GridSurfaceTest, AlphaMapsAreConvertedOnceInTheActorsLife) {
    std::mt19937 rng(0x40000);
    const uint32_t grid = Grid(), converted = Grid();
    const uint32_t palettised = AlphaTexture(0, 3, 5), ready = AlphaTexture(9, 2, 2), lone = AlphaTexture(0, 2, 2),
                   preset = AlphaTexture(0, 2, 2);
    Layer(grid, 0, Texture(), palettised);
    Layer(grid, 1, Texture(), ready);
    Layer(grid, 2, 0, lone);
    Layer(converted, 0, Texture(), preset);
    WriteWords(converted + 392, {0x40000 | 0x1234});
    WriteWords(grid + 392, {0x8000001});
    AddActor(grid);
    AddActor(converted);
    auto fill = [&](uint32_t t) {
        const uint32_t entries = ReadGuestU32(ReadGuestU32(t + 44) + 40);
        const uint32_t pixels = ReadGuestU32(ReadGuestU32(t + 176) + 36);
        for (uint32_t i = 0; i < 1024; ++i) WriteGuestU8(entries + i, static_cast<uint8_t>(rng()));
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(pixels + i, static_cast<uint8_t>(rng()));
    };
    for (uint32_t t : {palettised, ready, lone, preset}) fill(t);
    auto bytes = [](uint32_t a, uint32_t n) {
        std::vector<uint8_t> v(n);
        std::memcpy(v.data(), GuestPtr(a), n);
        return v;
    };
    auto palette_of = [&](uint32_t t) { return bytes(ReadGuestU32(ReadGuestU32(t + 44) + 40), 1024); };
    auto pixels_of = [&](uint32_t t) { return bytes(ReadGuestU32(ReadGuestU32(t + 176) + 36), 16); };
    std::vector<uint8_t> want_palette = palette_of(palettised), want_pixels = pixels_of(palettised);
    for (uint32_t e = 0; e < 256; ++e) want_palette[4 * e + 3] = want_palette[4 * e + 2];
    for (uint32_t i = 0; i < 15; ++i) want_pixels[i] = want_palette[4 * want_pixels[i] + 3];
    const auto untouched = {std::pair{ready, palette_of(ready)}, std::pair{lone, palette_of(lone)},
                            std::pair{preset, palette_of(preset)}};
    const auto untouched_pixels = {pixels_of(ready), pixels_of(lone), pixels_of(preset)};

    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        Render();
        EXPECT_EQ(palette_of(palettised), want_palette);
        EXPECT_EQ(pixels_of(palettised), want_pixels);
        EXPECT_EQ(ReadGuestU32(palettised + 40) & 0xFF, 9u);
        EXPECT_EQ(ReadGuestU32(grid + 392), 0x8040001u);
        EXPECT_EQ(ReadGuestU32(converted + 392), 0x41234u);
        const auto loads = Calls(0);
        ASSERT_EQ(loads.size(), turn == 0 ? 1u : 0u);
        if (turn == 0) {
            EXPECT_EQ(loads[0].object, ReadGuestU32(palettised + 176) + 16);
            EXPECT_EQ(loads[0].return_address, 0x169860u);
        }
        auto pixels = untouched_pixels.begin();
        for (const auto& [t, palette] : untouched) {
            EXPECT_EQ(palette_of(t), palette);
            EXPECT_EQ(pixels_of(t), *pixels++);
        }
        EXPECT_EQ(ReadGuestU32(ready + 40) & 0xFF, 9u);
        EXPECT_EQ(ReadGuestU32(lone + 40) & 0xFF, 0u);
        EXPECT_EQ(ReadGuestU32(preset + 40) & 0xFF, 0u);
    }
}

// The index range of a sector layer is computed on its first draw (signed comparisons from
// 0x7FFFFFFF and 0) and kept for later views even when its indices change; a range already
// there is used as it is; the draw takes the range's low 16 bits; no indices leave 0x7FFFFFFF
// and 0.
TEST_F(GridSurfaceTest, IndexRangesAreComputedOnTheFirstDrawAndKept) {
    const uint32_t grid = Grid(), texture = Texture(), alpha = Texture();
    Layer(grid, 0, texture, alpha);
    const uint32_t computed = Sector(grid, 0), preset = Sector(grid, 0), none = Sector(grid, 0);
    const uint32_t l_computed = SectorLayer(computed, 0, {517, 3, 0x8001, 12, 3});
    const uint32_t l_preset = SectorLayer(preset, 0, {9});
    WriteWords(l_preset + 16, {0x12345, 0x23456});
    const uint32_t l_none = SectorLayer(none, 0, {});
    AddActor(grid);
    for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(view);
        Render();
        const auto draws = Calls(392);
        ASSERT_EQ(draws.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(draws[0].args.begin() + 3, draws[0].args.begin() + 5),
                  (std::vector<uint32_t>{0xFFFF, 0}));
        EXPECT_EQ(std::vector<uint32_t>(draws[1].args.begin() + 3, draws[1].args.begin() + 5),
                  (std::vector<uint32_t>{0x2345, 0x3456}));
        EXPECT_EQ(std::vector<uint32_t>(draws[2].args.begin() + 3, draws[2].args.begin() + 5),
                  (std::vector<uint32_t>{3, 0x8001}));
        EXPECT_EQ(ReadWords(l_computed + 16, 2), (std::vector<uint32_t>{3, 0x8001}));
        EXPECT_EQ(ReadWords(l_preset + 16, 2), (std::vector<uint32_t>{0x12345, 0x23456}));
        EXPECT_EQ(ReadWords(l_none + 16, 2), (std::vector<uint32_t>{0x7FFFFFFF, 0}));
        // The next view finds other indices, which do not count.
        const uint16_t other[5] = {1, 60000, 2, 2, 2};
        WriteBytes(ReadGuestU32(ReadGuestU32(l_computed + 4) + 44), other, sizeof other);
    }
}

// A grid actor without its stream object gets one: the class registered with the package
// text and linked when its global is 0, the object allocated inside the actor and given its
// fields; the next turn does not allocate again. With the class there, no registration.
TEST_F(GridSurfaceTest, TheStreamObjectIsMadeOnDemand) {
    const uint32_t grid = Grid();
    WriteWords(grid + 2268, {0});
    AddActor(grid);
    Render();
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(registers[0].args, (std::vector<uint32_t>{kPackageText}));
    EXPECT_EQ(registers[0].return_address, 0x169910u);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].args, (std::vector<uint32_t>{class_record})) << "the global stored before the link";
    EXPECT_EQ(links[0].return_address, 0x169917u);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args, (std::vector<uint32_t>{class_record, grid, 0, 0, 0, error_device, 0}));
    EXPECT_EQ(allocations[0].return_address, 0x169940u);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].self, stream_allocation);
    EXPECT_EQ(constructs[0].return_address, 0x16994bu);
    const uint32_t s = stream_allocation;
    EXPECT_EQ(ReadGuestU32(grid + 2268), s);
    EXPECT_EQ(ReadWords(s, 1)[0], kStreamVtable);
    EXPECT_EQ(ReadWords(s + 36, 9),
              (std::vector<uint32_t>{0xA5A5A5A5, 0xA5A5A5A5, 44, 0, 4, 0xA5A5A500, 0, 0, 0}));
    const uint32_t first = s;
    Render();
    EXPECT_TRUE(allocations.empty());
    EXPECT_EQ(ReadGuestU32(grid + 2268), first);

    const uint32_t other = Grid();
    WriteWords(other + 2268, {0});
    WriteWords(zone_actor + 1208, {0});
    AddActor(other);
    Render();
    EXPECT_TRUE(registers.empty() && links.empty());
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args[0], class_record);
}

}  // namespace TW_TEST_FILE_ID

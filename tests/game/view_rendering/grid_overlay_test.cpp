// The grid renderer's (grid_surface_render) editing overlay over fakes of the point marker
// (its point in esi, the frame in edi, the colour on the stack) and the surface circle (its
// centre in ecx): the marker at the editing point, the selected vertices' markers shaded by
// their weights (the vertex under the editing point in the second shade), the circles by the
// editing state's flags, and the overlay's own conditions.
#include "grid_surface_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace grid_surface_test;

class OverlayTest : public GridSurfaceFixture {
protected:
    struct Marker {
        V3 point;
        uint32_t frame, colour, return_address;
    };
    struct Circle {
        uint32_t centre, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Marker> markers;
    std::vector<Circle> circles;
    uint32_t grid = 0, state = 0, vertices = 0, selected = 0;
    float lift = 7.5f, weight_shade = 191.25f, under_shade = 127.625f;
    V3 edit{-35.5f, 12.25f, 81.0f};

    void SetUp() override {
        GridSurfaceFixture::SetUp();
        Fake(kMarker, [this](GuestContext* c) {
            markers.push_back({Position(c->esi), c->edi, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp)});
            c->esp += 4;
        });
        Fake(kCircle, [this](GuestContext* c) {
            circles.push_back({c->ecx, ReadGuestU32(c->esp), ReadWords(c->esp + 4, 4)});
            c->esp += 4;
        });
        WriteWords(kEditSwitch, {0x2C});
        WriteWords(kEditMode, {27});
        WriteFloat(kMarkerLift, lift);
        WriteFloat(kWeightShade, weight_shade);
        WriteFloat(kUnderShade, under_shade);
        WriteWords(kEditPoint, {Bits(edit.x), Bits(edit.y), Bits(edit.z)});
        state = AllocData(48);
        WriteWords(kEditState, {state});
        WriteWords(kFirstRadius, {0x1F1});
        WriteWords(kSecondRadius, {0x2F2});
        grid = Grid();
        vertices = AllocData(12 * 16);
        selected = AllocData(20 * 8);
        WriteWords(grid + 2132, {vertices});
        WriteWords(grid + 2144, {4});
        WriteWords(grid + 2272, {selected, 0});
        AddActor(grid);
    }
    void Flags(uint32_t markers_on, uint32_t first_circle, uint32_t circles_on) {
        WriteWords(state + 36, {markers_on, first_circle, circles_on});
    }
    // Vertex (column, row) at p, selected with this weight.
    void Select(int32_t column, int32_t row, V3 p, float weight) {
        const uint32_t n = ReadGuestU32(grid + 2276);
        WriteWords(vertices + 12 * static_cast<uint32_t>(row * 4 + column), {Bits(p.x), Bits(p.y), Bits(p.z)});
        WriteWords(selected + 20 * n, {static_cast<uint32_t>(column), static_cast<uint32_t>(row), 0xDEAD0008,
                                       Bits(weight), 0xDEAD0010});
        WriteWords(grid + 2276, {n + 1});
    }
    static uint32_t Colour(uint32_t b0, uint32_t b1, uint32_t b2) { return b0 | b1 << 8 | b2 << 16; }
};

// The editing point's marker (lifted, colour 0 0 255), then each selected vertex's (lifted,
// its weight times the first shade, truncated, in all three bytes); the vertex right under
// the editing point (x and y equal) takes the second shade and byte 2 = 255; one with only
// x equal does not. Without the markers flag only the editing point is marked.
TEST_F(OverlayTest, MarkersAtTheEditingPointAndTheSelectedVertices) {
    Flags(1, 0, 0);
    Select(2, 1, {100.5f, -3.0f, 9.0f}, 0.75f);
    Select(0, 3, {edit.x, edit.y, 44.0f}, 0.5f);
    Select(3, 0, {edit.x, edit.y + 1, 2.0f}, 1.25f);
    Render();
    ASSERT_EQ(markers.size(), 4u);
    const auto lifted = [&](V3 p) { return V3{p.x, p.y, F(double(p.z) + lift)}; };
    const auto expect_marker = [&](const Marker& m, V3 p, uint32_t colour, uint32_t ret) {
        EXPECT_EQ(Bits(m.point.x), Bits(p.x));
        EXPECT_EQ(Bits(m.point.y), Bits(p.y));
        EXPECT_EQ(Bits(m.point.z), Bits(p.z));
        EXPECT_EQ(m.frame, frame);
        EXPECT_EQ(m.colour, colour);
        EXPECT_EQ(m.return_address, ret);
    };
    const auto shade = [](float w, float c) { return static_cast<uint32_t>(std::trunc(double(w) * c)) & 0xFF; };
    expect_marker(markers[0], lifted(edit), Colour(0, 0, 255), 0x16a960);
    const uint32_t g0 = shade(0.75f, weight_shade), h1 = shade(0.5f, under_shade), g2 = shade(1.25f, weight_shade);
    expect_marker(markers[1], lifted({100.5f, -3.0f, 9.0f}), Colour(g0, g0, g0), 0x16aa70);
    expect_marker(markers[2], lifted({edit.x, edit.y, 44.0f}), Colour(h1, h1, 255), 0x16aa70);
    expect_marker(markers[3], lifted({edit.x, edit.y + 1, 2.0f}), Colour(g2, g2, g2), 0x16aa70);
    ASSERT_EQ(row_addresses.size(), 3u);
    EXPECT_EQ(row_addresses[0].self, grid);
    EXPECT_EQ(row_addresses[0].args, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(row_addresses[0].return_address, 0x16a9d0u);
    EXPECT_TRUE(circles.empty());

    Flags(0, 1, 0);
    Render();
    ASSERT_EQ(markers.size(), 5u);
    expect_marker(markers[4], lifted(edit), Colour(0, 0, 255), 0x16a960);
}

// The circles around the owner's centre: none without the circles flag; with it, the first
// (its radius, colour 0 255 255) only when its flag is on, the second (colour 0 160 160)
// always.
TEST_F(OverlayTest, CirclesByTheEditingStatesFlags) {
    struct Row {
        uint32_t first, circles;
        std::vector<uint32_t> radii;
    } rows[] = {{1, 0, {}}, {0, 1, {0x2F2}}, {1, 1, {0x1F1, 0x2F2}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.radii.size());
        circles.clear();
        Flags(0, r.first, r.circles);
        Render();
        ASSERT_EQ(circles.size(), r.radii.size());
        for (size_t i = 0; i < circles.size(); ++i) {
            const bool first = r.radii[i] == 0x1F1;
            EXPECT_EQ(circles[i].centre, owner + 156);
            EXPECT_EQ(circles[i].args,
                      (std::vector<uint32_t>{frame, grid, r.radii[i], first ? Colour(0, 255, 255) : Colour(0, 160, 160)}));
            EXPECT_EQ(circles[i].return_address, first ? 0x16ab00u : 0x16ab40u);
        }
    }
}

// The overlay runs for each actor, in their order, only while the switch is on and the mode
// word is 27.
TEST_F(OverlayTest, TheOverlaysConditions) {
    Flags(1, 1, 1);
    struct Row {
        uint32_t edit_switch, mode;
        bool runs;
    } rows[] = {{0, 27, false}, {0x2C, 26, false}, {0x2C, 28, false}, {0x80000000, 27, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        markers.clear(), circles.clear();
        WriteWords(kEditSwitch, {r.edit_switch});
        WriteWords(kEditMode, {r.mode});
        Render();
        EXPECT_EQ(markers.size(), r.runs ? 1u : 0u);
        EXPECT_EQ(circles.size(), r.runs ? 2u : 0u);
    }
    // Two actors: each its own overlay, in their order.
    const uint32_t second = Grid();
    AddActor(second);
    circles.clear();
    Render();
    ASSERT_EQ(circles.size(), 4u);
    EXPECT_EQ(circles[1].args[1], grid);
    EXPECT_EQ(circles[2].args[1], second);
}

}  // namespace TW_TEST_FILE_ID

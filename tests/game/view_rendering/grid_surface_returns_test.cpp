// The grid renderer's (grid_surface_render) return addresses where it calls the runtime's
// truncating conversion, the outcodes and the triangle clip (faked here, so that each call's
// return address and place in the order of calls is seen), the stack probe, the array growth
// and the frame routines: one actor with two one-cell sectors in the near pass, each keeping
// one of its cell's two triangles, and the editing overlay's two shades.
#include <cmath>

#include "grid_surface_fixture.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {
using namespace grid_surface_test;

constexpr uint32_t kFtol = 0x18e9bc, kOutcode = 0x168b90, kClip = 0x1692b0;

class GridSurfaceReturnsTest : public GridSurfaceFixture {
protected:
    // (routine, return address) of every call of the faked routines, in order.
    std::vector<std::pair<uint32_t, uint32_t>> trail;
    std::vector<std::vector<uint32_t>> clips;
    std::vector<uint32_t> outcode_frames;

    void SetUp() override {
        GridSurfaceFixture::SetUp();
        Fake(kProbe, [this](GuestContext* c) {
            const uint32_t ret = ReadGuestU32(c->esp);
            trail.push_back({kProbe, ret});
            c->esp -= c->eax;
            WriteGuestU32(c->esp, ret);
            c->esp += 4;
        });
        Fake(kFtol, [this](GuestContext* c) {
            trail.push_back({kFtol, ReadGuestU32(c->esp)});
            RuntimeFtol(c);
        });
        // A point at z = 999 is behind the eye; every other point is inside every plane.
        Fake(kOutcode, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 trail.push_back({kOutcode, ReadGuestU32(c->esp)});
                 outcode_frames.push_back(c->ecx);
                 c->edx = AsFloat(a[2]) == 999.0f ? 0x10u : 0u;
                 return c->edx;
             }));
        // Every clip leaves the one triangle as it is.
        Fake(kClip, Cdecl(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 trail.push_back({kClip, ReadGuestU32(c->esp)});
                 clips.push_back(a);
                 return 1u;
             }));
        Fake(kMarker, [](GuestContext* c) { c->esp += 4; });
    }
};

TEST_F(GridSurfaceReturnsTest, EachCallReturnsToItsOwnPlace) {
    RenderWords(1, 1);
    const uint32_t grid = Grid(), detail = Texture(), texture = Texture(detail), alpha = Texture();
    Layer(grid, 0, texture, alpha);
    WriteWords(grid + 1096 + 8, {Bits(2.5f), Bits(3.5f)});
    const uint32_t vertices = AllocData(12 * 8);
    WriteWords(grid + 2132, {vertices});
    WriteWords(grid + 2144, {4});
    // Sector 0 at columns 0-1 keeps (A, C, D); sector 1 at columns 2-3 keeps (A, D, B).
    Sector(grid, 0, 1, 1, 0, 0);
    Sector(grid, 0, 1, 1, 2, 0);
    const float z[8] = {999, 999, 999, 0, 0, 999, 999, 999};
    for (uint32_t q = 0; q < 8; ++q) WriteWords(vertices + 12 * q, {Bits(float(q)), Bits(float(q) * 2), Bits(z[q])});
    AddActor(grid);
    // The overlay: one selected vertex right under the editing point.
    WriteWords(kEditSwitch, {1});
    WriteWords(kEditMode, {27});
    const uint32_t state = AllocData(48), selected = AllocData(20);
    WriteWords(kEditState, {state});
    WriteWords(state + 36, {1, 0, 0});
    WriteWords(kEditPoint, {Bits(1.0f), Bits(2.0f), Bits(3.0f)});
    WriteWords(selected, {1, 0, 0, Bits(0.5f), 0});
    WriteWords(grid + 2272, {selected, 1});
    Render();

    std::vector<std::pair<uint32_t, uint32_t>> want = {{kProbe, 0x1696b2}};
    const auto cell = [&](uint32_t near_clip, uint32_t eye_clip) {
        for (uint32_t ret : {0x16a150u, 0x16a170u, 0x16a190u, 0x16a1b0u}) want.push_back({kOutcode, ret});
        want.push_back({kClip, near_clip});
        want.push_back({kClip, eye_clip});
        for (int k = 0; k < 3; ++k) want.insert(want.end(), {{kFtol, 0x16a600}, {kFtol, 0x16a640}});
    };
    const auto sector = [&](uint32_t near_clip, uint32_t eye_clip) {
        for (int c = 0; c < 8; ++c) want.push_back({kOutcode, 0x169be0});
        want.insert(want.end(), {{kFtol, 0x169d90}, {kFtol, 0x169da0}, {kFtol, 0x169dc0}});
        cell(near_clip, eye_clip);
    };
    sector(0x16a510, 0x16a540);  // the last sector first: its second triangle
    sector(0x16a300, 0x16a330);
    want.insert(want.end(), {{kFtol, 0x16a9b0}, {kFtol, 0x16aa40}});
    EXPECT_EQ(trail, want);

    // The clips: the near plane (0x40) then the eye plane (0x10), both at the triangle's
    // first element with the three planes after them.
    ASSERT_EQ(clips.size(), 4u);
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::vector<uint32_t>& a = clips[i];
        const uint32_t stream = ReadGuestU32(grid + 2268) + 60;
        EXPECT_EQ(a[1], i % 2 == 0 ? 0x40u : 0x10u);
        EXPECT_EQ(a[0], i % 2 == 0 ? a[7] : a[5]);
        EXPECT_EQ(a[3], stream);
        EXPECT_EQ(a[4], 0u);
        EXPECT_NE(a[2], stream);
    }
    for (uint32_t f : outcode_frames) EXPECT_EQ(f, frame);
    // The arrays grown by each triangle's appends, after the stream was emptied.
    std::vector<uint32_t> grown;
    for (const Seen& r : reallocs) grown.push_back(r.return_address);
    EXPECT_EQ(grown, (std::vector<uint32_t>{0x16a0c0, 0x16a470, 0x16a4b0, 0x16a0c0, 0x16a260, 0x16a2a0}));
    for (const auto* v : {&derives, &transforms, &matrices}) ASSERT_EQ(v->size(), 2u);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(derives[s].return_address, 0x169e30u);
        EXPECT_EQ(transforms[s].return_address, 0x169e40u);
        EXPECT_EQ(matrices[s].return_address, 0x169f80u);
    }
    // Both sectors drew their three records.
    EXPECT_EQ(Calls(396).size(), 2u);
}

}  // namespace TW_TEST_FILE_ID

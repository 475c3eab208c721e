// The renderer's view services against the models of their descriptions (view_frames_model.h):
// the box test on random boxes and frames, on inputs that separate its rounding points, sums
// and ties, and on its edge rows, with the map views' projection faked through the renderer's
// slot 128; the point projection and the pixel unprojection in every view mode (random round
// trips in the map views, random points and pixels, the depth floor, sign test and limit with
// their neighbours, the secondary entry of the map step); the circle and box outlines through
// a recording line slot. The fakes of the transforms, the normalisations, sine and cosine
// follow those routines' models; each call also leaves alone what its model does not write.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "frames_trees_calls.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/child_process.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"
#include "view_frames_model.h"

namespace TW_TEST_FILE_ID {

using frames_trees_tests::ApplyModelledWrites;
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

constexpr uint32_t kBoxVisible = 0x15be40, kProject = 0x1618d0, kProjectMapStep = 0x161998, kUnproject = 0x161a70,
                   kCircle = 0x161d10, kOutline = 0x162010;
constexpr uint32_t kTransformDirection = 0x1c3b0, kTransformPoint = 0x1c280, kSafeNormal = 0x57c50,
                   kLengthNormalize = 0x2e7e0, kSin = 0x13430, kCos = 0x13440;
constexpr uint32_t kEpsilon = 0x22a038, kNoChildTables = 0x4753d4, kNormalThreshold = 0x2311d8;
constexpr uint32_t kDepthFloor = 0x240334, kDepthNudge = 0x25e030, kDepthLimit = 0x22f1d4, kRayDepth = 0x24bf8c,
                   kRayCentre = 0x2311c8;
constexpr uint32_t kThreshold = 0x25b250, kFullTurn = 0x23dfd0, kRadiusScale = 0x245724, kCornerFactor = 0x22f334;
// Distinctive image constants.
constexpr float kEps = 0.046875f, kFloor = 0.09375f, kNudge = 0.3125f, kLimit = 1.125f, kRay = 2.75f;
constexpr double kCentre = 0.4375, kNormalMinimum = 1.0e-8;
constexpr float kCircleThreshold = 0.71875f, kScale = 0.8125f, kCorner = 0.625f;
constexpr double kTurn = 6.25;

float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
float R(double v) { return static_cast<float>(v); }

class ViewServicesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kEpsilon, kEps);
        // Each record with a word of room either side, for the check of what a call leaves alone.
        renderer = AllocData(524 + 8) + 4;
        renderer_vtable = AllocData(256);
        WriteWords(renderer, {renderer_vtable});
        frame = AllocData(364 + 8) + 4;
        owner = AllocData(256 + 8) + 4;
        viewer = AllocData(2600 + 8) + 4;
        render = AllocData(64 + 8) + 4;
        render_vtable = AllocData(512);
        WriteWords(frame, {owner});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 92, {render});
        WriteWords(render, {render_vtable});
        Mode(5);
    }
    void Mode(int32_t mode) { WriteWords(viewer + 2524, {static_cast<uint32_t>(mode)}); }
    void Floats(uint32_t a, std::initializer_list<float> v) {
        for (float f : v) {
            WriteFloat(a, f);
            a += 4;
        }
    }
    std::vector<float> ReadFloats(uint32_t a, size_t n) {
        std::vector<float> v;
        for (size_t i = 0; i < n; ++i) v.push_back(F(a + 4 * static_cast<uint32_t>(i)));
        return v;
    }
    // The records every service reads, with their room, and the image words given.
    std::vector<GuestRange> Records(std::initializer_list<uint32_t> image_words) {
        std::vector<GuestRange> r{{renderer - 4, 524 + 8}, {frame - 4, 364 + 8}, {owner - 4, 256 + 8},
                                  {viewer + 1392, 12},     {viewer + 2520, 12},  {render - 4, 64 + 8}};
        for (uint32_t w : image_words) r.push_back({w, 4});
        return r;
    }
    // After a guarded routine of `args` stack words has returned: its frame (below the
    // return marker) still holds the registration, the saved esp and the saved registers;
    // the guard's deepest slot must lie above those registers.
    void ExpectGuardWordsAboveSavedRegisters(uint32_t args, uint32_t handler, int32_t deepest) {
        const uint32_t ebp = kStackTop - 4 * args - 8, saved = ReadGuestU32(ebp - 16);
        EXPECT_EQ(ReadGuestU32(ebp - 8), handler);
        EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
        EXPECT_LE(saved + 12, ebp - static_cast<uint32_t>(-deepest)) << std::hex << handler;
    }
    uint32_t renderer = 0, renderer_vtable = 0, frame = 0, owner = 0, viewer = 0, render = 0, render_vtable = 0;
};

// ---- the box test ----

struct BoxView {
    float location[3], x[3], y[3], z[3], sides[4];  // sides: left, top, right, bottom
    float width, height;
};

struct BoxTest : ViewServicesTest {
    void SetUp() override {
        ViewServicesTest::SetUp();
        box = AllocData(28 + 8) + 4;
        rect = AllocData(20 + 8) + 4;
        WriteWords(renderer_vtable + 128, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({"renderer slot 128", c->ecx, a});
                       const bool max = a[1] == box + 12;
                       WriteFloat(a[2], projected[max ? 2 : 0]);
                       WriteFloat(a[3], projected[max ? 3 : 1]);
                       return 0x1u;
                   }))});
    }
    void SetView(const BoxView& v) {
        Floats(frame + 52, {v.location[0], v.location[1], v.location[2], v.x[0], v.x[1], v.x[2], v.y[0], v.y[1],
                            v.y[2], v.z[0], v.z[1], v.z[2]});
        Floats(frame + 184, {v.width, v.height});
        Floats(frame + 236, {v.sides[0], v.sides[1], v.sides[2], v.sides[3]});
    }
    fm::ModelledRun Model(uint32_t third) {
        return fm::ModelViewBoxVisible(renderer, frame, box, third, rect, [this](const fm::ModelledCallee& c) {
            const bool max = c.args[1] == box + 12;
            return fm::ProjectedXY{projected[max ? 2 : 0], projected[max ? 3 : 1]};
        });
    }
    void SetBox(const float b[6]) {
        Floats(box, {b[0], b[1], b[2], b[3], b[4], b[5]});
        WriteWords(rect, {0x5E000000, 0x5E000004, 0x5E000008, 0x5E00000C, 0x5E000010});
    }
    // The box test of `b` against its model: eax, the projection calls of the map views and
    // the words written (the rectangle's, where the model writes it). Returns eax.
    uint32_t Test(const float b[6], uint32_t third) {
        SetBox(b);
        const fm::ModelledRun want = Model(third);
        std::vector<GuestRange> records = Records({kEpsilon, kNoChildTables});
        records.push_back({box - 4, 28 + 8});
        records.push_back({rect - 4, 20 + 8});
        const GuestSnapshot before = SnapshotGuest(records);
        calls.clear();
        const uint32_t eax = CallThiscall(kBoxVisible, renderer, {frame, box, third, rect});
        EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallsAsModelled(calls, want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax;
    }
    bool RectUntouched() {
        return ReadWords(rect, 5) == std::vector<uint32_t>{0x5E000000, 0x5E000004, 0x5E000008, 0x5E00000C, 0x5E000010};
    }
    // An unrotated view at the origin whose side planes are at 45 degrees.
    static BoxView Plain() {
        return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1, 1}, 320, 240};
    }
    uint32_t box = 0, rect = 0;
    float projected[4] = {};
    std::vector<SeenCall> calls;
};

TEST_F(BoxTest, PerspectiveViewsAgreeWithTheModelOnRandomBoxes) {
    std::mt19937 rng(0x15be40);
    std::uniform_real_distribution<float> place(-60, 60), axis(-1, 1), side(0.3f, 1.7f), extent(0.05f, 25),
        near(-1, 1);
    const uint32_t thirds[] = {0, 0x100, 0x0C4C0000}, words[] = {0, 0x10000};
    // How the boxes were decided: the full view, seen, not seen, and not seen by the final rule
    // alone (the model without the third word sees them).
    int inside = 0, seen = 0, unseen = 0, by_rule = 0;
    for (int i = 0; i < 6000; ++i) {
        BoxView v{};
        for (int k = 0; k < 3; ++k) {
            v.location[k] = place(rng);
            v.x[k] = axis(rng);
            v.y[k] = axis(rng);
            v.z[k] = axis(rng);
        }
        for (float& s : v.sides) s = side(rng);
        v.width = 320 + static_cast<float>(i % 7);
        v.height = 240 - static_cast<float>(i % 5);
        SetView(v);
        float b[6];
        for (int k = 0; k < 3; ++k) {
            // A quarter of the boxes around the viewer, the rest anywhere.
            const float centre = i % 4 == 0 ? v.location[k] + near(rng) : place(rng), half = extent(rng);
            b[k] = centre - half;
            b[3 + k] = centre + half;
        }
        const uint32_t third = thirds[i % 3], statik = words[(i / 3) % 2], drawn = words[(i / 6) % 2];
        WriteWords(kNoChildTables, {statik});
        WriteWords(renderer + 324, {drawn});
        const uint32_t eax = Test(b, third);
        if (HasFailure()) FAIL() << i;
        if (!RectUntouched()) {
            ++inside;
        } else if (eax == 1) {
            ++seen;
        } else {
            SetBox(b);
            (*Model(0).eax == 1 ? by_rule : unseen) += 1;
        }
    }
    for (int n : {inside, seen, unseen, by_rule}) EXPECT_GT(n, 50);  // every way decided some boxes
    EXPECT_TRUE(calls.empty());
}

// Inputs that separate the box test's rounding points, sums and ties: box edges whose exact
// difference from the view location lies within half an f32 unit below ε (the inside test
// takes the difference unrounded), edges one and two units either side of ε, products with the
// depth axis within half a unit below ε (the behind test takes them unrounded), and corners
// whose products with the X axis have two large terms that cancel.
TEST_F(BoxTest, SeparatingInputsAgreeWithTheModel) {
    SeparatingInputs in(0x15be41);
    SCOPED_TRACE(in.seed);
    WriteWords(kNoChildTables, {0});
    WriteWords(renderer + 324, {0});
    int inside = 0, behind = 0;
    for (int round = 0; round < 600; ++round) {
        BoxView v = Plain();
        float b[6] = {-5, -5, -5, 5, 5, 5};
        const int k = in.Index(3);
        switch (round % 4) {
            case 0: {  // max - location just below ε
                const auto [edge, minus_location] = in.SumNear(kEps, true);
                b[3 + k] = edge;
                v.location[k] = -minus_location;
                break;
            }
            case 1:  // max, then min, one or two units from ε
                b[3 + k] = in.NearF32(kEps);
                b[k] = in.Coin() ? in.NearF32(kEps) : -5;
                break;
            case 2: {  // the box beside the viewer on x, its product with Z.x just below ε
                const auto [delta, z] = in.ProductNear(kEps, true);
                b[0] = b[3] = delta;
                v.z[0] = z, v.z[1] = 0, v.z[2] = 0;
                break;
            }
            default: {  // a box of one point, its x sum cancelling
                const auto [a, x_axis] = in.CancellingDot(3);
                for (int c = 0; c < 3; ++c) b[c] = b[3 + c] = a[c];
                for (int c = 0; c < 3; ++c) v.x[c] = x_axis[c];
                v.z[0] = v.z[1] = 0, v.z[2] = in.Between(0.25f, 1);
                break;
            }
        }
        SetView(v);
        const uint32_t eax = Test(b, 1);
        if (HasFailure()) FAIL() << round;
        inside += !RectUntouched();
        behind += round % 4 == 2 && eax == 0;
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(behind, 50);
    // A point box whose x sum, taken x, y, z, is 3.703125 (its two large terms cancel first),
    // just inside the right side plane: taken in another order the large terms swallow it.
    BoxView v = Plain();
    const float big = std::ldexp(1.0f, 53);
    v.x[0] = 0.75f, v.x[1] = -0.75f, v.x[2] = 0.92578125f;
    v.y[0] = v.y[1] = v.y[2] = 0;
    SetView(v);
    const float point[6] = {big, big, 4, big, big, 4};
    EXPECT_EQ(Test(point, 1), 1u);
}

TEST_F(BoxTest, TheEdgeRowsOfThePerspectiveSteps) {
    SetView(Plain());
    WriteWords(kNoChildTables, {0});
    WriteWords(renderer + 324, {1});
    struct Row {
        const char* what;
        float box[6];
        uint32_t third, want;
        bool rect;
    };
    const float e = kEps, below = std::nextafter(kEps, 0.0f);
    const Row rows[] = {
        // The viewer within ε of the box on every axis: the full view, whatever the box.
        {"inside at max - eps", {-5, -5, -5, e, e, e}, 1, 1, true},
        {"inside at min + eps", {e, e, e, 9, 9, 9}, 1, 1, true},
        {"a huge box around", {-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f}, 1, 1, true},
        {"just outside max - eps", {-5, -5, -5, below, 9, 9}, 0, 1, false},
        // All corners left of the left plane; one crossing it but all below the bottom plane.
        {"left of left", {-50, -1, 10, -40, 1, 20}, 0, 0, false},
        {"crossing left, below bottom", {-30, 40, 10, 30, 50, 20}, 0, 0, false},
        {"crossing left and bottom", {-30, 5, 10, 5, 30, 20}, 0, 1, false},
        {"behind the viewer", {-5, -5, -20, 5, 5, -10}, 0, 0, false},
        // One corner exactly ε inside a side plane (equal counts as inside), the others beyond.
        {"touching the left plane", {-30, -1, 10, -20 + e, 1, 20}, 0, 1, false},
        {"touching the right plane", {20 - e, -1, 10, 30, 1, 20}, 0, 1, false},
        {"touching the top plane", {-1, -30, 10, 1, -20 + e, 20}, 0, 1, false},
        {"touching the bottom plane", {-1, 20 - e, 10, 1, 30, 20}, 0, 1, false},
        // The final rule only culls what the steps keep, and tests the whole third word.
        {"rule culls", {-5, -5, 10, 5, 5, 20}, 0x100, 0, false},
        {"rule leaves culled", {-50, -1, 10, -40, 1, 20}, 0x100, 0, false},
        {"no rule without the third word", {-5, -5, 10, 5, 5, 20}, 0, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Test(r.box, r.third), r.want);
        if (r.rect)
            EXPECT_EQ(ReadWords(rect, 5), (std::vector<uint32_t>{0, 0, W(320), W(240), 0}));
        else
            EXPECT_TRUE(RectUntouched());
    }
    // The deltas are compared unrounded: a view location just inside the box's max - ε,
    // whose delta would round up to ε as an f32, is not inside (and the rule culls the box).
    Floats(frame + 52, {1e-10f});
    const float near_max[6] = {-5, -5, -5, e, 9, 9};
    EXPECT_EQ(Test(near_max, 1), 0u);
    EXPECT_TRUE(RectUntouched());
    Floats(frame + 52, {0});
    // Either renderer word or the static clears the rule.
    const float b[6] = {-5, -5, 10, 5, 5, 20};
    WriteWords(renderer + 324, {0});
    EXPECT_EQ(Test(b, 0x100), 1u);
    WriteWords(renderer + 324, {1});
    WriteWords(kNoChildTables, {0x00010000});
    EXPECT_EQ(Test(b, 0x100), 1u);
    ExpectGuardWordsAboveSavedRegisters(4, 0x1a52f0, -112);
}

// The map views: the corners projected through slot 128 into the rectangle, put in order,
// then tested against the view (a rectangle only touching its right or bottom edge, or
// ending at ε, is not seen).
TEST_F(BoxTest, MapViewsTestTheProjectedRectangle) {
    SetView(Plain());
    const float e = kEps, above = std::nextafter(kEps, 1.0f);
    struct Row {
        float l, t, r, b;
        float want[4];
        uint32_t visible;
    };
    const Row rows[] = {
        {10, 20, 30, 40, {10, 20, 30, 40}, 1},
        {30, 40, 10, 20, {10, 20, 30, 40}, 1},
        {320, 20, 400, 40, {320, 20, 400, 40}, 0},
        {319.5f, 20, 400, 40, {319.5f, 20, 400, 40}, 1},
        {10, 240, 30, 300, {10, 240, 30, 300}, 0},
        {10, 239.5f, 30, 300, {10, 239.5f, 30, 300}, 1},
        {-10, 20, e, 40, {-10, 20, e, 40}, 0},
        {-10, 20, above, 40, {-10, 20, above, 40}, 1},
        {-10, e, 30, -20, {-10, -20, 30, e}, 0},
        {-10, above, 30, -20, {-10, -20, 30, above}, 1},
    };
    for (int32_t mode : {13, 14, 15}) {
        Mode(mode);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << mode << " " << r.l << " " << r.t);
            projected[0] = r.l, projected[1] = r.t, projected[2] = r.r, projected[3] = r.b;
            const float b[6] = {1, 2, 3, 4, 5, 6};
            EXPECT_EQ(Test(b, 0x100), r.visible);
            EXPECT_EQ(ReadFloats(rect, 4), (std::vector<float>{r.want[0], r.want[1], r.want[2], r.want[3]}));
            EXPECT_EQ(ReadGuestU32(rect + 16), 0x5E000010u);
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{frame, box, rect, rect + 4, 0}));
            EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{frame, box + 12, rect + 8, rect + 12, 0}));
        }
    }
    // An unordered pair stays as it is: left and right swap, the NaN top and its bottom do
    // not, and a NaN edge is never inside the view.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    projected[0] = 30, projected[1] = nan, projected[2] = 10, projected[3] = 20;
    const float b[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Test(b, 0), 0u);
    EXPECT_EQ(ReadWords(rect, 4), (std::vector<uint32_t>{W(10), W(nan), W(30), W(20)}));
}

// ---- projection and unprojection ----

// A frame's view: location, axes, screen centre, zoom, focal factor; and the tile
// interface's size and camera.
struct Projection {
    float location[3], axes[9], cx, cy, zoom, focal;
    float tiles_w, tiles_h, camera[3];
};

struct ProjectionTest : ViewServicesTest {
    void SetUp() override {
        ViewServicesTest::SetUp();
        WriteFloat(kDepthFloor, kFloor);
        WriteFloat(kDepthNudge, kNudge);
        WriteFloat(kDepthLimit, kLimit);
        WriteFloat(kRayDepth, kRay);
        WriteDouble(kRayCentre, kCentre);
        WriteDouble(kNormalThreshold, kNormalMinimum);
        tiles = AllocData(128 + 8) + 4;
        camera = AllocData(256 + 8) + 4;
        WriteWords(owner + 84, {tiles});
        WriteWords(tiles + 124, {camera});
        point = AllocData(12 + 8) + 4;
        out = AllocData(16 + 8) + 4;
        // The transforms and the normalisation as their models give them.
        Fake(kTransformDirection, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], frame + 52);
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelVector3TransformDirectionByCoords48(m, a[1], c->ecx, a[0]);
                 ApplyModelledWrites(w);
                 return a[0];
             }));
        Fake(kTransformPoint, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], camera + 100);
                 transformed.push_back(ReadFloats(a[1], 3));
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelVector3TransformPointByCoords48(m, a[0], a[1], a[2]);
                 ApplyModelledWrites(w);
                 return 0u;
             }));
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normalised.push_back(ReadFloats(c->ecx, 3));
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 const uint32_t eax = fm::ModelVector3SafeNormal(m, c->ecx);
                 ApplyModelledWrites(w);
                 return eax;
             }));
        // The camera's frame: an origin and three axes of its own.
        Floats(camera + 100, {3.5f, -2.25f, 7.75f, 0.6f, 0.8f, 0.0f, -0.8f, 0.6f, 0.1f, 0.05f, -0.1f, 0.99f});
    }
    void SetProjection(const Projection& p) {
        Floats(frame + 52, {p.location[0], p.location[1], p.location[2]});
        for (uint32_t i = 0; i < 9; ++i) WriteFloat(frame + 64 + 4 * i, p.axes[i]);
        Floats(frame + 200, {p.cx, p.cy, p.zoom});
        WriteFloat(frame + 220, p.focal);
        Floats(tiles + 60, {p.tiles_w, p.tiles_h});
        Floats(camera + 224, {p.camera[0], p.camera[1], p.camera[2]});
    }
    GuestSnapshot Snapshot() {
        std::vector<GuestRange> r = Records({kEpsilon, kDepthFloor, kDepthNudge, kDepthLimit, kRayDepth});
        for (GuestRange extra : std::initializer_list<GuestRange>{{kRayCentre, 8},
                                                                  {kNormalThreshold, 8},
                                                                  {tiles - 4, 128 + 8},
                                                                  {camera - 4, 256 + 8},
                                                                  {point - 4, 12 + 8},
                                                                  {out - 4, 16 + 8}})
            r.push_back(extra);
        return SnapshotGuest(r);
    }
    // x, y, scale and eax of the projection (scale written to its own word), checked against
    // the model: eax and every word written.
    struct Projected {
        float x, y, scale;
        uint32_t eax;
    };
    Projected Project(float px, float py, float pz, bool with_scale = true) {
        Floats(point, {px, py, pz});
        WriteWords(out, {0x0BAD0000, 0x0BAD0004, 0x0BAD0008, 0x0BAD000C});
        const uint32_t scale_out = with_scale ? out + 8 : 0;
        const fm::ModelledRun want = fm::ModelViewFrameProjectPoint(frame, point, out, out + 4, scale_out);
        const GuestSnapshot before = Snapshot();
        const uint32_t eax = CallStdcall(kProject, {frame, point, out, out + 4, scale_out});
        EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return {F(out), F(out + 4), F(out + 8), eax};
    }
    uint32_t Unproject(int32_t sx, int32_t sy) {
        WriteWords(out, {0x0BAD0000, 0x0BAD0004, 0x0BAD0008, 0x0BAD000C});
        const fm::ModelledRun want =
            fm::ModelViewUnprojectPoint(frame, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), out);
        const GuestSnapshot before = Snapshot();
        const uint32_t eax = CallStdcall(kUnproject, {frame, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), out});
        EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax;
    }
    static Projection Random(std::mt19937& rng) {
        std::uniform_real_distribution<float> place(-200, 200), unit(-1, 1), zoom(0.25f, 4), centre(100, 200),
            size(300, 700), term(0.5f, 2.5f);
        Projection p{};
        for (float& v : p.location) v = place(rng);
        for (float& v : p.axes) v = unit(rng);
        p.cx = centre(rng), p.cy = centre(rng), p.zoom = zoom(rng), p.focal = term(rng) * 200;
        p.tiles_w = size(rng), p.tiles_h = size(rng);
        for (float& v : p.camera) v = term(rng);
        return p;
    }
    uint32_t tiles = 0, camera = 0, point = 0, out = 0;
    std::vector<std::vector<float>> transformed, normalised;
};

TEST_F(ProjectionTest, PerspectivePointsAgreeWithTheModel) {
    std::mt19937 rng(0x1618d0);
    std::uniform_real_distribution<float> offset(-50, 50);
    int behind = 0;
    for (int i = 0; i < 3000; ++i) {
        const Projection p = Random(rng);
        SetProjection(p);
        // Some points close to the view plane, to take the nudge.
        const float scale = i % 5 == 0 ? 0.002f : 1.0f;
        const float px = p.location[0] + offset(rng) * scale, py = p.location[1] + offset(rng) * scale,
                    pz = p.location[2] + offset(rng) * scale;
        behind += Project(px, py, pz).eax == 0;
        if (HasFailure()) FAIL() << i;
    }
    EXPECT_GT(behind, 100);
}

// The depth's compares with their neighbours: the sign test against K, the floor and the
// limit, each at the threshold and one and two f32 units either side (the view depth of an
// unrotated view is the point's z offset, as the transform rounds it); and points far from a
// view location whose offsets an f32 does not hold, in every mode.
TEST_F(ProjectionTest, SeparatingDepthsAndOffsetsAgreeWithTheModel) {
    SeparatingInputs in(0x1619fb);
    SCOPED_TRACE(in.seed);
    Projection p{{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160, 120, 2, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    for (float threshold : {kEps, -kEps, kFloor, -kFloor, kLimit})
        for (float z : SeparatingInputs::AroundF32(threshold)) Project(3, -2, z);
    for (int round = 0; round < 400; ++round) {
        Mode(round % 4 == 0 ? 5 : 12 + round % 4);
        Projection q = p;
        for (float& v : q.location) v = in.Ordinary(8, 20);
        for (float& v : q.axes) v = in.Ordinary(-2, 1);
        q.zoom = in.Ordinary(-3, 3);
        SetProjection(q);
        // Points of another magnitude than the location: offsets an f32 does not hold.
        float p[3];
        for (float& v : p) v = in.Ordinary(-4, 6);
        Project(p[0], p[1], p[2], in.Coin());
        if (HasFailure()) FAIL() << round;
    }
}

TEST_F(ProjectionTest, TheDepthFloorAndLimit) {
    // An unrotated view: the view depth is the point's z offset.
    Projection p{{10, 20, 30}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160, 120, 2, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    struct Row {
        float z;     // the view depth
        double used; // the depth divided by
        uint32_t eax;
    };
    const Row rows[] = {{0.0625f, 0.0625 + kNudge, 0},   {-0.0625f, -0.0625 + kNudge, 0}, {kFloor, kFloor, 0},
                        {kLimit, kLimit, 0},            {1.25f, 1.25, 1},              {-4.0f, -4.0, 0},
                        {0.03125f, 0.03125 + kNudge, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.z);
        const Projected got = Project(13, 18, 30 + r.z);
        const double s = 300 / r.used;
        EXPECT_EQ(got.x, R(160 + 3 * s));
        EXPECT_EQ(got.y, R(120 - 2 * s));
        EXPECT_EQ(got.scale, R(s));
        EXPECT_EQ(got.eax, r.eax);
    }
}

// The sign test of the depth compares with K, not with 0: with K above the floor, a depth
// between the two counts as negative (its negation lies below the floor, so it is nudged),
// and a depth equal to K as positive.
TEST_F(ProjectionTest, TheDepthsSignTestComparesWithTheTolerance) {
    constexpr float kHighEps = 0.15625f;
    static_assert(kHighEps > kFloor);
    WriteFloat(kEpsilon, kHighEps);
    Projection p{{10, 20, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160, 120, 2, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    const struct {
        float z;
        double used;
    } rows[] = {{0.125f, 0.125 + kNudge}, {kHighEps, kHighEps}, {std::nextafter(kHighEps, 0.0f),
                                                                 std::nextafter(kHighEps, 0.0f) + kNudge}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.z);
        EXPECT_EQ(Project(13, 18, r.z).scale, R(300 / r.used));
    }
}

// Map views: mode 13 along z, 14 along y, 15 along x; the view location projects to the
// centre and the centre pixel unprojects to it (the looked-along axis 0); every pixel comes
// back from its world point.
TEST_F(ProjectionTest, MapViewsProjectAndUnprojectBothWays) {
    Projection p{{10.5f, -20.25f, 30.75f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160, 120, 0.75f, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    Mode(13);
    const Projected c = Project(10.5f, -20.25f, 30.75f);
    EXPECT_EQ(c.x, 160.0f);
    EXPECT_EQ(c.y, 120.0f);
    EXPECT_EQ(c.scale, R(kLimit / 0.75));
    EXPECT_EQ(c.eax, 1u);
    EXPECT_EQ(Unproject(160, 120), 1u);
    EXPECT_EQ(ReadWords(out, 4), (std::vector<uint32_t>{W(10.5f), W(-20.25f), 0, 0x0BAD000C}));

    std::mt19937 rng(0x161a70);
    std::uniform_int_distribution<int32_t> pixel(-40, 700);
    for (int32_t mode : {13, 14, 15}) {
        Mode(mode);
        for (int i = 0; i < 1000; ++i) {
            SetProjection(Random(rng));
            const float zoom = F(frame + 208);
            const int32_t sx = pixel(rng), sy = pixel(rng);
            ASSERT_EQ(Unproject(sx, sy), 1u);
            const std::vector<float> world = ReadFloats(out, 3);
            const Projected back = Project(world[0], world[1], world[2]);
            ASSERT_NEAR(back.x, sx, 2e-3) << mode << " " << i;
            ASSERT_NEAR(back.y, sy, 2e-3) << mode << " " << i;
            ASSERT_EQ(back.scale, R(kLimit / static_cast<double>(zoom)));
            ASSERT_EQ(back.eax, 1u);
            if (HasFailure()) FAIL() << mode << " " << i;
        }
    }
}

TEST_F(ProjectionTest, WithoutAScaleAddressOnlyXAndYAreWritten) {
    Projection p{{10, 20, 30}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160, 120, 2, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    // Guest address 0 is where a scale would go.
    WriteWords(0, {0x0BAD0A0A});
    for (int32_t mode : {13, 14, 15, 2}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        const Projected got = Project(14, 26, 35, false);
        EXPECT_NE(std::bit_cast<uint32_t>(got.x), 0x0BAD0000u);
        EXPECT_NE(std::bit_cast<uint32_t>(got.y), 0x0BAD0004u);
        EXPECT_EQ(ReadWords(out + 8, 2), (std::vector<uint32_t>{0x0BAD0008, 0x0BAD000C}));
        EXPECT_EQ(ReadGuestU32(0), 0x0BAD0A0Au);
    }
}

// The entry inside the map step, with the horizontal offset on st(0), ecx = x out and
// esi = the frame; the offsets on the stack as the routine left them (z at [esp+12], the
// point's z offset from the view location).
TEST_F(ProjectionTest, TheMapStepEntryFinishesFromTheHorizontalOffset) {
    Projection p{{10, 20, 30}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160.5f, 120.25f, 0.375f, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    Floats(point, {1009.0f, 1019.0f, 23.5f});
    Mode(2);  // not read
    const fm::ModelledRun want = fm::ModelViewFrameProjectPoint161998(4.125, frame, point, out, out + 4, out + 8);
    const GuestSnapshot before = Snapshot();
    PrepareCall({frame, point, out, out + 4, out + 8});
    ctx.esp -= 12;
    WriteWords(ctx.esp, {0xF0000000, W(999.0f), W(-6.5f)});
    guest::Push(&ctx, kSentinelEsi);
    ctx.esi = frame;
    ctx.ecx = out;
    ctx.eax = ctx.edx = 0x0DDD0DDD;
    guest::FpuPush(&ctx, 4.125);
    LookupGuestFunction(kProjectMapStep)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.eax, *want.eax);
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    EXPECT_EQ(ReadFloats(out, 3), (std::vector<float>{R(160.5 + 4.125 / 0.375), R(120.25 + 6.5 / 0.375),
                                                      R(kLimit / 0.375)}));
}

TEST_F(ProjectionTest, PerspectivePixelsUnprojectThroughTheCamera) {
    std::mt19937 rng(0x161c5c);
    std::uniform_int_distribution<int32_t> pixel(-40, 700);
    Mode(4);
    for (int i = 0; i < 2000; ++i) {
        const Projection p = Random(rng);
        SetProjection(p);
        transformed.clear();
        normalised.clear();
        const int32_t sx = pixel(rng), sy = pixel(rng);
        ASSERT_EQ(Unproject(sx, sy), 0u);
        // The camera point and the origin go through the point transform, the difference of
        // their images through the normalisation.
        ASSERT_EQ(transformed.size(), 2u);
        EXPECT_EQ(transformed[1], (std::vector<float>{0, 0, 0}));
        ASSERT_EQ(normalised.size(), 1u);
        ASSERT_EQ(ReadGuestU32(out + 12), 0x0BAD000Cu);
        if (HasFailure()) FAIL() << i;
    }
    ExpectGuardWordsAboveSavedRegisters(4, 0x1a5450, -32);
}

// ---- outlines ----

struct OutlineTest : ViewServicesTest {
    void SetUp() override {
        ViewServicesTest::SetUp();
        WriteFloat(kThreshold, kCircleThreshold);
        WriteDouble(kFullTurn, kTurn);
        WriteFloat(kRadiusScale, kScale);
        WriteFloat(kCornerFactor, kCorner);
        WriteFloat(kDepthLimit, kLimit);  // the normalisation's unit numerator
        WriteDouble(kNormalThreshold, kNormalMinimum);
        WriteWords(render_vtable + 148, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       lines.push_back({"render interface slot 148", c->ecx, a});
                       return 0u;
                   }))});
        // The normalisation, sine and cosine as their models give them.
        Fake(kLengthNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 seeds.push_back(ReadFloats(c->ecx, 3));
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelVector3LengthNormalize(m, c->ecx, a[0]);
                 ApplyModelledWrites(w);
                 return a[0];
             }));
        Fake(kSin, [](GuestContext* c) {
            guest::FpuPush(c, fm::vr::MathSin(F(c->esp + 4)));
            c->esp += 4;
        });
        Fake(kCos, [](GuestContext* c) {
            guest::FpuPush(c, fm::vr::MathCos(F(c->esp + 4)));
            c->esp += 4;
        });
    }
    GuestSnapshot Snapshot() {
        return SnapshotGuest(Records({kEpsilon, kThreshold, kFullTurn, kFullTurn + 4, kRadiusScale, kCornerFactor}));
    }
    static constexpr std::array<uint32_t, 4> kColour{0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004};
    static constexpr uint32_t kFlags = 0xF1A90000;
    // The circle against its model: the line calls, and nothing written outside the frame.
    void Circle(const float centre[3], float radius, int32_t count, uint32_t flag) {
        const fm::ModelledRun want = fm::ModelViewDrawCircle(frame, kColour, kFlags, {centre[0], centre[1], centre[2]},
                                                             W(radius), static_cast<uint32_t>(count), flag);
        const GuestSnapshot before = Snapshot();
        lines.clear();
        CallStdcall(kCircle, {frame, kColour[0], kColour[1], kColour[2], kColour[3], kFlags, W(centre[0]),
                              W(centre[1]), W(centre[2]), W(radius), static_cast<uint32_t>(count), flag});
        EXPECT_TRUE(CallsAsModelled(lines, want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }
    void Outline(const float a[3], const float b[3]) {
        const fm::ModelledRun want =
            fm::ModelViewDrawBoxOutline(frame, kColour, kFlags, {a[0], a[1], a[2]}, {b[0], b[1], b[2]});
        const GuestSnapshot before = Snapshot();
        lines.clear();
        CallStdcall(kOutline, {frame, kColour[0], kColour[1], kColour[2], kColour[3], kFlags, W(a[0]), W(a[1]), W(a[2]),
                               W(b[0]), W(b[1]), W(b[2])});
        EXPECT_TRUE(CallsAsModelled(lines, want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }
    // A line's end points as pushed.
    static std::vector<uint32_t> From(const SeenCall& line) { return {line.args.begin() + 6, line.args.begin() + 9}; }
    static std::vector<uint32_t> To(const SeenCall& line) { return {line.args.begin() + 9, line.args.end()}; }
    std::vector<SeenCall> lines;
    std::vector<std::vector<float>> seeds;
};

TEST_F(OutlineTest, TheCircleDoublesItsCountWhileTheActorsRatioStaysBelowTheThreshold) {
    const float centre[3] = {12.5f, -7.25f, 3.0f};
    struct Row {
        int32_t count;
        float actor, radius;
        size_t lines;
    };
    const Row rows[] = {
        {300, 0.01f, 4, 300},               // above 255: never doubled
        {8, 0.125f, 4, 256},                // 0.03125 x 16 still below the threshold
        {8, 2.5f, 4, 16},                   // 0.625 below, 1.25 not
        {8, 3.0f, 4, 8},                    // 0.75 already at or above it
        // the ratio just below the threshold, which it would reach rounded to f32
        {8, std::bit_cast<float>(0x40c66b35u), std::bit_cast<float>(0x410a07ccu), 16},
        {255, 0.01f, 4, 510},               // 255 doubles once
        {-3, 1.0f, 4, 0},                   // a negative count: nothing drawn
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        WriteFloat(viewer + 1396, r.actor);
        Circle(centre, r.radius, r.count, 0);
        EXPECT_EQ(lines.size(), r.lines);
    }
    EXPECT_EQ(seeds.back(), (std::vector<float>{-1, 1, 0}));
}

// A count of 0 stays 0 when doubled: with an actor word of 0 or below the ratio never
// reaches the threshold, and the circle still ends, drawing nothing. (The description's loop
// would not end; the model follows it, so these cases are not compared with it.)
TEST_F(OutlineTest, ACountOfZeroEndsTheDoublingAndDrawsNothing) {
    const float centre[3] = {1, 2, 3};
    struct Row {
        int32_t count;
        float actor;
    };
    // -4 stays negative until it doubles to 0, after 30 turns.
    for (const Row r : {Row{0, 0.0f}, Row{0, -2.0f}, Row{0, 1.0f}, Row{-4, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << r.count << " " << r.actor);
        WriteFloat(viewer + 1396, r.actor);
        const ChildResult child = RunForked(
            [&] {
                const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
                const int parts = result->total_part_count();
                lines.clear();
                CallStdcall(kCircle, {frame, kColour[0], kColour[1], kColour[2], kColour[3], kFlags, W(centre[0]),
                                      W(centre[1]), W(centre[2]), W(4.0f), static_cast<uint32_t>(r.count), 1});
                std::exit(lines.empty() && result->total_part_count() == parts ? 0 : 3);
            },
            10);
        EXPECT_EQ(child.exit_code, 0) << child.err;
    }
}

TEST_F(OutlineTest, TheCirclesPointsAndItsScaledRadius) {
    std::mt19937 rng(0x161d10);
    std::uniform_real_distribution<float> place(-100, 100), radius(0.5f, 40), actor(0.5f, 60);
    std::uniform_int_distribution<int32_t> count(1, 40);
    bool grew = false, kept = false;
    for (int i = 0; i < 200; ++i) {
        const float centre[3] = {place(rng), place(rng), place(rng)}, r = radius(rng), a = actor(rng);
        const int32_t n = count(rng);
        const uint32_t flag = i % 2 ? 0x100 : 0;
        WriteFloat(viewer + 1396, a);
        Circle(centre, r, n, flag);
        if (HasFailure()) FAIL() << i;
        if (flag) (R(static_cast<double>(r) * kScale * a) < r ? kept : grew) = true;
    }
    EXPECT_TRUE(grew && kept);
    ExpectGuardWordsAboveSavedRegisters(12, 0x1a5460, -44);
}

// The circle's two compares at their ties and one and two f32 units either side: the
// actor's word over the radius against the threshold (the ratio unrounded), and the scaled
// radius against the radius (the scale times the word at 1).
TEST_F(OutlineTest, TheCirclesComparesAtTheirNeighboursAgreeWithTheModel) {
    SeparatingInputs in(0x161e9b);
    SCOPED_TRACE(in.seed);
    const float centre[3] = {-3.5f, 8.25f, 0.125f};
    for (int round = 0; round < 40; ++round) {
        const float radius = in.Between(0.5f, 20);
        for (float a : SeparatingInputs::AroundF32(R(static_cast<double>(kCircleThreshold) * radius))) {
            WriteFloat(viewer + 1396, a);
            Circle(centre, radius, 8, 0);
        }
        for (float a : SeparatingInputs::AroundF32(R(1.0 / kScale))) {
            WriteFloat(viewer + 1396, a);
            Circle(centre, radius, 300, 1);
        }
        if (HasFailure()) FAIL() << round;
    }
}

// The rectangle in the plane the view shows: mode 13 x and y, 14 x and z, others y and z;
// the corners w (A + B ± U ± V), four lines closing it.
TEST_F(OutlineTest, TheBoxOutlineShowsTheTwoAxesOfTheView) {
    // Sums and differences that an f32 does not hold.
    const float a[3] = {1.1f, -2.3f, 3.7f}, b[3] = {977.3f, 4.9e-4f, -6.1f};
    for (int32_t mode : {13, 14, 15, 5}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        Outline(a, b);
        ASSERT_EQ(lines.size(), 4u);
        // The lines close the rectangle, and the axis the view looks along is not spread:
        // every corner has w (A + B) there.
        const int first = mode == 13 || mode == 14 ? 0 : 1, second = mode == 13 ? 1 : 2, ignored = 3 - first - second;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(To(lines[c]), From(lines[(c + 1) % 4]));
            EXPECT_EQ(From(lines[c])[ignored], W(R(kCorner * (static_cast<double>(a[ignored]) + b[ignored]))));
        }
    }
    // Random corners in every mode.
    std::mt19937 rng(0x162010);
    std::uniform_real_distribution<float> place(-500, 500);
    for (int i = 0; i < 400; ++i) {
        Mode(12 + i % 5);
        const float p[3] = {place(rng), place(rng), place(rng)}, q[3] = {place(rng), place(rng), place(rng)};
        Outline(p, q);
        if (HasFailure()) FAIL() << i;
    }
    // A box without extent in the shown axes: four lines of no length.
    Mode(13);
    const float flat[3] = {a[0], a[1], b[2]};
    Outline(a, flat);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(From(line), To(line));
    ExpectGuardWordsAboveSavedRegisters(12, 0x1a5470, -40);
}

}  // namespace TW_TEST_FILE_ID

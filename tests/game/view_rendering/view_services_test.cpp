// The renderer's view services against their steps evaluated here: the box test on random
// boxes and frames and on its edge rows, with the map views' projection faked through the
// renderer's slot 128; the point projection and the pixel unprojection in every view mode
// (random round trips in the map views, the perspective formulas on random points and
// pixels, the depth floor and limit, the secondary entry of the map step); the circle and
// box outlines through a recording line slot, with sine and cosine from the C library.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/child_process.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBoxVisible = 0x15be40, kProject = 0x1618d0, kProjectMapStep = 0x161998, kUnproject = 0x161a70,
                   kCircle = 0x161d10, kOutline = 0x162010;
constexpr uint32_t kTransformDirection = 0x1c3b0, kTransformPoint = 0x1c280, kSafeNormal = 0x57c50,
                   kLengthNormalize = 0x2e7e0, kSin = 0x13430, kCos = 0x13440;
constexpr uint32_t kEpsilon = 0x22a038, kNoChildTables = 0x4753d4;
constexpr uint32_t kDepthFloor = 0x240334, kDepthNudge = 0x25e030, kDepthLimit = 0x22f1d4, kRayDepth = 0x24bf8c,
                   kRayCentre = 0x2311c8;
constexpr uint32_t kThreshold = 0x25b250, kFullTurn = 0x23dfd0, kRadiusScale = 0x245724, kCornerFactor = 0x22f334;
// Distinctive image constants.
constexpr float kEps = 0.046875f, kFloor = 0.09375f, kNudge = 0.3125f, kLimit = 1.125f, kRay = 2.75f;
constexpr double kCentre = 0.4375;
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
        renderer = AllocData(524);
        renderer_vtable = AllocData(256);
        WriteWords(renderer, {renderer_vtable});
        frame = AllocData(364);
        owner = AllocData(256);
        viewer = AllocData(2600);
        render = AllocData(64);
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
struct BoxResult {
    uint32_t visible;
    bool rect_written;
};
enum class BoxWay { kInside, kBehind, kSides, kRule, kVisible };

// The perspective steps as the box test's description gives them: the deltas, products and
// sums unrounded (it stores none of them).
BoxResult BoxModel(const BoxView& v, const float box[6], uint32_t third, uint32_t no_child_tables, uint32_t all_drawn,
                   BoxWay* way) {
    double dmin[3], dmax[3];
    for (int k = 0; k < 3; ++k) {
        dmin[k] = static_cast<double>(box[k]) - v.location[k];
        dmax[k] = static_cast<double>(box[3 + k]) - v.location[k];
    }
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && dmin[k] <= kEps && dmax[k] >= kEps;
    if (inside) {
        *way = BoxWay::kInside;
        return {1, true};
    }
    bool behind = true;
    for (int k = 0; k < 3; ++k)
        behind = behind && dmin[k] * v.z[k] < kEps && dmax[k] * v.z[k] < kEps;
    if (behind) {
        *way = BoxWay::kBehind;
        return {0, false};
    }
    uint32_t all = 0xF;
    for (int c = 0; c < 8; ++c) {
        const double* d[3] = {(c & 1) ? dmax : dmin, (c & 2) ? dmax : dmin, (c & 4) ? dmax : dmin};
        auto sum = [&](const float* axis) { return (d[0][0] * axis[0] + d[1][1] * axis[1]) + d[2][2] * axis[2]; };
        const double depth = sum(v.z), x = sum(v.x), y = sum(v.y);
        uint32_t code = 0;
        if (v.sides[0] * depth + x < kEps) code |= 1;
        if (v.sides[2] * depth - x < kEps) code |= 2;
        if (v.sides[1] * depth + y < kEps) code |= 4;
        if (v.sides[3] * depth - y < kEps) code |= 8;
        all &= code;
    }
    if (all != 0) {
        *way = BoxWay::kSides;
        return {0, false};
    }
    if (no_child_tables == 0 && third != 0 && all_drawn != 0) {
        *way = BoxWay::kRule;
        return {0, false};
    }
    *way = BoxWay::kVisible;
    return {1, false};
}

struct BoxTest : ViewServicesTest {
    void SetUp() override {
        ViewServicesTest::SetUp();
        box = AllocData(28);
        rect = AllocData(20);
        WriteWords(renderer_vtable + 128, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       projections.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4]});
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
    uint32_t Test(const float b[6], uint32_t third) {
        Floats(box, {b[0], b[1], b[2], b[3], b[4], b[5]});
        WriteWords(rect, {0x5E000000, 0x5E000004, 0x5E000008, 0x5E00000C, 0x5E000010});
        return CallThiscall(kBoxVisible, renderer, {frame, box, third, rect});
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
    std::vector<std::vector<uint32_t>> projections;
};

TEST_F(BoxTest, PerspectiveViewsFollowTheStepsOnRandomBoxes) {
    std::mt19937 rng(0x15be40);
    std::uniform_real_distribution<float> place(-60, 60), axis(-1, 1), side(0.3f, 1.7f), extent(0.05f, 25),
        near(-1, 1);
    const uint32_t thirds[] = {0, 0x100, 0x0C4C0000}, words[] = {0, 0x10000};
    int ways[5] = {};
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
        BoxWay way;
        const BoxResult want = BoxModel(v, b, third, statik, drawn, &way);
        ++ways[static_cast<int>(way)];
        ASSERT_EQ(Test(b, third), want.visible) << i;
        if (want.rect_written) {
            EXPECT_EQ(ReadWords(rect, 5), (std::vector<uint32_t>{0, 0, W(v.width), W(v.height), 0})) << i;
        } else {
            EXPECT_TRUE(RectUntouched()) << i;
        }
    }
    for (int w : ways) EXPECT_GT(w, 50);  // every step decided some boxes
    EXPECT_TRUE(projections.empty());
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
            projections.clear();
            projected[0] = r.l, projected[1] = r.t, projected[2] = r.r, projected[3] = r.b;
            const float b[6] = {1, 2, 3, 4, 5, 6};
            EXPECT_EQ(Test(b, 0x100), r.visible);
            EXPECT_EQ(ReadFloats(rect, 4), (std::vector<float>{r.want[0], r.want[1], r.want[2], r.want[3]}));
            EXPECT_EQ(ReadGuestU32(rect + 16), 0x5E000010u);
            EXPECT_EQ(projections, (std::vector<std::vector<uint32_t>>{{renderer, frame, box, rect, rect + 4, 0},
                                                                      {renderer, frame, box + 12, rect + 8,
                                                                       rect + 12, 0}}));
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
// The transforms as the coordinate frames give them: dot products summed in order.
float Dot(const float* axis, double x, double y, double z) { return R((axis[0] * x + axis[1] * y) + axis[2] * z); }

struct ProjectionTest : ViewServicesTest {
    void SetUp() override {
        ViewServicesTest::SetUp();
        WriteFloat(kDepthFloor, kFloor);
        WriteFloat(kDepthNudge, kNudge);
        WriteFloat(kDepthLimit, kLimit);
        WriteFloat(kRayDepth, kRay);
        WriteDouble(kRayCentre, kCentre);
        tiles = AllocData(128);
        camera = AllocData(256);
        WriteWords(owner + 84, {tiles});
        WriteWords(tiles + 124, {camera});
        point = AllocData(12);
        out = AllocData(16);
        Fake(kTransformDirection, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t v = c->ecx, f = a[1];
                 EXPECT_EQ(f, frame + 52);
                 const double x = F(v), y = F(v + 4), z = F(v + 8);
                 float axis[9];
                 for (uint32_t i = 0; i < 9; ++i) axis[i] = F(f + 12 + 4 * i);
                 Floats(a[0], {Dot(axis, x, y, z), Dot(axis + 3, x, y, z), Dot(axis + 6, x, y, z)});
                 return a[0];
             }));
        Fake(kTransformPoint, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t f = a[0], p = a[1];
                 EXPECT_EQ(f, camera + 100);
                 transformed.push_back(ReadFloats(p, 3));
                 const double x = static_cast<double>(F(p)) - F(f), y = static_cast<double>(F(p + 4)) - F(f + 4),
                              z = static_cast<double>(F(p + 8)) - F(f + 8);
                 float axis[9];
                 for (uint32_t i = 0; i < 9; ++i) axis[i] = F(f + 12 + 4 * i);
                 Floats(a[2], {Dot(axis, x, y, z), Dot(axis + 3, x, y, z), Dot(axis + 6, x, y, z)});
                 return 0u;
             }));
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normalised.push_back(ReadFloats(c->ecx, 3));
                 const double x = F(c->ecx), y = F(c->ecx + 4), z = F(c->ecx + 8);
                 const double s = kLimit / std::sqrt(x * x + y * y + z * z);
                 Floats(c->ecx, {R(x * s), R(y * s), R(z * s)});
                 return 1u;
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
    // x, y, scale and eax of the projection (scale written to its own word).
    struct Projected {
        float x, y, scale;
        uint32_t eax;
    };
    Projected Project(float px, float py, float pz, bool with_scale = true) {
        Floats(point, {px, py, pz});
        WriteWords(out, {0x0BAD0000, 0x0BAD0004, 0x0BAD0008, 0x0BAD000C});
        const uint32_t eax = CallStdcall(kProject, {frame, point, out, out + 4, with_scale ? out + 8 : 0});
        return {F(out), F(out + 4), F(out + 8), eax};
    }
    uint32_t Unproject(int32_t sx, int32_t sy) {
        WriteWords(out, {0x0BAD0000, 0x0BAD0004, 0x0BAD0008, 0x0BAD000C});
        return CallStdcall(kUnproject, {frame, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), out});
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

// The perspective projection as described: the offset in view coordinates, its depth
// nudged within the floor, the focal factor over the depth.
ProjectionTest::Projected PerspectiveModel(const Projection& p, float px, float py, float pz) {
    const float d[3] = {R(static_cast<double>(px) - p.location[0]), R(static_cast<double>(py) - p.location[1]),
                        R(static_cast<double>(pz) - p.location[2])};
    const float v[3] = {Dot(p.axes, d[0], d[1], d[2]), Dot(p.axes + 3, d[0], d[1], d[2]), Dot(p.axes + 6, d[0], d[1], d[2])};
    const double z = v[2], w = z < kEps ? -z : z, depth = w < kFloor ? z + kNudge : z, s = p.focal / depth;
    return {R(p.cx + v[0] * s), R(p.cy + v[1] * s), R(s), depth > kLimit ? 1u : 0u};
}

TEST_F(ProjectionTest, PerspectivePointsProjectAsDescribed) {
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
        const Projected want = PerspectiveModel(p, px, py, pz), got = Project(px, py, pz);
        ASSERT_EQ(std::bit_cast<uint32_t>(got.x), std::bit_cast<uint32_t>(want.x)) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(got.y), std::bit_cast<uint32_t>(want.y)) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(got.scale), std::bit_cast<uint32_t>(want.scale)) << i;
        ASSERT_EQ(got.eax, want.eax) << i;
        behind += want.eax == 0;
    }
    EXPECT_GT(behind, 100);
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
            const float cx = F(frame + 200), cy = F(frame + 204), zoom = F(frame + 208);
            const float* loc = reinterpret_cast<const float*>(GuestPtr(frame + 52));
            const int32_t sx = pixel(rng), sy = pixel(rng);
            ASSERT_EQ(Unproject(sx, sy), 1u);
            const std::vector<float> world = ReadFloats(out, 3);
            // The unprojection as described.
            const double dx = sx - static_cast<double>(cx), dy = sy - static_cast<double>(cy);
            const std::vector<float> want =
                mode == 13   ? std::vector<float>{R(loc[0] + zoom * dx), R(loc[1] + zoom * dy), 0}
                : mode == 14 ? std::vector<float>{R(loc[0] + zoom * dx), 0, R(loc[2] - zoom * dy)}
                             : std::vector<float>{0, R(loc[1] + zoom * dx), R(loc[2] - zoom * dy)};
            ASSERT_EQ(world, want) << mode << " " << i;
            const Projected back = Project(world[0], world[1], world[2]);
            ASSERT_NEAR(back.x, sx, 2e-3) << mode << " " << i;
            ASSERT_NEAR(back.y, sy, 2e-3) << mode << " " << i;
            ASSERT_EQ(back.scale, R(kLimit / static_cast<double>(zoom)));
            ASSERT_EQ(back.eax, 1u);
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
// esi = the frame; the offsets on the stack as the routine left them (z at [esp+12]).
TEST_F(ProjectionTest, TheMapStepEntryFinishesFromTheHorizontalOffset) {
    Projection p{{10, 20, 30}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 160.5f, 120.25f, 0.375f, 300, 640, 480, {1, 1, 1}};
    SetProjection(p);
    Mode(2);  // not read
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
    EXPECT_EQ(ctx.eax, 1u);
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
        const double k = kEps, vx = sx + k * sy, vy = sy + k * sx, vz = (k * sx + k * sy) + kRay;
        const std::vector<float> camera_point{R(2 * vz * (vx / p.tiles_w - kCentre) / -p.camera[0]),
                                              R(2 * vz * (vy / p.tiles_h - kCentre) / -p.camera[1]),
                                              R(vz / p.camera[2])};
        ASSERT_EQ(transformed, (std::vector<std::vector<float>>{camera_point, {0, 0, 0}})) << i;
        // W1 - W0 from the transforms, then normalised in place.
        float axis[9];
        for (uint32_t j = 0; j < 9; ++j) axis[j] = F(camera + 112 + 4 * j);
        const float* o = reinterpret_cast<const float*>(GuestPtr(camera + 100));
        auto world = [&](double x, double y, double z) {
            x -= o[0], y -= o[1], z -= o[2];
            return std::vector<float>{Dot(axis, x, y, z), Dot(axis + 3, x, y, z), Dot(axis + 6, x, y, z)};
        };
        const std::vector<float> w1 = world(camera_point[0], camera_point[1], camera_point[2]), w0 = world(0, 0, 0);
        ASSERT_EQ(normalised, (std::vector<std::vector<float>>{{R(static_cast<double>(w1[0]) - w0[0]),
                                                                R(static_cast<double>(w1[1]) - w0[1]),
                                                                R(static_cast<double>(w1[2]) - w0[2])}}))
            << i;
        ASSERT_EQ(ReadGuestU32(out + 12), 0x0BAD000Cu);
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
        WriteWords(render_vtable + 148, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint32_t> line{c->ecx};
                       line.insert(line.end(), a.begin(), a.end());
                       lines.push_back(line);
                       return 0u;
                   }))});
        Fake(kLengthNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 seeds.push_back(ReadFloats(c->ecx, 3));
                 const double x = F(c->ecx), y = F(c->ecx + 4), z = F(c->ecx + 8), l = std::sqrt(x * x + y * y + z * z);
                 Floats(a[0], {R(x / l), R(y / l), R(z / l)});
                 return a[0];
             }));
        Fake(kSin, [](GuestContext* c) {
            guest::FpuPush(c, std::sin(static_cast<double>(F(c->esp + 4))));
            c->esp += 4;
        });
        Fake(kCos, [](GuestContext* c) {
            guest::FpuPush(c, std::cos(static_cast<double>(F(c->esp + 4))));
            c->esp += 4;
        });
    }
    // The line calls as they should be: this, the frame, the colour, the flags, from, to.
    std::vector<uint32_t> Line(const float from[3], const float to[3]) {
        return {render, frame, 0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004, 0xF1A90000,
                W(from[0]), W(from[1]), W(from[2]), W(to[0]), W(to[1]), W(to[2])};
    }
    void Circle(const float centre[3], float radius, int32_t count, uint32_t flag) {
        lines.clear();
        CallStdcall(kCircle, {frame, 0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004, 0xF1A90000, W(centre[0]),
                              W(centre[1]), W(centre[2]), W(radius), static_cast<uint32_t>(count), flag});
    }
    // The circle as described: V as the normalisation stores it, the angle rounded where it
    // is pushed, the points where they are pushed, everything else unrounded.
    std::vector<std::vector<uint32_t>> CircleModel(const float centre[3], float radius, int32_t count, uint32_t flag,
                                                   float actor) {
        const double l = std::sqrt(2.0);
        const float v[3] = {R(-1 / l), R(1 / l), 0};
        const double k = kEps;
        const double u[3] = {k * v[2] - v[1], v[0] - k * v[2], k * v[1] - k * v[0]};
        uint32_t n = static_cast<uint32_t>(count);
        // The ratio and the scaled radius are not stored before their compares: x87 precision.
        double a = static_cast<double>(actor) / radius;
        while (a < kCircleThreshold && static_cast<int32_t>(n) <= 255 && n != 0) n *= 2, a = 2.0 * a;
        const double s = kTurn / static_cast<int32_t>(n);
        double r = radius;
        if (flag != 0) {
            r = static_cast<double>(radius) * kScale * actor;
            if (r < radius) r = radius;
        }
        auto at = [&](double t, float* p) {
            const double sine = std::sin(static_cast<double>(R(t))), cosine = std::cos(static_cast<double>(R(t)));
            for (int j = 0; j < 3; ++j) p[j] = R(centre[j] + r * (u[j] * sine + v[j] * cosine));
        };
        std::vector<std::vector<uint32_t>> want;
        double t = 0;
        float p[3], q[3];
        at(t, p);
        for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
            t = t + s;
            at(t, q);
            want.push_back(Line(p, q));
            std::copy(q, q + 3, p);
        }
        return want;
    }
    std::vector<std::vector<uint32_t>> lines;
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
        EXPECT_EQ(lines, CircleModel(centre, r.radius, r.count, 0, r.actor));
    }
    EXPECT_EQ(seeds.back(), (std::vector<float>{-1, 1, 0}));
}

// A count of 0 stays 0 when doubled: with an actor word of 0 or below the ratio never
// reaches the threshold, and the circle still ends, drawing nothing.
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
                Circle(centre, 4, r.count, 1);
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
        ASSERT_EQ(lines, CircleModel(centre, r, n, flag, a)) << i;
        if (flag) (R(static_cast<double>(r) * kScale * a) < r ? kept : grew) = true;
    }
    EXPECT_TRUE(grew && kept);
    ExpectGuardWordsAboveSavedRegisters(12, 0x1a5460, -44);
}

// The rectangle in the plane the view shows: mode 13 x and y, 14 x and z, others y and z;
// the corners w (A + B ± U ± V), four lines closing it.
TEST_F(OutlineTest, TheBoxOutlineShowsTheTwoAxesOfTheView) {
    // Sums and differences that an f32 does not hold.
    const float a[3] = {1.1f, -2.3f, 3.7f}, b[3] = {977.3f, 4.9e-4f, -6.1f};
    for (int32_t mode : {13, 14, 15, 5}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        lines.clear();
        CallStdcall(kOutline, {frame, 0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004, 0xF1A90000, W(a[0]), W(a[1]),
                               W(a[2]), W(b[0]), W(b[1]), W(b[2])});
        const int first = mode == 13 || mode == 14 ? 0 : 1, second = mode == 13 ? 1 : 2;
        // S, U and V are not stored: only the corners, where they are pushed.
        double s[3], u[3] = {}, v[3] = {};
        for (int k = 0; k < 3; ++k) s[k] = static_cast<double>(a[k]) + b[k];
        u[first] = static_cast<double>(b[first]) - a[first];
        v[second] = static_cast<double>(b[second]) - a[second];
        const double signs[4][2] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
        float corners[4][3];
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k)
                corners[c][k] = R(kCorner * ((s[k] + signs[c][0] * u[k]) + signs[c][1] * v[k]));
        std::vector<std::vector<uint32_t>> want;
        for (int c = 0; c < 4; ++c) want.push_back(Line(corners[c], corners[(c + 1) % 4]));
        EXPECT_EQ(lines, want);
        // The axis the view looks along is not spread: every corner has w (A + B) there.
        const int ignored = 3 - first - second;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(corners[c][ignored], R(kCorner * s[ignored]));
    }
    // A box without extent in the shown axes: four lines of no length.
    Mode(13);
    lines.clear();
    CallStdcall(kOutline, {frame, 0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004, 0xF1A90000, W(a[0]), W(a[1]),
                           W(a[2]), W(a[0]), W(a[1]), W(b[2])});
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(std::vector<uint32_t>(line.begin() + 7, line.begin() + 10),
                                             std::vector<uint32_t>(line.begin() + 10, line.end()));
    ExpectGuardWordsAboveSavedRegisters(12, 0x1a5470, -40);
}

}  // namespace TW_TEST_FILE_ID

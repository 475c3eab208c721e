// The projected-texture polygon against the model of its description (surface_polygon_clip_
// model.h) on random quads and block polygons and on the described edge cases one by one (the
// quad inside unchanged, a vertex on a plane, a crossing on the last edge, a polygon clipped
// away, the surface actor's class, the screen clamps and row, the brightness bounds, the work
// guard bits), each call leaving alone what the model does not write; the fakes of the
// normalisation, the rotation, the crossing, the vertex projection and the square root
// follow those routines' models, the overlapping copy moves the bytes. The counts the 48-entry
// arrays cannot hold (where the routine does what the description leaves to it) are checked
// on their own.
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "frames_trees_calls.h"
#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"
#include "surface_polygon_clip_model.h"

namespace TW_TEST_FILE_ID {
using frames_trees_tests::ApplyModelledWrites;
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::OnlyCalls;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

constexpr uint32_t kBuild = 0x15e7c0;
constexpr uint32_t kMemCopy = 0x13580, kSqrt = 0x134a0, kRotate = 0x1c4a0, kSafeNormal = 0x57c50,
                   kLinePlane = 0x93b60, kProject = 0x1584f0, kRegister2044 = 0xb6a50, kLink2044 = 0xb68b0;
constexpr uint32_t kNormalOffset = 0x246a64, kZero = 0x22a038, kUnit = 0x22f1d4, kBaseWeight = 0x23f7b8,
                   kBrightnessWeight = 0x22f334, kRowBias = 0x297a4c, kIdentity = 0x2c51a8, kClassGlobal = 0x448ba4,
                   kGuardWord = 0x4776c0, kSineTable = 0x2c521c, kNormalThreshold = 0x2311d8,
                   kProjectRowBias = 0x29b498, kOutcodeTables = 0x25c740, kClipValues = 0x475420;
constexpr uint32_t kOutPointers = 0x475a40, kDistances = 0x475b00, kRecords = 0x475bc0, kBlockWorld = 0x477240,
                   kPolygon = 0x477480;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }

struct V {
    double x = 0, y = 0, z = 0;
};
struct Frame {
    V o, x, y, z;
};

class SurfacePolygonTest : public EngineFixture {
protected:
    // Image constants, each its own value.
    float offset = 0.0617523193f, zero = -0.0009765625f, unit = 1.09375f, base_weight = 0.0038910506f,
          brightness_weight = 0.4375f, row_bias = 0.49951172f;
    uint32_t frame = 0, projection = 0, model = 0, surface = 0, block = 0, owner = 0, actor = 0;
    uint32_t vectors = 0, points = 0, records = 0, out = 0, count = 0;
    struct Call {
        uint32_t return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Call> copies, projections, sqrts, rotations, crossings, registrations;
    std::vector<SeenCall> seen;
    uint32_t class_record = 0x00C1A550;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kNormalOffset, offset);
        WriteFloat(kZero, zero);
        WriteFloat(kUnit, unit);
        WriteFloat(kBaseWeight, base_weight);
        WriteFloat(kBrightnessWeight, brightness_weight);
        WriteFloat(kRowBias, row_bias);
        WriteDouble(kNormalThreshold, 1.0e-9);
        WriteFloat(kProjectRowBias, 0.5009765625f);
        // The projection's outcode bytes by the sign bits of its clip values: bottom, right,
        // top and left.
        WriteWords(kOutcodeTables, {0x2000, 0x0800, 0x1000, 0x0400});
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.25f * (i + 3));
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, F(std::sin(static_cast<double>(i) * (2 * M_PI / 0x4000))));
        WriteWords(kClassGlobal, {class_record});
        // Each record with a word of room either side, for the check of what the call leaves alone.
        frame = AllocData(364 + 8) + 4, projection = AllocData(80 + 8) + 4, model = AllocData(160 + 8) + 4,
        surface = AllocData(64 + 8) + 4, block = AllocData(16 + 4 * 64 + 8) + 4, owner = AllocData(1024 + 8) + 4,
        actor = AllocData(700 + 8) + 4, vectors = AllocData(12 * 4 + 8) + 4, points = AllocData(12 * 4 + 8) + 4,
        records = AllocData(16 * 64 + 8) + 4, out = AllocData(4 + 8) + 4, count = AllocData(4 + 8) + 4;
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(surface + 8, {2, 1});  // base point 2, normal 1
        WriteWords(projection + 48, {owner});
        // The callees as their models give them.
        Fake(kMemCopy, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 copies.push_back({ReadGuestU32(c->esp), a});
                 seen.push_back({"mem_copy", 0, a});
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kSqrt, [this](GuestContext* c) {
            const uint32_t arg = ReadGuestU32(c->esp + 4);
            sqrts.push_back({ReadGuestU32(c->esp), {arg}});
            guest::FpuPush(c, fm::vr::MathSqrt(AsFloat(arg)));
            c->esp += 4;
        });
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 seen.push_back({"vector3_safe_normal 0x57c50", 0, {}});
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 const uint32_t eax = fm::ModelVector3SafeNormal(m, c->ecx);
                 ApplyModelledWrites(w);
                 return eax;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotations.push_back({ReadGuestU32(c->esp), ReadWords(a[0], 3)});
                 seen.push_back({"coords48_rotate_yaw_pitch_roll 0x1c4a0", 0, a});
                 EXPECT_EQ(ReadWords(c->ecx, 12), ReadWords(kIdentity, 12));
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelCoords48RotateYawPitchRoll(m, c->ecx, a[0]);
                 ApplyModelledWrites(w);
                 return c->ecx;
             }));
        Fake(kLinePlane, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 crossings.push_back({ReadGuestU32(c->esp), a});
                 seen.push_back({"line_plane_intersection 0x93b60", 0, a});
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelLinePlaneIntersection(m, a[0], a[1], a[2], a[3]);
                 ApplyModelledWrites(w);
                 return a[0];
             }));
        Fake(kProject, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 projections.push_back({ReadGuestU32(c->esp), a});
                 seen.push_back({"view_project_point 0x1584f0", 0, a});
                 EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a5320u);
                 EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                 EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - 176);
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 const uint8_t code = fm::ModelViewProjectPoint(m, a[0], a[1], a[2], c->fpu_control);
                 ApplyModelledWrites(w);
                 return uint32_t{code};
             }));
        // The registration is cdecl with the class's package text (the caller removes it).
        Fake(kRegister2044, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 registrations.push_back({ReadGuestU32(c->esp), a});
                 seen.push_back({"class_register_actor2044 0xb6a50", 0, {}});
                 return class_record;
             }));
        Fake(kLink2044, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kClassGlobal)}});
                 seen.push_back({"class_link_actor2044 0xb68b0", 0, {}});
                 return 0u;
             }));
    }
    V Read(uint32_t a) {
        return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))};
    }
    void Write(uint32_t a, V v) { WriteWords(a, {Bits(F(v.x)), Bits(F(v.y)), Bits(F(v.z))}); }

public:
    // ---- the inputs ----
    struct Input {
        V corners[4], base, normal, origin;
        Frame into_world;
        std::vector<V> block;  // view-space points of the block's vertex records
        uint32_t actor_class = 0;  // 0: no surface actor
        int32_t actor_rotation[3] = {}, stored_rotation[3] = {};
        uint8_t base_brightness = 0;
        float brightness = 0, texture_scale = 1, perspective = 1, centre_x = 0, centre_y = 0;
        int32_t width = 640, height = 480;
        // The view's side-plane factors (left, top, right, bottom) for the projection.
        float sides[4] = {0.05f, 0.05f, 0.15625f, 0.1875f};
    };

protected:
    void Put(const Input& in) {
        for (int i = 0; i < 4; ++i) Write(projection + 12 * i, in.corners[i]);
        WriteWords(projection + 64, {uint32_t(in.stored_rotation[0]), uint32_t(in.stored_rotation[1]),
                                     uint32_t(in.stored_rotation[2])});
        Write(points + 24, in.base);
        Write(vectors + 12, in.normal);
        // The view: its origin, axes that look down the z axis, its side planes.
        Write(frame + 52, in.origin);
        Write(frame + 64, {1, 0, 0}), Write(frame + 76, {0, -1, 0}), Write(frame + 88, {0, 0, -1});
        for (uint32_t k = 0; k < 4; ++k) WriteWords(frame + 236 + 4 * k, {Bits(in.sides[k])});
        Write(frame + 100, in.into_world.o), Write(frame + 112, in.into_world.x), Write(frame + 124, in.into_world.y),
            Write(frame + 136, in.into_world.z);
        WriteWords(frame + 168, {uint32_t(in.width), uint32_t(in.height)});
        WriteWords(frame + 192, {Bits(in.centre_x), Bits(in.centre_y)});
        WriteWords(frame + 220, {Bits(in.perspective)});
        WriteWords(surface + 36, {in.actor_class ? actor : 0});
        WriteWords(actor + 36, {in.actor_class});
        WriteWords(actor + 632, {uint32_t(in.actor_rotation[0]), uint32_t(in.actor_rotation[1]),
                                 uint32_t(in.actor_rotation[2])});
        WriteGuestU8(owner + 900, in.base_brightness);
        WriteWords(owner + 852, {Bits(in.brightness)});
        WriteWords(owner + 824, {Bits(in.texture_scale)});
        WriteWords(block + 12, {uint32_t(in.block.size())});
        for (size_t k = 0; k < in.block.size() && k < 64; ++k) {
            WriteWords(block + 16 + 4 * uint32_t(k), {records + 16 * uint32_t(k)});
            Write(records + 16 * uint32_t(k), in.block[k]);
            WriteWords(records + 16 * uint32_t(k) + 12, {0x0BAD0000u + uint32_t(k)});
        }
    }
    // The class chain of an actor of class `k`: k, then k + 40 on.
    uint32_t ClassChain(std::vector<uint32_t> chain) {
        for (size_t i = 0; i < chain.size(); ++i)
            WriteWords(chain[i] + 40, {i + 1 < chain.size() ? chain[i + 1] : 0});
        return chain[0];
    }

    // Runs the routine on the input against the model: eax, the count and output words, the
    // static arrays, the records and every other word the model writes, and no other; the
    // calls of the normalisation, registration, rotation, crossing, moves and projections.
    struct Ran {
        uint32_t eax = 0, count = 0;
    };
    Ran Run(const Input& in, const char* what) {
        SCOPED_TRACE(what);
        Put(in);
        copies.clear(), projections.clear(), sqrts.clear(), rotations.clear(), crossings.clear(), seen.clear();
        WriteWords(out, {0x0DDBA11});
        WriteWords(count, {0xC0C0C0C0});
        fm::SurfacePolygonClipInputs inputs;
        inputs.registered_actor2044_class = class_record;
        inputs.control_word = ctx.fpu_control;
        const fm::ModelledRun want =
            fm::ModelSurfacePolygonClipBuild(frame, projection, model, surface, block, out, count, inputs);
        std::vector<GuestRange> ranges{{frame - 4, 364 + 8},       {projection - 4, 80 + 8},  {model - 4, 160 + 8},
                                       {surface - 4, 64 + 8},      {block - 4, 16 + 4 * 64 + 8},
                                       {owner + 820, 40},          {owner + 896, 8},           {actor + 32, 12},
                                       {actor + 628, 16},          {vectors - 4, 12 * 4 + 8},  {points - 4, 12 * 4 + 8},
                                       {records - 4, 16 * 64 + 8}, {out - 4, 4 + 8},          {count - 4, 4 + 8},
                                       {kOutPointers, 4 * 48},     {kDistances, 4 * 48},      {kRecords, 120 * 48},
                                       {kBlockWorld, 12 * 48},     {kPolygon, 12 * 48},       {kGuardWord, 4},
                                       {kClassGlobal, 4},          {kClipValues, 16},         {kIdentity, 48}};
        const GuestSnapshot before = SnapshotGuest(ranges);
        const uint32_t eax = CallThiscall(kBuild, 0x0E4DE4E4, {frame, projection, model, surface, block, out, count});
        EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        EXPECT_TRUE(CallsAsModelled(seen, OnlyCalls(want.calls, {"vector3_safe_normal 0x57c50",
                                                                 "class_register_actor2044 0xb6a50",
                                                                 "class_link_actor2044 0xb68b0",
                                                                 "coords48_rotate_yaw_pitch_roll 0x1c4a0",
                                                                 "line_plane_intersection 0x93b60", "mem_copy",
                                                                 "view_project_point 0x1584f0"})));
        for (const Call& c : projections) EXPECT_EQ(c.return_address, 0x15edcbu);
        for (size_t i = 0; i < sqrts.size(); ++i) EXPECT_EQ(sqrts[i].return_address, i % 2 ? 0x15f0b6u : 0x15efa4u);
        for (const Call& c : crossings) EXPECT_EQ(c.return_address, 0x15eb6bu);
        return {eax, ReadGuestU32(count)};
    }
};

V R(V a) { return {F(a.x), F(a.y), F(a.z)}; }

// A square quad of side 2a around the origin in z = 0, the view point above it, and a
// convex block polygon around (cx, cy) in z = 0 (its view-space points through an arbitrary
// frame): the winding decides which side of each edge is kept.
SurfacePolygonTest::Input Scene(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    SurfacePolygonTest::Input in;
    const double a = 4 + 2 * u(rng);
    in.corners[0] = {-a + u(rng) * 0.5, -a, u(rng) * 0.1};
    in.corners[1] = {a, -a + u(rng) * 0.5, u(rng) * 0.1};
    in.corners[2] = {a, a, u(rng) * 0.1};
    in.corners[3] = {-a, a + u(rng) * 0.5, u(rng) * 0.1};
    in.base = {u(rng) * 0.5, u(rng) * 0.5, u(rng) * 0.1};
    in.normal = {u(rng) * 0.1, u(rng) * 0.1, 1};
    in.origin = {u(rng) * 3, u(rng) * 3, 40 + 10 * u(rng)};
    // view space -> world: a turn about z and an origin.
    const double t = u(rng) * M_PI;
    in.into_world = Frame{R({u(rng), u(rng), u(rng) * 0.1}), R({std::cos(t), std::sin(t), 0}),
                          R({-std::sin(t), std::cos(t), 0}), R({0, 0, 1})};
    const int n = 3 + int(rng() % 6);
    const double cx = u(rng) * 6, cy = u(rng) * 6, r = 3 + 5 * (u(rng) + 1);
    const double turn = u(rng), sense = (rng() % 5) ? 1 : -1;
    for (int k = 0; k < n; ++k) {
        const double ang = turn + sense * 2 * M_PI * k / n;
        const V world{cx + r * std::cos(ang), cy + r * std::sin(ang), u(rng) * 0.05};
        // The view-space point whose image through into_world is `world`: p = o + the
        // transposed axes applied to world.
        const Frame& f = in.into_world;
        in.block.push_back({f.o.x + f.x.x * world.x + f.y.x * world.y + f.z.x * world.z,
                            f.o.y + f.x.y * world.x + f.y.y * world.y + f.z.y * world.z,
                            f.o.z + f.x.z * world.x + f.y.z * world.y + f.z.z * world.z});
    }
    in.base_brightness = static_cast<uint8_t>(rng() % 256);
    in.brightness = F(u(rng) * 2);
    in.texture_scale = F(0.5 + (u(rng) + 1));
    in.perspective = F(300 + 100 * u(rng));
    in.centre_x = F(320 + u(rng)), in.centre_y = F(240 + u(rng));
    in.width = 600 + int(rng() % 80), in.height = 400 + int(rng() % 80);
    // Side planes that leave some vertices of the quad outside the view.
    in.sides[0] = F(0.04 + 0.04 * (u(rng) + 1)), in.sides[1] = F(0.04 + 0.04 * (u(rng) + 1));
    return in;
}

// Random scenes against the model, with and without an Actor2044 surface actor; each kind
// of outcome reached (kept whole, cut, clipped away), and vertices off the screen.
TEST_F(SurfacePolygonTest, RandomScenesAgreeWithTheModel) {
    std::mt19937 rng(0x15E7C0);
    const uint32_t derived = AllocData(64), other = AllocData(64);
    ClassChain({derived, class_record});
    ClassChain({other, AllocData(64)});
    int kept = 0, cut = 0, gone = 0, off_screen = 0;
    for (int round = 0; round < 1500; ++round) {
        Input in = Scene(rng);
        const int kind = int(rng() % 3);
        in.actor_class = kind == 0 ? 0 : kind == 1 ? derived : other;
        for (int i = 0; i < 3; ++i)
            in.actor_rotation[i] = int32_t(rng() % 20000) - 10000, in.stored_rotation[i] = int32_t(rng() % 20000);
        const Ran got = Run(in, "random");
        if (HasFailure()) FAIL() << "round " << round;
        gone += got.eax == 0, kept += got.eax == 4 && crossings.empty(), cut += !crossings.empty();
        for (uint32_t h = 0; h < got.eax; ++h) off_screen += ReadGuestU8(kRecords + 120 * h + 12) != 0;
    }
    EXPECT_GT(kept, 50);
    EXPECT_GT(cut, 200);
    EXPECT_GT(gone, 50);
    EXPECT_GT(off_screen, 500);
}

// Inputs that separate the plane's and the screen values' rounding points: block edges and
// view points far from the quad (the plane normal's products and the distances cancel), and
// projection scales whose f32 is not the quotient.
TEST_F(SurfacePolygonTest, SeparatingScenesAgreeWithTheModel) {
    SeparatingInputs sep(0x15eb6b);
    SCOPED_TRACE(sep.seed);
    std::mt19937 rng(0x15eb6c);
    for (int round = 0; round < 300; ++round) {
        Input in = Scene(rng);
        const double far = std::ldexp(1.0, 10 + sep.Index(10));
        in.origin = {in.origin.x + far * sep.Between(-1, 1), in.origin.y + far * sep.Between(-1, 1), in.origin.z * far};
        for (V& p : in.block) p = {p.x + sep.Ordinary(-20, -8), p.y + sep.Ordinary(-20, -8), p.z};
        in.perspective = sep.Ordinary(4, 10);
        Run(in, "separating");
        if (HasFailure()) FAIL() << "round " << round;
    }
}

// A block around the whole quad keeps the four vertices as placed (no crossing, no move);
// one edge through the quad adds its two crossings and drops the corner behind it, the
// moves going through mem_copy (the removal's even when nothing follows); a quad wholly
// behind one edge gives 0, the count 0 and the output address untouched.
TEST_F(SurfacePolygonTest, WholeQuadOneCutAndClippedAway) {
    std::mt19937 rng(1);
    Input in = Scene(rng);
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    in.base = {0, 0, 0}, in.normal = {0, 0, 1}, in.origin = {0, 0, 50};
    in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.block = {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}};
    EXPECT_EQ(Run(in, "whole").eax, 4u);
    EXPECT_TRUE(crossings.empty());
    EXPECT_TRUE(copies.empty());

    // A triangle whose first edge, on y = x + 7, cuts corner 3 (-4, 4) off.
    in.block = {{-30, -23, 0}, {20, -23, 0}, {20, 27, 0}};
    EXPECT_EQ(Run(in, "cut").eax, 5u);
    EXPECT_EQ(crossings.size(), 2u);
    std::vector<uint32_t> copy_returns;
    for (const Call& c : copies) copy_returns.push_back(c.return_address);
    // The crossing after corner 2 goes in before corner 3 (moved up one); the one on the
    // last edge (corner 3 to corner 0) is appended at the end, nothing moved; corner 3, now
    // fifth of six, is removed with the last one moved down.
    EXPECT_EQ(copy_returns, (std::vector<uint32_t>{0x15ebb0, 0x15ebd2, 0x15ec76, 0x15ec9a}));
    EXPECT_EQ(copies[0].args, (std::vector<uint32_t>{0x475b00 + 16, 0x475b00 + 12, 4}));
    EXPECT_EQ(copies[1].args, (std::vector<uint32_t>{0x477480 + 48, 0x477480 + 36, 12}));
    EXPECT_EQ(copies[2].args, (std::vector<uint32_t>{0x475b00 + 16, 0x475b00 + 20, 4}));
    EXPECT_EQ(copies[3].args, (std::vector<uint32_t>{0x477480 + 48, 0x477480 + 60, 12}));

    in.block = {{-20, -20, 0}, {20, -20, 0}, {20, -10, 0}, {-20, -10, 0}};  // the quad beyond one edge
    EXPECT_EQ(Run(in, "clipped away").eax, 0u);
    EXPECT_EQ(ReadGuestU32(count), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u) << "the output address is untouched";
    EXPECT_TRUE(projections.empty());
}

// A quad vertex exactly on an edge plane (distance = the zero constant) stays and causes no
// crossing; one step further off it is cut.
TEST_F(SurfacePolygonTest, AVertexOnAPlaneStays) {
    std::mt19937 rng(2);
    Input in = Scene(rng);
    in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.base = {0, 0, 0}, in.normal = {0, 0, 0};  // N stays 0: the polygon is the corners
    // The view point 1/64 above the block's first edge, (-32, 0) to (32, 0): its plane has
    // m = (0, 1, 0) and d = 0, so a vertex's distance is exactly its y. The other edges lie
    // far out.
    in.origin = {0, 0, 0.015625};
    in.block = {{-32, 0, 0}, {32, 0, 0}, {32, 64, 0}, {-32, 64, 0}};
    for (float y0 : {zero, std::nextafter(zero, -1.0f)}) {
        in.corners[0] = {-3, y0, 0}, in.corners[1] = {3, 2, 0}, in.corners[2] = {3, 5, 0}, in.corners[3] = {-3, 5, 0};
        const Ran got = Run(in, y0 == zero ? "on the plane" : "just off it");
        EXPECT_EQ(crossings.size(), y0 == zero ? 0u : 2u);
        EXPECT_EQ(got.count, y0 == zero ? 4u : 5u);
    }
}

// The surface actor's class: the corners turned (the actor's rotation less the stored one)
// only when its chain holds the Actor2044 class; a null class global is registered and
// linked first (the link seeing the stored record).
TEST_F(SurfacePolygonTest, OnlyAnActor2044TurnsTheCorners) {
    std::mt19937 rng(3);
    Input in = Scene(rng);
    in.actor_rotation[0] = 100, in.actor_rotation[1] = 9000, in.actor_rotation[2] = -7;
    in.stored_rotation[0] = 40, in.stored_rotation[1] = -1000, in.stored_rotation[2] = 5;
    const uint32_t middle = AllocData(64), derived = AllocData(64), unrelated = AllocData(64);
    ClassChain({derived, middle, class_record});
    ClassChain({unrelated, AllocData(64)});
    in.actor_class = derived;
    Run(in, "derived");
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0].args, (std::vector<uint32_t>{60, 10000, uint32_t(-12)}));
    EXPECT_EQ(rotations[0].return_address, 0x15e96fu);
    EXPECT_TRUE(registrations.empty());
    in.actor_class = unrelated;
    Run(in, "not an Actor2044");
    EXPECT_TRUE(rotations.empty());
    in.actor_class = 0;
    Run(in, "no actor");
    EXPECT_TRUE(rotations.empty());

    WriteWords(kClassGlobal, {0});
    in.actor_class = derived;
    Run(in, "registered first");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].return_address, 0x15e8f2u);
    EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(registrations[1].return_address, 0x15e8feu);
    EXPECT_EQ(registrations[1].args, (std::vector<uint32_t>{class_record}));
}

// Off-screen vertices: x and y held to [zero constant, size - 1] (below gives the constant,
// not below the bound or unordered gives the bound), the row from the unclamped y; the
// brightness 0.0 below the zero constant, t below the unit, else (also unordered) the unit
// constant, the upper bound. The work arrays' guard bits are set, the word's other bits kept.
TEST_F(SurfacePolygonTest, ScreenClampsBrightnessAndGuardBits) {
    WriteWords(kGuardWord, {0x80000010});
    std::mt19937 rng(4);
    Input in = Scene(rng);
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    in.block = {};  // nothing clipped
    struct Row {
        float centre_x, centre_y, brightness;
        uint8_t base;
    } rows[] = {
        {-1e6f, -1e6f, -10.0f, 0},      // below zero: the zero constant; brightness 0.0
        {1e6f, 1e6f, 0.0f, 255},        // above the size: size - 1
        {std::nanf(""), 320.0f, std::nanf(""), 7},
        {319.5f, 239.5f, 4.0f, 0},      // t over the unit: the unit constant
        {319.5f, 239.5f, 0.25f, 3},
    };
    for (const Row& r : rows) {
        in.centre_x = r.centre_x, in.centre_y = r.centre_y, in.brightness = r.brightness, in.base_brightness = r.base;
        Run(in, "row");
        if (r.brightness == 4.0f) EXPECT_EQ(ReadGuestU32(kRecords + 68), Bits(unit)) << "the upper bound is the unit constant";
    }
    EXPECT_EQ(ReadGuestU32(kGuardWord), 0x80000017u);
    // The unit bound exactly (0.4375 x 2.5 = 1.09375): t = unit gives the bound, one step below t.
    for (float b : {2.5f, std::nextafter(2.5f, 0.0f)}) {
        in.base_brightness = 0, in.brightness = b;
        Run(in, "bound");
    }
}

// No input is tested: a corner 1 equal to corner 0 gives an edge of length 0 (its unit
// vector and u undefined), an owner's texture scale of 0 infinite coordinates; the polygon,
// its count and the other record words are as usual.
TEST_F(SurfacePolygonTest, DegenerateQuadEdgeAndZeroScaleGiveNonFiniteCoordinates) {
    std::mt19937 rng(6);
    Input in = Scene(rng);
    in.block = {};
    in.corners[1] = in.corners[0];
    ASSERT_EQ(Run(in, "corner 1 on corner 0").eax, 4u);
    for (uint32_t h = 0; h < 4; ++h) {
        EXPECT_TRUE(std::isnan(AsFloat(ReadGuestU32(kRecords + 120 * h + 104)))) << h;
        EXPECT_TRUE(std::isfinite(AsFloat(ReadGuestU32(kRecords + 120 * h + 108)))) << h;
    }
    in = Scene(rng);
    in.block = {};
    in.texture_scale = 0;
    Run(in, "texture scale 0");
    for (uint32_t h = 0; h < 4; ++h) EXPECT_TRUE(std::isinf(AsFloat(ReadGuestU32(kRecords + 120 * h + 104)))) << h;
}

// The counts the 48-entry arrays cannot hold: a block of 49 or 60 vertices, and a crossing
// that would be the polygon's 49th vertex, are refused (eax and the count 0, the output
// address untouched, nothing written past the arrays); 48 fit (and agree with the model).
TEST_F(SurfacePolygonTest, CountsTheArraysCannotHoldAreRefused) {
    std::mt19937 rng(5);
    Input in = Scene(rng);
    in.origin = {0, 0, 50}, in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.base = {0, 0, 0}, in.normal = {0, 0, 1};
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    // The guard word lies right after the last array: the faithful path would overwrite it.
    WriteWords(kGuardWord, {0x5A5A5A58});
    auto regular = [](int n, double r) {
        std::vector<V> b;
        for (int k = 0; k < n; ++k) b.push_back({r * std::cos(2 * M_PI * k / n), r * std::sin(2 * M_PI * k / n), 0});
        return b;
    };
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        Put(in);
        copies.clear(), projections.clear();
        WriteWords(out, {0x0DDBA11});
        WriteWords(count, {0xC0C0C0C0});
        EXPECT_EQ(CallThiscall(kBuild, 0x0E4DE4E4, {frame, projection, model, surface, block, out, count}), 0u);
        EXPECT_EQ(ReadGuestU32(count), 0u);
        EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u);
        EXPECT_TRUE(projections.empty());
        EXPECT_EQ(ReadGuestU32(kGuardWord), 0x5A5A5A5Fu);
    };
    in.block = regular(48, 40);
    Run(in, "48 fit");
    EXPECT_EQ(ReadGuestU32(kGuardWord), 0x5A5A5A5Fu);
    for (int n : {49, 60}) {
        in.block = regular(n, 40);
        refused("a block too large");
    }
    // A 48-gon just inside the quad's corners cuts each corner: the crossings grow the
    // polygon past 48 before the removals.
    in.block = regular(48, 3.9);
    refused("a crossing too many");
    auto inside_an_array = [](uint32_t to, uint32_t bytes) {
        return (to >= 0x475b00 && to + bytes <= 0x475b00 + 4 * 48) || (to >= 0x477480 && to + bytes <= 0x477480 + 12 * 48);
    };
    ASSERT_FALSE(copies.empty());
    for (const Call& c : copies) EXPECT_TRUE(inside_an_array(c.args[0], c.args[2])) << c.args[0] << " " << c.args[2];
}

}  // namespace TW_TEST_FILE_ID

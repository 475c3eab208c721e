// The collision mesh's line check, its swept-box walk with the slab tests and its ray walk:
// bit for bit against their descriptions' formulas evaluated here (double, rounded to f32 at
// each store) on seeded random moves, triangles and matrices, and the descriptions' edge
// rows (the walk each extent picks, the tie-break, the clamps, edges and planes touched
// exactly, the zero normal, the leaf filters, bad trees), the secondary entries and the guard.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "geometry_fixture.h"
#include "guest/engine/meshes/geometry_math.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;

constexpr uint32_t kSlab = 0xfde40, kAabb = 0xfe370, kTriangle = 0xfe730, kTriangleApproach = 0xfefda,
                   kRayNode = 0xfdfc0, kRayNodeLoaded = 0xfdfd4, kLineNode = 0xff100, kLineCheck = 0xff3e0;
constexpr uint32_t kLineCheckName = 0x253058;

// ---- models ----

struct Context {
    M4 m{};
    V3 start{}, end{}, delta{}, direction{}, reciprocal{}, extent{};
    uint32_t owner = 0;
    float clearance = 0;
};
Context MakeContext(const M4& m, const V3& start, const V3& end, const V3& extent, uint32_t owner, const ImageConstants& k) {
    Context c{m, start, end, Sub(end, start), {}, {}, extent, owner, 0};
    c.direction = LengthNormalize(c.delta, k);
    for (int i = 0; i < 3; ++i) c.reciprocal[i] = R(k.unit / double{c.delta[i]});
    return c;
}

struct Interval {
    float entry = 0, exit = 0;
    V3 normal{};
};
bool ModelSlab(const V4& n, const V3& p, const V3& d, const V3& e, Interval& iv, const ImageConstants& k) {
    const double r = SignAbs(double{n[0]} * e[0], k) + SignAbs(double{n[1]} * e[1], k) + SignAbs(double{n[2]} * e[2], k);
    const double d1 = Dot(Xyz(n), p) - n[3];
    const double d2 = double{n[0]} * (double{p[0]} + d[0]) + double{n[1]} * (double{p[1]} + d[1]) +
                      double{n[2]} * (double{p[2]} + d[2]) - n[3];
    const double rate = d1 - d2;
    double num = d1 - r;
    if (rate > k.sign && !(num < -r) && num < k.sign) num = k.sign;
    const double t = num / rate;
    if (rate < k.moving_out) {
        if (t < iv.exit) iv.exit = R(t);
    } else if (rate > k.tolerance) {
        if (t > iv.entry) {
            iv.entry = R(t);
            iv.normal = Xyz(n);
        }
    } else if (d1 > r && d2 > r) {
        return false;
    }
    return iv.entry < iv.exit;
}
bool ModelAabb(const Box& b, const V3& s, const V3& d, const V3& e, Interval& iv, const ImageConstants& k) {
    const std::array<V4, 6> faces{V4{-1, 0, 0, -b.min[0]}, V4{0, -1, 0, -b.min[1]}, V4{0, 0, -1, -b.min[2]},
                                  V4{1, 0, 0, b.max[0]},   V4{0, 1, 0, b.max[1]},   V4{0, 0, 1, b.max[2]}};
    for (const V4& f : faces)
        if (!ModelSlab(f, s, d, e, iv, k)) return false;
    return true;
}

// The swept-box triangle test; `from_approach` starts at step 8 with the plane and the hit
// normal as given.
bool ModelTriangle(const NodeSpec& node, const Context& c, Interval& iv, float& clearance, const ImageConstants& k) {
    const V4 p = PlaneThroughMatrix(node.plane, c.m, k);
    const V3 n = Xyz(p);
    std::array<V3, 3> v;
    Box t;
    for (int i = 0; i < 3; ++i) {
        v[i] = Xyz(TransformVec4(c.m, {node.corners[i][0], node.corners[i][1], node.corners[i][2], k.unit}));
        AddPoint(t, v[i]);
    }
    if (!ModelAabb(t, c.start, c.delta, c.extent, iv, k)) return false;
    if (!ModelSlab(p, c.start, c.delta, c.extent, iv, k)) return false;
    if (!ModelSlab({-p[0], -p[1], -p[2], -p[3]}, c.start, c.delta, c.extent, iv, k)) return false;
    const double cc = k.sign;
    for (int i = 0; i < 3; ++i) {
        const V3 d = Sub(v[(i + 1) % 3], v[i]), s = CrossOf(n, d);
        auto slab = [&](V3 a) {
            if (Dot(a, s) < cc) a = Scaled(a, k.reverse);
            const double g = k.edge_back;
            const double w = double{a[0]} * (v[i][0] - g * a[0]) + double{a[1]} * (v[i][1] - g * a[1]) +
                             double{a[2]} * (v[i][2] - g * a[2]);
            return ModelSlab({a[0], a[1], a[2], R(w)}, c.start, c.delta, c.extent, iv, k);
        };
        auto by_root = [&](const V3& x) { return Scaled(x, k.unit / std::sqrt(double{R(SquaredLength(x))})); };
        if (!slab(by_root({R(cc * d[2] - cc * d[1]), R(cc * d[0] - d[2]), R(d[1] - cc * d[0])}))) return false;
        if (!slab(by_root({R(d[2] - cc * d[1]), R(cc * d[0] - cc * d[2]), R(cc * d[1] - d[0])}))) return false;
        if (!slab(NormalUnchecked({R(cc * d[2] - d[1]), R(d[0] - cc * d[2]), R(cc * d[1] - cc * d[0])}, k))) return false;
    }
    if (k.always_triangle_normal || (iv.normal[0] == k.sign && iv.normal[1] == k.sign && iv.normal[2] == k.sign))
        iv.normal = n;
    const V3 dir = LengthNormalize(c.delta, k);
    if (-Dot(dir, iv.normal) < k.min_approach) return false;
    const V3 pos{R(c.start[0] + double{c.delta[0]} * iv.entry), R(c.start[1] + double{c.delta[1]} * iv.entry),
                 R(c.start[2] + double{c.delta[2]} * iv.entry)};
    const double radius = SignAbs(double{c.extent[0]} * n[0], k) + SignAbs(double{c.extent[1]} * n[1], k) +
                          SignAbs(double{c.extent[2]} * n[2], k);
    const double v_ratio = (Dot(n, pos) - p[3]) / radius;
    clearance = R(v_ratio);
    if (iv.normal[2] > k.band_top && v_ratio < k.min_floor_clearance) return false;
    return true;
}

struct Owner {
    uint32_t flags = 0, skipped_material = 0;
};
struct Result {
    uint32_t actor = 0, primitive = 0, item = 0xFFFFFFFF;
    V3 location{}, normal{};
    float time = 0;
};
bool SkippedBySlope(uint32_t flags, const NodeSpec& node, const ImageConstants& k) {
    if ((flags & 6) == 0) return false;
    const double z = node.plane[2];
    const bool wall = z <= k.band_top && z >= k.band_bottom;
    return (flags & (wall ? 4u : 2u)) != 0;
}

struct Walks {
    std::vector<NodeSpec> nodes;
    std::vector<uint32_t> materials;
    Owner owner;
    const ImageConstants& k;
    std::vector<int> zero_normals;
    int depth = 0;

    bool Line(uint32_t i, Result& r, Context& c) {
        if (i >= nodes.size() || depth >= static_cast<int>(nodes.size())) return false;
        ++depth;
        const bool hit = LineAt(i, r, c);
        --depth;
        return hit;
    }
    bool LineAt(uint32_t i, Result& r, Context& c) {
        const NodeSpec& node = nodes[i];
        double window = double{r.time} + k.tolerance;
        if (window > k.unit) window = k.unit;
        Box b = BoxThroughMatrix(node.box, c.m);
        for (int a = 0; a < 3; ++a) {
            b.min[a] = R(double{b.min[a]} - c.extent[a]);
            b.max[a] = R(double{b.max[a]} + c.extent[a]);
        }
        if (!SegmentMeetsBox(b, c.start, c.delta, c.reciprocal, k)) return false;
        if (!node.children.empty()) {
            bool hit = false;
            for (uint32_t child : node.children) hit |= Line(child, r, c);
            return hit;
        }
        if ((owner.flags & 0x2000) && node.section < materials.size() && materials[node.section] == owner.skipped_material)
            return false;
        if (SkippedBySlope(owner.flags, node, k)) return false;
        Interval iv{0, R(window), {0, 0, 0}};
        float v = 0;
        if (!ModelTriangle(node, c, iv, v, k)) return false;
        if (!(double{r.time} == k.no_hit_yet) && SignAbs(R(double{iv.entry} - r.time), k) < k.tie && v < c.clearance)
            return false;
        if (iv.normal == V3{0, 0, 0}) {
            zero_normals.push_back(static_cast<int>(i));
            iv.normal = {0, 0, 1};
        }
        r.normal = LengthNormalize(iv.normal, k);
        r.time = iv.entry;
        r.item = i;
        c.clearance = v;
        return true;
    }
    bool Ray(uint32_t i, Result& r, const Context& c) {
        if (i >= nodes.size() || depth >= static_cast<int>(nodes.size())) return false;
        ++depth;
        const bool hit = RayAt(i, r, c);
        --depth;
        return hit;
    }
    bool RayAt(uint32_t i, Result& r, const Context& c) {
        const NodeSpec& node = nodes[i];
        if (!SegmentMeetsBox(node.box, c.start, c.delta, c.reciprocal, k)) return false;
        if (!node.children.empty()) {
            bool hit = false;
            for (uint32_t child : node.children) hit |= Ray(child, r, c);
            return hit;
        }
        if (SkippedBySlope(owner.flags, node, k)) return false;
        const V3 at = LinePlaneIntersection(c.start, c.end, node.plane);
        const float t = R(((double{at[0]} - c.start[0]) * c.delta[0] + (double{at[1]} - c.start[1]) * c.delta[1] +
                           (double{at[2]} - c.start[2]) * c.delta[2]) /
                          Dot(c.delta, c.delta));
        if (t < k.sign || t > k.unit) return false;
        if (r.actor != 0 && !(t < r.time)) return false;
        const V3 n = Xyz(node.plane);
        std::array<V4, 3> planes;
        for (int e = 0; e < 3; ++e) {
            const V3& vk = node.corners[e];
            const V3 s = LengthNormalize(CrossOf(n, Sub(node.corners[(e + 1) % 3], vk)), k);
            planes[e] = {s[0], s[1], s[2], R(Dot(s, vk))};
        }
        for (const V4& p : planes)
            if (!(Dot(Xyz(p), at) - p[3] < k.sign)) return false;
        r.location = TransformPoint(c.m, at);
        r.normal = Xyz(TransformVec4(c.m, {n[0], n[1], n[2], 0.0f}));
        SafeNormal(r.normal, k);
        r.actor = c.owner;
        r.time = t;
        r.item = i;
        return true;
    }
};

struct LineCheckTest : GeometryFixture {
    std::mt19937 rng{2071260};
    M4 to_world{}, to_mesh{};
    uint32_t owner = 0;
    std::vector<uint32_t> slot42_buffers;
    float Random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    V3 RandomV3(float r) { return {Random(-r, r), Random(-r, r), Random(-r, r)}; }

    void SetUp() override {
        GeometryFixture::SetUp();
        for (int i = 0; i < 4; ++i) to_world[5 * i] = to_mesh[5 * i] = 1;
        owner = AllocData(1080);
        const uint32_t vtable = AllocData(4 * 48);
        WriteWords(owner, {vtable});
        WriteGuestU32(vtable + 4 * 41, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          PassHostGuardsAt(c, 41);
                          WriteBytes(a[0], to_world.data(), 64);
                          return a[0];
                      })));
        WriteGuestU32(vtable + 4 * 42, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          slot42_buffers.push_back(a[0]);
                          WriteBytes(a[0], to_mesh.data(), 64);
                          return a[0];
                      })));
    }
    void SetOwner(const Owner& o, uint32_t mesh) {
        WriteGuestU32(owner + 448, o.flags);
        WriteGuestU32(owner + 768, o.skipped_material);
        WriteGuestU32(owner + 776, mesh);
    }
    uint32_t PutContext(const Context& c) {
        const uint32_t a = Scratch(144);
        WriteBytes(a, c.m.data(), 64);
        for (const auto& [offset, v] : {std::pair{64u, c.start}, {76u, c.end}, {88u, c.delta}, {100u, c.direction},
                                        {112u, c.reciprocal}, {124u, c.extent}})
            SetV3(a + offset, v);
        WriteGuestU32(a + 136, c.owner);
        WriteGuestU32(a + 140, Bits(c.clearance));
        return a;
    }
    uint32_t PutResult(const Result& r) {
        const uint32_t a = Scratch(48);
        for (uint32_t i = 0; i < 44; ++i) WriteGuestU8(a + i, static_cast<uint8_t>(0xC0 + i));
        WriteGuestU32(a + 4, r.actor);
        SetV3(a + 8, r.location);
        SetV3(a + 20, r.normal);
        WriteGuestU32(a + 32, r.primitive);
        WriteGuestU32(a + 36, Bits(r.time));
        WriteGuestU32(a + 40, r.item);
        return a;
    }
    void ExpectResult(uint32_t a, const Result& r, int n) {
        EXPECT_EQ(ReadGuestU32(a + 4), r.actor) << n;
        EXPECT_TRUE(SameBits(GetV3(a + 8), r.location)) << n;
        EXPECT_TRUE(SameBits(GetV3(a + 20), r.normal)) << n;
        EXPECT_EQ(ReadGuestU32(a + 32), r.primitive) << n;
        EXPECT_EQ(ReadGuestU32(a + 36), Bits(r.time)) << n << " " << F(ReadGuestU32(a + 36)) << " " << r.time;
        EXPECT_EQ(ReadGuestU32(a + 40), r.item) << n;
        EXPECT_EQ(ReadGuestU32(a), 0xC3C2C1C0u) << n;  // +0 (next) never written
    }
    // The method: this-call (result, owner, end, start, extent, a word), ret 48.
    uint32_t Check(uint32_t mesh, uint32_t result, const V3& start, const V3& end, const V3& extent) {
        return CallThiscall(kLineCheck, mesh, {result, owner, Bits(end[0]), Bits(end[1]), Bits(end[2]), Bits(start[0]),
                                               Bits(start[1]), Bits(start[2]), Bits(extent[0]), Bits(extent[1]),
                                               Bits(extent[2]), 0x0DDBA11u});
    }
    // The method as its description computes it.
    bool ModelCheck(Walks& walks, Result& r, const V3& start, const V3& end, const V3& extent, uint32_t mesh) {
        const bool zero = extent[0] == k.sign && extent[1] == k.sign && extent[2] == k.sign;
        Context c = zero ? MakeContext(to_world, TransformPoint(to_mesh, start), TransformPoint(to_mesh, end), extent, owner, k)
                         : MakeContext(to_world, start, end, extent, owner, k);
        r.time = 1.0f;
        const bool hit = zero ? walks.Ray(0, r, c) : walks.Line(0, r, c);
        if (!hit) return false;
        r.actor = owner;
        r.primitive = mesh;
        double time = r.time - k.back_off / std::sqrt(double{R(SquaredLength(c.delta))});
        if (time < k.sign)
            time = k.sign;
        else if (!(time < k.unit))
            time = k.unit;
        r.time = R(time);
        for (int i = 0; i < 3; ++i) r.location[i] = R(start[i] + (double{end[i]} - start[i]) * r.time);
        return true;
    }
    // The slab test with its 13 words by value, ecx = the hit normal, edx = the entry time,
    // esi = the exit time; the caller removes the 52 bytes.
    void RunSlab(const std::vector<uint32_t>& words, uint32_t normal, uint32_t entry, uint32_t exit) {
        PrepareCall({});
        for (auto it = words.rbegin(); it != words.rend(); ++it) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, *it);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
        const uint32_t call_esp = ctx.esp;
        ctx.ecx = normal;
        ctx.edx = entry;
        ctx.esi = exit;
        LookupGuestFunction(kSlab)(&ctx);
        EXPECT_EQ(ctx.esp, call_esp + 4);
        EXPECT_EQ(ctx.esi, exit);
    }
    M4 NearIdentity(float noise, float shift) {
        M4 m;
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0 ? 1.0f : 0.0f) + Random(-noise, noise);
        for (int i = 12; i < 15; ++i) m[i] = Random(-shift, shift);
        m[3] = m[7] = m[11] = 0;
        m[15] = 1;
        return m;
    }
    // A triangle about `centre`, of size about `size`.
    NodeSpec TriangleNear(const V3& centre, float size) {
        auto corner = [&] {
            const V3 o = RandomV3(size);
            return V3{R(double{centre[0]} + o[0]), R(double{centre[1]} + o[1]), R(double{centre[2]} + o[2])};
        };
        const V3 a = corner(), b = corner(), c = corner();  // in order: the arguments of a call have none
        return Leaf(a, b, c);
    }
    // A root over `count` triangles about random points of the move, their sections 0, 1, ...
    std::vector<NodeSpec> Along(const V3& start, const V3& end, uint32_t count) {
        std::vector<NodeSpec> nodes{{{}, {}, {}, {}}};
        for (uint32_t i = 0; i < count; ++i) {
            const float t = Random(0, 1);
            const V3 on{R(start[0] + t * (double{end[0]} - start[0])), R(start[1] + t * (double{end[1]} - start[1])),
                        R(start[2] + t * (double{end[2]} - start[2]))};
            nodes.push_back(TriangleNear(on, 1.5f));
            nodes.back().section = static_cast<uint8_t>(i);
            nodes[0].children.push_back(i + 1);
            for (const V3& v : nodes.back().corners) AddPoint(nodes[0].box, v);
        }
        return nodes;
    }
    static Box Around(const std::vector<NodeSpec>& nodes, std::initializer_list<uint32_t> which) {
        Box b;
        for (uint32_t i : which)
            for (const V3& v : nodes[i].corners) AddPoint(b, v);
        return b;
    }
};

// ---- the slab tests ----

TEST_F(LineCheckTest, SlabTestClipsTheIntervalByThePushedOutPlane) {
    int passes = 0;
    for (int n = 0; n < 3000; ++n) {
        ResetScratch();
        const V3 nv = n % 3 == 0 ? V3{0, 0, 1} : LengthNormalize(RandomV3(1), k);
        const V4 plane{nv[0], nv[1], nv[2], Random(-2, 2)};
        const V3 p = RandomV3(3), d = n % 7 == 0 ? V3{0, 0, 0} : RandomV3(4), e{Random(0, 1), Random(0, 1), Random(0, 1)};
        Interval iv{Random(-0.5f, 0.5f), Random(0.25f, 1.5f), {9, 9, 9}};
        const uint32_t normal = PutV3(iv.normal), entry = Scratch(4), exit = Scratch(4);
        WriteGuestU32(entry, Bits(iv.entry));
        WriteGuestU32(exit, Bits(iv.exit));
        std::vector<uint32_t> words{Bits(plane[0]), Bits(plane[1]), Bits(plane[2]), Bits(plane[3])};
        for (const V3* v : {&p, &d, &e})
            for (float f : *v) words.push_back(Bits(f));
        RunSlab(words, normal, entry, exit);
        const bool want = ModelSlab(plane, p, d, e, iv, k);
        ASSERT_EQ(ctx.eax, want ? 1u : 0u) << n;
        ASSERT_EQ(ReadGuestU32(entry), Bits(iv.entry)) << n;
        ASSERT_EQ(ReadGuestU32(exit), Bits(iv.exit)) << n;
        ASSERT_TRUE(SameBits(GetV3(normal), iv.normal)) << n;
        passes += want;
    }
    EXPECT_GT(passes, 300);
    EXPECT_LT(passes, 2700);
}

TEST_F(LineCheckTest, SlabEdgeRows) {
    // Plane z = 0 (normal +z), extent 0.5: the pushed-out half-space is z <= 0.5.
    struct Row {
        V3 p, d;
        float entry, exit;
        uint32_t want;
        float want_entry, want_exit;
    };
    const float c = k.sign;
    const std::vector<Row> rows{
        {{0, 0, 0.25f}, {0, 0, -1}, 0, 1, 1, c, 1},          // d1 in [0, r): enters at the reference, the start
        {{0, 0, -0.25f}, {0, 0, -1}, 0, 1, 1, 0, 1},         // behind the plane: a negative candidate
        {{0, 0, 2}, {0, 0, -3}, 0, 1, 1, 0.5f, 1},           // enters at (2 - 0.5) / 3
        {{0, 0, 2}, {1, 0, 0}, 0, 1, 0, 0, 1},               // parallel, wholly in front
        {{0, 0, 0.5f}, {1, 0, 0}, 0, 1, 1, 0, 1},            // parallel, touching (d = r)
        {{0, 0, -2}, {0, 0, 3}, 0, 1, 1, 0, 0.8333333f},     // moving out: the exit
        {{0, 0, 2}, {0, 0, -1.5f}, 0.75f, 1, 0, 1, 1},       // entry raised to the exit: no overlap
        {{0, 0, 0}, {0, 0, -1}, 0, 1, 1, c, 1},              // d1 exactly 0 counts as in front
        // Nearly parallel (rate 5 / 1024) from in front to within r: only both ends in front fail.
        {{0, 0, 0.50390625f}, {0, 0, -0.0048828125f}, 0, 1, 1, 0, 1},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Interval iv{rows[i].entry, rows[i].exit, {7, 7, 7}};
        const bool model = ModelSlab({0, 0, 1, 0}, rows[i].p, rows[i].d, {0.5f, 0.5f, 0.5f}, iv, k);
        const uint32_t normal = PutV3({7, 7, 7}), entry = PutV3({rows[i].entry, 0, 0}), exit = PutV3({rows[i].exit, 0, 0});
        std::vector<uint32_t> words{0, 0, Bits(1), 0};
        for (const V3& v : {rows[i].p, rows[i].d, V3{0.5f, 0.5f, 0.5f}})
            for (float f : v) words.push_back(Bits(f));
        RunSlab(words, normal, entry, exit);
        EXPECT_EQ(ctx.eax, rows[i].want) << i;
        EXPECT_EQ(model ? 1u : 0u, rows[i].want) << i;
        EXPECT_EQ(F(ReadGuestU32(entry)), iv.entry) << i;
        EXPECT_EQ(F(ReadGuestU32(exit)), iv.exit) << i;
        EXPECT_NEAR(iv.entry, rows[i].want_entry, 1e-6) << i;
        EXPECT_NEAR(iv.exit, rows[i].want_exit, 1e-6) << i;
    }
}

TEST_F(LineCheckTest, AabbTestRunsTheSixFacesAndStopsAtTheFirstFailure) {
    int passes = 0;
    for (int n = 0; n < 2000; ++n) {
        ResetScratch();
        const V3 a = RandomV3(2), b = RandomV3(2);
        Box box;
        AddPoint(box, a);
        AddPoint(box, b);
        const V3 s = RandomV3(4), d = RandomV3(5), e{Random(0, 0.6f), Random(0, 0.6f), Random(0, 0.6f)};
        Interval iv{0, 1, {0, 0, 0}};
        const uint32_t normal = PutV3(iv.normal), entry = PutV3({0, 0, 0}), exit = PutV3({1, 0, 0});
        PrepareCall({PutBox(box), PutV3(s), entry, normal});
        ctx.eax = exit;
        ctx.ebx = PutV3(d);
        ctx.edi = PutV3(e);
        const uint32_t ebx = ctx.ebx, edi = ctx.edi;
        calls.clear();
        LookupGuestFunction(kAabb)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 16);
        EXPECT_EQ(ctx.ebx, ebx);
        EXPECT_EQ(ctx.edi, edi);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        const bool want = ModelAabb(box, s, d, e, iv, k);
        ASSERT_EQ(ctx.eax, want ? 1u : 0u) << n;
        ASSERT_EQ(ReadGuestU32(entry), Bits(iv.entry)) << n;
        ASSERT_EQ(ReadGuestU32(exit), Bits(iv.exit)) << n;
        ASSERT_TRUE(SameBits(GetV3(normal), iv.normal)) << n;
        passes += want;
    }
    EXPECT_GT(passes, 100);
}

// ---- the swept-box triangle test ----

struct TriangleTest : LineCheckTest {
    // Calls the triangle test: ecx = the node, eax = the exit time; the caller pops 16.
    uint32_t RunTriangle(uint32_t node, uint32_t context, Interval& iv, uint32_t& clearance_word, uint32_t entry_point = kTriangle) {
        const uint32_t entry = PutV3({iv.entry, 0, 0}), exit = PutV3({iv.exit, 0, 0}), normal = PutV3(iv.normal),
                       clearance = PutV3({-99, 0, 0});
        PrepareCall({entry, normal, clearance, context});
        ctx.ecx = node;
        ctx.eax = exit;
        LookupGuestFunction(entry_point)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 16);
        ExpectKept();
        iv = {F(ReadGuestU32(entry)), F(ReadGuestU32(exit)), GetV3(normal)};
        clearance_word = ReadGuestU32(clearance);
        return ctx.eax;
    }
};

TEST_F(TriangleTest, MatchesTheFormulasOnRandomMoves) {
    // The second pass takes a sign reference and a reversing factor far from 0 and -1, so that
    // the edge axes' factor decides some answers (counted against the factor -1).
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            k.sign = 0.03125f;
            k.reverse = -0.375f;
        }
        int hits = 0, floor_refused = 0, factor_decides = 0;
        for (int n = 0; n < 3000; ++n) {
            ResetScratch();
            const NodeSpec node = TriangleNear(RandomV3(1), 2);
            const uint32_t mesh = Mesh({node});
            const V3 start = RandomV3(3), end = RandomV3(3),
                     extent{Random(0.05f, 0.8f), Random(0.05f, 0.8f), Random(0.05f, 0.8f)};
            const Context c = MakeContext(NearIdentity(0.2f, 1), start, end, extent, owner, k);
            k.always_triangle_normal = n % 5 == 0 ? 0x80 : 0;  // any non-zero byte
            WriteConstants();
            Interval iv{0, Random(0.5f, 1), {0, 0, 0}}, want = iv, other = iv;
            uint32_t clearance = 0;
            float want_clearance = -99, other_clearance = -99;
            const bool model = ModelTriangle(node, c, want, want_clearance, k);
            ImageConstants minus_one = k;
            minus_one.reverse = -1;
            factor_decides += ModelTriangle(node, c, other, other_clearance, minus_one) != model || other.entry != want.entry;
            const uint32_t context = PutContext(c);
            ASSERT_EQ(RunTriangle(Node(mesh, 0), context, iv, clearance), model ? 1u : 0u) << pass << " " << n;
            ASSERT_EQ(Bits(iv.entry), Bits(want.entry)) << n;
            ASSERT_EQ(Bits(iv.exit), Bits(want.exit)) << n;
            ASSERT_TRUE(SameBits(iv.normal, want.normal)) << n;
            ASSERT_EQ(clearance, Bits(want_clearance)) << n;
            hits += model;
            floor_refused += !model && want_clearance != -99;
        }
        EXPECT_GT(hits, 150) << pass;
        EXPECT_GT(floor_refused, 5) << pass;
        EXPECT_GT(factor_decides, 5) << pass;
    }
}

TEST_F(TriangleTest, ReportsTheTriangleNormalWhenNothingRaisedTheEntry) {
    // A box that overlaps the triangle from the start: with the sign reference at 0 no plane
    // raises the entry (it stays 0, the normal (c, c, c)), so the normal is the triangle's.
    // The move goes into the surface.
    k.sign = 0;
    WriteConstants();
    const NodeSpec node = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});  // normal (0, 0, -1)
    const uint32_t mesh = Mesh({node});
    const Context c = MakeContext(to_world, {0, 0, -0.25f}, {0, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, owner, k);
    Interval iv{0, 1, {k.sign, k.sign, k.sign}}, want = iv;
    uint32_t clearance = 0;
    float want_clearance = 0;
    EXPECT_EQ(ModelTriangle(node, c, want, want_clearance, k), true);
    const uint32_t context = PutContext(c);
    EXPECT_EQ(RunTriangle(Node(mesh, 0), context, iv, clearance), 1u);
    EXPECT_EQ(iv.entry, 0.0f);
    EXPECT_TRUE(SameBits(iv.normal, Xyz(PlaneThroughMatrix(node.plane, to_world, k))));
    EXPECT_EQ(clearance, Bits(want_clearance));
    // Moving along the surface is no contact.
    const Context along = MakeContext(to_world, {0, 0, -0.25f}, {1, 0, -0.25f}, {0.5f, 0.5f, 0.5f}, owner, k);
    Interval iv2{0, 1, {k.sign, k.sign, k.sign}};
    const uint32_t along_context = PutContext(along);
    EXPECT_EQ(RunTriangle(Node(mesh, 0), along_context, iv2, clearance), 0u);
}

// Entered at step 8 with direction . normal in st0 and the plane in the frame.
TEST_F(TriangleTest, ApproachEntryComparesTheNegatedProduct) {
    const NodeSpec node = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    const Context c = MakeContext(to_world, {0.25f, 0, -1}, {0.25f, 0.5f, 1}, {0.5f, 0.25f, 0.5f}, owner, k);
    const uint32_t context = PutContext(c);
    const V4 p = PlaneThroughMatrix(node.plane, to_world, k);
    for (double product : {-0.5, -double{k.min_approach} + 0.001, -double{k.min_approach}, -double{k.min_approach} - 0.001,
                           0.25}) {  // the least approach itself counts
        const uint32_t entry = PutV3({0.375f, 0, 0}), normal = PutV3({0, 0.25f, -1}), clearance = PutV3({-99, 0, 0});
        PrepareCall({entry, normal, clearance, context});
        const uint32_t entry_esp = BuildFrame(192, {kSentinelEbx, kSentinelEsi, kSentinelEdi});
        SetV4(ctx.ebp - 44, p);
        ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD00;
        ctx.ebx = ctx.esi = ctx.edi = 0xBADBAD01;  // restored from the frame
        guest::FpuPush(&ctx, product);
        LookupGuestFunction(kTriangleApproach)(&ctx);
        EXPECT_EQ(ctx.esp, entry_esp + 4);
        ExpectKept();
        const bool approaches = -product >= k.min_approach;
        const V3 pos{R(c.start[0] + double{c.delta[0]} * 0.375f), R(c.start[1] + double{c.delta[1]} * 0.375f),
                     R(c.start[2] + double{c.delta[2]} * 0.375f)};
        const double radius = SignAbs(double{c.extent[0]} * p[0], k) + SignAbs(double{c.extent[1]} * p[1], k) +
                              SignAbs(double{c.extent[2]} * p[2], k);
        const double v = (Dot(Xyz(p), pos) - p[3]) / radius;
        EXPECT_EQ(ctx.eax, approaches ? 1u : 0u) << product;
        EXPECT_EQ(ReadGuestU32(clearance), approaches ? Bits(R(v)) : Bits(-99.0f)) << product;
    }
}

// A floor-like contact (the hit normal's z above the band's top) is refused only below the
// least clearance: at the least itself, or at the band's top, it counts. Entered at step 8
// with the plane z = 0 in the frame and the extent 0.5 on each axis: v = 2 (start z) at
// entry 0.
TEST_F(TriangleTest, AFloorLikeContactIsRefusedOnlyBelowTheLeastClearance) {
    const float at_least = k.min_floor_clearance / 2, below = std::nextafter(at_least, -1.0f);
    const float top = R(k.band_top), above_top = std::nextafter(top, 2.0f);
    ASSERT_EQ(double{top}, k.band_top);
    struct Row {
        float start_z, normal_z;
        uint32_t want;
    };
    const std::vector<Row> rows{{at_least, above_top, 1}, {below, above_top, 0}, {below, top, 1}};
    for (size_t i = 0; i < rows.size(); ++i) {
        const Context c = MakeContext(to_world, {0.25f, 0, rows[i].start_z}, {0.25f, 0, rows[i].start_z + 1},
                                      {0.5f, 0.5f, 0.5f}, owner, k);
        const uint32_t context = PutContext(c);
        const uint32_t entry = PutV3({0, 0, 0}), normal = PutV3({0, 0, rows[i].normal_z}), clearance = PutV3({-99, 0, 0});
        PrepareCall({entry, normal, clearance, context});
        const uint32_t entry_esp = BuildFrame(192, {kSentinelEbx, kSentinelEsi, kSentinelEdi});
        SetV4(ctx.ebp - 44, {0, 0, 1, 0});
        guest::FpuPush(&ctx, -0.5);  // direction . normal: an approach of 0.5
        LookupGuestFunction(kTriangleApproach)(&ctx);
        EXPECT_EQ(ctx.esp, entry_esp + 4);
        EXPECT_EQ(ctx.eax, rows[i].want) << i;
        EXPECT_EQ(ReadGuestU32(clearance), Bits(R(2.0 * rows[i].start_z))) << i;
    }
}

// ---- the walks ----

// The window ends at the unit constant though the held time plus the slack lies beyond it:
// a slope whose box the move enters early but whose contact (the edge plane along its normal,
// moved back) comes only just past the unit constant, within the slack, is not hit; a little
// earlier it is.
TEST_F(LineCheckTest, TheWindowStopsAtTheUnitConstant) {
    k.no_hit_yet = 1.0;
    WriteConstants();
    const NodeSpec slope = Leaf({0, -2, 2}, {2, -2, 0}, {1, 2, 1});  // the plane x + z = 2
    const uint32_t mesh = Mesh({slope});
    SetOwner({}, mesh);
    for (const auto& [end_x, hit] : {std::pair{1.05f, true}, {1.014f, false}}) {
        const Context c = MakeContext(to_world, {-1, 0, 0.5f}, {end_x, 0, 0.5f}, {0.25f, 0.25f, 0.25f}, owner, k);
        // Unclamped, the window would take the contact.
        Interval wide{0, R(1.0 + k.tolerance), {0, 0, 0}};
        float v = 0;
        ASSERT_TRUE(ModelTriangle(slope, c, wide, v, k));
        ASSERT_EQ(wide.entry > k.unit, !hit) << wide.entry;
        Result r;
        r.time = 1.0f;
        Walks walks{{slope}, {}, {}, k, {}};
        Result want = r;
        Context model = c;
        ASSERT_EQ(walks.Line(0, want, model), hit);
        const uint32_t result = PutResult(r);
        EXPECT_EQ(CallCdecl(kLineNode, {result, PutContext(c), 0}), hit ? 1u : 0u) << end_x;
        EXPECT_EQ(ReadGuestU32(result + 36), Bits(want.time)) << end_x;
    }
}

TEST_F(LineCheckTest, SweptWalkMatchesTheFormulasOnRandomTrees) {
    int hits = 0, ties = 0;
    for (int n = 0; n < 1500; ++n) {
        ResetScratch();
        const V3 start = RandomV3(3), end = RandomV3(3);
        std::vector<NodeSpec> nodes = Along(start, end, 3);
        const std::vector<uint32_t> materials{0xAA01, 0xAA02, 0xAA03};
        const Owner o{std::array<uint32_t, 6>{0, 0, 2, 4, 0x2000, 0x2006}[n % 6], n % 12 < 6 ? 0xAA02u : 0xAA09u};
        const uint32_t mesh = Mesh(nodes, materials);
        SetOwner(o, mesh);
        const auto frame = NearIdentity(0.15f, 0.5f);  // before the extent: the arguments of a call have no order
        Context c = MakeContext(frame, start, end, {Random(0.05f, 0.5f), Random(0.05f, 0.5f), Random(0.05f, 0.5f)},
                                owner, k);
        c.clearance = Random(-1, 1);
        Result r;
        r.time = n % 3 == 0 ? R(k.no_hit_yet) : Random(0.3f, 1);
        const uint32_t result = PutResult(r), context = PutContext(c);
        // Only the fields the walk writes are compared: the rest keep the fill.
        Walks walks{nodes, materials, o, k, {}};
        Result want = r;
        const bool hit = walks.Line(0, want, c);
        calls.clear();
        ASSERT_EQ(CallCdecl(kLineNode, {result, context, 0}), hit ? 1u : 0u) << n;
        ASSERT_EQ(ReadGuestU32(result + 36), Bits(want.time)) << n;
        if (hit) {
            ASSERT_TRUE(SameBits(GetV3(result + 20), want.normal)) << n;
            ASSERT_EQ(ReadGuestU32(result + 40), want.item) << n;
        }
        ASSERT_EQ(ReadGuestU32(context + 140), Bits(c.clearance)) << n;
        // The walk writes no actor, location or primitive.
        ASSERT_EQ(ReadGuestU32(result + 4), 0u);
        ASSERT_TRUE(SameBits(GetV3(result + 8), r.location));
        ASSERT_EQ(ReadGuestU32(result + 32), 0u);
        hits += hit;
        ties += std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.callee == kFloatAbs; }) > 0;
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(ties, 300);
}

TEST_F(LineCheckTest, RayWalkMatchesTheFormulasOnRandomTrees) {
    int hits = 0;
    for (int n = 0; n < 2000; ++n) {
        ResetScratch();
        const V3 start = RandomV3(3), end = RandomV3(3);
        const std::vector<NodeSpec> nodes = Along(start, end, 3);
        const Owner o{std::array<uint32_t, 4>{0, 2, 4, 0}[n % 4], 0};
        const uint32_t mesh = Mesh(nodes);
        SetOwner(o, mesh);
        const Context c = MakeContext(NearIdentity(0.2f, 1), start, end, {k.sign, k.sign, k.sign}, owner, k);
        Result r;
        if (n % 2) r = {0x0A770A77, 0, 7, {}, {}, Random(0.2f, 1)};  // a hit already held
        const uint32_t result = PutResult(r);
        Walks walks{nodes, {}, o, k, {}};
        Result want = r;
        const bool hit = walks.Ray(0, want, c);
        ASSERT_EQ(CallCdecl(kRayNode, {result, PutContext(c), 0}), hit ? 1u : 0u) << n;
        if (hit) {
            ASSERT_EQ(ReadGuestU32(result + 4), owner);
            ASSERT_TRUE(SameBits(GetV3(result + 8), want.location)) << n;
            ASSERT_TRUE(SameBits(GetV3(result + 20), want.normal)) << n;
            ASSERT_EQ(ReadGuestU32(result + 36), Bits(want.time)) << n;
            ASSERT_EQ(ReadGuestU32(result + 40), want.item) << n;
            // The normal's product goes through a local: the primitive word stays.
            ASSERT_EQ(ReadGuestU32(result + 32), r.primitive) << n;
        }
        hits += hit;
    }
    EXPECT_GT(hits, 300);
}

TEST_F(LineCheckTest, TheMethodMatchesTheFormulasAndReplacesTheLocation) {
    k.no_hit_yet = 1.0;  // as the game has it: the first hit is not tie-broken against the frame
    WriteConstants();
    int hits = 0, rays = 0;
    for (int n = 0; n < 1500; ++n) {
        ResetScratch();
        const V3 start = RandomV3(3), end = RandomV3(3);
        to_world = NearIdentity(0.1f, 0.25f);
        to_mesh = NearIdentity(0.1f, 0.25f);
        const std::vector<NodeSpec> nodes = Along(start, end, 2);
        const uint32_t mesh = Mesh(nodes);
        SetOwner({}, mesh);
        const bool zero = n % 2 == 0;
        const V3 extent = zero ? V3{k.sign, k.sign, k.sign} : V3{Random(0.05f, 0.4f), Random(0.05f, 0.4f), Random(0.05f, 0.4f)};
        Result r{0, 0x9E9E9E9E, 0x1234, {}, {}, 0.5f};
        const uint32_t result = PutResult(r);
        Walks walks{nodes, {}, {}, k, {}};
        Result want = r;
        const bool hit = ModelCheck(walks, want, start, end, extent, mesh);
        slot42_buffers.clear();
        ASSERT_EQ(Check(mesh, result, start, end, extent), hit ? 0u : 1u) << n;
        EXPECT_EQ(slot42_buffers.size(), zero ? 1u : 0u);
        if (hit) ExpectResult(result, want, n);
        hits += hit;
        rays += hit && zero;
    }
    EXPECT_GT(hits, 400);
    EXPECT_GT(rays, 150);
}

TEST_F(LineCheckTest, AZeroExtentWalksTheRayAndATinyOneTheSweptBox) {
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    const uint32_t mesh = Mesh({leaf});
    SetOwner({}, mesh);
    const float tiny = std::nextafter(k.sign, 1.0f);
    for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{k.sign, k.sign, tiny}, V3{tiny, k.sign, k.sign}}) {
        calls.clear();
        slot42_buffers.clear();
        Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent);
        const bool ray = extent[0] == k.sign && extent[2] == k.sign;
        EXPECT_EQ(slot42_buffers.size(), ray ? 1u : 0u);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.callee == kLinePlane; }), ray ? 1 : 0);
    }
}

TEST_F(LineCheckTest, TheTimeBacksOffAndStaysWithinTheClamps) {
    k.no_hit_yet = 1.0;
    WriteConstants();
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    const uint32_t mesh = Mesh({leaf});
    SetOwner({}, mesh);
    struct Row {
        V3 start, end;
        float want_time;
    };
    // The ray crosses z = 0 at t = 0.5 of a move of length 2: 0.5 - back_off / 2.
    const std::vector<Row> rows{
        {{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, R(0.5 - k.back_off / 2.0)},
        {{0.25f, 0.25f, -0.01f}, {0.25f, 0.25f, 1.99f}, k.sign},   // closer than the back-off: the lower clamp
        {{0.25f, 0.25f, -2}, {0.25f, 0.25f, 0}, R(1.0 - k.back_off / 2.0)},  // the end on it (t = 1) too
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint32_t result = PutResult({});
        ASSERT_EQ(Check(mesh, result, rows[i].start, rows[i].end, {k.sign, k.sign, k.sign}), 0u) << i;
        EXPECT_EQ(F(ReadGuestU32(result + 36)), rows[i].want_time) << i;
        const float t = F(ReadGuestU32(result + 36));
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(GetV3(result + 8)[c], R(rows[i].start[c] + (double{rows[i].end[c]} - rows[i].start[c]) * t)) << i;
    }
    // A zero move of the swept box, overlapping from the start: the back-off is infinite and
    // the time clamped to the lower bound (no trap).
    k.min_approach = -2;
    WriteConstants();
    const uint32_t still = PutResult({});
    EXPECT_EQ(Check(mesh, still, {0.25f, 0.25f, 0.1f}, {0.25f, 0.25f, 0.1f}, {0.25f, 0.25f, 0.25f}), 0u);
    EXPECT_EQ(F(ReadGuestU32(still + 36)), k.sign);
    // A ray whose crossing is not a number (a fake intersection at the start of a zero move):
    // the time is unordered with both bounds and takes the upper one.
    Fake(kLinePlane, CdeclCall(kLinePlane, 4, [this](GuestContext*, const std::vector<uint32_t>& a) {
             SetV3(a[0], GetV3(a[1]));
             return a[0];
         }));
    const uint32_t unordered = PutResult({});
    EXPECT_EQ(Check(mesh, unordered, {0.25f, 0.25f, 0}, {0.25f, 0.25f, 0}, {k.sign, k.sign, k.sign}), 0u);
    EXPECT_EQ(F(ReadGuestU32(unordered + 36)), k.unit);
    InstallGeometryFakes();
    // With the sign reference at 0, a start on the plane (t = 0) is a hit, clamped to 0.
    k.sign = 0;
    WriteConstants();
    const uint32_t on_plane = PutResult({});
    EXPECT_EQ(Check(mesh, on_plane, {0.25f, 0.25f, 0}, {0.25f, 0.25f, 2}, {0, 0, 0}), 0u);
    EXPECT_EQ(F(ReadGuestU32(on_plane + 36)), 0.0f);
}

TEST_F(LineCheckTest, ARayOnAnEdgeOrACornerMissesAndTheNearerHitWins) {
    const NodeSpec a = Leaf({0, 0, 0}, {2, 0, 0}, {0, 2, 0}), b = Leaf({0, 0, 1}, {2, 0, 1}, {0, 2, 1});
    std::vector<NodeSpec> nodes{{{2, 1}, {}, {}, {}}, a, b};
    nodes[0].box = Around(nodes, {1, 2});
    const uint32_t mesh = Mesh(nodes);
    SetOwner({}, mesh);
    auto ray = [&](const V3& from, const V3& to) {
        const uint32_t result = PutResult({});
        const uint32_t hit = Check(mesh, result, from, to, {k.sign, k.sign, k.sign});
        return std::pair{hit, ReadGuestU32(result + 40)};
    };
    // Through both: the farther b is found first (child order 2, 1) and replaced by a.
    EXPECT_EQ(ray({0.5f, 0.5f, -1}, {0.5f, 0.5f, 3}), (std::pair{0u, 1u}));
    // From the other side a is farther: b, found first, stays.
    EXPECT_EQ(ray({0.5f, 0.5f, 3}, {0.5f, 0.5f, -1}), (std::pair{0u, 2u}));
    // The side test compares with the sign reference: with the image's (above 0) a crossing on
    // an edge lies inside, with 0 on an edge or a corner it lies outside.
    const std::array<V3, 3> on{V3{1, 0, 0}, V3{0, 0, 0}, V3{1, 1, 0}};  // an edge, a corner, the hypotenuse
    for (const V3& at : on) EXPECT_EQ(ray({at[0], at[1], -1}, {at[0], at[1], 0.5f}).first, 0u);
    k.sign = 0;
    WriteConstants();
    for (const V3& at : on) EXPECT_EQ(ray({at[0], at[1], -1}, {at[0], at[1], 0.5f}).first, 1u);
    EXPECT_EQ(ray({0.5f, 0.5f, -1}, {0.5f, 0.5f, 0.5f}).first, 0u);
}

// Two triangles in one plane are crossed at one time: the first in child order stays.
TEST_F(LineCheckTest, ARayKeepsTheFirstOfTwoEqualCrossings) {
    const NodeSpec a = Leaf({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
    for (const std::vector<uint32_t>& order : {std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{2, 1}}) {
        std::vector<NodeSpec> nodes{{order, a.box, {}, {}}, a, a};
        const uint32_t mesh = Mesh(nodes);
        SetOwner({}, mesh);
        const uint32_t result = PutResult({});
        EXPECT_EQ(Check(mesh, result, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {k.sign, k.sign, k.sign}), 0u);
        EXPECT_EQ(ReadGuestU32(result + 40), order[0]);
    }
}

// The method starts the result's time at 1.0, not at the unit constant: a crossing just past
// the end (within the unit constant) is a hit only while the result holds no actor.
TEST_F(LineCheckTest, ARayPastTheEndHitsOnlyWithoutAHeldActor) {
    NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    leaf.box.min[2] = -0.25f;  // a node box that the move enters before its end
    const uint32_t mesh = Mesh({leaf});
    SetOwner({}, mesh);
    const V3 start{0.25f, 0.25f, -1}, end{0.25f, 0.25f, -0.00048828125f};
    Walks walks{{leaf}, {}, {}, k, {}};
    Result model;
    ASSERT_TRUE(walks.Ray(0, model, MakeContext(to_world, start, end, {k.sign, k.sign, k.sign}, owner, k)));
    ASSERT_GT(model.time, 1.0f);
    for (const uint32_t held : {0u, 0x0A770A77u}) {
        Result r;
        r.actor = held;
        EXPECT_EQ(Check(mesh, PutResult(r), start, end, {k.sign, k.sign, k.sign}), held == 0 ? 0u : 1u) << held;
    }
}

TEST_F(LineCheckTest, TheTieBreakAppliesOnlyOnceTheTimeLeftItsStart) {
    // Floors facing up, one a thousandth above the other: the box moving down meets both
    // within the tie distance.
    const NodeSpec a = Leaf({0, 2, 0}, {2, -2, 0}, {-2, -2, 0}), b = Leaf({0, 2, 0.001f}, {2, -2, 0.001f}, {-2, -2, 0.001f});
    std::vector<NodeSpec> nodes{{{1, 2}, {}, {}, {}}, a, b};
    nodes[0].box = Around(nodes, {1, 2});
    const uint32_t mesh = Mesh(nodes);
    SetOwner({}, mesh);
    for (float held : {R(k.no_hit_yet), 1.0f}) {
        Context c = MakeContext(to_world, {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 0.25f}, owner, k);
        Result r;
        r.time = held;
        const uint32_t result = PutResult(r), context = PutContext(c);
        Walks walks{nodes, {}, {}, k, {}};
        Result want = r;
        const bool hit = walks.Line(0, want, c);
        calls.clear();
        EXPECT_EQ(CallCdecl(kLineNode, {result, context, 0}), hit ? 1u : 0u);
        EXPECT_TRUE(hit);
        EXPECT_EQ(ReadGuestU32(result + 40), want.item);
        EXPECT_EQ(ReadGuestU32(result + 36), Bits(want.time));
        EXPECT_EQ(ReadGuestU32(context + 140), Bits(c.clearance));
        const auto abs_calls = std::count_if(calls.begin(), calls.end(), [](const Call& x) { return x.callee == kFloatAbs; });
        // With the mark held the first hit skips the tie-break; the second is tie-broken.
        EXPECT_EQ(abs_calls, held == R(k.no_hit_yet) ? 1 : 2) << held;
    }
    // One floor against a held hit within the tie distance: a smaller clearance than the held
    // one is refused, an equal or larger one replaces it.
    const std::vector<NodeSpec> one{b};
    const uint32_t single = Mesh(one);
    SetOwner({}, single);
    Context c = MakeContext(to_world, {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 0.25f}, owner, k);
    Interval iv{0, 1, {0, 0, 0}};
    float v = 0;
    ASSERT_TRUE(ModelTriangle(b, c, iv, v, k));
    const float held_time = R(iv.entry + k.tie / 2);
    for (const auto& [held_clearance, accepted] : {std::pair{R(v + 0.01), false}, {v, true}, {R(v - 0.01), true}}) {
        c.clearance = held_clearance;
        Result r;
        r.time = held_time;
        const uint32_t result = PutResult(r), context = PutContext(c);
        EXPECT_EQ(CallCdecl(kLineNode, {result, context, 0}), accepted ? 1u : 0u) << held_clearance;
        EXPECT_EQ(F(ReadGuestU32(context + 140)), accepted ? v : held_clearance);
        EXPECT_EQ(F(ReadGuestU32(result + 36)), accepted ? iv.entry : held_time);
    }
    // At or beyond the tie distance the held clearance does not matter (closer than it is a tie).
    c.clearance = R(v + 1);
    for (const double apart : {2 * k.tie, k.tie}) {
        Result r;
        r.time = R(iv.entry + apart);
        ASSERT_EQ(double{r.time} - iv.entry, apart);  // exact: |t - time| is the distance itself
        EXPECT_EQ(CallCdecl(kLineNode, {PutResult(r), PutContext(c), 0}), 1u) << apart;
    }
}

TEST_F(LineCheckTest, AZeroNormalIsLoggedAndBecomesUp) {
    // With the sign reference at 0 a box that starts overlapping a wide triangle whose plane is
    // zero raises no entry: the walk's normal (0, 0, 0) is the reference vector, so it takes
    // the triangle's, zero too, and any approach counts.
    k.sign = 0;
    k.min_approach = -2;
    WriteConstants();
    NodeSpec leaf = Leaf({0, 20, 0}, {20, -20, 0}, {-20, -20, 0});
    leaf.plane = {0, 0, 0, 0};
    const std::vector<NodeSpec> nodes{leaf};
    const uint32_t mesh = Mesh(nodes);
    SetOwner({}, mesh);
    WriteGuestU32(0x2c2efc, 0x00DE71CE);
    Context c = MakeContext(to_world, {0, 0, 0.1f}, {0, 0, -0.5f}, {0.5f, 0.5f, 0.5f}, owner, k);
    Result r;
    r.time = R(k.no_hit_yet);
    const uint32_t result = PutResult(r), context = PutContext(c);
    Walks walks{nodes, {}, {}, k, {}};
    Result want = r;
    ASSERT_TRUE(walks.Line(0, want, c));
    EXPECT_EQ(walks.zero_normals, std::vector<int>{0});
    EXPECT_EQ(CallCdecl(kLineNode, {result, context, 0}), 1u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, 0x00DE71CEu);
    EXPECT_EQ(logs[0].text, 0x252ff0u);
    EXPECT_TRUE(SameBits(GetV3(result + 20), LengthNormalize({0, 0, 1}, k)));
    EXPECT_TRUE(SameBits(GetV3(result + 20), want.normal));
    // A hit with a normal is not logged.
    logs.clear();
    const std::vector<NodeSpec> up{Leaf({0, 20, 0}, {20, -20, 0}, {-20, -20, 0})};
    const uint32_t plain = Mesh(up);
    SetOwner({}, plain);
    EXPECT_EQ(CallCdecl(kLineNode, {PutResult(r), PutContext(MakeContext(to_world, {0, 0, 1}, {0, 0, -1}, {0.5f, 0.5f, 0.5f},
                                                                         owner, k)),
                                    0}),
              1u);
    EXPECT_TRUE(logs.empty());
}

TEST_F(LineCheckTest, LeafFiltersTakeTheMaterialAndTheMeshSpaceSlope) {
    k.no_hit_yet = 1.0;
    k.min_approach = -2;
    k.min_floor_clearance = -100;
    WriteConstants();
    // A floor (normal z -1, outside the band) and a wall (normal z 0, inside it).
    NodeSpec floor = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0}), wall = Leaf({-2, 0, -2}, {0, 0, 2}, {2, 0, -2});
    floor.section = 1;
    wall.section = 0;
    const std::vector<uint32_t> materials{0x3A7E0001, 0x3A7E0002};
    // The owner's matrices turn a quarter about x: the world floor is a wall and the wall a
    // floor, and the filters still take the slopes in mesh space.
    to_world = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    to_mesh = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    struct Row {
        uint32_t flags, material;
        bool floor_swept, wall_swept, floor_ray, wall_ray;
    };
    const std::vector<Row> rows{{0, 0, true, true, true, true},
                                {0x2000, 0x3A7E0002, false, true, true, true},  // the ray walk has no material filter
                                {0x2000, 0x3A7E0009, true, true, true, true},  // no matching material: nothing changes
                                {4, 0, true, false, true, false},
                                {2, 0, false, true, false, true},
                                {6, 0, false, false, false, false}};
    for (const Row& row : rows) {
        for (const bool is_floor : {true, false}) {
            const NodeSpec& leaf = is_floor ? floor : wall;
            const uint32_t mesh = Mesh({leaf}, materials);
            SetOwner({row.flags, row.material}, mesh);
            // A move through the leaf's middle along its world normal.
            const V3 n = Xyz(PlaneThroughMatrix(leaf.plane, to_world, k));
            const V3 from{R(-2.0 * n[0]), R(-2.0 * n[1]), R(-2.0 * n[2])}, to{R(2.0 * n[0]), R(2.0 * n[1]), R(2.0 * n[2])};
            for (const bool ray : {false, true}) {
                const V3 extent = ray ? V3{k.sign, k.sign, k.sign} : V3{0.25f, 0.25f, 0.25f};
                const bool want = ray ? (is_floor ? row.floor_ray : row.wall_ray) : (is_floor ? row.floor_swept : row.wall_swept);
                EXPECT_EQ(Check(mesh, PutResult({}), from, to, extent), want ? 0u : 1u)
                    << std::hex << row.flags << " floor " << is_floor << " ray " << ray;
            }
        }
    }
}

// The wall band takes both of its bounds: a node normal z exactly at either is inside it, the
// next float beyond outside, in both walks.
TEST_F(LineCheckTest, TheWallBandIncludesItsBounds) {
    const float top = R(k.band_top), bottom = R(k.band_bottom);
    ASSERT_EQ(double{top}, k.band_top);
    ASSERT_EQ(double{bottom}, k.band_bottom);
    const std::vector<std::pair<float, bool>> rows{
        {top, true}, {std::nextafter(top, 1.0f), false}, {bottom, true}, {std::nextafter(bottom, -1.0f), false}};
    for (const auto& [z, inside] : rows) {
        // A floor at z = 0 whose corners run with the normal's sign; its stored normal scaled to z.
        NodeSpec leaf = z > 0 ? Leaf({0, 2, 0}, {2, -2, 0}, {-2, -2, 0}) : Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
        leaf.plane = {0, 0, z, 0};
        const uint32_t mesh = Mesh({leaf});
        for (const uint32_t flags : {4u, 2u}) {
            SetOwner({flags, 0}, mesh);
            const bool want = flags == 4 ? !inside : inside;
            for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{0.25f, 0.25f, 0.25f}})
                EXPECT_EQ(Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), want ? 0u : 1u)
                    << z << " flags " << flags << " ray " << (extent[0] == k.sign);
        }
    }
}

TEST_F(LineCheckTest, AnEmptyTreeLogsOnceAndBadTreesEndWithoutAHit) {
    const uint32_t empty = Mesh({});
    SetOwner({}, empty);
    WriteGuestU32(0x296190, 0x00D0D0D0);
    Result held;
    held.time = 0.375f;
    const uint32_t result = PutResult(held);
    EXPECT_EQ(Check(empty, result, {0, 0, -1}, {0, 0, 1}, {k.sign, k.sign, k.sign}), 1u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, 0x00D0D0D0u);
    EXPECT_EQ(logs[0].text, 0x252f10u);
    EXPECT_EQ(logs[0].argument, PathText(owner));
    EXPECT_EQ(path_name_calls.size(), 1u);
    EXPECT_EQ(F(ReadGuestU32(result + 36)), 0.375f);  // not even the time set
    // A child index past the array, and a node that leads back to the root.
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    for (const std::vector<uint32_t>& children : {std::vector<uint32_t>{5}, std::vector<uint32_t>{0xFFFFFFFF}, std::vector<uint32_t>{0}}) {
        const uint32_t mesh = Mesh({{children, leaf.box, {}, {}}, leaf});
        SetOwner({}, mesh);
        for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{0.25f, 0.25f, 0.25f}}) {
            calls.clear();
            EXPECT_EQ(Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), 1u);
            EXPECT_EQ(guest::geometry::collision_walk_depth, 0);
        }
    }
    // With the leaf behind a valid index the same tree hits.
    const uint32_t good = Mesh({{{5, 1}, leaf.box, {}, {}}, leaf});
    SetOwner({}, good);
    EXPECT_EQ(Check(good, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, {k.sign, k.sign, k.sign}), 0u);
    // The index equal to the count: the leaf behind the array's end, which would hit, is not
    // walked by either walk.
    const uint32_t at_end = Mesh({{{2}, leaf.box, {}, {}}, leaf, leaf});
    SetOwner({}, at_end);
    for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{0.25f, 0.25f, 0.25f}}) {
        WriteGuestU32(at_end + 176, 3);
        EXPECT_EQ(Check(at_end, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), 0u);
        WriteGuestU32(at_end + 176, 2);
        EXPECT_EQ(Check(at_end, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), 1u);
    }
    // A negative child count (signed) makes a leaf; a negative node count is no empty tree: no
    // line, and the walk ends at once without a hit.
    const uint32_t negative = Mesh({leaf});
    SetOwner({}, negative);
    WriteGuestU32(Node(negative, 0) + 4, 0xFFFFFFFF);
    for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{0.25f, 0.25f, 0.25f}})
        EXPECT_EQ(Check(negative, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), 0u);
    WriteGuestU32(negative + 176, 0xFFFFFFFF);
    logs.clear();
    for (const V3& extent : {V3{k.sign, k.sign, k.sign}, V3{0.25f, 0.25f, 0.25f}})
        EXPECT_EQ(Check(negative, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, extent), 1u);
    EXPECT_TRUE(logs.empty());
}

// Entered after the node index and the context were loaded: esi = the context, edi = the
// index, the frame built.
TEST_F(LineCheckTest, RayEntryRunsTheWholeBodyFromItsRegisters) {
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    const uint32_t mesh = Mesh({leaf});
    SetOwner({}, mesh);
    const Context c = MakeContext(to_world, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, {k.sign, k.sign, k.sign}, owner, k);
    const uint32_t result = PutResult({}), context = PutContext(c);
    PrepareCall({0xBAD00001, 0xBAD00002, 0xBAD00003});  // the argument slots are not read again
    WriteGuestU32(ctx.esp + 4, result);
    const uint32_t entry_esp = BuildFrame(104, {kSentinelEbx, kSentinelEsi, kSentinelEdi});
    ctx.esi = context;
    ctx.edi = 0;
    ctx.ebx = ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD00;
    LookupGuestFunction(kRayNodeLoaded)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    ExpectKept();
    EXPECT_EQ(ctx.eax, 1u);
    const std::vector<NodeSpec> nodes{leaf};
    const std::vector<uint32_t> materials;
    Walks walks{nodes, materials, {}, k, {}};
    Result want;
    ASSERT_TRUE(walks.Ray(0, want, c));
    EXPECT_TRUE(SameBits(GetV3(result + 8), want.location));
    EXPECT_EQ(ReadGuestU32(result + 36), Bits(want.time));
}

TEST_F(LineCheckTest, TheMethodNamesItselfWhenAnExceptionPasses) {
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    const uint32_t mesh = Mesh({leaf});
    SetOwner({}, mesh);
    ExpectGuardedRoutinesNameThemselves({{"line check", kLineCheckName, 41, [&] {
                                              Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1},
                                                    {0.25f, 0.25f, 0.25f});
                                          }}});
}

TEST_F(LineCheckTest, EveryCallReturnsIntoItsCaller) {
    k.no_hit_yet = 1.0;
    WriteConstants();
    const NodeSpec leaf = Leaf({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    std::vector<NodeSpec> nodes{{{1}, leaf.box, {}, {}}, leaf};
    const uint32_t mesh = Mesh(nodes);
    SetOwner({}, mesh);
    calls.clear();
    Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, {k.sign, k.sign, k.sign});
    Check(mesh, PutResult({}), {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, {0.25f, 0.25f, 0.25f});
    const std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> owners{
        {kCtorIterator, {kRayNode, kAabb}}, {kLinePlane, {kRayNode, kAabb}}, {kSafeNormal, {kRayNode, kAabb}},
        {kTransformPoint, {kRayNode, 0xff70e}}, {kSqrt, {kTriangle, 0xff70e}}, {kEquals, {kLineNode, kLineCheck}},
        {kFloatAbs, {kLineNode, kLineCheck}}, {kNormalUnchecked, {kTriangle, kLineNode}}};
    for (const Call& call : calls)
        for (const auto& [callee, range] : owners)
            if (call.callee == callee)
                EXPECT_TRUE(call.return_address > range.first && call.return_address < range.second)
                    << std::hex << callee << " returns to " << call.return_address;
}
}  // namespace TW_TEST_FILE_ID

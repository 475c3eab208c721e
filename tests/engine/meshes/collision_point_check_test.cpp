// The collision mesh's point check: bit for bit against its description's formulas evaluated
// here (double, rounded to f32 at each store) on seeded random boxes, triangles and matrices;
// against dense sampling of horizontal triangles for what the test claims geometrically; and
// the description's edge rows (empty tree, inclusive faces, touching the plane, a zero edge
// axis, first leaf wins, push-out from behind, the fields a hit writes), bad trees, the
// secondary entry and the guards.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "geometry_fixture.h"
#include "guest/engine/meshes/geometry_math.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;

constexpr uint32_t kNodeCheck = 0xfd5f0, kNodeCheckZAxis = 0xfdb2f, kMeshCheck = 0xfdd30, kNodeCheckEnd = 0xfdce3,
                   kMeshCheckEnd = 0xfde10;
constexpr uint32_t kNodeName = 0x252ea8, kMeshName = 0x252ee0;

// Where the model's walk of a leaf ended.
enum Exit { kNodeBox, kTriangleBox, kPlane, kXAxis, kYAxis, kZAxis, kHit, kExitCount };
struct LeafAnswer {
    Exit exit;
    V3 location, normal;
};

// The leaf as the description computes it; `first_edge` > 0 or `from_z` start the edge loop
// where the secondary entry does (its caller has done the rest).
LeafAnswer ModelLeaf(const NodeSpec& node, const V3& l, const V3& e, const M4& m, const ImageConstants& k,
                     int first_edge = -1) {
    auto grow = [&](Box b) {
        for (int i = 0; i < 3; ++i) {
            b.min[i] = R(double{b.min[i]} - e[i]);
            b.max[i] = R(double{b.max[i]} + e[i]);
        }
        return b;
    };
    std::array<V3, 3> v;
    for (int i = 0; i < 3; ++i) v[i] = TransformPoint(m, node.corners[i]);
    const V4 p = PlaneThroughMatrix(node.plane, m, k);
    const V3 n = Xyz(p);
    const double c = k.sign;
    if (first_edge < 0) {
        if (!PointInBox(l, grow(BoxThroughMatrix(node.box, m)))) return {kNodeBox, {}, {}};
        Box t;
        for (const V3& corner : v) AddPoint(t, corner);
        if (!PointInBox(l, grow(t))) return {kTriangleBox, {}, {}};
        if (ProjectedRadius(n, e, k) <= SignAbs(Dot(n, l) - p[3], k)) return {kPlane, {}, {}};
    }
    auto separates = [&](const V3& a, float w) {
        const V4 q = PlanePushedOut({a[0], a[1], a[2], w}, e, k);
        return Dot(a, l) - q[3] > c;
    };
    for (int i = first_edge < 0 ? 0 : first_edge; i < 3; ++i) {
        const V3 d = Sub(v[(i + 1) % 3], v[i]), s = CrossOf(n, d);
        if (!(first_edge == i)) {
            V3 a = NormalUnchecked({R(c * d[2] - c * d[1]), R(c * d[0] - d[2]), R(d[1] - c * d[0])}, k);
            if (Dot(a, s) < c) a = Scaled(a, k.reverse);
            if (separates(a, R(Dot(a, v[i])))) return {kXAxis, {}, {}};
            a = NormalUnchecked({R(d[2] - c * d[1]), R(c * d[0] - c * d[2]), R(c * d[1] - d[0])}, k);
            if (Dot(a, s) < c) a = Scaled(a, -1.0);
            if (separates(a, R(Dot(a, v[i])))) return {kYAxis, {}, {}};
        }
        V3 a = NormalUnchecked(CrossOf({0, 0, 1}, d), k);
        if (Dot(a, s) < c) a = Scaled(a, -1.0);
        if (separates(a, R(Dot(a, v[i])))) return {kZAxis, {}, {}};
    }
    const double r = ProjectedRadius(n, e, k), dist = Dot(n, l) - p[3];
    return {kHit, {R(l[0] + n[0] * (r - dist)), R(l[1] + n[1] * (r - dist)), R(l[2] + n[2] * (r - dist))}, n};
}

struct PointCheckTest : GeometryFixture {
    std::mt19937 rng{207125};
    uint32_t owner = 0, owner_matrix = 0;
    M4 matrix{};
    float Random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    V3 RandomV3(float r) { return {Random(-r, r), Random(-r, r), Random(-r, r)}; }

    void SetUp() override {
        GeometryFixture::SetUp();
        for (int i = 0; i < 4; ++i) matrix[5 * i] = 1;
        // The owner: slot 41 fills the buffer with `matrix` and hands it back.
        owner = AllocData(1080);
        const uint32_t vtable = AllocData(4 * 48);
        WriteWords(owner, {vtable});
        WriteGuestU32(vtable + 4 * 41, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          PassHostGuardsAt(c, 41);
                          WriteBytes(a[0], matrix.data(), 64);
                          return a[0];
                      })));
    }
    uint32_t Result() {
        const uint32_t r = Scratch(48);
        for (uint32_t i = 0; i < 44; ++i) WriteGuestU8(r + i, static_cast<uint8_t>(0xA0 + i));
        return r;
    }
    uint32_t CheckMesh(uint32_t mesh, uint32_t result, const V3& l, const V3& e) {
        return CallThiscall(kMeshCheck, mesh, {result, owner, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]),
                                               Bits(e[1]), Bits(e[2]), 0x0DDBA11u});
    }
    uint32_t CheckNode(uint32_t mesh, uint32_t node, uint32_t result, const V3& l, const V3& e, uint32_t m) {
        return CallCdecl(kNodeCheck, {result, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]), Bits(e[1]), Bits(e[2]), m,
                                      mesh, node});
    }
    // The result after a hit: only the actor, location, normal and primitive changed.
    void ExpectHitFields(uint32_t result, uint32_t mesh, const LeafAnswer& want, int n) {
        for (uint32_t i = 0; i < 44; ++i) {
            const bool written = i >= 4 && i < 36;  // actor, location, normal, primitive
            if (!written) ASSERT_EQ(ReadGuestU8(result + i), 0xA0 + i) << n << " byte " << i;
        }
        ASSERT_EQ(ReadGuestU32(result + 4), owner);
        ASSERT_EQ(ReadGuestU32(result + 32), mesh);
        ASSERT_TRUE(SameBits(GetV3(result + 8), want.location)) << n;
        ASSERT_TRUE(SameBits(GetV3(result + 20), want.normal)) << n;
    }
    M4 RandomMatrix() {
        M4 m;
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0 ? 1.0f : 0.0f) + Random(-0.25f, 0.25f);
        for (int i = 12; i < 15; ++i) m[i] = Random(-2, 2);
        m[15] = 1;
        return m;
    }
};

// The walk from node i: an inner node's grown box, then its children in order until one hits.
LeafAnswer ModelNode(const std::vector<NodeSpec>& nodes, uint32_t i, const V3& l, const V3& e, const M4& m,
                     const ImageConstants& k) {
    const NodeSpec& node = nodes[i];
    if (node.children.empty()) return ModelLeaf(node, l, e, m, k);
    Box b = BoxThroughMatrix(node.box, m);
    for (int c = 0; c < 3; ++c) {
        b.min[c] = R(double{b.min[c]} - e[c]);
        b.max[c] = R(double{b.max[c]} + e[c]);
    }
    if (!PointInBox(l, b)) return {kNodeBox, {}, {}};
    for (uint32_t child : node.children) {
        const LeafAnswer a = ModelNode(nodes, child, l, e, m, k);
        if (a.exit == kHit) return a;
    }
    return {kNodeBox, {}, {}};
}

TEST_F(PointCheckTest, MatchesTheFormulasOnRandomTreesBoxesAndTriangles) {
    // The second pass takes a sign reference and a reversing factor far from 0 and -1, so that
    // the X axis's factor decides some answers (counted against the factor -1).
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            k.sign = 0.03125f;
            k.reverse = -0.375f;
            WriteConstants();
        }
        ImageConstants minus_one = k;
        minus_one.reverse = -1;
        std::array<int, kExitCount> exits{};
        int factor_decides = 0;
        for (int n = 0; n < 3000; ++n) {
            ResetScratch();
            matrix = RandomMatrix();
            const V3 centre = RandomV3(1), off = RandomV3(1.2f);
            const V3 near = TransformPoint(matrix, centre);
            const V3 l{R(double{near[0]} + off[0]), R(double{near[1]} + off[1]), R(double{near[2]} + off[2])};
            const V3 e{Random(0.02f, 0.9f), Random(0.02f, 0.9f), Random(0.02f, 0.9f)};
            // One leaf, or a root over two or three leaves about the same place.
            std::vector<NodeSpec> nodes;
            const int leaves = n % 3 == 0 ? 1 : 2 + n % 2;
            if (leaves > 1) nodes.push_back({{}, {}, {}, {}});
            for (int i = 0; i < leaves; ++i) {
                auto corner = [&] {
                    const V3 o = RandomV3(2.5f);
                    return V3{R(double{centre[0]} + o[0]), R(double{centre[1]} + o[1]), R(double{centre[2]} + o[2])};
                };
                const V3 a = corner(), b = corner(), c = corner();  // in order
                nodes.push_back(Leaf(a, b, c));
                if (leaves > 1) {
                    nodes[0].children.push_back(static_cast<uint32_t>(i + 1));
                    for (const V3& v : nodes.back().corners) AddPoint(nodes[0].box, v);
                }
            }
            const uint32_t mesh = Mesh(nodes), result = Result();
            calls.clear();
            const LeafAnswer want = ModelNode(nodes, 0, l, e, matrix, k);
            factor_decides += (ModelNode(nodes, 0, l, e, matrix, minus_one).exit == kHit) != (want.exit == kHit);
            ++exits[want.exit];
            ASSERT_EQ(CheckMesh(mesh, result, l, e), want.exit == kHit ? 0u : 1u) << pass << " " << n << " exit " << want.exit;
            if (want.exit == kHit) ExpectHitFields(result, mesh, want, n);
            for (const Call& call : calls) {
                // The walk's own calls return into it (those of the helpers it calls into theirs).
                if (call.callee == kTransformPoint || call.callee == kBoxReset || call.callee == kCtorIterator ||
                    call.callee == kCross || call.callee == kNormalUnchecked || call.callee == kMulScalarAssign ||
                    call.callee == kPlaneFromPointNormal)
                    ASSERT_TRUE(call.return_address > kNodeCheck && call.return_address < kNodeCheckEnd)
                        << std::hex << call.callee;
            }
        }
        for (int i = 0; i < kExitCount; ++i) EXPECT_GT(exits[i], 30) << pass << " exit " << i;
        if (pass == 1) EXPECT_GT(factor_decides, 5);
    }
}

// Dense sampling of horizontal triangles with the image's constants at 0, 1 and -1: every hit
// overlaps (or touches), and every clear overlap is a hit where the edge tests' radius
// |A . E| is the box's true radius on the edge axis (every edge with dx dy <= 0).
TEST_F(PointCheckTest, AgreesWithDenseSamplingAwayFromTouching) {
    k.sign = 0;
    k.unit = 1;
    k.reverse = -1;
    k.normalize_floor = 1e-12;
    WriteConstants();
    int hits = 0, clear_overlaps = 0, clear_apart = 0;
    for (int n = 0; n < 3000; ++n) {
        ResetScratch();
        const float z = Random(-1, 1);
        auto corner = [&] { return V3{Random(-2, 2), Random(-2, 2), z}; };
        const V3 a = corner(), b = corner(), c = corner();  // in order: the arguments of a call have none
        NodeSpec leaf = Leaf(a, b, c);
        if (n % 2) {
            // Every edge with dx dy <= 0: a triangle along a falling diagonal.
            const V3 a = corner(), b{R(a[0] + Random(0.2f, 2)), R(a[1] - Random(0.2f, 2)), z},
                     c{R(b[0] + Random(0.2f, 2)), R(b[1] - Random(0.2f, 2)), z};
            leaf = n % 4 == 1 ? Leaf(a, b, c) : Leaf(c, b, a);
        }
        const float u = Random(0, 1), w = Random(0, 1 - u);
        const V3 &p0 = leaf.corners[0], &p1 = leaf.corners[1], &p2 = leaf.corners[2];
        const V3 l{R(p0[0] + u * (double{p1[0]} - p0[0]) + w * (double{p2[0]} - p0[0]) + Random(-0.9f, 0.9f)),
                   R(p0[1] + u * (double{p1[1]} - p0[1]) + w * (double{p2[1]} - p0[1]) + Random(-0.9f, 0.9f)),
                   R(z + Random(-0.8f, 0.8f))};
        const V3 e{Random(0.05f, 0.7f), Random(0.05f, 0.7f), Random(0.05f, 0.7f)};
        const uint32_t result = Result();
        const bool hit = CheckMesh(Mesh({leaf}), result, l, e) == 0;
        // The box distance of each sample (max over the axes of |p - L| - E; <= 0 inside).
        constexpr int kSteps = 80;
        const V3 &v0 = leaf.corners[0], &v1 = leaf.corners[1], &v2 = leaf.corners[2];
        double nearest = 1e9;
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; i + j <= kSteps; ++j) {
                const double a = double(i) / kSteps, b = double(j) / kSteps;
                double d = std::abs(double{z} - l[2]) - e[2];
                for (int c = 0; c < 2; ++c) {
                    const double p = v0[c] + a * (double{v1[c]} - v0[c]) + b * (double{v2[c]} - v0[c]);
                    d = std::max(d, std::abs(p - l[c]) - e[c]);
                }
                nearest = std::min(nearest, d);
            }
        auto length = [](const V3& p, const V3& q) { return std::hypot(double{p[0]} - q[0], double{p[1]} - q[1]); };
        const double spacing = (length(v1, v0) + length(v2, v0)) / kSteps, margin = 0.01;
        const bool overlaps = nearest < -margin, apart = nearest > spacing + margin;
        bool exact_radius = true;
        for (int i = 0; i < 3; ++i) {
            const V3 &p = leaf.corners[i], &q = leaf.corners[(i + 1) % 3];
            exact_radius = exact_radius && (double{q[0]} - p[0]) * (double{q[1]} - p[1]) <= 0;
        }
        hits += hit;
        clear_overlaps += overlaps && exact_radius;
        clear_apart += apart;
        if (hit) ASSERT_FALSE(apart) << n;
        if (overlaps && exact_radius) ASSERT_TRUE(hit) << n;
    }
    EXPECT_GT(hits, 600);
    EXPECT_GT(clear_overlaps, 300);
    EXPECT_GT(clear_apart, 600);
}

// The edge axes push the plane out by |A . E|, not by the box's radius on A: a cube whose
// centre lies just outside a diagonal edge is separated though its corner lies inside the
// triangle. Faithful to the description.
TEST_F(PointCheckTest, DiagonalEdgeSeparatesAnOverlappingCube) {
    k.sign = 0;
    k.unit = 1;
    k.reverse = -1;
    WriteConstants();
    const NodeSpec leaf = Leaf({0, 0, 0}, {2, 0, 0}, {2, 2, 0});
    const uint32_t mesh = Mesh({leaf});
    EXPECT_EQ(CheckMesh(mesh, Result(), {0.8f, 1.2f, 0}, {0.5f, 0.5f, 0.5f}), 1u);
    EXPECT_EQ(ModelLeaf(leaf, {0.8f, 1.2f, 0}, {0.5f, 0.5f, 0.5f}, matrix, k).exit, kZAxis);
    EXPECT_EQ(CheckMesh(mesh, Result(), {1.5f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f}), 0u);
}

// A box touching the triangle's edge exactly along that edge's Z axis: equality does not
// separate (a hair further, the grown node box already leaves it out).
TEST_F(PointCheckTest, TouchingAnEdgeAxisExactlyDoesNotSeparate) {
    k.sign = 0;
    k.unit = 1;
    k.reverse = -1;
    WriteConstants();
    const NodeSpec leaf = Leaf({0, 0, 0}, {2, 0, 0}, {2, 2, 0});
    const V3 e{0.25f, 0.25f, 0.25f};
    // Edge 0 runs along x: its Z axis is (0, -1, 0), the plane y = -E.y after the push-out.
    const V3 touching{1.5f, -0.25f, 0}, apart{1.5f, std::nextafter(-0.25f, -1.0f), 0};
    EXPECT_EQ(ModelLeaf(leaf, touching, e, matrix, k).exit, kHit);
    const uint32_t mesh = Mesh({leaf});
    EXPECT_EQ(CheckMesh(mesh, Result(), touching, e), 0u);
    EXPECT_EQ(CheckMesh(mesh, Result(), apart, e), 1u);
}

TEST_F(PointCheckTest, AnEmptyTreeLogsTheOwnersPathNameAndLeavesTheResult) {
    const uint32_t mesh = Mesh({}), result = Result();
    WriteGuestU32(0x296190, 0x00D0D0D0);
    EXPECT_EQ(CheckMesh(mesh, result, {1, 2, 3}, {1, 1, 1}), 1u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, 0x00D0D0D0u);
    EXPECT_EQ(logs[0].text, 0x252f10u);
    EXPECT_EQ(logs[0].argument, PathText(owner));
    ASSERT_EQ(path_name_calls.size(), 1u);
    EXPECT_EQ(path_name_calls[0], (std::vector<uint32_t>{owner, 0, 0}));
    for (uint32_t i = 0; i < 44; ++i) EXPECT_EQ(ReadGuestU8(result + i), 0xA0 + i);
    ExpectReturnsInside(kMeshCheck, kMeshCheckEnd);
}

TEST_F(PointCheckTest, FacesAreInclusiveAndTouchingThePlaneIsNoHit) {
    // The triangle at z = 0 (normal -z): its node box grown by E reaches x = -0.25, and a
    // location on that face goes on to the leaf's corners.
    const NodeSpec leaf = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    const uint32_t mesh = Mesh({leaf});
    const V3 e{0.25f, 0.25f, 0.5f};
    auto leaf_reached = [&](const V3& l) {
        calls.clear();
        const LeafAnswer want = ModelLeaf(leaf, l, e, matrix, k);
        EXPECT_EQ(CheckMesh(mesh, Result(), l, e), want.exit == kHit ? 0u : 1u);
        return std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.callee == kTransformPoint; });
    };
    EXPECT_EQ(leaf_reached({-0.25f, 0, 0.1f}), 3);
    EXPECT_EQ(leaf_reached({-0.2500001f, 0, 0.1f}), 0);
    EXPECT_EQ(leaf_reached({0.5f, 0.25f, 0.5f}), 3);
    EXPECT_EQ(leaf_reached({0.5f, 0.25f, 0.5000001f}), 0);
    // With the constants at 0 and 1 the plane is z = 0 and the radius E.z: a distance equal to
    // it is no hit, a shorter one is.
    k.sign = 0;
    k.unit = 1;
    WriteConstants();
    EXPECT_EQ(CheckMesh(mesh, Result(), {0.75f, 0.25f, -0.5f}, e), 1u);
    EXPECT_EQ(CheckMesh(mesh, Result(), {0.75f, 0.25f, 0.5f}, e), 1u);
    EXPECT_EQ(CheckMesh(mesh, Result(), {0.75f, 0.25f, 0.4999f}, e), 0u);
    EXPECT_EQ(CheckMesh(mesh, Result(), {0.75f, 0.25f, -0.4999f}, e), 0u);
}

TEST_F(PointCheckTest, AnAxisParallelEdgeNeverSeparates) {
    // The edge V0 -> V1 runs along z: its Z axis is (0, 0, 1) x D = 0, normalised to NaN.
    const NodeSpec leaf = Leaf({0, 0, 0}, {0, 0, 2}, {0, 2, 1});
    const V3 l{0.1f, 0.5f, 1}, e{0.3f, 0.3f, 0.3f};
    const LeafAnswer want = ModelLeaf(leaf, l, e, matrix, k);
    ASSERT_EQ(want.exit, kHit);
    const uint32_t mesh = Mesh({leaf}), result = Result();
    EXPECT_EQ(CheckMesh(mesh, result, l, e), 0u);
    ExpectHitFields(result, mesh, want, 0);
}

TEST_F(PointCheckTest, BehindThePlaneIsPushedThroughToTheFront) {
    k.sign = 0;
    k.unit = 1;
    WriteConstants();
    const NodeSpec leaf = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0});  // normal (0, 0, -1): the front is below
    const uint32_t mesh = Mesh({leaf}), result = Result();
    EXPECT_EQ(CheckMesh(mesh, result, {0.75f, 0.25f, 0.125f}, {0.25f, 0.25f, 0.5f}), 0u);
    // dist = -0.125 (behind): L + N (r + |dist|) = z 0.125 - 0.625.
    EXPECT_EQ(GetV3(result + 8), (V3{0.75f, 0.25f, -0.5f}));
    EXPECT_EQ(GetV3(result + 20), (V3{0, 0, -1}));
    EXPECT_EQ(CheckMesh(mesh, result, {0.75f, 0.25f, -0.125f}, {0.25f, 0.25f, 0.5f}), 0u);
    EXPECT_EQ(GetV3(result + 8), (V3{0.75f, 0.25f, -0.5f}));
}

TEST_F(PointCheckTest, TheFirstLeafInChildOrderWins) {
    const NodeSpec a = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), b = Leaf({0, 0, 0.25f}, {1, 0, 0.25f}, {1, 1, 0.25f});
    Box all;
    for (const NodeSpec* s : {&a, &b})
        for (const V3& v : s->corners) AddPoint(all, v);
    const V3 l{0.75f, 0.25f, 0.125f}, e{0.25f, 0.25f, 0.5f};
    for (bool b_first : {false, true}) {
        NodeSpec root{b_first ? std::vector<uint32_t>{2, 1} : std::vector<uint32_t>{1, 2}, all, {}, {}};
        const uint32_t mesh = Mesh({root, a, b}), result = Result();
        calls.clear();
        EXPECT_EQ(CheckMesh(mesh, result, l, e), 0u);
        ExpectHitFields(result, mesh, ModelLeaf(b_first ? b : a, l, e, matrix, k), b_first);
        // Only one leaf's corners were transformed: the later one is not tested.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.callee == kTransformPoint; }), 3);
    }
    // A miss in the first leaf goes on to the second.
    NodeSpec far = Leaf({5, 5, 5}, {6, 5, 5}, {6, 6, 5});
    Box both = all;
    for (const V3& v : far.corners) AddPoint(both, v);
    const uint32_t mesh = Mesh({{{1, 2}, both, {}, {}}, far, a}), result = Result();
    EXPECT_EQ(CheckMesh(mesh, result, l, e), 0u);
    ExpectHitFields(result, mesh, ModelLeaf(a, l, e, matrix, k), 2);
}

TEST_F(PointCheckTest, BadChildIndicesAndLoopingLinksEndWithoutAHit) {
    const NodeSpec a = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    const V3 l{0.75f, 0.25f, 0.125f}, e{0.25f, 0.25f, 0.5f};
    // A child index past the array counts as no child; the valid one after it is still walked.
    {
        const uint32_t mesh = Mesh({{{2, 0xFFFFFFFF, 1}, a.box, {}, {}}, a});
        EXPECT_EQ(CheckMesh(mesh, Result(), l, e), 0u);
        const uint32_t bad_only = Mesh({{{7}, a.box, {}, {}}, a});
        EXPECT_EQ(CheckMesh(bad_only, Result(), l, e), 1u);
        // The index equal to the count: the node behind the array's end (a leaf that would
        // hit) is not walked.
        const uint32_t at_end = Mesh({{{2}, a.box, {}, {}}, a, a});
        EXPECT_EQ(CheckMesh(at_end, Result(), l, e), 0u);
        WriteGuestU32(at_end + 176, 2);
        EXPECT_EQ(CheckMesh(at_end, Result(), l, e), 1u);
        // A negative child count (signed) makes a leaf; a negative node count is no empty tree:
        // no line, and the walk ends at once without a hit.
        const uint32_t negative = Mesh({a});
        WriteGuestU32(Node(negative, 0) + 4, 0xFFFFFFFF);
        EXPECT_EQ(CheckMesh(negative, Result(), l, e), 0u);
        WriteGuestU32(negative + 176, 0xFFFFFFFF);
        logs.clear();
        EXPECT_EQ(CheckMesh(negative, Result(), l, e), 1u);
        EXPECT_TRUE(logs.empty());
    }
    // A node that is its own child: the walk stops once it is nested as deep as the array has
    // nodes.
    const uint32_t looping = Mesh({{{1}, a.box, {}, {}}, {{0}, a.box, {}, {}}, {{}, a.box, a.plane, a.corners}});
    calls.clear();
    EXPECT_EQ(CheckMesh(looping, Result(), l, e), 1u);
    // Each level transforms its node's box (8 corners): three levels.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.callee == kTransformVec4; }), 3 * 8);
    EXPECT_EQ(guest::geometry::collision_walk_depth, 0);
}

// Entered at the Z axis of edge 1 with the frame laid out as the routine's comment says: the
// rest of edge 1, edge 2 and the push-out.
TEST_F(PointCheckTest, ZAxisEntryRunsTheRestOfTheEdgesAndThePushOut) {
    const NodeSpec leaf = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    const uint32_t mesh = Mesh({leaf}), result = Result(), m = PutM4(matrix);
    for (const V3 l : {V3{0.75f, 0.25f, 0.125f}, V3{0.75f, 1.5f, 0.125f}}) {
        const V3 e{0.25f, 0.25f, 0.5f};
        PrepareCall({result, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]), Bits(e[1]), Bits(e[2]), m, mesh,
                     Node(mesh, 0)});
        const uint32_t entry_esp = BuildFrame(212, {kSentinelEbx, kSentinelEsi, kSentinelEdi});
        const uint32_t chain = ReadGuestU32(kpcr);
        ctx.esp -= 20;
        WriteWords(ctx.esp, {chain, 0x10fe8, kNodeName, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        // The locals: V (through M), P, and edge 1's D and S.
        std::array<V3, 3> v;
        for (uint32_t i = 0; i < 3; ++i) {
            v[i] = TransformPoint(matrix, leaf.corners[i]);
            SetV3(ctx.ebp - 92 + 12 * i, v[i]);
        }
        const V4 p = PlaneThroughMatrix(leaf.plane, matrix, k);
        SetV4(ctx.ebp - 108, p);
        const V3 d = Sub(v[2], v[1]);
        SetV3(ctx.ebp - 120, d);
        SetV3(ctx.ebp - 132, CrossOf(Xyz(p), d));
        ctx.esi = Node(mesh, 0);
        ctx.edi = 1;
        ctx.ebx = ctx.ebp - 92 + 12;
        ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD00;
        LookupGuestFunction(kNodeCheckZAxis)(&ctx);
        EXPECT_EQ(ctx.esp, entry_esp + 4);
        ExpectKept();
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        const LeafAnswer want = ModelLeaf(leaf, l, e, matrix, k, 1);
        EXPECT_EQ(ctx.eax, want.exit == kHit ? 1u : 0u);
        if (want.exit == kHit) {
            EXPECT_TRUE(SameBits(GetV3(result + 8), want.location));
            EXPECT_TRUE(SameBits(GetV3(result + 20), want.normal));
        }
    }
}

TEST_F(PointCheckTest, BothRoutinesNameThemselvesWhenAnExceptionPasses) {
    const NodeSpec leaf = Leaf({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    const uint32_t mesh = Mesh({leaf});
    Fake(kTransformVec4, [this](GuestContext* c) {
        PassHostGuardsAt(c, kTransformVec4);
        SetV4(ReadGuestU32(c->esp + 4), TransformVec4(GetM4(c->ecx), GetV4(ReadGuestU32(c->esp + 8))));
        c->eax = ReadGuestU32(c->esp + 4);
        c->esp += 12;
    });
    ExpectGuardedRoutinesNameThemselves(
        {{"node check", kNodeName, kTransformVec4,
          [&] {
              const uint32_t result = Result(), m = PutM4(matrix);
              CheckNode(mesh, Node(mesh, 0), result, {0.75f, 0.25f, 0.125f}, {0.25f, 0.25f, 0.5f}, m);
          }},
         {"mesh check", kMeshName, 41, [&] { CheckMesh(mesh, Result(), {0.75f, 0.25f, 0.125f}, {0.25f, 0.25f, 0.5f}); }}});
}
}  // namespace TW_TEST_FILE_ID

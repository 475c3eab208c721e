// The two clips of the projected quads: bit for bit, with the words they leave alone,
// against the models written from their descriptions (projection_pass_model.h) on every
// call, on seeded random quads over front- and back-facing triangles and convex node
// polygons (both projection modes, tolerances on both sides of 0), on inputs that separate
// the sums' orders and the rounding points, and the
// edge cases: a quad inside, a quad outside one plane, corners exactly at the tolerance,
// a NaN distance, the shifts of the two buffers, the first use of the statics, the turn
// of an Actor2044 surface and the node clip's 48-point arrays.
#include <algorithm>
#include <random>

#include "projection_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace projection;

constexpr Texture kTexture{1.3125f, 64, 48, 0xC0104AB1};

struct ClipTest : ProjectionFixture {
    uint32_t frame = 0, record = 0, owner = 0;
    void SetUp() override {
        ProjectionFixture::SetUp();
        frame = AllocData(300);
        record = AllocData(88);
        owner = Projector(kTexture);
        WriteWords(record + 48, {owner});
    }
    void SetTolerance(float t) { WriteFloat(kTolerance, tolerance = t); }
};

// ---- the clip against a triangle ----

struct TriangleClipTest : ClipTest {
    uint32_t tri = 0, normal = 0, out = 0;
    void SetUp() override {
        ClipTest::SetUp();
        tri = AllocData(36);
        normal = AllocData(12);
        out = AllocData(48 * 24);
    }
    TriangleClipInput Input(V3 origin, std::array<V3, 4> quad, std::array<V3, 3> t, V3 n, uint32_t mode) {
        TriangleClipInput in{origin, {}, {}, n, mode, kTexture, tolerance, kUnitValue};
        for (int i = 0; i < 4; ++i) in.quad[i] = quad[i];
        for (int i = 0; i < 3; ++i) in.tri[i] = t[i];
        return in;
    }
    // The clip run on the record's own corners, as the grid receivers pass them, against
    // the description's model: its count and every word it writes (the working buffers and
    // the output), nothing else changed. A polygon of more than ten points is the unit's
    // own bound: nothing written, 0.
    std::vector<Vertex> Run(const TriangleClipInput& in) {
        Store(frame + 52, in.origin);
        for (int i = 0; i < 4; ++i) Store(record + 12 * i, in.quad[i]);
        for (int i = 0; i < 3; ++i) Store(tri + 12 * i, in.tri[i]);
        Store(normal, in.normal);
        const ModelledCall want = models::ModelProjectionClipToTriangle(frame, record, record, tri, normal, out,
                                                                        static_cast<int32_t>(in.mode));
        const GuestSnapshot before = SnapshotGuest({{frame, 300}, {record, 88}, {tri, 36}, {normal, 12},
                                                    {out, 48 * 24}, {0x44d304, 0x44d60c - 0x44d304},
                                                    {owner, 1200}});
        const uint32_t n = CallCdecl(kTriangleClip, {frame, record, record, tri, normal, out, in.mode});
        if (*want.eax <= 10) {
            EXPECT_EQ(n, *want.eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        } else {
            EXPECT_EQ(n, 0u);
        }
        return Vertices(out, n);
    }
};

V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Minus(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

TEST_F(TriangleClipTest, MatchesTheModelOnRandomQuads) {
    std::mt19937 rng(2520128);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f), unit(-1.0f, 1.0f), size(0.5f, 6.0f);
    size_t empty = 0, clipped = 0, sevens = 0;
    for (int n = 0; n < 3000; ++n) {
        SetTolerance(n % 3 == 0 ? 0.03125f : -0.0078125f);
        const std::array<V3, 3> t{V3{coord(rng), coord(rng), unit(rng)}, V3{coord(rng), coord(rng), unit(rng)},
                                  V3{coord(rng), coord(rng), unit(rng)}};
        // Either side of the triangle's plane: front- and back-facing alike.
        const V3 origin{coord(rng), coord(rng), (n % 2 ? 1.0f : -1.0f) * (4.0f + size(rng))};
        const V3 centre{(t[0].x + t[1].x + t[2].x) / 3 + unit(rng) * 4, (t[0].y + t[1].y + t[2].y) / 3 + unit(rng) * 4,
                        unit(rng)};
        // A size times a unit, drawn in that order: the operands of * have none.
        auto span = [&] { const float length = size(rng); return length * unit(rng); };
        const V3 a{span(), span(), unit(rng)}, b{-a.y, a.x, unit(rng)};
        const float k = 0.25f + size(rng) * 0.25f;
        const std::array<V3, 4> quad{V3{centre.x - a.x - k * b.x, centre.y - a.y - k * b.y, centre.z - a.z - b.z},
                                     V3{centre.x + a.x - k * b.x, centre.y + a.y - k * b.y, centre.z + a.z - b.z},
                                     V3{centre.x + a.x + k * b.x, centre.y + a.y + k * b.y, centre.z + a.z + b.z},
                                     V3{centre.x - a.x + k * b.x, centre.y - a.y + k * b.y, centre.z - a.z + b.z}};
        V3 nrm = Cross(Minus(t[1], t[0]), Minus(t[2], t[0]));
        const float s = (n % 5 == 0 ? -1.0f : 1.0f) * size(rng) * 0.125f;
        nrm = {nrm.x * s, nrm.y * s, nrm.z * s};
        const TriangleClipInput in = Input(origin, quad, t, nrm, n % 4 == 0 ? 0 : 1 + n % 3);
        const std::vector<Vertex> expected = TriangleClipModel(in);
        ASSERT_EQ(Run(in), expected) << "case " << n;
        ASSERT_LE(expected.size(), 10u);
        empty += expected.empty();
        clipped += expected.size() > 4;
        sevens += expected.size() == 7;
    }
    EXPECT_GT(empty, 100u);
    EXPECT_GT(clipped, 300u);
    EXPECT_GT(sevens, 0u);
}

// The triangle (0,0,0), (40,0,0), (0,40,0) seen from (0,0,1): the three planes keep
// 40 x, 40 y and 1600 - 40 (x + y) - 1600 z at or above the tolerance.
const V3 kOrigin{0, 0, 1};
const std::array<V3, 3> kFlat{V3{0, 0, 0}, V3{40, 0, 0}, V3{0, 40, 0}};
// Two corners at x = -0.125, distance -5 from the first plane.
const std::array<V3, 4> kEdgeQuad{V3{-0.125f, 1, 0.5f}, V3{-0.125f, 3, 0.5f}, V3{2, 3, 0.5f}, V3{2, 1, 0.5f}};

TEST_F(TriangleClipTest, AQuadInsideComesBackReversedOnThePlane) {
    const std::array<V3, 4> quad{V3{1, 1, 3}, V3{2, 1, 3}, V3{2, 2.5f, 3}, V3{1, 2.5f, 3}};
    WriteWords(kTriangleBits, {0xA0});
    const std::vector<Vertex> got = Run(Input(kOrigin, quad, kFlat, V3{0, 0, 2}, 1));
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i][0], Bits(quad[3 - i].x));
        EXPECT_EQ(got[i][1], Bits(quad[3 - i].y));
        EXPECT_EQ(got[i][2], Bits(0.0f));  // z onto the plane, x and y kept
        EXPECT_EQ(got[i][3], kTexture.colour);
    }
    EXPECT_EQ(got, TriangleClipModel(Input(kOrigin, quad, kFlat, V3{0, 0, 2}, 1)));
    EXPECT_TRUE(line_cuts.empty());
    EXPECT_TRUE(memcpys.empty());
    EXPECT_EQ(ReadGuestU32(kTriangleBits), 0xA1u);
    // The two roots, anew for each vertex, each of its axis's squared length as f32.
    ASSERT_EQ(sqrts.size(), 8u);
    for (size_t i = 0; i < 8; i += 2) {
        EXPECT_EQ(sqrts[i].return_address, 0x13de27u);
        EXPECT_EQ(sqrts[i].args[0], Bits(1.0f));
        EXPECT_EQ(sqrts[i + 1].return_address, 0x13de8eu);
        EXPECT_EQ(sqrts[i + 1].args[0], Bits(2.25f));
    }
}

TEST_F(TriangleClipTest, ModeZeroMovesCornersAlongTheNormal) {
    // A sloped triangle: along n, x and y change too.
    const std::array<V3, 3> sloped{V3{0, 0, 0}, V3{40, 0, 10}, V3{0, 40, 5}};
    const V3 n = Cross(Minus(sloped[1], sloped[0]), Minus(sloped[2], sloped[0]));
    const std::array<V3, 4> quad{V3{1, 1, 3}, V3{2, 1, 3}, V3{2, 2, 3}, V3{1, 2, 3}};
    const TriangleClipInput in = Input(V3{0, 0, 30}, quad, sloped, V3{n.x * 0.01f, n.y * 0.01f, n.z * 0.01f}, 0);
    const std::vector<Vertex> got = Run(in);
    EXPECT_EQ(got, TriangleClipModel(in));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[0][0], Bits(quad[3].x));
    ASSERT_EQ(line_cuts.size(), 4u);  // one projection per corner, along n from the reversed corner
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(line_cuts[i].return_address, 0x13da9cu);
        EXPECT_EQ(line_cuts[i].args[3], tri);
        EXPECT_EQ(line_cuts[i].args[4], normal);
    }
}

TEST_F(TriangleClipTest, AQuadOutsideOnePlaneGivesNothing) {
    const std::array<V3, 4> quad{V3{-9, 1, 0}, V3{-8, 1, 0}, V3{-8, 2, 0}, V3{-9, 2, 0}};
    EXPECT_TRUE(Run(Input(kOrigin, quad, kFlat, V3{0, 0, 1}, 1)).empty());
    EXPECT_TRUE(line_cuts.empty());
    EXPECT_TRUE(sqrts.empty());
    EXPECT_EQ(memcpys.size(), 8u);  // the four corners removed, each shifting both buffers
}

// A corner at the tolerance stays and cuts nothing; one tolerance step above, the two
// corners go and the crossing edges get cuts; each insertion and removal shifts the
// distances, then the points, with the count of entries behind it (0 at the last).
TEST_F(TriangleClipTest, CornersAtTheToleranceStay) {
    SetTolerance(-5.0f);
    EXPECT_EQ(Run(Input(kOrigin, kEdgeQuad, kFlat, V3{0, 0, 1}, 1)).size(), 4u);
    EXPECT_TRUE(line_cuts.empty());
    EXPECT_TRUE(memcpys.empty());

    SetTolerance(-4.0f);
    std::vector<uint32_t> guards;
    Fake(kLinePlane, Cdecl(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             line_cuts.push_back({ReadGuestU32(c->esp), a});
             guards = HostRegistrations(c);
             LinePlaneCut(a);
             return a[0];
         }));
    const TriangleClipInput in = Input(kOrigin, kEdgeQuad, kFlat, V3{0, 0, 1}, 1);
    const std::vector<Vertex> modelled = TriangleClipModel(in);
    EXPECT_EQ(Run(in), modelled);
    ASSERT_EQ(line_cuts.size(), 2u);
    EXPECT_EQ(line_cuts[0].return_address, 0x13dc1fu);
    EXPECT_EQ(line_cuts[0].args[1], kTrianglePoints + 12);  // the edge from point 1 to point 2
    EXPECT_EQ(line_cuts[0].args[2], kTrianglePoints + 24);
    EXPECT_EQ(line_cuts[1].args[1], kTrianglePoints + 48);  // the last edge, from point 4 to point 0
    EXPECT_EQ(line_cuts[1].args[2], kTrianglePoints);
    EXPECT_EQ(guards, (std::vector<uint32_t>{0x25ac08}));
    const uint32_t d = kTriangleDistances, p = kTrianglePoints;
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected{
        {0x13dc55, {d + 12, d + 8, 8}},  {0x13dc74, {p + 36, p + 24, 24}},  // after point 1
        {0x13dc55, {d + 24, d + 20, 0}}, {0x13dc74, {p + 72, p + 60, 0}},   // after the last point
        {0x13dd21, {d + 12, d + 16, 8}}, {0x13dd40, {p + 36, p + 48, 24}},  // point 3 removed
        {0x13dd21, {d + 12, d + 16, 4}}, {0x13dd40, {p + 36, p + 48, 12}}};  // then the next
    ASSERT_EQ(memcpys.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(memcpys[i].return_address, expected[i].first) << i;
        EXPECT_EQ(memcpys[i].args, expected[i].second) << i;
    }
}

// With a tolerance below 0 the cuts land inside the kept band, and this crossed quad
// leaves twelve points over the triangle (0,0,0), (100,0,0), (0,100,0) seen from z = 1:
// more than the callers' ten records, so nothing is written and the count is 0.
TEST_F(TriangleClipTest, MoreThanTenPointsLeftGiveNothing) {
    SetTolerance(-3000.0f);
    const std::array<V3, 3> tri{V3{0, 0, 0}, V3{100, 0, 0}, V3{0, 100, 0}};
    const std::array<V3, 4> quad{V3{-21, 138, 0}, V3{-110, -301, 0}, V3{144, -29, 0}, V3{-521, -40, 0}};
    TriangleClipInput in = Input(V3{33, 33, 1}, quad, tri, V3{0, 0, 1}, 1);
    for (uint32_t w = 0; w < 48 * 6; ++w) WriteGuestU32(out + 4 * w, 0xD15C0000 + w);
    EXPECT_TRUE(Run(in).empty());
    for (uint32_t w = 0; w < 48 * 6; ++w) ASSERT_EQ(ReadGuestU32(out + 4 * w), 0xD15C0000 + w) << "word " << w;
    // Sixteen cuts made the twelve (the points buffer holds them, past the output's ten).
    EXPECT_EQ(line_cuts.size(), 16u);
    EXPECT_TRUE(sqrts.empty());
}

TEST_F(TriangleClipTest, ANaNDistanceNeitherGoesNorCuts) {
    const float nan = std::nanf("");
    const std::array<V3, 4> quad{V3{nan, 1, 0}, V3{2, 1, 0}, V3{2, 3, 0}, V3{-1, 3, 0}};
    const TriangleClipInput in = Input(kOrigin, quad, kFlat, V3{0, 0, 1}, 1);
    const std::vector<Vertex> got = Run(in);
    EXPECT_EQ(got, TriangleClipModel(in));
    // Q3's corner is out and cut from Q2; Q0's NaN corner stays, its two edges uncut.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(line_cuts.size(), 1u);
    EXPECT_TRUE(std::isnan(Float(got[3][0])));
}

// The plane offset d sums its y, z and x terms in that order, and a distance its x term
// with the sum of its z and y terms: inputs where another order loses or keeps a small
// term.
TEST_F(TriangleClipTest, TheSumsRunInTheirOrder) {
    const float tiny = 0x1p-30f;
    // n . T0 = ((-2^39 + 2^-15) + 2^39) = 0; x first it would be 2^-15, which the corners
    // on the diagonal would take as their z.
    const std::array<V3, 4> small{V3{0, 0, 0}, V3{tiny, 0, 0}, V3{tiny, tiny, 0}, V3{0, tiny, 0}};
    const TriangleClipInput offset = Input(V3{0, 0, 10}, small, {V3{0.5f, 0.5f, 0x1p-15f}, V3{-8, 0.5f, 0}, V3{0.5f, -8, 0}},
                                           V3{0x1p40f, -0x1p40f, 1}, 1);
    std::vector<Vertex> got = Run(offset);
    EXPECT_EQ(got, TriangleClipModel(offset));
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Vertex& v) {
        return v[0] == 0 && v[1] == 0 && v[2] == 0;  // Q0 onto the plane at z = d = 0
    }));
    // The first plane is (2^40, -2^40, 2^10) through the origin; the corner on the diagonal
    // has 2^55 + ((-1) + (-2^55)) = 0, above the tolerance of -0.5, where (2^55 - 2^55) - 1
    // would drop it.
    SetTolerance(-0.5f);
    line_cuts.clear();
    const float x = 0x1p15f, far = 0x1p15f + 64;
    const std::array<V3, 4> diagonal{V3{x, x, 0}, V3{x, x - 64, 0}, V3{far, x - 64, 0}, V3{far, x, 0}};
    const TriangleClipInput distance =
        Input(V3{0, 0x1p-10f, 0x1p20f}, diagonal, {V3{0, 0, 0}, V3{0x1p21f, -0x1p21f, 0}, V3{0x1p20f, 0x1p20f, 0}},
              V3{0x1p-25f, 0, 1}, 1);
    got = Run(distance);
    EXPECT_EQ(got, TriangleClipModel(distance));
    EXPECT_EQ(got.size(), 4u);
    EXPECT_TRUE(line_cuts.empty());
    // Against an unrounded plane: the view at (2^20, 0, -2^20) and the edge (2^-20, 1, 0)
    // give m = (-2^20, 1, -2^20), and corners on the plane z = -x near x = 2^20 have x and
    // z products of -2^40 and 2^40 beside a y product near 0.3: summed x + (z + y) the 0.3
    // is rounded to 2^-12 beside 2^40, summed (x + z) + y it is kept whole. The tolerance
    // between the two: the corners at y = 0.3 stay only with the description's order.
    SetTolerance(0.3000244f);
    const float big = 0x1p20f;
    const std::array<V3, 4> cancelling{V3{big, 0.3f, 0}, V3{big + 1, 0.3f, 0}, V3{big + 1, 0.55f, 0},
                                       V3{big, 0.55f, 0}};
    for (const float y_step : {0.0f, 0x1p-10f, 0x1p-7f}) {
        std::array<V3, 4> q = cancelling;
        for (V3& c : q) c.y += y_step;
        Run(Input(V3{big, 0, -big}, q, {V3{0, 0, 0}, V3{1, 0, 0}, V3{0x1p-20f, 1, 0}}, V3{1, 0, 1}, 1));
    }
}

// ---- the clip against a model node ----

struct NodeClipTest : ClipTest {
    static constexpr uint32_t kCaller = 0x0CA11E40;
    uint32_t model = 0, surface = 0, node = 0, result = 0, count = 0, points = 0, vectors = 0, vertices = 0;
    void SetUp() override {
        ClipTest::SetUp();
        model = AllocData(200);
        surface = AllocData(64);
        node = AllocData(72);
        result = AllocData(4);
        count = AllocData(4);
        points = AllocData(12 * 80);
        vectors = AllocData(12 * 8);
        vertices = AllocData(8 * 80);
        WriteWords(model + 104, {vertices});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(surface + 8, {2, 3});  // the base point's index, the offset vector's
        WriteWords(surface + 36, {0});    // no surface actor
        WriteWords(node + 24, {5});       // the node's first vertex record
    }
    NodeClipInput Input(V3 origin, std::array<V3, 4> corners, V3 offset, V3 base, std::vector<V3> polygon) {
        NodeClipInput in{origin, {}, offset, base, polygon, kTexture, tolerance, kUnitValue};
        for (int i = 0; i < 4; ++i) in.corners[i] = corners[i];
        return in;
    }
    // The node's points from index 10 on, its vertex records naming them, each record's
    // second word a value no step reads.
    void Write(const NodeClipInput& in, V3 raw_offset) {
        Store(frame + 52, in.origin);
        for (int i = 0; i < 4; ++i) Store(record + 12 * i, in.corners[i]);
        Store(vectors + 36, raw_offset);
        Store(points + 24, in.base);
        WriteBytes(node + 58, std::array<uint8_t, 1>{static_cast<uint8_t>(in.node.size())}.data(), 1);
        for (uint32_t v = 0; v < in.node.size(); ++v) {
            Store(points + 12 * (10 + v), in.node[v]);
            WriteWords(vertices + 8 * (5 + v), {10 + v, 0xBAD00000 + v});
        }
    }
    // The clip against the description's model: the count, the result array and its
    // vertices, the statics and every other word it writes, nothing else changed. A node or
    // a clip past the 48-point arrays (left to the implementer) is the unit's own: count 0.
    uint32_t Run(uint32_t registered_class = 0) {
        WriteWords(result, {0x0E5017});
        WriteWords(count, {0x77});
        models::NodeClipInputs in;
        in.registered_actor2044 = registered_class;
        in.result_data_after_realloc = NextHeapBlock();
        std::optional<ModelledCall> want;
        try {
            want = models::ModelProjectionClipNodePolygon(frame, record, model, surface, node, result, count, in);
        } catch (const std::invalid_argument&) {
        }
        std::vector<GuestRange> ranges = {{frame, 300},       {record, 88},        {model, 200},   {surface, 64},
                                          {node, 72},         {result, 4},         {count, 4},     {points, 12 * 80},
                                          {vectors, 12 * 8},  {vertices, 8 * 80},  {0x44d61c, 0x44db78 - 0x44d61c},
                                          {owner, 1200},      {kActor2044 - 4, 12}};
        const uint32_t data = ReadGuestU32(kNodeResult), held = ReadGuestU32(kNodeResult + 8);
        if (data != 0 && held < 64) ranges.push_back({data, 24 * held});
        const GuestSnapshot before = SnapshotGuest(ranges);
        CallThiscall(kNodeClip, kCaller, {frame, record, model, surface, node, result, count});
        if (want) {
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, want->writes));
        } else {
            EXPECT_EQ(ReadGuestU32(count), 0u);
        }
        return ReadGuestU32(count);
    }
    std::vector<Vertex> Result() { return Vertices(ReadGuestU32(kNodeResult), ReadGuestU32(count)); }
};

std::vector<V3> Polygon(V3 centre, float radius, float turn, int sides, bool clockwise, float tilt) {
    std::vector<V3> out;
    for (int i = 0; i < sides; ++i) {
        const float a = turn + (clockwise ? -1.0f : 1.0f) * 6.2831853f * float(i) / float(sides);
        const float x = centre.x + radius * std::cos(a), y = centre.y + radius * std::sin(a);
        out.push_back({x, y, centre.z + tilt * x});
    }
    return out;
}

TEST_F(NodeClipTest, MatchesTheModelOnRandomNodes) {
    std::mt19937 rng(2520135);
    std::uniform_real_distribution<float> coord(-6.0f, 6.0f), unit(-1.0f, 1.0f), size(0.5f, 5.0f);
    size_t empty = 0, clipped = 0;
    for (int n = 0; n < 2000; ++n) {
        SetTolerance(n % 3 == 0 ? 0.03125f : -0.0078125f);
        const V3 origin{coord(rng), coord(rng), (n % 2 ? 1.0f : -1.0f) * (6.0f + size(rng))};
        const V3 base{unit(rng), unit(rng), unit(rng) * 0.25f}, raw{unit(rng), unit(rng), unit(rng)};
        const V3 c{coord(rng) * 0.5f, coord(rng) * 0.5f, unit(rng) * 0.25f};
        // A size times a unit, drawn in that order: the operands of * have none.
        auto span = [&] { const float length = size(rng); return length * unit(rng); };
        const V3 a{span(), span(), 0.125f * unit(rng)}, b{-a.y * 0.75f, a.x * 0.75f, 0};
        const std::array<V3, 4> corners{V3{c.x - a.x - b.x, c.y - a.y - b.y, c.z - a.z},
                                        V3{c.x + a.x - b.x, c.y + a.y - b.y, c.z + a.z},
                                        V3{c.x + a.x + b.x, c.y + a.y + b.y, c.z + a.z},
                                        V3{c.x - a.x + b.x, c.y - a.y + b.y, c.z - a.z}};
        // Drawn in order: the arguments of one call have none.
        const V3 centre{coord(rng) * 0.5f, coord(rng) * 0.5f, unit(rng) * 0.25f};
        const float radius = size(rng), turn = coord(rng), tilt = 0.125f * unit(rng);
        const std::vector<V3> polygon = Polygon(centre, radius, turn, 3 + n % 6, n % 4 < 2, tilt);
        const NodeClipInput in = Input(origin, corners, raw, base, polygon);
        Write(in, raw);
        const NodeClipResult expected = NodeClipModel(in);
        ASSERT_FALSE(expected.overflow);
        ASSERT_EQ(Run(), expected.vertices.size()) << "case " << n;
        if (expected.vertices.empty()) {
            EXPECT_EQ(ReadGuestU32(result), 0x0E5017u);
            ++empty;
            continue;
        }
        EXPECT_EQ(ReadGuestU32(result), kNodeResult);
        ASSERT_EQ(Result(), expected.vertices) << "case " << n;
        clipped += expected.vertices.size() != 4;
    }
    EXPECT_GT(empty, 100u);
    EXPECT_GT(clipped, 300u);
    // The offset vector normalised in place once a call, then scaled.
    EXPECT_EQ(normals.size(), 2000u);
    EXPECT_EQ(normals[0].return_address, 0x140175u);
}

// A distance sums its x and y products, then the z product: the edge (2^-20, 0, 1) seen
// from (2^20, 2^20, 0) gives m = (-2^20, 2^20, 1), and corners near (2^20, 2^20, z) have x
// and y products of -2^40 and 2^40 that cancel before the z product (near 0.3) is added;
// x + (y + z) would round it to 2^-12. With the tolerance between the two, the corners at
// z = 0.3 go only in the description's order.
TEST_F(NodeClipTest, TheDistanceSumsXAndYFirst) {
    SetTolerance(0.3000244f);
    const float big = 0x1p20f;
    for (const float z : {0.3f, 0.55f, 0.8125f}) {
        const std::array<V3, 4> corners{V3{big, big, z}, V3{big + 2, big, z}, V3{big + 2, big + 1, z},
                                        V3{big, big + 1, z}};
        const std::vector<V3> polygon{V3{0, 0, 0}, V3{1, 0, 0.5f}, V3{0x1p-20f, 0, 1}};
        const NodeClipInput in = Input(V3{big, big, 0}, corners, V3{0, 0, 0}, V3{0, 0, 0}, polygon);
        Write(in, V3{0, 0, 0});
        Run();
    }
    EXPECT_GT(line_cuts.size(), 0u);
}

TEST_F(NodeClipTest, ANodeWithoutVerticesGivesTheOffsetCornersAndSetsUpItsStatics) {
    WriteWords(kNodeResult, {0xBAD0DA7A, 0x55, 0x66});  // before its first use: not yet made
    const std::array<V3, 4> corners{V3{1, 1, 0.5f}, V3{3, 1, 0.5f}, V3{3, 2, 0.5f}, V3{1, 2, 0.5f}};
    const NodeClipInput in = Input(V3{0, 0, 9}, corners, V3{0.5f, -2, 6}, V3{0.25f, 0.75f, -1}, {});
    Write(in, V3{0.5f, -2, 6});
    EXPECT_EQ(Run(), 4u);
    EXPECT_EQ(ReadGuestU32(result), kNodeResult);
    const std::vector<Vertex> modelled = NodeClipModel(in).vertices;
    EXPECT_EQ(Result(), modelled);
    EXPECT_EQ(ReadGuestU32(kNodeBits), 7u);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].args[0], 0x1aecf0u);
    EXPECT_EQ(exits[0].return_address, 0x140125u);
    EXPECT_EQ(ReadGuestU32(kNodeResult + 4), 4u);
    EXPECT_EQ(ReadGuestU32(kNodeResult + 8), 37u);  // grown from the empty array it made
    EXPECT_TRUE(line_cuts.empty());
    Run();
    EXPECT_EQ(exits.size(), 1u);
}

// The texture axes C1 - C0 and C3 - C0 and their scaled values have no store: corners
// whose differences an f32 would round give other texture coordinates when they are.
TEST_F(NodeClipTest, TheTextureAxesStayUnrounded) {
    const std::array<V3, 4> corners{V3{0.1f, 0.3f, 0.7f}, V3{1000.3f, -77.7f, 3.3f}, V3{997.1f, 423.5f, 2.6f},
                                    V3{-3.1f, 500.9f, 0.05f}};
    const NodeClipInput in = Input(V3{0, 0, 9}, corners, V3{0.5f, -2, 6}, V3{0.25f, 0.75f, -1}, {});
    Write(in, V3{0.5f, -2, 6});
    ASSERT_EQ(Run(), 4u);
    const std::vector<Vertex> modelled = NodeClipModel(in).vertices;
    EXPECT_EQ(Result(), modelled);
    ASSERT_EQ(sqrts.size(), 2u);  // each axis's root once, its squared length pushed as f32
    EXPECT_EQ(sqrts[0].return_address, 0x1407d0u);
    EXPECT_EQ(sqrts[1].return_address, 0x140818u);
}

TEST_F(NodeClipTest, AQuadInsideEveryPlaneComesBackInOrder) {
    const std::array<V3, 4> corners{V3{1, 1, 0}, V3{3, 1, 0}, V3{3, 2, 0}, V3{1, 2, 0}};
    for (bool clockwise : {false, true}) {
        const std::vector<V3> square{V3{0, 0, 0}, V3{8, 0, 0}, V3{8, 8, 0}, V3{0, 8, 0}};
        const std::vector<V3> node = clockwise ? std::vector<V3>(square.rbegin(), square.rend()) : square;
        const NodeClipInput in = Input(V3{1, 2, 5}, corners, V3{0, 0, 0}, V3{0, 0, 0}, node);
        Write(in, V3{0, 0, 0});
        if (!clockwise) {
            ASSERT_EQ(Run(), 4u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(Result()[i][0], Bits(corners[i].x));
                EXPECT_EQ(Result()[i][1], Bits(corners[i].y));
            }
        } else {
            EXPECT_EQ(Run(), 0u);  // seen from behind, every plane keeps the outside
        }
    }
}

// The square node (0,0,0) .. (40,40,0) seen from (0,0,1): the first plane's distance is
// 40 x, so the corners at x = -0.125 lie at -5.
TEST_F(NodeClipTest, CornersAtTheToleranceAndTheCutsAtZero) {
    const std::vector<V3> square{V3{0, 0, 0}, V3{40, 0, 0}, V3{40, 40, 0}, V3{0, 40, 0}};
    struct Row {
        float tolerance;
        size_t vertices, cuts;
    };
    for (const Row& row : {Row{-5.0f, 4, 0}, Row{-4.0f, 4, 2}, Row{0.5f, 2, 2}}) {
        SetTolerance(row.tolerance);
        memcpys.clear();
        line_cuts.clear();
        const NodeClipInput in = Input(kOrigin, kEdgeQuad, V3{0, 0, 0}, V3{0, 0, 0}, square);
        Write(in, V3{0, 0, 0});
        EXPECT_EQ(Run(), row.vertices) << row.tolerance;
        const std::vector<Vertex> modelled = NodeClipModel(in).vertices;
        EXPECT_EQ(Result(), modelled) << row.tolerance;
        EXPECT_EQ(line_cuts.size(), row.cuts) << row.tolerance;
        if (row.tolerance != -4.0f) continue;
        // Points, then distances; a cut after the last point moves nothing.
        EXPECT_EQ(line_cuts[0].return_address, 0x140520u);
        const uint32_t d = kNodeDistances, p = kNodePoints;
        const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected{
            {0x140560, {p + 36, p + 24, 24}}, {0x140578, {d + 12, d + 8, 8}},
            {0x140640, {p, p + 12, 60}},      {0x140658, {d, d + 4, 20}},
            {0x140640, {p, p + 12, 48}},      {0x140658, {d, d + 4, 16}}};
        ASSERT_EQ(memcpys.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(memcpys[i].return_address, expected[i].first) << i;
            EXPECT_EQ(memcpys[i].args, expected[i].second) << i;
        }
    }
}

// The corners turn only on an Actor2044 surface actor: by its rotator less the record's,
// each corner in a frame copied afresh from the identity frame.
TEST_F(NodeClipTest, OnlyAnActor2044SurfaceTurnsTheCorners) {
    const std::array<V3, 4> corners{V3{1, 1, 0.5f}, V3{3, 1, 0.25f}, V3{3, 2, 0.5f}, V3{1, 2.5f, 0.75f}};
    const uint32_t turned = ClassRecord(ReadGuestU32(kActor2044)), other = ClassRecord(class_root);
    WriteWords(record + 64, {0x00001000, 0xFFFF8000, 0x7FFFFFFF});
    struct Row {
        const char* what;
        uint32_t cls;
        bool actor, unregistered;
    };
    for (const Row& row : {Row{"no actor", 0, false, false}, Row{"another class", other, true, false},
                           Row{"Actor2044", turned, true, false}, Row{"registered first", 0, true, true}}) {
        turns.clear();
        turn_frames.clear();
        uint32_t cls = row.cls;
        std::vector<uint32_t> class_calls;
        if (row.unregistered) {
            WriteWords(kActor2044, {0});
            cls = AllocData(64);
            Fake(0xb6a50, Cdecl(1, [&, cls](GuestContext* c, const std::vector<uint32_t>& a) {
                     class_calls.insert(class_calls.end(), {ReadGuestU32(c->esp), a[0]});
                     return cls;
                 }));
            Fake(0xb68b0, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                     class_calls.insert(class_calls.end(), {ReadGuestU32(c->esp), ReadGuestU32(kActor2044)});
                     return 0u;
                 }));
        }
        const uint32_t actor = row.actor ? ObjectOfClass(cls, 700) : 0;
        if (actor) WriteWords(actor + 632, {0x00003000, 0x00004000, 0x80000001});
        WriteWords(surface + 36, {actor});
        NodeClipInput in = Input(V3{0, 0, 9}, corners, V3{0.5f, -2, 6}, V3{0.25f, 0.75f, -1}, {});
        Write(in, V3{0.5f, -2, 6});
        const bool turn = row.cls == turned || row.unregistered;
        // The turned corners against the model, whose rotation the fake's follows.
        EXPECT_EQ(Run(cls), 4u) << row.what;
        if (!turn) {
            const std::vector<Vertex> modelled = NodeClipModel(in).vertices;
            EXPECT_EQ(Result(), modelled) << row.what;
        }
        ASSERT_EQ(turns.size(), turn ? 4u : 0u) << row.what;
        for (size_t i = 0; i < turns.size(); ++i) {
            EXPECT_EQ(turns[i].return_address, 0x140280u);
            EXPECT_EQ(turns[i].args, (std::vector<uint32_t>{0x2000, 0xC000, 0x2})) << row.what;
            EXPECT_EQ(turn_frames[i], ReadWords(kIdentity, 12)) << row.what;
        }
        if (row.unregistered) {
            EXPECT_EQ(class_calls, (std::vector<uint32_t>{0x1401e0, 0x230498, 0x1401ec, cls}));
            EXPECT_EQ(ReadGuestU32(kActor2044), cls);
        }
    }
}

// The arrays hold 48 points: a node of more vertices, or cuts that would make a 49th
// point, give no vertices, and nothing after the arrays is written.
TEST_F(NodeClipTest, NodesPastTheArraysGiveNothing) {
    const std::array<V3, 4> corners{V3{-5, -5, 0}, V3{5, -5, 0}, V3{5, 5, 0}, V3{-5, 5, 0}};
    struct Row {
        const char* what;
        std::vector<V3> node;
        size_t vertices;
    };
    const std::vector<Row> rows{
        {"60 vertices", Polygon(V3{0, 0, 0}, 20, 0.1f, 60, false, 0), 0},
        {"48 vertices around the quad", Polygon(V3{0, 0, 0}, 20, 0.1f, 48, false, 0), 4},
        {"48 vertices inside the quad", Polygon(V3{0, 0, 0}, 4.9f, 0.05f, 48, false, 0), 0}};
    for (const Row& row : rows) {
        const NodeClipInput in = Input(V3{0.5f, 0.25f, 12}, corners, V3{0, 0, 0}, V3{0, 0, 0}, row.node);
        Write(in, V3{0, 0, 0});
        const NodeClipResult expected = NodeClipModel(in);
        EXPECT_EQ(expected.overflow, row.vertices == 0) << row.what;
        Run();  // the statics made
        const uint32_t data = AllocData(24 * 20);
        WriteWords(kNodeResult, {data, 0x11, 0x12});
        WriteWords(kNodeResult + 12, {0x6A9D0001});  // the word between the result array and the node polygon
        WriteWords(kNodeBits, {0x6A9D0007});
        EXPECT_EQ(Run(), row.vertices) << row.what;
        if (row.vertices == 0) {
            EXPECT_EQ(ReadGuestU32(result), 0x0E5017u) << row.what;
            EXPECT_EQ(ReadWords(kNodeResult, 4), (std::vector<uint32_t>{data, 0x11, 0x12, 0x6A9D0001}));
        } else {
            EXPECT_EQ(ReadGuestU32(result), kNodeResult) << row.what;
        }
        EXPECT_EQ(ReadGuestU32(kNodeBits), 0x6A9D0007u) << row.what;
    }
    // The 60-vertex node stopped before its polygon reached the clip points.
    const NodeClipInput in = Input(V3{0.5f, 0.25f, 12}, corners, V3{0, 0, 0}, V3{0, 0, 0}, rows[0].node);
    Write(in, V3{0, 0, 0});
    Run();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Load(kNodePoints + 12 * i).x, corners[i].x);
}

// The result array only grows: its count to the clip's when below it, its storage when the
// count passes its max.
TEST_F(NodeClipTest, TheResultArrayOnlyGrows) {
    const std::array<V3, 4> corners{V3{1, 1, 0}, V3{3, 1, 0}, V3{3, 2, 0}, V3{1, 2, 0}};
    const NodeClipInput in = Input(V3{0, 0, 9}, corners, V3{0, 0, 0}, V3{0, 0, 0}, {});
    Write(in, V3{0, 0, 0});
    Run();
    struct Row {
        uint32_t count, max, count_after, max_after;
        bool grown;
    };
    for (const Row& row : {Row{10, 10, 10, 10, false}, Row{2, 4, 4, 4, false}, Row{2, 3, 4, 37, true}}) {
        const uint32_t data = row.grown ? 0 : AllocData(24 * 40);
        WriteWords(kNodeResult, {data, row.count, row.max});
        allocator_calls.clear();
        EXPECT_EQ(Run(), 4u);
        EXPECT_EQ(ReadGuestU32(kNodeResult + 4), row.count_after);
        EXPECT_EQ(ReadGuestU32(kNodeResult + 8), row.max_after);
        EXPECT_EQ(allocator_calls.size(), row.grown ? 1u : 0u);
        if (row.grown) {
            EXPECT_EQ(allocator_calls[0].size, 37u * 24);
        } else {
            EXPECT_EQ(ReadGuestU32(kNodeResult), data);
        }
        const std::vector<Vertex> modelled = NodeClipModel(in).vertices;
        EXPECT_EQ(Result(), modelled);
    }
}

TEST_F(NodeClipTest, RunsUnderItsGuard) {
    std::vector<uint32_t> guards;
    Fake(kSafeNormal, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             guards = HostRegistrations(c);
             return 1u;
         }));
    Write(Input(V3{0, 0, 9}, kEdgeQuad, V3{0, 0, 0}, V3{0, 0, 0}, {}), V3{0, 0, 0});
    Run();
    EXPECT_EQ(guards, (std::vector<uint32_t>{0x25ad94}));
}

}  // namespace TW_TEST_FILE_ID

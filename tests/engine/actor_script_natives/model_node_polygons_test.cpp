// The model-node polygon routines: the node-chain walk against an independent point-in-
// polygon test and the side values it is described by; the quad's node overlap against a
// model of its clip (f32 where the routine stores) on random quads, with the work polygon's
// bounds and its built bit; the native that clears an actor's quad elements over recording
// fakes of the removals, the log and the class routines; the guards' funclets and try states.
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kWalk = 0xf0290, kQuadNodes = 0xf30a0, kClear = 0xf4380;
constexpr uint32_t kReference = 0x22a038;
constexpr uint32_t kDistances = 0x448c80, kPoints = 0x448d40, kBuilt = 0x448f80;
constexpr uint32_t kMemCopy = 0x13580, kLinePlane = 0x93b60, kRealloc = 0x30330, kElemRemove = 0x718a0,
                   kArrayRemove = 0x303e0, kPathName = 0x36b10, kLogf = 0x2f910, kRegister2944 = 0x109130,
                   kLink2944 = 0x104b60, kClass2944Global = 0x448fb4, kErrorDevice = 0x296194;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }
struct V3 {
    float x, y, z;
};

// What the crossing's fake computes: A + (B - A) t at t = (w - n.A) / (n.(B - A)), in
// double, stored as f32.
V3 LinePlane(V3 p, V3 q, V3 n, float w) {
    const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y,
                 dz = static_cast<double>(q.z) - p.z;
    const double t =
        (w - (static_cast<double>(n.x) * p.x + static_cast<double>(n.y) * p.y + static_cast<double>(n.z) * p.z)) /
        (n.x * dx + n.y * dy + n.z * dz);
    return {F(p.x + dx * t), F(p.y + dy * t), F(p.z + dz * t)};
}

class ModelNodePolygonsTest : public EngineFixture {
protected:
    float reference = 0;
    uint32_t model = 0, nodes = 0, pool = 0, vectors = 0, points = 0, surfaces = 0;
    uint32_t node_count = 0, pool_count = 0, point_count = 0, vector_count = 0, surface_count = 0;
    std::vector<std::vector<uint32_t>> mem_copies;
    struct Seen {
        std::string what;
        uint32_t self, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> calls;

    void SetUp() override {
        EngineFixture::SetUp();
        // A full mantissa, below 0 so that a point on a plane counts as on its inner side.
        reference = -1.5258791e-5f;
        WriteFloat(kReference, reference);
        for (uint32_t t : {0x251c0cu, 0x252208u, 0x252680u, 0x252670u, 0x252618u, 0x252598u, 0x252548u})
            WriteText(t, "text" + std::to_string(t));
        model = AllocData(160);
        for (uint32_t i = 0; i < 40; ++i) WriteWords(model + 4 * i, {0xB0D00000 + i});
        nodes = AllocData(72 * 64), pool = AllocData(8 * 512), vectors = AllocData(12 * 16), points = AllocData(12 * 512),
        surfaces = AllocData(64 * 16);
        for (uint32_t i = 0; i < 72 * 64; i += 4) WriteWords(nodes + i, {0xA5A50000 + i});
        for (uint32_t i = 0; i < 8 * 512; i += 8) WriteWords(pool + i + 4, {0x600D0000 + i});  // +4 not read
        WriteWords(model + 88, {nodes});
        WriteWords(model + 104, {pool});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        Fake(kMemCopy, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 mem_copies.push_back(a);
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kLinePlane, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"line plane", 0, ReadGuestU32(c->esp), a});
                 const V3 p = Read3(a[1]), q = Read3(a[2]), n = Read3(a[3]);
                 const V3 x = LinePlane(p, q, n, AsFloat(ReadGuestU32(a[3] + 12)));
                 Write3(a[0], x);
                 return a[0];
             }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"realloc", c->ecx, ReadGuestU32(c->esp), a});
                 const uint32_t data = AllocData(ReadGuestU32(c->ecx + 8) * a[0]);
                 std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(c->ecx)), ReadGuestU32(c->ecx + 4) * a[0]);
                 WriteWords(c->ecx, {data});
                 return 0u;
             }));
    }
    V3 Read3(uint32_t a) { return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))}; }
    void Write3(uint32_t a, V3 v) { WriteWords(a, {Bits(v.x), Bits(v.y), Bits(v.z)}); }

    // ---- the model's records ----
    uint32_t AddVector(V3 v) {
        Write3(vectors + 12 * vector_count, v);
        return vector_count++;
    }
    uint32_t AddSurface(uint32_t normal_index) {
        const uint32_t index = surface_count++ % 16;
        WriteWords(surfaces + 64 * index + 12, {normal_index});
        return index;
    }
    // A node of the given polygon (points put into the pool in order), surface and link.
    uint32_t AddNode(const std::vector<V3>& polygon, uint32_t surface, uint32_t next = 0xFFFFFFFF) {
        const uint32_t index = node_count++, node = nodes + 72 * index;
        WriteWords(node + 24, {pool_count});
        WriteWords(node + 28, {surface});
        WriteWords(node + 44, {next});
        WriteGuestU8(node + 58, static_cast<uint8_t>(polygon.size()));
        for (const V3& p : polygon) {
            Write3(points + 12 * point_count, p);
            WriteWords(pool + 8 * pool_count++, {point_count++});
        }
        return index;
    }
    void Link(uint32_t node, uint32_t next) { WriteWords(nodes + 72 * node + 44, {next}); }

    uint32_t Walk(uint32_t start, V3 q, uint32_t depth = 0) {
        return CallCdecl(kWalk, {model, start, Bits(q.x), Bits(q.y), Bits(q.z), depth});
    }
    // The side of q for each edge, as the description computes it (reference: nullopt when a
    // side crosses).
    bool SidesHold(const std::vector<V3>& poly, V3 n, V3 q) {
        V3 prev = poly.back();
        float prev_side = reference;
        for (const V3& p : poly) {
            const double dx = static_cast<double>(p.x) - prev.x, dy = static_cast<double>(p.y) - prev.y,
                         dz = static_cast<double>(p.z) - prev.z;
            const double ex = n.y * dz - n.z * dy;
            const double ey = F(n.z * dx - n.x * dz), ez = F(n.x * dy - n.y * dx);
            const double side = (ey * q.y + ez * q.z + q.x * ex) - (ey * p.y + ez * p.z + p.x * ex);
            if ((side < reference && prev_side > reference) || (side > reference && prev_side < reference)) return false;
            prev_side = F(side);
            prev = p;
        }
        return true;
    }
};

// A regular polygon in the plane z = h around (cx, cy), counter-clockwise seen from +z.
std::vector<V3> Regular(int n, double cx, double cy, double r, double h, double turn = 0.3) {
    std::vector<V3> out;
    for (int k = 0; k < n; ++k) {
        const double a = turn + 2 * M_PI * k / n;
        out.push_back({F(cx + r * std::cos(a)), F(cy + r * std::sin(a)), F(h)});
    }
    return out;
}

TEST_F(ModelNodePolygonsTest, WalkFindsTheFirstNodeOfTheChainThatHoldsThePoint) {
    const uint32_t up = AddVector({0.0f, 0.0f, 1.0f});
    const uint32_t s1 = AddSurface(up), s2 = AddSurface(up), s3 = AddSurface(up);
    // Chain: an empty node, a square at the origin, a pentagon further on (listed clockwise).
    const std::vector<V3> square{{-10, -10, 5}, {10, -10, 5}, {10, 10, 5}, {-10, 10, 5}};
    std::vector<V3> pentagon = Regular(5, 100, 0, 20, 5);
    std::reverse(pentagon.begin(), pentagon.end());
    const uint32_t third = AddNode(pentagon, s3), second = AddNode(square, s2, third);
    const uint32_t first = AddNode({}, s1, second);
    WriteWords(nodes + 72 * first + 24, {0xFFFFFFF0});  // an empty node's run is never read
    EXPECT_EQ(Walk(0xFFFFFFFF, {0, 0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(Walk(first, {1.5f, -2.5f, 70}), s2);         // the empty node skipped
    EXPECT_EQ(Walk(first, {10, 3, 5}, 0x7FFFFFFF), s2);     // on an edge: inside; the depth not read
    EXPECT_EQ(Walk(first, {-10, -10, -4}), s2);             // on a corner
    EXPECT_EQ(Walk(first, {100, 2, 5}), s3);                // the chain's third node
    EXPECT_EQ(Walk(first, {50, 50, 5}), 0xFFFFFFFFu);       // the chain exhausted
    EXPECT_EQ(Walk(third, {1, 1, 5}), 0xFFFFFFFFu);
}

// Random convex polygons on tilted planes, listed both ways: the walk agrees with the
// description's side values bit for bit, and away from the edges with plain geometry.
TEST_F(ModelNodePolygonsTest, WalkAgreesWithTheSidesOnRandomPolygons) {
    std::mt19937 rng(0x43120);
    std::uniform_real_distribution<double> u(-1, 1);
    int inside = 0, outside = 0;
    for (int i = 0; i < 300; ++i) {
        node_count = pool_count = point_count = vector_count = 0;
        const int n = 3 + i % 7;
        V3 normal{F(u(rng) * 0.3), F(u(rng) * 0.3), F(0.9 + 0.1 * u(rng))};
        const double cx = u(rng) * 50, cy = u(rng) * 50, r = 5 + 20 * (u(rng) + 1);
        std::vector<V3> poly = Regular(n, cx, cy, r, 0, u(rng));
        for (V3& p : poly) p.z = F(-(normal.x * (p.x - cx) + normal.y * (p.y - cy)) / normal.z + 7.0);
        const bool clockwise = i % 2;
        if (clockwise) std::reverse(poly.begin(), poly.end());
        const uint32_t surface = AddSurface(AddVector(normal)), node = AddNode(poly, surface);
        for (int k = 0; k < 20; ++k) {
            const double a = u(rng) * M_PI, d = r * (k % 2 ? 0.2 + 0.5 * (u(rng) + 1) * 0.6 : 1.2 + u(rng) * 0.1);
            // On the plane, then moved along the normal: it projects back to the same place.
            const double qx = cx + d * std::cos(a), qy = cy + d * std::sin(a), t = u(rng) * 40;
            const double qz = -(normal.x * (qx - cx) + normal.y * (qy - cy)) / normal.z + 7.0;
            const V3 q{F(qx + t * normal.x), F(qy + t * normal.y), F(qz + t * normal.z)};
            const bool holds = SidesHold(poly, normal, q);
            EXPECT_EQ(Walk(node, q), holds ? surface : 0xFFFFFFFFu) << i << " " << k;
            // Well inside the inscribed circle, or outside the circumscribed one.
            if (d < r * std::cos(M_PI / n) * 0.95) {
                EXPECT_TRUE(holds);
                ++inside;
            }
            if (d > r * 1.05) {
                EXPECT_FALSE(holds);
                ++outside;
            }
        }
    }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

// Sides +, reference, - in a row pass: the middle one becomes the previous side, so a point
// on the line of an edge but past the polygon is taken. Exact sums, the reference 0.
TEST_F(ModelNodePolygonsTest, WalkSideEqualToTheReferenceResetsThePreviousSide) {
    reference = 0.0f;
    WriteFloat(kReference, 0.0f);
    const uint32_t surface = AddSurface(AddVector({0, 0, 1}));
    const std::vector<V3> tri{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};  // edges: last to first, then on
    const uint32_t node = AddNode(tri, surface);
    EXPECT_EQ(Walk(node, {6, 0, 0}), surface);        // in, on the line of the second edge, out
    EXPECT_EQ(Walk(node, {2, 2, 0}), surface);        // on the hypotenuse
    EXPECT_EQ(Walk(node, {3, 3, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(Walk(node, {6, -1, 0}), 0xFFFFFFFFu);   // the second edge's side out: fails there
    for (const V3 q : {V3{6, 0, 0}, V3{2, 2, 0}, V3{3, 3, 0}, V3{6, -1, 0}})
        EXPECT_EQ(Walk(node, q) == surface, SidesHold(tri, {0, 0, 1}, q));
}


// ---- the quad's nodes ----

struct QuadModel {
    std::vector<V3> points;
    std::vector<float> distances;
    int reports = 0;
};
// The description's clip of the quad against the node polygon's edge planes, at its
// rounding points; false when a pass leaves nothing.
bool ModelClip(const std::vector<V3>& poly, V3 n, const V3 quad[4], float c, QuadModel& m) {
    m.points.assign(quad, quad + 4);
    m.distances.assign(4, 0);
    V3 prev = poly.back();
    for (const V3& v : poly) {
        const double dx = static_cast<double>(v.x) - prev.x, dy = static_cast<double>(v.y) - prev.y,
                     dz = static_cast<double>(v.z) - prev.z;
        const float ex = F(dz * n.y - dy * n.z), ey = F(dx * n.z - dz * n.x), ez = F(dy * n.x - dx * n.y);
        const float w = F(v.x * static_cast<double>(ex) + (v.y * static_cast<double>(ey) + v.z * static_cast<double>(ez)));
        for (size_t k = 0; k < m.points.size(); ++k) {
            const V3& p = m.points[k];
            m.distances[k] =
                F((p.x * static_cast<double>(ex) + (p.y * static_cast<double>(ey) + p.z * static_cast<double>(ez))) - w);
        }
        for (size_t k = 0; k < m.points.size(); ++k) {
            const size_t next = (k + 1) % m.points.size();
            const float a = m.distances[k], b = m.distances[next];
            if (((a > c && b < c) || (a < c && b > c)) && m.points.size() < 48) {
                const V3 x = LinePlane(m.points[k], m.points[next], {ex, ey, ez}, w);
                m.points.insert(m.points.begin() + static_cast<long>(k) + 1, x);
                m.distances.insert(m.distances.begin() + static_cast<long>(k) + 1, 0.0f);
                if (m.points.size() >= 48) ++m.reports;
                ++k;
            }
        }
        for (size_t k = 0; k < m.points.size();) {
            if (m.distances[k] < c) {
                m.points.erase(m.points.begin() + static_cast<long>(k));
                m.distances.erase(m.distances.begin() + static_cast<long>(k));
            } else {
                ++k;
            }
        }
        if (m.points.empty()) return false;
        prev = v;
    }
    return true;
}

class QuadNodesTest : public ModelNodePolygonsTest {
protected:
    uint32_t surface = 0, node_list = 0, out = 0;
    void SetUp() override {
        ModelNodePolygonsTest::SetUp();
        // The work polygon and what lies after it: a pattern, the built byte's other bits set.
        for (uint32_t a = kDistances; a < kBuilt + 64; ++a) WriteGuestU8(a, static_cast<uint8_t>(0x5A ^ (a * 13)));
        WriteGuestU8(kBuilt, 0xA6);
        node_list = AllocData(4 * 64);
        out = AllocData(12);
        WriteWords(out, {AllocData(8), 2, 2});
        WriteWords(ReadGuestU32(out), {0x0E1D0001, 0x0E1D0002});
    }
    // The surface (a record in the model's array) with the given normal and node list.
    uint32_t Surface(V3 normal, const std::vector<uint32_t>& list) {
        const uint32_t index = AddSurface(AddVector(normal)), record = surfaces + 64 * index;
        for (size_t i = 0; i < list.size(); ++i) WriteWords(node_list + 4 * i, {list[i]});
        WriteWords(record + 52, {node_list, static_cast<uint32_t>(list.size()), 64});
        return record;
    }
    std::vector<uint32_t> Run(uint32_t record, const V3 quad[4]) {
        const uint32_t q = AllocData(48);
        for (int k = 0; k < 4; ++k) Write3(q + 12 * k, quad[k]);
        calls.clear();
        mem_copies.clear();
        CallCdecl(kQuadNodes, {model, record, q, out});  // no result
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < ReadGuestU32(out + 4); ++i) got.push_back(ReadGuestU32(ReadGuestU32(out) + 4 * i));
        return got;
    }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) {
        std::vector<uint8_t> b(n);
        std::memcpy(b.data(), GuestPtr(a), n);
        return b;
    }
};

TEST_F(QuadNodesTest, EmptyListsAndNodesWithoutPolygonsAppendNothing) {
    const V3 quad[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const std::vector<uint8_t> work = Bytes(kDistances, kBuilt + 64 - kDistances);
    const std::vector<uint32_t> before{0x0E1D0001, 0x0E1D0002};
    EXPECT_EQ(Run(Surface({0, 0, 1}, {}), quad), before);
    const uint32_t a = AddNode({}, 0), b = AddNode({}, 0);
    EXPECT_EQ(Run(Surface({0, 0, 1}, {a, b, a}), quad), before);
    EXPECT_EQ(Bytes(kDistances, kBuilt + 64 - kDistances), work);  // not even built
    EXPECT_TRUE(calls.empty());
}

// Exact squares beside the quad [0,10]^2: covered, touching along an edge or at a corner,
// apart, and the same node twice; out keeps what it held and grows by the rule.
TEST_F(QuadNodesTest, TouchingNodesAreListedAndDuplicatesTwice) {
    const auto square = [](float x0, float y0, float x1, float y1) {
        return std::vector<V3>{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    };
    const uint32_t inner = AddNode(square(2, 2, 8, 8), 0), edge = AddNode(square(10, 0, 20, 10), 0),
                   corner = AddNode(square(10, 10, 20, 20), 0), apart = AddNode(square(11, 0, 20, 10), 0),
                   empty = AddNode({}, 0), cover = AddNode(square(-5, -5, 15, 15), 0);
    const V3 quad[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const std::vector<uint32_t> got = Run(Surface({0, 0, 1}, {inner, edge, apart, corner, empty, cover, edge}), quad);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x0E1D0001, 0x0E1D0002, inner, edge, corner, cover, edge}));
    EXPECT_EQ(ReadGuestU32(out + 8), 36u);  // 3 > 2: 3 + 9 / 8 + 32
    int reallocs = 0;
    for (const Seen& k : calls)
        if (k.what == "realloc") {
            ++reallocs;
            EXPECT_EQ(k.self, out);
            EXPECT_EQ(k.args, std::vector<uint32_t>{4});
        }
    EXPECT_EQ(reallocs, 1);
    // With a reference of 0 a distance of 0 is on neither side, so no crossing is added at the
    // corner and the clip of the corner node ends with that one point: still listed.
    WriteFloat(kReference, 0.0f);
    WriteWords(out + 4, {0});
    EXPECT_EQ(Run(Surface({0, 0, 1}, {corner, apart, edge}), quad), (std::vector<uint32_t>{corner, edge}));
    EXPECT_EQ(ReadGuestU8(kBuilt), 0xA7);
    for (const Seen& k : calls) {
        EXPECT_GT(k.return_address, kQuadNodes);
        EXPECT_LT(k.return_address, 0xf34f6u);
    }
}

// Random convex polygons and quads in a tilted plane: the list and the last node's work
// polygon against the model of the clip.
TEST_F(QuadNodesTest, ClipFollowsTheModelOnRandomQuads) {
    std::mt19937 rng(0x43132);
    std::uniform_real_distribution<double> u(-1, 1);
    int listed = 0, rejected = 0;
    for (int i = 0; i < 300; ++i) {
        node_count = pool_count = point_count = vector_count = 0;
        WriteWords(out + 4, {0});
        const V3 normal{F(u(rng) * 0.3), F(u(rng) * 0.3), F(0.9 + 0.1 * u(rng))};
        const auto on_plane = [&](double x, double y) {
            return V3{F(x), F(y), F(-(normal.x * x + normal.y * y) / normal.z + 3.0)};
        };
        std::vector<uint32_t> list;
        std::vector<std::vector<V3>> polys;
        for (int k = 0; k < 4; ++k) {
            const int n = 3 + (i + k) % 6;
            std::vector<V3> poly;
            const double cx = u(rng) * 30, cy = u(rng) * 30, r = 4 + 10 * (u(rng) + 1), turn = u(rng);
            for (int j = 0; j < n; ++j)
                poly.push_back(on_plane(cx + r * std::cos(turn + 2 * M_PI * j / n), cy + r * std::sin(turn + 2 * M_PI * j / n)));
            polys.push_back(poly);
            list.push_back(AddNode(poly, 0));
        }
        V3 quad[4];
        const double qx = u(rng) * 20, qy = u(rng) * 20, qr = 3 + 8 * (u(rng) + 1), qt = u(rng);
        for (int k = 0; k < 4; ++k)
            quad[k] = on_plane(qx + qr * std::cos(qt + M_PI / 2 * k), qy + qr * std::sin(qt + M_PI / 2 * k));
        const std::vector<uint32_t> got = Run(Surface(normal, list), quad);
        std::vector<uint32_t> want;
        QuadModel m;
        for (size_t k = 0; k < polys.size(); ++k) {
            if (ModelClip(polys[k], normal, quad, reference, m)) want.push_back(list[k]);
        }
        EXPECT_EQ(got, want) << i;
        listed += static_cast<int>(want.size());
        rejected += static_cast<int>(polys.size() - want.size());
        for (size_t k = 0; k < m.points.size(); ++k) {
            EXPECT_EQ(ReadGuestU32(kPoints + 12 * k), Bits(m.points[k].x)) << i << " " << k;
            EXPECT_EQ(ReadGuestU32(kPoints + 12 * k + 8), Bits(m.points[k].z)) << i << " " << k;
            EXPECT_EQ(ReadGuestU32(kDistances + 4 * k), Bits(m.distances[k])) << i << " " << k;
        }
    }
    EXPECT_GT(listed, 200);
    EXPECT_GT(rejected, 200);
}

// A 60-sided polygon inside the quad: every edge cuts a corner, so the clip reaches 48 points.
// Line 2655 is reported; no point goes past the work polygon, nor anything past its byte.
TEST_F(QuadNodesTest, AFullWorkPolygonReportsAndTakesNoMorePoints) {
    const uint32_t node = AddNode(Regular(60, 0, 0, 9.5, 0), 0);
    const V3 quad[4] = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    const std::vector<uint8_t> after = Bytes(kBuilt + 1, 63);
    const std::vector<uint32_t> got = Run(Surface({0, 0, 1}, {node}), quad);
    EXPECT_EQ(got.back(), node);
    ASSERT_FALSE(asserts.empty());
    for (const RecordedCall& a : asserts) {
        EXPECT_EQ(a.args, (std::vector<uint32_t>{0x252208, 0x251c0c, 2655}));
        EXPECT_EQ(a.return_address, 0xf336du);
    }
    EXPECT_EQ(ReadGuestU8(kBuilt), 0xA7);
    EXPECT_EQ(Bytes(kBuilt + 1, 63), after);
    for (const auto& c : mem_copies) EXPECT_LE(c[0] + c[2], c[0] < kPoints ? kPoints : kBuilt);
    QuadModel m;
    ModelClip(Regular(60, 0, 0, 9.5, 0), {0, 0, 1}, quad, reference, m);
    EXPECT_EQ(static_cast<int>(asserts.size()), m.reports);
}

// Each call runs under the guard of its block: the crossing, its moves and the report under
// the insertion's (state 1), the removal's moves under the removal's (state 3), the append's
// growth under the outer one (state 0), all with the routine's frame handler.
TEST_F(QuadNodesTest, EachBlockRunsUnderItsOwnGuard) {
    std::map<std::string, std::set<uint32_t>> states;
    const auto guarded = [this, &states](const std::string& what, int argc, uint32_t answer, bool thiscall) {
        const auto note = [this, &states, what, answer](GuestContext*, const std::vector<uint32_t>& a) {
            const uint32_t frame = ReadGuestU32(kpcr);
            EXPECT_EQ(ReadGuestU32(frame + 4), 0x1a3060u) << what;
            // An insertion's moves shift the slots up (destination above the source).
            const std::string kind = what == "copy" ? (a[0] > a[1] ? "copy up" : "copy down") : what;
            states[kind].insert(ReadGuestU32(frame + 8));
            if (what == "copy") std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
            if (what == "line plane") Write3(a[0], LinePlane(Read3(a[1]), Read3(a[2]), Read3(a[3]),
                                                             AsFloat(ReadGuestU32(a[3] + 12))));
            return answer == 1 ? a[0] : 0u;
        };
        return thiscall ? Stdcall(argc, note) : Cdecl(argc, note);
    };
    Fake(kMemCopy, guarded("copy", 3, 1, false));
    Fake(kLinePlane, guarded("line plane", 4, 1, false));
    Fake(0x31720, guarded("report", 3, 0, false));
    Fake(kRealloc, Stdcall(1, [this, &states](GuestContext* c, const std::vector<uint32_t>& a) {
             states["realloc"].insert(ReadGuestU32(ReadGuestU32(kpcr) + 8));
             const uint32_t data = AllocData(ReadGuestU32(c->ecx + 8) * a[0]);
             std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(c->ecx)), ReadGuestU32(c->ecx + 4) * a[0]);
             WriteWords(c->ecx, {data});
             return 0u;
         }));
    const uint32_t node = AddNode(Regular(60, 0, 0, 9.5, 0), 0);
    const V3 quad[4] = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    EXPECT_EQ(Run(Surface({0, 0, 1}, {node}), quad).back(), node);
    const std::map<std::string, std::set<uint32_t>> want{
        {"line plane", {1}}, {"copy up", {1}}, {"report", {1}}, {"copy down", {3}}, {"realloc", {0}}};
    EXPECT_EQ(states, want);
}

TEST_F(QuadNodesTest, FuncletsRethrowAndNameTheirGuards) {
    struct Row {
        uint32_t rethrow, unwind, name;
        int32_t caught, thrown;
    };
    for (const Row& r : {Row{0xf33c5, 0xf33d9, 0x2521e0, -0x20, -0x1c}, Row{0xf3462, 0xf3476, 0x2521b8, -0x28, -0x24},
                         Row{0xf34f6, 0xf350a, 0x252194, -0x18, -0x14}, Row{0xf0481, 0xf0495, 0x251e90, -0x18, -0x14},
                         Row{0xf4753, 0xf4767, 0x252514, -0x18, -0x14}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        const uint32_t ebp = kStackTop - 0x80, caught = 0x7E470000 + (r.rethrow & 0xFFFF);
        for (int32_t slot = -0x30; slot < 0; slot += 4) WriteWords(ebp + slot, {0xBAD00000u + static_cast<uint32_t>(-slot)});
        WriteWords(ebp + r.caught, {caught});
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, ebp, ebp - 0x60);
        EXPECT_EQ(t.object, ebp + r.thrown);
        EXPECT_EQ(ReadGuestU32(ebp + r.thrown), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        history.clear();
        t = EnterUntilThrow(r.unwind, ebp, ebp - 0x60);
        ExpectLines(history, {{0x229994, r.name}});
        EXPECT_EQ(t.object, 0u);
    }
}

// ---- the native that clears the quad elements ----

class ClearQuadElementsTest : public ModelNodePolygonsTest {
protected:
    uint32_t self = 0, level = 0, world = 0, frame = 0, class2944 = 0;
    void SetUp() override {
        ModelNodePolygonsTest::SetUp();
        self = AllocData(1200);
        for (uint32_t i = 0; i < 1200; i += 4) WriteWords(self + i, {0xCAFE0000 + i});
        world = AllocData(600), level = AllocData(200);
        WriteWords(self + 504, {world});
        WriteWords(world + 508, {level});
        WriteWords(level + 140, {model});
        for (uint32_t list : {1088u, 1100u, 1112u}) WriteWords(self + list, {AllocData(64), 0, 16});
        frame = AllocData(16);
        WriteWords(frame + 12, {0x00C0DE00});
        class2944 = AllocData(64);
        WriteWords(class2944 + 40, {0});
        WriteWords(kClass2944Global, {class2944});
        WriteWords(kErrorDevice, {0x0E770DE7});
        // The element removal: the entry taken out of the array (its arrays are the fake's).
        Fake(kElemRemove, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"element remove", c->ecx, ReadGuestU32(c->esp), a});
                 const uint32_t data = ReadGuestU32(c->ecx), count = ReadGuestU32(c->ecx + 4);
                 std::memmove(GuestPtr(data + 88 * a[0]), GuestPtr(data + 88 * (a[0] + 1)), 88 * (count - a[0] - 1));
                 WriteWords(c->ecx + 4, {count - 1});
                 return 0u;
             }));
        Fake(kArrayRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"entry remove", c->ecx, ReadGuestU32(c->esp), a});
                 // Every removal runs under the native's own guard.
                 EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 4), 0x1a31b0u);
                 EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 8), 0u);
                 WriteWords(c->ecx + 4, {ReadGuestU32(c->ecx + 4) - a[1]});
                 return 0u;
             }));
        Fake(kPathName, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"path", c->ecx, ReadGuestU32(c->esp), a});
                 return 0x9A000000u + (c->ecx & 0xFFFFFF);
             }));
        Fake(kLogf, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"log", 0, ReadGuestU32(c->esp), a});
                 return 0u;
             }));
        Fake(kRegister2944, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({"register", 0, ReadGuestU32(c->esp), a});
                 return class2944;
             }));
        Fake(kLink2944, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({"link", 0, ReadGuestU32(c->esp), {ReadGuestU32(kClass2944Global)}});
                 return 0u;
             }));
    }
    void Push(uint32_t list, uint32_t entry) {
        const uint32_t n = ReadGuestU32(self + list + 4);
        WriteWords(ReadGuestU32(self + list) + 4 * n, {entry});
        WriteWords(self + list + 4, {n + 1});
    }
    // An element array (+40 of a record or surface) holding elements of the given owners.
    void Elements(uint32_t array, const std::vector<uint32_t>& owners) {
        const uint32_t data = AllocData(88 * 8);
        for (uint32_t i = 0; i < 88 * 8; i += 4) WriteWords(data + i, {0xE1E00000 + i});
        for (size_t i = 0; i < owners.size(); ++i) WriteWords(data + 88 * i + 48, {owners[i]});
        WriteWords(array, {data, static_cast<uint32_t>(owners.size()), 8});
    }
    uint32_t Owner(uint32_t array, uint32_t i) { return ReadGuestU32(ReadGuestU32(array) + 88 * i + 48); }
    // An actor of class actor2944 (a subclass of it) with a record at +924.
    uint32_t Actor2944(uint32_t record) {
        const uint32_t a = AllocData(1000), sub = AllocData(64);
        WriteWords(sub + 40, {class2944});
        WriteWords(a + 36, {sub});
        WriteWords(a + 924, {record});
        return a;
    }
    void Run() {
        calls.clear();
        CallThiscall(kClear, self, {frame, 0x0BAD0BAD});
        EXPECT_EQ(ReadGuestU32(frame + 12), 0x00C0DE01u);
        for (uint32_t list : {1088u, 1100u, 1112u}) EXPECT_EQ(ReadGuestU32(self + list + 4), 0u);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Seen& k : calls) out.push_back(k.what);
        return out;
    }
};

TEST_F(ClearQuadElementsTest, EmptyListsReturnAtOnce) {
    WriteWords(kClass2944Global, {0});
    Run();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(asserts.empty());
}

// Surfaces: the last entry first; only the actor's first element on each; an entry whose
// surface holds none of its elements still leaves; a surface listed twice loses two.
TEST_F(ClearQuadElementsTest, SurfaceEntriesLeaveLastFirst) {
    const uint32_t other = 0x07E40000;
    Elements(surfaces + 64 * 3 + 40, {other, self, other, self});
    Elements(surfaces + 64 * 5 + 40, {other});
    Elements(surfaces + 64 * 7 + 40, {self, self});
    for (uint32_t s : {3u, 5u, 7u, 3u}) Push(1088, s);
    Run();
    EXPECT_EQ(Names(), (std::vector<std::string>{"element remove", "entry remove", "element remove", "entry remove",
                                                 "entry remove", "element remove", "entry remove"}));
    EXPECT_EQ(calls[0].self, surfaces + 64 * 3 + 40);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{3, 1, 4}));
    EXPECT_EQ(calls[2].self, surfaces + 64 * 7 + 40);
    EXPECT_EQ(calls[4].args, (std::vector<uint32_t>{1, 1, 4}));
    EXPECT_EQ(calls[5].args, (std::vector<uint32_t>{2, 1}));  // the second of the actor's on surface 3
    EXPECT_EQ(ReadGuestU32(surfaces + 64 * 3 + 44), 2u);
    EXPECT_EQ(Owner(surfaces + 64 * 3 + 40, 0), other);
    EXPECT_EQ(Owner(surfaces + 64 * 3 + 40, 1), other);
    EXPECT_EQ(ReadGuestU32(surfaces + 64 * 7 + 44), 1u);
    EXPECT_EQ(ReadGuestU32(surfaces + 64 * 5 + 44), 1u);
    for (const Seen& k : calls) {
        EXPECT_GT(k.return_address, kClear);
        EXPECT_LT(k.return_address, 0xf4753u);
    }
}

// The actor lists: a good actor2944 entry, one of another class, a null one, one without a
// record; the class registered on first need; the warnings name the actors.
TEST_F(ClearQuadElementsTest, ActorEntriesWarnOfWhatIsMissingAndStillLeave) {
    WriteWords(kClass2944Global, {0});
    const uint32_t record = AllocData(64), record2 = AllocData(64);
    Elements(record + 40, {0x07E40000, self});
    Elements(record2 + 40, {self});
    const uint32_t good = Actor2944(record), no_record = Actor2944(0);
    const uint32_t stranger = AllocData(1000), stranger_class = AllocData(64);
    WriteWords(stranger_class + 40, {0});
    WriteWords(stranger + 36, {stranger_class});
    WriteWords(stranger + 924, {record2});
    for (uint32_t a : {good, stranger, 0u, no_record}) Push(1100, a);
    const uint32_t plain = AllocData(1000);
    WriteWords(plain + 924, {record2});
    for (uint32_t a : {plain, 0u}) Push(1112, a);
    Run();
    const std::vector<std::string> want{
        // list +1100, last first: no record (B), null (A), other class (A), good
        "register", "link", "path", "path", "log", "entry remove", "path", "log", "entry remove", "path", "log",
        "entry remove", "element remove", "entry remove",
        // list +1112: null (C), plain actor's record
        "path", "log", "entry remove", "element remove", "entry remove"};
    ASSERT_EQ(Names(), want);
    EXPECT_EQ(calls[0].args, std::vector<uint32_t>{0x230498});
    EXPECT_EQ(calls[1].args, std::vector<uint32_t>{class2944});
    EXPECT_EQ(calls[2].self, self);       // this actor's path taken first
    EXPECT_EQ(calls[3].self, no_record);
    EXPECT_EQ(calls[4].args, (std::vector<uint32_t>{0x0E770DE7, 0x252598, 0x9A000000u + (no_record & 0xFFFFFF),
                                                    0x9A000000u + (self & 0xFFFFFF), calls[4].args[4]}));
    for (int k : {6, 9}) {
        EXPECT_EQ(calls[k].self, self);
        EXPECT_EQ(calls[k + 1].args[1], 0x252618u);
        EXPECT_EQ(calls[k + 1].args[2], 0x9A000000u + (self & 0xFFFFFF));
    }
    EXPECT_EQ(calls[12].self, record + 40);
    EXPECT_EQ(calls[12].args, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(calls[15].args[1], 0x252548u);
    EXPECT_EQ(calls[17].self, record2 + 40);
    EXPECT_EQ(ReadGuestU32(record2 + 44), 0u);
    EXPECT_EQ(ReadGuestU32(record + 44), 1u);
    EXPECT_TRUE(asserts.empty());
    for (const Seen& k : calls) {
        if (k.what == "path") EXPECT_EQ(k.args, (std::vector<uint32_t>{0, 0}));
        EXPECT_GT(k.return_address, kClear);
        EXPECT_LT(k.return_address, 0xf4753u);
    }
}

// The world actor and its level are asserted on each surface entry. Should a report return,
// the level, or the model and its surfaces, would be read from the words at the bottom of
// guest memory: the program stops.
TEST_F(ClearQuadElementsTest, SurfaceEntriesAssertTheWorldAndItsLevel) {
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assert %08X %08X %u\n", ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                     ReadGuestU32(c->esp + 12));
        c->esp += 4;
    });
    Push(1088, 2);
    WriteWords(self + 504, {0u});
    EXPECT_DEATH(Run(), "assert 00252680 00251C0C 3200\n(.|\n)*the actor has no world");
    WriteWords(self + 504, {world});
    WriteWords(world + 508, {0u});
    EXPECT_DEATH(Run(), "assert 00252670 00251C0C 3201\n(.|\n)*the actor's world has no level");
}

}  // namespace TW_TEST_FILE_ID

// The model-node polygon routines: the node-chain walk against an independent point-in-
// polygon test and the Part's side values; the quad's node overlap against a model of its
// clip (f32 where the routine stores) on random quads, with the work polygon's bounds and
// its built bit; the native that clears an actor's quad elements over recording fakes of
// the removals, the log and the class routines; the guards' funclets.
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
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
        // A + (B - A) t at t = (w - n.A) / (n.(B - A)), in double, stored as f32.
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
    static V3 LinePlane(V3 p, V3 q, V3 n, float w) {
        const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y,
                     dz = static_cast<double>(q.z) - p.z;
        const double t = (w - (static_cast<double>(n.x) * p.x + static_cast<double>(n.y) * p.y +
                               static_cast<double>(n.z) * p.z)) /
                         (n.x * dx + n.y * dy + n.z * dz);
        return {F(p.x + dx * t), F(p.y + dy * t), F(p.z + dz * t)};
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
    bool PartHolds(const std::vector<V3>& poly, V3 n, V3 q) {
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
            const bool holds = PartHolds(poly, normal, q);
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
        EXPECT_EQ(Walk(node, q) == surface, PartHolds(tri, {0, 0, 1}, q));
}

}  // namespace TW_TEST_FILE_ID

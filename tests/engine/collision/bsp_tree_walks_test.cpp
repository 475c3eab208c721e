// The node tree's point lookup, clearance test and hit walk: bit for bit against their
// formulas evaluated here on seeded random trees, points, segments and frames, and the edge
// rows on hand-built trees (an empty tree, distance T, NaN, zone actor 0, no zones, +0.0
// ends, the keep flag, solid at the start with and without bit 4, the hit normal untransformed,
// the thresholds' strictness), the scratch globals, a looping tree and the guards.
#include <limits>

#include "bsp_tree_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_test;

constexpr uint32_t kFindLeaf = 0x10cec0, kLineCheck = 0x10c740, kLineWalk = 0x10c5d0, kHitWalk = 0x10c820;

struct Leaf {
    uint32_t actor, leaf, zone;
    bool operator==(const Leaf&) const = default;
};
using V3 = std::array<float, 3>;

class BspWalksTest : public BspFixture {
protected:
    // The lookup as its description computes it.
    Leaf RefFindLeaf(const std::vector<NodeSpec>& nodes, uint32_t zone_count, const std::vector<uint32_t>& zones,
                     uint32_t fallback, const V3& p) {
        if (nodes.empty()) return {fallback, kNone, 0};
        uint32_t i = 0, side = 0;
        for (;;) {
            const NodeSpec& n = nodes[i];
            const double d = (double{n.plane[1]} * p[1] + double{n.plane[2]} * p[2] + double{n.plane[0]} * p[0]) - n.plane[3];
            side = d >= k.t ? 1 : 0;
            const uint32_t child = side ? n.front : n.back;
            if (child == kNone) break;
            i = child;
        }
        const NodeSpec& n = nodes[i];
        const uint32_t zone = zone_count ? (side ? n.front_zone : n.back_zone) : 0;
        const uint32_t actor = zones[zone] ? zones[zone] : fallback;
        return {actor, static_cast<uint32_t>(side ? n.front_leaf : n.back_leaf), zone};
    }
    // The line walk as described.
    uint32_t RefLineWalk(const std::vector<NodeSpec>& nodes, uint32_t index, V3 v1, V3 v2, uint32_t s) {
        if (index != kNone) s &= 1;
        while (index != kNone) {
            const NodeSpec& n = nodes[index];
            auto dist = [&](const V3& v) {
                return static_cast<float>((double{v[2]} * n.plane[2] + double{v[1]} * n.plane[1] + double{v[0]} * n.plane[0]) - n.plane[3]);
            };
            const float d2 = dist(v2), d1 = dist(v1);
            const uint32_t s2 = std::signbit(d2) ? 0 : 1, s1 = std::signbit(d1) ? 0 : 1;
            const bool keep = n.flags & 1;
            if (s1 == s2) {
                if (!keep) s = s1;
                index = s1 ? n.front : n.back;
                continue;
            }
            const double t = double{d2} / (double{d2} - double{d1});
            V3 p;
            for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(v2[i] + (double{v1[i]} - v2[i]) * t);
            if (RefLineWalk(nodes, s1 ? n.front : n.back, p, v1, keep ? s : s1) == 0) return 0;
            v1 = p;
            if (!keep) s = s2;
            index = s2 ? n.front : n.back;
        }
        return s;
    }
    // The hit walk as described; the result's fields in `hit`.
    struct Hit {
        V3 location{}, normal{};
        uint32_t item = 0;
        bool written = false;
    };
    bool ref_empty_seen = false;
    uint32_t RefHitWalk(const std::vector<NodeSpec>& nodes, const std::array<float, 12>* frame, uint32_t hit_node,
                        uint32_t index, V3 far, V3 near, uint32_t state, uint32_t extra, Hit& hit) {
        while (index != kNone) {
            const NodeSpec& n = nodes[index];
            std::array<double, 4> p{n.plane[0], n.plane[1], n.plane[2], n.plane[3]};
            if (frame) p = ThroughFrame(n.plane, *frame);
            auto dist = [&](const V3& v) { return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] - p[3]; };
            const double dn = R(dist(near)), df = dist(far);
            const uint32_t one = (extra & 0xCE) | 0x21, cross = extra | 0x21;
            if (dn > k.front && df > k.front) {
                state = StateForSide(state, 1, Switching(n, one));
                index = n.front;
            } else if (dn < k.back && df < k.back) {
                state = StateForSide(state, 0, Switching(n, one));
                index = n.back;
            } else {
                const double t = dn / (df - dn);
                V3 m;
                for (int i = 0; i < 3; ++i) m[i] = static_cast<float>(near[i] + (double{near[i]} - far[i]) * t);
                const uint32_t s = dn > k.t ? 1 : 0;
                const bool sw = Switching(n, cross);
                if (RefHitWalk(nodes, frame, hit_node, s ? n.front : n.back, m, near, StateForSide(state, s, sw), extra,
                               hit) == 0)
                    return 0;
                state = StateForSide(state, 1 - s, sw);
                hit_node = index;
                near = m;
                index = s ? n.back : n.front;
            }
        }
        if (state) {
            ref_empty_seen = true;
            return state;
        }
        if (!ref_empty_seen && (extra & 0x10)) return 1;
        hit.location = near;
        hit.normal = {nodes[hit_node].plane[0], nodes[hit_node].plane[1], nodes[hit_node].plane[2]};
        hit.item = hit_node;
        hit.written = true;
        return 0;
    }

    uint32_t FindLeaf(uint32_t model, uint32_t result, uint32_t fallback, const V3& p) {
        return CallThiscall(kFindLeaf, model, {result, fallback, W(p[0]), W(p[1]), W(p[2])});
    }
    uint32_t LineCheck(uint32_t model, const V3& a, const V3& b) {
        return CallThiscall(kLineCheck, model, {W(a[0]), W(a[1]), W(a[2]), W(b[0]), W(b[1]), W(b[2])});
    }
    uint32_t HitWalk(uint32_t result, uint32_t model, uint32_t frame, const V3& far, const V3& near, uint32_t state,
                     uint32_t extra, uint32_t hit_node = 0, uint32_t node = 0) {
        return CallCdecl(kHitWalk, {result, model, frame, hit_node, node, W(far[0]), W(far[1]), W(far[2]), W(near[0]),
                                    W(near[1]), W(near[2]), state, extra});
    }
    uint32_t MakeResult() {
        const uint32_t r = AllocData(44);
        for (uint32_t o = 0; o < 44; o += 4) WriteWords(r + o, {0x5E5E0000u + o});
        return r;
    }
    V3 RandomPoint(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }

    // A unit cube room split by six planes (normals inward, so the inside is in front of all):
    // node i's back is solid (leaf 10 + i), its front goes on to node i + 1; the last front is
    // the room (leaf 99, zone 2).
    std::vector<NodeSpec> Cube() {
        const std::array<std::array<float, 4>, 6> planes{{{1, 0, 0, -1}, {-1, 0, 0, -1}, {0, 1, 0, -1},
                                                          {0, -1, 0, -1}, {0, 0, 1, -1}, {0, 0, -1, -1}}};
        std::vector<NodeSpec> nodes(6);
        for (uint32_t i = 0; i < 6; ++i) {
            nodes[i].plane = planes[i];
            nodes[i].front = i + 1 < 6 ? i + 1 : kNone;
            nodes[i].back_leaf = static_cast<int32_t>(10 + i);
            nodes[i].front_leaf = i == 5 ? 99 : 0;
            nodes[i].back_zone = 3;
            nodes[i].front_zone = i == 5 ? 2 : 0;
        }
        return nodes;
    }
};

TEST_F(BspWalksTest, LookupMatchesItsFormulaOnRandomTrees) {
    const std::vector<uint32_t> zones{0xA0000010, 0, 0xA0000030, 0xA0000040};
    for (int tree = 0; tree < 40; ++tree) {
        const auto nodes = RandomTree(1 + rng() % 30, 2.f);
        const uint32_t zone_count = tree % 5 == 0 ? 0 : 4;
        const uint32_t model = MakeModel(nodes, 1, zone_count, zones), result = MakeResult();
        for (int i = 0; i < 100; ++i) {
            const V3 p = RandomPoint(3.f);
            ASSERT_EQ(FindLeaf(model, result, 0xFA11BAC0, p), result);
            const auto got = ReadWords(result, 3);
            EXPECT_EQ((Leaf{got[0], got[1], got[2]}), RefFindLeaf(nodes, zone_count, zones, 0xFA11BAC0, p));
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(BspWalksTest, LookupEdgeRows) {
    auto nodes = Cube();
    const uint32_t result = MakeResult();
    struct Row {
        const char* what;
        V3 p;
        uint32_t zone_count;
        std::vector<uint32_t> zones;
        Leaf want;
    } rows[] = {
        {"inside", {0.5f, 0.25f, -0.5f}, 4, {1, 2, 0xA0000030, 4}, {0xA0000030, 99, 2}},
        {"behind the first plane", {-1.5f, 0, 0}, 4, {1, 2, 3, 0xA0000040}, {0xA0000040, 10, 3}},
        // x = T - 1: the distance is exactly T, which goes to the front.
        {"distance T", {k.t - 1.f, 0, 0}, 4, {1, 2, 0xA0000030, 0xA0000040}, {0xA0000030, 99, 2}},
        {"NaN goes back", {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 4, {1, 2, 3, 0xA0000040}, {0xA0000040, 10, 3}},
        {"zone actor 0", {0, 0, 0}, 4, {1, 2, 0, 4}, {0xFA11BAC0, 99, 2}},
        {"no zones", {0, 0, 0}, 0, {0xA0000010, 2, 3, 4}, {0xA0000010, 99, 0}},
    };
    for (const Row& row : rows) {
        const uint32_t model = MakeModel(nodes, 1, row.zone_count, row.zones);
        FindLeaf(model, result, 0xFA11BAC0, row.p);
        const auto got = ReadWords(result, 3);
        EXPECT_EQ((Leaf{got[0], got[1], got[2]}), row.want) << row.what;
    }
    // A point one float below distance T goes back.
    const uint32_t model = MakeModel(nodes, 1, 4, {1, 2, 3, 0xA0000040});
    FindLeaf(model, result, 0xFA11BAC0, {std::nextafter(k.t - 1.f, -2.f), 0, 0});
    EXPECT_EQ(ReadWords(result, 2)[1], 10u);
    // An empty tree.
    const uint32_t empty = MakeModel({}, 1, 4);
    FindLeaf(empty, result, 0xFA11BAC0, {0, 0, 0});
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{0xFA11BAC0, kNone, 0}));
    EXPECT_TRUE(asserts.empty());
    // A fallback of 0 asserts, and the lookup goes on when the report returns.
    FindLeaf(model, result, 0, {0, 0, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2541d8, kFileText, 653}));
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{3, 99, 2}));
}

TEST_F(BspWalksTest, LineCheckMatchesItsFormulaOnRandomTrees) {
    int blocked = 0, total = 0;
    for (int tree = 0; tree < 40; ++tree) {
        const auto nodes = RandomTree(1 + rng() % 30, 2.f);
        const uint32_t root = 0x12345600u | (rng() & 3);
        const uint32_t model = MakeModel(nodes, root);
        for (int i = 0; i < 100; ++i) {
            const V3 a = RandomPoint(3.f), b = RandomPoint(3.f);
            const uint32_t want = RefLineWalk(nodes, 0, a, b, root & 0xFF);
            EXPECT_EQ(LineCheck(model, a, b), want);
            blocked += want == 0;
            ++total;
        }
        EXPECT_EQ(ReadWords(kNodesGlobal, 1)[0], ReadWords(model + 88, 1)[0]);
    }
    EXPECT_GT(blocked, total / 10);
    EXPECT_LT(blocked, total - total / 10);
}

TEST_F(BspWalksTest, LineCheckEdgeRows) {
    // An empty tree gives the whole root word; the global still takes the node array.
    const uint32_t empty = MakeModel({}, 0xABCDEF02);
    WriteWords(empty + 88, {0x01234560});
    EXPECT_EQ(LineCheck(empty, {0, 0, 0}, {1, 1, 1}), 0xABCDEF02u);
    EXPECT_EQ(ReadWords(kNodesGlobal, 1)[0], 0x01234560u);

    // One plane x = 0: front empty (node state by side), back solid.
    std::vector<NodeSpec> wall(1);
    wall[0].plane = {1, 0, 0, 0};
    const uint32_t model = MakeModel(wall, 0x7700);
    EXPECT_EQ(LineCheck(model, {1, 0, 0}, {2, 0, 0}), 1u);
    EXPECT_EQ(LineCheck(model, {1, 0, 0}, {-2, 0, 0}), 0u);
    // Both ends at +0.0: the front side, no split.
    EXPECT_EQ(LineCheck(model, {0, 5, 0}, {0, -5, 0}), 1u);
    // -0.0 is the back.
    EXPECT_EQ(LineCheck(model, {-0.f, -0.f, -0.f}, {1, 0, 0}), 0u);
    // The keep flag passes the parent's state to both sides.
    wall[0].flags = 1;
    const uint32_t kept = MakeModel(wall, 0x7701);
    EXPECT_EQ(LineCheck(kept, {1, 0, 0}, {-2, 0, 0}), 1u);
    const uint32_t kept_solid = MakeModel(wall, 0x7702);
    EXPECT_EQ(LineCheck(kept_solid, {1, 0, 0}, {2, 0, 0}), 0u);
    // The low byte of the root state is passed, reduced to its bit at the first node.
    EXPECT_EQ(LineCheck(MakeModel(wall, 0x0103), {1, 0, 0}, {2, 0, 0}), 1u);

    // A segment from empty space into a solid leaf is blocked though the rest is empty: the
    // room x in (-1, 1) with solid beyond x = 1 and empty again beyond x = 2.
    std::vector<NodeSpec> slab(2);
    slab[0].plane = {-1, 0, 0, -1};  // front: x < 1
    slab[0].back = 1;
    slab[1].plane = {1, 0, 0, 2};  // front: x > 2
    const uint32_t slabs = MakeModel(slab, 0);
    EXPECT_EQ(LineCheck(slabs, {0, 0, 0}, {3, 0, 0}), 0u);
    EXPECT_EQ(LineCheck(slabs, {2.5f, 0, 0}, {3, 0, 0}), 1u);
}

TEST_F(BspWalksTest, LineWalkEnteredDirectlyReadsTheGlobalAndKeepsTheArgumentSlots) {
    std::vector<NodeSpec> wall(1);
    wall[0].plane = {0, 1, 0, 0.5f};
    const uint32_t model = MakeModel(wall), other = MakeModel(Cube());
    LineCheck(model, {0, 0, 0}, {0, 0, 0});  // the walk's bound is the last check's tree
    LineCheck(other, {0, 0, 0}, {0, 0, 0});
    WriteWords(kNodesGlobal, {ReadWords(model + 88, 1)[0]});
    // The state's upper bytes are garbage; only its low byte counts.
    EXPECT_EQ(CallCdecl(kLineWalk, {0, 0, W(1), 0, 0, W(2), 0, 0xFFFFFF00}) & 0xFF, 1u);
    EXPECT_EQ(CallCdecl(kLineWalk, {0, 0, W(1), 0, 0, W(-2), 0, 0xFFFFFF01}) & 0xFF, 0u);
    EXPECT_EQ(CallCdecl(kLineWalk, {kNone, 0, 0, 0, 0, 0, 0, 0xFFFFFF07}) & 0xFF, 7u);
}

TEST_F(BspWalksTest, HitWalkMatchesItsFormulaOnRandomTreesAndFrames) {
    int hits = 0, total = 0;
    for (int tree = 0; tree < 60; ++tree) {
        const auto nodes = RandomTree(1 + rng() % 25, 2.f);
        const uint32_t model = MakeModel(nodes);
        const auto f = RandomFrame();
        const bool framed = tree % 2 == 1;
        const uint32_t frame = framed ? WriteFrame(f) : 0;
        for (int i = 0; i < 60; ++i) {
            const V3 far = RandomPoint(3.f), near = RandomPoint(3.f);
            const uint32_t state = rng() & 1, extra = rng() & 0xFF, seen = rng() % 3 == 0;
            const uint32_t result = MakeResult();
            const auto before = ReadWords(result, 11);
            WriteWords(kEmptySeen, {seen});
            ref_empty_seen = seen;
            Hit hit;
            const uint32_t want = RefHitWalk(nodes, framed ? &f : nullptr, 0, 0, far, near, state, extra, hit);
            ASSERT_EQ(HitWalk(result, model, frame, far, near, state, extra), want);
            EXPECT_EQ(ReadWords(kEmptySeen, 1)[0], ref_empty_seen ? 1u : 0u);
            auto after = ReadWords(result, 11);
            if (hit.written) {
                ++hits;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(after[2 + c], W(hit.location[c]));
                    EXPECT_EQ(after[5 + c], W(hit.normal[c]));
                }
                EXPECT_EQ(after[8], model);
                EXPECT_EQ(after[10], hit.item);
                for (int c : {0, 1, 9}) EXPECT_EQ(after[c], before[c]);
            } else {
                EXPECT_EQ(after, before);
            }
            ++total;
        }
    }
    EXPECT_GT(hits, total / 10);
    EXPECT_LT(hits, total - total / 10);
}

TEST_F(BspWalksTest, HitWalkEdgeRows) {
    // One plane y = 0 tilted through a frame; front empty, back solid.
    std::vector<NodeSpec> wall(1);
    wall[0].plane = {0, 1, 0, 0};
    const uint32_t model = MakeModel(wall);
    const uint32_t result = MakeResult();
    // Starting in solid: without bit 4 a hit at the start with node 0's normal; with bit 4 none.
    WriteWords(kEmptySeen, {0});
    EXPECT_EQ(HitWalk(result, model, 0, {0, -2, 0}, {0, -1, 0}, 0, 0), 0u);
    EXPECT_EQ(ReadWords(result + 8, 3), (std::vector<uint32_t>{0, W(-1), 0}));
    EXPECT_EQ(ReadWords(result + 40, 1)[0], 0u);
    WriteWords(kEmptySeen, {0});
    EXPECT_EQ(HitWalk(result, model, 0, {0, -2, 0}, {0, -1, 0}, 0, 0x10), 1u);
    EXPECT_EQ(ReadWords(kEmptySeen, 1)[0], 0u);
    // After empty space bit 4 no longer hides the solid.
    WriteWords(kEmptySeen, {1});
    EXPECT_EQ(HitWalk(result, model, 0, {0, -2, 0}, {0, -1, 0}, 0, 0x10), 0u);

    // Thresholds are strict: near exactly on the front threshold splits at the plane.
    const V3 near{0, k.front, 0}, far{0, 2, 0};
    Hit hit;
    ref_empty_seen = false;
    WriteWords(kEmptySeen, {0});
    const uint32_t want = RefHitWalk(wall, nullptr, 0, 0, far, near, 1, 0, hit);
    EXPECT_EQ(HitWalk(result, model, 0, far, near, 1, 0), want);
    // Through a frame the reported normal is the node's own.
    const auto f = RandomFrame();
    const uint32_t frame = WriteFrame(f);
    const auto seen = ThroughFrame(wall[0].plane, f);
    // A segment from well in front to well behind the seen plane.
    const V3 a{static_cast<float>(seen[0] * (seen[3] + 2)), static_cast<float>(seen[1] * (seen[3] + 2)),
               static_cast<float>(seen[2] * (seen[3] + 2))};
    const V3 b{static_cast<float>(seen[0] * (seen[3] - 2)), static_cast<float>(seen[1] * (seen[3] - 2)),
               static_cast<float>(seen[2] * (seen[3] - 2))};
    WriteWords(kEmptySeen, {0});
    EXPECT_EQ(HitWalk(result, model, frame, b, a, 1, 0), 0u);
    EXPECT_EQ(ReadWords(result + 20, 3), (std::vector<uint32_t>{0, W(1), 0}));
    EXPECT_EQ(ReadWords(kEmptySeen, 1)[0], 1u);

    // Bit 4 of a node's flags with bit 4 of the mask: ignored where crossed, but it switches
    // where the piece stays on one side (the one-side mask drops bit 4).
    wall[0].flags = 0x10;
    const uint32_t flagged = MakeModel(wall);
    WriteWords(kEmptySeen, {1});
    EXPECT_EQ(HitWalk(result, flagged, 0, {0, -2, 0}, {0, 2, 0}, 1, 0x10), 1u);  // crossed: kept empty
    EXPECT_EQ(HitWalk(result, flagged, 0, {0, -2, 0}, {0, -1, 0}, 1, 0x10), 0u);  // behind: switched to solid
}

TEST_F(BspWalksTest, LoopingTreesEnd) {
    std::vector<NodeSpec> loop(2);
    loop[0].plane = {1, 0, 0, -5};
    loop[0].front = 1;
    loop[1].plane = {0, 1, 0, -5};
    loop[1].front = 0;
    const uint32_t model = MakeModel(loop);
    const uint32_t result = MakeResult();
    FindLeaf(model, result, 0xFA11BAC0, {0, 0, 0});
    EXPECT_EQ(ReadWords(result + 4, 1)[0], 0u);
    EXPECT_EQ(LineCheck(model, {0, 0, 0}, {1, 1, 1}), 1u);
    loop[1].plane = {1, 0, 0, 0.5f};
    loop[1].back = 0;
    const uint32_t crossing = MakeModel(loop);
    EXPECT_EQ(LineCheck(crossing, {0, 0, 0}, {1, 1, 1}), 1u);
    EXPECT_EQ(HitWalk(result, crossing, 0, {1, 1, 1}, {0, 0, 0}, 1, 0), 1u);
}

TEST_F(BspWalksTest, GuardsNameTheirRoutines) {
    const uint32_t model = MakeModel(Cube(), 1);
    const uint32_t result = MakeResult();
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kAssertFail);
             return 0u;
         }));
    ExpectGuardedRoutinesNameThemselves({
        {"find leaf", 0x2541b0, kAssertFail, [&] { FindLeaf(model, result, 0, {0, 0, 0}); }},
    });
}
}  // namespace TW_TEST_FILE_ID

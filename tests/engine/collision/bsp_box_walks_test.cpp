// The box walks over the node tree: bit for bit against their descriptions evaluated here
// (descent, hull planes, box faces, edge planes, the record) on seeded random trees with
// hulls, boxes and paths, with and without an owner; against a geometric model of convex
// hulls (a box centre inside the hull overlaps it, a box wholly in front of one hull plane
// does not; a swept point enters where parametric clipping says) away from touching; and
// the edge rows (a leaf with a state, no hull, the owner's missing faces, touching from the
// front, the item of the first and the second side, the fixed mask, a hull entered late).
#include <limits>

#include "bsp_tree_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_test;

constexpr uint32_t kBoxWalk = 0x10d7a0, kSweptWalk = 0x10e820, kInitPoint = 0x10d580, kInitSegment = 0x10e580;
using V3 = std::array<float, 3>;
using D3 = std::array<double, 3>;
using P4 = std::array<float, 4>;

class BoxWalksTest : public BspFixture {
protected:
    void SetUp() override {
        BspFixture::SetUp();
        FakeVectorCallees();
    }
    struct Model {
        std::vector<NodeSpec> nodes;
        std::vector<uint32_t> hull_words;  // the hull index list
        uint32_t address = 0;
    };
    uint32_t Build(Model& m) {
        m.address = MakeModel(m.nodes, 1);
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(m.hull_words.size() + 1));
        for (size_t i = 0; i < m.hull_words.size(); ++i) WriteWords(list + 4 * static_cast<uint32_t>(i), {m.hull_words[i]});
        WriteWords(m.address + 276, {list});
        return m.address;
    }
    // A convex hull in a chain of nodes from `first`: node i's front is empty, its back the
    // next node; the last node's back is the solid leaf with the hull's list (its planes the
    // chain's, some through reversed copies of other nodes), box from `lo` to `hi`.
    void AddHull(Model& m, const std::vector<P4>& planes, D3 lo, D3 hi) {
        const uint32_t first = static_cast<uint32_t>(m.nodes.size());
        const uint32_t list_at = static_cast<uint32_t>(m.hull_words.size());
        for (size_t i = 0; i < planes.size(); ++i) {
            NodeSpec n;
            n.plane = planes[i];
            n.back = i + 1 < planes.size() ? first + static_cast<uint32_t>(i) + 1 : kNone;
            n.count_byte = 3;
            m.nodes.push_back(n);
        }
        // Even planes straight; odd ones through a reversed spare node holding -plane.
        for (size_t i = 0; i < planes.size(); ++i) {
            if (i % 2 == 0) {
                m.hull_words.push_back(first + static_cast<uint32_t>(i));
            } else {
                NodeSpec spare;
                spare.plane = {-planes[i][0], -planes[i][1], -planes[i][2], -planes[i][3]};
                spare.count_byte = 0;
                m.hull_words.push_back(0x40000000u | static_cast<uint32_t>(m.nodes.size()));
                m.nodes.push_back(spare);
            }
        }
        m.hull_words.push_back(kNone);
        for (double v : lo) m.hull_words.push_back(W(static_cast<float>(v)));
        for (double v : hi) m.hull_words.push_back(W(static_cast<float>(v)));
        m.nodes[first + planes.size() - 1].hull = static_cast<int32_t>(list_at);
        hulls.push_back({planes, lo, hi, first});
    }
    struct HullSpec {
        std::vector<P4> planes;
        D3 lo, hi;
        uint32_t first;
    };
    std::vector<HullSpec> hulls;
    // A random convex hull around a centre: 4 to 9 planes at distances 0.5..1.5; its box
    // from the planes' cube bound (loose, 1.6 around the centre).
    std::vector<P4> RandomHullPlanes(D3 c) {
        std::vector<P4> planes;
        const int count = 4 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            P4 p = RandomPlane(0);
            const float r = Uniform(0.5f, 1.5f);
            p[3] = static_cast<float>(p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + r);
            planes.push_back(p);
        }
        return planes;
    }
    // Two or three hulls under a root that splits them (x = 0), the root's front and back
    // leading to chains.
    Model RandomModel() {
        Model m;
        hulls.clear();
        m.nodes.push_back({});
        m.nodes[0].plane = {1, 0, 0, 0};
        m.nodes[0].count_byte = 0;
        const D3 a{2.5, Uniform(-1, 1), Uniform(-1, 1)}, b{-2.5, Uniform(-1, 1), Uniform(-1, 1)};
        m.nodes[0].front = 1;
        AddHull(m, RandomHullPlanes(a), {a[0] - 1.6, a[1] - 1.6, a[2] - 1.6}, {a[0] + 1.6, a[1] + 1.6, a[2] + 1.6});
        m.nodes[0].back = static_cast<uint32_t>(m.nodes.size());
        AddHull(m, RandomHullPlanes(b), {b[0] - 1.6, b[1] - 1.6, b[2] - 1.6}, {b[0] + 1.6, b[1] + 1.6, b[2] + 1.6});
        return m;
    }
    // Results and queries from small pools (the data area is small).
    uint32_t results[4] = {}, queries[2] = {};
    int next_result = 0, next_query = 0;
    uint32_t Result() {
        uint32_t& r = results[next_result++ % 4];
        if (r == 0) r = AllocData(44);
        for (uint32_t o = 0; o < 44; o += 4) WriteWords(r + o, {0x5E5E0000u + o});
        return r;
    }
    uint32_t Query() {
        uint32_t& q = queries[next_query++ % 2];
        if (q == 0) q = AllocData(1456 + 16);
        for (uint32_t o = 0; o < 1456; o += 4) WriteWords(q + o, {0x0BAD0000u + o});
        return q;
    }
    uint32_t Owner(const std::array<float, 12>& frame) {
        const uint32_t owner = AllocData(16), vtable = AllocData(4 * 48);
        const uint32_t method = FakeAt(Stdcall(1, [this, frame](GuestContext*, const std::vector<uint32_t>& a) {
            for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, frame[i]);
            return a[0];
        }));
        WriteWords(vtable + 160, {method});
        WriteWords(owner, {vtable});
        return owner;
    }

    // ---- the reference: the walks as described ----
    double SAbs(double v) const { return v < k.t ? -v : v; }
    struct Ref {
        const Model* m;
        const std::array<float, 12>* frame;  // the owner's, or null
        uint32_t owner, mask;
        V3 e, centre, start, end;
        // Query state.
        std::vector<std::array<double, 4>> planes;
        std::vector<uint32_t> codes, entries;
        D3 lo, hi;
        float best = 100000.f, enter = 0, exit = 0;
        V3 entry_normal{};
        bool hit = false;
        // Result.
        bool contact = false;
        float time = 2.0f;
        V3 location{}, normal{};
        uint32_t item = 0;
    };
    std::array<double, 4> NodePlane(const Ref& r, uint32_t index, bool xzy) {
        const P4& p = r.m->nodes[index].plane;
        if (r.frame) return ThroughFrame(p, *r.frame, xzy);
        return {p[0], p[1], p[2], p[3]};
    }
    void RefLoad(Ref& r, uint32_t node) {
        r.planes.clear();
        r.codes.clear();
        r.entries.clear();
        size_t at = static_cast<size_t>(r.m->nodes[node].hull);
        while (r.m->hull_words[at] != kNone) {
            const uint32_t entry = r.m->hull_words[at++];
            std::array<double, 4> p = NodePlane(r, entry & 0x3FFFFFFF, false);
            if (entry & 0x40000000)
                for (double& v : p) v = R(-v);
            uint32_t code = 0;
            for (int a = 0; a < 3; ++a) code |= (p[a] < k.t ? 1u : 0u) << (2 * a) | (p[a] > k.t ? 2u : 0u) << (2 * a);
            r.planes.push_back(p);
            r.codes.push_back(code);
            r.entries.push_back(entry & ~0x40000000u);
        }
        for (int i = 0; i < 3; ++i) {
            r.lo[i] = F(r.m->hull_words[at + 1 + i]);
            r.hi[i] = F(r.m->hull_words[at + 4 + i]);
        }
    }
    bool RefTestPlane(Ref& r, const std::array<double, 4>& n, uint32_t item) {
        const double push = (SAbs(n[2] * r.e[2]) + SAbs(n[1] * r.e[1])) + SAbs(n[0] * r.e[0]);
        const V3& p = r.centre;
        const double dist = ((p[0] * n[0]) + ((n[2] * p[2]) + (n[1] * p[1]))) - n[3];
        if (dist > k.t && dist < r.best && dist < push) {
            r.best = static_cast<float>(dist);
            const double out = k.contact * (push - dist);
            for (int c = 0; c < 3; ++c) {
                r.location[c] = static_cast<float>(p[c] + n[c] * out);
                r.normal[c] = static_cast<float>(n[c]);
            }
            r.item = item;
            r.contact = true;
        }
        return dist < push;
    }
    bool RefClip(Ref& r, const std::array<double, 4>& n) {
        const double reach = (SAbs(r.e[2] * n[2]) + SAbs(r.e[1] * n[1])) + SAbs(r.e[0] * n[0]);
        auto dist = [&](const V3& v) { return ((n[0] * v[0]) + ((v[2] * n[2]) + (v[1] * n[1]))) - n[3]; };
        const double ds = dist(r.start), de = dist(r.end), denom = ds - de;
        double num = ds - reach;
        if (ds > de && !(num < -reach) && num < k.t) num = k.t;
        const double f = num / denom;
        if (denom < k.leaving) {
            if (f < r.exit) r.exit = static_cast<float>(f);
        } else if (denom > k.entering) {
            if (f > r.enter) {
                r.enter = static_cast<float>(f);
                r.entry_normal = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
            }
        } else if (reach < ds && reach < de) {
            return false;
        }
        return r.enter < r.exit;
    }
    static D3 R3(D3 v) { return {R(v[0]), R(v[1]), R(v[2])}; }
    // a x n as the description gives it; it is stored nowhere, so it stays unrounded.
    D3 AxisCross(int axis, D3 n) const {
        const double t = k.t;
        if (axis == 0) return {t * n[2] - t * n[1], t * n[0] - n[2], n[1] - t * n[0]};
        if (axis == 1) return {n[2] - t * n[1], t * n[0] - t * n[2], t * n[1] - n[0]};
        return {t * n[2] - n[1], n[0] - t * n[2], t * n[1] - t * n[0]};
    }
    static double Dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    // planes_intersection_line and the safe normal as their stand-ins compute them.
    void RefLine(const std::array<double, 4>& a, const std::array<double, 4>& b, D3& point, D3& dir) {
        const D3 d = R3({b[2] * a[1] - b[1] * a[2], b[0] * a[2] - a[0] * b[2], b[1] * a[0] - b[0] * a[1]});
        const double dd = d[2] * d[2] + (d[1] * d[1] + d[0] * d[0]);
        if (dd < k.parallel) {
            point = dir = {0, 0, 0};
            return;
        }
        const double s = k.unit / dd;
        point = R3({(a[3] * (b[1] * d[2] - b[2] * d[1]) + b[3] * (d[1] * a[2] - d[2] * a[1])) * s,
                    (a[3] * (b[2] * d[0] - b[0] * d[2]) + b[3] * (d[2] * a[0] - d[0] * a[2])) * s,
                    (a[3] * (b[0] * d[1] - b[1] * d[0]) + b[3] * (d[0] * a[1] - d[1] * a[0])) * s});
        const double scale = double{k.unit} / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        dir = R3({d[0] * scale, d[1] * scale, d[2] * scale});
    }
    template <typename PerPlane>
    bool RefHullPasses(Ref& r, PerPlane per_plane) {
        for (size_t t = 0; t < r.planes.size(); ++t)
            if (!per_plane(r.planes[t], r.entries[t])) return false;
        if (r.owner == 0) {
            const double b = k.margin;
            const std::array<double, 4> faces[6] = {{0, 0, -1, R(b - r.lo[2])}, {0, 0, 1, R(r.hi[2] + b)},
                                                    {-1, 0, 0, R(b - r.lo[0])}, {1, 0, 0, R(r.hi[0] - b)},
                                                    {0, -1, 0, R(b - r.lo[1])}, {0, 1, 0, R(r.hi[1] - b)}};
            for (const auto& f : faces)
                if (!per_plane(f, kNone)) return false;
        }
        for (size_t i = 1; i < r.planes.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const uint32_t s = r.codes[i] | r.codes[j];
                for (int a = 0; a < 3; ++a) {
                    const uint32_t mask = 3u << (2 * a);
                    if ((s & mask) != mask) continue;
                    const D3 ni{r.planes[i][0], r.planes[i][1], r.planes[i][2]};
                    const D3 ei = AxisCross(a, ni), ej = AxisCross(a, {r.planes[j][0], r.planes[j][1], r.planes[j][2]});
                    if (!(Dot(ej, ei) > k.back)) continue;
                    D3 point, dir;
                    RefLine(r.planes[i], r.planes[j], point, dir);
                    D3 e = AxisCross(a, dir);
                    // E . E is pushed as an f32; E is rounded only where the edge plane is
                    // written (its normal as f32, w = E . Pe from the unrounded E).
                    const double scale = k.unit / std::sqrt(double{static_cast<float>(Dot(e, e))});
                    e = {e[0] * scale, e[1] * scale, e[2] * scale};
                    if (Dot(ni, e) < k.t) e = {e[0] * k.flip, e[1] * k.flip, e[2] * k.flip};
                    if (!per_plane({R(e[0]), R(e[1]), R(e[2]), R(Dot(e, point))}, kNone)) return false;
                }
            }
        return true;
    }
    double ScaledPush(const Ref& r, const std::array<double, 4>& n) const {
        return (SAbs(n[2] * (k.scale * r.e[2])) + SAbs(n[1] * (k.scale * r.e[1]))) + SAbs(n[0] * (k.scale * r.e[0]));
    }
    uint32_t RefBoxWalk(Ref& r, uint32_t parent, uint32_t index, uint32_t state) {
        uint32_t result = 1;
        if (index == kNone && state != 0) return 1;
        while (index != kNone) {
            const NodeSpec& n = r.m->nodes[index];
            const auto p = NodePlane(r, index, false);
            const double push = ScaledPush(r, p);
            const V3& c = r.centre;
            const double dist = ((c[0] * p[0]) + ((c[2] * p[2]) + (c[1] * p[1]))) - p[3];
            const bool sw = Switching(n, r.mask);
            if (-push < dist && RefBoxWalk(r, index, n.front, StateForSide(state, 1, sw)) == 0) result = 0;
            parent = index;
            state = StateForSide(state, 0, sw);
            index = n.back;
            if (dist > push) return result;
            if (index == kNone && state != 0) return result;
        }
        if (r.m->nodes[parent].hull == -1) return result;
        RefLoad(r, parent);
        if (RefHullPasses(r, [&](const std::array<double, 4>& p, uint32_t item) { return RefTestPlane(r, p, item); }))
            result = 0;
        return result;
    }
    void RefSweptWalk(Ref& r, uint32_t parent, uint32_t index, uint32_t state) {
        uint32_t item = kNone;
        while (index != kNone) {
            const NodeSpec& n = r.m->nodes[index];
            const auto p = NodePlane(r, index, true);
            const V3 &s = r.start, &e = r.end;
            const double ds = ((s[1] * p[1] + s[2] * p[2]) + s[0] * p[0]) - p[3];
            const double de = ((e[0] * p[0]) + ((e[2] * p[2]) + (e[1] * p[1]))) - p[3];
            const double push = ScaledPush(r, p);
            const bool reach[2] = {ds <= push || de <= push, ds >= -push || de >= -push};
            const uint32_t v = ds < de ? 0 : 1;
            const bool sw = Switching(n, 0);
            if (reach[v]) RefSweptWalk(r, index, v ? n.front : n.back, StateForSide(state, v, sw));
            if (!reach[1 - v]) return;
            item = parent = index;
            state = StateForSide(state, 1 - v, sw);
            index = v ? n.back : n.front;
        }
        if (state != 0 || r.m->nodes[parent].hull == -1) return;
        RefLoad(r, parent);
        r.enter = -1.f;
        r.exit = r.time;
        r.entry_normal = {0, 0, 0};
        if (!RefHullPasses(r, [&](const std::array<double, 4>& p, uint32_t) { return RefClip(r, p); })) return;
        if (r.enter > k.flip && r.enter < r.exit && r.exit > k.t) {
            r.time = r.enter;
            r.normal = r.entry_normal;
            r.item = item;
            r.hit = true;
        }
    }

    uint32_t RunBox(uint32_t model, uint32_t owner, const V3& c, const V3& e, uint32_t mask, uint32_t result,
                    uint32_t query, uint32_t parent = 0, uint32_t node = 0, uint32_t state = 1) {
        CallThiscall(kInitPoint, query, {result, model, owner, W(c[0]), W(c[1]), W(c[2]), W(e[0]), W(e[1]), W(e[2]), mask});
        return CallThiscall(kBoxWalk, query, {parent, node, state});
    }
    // RunBox on a fresh result and query, taken one after the other (as arguments of one
    // call their order would be left to the compiler).
    uint32_t RunBoxFresh(uint32_t model, uint32_t owner, const V3& c, const V3& e, uint32_t mask) {
        const uint32_t result = Result();
        const uint32_t query = Query();
        return RunBox(model, owner, c, e, mask, result, query);
    }
    void RunSwept(uint32_t model, uint32_t owner, const V3& s, const V3& end, const V3& e, uint32_t result,
                  uint32_t query, float time = 2.0f, uint32_t state = 1) {
        CallThiscall(kInitSegment, query, {result, model, owner, W(end[0]), W(end[1]), W(end[2]), W(s[0]), W(s[1]),
                                           W(s[2]), W(e[0]), W(e[1]), W(e[2]), 0x10});
        WriteFloat(result + 36, time);
        CallThiscall(kSweptWalk, query, {0, 0, 0xBADBAD, state});
    }
    V3 RandomV3(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
};

TEST_F(BoxWalksTest, BoxWalkMatchesItsDescriptionOnRandomModels) {
    int overlaps = 0, total = 0, contacts = 0;
    for (int round = 0; round < 60; ++round) {
        Model m = RandomModel();
        const uint32_t model = Build(m);
        const bool owned = round % 3 == 2;
        const auto f = RandomFrame();
        const uint32_t owner = owned ? Owner(f) : 0;
        for (int i = 0; i < 40; ++i) {
            Ref r{&m, owned ? &f : nullptr, owner, static_cast<uint32_t>(rng() & 0xFE)};
            r.e = {Uniform(0.05f, 1), Uniform(0.05f, 1), Uniform(0.05f, 1)};
            r.centre = {Uniform(-5, 5), Uniform(-2.5f, 2.5f), Uniform(-2.5f, 2.5f)};
            const uint32_t result = Result(), query = Query();
            const uint32_t want = RefBoxWalk(r, 0, 0, 1);
            ASSERT_EQ(RunBox(model, owner, r.centre, r.e, r.mask, result, query), want) << round << " " << i;
            EXPECT_EQ(ReadWords(query + 1424, 1)[0], W(r.best));
            if (r.contact) {
                ++contacts;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(ReadWords(result + 8 + 4 * c, 1)[0], W(r.location[c]));
                    EXPECT_EQ(ReadWords(result + 20 + 4 * c, 1)[0], W(r.normal[c]));
                }
                EXPECT_EQ(ReadWords(result + 40, 1)[0], r.item);
            } else {
                EXPECT_EQ(ReadWords(result + 8, 1)[0], 0x5E5E0008u);
            }
            overlaps += want == 0;
            ++total;
        }
    }
    EXPECT_GT(overlaps, total / 10);
    EXPECT_LT(overlaps, total - total / 10);
    EXPECT_GT(contacts, total / 10);
}

TEST_F(BoxWalksTest, BoxWalkAgreesWithConvexHullsAwayFromTouching) {
    int inside = 0, outside = 0;
    for (int round = 0; round < 40; ++round) {
        Model m = RandomModel();
        const uint32_t model = Build(m);
        for (int i = 0; i < 60; ++i) {
            const V3 e = {Uniform(0.05f, 0.4f), Uniform(0.05f, 0.4f), Uniform(0.05f, 0.4f)};
            const V3 c = {Uniform(-5, 5), Uniform(-2.5f, 2.5f), Uniform(-2.5f, 2.5f)};
            // The model: a centre behind every plane of a hull overlaps it; a box wholly in
            // front of one plane of each hull by more than its reach overlaps nothing.
            bool in = false, clear = true;
            for (const HullSpec& h : hulls) {
                bool all_behind = true, separated = false;
                for (const P4& p : h.planes) {
                    const double d = p[0] * c[0] + p[1] * c[1] + p[2] * c[2] - p[3];
                    const double reach = std::abs(p[0] * e[0]) + std::abs(p[1] * e[1]) + std::abs(p[2] * e[2]);
                    if (d > -0.05) all_behind = false;
                    if (d > reach * 1.05 + 0.05) separated = true;
                }
                // The hull is cut by its box too (random planes need not close it).
                for (int a = 0; a < 3; ++a)
                    if (c[a] - e[a] < h.lo[a] + 0.1 || c[a] + e[a] > h.hi[a] - k.margin - 0.1) all_behind = false;
                in |= all_behind;
                clear &= separated;
            }
            if (!in && !clear) continue;
            EXPECT_EQ(RunBoxFresh(model, 0, c, e, 0), in ? 0u : 1u);
            (in ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST_F(BoxWalksTest, SweptWalkMatchesItsDescriptionOnRandomModels) {
    int hits = 0, total = 0;
    for (int round = 0; round < 60; ++round) {
        Model m = RandomModel();
        const uint32_t model = Build(m);
        const bool owned = round % 3 == 2;
        const auto f = RandomFrame();
        const uint32_t owner = owned ? Owner(f) : 0;
        for (int i = 0; i < 40; ++i) {
            Ref r{&m, owned ? &f : nullptr, owner, 0};
            r.e = {Uniform(0.05f, 0.6f), Uniform(0.05f, 0.6f), Uniform(0.05f, 0.6f)};
            r.start = {Uniform(-6, 6), Uniform(-3, 3), Uniform(-3, 3)};
            r.end = {Uniform(-6, 6), Uniform(-3, 3), Uniform(-3, 3)};
            r.time = i % 4 == 0 ? Uniform(0.1f, 1.f) : 2.0f;
            const uint32_t result = Result(), query = Query();
            RunSwept(model, owner, r.start, r.end, r.e, result, query, r.time);
            RefSweptWalk(r, 0, 0, 1);
            ASSERT_EQ(ReadWords(query + 1452, 1)[0], r.hit ? 1u : 0u) << round << " " << i;
            EXPECT_EQ(ReadWords(result + 36, 1)[0], W(r.time));
            if (r.hit) {
                ++hits;
                for (int c = 0; c < 3; ++c) EXPECT_EQ(ReadWords(result + 20 + 4 * c, 1)[0], W(r.normal[c]));
                EXPECT_EQ(ReadWords(result + 4, 1)[0], owner);
                EXPECT_EQ(ReadWords(result + 32, 2)[0], model);
                EXPECT_EQ(ReadWords(result + 40, 1)[0], r.item);
                EXPECT_EQ(ReadWords(result + 8, 1)[0], 0x5E5E0008u);  // the location is the caller's
            }
            ++total;
        }
    }
    EXPECT_GT(hits, total / 10);
    EXPECT_LT(hits, total - total / 10);
}

TEST_F(BoxWalksTest, SweptBoxEntersWhereClippingSays) {
    // A small box along paths into a turned cube (its faces at distance 1 from the centre;
    // an axis-aligned cube would give edge planes whose orientation test sits on T).
    // The axes of a rotation by a generic unit quaternion (no zero component).
    const double qw = 0.8123, qx = 0.3217, qy = -0.4129, qz = 0.2655;
    const double qn = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
    const double w = qw / qn, x = qx / qn, y = qy / qn, z = qz / qn;
    const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::vector<P4> planes;
    for (int a = 0; a < 3; ++a)
        for (float sign : {1.f, -1.f})
            planes.push_back({static_cast<float>(sign * rot[a][0]), static_cast<float>(sign * rot[a][1]),
                              static_cast<float>(sign * rot[a][2]), 1});
    Model m;
    hulls.clear();
    AddHull(m, planes, {-2, -2, -2}, {2, 2, 2});
    const uint32_t model = Build(m);
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
        const V3 s = RandomV3(4), end = RandomV3(0.5f);
        // A box small enough that the edges' rounding of the grown cube does not show.
        const float h = 1e-4f;
        // Parametric clipping of the segment against the cube grown by the box's reach.
        double enter = -1, exit = 2;
        for (const P4& p : planes) {
            const double reach = h * (std::abs(p[0]) + std::abs(p[1]) + std::abs(p[2]));
            const double ds = p[0] * s[0] + p[1] * s[1] + p[2] * s[2] - p[3] - reach;
            const double de = p[0] * end[0] + p[1] * end[1] + p[2] * end[2] - p[3] - reach;
            if (ds > de) enter = std::max(enter, ds / (ds - de));
            else if (ds < de) exit = std::min(exit, ds / (ds - de));
        }
        if (!(enter > 0.01 && enter < exit - 0.01)) continue;
        const uint32_t result = Result(), query = Query();
        RunSwept(model, 0, s, end, {h, h, h}, result, query);
        ASSERT_EQ(ReadWords(query + 1452, 1)[0], 1u) << i;
        EXPECT_NEAR(F(ReadWords(result + 36, 1)[0]), enter, 2e-4);
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST_F(BoxWalksTest, EdgeRows) {
    Model m;
    hulls.clear();
    AddHull(m, {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}}, {-1, -1, -1},
            {1, 1, 1});
    const uint32_t model = Build(m);
    const uint32_t query = Query(), result = Result();
    // A leaf with a state returns at once without touching the query.
    WriteWords(query, {0x1234});
    EXPECT_EQ(CallThiscall(kBoxWalk, query, {0, kNone, 1}), 1u);
    CallThiscall(kSweptWalk, query, {0, kNone, 0, 1});
    EXPECT_EQ(ReadWords(query, 1)[0], 0x1234u);
    // A solid leaf with no hull blocks nothing.
    Model bare;
    bare.nodes.resize(1);
    bare.nodes[0].plane = {1, 0, 0, 5};
    bare.hull_words = {kNone};
    const uint32_t bare_model = Build(bare);
    EXPECT_EQ(RunBox(bare_model, 0, {0, 0, 0}, {1, 1, 1}, 0, result, query, 0, kNone, 0), 1u);
    RunSwept(bare_model, 0, {0, 0, 0}, {1, 0, 0}, {1, 1, 1}, result, query, 2.0f, 0);
    EXPECT_EQ(ReadWords(query + 1452, 1)[0], 0u);
    // One hull of one plane, x <= 1, with the box [-9, 9] or [-1, 1] (a hull of one plane
    // has no edge planes).
    auto half_space = [&](float box) {
        Model one;
        hulls.clear();
        AddHull(one, {{1, 0, 0, 1}}, {-box, -box, -box}, {box, box, box});
        return Build(one);
    };
    // Without an owner the +x face at max - b separates a box inside the hull; with an owner
    // the faces are not tested.
    const uint32_t unit_box = half_space(1);
    const V3 c{static_cast<float>(1 - k.margin + 0.2f + 0.01f), 0, 0}, e{0.2f, 0.2f, 0.2f};
    EXPECT_EQ(RunBoxFresh(unit_box, 0, c, e, 0), 1u);
    const std::array<float, 12> plain{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const uint32_t plain_owner = Owner(plain);
    EXPECT_EQ(RunBoxFresh(unit_box, plain_owner, c, e, 0), 0u);
    const uint32_t rs = Result(), qs = Query();
    RunSwept(unit_box, 0, {0.5f, 0, 0}, {0.9f, 0, 0}, e, rs, qs);
    EXPECT_EQ(ReadWords(qs + 1452, 1)[0], 0u);  // starts inside: no entry
    RunSwept(unit_box, Owner(plain), {3, 0, 0}, {0.5f, 0, 0}, e, rs, qs);
    EXPECT_EQ(ReadWords(qs + 1452, 1)[0], 1u);
    EXPECT_EQ(ReadWords(rs + 36, 1)[0], W(static_cast<float>((2 - 0.2) / 2.5)));

    // Touching a node plane from the front (dist = push with the extent scaled by k) walks
    // the back side too: the hull is loaded (and separates the unscaled box).
    const uint32_t wide = half_space(9);
    Model through_origin;
    hulls.clear();
    AddHull(through_origin, {{1, 0, 0, 0}}, {-9, -9, -9}, {9, 9, 9});
    const uint32_t origin = Build(through_origin);
    const float half = 0.5f;
    const float x = static_cast<float>(double{half} * k.scale);
    ASSERT_EQ(double{x}, double{half} * k.scale);
    uint32_t q = Query();
    EXPECT_EQ(RunBox(origin, 0, {x, 0, 0}, {half, half, half}, 0, Result(), q), 1u);
    EXPECT_EQ(ReadWords(q + 76, 1)[0], 1u);
    q = Query();
    EXPECT_EQ(RunBox(origin, 0, {std::nextafter(x, 2.f), 0, 0}, {half, half, half}, 0, Result(), q), 1u);
    EXPECT_EQ(ReadWords(q + 76, 1)[0], 0x0BAD0000u + 76);

    // The swept walk's item: the solid side walked second (the path starts in front) gives
    // the parent's index; walked first (the path starts behind, outside the hull's box) -1.
    const uint32_t r1 = Result(), q1 = Query();
    RunSwept(wide, 0, {3, 0.1f, 0.2f}, {-3, 0.1f, 0.2f}, {0.1f, 0.1f, 0.1f}, r1, q1);
    ASSERT_EQ(ReadWords(q1 + 1452, 1)[0], 1u);
    EXPECT_EQ(ReadWords(r1 + 40, 1)[0], 0u);
    const uint32_t r2 = Result(), q2 = Query();
    RunSwept(wide, 0, {-12, 0.1f, 0.2f}, {3, 0.1f, 0.2f}, {0.1f, 0.1f, 0.1f}, r2, q2);
    ASSERT_EQ(ReadWords(q2 + 1452, 1)[0], 1u);
    EXPECT_EQ(ReadWords(r2 + 40, 1)[0], kNone);
    // The first side is the start's side relative to the end, by the distances along y.
    Model floor;
    hulls.clear();
    AddHull(floor, {{0, 1, 0, 1}}, {-9, -9, -9}, {9, 9, 9});
    const uint32_t floor_model = Build(floor);
    const uint32_t r4 = Result(), q4 = Query();
    RunSwept(floor_model, 0, {0.1f, 3, -5}, {0.1f, -3, -5}, {0.1f, 0.1f, 0.1f}, r4, q4);
    ASSERT_EQ(ReadWords(q4 + 1452, 1)[0], 1u);
    EXPECT_EQ(ReadWords(r4 + 40, 1)[0], 0u);
    // Equal distances at the node (the path runs along its plane) walk the front first, so
    // the solid back is the second side and names the node.
    const uint32_t r5 = Result(), q5 = Query();
    RunSwept(wide, 0, {1, -12, 0.2f}, {1, 3, 0.2f}, {0.1f, 0.1f, 0.1f}, r5, q5);
    ASSERT_EQ(ReadWords(q5 + 1452, 1)[0], 1u);
    EXPECT_EQ(ReadWords(r5 + 40, 1)[0], 0u);
    // A late hull is not recorded: the result's time already below its entry.
    const uint32_t r3 = Result(), q3 = Query();
    RunSwept(wide, 0, {-12, 0.1f, 0.2f}, {3, 0.1f, 0.2f}, {0.1f, 0.1f, 0.1f}, r3, q3, 0.1f);
    EXPECT_EQ(ReadWords(q3 + 1452, 1)[0], 0u);
    EXPECT_EQ(ReadWords(r3 + 36, 1)[0], W(0.1f));
}

TEST_F(BoxWalksTest, SweptWalkUsesTheFixedMask) {
    // A node whose flags share bit 1 with the query's mask still switches in the swept walk;
    // the static walk's mask stops it.
    Model m;
    hulls.clear();
    AddHull(m, {{1, 0, 0, 1}}, {-9, -9, -9}, {9, 9, 9});
    m.nodes[0].flags = 0x02;
    const uint32_t model = Build(m);
    const uint32_t r = Result(), q = Query();
    CallThiscall(kInitSegment, q, {r, model, 0, W(-3), 0, 0, W(3), 0, 0, W(0.1f), W(0.1f), W(0.1f), 0x02});
    WriteFloat(r + 36, 2.0f);
    CallThiscall(kSweptWalk, q, {0, 0, 0, 1});
    EXPECT_EQ(ReadWords(q + 1452, 1)[0], 1u);
    EXPECT_EQ(RunBoxFresh(model, 0, {0, 0, 0}, {0.1f, 0.1f, 0.1f}, 0x02), 1u);
    EXPECT_EQ(RunBoxFresh(model, 0, {0, 0, 0}, {0.1f, 0.1f, 0.1f}, 0x04), 0u);
}
TEST_F(BoxWalksTest, SweptWalkRecordsOnlyAnEntryAboveTheFlipFactor) {
    // One hull plane, x <= 1, seen through an owner's plain frame (so no box faces). The box
    // starts inside the hull, 0.1 behind the plane, and moves 0.2 further in: the plane's
    // entry fraction (dS - R) / (dS - dE) lies near -1. The box's reach R (its x extent) is
    // chosen so that the fraction is exactly f, then so that it is the next float above.
    Model one;
    hulls.clear();
    AddHull(one, {{1, 0, 0, 1}}, {-9, -9, -9}, {9, 9, 9});
    const uint32_t model = Build(one);
    const uint32_t owner = Owner({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    const V3 s{0.9f, 0, 0}, end{0.7f, 0, 0};
    const double ds = double{s[0]} - 1, de = double{end[0]} - 1;
    auto fraction = [&](float reach) { return static_cast<float>((ds - reach) / (ds - de)); };
    float exact = static_cast<float>(ds - double{k.flip} * (ds - de));
    for (int i = 0; i < 64 && fraction(exact) != k.flip; ++i)
        exact = std::nextafter(exact, fraction(exact) < k.flip ? 0.f : 1.f);
    ASSERT_EQ(fraction(exact), k.flip);
    float above = exact;
    while (!(fraction(above) > k.flip)) above = std::nextafter(above, 0.f);
    ASSERT_EQ(fraction(above), std::nextafter(k.flip, 0.f));
    for (const float reach : {exact, above}) {
        const uint32_t result = Result(), query = Query();
        RunSwept(model, owner, s, end, {reach, 0.1f, 0.1f}, result, query);
        const bool recorded = reach == above;
        EXPECT_EQ(ReadWords(query + 1452, 1)[0], recorded ? 1u : 0u) << reach;
        EXPECT_EQ(ReadWords(result + 36, 1)[0], W(recorded ? fraction(reach) : 2.0f)) << reach;
    }
}
TEST_F(BoxWalksTest, BoxWalkTakesANotANumberDistanceToTheBackOnly) {
    // Node 0's plane has a NaN distance: its front (node 1, over a hull that holds the box)
    // is not walked, its back (its own hull, which the box lies wholly in front of) is.
    Model m;
    hulls.clear();
    m.nodes.resize(4);
    m.nodes[0].plane = {1, 0, 0, std::numeric_limits<float>::quiet_NaN()};
    m.nodes[0].front = 1;
    m.nodes[0].count_byte = 3;
    m.nodes[0].hull = 0;
    m.nodes[1].plane = {1, 0, 0, 100};
    m.nodes[1].count_byte = 3;
    m.nodes[1].hull = 8;
    m.nodes[2].plane = {-1, 0, 0, -5};  // x >= 5
    m.nodes[3].plane = {1, 0, 0, 5};    // x <= 5
    m.nodes[2].count_byte = m.nodes[3].count_byte = 0;
    const uint32_t box[6] = {W(-9), W(-9), W(-9), W(9), W(9), W(9)};
    m.hull_words = {2, kNone};
    m.hull_words.insert(m.hull_words.end(), box, box + 6);
    m.hull_words.push_back(3);
    m.hull_words.push_back(kNone);
    m.hull_words.insert(m.hull_words.end(), box, box + 6);
    const uint32_t model = Build(m);
    const uint32_t list = ReadWords(model + 276, 1)[0];
    const uint32_t query = Query();
    EXPECT_EQ(RunBox(model, 0, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0, Result(), query), 1u);
    EXPECT_EQ(ReadWords(query + 1408, 1)[0], list);  // node 0's hull was the one loaded
    // The same tree with node 0's distance a number behind the box walks the front too.
    WriteFloat(ReadWords(model + 88, 1)[0] + 12, -100);
    EXPECT_EQ(RunBoxFresh(model, 0, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0), 0u);
}
TEST_F(BoxWalksTest, LoopingTreesEnd) {
    // Two switching nodes whose children lead to each other: no path reaches a leaf, and the
    // box and the path straddle both planes, so each walk recurses at every node. Both end
    // with nothing found once a path is longer than the tree.
    Model m;
    hulls.clear();
    m.nodes.resize(2);
    m.nodes[0].plane = {1, 0, 0, 0};
    m.nodes[0].front = m.nodes[0].back = 1;
    m.nodes[1].plane = {0, 1, 0, 0};
    m.nodes[1].front = m.nodes[1].back = 0;
    m.nodes[0].hull = m.nodes[1].hull = 0;
    m.hull_words = {kNone, 0, 0, 0, 0, 0, 0};
    const uint32_t model = Build(m);
    const uint32_t result = Result();
    EXPECT_EQ(RunBox(model, 0, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0, result, Query()), 1u);
    EXPECT_EQ(RunBox(model, 0, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0, result, Query(), 0, 0, 0), 1u);
    const uint32_t query = Query();
    RunSwept(model, 0, {-1, -1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0.5f}, result, query, 2.0f, 0);
    EXPECT_EQ(ReadWords(query + 1452, 1)[0], 0u);
    EXPECT_EQ(ReadWords(result + 36, 1)[0], W(2.0f));
}
}  // namespace TW_TEST_FILE_ID

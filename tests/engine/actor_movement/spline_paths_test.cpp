// The path spline against a model of its formulas (Hermite basis, segment point, the 32-step
// length table, the point at a distance with its edge rows) on seeded random inputs, the
// path-following mode over rings of path-node actors (the advance, the wrap into the loop
// start, the stop rule, the walks that could never end, the rings that are left alone)
// against the same model, and the owner-following mode's placements and turns. The control
// points carry garbage in the words the spline does not read.
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "rotation_paths_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace rotation_paths_test;

constexpr uint32_t kConstruct = 0xd0460, kHermite = 0xd04b0, kSegment = 0xd05e0, kAtDistance = 0xd06f0,
                   kLengthTable = 0xd08c0, kPath = 0xd1e40, kOwner = 0xd2410;
constexpr uint32_t kFromRotator = 0x1cce0, kNearlyZero = 0x6a0c0, kScalarMul = 0x1bda0, kToRotator = 0x2e1b0;

// A control point: the location, then four words that the spline never reads.
struct Point {
    V3 at;
    uint32_t rest[4];
};
std::vector<uint32_t> PointWords(const Point& p) {
    return {W(p.at.x), W(p.at.y), W(p.at.z), p.rest[0], p.rest[1], p.rest[2], p.rest[3]};
}
using Points = std::array<Point, 4>;

// The spline as its description gives it, in double between the f32 stores.
V3 HermiteModel(float t, V3 p0, V3 p1, V3 t0, V3 t1) {
    const double t2 = double(t) * t, t3 = t * t2, k3 = kK3 * t2;
    const double h1 = R(kUnit + ((t3 + t3) - k3)), h2 = R(k3 - (t3 + t3)), h3 = R(t + (t3 - kK2 * t2)), h4 = t3 - t2;
    return {R(((h1 * p0.x + h2 * p1.x) + h3 * t0.x) + h4 * t1.x), R(((h1 * p0.y + h2 * p1.y) + h3 * t0.y) + h4 * t1.y),
            R(h4 * t1.z + (h3 * t0.z + (h2 * p1.z + h1 * p0.z)))};
}
V3 Tangent(V3 from, V3 to) {
    return {R(kTangent * (double(to.x) - from.x)), R(kTangent * (double(to.y) - from.y)),
            R(kTangent * (double(to.z) - from.z))};
}
V3 SegmentModel(float t, const Points& p) {
    return HermiteModel(t, p[1].at, p[2].at, Tangent(p[0].at, p[2].at), Tangent(p[1].at, p[3].at));
}
float StepT(uint32_t n) { return R(double(kStep) * n); }
std::array<float, 32> TableModel(const Points& p) {
    std::array<float, 32> table{};
    V3 prev = p[1].at;
    for (uint32_t i = 0; i < 32; ++i) {
        const V3 q = SegmentModel(StepT(i + 1), p);
        const double dx = double(q.x) - prev.x, dy = double(q.y) - prev.y, dz = double(q.z) - prev.z;
        table[i] = SqrtModel(dx * dx + (dy * dy + dz * dz));
        prev = q;
    }
    return table;
}
V3 DistanceModel(float d, const Points& p, const std::array<float, 32>& table) {
    double s = kZero;
    for (uint32_t i = 0; i < 32; ++i) {
        const double next = s + table[i];
        if (d <= next) {
            const double u = R((d - s) / (next - s));
            const V3 a = SegmentModel(StepT(i), p), b = SegmentModel(StepT(i + 1), p);
            return {R(a.x + u * (double(b.x) - a.x)), R(a.y + u * (double(b.y) - a.y)), R(a.z + u * (double(b.z) - a.z))};
        }
        s = next;
    }
    return p[2].at;
}

class SplineTest : public RotationPathsFixture {
protected:
    float Uniform(double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); }
    V3 RandomVec(double r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
    Point RandomPoint(double r) {
        return {RandomVec(r), {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())}};
    }
    Points RandomPoints(double r) { return {RandomPoint(r), RandomPoint(r), RandomPoint(r), RandomPoint(r)}; }
    static void Append(std::vector<uint32_t>& w, const std::vector<uint32_t>& more) { w.insert(w.end(), more.begin(), more.end()); }
    std::vector<uint32_t> Args(uint32_t result, float t, const Points& p) {
        std::vector<uint32_t> w{result, W(t)};
        for (const Point& q : p) Append(w, PointWords(q));
        return w;
    }
    uint32_t WriteTable(const std::array<float, 32>& table) {
        const uint32_t t = AllocData(33 * 4);
        for (uint32_t i = 0; i < 32; ++i) WriteGuestU32(t + 4 * i, W(table[i]));
        WriteGuestU32(t + 128, 0x7AB1E5E7);
        return t;
    }
    V3 AtDistance(float d, const Points& p, uint32_t table) {
        std::vector<uint32_t> w = Args(result, d, p);
        w.push_back(table);
        EXPECT_EQ(CallWords(kAtDistance, 0, w, 0), result);
        return Vec(result);
    }

    std::mt19937 rng{0x5b1e};
    uint32_t result = 0;
    void SetUp() override {
        RotationPathsFixture::SetUp();
        result = AllocData(16);
    }
};

TEST_F(SplineTest, TheConstructorWritesTheSevenWords) {
    const uint32_t p = AllocData(32);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(p + 4 * i, 0xA5000000 + i);
    EXPECT_EQ(CallThiscall(kConstruct, p, {}), p);
    EXPECT_EQ(ReadWords(p, 8), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x43960000, 0, 0xA5000007}));
}

// At t = 0 the basis is (ONE, 0, 0, 0); elsewhere the formula at its rounding points.
TEST_F(SplineTest, HermitePointsFollowTheBasis) {
    const Point p0{{3.7512345f, -12.0156784f, 0.33398438f}, {1, 2, 3, 4}}, p1 = RandomPoint(50);
    std::vector<uint32_t> w{result, W(0.0f)};
    Append(w, PointWords(p0));
    Append(w, PointWords(p1));
    Append(w, Words({1.5f, 2.5f, 3.5f}));
    Append(w, Words({-4.5f, 5.5f, -6.5f}));
    EXPECT_EQ(CallWords(kHermite, 0, w, 0), result);
    EXPECT_EQ(Vec(result), (V3{R(double(kUnit) * p0.at.x), R(double(kUnit) * p0.at.y), R(double(kUnit) * p0.at.z)}));
    for (int n = 0; n < 3000; ++n) {
        const float t = Uniform(-0.5, 1.5);
        const Point a = RandomPoint(300), b = RandomPoint(300);
        const V3 t0 = RandomVec(200), t1 = RandomVec(200);
        std::vector<uint32_t> args{result, W(t)};
        Append(args, PointWords(a));
        Append(args, PointWords(b));
        Append(args, Words(t0));
        Append(args, Words(t1));
        CallWords(kHermite, 0, args, 0);
        ASSERT_EQ(Vec(result), HermiteModel(t, a.at, b.at, t0, t1)) << n;
    }
}

TEST_F(SplineTest, SegmentPointsTakeTheirTangentsFromTheNeighbours) {
    for (int n = 0; n < 2000; ++n) {
        const float t = Uniform(0, 1);
        const Points p = RandomPoints(500);
        EXPECT_EQ(CallWords(kSegment, 0, Args(result, t, p), 0), result);
        ASSERT_EQ(Vec(result), SegmentModel(t, p)) << n;
    }
}

// 32 sub-steps from B, each root of a sum of squares rounded to f32; nothing past the table.
TEST_F(SplineTest, TheLengthTableMeasuresThirtyTwoSubSteps) {
    for (int n = 0; n < 200; ++n) {
        const Points p = RandomPoints(n % 2 ? 1000 : 3);
        const uint32_t table = WriteTable({});
        log.clear();
        std::vector<uint32_t> w{table};
        for (const Point& q : p) Append(w, PointWords(q));
        CallWords(kLengthTable, 0, w, 0);
        const std::array<float, 32> want = TableModel(p);
        for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(ReadGuestU32(table + 4 * i), W(want[i])) << n << " " << i;
        EXPECT_EQ(ReadGuestU32(table + 128), 0x7AB1E5E7u);
        ASSERT_EQ(Count(0xd0997), 32u);
        EXPECT_EQ(log.size(), 32u);
    }
}

TEST_F(SplineTest, ThePointAtADistanceInterpolatesItsSubStep) {
    for (int n = 0; n < 2000; ++n) {
        const Points p = RandomPoints(n % 3 ? 800 : 2);
        const std::array<float, 32> table = TableModel(p);
        double total = kZero;
        for (float l : table) total += l;
        const float d = Uniform(-0.2 * total, 1.2 * total);
        ASSERT_EQ(AtDistance(d, p, WriteTable(table)), DistanceModel(d, p, table)) << n;
    }
}

// The boundaries: a running sum selects the sub-step that ends there (u = 1, the end point),
// the next float the one after; below ZERO the line through the first sub-step runs on
// backwards; beyond the total C's location comes back word for word; a zero-length sub-step
// divides by zero.
TEST_F(SplineTest, ThePointAtADistanceAtItsBoundaries) {
    Points p = RandomPoints(40);
    // Sums that are f32 values: ZERO + 2^-22, then + 2^-21 (ZERO's binade has steps of 2^-32).
    std::array<float, 32> table{};
    table[0] = std::ldexp(1.0f, -22);
    table[1] = std::ldexp(1.0f, -21);
    for (uint32_t i = 2; i < 32; ++i) table[i] = 0.3671875f + 0.0009765625f * i;
    const float s1 = R(double(kZero) + table[0]), s2 = R(double(s1) + table[1]);
    ASSERT_EQ(double(s1), double(kZero) + table[0]);
    ASSERT_EQ(double(s2), double(kZero) + table[0] + table[1]);
    const uint32_t t = WriteTable(table);
    EXPECT_EQ(AtDistance(s1, p, t), SegmentModel(StepT(1), p));
    EXPECT_EQ(AtDistance(s2, p, t), SegmentModel(StepT(2), p));
    const float after = std::nextafter(s1, 1.0f);
    EXPECT_EQ(AtDistance(after, p, t), DistanceModel(after, p, table));
    EXPECT_NE(AtDistance(after, p, t), SegmentModel(StepT(1), p));
    for (float below : {kZero, -0.75f, -123.5f}) EXPECT_EQ(AtDistance(below, p, t), DistanceModel(below, p, table)) << below;
    double total = kZero;
    for (float l : table) total += l;
    const float beyond = std::nextafter(R(total), 1e9f);
    ASSERT_GT(double(beyond), total);
    p[2].at.x = F(0x7fa00001);   // a signalling NaN: copied as a word, never loaded
    WriteWords(result, {0xDEAD0001, 0xDEAD0002, 0xDEAD0003, 0xDEAD0004});
    std::vector<uint32_t> w = Args(result, beyond, p);
    w.push_back(t);
    EXPECT_EQ(CallWords(kAtDistance, 0, w, 0), result);
    EXPECT_EQ(ReadWords(result, 4), (std::vector<uint32_t>{0x7fa00001, W(p[2].at.y), W(p[2].at.z), 0xDEAD0004}));
    EXPECT_TRUE(log.empty());   // no point computed

    // A selected sub-step of length 0.
    p = RandomPoints(40);
    table[0] = 0;
    const uint32_t zero_first = WriteTable(table);
    const V3 nan = AtDistance(kZero, p, zero_first);
    EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
    EXPECT_EQ(AtDistance(-1.0f, p, zero_first), DistanceModel(-1.0f, p, table));
}

// ---------------------------------------------------------------------------
// Path following

// A ring of path nodes: segment i spans [start[i], end[i]) with speed[i]; node i's next is
// i + 1 (the last's the first), its previous i - 1.
struct Ring {
    std::vector<float> start, end, speed;
    std::vector<int> wrapped;   // the node whose +1400 names node wrapped[i] (-1: none)
};

class PathTest : public SplineTest {
protected:
    void Build(const Ring& r, int loop) {
        nodes.clear();
        const size_t n = r.start.size();
        for (size_t i = 0; i < n; ++i) nodes.push_back(AllocData(1460));
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = nodes[i];
            const Point p = RandomPoint(600);
            points.push_back(p);
            WriteWords(k + 1392, {nodes[(i + 1) % n], nodes[(i + n - 1) % n],
                                  r.wrapped[i] < 0 ? 0u : nodes[size_t(r.wrapped[i])]});
            for (uint32_t j = 0; j < 5; ++j) WriteGuestU32(k + 1424 + 4 * j, PointWords(p)[j]);
            WriteWords(k + 1444, {W(r.speed[i]), W(r.start[i]), W(r.end[i])});
        }
        WriteWords(actor + 1960, {nodes[0], nodes[size_t(loop)]});
    }
    Point NodePoint(uint32_t k) const {
        Point p{Vec(k + 1424), {}};
        for (uint32_t j = 0; j < 4; ++j) p.rest[j] = ReadGuestU32(k + 1436 + 4 * j);
        return p;
    }
    size_t Index(uint32_t k) const {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i] == k) return i;
        return size_t(-1);
    }
    // The routine as its description gives it, over the ring as built. A walk is a function
    // of its node and of whether the loop start's successor has been passed, so one that has
    // not ended after twice as many steps as there are nodes never ends: it ends as the stop
    // rule ends it.
    struct Want {
        float position;
        uint8_t wrapped;
        V3 target;
    };
    Want Model(float pos, float dt, uint8_t wrapped_byte) {
        const uint32_t start = nodes[0], last = ReadGuestU32(start + 1396), loop = ReadGuestU32(actor + 1964);
        auto f = [](uint32_t a) { return double(F(ReadGuestU32(a))); };
        auto covering = [&](double x) -> uint32_t {
            bool seen = false;
            for (uint32_t k = start, steps = 0; steps <= 2 * nodes.size(); ++steps) {
                if (f(k + 1448) <= x && x < f(k + 1452)) return k;
                const uint32_t next = ReadGuestU32(k + 1392);
                if (ReadGuestU32(next + 1396) == loop) seen = true;
                if (seen && ReadGuestU32(next + 1400) == last) return 0;
                k = next;
            }
            return 0;
        };
        if (pos <= kZero) pos = 0;
        const double end = f(last + 1452), restart = f(loop + 1448);
        if (const uint32_t k = covering(pos); k != 0) {
            const uint32_t next = ReadGuestU32(k + 1392);
            pos = R(pos + dt * (f(k + 1444) + (f(next + 1444) - f(k + 1444)) * (pos - f(k + 1448)) /
                                                   (f(k + 1452) - f(k + 1448))));
        }
        if (!(pos < end)) {
            wrapped_byte = 1;
            pos = R((pos - end) + restart);
        }
        V3 target{0, 0, 0};
        if (const uint32_t k = covering(pos); k != 0) {
            const uint32_t alt = ReadGuestU32(k + 1400);
            const uint32_t prev = wrapped_byte != 0 && alt != 0 ? alt : ReadGuestU32(k + 1396);
            const uint32_t next = ReadGuestU32(k + 1392);
            const Points p{NodePoint(prev), NodePoint(k), NodePoint(next), NodePoint(ReadGuestU32(next + 1392))};
            target = DistanceModel(R(pos - f(k + 1448)), p, TableModel(p));
        }
        return {pos, wrapped_byte, target};
    }
    void Run(float pos, float dt, uint32_t wrapped_word) {
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteWords(actor + 448, {0xFFFFFFFF});
        WriteWords(actor + 1956, {W(pos)});
        WriteWords(actor + 1968, {wrapped_word});
        log.clear();
        GarbleStack();
        CallThiscall(kPath, actor, {W(dt), 0xD00D});
        EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(actor + 448), ~0x40u);
    }

    std::vector<uint32_t> nodes;
    std::vector<Point> points;
};

// Five segments with gaps nowhere; the loop starts at node 1, whose +1400 names node 3.
const Ring kRing{{0.0f, 10.3671875f, 25.0390625f, 33.5117188f, 50.2460938f},
                 {10.3671875f, 25.0390625f, 33.5117188f, 50.2460938f, 64.7539063f},
                 {3.21875f, 7.890625f, 7.890625f, 2.4453125f, 5.1171875f},
                 {-1, 3, -1, -1, -1}};

TEST_F(PathTest, RingsOfOneToThreeNodesAreLeftAlone) {
    for (size_t n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        if (n == 0) {
            // No start node; the zero page names a ring of five, which is never reached.
            Build(kRing, 1);
            WriteWords(actor + 1960, {0});
            WriteWords(1392, {nodes[0]});
        } else {
            Ring r{std::vector<float>(n, 0.0f), std::vector<float>(n, 100.0f), std::vector<float>(n, 1.5f),
                   std::vector<int>(n, -1)};
            Build(r, 0);
        }
        Run(kZero * 0.5f, 0.25f, 0x5A5A5A00);
        EXPECT_EQ(ReadGuestU32(actor + 1956), W(kZero * 0.5f));   // not even reset
        EXPECT_EQ(ReadGuestU32(actor + 1968), 0x5A5A5A00u);
        EXPECT_TRUE(log.empty());
    }
}

// Random positions and steps over the ring: the advance at the interpolated speed, the wrap
// into the loop start's segment (+1968 set, the alternative previous node after it), and the
// placement at the spline's point, as the model has them.
TEST_F(PathTest, PositionsAdvanceWrapAndPlaceTheActorOnTheSpline) {
    Build(kRing, 1);
    int wraps = 0, alternatives = 0;
    for (int n = 0; n < 600; ++n) {
        // Inside the ring's cover (positions that no segment covers: WalksThatCouldNeverEndStop).
        const float pos = n % 5 == 0 ? Uniform(-2, kZero) : Uniform(0, 64.75);
        const float dt = Uniform(0, 2.5);
        const uint32_t wrapped_word = (n % 3 == 0 ? 1u : 0u) | 0xC3C3C300;
        const Want want = Model(pos, dt, uint8_t(wrapped_word));
        Run(pos, dt, wrapped_word);
        ASSERT_EQ(ReadGuestU32(actor + 1956), W(want.position)) << n;
        EXPECT_EQ(ReadGuestU32(actor + 1968), (wrapped_word & ~0xFFu) | want.wrapped);
        ASSERT_EQ(Count(0xd2164), 1u);
        const Call& place = Site(0xd2164);
        EXPECT_EQ(place.ecx, level);
        EXPECT_EQ(place.args, (std::vector<uint32_t>{actor, W(want.target.x), W(want.target.y), W(want.target.z), 0, 1}))
            << n;
        EXPECT_EQ(place.handler, 0x1a2610u);
        wraps += want.wrapped != (wrapped_word & 0xFF);
        alternatives += want.wrapped != 0 && F(ReadGuestU32(actor + 1956)) >= kRing.start[1] &&
                        F(ReadGuestU32(actor + 1956)) < kRing.end[1];
    }
    EXPECT_GT(wraps, 20);
    EXPECT_GT(alternatives, 10);
}

TEST_F(PathTest, EdgeRows) {
    Build(kRing, 1);
    // At eps the position restarts from 0.0; just above it, it does not.
    for (float pos : {kZero, std::nextafter(kZero, 1.0f)}) {
        Run(pos, 0.5f, 0);
        const double from = pos <= kZero ? 0.0 : pos;
        const double speed = kRing.speed[0] + (double(kRing.speed[1]) - kRing.speed[0]) * (from - 0) / kRing.end[0];
        EXPECT_EQ(ReadGuestU32(actor + 1956), W(R(from + 0.5 * speed))) << pos;
    }
    // Equal speeds at both ends (nodes 1 and 2): speed times dt.
    Run(12.5f, 0.375f, 0);
    EXPECT_EQ(ReadGuestU32(actor + 1956), W(R(12.5 + 0.375 * 7.890625)));
    // The overshoot: from 64.5 by 2.0 x 5.1171875 (+ the interpolation toward node 0's speed),
    // continued from the loop start's segment start.
    Run(64.5f, 2.0f, 0);
    const double e = 64.7539063, advanced = R(64.5 + 2.0 * (5.1171875 + (3.21875 - 5.1171875) *
                                                                            (64.5 - 50.2460938) / (e - 50.2460938)));
    EXPECT_EQ(ReadGuestU32(actor + 1956), W(R((advanced - e) + 10.3671875)));
    EXPECT_EQ(ReadGuestU32(actor + 1968) & 0xFF, 1u);
    // After the wrap node 1's segment starts from node 3's point.
    const Want want = Model(12.0f, 0.0f, 1);
    Run(12.0f, 0.0f, 1);
    EXPECT_EQ(Site(0xd2164).args[1], W(want.target.x));
    const Want plain = Model(12.0f, 0.0f, 0);
    EXPECT_NE(want.target, plain.target);
}

// A position that the advance brings exactly to the end of the last node's segment wraps
// (the test is "not below"); the first node's segment reaches past it, so an unwrapped
// position would still be covered.
TEST_F(PathTest, ReachingTheEndExactlyWraps) {
    Build({{0.0f, 20.0f, 40.0f, 50.0f}, {70.0f, 40.0f, 50.0f, 64.75f}, {2.0f, 2.0f, 3.0f, 4.0f}, {-1, -1, -1, -1}}, 1);
    Run(60.0f, 2.375f, 0);
    EXPECT_EQ(ReadGuestU32(actor + 1956), W(20.0f));
    EXPECT_EQ(ReadGuestU32(actor + 1968), 1u);
}

// A ring whose segments leave a gap: the walks stop at the node whose +1400 is the last node
// once the loop start's successor has been passed; the position stays and the actor goes to
// (0, 0, 0).
TEST_F(PathTest, TheStopRuleEndsWalksOverAGap) {
    Ring gap = kRing;
    gap.start[4] = 52.0f;
    gap.wrapped = {-1, -1, -1, 4, -1};
    Build(gap, 1);
    Run(51.0f, 1.5f, 0);
    EXPECT_EQ(ReadGuestU32(actor + 1956), W(51.0f));
    EXPECT_EQ(ReadGuestU32(actor + 1968), 0u);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd2164}));
    EXPECT_EQ(Site(0xd2164).args, (std::vector<uint32_t>{actor, 0, 0, 0, 0, 1}));
}

// Data that leaves the position uncovered with no node to stop at (a position past every
// segment, a gap, segments of length 0, a ring whose start is not on its cycle): the walks
// would go round for ever. Each ends as the stop rule ends it: the advance is skipped, or the
// actor goes to (0, 0, 0); a walk that finds its segment after the wrap places it there.
TEST_F(PathTest, WalksThatCouldNeverEndStop) {
    Ring gap = kRing;
    gap.start[4] = 52.0f;
    const Ring flat{{0.0f, 10.5f, 20.5f, 30.5f, 40.5f}, {0.0f, 10.5f, 20.5f, 30.5f, 40.5f},
                    {1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, {-1, -1, -1, -1, -1}};
    struct Row {
        const Ring* ring;
        bool rho;   // node 3's next is node 1: start, 1, 2, 3, 1, 2, 3, ...
        float pos;
        bool placed_on_spline;
    };
    for (const Row& r : {Row{&kRing, false, 70.0f, true}, Row{&kRing, false, 200.0f, false}, Row{&gap, false, 51.0f, false},
                         Row{&flat, false, 5.0f, false}, Row{&kRing, true, 80.0f, true}, Row{&kRing, true, 55.0f, false}}) {
        SCOPED_TRACE(testing::Message() << r.pos << (r.rho ? " rho" : ""));
        Build(*r.ring, 1);
        if (r.rho) WriteWords(nodes[3] + 1392, {nodes[1]});
        const Want want = Model(r.pos, 0.5f, 0);
        Run(r.pos, 0.5f, 0);
        EXPECT_EQ(ReadGuestU32(actor + 1956), W(want.position));
        EXPECT_EQ(ReadGuestU32(actor + 1968), uint32_t(want.wrapped));
        EXPECT_EQ(Count(0xd0997), r.placed_on_spline ? 32u : 0u);   // the length table's roots
        EXPECT_EQ(Rets().back(), 0xd2164u);
        EXPECT_EQ(Site(0xd2164).args,
                  (std::vector<uint32_t>{actor, W(want.target.x), W(want.target.y), W(want.target.z), 0, 1}));
        EXPECT_EQ(want.target == (V3{0, 0, 0}), !r.placed_on_spline);
    }
}

// ---------------------------------------------------------------------------
// Owner following

class OwnerTest : public RotationPathsFixture {
protected:
    void SetUp() override {
        RotationPathsFixture::SetUp();
        owner = AllocData(2100);
        WriteWords(actor + 460, {owner});
        WriteVec(owner + 620, {-31.4159279f, 271.828186f, 16.1803398f});
        WriteWords(owner + 632, {0x1357, 0xfffe2468, 0x9bdf});
        WriteVec(actor + 840, {2.71828198f, -1.41421354f, 0.577215672f});
        WriteWords(actor + 1020, {W(3.33333349f)});
        WriteWords(actor + 632, {0xA1, 0xA2, 0xA3});
        Logged(kFromRotator, 1, false, [](GuestContext* c, Call& k) {
            WriteVec(k.args[0], Direction(ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4)));
            return k.args[0];
        });
        Logged(kNearlyZero, 0, false, [](GuestContext* c, Call&) {
            const V3 v = Vec(c->ecx);
            return uint32_t(std::fabs(v.x) < 0.01 && std::fabs(v.y) < 0.01 && std::fabs(v.z) < 0.01);
        });
        Logged(kScalarMul, 3, true, [](GuestContext*, Call& k) {
            const V3 v = Vec(k.args[2]);
            WriteVec(k.args[0], {R(double(F(k.args[1])) * v.x), R(double(F(k.args[1])) * v.y), R(double(F(k.args[1])) * v.z)});
            return k.args[0];
        });
        Logged(kToRotator, 1, false, [this](GuestContext* c, Call& k) {
            WriteWords(k.args[0], {Angle(Vec(c->ecx).z), Angle(Vec(c->ecx).x), 0});
            return k.args[0];
        });
    }
    static V3 Direction(uint32_t pitch, uint32_t yaw) {
        return {R(std::cos(yaw * 0.0001)), R(std::sin(yaw * 0.0001)), R(int32_t(pitch) * 1e-5)};
    }
    static uint32_t Angle(float x) { return uint32_t(int32_t(x * 1000.0f)); }
    void Run(uint32_t placement, uint32_t flags, uint32_t flag_byte748) {
        WriteWords(actor + 756, {placement});
        WriteWords(actor + 392, {flags});
        WriteWords(actor + 748, {flag_byte748});
        log.clear();
        GarbleStack();
        CallThiscall(kOwner, actor, {W(0.125f)});
    }
    std::vector<uint32_t> At(V3 p) { return {actor, W(p.x), W(p.y), W(p.z), 0, 1}; }
    uint32_t owner = 0;
};

// +756 = 1 places only: at the owner plus the offset, behind the owner along its facing, or
// at the owner; the rotation is not touched. Bytes beside +756 and bits beside the flags hold
// garbage.
TEST_F(OwnerTest, PlacementOnlyVariants) {
    const V3 o = Vec(owner + 620), off = Vec(actor + 840);
    Run(0xEEEEEE01, 0x200000 | 0x100000 | 0x8000, 0);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd2482}));
    EXPECT_EQ(Site(0xd2482).args, At({R(double(o.x) + off.x), R(double(o.y) + off.y), R(double(o.z) + off.z)}));
    Run(0xEEEEEE01, 0x100000 | 0x400000, 0);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd24a4, 0xd2518}));
    EXPECT_EQ(Site(0xd24a4).ecx, owner + 632);
    const V3 dir = Direction(0x1357, 0xfffe2468);
    const double behind = F(ReadGuestU32(actor + 1020));
    EXPECT_EQ(Site(0xd2518).args,
              At({R(o.x - dir.x * behind), R(o.y - dir.y * behind), R(o.z - dir.z * behind)}));
    Run(0xEEEEEE01, ~0x300000u, 0);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd2552}));
    EXPECT_EQ(Site(0xd2552).args, At(o));
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
    for (const Call& k : log) EXPECT_EQ(k.handler, 0x1a2630u);
}

// Any other +756: placed at the owner, then turned by a zero move to the owner's rotation,
// to (0, 0, 0), to pitch 0x4000 for a still owner, or against the owner's velocity.
TEST_F(OwnerTest, PlacedAndTurned) {
    const V3 o = Vec(owner + 620);
    struct Row {
        uint32_t flags, byte748;
        V3 velocity;
        std::vector<uint32_t> rets, rotation;
    };
    const V3 moving{4.5f, -0.125f, 2.75f};
    const std::vector<Row> rows = {
        {0x100000, 0x10, {0, 0, 0}, {0xd2585, 0xd26b0}, {0x1357, 0xfffe2468, 0x9bdf}},
        {~0x100000u, 0xFFFFFF10, moving, {0xd2585, 0xd26b0}, {0, 0, 0}},
        {0, 0xEF, {0.005f, -0.004f, 0.001f}, {0xd2585, 0xd25d2, 0xd26b0}, {0x4000, 0, 0}},
        {0, 0xEF, moving, {0xd2585, 0xd25d2, 0xd2610, 0xd261f, 0xd26b0}, {Angle(-2.75f), Angle(-4.5f), 0}},
    };
    for (const Row& r : rows) {
        for (uint32_t placement : {0u, 2u, 0xFFFFFF00u}) {
            SCOPED_TRACE(testing::Message() << std::hex << r.flags << " " << placement);
            WriteVec(owner + 684, r.velocity);
            Run(placement, r.flags, r.byte748);
            EXPECT_EQ(Rets(), r.rets);
            EXPECT_EQ(Site(0xd2585).args, At(o));
            const Call& turn = Site(0xd26b0);
            std::vector<uint32_t> want{actor, 0, 0, 0};
            want.insert(want.end(), r.rotation.begin(), r.rotation.end());
            EXPECT_EQ(std::vector<uint32_t>(turn.args.begin(), turn.args.begin() + 7), want);
            EXPECT_EQ(std::vector<uint32_t>(turn.args.begin() + 8, turn.args.end()), std::vector<uint32_t>(5, 0));
            EXPECT_EQ(turn.record, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
            if (Count(0xd2610) == 1) {
                EXPECT_EQ(Site(0xd2610).args[1], 0xbf800000u);
                EXPECT_EQ(Site(0xd2610).args[2], owner + 684);
                EXPECT_EQ(Site(0xd261f).ecx, Site(0xd2610).args[0]);
            }
            if (Count(0xd25d2) == 1) EXPECT_EQ(Site(0xd25d2).ecx, owner + 684);
        }
    }
}

// The rotation is chosen after the placement: flags that the placement changes (a touch
// that runs a script) decide the turn.
TEST_F(OwnerTest, TheTurnReadsTheFlagsAfterThePlacement) {
    for (uint32_t before : {0u, 0x100000u}) {
        SCOPED_TRACE(before);
        at[0xd2585] = [this, before](GuestContext*) { WriteWords(actor + 392, {before ^ 0x100000u}); };
        Run(0, before, 0x10);
        const std::vector<uint32_t> turned(Site(0xd26b0).args.begin() + 4, Site(0xd26b0).args.begin() + 7);
        const std::vector<uint32_t> want = before == 0 ? ReadWords(owner + 632, 3) : std::vector<uint32_t>(3, 0);
        EXPECT_EQ(turned, want);
    }
}

TEST_F(OwnerTest, WithoutAnOwnerNothingHappens) {
    WriteWords(actor + 460, {0});
    Run(1, 0x200000, 0);
    Run(0, 0x100000, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
}

// The guarded routines' funclets.
TEST_F(OwnerTest, GuardFunclets) {
    ExpectGuardFunclets({{0xd2182, 0xd2196, 0x24fe2c}, {0xd26cc, 0xd26e0, 0x24fe80}});
}

}  // namespace TW_TEST_FILE_ID

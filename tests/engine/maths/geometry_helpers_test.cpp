// The geometry module's vector, plane, box and matrix helpers, bit for bit against their
// descriptions' formulas evaluated here in double with the f32 stores, on seeded random
// inputs and the descriptions' edge rows; the actor frame and the two box methods through
// fakes of the frame and box routines and a fake guest vtable.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "engine/meshes/geometry_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;

constexpr uint32_t kNearlyEqual = 0xfce80, kNearlyEqualB = 0xfce00, kPlaneFromPoints = 0xfc550, kPointInBox = 0xfc670,
                   kDirection = 0xfc6d0, kDirectionStoreZ = 0xfc6ed, kPlaneThrough = 0xfc710, kPushedOut = 0xfcdb0,
                   kRadius = 0xfd190, kBoxThrough = 0xfd430, kSegmentBox = 0xfd1e0, kContext = 0xfccf0,
                   kActorFrame = 0xfc970, kWorldBounds = 0xfd550, kWorldBoundsB = 0xfd5a0;
constexpr uint32_t kRotate = 0x1c4a0, kApplyAxis = 0x51fa0, kExpandBy = 0x57d00;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct HelpersTest : GeometryFixture {
    std::mt19937 rng{20715};
    float Random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    V3 RandomV3(float r = 4) { return {Random(-r, r), Random(-r, r), Random(-r, r)}; }
    M4 RandomM4() {
        M4 m;
        for (float& v : m) v = Random(-2, 2);
        return m;
    }
    // A cdecl call with the vectors' words by value.
    static std::vector<uint32_t> Words(std::initializer_list<V3> vs) {
        std::vector<uint32_t> w;
        for (const V3& v : vs)
            for (float f : v) w.push_back(Bits(f));
        return w;
    }
};

// ---- tolerance comparisons ----

TEST_F(HelpersTest, NearlyEqualIsInclusivePerComponentAndEachReadsItsOwnTolerance) {
    struct Row {
        V3 a, b;
        uint32_t want, want_b;
    };
    const float t = k.tolerance, tb = k.tolerance_b;  // 2^-7 and 0.01171875: differences are exact
    const float between = (t + tb) / 2, above_t = t + 0.0009765625f, above_tb = tb + 0.0009765625f;
    const std::vector<Row> rows{
        {{1, 2, 3}, {1, 2, 3}, 1, 1},
        {{1 + t, 2, 3}, {1, 2, 3}, 1, 1},                    // exactly the tolerance counts as equal
        {{1, 2 - t, 3}, {1, 2, 3}, 1, 1},                    // negative difference by the sign test
        {{1, 2, 3 + above_t}, {1, 2, 3}, 0, 1},              // z alone just above
        {{1, 2, 3}, {1, 2, 3 + between}, 0, 1},              // between the two tolerances
        {{1 + above_tb, 2, 3}, {1, 2, 3}, 0, 0},
        {{kNaN, 2, 3}, {1, 2, 3}, 1, 1},                     // a NaN difference is not above
        {{1, 2, 3}, {1, kNaN, 3 - above_tb}, 0, 0},          // NaN in y passes, z decides
        {{1, 2, 3}, {1, 2, 3 + k.sign / 2}, 1, 1},           // within the sign reference: negated, still equal
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint32_t a = PutV3(rows[i].a), b = PutV3(rows[i].b);
        EXPECT_EQ(CallCdecl(kNearlyEqual, {a, b}), rows[i].want) << i;
        EXPECT_EQ(CallCdecl(kNearlyEqualB, {a, b}), rows[i].want_b) << i;
    }
}

// ---- planes, points and directions ----

V4 ModelPlaneFromPoints(const V3& a, const V3& b, const V3& c, const ImageConstants& k) {
    const V3 e2 = Sub(c, a), e1 = Sub(b, a), n = CrossOf(e1, e2);
    const V3 unit = LengthNormalize(n, k);
    return {unit[0], unit[1], unit[2], R((double{unit[1]} * a[1] + double{unit[2]} * a[2]) + double{unit[0]} * a[0])};
}

TEST_F(HelpersTest, PlaneFromThreePointsMatchesTheFormulaAndCollinearPointsGiveZero) {
    for (int n = 0; n < 2000; ++n) {
        const V3 a = RandomV3(), b = RandomV3(), c = RandomV3();
        const uint32_t out = AllocData(16);
        const auto w = Words({a, b, c});
        calls.clear();
        EXPECT_EQ(CallThiscall(kPlaneFromPoints, out, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]}), out);
        // The return slot and the points passed by value stay as they were (the locals lie below).
        ASSERT_EQ(ReadWords(kStackTop - 40, 10),
                  (std::vector<uint32_t>{kHostCallReturnMarker, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]}));
        const V4 want = ModelPlaneFromPoints(a, b, c, k), got = GetV4(out);
        ASSERT_EQ(std::memcmp(&want, &got, 16), 0) << n;
        ASSERT_EQ(calls.size(), 2u);
        ExpectReturnsInside(kPlaneFromPoints, kPointInBox);
    }
    const uint32_t out = AllocData(16);
    const auto w = Words({{-1, -2, -3}, {-2, -4, -6}, {-3, -6, -9}});
    CallThiscall(kPlaneFromPoints, out, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]});
    const V4 got = GetV4(out);
    for (float v : got) EXPECT_EQ(v, 0.0f);
}

TEST_F(HelpersTest, PointInBoxIsInclusiveAndIgnoresTheValidByte) {
    const Box box{{-1, 2, -3}, {4, 5, 6}, 0};
    struct Row {
        V3 p;
        uint32_t want;
    };
    const std::vector<Row> rows{{{0, 3, 0}, 1},  {{-1, 2, -3}, 1}, {{4, 5, 6}, 1},   {{-1, 3.5f, 6}, 1},
                                {{-1.0001f, 3, 0}, 0}, {{0, 5.0001f, 0}, 0}, {{0, 3, -3.0001f}, 0}, {{0, 3, 6.0001f}, 0},
                                {{kNaN, 3, 0}, 0}, {{0, kNaN, 0}, 0}, {{0, 3, kNaN}, 0}};
    const uint32_t b = PutBox(box);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(CallCdecl(kPointInBox, {PutV3(rows[i].p), b}), rows[i].want) << i;
}

TEST_F(HelpersTest, DirectionThroughAMatrixHasAZeroW) {
    for (int n = 0; n < 500; ++n) {
        const M4 m = RandomM4();
        const V3 v = RandomV3();
        const uint32_t out = AllocData(16), pm = PutM4(m);
        calls.clear();
        const uint32_t pv = PutV3(v);
        EXPECT_EQ(CallThiscall(kDirection, pm, {out, pv}), out);
        ExpectArgumentsKept({out, pv});
        const V4 want = TransformVec4(m, {v[0], v[1], v[2], 0.0f}), got = GetV4(out);
        ASSERT_EQ(std::memcmp(&want, &got, 16), 0) << n;
        ExpectReturnsInside(kDirection, kPlaneThrough);
    }
}

// The secondary entry stores z from st0 into the local whose address is pushed and runs on;
// x comes from V, w is 0, y is what the local already holds.
TEST_F(HelpersTest, DirectionEntryStoresZFromTheStack) {
    const M4 m = RandomM4();
    const uint32_t out = AllocData(16), v = PutV3({0.375f, -1.25f, 9.0f});
    PrepareCall({out, v});
    ctx.esp -= 16;
    const uint32_t local = ctx.esp;
    WriteGuestU32(local + 4, Bits(2.5f));   // y, stored before the entry
    WriteGuestU32(local + 12, 0xDEADBEEF);  // w, stored after it
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, local);
    ctx.ecx = PutM4(m);
    ctx.eax = ctx.edx = 0x0BADBAD0;
    guest::FpuPush(&ctx, -7.75);
    LookupGuestFunction(kDirectionStoreZ)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.eax, out);
    ExpectKept();
    const V4 want = TransformVec4(m, {0.375f, 2.5f, -7.75f, 0.0f}), got = GetV4(out);
    EXPECT_EQ(std::memcmp(&want, &got, 16), 0);
}

TEST_F(HelpersTest, PlaneThroughAMatrixMatchesTheFormula) {
    for (int n = 0; n < 1500; ++n) {
        const M4 m = RandomM4();
        const V4 p{Random(-1, 1), Random(-1, 1), Random(-1, 1), Random(-5, 5)};
        const uint32_t out = AllocData(16), source = PutV4(p);
        calls.clear();
        const uint32_t pm = PutM4(m);
        EXPECT_EQ(CallThiscall(kPlaneThrough, source, {out, pm}), out);
        ExpectArgumentsKept({out, pm});
        const V4 want = PlaneThroughMatrix(p, m, k), got = GetV4(out);
        ASSERT_EQ(std::memcmp(&want, &got, 16), 0) << n;
        EXPECT_EQ(GetV4(source), p);
        ExpectReturnsInside(kPlaneThrough, 0xfc7f0);
    }
}

TEST_F(HelpersTest, PlanePushedOutAddsTheExtentsProjection) {
    for (int n = 0; n < 1500; ++n) {
        V4 p{Random(-1, 1), Random(-1, 1), Random(-1, 1), Random(-5, 5)};
        // The first rows put the projection just below and at the sign reference.
        if (n == 1 || n == 2) p = {1, 0.5f, -0.25f, 2.5f};
        const V3 e = n == 0 ? V3{0, 0, 0} : n == 1 ? V3{k.sign / 2, 0, 0} : n == 2 ? V3{k.sign, 0, 0} : RandomV3();
        const uint32_t out = AllocData(16);
        EXPECT_EQ(CallThisCallerPops(kPushedOut, out, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[3]), Bits(e[0]),
                                                       Bits(e[1]), Bits(e[2])}),
                  out);
        const V4 want = PlanePushedOut(p, e, k), got = GetV4(out);
        ASSERT_EQ(std::memcmp(&want, &got, 16), 0) << n;
        if (n == 1) ASSERT_EQ(got[3], R(2.5 - k.sign / 2.0));  // |c / 2| by the sign test is -c / 2
        if (n == 2) ASSERT_EQ(got[3], R(2.5 + k.sign));
        ASSERT_EQ(ReadWords(kStackTop - 28, 7), (std::vector<uint32_t>{Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[3]),
                                                                      Bits(e[0]), Bits(e[1]), Bits(e[2])}));
    }
}

TEST_F(HelpersTest, ProjectedRadiusStaysInSt0) {
    auto radius = [&](const V3& n, const V3& e) {
        const auto w = Words({n, e});
        ctx.top = 0;
        CallCdecl(kRadius, {w[0], w[1], w[2], w[3], w[4], w[5]});
        EXPECT_EQ(ctx.top, 7u);  // one value pushed
        return guest::FpuPop(&ctx);
    };
    EXPECT_EQ(radius({1, 0, 0}, {3, 4, 5}), 3.0);
    EXPECT_EQ(radius({0, -1, 0}, {3, 4, 5}), 4.0);
    // A product below the sign reference counts as negative, though it is not: negated.
    EXPECT_EQ(radius({1, 0, 0}, {k.sign / 2, 0, 0}), -double{k.sign} / 2);
    EXPECT_EQ(radius({0, 0, 1}, {3, 4, k.sign}), double{k.sign});
    for (int n = 0; n < 2000; ++n) {
        const V3 nv = RandomV3(1), e = RandomV3();
        ASSERT_EQ(radius(nv, e), ProjectedRadius(nv, e, k)) << n;
    }
}

// ---- boxes and segments ----

TEST_F(HelpersTest, BoxThroughAMatrixSpansTheEightCorners) {
    M4 identity{};
    for (int i = 0; i < 4; ++i) identity[5 * i] = 1;
    const Box source{{-1, 2, -3}, {4, 5, 6}, 0};
    const uint32_t out = AllocData(32), from = PutBox(source);
    EXPECT_EQ(CallThiscall(kBoxThrough, from, {out, PutM4(identity)}), out);
    const Box same = GetBox(out);
    EXPECT_EQ(same.min, source.min);
    EXPECT_EQ(same.max, source.max);
    EXPECT_EQ(same.valid, 1);  // an empty source box is transformed all the same
    for (int n = 0; n < 1000; ++n) {
        const M4 m = RandomM4();
        const V3 a = RandomV3(), b = RandomV3();
        const Box box{a, b, 1};
        const uint32_t o = AllocData(32);
        calls.clear();
        const uint32_t pm = PutM4(m);
        CallThiscall(kBoxThrough, PutBox(box), {o, pm});
        ExpectArgumentsKept({o, pm});
        const Box want = BoxThroughMatrix(box, m), got = GetBox(o);
        ASSERT_TRUE(SameBits(want.min, got.min) && SameBits(want.max, got.max)) << n;
        ASSERT_EQ(got.valid, 1);
        ASSERT_EQ(calls.size(), 16u);
        ExpectReturnsInside(kBoxThrough, kWorldBounds);
    }
}

TEST_F(HelpersTest, SegmentBoxTestTakesTheSlabsLargestEntry) {
    const Box box{{-1, -2, -3}, {1, 2, 3}, 1};
    auto test = [&](const V3& s, const V3& d) {
        const V3 r{R(k.unit / double{d[0]}), R(k.unit / double{d[1]}), R(k.unit / double{d[2]})};
        const uint32_t pb = PutBox(box), ps = PutV3(s), pe = PutV3({99, 99, 99}), pd = PutV3(d), pr = PutV3(r);
        const uint32_t got = CallCdecl(kSegmentBox, {pb, ps, pe, pd, pr});
        ExpectArgumentsKept({pb, ps, pe, pd, pr});
        EXPECT_EQ(got, SegmentMeetsBox(box, s, d, r, k) ? 1u : 0u) << s[0] << " " << s[1] << " " << s[2];
        return got;
    };
    struct Row {
        V3 s, d;
        uint32_t want;
    };
    const std::vector<Row> rows{
        {{0, 0, 0}, {0, 0, 0}, 1},        // inside, whatever the delta
        {{1, 2, 3}, {5, 5, 5}, 1},        // a corner counts as inside
        {{-1, 0, 0}, {0, 0, 0}, 1},       // a face too
        {{-3, 0, 0}, {4, 0, 0}, 1},       // enters the x slab
        {{-3, 0, 0}, {1.5f, 0, 0}, 0},    // ends before reaching the box
        {{-3, 0, 0}, {0, 0, 0}, 0},       // parallel to the slab, outside it
        {{-3, 0, 0}, {-4, 0, 0}, 0},      // beyond a face pointing away
        {{3, 0, 0}, {-4, 0, 0}, 1},       // from above the max face
        {{3, 0, 0}, {4, 0, 0}, 0},
        {{0, 0, 5}, {0, 0, -4}, 1},       // the z slab alone
        {{0, 0, 5}, {0, 0, -1.5f}, 0},
        {{-3, 5, 0}, {4, -4, 0}, 1},      // two slabs: the later entry (y at 0.75) decides
        {{-3, 5, 0}, {8, -3.2f, 0}, 0},   // past the box in x by the later entry
        {{-3, 5, 0}, {4, -2.2f, 0}, 0},   // the later entry after the end
        {{0, 0, -5}, {0, 0, k.sign / 2}, 0},  // a delta within the sign reference counts as not moving in
        {{kNaN, 0, 0}, {0, 0, 0}, 1},          // an unordered start coordinate lies in its slab
        {{0, kNaN, 5}, {0, 0, -4}, 0},         // ... but the hit point's fails the margin test
    };
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(test(rows[i].s, rows[i].d), rows[i].want) << i;
    int hits = 0;
    for (int n = 0; n < 3000; ++n) {
        const auto start = RandomV3(6), direction = RandomV3(8);  // in order
        hits += test(start, direction);
    }
    EXPECT_GT(hits, 150);
    EXPECT_LT(hits, 2700);
    ExpectReturnsInside(kSegmentBox, kBoxThrough);
}

// The margin widens the box only in the last test: a hit point just past a face is still in.
TEST_F(HelpersTest, SegmentBoxTestsItsHitPointWithTheMargin) {
    const Box box{{-1, -1, -1}, {1, 1, 1}, 1};
    auto hits = [&](const V3& s, const V3& d) {
        const V3 r{R(k.unit / double{d[0]}), R(k.unit / double{d[1]}), R(k.unit / double{d[2]})};
        return CallCdecl(kSegmentBox, {PutBox(box), PutV3(s), 0, PutV3(d), PutV3(r)});
    };
    // Entering the x slab at t = 0.5; the scaled reciprocal moves the hit point past x = -1 by
    // about a thousandth, well within the margin, and y lies just inside the grown face.
    EXPECT_EQ(hits({-3, 1 + k.margin / 2, 0}, {4, 0, 0}), 1u);
    EXPECT_EQ(hits({-3, 1 + 2 * k.margin, 0}, {4, 0, 0}), 0u);
    // A start outside a face whose delta there equals the sign reference does not move in,
    // even where the hit point would lie within the margin.
    EXPECT_EQ(hits({1 + k.margin / 2, 0, 0}, {k.sign, 0, 0}), 0u);
    EXPECT_EQ(hits({-1.0001f, 0, 0}, {k.sign, 0, 0}), 0u);  // its entry would be at 0.41
    EXPECT_EQ(hits({-1.0001f, 0, 0}, {2 * k.sign, 0, 0}), 1u);
    // Both margin tests are strict: with the unit constant at 1 the x slab's entry is 0.5 and
    // the hit point's y lands exactly on min.y - margin.
    k.unit = 1;
    WriteConstants();
    EXPECT_EQ(hits({-3, -1, 0}, {4, -2 * k.margin, 0}), 0u);
    EXPECT_EQ(hits({-3, -1, 0}, {4, -1.99f * k.margin, 0}), 1u);
    EXPECT_EQ(hits({-3, 1, 0}, {4, 2 * k.margin, 0}), 0u);
    EXPECT_EQ(hits({-3, 1, 0}, {4, 1.99f * k.margin, 0}), 1u);
    EXPECT_EQ(hits({-1 - k.margin / 2, 0, 0}, {-k.sign, 0, 0}), 0u);
}

// t_z stays in double: an entry just above the upper bound fails though it would round to
// the bound as an f32. (1 + 2^-10 + 2^-23) (1 - 2^-24) lies within half an ulp above it.
TEST_F(HelpersTest, TheZSlabsEntryIsBoundedBeforeRounding) {
    const Box box{{-1, -1, 0}, {1, 1, 2}, 1};
    const float a = std::nextafter(k.unit, 2.0f), b = std::nextafter(1.0f, 0.0f);
    ASSERT_EQ(R(double{a} * b), k.unit);
    ASSERT_GT(double{a} * b, double{k.unit});
    auto hits = [&](float rz) {
        return CallCdecl(kSegmentBox, {PutBox(box), PutV3({0, 0, -a}), 0, PutV3({0, 0, a}), PutV3({1, 1, rz})});
    };
    EXPECT_EQ(hits(b), 0u);
    EXPECT_EQ(hits(std::nextafter(b, 0.0f)), 1u);  // just within the bound
}

TEST_F(HelpersTest, LineCheckContextHoldsTheMoveAndItsReciprocals) {
    const M4 m = RandomM4();
    const V3 start{1.5f, -2, 0.25f}, end{-0.5f, -2, 4.25f}, extent{0.5f, 0.75f, 1.25f};
    const uint32_t c = AllocData(144);
    WriteGuestU32(c + 140, 0x5EED5EED);
    const uint32_t pm = PutM4(m), ps = PutV3(start), pe = PutV3(end), px = PutV3(extent);
    EXPECT_EQ(CallThiscall(kContext, c, {pm, ps, pe, px, 0x00C0FFEE}), c);
    ExpectArgumentsKept({pm, ps, pe, px, 0x00C0FFEE});
    EXPECT_EQ(GetM4(c), m);
    EXPECT_EQ(GetV3(c + 64), start);
    EXPECT_EQ(GetV3(c + 76), end);
    const V3 delta = Sub(end, start);
    EXPECT_EQ(GetV3(c + 88), delta);
    EXPECT_EQ(GetV3(c + 100), LengthNormalize(delta, k));
    const V3 r = GetV3(c + 112);
    EXPECT_EQ(r[0], R(k.unit / double{delta[0]}));
    EXPECT_TRUE(std::isinf(r[1]));  // no zero test
    EXPECT_EQ(r[2], R(k.unit / double{delta[2]}));
    EXPECT_EQ(GetV3(c + 124), extent);
    EXPECT_EQ(ReadGuestU32(c + 136), 0x00C0FFEEu);
    EXPECT_EQ(ReadGuestU32(c + 140), 0x5EED5EEDu);
    ExpectReturnsInside(kContext, kPushedOut);
}

// ---- the actor's frame and the local box's world bounds ----

struct ActorFrameTest : HelpersTest {
    std::array<uint32_t, 12> identity_words{};
    std::vector<std::vector<uint32_t>> rotations, scalings;
    uint32_t rotated = 0;  // where the rotation fake leaves its frame (not its this)
    bool rotate_by_words = false;

    void SetUp() override {
        HelpersTest::SetUp();
        // A distinctive "identity" frame: an origin and axes of values of their own.
        const std::array<float, 12> id{0.5f, -0.25f, 0.125f, 1, 0.0625f, 0, 0, 1.125f, 0, 0, 0, 0.875f};
        for (int i = 0; i < 12; ++i) identity_words[i] = Bits(id[i]);
        WriteBytes(0x2c51a8, id.data(), 48);
        rotated = AllocData(48);
        Fake(kRotate, Recorded(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    rotations.push_back(ReadWords(c->ecx, 12));
                                    rotations.back().push_back(a[0]);
                                    // A rotation by the rotator's first word as a quarter turn count about z,
                                    // applied to the origin and the axes; written to another frame.
                                    const int turns = rotate_by_words ? static_cast<int>(ReadGuestU32(a[0]) & 3) : 0;
                                    for (int v = 0; v < 4; ++v) {
                                        float x = F(ReadGuestU32(c->ecx + 12 * v)), y = F(ReadGuestU32(c->ecx + 12 * v + 4));
                                        for (int t = 0; t < turns; ++t) std::swap(x, y), x = -x;
                                        WriteGuestU32(rotated + 12 * v, Bits(x));
                                        WriteGuestU32(rotated + 12 * v + 4, Bits(y));
                                        WriteGuestU32(rotated + 12 * v + 8, ReadGuestU32(c->ecx + 12 * v + 8));
                                    }
                                    return rotated;
                                })));
        // With shear axis 0: each axis times the scales component-wise, the origin divided.
        Fake(kApplyAxis, Recorded(kApplyAxis, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                       scalings.push_back(ReadWords(a[0], 5));
                                       const V3 s = GetV3(a[0]);
                                       for (int i = 0; i < 3; ++i) {
                                           WriteGuestU32(c->ecx + 4 * i, Bits(R(F(ReadGuestU32(c->ecx + 4 * i)) / double{s[i]})));
                                           for (int axis = 1; axis < 4; ++axis) {
                                               const uint32_t at = c->ecx + 12 * axis + 4 * i;
                                               WriteGuestU32(at, Bits(R(double{F(ReadGuestU32(at))} * s[i])));
                                           }
                                       }
                                       return c->ecx;
                                   })));
    }
    uint32_t Actor(const V3& location, uint32_t turns, float s, const V3& scale, const V3& offset) {
        const uint32_t actor = AllocData(1080);
        SetV3(actor + 620, location);
        WriteWords(actor + 632, {turns, 0x1234, 0x5678});
        WriteGuestU32(actor + 824, Bits(s));
        SetV3(actor + 828, scale);
        SetV3(actor + 840, offset);
        return actor;
    }
};

TEST_F(ActorFrameTest, AnActorAtTheOriginUnscaledGetsTheIdentityFrame) {
    const uint32_t out = AllocData(48), actor = Actor({0, 0, 0}, 0, 1, {1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(CallStdcall(kActorFrame, {out, actor}), out);
    ExpectArgumentsKept({out, actor});  // the locals lie below the return slot
    const auto got = ReadWords(out, 12);
    EXPECT_EQ(std::vector<uint32_t>(identity_words.begin(), identity_words.end()), got);
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0][12], actor + 632);  // the rotator by address
    ASSERT_EQ(scalings.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(scalings[0].begin(), scalings[0].begin() + 4),
              (std::vector<uint32_t>{Bits(1), Bits(1), Bits(1), 0}));
    EXPECT_EQ(scalings[0][4] & 0xFF, 0u);  // shear axis 0: none
    ExpectReturnsInside(kActorFrame, kContext);
}

TEST_F(ActorFrameTest, ScalesRotatesAndOffsetsInTheDescribedOrder) {
    // A per-axis scale of (2, 1, 1): the axes' x doubled and the origin's x halved, before the
    // offset is added.
    const uint32_t out = AllocData(48);
    CallStdcall(kActorFrame, {out, Actor({0, 0, 0}, 0, 1, {2, 1, 1}, {0, 0, 0})});
    EXPECT_EQ(F(ReadGuestU32(out)), 0.25f);
    EXPECT_EQ(F(ReadGuestU32(out + 4)), -0.25f);
    EXPECT_EQ(F(ReadGuestU32(out + 12)), 2.0f);
    EXPECT_EQ(F(ReadGuestU32(out + 28)), 1.125f);
    EXPECT_EQ(F(ReadGuestU32(out + 16)), 0.0625f);
    // Random placements: origin = identity origin - location, rotated (the rotation's frame is
    // the one it hands back), scaled by S times the per-axis scale, plus the offset.
    rotate_by_words = true;
    for (int n = 0; n < 500; ++n) {
        const V3 location = RandomV3(50), scale{Random(0.5f, 2), Random(0.5f, 2), Random(0.5f, 2)}, offset = RandomV3(3);
        const float s = Random(0.25f, 3);
        const uint32_t turns = static_cast<uint32_t>(n % 4), o = AllocData(48);
        CallStdcall(kActorFrame, {o, Actor(location, turns, s, scale, offset)});
        std::array<float, 12> f;
        for (int i = 0; i < 12; ++i) f[i] = F(identity_words[i]);
        for (int i = 0; i < 3; ++i) f[i] = R(double{f[i]} - location[i]);
        ASSERT_EQ(rotations.back().size(), 13u);
        for (int i = 0; i < 12; ++i) ASSERT_EQ(rotations.back()[i], Bits(f[i])) << n;
        for (int v = 0; v < 4; ++v)
            for (uint32_t t = 0; t < turns; ++t) std::swap(f[3 * v], f[3 * v + 1]), f[3 * v] = -f[3 * v];
        const V3 sc{R(double{s} * scale[0]), R(double{s} * scale[1]), R(double{s} * scale[2])};
        ASSERT_EQ(scalings.back()[0], Bits(sc[0]));
        ASSERT_EQ(scalings.back()[2], Bits(sc[2]));
        for (int i = 0; i < 3; ++i) {
            f[i] = R(f[i] / double{sc[i]});
            for (int axis = 1; axis < 4; ++axis) f[3 * axis + i] = R(double{f[3 * axis + i]} * sc[i]);
            f[i] = R(double{f[i]} - R(-double{offset[i]}));
        }
        for (int i = 0; i < 12; ++i) ASSERT_EQ(ReadGuestU32(o + 4 * i), Bits(f[i])) << n << " word " << i;
    }
}

struct WorldBoundsTest : HelpersTest {
    uint32_t owner = 0, matrix_given = 0, matrix_used = 0;
    std::vector<uint32_t> buffers;
    void SetUp() override {
        HelpersTest::SetUp();
        // The grown box: min - w, max + w, valid 1.
        Fake(kExpandBy, Recorded(kExpandBy, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                      const Box b = GetBox(c->ecx);
                                      const float w = F(a[1]);
                                      SetBox(a[0], {{R(b.min[0] - double{w}), R(b.min[1] - double{w}), R(b.min[2] - double{w})},
                                                    {R(b.max[0] + double{w}), R(b.max[1] + double{w}), R(b.max[2] + double{w})},
                                                    1});
                                      return a[0];
                                  })));
        // The owner's slot 41 fills the buffer and hands back another matrix, the one to use.
        owner = AllocData(16);
        const uint32_t vtable = AllocData(4 * 48);
        WriteWords(owner, {vtable});
        matrix_used = AllocData(64);
        WriteGuestU32(vtable + 4 * 41, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          buffers.push_back(a[0]);
                          return matrix_used;
                      })));
    }
};

TEST_F(WorldBoundsTest, BothMethodsGrowAndTransformAndDifferOnlyInWhatTheyPop) {
    M4 identity{};
    for (int i = 0; i < 4; ++i) identity[5 * i] = 1;
    WriteBytes(matrix_used, identity.data(), 64);
    for (uint32_t valid : {1u, 0u}) {
        const uint32_t object = AllocData(80), out = AllocData(32);
        SetBox(object + 40, {{0, 0, 0}, {1, 1, 1}, static_cast<uint8_t>(valid)});
        calls.clear();
        EXPECT_EQ(CallThiscall(kWorldBounds, object, {out, owner}), out);  // ret 8
        const Box got = GetBox(out);
        EXPECT_EQ(got.min, (V3{-1, -1, -1}));
        EXPECT_EQ(got.max, (V3{2, 2, 2}));
        EXPECT_EQ(got.valid, 1);
        ExpectReturnsInside(kWorldBounds, kWorldBoundsB, {kExpandBy});
        // The second pops only the first argument: the owner's word stays for its caller.
        const uint32_t out_b = AllocData(32);
        PrepareCall({out_b, owner});
        ctx.ecx = object;
        calls.clear();
        LookupGuestFunction(kWorldBoundsB)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4);
        EXPECT_EQ(ReadGuestU32(ctx.esp), owner);
        EXPECT_EQ(ctx.eax, out_b);
        ExpectKept();
        EXPECT_EQ(GetBox(out_b).max, (V3{2, 2, 2}));
        ExpectReturnsInside(kWorldBoundsB, 0xfd5f0, {kExpandBy});
    }
    // The matrix the owner hands back is the one used, not the buffer it was given.
    const M4 m = RandomM4();
    WriteBytes(matrix_used, m.data(), 64);
    const uint32_t object = AllocData(80), out = AllocData(32);
    const Box local{{-0.5f, 0.25f, 1}, {2, 3.5f, 1.5f}, 1};
    SetBox(object + 40, local);
    CallThiscall(kWorldBounds, object, {out, owner});
    EXPECT_NE(buffers.back(), matrix_used);
    const Box grown{{-1.5f, -0.75f, 0}, {3, 4.5f, 2.5f}, 1}, want = BoxThroughMatrix(grown, m), got = GetBox(out);
    EXPECT_TRUE(SameBits(want.min, got.min) && SameBits(want.max, got.max));
}
}  // namespace TW_TEST_FILE_ID

// The height grid's queries: the cell's segment test bit for bit against its description's
// steps evaluated here on seeded random cells and segments (with and without extent, a
// recorded hit, an owner) and its edge rows (indices, heights, facing, equal distance, the
// edge plane, the time at the bound, both triangles), the two secondary entries; the walk
// over the cells (the cells it tests in order and its answer) against the description's walk;
// the height probe, the dominant layer, the section's check and bounds; the guards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "height_grid_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace height_grid_test;

constexpr uint32_t kRecorded = 0xAC7012;

// The rounding conversion under round-to-nearest, 0x80000000 out of range.
uint32_t Nearest(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
// The runtime's truncating conversion: the low word of the 64-bit integer toward zero (0 for
// NaN and past the 64-bit range).
uint32_t Trunc(double v) {
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v))));
}

// The walk as its description states it; `cells` lists the cells tested, in order.
bool ModelWalk(const Grid& g, const Frame& to_grid, bool textured, const V3& end, const V3& start, const V3& extent,
               Result& r, std::vector<std::pair<uint32_t, uint32_t>>& cells, const ImageConstants& k,
               const GridConstants& gk) {
    if (!textured || g.vertices.empty()) return false;
    r.actor = 0;
    const V3 a = FramePoint(to_grid, end), b = FramePoint(to_grid, start);
    const int32_t sx = (b[0] < a[0] || b[0] == a[0]) ? 1 : -1, sy = (b[1] < a[1] || b[1] == a[1]) ? 1 : -1;
    const uint32_t x0 = Trunc(b[0]), x1 = Trunc(a[0]), y0 = Trunc(b[1]), y1 = Trunc(a[1]);
    auto test = [&](uint32_t x, uint32_t y) {
        cells.push_back({x, y});
        return ModelCell(g, x, y, r, end, start, extent, k, gk);
    };
    const uint32_t dx = static_cast<uint32_t>(sx), dy = static_cast<uint32_t>(sy);
    if (y0 == y1) {
        if (x0 == x1) return test(x0, y0);
        for (uint32_t x = x0; x != x1 + dx; x += dx)
            if (test(x, y0)) return true;
        return false;
    }
    if (x0 == x1) {
        for (uint32_t y = y0; y != y1 + dy; y += dy)
            if (test(x0, y)) return true;
        return false;
    }
    const double m = (double{a[1]} - b[1]) / (double{a[0]} - b[0]);  // rounded only as float_abs's argument
    if (SignAbs(R(m), k) < k.unit) {
        float y = b[1];
        for (uint32_t x = x0; x != x1 + dx; x += dx) {
            const uint32_t t = Trunc(y);
            bool hit = test(x, t - dy);
            hit = test(x, t) || hit;
            hit = test(x, t + dy) || hit;
            y = R(y + m * sx);
            if (hit) return true;
        }
        return false;
    }
    const double n = k.unit / m;  // stored nowhere
    float x = b[0];
    for (uint32_t y = y0; y != y1 + dy; y += dy) {
        const uint32_t t = Trunc(x);
        bool hit = test(t - dx, y);
        hit = test(t, y) || hit;
        hit = test(t + dx, y) || hit;
        x = R(x + n * sy);
        if (hit) return true;
    }
    return false;
}

class HeightGridQueriesTest : public HeightGridFixture {
protected:
    std::mt19937 rng{20240216};
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void SetUp() override {
        HeightGridFixture::SetUp();
        InstallPresentFake();
        NewActor(0, 0);
        owner_frame_record = AllocData(48);
        SetFrame(owner_frame_record, {{5.5f, -3.25f, 7.0f},
                                      {0.8017123f, -0.5977042f, 0.0012345f},
                                      {0.5977031f, 0.8017139f, -0.0031077f},
                                      {0.0008765f, 0.0032611f, 0.9998765f}});
        SetOwner(owner_frame_record);
        WriteWords(actor + kOwner, {0});
    }
    uint32_t owner_frame_record = 0;

    // Runs the cell test on the actor and the model on its grid; both results compared.
    void ExpectCellLikeModel(uint32_t x, uint32_t y, uint32_t result, const V3& end, const V3& start, const V3& extent,
                             bool* hit_out = nullptr) {
        Result want = GetResult(result);
        const bool want_hit = ModelCell(GridOf(), x, y, want, end, start, extent, k, gk);
        const uint32_t got = CallWith(kCellCheck, actor, CellArgs(x, y, result, end, start, extent));
        EXPECT_EQ(got, want_hit ? 1u : 0u);
        EXPECT_EQ(GetResult(result), want);
        if (hit_out) *hit_out = want_hit;
    }
    // A flat 3 x 3 grid at height h, vertex (i, j) at (10 + i, 20 + j, h).
    void FlatGrid(float h) {
        NewActorKeepingOwner(3, 3);
        std::vector<V3> v;
        for (uint32_t j = 0; j < 3; ++j)
            for (uint32_t i = 0; i < 3; ++i) v.push_back({10.0f + i, 20.0f + j, h});
        SetVertices(v);
    }
    void NewActorKeepingOwner(uint32_t w, uint32_t h) {
        WriteWords(actor + kWidth, {w, h});
        WriteWords(actor + kOwner, {0});
    }
    uint32_t PlaneCalls() {
        uint32_t n = 0;
        for (const Call& c : calls) n += c.callee == kPlaneOfThree;
        return n;
    }
};

// ---- the cell test ----

TEST_F(HeightGridQueriesTest, CellTestMatchesTheModelOnRandomSegments) {
    int hits = 0, owners = 0, extents = 0, kept = 0;
    for (int pass = 0; pass < 3000; ++pass) {
        ResetScratch();
        calls.clear();
        owner_calls.clear();
        const uint32_t w = I(2, 5), h = I(2, 5);
        const float s = U(0.7f, 2.3f);
        NewActorKeepingOwner(w, h);
        std::vector<V3> v;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) v.push_back({i * s + U(-0.2f, 0.2f), j * s + U(-0.2f, 0.2f), U(-1.5f, 1.5f)});
        SetVertices(v, true);
        const bool edge = I(0, 4) == 0;  // a column or row of -1 or of the last vertex
        const uint32_t x = static_cast<uint32_t>(edge ? I(-1, static_cast<int>(w) - 1) : I(0, static_cast<int>(w) - 2)),
                       y = static_cast<uint32_t>(edge ? I(-1, static_cast<int>(h) - 1) : I(0, static_cast<int>(h) - 2));
        const V3 q{(S32(x) + U(-0.3f, 1.3f)) * s, (S32(y) + U(-0.3f, 1.3f)) * s, 0};
        V3 start{q[0] + U(-0.5f, 0.5f), q[1] + U(-0.5f, 0.5f), U(1.0f, 4.0f)};
        V3 end{q[0] + U(-0.5f, 0.5f), q[1] + U(-0.5f, 0.5f), U(-4.0f, -1.0f)};
        const int shape = I(0, 19);
        if (shape == 0) std::swap(start, end);
        if (shape == 1) end[2] = start[2];
        if (shape == 2) end = start;
        V3 extent{0, F(0x7FC0DEAD), 0};  // Extent.y is not read
        if (I(0, 1) == 1) {
            extent[0] = U(0.0f, 0.6f);
            extent[2] = U(-0.8f, 0.8f);
            ++extents;
        }
        const uint32_t result = Scratch(48);
        Result r{0xEEEE0001, 0, {U(-5, 5), U(-5, 5), U(-5, 5)}, {U(-1, 1), U(-1, 1), U(-1, 1)}, 0xEEEE0002, U(0, 1), 0xEEEE0003};
        if (I(0, 1) == 1) {
            r.actor = kRecorded;
            r.location = {q[0] + U(-1, 1), q[1] + U(-1, 1), U(-2, 2)};
        }
        SetResult(result, r);
        const bool with_owner = I(0, 3) == 0;
        WriteWords(actor + kOwner, {with_owner ? owner : 0});
        bool hit = false;
        ExpectCellLikeModel(x, y, result, end, start, extent, &hit);
        if (hit) {
            ++hits;
            if (with_owner) {
                ++owners;
                ASSERT_FALSE(owner_calls.empty());
                EXPECT_EQ(owner_calls.back()[0], owner);
                EXPECT_LT(owner_calls.back()[1], kStackTop - 56);  // in the routine's frame
                EXPECT_GT(owner_calls.back()[1], kStackTop - 0x1000);
            }
        } else if (r.actor == kRecorded && PlaneCalls() > 0) {
            ++kept;
        }
        ExpectReturnsInside(0x102fa0, 0x103b30);
        for (const auto& c : owner_calls) EXPECT_TRUE(c[2] > 0x103a49 || (c[2] > 0x10345e && c[2] < 0x103884));
        if (HasFailure()) {
            ADD_FAILURE() << "pass " << pass;
            return;
        }
    }
    EXPECT_GT(hits, 500);
    EXPECT_GT(owners, 50);
    EXPECT_GT(extents, 1000);
    EXPECT_GT(kept, 100);
}

// Only the two corner indices are tested: a cell outside the array returns 0 and changes
// nothing; column -1 inside the array takes its corners from the neighbouring rows.
TEST_F(HeightGridQueriesTest, CellIndicesOutsideTheArray) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    const Result r{0xE1, 0, {1, 2, 3}, {4, 5, 6}, 0xE2, 0.75f, 0xE3};
    const V3 start{10.5f, 20.25f, 1}, end{10.5f, 20.25f, -1};
    for (auto [x, y] : {std::pair{0xFFFFFFFFu, 0u}, {2u, 1u}, {1u, 2u}, {0u, 3u}, {0x80000000u, 0u}}) {
        calls.clear();
        SetResult(result, r);
        EXPECT_EQ(CallWith(kCellCheck, actor, CellArgs(x, y, result, end, start, {0, 0, 0})), 0u);
        EXPECT_EQ(GetResult(result), r);
        EXPECT_TRUE(calls.empty()) << x << "," << y;
    }
    calls.clear();
    SetResult(result, r);
    ExpectCellLikeModel(0xFFFFFFFFu, 1u, result, {12.5f, 20.25f, -1}, {12.5f, 20.25f, 1}, {0, 0, 0});
    EXPECT_EQ(PlaneCalls(), 2u);
}

// The heights: a segment wholly above the highest raised corner or wholly below the lowest is
// not tested; a lower end exactly level with the highest, or an upper end with the lowest, is.
TEST_F(HeightGridQueriesTest, CellHeightRejection) {
    NewActorKeepingOwner(2, 2);
    SetVertices({{0, 0, 0.25f}, {1, 0, -0.375f}, {0, 1, 0.5f}, {1, 1, 0.125f}});
    const V3 extent{0, 0, 0.0625f};  // raised: 0.3125, -0.3125, 0.5625, 0.1875
    const uint32_t result = AllocData(48);
    struct Row {
        float low, high;
        bool tested;
    };
    for (const Row& row : {Row{0.5625f, 2.0f, true}, Row{std::nextafter(0.5625f, 1.0f), 2.0f, false},
                           Row{-2.0f, -0.3125f, true}, Row{-2.0f, std::nextafter(-0.3125f, -1.0f), false}}) {
        for (bool downward : {true, false}) {
            calls.clear();
            SetResult(result, {});
            const V3 upper{0.625f, 0.25f, row.high}, lower{0.625f, 0.25f, row.low};
            ExpectCellLikeModel(0, 0, result, downward ? lower : upper, downward ? upper : lower, extent);
            EXPECT_EQ(PlaneCalls(), row.tested ? 2u : 0u) << row.low << " " << row.high;
        }
    }
}

// Facing: a segment along the surface (N . D = 0) or up through it is never reported; one
// down through it is.
TEST_F(HeightGridQueriesTest, CellFacingTest) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    struct Row {
        V3 start, end;
        bool hit;
    };
    for (const Row& row : {Row{{10.6f, 20.2f, 0.0f}, {10.9f, 20.3f, 0.0f}, false},
                           Row{{10.6f, 20.2f, -1.0f}, {10.6f, 20.2f, 1.0f}, false},
                           Row{{10.6f, 20.2f, 1.0f}, {10.6f, 20.2f, -1.0f}, true}}) {
        SetResult(result, {});
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, row.end, row.start, {0, 0, 0}, &hit);
        EXPECT_EQ(hit, row.hit);
    }
    // N . D exactly at the limit is not below it: with the limit at -N.z / 2, a drop of 0.5 is
    // not reported and a drop one float longer is.
    gk.facing = R(-0.5 * double{k.unit});
    WriteFloat(0x245724, gk.facing);
    for (float bottom : {-0.25f, std::nextafter(std::nextafter(-0.25f, -1.0f), -1.0f)}) {  // D.z -0.5, one float below
        SetResult(result, {});
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, {10.6f, 20.2f, bottom}, {10.6f, 20.2f, 0.25f}, {0, 0, 0}, &hit);
        EXPECT_EQ(hit, bottom != -0.25f);
    }
}

// The crossing's place on the segment at both bounds counts as on it: t exactly the unit
// constant (start at it, a drop of 1 to a flat surface at 0), and exactly the sign reference
// (here a power of two, for the same exact drop); a start one float above the unit constant
// is beyond the end.
TEST_F(HeightGridQueriesTest, CellTimeOnTheSegmentBounds) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    struct Row {
        float sign, start;
        bool hit;
    };
    for (const Row& row : {Row{k.sign, k.unit, true}, Row{k.sign, std::nextafter(k.unit, 2.0f), false},
                           Row{0.0001220703125f, 0.0001220703125f, true}}) {
        k.sign = row.sign;
        WriteFloat(0x22a038, row.sign);
        SetResult(result, {});
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, {10.625f, 20.25f, row.start - 1.0f}, {10.625f, 20.25f, row.start}, {0, 0, 0},
                            &hit);
        EXPECT_EQ(hit, row.hit) << row.start;
    }
}

// The item keeps the low 16 bits of the row: row 300, and row -1 of a column past the row's
// end (its indices those of cell (0, 0)).
TEST_F(HeightGridQueriesTest, CellItemOfAHighRow) {
    NewActorKeepingOwner(2, 302);
    std::vector<V3> v;
    for (uint32_t j = 0; j < 302; ++j)
        for (uint32_t i = 0; i < 2; ++i) v.push_back({10.0f + i, 20.0f + j, 0});
    SetVertices(v);
    const uint32_t result = AllocData(48);
    SetResult(result, {});
    ExpectCellLikeModel(0, 300, result, {10.625f, 320.25f, -1}, {10.625f, 320.25f, 1}, {0, 0, 0});
    EXPECT_EQ(ReadGuestU32(result + 40), 300u);
    SetResult(result, {});
    ExpectCellLikeModel(2, 0xFFFFFFFF, result, {10.625f, 20.25f, -1}, {10.625f, 20.25f, 1}, {0, 0, 0});
    EXPECT_EQ(ReadGuestU32(result + 40), 0x2FFFFu);
}

// A recorded hit at the same distance from the start as the crossing keeps its place; a
// farther one gives way.
TEST_F(HeightGridQueriesTest, CellEqualDistanceKeepsTheRecordedHit) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    const V3 start{10.625f, 20.25f, 1.0f}, end{10.625f, 20.25f, -1.0f};
    const V3 crossing{10.625f, 20.25f, 0.0f};
    for (bool farther : {false, true}) {
        Result r{0, kRecorded, crossing, {9, 9, 9}, 0, 0.5f, 0x77};
        if (farther) r.location[2] = -1.2e-7f;  // one float farther from the start
        SetResult(result, r);
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, end, start, {0, 0, 0}, &hit);
        EXPECT_EQ(hit, farther);
        EXPECT_EQ(ReadGuestU32(result + 4), farther ? actor : kRecorded);
    }
}

// A crossing exactly on an edge plane counts as inside; with Extent.x just below 0 it does not.
TEST_F(HeightGridQueriesTest, CellCrossingOnAnEdgePlane) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    const V3 start{10.5f, 20.0f, 1.0f}, end{10.5f, 20.0f, -1.0f};  // on the first triangle's edge a b
    for (float margin : {0.0f, -1e-30f}) {
        SetResult(result, {});
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, end, start, {margin, 0, 0}, &hit);
        EXPECT_EQ(hit, margin == 0.0f);
    }
}

// A clamped time equal to the unit constant records nothing; one float away it records.
TEST_F(HeightGridQueriesTest, CellTimeAtTheBoundRecordsNothing) {
    FlatGrid(0.0f);
    const uint32_t result = AllocData(48);
    const V3 start{10.625f, 20.25f, 1.0f}, end{10.625f, 20.25f, -1.0f};  // t = 0.5, L = 2
    // A pull-back that makes t - G / L land exactly on the unit constant.
    float g = R((0.5 - k.unit) * 2.0);
    for (int i = 0; i < 64 && R(0.5 - g / 2.0) != k.unit; ++i) g = std::nextafter(g, R(0.5 - g / 2.0) < k.unit ? -1.0f : 1.0f);
    ASSERT_EQ(R(0.5 - g / 2.0), k.unit);
    float nearer = g;  // the nearest pull-back that lands one float below
    while (R(0.5 - nearer / 2.0) == k.unit) nearer = std::nextafter(nearer, 0.0f);
    ASSERT_EQ(R(0.5 - nearer / 2.0), std::nextafter(k.unit, 0.0f));
    for (float pull : {g, nearer}) {
        k.back_off = pull;
        WriteFloat(0x22f334, pull);
        SetResult(result, {});
        bool hit = false;
        ExpectCellLikeModel(0, 0, result, end, start, {0, 0, 0}, &hit);
        EXPECT_EQ(hit, pull != g);
    }
}

// Both triangles can record in one call: the second's crossing lies nearer the start than
// the first's pulled-back hit, and the result ends with it.
TEST_F(HeightGridQueriesTest, CellBothTrianglesRecord) {
    NewActorKeepingOwner(2, 2);
    SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 2.0f}, {1, 1, 0}});  // c raised: the second triangle slopes up
    const uint32_t result = AllocData(48);
    // Just outside the first triangle (inside by the extent), under the second's slope.
    const V3 start{0.48f, 0.52f, 3.0f}, end{0.48f, 0.52f, -1.0f};
    SetResult(result, {});
    owner_calls.clear();
    WriteWords(actor + kOwner, {owner});
    bool hit = false;
    ExpectCellLikeModel(0, 0, result, end, start, {0.5f, 0, 0}, &hit);
    EXPECT_TRUE(hit);
    EXPECT_EQ(owner_calls.size(), 2u);  // each triangle recorded and turned its normal
    // The second triangle's normal, turned by the owner's frame.
    const V4 second = PlaneOfThree({0, 0, 0}, {1, 1, 0}, {0, 1, 2.0f}, k);
    EXPECT_TRUE(SameBits(GetV3(result + 20), FrameDirection(GetFrame(owner_frame_record), Xyz(second))));
}

// The two secondary entries: the frame laid out as the routine builds it up to there (the
// other locals garbage); they finish the triangle and go on with the next as a full call does.
TEST_F(HeightGridQueriesTest, CellSecondaryEntries) {
    FlatGrid(0.0f);
    WriteWords(actor + kOwner, {owner});
    const Grid g = GridOf();
    const V3 extent{0.03125f, 0, 0.0078125f};
    for (uint32_t entry : {kCellEdgeDistances, kCellThirdPlane}) {
        SCOPED_TRACE(entry);
        // In the first triangle for the first entry, the second for the other.
        const V3 foot = entry == kCellEdgeDistances ? V3{11.75f, 20.25f, 0} : V3{11.25f, 20.75f, 0};
        const V3 start{foot[0], foot[1], 1.5f}, end{foot[0], foot[1], -0.5f};
        const uint32_t result = AllocData(48);
        Result want{0xE1, 0, {}, {}, 0xE2, 0.5f, 0xE3};
        SetResult(result, want);
        ASSERT_TRUE(ModelCell(g, 1, 0, want, end, start, extent, k, gk));
        // The frame.
        GarbleStack();
        const std::vector<uint32_t> args = CellArgs(1, 0, result, end, start, extent);
        ctx.esp = kStackTop;
        for (size_t i = args.size(); i-- > 0;) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, args[i]);
        }
        const uint32_t entry_esp = ctx.esp - 4;
        WriteGuestU32(entry_esp, kHostCallReturnMarker);
        ctx.esp = entry_esp - 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        const uint32_t b = ctx.esp;
        ctx.esp -= 252;
        for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        ctx.esp -= 20;
        const uint32_t chain = ReadGuestU32(kpcr);
        WriteWords(ctx.esp, {chain, 0x10fe8, kCellName, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        // The locals: hit 0, D, the raised corners, the triangle's plane, its crossing, its edge planes.
        std::array<V3, 4> c;
        for (uint32_t i = 0; i < 4; ++i) {
            c[i] = g.vertices[1 + (i & 1) + 3 * (i >> 1)];
            c[i][2] = R(double{c[i][2]} + extent[2]);
            SetV3(b - 64 + 12 * i, c[i]);
        }
        WriteGuestU32(b - 4, 0);
        SetV3(b - 16, Sub(end, start));
        const int tri = entry == kCellEdgeDistances ? 0 : 1;
        const std::array<V3, 3> p = tri == 0 ? std::array<V3, 3>{c[0], c[1], c[3]} : std::array<V3, 3>{c[0], c[3], c[2]};
        const V4 plane = PlaneOfThree(p[0], p[1], p[2], k);
        SetV4(b - 80, plane);
        const V3 crossing = LinePlaneIntersection(end, start, PlaneThrough(c[0], Xyz(plane)));
        SetV3(b - 108, crossing);
        const int built = entry == kCellEdgeDistances ? 3 : 2;
        for (int e = 0; e < built; ++e)
            SetV4(b - 180 + 16 * e, PlaneThrough(p[e], CrossOf(Sub(p[(e + 1) % 3], p[e]), Xyz(plane))));
        ctx.ebp = b;
        ctx.esi = actor;
        ctx.edi = result;
        ctx.ebx = ctx.ecx = ctx.eax = 0xCCCCCCCC;
        calls.clear();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(GetResult(result), want);
        EXPECT_EQ(ctx.esp, kStackTop);
        ExpectKept();
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        ExpectReturnsInside(entry, 0x103b30);
        // The first entry goes on with the second triangle; the other ends the routine.
        EXPECT_EQ(PlaneCalls(), entry == kCellEdgeDistances ? 1u : 0u);
    }
}

// ---- the walk ----

class HeightGridWalkTest : public HeightGridQueriesTest {
protected:
    // A flat grid of W x H vertices at (ox + i, oy + j, 0) with a height texture word; the
    // world-to-grid frame takes (px, py, z) to (px + z sx, py + z sy, z).
    void WalkGrid(uint32_t w, uint32_t h, float ox, float oy) {
        NewActorKeepingOwner(w, h);
        WriteWords(actor + kHeightTexture, {0x7E7E7E00});
        std::vector<V3> v;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) v.push_back({ox + i, oy + j, 0.0f});
        SetVertices(v, true);
        origin_x = ox;
        origin_y = oy;
        on_plane = [this](GuestContext*, uint32_t first) {
            const V3 p = GetV3(first);
            const uint32_t index = static_cast<uint32_t>(std::lround(p[0] - origin_x)) +
                                   static_cast<uint32_t>(std::lround(p[1] - origin_y)) * ReadGuestU32(actor + kWidth);
            if (tested.empty() || tested.back() != index) tested.push_back(index);
        };
    }
    float origin_x = 0, origin_y = 0;
    std::vector<uint32_t> tested;  // the first vertex index of each cell tested past its checks
    // The walk from grid point b to grid point a: the vertical world segment at the middle
    // (px, py), from z = +1 (start) to z = -1 (end); `hit` is the world cell whose surface
    // the segment crosses (its fraction in the cell given).
    struct Walk {
        V3 start, end;
    };
    static std::pair<float, float> Middle(float bx, float by, float ax, float ay) {
        return {R((double{ax} + bx) / 2), R((double{ay} + by) / 2)};
    }
    Walk Aim(float bx, float by, float ax, float ay) {
        const auto [px, py] = Middle(bx, by, ax, ay);
        const float sx = R((double{bx} - ax) / 2), sy = R((double{by} - ay) / 2);
        SetFrame(actor + kWorldToGrid, {{0, 0, 0}, {1, 0, sx}, {0, 1, sy}, {0, 0, 1}});
        return {{px, py, 1.0f}, {px, py, -1.0f}};
    }
    // Runs the walk and the model; compares the answers, the results and the cells tested.
    std::vector<std::pair<uint32_t, uint32_t>> ExpectWalkLikeModel(const Walk& walk, const V3& extent = {0, 0, 0},
                                                                   uint32_t routine = kLineCheck) {
        const uint32_t result = Scratch(48);
        const Result before{0xE1, 0xACAC, {1, 2, 3}, {4, 5, 6}, 0xE2, 0.25f, 0xE3};
        SetResult(result, before);
        Result want = before;
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        const Grid g = GridOf();
        const bool want_hit = ModelWalk(g, GetFrame(actor + kWorldToGrid), ReadGuestU32(actor + kHeightTexture) != 0,
                                        walk.end, walk.start, extent, want, cells, k, gk);
        tested.clear();
        std::vector<uint32_t> args{result};
        if (routine == kSectionCheck) args.push_back(0xBADC0DE1);
        for (const V3* v : {&walk.end, &walk.start, &extent})
            for (float f : *v) args.push_back(Bits(f));
        uint32_t self = actor;
        if (routine == kSectionCheck) {
            args.push_back(0xBADC0DE2);
            self = Scratch(252);
            WriteWords(self + 120, {actor});
        }
        EXPECT_EQ(CallWith(routine, self, args), want_hit ? 1u : 0u);
        EXPECT_EQ(GetResult(result), want);
        std::vector<uint32_t> want_tested;
        const uint32_t n = static_cast<uint32_t>(g.vertices.size());
        for (auto [x, y] : cells) {
            const uint32_t i0 = x + y * g.w, i3 = x + 1 + (y + 1) * g.w;
            if (S32(i0) >= 0 && S32(i0) < S32(n) && S32(i3) >= 0 && S32(i3) < S32(n)) want_tested.push_back(i0);
        }
        EXPECT_EQ(tested, want_tested);
        return cells;
    }
    using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
    static std::pair<uint32_t, uint32_t> C(int x, int y) { return {static_cast<uint32_t>(x), static_cast<uint32_t>(y)}; }
};

// The walks the description names, each with the cells it tests in order.
TEST_F(HeightGridWalkTest, WalksOverTheCells) {
    struct Row {
        const char* what;
        float bx, by, ax, ay;  // start and end in grid space
        float hx, hy;          // the world point the segment crosses, in cells of the grid
        Cells cells;
    };
    const std::vector<Row> rows = {
        {"same cell", 3.25f, 4.5f, 3.75f, 4.125f, 3.625f, 4.25f, {C(3, 4)}},
        {"a row, forward, stops at the hit", 1.5f, 2.5f, 6.5f, 2.75f, 4.6f, 2.3f, {C(1, 2), C(2, 2), C(3, 2), C(4, 2)}},
        {"a row, backward", 6.5f, 2.5f, 1.5f, 2.75f, 0.5f, 8.5f,
         {C(6, 2), C(5, 2), C(4, 2), C(3, 2), C(2, 2), C(1, 2)}},
        {"a column, equal x", 2.5f, 1.25f, 2.5f, 5.75f, 0.5f, 8.5f, {C(2, 1), C(2, 2), C(2, 3), C(2, 4), C(2, 5)}},
        {"just inside the low edge", -0.5f, 3.25f, 2.5f, 3.75f, 0.5f, 8.5f, {C(0, 3), C(1, 3), C(2, 3)}},
        // |slope| 0.5 (columns): a hit in the first of a column's three cells lets the other two run.
        {"by columns", 1.25f, 2.5f, 7.25f, 5.5f, 3.5f, 2.25f,
         {C(1, 1), C(1, 2), C(1, 3), C(2, 2), C(2, 3), C(2, 4), C(3, 2), C(3, 3), C(3, 4)}},
        // |slope| 2 (rows), backward in both.
        // |slope| 2 forward: the running x falls just short of each whole column (K / 2 < 0.5).
        {"by rows, the running x", 0.5f, 0.5f, 2.5f, 4.5f, 0.5f, 8.5f,
         {C(-1, 0), C(0, 0), C(1, 0), C(-1, 1), C(0, 1), C(1, 1), C(0, 2), C(1, 2), C(2, 2), C(0, 3), C(1, 3), C(2, 3),
          C(1, 4), C(2, 4), C(3, 4)}},
        {"by rows", 5.5f, 6.25f, 3.5f, 2.25f, 0.5f, 8.5f,
         {C(6, 6), C(5, 6), C(4, 6), C(6, 5), C(5, 5), C(4, 5), C(5, 4), C(4, 4), C(3, 4), C(5, 3), C(4, 3), C(3, 3),
          C(4, 2), C(3, 2), C(2, 2)}},
        // m = 1.99975348: x + K / m falls one f32 short of 3, where x + the rounded K / m
        // would reach 3 and move every later row's cells by one.
        // m = 0.259340..., its f32 rounding just above it: y + m falls just short of 1 in the
        // second column, where the rounded m would tie up to 1 and move that column's cells.
        {"by columns, the slope unrounded", 0.5f, 0.740626097f, 6.5f, 2.29686928f, 0.5f, 8.5f,
         {C(0, -1), C(0, 0), C(0, 1), C(1, -1), C(1, 0), C(1, 1), C(2, 0), C(2, 1), C(2, 2), C(3, 0), C(3, 1), C(3, 2),
          C(4, 0), C(4, 1), C(4, 2), C(5, 1), C(5, 2), C(5, 3), C(6, 1), C(6, 2), C(6, 3)}},
        {"by rows, the inverse slope unrounded", 2.5f, 0.0f, 4.5f, 3.99950695f, 0.5f, 8.5f,
         {C(1, 0), C(2, 0), C(3, 0), C(1, 1), C(2, 1), C(3, 1), C(2, 2), C(3, 2), C(4, 2), C(2, 3), C(3, 3), C(4, 3)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ResetScratch();
        const auto [px, py] = Middle(row.bx, row.by, row.ax, row.ay);
        WalkGrid(10, 10, px - row.hx, py - row.hy);
        const Walk walk = Aim(row.bx, row.by, row.ax, row.ay);
        EXPECT_EQ(ExpectWalkLikeModel(walk), row.cells);
    }
}

// |slope| exactly the unit constant walks by rows; one float below it, by columns.
TEST_F(HeightGridWalkTest, SlopeAtTheUnitConstantWalksByRows) {
    for (bool at : {true, false}) {
        ResetScratch();
        WalkGrid(12, 12, 0.5f, 0.5f);
        const float slope = at ? k.unit : std::nextafter(k.unit, 0.0f);
        // b = (2.5, 0), a = (6.5, 4 slope): the slope exactly.
        const Walk walk = Aim(2.5f, 0.0f, 6.5f, 4.0f * slope);
        const Cells cells = ExpectWalkLikeModel(walk);
        ASSERT_GE(cells.size(), 3u);
        // By rows, the first three cells share a row; by columns, a column.
        if (at) {
            EXPECT_EQ(cells[0].second, cells[2].second);
        } else {
            EXPECT_EQ(cells[0].first, cells[2].first);
        }
    }
}

// Seeded random walks, with and without extent, through the walk and through a section.
TEST_F(HeightGridWalkTest, RandomWalksMatchTheModel) {
    int hits = 0;
    for (int pass = 0; pass < 400; ++pass) {
        ResetScratch();
        const uint32_t w = I(3, 9), h = I(3, 9);
        const float bx = U(-1.5f, w + 0.5f), by = U(-1.5f, h + 0.5f);
        float ax = U(-1.5f, w + 0.5f), ay = U(-1.5f, h + 0.5f);
        if (pass % 10 == 0) ay = by;
        if (pass % 10 == 1) ax = bx;
        // The surface is crossed near the walk's line, mostly.
        const auto [px, py] = Middle(bx, by, ax, ay);
        const float along = U(0, 1);
        const float jitter_x = U(-0.7f, 0.7f), jitter_y = U(-0.7f, 0.7f);  // in order
        WalkGrid(w, h, px - (bx + along * (ax - bx) + jitter_x), py - (by + along * (ay - by) + jitter_y));
        const Walk walk = Aim(bx, by, ax, ay);
        const V3 extent = pass % 2 ? V3{U(0, 0.3f), 0, U(-0.3f, 0.3f)} : V3{0, 0, 0};
        ExpectWalkLikeModel(walk, extent, pass % 3 == 0 ? kSectionCheck : kLineCheck);
        hits += ctx.eax != 0;
        ExpectReturnsInside(0x102fa0, 0x1046a5);
        if (HasFailure()) {
            ADD_FAILURE() << "pass " << pass;
            return;
        }
    }
    EXPECT_GT(hits, 150);
}

// The cell bounds come from the runtime's conversion, which keeps the low word of the 64-bit
// integer: an end 2^32 + 4096 cells along the row ends the walk at column 4096, so the walk
// starts at the start's column and hits there (a conversion that saturates to 0x80000000
// would give a walk that points away from its last cell).
TEST_F(HeightGridWalkTest, CellBoundsPastThe32BitRangeKeepTheLowWord) {
    WalkGrid(10, 10, 0.25f, 0.75f);
    const float half_reach = 2147485696.0f;  // (2^32 + 4096) / 2, exact
    SetFrame(actor + kWorldToGrid, {{0.25f, 0.75f, 1.0f}, {1, 0, -half_reach}, {0, 1, 0}, {0, 0, 1}});
    const Walk walk{{3.75f, 3.25f, 1.0f}, {3.75f, 3.25f, -1.0f}};  // grid (3.5, 2.5) to (2^32 + 4096, 2.5)
    ASSERT_EQ(Bits(FramePoint(GetFrame(actor + kWorldToGrid), walk.end)[0]), Bits(4294971392.0f));
    EXPECT_EQ(ExpectWalkLikeModel(walk), Cells{C(3, 2)});
    EXPECT_EQ(ctx.eax, 1u);
}

// Without a height texture or without vertices the walk answers 0 and leaves the result.
TEST_F(HeightGridWalkTest, NoGridNoWalk) {
    for (bool texture : {false, true}) {
        ResetScratch();
        WalkGrid(4, 4, 0, 0);
        const Walk walk = Aim(1.5f, 1.5f, 2.5f, 1.5f);
        if (!texture) WriteWords(actor + kHeightTexture, {0});
        if (texture) WriteWords(actor + kVertices + 4, {0});
        calls.clear();
        ExpectWalkLikeModel(walk);
        EXPECT_TRUE(calls.empty());
    }
}

// ---- the height probe ----

class HeightProbeTest : public HeightGridQueriesTest {
protected:
    // A grid of W x H vertices at (ox + i s, oy + j s, z) with the frame that takes the world
    // to grid units.
    float ox = 100.25f, oy = -50.5f, s = 2.0f;
    void ProbeGrid(uint32_t w, uint32_t h, std::function<float(uint32_t, uint32_t)> z) {
        NewActorKeepingOwner(w, h);
        std::vector<V3> v;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) v.push_back({ox + i * s, oy + j * s, z(i, j)});
        SetVertices(v, true);
        SetFrame(actor + kWorldToGrid, {{ox, oy, 0}, {1 / s, 0, 0}, {0, 1 / s, 0}, {0, 0, 1}});
    }
    // The probe by its description; `out` is written on a hit.
    bool ModelProbe(const V3& p, float& out) {
        const V3 g = FramePoint(GetFrame(actor + kWorldToGrid), p);
        const uint32_t ix = Nearest(double{g[0]} - gk.probe_bias), iy = Nearest(double{g[1]} - gk.probe_bias);
        const Grid grid = GridOf();
        if (S32(ix) < 0 || S32(iy) < 0 || int64_t{S32(ix)} + 1 >= S32(grid.w) ||
            int64_t{S32(iy)} + 1 >= S32(ReadGuestU32(actor + kHeight)))
            return false;
        const uint32_t row = iy * grid.w + ix;
        float hi = grid.vertices[row][2], lo = hi;
        for (uint32_t i : {row + 1, row + grid.w, row + grid.w + 1}) {
            hi = std::max(hi, grid.vertices[i][2]);
            lo = std::min(lo, grid.vertices[i][2]);
        }
        Result r{0, 0, {}, {}, 0, 1.0f, 0xFFFFFFFF};
        if (!ModelCell(grid, ix, iy, r, {p[0], p[1], R(lo - double{k.margin})}, {p[0], p[1], R(hi + double{k.margin})},
                       {0, 0, 0}, k, gk))
            return false;
        out = r.location[2];
        return true;
    }
    uint32_t Probe(const V3& p, uint32_t out) {
        return CallWith(kHeightAt, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), out});
    }
};

// The probe's height lies the pull-back distance above the surface (the segment runs down), and
// matches the description bit for bit on random points; a point outside the grid reads nothing.
TEST_F(HeightProbeTest, HeightUnderRandomPoints) {
    const uint32_t out = AllocData(4);
    int hits = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        ResetScratch();
        const uint32_t w = I(2, 6), h = I(2, 6);
        std::vector<float> heights;
        for (uint32_t i = 0; i < w * h; ++i) heights.push_back(U(-3.0f, 3.0f));
        ProbeGrid(w, h, [&](uint32_t i, uint32_t j) { return heights[j * w + i]; });
        const V3 p{ox + U(-0.6f, w + 0.4f) * s, oy + U(-0.6f, h + 0.4f) * s, U(-10, 10)};
        WriteWords(out, {0xF00DF00D});
        float want = 0;
        const bool want_hit = ModelProbe(p, want);
        EXPECT_EQ(Probe(p, out), want_hit ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(out), want_hit ? Bits(want) : 0xF00DF00Du);
        if (want_hit) ++hits;
        if (HasFailure()) {
            ADD_FAILURE() << "pass " << pass;
            return;
        }
    }
    EXPECT_GT(hits, 300);

    // Over a flat cell the height is the surface plus the pull-back; the probe's segment
    // reaches twice the reach, from above to below.
    ProbeGrid(3, 3, [](uint32_t, uint32_t) { return 1.5f; });
    std::vector<std::pair<V3, V3>> segments;
    Fake(kLinePlane, CdeclCall(kLinePlane, 4, [&](GuestContext*, const std::vector<uint32_t>& a) {
             segments.push_back({GetV3(a[1]), GetV3(a[2])});
             SetV3(a[0], LinePlaneIntersection(GetV3(a[1]), GetV3(a[2]), GetV4(a[3])));
             return a[0];
         }));
    ASSERT_EQ(Probe({ox + 1.5f * s, oy + 0.75f * s, 0}, out), 1u);
    EXPECT_NEAR(F(ReadGuestU32(out)), 1.5 + k.back_off, 1e-5);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].first[2], R(1.5 - double{k.margin}));   // End
    EXPECT_EQ(segments[0].second[2], R(1.5 + double{k.margin}));  // Start
}

// The probe's own result starts without a recorded hit: over a steep cell near the world's
// origin a recorded hit at (0, 0, 0) would lie nearer the start than the surface.
TEST_F(HeightProbeTest, ProbeStartsWithoutARecordedHit) {
    const uint32_t out = AllocData(4);
    ox = -1.0f;
    oy = -1.0f;
    ProbeGrid(3, 3, [](uint32_t i, uint32_t j) { return i == 1 && j == 1 ? 10.0f : -10.0f; });
    const V3 p{-0.4f, -0.8f, 0};  // grid (0.3, 0.1): the first triangle, about 8 below 0
    float want = 0;
    ASSERT_TRUE(ModelProbe(p, want));
    ASSERT_LT(want, -7.0f);
    EXPECT_EQ(Probe(p, out), 1u);
    EXPECT_EQ(ReadGuestU32(out), Bits(want));
}

// The cell is rounded under the control word in force; cells outside the grid (also the
// last column and row of vertices) read nothing.
TEST_F(HeightProbeTest, CellRoundingAndOutside) {
    const uint32_t out = AllocData(4);
    ProbeGrid(5, 4, [](uint32_t i, uint32_t j) { return 0.25f * i - 0.125f * j; });
    // g.x - C = 2.6 + ...: to nearest 3 (the point's cell), toward zero 2.
    const V3 p{ox + 3.1f * s, oy + 1.5f * s, 0};
    struct Row {
        uint16_t control;
        uint32_t hit;
    };
    for (const Row& row : {Row{0x37F, 1}, Row{0xF7F, 0}, Row{0x77F, 0}}) {
        ctx.fpu_control = row.control;
        WriteWords(out, {0xF00DF00D});
        EXPECT_EQ(Probe(p, out), row.hit) << std::hex << row.control;
    }
    ctx.fpu_control = 0x37F;
    calls.clear();
    for (V3 q : {V3{ox + 4.0f * s, oy + 1.5f * s, 0}, V3{ox - 1.0f * s, oy + 1.5f * s, 0},
                 V3{ox + 1.5f * s, oy + 3.2f * s, 0}, V3{ox + 1.5f * s, oy - 0.9f * s, 0}, V3{1e30f, 0, 0}}) {
        WriteWords(out, {0xF00DF00D});
        EXPECT_EQ(Probe(q, out), 0u);
        EXPECT_EQ(ReadGuestU32(out), 0xF00DF00Du);
    }
    for (const Call& c : calls) EXPECT_EQ(c.callee, kFramePoint);
}

// ---- the dominant layer ----

class DominantLayerTest : public HeightGridQueriesTest {
protected:
    struct Map {
        uint8_t format;
        uint32_t width, height;
        std::vector<uint8_t> bytes;
        uint32_t texture = 0, data = 0;
    };
    std::vector<uint32_t> palette_colours;  // the palette's colour table
    uint32_t palette = 0;
    void SetUp() override {
        HeightGridQueriesTest::SetUp();
        palette = AllocData(48);
        const uint32_t table = AllocData(4 * 256);
        for (uint32_t i = 0; i < 256; ++i) WriteWords(table + 4 * i, {0x11000000u | ((i * 37 + 11) & 0xFF) << 16 | i});
        WriteWords(palette + 40, {table});
    }
    // The texels, then a row and a texel more of distinctive bytes: the last column's and the
    // last row's vertices sample one texel past a row and one row past the map.
    uint32_t MapTexture(Map& m) {
        const uint32_t texel = m.format == 5 ? 4 : 1, size = static_cast<uint32_t>(m.bytes.size()),
                       past = texel * (m.width + 1);
        m.data = Scratch(size + past + 4);
        WriteBytes(m.data, m.bytes.data(), m.bytes.size());
        for (uint32_t i = 0; i < past; ++i) WriteGuest<uint8_t>(m.data + size + i, static_cast<uint8_t>(0xC1 + 29 * i));
        m.texture = NewTexture(m.format, m.width, m.height, m.data, palette, true);
        return m.texture;
    }
    static uint32_t Sample(const Map& m, uint32_t gx, uint32_t gy, uint32_t w, uint32_t h) {
        const uint32_t u = static_cast<uint32_t>(S32(gx * m.width) / S32(w)), v = static_cast<uint32_t>(S32(gy * m.height) / S32(h));
        const uint32_t t = v * m.width + u;
        if (m.format == 0) return (ReadGuest<uint8_t>(m.data + t) * 37 + 11) & 0xFF;
        if (m.format == 5) return ReadGuest<uint8_t>(m.data + 4 * t + 3);
        return 0;
    }
    // The search by its description: the chosen slot's layer, and the slots sampled. The
    // description stores none of its sums, so they stay at x87 precision.
    uint32_t ModelLayer(const std::vector<std::pair<uint32_t, const Map*>>& slots, uint32_t x, uint32_t y,
                        std::vector<uint32_t>& sampled) {
        const uint32_t w = ReadGuestU32(actor + kWidth), h = ReadGuestU32(actor + kHeight);
        int chosen = -1;
        double total = 0, best = 0;
        for (int i = 31; i >= 0; --i) {
            const auto& [layer, map] = slots[i];
            if (layer == 0 || map == nullptr) continue;
            sampled.push_back(Part(map->texture));
            if (chosen == -1) chosen = i;
            double s = k.sign;
            for (auto [gx, gy] : {std::pair{x, y}, {x, y + 1}, {x + 1, y}, {x + 1, y + 1}})
                s = s + Sample(*map, gx, gy, w, h) * double{gk.alpha_weight};
            const double a = s * double{gk.average_factor};
            if (a > total && a > best) chosen = i;
            total = total + a;
            if (!(total < k.no_hit_yet)) break;
            if (!(a < best)) best = a;
        }
        return chosen == -1 ? 0 : slots[chosen].first;
    }
    uint32_t Layer(uint32_t x, uint32_t y) { return CallWith(kDominantLayer, actor, {x, y}); }
    void SetSlots(const std::vector<std::pair<uint32_t, const Map*>>& slots) {
        for (uint32_t i = 0; i < 32; ++i)
            WriteWords(actor + kSlots + 32 * i, {slots[i].first, slots[i].second ? slots[i].second->texture : 0,
                                                  0xDEAD0000 + i});
    }
};

TEST_F(DominantLayerTest, RandomSlotsMatchTheModel) {
    int early = 0;
    for (int pass = 0; pass < 600; ++pass) {
        ResetScratch();
        const uint32_t w = I(2, 9), h = I(2, 9);
        NewActorKeepingOwner(w, h);
        std::vector<Map> maps(32);
        std::vector<std::pair<uint32_t, const Map*>> slots(32, {0, nullptr});
        for (uint32_t i = 0; i < 32; ++i) {
            const int use = I(0, 3);
            if (use == 0) continue;
            Map& m = maps[i];
            m.format = std::array<uint8_t, 4>{0, 5, 5, 3}[I(0, 3)];
            m.width = I(1, 12);
            m.height = I(1, 12);
            const uint32_t texel = m.format == 5 ? 4 : 1;
            for (uint32_t b = 0; b < m.width * m.height * texel; ++b) m.bytes.push_back(static_cast<uint8_t>(I(0, 255)));
            MapTexture(m);
            // A slot with only one of its two words set is not in use.
            slots[i] = {use == 3 && I(0, 1) ? 0u : 0x1A7E0000u + i, use == 1 && I(0, 3) == 0 ? nullptr : &m};
        }
        SetSlots(slots);
        // Any vertex of the grid, the last column and row too.
        const uint32_t x = I(0, w - 1), y = I(0, h - 1);
        std::vector<uint32_t> sampled;
        const uint32_t want = ModelLayer(slots, x, y, sampled);
        present_calls.clear();
        EXPECT_EQ(Layer(x, y), want);
        EXPECT_EQ(present_calls, sampled);
        size_t in_use = 0;
        for (const auto& [layer, map] : slots) in_use += layer != 0 && map != nullptr;
        early += sampled.size() < in_use;
        if (HasFailure()) {
            ADD_FAILURE() << "pass " << pass;
            return;
        }
    }
    EXPECT_GT(early, 50);
}

// All alphas 0: the highest-numbered slot in use; no slot in use: 0; the running total at the
// double stops the search before the lower slots; a vertex outside the grid reads nothing,
// one in the last column or row is searched.
TEST_F(DominantLayerTest, EdgeRows) {
    NewActorKeepingOwner(4, 4);
    Map zero{5, 4, 4, std::vector<uint8_t>(64, 0)}, full{5, 4, 4, std::vector<uint8_t>(64, 0xFF)};
    MapTexture(zero);
    MapTexture(full);
    std::vector<std::pair<uint32_t, const Map*>> slots(32, {0, nullptr});
    slots[3] = {0x1A7E0003, &zero};
    slots[17] = {0x1A7E0017, &zero};
    slots[20] = {0, &full};
    SetSlots(slots);
    present_calls.clear();
    EXPECT_EQ(Layer(1, 1), 0x1A7E0017u);
    EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(zero.texture), Part(zero.texture)}));
    // A starting sum below 0: no average exceeds the running total and the best, and the
    // highest slot in use is still the answer.
    const float sign = k.sign;
    k.sign = -3.0517e-05f;
    WriteFloat(0x22a038, k.sign);
    std::vector<uint32_t> sampled;
    ASSERT_EQ(ModelLayer(slots, 1, 1, sampled), 0x1A7E0017u);
    EXPECT_EQ(Layer(1, 1), 0x1A7E0017u);
    k.sign = sign;
    WriteFloat(0x22a038, sign);

    // A total exactly at the double stops the search too (the lower slot is not sampled); the
    // total is the unrounded product, which lies above its f32 rounding here.
    const double enough = k.no_hit_yet;
    k.no_hit_yet = double{k.sign} * gk.average_factor;
    ASSERT_LT(R(k.no_hit_yet), k.no_hit_yet);
    WriteDouble(0x22f438, k.no_hit_yet);
    present_calls.clear();
    EXPECT_EQ(Layer(1, 1), 0x1A7E0017u);
    EXPECT_EQ(present_calls, std::vector<uint32_t>{Part(zero.texture)});
    k.no_hit_yet = enough;
    WriteDouble(0x22f438, enough);

    SetSlots(std::vector<std::pair<uint32_t, const Map*>>(32, {0, nullptr}));
    EXPECT_EQ(Layer(1, 1), 0u);

    // Full alpha: a = (sign + 4 * 255 * weight) * factor, above the double's total at once.
    ASSERT_GE((k.sign + 4 * 255 * double{gk.alpha_weight}) * double{gk.average_factor}, k.no_hit_yet);
    slots.assign(32, {0, nullptr});
    slots[9] = {0x1A7E0009, &full};
    slots[30] = {0x1A7E0030, &full};
    SetSlots(slots);
    present_calls.clear();
    EXPECT_EQ(Layer(1, 1), 0x1A7E0030u);
    EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(full.texture)}));

    // A vertex outside the grid reads nothing; the last column's and row's are searched.
    present_calls.clear();
    for (auto [x, y] : {std::pair{4u, 0u}, {0u, 4u}, {0xFFFFFFFFu, 1u}, {1u, 0xFFFFFFFFu}}) EXPECT_EQ(Layer(x, y), 0u);
    EXPECT_TRUE(present_calls.empty());
    for (auto [x, y] : {std::pair{3u, 0u}, {0u, 3u}, {3u, 3u}}) EXPECT_EQ(Layer(x, y), 0x1A7E0030u);
}

// The texel column is the signed quotient of the signed product: on a grid 2^30 vertices wide,
// vertex 2 of a map 2^30 texels wide gives 2 x 2^30, negative, so u = -2 (and -1 beside it),
// two texels before the map's bytes. Those hold alpha 0 and the texels at +2 and +3 alpha 255:
// the wide map's slot (20) averages low, and the full map's slot below it wins.
TEST_F(DominantLayerTest, TexelColumnOfANegativeProduct) {
    NewActorKeepingOwner(0x40000000, 2);
    const uint32_t block = Scratch(32), data = block + 16;
    for (uint32_t i = 0; i < 32; ++i) WriteGuest<uint8_t>(block + i, i < 16 ? 0 : 0xFF);
    Map wide{5, 0x40000000, 1, {}};
    wide.texture = NewTexture(5, 0x40000000, 1, data, palette, true);
    wide.data = data;
    Map full{5, 4, 4, std::vector<uint8_t>(64, 0xFF)};
    MapTexture(full);
    std::vector<std::pair<uint32_t, const Map*>> slots(32, {0, nullptr});
    slots[20] = {0x1A7E0020, &wide};
    slots[10] = {0x1A7E0010, &full};
    SetSlots(slots);
    present_calls.clear();
    EXPECT_EQ(Layer(2, 0), 0x1A7E0010u);
    EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(wide.texture), Part(full.texture)}));
}

// ---- the section's check and bounds ----

TEST_F(HeightGridQueriesTest, SectionBoundingBox) {
    const uint32_t section = AllocData(252), box = AllocData(32);
    WriteWords(section + 120, {actor});
    WriteWords(actor + kSections, {0, 0, 0});
    WriteWords(box, {1, 2, 3, 4, 5, 6, 0xFFFFFFFF});
    EXPECT_EQ(CallWith(kSectionBox, section, {box, 0xBADC0DE1, 0xBADC0DE2}), box);
    EXPECT_EQ(ReadWords(box, 7), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0}));

    Box want;
    const uint32_t list = AllocData(12);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t other = AllocData(252);
        for (uint32_t c = 0; c < 8; ++c) {
            const V3 p{U(-50, 50), U(-50, 50), U(-50, 50)};
            SetV3(other + 124 + 12 * c, p);
            AddPoint(want, p);
        }
        WriteWords(list + 4 * i, {other});
    }
    WriteWords(actor + kSections, {list, 3, 3});
    calls.clear();
    EXPECT_EQ(CallWith(kSectionBox, section, {box, 0xBADC0DE1, 0xBADC0DE2}), box);
    const Box got = GetBox(box);
    EXPECT_TRUE(SameBits(got.min, want.min));
    EXPECT_TRUE(SameBits(got.max, want.max));
    EXPECT_EQ(got.valid, 1);
    EXPECT_EQ(calls.size(), 24u);
    ExpectReturnsInside(0x104dc0, 0x104ed0);
}

// ---- guards ----

TEST_F(HeightGridWalkTest, GuardedRoutinesNameThemselves) {
    WalkGrid(4, 4, 0, 0);
    const Walk walk = Aim(1.25f, 1.5f, 1.75f, 1.5f);
    const uint32_t section = AllocData(252), result = AllocData(48);
    WriteWords(section + 120, {actor});
    auto args = [&](bool with_section) {
        std::vector<uint32_t> a{result};
        if (with_section) a.push_back(0);
        for (const V3* v : {&walk.end, &walk.start})
            for (float f : *v) a.push_back(Bits(f));
        for (int i = 0; i < (with_section ? 4 : 3); ++i) a.push_back(0);
        return a;
    };
    ExpectGuardedRoutinesNameThemselves({
        {"cell check", kCellName, kPlaneOfThree,
         [&] { CallWith(kCellCheck, actor, CellArgs(1, 1, result, walk.end, walk.start, {0, 0, 0})); }},
        {"line check", kLineName, kFramePoint, [&] { CallWith(kLineCheck, actor, args(false)); }},
    });
    // The section's check: its own name, then the walk's.
    history.clear();
    guard_pass_text = false;
    guard_pass_at = kFramePoint;
    CallWith(kSectionCheck, section, args(true));
    ExpectLines(history, {{0x229994, kLineName}, {0x229994, kSectionName}});
}

}  // namespace TW_TEST_FILE_ID

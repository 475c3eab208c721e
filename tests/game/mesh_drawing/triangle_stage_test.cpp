// The triangle stage against the model of its description: the corner set-up, the edge
// measure and split mask, the midpoints (average, summed and normalised normal, lit colour,
// bulge, outcode, projection) and the rows of each mask; the trivial reject, the two-sided
// winding, the four side planes and the view frame's plane, the clamp of the screen
// coordinates by their bit patterns and the draw. The projection, outcode and reflection
// are recording fakes that follow their own descriptions (they run those models); the
// lighting and the render interface record. Each case compares the midpoints as lit and
// every drawn vertex with the model's, and checks every word it set up that the routine
// leaves alone (corners, array, the clip scratch, the memory stack's records, the view).
#include <deque>

#include "drawing_fixture.h"
#include "support/separating_inputs.h"
#include "triangle_stage_model.h"

namespace TW_TEST_FILE_ID {
using namespace drawing_fixture;

constexpr uint32_t kStageEnd = 0x150efa;   // the guard funclets follow the routine
constexpr uint32_t kEnvironmentMapped = 0x10, kTwoSided = 0x100, kNoSubdivision = 0x4000, kPlainColour = 0x400000;

struct TriangleStageTest : DrawingFixture {
    std::mt19937 rng{0x150660};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    void SetUp() override {
        DrawingFixture::SetUp();
        corners = AllocData(3 * 120 + 8) + 4;
        array = AllocData(32) + 4;
        texture_info = AllocData(152);
    }

    // A vertex as the model holds it at a call: its words and which of them it knows.
    struct ModelVertexState {
        uint32_t address;
        std::array<uint32_t, 30> w{};
        std::array<bool, 30> known{};
    };
    static ModelVertexState StateOf(const models::ModelMemory& m, uint32_t a) {
        ModelVertexState v{a, {}, {}};
        for (uint32_t k = 0; k < 30; ++k) {
            v.w[k] = m.U32(a + 4 * k);
            v.known[k] = m.Known(a + 4 * k, 4);
        }
        return v;
    }
    struct ModelDraw {
        uint32_t slot;
        std::vector<uint32_t> args;
        std::vector<ModelVertexState> vertices;
    };
    std::vector<ModelDraw> model_draws;
    std::vector<ModelVertexState> model_lit;   // each midpoint as the lighting sees it, in the order lit

    // The callees as the model sees them: the lighting fake's buffer and lit colour, the
    // draws recorded, the clip records from the fake's chunks.
    models::TessellateCallees Callees(uint32_t flags) {
        models::TessellateCallees c;
        c.refill = ModelRefill();
        c.virtual_call = [this, flags](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                       const std::vector<uint32_t>& args) -> uint32_t {
            if (object == ReadGuestU32(kLightingGlobal) && slot == 36) {
                model_lit.push_back(StateOf(m, args[1]));
                for (uint32_t k = 0; k < 4; ++k) m.W32(args[0] + 4 * k, 0x7FC0DEAD);
                Vertex p;
                for (uint32_t k = 0; k < 30; ++k) p.w[k] = m.U32(args[1] + 4 * k);
                const std::array<float, 4> lit = Lit(p, args[2]);
                for (uint32_t k = 0; k < 4; ++k) m.WF32(lit_area + 4 * k, lit[k]);
                EXPECT_EQ(args[2], flags);
                return lit_area;
            }
            EXPECT_EQ(object, render);
            ModelDraw d{slot, args, {}};
            const uint32_t list = slot == 132 ? args[2] : args[1], count = slot == 132 ? args[3] : args[2];
            for (uint32_t i = 0; i < count; ++i) d.vertices.push_back(StateOf(m, m.U32(list + 4 * i)));
            model_draws.push_back(d);
            return 0;
        };
        return c;
    }

    // The split mask of the top call, from the midpoints it lit first: entry 3 + M of the
    // caller's array points at the record of edge M.
    uint32_t TopMask() const {
        uint32_t mask = 0;
        for (const LightCall& l : light_calls)
            for (uint32_t m = 0; m < 3; ++m)
                if (l.vertex == ReadGuestU32(array + 12 + 4 * m))
                    mask |= 1u << m;
        return mask;
    }
    std::array<int, 8> top_masks{};

    static void ExpectKnownWords(const Vertex& got, const ModelVertexState& want) {
        for (uint32_t k = 0; k < 30; ++k)
            if (want.known[k]) EXPECT_EQ(got.w[k], want.w[k]) << "word " << k;
    }

    uint32_t corners = 0, array = 0, texture_info = 0;

    // A corner in a box; its unit normal (0, 0, -1) bent by up to `bend` in each component.
    Vertex RandomCorner(float z_low, float z_high, float spread, float bend = 1.5f) {
        Vertex p;
        for (uint32_t& w : p.w) w = Bits(Uniform(-2, 2));
        p.Set(0, Uniform(-spread, spread));
        p.Set(4, Uniform(-spread, spread));
        p.Set(8, Uniform(z_low, z_high));
        std::array<double, 3> n = {Uniform(-bend, bend), Uniform(-bend, bend), Uniform(-bend, bend) - 1};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (uint32_t k = 0; k < 3; ++k) p.Set(kNormal + 4 * k, F32(n[k] / l));
        p.w[3] = 0x5A5A5A00u | (rng() & 0x3c);
        Project(p);
        return p;
    }

    // Writes the corners, runs the model and then the routine on them, and compares the
    // midpoints lit, the draws, and every word the case set up.
    void RunAndCompare(std::array<Vertex, 3> c, uint32_t flags, uint32_t depth, uint32_t alternate, bool texture) {
        for (uint32_t i = 0; i < 3; ++i) WriteVertex(corners + 120 * i, c[i]);
        WriteWords(array - 4, {0xA0A0A0A0, corners, corners + 120, corners + 240, 0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3,
                               0xA4A4A4A4});
        WriteWords(kGlobalStack, {stack_area, stack_area + 0x100000});
        ClearCalls();
        model_draws.clear();
        model_lit.clear();
        const GuestSnapshot before =
            SnapshotGuest({{corners - 4, 3 * 120 + 8}, {array - 4, 32}, {kDistances - 4, 40}, {kPlaneList, 5 * 32 + 4},
                           {kSideDistances, 16}, {lit_area, 16}, {kGlobalStack, 16}, {stack_area, 0x8000},
                           {view, 256}, {texture_info, 152}});
        const models::TessellateArgs args{view, texture ? texture_info : 0, 0xE7E7E7E7, array, flags,
                                          static_cast<int32_t>(depth), alternate};
        const ModelledCall want = models::ModelTriangleTessellateDraw(args, Callees(flags));
        CallCdecl(kTriangleStage, {view, texture ? texture_info : 0, 0xE7E7E7E7, array, flags, depth, alternate});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ++top_masks[TopMask()];

        // The midpoints lit in the order of the edges (2, 0, 1) at each level, depth first.
        ASSERT_EQ(light_calls.size(), model_lit.size());
        for (size_t k = 0; k < light_calls.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "lit midpoint " << k);
            ExpectKnownWords(light_calls[k].state, model_lit[k]);
        }
        EXPECT_EQ(outcode_calls.size(), model_lit.size());
        ASSERT_EQ(draws.size(), model_draws.size());
        for (size_t k = 0; k < draws.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "draw " << k);
            const DrawCall& got = draws[k];
            const ModelDraw& m = model_draws[k];
            EXPECT_EQ(got.slot, m.slot);
            EXPECT_EQ(got.view, view);
            EXPECT_EQ(got.flags, flags);
            if (got.slot == 132) {
                EXPECT_EQ(got.texture_info, texture_info);
                EXPECT_EQ(got.extra, 0xE7E7E7E7u);
            }
            const uint32_t list = m.slot == 132 ? m.args[2] : m.args[1];
            if (!models::ModelMemory::InFrame(list)) EXPECT_EQ(got.list, list);
            EXPECT_GT(got.return_address, kTriangleStage);
            EXPECT_LT(got.return_address, kStageEnd);
            ASSERT_EQ(got.count, m.vertices.size());
            for (size_t i = 0; i < got.count; ++i) {
                SCOPED_TRACE(testing::Message() << "vertex " << i);
                if (!models::ModelMemory::InFrame(m.vertices[i].address))
                    EXPECT_EQ(got.pointers[i], m.vertices[i].address);
                ExpectKnownWords(got.vertices[i], m.vertices[i]);
            }
        }
        ExpectReturnsWithin(outcode_calls, kTriangleStage, kStageEnd);
        // Each midpoint gets its outcode before its projection.
        for (const VertexCall& o : outcode_calls) {
            Vertex projected = o.state;
            Project(projected);
            EXPECT_NE(o.state.w[7], projected.w[7]) << "projected before its outcode";
        }
        ExpectReturnsWithin(reflect_calls, kTriangleStage, kStageEnd);
        for (const LightCall& l : light_calls) {
            EXPECT_GT(l.return_address, kTriangleStage);
            EXPECT_LT(l.return_address, kStageEnd);
            EXPECT_EQ(l.flags, flags);
        }
    }
};

TEST_F(TriangleStageTest, SubdivisionMatchesTheModel) {
    const std::array<uint32_t, 6> flag_sets = {0, kTwoSided, kEnvironmentMapped | 3, kPlainColour | 5,
                                               kEnvironmentMapped | kPlainColour | kTwoSided, 1};
    // Everything inside the side planes unless a bulge moves it; the view frame's plane off.
    v.slopes[0] = v.slopes[1] = v.slopes[2] = v.slopes[3] = 9.25f;
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const bool near = i % 4 == 3;   // depth sums at most 1.0 are measured as 1.0
        const float z_low = near ? 0.05f : 4, z_high = near ? 0.48f : 10;
        const float spread = near ? 0.4f : Uniform(0.2f, 3), bend = Uniform(0, 1);
        std::array<Vertex, 3> c = {RandomCorner(z_low, z_high, spread, bend), RandomCorner(z_low, z_high, spread, bend),
                                   RandomCorner(z_low, z_high, spread, bend)};
        for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
        RunAndCompare(c, flag_sets[i % flag_sets.size()], 0, 0, true);
        if (HasFailure()) break;
    }
    for (uint32_t m = 1; m < 8; ++m) EXPECT_GT(top_masks[m], 0) << "mask " << m;
    EXPECT_GT(top_masks[0], 0);
}

// With the outcodes as the corners give them and the view frame's plane on or off:
// reject, winding, the stages by bit, the plane, the clamp and the draw.
TEST_F(TriangleStageTest, ClipAndDrawMatchesTheModel) {
    std::array<int, 6> last_stage{};
    for (int i = 0; i < 1200; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        v.plane[3] = i % 3 == 0 ? static_cast<float>(kZero) : Uniform(-4, 12);
        WriteViewFields();
        std::array<Vertex, 3> c = {RandomCorner(2, 20, 25), RandomCorner(2, 20, 25), RandomCorner(2, 20, 25)};
        for (Vertex& p : c) {   // a third inside, a third outside one plane, a third any
            const uint32_t pick = rng() % 3;
            p.SetOutcode(pick == 0 ? 0 : pick == 1 ? static_cast<uint8_t>(rng() % 2 ? 0x04u << (i / 3 % 4) : 0)
                                                   : p.Outcode());
        }
        if (i % 5 == 0) c[1].w[4] = Bits(-Uniform(0, 5));   // screen x below 0
        if (i % 7 == 0) c[2].w[5] = Bits(Uniform(480, 900));
        const uint32_t flags = (i % 2 ? kTwoSided : 0) | (i % 4 < 2 ? kNoSubdivision : 0) | 0x21;
        RunAndCompare(c, flags, i % 4 < 2 ? 0 : 3, 0, true);
        if (!draws.empty()) {
            const uint32_t lists[5] = {array, kLeftList, kRightList, kTopList, kBottomList};
            const uint32_t* at = std::find(std::begin(lists), std::end(lists), draws[0].list);
            ++last_stage[at == std::end(lists) ? (draws[0].list == kPlaneList ? 5 : 0) : at - lists];
        }
        if (HasFailure()) break;
    }
    for (int s = 0; s < 6; ++s) EXPECT_GT(last_stage[s], 0) << "drawn from list " << s;
}

// The separating inputs: depth sums half an f32 unit either side of the unit (measured as
// the unit or not), windings whose dot product has two large terms that cancel, and view
// frame distances at the zero constant's neighbours.
TEST_F(TriangleStageTest, MatchesTheModelOnSeparatingInputs) {
    SeparatingInputs in(0x150661);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        v.plane[3] = static_cast<float>(kZero);
        std::array<Vertex, 3> c = {RandomCorner(0.3f, 0.7f, 0.5f, 1), RandomCorner(0.3f, 0.7f, 0.5f, 1),
                                   RandomCorner(0.3f, 0.7f, 0.5f, 1)};
        uint32_t flags = 0;
        switch (i % 3) {
            case 0: {   // z(A) + z(B) next to the unit, for one edge
                const auto [za, zb] = in.SumNear(kUnit, in.Coin());
                const int m = in.Index(3);
                c[m].Set(8, za);
                c[(m + 1) % 3].Set(8, zb);
                break;
            }
            case 1: {   // p0 . (p1 x p2) with cancelling terms: corner 0 against a cross product
                const auto [a, b] = in.CancellingDot(3);
                for (uint32_t k = 0; k < 3; ++k) c[0].Set(4 * k, a[k]);
                c[1].Set(0, 0), c[1].Set(4, 0), c[1].Set(8, 1);
                c[2].Set(0, b[1]), c[2].Set(4, -b[0]), c[2].Set(8, 0);   // p1 x p2 = (b0, b1, 0)
                if (in.Coin()) c[1].Set(8, in.NearF32(1.0f));
                flags = kTwoSided | kNoSubdivision;
                break;
            }
            default: {   // a distance to the view frame's plane at the zero constant's neighbours
                v.plane[0] = 0, v.plane[1] = 0, v.plane[2] = 1, v.plane[3] = 2;
                c[in.Index(3)].Set(8, in.NearF32(F32(2 + kZero)));
                flags = kNoSubdivision;
                break;
            }
        }
        WriteViewFields();
        for (Vertex& p : c) {
            p.w[3] &= 0xFFFFFF00u;
            Project(p);
        }
        RunAndCompare(c, flags | (in.Coin() ? kPlainColour : 0), 0, 0, true);
        if (HasFailure()) break;
    }
}

// Straight to drawing however curved: depth 3, flag 0x4000, or the alternate draw (slot 136,
// even without texture info). Parallel normals measure 0 and split nothing.
TEST_F(TriangleStageTest, NoSubdivisionCases) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    std::array<Vertex, 3> curved = {RandomCorner(4, 5, 3), RandomCorner(4, 5, 3), RandomCorner(4, 5, 3)};
    curved[0].Set(0, -3), curved[1].Set(0, 3), curved[2].Set(4, 3);
    curved[0].Set(kNormal, 1), curved[0].Set(kNormal + 4, 0), curved[0].Set(kNormal + 8, 0);
    curved[1].Set(kNormal, 0), curved[1].Set(kNormal + 4, 1), curved[1].Set(kNormal + 8, 0);
    curved[2].Set(kNormal, 0), curved[2].Set(kNormal + 4, 0), curved[2].Set(kNormal + 8, 1);
    for (Vertex& p : curved) p.w[3] &= 0xFFFFFF00u;
    // Curved enough to split at depth 0.
    RunAndCompare(curved, 0, 0, 0, true);
    EXPECT_GT(light_calls.size(), 0u);
    struct Row {
        const char* what;
        uint32_t flags, depth, alternate;
        bool texture;
        uint32_t slot;
    } rows[] = {{"depth 3", 0, 3, 0, true, 132},
                {"depth 7", 0, 7, 0, true, 132},
                {"flag 0x4000", kNoSubdivision, 0, 0, true, 132},
                {"alternate", 0, 0, 1, true, 136},
                {"alternate without texture info", 0, 0, 0x100, false, 136}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunAndCompare(curved, row.flags, row.depth, row.alternate, row.texture);
        EXPECT_TRUE(light_calls.empty());
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].slot, row.slot);
        EXPECT_EQ(draws[0].list, array);
        EXPECT_EQ(draws[0].count, 3u);
    }
    // The depth compares signed: -1 splits, down to depth 3.
    RunAndCompare(curved, 0, 0xFFFFFFFF, 0, true);
    EXPECT_GT(draws.size(), 16u);
    // Parallel normals: nothing to split, whatever the size.
    std::array<Vertex, 3> flat = curved;
    for (Vertex& p : flat)
        for (uint32_t k = 0; k < 3; ++k) p.Set(kNormal + 4 * k, curved[0].F(kNormal + 4 * k));
    flat[1].Set(0, 300);
    RunAndCompare(flat, 0, 0, 0, true);
    EXPECT_TRUE(light_calls.empty());
    EXPECT_EQ(draws.size(), 1u);
    // A measure equal to the zero constant splits nothing: parallel normals measure 0, so
    // e is minus the unit, here the zero constant too.
    WriteDouble(0x2311d0, -static_cast<double>(kUnit));
    ClearCalls();
    WriteWords(array, {corners, corners + 120, corners + 240});
    CallCdecl(kTriangleStage, {view, texture_info, 0, array, 0, 0, 0});
    EXPECT_TRUE(light_calls.empty());
    EXPECT_EQ(draws.size(), 1u);
    WriteDouble(0x2311d0, kZero);
    // No texture info and no alternate: nothing at all.
    RunAndCompare(curved, kEnvironmentMapped | kPlainColour, 0, 0, false);
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(reflect_calls.empty());
    EXPECT_EQ(ReadGuestU32(corners + kColour), curved[0].w[kColour / 4]);
}

// Only edge 0 split: entries 3, 4 and 5 point at the frame's three records, only entry 3
// filled; the children redo the corner set-up on the midpoint.
TEST_F(TriangleStageTest, OneEdgeSplit) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    std::array<Vertex, 3> c = {RandomCorner(5, 6, 1), RandomCorner(5, 6, 1), RandomCorner(5, 6, 1)};
    c[0].Set(0, -4), c[0].Set(4, 0);
    c[1].Set(0, 4), c[1].Set(4, 0);
    c[2].Set(0, 4.05f), c[2].Set(4, 0.1f);   // near corner 1: edge 1 is short
    c[0].Set(kNormal, 0.8f), c[0].Set(kNormal + 4, 0), c[0].Set(kNormal + 8, -0.6f);
    c[1].Set(kNormal, -0.8f), c[1].Set(kNormal + 4, 0), c[1].Set(kNormal + 8, -0.6f);
    for (uint32_t k = 0; k < 3; ++k) c[2].Set(kNormal + 4 * k, c[0].F(kNormal + 4 * k));
    for (Vertex& p : c) {
        p.w[3] &= 0xFFFFFF00u;
        p.Set(8, 5.5f);
    }
    const uint32_t flags = kEnvironmentMapped | kPlainColour;
    RunAndCompare(c, flags, 2, 0, true);
    ASSERT_EQ(top_masks[1], 1);
    const uint32_t mid = ReadGuestU32(array + 12);
    EXPECT_EQ(ReadGuestU32(array + 16), mid + 120);
    EXPECT_EQ(ReadGuestU32(array + 20), mid + 240);
    ASSERT_EQ(light_calls.size(), 1u);
    EXPECT_EQ(light_calls[0].vertex, mid);
    EXPECT_LT(light_calls[0].buffer, kStackTop);   // the buffer in the frame
    EXPECT_GT(light_calls[0].buffer, kStackTop - 0x1000);
    ASSERT_EQ(draws.size(), 2u);
    // Each child reflected its corners, the midpoint among them, and reset their colours.
    EXPECT_EQ(std::count_if(reflect_calls.begin(), reflect_calls.end(), [&](const VertexCall& r) { return r.vertex == mid; }), 2);
    for (const DrawCall& d : draws) {
        for (const Vertex& p : d.vertices) {
            EXPECT_EQ(p.F(kColour), kUnit);
            EXPECT_EQ(p.w[(kColour + 12) / 4], 0u);   // +0.0
        }
    }
}

// A NaN depth stays a NaN and measures as unordered, which counts as 1.0: both edges at the
// corner split, the third (parallel normals) does not.
TEST_F(TriangleStageTest, UnorderedMeasureSplits) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    std::array<Vertex, 3> c = {RandomCorner(4, 5, 1), RandomCorner(4, 5, 1), RandomCorner(4, 5, 1)};
    for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
    for (uint32_t k = 0; k < 3; ++k) c[2].Set(kNormal + 4 * k, c[1].F(kNormal + 4 * k));
    c[0].w[2] = 0x7FC00000;
    WriteVertex(corners, c[0]);
    WriteWords(array, {corners, corners + 120, corners + 240});
    for (uint32_t i = 1; i < 3; ++i) WriteVertex(corners + 120 * i, c[i]);
    WriteWords(kGlobalStack, {stack_area, stack_area + 0x100000});
    ClearCalls();
    CallCdecl(kTriangleStage, {view, texture_info, 0, array, 0, 2, 0});
    EXPECT_EQ(light_calls.size(), 2u);
    EXPECT_EQ(draws.size(), 3u);   // mask 5
}

// Two-sided drawing exchanges corners 0 and 2 when p0 . (p1 x p2) is at most the zero
// constant (here -0.00146...), not at most 0.
TEST_F(TriangleStageTest, WindingAgainstTheZeroConstant) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    for (float x : {-0.001f, -0.002f, 0.5f, F32(kZero)}) {
        SCOPED_TRACE(x);
        std::array<Vertex, 3> c = {RandomCorner(4, 5, 1), RandomCorner(4, 5, 1), RandomCorner(4, 5, 1)};
        for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
        c[0].Set(0, x), c[0].Set(4, 0), c[0].Set(8, 0);
        c[1].Set(0, 0), c[1].Set(4, 1), c[1].Set(8, 0);
        c[2].Set(0, 0), c[2].Set(4, 0), c[2].Set(8, 1);
        RunAndCompare(c, kTwoSided | kNoSubdivision, 0, 0, true);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].pointers[0], x <= kZero ? corners + 240 : corners);
    }
}

// A triangle whose corners are all outside the left plane is still split; its children are
// then rejected or clipped each by itself.
TEST_F(TriangleStageTest, OutsideOnePlaneStillSplits) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    int split = 0;
    for (int i = 0; i < 50; ++i) {
        std::array<Vertex, 3> c = {RandomCorner(4, 6, 2), RandomCorner(4, 6, 2), RandomCorner(4, 6, 2)};
        for (Vertex& p : c) {
            p.Set(0, p.F(0) - 12);
            p.SetOutcode(Outcode(p));
            ASSERT_TRUE(p.Outcode() & 0x04);
        }
        RunAndCompare(c, 0, 1, 0, true);
        split += light_calls.empty() ? 0 : 1;
        if (HasFailure()) break;
    }
    EXPECT_GT(split, 0);
}

// The view frame's plane clips only when a distance is below the zero constant: one exactly
// at it keeps the triangle whole; one just below clips it into the plane's list.
TEST_F(TriangleStageTest, ViewPlaneClipsOnlyBelowZero) {
    v.plane[0] = 0, v.plane[1] = 0, v.plane[2] = 1, v.plane[3] = 2;
    WriteViewFields();
    std::array<Vertex, 3> c = {RandomCorner(5, 6, 1), RandomCorner(5, 6, 1), RandomCorner(5, 6, 1)};
    for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
    c[0].Set(8, F32(2 + kZero));   // z - 2 is the zero constant exactly
    RunAndCompare(c, kNoSubdivision, 0, 0, true);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].list, array);
    c[0].Set(8, std::nextafter(F32(2 + kZero), 0.0f));
    RunAndCompare(c, kNoSubdivision, 0, 0, true);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].list, kPlaneList);
    // A distance a hair below the zero constant whose f32 is the constant: the test takes the
    // distance unrounded, so the triangle is clipped.
    v.plane[0] = 1e-4f;
    WriteViewFields();
    c[0].Set(8, F32(2 + kZero));
    c[0].Set(0, -3e-7f);
    RunAndCompare(c, kNoSubdivision, 0, 0, true);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].list, kPlaneList);
}

// A NaN distance of the view frame's plane is not equal to zero: the plane's distances are
// written (NaN all), none is below zero, and the triangle is drawn whole.
TEST_F(TriangleStageTest, ANaNPlaneDistanceRunsThePlaneStage) {
    v.plane[3] = std::numeric_limits<float>::quiet_NaN();
    WriteViewFields();
    std::array<Vertex, 3> c = {RandomCorner(5, 6, 1), RandomCorner(5, 6, 1), RandomCorner(5, 6, 1)};
    for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
    WriteWords(kDistances, {0xD15D0000, 0xD15D0001, 0xD15D0002});
    RunAndCompare(c, kNoSubdivision, 0, 0, true);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].list, array);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(FromBits(ReadGuestU32(kDistances + 4 * i)))) << i;
}

// The screen coordinates are clamped by their bit patterns: a set sign bit (-0.0, a negative
// NaN) gives +0.0, bits above the view's width give the width's (a positive NaN too).
TEST_F(TriangleStageTest, ScreenClampByBits) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    const uint32_t width = Bits(v.width), height = Bits(v.height);
    struct Row {
        uint32_t x, want_x, y, want_y;
    } rows[] = {
        {0x80000000, 0, 0x00000000, 0},               // -0.0
        {0x7FC00000, width, 0xFFC00000, 0},           // NaNs by their sign
        {width, width, height, height},               // the limits stay
        {width + 1, width, height + 1, height},
        {width - 1, width - 1, height - 1, height - 1},
        {0x7F800000, width, 0x00000001, 0x00000001},  // infinity; the smallest denormal
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.x << " " << row.y);
        std::array<Vertex, 3> c = {RandomCorner(4, 5, 1), RandomCorner(4, 5, 1), RandomCorner(4, 5, 1)};
        for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
        c[1].w[4] = row.x;
        c[1].w[5] = row.y;
        RunAndCompare(c, kNoSubdivision, 0, 0, true);
        EXPECT_EQ(ReadGuestU32(corners + 120 + 16), row.want_x);
        EXPECT_EQ(ReadGuestU32(corners + 120 + 20), row.want_y);
    }
}

// An exception passing the draw passes the guard of every level: each appends the routine's
// name; a thrown text passes without one.
TEST_F(TriangleStageTest, GuardNamesEachLevel) {
    v.plane[3] = static_cast<float>(kZero);
    WriteViewFields();
    std::array<Vertex, 3> c = {RandomCorner(4, 5, 3), RandomCorner(4, 5, 3), RandomCorner(4, 5, 3)};
    c[0].Set(0, -3), c[1].Set(0, 3), c[2].Set(4, 3);
    c[0].Set(kNormal, 1), c[0].Set(kNormal + 4, 0), c[0].Set(kNormal + 8, 0);
    c[1].Set(kNormal, 0), c[1].Set(kNormal + 4, 1), c[1].Set(kNormal + 8, 0);
    c[2].Set(kNormal, 0), c[2].Set(kNormal + 4, 0), c[2].Set(kNormal + 8, 1);
    for (Vertex& p : c) p.w[3] &= 0xFFFFFF00u;
    for (bool text : {false, true}) {
        bool passed = false;
        draw_hook = [&](GuestContext* g) {
            if (passed) return;
            passed = true;
            PassHostGuards(g, text);
        };
        history.clear();
        RunAndCompare(c, 0, 2, 0, true);
        ASSERT_GT(light_calls.size(), 0u);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{kGuardFormat, kNameText}, {kGuardFormat, kNameText}});
        }
    }
}

// The name funclet, entered as the runtime enters it: the routine's name, then the rethrow
// of the exception in flight.
TEST_F(TriangleStageTest, TheNameFuncletAppendsTheNameAndRethrows) {
    constexpr uint32_t kUnwind = 0x150f11, kFrame = kStackTop - 0x800;
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kUnwind, kFrame, kFrame - 0x400);
    ExpectLines(history, {{kGuardFormat, kNameText}});
    EXPECT_EQ(history[0].return_address, kUnwind + 0xf);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, kUnwind + 0x1b);
}

}  // namespace TW_TEST_FILE_ID

// The vertex operators and both plane clippers against the models of their descriptions,
// on seeded random vertices, random convex polygons and planes, and the separating inputs
// (distances one f32 unit either side of 0, fields whose sums and products lie half a unit
// from an f32 boundary), with the edges where the clippers differ: the last vertex first, a
// vertex on the plane, -0.0. Every case also checks the words the routine leaves alone:
// the records, the lists with a word past each end, the distances and the memory stack.
#include "drawing_fixture.h"
#include "support/separating_inputs.h"
#include "triangle_stage_model.h"

namespace TW_TEST_FILE_ID {
using namespace drawing_fixture;

struct VertexClipTest : DrawingFixture {
    std::mt19937 rng{0x1504e0};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    Vertex RandomVertex() {
        Vertex p;
        for (uint32_t& w : p.w) w = Bits(Uniform(-50, 50));
        p.w[3] = rng();
        return p;
    }
    // The guest stack below the caller's frame filled with a pattern: a frame temporary's
    // unwritten words then show where they came from.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x3000, i = 0; a < kStackTop - 12; a += 4, ++i)
            WriteGuestU32(a, 0x5EED0000u | (i & 0xFFFF));
    }
    // The call forms fill the callee's fresh frames with the fixture's pattern over it.
    static bool FromPattern(uint32_t w) { return (w >> 16) == 0x5EED || (w & ~0x003F3F3Eu) == 0x7D808081u; }
    // Room for one polygon's records and list, reused from case to case.
    void Scratch() {
        if (scratch_vertices != 0) return;
        scratch_vertices = AllocData(16 * 120);
        scratch_list = AllocData(64);
    }
    uint32_t scratch_vertices = 0, scratch_list = 0, clip_view = 0;

    // A convex polygon of n corners on a circle in a random plane, other fields random.
    std::vector<Vertex> ConvexPolygon(uint32_t n, std::array<double, 3>* centre) {
        std::array<double, 3> c = {Uniform(-20, 20), Uniform(-20, 20), Uniform(5, 40)};
        std::array<double, 3> u = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)}, w = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const auto normalise = [](std::array<double, 3>& x) {
            const double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            for (double& e : x) e /= l;
        };
        normalise(u);
        const double uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
        for (int k = 0; k < 3; ++k) w[k] -= uw * u[k];
        normalise(w);
        std::vector<double> angles;
        for (uint32_t i = 0; i < n; ++i) angles.push_back(Uniform(0, 6.2831853f));
        std::sort(angles.begin(), angles.end());
        const double r = Uniform(1, 12);
        std::vector<Vertex> polygon;
        for (double a : angles) {
            Vertex p = RandomVertex();
            for (int k = 0; k < 3; ++k) p.Set(4 * k, F32(c[k] + r * (std::cos(a) * u[k] + std::sin(a) * w[k])));
            polygon.push_back(p);
        }
        *centre = c;
        return polygon;
    }
    // Signed distances to a random plane near the polygon, as f32.
    std::vector<float> PlaneDistances(const std::vector<Vertex>& polygon, const std::array<double, 3>& c) {
        std::array<double, 3> n = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const double offset = n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + Uniform(-10, 10);
        std::vector<float> d;
        for (const Vertex& p : polygon) d.push_back(F32(n[0] * p.F(0) + n[1] * p.F(4) + n[2] * p.F(8) - offset));
        return d;
    }

    // Writes the polygon and its distances, runs the clipper into `output` (which has a word
    // of room after its eight pointers), compares with the model; returns the count.
    uint32_t ClipAndCompare(const std::vector<Vertex>& polygon, const std::vector<float>& d, uint32_t output) {
        Scratch();
        std::vector<uint32_t> input;
        for (size_t i = 0; i < polygon.size(); ++i) {
            input.push_back(scratch_vertices + 120 * static_cast<uint32_t>(i));
            WriteVertex(input.back(), polygon[i]);
        }
        const uint32_t list = scratch_list;
        for (size_t i = 0; i < input.size(); ++i) {
            WriteGuestU32(list + 4 * static_cast<uint32_t>(i), input[i]);
            WriteFloat(kDistances + 4 * static_cast<uint32_t>(i), d[i]);
        }
        ClearCalls();
        const uint32_t top = ReadGuestU32(kGlobalStack);
        const GuestSnapshot before = SnapshotGuest({{scratch_vertices, 16 * 120}, {list, 64}, {output - 4, 40},
                                                    {kDistances - 4, 40}, {kGlobalStack, 16},
                                                    {(top & ~7u) - 8, 10 * 128}, {kSideDistances, 16}, {view, 256}});
        const ModelledCall want = models::ModelRenderPolyClipPlane(view, output, list, static_cast<int32_t>(input.size()),
                                                                   ModelRefill());
        const uint32_t count = CallCdecl(kClipPlane, {view, output, list, static_cast<uint32_t>(input.size())});
        if (*want.eax > 8) {   // beyond a stage list's eight pointers the description leaves it open
            EXPECT_EQ(count, 8u);
            return count;
        }
        EXPECT_EQ(count, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ExpectReturnsWithin(project_calls, kClipPlane, kTriangleStage);
        return count;
    }
};

TEST_F(VertexClipTest, OperatorsCombineTheFourteenFieldsInF32) {
    SeparatingInputs in(0x150150);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int i = 0; i < 2000; ++i) {
        Vertex a = RandomVertex(), b = RandomVertex();
        float factor = Uniform(-3, 3);
        if (i % 2 == 1) {   // sums and products within half an f32 unit of a boundary
            for (uint32_t f : kCombined) {
                const bool sum = in.Coin();
                const float boundary = in.Ordinary();
                const bool below = in.Coin();
                const auto [x, y] = sum ? in.SumNear(boundary, below) : in.ProductNear(boundary, below);
                a.Set(f, x);
                b.Set(f, y);
            }
            factor = in.Ordinary(-2, 2);
        }
        const uint32_t pa = NewVertex(a), pb = NewVertex(b), result = AllocData(128) + 4;
        WriteVertex(result, RandomVertex());
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(testing::Message() << "case " << i << " operation " << op);
            GarbleStack();
            copy_calls.clear();
            const uint32_t routine = op == 0 ? kVertexAdd : op == 1 ? kVertexSubtract : kVertexScale;
            const GuestSnapshot before = SnapshotGuest({{pa, 120}, {pb, 120}, {result - 4, 128}});
            const ModelledCall want = op == 0   ? models::ModelRenderVertexAdd(pa, result, pb)
                                      : op == 1 ? models::ModelRenderVertexSubtract(pa, result, pb)
                                                : models::ModelRenderVertexScale(pa, result, factor);
            EXPECT_EQ(CallThiscall(routine, pa, {result, op == 2 ? Bits(factor) : pb}), *want.eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
            const Vertex r = ReadVertex(result);
            // The rest comes from the frame temporary: its first 104 bytes through the
            // 104-byte copy, its last four words by themselves.
            ASSERT_EQ(copy_calls.size(), 1u);
            EXPECT_EQ(copy_calls[0].vertex, result);
            EXPECT_LT(copy_calls[0].argument, kStackTop);
            EXPECT_GT(copy_calls[0].argument, kStackTop - 0x400);
            EXPECT_GT(copy_calls[0].return_address, routine);
            EXPECT_LT(copy_calls[0].return_address, routine + (op == 2 ? 0x150u : 0x120u));
            EXPECT_TRUE(FromPattern(r.w[8])) << std::hex << r.w[8];    // +32
            EXPECT_TRUE(FromPattern(r.w[13])) << std::hex << r.w[13];  // +52
            EXPECT_TRUE(FromPattern(r.w[28])) << std::hex << r.w[28];  // +112
            EXPECT_TRUE(FromPattern(r.w[29])) << std::hex << r.w[29];  // +116
        }
        if (HasFailure()) break;
    }
}

TEST_F(VertexClipTest, AddThenHalfIsTheAverage) {
    const Vertex a = RandomVertex(), b = RandomVertex();
    const uint32_t pa = NewVertex(a), pb = NewVertex(b), sum = AllocData(120), mid = AllocData(120);
    CallThiscall(kVertexAdd, pa, {sum, pb});
    CallThiscall(kVertexScale, sum, {mid, Bits(0.5f)});
    const Vertex m = ReadVertex(mid);
    for (uint32_t f : kCombined) EXPECT_EQ(m.F(f), F32(static_cast<double>(F32(a.F(f) + b.F(f))) * 0.5)) << f;
}

TEST_F(VertexClipTest, ClipMatchesTheModelOnRandomConvexPolygons) {
    std::array<int, 10> counts{};
    const uint32_t output = AllocData(40) + 4;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::array<double, 3> c;
        const std::vector<Vertex> polygon = ConvexPolygon(3 + rng() % 6, &c);
        const uint32_t n = ClipAndCompare(polygon, PlaneDistances(polygon, c), output);
        ++counts[std::min<uint32_t>(n, 9)];
        if (HasFailure()) break;
    }
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[8], 0);
}

TEST_F(VertexClipTest, ClipEdges) {
    WriteDouble(0x2311d0, 0.0);
    const uint32_t output = AllocData(40) + 4;
    std::array<double, 3> c;
    const std::vector<Vertex> triangle = ConvexPolygon(3, &c);
    const std::vector<Vertex> quad = ConvexPolygon(4, &c);
    struct Row {
        const char* what;
        std::vector<Vertex> polygon;
        std::vector<float> d;
        uint32_t count;
        std::vector<int> kept;   // input index, or -1 for a made vertex
    };
    const std::vector<Row> rows = {
        {"all inside: rotated by one", quad, {1.5f, 0.25f, 2.0f, 0.75f}, 4, {3, 0, 1, 2}},
        {"all outside", quad, {-1.5f, -0.25f, -2.0f, -0.75f}, 0, {}},
        {"one outside", triangle, {1.0f, -2.0f, 3.0f}, 4, {2, 0, -1, -1}},
        {"two outside", triangle, {-1.0f, -2.0f, 3.0f}, 3, {2, -1, -1}},
        {"a vertex on the plane stays and makes none", triangle, {1.0f, 0.0f, -1.0f}, 3, {-1, 0, 1}},
        {"-0.0 is on the plane too", triangle, {1.0f, -0.0f, -1.0f}, 3, {-1, 0, 1}},
        {"a NaN distance is outside and crosses nothing", triangle, {1.0f, NAN, 2.0f}, 2, {2, 0}},
        {"one vertex inside is its own edge: kept, nothing made", {quad[0]}, {0.5f}, 1, {0}},
        {"one vertex outside", {quad[0]}, {-0.5f}, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteWords(output, {0xFEEDFACE, 0xFEEDFACE, 0xFEEDFACE, 0xFEEDFACE, 0xFEEDFACE});
        EXPECT_EQ(ClipAndCompare(row.polygon, row.d, output), row.count);
        for (size_t i = 0; i < row.kept.size(); ++i) {
            if (row.kept[i] >= 0) continue;
            EXPECT_GE(ReadGuestU32(output + 4 * static_cast<uint32_t>(i)), stack_area) << i;
        }
        EXPECT_EQ(ReadGuestU32(output + 4 * row.count), 0xFEEDFACEu);
    }
    // No vertices, or a negative count: nothing, though the first distance and pointer
    // would keep a vertex.
    WriteWords(output, {0xFEEDFACE});
    WriteFloat(kDistances, 2.5f);
    EXPECT_EQ(CallCdecl(kClipPlane, {view, output, AllocData(16), 0}), 0u);
    EXPECT_EQ(CallCdecl(kClipPlane, {view, output, AllocData(16), 0xFFFFFFFE}), 0u);
    EXPECT_EQ(ReadGuestU32(output), 0xFEEDFACEu);
}

// A ninth pointer would land in the next stage's list: it is dropped (the description
// leaves more than eight to the implementer, so no model speaks for this case).
TEST_F(VertexClipTest, ClipKeepsEightPointers) {
    std::array<double, 3> c;
    const std::vector<Vertex> polygon = ConvexPolygon(8, &c);
    const std::vector<float> d = {1, -1, 1, -1, 1, -1, 1, -1};
    Scratch();
    for (uint32_t i = 0; i < 8; ++i) {
        WriteVertex(scratch_vertices + 120 * i, polygon[i]);
        WriteGuestU32(scratch_list + 4 * i, scratch_vertices + 120 * i);
        WriteFloat(kDistances + 4 * i, d[i]);
    }
    WriteWords(kLeftList, {0xABCD0001});
    ClearCalls();
    EXPECT_EQ(CallCdecl(kClipPlane, {view, kRightList, scratch_list, 8}), 8u);
    EXPECT_EQ(ReadGuestU32(kLeftList), 0xABCD0001u);
    EXPECT_EQ(project_calls.size(), 5u);   // no record is made for a pointer that has no room
}

// Distances one and two f32 units either side of 0 (denormals) and 0 itself: their products
// are below 0 in double, though an f32 product would be 0; t near an f32 boundary.
TEST_F(VertexClipTest, ClipMatchesTheModelOnSeparatingDistances) {
    WriteDouble(0x2311d0, 0.0);
    SeparatingInputs in(0x1504e1);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    const uint32_t output = AllocData(40) + 4;
    for (int i = 0; i < 600; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::array<double, 3> c;
        const std::vector<Vertex> polygon = ConvexPolygon(3 + in.Index(4), &c);
        std::vector<float> d;
        for (size_t k = 0; k < polygon.size(); ++k) d.push_back(in.Coin() ? in.NearF32(0.0f) : in.Ordinary(-3, 3));
        ClipAndCompare(polygon, d, output);
        if (HasFailure()) break;
    }
}

// The first record ends exactly at the end and stays; the second takes a chunk of 128
// bytes and comes from it, 8-aligned, without a second check.
TEST_F(VertexClipTest, ClipRefillsTheGlobalStack) {
    std::array<double, 3> c;
    const std::vector<Vertex> triangle = ConvexPolygon(3, &c);
    std::vector<uint32_t> input;
    for (const Vertex& p : triangle) input.push_back(NewVertex(p));
    const uint32_t list = AllocData(16), output = AllocData(32);
    WriteWords(list, {input[0], input[1], input[2]});
    WriteFloat(kDistances, 1.0f);
    WriteFloat(kDistances + 4, 2.0f);
    WriteFloat(kDistances + 8, -3.0f);
    WriteWords(kGlobalStack, {0x01000001, 0x01000080});
    next_chunk = 0x01400003;
    const GuestSnapshot before = SnapshotGuest({{output, 32}, {kGlobalStack, 16}, {0x01000000, 0x100}, {0x01400000, 0x100}});
    const ModelledCall want = models::ModelRenderPolyClipPlane(view, output, list, 3, ModelRefill());
    EXPECT_EQ(CallCdecl(kClipPlane, {view, output, list, 3}), 4u);
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{kGlobalStack, 128}));
    EXPECT_GT(chunk_calls[0].return_address, kClipPlane);
    EXPECT_LT(chunk_calls[0].return_address, kTriangleStage);
    EXPECT_EQ(ReadGuestU32(output), 0x01000008u);
    EXPECT_EQ(ReadGuestU32(output + 4), input[0]);
    EXPECT_EQ(ReadGuestU32(output + 8), input[1]);
    EXPECT_EQ(ReadGuestU32(output + 12), 0x01400008u);
    EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x01400008u + 120);
    ASSERT_EQ(project_calls.size(), 2u);
    EXPECT_EQ(project_calls[1].vertex, 0x01400008u);
}

// ---- the 52-byte vertex ----

struct ClipPlane52Test : VertexClipTest {
    uint32_t CallClip(uint32_t list, uint32_t output, uint32_t n) {
        PrepareCall({output, n});
        ctx.ebx = list;
        ctx.ecx = 0xC1C1C1C1;
        ctx.edx = 0xD2D2D2D2;
        LookupGuestFunction(kClipPlane52)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 8) << "the caller removes the arguments";
        EXPECT_EQ(ctx.ebx, list);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
    // The polygon as 52-byte records with distances; the output compared with the model,
    // with the records, the list, the output and the records made checked whole.
    uint32_t ClipAndCompare52(const std::vector<Vertex>& polygon, const std::vector<float>& d, uint32_t output,
                              std::vector<int>* kinds = nullptr) {
        Scratch();
        std::vector<uint32_t> input;
        for (size_t i = 0; i < polygon.size(); ++i) {
            const uint32_t a = scratch_vertices + 52 * static_cast<uint32_t>(i);
            for (uint32_t k = 0; k < 13; ++k) WriteGuestU32(a + 4 * k, polygon[i].w[k]);
            input.push_back(a);
            WriteFloat(kDistances52 + 4 * static_cast<uint32_t>(i), d[i]);
        }
        const uint32_t list = scratch_list;
        for (size_t i = 0; i < input.size(); ++i) WriteGuestU32(list + 4 * static_cast<uint32_t>(i), input[i]);
        if (clip_view == 0) clip_view = AllocData(256);
        std::memcpy(GuestPtr(clip_view), GuestPtr(view), 256);
        WriteWords(kViewGlobal, {clip_view});
        ClearCalls();
        const uint32_t top = ReadGuestU32(kSecondStack);
        // The clipper never writes a record's +12: it keeps what the stack's memory held, here
        // a fresh pattern rather than what an earlier clip left there.
        const uint32_t records = top & ~7u, record_bytes = 56 * static_cast<uint32_t>(polygon.size() + 1);
        FillPattern(records, record_bytes);
        const GuestSnapshot before =
            SnapshotGuest({{scratch_vertices, 16 * 120}, {list, 64}, {output - 4, 132}, {kDistances52 - 4, 72},
                           {kSecondStack, 16}, {records - 8, record_bytes + 16}, {kViewGlobal, 4}, {clip_view, 256}});
        const ModelledCall want =
            models::ModelRenderPolyClipPlaneV52(list, output, static_cast<int32_t>(input.size()), ModelRefill());
        const uint32_t count = CallClip(list, output, static_cast<uint32_t>(input.size()));
        EXPECT_EQ(count, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        if (kinds) {   // what each output entry is: an input kept, or made on the edge from -1 - k
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t got = ReadGuestU32(output + 4 * i);
                const auto at = std::find(input.begin(), input.end(), got);
                if (at != input.end()) {
                    kinds->push_back(static_cast<int>(at - input.begin()));
                } else {
                    int start = -1;   // the edge's start gave the record its +36
                    for (size_t k = 0; k < polygon.size(); ++k)
                        if (polygon[k].w[9] == ReadGuestU32(got + 36)) start = static_cast<int>(k);
                    kinds->push_back(-1 - start);
                }
            }
        }
        ExpectReturnsWithin(project_calls, kClipPlane52, kClipPlane52 + 0x100);
        return count;
    }
};

TEST_F(ClipPlane52Test, MatchesTheModelOnRandomConvexPolygons) {
    const uint32_t output = AllocData(132) + 4;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::array<double, 3> c;
        const std::vector<Vertex> polygon = ConvexPolygon(3 + rng() % 8, &c);
        ClipAndCompare52(polygon, PlaneDistances(polygon, c), output);
        if (HasFailure()) break;
    }
}

TEST_F(ClipPlane52Test, Edges) {
    const uint32_t output = AllocData(132) + 4;
    std::array<double, 3> c;
    const std::vector<Vertex> triangle = ConvexPolygon(3, &c);
    std::vector<int> kinds;
    // (1, 1, -1): made on the edge 2 -> 0, vertices 0 and 1, made on the edge 1 -> 2.
    EXPECT_EQ(ClipAndCompare52(triangle, {1, 1, -1}, output, &kinds), 4u);
    EXPECT_EQ(kinds, (std::vector<int>{-3, 0, 1, -2}));
    // All inside, +0.0 included: rotated by one, nothing made.
    kinds.clear();
    EXPECT_EQ(ClipAndCompare52(triangle, {0.0f, 2, 3}, output, &kinds), 3u);
    EXPECT_EQ(kinds, (std::vector<int>{2, 0, 1}));
    // All outside, -0.0 included.
    WriteWords(output, {0xFEEDFACE});
    EXPECT_EQ(ClipAndCompare52(triangle, {-0.0f, -2, -3}, output), 0u);
    EXPECT_EQ(ReadGuestU32(output), 0xFEEDFACEu);
    // -0.0 is outside: an edge from +0.0 to -0.0 crosses.
    kinds.clear();
    EXPECT_EQ(ClipAndCompare52(triangle, {0.0f, -0.0f, 0.0f}, output, &kinds), 4u);
    EXPECT_EQ(kinds, (std::vector<int>{2, 0, -1, -2}));
    // One vertex is its own edge: kept when inside, nothing made either way.
    kinds.clear();
    EXPECT_EQ(ClipAndCompare52({triangle[1]}, {0.0f}, output, &kinds), 1u);
    EXPECT_EQ(kinds, (std::vector<int>{0}));
    EXPECT_EQ(ClipAndCompare52({triangle[1]}, {-0.0f}, output), 0u);
    // No vertices, or a negative count, though the first distance would keep a vertex.
    WriteWords(output, {0xFEEDFACE});
    WriteFloat(kDistances52, 2.5f);
    EXPECT_EQ(CallClip(AllocData(16), output, 0), 0u);
    EXPECT_EQ(CallClip(AllocData(16), output, 0x80000000), 0u);
    EXPECT_EQ(ReadGuestU32(output), 0xFEEDFACEu);
}

// Distances at 0 and one or two f32 units either side (the sign bit decides), and ordinary
// ones: f in double from the two distances.
TEST_F(ClipPlane52Test, MatchesTheModelOnSeparatingDistances) {
    SeparatingInputs in(0x15a701);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    const uint32_t output = AllocData(132) + 4;
    for (int i = 0; i < 600; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::array<double, 3> c;
        const std::vector<Vertex> polygon = ConvexPolygon(3 + in.Index(6), &c);
        std::vector<float> d;
        for (size_t k = 0; k < polygon.size(); ++k) d.push_back(in.Coin() ? in.NearF32(0.0f) : in.Ordinary(-3, 3));
        ClipAndCompare52(polygon, d, output);
        if (HasFailure()) break;
    }
}

// The first record ends exactly at the end and stays; the second takes a chunk of 60 bytes.
TEST_F(ClipPlane52Test, RefillsTheSecondStack) {
    std::vector<uint32_t> input;
    for (int i = 0; i < 3; ++i) input.push_back(AllocData(52));
    const uint32_t list = AllocData(16), output = AllocData(32);
    WriteWords(list, {input[0], input[1], input[2]});
    WriteFloat(kDistances52, 1);
    WriteFloat(kDistances52 + 4, 1);
    WriteFloat(kDistances52 + 8, -1);
    WriteWords(kViewGlobal, {view});
    WriteWords(kSecondStack, {0x01200001, 0x0120003C});
    next_chunk = 0x01400005;
    EXPECT_EQ(CallClip(list, output, 3), 4u);
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{kSecondStack, 60}));
    EXPECT_GT(chunk_calls[0].return_address, kClipPlane52);
    EXPECT_LT(chunk_calls[0].return_address, kClipPlane52 + 0x100);
    EXPECT_EQ(ReadGuestU32(output), 0x01200008u);
    EXPECT_EQ(ReadGuestU32(output + 12), 0x01400008u);
    EXPECT_EQ(ReadGuestU32(kSecondStack), 0x01400008u + 52);
}

}  // namespace TW_TEST_FILE_ID

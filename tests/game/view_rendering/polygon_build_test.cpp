// A model node's screen polygon against the model of its description (view_pass_blocks_model.h)
// over fakes of the vertex projection and of the clip by distances that follow those
// routines' models: the once-per-pass cache, the stamp of the second arrays, the rejections,
// the side-plane and extra-plane clips on random polygons and on extra-plane distances at
// their ties, each call leaving alone what the model does not write; points at or past their
// array's count, and the counts the work lists cannot hold (where the routine does what the
// description leaves to it).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frames_trees_calls.h"
#include "memory_stack_fixture.h"
#include "support/separating_inputs.h"
#include "view_pass_blocks_model.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;
using frames_trees_tests::ApplyModelledWrites;
namespace fm = models::frames_trees;

constexpr uint32_t kBuild = 0x15b7d0, kProjectPoint = 0x1584f0, kClip = 0x15a700, kLogf = 0x2f910;
constexpr uint32_t kNodes = 0x472388, kEntries = 0x472380, kPoints = 0x472378, kSecondEntries = 0x472374,
                   kSecondPoints = 0x472370, kFrameGlobal = 0x47238c, kCache = 0x4753a8, kSecondCache = 0x4753a4,
                   kVertexStack = 0x4753ac, kCounter = 0x4753bc, kDistances = 0x4722b0, kZeroConstant = 0x22a038,
                   kErrorDeviceGlobal = 0x296194, kIndexFormat = 0x25da90, kSecondStack = 0x44dbf0,
                   kRowBias = 0x29b498, kClipValues = 0x475420, kOutcodeTables = 0x25c740, kNoClipTables = 0x4753d4;
constexpr uint32_t kGathered = 0x4757f8, kLeft = 0x475738, kRight = 0x475678, kTop = 0x4755b8, kBottom = 0x4754f8,
                   kExtra = 0x475438;
constexpr uint32_t kErrorDevice = 0x0DE71CE5;
constexpr float kZeroValue = 0.01171875f;
constexpr uint32_t kKeepIndex = 0x200000;

float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
float R(double v) { return static_cast<float>(v); }

struct Point {
    float x, y, z;
};
struct ClipCall {
    uint32_t input, output, count, return_address;
    std::vector<uint32_t> distances;
};

class PolygonBuildTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        WriteWords(kVertexStack, {0, 0, 1024, 0});
        WriteWords(kSecondStack, {0, 0, 8192, 0});
        WriteFloat(kZeroConstant, kZeroValue);
        WriteFloat(kRowBias, 0.5009765625f);
        // The projection's outcode bytes by the sign bits of its clip values: bottom, right,
        // top and left.
        WriteWords(kOutcodeTables, {0x2000, 0x0800, 0x1000, 0x0400});
        WriteWords(kErrorDeviceGlobal, {kErrorDevice});
        WriteText(kIndexFormat, "point index out of range");
        renderer = AllocData(524 + 8) + 4;
        WriteWords(renderer + 328, {0});  // the first arrays unless a test asks for the second
        frame = AllocData(364 + 8) + 4;
        WriteWords(kFrameGlobal, {frame});
        // An unrotated view at the origin (view-space positions are the points), its screen
        // centre and projection factor.
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(frame + 52 + 4 * k, k == 3 || k == 7 || k == 11 ? 1.0f : 0.0f);
        WriteFloat(frame + 192, 320.25f);
        WriteFloat(frame + 196, 240.75f);
        WriteFloat(frame + 220, 300.5f);
        Factors(0.8125f, 0.6875f, 0.9375f, 0.5625f);
        ExtraPlane(0.25f, 0.5f, -0.75f, kZeroValue);  // skipped
        nodes = AllocData(72 * 16 + 8) + 4;
        WriteWords(kNodes, {nodes});
        WriteWords(kCounter, {0x00000515});
        // The work lists and the globals after the last one: sentinels.
        for (uint32_t a = kExtra; a < kGathered + 4 * 48 + 64; a += 4) WriteGuestU32(a, 0x5E5E5E5E);
        // The distance table (48 entries; the model's globals follow it at 0x472370).
        for (uint32_t i = 0; i < 48; ++i) WriteGuestU32(kDistances + 4 * i, 0xD15D15D1);
        // The projection and the clip as their models give them (the clip's new vertices on
        // the second memory stack, which has room for them).
        CallThiscall(kAllocChunk, kSecondStack, {65536});
        chunk_calls.clear();
        Fake(kProjectPoint, [this](GuestContext* c) {
            const uint32_t out = ReadGuestU32(c->esp + 4), view = ReadGuestU32(c->esp + 8),
                           point = ReadGuestU32(c->esp + 12);
            projections.push_back({out, view, point, ReadGuestU32(c->esp)});
            ModelledWrites w;
            fm::ModelMemory m{w};
            const uint8_t code = fm::ModelViewProjectPoint(m, out, view, point, c->fpu_control);
            ApplyModelledWrites(w);
            guest::SetLo8(c->eax, code);
            c->esp += 4;
        });
        Fake(kClip, [this](GuestContext* c) {
            const uint32_t output = ReadGuestU32(c->esp + 4), count = ReadGuestU32(c->esp + 8);
            ClipCall call{c->ebx, output, count, ReadGuestU32(c->esp), ReadWords(kDistances, count)};
            clips.push_back(call);
            ModelledWrites w;
            fm::ModelMemory m{w};
            std::vector<fm::ModelledCallee> inner;
            const uint32_t kept = fm::ModelRenderPolyClipPlaneV52(m, inner, c->ebx, output, count, {}, c->fpu_control);
            ApplyModelledWrites(w);
            c->eax = clip_result_override ? clip_result : kept;
            c->ecx = 0xC1C1C1C1;
            c->edx = 0xD2D2D2D2;
            c->esp += 4;
        });
        Fake(kLogf, Recorder(2, &logs));
    }

    void Factors(float left, float top, float right, float bottom) {
        WriteFloat(frame + 236, left);
        WriteFloat(frame + 240, top);
        WriteFloat(frame + 244, right);
        WriteFloat(frame + 248, bottom);
    }
    void ExtraPlane(float a, float b, float c, float d) {
        WriteFloat(frame + 36, a);
        WriteFloat(frame + 40, b);
        WriteFloat(frame + 44, c);
        WriteFloat(frame + 48, d);
    }

    // A point array (DynArray) with a sentinel point after its count, and its cache with a
    // sentinel entry after it; the array's address goes into `global`, the cache's into
    // `cache_global`.
    struct Arrays {
        uint32_t array, data, cache;
    };
    Arrays MakePoints(const std::vector<Point>& points, uint32_t global, uint32_t cache_global) {
        const uint32_t n = static_cast<uint32_t>(points.size());
        Arrays a{AllocData(12 + 8) + 4, AllocData(12 * (n + 1) + 8) + 4, AllocData(8 * (n + 1) + 8) + 4};
        arrays.push_back(a);
        point_counts.push_back(n);
        WriteWords(a.array, {a.data, n, n + 3});  // a max other than the count
        for (uint32_t i = 0; i < n; ++i) {
            WriteFloat(a.data + 12 * i, points[i].x);
            WriteFloat(a.data + 12 * i + 4, points[i].y);
            WriteFloat(a.data + 12 * i + 8, points[i].z);
        }
        WriteWords(a.data + 12 * n, {0x5E9712E1, 0x5E9712E2, 0x5E9712E3});
        for (uint32_t i = 0; i <= n; ++i) WriteWords(a.cache + 8 * i, {0xCAC4E000 + i, 0xFFFF0000 + i});
        WriteWords(global, {a.array});
        WriteWords(cache_global, {a.cache});
        return a;
    }
    // Node i with its entries (point indices) in a new entry array at `entries_global`
    // (first) or the second array; returns the entry array.
    uint32_t SetNode(uint32_t i, const std::vector<uint32_t>& indices, bool second = false, int32_t second_first = -1) {
        const uint32_t n = static_cast<uint32_t>(indices.size());
        const uint32_t entries = AllocData(8 * (n + 2) + 8) + 4;
        entry_arrays.push_back({entries, 8 * (n + 2)});
        // The node's entries start at entry 1 of its array.
        for (uint32_t k = 0; k < n; ++k) WriteWords(entries + 8 + 8 * k, {indices[k], 0xE0E0E000 + k});
        const uint32_t node = nodes + 72 * i;
        if (second) {
            WriteWords(kSecondEntries, {entries});
            WriteGuestU32(node + 32, static_cast<uint32_t>(second_first == -1 ? 1 : second_first));
            GuestPtr(node + 68)[0] = static_cast<uint8_t>(n);
        } else {
            WriteWords(kEntries, {entries});
            WriteGuestU32(node + 24, 1);
            WriteGuestU32(node + 32, static_cast<uint32_t>(second_first));
            GuestPtr(node + 58)[0] = static_cast<uint8_t>(n);
        }
        return entries;
    }
    uint32_t Build(uint32_t node, uint32_t flags = 0) {
        return CallThiscall(kBuild, renderer, {node, out, flags});
    }
    // The build against its model on a vertex stack with room for the records (the chunk
    // request has a test of its own): eax, the log line, and every word the model writes
    // (the records, the caches, the lists, the distances, the clips' vertices and the
    // projection's clip values), no other. Returns eax.
    uint32_t BuildAsModelled(uint32_t node, uint32_t flags = 0) {
        for (uint32_t stack : {kVertexStack, kSecondStack})
            if (ReadGuestU32(stack + 4) - ReadGuestU32(stack) < 56 * 200) {
                CallThiscall(kAllocChunk, stack, {65536});
                chunk_calls.clear();
            }
        fm::BuildAndClipInputs in;
        in.control_word = ctx.fpu_control;
        in.effects = [](fm::ModelMemory&, const fm::ModelledCallee&) {};
        const fm::ModelledRun want = fm::ModelPolygonBuildAndClip(renderer, node, out, flags, in);
        std::vector<GuestRange> ranges{{renderer - 4, 524 + 8}, {frame - 4, 364 + 8}, {nodes - 4, 72 * 16 + 8},
                                       {out - 4, 12},           {kDistances, 48 * 4 + 32}, {kExtra, 6 * 192 + 64},
                                       {kClipValues, 16},       {kVertexStack, 16},     {kSecondStack, 16},
                                       {kCounter, 4},           {kZeroConstant, 4},     {kRowBias, 4},
                                       {kOutcodeTables, 16},    {kErrorDeviceGlobal, 4}};
        for (size_t i = 0; i < arrays.size(); ++i) {
            ranges.push_back({arrays[i].array - 4, 12 + 8});
            ranges.push_back({arrays[i].data - 4, 12 * (point_counts[i] + 1) + 8});
            ranges.push_back({arrays[i].cache - 4, 8 * (point_counts[i] + 1) + 8});
        }
        for (const auto& [entries, bytes] : entry_arrays) ranges.push_back({entries - 4, bytes + 8});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const size_t logged = logs.size();
        const uint32_t eax = Build(node, flags);
        EXPECT_EQ(eax, *want.eax);
        EXPECT_EQ(logs.size() - logged,
                  frames_trees_tests::OnlyCalls(want.calls, {"output_device_logf 0x2f910"}).size());
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax;
    }
    std::vector<uint32_t> List(uint32_t list, uint32_t n) { return ReadWords(list, n); }

    struct Projection {
        uint32_t out, view, point, return_address;
    };
    std::vector<Projection> projections;
    std::vector<ClipCall> clips;
    std::vector<RecordedCall> logs;
    bool clip_result_override = false;
    uint32_t clip_result = 0;
    uint32_t renderer = 0, frame = 0, nodes = 0;
    uint32_t out = 0x01E00F00;  // the out word; its old value shows when it is not written
    std::vector<Arrays> arrays;
    std::vector<uint32_t> point_counts;
    std::vector<std::pair<uint32_t, uint32_t>> entry_arrays;
};

// A square fully inside the view.
const std::vector<Point> kInside = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}, {0, 2, 10}, {2, 0, 10}};

TEST_F(PolygonBuildTest, APointSharedByTwoNodesIsProjectedOncePerPass) {
    const Arrays points = MakePoints(kInside, kPoints, kCache);
    WriteGuestU32(out, 0x0B0B0B0B);
    SetNode(3, {0, 1, 2, 3});
    EXPECT_EQ(Build(3), 4u);
    EXPECT_EQ(ReadGuestU32(out), kGathered);
    EXPECT_TRUE(clips.empty()) << "inside every side plane, extra plane skipped";
    ASSERT_EQ(projections.size(), 4u);
    // The records on the vertex stack, 52 bytes 8-aligned in one chunk of 60 for the first.
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kVertexStack, 60, 0x15b8f0}}));
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(projections[k].point, points.data + 12 * k);
        EXPECT_EQ(projections[k].view, frame);
        EXPECT_EQ(projections[k].return_address, 0x15b91a);
        EXPECT_EQ(projections[k].out % 8, 0u);
        EXPECT_EQ(ReadWords(points.cache + 8 * k, 2), (std::vector<uint32_t>{projections[k].out, 0x515}));
        EXPECT_EQ(ReadGuestU32(kGathered + 4 * k), projections[k].out);
    }
    EXPECT_EQ(projections[1].out, projections[0].out + 56);
    // The second node shares points 2 and 3: only 4 and 5 are new.
    const uint32_t entries = SetNode(4, {2, 3, 4, 5});
    EXPECT_EQ(BuildAsModelled(4), 4u);
    ASSERT_EQ(projections.size(), 6u);
    EXPECT_EQ(ReadGuestU32(kGathered), projections[2].out);
    EXPECT_EQ(ReadGuestU32(kGathered + 4), projections[3].out);
    EXPECT_EQ(ReadGuestU32(entries + 12), 0xE0E0E000u) << "the first arrays keep no stamp";
    // The next pass projects again.
    WriteWords(kCounter, {0x516});
    EXPECT_EQ(BuildAsModelled(4), 4u);
    EXPECT_EQ(projections.size(), 10u);
    EXPECT_EQ(ReadGuestU32(points.cache + 8 * 5 + 4), 0x516u);
    EXPECT_EQ(ReadWords(points.cache + 8 * 6, 2), (std::vector<uint32_t>{0xCAC4E006, 0xFFFF0006}));
    EXPECT_TRUE(logs.empty());
}

TEST_F(PolygonBuildTest, TheFlagWordMarksGatheredVerticesWithTheirPoint) {
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {5, 4, 1});
    for (uint32_t flags : {kKeepIndex, ~kKeepIndex}) {
        projections.clear();
        WriteWords(kCounter, {flags});  // a new pass each time
        ASSERT_EQ(BuildAsModelled(0, flags), 3u);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t v = projections[k].out;
            if (flags == kKeepIndex) {
                EXPECT_EQ(ReadWords(v + 32, 2), (std::vector<uint32_t>{0, std::vector<uint32_t>{5, 4, 1}[k]}));
            } else {
                EXPECT_EQ(ReadWords(v + 32, 2), (std::vector<uint32_t>{0xCDCDCDCD, 0xCDCDCDCD}));
            }
        }
    }
}

// The renderer's +328 and a node's second entry index choose the second arrays; there the
// polygon's first entry carries the stamp (the counter's low 28 bits), so a polygon is built
// once per pass.
TEST_F(PolygonBuildTest, TheSecondArraysBuildAPolygonOncePerPass) {
    const std::vector<Point> other = {{-3, -1, 9}, {3, -1, 9}, {0, 2, 9}};
    const Arrays first = MakePoints(kInside, kPoints, kCache);
    const Arrays second = MakePoints(other, kSecondPoints, kSecondCache);
    SetNode(2, {0, 1, 2, 3}, false, 7);
    const uint32_t entries = SetNode(2, {2, 1, 0}, true);
    WriteWords(kCounter, {0xA0000777});
    WriteGuestU32(out, 0x0B0B0B0B);
    // +328 clear: the first arrays, whatever the node's second index.
    EXPECT_EQ(BuildAsModelled(2), 4u);
    EXPECT_EQ(projections[0].point, first.data);
    projections.clear();
    WriteWords(renderer + 328, {0x328});
    EXPECT_EQ(BuildAsModelled(2), 3u);
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_EQ(projections[0].point, second.data + 24);
    EXPECT_EQ(ReadWords(second.cache + 16, 2), (std::vector<uint32_t>{projections[0].out, 0xA0000777}));
    EXPECT_EQ(ReadGuestU32(entries + 12), 0x00000777u);
    EXPECT_EQ(ReadGuestU32(entries + 20), 0xE0E0E001u) << "only the first entry is stamped";
    WriteGuestU32(out, 0x0B0B0B0B);
    EXPECT_EQ(BuildAsModelled(2), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
    EXPECT_EQ(projections.size(), 3u);
    // A negative second index keeps the first arrays; an index of 0 takes the second ones.
    WriteGuestU32(nodes + 72 * 2 + 32, 0xFFFFFFFF);
    EXPECT_EQ(BuildAsModelled(2), 4u);
    WriteGuestU32(nodes + 72 * 2 + 32, 0);
    WriteWords(kSecondEntries, {entries + 8});
    WriteWords(kCounter, {0xA0000778});
    projections.clear();
    EXPECT_EQ(BuildAsModelled(2), 3u);
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_EQ(projections[0].point, second.data + 24);
    EXPECT_EQ(ReadGuestU32(entries + 12), 0x00000778u);
}

TEST_F(PolygonBuildTest, APolygonOutsideOneSidePlaneIsRejectedBeforeAnyClip) {
    // Every vertex right of the right plane, two also outside the top or bottom one.
    MakePoints({{20, 0, 10}, {30, 20, 10}, {25, -20, 10}, {40, 1, 10}}, kPoints, kCache);
    SetNode(1, {0, 1, 2, 3});
    WriteGuestU32(out, 0x0B0B0B0B);
    ExtraPlane(0, 0, 1, 5);
    EXPECT_EQ(BuildAsModelled(1), 0u);
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
    // A node without vertices is rejected the same way.
    SetNode(2, {});
    EXPECT_EQ(BuildAsModelled(2), 0u);
    EXPECT_TRUE(clips.empty());
}

// The extra plane: skipped when its distance is the constant, tested otherwise (a NaN
// distance too); clipped only when a vertex's distance lies below the constant.
TEST_F(PolygonBuildTest, TheExtraPlaneIsTestedUnlessItsDistanceIsTheConstant) {
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {0, 1, 2, 3});
    struct Case {
        float a, b, c, d;
        bool computed, clipped;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.5f, 0.25f, 0.125f, kZeroValue, false, false},  // equal to the constant: skipped
        {0, 0, 0.5f, -1, true, false},                    // every distance above it
        {0, 0, 0.0f, -kZeroValue, true, false},           // d = -(-c) = c exactly: not below
        {1, 0, 0, 0, true, true},                         // x < c for two vertices
        {0, 0, 0.5f, nan, true, false},                   // NaN: tested, nothing below
    };
    for (const Case& k : cases) {
        ExtraPlane(k.a, k.b, k.c, k.d);
        clips.clear();
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(kDistances + 4 * i, 0xD15D15D1);
        WriteWords(kCounter, {ReadGuestU32(kCounter) + 1});
        BuildAsModelled(0);
        if (!k.computed) EXPECT_EQ(ReadWords(kDistances, 4), std::vector<uint32_t>(4, 0xD15D15D1)) << k.d;
        ASSERT_EQ(clips.size(), k.clipped ? 1u : 0u) << k.d;
        EXPECT_EQ(ReadGuestU32(out), k.clipped ? kExtra : kGathered);
        if (k.clipped) {
            EXPECT_EQ(clips[0].input, kGathered);
            EXPECT_EQ(clips[0].output, kExtra);
            EXPECT_EQ(clips[0].return_address, 0x15bb3e);
        }
    }
    // A distance just below the constant that rounds to the constant as an f32 is below it:
    // the comparison takes the distance as computed, not the f32 stored in the table.
    const float tiny = std::ldexp(1.0f, -40);
    ASSERT_EQ(R(kZeroValue - static_cast<double>(tiny)), kZeroValue);
    MakePoints({{1, -tiny, 10}, {1, 0.5f, 10}, {0.5f, 1, 10}}, kPoints, kCache);
    SetNode(6, {0, 1, 2});
    ExtraPlane(kZeroValue, 1, 0, 0);
    clips.clear();
    BuildAsModelled(6);
    EXPECT_EQ(ReadGuestU32(kDistances), W(kZeroValue));
    EXPECT_EQ(clips.size(), 1u);
    EXPECT_EQ(ReadGuestU32(out), kExtra);

    // A clip that leaves nothing returns 0 and keeps the out word.
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {0, 1, 2, 3});
    ExtraPlane(1, 0, 0, 0);
    clip_result_override = true;
    WriteGuestU32(out, 0x0B0B0B0B);
    EXPECT_EQ(Build(0), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
}

// Extra-plane distances whose exact value lies within half an f32 unit of the constant, on
// either side (the compare takes them unrounded; stored, they are the constant's f32
// neighbour or the constant itself).
TEST_F(PolygonBuildTest, ExtraPlaneDistancesNextToTheConstantAgreeWithTheModel) {
    SeparatingInputs in(0x15bb3e);
    SCOPED_TRACE(in.seed);
    for (int trial = 0; trial < 200; ++trial) {
        const auto [a, x] = in.ProductNear(kZeroValue, in.Coin());
        MakePoints({{x, 0.25f, 10}, {x, -0.25f, 10}, {x + 0.5f, 0, 10}}, kPoints, kCache);
        SetNode(7, {0, 1, 2});
        ExtraPlane(a, 0, 0, 0);
        WriteWords(kCounter, {0x900 + static_cast<uint32_t>(trial)});
        BuildAsModelled(7);
        if (HasFailure()) FAIL() << trial;
    }
}

// Random polygons through the whole chain: each side plane that a vertex lies outside of, in
// the order left, right, top, bottom, then the extra plane, against the model (the clips'
// outputs, counts and return addresses, the records they make, the final list).
TEST_F(PolygonBuildTest, RandomPolygonsAgreeWithTheModel) {
    std::mt19937 rng(0x15b7d0);
    std::uniform_real_distribution<float> xy(-30, 30), depth(-3, 40), factor(0.3f, 1.6f), unit(-1, 1);
    const uint32_t returns[5] = {0x15b9a8, 0x15ba06, 0x15ba64, 0x15bac2, 0x15bb3e};
    const uint32_t outputs[5] = {kLeft, kRight, kTop, kBottom, kExtra};
    int clipped_runs = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const float f[4] = {factor(rng), factor(rng), factor(rng), factor(rng)};
        Factors(f[0], f[1], f[2], f[3]);
        const float d = trial % 5 == 0 ? kZeroValue : xy(rng);
        const float normal[3] = {unit(rng), unit(rng), unit(rng)};
        ExtraPlane(normal[0], normal[1], normal[2], d);
        const uint32_t n = 3 + rng() % 10;
        std::vector<Point> pts;
        for (uint32_t i = 0; i < n; ++i) pts.push_back({xy(rng), xy(rng), depth(rng)});
        MakePoints(pts, kPoints, kCache);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < n; ++i) indices.push_back(i);
        SetNode(5, indices);
        projections.clear();
        clips.clear();
        WriteGuestU32(out, 0x0B0B0B0B);
        BuildAsModelled(5);
        // Each clip goes into the next list of its plane with its own return address.
        uint32_t input = kGathered;
        for (const ClipCall& c : clips) {
            const size_t plane = static_cast<size_t>(std::find(outputs, outputs + 5, c.output) - outputs);
            ASSERT_LT(plane, 5u) << trial;
            EXPECT_EQ(c.return_address, returns[plane]) << trial;
            EXPECT_EQ(c.input, input) << trial;
            input = c.output;
        }
        clipped_runs += clips.empty() ? 0 : 1;
        WriteWords(kCounter, {ReadGuestU32(kCounter) + 1});
        if (HasFailure()) FAIL() << trial;
    }
    EXPECT_GT(clipped_runs, 100);
}

// A point index equal to its array's count reads neither the point nor the cache entry past
// the array: the vertex is a fresh record projected from the origin. The index check the
// game logs compares with the first array's count and logs only indices above it.
TEST_F(PolygonBuildTest, APointIndexAtOrPastTheCountReadsNothingPastTheArray) {
    const std::vector<Point> five = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}, {0, 0, 10}};
    const Arrays first = MakePoints(five, kPoints, kCache);
    for (uint32_t index : {5u, 6u, 0xFFFFFFFFu}) {
        projections.clear();
        logs.clear();
        SetNode(0, {0, index, 1, 2});
        WriteWords(kCounter, {index});
        ASSERT_EQ(Build(0, kKeepIndex), 4u) << index;
        ASSERT_EQ(projections.size(), 4u);
        EXPECT_EQ(ReadWords(projections[1].point, 3), std::vector<uint32_t>(3, 0)) << index;
        EXPECT_LT(projections[1].point, kStackTop);
        EXPECT_GT(projections[1].point, kStackTop - 0x100) << "a local of the routine";
        EXPECT_EQ(ReadWords(projections[1].out + 32, 2), (std::vector<uint32_t>{0, index}));
        EXPECT_EQ(ReadWords(first.cache + 40, 2), (std::vector<uint32_t>{0xCAC4E005, 0xFFFF0005})) << index;
        EXPECT_EQ(ReadWords(first.data + 60, 3), (std::vector<uint32_t>{0x5E9712E1, 0x5E9712E2, 0x5E9712E3}));
        if (index == 5) {
            EXPECT_TRUE(logs.empty());
        } else {
            ASSERT_EQ(logs.size(), 1u) << index;
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kErrorDevice, kIndexFormat}));
            EXPECT_EQ(logs[0].return_address, 0x15b89e);
        }
    }
    // On the second arrays the log still compares with the first array's count.
    MakePoints({{-1, -1, 10}, {1, -1, 10}, {0, 1, 10}}, kSecondPoints, kSecondCache);
    WriteWords(renderer + 328, {1});
    SetNode(0, {0, 1, 2}, false, 1);
    for (uint32_t index : {4u, 6u}) {
        logs.clear();
        projections.clear();
        SetNode(0, {0, index, 2}, true);
        WriteWords(kCounter, {0x100 + index});
        ASSERT_EQ(Build(0), 3u);
        EXPECT_EQ(ReadWords(projections[1].point, 3), std::vector<uint32_t>(3, 0)) << index;
        EXPECT_EQ(logs.size(), index > 5 ? 1u : 0u) << index;
    }
}

// The work lists and the distance table hold 48 entries; the guest checks no count against
// them. A node of more than 48 vertices, or a clip that would give more, is dropped with a
// line, nothing written past the lists.
TEST_F(PolygonBuildTest, CountsTheWorkListsCannotHoldAreRefused) {
    std::vector<Point> ring;
    for (int i = 0; i < 60; ++i)
        ring.push_back({R(std::cos(i * 0.1047)), R(std::sin(i * 0.1047)), i == 0 ? -9.0f : 10.0f});
    MakePoints(ring, kPoints, kCache);
    std::vector<uint32_t> sixty;
    for (uint32_t i = 0; i < 60; ++i) sixty.push_back(i);
    SetNode(0, sixty);
    WriteGuestU32(out, 0x0B0B0B0B);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Build(0), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("node 0 has 60 vertices"), std::string::npos) << err;
    EXPECT_TRUE(projections.empty());
    EXPECT_EQ(ReadWords(kGathered, 64), std::vector<uint32_t>(64, 0x5E5E5E5E));

    // 48 vertices, the first behind the viewer (outside every side plane): the left plane's
    // clip keeps 47 and makes 2.
    const std::vector<uint32_t> first48(sixty.begin(), sixty.begin() + 48);
    SetNode(1, first48);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Build(1), 0u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("node 1 clips to 49 vertices"), std::string::npos) << err;
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
    EXPECT_EQ(ReadWords(kGathered + 4 * 48, 16), std::vector<uint32_t>(16, 0x5E5E5E5E));
    EXPECT_EQ(ReadGuestU32(kNodes), nodes) << "the globals after the distance table";
    EXPECT_EQ(ReadGuestU32(kFrameGlobal), frame);

    // 47 of them clip to 48: the clip runs.
    // 47 of them clip to 48 at the left plane: that clip runs; the bottom plane's would make
    // 49 of those, and the polygon is dropped there.
    const std::vector<uint32_t> first47(sixty.begin(), sixty.begin() + 47);
    SetNode(2, first47);
    WriteWords(kCounter, {0x517});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Build(2), 0u);
    err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips[0].count, 47u);
    EXPECT_NE(err.find("node 2 clips to 49 vertices"), std::string::npos) << err;
}

// After the routine has returned, its frame still holds the registration, the saved esp and
// the saved registers: the guard's caught word (ebp-40) and the origin point lie above them.
TEST_F(PolygonBuildTest, TheGuardsWordsLieAboveTheSavedRegisters) {
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {0, 1, 2});
    Build(0);
    const uint32_t ebp = kStackTop - 4 * 3 - 8, saved = ReadGuestU32(ebp - 16);
    EXPECT_EQ(ReadGuestU32(ebp - 8), 0x1a52d0u);
    EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
    EXPECT_LE(saved + 12, ebp - 52);
}
}  // namespace TW_TEST_FILE_ID

// A model node's screen polygon over a projection fake that counts its calls (view-space
// position = the point, outcodes by the side-plane rules) and a clip fake that records the
// distance table and keeps the vertices with a clear sign bit: the once-per-pass cache, the
// stamp of the second arrays, the rejections, the side-plane and extra-plane distances
// against their formulas on random polygons, points at or past their array's count, and the
// counts the work lists cannot hold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "memory_stack_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;

constexpr uint32_t kBuild = 0x15b7d0, kProjectPoint = 0x1584f0, kClip = 0x15a700, kLogf = 0x2f910;
constexpr uint32_t kNodes = 0x472388, kEntries = 0x472380, kPoints = 0x472378, kSecondEntries = 0x472374,
                   kSecondPoints = 0x472370, kFrameGlobal = 0x47238c, kCache = 0x4753a8, kSecondCache = 0x4753a4,
                   kVertexStack = 0x4753ac, kCounter = 0x4753bc, kDistances = 0x4722b0, kZeroConstant = 0x22a038,
                   kErrorDeviceGlobal = 0x296194, kIndexFormat = 0x25da90;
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
        WriteFloat(kZeroConstant, kZeroValue);
        WriteWords(kErrorDeviceGlobal, {kErrorDevice});
        WriteText(kIndexFormat, "point index out of range");
        renderer = AllocData(524);
        WriteWords(renderer + 328, {0});  // the first arrays unless a test asks for the second
        frame = AllocData(364);
        WriteWords(kFrameGlobal, {frame});
        Factors(0.8125f, 0.6875f, 0.9375f, 0.5625f);
        ExtraPlane(0.25f, 0.5f, -0.75f, kZeroValue);  // skipped
        nodes = AllocData(72 * 16);
        WriteWords(kNodes, {nodes});
        WriteWords(kCounter, {0x00000515});
        // The work lists and the globals after the last one: sentinels.
        for (uint32_t a = kExtra; a < kGathered + 4 * 48 + 64; a += 4) WriteGuestU32(a, 0x5E5E5E5E);
        // The distance table (48 entries; the model's globals follow it at 0x472370).
        for (uint32_t i = 0; i < 48; ++i) WriteGuestU32(kDistances + 4 * i, 0xD15D15D1);
        Fake(kProjectPoint, [this](GuestContext* c) {
            const uint32_t out = ReadGuestU32(c->esp + 4), view = ReadGuestU32(c->esp + 8),
                           point = ReadGuestU32(c->esp + 12);
            projections.push_back({out, view, point, ReadGuestU32(c->esp)});
            const float x = F(point), y = F(point + 4), z = F(point + 8);
            WriteGuestU32(out, W(x));
            WriteGuestU32(out + 4, W(y));
            WriteGuestU32(out + 8, W(z));
            const uint8_t code = Outcode({x, y, z});
            GuestPtr(out + 12)[0] = code;
            WriteGuestU32(out + 16, 0x16161616);
            c->eax = code;
            c->esp += 4;
        });
        Fake(kClip, [this](GuestContext* c) {
            const uint32_t output = ReadGuestU32(c->esp + 4), count = ReadGuestU32(c->esp + 8);
            ClipCall call{c->ebx, output, count, ReadGuestU32(c->esp), ReadWords(kDistances, count)};
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count; ++i)
                if ((call.distances[i] >> 31) == 0) WriteGuestU32(output + 4 * kept++, ReadGuestU32(c->ebx + 4 * i));
            clips.push_back(call);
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
    uint8_t Outcode(const Point& p) const {
        uint8_t code = 0;
        if (p.x + static_cast<double>(F(frame + 236)) * p.z < 0) code |= 0x04;
        if (static_cast<double>(F(frame + 244)) * p.z - p.x < 0) code |= 0x08;
        if (p.y + static_cast<double>(F(frame + 240)) * p.z < 0) code |= 0x10;
        if (static_cast<double>(F(frame + 248)) * p.z - p.y < 0) code |= 0x20;
        return code;
    }

    // A point array (DynArray) with a sentinel point after its count, and its cache with a
    // sentinel entry after it; the array's address goes into `global`, the cache's into
    // `cache_global`.
    struct Arrays {
        uint32_t array, data, cache;
    };
    Arrays MakePoints(const std::vector<Point>& points, uint32_t global, uint32_t cache_global) {
        const uint32_t n = static_cast<uint32_t>(points.size());
        Arrays a{AllocData(12), AllocData(12 * (n + 1)), AllocData(8 * (n + 1))};
        WriteWords(a.array, {a.data, n, n});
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
        const uint32_t entries = AllocData(8 * (n + 2));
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
    EXPECT_EQ(Build(4), 4u);
    ASSERT_EQ(projections.size(), 6u);
    EXPECT_EQ(ReadGuestU32(kGathered), projections[2].out);
    EXPECT_EQ(ReadGuestU32(kGathered + 4), projections[3].out);
    EXPECT_EQ(ReadGuestU32(entries + 12), 0xE0E0E000u) << "the first arrays keep no stamp";
    // The next pass projects again.
    WriteWords(kCounter, {0x516});
    EXPECT_EQ(Build(4), 4u);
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
        ASSERT_EQ(Build(0, flags), 3u);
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
    EXPECT_EQ(Build(2), 4u);
    EXPECT_EQ(projections[0].point, first.data);
    projections.clear();
    WriteWords(renderer + 328, {0x328});
    EXPECT_EQ(Build(2), 3u);
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_EQ(projections[0].point, second.data + 24);
    EXPECT_EQ(ReadWords(second.cache + 16, 2), (std::vector<uint32_t>{projections[0].out, 0xA0000777}));
    EXPECT_EQ(ReadGuestU32(entries + 12), 0x00000777u);
    EXPECT_EQ(ReadGuestU32(entries + 20), 0xE0E0E001u) << "only the first entry is stamped";
    WriteGuestU32(out, 0x0B0B0B0B);
    EXPECT_EQ(Build(2), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
    EXPECT_EQ(projections.size(), 3u);
    // A negative second index keeps the first arrays; an index of 0 takes the second ones.
    WriteGuestU32(nodes + 72 * 2 + 32, 0xFFFFFFFF);
    EXPECT_EQ(Build(2), 4u);
    WriteGuestU32(nodes + 72 * 2 + 32, 0);
    WriteWords(kSecondEntries, {entries + 8});
    WriteWords(kCounter, {0xA0000778});
    projections.clear();
    EXPECT_EQ(Build(2), 3u);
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
    EXPECT_EQ(Build(1), 0u);
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
    // A node without vertices is rejected the same way.
    SetNode(2, {});
    EXPECT_EQ(Build(2), 0u);
    EXPECT_TRUE(clips.empty());
}

// The extra plane: skipped when its distance is the constant, tested otherwise (a NaN
// distance too); clipped only when a vertex's stored distance lies below the constant.
TEST_F(PolygonBuildTest, TheExtraPlaneIsTestedUnlessItsDistanceIsTheConstant) {
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {0, 1, 2, 3});
    struct Case {
        float a, b, c, d;
        bool computed, clipped;
        uint32_t result;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.5f, 0.25f, 0.125f, kZeroValue, false, false, 4},  // equal to the constant: skipped
        {0, 0, 0.5f, -1, true, false, 4},                    // every distance above it
        {0, 0, 0.0f, -kZeroValue, true, false, 4},           // d = -(-c) = c exactly: not below
        {1, 0, 0, 0, true, true, 2},                         // x < c for two vertices
        {0, 0, 0.5f, nan, true, false, 4},                   // NaN: tested, nothing below
    };
    for (const Case& k : cases) {
        ExtraPlane(k.a, k.b, k.c, k.d);
        clips.clear();
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(kDistances + 4 * i, 0xD15D15D1);
        WriteWords(kCounter, {ReadGuestU32(kCounter) + 1});
        EXPECT_EQ(Build(0), k.result) << k.d;
        std::vector<uint32_t> want(4, 0xD15D15D1);
        if (k.computed)
            for (uint32_t i = 0; i < 4; ++i)
                want[i] = W(R((static_cast<double>(k.a) * kInside[i].x + static_cast<double>(k.b) * kInside[i].y) +
                              static_cast<double>(k.c) * kInside[i].z - k.d));
        EXPECT_EQ(ReadWords(kDistances, 4), want) << k.d;
        ASSERT_EQ(clips.size(), k.clipped ? 1u : 0u) << k.d;
        EXPECT_EQ(ReadGuestU32(out), k.clipped ? kExtra : kGathered);
        if (k.clipped) {
            EXPECT_EQ(clips[0].input, kGathered);
            EXPECT_EQ(clips[0].output, kExtra);
            EXPECT_EQ(clips[0].return_address, 0x15bb3e);
        }
    }
    // A distance just below the constant that is stored as the constant is not below it: the
    // comparison reads the stored f32, as the single precision of the view pass gives it.
    const float tiny = std::ldexp(1.0f, -40);
    ASSERT_EQ(R(kZeroValue - static_cast<double>(tiny)), kZeroValue);
    MakePoints({{1, -tiny, 10}, {1, 0.5f, 10}, {0.5f, 1, 10}}, kPoints, kCache);
    SetNode(6, {0, 1, 2});
    ExtraPlane(kZeroValue, 1, 0, 0);
    clips.clear();
    EXPECT_EQ(Build(6), 3u);
    EXPECT_EQ(ReadGuestU32(kDistances), W(kZeroValue));
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(ReadGuestU32(out), kGathered);

    // A clip that leaves nothing returns 0 and keeps the out word.
    MakePoints(kInside, kPoints, kCache);
    SetNode(0, {0, 1, 2, 3});
    ExtraPlane(1, 0, 0, 0);
    clip_result_override = true;
    WriteGuestU32(out, 0x0B0B0B0B);
    EXPECT_EQ(Build(0), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0B0B0B0Bu);
}

// Random polygons through the whole chain: each side plane that a vertex lies outside of, in
// the order left, right, top, bottom, then the extra plane, with the distances of the list
// each clip starts from evaluated here from their formulas (double, stored as f32).
TEST_F(PolygonBuildTest, TheClipsDistancesFollowTheirFormulasOnRandomPolygons) {
    std::mt19937 rng(0x15b7d0);
    std::uniform_real_distribution<float> xy(-30, 30), depth(-3, 40), factor(0.3f, 1.6f), unit(-1, 1);
    const uint32_t outputs[4] = {kLeft, kRight, kTop, kBottom};
    const uint32_t returns[4] = {0x15b9a8, 0x15ba06, 0x15ba64, 0x15bac2};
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
        const uint32_t got = Build(5);

        // The model.
        uint32_t all = 0x3C, any = 0;
        for (const Point& p : pts) {
            all &= Outcode(p);
            any |= Outcode(p);
        }
        std::vector<Point> list = pts;
        std::vector<std::vector<uint32_t>> want_distances;
        std::vector<uint32_t> want_outputs, want_returns;
        uint32_t want = 0;
        bool alive = all == 0;
        const auto clip = [&](const std::vector<uint32_t>& dist, uint32_t output, uint32_t ret) {
            want_distances.push_back(dist);
            want_outputs.push_back(output);
            want_returns.push_back(ret);
            std::vector<Point> kept;
            for (size_t i = 0; i < list.size(); ++i)
                if ((dist[i] >> 31) == 0) kept.push_back(list[i]);
            list = kept;
            alive = !list.empty();
        };
        for (uint32_t s = 0; s < 4 && alive; ++s) {
            if ((any & (0x04u << s)) == 0) continue;
            const double f = F(frame + 236 + 4 * std::vector<uint32_t>{0, 2, 1, 3}[s]);
            std::vector<uint32_t> dist;
            for (const Point& p : list) {
                const double axis = s < 2 ? p.x : p.y;
                dist.push_back(W(R(s % 2 == 0 ? axis + f * p.z : f * p.z - axis)));
            }
            clip(dist, outputs[s], returns[s]);
        }
        uint32_t want_out = want_outputs.empty() ? kGathered : want_outputs.back();
        if (alive && !(F(frame + 48) == kZeroValue)) {
            std::vector<uint32_t> dist;
            bool below = false;
            for (const Point& p : list) {
                dist.push_back(
                    W(R((static_cast<double>(F(frame + 36)) * p.x + static_cast<double>(F(frame + 40)) * p.y) +
                        static_cast<double>(F(frame + 44)) * p.z - F(frame + 48))));
                below = below || std::bit_cast<float>(dist.back()) < kZeroValue;
            }
            if (below) {
                clip(dist, kExtra, 0x15bb3e);
                want_out = kExtra;
            }
        }
        if (alive) want = static_cast<uint32_t>(list.size());

        ASSERT_EQ(got, want) << trial;
        ASSERT_EQ(clips.size(), want_distances.size()) << trial;
        uint32_t input = kGathered;
        for (size_t c = 0; c < clips.size(); ++c) {
            EXPECT_EQ(clips[c].distances, want_distances[c]) << trial << " clip " << c;
            EXPECT_EQ(clips[c].output, want_outputs[c]) << trial;
            EXPECT_EQ(clips[c].input, input) << trial;
            EXPECT_EQ(clips[c].return_address, want_returns[c]) << trial;
            input = clips[c].output;
        }
        EXPECT_EQ(ReadGuestU32(out), want != 0 ? want_out : 0x0B0B0B0Bu) << trial;
        clipped_runs += clips.empty() ? 0 : 1;
        WriteWords(kCounter, {ReadGuestU32(kCounter) + 1});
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
    const std::vector<uint32_t> first47(sixty.begin(), sixty.begin() + 47);
    SetNode(2, first47);
    WriteWords(kCounter, {0x517});
    EXPECT_EQ(Build(2), 46u);
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips[0].count, 47u);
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

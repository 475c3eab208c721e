// The view pass's blocks against the models of their descriptions (view_pass_blocks_model.h):
// the row scan on random convex polygons (both rounding modes, clamped and unclamped) and on
// x values one and two f32 units either side of a conversion's half, with its coverage
// rejection through the real span tables; the child frames over fakes of the frame inverse
// and the projection that follow those routines' models, and the real span tables; the
// visible-actor records on random leaves, on distances and plane margins at their ties, and
// their edge rows; the sphere test on random points and its boundaries. Each call also
// leaves alone what its model does not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "frames_trees_calls.h"
#include "memory_stack_fixture.h"
#include "support/separating_inputs.h"
#include "view_pass_blocks_model.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;
using frames_trees_tests::ApplyModelledWrites;
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::OnlyCalls;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

constexpr uint32_t kChild = 0x15a940, kScan = 0x15ae40, kSphere = 0x15b110, kCollect = 0x15c620;
constexpr uint32_t kConstruct = 0x162620, kOverlaps = 0x162510, kTransformFrame = 0x51e70, kProjection = 0x83b70, kTransformPoint = 0x1c280;
constexpr uint32_t kViewStack = 0x44dc00, kSecondStack = 0x44dbf0, kNoChildTables = 0x4753d4,
                   kNoRejection = 0x4753c8, kCounter = 0x4753bc, kReadyMade = 0x4753f4;
constexpr uint32_t kMaxX = 0x46c8a0, kMinX = 0x46c8a4, kEndRow = 0x46c8a8, kFirstRow = 0x46c8ac,
                   kIntervals = 0x46c8b0, kBiasAddress = 0x297a4c, kScaleAddress = 0x24fdc4,
                   kRadiusAddress = 0x238d9c, kMarginAddress = 0x25db40;
constexpr float kBias = 0.4990234375f, kScale = 65540.25f, kRadiusStep = 6.75f, kMarginStep = -2.625f;
constexpr uint16_t kChop = 0xF7F;

float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
float R(double v) { return static_cast<float>(v); }

class PassBlocksTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        WriteFloat(kBiasAddress, kBias);
        WriteFloat(kScaleAddress, kScale);
        WriteFloat(kRadiusAddress, kRadiusStep);
        WriteFloat(kMarginAddress, kMarginStep);
        WriteWords(kViewStack, {0, 0, 4096, 0});
        WriteWords(kSecondStack, {0, 0, 4096, 0});
        // The switches as the game starts them: an earlier test of the program may have set
        // them (the image's globals are not reset between tests).
        WriteWords(kNoChildTables, {0});
        WriteWords(kNoRejection, {0});
    }
    // After a guarded routine of `args` stack words has returned: its frame still holds the
    // registration, the saved esp and the saved registers below the guard's deepest slot.
    void ExpectGuardWordsAboveSavedRegisters(uint32_t args, uint32_t handler, int32_t deepest) {
        const uint32_t ebp = kStackTop - 4 * args - 8, saved = ReadGuestU32(ebp - 16);
        EXPECT_EQ(ReadGuestU32(ebp - 8), handler);
        EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
        EXPECT_LE(saved + 12, ebp - static_cast<uint32_t>(-deepest)) << std::hex << handler;
    }
    // A span table for rows lo .. hi - 1 on `stack`, with the given rows.
    uint32_t Table(uint32_t stack, int32_t lo, int32_t hi, const std::vector<std::pair<int32_t, Row>>& rows) {
        const uint32_t table = AllocData(32);
        CallThiscall(kConstruct, table, {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), stack});
        for (int32_t y = lo; y < hi; ++y)
            WriteGuestU32(ReadGuestU32(table + 12) + 4 * static_cast<uint32_t>(y - lo), 0);
        for (const auto& [y, row] : rows) WriteRow(table, y, row, ArenaData(12 * static_cast<uint32_t>(row.size())));
        return table;
    }
};

// ---- the row scan ----

struct ScanVertex {
    float x, y;
    int32_t row;
};

int32_t Convert(double v, bool chop) {
    const double r = chop ? std::trunc(v) : std::nearbyint(v);
    return r >= -2147483648.0 && r < 2147483648.0 ? static_cast<int32_t>(r) : INT32_MIN;
}

struct ScanTest : PassBlocksTest {
    static constexpr uint32_t kMaxVertices = 16;
    // The vertices as ProjectedVertex records with pointers to them, the table's words
    // (rows 0 .. H + 7) preset.
    void Place(const std::vector<ScanVertex>& v) {
        if (records == 0) {
            records = AllocData(52 * kMaxVertices + 8) + 4;
            pointers = AllocData(4 * kMaxVertices + 8) + 4;
        }
        ASSERT_LE(v.size(), kMaxVertices);
        for (uint32_t i = 0; i < v.size(); ++i) {
            const uint32_t r = records + 52 * i;
            WriteWords(r, {0xAAAA0000 + i, 0xBBBB0000 + i, 0xCCCC0000 + i, 0x0D});
            WriteFloat(r + 16, v[i].x);
            WriteFloat(r + 20, v[i].y);
            WriteGuestU32(r + 24, static_cast<uint32_t>(v[i].row));
            WriteGuestU32(r + 28, 0x28282828);
            WriteGuestU32(pointers + 4 * i, r);
        }
    }
    uint32_t Scan(int32_t rows, uint32_t n, uint32_t table) {
        PrepareCall({pointers, table});
        ctx.ecx = static_cast<uint32_t>(rows);
        ctx.edx = n;
        LookupGuestFunction(kScan)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 8) << "the caller removes the arguments";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
    std::vector<uint32_t> PresetTable(int32_t rows) {
        std::vector<uint32_t> t(2 * static_cast<size_t>(rows + 8));
        for (size_t i = 0; i < t.size(); ++i) t[i] = 0x7AB00000u + static_cast<uint32_t>(i);
        for (size_t i = 0; i < t.size(); ++i) WriteGuestU32(kIntervals + 4 * static_cast<uint32_t>(i), t[i]);
        return t;
    }
    // Scans the placed vertices against the model: eax, the coverage test's call (answered
    // by the real span table routine), every word of the globals, the vertices and the
    // interval table (rows 0 .. H + 7) the model writes, and no other. Returns eax.
    uint32_t ScanAsModelled(int32_t rows, uint32_t n, uint32_t table, bool chop, const char* what) {
        SCOPED_TRACE(what);
        PresetTable(rows);
        ctx.fpu_control = chop ? kChop : 0x37F;
        std::vector<SeenCall> seen;
        const fm::ModelledRun want = fm::ModelPolygonScanRows(
            static_cast<uint32_t>(rows), n, pointers, table,
            [this](const fm::ModelledCallee& c) {
                // The real routine of the span tables, on the table as it stands.
                const uint32_t eax = CallThiscall(kOverlaps, c.self, {c.args[0], c.args[1], c.args[2], c.args[3]});
                overlaps_calls.push_back(c);
                return eax;
            },
            ctx.fpu_control);
        const std::vector<fm::ModelledCallee> modelled_overlaps = overlaps_calls;
        overlaps_calls.clear();
        const GuestSnapshot before = SnapshotGuest({{records - 4, 52 * kMaxVertices + 8},
                                                    {pointers - 4, 4 * kMaxVertices + 8},
                                                    {kMaxX, 16},
                                                    {kIntervals, 8 * static_cast<uint32_t>(rows + 8)},
                                                    {kBiasAddress, 4},
                                                    {kScaleAddress, 4},
                                                    {kNoRejection, 4}});
        ctx.fpu_control = chop ? kChop : 0x37F;
        const uint32_t eax = Scan(rows, n, table);
        EXPECT_EQ(eax, *want.eax);
        EXPECT_EQ(OnlyCalls(want.calls, {"row_span_table_overlaps_rect 0x162510"}).size(), modelled_overlaps.size());
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ctx.fpu_control = 0x37F;
        return eax;
    }
    void ScanAndCompare(const std::vector<ScanVertex>& v, int32_t rows, bool chop, const char* what) {
        Place(v);
        EXPECT_EQ(ScanAsModelled(rows, static_cast<uint32_t>(v.size()), 0, chop, what), 1u) << what;
    }
    uint32_t records = 0, pointers = 0;
    std::vector<fm::ModelledCallee> overlaps_calls;
};

// Random convex polygons in both orientations: inside the rows, reaching past them on
// either side (clamped), thin ones, under both rounding modes.
TEST_F(ScanTest, RandomConvexPolygonsAgreeWithTheModel) {
    std::mt19937 rng(0x15ae40);
    std::uniform_real_distribution<double> centre_x(-80, 720), centre_y(-60, 540), radius(0.3, 320),
        angle(0, 6.283185307);
    int clamped = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int32_t rows = 240 + static_cast<int32_t>(rng() % 241);
        const size_t n = 3 + rng() % 10;
        std::vector<double> angles(n);
        for (double& a : angles) a = angle(rng);
        std::sort(angles.begin(), angles.end());
        if (rng() % 2) std::reverse(angles.begin(), angles.end());
        const double cx = centre_x(rng), cy = centre_y(rng), rx = radius(rng), ry = trial % 7 == 0 ? 0.4 : radius(rng);
        std::vector<ScanVertex> v;
        bool outside = false;
        for (double a : angles) {
            const float x = R(cx + rx * std::cos(a)), y = R(cy + ry * std::sin(a));
            // The projection's row from y; now and then one off, as an independent input.
            int32_t row = static_cast<int32_t>(std::nearbyint(y - 0.5));
            if (rng() % 9 == 0) row += rng() % 2 ? 1 : -1;
            outside = outside || row < 0 || row > rows;
            v.push_back({x, y, row});
        }
        clamped += outside ? 1 : 0;
        ScanAndCompare(v, rows, trial % 2 == 1, "random");
        if (HasFailure()) FAIL() << trial;
    }
    EXPECT_GT(clamped, 500);
}

// x values one and two f32 units either side of a half (x - c = k + 0.5: nearest rounds
// to even there) and of a whole (chop turns there), for the box and for the edges' starts.
TEST_F(ScanTest, XValuesAtTheirConversionsNeighboursAgreeWithTheModel) {
    SeparatingInputs in(0x15aef1);
    SCOPED_TRACE(in.seed);
    for (int trial = 0; trial < 300; ++trial) {
        const bool chop = in.Coin();
        std::vector<ScanVertex> v;
        for (int32_t row : {10, 20, 35, 28}) {
            const double k = in.Index(600);
            const float x = in.NearF32(R(k + (chop ? 0.0 : 0.5) + kBias));
            v.push_back({x, row + in.Between(-0.5f, 0.5f), row});
        }
        ScanAndCompare(v, 480, chop, "at a conversion's neighbours");
        if (HasFailure()) FAIL() << trial;
    }
}

TEST_F(ScanTest, EdgeRowsOfTheScan) {
    struct Case {
        const char* what;
        std::vector<ScanVertex> v;
    };
    const Case cases[] = {
        {"horizontal edges", {{10.25f, 20.5f, 20}, {90.75f, 20.5f, 20}, {95.5f, 60.25f, 60}, {5.5f, 60.25f, 60}}},
        {"one row", {{10.25f, 30.5f, 30}, {200.75f, 30.25f, 30}, {100.5f, 30.75f, 30}}},
        {"one vertex above the rows", {{50.5f, -30.25f, -30}, {120.25f, 40.5f, 40}, {10.75f, 45.5f, 45}}},
        {"one vertex below the rows", {{50.5f, 100.25f, 100}, {120.25f, 140.5f, 140}, {10.75f, 700.5f, 700}}},
        {"every row outside", {{50.5f, -130.25f, -130}, {120.25f, -40.5f, -40}, {10.75f, 800.5f, 800}}},
        {"rows reaching the end row", {{0.5f, 0.5f, 0}, {639.5f, 0.5f, 0}, {300.5f, 480.0f, 480}}},
        {"a single vertex", {{7.75f, 8.25f, 8}}},
    };
    for (const Case& c : cases) {
        ScanAndCompare(c.v, 480, false, c.what);
        if (HasFatalFailure()) return;
    }
    // All rows inside [0, H]: the vertices keep their y (not their row as a float).
    Place(cases[0].v);
    PresetTable(480);
    Scan(480, 4, 0);
    EXPECT_EQ(F(records + 20), 20.5f);
}

// The coverage rejection through the real span tables: a table open only right of the box
// (its right edge exclusive), or only below it (its end row exclusive), rejects; one column
// or row further in, it scans. A null table or the switch word skips the test.
TEST_F(ScanTest, TheCoverageTestRejectsWhatTheBoxDoesNotReach) {
    const std::vector<ScanVertex> v = {{20.25f, 10.5f, 10}, {70.75f, 12.5f, 12}, {40.5f, 30.25f, 30}};
    const int32_t max_x = Convert(70.75 - kBias, false), min_x = Convert(20.25 - kBias, false);
    const uint32_t stack = MakeStack(4096);
    struct Case {
        int32_t row;
        Span span;
        uint32_t want;
    };
    // The box is [min x, max x) x [10, 30).
    const Case cases[] = {
        {20, {max_x, max_x + 9}, 0}, {20, {max_x - 1, max_x + 9}, 1}, {20, {min_x - 9, min_x}, 0},
        {20, {min_x - 9, min_x + 1}, 1}, {30, {0, 640}, 0}, {29, {0, 640}, 1}, {9, {0, 640}, 0}, {10, {0, 640}, 1},
    };
    for (const Case& c : cases) {
        const uint32_t table = Table(stack, 0, 480, {{c.row, {c.span}}});
        Place(v);
        const std::vector<uint32_t> before = PresetTable(480);
        const uint32_t got = ScanAsModelled(480, 3, table, false, "coverage");
        EXPECT_EQ(got, c.want) << c.row << " " << c.span.first;
        if (got == 0) {
            EXPECT_EQ(ReadWords(kIntervals, before.size()), before) << "the table is not touched";
            EXPECT_EQ(ReadWords(kMaxX, 4),
                      (std::vector<uint32_t>{static_cast<uint32_t>(max_x), static_cast<uint32_t>(min_x), 30, 10}));
        }
    }
    // A table with nothing open: rejected, unless the table is 0 or the switch is set.
    const uint32_t closed = Table(stack, 0, 480, {});
    Place(v);
    EXPECT_EQ(ScanAsModelled(480, 3, closed, false, "closed"), 0u);
    EXPECT_EQ(ScanAsModelled(480, 3, 0, false, "no table"), 1u);
    WriteWords(kNoRejection, {0x3c8});
    EXPECT_EQ(ScanAsModelled(480, 3, closed, false, "the switch"), 1u);
}

TEST_F(ScanTest, TheGuardsWordsLieAboveTheSavedRegisters) {
    Place({{1.5f, 1.5f, 1}, {9.5f, 5.5f, 5}, {2.5f, 7.5f, 7}});
    PresetTable(16);
    ctx.ecx = 16;
    ctx.edx = 3;
    CallCdecl(kScan, {pointers, 0});
    ExpectGuardWordsAboveSavedRegisters(2, 0x1a52a0, -32);
}

// ---- child view frames ----

struct ChildTest : PassBlocksTest {
    void SetUp() override {
        PassBlocksTest::SetUp();
        // The projection's constants (distinctive values).
        WriteFloat(0x22f334, 0.4990234375f);
        WriteFloat(0x22f1d4, 1.0009765625f);
        WriteFloat(0x245820, -0.75f);
        WriteDouble(0x245818, 0.00872664626);
        WriteFloat(0x23e19c, 1.5f);
        WriteFloat(0x22a038, 0.046875f);
        area_stack = MakeStack(4096);
        // The view owner: its viewing actor's field of view and map scale, its frame drawer.
        owner = AllocData(256 + 8) + 4;
        actor = AllocData(2600 + 8) + 4;
        drawer = AllocData(16 + 8) + 4;
        WriteWords(owner + 48, {actor});
        WriteWords(owner + 92, {drawer});
        WriteWords(drawer, {AllocData(256)});
        WriteFloat(actor + 1396, 2.25f);
        WriteFloat(actor + 1400, 90.5f);
        parent = AllocData(364 + 8) + 4;
        for (uint32_t o = 0; o < 364; o += 4) WriteGuestU32(parent + o, 0x9A000000 + o);
        WriteWords(parent, {owner});
        WriteWords(parent + 28, {2});
        WriteWords(parent + 16, {0});
        WriteWords(parent + 168, {640, 480});
        // The plane, and after it words that are not the opening's frame: only four floats
        // are keys.
        plane = AllocData(32 + 8) + 4;
        Floats(plane, {0.25f, -0.5f, 0.75f, 12.5f});
        WriteWords(plane + 16, {0x9D000010, 0x9D000014, 0x9D000018, 0x9D00001C});
        coords = AllocData(48 + 8) + 4;
        for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(coords + 4 * k, 0xC0000000 + k);
        // The inverse and the projection as their models give them.
        Fake(kTransformFrame, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 inverses.push_back({c->ecx, a[0]});
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelCoords48TransformFrame(m, c->ecx, a[0]);
                 ApplyModelledWrites(w);
                 return a[0];
             }));
        Fake(kProjection, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({"scene_frame_compute_projection 0x83b70", c->ecx, {}});
                 projected.push_back({c->ecx, ReadGuestU32(c->ecx + 8), ReadGuestU32(c->ecx + 12),
                                      ReadGuestU32(parent + 16)});
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 std::vector<fm::ModelledCallee> inner;
                 fm::ModelSceneFrameComputeProjection(m, inner, c->ecx);
                 ApplyModelledWrites(w);
                 for (const auto& call : inner) calls.push_back({call.callee, call.self, call.args});
                 return 0u;
             }));
    }
    void Floats(uint32_t a, std::initializer_list<float> v) {
        for (float f : v) {
            WriteFloat(a, f);
            a += 4;
        }
    }
    uint32_t Rect(float x0, float y0, float x1, float y1) {
        const uint32_t r = AllocData(16 + 8) + 4;
        Floats(r, {x0, y0, x1, y1});
        return r;
    }
    uint32_t Area(int32_t lo, int32_t hi, const std::vector<std::pair<int32_t, Row>>& rows) {
        return Table(area_stack, lo, hi, rows);
    }
    uint32_t FindOrAdd(uint32_t area, uint32_t rect, uint32_t level = 0x1E7E1000, uint32_t key = 0x0000004B,
                       uint32_t zone = 0x20E00017, uint32_t word = 0xBF800000) {
        return CallStdcall(kChild, {parent, area, level, key, zone, word, plane, coords, rect});
    }
    // The call against the model on a view stack with room for the frame and its table (the
    // chunk requests have tests of their own): eax, the projection's calls, the new frame's
    // every word, the factors of a found one, and nothing else written, but for what the real
    // span tables do with the child's table (its record and the view stack's top).
    uint32_t FindOrAddAsModelled(uint32_t area, uint32_t rect, uint32_t level = 0x1E7E1000, uint32_t key = 0x0000004B,
                                 uint32_t zone = 0x20E00017, uint32_t word = 0xBF800000) {
        if (ReadGuestU32(kViewStack + 4) - ReadGuestU32(kViewStack) < 1024) {
            CallThiscall(kAllocChunk, kViewStack, {8192});
            chunk_calls.clear();
        }
        fm::FindOrAddChildInputs in;
        fm::ModelledRun want =
            fm::ModelViewFrameFindOrAddChild(parent, area, level, key, zone, word, plane, coords, rect, in);
        const uint32_t child = *want.eax;
        if (ReadGuestU32(kNoChildTables) == 0) {
            want.writes.Unknown({fm::ModelMemory{want.writes}.U32(child + 148), 32});
            want.writes.Unknown({kViewStack, 4});
        }
        std::vector<GuestRange> ranges{{parent - 4, 364 + 8}, {plane - 4, 32 + 8},   {coords - 4, 48 + 8},
                                       {owner - 4, 256 + 8},  {actor + 1392, 12},    {drawer - 4, 16 + 8},
                                       {kViewStack, 16},      {kNoChildTables, 4},   {0x22f334, 4},
                                       {0x22f1d4, 4},         {0x245818, 12},        {0x23e19c, 4},
                                       {0x22a038, 4}};
        if (rect != 0) ranges.push_back({rect - 4, 16 + 8});
        for (uint32_t c = ReadGuestU32(parent + 16); c != 0; c = ReadGuestU32(c + 12)) ranges.push_back({c, 364});
        const GuestSnapshot before = SnapshotGuest(ranges);
        calls.clear();
        const uint32_t eax = FindOrAdd(area, rect, level, key, zone, word);
        EXPECT_EQ(eax, child);
        EXPECT_TRUE(CallsAsModelled(
            calls, OnlyCalls(want.calls, {"scene_frame_compute_projection 0x83b70", "FrameDrawer slot 224"})));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return eax;
    }
    std::vector<Row> Rows(uint32_t table) {
        std::vector<Row> rows;
        for (int32_t y = static_cast<int32_t>(ReadGuestU32(table)); y < static_cast<int32_t>(ReadGuestU32(table + 4));
             ++y)
            rows.push_back(ReadRow(table, y));
        return rows;
    }
    std::vector<SeenCall> calls;
    std::vector<std::vector<uint32_t>> inverses, projected;
    uint32_t area_stack = 0, owner = 0, actor = 0, drawer = 0, parent = 0, plane = 0, coords = 0;
};

TEST_F(ChildTest, ANewChildIsMadeFromTheParentAndTheOpening) {
    // A sibling for another level, the last of the parent's children.
    const uint32_t sibling = AllocData(364 + 8) + 4;
    WriteWords(sibling + 4, {0x5EB11000});
    WriteWords(sibling + 12, {0});
    WriteWords(parent + 16, {sibling});
    const uint32_t area = Area(3, 6, {{3, {{10, 20}}}, {5, {{0, 4}, {30, 31}}}});
    const uint32_t rect = Rect(100.5f, 50.25f, 300.75f, 200.125f);
    const uint32_t child = FindOrAddAsModelled(area, rect);
    EXPECT_EQ(child % 8, 0u);
    EXPECT_EQ(ReadWords(child, 9),
              (std::vector<uint32_t>{owner, 0x1E7E1000, parent, sibling, 0, 0x4B, 0x20E00017, 3, 0xBF800000}));
    EXPECT_EQ(ReadGuestU32(parent + 16), child);
    // The inverse of the copied frame, then the projection on the filled and linked frame.
    EXPECT_EQ(inverses, (std::vector<std::vector<uint32_t>>{{child + 52, child + 100}}));
    EXPECT_EQ(projected, (std::vector<std::vector<uint32_t>>{{child, parent, sibling, child}}));
    // The table right after the frame on the view stack: built for no rows, then joined with
    // the area (which widens it from row 0).
    const uint32_t table = ReadGuestU32(child + 148);
    EXPECT_EQ(table, child + 368);
    EXPECT_EQ(ReadGuestU32(table + 16), kViewStack);
    EXPECT_EQ(Rows(table), (std::vector<Row>{{}, {}, {}, {{10, 20}}, {}, {{0, 4}, {30, 31}}}));
}

// Random rectangles and frames for new children and for the child found again, and factors
// at their ties (the stored one equal to the new one) and one and two f32 units either side.
TEST_F(ChildTest, RandomRectanglesAndTiedFactorsAgreeWithTheModel) {
    std::mt19937 rng(0x15a940);
    std::uniform_real_distribution<float> edge(-100, 800), axis(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        WriteGuestU32(parent + 16, 0);
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(coords + 4 * k, k < 3 ? edge(rng) : axis(rng));
        const auto random_rect = [&] {
            float e[4];
            for (float& v : e) v = edge(rng);
            return Rect(e[0], e[1], e[2], e[3]);
        };
        const uint32_t first_rect = random_rect(), first_area = Area(0, 2, {});
        const uint32_t child = FindOrAddAsModelled(first_area, first_rect);
        const uint32_t second_rect = random_rect(), second_area = Area(1, 3, {});
        FindOrAddAsModelled(second_area, second_rect);
        // Stored factors next to the ones the same rectangle gives again.
        const uint32_t rect = random_rect(), area = Area(0, 1, {});
        EXPECT_EQ(FindOrAddAsModelled(area, rect), child);
        for (uint32_t k = 0; k < 4; ++k)
            WriteFloat(child + 236 + 4 * k,
                       SeparatingInputs::StepF32(F(child + 236 + 4 * k), static_cast<int>(rng() % 5) - 2));
        FindOrAddAsModelled(Area(0, 1, {}), rect);
        if (HasFailure()) FAIL() << trial;
    }
}

// The frame and its table each ask for their size and the alignment when the chunk is full.
TEST_F(ChildTest, TheFrameAndItsTableAskForChunksOfTheirOwn) {
    WriteWords(kViewStack, {0, 0, 200, 0});
    const uint32_t area = Area(0, 1, {});
    chunk_calls.clear();
    FindOrAdd(area, 0);
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kViewStack, 372, 0x15aa4b}, {kViewStack, 40, 0x15aa8f}}));
    chunk_calls.clear();
    WriteGuestU32(parent + 16, 0);
    WriteWords(kViewStack, {0, 0, 4096, 0});
    FindOrAdd(area, 0);
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kViewStack, 372, 0x15aa4b}}));
}

// Equal keys, plane and zone give one child: the second opening's area joins its table and
// each factor becomes the larger of the stored and the new one (an unordered compare keeps
// the new one); nothing else is computed again.
TEST_F(ChildTest, EqualKeysGiveOneChildWithTheLargerFactors) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a[4], b[4];
    };
    const Case cases[] = {
        {{100, 50, 300, 200}, {90, 60, 310, 190}},     // wider left and right, narrower top and bottom
        {{100, 50, 300, 200}, {100, 50, 300, 200}},    // the same rectangle
        {{100, 50, 300, 200}, {150, 20, 250, 230}},    // narrower left and right, wider top and bottom
        {{100, 50, 300, 200}, {nan, 50, 300, nan}},    // a NaN factor replaces the stored one
        {{nan, 50, 300, 200}, {100, 50, 300, 200}},    // a stored NaN gives way
    };
    for (const Case& c : cases) {
        WriteGuestU32(parent + 16, 0);
        const uint32_t first_rect = Rect(c.a[0], c.a[1], c.a[2], c.a[3]),
                       second_rect = Rect(c.b[0], c.b[1], c.b[2], c.b[3]);
        const uint32_t child = FindOrAddAsModelled(Area(2, 4, {{2, {{5, 9}}}}), first_rect);
        const uint32_t view_top = ReadGuestU32(kViewStack);
        inverses.clear();
        EXPECT_EQ(FindOrAddAsModelled(Area(3, 7, {{3, {{7, 12}}}, {6, {{1, 2}}}}), second_rect), child);
        EXPECT_TRUE(inverses.empty() && calls.empty()) << "no second inverse or projection";
        EXPECT_EQ(ReadGuestU32(parent + 16), child);
        EXPECT_EQ(ReadGuestU32(child + 12), 0u);
        EXPECT_EQ(Rows(ReadGuestU32(child + 148)), (std::vector<Row>{{}, {}, {{5, 9}}, {{7, 12}}, {}, {}, {{1, 2}}}));
        EXPECT_GT(ReadGuestU32(kViewStack), view_top) << "the joined table grows on the view stack";
    }
}

// Any key that differs gives a new child at the head of the parent's children; a plane
// component that is NaN never matches, while +0 and -0 do.
TEST_F(ChildTest, AnyKeyThatDiffersGivesANewChild) {
    struct Case {
        const char* what;
        uint32_t level, key, zone, plane_word, first_value, second_value, parent_word;
        bool same;
    };
    const uint32_t nan = 0x7FC00000, level = 0x1E7E1000, key = 0x4B, zone = 0x20E00017;
    const uint32_t half = W(-0.5f);
    const Case cases[] = {
        {"all equal", level, key, zone, 1, half, half, 0, true},
        {"level", level + 4, key, zone, 1, half, half, 0, false},
        {"key", level, key + 1, zone, 1, half, half, 0, false},
        {"zone", level, key, zone ^ 0x100, 1, half, half, 0, false},
        {"distance", level, key, zone, 3, W(12.5f), W(12.5000019f), 0, false},
        {"normal", level, key, zone, 0, W(0.25f), W(0.2500001f), 0, false},
        {"NaN component", level, key, zone, 2, nan, nan, 0, false},
        {"zero of either sign", level, key, zone, 1, 0, 0x80000000, 0, true},
        {"a child of another parent", level, key, zone, 1, half, half, 0x0DD9A4E7, false},
    };
    for (const Case& c : cases) {
        WriteGuestU32(parent + 16, 0);
        Floats(plane, {0.25f, -0.5f, 0.75f, 12.5f});
        WriteGuestU32(plane + 4 * c.plane_word, c.first_value);
        const uint32_t first = FindOrAddAsModelled(Area(0, 1, {}), 0);
        if (c.parent_word != 0) WriteGuestU32(first + 8, c.parent_word);
        WriteGuestU32(plane + 4 * c.plane_word, c.second_value);
        const uint32_t second = FindOrAddAsModelled(Area(0, 1, {}), 0, c.level, c.key, c.zone);
        if (c.same) {
            EXPECT_EQ(second, first) << c.what;
        } else {
            EXPECT_NE(second, first) << c.what;
            EXPECT_EQ(ReadGuestU32(parent + 16), second) << c.what;
            EXPECT_EQ(ReadGuestU32(second + 12), first) << c.what;
        }
    }
}

// Without a rectangle a new child keeps the factors the projection computed, and a found one
// keeps its own.
TEST_F(ChildTest, WithoutARectangleTheFactorsStay) {
    const uint32_t child = FindOrAddAsModelled(Area(0, 1, {}), 0);
    Floats(child + 236, {0.5f, 0.25f, 0.125f, 0.0625f});
    EXPECT_EQ(FindOrAddAsModelled(Area(0, 1, {}), 0), child);
    EXPECT_EQ(ReadWords(child + 236, 4), (std::vector<uint32_t>{W(0.5f), W(0.25f), W(0.125f), W(0.0625f)}));
}

// With the class static 0x4753d4 set no table is built, merged or stored.
TEST_F(ChildTest, TheSwitchLeavesTheTablesAlone) {
    WriteWords(kNoChildTables, {1});
    const uint32_t child = FindOrAddAsModelled(Area(0, 2, {{0, {{1, 5}}}}), 0);
    EXPECT_EQ(ReadGuestU32(child + 148), 0xCDCDCDCDu);
    EXPECT_EQ(ReadGuestU32(kViewStack), child + 364);
    const uint32_t table = Table(MakeStack(512), 0, 2, {{1, {{3, 4}}}});
    WriteGuestU32(child + 148, table);
    const uint32_t area = Area(0, 2, {{0, {{1, 5}}}}), rect = Rect(1, 2, 3, 4);
    EXPECT_EQ(FindOrAddAsModelled(area, rect), child);
    EXPECT_EQ(Rows(table), (std::vector<Row>{{}, {{3, 4}}}));
}

TEST_F(ChildTest, TheGuardsWordsLieAboveTheSavedRegisters) {
    FindOrAdd(Area(0, 1, {}), 0);
    ExpectGuardWordsAboveSavedRegisters(9, 0x1a5290, -24);
}

// ---- visible actors ----

struct VisibleTest : PassBlocksTest {
    static constexpr uint32_t kPass = 0x07C0FFEE, kOldHead = 0x0BADBEEF;
    void SetUp() override {
        PassBlocksTest::SetUp();
        renderer = AllocData(524 + 8) + 4;
        WriteWords(renderer + 48, {kOldHead});
        frame = AllocData(364 + 8) + 4;
        model = AllocData(512 + 8) + 4;
        leaves = AllocData(20 * 8 + 8) + 4;
        leaf_actors = AllocData(4 * 256 + 8) + 4;
        heads = AllocData(4 * 8 + 8) + 4;
        for (uint32_t l = 0; l < 8; ++l) WriteWords(heads + 4 * l, {0});  // no ready-made records
        WriteWords(model + 288, {leaves});
        WriteWords(model + 300, {leaf_actors});
        WriteWords(kReadyMade, {heads});
        WriteWords(kCounter, {kPass});
        for (uint32_t l = 0; l < 8; ++l) WriteWords(leaves + 20 * l + 8, {0xFFFFFFFF});
        Origin(0, 0, 0);
        // A view frame of its own: axes that turn the view-space points.
        for (uint32_t k = 0; k < 9; ++k) WriteFloat(frame + 64 + 4 * k, 0.0625f * static_cast<float>(k + 3) - 0.5f);
        // Planes that cull nothing.
        for (uint32_t p = 0; p < 4; ++p) Plane(p, 0, 0, 1, -1e30f);
        // The view-space point as the transform's model gives it.
        Fake(kTransformPoint, [this](GuestContext* c) {
            const std::vector<uint32_t> a = ReadWords(c->esp + 4, 3);
            calls.push_back({"vector3_transform_point_by_coords48 0x1c280", 0, a});
            ModelledWrites w;
            fm::ModelMemory m{w};
            fm::ModelVector3TransformPointByCoords48(m, a[0], a[1], a[2]);
            ApplyModelledWrites(w);
            c->esp += 4;
        });
    }
    void Origin(float x, float y, float z) {
        WriteFloat(frame + 52, x);
        WriteFloat(frame + 56, y);
        WriteFloat(frame + 60, z);
    }
    void Plane(uint32_t p, float a, float b, float c, float d) {
        const uint32_t at = frame + 300 + 16 * p;
        WriteFloat(at, a);
        WriteFloat(at + 4, b);
        WriteFloat(at + 8, c);
        WriteFloat(at + 12, d);
    }
    uint32_t Actor(float x, float y, float z, uint8_t size, uint32_t stamp = 0, uint32_t a = 0) {
        if (a == 0) a = NewActor();
        WriteGuestU32(a + 600, stamp);
        WriteFloat(a + 620, x);
        WriteFloat(a + 624, y);
        WriteFloat(a + 628, z);
        GuestPtr(a + 1010)[0] = size;
        return a;
    }
    uint32_t NewActor() {
        const uint32_t a = AllocData(1016 + 8) + 4;
        actors.push_back(a);
        return a;
    }
    // The leaf's actors from index `first` of the leaf-actor array on, ended by 0.
    void Leaf(uint32_t leaf, uint32_t first, const std::vector<uint32_t>& list) {
        WriteWords(leaves + 20 * leaf + 8, {first});
        for (uint32_t i = 0; i < list.size(); ++i) WriteGuestU32(leaf_actors + 4 * (first + i), list[i]);
        WriteGuestU32(leaf_actors + 4 * (first + static_cast<uint32_t>(list.size())), 0);
    }
    void Collect(uint32_t leaf) { CallThiscall(kCollect, renderer, {frame, model, leaf}); }
    // The collection against its model on a second stack with room for the records (the
    // chunk requests have tests of their own): the transforms it calls, the records, stamps
    // and the list head it writes, and nothing else.
    void CollectAsModelled(uint32_t leaf) {
        if (ReadGuestU32(kSecondStack + 4) - ReadGuestU32(kSecondStack) < 24 * 64) {
            CallThiscall(kAllocChunk, kSecondStack, {8192});
            chunk_calls.clear();
        }
        const fm::ModelledRun want = fm::ModelActorListCollectVisible(renderer, frame, model, leaf);
        std::vector<GuestRange> ranges{{renderer - 4, 524 + 8},      {frame - 4, 364 + 8},    {model - 4, 512 + 8},
                                       {leaves - 4, 20 * 8 + 8},     {leaf_actors - 4, 4 * 256 + 8},
                                       {heads - 4, 4 * 8 + 8},       {kSecondStack, 16},      {kCounter, 4},
                                       {kReadyMade, 4},              {kRadiusAddress, 4},     {kMarginAddress, 4}};
        for (uint32_t a : actors) ranges.push_back({a - 4, 1016 + 8});
        for (uint32_t r : ready_made) ranges.push_back({r - 4, 24 + 8});
        const GuestSnapshot before = SnapshotGuest(ranges);
        calls.clear();
        Collect(leaf);
        EXPECT_TRUE(CallsAsModelled(calls, want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }
    uint32_t ReadyMade(uint32_t actor, uint32_t flag, uint32_t next) {
        const uint32_t r = AllocData(24 + 8) + 4;
        WriteWords(r, {0x41A00001, 0x41A00002, 0x41A00003, actor, next, flag});
        ready_made.push_back(r);
        return r;
    }
    // The records from the head, each {actor, flag}, and their view-space words.
    std::vector<std::vector<uint32_t>> Records() {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t r = ReadGuestU32(renderer + 48); r != kOldHead && out.size() < 500; r = ReadGuestU32(r + 16)) {
            EXPECT_EQ(r % 8, 0u);
            out.push_back(ReadWords(r, 6));
        }
        return out;
    }
    std::vector<SeenCall> calls;
    std::vector<uint32_t> actors, ready_made;
    uint32_t renderer = 0, frame = 0, model = 0, leaves = 0, leaf_actors = 0, heads = 0;
};

// Random leaves of actors around the eye: each actor not yet met is stamped; those kept by
// the sphere and the four side planes get a record, newest first.
TEST_F(VisibleTest, RandomLeavesAgreeWithTheModel) {
    std::mt19937 rng(0x15c620);
    std::uniform_real_distribution<float> place(-200, 200), unit(-1, 1), distance(-150, 150);
    int kept_total = 0, culled_total = 0;
    std::vector<uint32_t> pool;
    for (int i = 0; i < 30; ++i) pool.push_back(NewActor());
    for (int trial = 0; trial < 60; ++trial) {
        WriteGuestU32(renderer + 48, kOldHead);
        const float eye[3] = {place(rng), place(rng), place(rng)};
        Origin(eye[0], eye[1], eye[2]);
        for (uint32_t p = 0; p < 4; ++p) {
            const float n[4] = {unit(rng), unit(rng), unit(rng),
                                trial % 10 == 3 && p == 2 ? std::nanf("") : distance(rng)};
            Plane(p, n[0], n[1], n[2], n[3]);
        }
        std::vector<uint32_t> list;
        int unmet = 0;
        for (int i = 0; i < 30; ++i) {
            const uint8_t size = static_cast<uint8_t>(i % 6 == 0 ? rng() % 256 : rng() % 12);
            const bool met = rng() % 8 == 0;
            const float x = place(rng), y = place(rng), z = place(rng);
            list.push_back(Actor(x, y, z, size, met ? kPass : kPass - 1, pool[static_cast<size_t>(i)]));
            unmet += !met;
        }
        Leaf(3, 5 + static_cast<uint32_t>(trial % 4), list);
        CollectAsModelled(3);
        for (uint32_t a : list) EXPECT_EQ(ReadGuestU32(a + 600), kPass);
        const int kept = static_cast<int>(Records().size());
        kept_total += kept;
        culled_total += unmet - kept;
        if (HasFailure()) FAIL() << trial;
    }
    EXPECT_GT(kept_total, 300);
    EXPECT_GT(culled_total, 300);
}

// The sphere test and the plane margin at their ties and one and two f32 units either side:
// the squared distance against the squared radius (both unrounded), and the signed distance
// (a product of the generator's within half an f32 unit of the margin) against the margin.
TEST_F(VisibleTest, DistancesAndMarginsAtTheirNeighboursAgreeWithTheModel) {
    SeparatingInputs in(0x15c772);
    SCOPED_TRACE(in.seed);
    for (int trial = 0; trial < 200; ++trial) {
        WriteGuestU32(renderer + 48, kOldHead);
        for (uint32_t p = 0; p < 4; ++p) Plane(p, 0, 0, 1, -1e30f);
        const uint8_t size = static_cast<uint8_t>(in.Index(8));
        const double s = size + 1;
        // The eye at the origin, the actor on the x axis at the radius's neighbours.
        const uint32_t a = Actor(in.NearF32(R(s * kRadiusStep)), 0, 0, size, kPass - 1);
        // An actor outside the sphere whose signed distance x * n - 0 lies near the margin.
        const auto [x, n] = in.ProductNear(R(s * kMarginStep), in.Coin());
        const uint32_t b = Actor(x, 0, 0, size, kPass - 1);
        Plane(in.Index(4), n, 0, 0, 0);
        Leaf(2, 0, {a, b});
        CollectAsModelled(2);
        if (HasFailure()) FAIL() << trial;
    }
}

// One actor against one plane (the others pass): the eye inside or on the sphere skips the
// planes; a plane culls below the margin (size class + 1 times its constant, not the
// radius), not at it, nor when unordered.
TEST_F(VisibleTest, TheSphereAndTheMarginDecide) {
    struct Case {
        const char* what;
        float x;
        uint8_t size;
        float plane_distance;
        bool kept;
    };
    // Size class 1: radius 13.5, margin -5.25. The plane x >= d.
    const Case cases[] = {
        {"eye inside", 5, 1, 100, true},
        {"eye on the sphere", 13.5f, 1, 100, true},
        {"just outside", 13.5000010f, 1, 100, false},
        {"at the margin", 20, 1, 25.25f, true},
        {"below the margin", 20, 1, 26, false},
        {"between the margin and minus the radius", 20, 1, 30, false},
        {"at a larger class's margin", 45, 5, 60.75f, true},
        {"below a larger class's margin", 45, 5, 61, false},
        {"unordered", 20, 1, std::nanf(""), true},
    };
    for (const Case& c : cases) {
        WriteGuestU32(renderer + 48, kOldHead);
        Plane(1, 1, 0, 0, c.plane_distance);
        const uint32_t a = Actor(c.x, 0, 0, c.size);
        Leaf(0, 0, {a});
        CollectAsModelled(0);
        EXPECT_EQ(Records().size(), c.kept ? 1u : 0u) << c.what;
    }
}

// An actor listed in two leaves gets one record per pass, as does one a ready-made record
// names after it was met; the ready-made records with a non-zero flag are copied (location,
// actor and flag), a leaf without actors still has its ready-made list walked.
TEST_F(VisibleTest, EachActorOncePerPassFromLeavesAndReadyMadeLists) {
    const uint32_t a = Actor(30, 0, 0, 0), b = Actor(0, 40, 0, 0), c = Actor(0, 0, 50, 0), d = Actor(60, 0, 0, 0),
                   e = Actor(70, 0, 0, 0), f = Actor(80, 0, 0, 0);
    Leaf(1, 0, {a, b});
    Leaf(2, 3, {b, c});
    const uint32_t r3 = ReadyMade(e, 0, 0), r2 = ReadyMade(b, 1, r3), r1 = ReadyMade(d, 7, r2);
    WriteWords(heads + 8, {r1});
    WriteWords(heads + 16, {ReadyMade(f, 1, 0)});
    Collect(1);
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kSecondStack, 32, 0x15c772}}));
    CollectAsModelled(2);
    CollectAsModelled(4);
    const auto records = Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], (std::vector<uint32_t>{0x41A00001, 0x41A00002, 0x41A00003, f, records[0][4], 1}));
    EXPECT_EQ(records[1], (std::vector<uint32_t>{0x41A00001, 0x41A00002, 0x41A00003, d, records[1][4], 7}));
    EXPECT_EQ(records[2][3], c);
    EXPECT_EQ(records[3][3], b);
    EXPECT_EQ(records[4][3], a);
    EXPECT_EQ(ReadGuestU32(e + 600), 0u) << "a record with flag 0 is passed over";
    EXPECT_EQ(ReadGuestU32(d + 600), kPass);
}

TEST_F(VisibleTest, AReadyMadeRecordAsksForItsOwnChunk) {
    WriteWords(heads + 4, {ReadyMade(Actor(0, 0, 0, 0), 1, 0)});
    WriteWords(ready_made.back(), {1, 2, 3});
    Collect(1);
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kSecondStack, 32, 0x15c838}}));
}

// ---- the sphere test ----

struct SphereTest : PassBlocksTest {
    // The test against its model: eax, and nothing written (only eax changes).
    uint32_t Test(uint32_t record, uint32_t count, uint32_t normals) {
        const fm::ModelledRun want = fm::ModelSphereWithinPlanes(record, count, normals);
        const GuestSnapshot before = SnapshotGuest({{r - 4, 24 + 8}, {actor + 1004, 12}, {normals - 4, 12 * 32 + 8},
                                                    {kRadiusAddress, 4}});
        PrepareCall({normals});
        ctx.esi = record;
        ctx.edi = count;
        ctx.ecx = 0xC1C1C1C1;
        ctx.edx = 0xD2D2D2D2;
        LookupGuestFunction(kSphere)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4) << "the caller removes the argument";
        EXPECT_EQ(ctx.esi, record);
        EXPECT_EQ(ctx.edi, count);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ecx, 0xC1C1C1C1u);
        EXPECT_EQ(ctx.edx, 0xD2D2D2D2u);
        EXPECT_EQ(ctx.eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return ctx.eax;
    }
    uint32_t Record(float x, float y, float z, uint8_t size) {
        if (r == 0) {
            r = AllocData(24 + 8) + 4;
            actor = AllocData(1016 + 8) + 4;
        }
        GuestPtr(actor + 1010)[0] = size;
        WriteFloat(r, x);
        WriteFloat(r + 4, y);
        WriteFloat(r + 8, z);
        WriteWords(r + 12, {actor, 0x0E0E0E0E, 0x0F0F0F0F});
        return r;
    }
    uint32_t Normals() { return AllocData(12 * 32 + 8) + 4; }
    uint32_t r = 0, actor = 0;
};

TEST_F(SphereTest, RandomPointsAgreeWithTheModel) {
    std::mt19937 rng(0x15b110);
    std::uniform_real_distribution<float> coord(-60, 60), unit(-1, 1);
    const uint32_t normals = Normals();
    int outside = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const uint8_t size = static_cast<uint8_t>(rng() % 8);
        const float point[3] = {coord(rng), coord(rng), coord(rng)};
        const uint32_t record = Record(point[0], point[1], point[2], size);
        const int32_t count = static_cast<int32_t>(rng() % 34) - 1;
        for (uint32_t i = 0; i < 32; ++i)
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(normals + 12 * i + 4 * k, unit(rng));
        outside += Test(record, static_cast<uint32_t>(count), normals) == 0 ? 1 : 0;
        if (HasFailure()) FAIL() << trial;
    }
    EXPECT_GT(outside, 400);
}

// Points whose dot product with a normal has two large terms that cancel (the order of the
// sum decides against the radius), and dot products at the radius's neighbours.
TEST_F(SphereTest, SeparatingPointsAgreeWithTheModel) {
    SeparatingInputs in(0x15b111);
    SCOPED_TRACE(in.seed);
    const uint32_t normals = Normals();
    for (int trial = 0; trial < 400; ++trial) {
        const uint8_t size = static_cast<uint8_t>(in.Index(8));
        std::vector<float> p(3), n(3);
        if (trial % 2 == 0) {
            std::tie(p, n) = in.CancellingDot(3);
        } else {
            for (int k = 0; k < 3; ++k) n[k] = k == 0 ? 1.0f : 0.0f;
            p = {in.NearF32(R((size + 1) * static_cast<double>(kRadiusStep))), in.Ordinary(), in.Ordinary()};
        }
        const uint32_t record = Record(p[0], p[1], p[2], size);
        for (uint32_t k = 0; k < 3; ++k) WriteFloat(normals + 4 * k, n[k]);
        Test(record, 1, normals);
        if (HasFailure()) FAIL() << trial;
    }
}

// The radius is stored as f32 before the comparisons: with the radius constant 0.1, class 2
// gives 3 x 0.1f, which rounds up to f32; a point at that f32 value passes, one ulp further
// does not. Without planes the result is 1.
TEST_F(SphereTest, TheRadiusIsComparedAsStoredAndEqualPasses) {
    WriteFloat(kRadiusAddress, 0.1f);
    const double exact = 3 * static_cast<double>(0.1f);
    const float stored = R(exact);
    ASSERT_GT(static_cast<double>(stored), exact);
    const uint32_t normals = Normals();
    WriteWords(normals, {W(0.0f), W(0.0f), W(0.0f), W(1.0f), W(0.0f), W(0.0f)});
    EXPECT_EQ(Test(Record(stored, 0, 0, 2), 2, normals), 1u);
    EXPECT_EQ(Test(Record(std::nextafter(stored, 1.0f), 0, 0, 2), 2, normals), 0u);
    EXPECT_EQ(Test(Record(std::nanf(""), 0, 0, 2), 2, normals), 1u);
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) EXPECT_EQ(Test(Record(99, 0, 0, 2), count, normals), 1u);
}
}  // namespace TW_TEST_FILE_ID

// The BSP view pass over a hand-built model: nodes, surfaces, boxes and zone records written
// into guest memory from small specs, a renderer whose box test (slot 136) answers scripted
// rectangles and whose child-view slot (108) records, a viewing actor, render interface and
// node items that record, and fakes of the polygon build (scripted vertex lists), the row
// scan (a scripted screen box per node), the leaf actors, the sphere test, the frame
// routines (each a distinctive formula, so that a frame taken from the wrong place shows),
// the world actor, the script lookup, the table square root, the log and the stack slot
// reserve. The row span
// tables, the 64-bit shift, the vector routines, the frame mirror, the row-list copy and the
// memory-stack pushes are the real ones.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "bsp_view_pass_model.h"
#include "coords48_transform_by_coords48_model.h"
#include "coords48_transform_frame_model.h"
#include "memory_stack_fixture.h"
#include "vector3_transform_direction_by_coords48_model.h"

namespace bsp_pass_test {
using namespace view_render_test;

constexpr uint32_t kPass = 0x15c890, kPassFailedBoxTrace = 0x15cf1d, kCast1484 = 0x15b620;
constexpr uint32_t kBuild = 0x15b7d0, kScan = 0x15ae40, kSphere = 0x15b110, kCollect = 0x15c620,
                   kLogf = 0x2f910, kWorldCast = 0x5bb00, kTransformFrame = 0x51e70, kTransformedCopy = 0xebbb0,
                   kTransformBy = 0x1c3f0, kUnrotate = 0x1c7f0, kPlaneTransform = 0x10c370, kFindFunction = 0x37290,
                   kRsqrt = 0x146fc0, kMirror = 0x1588a0, kConstruct = 0x162620, kSlotReserve = 0x66fc0;
constexpr uint32_t kRegister3428 = 0xc9f10, kLink3428 = 0xcbff0, kRegister1664 = 0x72600, kLink1664 = 0x7bb90,
                   kRegister1484 = 0x72000, kLink1484 = 0x7ba80;
constexpr uint32_t kClass3428 = 0x448bc0, kClass1664 = 0x447fac, kClass1484 = 0x447f8c, kPackageText = 0x230498;
constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0;
constexpr uint32_t kEditSwitch = 0x2c512c, kNodeLists = 0x4753a0, kCounter = 0x4753bc, kTraceSwitch = 0x4753e0,
                   kTraceNode = 0x29b090, kNoOcclusion = 0x4753e4, kSkip20 = 0x4753e8, kFrameCounter = 0x4753f8,
                   kLogDevice = 0x296190, kScriptName = 0x448610, kNormals = 0x4758b8, kNormalsInit = 0x475a38;
constexpr uint32_t kMaxX = 0x46c8a0, kMinX = 0x46c8a4, kEndRow = 0x46c8a8, kFirstRow = 0x46c8ac,
                   kIntervals = 0x46c8b0;
constexpr uint32_t kVertexGlobals = 0x472370;
constexpr uint32_t kFileText = 0x25d978, kNodeCountText = 0x25dcdc, kWord140Text = 0x25dcac;
constexpr uint32_t kTraceNoZone = 0x25dc50, kTraceBoxTest = 0x25aca4, kTraceBoxFailed = 0x25ac88,
                   kTraceNoOverlap = 0x25dc10, kTraceSide = 0x25ac28;
constexpr uint32_t kToleranceAt = 0x22a038, kFrontFactorAt = 0x22f1d4, kBackFactorAt = 0x23120c;
constexpr float kTolerance = 0.0390625f, kFrontFactor = 1.375f, kBackFactor = -1.625f;
constexpr float kTime = 417.3125f;
constexpr uint32_t kMirrored = 0xBF800000u, kOne = 0x3F800000u;
constexpr int32_t kRows = 8, kColumns = 16;
// The pass's frame as its entry inside the walk finds it (ebp - n): the renderer, the
// model, the current record and node, and the bottom of the locals.
// Run() calls the pass with its frame at kPassEbp.
constexpr uint32_t kSlotRenderer = 20, kSlotModel = 24, kSlotRecord = 88, kSlotNode = 92, kFrameBottom = 2592;
constexpr uint32_t kPassEbp = 0x03F00000 - 12, kZoneTables = kPassEbp - kFrameBottom;

inline float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }

constexpr uint32_t kSineTable = 0x2c521c, kRsqrtMantissas = 0x45ca48, kRsqrtExponents = 0x45b248;

// A CoordsFrame in guest memory, and one written back.
inline models::Frame48 FrameAt(uint32_t a) { return models::ReadFrame48(models::ModelMemory{}, a); }
inline void PutFrame(uint32_t a, const models::Frame48& f) {
    const models::Vec3f parts[4] = {f.o, f.x, f.y, f.z};
    for (uint32_t v = 0; v < 4; ++v) {
        WriteGuestU32(a + 12 * v, W(parts[v].x));
        WriteGuestU32(a + 12 * v + 4, W(parts[v].y));
        WriteGuestU32(a + 12 * v + 8, W(parts[v].z));
    }
}
inline std::vector<uint32_t> FrameWords(const models::Frame48& f) {
    const models::Vec3f parts[4] = {f.o, f.x, f.y, f.z};
    std::vector<uint32_t> w;
    for (const models::Vec3f& v : parts) w.insert(w.end(), {W(v.x), W(v.y), W(v.z)});
    return w;
}
// coords48_transformed_copy and coords48_transform_by_coords48: A transformed by B (the
// origin as a point, the axes as directions), as their descriptions give them.
inline models::Frame48 TransformedCopy(models::Frame48 a, const models::Frame48& b) {
    models::ModelCoords48TransformByCoords48(a, b);
    return a;
}
// plane_transform_by_coords48 as its description gives it: n' = the normal's direction
// through the frame, o' = the frame's origin likewise (each an f32 vector the routine stores),
// w' = w - ((n'.z o'.z) + ((n'.y o'.y) + (n'.x o'.x))).
inline std::array<float, 4> PlaneThroughFrame(const std::array<float, 4>& plane, const models::Frame48& f) {
    const models::Vec3f n = models::ModelVector3TransformDirectionByCoords48(f, {plane[0], plane[1], plane[2]});
    const models::Vec3f o = models::ModelVector3TransformDirectionByCoords48(f, f.o);
    const double dot = static_cast<double>(n.z) * o.z + (static_cast<double>(n.y) * o.y + static_cast<double>(n.x) * o.x);
    return {n.x, n.y, n.z, static_cast<float>(plane[3] - dot)};
}

// A node: its plane is (normal, distance) with the distance chosen so that the view origin's
// side value is d; the rest as BspNode has it.
struct NodeSpec {
    float d = 2.0f;
    uint64_t zones = ~0ull;
    int32_t surface = 0;
    int32_t back = -1, front = -1, coplanar = -1, box = -1;
    uint8_t back_zone = 0, front_zone = 0, cut = 4, flags = 0;
    int32_t back_leaf = -1, front_leaf = -1;
    float normal[3] = {0.5f, -0.25f, 1.0f};
};
struct SurfaceSpec {
    uint32_t flags = 0;
    uint32_t material = 0;
};
// The screen box the row scan gives a node's polygon, columns [x0, x1) of rows [y0, y1).
struct ScanBox {
    int32_t x0 = 2, y0 = 1, x1 = 12, y1 = 6;
    bool rejected = false;
};
struct Call {
    uint32_t return_address;
    std::vector<uint32_t> args;
    bool operator==(const Call&) const = default;
};
struct ChildCall {
    std::vector<uint32_t> args;           // the nine arguments
    std::vector<Row> area;                // the area's rows, first row up
    int32_t area_first = 0;
    std::vector<uint32_t> plane, coords;  // the clip plane and the frame they point at
    std::vector<float> rect;              // the rectangle, or empty for 0
    uint32_t return_address = 0;
};
}  // namespace bsp_pass_test

class BspPassTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    using Call = bsp_pass_test::Call;
    using ChildCall = bsp_pass_test::ChildCall;
    using NodeSpec = bsp_pass_test::NodeSpec;
    using SurfaceSpec = bsp_pass_test::SurfaceSpec;
    using ScanBox = bsp_pass_test::ScanBox;

    void SetUp() override;

    // Writes the model, the view and the node item table from the specs (once, before the
    // first pass; later passes reuse them).
    void Build();
    uint32_t Run();
    uint32_t Node(uint32_t i) const { return ReadGuestU32(model + 88) + 72 * i; }
    uint32_t ZoneRecord(uint32_t z) const { return model + 332 + 24 * z; }
    // Vertex records at distinctive places with the given positions and +24 words.
    std::vector<uint32_t> MakeVertices(const std::vector<std::array<float, 3>>& points,
                                       const std::vector<int32_t>& words);
    // A node item whose slots 0 and 4 record into seen and opened.
    uint32_t AddNodeItem(uint32_t node, bool second_list);
    // An actor of class `klass` (its +36).
    uint32_t MakeActor(uint32_t size, uint32_t klass);
    // A class record whose super is `super`.
    uint32_t MakeClass(uint32_t super = 0);
    // The draw items of ViewFrame list k, head first.
    std::vector<uint32_t> Items(uint32_t k) const;
    // A table's rows as lists of spans, first row up.
    static std::vector<Row> Rows(uint32_t table);
    // The nodes whose polygons were built, in order.
    std::vector<uint32_t> BuiltNodes() const;
    // The formats of the trace lines written, in order.
    std::vector<uint32_t> TraceFormats() const;

    std::vector<NodeSpec> nodes;
    std::vector<SurfaceSpec> surfaces{1};
    std::map<uint32_t, uint32_t> box_visible;               // box index -> answer (default 1)
    std::map<uint32_t, std::vector<float>> box_rects;       // box index -> rectangle written
    std::map<uint32_t, ScanBox> scan_boxes;                 // node -> its screen box
    std::map<uint32_t, std::vector<uint32_t>> polygons;     // node -> vertex records (default: four)
    std::map<uint32_t, std::vector<uint32_t>> leaf_actors;  // leaf -> actors listed by the collection
    std::set<uint32_t> sphere_accepts;                      // actors the sphere test accepts
    float origin[3] = {2.5f, -1.25f, 0.75f};

    uint32_t renderer = 0, render = 0, owner = 0, viewer = 0, viewer_zone = 0, frame = 0, level = 0, world = 0,
             model = 0, view_table = 0, view_stack = 0, node_lists = 0, viewer_vtable = 0;
    uint32_t viewer_class = 0, class3428 = 0, class1664 = 0, class1484 = 0;

    // Recorded calls.
    std::vector<Call> builds;                  // {node, out word, flags}
    std::vector<std::vector<uint32_t>> scans;  // {H, n, table, the vertex list at the scan...}
    std::vector<Call> box_tests;               // {frame, box, table, rect}
    std::vector<ChildCall> children;
    std::vector<Call> seen, opened;            // {item, owner, frame, node, outside} / {item, ..., table, node, visible}
    std::vector<Call> collects;                // {frame, model, leaf}
    std::vector<Call> spheres;                 // {record, count, normals}
    std::vector<Call> logs;                    // {device, format, two words}
    std::vector<Call> zone_queries, surface_filters, exemption_queries, world_casts, script_runs, finds;
    std::vector<Call> slot_reserves;           // {size, stack, count, alignment}
    std::vector<float> rsqrt_arguments;
    uint32_t surface_filter_answer = 1, zone_query_answer = 0;
    uint32_t last_built = 0;

private:
    void InstallFakes();
    bool built_ = false;
};

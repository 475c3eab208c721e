// The collision model's node tree as its queries read it: the model's tree fields, the
// 72-byte nodes and the inline zone entries, the hull query record in its point and segment
// forms, the image's constants, the scratch globals of the line and hit walks, and the
// walks' guard against bad trees.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::bsp {
// The model object's tree fields.
constexpr uint32_t kModelBox = 40, kModelPolygonList = 84, kModelNodes = 88, kModelNodeCount = 92,
                   kModelHullIndexList = 276, kModelRootState = 312, kModelZoneCount = 328, kModelZones = 332;
constexpr uint32_t kZoneBytes = 24, kZoneActor = 0;
// A node: its plane (normal, w) at +0, the side-s child link, zone byte and leaf at
// +36 + 4s, +56 + s and +60 + 4s; side 0 is the back, side 1 the front.
constexpr uint32_t kNodeBytes = 72, kNodeW = 12, kNodeChild = 36, kNodeHullList = 48, kNodeZone = 56,
                   kNodeCountByte = 58, kNodeFlags = 59, kNodeLeaf = 60;
constexpr uint32_t kNoNode = 0xFFFFFFFF;
// The node flags that keep a node from ever switching the state.
constexpr uint32_t kNeverSwitches = 0x21;

// The check result (a CheckResult).
constexpr uint32_t kResultActor = 4, kResultLocation = 8, kResultNormal = 20, kResultPrimitive = 32,
                   kResultTime = 36, kResultItem = 40;
// A coordinate frame: origin, X, Y, Z axes; 48 bytes. A box: min, max, the valid byte; 28.
constexpr uint32_t kFrameBytes = 48, kFrameAxisX = 12, kFrameAxisY = 24, kFrameAxisZ = 36;
constexpr uint32_t kBoxMax = 12, kBoxValid = 24, kBoxBytes = 28;
constexpr uint32_t kPlaneBytes = 16;
// The owner's frame: virtual slot 40, this-call (48-byte buffer), eax = the frame.
constexpr uint32_t kOwnerFrameSlot = 40;

// The hull query. Point form: the box centre at +1412, the best contact distance at +1424.
// Segment form: the entry normal at +80, the enter and exit fractions at +120 and +124,
// the end point E at +1412, the start S at +1424, E - S at +1436, its length at +1448 and
// the hit flag at +1452.
constexpr uint32_t kQueryResult = 0, kQueryModel = 4, kQueryOwner = 8, kQueryFrame = 12, kQueryExtent = 60,
                   kQueryMask = 72, kQueryPlaneCount = 76, kQueryEntryNormal = 80, kQueryBox = 92,
                   kQueryEnter = 120, kQueryExit = 124, kQueryPlanes = 128, kQueryCodes = 1152,
                   kQueryList = 1408, kQueryCentre = 1412, kQueryBest = 1424, kQueryEnd = 1412,
                   kQueryStart = 1424, kQueryDelta = 1436, kQueryLength = 1448, kQueryHit = 1452;
constexpr uint32_t kQueryBytes = 1456;
constexpr uint32_t kMaxHullPlanes = 64;
constexpr uint32_t kReversedPlane = 0x40000000, kPlaneIndexMask = 0x3FFFFFFF;

// f32 constants of the image.
constexpr uint32_t kSideThreshold = 0x22a038;   // T: every sign test and the axes' off components
constexpr uint32_t kUnitNumerator = 0x22f1d4;   // c of the normalising steps, the upper time bound
constexpr uint32_t kHitFrontThreshold = 0x2541ac, kHitBackThreshold = 0x2456ec;
constexpr uint32_t kContactScale = 0x2542b4, kParallelLimit = 0x254234;
constexpr uint32_t kExtentScale = 0x250440, kFaceMargin = 0x246a64, kEdgeCut = 0x2456ec, kFlipFactor = 0x23120c;
constexpr uint32_t kLeavingBound = 0x252fe0, kEnteringBound = 0x2311c4;
constexpr uint32_t kBackOffNumerator = 0x22f334;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kBestStartWord = 0x47C35000;    // 100000.0f, an immediate of the code
constexpr uint32_t kEnterStartWord = 0xBF800000;   // -1.0f
constexpr uint32_t kSweptTimeStartWord = 0x40000000;  // 2.0f
// The node tree file's texts (assertions) and the guarded routines' name texts.
constexpr uint32_t kSourceFileText = 0x2541e4;

// Scratch globals: the node array of the line check in progress and the hit walk's flag.
constexpr uint32_t kLineCheckNodes = 0x448fd0, kEmptySeen = 0x448fcc;

inline double F32At(uint32_t address) { return ReadF32(address); }
inline void StoreF32(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
inline double Rounded(double v) { return static_cast<float>(v); }
// The absolute value by the side threshold: a value below T is negated.
inline double SideAbs(double v) { return v < F32At(kSideThreshold) ? -v : v; }
inline uint32_t Node(uint32_t nodes, uint32_t index) { return nodes + kNodeBytes * index; }
inline uint32_t Child(uint32_t node, uint32_t side) { return Read32(node + kNodeChild + 4 * side); }
// A node switches the state under mask m when its count byte is set and its flags share no
// bit with m | 0x21.
inline bool Switching(uint32_t node, uint32_t mask) {
    return Read8(node + kNodeCountByte) != 0 && (Read8(node + kNodeFlags) & (mask | kNeverSwitches)) == 0;
}
// The state going to side s of a node: the front ORs the switching bit in, the back clears it.
inline uint32_t StateForSide(uint32_t state, uint32_t side, bool switching) {
    return side == 1 ? (state | (switching ? 1u : 0u)) : (state & ~(switching ? 1u : 0u));
}
// Sign code of a normal: 1, 4, 16 for a component below T, 2, 8, 32 above it.
inline uint32_t SignCode(uint32_t normal) {
    const double t = F32At(kSideThreshold);
    uint32_t code = 0;
    for (uint32_t a = 0; a < 3; ++a) {
        const double c = F32At(normal + 4 * a);
        if (c < t) code |= 1u << (2 * a);
        if (c > t) code |= 2u << (2 * a);
    }
    return code;
}

// A tree from outside data may be bad: its links may loop. A walk counts the nodes on its
// current path (over every nesting level), and a path longer than the tree has nodes (only
// a looping tree gets there) ends as a leaf without a hit, instead of recursing or
// iterating for ever. The count follows each level's scope, also when an exception unwinds
// it. The line walk, which gets no model, takes its bound from the last line check, as it
// takes that check's node array from the global.
inline thread_local uint32_t walk_path_nodes = 0;
inline thread_local uint32_t line_walk_node_bound = 0;
struct WalkPathLevel {
    uint32_t saved = walk_path_nodes;
    WalkPathLevel() = default;
    ~WalkPathLevel() { walk_path_nodes = saved; }
    WalkPathLevel(const WalkPathLevel&) = delete;
    WalkPathLevel& operator=(const WalkPathLevel&) = delete;
};
// One more node on the path: false when the path is longer than `bound` nodes.
inline bool StepOnPath(uint32_t bound) { return ++walk_path_nodes <= bound; }
// A plane seen through a coordinate frame (origin O, axes X, Y, Z): n' = (X . n, Y . n, Z . n)
// and o' = (X . O, Y . O, Z . O), each dot (x + y) + z and rounded to f32 as the frame
// routine stores them, w' = w - n' . o' rounded to f32. The node-tree file sums n' . o' in two
// orders: (z + (y + x)) where it calls or copies the plane routine, ((x + z) + y) in the swept
// box walk.
struct PlaneValue {
    double n[3], w;
};
enum class FrameDotOrder { kZYX, kXZY };
inline PlaneValue PlaneThroughFrame(uint32_t plane, uint32_t frame, FrameDotOrder order) {
    auto along = [&](uint32_t axis, double x, double y, double z) {
        return Rounded((F32At(frame + axis) * x + F32At(frame + axis + 4) * y) + F32At(frame + axis + 8) * z);
    };
    const double nx = F32At(plane), ny = F32At(plane + 4), nz = F32At(plane + 8);
    const double ox = F32At(frame), oy = F32At(frame + 4), oz = F32At(frame + 8);
    // tree-check f32-rounding-unstored: n' = vector3_transform_direction_by_coords48(frame, n), written out as f32
    PlaneValue v{{along(kFrameAxisX, nx, ny, nz), along(kFrameAxisY, nx, ny, nz), along(kFrameAxisZ, nx, ny, nz)}, 0};
    // tree-check f32-rounding-unstored: o' = vector3_transform_direction_by_coords48(frame, O), written out as f32
    const double o[3] = {along(kFrameAxisX, ox, oy, oz), along(kFrameAxisY, ox, oy, oz), along(kFrameAxisZ, ox, oy, oz)};
    const double dot = order == FrameDotOrder::kZYX ? v.n[2] * o[2] + (v.n[1] * o[1] + v.n[0] * o[0])
                                                    : (o[0] * v.n[0] + o[2] * v.n[2]) + o[1] * v.n[1];
    // tree-check f32-rounding-unstored: w' of the result Plane, its f32 field +12
    v.w = Rounded(F32At(plane + kNodeW) - dot);
    return v;
}
inline PlaneValue PlaneAt(uint32_t plane) {
    return {{F32At(plane), F32At(plane + 4), F32At(plane + 8)}, F32At(plane + kNodeW)};
}
inline uint32_t NodeBound(uint32_t model) { return Read32(model + kModelNodeCount); }
}  // namespace guest::bsp

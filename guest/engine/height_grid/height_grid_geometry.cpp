// The height-grid actor's geometry: the two frames between grid and world, the vertex
// index helpers, the smooth normal at a vertex, the cell's segment test (two triangles),
// the segment walk over the cells, the height probe under a point and the dominant layer
// at a vertex, the grid section's segment check and bounding box, the region rebuild from
// the height texture (vertex positions and the cells' triangle normals, then the layer
// notification) and the actor class's link.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores (a local, a float argument, a record field). Vector differences
// are f32 temporaries, as the engine's vector operators give them. The guarded routines'
// frame handlers and catch slots are not known here: each runs under a host guard that
// appends its name text when an exception passes, and the funclet entries stay
// untranslated (nothing reaches them). The frames are laid out here (said at each
// routine); return addresses are chosen inside each routine.
#include <initializer_list>
#include <utility>

#include "guest/engine/meshes/geometry_math.h"
#include "guest/engine/height_grid/height_grid.h"
#include "guest/engine/textures/texture.h"

GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x2e250, coords_inverse);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x82970, plane_from_point_normal);
GUEST_EXTERN(0x93b60, line_plane_intersection);
GUEST_EXTERN(0xfc550, plane_from_three_points);
GUEST_EXTERN(0x102fa0, height_grid_cell_line_check);
GUEST_EXTERN(0x103b70, height_grid_line_check);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
using namespace geometry;
// Image values (f32 unless said).
constexpr uint32_t kFrameK1 = 0x23120c, kFrameK2 = 0x253604, kFrameK3 = 0x23f7b8, kFrameK4 = 0x253600;
constexpr uint32_t kFacingLimit = 0x245724;    // a triangle faces the segment when N . D is below it
constexpr uint32_t kPullBack = 0x22f334;       // how far a hit moves back toward the start
constexpr uint32_t kProbeReach = 0x246a64;     // the probe's reach above and below the cell
constexpr uint32_t kProbeCellBias = 0x297a4c;  // taken off the grid point before its cell is rounded
constexpr uint32_t kAlphaWeight = 0x246a80, kAverageFactor = 0x247544;
constexpr uint32_t kLayerEnough = 0x22f438;    // f64: the running total that ends the layer search
constexpr uint32_t kCellCheckName = 0x253608, kLineCheckName = 0x253648, kSectionCheckName = 0x253678,
                   kUpdateRegionName = 0x2536ac;
constexpr uint32_t kOwnerFrameSlot = 40;       // the owner's frame into a 48-byte buffer

void StoreWords(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        Write32(address, w);
        address += 4;
    }
}
uint32_t GridWidth(uint32_t actor) { return Read32(actor + kGridWidth); }
uint32_t GridHeight(uint32_t actor) { return Read32(actor + kGridHeight); }

// Pushes the three words of a point (by value), z first.
void PushPoint(GuestContext* ctx, uint32_t point) {
    for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(point + 4 * i));
}
// out = p - q as f32.
void StoreDifference(uint32_t out, uint32_t p, uint32_t q) {
    Store3(out, F32At(p) - F32At(q), F32At(p + 4) - F32At(q + 4), F32At(p + 8) - F32At(q + 8));
}
// plane_from_point_normal into `plane` (this-call; the point by value, the normal by address).
void PlaneThroughPoint(GuestContext* ctx, uint32_t ret, uint32_t plane, uint32_t point, uint32_t normal) {
    Push(ctx, normal);
    PushPoint(ctx, point);
    ctx->ecx = plane;
    Call(ctx, ret, plane_from_point_normal);
}
// plane_from_three_points into `plane` (this-call; three points by value).
void PlaneOfThree(GuestContext* ctx, uint32_t ret, uint32_t plane, uint32_t p0, uint32_t p1, uint32_t p2) {
    PushPoint(ctx, p2);
    PushPoint(ctx, p1);
    PushPoint(ctx, p0);
    ctx->ecx = plane;
    Call(ctx, ret, plane_from_three_points);
}

// What the two point queries do for a point or vertex outside the grid is left open (the
// guest would read outside the arrays and the maps): they read nothing there. The height
// probe's cell must be a cell of the grid (its four corners grid vertices); the layer search
// takes any vertex of the grid, the last column and row too, and samples their neighbours
// past the edge as the guest does (reads only, inside guest memory).
bool CellInGrid(uint32_t actor, uint32_t x, uint32_t y) {
    return S32(x) >= 0 && S32(y) >= 0 && int64_t{S32(x)} + 1 < S32(GridWidth(actor)) &&
           int64_t{S32(y)} + 1 < S32(GridHeight(actor));
}
bool VertexInGrid(uint32_t actor, uint32_t x, uint32_t y) {
    return S32(x) >= 0 && S32(y) >= 0 && S32(x) < S32(GridWidth(actor)) && S32(y) < S32(GridHeight(actor));
}

// ---- the cell's segment test ----
// Frame: ebp-based, the arguments above it, these locals below it, then ebx, esi and edi
// saved and the host guard. esi = the actor, edi = the result, ebx = the triangle (0 the
// first, 1 the second).
constexpr uint32_t kCellArgX = 8, kCellArgY = 12, kCellArgResult = 16, kCellArgEnd = 20, kCellArgStart = 32,
                   kCellArgExtent = 44, kCellArgBytes = 52;
constexpr uint32_t kCellHit = 4,           // the hit flag
    kCellDelta = 16,                       // D = End - Start
    kCellCorners = 64,                     // a', b', c', d' (z raised by Extent.z), 12 bytes each
    kCellPlane = 80,                       // the triangle's plane (N, w)
    kCellCrossingPlane = 96,               // N through a'
    kCellCrossing = 108,                   // I
    kCellFromStart = 120,                  // I - Start
    kCellRecordedFromStart = 132,          // the result's location - Start
    kCellEdgePlanes = 180,                 // E1, E2, E3, 16 bytes each
    kCellEdge = 192, kCellEdgeNormal = 204,
    kCellOwnerFrame = 252,                 // the 48-byte buffer of the owner's frame
    kCellLocals = 252;
// The triangles' corners among a', b', c', d'.
constexpr uint32_t kTriangleCorners[2][3] = {{0, 1, 3}, {0, 3, 2}};
// Return addresses, per triangle.
struct TriangleReturns {
    uint32_t plane, crossing_plane, crossing, recorded_length, new_length, edge_cross[3], edge_plane[3], length,
        clamp, owner_frame, normal_turn;
};
constexpr TriangleReturns kTriangleReturns[2] = {
    {0x103058, 0x1030a6, 0x1030c5, 0x103121, 0x103150, {0x103251, 0x1032d3, 0x103353}, {0x103275, 0x1032f7, 0x103377},
     0x1034c2, 0x1034f4, 0x1035a5, 0x1035c8},
    {0x103618, 0x103666, 0x103685, 0x1036e1, 0x103710, {0x103791, 0x103813, 0x1038b3}, {0x1037b5, 0x103837, 0x1038d7},
     0x103932, 0x103964, 0x103a85, 0x103aa8},
};

uint32_t RaisedCorner(uint32_t b, uint32_t k) { return b - kCellCorners + 12 * k; }
uint32_t TriangleCorner(GuestContext* ctx, uint32_t b, uint32_t k) {
    return RaisedCorner(b, kTriangleCorners[ctx->ebx][k]);
}
uint32_t EdgePlane(uint32_t b, uint32_t k) { return b - kCellEdgePlanes + 16 * k; }

// t = ((I - Start) . D) / (D . D), with I - Start kept in its local.
double SegmentTime(uint32_t b) {
    StoreDifference(b - kCellFromStart, b - kCellCrossing, b + kCellArgStart);
    return Dot(b - kCellFromStart, b - kCellDelta) / Dot(b - kCellDelta, b - kCellDelta);
}

// Steps 6 to 10 for the triangle in ebx: false when it is skipped.
bool FacingCrossing(GuestContext* ctx, uint32_t b) {
    const TriangleReturns& r = kTriangleReturns[ctx->ebx];
    const uint32_t normal = b - kCellPlane;
    PlaneOfThree(ctx, r.plane, normal, TriangleCorner(ctx, b, 0), TriangleCorner(ctx, b, 1), TriangleCorner(ctx, b, 2));
    if (!(Dot(normal, b - kCellDelta) < F32At(kFacingLimit))) return false;
    PlaneThroughPoint(ctx, r.crossing_plane, b - kCellCrossingPlane, RaisedCorner(b, 0), normal);
    CallCdecl(ctx, r.crossing, line_plane_intersection, b - kCellCrossing, b + kCellArgEnd, b + kCellArgStart,
              b - kCellCrossingPlane);
    if (Read32(ctx->edi + kResultActor) != 0) {
        // An equal distance keeps the recorded hit.
        StoreDifference(b - kCellRecordedFromStart, ctx->edi + kResultLocation, b + kCellArgStart);
        CallThiscall(ctx, r.recorded_length, vector3_length_squared, b - kCellRecordedFromStart);
        const double recorded = FpuPop(ctx);
        StoreDifference(b - kCellFromStart, b - kCellCrossing, b + kCellArgStart);
        CallThiscall(ctx, r.new_length, vector3_length_squared, b - kCellFromStart);
        if (recorded <= FpuPop(ctx)) return false;
    }
    const double t = SegmentTime(b);
    return !(t < F32At(kSignReference)) && !(t > F32At(kUnitConstant));
}

// Edge plane k of the triangle in ebx: through its first corner, normal (second - first) x N.
void BuildEdgePlane(GuestContext* ctx, uint32_t b, uint32_t k) {
    const TriangleReturns& r = kTriangleReturns[ctx->ebx];
    const uint32_t first = TriangleCorner(ctx, b, k), second = TriangleCorner(ctx, b, (k + 1) % 3);
    StoreDifference(b - kCellEdge, second, first);
    CallThiscall(ctx, r.edge_cross[k], vector3_cross, b - kCellEdge, b - kCellEdgeNormal, b - kCellPlane);
    PlaneThroughPoint(ctx, r.edge_plane[k], EdgePlane(b, k), first, b - kCellEdgeNormal);
}

// Step 12: I on the inner side of every edge plane, or outside by at most Extent.x.
bool InsideEdges(uint32_t b) {
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t plane = EdgePlane(b, k);
        if (Dot(plane, b - kCellCrossing) - F32At(plane + 12) > F32At(b + kCellArgExtent)) return false;
    }
    return true;
}

// Step 13: the hit time pulled back and clamped; a time at the unit constant records nothing.
void RecordHit(GuestContext* ctx, uint32_t b) {
    const TriangleReturns& r = kTriangleReturns[ctx->ebx];
    const uint32_t delta = b - kCellDelta, start = b + kCellArgStart, result = ctx->edi;
    const double t = SegmentTime(b);
    CallThiscall(ctx, r.length, vector3_length, delta);
    const double length = FpuPop(ctx);
    CallCdecl(ctx, r.clamp, float_clamp, F32Word(t - F32At(kPullBack) / length), 0u, kOneWord);
    const double time = FpuPop(ctx);
    if (time == F32At(kUnitConstant)) return;
    CopyWords(result + kResultNormal, b - kCellPlane, 3);
    StoreF32(result + kResultTime, time);
    Store3(result + kResultLocation, F32At(start) + F32At(delta) * time, F32At(start + 4) + F32At(delta + 4) * time,
           F32At(start + 8) + F32At(delta + 8) * time);
    Write32(result + kResultActor, ctx->esi);
    const uint32_t owner = Read32(ctx->esi + kGridActorOwner);
    if (owner != 0) {
        CallThiscall(ctx, r.owner_frame, VirtualTarget(owner, kOwnerFrameSlot), owner, b - kCellOwnerFrame);
        CallThiscall(ctx, r.normal_turn, vector3_transform_direction_by_coords48_assign, result + kResultNormal,
                     result + kResultNormal, ctx->eax);
    }
    Write32(result + kResultItem, Read32(b + kCellArgX) << 16 | (Read32(b + kCellArgY) & 0xFFFF));
    Write32(b - kCellHit, 1);
}

// Steps 1 to 5: false when the cell is rejected (its indices, or the heights).
bool CellCornersAndDelta(GuestContext* ctx, uint32_t b) {
    const uint32_t w = GridWidth(ctx->esi), n = Read32(ctx->esi + kGridVertices + 4);
    const uint32_t x = Read32(b + kCellArgX), y = Read32(b + kCellArgY);
    const uint32_t i0 = x + y * w, i3 = x + 1 + (y + 1) * w;
    if (S32(i3) < 0 || S32(i3) >= S32(n) || S32(i0) < 0 || S32(i0) >= S32(n)) return false;
    const uint32_t vertices = Read32(ctx->esi + kGridVertices), raise_at = b + kCellArgExtent + 8;
    const uint32_t index[4] = {i0, i0 + 1, i0 + w, i0 + w + 1};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t from = vertices + kGridVertexBytes * index[k], to = RaisedCorner(b, k);
        CopyWords(to, from, 2);
        StoreF32(to + 8, F32At(from + 8) + F32At(raise_at));
    }
    auto z = [b](uint32_t k) { return F32At(RaisedCorner(b, k) + 8); };
    const double start_z = F32At(b + kCellArgStart + 8), end_z = F32At(b + kCellArgEnd + 8);
    double top = z(2), bottom = z(2);  // c', then d', b', a'
    for (uint32_t k : {3u, 1u, 0u}) {
        if (z(k) > top) top = z(k);
        if (z(k) < bottom) bottom = z(k);
    }
    if (top < (start_z < end_z ? start_z : end_z)) return false;
    if (bottom > (start_z > end_z ? start_z : end_z)) return false;
    StoreDifference(b - kCellDelta, b + kCellArgEnd, b + kCellArgStart);
    return true;
}
}  // namespace

// this-call (x, y, result, End, Start, Extent by value, one word not read), ret 52: eax = 1
// when one of the cell's triangles recorded a hit in the result during this call.
// Entry 1 (0x10345e): the first triangle's edge distances, its three edge planes, its plane
// and its crossing built in the frame (and the corners and D). Entry 2 (0x103884): the
// second triangle between its second and third edge plane, its first two edge planes, its
// plane and its crossing built. Both with esi = the actor, edi = the result and the frame
// and its host guard in place; each entry sets ebx to its triangle.
static void height_grid_cell_line_check_body(GuestContext* ctx, int entry) {
    uint32_t b = ctx->ebp;
    if (entry == 1) {
        ctx->ebx = 0;
        goto edge_distances;
    }
    if (entry == 2) {
        ctx->ebx = 1;
        goto third_edge_plane;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kCellLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kCellCheckName);
    b = ctx->ebp;
    ctx->edi = Read32(b + kCellArgResult);
    Write32(b - kCellHit, 0);
    if (!CellCornersAndDelta(ctx, b)) goto leave;
    ctx->ebx = 0;
triangle:
    if (!FacingCrossing(ctx, b)) goto next_triangle;
    BuildEdgePlane(ctx, b, 0);
    BuildEdgePlane(ctx, b, 1);
third_edge_plane:
    BuildEdgePlane(ctx, b, 2);
edge_distances:
    if (InsideEdges(b)) RecordHit(ctx, b);
next_triangle:
    if (ctx->ebx == 0) {
        ctx->ebx = 1;
        goto triangle;
    }
leave:
    ctx->eax = Read32(b - kCellHit);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, kCellArgBytes);
}

namespace {
// ---- the segment walk ----
// Frame: FramePointerEnter with the grid-space end and start points, then the host guard;
// esi = the actor.
constexpr uint32_t kLineArgResult = 8, kLineArgEnd = 12, kLineArgStart = 24, kLineArgExtent = 36, kLineArgBytes = 40;
constexpr uint32_t kLineGridEnd = 12, kLineGridStart = 24, kLineLocals = 24;

// The cell test of (x, y) with the walk's own result, end, start and extent; eax = its answer.
uint32_t CellTest(GuestContext* ctx, uint32_t ret, uint32_t x, uint32_t y, uint32_t result, uint32_t end,
                  uint32_t start, uint32_t extent) {
    Push(ctx, 0);
    PushPoint(ctx, extent);
    PushPoint(ctx, start);
    PushPoint(ctx, end);
    PushArgs(ctx, x, y, result);
    ctx->ecx = ctx->esi;
    Call(ctx, ret, height_grid_cell_line_check);
    return ctx->eax;
}


// How many cells from `first` to `last` in steps of `step`, both included. A step that
// points away from the last cell (only a NaN coordinate or one past the 32-bit range gives
// one) walks no cell, where the guest would go round the whole 32-bit range.
int64_t WalkLength(uint32_t first, uint32_t last, int32_t step) {
    const int64_t span = (int64_t{S32(last)} - S32(first)) * step;
    return span < 0 ? 0 : span + 1;
}

// The walk from the start's cell to the end's: eax = 1 at the first cell test that hits.
uint32_t WalkCells(GuestContext* ctx) {
    const uint32_t b = ctx->ebp, result = Read32(b + kLineArgResult), end = b + kLineArgEnd,
                   start = b + kLineArgStart, extent = b + kLineArgExtent;
    if (Read32(ctx->esi + kGridHeightTexture) == 0 || Read32(ctx->esi + kGridVertices + 4) == 0) return 0;
    Write32(result + kResultActor, 0);
    const uint32_t a = b - kLineGridEnd, s = b - kLineGridStart;
    CallCdecl(ctx, 0x103bd5, vector3_transform_point_by_coords48, ctx->esi + kWorldToGrid, end, a);
    CallCdecl(ctx, 0x103bec, vector3_transform_point_by_coords48, ctx->esi + kWorldToGrid, start, s);
    const double ax = F32At(a), ay = F32At(a + 4), bx = F32At(s), by = F32At(s + 4);
    const int32_t step_x = bx < ax || bx == ax ? 1 : -1, step_y = by < ay || by == ay ? 1 : -1;
    const uint32_t x0 = CallFtol(ctx, 0x103c3d, crt_ftol, bx), x1 = CallFtol(ctx, 0x103c4a, crt_ftol, ax), y0 = CallFtol(ctx, 0x103c57, crt_ftol, by),
                   y1 = CallFtol(ctx, 0x103c64, crt_ftol, ay);
    const uint32_t dx = static_cast<uint32_t>(step_x), dy = static_cast<uint32_t>(step_y);
    auto test = [&](uint32_t ret, uint32_t x, uint32_t y) { return CellTest(ctx, ret, x, y, result, end, start, extent); };
    if (y0 == y1) {
        if (x0 == x1) return test(0x103d10, x0, y0) != 0 ? 1 : 0;
        uint32_t x = x0;
        for (int64_t i = WalkLength(x0, x1, step_x); i > 0; --i, x += dx) {
            if (test(0x103d80, x, y0) != 0) return 1;
            YieldCheck(ctx);
        }
        return 0;
    }
    if (x0 == x1) {
        uint32_t y = y0;
        for (int64_t i = WalkLength(y0, y1, step_y); i > 0; --i, y += dy) {
            if (test(0x103e00, x0, y) != 0) return 1;
            YieldCheck(ctx);
        }
        return 0;
    }
    // m is stored nowhere in the description but as float_abs's f32 argument: the running y
    // and n take it unrounded (as n, it outlives the cell tests' calls at a width the
    // description does not give: a reading).
    const double slope = (ay - by) / (ax - bx);
    CallCdecl(ctx, 0x103e90, float_abs, F32Word(static_cast<float>(slope)));
    if (FpuPop(ctx) < F32At(kUnitConstant)) {
        // By columns: the cell under the running y and its neighbours across the walk.
        // tree-check f32-rounding-unstored: y = b.y, the running coordinate held as a float
        float y = static_cast<float>(by);
        uint32_t x = x0;
        for (int64_t i = WalkLength(x0, x1, step_x); i > 0; --i, x += dx) {
            const uint32_t t = CallFtol(ctx, 0x103f0d, crt_ftol, y);
            uint32_t hit = 0;
            if (test(0x103f40, x, t - dy) != 0) hit = 1;
            if (test(0x103f70, x, t) != 0) hit = 1;
            if (test(0x103fa0, x, t + dy) != 0) hit = 1;
            // tree-check f32-rounding-unstored: y = y + m x stepX, the running coordinate held as a float
            y = static_cast<float>(y + slope * step_x);
            if (hit != 0) return 1;
            YieldCheck(ctx);
        }
        return 0;
    }
    // By rows, the mirror.
    // n = K / m is stored nowhere in the description: the running x takes it unrounded. (n
    // outlives the cell tests' calls, so the guest keeps it in memory at a width the
    // description does not give: a reading.)
    const double inverse = F32At(kUnitConstant) / slope;
    // tree-check f32-rounding-unstored: x = b.x, the running coordinate held as a float
    float x = static_cast<float>(bx);
    uint32_t y = y0;
    for (int64_t i = WalkLength(y0, y1, step_y); i > 0; --i, y += dy) {
        const uint32_t t = CallFtol(ctx, 0x10416d, crt_ftol, x);
        uint32_t hit = 0;
        if (test(0x1041a0, t - dx, y) != 0) hit = 1;
        if (test(0x1041d0, t, y) != 0) hit = 1;
        if (test(0x104200, t + dx, y) != 0) hit = 1;
        // tree-check f32-rounding-unstored: x = x + n x stepY, the running coordinate held as a float
        x = static_cast<float>(x + inverse * step_y);
        if (hit != 0) return 1;
        YieldCheck(ctx);
    }
    return 0;
}

// ---- the height probe ----
// Frame: FramePointerEnter with the grid point, the probe's result record and its end,
// start and extent; esi = the actor.
constexpr uint32_t kProbeGrid = 12, kProbeResult = 56, kProbeEnd = 68, kProbeStart = 80, kProbeExtent = 92,
                   kProbeLocals = 92;

// ---- the dominant layer ----
uint32_t AlphaSample(GuestContext* ctx, uint32_t map, uint32_t gx, uint32_t gy) {
    return GridAlphaSample(ctx, ctx->esi, map, gx, gy, 0x1049d6, 0x1049e8);
}

// The layer search over the slots from 31 down to 0. The description stores none of the sums,
// the average or the total: they stay at x87 precision.
uint32_t DominantLayer(GuestContext* ctx, uint32_t x, uint32_t y) {
    if (!VertexInGrid(ctx->esi, x, y)) return 0;
    int32_t chosen = -1;
    double total = 0.0, best = 0.0;
    for (int32_t i = kGridLayerSlotCount - 1; i >= 0; --i) {
        const uint32_t slot = ctx->esi + kGridLayerSlots + kGridLayerSlotBytes * static_cast<uint32_t>(i);
        const uint32_t map = Read32(slot + kLayerAlphaMap);
        if (Read32(slot) != 0 && map != 0) {
            MakeBytesPresent(ctx, 0x10499b, map);
            if (chosen == -1) chosen = i;
            double s = ReadF32(kSignReference);
            for (const auto& [gx, gy] : {std::pair{x, y}, {x, y + 1}, {x + 1, y}, {x + 1, y + 1}})
                s = s + AlphaSample(ctx, map, gx, gy) * F32At(kAlphaWeight);
            const double average = s * F32At(kAverageFactor);
            if (average > total && average > best) chosen = i;
            total = total + average;
            if (!(total < ReadF64(kLayerEnough))) break;
            if (!(average < best)) best = average;
        }
        YieldCheck(ctx);
    }
    return chosen == -1 ? 0 : Read32(ctx->esi + kGridLayerSlots + kGridLayerSlotBytes * static_cast<uint32_t>(chosen));
}

// ---- the region rebuild ----
// Frame: FramePointerEnter with these locals, then the host guard; esi = the actor, ebx =
// the row, edi = the column.
constexpr uint32_t kRegionArgX0 = 12, kRegionArgY0 = 16, kRegionArgX1 = 20, kRegionArgY1 = 24, kRegionArgBytes = 20;
constexpr uint32_t kRegionOldCount = 4,  // the array's count before it grew
    kRegionPlane = 20, kRegionLocals = 20;

// The raw height at (x, y): an 8-bit texel times 256, a 16-bit texel, 0 for any other
// format; the row stride is the texture's width. The texture is read as it is.
uint32_t HeightSample(uint32_t texture, uint32_t x, uint32_t y) {
    const uint32_t bytes = FirstLevelBytes(texture), texel = y * Read32(texture + kTextureWidth) + x;
    switch (Read8(texture + kTextureFormat)) {
        case 0: return Read8(bytes + texel) * 256u;
        case 10: return Read16(bytes + 2 * texel);
        default: return 0;
    }
}

// The array in ecx grown to n elements of `element` bytes (never shrunk). With
// `at_max_store` (entry 0x104f53) it begins at the store of the new max (eax), the count
// already n and the old count in its local. The elements that growth adds are zero-filled
// (the guest leaves them as the storage had them; the normals of the last column and row
// are read by the vertex normal although no rebuild writes them).
void GrowToGrid(GuestContext* ctx, uint32_t n, uint32_t element, uint32_t ret, bool at_max_store) {
    const uint32_t array = ctx->ecx, old_count = ctx->ebp - kRegionOldCount;
    if (!at_max_store) {
        const uint32_t count = Read32(array + 4);
        if (!(S32(count) < S32(n))) return;
        Write32(old_count, count);
        Write32(array + 4, n);
        if (S32(n) > S32(Read32(array + 8))) {
            ctx->eax = n + static_cast<uint32_t>(S32(3 * n) / 8) + 32;
            at_max_store = true;
        }
    }
    if (at_max_store) {
        Write32(array + 8, ctx->eax);
        CallThiscall(ctx, ret, dyn_array_realloc, array, element);
    }
    const uint32_t data = Read32(array), first = S32(Read32(old_count)) < 0 ? 0 : Read32(old_count);
    const uint32_t count = Read32(array + 4);
    if (S32(first) < S32(count) && data == 0) FailGuestState(ctx, 0x104ed0, "grown grid array has no storage");
    for (uint32_t i = first; S32(i) < S32(count); ++i) {
        for (uint32_t word = 0; word < element; word += 4) Write32(data + element * i + word, 0);
        YieldCheck(ctx);
    }
}

// The vertex (x, y): the grid point (x, y, h) through the frame at +2172, as the frame
// transform computes it (d = point - origin in double, then d . axis per component).
void StoreVertex(GuestContext* ctx, uint32_t x, uint32_t y) {
    const uint32_t frame = ctx->esi + kGridToWorld;
    const double h = HeightSample(Read32(ctx->esi + kGridHeightTexture), x, y);
    // tree-check f32-rounding-unstored: the grid point (x, y, h) as three floats
    const double dx = static_cast<float>(S32(x)) - F32At(frame), dy = static_cast<float>(S32(y)) - F32At(frame + 4),
                 // tree-check f32-rounding-unstored: the grid point (x, y, h) as three floats
                 dz = static_cast<float>(h) - F32At(frame + 8);
    auto along = [&](uint32_t axis) { return (F32At(axis) * dx + F32At(axis + 4) * dy) + F32At(axis + 8) * dz; };
    const uint32_t vertex = Read32(ctx->esi + kGridVertices) + kGridVertexBytes * (y * GridWidth(ctx->esi) + x);
    Store3(vertex, along(frame + 12), along(frame + 24), along(frame + 36));
}

// The normals of cell (x - 1, y - 1) from its corners a, b, d and c.
void StoreCellNormals(GuestContext* ctx, uint32_t x, uint32_t y) {
    const uint32_t w = GridWidth(ctx->esi), vertices = Read32(ctx->esi + kGridVertices);
    auto vertex = [&](uint32_t vx, uint32_t vy) { return vertices + kGridVertexBytes * (vy * w + vx); };
    const uint32_t a = vertex(x - 1, y - 1), bb = vertex(x, y - 1), d = vertex(x, y), c = vertex(x - 1, y);
    const uint32_t pair = Read32(ctx->esi + kGridCellNormals) + kCellNormalPairBytes * ((y - 1) * w + x - 1);
    const uint32_t plane = ctx->ebp - kRegionPlane;
    PlaneOfThree(ctx, 0x105128, plane, a, bb, d);
    CallThiscall(ctx, 0x105134, vector3_length_normalize, plane, pair);
    PlaneOfThree(ctx, 0x105190, plane, a, d, c);
    CallThiscall(ctx, 0x10519c, vector3_length_normalize, plane, pair + 12);
}
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::geometry;

GUEST_FUNCTION(0x102fa0, height_grid_cell_line_check) { height_grid_cell_line_check_body(ctx, 0); }
GUEST_ENTRY(0x10345e, height_grid_cell_line_check_10345e) { height_grid_cell_line_check_body(ctx, 1); }
GUEST_ENTRY(0x103884, height_grid_cell_line_check_103884) { height_grid_cell_line_check_body(ctx, 2); }
// Inside the writing of the second triangle's hit record: only its place is known, not where in
// that writing it lies.
GUEST_UNTRANSLATED_ENTRY(0x103a49, height_grid_cell_line_check_103a49);
GUEST_UNTRANSLATED_ENTRY(0x103b30, height_grid_cell_line_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x103b4d, height_grid_cell_line_check_unwind_funclet);

// ---- frames, indices and normals ----

// this-call, no argument. F's origin is (-(L.x / S.x), L.y * (k1 / S.y), k2 * (L.z / S.z)),
// its axes (S.x, 0, 0), (0, S.y, 0), (0, 0, k3 * S.z); with a height texture the stored
// frame's origin moves by the half grid and k4. Locals: F and the inverse (48 bytes each)
// under the saved esi; esi = the actor.
GUEST_FUNCTION(0x102cf0, height_grid_update_view_frames) {
    constexpr uint32_t kLocals = 96;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t frame = ctx->esp + 4, inverse = frame + 48;
    const uint32_t location = ctx->esi + kGridActorLocation, scale = ctx->esi + kGridScale,
                   stored = ctx->esi + kGridToWorld;
    StoreF32(frame, -(F32At(location) / F32At(scale)));
    StoreF32(frame + 4, F32At(location + 4) * (F32At(kFrameK1) / F32At(scale + 4)));
    StoreF32(frame + 8, F32At(kFrameK2) * (F32At(location + 8) / F32At(scale + 8)));
    StoreWords(frame + 12, {Read32(scale), 0, 0, 0, Read32(scale + 4), 0, 0, 0});
    StoreF32(frame + 44, F32At(kFrameK3) * F32At(scale + 8));
    CopyWords(stored, frame, 12);
    if (Read32(ctx->esi + kGridHeightTexture) != 0) {
        // tree-check f32-rounding-unstored: O.x += (float)(W / 2), the half converted to a float
        StoreF32(stored, F32At(stored) + static_cast<float>(S32(GridWidth(ctx->esi)) / 2));
        // tree-check f32-rounding-unstored: O.y += (float)(H / 2), the half converted to a float
        StoreF32(stored + 4, F32At(stored + 4) + static_cast<float>(S32(GridHeight(ctx->esi)) / 2));
        StoreF32(stored + 8, F32At(stored + 8) + F32At(kFrameK4));
    }
    CallThiscall(ctx, 0x102e3c, coords_inverse, stored, inverse);
    CopyWords(ctx->esi + kWorldToGrid, inverse, 12);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx);
}

// this-call (out, x, y), ret 12: eax = out, the unit sum of the cell normal pairs around the
// vertex: (x, y), then (x - 1, y), (x, y - 1), (x - 1, y - 1) where they exist toward 0. Each
// pair's sum is an f32 temporary added into the f32 sum. Locals: the sum and the pair's
// sum under the saved esi; esi = the actor.
GUEST_FUNCTION(0x102e70, height_grid_vertex_normal) {
    constexpr uint32_t kLocals = 24;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t sum = ctx->esp + 4, pair_sum = sum + 12;
    const uint32_t out = Stack(ctx, 4 + kLocals + 4), x = Stack(ctx, 4 + kLocals + 8), y = Stack(ctx, 4 + kLocals + 12);
    auto pair_into = [&](uint32_t to, uint32_t px, uint32_t py) {
        const uint32_t pair = Read32(ctx->esi + kGridCellNormals) + kCellNormalPairBytes * (py * GridWidth(ctx->esi) + px);
        Store3(to, F32At(pair) + F32At(pair + 12), F32At(pair + 4) + F32At(pair + 16), F32At(pair + 8) + F32At(pair + 20));
    };
    auto add = [&](uint32_t px, uint32_t py) {
        pair_into(pair_sum, px, py);
        Store3(sum, F32At(sum) + F32At(pair_sum), F32At(sum + 4) + F32At(pair_sum + 4),
               F32At(sum + 8) + F32At(pair_sum + 8));
    };
    pair_into(sum, x, y);
    if (S32(x) > 0) add(x - 1, y);
    if (S32(y) > 0) {
        add(x, y - 1);
        if (S32(x) > 0) add(x - 1, y - 1);
    }
    CallThiscall(ctx, 0x102f70, vector3_length_normalize, sum, out);
    ctx->eax = out;
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 12);
}

// this-call (x, y), ret 8: eax = x + y * W.
GUEST_FUNCTION(0x102630, pitch_row_address) {
    ctx->eax = Arg(ctx, 0) + Arg(ctx, 1) * GridWidth(ctx->ecx);
    return Ret(ctx, 8);
}

// this-call on a section (x, y), ret 8: eax = x + first column + (y + first row) * the owner's W.
GUEST_FUNCTION(0x102600, height_grid_section_vertex_index) {
    ctx->eax = Arg(ctx, 0) + Read32(ctx->ecx + kSectionFirstColumn) +
               (Arg(ctx, 1) + Read32(ctx->ecx + kSectionFirstRow)) * GridWidth(Read32(ctx->ecx + kSectionOwner));
    return Ret(ctx, 8);
}

// ---- segment checks and point queries ----

// this-call (result, End, Start, Extent by value), ret 40: eax = 1 when a cell test hit. A
// grid without height texture or vertices leaves the result untouched.
GUEST_FUNCTION(0x103b70, height_grid_line_check) {
    FramePointerEnter(ctx, kLineLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kLineCheckName);
    ctx->eax = WalkCells(ctx);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, kLineArgBytes);
}
GUEST_UNTRANSLATED_ENTRY(0x1046a5, height_grid_line_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1046b9, height_grid_line_check_unwind_funclet);

// this-call (point by value, pointer to a float), ret 16: eax = 1 with the surface height
// under the point in the float, else 0 (the float untouched). The probe runs down the
// cell from above its highest vertex to below its lowest, with a result record of its own.
GUEST_FUNCTION(0x1046f0, height_grid_height_at_point) {
    FramePointerEnter(ctx, kProbeLocals);
    ctx->esi = ctx->ecx;
    const uint32_t b = ctx->ebp, point = b + 8, out = Read32(b + 20), grid = b - kProbeGrid;
    CallCdecl(ctx, 0x104715, vector3_transform_point_by_coords48, ctx->esi + kWorldToGrid, point, grid);
    const uint32_t ix = FpuToInt32(ctx, F32At(grid) - F32At(kProbeCellBias)),
                   iy = FpuToInt32(ctx, F32At(grid + 4) - F32At(kProbeCellBias));
    ctx->eax = 0;
    if (CellInGrid(ctx->esi, ix, iy)) {
        const uint32_t w = GridWidth(ctx->esi), vertices = Read32(ctx->esi + kGridVertices);
        auto z = [&](uint32_t index) { return F32At(vertices + kGridVertexBytes * index + 8); };
        const uint32_t row = iy * w + ix;
        double high = z(row), low = high;
        for (uint32_t index : {row + 1, row + w, row + w + 1}) {
            if (z(index) > high) high = z(index);
            if (z(index) < low) low = z(index);
        }
        const uint32_t result = b - kProbeResult, end = b - kProbeEnd, start = b - kProbeStart, extent = b - kProbeExtent;
        StoreWords(result, {0, 0, 0, 0, 0, 0, 0, 0, 0, kOneWord, 0xFFFFFFFF});
        StoreWords(end, {Read32(point), Read32(point + 4), F32Word(low - F32At(kProbeReach))});
        StoreWords(start, {Read32(point), Read32(point + 4), F32Word(high + F32At(kProbeReach))});
        StoreWords(extent, {0, 0, 0});
        if (CellTest(ctx, 0x1048a6, ix, iy, result, end, start, extent) != 0) {
            Write32(out, Read32(result + kResultLocation + 8));
            ctx->eax = 1;
        } else {
            ctx->eax = 0;
        }
    }
    FramePointerLeave(ctx);
    return Ret(ctx, 16);
}

// this-call (x, y), ret 8: eax = the layer texture of the slot whose alpha dominates at the
// vertex and its three neighbours toward +x and +y, or 0 (also for a vertex outside the grid).
GUEST_FUNCTION(0x104910, height_grid_dominant_layer_at) {
    FramePointerEnter(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->eax = DominantLayer(ctx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    FramePointerLeave(ctx);
    return Ret(ctx, 8);
}

// this-call on a section (result, a word not read, End, Start, Extent by value, a word not
// read), ret 48: eax = the owner's segment check of the same result and points.
GUEST_FUNCTION(0x104d00, grid_section_line_check) {
    const uint32_t args = ctx->esp + 4, owner = Read32(ctx->ecx + kSectionOwner);
    HostGuardEnter(ctx, kSectionCheckName);
    PushPoint(ctx, args + 32);
    PushPoint(ctx, args + 20);
    PushPoint(ctx, args + 8);
    Push(ctx, Read32(args));
    ctx->ecx = owner;
    Call(ctx, 0x104d6d, height_grid_line_check);
    HostGuardLeave(ctx);
    return Ret(ctx, 48);
}
GUEST_UNTRANSLATED_ENTRY(0x104d89, grid_section_line_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x104d9d, grid_section_line_check_unwind_funclet);

// this-call on a section (box, two words not read), ret 12: eax = box, the bounds of every
// section of the owner (their eight corners each) from an empty box. Locals: the box (28
// bytes) under the saved esi and edi; esi = the section list, edi = the section.
GUEST_FUNCTION(0x104dc0, grid_section_bounding_box) {
    constexpr uint32_t kLocals = 28;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t box = ctx->esp + 8, out = Stack(ctx, 8 + kLocals + 4), owner = Read32(ctx->ecx + kSectionOwner);
    for (uint32_t word = 0; word < kLocals; word += 4) Write32(box + word, 0);
    ctx->esi = owner + kGridSections;
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 4)); ++i) {
        ctx->edi = Read32(Read32(ctx->esi) + 4 * i);
        for (uint32_t c = 0; c < kSectionCornerCount; ++c) {
            CallThiscall(ctx, 0x104e3e, box_add_point, box, ctx->edi + kSectionCorners + 12 * c);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    CopyWords(out, box, kLocals / 4);
    ctx->eax = out;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 12);
}

// ---- the region rebuild ----

// this-call (a word not read, x0, y0, x1, y1), ret 20: the vertices of x0 <= x < x1, y0 <= y
// < y1 (signed) from the height texture, and the normals of every cell whose larger corner is
// among them; the arrays grown to W * H first; then the layer slots' alpha maps made present
// up to the first slot not in use. Nothing without a height texture.
// Entry 1 (0x104f53): the store of the vertex array's new max (eax) into the array in ecx,
// its count already W * H and its old count in the frame; esi = the actor, the frame and
// its host guard in place.
namespace guest {
static void height_grid_update_region_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        GrowToGrid(ctx, Read32(ctx->ecx + 4), kGridVertexBytes, 0x104f5d, true);
        goto normals;
    }
    FramePointerEnter(ctx, kRegionLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kUpdateRegionName);
    if (Read32(ctx->esi + kGridHeightTexture) == 0) goto leave;
    ctx->ecx = ctx->esi + kGridVertices;
    GrowToGrid(ctx, GridHeight(ctx->esi) * GridWidth(ctx->esi), kGridVertexBytes, 0x104f5d, false);
normals:
    ctx->ecx = ctx->esi + kGridCellNormals;
    GrowToGrid(ctx, GridHeight(ctx->esi) * GridWidth(ctx->esi), kCellNormalPairBytes, 0x104fb2, false);
    for (ctx->ebx = Read32(ctx->ebp + kRegionArgY0); S32(ctx->ebx) < S32(Read32(ctx->ebp + kRegionArgY1));
         ctx->ebx += 1) {
        for (ctx->edi = Read32(ctx->ebp + kRegionArgX0); S32(ctx->edi) < S32(Read32(ctx->ebp + kRegionArgX1));
             ctx->edi += 1) {
            StoreVertex(ctx, ctx->edi, ctx->ebx);
            if (S32(ctx->edi) > 0 && S32(ctx->ebx) > 0) StoreCellNormals(ctx, ctx->edi, ctx->ebx);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; i < kGridLayerSlotCount; ++i) {
        const uint32_t slot = ctx->esi + kGridLayerSlots + kGridLayerSlotBytes * i;
        const uint32_t map = Read32(slot + kLayerAlphaMap);
        if (Read32(slot) == 0 || map == 0) break;
        MakeBytesPresent(ctx, 0x105262, map);
        YieldCheck(ctx);
    }
leave:
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx, kRegionArgBytes);
}
}  // namespace guest
GUEST_FUNCTION(0x104ed0, height_grid_update_region) { height_grid_update_region_body(ctx, 0); }
GUEST_ENTRY(0x104f53, height_grid_update_region_104f53) { height_grid_update_region_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x10529d, height_grid_update_region_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1052b1, height_grid_update_region_unwind_funclet);

GUEST_FUNCTION(0x104b60, class_link_actor2944) { ClassLinkInline(ctx, kHeightGridActorRow); }

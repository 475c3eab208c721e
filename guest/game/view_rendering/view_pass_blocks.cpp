// Building blocks of the BSP view pass in the renderer's first source file: the child view
// frame an opening finds or adds, the row scan of a convex screen polygon into the
// row-interval table, the sphere of a visible actor against a set of planes through the eye,
// the screen polygon of a model node (its points projected once per pass, clipped to the
// view), and the visible-actor records of a BSP leaf. Floating-point values stay on the x87
// stack (double here) until the guest stores them. The guards' funclets are in
// view_frame_guards.cpp.
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x83b70, scene_frame_compute_projection);
GUEST_EXTERN(0x1584f0, view_project_point);
GUEST_EXTERN(0x15a700, render_poly_clip_plane_v52);
GUEST_EXTERN(0x162510, row_span_table_overlaps_rect);
GUEST_EXTERN(0x162620, row_span_table_construct);
GUEST_EXTERN(0x162e00, row_span_table_merge);

namespace guest {
namespace {
using namespace view_render;

double F32(uint32_t a) { return ReadF32(a); }
float Round(double v) { return static_cast<float>(v); }

// The guarded routines' frame handlers. Below the registration each frame holds the saved
// esp at [ebp-16] and its guard's caught and thrown words, down to the caught one (the
// funclets name them: ebp-24, ebp-32, ebp-40), all above the saved registers.
constexpr uint32_t kChildHandler = 0x1a5290, kScanHandler = 0x1a52a0, kBuildHandler = 0x1a52d0;
constexpr uint32_t kChildLocals = 12, kScanLocals = 20;
// Records on the memory stacks are 8-aligned.
constexpr uint32_t kRecordAlignment = 8;
// Class static 0x4753d4: non-zero, child frames carry no coverage tables.
constexpr uint32_t kNoChildTables = kObject524Statics[2];
}  // namespace
}  // namespace guest

// ---- child view frames ----

namespace guest {
namespace {
// The arguments of view_frame_find_or_add_child above ebp.
constexpr uint32_t kArgParent = 8, kArgArea = 12, kArgLevel = 16, kArgKey = 20, kArgZone = 24, kArgWord = 28,
                   kArgPlane = 32, kArgCoords = 36, kArgRect = 40;
// The screen rectangle {x0, y0, x1, y1}; the side-plane factor each edge gives a frame F:
// (edge - F's centre) times F's unit size, negated for the left and top edges. In the order
// left, right, top, bottom.
struct SideFactor {
    uint32_t field, edge, centre;
    bool negated;
};
constexpr SideFactor kSideFactors[4] = {{kFrameSideLeft, 0, kFrameHalfWidth, true},
                                        {kFrameSideRight, 8, kFrameHalfWidth, false},
                                        {kFrameSideTop, 4, kFrameHalfHeight, true},
                                        {kFrameSideBottom, 12, kFrameHalfHeight, false}};
double SideFactorOf(uint32_t frame, uint32_t rect, const SideFactor& s) {
    const double unit = F32(frame + kFrameUnitSize);
    return (F32(rect + s.edge) - F32(frame + s.centre)) * (s.negated ? -unit : unit);
}
// A child for the same opening: level, key word, parent, the clip plane's four floats (a NaN
// never matches) and the zone word, compared in that order.
bool SameOpening(GuestContext* ctx, uint32_t child) {
    const uint32_t plane = Read32(ctx->ebp + kArgPlane);
    if (Read32(child + kFrameLevel) != Read32(ctx->ebp + kArgLevel) ||
        Read32(child + kFrameKey) != Read32(ctx->ebp + kArgKey) ||
        Read32(child + kFrameParent) != Read32(ctx->ebp + kArgParent))
        return false;
    for (uint32_t k = 0; k < 4; ++k)
        if (!(F32(child + kFrameClipPlane + 4 * k) == F32(plane + 4 * k))) return false;
    return Read32(child + kFrameZone) == Read32(ctx->ebp + kArgZone);
}
}  // namespace
}  // namespace guest

// (parent ViewFrame, RowSpanTable of the newly visible area, level, key word, zone word, word
// for +32, clip plane (4 f32), the opening's CoordsFrame, screen rectangle {x0, y0, x1, y1}
// or 0), ret 36; ecx is not read (the renderer's slot 108): eax = the parent's child for this
// opening. A child with the same level, key, plane and zone takes the area into its table
// and widens its side planes to the rectangle (each factor the larger); otherwise a new
// frame on the view memory stack at the head of the parent's children: the parent's owner
// and view words, the opening's frame and its inverse, the projection computed, the side
// planes narrowed to the rectangle, and a table holding the area. While the class static
// 0x4753d4 is set no table is built, merged or stored. esi = the child, edi = the parent.
GUEST_FUNCTION(0x15a940, view_frame_find_or_add_child) {
    GuardFrameEnter(ctx, kChildHandler, kChildLocals);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + kArgParent);
    for (ctx->esi = Read32(ctx->edi + kFrameFirstChild); ctx->esi != 0 && !SameOpening(ctx, ctx->esi);
         ctx->esi = Read32(ctx->esi + kFrameNextSibling))
        YieldCheck(ctx);
    if (ctx->esi != 0) {
        if (Read32(kNoChildTables) == 0)
            CallThiscall(ctx, 0x15a9e5, row_span_table_merge, Read32(ctx->esi + kFrameRowSpans),
                         Read32(ctx->ebp + kArgArea));
        const uint32_t rect = Read32(ctx->ebp + kArgRect);
        if (rect != 0) {
            for (const SideFactor& s : kSideFactors) {
                const double factor = SideFactorOf(ctx->esi, rect, s);
                if (!(F32(ctx->esi + s.field) > factor)) WriteF32(ctx->esi + s.field, Round(factor));
            }
        }
    } else {
        lighting::MemStackPush(ctx, kViewMemoryStack, kFrameBytes, kRecordAlignment, 0x15aa4b);
        ctx->esi = ctx->eax;
        if (Read32(kNoChildTables) == 0) {
            lighting::MemStackPush(ctx, kViewMemoryStack, kTableBytes, kRecordAlignment, 0x15aa8f);
            Write32(ctx->esi + kFrameRowSpans, ctx->eax);
        }
        Write32(ctx->esi + kFrameOwner, Read32(ctx->edi + kFrameOwner));
        Write32(ctx->esi + kFrameLevel, Read32(ctx->ebp + kArgLevel));
        Write32(ctx->esi + kFrameZone, Read32(ctx->ebp + kArgZone));
        Write32(ctx->esi + kFrameKey, Read32(ctx->ebp + kArgKey));
        Write32(ctx->esi + kFrameMirrorSign, Read32(ctx->ebp + kArgWord));
        Write32(ctx->esi + kFrameDepth, Read32(ctx->edi + kFrameDepth) + 1);
        CopyWords(ctx->esi + kFrameClipPlane, Read32(ctx->ebp + kArgPlane), 4);
        CopyWords(ctx->esi + kFrameCoords, Read32(ctx->ebp + kArgCoords), 12);
        CallThiscall(ctx, 0x15ab2c, coords48_transform_frame, ctx->esi + kFrameCoords, ctx->esi + kFrameInverseCoords);
        for (uint32_t k = 0; k < 3; ++k) Write32(ctx->esi + kFrameSurfaceLists + 4 * k, 0);
        Write32(ctx->esi + kFrameActorDraws, 0);
        CopyWords(ctx->esi + kFrameWidth, ctx->edi + kFrameWidth, (kFrameBytes - kFrameWidth) / 4);
        Write32(ctx->esi + kFrameParent, ctx->edi);
        Write32(ctx->esi + kFrameFirstChild, 0);
        Write32(ctx->esi + kFrameNextSibling, Read32(ctx->edi + kFrameFirstChild));
        Write32(ctx->edi + kFrameFirstChild, ctx->esi);
        CallThiscall(ctx, 0x15ac10, scene_frame_compute_projection, ctx->esi);
        const uint32_t rect = Read32(ctx->ebp + kArgRect);
        if (rect != 0)
            for (const SideFactor& s : kSideFactors)
                WriteF32(ctx->esi + s.field, Round(SideFactorOf(ctx->esi, rect, s)));
        if (Read32(kNoChildTables) == 0) {
            CallThiscall(ctx, 0x15ad7f, row_span_table_construct, Read32(ctx->esi + kFrameRowSpans), 0u, 0u,
                         kViewMemoryStack);
            CallThiscall(ctx, 0x15ad8c, row_span_table_merge, Read32(ctx->esi + kFrameRowSpans),
                         Read32(ctx->ebp + kArgArea));
        }
    }
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 36);
}

// ---- the row scan ----

namespace guest {
namespace {
// The polygon's box for the caller: the largest and smallest integer x, the end row and the
// first row; then the row-interval table (kScanIntervals).
constexpr uint32_t kScanMaxX = 0x46c8a0, kScanMinX = 0x46c8a4, kScanEndRow = 0x46c8a8, kScanFirstRow = 0x46c8ac;
// Subtracted before every conversion of the scan; the 16.16 scale of x and the slopes.
constexpr uint32_t kScanBias = 0x297a4c, kFixedScale = 0x24fdc4;
constexpr uint32_t kFixedShift = 16;

int32_t RowOf(uint32_t vertex) { return S32(Read32(vertex + kProjectedRow)); }
int32_t ClampRow(int32_t row, int32_t rows) { return row < 0 ? 0 : row >= rows ? rows : row; }

// The scan after the frame is set up: eax = 1 scanned, 0 rejected by the coverage table.
void ScanRows(GuestContext* ctx, int32_t rows, int32_t n, uint32_t vertices, uint32_t table) {
    const double bias = F32(kScanBias);
    const auto vertex = [vertices](int32_t i) { return Read32(vertices + 4 * static_cast<uint32_t>(i)); };
    // 1. The box.
    int32_t min_x = S32(FpuToInt32(ctx, F32(vertex(0) + kProjectedScreenX) - bias)), max_x = min_x;
    int32_t min_row = RowOf(vertex(0)), max_row = min_row;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t row = RowOf(vertex(i));
        if (row < min_row) {
            min_row = row;
        } else if (row > max_row) {
            max_row = row;
        }
        const int32_t x = S32(FpuToInt32(ctx, F32(vertex(i) + kProjectedScreenX) - bias));
        if (x < min_x) {
            min_x = x;
        } else if (x > max_x) {
            max_x = x;
        }
        YieldCheck(ctx);
    }
    // 2. Rows outside [0, rows] clamp the box and every vertex, whose y becomes its row.
    if (!(min_row >= 0 && max_row <= rows)) {
        min_row = ClampRow(min_row, rows);
        max_row = ClampRow(max_row, rows);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t row = ClampRow(RowOf(vertex(i)), rows);
            Write32(vertex(i) + kProjectedRow, static_cast<uint32_t>(row));
            WriteF32(vertex(i) + kProjectedScreenY, static_cast<float>(row));
            YieldCheck(ctx);
        }
    }
    Write32(kScanMinX, static_cast<uint32_t>(min_x));
    Write32(kScanMaxX, static_cast<uint32_t>(max_x));
    Write32(kScanFirstRow, static_cast<uint32_t>(min_row));
    Write32(kScanEndRow, static_cast<uint32_t>(max_row));
    // 3. Nothing open in the box [min x, max x) x [first row, end row): rejected.
    if (table != 0 && Read32(kNoCoverageRejection) == 0) {
        CallThiscall(ctx, 0x15aef1, row_span_table_overlaps_rect, table, Read32(kScanMinX), Read32(kScanFirstRow),
                     Read32(kScanMaxX), Read32(kScanEndRow));
        if (ctx->eax == 0) return;
    }
    // 4. Each edge from the previous vertex writes its x into the right column of the rows it
    // goes down through, the left one of those it goes up through; the 16.16 x steps before
    // each row's store.
    const double scale = F32(kFixedScale);
    uint32_t previous = vertex(n - 1);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t current = vertex(i);
        if (RowOf(current) != RowOf(previous)) {
            const bool down = RowOf(current) > RowOf(previous);
            const uint32_t column = down ? kIntervalRight : kIntervalLeft;
            const uint32_t top = down ? previous : current, bottom = down ? current : previous;
            // tree-check f32-rounding-unstored: the slope quotient is stored as a 32-bit float
            const float slope = Round((F32(bottom + kProjectedScreenX) - F32(top + kProjectedScreenX)) * scale /
                                      (F32(bottom + kProjectedScreenY) - F32(top + kProjectedScreenY)));
            // tree-check f32-rounding-unstored: start is stored as a 32-bit float
            const float start = Round(F32(top + kProjectedScreenX) * scale +
                                      (RowOf(top) - F32(top + kProjectedScreenY)) * static_cast<double>(slope));
            uint32_t x = FpuToInt32(ctx, start - bias);
            const uint32_t step = FpuToInt32(ctx, slope - bias);
            const uint32_t first = static_cast<uint32_t>(RowOf(top)),
                           count = static_cast<uint32_t>(RowOf(bottom)) - first;
            for (uint32_t k = 0; k < count; ++k) {
                x += step;
                Write32(kScanIntervals + kIntervalBytes * (first + k) + column, Sar(x, kFixedShift));
                YieldCheck(ctx);
            }
        }
        previous = current;
        YieldCheck(ctx);
    }
    ctx->eax = 1;
}
}  // namespace
}  // namespace guest

// ecx = the view's row count H, edx = the vertex count n (at least 1); (array of n
// ProjectedVertex pointers in polygon order, RowSpanTable or 0), the caller removes the 8
// bytes: eax = 1 when the polygon was scanned into the row-interval table (entry y at
// kScanIntervals + 8y, rows [first row, end row) of the box left at 0x46c8a0-0x46c8ac), 0
// when the table has nothing open in its box (unless 0x4753c8 is set). Rows outside [0, H]
// are clamped first, and then every vertex's y is its row.
GUEST_FUNCTION(0x15ae40, polygon_scan_rows) {
    const int32_t rows = S32(ctx->ecx), n = S32(ctx->edx);
    GuardFrameEnter(ctx, kScanHandler, kScanLocals);
    SetTryState(ctx, 0);
    ctx->eax = 0;
    ScanRows(ctx, rows, n, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// ---- visible actors ----

namespace guest {
namespace {
// Actor fields: the pass stamp, the location, the size class (byte).
constexpr uint32_t kActorPassStamp = 600, kActorWorldLocation = 620, kActorSizeClass = 1010;
// Per size class step (the class + 1): the sphere's radius and the side planes' margin.
constexpr uint32_t kSizeClassRadius = 0x238d9c, kSizeClassMargin = 0x25db40;
// The BSP model: its leaf records (20 bytes, +8 the leaf's first index into the leaf-actor
// array, -1 for none) and the leaf-actor array (each leaf's run ends at 0).
constexpr uint32_t kModelLeaves = 288, kModelLeafActors = 300, kLeafBytes = 20, kLeafFirstActor = 8;
constexpr int32_t kLeafWithoutActors = -1;
// The ready-made per-leaf record lists, one head per leaf index: the per-frame table B.
constexpr uint32_t kReadyMadeLists = kFrameTableB;
constexpr uint32_t kPlaneBytes = 16, kNormalBytes = 12;

double SizeStep(uint32_t actor) { return static_cast<int32_t>(Read8(actor + kActorSizeClass)) + 1; }
double Dot(uint32_t point, uint32_t normal) {
    return (F32(point) * F32(normal) + F32(point + 4) * F32(normal + 4)) + F32(point + 8) * F32(normal + 8);
}
// An actor whose sphere holds the eye is kept; otherwise it is culled when it lies more than
// its margin behind any of the frame's four side planes (a NaN does not cull).
bool ActorMayBeSeen(uint32_t frame, uint32_t actor) {
    const uint32_t location = actor + kActorWorldLocation;
    const double dx = F32(location) - F32(frame + kFrameCoords), dy = F32(location + 4) - F32(frame + kFrameCoords + 4),
                 dz = F32(location + 8) - F32(frame + kFrameCoords + 8);
    const double s = SizeStep(actor), radius = s * F32(kSizeClassRadius);
    if (!((dx * dx + dy * dy) + dz * dz > radius * radius)) return true;
    const double margin = s * F32(kSizeClassMargin);
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t plane = frame + kFrameSidePlanes + kPlaneBytes * p;
        if (Dot(location, plane) - F32(plane + 12) < margin) return false;
    }
    return true;
}
// A new VisibleActorRecord on the second stack at the head of the renderer's list (ebx):
// esi = the record.
void PushVisibleRecord(GuestContext* ctx, uint32_t chunk_return) {
    lighting::MemStackPush(ctx, kSecondMemoryStack, kVisibleBytes, kRecordAlignment, chunk_return);
    ctx->esi = ctx->eax;
}
void LinkVisibleRecord(GuestContext* ctx) {
    Write32(ctx->esi + kVisibleNext, Read32(ctx->ebx + kObject524VisibleActors));
    Write32(ctx->ebx + kObject524VisibleActors, ctx->esi);
}
}  // namespace
}  // namespace guest

// esi = a view-space point (3 f32) followed by its actor; edi = the plane count; (normals of
// 3 f32, 12 bytes apart), the caller removes the 4 bytes: eax = 1 when no normal has the point
// further along it than the actor's radius ((size class + 1) times the f32 at 0x238d9c,
// stored as f32; an equal or unordered value passes), else 0. Without planes 1, the actor not
// read. Only eax changes.
GUEST_FUNCTION(0x15b110, sphere_within_planes) {
    const int32_t count = S32(ctx->edi);
    ctx->eax = 1;
    if (count > 0) {
        // tree-check f32-rounding-unstored: R = (size class + 1) x f32[0x238d9c], stored as a 32-bit float
        const double radius = Round(SizeStep(Read32(ctx->esi + kVisibleActor)) * F32(kSizeClassRadius));
        const uint32_t normals = Arg(ctx, 0);
        for (int32_t i = 0; i < count; ++i) {
            if (Dot(ctx->esi, normals + kNormalBytes * static_cast<uint32_t>(i)) > radius) {
                ctx->eax = 0;
                break;
            }
            YieldCheck(ctx);
        }
    }
    return Ret(ctx);
}

// this-call (ViewFrame, BSP model, leaf index), ret 12: each actor of the leaf not yet met in
// this pass is stamped with the pass counter and, unless its sphere lies outside a side plane
// of the view, gets a VisibleActorRecord (its location in view space, flag 1) at the head of
// the renderer's list; then each record of the leaf's ready-made list with a non-zero flag
// whose actor is not yet met is copied there the same way. ebx = this, edi = the actor or
// source record, esi = the new record.
GUEST_FUNCTION(0x15c620, actor_list_collect_visible) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    const uint32_t frame = Stack(ctx, 16), model = Stack(ctx, 20), leaf = Stack(ctx, 24);
    const int32_t first = S32(Read32(Read32(model + kModelLeaves) + kLeafBytes * leaf + kLeafFirstActor));
    if (first != kLeafWithoutActors) {
        for (uint32_t slot = Read32(model + kModelLeafActors) + 4 * static_cast<uint32_t>(first);
             (ctx->edi = Read32(slot)) != 0; slot += 4) {
            if (Read32(ctx->edi + kActorPassStamp) != Read32(kPassCounter)) {
                Write32(ctx->edi + kActorPassStamp, Read32(kPassCounter));
                if (ActorMayBeSeen(frame, ctx->edi)) {
                    PushVisibleRecord(ctx, 0x15c772);
                    CallCdecl(ctx, 0x15c78f, vector3_transform_point_by_coords48, frame + kFrameCoords,
                              ctx->edi + kActorWorldLocation, ctx->esi + kVisibleLocation);
                    Write32(ctx->esi + kVisibleActor, ctx->edi);
                    Write32(ctx->esi + kVisibleFlag, 1);
                    LinkVisibleRecord(ctx);
                }
            }
            YieldCheck(ctx);
        }
    }
    for (ctx->edi = Read32(Read32(kReadyMadeLists) + 4 * leaf); ctx->edi != 0;
         ctx->edi = Read32(ctx->edi + kVisibleNext)) {
        const uint32_t actor = Read32(ctx->edi + kVisibleActor);
        if (Read32(ctx->edi + kVisibleFlag) != 0 && Read32(actor + kActorPassStamp) != Read32(kPassCounter)) {
            Write32(actor + kActorPassStamp, Read32(kPassCounter));
            PushVisibleRecord(ctx, 0x15c838);
            CopyWords(ctx->esi + kVisibleLocation, ctx->edi + kVisibleLocation, 3);
            Write32(ctx->esi + kVisibleActor, Read32(ctx->edi + kVisibleActor));
            Write32(ctx->esi + kVisibleFlag, Read32(ctx->edi + kVisibleFlag));
            LinkVisibleRecord(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

// ---- a model node's polygon ----

namespace guest {
namespace {
// What the BSP pass publishes: the node array (72-byte nodes), the vertex-entry arrays
// (8-byte entries: the point index, and in the second array's first entry of a node the
// polygon's stamp), the point arrays (the addresses of DynArrays of 12-byte points), the
// current ViewFrame; the vertex caches ({projected vertex, pass stamp} per point).
constexpr uint32_t kNodeArray = 0x472388, kEntryArray = 0x472380, kPointArray = 0x472378,
                   kSecondEntryArray = 0x472374, kSecondPointArray = 0x472370, kCurrentFrame = 0x47238c;
constexpr uint32_t kVertexCache = 0x4753a8, kSecondVertexCache = 0x4753a4;
constexpr uint32_t kNodeBytes = 72, kNodeFirstEntry = 24, kNodeSecondEntry = 32, kNodeVertexCount = 58,
                   kNodeSecondVertexCount = 68;
constexpr uint32_t kEntryBytes = 8, kEntryStamp = 4, kCacheBytes = 8, kCacheVertex = 0, kCacheStamp = 4;
constexpr uint32_t kPointsData = 0, kPointsCount = 4, kPointBytes = 12;
// The renderer's +328 (with +324 the "every surface counts as drawn" pair) selects the
// second arrays; the polygon stamp is the pass counter's low 28 bits.
constexpr uint32_t kSecondArraysSwitch = kObject524AllDrawn + 4, kStampMask = 0x0FFFFFFF;
// Flag word bit: the gathered vertices get "not made by clipping" and their point index.
constexpr uint32_t kKeepPointIndex = 0x200000;
// The log line of a point index above the first array's count.
constexpr uint32_t kPointIndexFormat = 0x25da90;
// The work lists (48 pointers each): gathered, after the left, right, top and bottom side
// planes and after the extra plane; the distance of each vertex of the list being clipped.
constexpr uint32_t kGathered = 0x4757f8, kAfterLeft = 0x475738, kAfterRight = 0x475678, kAfterTop = 0x4755b8,
                   kAfterBottom = 0x4754f8, kAfterExtra = 0x475438, kDistances = 0x4722b0;
constexpr uint32_t kAllOutcodes = 0x3C;
// The frame: the guard's words (caught at ebp-40), then the origin a point past its array
// is projected from.
constexpr uint32_t kOriginPoint = 52, kBuildLocals = kOriginPoint - 12;

// The side planes in clip order: the outcode bit, the list clipped into, the factor and the
// axis (x or y) of the distance: axis + factor z for left and top, factor z - axis for right
// and bottom; and the chosen return of the clip's call.
struct SidePlane {
    uint32_t bit, output, factor, axis;
    bool minus_axis;
    uint32_t clip_return;
};
constexpr SidePlane kSidePlanes[4] = {{kOutsideLeft, kAfterLeft, kFrameSideLeft, 0, false, 0x15b9a8},
                                      {kOutsideRight, kAfterRight, kFrameSideRight, 0, true, 0x15ba06},
                                      {kOutsideTop, kAfterTop, kFrameSideTop, 4, false, 0x15ba64},
                                      {kOutsideBottom, kAfterBottom, kFrameSideBottom, 4, true, 0x15bac2}};

// The vertices a clip by the distance table keeps (clear sign bit) and makes (an edge whose
// ends' sign bits differ).
uint32_t ClipOutputCount(uint32_t count) {
    uint32_t made = 0;
    for (uint32_t j = 0, previous = count - 1; j < count; previous = j++) {
        const uint32_t d = Read32(kDistances + 4 * j), d_previous = Read32(kDistances + 4 * previous);
        made += (d_previous >> 31 == 0 ? 1u : 0u) + ((d ^ d_previous) >> 31);
    }
    return made;
}
// The list clipped into `output` by the distances in the table: false when nothing is left,
// or when the clip would give more vertices than a work list holds (the guest writes on past
// the list into the next globals; the polygon is dropped instead, with a line).
bool ClipInto(GuestContext* ctx, uint32_t node_index, uint32_t& list, uint32_t& count, uint32_t output,
              uint32_t return_address) {
    if (const uint32_t made = ClipOutputCount(count); made > kPolygonListCapacity) {
        LogLine("polygon_build_and_clip: node %u clips to %u vertices, more than the %u of a work list; not drawn",
                node_index, made, kPolygonListCapacity);
        return false;
    }
    ctx->ebx = list;
    CallCdecl(ctx, return_address, render_poly_clip_plane_v52, output, count);
    list = output;
    count = ctx->eax;
    return count != 0;
}

// The routine inside its guard (esi = the renderer): the vertex count, 0 when rejected.
uint32_t BuildAndClip(GuestContext* ctx, uint32_t node_index, uint32_t out, uint32_t flags) {
    // 1. The source: the first arrays, or the second ones where the renderer asks for them
    // and the node has them; a polygon of the second arrays is built once per pass.
    const uint32_t node = Read32(kNodeArray) + kNodeBytes * node_index;
    uint32_t entries = Read32(kEntryArray) + kEntryBytes * Read32(node + kNodeFirstEntry);
    uint32_t count = Read8(node + kNodeVertexCount), points = Read32(kPointArray), cache = Read32(kVertexCache);
    if (Read32(ctx->esi + kSecondArraysSwitch) != 0 && S32(Read32(node + kNodeSecondEntry)) >= 0) {
        entries = Read32(kSecondEntryArray) + kEntryBytes * Read32(node + kNodeSecondEntry);
        count = Read8(node + kNodeSecondVertexCount);
        points = Read32(kSecondPointArray);
        cache = Read32(kSecondVertexCache);
        const uint32_t stamp = Read32(kPassCounter) & kStampMask;
        if (Read32(entries + kEntryStamp) == stamp) return 0;
        Write32(entries + kEntryStamp, stamp);
    }
    // The guest checks no count against its 48-entry lists and distance table: a larger
    // polygon is dropped with a line before anything is written there.
    if (count > kPolygonListCapacity) {
        LogLine("polygon_build_and_clip: node %u has %u vertices, more than the %u of a work list; not drawn",
                node_index, count, kPolygonListCapacity);
        return 0;
    }
    // 2, 3. Gather the projected vertices, each point projected once per pass.
    uint32_t all_out = kAllOutcodes, any_out = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t point = Read32(entries + kEntryBytes * i);
        if (point > Read32(Read32(kPointArray) + kPointsCount))
            CallCdecl(ctx, 0x15b89e, output_device_logf, Read32(kErrorDeviceGlobal), kPointIndexFormat);
        uint32_t vertex;
        if (point >= Read32(points + kPointsCount)) {
            // Past the point array (and its cache): the guest reads on past both; a fresh
            // vertex projected from the origin stands in, and no cache entry is touched.
            lighting::MemStackPush(ctx, kVertexMemoryStack, kProjectedBytes, kRecordAlignment, 0x15b8f0);
            vertex = ctx->eax;
            const uint32_t origin = ctx->ebp - kOriginPoint;
            for (uint32_t k = 0; k < 3; ++k) Write32(origin + 4 * k, 0);
            CallCdecl(ctx, 0x15b91a, view_project_point, vertex, Read32(kCurrentFrame), origin);
        } else {
            const uint32_t slot = cache + kCacheBytes * point;
            if (Read32(slot + kCacheStamp) != Read32(kPassCounter)) {
                Write32(slot + kCacheStamp, Read32(kPassCounter));
                lighting::MemStackPush(ctx, kVertexMemoryStack, kProjectedBytes, kRecordAlignment, 0x15b8f0);
                Write32(slot + kCacheVertex, ctx->eax);
                CallCdecl(ctx, 0x15b91a, view_project_point, Read32(slot + kCacheVertex), Read32(kCurrentFrame),
                          Read32(points + kPointsData) + kPointBytes * point);
            }
            vertex = Read32(slot + kCacheVertex);
        }
        if ((flags & kKeepPointIndex) != 0) {
            Write32(vertex + kProjectedMadeByClip, 0);
            Write32(vertex + kProjectedPoint, point);
        }
        Write32(kGathered + 4 * i, vertex);
        all_out &= Read8(vertex + kProjectedOutcode);
        any_out |= Read8(vertex + kProjectedOutcode);
        YieldCheck(ctx);
    }
    // 4. Wholly outside one side plane.
    if (all_out != 0) return 0;
    // 5. The side planes any vertex lies outside of.
    const uint32_t frame = Read32(kCurrentFrame);
    uint32_t list = kGathered;
    for (const SidePlane& s : kSidePlanes) {
        if ((any_out & s.bit) == 0) continue;
        const double factor = F32(frame + s.factor);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = Read32(list + 4 * i);
            const double axis = F32(v + s.axis), z = F32(v + 8);
            WriteF32(kDistances + 4 * i, Round(s.minus_axis ? factor * z - axis : axis + factor * z));
            YieldCheck(ctx);
        }
        if (!ClipInto(ctx, node_index, list, count, s.output, s.clip_return)) return 0;
    }
    // 6. The extra plane, unless its distance is the constant (a NaN is not); clipped only when
    // a vertex's distance lies below the constant: the distance as computed (the description
    // stores it in the table for the clip and does not read it back for this compare; the
    // x87's precision control does not round here, the contract keeps every value double).
    const double limit = F32(kZeroF32);
    if (!(F32(frame + kFrameClipDistance) == limit)) {
        bool below = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = Read32(list + 4 * i), plane = frame + kFrameClipPlane;
            const double d = Dot(v, plane) - F32(plane + 12);
            WriteF32(kDistances + 4 * i, Round(d));
            below = below || d < limit;
            YieldCheck(ctx);
        }
        if (below && !ClipInto(ctx, node_index, list, count, kAfterExtra, 0x15bb3e)) return 0;
    }
    // 7.
    Write32(out, list);
    return count;
}
}  // namespace
}  // namespace guest

// this-call (node index, address of the word that gets the final list, flag word), ret 12:
// eax = the vertex count of the node's screen polygon, its ProjectedVertex pointers in the
// list the out word then names; 0 when the polygon is rejected or clipped away (the out word
// untouched). Each model point is projected once per pass (its cache entry stamped); a
// polygon wholly outside one side plane is rejected, then it is clipped by each side plane
// any vertex lies outside of and by the frame's extra plane. esi = this, ebx = the list
// being clipped.
GUEST_FUNCTION(0x15b7d0, polygon_build_and_clip) {
    GuardFrameEnter(ctx, kBuildHandler, kBuildLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->eax = BuildAndClip(ctx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12), Read32(ctx->ebp + 16));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

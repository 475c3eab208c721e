// The grid surface drawing's small routines: a point's outcode against the view's side
// planes and the eye, far and near planes; one triangle of the near pass clipped against
// one plane in its two parallel arrays (outcodes and ClipVertex records), left as one or
// two triangles; and the editing overlay's point marker (a tile and a short vertical line)
// and circle (its points dropped onto the grid actor's surface by a line check).
// Floats combine at x87 precision (double here) and round to f32 where the routines store
// them or pass them by value. The frames are laid out here (said at each routine); return
// addresses are chosen inside each routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x28c60, dyn_array_remove_4);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x93b60, line_plane_intersection);
GUEST_EXTERN(0xbd010, dyn_array_remove_checked_elem44);
GUEST_EXTERN(0x103b70, height_grid_line_check);
GUEST_EXTERN(0x163610, view_draw_tile_at_point);

namespace guest {
namespace {
using namespace view_render;

double F32At(uint32_t address) { return ReadF32(address); }
// Words of an ebp-based frame: an argument (ebp + offset) and a local (ebp - offset).
uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t FrameWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
void SetFrameWord(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->ebp - offset, v); }

// ---- outcodes ----

// The planes' signed value of (x, y, z): (y ny + z nz) + x nx, then minus d.
double PlaneValue(uint32_t plane, double x, double y, double z) {
    return (y * F32At(plane + 4) + z * F32At(plane + 8)) + x * F32At(plane) - F32At(plane + 12);
}
constexpr uint32_t kOutcodeEye = 0x10, kOutcodeFar = 0x20, kOutcodeNear = 0x40;
}  // namespace

// cdecl (x, y, z as f32, removed by the caller); ecx = a ViewFrame or 0, esi, edi, ebx = the
// eye, far and near planes: al = the outcode (also in dl; both zero-extended). The bits
// collect in edx; the value is never stored. An unordered value sets no bit.
static void point_plane_outcode_body(GuestContext* ctx, int entry) {
    const double k = F32At(kZeroF32);
    if (entry == 1) goto eye_plane;
    ctx->edx = 0;
    if (ctx->ecx != 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t plane = ctx->ecx + kFrameSidePlanes + 16 * i;
            if (PlaneValue(plane, F32At(ctx->esp + 4), F32At(ctx->esp + 8), F32At(ctx->esp + 12)) <= k)
                ctx->edx |= 1u << i;
        }
    }
eye_plane:  // 0x168c90: dl = the bits so far, the point on the stack as at the entry
    if (PlaneValue(ctx->esi, F32At(ctx->esp + 4), F32At(ctx->esp + 8), F32At(ctx->esp + 12)) <= k)
        ctx->edx |= kOutcodeEye;
    if (PlaneValue(ctx->edi, F32At(ctx->esp + 4), F32At(ctx->esp + 8), F32At(ctx->esp + 12)) > k)
        ctx->edx |= kOutcodeFar;
    if (PlaneValue(ctx->ebx, F32At(ctx->esp + 4), F32At(ctx->esp + 8), F32At(ctx->esp + 12)) > k)
        ctx->edx |= kOutcodeNear;
    ctx->edx &= 0xFF;
    ctx->eax = ctx->edx;
    return Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x168b90, point_plane_outcode) { point_plane_outcode_body(ctx, 0); }
GUEST_ENTRY(0x168c90, point_plane_outcode_168c90) { point_plane_outcode_body(ctx, 1); }

namespace guest {
namespace {
// ---- the triangle clip ----
// Frame: ebp-based (FramePointerEnter), the eight arguments above it; below it the crossing
// point X, the polygon's count c, the edge being walked (0..2), the current places of the
// triangle's three vertices as they were on entry (insertions move them up) and the new
// vertex's outcode. esi, edi, ebx hold the eye, far and near planes for the outcodes.
constexpr uint32_t kClipArgPlane = 8, kClipArgMask = 12, kClipArgOutcodes = 16, kClipArgVertices = 20,
                   kClipArgFirst = 24, kClipArgEye = 28, kClipArgFar = 32, kClipArgNear = 36;
constexpr uint32_t kClipCrossing = 12, kClipCount = 16, kClipEdge = 20, kClipPlaces = 32, kClipNewOutcode = 36,
                   kClipLocals = 36;
// The log line of a polygon that is no quadrilateral after the removals.
constexpr uint32_t kClipCountFormat = 0x25e538;

uint32_t Place(GuestContext* ctx, uint32_t k) { return FrameWord(ctx, kClipPlaces - 4 * k); }
uint32_t OutcodeAt(GuestContext* ctx, uint32_t index) {
    return Read32(Read32(ArgWord(ctx, kClipArgOutcodes) + kArrayData) + kOutcodeBytes * index);
}
uint32_t VertexAt(GuestContext* ctx, uint32_t index) {
    return Read32(ArgWord(ctx, kClipArgVertices) + kArrayData) + kClipVertexBytes * index;
}

// Words moved within guest memory, overlapping ranges allowed (the higher end first when
// moving up).
void MoveWords(uint32_t to, uint32_t from, uint32_t bytes) {
    if (to > from) {
        for (uint32_t i = bytes / 4; i-- > 0;) Write32(to + 4 * i, Read32(from + 4 * i));
    } else {
        for (uint32_t i = 0; i < bytes / 4; ++i) Write32(to + 4 * i, Read32(from + 4 * i));
    }
}
// The elements of `array` from `index` on, `count_before` of them in all, moved up by `by`
// places (the count already raised, the storage already grown).
void OpenGap(uint32_t array, uint32_t element_size, uint32_t index, uint32_t count_before, uint32_t by) {
    const uint32_t data = Read32(array + kArrayData);
    if (S32(count_before) > S32(index))
        MoveWords(data + element_size * (index + by), data + element_size * index, element_size * (count_before - index));
}

// Does the edge being walked cross the plane (its two outcodes differ in the mask)? When it
// does, X = the crossing of the segment from the previous vertex to the current one and its
// outcode (no side planes) without the mask's bit are in the frame.
bool EdgeCrosses(GuestContext* ctx) {
    const uint32_t edge = FrameWord(ctx, kClipEdge), mask = ArgWord(ctx, kClipArgMask);
    const uint32_t current = Place(ctx, edge), previous = Place(ctx, (edge + 2) % 3);
    if (((OutcodeAt(ctx, previous) ^ OutcodeAt(ctx, current)) & mask) == 0) return false;
    const uint32_t crossing = ctx->ebp - kClipCrossing;
    CallCdecl(ctx, 0x169361, line_plane_intersection, crossing, VertexAt(ctx, previous), VertexAt(ctx, current),
              ArgWord(ctx, kClipArgPlane));
    Push(ctx, Read32(crossing + 8));
    Push(ctx, Read32(crossing + 4));
    Push(ctx, Read32(crossing));
    ctx->ecx = 0;
    Call(ctx, 0x16938d, point_plane_outcode);
    ctx->esp += 12;
    SetFrameWord(ctx, kClipNewOutcode, Lo8(ctx->eax) & ~mask & 0xFF);
    return true;
}

// The insertion after the outcode array's count was raised and its storage grown: the
// outcode tail up by one and the new outcode in the gap; then the same for the vertex array,
// the new ClipVertex a copy of the current vertex with X as its position; c + 1, and the
// current vertex and the ones after it one place up.
void InsertCrossing(GuestContext* ctx) {
    const uint32_t edge = FrameWord(ctx, kClipEdge), index = Place(ctx, edge);
    const uint32_t outcodes = ArgWord(ctx, kClipArgOutcodes), vertices = ArgWord(ctx, kClipArgVertices);
    OpenGap(outcodes, kOutcodeBytes, index, Read32(outcodes + kArrayCount) - 1, 1);
    Write32(Read32(outcodes + kArrayData) + kOutcodeBytes * index, FrameWord(ctx, kClipNewOutcode));
    DynArrayGrowIndex(ctx, vertices, 1, kClipVertexBytes, 0x16944b, dyn_array_realloc);
    OpenGap(vertices, kClipVertexBytes, index, ctx->eax, 1);
    CopyWords(VertexAt(ctx, index), VertexAt(ctx, index + 1), kClipVertexBytes / 4);
    CopyWords(VertexAt(ctx, index) + kClipPosition, ctx->ebp - kClipCrossing, 3);
    SetFrameWord(ctx, kClipCount, FrameWord(ctx, kClipCount) + 1);
    for (uint32_t k = edge; k < 3; ++k) SetFrameWord(ctx, kClipPlaces - 4 * k, Place(ctx, k) + 1);
}

// Both arrays two places longer, the elements from t + 3 on two places up, and copies of
// elements t and t + 2 at t + 3 and t + 4.
void SplitQuad(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t realloc_return) {
    const uint32_t t = ArgWord(ctx, kClipArgFirst);
    DynArrayGrowIndex(ctx, array, 2, element_size, realloc_return, dyn_array_realloc);
    OpenGap(array, element_size, t + 3, ctx->eax, 2);
    const uint32_t data = Read32(array + kArrayData);
    CopyWords(data + element_size * (t + 3), data + element_size * t, element_size / 4);
    CopyWords(data + element_size * (t + 4), data + element_size * (t + 2), element_size / 4);
}
}  // namespace

// cdecl (plane, outside mask, outcode array, vertex array, first index t, eye, far, near
// planes): the triangle at t clipped against the plane by one Sutherland-Hodgman step;
// eax = the triangles now starting at t (1 or 2). A triangle with all three vertices outside
// (callers drop those first) is left open: c is 0 after the removals, which the split would
// turn into copies of the next triangle's elements written past the arrays; it is logged
// like any other count and nothing is split (eax = 0).
static void triangle_clip_to_plane_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto grow_outcodes;
    FramePointerEnter(ctx, kClipLocals);
    ctx->esi = ArgWord(ctx, kClipArgEye);
    ctx->edi = ArgWord(ctx, kClipArgFar);
    ctx->ebx = ArgWord(ctx, kClipArgNear);
    SetFrameWord(ctx, kClipCount, 3);
    SetFrameWord(ctx, kClipEdge, 0);
    for (uint32_t k = 0; k < 3; ++k) SetFrameWord(ctx, kClipPlaces - 4 * k, ArgWord(ctx, kClipArgFirst) + k);

walk:  // the edges (t+2, t), (t, t+1), (t+1, t+2) of the triangle as it was on entry
    if (FrameWord(ctx, kClipEdge) >= 3) goto removal;
    if (!EdgeCrosses(ctx)) goto next_edge;
    ctx->ecx = ArgWord(ctx, kClipArgOutcodes);
    ctx->eax = Read32(ctx->ecx + kArrayCount) + 1;
    Write32(ctx->ecx + kArrayCount, ctx->eax);
    if (S32(ctx->eax) <= S32(Read32(ctx->ecx + kArrayMax))) goto outcodes_room;
grow_outcodes:  // 0x1693ca: ecx = the outcode array, eax = its new count (stored), the frame as above
    Write32(ctx->ecx + kArrayMax, DynArrayGrownMax(ctx->eax));
    CallThiscall(ctx, 0x1693da, dyn_array_realloc, ctx->ecx, kOutcodeBytes);
outcodes_room:
    InsertCrossing(ctx);
next_edge:
    SetFrameWord(ctx, kClipEdge, FrameWord(ctx, kClipEdge) + 1);
    YieldCheck(ctx);
    goto walk;

removal:  // the polygon's elements outside the plane go, one at a time
    {
        const uint32_t t = ArgWord(ctx, kClipArgFirst), mask = ArgWord(ctx, kClipArgMask);
        for (uint32_t m = t; S32(m) < S32(t + FrameWord(ctx, kClipCount));) {
            if ((OutcodeAt(ctx, m) & mask) != 0) {
                CallThiscall(ctx, 0x1694d6, dyn_array_remove_4, ArgWord(ctx, kClipArgOutcodes), m, 1u);
                CallThiscall(ctx, 0x1694e7, dyn_array_remove_checked_elem44, ArgWord(ctx, kClipArgVertices), m, 1u);
                SetFrameWord(ctx, kClipCount, FrameWord(ctx, kClipCount) - 1);
            } else {
                m += 1;
            }
            YieldCheck(ctx);
        }
    }
    {
        const uint32_t c = FrameWord(ctx, kClipCount);
        if (c == 3) {
            ctx->eax = 1;
        } else {
            if (c != 4)
                CallCdecl(ctx, 0x169530, output_device_logf, Read32(kErrorDeviceGlobal), kClipCountFormat, c);
            if (S32(c) < 4) {
                ctx->eax = 0;  // no quadrilateral to split (see above)
            } else {
                SplitQuad(ctx, ArgWord(ctx, kClipArgOutcodes), kOutcodeBytes, 0x169576);
                SplitQuad(ctx, ArgWord(ctx, kClipArgVertices), kClipVertexBytes, 0x1695d8);
                ctx->eax = 2;
            }
        }
    }
    FramePointerLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x1692b0, triangle_clip_to_plane) { triangle_clip_to_plane_body(ctx, 0); }
GUEST_ENTRY(0x1693ca, triangle_clip_to_plane_1693ca) { triangle_clip_to_plane_body(ctx, 1); }

namespace guest {
namespace {
// ---- the editing overlay's marker and circle ----

// The overlay's colour dword at `colour` as four floats at `out`: bytes 2, 1, 0 and 3, each
// times the colour scale.
constexpr uint32_t kColourScale = 0x246a80;
void ColourFloats(uint32_t out, uint32_t colour) {
    constexpr uint32_t kByteOf[4] = {2, 1, 0, 3};
    for (uint32_t i = 0; i < 4; ++i)
        WriteF32(out + 4 * i, static_cast<float>(Read8(colour + kByteOf[i]) * F32At(kColourScale)));
}
// The view mode of the frame's viewing actor, and whether it is one of the map views.
int32_t ViewModeOf(uint32_t frame) {
    return S32(Read32(Read32(Read32(frame + kFrameOwner) + kOwnerViewer) + kViewerViewMode));
}
bool MapView(uint32_t frame) {
    const int32_t mode = ViewModeOf(frame);
    return mode == kModeMapZ || mode == kModeMapY || mode == kModeMapX;
}
uint32_t RenderInterfaceOf(uint32_t frame) { return Read32(Read32(frame + kFrameOwner) + kOwnerRender); }

// The marker's lift above its point.
constexpr uint32_t kMarkerLift = 0x25e534;

// point_marker_draw's guard frame: the caught text at ebp-40 and its copy at ebp-32, the
// colour floats Cf at ebp-56; the locals lie below the registration (ebp-12).
constexpr uint32_t kMarkerHandler = 0x1a5580, kMarkerColour = 56, kMarkerLocals = kMarkerColour - 12;
}  // namespace
}  // namespace guest

// esi = the point (3 f32), edi = the ViewFrame; one stack argument, the colour dword
// (removed by the caller): the marker texture as a tile at the point, sized by the viewing
// actor's +904 (its projected scale taken outside the map views), and a line from the point
// down by the lift, both in the colour.
GUEST_FUNCTION(0x169120, point_marker_draw) {
    GuardFrameEnter(ctx, kMarkerHandler, kMarkerLocals);
    SetTryState(ctx, 0);
    const uint32_t colour = ctx->ebp - kMarkerColour, frame = ctx->edi;
    ColourFloats(colour, ctx->ebp + 8);
    const uint32_t viewer = Read32(Read32(frame + kFrameOwner) + kOwnerViewer);
    CallThiscall(ctx, 0x1691c9, view_draw_tile_at_point, Read32(kDrawingObjectGlobal), frame,
                 Read32(kEditMarkerTexture), ctx->esi, colour, Read32(viewer + kViewerMarkerSize),
                 MapView(frame) ? 0u : 1u, F32Word(1.0f));
    const uint32_t point = ctx->esi, render = RenderInterfaceOf(frame);
    const uint32_t end_z = F32Word(F32At(point + 8) - F32At(kMarkerLift));
    CallThiscall(ctx, 0x16925b, VirtualTarget(render, kRenderLineSlot), render, frame, Read32(colour),
                 Read32(colour + 4), Read32(colour + 8), Read32(colour + 12), 2u, Read32(point), Read32(point + 4),
                 Read32(point + 8), Read32(point), Read32(point + 4), end_z);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// surface_circle_draw's guard frame, arguments at ebp+8 on (ViewFrame, grid actor, radius,
// colour dword); below it the angle step, the Rotator, the colour floats, the turned
// CoordsFrame, the copy slot (ebp-100), the line check's CheckResult, the point Q, the caught
// text (ebp-192) and the 32 circle points; the locals lie below the registration (ebp-12).
// esi = the centre, edi = the segment count n, ebx = the point index.
constexpr uint32_t kCircleArgFrame = 8, kCircleArgActor = 12, kCircleArgRadius = 16, kCircleArgColour = 20;
constexpr uint32_t kCircleStep = 20, kCircleRotator = 32, kCircleColour = 48, kCircleCoords = 96,
                   kCircleResult = 144, kCirclePoint = 156, kCirclePoints = 576,
                   kCircleLocals = kCirclePoints - 12;
constexpr uint32_t kCircleHandler = 0x1a5570;
constexpr uint32_t kResultLocation = 8;
constexpr uint32_t kCircleMinSegments = 8, kCircleMaxSegments = 32, kRadiusPerSegment = 24, kFullTurn = 65536;
// The height the points start at, and the two constants below it the line check runs between.
constexpr float kCircleStartHeight = 131072.0f;
constexpr uint32_t kCheckHigh = 0x252968, kCheckLow = 0x25e518;
constexpr uint32_t kCoordsBytes = 48, kCoordsXAxis = 12, kCoordsYAxis = 24, kCoordsZAxis = 36;

uint32_t CirclePoint(GuestContext* ctx, uint32_t i) { return ctx->ebp - kCirclePoints + 12 * i; }

// n = r / 24 toward zero, held to 8 .. 32.
uint32_t Segments(uint32_t radius) {
    int32_t n = S32(radius) / static_cast<int32_t>(kRadiusPerSegment);
    if (n > static_cast<int32_t>(kCircleMaxSegments)) n = kCircleMaxSegments;
    if (n < static_cast<int32_t>(kCircleMinSegments)) n = kCircleMinSegments;
    return static_cast<uint32_t>(n);
}

// Point ebx of the circle: the identity frame turned by yaw ebx * step, Q = the centre +
// r X + 0 Y + 0 Z (r as f32), at the start height; then the grid actor's line check between
// two heights under it, whose location replaces the point when it hits.
void CirclePointOnSurface(GuestContext* ctx) {
    const uint32_t coords = ctx->ebp - kCircleCoords, rotator = ctx->ebp - kCircleRotator;
    CopyWords(coords, kIdentityCoords, kCoordsBytes / 4);
    Write32(rotator, 0);
    Write32(rotator + 4, ctx->ebx * FrameWord(ctx, kCircleStep));
    Write32(rotator + 8, 0);
    CallThiscall(ctx, 0x168e5b, coords48_rotate_yaw_pitch_roll, coords, rotator);
    // tree-check f32-rounding-unstored: Q = Cn + ((float) r, 0, 0) turned: the radius as a float
    const double r = static_cast<float>(S32(ArgWord(ctx, kCircleArgRadius)));
    const uint32_t q = ctx->ebp - kCirclePoint;
    // The turned offset r X + 0 Y + 0 Z is stored nowhere by the description: only Q is.
    for (uint32_t j = 0; j < 3; ++j) {
        const double turned = (r * F32At(coords + kCoordsXAxis + 4 * j) + 0.0 * F32At(coords + kCoordsYAxis + 4 * j)) +
                              0.0 * F32At(coords + kCoordsZAxis + 4 * j);
        WriteF32(q + 4 * j, static_cast<float>(F32At(ctx->esi + 4 * j) + turned));
    }
    const uint32_t point = CirclePoint(ctx, ctx->ebx);
    Write32(point, Read32(q));
    Write32(point + 4, Read32(q + 4));
    WriteF32(point + 8, kCircleStartHeight);
    const uint32_t result = ctx->ebp - kCircleResult;
    CallThiscall(ctx, 0x168f4d, height_grid_line_check, ArgWord(ctx, kCircleArgActor), result, Read32(q),
                 Read32(q + 4), F32Word(kCircleStartHeight - F32At(kCheckHigh)), Read32(q), Read32(q + 4),
                 F32Word(kCircleStartHeight - F32At(kCheckLow)), 0u, 0u, 0u);
    if (ctx->eax != 0) CopyWords(point, result + kResultLocation, 3);
}
}  // namespace

// ecx = the centre (3 f32); cdecl (ViewFrame, grid actor, radius i32, colour dword): a circle
// of n = r / 24 segments (8 .. 32) around the centre, in the map views through the
// renderer's circle slot, elsewhere as n lines between points dropped onto the grid actor's
// surface (a point whose check misses stays at the start height).
static void surface_circle_draw_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto map_view_colour;
    GuardFrameEnter(ctx, kCircleHandler, kCircleLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Segments(ArgWord(ctx, kCircleArgRadius));
    if (!MapView(ArgWord(ctx, kCircleArgFrame))) goto around;
map_view_colour:  // 0x168d83: esi = the centre, the frame as above
    CallThiscall(ctx, 0x168d91, color_bytes_to_floats, ctx->ebp + kCircleArgColour, ctx->ebp - kCircleColour);
    {
        const uint32_t renderer = Read32(kDrawingObjectGlobal), colour = ctx->ebp - kCircleColour;
        CallThiscall(ctx, 0x168dd8, VirtualTarget(renderer, kRendererMapCircleSlot), renderer,
                     ArgWord(ctx, kCircleArgFrame), Read32(colour), Read32(colour + 4), Read32(colour + 8),
                     Read32(colour + 12), 0u, Read32(ctx->esi), Read32(ctx->esi + 4), Read32(ctx->esi + 8),
                     F32Word(static_cast<double>(S32(ArgWord(ctx, kCircleArgRadius)))), 8u, 0u);
    }
    goto leave;

around:
    ctx->eax = kFullTurn;
    ctx->edx = 0;
    Idiv32(ctx, 0x168e0a, ctx->edi);
    SetFrameWord(ctx, kCircleStep, ctx->eax);
    for (ctx->ebx = 0; ctx->ebx < ctx->edi; ++ctx->ebx) {
        CirclePointOnSurface(ctx);
        YieldCheck(ctx);
    }
    ColourFloats(ctx->ebp - kCircleColour, ctx->ebp + kCircleArgColour);
    for (ctx->ebx = 0; ctx->ebx < ctx->edi; ++ctx->ebx) {
        const uint32_t render = RenderInterfaceOf(ArgWord(ctx, kCircleArgFrame)), colour = ctx->ebp - kCircleColour;
        const uint32_t from = CirclePoint(ctx, ctx->ebx), to = CirclePoint(ctx, (ctx->ebx + 1) % ctx->edi);
        CallThiscall(ctx, 0x169090, VirtualTarget(render, kRenderLineSlot), render, ArgWord(ctx, kCircleArgFrame),
                     Read32(colour), Read32(colour + 4), Read32(colour + 8), Read32(colour + 12), 0u, Read32(from),
                     Read32(from + 4), Read32(from + 8), Read32(to), Read32(to + 4), Read32(to + 8));
        YieldCheck(ctx);
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x168d00, surface_circle_draw) { surface_circle_draw_body(ctx, 0); }
GUEST_ENTRY(0x168d83, surface_circle_draw_168d83) { surface_circle_draw_body(ctx, 1); }

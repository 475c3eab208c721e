// The level view drawing file's two passes over a view: the front-to-back walk of the level
// model, which hands the reached nodes' items and surfaces to their drawers, and the drawing
// hub, which draws the linked views, the view zone, the zone actors, the visible zones'
// surfaces and the gathered actors of one ViewFrame.
//
// Frames. The image gives no frame handlers or catch slots for the hub's four guard blocks:
// host guards with their name texts stand for them, so nothing reaches their funclets. The
// name continuations are built in their plain form all the same; the text rethrows, whose
// catch slots are not known, are not. The blocks follow the order of their funclets in the image: the set-up and the linked views
// before 0x142650, the view zone before 0x14297d, the zone values applied again before
// 0x1429d1 (a block of some forty bytes), and the rest, from the zone actors to the memory
// stack's release, before 0x14300b, which lies just before the routine's end. Return
// addresses are chosen inside each routine in the order of its calls, the hub's inside the
// block that makes them.
//
// The box tests (the drawing object's slot 34) take a local for their result, which the
// drawing object's test fills as a rectangle record of five words (view_box_visible); both
// routines give it those 20 bytes.
#include "guest/game/level_view_drawing/level_view_drawing.h"
#include "guest/game/lighting/world_lighting.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x83b70, scene_frame_compute_projection);
GUEST_EXTERN(0xf0a90, dyn_array_find_dword);
GUEST_EXTERN(0x13d6c0, zone_state_differs);
GUEST_EXTERN(0x13d740, box_corner_within_distance);
GUEST_EXTERN(0x13ea20, view_frame_draw_actor_table);
GUEST_EXTERN(0x13f270, view_frame_update_actor_queries);
GUEST_EXTERN(0x13f550, view_frame_draw_actor_glows);
GUEST_EXTERN(0x13fd50, dyn_array_destroy_elem4_d_13fd50);
GUEST_EXTERN(0x13fe00, surface_element_draw);
GUEST_EXTERN(0x1409f0, projection_list_draw);
// The gatherer of the actor node lists, and the zone actors' renderer; the renderer takes the
// frame alone (stdcall), so the drawing object the hub leaves in ecx is not read.
GUEST_EXTERN(0x163930, view_frame_collect_actors);
GUEST_EXTERN(0x169690, grid_surface_render);

namespace guest {
namespace {
using namespace level_view;

double F(uint32_t address) { return ReadF32(address); }

constexpr ClassRef kActor3428Class{0x448bc0, 0xc9f10, 0xcbff0, 0, kEngineClassPackage};
constexpr ClassRef kActor1484BClass{0x447f8c, 0x72000, 0x7ba80, 0, kEngineClassPackage};

constexpr uint32_t kTolerance = 0x22a038;  // f32: the side threshold of the walk, the radius bound of the hub
constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // no node
constexpr uint32_t kFrameZone = 24;      // i32: the frame's zone number
constexpr uint32_t kFrameOrigin = kFrameCoords;
constexpr uint32_t kViewerZoneSlot = 56;  // an actor3428's zone number (zone, model)
constexpr uint32_t kBoxTestSlot = 34;     // the drawing object's box test (frame, box, 0, result)
constexpr uint32_t kBoxResultBytes = 20;  // the rectangle record the box test fills
constexpr uint32_t kModelNodes = 88, kModelNodeCount = 92;

// Does the view actor's class chain reach actor3428 (the class registered on first use)?
bool ViewerIsActor3428(GuestContext* ctx, uint32_t viewer, uint32_t register_return, uint32_t link_return) {
    ClassGetInline(ctx, kActor3428Class, register_return, link_return);
    return ClassChainHolds(ctx, Read32(viewer + 36), ctx->eax);
}

// ---- the walk ----

// The frame's four side-plane normals (f32x3 each) and the viewport's base surface flags.
constexpr uint32_t kFrameSidePlanes = 252, kSidePlaneCount = 4, kSidePlaneBytes = 12;
constexpr uint32_t kViewportSurfaceFlags = 152;
// The level's optional object whose slot 3 (surface index) waives the box test.
constexpr uint32_t kLevelBoxWaiver = 240, kWaiverSlot = 3;
// The model's arrays (data words) and its start flag; the node (72 bytes), the box (28) and
// the surface (64, its flags at +4).
constexpr uint32_t kModelVertices = 104, kModelVectors = 120, kModelPoints = 136, kModelSurfaces = 152,
                   kModelArray192 = 192, kModelArray204 = 204, kModelBoxes = 264, kModelStartFlag = 312;
constexpr uint32_t kNodeBytes = 72, kNodePlaneOffset = 12, kNodeSurface = 28, kNodeFrontChild = 36,
                   kNodeBackChild = 40, kNodeCoplanar = 44, kNodeBox = 52, kNodeSideValues = 56, kNodePassByte = 58,
                   kNodeFlags = 59;
constexpr uint32_t kBoxBytes = 28, kSurfaceBytes = 64, kSurfaceFlags = 4;
constexpr uint32_t kNodeBoxFailed = 0x10, kNodePassMask = 0x21;
constexpr uint32_t kSurfaceNoBoxTest = 0x1000, kSurfaceNeedsZone = 0x4000000, kSurfaceCloseBehind = 0x4000100;
// The per-node table (two words per node, the first the head of its item list {vtable,
// next}), the view counter, the trace switch and the traced node.
constexpr uint32_t kNodeTable = 0x4753a0, kViewCounter = 0x4753f8, kTraceSwitch = 0x4753e0, kTracedNode = 0x29b090;
constexpr uint32_t kItemNext = 4;
constexpr uint32_t kTraceBoxTest = 0x25aca4, kTraceBoxFailed = 0x25ac88, kTraceSide = 0x25ac28;
constexpr uint32_t kFrontSign = 0x22f1d4, kBackSign = 0x23120c;  // f32; the back sign is also the back-side bound
constexpr uint32_t kViewerSurfaceSlot = 58;                     // an actor3428 draws a surface (node, side value, surface)
// The model cache of the item and surface routines.
constexpr uint32_t kCacheFrame = 0x47238c, kCacheNodes = 0x472388, kCacheSurfaces = 0x472384,
                   kCacheVertices = 0x472380, kCacheVectors = 0x47237c, kCachePoints = 0x472378,
                   kCacheArray192 = 0x472374, kCacheArray204 = 0x472370;
// ModelTraversalRecord (24 bytes, 8-aligned on the global memory stack).
constexpr uint32_t kRecordNode = 0, kRecordFar = 4, kRecordFarFlag = 8, kRecordFlag = 12, kRecordMode = 16,
                   kRecordPrevious = 20, kRecordBytes = 24, kRecordAlignment = 8;
constexpr uint32_t kModeNear = 0, kModeNearDone = 1;

struct Walk {
    uint32_t self, frame, viewport, viewer, level, model, box_result;
    bool viewer_draws;  // the view actor is an actor3428
    uint32_t zone;      // the zone byte
};

uint32_t NodeAt(const Walk& w, uint32_t n) { return Read32(w.model + kModelNodes) + kNodeBytes * n; }
uint32_t SurfaceOf(const Walk& w, uint32_t node) {
    return Read32(w.model + kModelSurfaces) + kSurfaceBytes * Read32(node + kNodeSurface);
}
uint32_t TableWord(uint32_t n, uint32_t word) { return Read32(Read32(kNodeTable) + 8 * n + 4 * word); }
// The viewer's distance from the node's plane, summed as x + (z + y) - w.
double PlaneDistance(const Walk& w, uint32_t node) {
    const uint32_t origin = w.frame + kFrameOrigin;
    return F(node) * F(origin) + (F(node + 8) * F(origin + 8) + F(node + 4) * F(origin + 4)) - F(node + kNodePlaneOffset);
}
// In front when the distance is above the threshold: on the plane, or unordered, is behind.
bool InFront(double distance) { return distance > F(kTolerance); }
// The pass-through bit of a node: its +58 set and none of flags 0x21.
uint32_t PassBit(uint32_t node) {
    return Read8(node + kNodePassByte) != 0 && (Read8(node + kNodeFlags) & kNodePassMask) == 0 ? 1 : 0;
}

// A trace line for the traced node while the switch is on.
template <class... A>
void Trace(GuestContext* ctx, uint32_t n, uint32_t return_address, uint32_t format, A... values) {
    if (Read32(kTraceSwitch) == 0 || n != Read32(kTracedNode)) return;
    CallCdecl(ctx, return_address, output_device_logf, Read32(kLogDeviceGlobal), format, values...);
}

// The box test of node n: false when it failed (the node's bit 0x10 then set). A surface
// flagged 0x1000 or a node without a box is not tested, nor one the level's waiver passes;
// a node that passed before is tested again only in every sixteenth view, one that failed
// in every view.
bool NodeBoxVisible(GuestContext* ctx, const Walk& w, uint32_t n, uint32_t node) {
    const uint32_t flags = Read32(w.viewport + kViewportSurfaceFlags) | Read32(SurfaceOf(w, node) + kSurfaceFlags);
    if ((flags & kSurfaceNoBoxTest) != 0 || Read32(node + kNodeBox) == kNone) return true;
    const uint32_t waiver = Read32(w.level + kLevelBoxWaiver);
    if (waiver != 0) {
        CallThiscall(ctx, 0x13e5a1, VirtualTarget(waiver, kWaiverSlot), waiver, Read32(node + kNodeSurface));
        if (ctx->eax != 0) return true;
    }
    if ((Read8(node + kNodeFlags) & kNodeBoxFailed) == 0 && ((n ^ Read32(kViewCounter)) & 15) != 0) return true;
    Write8(node + kNodeFlags, Read8(node + kNodeFlags) & ~kNodeBoxFailed);
    Trace(ctx, n, 0x13e5d9, kTraceBoxTest);
    const uint32_t box = Read32(w.model + kModelBoxes) + kBoxBytes * Read32(node + kNodeBox);
    CallThiscall(ctx, 0x13e605, VirtualTarget(w.self, kBoxTestSlot), w.self, w.frame, box, 0u, w.box_result);
    if (ctx->eax != 0) return true;
    Trace(ctx, n, 0x13e62b, kTraceBoxFailed);
    Write8(node + kNodeFlags, Read8(node + kNodeFlags) | kNodeBoxFailed);
    return false;
}

// Does the node's plane, on the viewer's side, face away from all four side planes?
bool FacesAwayFromView(const Walk& w, uint32_t node, bool front) {
    const double sign = F(front ? kFrontSign : kBackSign), threshold = F(kTolerance);
    for (uint32_t k = 0; k < kSidePlaneCount; ++k) {
        const uint32_t side = w.frame + kFrameSidePlanes + kSidePlaneBytes * k;
        const double dot = (F(node) * F(side) + F(node + 4) * F(side + 4)) + F(node + 8) * F(side + 8);
        if (!(dot * sign > threshold)) return false;
    }
    return true;
}

// The surfaces of the node and of its coplanar chain, each on its own side: one far behind
// its plane only when flagged 0x100 or 0x4000000, one flagged 0x4000000 only in a zone
// byte that is not 0, and only by an actor3428.
void DrawNodeSurfaces(GuestContext* ctx, const Walk& w, uint32_t n) {
    for (uint32_t c = n;;) {
        const uint32_t node = NodeAt(w, c), surface = SurfaceOf(w, node);
        const double distance = PlaneDistance(w, node);
        const bool front = InFront(distance);
        const uint32_t flags = Read32(w.viewport + kViewportSurfaceFlags) | Read32(surface + kSurfaceFlags);
        const bool far_behind = !front && distance < F(kBackSign) && (flags & kSurfaceCloseBehind) == 0;
        const bool wants_zone = (flags & kSurfaceNeedsZone) != 0 && w.zone == 0;
        if (!far_behind && !wants_zone && w.viewer_draws)
            CallThiscall(ctx, 0x13e95e, VirtualTarget(w.viewer, kViewerSurfaceSlot), w.viewer, node,
                         Read8(node + kNodeSideValues + (front ? 1 : 0)), surface);
        c = Read32(node + kNodeCoplanar);
        if (c == kNone) break;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call on the drawing object (ViewFrame), ret 4: the level model's nodes front to back
// from the view origin, with records on the global memory stack (pushed, never popped here)
// in place of recursion. A node without a table entry or whose box test fails ends its
// subtree; a reached node's items get (viewport, frame, node, flag), and the surfaces on the
// viewer's side go to the view actor after the near subtree, unless the node faces away from
// all four side planes, which drops the far subtree too. The flag starts as the model's +312;
// the child at +40 gets it with the node's pass-through bit set, the child at +36 with it
// cleared.
GUEST_FUNCTION(0x13e400, model_visible_traverse) {
    Walk w{};
    w.self = ctx->ecx;
    w.frame = Arg(ctx, 0);
    w.viewport = Read32(w.frame + kFrameViewport);
    w.level = Read32(w.frame + kFrameLevel);
    w.model = Read32(w.level + kLevelModel);
    if (Read32(w.model + kModelNodeCount) == 0) return Ret(ctx, 4);
    ctx->esp -= kBoxResultBytes;
    w.box_result = ctx->esp;
    w.viewer = Read32(w.viewport + kViewportActor);
    w.viewer_draws = ViewerIsActor3428(ctx, w.viewer, 0x13e44a, 0x13e458);
    if (w.viewer_draws) {
        CallThiscall(ctx, 0x13e47a, VirtualTarget(w.viewer, kViewerZoneSlot), w.viewer, Read32(w.frame + kFrameZone),
                     w.model);
        w.zone = ctx->eax & 0xFF;
    } else {
        w.zone = Read8(w.frame + kFrameZone);
    }
    Write32(kCacheFrame, w.frame);
    Write32(kCacheNodes, Read32(w.model + kModelNodes));
    Write32(kCacheSurfaces, Read32(w.model + kModelSurfaces));
    Write32(kCacheVertices, Read32(w.model + kModelVertices));
    Write32(kCacheVectors, Read32(w.model + kModelVectors));
    Write32(kCachePoints, w.model + kModelPoints);
    Write32(kCacheArray192, Read32(w.model + kModelArray192));
    Write32(kCacheArray204, w.model + kModelArray204);

    lighting::MemStackPush(ctx, lighting::kGlobalMemStack, kRecordBytes, kRecordAlignment, 0x13e4f3);
    uint32_t record = ctx->eax;
    Write32(record + kRecordPrevious, 0);
    uint32_t n = 0, flag = Read32(w.model + kModelStartFlag), mode = kModeNear;
    uint32_t node = 0;
    bool front = false;

near_side:
    // The node's box, its items, then its near subtree; the far child waits in the record.
    node = NodeAt(w, n);
    if (TableWord(n, 0) == 0 || !NodeBoxVisible(ctx, w, n, node)) goto pop;
    for (uint32_t item = TableWord(n, 0); item != 0; item = Read32(item + kItemNext)) {
        CallThiscall(ctx, 0x13e67c, VirtualTarget(item, 0), item, w.viewport, w.frame, n, flag);
        YieldCheck(ctx);
    }
    {
        front = InFront(PlaneDistance(w, node));
        const uint32_t far_child = Read32(node + (front ? kNodeFrontChild : kNodeBackChild));
        const uint32_t near_child = Read32(node + (front ? kNodeBackChild : kNodeFrontChild));
        const uint32_t pass = PassBit(node);
        Write32(record + kRecordFar, far_child);
        Write32(record + kRecordFarFlag, front ? flag & ~pass : flag | pass);
        Trace(ctx, n, 0x13e72e, kTraceSide, front ? 1u : 0u, near_child);
        if (near_child == kNone) goto near_done;
        Write32(record + kRecordNode, n);
        Write32(record + kRecordFlag, flag);
        Write32(record + kRecordMode, kModeNearDone);
        const uint32_t parent = record;
        lighting::MemStackPush(ctx, lighting::kGlobalMemStack, kRecordBytes, kRecordAlignment, 0x13e7b9);
        record = ctx->eax;
        Write32(record + kRecordPrevious, parent);
        flag = front ? flag | pass : flag & ~pass;
        n = near_child;
    }
    YieldCheck(ctx);
    goto near_side;

near_done:
    // The node's surfaces on the viewer's side, then its far subtree on the same record.
    node = NodeAt(w, n);
    front = InFront(PlaneDistance(w, node));
    if (TableWord(n, front ? 0 : 1) == 0 || FacesAwayFromView(w, node, front)) goto pop;
    DrawNodeSurfaces(ctx, w, n);
    if (Read32(record + kRecordFar) != kNone) {
        n = Read32(record + kRecordFar);
        flag = Read32(record + kRecordFarFlag);
        YieldCheck(ctx);
        goto near_side;
    }

pop:
    record = Read32(record + kRecordPrevious);
    if (record == 0) {
        ctx->esp += kBoxResultBytes;
        return Ret(ctx, 4);
    }
    n = Read32(record + kRecordNode);
    flag = Read32(record + kRecordFlag);
    mode = Read32(record + kRecordMode);
    YieldCheck(ctx);
    if (mode == kModeNear) goto near_side;
    if (mode == kModeNearDone) goto near_done;
    goto pop;
}

// ---- the drawing hub ----

namespace guest {
namespace {
// The viewport's switches: zone actors drawn, zone surfaces drawn and queried.
constexpr uint32_t kViewportZoneActors = 168, kViewportZoneSurfaces = 172;
// The render device: +80 non-zero keeps the zone values off; the slots the hub calls.
constexpr uint32_t kDeviceZoneValuesOff = 80;
constexpr uint32_t kDeviceDistanceLimit = 42, kDeviceZoneValues = 43, kDeviceNoZoneValues = 44, kDeviceBeginView = 45,
                   kDeviceBeginLevel = 63, kDeviceEndLevel = 64, kDeviceViewFrame = 71, kDeviceBlendedPass = 74,
                   kDeviceCoordsFrame = 85;
constexpr uint32_t kQueryBoxColour = 0xFFFF0000u;
// The drawing object's actor draw (frame, actor, linked, 0).
constexpr uint32_t kActorDrawSlot = 31;
// The view actor's list switch: bit 3 draws the gathered actors.
constexpr uint32_t kViewerListFlags = 2520, kViewerDrawsActors = 8;
// The model's zone table count, and its per-zone surface lists (ZoneSurfaceList, 52 bytes:
// the elements and their count, the zone box {minimum f32x3, maximum f32x3} at +24).
constexpr uint32_t kModelZoneCount = 328, kModelZoneLists = 1940, kModelZoneListCount = 1944;
constexpr uint32_t kZoneListBytes = 52, kZoneListElements = 0, kZoneListCount = 4, kZoneBox = 24, kBoxMaximum = 12;
constexpr uint32_t kZoneActorDrawn = 0x800, kZoneValuesOn = 0x1000, kZoneDistanceOn = 0x2000;
// ActorListNode (28 bytes) and the actor fields the hub reads of its nodes.
constexpr uint32_t kListActor = 0, kListIndex = 4, kListRadius = 8, kListKind = 12, kListDistance = 16,
                   kListBlended = 20, kListNext = 24;
constexpr uint32_t kActorFlags = 392, kActorDrawState = 396, kActorZoneByte = 548, kActorStyle = 757;
constexpr uint32_t kActorViewZoneFlag = 0x200, kViewZoneStyle = 1;
// The gatherer's node lists: actors of linked zones, blended ones, plain ones, flagged ones.
constexpr uint32_t kLinkedZoneList = 0x4776d8, kBlendedList = 0x4776dc, kPlainList = 0x4776e0,
                   kFlaggedList = 0x4776e4;
constexpr uint32_t kLinkedViewSwitch = 0x29b07c, kZoneMask = 0x29b088, kZoneValuesSwitch = 0x2c512c;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kFrameWords = 12;
constexpr uint32_t kDefaultDistanceLimit = 0x245728;  // f32
constexpr uint32_t kMisfitFormat = 0x25b030;
constexpr uint32_t kAssertFile = 0x25ad10, kNoNodesExpression = 0x25b0f8, kNoNodesLine = 1537,
                   kZoneListsExpression = 0x25b078, kZoneListsLine = 1822;
constexpr uint32_t kSetUpGuardName = 0x25b0e0, kViewZoneGuardName = 0x25b0c0, kZoneValuesGuardName = 0x25b0b0,
                   kZonesGuardName = 0x25b000;

// The zone states by zone number, kept between frames. The table has 64 entries: a zone
// numbered 64 or more is never written and is taken as not drawn.
constexpr uint32_t kZoneStates = 0x44d1d0, kZoneStateCount = 64;
constexpr uint32_t kQueryPending = 1, kZoneVisible = 2, kViewerInside = 3, kZoneHidden = 4;
uint32_t ZoneState(uint32_t k) { return k < kZoneStateCount ? Read32(kZoneStates + 4 * k) : kZoneHidden; }
void SetZoneState(uint32_t k, uint32_t state) {
    if (k < kZoneStateCount) Write32(kZoneStates + 4 * k, state);
}
// Bit k of the 64-bit zone mask; none from 64 on.
bool ZoneMaskBit(uint32_t k) { return k < 64 && ((Read64(kZoneMask) >> k) & 1) != 0; }

// The hub's frame below ebp: the caller object, the linked actor looked up and its index,
// the local DynArray of linked actors, the frame's coordinate frame while a linked view
// replaces it, the two copies of the identity frame and the box test's rectangle record.
constexpr uint32_t kSelf = 4, kLinkedValue = 8, kLinkedIndex = 12, kLinkedArray = 24, kSavedCoords = 72,
                   kIdentityFirst = 120, kIdentitySecond = 168, kBoxResult = 188, kHubLocals = 188;
uint32_t Slot(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t HubFrame(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t HubSelf(GuestContext* ctx) { return Read32(Slot(ctx, kSelf)); }

// What the hub keeps across its steps.
struct Hub {
    uint32_t frame, model, view_zone;
    uint32_t zone;            // N
    uint32_t linked_last;     // the last linked zone drawn, 0 for none
    uint32_t zone_distance;   // the f32 word of the zone distance
    double squared_limit;     // limit x limit: the description stores it nowhere, so unrounded
    uint32_t mark_top, mark_chunk;
};

uint32_t Viewport(uint32_t frame) { return Read32(frame + kFrameViewport); }
uint32_t Device(uint32_t frame) { return Read32(Viewport(frame) + kViewportDevice); }
uint32_t Viewer(uint32_t frame) { return Read32(Viewport(frame) + kViewportActor); }
uint32_t ZoneActor(uint32_t model, uint32_t j) {
    return Read32(model + kModelZoneTable + kZoneTableRecordBytes * j);
}
uint32_t ZoneList(uint32_t model, uint32_t k) { return Read32(model + kModelZoneLists) + kZoneListBytes * k; }

template <class... A>
void DeviceCall(GuestContext* ctx, uint32_t return_address, uint32_t frame, uint32_t slot, A... args) {
    const uint32_t device = Device(frame);
    CallThiscall(ctx, return_address, VirtualTarget(device, slot), device, args...);
}

// Is the object of class actor1484_b (registered on first use)?
bool IsActor1484B(GuestContext* ctx, uint32_t object, const uint32_t (&returns)[3]) {
    ClassGetInline(ctx, kActor1484BClass, returns[0], returns[1]);
    CallThiscall(ctx, returns[2], class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}

// A zone's elements that the rule takes: none of the bits of `clear`, and one of `any` when
// that is not 0; each drawn with the zone's number.
struct ElementRule {
    uint32_t clear, any;
};
void DrawZoneElements(GuestContext* ctx, uint32_t list, uint32_t zone, ElementRule rule, uint32_t return_address) {
    for (uint32_t i = 0; S32(i) < S32(Read32(list + kZoneListCount)); ++i) {
        const uint32_t element = Read32(list + kZoneListElements) + kElementBytes * i;
        const uint32_t flags = Read32(element + kElementFlags);
        if ((flags & rule.clear) == 0 && (rule.any == 0 || (flags & rule.any) != 0))
            CallThiscall(ctx, return_address, surface_element_draw, HubSelf(ctx), HubFrame(ctx), element, zone);
        YieldCheck(ctx);
    }
}
constexpr ElementRule kLinkedSolid{0x120047, 0}, kLinkedBlended{0x100000, 0x20047};
constexpr ElementRule kSolidElements{0x200c5, 0}, kBlendedElements{0x4000080, 0x20045};

void DrawActor(GuestContext* ctx, uint32_t actor, uint32_t linked, uint32_t return_address) {
    const uint32_t self = HubSelf(ctx);
    CallThiscall(ctx, return_address, VirtualTarget(self, kActorDrawSlot), self, HubFrame(ctx), actor, linked, 0u);
}
// The styles drawn blended.
bool BlendedStyle(uint32_t style) { return style == 3 || style == 4 || style == 5 || style == 7 || style == 8; }
bool DrawsActors(uint32_t frame) { return (Read8(Viewer(frame) + kViewerListFlags) & kViewerDrawsActors) != 0; }

// ---- set-up ----

// Steps 1 to 8: the zone number, the zone values, the distance limit, the device's start,
// the memory stack's mark and the gathered actor lists.
void SetUp(GuestContext* ctx, Hub& h) {
    const uint32_t frame = h.frame;
    if (S32(Read32(h.model + kModelNodeCount)) <= 0)
        CallCdecl(ctx, 0x142229, guest_assert_fail, kNoNodesExpression, kAssertFile, kNoNodesLine);
    const uint32_t viewer = Viewer(frame);
    if (ViewerIsActor3428(ctx, viewer, 0x14224a, 0x142256)) {
        CallThiscall(ctx, 0x14227b, VirtualTarget(viewer, kViewerZoneSlot), viewer, Read32(frame + kFrameZone),
                     h.model);
        h.zone = ctx->eax;
    } else {
        h.zone = Read32(frame + kFrameZone);
    }

    const uint32_t z0 = h.view_zone;
    CallThiscall(ctx, 0x142291, zone_state_differs, z0);
    if (ctx->eax != 0) {
        if ((Read32(z0 + kZoneFlags) & kZoneValuesOn) == 0 || Read32(kZoneValuesSwitch) != 0 ||
            Read32(Device(frame) + kDeviceZoneValuesOff) != 0) {
            DeviceCall(ctx, 0x1422c3, frame, kDeviceNoZoneValues);
        } else {
            DeviceCall(ctx, 0x1422e1, frame, kDeviceZoneValues, Read32(z0 + kZoneValue), Read32(z0 + kZoneValueA),
                       Read32(z0 + kZoneDistanceLimit));
        }
        Write32(kAppliedZoneFlags, (Read32(kAppliedZoneFlags) & ~3u) | ((Read32(z0 + kZoneFlags) >> 12) & 3));
        Write32(kAppliedZoneValue, Read32(z0 + kZoneValue));
        Write32(kAppliedZoneValueA, Read32(z0 + kZoneValueA));
        Write32(kAppliedZoneDistanceLimit, Read32(z0 + kZoneDistanceLimit));
        Write32(kAppliedZoneValueC, Read32(z0 + kZoneValueC));
    }

    double limit = F(kDefaultDistanceLimit);
    h.zone_distance = 0;
    if ((Read32(z0 + kZoneFlags) & kZoneDistanceOn) != 0) {
        DeviceCall(ctx, 0x142354, frame, kDeviceDistanceLimit, frame);
        h.zone_distance = Read32(z0 + kZoneDistanceLimit);
        const double distance = F(z0 + kZoneDistanceLimit);
        if (distance <= F(kDefaultDistanceLimit)) limit = distance;
    }
    h.squared_limit = limit * limit;

    DeviceCall(ctx, 0x14239c, frame, kDeviceBeginLevel);
    DeviceCall(ctx, 0x1423a9, frame, kDeviceBeginView, frame);
    CopyWords(Slot(ctx, kIdentityFirst), kIdentityFrame, kFrameWords);
    DeviceCall(ctx, 0x1423cc, frame, kDeviceCoordsFrame, frame, Slot(ctx, kIdentityFirst));
    h.mark_top = Read32(kSecondMemStack + kMemStackTop);
    h.mark_chunk = Read32(kSecondMemStack + kMemStackChunk);
    CallThiscall(ctx, 0x1423f6, view_frame_collect_actors, HubSelf(ctx), frame, 0u);
}

// ---- linked views ----

// Step 9a-i for zone-table index l, linked to actor t: the view moved to t's place and
// turned by its rotator, t's zone actor drawn, the zone's elements and the linked zones'
// actors of t in two passes, then the view put back.
void DrawLinkedView(GuestContext* ctx, Hub& h, uint32_t t, uint32_t l) {
    const uint32_t frame = h.frame, origin = frame + kFrameOrigin;
    CopyWords(Slot(ctx, kSavedCoords), frame + kFrameCoords, kFrameWords);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(origin + c, static_cast<float>(F(origin + c) - F(origin + c)));
    h.linked_last = l;
    CallThiscall(ctx, 0x142507, coords48_unrotate_roll_pitch_yaw, frame + kFrameCoords, t + kZoneRotation);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(origin + c, static_cast<float>(F(origin + c) + F(t + kZoneLocation + c)));
    CallThiscall(ctx, 0x142540, scene_frame_compute_projection, frame);
    DeviceCall(ctx, 0x14254d, frame, kDeviceViewFrame, frame);
    if ((Read32(t + kZoneFlags) & kZoneActorDrawn) != 0) {
        const uint32_t saved_zone = Read32(frame + kFrameZone);
        Write32(frame + kFrameZone, l);
        if (Read32(Viewport(frame) + kViewportZoneActors) != 0)
            CallThiscall(ctx, 0x142584, grid_surface_render, HubSelf(ctx), frame);
        Write32(frame + kFrameZone, saved_zone);
    }
    for (uint32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            DeviceCall(ctx, 0x1425a6, frame, kDeviceBlendedPass);
            DeviceCall(ctx, 0x1425b3, frame, kDeviceBeginView, frame);
        }
        DrawZoneElements(ctx, ZoneList(h.model, l), l, pass == 0 ? kLinkedSolid : kLinkedBlended, 0x1425e0);
        if (DrawsActors(frame)) {
            for (uint32_t node = Read32(kLinkedZoneList); node != 0; node = Read32(node + kListNext)) {
                const uint32_t actor = Read32(node + kListActor);
                const uint32_t blended = BlendedStyle(Read8(actor + kActorStyle)) ? 1 : 0;
                if (Read32(actor + kActorZoneObject) == t && blended == pass) {
                    DrawActor(ctx, actor, 1, 0x142610);
                    Write32(actor + kActorDrawState, Read32(actor + kActorDrawState) & ~1u);
                }
                YieldCheck(ctx);
            }
        }
        YieldCheck(ctx);
    }
    CopyWords(frame + kFrameCoords, Slot(ctx, kSavedCoords), kFrameWords);
    CallThiscall(ctx, 0x14262e, scene_frame_compute_projection, frame);
}

// Step 9: each distinct linked actor of the zone table once, its view drawn for every
// zone-table index that holds it. The local array of handled actors is destroyed after the
// loop only: the frame has no unwind step for it, so an exception that leaves the linked
// views passes the block's guard alone and the array's storage stays allocated.
void DrawLinkedViews(GuestContext* ctx, Hub& h) {
    static constexpr uint32_t kZoneClassReturns[3] = {0x142420, 0x14242c, 0x14243b};
    if (Read32(kLinkedViewSwitch) == 0 || S32(h.zone) <= 0 || IsActor1484B(ctx, h.view_zone, kZoneClassReturns))
        return;
    const uint32_t handled = Slot(ctx, kLinkedArray), value = Slot(ctx, kLinkedValue);
    Write32(handled, 0);
    Write32(handled + 4, 0);
    Write32(handled + 8, 0);
    for (uint32_t j = 1; S32(j) < S32(Read32(h.model + kModelZoneCount)); ++j) {
        YieldCheck(ctx);
        const uint32_t zone_actor = ZoneActor(h.model, j);
        if (zone_actor == 0 || Read32(zone_actor + kZoneLinkedActor) == 0) continue;
        const uint32_t t = Read32(zone_actor + kZoneLinkedActor);
        Write32(value, t);
        CallThiscall(ctx, 0x14249a, dyn_array_find_dword, handled, value, Slot(ctx, kLinkedIndex));
        if (ctx->eax != 0) continue;
        CallThiscall(ctx, 0x1424ab, dyn_array_add_item_4, handled, value);
        for (uint32_t l = 1; S32(l) < S32(Read32(h.model + kModelZoneCount)); ++l) {
            if (ZoneActor(h.model, l) == t) DrawLinkedView(ctx, h, t, l);
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0x142646, dyn_array_destroy_elem4_d_13fd50, handled);
}

// ---- the view zone ----

// The view zone's actor of a plain-list node: flagged 0x200, in zone N, style 1.
bool InViewZone(uint32_t actor, uint32_t zone) {
    return (Read32(actor + kActorFlags) & kActorViewZoneFlag) != 0 && Read8(actor + kActorZoneByte) == zone &&
           Read8(actor + kActorStyle) == kViewZoneStyle;
}

// Step 11: the view zone's solid elements, then its actors in the plain list, each drawn and
// taken out of the list. The walk examines the node after the current one and then moves
// on through the current one's link, so the node after one taken out is passed over; the
// head is examined last.
void DrawViewZone(GuestContext* ctx, Hub& h) {
    const uint32_t frame = h.frame, list = ZoneList(h.model, h.zone);
    if (Read32(Viewport(frame) + kViewportZoneSurfaces) == 0 || list == 0) return;
    DrawZoneElements(ctx, list, h.zone, kSolidElements, 0x142717);
    for (uint32_t x = Read32(kPlainList); x != 0; x = Read32(x + kListNext)) {
        const uint32_t y = Read32(x + kListNext);
        if (y != 0 && Read32(y + kListActor) != 0 && InViewZone(Read32(y + kListActor), h.zone)) {
            DrawActor(ctx, Read32(y + kListActor), 0, 0x1427c2);
            Write32(x + kListNext, Read32(y + kListNext));
        }
        YieldCheck(ctx);
    }
    const uint32_t head = Read32(kPlainList);
    if (head != 0 && InViewZone(Read32(head + kListActor), h.zone)) {
        DrawActor(ctx, Read32(head + kListActor), 0, 0x142945);
        Write32(kPlainList, Read32(head + kListNext));
    }
}

// Step 12: the view zone's values once more, when they apply.
void ApplyZoneValuesAgain(GuestContext* ctx, const Hub& h) {
    const uint32_t z0 = h.view_zone;
    if ((Read32(z0 + kZoneFlags) & kZoneValuesOn) == 0 || Read32(kZoneValuesSwitch) != 0 ||
        Read32(Device(h.frame) + kDeviceZoneValuesOff) != 0)
        return;
    DeviceCall(ctx, 0x1429cb, h.frame, kDeviceZoneValues, Read32(z0 + kZoneValue), Read32(z0 + kZoneValueA),
               Read32(z0 + kZoneDistanceLimit));
}

// Step 13: the zone actors flagged 0x800, each with the frame's zone number set to its index
// (the view zone's own, or one whose actor is not an actor1484_b).
void DrawZoneActors(GuestContext* ctx, const Hub& h) {
    static constexpr uint32_t kClassReturns[3] = {0x142a3b, 0x142a47, 0x142a56};
    const uint32_t frame = h.frame, saved_zone = Read32(frame + kFrameZone);
    for (uint32_t j = 1; S32(j) < S32(Read32(h.model + kModelZoneCount)); ++j) {
        const uint32_t actor = ZoneActor(h.model, j);
        if (actor != 0 && (Read32(actor + kZoneFlags) & kZoneActorDrawn) != 0 &&
            (j == h.zone || !IsActor1484B(ctx, actor, kClassReturns))) {
            Write32(frame + kFrameZone, j);
            if (Read32(Viewport(frame) + kViewportZoneActors) != 0)
                CallThiscall(ctx, 0x142a78, grid_surface_render, HubSelf(ctx), frame);
        }
        YieldCheck(ctx);
    }
    Write32(frame + kFrameZone, saved_zone);
}

// ---- the zone queries ----

// Does the origin lie inside the box on all three axes (an unordered compare does not)?
bool OriginInside(uint32_t frame, uint32_t box) {
    for (uint32_t c = 0; c < 12; c += 4) {
        const double v = F(frame + kFrameOrigin + c);
        if (!(F(box + c) <= v && v <= F(box + kBoxMaximum + c))) return false;
    }
    return true;
}

// The tests of zone k, whose mask bit is set: its actor not an actor1484_b (while the view is
// in a zone), its box seen, and within the zone distance when that applies.
bool ZonePasses(GuestContext* ctx, const Hub& h, uint32_t k, uint32_t box) {
    static constexpr uint32_t kClassReturns[3] = {0x142b2a, 0x142b36, 0x142b45};
    const uint32_t frame = h.frame, self = HubSelf(ctx);
    if (h.zone != 0 && ZoneActor(h.model, k) != 0 && IsActor1484B(ctx, ZoneActor(h.model, k), kClassReturns))
        return false;
    CallThiscall(ctx, 0x142b6a, VirtualTarget(self, kBoxTestSlot), self, frame, box, 0u, Slot(ctx, kBoxResult));
    if (ctx->eax == 0) return false;
    if ((Read32(h.view_zone + kZoneFlags) & kZoneDistanceOn) == 0) return true;
    CallCdecl(ctx, 0x142b9b, box_corner_within_distance, Read32(frame + kFrameOrigin), Read32(frame + kFrameOrigin + 4),
              Read32(frame + kFrameOrigin + 8), h.zone_distance, box);
    return ctx->eax != 0;
}

// Steps 14 to 16: one query per zone whose state is not already pending, the view zone
// visible, a zone around the viewer seen without a query.
void QueryZones(GuestContext* ctx, const Hub& h) {
    const uint32_t frame = h.frame, self = HubSelf(ctx);
    DeviceCall(ctx, 0x142aa9, frame, kDeviceBeginQueries, 0u);
    if (S32(Read32(h.model + kModelZoneListCount)) > S32(kZoneStateCount))
        CallCdecl(ctx, 0x142ac6, guest_assert_fail, kZoneListsExpression, kAssertFile, kZoneListsLine);
    for (uint32_t k = 1; S32(k) < S32(Read32(h.model + kModelZoneListCount)); ++k) {
        YieldCheck(ctx);
        if (k == h.zone) {
            SetZoneState(k, kZoneVisible);
            continue;
        }
        const uint32_t box = ZoneList(h.model, k) + kZoneBox;
        const bool tested = ZoneMaskBit(k);
        if (tested && ZonePasses(ctx, h, k, box)) {
            if (ZoneState(k) == kQueryPending) continue;
            if (OriginInside(frame, box)) {
                SetZoneState(k, kViewerInside);
                continue;
            }
            DeviceCall(ctx, 0x142c06, frame, kDeviceQueryOpen);
            DeviceCall(ctx, 0x142c1e, frame, kDeviceQueryBox, frame, box, kQueryBoxColour);
            DeviceCall(ctx, 0x142c2d, frame, kDeviceQueryClose, k);
            SetZoneState(k, kQueryPending);
            continue;
        }
        SetZoneState(k, kZoneHidden);
        if (tested)
            CallThiscall(ctx, 0x142c5d, VirtualTarget(self, kBoxTestSlot), self, frame, box, 0u, Slot(ctx, kBoxResult));
    }
    DeviceCall(ctx, 0x142c75, frame, kDeviceEndQueries);
}

// ---- the two passes ----

// One gathered list into the sort table: the nodes of the pass's blend (others reported on
// the error device), within the squared limit (or the radius's square when that is smaller
// and the radius is above the tolerance) and of a kind that is drawn, each keyed by its
// squared distance with its negated actor index; a full table is drawn and gathering
// starts again.
void KeyActorList(GuestContext* ctx, const Hub& h, uint32_t list, uint32_t pass) {
    for (uint32_t node = Read32(list); node != 0; node = Read32(node + kListNext)) {
        YieldCheck(ctx);
        if ((Read8(node + kListBlended) != 0) != (pass == 1)) {
            CallCdecl(ctx, 0x142e0c, output_device_logf, Read32(kErrorDeviceGlobal), kMisfitFormat);
            continue;
        }
        double bound = h.squared_limit;
        const double radius = F(node + kListRadius);
        if (radius > F(kTolerance)) {
            const double square = radius * radius;
            bound = square > h.squared_limit ? h.squared_limit : square;
        }
        const uint32_t kind = Read8(node + kListKind);
        const bool drawn_kind = kind == 1 || kind == 2 || kind == 8 || kind == 11 || kind == 13;
        if (!(F(node + kListDistance) < bound) || !drawn_kind) continue;
        const uint32_t count = Read32(kSortCount);
        Write32(kSortKeys + 4 * count, Read32(node + kListDistance));
        Write32(kSortValues + 4 * count, 0u - Read32(node + kListIndex));
        Write32(kSortCount, count + 1);
        if (count + 1 == kSortCapacity) {
            CallThiscall(ctx, 0x142e91, view_frame_draw_actor_table, HubSelf(ctx), h.frame, pass);
            Write32(kSortCount, 0);
        }
    }
}

// Step 18, pass 0 (solid) or 1 (blended).
void DrawPass(GuestContext* ctx, const Hub& h, uint32_t pass) {
    const uint32_t frame = h.frame, self = HubSelf(ctx);
    if (pass == 1) {
        DeviceCall(ctx, 0x142cb0, frame, kDeviceBlendedPass);
        DeviceCall(ctx, 0x142cc4, frame, kDeviceCoordsFrame, frame, kIdentityFrame);
        const uint32_t list = ZoneList(h.model, h.zone);
        if (list != 0) DrawZoneElements(ctx, list, h.zone, kBlendedElements, 0x142cfa);
    }
    for (uint32_t k = 1; S32(k) < S32(Read32(h.model + kModelZoneListCount)); ++k) {
        YieldCheck(ctx);
        if (ZoneState(k) == kZoneHidden) continue;
        if (pass == 0 && ZoneState(k) == kQueryPending) {
            DeviceCall(ctx, 0x142d33, frame, kDeviceQueryResult, k);
            if (ctx->eax == 0) {
                SetZoneState(k, kZoneHidden);
                continue;
            }
            if (S32(ctx->eax) > 0) SetZoneState(k, kZoneVisible);
        }
        if (Read32(Viewport(frame) + kViewportZoneSurfaces) != 0)
            DrawZoneElements(ctx, ZoneList(h.model, k), k, pass == 0 ? kSolidElements : kBlendedElements, 0x142d90);
    }
    if (DrawsActors(frame)) {
        Write32(kSortCount, 0);
        if (pass == 0) {
            KeyActorList(ctx, h, kFlaggedList, 0);
            CallThiscall(ctx, 0x142ed0, view_frame_draw_actor_table, self, frame, 0u);
            Write32(kSortCount, 0);
            CallThiscall(ctx, 0x142ee2, view_frame_update_actor_queries, self, frame, 0u - h.linked_last);
            KeyActorList(ctx, h, kPlainList, 0);
        } else {
            KeyActorList(ctx, h, kBlendedList, 1);
        }
    }
    if (pass == 1) CallThiscall(ctx, 0x142f10, projection_list_draw, self, frame);
    CallThiscall(ctx, 0x142f2a, view_frame_draw_actor_table, self, frame, pass);
    Write32(kSortCount, 0);
}
}  // namespace
}  // namespace guest

// this-call on the drawing object (ViewFrame), ret 4: the level seen through one frame. The
// zone number and the device's zone values brought up to date; the gathered actor lists
// built on the second memory stack; the linked views; the view zone's surfaces and actors;
// the zone actors; one query per zone (states kept at 0x44d1d0 between frames); a solid and a
// blended pass over the visible zones' surfaces and the gathered actors, drawn through the
// sort table; the glows; the memory stack back at its mark. The frame's zone number and
// coordinate frame are changed only while a step needs them.
GUEST_FUNCTION(0x1421e0, view_frame_draw_level) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kHubLocals;
    Write32(Slot(ctx, kSelf), ctx->ecx);
    Hub h{};
    h.frame = HubFrame(ctx);
    h.model = Read32(Read32(h.frame + kFrameLevel) + kLevelModel);
    h.view_zone = Read32(Viewer(h.frame) + kActorZoneObject);

    HostGuardEnter(ctx, kSetUpGuardName);
    SetUp(ctx, h);
    DrawLinkedViews(ctx, h);
    HostGuardLeave(ctx);

    HostGuardEnter(ctx, kViewZoneGuardName);
    DeviceCall(ctx, 0x14269e, h.frame, kDeviceBeginView, h.frame);
    DeviceCall(ctx, 0x1426ab, h.frame, kDeviceViewFrame, h.frame);
    CopyWords(Slot(ctx, kIdentitySecond), kIdentityFrame, kFrameWords);
    DeviceCall(ctx, 0x1426cc, h.frame, kDeviceCoordsFrame, h.frame, Slot(ctx, kIdentitySecond));
    DrawViewZone(ctx, h);
    HostGuardLeave(ctx);

    HostGuardEnter(ctx, kZoneValuesGuardName);
    ApplyZoneValuesAgain(ctx, h);
    HostGuardLeave(ctx);

    HostGuardEnter(ctx, kZonesGuardName);
    DrawZoneActors(ctx, h);
    if (Read32(Viewport(h.frame) + kViewportZoneSurfaces) != 0) QueryZones(ctx, h);
    DeviceCall(ctx, 0x142c8e, h.frame, kDeviceCoordsFrame, h.frame, Slot(ctx, kIdentitySecond));
    DrawPass(ctx, h, 0);
    DrawPass(ctx, h, 1);
    DeviceCall(ctx, 0x142f54, h.frame, kDeviceEndLevel);
    CallThiscall(ctx, 0x142f6c, view_frame_draw_actor_glows, HubSelf(ctx), h.frame, 0u - h.linked_last);
    if (Read32(kSecondMemStack + kMemStackChunk) != h.mark_chunk)
        CallThiscall(ctx, 0x142fa6, mem_stack_release_to, kSecondMemStack, h.mark_chunk);
    Write32(kSecondMemStack + kMemStackTop, h.mark_top);
    HostGuardLeave(ctx);

    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
// The guard blocks' continuations: the host guards stand in for their frames, and nothing
// reaches them. Each block's name continuation appends its name and rethrows; the text
// rethrows' catch slots are not known.
GUEST_UNTRANSLATED_ENTRY(0x142650, view_frame_draw_level_rethrow_funclet_142650);
GUEST_UNWIND_FUNCLET(0x142664, view_frame_draw_level_unwind_funclet_142664, kSetUpGuardName);
GUEST_UNTRANSLATED_ENTRY(0x14297d, view_frame_draw_level_rethrow_funclet_14297d);
GUEST_UNWIND_FUNCLET(0x142991, view_frame_draw_level_unwind_funclet_142991, kViewZoneGuardName);
GUEST_UNTRANSLATED_ENTRY(0x1429d1, view_frame_draw_level_rethrow_funclet_1429d1);
GUEST_UNWIND_FUNCLET(0x1429e5, view_frame_draw_level_unwind_funclet_1429e5, kZoneValuesGuardName);
GUEST_UNTRANSLATED_ENTRY(0x14300b, view_frame_draw_level_rethrow_funclet_14300b);
GUEST_UNWIND_FUNCLET(0x14301f, view_frame_draw_level_unwind_funclet_14301f, kZonesGuardName);

// The BSP view pass of the renderer's first source file: one view's walk of the level's BSP
// model front to back from the view origin, keeping for every zone in play a row span table
// of the screen area still open in it. A subtree is passed over when its zone mask meets no
// zone in play or its box shows on no open span of them; between a node's near and far side
// its coplanar surfaces are clipped to their zone's open area and become draw items in the
// view's three lists (opaque ones take the area they cover out of the zone's table), sky,
// mirror and linked portal surfaces open child views and unlinked portals open their zone in
// the same walk. The pass ends when the tree is done or no zone is left. Also the cast the
// pass finds the level's first actor1484_b with.
// Floating-point values stay on the x87 stack (double here) until the guest stores them. The
// walk's state lives in the pass's frame, so that its entry inside the walk finds it there;
// the frame's layout below the guards' slots, the registers (esi the renderer, edi the
// ViewFrame) and the return addresses of the calls are chosen here, each inside the routine
// in the order of its steps. The guards' funclets are in view_frame_guards.cpp.
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x66fc0, mem_stack_operator_new);
GUEST_EXTERN(0xebbb0, coords48_transformed_copy);
GUEST_EXTERN(0x10a570, mem_stack_push_aligned);
GUEST_EXTERN(0x10c370, plane_transform_by_coords48);
GUEST_EXTERN(0x146fc0, rsqrt_by_table);
GUEST_EXTERN(0x158660, mem_stack_push_array76);
GUEST_EXTERN(0x1588a0, coords48_mirror_by_plane);
GUEST_EXTERN(0x158b50, row_list_table_copy);
GUEST_EXTERN(0x15ae40, polygon_scan_rows);
GUEST_EXTERN(0x15b620, cast_to_actor1484_b);
GUEST_EXTERN(0x15b110, sphere_within_planes);
GUEST_EXTERN(0x15b7d0, polygon_build_and_clip);
GUEST_EXTERN(0x15c620, actor_list_collect_visible);
GUEST_EXTERN(0x162510, row_span_table_overlaps_rect);
GUEST_EXTERN(0x162590, row_span_table_release);
GUEST_EXTERN(0x162620, row_span_table_construct);
GUEST_EXTERN(0x162820, row_span_table_move_clipped);
GUEST_EXTERN(0x162b70, row_span_table_copy_clipped);
GUEST_EXTERN(0x162e00, row_span_table_merge);
GUEST_EXTERN(0x18fb60, crt_allshl);

namespace guest {
namespace {
using namespace view_render;

double F32(uint32_t a) { return ReadF32(a); }
float Round(double v) { return static_cast<float>(v); }

// The classes the pass asks for: the viewing actor's (its zone query and surface filter),
// the linked portal actor's and that of the level's actor found at the start.
constexpr uint32_t kActorPackage = 0x230498;
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kActorPackage};
constexpr ClassRef kActor1664{0x447fac, 0x72600, 0x7bb90, 0, kActorPackage};
constexpr ClassRef kActor1484B{0x447f8c, 0x72000, 0x7ba80, 0, kActorPackage};
constexpr uint32_t kObjectClassRecord = 36;
// The Actor3428's slots: the zone query (zone word, model; the zone in al) and the surface
// filter (node record, zone byte, BspSurface; al zero passes the surface over).
constexpr uint32_t kActorZoneSlot = 224 / 4, kActorSurfaceSlot = 232 / 4;
// The linked portal actor (actor1664): its zone word, its frame, the actor at the other end,
// the level-side object a child view gets, the slot that runs a script function (function,
// 0, 0) and the name word of the function run while its links are not set.
constexpr uint32_t kLinkZone = 1504, kLinkFrame = 1508, kLinkOther = 1556, kLinkLevelObject = 1560;
constexpr uint32_t kLinkScriptSlot = 16 / 4, kLinkScriptName = 0x448610;
// The sky object of a zone (its zone actor's +1188): its zone byte, location and rotator.
constexpr uint32_t kZoneSkyObject = 1188, kSkyZone = 548, kSkyLocation = 620, kSkyRotator = 632;
// The viewing actor's zone object flags (bit 0x2: leaf actors collected) and its view flag
// bit that lets surfaces open child views and keeps bit 0 of the surface flags.
constexpr uint32_t kZoneFlags = kZoneGridFlags, kZoneLeafActors = 0x2, kViewerOpensViews = 0x800,
                   kViewerFlagBitShift = 11;
// In the view mode that colours by zone, portals without draw-mode bits stay closed.
constexpr int32_t kViewModeZoneColours = kModeZoneColours;
// The node item slots: seen (ViewOwner, ViewFrame, node, outside flag) and open area
// (ViewOwner, ViewFrame, zone table, node, visible-actor records).
constexpr uint32_t kItemSeenSlot = 0, kItemOpenSlot = 4 / 4;
// The second word of the renderer's "every surface counts as drawn" pair (+324, +328).
constexpr uint32_t kAllDrawnB = kObject524AllDrawn + 4;

// The assertions of the set-up.
constexpr uint32_t kNodeCountExpression = 0x25dcdc, kWord140Expression = 0x25dcac;
constexpr uint32_t kNodeCountLine = 3654, kWord140Line = 3655;
constexpr int32_t kMaxNodes = 0x20000, kMaxWord140 = 256000;
// The trace lines of the followed node: its zone mask empty, before the box test, the box
// test failed, no zone table overlaps, the side and near child.
constexpr uint32_t kTraceNoZone = 0x25dc50, kTraceBoxTest = 0x25aca4, kTraceBoxFailed = 0x25ac88,
                   kTraceNoOverlap = 0x25dc10, kTraceSide = 0x25ac28;
// The far-side cull's factors for the positive and the negative side; the latter is also the
// back-face bound of a surface.
constexpr uint32_t kFrontFactor = 0x22f1d4, kBackFactor = 0x23120c;
// What polygon building reads: the ViewFrame, the node and surface arrays and the model's
// vertex words.
constexpr uint32_t kVertexFrame = 0x47238c, kVertexNodes = 0x472388, kVertexSurfaces = 0x472384,
                   kVertexEntries = 0x472380, kVertexWord120 = 0x47237c, kVertexPoints = 0x472378,
                   kVertexSecondEntries = 0x472374, kVertexSecondPoints = 0x472370;
// The edge normals of a polygon (a static table of 32 vectors) and its one-time
// initialisation flag (bit 0 of the byte).
constexpr uint32_t kEdgeNormals = 0x4758b8, kEdgeNormalsInit = 0x475a38, kEdgeNormalCapacity = 32,
                   kNormalBytes = 12;
// The view's mirror sign word of a mirrored view (-1.0).
constexpr uint32_t kMirroredSign = 0xBF800000u, kSignBit = 0x80000000u;
constexpr uint32_t kRecordAlignment = 8;

constexpr uint32_t kPassHandler = 0x1a5300;

// The frame (ebp - n). The guards' words lie at ebp-160, -212, -216, -224, -236, -260 and
// -368 to -380; the pass's own words fill the gaps and the room below them.
constexpr uint32_t kRenderer = 20,       // this
    kModel = 24,                         // the BSP model
    kSkyActor = 28,                      // the level's first actor1484_b, or 0
    kViewerCast = 32,                    // the viewing actor as an Actor3428, or 0
    kViewZone = 36,                      // z
    kZoneMaskByte = 40,                  // 0xFF when z is non-zero, else 0
    kLeafCollect = 44,                   // 1: the leaves' actors are collected
    kFlagMask = 48,                      // the surface flags' mask
    kTimeValue = 52,                     // the world's time (f32)
    kOrigin = 64,                        // the view origin (3 f32)
    kZoneMask = 72,                      // the 64-bit zone mask, low word (high at kZoneMask - 4)
    kZoneCount = 76,                     // the zone list's count
    kFreeItem = 80,                      // the SurfaceDrawItem in hand
    kSurfaceChains = 84,                 // the per-surface item heads
    kRecord = 88,                        // the current BspWalkRecord
    kNode = 92,                          // the current node
    kOutside = 96,                       // its outside flag
    kChainNode = 100,                    // the surface chain's node
    kSide = 104,                         // its side s
    kSideValue = 112,                    // its side value d (f64)
    kFlags = 116,                        // the surface's flags
    kZoneTable = 120,                    // ZT
    kSurfaceZone = 124,                  // zs
    kVertexCount = 128,                  // n
    kVertices = 132,                     // the vertex list word polygon building fills
    kMode = 136,                         // the draw-mode bits
    kList = 140,                         // the ViewFrame list L
    kExistingItem = 144,                 // the item found for the same surface and zone
    kEdgeCount = 148,                    // c
    kPortalZone = 152,                   // zo
    kSurface = 164,                      // the BspSurface
    kRect = 184,                         // the box test's rectangle (4 f32 and a word)
    kChildRect = 200,                    // a child view's rectangle (4 f32)
    kClipPlane = 256,                    // a child view's clip plane
    kFrameA = 312, kFrameB = 360,        // frames for child views
    kZoneList = 448,                     // the zone list (64 bytes)
    kFrameC = 496,                       // the third frame
    kPortalPlane = 512,                  // the portal's plane
    kPortalCopy = 544,                   // the copy of a portal's area (a RowSpanTable)
    kZoneTables = kPortalCopy + kBspZoneCount * kTableBytes;  // the 64 zone tables
constexpr uint32_t kPassLocals = kZoneTables - 12;

uint32_t Local(const GuestContext* ctx, uint32_t slot) { return Read32(ctx->ebp - slot); }
void SetLocal(const GuestContext* ctx, uint32_t slot, uint32_t v) { Write32(ctx->ebp - slot, v); }
uint32_t NodeAt(const GuestContext* ctx, uint32_t index) {
    return Read32(Local(ctx, kModel) + kModelNodes) + kBspNodeBytes * index;
}
uint32_t SurfaceAt(const GuestContext* ctx, uint32_t index) {
    return Read32(Local(ctx, kModel) + kModelSurfaces) + kBspSurfaceBytes * index;
}
uint32_t ZoneTable(const GuestContext* ctx, uint32_t zone) { return ctx->ebp - kZoneTables + kTableBytes * zone; }
uint32_t ZoneRecord(const GuestContext* ctx, uint32_t zone) {
    return Local(ctx, kModel) + kModelZones + kZoneRecordBytes * zone;
}
uint32_t OwnerOf(const GuestContext* ctx) { return Read32(ctx->edi + kFrameOwner); }
uint32_t RenderOf(const GuestContext* ctx) { return Read32(OwnerOf(ctx) + kOwnerRender); }
uint32_t ViewerOf(const GuestContext* ctx) { return Read32(OwnerOf(ctx) + kOwnerViewer); }
bool MayOpenViews(const GuestContext* ctx) {
    return S32(Read32(ctx->edi + kFrameDepth)) < S32(kFrameMaxChildDepth) &&
           (Read32(ViewerOf(ctx) + kViewerViewFlags) & kViewerOpensViews) != 0;
}

// Zone numbers come from the level data, which keeps them below 64. One past the 64 zone
// tables and records selects none: nothing is written or drawn for it (the guest would
// index past them).
bool ZoneKnown(uint32_t zone, const char* what, uint32_t node) {
    if (zone < kBspZoneCount) return true;
    LogLine("view_frame_bsp_pass: %s zone %u (node %u) is past the %u zone tables; nothing is drawn for it", what,
            zone, node, kBspZoneCount);
    return false;
}

// 1 << zone through the runtime's 64-bit shift (0 for 64 or more), left in edx:eax.
struct ZoneBits {
    uint32_t low, high;
};
ZoneBits ZoneBit(GuestContext* ctx, uint32_t zone, uint32_t return_address) {
    ctx->eax = 1;
    ctx->edx = 0;
    ctx->ecx = zone;
    Call(ctx, return_address, crt_allshl);
    // tree-check registers-after-call: the runtime's 64-bit shift returns the value's high word in edx
    return {ctx->eax, ctx->edx};
}
bool MeetsZones(const GuestContext* ctx, uint32_t node) {
    return ((Read32(node + kBspNodeZoneMask) & Local(ctx, kZoneMask)) |
            (Read32(node + kBspNodeZoneMask + 4) & Local(ctx, kZoneMask - 4))) != 0;
}

// The side value of the view origin against a node's plane.
double SideValue(const GuestContext* ctx, uint32_t node) {
    const uint32_t o = ctx->ebp - kOrigin;
    return ((F32(node) * F32(o) + F32(node + 4) * F32(o + 4)) + F32(node + 8) * F32(o + 8)) -
           F32(node + kBspNodeDistance);
}
// 1 on the positive side: a value equal to the tolerance is on the negative side.
uint32_t SideOf(double d) { return d > F32(kZeroF32) ? 1 : 0; }
// The chain node's d and s, as the surface steps read them.
void TakeChainSide(GuestContext* ctx, uint32_t node) {
    const double d = SideValue(ctx, node);
    WriteF64(ctx->ebp - kSideValue, d);
    SetLocal(ctx, kSide, SideOf(d));
}
// The outside flag of a node's child on the positive or negative side: the node's cut (a
// vertex count without the cancelling flags) sets it on the positive side and clears it on
// the negative one.
uint32_t ChildOutside(uint32_t outside, uint32_t node, uint32_t front) {
    const uint32_t cut =
        Read8(node + kBspNodeVertexCount) != 0 && (Read8(node + kBspNodeFlags) & kBspCutCancel) == 0 ? 1 : 0;
    return front != 0 ? (outside | cut) : (outside & ~cut);
}

// The trace lines follow one node while the switch is on.
bool Tracing(const GuestContext* ctx) {
    return Read32(kBspTraceSwitch) != 0 && Local(ctx, kNode) == Read32(kBspTraceNode);
}
void Trace(GuestContext* ctx, uint32_t return_address, uint32_t format) {
    if (Tracing(ctx)) CallCdecl(ctx, return_address, output_device_logf, Read32(kLogDeviceGlobal), format);
}

bool IsActor1664(GuestContext* ctx, uint32_t actor, uint32_t register_return, uint32_t link_return) {
    if (actor == 0) return false;
    ClassGetInline(ctx, kActor1664, register_return, link_return);
    return ClassChainHolds(ctx, Read32(actor + kObjectClassRecord), ctx->eax);
}
// The zone actor of a zone record, or the level's world actor when it has none.
uint32_t ZoneActor(GuestContext* ctx, uint32_t zone, uint32_t return_address) {
    const uint32_t actor = Read32(ZoneRecord(ctx, zone) + kZoneRecordActor);
    if (actor != 0) return actor;
    CallThiscall(ctx, return_address, checked_member_cast, Read32(ctx->edi + kFrameLevel));
    return ctx->eax;
}
// The renderer's child-view operation (slot 108); its result is not used.
void OpenChild(GuestContext* ctx, uint32_t return_address, uint32_t area, uint32_t level_object, uint32_t key,
               uint32_t zone, uint32_t sign, uint32_t plane, uint32_t coords, uint32_t rect) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kRendererChildViewSlot), ctx->esi, ctx->edi, area,
                 level_object, key, zone, sign, plane, coords, rect);
}
// The rectangle of a child view from the scan's box, or 0 while the renderer's +52 is set.
uint32_t ChildRect(GuestContext* ctx) {
    const uint32_t rect = ctx->ebp - kChildRect;
    WriteF32(rect, static_cast<float>(S32(Read32(kScanBoxMinX))));
    WriteF32(rect + 4, static_cast<float>(S32(Read32(kScanBoxFirstRow))));
    WriteF32(rect + 8, static_cast<float>(S32(Read32(kScanBoxMaxX))));
    WriteF32(rect + 12, static_cast<float>(S32(Read32(kScanBoxEndRow))));
    return Read32(ctx->esi + kObject524PerNodeAlways) != 0 ? 0 : rect;
}

// ---- set-up ----

// The view handed over whole to the zone's linked portal actor: its child view through the
// other end, with the view's own area and no rectangle.
void HandOver(GuestContext* ctx, uint32_t actor) {
    const uint32_t other = Read32(actor + kLinkOther);
    const uint32_t f1 = ctx->ebp - kFrameA, f2 = ctx->ebp - kFrameB, f3 = ctx->ebp - kFrameC;
    CallThiscall(ctx, 0x15cc0d, coords48_transform_frame, other + kLinkFrame, f1);
    CallThiscall(ctx, 0x15cc26, coords48_transformed_copy, ctx->edi + kFrameCoords, f2, actor + kLinkFrame);
    CallThiscall(ctx, 0x15cc3b, coords48_transformed_copy, f2, f3, f1);
    OpenChild(ctx, 0x15cc8a, Read32(ctx->edi + kFrameRowSpans), Read32(ctx->edi + kFrameLevel), 0xFFFFFFFFu,
              Read32(other + kLinkZone), Read32(ctx->edi + kFrameMirrorSign), ctx->edi + kFrameClipPlane, f3, 0);
}

// Steps 1 to 9: false when the pass ends there (no nodes, or the view handed over).
bool SetUpPass(GuestContext* ctx) {
    const uint32_t model = Read32(Read32(ctx->edi + kFrameLevel) + kLevelModel);
    SetLocal(ctx, kModel, model);
    // 1.
    if (S32(Read32(model + kModelNodeCount)) > kMaxNodes) {
        CallCdecl(ctx, 0x15c8e4, guest_assert_fail, kNodeCountExpression, kFileBText, kNodeCountLine);
        // tree-check assert-then-stop: a failed node-count or +140 assertion does not return
        Unreachable(ctx, 0x15c8e4);
    }
    if (S32(Read32(model + kModelWord140)) > kMaxWord140) {
        CallCdecl(ctx, 0x15c905, guest_assert_fail, kWord140Expression, kFileBText, kWord140Line);
        // tree-check assert-then-stop: a failed node-count or +140 assertion does not return
        Unreachable(ctx, 0x15c905);
    }
    // 2.
    if (Read32(model + kModelNodeCount) == 0) return false;
    // 3. The level's first actor1484_b, while the switch is on.
    SetLocal(ctx, kSkyActor, 0);
    if (Read32(kEditSwitch) != 0) {
        const uint32_t level = Read32(ctx->edi + kFrameLevel);
        for (uint32_t k = 0; S32(k) < S32(Read32(level + kLevelActorCount)); ++k) {
            CallCdecl(ctx, 0x15c95b, cast_to_actor1484_b, Read32(Read32(level + kLevelActors) + 4 * k));
            if (ctx->eax != 0) {
                SetLocal(ctx, kSkyActor, ctx->eax);
                break;
            }
            YieldCheck(ctx);
        }
    }
    // 4.
    Write32(kPassCounter, Read32(kPassCounter) + 1);
    // 5. The first draw item and the per-surface item chains, cleared.
    lighting::MemStackPush(ctx, kGlobalMemoryStack, kDrawItemBytes, kRecordAlignment, 0x15c9a6);
    SetLocal(ctx, kFreeItem, ctx->eax);
    lighting::MemStackPush(ctx, kGlobalMemoryStack, 4 * Read32(model + kModelSurfaceCount), kRecordAlignment,
                           0x15c9f4);
    SetLocal(ctx, kSurfaceChains, ctx->eax);
    for (uint32_t k = 0; S32(k) < S32(Read32(model + kModelSurfaceCount)); ++k) {
        Write32(Local(ctx, kSurfaceChains) + 4 * k, 0);
        YieldCheck(ctx);
    }
    // 6.
    CopyWords(ctx->ebp - kOrigin, ctx->edi + kFrameCoords, 3);
    const uint32_t viewer = ViewerOf(ctx);
    SetLocal(ctx, kViewerCast, 0);
    if (viewer != 0) {
        ClassGetInline(ctx, kActor3428B, 0x15ca4f, 0x15ca5b);
        if (ClassChainHolds(ctx, Read32(viewer + kObjectClassRecord), ctx->eax)) SetLocal(ctx, kViewerCast, viewer);
    }
    uint32_t zone = Read8(ctx->edi + kFrameZone);
    if (const uint32_t cast = Local(ctx, kViewerCast); cast != 0) {
        CallThiscall(ctx, 0x15ca8d, VirtualTarget(cast, kActorZoneSlot), cast, Read32(ctx->edi + kFrameZone), model);
        zone = Lo8(ctx->eax);
    }
    ZoneKnown(zone, "the view's", 0);
    SetLocal(ctx, kViewZone, zone);
    Write8(ctx->ebp - kZoneList, zone);
    SetLocal(ctx, kZoneCount, 1);
    const ZoneBits bit = ZoneBit(ctx, zone, 0x15caaf);
    SetLocal(ctx, kZoneMask, bit.low);
    SetLocal(ctx, kZoneMask - 4, bit.high);
    SetLocal(ctx, kZoneMaskByte, zone != 0 ? 0xFF : 0);
    const uint32_t render = RenderOf(ctx);
    SetLocal(ctx, kLeafCollect,
             Read32(render + kRenderLeafActorsB) != 0 && Read32(render + kRenderLeafActorsA) != 0 &&
                     (Read8(Read32(viewer + kViewerZone) + kZoneFlags) & kZoneLeafActors) != 0
                 ? 1
                 : 0);
    SetLocal(ctx, kFlagMask, ~1u | ((Read32(viewer + kViewerViewFlags) >> kViewerFlagBitShift) & 1));
    Write32(ctx->esi + kObject524VisibleActors, 0);
    Write32(kVertexFrame, ctx->edi);
    Write32(kVertexNodes, Read32(model + kModelNodes));
    Write32(kVertexSurfaces, Read32(model + kModelSurfaces));
    Write32(kVertexEntries, Read32(model + kModelVertexEntries));
    Write32(kVertexWord120, Read32(model + kModelWord120));
    Write32(kVertexPoints, model + kModelPoints);
    Write32(kVertexSecondEntries, Read32(model + kModelSecondEntries));
    Write32(kVertexSecondPoints, model + kModelSecondPoints);
    // 7. The world's time into the view's zone record, and the hand-over.
    CallThiscall(ctx, 0x15cb5c, checked_member_cast, Read32(ctx->edi + kFrameLevel));
    SetLocal(ctx, kTimeValue, Read32(ctx->eax + kWorldTime));
    if (zone < kBspZoneCount) {
        const uint32_t record = ZoneRecord(ctx, zone);
        Write32(record + kZoneRecordTime, Local(ctx, kTimeValue));
        const uint32_t actor = Read32(record + kZoneRecordActor);
        if (IsActor1664(ctx, actor, 0x15cbac, 0x15cbb8) && Read32(actor + kLinkOther) != 0 &&
            Read32(actor + kLinkLevelObject) != 0) {
            HandOver(ctx, actor);
            return false;
        }
    }
    // 8. The zone tables, the view's zone with the view's area (its rows shared).
    for (uint32_t k = 0; k < kBspZoneCount; ++k) {
        CallThiscall(ctx, 0x15cd39, row_span_table_construct, ZoneTable(ctx, k), 0u, 0u, kSecondMemoryStack);
        YieldCheck(ctx);
    }
    if (zone < kBspZoneCount) CopyWords(ZoneTable(ctx, zone), Read32(ctx->edi + kFrameRowSpans), kTableBytes / 4);
    // 9.
    lighting::MemStackPush(ctx, kGlobalMemoryStack, kWalkRecordBytes, kRecordAlignment, 0x15cd82);
    Write32(ctx->eax + kWalkParent, 0);
    SetLocal(ctx, kRecord, ctx->eax);
    SetLocal(ctx, kOutside, Read32(model + kModelRootOutside));
    SetLocal(ctx, kNode, 0);
    return true;
}

// ---- the walk ----

enum class Step {
    kEnter,           // E
    kNear,            // J
    kBoxFailed,       // E4's zero answer
    kBoxFailedTrace,  // its trace call, the format pushed (the entry at 0x15cf1d)
    kHide,            // K
    kAfterNear,       // N1
    kSurfaces,        // the surface chain
    kFar,             // F1
    kFarChild,        // F2
    kPop,             // P
    kEnd,             // V
};

// The node items of a side whose zone table has spans, when the child on that side is
// outside or the renderer asks for them always: slot 4 with the zone's table.
void OpenSideItems(GuestContext* ctx, uint32_t index, uint32_t zone, uint32_t child_outside, uint32_t head,
                   uint32_t return_address) {
    if (!ZoneKnown(zone, "a side's", index)) return;
    const uint32_t table = ZoneTable(ctx, zone);
    if (Read32(table + kTableCount) == 0) return;
    if (child_outside == 0 && Read32(ctx->esi + kObject524PerNodeAlways) == 0) return;
    for (uint32_t item = Read32(Read32(kNodeItemLists) + kNodeEntryBytes * index + head); item != 0;) {
        CallThiscall(ctx, return_address, VirtualTarget(item, kItemOpenSlot), item, OwnerOf(ctx), ctx->edi, table,
                     index, Read32(ctx->esi + kObject524VisibleActors));
        item = Read32(item + kItemNext);
        YieldCheck(ctx);
    }
}
void CollectLeaf(GuestContext* ctx, uint32_t leaf, uint32_t return_address) {
    if (Local(ctx, kLeafCollect) == 1 && S32(leaf) != kBspNone)
        CallThiscall(ctx, return_address, actor_list_collect_visible, ctx->esi, ctx->edi, Local(ctx, kModel), leaf);
}

// E: the zone and box tests of the current node.
Step EnterNode(GuestContext* ctx) {
    const uint32_t index = Local(ctx, kNode), node = NodeAt(ctx, index);
    // 1.
    if (Local(ctx, kViewZone) != 0 && !MeetsZones(ctx, node)) {
        Trace(ctx, 0x15cdf1, kTraceNoZone);
        return Step::kPop;
    }
    // 2.
    const uint32_t surface_index = Read32(node + kBspNodeSurface);
    const uint32_t flags = Read32(OwnerOf(ctx) + kOwnerSurfaceFlags) |
                           Read32(SurfaceAt(ctx, surface_index) + kBspSurfaceFlags);
    if (Read32(kNoOcclusion) != 0 || (flags & kSurfaceNoOcclusion) != 0 || S32(Read32(node + kBspNodeBox)) == kBspNone)
        return Step::kNear;
    // 3.
    if (const uint32_t exemption = Read32(Read32(ctx->edi + kFrameLevel) + kLevelExemption); exemption != 0) {
        CallThiscall(ctx, 0x15ce4a, VirtualTarget(exemption, kExemptionSurfaceSlot), exemption, surface_index);
        if (ctx->eax != 0) return Step::kNear;
    }
    // 4. A node hidden at the last test is tested every frame, a visible one every 16th.
    if ((Read8(node + kBspNodeFlags) & kBspHidden) == 0 && ((Read32(kFrameCounter) ^ index) & 15) != 0)
        return Step::kNear;
    Write8(node + kBspNodeFlags, Read8(node + kBspNodeFlags) & ~kBspHidden);
    Trace(ctx, 0x15ce9c, kTraceBoxTest);
    const uint32_t box = Read32(Local(ctx, kModel) + kModelBoxes) + kModelBoxBytes * Read32(node + kBspNodeBox);
    const uint32_t rect = ctx->ebp - kRect;
    CallThiscall(ctx, 0x15cee1, VirtualTarget(ctx->esi, kRendererBoxVisibleSlot), ctx->esi, ctx->edi, box,
                 Local(ctx, kViewZone) == 0 ? ZoneTable(ctx, 0) : 0u, rect);
    if (ctx->eax == 0) return Step::kBoxFailed;
    // 5. The rectangle against the open spans of the zones in play the node reaches.
    if (Local(ctx, kViewZone) == 0) return Step::kNear;
    for (uint32_t k = 0; k < Local(ctx, kZoneCount); ++k) {
        const uint32_t zone = Read8(ctx->ebp - kZoneList + k);
        const ZoneBits bit = ZoneBit(ctx, zone, 0x15cf8a);
        if (((Read32(node + kBspNodeZoneMask) & bit.low) | (Read32(node + kBspNodeZoneMask + 4) & bit.high)) != 0) {
            const uint32_t left = FpuToInt32(ctx, F32(rect)), top = FpuToInt32(ctx, F32(rect + 4)),
                           right = FpuToInt32(ctx, F32(rect + 8)), bottom = FpuToInt32(ctx, F32(rect + 12));
            CallThiscall(ctx, 0x15cfdb, row_span_table_overlaps_rect, ZoneTable(ctx, zone), left, top, right, bottom);
            if (ctx->eax != 0) return Step::kNear;
        }
        YieldCheck(ctx);
    }
    Trace(ctx, 0x15d003, kTraceNoOverlap);
    return Step::kHide;
}

// J: the node's first items seen, the far child kept, the near child entered.
Step NearSide(GuestContext* ctx) {
    const uint32_t index = Local(ctx, kNode);
    for (uint32_t item = Read32(Read32(kNodeItemLists) + kNodeEntryBytes * index + kNodeFirstList); item != 0;) {
        CallThiscall(ctx, 0x15d04e, VirtualTarget(item, kItemSeenSlot), item, OwnerOf(ctx), ctx->edi, index,
                     Local(ctx, kOutside));
        item = Read32(item + kItemNext);
        YieldCheck(ctx);
    }
    const uint32_t node = NodeAt(ctx, index), front = SideOf(SideValue(ctx, node));
    const uint32_t near = Read32(node + kBspNodeBack + 4 * front), far = Read32(node + kBspNodeBack + 4 * (1 - front));
    const uint32_t outside = Local(ctx, kOutside), record = Local(ctx, kRecord);
    Write32(record + kWalkFarChild, far);
    Write32(record + kWalkFarOutside, ChildOutside(outside, node, 1 - front));
    if (Tracing(ctx))
        CallCdecl(ctx, 0x15d11e, output_device_logf, Read32(kLogDeviceGlobal), kTraceSide, front, near);
    if (S32(near) == kBspNone) return Step::kAfterNear;
    Write32(record + kWalkNode, index);
    Write32(record + kWalkOutside, outside);
    Write32(record + kWalkState, kWalkNearDone);
    lighting::MemStackPush(ctx, kGlobalMemoryStack, kWalkRecordBytes, kRecordAlignment, 0x15d16b);
    Write32(ctx->eax + kWalkParent, record);
    SetLocal(ctx, kRecord, ctx->eax);
    SetLocal(ctx, kNode, near);
    SetLocal(ctx, kOutside, ChildOutside(outside, node, front));
    return Step::kEnter;
}

// N1: the near side's leaf and items, the far-side cull, then the node's surfaces.
Step AfterNear(GuestContext* ctx) {
    const uint32_t index = Local(ctx, kNode), node = NodeAt(ctx, index);
    if (Local(ctx, kViewZone) != 0 && !MeetsZones(ctx, node)) return Step::kFarChild;
    // 1.
    TakeChainSide(ctx, node);
    const uint32_t s = Local(ctx, kSide);
    CollectLeaf(ctx, Read32(node + kBspNodeLeaves + 4 * s), 0x15d22c);
    // 2.
    OpenSideItems(ctx, index, Read8(node + kBspNodeZones + s) & Local(ctx, kZoneMaskByte),
                  ChildOutside(Local(ctx, kOutside), node, s), kNodeSecondList * (1 - s), 0x15d28f);
    // 3. Every side plane of the view facing the node's far side away.
    const double k = F32(s != 0 ? kFrontFactor : kBackFactor);
    bool culled = true;
    for (uint32_t j = 0; j < 4 && culled; ++j) {
        const uint32_t n = ctx->edi + kFrameSideNormals + kNormalBytes * j;
        culled = k * ((F32(n) * F32(node) + F32(n + 4) * F32(node + 4)) + F32(n + 8) * F32(node + 8)) > F32(kZeroF32);
    }
    if (culled) return Step::kPop;
    // 4.
    SetLocal(ctx, kChainNode, index);
    return Step::kSurfaces;
}

// F1: the far side's leaf and items.
Step FarSide(GuestContext* ctx) {
    const uint32_t index = Local(ctx, kNode), node = NodeAt(ctx, index);
    const uint32_t front = SideOf(SideValue(ctx, node)), back = 1 - front;
    CollectLeaf(ctx, Read32(node + kBspNodeLeaves + 4 * back), 0x15e331);
    OpenSideItems(ctx, index, Read8(node + kBspNodeZones + back) & Local(ctx, kZoneMaskByte),
                  Read32(Local(ctx, kRecord) + kWalkFarOutside), kNodeSecondList * front, 0x15e39a);
    return Step::kFarChild;
}

// F2: the record serves the far child.
Step FarChild(GuestContext* ctx) {
    const uint32_t record = Local(ctx, kRecord), far = Read32(record + kWalkFarChild);
    if (S32(far) == kBspNone) return Step::kPop;
    SetLocal(ctx, kNode, far);
    SetLocal(ctx, kOutside, Read32(record + kWalkFarOutside));
    return Step::kEnter;
}

// P: up to the next record whose near side is done.
Step Pop(GuestContext* ctx) {
    for (;;) {
        const uint32_t record = Read32(Local(ctx, kRecord) + kWalkParent);
        SetLocal(ctx, kRecord, record);
        if (record == 0) return Step::kEnd;
        SetLocal(ctx, kNode, Read32(record + kWalkNode));
        SetLocal(ctx, kOutside, Read32(record + kWalkOutside));
        if (Read32(record + kWalkState) == kWalkNearDone) return Step::kAfterNear;
        YieldCheck(ctx);
    }
}

// ---- the surfaces of a node's chain ----

enum class SurfaceEnd { kNext, kZonesCovered };
enum class Case { kNotThis, kSkip, kDraw };

uint32_t ItemArea(const GuestContext* ctx) { return Local(ctx, kFreeItem) + kDrawItemArea; }

// Sky: a child view from the sky object's place, no draw item.
Case SkySurface(GuestContext* ctx) {
    if ((Local(ctx, kFlags) & kSurfaceSky) == 0) return Case::kNotThis;
    uint32_t sky = Local(ctx, kSkyActor);
    if (Read32(kEditSwitch) == 0) {
        const uint32_t actor = ZoneActor(ctx, Local(ctx, kSurfaceZone), 0x15d6e4);
        sky = Read32(actor + kZoneSkyObject);
    }
    if (sky == 0 || !MayOpenViews(ctx)) return Case::kNotThis;
    const uint32_t frame = ctx->ebp - kFrameA;
    CopyWords(frame, ctx->edi + kFrameCoords, 12);
    for (uint32_t k = 0; k < 3; ++k)
        WriteF32(frame + 4 * k, Round(F32(frame + 4 * k) - F32(ctx->ebp - kOrigin + 4 * k)));
    CallThiscall(ctx, 0x15d79a, coords48_unrotate_roll_pitch_yaw, frame, sky + kSkyRotator);
    for (uint32_t k = 0; k < 3; ++k)
        WriteF32(frame + 4 * k, Round(F32(frame + 4 * k) + F32(sky + kSkyLocation + 4 * k)));
    const uint32_t rect = ChildRect(ctx);
    OpenChild(ctx, 0x15d868, ItemArea(ctx), Read32(ctx->edi + kFrameLevel), 0, Read8(sky + kSkyZone),
              Read32(ctx->edi + kFrameMirrorSign), ctx->edi + kFrameClipPlane, frame, rect);
    return Case::kSkip;
}

// Mirror: a mirrored child view, then a draw item of list 0 (or list 1 without a mirrored
// view when the surface asks for it and the render interface has no mirrors).
Case MirrorSurface(GuestContext* ctx) {
    uint32_t flags = Local(ctx, kFlags);
    if ((flags & kSurfaceMirror) == 0 || !MayOpenViews(ctx)) return Case::kNotThis;
    if ((flags & kSurfacePlainMirror) != 0 && Read32(RenderOf(ctx) + kRenderMirrors) == 0) {
        SetLocal(ctx, kFlags, (flags & ~(kSignBit | kSurfacePlainMirror)) | kSurfaceOpening);
        SetLocal(ctx, kList, 1);
        return Case::kDraw;
    }
    // The child's clip plane: the node's plane seen from the view's axes, turned to face it.
    // Neither the normal along the axes n' nor the origin along them o' is stored on the way:
    // only the plane (-n', n'.o' - d) is, so n'.o' takes both at x87 precision.
    const uint32_t node = NodeAt(ctx, Local(ctx, kChainNode)), origin = ctx->ebp - kOrigin;
    double n[3], o[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t axis = ctx->edi + kFrameCoords + 12 + 12 * k;
        n[k] = (F32(node) * F32(axis) + F32(node + 4) * F32(axis + 4)) + F32(node + 8) * F32(axis + 8);
        o[k] = (F32(origin) * F32(axis) + F32(origin + 4) * F32(axis + 4)) + F32(origin + 8) * F32(axis + 8);
    }
    const uint32_t plane = ctx->ebp - kClipPlane;
    for (uint32_t k = 0; k < 3; ++k) WriteF32(plane + 4 * k, Round(-n[k]));
    WriteF32(plane + 12, Round(((n[0] * o[0] + n[1] * o[1]) + n[2] * o[2]) - F32(node + kBspNodeDistance)));
    const uint32_t frame = ctx->ebp - kFrameA;
    CallThiscall(ctx, 0x15d9d5, coords48_mirror_by_plane, ctx->edi + kFrameCoords, frame, node);
    const uint32_t rect = ChildRect(ctx);
    OpenChild(ctx, 0x15da5e, ItemArea(ctx), Read32(ctx->edi + kFrameLevel), 0, Local(ctx, kSurfaceZone),
              Read32(ctx->edi + kFrameMirrorSign) ^ kSignBit, plane, frame, rect);
    SetLocal(ctx, kList, 0);
    flags = Local(ctx, kFlags);
    if (Local(ctx, kMode) == 0) {
        if (Read32(RenderOf(ctx) + kRenderSpanMode) != 0) return Case::kSkip;
        flags |= kSurfaceNoItem;
    }
    SetLocal(ctx, kFlags, flags | kSurfaceOpening);
    return Case::kDraw;
}

// A linked portal: a child view through the other end of the portal actor.
Case LinkedPortal(GuestContext* ctx, uint32_t actor) {
    const uint32_t index = Local(ctx, kChainNode), node = NodeAt(ctx, index);
    const uint32_t plane = ctx->ebp - kPortalPlane;
    for (uint32_t k = 0; k < 4; ++k)
        Write32(plane + 4 * k, Read32(node + 4 * k) ^ (Local(ctx, kSide) != 0 ? kSignBit : 0));
    const uint32_t frame = ctx->ebp - kFrameB, inverse = ctx->ebp - kFrameC, other = Read32(actor + kLinkOther);
    CopyWords(frame, ctx->edi + kFrameCoords, 12);
    CallThiscall(ctx, 0x15dc3c, coords48_transform_by_coords48, frame, actor + kLinkFrame);
    CallThiscall(ctx, 0x15dc4d, coords48_transform_frame, other + kLinkFrame, inverse);
    CallThiscall(ctx, 0x15dc5e, coords48_transform_by_coords48, frame, inverse);
    CallThiscall(ctx, 0x15dc75, plane_transform_by_coords48, plane, ctx->ebp - kClipPlane, ctx->edi + kFrameCoords);
    OpenChild(ctx, 0x15dcb7, ItemArea(ctx), Read32(actor + kLinkLevelObject), Read32(node + kBspNodeSurface),
              Read32(other + kLinkZone), Read32(ctx->edi + kFrameMirrorSign), ctx->ebp - kClipPlane, frame, 0);
    SetLocal(ctx, kList, 0);
    const uint32_t flags = Local(ctx, kFlags);
    if ((flags & kSurfaceNoItem) != 0 && Read32(RenderOf(ctx) + kRenderSpanMode) != 0) return Case::kSkip;
    SetLocal(ctx, kFlags, flags | kSurfaceOpening);
    return Case::kDraw;
}

// An unlinked portal: the far zone opens in this walk with the portal's area.
Case UnlinkedPortal(GuestContext* ctx) {
    const uint32_t zone = Local(ctx, kPortalZone);
    const ZoneBits bit = ZoneBit(ctx, zone, 0x15dcf0);
    const uint32_t low = Local(ctx, kZoneMask) | bit.low, high = Local(ctx, kZoneMask - 4) | bit.high;
    if (low != Local(ctx, kZoneMask) || high != Local(ctx, kZoneMask - 4)) {
        Write8(ctx->ebp - kZoneList + Local(ctx, kZoneCount), zone);
        SetLocal(ctx, kZoneCount, Local(ctx, kZoneCount) + 1);
    }
    SetLocal(ctx, kZoneMask, low);
    SetLocal(ctx, kZoneMask - 4, high);
    if ((Local(ctx, kFlags) & kSurfaceNoItem) == 0) {
        CallThiscall(ctx, 0x15dd3e, row_list_table_copy, ctx->ebp - kPortalCopy, ItemArea(ctx), kSecondMemoryStack);
        CallThiscall(ctx, 0x15dd4b, row_span_table_merge, ZoneTable(ctx, zone), ctx->ebp - kPortalCopy);
    } else {
        CallThiscall(ctx, 0x15dd63, row_span_table_merge, ZoneTable(ctx, zone), ItemArea(ctx));
    }
    Write32(ZoneRecord(ctx, zone) + kZoneRecordTime, Local(ctx, kTimeValue));
    if ((Local(ctx, kFlags) & kSurfaceNoItem) != 0) return Case::kSkip;
    SetLocal(ctx, kExistingItem, 0);
    return Case::kDraw;
}

// Zone portal: the zone behind it, opened through a linked portal actor or in this walk.
Case PortalSurface(GuestContext* ctx) {
    const uint32_t flags = Local(ctx, kFlags), mode = Local(ctx, kMode);
    if ((flags & kSurfacePortal) == 0 ||
        (S32(Read32(ViewerOf(ctx) + kViewerViewMode)) == kViewModeZoneColours && mode == 0))
        return Case::kNotThis;
    const uint32_t index = Local(ctx, kChainNode), node = NodeAt(ctx, index);
    const uint32_t zone = Read8(node + kBspNodeZones + 1 - Local(ctx, kSide)) & Local(ctx, kZoneMaskByte);
    if (zone == 0 || mode == 0) return Case::kNotThis;
    if (!ZoneKnown(zone, "a portal's", index)) return Case::kSkip;
    SetLocal(ctx, kPortalZone, zone);
    const uint32_t actor = Read32(ZoneRecord(ctx, zone) + kZoneRecordActor);
    if (IsActor1664(ctx, actor, 0x15daf2, 0x15dafe) &&
        S32(Read32(ctx->edi + kFrameDepth)) < S32(kFrameMaxChildDepth)) {
        if (Read32(actor + kLinkLevelObject) == 0 || Read32(actor + kLinkOther) == 0) {
            CallThiscall(ctx, 0x15db8f, object_find_function_checked, actor, Read32(kLinkScriptName), 0u);
            CallThiscall(ctx, 0x15dba6, VirtualTarget(actor, kLinkScriptSlot), actor, ctx->eax, 0u, 0u);
        }
        if (Read32(actor + kLinkLevelObject) != 0 && Read32(actor + kLinkOther) != 0) return LinkedPortal(ctx, actor);
    }
    return UnlinkedPortal(ctx);
}

// T1: one unit normal per edge whose earlier vertex's word is not -1 (the earlier vertex of
// the first edge is the last one), for the sphere tests of the visible actors.
void EdgeNormals(GuestContext* ctx) {
    const uint32_t list = Local(ctx, kVertices), n = Local(ctx, kVertexCount);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t earlier = Read32(list + 4 * (k == 0 ? n - 1 : k - 1)), later = Read32(list + 4 * k);
        if (S32(Read32(earlier + kProjectedRow)) != -1) {
            const uint32_t c = Local(ctx, kEdgeCount);
            // The table holds 32 normals and polygon building hands on up to 48 vertices: the
            // guest would write past it. The count stops at 32 instead; the sphere tests use
            // the first 32.
            if (c == kEdgeNormalCapacity) {
                LogLine("view_frame_bsp_pass: node %u's polygon of %u vertices has more edges than the %u edge "
                        "normals; the later edges get none",
                        Local(ctx, kChainNode), n, kEdgeNormalCapacity);
                return;
            }
            const uint32_t normal = kEdgeNormals + kNormalBytes * c;
            CallThiscall(ctx, 0x15de55, vector3_cross, later, normal, earlier);
            CallThiscall(ctx, 0x15de5f, vector3_length_squared, normal);
            const uint32_t squared = F32Word(FpuPop(ctx));
            CallCdecl(ctx, 0x15de6c, rsqrt_by_table, squared);
            const uint32_t scale = F32Word(FpuPop(ctx));
            // The scale routine takes a result address too (it pops 8): the normal itself.
            CallThiscall(ctx, 0x15de7d, vector3_mul_scalar_assign, normal, normal, scale);
            SetLocal(ctx, kEdgeCount, c + 1);
        }
        YieldCheck(ctx);
    }
}

// sphere_within_planes on a visible-actor record with the c edge normals (eax non-zero:
// accepted). It takes the record in esi and the count in edi; the renderer and the ViewFrame
// come back from the frame.
void SphereTest(GuestContext* ctx, uint32_t record, uint32_t return_address) {
    ctx->esi = record;
    ctx->edi = Local(ctx, kEdgeCount);
    CallCdecl(ctx, return_address, sphere_within_planes, kEdgeNormals);
    ctx->esi = Local(ctx, kRenderer);
    ctx->edi = Read32(ctx->ebp + 8);
}
// An entry {actor, old head} at the head of an item's actor list.
void AddActorEntry(GuestContext* ctx, uint32_t item, uint32_t actor, uint32_t return_address) {
    CallCdecl(ctx, return_address, mem_stack_operator_new, kItemActorBytes, kSecondMemoryStack, 1u, kRecordAlignment);
    Write32(ctx->eax + kItemActorEntry, actor);
    Write32(ctx->eax + kItemActorNext, Read32(item + kDrawItemActors));
    Write32(item + kDrawItemActors, ctx->eax);
}
bool ActorListed(uint32_t item, uint32_t actor) {
    for (uint32_t entry = Read32(item + kDrawItemActors); entry != 0; entry = Read32(entry + kItemActorNext))
        if (Read32(entry + kItemActorEntry) == actor) return true;
    return false;
}
// A SurfacePolyBlock's words after its push: next, node, count and the vertex pointers.
void FillPolyBlock(const GuestContext* ctx, uint32_t block, uint32_t next) {
    Write32(block + kPolyBlockNext, next);
    Write32(block + kPolyBlockNode, Local(ctx, kChainNode));
    Write32(block + kPolyBlockCount, Local(ctx, kVertexCount));
    CopyWords(block + kPolyBlockVertices, Local(ctx, kVertices), Local(ctx, kVertexCount));
}

// T2: the polygon (or the area) joins the item found for the surface and zone; the actors
// seen on it are added once each.
void ExtendItem(GuestContext* ctx) {
    const uint32_t item = Local(ctx, kExistingItem);
    if (Read32(RenderOf(ctx) + kRenderSpanMode) != 0) {
        CallThiscall(ctx, 0x15deca, row_span_table_merge, item + kDrawItemArea, ItemArea(ctx));
    } else {
        lighting::MemStackPush(ctx, kSecondMemoryStack, kPolyBlockVertices + 4 * Local(ctx, kVertexCount),
                               kRecordAlignment, 0x15df1c);
        FillPolyBlock(ctx, ctx->eax, Read32(item + kDrawItemPolygons));
        Write32(item + kDrawItemPolygons, ctx->eax);
    }
    CallThiscall(ctx, 0x15df43, row_span_table_release, ItemArea(ctx));
    for (uint32_t record = Read32(ctx->esi + kObject524VisibleActors); record != 0;
         record = Read32(record + kVisibleNext)) {
        const uint32_t actor = Read32(record + kVisibleActor);
        if (!ActorListed(item, actor)) {
            SphereTest(ctx, record, 0x15df9a);
            if (ctx->eax != 0) AddActorEntry(ctx, item, actor, 0x15dfc2);
        }
        YieldCheck(ctx);
    }
}

// T3: the item in hand becomes a new item at the head of list L and of its surface's chain.
void NewItem(GuestContext* ctx) {
    const uint32_t item = Local(ctx, kFreeItem), index = Local(ctx, kChainNode), node = NodeAt(ctx, index);
    const uint32_t side_zone = Read8(node + kBspNodeZones + Local(ctx, kSide));
    Write32(item + kDrawItemNode, index);
    Write32(item + kDrawItemZone, side_zone);
    const uint32_t actor = ZoneActor(ctx, side_zone, 0x15e01e);
    Write32(item + kDrawItemZoneActor, actor);
    const uint32_t surface_index = Read32(node + kBspNodeSurface);
    Write32(item + kDrawItemSurface, surface_index);
    Write32(item + kDrawItemFlags, Local(ctx, kFlags));
    const uint32_t list = ctx->edi + kFrameSurfaceLists + 4 * Local(ctx, kList);
    Write32(item + kDrawItemNext, Read32(list));
    const uint32_t chain = Local(ctx, kSurfaceChains) + 4 * surface_index;
    Write32(item + kDrawItemNextSame, Read32(chain));
    Write32(chain, item);
    Write32(item + kDrawItemActors, 0);
    for (uint32_t record = Read32(ctx->esi + kObject524VisibleActors); record != 0;
         record = Read32(record + kVisibleNext)) {
        SphereTest(ctx, record, 0x15e0a1);
        if (ctx->eax != 0) AddActorEntry(ctx, item, Read32(record + kVisibleActor), 0x15e0c9);
        YieldCheck(ctx);
    }
    if (Read32(RenderOf(ctx) + kRenderSpanMode) == 0) {
        CallCdecl(ctx, 0x15e11f, mem_stack_push_aligned, kSecondMemoryStack,
                  kPolyBlockVertices + 4 * Local(ctx, kVertexCount), kRecordAlignment);
        FillPolyBlock(ctx, ctx->eax, 0);
        Write32(item + kDrawItemPolygons, ctx->eax);
        CallThiscall(ctx, 0x15e171, row_span_table_release, item + kDrawItemArea);
    }
    // The sort key: the zone actor's object index in the top six bits, then the material's
    // object index and 4096 times its second object's.
    uint32_t key = Read32(actor + kMaterialIndex) << 26;
    if (const uint32_t material = Read32(Local(ctx, kSurface) + kBspSurfaceMaterial); material != 0) {
        key += Read32(material + kMaterialIndex);
        if (const uint32_t second = Read32(material + kMaterialSecond); second != 0)
            key += 4096 * Read32(second + kMaterialIndex);
    }
    Write32(item + kDrawItemSortKey, key);
    Write32(list, item);
    CallCdecl(ctx, 0x15e22d, mem_stack_push_array76, kSecondMemoryStack, 1u, kRecordAlignment);
    SetLocal(ctx, kFreeItem, ctx->eax);
    Write32(ctx->esi + kObject524DrawItemCount, Read32(ctx->esi + kObject524DrawItemCount) + 1);
}

// T: the edge normals, the item made or extended, the counts, and the zone leaving the walk
// when its table has no span left.
SurfaceEnd DrawItem(GuestContext* ctx) {
    // 1.
    if ((Read8(kEdgeNormalsInit) & 1) == 0) Write8(kEdgeNormalsInit, Read8(kEdgeNormalsInit) | 1);
    SetLocal(ctx, kEdgeCount, 0);
    if (Read32(ctx->esi + kObject524VisibleActors) != 0) EdgeNormals(ctx);
    // 2, 3.
    if (Local(ctx, kExistingItem) != 0) {
        ExtendItem(ctx);
    } else {
        NewItem(ctx);
    }
    // 4.
    const uint32_t node = NodeAt(ctx, Local(ctx, kChainNode));
    Write8(node + kBspNodeFlags, Read8(node + kBspNodeFlags) & ~kBspNotDrawn);
    Write32(ctx->esi + kObject524SurfaceCount, Read32(ctx->esi + kObject524SurfaceCount) + 1);
    if (S32(Read32(Local(ctx, kZoneTable) + kTableCount)) >= 1) return SurfaceEnd::kNext;
    const uint32_t zone = Local(ctx, kSurfaceZone), zones = ctx->ebp - kZoneList;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < Local(ctx, kZoneCount); ++k) {
        if (Read8(zones + k) != zone) Write8(zones + kept++, Read8(zones + k));
        YieldCheck(ctx);
    }
    SetLocal(ctx, kZoneCount, kept);
    const ZoneBits bit = ZoneBit(ctx, zone, 0x15e2c2);
    SetLocal(ctx, kZoneMask, Local(ctx, kZoneMask) & ~bit.low);
    SetLocal(ctx, kZoneMask - 4, Local(ctx, kZoneMask - 4) & ~bit.high);
    return kept == 0 ? SurfaceEnd::kZonesCovered : SurfaceEnd::kNext;
}

void ReverseVertices(uint32_t list, uint32_t n) {
    for (uint32_t k = 0; k < n / 2; ++k) {
        const uint32_t a = list + 4 * k, b = list + 4 * (n - 1 - k), t = Read32(a);
        Write32(a, Read32(b));
        Write32(b, t);
    }
}

// Steps 1 to 13 for the chain node: its polygon clipped to its zone's open area, then the
// special cases in order and the draw item.
SurfaceEnd Surface(GuestContext* ctx) {
    const uint32_t index = Local(ctx, kChainNode), node = NodeAt(ctx, index), s = Local(ctx, kSide);
    // 1.
    const uint32_t surface = SurfaceAt(ctx, Read32(node + kBspNodeSurface));
    SetLocal(ctx, kSurface, surface);
    uint32_t flags = Read32(OwnerOf(ctx) + kOwnerSurfaceFlags) | Read32(surface + kBspSurfaceFlags);
    // 2. Seen from behind.
    if (s == 0 && ReadF64(ctx->ebp - kSideValue) < F32(kBackFactor) &&
        (flags & (kSurfaceTwoSided | kSurfacePortal)) == 0)
        return SurfaceEnd::kNext;
    // 3.
    if (Read32(kSkipFlag20Surfaces) != 0 && (flags & kSurfaceSkippable) != 0) return SurfaceEnd::kNext;
    if ((flags & kSurfacePortal) != 0 && Local(ctx, kViewZone) == 0) return SurfaceEnd::kNext;
    // 4.
    if (const uint32_t cast = Local(ctx, kViewerCast); cast != 0) {
        CallThiscall(ctx, 0x15d3a4, VirtualTarget(cast, kActorSurfaceSlot), cast, node,
                     Read8(node + kBspNodeZones + s), surface);
        if (Lo8(ctx->eax) == 0) return SurfaceEnd::kNext;
    }
    // 5.
    const uint32_t side_zone = Read8(node + kBspNodeZones + s);
    const uint32_t zone = (flags & kSurfaceViewZone) != 0 ? Local(ctx, kViewZone) : side_zone & Local(ctx, kZoneMaskByte);
    if (!ZoneKnown(zone, "a surface's", index) || !ZoneKnown(side_zone, "a surface's side", index))
        return SurfaceEnd::kNext;
    SetLocal(ctx, kSurfaceZone, zone);
    const uint32_t table = ZoneTable(ctx, zone);
    SetLocal(ctx, kZoneTable, table);
    if (S32(Read32(table + kTableCount)) < 1) return SurfaceEnd::kNext;
    // 6.
    CallThiscall(ctx, 0x15d42e, polygon_build_and_clip, ctx->esi, index, ctx->ebp - kVertices, flags);
    if (ctx->eax == 0) return SurfaceEnd::kNext;
    SetLocal(ctx, kVertexCount, ctx->eax);
    // 7. A mirrored view turns the order round, and so does a two-sided or portal surface
    // seen from behind.
    const bool mirrored = Read32(ctx->edi + kFrameMirrorSign) == kMirroredSign;
    const bool from_behind = s == 0 && (flags & (kSurfaceTwoSided | kSurfacePortal)) != 0;
    if (mirrored != from_behind) ReverseVertices(Local(ctx, kVertices), Local(ctx, kVertexCount));
    // 8.
    ctx->ecx = Read32(ctx->edi + kFrameHeight);
    ctx->edx = Local(ctx, kVertexCount);
    CallCdecl(ctx, 0x15d4c9, polygon_scan_rows, Local(ctx, kVertices),
              (Read8(node + kBspNodeFlags) & kBspNotDrawn) != 0 ? table : 0u);
    if (ctx->eax == 0) return SurfaceEnd::kNext;
    // 9.
    if (const uint32_t material = Read32(surface + kBspSurfaceMaterial); material != 0)
        flags |= Read32(material + kMaterialFlags);
    flags &= Local(ctx, kFlagMask);
    SetLocal(ctx, kFlags, flags);
    const uint32_t mode = flags & kSurfaceDrawModes;
    SetLocal(ctx, kMode, mode);
    // 10. An item of this pass for the same surface and zone actor.
    SetLocal(ctx, kExistingItem, 0);
    if ((flags & kSurfaceLookupMask) == 0) {
        const uint32_t actor = ZoneActor(ctx, side_zone, 0x15d54d);
        uint32_t item = Read32(Local(ctx, kSurfaceChains) + 4 * Read32(node + kBspNodeSurface));
        while (item != 0 && Read32(item + kDrawItemZoneActor) != actor) {
            item = Read32(item + kDrawItemNextSame);
            YieldCheck(ctx);
        }
        SetLocal(ctx, kExistingItem, item);
    }
    const uint32_t stack = Local(ctx, kExistingItem) == 0 && Read32(RenderOf(ctx) + kRenderSpanMode) != 0
                               ? kSecondMemoryStack
                               : kGlobalMemoryStack;
    // 11. The item table: the zone's open area in the polygon's rows, taken out of the zone's
    // table unless the surface leaves what is behind it open.
    const uint32_t area = ItemArea(ctx);
    CallThiscall(ctx, 0x15d5b2, row_span_table_construct, area, Read32(kScanBoxFirstRow), Read32(kScanBoxEndRow),
                 stack);
    const uint32_t intervals = kScanIntervals + kIntervalBytes * Read32(kScanBoxFirstRow);
    if (mode != 0 && (flags & kSurfaceMirror) == 0 &&
        (flags & (kSurfacePortal | kSurfaceNoItem)) != (kSurfacePortal | kSurfaceNoItem)) {
        CallThiscall(ctx, 0x15d60e, row_span_table_copy_clipped, area, table, Read32(kScanBoxFirstRow),
                     Read32(kScanBoxEndRow), intervals);
    } else {
        CallThiscall(ctx, 0x15d627, row_span_table_move_clipped, area, table, Read32(kScanBoxFirstRow),
                     Read32(kScanBoxEndRow), intervals);
    }
    // 12.
    if (ctx->eax == 0 && Read32(ctx->esi + kObject524AllDrawn) == 0 && Read32(ctx->esi + kAllDrawnB) == 0) {
        Write8(node + kBspNodeFlags, Read8(node + kBspNodeFlags) | kBspNotDrawn);
        CallThiscall(ctx, 0x15d66b, row_span_table_release, area);
        return SurfaceEnd::kNext;
    }
    // 13.
    SetLocal(ctx, kList, mode != 0 ? 2 : 1);
    Case c = SkySurface(ctx);
    if (c == Case::kNotThis) c = MirrorSurface(ctx);
    if (c == Case::kNotThis) c = PortalSurface(ctx);
    if (c == Case::kNotThis) c = (Local(ctx, kFlags) & kSurfaceNoItem) == 0 ? Case::kDraw : Case::kSkip;
    return c == Case::kDraw ? DrawItem(ctx) : SurfaceEnd::kNext;
}

// P and O: the next node of the coplanar chain, or the node's far side.
Step NextChainNode(GuestContext* ctx) {
    const uint32_t next = Read32(NodeAt(ctx, Local(ctx, kChainNode)) + kBspNodeCoplanar);
    if (S32(next) == kBspNone) return Step::kFar;
    SetLocal(ctx, kChainNode, next);
    TakeChainSide(ctx, NodeAt(ctx, next));
    return Step::kSurfaces;
}

void Walk(GuestContext* ctx, Step step) {
    while (step != Step::kEnd) {
        switch (step) {
        case Step::kEnter: step = EnterNode(ctx); break;
        case Step::kNear: step = NearSide(ctx); break;
        case Step::kBoxFailed:
            if (!Tracing(ctx)) {
                step = Step::kHide;
                break;
            }
            Push(ctx, kTraceBoxFailed);
            step = Step::kBoxFailedTrace;
            break;
        case Step::kBoxFailedTrace:
            // The device load, its push and the call (11 bytes from the entry after the push
            // of the format).
            Push(ctx, Read32(kLogDeviceGlobal));
            Call(ctx, 0x15cf28, output_device_logf);
            ctx->esp += 8;
            step = Step::kHide;
            break;
        case Step::kHide: {
            const uint32_t node = NodeAt(ctx, Local(ctx, kNode));
            Write8(node + kBspNodeFlags, Read8(node + kBspNodeFlags) | kBspHidden);
            step = Step::kPop;
            break;
        }
        case Step::kAfterNear: step = AfterNear(ctx); break;
        case Step::kSurfaces:
            step = Surface(ctx) == SurfaceEnd::kZonesCovered ? Step::kEnd : NextChainNode(ctx);
            break;
        case Step::kFar: step = FarSide(ctx); break;
        case Step::kFarChild: step = FarChild(ctx); break;
        case Step::kPop: step = Pop(ctx); break;
        case Step::kEnd: break;
        }
        YieldCheck(ctx);
    }
    // V: the zone tables stay to the caller's mark.
    Write32(kBspTraceSwitch, 0);
}
}  // namespace

// Body of view_frame_bsp_pass; entry 1 (0x15cf1d) is E4's trace call of a failed box test
// after the push of its format, with the frame of a running pass, esi = the renderer and
// edi = the ViewFrame: the call, the node hidden (K) and the walk popped (P).
static void view_frame_bsp_pass_body(GuestContext* ctx, int entry) {
    Step step = Step::kBoxFailedTrace;
    if (entry == 0) {
        GuardFrameEnter(ctx, kPassHandler, kPassLocals);
        SetTryState(ctx, 0);
        ctx->esi = ctx->ecx;
        SetLocal(ctx, kRenderer, ctx->esi);
        ctx->edi = Read32(ctx->ebp + 8);
        step = SetUpPass(ctx) ? Step::kEnter : Step::kEnd;
        if (step == Step::kEnd) {
            SetTryState(ctx, -1);
            GuardFrameLeave(ctx);
            return Ret(ctx, 4);
        }
    }
    Walk(ctx, step);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest

// cdecl (object, may be 0): the object when its class chain holds actor1484_b (registered
// and linked on first use; while its global stays 0 every object passes), else 0.
GUEST_FUNCTION(0x15b620, cast_to_actor1484_b) { ClassCast(ctx, kActor1484B, 0x15b641, 0x15b64e); }

// this-call (ViewFrame), ret 4: the BSP visibility pass of one view (above). The body runs
// under the guard's state 0 from the prologue to the epilogue; the image's function
// information chooses its block among the five.
GUEST_FUNCTION(0x15c890, view_frame_bsp_pass) { view_frame_bsp_pass_body(ctx, 0); }
// Inside the store of the root walk record before the walk; the two instructions decoded
// from there (an x87 multiply and a byte add) are given without their operands.
GUEST_UNTRANSLATED_ENTRY(0x15cd94, view_frame_bsp_pass_15cd94);
GUEST_ENTRY(0x15cf1d, view_frame_bsp_pass_15cf1d) { view_frame_bsp_pass_body(ctx, 1); }

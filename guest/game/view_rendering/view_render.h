// What the scene renderer's three source files share: the view frame, its owner, the level
// and the viewing actor as the view routines read them; the renderer object (object524, laid
// out by the mesh drawing's header) with its class row; the memory stacks and their marks,
// with the mark's taking and the return to it that every file writes in line (the push is
// the world-lighting header's); the row span tables; the guest globals of the view
// routines; the projected vertices, visible-actor records and node items of the view pass
// (with the node entries' registration); the BSP model's nodes, surfaces and zone records
// with the view pass's walk records and draw items; the render-side objects reached through method
// tables (render interface, tile interface, engine textures, texture preparation records,
// the lighting service) with their words and slots; the actor fields, kinds, item walk and
// draw record layout of the actor drawing; and the shared tails of the guard funclets and the
// files' name routines.
#pragma once
#include <cstddef>

#include "guest/game/mesh_drawing/mesh_drawing.h"
#include "guest/game/lighting/world_lighting.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace guest {
// Declared with their addresses by every unit that uses the helpers below.
void mem_stack_release_to(GuestContext* ctx);
void wcs_compare_nocase(GuestContext* ctx);
}  // namespace guest

namespace guest::view_render {

// Layout views of the guest records; the routines read and write them through guest memory
// at these offsets. Fields no routine of the renderer gives a meaning to are named by their offset.
#define TW_VIEW_FIELD(record, field) static_cast<uint32_t>(offsetof(record, field))

// ---- memory stacks ----

// MemoryStack: the fields the renderer relies on. A chunk has a 12-byte header whose +8 is
// where its data begins.
struct MemoryStack {
    uint32_t top;         // +0: next free byte
    uint32_t end;         // +4: end of the top chunk's data
    uint32_t chunk_size;  // +8: default chunk size
    uint32_t top_chunk;   // +12
};
constexpr uint32_t kStackTop = TW_VIEW_FIELD(MemoryStack, top), kStackEnd = TW_VIEW_FIELD(MemoryStack, end),
                   kStackChunkSize = TW_VIEW_FIELD(MemoryStack, chunk_size),
                   kStackTopChunk = TW_VIEW_FIELD(MemoryStack, top_chunk);
static_assert(sizeof(MemoryStack) == 16 && kStackEnd == 4 && kStackChunkSize == 8 && kStackTopChunk == 12);

// MemoryStackMark (12 bytes): the stack, its top and its top chunk when the mark was taken.
struct MemoryStackMark {
    uint32_t stack;      // +0
    uint32_t top;        // +4
    uint32_t top_chunk;  // +8
};
constexpr uint32_t kMarkStack = TW_VIEW_FIELD(MemoryStackMark, stack), kMarkTop = TW_VIEW_FIELD(MemoryStackMark, top),
                   kMarkTopChunk = TW_VIEW_FIELD(MemoryStackMark, top_chunk);
static_assert(sizeof(MemoryStackMark) == 12 && kMarkTop == 4 && kMarkTopChunk == 8);

// The four stacks: walk records, first draw items, item tables and light entries on the
// global one; zone rows, later draw items, polygon blocks, actor records and node items on
// the second; view frames and their row span tables on the view stack; the projected
// vertices of polygon building on the vertex stack.
using mesh_drawing::kGlobalMemoryStack;
using mesh_drawing::kSecondMemoryStack;
using mesh_drawing::kVertexMemoryStack;
using mesh_drawing::kViewMemoryStack;
static_assert(kGlobalMemoryStack == 0x2c2eec && kSecondMemoryStack == 0x44dbf0);

// A push in line is lighting::MemStackPush: the top aligned up, the block `size` bytes on,
// a chunk of size + alignment bytes taken first when that passes the end; eax = the block.

// The mark at `mark` records the stack as it is now.
inline void MemStackMarkTake(uint32_t mark, uint32_t stack) {
    Write32(mark + kMarkStack, stack);
    Write32(mark + kMarkTop, Read32(stack + kStackTop));
    Write32(mark + kMarkTopChunk, Read32(stack + kStackTopChunk));
}

// The stack of the mark back to it: the chunks taken since go back (the call returns at
// `release_return`) when the top chunk is another, then the top is the marked one.
inline void MemStackReturnToMark(GuestContext* ctx, uint32_t mark, uint32_t release_return) {
    const uint32_t stack = Read32(mark + kMarkStack);
    if (Read32(stack + kStackTopChunk) != Read32(mark + kMarkTopChunk))
        CallThiscall(ctx, release_return, mem_stack_release_to, stack, Read32(mark + kMarkTopChunk));
    Write32(stack + kStackTop, Read32(mark + kMarkTop));
}

// ---- row span tables ----

// RowSpanTable (32 bytes): for rows lo .. hi - 1, a row-head array of hi - lo words (0 when
// lo > hi), each the first span of its row or 0; the count of span nodes linked in; the
// stack holding the array and the nodes, and the mark taken after the array was pushed.
struct RowSpanTable {
    int32_t lo;            // +0: first row
    int32_t hi;            // +4: end row, exclusive
    int32_t count;         // +8: span nodes linked in (up per node linked, down per node taken out)
    uint32_t rows;         // +12: the row-head array
    uint32_t stack;        // +16: the MemoryStack
    MemoryStackMark mark;  // +20
};
constexpr uint32_t kTableLo = TW_VIEW_FIELD(RowSpanTable, lo), kTableHi = TW_VIEW_FIELD(RowSpanTable, hi),
                   kTableCount = TW_VIEW_FIELD(RowSpanTable, count), kTableRows = TW_VIEW_FIELD(RowSpanTable, rows),
                   kTableStack = TW_VIEW_FIELD(RowSpanTable, stack), kTableMark = TW_VIEW_FIELD(RowSpanTable, mark),
                   kTableBytes = sizeof(RowSpanTable);
static_assert(kTableBytes == 32 && kTableHi == 4 && kTableCount == 8 && kTableRows == 12 && kTableStack == 16 &&
              kTableMark == 20);

// RowSpan (12 bytes): the half-open span [start, end) of one row and the next of that row.
// The spans of a row are sorted by start and disjoint; joined spans never touch.
struct RowSpan {
    int32_t start;  // +0
    int32_t end;    // +4: exclusive
    uint32_t next;  // +8: 0 at the end of the row
};
constexpr uint32_t kSpanStart = TW_VIEW_FIELD(RowSpan, start), kSpanEnd = TW_VIEW_FIELD(RowSpan, end),
                   kSpanNext = TW_VIEW_FIELD(RowSpan, next), kSpanBytes = sizeof(RowSpan);
static_assert(kSpanBytes == 12 && kSpanEnd == 4 && kSpanNext == 8);
// Span nodes are pushed at 4-byte alignment, row-head arrays and tables at 8.
constexpr uint32_t kSpanAlignment = 4, kRowArrayAlignment = 8;

// RowInterval (8 bytes): the columns [left, right) of one row; the clipping routines take an
// array of them, element 0 for their first-row argument. The polygon row scan fills the one
// at kScanIntervals (element y at kScanIntervals + 8y).
struct RowInterval {
    int32_t left;   // +0
    int32_t right;  // +4: exclusive
};
constexpr uint32_t kIntervalLeft = TW_VIEW_FIELD(RowInterval, left), kIntervalRight = TW_VIEW_FIELD(RowInterval, right),
                   kIntervalBytes = sizeof(RowInterval);
static_assert(kIntervalBytes == 8 && kIntervalRight == 4);
constexpr uint32_t kScanIntervals = 0x46c8b0;

// ---- the view frame ----

// ViewFrame (364 bytes, 8-aligned on the view memory stack). A root frame has parent 0,
// key -1, depth 0, mirror sign 1.0 and a zero clip plane; a child's depth is its parent's
// + 1, and no child view is opened from a frame of depth 3 or more.
struct ViewFrame {
    uint32_t owner;                 // +0: the ViewOwner
    uint32_t level;                 // +4: the viewing actor's +508
    uint32_t parent;                // +8: 0 for a root frame
    uint32_t next_sibling;          // +12
    uint32_t first_child;           // +16
    int32_t key;                    // +20: -1 for a root; a child's key (a portal's surface index; 0: sky, mirror)
    uint32_t zone;                  // +24: the low byte is the view's zone number
    int32_t depth;                  // +28
    float mirror_sign;              // +32: -1.0 marks a mirrored view
    float clip_plane[4];            // +36: normal, distance; no clip when the distance is the f32 at kZeroF32
    float frame[12];                // +52: the view's CoordsFrame (origin = the view location, Z the depth axis)
    float inverse_frame[12];        // +100
    uint32_t row_spans;             // +148: the RowSpanTable of the screen area still open
    uint32_t surface_lists[3];      // +152: SurfaceDrawItem lists 0, 1, 2 (linked through item +56)
    uint32_t actor_draws;           // +164: ActorDrawRecords linked through +20
    int32_t width, height;          // +168, +172: ViewOwner +120, +124
    uint32_t owner_words[2];        // +176, +180: ViewOwner +112, +116
    float width_f, height_f;        // +184, +188
    float centre_x, centre_y;       // +192, +196: (size + f32 at 0x245820) * f32 at 0x22f334
    float half_width, half_height;  // +200, +204: size * f32 at 0x22f334, the screen centre
    float map_zoom;                 // +208: world units per pixel in map views
    float projection[6];            // +212 .. +232: +220 the perspective factor, +232 one screen unit per depth
    float side_factors[4];          // +236: left, top, right, bottom
    float side_normals[4][3];       // +252, +264, +276, +288
    float side_planes[4][4];        // +300, +316, +332, +348: in world space, for the outcodes
};
constexpr uint32_t kFrameOwner = TW_VIEW_FIELD(ViewFrame, owner), kFrameLevel = TW_VIEW_FIELD(ViewFrame, level),
                   kFrameParent = TW_VIEW_FIELD(ViewFrame, parent),
                   kFrameNextSibling = TW_VIEW_FIELD(ViewFrame, next_sibling),
                   kFrameFirstChild = TW_VIEW_FIELD(ViewFrame, first_child), kFrameKey = TW_VIEW_FIELD(ViewFrame, key),
                   kFrameZone = TW_VIEW_FIELD(ViewFrame, zone), kFrameDepth = TW_VIEW_FIELD(ViewFrame, depth),
                   kFrameMirrorSign = TW_VIEW_FIELD(ViewFrame, mirror_sign),
                   kFrameClipPlane = TW_VIEW_FIELD(ViewFrame, clip_plane),
                   kFrameClipDistance = kFrameClipPlane + 12, kFrameCoords = TW_VIEW_FIELD(ViewFrame, frame),
                   kFrameInverseCoords = TW_VIEW_FIELD(ViewFrame, inverse_frame),
                   kFrameRowSpans = TW_VIEW_FIELD(ViewFrame, row_spans),
                   kFrameSurfaceLists = TW_VIEW_FIELD(ViewFrame, surface_lists),
                   kFrameActorDraws = TW_VIEW_FIELD(ViewFrame, actor_draws),
                   kFrameWidth = TW_VIEW_FIELD(ViewFrame, width), kFrameHeight = TW_VIEW_FIELD(ViewFrame, height),
                   kFrameOwnerWords = TW_VIEW_FIELD(ViewFrame, owner_words),
                   kFrameWidthF = TW_VIEW_FIELD(ViewFrame, width_f), kFrameHeightF = TW_VIEW_FIELD(ViewFrame, height_f),
                   kFrameCentreX = TW_VIEW_FIELD(ViewFrame, centre_x),
                   kFrameCentreY = TW_VIEW_FIELD(ViewFrame, centre_y),
                   kFrameHalfWidth = TW_VIEW_FIELD(ViewFrame, half_width),
                   kFrameHalfHeight = TW_VIEW_FIELD(ViewFrame, half_height),
                   kFrameMapZoom = TW_VIEW_FIELD(ViewFrame, map_zoom),
                   kFrameProjection = TW_VIEW_FIELD(ViewFrame, projection), kFramePerspective = 220,
                   kFrameUnitSize = 232, kFrameSideFactors = TW_VIEW_FIELD(ViewFrame, side_factors),
                   kFrameSideNormals = TW_VIEW_FIELD(ViewFrame, side_normals),
                   kFrameSidePlanes = TW_VIEW_FIELD(ViewFrame, side_planes), kFrameBytes = sizeof(ViewFrame);
static_assert(kFrameBytes == 364 && kFrameLevel == 4 && kFrameParent == 8 && kFrameNextSibling == 12 &&
              kFrameFirstChild == 16 && kFrameKey == 20 && kFrameZone == 24 && kFrameDepth == 28 &&
              kFrameMirrorSign == 32 && kFrameClipPlane == 36 && kFrameClipDistance == 48 && kFrameCoords == 52 &&
              kFrameInverseCoords == 100 && kFrameRowSpans == 148 && kFrameSurfaceLists == 152 &&
              kFrameActorDraws == 164 && kFrameWidth == 168 && kFrameHeight == 172 && kFrameOwnerWords == 176 &&
              kFrameWidthF == 184 && kFrameHeightF == 188 && kFrameCentreX == 192 && kFrameCentreY == 196 &&
              kFrameHalfWidth == 200 && kFrameHalfHeight == 204 && kFrameMapZoom == 208 && kFrameProjection == 212 &&
              kFrameProjection + 8 == kFramePerspective && kFrameProjection + 20 == kFrameUnitSize &&
              kFrameSideFactors == 236 && kFrameSideNormals == 252 && kFrameSidePlanes == 300);
// The side-plane factors: (x, y, z) in view space is inside when x + F236 z, y + F240 z,
// F244 z - x and F248 z - y are all at least 0.
constexpr uint32_t kFrameSideLeft = kFrameSideFactors, kFrameSideTop = kFrameSideFactors + 4,
                   kFrameSideRight = kFrameSideFactors + 8, kFrameSideBottom = kFrameSideFactors + 12;
constexpr uint32_t kFrameMaxChildDepth = 3;

// ViewOwner (the object at ViewFrame +0), the fields the renderer uses: an object whose
// +72 (non-zero: no scene lighting) and +76 (non-zero: surface projections drawn) steer the
// drawing; the viewing actor; the tile and render interfaces; two words fed to each
// object204; two words copied into every frame; the view size; a flag word ORed into every
// BSP surface's flags; the editing circles' centre; the switch of the surface passes and
// screen sprites; two words handed to every texture's update and preparation; the switch of
// the value-stack notices and the value stack (a DynArray of 32-bit values).
constexpr uint32_t kOwnerSwitches = 24, kOwnerViewer = 48, kOwnerTiles = 84, kOwnerRender = 92,
                   kOwnerFeedWords = 104, kOwnerFrameWords = 112, kOwnerWidth = 120, kOwnerHeight = 124,
                   kOwnerSurfaceFlags = 152, kOwnerEditCentre = 156, kOwnerSurfacePasses = 172,
                   kOwnerTextureWords = 200, kOwnerValueNotices = 216, kOwnerValueStack = 236;
constexpr uint32_t kSwitchesNoLighting = 72, kSwitchesProjections = 76;

// Level: its actor array (data, count; element 0 the world actor), its BSP model and an
// optional object whose slot 12 answers whether a surface's node is exempt from the
// occlusion test and whose slot 4 takes an actor. The world actor: running time, flag
// bits, default texture, radius factor and scale, bit 0 of +1800 depth-sorted records.
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelModel = 140, kLevelExemption = 240;
constexpr uint32_t kExemptionSurfaceSlot = 12 / 4, kExemptionActorSlot = 4 / 4;
constexpr uint32_t kWorldTime = 1496, kWorldFlags = 1616, kWorldDefaultTexture = 1652, kWorldRadiusFactor = 1672,
                   kWorldRadiusScale = 1676, kWorldSortFlags = 1800;

// The viewing actor (ViewOwner +48): level, zone object, location, rotation, a flag byte, a
// second rotation, field of view, view flag bits, view mode, and the actor the passes name
// in its place.
constexpr uint32_t kViewerLevel = 508, kViewerZone = 540, kViewerLocation = 620, kViewerRotation = 632,
                   kViewerFlagByte = 1092, kViewerRotation2 = 1344, kViewerFieldOfView = 1400,
                   kViewerViewFlags = 2520, kViewerViewMode = 2524, kViewerStandIn = 2548;
// View modes as the renderer tests them: simple; false colour by zone (plain zone portals
// kept closed), by texture and by node; lit (set for the drawing of a frame); the map views
// along z, y and x with fixed axes.
enum ViewMode : int32_t {
    kModeSimple = 1,
    kModeZoneColours = 2,
    kModeTextureColours = 3,
    kModeNodeColours = 4,
    kModeLit = 5,
    kModeMapZ = 13,
    kModeMapY = 14,
    kModeMapX = 15,
};

// ---- the renderer object ----

// The renderer object is the drawing object, Object524 (the mesh drawing's header lays it
// out once, with the names of its fields and the size of its records).
using mesh_drawing::kObject524AllDrawn;
using mesh_drawing::kObject524Bytes;
using mesh_drawing::kObject524ClassRecord;
using mesh_drawing::kObject524CurrentTime;
using mesh_drawing::kObject524DrawItemCount;
using mesh_drawing::kObject524FrameStartTime;
using mesh_drawing::kObject524GlobalMark;
using mesh_drawing::kObject524LodDenominator;
using mesh_drawing::kObject524LodFactorB;
using mesh_drawing::kObject524LodGranted;
using mesh_drawing::kObject524LodNumerator;
using mesh_drawing::kObject524NoSurfacePasses;
using mesh_drawing::kObject524OpenFrames;
using mesh_drawing::kObject524PerNodeAlways;
using mesh_drawing::kObject524PreviousTime;
using mesh_drawing::kObject524SecondMark;
using mesh_drawing::kObject524SetupValue;
using mesh_drawing::kObject524Stats;
using mesh_drawing::kObject524SurfaceCount;
using mesh_drawing::kObject524TouchedCount;
using mesh_drawing::kObject524TouchedEntries;
using mesh_drawing::kObject524ViewMark;
using mesh_drawing::kObject524VisibleActors;
using mesh_drawing::kObject524Word184;
using mesh_drawing::kStatRecordBytes;
using mesh_drawing::Object524;
using mesh_drawing::StatRecord44;
static_assert(sizeof(MemoryStackMark) == mesh_drawing::kMemoryStackMarkBytes);

// The class: its vtables in guest data (the second interface's, and the one the base stage
// stores there first), its global, its parent object48_b, its statics (0x4753d4: no coverage
// tables on child frames, also tested by the box test; 0x4753d0 the mode word below), and
// the row its registration and link are made of.
constexpr uint32_t kObject524Vtable = 0x25df70, kObject524SecondVtable = 0x25df68, kBaseStageVtable = 0x237ad4;
using mesh_drawing::kDrawingObjectGlobal;
constexpr uint32_t kObject524Statics[4] = {0x4753cc, 0x4753d0, 0x4753d4, 0x4753d8};
constexpr ClassRef kObject524Class{0x4753ec, 0x161810, 0x158cd0};
constexpr ClassRef kObject48BClass{0x44855c, 0x90450, 0x90510, 0, 0x230498};
// Its registration's failed assertion (file B, line 84) is followed by the unreachable trap.
constexpr ClassRow kObject524Row{kObject524Class, kObject48BClass, kRootClass, kObject524Bytes, 4, 0x25e022, 0x161800,
                                 kNoStaticConstructor, 0x1a543b, 0x25d978, 84, 0, true};

// The renderer's own slots (its vtable at kObject524Vtable), by index: create a view
// (ViewOwner, location as three f32, rotation as three i32, 0) giving a ViewFrame; find or
// add a child view (nine arguments); one without arguments; project a point (ViewFrame,
// point, x, y and scale addresses) giving non-zero when it projects; test a 28-byte box
// (ViewFrame, box, zone table or 0, four-f32 rectangle) giving 0 when none of it is on
// screen; model preparation; a circle in the map views.
constexpr uint32_t kRendererCreateViewSlot = 104 / 4, kRendererChildViewSlot = 108 / 4, kRendererSlot112 = 112 / 4,
                   kRendererProjectPointSlot = 128 / 4, kRendererBoxVisibleSlot = 136 / 4,
                   kRendererModelPrepareSlot = 156 / 4, kRendererMapCircleSlot = 160 / 4;

// ---- guest globals of the view routines ----

// A switch tested by many routines (editing markers, the sky object, sprite tints, the choice
// of draw path); the mode word that with the switch 0 sends views to view_frame_draw_alternate;
// the pass counter (once per BSP pass) and frame counter (once per rendered view); the
// coverage-rejection skip of polygon_scan_rows; the BSP pass's trace switch and traced node;
// the occlusion-test switch; the skip of surfaces with flag 0x20; the NodeItemLists table;
// the two per-frame tables of view_frame_tree_pass; the lighting service; the timing flag;
// the identity CoordsFrame; the mark of the global stack taken by view_frame_prepare.
constexpr uint32_t kEditSwitch = 0x2c512c, kAlternateMode = 0x4753d0, kPassCounter = 0x4753bc,
                   kFrameCounter = 0x4753f8, kBspTraceSwitch = 0x4753e0, kBspTraceNode = 0x29b090,
                   kNoOcclusion = 0x4753e4, kSkipFlag20Surfaces = 0x4753e8, kLightingServiceGlobal = 0x29b060,
                   kTimingFlag = 0x2c5180, kIdentityCoords = 0x2c51a8, kPrepareGlobalMark = 0x475414;
using mesh_drawing::kFrameTableA;
using mesh_drawing::kFrameTableB;
using mesh_drawing::kNoCoverageRejection;
using mesh_drawing::kNodeItemLists;
// The log and error devices (OutputDevice words), the device actor_draw_in_view uses and the
// f32 zero of every side test.
constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194, kActorDrawDevice = 0x2c2efc,
                   kZeroF32 = 0x22a038;
// The assertion file texts of the first and second files (the third asserts nothing).
constexpr uint32_t kFileBText = 0x25d978, kFileCText = 0x25e2ec;

// ---- view pass blocks: projected vertices, visible actors, node items ----

// ProjectedVertex (52 bytes, 8-aligned: on the vertex memory stack when a model point is
// projected, on the second stack when a clip makes it): view-space x, y, z; the outcode
// byte (0x04, 0x08, 0x10, 0x20: outside the left, right, top, bottom side plane); screen x
// and y (f32) and row (i32); the projection scale; 1 when a clip made it; the model point.
constexpr uint32_t kProjectedBytes = 52, kProjectedOutcode = 12, kProjectedScreenX = 16, kProjectedScreenY = 20,
                   kProjectedRow = 24, kProjectedMadeByClip = 32, kProjectedPoint = 36;
constexpr uint32_t kOutsideLeft = 0x04, kOutsideRight = 0x08, kOutsideTop = 0x10, kOutsideBottom = 0x20;
// The vertex lists the polygon routines hand on hold at most this many vertices.
constexpr uint32_t kPolygonListCapacity = 48;

// VisibleActorRecord (24 bytes, 8-aligned on the second memory stack): an actor of a leaf
// the BSP pass reached, listed once per pass from the renderer's kObject524VisibleActors.
// The ready-made per-leaf lists (LightLeafEntry) have the same layout.
struct VisibleActorRecord {
    float location[3];  // +0: the actor's location in view space
    uint32_t actor;     // +12
    uint32_t next;      // +16
    int32_t flag;       // +20: 1 for a leaf's own actors; a ready-made record's own (0: passed over)
};
constexpr uint32_t kVisibleLocation = TW_VIEW_FIELD(VisibleActorRecord, location),
                   kVisibleActor = TW_VIEW_FIELD(VisibleActorRecord, actor),
                   kVisibleNext = TW_VIEW_FIELD(VisibleActorRecord, next),
                   kVisibleFlag = TW_VIEW_FIELD(VisibleActorRecord, flag), kVisibleBytes = sizeof(VisibleActorRecord);
static_assert(kVisibleBytes == 24 && kVisibleActor == 12 && kVisibleNext == 16 && kVisibleFlag == 20);

// NodeItemLists (the table at the word kNodeItemLists): entry n (8 bytes) belongs to BSP node
// n, the heads of its first list (front side) and second list (back side), 0 when empty.
// Every record in them starts with a NodeItem head: its type word (the record class's
// vtable in guest data, written after the common base type word) and the next item.
constexpr uint32_t kNodeEntryBytes = 8, kNodeFirstList = 0, kNodeSecondList = 4;
constexpr uint32_t kItemType = 0, kItemNext = 4;
constexpr uint32_t kNodeItemBaseType = 0x25e274;
// The 24-byte items: a sort key (f32), a row interval set and the ActorDrawRecord it belongs
// to (node_item_init's third and second stack arguments, its words b and a).
constexpr uint32_t kItemKey = 8, kItemRowSet = 16, kItemDrawRecord = 20, kNodeItemBytes = 24;

// The entry of node n, appended to the renderer's touched-entry array when both its lists
// are empty (the first item of either list): so each entry is there once until the per-view
// tree pass empties them, and the array, which that pass sizes, needs one slot per node.
inline uint32_t NodeEntryRegister(uint32_t node) {
    const uint32_t entry = Read32(kNodeItemLists) + kNodeEntryBytes * node;
    if (Read32(entry + kNodeFirstList) == 0 && Read32(entry + kNodeSecondList) == 0) {
        const uint32_t renderer = Read32(kDrawingObjectGlobal);
        const uint32_t count = Read32(renderer + kObject524TouchedCount);
        Write32(Read32(renderer + kObject524TouchedEntries) + 4 * count, entry);
        Write32(renderer + kObject524TouchedCount, count + 1);
    }
    return entry;
}

// RowIntervalSet: first row, end row (exclusive), then one RowInterval per row.
constexpr uint32_t kRowSetFirst = 0, kRowSetEnd = 4, kRowSetIntervals = 8;
// ActorDrawRecord, the words the coverage of its node items keeps: its coverage RowSpanTable
// (0 while none), the next record of the frame's actor draw list (kFrameActorDraws), the
// head of the actors seen with it (8-byte entries {actor, next} on the second stack).
constexpr uint32_t kDrawRecordCoverage = 16, kDrawRecordNext = 20, kDrawRecordActors = 268;
constexpr uint32_t kSeenActor = 0, kSeenNext = 4, kSeenBytes = 8;

// ---- the BSP model and the view pass's records ----

// The BSP model (Level +140), the words the view passes read: the node array and count, the
// words polygon building takes from the model (the vertex entries, a word, the points, the
// second vertex entries and points; the points are embedded DynArrays), a count bounded by
// the pass, the BspSurface array and count, the box array (28-byte boxes), the root's first
// outside flag and the 64 BspZoneRecords.
constexpr uint32_t kModelNodes = 88, kModelNodeCount = 92, kModelVertexEntries = 104, kModelWord120 = 120,
                   kModelPoints = 136, kModelWord140 = 140, kModelSurfaces = 152, kModelSurfaceCount = 156,
                   kModelSecondEntries = 192, kModelSecondPoints = 204, kModelBoxes = 264, kModelRootOutside = 312,
                   kModelZones = 332;
constexpr uint32_t kModelBoxBytes = 28;

// BspNode (72 bytes): its plane (a point p is on the positive side when normal . p -
// distance is above the f32 tolerance kZeroF32), its 64-bit zone mask, the surface, the
// children and leaves on the negative and positive sides (-1 for none), the next coplanar
// node (-1 ends the chain), the box (-1 for none), the zone numbers of the two sides, the
// vertex count (non-zero, with no flag of kBspCutCancel, makes the node a cut between its
// sides' outside flags) and the flag byte. Polygon building reads the vertex entry words.
struct BspNode {
    float normal[3];             // +0
    float distance;              // +12
    uint32_t zone_mask[2];       // +16 low, +20 high
    uint32_t first_entry;        // +24
    int32_t surface;             // +28
    int32_t second_entry;        // +32
    int32_t back;                // +36
    int32_t front;               // +40
    int32_t coplanar;            // +44
    uint32_t word48;
    int32_t box;                 // +52
    uint8_t zones[2];            // +56 negative side, +57 positive side
    uint8_t vertex_count;        // +58
    uint8_t flags;               // +59
    int32_t leaves[2];           // +60 negative side, +64 positive side
    uint8_t second_vertex_count; // +68
    uint8_t bytes69[3];
};
constexpr uint32_t kBspNodeNormal = TW_VIEW_FIELD(BspNode, normal), kBspNodeDistance = TW_VIEW_FIELD(BspNode, distance),
                   kBspNodeZoneMask = TW_VIEW_FIELD(BspNode, zone_mask),
                   kBspNodeSurface = TW_VIEW_FIELD(BspNode, surface), kBspNodeBack = TW_VIEW_FIELD(BspNode, back),
                   kBspNodeFront = TW_VIEW_FIELD(BspNode, front), kBspNodeCoplanar = TW_VIEW_FIELD(BspNode, coplanar),
                   kBspNodeBox = TW_VIEW_FIELD(BspNode, box), kBspNodeZones = TW_VIEW_FIELD(BspNode, zones),
                   kBspNodeVertexCount = TW_VIEW_FIELD(BspNode, vertex_count),
                   kBspNodeFlags = TW_VIEW_FIELD(BspNode, flags), kBspNodeLeaves = TW_VIEW_FIELD(BspNode, leaves),
                   kBspNodeBytes = sizeof(BspNode);
static_assert(kBspNodeBytes == 72 && kBspNodeDistance == 12 && kBspNodeZoneMask == 16 && kBspNodeSurface == 28 &&
              kBspNodeBack == 36 && kBspNodeFront == 40 && kBspNodeCoplanar == 44 && kBspNodeBox == 52 &&
              kBspNodeZones == 56 && kBspNodeVertexCount == 58 && kBspNodeFlags == 59 && kBspNodeLeaves == 60);
// Flag byte bits: not drawn at the last pass (its scan may be rejected early), hidden at the
// last box test, and the two that cancel the cut.
constexpr uint32_t kBspNotDrawn = 0x08, kBspHidden = 0x10, kBspCutCancel = 0x21;
constexpr int32_t kBspNone = -1;

// BspSurface (64 bytes): the material object (0 for none) and the flag word. The material:
// its object index, an optional second object (its +4 the object index) and flag bits the
// view pass ORs into the surface's.
constexpr uint32_t kBspSurfaceMaterial = 0, kBspSurfaceFlags = 4, kBspSurfaceBytes = 64;
constexpr uint32_t kMaterialIndex = 4, kMaterialSecond = 44, kMaterialFlags = 140;
// Surface flag bits the view pass tests (after the view owner's word is ORed in): the
// draw-mode bits (any of them: list 2, nothing behind covered), the first of them also "no
// draw item"; 0x4 also a mirror drawn without a mirrored view; the view's own zone; skipped
// while kSkipFlag20Surfaces is set; sky; two-sided; no occlusion test for the node; the
// lookup mask of the items merged per surface and zone; zone portal; mirror; and the bit the
// pass sets on the items of mirrors and linked portals.
constexpr uint32_t kSurfaceNoItem = 0x1, kSurfaceDrawModes = 0x20047, kSurfacePlainMirror = 0x4,
                   kSurfaceViewZone = 0x10, kSurfaceSkippable = 0x20, kSurfaceSky = 0x80, kSurfaceTwoSided = 0x100,
                   kSurfaceNoOcclusion = 0x1000, kSurfaceLookupMask = 0x4030047, kSurfacePortal = 0x4000000,
                   kSurfaceMirror = 0x8000000, kSurfaceOpening = 0x80000000;

// BspZoneRecord (24 bytes, kBspZoneCount of them at model +kModelZones): the zone actor and
// the time (f32) at which the zone was last seen. Zone numbers index them, the zone tables
// of the pass and the 64-bit zone masks.
constexpr uint32_t kZoneRecordActor = 0, kZoneRecordTime = 4, kZoneRecordBytes = 24, kBspZoneCount = 64;

// BspWalkRecord (24 bytes, on the global memory stack): the node, the far child and its
// outside flag, the node's own outside flag, the resume state (1: the near side is done)
// and the parent record (0 for the root).
constexpr uint32_t kWalkNode = 0, kWalkFarChild = 4, kWalkFarOutside = 8, kWalkOutside = 12, kWalkState = 16,
                   kWalkParent = 20, kWalkRecordBytes = 24;
constexpr uint32_t kWalkNearDone = 1;

// SurfaceDrawItem (76 bytes): the node and surface that made it, the zone number (the node's
// byte on the view's side), the sort key, the surface flags, its screen area (a
// RowSpanTable), the zone actor, the next item of its ViewFrame list (kFrameSurfaceLists)
// and of its surface's chain in the pass, the actors seen on it ({actor, next} entries), its
// SurfacePolyBlocks (polygon mode) and a word the view frame tree pass writes.
struct SurfaceDrawItem {
    int32_t node;          // +0
    int32_t surface;       // +4
    uint32_t zone;         // +8
    uint32_t sort_key;     // +12
    uint32_t flags;        // +16
    RowSpanTable area;     // +20
    uint32_t zone_actor;   // +52
    uint32_t next;         // +56
    uint32_t next_same;    // +60
    uint32_t actors;       // +64
    uint32_t polygons;     // +68
    uint32_t word72;       // +72
};
constexpr uint32_t kDrawItemNode = TW_VIEW_FIELD(SurfaceDrawItem, node),
                   kDrawItemSurface = TW_VIEW_FIELD(SurfaceDrawItem, surface),
                   kDrawItemZone = TW_VIEW_FIELD(SurfaceDrawItem, zone),
                   kDrawItemSortKey = TW_VIEW_FIELD(SurfaceDrawItem, sort_key),
                   kDrawItemFlags = TW_VIEW_FIELD(SurfaceDrawItem, flags),
                   kDrawItemArea = TW_VIEW_FIELD(SurfaceDrawItem, area),
                   kDrawItemZoneActor = TW_VIEW_FIELD(SurfaceDrawItem, zone_actor),
                   kDrawItemNext = TW_VIEW_FIELD(SurfaceDrawItem, next),
                   kDrawItemNextSame = TW_VIEW_FIELD(SurfaceDrawItem, next_same),
                   kDrawItemActors = TW_VIEW_FIELD(SurfaceDrawItem, actors),
                   kDrawItemPolygons = TW_VIEW_FIELD(SurfaceDrawItem, polygons),
                   kDrawItemBytes = sizeof(SurfaceDrawItem);
static_assert(kDrawItemBytes == 76 && kDrawItemSortKey == 12 && kDrawItemFlags == 16 && kDrawItemArea == 20 &&
              kDrawItemZoneActor == 52 && kDrawItemNext == 56 && kDrawItemNextSame == 60 && kDrawItemActors == 64 &&
              kDrawItemPolygons == 68);
// The entries of an item's actor list, on the second stack.
constexpr uint32_t kItemActorEntry = 0, kItemActorNext = 4, kItemActorBytes = 8;
// SurfacePolyBlock (16 + 4n bytes, on the second stack): the next block, the node, a word
// not written, the vertex count n and n ProjectedVertex pointers.
constexpr uint32_t kPolyBlockNext = 0, kPolyBlockNode = 4, kPolyBlockCount = 12, kPolyBlockVertices = 16;

// The box the polygon row scan leaves for its caller: the largest and smallest integer x,
// the end row and the first row.
constexpr uint32_t kScanBoxMaxX = 0x46c8a0, kScanBoxMinX = 0x46c8a4, kScanBoxEndRow = 0x46c8a8,
                   kScanBoxFirstRow = 0x46c8ac;

// ---- render-side objects ----

// Render interface (ViewOwner +92), words: the alternative passes instead of the BSP path
// (also alpha records' word 201, a condition of the grid near pass, and no slot 284 in
// view_frame_prepare); draw items keep screen spans instead of polygon blocks; both +88 and
// +96 enable the BSP pass's leaf actor collection (the six-direction collectors clear +96
// while they run); 0: mirror surfaces with flag 0x4 drawn without a mirrored view; screen
// sprites allowed; needed by actors whose +392 has bit 13; the grid near pass's other condition.
constexpr uint32_t kRenderAlternate = 44, kRenderSpanMode = 80, kRenderLeafActorsA = 88, kRenderLeafActorsB = 96,
                   kRenderMirrors = 100, kRenderSprites = 104, kRenderWord108 = 108, kRenderNearPass = 128;
// Its slots by index; each a this-call removing its arguments: a surface (ViewFrame,
// SurfaceDrawInfo, frame); one projected polygon (ViewFrame, draw record, vertex array,
// count, flag word, RowSpanTable); a line (ViewFrame, colour as four words, flag word, start,
// end); the zone notice (ViewFrame); zone distance state on (word, f32, f32) and off (); the
// view notice (ViewFrame); the value-stack push and pop notices (item, value); take an
// object's record (local record, object +140); a query (); (ViewFrame); item sprites:
// (item source +40), (x, y, z, size, texture), (ViewFrame, flag word); object frame
// (ViewFrame, CoordsFrame); texture-stage transform (stage, Matrix4 or 0, word, word); a
// colour as four f32 by value; a light (index, LightRecord or 0; -1 the actor's own colour);
// the lit-mesh switch (1 before, 0 after); vertex stream; sector objects (four-word record);
// index objects; indexed primitives (kind, stage table or 0, flag word, lowest and highest
// vertex, first index, primitive count, 11, 11, 17); a triangle list (0, TexturePrepRecord,
// 0x2000, 0, count); polled (0x1545, 2) until non-zero, then (0x1545, 0).
constexpr uint32_t kRenderSurfaceSlot = 128 / 4, kRenderPolygonSlot = 132 / 4, kRenderLineSlot = 148 / 4,
                   kRenderZoneNoticeSlot = 168 / 4, kRenderZoneDistanceOnSlot = 172 / 4,
                   kRenderZoneDistanceOffSlot = 176 / 4, kRenderViewNoticeSlot = 180 / 4,
                   kRenderValuePushSlot = 184 / 4, kRenderValuePopSlot = 188 / 4, kRenderTakeRecordSlot = 228 / 4,
                   kRenderQuerySlot = 248 / 4, kRenderFrameSlot284 = 284 / 4, kRenderItemSourceSlot = 328 / 4,
                   kRenderItemSpriteSlot = 332 / 4, kRenderItemEndSlot = 336 / 4, kRenderObjectFrameSlot = 340 / 4,
                   kRenderStageTransformSlot = 344 / 4, kRenderColourSlot = 348 / 4, kRenderLightSlot = 352 / 4,
                   kRenderLitMeshSlot = 356 / 4, kRenderStreamSlot = 372 / 4, kRenderSectorObjectsSlot = 376 / 4,
                   kRenderIndexSlot380 = 380 / 4, kRenderIndexSlot384 = 384 / 4, kRenderIndexedSlot = 392 / 4,
                   kRenderTriangleListSlot = 396 / 4, kRenderPollSlot = 400 / 4;

// Tile interface (ViewOwner +84): its size (f32 +60, +64; i32 +96, +100) and camera object
// (projection terms f32 +224, +228, +232, a CoordsFrame at +100); slot 100 draws a tile with
// (texture, x, y, width, height, word, depth, colour as four f32 by value, sixteen bytes by
// value, flag word).
constexpr uint32_t kTilesWidthF = 60, kTilesHeightF = 64, kTilesWidth = 96, kTilesHeight = 100, kTilesCamera = 124;
constexpr uint32_t kCameraProjection = 224, kCameraCoords = 100;
constexpr uint32_t kTilesDrawSlot = 100 / 4;

// EngineTexture: a word of the surface sort key and debug colours; its colour bytes; width
// and height; companion (detail), third and second-stage textures; flag bits ORed into draw
// flags; a flag word; the next animation frame (ends at 0 or returns to the first); the
// current frame (used in its place when non-zero). Slots: prepare a TexturePrepRecord
// (record, ViewOwner +200, +204, -1, render interface); release it (record); update
// (ViewOwner +200, +204).
constexpr uint32_t kTextureWord4 = 4, kTextureColour = 68, kTextureWidth = 52, kTextureHeight = 56,
                   kTextureDetail = 88, kTextureThird = 92, kTextureSecondStage = 96, kTextureDrawFlags = 140,
                   kTextureFlags = 144, kTextureNextFrame = 152, kTextureCurrentFrame = 156;
constexpr uint32_t kTexturePrepareSlot = 88 / 4, kTextureReleaseSlot = 92 / 4, kTextureUpdateSlot = 124 / 4;

// TexturePrepRecord (152 bytes, on the drawing routine's stack): U and V offsets and a third
// f32 written after the preparation; a word set to 201 for alpha textures in the alternative
// passes; U and V scale; two size words; a record with the base width (+4) and height (+8).
struct TexturePrepRecord {
    uint32_t words0[5];
    float u_offset, v_offset, value28;  // +20, +24, +28
    uint32_t word32;
    uint32_t word36;                    // +36
    float u_scale, v_scale;             // +40, +44
    uint32_t words48[2];
    int32_t size56, size60;             // +56, +60
    uint32_t words64[8];
    uint32_t base_size;                 // +96
    uint32_t words100[13];
};
constexpr uint32_t kPrepUOffset = TW_VIEW_FIELD(TexturePrepRecord, u_offset),
                   kPrepVOffset = TW_VIEW_FIELD(TexturePrepRecord, v_offset),
                   kPrepValue28 = TW_VIEW_FIELD(TexturePrepRecord, value28),
                   kPrepWord36 = TW_VIEW_FIELD(TexturePrepRecord, word36),
                   kPrepUScale = TW_VIEW_FIELD(TexturePrepRecord, u_scale),
                   kPrepVScale = TW_VIEW_FIELD(TexturePrepRecord, v_scale),
                   kPrepSize56 = TW_VIEW_FIELD(TexturePrepRecord, size56),
                   kPrepSize60 = TW_VIEW_FIELD(TexturePrepRecord, size60),
                   kPrepBaseSize = TW_VIEW_FIELD(TexturePrepRecord, base_size), kPrepBytes = sizeof(TexturePrepRecord);
static_assert(kPrepBytes == 152 && kPrepUOffset == 20 && kPrepVOffset == 24 && kPrepValue28 == 28 &&
              kPrepWord36 == 36 && kPrepUScale == 40 && kPrepVScale == 44 && kPrepSize56 == 56 && kPrepSize60 == 60 &&
              kPrepBaseSize == 96);
constexpr uint32_t kBaseSizeWidth = 4, kBaseSizeHeight = 8;
constexpr uint32_t kAlphaPrepWord = 201;

// LightingService (the word at kLightingServiceGlobal), slots by index: sphere test
// (ViewFrame, actor, two words, sphere by value) giving flag bits; one surface; begin; end of
// a surface batch; end (0); gather (LightRecord array, capacity 8, colour output, rebuild flag,
// actor light count, actor, ViewFrame) giving the record count; light at a point (result cell,
// point, normal, light index) giving a 4-byte colour's address.
constexpr uint32_t kLightingSphereSlot = 8 / 4, kLightingSurfaceSlot = 16 / 4, kLightingBeginSlot = 24 / 4,
                   kLightingBatchEndSlot = 28 / 4, kLightingEndSlot = 32 / 4, kLightingGatherSlot = 44 / 4,
                   kLightingPointSlot = 52 / 4;

// ---- meshes drawn in a view ----

// The actor of the mesh kind, fields its mesh drawing reads: bit 0 of the byte at +40 (its
// box at +864 used as it is, and its light list kept between draws), bit 0x200 of +392 (the
// light list kept), location, rotation, bit 3 of the byte at +748 (the special colour while
// kEditSwitch is on), the zone object (its +1232 and +1236 the pan speeds U and V), the
// MeshObject, uniform scale, scale per axis, pivot, the kept box, the colour bytes (+910
// first channel, +909 second, +908 third, +911 fourth), bit 0x400 of +916 (unlit) and the
// light array (a DynArray of 52-byte LightRecords).
constexpr uint32_t kActorFlagByte = 40, kActorRenderFlags = 392, kActorLocation = 620, kActorRotation = 632,
                   kActorMarkByte = 748, kActorZone = 540, kActorMesh = 776, kActorScale = 824,
                   kActorAxisScale = 828, kActorPivot = 840, kActorBox = 864, kActorColour = 908,
                   kActorLightFlags = 916, kActorLights = 928;
constexpr uint32_t kActorOwnBox = 0x01, kActorKeepsLights = 0x200, kActorMarked = 0x08, kActorUnlit = 0x400;
constexpr uint32_t kZonePanSpeedU = 1232, kZonePanSpeedV = 1236;

// MeshObject: its box in mesh space; the vertex object (change counter, MeshVertex data and
// count); the index object (its u16 indices at +44); the MeshSection and MeshLightSlot arrays
// (data, count); the prebuilt index object or 0 (its i32 index count at +48); the CoordsFrame
// the vertex colours were baked with; the relight word (non-zero: bake again).
constexpr uint32_t kMeshBox = 40, kMeshVertexObject = 84, kMeshIndexObject = 88, kMeshSections = 92,
                   kMeshSectionCount = 96, kMeshLightSlots = 104, kMeshLightSlotCount = 108, kMeshPrebuilt = 116,
                   kMeshBakedFrame = 120, kMeshRelight = 168;
constexpr uint32_t kVertexObjectCounter = 40, kVertexObjectData = 60, kVertexObjectCount = 64;
constexpr uint32_t kIndexObjectData = 44, kPrebuiltIndexCount = 48;
// At most this many light slots are matched and baked.
constexpr uint32_t kMeshBakedSlots = 8;

// MeshSection (20 bytes): non-zero +0 keeps it out of the sorted draw (and makes the draw's
// first word 1); texture or 0; flag word (ORed into the draw flags); first index, triangle
// count, lowest and highest vertex.
struct MeshSection {
    uint32_t unsorted;  // +0
    uint32_t texture;   // +4
    uint32_t flags;     // +8
    uint16_t first_index, triangles, lowest_vertex, highest_vertex;  // +12, +14, +16, +18
};
constexpr uint32_t kSectionUnsorted = TW_VIEW_FIELD(MeshSection, unsorted),
                   kSectionTexture = TW_VIEW_FIELD(MeshSection, texture),
                   kSectionFlags = TW_VIEW_FIELD(MeshSection, flags),
                   kSectionFirstIndex = TW_VIEW_FIELD(MeshSection, first_index),
                   kSectionTriangles = TW_VIEW_FIELD(MeshSection, triangles),
                   kSectionLowest = TW_VIEW_FIELD(MeshSection, lowest_vertex),
                   kSectionHighest = TW_VIEW_FIELD(MeshSection, highest_vertex), kSectionBytes = sizeof(MeshSection);
static_assert(kSectionBytes == 20 && kSectionFlags == 8 && kSectionFirstIndex == 12 && kSectionTriangles == 14 &&
              kSectionLowest == 16 && kSectionHighest == 18);
// Section flags: pan U, pan V, the texture matrix of the sorted draw, drawn in white; the
// late group (drawn after the others, sorted when near); the flags the draws add.
constexpr uint32_t kSectionPanU = 0x200, kSectionPanV = 0x400, kSectionPan = 0x600, kSectionSortedMatrix = 0x2000,
                   kSectionWhite = 0x400000, kSectionLateGroup = 0x20045;
constexpr uint32_t kDrawSecondStage = 0x10, kDrawCompanion = 0x2000, kDrawPrebuilt = 0x40000000;

// MeshVertex (44 bytes): position, normal, colour (bytes 0-2 the channels, byte 3 the fourth).
constexpr uint32_t kMeshVertexBytes = 44, kMeshVertexNormal = 12, kMeshVertexColour = 24;

// MeshLightSlot (20 bytes): the light actor, the address of the vertex bit mask (vertex v:
// bit v mod 8 of byte v div 8), the baked word (1: the light is in the vertex colours).
constexpr uint32_t kLightSlotLight = 0, kLightSlotMask = 4, kLightSlotBaked = 16, kLightSlotBytes = 20;

// LightRecord (52 bytes): the light actor, the colour (four f32), the changed word, the
// never-baked word; the other bytes are the lighting service's.
constexpr uint32_t kLightActor = 0, kLightColour = 16, kLightChanged = 44, kLightNeverBaked = 48,
                   kLightRecordBytes = 52;
// The records LightingService slot 44 fills at most.
constexpr uint32_t kGatheredLights = 8;

// The shared index object of the sorted draws (the word at kSortIndexObject): an object56_d
// (56 bytes; vtable kSortIndexVtable after construction) whose DynArray of u16 at +44 is
// filled for one draw and emptied again.
constexpr uint32_t kSortIndexObject = 0x4776e8, kSortIndexVtable = 0x24e728, kSortIndexArray = 44;
// A triangle of the sorted draw (12 bytes): three u16 vertex indices, two bytes not
// written, the i32 key (the squared distance of its nearest vertex, as an integer).
constexpr uint32_t kTriangleKey = 8, kTriangleBytes = 12;

// The render interface's texture-stage and colour words as the mesh draws pass them: the
// stage of the second texture, the closing word; and the last three words of every draw.
constexpr uint32_t kStageWord = 0xFFFFFFFFu;
constexpr uint32_t kDrawWord7 = 11, kDrawWord8 = 11, kDrawWord9 = 17;

// ---- actors drawn in a view: their draw records and the fields that pick the way ----

// The actor's fields that choose how it is drawn: the owner actor, the kind byte (the way of
// drawing) and style byte (the record's flag and the draw flag word's base), the sprite
// texture, the two model objects, the flag word (+916; bit 8: its item source walks its
// items) and the item source object.
constexpr uint32_t kActorOwner = 460, kActorKind = 756, kActorStyle = 757, kActorSprite = 764, kActorModel = 772,
                   kActorSecondModel = 780, kActorDrawFlags = 916, kActorItemSource = 1076;
// The actor's index into the per-leaf word table kFrameTableB (-1: none).
constexpr uint32_t kActorLeaf = 544, kNoLeaf = 0xFFFFFFFFu;
constexpr uint32_t kDrawFlagItems = 0x100;
// Actor kinds: sprite; model; sprite by life fraction; item sprites; item models (the group
// record); mesh; the box kind (the particle emitter).
constexpr uint32_t kKindSprite = 1, kKindModel = 2, kKindSprite8 = 8, kKindSprite9 = 9, kKindGroup = 10,
                   kKindMesh = 11, kKindBox = 13;
// The viewing actor's view flags: draw everything as sprites (bit 5), only actors with an
// owned mesh (bit 16).
constexpr uint32_t kViewSprites = 0x20, kViewOwnedMeshes = 0x10000;
// The item source's walk (slots by index): prepare (ViewFrame), end, start, advance,
// finished (al), the current item.
constexpr uint32_t kItemsPrepare = 88 / 4, kItemsEnd = 92 / 4, kItemsStart = 96 / 4, kItemsAdvance = 100 / 4,
                   kItemsDone = 104 / 4, kItemsCurrent = 108 / 4;

// ActorDrawRecord (280 bytes): type word, next node item, depth, near depth, coverage table
// (kDrawRecordCoverage), next of the view's list, four corner entries of 52 bytes (world
// point, screen x and y), the actor, the screen rectangle, the sprite projection (centre x,
// y and size factor), the flag, the actors seen with it (kDrawRecordActors), the leaf light
// word and a word of the caller.
constexpr uint32_t kRecordDepth = 8, kRecordNearDepth = 12, kRecordCorners = 24, kCornerBytes = 52,
                   kCornerScreenX = 16, kCornerScreenY = 20, kRecordActor = 232, kRecordLeft = 236,
                   kRecordTop = 240, kRecordRight = 244, kRecordBottom = 248, kRecordSpriteX = 252,
                   kRecordSpriteY = 256, kRecordSpriteScale = 260, kRecordFlag = 264, kRecordWord272 = 272,
                   kRecordWord276 = 276, kRecordBytes = 280;
static_assert(kDrawRecordCoverage == 16 && kDrawRecordActors == 268);
// The type words of a queued record, a child record and a group record.
constexpr uint32_t kQueuedType = 0x25e2bc, kChildType = 0x25e378, kGroupType = 0x25e428;

// ---- grid surfaces ----

// The zone actor's grid fields: a flag word (bit 0x1000: the far plane takes part in sector
// culling), the array of grid actor pointers (data, count) and the far distance (f32).
constexpr uint32_t kZoneGridFlags = 1200, kZoneGridActors = 1204, kZoneGridActorCount = 1208, kZoneFarDistance = 1276;
constexpr uint32_t kZoneFarCulls = 0x1000;

// DynArray {data, count, max}; growth to n + 3n/8 + 32 when an append passes max.
struct GuestDynArray {
    uint32_t data;  // +0
    int32_t count;  // +4
    int32_t max;    // +8
};
constexpr uint32_t kArrayData = TW_VIEW_FIELD(GuestDynArray, data), kArrayCount = TW_VIEW_FIELD(GuestDynArray, count),
                   kArrayMax = TW_VIEW_FIELD(GuestDynArray, max), kArrayBytes = sizeof(GuestDynArray);
static_assert(kArrayBytes == 12 && kArrayCount == 4 && kArrayMax == 8);

// GridLayer (32 bytes): a layer texture blended through an alpha texture, both needed for
// the layer to be used; its texture scales and offsets, the mapping axis (0, 1 or 2) and the
// rotation (f32, truncated to an integer yaw).
struct GridLayer {
    uint32_t texture;     // +0
    uint32_t alpha;       // +4
    float u_scale;        // +8
    float v_scale;        // +12
    float u_offset;       // +16
    float v_offset;       // +20
    uint8_t axis;         // +24
    uint8_t bytes25[3];
    float rotation;       // +28
};
constexpr uint32_t kLayerTexture = TW_VIEW_FIELD(GridLayer, texture), kLayerAlpha = TW_VIEW_FIELD(GridLayer, alpha),
                   kLayerUScale = TW_VIEW_FIELD(GridLayer, u_scale), kLayerVScale = TW_VIEW_FIELD(GridLayer, v_scale),
                   kLayerUOffset = TW_VIEW_FIELD(GridLayer, u_offset),
                   kLayerVOffset = TW_VIEW_FIELD(GridLayer, v_offset), kLayerAxis = TW_VIEW_FIELD(GridLayer, axis),
                   kLayerRotation = TW_VIEW_FIELD(GridLayer, rotation), kGridLayerBytes = sizeof(GridLayer);
static_assert(kGridLayerBytes == 32 && kLayerAlpha == 4 && kLayerUScale == 8 && kLayerVScale == 12 &&
              kLayerUOffset == 16 && kLayerVOffset == 20 && kLayerAxis == 24 && kLayerRotation == 28);
constexpr uint32_t kGridLayerCount = 32;

// GridActor, the fields the grid drawing uses: a flag word (bit 0x40000: alpha maps already
// converted); the record whose +1656 is the highlight object; a word (0: the actor is
// skipped); the 32 layers; the sector pointers (data, count); the vertex positions (12 bytes
// each, row-major) and the row pitch; two coordinate frames; the near-pass stream object (0
// until created); the selected vertices (data, count); the mask of highlighted layers.
struct GridActor {
    uint8_t bytes0[392];
    uint32_t flags;                           // +392
    uint8_t bytes396[108];
    uint32_t highlight_owner;                 // +504
    uint8_t bytes508[572];
    uint32_t drawn;                           // +1080
    uint8_t bytes1084[12];
    GridLayer layers[kGridLayerCount];        // +1096
    uint32_t sectors;                         // +2120
    int32_t sector_count;                     // +2124
    uint8_t bytes2128[4];
    uint32_t vertices;                        // +2132
    uint8_t bytes2136[8];
    int32_t pitch;                            // +2144
    uint8_t bytes2148[24];
    float frame_a[12];                        // +2172
    float frame_b[12];                        // +2220
    uint32_t stream;                          // +2268
    uint32_t selected;                        // +2272
    int32_t selected_count;                   // +2276
    uint8_t bytes2280[4];
    uint32_t highlighted_layers;              // +2284
};
constexpr uint32_t kGridFlags = TW_VIEW_FIELD(GridActor, flags),
                   kGridHighlightOwner = TW_VIEW_FIELD(GridActor, highlight_owner),
                   kGridDrawn = TW_VIEW_FIELD(GridActor, drawn), kGridLayers = TW_VIEW_FIELD(GridActor, layers),
                   kGridSectors = TW_VIEW_FIELD(GridActor, sectors),
                   kGridSectorCount = TW_VIEW_FIELD(GridActor, sector_count),
                   kGridVertices = TW_VIEW_FIELD(GridActor, vertices), kGridPitch = TW_VIEW_FIELD(GridActor, pitch),
                   kGridFrameA = TW_VIEW_FIELD(GridActor, frame_a), kGridFrameB = TW_VIEW_FIELD(GridActor, frame_b),
                   kGridStream = TW_VIEW_FIELD(GridActor, stream), kGridSelected = TW_VIEW_FIELD(GridActor, selected),
                   kGridSelectedCount = TW_VIEW_FIELD(GridActor, selected_count),
                   kGridHighlightedLayers = TW_VIEW_FIELD(GridActor, highlighted_layers);
static_assert(kGridFlags == 392 && kGridHighlightOwner == 504 && kGridDrawn == 1080 && kGridLayers == 1096 &&
              kGridSectors == 2120 && kGridSectorCount == 2124 && kGridVertices == 2132 && kGridPitch == 2144 &&
              kGridFrameA == 2172 && kGridFrameB == 2220 && kGridStream == 2268 && kGridSelected == 2272 &&
              kGridSelectedCount == 2276 && kGridHighlightedLayers == 2284);
constexpr uint32_t kGridAlphaConverted = 0x40000, kHighlightObject = 1656, kGridVertexBytes = 12;

// The alpha texture's fields that the conversion uses (width and height are the texture's):
// the format byte (0 palettised, 9 converted), the palette object (its +40 the 256 four-byte
// entries), the first level record (its +16 an embedded loader object, its +36 the pixels);
// and the bit set on the alpha texture's object in the texture's flag word.
constexpr uint32_t kAlphaFormat = 40, kAlphaPalette = 44, kPaletteEntries = 40, kAlphaFirstLevel = 176,
                   kLevelLoader = 16, kLevelPixels = 36;
constexpr uint32_t kAlphaFormatPalettised = 0, kAlphaFormatConverted = 9, kAlphaTextureFlag = 0x80;

// GridSector: two objects handed to the render interface, the visibility for this view
// (0 or 255), its SectorLayer array and highest layer index, the owning grid actor, the
// eight box corners, the size in cells and the first column and row in the actor's grid.
struct GridSector {
    uint32_t words0[21];
    uint32_t objects[2];   // +84, +88
    int32_t visibility;    // +92
    uint32_t layers;       // +96
    int32_t top_layer;     // +100
    uint32_t words104[4];
    uint32_t owner;        // +120
    float corners[8][3];   // +124
    int32_t width;         // +220
    int32_t height;        // +224
    int32_t first_column;  // +228
    int32_t first_row;     // +232
};
constexpr uint32_t kSectorObjects = TW_VIEW_FIELD(GridSector, objects),
                   kSectorVisibility = TW_VIEW_FIELD(GridSector, visibility),
                   kSectorLayers = TW_VIEW_FIELD(GridSector, layers),
                   kSectorTopLayer = TW_VIEW_FIELD(GridSector, top_layer),
                   kSectorOwner = TW_VIEW_FIELD(GridSector, owner), kSectorCorners = TW_VIEW_FIELD(GridSector, corners),
                   kSectorWidth = TW_VIEW_FIELD(GridSector, width), kSectorHeight = TW_VIEW_FIELD(GridSector, height),
                   kSectorFirstColumn = TW_VIEW_FIELD(GridSector, first_column),
                   kSectorFirstRow = TW_VIEW_FIELD(GridSector, first_row);
static_assert(kSectorObjects == 84 && kSectorVisibility == 92 && kSectorLayers == 96 && kSectorTopLayer == 100 &&
              kSectorOwner == 120 && kSectorCorners == 124 && kSectorWidth == 220 && kSectorHeight == 224 &&
              kSectorFirstColumn == 228 && kSectorFirstRow == 232);
constexpr uint32_t kSectorVisible = 255;

// SectorLayer (32 bytes): geometry present, the index object (its +44 the u16 indices), the
// primitive and index counts, and the lowest and highest index used (+16 = 0x7FFFFFFF: not
// computed yet).
struct SectorLayer {
    uint32_t present;        // +0
    uint32_t index_object;   // +4
    int32_t primitives;      // +8
    int32_t indices;         // +12
    int32_t lowest;          // +16
    int32_t highest;         // +20
    uint32_t words24[2];
};
constexpr uint32_t kSectorLayerPresent = TW_VIEW_FIELD(SectorLayer, present),
                   kSectorLayerIndexObject = TW_VIEW_FIELD(SectorLayer, index_object),
                   kSectorLayerPrimitives = TW_VIEW_FIELD(SectorLayer, primitives),
                   kSectorLayerIndices = TW_VIEW_FIELD(SectorLayer, indices),
                   kSectorLayerLowest = TW_VIEW_FIELD(SectorLayer, lowest),
                   kSectorLayerHighest = TW_VIEW_FIELD(SectorLayer, highest), kSectorLayerBytes = sizeof(SectorLayer);
static_assert(kSectorLayerBytes == 32 && kSectorLayerIndexObject == 4 && kSectorLayerPrimitives == 8 &&
              kSectorLayerIndices == 12 && kSectorLayerLowest == 16 && kSectorLayerHighest == 20);
constexpr uint32_t kIndexObjectIndices = 44, kIndexRangeUnset = 0x7FFFFFFF;

// ClipVertex (44 bytes): the near pass's stream record and the element of the triangle
// clip's vertex array. A copy carries every byte; the clip replaces only the position.
struct ClipVertex {
    float position[3];     // +0
    uint32_t words12[3];
    uint8_t colour[4];     // +24
    float u, v;            // +28, +32
    uint32_t words36[2];
};
constexpr uint32_t kClipPosition = TW_VIEW_FIELD(ClipVertex, position), kClipColour = TW_VIEW_FIELD(ClipVertex, colour),
                   kClipU = TW_VIEW_FIELD(ClipVertex, u), kClipV = TW_VIEW_FIELD(ClipVertex, v),
                   kClipVertexBytes = sizeof(ClipVertex);
static_assert(kClipVertexBytes == 44 && kClipPosition == 0 && kClipColour == 24 && kClipU == 28 && kClipV == 32);
// The outcode array beside it holds 4-byte elements, the outcode in the low byte.
constexpr uint32_t kOutcodeBytes = 4;

// The near-pass stream object (object72_i, 72 bytes) as the grid drawing creates it: its
// vtable, a rebuild counter, the record size 44, 0, 4, a zero byte and the DynArray of
// ClipVertex records.
struct NearPassStream {
    uint32_t vtable;        // +0
    uint32_t words4[9];
    uint32_t rebuilds;      // +40
    int32_t record_size;    // +44
    uint32_t word48;        // +48
    int32_t word52;         // +52
    uint8_t byte56;         // +56
    uint8_t bytes57[3];
    GuestDynArray records;  // +60
};
constexpr uint32_t kStreamRebuilds = TW_VIEW_FIELD(NearPassStream, rebuilds),
                   kStreamRecordSize = TW_VIEW_FIELD(NearPassStream, record_size),
                   kStreamWord48 = TW_VIEW_FIELD(NearPassStream, word48),
                   kStreamWord52 = TW_VIEW_FIELD(NearPassStream, word52),
                   kStreamByte56 = TW_VIEW_FIELD(NearPassStream, byte56),
                   kStreamRecords = TW_VIEW_FIELD(NearPassStream, records), kStreamBytes = sizeof(NearPassStream);
static_assert(kStreamBytes == 72 && kStreamRebuilds == 40 && kStreamRecordSize == 44 && kStreamWord48 == 48 &&
              kStreamWord52 == 52 && kStreamByte56 == 56 && kStreamRecords == 60);
constexpr uint32_t kStreamVtable = 0x24e7d8, kStreamClassGlobal = 0x448c48;

// SelectedGridVertex (20 bytes, the array at GridActor +2272): column, row and weight; the
// other words are not read by the overlay.
struct SelectedGridVertex {
    int32_t column;   // +0
    int32_t row;      // +4
    uint32_t word8;
    float weight;     // +12
    uint32_t word16;
};
constexpr uint32_t kSelectedColumn = TW_VIEW_FIELD(SelectedGridVertex, column),
                   kSelectedRow = TW_VIEW_FIELD(SelectedGridVertex, row),
                   kSelectedWeight = TW_VIEW_FIELD(SelectedGridVertex, weight),
                   kSelectedBytes = sizeof(SelectedGridVertex);
static_assert(kSelectedBytes == 20 && kSelectedRow == 4 && kSelectedWeight == 12);

// The editing overlay's globals: the mode word (the overlay runs at 27), the editing point
// (three f32), the editing-state record (its +36 vertex markers on, +40 first circle on, +44
// circles on), the two circle radii (i32) and the marker texture.
constexpr uint32_t kEditMode = 0x395664, kEditPoint = 0x395650, kEditState = 0x39567c, kEditFirstRadius = 0x39562c,
                   kEditSecondRadius = 0x395630, kEditMarkerTexture = 0x39565c;
constexpr uint32_t kEditOverlayMode = 27, kEditStateMarkers = 36, kEditStateFirstCircle = 40, kEditStateCircles = 44;
// The viewing actor's marker size (dword +904).
constexpr uint32_t kViewerMarkerSize = 904;

// ---- the grid surfaces of a zone: the grid renderer and the zone grids of a view ----

// The BSP model's zone table as the grid routines walk it: the entry count and the 24-byte
// entries (the lighting's zone records), whose first word is the zone actor (0 for none);
// the zone actor's flag bit of a zone with grid surfaces.
constexpr uint32_t kModelZoneEntryCount = 328;
using lighting::geometry::kZoneActorRecordBytes;
using lighting::geometry::kZoneActorRecords;
static_assert(kZoneActorRecords == 332 && kZoneActorRecordBytes == 24);
constexpr uint32_t kZoneHasGrids = 0x800;

#undef TW_VIEW_FIELD

// ---- guard funclets ----

// The earlier guards of a routine with several share the last guard's tail: their name
// funclet pushes its own name and jumps into the last one's push of the format, so the entry
// and the rethrow return where the last name funclet's do (`tail` is that funclet's entry).
[[noreturn]] inline void GuardUnwindIntoTail(GuestContext* ctx, uint32_t name_text, uint32_t tail,
                                             GuestFunction append, GuestFunction cxx_throw) {
    GuardAppendName(ctx, tail, name_text, append);
    GuardRethrowInFlight(ctx, tail + 0x1B, cxx_throw);
}

// ---- the files' name routines ----

// The text every file's name routine also accepts.
constexpr uint32_t kSharedNameText = 0x25c808;
// No arguments, plain ret: eax = the file's own name text.
inline void FileNameText(GuestContext* ctx, uint32_t own_text) {
    ctx->eax = own_text;
    Ret(ctx);
}
// One stack argument, a wide text (ret 4): eax = 1 when it equals the file's own text or the
// shared one, letter case aside (the own text first; the second is not asked when the first
// matches), else 0. ecx is not read; esi holds the text. The comparisons return at entry +
// 0x10 and + 0x22.
inline void FileNameMatches(GuestContext* ctx, uint32_t entry, uint32_t own_text) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    CallCdecl(ctx, entry + 0x10, wcs_compare_nocase, own_text, ctx->esi);
    if (ctx->eax != 0) {
        CallCdecl(ctx, entry + 0x22, wcs_compare_nocase, kSharedNameText, ctx->esi);
        if (ctx->eax != 0) {
            ctx->eax = 0;
            ctx->esi = Pop(ctx);
            return Ret(ctx, 4);
        }
    }
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

}  // namespace guest::view_render

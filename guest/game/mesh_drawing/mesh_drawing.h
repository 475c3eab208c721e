// What the software drawing of meshes and particles shares: the 120-byte vertex of the
// polygon path, the texture draw information and the triangle sort entry; the fields of the
// view, its viewport and the objects the drawers call, with the virtual slots they call and
// the arguments they pass; the globals the mesh drawers keep; the fast-math tables' lookups
// and the float-to-integer conversion under the guest's rounding mode.
#pragma once
#include <bit>

#include "runtime/kit/kit.h"
#include "guest/game/lighting/world_lighting.h"

GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest::mesh_drawing {

// Layout views of the guest records; the routines read and write them through guest memory
// at these offsets. Fields no routine of the drawing gives a meaning to are named by their offset.
#define TW_DRAWING_FIELD(record, field) static_cast<uint32_t>(__builtin_offsetof(record, field))

// RenderVertex (120 bytes): one corner of the software polygon path, in view space.
struct RenderVertex {
    float x, y, z;              // +0: position (z is the depth)
    uint8_t outcode;            // +12: 0x04 outside the left plane, 0x08 right, 0x10 top, 0x20 bottom
    uint8_t pad13[3];
    float screen_x, screen_y;   // +16, +20: set by the projection, clamped to the view before drawing
    int32_t screen_row;         // +24: screen y as an integer
    float projection;           // +28: the view's projection factor over the depth
    uint32_t words32[5];        // +32 .. +48
    float normal[4];            // +52: x, y, z and a fourth float that is summed, never normalised
    float colour[4];            // +68: the lit colour, four channels
    float colour2[4];           // +84: the second colour, only interpolated by the triangle stage
    float value100;             // +100: a per-corner value, only interpolated
    float u, v;                 // +104, +108: texture coordinates
    uint32_t word112, word116;  // the vertex operators leave these undefined
};
constexpr uint32_t kVertexBytes = sizeof(RenderVertex), kVertexX = TW_DRAWING_FIELD(RenderVertex, x),
                   kVertexY = TW_DRAWING_FIELD(RenderVertex, y), kVertexZ = TW_DRAWING_FIELD(RenderVertex, z),
                   kVertexOutcode = TW_DRAWING_FIELD(RenderVertex, outcode),
                   kVertexScreenX = TW_DRAWING_FIELD(RenderVertex, screen_x),
                   kVertexScreenY = TW_DRAWING_FIELD(RenderVertex, screen_y),
                   kVertexScreenRow = TW_DRAWING_FIELD(RenderVertex, screen_row),
                   kVertexProjection = TW_DRAWING_FIELD(RenderVertex, projection),
                   kVertexNormal = TW_DRAWING_FIELD(RenderVertex, normal),
                   kVertexColour = TW_DRAWING_FIELD(RenderVertex, colour),
                   kVertexColour2 = TW_DRAWING_FIELD(RenderVertex, colour2),
                   kVertexValue100 = TW_DRAWING_FIELD(RenderVertex, value100),
                   kVertexU = TW_DRAWING_FIELD(RenderVertex, u), kVertexV = TW_DRAWING_FIELD(RenderVertex, v);
static_assert(kVertexBytes == 120 && kVertexOutcode == 12 && kVertexScreenX == 16 && kVertexScreenY == 20 &&
              kVertexScreenRow == 24 && kVertexProjection == 28 && kVertexNormal == 52 && kVertexColour == 68 &&
              kVertexColour2 == 84 && kVertexValue100 == 100 && kVertexU == 104 && kVertexV == 108 &&
              TW_DRAWING_FIELD(RenderVertex, word116) == 116);
// The part of a vertex that record104_copy (0x14f5a0) copies; the words after it are copied one by one.
constexpr uint32_t kVertexBaseBytes = 104;

// TextureDrawInfo (152 bytes), filled by a texture's slot 88; the rest belongs to the
// texture's class and the render interface.
struct TextureDrawInfo {
    uint32_t usable;            // +0: non-zero when the texture can be drawn
    uint32_t words4[9];
    float u_factor, v_factor;   // +40, +44
    int32_t u_size, v_size;     // +48, +52
    uint32_t words56[24];
};
constexpr uint32_t kTextureInfoBytes = sizeof(TextureDrawInfo),
                   kTextureInfoUsable = TW_DRAWING_FIELD(TextureDrawInfo, usable),
                   kTextureInfoUFactor = TW_DRAWING_FIELD(TextureDrawInfo, u_factor),
                   kTextureInfoVFactor = TW_DRAWING_FIELD(TextureDrawInfo, v_factor),
                   kTextureInfoUSize = TW_DRAWING_FIELD(TextureDrawInfo, u_size),
                   kTextureInfoVSize = TW_DRAWING_FIELD(TextureDrawInfo, v_size);
static_assert(kTextureInfoBytes == 152 && kTextureInfoUsable == 0 && kTextureInfoUFactor == 40 &&
              kTextureInfoVFactor == 44 && kTextureInfoUSize == 48 && kTextureInfoVSize == 52);

// TriangleSortEntry (8 bytes): sorted with mem_sort and triangle_sort_entry_compare (0x14f320),
// the larger key first.
struct TriangleSortEntry {
    uint32_t triangle;          // +0
    int32_t key;                // +4
};
constexpr uint32_t kSortEntryBytes = sizeof(TriangleSortEntry),
                   kSortEntryTriangle = TW_DRAWING_FIELD(TriangleSortEntry, triangle),
                   kSortEntryKey = TW_DRAWING_FIELD(TriangleSortEntry, key);
static_assert(kSortEntryBytes == 8 && kSortEntryTriangle == 0 && kSortEntryKey == 4);

// StatRecord44 (44 bytes), as record44_construct (0x11830) builds it: a DynArray of 4-byte
// samples, zero counters, f32 1000.0 at +24. record44_reset (0x11640) empties the array
// keeping its room, zeroes the counters and sets +24 to 1000.0 again; destroying one
// destroys its array only.
struct StatRecord44 {
    uint32_t data, count, max;  // +0: the samples
    int32_t words12[3];         // +12 .. +20
    float value24;              // +24
    int32_t words28[4];         // +28 .. +40
};
static_assert(sizeof(StatRecord44) == 44 && TW_DRAWING_FIELD(StatRecord44, value24) == 24);

// Object524, the drawing object and the view renderer (524 bytes, one instance, published
// at kDrawingObjectGlobal): the engine object header, the text-command interface, the
// settings of the three mesh drawers and of the level of detail, the frame times, what the
// view routines keep (visible actors, memory-stack marks, open frames, draw counts, the
// touched entries), the 21 group A switches of the text commands, four statistics records.
// A switch is 0 or 1; the text commands flip it. Times are f64 kept as word pairs (the
// record packs them at 4-byte offsets); a memory-stack mark is {stack, top, top chunk}.
struct Object524 {
    uint32_t vtable;                // +0: the primary vtable
    uint32_t header4[7];            // +4 .. +28 of the object header
    uint32_t name_index;            // +32
    uint32_t class_record;          // +36
    uint32_t second_vtable;         // +40: the text-command interface; its handler gets the object + 40
    uint32_t setup_value;           // +44: the set-up's argument, the drawing pass's companion object;
                                    //      its +64 -> +64 is an i32 setting
    uint32_t visible_actors;        // +48: the VisibleActorRecords of a BSP pass
    uint32_t per_node_always;       // +52: group B switch; non-zero: per-node objects are called whatever
                                    //      the outside flag, and child views get no rectangle
    uint32_t group_b_56;            // +56: a group B switch no routine reads
    int32_t always_debug;           // +60: non-zero: the Object492 drawer always takes its debug road
    uint32_t vertex_marks;          // +64: group B: vertex marks on the debug road
    uint32_t bone_lines;            // +68: group B: bone lines on the debug road
    float factor72;                 // +72
    float lod_factor_a, lod_factor_b;  // +76, +80: the Object492 level-of-detail divisor's factors;
                                       //           view_frame_render moves +80 as its ramp
    int32_t lod_mode_492;           // +84: the Object492 level-of-detail mode
    float fixed_factor;             // +88: mode 0's fixed factor
    uint32_t previous_time[2];      // +92: f64 seconds of the previous update (the previous +108)
    uint32_t frame_start_time[2];   // +100: f64 seconds at the start of the frame (view_frame_prepare)
    uint32_t current_time[2];       // +108: f64 seconds of the latest update
    float frame_time;               // +116: the latest update minus +92
    int32_t surface_count;          // +120: surfaces taken into draw items in the current view
    int32_t draw_item_count;        // +124: draw items made in the current view (both printed
                                    //       in the statistics line)
    uint32_t view_mark[3];          // +128: the view memory stack at the first open frame
    uint32_t global_mark[3];        // +140: the global memory stack at the first open frame
    uint32_t second_mark[3];        // +152: the second memory stack at the first open frame
    int32_t open_frames;            // +164: view frames created and not yet finished
    int32_t lod_mode;               // +168: mesh_lod_vertex_count's mode
    int32_t lod_lower, lod_upper;   // +172, +176: the count's bounds
    int32_t lod_masked_count;       // +180: the count while the global mask is set
    int32_t word184;                // +184: also set around the drawing pass
    float lod_divisor;              // +188: mode 1's divisor
    float lod_scale;                // +192: the count's final scale
    float lod_depth_factor;         // +196
    int32_t lod_numerator, lod_denominator;  // +200, +204: mode 2 (a denominator of 0 switches it off)
    int32_t lod_granted;            // +208: the vertices the level of detail granted (+200 .. +208
                                    //       are also set around the drawing pass)
    uint32_t group_a[27];           // +212 .. +316: the group A switches (+216 and +300 among them)
    uint32_t no_surface_passes;     // +320: switch; non-zero stops the surface passes
    uint32_t all_drawn[2];          // +324 (0/1, mirrored into kNoCoverageRejection), +328 (switch):
                                    //       either non-zero, every surface counts as drawn
    int32_t word332;                // +332: 0/1
    int32_t stats_line_y;           // +336: the Object492 drawer's statistics line position
    StatRecord44 stats[4];          // +340, +384, +428, +472
    int32_t touched_count;          // +516: entries of the touched-entry array
    uint32_t touched_entries;       // +520: the NodeItemLists entries touched
};
constexpr uint32_t kObject524Bytes = sizeof(Object524),
                   kObject524ClassRecord = TW_DRAWING_FIELD(Object524, class_record),
                   kObject524SetupValue = TW_DRAWING_FIELD(Object524, setup_value),
                   kObject524VisibleActors = TW_DRAWING_FIELD(Object524, visible_actors),
                   kObject524PerNodeAlways = TW_DRAWING_FIELD(Object524, per_node_always),
                   kObject524GroupB56 = TW_DRAWING_FIELD(Object524, group_b_56),
                   kObject524VertexMarks = TW_DRAWING_FIELD(Object524, vertex_marks),
                   kObject524BoneLines = TW_DRAWING_FIELD(Object524, bone_lines),
                   kObject524Factor72 = TW_DRAWING_FIELD(Object524, factor72),
                   kObject524LodFactorA = TW_DRAWING_FIELD(Object524, lod_factor_a),
                   kObject524LodFactorB = TW_DRAWING_FIELD(Object524, lod_factor_b),
                   kObject524LodMode492 = TW_DRAWING_FIELD(Object524, lod_mode_492),
                   kObject524FixedFactor = TW_DRAWING_FIELD(Object524, fixed_factor),
                   kObject524PreviousTime = TW_DRAWING_FIELD(Object524, previous_time),
                   kObject524FrameStartTime = TW_DRAWING_FIELD(Object524, frame_start_time),
                   kObject524CurrentTime = TW_DRAWING_FIELD(Object524, current_time),
                   kObject524FrameTime = TW_DRAWING_FIELD(Object524, frame_time),
                   kObject524SurfaceCount = TW_DRAWING_FIELD(Object524, surface_count),
                   kObject524DrawItemCount = TW_DRAWING_FIELD(Object524, draw_item_count),
                   kObject524ViewMark = TW_DRAWING_FIELD(Object524, view_mark),
                   kObject524GlobalMark = TW_DRAWING_FIELD(Object524, global_mark),
                   kObject524SecondMark = TW_DRAWING_FIELD(Object524, second_mark),
                   kObject524OpenFrames = TW_DRAWING_FIELD(Object524, open_frames),
                   kObject524LodMode = TW_DRAWING_FIELD(Object524, lod_mode),
                   kObject524LodLower = TW_DRAWING_FIELD(Object524, lod_lower),
                   kObject524LodUpper = TW_DRAWING_FIELD(Object524, lod_upper),
                   kObject524LodMaskedCount = TW_DRAWING_FIELD(Object524, lod_masked_count),
                   kObject524Word184 = TW_DRAWING_FIELD(Object524, word184),
                   kObject524LodDivisor = TW_DRAWING_FIELD(Object524, lod_divisor),
                   kObject524LodScale = TW_DRAWING_FIELD(Object524, lod_scale),
                   kObject524LodDepthFactor = TW_DRAWING_FIELD(Object524, lod_depth_factor),
                   kObject524LodNumerator = TW_DRAWING_FIELD(Object524, lod_numerator),
                   kObject524LodDenominator = TW_DRAWING_FIELD(Object524, lod_denominator),
                   kObject524LodGranted = TW_DRAWING_FIELD(Object524, lod_granted),
                   kObject524GroupA = TW_DRAWING_FIELD(Object524, group_a),
                   kObject524NoSurfacePasses = TW_DRAWING_FIELD(Object524, no_surface_passes),
                   kObject524AllDrawn = TW_DRAWING_FIELD(Object524, all_drawn),
                   kObject524Word332 = TW_DRAWING_FIELD(Object524, word332),
                   kObject524StatsLineY = TW_DRAWING_FIELD(Object524, stats_line_y),
                   kObject524Stats = TW_DRAWING_FIELD(Object524, stats),
                   kObject524TouchedCount = TW_DRAWING_FIELD(Object524, touched_count),
                   kObject524TouchedEntries = TW_DRAWING_FIELD(Object524, touched_entries),
                   kStatRecordBytes = sizeof(StatRecord44), kMemoryStackMarkBytes = sizeof(Object524::view_mark);
static_assert(kObject524Bytes == 524 && TW_DRAWING_FIELD(Object524, name_index) == 32 && kObject524ClassRecord == 36 &&
              TW_DRAWING_FIELD(Object524, second_vtable) == 40 && kObject524SetupValue == 44 &&
              kObject524VisibleActors == 48 && kObject524PerNodeAlways == 52 && kObject524GroupB56 == 56 &&
              TW_DRAWING_FIELD(Object524, always_debug) == 60 && kObject524VertexMarks == 64 &&
              kObject524BoneLines == 68 && kObject524Factor72 == 72 && kObject524LodFactorA == 76 &&
              kObject524LodFactorB == 80 && kObject524LodMode492 == 84 && kObject524FixedFactor == 88 &&
              kObject524PreviousTime == 92 && kObject524FrameStartTime == 100 && kObject524CurrentTime == 108 &&
              kObject524FrameTime == 116 && kObject524SurfaceCount == 120 && kObject524DrawItemCount == 124 &&
              kObject524ViewMark == 128 && kObject524GlobalMark == 140 && kObject524SecondMark == 152 &&
              kObject524OpenFrames == 164 && kMemoryStackMarkBytes == 12 &&
              kObject524LodMode == 168 && kObject524LodLower == 172 && kObject524LodUpper == 176 &&
              kObject524LodMaskedCount == 180 && kObject524Word184 == 184 && kObject524LodDivisor == 188 &&
              kObject524LodScale == 192 && kObject524LodDepthFactor == 196 && kObject524LodNumerator == 200 &&
              kObject524LodDenominator == 204 && kObject524LodGranted == 208 && kObject524GroupA == 212 &&
              kObject524NoSurfacePasses == 320 && kObject524AllDrawn == 324 && kObject524Word332 == 332 &&
              kObject524StatsLineY == 336 && kObject524Stats == 340 &&
              kObject524Stats + 4 * kStatRecordBytes == kObject524TouchedCount && kObject524TouchedEntries == 520);
// The group A switch that draws the frame statistics line, and the one that prints the
// Object492 drawer's statistics line.
constexpr uint32_t kObject524FrameStatsSwitch = 216, kObject524MeshStatsSwitch = 300;
#undef TW_DRAWING_FIELD

// ViewFrame, the view the drawing routines receive: its viewport; the mirror sign (exactly
// -1.0 exchanges the first and third corner of every triangle); the normal and distance of
// the view frame's own plane (a distance equal to zero switches that clip stage off); the
// view's CoordsFrame and the second frame of environment-mapped texture coordinates; the
// screen size in pixels (i32 and f32), centre and half size; the projection factor; the
// slopes of the left, top, right and bottom side planes.
constexpr uint32_t kViewViewport = 0, kViewMirrorSign = 32, kViewPlaneNormal = 36, kViewPlaneDistance = 48,
                   kViewCoords = 52, kViewEnvironmentCoords = 100, kViewPixelWidth = 168, kViewPixelHeight = 172,
                   kViewWidth = 184, kViewHeight = 188, kViewCentreX = 192, kViewCentreY = 196,
                   kViewHalfWidth = 200, kViewHalfHeight = 204, kViewProjection = 220, kViewLeftSlope = 236,
                   kViewTopSlope = 240, kViewRightSlope = 244, kViewBottomSlope = 248;

// FrameViewport, the record at the view's +0: the viewing actor (its f32 +1400 the field of
// view, its i32 +2524 the show mode), the canvas, the render interface, and two words handed
// unchanged to the texture objects' slots 88 and 124.
constexpr uint32_t kViewportActor = 48, kViewportCanvas = 84, kViewportRender = 92, kViewportTextureWordA = 200,
                   kViewportTextureWordB = 204;
constexpr uint32_t kViewerFieldOfView = 1400, kViewerShowMode = 2524;

// RenderInterface: +44 non-zero when actor_mesh_draw draws no mesh itself; +80 the sort flag
// (non-zero: visible triangles and sprites are drawn far to near). Its virtual slots, by
// index (the byte offset over 4), every one a this-call that removes its arguments:
//   132 (view, TextureDrawInfo, list of RenderVertex pointers, count, flags, extra): a convex polygon
//   136 (view, list, count, flags): the alternative polygon draw
//   148 (view, colour, 0, first point, second point): one line between two 3-D points
//   152 (view, colour, 0, first point, second point): one line in screen coordinates
//   164 (view, colour as four f32 by value, 2, 12-byte points, segments): consecutive point pairs
//   340 (view, CoordsFrame): the frame of the draws that follow
//   372 (vertex buffer object), 376 (address of {vertex buffer object, 0}), 380 (index buffer object): bindings
//   392 (primitive type, four TextureDrawInfo pointers, flags, 0, vertex count, first index,
//        primitive count, blend mode, blend, extra): indexed primitives from the bound buffers
constexpr uint32_t kRenderNoMeshes = 44, kRenderSortFlag = 80;
constexpr uint32_t kRenderPolygonSlot = 132 / 4, kRenderPolygonAlternateSlot = 136 / 4, kRenderLineSlot = 148 / 4,
                   kRenderScreenLineSlot = 152 / 4, kRenderSegmentsSlot = 164 / 4, kRenderSetFrameSlot = 340 / 4,
                   kRenderBindVerticesSlot = 372 / 4, kRenderBindStreamSlot = 376 / 4,
                   kRenderBindIndicesSlot = 380 / 4, kRenderIndexedSlot = 392 / 4;

// CanvasObject: the drawing region's origin and extent, the text position, the drawing
// colour (bytes blue, green, red, alpha), a word for the text output, and the object whose
// i32 +172 bounds the text position. Slots:
//   100 (texture object, x, y, width, height, draw tag, depth, colour as four f32 by value,
//        four f32 by value, flags): one textured rectangle at screen position x, y
//   112 (the canvas itself, a word, 0, format text, values ...): one formatted line at the
//        text position; variadic, the caller removes the arguments
constexpr uint32_t kCanvasOriginX = 52, kCanvasOriginY = 56, kCanvasExtentX = 60, kCanvasExtentY = 64,
                   kCanvasTextX = 68, kCanvasTextY = 72, kCanvasColour = 88, kCanvasTextWord = 104,
                   kCanvasTextBound = 124, kCanvasTextBoundLimit = 172;
constexpr uint32_t kCanvasSpriteSlot = 100 / 4, kCanvasPrintSlot = 112 / 4;

// TextureObject: width and height, flags added to a sprite's flags, the next frame of an
// animation ring, the frame to use in its place (0: itself). Slots:
//   124 (viewport +200, viewport +204): brings the texture up to date for the view
//   88 (TextureDrawInfo, viewport +200, viewport +204, a fourth value, the RenderInterface): fills the info
//   92 (TextureDrawInfo): releases what slot 88 set up
constexpr uint32_t kTextureWidth = 52, kTextureHeight = 56, kTextureDrawFlags = 140, kTextureNextFrame = 152,
                   kTextureStandIn = 156;
constexpr uint32_t kTextureUpdateSlot = 124 / 4, kTextureFillInfoSlot = 88 / 4, kTextureReleaseInfoSlot = 92 / 4;

// The vertex lighting object, whose address is held at vertex_lighting_object. Slots:
//   0 (): set-up when the drawing object is created; 4 (): release at teardown
//   8 (view, three words of the drawer's arguments, the actor's location and 0.0 as four f32
//      by value): prepares one actor; returns flags the drawer ORs into its drawing flags
//   36 (four-f32 buffer, RenderVertex, flags), 40 (the same): eax = the address of four f32,
//      the vertex's first or second lit colour
//   32 (one word): ends the lighting of one actor
constexpr uint32_t kVertexLightingObject = 0x29b060;
constexpr uint32_t kLightingSetUpSlot = 0, kLightingReleaseSlot = 4 / 4, kLightingPrepareSlot = 8 / 4,
                   kLightingColourSlot = 36 / 4, kLightingSecondColourSlot = 40 / 4, kLightingEndSlot = 32 / 4;

// Globals the mesh drawers share: the wire segments pending in mesh_wire_points (a DynArray
// of 12-byte points), the texture objects and draw informations of the mesh's 16 texture
// slots, the fallback texture's draw information, the texture coordinates' scales and the
// colour of the vertex sprites (three f32).
constexpr uint32_t kMeshWireSegmentCount = 0x46b170, kMeshTextureObjects = 0x46b178,
                   kMeshTextureVScale = 0x46b1b8, kMeshTextureUScale = 0x46b1bc, kMeshTextureInfos = 0x46b1c0,
                   kMeshDefaultTextureInfo = 0x46bb40, kMeshSpriteColour = 0x46bbd8, kMeshWirePoints = 0x46bbe4;
constexpr uint32_t kMeshTextureSlots = 16;
static_assert(kMeshTextureInfos + kMeshTextureSlots * kTextureInfoBytes == kMeshDefaultTextureInfo);

// The global MemoryStack {top, end, chunk size, top chunk}: every mesh drawer marks it on
// entry and releases it on every exit; its vertex arrays and the clip vertices live there.
constexpr uint32_t kGlobalMemoryStack = lighting::kGlobalMemStack;

// The drawing object's singleton, and the memory the drawing of meshes and views shares,
// which the drawing object's set-up creates and its teardown releases: the memory stacks
// beside the global one (zone rows, later draw items, polygon blocks, actor records and
// node items on the second; view frames and their row span tables on the view stack; the
// projected vertices of polygon building on the vertex stack), the NodeItemLists table (a
// zeroed 1 MB block) and the two per-frame tables of view_frame_tree_pass. The switch that
// skips polygon_scan_rows' coverage rejection (the mirror of +324).
constexpr uint32_t kDrawingObjectGlobal = 0x4753fc;
constexpr uint32_t kSecondMemoryStack = lighting::kGeometryMemStack, kViewMemoryStack = 0x44dc00,
                   kVertexMemoryStack = 0x4753ac;
constexpr uint32_t kNodeItemLists = 0x4753a0, kFrameTableA = 0x4753f0, kFrameTableB = 0x4753f4;
constexpr uint32_t kNoCoverageRejection = 0x4753c8;

// Image constants: the unit and the zero of the clamps and sign tests (f32), the double
// zero of the triangle stage's comparisons.
constexpr uint32_t kUnit = 0x22f1d4, kZero = 0x22a038, kZeroDouble = 0x2311d0;

// An f32 of guest memory (a field or an image constant), widened: the drawing evaluates in
// double between its f32 stores.
inline double Float(uint32_t a) { return ReadF32(a); }
inline float FloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// The fast-math tables (float_tables_init fills them before any drawing) are read through
// the world-lighting readers: lighting::SqrtByTableBits and lighting::RsqrtByTable.

// The conversion of a value to an i32 under the rounding mode of the guest's control word
// (0x80000000 out of range), as the drawing code's FIST stores convert.
inline uint32_t x87_round_to_int32(const GuestContext* ctx, double v) { return FpuToInt32(ctx, v); }

// ---- the Object2004 and plain-mesh drawers ----
// What object2004_mesh_draw and actor_mesh_draw share: the actor's and the mesh instance's
// fields, the wire-point buffer's fields, the global mask and the identity frame, and the
// steps both carry in line (the memory-stack release, the wire colour, the sizing of the
// wire points, the wire loop and its hand-overs, the projection of a vertex, the lit path's
// end); and the name funclet the Object2004 and Object492 drawers share.

// ActorRecord fields: the owner; the location; the byte whose bit 0x08 chooses the wire
// colour; the style byte (5 scales the per-corner values); the default texture; the mesh
// object and the second drawable object; the MeshInstanceRecord (object2004 meshes); the
// sprite scale; the per-corner scale; the brightness and normal-push bytes (128 no push);
// the drawing flags; the eight sprite slot textures; the two objects whose +1228 may hold
// a fallback texture.
constexpr uint32_t kActorOwner = 460, kActorLocation = 620, kActorWireByte = 748, kActorStyle = 757,
                   kActorDefaultTexture = 764, kActorMesh = 772, kActorSecondDrawable = 780, kActorInstance = 788,
                   kActorSpriteScale = 824, kActorCornerScale = 852, kActorBrightness = 900,
                   kActorNormalPush = 901, kActorDrawFlags = 916, kActorSpriteSlots = 944,
                   kActorFallbackA = 540, kActorFallbackB = 504, kFallbackTexture = 1228;
constexpr uint32_t kActorWireColourBit = 0x08, kNoNormalPush = 128, kCornerScaleStyle = 5;
// ActorRecord +916: draw sprites at the vertices, a frame per sprite, call the hook.
constexpr uint32_t kDrawSprites = 0x10, kSpriteFrames = 0x20, kDrawHook = 0x200;
// Drawing flags: triangle_tessellate_draw never subdivides; a sprite's own flag.
constexpr uint32_t kNeverSubdivide = 0x4000, kSpriteFlag = 0x100;
constexpr uint32_t kSpriteSlotCount = 8;

// The show modes that draw wireframes: 1, and 13 to 15.
inline bool WireShowMode(uint32_t mode) { return mode == 1 || mode - 13 < 3; }

// The global mask (the level of detail's and the lit path's) and the identity CoordsFrame.
constexpr uint32_t kGlobalMask = 0x2c512c, kIdentityFrame = 0x2c51a8, kCoordsFrameBytes = 48;
// The wire points' count and max.
constexpr uint32_t kMeshWireCount = kMeshWirePoints + 4, kMeshWireMax = kMeshWirePoints + 8;
constexpr uint32_t kWirePointBytes = 12, kWireSegmentBytes = 24;

// The global memory stack's top chunk, and the release of a mark {top, top chunk}: chunks
// above the marked one given back, then the top restored.
constexpr uint32_t kGlobalStackTopChunk = kGlobalMemoryStack + lighting::kStackTopChunk;
inline void ReleaseGlobalMark(GuestContext* ctx, uint32_t top, uint32_t chunk, uint32_t release_return) {
    if (Read32(kGlobalStackTopChunk) != chunk)
        CallThiscall(ctx, release_return, mem_stack_release_to, kGlobalMemoryStack, chunk);
    Write32(kGlobalMemoryStack + lighting::kStackTop, top);
}

// The wire colour (four f32 at `colour`): (0.2, 0.8, 0.1, 0.0) when the actor's +748 has
// bit 0x08, else (0.6, 0.4, 0.1, 0.0). The values are the drawers' own, not image data.
inline void WriteWireColour(uint32_t actor, uint32_t colour) {
    const bool marked = (Read8(actor + kActorWireByte) & kActorWireColourBit) != 0;
    WriteF32(colour, marked ? 0.2f : 0.6f);
    WriteF32(colour + 4, marked ? 0.8f : 0.4f);
    WriteF32(colour + 8, 0.1f);
    WriteF32(colour + 12, 0.0f);
}

// The wire points sized for n points: the count raised to n when below it (signed), and
// when n passes the max, max = n + 3n/8 + 32 and the storage reallocated. It never shrinks.
inline void SizeWirePoints(GuestContext* ctx, uint32_t n, uint32_t realloc_return) {
    if (S32(Read32(kMeshWireCount)) >= S32(n)) return;
    Write32(kMeshWireCount, n);
    if (S32(n) > S32(Read32(kMeshWireMax))) {
        Write32(kMeshWireMax, n + static_cast<uint32_t>(S32(3 * n) / 8) + 32);
        CallThiscall(ctx, realloc_return, dyn_array_realloc, kMeshWirePoints, kWirePointBytes);
    }
}

// Segment `segment` of the wire points: the start's position, then the end's, as words.
inline void WriteWireSegment(uint32_t segment, uint32_t start, uint32_t end) {
    const uint32_t at = Read32(kMeshWirePoints) + kWireSegmentBytes * segment;
    CopyWords(at, start, 3);
    CopyWords(at + kWirePointBytes, end, 3);
}

// The hand-over of `segments` wire segments: the render interface's slot 164 with (view,
// the colour by value, 2, the points, segments).
inline void HandOverWire(GuestContext* ctx, uint32_t view, uint32_t colour, uint32_t segments, uint32_t ret) {
    const uint32_t render = Read32(Read32(view + kViewViewport) + kViewportRender);
    CallThiscall(ctx, ret, VirtualTarget(render, kRenderSegmentsSlot), render, view, Read32(colour),
                 Read32(colour + 4), Read32(colour + 8), Read32(colour + 12), 2u, Read32(kMeshWirePoints),
                 segments);
}

// The wire loop both drawers carry in line: each triangle's three edges (2-0, 0-1, 1-2) as
// segments, the pending ones handed over whenever `batch` of them wait before the next is
// stored and once more at the end, their count kept at kMeshWireSegmentCount after every
// store. `triangle_count()` is read again before each triangle, `triangle(k)` gives the
// address of triangle k and `corner(triangle, j)` the vertex of its corner j.
template <class Count, class TriangleAt, class CornerOf>
inline void DrawWireEdges(GuestContext* ctx, uint32_t view, uint32_t colour, uint32_t batch, Count triangle_count,
                          TriangleAt triangle, CornerOf corner, uint32_t batch_return, uint32_t last_return) {
    uint32_t pending = 0;
    for (uint32_t k = 0; S32(k) < S32(triangle_count()); ++k) {
        const uint32_t t = triangle(k);
        uint32_t start = corner(t, 2);
        for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t end = corner(t, j);
            if (S32(pending) >= S32(batch)) {
                HandOverWire(ctx, view, colour, pending, batch_return);
                pending = 0;
            }
            WriteWireSegment(pending, start, end);
            start = end;
            Write32(kMeshWireSegmentCount, ++pending);
        }
        YieldCheck(ctx);
    }
    if (S32(pending) > 0) HandOverWire(ctx, view, colour, pending, last_return);
}

// The end both lit paths carry in line: the lighting object's end with the mesh's word,
// the draw information of every texture slot that holds a texture released (the count at
// `texture_count` read before each), then the default texture's (read from its frame slot
// after the loop).
inline void EndLitDrawing(GuestContext* ctx, uint32_t lighting_word, uint32_t texture_count, uint32_t default_slot,
                          uint32_t end_return, uint32_t release_return, uint32_t default_return) {
    const uint32_t lighting = Read32(kVertexLightingObject);
    CallThiscall(ctx, end_return, VirtualTarget(lighting, kLightingEndSlot), lighting, lighting_word);
    for (uint32_t i = 0; S32(i) < S32(Read32(texture_count)); ++i) {
        const uint32_t texture = Read32(kMeshTextureObjects + 4 * i);
        if (texture != 0)
            CallThiscall(ctx, release_return, VirtualTarget(texture, kTextureReleaseInfoSlot), texture,
                         kMeshTextureInfos + kTextureInfoBytes * i);
        YieldCheck(ctx);
    }
    const uint32_t fallback = Read32(default_slot);
    CallThiscall(ctx, default_return, VirtualTarget(fallback, kTextureReleaseInfoSlot), fallback,
                 kMeshDefaultTextureInfo);
}

// The projection of a vertex in line, as float_transform_helper_14f470 projects it: the
// factor over the depth, the screen position from the unrounded factor, the row rounded
// under the control word from the stored screen y less the constant at 0x297a4c.
constexpr uint32_t kRowBias = 0x297a4c;
inline void ProjectVertex(const GuestContext* ctx, uint32_t vertex, uint32_t view) {
    const double factor = Float(view + kViewProjection) / Float(vertex + kVertexZ);
    WriteF32(vertex + kVertexProjection, static_cast<float>(factor));
    WriteF32(vertex + kVertexScreenX, static_cast<float>(Float(view + kViewCentreX) + Float(vertex) * factor));
    WriteF32(vertex + kVertexScreenY,
             static_cast<float>(Float(view + kViewCentreY) + Float(vertex + kVertexY) * factor));
    // tree-check f32-store-reloaded: "row = (stored screen y − f32 at 0x297a4c) converted to i32", as "v +24 = v +20 - (f32 at guest 0x297a4c)"
    Write32(vertex + kVertexScreenRow, FpuToInt32(ctx, Float(vertex + kVertexScreenY) - Float(kRowBias)));
}

// The guard's texts of both drawers: the file of their assertions and the line text of a
// full name.
constexpr uint32_t kMeshAssertFile = 0x25c33c, kTextureCountExpression = 0x25c4c8;

// The name funclet that ends the guards of the Object2004 and Object492 drawers: the
// routine's name, then the full name of the actor's mesh object (the actor argument at
// ebp + ArgActor, then its +772) with the format 0x22a69c, then the rethrow. Its layout is
// the object form's (two pops after the name entry, the push of 0, the call) with the slot's
// 3-byte load replaced by two loads of 3 and 6 bytes: the full name returns at entry + 0x21,
// the second entry at + 0x2c and the rethrow at + 0x38.
template <uint32_t Entry, uint32_t NameText, uint32_t ArgActor>
[[noreturn]] inline void GuardUnwindActorMeshFunclet(GuestContext* ctx, GuestFunction full_name, GuestFunction append,
                                                     GuestFunction cxx_throw) {
    static_assert(ArgActor <= 127, "the actor argument's load does not fit the funclet's length");
    GuardAppendName(ctx, Entry, NameText, append);
    ctx->esp += 8;
    ctx->eax = Read32(ctx->ebp + ArgActor);
    ctx->ecx = Read32(ctx->eax + kActorMesh);
    Push(ctx, 0);
    Call(ctx, Entry + 0x21, full_name);
    PushArgs(ctx, kGuardFullNameFormat, ctx->eax);
    Call(ctx, Entry + 0x2C, append);
    GuardRethrowInFlight(ctx, Entry + 0x38, cxx_throw);
}

}  // namespace guest::mesh_drawing

// The Object492 mesh drawer: one actor's mesh of the Object492 family (an Object492 or its
// subclass Object716) for one view. The level of detail from the actor's depth, the mesh's
// vertices on the global memory stack, the morph of the vertices about to be dropped, the
// outcodes and the sprite colour; then one of four roads: the debug lines (bone lines,
// triangle edges, extra edges, vertex crosses), the vertex sprites, or the triangle pass
// (wedge cache, face normals, back-face culling, depth keys and sort) followed by the
// textures, the lighting and the submission to the triangle stage; the statistics line of
// the mesh road. Also the file's eight-byte array destructor.
//
// The frame below the guard's registration (the guard fixes only its four catch and copy
// slots), the registers the secondary entry starts from, the addresses of the two divisions
// and the return addresses of the funclet calls that no description gives are chosen here,
// each inside the routine. Floats combine at x87 precision (double here) and round to f32 where the guest
// stores or pushes them. Comparisons with the zero and the unit read the image's constants;
// zeros and colours that are only stored are plain words.
//
// Where the mesh's tables do not keep to what the drawing relies on, the drawing stays sound:
// a triangle whose wedge or vertex index lies outside its array, or whose collapse walk runs
// 65,536 steps without reaching a kept vertex, is not drawn (one line in the log for a walk);
// a material whose texture index is not one of the mesh's textures draws none of its
// triangles; a morph share above the unit moves no vertex before the first kept one; a frame
// chain of a sprite texture is counted for at most 65,536 steps (one line in the log). The
// statistics line's colour word gets 0 in its fourth byte.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/game/mesh_drawing/mesh_drawing.h"
#include "platform/log.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13470, math_tan);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x136f0, mem_sort);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x658a0, dyn_array_destroy_elem4_e_658a0);
GUEST_EXTERN(0xf8960, class_link_object716);
GUEST_EXTERN(0xfbf10, class_register_object716);
GUEST_EXTERN(0x14f4e0, point_clip_outcode);
GUEST_EXTERN(0x14f940, pointer_array_sort_by_f32_8);
GUEST_EXTERN(0x150660, triangle_tessellate_draw);
GUEST_EXTERN(0x1500a0, dyn_array_destroy_elem8_1500a0);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

// ---- the eight-byte array destructor ----

namespace guest {
namespace {
// Its line 503 checks the count against max (count equal to max passes).
constexpr DestructorSite kDestroy8 = [] {
    DestructorSite site = ArrayHeaderDestructorSite(8, 0x1a5168, 0x1500a0);
    site.checks_max = true;
    return site;
}();
}  // namespace
}  // namespace guest

// this-call, plain ret: asserts 0 <= count <= max (lines 502, 503), removes every element,
// frees the storage and leaves data, max and count 0.
GUEST_FUNCTION(0x1500a0, dyn_array_destroy_elem8_1500a0) { DynArrayDestructorBody(ctx, kDestroy8, kFromStart); }

// ---- the mesh drawer ----

namespace guest {
namespace {
using namespace mesh_drawing;

constexpr uint32_t kRoutine = 0x150f30, kFrameHandler = 0x1a51a0;
// The try states: the body, the two local arrays alive, the wedge cache being destroyed, the
// animation lookup of the statistics line.
constexpr int32_t kStateBody = 0, kStateCacheDestroy = 1, kStateArrays = 2, kStateAnimation = 3;

// The arguments (ebp + n): the view, the actor, the lighting's word, the draw tag, the view
// frame, the lighting's two other words and the drawing flags (changed in place).
constexpr uint32_t kArgView = 8, kArgActor = 12, kArgLighting3 = 16, kArgDrawTag = 20, kArgFrame = 28,
                   kArgLighting7 = 32, kArgLighting8 = 36, kArgFlags = 40;
constexpr uint32_t kArgumentBytes = 36;

// The frame (ebp - n). The guard's catch and copy slots are fixed: the routine's at ebp-368
// and ebp-336, the animation lookup's at ebp-56 and ebp-316. Around them: the drawing object,
// the viewport and the mesh; the counts N and n (the mesh lowers n through its address), the
// level of detail's target (f32) and first morphed index m; the switches of the call; the key
// point of the near sort key; the outcode mask; the vertex array, its kept vertices and the
// extra vertex count; the memory stack's mark; the wedge cache and the visible list
// (DynArrays); the actor's location in the view; the default texture; the normal push; the
// corner array of the triangle stage; the lighting's two buffers; the line colour and the
// two points of a vertex cross; the text of the statistics line at the bottom.
constexpr uint32_t kThis = 0x14, kViewport = 0x18, kMesh = 0x1c, kCountN = 0x20, kCount = 0x24, kTarget = 0x28,
                   kMorphFirst = 0x2c, kMorph = 0x30, kReduced = 0x34, kInnerCatch = 0x38, kWire = 0x3c,
                   kIs716 = 0x40, kSort = 0x44, kFar = 0x48, kKeyPoint = 0x54, kMask = 0x58, kKept = 0x5c,
                   kArray = 0x60, kExtraCount = 0x64, kMarkTop = 0x68, kMarkChunk = 0x6c, kWedgeCache = 0x78,
                   kVisible = 0x84, kLocation = 0x90, kDefaultTexture = 0x94, kPushAmount = 0x98, kPush = 0x9c,
                   kCorners = 0xb4, kLitFirst = 0xc4, kLitSecond = 0xd4, kLineColour = 0xe4, kCrossFirst = 0xf0,
                   kCrossSecond = 0xfc, kInnerThrow = 0x13c, kThrow = 0x150, kCatch = 0x170, kText = 0x980;
constexpr uint32_t kLocals = kText - 0xc;
static_assert(kInnerCatch == 56 && kInnerThrow == 316 && kThrow == 336 && kCatch == 368);

// A DynArray in the frame: data, count, max.
constexpr uint32_t kArrayData = 0, kArrayCount = 4, kArrayMax = 8;

// The drawing object's debug switch (the others are in the shared header).
constexpr uint32_t kAlwaysDebug = __builtin_offsetof(Object524, always_debug);

// Actor fields (those the drawers share are in mesh_drawing.h).
constexpr uint32_t kActorNameIndex = 32, kActorClass = 36, kActorFlags40 = 40, kActorAnimations = 296,
                   kActorProgress = 480, kActorWireFlags = 748, kActorScale = 824, kActorColourScale = 852;
constexpr uint32_t kReportOwner = 0x40, kSpriteRoad = 0x10, kSpriteFrames = 0x20, kGreenWire = 0x08;
// The reported actor's fields for the statistics line.
constexpr uint32_t kReportPosition = 72, kReportRate = 100, kReportName = 132, kReportValue192 = 192;
// A class record's default values (data, count).
constexpr uint32_t kClassDefaults = 1240, kClassDefaultsCount = 1244;

// Object492 fields and virtual slots (index = byte offset / 4).
constexpr uint32_t kMeshClass = 36, kMeshTextureCount = 252, kMeshVertexCollapse = 360, kMeshDistanceLod = 364,
                   kMeshTriangleLevels = 372, kMeshTriangles = 384, kMeshTriangleCount = 388,
                   kMeshWedgeCollapse = 396, kMeshWedges = 408, kMeshWedgeCount = 412, kMeshMaterials = 420,
                   kMeshExtraTriangles = 432, kMeshExtraTriangleCount = 436, kMeshVertexCount = 444,
                   kMeshExtraVertexCount = 448, kMeshLodNumerator = 452, kMeshLodDivisor = 456,
                   kMeshMinimumCount = 460, kMeshMorphShare = 464, kMeshDepthBias = 468;
constexpr uint32_t kMeshAnimationSlot = 116 / 4, kMeshTextureSlot = 128 / 4, kMeshFillSlot = 148 / 4;
// Object716 fields.
constexpr uint32_t kBonePoints = 624, kBoneCount = 628, kBoneParents = 636, kInfluenceCounts = 648,
                   kHasInfluenceCounts = 652, kBoneLinesCopy = 660, kVertexMarksCopy = 664;
constexpr ClassRef kObject716Class{0x448fa0, 0xfbf10, 0xf8960, 0, 0x230498};
// Triangles (8 bytes: three wedge indices, the material), extra triangles (three vertex
// indices), materials (12 bytes: flags, texture index), wedges (vertex, u, v).
constexpr uint32_t kTriangleBytes = 8, kTriangleMaterial = 6, kMaterialBytes = 12, kMaterialTexture = 4;
constexpr uint32_t kDefaultTextureFlag = 0x10, kTwoSided = 0x100;
// The animation record's frame count; the object at actor +296: its slot 88 gives one.
constexpr uint32_t kAnimationFrames = 12, kAnimationLookupSlot = 88 / 4;

// Drawing flags: never subdivide; the tint of the sprite colour (with the global mask).
constexpr uint32_t kNoSubdivision = 0x4000, kTint = 0x02000000;
// -1.0, the mark of a vertex used by a collected triangle and the mirror sign.
constexpr uint32_t kMinusOne = 0xBF800000u, kPlainOne = 0x3F800000u, kNoNormalPush = 128;

// Globals: the Object716 class, the identity frame, the global mask, the bone colour
// counter, the fresh random table, the name table.
constexpr uint32_t kIdentityFrame = 0x2c51a8, kGlobalMask = 0x2c512c, kBoneColourCounter = 0x46bc90,
                   kFreshRandoms = 0x46c498, kNameTable = 0x381030;
constexpr uint32_t kFrameWords = 12;

// Image constants: the field of view's scale (f64); the count, width and final terms of the
// level of detail; the byte scale (brightness and texture coordinates) and the half factor
// (brightness term and sprite centring); the tint; the normal's bias; the normal push; the row
// bias; the sprite slot factor; the bone colour offset; the statistics line's two factors.
constexpr uint32_t kFovScale = 0x245818, kCountScale = 0x2502e0, kCountOffset = 0x247544, kWidthScale = 0x25c538,
                   kWidthOffset = 0x2557fc, kFinalFactor = 0x25c534, kByteScale = 0x23f7b8, kHalf = 0x22f334,
                   kTintScale = 0x2501a0, kTintOffset = 0x2520a0, kNormalBias = 0x2456ec, kPushScale = 0x251b30,
                   kPushOffset = 0x23fc60, kRowBias = 0x297a4c, kSlotFactor = 0x2557f8, kBoneColourOffset = 0x247548,
                   kStatsFactorA = 0x296428, kStatsFactorB = 0x22a3ec;
// Texts: the routine's and the animation lookup's names, the statistics line's formats, the
// assertions' expressions and files.
constexpr uint32_t kRoutineName = 0x25c36c, kAnimationName = 0x25c4b0, kFirstFormat = 0x25c438,
                   kSecondFormat = 0x25c3a8, kPrintFormat = 0x25c398, kTexturesExpression = 0x25c4c8,
                   kSpriteExpression = 0x25c4f8, kDrawFile = 0x25c508, kDefaultsExpression = 0x24be04,
                   kDefaultsFile = 0x229c20;
constexpr uint32_t kPairCompare = 0x14f320;   // triangle_sort_entry_compare, larger key first

// A walk along a collapse or frame chain that has not ended after this many steps never will.
constexpr uint32_t kWalkLimit = 65536;

uint32_t Local(const GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
double LocalFloat(const GuestContext* ctx, uint32_t n) { return ReadF32(ctx->ebp - n); }
void SetLocal(const GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }
uint32_t Argument(const GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp + n); }
uint32_t Kept(const GuestContext* ctx, uint32_t i) { return Local(ctx, kKept) + kVertexBytes * i; }
uint32_t Viewport(const GuestContext* ctx) { return Local(ctx, kViewport); }
uint32_t Render(const GuestContext* ctx) { return Read32(Viewport(ctx) + kViewportRender); }
double Round32(double v) { return static_cast<float>(v); }
void WriteZeros(uint32_t at, uint32_t words) {
    for (uint32_t k = 0; k < words; ++k) Write32(at + 4 * k, 0);
}
// An i32 index or count below another, both signed.
bool Below(uint32_t a, uint32_t b) { return S32(a) < S32(b); }
// An array grown past its max: count + 3 count / 8 + 32 (signed division).
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }
// The text of a name index.
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameTable) + 4 * index) + 12; }

// A this-call through one of an object's virtual slots; the callee removes the arguments.
template <class... A>
void Virtual(GuestContext* ctx, uint32_t return_address, uint32_t object, uint32_t slot, A... args) {
    CallThiscall(ctx, return_address, VirtualTarget(object, slot), object, static_cast<uint32_t>(args)...);
}

// The release of every road: back to the chunk and the top of the entry's mark.
void ReleaseStack(GuestContext* ctx, uint32_t return_address) {
    const uint32_t chunk = Local(ctx, kMarkChunk);
    if (Read32(kGlobalMemoryStack + lighting::kStackTopChunk) != chunk)
        CallThiscall(ctx, return_address, mem_stack_release_to, kGlobalMemoryStack, chunk);
    Write32(kGlobalMemoryStack + lighting::kStackTop, Local(ctx, kMarkTop));
}

// The projection of a vertex inside every side plane, as float_transform_helper_14f470
// projects (the drawers repeat it in line): the factor stored at +28, screen x and y from the
// quotient itself, the row from the stored screen y.
void Project(const GuestContext* ctx, uint32_t v) { ProjectVertex(ctx, v, Argument(ctx, kArgView)); }

// ---- set-up ----

// The level of detail: the count n the distance grants, at most N.
void LevelOfDetail(GuestContext* ctx) {
    const uint32_t self = Local(ctx, kThis), mesh = Local(ctx, kMesh), actor = Argument(ctx, kArgActor),
                   view = Argument(ctx, kArgView), count_n = Local(ctx, kCountN);
    SetLocal(ctx, kReduced, 1);
    const uint32_t mode = Read32(self + kObject524LodMode492);
    SetLocal(ctx, kMorph, (mode & 1) != 0 && Float(mesh + kMeshMorphShare) > Float(kZero) ? 1 : 0);
    const uint32_t viewer = Read32(Viewport(ctx) + kViewportActor);
    CallCdecl(ctx, 0x151048, math_tan, F32Word(Float(viewer + kViewerFieldOfView) * ReadF64(kFovScale)));
    // tree-check f32-rounding-unstored: fov = math_tan of the angle, stored as f32
    double fov = Round32(FpuPop(ctx));
    if (S32(mode) >= 3) fov = 1.0;   // a plain 1.0: the description names the unit for other uses
    // tree-check f32-rounding-unstored: countTerm is stored as f32
    const double count_term = Round32(S32(count_n) * Float(kCountScale) + Float(kCountOffset));
    // tree-check f32-rounding-unstored: widthTerm is stored as f32
    const double width_term = Round32(Float(view + kViewWidth) * Float(kWidthScale) + Float(kWidthOffset));
    CallCdecl(ctx, 0x1510ad, vector3_transform_point_by_coords48, Argument(ctx, kArgFrame), actor + kActorLocation,
              ctx->ebp - kLocation);
    double depth = Float(ctx->ebp - kLocation + 8) - Float(mesh + kMeshDepthBias);
    if (depth <= Float(kUnit)) depth = Float(kUnit);   // a NaN stays
    const double divisor = Float(self + kObject524LodFactorB) * Float(self + kObject524LodFactorA) * depth *
                           count_term * fov * Float(mesh + kMeshLodDivisor);
    double factor = Float(actor + kActorScale) / divisor * Float(mesh + kMeshLodNumerator) * width_term *
                    Float(kFinalFactor);
    if (mode == 0) {
        const double fixed = Float(self + kObject524FixedFactor);
        factor = fixed != Float(kZero) ? fixed : Float(kUnit);
    }
    // A non-finite target stays so: n is then 0x80000000, as the guest converts it.
    double target = factor * S32(count_n);
    const double minimum = Round32(S32(Read32(mesh + kMeshMinimumCount)));
    if (target < minimum) target = minimum;
    // tree-check f32-store-reloaded: "target = max(factor x N, (f32) mesh +460), stored as f32; n = target rounded to i32"
    WriteF32(ctx->ebp - kTarget, static_cast<float>(target));
    uint32_t n = x87_round_to_int32(ctx, LocalFloat(ctx, kTarget));
    if (S32(n) > S32(count_n)) n = count_n;
    SetLocal(ctx, kCount, n);
}

// The morph of the vertices m + 1 .. n - 1 towards the vertex each collapses into.
void MorphVertices(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), n = Local(ctx, kCount);
    const double target = LocalFloat(ctx, kTarget), share = Float(mesh + kMeshMorphShare), unit = Float(kUnit);
    const uint32_t m = x87_round_to_int32(ctx, (unit - share) * target);
    SetLocal(ctx, kMorphFirst, m);
    if (S32(m) >= S32(n)) {
        SetLocal(ctx, kMorph, 0);
        return;
    }
    const double g = unit / (target * share);
    const uint32_t collapse = Read32(mesh + kMeshVertexCollapse);
    // A share above the unit makes m negative; the vertices before the first kept one are not
    // the mesh's to move, so the walk stops at index 0.
    for (uint32_t i = n - 1; S32(i) > S32(m) && S32(i) >= 0; --i) {
        double t = static_cast<double>(S32(i - m)) * g;
        if (t > unit) t = unit;
        const uint32_t v = Kept(ctx, i), p = Read16(collapse + 2 * i);
        if (p == 0) {
            Write32(v + kVertexU, Read32(kZero));
        } else {
            const uint32_t to = Kept(ctx, p);
            for (uint32_t k = 0; k < 12; k += 4)
                WriteF32(v + k, static_cast<float>(Float(v + k) + (Float(to + k) - Float(v + k)) * t));
            WriteF32(v + kVertexU, static_cast<float>(t));
        }
        YieldCheck(ctx);
    }
}

// Steps 1 to 9: everything before the choice of road.
void SetUp(GuestContext* ctx) {
    const uint32_t self = ctx->ecx, view = Argument(ctx, kArgView), actor = Argument(ctx, kArgActor);
    SetLocal(ctx, kThis, self);
    SetLocal(ctx, kMarkTop, Read32(kGlobalMemoryStack + lighting::kStackTop));
    SetLocal(ctx, kMarkChunk, Read32(kGlobalMemoryStack + lighting::kStackTopChunk));
    Write32(ctx->ebp + kArgFlags, Argument(ctx, kArgFlags) | kNoSubdivision);
    const uint32_t viewport = Read32(view + kViewViewport), mesh = Read32(actor + kActorMesh);
    SetLocal(ctx, kViewport, viewport);
    SetLocal(ctx, kMesh, mesh);
    SetLocal(ctx, kSort, Read32(Read32(viewport + kViewportRender) + kRenderSortFlag));
    SetLocal(ctx, kFar, Read32(actor + kActorOwner) != Read32(viewport + kViewportActor) ? 1 : 0);
    const uint32_t count_n = Read32(mesh + kMeshVertexCount);
    SetLocal(ctx, kCountN, count_n);
    SetLocal(ctx, kCount, count_n);
    WriteF32(ctx->ebp - kTarget, static_cast<float>(S32(count_n)));
    WriteZeros(ctx->ebp - kKeyPoint, 3);
    Write32(ctx->ebp - kKeyPoint + 4, 0xC1000000u);   // (0.0, -8.0, 0.0)
    SetLocal(ctx, kMorphFirst, 0);
    SetLocal(ctx, kMorph, 0);
    SetLocal(ctx, kReduced, 0);
    if (Read32(mesh + kMeshLodDivisor) != 0 && Read32(mesh + kMeshDistanceLod) != 0) LevelOfDetail(ctx);

    const uint32_t show = Read32(Read32(viewport + kViewportActor) + kViewerShowMode);
    const bool wire = Read32(self + kAlwaysDebug) != 0 || show - 13 < 3 || show == 1;
    SetLocal(ctx, kWire, wire ? 1 : 0);
    ClassGetInline(ctx, kObject716Class, 0x1511b6, 0x1511c3);
    const bool is716 = ClassChainHolds(ctx, Read32(mesh + kMeshClass), ctx->eax);
    SetLocal(ctx, kIs716, is716 ? 1 : 0);
    if (is716 && wire) {
        Write32(mesh + kBoneLinesCopy, Read32(self + kObject524BoneLines));
        Write32(mesh + kVertexMarksCopy, Read32(self + kObject524VertexMarks));
    }

    // The vertex array: the extra vertices, then the n kept ones.
    const uint32_t extra = Read32(mesh + kMeshExtraVertexCount);
    SetLocal(ctx, kExtraCount, extra);
    lighting::MemStackPush(ctx, kGlobalMemoryStack, (extra + Local(ctx, kCount)) * kVertexBytes, 8, 0x151253);
    const uint32_t array = ctx->eax;
    SetLocal(ctx, kArray, array);
    SetLocal(ctx, kKept, array + extra * kVertexBytes);
    // The mesh's slot 148 (array, stride, frame by value, actor, &n): world space on the wire road.
    Push(ctx, ctx->ebp - kCount);
    Push(ctx, actor);
    ctx->esp -= 4 * kFrameWords;
    CopyWords(ctx->esp, wire ? kIdentityFrame : Argument(ctx, kArgFrame), kFrameWords);
    Push(ctx, kVertexBytes);
    Push(ctx, array);
    ctx->ecx = mesh;
    Call(ctx, 0x1512ab, VirtualTarget(mesh, kMeshFillSlot));

    if (Local(ctx, kMorph) != 0) MorphVertices(ctx);
    if (Local(ctx, kMorph) == 0 && S32(Local(ctx, kCount)) >= S32(count_n)) SetLocal(ctx, kReduced, 0);

    // Cleared normal groups and the outcodes; the mask of the side planes every kept vertex is outside.
    for (uint32_t j = 0; Below(j, extra); ++j) {
        const uint32_t v = array + kVertexBytes * j;
        WriteZeros(v + kVertexNormal, 4);
        CallThiscall(ctx, 0x15142b, point_clip_outcode, v, view);
        YieldCheck(ctx);
    }
    uint32_t mask = 0x3C;
    for (uint32_t i = 0; Below(i, Local(ctx, kCount)); ++i) {
        const uint32_t v = Kept(ctx, i);
        WriteZeros(v + kVertexNormal, 5);
        CallThiscall(ctx, 0x151492, point_clip_outcode, v, view);
        mask &= Read8(v + kVertexOutcode);
        YieldCheck(ctx);
    }
    SetLocal(ctx, kMask, mask);
}

// The sprite colour: the brightness byte and term, clamped, grey or tinted.
void SpriteColour(const GuestContext* ctx) {
    const uint32_t actor = Argument(ctx, kArgActor);
    double b = Read8(actor + kActorBrightness) * Float(kByteScale) + Float(actor + kActorColourScale) * Float(kHalf);
    if (b < Float(kZero)) {
        b = Float(kZero);
    } else if (!(b < Float(kUnit))) {   // a NaN too
        b = Float(kUnit);
    }
    if (Read32(kGlobalMask) != 0 && (Argument(ctx, kArgFlags) & kTint) != 0) {
        const double c = b * Float(kTintScale);
        WriteF32(kMeshSpriteColour, static_cast<float>(c));
        WriteF32(kMeshSpriteColour + 4, static_cast<float>(c + Float(kTintOffset)));
        WriteF32(kMeshSpriteColour + 8, static_cast<float>(c));
    } else {
        for (uint32_t k = 0; k < 12; k += 4) WriteF32(kMeshSpriteColour + k, static_cast<float>(b));
    }
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// ---- the triangle pass ----

// The visible list's next entry (grown past its max through dyn_array_realloc).
uint32_t AppendVisible(GuestContext* ctx, uint32_t grow_return) {
    const uint32_t list = ctx->ebp - kVisible, count = Read32(list + kArrayCount) + 1;
    Write32(list + kArrayCount, count);
    if (S32(count) > S32(Read32(list + kArrayMax))) {
        Write32(list + kArrayMax, GrownMax(count));
        CallThiscall(ctx, grow_return, dyn_array_realloc, list, kSortEntryBytes);
    }
    return Read32(list + kArrayData) + kSortEntryBytes * (count - 1);
}

// The squared distance of a vertex from the key point.
double KeyDistance(const GuestContext* ctx, uint32_t v) {
    const uint32_t key = ctx->ebp - kKeyPoint;
    const double dx = Float(key) - Float(v), dy = Float(key + 4) - Float(v + 4), dz = Float(key + 8) - Float(v + 8);
    return dx * dx + dy * dy + dz * dz;
}

// The face normal into the three corners' groups; the triangle collected when it is inside
// the view's side planes and faces the view (or is two-sided), with its depth key.
void FaceAndCollect(GuestContext* ctx, uint32_t triangle, const uint32_t (&corner)[3], uint32_t material_flags,
                    uint32_t grow_return) {
    const uint32_t a = corner[0], b = corner[1], c = corner[2];
    const double d1x = Float(c) - Float(a), d1y = Float(c + 4) - Float(a + 4), d1z = Float(c + 8) - Float(a + 8);
    const double d2x = Float(a) - Float(b), d2y = Float(a + 4) - Float(b + 4), d2z = Float(a + 8) - Float(b + 8);
    // tree-check f32-rounding-unstored: each component of n is stored as f32
    const float nx = static_cast<float>(d2y * d1z - d2z * d1y), ny = static_cast<float>(d2z * d1x - d2x * d1z),
                // tree-check f32-rounding-unstored: each component of n is stored as f32
                nz = static_cast<float>(d2x * d1y - d2y * d1x);
    const float length = static_cast<float>(static_cast<double>(nx) * nx + static_cast<double>(ny) * ny +
                                            static_cast<double>(nz) * nz + Float(kNormalBias));
    // tree-check f32-rounding-unstored: r stands for 1 / sqrt(L), stored as f32
    const double r = static_cast<float>(lighting::RsqrtByTable(F32Word(length)));
    // tree-check f32-rounding-unstored: n = n x r, each component stored as f32
    const double ux = static_cast<float>(nx * r), uy = static_cast<float>(ny * r), uz = static_cast<float>(nz * r);
    for (uint32_t v : corner) {
        const uint32_t group = v + kVertexNormal;
        WriteF32(group, static_cast<float>(Float(group) + ux));
        WriteF32(group + 4, static_cast<float>(Float(group + 4) + uy));
        WriteF32(group + 8, static_cast<float>(Float(group + 8) + uz));
    }
    if ((Read8(a + kVertexOutcode) & Read8(b + kVertexOutcode) & Read8(c + kVertexOutcode)) != 0) return;
    if ((material_flags & kTwoSided) == 0) {
        const double s = (ux * Float(a) + uz * Float(a + 8) + uy * Float(a + 4)) *
                         Float(Argument(ctx, kArgView) + kViewMirrorSign);
        if (!(s < Float(kZero))) return;   // a NaN is not collected
    }
    for (uint32_t v : corner) Write32(v + kVertexColour, kMinusOne);
    const uint32_t entry = AppendVisible(ctx, grow_return);
    Write32(entry + kSortEntryTriangle, triangle);
    if (Local(ctx, kSort) == 0) return;
    const double key = Local(ctx, kFar) != 0
                           ? Float(a + kVertexZ) + Float(b + kVertexZ) + Float(c + kVertexZ)
                           : KeyDistance(ctx, a) * KeyDistance(ctx, b) * KeyDistance(ctx, c);
    // tree-check f32-rounding-unstored: the key value is stored as f32 and then rounded to i32
    Write32(entry + kSortEntryKey, x87_round_to_int32(ctx, Round32(key)));
}

// The current material of the pass: its index and its flags with the drawing flags.
struct MaterialTrack {
    uint32_t index = 0xFFFFFFFFu, flags = 0;
};
void TrackMaterial(const GuestContext* ctx, uint32_t triangle, MaterialTrack& track) {
    const uint32_t index = Read16(triangle + kTriangleMaterial);
    if (index == track.index) return;
    track.index = index;
    track.flags = Read32(Read32(Local(ctx, kMesh) + kMeshMaterials) + kMaterialBytes * index) |
                  Argument(ctx, kArgFlags);
}

bool WedgeInArray(uint32_t mesh, uint32_t w) { return S32(w) < S32(Read32(mesh + kMeshWedgeCount)); }

// The collapse walk from wedge w to the wedge x whose vertex is kept (below n); false when a
// wedge index leaves the array or the walk does not end.
bool WalkToKept(uint32_t mesh, uint32_t n, uint32_t w, uint32_t* reached, uint32_t* wedge) {
    if (!WedgeInArray(mesh, w)) return false;
    const uint32_t wedges = Read32(mesh + kMeshWedges), collapse = Read32(mesh + kMeshWedgeCollapse);
    uint32_t x = w, r = Read32(wedges + 4 * w);
    for (uint32_t steps = 0; S32(r & 0xFFFF) >= S32(n); ++steps) {
        if (steps == kWalkLimit) {
            LogLine("Object492 mesh 0x%08x: wedge %u collapses for %u steps without reaching a kept vertex; "
                    "its triangle is not drawn", mesh, w, kWalkLimit);
            return false;
        }
        x = Read16(collapse + 2 * x);
        if (!WedgeInArray(mesh, x)) return false;
        r = Read32(wedges + 4 * x);
    }
    *reached = x;
    *wedge = r;
    return true;
}

// Full detail: every triangle with its own wedges, each cached as it is.
void FullDetailPass(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), n = Local(ctx, kCount);
    const uint32_t triangles = Read32(mesh + kMeshTriangles), wedges = Read32(mesh + kMeshWedges),
                   cache = Local(ctx, kWedgeCache);
    MaterialTrack track;
    for (uint32_t i = 0; Below(i, Read32(mesh + kMeshTriangleCount)); ++i) {
        const uint32_t t = triangles + kTriangleBytes * i;
        TrackMaterial(ctx, t, track);
        uint32_t corner[3];
        bool inside = true;
        for (uint32_t k = 0; k < 3 && inside; ++k) {
            const uint32_t w = Read16(t + 2 * k);
            inside = WedgeInArray(mesh, w);
            if (!inside) break;
            const uint32_t e = Read32(wedges + 4 * w);
            Write32(cache + 4 * w, e);
            inside = Below(e & 0xFFFF, n);
            corner[k] = Kept(ctx, e & 0xFFFF);
        }
        if (inside) FaceAndCollect(ctx, t, corner, track.flags, 0x152b4c);
        YieldCheck(ctx);
    }
}

// A wedge at reduced detail: the cached entry, or the walk's entry (texture bytes morphed
// towards the next wedge down for a vertex being morphed), cached.
bool ResolveWedge(const GuestContext* ctx, uint32_t w, uint32_t* resolved) {
    const uint32_t mesh = Local(ctx, kMesh), cache = Local(ctx, kWedgeCache);
    if (!WedgeInArray(mesh, w)) return false;
    uint32_t e = Read32(cache + 4 * w), x = 0;
    if (e == 0) {
        if (!WalkToKept(mesh, Local(ctx, kCount), w, &x, &e)) return false;
        const uint32_t v = e & 0xFFFF, amount = Read32(Kept(ctx, v) + kVertexU);
        if (Local(ctx, kMorph) != 0 && S32(v) > S32(Local(ctx, kMorphFirst)) && amount != 0) {
            const uint32_t y = Read16(Read32(mesh + kMeshWedgeCollapse) + 2 * x);
            if (!WedgeInArray(mesh, y)) return false;
            const uint32_t next = Read32(Read32(mesh + kMeshWedges) + 4 * y);
            const uint32_t u = (e >> 16) & 0xFF, tv = e >> 24, nu = (next >> 16) & 0xFF, nv = next >> 24;
            if (y != x && (u != nu || tv != nv)) {
                const double t = FloatFromBits(amount);
                // tree-check f32-rounding-unstored: the morphed u and v are stored as f32, then rounded to i32
                const uint32_t mu = x87_round_to_int32(ctx, Round32(u + (S32(nu) - S32(u)) * t)) & 0xFF;
                // tree-check f32-rounding-unstored: the morphed u and v are stored as f32, then rounded to i32
                const uint32_t mv = x87_round_to_int32(ctx, Round32(tv + (S32(nv) - S32(tv)) * t)) & 0xFF;
                e = (e & 0xFFFF) | mu << 16 | mv << 24;
            }
        }
        Write32(cache + 4 * w, e);
    }
    *resolved = e;
    return true;
}

// Reduced detail: the triangles that exist at n vertices, their wedges resolved.
void ReducedPass(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), n = Local(ctx, kCount);
    const uint32_t triangles = Read32(mesh + kMeshTriangles), levels = Read32(mesh + kMeshTriangleLevels);
    MaterialTrack track;
    for (uint32_t i = 0; Below(i, Read32(mesh + kMeshTriangleCount)); ++i) {
        if (S32(Read16(levels + 2 * i)) <= S32(n)) {
            const uint32_t t = triangles + kTriangleBytes * i;
            TrackMaterial(ctx, t, track);
            uint32_t corner[3];
            bool inside = true;
            for (uint32_t k = 0; k < 3 && inside; ++k) {
                uint32_t e = 0;
                inside = ResolveWedge(ctx, Read16(t + 2 * k), &e);
                corner[k] = Kept(ctx, e & 0xFFFF);
            }
            if (inside) FaceAndCollect(ctx, t, corner, track.flags, 0x1527da);
        }
        YieldCheck(ctx);
    }
}

// The wedge cache ({0, 0, 0}, then W zero entries), the visible list ({0, 0, 0}) and the pass.
void TrianglePass(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), cache = ctx->ebp - kWedgeCache;
    WriteZeros(cache, 3);
    WriteZeros(ctx->ebp - kVisible, 3);
    SetTryState(ctx, kStateArrays);
    const uint32_t count = Read32(mesh + kMeshWedgeCount);
    Write32(cache + kArrayCount, count);
    if (S32(count) > 0) {
        Write32(cache + kArrayMax, GrownMax(count));
        CallThiscall(ctx, 0x1523d9, dyn_array_realloc, cache, 4u);
        for (uint32_t w = 0; w < count; ++w) Write32(Read32(cache) + 4 * w, 0);
    }
    if (Local(ctx, kMask) != 0) return;
    if (Local(ctx, kReduced) != 0) {
        ReducedPass(ctx);
    } else {
        FullDetailPass(ctx);
    }
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// ---- textures, lighting and submission ----

uint32_t TextureInfo(uint32_t i) { return kMeshTextureInfos + kTextureInfoBytes * i; }
uint32_t TextureObject(uint32_t i) { return Read32(kMeshTextureObjects + 4 * i); }

// The used vertices: unit normal, its plane term, the push along it, the two lit colours and
// the projection of those inside the view.
void LightVertices(GuestContext* ctx) {
    const uint32_t view = Argument(ctx, kArgView);
    const bool push = Local(ctx, kPush) != 0;
    const double amount = LocalFloat(ctx, kPushAmount);
    for (uint32_t i = 0; Below(i, Local(ctx, kCount)); ++i) {
        const uint32_t v = Kept(ctx, i), group = v + kVertexNormal;
        if (Read32(v + kVertexColour) == kMinusOne) {
            const double ax = Float(group), ay = Float(group + 4), az = Float(group + 8);
            const float length = static_cast<float>(ax * ax + ay * ay + az * az + Float(kNormalBias));
            // tree-check f32-rounding-unstored: r, the table reciprocal square root of L as in the triangle pass, stored as f32
            const double r = static_cast<float>(lighting::RsqrtByTable(F32Word(length)));
            WriteF32(group, static_cast<float>(ax * r));
            WriteF32(group + 4, static_cast<float>(ay * r));
            WriteF32(group + 8, static_cast<float>(az * r));
            // tree-check f32-store-reloaded: "+52, +56, +60 = the accumulator x r (unit normal)", then "v +64 = (v.z x nz + v.y x ny) + v.x x nx with the unit normal"
            const double nx = Float(group), ny = Float(group + 4), nz = Float(group + 8);
            WriteF32(group + 12, static_cast<float>(Float(v + 8) * nz + Float(v + 4) * ny + Float(v) * nx));
            if (push) {
                WriteF32(v, static_cast<float>(Float(v) + nx * amount));
                WriteF32(v + 4, static_cast<float>(Float(v + 4) + ny * amount));
                WriteF32(v + 8, static_cast<float>(Float(v + 8) + nz * amount));
                CallThiscall(ctx, 0x152f4a, point_clip_outcode, v, view);
            }
            const uint32_t lighting = Read32(kVertexLightingObject);
            Virtual(ctx, 0x152f61, lighting, kLightingColourSlot, ctx->ebp - kLitFirst, v, Argument(ctx, kArgFlags));
            CopyWords(v + kVertexColour, ctx->eax, 4);
            Virtual(ctx, 0x152f8f, Read32(kVertexLightingObject), kLightingSecondColourSlot, ctx->ebp - kLitSecond, v,
                    Argument(ctx, kArgFlags));
            CopyWords(v + kVertexColour2, ctx->eax, 4);
            if (Read8(v + kVertexOutcode) == 0) Project(ctx, v);
        }
        YieldCheck(ctx);
    }
}

// Every collected triangle in list order with its material's texture record and scales.
void DrawTriangles(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), view = Argument(ctx, kArgView), cache = Local(ctx, kWedgeCache);
    const uint32_t list = ctx->ebp - kVisible, corners = ctx->ebp - kCorners;
    uint32_t current = 0xFFFFFFFFu, flags = 0, info = 0;
    for (uint32_t q = 0; Below(q, Read32(list + kArrayCount)); ++q) {
        const uint32_t t = Read32(Read32(list + kArrayData) + kSortEntryBytes * q);
        const uint32_t index = Read16(t + kTriangleMaterial);
        if (index != current) {
            current = index;
            const uint32_t material = Read32(mesh + kMeshMaterials) + kMaterialBytes * index;
            flags = Argument(ctx, kArgFlags) | Read32(material);
            const uint32_t j = Read32(material + kMaterialTexture);
            if ((flags & kDefaultTextureFlag) != 0) {
                info = kMeshDefaultTextureInfo;
            } else if (j >= Read32(mesh + kMeshTextureCount)) {
                info = 0;   // not one of the mesh's textures (past its slots, or stale): not drawn
            } else {
                info = TextureObject(j) != 0 ? TextureInfo(j) : kMeshDefaultTextureInfo;
            }
            if (info != 0) {
                WriteF32(kMeshTextureUScale, static_cast<float>(S32(Read32(info + kTextureInfoUSize)) *
                                                                Float(info + kTextureInfoUFactor) * Float(kByteScale)));
                WriteF32(kMeshTextureVScale, static_cast<float>(S32(Read32(info + kTextureInfoVSize)) *
                                                                Float(info + kTextureInfoVFactor) * Float(kByteScale)));
            }
        }
        if (info != 0) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t e = Read32(cache + 4 * Read16(t + 2 * k)), v = Kept(ctx, e & 0xFFFF);
                // tree-check f32-store-reloaded: "`mesh_texture_u_scale` = (f32) (…)", then "its +104 = ((e >> 16) & 0xFF) x `mesh_texture_u_scale`"
                WriteF32(v + kVertexU, static_cast<float>(((e >> 16) & 0xFF) * Float(kMeshTextureUScale)));
                // tree-check f32-store-reloaded: "`mesh_texture_v_scale` = (f32) (…)", then "+108 = (e >> 24) x `mesh_texture_v_scale`"
                WriteF32(v + kVertexV, static_cast<float>((e >> 24) * Float(kMeshTextureVScale)));
                Write32(corners + 4 * k, v);
            }
            if (Read32(view + kViewMirrorSign) == kMinusOne) {
                const uint32_t first = Read32(corners);
                Write32(corners, Read32(corners + 8));
                Write32(corners + 8, first);
            }
            CallCdecl(ctx, 0x1531c2, triangle_tessellate_draw, view, info, Argument(ctx, kArgDrawTag), corners, flags,
                      0u, 0u);
        }
        YieldCheck(ctx);
    }
}

// The textures prepared, the lighting set up, the vertices lit and the triangles drawn, the
// lighting ended and the records released. False when the actor has no texture at all.
bool LightAndDraw(GuestContext* ctx) {
    const uint32_t mesh = Local(ctx, kMesh), actor = Argument(ctx, kArgActor), viewport = Viewport(ctx);
    const uint32_t word_a = Read32(viewport + kViewportTextureWordA), word_b = Read32(viewport + kViewportTextureWordB);
    if (Read32(mesh + kMeshTextureCount) >= kMeshTextureSlots + 1) {
        CallCdecl(ctx, 0x152cca, guest_assert_fail, kTexturesExpression, kDrawFile, 688u);
        // The report may return (its error device decides); going on would write texture
        // records past the 16 slots, so the program stops here.
        FailGuestState(ctx, kRoutine, "more than 16 textures: their records would be written past the 16 slots");
    }
    uint32_t last = 0;
    for (uint32_t i = 0; i < Read32(mesh + kMeshTextureCount); ++i) {
        Virtual(ctx, 0x152cf0, mesh, kMeshTextureSlot, i, actor);
        uint32_t o = ctx->eax;
        Write32(kMeshTextureObjects + 4 * i, o);
        if (o != 0) {
            Virtual(ctx, 0x152d20, o, kTextureUpdateSlot, word_a, word_b);
            if (Read32(o + kTextureStandIn) != 0) {
                o = Read32(o + kTextureStandIn);
                Write32(kMeshTextureObjects + 4 * i, o);
            }
            Virtual(ctx, 0x152d5f, o, kTextureFillInfoSlot, TextureInfo(i), word_a, word_b, 0xFFFFFFFFu, Render(ctx));
            last = o;
        }
        YieldCheck(ctx);
    }
    uint32_t d = Read32(actor + kActorDefaultTexture);
    if (d == 0 && Read32(actor + kActorFallbackA) != 0) d = Read32(Read32(actor + kActorFallbackA) + kFallbackTexture);
    if (d == 0) d = Read32(Read32(actor + kActorFallbackB) + kFallbackTexture);
    if (d == 0) d = last;
    if (d == 0) return false;
    SetLocal(ctx, kDefaultTexture, d);
    Virtual(ctx, 0x152dd2, d, kTextureFillInfoSlot, kMeshDefaultTextureInfo, word_a, word_b, 0xFFFFFFFFu, Render(ctx));

    const uint32_t lighting = Read32(kVertexLightingObject);
    Virtual(ctx, 0x152e19, lighting, kLightingPrepareSlot, Argument(ctx, kArgView), Argument(ctx, kArgLighting3),
            Argument(ctx, kArgLighting7), Argument(ctx, kArgLighting8), Read32(actor + kActorLocation),
            Read32(actor + kActorLocation + 4), Read32(actor + kActorLocation + 8), 0u);
    Write32(ctx->ebp + kArgFlags, Argument(ctx, kArgFlags) | ctx->eax);
    LightVertices(ctx);
    DrawTriangles(ctx);
    Virtual(ctx, 0x1531de, Read32(kVertexLightingObject), kLightingEndSlot, 0u);
    for (uint32_t i = 0; i < Read32(mesh + kMeshTextureCount); ++i) {
        if (TextureObject(i) != 0) Virtual(ctx, 0x15320c, TextureObject(i), kTextureReleaseInfoSlot, TextureInfo(i));
        YieldCheck(ctx);
    }
    Virtual(ctx, 0x15321c, Local(ctx, kDefaultTexture), kTextureReleaseInfoSlot, kMeshDefaultTextureInfo);
    return true;
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// ---- the sprite road ----

// The frames of a texture's animation chain: 1 + the steps along +152 before 0 or the
// texture itself.
uint32_t FrameCount(GuestContext* ctx, uint32_t texture) {
    uint32_t frames = 1;
    for (uint32_t p = Read32(texture + kTextureNextFrame); p != 0 && p != texture; p = Read32(p + kTextureNextFrame)) {
        if (frames == kWalkLimit + 1) {
            LogLine("sprite texture 0x%08x: its frame chain has not ended after %u frames; counted so far",
                    texture, kWalkLimit);
            break;
        }
        ++frames;
        YieldCheck(ctx);
    }
    return frames;
}

// The sprite texture of a vertex with flag 0x20: the slot from the vertex's place, the frame
// from the actor's progress against its class default. 0 for an empty slot.
uint32_t SpriteFrame(GuestContext* ctx, uint32_t v) {
    const uint32_t actor = Argument(ctx, kArgActor);
    const uint32_t f = static_cast<uint32_t>(S32(v - Local(ctx, kKept)) / 52);
    CallCdecl(ctx, 0x15216b, math_round_to_int_runtime, F32Word(S32(f) * Float(kSlotFactor)));
    uint32_t s = Read32(actor + kActorSpriteSlots + 4 * (ctx->eax & 7));
    if (s == 0) return 0;
    const uint32_t frames = FrameCount(ctx, s);
    const uint32_t record = Read32(actor + kActorClass);
    if (Read32(record + kClassDefaultsCount) == 0)
        CallCdecl(ctx, 0x1521cb, guest_assert_fail, kDefaultsExpression, kDefaultsFile, 498u);
    const uint32_t defaults = Read32(record + kClassDefaults);
    double progress = Float(kUnit) - Float(actor + kActorProgress) / Float(defaults + kActorProgress);
    if (progress < Float(kZero)) {
        progress = Float(kZero);
    } else if (!(progress < Float(kUnit))) {   // a NaN too
        progress = Float(kUnit);
    }
    // tree-check f32-rounding-unstored: p = frames x progress, stored as f32
    const uint32_t index = x87_round_to_int32(ctx, Round32(S32(frames) * progress) - Float(kRowBias));
    if (S32(index) >= 0) {
        const uint32_t steps = S32(index) < S32(frames - 1) ? index : frames - 1;
        for (uint32_t k = 0; k < steps; ++k) s = Read32(s + kTextureNextFrame);
    }
    return s;
}

// One sprite per visible kept vertex in front of the depth limit, deepest first when sorted.
void SpriteRoad(GuestContext* ctx) {
    const uint32_t actor = Argument(ctx, kArgActor), viewport = Viewport(ctx), n = Local(ctx, kCount);
    if (Read32(actor + kActorDefaultTexture) == 0) {
        CallCdecl(ctx, 0x151f45, guest_assert_fail, kSpriteExpression, kDrawFile, 399u);
        // The report may return; going on would call through address 0, so the program stops.
        FailGuestState(ctx, kRoutine, "no default sprite texture: its next call would go through address 0");
    }
    const uint32_t texture = Read32(actor + kActorDefaultTexture);
    Virtual(ctx, 0x151f74, texture, kTextureUpdateSlot, Read32(viewport + kViewportTextureWordA),
            Read32(viewport + kViewportTextureWordB));
    const uint32_t current = Read32(texture + kTextureStandIn) != 0 ? Read32(texture + kTextureStandIn) : texture;
    lighting::MemStackPush(ctx, kGlobalMemoryStack, 4 * n, 8, 0x151fb5);
    const uint32_t list = ctx->eax;

    double colour[4] = {Float(kMeshSpriteColour), Float(kMeshSpriteColour + 4), Float(kMeshSpriteColour + 8), 0.0};
    if (Read32(actor + kActorColourScale) != kPlainOne) {
        const double scale = Float(actor + kActorColourScale);
        for (uint32_t k = 0; k < 3; ++k) colour[k] *= scale;
        colour[3] = Float(kZero) * scale;
        for (uint32_t k = 0; k < 3; ++k)
            if (colour[k] > Float(kUnit)) colour[k] = Float(kUnit);
    }

    uint32_t k = 0;
    for (uint32_t i = 0; Below(i, n); ++i) {
        const uint32_t v = Kept(ctx, i);
        if (Read8(v + kVertexOutcode) == 0 && Float(v + kVertexZ) > Float(kUnit)) {
            Project(ctx, v);
            Write32(list + 4 * k++, v);
        }
        YieldCheck(ctx);
    }
    if (Local(ctx, kSort) != 0) CallCdecl(ctx, 0x152100, pointer_array_sort_by_f32_8, list, k);

    for (uint32_t q = 0; q < k; ++q) {
        const uint32_t v = Read32(list + 4 * q);
        if (Read8(v + kVertexOutcode) != 0) continue;
        uint32_t s = current, saved_next = 0, saved_stand_in = 0;
        const bool frames = (Read8(actor + kActorDrawFlags) & kSpriteFrames) != 0;
        if (frames) {
            s = SpriteFrame(ctx, v);
            if (s == 0) continue;
            saved_next = Read32(s + kTextureNextFrame);
            saved_stand_in = Read32(s + kTextureStandIn);
            Write32(s + kTextureNextFrame, 0);
            Write32(s + kTextureStandIn, 0);
        }
        const double size = Float(actor + kActorScale), factor = Float(v + kVertexProjection);
        // w and h are stored only where they are pushed; half takes w as it is computed.
        // tree-check f32-rounding-unstored: w takes (f32) (s +52), the frame width as a float
        const double w = Round32(S32(Read32(s + kTextureWidth))) * size * factor;
        // tree-check f32-rounding-unstored: h takes (f32) (s +56), the frame height as a float
        const double h = Round32(S32(Read32(s + kTextureHeight))) * size * factor;
        const double half = w * Float(kHalf);
        const uint32_t canvas = Read32(viewport + kViewportCanvas);
        Virtual(ctx, 0x152336, canvas, kCanvasSpriteSlot, s, F32Word(Float(v + kVertexScreenX) - half),
                F32Word(Float(v + kVertexScreenY) - half), F32Word(w), F32Word(h), Argument(ctx, kArgDrawTag),
                Read32(v + kVertexZ), F32Word(colour[0]), F32Word(colour[1]), F32Word(colour[2]), F32Word(colour[3]),
                0u, 0u, 0u, 0u, Argument(ctx, kArgFlags) | Read32(s + kTextureDrawFlags) | 0x100u);
        if (frames) {
            Write32(s + kTextureNextFrame, saved_next);
            Write32(s + kTextureStandIn, saved_stand_in);
        }
        YieldCheck(ctx);
    }
    ReleaseStack(ctx, 0x152378);
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// ---- the wire road ----

// The colours of a vertex cross by its influence count (5 and above share the last).
constexpr float kCrossColours[6][4] = {{0.0f, 0.0f, 0.0f, 1.0f},  {0.0f, 0.8f, 0.0f, 1.0f},   {0.8f, 0.2f, 0.0f, 1.0f},
                                       {0.8f, 0.0f, 1.0f, 1.0f},  {0.15f, 0.75f, 1.0f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f}};

void SetLineColour(const GuestContext* ctx, float r, float g, float b, float a) {
    const uint32_t colour = ctx->ebp - kLineColour;
    WriteF32(colour, r);
    WriteF32(colour + 4, g);
    WriteF32(colour + 8, b);
    WriteF32(colour + 12, a);
}

// A line through render slot 148 or 152 after its second point is on the stack: the first
// point, the line flags, the colour and the view pushed; the render interface called.
void PushLineAndDraw(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t line_flags,
                     uint32_t first) {
    ctx->esp -= 12;
    CopyWords(ctx->esp, first, 3);
    Push(ctx, line_flags);
    ctx->esp -= 16;
    CopyWords(ctx->esp, ctx->ebp - kLineColour, 4);
    Push(ctx, Argument(ctx, kArgView));
    ctx->ecx = Render(ctx);
    Call(ctx, return_address, VirtualTarget(ctx->ecx, slot));
}
void Line(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t line_flags, uint32_t first,
          uint32_t second) {
    ctx->esp -= 12;
    CopyWords(ctx->esp, second, 3);
    PushLineAndDraw(ctx, return_address, slot, line_flags, first);
}
// The edges 2-0, 0-1, 1-2 of a triangle.
void TriangleEdges(GuestContext* ctx, uint32_t return_address, const uint32_t (&corner)[3]) {
    uint32_t previous = corner[2];
    for (uint32_t v : corner) {
        Line(ctx, return_address, kRenderLineSlot, 2, previous, v);
        previous = v;
    }
}

// A cross at a kept vertex in screen space, coloured by its influence count.
void VertexCross(GuestContext* ctx, uint32_t i) {
    const uint32_t view = Argument(ctx, kArgView), v = Kept(ctx, i);
    const uint32_t count = Read8(Read32(Local(ctx, kMesh) + kInfluenceCounts) + i);
    const float(&c)[4] = kCrossColours[count < 5 ? count : 5];
    SetLineColour(ctx, c[0], c[1], c[2], c[3]);
    const uint32_t show = Read32(Read32(Viewport(ctx) + kViewportActor) + kViewerShowMode);
    if (show - 13 <= 2) return;   // computed, not drawn
    const uint32_t origin = view + kViewCoords;
    const double dx = Float(v) - Float(origin), dy = Float(v + 4) - Float(origin + 4),
                 dz = Float(v + 8) - Float(origin + 8);
    // q and z' are stored nowhere by the description: they stay at x87 precision (z' is
    // rounded where the ends are stored).
    double q[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t axis = origin + 12 + 12 * k;
        q[k] = dx * Float(axis) + dy * Float(axis + 4) + dz * Float(axis + 8);
    }
    const double z = Float(kUnit) / q[2], projection = Float(view + kViewProjection);
    // tree-check f32-rounding-unstored: x and y are each stored as f32, then rounded to i32
    const double x = S32(x87_round_to_int32(ctx, Round32(q[0] * projection * z + Float(view + kViewHalfWidth))));
    // tree-check f32-rounding-unstored: x and y are each stored as f32, then rounded to i32
    const double y = S32(x87_round_to_int32(ctx, Round32(q[1] * projection * z + Float(view + kViewHalfHeight))));
    const double u = Float(kUnit);
    const uint32_t first = ctx->ebp - kCrossFirst, second = ctx->ebp - kCrossSecond;
    const auto point = [](uint32_t at, double px, double py, double pz) {
        WriteF32(at, static_cast<float>(px));
        WriteF32(at + 4, static_cast<float>(py));
        WriteF32(at + 8, static_cast<float>(pz));
    };
    point(first, x + u, y + u, z);
    point(second, x - u, y - u, z);
    Line(ctx, 0x151d4e, kRenderScreenLineSlot, 0, first, second);
    point(first, x + u, y - u, z);
    point(second, x - u, y + u, z);
    Line(ctx, 0x151dfe, kRenderScreenLineSlot, 0, first, second);
}

// Entries of the wire road: from its start, or at the copy of a bone line's second point.
enum WireEntry { kWireFromStart, kWireAtBonePointCopy };

// Bone lines, triangle edges, extra-triangle edges and vertex crosses, then the release.
// At the copy of a bone line's second point (its parent's, pushed first): ebx = the bone
// index, eax = the address of the point; the line's colour in the frame.
void WireRoad(GuestContext* ctx, WireEntry entry) {
    if (entry == kWireAtBonePointCopy) {
        SetLo8(ctx->eax, Lo8(ctx->eax) - 106);   // the entry's first instruction: sub al, 106
        goto bone_point_copy;
    }
    if (Local(ctx, kIs716) != 0 && Read32(Local(ctx, kThis) + kObject524BoneLines) != 0 &&
        Read32(Local(ctx, kMesh) + kBoneCount) != 0) {
        for (ctx->ebx = 0; Below(ctx->ebx, Read32(Local(ctx, kMesh) + kBoneCount)); ++ctx->ebx) {
            {
                const uint32_t c = Read32(kBoneColourCounter);
                const double offset = Float(kBoneColourOffset);
                SetLineColour(ctx, static_cast<float>(2 * Float(kFreshRandoms + 4 * (c & 0xFF)) + offset),
                              static_cast<float>(2 * Float(kFreshRandoms + 4 * ((c + 1) & 0xFF)) + offset),
                              static_cast<float>(2 * Float(kFreshRandoms + 4 * ((c + 2) & 0xFF)) + offset), 0.0f);
                Write32(kBoneColourCounter, c + 3);
            }
            if (Read32(Read32(Local(ctx, kMesh) + kBoneParents) + 4 * ctx->ebx) != ctx->ebx) {
                ctx->eax = Read32(Local(ctx, kMesh) + kBonePoints) +
                           12 * Read32(Read32(Local(ctx, kMesh) + kBoneParents) + 4 * ctx->ebx);
            bone_point_copy:
                ctx->esp -= 12;
                CopyWords(ctx->esp, ctx->eax, 3);
                PushLineAndDraw(ctx, 0x1516dd, kRenderLineSlot, 0,
                                Read32(Local(ctx, kMesh) + kBonePoints) + 12 * ctx->ebx);
            }
            YieldCheck(ctx);
        }
    }

    {
        const uint32_t mesh = Local(ctx, kMesh), n = Local(ctx, kCount);
        if ((Read8(Argument(ctx, kArgActor) + kActorWireFlags) & kGreenWire) != 0) {
            SetLineColour(ctx, 0.2f, 0.8f, 0.1f, 0.0f);
        } else {
            SetLineColour(ctx, 0.6f, 0.4f, 0.1f, 0.0f);
        }
        const uint32_t triangles = Read32(mesh + kMeshTriangles), levels = Read32(mesh + kMeshTriangleLevels);
        for (uint32_t i = 0; Below(i, Read32(mesh + kMeshTriangleCount)); ++i) {
            if (S32(Read16(levels + 2 * i)) <= S32(n)) {
                const uint32_t t = triangles + kTriangleBytes * i;
                uint32_t corner[3];
                bool inside = true;
                for (uint32_t j = 0; j < 3 && inside; ++j) {
                    uint32_t x = 0, e = 0;
                    inside = WalkToKept(mesh, n, Read16(t + 2 * j), &x, &e);
                    corner[j] = Kept(ctx, e & 0xFFFF);
                }
                if (inside) TriangleEdges(ctx, 0x15184b, corner);
            }
            YieldCheck(ctx);
        }
        const uint32_t extras = Read32(mesh + kMeshExtraTriangles), array = Local(ctx, kArray);
        for (uint32_t e = 0; Below(e, Read32(mesh + kMeshExtraTriangleCount)); ++e) {
            const uint32_t t = extras + kTriangleBytes * e;
            const uint32_t corner[3] = {array + kVertexBytes * Read16(t), array + kVertexBytes * Read16(t + 2),
                                        array + kVertexBytes * Read16(t + 4)};
            TriangleEdges(ctx, 0x151914, corner);
            YieldCheck(ctx);
        }
        if (Local(ctx, kIs716) != 0 && Read32(Local(ctx, kThis) + kObject524VertexMarks) != 0 &&
            Read32(mesh + kHasInfluenceCounts) != 0) {
            for (uint32_t i = 0; Below(i, Local(ctx, kCount)); ++i) {
                VertexCross(ctx, i);
                YieldCheck(ctx);
            }
        }
    }
    ReleaseStack(ctx, 0x151e2c);
}

// ---- the statistics line ----

// A double pushed by value: its low word at the lower address.
void PushDouble(GuestContext* ctx, double v) {
    ctx->esp -= 8;
    WriteF64(ctx->esp, v);
}

// The line of the mesh road: the actor (or its owner), its animation record, the frame
// figures and n, printed on the canvas when it fits above the limit.
void StatisticsLine(GuestContext* ctx) {
    const uint32_t self = Local(ctx, kThis), mesh = Local(ctx, kMesh), actor = Argument(ctx, kArgActor);
    uint32_t reported = actor;
    if ((Read8(actor + kActorFlags40) & kReportOwner) != 0 && Read32(actor + kActorOwner) != 0)
        reported = Read32(actor + kActorOwner);
    const uint32_t name = Read32(reported + kReportName);
    if (name == 0) return;
    uint32_t record = 0;
    if (Local(ctx, kIs716) == 0) {
        Virtual(ctx, 0x1532ec, mesh, kMeshAnimationSlot, name);
        record = ctx->eax;
    } else {
        SetTryState(ctx, kStateAnimation);
        const uint32_t holder = Read32(actor + kActorAnimations);
        if (holder != 0) {
            Virtual(ctx, 0x15329a, holder, kAnimationLookupSlot, name);
            record = ctx->eax;
        }
        SetTryState(ctx, kStateArrays);
    }
    if (record == 0) return;
    const uint32_t canvas = Read32(Viewport(ctx) + kViewportCanvas), y = Read32(self + kObject524StatsLineY);
    if (!(S32(y + 8) < S32(Read32(Read32(canvas + kCanvasTextBound) + kCanvasTextBoundLimit)))) return;
    // The last figure: the view argument's word as an i32, times the two factors.
    const double g =
        // tree-check f32-rounding-unstored: g = (f32) (the view argument) x ..., stored as f32
        Round32(static_cast<double>(static_cast<float>(S32(Argument(ctx, kArgView)))) * Float(kStatsFactorA) *
                Float(kStatsFactorB));
    Write32(self + kObject524StatsLineY, y + 8);
    WriteF32(canvas + kCanvasTextY, static_cast<float>(S32(y + 8)));
    const uint32_t frames = Read32(record + kAnimationFrames), text = ctx->ebp - kText;
    const double position = Float(reported + kReportPosition);
    const uint32_t n = Local(ctx, kCount);
    // The buffer's arguments are pushed last to first; wcs_format_1024 returns to one place.
    if (!(position < Float(kZero))) {
        // tree-check f32-rounding-unstored: pos = frames x a +72, stored as f32
        const double pos = Round32(S32(frames) * position);
        const uint32_t cur = x87_round_to_int32(ctx, pos - Float(kRowBias));
        const double frac = pos - S32(cur);
        ctx->eax = cur;
        ctx->edx = S32(cur) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, 0x15339d, frames);
        const uint32_t cm = ctx->edx;
        ctx->eax = cur + 1;
        ctx->edx = S32(cur + 1) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, 0x1533a6, frames);
        const uint32_t nx = ctx->edx;
        const double x = S32(nx) <= S32(cm) || frac == Float(kZero) ? S32(cm) + frac : frac - Float(kUnit);
        Write32(canvas + kCanvasColour, 0x00E6E6E6u);
        PushDouble(ctx, g);
        Push(ctx, n);
        PushDouble(ctx, Float(reported + kReportRate));
        Push(ctx, frames);
        PushDouble(ctx, x);
        PushArgs(ctx, text, kFirstFormat, NameText(Read32(actor + kActorNameIndex)), NameText(name));
        Call(ctx, 0x1534be, wcs_format_1024);
        ctx->esp += 48;
    } else {
        Write32(canvas + kCanvasColour, 0x00D7D7FFu);
        PushDouble(ctx, position);
        PushDouble(ctx, g);
        Push(ctx, n);
        PushDouble(ctx, Float(reported + kReportValue192));
        Push(ctx, frames);
        PushArgs(ctx, text, kSecondFormat, NameText(Read32(actor + kActorNameIndex)), NameText(name));
        Call(ctx, 0x1534be, wcs_format_1024);
        ctx->esp += 48;
    }
    PushArgs(ctx, canvas, Read32(canvas + kCanvasTextWord), 0u, kPrintFormat, text);
    ctx->ecx = canvas;
    Call(ctx, 0x1534e1, VirtualTarget(canvas, kCanvasPrintSlot));
    ctx->esp += 20;
}

// The mesh road: the triangle pass, and for a visible triangle the lighting and drawing;
// the release; the statistics line (not when the actor has no texture); the two arrays.
void MeshRoad(GuestContext* ctx) {
    TrianglePass(ctx);
    const uint32_t push = Read8(Argument(ctx, kArgActor) + kActorNormalPush);
    SetLocal(ctx, kPush, push != kNoNormalPush ? 1 : 0);
    // tree-check f32-store-reloaded: "amount = b x (f32 at guest 0x251b30) - (f32 at guest 0x23fc60), stored as f32"
    WriteF32(ctx->ebp - kPushAmount, static_cast<float>(push * Float(kPushScale) - Float(kPushOffset)));
    bool drawn = true;
    const uint32_t list = ctx->ebp - kVisible;
    if (S32(Read32(list + kArrayCount)) > 0) {
        if (Local(ctx, kSort) != 0)
            CallCdecl(ctx, 0x152c9a, mem_sort, Read32(list + kArrayData), Read32(list + kArrayCount),
                      kSortEntryBytes, kPairCompare);
        drawn = LightAndDraw(ctx);
    }
    ReleaseStack(ctx, 0x153235);
    if (drawn && Read32(Local(ctx, kThis) + kObject524MeshStatsSwitch) != 0) StatisticsLine(ctx);
    SetTryState(ctx, kStateCacheDestroy);
    CallThiscall(ctx, 0x1534f0, dyn_array_destroy_elem4_e_658a0, ctx->ebp - kWedgeCache);
    SetTryState(ctx, kStateBody);
    CallThiscall(ctx, 0x1534fc, dyn_array_destroy_elem8_1500a0, ctx->ebp - kVisible);
}

// Entries: 0 the routine; 1 the bone line's point copy, on the frame the routine built.
enum DrawEntry { kDrawFromStart, kDrawAtBonePointCopy };
void MeshDrawBody(GuestContext* ctx, DrawEntry entry) {
    if (entry == kDrawAtBonePointCopy) goto bone_point_copy;
    GuardFrameEnter(ctx, kFrameHandler, kLocals);
    SetTryState(ctx, kStateBody);
    SetUp(ctx);
    if (Local(ctx, kWire) != 0) {
        WireRoad(ctx, kWireFromStart);
    } else {
        SpriteColour(ctx);
        if ((Read8(Argument(ctx, kArgActor) + kActorDrawFlags) & kSpriteRoad) != 0) {
            SpriteRoad(ctx);
        } else {
            MeshRoad(ctx);
        }
    }
    goto leave;
bone_point_copy:
    WireRoad(ctx, kWireAtBonePointCopy);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, kArgumentBytes);
}
}  // namespace
}  // namespace guest

// this-call (view, actor, lighting word, draw tag, a word not read, view frame, two lighting
// words, drawing flags), ret 36: the actor's mesh drawn for the view by one of four roads.
GUEST_FUNCTION(0x150f30, object492_mesh_draw) { MeshDrawBody(ctx, kDrawFromStart); }
// Decodes inside an instruction of the bone-line loop: sub al, 106, then the copy of the
// line's second point and the rest of the routine (ebx = the bone index, eax the point's
// address as the primary has it there).
GUEST_ENTRY(0x15168b, object492_mesh_draw_15168b) { MeshDrawBody(ctx, kDrawAtBonePointCopy); }
// Inside the face-normal arithmetic of the full-detail pass, with x87 registers live that no
// description decodes; nothing reaches it.
GUEST_UNTRANSLATED_ENTRY(0x1529a5, object492_mesh_draw_1529a5);

// The animation lookup's guard: the caught text (ebp-56) thrown again from ebp-316, and the
// lookup's name appended.
GUEST_RETHROW_FUNCLET(0x1532a5, object492_mesh_draw_rethrow_funclet_1532a5, -56, -316, eax, ecx, 0x1532bf);
GUEST_UNWIND_FUNCLET(0x1532bf, object492_mesh_draw_unwind_funclet_1532bf, kAnimationName);
// The routine's guard: the caught text (ebp-368) thrown again from ebp-336; the routine's
// name, then the full name of the actor's mesh object, in the drawers' shared layout (the
// name funclet's calls return at 0x15354d, 0x153558 and 0x153564).
GUEST_RETHROW_FUNCLET(0x15350f, object492_mesh_draw_rethrow_funclet, -368, -336, eax, ecx, 0x15352c);
GUEST_FUNCTION(0x15352c, object492_mesh_draw_unwind_funclet) {
    GuardUnwindActorMeshFunclet<0x15352c, kRoutineName, kArgActor>(ctx, object_full_name, error_history_append_unwind,
                                                                    guest_cxx_throw);
}

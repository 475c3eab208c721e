// The drawing of an actor's mesh for one view: the dispatch to the Object2004 and Object492
// drawers (or, while the render interface draws no meshes, to the drawing object's slot 172
// for the actor's second drawable object), and every other mesh drawn here: its vertex
// records on the global memory stack with their clip codes, then the wireframe, the vertex
// sprites with their colour, or the triangle pass (smooth normals, keys, textures, vertex
// lighting and drawing through the triangle stage), each ending in the release of the mark.
// The plain path runs under a host guard with the routine's name and the mesh's full name
// (no frame handler is known for it; its two funclets stay untranslated, nothing reaches
// them). Values are worked in double and rounded to f32 where they are stored. Return
// addresses are chosen inside the routine, in the order of its steps; those of the steps
// after the drawing loop's mirror test lie after the entry there.
#include "guest/game/mesh_drawing/mesh_drawing.h"
#include "platform/log.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x14ae80, object_float480_one_minus_ratio);
GUEST_EXTERN(0x146f00, vec_float_helper_146f00);
GUEST_EXTERN(0x14f330, mem_stack_push_array_120);
GUEST_EXTERN(0x14f380, mem_stack_push_array_4);
GUEST_EXTERN(0x14f3d0, mem_stack_push_array_8);
GUEST_EXTERN(0x14f420, mem_stack_push_array_12);
GUEST_EXTERN(0x14f470, float_transform_helper_14f470);
GUEST_EXTERN(0x14f4e0, point_clip_outcode);
GUEST_EXTERN(0x14f940, pointer_array_sort_by_f32_8);
GUEST_EXTERN(0x14fae0, pair_array_sort_by_key);
GUEST_EXTERN(0x150660, triangle_tessellate_draw);
GUEST_EXTERN(0x150f30, object492_mesh_draw);
GUEST_EXTERN(0x153570, object2004_mesh_draw);
GUEST_EXTERN(0x2eed0, vector3_dist_squared);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x82a30, linked48_member_2524_is_13_to_15);
GUEST_EXTERN(0x884f0, texture_select_and_redirect);
GUEST_EXTERN(0x94590, plane_from_vector);
GUEST_EXTERN(0xb8360, class_link_object2004);
GUEST_EXTERN(0xbb3b0, class_register_object2004);
GUEST_EXTERN(0xf8780, class_get_object492);

namespace guest {
namespace {
using namespace mesh_drawing;

// The routine's frame (ebp - n): the drawing object, the mesh, the memory mark, the vertex
// records, the AND of their clip codes, the wireframe switch, the owner-differs flag, the
// sprite or triangle list and its count, the face normals, the normal push's flag (its
// distance the description gives no width for: it stays in double, a host value across the
// calls that follow), the default texture, the drawing loop's TextureDrawInfo and triangle
// flags, the six corner slots, the two lighting buffers, the colour (wire or sprite) and its
// scaled copy, the saved ring link and stand-in of the sprite frame being drawn, the point
// P of the keys, the sprite frame.
constexpr uint32_t kLocals = 188;
constexpr uint32_t kRenderer = 4, kMesh = 8, kMarkTop = 12, kMarkChunk = 16, kRecords = 20, kClipAnd = 24,
                   kWire = 28, kOwnerDiffers = 32, kList = 36, kListCount = 40, kNormals = 44, kPush = 48,
                   kDefault = 56, kInfo = 60, kTriangleFlagsWord = 64, kCorners = 88,
                   kLitA = 104, kLitB = 120, kColour = 136, kScaled = 152, kSavedLink = 156, kSavedStandIn = 160,
                   kKeyPoint = 184, kSpriteFrame = 188;
constexpr uint32_t kArgView = 8, kArgActor = 12, kArgTag = 20, kArgFrame = 28, kArgLightA = 32, kArgLightB = 36,
                   kArgFlags = 40;
constexpr uint32_t kArgumentWords = 10;

// The drawing object's slot for an actor's second drawable object; its setting behind
// +44 -> +64 -> +64 (0: never subdivide).
constexpr uint32_t kSecondDrawableSlot = 172 / 4, kSettingLink = 64;
// The Object2004 class global and the package text of its registration.
constexpr uint32_t kObject2004Class = 0x448bac, kPackageText = 0x230498;

// MeshObject fields: the triangles and their count, the per-vertex adjacency {count, first}
// (8 bytes a vertex) and the triangle list it indexes, the texture count (at most 16), the
// word for the lighting's end, the vertex count; slot 124 fills the vertex records, slot 128
// gives the texture of an index for the actor.
constexpr uint32_t kMeshTriangles = 136, kMeshTriangleCount = 140, kMeshAdjacency = 180, kMeshAdjacentTriangles = 236,
                   kMeshTextureCount = 252, kMeshVertexCount = 272, kMeshLightingWord = 340;
constexpr uint32_t kMeshFillSlot = 124 / 4, kMeshTextureSlot = 128 / 4;
// MeshTriangle (36 bytes): the corners' record indices (u16), their texture bytes u, v at
// +6 + 2k and +7 + 2k, the flags (1 not drawn; 0x10 the default texture), the texture index,
// the byte whose bit 0x80 lets a triangle outside one side be dropped, the per-corner values.
constexpr uint32_t kTriangleBytes = 36, kTriangleTexels = 6, kTriangleFlags = 12, kTriangleTexture = 16,
                   kTriangleCullByte = 21, kTriangleValues = 24;
constexpr uint32_t kTriangleNotDrawn = 0x1, kUseDefaultTexture = 0x10, kCullOutside = 0x80;
// The facing test runs for drawing flags with 0x4000 set and 0x100 and 0x1 clear.
constexpr uint32_t kFacingMask = 0x4101, kFacingTested = 0x4000;

// The image's texts and constants.
constexpr uint32_t kNameText = 0x25c5b4, kTextureExpression = 0x25c5d8;
constexpr uint32_t kBrightnessScale = 0x23f7b8, kCornerScaleFactor = 0x22f334, kMaskedScale = 0x2501a0,
                   kMaskedGreen = 0x2520a0, kDepthLimit = 0x22f438, kFrameFactor = 0x2557f8, kNormalBias = 0x2456ec,
                   kFacingLimit = 0x2311d0, kPushScale = 0x251b30, kPushOffset = 0x23fc60;
constexpr uint32_t kMaskedTint = 0x02000000;
constexpr uint32_t kUnlitBits = 0xBF800000, kMirrorBits = 0xBF800000;
constexpr uint32_t kWireLimit = 1000, kWireBatch = 500;
// A sprite frame's position among the records is counted in steps of 52 bytes.
constexpr int32_t kFrameIndexStep = 52;
// The longest animation ring followed.
constexpr uint32_t kRingLinkLimit = 65536;

uint32_t Local(GuestContext* ctx, uint32_t n) { return ctx->ebp - n; }
uint32_t Word(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
void SetWord(GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }
uint32_t ArgWord(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp + n); }
uint32_t Viewport(GuestContext* ctx) { return Read32(ArgWord(ctx, kArgView) + kViewViewport); }
uint32_t RenderOf(GuestContext* ctx) { return Read32(Viewport(ctx) + kViewportRender); }
uint32_t Record(GuestContext* ctx, uint32_t index) { return Word(ctx, kRecords) + kVertexBytes * index; }
uint32_t Triangle(GuestContext* ctx, uint32_t i) { return Read32(Word(ctx, kMesh) + kMeshTriangles) + kTriangleBytes * i; }
uint32_t Corner(GuestContext* ctx, uint32_t triangle, uint32_t k) { return Record(ctx, Read16(triangle + 2 * k)); }

// Steps 1 to 4, before the guard: true when the actor is done with (nothing to draw, the
// second drawable object handed to the drawing object, or the mesh handed to its drawer).
bool Dispatch(GuestContext* ctx) {
    const uint32_t actor = ArgWord(ctx, kArgActor), renderer = Word(ctx, kRenderer);
    if (Read32(actor + kActorMesh) == 0 && Read32(actor + kActorSecondDrawable) == 0) return true;
    if (Read32(RenderOf(ctx) + kRenderNoMeshes) != 0) {
        if (Read32(actor + kActorSecondDrawable) != 0) {
            for (uint32_t i = kArgumentWords; i-- > 0;) Push(ctx, ArgWord(ctx, kArgView + 4 * i));
            ctx->ecx = renderer;
            Call(ctx, 0x154546, VirtualTarget(renderer, kSecondDrawableSlot));
        }
        return true;
    }
    SetWord(ctx, kMesh, Read32(actor + kActorMesh));
    if (Word(ctx, kMesh) == 0) return true;
    if (Read32(kObject2004Class) == 0) {
        CallCdecl(ctx, 0x154575, class_register_object2004, kPackageText);
        Write32(kObject2004Class, ctx->eax);
        Call(ctx, 0x154581, class_link_object2004);
    }
    // The other drawers take the drawing object and the first nine arguments.
    const auto hand_over = [ctx, renderer](uint32_t ret, GuestFunction drawer) {
        for (uint32_t i = kArgumentWords - 1; i-- > 0;) Push(ctx, ArgWord(ctx, kArgView + 4 * i));
        ctx->ecx = renderer;
        Call(ctx, ret, drawer);
    };
    CallThiscall(ctx, 0x154590, class_is_a, Word(ctx, kMesh), Read32(kObject2004Class));
    if (ctx->eax != 0) {
        hand_over(0x1545c3, object2004_mesh_draw);
        return true;
    }
    Call(ctx, 0x1545cf, class_get_object492);
    CallThiscall(ctx, 0x1545d8, class_is_a, Word(ctx, kMesh), ctx->eax);
    if (ctx->eax != 0) {
        hand_over(0x15460b, object492_mesh_draw);
        return true;
    }
    return false;
}

// Step 5: the mark, the owner test, the never-subdivide flag, the vertex records filled by
// the mesh (in the identity frame for a wireframe) and their clip codes, each record marked
// not yet lit.
void SetUp(GuestContext* ctx) {
    const uint32_t actor = ArgWord(ctx, kArgActor), view = ArgWord(ctx, kArgView), mesh = Word(ctx, kMesh);
    SetWord(ctx, kMarkTop, Read32(kGlobalMemoryStack + lighting::kStackTop));
    SetWord(ctx, kMarkChunk, Read32(kGlobalStackTopChunk));
    const uint32_t viewer = Read32(Viewport(ctx) + kViewportActor);
    SetWord(ctx, kOwnerDiffers, Read32(actor + kActorOwner) != viewer ? 1 : 0);
    const uint32_t setting = Read32(Read32(Read32(Word(ctx, kRenderer) + kObject524SetupValue) + kSettingLink) +
                                    kSettingLink);
    if (setting == 0) Write32(ctx->ebp + kArgFlags, ArgWord(ctx, kArgFlags) | kNeverSubdivide);
    CallCdecl(ctx, 0x15466e, mem_stack_push_array_120, kGlobalMemoryStack, Read32(mesh + kMeshVertexCount), 8u);
    SetWord(ctx, kRecords, ctx->eax);
    CallThiscall(ctx, 0x15467d, linked48_member_2524_is_13_to_15, Viewport(ctx));
    SetWord(ctx, kWire, ctx->eax != 0 || Read32(viewer + kViewerShowMode) == 1 ? 1 : 0);
    // (records, 120, the frame by value, actor), 60 bytes popped.
    Push(ctx, actor);
    ctx->esp -= kCoordsFrameBytes;
    CopyWords(ctx->esp, Word(ctx, kWire) != 0 ? kIdentityFrame : ArgWord(ctx, kArgFrame), kCoordsFrameBytes / 4);
    Push(ctx, kVertexBytes);
    Push(ctx, Word(ctx, kRecords));
    ctx->ecx = mesh;
    Call(ctx, 0x1546c2, VirtualTarget(mesh, kMeshFillSlot));
    uint32_t codes = 0x3c;
    for (uint32_t i = 0; S32(i) < S32(Read32(mesh + kMeshVertexCount)); ++i) {
        const uint32_t record = Record(ctx, i);
        Write32(record + kVertexColour, kUnlitBits);
        CallThiscall(ctx, 0x1546f1, point_clip_outcode, record, view);
        codes &= Read8(record + kVertexOutcode);
        YieldCheck(ctx);
    }
    SetWord(ctx, kClipAnd, codes);
}

// Step 7: every triangle's edges (2-0, 0-1, 1-2) as lines, at most 500 between hand-overs,
// into the wire points sized for min(6 x triangles, 1000) points. The game's loop stores
// some edges (those whose start's x is below the end's, of triangles without 0x100) past
// the batch test; every line is stored either way, and here each one passes the test, so
// no batch outgrows the 1,000 points.
void Wireframe(GuestContext* ctx) {
    const uint32_t view = ArgWord(ctx, kArgView), mesh = Word(ctx, kMesh);
    const uint32_t six = 6 * Read32(mesh + kMeshTriangleCount);
    SizeWirePoints(ctx, S32(six) >= S32(kWireLimit) ? kWireLimit : six, 0x15474d);
    WriteWireColour(ArgWord(ctx, kArgActor), Local(ctx, kColour));
    Write32(kMeshWireSegmentCount, 0);
    DrawWireEdges(
        ctx, view, Local(ctx, kColour), kWireBatch, [mesh] { return Read32(mesh + kMeshTriangleCount); },
        [ctx](uint32_t i) { return Triangle(ctx, i); }, [ctx](uint32_t t, uint32_t k) { return Corner(ctx, t, k); },
        0x154838, 0x1548d6);
}

// Step 8: the brightness v of the actor's +900 and +852 clamped to [zero, unit], as the
// sprite colour (v, v, v), tinted while the global mask is set and the flags have 0x02000000.
void SpriteColour(GuestContext* ctx) {
    const uint32_t actor = ArgWord(ctx, kArgActor);
    double v = Read8(actor + kActorBrightness) * Float(kBrightnessScale) +
               Float(actor + kActorCornerScale) * Float(kCornerScaleFactor);
    if (v < Float(kZero)) {
        v = Float(kZero);
    } else if (!(v < Float(kUnit))) {
        v = Float(kUnit);
    }
    double red = v, green = v;
    if (Read32(kGlobalMask) != 0 && (ArgWord(ctx, kArgFlags) & kMaskedTint) != 0) {
        red = v * Float(kMaskedScale);
        green = red + Float(kMaskedGreen);
    }
    WriteF32(kMeshSpriteColour, static_cast<float>(red));
    WriteF32(kMeshSpriteColour + 4, static_cast<float>(green));
    WriteF32(kMeshSpriteColour + 8, static_cast<float>(red));
}

// The animation ring's length from a frame: 1 + the links along +152 until one is 0 or
// leads back to the frame. A ring that never comes back is cut after 65,536 links.
uint32_t RingLength(GuestContext* ctx, uint32_t frame) {
    uint32_t m = 1;
    for (uint32_t p = frame;; ++m) {
        const uint32_t next = Read32(p + kTextureNextFrame);
        if (next == 0 || next == frame) break;
        if (m > kRingLinkLimit) {
            LogLine("actor_mesh_draw: the animation ring from 0x%08x does not close within %u links; cut there",
                    frame, kRingLinkLimit);
            break;
        }
        p = next;
        YieldCheck(ctx);
    }
    return m;
}

// Parts of step 6 with flag 0x20: the frame of the vertex record's slot ((record - first
// record) / 52, times the constant at 0x2557f8, rounded by the runtime, AND 7), advanced
// along its ring by the actor's ratio; 0 when the slot is empty.
uint32_t VertexFrame(GuestContext* ctx, uint32_t record) {
    const uint32_t actor = ArgWord(ctx, kArgActor);
    const int32_t q = S32(record - Word(ctx, kRecords)) / kFrameIndexStep;
    CallCdecl(ctx, 0x154b0e, math_round_to_int_runtime, F32Word(q * Float(kFrameFactor)));
    uint32_t frame = Read32(actor + kActorSpriteSlots + 4 * (ctx->eax & 7));
    if (frame == 0) return 0;
    const uint32_t m = RingLength(ctx, frame);
    CallThiscall(ctx, 0x154b4f, object_float480_one_minus_ratio, actor);
    const double f = FpuPop(ctx);
    const uint32_t i = FpuToInt32(ctx, m * f - Float(kRowBias));
    if (S32(i) >= 0) {
        for (uint32_t step = 0, steps = i < m - 1 ? i : m - 1; step < steps; ++step) {
            frame = Read32(frame + kTextureNextFrame);
            YieldCheck(ctx);
        }
    }
    return frame;
}

// The sprite path (actor +916 bit 0x10): one sprite at every record inside the view and
// beyond the depth limit, in the frame of the default texture or, with bit 0x20, a frame per
// vertex drawn as itself (its +152 and +156 zero while it is drawn, restored afterwards).
void SpritePath(GuestContext* ctx) {
    const uint32_t actor = ArgWord(ctx, kArgActor), view = ArgWord(ctx, kArgView), mesh = Word(ctx, kMesh);
    const uint32_t viewport = Viewport(ctx), texture = Read32(actor + kActorDefaultTexture);
    if (texture == 0) return;
    CallThiscall(ctx, 0x1549c5, texture_select_and_redirect, texture, Read32(viewport + kViewportTextureWordA),
                 Read32(viewport + kViewportTextureWordB));
    SetWord(ctx, kSpriteFrame, ctx->eax);
    CallCdecl(ctx, 0x1549dc, mem_stack_push_array_4, kGlobalMemoryStack, Read32(mesh + kMeshVertexCount), 8u);
    SetWord(ctx, kList, ctx->eax);
    SetWord(ctx, kListCount, 0);

    const uint32_t colour = Local(ctx, kColour);
    CallThiscall(ctx, 0x1549f2, plane_from_vector, colour, kMeshSpriteColour);
    const double limit = ReadF64(kDepthLimit);
    if (Float(actor + kActorCornerScale) != limit) {
        CallThiscall(ctx, 0x154a1c, vec_float_helper_146f00, colour, Local(ctx, kScaled),
                     Read32(actor + kActorCornerScale));
        for (uint32_t o = 0; o < 12; o += 4)
            if (Float(colour + o) > limit) Write32(colour + o, Read32(kUnit));
    }

    for (uint32_t i = 0; S32(i) < S32(Read32(mesh + kMeshVertexCount)); ++i) {
        const uint32_t record = Record(ctx, i);
        if (Read8(record + kVertexOutcode) == 0 && Float(record + kVertexZ) > limit) {
            CallThiscall(ctx, 0x154a8f, float_transform_helper_14f470, record, view);
            Write32(Word(ctx, kList) + 4 * Word(ctx, kListCount), record);
            SetWord(ctx, kListCount, Word(ctx, kListCount) + 1);
        }
        YieldCheck(ctx);
    }
    if (Read32(RenderOf(ctx) + kRenderSortFlag) != 0)
        CallCdecl(ctx, 0x154ab4, pointer_array_sort_by_f32_8, Word(ctx, kList), Word(ctx, kListCount));

    const uint32_t canvas = Read32(viewport + kViewportCanvas);
    for (uint32_t q = 0; S32(q) < S32(Word(ctx, kListCount)); ++q) {
        const uint32_t record = Read32(Word(ctx, kList) + 4 * q);
        uint32_t frame = Word(ctx, kSpriteFrame);
        bool saved = false;
        if (Read32(actor + kActorDrawFlags) & kSpriteFrames) {
            frame = VertexFrame(ctx, record);
            if (frame == 0) {
                YieldCheck(ctx);
                continue;
            }
            SetWord(ctx, kSavedLink, Read32(frame + kTextureNextFrame));
            SetWord(ctx, kSavedStandIn, Read32(frame + kTextureStandIn));
            Write32(frame + kTextureNextFrame, 0);
            Write32(frame + kTextureStandIn, 0);
            saved = true;
        }
        if (frame != 0) {
            const double factor = Float(record + kVertexProjection), scale = Float(actor + kActorSpriteScale);
            // w is rounded only as the pushed width; the offsets take it unrounded.
            const double w = S32(Read32(frame + kTextureWidth)) * factor * scale;
            const float h = static_cast<float>(S32(Read32(frame + kTextureHeight)) * factor * scale);
            const double offset = Float(kCornerScaleFactor) * w;   // both offsets use the width
            const uint32_t flags = Read32(frame + kTextureDrawFlags) | ArgWord(ctx, kArgFlags) | kSpriteFlag;
            CallThiscall(ctx, 0x154c4a, VirtualTarget(canvas, kCanvasSpriteSlot), canvas, frame,
                         F32Word(Float(record + kVertexScreenX) - offset),
                         F32Word(Float(record + kVertexScreenY) - offset), F32Word(static_cast<float>(w)), F32Word(h),
                         ArgWord(ctx, kArgTag), Read32(record + kVertexZ), Read32(colour), Read32(colour + 4),
                         Read32(colour + 8), Read32(colour + 12), 0u, 0u, 0u, 0u, flags);
            if (saved) {
                Write32(frame + kTextureNextFrame, Word(ctx, kSavedLink));
                Write32(frame + kTextureStandIn, Word(ctx, kSavedStandIn));
            }
        }
        YieldCheck(ctx);
    }
}

// Steps 1 to 3 of the triangle pass: every triangle's face normal (normalised by the
// table's reciprocal root), and the triangles not dropped listed with their keys; false when
// none is.
bool TrianglePass(GuestContext* ctx) {
    const uint32_t view = ArgWord(ctx, kArgView), mesh = Word(ctx, kMesh);
    const uint32_t triangles = Read32(mesh + kMeshTriangleCount);
    CallCdecl(ctx, 0x154cae, mem_stack_push_array_8, kGlobalMemoryStack, triangles, 8u);
    SetWord(ctx, kList, ctx->eax);
    CallCdecl(ctx, 0x154cc0, mem_stack_push_array_12, kGlobalMemoryStack, triangles, 8u);
    SetWord(ctx, kNormals, ctx->eax);
    SetWord(ctx, kListCount, 0);
    const uint32_t p = Local(ctx, kKeyPoint);
    WriteF32(p, 0.0f);
    WriteF32(p + 4, -8.0f);
    WriteF32(p + 8, 0.0f);
    const double facing = ReadF64(kFacingLimit);
    for (uint32_t i = 0; S32(i) < S32(Read32(mesh + kMeshTriangleCount)); ++i) {
        const uint32_t t = Triangle(ctx, i);
        const uint32_t a = Corner(ctx, t, 0), b = Corner(ctx, t, 1), c = Corner(ctx, t, 2);
        const double abx = Float(a) - Float(b), aby = Float(a + 4) - Float(b + 4), abz = Float(a + 8) - Float(b + 8);
        const double cax = Float(c) - Float(a), cay = Float(c + 4) - Float(a + 4), caz = Float(c + 8) - Float(a + 8);
        const double nx = aby * caz - abz * cay, ny = abz * cax - abx * caz, nz = abx * cay - aby * cax;
        const float s = static_cast<float>((nx * nx + ny * ny) + nz * nz + Float(kNormalBias));
        const double r = lighting::RsqrtByTable(F32Word(s));
        const uint32_t normal = Word(ctx, kNormals) + 12 * i;
        WriteF32(normal, static_cast<float>(nx * r));
        WriteF32(normal + 4, static_cast<float>(ny * r));
        WriteF32(normal + 8, static_cast<float>(nz * r));
        bool dropped = (Read8(a + kVertexOutcode) & Read8(b + kVertexOutcode) & Read8(c + kVertexOutcode)) != 0 &&
                       (Read8(t + kTriangleCullByte) & kCullOutside) != 0;
        if (!dropped && ((ArgWord(ctx, kArgFlags) | Read32(t + kTriangleFlags)) & kFacingMask) == kFacingTested) {
            // tree-check f32-store-reloaded: the face normals are "three f32 per triangle, indexed by triangle number", and "d = (face normal t · A's position) × view +32"
            const double d = (Float(normal) * Float(a) + Float(normal + 4) * Float(a + 4) +
                              Float(normal + 8) * Float(a + 8)) * Float(view + kViewMirrorSign);
            dropped = !(d < facing);
        }
        if (!dropped) {
            double key;
            if (Word(ctx, kOwnerDiffers) != 0) {
                key = (Float(a + kVertexZ) + Float(b + kVertexZ)) + Float(c + kVertexZ);
            } else {
                CallCdecl(ctx, 0x154e71, vector3_dist_squared, c, p);
                key = FpuPop(ctx);
                CallCdecl(ctx, 0x154e82, vector3_dist_squared, b, p);
                key *= FpuPop(ctx);
                CallCdecl(ctx, 0x154e93, vector3_dist_squared, a, p);
                key *= FpuPop(ctx);
            }
            const uint32_t entry = Word(ctx, kList) + kSortEntryBytes * Word(ctx, kListCount);
            Write32(entry + kSortEntryTriangle, t);
            Write32(entry + kSortEntryKey, x87_round_to_int32(ctx, key));
            SetWord(ctx, kListCount, Word(ctx, kListCount) + 1);
        }
        YieldCheck(ctx);
    }
    return Word(ctx, kListCount) != 0;
}

// The default texture of the triangle path: the actor's +764; else, when the actor's +540
// is not 0, that object's +1228; else, when its +504 is not 0, that object's +1228; else the
// last texture the mesh gave.
uint32_t DefaultTexture(uint32_t actor, uint32_t last) {
    if (Read32(actor + kActorDefaultTexture) != 0) return Read32(actor + kActorDefaultTexture);
    if (Read32(actor + kActorFallbackA) != 0) return Read32(Read32(actor + kActorFallbackA) + kFallbackTexture);
    if (Read32(actor + kActorFallbackB) != 0) return Read32(Read32(actor + kActorFallbackB) + kFallbackTexture);
    return last;
}

// Steps 4 to 9: the push, the sort, the mesh's textures and the default texture prepared,
// the lighting set up; false when there is no default texture. `distance` receives the push
// distance, unrounded.
bool Prepare(GuestContext* ctx, double* distance) {
    const uint32_t actor = ArgWord(ctx, kArgActor), view = ArgWord(ctx, kArgView), mesh = Word(ctx, kMesh);
    const uint32_t push = Read8(actor + kActorNormalPush);
    SetWord(ctx, kPush, push != kNoNormalPush ? 1 : 0);
    *distance = push * Float(kPushScale) - Float(kPushOffset);
    const uint32_t render = RenderOf(ctx), viewport = Viewport(ctx);
    if (Read32(render + kRenderSortFlag) != 0)
        CallCdecl(ctx, 0x154f0c, pair_array_sort_by_key, Word(ctx, kList), Word(ctx, kListCount));
    if (Read32(mesh + kMeshTextureCount) > kMeshTextureSlots) {
        CallCdecl(ctx, 0x154f2f, guest_assert_fail, kTextureCountExpression, kMeshAssertFile, 723u);
        // Should the report return, the texture loop would write past the 16 records.
        FailGuestState(ctx, 0x154500, "actor_mesh_draw: a mesh of more than 16 textures");
    }
    const uint32_t word_a = Read32(viewport + kViewportTextureWordA), word_b = Read32(viewport + kViewportTextureWordB);
    uint32_t last = 0;
    for (uint32_t i = 0; S32(i) < S32(Read32(mesh + kMeshTextureCount)); ++i) {
        CallThiscall(ctx, 0x154f4e, VirtualTarget(mesh, kMeshTextureSlot), mesh, i, actor);
        uint32_t texture = ctx->eax;
        Write32(kMeshTextureObjects + 4 * i, texture);
        if (texture != 0) {
            CallThiscall(ctx, 0x154f6b, VirtualTarget(texture, kTextureUpdateSlot), texture, word_a, word_b);
            if (Read32(texture + kTextureStandIn) != 0) {
                texture = Read32(texture + kTextureStandIn);
                Write32(kMeshTextureObjects + 4 * i, texture);
            }
            CallThiscall(ctx, 0x154f99, VirtualTarget(texture, kTextureFillInfoSlot), texture,
                         kMeshTextureInfos + kTextureInfoBytes * i, word_a, word_b, 0xFFFFFFFFu, render);
            last = texture;
        }
        YieldCheck(ctx);
    }
    SetWord(ctx, kDefault, DefaultTexture(actor, last));
    const uint32_t fallback = Word(ctx, kDefault);
    if (fallback == 0) return false;
    CallThiscall(ctx, 0x15500a, VirtualTarget(fallback, kTextureFillInfoSlot), fallback, kMeshDefaultTextureInfo,
                 word_a, word_b, 0xFFFFFFFFu, render);
    const uint32_t lighting = Read32(kVertexLightingObject);
    CallThiscall(ctx, 0x155049, VirtualTarget(lighting, kLightingPrepareSlot), lighting, view, actor,
                 ArgWord(ctx, kArgLightA), ArgWord(ctx, kArgLightB), Read32(actor + kActorLocation),
                 Read32(actor + kActorLocation + 4), Read32(actor + kActorLocation + 8), F32Word(0.0f));
    Write32(ctx->ebp + kArgFlags, ArgWord(ctx, kArgFlags) | ctx->eax);
    return true;
}

// Steps 10 to 14 for one record not yet lit: the unit sum of the face normals around its
// vertex, the push along it, both lit colours, the projection when inside.
void LightRecord(GuestContext* ctx, uint32_t vertex, uint32_t record, double distance) {
    const uint32_t mesh = Word(ctx, kMesh), view = ArgWord(ctx, kArgView);
    const uint32_t adjacency = Read32(mesh + kMeshAdjacency) + 8 * vertex;
    const uint32_t count = Read32(adjacency), first = Read32(adjacency + 4);
    const uint32_t listed = Read32(mesh + kMeshAdjacentTriangles);
    double sx = 0, sy = 0, sz = 0;
    for (uint32_t j = 0; S32(j) < S32(count); ++j) {
        const uint32_t normal = Word(ctx, kNormals) + 12 * Read32(listed + 4 * (first + j));
        sx += Float(normal);
        sy += Float(normal + 4);
        sz += Float(normal + 8);
        YieldCheck(ctx);
    }
    const float s = static_cast<float>((sx * sx + sy * sy) + sz * sz);
    const double r = lighting::RsqrtByTable(F32Word(s));
    // u is stored in the record and also used, unrounded, for u . position and the push: the
    // description reads u there, not the record's normal.
    const double ux = sx * r, uy = sy * r, uz = sz * r;
    WriteF32(record + kVertexNormal, static_cast<float>(ux));
    WriteF32(record + kVertexNormal + 4, static_cast<float>(uy));
    WriteF32(record + kVertexNormal + 8, static_cast<float>(uz));
    WriteF32(record + kVertexNormal + 12,
             static_cast<float>(ux * Float(record) + uy * Float(record + 4) + uz * Float(record + 8)));
    if (Word(ctx, kPush) != 0) {
        WriteF32(record, static_cast<float>(Float(record) + ux * distance));
        WriteF32(record + 4, static_cast<float>(Float(record + 4) + uy * distance));
        WriteF32(record + 8, static_cast<float>(Float(record + 8) + uz * distance));
        CallThiscall(ctx, 0x155198, point_clip_outcode, record, view);
    }
    const uint32_t lighting = Read32(kVertexLightingObject);
    CallThiscall(ctx, 0x1551b6, VirtualTarget(lighting, kLightingColourSlot), lighting, Local(ctx, kLitA), record,
                 ArgWord(ctx, kArgFlags));
    CopyWords(record + kVertexColour, ctx->eax, 4);
    CallThiscall(ctx, 0x1551e3, VirtualTarget(lighting, kLightingSecondColourSlot), lighting, Local(ctx, kLitB),
                 record, ArgWord(ctx, kArgFlags));
    CopyWords(record + kVertexColour2, ctx->eax, 4);
    if (Read8(record + kVertexOutcode) == 0) ProjectVertex(ctx, record, view);
}

void LightListedRecords(GuestContext* ctx, double distance) {
    for (uint32_t e = 0; S32(e) < S32(Word(ctx, kListCount)); ++e) {
        const uint32_t t = Read32(Word(ctx, kList) + kSortEntryBytes * e + kSortEntryTriangle);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t vertex = Read16(t + 2 * k), record = Record(ctx, vertex);
            if (Read32(record + kVertexColour) == kUnlitBits) LightRecord(ctx, vertex, record, distance);
        }
        YieldCheck(ctx);
    }
}

// Steps 15 to 18 for the list entry at esi: the triangle's flags and TextureDrawInfo, the
// texture scales, the corner slots with their texture coordinates and per-corner values.
void CornerSetUp(GuestContext* ctx) {
    const uint32_t actor = ArgWord(ctx, kArgActor), t = Read32(ctx->esi + kSortEntryTriangle);
    const uint32_t flags = Read32(t + kTriangleFlags) | ArgWord(ctx, kArgFlags), slot = Read32(t + kTriangleTexture);
    if (Read32(kMeshTextureObjects + 4 * slot) == 0) {
        CallCdecl(ctx, 0x1552c4, guest_assert_fail, kTextureExpression, kMeshAssertFile, 820u);
        // Should the report return, the drawing would go on with a texture of 0.
        FailGuestState(ctx, 0x154500, "actor_mesh_draw: a triangle's texture index has no texture");
    }
    const uint32_t info = (flags & kUseDefaultTexture) ? kMeshDefaultTextureInfo : kMeshTextureInfos + kTextureInfoBytes * slot;
    SetWord(ctx, kTriangleFlagsWord, flags);
    SetWord(ctx, kInfo, info);
    const double factor = Float(kBrightnessScale);
    WriteF32(kMeshTextureUScale, static_cast<float>(S32(Read32(info + kTextureInfoUSize)) *
                                                    Float(info + kTextureInfoUFactor) * factor));
    WriteF32(kMeshTextureVScale, static_cast<float>(S32(Read32(info + kTextureInfoVSize)) *
                                                    Float(info + kTextureInfoVFactor) * factor));
    const bool scaled = Read8(actor + kActorStyle) == kCornerScaleStyle &&
                        Float(actor + kActorCornerScale) != ReadF64(kDepthLimit);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t record = Corner(ctx, t, k);
        Write32(Local(ctx, kCorners) + 4 * k, record);
        // tree-check f32-store-reloaded: "`mesh_texture_u_scale` (guest 0x46b1bc)", then "R +104 = triangle byte (+6 + 2k) × u scale"
        WriteF32(record + kVertexU, static_cast<float>(Read8(t + kTriangleTexels + 2 * k) * Float(kMeshTextureUScale)));
        WriteF32(record + kVertexV,
                 // tree-check f32-store-reloaded: "`mesh_texture_v_scale` (guest 0x46b1b8)", then "R +108 = triangle byte (+7 + 2k) × v scale"
                 static_cast<float>(Read8(t + kTriangleTexels + 2 * k + 1) * Float(kMeshTextureVScale)));
        const uint32_t value = t + kTriangleValues + 4 * k;
        if (scaled) {
            WriteF32(record + kVertexValue100, static_cast<float>(Float(value) * Float(actor + kActorCornerScale)));
        } else {
            Write32(record + kVertexValue100, Read32(value));
        }
    }
}

// Step 21: the lighting ended with the mesh's +340, the textures' draw informations released.
void Finish(GuestContext* ctx) {
    const uint32_t mesh = Word(ctx, kMesh);
    EndLitDrawing(ctx, Read32(mesh + kMeshLightingWord), mesh + kMeshTextureCount, Local(ctx, kDefault), 0x1555a4,
                  0x1555c6, 0x1555d9);
}

// The routine as one body; its entries:
enum ActorMeshEntry { kFromStart, kAtMirrorTest };
// kAtMirrorTest (0x155555): the drawing loop's mirror test for the list entry at esi, its
// corner slots, TextureDrawInfo and triangle flags in the frame (kCorners, kInfo,
// kTriangleFlagsWord), the list, its count, the mesh, the default texture and the mark in
// the frame, the host guard's registration at esp; the other registers are not read.
void actor_mesh_draw_body(GuestContext* ctx, ActorMeshEntry entry) {
    double distance = 0;   // the push distance, set by the preparation
    if (entry == kAtMirrorTest) goto mirror_test;

    FramePointerEnter(ctx, kLocals);
    SetWord(ctx, kRenderer, ctx->ecx);
    if (Dispatch(ctx)) goto leave;

    HostGuardEnter(ctx, kNameText, kGuardFullNameFormat, Word(ctx, kMesh));
    SetUp(ctx);
    if (Word(ctx, kWire) != 0) {
        Wireframe(ctx);
        goto release;
    }
    SpriteColour(ctx);
    if (Read32(ArgWord(ctx, kArgActor) + kActorDrawFlags) & kDrawSprites) {
        SpritePath(ctx);
        goto release;
    }
    if (Word(ctx, kClipAnd) != 0) goto release;   // every vertex beyond one side
    if (!TrianglePass(ctx) || !Prepare(ctx, &distance)) goto release;
    LightListedRecords(ctx, distance);

    // The drawing loop, in list order.
    ctx->esi = Word(ctx, kList);
    while (ctx->esi < Word(ctx, kList) + kSortEntryBytes * Word(ctx, kListCount)) {
        if ((Read32(Read32(ctx->esi + kSortEntryTriangle) + kTriangleFlags) & kTriangleNotDrawn) == 0) {
            CornerSetUp(ctx);
        mirror_test:
            if (Read32(ArgWord(ctx, kArgView) + kViewMirrorSign) == kMirrorBits) {
                const uint32_t corners = Local(ctx, kCorners), first = Read32(corners);
                Write32(corners, Read32(corners + 8));
                Write32(corners + 8, first);
            }
            CallCdecl(ctx, 0x155583, triangle_tessellate_draw, ArgWord(ctx, kArgView), Word(ctx, kInfo),
                      ArgWord(ctx, kArgTag), Local(ctx, kCorners), Word(ctx, kTriangleFlagsWord), 0u, 0u);
        }
        ctx->esi += kSortEntryBytes;
        YieldCheck(ctx);
    }
    Finish(ctx);

release:
    ReleaseGlobalMark(ctx, Word(ctx, kMarkTop), Word(ctx, kMarkChunk), 0x1555e9);
    HostGuardLeave(ctx);
leave:
    FramePointerLeave(ctx);
    Ret(ctx, 40);
}
}  // namespace
}  // namespace guest

// this-call on the drawing object (view, actor, base actor, draw tag, a word, the view's
// CoordsFrame, two lighting words, drawing flags, a word), ret 40: the mesh handed to its
// drawer, or drawn here as wireframe, vertex sprites or lit triangles.
GUEST_FUNCTION(0x154500, actor_mesh_draw) { actor_mesh_draw_body(ctx, kFromStart); }
GUEST_ENTRY(0x155555, actor_mesh_draw_155555) { actor_mesh_draw_body(ctx, kAtMirrorTest); }
// The plain path's guard is a host guard: nothing reaches its funclets. Their forms are not
// known: the text rethrow's slots, and where the name funclet takes the mesh from (the
// frame's word or the actor's +772, as the other two drawers' funclets do).
GUEST_UNTRANSLATED_ENTRY(0x1555f1, actor_mesh_draw_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x15560e, actor_mesh_draw_unwind_funclet);

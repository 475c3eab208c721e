// Meshes drawn in a view: an actor's mesh in one draw of its prebuilt index object, or lit,
// with the lights that reach the actor gathered, those the mesh has baked into its vertex
// colours recognised (and the colours baked again when the set changed), the others handed
// to the render interface, then the mesh's sections one by one: the plain ones first, then
// the late group, drawn with their triangles sorted far to near when the viewpoint is close.
// Also the frame that takes world points into mesh space and the two small helpers of the
// section draws (texture coordinate scales, a matrix from three rows).
// Floats combine at x87 precision (double here) and round to f32 where the guest stores or
// pushes them. The frame layouts below the guards' registrations (the guards fix only their
// catch slots), the registers the routines keep and the return addresses of their calls are
// chosen here, each inside its routine, in the order of its steps.
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0xfc970, actor_coords_frame_build);  // the mesh's placement frame
GUEST_EXTERN(0x84160, viewport_view_mode_test);   // the view owner's mode is 1 or 13 to 15
GUEST_EXTERN(0x60f10, box_to_frame_local);        // the mesh box through the placement frame
GUEST_EXTERN(0x2f2d0, sphere_from_points);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x6e090, frame_from_axis_switch);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x51c40, float_pair_compare);
GUEST_EXTERN(0x13590, mem_set);
GUEST_EXTERN(0x966f0, dyn_array_destroy_elem4_c);
GUEST_EXTERN(0x5bb00, checked_member_cast);  // the level's world actor
GUEST_EXTERN(0x2de20, matrix4_from_rows);
GUEST_EXTERN(0x18e9bc, crt_ftol);  // the truncating conversion
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x36b00, object_base_construct);

namespace guest {
namespace {
using namespace view_render;

// The image's constants: the unit numerator (texture scales, the normal scale), the pan
// step and time scale, the unsigned conversion's correction, the near distance, the special
// colour's scale and offset, the colour byte scale.
constexpr uint32_t kUnit = 0x22f1d4, kPanStep = 0x23f7b8, kPanTimeScale = 0x25ad90, kNearDistance = 0x25e4cc,
                   kMarkScale = 0x2501a0, kMarkOffset = 0x2520a0, kColourByteScale = 0x25c0f0;
// The pan value's integer part keeps its low 18 bits.
constexpr uint32_t kPanMask = 0x3ffff;
// The allocator object (slots 0 allocate (size, tag), 2 free (block)) and the sorted
// triangles' tag text.
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocateSlot = 0, kFreeSlot = 8 / 4, kTrianglesTag = 0x2295b8;
// The class of the shared index object.
constexpr ClassRef kObject56DClass{0x448c4c, 0xe8da0, 0xe5dd0, 0, 0x230498};

// Element sizes of the arrays the routines grow.
constexpr uint32_t kColourBytes = 4, kIndexBytes = 2;
constexpr uint32_t kFrameWords = 12, kLightRecordWords = kLightRecordBytes / 4;

float F32(double v) { return static_cast<float>(v); }
double F(uint32_t a) { return ReadF32(a); }
// An array grown past its max: count + 3 count / 8 + 32 (signed division).
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// A render interface slot (this-call, the callee removes the arguments).
template <class... A>
void Render(GuestContext* ctx, uint32_t ret, uint32_t render, uint32_t slot, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(render, slot), render, static_cast<uint32_t>(args)...);
}
// A LightingService slot, the same way.
template <class... A>
void Lighting(GuestContext* ctx, uint32_t ret, uint32_t slot, A... args) {
    const uint32_t service = Read32(kLightingServiceGlobal);
    CallThiscall(ctx, ret, VirtualTarget(service, slot), service, static_cast<uint32_t>(args)...);
}
uint32_t RenderOf(uint32_t view) { return Read32(Read32(view + kFrameOwner) + kOwnerRender); }
// The two texture words of the view's owner that every texture slot takes.
uint32_t TextureWord(uint32_t view, uint32_t k) {
    return Read32(Read32(view + kFrameOwner) + kOwnerTextureWords + 4 * k);
}

}  // namespace
}  // namespace guest

// ---- small helpers ----

// EAX = a TexturePrepRecord; (U result, V result), the caller removes them: su = K / (U scale
// x base width), sv = K / (V scale x base height), K the unit numerator; the base sizes are
// unsigned.
GUEST_FUNCTION(0x166e70, texture_prep_coord_scales) {
    const uint32_t prep = ctx->eax, base = Read32(prep + kPrepBaseSize);
    const double k = F(kUnit);
    WriteF32(Arg(ctx, 0), F32(k / (F(prep + kPrepUScale) * UnsignedToDouble(Read32(base + kBaseSizeWidth)))));
    WriteF32(Arg(ctx, 1), F32(k / (F(prep + kPrepVScale) * UnsignedToDouble(Read32(base + kBaseSizeHeight)))));
    return Ret(ctx);
}

// this-call on a Matrix4 (rows 0, 1 and 2 as twelve f32), ret 48: row 3 is zero; eax = this.
GUEST_FUNCTION(0x166ec0, matrix4_from_three_rows) {
    for (uint32_t i = 0; i < 12; ++i) Write32(ctx->ecx + 4 * i, Arg(ctx, i));
    for (uint32_t o = 48; o < 64; o += 4) Write32(ctx->ecx + o, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 48);
}

namespace guest {
namespace {
// ---- the section draws' shared steps ----

// Where a section draw keeps its working values (ebp - n) and the return addresses of the
// calls its shared steps make. The pan values pu and pv are no f32 words of the frame: the
// description gives them no width, so they stay at x87 precision (host doubles across the
// call of texture_prep_coord_scales) until their products are stored in the matrix.
struct SectionFrame {
    uint32_t texture, su, sv, stages, matrix, first_prep, second_prep;
};
struct SectionSites {
    uint32_t update, world;                                        // step 1
    uint32_t prepare;                                              // the first stage
    uint32_t rows, world_u, ftol_u, world_v, ftol_v, scales, matrix;  // the pan matrix
};

// Step 1: esi = the section's texture, brought up to date and replaced by its current frame
// when it has one, else the world actor's default texture. False when that is 0 too: no
// step of the guest handles it (it would call through a null object), so the section is
// not drawn, with a line in the log. edi = the ViewFrame.
bool TakeSectionTexture(GuestContext* ctx, uint32_t section, const SectionFrame& f, const SectionSites& at) {
    ctx->esi = Read32(section + kSectionTexture);
    if (ctx->esi != 0) {
        CallThiscall(ctx, at.update, VirtualTarget(ctx->esi, kTextureUpdateSlot), ctx->esi, TextureWord(ctx->edi, 0),
                     TextureWord(ctx->edi, 1));
        if (Read32(ctx->esi + kTextureCurrentFrame) != 0) ctx->esi = Read32(ctx->esi + kTextureCurrentFrame);
    } else {
        CallThiscall(ctx, at.world, checked_member_cast, Read32(ctx->edi + kFrameLevel));
        ctx->esi = Read32(ctx->eax + kWorldDefaultTexture);
        if (ctx->esi == 0) {
            LogLine("mesh section at 0x%08x: no texture and no default texture in its world; not drawn", section);
            return false;
        }
    }
    Write32(ctx->ebp - f.texture, ctx->esi);
    return true;
}

// A texture slot 88 preparing a record: (record, the owner's two words, -1, render interface).
void PrepareTexture(GuestContext* ctx, uint32_t ret, uint32_t texture, uint32_t prep, uint32_t view) {
    CallThiscall(ctx, ret, VirtualTarget(texture, kTexturePrepareSlot), texture, prep, TextureWord(view, 0),
                 TextureWord(view, 1), kStageWord, RenderOf(view));
}

// One pan value: 0 without its flag; else the integer part (truncated) of the zone's speed
// (1.0 without a zone object) x the world's running time x the time scale, its low 18 bits
// times the pan step.
double PanValue(GuestContext* ctx, bool on, uint32_t speed, uint32_t view, uint32_t actor, uint32_t world_return,
                uint32_t ftol_return) {
    if (!on) return 0.0;
    const uint32_t zone = Read32(actor + kActorZone);
    const double v = zone != 0 ? F(zone + speed) : 1.0;
    CallThiscall(ctx, world_return, checked_member_cast, Read32(view + kFrameLevel));
    FpuPush(ctx, v * F(ctx->eax + kWorldTime) * F(kPanTimeScale));
    Call(ctx, ftol_return, crt_ftol);
    return static_cast<double>(ctx->eax & kPanMask) * F(kPanStep);
}

// The pan matrix on stage 0: identity rows, the pan values, the first stage's coordinate
// scales, row 2 column 0 = su pu and column 1 = sv pv.
void PanMatrix(GuestContext* ctx, uint32_t flags, uint32_t view, uint32_t actor, const SectionFrame& f,
               const SectionSites& at) {
    const uint32_t matrix = ctx->ebp - f.matrix;
    const uint32_t one = F32Word(1.0f), zero = F32Word(0.0f);
    CallThiscall(ctx, at.rows, matrix4_from_rows, matrix, one, zero, zero, zero, zero, one, zero, zero, zero, zero, one,
                 zero, zero, zero, zero, one);
    const double pu = PanValue(ctx, (flags & kSectionPanU) != 0, kZonePanSpeedU, view, actor, at.world_u, at.ftol_u);
    const double pv = PanValue(ctx, (flags & kSectionPanV) != 0, kZonePanSpeedV, view, actor, at.world_v, at.ftol_v);
    ctx->eax = ctx->ebp - f.first_prep;
    CallCdecl(ctx, at.scales, texture_prep_coord_scales, ctx->ebp - f.su, ctx->ebp - f.sv);
    WriteF32(matrix + 32, F32(F(ctx->ebp - f.su) * pu));
    WriteF32(matrix + 36, F32(F(ctx->ebp - f.sv) * pv));
    Render(ctx, at.matrix, RenderOf(view), kRenderStageTransformSlot, 0u, matrix, 0u, kStageWord);
}

// The four stage pointers: the first record, the second or 0, then two zeros.
void StageTable(uint32_t stages, uint32_t first, uint32_t second) {
    Write32(stages, first);
    Write32(stages + 4, second);
    Write32(stages + 8, 0);
    Write32(stages + 12, 0);
}
// Render slot 348 with the four floats at `colour`.
void ColourFrom(GuestContext* ctx, uint32_t ret, uint32_t render, uint32_t colour) {
    Render(ctx, ret, render, kRenderColourSlot, Read32(colour), Read32(colour + 4), Read32(colour + 8),
           Read32(colour + 12));
}
void White(GuestContext* ctx, uint32_t ret, uint32_t render) {
    const uint32_t one = F32Word(1.0f);
    Render(ctx, ret, render, kRenderColourSlot, one, one, one, one);
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// actor_mesh_local_frame's locals above the saved esi: the scale record {three scales, the
// rate 0, the axis byte 0}, the frame A, its copy B for the scaling and the copy C of that
// result for the rotation.
constexpr uint32_t kScaleRecordBytes = 20, kLocalFrameLocals = kScaleRecordBytes + 3 * 48;
}  // namespace
}  // namespace guest

// this-call (out CoordsFrame, actor), ret 8; ecx (the MeshObject) is not read: the identity
// frame less the pivot, scaled by the actor's scales (uniform x per axis), unrotated by its
// rotation, plus its location; eax = out. esi = the actor.
GUEST_FUNCTION(0x166f30, actor_mesh_local_frame) {
    ctx->esp -= kLocalFrameLocals;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 4 + kLocalFrameLocals + 8);
    const uint32_t scale = ctx->esp + 4, a = scale + kScaleRecordBytes, b = a + 48, c = b + 48;
    const double s = F(ctx->esi + kActorScale);
    for (uint32_t o = 0; o < 12; o += 4) WriteF32(scale + o, F32(s * F(ctx->esi + kActorAxisScale + o)));
    Write32(scale + 12, 0);
    Write8(scale + 16, 0);
    CopyWords(a, kIdentityCoords, kFrameWords);
    for (uint32_t o = 0; o < 12; o += 4) WriteF32(a + o, F32(F(kIdentityCoords + o) - F(ctx->esi + kActorPivot + o)));
    CopyWords(b, a, kFrameWords);
    CallThiscall(ctx, 0x166fd8, frame_from_axis_switch, b, scale);
    CopyWords(c, ctx->eax, kFrameWords);
    CallThiscall(ctx, 0x16700e, coords48_unrotate_roll_pitch_yaw, c, ctx->esi + kActorRotation);
    const uint32_t result = ctx->eax;
    for (uint32_t o = 0; o < 12; o += 4) WriteF32(result + o, F32(F(result + o) + F(ctx->esi + kActorLocation + o)));
    ctx->eax = Stack(ctx, 4 + kLocalFrameLocals + 4);
    CopyWords(ctx->eax, result, kFrameWords);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocalFrameLocals;
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The range stack of the sort (the longer part waits, so 32 ranges hold any count).
constexpr uint32_t kSortRanges = 32;
// Keys compared by the sign of their wrapping difference, largest first: a belongs after b
// when a's key is below b's (a - b negative).
int32_t KeyDescendingOrder(uint32_t a, uint32_t b) {
    const int32_t d = S32(Read32(a + kTriangleKey) - Read32(b + kTriangleKey));
    return d < 0 ? 1 : d == 0 ? 0 : -1;
}
}  // namespace
}  // namespace guest

// cdecl (first record, count): the 12-byte records sorted in place by their i32 key at +8,
// largest first; a count below 2 leaves them alone.
GUEST_FUNCTION(0x167090, records12_sort_by_key_desc) {
    lighting::RangeQuickSort(ctx, kTriangleBytes, kSortRanges, KeyDescendingOrder);
    return Ret(ctx);
}

// ---- one section ----

namespace guest {
namespace {
// mesh_section_draw's frame (ebp - n): the texture T, the coordinate scales su and sv, the
// guard's copy slot (44), the stage table, the guard's catch slot (64), the Matrix4 and the
// two TexturePrepRecords. Arguments at ebp + n.
constexpr uint32_t kDrawHandler = 0x1a5530, kDrawLocals = 432 - 12;
constexpr SectionFrame kDrawFrame{20, 24, 28, 60, 128, 280, 432};
constexpr uint32_t kDrawView = 12, kDrawColour = 16, kDrawFlags = 20, kDrawActor = 36;
constexpr SectionSites kDrawSites{0x16732d, 0x167346, 0x16739a, 0x1673fe, 0x16741a,
                                  0x167440, 0x167466, 0x16748c, 0x1674a6, 0x1674db};
}  // namespace
}  // namespace guest

// EBX = the MeshSection; (renderer object, ViewFrame, colour C, flag word F, light vector x,
// y, z, actor), the caller removes them (the renderer and the light vector are not read). The
// section in one draw: its texture updated and prepared (its second-stage texture or its
// companion too), a pan matrix on stage 0 when it pans and the texture has neither, the draw,
// then the releases. A section without a texture whose world has no default texture is not
// drawn. ebx = the section, esi = T, edi = the ViewFrame.
GUEST_FUNCTION(0x1672f0, mesh_section_draw) {
    GuardFrameEnter(ctx, kDrawHandler, kDrawLocals);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + kDrawView);
    if (TakeSectionTexture(ctx, ctx->ebx, kDrawFrame, kDrawSites)) {
        const uint32_t section = ctx->ebx, view = ctx->edi, render = RenderOf(view);
        const uint32_t flags = Read32(section + kSectionFlags), first = ctx->ebp - kDrawFrame.first_prep,
                       second = ctx->ebp - kDrawFrame.second_prep, stages = ctx->ebp - kDrawFrame.stages;
        const bool plain = Read32(ctx->esi + kTextureSecondStage) == 0 && Read32(ctx->esi + kTextureDetail) == 0;
        StageTable(stages, first, Read32(kEditSwitch) != 0 || plain ? 0 : second);
        PrepareTexture(ctx, kDrawSites.prepare, ctx->esi, first, view);
        if (plain) {
            if ((flags & kSectionPan) != 0)
                PanMatrix(ctx, flags, view, Read32(ctx->ebp + kDrawActor), kDrawFrame, kDrawSites);
        } else if (Read32(ctx->esi + kTextureSecondStage) == 0) {
            PrepareTexture(ctx, 0x167506, Read32(ctx->esi + kTextureDetail), second, view);
        } else {
            PrepareTexture(ctx, 0x16752e, Read32(ctx->esi + kTextureSecondStage), second, view);
        }
        if ((flags & kSectionWhite) != 0) White(ctx, 0x167560, render);
        uint32_t d = flags | Read32(ctx->ebp + kDrawFlags);
        if (Read32(ctx->esi + kTextureSecondStage) != 0 && Read32(kEditSwitch) == 0)
            d |= kDrawSecondStage;
        else if (Read32(ctx->esi + kTextureDetail) != 0)
            d |= kDrawCompanion;
        Render(ctx, 0x1675f0, render, kRenderIndexedSlot, Read32(section + kSectionUnsorted) != 0 ? 1u : 0u, stages, d,
               Read16(section + kSectionLowest), Read16(section + kSectionHighest),
               Read16(section + kSectionFirstIndex), Read16(section + kSectionTriangles), kDrawWord7, kDrawWord8,
               kDrawWord9);
        if ((flags & kSectionWhite) != 0) ColourFrom(ctx, 0x16761c, render, Read32(ctx->ebp + kDrawColour));
        CallThiscall(ctx, 0x16762d, VirtualTarget(ctx->esi, kTextureReleaseSlot), ctx->esi, first);
        if (Read32(ctx->esi + kTextureSecondStage) == 0) {
            if (Read32(ctx->esi + kTextureDetail) != 0) {
                const uint32_t detail = Read32(ctx->esi + kTextureDetail);
                CallThiscall(ctx, 0x16764a, VirtualTarget(detail, kTextureReleaseSlot), detail, second);
            } else if ((flags & kSectionPan) != 0) {
                Render(ctx, 0x167672, render, kRenderStageTransformSlot, 0u, 0u, 0u, kStageWord);
            }
        } else {
            const uint32_t second_stage = Read32(ctx->esi + kTextureSecondStage);
            CallThiscall(ctx, 0x16768e, VirtualTarget(second_stage, kTextureReleaseSlot), second_stage, second);
            Render(ctx, 0x1676a8, render, kRenderStageTransformSlot, 1u, 0u, 0u, kStageWord);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// ---- one section, sorted ----

namespace guest {
namespace {
// mesh_section_draw_sorted's frame (ebp - n): T, the block B of triangle records, their
// count n, the shared index object X, su, sv, the guard's copy slot (64), the stage table,
// the guard's catch slot (84), the Matrix4, the two TexturePrepRecords. Arguments at ebp + n.
constexpr uint32_t kSortedHandler = 0x1a5540, kSortedLocals = 452 - 12;
constexpr SectionFrame kSortedFrame{20, 40, 44, 80, 148, 300, 452};
constexpr uint32_t kSortedBlock = 24, kSortedCount = 28, kSortedIndexObject = 32;
constexpr uint32_t kSortedView = 12, kSortedViewpoint = 16, kSortedMesh = 28, kSortedSection = 32,
                   kSortedColour = 36, kSortedFlags = 40, kSortedActor = 56;
constexpr SectionSites kSortedSites{0x1677de, 0x1677f7, 0x16784b, 0x1678ae, 0x1678ca,
                                   0x1678f0, 0x167916, 0x16793c, 0x167956, 0x16798b};

// The triangles of the section as records {i0, i1, i2, key} in the block: the key is the
// squared distance from the viewpoint of the nearest of the three vertices (of d1 and d2 the
// smaller, d2 when d1 is greater; then d0 when it is not greater), converted under the
// control word.
void TriangleKeys(GuestContext* ctx, uint32_t block, uint32_t count, uint32_t mesh, uint32_t section,
                  uint32_t viewpoint) {
    const uint32_t indices = Read32(Read32(mesh + kMeshIndexObject) + kIndexObjectData) +
                             2 * Read16(section + kSectionFirstIndex);
    const uint32_t vertices = Read32(Read32(mesh + kMeshVertexObject) + kVertexObjectData);
    const double vx = F(viewpoint), vy = F(viewpoint + 4), vz = F(viewpoint + 8);
    const auto distance = [&](uint32_t index) {
        const uint32_t p = vertices + kMeshVertexBytes * index;
        const double dx = F(p) - vx, dy = F(p + 4) - vy, dz = F(p + 8) - vz;
        return dx * dx + dy * dy + dz * dz;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t triangle = indices + 6 * i, record = block + kTriangleBytes * i;
        const uint32_t i0 = Read16(triangle), i1 = Read16(triangle + 2), i2 = Read16(triangle + 4);
        const double d0 = distance(i0), d1 = distance(i1), d2 = distance(i2);
        double m = d1 > d2 ? d2 : d1;
        if (!(d0 > m)) m = d0;
        Write16(record, i0);
        Write16(record + 2, i1);
        Write16(record + 4, i2);
        Write32(record + kTriangleKey, FpuToInt32(ctx, m));
        YieldCheck(ctx);
    }
}

// Step 9: the shared index object made on first use (its class registered and linked
// first when needed), outer the mesh. 0 when object_allocate gives none (no step of the
// guest handles that: it would construct and fill an object at address 0); the word then
// stays 0 and this draw draws nothing (the block is still freed, the mesh's own indices
// bound again and the colour restored), and the next one tries again.
uint32_t SharedIndexObject(GuestContext* ctx, uint32_t mesh) {
    if (Read32(kSortIndexObject) == 0) {
        ClassGetInline(ctx, kObject56DClass, 0x167b4c, 0x167b5d);
        CallCdecl(ctx, 0x167b7e, object_allocate, ctx->eax, mesh, 0u, 0u, 0u, Read32(kErrorDeviceGlobal), 0u);
        const uint32_t x = ctx->eax;
        if (x != 0) {
            CallThiscall(ctx, 0x167b8d, object_base_construct, x);
            Write32(x, kSortIndexVtable);
            for (uint32_t o = kSortIndexArray; o < kSortIndexArray + 12; o += 4) Write32(x + o, 0);
        }
        Write32(kSortIndexObject, x);
    }
    return Read32(kSortIndexObject);
}

// Entry 1 (0x167d16): inside the copy of C for the colour's restore in step 14, eax = the
// destination on the stack, ecx and edx = the address of C, edi = the ViewFrame; T, the
// section and the flags come from the frame.
void mesh_section_draw_sorted_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto colour_copy;
    GuardFrameEnter(ctx, kSortedHandler, kSortedLocals);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + kSortedView);
    if (!TakeSectionTexture(ctx, Read32(ctx->ebp + kSortedSection), kSortedFrame, kSortedSites)) goto leave;
    {
        const uint32_t view = ctx->edi, render = RenderOf(view), section = Read32(ctx->ebp + kSortedSection);
        const uint32_t mesh = Read32(ctx->ebp + kSortedMesh), flags = Read32(section + kSectionFlags);
        const uint32_t first = ctx->ebp - kSortedFrame.first_prep, second = ctx->ebp - kSortedFrame.second_prep,
                       stages = ctx->ebp - kSortedFrame.stages;
        const uint32_t second_stage = Read32(ctx->esi + kTextureSecondStage);
        StageTable(stages, first, second_stage != 0 ? second : 0);
        PrepareTexture(ctx, kSortedSites.prepare, ctx->esi, first, view);
        if (second_stage == 0) {
            if ((flags & (kSectionPan | kSectionSortedMatrix)) != 0)
                PanMatrix(ctx, flags, view, Read32(ctx->ebp + kSortedActor), kSortedFrame, kSortedSites);
        } else {
            PrepareTexture(ctx, 0x1679b6, second_stage, second, view);
        }
        if ((flags & kSectionWhite) != 0) White(ctx, 0x1679e8, render);
        // Steps 6 to 8: the triangle records, keyed and sorted far to near.
        const uint32_t n = Read16(section + kSectionTriangles), allocator = Read32(kAllocatorGlobal);
        Write32(ctx->ebp - kSortedCount, n);
        CallThiscall(ctx, 0x167a08, VirtualTarget(allocator, kAllocateSlot), allocator, kTriangleBytes * n,
                     kTrianglesTag);
        const uint32_t block = ctx->eax;
        Write32(ctx->ebp - kSortedBlock, block);
        // The game goes on without testing the block and would key the triangles at address 0.
        if (block == 0) FailGuestState(ctx, 0x1677a0, "the sorted triangles could not be allocated");
        TriangleKeys(ctx, block, n, mesh, section, ctx->ebp + kSortedViewpoint);
        CallCdecl(ctx, 0x167b2f, records12_sort_by_key_desc, block, n);
        // Steps 9 to 14: their indices in the shared object for one draw.
        const uint32_t x = SharedIndexObject(ctx, mesh);
        Write32(ctx->ebp - kSortedIndexObject, x);
        const uint32_t array = x + kSortIndexArray;
        if (x != 0) {
            const uint32_t count = Read32(array + 4) + 3 * n;
            Write32(array + 4, count);
            if (S32(count) > S32(Read32(array + 8))) {
                Write32(array + 8, count);
                CallThiscall(ctx, 0x167bd1, dyn_array_realloc, array, kIndexBytes);
            }
            const uint32_t data = Read32(array);
            for (uint32_t i = 0; i < n; ++i) {
                for (uint32_t k = 0; k < 6; k += 2) Write16(data + 6 * i + k, Read16(block + kTriangleBytes * i + k));
                YieldCheck(ctx);
            }
        }
        const uint32_t allocator_now = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x167c6c, VirtualTarget(allocator_now, kFreeSlot), allocator_now, block);
        if (x != 0) {
            Render(ctx, 0x167c7b, render, kRenderIndexSlot380, x);
            const uint32_t d = flags | Read32(ctx->ebp + kSortedFlags) | (second_stage != 0 ? kDrawSecondStage : 0);
            Render(ctx, 0x167cad, render, kRenderIndexedSlot, 0u, stages, d, 0u, 0u, 0u, n, kDrawWord7, kDrawWord8,
                   kDrawWord9);
            Write32(array + 4, 0);
            Write32(array + 8, 0);
            CallThiscall(ctx, 0x167ccc, dyn_array_realloc, array, kIndexBytes);
        }
        Render(ctx, 0x167ce3, render, kRenderIndexSlot380, Read32(mesh + kMeshIndexObject));
    }
    if ((Read32(Read32(ctx->ebp + kSortedSection) + kSectionFlags) & kSectionWhite) != 0) {
        ctx->esp -= 16;
        ctx->eax = ctx->esp;
        ctx->ecx = Read32(ctx->ebp + kSortedColour);
        ctx->edx = ctx->ecx;
    colour_copy:
        CopyWords(ctx->eax, ctx->ecx, 4);
        ctx->ecx = RenderOf(ctx->edi);
        Call(ctx, 0x167d27, VirtualTarget(ctx->ecx, kRenderColourSlot));
    }
    {
        const uint32_t texture = Read32(ctx->ebp - kSortedFrame.texture), render = RenderOf(ctx->edi);
        const uint32_t flags = Read32(Read32(ctx->ebp + kSortedSection) + kSectionFlags);
        CallThiscall(ctx, 0x167d36, VirtualTarget(texture, kTextureReleaseSlot), texture,
                     ctx->ebp - kSortedFrame.first_prep);
        const uint32_t second_stage = Read32(texture + kTextureSecondStage);
        if (second_stage != 0) {
            CallThiscall(ctx, 0x167d4a, VirtualTarget(second_stage, kTextureReleaseSlot), second_stage,
                         ctx->ebp - kSortedFrame.second_prep);
            Render(ctx, 0x167d62, render, kRenderStageTransformSlot, 1u, 0u, 0u, kStageWord);
        } else if ((flags & kSectionPan) != 0) {
            Render(ctx, 0x167d7c, render, kRenderStageTransformSlot, 0u, 0u, 0u, kStageWord);
        }
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// (renderer object, ViewFrame, viewpoint x, y, z in mesh space, MeshObject, MeshSection,
// colour C, flag word F, light vector x, y, z, actor), the caller removes them (the renderer
// and the light vector are not read). The section's triangles keyed by the squared distance
// of their nearest vertex, sorted far to near, copied into the shared index object and drawn
// from it; the texture's preparation, pan matrix and releases as in mesh_section_draw, the
// matrix also for flag 0x2000. esi = T, edi = the ViewFrame.
GUEST_FUNCTION(0x1677a0, mesh_section_draw_sorted) { mesh_section_draw_sorted_body(ctx, 0); }
GUEST_ENTRY(0x167d16, mesh_section_draw_sorted_167d16) { mesh_section_draw_sorted_body(ctx, 1); }

// ---- an actor's mesh ----

namespace guest {
namespace {
// actor_mesh_draw_in_view's frame (ebp - n): the mesh M, the render interface R, the flags
// near, rebuild, relight-needed, sphere-tested and cache-valid, the hardware light counter
// h, the light count m, the gathered count n, the section index, the slot and vertex
// indices of the baking, the result cell of slot 52, the light
// vector D, the viewpoint in mesh space W, the colour C, the vertex count V, the guard's
// copy slot (136), the local colour array, the vertex's normal N and point Q in the light's
// terms, the sphere, the box, matched[8], the renderer object, the guard's catch slot
// (272), used[8], the placement frame P, the local frame, the two saved ViewFrame frames,
// the actor colour record and the gathered list (eight LightRecords). Arguments at ebp + n.
constexpr uint32_t kMeshHandler = 0x1a5558, kMeshLocals = 964 - 12;
constexpr uint32_t kMesh = 20, kRender = 24, kNear = 28, kRebuild = 32, kRelightNeeded = 36, kSphereTested = 40,
                   kCacheValid = 44, kHardwareLights = 48, kLightCount = 52, kGathered = 56, kSection = 64,
                   kBakeSlot = 72, kBakeVertex = 76, kResultCell = 80,
                   kLightVector = 96, kMeshViewpoint = 108, kColour = 124, kVertexCount = 132, kBakeColours = 148,
                   kVertexNormal = 160, kVertexPoint = 172, kSphere = 192, kBox = 220, kMatched = 252,
                   kRenderer = 256, kUsed = 304, kPlacement = 352,
                   kLocalFrame = 400, kSavedFrame = 448, kSavedInverse = 496, kActorColourRecord = 548,
                   kGatheredList = 964;
constexpr uint32_t kArgView = 8, kArgActor = 12, kArgActorWord = 16, kArgSphereWordA = 32, kArgSphereWordB = 36,
                   kArgFlags = 40;
// Flag word bits: unlit (no sphere test), cleared by the rebuild.
constexpr uint32_t kFlagUnlit = 0x400000, kFlagCleared = 0x02000000;
// The special colour's fourth channel (0.4).
constexpr float kMarkAlpha = 0.4f;

uint32_t Local(GuestContext* ctx, uint32_t n) { return ctx->ebp - n; }
uint32_t Word(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
void SetWord(GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }
uint32_t ArgWord(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp + n); }

bool Marked(uint32_t actor) {
    return Read32(kEditSwitch) != 0 && (Read8(actor + kActorMarkByte) & kActorMarked) != 0;
}

// Step 12, the light cache match: cache-valid stays 1 only when the frame the colours were
// baked with is P exactly (the origin float by float, then each axis through
// float_pair_compare); each of the first eight slots takes the first gathered record of its
// light that may be baked (while the cache is valid); a slot whose match or baking changed
// asks for a relight; the gathered records no slot took go to the actor's light array, which
// is then trimmed to its count.
void MatchLightCache(GuestContext* ctx) {
    const uint32_t mesh = Word(ctx, kMesh), actor = ArgWord(ctx, kArgActor), p = Local(ctx, kPlacement);
    const uint32_t baked = mesh + kMeshBakedFrame;
    uint32_t valid = 1;
    for (uint32_t o = 0; o < 12 && valid; o += 4)
        if (!(ReadF32(baked + o) == ReadF32(p + o))) valid = 0;
    constexpr uint32_t kAxisCompares[3] = {0x168238, 0x168251, 0x16826a};
    for (uint32_t axis = 0; axis < 3 && valid; ++axis) {
        const uint32_t o = 12 + 12 * axis;
        CallThiscall(ctx, kAxisCompares[axis], float_pair_compare, baked + o, p + o);
        if (ctx->eax != 0) valid = 0;
    }
    SetWord(ctx, kCacheValid, valid);
    CallCdecl(ctx, 0x168282, mem_set, Local(ctx, kMatched), 0u, 4 * kMeshBakedSlots);
    CallCdecl(ctx, 0x168292, mem_set, Local(ctx, kUsed), 0u, 4 * kGatheredLights);
    const uint32_t n = Word(ctx, kGathered), list = Local(ctx, kGatheredList);
    for (uint32_t s = 0; S32(s) < S32(Read32(mesh + kMeshLightSlotCount)) && s < kMeshBakedSlots; ++s) {
        const uint32_t slot = Read32(mesh + kMeshLightSlots) + kLightSlotBytes * s;
        for (uint32_t g = 0; S32(g) < S32(n); ++g) {
            const uint32_t record = list + kLightRecordBytes * g;
            if (Word(ctx, kCacheValid) == 1 && Read32(slot + kLightSlotLight) == Read32(record + kLightActor) &&
                Read32(record + kLightNeverBaked) == 0) {
                Write32(Local(ctx, kMatched) + 4 * s, record);
                Write32(Local(ctx, kUsed) + 4 * g, 1);
                break;
            }
            YieldCheck(ctx);
        }
        const uint32_t matched = Read32(Local(ctx, kMatched) + 4 * s), was_baked = Read32(slot + kLightSlotBaked);
        if ((matched == 0 && was_baked != 0) ||
            (matched != 0 && (was_baked == 0 || Read32(matched + kLightChanged) != 0)))
            SetWord(ctx, kRelightNeeded, 1);
        YieldCheck(ctx);
    }
    const uint32_t lights = actor + kActorLights;
    for (uint32_t g = 0; S32(g) < S32(n); ++g) {
        if (Read32(Local(ctx, kUsed) + 4 * g) == 0) {
            const uint32_t count = Read32(lights + 4) + 1;
            Write32(lights + 4, count);
            if (S32(count) > S32(Read32(lights + 8))) {
                Write32(lights + 8, GrownMax(count));
                CallThiscall(ctx, 0x168376, dyn_array_realloc, lights, kLightRecordBytes);
            }
            CopyWords(Read32(lights) + kLightRecordBytes * (count - 1), list + kLightRecordBytes * g,
                      kLightRecordWords);
        }
        YieldCheck(ctx);
    }
    if (Read32(lights + 4) != Read32(lights + 8)) {
        Write32(lights + 8, Read32(lights + 4));
        CallThiscall(ctx, 0x1683b9, dyn_array_realloc, lights, kLightRecordBytes);
    }
}

// Step 14.3 for one vertex reached by slot s's light: its normal (times k) and its position
// (less P's origin) in P's axes, the colour slot 52 gives for them added to C[v] channel by
// channel, each clipped at 255; the fourth byte stays.
void BakeVertex(GuestContext* ctx, uint32_t v, uint32_t matched, double k) {
    const uint32_t actor = ArgWord(ctx, kArgActor), p = Local(ctx, kPlacement);
    const uint32_t vertex = Read32(Read32(Word(ctx, kMesh) + kMeshVertexObject) + kVertexObjectData) +
                            kMeshVertexBytes * v;
    const uint32_t normal = vertex + kMeshVertexNormal, n = Local(ctx, kVertexNormal), q = Local(ctx, kVertexPoint);
    const double dx = F(vertex) - F(p), dy = F(vertex + 4) - F(p + 4), dz = F(vertex + 8) - F(p + 8);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const uint32_t a = p + 12 + 12 * axis;
        WriteF32(n + 4 * axis, F32((F(normal) * F(a) + F(normal + 4) * F(a + 4) + F(normal + 8) * F(a + 8)) * k));
        WriteF32(q + 4 * axis, F32(dx * F(a) + dy * F(a + 4) + dz * F(a + 8)));
    }
    // The light's index as the guest computes it: the matched record (in this call's
    // gathered list) less the first record of the actor's light array, in records.
    const uint32_t index = static_cast<uint32_t>(S32(matched - Read32(actor + kActorLights)) /
                                                 static_cast<int32_t>(kLightRecordBytes));
    Lighting(ctx, 0x168678, kLightingPointSlot, Local(ctx, kResultCell), Read32(q), Read32(q + 4), Read32(q + 8),
             Read32(n), Read32(n + 4), Read32(n + 8), index);
    const uint32_t colour = Read32(Local(ctx, kBakeColours)) + kColourBytes * v;
    for (uint32_t b = 0; b < 3; ++b) {
        const uint32_t sum = Read8(colour + b) + Read8(ctx->eax + b);
        Write8(colour + b, sum > 255 ? 255 : sum);
    }
}

// The routine as one body; its entries:
enum MeshEntry { kMeshFromStart, kMeshAtColourRealloc, kMeshAtLateLoop };
// kMeshAtColourRealloc (0x168513): in step 14.1, the element size 4 pushed, edx = the new
// capacity of the local colour array (the rest from the frame, the vertex count in its slot).
// kMeshAtLateLoop (0x1689c8): an entry inside an instruction whose bytes decode as pop edi,
// add al 0xd9, pop edi, or [ebx - 164375427], cl; then the test of the second section loop
// (the index and everything after it from the frame).
void actor_mesh_draw_in_view_body(GuestContext* ctx, MeshEntry entry) {
    if (entry == kMeshAtColourRealloc) goto colour_realloc;
    if (entry == kMeshAtLateLoop) goto late_loop_decoded;

    // Steps 1 to 4.
    GuardFrameEnter(ctx, kMeshHandler, kMeshLocals);
    SetWord(ctx, kRenderer, ctx->ecx);
    {
        const uint32_t view = ArgWord(ctx, kArgView), actor = ArgWord(ctx, kArgActor);
        SetWord(ctx, kRender, RenderOf(view));
        SetWord(ctx, kMesh, Read32(actor + kActorMesh));
        SetTryState(ctx, 0);
        const uint32_t mesh = Word(ctx, kMesh), render = Word(ctx, kRender);
        CallThiscall(ctx, 0x167e3a, actor_coords_frame_build, mesh, Local(ctx, kPlacement), actor);
        CallThiscall(ctx, 0x167e4f, actor_mesh_local_frame, mesh, Local(ctx, kLocalFrame), actor);
        Render(ctx, 0x167e63, render, kRenderObjectFrameSlot, view, Local(ctx, kPlacement));
        Render(ctx, 0x167e72, render, kRenderStreamSlot, Read32(mesh + kMeshVertexObject));
        CallThiscall(ctx, 0x167e7d, viewport_view_mode_test, Read32(view + kFrameOwner));
        if (ctx->eax != 0 && Read32(mesh + kMeshPrebuilt) != 0) {
            // The prebuilt way: the whole mesh in one draw, in a fixed colour and no lights.
            const uint32_t prebuilt = Read32(mesh + kMeshPrebuilt), one = F32Word(1.0f);
            Render(ctx, 0x167e97, render, kRenderIndexSlot380, prebuilt);
            Render(ctx, 0x167ea2, render, kRenderLitMeshSlot, 1u);
            Render(ctx, 0x167ec4, render, kRenderColourSlot, F32Word(0.0f), one, one, one);
            const uint32_t last = Read32(Read32(mesh + kMeshVertexObject) + kVertexObjectCount) - 1;
            const uint32_t primitives = static_cast<uint32_t>(S32(Read32(prebuilt + kPrebuiltIndexCount)) / 2);
            Render(ctx, 0x167efb, render, kRenderIndexedSlot, 3u, 0u, ArgWord(ctx, kArgFlags) | kDrawPrebuilt, 0u,
                   last, 0u, primitives, kDrawWord7, kDrawWord8, kDrawWord9);
            Render(ctx, 0x167f06, render, kRenderLitMeshSlot, 0u);
            goto end_step;
        }
    }
    // Steps 5 to 7.
    {
        const uint32_t view = ArgWord(ctx, kArgView), actor = ArgWord(ctx, kArgActor);
        const double dx = F(view + kFrameCoords) - F(actor + kActorLocation),
                     dy = F(view + kFrameCoords + 4) - F(actor + kActorLocation + 4),
                     dz = F(view + kFrameCoords + 8) - F(actor + kActorLocation + 8);
        SetWord(ctx, kNear, dx * dx + dy * dy + dz * dz < F(kNearDistance) ? 1 : 0);
        const bool kept = (Read32(actor + kActorRenderFlags) & kActorKeepsLights) != 0 ||
                          (Read8(actor + kActorFlagByte) & kActorOwnBox) != 0;
        SetWord(ctx, kRebuild, !kept || Read32(actor + kActorLights + 4) == 0 ? 1 : 0);
        SetWord(ctx, kHardwareLights, 0);
        SetWord(ctx, kRelightNeeded, 0);
        SetWord(ctx, kSphereTested, 0);
        SetWord(ctx, kCacheValid, 1);
        // matched[] holds no match until the light cache match runs: without a rebuild it
        // counts as all zero, so a baking forced by the relight word bakes no light.
        for (uint32_t s = 0; s < kMeshBakedSlots; ++s) Write32(Local(ctx, kMatched) + 4 * s, 0);
    }
    // Step 8: the light list emptied, the sphere test with both view frames the identity.
    if (Word(ctx, kRebuild) == 1) {
        const uint32_t view = ArgWord(ctx, kArgView), actor = ArgWord(ctx, kArgActor), mesh = Word(ctx, kMesh);
        const uint32_t lights = actor + kActorLights;
        Write32(lights + 4, 0);
        Write32(lights + 8, 0);
        CallThiscall(ctx, 0x167fa6, dyn_array_realloc, lights, kLightRecordBytes);
        CopyWords(Local(ctx, kSavedFrame), view + kFrameCoords, kFrameWords);
        CopyWords(Local(ctx, kSavedInverse), view + kFrameInverseCoords, kFrameWords);
        CopyWords(view + kFrameCoords, kIdentityCoords, kFrameWords);
        CopyWords(view + kFrameInverseCoords, kIdentityCoords, kFrameWords);
        const uint32_t box = Local(ctx, kBox), sphere = Local(ctx, kSphere);
        if ((Read8(actor + kActorFlagByte) & kActorOwnBox) != 0)
            CopyWords(box, actor + kActorBox, 7);
        else
            CallThiscall(ctx, 0x168000, box_to_frame_local, mesh + kMeshBox, box, Local(ctx, kPlacement));
        CallThiscall(ctx, 0x168012, sphere_from_points, sphere, box, 2u);
        if (Read32(mesh + kMeshRelight) == 0 && (Read32(actor + kActorLightFlags) & kActorUnlit) != 0) {
            Write32(ctx->ebp + kArgFlags, ArgWord(ctx, kArgFlags) | kFlagUnlit);
        } else {
            Lighting(ctx, 0x168063, kLightingSphereSlot, view, ArgWord(ctx, kArgActorWord),
                     ArgWord(ctx, kArgSphereWordA), ArgWord(ctx, kArgSphereWordB), Read32(sphere), Read32(sphere + 4),
                     Read32(sphere + 8), Read32(sphere + 12));
            Write32(ctx->ebp + kArgFlags, ArgWord(ctx, kArgFlags) | ctx->eax);
            SetWord(ctx, kSphereTested, 1);
        }
        Write32(ctx->ebp + kArgFlags, ArgWord(ctx, kArgFlags) & ~kFlagCleared);
        CopyWords(view + kFrameCoords, Local(ctx, kSavedFrame), kFrameWords);
        CopyWords(view + kFrameInverseCoords, Local(ctx, kSavedInverse), kFrameWords);
    }
    // Steps 9 to 11: the colour C and the gathered lights, the actor's own colour.
    {
        const uint32_t view = ArgWord(ctx, kArgView), actor = ArgWord(ctx, kArgActor), render = Word(ctx, kRender);
        const uint32_t c = Local(ctx, kColour);
        // The scale value s of step 7: the number the description gives, no word of the frame.
        const double s = 1.0;
        if (Marked(actor)) {
            const double t = s * F(kMarkScale);
            WriteF32(c, F32(t));
            WriteF32(c + 4, F32(t + F(kMarkOffset)));
            WriteF32(c + 8, F32(t));
            WriteF32(c + 12, kMarkAlpha);
            SetWord(ctx, kGathered, 0);
        } else if ((ArgWord(ctx, kArgFlags) & kFlagUnlit) != 0) {
            const uint32_t viewer = Read32(Read32(view + kFrameOwner) + kOwnerViewer);
            const bool lit_mode = S32(Read32(viewer + kViewerViewMode)) == kModeLit;
            WriteF32(c, lit_mode ? 1.0f : F32(s));
            WriteF32(c + 4, lit_mode ? 0.0f : F32(s));
            WriteF32(c + 8, lit_mode ? 0.0f : F32(s));
            WriteF32(c + 12, 1.0f);
            SetWord(ctx, kGathered, 0);
        } else {
            Lighting(ctx, 0x168147, kLightingGatherSlot, Local(ctx, kGatheredList), kGatheredLights, c,
                     Word(ctx, kRebuild), Read32(actor + kActorLights + 4), ArgWord(ctx, kArgActorWord), view);
            SetWord(ctx, kGathered, ctx->eax);
        }
        ColourFrom(ctx, 0x168174, render, c);
        const uint32_t own = Local(ctx, kActorColourRecord) + kLightColour;
        constexpr uint32_t kChannelBytes[4] = {2, 1, 0, 3};  // +910, +909, +908, +911
        for (uint32_t k = 0; k < 4; ++k)
            WriteF32(own + 4 * k, F32(Read8(actor + kActorColour + kChannelBytes[k]) * ReadF64(kColourByteScale)));
        Render(ctx, 0x1681d9, render, kRenderLightSlot, 0xFFFFFFFFu, Local(ctx, kActorColourRecord));
    }
    // Step 12.
    if (Word(ctx, kRebuild) == 1) MatchLightCache(ctx);
    // Step 13: the actor's lights as hardware lights.
    {
        const uint32_t actor = ArgWord(ctx, kArgActor), render = Word(ctx, kRender);
        SetWord(ctx, kLightCount, Word(ctx, kGathered));
        if (!Marked(actor)) {
            SetWord(ctx, kLightCount, Read32(actor + kActorLights + 4));
            for (uint32_t k = 0; S32(k) < S32(Word(ctx, kLightCount)); ++k) {
                Render(ctx, 0x168409, render, kRenderLightSlot, Word(ctx, kHardwareLights),
                       Read32(actor + kActorLights) + kLightRecordBytes * k);
                SetWord(ctx, kHardwareLights, Word(ctx, kHardwareLights) + 1);
                YieldCheck(ctx);
            }
        }
    }
    // Step 14: the vertex light baking.
    if (Word(ctx, kRelightNeeded) != 0 || Read32(Word(ctx, kMesh) + kMeshRelight) != 0) {
        for (uint32_t o = 0; o < 12; o += 4) Write32(Local(ctx, kBakeColours) + o, 0);
        SetTryState(ctx, 1);
        SetWord(ctx, kVertexCount, Read32(Read32(Word(ctx, kMesh) + kMeshVertexObject) + kVertexObjectCount));
        Write32(Local(ctx, kBakeColours) + 4, Word(ctx, kVertexCount));
        if (S32(Word(ctx, kVertexCount)) > 0) {
            ctx->edx = GrownMax(Word(ctx, kVertexCount));
            Push(ctx, kColourBytes);
        colour_realloc:
            Write32(Local(ctx, kBakeColours) + 8, ctx->edx);
            ctx->ecx = Local(ctx, kBakeColours);
            Call(ctx, 0x168524, dyn_array_realloc);
        }
        CallCdecl(ctx, 0x16853c, mem_set, Read32(Local(ctx, kBakeColours)), 0u, kColourBytes * Word(ctx, kVertexCount));
        // The normal scale k: the description gives it no width, so it stays at x87 precision
        // (a host double across the calls of slot 52).
        const double k = F(kUnit) / F(ArgWord(ctx, kArgActor) + kActorScale);
        // Each of the first eight slots: its light baked into the vertices its mask reaches
        // when it matched a gathered record of a valid cache, else marked unbaked.
        for (SetWord(ctx, kBakeSlot, 0);
             S32(Word(ctx, kBakeSlot)) < S32(Read32(Word(ctx, kMesh) + kMeshLightSlotCount)) &&
             Word(ctx, kBakeSlot) < kMeshBakedSlots;
             SetWord(ctx, kBakeSlot, Word(ctx, kBakeSlot) + 1)) {
            const uint32_t s = Word(ctx, kBakeSlot);
            const uint32_t slot = Read32(Word(ctx, kMesh) + kMeshLightSlots) + kLightSlotBytes * s;
            const uint32_t matched = Read32(Local(ctx, kMatched) + 4 * s);
            if (Word(ctx, kCacheValid) == 1 && matched != 0) {
                for (SetWord(ctx, kBakeVertex, 0); S32(Word(ctx, kBakeVertex)) < S32(Word(ctx, kVertexCount));
                     SetWord(ctx, kBakeVertex, Word(ctx, kBakeVertex) + 1)) {
                    const uint32_t v = Word(ctx, kBakeVertex);
                    if (((Read8(Read32(slot + kLightSlotMask) + (v >> 3)) >> (v & 7)) & 1) != 0)
                        BakeVertex(ctx, v, matched, k);
                    YieldCheck(ctx);
                }
                Write32(slot + kLightSlotBaked, 1);
            } else {
                Write32(slot + kLightSlotBaked, 0);
            }
            YieldCheck(ctx);
        }
        {
            const uint32_t mesh = Word(ctx, kMesh), vertex_object = Read32(mesh + kMeshVertexObject);
            const uint32_t count = Word(ctx, kVertexCount), colours = Read32(Local(ctx, kBakeColours));
            for (uint32_t v = 0; S32(v) < S32(count); ++v) {
                Write32(Read32(vertex_object + kVertexObjectData) + kMeshVertexBytes * v + kMeshVertexColour,
                        Read32(colours + kColourBytes * v));
                YieldCheck(ctx);
            }
            if (count != 0)
                Write32(vertex_object + kVertexObjectCounter, Read32(vertex_object + kVertexObjectCounter) + 1);
            Write32(mesh + kMeshRelight, 0);
        }
        SetTryState(ctx, 0);
        CallThiscall(ctx, 0x168721, dyn_array_destroy_elem4_c, Local(ctx, kBakeColours));
    }
    // Steps 15 and 16: the light vector D, the end of the sphere test, the lit switch, the
    // mesh's own indices.
    {
        const uint32_t actor = ArgWord(ctx, kArgActor), render = Word(ctx, kRender), d = Local(ctx, kLightVector);
        if (Word(ctx, kLightCount) == 0) {
            WriteF32(d, 1.0f);
            WriteF32(d + 4, 0.0f);
            WriteF32(d + 8, 0.0f);
        } else {
            const uint32_t light = Read32(Read32(actor + kActorLights) + kLightActor);
            for (uint32_t o = 0; o < 12; o += 4)
                WriteF32(d + o, F32(F(actor + kActorLocation + o) - F(light + kActorLocation + o)));
        }
        if (Word(ctx, kSphereTested) != 0) Lighting(ctx, 0x1687b0, kLightingEndSlot, 0u);
        if ((Read32(actor + kActorLightFlags) & kActorUnlit) == 0)
            Render(ctx, 0x1687c6, render, kRenderLitMeshSlot, 1u);
        Render(ctx, 0x1687d8, render, kRenderIndexSlot384, Read32(Word(ctx, kMesh) + kMeshIndexObject));
    }
    // Step 17: the plain sections.
    for (uint32_t i = 0; S32(i) < S32(Read32(Word(ctx, kMesh) + kMeshSectionCount)); ++i) {
        const uint32_t section = Read32(Word(ctx, kMesh) + kMeshSections) + kSectionBytes * i;
        if ((Read32(section + kSectionFlags) & kSectionLateGroup) == 0) {
            const uint32_t d = Local(ctx, kLightVector);
            ctx->ebx = section;
            CallCdecl(ctx, 0x168839, mesh_section_draw, Word(ctx, kRenderer), ArgWord(ctx, kArgView),
                      Local(ctx, kColour), ArgWord(ctx, kArgFlags), Read32(d), Read32(d + 4), Read32(d + 8),
                      ArgWord(ctx, kArgActor));
        }
        YieldCheck(ctx);
    }
    // Step 18: the viewpoint in mesh space, then the late group.
    {
        const uint32_t view = ArgWord(ctx, kArgView), q = Local(ctx, kLocalFrame), w = Local(ctx, kMeshViewpoint);
        const double dx = F(view + kFrameCoords) - F(q), dy = F(view + kFrameCoords + 4) - F(q + 4),
                     dz = F(view + kFrameCoords + 8) - F(q + 8);
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t a = q + 12 + 12 * axis;
            WriteF32(w + 4 * axis, F32(dx * F(a) + dy * F(a + 4) + dz * F(a + 8)));
        }
    }
    SetWord(ctx, kSection, 0);
    goto late_loop_test;
late_loop_decoded:
    ctx->edi = Pop(ctx);
    SetLo8(ctx->eax, Lo8(ctx->eax) + 0xd9);
    ctx->edi = Pop(ctx);
    Write8(ctx->ebx - 164375427u, Read8(ctx->ebx - 164375427u) | Lo8(ctx->ecx));
late_loop_test:
    if (S32(Word(ctx, kSection)) < S32(Read32(Word(ctx, kMesh) + kMeshSectionCount))) {
        {
            const uint32_t section = Read32(Word(ctx, kMesh) + kMeshSections) + kSectionBytes * Word(ctx, kSection);
            const uint32_t d = Local(ctx, kLightVector), w = Local(ctx, kMeshViewpoint);
            if ((Read32(section + kSectionFlags) & kSectionLateGroup) != 0) {
                if (Word(ctx, kNear) == 0 || Read32(section + kSectionUnsorted) != 0) {
                    ctx->ebx = section;
                    CallCdecl(ctx, 0x168a1f, mesh_section_draw, Word(ctx, kRenderer), ArgWord(ctx, kArgView),
                              Local(ctx, kColour), ArgWord(ctx, kArgFlags), Read32(d), Read32(d + 4), Read32(d + 8),
                              ArgWord(ctx, kArgActor));
                } else {
                    CallCdecl(ctx, 0x168a6d, mesh_section_draw_sorted, Word(ctx, kRenderer), ArgWord(ctx, kArgView),
                              Read32(w), Read32(w + 4), Read32(w + 8), Word(ctx, kMesh), section, Local(ctx, kColour),
                              ArgWord(ctx, kArgFlags), Read32(d), Read32(d + 4), Read32(d + 8),
                              ArgWord(ctx, kArgActor));
                }
            }
        }
        SetWord(ctx, kSection, Word(ctx, kSection) + 1);
        YieldCheck(ctx);
        goto late_loop_test;
    }
    // Step 19: the lights cleared, colour zero, the lit switch off.
    {
        const uint32_t render = Word(ctx, kRender);
        for (uint32_t i = 0; S32(i) < S32(Word(ctx, kLightCount)); ++i) {
            Render(ctx, 0x168a9b, render, kRenderLightSlot, i, 0u);
            YieldCheck(ctx);
        }
        const uint32_t zero = F32Word(0.0f);
        Render(ctx, 0x168abb, render, kRenderColourSlot, zero, zero, zero, zero);
        if ((Read32(ArgWord(ctx, kArgActor) + kActorLightFlags) & kActorUnlit) == 0)
            Render(ctx, 0x168ad0, render, kRenderLitMeshSlot, 0u);
    }
end_step:
    Render(ctx, 0x168ae3, Word(ctx, kRender), kRenderObjectFrameSlot, ArgWord(ctx, kArgView), kIdentityCoords);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 36);
}
}  // namespace
}  // namespace guest

// this-call (renderer object, passed on to the section draws only); (ViewFrame, actor, the
// actor again for the lighting service, three words not read, two words for the sphere test,
// flag word F), ret 36. The actor's mesh (+776) drawn into the view: prebuilt in one draw when
// the view owner's mode allows it and the mesh has a prebuilt index object, else lit (lights
// gathered, the light cache matched and the vertex colours baked when needed, the plain
// sections and then the late group, sorted when near). F changes in its own argument slot.
GUEST_FUNCTION(0x167de0, actor_mesh_draw_in_view) { actor_mesh_draw_in_view_body(ctx, kMeshFromStart); }
GUEST_ENTRY(0x168513, actor_mesh_draw_in_view_168513) { actor_mesh_draw_in_view_body(ctx, kMeshAtColourRealloc); }
GUEST_ENTRY(0x1689c8, actor_mesh_draw_in_view_1689c8) { actor_mesh_draw_in_view_body(ctx, kMeshAtLateLoop); }

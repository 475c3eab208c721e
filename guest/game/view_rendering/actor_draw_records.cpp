// Actor draw records of the renderer's second source file: the view-dependent fields of an
// ActorDrawRecord (depth, near depth, sprite projection and the integer screen rectangle, by
// sprite, model, mesh or box); the records queued on the second memory stack (filed in the
// view's depth-sorted list, or turned into four world corners and a row block that a node
// item carries down the BSP tree), the group record and its children; the split of a queued
// record's rows at a node's plane; the light items that carry a light down the tree into the
// leaves' and surfaces' light lists; the actor collection of the alternative draw path into
// its five lists; and the actor pass of the BSP path that queues every shown actor's records
// and light item at node 0, keeping each actor's owned object in step with its class.
// Floating-point values stay on the x87 stack (double here) until the guest stores them.
// The Parts give no return addresses: each call's is chosen inside its routine, in the order
// of its steps. The guards' funclets are in actor_draw_guards.cpp.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11e50, class_member_1240_get_checked);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x57d80, box_get_centre);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x66fc0, mem_stack_operator_new);
GUEST_EXTERN(0x82a30, linked48_member_2524_is_13_to_15);
GUEST_EXTERN(0x8fce0, actor1172_b_has_ref_flag40_clear);
GUEST_EXTERN(0x93a80, plane_dot_point);
GUEST_EXTERN(0xa1d00, class_get_actor1484_b);
GUEST_EXTERN(0xa1e10, actor_is_owned_by);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x10a570, mem_stack_push_aligned);
GUEST_EXTERN(0x158c70, view_actor_entry_construct);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1631a0, node_item_init);
GUEST_EXTERN(0x163220, node_item_insert_sorted);
GUEST_EXTERN(0x1634f0, light_item_init);
GUEST_EXTERN(0x1637a0, bsp_surface_record40_get);
GUEST_EXTERN(0x1637e0, view_actor_entry_init);
GUEST_EXTERN(0x163d10, actor_draw_record_prepare);
GUEST_EXTERN(0x1652e0, actor_draw_child_init);
GUEST_EXTERN(0x166320, actor_draw_record_queue);
GUEST_EXTERN(0x166740, actor_draw_group_queue);

namespace guest {
namespace {
using namespace view_render;

double F32(uint32_t a) { return ReadF32(a); }
double F64(uint32_t a) { return ReadF64(a); }

// The classes asked for on first use.
constexpr uint32_t kActorPackage = 0x230498, kObjectClassRecord = 36, kClassDefaultObject = 1240;
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kActorPackage};
constexpr ClassRef kActor1484B{0x447f8c, 0x72000, 0x7ba80, 0, kActorPackage};
constexpr ClassRef kActor1124C{0x448014, 0x738c0, 0x74eb0, 0, kActorPackage};

// The constants: the f32 zero and tolerance of every side test, the sprite size factor, the
// near cut factor, the doubles of the radius and crossing tests and of the split's two side
// tolerances, the row bias of the cut rows, the 16.16 scale and the half-row offset of the
// cut line, and the light radius steps outside and inside.
constexpr uint32_t kSpriteSizeFactor = 0x22f334, kNearCutFactor = 0x2590c4, kZeroF64 = 0x2311d0,
                   kSplitFront = 0x23e300, kSplitBack = 0x25e350, kRowBias = 0x297a4c, kCutScale = 0x24fdc4,
                   kHalfRow = 0x22f1d4, kLightStep = 0x238d9c, kInsideStep = 0x25db40;

// ---- the actor's fields ----
// (The owner, kind, style, sprite, models, flag word and item source are the header's.)
constexpr uint32_t kActorExcludedByte = 40, kActorUntested = 396, kActorOwnedExcluded = 448,
                   kActorViewDistance = 492, kActorMark = 748, kActorNearCut = 760, kActorRadius = 856,
                   kActorHalfHeight = 860, kActorBoxValid = 888, kActorBoxRadius = 896, kActorDepthBias = 904,
                   kActorLightBytes = 1000, kActorLightColour = 1001, kActorLightBright = 1002,
                   kActorLightType = 1005, kActorLightInside = 1009, kActorLightRadius = 1010,
                   kActorLightSurfaces = 1012, kActorItemClass = 1072, kActorFixedBox = 1920;
// +40: bit 0 the cached box reusable, bit 1 excluded, bit 2 a light-stage condition; +392:
// bit 31 excluded, 25 radius scaled, 23 list choice, 13 needs the render word, 9 and 23 the
// owned-mesh view, 8 shown only to its owner, 7 hidden from it, 4 the light-stage exception.
constexpr uint32_t kExcludedBit = 0x02, kBoxReusable = 0x01, kLightStageBits = 0x05;
constexpr uint32_t kRadiusScaled = 0x2000000, kListChoice = 0x800000, kNeedsRenderWord = 0x2000,
                   kOwnedMeshBits = 0x800200, kOwnerOnly = 0x100, kHiddenFromOwner = 0x80, kLightException = 0x10;
// The viewing actor's view flags: collect actors (bit 3), class test under the switch (bit
// 11); the header has the sprites and owned-mesh bits.
constexpr uint32_t kViewCollect = 0x8, kViewClassTest = 0x800;
// Zone object: bit 12 of +1200 the distance limit at +1272; bit 1 of the byte +1200 lights inside.
constexpr uint32_t kZoneLimitFlags = 1200, kZoneLimit = 1272, kZoneLimitOn = 0x1000, kZoneLightsInside = 0x02;
constexpr uint32_t kActorSlotBox = 176 / 4, kActorSlotLightRadius = 112 / 4, kViewerSlotShows = 236 / 4;
constexpr uint32_t kModelSlotBox = 100 / 4, kLevelActorSlot = 4 / 4, kObjectDestroySlot = 12 / 4;

// ---- the records ----
// ActorDrawRecord: the header's layout.
// ActorDrawGroup (292 bytes): a record with a DynArray of child records at +280.
constexpr uint32_t kGroupChildren = 280, kGroupBytes = 292;
constexpr uint32_t kLightItemBytes = 28, kLightItemActor = 16, kLightItemFlag = 20, kLightItemWord = 24;
constexpr uint32_t kRecordAlignment = 8;

// The assertions of file C: the rectangle's three invariants and the actor entry's index.
constexpr uint32_t kTopExpression = 0x25e370, kBottomExpression = 0x25e360, kOrderExpression = 0x25e358,
                   kEntryExpression = 0x25e2c4;

// ---- shared steps ----

uint32_t ViewerOf(uint32_t frame) { return Read32(Read32(frame + kFrameOwner) + kOwnerViewer); }
uint32_t ModelOf(uint32_t frame) { return Read32(Read32(frame + kFrameLevel) + kLevelModel); }
bool MapMode(uint32_t viewer) {
    const int32_t mode = S32(Read32(viewer + kViewerViewMode));
    return mode >= kModeMapZ && mode <= kModeMapX;
}
// One block of `size` bytes from array_slot_reserve (count 1, 8-aligned): eax.
uint32_t Reserve(GuestContext* ctx, uint32_t size, uint32_t stack, uint32_t return_address) {
    CallCdecl(ctx, return_address, mem_stack_operator_new, size, stack, 1u, kRecordAlignment);
    return ctx->eax;
}
uint32_t WorldActor(GuestContext* ctx, uint32_t frame, uint32_t return_address) {
    CallThiscall(ctx, return_address, checked_member_cast, Read32(frame + kFrameLevel));
    return ctx->eax;
}
bool IsActor1484B(GuestContext* ctx, uint32_t object, uint32_t register_return, uint32_t link_return) {
    ClassGetInline(ctx, kActor1484B, register_return, link_return);
    return ClassChainHolds(ctx, Read32(object + kObjectClassRecord), ctx->eax);
}
// 1 for the style bytes 3, 4, 5, 7 and 8 (6 and every other value 0).
uint8_t StyleFlag(uint32_t actor) {
    const uint8_t style = Read8(actor + kActorStyle);
    return style >= 3 && style <= 8 && style != 6 ? 1 : 0;
}
// The value popped from st(0) that a callee left there.
double PopResult(GuestContext* ctx) { return FpuPop(ctx); }

// ---- actor_draw_record_prepare ----

// The routine's locals (esp + n after its reservation): v and later the centre's offset, the
// box the model slot fills, the copy of the box, the rectangle, the box centre.
constexpr uint32_t kPrepV = 0, kPrepBox = 12, kPrepBoxCopy = 40, kPrepRect = 68, kPrepCentre = 84,
                   kPrepLocals = 96;

struct RectReturns {
    uint32_t ftol[4];  // left, right, top, bottom
};
// The rectangle from the four floats by the truncating conversion; true when top < bottom.
bool RectFromFloats(GuestContext* ctx, uint32_t record, uint32_t rect, const RectReturns& r) {
    static constexpr uint32_t kFrom[4] = {0, 8, 4, 12};
    static constexpr uint32_t kTo[4] = {kRecordLeft, kRecordRight, kRecordTop, kRecordBottom};
    for (int i = 0; i < 4; ++i) {
        FldF32(ctx, rect + kFrom[i]);
        Call(ctx, r.ftol[i], crt_ftol);
        Write32(record + kTo[i], ctx->eax);
    }
    return S32(Read32(record + kRecordTop)) < S32(Read32(record + kRecordBottom));
}
// A renderer's box test (slot 136) of a 28-byte box: false when nothing of it is on screen.
bool BoxOnScreen(GuestContext* ctx, uint32_t renderer, uint32_t frame, uint32_t box, uint32_t rect,
                 uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(renderer, kRendererBoxVisibleSlot), renderer, frame, box, 0u,
                 rect);
    return ctx->eax != 0;
}
// |centre - minimum corner| of a box (box_get_centre, vector3_sub, vector3_length).
double CentreDistance(GuestContext* ctx, uint32_t box, uint32_t locals, uint32_t centre_return, uint32_t sub_return,
                      uint32_t length_return) {
    CallThiscall(ctx, centre_return, box_get_centre, box, locals + kPrepCentre);
    CallThiscall(ctx, sub_return, vector3_sub, locals + kPrepCentre, locals + kPrepV, box);
    CallThiscall(ctx, length_return, vector3_length, locals + kPrepV);
    return PopResult(ctx);
}
// float_max(0, v) stored at `to`.
void StoreNonNegative(GuestContext* ctx, uint32_t to, double v, uint32_t return_address) {
    CallCdecl(ctx, return_address, float_max, 0u, F32Word(v));
    FstpF32(ctx, to);
}
// The near cut of the sprite and model paths: true when the record is cut (a bias times the
// factor beyond the depth, outside the map views). The depth is the one computed, not its
// f32 at +8.
bool NearCut(uint32_t actor, double depth) {
    return (Read8(actor + kActorNearCut) & 1) != 0 && F32(actor + kActorDepthBias) * F32(kNearCutFactor) > depth;
}
// R: math_round_to_int_runtime of the value as an f32.
int32_t RoundInt(GuestContext* ctx, double v, uint32_t return_address) {
    CallCdecl(ctx, return_address, math_round_to_int_runtime, F32Word(v));
    return S32(ctx->eax);
}
// A pair of rounded edges, ordered and clamped into [0, size].
void EdgePair(int32_t& lo, int32_t& hi, int32_t size) {
    if (lo > hi) std::swap(lo, hi);
    if (lo < 0) {
        lo = 0;
        if (hi < 0) hi = 0;
    }
    if (hi > size) {
        hi = size;
        if (lo > size) lo = size;
    }
}

uint32_t PrepareSprite(GuestContext* ctx, uint32_t record, uint32_t frame, uint32_t actor, double depth,
                       uint32_t flags) {
    // 1.
    uint32_t texture = Read32(actor + kActorSprite);
    if ((flags & kViewSprites) != 0 && texture == 0) {
        ClassGetInline(ctx, kActorBase, 0x163dd5, 0x163de2);
        texture = Read32(Read32(ctx->eax + kClassDefaultObject) + kActorSprite);
    }
    if (texture == 0) return 0;
    // 2.
    WriteF32(record + kRecordDepth, static_cast<float>(depth));
    const uint32_t viewer = ViewerOf(frame);
    if (NearCut(actor, depth) && !MapMode(viewer)) return 0;
    Write32(record + kRecordNearDepth, Read32(record + kRecordDepth));
    // 3.
    const uint32_t renderer = Read32(kDrawingObjectGlobal);
    CallThiscall(ctx, 0x163e6b, VirtualTarget(renderer, kRendererProjectPointSlot), renderer, frame,
                 actor + kActorLocation, record + kRecordSpriteX, record + kRecordSpriteY, record + kRecordSpriteScale);
    if (ctx->eax == 0) return 0;
    // 4. The smallest scale of the map views, an immediate of the code.
    if (Read32(kEditSwitch) != 0 && (flags & kViewSprites) != 0 && MapMode(viewer)) {
        CallCdecl(ctx, 0x163ebd, float_max, Read32(record + kRecordSpriteScale), F32Word(0.3125f));
        FstpF32(ctx, record + kRecordSpriteScale);
    }
    // 5, 6. The half width reads +260 back: float_max leaves one of its two f32 arguments.
    const int32_t width = S32(Read32(frame + kFrameWidth)), height = S32(Read32(frame + kFrameHeight));
    // tree-check f32-store-reloaded: "+260 = float_max(+260, 0.3125)", then "hw = t.width × +260 × the actor's +824"; float_max gives "st(0) = b ... else a" of its two f32 arguments
    const double scale = F32(record + kRecordSpriteScale);
    const double half_width =
        static_cast<double>(S32(Read32(texture + kTextureWidth))) * scale * F32(actor + kActorScale) * F32(kSpriteSizeFactor);
    int32_t left = RoundInt(ctx, F32(record + kRecordSpriteX) - half_width, 0x163f2c);
    int32_t right = RoundInt(ctx, F32(record + kRecordSpriteX) + half_width, 0x163f4a);
    EdgePair(left, right, width);
    Write32(record + kRecordLeft, static_cast<uint32_t>(left));
    Write32(record + kRecordRight, static_cast<uint32_t>(right));
    if (right <= 0 || left >= S32(static_cast<uint32_t>(width) - 1)) return 0;
    // 7, 8.
    const double half_height = static_cast<double>(S32(Read32(texture + kTextureHeight))) *
                               F32(record + kRecordSpriteScale) * F32(actor + kActorScale) * F32(kSpriteSizeFactor);
    int32_t top = RoundInt(ctx, F32(record + kRecordSpriteY) - half_height, 0x163ff0);
    int32_t bottom = RoundInt(ctx, F32(record + kRecordSpriteY) + half_height, 0x16400e);
    EdgePair(top, bottom, height);
    Write32(record + kRecordTop, static_cast<uint32_t>(top));
    Write32(record + kRecordBottom, static_cast<uint32_t>(bottom));
    return bottom > 0 && top < height && top < bottom ? 1 : 0;
}

uint32_t PrepareModel(GuestContext* ctx, uint32_t record, uint32_t frame, uint32_t actor, double depth,
                      uint32_t locals) {
    // 1.
    uint32_t model = Read32(actor + kActorModel);
    if (model == 0) model = Read32(actor + kActorSecondModel);
    if (model == 0) return 0;
    // 2.
    WriteF32(record + kRecordDepth, static_cast<float>(depth));
    if (NearCut(actor, depth)) {
        CallThiscall(ctx, 0x16411c, linked48_member_2524_is_13_to_15, Read32(frame + kFrameOwner));
        if (ctx->eax == 0) return 0;
    }
    Write32(record + kRecordNearDepth, Read32(record + kRecordDepth));
    // 3, 4.
    CallThiscall(ctx, 0x16417a, VirtualTarget(model, kModelSlotBox), model, locals + kPrepBox, actor, 0u);
    CopyWords(locals + kPrepBoxCopy, ctx->eax, 7);
    if (!BoxOnScreen(ctx, Read32(kDrawingObjectGlobal), frame, locals + kPrepBoxCopy, locals + kPrepRect, 0x1641b0))
        return 0;
    // 5.
    return RectFromFloats(ctx, record, locals + kPrepRect, {{0x1641c2, 0x1641d6, 0x1641ea, 0x1641fe}}) ? 1 : 0;
}

uint32_t PrepareMesh(GuestContext* ctx, uint32_t record, uint32_t frame, uint32_t actor, double depth,
                     uint32_t locals) {
    // 1, 2.
    const uint32_t mesh = Read32(actor + kActorMesh);
    if (mesh == 0) return 0;
    StoreNonNegative(ctx, record + kRecordDepth, depth, 0x164262);
    // 3, 4.
    const uint32_t box = locals + kPrepBox;
    CallThiscall(ctx, 0x16428a, VirtualTarget(mesh, kModelSlotBox), mesh, box, actor, 0u);
    if (!BoxOnScreen(ctx, Read32(kDrawingObjectGlobal), frame, box, locals + kPrepRect, 0x1642b5)) return 0;
    // 5.
    const double distance = CentreDistance(ctx, box, locals, 0x1642c6, 0x1642d9, 0x1642e1);
    WriteF32(record + kRecordNearDepth, static_cast<float>(F32(record + kRecordDepth) - distance));
    // 6.
    if (!RectFromFloats(ctx, record, locals + kPrepRect, {{0x1642f6, 0x16430a, 0x16431e, 0x164332}})) return 0;
    const uint32_t sections = Read32(mesh + kMeshSections);
    for (int32_t i = 0; i < S32(Read32(mesh + kMeshSectionCount)); ++i) {
        const uint32_t section = sections + kSectionBytes * static_cast<uint32_t>(i);
        const uint32_t texture = Read32(section + kSectionTexture);
        const uint32_t bits = (texture != 0 ? Read32(texture + kTextureDrawFlags) : 0) | Read32(section + kSectionFlags);
        if ((bits & kSurfaceDrawModes) != 0) Write32(record + kRecordFlag, 1);
        YieldCheck(ctx);
    }
    return 1;
}

uint32_t PrepareBox(GuestContext* ctx, uint32_t record, uint32_t frame, uint32_t actor, double depth,
                    uint32_t locals) {
    // 1, 2.
    StoreNonNegative(ctx, record + kRecordDepth, depth, 0x1643c0);
    const uint32_t box = locals + kPrepBox;
    CopyWords(box, actor + kActorFixedBox, 7);
    if (!BoxOnScreen(ctx, Read32(kDrawingObjectGlobal), frame, box, locals + kPrepRect, 0x1643f8)) return 0;
    // 3.
    const double distance = CentreDistance(ctx, box, locals, 0x164409, 0x16441c, 0x164424);
    StoreNonNegative(ctx, record + kRecordNearDepth, F32(record + kRecordDepth) - distance, 0x164440);
    // 4.
    return RectFromFloats(ctx, record, locals + kPrepRect, {{0x164456, 0x16446a, 0x16447e, 0x164492}}) ? 1 : 0;
}

enum class PreparePath { kNone, kSprite, kModel, kMesh, kBox };
}  // namespace
}  // namespace guest

// this-call on an ActorDrawRecord (ViewFrame), ret 4: the record's flag +264 (style 3, 6 or 7,
// or kind 9), then by the kind and the view flags the sprite, model, mesh or box path: the
// depth along the view's depth axis less the actor's bias, the near depth, the sprite's
// projection and the integer screen rectangle. eax = 1 when the rectangle covers a row.
GUEST_FUNCTION(0x163d10, actor_draw_record_prepare) {
    const uint32_t record = ctx->ecx, frame = Arg(ctx, 0);
    const uint32_t actor = Read32(record + kRecordActor);
    ctx->esp -= kPrepLocals;
    const uint32_t locals = ctx->esp;
    // 1.
    const uint8_t style = Read8(actor + kActorStyle), kind = Read8(actor + kActorKind);
    Write32(record + kRecordFlag, style == 3 || style == 6 || style == 7 || kind == kKindSprite9 ? 1 : 0);
    // 2.
    const uint32_t flags = Read32(ViewerOf(frame) + kViewerViewFlags);
    PreparePath path = PreparePath::kNone;
    if (kind == kKindSprite || kind == kKindSprite8 || kind == kKindSprite9 || (flags & kViewSprites) != 0)
        path = PreparePath::kSprite;
    else if (kind == kKindModel || kind == kKindGroup)
        path = PreparePath::kModel;
    else if (kind == kKindMesh)
        path = PreparePath::kMesh;
    else if (kind == kKindBox)
        path = Read32(kEditSwitch) != 0 ? PreparePath::kSprite : PreparePath::kBox;
    uint32_t result = 0;
    if (path != PreparePath::kNone) {
        // The depth: v = location - origin, (v.z a.z + v.y a.y) + v.x a.x - bias.
        CallThiscall(ctx, 0x163d5a, vector3_sub, actor + kActorLocation, locals + kPrepV, frame + kFrameCoords);
        const uint32_t v = locals + kPrepV, axis = frame + kFrameCoords + 36;
        const double depth = (F32(v + 8) * F32(axis + 8) + F32(v + 4) * F32(axis + 4)) + F32(v) * F32(axis) -
                             F32(actor + kActorDepthBias);
        switch (path) {
        case PreparePath::kSprite: result = PrepareSprite(ctx, record, frame, actor, depth, flags); break;
        case PreparePath::kModel: result = PrepareModel(ctx, record, frame, actor, depth, locals); break;
        case PreparePath::kMesh: result = PrepareMesh(ctx, record, frame, actor, depth, locals); break;
        case PreparePath::kBox: result = PrepareBox(ctx, record, frame, actor, depth, locals); break;
        case PreparePath::kNone: break;
        }
    }
    ctx->esp += kPrepLocals;
    ctx->eax = result;
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// ---- records on the second memory stack ----

// The frame of actor_draw_record_queue and actor_draw_child_init: esi and edi saved, then
// the view-space point of the corner in hand (3 f32, handed to the transform by address) and
// s; esi = the record, edi = the ViewFrame. The arguments above: ViewFrame, node index or
// word, actor. s outlives four calls of the transform; the description gives it no width, so
// it keeps the x87's value (a double in the frame, where the entry at the second transform
// finds it).
constexpr uint32_t kCornerPoint = 0, kCornerScale = 12, kCornerLocals = 20, kCornerSaved = 8;
uint32_t RecordArg(GuestContext* ctx, uint32_t i) { return Stack(ctx, kCornerLocals + kCornerSaved + 4 + 4 * i); }
void RecordFrameEnter(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCornerLocals;
    ctx->esi = ctx->ecx;
    ctx->edi = RecordArg(ctx, 0);
}
void RecordFrameLeave(GuestContext* ctx) {
    ctx->eax = ctx->esi;
    ctx->esp += kCornerLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

struct CornerReturns {
    uint32_t transform[4];
    uint32_t asserts[3];
    uint32_t lines[3];
};
// Corner k's rectangle point: (left, top), (right, top), (right, bottom), (left, bottom).
uint32_t CornerX(uint32_t record, int k) { return record + (k == 1 || k == 2 ? kRecordRight : kRecordLeft); }
uint32_t CornerY(uint32_t record, int k) { return record + (k >= 2 ? kRecordBottom : kRecordTop); }
// The view-space point of corner k: ((X - cx) s, (Y - cy) s, depth), in the frame's point.
void CornerPoint(GuestContext* ctx, int k) {
    const uint32_t record = ctx->esi, frame = ctx->edi, point = ctx->esp + kCornerPoint;
    const double s = F64(ctx->esp + kCornerScale);
    WriteF32(point, static_cast<float>((S32(Read32(CornerX(record, k))) - F32(frame + kFrameHalfWidth)) * s));
    WriteF32(point + 4, static_cast<float>((S32(Read32(CornerY(record, k))) - F32(frame + kFrameHalfHeight)) * s));
    Write32(point + 8, Read32(record + kRecordDepth));
}
// The corner computation from corner `first` on (corner 1 with its point in the frame for
// the entry at the second transform), then the rectangle's three assertions.
void CornersAndChecks(GuestContext* ctx, int first, const CornerReturns& r) {
    if (first == 0) {
        WriteF64(ctx->esp + kCornerScale, F32(ctx->edi + kFrameUnitSize) * F32(ctx->esi + kRecordDepth));
        CornerPoint(ctx, 0);
    }
    for (int k = first;; ++k) {
        const uint32_t corner = ctx->esi + kRecordCorners + kCornerBytes * static_cast<uint32_t>(k);
        CallCdecl(ctx, r.transform[k], vector3_transform_point_by_coords48, ctx->edi + kFrameInverseCoords,
                  ctx->esp + kCornerPoint, corner);
        WriteF32(corner + kCornerScreenX, static_cast<float>(S32(Read32(CornerX(ctx->esi, k)))));
        WriteF32(corner + kCornerScreenY, static_cast<float>(S32(Read32(CornerY(ctx->esi, k)))));
        if (k == 3) break;
        CornerPoint(ctx, k + 1);
    }
    const int32_t top = S32(Read32(ctx->esi + kRecordTop)), bottom = S32(Read32(ctx->esi + kRecordBottom));
    const bool holds[3] = {top >= 0, bottom <= S32(Read32(ctx->edi + kFrameHeight)), top < bottom};
    static constexpr uint32_t kExpressions[3] = {kTopExpression, kBottomExpression, kOrderExpression};
    for (int i = 0; i < 3; ++i) {
        if (!holds[i]) {
            CallCdecl(ctx, r.asserts[i], guest_assert_fail, kExpressions[i], kFileCText, r.lines[i]);
            // tree-check assert-then-stop: the renderer's failed assertions do not return
            Unreachable(ctx, r.asserts[i]);
        }
    }
}
// The row block at `block`: top, bottom and every row's pair (left, right) of the record.
void FillRowBlock(uint32_t record, uint32_t block) {
    const uint32_t top = Read32(record + kRecordTop), bottom = Read32(record + kRecordBottom);
    Write32(block + kRowSetFirst, top);
    Write32(block + kRowSetEnd, bottom);
    for (uint32_t row = 0; S32(row) < S32(bottom - top); ++row) {
        Write32(block + kRowSetIntervals + kIntervalBytes * row + kIntervalLeft, Read32(record + kRecordLeft));
        Write32(block + kRowSetIntervals + kIntervalBytes * row + kIntervalRight, Read32(record + kRecordRight));
    }
}
uint32_t RowBlockBytes(uint32_t record) {
    return 8 * (Read32(record + kRecordBottom) - Read32(record + kRecordTop)) + 8;
}

constexpr CornerReturns kQueueReturns{
    {0x1664a0, 0x1664f0, 0x166540, 0x166590}, {0x1665c0, 0x1665dc, 0x1665f8}, {604, 605, 606}};
constexpr CornerReturns kChildReturns{
    {0x16539a, 0x1653f0, 0x165440, 0x165490}, {0x1654c0, 0x1654dc, 0x1654f8}, {1290, 1291, 1292}};

// Body of actor_draw_child_init; entry 1 (0x1653e3) is the second corner's transform, with
// the frame as above, corner 1's point in it and s beside it. The entry's first bytes lie
// inside an instruction and what they do before the rejoin is not known: none of it is done.
void actor_draw_child_init_body(GuestContext* ctx, int entry) {
    int first = 1;
    if (entry == 0) {
        RecordFrameEnter(ctx);
        const uint32_t record = ctx->esi;
        // 1.
        Write32(record + kDrawRecordCoverage, 0);
        Write32(record + kRecordActor, RecordArg(ctx, 2));
        Write32(record + kDrawRecordActors, 0);
        Write32(record + kRecordWord272, 0);
        Write32(record + kItemType, kChildType);
        // 2.
        CallThiscall(ctx, 0x165312, actor_draw_record_prepare, record, ctx->edi);
        if (ctx->eax == 0) {
            RecordFrameLeave(ctx);
            return Ret(ctx, 12);
        }
        first = 0;
    }
    // 3. The block follows the record on its chunk; its address is kept nowhere.
    CornersAndChecks(ctx, first, kChildReturns);
    lighting::MemStackPush(ctx, kSecondMemoryStack, RowBlockBytes(ctx->esi), kRecordAlignment, 0x165530);
    FillRowBlock(ctx->esi, ctx->eax);
    RecordFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call on a 280-byte record (ViewFrame, node index n, actor), ret 12: eax = the record,
// of type 0x25e2bc, at the head of node n's first list (the entry registered when both its
// lists were empty). Prepared and within its zone's distance limit, it is filed in the view's
// depth-sorted list (newest first among equal depths; flag 0 at the head) when the world
// actor's +1800 has bit 0, else it gets its four world corners and a row block that a new
// node item carries from node n.
GUEST_FUNCTION(0x166320, actor_draw_record_queue) {
    RecordFrameEnter(ctx);
    const uint32_t record = ctx->esi, frame = ctx->edi, node = RecordArg(ctx, 1), actor = RecordArg(ctx, 2);
    // 1, 2.
    Write32(record + kItemType, kNodeItemBaseType);
    const uint32_t entry = NodeEntryRegister(node);
    Write32(record + kItemType, kQueuedType);
    Write32(record + kDrawRecordCoverage, 0);
    Write32(record + kDrawRecordNext, 0);
    Write32(record + kRecordActor, actor);
    Write32(record + kDrawRecordActors, 0);
    Write32(record + kRecordWord272, 0);
    Write32(record + kRecordWord276, 0);
    Write32(record + kItemNext, Read32(entry + kNodeFirstList));
    Write32(entry + kNodeFirstList, record);
    // 3.
    CallThiscall(ctx, 0x1663a0, actor_draw_record_prepare, record, frame);
    if (ctx->eax != 0) {
        // 4.
        const uint32_t zone = Read32(actor + kActorZone);
        const bool beyond = zone != 0 && (Read32(zone + kZoneLimitFlags) & kZoneLimitOn) != 0 &&
                            !(F32(record + kRecordNearDepth) < F32(zone + kZoneLimit));
        if (!beyond) {
            if ((Read8(WorldActor(ctx, frame, 0x1663ec) + kWorldSortFlags) & 1) != 0) {
                // 5.
                uint32_t link = frame + kFrameActorDraws;
                uint32_t next = Read32(link);
                if (Read32(record + kRecordFlag) != 0) {
                    while (next != 0 && F32(next + kRecordDepth) > F32(record + kRecordDepth)) {
                        link = next + kDrawRecordNext;
                        next = Read32(link);
                        YieldCheck(ctx);
                    }
                }
                Write32(record + kDrawRecordNext, next);
                Write32(link, record);
            } else {
                // 6.
                CornersAndChecks(ctx, 0, kQueueReturns);
                CallCdecl(ctx, 0x166628, mem_stack_push_aligned, kSecondMemoryStack, RowBlockBytes(record),
                          kRecordAlignment);
                const uint32_t block = ctx->eax;
                FillRowBlock(record, block);
                lighting::MemStackPush(ctx, kSecondMemoryStack, kNodeItemBytes, kRecordAlignment, 0x1666c0);
                if (ctx->eax != 0) CallThiscall(ctx, 0x1666e0, node_item_init, ctx->eax, node, record, block);
            }
        }
    }
    RecordFrameLeave(ctx);
    return Ret(ctx, 12);
}

// this-call on a 292-byte record (ViewFrame, node index, actor), ret 12: eax = the record,
// queued as actor_draw_record_queue does, then of type 0x25e428 with an empty child array.
GUEST_FUNCTION(0x166740, actor_draw_group_queue) {
    const uint32_t group = ctx->ecx;
    CallThiscall(ctx, 0x166758, actor_draw_record_queue, group, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    Write32(group + kItemType, kGroupType);
    Write32(group + kGroupChildren + kArrayData, 0);
    Write32(group + kGroupChildren + kArrayCount, 0);
    Write32(group + kGroupChildren + kArrayMax, 0);
    ctx->eax = group;
    return Ret(ctx, 12);
}

// this-call on a 280-byte record (ViewFrame, word not read, actor), ret 12: eax = the record,
// of type 0x25e378 and linked nowhere; prepared, it gets its corners and a row block pushed
// right after it (so that with the record reserved just before on the same chunk the block
// starts at +280, where the group's readers find it).
GUEST_FUNCTION(0x1652e0, actor_draw_child_init) { actor_draw_child_init_body(ctx, 0); }
GUEST_ENTRY(0x1653e3, actor_draw_child_init_1653e3) { actor_draw_child_init_body(ctx, 1); }

namespace guest {
namespace {
// ---- actor_item_split_by_node ----

// The routine's locals (esp + n): four 52-byte crossing records, of which only screen x and
// y are kept.
constexpr uint32_t kCrossings = 0, kCrossingBytes = 52, kSplitLocals = 4 * kCrossingBytes;
// The arguments: a word not read, the ViewFrame, the node index, the outside flag.
constexpr uint32_t kSplitFrame = 1, kSplitNode = 2, kSplitOutside = 3;

bool CutNode(uint32_t node) {
    return Read8(node + kBspNodeVertexCount) != 0 && (Read8(node + kBspNodeFlags) & kBspCutCancel) == 0;
}
double PlaneDistance(uint32_t node, uint32_t point) {
    return (F32(point + 8) * F32(node + 8) + F32(point + 4) * F32(node + 4)) + F32(point) * F32(node) -
           F32(node + kBspNodeDistance);
}
uint32_t RowPair(uint32_t block, int32_t row) {
    return block + kRowSetIntervals + kIntervalBytes * (static_cast<uint32_t>(row) - Read32(block + kRowSetFirst));
}
// Rows [from, to) of B copied into `block`.
void CopyRows(uint32_t block, uint32_t source, int32_t from, int32_t to) {
    for (int32_t row = from; row < to; ++row) {
        Write32(RowPair(block, row), Read32(RowPair(source, row)));
        Write32(RowPair(block, row) + 4, Read32(RowPair(source, row) + 4));
    }
}

// Steps 4 to 8: the two pieces cut from B, or false when both pieces are B (step 5).
bool CutPieces(GuestContext* ctx, uint32_t source, const double d[4], uint32_t u, uint32_t w, uint32_t& front,
               uint32_t& back) {
    // 4.
    const uint32_t size = 8 * (Read32(source + kRowSetEnd) - Read32(source + kRowSetFirst)) + 8;
    lighting::MemStackPush(ctx, kSecondMemoryStack, size, kRecordAlignment, 0x164860);
    const uint32_t p1 = ctx->eax;
    lighting::MemStackPush(ctx, kSecondMemoryStack, size, kRecordAlignment, 0x164890);
    const uint32_t p2 = ctx->eax;
    if (F32(u + kCornerScreenY) > F32(w + kCornerScreenY)) std::swap(u, w);
    // 5.
    const int32_t source_top = S32(Read32(source + kRowSetFirst)), source_bottom = S32(Read32(source + kRowSetEnd));
    const double bias = F32(kRowBias);
    const int32_t row0 = std::max(S32(FpuToInt32(ctx, F32(u + kCornerScreenY) - bias)), source_top);
    const int32_t row1 = std::min(S32(FpuToInt32(ctx, F32(w + kCornerScreenY) - bias)), source_bottom);
    if (row0 > row1) return false;
    // 6.
    const bool d0_behind = d[0] < F32(kZeroF32), d2_behind = d[2] < F32(kZeroF32);
    const uint32_t top_block = d0_behind ? p2 : p1, bottom_block = d2_behind ? p2 : p1;
    const double ux = F32(u + kCornerScreenX), wx = F32(w + kCornerScreenX);
    uint32_t left_block, right_block;
    if (wx < ux) {
        const bool behind = d[0] < F64(kZeroF64);
        left_block = behind ? p2 : p1;
        right_block = behind ? p1 : p2;
    } else {
        const bool behind = d[1] < F64(kZeroF64);
        left_block = behind ? p1 : p2;
        right_block = behind ? p2 : p1;
    }
    // 7.
    for (const uint32_t block : {left_block, right_block}) {
        Write32(block + kRowSetFirst, static_cast<uint32_t>(row0));
        Write32(block + kRowSetEnd, static_cast<uint32_t>(row1));
    }
    Write32(top_block + kRowSetFirst, static_cast<uint32_t>(source_top));
    CopyRows(top_block, source, source_top, row0);
    Write32(bottom_block + kRowSetEnd, static_cast<uint32_t>(source_bottom));
    CopyRows(bottom_block, source, row1, source_bottom);
    if (row1 != row0) {
        const double uy = F32(u + kCornerScreenY), scale = F32(kCutScale);
        const double slope = scale * (wx - ux) / (F32(w + kCornerScreenY) - uy);
        const uint32_t step = FpuToInt32(ctx, slope);
        uint32_t x16 = FpuToInt32(ctx, scale * ux + slope * ((row0 + F32(kHalfRow)) - uy));
        for (int32_t row = row0; row < row1; ++row) {
            const int32_t x = S32(Sar<uint32_t>(x16, 16));
            const uint32_t pair = RowPair(source, row);
            const int32_t left = S32(Read32(pair)), right = S32(Read32(pair + 4));
            Write32(RowPair(left_block, row), static_cast<uint32_t>(left));
            Write32(RowPair(left_block, row) + 4, static_cast<uint32_t>(x < right ? x : right));
            Write32(RowPair(right_block, row), static_cast<uint32_t>(x > left ? x : left));
            Write32(RowPair(right_block, row) + 4, static_cast<uint32_t>(right));
            x16 += step;
            YieldCheck(ctx);
        }
    }
    // 8.
    front = S32(Read32(p1 + kRowSetEnd)) > S32(Read32(p1 + kRowSetFirst)) ? p1 : 0;
    back = S32(Read32(p2 + kRowSetEnd)) > S32(Read32(p2 + kRowSetFirst)) ? p2 : 0;
    return true;
}

struct FilingReturns {
    uint32_t child_chunk, child_init, filed_chunk, filed_insert;
};
// Step 9 for one side: the piece to the side's child, else filed at node n in list `list`.
void FileSide(GuestContext* ctx, uint32_t piece, int32_t child, bool filed_here, uint32_t node, uint32_t record,
              uint32_t list, const FilingReturns& r) {
    if (child != kBspNone) {
        lighting::MemStackPush(ctx, kSecondMemoryStack, kNodeItemBytes, kRecordAlignment, r.child_chunk);
        if (ctx->eax != 0)
            CallThiscall(ctx, r.child_init, node_item_init, ctx->eax, static_cast<uint32_t>(child), record, piece);
    } else if (filed_here) {
        lighting::MemStackPush(ctx, kSecondMemoryStack, kNodeItemBytes, kRecordAlignment, r.filed_chunk);
        if (ctx->eax != 0)
            CallThiscall(ctx, r.filed_insert, node_item_insert_sorted, ctx->eax, node, record, piece, list);
    }
}
}  // namespace
}  // namespace guest

// this-call on a node item (word not read, ViewFrame, node index n, outside flag), ret 16:
// the item's record against node n's plane by its four corners. A record on both sides has
// its row block cut along the screen line where the plane crosses its rectangle (a 16.16
// walk over the rows between the two crossings); each piece, or the whole block, goes on to
// the child on its side in a new item, or without a child is filed at node n sorted by depth
// (front: with the outside flag or at a cut node; back: with the outside flag at a plain node).
GUEST_FUNCTION(0x164600, actor_item_split_by_node) {
    const uint32_t item = ctx->ecx, frame = Arg(ctx, kSplitFrame), n = Arg(ctx, kSplitNode);
    const uint32_t outside = Arg(ctx, kSplitOutside);
    const uint32_t source = Read32(item + kItemRowSet), record = Read32(item + kItemDrawRecord);
    const uint32_t node = Read32(ModelOf(frame) + kModelNodes) + kBspNodeBytes * n;
    ctx->esp -= kSplitLocals;
    const uint32_t crossings = ctx->esp + kCrossings;
    // 1.
    double d[4];
    uint32_t front_count = 0, back_count = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        d[k] = PlaneDistance(node, record + kRecordCorners + kCornerBytes * k);
        if (d[k] > F64(kSplitFront)) ++front_count;
        if (d[k] < F64(kSplitBack)) ++back_count;
    }
    // 2, 3.
    uint32_t front = source, back = source;
    if (front_count != 0 && back_count != 0) {
        static constexpr uint32_t kEdges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
        uint32_t found = 0;
        for (const auto& edge : kEdges) {
            const uint32_t a = edge[0], b = edge[1];
            if (d[a] * d[b] < F64(kZeroF64)) {
                const double t = d[a] / (d[a] - d[b]);
                const uint32_t ca = record + kRecordCorners + kCornerBytes * a;
                const uint32_t cb = record + kRecordCorners + kCornerBytes * b;
                const uint32_t crossing = crossings + kCrossingBytes * found++;
                const double xa = F32(ca + kCornerScreenX), ya = F32(ca + kCornerScreenY);
                WriteF32(crossing + kCornerScreenX, static_cast<float>(xa + (F32(cb + kCornerScreenX) - xa) * t));
                WriteF32(crossing + kCornerScreenY, static_cast<float>(ya + (F32(cb + kCornerScreenY) - ya) * t));
            }
        }
        uint32_t p1 = 0, p2 = 0;
        if (found >= 2 && CutPieces(ctx, source, d, crossings, crossings + kCrossingBytes, p1, p2)) {
            front = p1;
            back = p2;
        }
    }
    // 9.
    const bool cut = CutNode(node);
    if (front_count != 0 && front != 0)
        FileSide(ctx, front, S32(Read32(node + kBspNodeFront)), outside != 0 || cut, n, record, 0,
                 {0x164d50, 0x164d6c, 0x164d84, 0x164da0});
    if (back_count != 0 && back != 0)
        FileSide(ctx, back, S32(Read32(node + kBspNodeBack)), outside != 0 && !cut, n, record, 1,
                 {0x164dcc, 0x164de8, 0x164e00, 0x164e1c});
    ctx->esp += kSplitLocals;
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// ---- light items ----

// The BspSurface's record index and the flag bit that the light's +1012 bit 0 selects; the
// model's array of 40-byte records (data, count).
constexpr uint32_t kSurfaceRecordIndex = 24, kSurfaceLitBit = 0x100000, kModelRecords = 240,
                   kModelRecordCount = 244, kModelRecordBytes = 40;
// The listed leaves and surfaces and their rooms.
constexpr uint32_t kListedLeaves = 0x472390, kListedLeafCount = 0x475398, kListedSurfaces = 0x473390,
                   kListedSurfaceCount = 0x47539c;
constexpr uint32_t kLeafRoom = 1024, kSurfaceRoom = 2048;
constexpr uint32_t kLeafEntryBytes = 24, kSurfaceLightBytes = 8;

// Body of bsp_surface_record40_get; entry 1 (0x1637ad) is the record lookup with eax = the
// surface array, ecx = the model and the index as the stack argument. The entry's first two
// bytes lie inside an instruction and what they do is not known: none of it is done.
void bsp_surface_record40_get_body(GuestContext* ctx, int entry) {
    const uint32_t surface = Arg(ctx, 0);
    if (entry == 0) {
        if (surface == 0xFFFFFFFFu) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        ctx->eax = Read32(ctx->ecx + kModelSurfaces);
    }
    const uint32_t index = Read32(ctx->eax + kBspSurfaceBytes * surface + kSurfaceRecordIndex);
    ctx->eax = index == 0xFFFFFFFFu || Read32(ctx->ecx + kModelRecordCount) == 0
                   ? 0
                   : Read32(ctx->ecx + kModelRecords) + kModelRecordBytes * index;
    return Ret(ctx, 4);
}

struct LeafReturns {
    uint32_t reserve, construct;
};
// A leaf entry for the light on one side (steps 3a, 4a): the word w passed on.
uint32_t LeafEntry(GuestContext* ctx, uint32_t item, int32_t leaf, uint32_t frame, uint32_t light, uint32_t inside,
                   const LeafReturns& r) {
    const uint32_t word = Read32(item + kLightItemWord);
    if (word != 0 || leaf == kBspNone || Read32(kListedLeafCount) >= kLeafRoom) return word;
    const uint32_t head = Read32(kFrameTableB) + 4 * static_cast<uint32_t>(leaf);
    if (Read32(head) == 0) {
        const uint32_t count = Read32(kListedLeafCount);
        Write32(kListedLeaves + 4 * count, static_cast<uint32_t>(leaf));
        Write32(kListedLeafCount, count + 1);
    }
    const uint32_t entry = Reserve(ctx, kLeafEntryBytes, kGlobalMemoryStack, r.reserve);
    uint32_t made = 0;
    if (entry != 0) {
        CallThiscall(ctx, r.construct, view_actor_entry_construct, entry, frame + kFrameCoords, light, Read32(head),
                     inside);
        made = ctx->eax;
    }
    Write32(head, made);
    return 1;
}
// Step 3c: the light on every surface of n's coplanar chain that suits it.
void SurfaceLights(GuestContext* ctx, uint32_t model, uint32_t n, uint32_t light) {
    const uint32_t nodes = Read32(model + kModelNodes);
    const bool lit_bit = (Read8(light + kActorLightSurfaces) & 1) != 0;
    for (uint32_t m = n; m != 0xFFFFFFFFu; m = Read32(nodes + kBspNodeBytes * m + kBspNodeCoplanar)) {
        const uint32_t surface = Read32(nodes + kBspNodeBytes * m + kBspNodeSurface);
        CallThiscall(ctx, 0x165010, bsp_surface_record40_get, model, surface);
        if (ctx->eax != 0 && Read32(kListedSurfaceCount) < kSurfaceRoom &&
            ((Read32(Read32(model + kModelSurfaces) + kBspSurfaceBytes * surface + kBspSurfaceFlags) &
              kSurfaceLitBit) != 0) == lit_bit) {
            const uint32_t head = Read32(kFrameTableA) + 4 * surface;
            uint32_t e = Read32(head);
            while (e != 0 && Read32(e + kItemActorEntry) != light) {
                e = Read32(e + kItemActorNext);
                YieldCheck(ctx);
            }
            if (e == 0) {
                if (Read32(head) == 0) {
                    const uint32_t count = Read32(kListedSurfaceCount);
                    Write32(kListedSurfaces + 4 * count, surface);
                    Write32(kListedSurfaceCount, count + 1);
                }
                lighting::MemStackPush(ctx, kGlobalMemoryStack, kSurfaceLightBytes, kRecordAlignment, 0x16509e);
                if (ctx->eax != 0) {
                    Write32(ctx->eax + kItemActorEntry, light);
                    Write32(ctx->eax + kItemActorNext, Read32(head));
                }
                Write32(head, ctx->eax);
            }
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call on the BSP model (surface index s), ret 4: eax = the 40-byte record the surface
// names, or 0 (s = -1, the surface's index -1, or no records).
GUEST_FUNCTION(0x1637a0, bsp_surface_record40_get) { bsp_surface_record40_get_body(ctx, 0); }
GUEST_ENTRY(0x1637ad, bsp_surface_record40_get_1637ad) { bsp_surface_record40_get_body(ctx, 1); }

// this-call on a LightItem (ViewOwner, ViewFrame, node index n, word not read), ret 16: the
// light's sphere against node n's plane. On each side it reaches, the side's leaf gets a
// light entry (unless the item's word says the path has them, or 1,024 leaves are listed)
// and the side's child a new light item; reaching the plane from the front, the light is
// also listed on the suitable surfaces of the node's coplanar chain (up to 2,048 surfaces).
GUEST_FUNCTION(0x164e80, light_item_filter_down) {
    const uint32_t item = ctx->ecx, frame = Arg(ctx, 1), n = Arg(ctx, 2);
    const uint32_t light = Read32(item + kLightItemActor);
    const uint32_t model = Read32(Read32(Read32(Arg(ctx, 0) + kOwnerViewer) + kViewerLevel) + kLevelModel);
    const uint32_t node = Read32(model + kModelNodes) + kBspNodeBytes * n;
    // 1, 2.
    const double d = PlaneDistance(node, light + kActorLocation);
    CallThiscall(ctx, 0x164ec4, VirtualTarget(light, kActorSlotLightRadius), light);
    const double r = PopResult(ctx);
    const double steps = Read8(light + kActorLightRadius) + 1;
    const bool tests = Read32(item + kLightItemFlag) != 0;
    const uint32_t front_inside = tests && d > steps * F32(kInsideStep) ? 1 : 0;
    const uint32_t back_inside = tests && d < steps * F32(kLightStep) ? 1 : 0;
    // 3.
    if (d > -r) {
        const uint32_t word = LeafEntry(ctx, item, S32(Read32(node + kBspNodeLeaves + 4)), frame, light,
                                        front_inside, {0x164f6a, 0x164f8a});
        const int32_t child = S32(Read32(node + kBspNodeFront));
        if (child != kBspNone) {
            const uint32_t next = Reserve(ctx, kLightItemBytes, kSecondMemoryStack, 0x164fb4);
            if (next != 0)
                CallThiscall(ctx, 0x164fd6, light_item_init, next, static_cast<uint32_t>(child), light, front_inside,
                             word);
        }
        if (d < r) SurfaceLights(ctx, model, n, light);
    }
    // 4.
    if (d < r) {
        const uint32_t word = LeafEntry(ctx, item, S32(Read32(node + kBspNodeLeaves)), frame, light, back_inside,
                                        {0x16516a, 0x16518a});
        const int32_t child = S32(Read32(node + kBspNodeBack));
        if (child != kBspNone) {
            lighting::MemStackPush(ctx, kSecondMemoryStack, kLightItemBytes, kRecordAlignment, 0x1651e0);
            if (ctx->eax != 0)
                CallThiscall(ctx, 0x165206, light_item_init, ctx->eax, static_cast<uint32_t>(child), light,
                             back_inside, word);
        }
    }
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// ---- view actor collection ----

// The list heads: actor1124_c links, entries of actor1484_b zones, of the style flag, of the
// other actors with bit 23 of +392 clear and set.
constexpr uint32_t kLinkList = 0x4776d4, kZoneList = 0x4776d8, kStyleList = 0x4776dc, kPlainList = 0x4776e0,
                   kFlaggedList = 0x4776e4;
// ViewActorEntry (28 bytes): actor, index, cull radius, kind byte, squared distance, style
// byte, next; ViewActorLink (8 bytes): actor, next.
constexpr uint32_t kEntryActor = 0, kEntryIndex = 4, kEntryRadius = 8, kEntryKind = 12, kEntryDistance = 16,
                   kEntryStyle = 20, kEntryNext = 24, kEntryBytes = 28;
constexpr uint32_t kLinkActor = 0, kLinkNext = 4, kLinkBytes = 8;

// The guard frame (ebp - n): the caught text at ebp-36 and its copy at ebp-32; the 28-byte
// box the actor's slot fills, the screen rectangle and v. The arguments at ebp+8 (ViewFrame)
// and ebp+12 (a word not read).
constexpr uint32_t kCollectHandler = 0x1a54f0, kCollectBox = 64, kCollectRect = 80, kCollectV = 92,
                   kCollectLocals = kCollectV - 8;

bool IsActor1124C(GuestContext* ctx, uint32_t actor) {
    ClassGetInline(ctx, kActor1124C, 0x163c1a, 0x163c27);
    return ClassChainHolds(ctx, Read32(actor + kObjectClassRecord), ctx->eax);
}

enum class Collect { kDrop, kEntry, kLink };

// Steps 4 to 9 for actor O at index i: what follows. The screen test is the collecting
// renderer's own (this), not the drawing object's of the global.
Collect CollectTests(GuestContext* ctx, uint32_t renderer, uint32_t frame, uint32_t viewer, uint32_t o) {
    const bool untested = (Read8(o + kActorUntested) & 1) != 0;
    // 4.
    const bool eligible = (Read8(o + kActorExcludedByte) & kExcludedBit) == 0 && Read8(o + kActorKind) != 0 &&
                          ((Read8(o + kActorOwnedExcluded) & 1) == 0 || Read32(o + kActorOwner) == 0) &&
                          S32(Read32(o + kActorRenderFlags)) >= 0 &&
                          (Read32(frame + kFrameDepth) != 0 || (Read8(viewer + kViewerFlagByte) & 1) != 0 ||
                           o != Read32(viewer + kViewerStandIn));
    if (!eligible) return untested ? Collect::kEntry : Collect::kLink;
    // 5.
    const uint32_t zone = Read32(o + kActorZone);
    bool culled = true;
    if (zone != 0) {
        CallCdecl(ctx, 0x1639c2, class_get_actor1484_b);
        CallThiscall(ctx, 0x1639cd, class_is_a, zone, ctx->eax);
        culled = ctx->eax == 0;
    }
    if (culled) {
        // 6.
        double s = 1.0;
        if ((Read32(o + kActorRenderFlags) & kRadiusScaled) != 0)
            s = F32(WorldActor(ctx, frame, 0x1639f8) + kWorldRadiusScale);
        // 7.
        if (!untested) {
            const double r = F32(o + kActorRadius);
            if (r > F64(kZeroF64)) {
                const uint32_t v = ctx->ebp - kCollectV;
                CallThiscall(ctx, 0x163a2a, vector3_sub, o + kActorLocation, v, frame + kFrameCoords);
                CallThiscall(ctx, 0x163a32, vector3_length_squared, v);
                const double d = St(ctx, 0);  // compared as computed; +492 holds its f32
                FstpF32(ctx, o + kActorViewDistance);
                if (d > r * r * s * s) return Collect::kDrop;
            }
            const uint32_t zones = ModelOf(frame) + kModelZones;
            const uint32_t limit_zone =
                Read32(zones + kZoneRecordBytes * Read32(frame + kFrameZone) + kZoneRecordActor);
            // Kept only when +492 is at most the square: an unordered pair drops the actor.
            if (limit_zone != 0 && (Read32(limit_zone + kZoneLimitFlags) & kZoneLimitOn) != 0) {
                const double limit = F32(limit_zone + kZoneLimit);
                // tree-check f32-store-reloaded: "O is dropped unless +492 ≤ (Z+1272)². When step 7a did not run (radius not above the constant) the value in +492 is the one left there before"
                if (!(F32(o + kActorViewDistance) <= limit * limit)) return Collect::kDrop;
            }
        }
        // 8.
        if ((Read8(o + kActorExcludedByte) & kBoxReusable) == 0 || Read8(o + kActorBoxValid) == 0) {
            CallThiscall(ctx, 0x163ad0, VirtualTarget(o, kActorSlotBox), o, ctx->ebp - kCollectBox);
            const uint8_t derive = Read8(o + kActorBoxRadius);
            CopyWords(o + kActorBox, ctx->eax, 7);
            if ((derive & 1) != 0 && F32(o + kActorRadius) == F32(kZeroF32)) {
                const uint32_t size = ctx->ebp - kCollectV;
                CallThiscall(ctx, 0x163b1c, vector3_sub, o + kActorBox + 12, size, o + kActorBox);
                const double sum = (F32(size + 8) + F32(size + 4)) + F32(size);
                WriteF32(o + kActorRadius,
                         static_cast<float>(sum * F32(WorldActor(ctx, frame, 0x163b30) + kWorldRadiusFactor)));
            }
        }
        if (!untested && !BoxOnScreen(ctx, renderer, frame, o + kActorBox, ctx->ebp - kCollectRect, 0x163b6e))
            return Collect::kDrop;
    }
    // 9.
    if (Read32(o + kActorItemClass) == 0 && Read32(o + kActorItemSource) == 0) return Collect::kEntry;
    return untested ? Collect::kEntry : Collect::kLink;
}

// Steps 10 and 11.
void CollectEntry(GuestContext* ctx, uint32_t frame, uint32_t o, uint32_t i) {
    if ((Read8(o + kActorUntested) & 1) != 0) {
        const uint32_t origin = frame + kFrameCoords;
        const double dx = F32(o + kActorLocation) - F32(origin), dy = F32(o + kActorLocation + 4) - F32(origin + 4),
                     dz = F32(o + kActorLocation + 8) - F32(origin + 8);
        WriteF32(o + kActorViewDistance, static_cast<float>(dx * dx + dy * dy + dz * dz));
    }
    lighting::MemStackPush(ctx, kSecondMemoryStack, kEntryBytes, kRecordAlignment, 0x163bd9);
    if (ctx->eax != 0) CallThiscall(ctx, 0x163bf0, view_actor_entry_init, ctx->eax, frame, o, i);
}
void CollectLink(GuestContext* ctx, uint32_t o) {
    if ((Read8(o + kActorExcludedByte) & kBoxReusable) != 0 || !IsActor1124C(ctx, o)) return;
    const uint32_t link = Reserve(ctx, kLinkBytes, kSecondMemoryStack, 0x163c50);
    if (link == 0) return;
    Write32(link + kLinkActor, o);
    Write32(link + kLinkNext, Read32(kLinkList));
    Write32(kLinkList, link);
}
}  // namespace
}  // namespace guest

// this-call on a ViewActorEntry (ViewFrame, actor, index), ret 12: eax = the entry, filled
// from the actor (its kind, squared view distance, style flag and cull radius, scaled by the
// world actor's +1676 under bit 25 of +392) and linked at the head of its list: its zone an
// actor1484_b, else the style flag, else by bit 23 of +392.
GUEST_FUNCTION(0x1637e0, view_actor_entry_init) {
    const uint32_t entry = ctx->ecx, frame = Arg(ctx, 0), actor = Arg(ctx, 1), index = Arg(ctx, 2);
    // 1, 2.
    Write32(entry + kEntryActor, actor);
    Write32(entry + kEntryIndex, index);
    Write8(entry + kEntryKind, Read8(actor + kActorKind));
    const uint32_t level = Read32(frame + kFrameLevel);
    if (Read32(Read32(level + kLevelActors) + 4 * index) != actor) {
        CallCdecl(ctx, 0x163823, guest_assert_fail, kEntryExpression, kFileCText, 43u);
        // tree-check assert-then-stop: the renderer's failed assertions do not return
        Unreachable(ctx, 0x163823);
    }
    // 3.
    Write32(entry + kEntryDistance, Read32(actor + kActorViewDistance));
    Write8(entry + kEntryStyle, StyleFlag(actor));
    Write32(entry + kEntryRadius, Read32(actor + kActorRadius));
    if ((Read32(actor + kActorRenderFlags) & kRadiusScaled) != 0) {
        const double scale = F32(WorldActor(ctx, frame, 0x163864) + kWorldRadiusScale);
        WriteF32(entry + kEntryRadius, static_cast<float>(F32(entry + kEntryRadius) * scale));
    }
    // 4, 5.
    const uint32_t zone = Read32(actor + kActorZone);
    uint32_t head = kPlainList;
    if (zone != 0 && IsActor1484B(ctx, zone, 0x1638a0, 0x1638ad))
        head = kZoneList;
    else if (Read8(entry + kEntryStyle) != 0)
        head = kStyleList;
    else if ((Read32(actor + kActorRenderFlags) & kListChoice) != 0)
        head = kFlaggedList;
    Write32(entry + kEntryNext, Read32(head));
    Write32(head, entry);
    ctx->eax = entry;
    return Ret(ctx, 12);
}

// this-call on the renderer (ViewFrame, word not read), ret 8: the five list heads cleared,
// then (with nodes in the model and bit 3 in the viewing actor's view flags) every actor from
// the last to the first through the gate, the distance and zone limit tests, the box and its
// screen test, into a ViewActorEntry (and actor1124_c actors also into a ViewActorLink).
GUEST_FUNCTION(0x163930, view_frame_collect_actors) {
    const uint32_t renderer = ctx->ecx;
    GuardFrameEnter(ctx, kCollectHandler, kCollectLocals);
    SetTryState(ctx, 0);
    const uint32_t frame = Read32(ctx->ebp + 8);
    // 1, 2.
    for (const uint32_t head : {kLinkList, kZoneList, kStyleList, kPlainList, kFlaggedList}) Write32(head, 0);
    const uint32_t viewer = ViewerOf(frame), level = Read32(frame + kFrameLevel);
    if (Read32(ModelOf(frame) + kModelNodeCount) != 0 && (Read32(viewer + kViewerViewFlags) & kViewCollect) != 0) {
        // 3 to 12.
        for (uint32_t i = Read32(level + kLevelActorCount) - 1; S32(i) >= 0; --i) {
            const uint32_t o = Read32(Read32(level + kLevelActors) + 4 * i);
            if (o != 0) {
                const Collect next = CollectTests(ctx, renderer, frame, viewer, o);
                if (next == Collect::kEntry) CollectEntry(ctx, frame, o, i);
                if (next != Collect::kDrop) CollectLink(ctx, o);
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// ---- the actor pass of the BSP path ----

// The guard frame (ebp - n): the caught text at ebp-48 and its copy at ebp-44; v and the
// child record in hand. The arguments at ebp+8 (ViewFrame) and ebp+12 (the own actor).
constexpr uint32_t kPassHandler = 0x1a5520, kPassV = 60, kPassChild = 24, kPassLocals = kPassV - 12;

// The owned object's item count (slot 104 ends the walk, 108 the item, 100 the step).
struct ItemWalkReturns {
    uint32_t done, current, advance;
};
bool ItemsDone(GuestContext* ctx, uint32_t source, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(source, kItemsDone), source);
    return Lo8(ctx->eax) != 0;
}
uint32_t CountItems(GuestContext* ctx, uint32_t source, const ItemWalkReturns& r) {
    uint32_t count = 0;
    while (!ItemsDone(ctx, source, r.done)) {
        CallThiscall(ctx, r.current, VirtualTarget(source, kItemsCurrent), source);
        ++count;
        CallThiscall(ctx, r.advance, VirtualTarget(source, kItemsAdvance), source);
        YieldCheck(ctx);
    }
    return count;
}
void ItemsCall(GuestContext* ctx, uint32_t source, uint32_t slot, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(source, slot), source);
}
// A group queued for the actor when the walk has items.
void QueueGroup(GuestContext* ctx, uint32_t frame, uint32_t actor, uint32_t reserve_return, uint32_t queue_return) {
    const uint32_t group = Reserve(ctx, kGroupBytes, kSecondMemoryStack, reserve_return);
    if (group != 0) CallThiscall(ctx, queue_return, actor_draw_group_queue, group, frame, 0u, actor);
}

// Steps 3 to 14 for actor D: false when the actor is done (next), true for the light stage.
bool PassDraws(GuestContext* ctx, uint32_t frame, uint32_t own, uint32_t viewer, uint32_t flags, uint32_t word,
               uint32_t d) {
    const uint32_t render_flags = Read32(d + kActorRenderFlags);
    // 3, 4.
    if (!((Read8(d + kActorOwnedExcluded) & 1) == 0 || Read32(d + kActorOwner) == 0)) return false;
    if (S32(render_flags) < 0) return false;
    if (!((flags & kViewCollect) != 0 ||
          ((flags & kViewOwnedMeshes) != 0 && (render_flags & kOwnedMeshBits) != 0 && Read32(d + kActorMesh) != 0)))
        return false;
    if ((render_flags & kNeedsRenderWord) != 0 && word == 0) return false;
    if (!(Read32(frame + kFrameDepth) != 0 || (Read8(viewer + kViewerFlagByte) & 1) != 0 ||
          d != Read32(viewer + kViewerStandIn)))
        return false;
    // 5.
    if (d == own) return true;
    // 6.
    bool class_test;
    if (Read32(kEditSwitch) != 0) {
        if ((Read32(d + kActorMark) & 1) != 0) return true;
        class_test = (flags & kViewClassTest) != 0;
    } else {
        if ((Read8(d + kActorExcludedByte) & kExcludedBit) != 0) return true;
        class_test = true;
    }
    if (class_test) {
        CallCdecl(ctx, 0x1668f0, class_get_actor3428_b);
        CallThiscall(ctx, 0x1668fb, class_is_a, viewer, ctx->eax);
        if (ctx->eax == 0) return true;
        CallThiscall(ctx, 0x16690e, VirtualTarget(viewer, kViewerSlotShows), viewer, d);
        if (Lo8(ctx->eax) == 0) return true;
    }
    // 7. v is made for either bound: the description makes it under the radius bound only,
    // and the height bound alone would read a local nothing wrote. A NaN fails each.
    const bool radial = !(F32(d + kActorRadius) == F64(kZeroF64)), vertical = !(F32(d + kActorHalfHeight) == F64(kZeroF64));
    if (radial || vertical) {
        const uint32_t v = ctx->ebp - kPassV;
        CallThiscall(ctx, 0x166950, vector3_sub, d + kActorLocation, v, frame + kFrameCoords);
        if (radial) {
            CallCdecl(ctx, 0x166990, math_sqrt, F32Word(F32(v) * F32(v) + F32(v + 4) * F32(v + 4)));
            if (!(PopResult(ctx) < F32(d + kActorRadius))) return true;
        }
        if (vertical) {
            CallCdecl(ctx, 0x1669c2, float_abs, Read32(v + 8));
            if (!(PopResult(ctx) < F32(d + kActorHalfHeight))) return true;
        }
    }
    // 8.
    const uint8_t viewer_bit = Read8(viewer + kViewerFlagByte) & 1;
    if ((render_flags & kOwnerOnly) != 0) {
        CallThiscall(ctx, 0x1669f0, actor_is_owned_by, d, viewer);
        if (ctx->eax != 1 || viewer_bit != 0) return true;
    }
    CallThiscall(ctx, 0x166a10, actor_is_owned_by, d, viewer);
    if (ctx->eax == 1 && (render_flags & kHiddenFromOwner) != 0 && viewer_bit == 0) return true;
    // 9.
    CallThiscall(ctx, 0x166a36, actor1172_b_has_ref_flag40_clear, d);
    if (ctx->eax == 1 && Read32(d + kActorMesh) == 0) {
        const uint32_t object = Read32(Read32(frame + kFrameLevel) + kLevelExemption);
        if (object != 0) CallThiscall(ctx, 0x166a52, VirtualTarget(object, kLevelActorSlot), object, d);
        return true;
    }
    // 10.
    const uint32_t item_class = Read32(d + kActorItemClass), owned = Read32(d + kActorItemSource);
    if (item_class != 0) {
        bool make = owned == 0;
        if (!make) {
            CallThiscall(ctx, 0x166a80, object_is_valid, owned);
            make = ctx->eax == 0;
        }
        if (make) {
            CallThiscall(ctx, 0x166a98, class_member_1240_get_checked, item_class);
            CallCdecl(ctx, 0x166ab6, object_construct, item_class, d, 0u, 0u, ctx->eax, Read32(kErrorDeviceGlobal));
            Write32(d + kActorItemSource, ctx->eax);
        }
    } else if (owned != 0) {
        CallThiscall(ctx, 0x166ad0, object_conditional_destroy, owned);
        const uint32_t left = Read32(d + kActorItemSource);
        if (left != 0) CallThiscall(ctx, 0x166ae4, VirtualTarget(left, kObjectDestroySlot), left, 1u);
        Write32(d + kActorItemSource, 0);
    }
    // 11.
    const uint32_t source = Read32(d + kActorItemSource);
    if (source == 0) {
        const uint32_t record = Reserve(ctx, kRecordBytes, kSecondMemoryStack, 0x166b10);
        if (record != 0) CallThiscall(ctx, 0x166b28, actor_draw_record_queue, record, frame, 0u, d);
        return true;
    }
    // 12.
    CallThiscall(ctx, 0x166b40, VirtualTarget(source, kItemsPrepare), source, frame);
    const uint8_t kind = Read8(d + kActorKind);
    if ((Read32(d + kActorDrawFlags) & kDrawFlagItems) == 0) {
        // 13.
        ItemsCall(ctx, source, kItemsStart, 0x166b50);
        if (kind == kKindGroup) {
            if (CountItems(ctx, source, {0x166b62, 0x166b6c, 0x166b76}) != 0) QueueGroup(ctx, frame, d, 0x166b90, 0x166ba8);
        } else {
            while (!ItemsDone(ctx, source, 0x166bbe)) {
                CallThiscall(ctx, 0x166bc8, VirtualTarget(source, kItemsCurrent), source);
                const uint32_t item = ctx->eax;
                const uint32_t record = Reserve(ctx, kRecordBytes, kSecondMemoryStack, 0x166be0);
                if (record != 0) CallThiscall(ctx, 0x166bf8, actor_draw_record_queue, record, frame, 0u, item);
                ItemsCall(ctx, source, kItemsAdvance, 0x166c02);
                YieldCheck(ctx);
            }
        }
        ItemsCall(ctx, source, kItemsEnd, 0x166c0c);
        return true;
    }
    // 14.
    if (kind == kKindSprite9 || kind == kKindGroup) {
        ItemsCall(ctx, source, kItemsStart, 0x166c20);
        if (CountItems(ctx, source, {0x166c32, 0x166c3c, 0x166c46}) != 0) QueueGroup(ctx, frame, d, 0x166c60, 0x166c78);
        return true;
    }
    const uint32_t reserved = Reserve(ctx, kGroupBytes, kSecondMemoryStack, 0x166c90);
    uint32_t group = 0;
    if (reserved != 0) {
        CallThiscall(ctx, 0x166ca8, actor_draw_group_queue, reserved, frame, 0u, d);
        group = ctx->eax;
    }
    ItemsCall(ctx, source, kItemsStart, 0x166cb2);
    while (!ItemsDone(ctx, source, 0x166cc4)) {
        CallThiscall(ctx, 0x166cce, VirtualTarget(source, kItemsCurrent), source);
        const uint32_t item = ctx->eax;
        const uint32_t record = Reserve(ctx, kRecordBytes, kSecondMemoryStack, 0x166ce6);
        uint32_t child = 0;
        if (record != 0) {
            CallThiscall(ctx, 0x166cfe, actor_draw_child_init, record, frame, 0u, item);
            child = ctx->eax;
        }
        // Without a group (its reservation gave 0) the child is made but kept in no array:
        // the guest would append it through address 280.
        if (group != 0) {
            Write32(ctx->ebp - kPassChild, child);
            CallThiscall(ctx, 0x166d10, dyn_array_add_item_4, group + kGroupChildren, ctx->ebp - kPassChild);
        }
        ItemsCall(ctx, source, kItemsAdvance, 0x166d1a);
        YieldCheck(ctx);
    }
    return true;
}

// Step 15: the light item of actor D at node 0.
void PassLight(GuestContext* ctx, uint32_t frame, uint32_t d) {
    if (Read8(d + kActorLightBytes) == 0 || Read8(d + kActorLightColour) == 19 || Read8(d + kActorLightBright) == 0 ||
        Read8(d + kActorLightType) == 0)
        return;
    if ((Read8(d + kActorExcludedByte) & kLightStageBits) != 0 && (Read32(d + kActorRenderFlags) & kLightException) == 0)
        return;
    // a.
    CallThiscall(ctx, 0x166d40, VirtualTarget(d, kActorSlotLightRadius), d);
    const double r1 = PopResult(ctx);
    const double steps = Read8(d + kActorLightRadius) + 1;
    CallCdecl(ctx, 0x166d62, float_max, F32Word(r1), F32Word(steps * F32(kLightStep)));
    const double reach = PopResult(ctx);
    // b.
    for (uint32_t p = 0; p < 4; ++p) {
        CallThiscall(ctx, 0x166d90, plane_dot_point, frame + kFrameSidePlanes + 16 * p, d + kActorLocation);
        if (PopResult(ctx) < -reach) return;
    }
    // c. An actor without a zone object has no inside lights.
    const uint32_t zone = Read32(d + kActorZone);
    uint32_t inside = zone != 0 && (Read8(zone + kZoneLimitFlags) & kZoneLightsInside) != 0 &&
                              Read8(d + kActorLightRadius) != 0 && Read8(d + kActorLightInside) != 0
                          ? 1
                          : 0;
    for (uint32_t p = 0; p < 4 && inside == 1; ++p) {
        CallThiscall(ctx, 0x166dc8, plane_dot_point, frame + kFrameSidePlanes + 16 * p, d + kActorLocation);
        if (PopResult(ctx) < steps * F32(kInsideStep)) inside = 0;
    }
    // d.
    const uint32_t item = Reserve(ctx, kLightItemBytes, kSecondMemoryStack, 0x166df0);
    if (item != 0) CallThiscall(ctx, 0x166e10, light_item_init, item, 0u, d, inside, 0u);
}
}  // namespace
}  // namespace guest

// this-call on the renderer, not read (ViewFrame, own actor), ret 8: with nodes in the model
// and view flag bit 3 or 16, every actor from the last to the first through the gates, the
// mode and class test, the cylinder and owner rules into its draw records at node 0 (one
// record, one per item of its owned object, a group, or a group with child records), its
// owned object made or destroyed after the class at +1072, then its light item.
GUEST_FUNCTION(0x166780, view_frame_actor_pass) {
    GuardFrameEnter(ctx, kPassHandler, kPassLocals);
    SetTryState(ctx, 0);
    const uint32_t frame = Read32(ctx->ebp + 8), own = Read32(ctx->ebp + 12);
    // 1.
    const uint32_t viewer = ViewerOf(frame), flags = Read32(viewer + kViewerViewFlags);
    const uint32_t level = Read32(frame + kFrameLevel);
    if (Read32(ModelOf(frame) + kModelNodeCount) != 0 && (flags & (kViewCollect | kViewOwnedMeshes)) != 0) {
        const uint32_t word = Read32(Read32(Read32(frame + kFrameOwner) + kOwnerRender) + kRenderWord108);
        // 2 to 16.
        for (uint32_t i = Read32(level + kLevelActorCount) - 1; S32(i) >= 0; --i) {
            const uint32_t d = Read32(Read32(level + kLevelActors) + 4 * i);
            if (d != 0 && PassDraws(ctx, frame, own, viewer, flags, word, d)) PassLight(ctx, frame, d);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

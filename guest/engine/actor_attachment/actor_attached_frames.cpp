// Frames and points of what an actor carries: the positions of its object2004 record's
// entries in the frame of its scale, an attached actor kept on a frame of its base, the
// actor's extent and centre with their script native, triangle frames, and frames found
// by name with their script native. Return addresses are chosen inside each routine, in
// the order of its steps.
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x2db70, coords_compose);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ef00, coords_columns_to_rotator);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x62460, mesh_triangle_points_compute);
GUEST_EXTERN(0x69150, rotator_wrap_copy);
GUEST_EXTERN(0x694e0, coords48_transform_vector);
GUEST_EXTERN(0x695f0, actor_attached_frame_update);
GUEST_EXTERN(0x6b770, coords_frame_combine_checked3);
GUEST_EXTERN(0x6bb90, actor_extent_center_get);
GUEST_EXTERN(0x6d6b0, actor_frame_index_by_name);
GUEST_EXTERN(0xb84d0, array176_get_vector);
GUEST_EXTERN(0xb87e0, actor_attach_frame_update);

namespace guest {
namespace {
constexpr uint32_t kActorPackage = 0x230498;
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0, kActorPackage};

constexpr uint32_t kActorSourceFile = 0x23ff18;
// The expression texts of these assertions are not known here: 0 is pushed.
constexpr uint32_t kUnknownExpression = 0;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kParameterAddress = 0x2c2ee8;
constexpr uint32_t kEmptyText = 0x2298a8;

constexpr uint32_t kObjectClass = 36;
constexpr uint32_t kActorLocation = 620, kActorRotation = 632, kActorAttached = 772, kActorMesh = 780,
                   kActorFrameSet = 784, kActorHolder = 788, kActorScale = 824, kActorAxisScale = 828,
                   kActorOffset = 840;
constexpr uint32_t kFrameSetDescriptors = 40, kFrameSetCount = 44, kHolderFrames = 44;
constexpr uint32_t kEntries = 412, kEntryCount = 416, kPivot = 308, kEntryBytes = 176;
constexpr uint32_t kInfluenceCount = 12, kInfluences = 16, kInfluenceBytes = 32;
constexpr uint32_t kFrameBytes = 48;

uint32_t Frame(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
// The ebp frame of the routines without a guard: push ebp; ebp = esp; esp -= locals;
// push ebx, esi, edi; and its undoing.
void FrameEnter(GuestContext* ctx, uint32_t locals) { FramePointerEnter(ctx, locals); }
void FrameLeave(GuestContext* ctx) { FramePointerLeave(ctx); }

// A scale-and-shear record of the actor's scale: each factor the uniform scale times one
// per-axis scale, the x factor negated when `mirror_x`; no shear.
void WriteScaleRecord(uint32_t record, uint32_t actor, bool mirror_x) {
    const float scale = ReadF32(actor + kActorScale);
    const float x = ReadF32(actor + kActorAxisScale) * scale;
    WriteF32(record, mirror_x ? -x : x);
    WriteF32(record + 4, ReadF32(actor + kActorAxisScale + 4) * scale);
    WriteF32(record + 8, ReadF32(actor + kActorAxisScale + 8) * scale);
    Write32(record + 12, 0);
    Write8(record + 16, 0);
}
}  // namespace
}  // namespace guest

// ---- entry positions of the object2004 record ----

namespace guest {
namespace {
// Frame of both routines: the scale frame S, its record, the weighted sum, a transformed
// point, the entry's position and its difference from the pivot, the -1 word.
constexpr uint32_t kCombineLocals = 0x80;
constexpr uint32_t kS = 0x30, kRecord = 0x44, kSum = 0x50, kPoint = 0x5c, kPosition = 0x68, kDifference = 0x74,
                   kMinusOne = 0x78;

uint32_t EntryAt(uint32_t object2004, uint32_t index) { return Read32(object2004 + kEntries) + index * kEntryBytes; }

// Every influence record of the entry names a frame within the frame set's count. The
// frame array holds that many frames; a frame index past them would read beyond it.
bool InfluencesInRange(uint32_t actor, uint32_t entry) {
    const int32_t frames = S32(Read32(Read32(actor + kActorFrameSet) + kFrameSetCount));
    const int32_t n = S32(Read32(entry + kInfluenceCount));
    for (int32_t k = 0; k < n; ++k)
        if (Read8(entry + kInfluences + kInfluenceBytes * static_cast<uint32_t>(k)) >= frames) return false;
    return true;
}

// The weighted sum of the entry's influence points from position ebx on: each point taken
// through its frame, weighted and added into the frame's sum, each sum an f32.
void WeightedLoop(GuestContext* ctx, uint32_t entry, uint32_t transform_return) {
    for (; S32(ctx->ebx) < S32(Read32(entry + kInfluenceCount)); ++ctx->ebx) {
        const uint32_t record = entry + kInfluences + kInfluenceBytes * ctx->ebx;
        const uint32_t frame = Read32(Read32(ctx->esi + kActorHolder) + kHolderFrames) + kFrameBytes * Read8(record);
        CallThiscall(ctx, transform_return, coords48_transform_vector, record + 8, Frame(ctx, kPoint), frame);
        const double weight = ReadF32(record + 4);
        for (uint32_t k = 0; k < 12; k += 4)
            WriteF32(Frame(ctx, kSum) + k, static_cast<float>(ReadF32(Frame(ctx, kSum) + k) +
                                                              weight * ReadF32(Frame(ctx, kPoint) + k)));
        YieldCheck(ctx);
    }
}
// The weighted position of the entry into the frame's sum.
void WeightedPosition(GuestContext* ctx, uint32_t entry, uint32_t transform_return) {
    for (uint32_t k = 0; k < 12; k += 4) Write32(Frame(ctx, kSum) + k, 0);
    ctx->ebx = 0;
    WeightedLoop(ctx, entry, transform_return);
}

// actor_attach_frame_update on the record with (0, 0, S by value, the actor, the -1 word).
void AttachFrameUpdate(GuestContext* ctx, uint32_t object2004, uint32_t return_address) {
    Write32(Frame(ctx, kMinusOne), 0xFFFFFFFFu);
    Push(ctx, Frame(ctx, kMinusOne));
    Push(ctx, ctx->esi);
    ctx->esp -= kFrameBytes;
    CopyWords(ctx->esp, Frame(ctx, kS), kFrameBytes / 4);
    Push(ctx, 0);
    Push(ctx, 0);
    ctx->ecx = object2004;
    Call(ctx, return_address, actor_attach_frame_update);
}

// The weighted way needs the Object3224's frame array. Should the assertion return, the
// routine goes on: what it then reads through the missing array is guest memory near 0.
void AssertFrames(GuestContext* ctx, uint32_t line, uint32_t return_address) {
    const uint32_t holder = Read32(ctx->esi + kActorHolder);
    if (holder == 0 || Read32(holder + kHolderFrames) == 0)
        CallCdecl(ctx, return_address, guest_assert_fail, kUnknownExpression, kActorSourceFile, line);
}

// The fixed way for one entry: (its position - the record's pivot) through S into out.
void FixedPosition(GuestContext* ctx, uint32_t object2004, uint32_t index, uint32_t out, const uint32_t returns[3]) {
    CallThiscall(ctx, returns[0], array176_get_vector, object2004, Frame(ctx, kPosition), index);
    CallThiscall(ctx, returns[1], vector3_sub, Frame(ctx, kPosition), Frame(ctx, kDifference), object2004 + kPivot);
    CallThiscall(ctx, returns[2], vector3_transform_point_by_coords48_assign, Frame(ctx, kDifference), out,
                 Frame(ctx, kS));
}

// The object2004 record of the actor (edi), or 0 when it has none; the class is
// registered on first use. Entry at the walk's end test: eax = the chain's current class,
// edx = the object2004 class.
bool AttachedIsObject2004(GuestContext* ctx, uint32_t reg_return, uint32_t link_return) {
    ctx->edi = Read32(ctx->esi + kActorAttached);
    if (ctx->edi == 0) return false;
    ClassGetInline(ctx, kObject2004, reg_return, link_return);
    ctx->edx = ctx->eax;
    return ClassChainHolds(ctx, Read32(ctx->edi + kObjectClass), ctx->edx);
}
bool InEntries(uint32_t object2004, uint32_t index) {
    return S32(index) >= 0 && S32(index) < S32(Read32(object2004 + kEntryCount));
}
}  // namespace

// this-call (entry index, out, flag), ret 12: eax = 1 with the entry's position in the
// frame of the actor's scale written to out, or 0 with nothing written. esi = the actor,
// edi = the object2004 record, ebx = the entry index (the influence position k in the
// weighted loop, edi then the entry). Entries: 1 at the class walk's end test (eax = the
// chain's class, edx = the object2004 class), 2 at the index's test against the count,
// 3 at the influence loop's head (ebx = k, edi = the entry; S, the sum and the -1 word in
// the frame), 4 at the fixed way.
static void coords_frame_combine_checked_body(GuestContext* ctx, int entry) {
    static constexpr uint32_t kFixedReturns[3] = {0x6b6dc, 0x6b6ee, 0x6b702};
    switch (entry) {
        case 1: goto walk_test;
        case 2: goto count_test;
        case 3: goto influence_loop;
        case 4: goto fixed_way;
        default: break;
    }
    FrameEnter(ctx, kCombineLocals);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->ebp + 8);
    if (!AttachedIsObject2004(ctx, 0x6b41f, 0x6b429)) goto not_object2004;
    goto count_test;
walk_test:
    while (ctx->eax != 0) {
        if (ctx->eax == ctx->edx) goto count_test;
        ctx->eax = Read32(ctx->eax + 40);
        YieldCheck(ctx);
    }
    if (ctx->edx != 0) goto not_object2004;
count_test:
    if (!InEntries(ctx->edi, ctx->ebx)) goto fail;
    if (Read32(ctx->esi + kActorFrameSet) == 0) goto fixed_way;
    // Weighted way.
    if (!InfluencesInRange(ctx->esi, EntryAt(ctx->edi, ctx->ebx))) goto fail;
    WriteScaleRecord(Frame(ctx, kRecord), ctx->esi, true);
    CallThiscall(ctx, 0x6b4c6, coords48_transform_copy, kIdentityFrame, Frame(ctx, kS), Frame(ctx, kRecord));
    if (Read32(ctx->ebp + 0x10) != 0) AttachFrameUpdate(ctx, ctx->edi, 0x6b52c);
    AssertFrames(ctx, 2337, 0x6b56c);
    ctx->edi = EntryAt(ctx->edi, ctx->ebx);
    ctx->ebx = 0;
    for (uint32_t k = 0; k < 12; k += 4) Write32(Frame(ctx, kSum) + k, 0);
influence_loop:
    WeightedLoop(ctx, ctx->edi, 0x6b5c3);
    CallCdecl(ctx, 0x6b64a, vector3_transform_point_by_coords48, Frame(ctx, kS), Frame(ctx, kSum), Read32(ctx->ebp + 0xC));
    ctx->eax = 1;
    goto leave;
fixed_way:  // 0x6b67f: its decoded byte operation is left out
    WriteScaleRecord(Frame(ctx, kRecord), ctx->esi, false);
    CallThiscall(ctx, 0x6b6c9, coords48_transform_copy, kIdentityFrame, Frame(ctx, kS), Frame(ctx, kRecord));
    FixedPosition(ctx, ctx->edi, ctx->ebx, Read32(ctx->ebp + 0xC), kFixedReturns);
    ctx->eax = 1;
    goto leave;
not_object2004:
    if (Read32(ctx->esi + kActorMesh) != 0)
        CallCdecl(ctx, 0x6b728, guest_assert_fail, kUnknownExpression, kActorSourceFile, 2372u);
fail:
    ctx->eax = 0;
leave:
    FrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest

GUEST_FUNCTION(0x6b3e0, coords_frame_combine_checked) { coords_frame_combine_checked_body(ctx, 0); }
GUEST_ENTRY(0x6b43b, coords_frame_combine_checked_6b43b) { coords_frame_combine_checked_body(ctx, 1); }
GUEST_ENTRY(0x6b455, coords_frame_combine_checked_6b455) { coords_frame_combine_checked_body(ctx, 2); }
GUEST_ENTRY(0x6b590, coords_frame_combine_checked_6b590) { coords_frame_combine_checked_body(ctx, 3); }
GUEST_ENTRY(0x6b67f, coords_frame_combine_checked_6b67f) { coords_frame_combine_checked_body(ctx, 4); }

// this-call (three entry indices, out for three positions, flag), ret 12: eax = 1 with the
// three positions written in index order, or 0 with none written (all three indices, and
// in the weighted way all their influence frames, are checked first). The flag chooses
// the scale frame or the identity frame in the weighted way; the update of the record's
// frames runs whatever the flag. esi = the actor, edi = the object2004 record.
GUEST_FUNCTION(0x6b770, coords_frame_combine_checked3) {
    static constexpr uint32_t kFixedReturns[3] = {0x6bab0, 0x6bac4, 0x6bad8};
    FrameEnter(ctx, kCombineLocals);
    ctx->esi = ctx->ecx;
    const uint32_t indices = Read32(ctx->ebp + 8), out = Read32(ctx->ebp + 0xC);
    ctx->eax = 0;
    if (!AttachedIsObject2004(ctx, 0x6b7af, 0x6b7b9)) {
        if (Read32(ctx->esi + kActorMesh) != 0)
            CallCdecl(ctx, 0x6bb6a, guest_assert_fail, kUnknownExpression, kActorSourceFile, 2447u);
        ctx->eax = 0;
    } else {
        bool valid = true;
        for (uint32_t k = 0; k < 3 && valid; ++k) valid = InEntries(ctx->edi, Read32(indices + 4 * k));
        const bool weighted = Read32(ctx->esi + kActorFrameSet) != 0;
        for (uint32_t k = 0; k < 3 && valid && weighted; ++k)
            valid = InfluencesInRange(ctx->esi, EntryAt(ctx->edi, Read32(indices + 4 * k)));
        if (valid && weighted) {
            if (Read32(ctx->ebp + 0x10) != 0) {
                WriteScaleRecord(Frame(ctx, kRecord), ctx->esi, true);
                CallThiscall(ctx, 0x6b86e, coords48_transform_copy, kIdentityFrame, Frame(ctx, kS), Frame(ctx, kRecord));
            } else {
                CopyWords(Frame(ctx, kS), kIdentityFrame, kFrameBytes / 4);
            }
            AttachFrameUpdate(ctx, ctx->edi, 0x6b8d5);
            AssertFrames(ctx, 2407, 0x6b915);
            for (uint32_t k = 0; k < 3; ++k) {
                WeightedPosition(ctx, EntryAt(ctx->edi, Read32(indices + 4 * k)), 0x6b985);
                CallThiscall(ctx, 0x6ba0e, vector3_transform_point_by_coords48_assign, Frame(ctx, kSum), out + 12 * k,
                             Frame(ctx, kS));
                YieldCheck(ctx);
            }
            ctx->eax = 1;
        } else if (valid) {
            WriteScaleRecord(Frame(ctx, kRecord), ctx->esi, false);
            CallThiscall(ctx, 0x6ba7a, coords48_transform_copy, kIdentityFrame, Frame(ctx, kS), Frame(ctx, kRecord));
            for (uint32_t k = 0; k < 3; ++k) FixedPosition(ctx, ctx->edi, Read32(indices + 4 * k), out + 12 * k, kFixedReturns);
            ctx->eax = 1;
        } else {
            ctx->eax = 0;
        }
    }
    FrameLeave(ctx);
    return Ret(ctx, 12);
}

// ---- the extent and centre ----

namespace guest {
namespace {
constexpr uint32_t kCylinderMarker = 0xC47A0000;  // -1000.0
constexpr uint32_t kHeightScale = 0x22f334;
constexpr uint32_t kExtentLocals = 0x60;
constexpr uint32_t kF = 0x30, kAxisRecord = 0x44, kV = 0x50, kR = 0x5c;

// The height bonus of the movement modes 15 and 16 (written as values: no guest address
// is known to hold them).
double ModeBonus(uint32_t actor) {
    const uint8_t mode = Read8(actor + 452);
    return mode == 15 ? 8.0 : mode == 16 ? 4.0 : 0.0;
}
}  // namespace
}  // namespace guest

// this-call (extent out, centre out), ret 8: the collision cylinder (radius, radius,
// height around the location) for an actor without an Object3224 or marked -1000.0 at
// +292; otherwise a centre raised by a height from the actor's fields and a point of its
// own taken through its scaled and rotated frame. esi = the actor.
GUEST_FUNCTION(0x6bb90, actor_extent_center_get) {
    FrameEnter(ctx, kExtentLocals);
    ctx->esi = ctx->ecx;
    const uint32_t extent = Read32(ctx->ebp + 8), centre = Read32(ctx->ebp + 0xC);
    if (Read32(ctx->esi + kActorHolder) == 0 || Read32(ctx->esi + 292) == kCylinderMarker) {
        Write32(extent, Read32(ctx->esi + 988));
        Write32(extent + 4, Read32(ctx->esi + 988));
        Write32(extent + 8, Read32(ctx->esi + 992));
        CopyWords(centre, ctx->esi + kActorLocation, 3);
    } else {
        const double k = static_cast<double>(ReadF32(ctx->esi + 388)) * ReadF32(kHeightScale);
        const double bonus = ModeBonus(ctx->esi);
        const float height =
            // tree-check f32-rounding-unstored: H, the sum ((+288 + +292) + k) + b, converted to f32
            static_cast<float>(((static_cast<double>(ReadF32(ctx->esi + 288)) + ReadF32(ctx->esi + 292)) + k) + bonus);
        const uint32_t record = Frame(ctx, kAxisRecord);
        WriteF32(record, -ReadF32(ctx->esi + kActorAxisScale));
        Write32(record + 4, Read32(ctx->esi + kActorAxisScale + 4));
        Write32(record + 8, Read32(ctx->esi + kActorAxisScale + 8));
        Write32(record + 12, 0);
        Write8(record + 16, 0);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(Frame(ctx, kV) + i, ReadF32(ctx->esi + 724 + i) + ReadF32(ctx->esi + kActorOffset + i));
        CallThiscall(ctx, 0x6bc9e, coords48_subtract_vector, kIdentityFrame, Frame(ctx, kF), Frame(ctx, kV));
        CallThiscall(ctx, 0x6bcac, coords48_rotate_yaw_pitch_roll, Frame(ctx, kF), ctx->esi + kActorRotation);
        CallThiscall(ctx, 0x6bcba, coords48_apply_axis, Frame(ctx, kF), record);
        CallCdecl(ctx, 0x6bcd2, vector3_transform_point_by_coords48, Frame(ctx, kF), ctx->esi + 276, Frame(ctx, kR));
        Write32(centre, Read32(ctx->esi + kActorLocation));
        Write32(centre + 4, Read32(ctx->esi + kActorLocation + 4));
        WriteF32(centre + 8, static_cast<float>((static_cast<double>(ReadF32(ctx->esi + kActorLocation + 8)) -
                                                 ReadF32(Frame(ctx, kR) + 8)) + height));
        Write32(extent, Read32(ctx->esi + 988));
        Write32(extent + 4, Read32(ctx->esi + 988));
        WriteF32(extent + 8, static_cast<float>(k - bonus));
    }
    FrameLeave(ctx);
    return Ret(ctx, 8);
}

// Script native, this-call (frame, result), ret 8: two vector parameters, each the
// variable it names or else a local of the native, receive the extent and the centre.
// Guard frame: the caught and thrown words at [ebp-0x18] and [ebp-0x14], the locals L1
// and L2 at [ebp-0x24] and [ebp-0x30]; esi = the actor, edi = the frame, ebx = p1.
GUEST_FUNCTION(0x6bdd0, actor_native_extent_center_get) {
    GuardFrameEnter(ctx, 0x19d1f0, 0x24);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    Write32(kParameterAddress, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x24, Read32(ctx->edi + 8), 0x6be07);
    ctx->ebx = Read32(kParameterAddress) != 0 ? Read32(kParameterAddress) : ctx->ebp - 0x24;
    Write32(kParameterAddress, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x30, Read32(ctx->edi + 8), 0x6be34);
    ctx->eax = Read32(kParameterAddress) != 0 ? Read32(kParameterAddress) : ctx->ebp - 0x30;
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    CallThiscall(ctx, 0x6be5d, actor_extent_center_get, ctx->esi, ctx->ebx, ctx->eax);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x6be7f, actor_native_extent_center_get_rethrow_funclet, -0x18, -0x14, eax, ecx);
namespace guest {
static void actor_native_extent_center_get_unwind(GuestContext* ctx) {
    ScriptLocationUnwindFunclet(ctx, 0x240210, {0x6bea2, 0x6beb1, 0x6bebd, 0x6bed1, 0x6bede}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
}  // namespace guest
GUEST_FUNCTION(0x6be93, actor_native_extent_center_get_unwind_funclet) { actor_native_extent_center_get_unwind(ctx); }

// ---- following a frame of the base ----

namespace guest {
namespace {
constexpr uint32_t kChainLocals = 0x200;
constexpr uint32_t kScaleRec = 0x30, kPivotV = 0x40, kF1 = 0x70, kF2 = 0xa0, kM = 0xd0, kFr = 0x100, kP = 0x10c,
                   kRPoint = 0x118, kQ = 0x124, kF4 = 0x154, kC1 = 0x184, kC2 = 0x1b4, kRot = 0x1c0, kD = 0x1cc,
                   kMoveRecord = 0x200;
constexpr uint32_t kNearThreshold = 0x24027c;
constexpr uint32_t kLevelGrid = 236;
constexpr uint32_t kLevelNearMoveSlot = 35, kLevelMoveSlot = 36, kGridAddSlot = 2, kGridRemoveSlot = 3;

// coords_compose(result, a by value, b by value), the caller removing 100 bytes.
void Compose(GuestContext* ctx, uint32_t result, uint32_t a, uint32_t b, uint32_t return_address) {
    ctx->esp -= 2 * kFrameBytes;
    CopyWords(ctx->esp, a, kFrameBytes / 4);
    CopyWords(ctx->esp + kFrameBytes, b, kFrameBytes / 4);
    Push(ctx, result);
    Call(ctx, return_address, coords_compose);
    ctx->esp += 4 + 2 * kFrameBytes;
}
}  // namespace

// this-call (B), ret 4: the attached actor A moves to frame A+410 of B's frame array,
// shifted by A's offset and taken into the space of B's mesh frame, with the frame's
// rotation (or B's, with bit 30 of A+392, which also allows the near move). esi = A,
// edi = B, ebx = 1 when A was taken out of the collision-query object. Entry 1 (0x6c07d)
// at the zeroing of the origins: the frame holds M, Fr and R; its decoded byte addition is
// left out.
static void coords_frame_chain_update_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto zero_origins;
    GuardFrameEnter(ctx, 0x19d200, kChainLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0 || Read32(ctx->edi + kActorFrameSet) == 0 || Read32(ctx->edi + kActorHolder) == 0 ||
        Read32(Read32(ctx->edi + kActorHolder) + kHolderFrames) == 0 ||
        S32(Read8(ctx->esi + 410)) >= S32(Read32(Read32(ctx->edi + kActorFrameSet) + kFrameSetCount)))
        goto leave;
    // B's mesh frame M.
    WriteScaleRecord(Frame(ctx, kScaleRec), ctx->edi, true);
    CallThiscall(ctx, 0x6bf8a, vector3_add, ctx->edi + kActorLocation, Frame(ctx, kPivotV), ctx->edi + kActorOffset);
    CallThiscall(ctx, 0x6bfa1, coords48_subtract_vector, kIdentityFrame, Frame(ctx, kF1), Frame(ctx, kPivotV));
    CallThiscall(ctx, 0x6bfb8, coords48_rotated_copy, Frame(ctx, kF1), Frame(ctx, kF2), ctx->edi + kActorRotation);
    CallThiscall(ctx, 0x6bfcf, coords48_transform_copy, Frame(ctx, kF2), Frame(ctx, kM), Frame(ctx, kScaleRec));
    CopyWords(Frame(ctx, kFr),
              Read32(Read32(ctx->edi + kActorHolder) + kHolderFrames) + kFrameBytes * Read8(ctx->esi + 410),
              kFrameBytes / 4);
    for (uint32_t k = 0; k < 12; k += 4)
        WriteF32(Frame(ctx, kP) + k, ReadF32(Frame(ctx, kFr) + k) + ReadF32(ctx->esi + 412 + k));
    CallThiscall(ctx, 0x6c03c, vector3_transform_point_by_coords48_assign, Frame(ctx, kP), Frame(ctx, kRPoint),
                 Frame(ctx, kM));
    if ((Read32(ctx->esi + 392) & 0x40000000) != 0) {
        CopyWords(Frame(ctx, kQ), ctx->edi + kActorRotation, 3);
        goto moved;
    }
zero_origins:
    for (uint32_t k = 0; k < 12; k += 4) Write32(Frame(ctx, kFr) + k, 0);
    CallThiscall(ctx, 0x6c0b0, coords48_rotated_copy, kIdentityFrame, Frame(ctx, kF4), ctx->esi + 424);
    Compose(ctx, Frame(ctx, kC1), Frame(ctx, kF4), Frame(ctx, kFr), 0x6c0e6);
    for (uint32_t k = 0; k < 12; k += 4) Write32(Frame(ctx, kM) + k, 0);
    Compose(ctx, Frame(ctx, kC2), Frame(ctx, kC1), Frame(ctx, kM), 0x6c12a);
    CallThiscall(ctx, 0x6c13c, coords_columns_to_rotator, Frame(ctx, kC2), Frame(ctx, kRot));
    CallThiscall(ctx, 0x6c14b, rotator_wrap_copy, Frame(ctx, kRot), Frame(ctx, kQ));
moved:
    for (uint32_t k = 0; k < 12; k += 4)
        WriteF32(Frame(ctx, kD) + k, ReadF32(Frame(ctx, kRPoint) + k) - ReadF32(ctx->esi + kActorLocation + k));
    if ((Read32(ctx->esi + 392) & 0x40000000) != 0) {
        CallThiscall(ctx, 0x6c19a, vector3_length, Frame(ctx, kD));
        const double quotient = FpuPop(ctx) / ReadF32(ctx->edi + 1944);
        if (quotient < ReadF32(kNearThreshold)) {
            ctx->ecx = Read32(ctx->esi + 508);
            PushArgs(ctx, ctx->esi, Read32(Frame(ctx, kD)), Read32(Frame(ctx, kD) + 4), Read32(Frame(ctx, kD) + 8),
                     Read32(Frame(ctx, kQ)), Read32(Frame(ctx, kQ) + 4), Read32(Frame(ctx, kQ) + 8),
                     Frame(ctx, kMoveRecord), 0u, 0u, 0u, 0u, 0u);
            Call(ctx, 0x6c1f0, VirtualTarget(ctx->ecx, kLevelNearMoveSlot));
            goto leave;
        }
    }
    ctx->ebx = 0;
    if (Read32(ctx->esi + 776) != 0 && (Read32(ctx->esi + 996) & 1) != 0 &&
        Read32(Read32(ctx->esi + 508) + kLevelGrid) != 0) {
        ctx->ecx = Read32(Read32(ctx->esi + 508) + kLevelGrid);
        CallThiscall(ctx, 0x6c21d, VirtualTarget(ctx->ecx, kGridRemoveSlot), ctx->ecx, ctx->esi);
        Write32(ctx->esi + 996, Read32(ctx->esi + 996) & ~1u);
        ctx->ebx = 1;
    }
    CopyWords(ctx->esi + kActorRotation, Frame(ctx, kQ), 3);
    ctx->ecx = Read32(ctx->esi + 508);
    CallThiscall(ctx, 0x6c258, VirtualTarget(ctx->ecx, kLevelMoveSlot), ctx->ecx, ctx->esi,
                 Read32(Frame(ctx, kRPoint)), Read32(Frame(ctx, kRPoint) + 4), Read32(Frame(ctx, kRPoint) + 8), 0u, 1u);
    if (ctx->ebx != 0) {
        Write32(ctx->esi + 996, Read32(ctx->esi + 996) | 1);
        ctx->ecx = Read32(Read32(ctx->esi + 508) + kLevelGrid);
        CallThiscall(ctx, 0x6c296, VirtualTarget(ctx->ecx, kGridAddSlot), ctx->ecx, ctx->esi);
    }
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0x6bee0, coords_frame_chain_update) { coords_frame_chain_update_body(ctx, 0); }
// Inside instructions: byte operations and a test from the middle of instructions; nothing
// says where they join.
GUEST_UNTRANSLATED_ENTRY(0x6c000, coords_frame_chain_update_6c000);
GUEST_ENTRY(0x6c07d, coords_frame_chain_update_6c07d) { coords_frame_chain_update_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6c2c7, coords_frame_chain_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6c2db, coords_frame_chain_update_unwind_funclet, 0x240250);

// ---- triangle frames and frames by name ----

namespace guest {
namespace {
constexpr uint32_t kTriangleLocals = 0x60;
constexpr uint32_t kPoints = 0x24, kIndices = 0x30, kEdge = 0x3c, kN1 = 0x48, kN2 = 0x54, kCross = 0x60;
constexpr uint32_t kTriangles = 45;
constexpr uint32_t kAttachedIndicesSlot = 34;

// count and max 0, the storage shrunk to nothing, the array destroyed.
void ReleaseString(GuestContext* ctx, uint32_t s, uint32_t realloc_return, uint32_t destroy_return) {
    Write32(s + 4, 0);
    Write32(s + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, s, 2u);
    CallThiscall(ctx, destroy_return, dyn_array_destroy_elem2, s);
}
}  // namespace
}  // namespace guest

// this-call (triangle, frame out, flag A, flag B), ret 16: eax = the point source's result
// with the frame written from the triangle's points P0, P1, P2 (origin P0, X the unit
// first edge, Y its cross product with the unit second edge, Z = Y x X), or 0 with nothing
// written. esi = the actor, ebx = the result.
GUEST_FUNCTION(0x6d4f0, actor_triangle_frame_get) {
    FrameEnter(ctx, kTriangleLocals);
    ctx->esi = ctx->ecx;
    const uint32_t t = Read32(ctx->ebp + 8), frame = Read32(ctx->ebp + 0xC);
    const uint32_t points = Frame(ctx, kPoints);
    ctx->ebx = 0;
    if (S32(t) >= 0 && S32(t) < S32(kTriangles)) {
        if (Read32(ctx->esi + kActorMesh) != 0) {
            CallThiscall(ctx, 0x6d53d, mesh_triangle_points_compute, Read32(ctx->esi + kActorMesh), ctx->esi, t, points,
                         Read32(ctx->ebp + 0x10), 0u, Read32(ctx->ebp + 0x14));
            ctx->ebx = ctx->eax;
        } else if (Read32(ctx->esi + kActorAttached) != 0) {
            ctx->ecx = Read32(ctx->esi + kActorAttached);
            CallThiscall(ctx, 0x6d55f, VirtualTarget(ctx->ecx, kAttachedIndicesSlot), ctx->ecx, t, Frame(ctx, kIndices));
            CallThiscall(ctx, 0x6d572, coords_frame_combine_checked3, ctx->esi, Frame(ctx, kIndices), points,
                         Read32(ctx->ebp + 0x10));
            ctx->ebx = ctx->eax;
        }
    }
    if (ctx->ebx != 0) {
        for (uint32_t k = 0; k < 12; k += 4)
            WriteF32(Frame(ctx, kEdge) + k, ReadF32(points + 12 + k) - ReadF32(points + k));
        CallThiscall(ctx, 0x6d5a4, vector3_length_normalize, Frame(ctx, kEdge), Frame(ctx, kN1));
        for (uint32_t k = 0; k < 12; k += 4)
            WriteF32(Frame(ctx, kEdge) + k, ReadF32(points + 24 + k) - ReadF32(points + k));
        CallThiscall(ctx, 0x6d5d0, vector3_length_normalize, Frame(ctx, kEdge), Frame(ctx, kN2));
        const double x1 = ReadF32(Frame(ctx, kN1)), y1 = ReadF32(Frame(ctx, kN1) + 4), z1 = ReadF32(Frame(ctx, kN1) + 8);
        const double x2 = ReadF32(Frame(ctx, kN2)), y2 = ReadF32(Frame(ctx, kN2) + 4), z2 = ReadF32(Frame(ctx, kN2) + 8);
        CopyWords(frame, points, 3);
        CopyWords(frame + 12, Frame(ctx, kN1), 3);
        WriteF32(frame + 24, static_cast<float>(y1 * z2 - z1 * y2));
        WriteF32(frame + 28, static_cast<float>(z1 * x2 - x1 * z2));
        WriteF32(frame + 32, static_cast<float>(x1 * y2 - y1 * x2));
        CallThiscall(ctx, 0x6d65d, vector3_cross, frame + 24, Frame(ctx, kCross), frame + 12);
        CopyWords(frame + 36, Frame(ctx, kCross), 3);
    }
    ctx->eax = ctx->ebx;
    FrameLeave(ctx);
    return Ret(ctx, 16);
}
// Inside an instruction of the frame's writing; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x6d600, actor_triangle_frame_get_6d600);

// this-call (name string by value, released here), ret 12: eax = the index of the first
// frame descriptor of the actor's frame set with that name, or -1. The frame's try level is
// 0 while the string lives (its handler destroys it when an exception passes). esi = the
// actor, edi = the result; the name index at [ebp-0x14].
GUEST_FUNCTION(0x6d6b0, actor_frame_index_by_name) {
    GuardFrameEnter(ctx, 0x19d2c8, 8);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t s = ctx->ebp + 8;
    ctx->edi = 0xFFFFFFFFu;
    const uint32_t frame_set = Read32(ctx->esi + kActorFrameSet);
    if (frame_set != 0) {
        CallThiscall(ctx, 0x6d70a, name_find_or_add, ctx->ebp - 0x14, Read32(s + 4) != 0 ? Read32(s) : kEmptyText, 0u);
        const uint32_t n = Read32(ctx->ebp - 0x14);
        const uint32_t count = Read32(frame_set + kFrameSetCount);
        for (uint32_t i = 0; S32(i) < S32(count); ++i) {
            if (Read32(Read32(frame_set + kFrameSetDescriptors) + 20 * i + 12) == n) {
                ctx->edi = i;
                break;
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    ReleaseString(ctx, s, 0x6d779, 0x6d781);
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

// Script native, this-call (frame, result), ret 8: a frame name and a vector parameter;
// the result is 1 with the named frame's point written to the vector (the variable it
// names, else a local), or 0. Guard frame: S at [ebp-0x24], V at [ebp-0x30]; esi = the
// object, edi = the script frame, ebx = the vector's address. Entry 1 (0x6d810) in the
// second parameter's evaluation: eax = the code pointer, edx = the byte read there.
namespace guest {
static void actor_native_frame_point_by_name_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto second_byte_read;
    GuardFrameEnter(ctx, 0x19d2f0, 0x24);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    Write32(ctx->ebp - 0x24, 0);
    Write32(ctx->ebp - 0x20, 0);
    Write32(ctx->ebp - 0x1c, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x24, Read32(ctx->edi + 8), 0x6d7fb);
    Write32(kParameterAddress, 0);
    ctx->eax = Read32(ctx->edi + 12);
    ctx->edx = Read8(ctx->eax);
second_byte_read:
    Write32(ctx->edi + 12, ctx->eax + 1);
    Push(ctx, ctx->ebp - 0x30);
    Push(ctx, ctx->edi);
    ctx->ecx = Read32(ctx->edi + 8);
    Call(ctx, 0x6d826, Read32(kScriptNativeTable + 4 * ctx->edx));
    ctx->ebx = Read32(kParameterAddress) != 0 ? Read32(kParameterAddress) : ctx->ebp - 0x30;
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    ctx->esp -= 12;
    CallThiscall(ctx, 0x6d84a, wide_string_copy_construct, ctx->esp, ctx->ebp - 0x24);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x6d851, actor_frame_index_by_name);
    if (ctx->eax != 0xFFFFFFFFu) CallThiscall(ctx, 0x6d866, actor_attached_frame_update, ctx->esi, ctx->eax, ctx->ebx);
    else ctx->eax = 0;
    Write32(Read32(ctx->ebp + 0xC), ctx->eax);
    ReleaseString(ctx, ctx->ebp - 0x24, 0x6d887, 0x6d890);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x6d7b0, actor_native_frame_point_by_name) { actor_native_frame_point_by_name_body(ctx, 0); }
GUEST_ENTRY(0x6d810, actor_native_frame_point_by_name_6d810) { actor_native_frame_point_by_name_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6d8a2, actor_native_frame_point_by_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d8b6, actor_native_frame_point_by_name_unwind_funclet, 0x2403f8);

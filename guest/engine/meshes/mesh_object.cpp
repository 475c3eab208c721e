// The mesh object's routines of object52_c's module: the frame and bounds of a mesh placed by
// its actor, the object72_c archive routine with its deferred load and the element dispatch,
// the influence points of an element, the element release, the creation of an actor's
// object3224 and the frame of triangle entry 6.
//
// The mesh instance (object140): +84 its current element index, +88 its object72_c. The
// object72_c: +40 the mesh data (+0 kind, +4 render slot, +24 element count, +28 element
// addresses), +52 its deferred loader (+0 vtable, +4 archive, +8 stream position).
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11b7c0, mesh_source_release_entry);
GUEST_EXTERN(0x11bcd0, blended_point_transform);
GUEST_EXTERN(0x11c090, mesh_section_release);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2eac0, rotator_to_coords);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x5f730, matrix4_assign_copy);
GUEST_EXTERN(0x5fd60, object52_c_serialize);
GUEST_EXTERN(0x60f10, box_to_frame_local);
GUEST_EXTERN(0x61830, object3224_construct_a);
GUEST_EXTERN(0x61db0, object72_c_dispatch);
GUEST_EXTERN(0x61e00, mesh_influence_point_compute);
GUEST_EXTERN(0x62460, mesh_triangle_points_compute);
GUEST_EXTERN(0x62eb0, mesh_frames_update);

namespace guest {
namespace {
constexpr uint32_t kModuleFile = 0x23eaec;
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0, kGamePackage};
constexpr ClassRef kObject3224{0x417f18, 0x61cf0, 0x5fbd0, 0, kGamePackage};
constexpr ClassRef kActor2480{0x448bbc, 0xc9e50, 0xca870, 0, kGamePackage};

// Archive fields and slots.
constexpr uint32_t kArchiveLoading = 16, kArchiveSaving = 20;
constexpr uint32_t kArchiveBytes = 1, kArchivePosition = 10, kArchiveSeek = 13, kArchiveAttachLoader = 14;
constexpr uint32_t kDeferredLoadSwitch = 0x2c5158;

// Actor fields.
constexpr uint32_t kActorClass = 36, kActorNameIndex = 32, kActorLookupEntry = 160, kActorFlags394 = 394,
                   kActorFlags448 = 448, kActorOwner = 460, kActorLocation = 620, kActorRotation = 632,
                   kActorMeshInstance = 780, kActorFrameSet = 784, kActorObject3224 = 788, kActorScale = 824,
                   kActorAxisScale = 828, kActorOffset = 840, kActorFlags916 = 916, kActorFlags1092 = 1092;

// The guard frames keep this at [ebp-0x14] and the funclets' text slots at [ebp-0x18] and
// [ebp-0x1c].
constexpr int32_t kThisSlot = -0x14;

uint32_t Local(const GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }
void SetLocal(const GuestContext* ctx, int32_t slot, uint32_t v) { Write32(ctx->ebp + static_cast<uint32_t>(slot), v); }
uint32_t LocalAddress(const GuestContext* ctx, int32_t slot) { return ctx->ebp + static_cast<uint32_t>(slot); }
// The three location floats plus the three offset floats of an actor, each sum narrowed.
void PlacedOrigin(uint32_t actor, uint32_t to) {
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(to + i, ReadF32(actor + kActorLocation + i) + ReadF32(actor + kActorOffset + i));
}
}  // namespace
}  // namespace guest

// ---- the mesh frame from an actor's placement ----

namespace guest {
namespace {
// mesh_actor_frame_store's frame: the scale-and-shear record at [ebp-0x30], the rotation
// frame at [ebp-0x60] (later the working frame) and its copy at [ebp-0x90].
constexpr uint32_t kFrameStoreLocals = 0x84;
constexpr int32_t kScaleRecord = -0x30, kRotationFrame = -0x60, kScaledFrame = -0x90;

// Entry 1 (0x60d73): the frame complete; from the choice of the scale factors on, which
// reads the flag bit again here.
void mesh_actor_frame_store_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto scale_factors;
    GuardFrameEnter(ctx, 0x19c830, kFrameStoreLocals);
    SetLocal(ctx, kThisSlot, ctx->ecx);
    SetTryState(ctx, 0);
scale_factors:
    ctx->esi = Read32(ctx->ebp + 12);  // the actor
    {
        const uint32_t record = LocalAddress(ctx, kScaleRecord);
        if ((Read32(ctx->esi + kActorFlags916) & 0x10) != 0) {
            const float fixed = static_cast<float>(ReadF64(0x22f438));
            for (uint32_t i = 0; i < 12; i += 4) WriteF32(record + i, fixed);
        } else {
            const float s = ReadF32(ctx->esi + kActorScale);
            for (uint32_t i = 0; i < 12; i += 4) WriteF32(record + i, s * ReadF32(ctx->esi + kActorAxisScale + i));
        }
        Write32(record + 12, 0);  // no shear
        Write8(record + 16, 0);
    }
    CallThiscall(ctx, 0x60dc5, rotator_to_coords, ctx->esi + kActorRotation, LocalAddress(ctx, kRotationFrame));
    CopyWords(LocalAddress(ctx, kScaledFrame), LocalAddress(ctx, kRotationFrame), 12);
    CallThiscall(ctx, 0x60de4, coords48_apply_axis, LocalAddress(ctx, kScaledFrame), LocalAddress(ctx, kScaleRecord));
    CopyWords(LocalAddress(ctx, kRotationFrame), ctx->eax, 12);
    PlacedOrigin(ctx->esi, LocalAddress(ctx, kRotationFrame));
    // The guest does not test the actor's object3224: without one (its creation failed) the
    // frame would be written at address 52.
    if (Read32(ctx->esi + kActorObject3224) == 0)
        FailGuestState(ctx, 0x60d30, "mesh_actor_frame_store: the actor has no object3224");
    CopyWords(Read32(ctx->esi + kActorObject3224) + 52, LocalAddress(ctx, kRotationFrame), 12);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

// mesh_actor_bounds' locals above the saved ebx, esi and edi: the source box, the scaled
// box, and the frames F1, F2 and F3. esi = the mesh instance, edi = the actor.
constexpr uint32_t kBoundsLocals = 0xd0, kBoundsSaved = 12;
constexpr uint32_t kSourceBox = 0x00, kScaledBox = 0x20, kFrame1 = 0x40, kFrame2 = 0x70, kFrame3 = 0xa0;
constexpr uint32_t kBoundsResultArg = kBoundsSaved + kBoundsLocals + 4, kBoundsActorArg = kBoundsResultArg + 4;
uint32_t BoundsLocal(const GuestContext* ctx, uint32_t offset) { return ctx->esp + kBoundsSaved + offset; }

// Entry 1 (0x617a0): F2 built; the copy that makes F3 onwards.
void mesh_actor_bounds_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto frame3;
    ctx->esp -= kBoundsLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, kBoundsActorArg);
    {
        const uint32_t frame_set = Read32(ctx->edi + kActorFrameSet);
        const uint32_t source = frame_set != 0 ? frame_set + 104 : ctx->esi + 40;
        CopyWords(BoundsLocal(ctx, kSourceBox), source, 7);
        // tree-check f32-rounding-unstored: s, the constant or A+824, narrowed to f32
        const float s = (Read32(ctx->edi + kActorFlags916) & 0x10) != 0 ? static_cast<float>(ReadF64(0x23ed98))
                                                                       : ReadF32(ctx->edi + kActorScale);
        const uint32_t b = BoundsLocal(ctx, kSourceBox), c = BoundsLocal(ctx, kScaledBox);
        // k = s times the axis scale, exact in double and not narrowed; each narrowed
        // difference is multiplied by it in double and the product narrowed once.
        for (uint32_t i = 0; i < 12; i += 4) {
            const double k = static_cast<double>(s) * ReadF32(ctx->edi + kActorAxisScale + i);
            const float pivot = ReadF32(ctx->esi + 104 + i);
            // tree-check f32-rounding-unstored: each difference is narrowed to f32 before the multiplication
            const float to_max = ReadF32(b + 12 + i) - pivot, to_min = ReadF32(b + i) - pivot;
            WriteF32(c + 12 + i, static_cast<float>(to_max * k));
            WriteF32(c + i, static_cast<float>(to_min * k));
        }
        Write8(c + 24, 1);
    }
    // Grown by 1.0 on every side (the amount is an immediate) into the source box's place.
    CallThiscall(ctx, 0x616e6, box_expanded_by, BoundsLocal(ctx, kScaledBox), BoundsLocal(ctx, kSourceBox),
                 0x3f800000u);
    CopyWords(BoundsLocal(ctx, kFrame1), 0x2c51a8, 12);
    CallThiscall(ctx, 0x61731, coords48_unrotate_roll_pitch_yaw, BoundsLocal(ctx, kFrame1), ctx->esi + 116);
    CopyWords(BoundsLocal(ctx, kFrame2), BoundsLocal(ctx, kFrame1), 12);
    CallThiscall(ctx, 0x6175d, coords48_unrotate_roll_pitch_yaw, BoundsLocal(ctx, kFrame2),
                 ctx->edi + kActorRotation);
frame3:
    CopyWords(BoundsLocal(ctx, kFrame3), BoundsLocal(ctx, kFrame2), 12);
    PlacedOrigin(ctx->edi, BoundsLocal(ctx, kFrame3));
    // The combination writes F3's inverse into F1 and returns F1: the placement's inverse,
    // which carries the world box into the mesh's local axes.
    CallThiscall(ctx, 0x617f1, coords48_transform_frame, BoundsLocal(ctx, kFrame3), BoundsLocal(ctx, kFrame1));
    CallThiscall(ctx, 0x61806, box_to_frame_local, BoundsLocal(ctx, kSourceBox), Stack(ctx, kBoundsResultArg),
                 ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kBoundsLocals;
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (a word, not read; actor), ret 8: the actor's rotation, scale and placed location
// as a frame into its object3224 at +52.
GUEST_FUNCTION(0x60d30, mesh_actor_frame_store) { mesh_actor_frame_store_body(ctx, 0); }
GUEST_ENTRY(0x60d73, mesh_actor_frame_store_60d73) { mesh_actor_frame_store_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x60e74, mesh_actor_frame_store_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x60e88, mesh_actor_frame_store_unwind_funclet) {
    guest::objects::GuardUnwindWithFullName(ctx, 0x60e88, 0x23ec2c, guest::kThisSlot, guest::error_history_append_unwind,
                                            guest::object_full_name, guest::guest_cxx_throw);
}

// this-call (result box, actor, a word not read), ret 12: the mesh's box (or the frame set's)
// scaled about the pivot, grown by 1.0 and carried into the actor's placed frame; eax = the
// result.
GUEST_FUNCTION(0x615f0, mesh_actor_bounds) { mesh_actor_bounds_body(ctx, 0); }
GUEST_ENTRY(0x617a0, mesh_actor_bounds_617a0) { mesh_actor_bounds_body(ctx, 1); }

// ---- object72_c's archive routine, deferred load and element dispatch ----

namespace guest {
namespace {
// Both archive routines keep the end position at [ebp-0x20] and a second position at
// [ebp-0x24]; esi = the archive (the loader in the deferred load), edi = the object72_c.
constexpr uint32_t kArchiveLocals = 0x18;
constexpr int32_t kEndPosition = -0x20, kSecondPosition = -0x24;

void ArchiveCall(GuestContext* ctx, uint32_t at, uint32_t archive, uint32_t slot) {
    CallThiscall(ctx, at, VirtualTarget(archive, slot), archive);
}
void ArchiveCall(GuestContext* ctx, uint32_t at, uint32_t archive, uint32_t slot, uint32_t argument) {
    CallThiscall(ctx, at, VirtualTarget(archive, slot), archive, argument);
}
void TransferWord(GuestContext* ctx, uint32_t at, uint32_t archive, int32_t slot) {
    CallThiscall(ctx, at, VirtualTarget(archive, kArchiveBytes), archive, LocalAddress(ctx, slot), 4u);
}
}  // namespace
}  // namespace guest

// this-call on the loader, no arguments: the pending data read from its position, the
// archive put back where it was, the position negated.
GUEST_FUNCTION(0x613e0, object72_c_deferred_load) {
    GuardFrameEnter(ctx, 0x19c8a0, kArchiveLocals);
    ctx->esi = ctx->ecx;
    SetLocal(ctx, kThisSlot, ctx->esi);
    SetTryState(ctx, 0);
    if (S32(Read32(ctx->esi + 8)) >= 1) {
        ArchiveCall(ctx, 0x61413, Read32(ctx->esi + 4), kArchivePosition);
        ctx->edi = ctx->eax;
        ArchiveCall(ctx, 0x61421, Read32(ctx->esi + 4), kArchiveSeek, Read32(ctx->esi + 8));
        TransferWord(ctx, 0x61432, Read32(ctx->esi + 4), kEndPosition);
        CallThiscall(ctx, 0x61441, object52_c_serialize, ctx->esi - 52, Read32(ctx->esi + 4));
        ArchiveCall(ctx, 0x6144c, Read32(ctx->esi + 4), kArchivePosition);
        if (ctx->eax != Local(ctx, kEndPosition))
            CallCdecl(ctx, 0x61462, guest_assert_fail, 0x23ed4cu, kModuleFile, 40u);
        ArchiveCall(ctx, 0x6146f, Read32(ctx->esi + 4), kArchiveSeek, ctx->edi);
        Write32(ctx->esi + 8, 0u - Read32(ctx->esi + 8));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x61484, object72_c_deferred_load_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x61498, object72_c_deferred_load_unwind_funclet, 0x23ed28);

// this-call (archive), ret 4: the mesh data framed by its end position. A loading archive
// learns of the loader and, while the deferred-load switch is set, skips the data; a saving
// archive with positions gets the end position written back before the data.
GUEST_FUNCTION(0x614c0, object72_c_serialize) {
    GuardFrameEnter(ctx, 0x19c8b0, kArchiveLocals);
    ctx->edi = ctx->ecx;
    SetLocal(ctx, kThisSlot, ctx->edi);
    ctx->esi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kArchiveLoading) != 0) {
        ArchiveCall(ctx, 0x614fd, ctx->esi, kArchiveAttachLoader, ctx->edi != 0 ? ctx->edi + 52 : 0);
        TransferWord(ctx, 0x6150b, ctx->esi, kEndPosition);
        if (Read32(kDeferredLoadSwitch) == 0) CallThiscall(ctx, 0x6151d, object52_c_serialize, ctx->edi, ctx->esi);
        ArchiveCall(ctx, 0x6152b, ctx->esi, kArchiveSeek, Local(ctx, kEndPosition));
    } else if (Read32(ctx->esi + kArchiveSaving) == 0) {
        CallThiscall(ctx, 0x6153d, object52_c_serialize, ctx->edi, ctx->esi);
    } else {
        ArchiveCall(ctx, 0x61549, ctx->esi, kArchivePosition);
        SetLocal(ctx, kEndPosition, ctx->eax);  // the placeholder holds the start
        TransferWord(ctx, 0x61557, ctx->esi, kEndPosition);
        CallThiscall(ctx, 0x61561, object52_c_serialize, ctx->edi, ctx->esi);
        ArchiveCall(ctx, 0x61569, ctx->esi, kArchivePosition);
        SetLocal(ctx, kSecondPosition, ctx->eax);
        ArchiveCall(ctx, 0x61577, ctx->esi, kArchiveSeek, Local(ctx, kEndPosition));
        TransferWord(ctx, 0x61585, ctx->esi, kSecondPosition);
        ArchiveCall(ctx, 0x61593, ctx->esi, kArchiveSeek, Local(ctx, kSecondPosition));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x615b4, object72_c_serialize_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x615c8, object72_c_serialize_unwind_funclet, 0x23ed68);

// this-call on a mesh instance: eax = its current element, the mesh data read first when
// the object is exactly an object72_c and its data is still pending. An index outside the
// stored count (or past the nine addresses the 64-byte block holds) gives 0, what a cleared
// slot holds, rather than a word beyond the block.
GUEST_FUNCTION(0x61db0, object72_c_dispatch) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kObject72C, 0x61dc8, 0x61dd3);
    ctx->ecx = Read32(ctx->esi + 88);
    if (Read32(ctx->ecx + kActorClass) == ctx->eax) {
        ctx->ecx += 52;
        Call(ctx, 0x61de5, VirtualTarget(ctx->ecx, 0));
    }
    {
        const uint32_t data = Read32(Read32(ctx->esi + 88) + 40), index = Read32(ctx->esi + 84);
        const uint32_t count = Read32(data + 24);
        constexpr uint32_t kElementRoom = (64 - 28) / 4;
        ctx->eax = S32(index) >= 0 && S32(index) < S32(count) && index < kElementRoom ? Read32(data + 28 + 4 * index)
                                                                                       : 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- influence points ----

namespace guest {
namespace {
// The worker's frame: the element at [ebp-0x30], the result at [ebp-0x2c], M at [ebp-0x20],
// matrix arrays A at [ebp-0x130] and B at [ebp-0x230], the assignment's copy at [ebp-0x270].
// esi = the mesh instance, edi = the actor, ebx = the point record.
constexpr uint32_t kPointLocals = 0x264;
constexpr int32_t kMatrixM = -0x20, kPointResult = -0x2c, kElement = -0x30, kArrayA = -0x130, kArrayB = -0x230,
                  kAssignCopy = -0x270;
constexpr uint32_t kMatrixZero = 0x5f2f0, kNoop = 0x4b140;
constexpr uint32_t kIdentityOne = 0x3f800000u, kMinusOne = 0xbf800000u;  // immediates of the code

uint32_t PointArg(const GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }
// ready(a): an object3224, and its frame array whenever a frame set exists.
bool FramesReady(uint32_t actor) {
    const uint32_t holder = Read32(actor + kActorObject3224);
    return holder != 0 && (Read32(actor + kActorFrameSet) == 0 || Read32(holder + 44) != 0);
}
void DestroyMatrixArrays(GuestContext* ctx, uint32_t at_b, uint32_t at_a) {
    SetTryState(ctx, 1);
    CallStdcall(ctx, at_b, crt_vector_destructor_iterator, LocalAddress(ctx, kArrayB), 64u, 4u, kNoop);
    SetTryState(ctx, 0);
    CallStdcall(ctx, at_a, crt_vector_destructor_iterator, LocalAddress(ctx, kArrayA), 64u, 4u, kNoop);
}
void FreeBlock(GuestContext* ctx, uint32_t at, uint32_t block) {
    ctx->ecx = Read32(kAllocatorObjectGlobal);
    CallThiscall(ctx, at, VirtualTarget(ctx->ecx, 2), ctx->ecx, block);
}
// A matrix's 64 bytes pushed as a by-value argument.
void PushMatrix(GuestContext* ctx, uint32_t matrix) {
    ctx->esp -= 64;
    CopyWords(ctx->esp, matrix, 16);
}
// The kind-2 rejection: a hidden actor whose lookup entry, or whose owner's, is unset.
bool PointRejected(uint32_t actor) {
    if ((Read8(actor + kActorFlags394) & 1) == 0) return false;
    if (Read32(actor + kActorLookupEntry) == 0 && (Read8(actor + kActorFlags1092) & 2) != 0) return true;
    const uint32_t owner = Read32(actor + kActorOwner);
    return owner != 0 && (Read8(owner + kActorFlags1092) & 2) != 0 && Read32(owner + kActorLookupEntry) == 0;
}

// Entries: 1 (0x61e90) the eligibility test; 2 (0x61f42) B's construction, A built;
// 3 (0x61f79) eax = the allocation of M; 4 (0x61f88) the zeroing of M from its start.
void mesh_influence_point_compute_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto eligibility;
        case 2: goto build_b;
        case 3: goto allocated;
        case 4: goto zero_m;
        default: break;
    }
    GuardFrameEnter(ctx, 0x19c97c, kPointLocals);
    ctx->esi = ctx->ecx;
    SetLocal(ctx, kThisSlot, ctx->esi);
    SetTryState(ctx, 0);
    ctx->edi = PointArg(ctx, 0);
    ctx->ebx = PointArg(ctx, 1);
    if (ctx->ebx == 0) CallCdecl(ctx, 0x61e50, guest_assert_fail, 0x23eeb4u, kModuleFile, 774u);
    if (PointArg(ctx, 4) != 0) CopyWords(PointArg(ctx, 2), ctx->edi + kActorLocation, 3);
eligibility:
    {
        const uint32_t owner = Read32(ctx->edi + kActorOwner);
        if (!FramesReady(ctx->edi) || ((Read8(ctx->edi + kActorFlags448) & 1) != 0 && owner != 0 && !FramesReady(owner))) {
            ctx->eax = 0;
            GuardFrameLeave(ctx);
            return Ret(ctx, 20);
        }
    }
    ctx->ecx = ctx->esi;
    Call(ctx, 0x61eca, object72_c_dispatch);
    SetLocal(ctx, kElement, ctx->eax);
    if (Read32(ctx->edi + kActorFrameSet) == 0 && Read32(ctx->eax + 100) != 0) {
        const uint32_t name_entry = Read32(Read32(0x381030) + 4 * Read32(ctx->edi + kActorNameIndex));
        CallCdecl(ctx, 0x61efc, output_device_logf, Read32(0x296190), 0x23ee70u, name_entry + 12);
        if (Read32(Local(ctx, kElement) + 100) != 0)
            CallCdecl(ctx, 0x61f12, guest_assert_fail, 0x23ee58u, kModuleFile, 798u);
    }
    if (Read32(ctx->ebx) == 0) {
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 20);
    }
    CallStdcall(ctx, 0x61f3b, crt_eh_vector_constructor_iterator, LocalAddress(ctx, kArrayA), 64u, 4u, kMatrixZero,
                kNoop);
    SetTryState(ctx, 1);
build_b:
    CallStdcall(ctx, 0x61f5f, crt_eh_vector_constructor_iterator, LocalAddress(ctx, kArrayB), 64u, 4u, kMatrixZero,
                kNoop);
    SetTryState(ctx, 2);
    ctx->ecx = Read32(kAllocatorObjectGlobal);
    CallThiscall(ctx, 0x61f79, VirtualTarget(ctx->ecx, 0), ctx->ecx, 64u, kClassAllocTag);
allocated:
    SetLocal(ctx, kMatrixM, ctx->eax);
zero_m:
    if (Local(ctx, kMatrixM) != 0)
        for (uint32_t o = 0; o < 64; o += 4) Write32(Local(ctx, kMatrixM) + o, 0);
    if (Read32(ctx->ebx) == 2) {
        if (PointRejected(ctx->edi)) {
            if (Local(ctx, kMatrixM) != 0) FreeBlock(ctx, 0x61ff0, Local(ctx, kMatrixM));
            DestroyMatrixArrays(ctx, 0x6200a, 0x6201e);
            ctx->eax = 0;
            GuardFrameLeave(ctx);
            return Ret(ctx, 20);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            if (!(ReadF32(ctx->ebx + 20 + 4 * i) > ReadF32(0x22a038))) continue;
            const uint32_t j = Read8(ctx->ebx + 16 + i);
            const uint32_t f = Read32(Read32(ctx->edi + kActorObject3224) + 44) + 48 * j;
            const uint32_t a = LocalAddress(ctx, kArrayA) + 64 * i;
            // The frame's axes as rows, its origin as the last column.
            for (uint32_t row = 0; row < 3; ++row) {
                CopyWords(a + 16 * row, f + 12 + 12 * row, 3);
                Write32(a + 16 * row + 12, Read32(f + 4 * row));
            }
            Write32(a + 48, 0);
            Write32(a + 52, 0);
            Write32(a + 56, 0);
            Write32(a + 60, kIdentityOne);
            PushMatrix(ctx, Read32(Local(ctx, kElement) + 108) + 64 * j);
            Push(ctx, LocalAddress(ctx, kAssignCopy));
            ctx->ecx = LocalAddress(ctx, kArrayB) + 64 * i;
            Call(ctx, 0x6213e, matrix4_assign_copy);
            YieldCheck(ctx);
        }
    }
    {
        // The guest fills M without a test: should the allocation have given no block (its
        // out-of-memory report returned), the matrix would be written at address 0.
        const uint32_t m = Local(ctx, kMatrixM);
        if (m == 0) FailGuestState(ctx, 0x61e00, "mesh_influence_point_compute: no block for the transform matrix");
        if (PointArg(ctx, 4) == 0) {
            for (uint32_t o = 0; o < 64; o += 4) Write32(m + o, o % 20 == 0 ? kIdentityOne : 0);
            if (PointArg(ctx, 3) == 0) Write32(m, kMinusOne);
        } else {
            // The mesh frame's axes as columns, its origin as the last column, row 0 negated.
            const uint32_t holder = Read32(ctx->edi + kActorObject3224);
            for (uint32_t row = 0; row < 3; ++row) {
                for (uint32_t column = 0; column < 3; ++column) {
                    const uint32_t v = Read32(holder + 64 + 12 * column + 4 * row);
                    Write32(m + 16 * row + 4 * column, row == 0 ? v ^ 0x80000000u : v);
                }
                Write32(m + 16 * row + 12, Read32(holder + 52 + 4 * row));
            }
            Write32(m + 48, 0);
            Write32(m + 52, 0);
            Write32(m + 56, 0);
            Write32(m + 60, kIdentityOne);
        }
        PushMatrix(ctx, m);
        Push(ctx, LocalAddress(ctx, kArrayB));
        Push(ctx, LocalAddress(ctx, kArrayA));
        Push(ctx, LocalAddress(ctx, kPointResult));
        ctx->ecx = ctx->ebx;
        // tree-check null-after-assert: the transform only reads the point's kind, position and weights through this
        Call(ctx, 0x6226c, blended_point_transform);
    }
    CopyWords(PointArg(ctx, 2), LocalAddress(ctx, kPointResult), 3);
    FreeBlock(ctx, 0x62288, Local(ctx, kMatrixM));
    DestroyMatrixArrays(ctx, 0x622a2, 0x622b6);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    Ret(ctx, 20);
}

// mesh_triangle_points_compute: esi = the mesh instance, edi = the triangle entry, ebx the
// results so far; the arguments at [esp+0x10] on after the three saved registers.
constexpr uint32_t kTriangleCount = 45;
uint32_t TriangleArg(const GuestContext* ctx, uint32_t i) { return Stack(ctx, 0x10 + 4 * i); }

// Entry 1 (0x62490): the test of the three kinds, edi = the entry.
void mesh_triangle_points_compute_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto kinds;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x6246d, object72_c_dispatch);
    // Callers pass 0 to 44; another index is refused rather than read past the element.
    if (TriangleArg(ctx, 1) >= kTriangleCount) {
        ctx->eax = 0;
        goto done;
    }
    ctx->edi = ctx->eax + 9304 + 108 * TriangleArg(ctx, 1);
kinds:
    if (Read32(ctx->edi) == 0 || Read32(ctx->edi + 36) == 0 || Read32(ctx->edi + 72) == 0) {
        ctx->eax = 0;
        goto done;
    }
    if (TriangleArg(ctx, 5) != 0)
        CallThiscall(ctx, 0x624c0, mesh_frames_update, ctx->esi, TriangleArg(ctx, 0), 0u,
                     TriangleArg(ctx, 4) != 0 ? 0xFFFFFFFEu : 0xFFFFFFFFu);
    ctx->ebx = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < 3; ++k) {
        CallThiscall(ctx, 0x624e6 + 0x18 * k, mesh_influence_point_compute, ctx->esi, TriangleArg(ctx, 0),
                     ctx->edi + 36 * k, TriangleArg(ctx, 2) + 12 * k, TriangleArg(ctx, 3), TriangleArg(ctx, 4));
        ctx->ebx &= ctx->eax;
    }
    ctx->eax = ctx->ebx;
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 24);
}
}  // namespace
}  // namespace guest

// this-call (actor, point, position buffer, keep-x, actor frame), ret 20: eax = 1 when the
// point's position was written through the element's frames and the transform matrix.
GUEST_FUNCTION(0x61e00, mesh_influence_point_compute) { mesh_influence_point_compute_body(ctx, 0); }
GUEST_ENTRY(0x61e90, mesh_influence_point_compute_61e90) { mesh_influence_point_compute_body(ctx, 1); }
GUEST_ENTRY(0x61f42, mesh_influence_point_compute_61f42) { mesh_influence_point_compute_body(ctx, 2); }
GUEST_ENTRY(0x61f79, mesh_influence_point_compute_61f79) { mesh_influence_point_compute_body(ctx, 3); }
GUEST_ENTRY(0x61f88, mesh_influence_point_compute_61f88) { mesh_influence_point_compute_body(ctx, 4); }
GUEST_RETHROW_FUNCLET(0x622ec, mesh_influence_point_compute_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x62300, mesh_influence_point_compute_unwind_funclet, 0x23ee18);

// this-call, no arguments: eax = 1 when the mesh data's render slot was released (and the
// current element destroyed and freed), 0 when there was no slot.
GUEST_FUNCTION(0x62320, mesh_element_release) {
    GuardFrameEnter(ctx, 0x19c990, 0x10);
    ctx->esi = ctx->ecx;
    SetLocal(ctx, kThisSlot, ctx->esi);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x62350, mesh_source_release_entry, Read32(Read32(ctx->esi + 88) + 40));
    if (ctx->eax != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x6235f, object72_c_dispatch);
        ctx->edi = ctx->eax;
        if (ctx->edi != 0) {
            ctx->ecx = ctx->edi;
            Call(ctx, 0x6236b, mesh_section_release);
            FreeBlock(ctx, 0x6237b, ctx->edi);
        }
        ctx->eax = 1;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x623a6, mesh_element_release_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x623ba, mesh_element_release_unwind_funclet, 0x23eebc);

// this-call (object out, count source), ret 8: eax = a new object3224 bound to this mesh
// instance, also stored through the first argument; 0 there when none could be allocated.
GUEST_FUNCTION(0x623e0, mesh_object3224_create) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x623e8, object_transient_package_get);
    ctx->edi = ctx->eax;
    ClassGetInline(ctx, kObject3224, 0x623fb, 0x62406);
    CallCdecl(ctx, 0x62423, object_allocate, ctx->eax, ctx->edi, 0u, 0u, 0u, Read32(0x296194), 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x62439, object3224_construct_a, ctx->eax, ctx->esi, Stack(ctx, 0x10));
    Write32(Stack(ctx, 0xC), ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (actor, triangle, nine floats, keep-x, actor frame, update first), ret 24: eax =
// 1 when all three points of the triangle entry were computed.
GUEST_FUNCTION(0x62460, mesh_triangle_points_compute) { mesh_triangle_points_compute_body(ctx, 0); }
GUEST_ENTRY(0x62490, mesh_triangle_points_compute_62490) { mesh_triangle_points_compute_body(ctx, 1); }

// this-call on the actor (index in table A, position buffer, update first), ret 12.
GUEST_FUNCTION(0x62530, actor_mesh_point_a_get) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + guest::kActorMeshInstance) == 0) {
        CallCdecl(ctx, 0x62550, guest_assert_fail, 0x23eeecu, guest::kModuleFile, 735u);
        // The instance is read again below: should the report return without one, the mesh
        // frames would be updated and the point worked out in an instance at address 0.
        if (Read32(ctx->esi + guest::kActorMeshInstance) == 0)
            FailGuestState(ctx, 0x62530, "actor_mesh_point_a_get: the actor has no mesh instance");
    }
    ctx->ecx = Read32(ctx->esi + guest::kActorMeshInstance);
    Call(ctx, 0x6255e, object72_c_dispatch);
    {
        // Index 255 passes the test: it addresses the first triangle record, still inside
        // the element.
        const uint32_t index = Stack(ctx, 0xC);
        ctx->edi = ctx->eax + 124 + 36 * index;
        if (index > 255 || Read32(ctx->edi) == 0) {
            ctx->eax = 0;
        } else {
            if (Stack(ctx, 0x14) != 0)
                CallThiscall(ctx, 0x62592, mesh_frames_update, Read32(ctx->esi + guest::kActorMeshInstance), ctx->esi,
                             0u, 0xFFFFFFFEu);
            CallThiscall(ctx, 0x625ab, mesh_influence_point_compute, Read32(ctx->esi + guest::kActorMeshInstance),
                         ctx->esi, ctx->edi, Stack(ctx, 0x10), 0u, 1u);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call on the actor (index in table B, position buffer), ret 8: the frames brought up
// to date first.
GUEST_FUNCTION(0x625c0, actor_mesh_point_b_get) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + guest::kActorMeshInstance) == 0) {
        CallCdecl(ctx, 0x625e0, guest_assert_fail, 0x23eeecu, guest::kModuleFile, 755u);
        // The instance is read again below: should the report return without one, the mesh
        // frames would be updated and the point worked out in an instance at address 0.
        if (Read32(ctx->esi + guest::kActorMeshInstance) == 0)
            FailGuestState(ctx, 0x625c0, "actor_mesh_point_b_get: the actor has no mesh instance");
    }
    ctx->ecx = Read32(ctx->esi + guest::kActorMeshInstance);
    Call(ctx, 0x625ee, object72_c_dispatch);
    ctx->edi = ctx->eax;
    if (S32(Stack(ctx, 0xC)) < 0 || S32(Stack(ctx, 0xC)) >= 32) {
        ctx->eax = 0;
    } else {
        CallThiscall(ctx, 0x62614, mesh_frames_update, Read32(ctx->esi + guest::kActorMeshInstance), ctx->esi, 0u,
                     0xFFFFFFFEu);
        CallThiscall(ctx, 0x62630, mesh_influence_point_compute, Read32(ctx->esi + guest::kActorMeshInstance),
                     ctx->esi, ctx->edi + 4732 + 36 * Stack(ctx, 0xC), Stack(ctx, 0x10), 0u, 1u);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// ---- the frame of triangle entry 6 ----

namespace guest {
namespace {
// The frame: the nine floats at [ebp-0x40], E1 at [ebp-0x4c], E2 at [ebp-0x58], N at
// [ebp-0x64]; own, i1, i2 and the element below. esi = the mesh instance, edi = the actor.
constexpr uint32_t kTriangleLocals = 0x68;
constexpr int32_t kPoints = -0x40, kEdge1 = -0x4c, kEdge2 = -0x58, kNormal = -0x64, kOwn = -0x68, kIndex1 = -0x6c,
                  kIndex2 = -0x70, kTriangleElement = -0x74;
constexpr uint32_t kActorBytes2296 = 2296, kActorValueObject = 2288, kActorValue = 2476;

uint32_t FrameArg(const GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }
bool Below(uint32_t value, uint32_t count) { return S32(count) >= 0 && S32(value) < S32(count); }
bool RecordInRange(uint32_t record, uint32_t c1, uint32_t c2) {
    return (S32(Read32(record + 84)) >= 0 && Below(Read32(record + 84), c1)) ||
           (S32(Read32(record + 88)) >= 0 && Below(Read32(record + 88), c2));
}
// An edge from point 0 to point k, its x scaled after the differences are narrowed.
void FormEdge(int32_t edge, const GuestContext* ctx, uint32_t k) {
    const uint32_t p = LocalAddress(ctx, kPoints), e = LocalAddress(ctx, edge);
    const float scale = ReadF32(0x23120c);
    const float dx = ReadF32(p + 12 * k) - ReadF32(p);
    WriteF32(e, scale * dx);
    WriteF32(e + 4, ReadF32(p + 12 * k + 4) - ReadF32(p + 4));
    WriteF32(e + 8, ReadF32(p + 12 * k + 8) - ReadF32(p + 8));
}
// One component of the cross product: both products exact in double, their difference
// rounded there and narrowed once.
float CrossTerm(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * b - static_cast<double>(c) * d);
}

// Entry 1 (0x62890): the frame complete and the points in, E1 formed; E2 onwards.
void mesh_triangle_frame_compute_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto second_edge;
    GuardFrameEnter(ctx, 0x19c9a0, kTriangleLocals);
    ctx->esi = ctx->ecx;
    SetLocal(ctx, kThisSlot, ctx->esi);
    SetTryState(ctx, 0);
    ctx->edi = FrameArg(ctx, 1);
    if (FrameArg(ctx, 0) != 0) {
        const uint32_t tf = FrameArg(ctx, 0);
        for (uint32_t o = 0; o < 16; o += 4) Write32(tf + o, 0xFFFFFFFFu);
        for (uint32_t o = 16; o < 60; o += 4) Write32(tf + o, 0);
        Write32(tf + 24, kIdentityOne);
        Write32(tf + 40, kIdentityOne);
        Write32(tf + 56, kIdentityOne);
    }
    ClassGetInline(ctx, kActor2480, 0x626b8, 0x626c3);
    {
        uint32_t cls = Read32(ctx->edi + kActorClass);
        while (cls != 0 && cls != ctx->eax) {
            cls = Read32(cls + 40);
            YieldCheck(ctx);
        }
        if (cls == 0) goto leave;
    }
    ctx->ecx = ctx->esi;
    Call(ctx, 0x626e6, object72_c_dispatch);
    SetLocal(ctx, kTriangleElement, ctx->eax);
    {
        const uint32_t c1 = Read32(ctx->eax + 56), c2 = Read32(ctx->eax + 60);
        const uint32_t b = ctx->edi + kActorBytes2296;
        if (Below(Read8(b), c1) || Below(Read8(b + 1), c2) || Below(Read8(b + 3), c1) || Below(Read8(b + 2), c2)) {
            SetLocal(ctx, kOwn, 1);
        } else {
            SetLocal(ctx, kOwn, 0);
            SetLocal(ctx, kIndex1, 0);
            SetLocal(ctx, kIndex2, 0);
            const uint32_t first = FrameArg(ctx, 2);
            if (first == 0) goto leave;
            bool found = false;
            for (int k = -1; k < 6; ++k) {
                if (k >= 0 && Read32(ctx->edi + 136 + 4 * static_cast<uint32_t>(k)) == 0) continue;
                const uint32_t record = k < 0 ? first : Read32(FrameArg(ctx, 3) + 4 * static_cast<uint32_t>(k));
                if (RecordInRange(record, c1, c2)) {
                    found = true;
                    SetLocal(ctx, kIndex1, Read32(record + 84));
                    SetLocal(ctx, kIndex2, Read32(record + 88));
                }
                YieldCheck(ctx);
            }
            if (!found) goto leave;
        }
    }
    if (Read32(Local(ctx, kTriangleElement) + 52) == 0) goto leave;
    CallThiscall(ctx, 0x62834, mesh_triangle_points_compute, ctx->esi, ctx->edi, 6u, LocalAddress(ctx, kPoints), 0u,
                 0u, 0u);
    FormEdge(kEdge1, ctx, 1);
second_edge:
    FormEdge(kEdge2, ctx, 2);
    CallThiscall(ctx, 0x628c8, vector3_safe_normal, LocalAddress(ctx, kEdge1));
    CallThiscall(ctx, 0x628d3, vector3_safe_normal, LocalAddress(ctx, kEdge2));
    {
        const uint32_t e1 = LocalAddress(ctx, kEdge1), e2 = LocalAddress(ctx, kEdge2), n = LocalAddress(ctx, kNormal);
        const float x1 = ReadF32(e1), y1 = ReadF32(e1 + 4), z1 = ReadF32(e1 + 8);
        const float x2 = ReadF32(e2), y2 = ReadF32(e2 + 4), z2 = ReadF32(e2 + 8);
        WriteF32(n, CrossTerm(y1, z2, z1, y2));
        WriteF32(n + 4, CrossTerm(z1, x2, x1, z2));
        WriteF32(n + 8, CrossTerm(x1, y2, y1, x2));
    }
    {
        uint32_t p, q, r, s, u, v;
        const uint32_t b = ctx->edi + kActorBytes2296;
        if (Local(ctx, kOwn) != 0) {
            p = static_cast<uint32_t>(Sx8(Read8(b + 1)));
            q = static_cast<uint32_t>(Sx8(Read8(b + 2)));
            r = static_cast<uint32_t>(Sx8(Read8(b)));
            s = static_cast<uint32_t>(Sx8(Read8(b + 3)));
            u = Read32(ctx->edi + kActorValue);
            const uint32_t holder = Read32(ctx->edi + kActorValueObject);
            v = holder != 0 ? Read32(holder + 144) : Read32(0x22f1d4);
        } else {
            p = q = Local(ctx, kIndex2);
            r = s = Local(ctx, kIndex1) == 0xFFFFFFFFu ? Read8(b) : Local(ctx, kIndex1);
            u = v = Read32(0x22f1d4);
        }
        const uint32_t tf = FrameArg(ctx, 0);
        if (tf != 0) {
            Write32(tf + 12, s);
            Write32(tf + 16, u);
            Write32(tf + 8, r);
            Write32(tf + 20, v);
            Write32(tf + 4, q);
            CopyWords(tf + 24, LocalAddress(ctx, kNormal), 3);
            CopyWords(tf + 36, LocalAddress(ctx, kEdge1), 3);
            Write32(tf, p);
            CopyWords(tf + 48, LocalAddress(ctx, kEdge2), 3);
        }
    }
leave:
    GuardFrameLeave(ctx);
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// this-call (triangle frame or 0, actor, frame-set entry, six-record list), ret 16: the
// indices, values and edges of triangle entry 6 for an actor2480.
GUEST_FUNCTION(0x62640, mesh_triangle_frame_compute) { mesh_triangle_frame_compute_body(ctx, 0); }
GUEST_ENTRY(0x62890, mesh_triangle_frame_compute_62890) { mesh_triangle_frame_compute_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x629e5, mesh_triangle_frame_compute_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x629f9, mesh_triangle_frame_compute_unwind_funclet, 0x23eef4);

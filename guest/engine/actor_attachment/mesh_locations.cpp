// World locations on an actor's mesh: skinned vertex positions, the vertex-slot and
// triangle-slot lookups with their script natives, the triangle-normal native, and the
// placing of an actor so that one of its triangle slots meets a slot of another actor.
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x2db70, coords_compose);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e250, coords_inverse);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ef00, coords_columns_to_rotator);
GUEST_EXTERN(0x2ef90, coords_to_rotator);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x536b0, named_object_lookup_log);
GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x62460, mesh_triangle_points_compute);
GUEST_EXTERN(0x62530, actor_mesh_point_a_get);
GUEST_EXTERN(0x625c0, actor_mesh_point_b_get);
GUEST_EXTERN(0x694e0, coords48_transform_vector);
GUEST_EXTERN(0x69be0, class_get_object2004);
GUEST_EXTERN(0x6d4f0, actor_triangle_frame_get);
GUEST_EXTERN(0x78760, class_get_actor1304);
GUEST_EXTERN(0x78790, object52_d_construct);
GUEST_EXTERN(0x7aae0, actor_vertex_world_location);
GUEST_EXTERN(0x7b070, actor_triangle_world_locations);
GUEST_EXTERN(0x7cce0, indexed_coords_lookup);
GUEST_EXTERN(0x7cf00, indexed_table_lookup_b);
GUEST_EXTERN(0xb84d0, array176_get_vector);
GUEST_EXTERN(0xb87e0, actor_attach_frame_update);

namespace guest {
namespace {
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0x69be0, 0x230498};

constexpr uint32_t kIdentityFrame = 0x2c51a8, kFrameBytes = 48, kFrameWords = 12;
constexpr uint32_t kSourceFile = 0x23ff18, kNoMeshText = 0x2401e8, kNoBoneFramesText = 0x2401ec;
constexpr uint32_t kVectorElementConstruct = 0x13b430;  // leaves each element as it is
constexpr uint32_t kOutParamAddress = 0x2c2ee8;
constexpr uint32_t kNormalXFactor = 0x23120c;

// Actor fields.
constexpr uint32_t kLevelObject = 160, kSlotFlags = 394, kOwnSlot = 408, kOtherSlot = 409, kLevel = 508;
constexpr uint32_t kLocation = 620, kRotation = 632, kMesh = 772, kAltMesh = 780, kAnimation = 784;
constexpr uint32_t kBoneFrames = 788, kScale = 824, kAxisScale = 828, kOffset = 840;
constexpr uint32_t kMoveFlags = 1106, kMoveMode = 1392;
constexpr uint32_t kBoneFrameArray = 44, kAnimationBoneFrame = 96, kLevelReady = 81;

// Mesh object (object2004) fields.
constexpr uint32_t kMeshOrigin = 308, kMeshRotation = 320, kVertices = 412, kVertexCount = 416;
constexpr uint32_t kSlotTableA = 700, kSlotTableB = 1720;
constexpr uint32_t kTriangleSlotVirtual = 136 / 4;
// MeshVertexRecord: reference position, influence count, five 32-byte influences
// (bone frame byte, weight, offset).
constexpr uint32_t kVertexBytes = 176, kInfluenceCount = 12, kInfluences = 16, kInfluenceBytes = 32;
constexpr uint32_t kMaxInfluences = 5;

// Level virtuals.
constexpr uint32_t kPlaceVirtual = 144 / 4, kDeltaMoveVirtual = 140 / 4;

float F32(double v) { return static_cast<float>(v); }
// out = a + b or a - b, component by component in double, stored as f32.
void AddVectors(uint32_t out, uint32_t a, uint32_t b) {
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(out + c, F32(double{ReadF32(a + c)} + ReadF32(b + c)));
}
void SubVectors(uint32_t out, uint32_t a, uint32_t b) {
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(out + c, F32(double{ReadF32(a + c)} - ReadF32(b + c)));
}
// Pushes a 48-byte frame by value.
void PushFrame(GuestContext* ctx, uint32_t frame) {
    ctx->esp -= kFrameBytes;
    CopyWords(ctx->esp, frame, kFrameWords);
}
// Is the object's class chain (class +36, parents +40) one that holds object2004? The
// class is registered and linked on first use; `ret` is the calling routine's return
// address for both calls.
bool IsMeshObject(GuestContext* ctx, uint32_t object, uint32_t ret) {
    ClassGetInline(ctx, kObject2004, ret);
    return ClassChainHolds(ctx, Read32(object + 36), ctx->eax);
}

// The vertex routines' frame (ebp form): F, its three steps, the placement point P, the
// scale record, the variant flag, the -2 word, the accumulator and the per-influence
// vectors. Indices are below ebp.
constexpr uint32_t kF = 0x30, kF0 = 0x60, kF1 = 0x90, kF2 = 0xc0, kP = 0xcc, kScaleRecord = 0xe4,
                   kFallbackFlag = 0xe8, kMinusTwo = 0xec, kL = 0xf8, kD = 0x104, kT = 0x110, kV = 0x11c,
                   kDelta = 0x128, kVertexLocals = 0x128;

enum MeshVariant { kReference, kUnscaled, kMirrored };

// The return addresses of the frame build's calls inside each vertex routine.
struct MeshFrameReturns {
    uint32_t lookup, actor_class, is_a, subtract, rotate_actor, rotate_mesh, scale;
};

// F: the identity frame minus P (location + offset), rotated by the actor's rotation and
// by the mesh rotation, then scaled by S (mirrored in x with an animation object, unless
// the fallback name was used on an actor1304). esi = the actor, edi = the mesh object.
MeshVariant BuildMeshFrame(GuestContext* ctx, const MeshFrameReturns& r) {
    const uint32_t actor = ctx->esi, mesh = ctx->edi, ebp = ctx->ebp;
    AddVectors(ebp - kP, actor + kLocation, actor + kOffset);
    MeshVariant variant = kReference;
    if (Read32(actor + kAnimation) != 0) {
        CallCdecl(ctx, r.lookup, named_object_lookup_log, actor, ebp - kFallbackFlag);
        variant = kMirrored;
        if (Read32(ebp - kFallbackFlag) != 0) {
            Call(ctx, r.actor_class, class_get_actor1304);
            CallThiscall(ctx, r.is_a, class_is_a, actor, ctx->eax);
            if (ctx->eax != 0) variant = kUnscaled;
        }
    }
    CallThiscall(ctx, r.subtract, coords48_subtract_vector, kIdentityFrame, ebp - kF0, ebp - kP);
    CallThiscall(ctx, r.rotate_actor, coords48_rotated_copy, ebp - kF0, ebp - kF1, actor + kRotation);
    CallThiscall(ctx, r.rotate_mesh, coords48_rotated_copy, ebp - kF1, ebp - kF2, mesh + kMeshRotation);
    if (variant == kUnscaled) {
        CopyWords(ebp - kF, ebp - kF2, kFrameWords);
        return variant;
    }
    const double s = ReadF32(actor + kScale);
    const uint32_t rec = ebp - kScaleRecord;
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(rec + c, F32(s * ReadF32(actor + kAxisScale + c)));
    if (variant == kMirrored) WriteF32(rec, -ReadF32(rec));
    WriteF32(rec + 12, 0.0f);
    Write32(rec + 16, 0);  // axis selector 0: no axis step
    Write32(rec + 20, 0);
    CallThiscall(ctx, r.scale, coords48_transform_copy, ebp - kF2, ebp - kF, rec);
    return variant;
}

// actor_attach_frame_update on the mesh with (0, 0, F by value, actor, &-2).
void AttachFrameUpdate(GuestContext* ctx, uint32_t ret) {
    Write32(ctx->ebp - kMinusTwo, 0xfffffffeu);
    Push(ctx, ctx->ebp - kMinusTwo);
    Push(ctx, ctx->esi);
    PushFrame(ctx, ctx->ebp - kF);
    Push(ctx, 0);
    Push(ctx, 0);
    ctx->ecx = ctx->edi;
    Call(ctx, ret, actor_attach_frame_update);
}

// The skinned location of vertex `index` into `out`: the influences' bone-frame
// transforms of their offsets summed by weight, then taken through F. An influence count
// above five stops at five, so no record is read past its 176 bytes. Bone frame numbers
// are the game's data and index the array unchecked, as the game does.
void SkinnedVertex(GuestContext* ctx, uint32_t index, uint32_t out, uint32_t transform_ret, uint32_t place_ret) {
    const uint32_t ebp = ctx->ebp, mesh = ctx->edi;
    const uint32_t frames = Read32(Read32(ctx->esi + kBoneFrames) + kBoneFrameArray);
    const uint32_t record = Read32(mesh + kVertices) + index * kVertexBytes;
    const int32_t count = S32(Read32(record + kInfluenceCount));
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(ebp - kL + c, 0.0f);
    for (int32_t k = 0; k < count && k < S32(kMaxInfluences); ++k) {
        const uint32_t influence = record + kInfluences + static_cast<uint32_t>(k) * kInfluenceBytes;
        SubVectors(ebp - kD, influence + 8, mesh + kMeshOrigin);
        CallThiscall(ctx, transform_ret, coords48_transform_vector, ebp - kD, ebp - kT,
                     frames + Read8(influence) * kFrameBytes);
        const double weight = ReadF32(influence + 4);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(ebp - kL + c, F32(ReadF32(ebp - kL + c) + weight * ReadF32(ebp - kT + c)));
        YieldCheck(ctx);
    }
    SubVectors(ebp - kDelta, ebp - kL, mesh + kMeshOrigin);
    CallCdecl(ctx, place_ret, vector3_transform_point_by_coords48, ebp - kF, ebp - kDelta, out);
}

// The reference location of vertex `index` into `out`, through F.
void ReferenceVertex(GuestContext* ctx, uint32_t index, uint32_t out, uint32_t get_ret, uint32_t sub_ret,
                     uint32_t place_ret) {
    const uint32_t ebp = ctx->ebp;
    CallThiscall(ctx, get_ret, array176_get_vector, ctx->edi, ebp - kV, index);
    CallThiscall(ctx, sub_ret, vector3_sub, ebp - kV, ebp - kD, ctx->edi + kMeshOrigin);
    CallThiscall(ctx, place_ret, vector3_transform_point_by_coords48_assign, ebp - kD, out, ebp - kF);
}

void FrameEnter(GuestContext* ctx, uint32_t locals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= locals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
}
void FrameLeave(GuestContext* ctx) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
bool IndexInRange(uint32_t mesh, uint32_t index) {
    return S32(index) >= 0 && S32(index) < S32(Read32(mesh + kVertexCount));
}
}  // namespace
}  // namespace guest

// this-call (vertex index, out), ret 8, this = the actor: eax = 1 with the vertex's world
// location in out, 0 (out untouched) for a bad index or no mesh object. esi = the actor,
// edi = the mesh object.
GUEST_FUNCTION(0x7aae0, actor_vertex_world_location) {
    FrameEnter(ctx, kVertexLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kMesh);
    const uint32_t index = Read32(ctx->ebp + 8), out = Read32(ctx->ebp + 12);
    if (ctx->edi == 0 || !IsMeshObject(ctx, ctx->edi, 0x7ab0c)) {
        if (Read32(ctx->esi + kAltMesh) != 0)
            CallCdecl(ctx, 0x7ab3a, guest_assert_fail, kNoMeshText, kSourceFile, 2221u);
        ctx->eax = 0;
    } else if (!IndexInRange(ctx->edi, index)) {
        ctx->eax = 0;
    } else {
        const MeshVariant variant =
            BuildMeshFrame(ctx, {0x7ab8a, 0x7aba0, 0x7abac, 0x7ac4e, 0x7ac62, 0x7ac76, 0x7acc2});
        if (variant == kReference) {
            ReferenceVertex(ctx, index, out, 0x7ace4, 0x7acf8, 0x7ad0a);
            ctx->eax = 1;
        } else {
            AttachFrameUpdate(ctx, 0x7ad4a);
            if (Read32(Read32(ctx->esi + kBoneFrames) + kBoneFrameArray) == 0) {
                // The array is not read through when the report returns.
                CallCdecl(ctx, 0x7ad70, guest_assert_fail, kNoBoneFramesText, kSourceFile, 2187u);
                ctx->eax = 0;
            } else {
                SkinnedVertex(ctx, index, out, 0x7ade0, 0x7ae8e);
                ctx->eax = 1;
            }
        }
    }
    FrameLeave(ctx);
    return Ret(ctx, 8);
}
// Inside an instruction of the influence loop; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x7ae04, actor_vertex_world_location_7ae04);

namespace guest {
// this-call (three vertex indices, out: three vectors), ret 8. Entries: 0 the routine;
// 1 (0x7b096) the link of object2004 just registered, then the class check (esi = the
// actor, edi = the mesh object, the frame as the routine builds it); 2 (0x7b649) the
// missing-mesh assertion and the return of 0.
static void actor_triangle_world_locations_body(GuestContext* ctx, int entry) {
    uint32_t indices = 0, out = 0;
    MeshVariant variant = kReference;
    if (entry == 1) goto class_linked;
    if (entry == 2) goto no_mesh;
    FrameEnter(ctx, kVertexLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kMesh);
    if (ctx->edi == 0) goto no_mesh_check;
    ctx->eax = Read32(kObject2004.global);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x7b08e, kObject2004.registration, kObject2004.package);
        Write32(kObject2004.global, ctx->eax);
    class_linked:
        Call(ctx, 0x7b0a2, kObject2004.link);
    }
    if (!ClassChainHolds(ctx, Read32(ctx->edi + 36), Read32(kObject2004.global))) goto no_mesh_check;
    indices = Read32(ctx->ebp + 8);
    out = Read32(ctx->ebp + 12);
    for (uint32_t k = 0; k < 12; k += 4)
        if (!IndexInRange(ctx->edi, Read32(indices + k))) {
            ctx->eax = 0;
            goto leave;
        }
    variant = BuildMeshFrame(ctx, {0x7b16a, 0x7b180, 0x7b18c, 0x7b22e, 0x7b242, 0x7b256, 0x7b2a2});
    if (variant == kReference) {
        for (uint32_t k = 0; k < 3; ++k)
            ReferenceVertex(ctx, Read32(indices + 4 * k), out + 12 * k, 0x7b2d4, 0x7b2e8, 0x7b2fa);
    } else {
        AttachFrameUpdate(ctx, 0x7b33a);
        if (Read32(Read32(ctx->esi + kBoneFrames) + kBoneFrameArray) == 0) {
            // The array is not read through when the report returns.
            CallCdecl(ctx, 0x7b360, guest_assert_fail, kNoBoneFramesText, kSourceFile, 2262u);
            ctx->eax = 0;
            goto leave;
        }
        for (uint32_t k = 0; k < 3; ++k) SkinnedVertex(ctx, Read32(indices + 4 * k), out + 12 * k, 0x7b3d0, 0x7b47e);
    }
    ctx->eax = 1;
    goto leave;
no_mesh_check:
    ctx->eax = 0;
    if (Read32(ctx->esi + kAltMesh) == 0) goto leave;
no_mesh:
    CallCdecl(ctx, 0x7b655, guest_assert_fail, kNoMeshText, kSourceFile, 2304u);
    ctx->eax = 0;
leave:
    FrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x7b070, actor_triangle_world_locations) { actor_triangle_world_locations_body(ctx, 0); }
GUEST_ENTRY(0x7b096, actor_triangle_world_locations_7b096) { actor_triangle_world_locations_body(ctx, 1); }
GUEST_ENTRY(0x7b649, actor_triangle_world_locations_7b649) { actor_triangle_world_locations_body(ctx, 2); }

namespace guest {
namespace {
// The triangle-normal native's guard frame: the guard's caught and thrown words, then
// three points, three indices, the two edges, their cross product and a rotator.
constexpr uint32_t kNormalLocals = 0x6c;
constexpr uint32_t kPoints = 0x3c, kIndices = 0x48, kEdgeA = 0x54, kEdgeB = 0x60, kCross = 0x6c, kRotator = 0x78;
constexpr uint32_t kNormalName = 0x244588;

// Entries: 0 the native; 1 (0x7b786) the normalisations of the edges at [ebp-0x54] and
// [ebp-0x60] onwards (esi = the actor).
void actor_exec_triangle_normal_rotator_body(GuestContext* ctx, int entry) {
    uint32_t ok = 1;
    if (entry == 1) goto normalise;
    GuardFrameEnter(ctx, 0x19e700, kNormalLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    ctx->eax = Read32(ctx->esi + kLevelObject);
    if ((Read32(ctx->esi + kMesh) == 0 && Read32(ctx->esi + kAltMesh) == 0) || ctx->eax == 0 ||
        Read8(ctx->eax + kLevelReady) == 0 || Read32(ctx->esi + kBoneFrames) == 0 ||
        Read32(Read32(ctx->esi + kBoneFrames) + kBoneFrameArray) == 0)
        goto fallback;
    CallStdcall(ctx, 0x7b6f0, guest_vector_ctor_iterator, ctx->ebp - kPoints, 12u, 3u, kVectorElementConstruct);
    if (Read32(ctx->esi + kMesh) == 0) {
        ctx->eax = Read32(ctx->ebp + 12);
        Write32(ctx->eax, 16384);
        Write32(ctx->eax + 4, 0);
        Write32(ctx->eax + 8, 0);
        goto leave;
    }
    ctx->ecx = Read32(ctx->esi + kMesh);
    CallThiscall(ctx, 0x7b717, VirtualTarget(ctx->ecx, kTriangleSlotVirtual), ctx->ecx, 6u, ctx->ebp - kIndices);
    for (uint32_t k = 0; k < 3; ++k) {
        CallThiscall(ctx, 0x7b72a + 0x11 * k, actor_vertex_world_location, ctx->esi,
                     Read32(ctx->ebp - kIndices + 4 * k), ctx->ebp - kPoints + 12 * k);
        ok &= ctx->eax;
    }
    if (ok == 0) goto fallback;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t x = ctx->ebp - kPoints + 12 * k;
        WriteF32(x, F32(double{ReadF32(x)} * ReadF32(kNormalXFactor)));
    }
    SubVectors(ctx->ebp - kEdgeA, ctx->ebp - kPoints, ctx->ebp - kPoints + 12);
    SubVectors(ctx->ebp - kEdgeB, ctx->ebp - kPoints + 24, ctx->ebp - kPoints);
normalise:
    CallThiscall(ctx, 0x7b78f, vector3_safe_normal, ctx->ebp - kEdgeA);
    CallThiscall(ctx, 0x7b797, vector3_safe_normal, ctx->ebp - kEdgeB);
    CallThiscall(ctx, 0x7b7a9, vector3_cross, ctx->ebp - kEdgeB, ctx->ebp - kCross, ctx->ebp - kEdgeA);
    CallThiscall(ctx, 0x7b7b8, vector3_to_rotator, ctx->ebp - kCross, ctx->ebp - kRotator);
    CopyWords(Read32(ctx->ebp + 12), ctx->ebp - kRotator, 3);
    goto leave;
fallback:
    CopyWords(Read32(ctx->ebp + 12), ctx->esi + kRotation, 3);
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
void triangle_normal_unwind(GuestContext* ctx) {
    ScriptLocationUnwindFunclet(ctx, kNormalName, {0x7b893, 0x7b8a2, 0x7b8ae, 0x7b8c2, 0x7b8cf}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

// Script native, this-call (frame, result rotator), ret 8: the direction of the normal of
// the triangle that the mesh's slot 6 names; (16384, 0, 0) for an actor admitted only by
// its second geometry object; the actor's rotation when it is not admitted or a corner
// lookup fails.
GUEST_FUNCTION(0x7b670, actor_exec_triangle_normal_rotator) { actor_exec_triangle_normal_rotator_body(ctx, 0); }
GUEST_ENTRY(0x7b786, actor_exec_triangle_normal_rotator_7b786) { actor_exec_triangle_normal_rotator_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x7b870, actor_exec_triangle_normal_rotator_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_FUNCTION(0x7b884, actor_exec_triangle_normal_rotator_unwind_funclet) { triangle_normal_unwind(ctx); }

// cdecl (memory or 0): eax = the new object52_d.
GUEST_FUNCTION(0x7b960, object52_d_internal_construct) { ClassInternalConstruct(ctx, object52_d_construct); }

namespace guest {
namespace {
// The triangle-slot lookups' frame (ebp form): corners, vertex indices, edges, a frame.
constexpr uint32_t kCorners = 0x24, kCornerIndices = 0x30, kEdge1 = 0x3c, kEdge2 = 0x48, kAxisA = 0x54,
                   kAxisB = 0x60, kCrossAB = 0x6c, kAxisC = 0x78, kSlotFrame = 0xa8, kSlotLocals = 0xa8;

// The three corners of triangle `slot` into the corner local: through the second
// geometry object when there is one, else through the mesh's slot virtual and the vertex
// routine. eax = the corner lookup's result. esi = the actor.
void TriangleCorners(GuestContext* ctx, uint32_t slot, uint32_t alt_ret, uint32_t slot_ret, uint32_t corners_ret) {
    const uint32_t corners = ctx->ebp - kCorners;
    if (Read32(ctx->esi + kAltMesh) != 0) {
        CallThiscall(ctx, alt_ret, mesh_triangle_points_compute, Read32(ctx->esi + kAltMesh), ctx->esi, slot, corners,
                     0u, 1u, 1u);
        return;
    }
    ctx->ecx = Read32(ctx->esi + kMesh);
    CallThiscall(ctx, slot_ret, VirtualTarget(ctx->ecx, kTriangleSlotVirtual), ctx->ecx, slot,
                 ctx->ebp - kCornerIndices);
    CallThiscall(ctx, corners_ret, actor_triangle_world_locations, ctx->esi, ctx->ebp - kCornerIndices, corners);
}
bool TriangleSlotUsable(GuestContext* ctx, uint32_t slot) {
    return S32(slot) >= 0 && S32(slot) <= 44 && (Read32(ctx->esi + kAltMesh) != 0 || Read32(ctx->esi + kMesh) != 0);
}
}  // namespace
}  // namespace guest

// this-call (slot, location out, rotator out), ret 12: the triangle's first corner and
// the rotator of the frame whose X axis runs from the second corner to the first.
// eax = the corner lookup's result, or 0.
GUEST_FUNCTION(0x7caf0, indexed_frame_lookup) {
    FrameEnter(ctx, kSlotLocals);
    ctx->esi = ctx->ecx;
    const uint32_t slot = Read32(ctx->ebp + 8), ebp = ctx->ebp;
    ctx->eax = 0;
    if (TriangleSlotUsable(ctx, slot)) {
        TriangleCorners(ctx, slot, 0x7cb4e, 0x7cb6a, 0x7cb7c);
        if (ctx->eax != 0) {
            ctx->ebx = ctx->eax;
            const uint32_t p0 = ebp - kCorners, p1 = p0 + 12, p2 = p0 + 24;
            SubVectors(ebp - kEdge1, p0, p1);
            CallThiscall(ctx, 0x7cbb4, vector3_length_normalize, ebp - kEdge1, ebp - kAxisA);
            SubVectors(ebp - kEdge2, p2, p0);
            const uint32_t a = ebp - kAxisA, e = ebp - kEdge2, x = ebp - kCrossAB;
            auto f = [](uint32_t v, uint32_t c) { return double{ReadF32(v + 4 * c)}; };
            WriteF32(x, F32(f(a, 1) * f(e, 2) - f(a, 2) * f(e, 1)));
            WriteF32(x + 4, F32(f(a, 2) * f(e, 0) - f(a, 0) * f(e, 2)));
            WriteF32(x + 8, F32(f(a, 0) * f(e, 1) - f(a, 1) * f(e, 0)));
            CallThiscall(ctx, 0x7cc3a, vector3_length_normalize, x, ebp - kAxisB);
            const uint32_t b = ebp - kAxisB, cz = ebp - kAxisC;
            WriteF32(cz, F32(f(a, 2) * f(b, 1) - f(a, 1) * f(b, 2)));
            WriteF32(cz + 4, F32(f(a, 0) * f(b, 2) - f(b, 0) * f(a, 2)));
            WriteF32(cz + 8, F32(f(b, 0) * f(a, 1) - f(a, 0) * f(b, 1)));
            CopyWords(Read32(ebp + 12), p0, 3);
            const uint32_t frame = ebp - kSlotFrame;
            CopyWords(frame, p0, 3);
            CopyWords(frame + 12, a, 3);
            CopyWords(frame + 24, b, 3);
            CopyWords(frame + 36, cz, 3);
            CallThiscall(ctx, 0x7ccb6, coords_to_rotator, frame, Read32(ebp + 16));
            ctx->eax = ctx->ebx;
        }
    }
    FrameLeave(ctx);
    return Ret(ctx, 12);
}

namespace guest {
// this-call (slot, frame out, word not read), ret 12: origin the first corner, X axis
// towards the second, Y = X x (towards the third) unnormalised, Z = Y x X. Entries: 0 the
// routine; 1 (0x7cdce) the normalisation of the second edge at [ebp-0x48] onwards (esi =
// the actor, ebx = the corner lookup's result, the first axis at [ebp-0x54]).
static void indexed_coords_lookup_body(GuestContext* ctx, int entry) {
    uint32_t slot = 0;
    if (entry == 1) goto second_edge;
    FrameEnter(ctx, kSlotLocals);
    ctx->esi = ctx->ecx;
    slot = Read32(ctx->ebp + 8);
    ctx->eax = 0;
    if (!TriangleSlotUsable(ctx, slot)) goto leave;
    CallStdcall(ctx, 0x7cd3c, guest_vector_ctor_iterator, ctx->ebp - kCorners, 12u, 3u, kVectorElementConstruct);
    TriangleCorners(ctx, slot, 0x7cd5e, 0x7cd7a, 0x7cd8c);
    if (ctx->eax == 0) goto leave;
    ctx->ebx = ctx->eax;
    SubVectors(ctx->ebp - kEdge1, ctx->ebp - kCorners + 12, ctx->ebp - kCorners);
    CallThiscall(ctx, 0x7cdb2, vector3_length_normalize, ctx->ebp - kEdge1, ctx->ebp - kAxisA);
    SubVectors(ctx->ebp - kEdge2, ctx->ebp - kCorners + 24, ctx->ebp - kCorners);
second_edge:
    CallThiscall(ctx, 0x7cde0, vector3_length_normalize, ctx->ebp - kEdge2, ctx->ebp - kAxisB);
    {
        const uint32_t out = Read32(ctx->ebp + 12), a = ctx->ebp - kAxisA, b = ctx->ebp - kAxisB;
        auto f = [](uint32_t v, uint32_t c) { return double{ReadF32(v + 4 * c)}; };
        CopyWords(out, ctx->ebp - kCorners, 3);
        CopyWords(out + 12, a, 3);
        WriteF32(out + 24, F32(f(a, 1) * f(b, 2) - f(b, 1) * f(a, 2)));
        WriteF32(out + 28, F32(f(b, 0) * f(a, 2) - f(a, 0) * f(b, 2)));
        WriteF32(out + 32, F32(f(a, 0) * f(b, 1) - f(b, 0) * f(a, 1)));
        CallThiscall(ctx, 0x7ce8a, vector3_cross, out + 24, ctx->ebp - kCrossAB, out + 12);
        CopyWords(out + 36, ctx->ebp - kCrossAB, 3);
    }
    ctx->eax = ctx->ebx;
leave:
    FrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x7cce0, indexed_coords_lookup) { indexed_coords_lookup_body(ctx, 0); }
GUEST_ENTRY(0x7cdce, indexed_coords_lookup_7cdce) { indexed_coords_lookup_body(ctx, 1); }

// this-call (slot, out, flag), ret 12: the location of the vertex that slot names in
// table A (255 slots), or the second geometry object's answer (which alone reads flag).
GUEST_FUNCTION(0x7ceb0, indexed_table_lookup) {
    const uint32_t slot = Stack(ctx, 4);
    if (slot > 255) {
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    if (Read32(ctx->ecx + kAltMesh) != 0) return TailCall(ctx, actor_mesh_point_a_get);
    const uint32_t mesh = Read32(ctx->ecx + kMesh);
    if (mesh == 0 || slot == 255) {
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    CallThiscall(ctx, 0x7cef6, actor_vertex_world_location, ctx->ecx, Read32(mesh + kSlotTableA + 4 * slot),
                 Stack(ctx, 8));
    return Ret(ctx, 12);
}

// this-call (slot, out), ret 8: the location of the vertex that slot names in table B
// (32 slots), or the second geometry object's answer.
GUEST_FUNCTION(0x7cf00, indexed_table_lookup_b) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t slot = Stack(ctx, 8), out = Stack(ctx, 12);
    ctx->eax = 0;
    if (S32(slot) >= 0 && S32(slot) <= 255) {
        if (Read32(ctx->esi + kAltMesh) != 0) {
            CallThiscall(ctx, 0x7cf21, actor_mesh_point_b_get, ctx->esi, slot, out);
        } else {
            const uint32_t mesh = Read32(ctx->esi + kMesh);
            if (mesh != 0) {
                Call(ctx, 0x7cf36, class_get_object2004);
                CallThiscall(ctx, 0x7cf3f, class_is_a, mesh, ctx->eax);
                if (ctx->eax != 0 && slot <= 31) {
                    CallThiscall(ctx, 0x7cf5e, actor_vertex_world_location, ctx->esi,
                                 Read32(mesh + kSlotTableB + 4 * slot), out);
                } else {
                    ctx->eax = 0;
                }
            }
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The placing's guard frame: the guard's thrown word near the frame and its caught word
// at the bottom, below the two slot frames, their inverse and product, the vectors, the
// rotator and the hit record.
constexpr uint32_t kSolveLocals = 0x140;
constexpr uint32_t kFA = 0x44, kFB = 0x74, kR = 0xa4, kC = 0xd4, kDA = 0xe0, kDB = 0xec, kTPoint = 0xf8,
                   kN = 0x104, kDest = 0x110, kSolveRot = 0x11c, kCheck = 0x148;
constexpr uint32_t kSolveName = 0x244784;

// Calls the level's place operation with (actor, the destination at `dest`, 0, 1).
void PlaceOnLevel(GuestContext* ctx, uint32_t dest, uint32_t ret) {
    const uint32_t level = Read32(ctx->esi + kLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kPlaceVirtual), level, ctx->esi, Read32(dest), Read32(dest + 4),
                 Read32(dest + 8), 0u, 1u);
}

// Entries: 0 the routine; 1 (0x7d000) the stores of the no-slot destination from the x87
// stack (st0 = x, st1 = y, st2 = z) onwards, with esi = this and edi = other.
void vector_frame_solve_body(GuestContext* ctx, int entry) {
    uint32_t ebp = 0;
    if (entry == 1) goto store_destination;
    GuardFrameEnter(ctx, 0x19e840, kSolveLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0) goto leave;
    if (Read8(ctx->esi + kOwnSlot) == 255 && Read8(ctx->esi + kOtherSlot) == 255) {
        for (int c = 2; c >= 0; --c)
            FpuPush(ctx, double{ReadF32(ctx->edi + kLocation + 4 * c)} + ReadF32(ctx->edi + kOffset + 4 * c));
    store_destination:
        for (uint32_t c = 0; c < 12; c += 4) FstpF32(ctx, ctx->ebp - kDest + c);
        PlaceOnLevel(ctx, ctx->ebp - kDest, 0x7d02b);
        CopyWords(ctx->esi + kRotation, ctx->edi + kRotation, 3);
        goto leave;
    }
    ebp = ctx->ebp;
    // The other actor's slot frame, else its placement point with this actor's rotation.
    CallThiscall(ctx, 0x7d063, indexed_coords_lookup, ctx->edi, uint32_t{Read8(ctx->esi + kOtherSlot)}, ebp - kFA,
                 1u);
    if (ctx->eax == 0) {
        CopyWords(ebp - kFA, kIdentityFrame, kFrameWords);
        CallThiscall(ctx, 0x7d08a, coords48_rotate_yaw_pitch_roll, ebp - kFA, ctx->esi + kRotation);
        AddVectors(ebp - kFA, ctx->edi + kLocation, ctx->edi + kOffset);
    }
    // This actor's slot frame, else one pointing down, at the current bone frame if any.
    CallThiscall(ctx, 0x7d0d6, actor_triangle_frame_get, ctx->esi, uint32_t{Read8(ctx->esi + kOwnSlot)}, ebp - kFB,
                 0u, 1u);
    if (ctx->eax == 0) {
        CopyWords(ebp - kFB, kIdentityFrame, kFrameWords);
        WriteF32(ebp - kFB + 36, 0.0f);
        WriteF32(ebp - kFB + 40, 0.0f);
        WriteF32(ebp - kFB + 44, -1.0f);
        const uint32_t animation = Read32(ctx->esi + kAnimation), bones = Read32(ctx->esi + kBoneFrames);
        if (animation != 0 && bones != 0 && Read32(bones + kBoneFrameArray) != 0)
            CopyWords(ebp - kFB,
                      Read32(bones + kBoneFrameArray) + Read32(animation + kAnimationBoneFrame) * kFrameBytes, 3);
    }
    {
        const double scale = ReadF32(ctx->esi + kScale);
        for (uint32_t c = 0; c < 12; c += 4) {
            WriteF32(ebp - kDB + c, F32(scale * ReadF32(ebp - kFB + c)));
            WriteF32(ebp - kFB + c, 0.0f);
        }
        SubVectors(ebp - kDA, ebp - kFA, ctx->edi + kLocation);
        for (uint32_t c = 0; c < 12; c += 4) WriteF32(ebp - kFA + c, 0.0f);
    }
    CallThiscall(ctx, 0x7d1b8, coords_inverse, ebp - kFA, ebp - kR);
    // The compose's caller removes the two frames only; the result address stays until
    // the frame is left.
    PushFrame(ctx, ebp - kR);
    PushFrame(ctx, ebp - kFB);
    Push(ctx, ebp - kC);
    Call(ctx, 0x7d1f4, coords_compose);
    ctx->esp += 2 * kFrameBytes;  // the result address goes with the transform's arguments
    CallThiscall(ctx, 0x7d205, coords_columns_to_rotator, ebp - kC, ebp - kSolveRot);
    CopyWords(ctx->esi + kRotation, ebp - kSolveRot, 3);
    CallCdecl(ctx, 0x7d232, vector3_transform_point_by_coords48, ebp - kC, ebp - kDB, ebp - kTPoint);
    ctx->esp += 4;
    // N = other's location + (dA - T): the difference stays in double until N is stored.
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(ebp - kN + c, F32(double{ReadF32(ctx->edi + kLocation + c)} +
                                   (double{ReadF32(ebp - kDA + c)} - ReadF32(ebp - kTPoint + c))));
    if ((Read8(ctx->esi + kSlotFlags) & 1) != 0 && Read32(ctx->esi + kMoveMode) == 13 &&
        (Read8(ctx->esi + kMoveFlags) & 8) != 0) {
        // Time 1.0 (an immediate), no next result.
        CallThiscall(ctx, 0x7d2a6, check_result_init, ebp - kCheck, 0x3f800000u, 0u);
        SubVectors(ebp - kDest, ebp - kN, ctx->esi + kLocation);
        const uint32_t level = Read32(ctx->esi + kLevel);
        CallThiscall(ctx, 0x7d31c, VirtualTarget(level, kDeltaMoveVirtual), level, ctx->esi, Read32(ebp - kDest),
                     Read32(ebp - kDest + 4), Read32(ebp - kDest + 8), Read32(ctx->esi + kRotation),
                     Read32(ctx->esi + kRotation + 4), Read32(ctx->esi + kRotation + 8), ebp - kCheck, 0u, 0u, 0u,
                     0u, 0u);
    } else {
        PlaceOnLevel(ctx, ebp - kN, 0x7d3b4);
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (other actor or 0), ret 4: places this actor so that its triangle slot
// (+408) meets the other's (+409), or at the other's placement point with its rotation
// when neither names a slot. eax is not a result.
GUEST_FUNCTION(0x7cf70, vector_frame_solve) { vector_frame_solve_body(ctx, 0); }
GUEST_ENTRY(0x7d000, vector_frame_solve_7d000) { vector_frame_solve_body(ctx, 1); }
// The rethrow is 23 bytes long, three more than the short form: one displacement is
// widened, and only the load of the caught word has a single one (the thrown word's
// appears twice), so the caught word lies more than 128 bytes below ebp (at the frame's
// bottom) and the thrown word near it. The throw returns to the unwind funclet's entry.
GUEST_RETHROW_FUNCLET(0x7d3de, vector_frame_solve_rethrow_funclet, -0x14c, -0x14, eax, ecx, 0x7d3f5);
GUEST_UNWIND_FUNCLET(0x7d3f5, vector_frame_solve_unwind_funclet, guest::kSolveName);

namespace guest {
namespace {
constexpr uint32_t kNativeSlot = 4, kNativeVector = 0x10, kNativeLocals = 0x10;

// The two vertex-slot natives' parameter steps: the slot into [ebp-4] (a byte or a
// word, zeroed first), then the out-parameter into the vector at [ebp-0x10]; eax = the
// script variable the second names, else the local vector. esi = the actor, edi = the frame.
void EvaluateSlotParameters(GuestContext* ctx, uint32_t slot_ret, uint32_t vector_ret) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kNativeLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->ebp - kNativeSlot, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - kNativeSlot, Read32(ctx->edi + 8), slot_ret);
    Write32(kOutParamAddress, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - kNativeVector, Read32(ctx->edi + 8), vector_ret);
    ctx->eax = Read32(kOutParamAddress);
    if (ctx->eax == 0) ctx->eax = ctx->ebp - kNativeVector;
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
}
void SlotNativeLeave(GuestContext* ctx) {
    Write32(Read32(ctx->ebp + 12), ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
}  // namespace
}  // namespace guest

// Script native, this-call (frame, result), ret 8: parameters (byte slot, out vector);
// the result word is the table-A lookup's, written straight into the script variable.
// The lookup is not called: its steps after the bound test are written in line (a byte
// slot never exceeds 255), the second object's routine called rather than jumped to.
GUEST_FUNCTION(0x7eab0, actor_exec_vertex_slot_location) {
    EvaluateSlotParameters(ctx, 0x7eaf0, 0x7eb2a);
    const uint32_t slot = Read8(ctx->ebp - kNativeSlot), target = ctx->eax;
    const uint32_t mesh = Read32(ctx->esi + kMesh);
    if (Read32(ctx->esi + kAltMesh) != 0) {
        CallThiscall(ctx, 0x7eb5a, actor_mesh_point_a_get, ctx->esi, slot, target, 1u);
    } else if (mesh == 0 || slot == 255) {
        ctx->eax = 0;
    } else {
        CallThiscall(ctx, 0x7eb7a, actor_vertex_world_location, ctx->esi, Read32(mesh + kSlotTableA + 4 * slot),
                     target);
    }
    SlotNativeLeave(ctx);
    return Ret(ctx, 8);
}

namespace guest {
// Entries: 0 the native; 1 (0x7ebf4) the call of the table-B lookup with the target in
// eax and the slot word at [ebp-4] (esi = the actor, edi = the frame), then the store.
static void actor_exec_vertex_slot_b_location_body(GuestContext* ctx, int entry) {
    if (entry == 0) EvaluateSlotParameters(ctx, 0x7ebd0, 0x7ebea);
    CallThiscall(ctx, 0x7ebfe, indexed_table_lookup_b, ctx->esi, Read32(ctx->ebp - kNativeSlot), ctx->eax);
    SlotNativeLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
// Script native, this-call (frame, result), ret 8: parameters (slot word, out vector);
// the result word is the table-B lookup's.
GUEST_FUNCTION(0x7eb90, actor_exec_vertex_slot_b_location) { actor_exec_vertex_slot_b_location_body(ctx, 0); }
GUEST_ENTRY(0x7ebf4, actor_exec_vertex_slot_b_location_7ebf4) { actor_exec_vertex_slot_b_location_body(ctx, 1); }

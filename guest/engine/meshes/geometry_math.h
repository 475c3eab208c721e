// What the geometry module's vector helpers and its collision walks share: the image's
// sign-test and unit constants, float loads and stores with the engine's sign test and
// three-float sums in the guest's order, and the collision mesh's triangle tree with the
// walks' guard against bad trees.
#pragma once
#include <bit>

#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b10, object_path_name);

namespace guest::geometry {
// f32 constants of the image: every sign test compares with the first (a value below it or
// unordered with it counts as negative); the second is the unit of the reciprocals.
constexpr uint32_t kSignReference = 0x22a038;
constexpr uint32_t kUnitConstant = 0x22f1d4;
constexpr uint32_t kMinusOneWord = 0xBF800000;  // -1.0f, an immediate of the code

inline double F32At(uint32_t address) { return ReadF32(address); }
inline void StoreF32(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
inline void Store3(uint32_t address, double x, double y, double z) {
    StoreF32(address, x);
    StoreF32(address + 4, y);
    StoreF32(address + 8, z);
}
// The absolute value by the engine's sign test.
inline double SignAbs(double v) { return v >= F32At(kSignReference) ? v : -v; }
// a . b over two three-float vectors, (x + y) + z.
inline double Dot(uint32_t a, uint32_t b) {
    return F32At(a) * F32At(b) + F32At(a + 4) * F32At(b + 4) + F32At(a + 8) * F32At(b + 8);
}
// out = p x q, each component stored as f32 (out may be neither p nor q).
inline void Cross(uint32_t out, uint32_t p, uint32_t q) {
    Store3(out, F32At(p + 4) * F32At(q + 8) - F32At(p + 8) * F32At(q + 4),
           F32At(p + 8) * F32At(q) - F32At(p) * F32At(q + 8), F32At(p) * F32At(q + 4) - F32At(p + 4) * F32At(q));
}

// A box: min at +0, max at +12, the valid byte at +24; 28 bytes.
constexpr uint32_t kBoxMax = 12, kBoxValid = 24, kBoxWords = 7;
// The line-check context: the mesh-to-world matrix at +0, start, end, delta, the delta's
// direction, the delta's reciprocals, the extent (three floats each), the owner, and the
// best hit's clearance that the swept-box walk keeps.
constexpr uint32_t kContextStart = 64, kContextEnd = 76, kContextDelta = 88, kContextDirection = 100,
                   kContextReciprocal = 112, kContextExtent = 124, kContextOwner = 136, kContextClearance = 140,
                   kContextBytes = 144;

// The collision mesh: its sections (20 bytes, +4 the material) and its tree of 96-byte
// nodes in mesh space, node 0 the root.
constexpr uint32_t kMeshSections = 92, kSectionBytes = 20, kSectionMaterial = 4;
constexpr uint32_t kMeshNodes = 172, kMeshNodeCount = 176;
constexpr uint32_t kNodeBytes = 96, kNodeChildren = 0, kNodeChildCount = 4, kNodeBox = 12, kNodePlane = 40,
                   kNodePlaneW = 52, kNodeCorners = 56, kNodeSection = 92;
constexpr uint32_t kCornerBytes = 12;
// The check result (a CheckResult) and the owner actor.
constexpr uint32_t kResultActor = 4, kResultLocation = 8, kResultNormal = 20, kResultPrimitive = 32,
                   kResultTime = 36, kResultItem = 40;
constexpr uint32_t kMeshToWorldSlot = 41, kWorldToMeshSlot = 42;
constexpr uint32_t kOwnerFlags = 448, kOwnerSkippedMaterial = 768, kOwnerMesh = 776;
// The checks' line for a mesh with no nodes: the owner's path name (no stop object, no
// buffer) in the empty tree's format on the log device; eax = 1, no hit.
constexpr uint32_t kLogDevice = 0x296190, kEmptyTreeFormat = 0x252f10;
inline void LogEmptyTree(GuestContext* ctx, uint32_t owner, uint32_t path_return, uint32_t log_return) {
    CallThiscall(ctx, path_return, object_path_name, owner, 0u, 0u);
    CallCdecl(ctx, log_return, output_device_logf, Read32(kLogDevice), kEmptyTreeFormat, ctx->eax);
    ctx->eax = 1;
}

// The two check methods' frame: `locals` bytes, esi and edi saved, esi = this (the mesh), a
// host guard naming the method; the locals begin at LocalsOfMethod.
inline void CheckMethodEnter(GuestContext* ctx, uint32_t locals, uint32_t name_text) {
    ctx->esp -= locals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
}
inline uint32_t LocalsOfMethod(GuestContext* ctx) { return ctx->esp + kHostGuardBytes + 8; }
// A walk's answer (eax) as the method's: 0 on a hit, with the result's (edi) actor and
// primitive set, else 1.
inline void CheckMethodAnswer(GuestContext* ctx, uint32_t owner) {
    if (ctx->eax == 0) {
        ctx->eax = 1;
        return;
    }
    Write32(ctx->edi + kResultActor, owner);
    Write32(ctx->edi + kResultPrimitive, ctx->esi);
    ctx->eax = 0;
}
inline void CheckMethodLeave(GuestContext* ctx, uint32_t locals) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += locals;
}

// A tree from outside data may be bad: a child index past the node array counts as no child,
// and a walk nested deeper than the array has nodes (only a tree whose links loop gets
// there) ends that branch without a hit, so a looping tree ends as a valid one of that many
// nodes would, instead of recursing for ever. The nesting follows each level's scope, also
// when an exception unwinds it.
inline thread_local int32_t collision_walk_depth = 0;
struct CollisionWalkLevel {
    CollisionWalkLevel() { ++collision_walk_depth; }
    ~CollisionWalkLevel() { --collision_walk_depth; }
    CollisionWalkLevel(const CollisionWalkLevel&) = delete;
    CollisionWalkLevel& operator=(const CollisionWalkLevel&) = delete;
};
inline bool ChildIndexInTree(uint32_t mesh, uint32_t index) {
    const uint32_t count = Read32(mesh + kMeshNodeCount);
    return S32(count) > 0 && index < count;
}
inline bool WalkTooDeep(uint32_t mesh) { return collision_walk_depth >= S32(Read32(mesh + kMeshNodeCount)); }
inline uint32_t TreeNode(uint32_t mesh, uint32_t index) { return Read32(mesh + kMeshNodes) + kNodeBytes * index; }
}  // namespace guest::geometry

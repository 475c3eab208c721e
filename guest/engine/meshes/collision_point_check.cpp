// The collision mesh's point check: does a box (a location and a half-size extent) overlap
// a triangle of the mesh's tree, in world space through the owner's mesh-to-world matrix?
// Node boxes first, then for a leaf its triangle's bounding box, its plane and nine edge
// axes (each world axis crossed with each edge); the first leaf in child order that no axis
// separates gives the push-out along its normal.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The two routines' frame handlers and catch slots are not known
// here: each runs under a host guard that appends its name text when an exception passes,
// and the funclet entries stay untranslated (nothing reaches them). The node walk's frame
// is laid out here (its own layout is not known); return addresses are chosen inside each
// routine.
#include "guest/engine/meshes/geometry_math.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x60ec0, box_reset);
GUEST_EXTERN(0x82970, plane_from_point_normal);
GUEST_EXTERN(0xebcc0, matrix4x4_transform_point);
GUEST_EXTERN(0xfc670, point_in_box);
GUEST_EXTERN(0xfc710, plane_transform_by_matrix);
GUEST_EXTERN(0xfcdb0, plane_offset_by_extent);
GUEST_EXTERN(0xfd190, extent_projected_radius);
GUEST_EXTERN(0xfd430, box_transform_by_matrix);
GUEST_EXTERN(0xfd5f0, collision_tree_point_check_node);

namespace guest {
namespace {
using namespace geometry;
constexpr uint32_t kNodeCheckName = 0x252ea8, kMeshCheckName = 0x252ee0;
constexpr uint32_t kReverseFactor = 0x23120c;  // f32: reverses the X edge axis (Y and Z take -1.0)
constexpr uint32_t kElementConstructor = 0x13b430;  // leaves each corner as it is

// The node walk's frame. Arguments above ebp: the result, L and E (three floats each by
// value), M, the mesh and the node. Locals below ebp: the grown node box B and the
// triangle's box T (28 bytes each), the corners V (three vectors), the plane P, the edge D,
// its side S, the edge axis before and after its normalisation, the up vector of the Z
// axis, the edge plane of the Z axis, the pushed-out plane Q and the copy that the reversal
// hands back. esi = the node; in the edge loop edi = i and ebx = the address of V[i].
constexpr uint32_t kArgResult = 8, kArgLocation = 12, kArgExtent = 24, kArgMatrix = 36, kArgMesh = 40,
                   kArgNode = 44;
constexpr uint32_t kGrown = 28, kTriangleBox = 56, kCorners = 92, kPlane = 108, kEdge = 120, kSide = 132,
                   kCrossed = 144, kAxis = 156, kUp = 168, kEdgePlane = 184, kPushed = 200, kReversedCopy = 212;
constexpr uint32_t kNodeLocals = 212;

uint32_t Local(GuestContext* ctx, uint32_t below) { return ctx->ebp - below; }
uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }

// box.min -= E, box.max += E, each stored as f32.
void GrowByExtent(GuestContext* ctx, uint32_t box) {
    const uint32_t e = ctx->ebp + kArgExtent;
    for (uint32_t o = 0; o < 12; o += 4) {
        StoreF32(box + o, F32At(box + o) - F32At(e + o));
        StoreF32(box + kBoxMax + o, F32At(box + kBoxMax + o) + F32At(e + o));
    }
}

// st0 of extent_projected_radius(P's normal, E), both by value.
double ProjectedRadius(GuestContext* ctx, uint32_t return_address) {
    const uint32_t n = Local(ctx, kPlane), e = ctx->ebp + kArgExtent;
    CallCdecl(ctx, return_address, extent_projected_radius, Read32(n), Read32(n + 4), Read32(n + 8), Read32(e),
              Read32(e + 4), Read32(e + 8));
    return FpuPop(ctx);
}
// N . L - P.w, signed.
double PlaneDistance(GuestContext* ctx) {
    return Dot(Local(ctx, kPlane), ctx->ebp + kArgLocation) - F32At(Local(ctx, kPlane) + 12);
}

// D = V[j] - V[i] and S = N x D for the edge i in edi (V[i] at ebx).
void EdgeAndSide(GuestContext* ctx) {
    const uint32_t vj = Local(ctx, kCorners) + kCornerBytes * ((ctx->edi + 1) % 3), vi = ctx->ebx;
    const uint32_t d = Local(ctx, kEdge);
    Store3(d, F32At(vj) - F32At(vi), F32At(vj + 4) - F32At(vi + 4), F32At(vj + 8) - F32At(vi + 8));
    Cross(Local(ctx, kSide), Local(ctx, kPlane), d);
}

// Q = the plane (the normal's three words, w) pushed out by E (plane_offset_by_extent, whose
// arguments the caller removes); then whether A . L - Q.w is above the sign reference
// (separated).
bool PushedPlaneSeparates(GuestContext* ctx, uint32_t return_address, uint32_t normal, uint32_t w_word) {
    const uint32_t a = Local(ctx, kAxis), e = ctx->ebp + kArgExtent, q = Local(ctx, kPushed);
    PushArgs(ctx, Read32(normal), Read32(normal + 4), Read32(normal + 8), w_word, Read32(e), Read32(e + 4),
             Read32(e + 8));
    ctx->ecx = q;
    Call(ctx, return_address, plane_offset_by_extent);
    ctx->esp += 28;
    return Dot(a, ctx->ebp + kArgLocation) - F32At(q + 12) > F32At(kSignReference);
}
bool AxisPointsAgainstSide(GuestContext* ctx) {
    return Dot(Local(ctx, kAxis), Local(ctx, kSide)) < F32At(kSignReference);
}
void ReverseByMinusOne(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, vector3_mul_scalar_assign, Local(ctx, kAxis), Local(ctx, kReversedCopy),
                 kMinusOneWord);
}

// The X axis (1, c, c) crossed with D, written out; reversed by the image's factor.
bool XAxisSeparates(GuestContext* ctx) {
    const double c = F32At(kSignReference);
    const uint32_t d = Local(ctx, kEdge), a = Local(ctx, kAxis);
    Store3(Local(ctx, kCrossed), c * F32At(d + 8) - c * F32At(d + 4), c * F32At(d) - F32At(d + 8),
           F32At(d + 4) - c * F32At(d));
    CallThiscall(ctx, 0xfd94e, vector3_normal_unchecked, Local(ctx, kCrossed), a);
    if (AxisPointsAgainstSide(ctx)) {
        const double k = F32At(kReverseFactor);
        Store3(a, F32At(a) * k, F32At(a + 4) * k, F32At(a + 8) * k);
    }
    return PushedPlaneSeparates(ctx, 0xfd9de, a, F32Word(Dot(a, ctx->ebx)));
}
// The Y axis (c, 1, c) crossed with D, written out; reversed by -1.0.
bool YAxisSeparates(GuestContext* ctx) {
    const double c = F32At(kSignReference);
    const uint32_t d = Local(ctx, kEdge), a = Local(ctx, kAxis);
    Store3(Local(ctx, kCrossed), F32At(d + 8) - c * F32At(d + 4), c * F32At(d) - c * F32At(d + 8),
           c * F32At(d + 4) - F32At(d));
    CallThiscall(ctx, 0xfda4a, vector3_normal_unchecked, Local(ctx, kCrossed), a);
    if (AxisPointsAgainstSide(ctx)) ReverseByMinusOne(ctx, 0xfda67);
    return PushedPlaneSeparates(ctx, 0xfdae8, a, F32Word(Dot(a, ctx->ebx)));
}
// The Z axis: vector3_cross of (0, 0, 1.0) with D; reversed by -1.0; its plane through V[i]
// made by plane_from_point_normal.
bool ZAxisSeparates(GuestContext* ctx) {
    const uint32_t up = Local(ctx, kUp), a = Local(ctx, kAxis), plane = Local(ctx, kEdgePlane);
    Write32(up, 0);
    Write32(up + 4, 0);
    Write32(up + 8, kOneWord);
    CallThiscall(ctx, 0xfdb4a, vector3_cross, up, Local(ctx, kCrossed), Local(ctx, kEdge));
    CallThiscall(ctx, 0xfdb58, vector3_normal_unchecked, Local(ctx, kCrossed), a);
    if (AxisPointsAgainstSide(ctx)) ReverseByMinusOne(ctx, 0xfdb77);
    CallThiscall(ctx, 0xfdb9e, plane_from_point_normal, plane, Read32(ctx->ebx), Read32(ctx->ebx + 4),
                 Read32(ctx->ebx + 8), a);
    return PushedPlaneSeparates(ctx, 0xfdbc7, plane, Read32(plane + 12));
}

// cdecl (result, L, E, M, mesh, node), 40 bytes: eax = 1 on a hit. Entry 1 (0xfdb2f) is the Z
// axis of the edge in edi, with the frame, the guard and the registers of the edge loop.
void PointCheckNodeBody(GuestContext* ctx, int entry) {
    if (entry == 0 && WalkTooDeep(Arg(ctx, 8))) {
        ctx->eax = 0;
        return;
    }
    CollisionWalkLevel level;
    if (entry == 1) goto z_axis;
    FramePointerEnter(ctx, kNodeLocals);
    HostGuardEnter(ctx, kNodeCheckName);
    ctx->esi = ArgWord(ctx, kArgNode);
    // The node's box through M, grown by E.
    CallThiscall(ctx, 0xfd62b, box_transform_by_matrix, ctx->esi + kNodeBox, Local(ctx, kGrown),
                 ArgWord(ctx, kArgMatrix));
    GrowByExtent(ctx, Local(ctx, kGrown));
    CallCdecl(ctx, 0xfd6a0, point_in_box, ctx->ebp + kArgLocation, Local(ctx, kGrown));
    if (ctx->eax == 0) goto done;
    if (S32(Read32(ctx->esi + kNodeChildCount)) > 0) {
        // The first child that reports a hit ends the walk of this node.
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kNodeChildCount)); ++ctx->edi) {
            const uint32_t index = Read32(Read32(ctx->esi + kNodeChildren) + 4 * ctx->edi);
            const uint32_t mesh = ArgWord(ctx, kArgMesh), l = ctx->ebp + kArgLocation, e = ctx->ebp + kArgExtent;
            if (!ChildIndexInTree(mesh, index)) continue;
            CallCdecl(ctx, 0xfd704, collision_tree_point_check_node, ArgWord(ctx, kArgResult), Read32(l),
                      Read32(l + 4), Read32(l + 8), Read32(e), Read32(e + 4), Read32(e + 8),
                      ArgWord(ctx, kArgMatrix), mesh, TreeNode(mesh, index));
            if (ctx->eax != 0) {
                ctx->eax = 1;
                goto done;
            }
            YieldCheck(ctx);
        }
        ctx->eax = 0;
        goto done;
    }
    // A leaf: the triangle's corners through M and their box, grown by E.
    CallStdcall(ctx, 0xfd73a, guest_vector_ctor_iterator, Local(ctx, kCorners), kCornerBytes, 3u,
                kElementConstructor);
    for (uint32_t k = 0, ret = 0xfd74f; k < 3; ++k, ret += 0x13)
        CallThiscall(ctx, ret, matrix4x4_transform_point, ArgWord(ctx, kArgMatrix),
                     Local(ctx, kCorners) + kCornerBytes * k, ctx->esi + kNodeCorners + kCornerBytes * k);
    CallThiscall(ctx, 0xfd783, box_reset, Local(ctx, kTriangleBox), 0u);
    for (uint32_t k = 0, ret = 0xfd78f; k < 3; ++k, ret += 0xc)
        CallThiscall(ctx, ret, box_add_point, Local(ctx, kTriangleBox), Local(ctx, kCorners) + kCornerBytes * k);
    GrowByExtent(ctx, Local(ctx, kTriangleBox));
    CallCdecl(ctx, 0xfd822, point_in_box, ctx->ebp + kArgLocation, Local(ctx, kTriangleBox));
    if (ctx->eax == 0) goto done;
    // The triangle's plane: touching it (radius equal to the distance) is no overlap.
    CallThiscall(ctx, 0xfd836, plane_transform_by_matrix, ctx->esi + kNodePlane, Local(ctx, kPlane),
                 ArgWord(ctx, kArgMatrix));
    {
        const double distance = SignAbs(PlaneDistance(ctx));
        if (ProjectedRadius(ctx, 0xfd866) <= distance) {
            ctx->eax = 0;
            goto done;
        }
    }
    for (ctx->edi = 0; ctx->edi < 3; ++ctx->edi) {
        ctx->ebx = Local(ctx, kCorners) + kCornerBytes * ctx->edi;
        EdgeAndSide(ctx);
        if (XAxisSeparates(ctx) || YAxisSeparates(ctx)) goto separated;
    z_axis:
        if (ZAxisSeparates(ctx)) goto separated;
        YieldCheck(ctx);
    }
    {
        // No axis separates: the box goes along N until its near face touches the plane.
        const double r = ProjectedRadius(ctx, 0xfdc5e), distance = PlaneDistance(ctx);
        const uint32_t result = ArgWord(ctx, kArgResult), n = Local(ctx, kPlane), l = ctx->ebp + kArgLocation;
        CopyWords(result + kResultNormal, n, 3);
        Store3(result + kResultLocation, F32At(l) + F32At(n) * (r - distance),
               F32At(l + 4) + F32At(n + 4) * (r - distance), F32At(l + 8) + F32At(n + 8) * (r - distance));
        ctx->eax = 1;
        goto done;
    }
separated:
    ctx->eax = 0;
done:
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
}
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::geometry;

GUEST_FUNCTION(0xfd5f0, collision_tree_point_check_node) {
    PointCheckNodeBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0xfdb2f, collision_tree_point_check_node_fdb2f) {
    PointCheckNodeBody(ctx, 1);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xfdce3, collision_tree_point_check_node_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfdd00, collision_tree_point_check_node_unwind_funclet);

// this-call (result, owner, location, extent (three floats each by value), a word not read),
// ret 36: eax = 0 on a hit (the result's actor and primitive set, time and item kept), else
// 1; an empty tree is logged with the owner's path name. Local: the owner's matrix (64
// bytes); esi = this, edi = the result.
GUEST_FUNCTION(0xfdd30, collision_mesh_point_check) {
    constexpr uint32_t kLocals = 64;
    CheckMethodEnter(ctx, kLocals, kMeshCheckName);
    const uint32_t matrix = LocalsOfMethod(ctx), args = matrix + kLocals + 4;
    const uint32_t owner = Read32(args + 4), l = args + 8, e = args + 20;
    ctx->edi = Read32(args);
    if (Read32(ctx->esi + kMeshNodeCount) == 0) {
        LogEmptyTree(ctx, owner, 0xfdd6c, 0xfdd7d);
    } else {
        CallThiscall(ctx, 0xfdd9a, VirtualTarget(owner, kMeshToWorldSlot), owner, matrix);
        CallCdecl(ctx, 0xfdddd, collision_tree_point_check_node, ctx->edi, Read32(l), Read32(l + 4), Read32(l + 8),
                  Read32(e), Read32(e + 4), Read32(e + 8), matrix, ctx->esi, Read32(ctx->esi + kMeshNodes));
        CheckMethodAnswer(ctx, owner);
    }
    CheckMethodLeave(ctx, kLocals);
    return Ret(ctx, 36);
}
GUEST_UNTRANSLATED_ENTRY(0xfde10, collision_mesh_point_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfde24, collision_mesh_point_check_unwind_funclet);

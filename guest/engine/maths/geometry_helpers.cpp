// The geometry module's vector, plane, box and matrix helpers: the two tolerance
// comparisons, the plane of three points, a direction, a plane and a box through a matrix,
// the point in a box, an extent's projected radius and a plane pushed out by it, the
// segment against a box and the line-check context; and an actor's coordinate frame and
// the world bounds of a local box (two virtual methods that differ only in what they pop).
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores (a local, an f32 argument, a result). The routines' own frame
// layouts are not known: their locals lie in frames laid out here (said at each routine),
// and the return addresses are chosen inside each routine.
#include "guest/engine/meshes/geometry_math.h"

GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be30, vector3_mul_scalar);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x2deb0, matrix4_copy);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0xebbf0, matrix4x4_transform_vec4);

namespace guest {
namespace {
using namespace geometry;
constexpr uint32_t kNearTolerance = 0x2311c4;   // f32: VectorNearlyEqual's (shared with other engine code)
constexpr uint32_t kNearToleranceB = 0x252e88;  // f32: VectorNearlyEqual_b's
constexpr uint32_t kHitMargin = 0x246a64;       // f32: the box's growth in the segment test's last test
// Actor and object fields.
constexpr uint32_t kActorLocation = 620, kActorRotation = 632, kActorScale = 824, kActorAxisScale = 828,
                   kActorOffset = 840;
constexpr uint32_t kObjectBox = 40;
// The scale record of coords48_apply_axis: three scales, the shear value and the shear axis byte.
constexpr uint32_t kScaleShear = 12, kScaleShearAxis = 16, kScaleRecordBytes = 20;

// cdecl (A, B): eax = 0 at the first component whose difference (its sign-test magnitude)
// is above the tolerance, else 1; a NaN difference is not above it.
void NearlyEqualBody(GuestContext* ctx, uint32_t tolerance) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    ctx->eax = 1;
    for (uint32_t c = 0; c < 12; c += 4) {
        if (SignAbs(F32At(a + c) - F32At(b + c)) > F32At(tolerance)) {
            ctx->eax = 0;
            return;
        }
    }
}

// The segment test's answer. t_x and t_y are f32 locals, t_z stays in double; `scaled` and
// `hit` are the locals of D t and S + D t.
uint32_t SegmentBoxAnswer(GuestContext* ctx, uint32_t box, uint32_t s, uint32_t d, uint32_t r, uint32_t tx,
                          uint32_t ty, uint32_t scaled, uint32_t hit) {
    bool inside = true;
    double tz = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t o = 4 * k;
        const double sk = F32At(s + o), low = F32At(box + o), high = F32At(box + kBoxMax + o);
        const double dk = F32At(d + o), zero = F32At(kSignReference);
        double t;
        if (sk < low) {
            if (dk <= zero) return 0;  // moving away from the slab, or along it
            t = (low - sk) * F32At(r + o);
            inside = false;
        } else if (!(sk > high)) {  // in the slab (an unordered start counts as in it)
            if (k < 2) {
                t = 0.0;
            } else {
                if (inside) return 1;
                t = zero;
            }
        } else {
            if (dk >= zero) return 0;
            t = (high - sk) * F32At(r + o);
            inside = false;
        }
        if (k == 0) StoreF32(tx, t);
        if (k == 1) StoreF32(ty, t);
        if (k == 2) tz = t;
    }
    double t = tz;
    if (!(F32At(ty) < t)) t = F32At(ty);
    if (!(F32At(tx) < t)) t = F32At(tx);
    if (!(t >= F32At(kSignReference))) return 0;
    if (!(t <= F32At(kUnitConstant))) return 0;
    CallThiscall(ctx, 0xfd3a1, vector3_mul_scalar, d, scaled, F32Word(t));
    CallThiscall(ctx, 0xfd3b2, vector3_add, scaled, hit, s);
    const double margin = F32At(kHitMargin);
    for (uint32_t o = 0; o < 12; o += 4) {
        const double h = F32At(hit + o);
        if (!(F32At(box + o) - margin < h && h < F32At(box + kBoxMax + o) + margin)) return 0;
    }
    return 1;
}

}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::geometry;

// ---- tolerance comparisons ----

// cdecl (A, B): eax = 1 when every component differs by at most the tolerance.
GUEST_FUNCTION(0xfce00, VectorNearlyEqual_b) {
    NearlyEqualBody(ctx, kNearToleranceB);
    return Ret(ctx);
}
GUEST_FUNCTION(0xfce80, VectorNearlyEqual) {
    NearlyEqualBody(ctx, kNearTolerance);
    return Ret(ctx);
}

// ---- planes, points and directions ----

// this-call (A, B, C, three floats each by value), ret 36: eax = this. Locals: E2, E1, N,
// the second cross product and U (12 bytes each); esi = this.
GUEST_FUNCTION(0xfc550, plane_from_three_points) {
    constexpr uint32_t kLocals = 60;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t e2 = ctx->esp + 4, e1 = e2 + 12, n = e1 + 12, n2 = n + 12, u = n2 + 12;
    const uint32_t a = ctx->esp + 4 + kLocals + 4, b = a + 12, c = b + 12;
    Store3(e2, F32At(c) - F32At(a), F32At(c + 4) - F32At(a + 4), F32At(c + 8) - F32At(a + 8));
    Store3(e1, F32At(b) - F32At(a), F32At(b + 4) - F32At(a + 4), F32At(b + 8) - F32At(a + 8));
    Cross(n, e1, e2);
    CallThiscall(ctx, 0xfc5e1, vector3_length_normalize, n, ctx->esi);
    Cross(n2, e1, e2);
    CallThiscall(ctx, 0xfc63d, vector3_length_normalize, n2, u);
    StoreF32(ctx->esi + 12, (F32At(u + 4) * F32At(a + 4) + F32At(u + 8) * F32At(a + 8)) + F32At(u) * F32At(a));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 36);
}

// cdecl (P, box): eax = 1 when P lies in the box, faces included; a NaN coordinate is
// outside. The valid byte is not read.
GUEST_FUNCTION(0xfc670, point_in_box) {
    const uint32_t p = Arg(ctx, 0), box = Arg(ctx, 1);
    ctx->eax = 1;
    for (uint32_t c = 0; c < 12; c += 4) {
        const double v = F32At(p + c);
        if (!(v >= F32At(box + c)) || !(v <= F32At(box + kBoxMax + c))) {
            ctx->eax = 0;
            break;
        }
    }
    return Ret(ctx);
}

namespace guest {
namespace {
// this-call (out, V) on a Matrix4, ret 8: eax = out (four floats), the product of the local
// (V.x, V.y, V.z, 0.0) at [esp] below the arguments. Entry 1 (0xfc6ed): V.z in st0 and the
// local's address pushed; ecx = the matrix.
void TransformDirectionBody(GuestContext* ctx, int entry) {
    constexpr uint32_t kLocal = 16;
    uint32_t local = 0;
    if (entry == 1) goto store_z;
    ctx->esp -= kLocal;
    Write32(ctx->esp + 4, Read32(Stack(ctx, kLocal + 8) + 4));
    FldF32(ctx, Stack(ctx, kLocal + 8) + 8);
    Push(ctx, ctx->esp);
store_z:
    local = Stack(ctx, 0);
    FstpF32(ctx, local + 8);
    Push(ctx, Stack(ctx, 4 + kLocal + 4));  // out
    Write32(local, Read32(Stack(ctx, 8 + kLocal + 8)));
    Write32(local + 12, 0);
    // tree-check calling-convention: the transform pops its two arguments itself (ret 8); the
    // 16 bytes released after it are the local four-vector
    Call(ctx, 0xfc706, matrix4x4_transform_vec4);
    ctx->esp += kLocal;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xfc6d0, matrix4x4_transform_direction) {
    TransformDirectionBody(ctx, 0);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0xfc6ed, matrix4x4_transform_direction_fc6ed) {
    TransformDirectionBody(ctx, 1);
    return Ret(ctx, 8);
}

// this-call (out, M) on a plane, ret 8: eax = out. Locals: the two inputs and their products
// (16 bytes each) and U (12); esi = the plane.
GUEST_FUNCTION(0xfc710, plane_transform_by_matrix) {
    constexpr uint32_t kLocals = 76;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t direction = ctx->esp + 4, moved_direction = direction + 16, point = moved_direction + 16,
                   moved_point = point + 16, u = moved_point + 16;
    const uint32_t out = Stack(ctx, 4 + kLocals + 4), m = Stack(ctx, 4 + kLocals + 8);
    CopyWords(direction, ctx->esi, 3);
    Write32(direction + 12, 0);
    CallThiscall(ctx, 0xfc73c, matrix4x4_transform_vec4, m, moved_direction, direction);
    const double w = F32At(ctx->esi + 12);
    Store3(point, F32At(ctx->esi) * w, F32At(ctx->esi + 4) * w, F32At(ctx->esi + 8) * w);
    Write32(point + 12, kOneWord);
    CallThiscall(ctx, 0xfc77b, matrix4x4_transform_vec4, m, moved_point, point);
    CallThiscall(ctx, 0xfc78c, vector3_length_normalize, moved_direction, u);
    CopyWords(out, u, 3);
    StoreF32(out + 12, (F32At(u + 4) * F32At(moved_point + 4) + F32At(u + 8) * F32At(moved_point + 8)) +
                           F32At(u) * F32At(moved_point));
    ctx->eax = out;
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 8);
}

// ecx = out, (plane P, vector E, by value), plain ret (the caller removes the 28 bytes):
// out = P's normal with w = P.w + |P.normal . E|; eax = out.
GUEST_FUNCTION(0xfcdb0, plane_offset_by_extent) {
    const uint32_t p = ctx->esp + 4, e = ctx->esp + 20;
    const double d = (F32At(p + 4) * F32At(e + 4) + F32At(p + 8) * F32At(e + 8)) + F32At(p) * F32At(e);
    CopyWords(ctx->ecx, p, 3);
    StoreF32(ctx->ecx + 12, F32At(p + 12) + SignAbs(d));
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// cdecl (N, E, by value): st0 = |N.z E.z| + |N.y E.y| + |N.x E.x|, unrounded.
GUEST_FUNCTION(0xfd190, extent_projected_radius) {
    const uint32_t n = ctx->esp + 4, e = ctx->esp + 16;
    const double a = SignAbs(F32At(n) * F32At(e)), b = SignAbs(F32At(n + 4) * F32At(e + 4)),
                 c = SignAbs(F32At(n + 8) * F32At(e + 8));
    FpuPush(ctx, (c + b) + a);
    return Ret(ctx);
}

// ---- boxes and segments ----

// this-call (out, M) on a box, ret 8: eax = out, the box around the box's eight corners as
// points through M (x outermost, z innermost, min before max). Locals: the box (28 bytes),
// the corner and its product (16 each); esi = the source, edi = M.
GUEST_FUNCTION(0xfd430, box_transform_by_matrix) {
    constexpr uint32_t kLocals = 60;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 8 + kLocals + 8);
    const uint32_t box = ctx->esp + 8, corner = box + 28, moved = corner + 16;
    for (uint32_t o = 0; o < 24; o += 4) Write32(box + o, 0);
    Write8(box + kBoxValid, 0);
    Write32(corner + 12, kOneWord);
    for (uint32_t x : {0u, kBoxMax}) {
        for (uint32_t y : {4u, kBoxMax + 4}) {
            for (uint32_t z : {8u, kBoxMax + 8}) {
                Write32(corner, Read32(ctx->esi + x));
                Write32(corner + 4, Read32(ctx->esi + y));
                Write32(corner + 8, Read32(ctx->esi + z));
                CallThiscall(ctx, 0xfd4c2, matrix4x4_transform_vec4, ctx->edi, moved, corner);
                CallThiscall(ctx, 0xfd4cf, box_add_point, box, moved);
                YieldCheck(ctx);
            }
        }
    }
    ctx->eax = Stack(ctx, 8 + kLocals + 4);
    CopyWords(ctx->eax, box, kBoxWords);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 8);
}

// cdecl (box B, start S, end (not read), delta D, reciprocal delta R): eax = 1 when the
// segment meets B (grown by the image's margin in the last test), by slabs, with an early 1
// for a start inside B. Locals: t_x, t_y (4 bytes each), D t and the hit point (12 each).
GUEST_FUNCTION(0xfd1e0, segment_box_test) {
    constexpr uint32_t kLocals = 32;
    ctx->esp -= kLocals;
    const uint32_t tx = ctx->esp, ty = tx + 4, scaled = ty + 4, hit = scaled + 12;
    ctx->eax = SegmentBoxAnswer(ctx, Stack(ctx, kLocals + 4), Stack(ctx, kLocals + 8), Stack(ctx, kLocals + 16),
                                Stack(ctx, kLocals + 20), tx, ty, scaled, hit);
    ctx->esp += kLocals;
    return Ret(ctx);
}

// this-call (M, start, end, extent, owner) on a LineCheckContext, ret 20: eax = this. The
// reciprocals are not guarded: a zero delta component gives an infinity. esi = this.
GUEST_FUNCTION(0xfccf0, line_check_context_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t m = Stack(ctx, 8), start = Stack(ctx, 12), end = Stack(ctx, 16), extent = Stack(ctx, 20),
                   owner = Stack(ctx, 24);
    CallThiscall(ctx, 0xfcd05, matrix4_copy, ctx->esi, m);
    CopyWords(ctx->esi + kContextStart, start, 3);
    CopyWords(ctx->esi + kContextEnd, end, 3);
    const uint32_t s = ctx->esi + kContextStart, e = ctx->esi + kContextEnd, d = ctx->esi + kContextDelta;
    Store3(d, F32At(e) - F32At(s), F32At(e + 4) - F32At(s + 4), F32At(e + 8) - F32At(s + 8));
    CallThiscall(ctx, 0xfcd4a, vector3_length_normalize, d, ctx->esi + kContextDirection);
    const double k = F32At(kUnitConstant);
    Store3(ctx->esi + kContextReciprocal, k / F32At(d), k / F32At(d + 4), k / F32At(d + 8));
    CopyWords(ctx->esi + kContextExtent, extent, 3);
    Write32(ctx->esi + kContextOwner, owner);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

// ---- an actor's frame and a local box's world bounds ----

// stdcall (out, actor), ret 8: eax = out, the frame of the actor's location, rotation,
// scale and offset. Locals: V (the negated offset, 12 bytes), the scale record (20) and the
// frames F, F2 and F3 (48 each); esi = the actor.
GUEST_FUNCTION(0xfc970, actor_coords_frame_build) {
    constexpr uint32_t kLocals = 12 + kScaleRecordBytes + 3 * 48;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 4 + kLocals + 8);
    const uint32_t out = Stack(ctx, 4 + kLocals + 4);
    const uint32_t v = ctx->esp + 4, scale = v + 12, f = scale + kScaleRecordBytes, f2 = f + 48, f3 = f2 + 48;
    const double s = F32At(ctx->esi + kActorScale);
    for (uint32_t o = 0; o < 12; o += 4) {
        StoreF32(v + o, -F32At(ctx->esi + kActorOffset + o));
        StoreF32(scale + o, s * F32At(ctx->esi + kActorAxisScale + o));
    }
    Write32(scale + kScaleShear, 0);
    Write8(scale + kScaleShearAxis, 0);
    CopyWords(f, kIdentityFrame, 12);
    for (uint32_t o = 0; o < 12; o += 4) StoreF32(f + o, F32At(kIdentityFrame + o) - F32At(ctx->esi + kActorLocation + o));
    CopyWords(f2, f, 12);
    CallThiscall(ctx, 0xfca3b, coords48_rotate_yaw_pitch_roll, f2, ctx->esi + kActorRotation);
    CopyWords(f3, ctx->eax, 12);
    CallThiscall(ctx, 0xfca6e, coords48_apply_axis, f3, scale);
    CopyWords(f, ctx->eax, 12);
    for (uint32_t o = 0; o < 12; o += 4) StoreF32(f + o, F32At(f + o) - F32At(v + o));
    CopyWords(out, f, 12);
    ctx->eax = out;
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The two box methods' body: this-call (out, owner) on an object with a local box at +40;
// eax = out. Locals: the owner's matrix (64 bytes) and the grown box (28); esi = this. The
// return addresses lie at the same offsets from each method's entry.
void LocalBoxWorldBoundsBody(GuestContext* ctx, uint32_t entry) {
    constexpr uint32_t kLocals = 92;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t matrix = ctx->esp + 4, grown = matrix + 64;
    const uint32_t out = Stack(ctx, 4 + kLocals + 4), owner = Stack(ctx, 4 + kLocals + 8);
    CallThiscall(ctx, entry + 0x1b, VirtualTarget(owner, kMeshToWorldSlot), owner, matrix);
    const uint32_t to_world = ctx->eax;  // the matrix the owner hands back
    CallThiscall(ctx, entry + 0x2f, box_expanded_by, ctx->esi + kObjectBox, grown, kOneWord);
    CallThiscall(ctx, entry + 0x3d, box_transform_by_matrix, grown, out, to_world);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
}
}  // namespace
}  // namespace guest

// The two read the same (out, owner); the first pops both, the second only out, as the
// virtual slots that hold them expect.
GUEST_FUNCTION(0xfd550, local_box_world_bounds) {
    LocalBoxWorldBoundsBody(ctx, 0xfd550);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0xfd5a0, local_box_world_bounds_b) {
    LocalBoxWorldBoundsBody(ctx, 0xfd5a0);
    return Ret(ctx, 4);
}

// The decal native: a square of the placing actor's texture laid on what a short forward
// trace hits: an actor2944 (a horizontal square in its holder object), the level geometry
// (the BSP surface hit, spread over neighbouring surfaces of a similar orientation) or an
// actor with a collision mesh (the hit triangle's plane, the mesh nodes that sample traces
// find, the corners taken through the actor's world-to-mesh matrix).
// The native runs under the host guard (its handler and catch slots are not given); the
// calls' return addresses are chosen inside the routine: the set-up and the actor2944
// branch before the BSP branch's secondary entry, the BSP branch behind it, the mesh branch
// behind the mesh branch's secondary entries.
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1bfd0, vector3_is_nearly_zero_f);
GUEST_EXTERN(0x1cb40, vector3_random_unit);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x94890, class_get_actor2944);
GUEST_EXTERN(0x50050, class_get_actor1848);
GUEST_EXTERN(0x4ffc0, class_get_actor2044);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0xebd70, object52_d_create);
GUEST_EXTERN(0x78790, object52_d_construct);
GUEST_EXTERN(0xebdc0, dyn_array_insert_zero_filled);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x93aa0, line_plane_intersection_point_normal);
GUEST_EXTERN(0xf0290, bsp_node_recursive_walk);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0xf30a0, bsp_surface_quad_nodes);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1bec0, vector3_sub_assign);
GUEST_EXTERN(0xf0a90, dyn_array_find_dword);
GUEST_EXTERN(0xebcc0, matrix4x4_transform_point);

namespace guest {
namespace {
// Actor fields.
constexpr uint32_t kOwner = 460, kWorldActor = 504, kLevel = 508, kZone = 540, kLocation = 620, kRotation = 632,
                   kTexture = 764, kCollisionMesh = 776, kScale = 824, kHolder = 924, kCollisionBits = 996,
                   kSpreadCount = 1080, kSurfaceList = 1088, kActorList = 1100, kMeshActorList = 1112;
constexpr uint32_t kLevelSwitchHolder = 56, kLevelSwitchObject = 64, kSwitchWord = 76, kLevelModel = 140;
constexpr uint32_t kZoneFlags = 1200, kZoneRefusesQuads = 0x02;
constexpr uint32_t kTextureWidth = 52;
constexpr uint32_t kLevelLineCheckSlot = 48, kModelLineCheckSlot = 23, kWorldToMeshSlot = 42;
constexpr uint32_t kTraceFlags = 6;

// The holder object and the quad record.
constexpr uint32_t kHolderBytes = 52, kHolderList = 40;
constexpr uint32_t kRecordBytes = 88, kCorner0 = 0, kCorner1 = 12, kCorner2 = 24, kCorner3 = 36, kRecordActor = 48,
                   kRecordNodes = 52, kRecordRotation = 64;

// The collision result record.
constexpr uint32_t kHitActor = 4, kHitLocation = 8, kHitNormal = 20, kHitItem = 40;

// The level model: nodes, normals, base points, surfaces; a surface's fields; the mesh's nodes.
constexpr uint32_t kModelNodes = 88, kModelVectors = 120, kModelPoints = 136, kModelSurfaces = 152;
constexpr uint32_t kNodeBytes = 72, kNodeSurface = 28, kSurfaceBytes = 64;
constexpr uint32_t kSurfaceTexture = 0, kSurfaceFlags = 4, kSurfaceBase = 8, kSurfaceNormal = 12,
                   kSurfaceOwner = 36, kSurfaceQuads = 40;
constexpr uint32_t kFirstSurfaceRefused = 0x680, kNeighbourRefused = 0x600;
constexpr uint32_t kMeshNodes = 172, kMeshNodeBytes = 96, kMeshNodeCorner = 56;

// Game data.
constexpr uint32_t kFacingFactor = 0x23120c, kZero = 0x22a038, kRadiusFactor = 0x22f334, kBaseTolerance = 0x2456ec,
                   kCosineFloor = 0x245010, kCellOffset = 0x22f438, kOne = 0x22f1d4;
constexpr uint32_t kLogDevice = 0x296190, kNoTextureText = 0x2526b8, kNameText = 0x252688;
constexpr uint32_t kWorldActorExpression = 0x252680, kLevelExpression = 0x252670, kSourceFile = 0x251c0c;
constexpr uint32_t kOneBits = 0x3F800000, kMinusFiftyBits = 0xC2480000;

// The native's locals.
constexpr uint32_t kDistance = 0, kDirection = 4, kDir = 16, kEnd = 28, kHit = 40, kUp = 84, kTemp = 96, kW = 108,
                   kS = 120, kPoint = 132, kFallback = 144, kOff = 156, kEdge1 = 168, kEdge2 = 180, kSample = 192,
                   kStart = 204, kEnd2 = 216, kTemp2 = 228, kNormal0 = 240, kMatrix = 252, kIndex = 316,
                   kValue = 320, kSelf = 324, kFrame = 328, kResult = 332, kRecord = 336, kMesh = 340, kI = 344,
                   kJ = 348, kScanList = 352, kScanIndex = 356, kLocals = 360;

// Return addresses: entry + 0x10 + 6k; the BSP branch's calls lie behind 0xf5230, the mesh
// branch's behind 0xf6174 (its sample's node append returns to 0xf6174 itself).
constexpr uint32_t kBspCalls = 460, kMeshCalls = 1110;

struct Quad {
    RecordNative n;
    uint32_t random;   // the Direction was drawn at random
    uint32_t model;    // the level's model
};

uint32_t L(const Quad& q, uint32_t offset) { return q.n.locals + offset; }
void Vec(uint32_t to, double x, double y, double z) {
    WriteF32(to, static_cast<float>(x));
    WriteF32(to + 4, static_cast<float>(y));
    WriteF32(to + 8, static_cast<float>(z));
}
double Dot(uint32_t a, uint32_t b) {
    return static_cast<double>(ReadF32(a)) * ReadF32(b) + static_cast<double>(ReadF32(a + 4)) * ReadF32(b + 4) +
           static_cast<double>(ReadF32(a + 8)) * ReadF32(b + 8);
}
// A value left in ST(0) by a callee.
double PopResult(GuestContext* ctx) { return FpuPop(ctx); }

// The record a new quad of A's texture goes into: inserted before the
// first record of the same texture, else appended.
uint32_t HolderListInsert(GuestContext* ctx, const Quad& q, uint32_t list, uint32_t k) {
    const uint32_t texture = Read32(q.n.object + kTexture);
    for (uint32_t i = 0; S32(i) < S32(Read32(list + 4)); ++i) {
        const uint32_t record = Read32(list) + kRecordBytes * i;
        if (Read32(Read32(record + kRecordActor) + kTexture) == texture) {
            CallThiscall(ctx, q.n.At(k), dyn_array_insert_zero_filled, list, i, 1u, kRecordBytes);
            return Read32(list) + kRecordBytes * i;
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, q.n.At(k + 1), dyn_array_add_zeroed, list, kRecordBytes, 1u, 0u);
    return Read32(list) + kRecordBytes * ctx->eax;
}

// The distance from the square's centre to its corners.
double QuadRadius(GuestContext* ctx, const Quad& q, uint32_t k) {
    const double w = static_cast<double>(S32(Read32(Read32(q.n.object + kTexture) + kTextureWidth)));
    const double s = ReadF32(q.n.object + kScale);
    CallCdecl(ctx, q.n.At(k), math_sqrt, F32Word(w * w * s * s * ReadF32(kRadiusFactor)));
    return PopResult(ctx);
}

// How the square construction forms t · M: the actor2944 branch inline over the zero
// constant; the surface and mesh branches through the scalar product routine, summing z, y, x.
enum class Projection { kUpward, kPlane };

// W = Direction - (Direction · M) · M into `to`.
void Project(GuestContext* ctx, const Quad& q, Projection form, uint32_t m, uint32_t to, uint32_t k) {
    const uint32_t d = L(q, kDirection);
    if (form == Projection::kUpward) {
        const double c0 = ReadF32(kZero);
        const double t = (static_cast<double>(ReadF32(d)) + ReadF32(d + 4)) * c0 + ReadF32(d + 8);
        // tree-check f32-rounding-unstored: the subtracted vector (t · c0, t · c0, t), its products stored as f32
        Vec(to, ReadF32(d) - static_cast<double>(static_cast<float>(t * c0)),
            // tree-check f32-rounding-unstored: the subtracted vector (t · c0, t · c0, t), its products stored as f32
            ReadF32(d + 4) - static_cast<double>(static_cast<float>(t * c0)),
            // tree-check f32-rounding-unstored: the subtracted vector (t · c0, t · c0, t), stored as f32
            ReadF32(d + 8) - static_cast<double>(static_cast<float>(t)));
        return;
    }
    const double t = static_cast<double>(ReadF32(d + 8)) * ReadF32(m + 8) +
                     static_cast<double>(ReadF32(d + 4)) * ReadF32(m + 4) + static_cast<double>(ReadF32(d)) * ReadF32(m);
    CallCdecl(ctx, q.n.At(k), vector3_scalar_mul, L(q, kTemp2), F32Word(t), m);
    CallThiscall(ctx, q.n.At(k + 1), vector3_sub, d, to, L(q, kTemp2));
}

// The four corners of the square of radius r about C on the plane of
// normal M, oriented by the Direction (or the fallback F when the projected Direction is
// nearly zero, or the random vector alone). Uses return slots k .. k + 15.
void BuildSquare(GuestContext* ctx, const Quad& q, Projection form, uint32_t m, uint32_t c, uint32_t f, double r,
                 uint32_t record, uint32_t k) {
    const uint32_t w = L(q, kW), s = L(q, kS);
    bool along_sides = false;
    if (q.random == 0) {
        Project(ctx, q, form, m, w, k);
        CallThiscall(ctx, q.n.At(k + 2), vector3_is_nearly_zero, w);
        if (ctx->eax == 0) {
            CallThiscall(ctx, q.n.At(k + 3), vector3_cross, w, s, m);
            CallThiscall(ctx, q.n.At(k + 4), vector3_safe_normal, w);
            CallThiscall(ctx, q.n.At(k + 5), vector3_safe_normal, s);
            Vec(record + kCorner0, static_cast<double>(ReadF32(w)) + ReadF32(s),
                static_cast<double>(ReadF32(w + 4)) + ReadF32(s + 4), static_cast<double>(ReadF32(w + 8)) + ReadF32(s + 8));
            Vec(record + kCorner1, static_cast<double>(ReadF32(w)) - ReadF32(s),
                static_cast<double>(ReadF32(w + 4)) - ReadF32(s + 4), static_cast<double>(ReadF32(w + 8)) - ReadF32(s + 8));
            along_sides = true;
        } else {
            CopyVector(L(q, kDirection), f);
        }
    }
    if (!along_sides) {
        Project(ctx, q, form, m, record + kCorner0, k + 6);
        CallThiscall(ctx, q.n.At(k + 8), vector3_cross, record + kCorner0, record + kCorner1, m);
    }
    CallThiscall(ctx, q.n.At(k + 9), vector3_safe_normal, record + kCorner0);
    CallThiscall(ctx, q.n.At(k + 10), vector3_safe_normal, record + kCorner1);
    CallThiscall(ctx, q.n.At(k + 11), vector3_mul_scalar_assign, record + kCorner0, L(q, kTemp), F32Word(r));
    CallThiscall(ctx, q.n.At(k + 12), vector3_mul_scalar_assign, record + kCorner1, L(q, kTemp), F32Word(r));
    for (uint32_t i = 0; i < 12; i += 4) {
        WriteF32(record + kCorner2 + i, -ReadF32(record + kCorner0 + i));
        WriteF32(record + kCorner3 + i, -ReadF32(record + kCorner1 + i));
    }
    for (uint32_t corner = 0; corner < 48; corner += 12)
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(record + corner + i, static_cast<double>(ReadF32(record + corner + i)) + ReadF32(c + i));
}

// The target's holder object, made on demand with the target as its outer; 0 when the
// allocation failed (stored at +924 as the game does).
uint32_t TargetHolder(GuestContext* ctx, const Quad& q, uint32_t target, uint32_t k) {
    uint32_t holder = Read32(target + kHolder);
    if (holder != 0) return holder;
    CallCdecl(ctx, q.n.At(k), object52_d_create, kHolderBytes, target, 0u, 0u);
    holder = 0;
    if (ctx->eax != 0) {
        CallThiscall(ctx, q.n.At(k + 1), object52_d_construct, ctx->eax);
        holder = ctx->eax;
    }
    Write32(target + kHolder, holder);
    return holder;
}

// The actor2944 branch: one horizontal square about the hit location.
void ActorBranch(GuestContext* ctx, Quad& q, uint32_t target) {
    const uint32_t holder = TargetHolder(ctx, q, target, 40);
    if (holder == 0) return;   // the game would write through address 40: result 0, no list touched
    const uint32_t record = HolderListInsert(ctx, q, holder + kHolderList, 42);
    Write32(L(q, kValue), target);
    CallThiscall(ctx, q.n.At(44), dyn_array_add_item_4, q.n.object + kActorList, L(q, kValue));
    Write32(record + kRecordActor, q.n.object);
    const double r = QuadRadius(ctx, q, 45);
    // The upward normal: the zero constant for x and y, 1.0 for z; the fallback (1, 0, 0).
    const uint32_t up = L(q, kUp), fallback = L(q, kFallback);
    Write32(up, Read32(kZero));
    Write32(up + 4, Read32(kZero));
    Write32(up + 8, kOneBits);
    Write32(fallback, kOneBits);
    Write32(fallback + 4, Read32(kZero));
    Write32(fallback + 8, Read32(kZero));
    BuildSquare(ctx, q, Projection::kUpward, up, L(q, kHit + kHitLocation), fallback, r, record, 46);
    Write32(q.n.result, Read32(q.n.object + kTexture));
}

uint32_t Surface(const Quad& q, uint32_t index) { return Read32(q.model + kModelSurfaces) + kSurfaceBytes * index; }
uint32_t SurfacePoint(const Quad& q, uint32_t surface) {
    return Read32(q.model + kModelPoints) + 12 * Read32(surface + kSurfaceBase);
}
uint32_t SurfaceNormal(const Quad& q, uint32_t surface) {
    return Read32(q.model + kModelVectors) + 12 * Read32(surface + kSurfaceNormal);
}
uint32_t NodeSurface(const Quad& q, uint32_t node) {
    return Surface(q, Read32(Read32(q.model + kModelNodes) + kNodeBytes * node + kNodeSurface));
}

// The point where the line through p1 and p2 meets the surface's plane.
void PlanePoint(GuestContext* ctx, const Quad& q, uint32_t out, uint32_t p1, uint32_t p2, uint32_t origin,
                uint32_t normal, uint32_t k) {
    CallCdecl(ctx, q.n.At(k), line_plane_intersection_point_normal, out, p1, p2, origin, normal);
}
// The surface of the first node of the coplanar chain from `node` whose polygon holds the point.
int32_t SurfaceUnder(GuestContext* ctx, const Quad& q, uint32_t node, uint32_t point, uint32_t k) {
    Push(ctx, 0);
    PushVector(ctx, point);
    Push(ctx, node);
    Push(ctx, q.model);
    Call(ctx, q.n.At(k), bsp_node_recursive_walk);
    ctx->esp += 24;
    return S32(ctx->eax);
}
double Length(GuestContext* ctx, const Quad& q, uint32_t v, uint32_t k) {
    ctx->ecx = v;
    Call(ctx, q.n.At(k), vector3_length);
    return PopResult(ctx);
}
double Abs(GuestContext* ctx, const Quad& q, double x, uint32_t k) {
    CallCdecl(ctx, q.n.At(k), float_abs, F32Word(x));
    return PopResult(ctx);
}
// The line check of `checker` (slot 23) from Start to End2 with the owner given; true on a hit.
bool SampleHits(GuestContext* ctx, const Quad& q, uint32_t checker, uint32_t owner, uint32_t k) {
    Push(ctx, kTraceFlags);
    for (int i = 0; i < 3; ++i) Push(ctx, 0);
    PushVector(ctx, L(q, kStart));
    PushVector(ctx, L(q, kEnd2));
    PushArgs(ctx, L(q, kHit), owner);
    ctx->ecx = checker;
    Call(ctx, q.n.At(k), VirtualTarget(checker, kModelLineCheckSlot));
    return ctx->eax == 0 && Read32(L(q, kHit + kHitItem)) != 0xFFFFFFFFu;
}
// Off = -50 · the unit normal; Edge1 = corner1 - corner0, Edge2 = corner3 - corner0.
void SampleFrame(GuestContext* ctx, const Quad& q, uint32_t normal, uint32_t record, uint32_t k) {
    const double length = Length(ctx, q, normal, k);
    CallThiscall(ctx, q.n.At(k + 1), vector3_divide_scalar, normal, L(q, kTemp), F32Word(length));
    CallCdecl(ctx, q.n.At(k + 2), vector3_scalar_mul, L(q, kOff), kMinusFiftyBits, L(q, kTemp));
    CallThiscall(ctx, q.n.At(k + 3), vector3_sub, record + kCorner1, L(q, kEdge1), record + kCorner0);
    CallThiscall(ctx, q.n.At(k + 4), vector3_sub, record + kCorner3, L(q, kEdge2), record + kCorner0);
}
// Start = P - Off, End2 = P + Off.
void SampleSegment(const Quad& q) {
    for (uint32_t i = 0; i < 12; i += 4) {
        const double p = ReadF32(L(q, kSample) + i), off = ReadF32(L(q, kOff) + i);
        WriteF32(L(q, kStart) + i, static_cast<float>(p - off));
        WriteF32(L(q, kEnd2) + i, static_cast<float>(p + off));
    }
}
double CellFraction(uint32_t cell, const Quad& q) {
    return (static_cast<double>(S32(cell)) + ReadF64(kCellOffset)) /
           static_cast<double>(S32(Read32(q.n.object + kSpreadCount)));
}
bool SpreadContinues(uint32_t index, const Quad& q) { return S32(index) < S32(Read32(q.n.object + kSpreadCount)); }

// The BSP branch: the surface under the hit point, then the spread over its neighbours.
void SurfaceBranch(GuestContext* ctx, Quad& q) {
    constexpr uint32_t k = kBspCalls;
    const uint32_t a = q.n.object, hit = L(q, kHit), location = a + kLocation, end = L(q, kEnd);
    const uint32_t first = NodeSurface(q, Read32(hit + kHitItem));
    PlanePoint(ctx, q, L(q, kPoint), location, end, SurfacePoint(q, first), SurfaceNormal(q, first), k);
    const int32_t n = SurfaceUnder(ctx, q, Read32(hit + kHitItem), L(q, kPoint), k + 1);
    if (n == -1) return;
    const uint32_t surface = Surface(q, static_cast<uint32_t>(n)), base = SurfacePoint(q, surface),
                   normal = SurfaceNormal(q, surface), centre = L(q, kPoint);
    PlanePoint(ctx, q, centre, location, end, base, normal, k + 2);
    CallThiscall(ctx, q.n.At(k + 3), coords48_from_rotator, a + kRotation, L(q, kTemp));
    if (Dot(L(q, kTemp), normal) == ReadF32(kZero)) return;   // a facing parallel to the surface
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(L(q, kFallback) + i, static_cast<double>(ReadF32(base + i)) - ReadF32(centre + i));
    const double off_plane = Abs(ctx, q, Dot(L(q, kFallback), normal), k + 4);
    if (off_plane > ReadF32(kBaseTolerance)) return;
    if ((Read32(surface + kSurfaceFlags) & kFirstSurfaceRefused) != 0) return;
    const uint32_t record = HolderListInsert(ctx, q, surface + kSurfaceQuads, k + 5);
    Write32(record + kRecordActor, a);
    Write32(L(q, kValue), static_cast<uint32_t>(n));
    CallThiscall(ctx, q.n.At(k + 7), dyn_array_add_item_4, a + kSurfaceList, L(q, kValue));
    const uint32_t owner = Read32(surface + kSurfaceOwner);
    if (owner != 0) {
        Call(ctx, q.n.At(k + 8), class_get_actor2044);
        CallThiscall(ctx, q.n.At(k + 9), class_is_a, owner, ctx->eax);
        if (ctx->eax != 0) {
            CopyVector(record + kRecordRotation, owner + kRotation);
            CallThiscall(ctx, q.n.At(k + 10), actor_set_base, a, Read32(a + kOwner), 1u);
        }
    }
    const double r = QuadRadius(ctx, q, k + 11);
    BuildSquare(ctx, q, Projection::kPlane, normal, centre, L(q, kFallback), r, record, k + 12);
    CallCdecl(ctx, q.n.At(k + 28), bsp_surface_quad_nodes, q.model, surface, record, record + kRecordNodes);
    SampleFrame(ctx, q, normal, record, k + 29);
    for (uint32_t i = 0; SpreadContinues(i, q); ++i) {
        for (uint32_t j = 0; SpreadContinues(j, q); ++j) {
            const double v = CellFraction(i, q), u = CellFraction(j, q);
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(L(q, kSample) + c, static_cast<double>(ReadF32(record + c)) + ReadF32(L(q, kEdge1) + c) * v +
                                                ReadF32(L(q, kEdge2) + c) * u);
            SampleSegment(q);
            if (!SampleHits(ctx, q, q.model, 0, k + 34)) continue;
            const uint32_t s1 = NodeSurface(q, Read32(hit + kHitItem));
            PlanePoint(ctx, q, L(q, kPoint), L(q, kStart), L(q, kEnd2), SurfacePoint(q, s1), SurfaceNormal(q, s1),
                       k + 35);
            const int32_t m = SurfaceUnder(ctx, q, Read32(hit + kHitItem), L(q, kPoint), k + 36);
            if (m == -1) continue;
            const uint32_t s2 = Surface(q, static_cast<uint32_t>(m)), b2 = SurfacePoint(q, s2),
                           n2 = SurfaceNormal(q, s2);
            Write32(L(q, kValue), static_cast<uint32_t>(m));
            CallThiscall(ctx, q.n.At(k + 37), dyn_array_find_dword, a + kSurfaceList, L(q, kValue), L(q, kIndex));
            if (ctx->eax != 0 || (Read32(s2 + kSurfaceFlags) & kNeighbourRefused) != 0) continue;
            const double n2_length = Length(ctx, q, n2, k + 38);
            const double lengths = n2_length * Length(ctx, q, normal, k + 39);
            const double magnitude = Abs(ctx, q, Dot(n2, normal) / lengths, k + 40);
            if (!(magnitude > ReadF64(kCosineFloor)) && magnitude == magnitude) continue;   // a NaN passes
            const uint32_t copy = HolderListInsert(ctx, q, s2 + kSurfaceQuads, k + 41);
            Write32(copy + kRecordActor, a);
            CallThiscall(ctx, q.n.At(k + 43), dyn_array_add_item_4, a + kSurfaceList, L(q, kValue));
            const double g = static_cast<double>(ReadF32(kOne)) / (Dot(n2, normal) / lengths);
            for (uint32_t corner = 0; corner < 48; corner += 12) {
                const uint32_t ck = record + corner, along = L(q, kW), across = L(q, kS), qk = L(q, kEnd2),
                               rk = L(q, kStart), d = L(q, kTemp2);
                for (uint32_t c = 0; c < 12; c += 4) {
                    WriteF32(along + c, static_cast<double>(ReadF32(ck + c)) - ReadF32(normal + c));
                    WriteF32(across + c, static_cast<double>(ReadF32(ck + c)) - ReadF32(n2 + c));
                }
                PlanePoint(ctx, q, qk, along, ck, b2, n2, k + 44);
                PlanePoint(ctx, q, rk, across, ck, b2, n2, k + 45);
                CallThiscall(ctx, q.n.At(k + 46), vector3_sub, ck, L(q, kTemp), qk);
                // tree-check f32-rounding-unstored: a = vector3_length(Ck - Q) · g, stored as f32
                const float len_a = static_cast<float>(Length(ctx, q, L(q, kTemp), k + 47) * g);
                CallThiscall(ctx, q.n.At(k + 48), vector3_sub, ck, L(q, kTemp), rk);
                // tree-check f32-rounding-unstored: b = vector3_length(Ck - Rk) · g, stored as f32
                const float len_b = static_cast<float>(Length(ctx, q, L(q, kTemp), k + 49) * g);
                CallThiscall(ctx, q.n.At(k + 50), vector3_sub, rk, d, qk);
                CallThiscall(ctx, q.n.At(k + 51), vector3_safe_normal, d);
                const double shift = static_cast<double>(len_a) - len_b;
                for (uint32_t c = 0; c < 12; c += 4)
                    WriteF32(copy + corner + c, static_cast<float>(ReadF32(rk + c) - ReadF32(d + c) * shift));
            }
            CallCdecl(ctx, q.n.At(k + 52), bsp_surface_quad_nodes, q.model, s2, copy, copy + kRecordNodes);
            for (uint32_t corner = 0; corner < 48; corner += 12)
                CallThiscall(ctx, q.n.At(k + 53), vector3_sub_assign, copy + corner, L(q, kTemp), b2);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    for (uint32_t corner = 0; corner < 48; corner += 12)
        CallThiscall(ctx, q.n.At(k + 54), vector3_sub_assign, record + corner, L(q, kTemp), base);
    Write32(q.n.result, Read32(surface + kSurfaceTexture));
}

void MeshSampling(GuestContext* ctx, Quad& q, int entry);

// The collision-mesh branch: the square on the hit triangle's plane, the tree nodes that
// sample traces over it find, the corners through the target's world-to-mesh matrix.
void MeshBranch(GuestContext* ctx, Quad& q, uint32_t target) {
    constexpr uint32_t k = kMeshCalls;
    const uint32_t a = q.n.object, hit = L(q, kHit);
    if (Read32(target + kCollisionMesh) == 0) return;
    const uint32_t bits = Read32(target + kCollisionBits);
    if ((bits & 1) == 0 || (bits & 0x80) != 0) return;
    // The game lists the target in A.+1112 before it makes the holder, and goes on through a
    // failed allocation to write through address 40; the holder is made first here, so that
    // a failed allocation stops with A's list as it was.
    const uint32_t holder = TargetHolder(ctx, q, target, k);
    if (holder == 0) return;
    Write32(L(q, kValue), target);
    CallThiscall(ctx, q.n.At(k + 2), dyn_array_add_item_4, a + kMeshActorList, L(q, kValue));
    CallThiscall(ctx, q.n.At(k + 3), dyn_array_add_zeroed, holder + kHolderList, kRecordBytes, 1u, 0u);
    const uint32_t record = Read32(holder + kHolderList) + kRecordBytes * ctx->eax;
    const double r = QuadRadius(ctx, q, k + 4);
    const uint32_t node = Read32(Read32(target + kCollisionMesh) + kMeshNodes) + kMeshNodeBytes * Read32(hit + kHitItem);
    CallThiscall(ctx, q.n.At(k + 5), dyn_array_add_item_4, record + kRecordNodes, hit + kHitItem);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(L(q, kFallback) + c,
                 static_cast<double>(ReadF32(node + kMeshNodeCorner + c)) - ReadF32(hit + kHitLocation + c));
    BuildSquare(ctx, q, Projection::kPlane, hit + kHitNormal, hit + kHitLocation, L(q, kFallback), r, record, k + 6);
    Write32(record + kRecordActor, a);
    const uint32_t mesh = Read32(target + kCollisionMesh), n0 = L(q, kNormal0);
    CopyVector(n0, hit + kHitNormal);
    SampleFrame(ctx, q, hit + kHitNormal, record, k + 22);
    Write32(L(q, kSelf), a);
    Write32(L(q, kFrame), q.n.frame);
    Write32(L(q, kResult), q.n.result);
    Write32(L(q, kRecord), record);
    Write32(L(q, kMesh), mesh);
    MeshSampling(ctx, q, 0);
}

// The mesh branch's sampling grid and its end. Everything it keeps lives in the native's
// locals, so the secondary entries (the head of the scan of an older record of A, and the
// inner loop's continuation after the append) enter with esp = the locals and nothing else.
void MeshSampling(GuestContext* ctx, Quad& q, int entry) {
    constexpr uint32_t k = kMeshCalls;
    const uint32_t a = q.n.object, hit = L(q, kHit), record = Read32(L(q, kRecord)), mesh = Read32(L(q, kMesh)),
                   n0 = L(q, kNormal0), i = L(q, kI), j = L(q, kJ), e = L(q, kScanIndex), list = L(q, kScanList);
    if (entry == 1) goto scan_head;
    if (entry == 2) goto next_j;
    Write32(i, 0);
outer_test:
    if (!SpreadContinues(Read32(i), q)) goto done;
    Write32(j, 0);
inner_test:
    if (!SpreadContinues(Read32(j), q)) goto next_i;
    {
        const uint32_t tj = F32Word(CellFraction(Read32(j), q)), ti = F32Word(CellFraction(Read32(i), q));
        CallCdecl(ctx, q.n.At(k + 27), vector3_scalar_mul, L(q, kTemp), ti, L(q, kEdge1));
        CallThiscall(ctx, q.n.At(k + 28), vector3_add, record + kCorner0, L(q, kW), L(q, kTemp));
        CallCdecl(ctx, q.n.At(k + 29), vector3_scalar_mul, L(q, kTemp), tj, L(q, kEdge2));
        CallThiscall(ctx, q.n.At(k + 30), vector3_add, L(q, kW), L(q, kSample), L(q, kTemp));
        SampleSegment(q);
        if (!SampleHits(ctx, q, mesh, Read32(hit + kHitActor), k + 31)) goto next_j;
        const double n0_length = Length(ctx, q, n0, k + 32);
        const double lengths = n0_length * Length(ctx, q, hit + kHitNormal, k + 33);
        const double magnitude = Abs(ctx, q, Dot(hit + kHitNormal, n0) / lengths, k + 34);
        if (!(magnitude > ReadF64(kCosineFloor)) && magnitude == magnitude) goto next_j;   // a NaN passes
        CallThiscall(ctx, q.n.At(k + 35), dyn_array_find_dword, a + kMeshActorList, hit + kHitActor, L(q, kIndex));
        if (ctx->eax == 0) goto next_j;
        const uint32_t other = Read32(Read32(a + kMeshActorList) + 4 * Read32(L(q, kIndex)));
        Write32(list, Read32(other + kHolder) + kHolderList);
        Write32(e, 0);
    }
scan_head:   // 0xf612c: the scan of the hit actor's records for one of A
    if (!(S32(Read32(e)) < S32(Read32(Read32(list) + 4)))) goto next_j;
    {
        const uint32_t older = Read32(Read32(list)) + kRecordBytes * Read32(e);
        if (Read32(older + kRecordActor) == a) {
            CallThiscall(ctx, q.n.At(k + 36), dyn_array_find_dword, older + kRecordNodes, hit + kHitItem, L(q, kValue));
            if (ctx->eax == 0) {
                // The append returns to 0xf6174, where the inner loop goes on.
                CallThiscall(ctx, 0xf6174, dyn_array_add_item_4, record + kRecordNodes, hit + kHitItem);
                goto next_j;
            }
        }
        Write32(e, Read32(e) + 1);
        YieldCheck(ctx);
        goto scan_head;
    }
next_j:
    Write32(j, Read32(j) + 1);
    YieldCheck(ctx);
    goto inner_test;
next_i:
    Write32(i, Read32(i) + 1);
    YieldCheck(ctx);
    goto outer_test;
done:
    const uint32_t mover = Read32(hit + kHitActor), matrix = L(q, kMatrix);
    CallThiscall(ctx, q.n.At(k + 38), VirtualTarget(mover, kWorldToMeshSlot), mover, matrix);
    for (uint32_t corner = 0; corner < 48; corner += 12) {
        CallThiscall(ctx, q.n.At(k + 39), matrix4x4_transform_point, matrix, L(q, kTemp), record + corner);
        CopyVector(record + corner, L(q, kTemp));
    }
    Write32(q.n.result, Read32(a + kTexture));
}

// The native's frame at a secondary entry, from its slots.
Quad QuadFromLocals(GuestContext* ctx) {
    const uint32_t locals = ctx->esp;
    RecordNative n{0xf47a0, Read32(locals + kSelf), Read32(locals + kFrame), Read32(locals + kResult), locals, kLocals,
                   NativeGuard::kPlain};
    return Quad{n, 0, 0};
}

// The set-up: the parameters, the early exits, the forward trace and the dispatch.
void AttachQuad(GuestContext* ctx, Quad& q) {
    const RecordNative& n = q.n;
    const uint32_t a = n.object;
    NativeParam(ctx, n, L(q, kDistance), 0, 0);
    for (uint32_t i = 0; i < 12; i += 4) Write32(L(q, kDirection) + i, 0);
    NativeVectorParam(ctx, n, L(q, kDirection), 1);
    ScriptNativeEndParameters(n.frame);
    Write32(n.result, 0);
    // The level, its switch holder and the zone are read without a test by the game; a
    // missing one ends the native here.
    const uint32_t level = Read32(a + kLevel);
    if (level == 0 || Read32(level + kLevelSwitchHolder) == 0) return;
    const uint32_t switch_object = Read32(Read32(level + kLevelSwitchHolder) + kLevelSwitchObject);
    if (switch_object == 0 || Read32(switch_object + kSwitchWord) == 0) return;
    const uint32_t zone = Read32(a + kZone);
    if (zone == 0 || (Read8(zone + kZoneFlags) & kZoneRefusesQuads) != 0) return;
    if (Read32(a + kTexture) == 0) {
        CallCdecl(ctx, n.At(2), output_device_logf, Read32(kLogDevice), kNoTextureText);
        return;
    }
    const int32_t spread = S32(Read32(a + kSpreadCount));
    Write32(a + kSpreadCount, static_cast<uint32_t>(spread > 4 ? 4 : spread));   // stored back even when unchanged
    if (Read32(a + kWorldActor) == 0)
        CallCdecl(ctx, n.At(3), guest_assert_fail, kWorldActorExpression, kSourceFile, 2706u);
    const uint32_t trace_level = Read32(Read32(a + kWorldActor) + kLevel);
    if (trace_level == 0) CallCdecl(ctx, n.At(4), guest_assert_fail, kLevelExpression, kSourceFile, 2707u);
    q.model = Read32(trace_level + kLevelModel);
    CallThiscall(ctx, n.At(5), check_result_init, L(q, kHit), kOneBits, 0u);
    CallThiscall(ctx, n.At(6), coords48_from_rotator, a + kRotation, L(q, kDir));
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(L(q, kDir) + i, static_cast<double>(ReadF32(L(q, kDir) + i)) * ReadF32(kFacingFactor));
    CallThiscall(ctx, n.At(7), vector3_safe_normal, L(q, kDir));
    CallThiscall(ctx, n.At(8), vector3_mul_scalar_assign, L(q, kDir), L(q, kTemp), Read32(L(q, kDistance)));
    q.random = 0;
    CallThiscall(ctx, n.At(9), vector3_is_nearly_zero_f, L(q, kDirection));
    if (ctx->eax != 0) {
        CallCdecl(ctx, n.At(10), vector3_random_unit, L(q, kDirection));
        q.random = 1;
    }
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(L(q, kEnd) + i, static_cast<double>(ReadF32(a + kLocation + i)) + ReadF32(L(q, kDir) + i));
    // The assertion above returned: the game would call through the vtable of address 0.
    if (trace_level == 0) FailGuestState(ctx, 0xf47a0, "the decal's trace has no level");
    Push(ctx, 0);
    for (int i = 0; i < 3; ++i) Push(ctx, 0);
    PushArgs(ctx, L(q, kHit), 0u, L(q, kEnd), a + kLocation, kTraceFlags);
    ctx->ecx = trace_level;
    Call(ctx, n.At(11), VirtualTarget(trace_level, kLevelLineCheckSlot));
    if (ctx->eax != 0) return;
    const uint32_t target = Read32(L(q, kHit + kHitActor));
    Call(ctx, n.At(12), class_get_actor2944);
    CallThiscall(ctx, n.At(13), class_is_a, target, ctx->eax);
    if (ctx->eax != 0) return ActorBranch(ctx, q, target);
    Call(ctx, n.At(14), class_get_actor1848);
    CallThiscall(ctx, n.At(15), class_is_a, target, ctx->eax);
    if (ctx->eax != 0) return SurfaceBranch(ctx, q);
    MeshBranch(ctx, q, target);
}
}  // namespace
}  // namespace guest

// this-call (frame, result), ret 8: (f32 distance, optional vector direction); the result is
// the texture object of what took the quad (the surface's, or A's own), else 0.
GUEST_FUNCTION(0xf47a0, texture_quad_attach_native) {
    Quad q{NativeEnter(ctx, 0xf47a0, kLocals, NativeGuard::kPlain, kNameText), 0, 0};
    AttachQuad(ctx, q);
    NativeLeave(ctx, q.n);
}
// Begins inside an instruction; its first bytes are not given.
GUEST_UNTRANSLATED_ENTRY(0xf5230, texture_quad_attach_native_f5230);
// esp = the native's locals below its host guard, the mesh branch's state in its slots
// (A, the frame, the result, the record, the mesh, i, j, the scanned list and index).
GUEST_ENTRY(0xf612c, texture_quad_attach_native_f612c) {
    Quad q = QuadFromLocals(ctx);
    MeshSampling(ctx, q, 1);
    NativeLeave(ctx, q.n);
}
GUEST_ENTRY(0xf6174, texture_quad_attach_native_f6174) {
    Quad q = QuadFromLocals(ctx);
    MeshSampling(ctx, q, 2);
    NativeLeave(ctx, q.n);
}
// The guard's catch funclets: the native runs under the host guard, so nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0xf62d8, texture_quad_attach_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf62f5, texture_quad_attach_native_unwind_funclet);

// The hull query of the collision model's box tests: filling the record in its point and
// segment forms, loading one hull's planes and box, the static box's plane test that keeps
// the best contact, the swept box's parametric clip against one plane, and two plane
// routines (a plane through a coordinate frame, the line where two planes meet).
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The frame handler and catch slots of the two-plane routine are not
// known here: it runs under a host guard that appends its name text when an exception
// passes, and its funclet entries stay untranslated (nothing reaches them). Return addresses
// are chosen inside each routine.
#include "guest/engine/collision/bsp_tree.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x10c370, plane_transform_by_coords48);
GUEST_EXTERN(0x10d4d0, hull_query_init);

namespace guest {
namespace {
using namespace bsp;
constexpr uint32_t kIntersectionName = 0x254210;

// this-call (result, model, owner, extent x, y, z, extra mask) as hull_query_init takes it,
// from the caller's own arguments: `args` is the address of its result argument, the extent
// at `extent` and the mask at `mask`.
void InitHead(GuestContext* ctx, uint32_t return_address, uint32_t query, uint32_t args, uint32_t extent,
              uint32_t mask) {
    CallThiscall(ctx, return_address, hull_query_init, query, Read32(args), Read32(args + 4), Read32(args + 8),
                 Read32(extent), Read32(extent + 4), Read32(extent + 8), Read32(mask));
}
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::bsp;

// this-call on the source plane (result, frame), ret 8: eax = result = (n', w - n' . o'),
// n' and o' the normal and the frame's origin along the frame's axes. Local: o' (12 bytes).
GUEST_FUNCTION(0x10c370, plane_transform_by_coords48) {
    const uint32_t source = ctx->ecx, result = Arg(ctx, 0), frame = Arg(ctx, 1);
    const double w = F32At(source + kNodeW);
    ctx->esp -= 12;
    const uint32_t origin = ctx->esp;
    CallCdecl(ctx, 0x10c38b, vector3_transform_direction_by_coords48, frame, source, result);
    CallCdecl(ctx, 0x10c39a, vector3_transform_direction_by_coords48, frame, frame, origin);
    const double dot = F32At(result + 8) * F32At(origin + 8) +
                       (F32At(result + 4) * F32At(origin + 4) + F32At(result) * F32At(origin));
    StoreF32(result + kNodeW, w - dot);
    ctx->esp += 12;
    ctx->eax = result;
    return Ret(ctx, 8);
}

// this-call on the query (node), ret 4: the planes of the node's hull list (at most 64,
// through the owner's frame when there is an owner, reversed by bit 30) with their sign
// codes, and the six box words after the list.
GUEST_FUNCTION(0x10c3e0, hull_query_load_planes) {
    const uint32_t query = ctx->ecx, node = Arg(ctx, 0);
    const uint32_t model = Read32(query + kQueryModel), nodes = Read32(model + kModelNodes);
    const uint32_t list = Read32(model + kModelHullIndexList) + 4 * Read32(node + kNodeHullList);
    Write32(query + kQueryList, list);
    Write32(query + kQueryPlaneCount, 0);
    uint32_t count = 0;
    if (Read32(list) != kNoNode) {
        while (count <= 63) {
            const uint32_t entry = Read32(list + 4 * count), slot = query + kQueryPlanes + kPlaneBytes * count;
            CopyWords(slot, Node(nodes, entry & kPlaneIndexMask), 4);
            if (Read32(query + kQueryOwner) != 0)
                CallThiscall(ctx, 0x10c48e, plane_transform_by_coords48, slot, slot, query + kQueryFrame);
            if ((entry & kReversedPlane) != 0)
                for (uint32_t i = 0; i < 4; ++i) StoreF32(slot + 4 * i, -F32At(slot + 4 * i));
            Write32(query + kQueryCodes + 4 * count, SignCode(slot));
            Write32(query + kQueryPlaneCount, ++count);
            if (Read32(list + 4 * count) == kNoNode) break;
            YieldCheck(ctx);
        }
    }
    CopyWords(query + kQueryBox, list + 4 * (count + 1), 6);
    return Ret(ctx, 4);
}

// cdecl (point out, direction out, plane a, plane b): eax = 1 with the line's point and unit
// direction na x nb; 0 with both outputs zero when the normals are (nearly) parallel.
GUEST_FUNCTION(0x10d040, planes_intersection_line) {
    const uint32_t point = Arg(ctx, 0), direction = Arg(ctx, 1), a = Arg(ctx, 2), b = Arg(ctx, 3);
    HostGuardEnter(ctx, kIntersectionName);
    const double ax = F32At(a), ay = F32At(a + 4), az = F32At(a + 8), wa = F32At(a + 12);
    const double bx = F32At(b), by = F32At(b + 4), bz = F32At(b + 8), wb = F32At(b + 12);
    StoreF32(direction, bz * ay - by * az);
    StoreF32(direction + 4, bx * az - ax * bz);
    StoreF32(direction + 8, by * ax - bx * ay);
    const double dx = F32At(direction), dy = F32At(direction + 4), dz = F32At(direction + 8);
    const double dd = dz * dz + (dy * dy + dx * dx);
    if (dd < F32At(kParallelLimit)) {
        for (uint32_t i = 0; i < 12; i += 4) {
            Write32(direction + i, 0);
            Write32(point + i, 0);
        }
        ctx->eax = 0;
    } else {
        // wa (nb x D) + wb (D x na), scaled by c / DD.
        const double scale = F32At(kUnitNumerator) / dd;
        StoreF32(point, (wa * (by * dz - bz * dy) + wb * (dy * az - dz * ay)) * scale);
        StoreF32(point + 4, (wa * (bz * dx - bx * dz) + wb * (dz * ax - dx * az)) * scale);
        StoreF32(point + 8, (wa * (bx * dy - by * dx) + wb * (dx * ay - dy * ax)) * scale);
        CallThiscall(ctx, 0x10d1f1, vector3_safe_normal, direction);
        ctx->eax = 1;
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10d218, planes_intersection_line_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10d22c, planes_intersection_line_unwind_funclet);

// this-call (result, model, owner, extent x, y, z by value, extra mask), ret 28: eax = the
// query: its head, the owner's frame (or the identity frame), the extent, the mask and an
// empty hull box. Local: the owner's frame buffer (48 bytes).
GUEST_FUNCTION(0x10d4d0, hull_query_init) {
    const uint32_t query = ctx->ecx, owner = Arg(ctx, 2);
    CopyWords(query + kQueryResult, ctx->esp + 4, 3);
    CopyWords(query + kQueryExtent, ctx->esp + 16, 3);
    Write32(query + kQueryMask, Arg(ctx, 6));
    if (owner != 0) {
        ctx->esp -= kFrameBytes;
        const uint32_t buffer = ctx->esp;
        CallThiscall(ctx, 0x10d503, VirtualTarget(owner, kOwnerFrameSlot), owner, buffer);
        CopyWords(query + kQueryFrame, ctx->eax, kFrameBytes / 4);
        ctx->esp += kFrameBytes;
    } else {
        CopyWords(query + kQueryFrame, kIdentityFrame, kFrameBytes / 4);
    }
    for (uint32_t i = 0; i < 6; ++i) Write32(query + kQueryBox + 4 * i, 0);
    Write8(query + kQueryBox + kBoxValid, 0);
    ctx->eax = query;
    return Ret(ctx, 28);
}

// this-call (result, model, owner, point x, y, z, extent x, y, z by value, extra mask),
// ret 40: eax = the query in its point form (centre, best distance 100000.0).
GUEST_FUNCTION(0x10d580, hull_query_init_point) {
    const uint32_t query = ctx->ecx, args = ctx->esp + 4;
    InitHead(ctx, 0x10d5b3, query, args, args + 24, args + 36);
    CopyWords(query + kQueryCentre, args + 12, 3);
    Write32(query + kQueryBest, kBestStartWord);
    ctx->eax = query;
    return Ret(ctx, 40);
}

// this-call on the query (plane, item), ret 8: eax = 1 when the box reaches the plane's back
// side (the centre's distance below the box's reach), else 0; a reached plane nearer than
// the best contact so far, with the centre in front, becomes the result's contact.
GUEST_FUNCTION(0x10d5f0, hull_query_test_plane) {
    const uint32_t query = ctx->ecx, plane = Arg(ctx, 0), item = Arg(ctx, 1);
    const double nx = F32At(plane), ny = F32At(plane + 4), nz = F32At(plane + 8), w = F32At(plane + kNodeW);
    const uint32_t e = query + kQueryExtent, p = query + kQueryCentre;
    const double push = (SideAbs(nz * F32At(e + 8)) + SideAbs(ny * F32At(e + 4))) + SideAbs(nx * F32At(e));
    const double px = F32At(p), py = F32At(p + 4), pz = F32At(p + 8);
    const double dist = ((px * nx) + ((nz * pz) + (ny * py))) - w;
    if (dist > F32At(kSideThreshold) && dist < F32At(query + kQueryBest) && dist < push) {
        StoreF32(query + kQueryBest, dist);
        const uint32_t result = Read32(query + kQueryResult);
        const double out = F32At(kContactScale) * (push - dist);
        StoreF32(result + kResultLocation, px + nx * out);
        StoreF32(result + kResultLocation + 4, py + ny * out);
        StoreF32(result + kResultLocation + 8, pz + nz * out);
        CopyWords(result + kResultNormal, plane, 3);
        Write32(result + kResultActor, Read32(query + kQueryOwner));
        Write32(result + kResultPrimitive, Read32(query + kQueryModel));
        Write32(result + kResultItem, item);
        Write32(result + kResultTime, 0);
    }
    ctx->eax = dist < push ? 1 : 0;
    return Ret(ctx, 8);
}

// this-call (result, model, owner, end x, y, z, start x, y, z, extent x, y, z by value,
// extra mask), ret 52: eax = the query in its segment form (E, S, E - S, its length, the hit
// flag 0).
GUEST_FUNCTION(0x10e580, hull_query_init_segment) {
    const uint32_t query = ctx->ecx, args = ctx->esp + 4;
    InitHead(ctx, 0x10e5b9, query, args, args + 36, args + 48);
    CopyWords(query + kQueryEnd, args + 12, 3);
    CopyWords(query + kQueryStart, args + 24, 3);
    for (uint32_t i = 0; i < 12; i += 4)
        StoreF32(query + kQueryDelta + i, F32At(query + kQueryEnd + i) - F32At(query + kQueryStart + i));
    const uint32_t d = query + kQueryDelta;
    const double squared = F32At(d + 8) * F32At(d + 8) + (F32At(d + 4) * F32At(d + 4) + F32At(d) * F32At(d));
    CallCdecl(ctx, 0x10e62f, math_sqrt, F32Word(squared));
    StoreF32(query + kQueryLength, FpuPop(ctx));
    Write32(query + kQueryHit, 0);
    ctx->eax = query;
    return Ret(ctx, 52);
}

// this-call on the query (plane, item not read), ret 8: the path's enter and exit fractions
// narrowed by the plane offset by the box's reach; eax = 1 while the enter fraction is below
// the exit fraction, 0 then or when the path runs parallel wholly in front of the plane.
GUEST_FUNCTION(0x10e660, hull_query_clip_plane) {
    const uint32_t query = ctx->ecx, plane = Arg(ctx, 0);
    const double nx = F32At(plane), ny = F32At(plane + 4), nz = F32At(plane + 8), w = F32At(plane + kNodeW);
    const uint32_t e = query + kQueryExtent, s = query + kQueryStart, end = query + kQueryEnd;
    const double reach = (SideAbs(F32At(e + 8) * nz) + SideAbs(F32At(e + 4) * ny)) + SideAbs(F32At(e) * nx);
    const double ds = ((nx * F32At(s)) + ((F32At(s + 8) * nz) + (F32At(s + 4) * ny))) - w;
    const double de = ((nx * F32At(end)) + ((F32At(end + 8) * nz) + (F32At(end + 4) * ny))) - w;
    const double denom = ds - de;
    double num = ds - reach;
    if (ds > de && !(num < -reach) && num < F32At(kSideThreshold)) num = F32At(kSideThreshold);
    // With denom between the bounds (0 among them) the quotient is not used.
    const double f = num / denom;
    if (denom < F32At(kLeavingBound)) {
        if (f < F32At(query + kQueryExit)) StoreF32(query + kQueryExit, f);
    } else if (denom > F32At(kEnteringBound)) {
        if (f > F32At(query + kQueryEnter)) {
            StoreF32(query + kQueryEnter, f);
            CopyWords(query + kQueryEntryNormal, plane, 3);
        }
    } else if (reach < ds && reach < de) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    ctx->eax = F32At(query + kQueryEnter) < F32At(query + kQueryExit) ? 1 : 0;
    return Ret(ctx, 8);
}

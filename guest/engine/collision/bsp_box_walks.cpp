// The collision model's box walks over the node tree: the static box walk, which tests a
// box against every solid hull it reaches by separating planes (the hull's planes, the six
// faces of its box, edge planes of pairs of hull planes), and the swept box walk, which
// clips a moving box's path against the same planes and records the nearest entry.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The edge construction's vectors (a x n, the scaled and flipped
// edge normal) are stored nowhere in the description until the edge plane is written, so
// they stay in double up to that store. (a x D outlives the square root's call, so the
// guest keeps it in memory at a width the description does not give: a reading, kept
// unrounded.) The frames are laid out here: a plane of 16 bytes and the edge line's point
// and direction (12 bytes each) below the saved registers. Return addresses are chosen
// inside each routine, but for the swept walk's x-axis edge clip. A looping tree ends a
// path as a leaf without a hit (bsp_tree.h). Degenerate edge planes (parallel hull planes,
// an edge along the axis) are not guarded against: their infinities and NaNs go on as in
// the guest.
#include "guest/engine/collision/bsp_tree.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x10c3e0, hull_query_load_planes);
GUEST_EXTERN(0x10d040, planes_intersection_line);
GUEST_EXTERN(0x10d5f0, hull_query_test_plane);
GUEST_EXTERN(0x10d7a0, bsp_box_hull_walk);
GUEST_EXTERN(0x10e660, hull_query_clip_plane);
GUEST_EXTERN(0x10e820, bsp_swept_box_hull_walk);

namespace guest {
namespace {
using namespace bsp;
constexpr uint32_t kOneWord = 0x3F800000, kMinusOneWord = 0xBF800000;  // immediates of the code
constexpr uint32_t kFrameLocals = 40, kLocalPlane = 0, kLocalPoint = 16, kLocalDirection = 28;

// The return addresses of one walk's hull test: the loader, the hull planes' calls, the six
// faces', and per axis x, y, z the line, the square root and the edge plane's call.
struct HullTestReturns {
    GuestFunction per_plane;
    uint32_t load, planes, faces[6], line[3], root[3], edge[3];
};
constexpr HullTestReturns kBoxReturns{hull_query_test_plane, 0x10da80, 0x10dac0,
                                      {0x10db10, 0x10db20, 0x10db30, 0x10db40, 0x10db50, 0x10db60},
                                      {0x10dd60, 0x10dfa0, 0x10e1e0}, {0x10dd90, 0x10dfd0, 0x10e210},
                                      {0x10dde0, 0x10e020, 0x10e260}};
constexpr HullTestReturns kSweptReturns{hull_query_clip_plane, 0x10ea40, 0x10ea90,
                                        {0x10eae0, 0x10eaf0, 0x10eb00, 0x10eb10, 0x10eb20, 0x10eb30},
                                        {0x10efe0, 0x10f150, 0x10f2c0}, {0x10f010, 0x10f180, 0x10f2f0},
                                        {0x10f05e, 0x10f1d0, 0x10f340}};

struct V3 {
    double x, y, z;
};
// The edge construction's dot products (Ej . Ei, E . E, n_i . E, E . Pe): the order of their
// sums is not known; taken as (x + y) + z.
double Dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Load3(uint32_t at) { return {F32At(at), F32At(at + 4), F32At(at + 8)}; }
// a x n for the axis a of index `axis`, 1 in its own component and T in the others, written
// out in full.
V3 AxisCross(uint32_t axis, V3 n) {
    const double t = F32At(kSideThreshold);
    switch (axis) {
        case 0: return {t * n.z - t * n.y, t * n.x - n.z, n.y - t * n.x};
        case 1: return {n.z - t * n.y, t * n.x - t * n.z, t * n.y - n.x};
        default: return {t * n.z - n.y, n.x - t * n.z, t * n.y - t * n.x};
    }
}
// The box's reach along a normal with the extent scaled by k, as the descent takes it.
double ScaledReach(uint32_t query, const PlaneValue& p) {
    const double k = F32At(kExtentScale);
    const uint32_t e = query + kQueryExtent;
    return (SideAbs(p.n[2] * (k * F32At(e + 8))) + SideAbs(p.n[1] * (k * F32At(e + 4)))) +
           SideAbs(p.n[0] * (k * F32At(e)));
}
PlaneValue DescentPlane(uint32_t query, uint32_t node, FrameDotOrder order) {
    return Read32(query + kQueryOwner) != 0 ? PlaneThroughFrame(node, query + kQueryFrame, order) : PlaneAt(node);
}
void WritePlane(uint32_t at, uint32_t x, uint32_t y, uint32_t z, double w) {
    Write32(at, x);
    Write32(at + 4, y);
    Write32(at + 8, z);
    StoreF32(at + kNodeW, w);
}
bool PlanePasses(GuestContext* ctx, const HullTestReturns& r, uint32_t ret, uint32_t query, uint32_t plane,
                 uint32_t item) {
    CallThiscall(ctx, ret, r.per_plane, query, plane, item);
    return ctx->eax != 0;
}

// The hull test of the loaded hull on the query, with the frame's locals at `locals`: false
// as soon as one plane separates (its per-plane routine returned 0), true when none did.
bool HullPlanesPass(GuestContext* ctx, const HullTestReturns& r, uint32_t query, uint32_t locals) {
    const uint32_t count = Read32(query + kQueryPlaneCount), list = Read32(query + kQueryList);
    for (uint32_t t = 0; S32(t) < S32(count); ++t) {
        if (!PlanePasses(ctx, r, r.planes, query, query + kQueryPlanes + kPlaneBytes * t,
                         Read32(list + 4 * t) & ~kReversedPlane))
            return false;
        YieldCheck(ctx);
    }
    const uint32_t plane = locals + kLocalPlane;
    if (Read32(query + kQueryOwner) == 0) {
        // +x and +y sit at max - b, inside the box, unlike +z at max + b.
        const double b = F32At(kFaceMargin);
        const uint32_t min = query + kQueryBox, max = query + kQueryBox + kBoxMax;
        const struct {
            uint32_t x, y, z;
            double w;
        } faces[6] = {{0, 0, kMinusOneWord, b - F32At(min + 8)}, {0, 0, kOneWord, F32At(max + 8) + b},
                      {kMinusOneWord, 0, 0, b - F32At(min)},     {kOneWord, 0, 0, F32At(max) - b},
                      {0, kMinusOneWord, 0, b - F32At(min + 4)}, {0, kOneWord, 0, F32At(max + 4) - b}};
        for (uint32_t f = 0; f < 6; ++f) {
            WritePlane(plane, faces[f].x, faces[f].y, faces[f].z, faces[f].w);
            if (!PlanePasses(ctx, r, r.faces[f], query, plane, kNoNode)) return false;
        }
    }
    if (S32(count) <= 0) return true;
    const uint32_t point = locals + kLocalPoint, direction = locals + kLocalDirection;
    for (uint32_t i = 1; S32(i) < S32(count); ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            const uint32_t pi = query + kQueryPlanes + kPlaneBytes * i, pj = query + kQueryPlanes + kPlaneBytes * j;
            const uint32_t codes = Read32(query + kQueryCodes + 4 * i) | Read32(query + kQueryCodes + 4 * j);
            for (uint32_t axis = 0; axis < 3; ++axis) {
                const uint32_t mask = 3u << (2 * axis);
                if ((codes & mask) != mask) continue;
                const V3 ni = Load3(pi), ei = AxisCross(axis, ni), ej = AxisCross(axis, Load3(pj));
                if (!(Dot3(ej, ei) > F32At(kEdgeCut))) continue;
                CallCdecl(ctx, r.line[axis], planes_intersection_line, point, direction, pi, pj);
                V3 e = AxisCross(axis, Load3(direction));
                CallCdecl(ctx, r.root[axis], math_sqrt, F32Word(Dot3(e, e)));
                const double scale = F32At(kUnitNumerator) / FpuPop(ctx);
                e = {e.x * scale, e.y * scale, e.z * scale};
                if (Dot3(ni, e) < F32At(kSideThreshold)) {
                    const double flip = F32At(kFlipFactor);
                    e = {e.x * flip, e.y * flip, e.z * flip};
                }
                WritePlane(plane, F32Word(e.x), F32Word(e.y), F32Word(e.z), Dot3(e, Load3(point)));
                if (!PlanePasses(ctx, r, r.edge[axis], query, plane, kNoNode)) return false;
            }
            YieldCheck(ctx);
        }
    }
    return true;
}

// this-call on the query (parent, node, state), ret 12: eax = 0 when the box overlaps a
// solid hull of the subtree, else 1. The front side by recursion, the back by iteration.
void BoxWalk(GuestContext* ctx) {
    WalkPathLevel level;
    const uint32_t query = ctx->ecx;
    uint32_t parent = Arg(ctx, 0), index = Arg(ctx, 1), state = Arg(ctx, 2);
    if (index == kNoNode && state != 0) {
        ctx->eax = 1;  // an empty leaf: the query is not read
        return;
    }
    ctx->esp -= kFrameLocals;
    const uint32_t locals = ctx->esp, model = Read32(query + kQueryModel), nodes = Read32(model + kModelNodes);
    const uint32_t p = query + kQueryCentre;
    uint32_t r = 1;
    while (index != kNoNode) {
        if (!StepOnPath(NodeBound(model))) goto done;
        {
            const uint32_t node = Node(nodes, index);
            const PlaneValue plane = DescentPlane(query, node, FrameDotOrder::kZYX);
            const double push = ScaledReach(query, plane);
            const double dist =
                ((F32At(p) * plane.n[0]) + ((F32At(p + 8) * plane.n[2]) + (F32At(p + 4) * plane.n[1]))) - plane.w;
            const bool switching = Switching(node, Read32(query + kQueryMask));
            if (-push < dist) {
                CallThiscall(ctx, 0x10da34, bsp_box_hull_walk, query, index, Child(node, 1),
                             StateForSide(state, 1, switching));
                if (ctx->eax == 0) r = 0;
            }
            parent = index;
            state = StateForSide(state, 0, switching);
            index = Child(node, 0);
            if (dist > push) goto done;
            if (index == kNoNode && state != 0) goto done;
        }
        YieldCheck(ctx);
    }
    // A solid leaf: the hull of its parent, when it has one.
    if (Read32(Node(nodes, parent) + kNodeHullList) != kNoNode) {
        CallThiscall(ctx, kBoxReturns.load, hull_query_load_planes, query, Node(nodes, parent));
        if (HullPlanesPass(ctx, kBoxReturns, query, locals)) r = 0;
    }
done:
    ctx->esp += kFrameLocals;
    ctx->eax = r;
}

// The swept walk's leaf step on parent p with state s: the path clipped against p's hull;
// an entry after f, before the exit and with the exit above T is recorded with `item`.
void SweptLeaf(GuestContext* ctx, uint32_t query, uint32_t nodes, uint32_t p, uint32_t s, uint32_t item,
               uint32_t locals) {
    const uint32_t node = Node(nodes, p);
    if (s != 0 || Read32(node + kNodeHullList) == kNoNode) return;
    const uint32_t result = Read32(query + kQueryResult);
    CallThiscall(ctx, kSweptReturns.load, hull_query_load_planes, query, node);
    Write32(query + kQueryEnter, kEnterStartWord);
    Write32(query + kQueryExit, Read32(result + kResultTime));
    for (uint32_t i = 0; i < 12; i += 4) Write32(query + kQueryEntryNormal + i, 0);
    if (!HullPlanesPass(ctx, kSweptReturns, query, locals)) return;
    const double enter = F32At(query + kQueryEnter), exit = F32At(query + kQueryExit);
    if (enter > F32At(kFlipFactor) && enter < exit && exit > F32At(kSideThreshold)) {
        Write32(result + kResultTime, Read32(query + kQueryEnter));
        CopyWords(result + kResultNormal, query + kQueryEntryNormal, 3);
        Write32(result + kResultActor, Read32(query + kQueryOwner));
        Write32(result + kResultPrimitive, Read32(query + kQueryModel));
        Write32(result + kResultItem, item);
        Write32(query + kQueryHit, 1);
    }
}

// this-call on the query (parent, node, side not read, state), ret 16: the nearest entry of
// the moving box into a solid hull of the subtree, recorded in the result. The start's side
// first by recursion, the other by iteration.
void SweptWalk(GuestContext* ctx) {
    WalkPathLevel level;
    const uint32_t query = ctx->ecx;
    uint32_t parent = Arg(ctx, 0), index = Arg(ctx, 1), state = Arg(ctx, 3), item = kNoNode;
    if (index == kNoNode && state != 0) return;  // an empty leaf: the query is not read
    ctx->esp -= kFrameLocals;
    const uint32_t locals = ctx->esp, model = Read32(query + kQueryModel), nodes = Read32(model + kModelNodes);
    const uint32_t s = query + kQueryStart, e = query + kQueryEnd;
    while (index != kNoNode) {
        if (!StepOnPath(NodeBound(model))) goto done;
        {
            const uint32_t node = Node(nodes, index);
            const PlaneValue n = DescentPlane(query, node, FrameDotOrder::kXZY);
            const double ds = ((F32At(s + 4) * n.n[1] + F32At(s + 8) * n.n[2]) + F32At(s) * n.n[0]) - n.w;
            const double de = ((F32At(e) * n.n[0]) + ((F32At(e + 8) * n.n[2]) + (F32At(e + 4) * n.n[1]))) - n.w;
            const double push = ScaledReach(query, n);
            const bool reach[2] = {ds <= push || de <= push, ds >= -push || de >= -push};
            const uint32_t first = ds < de ? 0 : 1;
            const bool switching = Switching(node, 0);
            if (reach[first])
                CallThiscall(ctx, 0x10e9f0, bsp_swept_box_hull_walk, query, index, Child(node, first), first,
                             StateForSide(state, first, switching));
            if (!reach[1 - first]) goto done;
            item = index;
            parent = index;
            state = StateForSide(state, 1 - first, switching);
            index = Child(node, 1 - first);
        }
        YieldCheck(ctx);
    }
    SweptLeaf(ctx, query, nodes, parent, state, item, locals);
done:
    ctx->esp += kFrameLocals;
}
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x10d7a0, bsp_box_hull_walk) {
    BoxWalk(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x10da39, bsp_box_hull_walk_10da39);
GUEST_UNTRANSLATED_ENTRY(0x10dd00, bsp_box_hull_walk_10dd00);
GUEST_UNTRANSLATED_ENTRY(0x10dd09, bsp_box_hull_walk_10dd09);

GUEST_FUNCTION(0x10e820, bsp_swept_box_hull_walk) {
    SweptWalk(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x10f030, bsp_swept_box_hull_walk_10f030);

// The collision model's node tree: the point lookup (leaf, zone and zone actor of a point),
// the segment clearance test with its recursive walk, and the segment hit walk that finds
// where a segment first enters solid space, seen through an owner's frame.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The guarded routines' frame handlers and catch slots are not
// known here: each runs under a host guard that appends its name text when an exception
// passes, and the funclet entries stay untranslated (nothing reaches them). Return
// addresses are chosen inside each routine. A looping tree ends a path as a leaf without a
// hit (bsp_tree.h).
#include "guest/engine/collision/bsp_tree.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x10c5d0, bsp_line_check_walk);
GUEST_EXTERN(0x10c820, bsp_segment_hit_walk);

namespace guest {
namespace {
using namespace bsp;
constexpr uint32_t kLineCheckName = 0x254180, kFindLeafName = 0x2541b0;
constexpr uint32_t kFallbackExpression = 0x2541d8, kFallbackLine = 653;

// n . p - w in the lookup's order, ((y + z) + x), double.
double LookupDistance(uint32_t node, double x, double y, double z) {
    return (F32At(node + 4) * y + F32At(node + 8) * z + F32At(node) * x) - F32At(node + kNodeW);
}
// n . v - w in the line walk's order, ((z + y) + x), rounded to f32 as the frame keeps it.
float LineDistance(uint32_t node, const float v[3]) {
    return static_cast<float>((v[2] * F32At(node + 8) + v[1] * F32At(node + 4) + v[0] * F32At(node)) -
                              F32At(node + kNodeW));
}
uint32_t SignSide(float d) { return (F32Word(d) >> 31) == 0 ? 1u : 0u; }
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::bsp;

// this-call (result, fallback actor, point x, y, z by value), ret 20: eax = result, which
// receives {zone actor or the fallback, leaf, zone number (a word)}. A point at distance T
// goes to the front, a NaN distance to the back.
GUEST_FUNCTION(0x10cec0, bsp_find_leaf_for_point) {
    const uint32_t model = ctx->ecx, result = Arg(ctx, 0), fallback = Arg(ctx, 1);
    const double px = ReadF32(ctx->esp + 12), py = ReadF32(ctx->esp + 16), pz = ReadF32(ctx->esp + 20);
    HostGuardEnter(ctx, kFindLeafName);
    if (fallback == 0) CallCdecl(ctx, 0x10cef3, guest_assert_fail, kFallbackExpression, kSourceFileText, kFallbackLine);
    uint32_t actor = fallback, leaf = kNoNode, zone = 0;
    if (Read32(model + kModelNodeCount) != 0) {
        const uint32_t nodes = Read32(model + kModelNodes), bound = NodeBound(model);
        uint32_t node = Node(nodes, 0), side = 0;
        for (uint32_t steps = 1;; ++steps) {
            side = LookupDistance(node, px, py, pz) >= F32At(kSideThreshold) ? 1 : 0;
            const uint32_t child = Child(node, side);
            if (child == kNoNode || steps >= bound) break;  // the bound: a looping tree ends here
            node = Node(nodes, child);
            YieldCheck(ctx);
        }
        leaf = Read32(node + kNodeLeaf + 4 * side);
        zone = Read32(model + kModelZoneCount) != 0 ? Read8(node + kNodeZone + side) : 0;
        const uint32_t zone_actor = Read32(model + kModelZones + kZoneBytes * zone + kZoneActor);
        if (zone_actor != 0) actor = zone_actor;
    }
    Write32(result, actor);
    Write32(result + 4, leaf);
    Write32(result + 8, zone);
    HostGuardLeave(ctx);
    ctx->eax = result;
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0x10cf7f, bsp_find_leaf_for_point_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10cf93, bsp_find_leaf_for_point_unwind_funclet);

// cdecl (node, V1 x, y, z, V2 x, y, z, state byte), 32 bytes: the state in al (eax = the
// state word). The piece on V1's side first (recursion), then the rest (iteration); sides
// by the sign bit of the f32 distances.
GUEST_FUNCTION(0x10c5d0, bsp_line_check_walk) {
    WalkPathLevel level;
    uint32_t index = Arg(ctx, 0);
    float v1[3], v2[3];
    for (uint32_t i = 0; i < 3; ++i) {
        v1[i] = ReadF32(ctx->esp + 8 + 4 * i);
        v2[i] = ReadF32(ctx->esp + 20 + 4 * i);
    }
    uint32_t state = Arg(ctx, 7) & 0xFF;
    if (index != kNoNode) state &= 1;  // a single bit from the first node on
    while (index != kNoNode) {
        if (!StepOnPath(line_walk_node_bound)) {
            state = 1;
            break;
        }
        const uint32_t node = Node(Read32(kLineCheckNodes), index);
        // tree-check f32-rounding-unstored: each distance is rounded to a float, the value stored in the frame,
        // and t is computed from the rounded distances
        const float d2 = LineDistance(node, v2), d1 = LineDistance(node, v1);
        const uint32_t s2 = SignSide(d2), s1 = SignSide(d1);
        const bool keep = (Read8(node + kNodeFlags) & 1) != 0;
        if (s1 == s2) {
            if (!keep) state = s1;
            index = Child(node, s1);
        } else {
            const double t = double{d2} / (double{d2} - double{d1});
            float p[3];
            for (uint32_t i = 0; i < 3; ++i) p[i] = static_cast<float>(v2[i] + (double{v1[i]} - v2[i]) * t);
            CallCdecl(ctx, 0x10c6f2, bsp_line_check_walk, Child(node, s1), F32Word(p[0]), F32Word(p[1]),
                      F32Word(p[2]), F32Word(v1[0]), F32Word(v1[1]), F32Word(v1[2]), keep ? state : s1);
            if (Lo8(ctx->eax) == 0) {
                ctx->eax = 0;
                return Ret(ctx);
            }
            for (uint32_t i = 0; i < 3; ++i) v1[i] = p[i];
            if (!keep) state = s2;
            index = Child(node, s2);
        }
        YieldCheck(ctx);
    }
    ctx->eax = state;
    return Ret(ctx);
}

// this-call (first point x, y, z, second point x, y, z by value), ret 24: eax = 1 when the
// segment stays in empty space, 0 when blocked; the whole root state word for an empty tree.
GUEST_FUNCTION(0x10c740, bsp_line_check) {
    const uint32_t model = ctx->ecx;
    uint32_t points[6];
    for (uint32_t i = 0; i < 6; ++i) points[i] = Arg(ctx, i);
    HostGuardEnter(ctx, kLineCheckName);
    Write32(kLineCheckNodes, Read32(model + kModelNodes));
    line_walk_node_bound = NodeBound(model);
    if (Read32(model + kModelNodeCount) == 0) {
        ctx->eax = Read32(model + kModelRootState);
    } else {
        CallCdecl(ctx, 0x10c7a9, bsp_line_check_walk, 0u, points[0], points[1], points[2], points[3], points[4],
                  points[5], Read32(model + kModelRootState) & 0xFF);
        ctx->eax = Lo8(ctx->eax);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_UNTRANSLATED_ENTRY(0x10c7cf, bsp_line_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10c7e3, bsp_line_check_unwind_funclet);

// cdecl (result, model, frame or 0, hit node, node, far x, y, z, near x, y, z, state, extra
// mask), 52 bytes: eax = the final state (0 = a hit written into the result). Near parts
// first (recursion), far parts by iteration; a piece between the two thresholds crosses.
GUEST_FUNCTION(0x10c820, bsp_segment_hit_walk) {
    WalkPathLevel level;
    const uint32_t result = Arg(ctx, 0), model = Arg(ctx, 1), frame = Arg(ctx, 2), extra = Arg(ctx, 12);
    uint32_t hit_node = Arg(ctx, 3), index = Arg(ctx, 4), state = Arg(ctx, 11);
    float far_point[3], near_point[3];
    for (uint32_t i = 0; i < 3; ++i) {
        far_point[i] = ReadF32(ctx->esp + 24 + 4 * i);
        near_point[i] = ReadF32(ctx->esp + 36 + 4 * i);
    }
    const uint32_t nodes = Read32(model + kModelNodes);
    const uint32_t one_side_mask = (extra & 0xCE) | kNeverSwitches, crossing_mask = extra | kNeverSwitches;
    while (index != kNoNode) {
        if (!StepOnPath(NodeBound(model))) {
            ctx->eax = 1;
            return Ret(ctx);
        }
        const uint32_t node = Node(nodes, index);
        const PlaneValue plane = frame != 0 ? PlaneThroughFrame(node, frame, FrameDotOrder::kZYX) : PlaneAt(node);
        // The order of the distance's sums is not known; taken as ((x + y) + z) - w.
        auto distance = [&](const float p[3]) {
            return plane.n[0] * p[0] + plane.n[1] * p[1] + plane.n[2] * p[2] - plane.w;
        };
        // tree-check f32-rounding-unstored: d_near is computed first and rounded to a float
        const double d_near = Rounded(distance(near_point)), d_far = distance(far_point);
        const double front = F32At(kHitFrontThreshold), back = F32At(kHitBackThreshold);
        if (d_near > front && d_far > front) {
            state = StateForSide(state, 1, Switching(node, one_side_mask));
            index = Child(node, 1);
        } else if (d_near < back && d_far < back) {
            state = StateForSide(state, 0, Switching(node, one_side_mask));
            index = Child(node, 0);
        } else {
            // A piece parallel to the plane between the thresholds divides by zero here: the
            // crossing point is not finite, as in the guest.
            const double t = d_near / (d_far - d_near);
            float m[3];
            for (uint32_t i = 0; i < 3; ++i)
                m[i] = static_cast<float>(near_point[i] + (double{near_point[i]} - far_point[i]) * t);
            const uint32_t s = d_near > F32At(kSideThreshold) ? 1 : 0;
            const bool switching = Switching(node, crossing_mask);
            CallCdecl(ctx, 0x10cb8d, bsp_segment_hit_walk, result, model, frame, hit_node, Child(node, s),
                      F32Word(m[0]), F32Word(m[1]), F32Word(m[2]), F32Word(near_point[0]), F32Word(near_point[1]),
                      F32Word(near_point[2]), StateForSide(state, s, switching), extra);
            if (ctx->eax == 0) return Ret(ctx);
            state = StateForSide(state, 1 - s, switching);
            hit_node = index;
            for (uint32_t i = 0; i < 3; ++i) near_point[i] = m[i];
            index = Child(node, 1 - s);
        }
        YieldCheck(ctx);
    }
    if (state != 0) {
        Write32(kEmptySeen, 1);
        ctx->eax = state;
        return Ret(ctx);
    }
    if (Read32(kEmptySeen) == 0 && (extra & 0x10) != 0) {
        ctx->eax = 1;  // solid before the segment was ever in empty space
        return Ret(ctx);
    }
    for (uint32_t i = 0; i < 3; ++i) WriteF32(result + kResultLocation + 4 * i, near_point[i]);
    CopyWords(result + kResultNormal, Node(nodes, hit_node), 3);
    Write32(result + kResultPrimitive, model);
    Write32(result + kResultItem, hit_node);
    ctx->eax = 0;
    return Ret(ctx);
}

// The collision model's checks through its node tree: the point check (a point through the
// owner's frame down to a leaf, or a box through the static box walk), the segment check (a
// line through the hit walk, or a swept box through the swept box walk, the hit time backed
// off, clamped and turned into a location), and the model's bounding boxes seen from an
// owner (the stored box through the owner's frame, or the box of every polygon vertex).
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The four routines' frame handlers and catch slots are not known
// here: each runs under a host guard that appends its name text when an exception passes,
// and the funclet entries stay untranslated (nothing reaches them). Frames are laid out
// here; return addresses are chosen inside each routine.
#include "guest/engine/collision/bsp_tree.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x60ec0, box_reset);
GUEST_EXTERN(0x60f10, box_to_frame_local);
GUEST_EXTERN(0x10c370, plane_transform_by_coords48);
GUEST_EXTERN(0x10c820, bsp_segment_hit_walk);
GUEST_EXTERN(0x10d580, hull_query_init_point);
GUEST_EXTERN(0x10d7a0, bsp_box_hull_walk);
GUEST_EXTERN(0x10e580, hull_query_init_segment);
GUEST_EXTERN(0x10e820, bsp_swept_box_hull_walk);

namespace guest {
namespace {
using namespace bsp;
constexpr uint32_t kBoxName = 0x254238, kExactBoxName = 0x254278, kPointCheckName = 0x2542b8,
                   kSegmentCheckName = 0x2542f4;
constexpr uint32_t kOwnerKeptExpression = 0x2542e0, kOwnerKeptLine = 322;
// The polygon list: its polygons' array (data +40, count +44) of 912-byte polygons with
// their vertices at +48 and the vertex count at +832.
constexpr uint32_t kPolygonData = 40, kPolygonCount = 44, kPolygonBytes = 912, kPolygonVertices = 48,
                   kPolygonVertexCount = 832;
// The checks' frame below the host guard: the query, the owner's frame buffer, a plane,
// the point check's frame copy and a vector.
constexpr uint32_t kLocalQuery = 0, kLocalFrameBuffer = kQueryBytes, kLocalPlane = kLocalFrameBuffer + kFrameBytes,
                   kLocalFrame = kLocalPlane + kPlaneBytes, kLocalVector = kLocalFrame + kFrameBytes,
                   kCheckLocals = kLocalVector + 12;
// The box methods' frame: the owner's frame buffer, a box and a vertex.
constexpr uint32_t kBoxLocalBuffer = 0, kBoxLocalBox = kFrameBytes, kBoxLocalPoint = kBoxLocalBox + kBoxBytes,
                   kBoxLocals = kBoxLocalPoint + 12;

// The owner's frame (its slot 40 filling `buffer`): eax = the frame.
uint32_t OwnerFrame(GuestContext* ctx, uint32_t return_address, uint32_t owner, uint32_t buffer) {
    CallThiscall(ctx, return_address, VirtualTarget(owner, kOwnerFrameSlot), owner, buffer);
    return ctx->eax;
}
// A zero extent: all three components equal T.
bool ZeroExtent(uint32_t extent) {
    const double t = F32At(kSideThreshold);
    return F32At(extent) == t && F32At(extent + 4) == t && F32At(extent + 8) == t;
}
// Below T it becomes T; not below the upper bound (a NaN among them) the bound.
double ClampedTime(double time) {
    if (time < F32At(kSideThreshold)) return F32At(kSideThreshold);
    if (!(time < F32At(kUnitNumerator))) return F32At(kUnitNumerator);
    return time;
}
// The two checks' frame: the `count` stack words after the result and the owner taken into
// `args`, the locals, then the host guard naming the check; eax = the state on leaving.
uint32_t EnterCheck(GuestContext* ctx, uint32_t name_text, uint32_t* args, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) args[i] = Arg(ctx, 2 + i);
    ctx->esp -= kCheckLocals;
    const uint32_t locals = ctx->esp;
    HostGuardEnter(ctx, name_text);
    return locals;
}
void LeaveCheck(GuestContext* ctx, uint32_t state) {
    HostGuardLeave(ctx);
    ctx->esp += kCheckLocals;
    ctx->eax = state;
}
void StoreLocation(uint32_t result, uint32_t start, const double delta[3], double time) {
    for (uint32_t i = 0; i < 3; ++i) StoreF32(result + kResultLocation + 4 * i, F32At(start + 4 * i) + delta[i] * time);
}

// this-call (result box, owner, exact flag or none), the two box methods: the stored box,
// through the owner's frame, or with the flag the box of every polygon vertex so seen.
void ModelBoxForOwner(GuestContext* ctx, bool exact_form) {
    const uint32_t model = ctx->ecx, result = Arg(ctx, 0), owner = Arg(ctx, 1);
    const bool exact = exact_form && Arg(ctx, 2) != 0;
    ctx->esp -= kBoxLocals;
    const uint32_t locals = ctx->esp;
    HostGuardEnter(ctx, exact_form ? kExactBoxName : kBoxName);
    const uint32_t box = locals + kBoxLocalBox, polygons = Read32(model + kModelPolygonList);
    if (owner == 0) {
        CopyWords(result, model + kModelBox, kBoxBytes / 4);
    } else if (!exact_form) {
        const uint32_t frame = OwnerFrame(ctx, 0x10d276, owner, locals + kBoxLocalBuffer);
        CallThiscall(ctx, 0x10d289, box_to_frame_local, model + kModelBox, box, frame);
        CopyWords(result, box, kBoxBytes / 4);
    } else if (exact && polygons != 0) {
        const uint32_t frame = OwnerFrame(ctx, 0x10d320, owner, locals + kBoxLocalBuffer);
        CallThiscall(ctx, 0x10d340, box_reset, box, 0u);
        const uint32_t point = locals + kBoxLocalPoint, data = Read32(polygons + kPolygonData);
        for (uint32_t p = 0; S32(p) < S32(Read32(polygons + kPolygonCount)); ++p) {
            const uint32_t polygon = data + kPolygonBytes * p;
            for (uint32_t v = 0; S32(v) < S32(Read32(polygon + kPolygonVertexCount)); ++v) {
                const uint32_t vertex = polygon + kPolygonVertices + 12 * v;
                const double d[3] = {F32At(vertex) - F32At(frame), F32At(vertex + 4) - F32At(frame + 4),
                                     F32At(vertex + 8) - F32At(frame + 8)};
                for (uint32_t a = 0; a < 3; ++a) {
                    const uint32_t axis = frame + kFrameAxisX + 12 * a;
                    StoreF32(point + 4 * a, (d[0] * F32At(axis) + d[1] * F32At(axis + 4)) + d[2] * F32At(axis + 8));
                }
                CallThiscall(ctx, 0x10d420, box_add_point, box, point);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        CopyWords(result, box, kBoxBytes / 4);
    } else {
        const uint32_t frame = OwnerFrame(ctx, 0x10d45a, owner, locals + kBoxLocalBuffer);
        CallThiscall(ctx, 0x10d470, box_to_frame_local, model + kModelBox, result, frame);
    }
    HostGuardLeave(ctx);
    ctx->esp += kBoxLocals;
    ctx->eax = result;
}
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::bsp;

// this-call (result box, owner or 0), ret 8: eax = result.
GUEST_FUNCTION(0x10d250, model_box_for_owner) {
    ModelBoxForOwner(ctx, false);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x10d29c, model_box_for_owner_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10d2b0, model_box_for_owner_unwind_funclet);

// this-call (result box, owner or 0, exact flag), ret 12: eax = result.
GUEST_FUNCTION(0x10d2f0, model_box_for_owner_exact) {
    ModelBoxForOwner(ctx, true);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x10d49a, model_box_for_owner_exact_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10d4ae, model_box_for_owner_exact_unwind_funclet);

// this-call (result, owner or 0, point x, y, z, extent x, y, z by value, extra mask), ret 36:
// eax = the state (non-zero = clear). A zero extent follows the point through the owner's
// frame to a leaf (item 2 * node + side); another runs the static box walk.
GUEST_FUNCTION(0x10e350, bsp_model_point_check) {
    const uint32_t model = ctx->ecx, result = Arg(ctx, 0), owner = Arg(ctx, 1), mask = Arg(ctx, 8);
    uint32_t args[6];
    const uint32_t locals = EnterCheck(ctx, kPointCheckName, args, 6);
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(result + kResultNormal + 4 * i, 0);
        Write32(result + kResultLocation + 4 * i, args[i]);
    }
    Write32(result + kResultPrimitive, model);
    Write32(result + kResultActor, owner);
    Write32(result + kResultTime, 0);
    uint32_t r = Read32(model + kModelRootState);
    const uint32_t extent = locals + kLocalVector;
    for (uint32_t i = 0; i < 3; ++i) Write32(extent + 4 * i, args[3 + i]);
    if (Read32(model + kModelNodeCount) == 0) {
        // an empty tree: the root state as it is
    } else if (!ZeroExtent(extent)) {
        const uint32_t query = locals + kLocalQuery;
        CallThiscall(ctx, 0x10e3d8, hull_query_init_point, query, result, model, owner, args[0], args[1], args[2],
                     args[3], args[4], args[5], mask);
        CallThiscall(ctx, 0x10e3e4, bsp_box_hull_walk, query, 0u, 0u, r);
        r = ctx->eax;
        if (Read32(result + kResultActor) != owner)
            CallCdecl(ctx, 0x10e402, guest_assert_fail, kOwnerKeptExpression, kSourceFileText, kOwnerKeptLine);
    } else {
        const uint32_t frame = locals + kLocalFrame, plane = locals + kLocalPlane;
        CopyWords(frame, owner != 0 ? OwnerFrame(ctx, 0x10e41a, owner, locals + kLocalFrameBuffer) : kIdentityFrame,
                  kFrameBytes / 4);
        const uint32_t nodes = Read32(model + kModelNodes), bound = NodeBound(model);
        const double px = F32At(result + kResultLocation), py = F32At(result + kResultLocation + 4),
                     pz = F32At(result + kResultLocation + 8);
        for (uint32_t index = 0, steps = 1;; ++steps) {
            const uint32_t node = Node(nodes, index);
            CallThiscall(ctx, 0x10e440, plane_transform_by_coords48, node, plane, frame);
            const double d =
                ((F32At(plane) * px) + ((F32At(plane + 8) * pz) + (F32At(plane + 4) * py))) - F32At(plane + kNodeW);
            const uint32_t side = d > F32At(kSideThreshold) ? 1 : 0;
            r = StateForSide(r, side, Switching(node, 0)) != 0 ? 1 : 0;  // as a flag from here on
            const uint32_t child = Child(node, side);
            // The bound: a looping tree ends here, at the node where its path grew too long.
            if (child == kNoNode || steps >= bound) {
                Write32(result + kResultItem, 2 * index + side);
                break;
            }
            index = child;
            YieldCheck(ctx);
        }
    }
    LeaveCheck(ctx, r);
    return Ret(ctx, 36);
}
GUEST_UNTRANSLATED_ENTRY(0x10e486, bsp_model_point_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10e49a, bsp_model_point_check_unwind_funclet);

// this-call (result, owner or 0, end x, y, z, start x, y, z, extent x, y, z by value, extra
// mask), ret 48: eax = the state (0 = blocked). A zero extent runs the hit walk, another the
// swept box walk; the hit time is backed off along the path, clamped and made a location.
GUEST_FUNCTION(0x10f550, bsp_model_segment_check) {
    const uint32_t model = ctx->ecx, result = Arg(ctx, 0), owner = Arg(ctx, 1), mask = Arg(ctx, 11);
    uint32_t args[9];
    const uint32_t locals = EnterCheck(ctx, kSegmentCheckName, args, 9);
    // The end, start and extent in the frame's vector and plane slots as floats.
    const uint32_t end = locals + kLocalFrame, start = end + 12, extent = end + 24;
    for (uint32_t i = 0; i < 9; ++i) Write32(end + 4 * i, args[i]);
    uint32_t r = Read32(model + kModelRootState);
    if (Read32(model + kModelNodeCount) == 0) {
        // an empty tree: the root state, the result untouched
    } else if (ZeroExtent(extent)) {
        Write32(kEmptySeen, 0);
        const uint32_t frame = owner != 0 ? OwnerFrame(ctx, 0x10f5a0, owner, locals + kLocalFrameBuffer) : 0;
        CallCdecl(ctx, 0x10f5f0, bsp_segment_hit_walk, result, model, frame, 0u, 0u, args[0], args[1], args[2],
                  args[3], args[4], args[5], r, mask);
        r = ctx->eax;
        if (r == 0) {
            const uint32_t delta = locals + kLocalVector;
            for (uint32_t i = 0; i < 12; i += 4) StoreF32(delta + i, F32At(end + i) - F32At(start + i));
            const double d[3] = {F32At(delta), F32At(delta + 4), F32At(delta + 8)};
            const uint32_t l = result + kResultLocation;
            const double squared = d[2] * d[2] + (d[1] * d[1] + d[0] * d[0]);
            // A zero-length path divides by zero here, as in the guest: the time is a NaN,
            // which the clamp takes to the upper bound.
            StoreF32(result + kResultTime, (d[2] * (F32At(l + 8) - F32At(start + 8)) +
                                            ((d[1] * (F32At(l + 4) - F32At(start + 4))) + (d[0] * (F32At(l) - F32At(start))))) /
                                               squared);
            CallCdecl(ctx, 0x10f680, math_sqrt, F32Word(squared));
            const double time = ClampedTime(F32At(result + kResultTime) - F32At(kBackOffNumerator) / FpuPop(ctx));
            StoreF32(result + kResultTime, time);
            Write32(result + kResultActor, owner);
            StoreLocation(result, start, d, F32At(result + kResultTime));
            if (owner != 0) {
                const uint32_t seen = OwnerFrame(ctx, 0x10f760, owner, locals + kLocalFrameBuffer);
                CallThiscall(ctx, 0x10f772, vector3_transform_direction_by_coords48_assign, result + kResultNormal,
                             result + kResultNormal, seen);
            }
        }
    } else {
        Write32(result + kResultTime, kSweptTimeStartWord);
        const uint32_t query = locals + kLocalQuery;
        CallThiscall(ctx, 0x10f800, hull_query_init_segment, query, result, model, owner, args[0], args[1], args[2],
                     args[3], args[4], args[5], args[6], args[7], args[8], mask);
        CallThiscall(ctx, 0x10f812, bsp_swept_box_hull_walk, query, 0u, 0u, 0u, r);
        if (Read32(query + kQueryHit) == 0) {
            r = 1;
        } else {
            double back_off = F32At(kBackOffNumerator) / F32At(query + kQueryLength);
            if (!(back_off < F32At(kFaceMargin))) back_off = F32At(kFaceMargin);
            StoreF32(result + kResultTime, ClampedTime(F32At(result + kResultTime) - back_off));
            const double d[3] = {F32At(end) - F32At(start), F32At(end + 4) - F32At(start + 4),
                                 F32At(end + 8) - F32At(start + 8)};
            StoreLocation(result, start, d, F32At(result + kResultTime));
            r = F32At(result + kResultTime) == F32At(kUnitNumerator) ? 1 : 0;
        }
    }
    LeaveCheck(ctx, r);
    return Ret(ctx, 48);
}
GUEST_UNTRANSLATED_ENTRY(0x10f905, bsp_model_segment_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10f919, bsp_model_segment_check_unwind_funclet);

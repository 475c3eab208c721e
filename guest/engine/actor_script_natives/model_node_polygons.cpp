// The natives file's model-node polygon routines: the walk along a chain of BSP nodes to the
// first whose polygon holds a point, the nodes of a surface that a quad overlaps (the quad
// clipped against each node polygon's edge planes in a static work polygon), and the native
// that takes an actor's quad elements off every surface and record it has placed them on.
// Each runs under the engine's guard with its frame handler; the catch funclets' slots are
// not given: the walk's and the native's caught text at ebp-0x18 and thrown text at
// ebp-0x14, the quad routine's outer pair there too, its insertion pair at ebp-0x20 and
// ebp-0x1c and its removal pair at ebp-0x28 and ebp-0x24. The calls' return addresses are
// chosen inside each routine, the quad routine's inside the block each guard covers.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x718a0, elem88_array_remove);
GUEST_EXTERN(0x93b60, line_plane_intersection);

namespace guest {
namespace {
// The BSP model's arrays (their data words) and the records they hold.
constexpr uint32_t kModelNodes = 88, kModelVertexPool = 104, kModelVectors = 120, kModelPoints = 136,
                   kModelSurfaces = 152;
constexpr uint32_t kNodeBytes = 72, kNodeFirstVertex = 24, kNodeSurface = 28, kNodeNext = 44, kNodeVertexCount = 58;
constexpr uint32_t kPoolEntryBytes = 8, kVectorBytes = 12;
constexpr uint32_t kSurfaceBytes = 64, kSurfaceNormal = 12, kSurfaceElements = 40, kSurfaceNodes = 52;
constexpr uint32_t kArrayData = 0, kArrayCount = 4;
constexpr uint32_t kElementBytes = 88, kElementOwner = 48;

// The f32 every sign test compares with.
constexpr uint32_t kSignReference = 0x22a038;
constexpr uint32_t kNativesFile = 0x251c0c;

// The guard frame of the walk and the native: the saved esp, the thrown and caught texts.
constexpr uint32_t kGuardLocals = 12;

double F32At(uint32_t address) { return ReadF32(address); }

// The point that entry k of a node's run of the vertex pool names.
uint32_t NodeVertex(uint32_t model, uint32_t node, uint32_t k) {
    const uint32_t entry = Read32(model + kModelVertexPool) + kPoolEntryBytes * (Read32(node + kNodeFirstVertex) + k);
    return Read32(model + kModelPoints) + kVectorBytes * Read32(entry);
}
// The normal of a surface, from the model's vector array.
uint32_t SurfaceNormal(uint32_t model, uint32_t surface) {
    return Read32(model + kModelVectors) + kVectorBytes * Read32(surface + kSurfaceNormal);
}

// Does the polygon of `node` (n > 0 vertices) hold the point q, seen along its surface's
// normal? Each edge's side of q against the plane through the edge that holds the normal; the
// node fails where a side lies strictly across the reference from the side before it.
bool NodeHoldsPoint(GuestContext* ctx, uint32_t model, uint32_t node, uint32_t n, uint32_t q) {
    const double ref = F32At(kSignReference);
    const uint32_t surface = Read32(model + kModelSurfaces) + kSurfaceBytes * Read32(node + kNodeSurface);
    const uint32_t normal = SurfaceNormal(model, surface);
    const double nx = F32At(normal), ny = F32At(normal + 4), nz = F32At(normal + 8);
    const double qx = F32At(q), qy = F32At(q + 4), qz = F32At(q + 8);
    uint32_t previous = NodeVertex(model, node, n - 1);
    float previous_side = ReadF32(kSignReference);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t p = NodeVertex(model, node, k);
        const double px = F32At(p), py = F32At(p + 4), pz = F32At(p + 8);
        const double dx = px - F32At(previous), dy = py - F32At(previous + 4), dz = pz - F32At(previous + 8);
        const double ex = ny * dz - nz * dy;  // used unrounded
        // tree-check f32-rounding-unstored: Ez and Ey are rounded to f32 before they are used
        const double ey = static_cast<float>(nz * dx - nx * dz), ez = static_cast<float>(nx * dy - ny * dx);
        const double side = (ey * qy + ez * qz + qx * ex) - (ey * py + ez * pz + px * ex);
        if ((side < ref && previous_side > ref) || (side > ref && previous_side < ref)) return false;
        // tree-check f32-rounding-unstored: the previous side becomes side rounded to f32
        previous_side = static_cast<float>(side);
        previous = p;
        YieldCheck(ctx);
    }
    return true;
}
}  // namespace
}  // namespace guest

// cdecl (model, node, x, y, z, depth): eax = the surface index of the first node of the
// chain from `node` (links at +44, -1 ends it) whose polygon holds the point, else -1. The
// guest calls itself for the next node with depth + 1; the chain is walked here as a loop,
// so the depth is never read.
GUEST_FUNCTION(0xf0290, bsp_node_recursive_walk) {
    GuardFrameEnter(ctx, 0x1a2f20, kGuardLocals);
    SetTryState(ctx, 0);
    const uint32_t model = Read32(ctx->ebp + 8), point = ctx->ebp + 16;
    ctx->eax = 0xFFFFFFFFu;
    for (uint32_t index = Read32(ctx->ebp + 12); index != 0xFFFFFFFFu;) {
        const uint32_t node = Read32(model + kModelNodes) + kNodeBytes * index;
        const uint32_t n = Read8(node + kNodeVertexCount);
        if (n != 0 && NodeHoldsPoint(ctx, model, node, n, point)) {
            ctx->eax = Read32(node + kNodeSurface);
            break;
        }
        index = Read32(node + kNodeNext);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// An epilogue fragment that ends in the unreachable-code failure; nothing says more.
GUEST_UNTRANSLATED_ENTRY(0xf0362, bsp_node_recursive_walk_f0362);
GUEST_RETHROW_FUNCLET(0xf0481, bsp_node_recursive_walk_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf0495, bsp_node_recursive_walk_unwind_funclet, 0x251e90);

namespace guest {
namespace {
// The static work polygon: 48 signed distances, then 48 points; bit 0 of the byte after
// the points records that the point array has been constructed.
constexpr uint32_t kWorkDistances = 0x448c80, kWorkPoints = 0x448d40, kWorkBuilt = 0x448f80;
constexpr uint32_t kWorkCapacity = 48;
constexpr uint32_t kClipOverflowExpression = 0x252208, kClipOverflowLine = 2655;

// The quad routine's frame below the funclets' slots: the edge plane {E, W} and the
// crossing point X.
constexpr uint32_t kQuadPlane = 0x38, kQuadCrossing = 0x44;
constexpr uint32_t kQuadLocals = kQuadCrossing - 0xc;
constexpr int32_t kOuterGuard = 0, kInsertionGuard = 1, kRemovalGuard = 3;

uint32_t WorkDistance(uint32_t k) { return kWorkDistances + 4 * k; }
uint32_t WorkPoint(uint32_t k) { return kWorkPoints + kVectorBytes * k; }
// The work polygon's slots from `from` on (`count` of them in all) moved by one, to `to`
// (one up or one down), the distances first, each through the guest's overlap-safe copy.
void MoveWorkSlots(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t count, uint32_t distance_return,
                   uint32_t point_return) {
    const uint32_t moved = count - from;
    CallCdecl(ctx, distance_return, mem_copy, WorkDistance(to), WorkDistance(from), 4 * moved);
    CallCdecl(ctx, point_return, mem_copy, WorkPoint(to), WorkPoint(from), kVectorBytes * moved);
}

// The quad (in the work polygon, `count` points) clipped against the non-negative side of
// the node's edge planes; the points left.
uint32_t ClipToNode(GuestContext* ctx, uint32_t model, uint32_t normal, uint32_t node, uint32_t n) {
    const double c = F32At(kSignReference);
    const double nx = F32At(normal), ny = F32At(normal + 4), nz = F32At(normal + 8);
    const uint32_t plane = ctx->ebp - kQuadPlane, crossing = ctx->ebp - kQuadCrossing;
    uint32_t count = 4;
    uint32_t previous = NodeVertex(model, node, n - 1);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t v = NodeVertex(model, node, j);
        const double vx = F32At(v), vy = F32At(v + 4), vz = F32At(v + 8);
        const double dx = vx - F32At(previous), dy = vy - F32At(previous + 4), dz = vz - F32At(previous + 8);
        // tree-check f32-rounding-unstored: the edge normal E = N x D, each component stored as f32 in the plane
        const float ex = static_cast<float>(dz * ny - dy * nz);
        // tree-check f32-rounding-unstored: the edge normal E = N x D, each component stored as f32 in the plane
        const float ey = static_cast<float>(dx * nz - dz * nx);
        // tree-check f32-rounding-unstored: the edge normal E = N x D, each component stored as f32 in the plane
        const float ez = static_cast<float>(dy * nx - dx * ny);
        // tree-check f32-rounding-unstored: W = V.x E.x + (V.y E.y + V.z E.z), stored as f32 in the plane
        const float w = static_cast<float>(vx * ex + (vy * ey + vz * ez));
        WriteF32(plane, ex);
        WriteF32(plane + 4, ey);
        WriteF32(plane + 8, ez);
        WriteF32(plane + 12, w);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t p = WorkPoint(k);
            WriteF32(WorkDistance(k), static_cast<float>((F32At(p) * ex + (F32At(p + 4) * ey + F32At(p + 8) * ez)) - w));
            YieldCheck(ctx);
        }
        // Where the sign changes strictly between a point and the next, the crossing goes in
        // between, at distance 0. A full work polygon takes no more points (the guest would
        // move the points past its end once the report of line 2655 returned).
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t next = k + 1 == count ? 0 : k + 1;
            const double here = F32At(WorkDistance(k)), there = F32At(WorkDistance(next));
            if (((here > c && there < c) || (here < c && there > c)) && count < kWorkCapacity) {
                SetTryState(ctx, kInsertionGuard);
                CallCdecl(ctx, 0xf32f6, line_plane_intersection, crossing, WorkPoint(k), WorkPoint(next), plane);
                if (k < count - 1) MoveWorkSlots(ctx, k + 2, k + 1, count, 0xf3322, 0xf334a);
                CopyWords(WorkPoint(k + 1), crossing, 3);
                Write32(WorkDistance(k + 1), 0);
                count += 1;
                // 0xf336d is known only as a return address of this step; the report's return
                // is chosen there.
                if (!(count < kWorkCapacity))
                    CallCdecl(ctx, 0xf336d, guest_assert_fail, kClipOverflowExpression, kNativesFile,
                              kClipOverflowLine);
                SetTryState(ctx, kOuterGuard);
                k += 1;  // on to the point after the new one
            }
            YieldCheck(ctx);
        }
        // The points on the negative side go.
        SetTryState(ctx, kRemovalGuard);
        for (uint32_t k = 0; k < count;) {
            if (F32At(WorkDistance(k)) < c) {
                // tree-check return-address: the removal pass's code follows the insertion guard's
                // funclets (0xf33c5, 0xf33d9) inside the routine, which runs on after them
                if (k < count - 1) MoveWorkSlots(ctx, k, k + 1, count, 0xf3420, 0xf3448);
                count -= 1;
            } else {
                k += 1;
            }
            YieldCheck(ctx);
        }
        SetTryState(ctx, kOuterGuard);
        if (count == 0) return 0;
        previous = v;
    }
    return count;
}
}  // namespace
}  // namespace guest

// cdecl (model, surface, quad: four points, out: a DynArray of i32): appends to out, in the
// order of the surface's node list, every node whose polygon leaves a piece of the quad on
// the non-negative side of all its edge planes (points on a plane stay). No result.
GUEST_FUNCTION(0xf30a0, bsp_surface_quad_nodes) {
    GuardFrameEnter(ctx, 0x1a3060, kQuadLocals);
    SetTryState(ctx, kOuterGuard);
    const uint32_t model = Read32(ctx->ebp + 8), surface = Read32(ctx->ebp + 12), quad = Read32(ctx->ebp + 16),
                   out = Read32(ctx->ebp + 20);
    for (uint32_t i = 0; S32(i) < S32(Read32(surface + kSurfaceNodes + kArrayCount)); ++i) {
        const uint32_t index = Read32(Read32(surface + kSurfaceNodes + kArrayData) + 4 * i);
        const uint32_t node = Read32(model + kModelNodes) + kNodeBytes * index;
        const uint32_t n = Read8(node + kNodeVertexCount);
        if (n != 0) {
            if ((Read8(kWorkBuilt) & 1) == 0) Write8(kWorkBuilt, Read8(kWorkBuilt) | 1);
            CopyWords(WorkPoint(0), quad, 12);
            if (ClipToNode(ctx, model, SurfaceNormal(model, surface), node, n) != 0) {
                // tree-check return-address: the append follows the removal guard's funclets
                // (0xf3462, 0xf3476) inside the routine, which runs on after them
                DynArrayAppendIndex(ctx, out, 4, 0xf34d8, dyn_array_realloc);
                Write32(Read32(out + kArrayData) + 4 * ctx->eax, index);
            }
        }
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// A return address inside the insertion step, and a decode inside one of its instructions;
// nothing says more of either.
GUEST_UNTRANSLATED_ENTRY(0xf336d, bsp_surface_quad_nodes_f336d);
GUEST_UNTRANSLATED_ENTRY(0xf3391, bsp_surface_quad_nodes_f3391);
GUEST_RETHROW_FUNCLET(0xf33c5, bsp_surface_quad_nodes_insertion_rethrow_funclet, -0x20, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf33d9, bsp_surface_quad_nodes_insertion_unwind_funclet, 0x2521e0);
GUEST_RETHROW_FUNCLET(0xf3462, bsp_surface_quad_nodes_removal_rethrow_funclet, -0x28, -0x24, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf3476, bsp_surface_quad_nodes_removal_unwind_funclet, 0x2521b8);
GUEST_RETHROW_FUNCLET(0xf34f6, bsp_surface_quad_nodes_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf350a, bsp_surface_quad_nodes_unwind_funclet, 0x252194);

namespace guest {
namespace {
// Actor fields of the native: the world actor (its +508 the level), the record whose +40
// holds quad elements, and the three bookkeeping lists.
constexpr uint32_t kActorWorld = 504, kWorldLevel = 508, kLevelModel = 140, kActorQuadRecord = 924;
constexpr uint32_t kSurfaceList = 1088, kActor2944List = 1100, kActorList = 1112;
constexpr uint32_t kRecordElements = 40;
constexpr ClassRef kActor2944Class{0x448fb4, 0x109130, 0x104b60, 0, 0x230498};

constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kNotActor2944Format = 0x252618, kNoRecordFormat = 0x252598, kNoActorFormat = 0x252548;

// Where one list's calls return: the element's removal, the entry's range checks (lines
// 501, 502, 503) and removal, the warning of a missing entry (its path name and log) and
// the warning of a missing record (the two path names and the log).
struct ListSite {
    uint32_t element_remove, check501, check502, check503, entry_remove;
    uint32_t warn_path, warn_log, record_path_self, record_path_entry, record_log;
};
constexpr ListSite kSurfaceSite{0xf4440, 0xf4468, 0xf4478, 0xf4488, 0xf449c, 0, 0, 0, 0, 0};
constexpr ListSite kActor2944Site{0xf45a0, 0xf45c8, 0xf45d8, 0xf45e8, 0xf45fc,
                                  0xf4510, 0xf451d, 0xf4540, 0xf454c, 0xf455a};
constexpr ListSite kActorSite{0xf46c0, 0xf46e8, 0xf46f8, 0xf4708, 0xf471c, 0xf4630, 0xf463d, 0xf4660, 0xf466c, 0xf467a};

uint32_t LastEntry(uint32_t list) { return Read32(Read32(list + kArrayData) + 4 * (Read32(list + kArrayCount) - 1)); }

// The first element of `elements` that `owner` placed, removed with its arrays.
void RemoveOwnElement(GuestContext* ctx, uint32_t elements, uint32_t owner, uint32_t return_address) {
    for (uint32_t i = 0; S32(i) < S32(Read32(elements + kArrayCount)); ++i) {
        if (Read32(Read32(elements + kArrayData) + kElementBytes * i + kElementOwner) == owner) {
            CallThiscall(ctx, return_address, elem88_array_remove, elements, i, 1u);
            return;
        }
        YieldCheck(ctx);
    }
}
// The list's last entry removed through the engine's range-checked removal.
void RemoveLastEntry(GuestContext* ctx, uint32_t list, const ListSite& site) {
    const uint32_t index = Read32(list + kArrayCount) - 1;
    if (S32(index) < 0) CallCdecl(ctx, site.check501, guest_assert_fail, 0x2298d4u, 0x2298e0u, 501u);
    if (S32(index) > S32(Read32(list + kArrayCount)))
        CallCdecl(ctx, site.check502, guest_assert_fail, 0x2298c4u, 0x2298e0u, 502u);
    if (S32(index + 1) > S32(Read32(list + kArrayCount)))
        CallCdecl(ctx, site.check503, guest_assert_fail, 0x2298acu, 0x2298e0u, 503u);
    CallThiscall(ctx, site.entry_remove, dyn_array_remove, list, index, 1u, 4u);
}
uint32_t PathName(GuestContext* ctx, uint32_t object, uint32_t return_address) {
    CallThiscall(ctx, return_address, object_path_name, object, 0u, 0u);
    return ctx->eax;
}
// A warning naming the actor on the error device.
void WarnOfEntry(GuestContext* ctx, uint32_t self, uint32_t format, const ListSite& site) {
    const uint32_t name = PathName(ctx, self, site.warn_path);
    CallCdecl(ctx, site.warn_log, output_device_logf, Read32(kErrorDevice), format, name);
}
// The element of the actor in the record at +924 of `entry`; a missing record is warned of
// (the entry's path name, then the actor's; the actor's is taken first, as the guest
// evaluates the arguments) and nothing is searched.
void RemoveFromEntryRecord(GuestContext* ctx, uint32_t self, uint32_t entry, const ListSite& site) {
    const uint32_t record = Read32(entry + kActorQuadRecord);
    if (record != 0) return RemoveOwnElement(ctx, record + kRecordElements, self, site.element_remove);
    const uint32_t own = PathName(ctx, self, site.record_path_self);
    const uint32_t other = PathName(ctx, entry, site.record_path_entry);
    CallCdecl(ctx, site.record_log, output_device_logf, Read32(kErrorDevice), kNoRecordFormat, other, own);
}
}  // namespace
}  // namespace guest

// Script native without parameters on an actor: every quad element the actor placed leaves
// the surfaces of list +1088, the records of the actor2944 actors of list +1100 and of the
// actors of list +1112, each list emptied from its last entry. An entry that is missing, of
// another class or without a record is warned of and still leaves its list.
GUEST_FUNCTION(0xf4380, actor_exec_clear_quad_elements) {
    GuardFrameEnter(ctx, 0x1a31b0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ScriptNativeEndParameters(Read32(ctx->ebp + 8));
    const uint32_t self = ctx->esi;
    while (S32(Read32(self + kSurfaceList + kArrayCount)) > 0) {
        // Should either report return, the level or the model and its surfaces would be read
        // from the words at the bottom of guest memory and the element removed through them.
        if (Read32(self + kActorWorld) == 0) {
            CallCdecl(ctx, 0xf43d0, guest_assert_fail, 0x252680u, kNativesFile, 3200u);
            FailGuestState(ctx, 0xf4380, "the actor has no world");
        }
        if (Read32(Read32(self + kActorWorld) + kWorldLevel) == 0) {
            CallCdecl(ctx, 0xf43f0, guest_assert_fail, 0x252670u, kNativesFile, 3201u);
            FailGuestState(ctx, 0xf4380, "the actor's world has no level");
        }
        const uint32_t model = Read32(Read32(Read32(self + kActorWorld) + kWorldLevel) + kLevelModel);
        const uint32_t surface = Read32(model + kModelSurfaces) + kSurfaceBytes * LastEntry(self + kSurfaceList);
        RemoveOwnElement(ctx, surface + kSurfaceElements, self, kSurfaceSite.element_remove);
        RemoveLastEntry(ctx, self + kSurfaceList, kSurfaceSite);
        YieldCheck(ctx);
    }
    while (S32(Read32(self + kActor2944List + kArrayCount)) > 0) {
        const uint32_t entry = LastEntry(self + kActor2944List);
        bool is_actor2944 = false;
        if (entry != 0) {
            ClassGetInline(ctx, kActor2944Class, 0xf44d0, 0xf44d5);
            is_actor2944 = ClassChainHolds(ctx, Read32(entry + 36), ctx->eax);
        }
        if (is_actor2944)
            RemoveFromEntryRecord(ctx, self, entry, kActor2944Site);
        else
            WarnOfEntry(ctx, self, kNotActor2944Format, kActor2944Site);
        RemoveLastEntry(ctx, self + kActor2944List, kActor2944Site);
        YieldCheck(ctx);
    }
    while (S32(Read32(self + kActorList + kArrayCount)) > 0) {
        const uint32_t entry = LastEntry(self + kActorList);
        if (entry != 0)
            RemoveFromEntryRecord(ctx, self, entry, kActorSite);
        else
            WarnOfEntry(ctx, self, kNoActorFormat, kActorSite);
        RemoveLastEntry(ctx, self + kActorList, kActorSite);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0xf4753, actor_exec_clear_quad_elements_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf4767, actor_exec_clear_quad_elements_unwind_funclet, 0x252514);

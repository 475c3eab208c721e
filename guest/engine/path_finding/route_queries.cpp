// Route queries over the level's route nodes: the level's world-actor accessor and the
// class helpers of the route nodes.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);

namespace guest {
namespace {
constexpr uint32_t kActorPackageText = 0x230498;
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, kActorPackageText};
constexpr ClassRef kActor1392B{0x447f94, 0x72180, 0x74520, 0, kActorPackageText};
constexpr ClassRef kActor1396B{0x447fc0, 0x729c0, 0x792d0, 0, kActorPackageText};

constexpr uint32_t kLevelHeaderText = 0x23e53c;
constexpr uint32_t kExprWorldActorSet = 0x23e530;      // line 316
constexpr uint32_t kExprWorldActorIsA1848 = 0x23e504;  // line 317
}  // namespace
}  // namespace guest

// this-call on the level, plain ret: eax = element 0 of the actor array at +40, the world
// actor, after asserting that it is set (316) and of class actor1848 (317). The count is
// not consulted: on an empty array element 0 is read through the data pointer as it is.
// esi is kept; ecx and edx are not.
GUEST_FUNCTION(0x5bb00, checked_member_cast) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(Read32(ctx->esi + 40)) == 0)
        CallCdecl(ctx, 0x5bb20, guest_assert_fail, kExprWorldActorSet, kLevelHeaderText, 316);
    ClassGetInline(ctx, kActor1848, 0x5bb36, 0x5bb43);
    ctx->ecx = Read32(Read32(Read32(ctx->esi + 40)) + 36);
    if (!ClassChainHolds(ctx, ctx->ecx, ctx->eax))
        CallCdecl(ctx, 0x5bb80, guest_assert_fail, kExprWorldActorIsA1848, kLevelHeaderText, 317);
    ctx->eax = Read32(Read32(ctx->esi + 40));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (object, may be 0): the object when its class chain holds actor1392_b, else 0.
GUEST_FUNCTION(0x5baa0, cast_to_actor1392_b) { ClassCast(ctx, kActor1392B, 0x5babe, 0x5bacb); }
// Inside the read of the class global; its decode is not known here and nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x5baae, cast_to_actor1392_b_5baae);

// No arguments: eax = actor1396_b's class record, registered and linked on first use.
GUEST_FUNCTION(0x5adb0, class_get_actor1396_b) { ClassGetter(ctx, kActor1396B, 0x5adc3, 0x5add0); }

// ---- candidate lists, the location guard and the reach tests ----
//
// CandidateList (272 bytes, a local of the route queries): +0 32 node pointers, +128 32
// i32 keys in ascending order, +256 count, +264 owner, +268 single (1 when the list holds
// exactly the chosen entry). LocationGuard (16 bytes): +0 actor, +4 its location then.

GUEST_EXTERN(0x11c60, class_is_a);

namespace guest {
namespace {
constexpr uint32_t kListKeys = 128, kListCount = 256, kListOwner = 264, kListSingle = 268;
constexpr uint32_t kRouteFile = 0x23e318;
constexpr uint32_t kExprListNotEmpty = 0x23e308;  // line 56
constexpr uint32_t kExprSingleHasOne = 0x23e344;  // line 62
constexpr uint32_t kExprActorInPlace = 0x23e374;  // line 24
constexpr uint32_t kNegateBelow = 0x22a038;       // f32: a difference below it is negated
constexpr uint32_t kReachHeightMargin = 0x23d974; // f32: added to the collision height
constexpr uint32_t kReachRadiusFactor = 0x23e390; // f32: times the squared collision radius

// Actor fields.
constexpr uint32_t kLocation = 620, kCollisionRadius = 988, kCollisionHeight = 992;
constexpr uint32_t kFlags1092 = 1092, kFlags1104 = 1104;

inline double F(uint32_t a) { return ReadF32(a); }
}  // namespace
}  // namespace guest

// this-call (actor, key), ret 8: the list holds just (actor, key), marked single; eax = 1.
GUEST_FUNCTION(0x5acc0, candidate_list_set_single) {
    Write32(ctx->ecx, Arg(ctx, 0));
    Write32(ctx->ecx + kListKeys, Arg(ctx, 1));
    Write32(ctx->ecx + kListSingle, 1);
    Write32(ctx->ecx + kListCount, 1);
    ctx->eax = 1;
    return Ret(ctx, 8);
}

namespace guest {
// Entry 1 (0x5ad23) is the epilogue: esi and edi saved on the stack, in that order.
static void candidate_list_keep_first_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + kListCount)) < 1)
        CallCdecl(ctx, 0x5ad0c, guest_assert_fail, kExprListNotEmpty, kRouteFile, 56u);
    Write32(ctx->esi + kListSingle, 1);
    Write32(ctx->esi + kListCount, 1);
epilogue:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest

// this-call, plain ret: keeps entry 0 alone and marks the list single (asserts line 56
// when the list is empty).
GUEST_FUNCTION(0x5acf0, candidate_list_keep_first) { candidate_list_keep_first_body(ctx, 0); }
GUEST_ENTRY(0x5ad23, candidate_list_keep_first_5ad23) { candidate_list_keep_first_body(ctx, 1); }

// this-call, plain ret: eax = the single flag; a single list whose count is not 1 asserts
// line 62 first.
GUEST_FUNCTION(0x5ad30, candidate_list_is_single) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kListSingle) != 0 && Read32(ctx->esi + kListCount) != 1)
        CallCdecl(ctx, 0x5ad5b, guest_assert_fail, kExprSingleHasOne, kRouteFile, 62u);
    ctx->eax = Read32(ctx->esi + kListSingle);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
// Entry 1 (0x5ad7d) is the test of the x comparison: ah holds the high byte of the status
// word of comparing this.x with other.x, ecx = this, edx = the other vector, the stack
// as at entry.
static void vector3_equals_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto test_x;
    ctx->edx = Arg(ctx, 0);
    FpuCompare(ctx, F(ctx->ecx), F(ctx->edx));
    SetLo16(ctx->eax, Fnstsw(ctx));
test_x:
    ctx->eax = ((Hi8(ctx->eax) & 0x44) == 0x40 && F(ctx->ecx + 4) == F(ctx->edx + 4) && F(ctx->ecx + 8) == F(ctx->edx + 8))
                   ? 1u : 0u;
    return Ret(ctx, 4);
}
}  // namespace guest

// this-call (other), ret 4: eax = 1 when x, y and z compare equal (a NaN never does).
GUEST_FUNCTION(0x5ad70, vector3_equals) { vector3_equals_body(ctx, 0); }
GUEST_ENTRY(0x5ad7d, vector3_equals_5ad7d) { vector3_equals_body(ctx, 1); }
// Alignment filler in front of the routine runs into it.
GUEST_ENTRY(0x5ad6b, vector3_equals_5ad6b) { return TailCall(ctx, vector3_equals); }

// this-call on the actor, plain ret: eax = the 7-bit reach mask (bits 5, 7, 6, 4, 8, 9 of
// +1104 as mask bits 0 to 5, bit 1 of +1092 as bit 6).
GUEST_FUNCTION(0x5ade0, actor_reach_flags) {
    const uint32_t w = Read32(ctx->ecx + kFlags1104), v = Read32(ctx->ecx + kFlags1092);
    ctx->eax = ((w >> 5) & 1) | ((w >> 7) & 1) << 1 | ((w >> 6) & 1) << 2 | ((w >> 4) & 1) << 3 |
               ((w >> 8) & 1) << 4 | ((w >> 9) & 1) << 5 | ((v >> 1) & 1) << 6;
    return Ret(ctx);
}

// this-call on the guard, plain ret: asserts line 24 when the actor's location differs
// from the saved one in any component (exact comparisons).
GUEST_FUNCTION(0x5ae40, location_guard_check) {
    const uint32_t guard = ctx->ecx, actor = Read32(guard);
    if (F(actor + kLocation) == F(guard + 4) && F(actor + kLocation + 4) == F(guard + 8) &&
        F(actor + kLocation + 8) == F(guard + 12))
        return Ret(ctx);
    CallCdecl(ctx, 0x5ae83, guest_assert_fail, kExprActorInPlace, kRouteFile, 24u);
    return Ret(ctx);
}

// ecx = actor A, esi = actor B (may be 0), plain ret: eax = 1 when B lies within A's reach
// cylinder (strictly inside), else 0. esi is kept.
GUEST_FUNCTION(0x5ae90, actor_within_reach) {
    const uint32_t a = ctx->ecx, b = ctx->esi;
    if (b == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    Push(ctx, a);
    // tree-check f32-rounding-unstored: dx = B.x - A.x, rounded to a float
    const double dx = static_cast<float>(F(b + kLocation) - F(a + kLocation));
    // tree-check f32-rounding-unstored: dy = B.y - A.y, rounded to a float
    const double dy = static_cast<float>(F(b + kLocation + 4) - F(a + kLocation + 4));
    double dz = F(b + kLocation + 8) - F(a + kLocation + 8);
    if (dz < F(kNegateBelow)) dz = -dz;
    if (!(dz < F(a + kCollisionHeight) + F(kReachHeightMargin))) {
        ctx->esp += 4;
        ctx->eax = 0;
        return Ret(ctx);
    }
    const double radius = F(a + kCollisionRadius);
    // tree-check f32-rounding-unstored: r2 = the factor x radius x radius, rounded to a float
    double r2 = static_cast<float>(F(kReachRadiusFactor) * radius * radius);
    if (Read8(a + kFlags1092) & 2) {
        Call(ctx, 0x5aef7, class_get_actor1396_b);
        CallThiscall(ctx, 0x5af05, class_is_a, b, ctx->eax);
        // tree-check f32-rounding-unstored: r2 = r2 x 2, rounded to a float
        if (ctx->eax != 0) r2 = static_cast<float>(r2 * 2);
    }
    ctx->ecx = Pop(ctx);
    ctx->eax = (dx * dx + dy * dy < r2) ? 1u : 0u;
    return Ret(ctx);
}

// ---- candidate collection and selection ----
//
// The guarded routines here keep one frame: push ebp; mov ebp, esp; sub esp, 0x54; push
// ebx, esi, edi; then the host guard with the routine's name. Locals: [ebp-0x10] the
// LocationGuard, [ebp-0x1c] the owner's saved location, [ebp-0x48] the CheckResult,
// [ebp-0x54] a point. Routines that keep the location guard hold a host unwind action that
// checks it inside their guard, so an exception that leaves them checks the guard before
// their name is added to the error history.

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0xca630, actor_point_reachable);
GUEST_EXTERN(0xcba80, actor_target_reachable);
GUEST_EXTERN(0xe98d0, path_node_sorted_insert);
GUEST_EXTERN(0xe99f0, path_node_sorted_remove);
GUEST_EXTERN(0xe9b10, path_node_reset);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kGuardLocals = 0x54;
constexpr uint32_t kGuardAt = 0xFFFFFFF0u, kSavedAt = 0xFFFFFFE4u, kCheckAt = 0xFFFFFFB8u, kPointAt = 0xFFFFFFACu;
constexpr uint32_t kGateSquared = 0x23e3c0;     // f32: squared-distance gate
constexpr uint32_t kUnobstructedTime = 0x22f438; // f64
constexpr uint32_t kWorldNodeHead = 1728, kNodeNext = 1356, kNodeReachIndices = 1152;
constexpr uint32_t kNodeGoalCost = 1344, kNodeStartCost = 1352, kNodeExtraCost = 1376, kNodeFlags = 1384;
constexpr uint32_t kNodeChainNext = 1372;
constexpr uint32_t kActorLevel = 508, kEyeHeight = 1368;
constexpr uint32_t kLevelReachRecords = 128, kLevelReachCount = 132;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kActorPackageText};

constexpr uint32_t kNameSpotSees = 0x23e394, kNamePickVisible = 0x23e3c8, kNamePickViewingActor = 0x23e420;
constexpr uint32_t kNamePickViewingPoint = 0x23e478, kNameMarkNeighbours = 0x23e4d0, kNameCollect = 0x23e564;

inline uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp + offset; }

void GuardedEnter(GuestContext* ctx, uint32_t name_text, uint32_t locals = kGuardLocals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= locals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, name_text);
}
void GuardedLeave(GuestContext* ctx) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
// Fills the frame's LocationGuard for `actor` and opens its unwind action.
void LocationGuardOpen(GuestContext* ctx, uint32_t actor) {
    const uint32_t guard = Local(ctx, kGuardAt);
    Write32(guard, actor);
    for (uint32_t c = 0; c < 12; c += 4) Write32(guard + 4 + c, Read32(actor + kLocation + c));
    HostUnwindActionEnter(ctx, 0x5ae40, guard);
}
// Nine zero words, the time 1.0 and the item -1.
void CheckResultInit(GuestContext* ctx) {
    const uint32_t r = Local(ctx, kCheckAt);
    for (uint32_t c = 0; c < 36; c += 4) Write32(r + c, 0);
    WriteF32(r + 36, 1.0f);
    Write32(r + 40, 0xFFFFFFFFu);
}
// The level's line check (slot 48) from `start` to `end` into the frame's CheckResult,
// extent (0, 0, 0); true when unobstructed.
bool LineCheckClear(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t end, uint32_t start,
                    uint32_t flags) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, 48), level, Local(ctx, kCheckAt), actor, end, start, flags,
                 0u, 0u, 0u, 0u);
    return static_cast<double>(ReadF32(Local(ctx, kCheckAt) + 36)) == ReadF64(kUnobstructedTime);
}
// The level's move (slot 36) of `actor` to the point at `at` with the two words; eax.
uint32_t MoveActor(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t at, uint32_t a, uint32_t b) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, 36), level, actor, Read32(at), Read32(at + 4),
                 Read32(at + 8), a, b);
    return ctx->eax;
}
// key[0] = trunc(sqrt((float) key[0])): the root is converted where math_sqrt left it, the
// conversion called right after the argument is released.
void KeyToDistance(GuestContext* ctx, uint32_t list, uint32_t return_address) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(S32(Read32(list + kListKeys))));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    Call(ctx, return_address + 8, crt_ftol);
    Write32(list + kListKeys, ctx->eax);
}
}  // namespace
}  // namespace guest

// ecx = the spot Q, esi = actor A; [esp+4] pointer to the target point P, [esp+8] flag
// byte; the caller pops 8; plain ret. eax = A's sight of P from Q (A moved there and back),
// or 0 when P lies beyond the gate (flag 0), the line is blocked or the move is refused.
// ebx = Q within.
GUEST_FUNCTION(0x5af60, actor_spot_sees_point) {
    GuardedEnter(ctx, kNameSpotSees);
    ctx->ebx = ctx->ecx;
    LocationGuardOpen(ctx, ctx->esi);
    const uint32_t q = ctx->ebx, a = ctx->esi, p = Read32(ctx->ebp + 8);
    const uint32_t guard = Local(ctx, kGuardAt);
    do {
        if (Read8(ctx->ebp + 12) == 0) {
            const double dx = F(p) - F(q), dy = F(p + 4) - F(q + 4), dz = F(p + 8) - F(q + 8);
            if (!(dx * dx + dy * dy + dz * dz < F(kGateSquared))) break;
        }
        CheckResultInit(ctx);
        if (!LineCheckClear(ctx, 0x5b01d, a, p, q, 6)) break;
        if (MoveActor(ctx, 0x5b05a, a, q, 1, 0) == 0) break;
        CallThiscall(ctx, 0x5b08b, actor_point_reachable, a, Read32(p), Read32(p + 4), Read32(p + 8), 0u);
        ctx->edi = ctx->eax;
        MoveActor(ctx, 0x5b0c0, a, guard + 4, 1, 1);
        ctx->ecx = guard;
        Call(ctx, 0x5b0cb, location_guard_check);
        ctx->eax = ctx->edi;
        HostUnwindActionLeave(ctx);
        GuardedLeave(ctx);
        return Ret(ctx);
    } while (false);
    // The guard's check in line.
    if (!(F(a + kLocation) == F(guard + 4) && F(a + kLocation + 4) == F(guard + 8) &&
          F(a + kLocation + 8) == F(guard + 12)))
        CallCdecl(ctx, 0x5b13b, guest_assert_fail, kExprActorInPlace, kRouteFile, 24u);
    ctx->eax = 0;
    HostUnwindActionLeave(ctx);
    GuardedLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5b166, actor_spot_sees_point_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5b17a, actor_spot_sees_point_unwind_funclet, guest::kNameSpotSees);

// this-call on the list, plain ret: eax = 1 with the first entry that the owner's eyes see
// at index 0 (its key now the distance), or 0 with the list emptied. A single list is
// taken as it is.
GUEST_FUNCTION(0x5b1a0, candidate_list_pick_visible) {
    GuardedEnter(ctx, kNamePickVisible);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kListOwner);
    const uint32_t list = ctx->esi, owner = ctx->edi, eye = Local(ctx, kPointAt);
    ctx->eax = 1;
    if (Read32(list + kListSingle) == 0) {
        WriteF32(eye, ReadF32(owner + kLocation));
        WriteF32(eye + 4, ReadF32(owner + kLocation + 4));
        WriteF32(eye + 8, static_cast<float>(F(owner + kLocation + 8) + F(owner + kEyeHeight)));
        CheckResultInit(ctx);
        ctx->eax = 0;
        while (S32(Read32(list + kListCount)) > 0) {
            const uint32_t n = Read32(list);
            if (LineCheckClear(ctx, 0x5b23e, owner, n + kLocation, eye, 0)) {
                CallThiscall(ctx, 0x5b266, actor_point_reachable, owner, Read32(n + kLocation),
                             Read32(n + kLocation + 4), Read32(n + kLocation + 8), 1u);
                if (ctx->eax != 0) {
                    KeyToDistance(ctx, list, 0x5b284);
                    ctx->eax = 1;
                    break;
                }
            }
            CallThiscall(ctx, 0x5b2b2, path_node_sorted_remove, list, 0u);
            ctx->eax = 0;
            YieldCheck(ctx);
        }
    }
    GuardedLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5b30c, candidate_list_pick_visible_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5b320, candidate_list_pick_visible_unwind_funclet, guest::kNamePickVisible);

namespace guest {
namespace {
// The two picks that place the owner on each candidate: their return addresses and the
// target, which the line check ends at and the sight test looks for.
struct ViewingPick {
    uint32_t name;
    bool point;  // the target point by value on the stack; else a target actor
    uint32_t line_return, move_return, sight_return, sqrt_return, back_return, remove_return;
    uint32_t fail_back_return, fail_check_return, pops;
};
constexpr ViewingPick kPickViewingActor{kNamePickViewingActor, false, 0x5b3fd, 0x5b43c, 0x5b454, 0x5b47a,
                                        0x5b4ad, 0x5b4e3, 0x5b53f, 0x5b54a, 4};
constexpr ViewingPick kPickViewingPoint{kNamePickViewingPoint, true, 0x5b69d, 0x5b6dc, 0x5b70a, 0x5b730,
                                        0x5b7a2, 0x5b7f3, 0x5b83b, 0x5b846, 12};
constexpr uint32_t kPickSuccessCheckReturn = 0x5b7b9;

// Entry 1 is the point pick's success exit (0x5b7b1): the owner is back, the frame and
// both registrations are open, esi = the list.
void candidate_list_pick_viewing_body(GuestContext* ctx, const ViewingPick& v, int entry) {
    uint32_t list = 0, owner = 0, target = 0;
    if (entry == 1) goto success_exit;
    GuardedEnter(ctx, v.name);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kListOwner);
    list = ctx->esi;
    owner = ctx->edi;
    target = v.point ? ctx->ebp + 8 : Read32(ctx->ebp + 8) + kLocation;
    if (Read32(list + kListSingle) != 0) {
        ctx->eax = 1;
        GuardedLeave(ctx);
        return Ret(ctx, v.pops);
    }
    LocationGuardOpen(ctx, owner);
    for (uint32_t c = 0; c < 12; c += 4) Write32(Local(ctx, kSavedAt) + c, Read32(owner + kLocation + c));
    CheckResultInit(ctx);
    while (S32(Read32(list + kListCount)) > 0) {
        const uint32_t n = Read32(list);
        if (LineCheckClear(ctx, v.line_return, owner, n + kLocation, target, 6) &&
            MoveActor(ctx, v.move_return, owner, n + kLocation, 1, 0) != 0) {
            if (v.point)
                CallThiscall(ctx, v.sight_return, actor_point_reachable, owner, Read32(target),
                             Read32(target + 4), Read32(target + 8), 1u);
            else
                CallThiscall(ctx, v.sight_return, actor_target_reachable, owner, Read32(ctx->ebp + 8), 1u);
            if (ctx->eax != 0) {
                KeyToDistance(ctx, list, v.sqrt_return);
                MoveActor(ctx, v.back_return, owner, Local(ctx, kSavedAt), 1, 1);
                goto success_exit;
            }
        }
        CallThiscall(ctx, v.remove_return, path_node_sorted_remove, list, 0u);
        YieldCheck(ctx);
    }
    MoveActor(ctx, v.fail_back_return, owner, Local(ctx, kSavedAt), 1, 1);
    ctx->ecx = Local(ctx, kGuardAt);
    Call(ctx, v.fail_check_return, location_guard_check);
    ctx->eax = 0;
    HostUnwindActionLeave(ctx);
    GuardedLeave(ctx);
    return Ret(ctx, v.pops);
success_exit:
    ctx->ecx = Local(ctx, kGuardAt);
    Call(ctx, v.point ? kPickSuccessCheckReturn : v.back_return + 0xB, location_guard_check);
    ctx->eax = 1;
    HostUnwindActionLeave(ctx);
    GuardedLeave(ctx);
    return Ret(ctx, v.pops);
}
}  // namespace
}  // namespace guest

// this-call (target actor), ret 4: eax = 1 with the first entry from which the owner, placed
// there, sees the target at index 0 (its key now the distance); 0 with the list emptied.
// The owner is put back where it stood.
GUEST_FUNCTION(0x5b350, candidate_list_pick_viewing_actor) {
    candidate_list_pick_viewing_body(ctx, kPickViewingActor, 0);
}
GUEST_RETHROW_FUNCLET(0x5b5bb, candidate_list_pick_viewing_actor_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5b5cf, candidate_list_pick_viewing_actor_unwind_funclet, guest::kNamePickViewingActor);

// this-call (target point by value), ret 12: as the pick toward an actor, with the owner's
// sight of the point.
GUEST_FUNCTION(0x5b5f0, candidate_list_pick_viewing_point) {
    candidate_list_pick_viewing_body(ctx, kPickViewingPoint, 0);
}
GUEST_ENTRY(0x5b7b1, candidate_list_pick_viewing_point_5b7b1) {
    candidate_list_pick_viewing_body(ctx, kPickViewingPoint, 1);
}
GUEST_RETHROW_FUNCLET(0x5b867, candidate_list_pick_viewing_point_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5b87b, candidate_list_pick_viewing_point_unwind_funclet, guest::kNamePickViewingPoint);

// edi = actor A; [esp+4] the node X; the caller pops 4; plain ret. Marks as starts the end
// nodes of X's reach records that A fits and may use, unless their line hits an actor2044
// object that A may not pass (a line blocked otherwise still counts); eax = 1 when it
// marked any. X's extra cost becomes 1,000,000 in any case. The reach indices come from
// the level's own data and index its reach records unchecked.
GUEST_FUNCTION(0x5b8a0, route_mark_reachable_neighbours) {
    GuardedEnter(ctx, kNameMarkNeighbours);
    const uint32_t actor = ctx->edi, node = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x5b8d1, actor_reach_flags, actor);
    const uint32_t mask = ctx->eax;
    const uint32_t ir = CallFtol(ctx, 0x5b8df, crt_ftol, F(actor + kCollisionRadius));
    const uint32_t ih = CallFtol(ctx, 0x5b8ed, crt_ftol, F(actor + kCollisionHeight));
    Write32(node + kNodeExtraCost, 1000000);
    ctx->ebx = 0;  // marked
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t k = Read32(node + kNodeReachIndices + 4 * i);
        if (k == 0xFFFFFFFFu) break;
        const uint32_t level = Read32(actor + kActorLevel);
        const uint32_t r = Read32(level + kLevelReachRecords) + 28 * k;
        const uint32_t required = Read32(r + 20);
        if (S32(2 * Read32(r + 12)) >= S32(ir) && S32(2 * Read32(r + 16)) >= S32(ih) && (required & mask) == required) {
            LineCheckClear(ctx, 0x5b9a1, actor, Read32(r + 8) + kLocation, Read32(r + 4) + kLocation, 0);
            const uint32_t hit = Read32(Local(ctx, kCheckAt) + 4);
            bool take = true;
            if (hit != 0) {
                ClassGetInline(ctx, kActor2044, 0x5b9c2, 0x5b9cf);
                if (ClassChainHolds(ctx, Read32(hit + 36), ctx->eax))
                    take = (Read32(actor + kFlags1104) & 0x100) != 0 &&
                           ((Read8(actor + kFlags1092) & 2) != 0 || (Read8(hit + 1844) & 8) == 0);
            }
            if (take) {
                const uint32_t end = Read32(r + 8);
                Write32(end + kNodeFlags, Read32(end + kNodeFlags) | 2);
                Write32(end + kNodeStartCost, Read32(r));
                ctx->ebx = 1;
            }
        }
        YieldCheck(ctx);
    }
    ctx->eax = ctx->ebx;
    GuardedLeave(ctx);
    return Ret(ctx);
}
// Inside the prologue; its decode is not known here and nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x5b8ae, route_mark_reachable_neighbours_5b8ae);
GUEST_RETHROW_FUNCLET(0x5ba67, route_mark_reachable_neighbours_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5ba7b, route_mark_reachable_neighbours_unwind_funclet, guest::kNameMarkNeighbours);

namespace guest {
namespace {
// Adds node N to list L when it lies within the gate of the centre at `c`; a single list
// is left alone (line 62 when it holds other than one entry), so the guest's assertion
// against adding to a single list (line 91, expression 0x23e364) is never reached.
void CollectNode(GuestContext* ctx, uint32_t list, uint32_t c, uint32_t n, uint32_t assert_return,
                 uint32_t insert_return) {
    if (Read32(list + kListSingle) != 0) {
        if (Read32(list + kListCount) != 1)
            CallCdecl(ctx, assert_return, guest_assert_fail, kExprSingleHasOne, kRouteFile, 62u);
        return;
    }
    const double dx = F(c) - F(n + kLocation), dy = F(c + 4) - F(n + kLocation + 4),
                 dz = F(c + 8) - F(n + kLocation + 8);
    // tree-check f32-rounding-unstored: d2 computed in double precision and stored as a float
    const float d2 = static_cast<float>(dx * dx + dy * dy + dz * dz);
    if (!(d2 < F(kGateSquared))) return;
    const uint32_t key = CallFtol(ctx, insert_return - 9, crt_ftol, d2);
    CallThiscall(ctx, insert_return, path_node_sorted_insert, list, n, key);
}
}  // namespace
}  // namespace guest

// edi = the first list, ebx = the second list or 0; stack: centre 1, centre 2 (three
// floats each), flag; the caller pops 28; plain ret. Collects the world actor's route
// nodes within the gate of each centre into its list, nearest first; with the flag set
// every node is reset for the first list's owner on the way.
GUEST_FUNCTION(0x5bba0, candidate_lists_collect) {
    GuardedEnter(ctx, kNameCollect);
    const uint32_t first = ctx->edi, second = ctx->ebx, owner = Read32(first + kListOwner);
    CallThiscall(ctx, 0x5bbd6, checked_member_cast, Read32(owner + kActorLevel));
    for (ctx->esi = Read32(ctx->eax + kWorldNodeHead); ctx->esi != 0; ctx->esi = Read32(ctx->esi + kNodeNext)) {
        if (Read32(ctx->ebp + 32) != 0) CallThiscall(ctx, 0x5bbfb, path_node_reset, owner, ctx->esi);
        CollectNode(ctx, first, ctx->ebp + 8, ctx->esi, 0x5bc2a, 0x5bca0);
        if (second != 0) CollectNode(ctx, second, ctx->ebp + 20, ctx->esi, 0x5bcc7, 0x5bd23);
        YieldCheck(ctx);
    }
    GuardedLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5bd49, candidate_lists_collect_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5bd5d, candidate_lists_collect_unwind_funclet, guest::kNameCollect);

// ---- the route queries ----
//
// Their frame is that of the guarded routines above with 0x24c bytes of locals:
// [ebp-0x10] the LocationGuard (the query toward a point), [ebp-0x1c] a point,
// [ebp-0x20] the route search's result R, [ebp-0x2c] a vector, [ebp-0x13c] the start list
// L1, [ebp-0x24c] the goal list L2. esi = the querying actor and ebx = L1's entry 0 once
// chosen, throughout.

GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x50080, class_get_actor1392_b);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0xc4c20, actor_trajectory_simulate);
GUEST_EXTERN(0xe9a40, chain_table16_fill);
GUEST_EXTERN(0xe9ba0, actor2044_query);
GUEST_EXTERN(0xe9f00, actor_sight_test_extended);
GUEST_EXTERN(0xeaa20, actor_fields1344_update);
GUEST_EXTERN(0xea310, path_search_best_score);

namespace guest {
namespace {
constexpr uint32_t kQueryLocals = 0x24c;
constexpr uint32_t kQPointAt = 0xFFFFFFE4u, kQResultAt = 0xFFFFFFE0u, kQVectorAt = 0xFFFFFFD4u;
constexpr uint32_t kL1At = 0xFFFFFEC4u, kL2At = 0xFFFFFDB4u;
constexpr uint32_t kStandRadiusMargin = 0x23d978;  // f32
constexpr uint32_t kRatedSeen = 0x23e634;          // f32
constexpr uint32_t kExprRatedSingle = 0x23e638;    // line 647
constexpr uint32_t kNameToPoint = 0x23e584, kNameToActor = 0x23e5b0, kNameBestRated = 0x23e5e8;
constexpr uint32_t kMovementMode = 452, kStartCandidate = 1172;

void ListInit(GuestContext* ctx, uint32_t list, uint32_t owner) {
    Write32(list + kListCount, 0);
    Write32(list + kListOwner, owner);
    Write32(list + kListSingle, 0);
}
// eax = the world actor (0 when false); true when it holds route nodes and the level reach records.
bool LevelHasRoutes(GuestContext* ctx, uint32_t actor, uint32_t return_address) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, return_address, checked_member_cast, level);
    const bool routes = Read32(ctx->eax + kWorldNodeHead) != 0 && Read32(level + kLevelReachCount) != 0;
    if (!routes) ctx->eax = 0;
    return routes;
}
// C = cast_to_actor1392_b(A+1172); when A reaches it, `list` becomes (C, 0).
void StartFromCandidate(GuestContext* ctx, uint32_t list, uint32_t cast_return, uint32_t reach_return,
                        uint32_t set_return) {
    const uint32_t a = ctx->esi;
    CallCdecl(ctx, cast_return, cast_to_actor1392_b, Read32(a + kStartCandidate));
    const uint32_t c = ctx->eax;
    ctx->esi = c;
    ctx->ecx = a;
    Call(ctx, reach_return, actor_within_reach);
    ctx->esi = a;
    if (ctx->eax == 1) CallThiscall(ctx, set_return, candidate_list_set_single, list, c, 0u);
}
// candidate_lists_collect(L1, L2; A's location, the second centre at `c2`, flag): the
// flag and the second centre go on the stack first,
void CollectPushSecond(GuestContext* ctx, uint32_t c2, uint32_t flag) {
    Push(ctx, flag);
    for (uint32_t c = 8;; c -= 4) {
        Push(ctx, Read32(c2 + c));
        if (c == 0) break;
    }
}
// then A's location (esi) and the call; the 28 bytes are popped after it.
void CollectFromStart(GuestContext* ctx, uint32_t second, uint32_t return_address) {
    const uint32_t a = ctx->esi, keep_edi = ctx->edi, keep_ebx = ctx->ebx;
    for (uint32_t c = 8;; c -= 4) {
        Push(ctx, Read32(a + kLocation + c));
        if (c == 0) break;
    }
    ctx->edi = Local(ctx, kL1At);
    ctx->ebx = second;
    Call(ctx, return_address, candidate_lists_collect);
    ctx->esp += 28;
    ctx->edi = keep_edi;
    ctx->ebx = keep_ebx;
}
void Collect(GuestContext* ctx, uint32_t second, uint32_t c2, uint32_t flag, uint32_t return_address) {
    CollectPushSecond(ctx, c2, flag);
    CollectFromStart(ctx, second, return_address);
}
// The horizontal half of the stand test: ah = the status of comparing the horizontal
// distance from A (esi) to S (ebx), rounded to a float, with A's radius + the margin.
void StandHorizontal(GuestContext* ctx, uint32_t length_return) {
    const uint32_t a = ctx->esi, s = ctx->ebx, v = Local(ctx, kQVectorAt);
    WriteF32(v, static_cast<float>(F(s + kLocation) - F(a + kLocation)));
    WriteF32(v + 4, static_cast<float>(F(s + kLocation + 4) - F(a + kLocation + 4)));
    WriteF32(v + 8, 0.0f);
    ctx->ecx = v;
    Call(ctx, length_return, vector3_length);
    // tree-check f32-rounding-unstored: len = the vector's length, rounded to a float
    const double len = static_cast<float>(FpuPop(ctx));
    FpuCompare(ctx, len, F(a + kCollisionRadius) + F(kStandRadiusMargin));
    SetLo16(ctx->eax, Fnstsw(ctx));
}
// The vertical half: |S.z - A.z| below A's height + the margin.
bool StandVertical(GuestContext* ctx, uint32_t abs_return) {
    const uint32_t a = ctx->esi, s = ctx->ebx;
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(F(s + kLocation + 8) - F(a + kLocation + 8)));
    Call(ctx, abs_return, float_abs);
    ctx->esp += 4;
    return FpuPop(ctx) < F(a + kCollisionHeight) + F(kReachHeightMargin);
}
inline bool StatusBelow(GuestContext* ctx) { return (Hi8(ctx->eax) & 0x45) == 0x01; }
// actor_spot_sees_point(spot; A, target, flag 0 or 1).
uint32_t SpotSees(GuestContext* ctx, uint32_t spot, uint32_t target, uint32_t flag, uint32_t return_address) {
    Push(ctx, flag);
    Push(ctx, target);
    ctx->ecx = spot;
    Call(ctx, return_address, actor_spot_sees_point);
    ctx->esp += 8;
    return ctx->eax;
}
void MarkStart(uint32_t node, uint32_t list) {
    Write32(node + kNodeFlags, Read32(node + kNodeFlags) | 2);
    Write32(node + kNodeStartCost, Read32(list + kListKeys));
}
// The goal G = L2's entry 0 with its key as goal cost; the route search toward it with the
// caller's search flag (its own frame slot: [ebp+20] toward a point, [ebp+12] toward an actor).
uint32_t SearchFromGoal(GuestContext* ctx, uint32_t search_flag, uint32_t mask_return, uint32_t search_return) {
    const uint32_t l2 = Local(ctx, kL2At), g = Read32(l2), r = Local(ctx, kQResultAt);
    Write32(g + kNodeGoalCost, Read32(l2 + kListKeys));
    Write32(r, 0);
    CallThiscall(ctx, mask_return, actor_reach_flags, ctx->esi);
    CallThiscall(ctx, search_return, actor_fields1344_update, ctx->esi, g, r, search_flag, ctx->eax);
    return ctx->eax;
}

// Entries: 1 = 0x5c000 (the call of the marking: edi = A, the node S0 pushed), 2 = 0x5c00e
// (the test of its result in eax, the argument popped).
void route_query_to_point_body(GuestContext* ctx, int entry) {
    const uint32_t result = entry == 0 ? Read32(ctx->esp + 20) : Read32(ctx->ebp + 24);
    uint32_t r = 0;
    if (entry == 1) goto mark_call;
    if (entry == 2) goto mark_test;
    GuardedEnter(ctx, kNameToPoint, kQueryLocals);
    ctx->esi = ctx->ecx;
    LocationGuardOpen(ctx, ctx->esi);
    Write32(result, 0);
    ctx->eax = 0;
    if (!LevelHasRoutes(ctx, ctx->esi, 0x5bdf6)) goto done;
    ListInit(ctx, Local(ctx, kL1At), ctx->esi);
    ListInit(ctx, Local(ctx, kL2At), ctx->esi);
    StartFromCandidate(ctx, Local(ctx, kL1At), 0x5be3b, 0x5be49, 0x5be5d);
    Collect(ctx, Local(ctx, kL2At), ctx->ebp + 8, Read32(ctx->ebp + 28), 0x5bea1);
    ctx->eax = 0;
    if (Read32(Local(ctx, kL1At) + kListCount) == 0 || Read32(Local(ctx, kL2At) + kListCount) == 0) goto done;
    CallThiscall(ctx, 0x5bed2, candidate_list_pick_visible, Local(ctx, kL1At));
    if (ctx->eax == 0) goto done;
    ctx->ebx = Read32(Local(ctx, kL1At));
    if (Read32(Local(ctx, kL1At) + kListSingle) == 0) {
        StandHorizontal(ctx, 0x5bf20);
        if (StatusBelow(ctx) && StandVertical(ctx, 0x5bf5e))
            CallThiscall(ctx, 0x5bf7b, candidate_list_keep_first, Local(ctx, kL1At));
    }
    CallThiscall(ctx, 0x5bf88, candidate_list_is_single, Local(ctx, kL1At));
    if (ctx->eax != 0) {
        if (SpotSees(ctx, ctx->ebx + kLocation, ctx->ebp + 8, 0, 0x5bfb2) != 0) {
            Write32(result, ctx->ebx);
            ctx->eax = 2;
            goto done;
        }
        ctx->edi = ctx->esi;
        Push(ctx, ctx->ebx);
    mark_call:
        Call(ctx, 0x5c00b, route_mark_reachable_neighbours);
        ctx->esp += 4;
    mark_test:
        if (ctx->eax == 0) goto done;
    }
    MarkStart(ctx->ebx, Local(ctx, kL1At));
    CallThiscall(ctx, 0x5c05d, candidate_list_pick_viewing_point, Local(ctx, kL2At), Read32(ctx->ebp + 8),
                 Read32(ctx->ebp + 12), Read32(ctx->ebp + 16));
    if (ctx->eax == 0) goto done;
    if (SearchFromGoal(ctx, Read32(ctx->ebp + 20), 0x5c08a, 0x5c0a6) == 0) goto done;
    Write32(result, Read32(Local(ctx, kQResultAt)));
    if (Read32(Local(ctx, kL1At) + kListSingle) == 0 && Read32(ctx->ebp + 20) == 0)
        CallThiscall(ctx, 0x5c0d4, actor_sight_test_extended, Local(ctx, kL1At), ctx->esi, result);
    r = Read32(result);
    if (r != 0 && Read32(r + kNodeChainNext) != 0) {
        const uint32_t n1 = Read32(r + kNodeChainNext), m = Local(ctx, kQPointAt), v = Local(ctx, kQVectorAt);
        CallThiscall(ctx, 0x5c10a, vector3_add, ctx->esi + kLocation, v, n1 + kLocation);
        CallThiscall(ctx, 0x5c11f, vector3_divide_scalar, v, m, 0x40000000u);  // 2.0
        if (SpotSees(ctx, ctx->esi + kLocation, m, 0, 0x5c13c) != 0 &&
            SpotSees(ctx, m, n1 + kLocation, 0, 0x5c158) != 0)
            Write32(result, Read32(Read32(result) + kNodeChainNext));
    }
    CallThiscall(ctx, 0x5c176, chain_table16_fill, ctx->esi, Read32(result));
    ctx->eax = 1;
done:
    ctx->edi = ctx->eax;
    ctx->ecx = Local(ctx, kGuardAt);
    Call(ctx, 0x5c19e, location_guard_check);
    ctx->eax = ctx->edi;
    HostUnwindActionLeave(ctx);
    GuardedLeave(ctx);
    return Ret(ctx, 24);
}
}  // namespace
}  // namespace guest

// this-call (goal point by value, search flag, result pointer, collect flag), ret 24: eax =
// 0 no route, 1 a route (the result word its first node, the actor's route table filled),
// 2 the goal point is seen from the start node (the result word that node). The actor
// stands where it stood (the location guard checks it at every exit).
GUEST_FUNCTION(0x5bd90, route_query_to_point) { route_query_to_point_body(ctx, 0); }
GUEST_ENTRY(0x5c000, route_query_to_point_5c000) { route_query_to_point_body(ctx, 1); }
GUEST_ENTRY(0x5c00e, route_query_to_point_5c00e) { route_query_to_point_body(ctx, 2); }
// Alignment filler in front of the routine runs into it.
GUEST_ENTRY(0x5bd8b, route_query_to_point_5bd8b) { return TailCall(ctx, route_query_to_point); }
GUEST_RETHROW_FUNCLET(0x5c1ca, route_query_to_point_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5c1de, route_query_to_point_unwind_funclet, guest::kNameToPoint);

namespace guest {
namespace {
// Entries: 1 = 0x5c3cf (the copying of A's location for the collector: the lists made,
// the collect flag and T's location already pushed, as the arguments go right to left),
// 2 = 0x5c487 (the branch on the horizontal stand comparison: its status in ah, ebx = S0),
// 3 = 0x5c635 (the call of actor_sight_test_extended: ecx = L1, A and the result pointer
// pushed). Frame: [ebp+8] T, [ebp+12] search flag, [ebp+16] result pointer, [ebp+20]
// collect flag.
void route_query_to_actor_body(GuestContext* ctx, int entry) {
    const uint32_t result = entry == 0 ? Read32(ctx->esp + 12) : Read32(ctx->ebp + 16);
    const uint32_t target = entry == 0 ? Read32(ctx->esp + 4) : Read32(ctx->ebp + 8);
    uint32_t a = 0, k = 0, r = 0;
    if (entry == 1) goto collect;
    if (entry == 2) goto stand_branch;
    if (entry == 3) goto sight_call;
    GuardedEnter(ctx, kNameToActor, kQueryLocals);
    ctx->esi = ctx->ecx;
    Write32(result, 0);
    ctx->eax = 0;
    if (target == 0 || !LevelHasRoutes(ctx, ctx->esi, 0x5c23d)) goto done;
    if (Read8(ctx->esi + kMovementMode) != 4) {
        Call(ctx, 0x5c277, class_get_actor2148_b);
        CallThiscall(ctx, 0x5c281, class_is_a, target, ctx->eax);
        if (ctx->eax != 0 && Read8(target + kMovementMode) == 2) {
            const uint32_t q = Local(ctx, kQPointAt);
            for (uint32_t c = 0; c < 12; c += 4) Write32(q + c, Read32(target + kLocation + c));
            CallThiscall(ctx, 0x5c2c8, actor_trajectory_simulate, target, Read32(target + 684), Read32(target + 688),
                         Read32(target + 692), q, 0u);
            CallThiscall(ctx, 0x5c2f6, route_query_to_point, ctx->esi, Read32(q), Read32(q + 4), Read32(q + 8),
                         Read32(ctx->ebp + 12), result, Read32(ctx->ebp + 20));
            goto done;
        }
    }
    ListInit(ctx, Local(ctx, kL1At), ctx->esi);
    ListInit(ctx, Local(ctx, kL2At), ctx->esi);
    StartFromCandidate(ctx, Local(ctx, kL1At), 0x5c33b, 0x5c349, 0x5c35d);
    CallCdecl(ctx, 0x5c36b, cast_to_actor1392_b, target);
    if (ctx->eax != 0) CallThiscall(ctx, 0x5c38e, candidate_list_set_single, Local(ctx, kL2At), ctx->eax, 0u);
    CollectPushSecond(ctx, Read32(ctx->ebp + 8) + kLocation, Read32(ctx->ebp + 20));
collect:
    CollectFromStart(ctx, Local(ctx, kL2At), 0x5c3f4);
    ctx->eax = 0;
    if (Read32(Local(ctx, kL1At) + kListCount) == 0 || Read32(Local(ctx, kL2At) + kListCount) == 0) goto done;
    CallThiscall(ctx, 0x5c41d, candidate_list_pick_visible, Local(ctx, kL1At));
    if (ctx->eax == 0) goto done;
    ctx->ebx = Read32(Local(ctx, kL1At));
    if (Read32(Local(ctx, kL1At) + kListSingle) != 0) goto single_test;
    StandHorizontal(ctx, 0x5c47e);
stand_branch:
    if (StatusBelow(ctx) && StandVertical(ctx, 0x5c4b0))
        CallThiscall(ctx, 0x5c4cb, candidate_list_keep_first, Local(ctx, kL1At));
single_test:
    CallThiscall(ctx, 0x5c4d8, candidate_list_is_single, Local(ctx, kL1At));
    if (ctx->eax != 0) {
        Call(ctx, 0x5c4e9, class_get_actor1392_b);
        CallThiscall(ctx, 0x5c4f3, class_is_a, Read32(ctx->ebp + 8), ctx->eax);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x5c50b, actor2044_query, ctx->esi, ctx->ebx, Read32(ctx->ebp + 8));
            if (ctx->eax != 0) goto take_target;
        }
        if (SpotSees(ctx, ctx->ebx + kLocation, Read32(ctx->ebp + 8) + kLocation, 0, 0x5c532) != 0) goto take_target;
        ctx->edi = ctx->esi;
        Push(ctx, ctx->ebx);
        Call(ctx, 0x5c55b, route_mark_reachable_neighbours);
        ctx->esp += 4;
        if (ctx->eax == 0) goto done;
    } else {
        MarkStart(ctx->ebx, Local(ctx, kL1At));
    }
    if (Read32(Local(ctx, kL2At) + kListSingle) == 0) {
        a = Read32(Local(ctx, kL2At));
        k = Read32(Local(ctx, kL2At) + kListKeys);
        CallThiscall(ctx, 0x5c5a3, candidate_list_pick_viewing_actor, Local(ctx, kL2At), Read32(ctx->ebp + 8));
        if (ctx->eax == 1) {
            CallThiscall(ctx, 0x5c5b4, candidate_list_keep_first, Local(ctx, kL2At));
        } else {
            ctx->eax = 0;
            if ((Read32(ctx->esi + kFlags1104) & 0x2000) == 0) goto done;
            CallThiscall(ctx, 0x5c5db, candidate_list_set_single, Local(ctx, kL2At), a, k);
        }
    }
    if (SearchFromGoal(ctx, Read32(ctx->ebp + 12), 0x5c5f8, 0x5c614) == 0) goto done;
    Write32(result, Read32(Local(ctx, kQResultAt)));
    if (Read32(Local(ctx, kL1At) + kListSingle) == 0 && Read32(ctx->ebp + 12) == 0) {
        Push(ctx, result);
        Push(ctx, ctx->esi);
        ctx->ecx = Local(ctx, kL1At);
    sight_call:
        Call(ctx, 0x5c63a, actor_sight_test_extended);
    }
    r = Read32(Read32(ctx->ebp + 16));
    if (r != 0 && Read32(r + kNodeChainNext) != 0 &&
        SpotSees(ctx, ctx->esi + kLocation, Read32(r + kNodeChainNext) + kLocation, 1, 0x5c66a) != 0)
        Write32(Read32(ctx->ebp + 16), Read32(r + kNodeChainNext));
    CallThiscall(ctx, 0x5c682, chain_table16_fill, ctx->esi, Read32(Read32(ctx->ebp + 16)));
    ctx->eax = 1;
    goto done;
take_target:
    Write32(Read32(ctx->ebp + 16), Read32(ctx->ebp + 8));
    ctx->eax = 1;
done:
    GuardedLeave(ctx);
    return Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// this-call (target actor T, search flag, result pointer, collect flag), ret 16: eax = 1
// with a route toward T (the result word its first node, or T itself when the start node
// sees it), else 0.
GUEST_FUNCTION(0x5c200, route_query_to_actor) { route_query_to_actor_body(ctx, 0); }
GUEST_ENTRY(0x5c3cf, route_query_to_actor_5c3cf) { route_query_to_actor_body(ctx, 1); }
GUEST_ENTRY(0x5c487, route_query_to_actor_5c487) { route_query_to_actor_body(ctx, 2); }
GUEST_ENTRY(0x5c635, route_query_to_actor_5c635) { route_query_to_actor_body(ctx, 3); }
GUEST_RETHROW_FUNCLET(0x5c6a2, route_query_to_actor_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5c6b6, route_query_to_actor_unwind_funclet, guest::kNameToActor);

// this-call (result pointer, collect flag, minimum rating (f32), word), ret 16: st0 = the
// rating of the route found toward the best-rated node (the result word its first node,
// the route table filled), the float at 0x23e634 for a visible nearest node the actor
// does not stand at (the result word that node), or the float at 0x22a038.
GUEST_FUNCTION(0x5c6e0, route_query_best_rated) {
    GuardedEnter(ctx, kNameBestRated, kQueryLocals);
    ctx->esi = ctx->ecx;
    const uint32_t result = Read32(ctx->ebp + 8), l1 = Local(ctx, kL1At), origin = Local(ctx, kQPointAt);
    double rating = F(kNegateBelow);
    Write32(result, 0);
    do {
        if (!LevelHasRoutes(ctx, ctx->esi, 0x5c71d)) break;
        ListInit(ctx, l1, ctx->esi);
        for (uint32_t c = 0; c < 12; c += 4) Write32(origin + c, 0);
        Collect(ctx, 0, origin, Read32(ctx->ebp + 12), 0x5c77a);
        if (Read32(l1 + kListCount) == 0) break;
        CallThiscall(ctx, 0x5c792, candidate_list_pick_visible, l1);
        if (ctx->eax == 0) break;
        ctx->ebx = Read32(l1);
        const uint32_t k = Read32(l1 + kListKeys);
        uint32_t bound = CallFtol(ctx, 0x5c7b1, crt_ftol, F(ctx->esi + kCollisionRadius));
        if (S32(bound) <= 48) bound = 48;
        bool near = S32(k) < S32(bound);
        if (near) {
            Push(ctx, 0);
            WriteF32(ctx->esp, static_cast<float>(F(ctx->ebx + kLocation + 8) - F(ctx->esi + kLocation + 8)));
            Call(ctx, 0x5c7eb, float_abs);
            ctx->esp += 4;
            near = FpuPop(ctx) < F(ctx->esi + kCollisionHeight);
        }
        if (!near) {
            Write32(result, ctx->ebx);
            rating = F(kRatedSeen);
            break;
        }
        CallThiscall(ctx, 0x5c81a, candidate_list_keep_first, l1);
        CallThiscall(ctx, 0x5c823, candidate_list_is_single, l1);
        if (ctx->eax == 0) CallCdecl(ctx, 0x5c83c, guest_assert_fail, kExprRatedSingle, kRouteFile, 647u);
        ctx->edi = ctx->esi;
        Push(ctx, ctx->ebx);
        Call(ctx, 0x5c84c, route_mark_reachable_neighbours);
        ctx->esp += 4;
        if (ctx->eax == 0) break;
        Write32(ctx->ebx + kNodeGoalCost, S32(k) <= 10 ? 10u : k);
        const uint32_t r = Local(ctx, kQResultAt);
        Write32(r, 0);
        CallThiscall(ctx, 0x5c873, actor_reach_flags, ctx->esi);
        CallThiscall(ctx, 0x5c899, path_search_best_score, ctx->esi, ctx->ebx, r, ctx->eax, Read32(ctx->ebp + 16),
                     Read32(ctx->ebp + 20));
        const double s = FpuPop(ctx);
        if (s > F(ctx->ebp + 16)) {
            Write32(result, Read32(r));
            CallThiscall(ctx, 0x5c8cc, chain_table16_fill, ctx->esi, Read32(r));
            rating = s;
        }
    } while (false);
    FpuPush(ctx, rating);
    GuardedLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0x5c8fb, route_query_best_rated_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5c90f, route_query_best_rated_unwind_funclet, guest::kNameBestRated);

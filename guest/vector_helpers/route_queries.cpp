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
    const double dx = static_cast<float>(F(b + kLocation) - F(a + kLocation));
    const double dy = static_cast<float>(F(b + kLocation + 4) - F(a + kLocation + 4));
    double dz = F(b + kLocation + 8) - F(a + kLocation + 8);
    if (dz < F(kNegateBelow)) dz = -dz;
    if (!(dz < F(a + kCollisionHeight) + F(kReachHeightMargin))) {
        ctx->esp += 4;
        ctx->eax = 0;
        return Ret(ctx);
    }
    const double radius = F(a + kCollisionRadius);
    double r2 = static_cast<float>(F(kReachRadiusFactor) * radius * radius);
    if (Read8(a + kFlags1092) & 2) {
        Call(ctx, 0x5aef7, class_get_actor1396_b);
        CallThiscall(ctx, 0x5af05, class_is_a, b, ctx->eax);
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
GUEST_EXTERN(0xca630, actor_line_of_sight_check);
GUEST_EXTERN(0xcba80, actor2148_visibility_scan);
GUEST_EXTERN(0xe98d0, path_node_sorted_insert);
GUEST_EXTERN(0xe99f0, path_node_sorted_remove);
GUEST_EXTERN(0xe9b10, path_node_reset);

namespace guest {
namespace {
constexpr uint32_t kGuardLocals = 0x54;
constexpr uint32_t kGuardAt = 0xFFFFFFF0u, kSavedAt = 0xFFFFFFE4u, kCheckAt = 0xFFFFFFB8u, kPointAt = 0xFFFFFFACu;
constexpr uint32_t kGateSquared = 0x23e3c0;     // f32: squared-distance gate
constexpr uint32_t kUnobstructedTime = 0x22f438; // f64
constexpr uint32_t kExprAddToSingle = 0x23e364;  // line 91
constexpr uint32_t kWorldNodeHead = 1728, kNodeNext = 1356, kNodeReachIndices = 1152;
constexpr uint32_t kNodeGoalCost = 1344, kNodeStartCost = 1352, kNodeExtraCost = 1376, kNodeFlags = 1384;
constexpr uint32_t kNodeChainNext = 1372;
constexpr uint32_t kActorLevel = 508, kEyeHeight = 1368;
constexpr uint32_t kLevelReachRecords = 128, kLevelReachCount = 132;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kActorPackageText};

constexpr uint32_t kNameSpotSees = 0x23e394, kNamePickVisible = 0x23e3c8, kNamePickViewingActor = 0x23e420;
constexpr uint32_t kNamePickViewingPoint = 0x23e478, kNameMarkNeighbours = 0x23e4d0, kNameCollect = 0x23e564;

inline uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp + offset; }

void GuardedEnter(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kGuardLocals;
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
// key[0] = trunc(sqrt((float) key[0])).
void KeyToDistance(GuestContext* ctx, uint32_t list, uint32_t return_address) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(S32(Read32(list + kListKeys))));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    Write32(list + kListKeys, SseTruncToInt32(FpuPop(ctx)));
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
        CallThiscall(ctx, 0x5b08b, actor_line_of_sight_check, a, Read32(p), Read32(p + 4), Read32(p + 8), 0u);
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
                CallThiscall(ctx, 0x5b266, actor_line_of_sight_check, owner, Read32(n + kLocation),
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
                CallThiscall(ctx, v.sight_return, actor_line_of_sight_check, owner, Read32(target),
                             Read32(target + 4), Read32(target + 8), 1u);
            else
                CallThiscall(ctx, v.sight_return, actor2148_visibility_scan, owner, Read32(ctx->ebp + 8), 1u);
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
// nodes of X's reach records that A fits, may use and finds unobstructed; eax = 1 when it
// marked any. X's extra cost becomes 1,000,000 in any case. The reach indices come from
// the level's own data and index its reach records unchecked.
GUEST_FUNCTION(0x5b8a0, route_mark_reachable_neighbours) {
    GuardedEnter(ctx, kNameMarkNeighbours);
    const uint32_t actor = ctx->edi, node = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x5b8d1, actor_reach_flags, actor);
    const uint32_t mask = ctx->eax;
    const uint32_t ir = SseTruncToInt32(F(actor + kCollisionRadius));
    const uint32_t ih = SseTruncToInt32(F(actor + kCollisionHeight));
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
// is left alone (line 62 when it holds other than one entry).
void CollectNode(GuestContext* ctx, uint32_t list, uint32_t c, uint32_t n, uint32_t assert_return,
                 uint32_t insert_return) {
    if (Read32(list + kListSingle) != 0) {
        if (Read32(list + kListCount) != 1)
            CallCdecl(ctx, assert_return, guest_assert_fail, kExprSingleHasOne, kRouteFile, 62u);
        return;
    }
    const double dx = F(c) - F(n + kLocation), dy = F(c + 4) - F(n + kLocation + 4),
                 dz = F(c + 8) - F(n + kLocation + 8);
    const float d2 = static_cast<float>(dx * dx + dy * dy + dz * dz);
    if (!(d2 < F(kGateSquared))) return;
    CallThiscall(ctx, insert_return, path_node_sorted_insert, list, n, SseTruncToInt32(d2));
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

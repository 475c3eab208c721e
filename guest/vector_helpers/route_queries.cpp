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

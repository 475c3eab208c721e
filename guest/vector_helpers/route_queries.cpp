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

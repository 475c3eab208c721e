// The lazy getters of nine actor classes that other code asks for on first use, and the
// casts that test an object's class chain for three of them.
#include "guest/engine/animation/component_classes.h"

namespace guest {
namespace {
// Every getter is the same 0x26 bytes: the registration call returns at +0x13, the link
// call at +0x20. Each cast's registration call returns at +0x21, its link call at +0x2e.
constexpr uint32_t kGetterRegistered = 0x13, kGetterLinked = 0x20;
constexpr uint32_t kCastRegistered = 0x21, kCastLinked = 0x2e;

constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0x4ff60, kGamePackageText};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0x4ff90, kGamePackageText};
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0x4ffc0, kGamePackageText};
constexpr ClassRef kActor1196{0x448040, 0x74040, 0x69fb0, 0x4fff0, kGamePackageText};
constexpr ClassRef kActor1484A{0x447f88, 0x71f40, 0x78c70, 0x50020, kGamePackageText};
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0x50050, kGamePackageText};
constexpr ClassRef kActor1392B{0x447f94, 0x72180, 0x74520, 0x50080, kGamePackageText};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0x500e0, kGamePackageText};

void Getter(GuestContext* ctx, const ClassRef& c) {
    ClassGetter(ctx, c, c.getter + kGetterRegistered, c.getter + kGetterLinked);
}
void Cast(GuestContext* ctx, const ClassRef& c, uint32_t entry) {
    ClassCast(ctx, c, entry + kCastRegistered, entry + kCastLinked);
}
// A getter from the return of its registration call: the argument still pushed, eax =
// the new record.
void GetterFromRegistered(GuestContext* ctx, const ClassRef& c) {
    ctx->esp += 4;
    Write32(c.global, ctx->eax);
    Call(ctx, c.getter + kGetterLinked, c.link);
    ctx->eax = Read32(c.global);
    Ret(ctx);
}
// A getter from the return of its link call.
void GetterFromLinked(GuestContext* ctx, const ClassRef& c) {
    ctx->eax = Read32(c.global);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (), plain ret: eax = the class record, registered and linked on first use.
GUEST_FUNCTION(0x4ff60, class_get_actor1976) { Getter(ctx, kActor1976); }
GUEST_FUNCTION(0x4ff90, class_get_actor_base) { Getter(ctx, kActorBase); }
GUEST_FUNCTION(0x4ffc0, class_get_actor2044) { Getter(ctx, kActor2044); }
GUEST_FUNCTION(0x4fff0, class_get_actor1196) { Getter(ctx, kActor1196); }
GUEST_FUNCTION(0x50020, class_get_actor1484_a) { Getter(ctx, kActor1484A); }
GUEST_FUNCTION(0x50050, class_get_actor1848) { Getter(ctx, kActor1848); }
GUEST_FUNCTION(0x50080, class_get_actor1392_b) { Getter(ctx, kActor1392B); }
GUEST_FUNCTION(0x500b0, class_get_actor2148_b) { Getter(ctx, kActor2148BClass); }
GUEST_FUNCTION(0x500e0, class_get_actor3428_b) { Getter(ctx, kActor3428B); }

// Entries among the getters' bytes. The fill bytes before the first getter fall into it.
// The decodes inside the actor1196 getter's registration call, the pop of its argument
// and the global store begin with byte arithmetic whose operands nothing names; it is
// left out, and each joins the getter where it rejoins it.
GUEST_ENTRY(0x4ff5a, class_get_actor1976_4ff5a) { return TailCall(ctx, class_get_actor1976); }
GUEST_ENTRY(0x50000, class_get_actor1196_50000) { GetterFromRegistered(ctx, kActor1196); }
GUEST_ENTRY(0x50001, class_get_actor1196_50001) { GetterFromRegistered(ctx, kActor1196); }
GUEST_ENTRY(0x50002, class_get_actor1196_50002) { GetterFromLinked(ctx, kActor1196); }
GUEST_ENTRY(0x50003, class_get_actor1196_50003) { GetterFromRegistered(ctx, kActor1196); }
GUEST_ENTRY(0x50005, class_get_actor1196_50005) { GetterFromLinked(ctx, kActor1196); }
GUEST_ENTRY(0x5000a, class_get_actor1196_5000a) { return TailCall(ctx, class_get_actor1484_a); }
GUEST_ENTRY(0x500a0, class_get_actor1392_b_500a0) { GetterFromLinked(ctx, kActor1392B); }

// cdecl (object or 0), plain ret: eax = the object when its class chain holds the class,
// else 0. The class is registered on demand, but not for an object of 0.
GUEST_FUNCTION(0x53b90, cast_to_actor3428_b) { Cast(ctx, kActor3428B, 0x53b90); }
GUEST_FUNCTION(0x53bf0, cast_to_actor2148_b) { Cast(ctx, kActor2148BClass, 0x53bf0); }
GUEST_FUNCTION(0x56be0, cast_to_actor_base) { Cast(ctx, kActorBase, 0x56be0); }

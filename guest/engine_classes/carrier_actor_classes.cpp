// The carrier actor's source file: the links and registrations of actor1212, object72_d
// and actor1096_a.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
// Links and registers three classes, with one constant row per class feeding both of its routines.
// The rows share these two addresses, so a change to either reaches all three registrations.
constexpr uint32_t kSourceFile = 0x247b4c, kRegistrationHandler = 0x19f93b;
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
// As in the refs beside it, the second number must match the class's registration entry (0x8f6d0)
// and the third its link entry (0x8ef80).
constexpr ClassRef kActor1212{0x448548, 0x8f6d0, 0x8ef80, 0, 0x230498};
constexpr ClassRef kObject72D{0x44854c, 0x8f600, 0x8f090, 0, 0x230498};
constexpr ClassRef kActor1096A{0x448550, 0x8f790, 0x8f1a0, 0, 0x230498};
constexpr ClassRow kActor1212Row{kActor1212, kActorBase, kRootClass, 1212, 0, 0x247b9a, 0x8f6c0,
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 104};
// The root class stands where the two actor rows have kActorBase, so this class does not derive
// from the actor base.
constexpr ClassRow kObject72DRow{kObject72D, kRootClass, kRootClass, 72, 0, 0x247b7e, 0x8f4d0,
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 113};
constexpr ClassRow kActor1096ARow{kActor1096A, kActorBase, kRootClass, 1096, 0, 0x247bb6, 0x8f6b0,
                                  kNoStaticConstructor, kRegistrationHandler, kSourceFile, 114};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x8ef80, class_link_actor1212) { ClassLinkInline(ctx, kActor1212Row); }
GUEST_FUNCTION(0x8f090, class_link_object72_d) { ClassLinkInline(ctx, kObject72DRow); }
GUEST_FUNCTION(0x8f1a0, class_link_actor1096_a) { ClassLinkInline(ctx, kActor1096ARow); }
// Registrations follow ascending guest address, 0x8f600, 0x8f6d0, 0x8f790, not the order of the
// rows.
GUEST_FUNCTION(0x8f600, class_register_object72_d) { ClassRegisterInline(ctx, kObject72DRow); }
// An entry inside the registration, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x8f65a, class_register_object72_d_8f65a);
GUEST_FUNCTION(0x8f6d0, class_register_actor1212) { ClassRegisterInline(ctx, kActor1212Row); }
GUEST_FUNCTION(0x8f790, class_register_actor1096_a) { ClassRegisterInline(ctx, kActor1096ARow); }

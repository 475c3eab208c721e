// The actor class actor1172_b: its link and registration.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, 0x230498};
constexpr ClassRow kActor1172BRow{kActor1172B, kActorBase, kRootClass, 1172, 0, 0x247c6a, 0x8fc10,
                                  kNoStaticConstructor, 0x19f98b, 0x247c3c, 51};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x8fab0, class_link_actor1172_b) { ClassLinkInline(ctx, kActor1172BRow); }
GUEST_FUNCTION(0x8fc20, class_register_actor1172_b) { ClassRegisterInline(ctx, kActor1172BRow); }
// An entry inside the registration, no more than its place given (listed with the class's
// source file too).
GUEST_UNTRANSLATED_ENTRY(0x8fcc9, class_register_actor1172_b_8fcc9);

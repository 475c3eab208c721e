// The three-table actor class actor1132: its link and registration.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
// Links and registers one actor class, both routines working from the same constant row.
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
// The second and third numbers repeat the addresses of the two routines below: 0x8e810 registers,
// 0x8e5e0 links.
constexpr ClassRef kActor1132{0x448544, 0x8e810, 0x8e5e0, 0, 0x230498};
constexpr ClassRow kActor1132Row{kActor1132, kActorBase, kRootClass, 1132, 0, 0x24784e, 0x8e800,
                                 kNoStaticConstructor, 0x19f81b, 0x247818, 78};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x8e5e0, class_link_actor1132) { ClassLinkInline(ctx, kActor1132Row); }
GUEST_FUNCTION(0x8e810, class_register_actor1132) { ClassRegisterInline(ctx, kActor1132Row); }

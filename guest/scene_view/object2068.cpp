// The text output object object2068: its link and registration.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr ClassRef kObject2068{0x4483d0, 0x8e160, 0x8d6a0, 0, 0x230498};
constexpr ClassRow kObject2068Row{kObject2068, kRootClass, kRootClass, 2068, 8, 0x24769a, 0x8e0b0,
                                  kNoStaticConstructor, 0x19f78b, 0x247670, 13};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x8d6a0, class_link_object2068) { ClassLinkInline(ctx, kObject2068Row); }
// Entries in and after the link, no more than their place given.
GUEST_UNTRANSLATED_ENTRY(0x8d6be, class_link_object2068_8d6be);
GUEST_UNTRANSLATED_ENTRY(0x8d7a6, class_link_object2068_8d7a6);
GUEST_FUNCTION(0x8e160, class_register_object2068) { ClassRegisterInline(ctx, kObject2068Row); }

// The drawing surface's source file, first group: the class object132_b's registration and
// link (its callers pass the package-name text and remove it, as for every registration).
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr ClassRef kDrawingSurfaceClass{0x4483b4, 0x8c4c0, 0x88380, 0, 0x230498};
constexpr ClassRow kDrawingSurfaceRow{kDrawingSurfaceClass, kRootClass, kRootClass, 132, 8, 0x2471ae, 0x8b600,
                                      kNoStaticConstructor, 0, 0x246e44, 1494};
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x8c4c0, class_register_object132_b) { ClassRegisterInline(ctx, kDrawingSurfaceRow); }
GUEST_FUNCTION(0x88380, class_link_object132_b) { ClassLinkInline(ctx, kDrawingSurfaceRow); }

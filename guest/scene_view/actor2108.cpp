// The entry-table actor class actor2108: its registration.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, 0x230498};
// The second value, 0x8d590, is also the address that class_register_actor2108 is defined at
// below, so the two must stay equal.
constexpr ClassRef kActor2108{0x4483cc, 0x8d590, 0x8cf00, 0, 0x230498};
constexpr ClassRow kActor2108Row{kActor2108, kActor2044, kRootClass, 2108, 0x800, 0x247502, 0x8d580,
                                 kNoStaticConstructor, 0x19f57b, 0x2474d0, 141};
}  // namespace
}  // namespace guest

// Everything specific to this class comes from the constant row; the body adds nothing.
GUEST_FUNCTION(0x8d590, class_register_actor2108) { ClassRegisterInline(ctx, kActor2108Row); }

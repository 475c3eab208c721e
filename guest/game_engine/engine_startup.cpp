// The game engine's start-up: the engine class's registration.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr ClassRef kObject104G{0x448558, 0x91170, 0x90340, 0, 0x230498};
constexpr ClassRef kObject220{0x448b34, 0x9b7c0, 0x94980, 0, 0x230498};
constexpr ClassRow kObject220Row{kObject220, kObject104G, kRootClass, 220, 0xc, 0x24a922, 0x9b740, 0x94bc0,
                                 0x1a03fb, 0x2495c4, 53};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x9b7c0, class_register_object220) { ClassRegisterInline(ctx, kObject220Row); }

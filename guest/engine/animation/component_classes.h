// The classes that the units of this folder register on demand: the controlled actor
// that owns components, and the two base classes of the components. They are all
// registered with the game package's name text.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {

constexpr uint32_t kGamePackageText = 0x230498;
constexpr ClassRef kActor2148BClass{0x448bb8, 0xc9d90, 0xc2870, 0x500b0, kGamePackageText};
constexpr ClassRef kObject48AClass{0x3956a8, 0x56c50, 0x56ad0, 0, kGamePackageText};
constexpr ClassRef kObject64DClass{0x395698, 0x540a0, 0x52220, 0, kGamePackageText};

}  // namespace guest

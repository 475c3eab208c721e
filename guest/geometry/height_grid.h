// Records of the height-grid source file that its units share.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {

// The grid section class (252 bytes), based on the bounded-object class of 84 bytes. The
// registration's frame handler is not known here (row frame handler 0).
constexpr uint32_t kHeightGridSourceText = 0x253b98;
constexpr ClassRef kObject84CClassRef{0x448c20, 0xe4280, 0xe2d70, 0, 0x230498};
constexpr ClassRef kGridSectionClass{0x448fb0, 0x1092d0, 0x102be0};
constexpr ClassRow kGridSectionRow{kGridSectionClass, kObject84CClassRef, kRootClass, 252, 0, 0x253be2, 0x1092c0,
                                   kNoStaticConstructor, 0, kHeightGridSourceText, 806};

}  // namespace guest

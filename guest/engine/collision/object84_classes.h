// What the two source files of the 84-byte classes share: object84_c's class row (its link
// lies in the first file, its registration in the second), actor1096_b's class row (its
// link lies in the second file, its registration in the class's own), its bounds fields,
// the actor fields its queries read, and the guard frame their guarded routines use.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace serialisable_bases {
constexpr uint32_t kGamePackageText = 0x230498;

constexpr ClassRef kObject84CClass{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackageText};
constexpr ClassRow kObject84CRow{kObject84CClass, kRootClass, kRootClass, 84, 0, 0x25079a, 0xe4270,
                                 kNoStaticConstructor, 0x1a28bb, 0x250770, 17};

// actor1096_b below the actor base class.
constexpr ClassRef kActorBaseClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackageText};
constexpr ClassRef kActor1096BClass{0x448c24, 0xe4a30, 0xe4330, 0, kGamePackageText};
constexpr ClassRow kActor1096BRow{kActor1096BClass, kActorBaseClass, kRootClass, 1096, 0, 0x250972, 0xe4a20,
                                  kNoStaticConstructor, 0x1a29bb, 0x250940, 4};

// object84_c: the bounding box (two corners of three floats and the valid byte at +24)
// and the bounding sphere (centre, radius).
constexpr uint32_t kBox = 40, kBoxBytes = 28, kBoxValid = 24;
constexpr uint32_t kSphere = 68, kSphereRadius = 12;

// Actor fields the queries read: the location and the collision radius and height.
constexpr uint32_t kActorLocation = 620, kActorRadius = 988, kActorHeight = 992;

// The guard frame of the guarded routines: 12 bytes of locals, [ebp-0x10] the saved esp,
// the caught text at [ebp-0x18] and the text thrown again at [ebp-0x14], above the saved
// registers.
constexpr uint32_t kGuardLocals = 12;
}  // namespace serialisable_bases
}  // namespace guest

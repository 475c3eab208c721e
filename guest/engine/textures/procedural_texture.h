// Procedural textures: the shared random sequence and the instance fields that the
// family's units read and write.
#pragma once
#include "guest/engine/textures/texture.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace guest {
// The family's source file (assertion file text) and the package its classes register with.
constexpr uint32_t kProcTextureFile = 0x254a5c;
constexpr uint32_t kProcTexturePackage = 0x254c48;
constexpr uint32_t kProcTextureRegistrationHandler = 0x1a446b;

// The six classes (the texture base's, kObject204Class, is the texture source's): global,
// registration, link.
constexpr ClassRef kObject228BClass{0x4495b8, 0x113720, 0x1137e0, 0, kProcTexturePackage};
constexpr ClassRef kObject4868Class{0x4495c0, 0x113bd0, 0x117460, 0, kProcTexturePackage};
constexpr ClassRef kObject1304Class{0x4495bc, 0x1195f0, 0x117120, 0, kProcTexturePackage};
constexpr ClassRef kObject4872Class{0x4495c4, 0x1196b0, 0x1182d0, 0, kProcTexturePackage};
constexpr ClassRef kObject4880Class{0x4495c8, 0x119770, 0x118710, 0, kProcTexturePackage};
constexpr ClassRef kObject296BClass{0x4495cc, 0x119830, 0x117cb0, 0, kProcTexturePackage};

// The shared random sequence: 64 feedback words, then a seeded byte block, then the index
// (a byte offset into the words).
constexpr uint32_t kProcRandomTable = 0x449278;
constexpr uint32_t kProcRandomIndex = 0x449478;

// Fields of every procedural texture (the texture base's, then the family base's).
constexpr uint32_t kTexRowShift = 48;    // byte: log2 of the width
constexpr uint32_t kTexMipRecords = 176; // u32: mip records; +36 of the first is the pixels
constexpr uint32_t kTexUMask = 204;      // i32: width - 1
constexpr uint32_t kTexVMask = 208;      // i32: height - 1

// The 8-bit pixels of mip 0, read afresh each time (an update may reallocate them).
inline uint32_t ProcTexturePixels(uint32_t texture) { return Read32(Read32(texture + kTexMipRecords) + 36); }
}  // namespace guest

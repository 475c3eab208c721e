// Procedural textures: the shared random sequence and the instance fields that the
// family's units read and write.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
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

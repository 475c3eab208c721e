// Values shared by the screen units and the movie player: the image's float constants of
// their layouts, the conversions the guest makes between counts, floats and the words it
// pushes, and blocks of the engine's allocator object.
#pragma once
#include <cstring>

#include "runtime/kit/kit.h"

namespace guest::screen {
constexpr uint32_t kMsToS = 0x2456ec, kHalf = 0x22f334, kUnitConstant = 0x22f1d4, kFullAlpha = 0x23db40, kZero = 0x22a038;

// Unsigned counts are converted with the kit's UnsignedToDouble.
inline double Rounded(double v) { return static_cast<float>(v); }

// Blocks of the engine's allocator object (slot 0 allocates with the usual tag, slot 2 frees).
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocationTag = 0x2295b8;
inline uint32_t AllocatorAllocate(GuestContext* ctx, uint32_t ret, uint32_t bytes) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 0), allocator, bytes, kAllocationTag);
    return ctx->eax;
}
inline void AllocatorFree(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 2), allocator, block);
}
}  // namespace guest::screen

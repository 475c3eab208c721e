// The 12-byte header that begins every resource of the graphics library, and its
// texture and surface extensions: the common word's counts and type, the data and
// fence words, format and size words, a surface's parent.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kResCommon = 0x00, kResData = 0x04, kResFence = 0x08;
constexpr uint32_t kResFormat = 0x0C, kResSize = 0x10, kResParent = 0x14;

constexpr uint32_t kResRefMask = 0x0000FFFF;
constexpr uint32_t kResTypeMask = 0x00070000;
constexpr uint32_t kResUseMask = 0x00780000;
constexpr uint32_t kResUseUnit = 0x00080000;
constexpr uint32_t kResLiveMask = kResRefMask | kResUseMask;  // referenced or bound
constexpr uint32_t kResTypeSurface = 0x00050000;

// Contiguous allocations of headers' data: kernel import slot 38 with these bounds.
constexpr uint32_t kContiguousHighest = 0x3FFB000, kContiguousProtection = 0x404;
constexpr uint32_t kPhysicalMask = 0x03FFFFFF;

inline uint32_t ResCommon(uint32_t r) { return Read32(r + kResCommon); }
inline bool ResIsSurface(uint32_t r) { return (ResCommon(r) & kResTypeMask) == kResTypeSurface; }
// The parent of a level or face surface; 0 for any other resource.
inline uint32_t ResSurfaceParent(uint32_t r) { return ResIsSurface(r) ? Read32(r + kResParent) : 0; }
inline bool ResInUse(uint32_t r) { return (ResCommon(r) & kResUseMask) != 0; }

// Width and height of a surface: from the size word of a linear layout, else the
// format word's log2 fields.
inline uint32_t SurfaceWidth(uint32_t r) {
    const uint32_t size = Read32(r + kResSize);
    return size != 0 ? (size & 0xFFF) + 1 : 1u << ((Read32(r + kResFormat) >> 20) & 0xF);
}
inline uint32_t SurfaceHeight(uint32_t r) {
    const uint32_t size = Read32(r + kResSize);
    return size != 0 ? ((size >> 12) & 0xFFF) + 1 : 1u << ((Read32(r + kResFormat) >> 24) & 0xF);
}
inline uint32_t SurfaceFormatCode(uint32_t r) { return (Read32(r + kResFormat) >> 8) & 0xFF; }

}  // namespace guest

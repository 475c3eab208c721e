// Word-level helpers of the frame and rotator units: the sine table's lookups (an
// angle's bits 2 to 15 index one turn of 16,384 entries; the cosine is a quarter turn
// on), word copies and rotation frames written as raw words.
#pragma once
#include <initializer_list>

#include "runtime/kit/kit.h"

namespace guest {
constexpr uint32_t kSineTable = 0x2c521c;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kOneWord = 0x3F800000;  // 1.0f
constexpr uint32_t kSignBit = 0x80000000;

inline uint32_t SineWord(uint32_t angle) { return Read32(kSineTable + 4 * ((angle >> 2) & 0x3FFF)); }
inline uint32_t CosineWord(uint32_t angle) { return Read32(kSineTable + 4 * (((angle + 0x4000) >> 2) & 0x3FFF)); }

// A frame with origin (0, 0, 0) and the nine axis words given.
inline void WriteRotationFrame(uint32_t frame, std::initializer_list<uint32_t> axes) {
    Write32(frame, 0);
    Write32(frame + 4, 0);
    Write32(frame + 8, 0);
    uint32_t a = frame + 12;
    for (uint32_t w : axes) {
        Write32(a, w);
        a += 4;
    }
}
}  // namespace guest

// The plane bit reader as the plane decoder's routines use it: a local copy of the
// 16-byte record (next word, first word, bit buffer, bit count), bits least significant
// first from 32-bit words, written back before the routine returns or calls out.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::video {

struct PlaneBits {
    uint32_t next, buffer, count;
};

inline PlaneBits LoadPlaneBits(uint32_t reader) { return {Read32(reader), Read32(reader + 8), Read32(reader + 12)}; }
inline void StorePlaneBits(uint32_t reader, const PlaneBits& b) {
    Write32(reader, b.next);
    Write32(reader + 8, b.buffer);
    Write32(reader + 12, b.count);
}

// n = 1..16 bits; a short buffer is completed from the next word.
inline uint32_t ReadPlaneBits(PlaneBits& b, uint32_t n) {
    const uint32_t mask = Shl<uint32_t>(1, n) - 1;
    if (b.count >= n) {
        const uint32_t v = b.buffer & mask;
        b.buffer = Shr<uint32_t>(b.buffer, n);
        b.count -= n;
        return v;
    }
    const uint32_t w = Read32(b.next);
    b.next += 4;
    const uint32_t v = (b.buffer | Shl<uint32_t>(w, b.count)) & mask;
    b.buffer = Shr<uint32_t>(w, n - b.count);
    b.count = b.count + 32 - n;
    return v;
}

}  // namespace guest::video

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

// One symbol with a code tree (`length` bits peeked, then the table byte's high nibble
// consumed): the peek may look into the next word without taking it.
inline uint32_t DecodePlaneSymbol(PlaneBits& b, uint32_t order, uint32_t length, uint32_t table) {
    const uint32_t mask = Shl<uint32_t>(1, length) - 1;
    const uint32_t peek = b.count >= length ? b.buffer & mask : (b.buffer | Shl<uint32_t>(Read32(b.next), b.count)) & mask;
    const uint32_t e = Read8(table + peek), used = e >> 4;
    const uint32_t symbol = Read8(order + (e & 15));
    if (used > b.count) {
        const uint32_t w = Read32(b.next);
        b.next += 4;
        b.buffer = Shr<uint32_t>(w, used - b.count);
        b.count = b.count + 32 - used;
    } else {
        b.buffer = Shr<uint32_t>(b.buffer, used);
        b.count -= used;
    }
    return symbol;
}
// With a 24-byte code tree record: order at +0, peek length at +16, table at +20.
inline uint32_t DecodeTreeSymbol(PlaneBits& b, uint32_t tree) {
    return DecodePlaneSymbol(b, tree, Read32(tree + 16), Read32(tree + 20));
}

}  // namespace guest::video

// The 8-point butterfly of the video decoder's 8x8 inverse transforms, in 32-bit wrapping
// arithmetic with each product shifted on its own (11 fractional bits in the constants).
// It is split before the product with 3784 of the odd part, where the adding transform
// keeps its partial values in its frame.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::video {

inline uint32_t IdctScaled(uint32_t v, uint32_t factor) { return Sar<uint32_t>(v * factor, 11); }

// What the butterfly has formed before the product with 3784: the even part, the odd
// sum o7, the scaled odd difference r11 and the two odd differences z10 and z12.
struct IdctPartial {
    uint32_t e0, e1, e2, e3, o7, r11, z10, z12;
};

inline IdctPartial IdctFirstHalf(const uint32_t x[8]) {
    const uint32_t s04 = x[0] + x[4], d04 = x[0] - x[4], s26 = x[2] + x[6];
    const uint32_t d26 = IdctScaled(x[2] - x[6], 2896) - s26;
    const uint32_t z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
    return {s04 + s26, d04 + d26, d04 - d26, s04 - s26, z11 + z13, IdctScaled(z11 - z13, 2896), z10, z12};
}

// The butterfly's eight sums and differences, from which the outputs are formed.
struct IdctParts {
    uint32_t e0, e1, e2, e3, o7, o6, o5, o4;
};

inline uint32_t IdctZ5(uint32_t z10_plus_z12) { return IdctScaled(z10_plus_z12, 3784); }

// The odd part after the product with 3784 (z5); -5352 is multiplied, not negated after the shift.
inline IdctParts IdctOddRest(const IdctPartial& p, uint32_t z5) {
    const uint32_t r10 = IdctScaled(p.z12, 2217) - z5;
    const uint32_t r12 = IdctScaled(p.z10, static_cast<uint32_t>(-5352)) + z5;
    const uint32_t o6 = r12 - p.o7, o5 = p.r11 - o6, o4 = r10 + o5;
    return {p.e0, p.e1, p.e2, p.e3, p.o7, o6, o5, o4};
}

inline void IdctCombine(const IdctParts& p, uint32_t y[8]) {
    y[0] = p.e0 + p.o7;
    y[7] = p.e0 - p.o7;
    y[1] = p.e1 + p.o6;
    y[6] = p.e1 - p.o6;
    y[2] = p.e2 + p.o5;
    y[5] = p.e2 - p.o5;
    y[4] = p.e3 + p.o4;
    y[3] = p.e3 - p.o4;
}

inline void IdctSecondHalf(const IdctPartial& p, uint32_t y[8]) { IdctCombine(IdctOddRest(p, IdctZ5(p.z10 + p.z12)), y); }

inline void IdctButterfly(uint32_t x[8]) { IdctSecondHalf(IdctFirstHalf(x), x); }

// A row result as a pixel step: (y + 127) >> 8, arithmetic.
inline uint32_t IdctPixel(uint32_t y) { return Sar<uint32_t>(y + 127, 8); }

}  // namespace guest::video

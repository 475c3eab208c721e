// Moving one block of texels between a linear image and a swizzled surface, as the
// whole-surface copies and the interior of the rectangle copies do.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// Bit i of value placed on the i-th lowest set bit of mask.
inline uint32_t SwizzleDeposit(uint32_t value, uint32_t mask) {
    uint32_t result = 0;
    for (uint32_t bit = 1; mask != 0 && value != 0; bit <<= 1) {
        if (mask & bit) {
            if (value & 1) result |= bit;
            value >>= 1;
            mask &= ~bit;
        }
    }
    return result;
}

// One block of columns x rows texels: the linear rows are `pitch` bytes apart from
// `linear`; the swizzled texels lie at swizzled_block + index x texel, the index within
// the block spread over the masks' bits below the block (u_low, v_low).
inline void MoveSwizzleBlock(bool unswizzle, uint32_t linear, uint32_t pitch, uint32_t swizzled_block,
                             uint32_t u_low, uint32_t v_low, uint32_t columns, uint32_t rows, uint32_t texel) {
    for (uint32_t j = 0; j < rows; ++j) {
        const uint32_t vj = SwizzleDeposit(j, v_low);
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t lin = linear + j * pitch + i * texel;
            const uint32_t swz = swizzled_block + (vj | SwizzleDeposit(i, u_low)) * texel;
            const uint32_t from = unswizzle ? swz : lin, to = unswizzle ? lin : swz;
            switch (texel) {
                case 1: Write8(to, Read8(from)); break;
                case 2: Write16(to, Read16(from)); break;
                default: Write32(to, Read32(from)); break;
            }
        }
    }
}

// Block shape of one direction and texel size: the block's columns and rows and the
// mask bits it covers (the step masks are the mask bits above them).
struct SwizzleBlockShape {
    uint32_t columns, rows, u_low_bits, v_low_bits;
};
inline SwizzleBlockShape SwizzleBlockShapeOf(bool unswizzle, uint32_t texel) {
    if (texel == 4) return {8, 4, 0x3F, 0x1F};
    return unswizzle ? SwizzleBlockShape{16, 4, 0xFF, 0x1F} : SwizzleBlockShape{8, 8, 0x3F, 0x7F};
}
}  // namespace guest

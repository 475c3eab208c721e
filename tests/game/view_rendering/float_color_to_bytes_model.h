// float_color_to_bytes (guest 0x5d5b0), from its description: this-call (4-byte output;
// address of four f32). Source +8 into byte 0, +4 into byte 1, +0 into byte 2, +12 into byte
// 3; each c: p = c * (f32 at 0x23e8a4) rounded to f32, q = p - (f32 at 0x297a4c) unrounded, n
// = the x87 integer store of q under the control word; byte 0 when n is negative, 255 when n
// is 255 or more, else n. eax = the output address.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline uint8_t FloatColorComponentToByte(float c, uint16_t control_word) {
    const double p = vr::R32(static_cast<double>(c) * ReadGuest<float>(0x23e8a4));
    const double q = p - ReadGuest<float>(0x297a4c);
    const int32_t n = vr::S32(vr::X87ToInt32(q, control_word));
    return n < 0 ? 0 : n >= 255 ? 255 : static_cast<uint8_t>(n);
}

// The packed word (byte 0 lowest) of four floats r, g, b, a.
inline uint32_t FloatColorToBytes(const std::array<float, 4>& rgba, uint16_t control_word) {
    const uint32_t b0 = FloatColorComponentToByte(rgba[2], control_word);
    const uint32_t b1 = FloatColorComponentToByte(rgba[1], control_word);
    const uint32_t b2 = FloatColorComponentToByte(rgba[0], control_word);
    const uint32_t b3 = FloatColorComponentToByte(rgba[3], control_word);
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

}  // namespace models::frames_trees

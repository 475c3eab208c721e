// float_rsqrt_table (guest 0x146fc0; its own description calls it rsqrt_by_table), as that
// description gives it: with b the bits of the f32 argument, r = M[(b >> 13) & 0x3ff] ·
// E[b >> 23] (M the f32 table at guest 0x45ca48, E the f32 table at 0x45b248), rounded to f32;
// st(0) = r, and the argument slot is overwritten with it.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/guest_memory.h"

namespace models {
inline float ModelFloatRsqrtTable(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    const double mantissa = ReadGuest<float>(0x45ca48 + 4 * ((b >> 13) & 0x3ff));
    const double exponent = ReadGuest<float>(0x45b248 + 4 * (b >> 23));
    return static_cast<float>(mantissa * exponent);
}
}  // namespace models

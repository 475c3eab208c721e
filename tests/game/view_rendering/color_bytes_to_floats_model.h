// color_bytes_to_floats (guest 0x88490), as its description gives it: out = (byte 2, byte 1,
// byte 0, byte 3) of the colour, each times the f32 at guest 0x246a80, each stored as f32.
#pragma once
#include <array>
#include <cstdint>

#include "runtime/guest_memory.h"

namespace models {
inline std::array<float, 4> ModelColorBytesToFloats(uint32_t colour) {
    const double k = ReadGuest<float>(0x246a80);
    auto byte = [&](int i) { return static_cast<double>((colour >> 8 * i) & 0xFF); };
    return {static_cast<float>(byte(2) * k), static_cast<float>(byte(1) * k), static_cast<float>(byte(0) * k),
            static_cast<float>(byte(3) * k)};
}
}  // namespace models

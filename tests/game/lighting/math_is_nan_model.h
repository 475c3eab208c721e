// `math_is_nan` (guest 0x134c0) as its description gives it: cdecl, one f32 argument x,
// widened to a double; eax = 1 when x is a NaN (quiet or signalling), else 0.
#pragma once
#include <cmath>
#include <cstdint>

namespace models {
inline uint32_t ModelMathIsNan(float x) { return std::isnan(x) ? 1u : 0u; }
}  // namespace models

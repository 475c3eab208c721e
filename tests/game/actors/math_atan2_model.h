// math_atan2 (guest 0x13490), as its description gives it: fld y (the first argument), fld x,
// fpatan: atan2(y, x).
#pragma once
#include <cmath>

namespace models {
inline double ModelMathAtan2(float y, float x) { return std::atan2(static_cast<double>(y), static_cast<double>(x)); }
}  // namespace models

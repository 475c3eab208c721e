// `math_atan2` (guest 0x13490) as its description gives it: cdecl, two f32 arguments, y
// first and x second; pushes atan2(y, x) on the x87 stack.
#pragma once
#include <cmath>

namespace models {
inline double ModelMathAtan2(float y, float x) { return std::atan2(static_cast<double>(y), static_cast<double>(x)); }
}  // namespace models

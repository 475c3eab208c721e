// `math_sqrt` (guest 0x134a0) as its description gives it: cdecl, one f32 argument x;
// pushes sqrt(x) at x87 precision (a negative x gives the host square root's NaN).
#pragma once
#include <cmath>

namespace models {
inline double ModelMathSqrt(float x) { return std::sqrt(static_cast<double>(x)); }
}  // namespace models

// math_cos (guest 0x13440), as its description gives it: fld of the f32 argument, fcos.
#pragma once
#include <cmath>

namespace models {
inline double ModelMathCos(float x) { return std::cos(static_cast<double>(x)); }
}  // namespace models

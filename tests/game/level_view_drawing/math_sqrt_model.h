// math_sqrt (guest 0x134a0), as its description gives it: fld of the f32 argument, fsqrt;
// the root is left unrounded in st(0).
#pragma once
#include <cmath>

namespace models {
inline double ModelMathSqrt(float x) { return std::sqrt(static_cast<double>(x)); }
}  // namespace models

// math_sin (guest 0x13430), as its description gives it: fld of the f32 argument, fsin.
#pragma once
#include <cmath>

namespace models {
inline double ModelMathSin(float x) { return std::sin(static_cast<double>(x)); }
}  // namespace models

// math_atan (guest 0x13480), as its description gives it: fld of the f32 argument, fld1,
// fpatan: atan2(x, 1).
#pragma once
#include <cmath>

namespace models {
inline double ModelMathAtan(float x) { return std::atan2(static_cast<double>(x), 1.0); }
}  // namespace models

// float_min (guest 0x21ea0), as its description gives it: a when a < b or a = b, otherwise b
// (a NaN operand yields b); the chosen f32 argument in st(0).
#pragma once

namespace models {
inline double ModelFloatMin(float a, float b) { return (a < b || a == b) ? a : b; }
}  // namespace models

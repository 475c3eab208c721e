// float_min (guest 0x21ea0), as its description gives it: a when a < b or a = b, otherwise b
// (a NaN operand gives b); both arguments are pushed f32.
#pragma once

namespace models {
inline float ModelFloatMin(float a, float b) { return (a < b || a == b) ? a : b; }
}  // namespace models

// float_max (guest 0x21ec0), as its description gives it: cdecl (f32 a, f32 b); st(0) = b
// when a compares below b or the comparison is unordered, else a.
#pragma once

namespace models {
inline double ModelFloatMax(float a, float b) {
    const double x = a, y = b;
    return (x < y || x != x || y != y) ? y : x;
}
}  // namespace models

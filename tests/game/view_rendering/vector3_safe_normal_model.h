// vector3_safe_normal (guest 0x57c50), as its description gives it: s = (x·x + y·y) + z·z;
// below the f64 at guest 0x2311d8 (or unordered) the vector is left and eax = 0; otherwise
// k = (f32 at 0x22f1d4) / math_sqrt(f32(s)) and x, y, z = f32(c·k) in turn, eax = 1.
#pragma once
#include "actor_grid_model_helpers.h"
#include "math_sqrt_model.h"

namespace models {
inline bool ModelVector3SafeNormal(Vec3f& v) {
    const double x = v.x, y = v.y, z = v.z;
    const double s = (x * x + y * y) + z * z;
    const double threshold = ReadGuest<double>(0x2311d8);
    if (!(s >= threshold)) return false;
    const double k = static_cast<double>(ReadGuest<float>(0x22f1d4)) / ModelMathSqrt(static_cast<float>(s));
    v = {static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(z * k)};
    return true;
}
}  // namespace models

// vector3_safe_normal (guest 0x57c50), as its description gives it: s = (x·x + y·y) + z·z
// unrounded; when s is below the f64 at 0x2311d8 or unordered with it, the vector stays and
// eax = 0; otherwise k = (f32 at 0x22f1d4) / math_sqrt(f32(s)) and x, y, z become f32(c·k)
// in that order, eax = 1.
#pragma once
#include "math_sqrt_model.h"
#include "model_view.h"

namespace models {
inline bool ModelVector3SafeNormal(const ModelView& m, Vec3& v) {
    const double x = v.x, y = v.y, z = v.z;
    const double s = (x * x + y * y) + z * z;
    if (!(s >= m.Double(0x2311d8))) return false;
    const double k = m.Load(0x22f1d4) / ModelMathSqrt(static_cast<float>(s));
    v = {static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(z * k)};
    return true;
}
}  // namespace models

// vector3_length_normalize (guest 0x2e7e0), as its description gives it: S = z·z + (y·y + x·x);
// below the f64 at guest 0x2311d8 (ordered) the result is three zero words; otherwise
// L = math_sqrt(f(S)), r = u / L (u the f32 at guest 0x22f1d4), and the result is
// (f(x·f(r)), f(y·f(r)), f(z·r)).
#pragma once
#include "actors_model_memory.h"
#include "math_sqrt_model.h"

namespace models {
inline Vec3 ModelVector3LengthNormalize(const ModelMemory& m, const Vec3& v) {
    const double x = v.x, y = v.y, z = v.z;
    const double s = z * z + (y * y + x * x);
    if (s < m.F64(0x2311d8)) return Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    const double length = ModelMathSqrt(static_cast<float>(s));
    const double r = static_cast<double>(m.F32(0x22f1d4)) / length;
    const float rf = static_cast<float>(r);
    return Vec3{static_cast<float>(x * rf), static_cast<float>(y * rf), static_cast<float>(z * r)};
}
}  // namespace models

// vector3_length (guest 0x1bf80), as its description gives it: math_sqrt of the pushed f32
// (x·x + y·y) + z·z.
#pragma once
#include "actors_model_memory.h"
#include "math_sqrt_model.h"

namespace models {
inline double ModelVector3Length(const Vec3& t) {
    const double x = t.x, y = t.y, z = t.z;
    return ModelMathSqrt(static_cast<float>((x * x + y * y) + z * z));
}
}  // namespace models

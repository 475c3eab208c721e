// vector3_length (guest 0x1bf80), as its description gives it: math_sqrt of the f32-rounded
// (x·x + y·y) + z·z.
#pragma once
#include "actor_grid_model_helpers.h"
#include "math_sqrt_model.h"

namespace models {
inline double ModelVector3Length(Vec3f v) {
    const double x = v.x, y = v.y, z = v.z;
    return ModelMathSqrt(static_cast<float>((x * x + y * y) + z * z));
}
}  // namespace models

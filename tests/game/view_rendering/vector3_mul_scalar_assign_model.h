// vector3_mul_scalar_assign (guest 0x1bf00), as its description gives it: t.x = f32(t.x·s),
// then y, then z, in place.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline Vec3f ModelVector3MulScalarAssign(Vec3f t, float s) {
    const double k = s;
    return {static_cast<float>(t.x * k), static_cast<float>(t.y * k), static_cast<float>(t.z * k)};
}
}  // namespace models

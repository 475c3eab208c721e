// box_diagonal_point (guest 0x57d80; its own description calls it box_get_centre), as that
// description gives it: d = max − min (f32 locals); s = f32((d.z·d.z + d.y·d.y) + d.x·d.x);
// len = f32(math_sqrt(s)); vector3_safe_normal(d); f = len × (f32 at 0x22f334);
// result = (f32(min.x + f32(d.x·f)), f32(min.y + f32(d.y·f)), f32(min.z + d.z·f)).
#pragma once
#include "actor_grid_model_helpers.h"
#include "math_sqrt_model.h"
#include "vector3_safe_normal_model.h"

namespace models {
inline Vec3f ModelBoxDiagonalPoint(Vec3f min, Vec3f max) {
    Vec3f d{static_cast<float>(static_cast<double>(max.x) - min.x), static_cast<float>(static_cast<double>(max.y) - min.y),
            static_cast<float>(static_cast<double>(max.z) - min.z)};
    const double dx = d.x, dy = d.y, dz = d.z;
    const float s = static_cast<float>((dz * dz + dy * dy) + dx * dx);
    // Open reading: "len = the result, stored as an f32" and then "f = len × (f32 at
    // 0x22f334)": the model takes len from its f32 local.
    const float len = static_cast<float>(ModelMathSqrt(s));
    ModelVector3SafeNormal(d);
    const double f = static_cast<double>(len) * ReadGuest<float>(0x22f334);
    const float px = static_cast<float>(d.x * f), py = static_cast<float>(d.y * f);
    return {static_cast<float>(static_cast<double>(min.x) + px), static_cast<float>(static_cast<double>(min.y) + py),
            static_cast<float>(min.z + d.z * f)};
}
}  // namespace models

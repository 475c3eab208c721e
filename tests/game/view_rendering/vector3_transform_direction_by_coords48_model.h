// vector3_transform_direction_by_coords48 (guest 0x1c300), as its description gives it:
// r.x = f32((X.x·v.x + X.y·v.y) + X.z·v.z), likewise with Y and Z; the origin is not used.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline Vec3f ModelVector3TransformDirectionByCoords48(const Frame48& f, Vec3f v) {
    const double vx = v.x, vy = v.y, vz = v.z;
    auto dot = [&](const Vec3f& a) { return static_cast<float>((a.x * vx + a.y * vy) + a.z * vz); };
    return {dot(f.x), dot(f.y), dot(f.z)};
}
}  // namespace models

// vector3_transform_point_by_coords48 (guest 0x1c280), as its description gives it:
// d = p − origin in double; r.x = f32((X.x·d.x + X.y·d.y) + X.z·d.z), likewise with Y and Z.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline Vec3f ModelVector3TransformPointByCoords48(const Frame48& f, Vec3f p) {
    const double dx = static_cast<double>(p.x) - f.o.x, dy = static_cast<double>(p.y) - f.o.y,
                 dz = static_cast<double>(p.z) - f.o.z;
    auto dot = [&](const Vec3f& a) { return static_cast<float>((a.x * dx + a.y * dy) + a.z * dz); };
    return {dot(f.x), dot(f.y), dot(f.z)};
}
}  // namespace models

// vector3_transform_point_by_coords48 (guest 0x1c280), as its description gives it: d = p - origin
// in double; result.x = f((X.x·d.x + X.y·d.y) + X.z·d.z), and likewise with the Y and Z axes.
#pragma once
#include "actors_model_memory.h"
#include "vector3_transform_direction_by_coords48_model.h"

namespace models {
inline Vec3 ModelVector3TransformPointByCoords48(const Frame48& f, const Vec3& p) {
    return ModelFrameAxisDots(f, static_cast<double>(p.x) - f[0], static_cast<double>(p.y) - f[1],
                              static_cast<double>(p.z) - f[2]);
}
}  // namespace models

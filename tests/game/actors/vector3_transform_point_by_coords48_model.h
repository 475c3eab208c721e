// vector3_transform_point_by_coords48 (guest 0x1c280), as its description gives it: d = p - origin
// in double; result.x = f((X.x·d.x + X.y·d.y) + X.z·d.z), and likewise with the Y and Z axes.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline Vec3 ModelVector3TransformPointByCoords48(const Frame48& f, const Vec3& p) {
    const double dx = static_cast<double>(p.x) - f[0], dy = static_cast<double>(p.y) - f[1],
                 dz = static_cast<double>(p.z) - f[2];
    Vec3 r;
    for (int axis = 0; axis < 3; ++axis) {
        const int a = 3 + 3 * axis;
        r[axis] = static_cast<float>((f[a] * dx + f[a + 1] * dy) + f[a + 2] * dz);
    }
    return r;
}
}  // namespace models

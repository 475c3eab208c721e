// vector3_transform_direction_by_coords48 (guest 0x1c300), as its description gives it:
// result.x = f((X.x·v.x + X.y·v.y) + X.z·v.z), and likewise with the Y and Z axes.
#pragma once
#include "actors_model_memory.h"

namespace models {
// The three rounded dot products of (vx, vy, vz) with the frame's axes.
inline Vec3 ModelFrameAxisDots(const Frame48& f, double vx, double vy, double vz) {
    Vec3 r;
    for (int axis = 0; axis < 3; ++axis) {
        const int a = 3 + 3 * axis;
        r[axis] = static_cast<float>((f[a] * vx + f[a + 1] * vy) + f[a + 2] * vz);
    }
    return r;
}
inline Vec3 ModelVector3TransformDirectionByCoords48(const Frame48& f, const Vec3& v) {
    return ModelFrameAxisDots(f, v.x, v.y, v.z);
}
}  // namespace models

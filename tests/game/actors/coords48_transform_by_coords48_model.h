// coords48_transform_by_coords48 (guest 0x1c3f0), as its description gives it: T's origin by
// the point transform of G, then T's X, Y and Z axes by the direction transform of G, each
// result written back into T before the next vector is transformed.
#pragma once
#include "actors_model_memory.h"
#include "vector3_transform_direction_by_coords48_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {
inline void ModelCoords48TransformByCoords48(Frame48& t, const Frame48& g) {
    auto at = [&t](int first) { return Vec3{t[first], t[first + 1], t[first + 2]}; };
    auto put = [&t](int first, const Vec3& v) {
        t[first] = v.x;
        t[first + 1] = v.y;
        t[first + 2] = v.z;
    };
    put(0, ModelVector3TransformPointByCoords48(g, at(0)));
    for (int first = 3; first < 12; first += 3) put(first, ModelVector3TransformDirectionByCoords48(g, at(first)));
}
}  // namespace models

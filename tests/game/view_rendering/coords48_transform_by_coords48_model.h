// coords48_transform_by_coords48 (guest 0x1c3f0), as its description gives it: T's origin by
// the point transform of G, then T.X, T.Y, T.Z by the direction transform of G, each written
// back before the next is transformed (so a frame transformed by itself sees its updates).
#pragma once
#include "actor_grid_model_helpers.h"
#include "vector3_transform_direction_by_coords48_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {
inline void ModelCoords48TransformByCoords48(Frame48& t, const Frame48& g) {
    t.o = ModelVector3TransformPointByCoords48(g, t.o);
    t.x = ModelVector3TransformDirectionByCoords48(g, t.x);
    t.y = ModelVector3TransformDirectionByCoords48(g, t.y);
    t.z = ModelVector3TransformDirectionByCoords48(g, t.z);
}
}  // namespace models

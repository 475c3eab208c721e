// coords48_transform_frame (guest 0x51e70), as its description gives it: the output's axes
// are F's axes transposed; its origin is minus vector3_transform_direction_by_coords48 of F's
// origin by F itself (O·F.X, O·F.Y, O·F.Z, each f32, then negated exactly).
#pragma once
#include "actor_grid_model_helpers.h"
#include "vector3_transform_direction_by_coords48_model.h"

namespace models {
inline Frame48 ModelCoords48TransformFrame(const Frame48& f) {
    const Vec3f w = ModelVector3TransformDirectionByCoords48(f, f.o);
    return {{-w.x, -w.y, -w.z}, {f.x.x, f.y.x, f.z.x}, {f.x.y, f.y.y, f.z.y}, {f.x.z, f.y.z, f.z.z}};
}
}  // namespace models

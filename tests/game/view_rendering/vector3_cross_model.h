// vector3_cross (guest 0x1bd60), as its description gives it: r.x = f32(t.y·o.z − t.z·o.y),
// r.y = f32(t.z·o.x − t.x·o.z), r.z = f32(t.x·o.y − t.y·o.x).
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline Vec3f ModelVector3Cross(Vec3f t, Vec3f o) {
    const double tx = t.x, ty = t.y, tz = t.z, ox = o.x, oy = o.y, oz = o.z;
    return {static_cast<float>(ty * oz - tz * oy), static_cast<float>(tz * ox - tx * oz),
            static_cast<float>(tx * oy - ty * ox)};
}
}  // namespace models

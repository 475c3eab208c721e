// plane_point_distance (guest 0x93a80; its own description calls it plane_dot_point), as that
// description gives it: st(0) = (p.x·v.x + (p.y·v.y + p.z·v.z)) − p.w, the z product first,
// no f32 rounding.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline double ModelPlanePointDistance(const ModelMemory& m, uint32_t plane, Vec3f v) {
    const double px = m.Fld(plane), py = m.Fld(plane + 4), pz = m.Fld(plane + 8), pw = m.Fld(plane + 12);
    return (px * v.x + (py * v.y + pz * v.z)) - pw;
}
}  // namespace models

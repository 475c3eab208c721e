// vector3_transform_point_by_coords48_assign (guest 0x1c370), through
// vector3_transform_point_by_coords48 (guest 0x1c280), as their description gives them: with
// d = p − origin in double, r.x = f32((X.x·d.x + X.y·d.y) + X.z·d.z), and likewise with the
// frame's Y and Z axes (frame +12, +24, +36).
#pragma once
#include "model_view.h"

namespace models {
inline Vec3 ModelVector3TransformPointByCoords48Assign(const ModelView& m, const Vec3& p, uint32_t frame) {
    const double dx = static_cast<double>(p.x) - m.Load(frame);
    const double dy = static_cast<double>(p.y) - m.Load(frame + 4);
    const double dz = static_cast<double>(p.z) - m.Load(frame + 8);
    auto row = [&](uint32_t axis) {
        return static_cast<float>((m.Load(axis) * dx + m.Load(axis + 4) * dy) + m.Load(axis + 8) * dz);
    };
    return {row(frame + 12), row(frame + 24), row(frame + 36)};
}
}  // namespace models

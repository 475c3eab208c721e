// vector3_transform_point_by_coords48 (guest 0x1c280), from its description: cdecl (frame,
// point, result). d = point - origin in double; each result component the sum of the axis
// products from the first to the third, rounded to f32 where it is stored; every input is
// read before the three stores (x, y, z), so the result may alias the point or the frame.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline Vec3 TransformPointByCoords48(const Frame48& f, const Vec3& p) {
    const double dx = static_cast<double>(p[0]) - f[0];
    const double dy = static_cast<double>(p[1]) - f[1];
    const double dz = static_cast<double>(p[2]) - f[2];
    Vec3 r{};
    for (int a = 0; a < 3; ++a) {
        const double ax = f[3 + 3 * a], ay = f[4 + 3 * a], az = f[5 + 3 * a];
        r[a] = static_cast<float>((ax * dx + ay * dy) + az * dz);
    }
    return r;
}

// The call on guest memory: reads the frame and the point, writes the result.
inline void ModelVector3TransformPointByCoords48(ModelMemory& m, uint32_t frame, uint32_t point, uint32_t result) {
    m.PutV3(result, TransformPointByCoords48(m.Frame(frame), m.V3(point)));
}

}  // namespace models::frames_trees

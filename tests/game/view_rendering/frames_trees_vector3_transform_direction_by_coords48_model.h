// vector3_transform_direction_by_coords48 (guest 0x1c300) and its _assign form (guest
// 0x1c3b0), from their description: each result component the sum of the vector's products
// with one axis, from the first to the third, rounded to f32; the origin is not used. The
// _assign form (this = the vector; result, frame) writes the same three words to its result
// through a local.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline Vec3 TransformDirectionByCoords48(const Frame48& f, const Vec3& v) {
    Vec3 r{};
    for (int a = 0; a < 3; ++a) {
        const double ax = f[3 + 3 * a], ay = f[4 + 3 * a], az = f[5 + 3 * a];
        r[a] = static_cast<float>((ax * v[0] + ay * v[1]) + az * v[2]);
    }
    return r;
}

inline void ModelVector3TransformDirectionByCoords48(ModelMemory& m, uint32_t frame, uint32_t vector, uint32_t result) {
    m.PutV3(result, TransformDirectionByCoords48(m.Frame(frame), m.V3(vector)));
}

}  // namespace models::frames_trees

// `vector3_transform_point_by_coords48` (guest 0x1c280) as its description gives it: cdecl
// (frame, point, output); output = ((p − O)·X, (p − O)·Y, (p − O)·Z) with O the frame's origin
// and X, Y, Z its axes.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Open reading: the description does not say whether p − O is stored nor the order of the
// dot products' sums; the model keeps p − O at x87 precision and adds x, y, z in that order,
// each result an f32.
inline Vector3 Vector3TransformPoint(const Frame48& f, const Vector3& p) {
    const double d[3] = {static_cast<double>(p[0]) - f[0], static_cast<double>(p[1]) - f[1],
                         static_cast<double>(p[2]) - f[2]};
    Vector3 out{};
    for (int axis = 0; axis < 3; ++axis) {
        const int a = 3 + 3 * axis;
        out[axis] = F32((d[0] * f[a] + d[1] * f[a + 1]) + d[2] * f[a + 2]);
    }
    return out;
}
inline void Vector3TransformPointInto(ModelMemory& m, uint32_t frame, uint32_t point, uint32_t out) {
    WriteVector3(m, out, Vector3TransformPoint(ReadFrame48(m, frame), ReadVector3(m, point)));
}
inline ModelledCall ModelVector3TransformPointByCoords48(uint32_t frame, uint32_t point, uint32_t out) {
    ModelMemory m;
    Vector3TransformPointInto(m, frame, point, out);
    return m.call;
}
}  // namespace models

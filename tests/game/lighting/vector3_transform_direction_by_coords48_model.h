// `vector3_transform_direction_by_coords48` (guest 0x1c300) as its description gives it:
// cdecl (frame, vector, output); output = (v·X, v·Y, v·Z) with X, Y, Z the frame's axes (at
// +12, +24, +36), the origin ignored.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Open reading: "(v·X, v·Y, v·Z)" does not give the order of the dot products' sums; the
// model adds x, y, z in that order, ((v.x·A.x + v.y·A.y) + v.z·A.z), each result an f32.
inline Vector3 Vector3TransformDirection(const Frame48& f, const Vector3& v) {
    Vector3 out{};
    for (int axis = 0; axis < 3; ++axis) {
        const int a = 3 + 3 * axis;
        out[axis] = F32((static_cast<double>(v[0]) * f[a] + static_cast<double>(v[1]) * f[a + 1]) +
                        static_cast<double>(v[2]) * f[a + 2]);
    }
    return out;
}
inline void Vector3TransformDirectionInto(ModelMemory& m, uint32_t frame, uint32_t vector, uint32_t out) {
    WriteVector3(m, out, Vector3TransformDirection(ReadFrame48(m, frame), ReadVector3(m, vector)));
}
inline ModelledCall ModelVector3TransformDirectionByCoords48(uint32_t frame, uint32_t vector, uint32_t out) {
    ModelMemory m;
    Vector3TransformDirectionInto(m, frame, vector, out);
    return m.call;
}
}  // namespace models

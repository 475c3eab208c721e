// coords48_rotate_yaw_pitch_roll (guest 0x1c4a0) and the sine-table lookups of the coordinate
// frames, as their description gives them: yaw, then pitch, then roll, each a local rotation
// frame of table words (origin 0) that coords48_transform_by_coords48 applies to the frame.
#pragma once
#include "actors_model_memory.h"
#include "coords48_transform_by_coords48_model.h"

namespace models {
// S(a) = T[(a >> 2) & 0x3FFF], C(a) = T[((a + 0x4000) >> 2) & 0x3FFF], T the table at 0x2c521c.
inline float ModelSineTableSin(const ModelMemory& m, int32_t a) {
    return m.F32(0x2c521c + 4 * ((static_cast<uint32_t>(a) >> 2) & 0x3FFF));
}
inline float ModelSineTableCos(const ModelMemory& m, int32_t a) {
    return m.F32(0x2c521c + 4 * (((static_cast<uint32_t>(a) + 0x4000u) >> 2) & 0x3FFF));
}
// A rotation frame: origin (0, 0, 0) and the three axes given (1.0 as the word 0x3F800000, 0
// as the word 0).
inline Frame48 ModelRotationFrame(const Vec3& x, const Vec3& y, const Vec3& z) {
    return {0.0f, 0.0f, 0.0f, x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
}
inline void ModelCoords48RotateYawPitchRoll(const ModelMemory& m, Frame48& t, const Rotator3& q) {
    const float one = BitsFloat(0x3F800000), zero = BitsFloat(0);
    float s = ModelSineTableSin(m, q.yaw), c = ModelSineTableCos(m, q.yaw);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, s, zero}, {Negated(s), c, zero}, {zero, zero, one}));
    s = ModelSineTableSin(m, q.pitch);
    c = ModelSineTableCos(m, q.pitch);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, zero, s}, {zero, one, zero}, {Negated(s), zero, c}));
    s = ModelSineTableSin(m, q.roll);
    c = ModelSineTableCos(m, q.roll);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({one, zero, zero}, {zero, c, Negated(s)}, {zero, s, c}));
}
}  // namespace models

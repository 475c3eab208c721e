// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0), as its description gives it: roll, then
// pitch, then yaw, with the transposed rotation frames of coords48_rotate_yaw_pitch_roll.
#pragma once
#include "actors_model_memory.h"
#include "coords48_rotate_yaw_pitch_roll_model.h"

namespace models {
inline void ModelCoords48UnrotateRollPitchYaw(const ModelMemory& m, Frame48& t, const Rotator3& q) {
    const float one = BitsFloat(0x3F800000), zero = BitsFloat(0);
    float s = ModelSineTableSin(m, q.roll), c = ModelSineTableCos(m, q.roll);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({one, zero, zero}, {zero, c, s}, {zero, Negated(s), c}));
    s = ModelSineTableSin(m, q.pitch);
    c = ModelSineTableCos(m, q.pitch);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, zero, Negated(s)}, {zero, one, zero}, {s, zero, c}));
    s = ModelSineTableSin(m, q.yaw);
    c = ModelSineTableCos(m, q.yaw);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, Negated(s), zero}, {s, c, zero}, {zero, zero, one}));
}
}  // namespace models

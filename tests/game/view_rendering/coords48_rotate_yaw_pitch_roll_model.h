// coords48_rotate_yaw_pitch_roll (guest 0x1c4a0), as its description gives it: three
// transforms by coords48_transform_by_coords48 with the frames yaw (Q+4): X (c, s, 0),
// Y (−s, c, 0), Z (0, 0, 1); pitch (Q+0): X (c, 0, s), Y (0, 1, 0), Z (−s, 0, c); roll (Q+8):
// X (1, 0, 0), Y (0, c, −s), Z (0, s, c); sines and cosines from the table as for the unrotate.
#pragma once
#include "coords48_unrotate_roll_pitch_yaw_model.h"

namespace models {
inline void ModelCoords48RotateYawPitchRoll(Frame48& t, int32_t pitch, int32_t yaw, int32_t roll) {
    float s = ModelSineTableSin(yaw), c = ModelSineTableCos(yaw);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, s, 0}, {-s, c, 0}, {0, 0, 1}));
    s = ModelSineTableSin(pitch), c = ModelSineTableCos(pitch);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, 0, s}, {0, 1, 0}, {-s, 0, c}));
    s = ModelSineTableSin(roll), c = ModelSineTableCos(roll);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({1, 0, 0}, {0, c, -s}, {0, s, c}));
}
}  // namespace models

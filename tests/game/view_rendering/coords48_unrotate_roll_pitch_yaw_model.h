// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0) and the sine table it reads, as their
// description gives them: sin(a) = table[(a >> 2) & 0x3FFF], cos(a) = table[((a + 0x4000) >>
// 2) & 0x3FFF] (the table of f32 at guest 0x2c521c, entries moved as they are, a negative sine
// the entry with its sign flipped); three transforms by coords48_transform_by_coords48 with the
// frames roll (Q+8): X (1, 0, 0), Y (0, c, s), Z (0, −s, c); pitch (Q+0): X (c, 0, −s),
// Y (0, 1, 0), Z (s, 0, c); yaw (Q+4): X (c, −s, 0), Y (s, c, 0), Z (0, 0, 1); origins 0.
#pragma once
#include <cstdint>

#include "actor_grid_model_helpers.h"
#include "coords48_transform_by_coords48_model.h"

namespace models {
constexpr uint32_t kSineTable = 0x2c521c;
inline float ModelSineTableSin(int32_t a) {
    return ReadGuest<float>(kSineTable + 4 * ((static_cast<uint32_t>(a) >> 2) & 0x3FFF));  // bits 2-15 only
}
inline float ModelSineTableCos(int32_t a) {
    const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(a) + 0x4000u);
    return ModelSineTableSin(b);
}
// The 1.0 the rotation frames hold is the word 0x3F800000, their zeros the word 0.
inline Frame48 ModelRotationFrame(Vec3f x, Vec3f y, Vec3f z) { return {{0, 0, 0}, x, y, z}; }

inline void ModelCoords48UnrotateRollPitchYaw(Frame48& t, int32_t pitch, int32_t yaw, int32_t roll) {
    float s = ModelSineTableSin(roll), c = ModelSineTableCos(roll);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({1, 0, 0}, {0, c, s}, {0, -s, c}));
    s = ModelSineTableSin(pitch), c = ModelSineTableCos(pitch);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, 0, -s}, {0, 1, 0}, {s, 0, c}));
    s = ModelSineTableSin(yaw), c = ModelSineTableCos(yaw);
    ModelCoords48TransformByCoords48(t, ModelRotationFrame({c, -s, 0}, {s, c, 0}, {0, 0, 1}));
}
}  // namespace models

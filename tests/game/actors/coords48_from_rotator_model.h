// coords48_from_rotator (guest 0x1cce0), as its description gives it: the identity frame (guest
// 0x2c51a8, twelve words) unrotated by the rotator; the result is that frame's X axis.
#pragma once
#include "actors_model_memory.h"
#include "coords48_unrotate_roll_pitch_yaw_model.h"

namespace models {
inline Vec3 ModelCoords48FromRotator(const ModelMemory& m, const Rotator3& r) {
    Frame48 f = m.Frame(0x2c51a8);
    ModelCoords48UnrotateRollPitchYaw(m, f, r);
    return Vec3{f[3], f[4], f[5]};
}
}  // namespace models

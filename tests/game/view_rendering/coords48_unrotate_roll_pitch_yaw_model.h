// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0), from its description: the inverse order of
// coords48_rotate_yaw_pitch_roll with the transposed frames: roll (Q+8), pitch (Q+0), yaw (Q+4).
#pragma once
#include "coords48_rotate_yaw_pitch_roll_model.h"

namespace models {

inline void ModelCoords48UnrotateRollPitchYaw(ModelMemory& m, uint32_t frame, uint32_t rotator) {
    auto roll = vr::SineTableLookup(m, m.U32(rotator + 8));
    ModelCoords48TransformByFrame(m, frame,
                                  vr::RotationFrame({vr::kOne, 0, 0, 0, roll.c, roll.s, 0, roll.minus_s, roll.c}));
    auto pitch = vr::SineTableLookup(m, m.U32(rotator + 0));
    ModelCoords48TransformByFrame(m, frame,
                                  vr::RotationFrame({pitch.c, 0, pitch.minus_s, 0, vr::kOne, 0, pitch.s, 0, pitch.c}));
    auto yaw = vr::SineTableLookup(m, m.U32(rotator + 4));
    ModelCoords48TransformByFrame(m, frame, vr::RotationFrame({yaw.c, yaw.minus_s, 0, yaw.s, yaw.c, 0, 0, 0, vr::kOne}));
}

}  // namespace models

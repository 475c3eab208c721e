// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0), from its description: the inverse order of
// coords48_rotate_yaw_pitch_roll with the transposed frames: roll (Q+8), pitch (Q+0), yaw (Q+4).
#pragma once
#include "coords48_rotate_yaw_pitch_roll_model.h"

namespace models {

// The frame held by the caller, the rotator's pitch, yaw and roll given.
inline Frame48 Coords48UnrotateRollPitchYaw(const ModelMemory& m, const Frame48& t, const std::array<uint32_t, 3>& q) {
    ModelledWrites scratch;
    ModelMemory local{scratch};
    const uint32_t at = 0;  // a host-side stand-in for the frame: only `local`'s writes hold it
    local.PutFrame(at, t);
    auto roll = vr::SineTableLookup(m, q[2]);
    ModelCoords48TransformByFrame(local, at,
                                  vr::RotationFrame({vr::kOne, 0, 0, 0, roll.c, roll.s, 0, roll.minus_s, roll.c}));
    auto pitch = vr::SineTableLookup(m, q[0]);
    ModelCoords48TransformByFrame(local, at,
                                  vr::RotationFrame({pitch.c, 0, pitch.minus_s, 0, vr::kOne, 0, pitch.s, 0, pitch.c}));
    auto yaw = vr::SineTableLookup(m, q[1]);
    ModelCoords48TransformByFrame(local, at, vr::RotationFrame({yaw.c, yaw.minus_s, 0, yaw.s, yaw.c, 0, 0, 0, vr::kOne}));
    return local.Frame(at);
}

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

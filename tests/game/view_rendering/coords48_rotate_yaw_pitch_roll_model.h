// coords48_rotate_yaw_pitch_roll (guest 0x1c4a0), from its description: this-call (frame T;
// rotator Q). Three steps, yaw (Q+4), pitch (Q+0), roll (Q+8), each reading its angle when it
// begins, taking s and c from the sine table at guest 0x2c521c (sin a = entry (a >> 2) & 0x3FFF,
// cos a = entry ((a + 0x4000) >> 2) & 0x3FFF; -s is the entry with its sign bit flipped) into a
// local rotation frame with origin 0 (1.0 as the word 0x3F800000, zero as the word 0) and
// transforming T by it with coords48_transform_by_coords48.
#pragma once
#include "coords48_transform_by_coords48_model.h"

namespace models {
namespace vr {

struct SineCosine {
    uint32_t s, c, minus_s;
};
inline SineCosine SineTableLookup(const ModelMemory& m, uint32_t angle) {
    const uint32_t table = 0x2c521c;
    const uint32_t s = m.U32(table + 4 * ((angle >> 2) & 0x3FFF));
    const uint32_t c = m.U32(table + 4 * (((angle + 0x4000) >> 2) & 0x3FFF));
    return {s, c, s ^ 0x80000000u};
}
// A rotation frame from nine words, origin 0.
inline Frame48 RotationFrame(std::array<uint32_t, 9> axes) {
    Frame48 r{};
    for (int k = 0; k < 9; ++k) r[3 + k] = FromBits(axes[k]);
    return r;
}
constexpr uint32_t kOne = 0x3F800000u;

}  // namespace vr

// The frame T held by the caller, the rotator's pitch, yaw and roll given; the sine table is
// read from guest memory.
inline Frame48 Coords48RotateYawPitchRoll(const ModelMemory& m, const Frame48& t, const std::array<uint32_t, 3>& q) {
    ModelledWrites scratch;
    ModelMemory local{scratch};
    const uint32_t at = 0;  // a host-side stand-in for the frame: only `local`'s writes hold it
    local.PutFrame(at, t);
    auto yaw = vr::SineTableLookup(m, q[1]);
    ModelCoords48TransformByFrame(local, at, vr::RotationFrame({yaw.c, yaw.s, 0, yaw.minus_s, yaw.c, 0, 0, 0, vr::kOne}));
    auto pitch = vr::SineTableLookup(m, q[0]);
    ModelCoords48TransformByFrame(local, at,
                                  vr::RotationFrame({pitch.c, 0, pitch.s, 0, vr::kOne, 0, pitch.minus_s, 0, pitch.c}));
    auto roll = vr::SineTableLookup(m, q[2]);
    ModelCoords48TransformByFrame(local, at,
                                  vr::RotationFrame({vr::kOne, 0, 0, 0, roll.c, roll.minus_s, 0, roll.s, roll.c}));
    return local.Frame(at);
}

inline void ModelCoords48RotateYawPitchRoll(ModelMemory& m, uint32_t frame, uint32_t rotator) {
    auto yaw = vr::SineTableLookup(m, m.U32(rotator + 4));
    ModelCoords48TransformByFrame(m, frame, vr::RotationFrame({yaw.c, yaw.s, 0, yaw.minus_s, yaw.c, 0, 0, 0, vr::kOne}));
    auto pitch = vr::SineTableLookup(m, m.U32(rotator + 0));
    ModelCoords48TransformByFrame(m, frame,
                                  vr::RotationFrame({pitch.c, 0, pitch.s, 0, vr::kOne, 0, pitch.minus_s, 0, pitch.c}));
    auto roll = vr::SineTableLookup(m, m.U32(rotator + 8));
    ModelCoords48TransformByFrame(m, frame,
                                  vr::RotationFrame({vr::kOne, 0, 0, 0, roll.c, roll.minus_s, 0, roll.s, roll.c}));
}

}  // namespace models

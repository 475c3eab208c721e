// coords48_rotate_yaw_pitch_roll (guest 0x1c4a0), from its description: this-call (frame T;
// rotator Q). Three steps, yaw (Q+4), pitch (Q+0), roll (Q+8), each reading its angle when it
// begins, taking s and c from the sine table at guest 0x2c521c (sin a = entry (a >> 2) & 0x3FFF,
// cos a = entry ((a + 0x4000) >> 2) & 0x3FFF; -s is the entry with its sign bit flipped) into a
// local rotation frame with origin 0 (1.0 as the word 0x3F800000, zero as the word 0) and
// transforming T by it with coords48_transform_by_coords48.
#pragma once
#include "frames_trees_coords48_transform_by_coords48_model.h"

namespace models::frames_trees {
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

enum class RotationAxis { kYaw, kPitch, kRoll };
// The three steps on a frame held by the caller, each transforming it by its rotation frame
// (the transposed one, s and -s exchanged, for the unrotation); the result rounded to f32
// after each step.
inline Frame48 RotationSteps(const ModelMemory& m, const Frame48& t,
                             const std::array<std::pair<RotationAxis, uint32_t>, 3>& steps, bool transposed) {
    ModelledWrites scratch;
    ModelMemory local{scratch};
    const uint32_t at = 0;  // a host-side stand-in for the frame: only `local`'s writes hold it
    local.PutFrame(at, t);
    for (const auto& [axis, angle] : steps) {
        SineCosine sc = SineTableLookup(m, angle);
        const uint32_t s = transposed ? sc.minus_s : sc.s, ms = transposed ? sc.s : sc.minus_s, c = sc.c;
        std::array<uint32_t, 9> r{};
        switch (axis) {
            case RotationAxis::kYaw: r = {c, s, 0, ms, c, 0, 0, 0, kOne}; break;
            case RotationAxis::kPitch: r = {c, 0, s, 0, kOne, 0, ms, 0, c}; break;
            case RotationAxis::kRoll: r = {kOne, 0, 0, 0, c, ms, 0, s, c}; break;
        }
        ModelCoords48TransformByFrame(local, at, RotationFrame(r));
    }
    return local.Frame(at);
}
}  // namespace vr

// The frame held by the caller, the rotator's pitch, yaw and roll given (q[0], q[1], q[2]):
// rotated yaw, pitch, roll; unrotated (coords48_unrotate_roll_pitch_yaw, guest 0x1c7f0: the
// inverse order with the transposed frames) roll, pitch, yaw.
inline Frame48 Coords48RotateYawPitchRoll(const ModelMemory& m, const Frame48& t, const std::array<uint32_t, 3>& q) {
    return vr::RotationSteps(
        m, t, {{{vr::RotationAxis::kYaw, q[1]}, {vr::RotationAxis::kPitch, q[0]}, {vr::RotationAxis::kRoll, q[2]}}}, false);
}
inline Frame48 Coords48UnrotateRollPitchYaw(const ModelMemory& m, const Frame48& t, const std::array<uint32_t, 3>& q) {
    return vr::RotationSteps(
        m, t, {{{vr::RotationAxis::kRoll, q[2]}, {vr::RotationAxis::kPitch, q[0]}, {vr::RotationAxis::kYaw, q[1]}}}, true);
}

// The frame and the rotator in guest memory. The routines read each angle as its step begins;
// the model reads the three before the first step (the same unless the rotator lies inside
// the frame).
inline void ModelCoords48Rotation(ModelMemory& m, uint32_t frame, uint32_t rotator, bool unrotate) {
    const std::array<uint32_t, 3> q{m.U32(rotator), m.U32(rotator + 4), m.U32(rotator + 8)};
    m.PutFrame(frame, unrotate ? Coords48UnrotateRollPitchYaw(m, m.Frame(frame), q) : Coords48RotateYawPitchRoll(m, m.Frame(frame), q));
}
inline void ModelCoords48RotateYawPitchRoll(ModelMemory& m, uint32_t frame, uint32_t rotator) {
    ModelCoords48Rotation(m, frame, rotator, false);
}
inline void ModelCoords48UnrotateRollPitchYaw(ModelMemory& m, uint32_t frame, uint32_t rotator) {
    ModelCoords48Rotation(m, frame, rotator, true);
}

}  // namespace models::frames_trees

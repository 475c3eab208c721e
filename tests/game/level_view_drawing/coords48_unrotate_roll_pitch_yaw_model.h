// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0), as its description gives it: the inverse
// of coords48_rotate_yaw_pitch_roll, three transforms of the frame by rotation frames from
// the sine table, in the order roll (rotator +8), pitch (+0), yaw (+4):
//   roll:  R.X = (1, 0, 0),  R.Y = (0, c, s),  R.Z = (0, −s, c);
//   pitch: R.X = (c, 0, −s), R.Y = (0, 1, 0),  R.Z = (s, 0, c);
//   yaw:   R.X = (c, −s, 0), R.Y = (s, c, 0),  R.Z = (0, 0, 1).
#pragma once
#include <array>

#include "coords48_rotate_yaw_pitch_roll_model.h"

namespace models {
// `rotator` holds pitch, yaw, roll.
inline Frame48 ModelCoords48UnrotateRollPitchYaw(const ModelView& m, const Frame48& frame,
                                                 const std::array<int32_t, 3>& rotator) {
    const float one = 1.0f, zero = 0.0f;
    Frame48 f = frame;
    {
        const float s = SineTableEntry(m, rotator[2], false), c = SineTableEntry(m, rotator[2], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, one, zero, zero, zero, c, s, zero, FlipSign(s), c});
    }
    {
        const float s = SineTableEntry(m, rotator[0], false), c = SineTableEntry(m, rotator[0], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, c, zero, FlipSign(s), zero, one, zero, s, zero, c});
    }
    {
        const float s = SineTableEntry(m, rotator[1], false), c = SineTableEntry(m, rotator[1], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, c, FlipSign(s), zero, s, c, zero, zero, zero, one});
    }
    return f;
}
}  // namespace models

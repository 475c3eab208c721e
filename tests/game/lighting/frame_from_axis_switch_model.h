// `frame_from_axis_switch` (guest 0x6e090) as its description gives it, for the axis byte 0
// (no shear): this-call on a `CoordsFrame` (ecx), one stack argument, a scale record as for
// `coords48_apply_axis`; it divides the x, y, z components of each axis by the scale's x, y, z
// factors and multiplies the origin's components by them, in place; eax = the frame.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Judged against the callee's own description: after the axes and the origin it runs
// "`coords48_transform_by_coords48`(F, L)" with L "a copy of the identity frame" at 0x2c51a8
// (with the shear entry for an axis byte 1 to 6); this model leaves that transform out, so a
// test whose program links the real translation passes that instead.
// Open reading: the description does not say whether a component is divided by the factor
// or multiplied by a stored reciprocal; the model divides, each result an f32. The shears of
// axis bytes 1 to 6 are not modelled.
inline Frame48 FrameFromAxisSwitch(const Frame48& f, const Vector3& scale) {
    Frame48 out = f;
    for (int c = 0; c < 3; ++c) out[c] = F32(static_cast<double>(f[c]) * scale[c]);
    for (int axis = 0; axis < 3; ++axis)
        for (int c = 0; c < 3; ++c) out[3 + 3 * axis + c] = F32(static_cast<double>(f[3 + 3 * axis + c]) / scale[c]);
    return out;
}
inline ModelledCall ModelFrameFromAxisSwitch(uint32_t frame, uint32_t scale_record) {
    ModelMemory m;
    WriteFrame48(m, frame, FrameFromAxisSwitch(ReadFrame48(m, frame), ReadVector3(m, scale_record)));
    m.call.eax = frame;
    return m.call;
}
}  // namespace models

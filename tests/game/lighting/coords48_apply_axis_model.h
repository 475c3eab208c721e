// `coords48_apply_axis` (guest 0x51fa0) as its description gives it, for the axis byte 0
// (no shear): this-call on a `CoordsFrame` (ecx), one stack argument, a scale record
// {+0, +4, +8 f32 scale per axis, +12 f32 shear rate, +16 axis byte}; it multiplies the
// frame's axes by the three scale factors in place; eax = the frame.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Judged against the callee's own description (its Part, not the summary this model was
// written from): the routine also transforms the frame by a shear frame built from the
// identity frame at 0x2c51a8 ("F's origin is transformed as a point and each axis as a
// direction by L") and "Divide[s] F's origin component by component by the scale"; this
// model gives neither, so a test whose program links the real translation passes that
// (see ModelActorWorldToLocalFrame's FrameScale hook).
// Open reading: "multiplies the frame's axes by the three scale factors" does not say whether
// factor i scales axis i or component i of every axis; the model scales component i of every
// axis by factor i (as `frame_from_axis_switch`'s description words its division), each
// product an f32, the origin left alone. Under a uniform scale the two readings agree. The
// shears of axis bytes 1 to 6 are not modelled.
inline Frame48 Coords48ApplyAxis(const Frame48& f, const Vector3& scale) {
    Frame48 out = f;
    for (int axis = 0; axis < 3; ++axis)
        for (int c = 0; c < 3; ++c) out[3 + 3 * axis + c] = F32(static_cast<double>(f[3 + 3 * axis + c]) * scale[c]);
    return out;
}
inline ModelledCall ModelCoords48ApplyAxis(uint32_t frame, uint32_t scale_record) {
    ModelMemory m;
    WriteFrame48(m, frame, Coords48ApplyAxis(ReadFrame48(m, frame), ReadVector3(m, scale_record)));
    m.call.eax = frame;
    return m.call;
}
}  // namespace models

// `coords48_transform_frame` (guest 0x51e70) as its description gives it: this-call on a
// `CoordsFrame` F (ecx), one stack argument, the output frame; the output is F's transpose:
// X' = (F.X.x, F.Y.x, F.Z.x), Y' = (F.X.y, F.Y.y, F.Z.y), Z' = (F.X.z, F.Y.z, F.Z.z), origin
// −(F.O·F.X, F.O·F.Y, F.O·F.Z); eax = the output.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Open reading: the order of the origin's dot products is not given; the model adds x, y, z
// in that order and negates the f32 result's value before its store.
inline Frame48 Coords48TransformFrame(const Frame48& f) {
    Frame48 out{};
    for (int axis = 0; axis < 3; ++axis) {
        const int a = 3 + 3 * axis;
        out[axis] = F32(-((static_cast<double>(f[0]) * f[a] + static_cast<double>(f[1]) * f[a + 1]) +
                          static_cast<double>(f[2]) * f[a + 2]));
    }
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) out[3 + 3 * row + column] = f[3 + 3 * column + row];
    return out;
}
inline ModelledCall ModelCoords48TransformFrame(uint32_t frame, uint32_t out) {
    ModelMemory m;
    WriteFrame48(m, out, Coords48TransformFrame(ReadFrame48(m, frame)));
    m.call.eax = out;
    return m.call;
}
}  // namespace models

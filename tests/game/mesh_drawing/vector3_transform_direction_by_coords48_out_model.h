// Model of vector3_transform_direction_by_coords48_out (its description gives no guest
// address), from its description (a vector helper that the emitter's quad calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call on the vector (read only), (result vector, CoordsFrame pointer): result =
// (v . X axis, v . Y axis, v . Z axis) of the frame (axes at +12, +24, +36; the origin
// ignored), each stored as f32; eax = the result.
// Open reading: each dot product summed x, y, z from the left, in double.
inline uint32_t Vector3TransformDirectionByCoords48Out(ModelMemory& m, uint32_t self, uint32_t result, uint32_t frame) {
    const double x = m.D32(self), y = m.D32(self + 4), z = m.D32(self + 8);
    float r[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t axis = frame + 12 + 12 * k;
        r[k] = F32((x * m.D32(axis) + y * m.D32(axis + 4)) + z * m.D32(axis + 8));
    }
    for (uint32_t k = 0; k < 3; ++k) m.WF32(result + 4 * k, r[k]);
    return result;
}

}  // namespace models

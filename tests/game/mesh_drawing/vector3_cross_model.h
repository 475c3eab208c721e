// Model of vector3_cross (its description gives no guest address), from its description (a
// vector helper that the particle drawing calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call (result pointer, other vector): result = this x other = (y o.z - z o.y,
// z o.x - x o.z, x o.y - y o.x), each component stored as f32; eax = the result. All reads
// come before the stores.
inline uint32_t Vector3Cross(ModelMemory& m, uint32_t self, uint32_t result, uint32_t other) {
    const double x = m.D32(self), y = m.D32(self + 4), z = m.D32(self + 8);
    const double ox = m.D32(other), oy = m.D32(other + 4), oz = m.D32(other + 8);
    m.WF32(result + 0, F32(y * oz - z * oy));
    m.WF32(result + 4, F32(z * ox - x * oz));
    m.WF32(result + 8, F32(x * oy - y * ox));
    return result;
}

}  // namespace models

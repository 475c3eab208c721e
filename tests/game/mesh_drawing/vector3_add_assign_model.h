// Model of vector3_add_assign (its description gives no guest address), from its description
// (a vector helper that the particle drawing calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call (result pointer, other vector): this = this + other (stored as f32), copied to
// the result; eax = the result.
inline uint32_t Vector3AddAssign(ModelMemory& m, uint32_t self, uint32_t result, uint32_t other) {
    for (uint32_t k = 0; k < 12; k += 4) m.WF32(self + k, F32(m.D32(self + k) + m.D32(other + k)));
    m.CopyWords(result, self, 3);
    return result;
}

}  // namespace models

// Model of vector3_mul_scalar_assign (its description gives no guest address), from its
// description (a vector helper that the particle drawing calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call (result pointer, f32 factor): this = this x factor (stored as f32), copied to the
// result; eax = the result.
inline uint32_t Vector3MulScalarAssign(ModelMemory& m, uint32_t self, uint32_t result, float factor) {
    for (uint32_t k = 0; k < 12; k += 4) m.WF32(self + k, F32(m.D32(self + k) * static_cast<double>(factor)));
    m.CopyWords(result, self, 3);
    return result;
}

}  // namespace models

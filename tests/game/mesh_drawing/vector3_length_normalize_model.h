// Model of vector3_length_normalize (its description gives no guest address), from its
// description (a vector helper that the particle drawing calls).
#pragma once
#include <cmath>
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call (result pointer): when the squared length of this is below the double at
// 0x2311d8 the result is (0, 0, 0), else this x (1 / sqrt(squared length)), each component
// stored as f32; this unchanged; eax = the result.
// Open reading: the squared length is taken x, y, z from the left; 1 is a plain 1.0 and the
// zeroes plain zeroes.
inline uint32_t Vector3LengthNormalize(ModelMemory& m, uint32_t self, uint32_t result) {
    const double x = m.D32(self), y = m.D32(self + 4), z = m.D32(self + 8);
    const double sq = (x * x + y * y) + z * z;
    if (sq < m.F64(0x2311d8)) {
        m.WF32(result + 0, 0.0f);
        m.WF32(result + 4, 0.0f);
        m.WF32(result + 8, 0.0f);
        return result;
    }
    const double s = 1.0 / std::sqrt(sq);
    m.WF32(result + 0, F32(x * s));
    m.WF32(result + 4, F32(y * s));
    m.WF32(result + 8, F32(z * s));
    return result;
}

}  // namespace models

// Model of vector3_safe_normal (its description gives no guest address), from its
// description (a vector helper that the particle drawing calls).
#pragma once
#include <cmath>
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call on three f32, no stack arguments: when x^2 + y^2 + z^2 is below the double at
// 0x2311d8, eax = 0 and the vector stays; otherwise the vector is multiplied in place by
// 1.0 / sqrt(that sum) (each component stored as f32) and eax = 1.
// Open reading: the sum is taken x, y, z from the left and 1.0 is a plain 1.0.
inline uint32_t Vector3SafeNormal(ModelMemory& m, uint32_t v) {
    const double x = m.D32(v), y = m.D32(v + 4), z = m.D32(v + 8);
    const double sum = (x * x + y * y) + z * z;
    if (sum < m.F64(0x2311d8)) return 0;
    const double s = 1.0 / std::sqrt(sum);
    m.WF32(v + 0, F32(x * s));
    m.WF32(v + 4, F32(y * s));
    m.WF32(v + 8, F32(z * s));
    return 1;
}

}  // namespace models

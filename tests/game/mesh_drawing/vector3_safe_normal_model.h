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
// Judged (not by the model's author): the routine's own description holds over the summary
// above: "s = x·x + y·y + z·z (x first, then y, then z added), kept unrounded for the test
// and also stored as an f32 into a local"; "When s is smaller, or the comparison is
// unordered (s is NaN), return eax = 0"; "call math_sqrt with the f32-rounded s ...; k = (f32
// at guest 0x22f1d4) ÷ the square root".
inline uint32_t Vector3SafeNormal(ModelMemory& m, uint32_t v) {
    const double x = m.D32(v), y = m.D32(v + 4), z = m.D32(v + 8);
    const double sum = (x * x + y * y) + z * z;
    if (!(sum >= m.F64(0x2311d8))) return 0;
    const double s = m.D32(0x22f1d4) / std::sqrt(static_cast<double>(F32(sum)));
    m.WF32(v + 0, F32(x * s));
    m.WF32(v + 4, F32(y * s));
    m.WF32(v + 8, F32(z * s));
    return 1;
}

}  // namespace models

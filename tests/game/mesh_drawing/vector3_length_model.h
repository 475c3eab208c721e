// Model of vector3_length (its description gives no guest address), from its description (a
// vector helper that the particle drawing calls).
#pragma once
#include <cmath>
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call, no stack arguments: st(0) = sqrt(x^2 + y^2 + z^2), the sum taken from the left.
// Judged (not by the model's author): the routine's own description holds: "pushes a 4-byte
// float argument holding f((t.x·t.x + t.y·t.y) + t.z·t.z), calls math_sqrt ...; st0 is
// math_sqrt's result, the square root of the float-rounded sum".
inline double Vector3Length(const ModelMemory& m, uint32_t v) {
    const double x = m.D32(v), y = m.D32(v + 4), z = m.D32(v + 8);
    return std::sqrt(static_cast<double>(F32((x * x + y * y) + z * z)));
}

}  // namespace models

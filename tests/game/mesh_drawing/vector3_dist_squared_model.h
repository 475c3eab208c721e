// Model of vector3_dist_squared (its description gives no guest address), from its
// description (a service of the core maths that the actor mesh drawing calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// cdecl (point a, point b): st(0) = (a.x - b.x)^2 + (a.y - b.y)^2 + (a.z - b.z)^2, summed from
// the left, in double.
// Judged (not by the model's author): the routine's own description holds: "(b.x − a.x)·(b.x −
// a.x) + ((b.y − a.y)·(b.y − a.y) + (b.z − a.z)·(b.z − a.z)), returned unrounded in st(0)".
inline double Vector3DistSquared(const ModelMemory& m, uint32_t a, uint32_t b) {
    const double dx = m.D32(b) - m.D32(a), dy = m.D32(b + 4) - m.D32(a + 4), dz = m.D32(b + 8) - m.D32(a + 8);
    return dx * dx + (dy * dy + dz * dz);
}

}  // namespace models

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
// Judged (not by the model's author): the routine's own description holds: "S = v.z·v.z +
// (v.y·v.y + v.x·v.x), a double"; "L = sqrt(flt(S)) through math_sqrt; r = u / L, u the float
// at guest 0x22f1d4 ...; rf = flt(r)"; "Result = (flt(v.x·rf), flt(v.y·rf), flt(v.z·r))".
inline uint32_t Vector3LengthNormalize(ModelMemory& m, uint32_t self, uint32_t result) {
    const double x = m.D32(self), y = m.D32(self + 4), z = m.D32(self + 8);
    const double sq = z * z + (y * y + x * x);
    if (sq < m.F64(0x2311d8)) {
        m.WF32(result + 0, 0.0f);
        m.WF32(result + 4, 0.0f);
        m.WF32(result + 8, 0.0f);
        return result;
    }
    const double r = m.D32(0x22f1d4) / std::sqrt(static_cast<double>(F32(sq)));
    const double rf = F32(r);
    m.WF32(result + 0, F32(x * rf));
    m.WF32(result + 4, F32(y * rf));
    m.WF32(result + 8, F32(z * r));
    return result;
}

}  // namespace models

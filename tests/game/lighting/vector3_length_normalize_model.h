// `vector3_length_normalize` (guest 0x2e7e0) as its description gives it: this-call on three
// f32 (ecx), one stack argument, the output address; when the squared length is above the
// f64 at 0x2311d8 the output is the vector times (f32 at 0x22f1d4 / length), otherwise
// (0, 0, 0); eax = the output.
#pragma once
#include <cmath>
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Open reading: the description does not give the order of the squared length's sum nor
// whether the factor is stored; the model takes (x·x + y·y) + z·z and the factor at x87
// precision, rounding only the three outputs.
inline Vector3 Vector3LengthNormalize(const ModelMemory& m, const Vector3& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double squared = (x * x + y * y) + z * z;
    if (!(squared > m.F64(0x2311d8))) return {0.0f, 0.0f, 0.0f};
    const double factor = m.D32(0x22f1d4) / std::sqrt(squared);
    return {F32(x * factor), F32(y * factor), F32(z * factor)};
}
inline ModelledCall ModelVector3LengthNormalize(uint32_t vector, uint32_t out) {
    ModelMemory m;
    WriteVector3(m, out, Vector3LengthNormalize(m, ReadVector3(m, vector)));
    m.call.eax = out;
    return m.call;
}
}  // namespace models

// `vector3_normal_unchecked` (guest 0x1c010) as its description gives it: this-call on
// three f32 (ecx), one stack argument, the output address; output = the vector times
// (f32 at 0x22f1d4 / its length), with no test for a zero length; eax = the output.
#pragma once
#include <cmath>
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
// Open reading: "the vector times (f32 at 0x22f1d4 / its length)" gives neither the order
// of the squared length's sum nor whether the factor is stored; the model takes
// sqrt((x·x + y·y) + z·z) and the factor at x87 precision, rounding only the three outputs.
inline Vector3 Vector3NormalUnchecked(const ModelMemory& m, const Vector3& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double factor = m.D32(0x22f1d4) / std::sqrt((x * x + y * y) + z * z);
    return {F32(x * factor), F32(y * factor), F32(z * factor)};
}
inline void Vector3NormalUncheckedInto(ModelMemory& m, uint32_t vector, uint32_t out) {
    WriteVector3(m, out, Vector3NormalUnchecked(m, ReadVector3(m, vector)));
}
inline ModelledCall ModelVector3NormalUnchecked(uint32_t vector, uint32_t out) {
    ModelMemory m;
    Vector3NormalUncheckedInto(m, vector, out);
    m.call.eax = out;
    return m.call;
}
}  // namespace models

// `vector3_not_equal` (guest 0x51c40) as its description gives it: this-call on three f32 A
// (ecx), one stack argument B; eax = 0 when A[i] equals B[i] for i = 0, 1, 2 (x87 compares,
// a NaN never equal, the first difference ends the test), else 1.
#pragma once
#include <cstdint>

#include "lighting_model_common.h"

namespace models {
inline uint32_t Vector3NotEqualIn(const ModelMemory& m, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 3; ++i)
        if (!(m.D32(a + 4 * i) == m.D32(b + 4 * i))) return 1;
    return 0;
}
inline ModelledCall ModelVector3NotEqual(uint32_t a, uint32_t b) {
    ModelMemory m;
    m.call.eax = Vector3NotEqualIn(m, a, b);
    return m.call;
}
}  // namespace models

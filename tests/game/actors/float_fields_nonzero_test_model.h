// float_fields_nonzero_test (guest 0x69440), as its description gives it: 0 when the u32 at +132
// is 0; otherwise y = the f32 at +192 when the f32 at +72 is below F0 or unordered with it, else
// the f32 at +100; 0 when y equals F0, else 1 (F0 the f32 at guest 0x22a038).
#pragma once
#include "actors_model_memory.h"

namespace models {
inline uint32_t ModelFloatFieldsNonzeroTest(const ModelMemory& m, uint32_t record) {
    if (m.U32(record + 132) == 0) return 0;
    const float f0 = m.F32(0x22a038);
    const float x = m.F32(record + 72);
    const float y = !(x >= f0) ? m.F32(record + 192) : m.F32(record + 100);  // below, or unordered
    return y == f0 ? 0u : 1u;
}
}  // namespace models

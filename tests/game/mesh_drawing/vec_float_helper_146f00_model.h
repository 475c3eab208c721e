// Model of vec_float_helper_146f00 (guest 0x146f00), four floats scaled by a factor, from its
// description (a service of the frame-transform helpers that the actor sprite path calls).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call on four floats, (result pointer, f32 factor): the four floats of this multiplied
// by the factor (stored in place as f32), then copied to the result; eax = the result.
inline uint32_t VecFloatHelper146f00(ModelMemory& m, uint32_t self, uint32_t result, float factor) {
    for (uint32_t k = 0; k < 4; ++k) m.WF32(self + 4 * k, F32(m.D32(self + 4 * k) * static_cast<double>(factor)));
    m.CopyWords(result, self, 4);
    return result;
}

}  // namespace models

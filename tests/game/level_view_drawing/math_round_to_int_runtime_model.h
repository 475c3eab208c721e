// math_round_to_int_runtime (guest 0x13540), as its description gives it: the f32 argument
// widened to double, the runtime's ceil, then the runtime's conversion truncating toward zero
// to a 64-bit integer; eax is its low word.
#pragma once
#include <cmath>

#include "model_view.h"

namespace models {
inline uint32_t ModelMathRoundToIntRuntime(float x) {
    return static_cast<uint32_t>(RuntimeFtol(std::ceil(static_cast<double>(x))));
}
}  // namespace models

// math_round_to_int_runtime (guest 0x13540), as its description gives it: the f32 argument
// widened, the runtime's ceil, then the runtime's conversion toward zero (guest_ftol64, the
// low word in eax).
#pragma once
#include <cmath>
#include <cstdint>

#include "actor_grid_model_helpers.h"

namespace models {
// Open reading: "handles NaN and infinite arguments through the runtime's error path with
// operation code 12" gives no value for them; the model keeps ceil's own value there (a NaN
// or an infinity), which the conversion turns into 0.
inline uint32_t ModelMathRoundToIntRuntime(float x) { return Ftol64Low(std::ceil(static_cast<double>(x))); }
}  // namespace models

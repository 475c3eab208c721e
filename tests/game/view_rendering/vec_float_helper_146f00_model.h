// vec_float_helper_146f00 (guest 0x146f00), as its own description gives it: A[i] =
// f32(s·A[i]) for i = 0, 1, 2, 3 in place, then the four words copied to the output. (A
// neighbouring summary speaks of the first three floats; the routine's own description, which
// holds, scales all four.)
#pragma once
#include <array>

namespace models {
inline std::array<float, 4> ModelVecFloatHelper146f00(std::array<float, 4> a, float s) {
    for (float& v : a) v = static_cast<float>(static_cast<double>(s) * v);
    return a;
}
}  // namespace models

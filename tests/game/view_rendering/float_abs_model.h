// float_abs (guest 0x21e40), as its description gives it: st(0) = the f32 argument, negated
// when it compares below the f32 at guest 0x22a038 or is unordered with it.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline double ModelFloatAbs(float x) {
    const double v = x, k = ReadGuest<float>(kTolerance);
    return (v < k || v != v || k != k) ? -v : v;
}
}  // namespace models

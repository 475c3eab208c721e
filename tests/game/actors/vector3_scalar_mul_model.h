// vector3_scalar_mul (guest 0x1bda0), as its description gives it: result.c = f(v.c · s) with
// s the pushed f32.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline Vec3 ModelVector3ScalarMul(float s, const Vec3& v) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(v[i]) * s);
    return r;
}
}  // namespace models

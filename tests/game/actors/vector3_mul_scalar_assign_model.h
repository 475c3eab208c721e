// vector3_mul_scalar_assign (guest 0x1bf00), as its description gives it: this.c = f(this.c · s)
// for x, y, z in turn (s the pushed f32); the result is a copy of the new this.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline Vec3 ModelVector3MulScalarAssign(const Vec3& t, float s) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(t[i]) * s);
    return r;
}
}  // namespace models

// vector3_sub_assign (guest 0x1bec0), as its description gives it: this.c = f(this.c - other.c)
// for x, y, z in turn, stored into this; the result is a copy of the new this.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline Vec3 ModelVector3SubAssign(const Vec3& t, const Vec3& o) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(t[i]) - o[i]);
    return r;
}
}  // namespace models

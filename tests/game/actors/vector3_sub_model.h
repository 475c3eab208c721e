// vector3_sub (guest 0x1be00), as its description gives it: result = f(this - other) per component.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline Vec3 ModelVector3Sub(const Vec3& t, const Vec3& o) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(t[i]) - o[i]);
    return r;
}
}  // namespace models

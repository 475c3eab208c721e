// vector3_scalar_mul (guest 0x1bda0), as its description gives it: r = (f32(v.x·s),
// f32(v.y·s), f32(v.z·s)) for the f32 argument s.
#pragma once
#include "model_view.h"

namespace models {
inline Vec3 ModelVector3ScalarMul(float s, const Vec3& v) {
    return {static_cast<float>(static_cast<double>(v.x) * s), static_cast<float>(static_cast<double>(v.y) * s),
            static_cast<float>(static_cast<double>(v.z) * s)};
}
}  // namespace models

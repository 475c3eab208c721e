// vector3_length_squared (guest 0x1bfb0), as its description gives it: st(0) =
// (x·x + y·y) + z·z in double, not rounded.
#pragma once
#include "model_view.h"

namespace models {
inline double ModelVector3LengthSquared(const Vec3& v) {
    const double x = v.x, y = v.y, z = v.z;
    return (x * x + y * y) + z * z;
}
}  // namespace models

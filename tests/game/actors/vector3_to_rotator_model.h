// vector3_to_rotator (guest 0x2e1b0), as its description gives it: yaw = toint(f((a · atan2(y, x))
// · b)); h = f(math_sqrt(f(x·x + y·y))); pitch = toint(f((a · atan2(z, h)) · b)); roll 0. a is the
// f32 at guest 0x2311c0, b the f64 at guest 0x2311b8, toint the x87 store under the default
// control word.
#pragma once
#include "actors_model_memory.h"
#include "math_atan2_model.h"
#include "math_sqrt_model.h"

namespace models {
inline Rotator3 ModelVector3ToRotator(const ModelMemory& m, const Vec3& v) {
    const double a = m.F32(0x2311c0), b = m.F64(0x2311b8);
    Rotator3 r;
    r.yaw = static_cast<int32_t>(X87StoreInt32(static_cast<float>((a * ModelMathAtan2(v.y, v.x)) * b)));
    const double x = v.x, y = v.y;
    const float h = static_cast<float>(ModelMathSqrt(static_cast<float>(x * x + y * y)));
    r.pitch = static_cast<int32_t>(X87StoreInt32(static_cast<float>((a * ModelMathAtan2(v.z, h)) * b)));
    r.roll = 0;
    return r;
}
}  // namespace models

// vector3_safe_normal (guest 0x57c50), as its description gives it: s = x·x + y·y + z·z (x, then
// y, then z added), compared unrounded with the f64 at guest 0x2311d8; smaller or unordered:
// eax = 0 and the vector untouched; otherwise k = (the f32 at 0x22f1d4) / math_sqrt(f(s)) and
// x, y, z become f(x·k), f(y·k), f(z·k) in that order, eax = 1.
#pragma once
#include "actors_model_memory.h"
#include "math_sqrt_model.h"

namespace models {
struct SafeNormalResult {
    Vec3 v;
    bool normalised = false;
};
inline SafeNormalResult ModelVector3SafeNormal(const ModelMemory& m, const Vec3& v) {
    const double x = v.x, y = v.y, z = v.z;
    const double s = (x * x + y * y) + z * z;
    if (!(s >= m.F64(0x2311d8))) return {v, false};
    const double k = static_cast<double>(m.F32(0x22f1d4)) / ModelMathSqrt(static_cast<float>(s));
    return {Vec3{static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(z * k)}, true};
}
}  // namespace models

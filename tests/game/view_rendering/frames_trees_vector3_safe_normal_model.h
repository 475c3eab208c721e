// vector3_safe_normal (guest 0x57c50), from its description: this-call on three f32. s =
// (x*x + y*y) + z*z unrounded; when s is below the f64 at guest 0x2311d8, or unordered, eax =
// 0 and the vector is left alone. Otherwise k = (f32 at 0x22f1d4) / math_sqrt(s rounded to f32)
// and x, y, z become x*k, y*k, z*k in that order, each stored as f32; eax = 1.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

// The vector held by the caller (a local copy): returns eax and changes `v` when it normalises.
inline uint32_t Vector3SafeNormal(Vec3& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double s = (x * x + y * y) + z * z;
    if (!(s >= ReadGuest<double>(0x2311d8))) return 0;
    const double k = static_cast<double>(ReadGuest<float>(0x22f1d4)) / vr::MathSqrt(s);
    v = {static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(z * k)};
    return 1;
}

// Returns eax; writes the vector in the model's memory when it normalises it.
inline uint32_t ModelVector3SafeNormal(ModelMemory& m, uint32_t vector) {
    const double x = m.F32(vector), y = m.F32(vector + 4), z = m.F32(vector + 8);
    const double s = (x * x + y * y) + z * z;
    if (!(s >= ReadGuest<double>(0x2311d8))) return 0;
    const double k = static_cast<double>(ReadGuest<float>(0x22f1d4)) / vr::MathSqrt(s);
    m.PutF32(vector, static_cast<float>(x * k));
    m.PutF32(vector + 4, static_cast<float>(y * k));
    m.PutF32(vector + 8, static_cast<float>(z * k));
    return 1;
}

}  // namespace models::frames_trees

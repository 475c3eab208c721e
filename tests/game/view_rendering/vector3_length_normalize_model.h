// vector3_length_normalize (guest 0x2e7e0), from its description: this-call (source vector;
// result address). S = z*z + (y*y + x*x); when S is below the f64 at guest 0x2311d8 (ordered)
// the result is three zero words; otherwise r = (f32 at 0x22f1d4) / math_sqrt(S rounded to
// f32), rf = r rounded to f32, and the result is (x*rf, y*rf, z*r), each stored as f32.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline Vec3 Vector3LengthNormalize(const Vec3& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double s = z * z + (y * y + x * x);
    if (s < ReadGuest<double>(0x2311d8)) return {0.0f, 0.0f, 0.0f};
    const double r = static_cast<double>(ReadGuest<float>(0x22f1d4)) / vr::MathSqrt(s);
    const double rf = vr::R32(r);
    return {static_cast<float>(x * rf), static_cast<float>(y * rf), static_cast<float>(z * r)};
}

inline void ModelVector3LengthNormalize(ModelMemory& m, uint32_t vector, uint32_t result) {
    m.PutV3(result, Vector3LengthNormalize(m.V3(vector)));
}

}  // namespace models::frames_trees

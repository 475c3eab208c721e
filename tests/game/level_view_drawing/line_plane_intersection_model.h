// line_plane_intersection (guest 0x93b60), as its description gives it, for the plane
// {x, y, z, w} as the f32 record the caller passes:
//   dx, dy, dz = f32(B − A);  num = w − (A.y·y + (A.z·z + x·A.x));
//   den = x·(B.x − A.x) + (y·dy + z·dz), the x difference unrounded;  t = num / den;
//   out = (f32(A.x + f32(dx·t)), f32(A.y + f32(dy·t)), f32(A.z + dz·t)).
#pragma once
#include "model_view.h"

namespace models {
struct PlaneF32 {
    float x = 0, y = 0, z = 0, w = 0;
};
// What both intersection routines share: d = f32(B − A) per component, and the point
// (f32(A.x + f32(dx·t)), f32(A.y + f32(dy·t)), f32(A.z + dz·t)).
inline Vec3 LineDirectionF32(const Vec3& a, const Vec3& b) {
    return {static_cast<float>(static_cast<double>(b.x) - a.x), static_cast<float>(static_cast<double>(b.y) - a.y),
            static_cast<float>(static_cast<double>(b.z) - a.z)};
}
inline Vec3 PointAlongLine(const Vec3& a, const Vec3& d, double t) {
    return {static_cast<float>(a.x + static_cast<double>(static_cast<float>(d.x * t))),
            static_cast<float>(a.y + static_cast<double>(static_cast<float>(d.y * t))),
            static_cast<float>(a.z + d.z * t)};
}
inline Vec3 ModelLinePlaneIntersection(const Vec3& a, const Vec3& b, const PlaneF32& p) {
    const Vec3 d = LineDirectionF32(a, b);
    const double num =
        p.w - (static_cast<double>(a.y) * p.y + (static_cast<double>(a.z) * p.z + static_cast<double>(p.x) * a.x));
    const double den =
        p.x * (static_cast<double>(b.x) - a.x) + (static_cast<double>(p.y) * d.y + static_cast<double>(p.z) * d.z);
    return PointAlongLine(a, d, num / den);
}
}  // namespace models

// line_plane_intersection_point_normal (guest 0x93aa0), as its description gives it, for the
// line from A through B and the plane through P with normal n:
//   d = f32(B − A) per component;  num = n.x·(P.x − A.x) + (n.y·(P.y − A.y) + n.z·(P.z − A.z));
//   den = n.x·dx + (n.y·dy + n.z·dz);  t = num / den;
//   out = (f32(A.x + f32(dx·t)), f32(A.y + f32(dy·t)), f32(A.z + dz·t)).
// Every input is read before the stores, so out may be A (the triangle clip passes it so).
#pragma once
#include "line_plane_intersection_model.h"

namespace models {
inline Vec3 ModelLinePlaneIntersectionPointNormal(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& n) {
    const Vec3 d = LineDirectionF32(a, b);
    const double num = n.x * (static_cast<double>(p.x) - a.x) +
                       (n.y * (static_cast<double>(p.y) - a.y) + n.z * (static_cast<double>(p.z) - a.z));
    const double den =
        static_cast<double>(n.x) * d.x + (static_cast<double>(n.y) * d.y + static_cast<double>(n.z) * d.z);
    return PointAlongLine(a, d, num / den);
}
}  // namespace models

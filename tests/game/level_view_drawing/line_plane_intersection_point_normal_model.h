// line_plane_intersection_point_normal (guest 0x93aa0), as its description gives it, for the
// line from A through B and the plane through P with normal n:
//   d = f32(B − A) per component;  num = n.x·(P.x − A.x) + (n.y·(P.y − A.y) + n.z·(P.z − A.z));
//   den = n.x·dx + (n.y·dy + n.z·dz);  t = num / den;
//   out = (f32(A.x + f32(dx·t)), f32(A.y + f32(dy·t)), f32(A.z + dz·t)).
// Every input is read before the stores, so out may be A (the triangle clip passes it so).
#pragma once
#include "model_view.h"

namespace models {
inline Vec3 ModelLinePlaneIntersectionPointNormal(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& n) {
    const float dx = static_cast<float>(static_cast<double>(b.x) - a.x);
    const float dy = static_cast<float>(static_cast<double>(b.y) - a.y);
    const float dz = static_cast<float>(static_cast<double>(b.z) - a.z);
    const double num = n.x * (static_cast<double>(p.x) - a.x) +
                       (n.y * (static_cast<double>(p.y) - a.y) + n.z * (static_cast<double>(p.z) - a.z));
    const double den = static_cast<double>(n.x) * dx + (static_cast<double>(n.y) * dy + static_cast<double>(n.z) * dz);
    const double t = num / den;
    const float ox = static_cast<float>(a.x + static_cast<double>(static_cast<float>(dx * t)));
    const float oy = static_cast<float>(a.y + static_cast<double>(static_cast<float>(dy * t)));
    const float oz = static_cast<float>(a.z + dz * t);
    return {ox, oy, oz};
}
}  // namespace models

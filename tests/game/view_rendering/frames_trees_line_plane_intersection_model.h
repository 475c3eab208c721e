// line_plane_intersection (guest 0x93b60), from its description: cdecl (out, A, B, plane
// {n.x, n.y, n.z, w}). dx, dy, dz = B - A each rounded to f32; num = w - (A.y*n.y + (A.z*n.z +
// n.x*A.x)); den = n.x*(B.x - A.x) + (n.y*dy + n.z*dz), the x difference unrounded; t = num /
// den; out = (A.x + f32(dx*t), A.y + f32(dy*t), A.z + dz*t), each stored as f32.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline Vec3 LinePlaneIntersection(const Vec3& a, const Vec3& b, const std::array<float, 4>& p) {
    const double dx = vr::R32(static_cast<double>(b[0]) - a[0]);
    const double dy = vr::R32(static_cast<double>(b[1]) - a[1]);
    const double dz = vr::R32(static_cast<double>(b[2]) - a[2]);
    const double num = static_cast<double>(p[3]) -
                       (static_cast<double>(a[1]) * p[1] + (static_cast<double>(a[2]) * p[2] + static_cast<double>(p[0]) * a[0]));
    const double den = static_cast<double>(p[0]) * (static_cast<double>(b[0]) - a[0]) +
                       (static_cast<double>(p[1]) * dy + static_cast<double>(p[2]) * dz);
    const double t = num / den;
    return {static_cast<float>(a[0] + vr::R32(dx * t)), static_cast<float>(a[1] + vr::R32(dy * t)),
            static_cast<float>(a[2] + dz * t)};
}

inline void ModelLinePlaneIntersection(ModelMemory& m, uint32_t out, uint32_t a, uint32_t b, uint32_t plane) {
    const std::array<float, 4> p{m.F32(plane), m.F32(plane + 4), m.F32(plane + 8), m.F32(plane + 12)};
    m.PutV3(out, LinePlaneIntersection(m.V3(a), m.V3(b), p));
}

}  // namespace models::frames_trees

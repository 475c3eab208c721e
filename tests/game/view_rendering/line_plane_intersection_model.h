// line_plane_intersection (guest 0x93b60), as its description gives it: dx, dy, dz = f32 of
// B − A; num = p.w − (A.y·p.y + (A.z·p.z + p.x·A.x)); den = p.x·(B.x − A.x) + (p.y·dy + p.z·dz)
// (the x difference at full precision); t = num / den; out = (f32(A.x + f32(dx·t)),
// f32(A.y + f32(dy·t)), f32(A.z + dz·t)).
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
// The plane as four f32 {normal x, y, z, w}.
inline Vec3f ModelLinePlaneIntersection(Vec3f a, Vec3f b, const float plane[4]) {
    const double px = plane[0], py = plane[1], pz = plane[2], pw = plane[3];
    const float dx = static_cast<float>(static_cast<double>(b.x) - a.x);
    const float dy = static_cast<float>(static_cast<double>(b.y) - a.y);
    const float dz = static_cast<float>(static_cast<double>(b.z) - a.z);
    const double num = pw - (a.y * py + (a.z * pz + px * a.x));
    const double den = px * (static_cast<double>(b.x) - a.x) + (py * dy + pz * dz);
    const double t = num / den;
    return {static_cast<float>(a.x + static_cast<double>(static_cast<float>(dx * t))),
            static_cast<float>(a.y + static_cast<double>(static_cast<float>(dy * t))), static_cast<float>(a.z + dz * t)};
}
}  // namespace models

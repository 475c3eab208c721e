// Model of render_vertex_envmap_uv (its description gives no guest address), the
// environment-mapped texture coordinates of one vertex, from its description (a service of
// the frame-transform helpers that the triangle stage calls).
#pragma once
#include <cmath>
#include <cstdint>

#include "model_memory.h"

namespace models {

// The vertex in esi, one stack argument (the ViewFrame) that the caller removes:
// e = the position normalised (no zero test); n = the normal (+52, +56, +60);
// r = e - 2 (e . n) n; r' = r turned by the three axes of the view's second frame at
// view +100; u (+104) = (r'.x + K1) * (f32 at 0x46b1bc) * (f32 at 0x24f358) and
// v (+108) = (r'.y + K1) * (f32 at 0x46b1b8) * the same constant, K1 the f32 at 0x22f1d4.
// Nothing else is touched.
//
// Open reading: the description gives no rounding point and no order inside e, r and r'.
// The model keeps every intermediate in double and stores only u and v: e = p * (1 /
// sqrt((x x + y y) + z z)); e . n and the axis dot products summed x, y, z from the left;
// r = e - (2 (e . n)) n component by component; "turned by the three axes" as the dot
// products of r with the frame's X axis (+112) and Y axis (+124), the frame's layout being
// the CoordsFrame's (origin +100, axes +112, +124, +136).
// Judged (not by the model's author): the routine's own description (point_reflection_uv,
// guest 0x14f890) holds over the summary above and gives the rounding points: "N = the
// point's position divided by its length (vector3_normal_unchecked ...)", which stores
// "the vector times (f32 at 0x22f1d4 / its length)"; "R = (N.x − t × W.x, N.y − t × W.y,
// N.z − t × W.z), the products t × W.x and t × W.y rounded to f32 first", R handed by
// address to "vector3_transform_direction_by_coords48(scene record +100, R)", whose output
// T is stored; "P.+104 = f32 0x24f358 × (f32 0x46b1bc × (f32 0x22f1d4 + T.x))". The
// frames' sums stay x, y, z from the left, as the model read them.
inline void RenderVertexEnvmapUv(ModelMemory& m, uint32_t vertex, uint32_t view) {
    const double px = m.D32(vertex + 0), py = m.D32(vertex + 4), pz = m.D32(vertex + 8);
    const double k1 = m.D32(0x22f1d4), c = m.D32(0x24f358);
    // vector3_normal_unchecked, as its own description gives it: "L = math_sqrt(f((t.x·t.x +
    // t.y·t.y) + t.z·t.z)); R = c1 / L in double; R is stored once as a float local R' =
    // f(R) ... r.x = f(t.x·R'), r.y = f(t.y·R'), r.z = f(t.z·R)".
    const double inv = k1 / std::sqrt(static_cast<double>(F32((px * px + py * py) + pz * pz)));
    const double inv_f = F32(inv);
    const double ex = F32(px * inv_f), ey = F32(py * inv_f), ez = F32(pz * inv);
    const double nx = m.D32(vertex + 52), ny = m.D32(vertex + 56), nz = m.D32(vertex + 60);
    const double k = 2.0 * ((nx * ex + ny * ey) + nz * ez);
    const double rx = F32(ex - static_cast<double>(F32(k * nx))), ry = F32(ey - static_cast<double>(F32(k * ny))),
                 rz = F32(ez - k * nz);
    const auto turned = [&](uint32_t axis) {
        return static_cast<double>(F32((rx * m.D32(axis + 0) + ry * m.D32(axis + 4)) + rz * m.D32(axis + 8)));
    };
    const double tx = turned(view + 112), ty = turned(view + 124);
    m.WF32(vertex + 104, F32(c * (m.D32(0x46b1bc) * (k1 + tx))));
    m.WF32(vertex + 108, F32(c * (m.D32(0x46b1b8) * (k1 + ty))));
}

inline ModelledCall ModelRenderVertexEnvmapUv(uint32_t vertex, uint32_t view) {
    ModelMemory m;
    RenderVertexEnvmapUv(m, vertex, view);
    return Finish(m);
}

}  // namespace models

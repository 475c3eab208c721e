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
inline void RenderVertexEnvmapUv(ModelMemory& m, uint32_t vertex, uint32_t view) {
    const double px = m.D32(vertex + 0), py = m.D32(vertex + 4), pz = m.D32(vertex + 8);
    const double inv = 1.0 / std::sqrt((px * px + py * py) + pz * pz);
    const double ex = px * inv, ey = py * inv, ez = pz * inv;
    const double nx = m.D32(vertex + 52), ny = m.D32(vertex + 56), nz = m.D32(vertex + 60);
    const double k = 2.0 * ((ex * nx + ey * ny) + ez * nz);
    const double rx = ex - k * nx, ry = ey - k * ny, rz = ez - k * nz;
    const auto turned = [&](uint32_t axis) {
        return (rx * m.D32(axis + 0) + ry * m.D32(axis + 4)) + rz * m.D32(axis + 8);
    };
    const double tx = turned(view + 112), ty = turned(view + 124);
    const double k1 = m.D32(0x22f1d4), c = m.D32(0x24f358);
    m.WF32(vertex + 104, F32(((tx + k1) * m.D32(0x46b1bc)) * c));
    m.WF32(vertex + 108, F32(((ty + k1) * m.D32(0x46b1b8)) * c));
}

inline ModelledCall ModelRenderVertexEnvmapUv(uint32_t vertex, uint32_t view) {
    ModelMemory m;
    RenderVertexEnvmapUv(m, vertex, view);
    return Finish(m);
}

}  // namespace models

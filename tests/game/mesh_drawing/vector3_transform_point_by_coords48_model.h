// Model of vector3_transform_point_by_coords48 (its description gives no guest address), a
// point brought into a 48-byte CoordsFrame, from its description (a service of the engine
// maths that the drawing helpers call).
#pragma once
#include <array>
#include <cstdint>

#include "model_memory.h"

namespace models {

// cdecl (frame, point, out): out = ((point - origin) . X axis, (point - origin) . Y axis,
// (point - origin) . Z axis), origin at +0, axes at +12, +24, +36 of the frame.
// Open reading: "(point − origin) · X axis" gives neither the order of the dot product's sum
// nor a rounding of the difference: the differences stay in double and each dot product is
// summed x, y, z from the left, ((dx X.x + dy X.y) + dz X.z); each component is stored as
// an f32 into out.
inline std::array<float, 3> TransformPointByCoords48(const ModelMemory& m, uint32_t frame, uint32_t point) {
    const double dx = m.D32(point + 0) - m.D32(frame + 0);
    const double dy = m.D32(point + 4) - m.D32(frame + 4);
    const double dz = m.D32(point + 8) - m.D32(frame + 8);
    std::array<float, 3> out{};
    for (int k = 0; k < 3; ++k) {
        const uint32_t axis = frame + 12 + 12 * k;
        out[k] = F32((dx * m.D32(axis + 0) + dy * m.D32(axis + 4)) + dz * m.D32(axis + 8));
    }
    return out;
}

inline void Vector3TransformPointByCoords48(ModelMemory& m, uint32_t frame, uint32_t point, uint32_t out) {
    const std::array<float, 3> r = TransformPointByCoords48(m, frame, point);
    for (int k = 0; k < 3; ++k) m.WF32(out + 4 * k, r[k]);
}

inline ModelledCall ModelVector3TransformPointByCoords48(uint32_t frame, uint32_t point, uint32_t out) {
    ModelMemory m;
    Vector3TransformPointByCoords48(m, frame, point, out);
    return Finish(m);
}

}  // namespace models

// coords48_transform_by_coords48 (guest 0x1c3f0), from its description: this-call (frame T;
// frame G). T's origin becomes the point transform of T's origin by G, then T's X, Y and Z
// axes the direction transforms of themselves by G, each written back before the next
// vector is transformed (a frame transformed by itself sees its own updated vectors).
#pragma once
#include "frames_trees_vector3_transform_direction_by_coords48_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"

namespace models::frames_trees {

// T in guest memory, G a frame held by the caller (a local rotation frame, say).
inline void ModelCoords48TransformByFrame(ModelMemory& m, uint32_t t, const Frame48& g) {
    m.PutV3(t, TransformPointByCoords48(g, m.V3(t)));
    for (uint32_t k = 1; k < 4; ++k) m.PutV3(t + 12 * k, TransformDirectionByCoords48(g, m.V3(t + 12 * k)));
}

// T and G both in guest memory: G is read afresh for every vector, as the routine reads it.
inline void ModelCoords48TransformByCoords48(ModelMemory& m, uint32_t t, uint32_t g) {
    m.PutV3(t, TransformPointByCoords48(m.Frame(g), m.V3(t)));
    for (uint32_t k = 1; k < 4; ++k) m.PutV3(t + 12 * k, TransformDirectionByCoords48(m.Frame(g), m.V3(t + 12 * k)));
}

}  // namespace models::frames_trees

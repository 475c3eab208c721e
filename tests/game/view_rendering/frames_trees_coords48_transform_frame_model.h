// coords48_transform_frame (guest 0x51e70), from its description: this-call (frame F; result
// frame R), the inverse of a frame with orthonormal axes. R's axes are F's axes transposed
// (float copies); R's origin is minus the direction transform of F's origin by F's own axes
// (an exact sign change of each f32). All reads of F come before the first write to R.
#pragma once
#include "frames_trees_vector3_transform_direction_by_coords48_model.h"

namespace models::frames_trees {

inline Frame48 Coords48TransformFrame(const Frame48& f) {
    const Vec3 w = TransformDirectionByCoords48(f, {f[0], f[1], f[2]});
    Frame48 r{};
    for (int k = 0; k < 3; ++k) r[k] = vr::FromBits(vr::Bits(w[k]) ^ 0x80000000u);
    // T.X = (F.X.x, F.Y.x, F.Z.x), T.Y = (F.X.y, F.Y.y, F.Z.y), T.Z = (F.X.z, F.Y.z, F.Z.z).
    for (int axis = 0; axis < 3; ++axis)
        for (int c = 0; c < 3; ++c) r[3 + 3 * axis + c] = f[3 + 3 * c + axis];
    return r;
}

inline void ModelCoords48TransformFrame(ModelMemory& m, uint32_t frame, uint32_t result) {
    m.PutFrame(result, Coords48TransformFrame(m.Frame(frame)));
}

}  // namespace models::frames_trees

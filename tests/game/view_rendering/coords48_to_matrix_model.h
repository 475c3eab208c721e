// coords48_to_matrix (guest 0x2e4f0; its own description calls it coords_to_matrix4), as that
// description gives it: rows (X.x, Y.x, Z.x, 0), (X.y, Y.y, Z.y, 0), (X.z, Y.z, Z.z, 0) and
// (t.x, t.y, t.z, 1.0) with t.x = −((X.z·O.z + X.y·O.y) + X.x·O.x), t.y = −(Y.x·O.x + (Y.y·O.y +
// Y.z·O.z)), t.z = −((Z.y·O.y + Z.z·O.z) + Z.x·O.x), each rounded once; 1.0 and 0 immediates.
// The routine multiplies by the negated origin components, so the model does too (the sums
// of signed zeros then come out as the routine's).
#pragma once
#include <array>

#include "actor_grid_model_helpers.h"

namespace models {
inline std::array<float, 16> ModelCoords48ToMatrix(const Frame48& f) {
    const double nx = -static_cast<double>(f.o.x), ny = -static_cast<double>(f.o.y), nz = -static_cast<double>(f.o.z);
    const float tx = static_cast<float>((f.x.z * nz + f.x.y * ny) + f.x.x * nx);
    const float ty = static_cast<float>(f.y.x * nx + (f.y.y * ny + f.y.z * nz));
    const float tz = static_cast<float>((f.z.y * ny + f.z.z * nz) + f.z.x * nx);
    return {f.x.x, f.y.x, f.z.x, 0.0f, f.x.y, f.y.y, f.z.y, 0.0f, f.x.z, f.y.z, f.z.z, 0.0f, tx, ty, tz, 1.0f};
}
}  // namespace models

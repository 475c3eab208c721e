// box_add_point (guest 0x2ede0), as its description gives it: an empty box (valid byte +24 = 0)
// takes the point as minimum and maximum (words copied) and valid = 1; otherwise for x, y, z the
// minimum stays when it is <= the point (ordered), else takes the point's component; then the
// maximum the same way with >=.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline void ModelBoxAddPoint(ModelMemory& m, uint32_t box, uint32_t point) {
    if (m.U8(box + 24) == 0) {
        m.Copy(box, point, 12);
        m.Copy(box + 12, point, 12);
        m.PutU8(box + 24, 1);
        return;
    }
    for (int c = 0; c < 3; ++c)
        if (!(m.F32(box + 4 * c) <= m.F32(point + 4 * c))) m.Copy(box + 4 * c, point + 4 * c, 4);
    for (int c = 0; c < 3; ++c)
        if (!(m.F32(box + 12 + 4 * c) >= m.F32(point + 4 * c))) m.Copy(box + 12 + 4 * c, point + 4 * c, 4);
}
}  // namespace models

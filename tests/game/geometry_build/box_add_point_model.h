// box_add_point (guest 0x2ede0), as its description gives it: an empty box (valid byte 0)
// takes the point as minimum and maximum and becomes valid; otherwise, for x, y, z in that
// order, the minimum stays when it is at most the point (ordered), else takes the point's
// value, and then the maximum stays when it is at least the point (ordered), else takes it.
// An unordered comparison takes the point's value.
#pragma once
#include <cstdint>

#include "game/level_view_drawing/model_view.h"

namespace models {
struct BoxF32 {
    Vec3 min, max;
    uint8_t valid = 0;
};
inline void ModelBoxAddPoint(BoxF32& b, const Vec3& p) {
    if (b.valid == 0) {
        b.min = p;
        b.max = p;
        b.valid = 1;
        return;
    }
    float* lo[3] = {&b.min.x, &b.min.y, &b.min.z};
    float* hi[3] = {&b.max.x, &b.max.y, &b.max.z};
    const float q[3] = {p.x, p.y, p.z};
    for (int c = 0; c < 3; ++c)
        if (!(*lo[c] <= q[c])) *lo[c] = q[c];
    for (int c = 0; c < 3; ++c)
        if (!(*hi[c] >= q[c])) *hi[c] = q[c];
}
}  // namespace models

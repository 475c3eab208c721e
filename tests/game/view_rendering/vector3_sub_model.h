// vector3_sub (guest 0x1be00), as its description gives it: r.c = f32(t.c − o.c) for x, y, z.
#pragma once
#include "actor_grid_model_helpers.h"

namespace models {
inline Vec3f ModelVector3Sub(Vec3f t, Vec3f o) {
    return {static_cast<float>(static_cast<double>(t.x) - o.x), static_cast<float>(static_cast<double>(t.y) - o.y),
            static_cast<float>(static_cast<double>(t.z) - o.z)};
}
}  // namespace models

// vector3_sub_assign (guest 0x1bec0), as its description gives it: this.c = f(this.c - other.c)
// for x, y, z in turn, stored into this; the result is a copy of the new this: the values of
// vector3_sub.
#pragma once
#include "actors_model_memory.h"
#include "vector3_sub_model.h"

namespace models {
inline Vec3 ModelVector3SubAssign(const Vec3& t, const Vec3& o) { return ModelVector3Sub(t, o); }
}  // namespace models

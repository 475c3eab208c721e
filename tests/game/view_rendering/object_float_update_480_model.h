// object_float_update_480 (guest 0x14ae80; its own description calls it
// object_float480_one_minus_ratio), as that description gives it: Cl = the object's class
// (+36), which must have +1244 (an assertion that does not return); D = Cl +1240;
// v = K1 − O +480 / D +480; the result is K0 when v < K0, else v when v < K1, else K1 (also
// for a NaN). K0 is the f32 at 0x22a038, K1 the f32 at 0x22f1d4.
#pragma once
#include <stdexcept>

#include "actor_grid_model_helpers.h"

namespace models {
inline double ModelObjectFloatUpdate480(const ModelMemory& m, uint32_t object) {
    const uint32_t cls = m.U32(object + 36);
    if (m.U32(cls + 1244) == 0) throw std::logic_error("object_float_update_480: class without default (assertion)");
    const double k0 = m.Fld(kTolerance), k1 = m.Fld(0x22f1d4);
    const double v = k1 - m.Fld(object + 480) / m.Fld(m.U32(cls + 1240) + 480);
    if (v < k0) return k0;
    if (v < k1) return v;
    return k1;
}
}  // namespace models

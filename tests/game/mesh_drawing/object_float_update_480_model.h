// Model of object_float_update_480 (its description gives no guest address), an actor's
// progress value relative to its class default, from its description (a service of the
// frame-transform helpers that the sprite paths call).
#pragma once
#include <cstdint>
#include <optional>

#include "model_memory.h"

namespace models {

// this-call on an actor, no stack arguments: asserts that the actor's class (+36) has its
// default object (class +1244, line 498: does not return when it fails; nullopt here), then
// st(0) = K1 - actor +480 / (default object +480), clamped to [K0, K1], K0 and K1 the f32 at
// 0x22a038 and 0x22f1d4.
// Open reading: "the default object" is the data word of the class's default-values array,
// class +1240, whose count +1244 the assertion tests (as the Object492 sprite road reads the
// same values); "clamped to [K0, K1]" as that road's clamp: below K0 gives K0, at or above
// K1 (and a NaN) gives K1.
inline std::optional<double> ObjectFloatUpdate480(const ModelMemory& m, uint32_t actor) {
    const uint32_t cls = m.U32(actor + 36);
    if (m.U32(cls + 1244) == 0) return std::nullopt;
    const uint32_t def = m.U32(cls + 1240);
    const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4);
    const double v = k1 - m.D32(actor + 480) / m.D32(def + 480);
    if (v < k0) return k0;
    if (!(v < k1)) return k1;
    return v;
}

}  // namespace models

// actor_move_timer_set (guest 0xc22a0), as its description gives it: x = the speed of the
// movement mode (+1216 for modes 1, 2 and 10, +1220 for 3, +1224 for 4, the f32 at guest 0x24eaf0
// otherwise); y = +1204 · x; +1168 = 0.5 when y equals the f32 at 0x22a038 (ordered), else
// f(K1 + (K · dist) / y), K1 the f32 at 0x22f1d4 and K the f32 at 0x24eaec. dist is the pushed f32.
#pragma once
#include "actors_model_memory.h"

namespace models {
inline void ModelActorMoveTimerSet(ModelMemory& m, uint32_t actor, float dist) {
    const uint8_t mode = m.U8(actor + 452);
    float speed;
    if (mode == 1 || mode == 2 || mode == 10)
        speed = m.F32(actor + 1216);
    else if (mode == 3)
        speed = m.F32(actor + 1220);
    else if (mode == 4)
        speed = m.F32(actor + 1224);
    else
        speed = m.F32(0x24eaf0);
    const double y = static_cast<double>(m.F32(actor + 1204)) * speed;
    if (y == m.F32(0x22a038)) {
        // Open reading: "sets the move timer +1168 to 0.5"; the model stores the f32 0.5
        // (0x3F000000), an immediate of the routine.
        m.PutF32(actor + 1168, 0.5f);
        return;
    }
    m.PutF32(actor + 1168,
             static_cast<float>(static_cast<double>(m.F32(0x22f1d4)) + (static_cast<double>(m.F32(0x24eaec)) * dist) / y));
}
}  // namespace models

// Models of the float arithmetic of the 2,556-byte actor's tick, written from its description
// alone: actor2556_tick (guest 0x134d80), whose gate compares the level time with a leaf value.
// actor_tick and the item ticks are inputs; the item tick is by default the model of
// object72_t_tick (guest 0x1395a0).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "actors_model_memory.h"
#include "scripted_object_model.h"

namespace models {

struct Actor2556TickInputs {
    // actor_tick (guest 0xabed0) with (a1, a2): its eax (its stores are the test's fake's).
    std::function<uint32_t(ModelMemory&, uint32_t actor, uint32_t a1, int32_t a2)> actor_tick =
        [](ModelMemory&, uint32_t, uint32_t, int32_t) { return 1u; };
    // object72_t_tick on an item with (a1 as the f32 delta, a2); by default its model with
    // these inputs.
    Object72TTickInputs item_tick_inputs;
    std::function<void(ModelMemory&, uint32_t item, uint32_t a1, int32_t a2)> item_tick;
};
struct Actor2556TickModel {
    ModelledCall call;
    bool gate = true;                  // G
    std::vector<uint32_t> items_ticked;  // in list order
};
// The routine: this-call (a1, a2); eax = actor_tick's result.
inline Actor2556TickModel ModelActor2556Tick(uint32_t actor, uint32_t a1, int32_t a2, const Actor2556TickInputs& in = {}) {
    ModelMemory m;
    Actor2556TickModel r;
    const uint32_t result = in.actor_tick(m, actor, a1, a2);
    m.out.eax = result;
    if (m.U32(actor + 392) & 0x8000) {
        r.call = m.out;
        return r;
    }
    const uint8_t mode = m.U8(actor + 452);
    if ((m.U32(actor + 392) & 0x4000) && (mode == 5 || mode == 0)) {
        const uint32_t level = m.U32(actor + 508);
        const uint32_t n = m.U8(actor + 548);
        const double d = m.F64(level + 208) - m.F32(m.U32(level + 140) + 336 + 24 * n);
        if (d > m.F64(0x24d0f8)) r.gate = m.U8(m.U32(actor + 504) + 1680) != 0;
    }
    if (r.gate && m.U32(actor + 2480) != 0 && m.U8(actor + 453) == 4 && a2 != 1 && a2 != 3 && result != 0) {
        for (uint32_t item = m.U32(actor + 2480), steps = 0; item != 0 && steps < 65536; item = m.U32(item + 52), ++steps) {
            r.items_ticked.push_back(item);
            if (in.item_tick)
                in.item_tick(m, item, a1, a2);
            else
                ModelObject72TTickValues(m, item, BitsFloat(a1), in.item_tick_inputs);
        }
    }
    r.call = m.out;
    return r;
}

}  // namespace models

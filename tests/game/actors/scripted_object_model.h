// Models of the float arithmetic of the scripted objects attached to a 2,556-byte actor,
// written from their descriptions alone: object72_t_tick (guest 0x1395a0),
// object72_t_poll_sleep (0x1394c0), object72_t_poll_watch_actor (0x13a4f0) and
// object72_t_native_wait_outer_631 (0x13a230). The events and virtual calls are inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "actors_model_memory.h"
#include "float_fields_nonzero_test_model.h"

namespace models {

// ---- object72_t_tick (guest 0x1395a0) ----

struct Object72TTickInputs {
    // object_is_probing (guest 0x35e50) with the name index 336: by default as its service
    // description gives it (1 for an object without a state frame, else bit 336 - 300 of the
    // frame's 64-bit probe mask at +28/+32).
    std::function<uint32_t(ModelMemory&, uint32_t object, uint32_t name)> is_probing = [](ModelMemory& m, uint32_t object,
                                                                                          uint32_t name) {
        if (name < 300 || name >= 364) return 1u;
        const uint32_t frame = m.U32(object + 12);
        if (frame == 0) return 1u;
        const uint32_t bit = name - 300;
        const uint32_t word = m.U32(frame + (bit < 32 ? 28 : 32));
        return (word >> (bit & 31)) & 1u;
    };
    // An event on the object: the name global and the parameter block (empty for none).
    std::function<void(ModelMemory&, uint32_t object, uint32_t name_global, const std::vector<uint32_t>& block)> event;
    // The object's virtual slot 5 (byte offset 20) with delta.
    std::function<void(ModelMemory&, uint32_t object, float delta)> per_tick;
};
inline void ModelObject72TTickValues(ModelMemory& m, uint32_t self, float delta, const Object72TTickInputs& in) {
    if (in.is_probing(m, self, 336) != 0 && in.event) in.event(m, self, 0x449ab8, {FloatBits(delta)});
    if ((m.U32(self + 48) & 0x2) && in.per_tick) in.per_tick(m, self, delta);
    const double off = m.F64(0x2311d0);
    if (!(m.F32(self + 56) > off)) return;
    const double t = static_cast<double>(m.F32(self + 60)) + delta;
    m.PutF32(self + 60, static_cast<float>(t));
    if (t < m.F32(self + 56)) return;
    if (m.F32(self + 56) > off) {
        // Open reading: "n = t / +56 ... +60 = t - +56 x n": t is the sum of step 3.1 as
        // computed; the description does not say it is read back from +60.
        const int32_t n = static_cast<int32_t>(RuntimeFtol(t / m.F32(self + 56)));
        m.PutF32(self + 60, static_cast<float>(t - static_cast<double>(m.F32(self + 56)) * n));
        if (n != 0) m.PutU32(self + 56, 0);
    }
    if (in.event) in.event(m, self, 0x449adc, {});
}
// The routine: this-call (f32 delta, a second argument that is not read).
inline ModelledCall ModelObject72TTick(uint32_t self, float delta, const Object72TTickInputs& in = {}) {
    ModelMemory m;
    ModelObject72TTickValues(m, self, delta, in);
    return m.out;
}

// ---- object72_t_poll_sleep (guest 0x1394c0) ----

// The poll: this-call (frame, result); the result points at the f32 elapsed time.
inline ModelledCall ModelObject72TPollSleep(uint32_t self, uint32_t result) {
    ModelMemory m;
    const float d = m.F32(result);
    m.PutF32(self + 64, static_cast<float>(static_cast<double>(m.F32(self + 64)) - d));
    // Open reading: "greater than the new +64" names the field: the model compares with the
    // f32 just stored.
    if (m.F64(0x2311c8) * d > m.F32(self + 64)) m.PutU32(LatentWordAddress(m, self), 0);
    return m.out;
}

// ---- object72_t_poll_watch_actor (guest 0x13a4f0) ----

struct WatchActorInputs {
    // cast_to_actor2148_b (guest 0x53bf0) of +68: by default the object when its class chain
    // contains the class of the global 0x448bb8 (a test whose global is 0 gives the
    // registration's outcome here), else 0.
    std::function<uint32_t(ModelMemory&, uint32_t object)> cast_to_actor2148 = [](ModelMemory& m, uint32_t object) {
        const uint32_t cls = m.U32(0x448bb8);
        return object != 0 && cls != 0 && ModelClassChainContains(m, object, cls) ? object : 0u;
    };
};
inline ModelledCall ModelObject72TPollWatchActor(uint32_t self, const WatchActorInputs& in = {}) {
    ModelMemory m;
    const uint32_t a = in.cast_to_actor2148(m, m.U32(self + 68));
    if (a == 0 || (m.U32(a + 392) & 1) || !(m.F32(a + 1128) > m.F32(0x22a038))) m.PutU32(LatentWordAddress(m, self), 0);
    return m.out;
}

// ---- object72_t_native_wait_outer_631 (guest 0x13a230) ----

struct WaitOuterInputs {
    // float_fields_nonzero_test (guest 0x69440) on the outer; by default its model.
    std::function<uint32_t(ModelMemory&, uint32_t actor)> float_fields_nonzero_test = [](ModelMemory& m, uint32_t actor) {
        return ModelFloatFieldsNonzeroTest(m, actor);
    };
};
inline ModelledCall ModelObject72TNativeWaitOuter631(uint32_t self, uint32_t frame, const WaitOuterInputs& in = {},
                                                     uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 0, handlers_advance);
    const uint32_t o = m.U32(self + 24);
    if (m.U32(o + 40) & 0x10) m.PutU32(o + 40, m.U32(o + 40) & ~0x18u);
    if (in.float_fields_nonzero_test(m, o) != 0 && m.F32(o + 72) < m.F32(o + 304)) m.PutU32(LatentWordAddress(m, self), 631);
    return m.out;
}

}  // namespace models

// Models of the float arithmetic of the latent moves of the 2,556-byte actor, written from
// their descriptions alone: actor2556_poll_move_671 (guest 0x1376a0),
// actor2556_native_move_to_point_673 (0x137840), actor2556_poll_move_673 (0x137990),
// actor2556_native_move_to_actor_675 (0x1379d0), actor2556_poll_move_to_actor_675 (0x137d90),
// actor2556_native_maneuver_677 (0x1381b0) and actor2556_poll_maneuver_677 (0x138650). The
// natives' parameters are what the test's parameter handlers leave in their buffers; the
// actor's virtual slots, the events and the movement-mode setter are inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "actor2556_movement_model.h"
#include "actor_move_timer_set_model.h"
#include "actors_model_memory.h"
#include "coords48_from_rotator_model.h"
#include "float_fields_nonzero_test_model.h"
#include "float_min_model.h"
#include "math_sqrt_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_safe_normal_model.h"
#include "vector3_to_rotator_model.h"

namespace models {

struct LatentMoveInputs {
    // Virtual slot 50 (byte offset 200) of the actor: the reach test (point address, 100); its eax.
    std::function<uint32_t(ModelMemory&, uint32_t actor, uint32_t point, int32_t arg)> reach_test =
        [](ModelMemory&, uint32_t, uint32_t, int32_t) { return 0u; };
    // Virtual slot 49 (byte offset 196) of the actor: the move step (point address, i32
    // acceptance, i32 facing flag); its eax. By default the model of actor2556_step_toward_point
    // (guest 0x136190), the routine of that calling form.
    std::function<uint32_t(ModelMemory&, uint32_t actor, uint32_t point, int32_t acceptance, int32_t facing)> move_step =
        [](ModelMemory& m, uint32_t actor, uint32_t point, int32_t acceptance, int32_t facing) {
            return ModelActor2556StepTowardPointValue(m, actor, point, acceptance, facing, {});
        };
    // Virtual slot 26 (byte offset 104) of the class: its property size (asserted equal to the
    // class's +1244; the assertion only reports).
    std::function<uint32_t(ModelMemory&, uint32_t cls)> class_size = [](ModelMemory& m, uint32_t cls) {
        return m.U32(cls + 1244);
    };
    // An event on the actor: the name global and the parameter block (empty for none). The
    // thunks of guest 0x134a30, 0x134a60 and 0x134a90 send their one word the same way.
    std::function<void(ModelMemory&, uint32_t actor, uint32_t name_global, const std::vector<uint32_t>& block)> event;
    // actor_set_movement_mode (guest 0xd2a30) with (mode, 0); by default it stores the mode at +452.
    std::function<void(ModelMemory&, uint32_t actor, uint32_t mode)> set_movement_mode =
        [](ModelMemory& m, uint32_t actor, uint32_t mode) { m.PutU8(actor + 452, static_cast<uint8_t>(mode)); };
    // float_fields_nonzero_test (guest 0x69440); by default its model.
    std::function<uint32_t(ModelMemory&, uint32_t actor)> float_fields_nonzero_test = [](ModelMemory& m, uint32_t actor) {
        return ModelFloatFieldsNonzeroTest(m, actor);
    };
    // What actor2556_steer_to_point (guest 0x135c00) takes from its own callees.
    SteerToPointInputs steer;
};

inline void ModelSendEvent(ModelMemory& m, const LatentMoveInputs& in, uint32_t actor, uint32_t name_global,
                           const std::vector<uint32_t>& block) {
    if (in.event) in.event(m, actor, name_global, block);
}
inline const Vec3 kZeroVector{BitsFloat(0), BitsFloat(0), BitsFloat(0)};

// The 3-D distance from the location to a point: math_sqrt of the pushed f32 sum of the
// squares, x, then y, then z.
inline double ModelDistanceFromLocation(const ModelMemory& m, uint32_t actor, const Vec3& p) {
    const Vec3 l = m.V3(actor + 620);
    const double dx = static_cast<double>(p.x) - l.x, dy = static_cast<double>(p.y) - l.y,
                 dz = static_cast<double>(p.z) - l.z;
    return ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
}
// The larger of +1208 and the speed parameter (the parameter wins only when +1208 is below
// it), then +1204 = the parameter.
inline void ModelRaiseLargestSpeed(ModelMemory& m, uint32_t actor, float speed) {
    if (m.F32(actor + 1208) < speed) m.PutF32(actor + 1208, speed);
    m.PutF32(actor + 1204, speed);
}
// The end of move 671 and of the 679 polls: the class defaults +1028..+1036 (after the size
// assertion) copied in.
inline void ModelRestoreClassDefaults(ModelMemory& m, uint32_t actor, const LatentMoveInputs& in) {
    const uint32_t cls = m.U32(actor + 36);
    in.class_size(m, cls);
    m.Copy(actor + 1028, m.U32(cls + 1240) + 1028, 12);
}

// ---- actor2556_poll_move_671 ----

inline ModelledCall ModelActor2556PollMove671(uint32_t actor, const LatentMoveInputs& in = {}) {
    ModelMemory m;
    const uint8_t mode = m.U8(actor + 452);
    if ((m.U32(actor + 1104) & 0x2) == 0 && (mode == 3 || mode == 4)) {
        const Vec3 f = ModelCoords48FromRotator(m, m.Rot(actor + 632));
        const double gain = m.F32(actor + 1228);
        m.PutV3(actor + 708, Vec3{static_cast<float>(f.x * gain), static_cast<float>(f.y * gain), static_cast<float>(f.z * gain)});
    }
    if (in.reach_test(m, actor, actor + 1192, 100) == 0) return m.out;
    m.PutU32(LatentWordAddress(m, actor), 0);
    ModelRestoreClassDefaults(m, actor, in);
    if (m.U8(actor + 40) & 0x10) m.PutU32(actor + 100, 0);
    m.PutV3(actor + 708, kZeroVector);
    m.Copy(actor + 1204, actor + 1208, 4);
    ModelSendEvent(m, in, actor, 0x449aa8, {});
    return m.out;
}

// ---- actor2556_native_move_to_point_673 and actor2556_poll_move_673 ----

inline ModelledCall ModelActor2556NativeMoveToPoint673(uint32_t actor, uint32_t frame, const Vec3& destination, float speed,
                                                       const LatentMoveInputs& in = {}, uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 2, handlers_advance);
    const double dist = ModelDistanceFromLocation(m, actor, destination);
    m.PutU32(actor + 1104, m.U32(actor + 1104) & ~0x8u);
    m.PutU32(actor + 1172, 0);
    // Open reading: "the smaller of +1208 and S (+1208 when equal), but at least c0 (the larger
    // of that and c0)" gives no rule for a NaN: the model takes S only when it is below +1208,
    // and c0 only when the value is below c0.
    float v = speed < m.F32(actor + 1208) ? speed : m.F32(actor + 1208);
    if (v < m.F32(0x22a038)) v = m.F32(0x22a038);
    m.PutF32(actor + 1204, v);
    ModelActorMoveTimerSet(m, actor, static_cast<float>(dist));
    m.PutU32(LatentWordAddress(m, actor), 673);
    m.PutV3(actor + 1180, destination);
    m.PutV3(actor + 1192, destination);
    in.reach_test(m, actor, actor + 1192, 100);
    ModelActor2556SteerToPointValue(m, actor, actor + 1180, in.steer);
    return m.out;
}
inline ModelledCall ModelActor2556PollMove673(uint32_t actor, const LatentMoveInputs& in = {}) {
    ModelMemory m;
    in.reach_test(m, actor, actor + 1192, 100);
    if (ModelActor2556SteerToPointValue(m, actor, actor + 1180, in.steer) != 0) m.PutU32(LatentWordAddress(m, actor), 0);
    return m.out;
}

// ---- actor2556_native_move_to_actor_675 and actor2556_poll_move_to_actor_675 ----

struct MoveToActor675Parameters {
    uint32_t target = 0;
    float speed = 1.0f, distance = 0.0f;
    Vec3 offset{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    uint32_t events = 0, facing = 0, quiet = 0;
};
inline ModelledCall ModelActor2556NativeMoveToActor675(uint32_t actor, uint32_t frame, const MoveToActor675Parameters& p,
                                                       uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 7, handlers_advance);
    const float c0 = m.F32(0x22a038);
    m.PutU32(actor + 1172, p.target);
    const Vec3 g = p.target != 0 ? m.V3(p.target + 620) : kZeroVector;
    if (p.offset.x == c0 && p.offset.y == c0 && p.offset.z == c0) {
        m.PutV3(actor + 2536, kZeroVector);
        if (p.distance == c0)
            m.Copy(actor + 564, actor + 988, 4);
        else
            m.PutF32(actor + 564, p.distance);
    } else if (p.distance == c0) {
        m.PutV3(actor + 2536, p.offset);
        m.Copy(actor + 564, actor + 988, 4);
    } else {
        const Vec3 n = ModelVector3LengthNormalize(m, p.offset);
        m.PutV3(actor + 2536, Vec3{static_cast<float>(static_cast<double>(n.x) * p.distance),
                                   static_cast<float>(static_cast<double>(n.y) * p.distance),
                                   static_cast<float>(static_cast<double>(n.z) * p.distance)});
        m.Copy(actor + 564, actor + 988, 4);
    }
    m.PutU32(actor + 1104, m.U32(actor + 1104) & ~0x1008u);
    // Open reading: "Target point +1180 = G + offset": the model takes the offset as the field
    // +2536 just stored (the vector of step 2, not the parameter).
    m.PutV3(actor + 1180, ModelSum(g, m.V3(actor + 2536)));
    m.Copy(actor + 1192, actor + 1180, 12);
    ModelRaiseLargestSpeed(m, actor, p.speed);
    m.PutU8(actor + 2552, static_cast<uint8_t>((m.U8(actor + 2552) & ~0x8) | ((p.facing & 1) << 3)));
    m.PutU8(actor + 558, static_cast<uint8_t>((p.events != 0 ? 0x80 : 0) | (p.quiet != 0 ? 0x40 : 0)));
    m.PutU32(LatentWordAddress(m, actor), 675);
    return m.out;
}
// The move-mode switch of a poll: modes 15 to 17 become 4 (bit 1 of +2552 set) or 1.
inline void ModelLeaveMode15To17(ModelMemory& m, uint32_t actor, const LatentMoveInputs& in) {
    const uint8_t mode = m.U8(actor + 452);
    if (mode >= 15 && mode <= 17) in.set_movement_mode(m, actor, (m.U8(actor + 2552) & 0x2) ? 4 : 1);
}
// The waits of the polls: float_fields_nonzero_test, +72 below +304.
inline bool ModelWaitsForScript(ModelMemory& m, uint32_t actor, const LatentMoveInputs& in) {
    return in.float_fields_nonzero_test(m, actor) != 0 && m.F32(actor + 72) < m.F32(actor + 304);
}
// The poll.
// Open reading: "Phases 0..3 dispatch through the guest jump table at 0x1381a0" gives no case
// entries to read the table against; the model takes phase p to the step of phase p.
inline ModelledCall ModelActor2556PollMoveToActor675(uint32_t actor, const LatentMoveInputs& in = {}) {
    ModelMemory m;
    const double c0 = m.F32(0x22a038);
    const uint8_t byte = m.U8(actor + 558);
    const bool e = (byte & 0x80) != 0, q = (byte & 0x40) != 0;
    const uint8_t phase = byte & 0x3F;
    m.PutU8(actor + 558, phase);
    auto leave = [&] {
        m.PutU8(actor + 558, static_cast<uint8_t>(m.U8(actor + 558) | (e ? 0x80 : 0) | (q ? 0x40 : 0)));
        return m.out;
    };
    auto flags_clear = [&] { return (m.U32(actor + 40) & 0x18) == 0; };
    auto clear_flags = [&] { m.PutU32(actor + 40, m.U32(actor + 40) & ~0x18u); };
    if (phase > 3) {
        m.PutU32(LatentWordAddress(m, actor), 0);
        return leave();
    }
    int step = phase;
    if (step == 0) {
        if (!e) {
            m.PutU8(actor + 558, 1);
            step = 4;  // the distance update
        } else {
            ModelSendEvent(m, in, actor, 0x449af4, {0xFFFFFFFFu});
            clear_flags();
            step = 1;
        }
    }
    if (step == 1) {
        m.PutU8(actor + 558, 1);
        if (e && ModelWaitsForScript(m, actor, in) && flags_clear()) return leave();
        step = 4;
    }
    if (step == 4) {
        const double dist = ModelDistanceFromLocation(m, actor, m.V3(actor + 1180));
        if (e) ModelSendEvent(m, in, actor, 0x449ab0, {0xFFFFFFFFu});
        ModelActorMoveTimerSet(m, actor, static_cast<float>(dist));
        const uint32_t progress = (RuntimeFtol(dist) << 16) |
                                  (RuntimeFtol(static_cast<double>(m.F32(actor + 1168)) * m.F32(0x22a3ec)) & 0xFFFFu);
        m.PutU32(actor + 560, progress);
        step = 2;
    }
    bool arrived = false;
    if (step == 2) {
        m.PutU8(actor + 558, 2);
        const uint32_t target = m.U32(actor + 1172);
        if (target != 0 && (m.U32(target + 392) & 1)) {
            arrived = true;
        } else {
            ModelLeaveMode15To17(m, actor, in);
            const Vec3 g = target != 0 ? m.V3(target + 620) : kZeroVector;
            const Vec3 goal = ModelSum(g, m.V3(actor + 2536));
            m.PutV3(actor + 1180, goal);
            m.PutV3(actor + 1192, goal);
            const Vec3 l = m.V3(actor + 620);
            // (+1180 - location) is handed to vector3_length_normalize: an f32 record.
            const Vec3 to_goal{static_cast<float>(static_cast<double>(goal.x) - l.x),
                               static_cast<float>(static_cast<double>(goal.y) - l.y),
                               static_cast<float>(static_cast<double>(goal.z) - l.z)};
            const Vec3 rn = ModelVector3LengthNormalize(m, to_goal);
            double w = (static_cast<double>(rn.x) + rn.y) * c0 + rn.z;
            if (w < c0) w = -w;
            if (w < m.F32(0x259788)) in.reach_test(m, actor, actor + 1192, 100);
            const uint32_t saved = m.U32(actor + 1204);
            if ((m.U8(actor + 2552) & 0x8) && m.U8(actor + 452) == 1) {
                const Vec3 flat = ModelVector3LengthNormalize(m, Vec3{to_goal.x, to_goal.y, BitsFloat(0)});
                const Vec3 f = ModelCoords48FromRotator(m, Rotator3{0, m.S32(actor + 636), m.S32(actor + 640)});
                // Open reading: "F·H" gives no order; the model sums x, then y, then z.
                const double dot = (static_cast<double>(f.x) * flat.x + static_cast<double>(f.y) * flat.y) +
                                   static_cast<double>(f.z) * flat.z;
                if (dot <= m.F64(0x24ea78))
                    m.PutF32(actor + 1204, ModelFloatMin(m.F32(actor + 1204), 0.5f));
                else
                    m.PutU8(actor + 2552, static_cast<uint8_t>(m.U8(actor + 2552) & ~0x8));
            }
            const uint32_t r = in.move_step(m, actor, actor + 1180, static_cast<int32_t>(RuntimeFtol(m.F32(actor + 564))),
                                            (m.U8(actor + 2552) >> 3) & 1);
            m.PutU32(actor + 1204, saved);
            if (r == 0) return leave();
            arrived = true;
        }
    }
    if (arrived) {
        m.PutV3(actor + 708, kZeroVector);
        if (e && !q) {
            ModelSendEvent(m, in, actor, 0x449aec, {m.U32(actor + 560)});
            clear_flags();
        }
        step = 3;
    }
    if (step == 3) {
        m.PutU8(actor + 558, 3);
        if (e && !q && ModelWaitsForScript(m, actor, in) && flags_clear()) return leave();
        m.PutU32(LatentWordAddress(m, actor), 0);
    }
    return leave();
}

// ---- actor2556_native_maneuver_677 and actor2556_poll_maneuver_677 ----

struct Maneuver677Parameters {
    Vec3 point;
    uint32_t reference = 0;
    Vec3 reference_point{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    float speed = 1.0f, acceptance = 0.0f;
    uint32_t facing = 0;
};
inline ModelledCall ModelActor2556NativeManeuver677(uint32_t actor, uint32_t frame, const Maneuver677Parameters& p,
                                                    uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 6, handlers_advance);
    const double c0 = m.F32(0x22a038);
    m.PutU32(actor + 1176, p.reference);
    m.PutF32(actor + 564, p.acceptance);
    const Vec3 g = p.reference != 0 ? m.V3(p.reference + 620) : p.reference_point;
    m.PutU8(actor + 2552, static_cast<uint8_t>((m.U8(actor + 2552) & ~0x8) | ((p.facing & 1) << 3)));
    m.PutV3(actor + 1180, p.point);
    m.PutU32(actor + 1104, m.U32(actor + 1104) & ~0x1008u);
    const Vec3 l = m.V3(actor + 620);
    auto from_location = [&l](const Vec3& v) {
        return Vec3{static_cast<float>(static_cast<double>(v.x) - l.x), static_cast<float>(static_cast<double>(v.y) - l.y),
                    static_cast<float>(static_cast<double>(v.z) - l.z)};
    };
    // G - location and P - location are normalised in place: f32 records.
    const Vec3 a = ModelVector3SafeNormal(m, from_location(g)).v;
    const Vec3 b = ModelVector3SafeNormal(m, from_location(p.point)).v;
    // Open reading: "d = A·B" gives no order; the model sums x, then y, then z.
    const double d = (static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y) + static_cast<double>(a.z) * b.z;
    const double reach = m.F32(0x2597d4), ahead = m.F64(0x2597e0), behind = m.F64(0x2597d8);
    const bool bit1 = (m.U32(actor + 1104) & 0x2) != 0;
    uint32_t sub_mode;
    Vec3 destination;
    if (d > ahead || (d <= ahead && !bit1 && d > c0)) {
        sub_mode = 0;
        for (int i = 0; i < 3; ++i) destination[i] = static_cast<float>(l[i] + reach * b[i]);
    } else if (d < behind || !bit1) {
        sub_mode = 2;
        for (int i = 0; i < 3; ++i) destination[i] = static_cast<float>(l[i] - reach * b[i]);
    } else {
        // Open reading: S is used only in arithmetic and stays in double; "S·(G - location)"
        // takes the differences afresh in double (the record G - location was normalised).
        double s[3] = {b.y - c0 * b.z, c0 * b.z - b.x, c0 * b.x - c0 * b.y};
        sub_mode = 3;
        const double gx = static_cast<double>(g.x) - l.x, gy = static_cast<double>(g.y) - l.y,
                     gz = static_cast<double>(g.z) - l.z;
        if ((s[0] * gx + s[1] * gy) + s[2] * gz < m.F64(0x2311d0)) {
            const double k = m.F32(0x23120c);
            for (double& c : s) c = c * k;
            sub_mode = 1;
        }
        for (int i = 0; i < 3; ++i) destination[i] = static_cast<float>(l[i] + reach * s[i]);
    }
    m.PutV3(actor + 1192, destination);
    if (!bit1 && p.facing == 0) {
        m.PutRot(actor + 632, ModelVector3ToRotator(m, from_location(m.V3(actor + 1192))));
        m.PutU32(actor + 632, 0);
    }
    ModelRaiseLargestSpeed(m, actor, p.speed);
    m.PutU32(actor + 560, sub_mode);
    m.PutU8(actor + 558, 0);
    m.PutU32(LatentWordAddress(m, actor), 677);
    return m.out;
}
// The poll.
// Open reading: "a guest jump table at 0x138820 with the four entries of phases 0 to 3" gives
// no entry addresses; the model takes phase p to the step of phase p.
inline ModelledCall ModelActor2556PollManeuver677(uint32_t actor, const LatentMoveInputs& in = {}) {
    ModelMemory m;
    const uint8_t phase = m.U8(actor + 558);
    if (phase >= 4) {
        m.PutU32(LatentWordAddress(m, actor), 0);
        return m.out;
    }
    if (phase == 0) {
        ModelSendEvent(m, in, actor, 0x449af4, {m.U32(actor + 560)});
        m.PutU32(actor + 40, m.U32(actor + 40) & ~0x18u);
    }
    if (phase <= 1) {
        m.PutU8(actor + 558, 1);
        if (ModelWaitsForScript(m, actor, in) && (m.U32(actor + 40) & 0x18) == 0) return m.out;
        ModelSendEvent(m, in, actor, 0x449ab0, {m.U32(actor + 560)});
        ModelActorMoveTimerSet(m, actor, static_cast<float>(ModelDistanceFromLocation(m, actor, m.V3(actor + 1180))));
    }
    if (phase <= 2) {
        m.PutU8(actor + 558, 2);
        ModelLeaveMode15To17(m, actor, in);
        in.reach_test(m, actor, actor + 1192, 100);
        uint32_t r;
        if (m.U8(actor + 2552) & 0x2)
            r = ModelActor2556SteerToPointValue(m, actor, actor + 1180, in.steer);
        else
            r = in.move_step(m, actor, actor + 1180, static_cast<int32_t>(RuntimeFtol(m.F32(actor + 564))),
                             (m.U8(actor + 2552) >> 3) & 1);
        if (r == 0) return m.out;
        m.PutV3(actor + 708, kZeroVector);
        ModelSendEvent(m, in, actor, 0x449aec, {m.U32(actor + 560)});
        m.PutU32(actor + 40, m.U32(actor + 40) & ~0x10u);
    }
    m.PutU8(actor + 558, 3);
    if (ModelWaitsForScript(m, actor, in)) return m.out;
    m.PutU32(LatentWordAddress(m, actor), 0);
    return m.out;
}

}  // namespace models

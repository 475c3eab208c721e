// Models of the float arithmetic of the movement routines of the 2,556-byte actor's source
// file, written from their descriptions alone: actor_trace_clear_between (guest 0x134ac0),
// actor_trace_clear_along (0x134b70), actor_jump_speed_for_ledge (0x134e50),
// actor_find_detour_point (0x134fb0), actor2556_steer_to_point (0x135c00),
// actor2556_step_toward_point (0x136190, and its entry 0x1366e6) and actor2556_is_facing_point
// (0x136760). Each reads its inputs from guest memory as it stands before the call; what a
// callee whose result the description leaves to another routine returns is an input.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>

#include "actors_model_memory.h"
#include "coords48_from_rotator_model.h"
#include "float_min_model.h"
#include "math_acos_model.h"
#include "math_sqrt_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_mul_scalar_assign_model.h"
#include "vector3_scalar_mul_model.h"
#include "vector3_sub_assign_model.h"
#include "vector3_to_rotator_model.h"

namespace models {

// ---- the level's line check (virtual slot 48 of the Level) ----

// A CheckResult (44 bytes) as the line check finds and leaves it.
struct CheckRecord {
    uint32_t next = 0, actor = 0;
    Vec3 location{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    Vec3 normal{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    uint32_t primitive = 0;
    uint32_t time_bits = 0x3f800000u;  // 1.0: nothing hit
    int32_t item = -1;
    float Time() const { return BitsFloat(time_bits); }
};
inline CheckRecord ModelReadCheckRecord(const ModelMemory& m, uint32_t a) {
    CheckRecord r;
    r.next = m.U32(a);
    r.actor = m.U32(a + 4);
    r.location = m.V3(a + 8);
    r.normal = m.V3(a + 20);
    r.primitive = m.U32(a + 32);
    r.time_bits = m.U32(a + 36);
    r.item = m.S32(a + 40);
    return r;
}
inline void ModelWriteCheckRecord(ModelMemory& m, uint32_t a, const CheckRecord& r) {
    m.PutU32(a, r.next);
    m.PutU32(a + 4, r.actor);
    m.PutV3(a + 8, r.location);
    m.PutV3(a + 20, r.normal);
    m.PutU32(a + 32, r.primitive);
    m.PutU32(a + 36, r.time_bits);
    m.PutS32(a + 40, r.item);
}
// One call of the line check: the record's address (0 for a record on the caller's frame),
// the source actor, the end and start points (as the f32 records the pointers show), the
// trace flags and the extent.
struct LineCheckCall {
    uint32_t record = 0, source = 0;
    Vec3 end, start;
    uint32_t flags = 0;
    Vec3 extent;
};
// Level virtual slot 48 (vtable offset 192): leaves the record as the test's fake does.
using LevelLineCheck = std::function<void(ModelMemory&, const LineCheckCall&, CheckRecord&)>;

inline Vec3 ModelActorExtent(const ModelMemory& m, uint32_t actor, bool use_extent) {
    if (!use_extent) return Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    return Vec3{m.F32(actor + 988), m.F32(actor + 988), m.F32(actor + 992)};
}
// The sum of two f32 records, rounded per component (a point handed on as three f32).
inline Vec3 ModelSum(const Vec3& a, const Vec3& b) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(a[i]) + b[i]);
    return r;
}
// The trace test: slot 48 with (record, actor, &end, &start, 6, extent, 0); 1 when the time is
// bit for bit 1.0 afterwards.
inline uint32_t ModelActorTraceValues(ModelMemory& m, uint32_t actor, uint32_t record_address, CheckRecord& record,
                                      const Vec3& end, const Vec3& start, bool use_extent, const LevelLineCheck& check) {
    LineCheckCall call{record_address, actor, end, start, 6, ModelActorExtent(m, actor, use_extent)};
    if (check) check(m, call, record);
    return record.time_bits == 0x3f800000u ? 1u : 0u;
}
// actor_trace_clear_between: this-call (record, end by value, start by value, use-extent byte).
// The record is the caller's: the model writes back what the line check leaves in it.
inline ModelledCall ModelActorTraceClearBetween(uint32_t actor, uint32_t record, const Vec3& end, const Vec3& start,
                                                bool use_extent, const LevelLineCheck& check) {
    ModelMemory m;
    CheckRecord r = ModelReadCheckRecord(m, record);
    const uint32_t clear = ModelActorTraceValues(m, actor, record, r, end, start, use_extent, check);
    ModelWriteCheckRecord(m, record, r);
    m.out.eax = clear;
    return m.out;
}
// actor_trace_clear_along: this-call (record, start by value, offset by value, use-extent byte);
// the end is start + offset, rounded per component.
inline ModelledCall ModelActorTraceClearAlong(uint32_t actor, uint32_t record, const Vec3& start, const Vec3& offset,
                                              bool use_extent, const LevelLineCheck& check) {
    ModelMemory m;
    CheckRecord r = ModelReadCheckRecord(m, record);
    const uint32_t clear = ModelActorTraceValues(m, actor, record, r, ModelSum(start, offset), start, use_extent, check);
    ModelWriteCheckRecord(m, record, r);
    m.out.eax = clear;
    return m.out;
}

// ---- actor_jump_speed_for_ledge (guest 0x134e50) ----

inline double ModelActorJumpSpeedForLedgeValue(ModelMemory& m, uint32_t actor, const Vec3& w, const LevelLineCheck& check) {
    const double c0 = m.F32(0x22a038);
    const double g = -static_cast<double>(m.F32(m.U32(actor + 540) + 1092));
    const Vec3 l = m.V3(actor + 620);
    const double r = m.F32(actor + 988), h = m.F32(actor + 992);
    const double reach = r + m.F32(0x23d978);
    // P and S are handed to the line check by pointer: f32 records.
    Vec3 p;
    for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(static_cast<double>(l[i]) + w[i] * reach);
    const Vec3 s{p.x, p.y, static_cast<float>(static_cast<double>(p.z) + (h + h))};
    CheckRecord record;
    LineCheckCall call{0, actor, p, s, 4, ModelActorExtent(m, actor, true)};
    if (check) check(m, call, record);
    const double rise = (static_cast<double>(record.location.z) - p.z) + m.F32(0x29ae5c);
    if (g < c0) return m.F32(actor + 1232);
    return ModelMathSqrt(static_cast<float>((g + g) * rise));
}
// The routine: cdecl (actor, direction by value); the result in st0.
inline ModelledCall ModelActorJumpSpeedForLedge(uint32_t actor, const Vec3& w, const LevelLineCheck& check) {
    ModelMemory m;
    m.out.st0 = ModelActorJumpSpeedForLedgeValue(m, actor, w, check);
    return m.out;
}

// ---- actor_find_detour_point (guest 0x134fb0) ----

struct FindDetourInputs {
    LevelLineCheck line_check;  // Level virtual slot 48
    // level_line_is_clear (guest 0xaa350) on the actor's level with (start, end) by value.
    std::function<uint32_t(ModelMemory&, const Vec3& start, const Vec3& end)> line_is_clear = [](ModelMemory&,
                                                                                                   const Vec3&,
                                                                                                   const Vec3&) {
        return 1u;
    };
    // math_frand (guest 0x134f0): the st0 it returns (the runtime's rand times an image constant).
    std::function<double(ModelMemory&)> frand = [](ModelMemory&) { return 0.0; };
    // actor_set_movement_mode (guest 0xd2a30) with (mode, 0); by default it stores the mode at
    // +452 (its bookkeeping is the test's fake's).
    std::function<void(ModelMemory&, uint32_t actor, uint32_t mode)> set_movement_mode =
        [](ModelMemory& m, uint32_t actor, uint32_t mode) { m.PutU8(actor + 452, static_cast<uint8_t>(mode)); };
};

// Open reading: the description states no f32 local ("stored back as f32 where the routine
// stores it"); the model keeps the reading of actors_model_memory.h: D = T - L is used
// only in arithmetic and stays in double; the eye point E, the direction N (copied into the
// move direction W, which is handed to vector3_scalar_mul and to the jump speed), the forward
// offset O, the probes V and U, the raised start S and the side offset B are handed to
// callees and are f32 records; the perpendicular Q and the eye offset A are used only in
// arithmetic and stay in double (E + A is rounded when it is handed on).
inline ModelledCall ModelActorFindDetourPoint(uint32_t actor, const FindDetourInputs& in = {}) {
    ModelMemory m;
    if (m.U8(actor + 452) == 2) {
        m.out.eax = 0;
        return m.out;
    }
    const uint8_t mode = m.U8(actor + 452);
    const double c0 = m.F32(0x22a038), k1 = m.F32(0x22f1d4), k2 = m.F32(0x24ef1c), k3 = m.F64(0x2311c8),
                 k4 = m.F32(0x24ea70), k5 = m.F32(0x23120c), k8 = m.F32(0x23e8a4), k9 = m.F64(0x23ed98),
                 k10 = m.F64(0x259290), k11 = m.F32(0x24ef20);
    const Vec3 l = m.V3(actor + 620);
    const Vec3 t = m.V3(actor + 1180);
    const float r = m.F32(actor + 988), h = m.F32(actor + 992);
    const Vec3 e{l.x, l.y, static_cast<float>(static_cast<double>(l.z) + m.F32(actor + 1368))};
    CheckRecord record;  // on the routine's frame: initialised once, reused by every trace

    const double dx = static_cast<double>(t.x) - l.x, dy = static_cast<double>(t.y) - l.y,
                 dz = static_cast<double>(t.z) - l.z;
    const double d = ModelMathSqrt(static_cast<float>(dx * dx + dy * dy));
    const double s = k1 / d;
    const Vec3 n{static_cast<float>(dx * s), static_cast<float>(dy * s), static_cast<float>(c0 * s)};
    Vec3 w = n;
    const Vec3 o{static_cast<float>(k2 * n.x), static_cast<float>(k2 * n.y), static_cast<float>(k2 * n.z)};
    int side = 0;  // F
    if (d < r) {
        m.out.eax = 0;
        return m.out;
    }
    auto along = [&](const Vec3& start, const Vec3& offset) {
        return ModelActorTraceValues(m, actor, 0, record, ModelSum(start, offset), start, true, in.line_check) != 0;
    };
    auto between = [&](const Vec3& end, const Vec3& start) {
        return ModelActorTraceValues(m, actor, 0, record, end, start, false, in.line_check) != 0;
    };
    auto set_target = [&](const Vec3& p) {
        m.PutV3(actor + 1180, p);
        m.out.eax = 1;
        return m.out;
    };

    if (mode == 3 || mode == 4) {
        Vec3 v{BitsFloat(0), BitsFloat(0), h};
        if (dz < h && static_cast<double>(h) + h > d) {
            if (dz < c0) {
                v = ModelVector3MulScalarAssign(v, BitsFloat(0xbf800000u));
                side = -1;
            } else {
                side = 1;
            }
            // Open reading: "if A and B both return 1": the model runs the second trace only
            // when the first returns 1.
            const Vec3 rn{static_cast<float>(static_cast<double>(r) * n.x), static_cast<float>(static_cast<double>(r) * n.y),
                          static_cast<float>(static_cast<double>(r) * n.z)};
            if (along(l, v) && along(ModelSum(l, v), rn)) return set_target(ModelSum(l, v));
        }
        if (in.line_is_clear(m, t, e) == 0 && dz > c0) {
            const Vec3 v2{static_cast<float>(static_cast<double>(v.x) + v.x), static_cast<float>(static_cast<double>(v.y) + v.y),
                          static_cast<float>(static_cast<double>(v.z) + v.z)};
            if (along(l, v2)) return set_target(ModelSum(l, v2));
        }
    } else if (mode == 1) {
        along(l, Vec3{BitsFloat(0), BitsFloat(0), 48.0f});
        const double time = record.Time();
        if (time > k3) {
            const Vec3 raised{static_cast<float>(static_cast<double>(l.x) + time * c0),
                              static_cast<float>(static_cast<double>(l.y) + time * c0),
                              static_cast<float>(static_cast<double>(l.z) + time * k4)};
            if (along(raised, o)) {
                // Open reading: "r = math_frand(). When r < K3 the straight way is re-checked:"
                // with steps 4 to 6 below it; the model takes only the re-check (step 4) as
                // conditional on r < K3 and computes the jump speed in every case.
                const double rnd = in.frand(m);
                if (rnd < k3 && !along(l, o))
                    w = Vec3{static_cast<float>(k5 * record.normal.x), static_cast<float>(k5 * record.normal.y),
                             static_cast<float>(k5 * record.normal.z)};
                const double j = ModelActorJumpSpeedForLedgeValue(m, actor, w, in.line_check);
                if (j <= m.F32(actor + 1232)) {
                    m.PutV3(actor + 684, ModelVector3ScalarMul(m.F32(actor + 1216), w));
                    m.PutV3(actor + 708, ModelVector3ScalarMul(m.F32(actor + 1228), w));
                    m.PutF32(actor + 692, static_cast<float>(j));
                    m.PutU32(actor + 1104, m.U32(actor + 1104) | 0x10000u);
                    in.set_movement_mode(m, actor, 2);
                    m.out.eax = 1;
                    return m.out;
                }
            }
        }
        if (dz > k8) {
            m.out.eax = 0;
            return m.out;
        }
    }

    // Side step.
    const double qx = w.y, qy = k5 * w.x, qz = 0.0;
    double b0 = k10 + static_cast<double>(r) * k9;
    if (in.line_is_clear(m, t, e) == 0) b0 = b0 + r;
    for (int i = 0; i < 2; ++i) {
        const double g = i == 0 ? 1.0 : -1.0;
        const double a = (k11 * r) * g;
        const double b = b0 * g;
        const Vec3 start{static_cast<float>(static_cast<double>(e.x) + a * qx), static_cast<float>(static_cast<double>(e.y) + a * qy),
                         static_cast<float>(static_cast<double>(e.z) + a * qz)};
        const Vec3 bv{static_cast<float>(b * qx), static_cast<float>(b * qy), static_cast<float>(b * qz)};
        if (between(t, start) && along(l, bv) && along(ModelSum(l, bv), o)) return set_target(ModelSum(l, bv));
    }

    // Vertical fallback.
    if (mode != 1) {
        for (int k = 0; k < 2; ++k) {
            const int u = k == 0 ? 1 : -1;
            if (u == side) continue;
            const Vec3 up{BitsFloat(0), BitsFloat(0), static_cast<float>(static_cast<double>(h) * u)};
            if (along(l, up) && along(ModelSum(l, up), o))
                return set_target(Vec3{l.x, l.y, static_cast<float>(static_cast<double>(l.z) + static_cast<double>(h) * u)});
        }
    }
    m.out.eax = 0;
    return m.out;
}

// ---- actor2556_steer_to_point (guest 0x135c00) ----

struct SteerToPointInputs {
    // class_register_actor1304 (guest 0x72900) with 0x230498, then class_link_actor1304: the
    // record it returns (stored at 0x447fbc by the routine) and the link's stores, as the test's
    // fakes give them.
    std::function<uint32_t(ModelMemory&)> register_actor1304 = [](ModelMemory&) { return 0u; };
    // class_get_actor2148_b (guest 0x500b0): the record it returns; by default the global 0x448bb8.
    std::function<uint32_t(ModelMemory&)> class_get_actor2148 = [](ModelMemory& m) { return m.U32(0x448bb8); };
    // send_event_n448710 (guest 0x69b80) on the linked actor with this actor as the parameter.
    std::function<void(ModelMemory&, uint32_t receiver, uint32_t actor)> touch_event;
    // output_device_log of the text 0x2592e0 (a mode other than 4).
    std::function<void(ModelMemory&)> log_wrong_mode;
};
// The class of the global 0x447fbc, registered on first use.
template <class Inputs>
inline uint32_t ModelActor1304Class(ModelMemory& m, const Inputs& in) {
    if (m.U32(0x447fbc) == 0) m.PutU32(0x447fbc, in.register_actor1304(m));
    return m.U32(0x447fbc);
}
// The touch test of the steering and of the move step: when the linked actor X is of the class
// of 0x447fbc, |L.z - X.z| (negated when below c0) is below H and R x R exceeds the horizontal
// squared distance, the event named by 0x448710 is sent to X with this actor.
template <class Inputs>
inline void ModelTouchLinkedActor(ModelMemory& m, uint32_t actor, uint32_t x, const Inputs& in) {
    if (x == 0) return;
    const uint32_t cls = ModelActor1304Class(m, in);
    if (!ModelClassChainContains(m, x, cls)) return;
    const Vec3 l = m.V3(actor + 620);
    const double r = m.F32(actor + 988), h = m.F32(actor + 992);
    double vz = static_cast<double>(l.z) - m.F32(x + 628);
    if (vz < m.F32(0x22a038)) vz = -vz;
    const double hx = static_cast<double>(l.x) - m.F32(x + 620), hy = static_cast<double>(l.y) - m.F32(x + 624);
    if (vz < h && r * r > hx * hx + hy * hy && in.touch_event) in.touch_event(m, x, actor);
}
inline uint32_t ModelActor2556SteerToPointValue(ModelMemory& m, uint32_t actor, uint32_t point,
                                                const SteerToPointInputs& in) {
    const double c0 = m.F32(0x22a038), k1 = m.F32(0x22f1d4);
    const Vec3 p = m.V3(point), l = m.V3(actor + 620);
    const double dx = static_cast<double>(p.x) - l.x, dy = static_cast<double>(p.y) - l.y,
                 dz = static_cast<double>(p.z) - l.z;
    if (m.U8(actor + 452) != 4) {
        if (in.log_wrong_mode) in.log_wrong_mode(m);
        return 1;
    }
    const double r = m.F32(actor + 988), h = m.F32(actor + 992);
    const uint32_t x = m.U32(actor + 1172);
    ModelTouchLinkedActor(m, actor, x, in);
    // Open reading: "|dz| < m" (unlike step 3, no sign test is named): the model takes fabs.
    const double band = m.F32(0x24ea70) < h ? h : static_cast<double>(m.F32(0x24ea70));
    if (m.F32(0x2592d8) + r * r > dx * dx + dy * dy && std::fabs(dz) < band) {
        m.PutV3(actor + 708, Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)});
        return 1;
    }
    const double dist = ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
    // Open reading: "d = D x (K1 / dist)", "h = V1 x (K1 / s)": d and h are kept as f32
    // records (d is coords48_from_rotator's result in the other branch, h may be d).
    Vec3 d;
    const uint32_t flags = m.U32(actor + 1104);
    if (flags & 0x2) {
        if (dist > c0) {
            const double scale = k1 / dist;
            d = Vec3{static_cast<float>(dx * scale), static_cast<float>(dy * scale), static_cast<float>(dz * scale)};
        } else {
            d = Vec3{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz)};
        }
    } else {
        const double a = ModelMathAcos(static_cast<float>(dz / dist));
        const int32_t c = static_cast<int32_t>(RuntimeFtol(m.F64(0x2592c8) - a * m.F64(0x2592d0)));
        d = ModelCoords48FromRotator(m, Rotator3{c, m.S32(actor + 636), m.S32(actor + 640)});
    }
    const Vec3 v1 = m.V3(actor + 684);
    const double s = ModelMathSqrt(static_cast<float>((static_cast<double>(v1.x) * v1.x + static_cast<double>(v1.y) * v1.y) +
                                                      static_cast<double>(v1.z) * v1.z));
    Vec3 hd = d;
    if (s != c0) {
        const double scale = k1 / s;
        hd = Vec3{static_cast<float>(v1.x * scale), static_cast<float>(v1.y * scale), static_cast<float>(v1.z * scale)};
    }
    const double gain = m.F32(actor + 1228);
    Vec3 steer;
    for (int i = 0; i < 3; ++i) steer[i] = static_cast<float>(((static_cast<double>(d[i]) - hd[i]) + d[i]) * gain);
    m.PutV3(actor + 708, steer);
    m.PutV3(actor + 2536, steer);
    if (m.F32(actor + 1168) < m.F64(0x2311d0)) {
        m.PutV3(actor + 708, Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)});
        return 1;
    }
    if (x != 0 && ModelClassChainContains(m, x, in.class_get_actor2148(m))) {
        const double reach = (static_cast<double>(m.F32(x + 988)) + r) + static_cast<double>(m.F32(actor + 1212)) * m.F64(0x245018);
        return reach > dist ? 1u : 0u;
    }
    if ((flags & 0x2) && s > m.F32(0x23e390)) {
        // Open reading: "h.d" gives no order; the model sums x, then y, then z. (h - d) is used
        // only inside k x (h - d), the vector handed to vector3_sub_assign.
        const double dot = (static_cast<double>(hd.x) * d.x + static_cast<double>(hd.y) * d.y) + static_cast<double>(hd.z) * d.z;
        const double k = ((k1 - dot) * s) * m.F64(0x245730);
        Vec3 other;
        for (int i = 0; i < 3; ++i) other[i] = static_cast<float>(k * (static_cast<double>(hd[i]) - d[i]));
        m.PutV3(actor + 708, ModelVector3SubAssign(m.V3(actor + 708), other));
    }
    if ((static_cast<double>(m.F32(actor + 1132)) * s) * m.F64(0x24ed38) <= dist || m.S32(actor + 1868) > 2) return 0;
    if ((m.U32(actor + 1104) & 0x8) == 0) {
        m.PutU32(actor + 1104, m.U32(actor + 1104) | 0x8);
        m.PutF32(actor + 1204, static_cast<float>(static_cast<double>(m.F32(actor + 1204)) * m.F64(0x2311c8)));
    }
    if (s > c0) m.PutF32(actor + 1204, ModelFloatMin(m.F32(actor + 1204), static_cast<float>(m.F32(0x24eaf0) / s)));
    return (m.U32(actor + 1104) & 0x2) ? 0u : 1u;
}
// The routine: this-call (pointer to the destination point).
inline ModelledCall ModelActor2556SteerToPoint(uint32_t actor, uint32_t point, const SteerToPointInputs& in = {}) {
    ModelMemory m;
    m.out.eax = ModelActor2556SteerToPointValue(m, actor, point, in);
    return m.out;
}

// ---- actor2556_step_toward_point (guest 0x136190) and its entry 0x1366e6 ----

struct StepTowardPointInputs {
    // Virtual slot 26 (byte offset 104) of the class of the +540 object: its eax (asserted equal
    // to the class's +1244; the assertion only reports).
    std::function<uint32_t(ModelMemory&, uint32_t cls)> class_size = [](ModelMemory& m, uint32_t cls) {
        return m.U32(cls + 1244);
    };
    // class_register_actor1304 and its link (see SteerToPointInputs).
    std::function<uint32_t(ModelMemory&)> register_actor1304 = [](ModelMemory&) { return 0u; };
    // send_event_n448710 on the touched target with this actor as the parameter.
    std::function<void(ModelMemory&, uint32_t receiver, uint32_t actor)> touch_event;
};
// Step 14 from the speed-factor cap on: the cap when a is above c0, then the result.
inline uint32_t ModelActor2556StepSpeedCap(ModelMemory& m, uint32_t actor, double a, bool facing_move) {
    if (a > m.F32(0x22a038))
        m.PutF32(actor + 1204, ModelFloatMin(m.F32(actor + 1204), static_cast<float>(m.F32(0x24eaf0) / a)));
    return facing_move ? 1u : 0u;
}
inline uint32_t ModelActor2556StepTowardPointValue(ModelMemory& m, uint32_t actor, uint32_t point, int32_t acceptance,
                                                   int32_t facing_flag, const StepTowardPointInputs& in) {
    const double c0 = m.F32(0x22a038), k1 = m.F32(0x22f1d4);
    const int32_t f = (m.U8(actor + 2552) & 1) ? 1 : facing_flag;
    const Vec3 p = m.V3(point), l = m.V3(actor + 620);
    double dx = static_cast<double>(p.x) - l.x, dy = static_cast<double>(p.y) - l.y, dz = static_cast<double>(p.z) - l.z;
    const uint8_t mode = m.U8(actor + 452);
    const double gain = m.F32(actor + 1228);
    if (mode == 1) dz = 0.0;
    if (mode == 2) {
        const uint32_t v = m.U32(actor + 540);
        const uint32_t w = m.U32(v + 36);
        in.class_size(m, w);
        const uint32_t defaults = m.U32(w + 1240);
        if (!(m.F32(v + 1092) > static_cast<double>(m.F32(defaults + 1092)) * m.F64(0x24ea78))) return 0;
        // Open reading: "set D.z = 0, let N = vector3_length_normalize of D": D is handed to
        // the normaliser, so the model rounds its components to an f32 record (z = 0).
        const Vec3 nd = ModelVector3LengthNormalize(m, Vec3{static_cast<float>(dx), static_cast<float>(dy), BitsFloat(0)});
        m.PutV3(actor + 708, Vec3{static_cast<float>(nd.x * gain), static_cast<float>(nd.y * gain), static_cast<float>(nd.z * gain)});
        return (m.F32(actor + 692) < c0 && p.z > static_cast<double>(l.z) + m.F32(0x23e390)) ? 1u : 0u;
    }
    const double r = m.F32(actor + 988), h = m.F32(actor + 992);
    const uint32_t x = m.U32(actor + 1172);
    ModelTouchLinkedActor(m, actor, x, in);
    const double dist = ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
    const bool facing_move = f == 1 || ((m.U32(actor + 1104) & 0x2) == 0 && (mode == 3 || mode == 4));
    const int32_t accept = acceptance != 0 ? MulI32(acceptance, acceptance)
                                           : static_cast<int32_t>(RuntimeFtol(r * r + m.F32(0x23e8a4)));
    double adz = dz;
    if (adz < c0) adz = -adz;
    if (static_cast<double>(accept) > dx * dx + dy * dy && adz < h) {
        m.PutV3(actor + 708, Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)});
        return 1;
    }
    // Open reading: "U = D unchanged", "U = D x ([0x22f1d4] / dist)": U is kept as an f32
    // record (coords48_from_rotator's result in the facing branch).
    Vec3 u;
    if (facing_move) {
        u = ModelCoords48FromRotator(m, m.Rot(actor + 632));
        // Open reading: "U·D" gives no order; the model sums x, then y, then z.
        if ((m.U8(actor + 2552) & 1) && (static_cast<double>(u.x) * dx + static_cast<double>(u.y) * dy) + static_cast<double>(u.z) * dz < c0)
            u = Vec3{Negated(u.x), Negated(u.y), Negated(u.z)};
    } else if (dist <= c0) {
        u = Vec3{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz)};
    } else {
        const double scale = k1 / dist;
        u = Vec3{static_cast<float>(dx * scale), static_cast<float>(dy * scale), static_cast<float>(dz * scale)};
    }
    m.PutV3(actor + 708, Vec3{static_cast<float>(u.x * gain), static_cast<float>(u.y * gain), static_cast<float>(u.z * gain)});
    if (m.F32(actor + 1168) < c0) {
        m.PutV3(actor + 708, Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)});
        return 1;
    }
    const Vec3 v1 = m.V3(actor + 684);
    const double a = ModelMathSqrt(static_cast<float>((static_cast<double>(v1.x) * v1.x + static_cast<double>(v1.y) * v1.y) +
                                                      static_cast<double>(v1.z) * v1.z));
    if (!facing_move && a > m.F32(0x23e390)) {
        const double scale = k1 / a;
        const Vec3 an{static_cast<float>(v1.x * scale), static_cast<float>(v1.y * scale), static_cast<float>(v1.z * scale)};
        // Open reading: "An·U" gives no order (x, y, z kept); E = An - U is used only inside
        // E x s, the vector handed to vector3_sub_assign, and stays in double.
        const double dot = (static_cast<double>(an.x) * u.x + static_cast<double>(an.y) * u.y) + static_cast<double>(an.z) * u.z;
        const double s = ((k1 - dot) * a) * m.F32(0x247548);
        Vec3 other;
        for (int i = 0; i < 3; ++i) other[i] = static_cast<float>((static_cast<double>(an[i]) - u[i]) * s);
        m.PutV3(actor + 708, ModelVector3SubAssign(m.V3(actor + 708), other));
    }
    const int32_t kind = m.S32(actor + 1868);
    if ((static_cast<double>(m.F32(actor + 1132)) * a) * m.F64(0x24ed38) > dist && (kind == 2 || kind <= 1)) {
        if ((m.U32(actor + 1104) & 0x8) == 0) {
            m.PutU32(actor + 1104, m.U32(actor + 1104) | 0x8);
            m.PutF32(actor + 1204, static_cast<float>(static_cast<double>(m.F32(actor + 1204)) * m.F32(0x22f334)));
        }
        if (ModelActor2556StepSpeedCap(m, actor, a, facing_move) == 1) return 1;
    }
    return 0;
}
// The routine: this-call (pointer to the target point, i32 acceptance, i32 facing flag).
inline ModelledCall ModelActor2556StepTowardPoint(uint32_t actor, uint32_t point, int32_t acceptance, int32_t facing_flag,
                                                  const StepTowardPointInputs& in = {}) {
    ModelMemory m;
    m.out.eax = ModelActor2556StepTowardPointValue(m, actor, point, acceptance, facing_flag, in);
    return m.out;
}
// The entry 0x1366e6. Open reading: "joins the routine's tail at the speed-factor cap of step
// 14" does not say where a and M are kept at that point; the model takes them as inputs.
inline ModelledCall ModelActor2556StepTowardPointFromSpeedCap(uint32_t actor, double a, bool facing_move) {
    ModelMemory m;
    m.out.eax = ModelActor2556StepSpeedCap(m, actor, a, facing_move);
    return m.out;
}

// ---- actor2556_is_facing_point (guest 0x136760) ----

// The routine: this-call (pointer to a point, i32 angle).
inline ModelledCall ModelActor2556IsFacingPoint(uint32_t actor, uint32_t point, int32_t angle) {
    ModelMemory m;
    if (m.U8(actor + 452) == 10) {
        m.out.eax = 1;
        return m.out;
    }
    const Vec3 p = m.V3(point), l = m.V3(actor + 620);
    // D is handed to vector3_to_rotator: an f32 record.
    Vec3 d{static_cast<float>(static_cast<double>(p.x) - l.x), static_cast<float>(static_cast<double>(p.y) - l.y),
           static_cast<float>(static_cast<double>(p.z) - l.z)};
    if (m.U8(actor + 2552) & 1) {
        const Vec3 f = ModelCoords48FromRotator(m, m.Rot(actor + 632));
        // Open reading: "F·D" gives no order; the model sums x, then y, then z.
        const double dot = (static_cast<double>(f.x) * d.x + static_cast<double>(f.y) * d.y) + static_cast<double>(f.z) * d.z;
        if (dot < m.F32(0x22a038)) {
            const double k = m.F32(0x23120c);
            d = Vec3{static_cast<float>(d.x * k), static_cast<float>(d.y * k), static_cast<float>(d.z * k)};
        }
    }
    m.PutRot(actor + 1040, ModelVector3ToRotator(m, d));
    m.PutU32(actor + 1044, m.U32(actor + 1044) & 0xFFFFu);
    if ((m.U8(actor + 2552) & 2) == 0) m.PutU32(actor + 1040, 0);
    const uint32_t diff = (m.U32(actor + 1044) - m.U32(actor + 636)) & 0xFFFFu;
    const int32_t q = static_cast<int32_t>(diff < 0x8000u ? diff : 0x10000u - diff);
    m.out.eax = q < angle ? 1u : 0u;
    return m.out;
}

}  // namespace models

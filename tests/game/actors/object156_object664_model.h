// Models of the float arithmetic of the element aiming of Object156 and the element chain of
// Object664, written from their descriptions alone: sphere_far_intersection_scaled (guest
// 0x132e50), object156_turn_toward (0x133600), object156_aim_rotator (0x1331f0),
// object156_update_aim (0x133ea0), object664_setup_chain (0x1338e0, and its entry 0x133b40),
// object664_orient_elements (0x133d10), object664_follow_path (0x134110) and object664_update
// (0x1349b0). Each reads its inputs from guest memory as it stands before the call.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "actors_model_memory.h"
#include "math_atan2_model.h"
#include "math_atan_model.h"
#include "math_sqrt_model.h"
#include "vector3_length_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_sub_model.h"
#include "vector3_to_rotator_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

// ---- sphere_far_intersection_scaled (guest 0x132e50) ----

struct SphereFarValues {
    bool hit = false;
    float r = 0;     // stored through edi
    Vec3 p;          // the first store through esi: t x n - d
    Vec3 scaled;     // the second store through esi: r x (c x u)
};
inline SphereFarValues ModelSphereFarIntersectionScaledValues(const ModelMemory& m, const Vec3& a, const Vec3& b,
                                                              float c) {
    const double c0 = m.F32(0x22a038);
    const Vec3 n = ModelVector3LengthNormalize(m, a);
    const Vec3 d{Negated(b.x), Negated(b.y), Negated(b.z)};
    // Open reading: "b = d . n" and "|d|^2" give no order; the model sums x, then y, then z.
    const double bd = (static_cast<double>(d.x) * n.x + static_cast<double>(d.y) * n.y) + static_cast<double>(d.z) * n.z;
    const double dd = (static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y) + static_cast<double>(d.z) * d.z;
    const double disc = static_cast<double>(c) * c - (dd - bd * bd);
    SphereFarValues v;
    if (disc < c0) return v;  // a NaN is not below c0
    const double t = bd + ModelMathSqrt(static_cast<float>(disc));
    if (t < c0) return v;
    // Open reading: "r = |A| / t" does not say how |A| is taken; the model takes
    // vector3_length of A (math_sqrt of the f32 (x·x + y·y) + z·z), the length routine the
    // description's calls name.
    const double r = ModelVector3Length(a) / t;
    v.hit = true;
    v.r = static_cast<float>(r);
    for (int i = 0; i < 3; ++i) v.p[i] = static_cast<float>(t * n[i] - d[i]);
    const Vec3 u = ModelVector3LengthNormalize(m, v.p);
    // Open reading: "store r x (c x u) through esi (component-wise: c x u.x, then times r)":
    // r is the double of step 5; the description does not say it is read back from edi.
    for (int i = 0; i < 3; ++i) v.scaled[i] = static_cast<float>(r * (static_cast<double>(c) * u[i]));
    return v;
}
// The routine: A and B by value, c, the output vector at esi and the output f32 at edi.
inline ModelledCall ModelSphereFarIntersectionScaled(const Vec3& a, const Vec3& b, float c, uint32_t esi, uint32_t edi) {
    ModelMemory m;
    const SphereFarValues v = ModelSphereFarIntersectionScaledValues(m, a, b, c);
    if (v.hit) {
        m.PutF32(edi, v.r);
        m.PutV3(esi, v.p);
        m.PutV3(esi, v.scaled);
    }
    m.out.eax = v.hit ? 1u : 0u;
    return m.out;
}

// ---- object156_turn_toward (guest 0x133600) ----

// The 16-bit difference of two angles, minus 65536 when it is 32768 or more.
inline int32_t ModelAngleDifference16(int32_t to, int32_t from) {
    const int32_t d = static_cast<int32_t>((static_cast<uint32_t>(to) - static_cast<uint32_t>(from)) & 0xFFFFu);
    return d >= 32768 ? d - 65536 : d;
}
// Clamps v to -step..step.
// Open reading: "clamp dP to -pitchStep..pitchStep" does not say which bound is tested first
// (it matters only for a negative step); the model tests the upper bound first.
inline int32_t ModelClampToStep(int32_t v, int32_t step) {
    if (v > step) return step;
    if (v < SubI32(0, step)) return SubI32(0, step);
    return v;
}
// Steps 1 to 7 of one turning step: writes +100 into m and returns NEW.
inline Rotator3 ModelObject156TurnTowardValues(ModelMemory& m, uint32_t self, const Rotator3& cur, const Rotator3& des,
                                               float dt) {
    int32_t dp = ModelAngleDifference16(des.pitch, cur.pitch);
    int32_t dy = ModelAngleDifference16(des.yaw, cur.yaw);
    const int32_t ady = dy < 0 ? -dy : dy;
    const int32_t adp = dp < 0 ? -dp : dp;

    // Step 2. Open reading: "it becomes |dY| / (+108) ... Then, when it is below +112 it
    // becomes +112; otherwise it becomes the smaller of itself and K2": the model compares the
    // value as computed (double) and stores +100 once with the outcome; the description does not
    // say the guest reads the first value back from +100.
    double factor;
    if (static_cast<double>(ady) < m.F32(self + 108))
        factor = static_cast<double>(ady) / m.F32(self + 108);
    else
        factor = static_cast<double>(m.F32(self + 100)) + static_cast<double>(m.F32(self + 104)) * dt;
    const float k2 = m.F32(0x22f1d4);
    if (factor < m.F32(self + 112)) {
        m.PutF32(self + 100, m.F32(self + 112));
    } else {
        // Open reading: "the smaller of itself and K2" gives no rule for a NaN; the model keeps
        // the value when it is below K2 and takes K2 otherwise.
        m.PutF32(self + 100, factor < k2 ? static_cast<float>(factor) : k2);
    }

    // Step 3. Open reading: "(+96) x (+100) x dt" names the field, so the model reads the f32
    // just stored at +100.
    int32_t yaw_step = static_cast<int32_t>(
        RuntimeFtol((static_cast<double>(m.F32(self + 96)) * m.F32(self + 100)) * dt));
    int32_t pitch_step = static_cast<int32_t>(RuntimeFtol(static_cast<double>(m.F32(self + 92)) * dt));

    if (ady > 300) {
        const int32_t s = static_cast<int32_t>(RuntimeFtol((static_cast<double>(yaw_step) * dp) / dy));
        const int32_t as = s < 0 ? SubI32(0, s) : s;
        if (as < pitch_step) pitch_step = as;
    }
    if (!(static_cast<double>(adp) < static_cast<double>(m.F32(self + 92)) * dt)) dp = ModelClampToStep(dp, pitch_step);
    if (!(static_cast<double>(ady) < static_cast<double>(m.F32(self + 96)) * dt)) dy = ModelClampToStep(dy, yaw_step);

    return Rotator3{WrapSigned16(static_cast<uint32_t>(AddI32(cur.pitch, dp))),
                    WrapSigned16(static_cast<uint32_t>(AddI32(cur.yaw, dy))), WrapSigned16(static_cast<uint32_t>(cur.roll))};
}
// Step 8, after NEW is stored: a step that reaches DES exactly resets +100 to +112.
inline void ModelObject156TurnTowardArrival(ModelMemory& m, uint32_t self, const Rotator3& next, const Rotator3& des) {
    if (next.pitch == des.pitch && next.yaw == des.yaw && next.roll == des.roll) m.PutF32(self + 100, m.F32(self + 112));
}
// The routine: this-call (NEW, CUR, DES, dt).
inline ModelledCall ModelObject156TurnToward(uint32_t self, uint32_t new_rotator, uint32_t cur_rotator,
                                             uint32_t des_rotator, float dt) {
    ModelMemory m;
    const Rotator3 cur = m.Rot(cur_rotator), des = m.Rot(des_rotator);
    const Rotator3 next = ModelObject156TurnTowardValues(m, self, cur, des, dt);
    m.PutRot(new_rotator, next);
    ModelObject156TurnTowardArrival(m, self, next, des);
    return m.out;
}

// ---- object156_aim_rotator (guest 0x1331f0) ----

struct AimValues {
    uint8_t al = 0;
    std::optional<Rotator3> out;  // what the routine leaves in OUT, when it writes OUT
    bool jump_table_target_unknown = false;  // the guest's table held none of the seven case entries
};
// The element slot of the object: descriptor[layout +80].slot.
inline uint8_t ModelObject156Slot(const ModelMemory& m, uint32_t layout) {
    return m.U8(m.U32(layout + 40) + 20 * m.U32(layout + 80) + 16);
}
// Target point, desired rotation: the writes other than OUT go into m, OUT into the result.
// After the slot-255 report the model goes on with slot 255 as the guest does (the description
// leaves what follows open).
inline AimValues ModelObject156AimRotatorValues(ModelMemory& m, uint32_t self, uint32_t frame_f, uint32_t layout) {
    AimValues v;
    const uint32_t outer = m.U32(self + 24);
    const uint32_t slot = ModelObject156Slot(m, layout);
    const double c0 = m.F32(0x22a038);
    auto rotation_record = [&] { return m.U32(m.U32(outer + 788) + 48) + 12 * slot; };
    Vec3 target{BitsFloat(0), BitsFloat(0), BitsFloat(0)};

    const uint8_t mode = m.U8(self + 148);
    bool frame_step = true;
    if (mode <= 6) {
        const uint32_t entry = m.U32(0x1335dc + 4u * mode);
        switch (entry) {
            case 0x13327f:
                v.out = m.Rot(rotation_record());
                v.al = 0;
                return v;
            case 0x1332b6:
                m.PutU8(outer + 1906, 0);
                m.PutRot(rotation_record(), Rotator3{0, 0, 0});
                v.al = 0;
                return v;
            case 0x1332dc:
                v.out = Rotator3{0, 0, 0};
                v.al = 1;
                return v;
            case 0x133302:
            case 0x133497: {
                const uint32_t actor = m.U32(outer + (entry == 0x133302 ? 1308 : 1920));
                if (actor == 0) {
                    m.PutU8(self + 148, 2);
                    v.al = 0;
                    return v;
                }
                target = m.V3(actor + 620);
                break;
            }
            case 0x13331a: {
                const uint32_t a = m.U32(outer + 1308);
                if (a == 0 || m.F32(self + 128) == c0) {
                    m.PutU8(self + 148, 2);
                    v.al = 0;
                    return v;
                }
                double l = m.F32(self + 128);
                Vec3 d0 = ModelVector3Sub(m.V3(a + 620), m.V3(outer + 620));
                Vec3 w = m.V3(a + 684);
                target = m.V3(a + 620);
                if (m.U8(a + 452) == 2)
                    w.z = BitsFloat(0);
                else
                    d0.z = static_cast<float>(static_cast<double>(d0.z) - m.F32(a + 992));
                if (m.F32(self + 132) != c0) {
                    const double len = ModelVector3Length(d0);
                    const double q = len / m.F32(self + 132);
                    if (static_cast<double>(m.F32(self + 128)) * m.F64(0x2311c8) < q)
                        l = len / (static_cast<double>(m.F32(self + 132)) + q / m.F32(self + 128));
                }
                // c is a pushed f32; P is what the routine leaves at esi, its second store.
                const SphereFarValues hit = ModelSphereFarIntersectionScaledValues(m, d0, w, static_cast<float>(l));
                if (hit.hit)
                    for (int i = 0; i < 3; ++i)
                        target[i] = static_cast<float>(static_cast<double>(m.F32(outer + 620 + 4 * i)) + hit.scaled[i]);
                m.PutV3(self + 136, target);
                break;
            }
            case 0x1334c5:
                target = m.V3(outer + 1924);
                break;
            default:
                v.jump_table_target_unknown = true;
                frame_step = false;
                break;
        }
    }
    if (!frame_step) return v;

    // The frame step.
    const uint32_t table = m.U32(outer + 788);
    if (table == 0) {
        v.al = 0;
        return v;
    }
    const Vec3 g = m.V3(m.U32(table + 44) + 48 * slot);
    // Open reading: Q is used only in D = T' - Q, so the model keeps it in double; D is handed
    // to vector3_to_rotator, so it is an f32 record.
    const double qx = static_cast<double>(m.F32(outer + 1908)) - g.x;
    const double qy = static_cast<double>(m.F32(outer + 1912)) + g.y;
    const double qz = static_cast<double>(m.F32(outer + 1916)) + g.z;
    const Vec3 t_local = ModelVector3TransformPointByCoords48(m.Frame(frame_f), target);
    const Vec3 d{static_cast<float>(t_local.x - qx), static_cast<float>(t_local.y - qy), static_cast<float>(t_local.z - qz)};
    Rotator3 out = ModelVector3ToRotator(m, d);
    out = Rotator3{WrapSigned16(static_cast<uint32_t>(out.pitch)), WrapSigned16(static_cast<uint32_t>(out.yaw)),
                   WrapSigned16(static_cast<uint32_t>(out.roll))};
    v.out = out;
    v.al = 1;
    return v;
}
// The routine: this-call (OUT, F, layout object); the result is al.
inline ModelledAlCall ModelObject156AimRotator(uint32_t self, uint32_t out_rotator, uint32_t frame_f, uint32_t layout) {
    ModelMemory m;
    const AimValues v = ModelObject156AimRotatorValues(m, self, frame_f, layout);
    if (v.out) m.PutRot(out_rotator, *v.out);
    return {m.out, v.al};
}

// ---- object156_update_aim (guest 0x133ea0) ----

struct UpdateAimInputs {
    // actor_event_449ac4_call (guest 0x132b80) on the outer with P = this object: the
    // arrival event. Its lookup and virtual call are the test's fakes; nothing by default.
    std::function<void(ModelMemory&, uint32_t outer, uint32_t parameter)> arrival_event;
};
struct UpdateAimModel {
    ModelledCall call;
    bool arrival_event_sent = false;
    bool jump_table_target_unknown = false;
};
inline UpdateAimModel ModelObject156UpdateAim(uint32_t self, float dt, uint32_t layout, uint32_t frame_f,
                                              const UpdateAimInputs& in = {}) {
    ModelMemory m;
    UpdateAimModel r;
    if (!(dt > m.F32(0x22a038))) {
        m.out.eax = 0;
        r.call = m.out;
        return r;
    }
    const AimValues aim = ModelObject156AimRotatorValues(m, self, frame_f, layout);
    r.jump_table_target_unknown = aim.jump_table_target_unknown;
    Rotator3 rot = aim.out.value_or(Rotator3{0, 0, 0});
    if (aim.al == 0) {
        m.out.eax = (rot.pitch != 0 || rot.yaw != 0 || rot.roll != 0) ? 1u : 0u;
        r.call = m.out;
        return r;
    }
    uint32_t flag = 0;
    const int32_t yaw_max = m.S32(self + 80);
    const int32_t abs_yaw = rot.yaw < 0 ? SubI32(0, rot.yaw) : rot.yaw;
    if (abs_yaw < AddI32(yaw_max, m.S32(self + 76))) {
        if (rot.pitch < m.S32(self + 88))
            rot.pitch = m.S32(self + 88);
        else if (rot.pitch >= m.S32(self + 84))
            rot.pitch = m.S32(self + 84);
        if (rot.yaw > 32767) rot.yaw -= 65536;
        if (rot.yaw < SubI32(0, yaw_max))
            rot.yaw = SubI32(0, yaw_max);
        else if (rot.yaw >= yaw_max)
            rot.yaw = yaw_max;
        flag = 1;
    } else {
        rot = Rotator3{0, 0, 0};
    }
    const Rotator3 next = ModelObject156TurnTowardValues(m, self, m.Rot(self + 64), rot, dt);
    ModelObject156TurnTowardArrival(m, self, next, rot);  // NEW is the caller's local N
    const int32_t ep = WrapSigned16(static_cast<uint32_t>(SubI32(next.pitch, rot.pitch)));
    const int32_t ey = WrapSigned16(static_cast<uint32_t>(SubI32(next.yaw, rot.yaw)));
    if ((ey < 0 ? -ey : ey) <= m.S32(self + 120) && (ep < 0 ? -ep : ep) <= m.S32(self + 116)) {
        if (m.U8(self + 148) == 2) m.PutU8(self + 148, 0);
        if (m.U32(self + 152) & 1) {
            m.PutU32(self + 152, m.U32(self + 152) & ~1u);
            r.arrival_event_sent = true;
            if (in.arrival_event) in.arrival_event(m, m.U32(self + 24), self);
        }
    }
    const uint32_t slot = ModelObject156Slot(m, layout);
    m.PutRot(self + 64, next);
    const uint32_t record = m.U32(m.U32(m.U32(self + 24) + 788) + 48) + 12 * slot;
    m.PutRot(record, Rotator3{SubI32(0, next.pitch), SubI32(0, next.yaw), next.roll});
    m.out.eax = flag;
    r.call = m.out;
    return r;
}

// ---- object664_setup_chain (guest 0x1338e0) and its entry 0x133b40 ----

struct SetupChainInputs {
    // name_find_or_add (guest 0x33280) in find mode 0: the name index it gives for the generated
    // name of element i (1 to 20); the test's fake of it decides.
    std::function<uint32_t(int element)> name_index = [](int) { return 0u; };
    // object72_c_dispatch (guest 0x61db0) on the object at O +780: its eax (the description of
    // the service gives it from fields of that object; the test's fake decides).
    std::function<uint32_t(ModelMemory&, uint32_t object)> object72_c_dispatch = [](ModelMemory&, uint32_t) {
        return 0u;
    };
};
// The length of the 12-byte record number `index` of the array at `array`: math_sqrt of the
// pushed f32 sum of the squares.
// Open reading: the description names math_sqrt for the second source only and gives no
// order of the squares; the model takes math_sqrt of the f32 (x·x + y·y) + z·z for both.
inline float ModelRecordLength(const ModelMemory& m, uint32_t array, uint32_t index) {
    const Vec3 v = m.V3(array + 12 * index);
    const double x = v.x, y = v.y, z = v.z;
    return static_cast<float>(ModelMathSqrt(static_cast<float>((x * x + y * y) + z * z)));
}
// Steps 4 to 9: distances, extra length, total length, running sums and their negations.
// Open reading (entry 0x133b40): "entered at the head of the loop of step 4 with the loop's
// registers and FPU stack already set" does not say what they hold; the model of the entry runs
// steps 4 to 9 from k = 0 on the points and the +652 in memory.
inline void ModelObject664SetupChainTail(ModelMemory& m, uint32_t self, const SetupChainInputs& in) {
    const double c0 = m.F32(0x22a038);
    auto point = [&](int k) { return self + 148 + 12 * k; };
    for (int k = 0; k < 20; ++k) {
        if (!m.Known(point(k), 4) || !m.Known(point(k + 1), 4)) {
            m.PutUnknown(self + 400 + 4 * k, 4);
            continue;
        }
        double d = static_cast<double>(m.F32(point(k + 1))) - m.F32(point(k));
        if (d < c0) d = -d;
        m.PutF32(self + 400 + 4 * k, static_cast<float>(d));
    }
    const uint32_t outer = m.U32(self + 24);
    const uint32_t last = m.U32(self + 144);
    if (m.U32(outer + 780) != 0 && m.U32(outer + 784) != 0) {
        const uint32_t x = in.object72_c_dispatch(m, m.U32(outer + 780));
        // Open reading: "the array at X +104", by analogy with "(O +772) +1992 holds a guest
        // pointer to an array": the model reads the array's address from X +104.
        m.PutF32(self + 480, ModelRecordLength(m, m.U32(x + 104), last));
    } else if (m.U32(outer + 772) != 0 && m.U32(outer + 784) != 0) {
        m.PutF32(self + 480, ModelRecordLength(m, m.U32(m.U32(outer + 772) + 1992), last));
    } else {
        m.PutU32(self + 480, 0);
    }
    const bool ends_known = m.Known(point(0), 12) && m.Known(point(20), 12);
    if (ends_known) {
        const Vec3 p0 = m.V3(point(0)), p20 = m.V3(point(20));
        const double dx = static_cast<double>(p20.x) - p0.x, dy = static_cast<double>(p20.y) - p0.y,
                     dz = static_cast<double>(p20.z) - p0.z;
        const double distance = ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
        m.PutF32(self + 652, static_cast<float>(static_cast<double>(m.F32(self + 652)) + (distance + m.F32(self + 480))));
    } else {
        m.PutUnknown(self + 652, 4);
    }
    // Open reading: "s = c0; ... store s into +484 + 4k, then s = s + (+400 + 4k)": the
    // description does not store s as a local, so the model keeps the running sum in double and
    // rounds each stored copy.
    double s = c0;
    bool known = true;
    for (int k = 0; k <= 20; ++k) {
        if (known)
            m.PutF32(self + 484 + 4 * k, static_cast<float>(s));
        else
            m.PutUnknown(self + 484 + 4 * k, 4);
        known = known && m.Known(self + 400 + 4 * k, 4);
        s = s + m.F32(self + 400 + 4 * k);
    }
    m.PutU32(self + 660, 0xbf800000u);
    for (int k = 0; k <= 20; ++k) {
        if (m.Known(self + 484 + 4 * k, 4))
            m.PutF32(self + 568 + 4 * k, Negated(m.F32(self + 484 + 4 * k)));
        else
            m.PutUnknown(self + 568 + 4 * k, 4);
    }
}
// The whole set-up. For a follower whose generated name no descriptor carries (index 255 is
// stored) while the element table exists, the description leaves the point open (frame record
// 255 need not exist): the model writes its twelve bytes as unknown.
inline void ModelObject664SetupChainValues(ModelMemory& m, uint32_t self, uint32_t layout, const SetupChainInputs& in) {
    const uint32_t outer = m.U32(self + 24);
    const uint32_t table = m.U32(outer + 788);
    const uint32_t first = m.U32(layout + 96);
    const Vec3 p0 = table != 0 ? m.V3(m.U32(table + 44) + 48 * first) : Vec3{BitsFloat(0), BitsFloat(0), BitsFloat(0)};
    m.PutU32(self + 64, first);
    m.PutV3(self + 148, p0);
    const uint32_t descriptors = m.U32(layout + 40);
    for (int i = 1; i <= 20; ++i) {
        const uint32_t name = in.name_index(i);
        const int32_t count = m.S32(layout + 44);
        uint32_t j = 255;
        bool found = false;
        for (int32_t k = 0; k < count; ++k) {
            if (m.U32(descriptors + 20 * static_cast<uint32_t>(k) + 12) == name) {
                j = static_cast<uint32_t>(k) & 0xFF;
                found = true;
                break;
            }
        }
        m.PutU32(self + 64 + 4 * i, j);
        const uint32_t at = self + 148 + 12 * i;
        if (table == 0)
            m.PutV3(at, p0);
        else if (!found)
            m.PutUnknown(at, 12);
        else
            m.PutV3(at, Vec3{m.F32(m.U32(table + 44) + 48 * j), p0.y, p0.z});
    }
    m.PutU32(self + 652, 0);
    ModelObject664SetupChainTail(m, self, in);
}
// The routine: this-call (layout object, a CoordsFrame by value that is not read).
inline ModelledCall ModelObject664SetupChain(uint32_t self, uint32_t layout, const SetupChainInputs& in = {}) {
    ModelMemory m;
    ModelObject664SetupChainValues(m, self, layout, in);
    return m.out;
}
// The entry 0x133b40 (see ModelObject664SetupChainTail).
inline ModelledCall ModelObject664SetupChainFromDistances(uint32_t self, const SetupChainInputs& in = {}) {
    ModelMemory m;
    ModelObject664SetupChainTail(m, self, in);
    return m.out;
}

// ---- object664_orient_elements (guest 0x133d10) ----

// One element's point pair and value pair; a part the placement did not set is empty (the
// guest's frame then holds whatever was there, and the model writes unknown bytes).
struct ElementPlacement {
    std::optional<Vec3> first_point, second_point;
    std::optional<float> first_value, second_value;
};
using ElementPlacements = std::array<ElementPlacement, 21>;
inline void ModelObject664OrientElementsValues(ModelMemory& m, uint32_t self, uint32_t outer, uint32_t layout,
                                               const ElementPlacements& e) {
    const double c0 = m.F32(0x22a038);
    const double k1 = m.F32(0x2591d8), k2 = m.F64(0x231200);
    for (int i = 0; i < 21; ++i) {
        const uint32_t j = m.U32(self + 64 + 4 * i);
        const uint8_t slot = m.U8(m.U32(layout + 40) + 20 * j + 16);
        if (slot == 255) continue;  // logged (format 0x2591e0); nothing written
        const uint32_t record = m.U32(m.U32(outer + 788) + 48) + 12u * slot;
        if (!e[i].second_value) {
            m.PutUnknown(record, 12);
            continue;
        }
        if (*e[i].second_value < c0) {
            m.PutRot(record, Rotator3{0, 0, 0});
            continue;
        }
        if (!e[i].first_point || !e[i].second_point) {
            m.PutUnknown(record, 8);
            continue;
        }
        // Open reading: D is used only in arithmetic and in the pushed arguments, so the model
        // keeps its components in double; D.z / distance is rounded when it is pushed.
        const Vec3 a = *e[i].first_point, b = *e[i].second_point;
        const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                     dz = static_cast<double>(a.z) - b.z;
        const double yaw = (k1 * ModelMathAtan2(static_cast<float>(dy), static_cast<float>(dx))) * k2;
        const double pitch = (k1 * ModelMathAtan(static_cast<float>(dz / m.F32(self + 400 + 4 * i)))) * k2;
        m.PutU32(record, RuntimeFtol(pitch));
        m.PutU32(record + 4, RuntimeFtol(yaw));
    }
}
// The routine: this-call (outer actor O, layout object, the 21 point pairs, the 21 value pairs).
inline ModelledCall ModelObject664OrientElements(uint32_t self, uint32_t outer, uint32_t layout, uint32_t point_pairs,
                                                 uint32_t value_pairs) {
    ModelMemory m;
    ElementPlacements e;
    for (int i = 0; i < 21; ++i) {
        e[i].first_point = m.V3(point_pairs + 24 * i);
        e[i].second_point = m.V3(point_pairs + 24 * i + 12);
        e[i].first_value = m.F32(value_pairs + 8 * i);
        e[i].second_value = m.F32(value_pairs + 8 * i + 4);
    }
    ModelObject664OrientElementsValues(m, self, outer, layout, e);
    return m.out;
}

// ---- object664_follow_path (guest 0x134110) and object664_update (guest 0x1349b0) ----

// A 28-byte curve control record as the routine hands it on: the position made relative to
// the outer (three f32) and the four other words copied.
struct CurveControlRecord {
    Vec3 position;
    std::array<uint32_t, 4> words{};  // +12 i32, +16 i32, +20 f32, +24 f32 as raw words
};
using CurveControlRecords = std::array<CurveControlRecord, 4>;
struct FollowPathInputs {
    // curve_segment_chord_lengths (guest 0xd08c0): run when the control records become current
    // for a node; the chord table is the fake's business. Nothing by default.
    std::function<void(const CurveControlRecords&)> chord_lengths;
    // curve_segment_point_at_distance (guest 0xd06f0): the point at distance t (the pushed f32)
    // of the curve of the current records, as the test's fake gives it.
    std::function<Vec3(float t, const CurveControlRecords&)> point_at_distance = [](float, const CurveControlRecords&) {
        return Vec3{};
    };
    // The bound of the walk of step 4.3, which the description leaves to the implementer.
    int walk_bound = 4096;
};
struct FollowPathModel {
    ModelledCall call;
    bool placed = false;        // the guard passed
    bool walk_bounded = false;  // a walk met the bound without meeting its end
};
inline bool ModelObject664FollowPathValues(ModelMemory& m, uint32_t self, uint32_t layout, const FollowPathInputs& in,
                                           bool* walk_bounded) {
    const uint32_t outer = m.U32(self + 24);
    const double c0 = m.F32(0x22a038);
    const uint32_t a = m.U32(outer + 1960);
    auto next = [&m](uint32_t n) { return m.U32(n + 1392); };
    if (a == 0) return false;
    if (a == next(a) || a == next(next(a)) || a == next(next(next(a)))) return false;
    const float v = m.F32(outer + 1956);
    double change = static_cast<double>(v) - m.F32(self + 660);
    if (change < c0) change = -change;
    if (change <= m.F64(0x23e300)) return false;  // an unordered change passes

    m.PutF32(self + 660, v);
    const uint32_t b = m.U32(a + 1396);
    const float l_end = m.F32(b + 1452);
    const uint32_t c = m.U32(outer + 1964);
    const float l_start = m.F32(c + 1448);
    m.PutF32(self + 568, v);
    for (int j = 0; j < 20; ++j)
        m.PutF32(self + 572 + 4 * j, static_cast<float>(static_cast<double>(v) - m.F32(self + 488 + 4 * j)));

    const bool looped = m.U8(outer + 1968) != 0;
    uint32_t cached = 0;
    CurveControlRecords records{};
    auto record_of = [&](uint32_t node) {
        CurveControlRecord r;
        for (int k = 0; k < 3; ++k)
            r.position[k] = static_cast<float>(static_cast<double>(m.F32(node + 1424 + 4 * k)) - m.F32(outer + 620 + 4 * k));
        for (int k = 0; k < 4; ++k) r.words[k] = m.U32(node + 1436 + 4 * k);
        return r;
    };
    auto make_current = [&](uint32_t node) {
        if (node == cached) return;
        const uint32_t alternative = m.U32(node + 1400);
        records[0] = record_of(looped && alternative != 0 ? alternative : m.U32(node + 1396));
        records[1] = record_of(node);
        records[2] = record_of(next(node));
        records[3] = record_of(next(next(node)));
        if (in.chord_lengths) in.chord_lengths(records);
        cached = node;
    };

    ElementPlacements e;
    for (int i = 0; i < 21; ++i) {
        double s1 = m.F32(self + 568 + 4 * i);
        double s2 = s1 - m.F32(self + 400 + 4 * i);
        if (looped) {
            if (s1 < l_start) s1 = s1 + (static_cast<double>(l_end) - l_start);
            if (s2 < l_start) s2 = s2 + (static_cast<double>(l_end) - l_start);
        } else {
            if (s1 < c0) s1 = s1 + l_end;
            if (s2 < c0) s2 = s2 + l_end;
        }
        const uint32_t j = m.U32(self + 64 + 4 * i);
        const uint8_t slot = m.U8(m.U32(layout + 40) + 20 * j + 16);
        uint32_t node = a;
        bool passed_c = false;
        for (int steps = 0;; ++steps) {
            if (steps >= in.walk_bound) {
                if (walk_bounded) *walk_bounded = true;
                break;
            }
            const double start = m.F32(node + 1448), end = m.F32(node + 1452);
            if (start <= s1 && s1 < end) {
                const double t1 = s1 - start;
                make_current(node);
                e[i].first_point = in.point_at_distance(static_cast<float>(t1), records);
                const double u1 = t1 / (end - start);
                e[i].first_value = static_cast<float>(u1);
                if (m.U32(node + 1440) != 0 && slot != 0xff) {
                    // Open reading: "N +1436 + u1 x (N.next +1436 - N +1436)": the model takes
                    // u1 as computed (double; the description does not say it is read back from
                    // the value pair) and the difference of the two integers in floating point.
                    const double from = m.S32(node + 1436);
                    const double value = from + u1 * (static_cast<double>(m.S32(next(node) + 1436)) - from);
                    m.PutU32(m.U32(m.U32(outer + 788) + 48) + 12u * slot + 8, RuntimeFtol(value));
                }
            }
            if (start <= s2 && s2 <= end) {
                const double t2 = s2 - start;
                e[i].second_value = static_cast<float>(t2);
                make_current(node);
                e[i].second_point = in.point_at_distance(static_cast<float>(t2), records);
            }
            const uint32_t left = node;
            node = next(node);
            if (left == c) passed_c = true;
            if (passed_c && m.U32(node + 1400) == b) break;
        }
    }
    ModelObject664OrientElementsValues(m, self, outer, layout, e);
    for (int i = 0; i < 21; ++i) {
        const uint32_t j = m.U32(self + 64 + 4 * i);
        const uint8_t slot = m.U8(m.U32(layout + 40) + 20 * j + 16);
        if (slot == 0xff) continue;
        const uint32_t record = m.U32(m.U32(outer + 788) + 48) + 12u * slot;
        for (int k = 0; k < 3; ++k)
            if (m.Known(record + 4 * k, 4))
                m.PutS32(record + 4 * k, WrapSigned16(m.U32(record + 4 * k)));
    }
    return true;
}
// The routine: this-call (layout object, a1, F3 and F4 by value); it reads only the layout.
inline FollowPathModel ModelObject664FollowPath(uint32_t self, uint32_t layout, const FollowPathInputs& in = {}) {
    ModelMemory m;
    FollowPathModel r;
    r.placed = ModelObject664FollowPathValues(m, self, layout, in, &r.walk_bounded);
    r.call = m.out;
    return r;
}
// The routine: this-call (a1, layout object, F3, F4); eax = 1.
inline FollowPathModel ModelObject664Update(uint32_t self, uint32_t layout, const SetupChainInputs& setup = {},
                                            const FollowPathInputs& follow = {}) {
    ModelMemory m;
    FollowPathModel r;
    if ((m.U32(self + 656) & 1) == 0) {
        ModelObject664SetupChainValues(m, self, layout, setup);
        m.PutU32(self + 656, m.U32(self + 656) | 1);
    }
    r.placed = ModelObject664FollowPathValues(m, self, layout, follow, &r.walk_bounded);
    m.out.eax = 1;
    r.call = m.out;
    return r;
}

}  // namespace models

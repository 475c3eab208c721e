// Models of the float arithmetic of the path trail of an Object316, written from their
// descriptions alone: path_trail_detour (guest 0x139b80) and path_trail_update (0x13ac60). The
// update's other trail operations (path_trail_point_visible, path_trail_refresh,
// path_trail_reset, path_trail_route_fill, path_trail_insert_slot) have no float arithmetic of
// their own; they are modelled here as the update and the detour use them. The level's slots,
// the line-of-sight test, the collision setter and the route search are inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "actor2556_movement_model.h"
#include "actors_model_memory.h"
#include "math_sqrt_model.h"

namespace models {

// PathTrail (176 bytes): +0 the Object316, +4 the actor, +8 points[10], +128 kinds[10], +168
// count, +172 valid.
inline uint32_t TrailPoint(uint32_t trail, int32_t j) { return trail + 8 + 12 * static_cast<uint32_t>(j); }
inline uint32_t TrailKind(uint32_t trail, int32_t j) { return trail + 128 + 4 * static_cast<uint32_t>(j); }

struct PathTrailInputs {
    LevelLineCheck line_check;  // Level virtual slot 48
    // Level virtual slot 36 (actor, location by value, 1, 0); by default it stores the location
    // at +620..+628.
    std::function<void(ModelMemory&, uint32_t actor, const Vec3& location)> place_actor =
        [](ModelMemory& m, uint32_t actor, const Vec3& location) { m.PutV3(actor + 620, location); };
    // actor_line_of_sight_check (guest 0xca630) with (point by value, 1): its eax.
    std::function<uint32_t(ModelMemory&, uint32_t actor, const Vec3& point)> line_of_sight =
        [](ModelMemory&, uint32_t, const Vec3&) { return 1u; };
    // The collision setter (HookSetCollision over guest 0x6a540) with (a0, a1, a2); by default
    // it sets bits 0, 4 and 5 of +996 from them (its hash calls are the test's fakes').
    std::function<void(ModelMemory&, uint32_t actor, uint32_t a0, uint32_t a1, uint32_t a2)> set_collision =
        [](ModelMemory& m, uint32_t actor, uint32_t a0, uint32_t a1, uint32_t a2) {
            const uint32_t w = m.U32(actor + 996) & ~0x31u;
            m.PutU32(actor + 996, w | (a0 ? 1u : 0u) | (a1 ? 0x10u : 0u) | (a2 ? 0x20u : 0u));
        };
    // large_class_tick (guest 0x5bd90), the route search toward the point: 0, 1 or 2 (the route
    // array at +1652 is what the test's fake leaves there).
    std::function<uint32_t(ModelMemory&, uint32_t actor, const Vec3& point)> route_search =
        [](ModelMemory&, uint32_t, const Vec3&) { return 0u; };
    // The low words of ReadGuestTimestamp at the start and at the end of the update.
    uint32_t timestamp_start = 0, timestamp_end = 0;
    // A bound of the update's visibility loop (a kind other than 0, 1 and 2 would repeat it
    // without change; the description leaves that case open).
    int loop_bound = 64;
};

// ---- path_trail_insert_slot (guest 0x139b00), as the detour uses it ----

inline void ModelPathTrailInsertSlot(ModelMemory& m, uint32_t trail, int32_t index) {
    const int32_t count = m.S32(trail + 168);
    if (static_cast<uint32_t>(count) > 9) return;  // reported; nothing moved
    if (index <= count - 1) {
        for (int32_t j = count - 1; j >= index; --j) {
            m.Copy(TrailPoint(trail, j + 1), TrailPoint(trail, j), 12);
            m.Copy(TrailKind(trail, j + 1), TrailKind(trail, j), 4);
        }
    }
    m.PutS32(trail + 168, count + 1);
}

// ---- path_trail_detour (guest 0x139b80) ----

inline void ModelPathTrailDetourValues(ModelMemory& m, uint32_t trail, int32_t index, int32_t depth,
                                       const PathTrailInputs& in) {
    m.PutU8(trail + 172, 1);
    const uint32_t actor = m.U32(trail + 4);
    CheckRecord record;
    LineCheckCall call{0, actor, m.V3(TrailPoint(trail, index)), m.V3(TrailPoint(trail, index + 1)), 1,
                       ModelActorExtent(m, actor, true)};
    if (in.line_check) in.line_check(m, call, record);
    if (!(record.Time() < m.F64(0x22f438))) return;
    if (depth <= 0 || m.S32(trail + 168) >= 8) {
        m.PutU8(trail + 172, 0);
        return;
    }
    const double t = record.Time();
    const Vec3 a = m.V3(TrailPoint(trail, index)), b = m.V3(TrailPoint(trail, index + 1));
    const double r = m.F32(actor + 988), k = m.F32(0x22f338);
    Vec3 hit;
    for (int i = 0; i < 3; ++i) hit[i] = static_cast<float>(static_cast<double>(b[i]) + t * (static_cast<double>(a[i]) - b[i]));
    // Open reading: "The products R x N.x and R x N.y, K x R x N.x and K x R x N.y ... are held
    // as f32": the model reads "K x R x N.x" as K times the f32 R x N.x, and K x R x N.z as
    // K x (R x N.z) in double.
    const float rnx = static_cast<float>(r * record.normal.x), rny = static_cast<float>(r * record.normal.y);
    const float krnx = static_cast<float>(k * rnx), krny = static_cast<float>(k * rny);
    const Vec3 d{static_cast<float>(static_cast<double>(hit.x) + krnx), static_cast<float>(static_cast<double>(hit.y) + krny),
                 static_cast<float>(static_cast<double>(hit.z) + k * (r * record.normal.z))};
    const Vec3 saved = m.V3(actor + 620);
    in.place_actor(m, actor, b);
    if (in.line_of_sight(m, actor, d) != 0) {
        ModelPathTrailInsertSlot(m, trail, index + 1);
        m.PutV3(TrailPoint(trail, index + 1), d);
        m.PutS32(TrailKind(trail, index + 1), 1);
        ModelPathTrailDetourValues(m, trail, index, depth - 1, in);
    } else {
        m.PutU8(trail + 172, 0);
    }
    in.place_actor(m, actor, saved);
}
// The routine: this = PathTrail; (i32 index, i32 depth).
inline ModelledCall ModelPathTrailDetour(uint32_t trail, int32_t index, int32_t depth, const PathTrailInputs& in = {}) {
    ModelMemory m;
    ModelPathTrailDetourValues(m, trail, index, depth, in);
    return m.out;
}

// ---- the trail operations the update calls ----

inline void ModelPathTrailReset(ModelMemory& m, uint32_t trail, uint32_t point) {
    const uint32_t actor = m.U32(trail + 4);
    m.PutU8(trail + 172, 1);
    m.Copy(TrailPoint(trail, 0), point, 12);
    m.PutS32(TrailKind(trail, 0), 2);
    m.Copy(TrailPoint(trail, 1), actor + 620, 12);
    m.PutS32(TrailKind(trail, 1), 1);
    m.PutS32(trail + 168, 2);
}
inline void ModelPathTrailRefresh(ModelMemory& m, uint32_t trail, bool restart) {
    const uint32_t actor = m.U32(trail + 4);
    const int32_t count = m.S32(trail + 168);
    if (!restart && count >= 2) {
        m.PutS32(TrailKind(trail, 0), 2);
        m.PutU8(trail + 172, 1);
        int32_t kept = 1;
        for (int32_t j = 1; j < count; ++j) {
            if (m.S32(TrailKind(trail, j)) == 0) {
                m.Copy(TrailPoint(trail, kept), TrailPoint(trail, j), 12);
                ++kept;
            }
        }
        m.Copy(TrailPoint(trail, kept), actor + 620, 12);
        m.PutS32(TrailKind(trail, kept), 1);
        m.PutS32(trail + 168, kept + 1);
    } else {
        ModelPathTrailReset(m, trail, count != 0 ? TrailPoint(trail, 0) : actor + 620);
    }
}
inline uint32_t ModelPathTrailPointVisible(ModelMemory& m, uint32_t trail, int32_t index, const PathTrailInputs& in) {
    const uint32_t actor = m.U32(trail + 4);
    const uint32_t w = m.U32(actor + 996);
    if (m.S32(TrailKind(trail, index)) != 1) in.set_collision(m, actor, 0, (w >> 4) & 1, (w >> 5) & 1);
    const uint32_t result = in.line_of_sight(m, actor, m.V3(TrailPoint(trail, index)));
    const uint32_t now = m.U32(actor + 996);
    if ((w & 1) && (now & 1) == 0) in.set_collision(m, actor, 1, (now >> 4) & 1, (now >> 5) & 1);
    return result;
}
inline bool ModelPathTrailRouteFill(ModelMemory& m, uint32_t trail, int32_t index, const PathTrailInputs& in) {
    const uint32_t actor = m.U32(trail + 4);
    int32_t budget = 8 - index;
    if (budget <= 0) return false;
    if (m.U8(actor + 1728) & 1)
        budget = 1;
    else if (budget > 5)
        budget = 5;
    const uint32_t result = in.route_search(m, actor, m.V3(TrailPoint(trail, index)));
    if (result == 0) return false;
    if (result == 2) budget = 0;
    int32_t n = 0;
    while (n < 16 && m.U32(actor + 1652 + 4 * n) != 0) ++n;
    if (n < budget) budget = n;
    for (int32_t q = 0; q < budget; ++q) {
        m.Copy(TrailPoint(trail, index + 1 + q), m.U32(actor + 1652 + 4 * (budget - 1 - q)) + 620, 12);
        m.PutS32(TrailKind(trail, index + 1 + q), 0);
    }
    m.Copy(TrailPoint(trail, index + 1 + budget), actor + 620, 12);
    m.PutS32(TrailKind(trail, index + 1 + budget), 1);
    m.PutS32(trail + 168, index + budget + 2);
    return true;
}

// ---- path_trail_update (guest 0x13ac60) ----

struct PathTrailUpdateModel {
    ModelledCall call;
    // The status texts appended to the local string, in order (guest addresses; the blocking
    // actor's name text as the address of its wide text).
    std::vector<uint32_t> status_texts;
    // The log line (output_device_logf_event with event 773, format 0x25a6dc), when event 773
    // is not suppressed: the arguments in order. `status_text` is empty when the string holds
    // texts (its own data, on the heap), else the empty text 0x2298a8.
    bool logged = false;
    uint32_t actor_name_text = 0;
    int32_t minutes = 0;
    double seconds = 0;
    std::optional<uint32_t> status_text;
    uint32_t verdict_text = 0;
    bool loop_bounded = false;  // a kind other than 0, 1 and 2 met the bound
};
inline uint32_t ModelNameText(const ModelMemory& m, uint32_t name_index) {
    return m.U32(m.U32(0x381030) + 4 * name_index) + 12;
}
inline PathTrailUpdateModel ModelPathTrailUpdate(uint32_t trail, const PathTrailInputs& in = {}) {
    ModelMemory m;
    PathTrailUpdateModel r;
    const uint32_t actor = m.U32(trail + 4);
    const bool counting = m.U32(0x2c5180) != 0;
    if (counting) {
        const uint32_t level = m.U32(actor + 508);
        m.PutU32(level + 4388, m.U32(level + 4388) - in.timestamp_start);
    }
    bool final_check = false;
    for (int rounds = 0;; ++rounds) {
        if (rounds >= in.loop_bound) {
            r.loop_bounded = true;
            break;
        }
        const int32_t count = m.S32(trail + 168);
        if (ModelPathTrailPointVisible(m, trail, count - 2, in) != 0) {
            final_check = true;
            break;
        }
        r.status_texts.push_back(0x25a794);
        const int32_t kind = m.S32(TrailKind(trail, count - 2));
        if (kind == 0) {
            r.status_texts.push_back(0x25a770);
            ModelPathTrailRefresh(m, trail, true);
        } else if (kind == 1) {
            r.status_texts.push_back(0x25a780);
            ModelPathTrailRefresh(m, trail, false);
        } else if (kind == 2) {
            r.status_texts.push_back(0x25a788);
            if (ModelPathTrailRouteFill(m, trail, count - 2, in)) {
                final_check = true;
            } else {
                m.PutU8(trail + 172, 0);
            }
            break;
        }
    }
    if (final_check) {
        if ((m.U8(m.U32(trail) + 136) & 1) == 0) {
            m.PutU8(trail + 172, 1);
        } else {
            const int32_t count = m.S32(trail + 168);
            const Vec3 a = m.V3(TrailPoint(trail, count - 2)), b = m.V3(TrailPoint(trail, count - 1));
            CheckRecord record;
            LineCheckCall call{0, actor, a, b, 1, ModelActorExtent(m, actor, true)};
            if (in.line_check) in.line_check(m, call, record);
            if (static_cast<double>(record.Time()) == m.F64(0x22f438)) {
                m.PutU8(trail + 172, 1);
            } else {
                const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                             dz = static_cast<double>(a.z) - b.z;
                const double d = ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
                bool blocked_by_actor = false;
                if (d > m.F32(0x24b898)) {
                    // Open reading: "the 2-D distance (x and y only)": the model takes math_sqrt of
                    // the pushed f32 of the two squares, x first, as for the 3-D distance.
                    const uint32_t blocker = record.actor;
                    const double bx = static_cast<double>(m.F32(blocker + 620)) - a.x,
                                 by = static_cast<double>(m.F32(blocker + 624)) - a.y;
                    const double d2 = ModelMathSqrt(static_cast<float>(bx * bx + by * by));
                    if (d2 < m.F32(blocker + 988)) {
                        r.status_texts.push_back(0x25a750);
                        r.status_texts.push_back(ModelNameText(m, m.U32(blocker + 32)));
                        blocked_by_actor = true;
                    }
                }
                if (!blocked_by_actor) {
                    ModelPathTrailDetourValues(m, trail, count - 2, 5, in);
                    r.status_texts.push_back(0x25a738);
                }
            }
        }
    }
    const uint32_t entry773 = m.U32(m.U32(0x381030) + 4 * 773);
    if ((m.U32(entry773 + 4) & 0x1000) == 0) {
        r.logged = true;
        r.actor_name_text = ModelNameText(m, m.U32(actor + 32));
        const double time = m.F64(m.U32(actor + 508) + 208);
        r.minutes = static_cast<int32_t>(RuntimeFtol(time * m.F64(0x25a730)));
        // Open reading: "the level time - 60 x minutes": the model multiplies the integer
        // minutes, taken as a double, by 60.0.
        r.seconds = time - 60.0 * r.minutes;
        if (r.status_texts.empty()) r.status_text = 0x2298a8u;
        r.verdict_text = m.U8(trail + 172) != 0 ? 0x25a720u : 0x25a710u;
    }
    const uint32_t level = m.U32(actor + 508);
    const uint32_t t = m.U32(0x2c5180) != 0 ? in.timestamp_end : 0;
    m.PutU32(level + 4388, m.U32(level + 4388) + t - 34);
    r.call = m.out;
    return r;
}

}  // namespace models

// Models of the actor-lighting routines whose descriptions give float arithmetic, written
// from those descriptions: the light candidates (`light_candidate_add`,
// `light_candidates_in_sphere`), `actor_lights_gather` and `actor_lights_gather_cached` (with
// the candidate sort they call), `light_records_export` and the two actor frames.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "coords48_apply_axis_model.h"
#include "frame_from_axis_switch_model.h"
#include "light_records_model.h"
#include "lighting_model_common.h"

namespace models {

// ---------------------------------------------------------------------------
// Light candidates.

struct CandidateCallees {
    // Stands for `actor_is_actor1088_kind19` (guest 0x147020) on the candidate (esi).
    std::function<bool(uint32_t actor)> is_kind19;
    // Stands for the candidate's virtual slot 28 (table offset 112): this-call, no
    // arguments, the light's radius as an f32 on the x87 stack.
    std::function<double(uint32_t actor)> slot28;
};

// `light_candidate_add` (guest 0x14d6f0): eax = candidate, edi = target, bl = start fade,
// [esp+4] = the sphere S (16 bytes: x, y, z, radius). `sqrt_by_table` is its table root; its
// argument slot lies below the caller's block and is not modelled.
inline void LightCandidateAddInto(ModelMemory& m, uint32_t candidate, uint32_t target, uint8_t start_fade,
                                  uint32_t sphere, const CandidateCallees& cb) {
    // 1.
    const uint32_t stamp = m.U32(0x45fa4c);
    if (m.U32(candidate + 608) == stamp) return;
    uint32_t weight;
    if (cb.is_kind19(candidate)) {
        // 2.
        weight = static_cast<uint32_t>(m.U8(candidate + 1002)) << 10;
    } else {
        // 3. d2 = dz·dz + dy·dy + dx·dx, stored as f32.
        const double dx = m.D32(candidate + 620) - m.D32(target + 620);
        const double dy = m.D32(candidate + 624) - m.D32(target + 624);
        const double dz = m.D32(candidate + 628) - m.D32(target + 628);
        const float d2 = F32((dz * dz + dy * dy) + dx * dx);
        // 4. r, stored as f32; the group bits; the reach.
        const float r = F32(cb.slot28(candidate) + m.D32(sphere + 12));
        if ((m.U32(candidate + 1012) & 1) != (m.U32(target + 1012) & 1)) return;
        if (!(static_cast<double>(r) * r > d2)) return;
        // 5. The weight, stored as f32 and then rounded to an i32.
        const double root = TableSqrt(m, d2);
        weight = RoundToInt32(
            F32((IntD(m.U8(candidate + 1002)) * (m.D32(0x22f1d4) - root / r)) * m.D32(0x2592d8)));
    }
    // 6.
    m.W32(candidate + 612, start_fade);
    m.W32(candidate + 608, stamp);
    m.W32(candidate + 600, weight);
    const uint32_t count = m.U32(0x45fa48);
    m.W32(0x44dc10 + 4 * count, candidate);
    m.W32(0x45fa48, count + 1);
}
inline ModelledCall ModelLightCandidateAdd(uint32_t candidate, uint32_t target, uint8_t start_fade, uint32_t sphere,
                                           const CandidateCallees& callees) {
    ModelMemory m;
    LightCandidateAddInto(m, candidate, target, start_fade, sphere, callees);
    return m.call;
}

// Enumerating leaf k of the model M.
inline void LightCandidatesInLeaf(ModelMemory& m, uint32_t target, uint32_t model, int32_t leaf, uint32_t sphere,
                                  const CandidateCallees& cb) {
    const uint32_t record = m.U32(model + 288) + 20u * static_cast<uint32_t>(leaf);
    const int32_t first = m.I32(record + 4);
    if (first == -1) return;
    const uint32_t runs = m.U32(model + 300);
    for (uint32_t j = static_cast<uint32_t>(first);; ++j) {
        const uint32_t actor = m.U32(runs + 4 * j);
        if (actor == 0) break;
        if (m.U32(0x45fa48) < 120u) LightCandidateAddInto(m, actor, target, 0, sphere, cb);
    }
}

// `light_candidates_in_sphere` (guest 0x14d810): cdecl (target, model M, node index, S).
inline void LightCandidatesInSphereInto(ModelMemory& m, uint32_t target, uint32_t model, int32_t node_index,
                                        uint32_t sphere, const CandidateCallees& cb) {
    const double sx = m.D32(sphere + 0), sy = m.D32(sphere + 4), sz = m.D32(sphere + 8), radius = m.D32(sphere + 12);
    for (;;) {
        // 1.
        const uint32_t node = m.U32(model + 88) + 72u * static_cast<uint32_t>(node_index);
        const float dist =
            F32(((m.D32(node + 4) * sy + m.D32(node + 8) * sz) + m.D32(node + 0) * sx) - m.D32(node + 12));
        // 2. Positive side.
        if (dist > -radius) {
            if (m.I32(node + 64) == -1) {
                if (m.I32(node + 40) != -1) LightCandidatesInSphereInto(m, target, model, m.I32(node + 40), sphere, cb);
            } else {
                LightCandidatesInLeaf(m, target, model, m.I32(node + 64), sphere, cb);
            }
        }
        // 3. Negative side.
        if (dist < radius) {
            if (m.I32(node + 60) == -1) {
                if (m.I32(node + 36) == -1) return;
                node_index = m.I32(node + 36);
                continue;
            }
            LightCandidatesInLeaf(m, target, model, m.I32(node + 60), sphere, cb);
            return;
        }
        // 4.
        return;
    }
}
inline ModelledCall ModelLightCandidatesInSphere(uint32_t target, uint32_t model, int32_t node_index, uint32_t sphere,
                                                 const CandidateCallees& callees) {
    ModelMemory m;
    LightCandidatesInSphereInto(m, target, model, node_index, sphere, callees);
    return m.call;
}

// ---------------------------------------------------------------------------
// The glow and base colour of an actor-lighting pass.

// G from the target's byte +900: 255 gives sin(V.+200 × f64 0x25c0e8) × f64 0x245730 + f64
// 0x24d550 (V the scene record's view object), any other value byte × f64 0x25c0f0; rounded to
// f32.
inline float ActorGlow(const ModelMemory& m, uint32_t scene, uint32_t target) {
    const uint32_t glow = m.U8(target + 900);
    if (glow == 255) {
        const uint32_t view = m.U32(scene + 0);
        return F32(std::sin(m.F64(view + 200) * m.F64(0x25c0e8)) * m.F64(0x245730) + m.F64(0x24d550));
    }
    return F32(IntD(static_cast<int32_t>(glow)) * m.F64(0x25c0f0));
}

// Step 5 of `actor_lights_gather`: 0x46b070 = b2×K + G, 0x46b074 = b1×K + G, 0x46b078 = b0×K + G
// (each sum rounded once, at its store), 0x46b07c = 0.0; b0, b1, b2 the colour actor's bytes
// +1216, +1217, +1218, K the f32 at 0x246a80.
inline void ActorLightsBaseColourInto(ModelMemory& m, uint32_t scene, uint32_t target, uint32_t colour_actor) {
    const double g = ActorGlow(m, scene, target);
    const double k = m.D32(0x246a80);
    m.WF32(0x46b070, F32(IntD(m.U8(colour_actor + 1218)) * k + g));
    m.WF32(0x46b074, F32(IntD(m.U8(colour_actor + 1217)) * k + g));
    m.WF32(0x46b078, F32(IntD(m.U8(colour_actor + 1216)) * k + g));
    m.WF32(0x46b07c, 0.0f);
}
inline ModelledCall ModelActorLightsBaseColour(uint32_t scene, uint32_t target, uint32_t colour_actor) {
    ModelMemory m;
    ActorLightsBaseColourInto(m, scene, target, colour_actor);
    return m.call;
}

// Step 7: the fade step D = (V.+200 − V.+104) × f64 0x25c0e0 truncated toward zero to 64 bits,
// its low 32 bits as a signed value clamped to 0..255.
inline int32_t ActorLightsFadeStep(const ModelMemory& m, uint32_t scene) {
    const uint32_t view = m.U32(scene + 0);
    const int32_t d = AsI32(TruncToInt32Low((m.F64(view + 200) - m.F64(view + 104)) * m.F64(0x25c0e0)));
    return d < 0 ? 0 : d >= 255 ? 255 : d;
}

// Step 15: the colour of a prepared record faded by its light's +612: f = +612 (as f64) ×
// f64 0x25c0f0, not stored; +140, +144, +148, +152 each multiplied by f.
inline void ActorLightsRecordFadeInto(ModelMemory& m, uint32_t record) {
    const uint32_t light = m.U32(record + 0);
    const double f = IntD(m.I32(light + 612)) * m.F64(0x25c0f0);
    for (uint32_t i = 0; i < 4; ++i) m.WF32(record + 140 + 4 * i, F32(m.D32(record + 140 + 4 * i) * f));
}
inline ModelledCall ModelActorLightsRecordFade(uint32_t record) {
    ModelMemory m;
    ActorLightsRecordFadeInto(m, record);
    return m.call;
}

// `actor_lights_gather_cached`'s two conversions of a weight: a cached entry's f32 weight
// truncated toward zero into L.+600 (step 9), and L.+600 as the entry's f32 (step 14).
inline uint32_t ActorLightsCachedWeightFromEntry(float weight) { return TruncToInt32Low(weight); }
inline float ActorLightsCachedEntryWeight(int32_t weight) { return F32(IntD(weight)); }

// ---------------------------------------------------------------------------
// `light_candidates_sort_by_weight` (guest 0x14aca0): cdecl (first element, count n). It has
// no float arithmetic; the gathering models use it. Keys: the i32 at +600 of the actor an
// element holds. The range stack in the routine's own frame is not modelled.
inline void LightCandidatesSortByWeightInto(ModelMemory& m, uint32_t first, int32_t n) {
    if (n < 2) return;
    std::vector<uint32_t> e(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) e[static_cast<size_t>(i)] = m.U32(first + 4 * static_cast<uint32_t>(i));
    auto k = [&](int64_t i) { return m.I32(e[static_cast<size_t>(i)] + 600); };
    RuntimeQuickSort(
        e, [&](int64_t p, int64_t mx) { return k(p) <= k(mx); },  // among equal smallest keys the last one wins
        [&](int64_t lo, int64_t i) { return k(i) > k(lo); },      // a. past keys above the pivot's
        [&](int64_t lo, int64_t i) { return k(i) <= k(lo); });    // b. past keys at most the pivot's
    for (int32_t i = 0; i < n; ++i) m.W32(first + 4 * static_cast<uint32_t>(i), e[static_cast<size_t>(i)]);
}
inline ModelledCall ModelLightCandidatesSortByWeight(uint32_t first, int32_t n) {
    ModelMemory m;
    LightCandidatesSortByWeightInto(m, first, n);
    return m.call;
}

// ---------------------------------------------------------------------------
// `actor_lights_gather` (guest 0x14d970) and `actor_lights_gather_cached` (guest 0x14e700).

// The callees whose results the description takes from elsewhere; each writes what it
// writes into the model's memory.
struct GatherCallees {
    // Stands for `checked_member_cast` (guest 0x5bb00) on the level: its world actor.
    std::function<uint32_t(uint32_t level)> checked_member_cast;
    // Stands for the target's virtual slot 45 (table offset 180) called with (1, 0).
    std::function<void(ModelMemory& m, uint32_t target)> slot45;
    // Stand for `mem_cache_get` (guest 0x62c90) and `mem_cache_create_item` (guest 0x14680) on
    // the `MemCache` at 0x3855d0, alignment 8 (creation cost 0): the item's data address.
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot)> cache_get;
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size)> cache_create;
    // Stands for `object_get_by_index` (guest 0x37400): the object in that slot, or 0.
    std::function<uint32_t(int32_t index)> object_get_by_index;
    // Stands for the model M's virtual slot 23 (table offset 92), its line check with (a
    // fresh `CheckResult`, 0, end, start, extent (0, 0, 0), flags 0): non-zero = visible.
    std::function<uint32_t(ModelMemory& m, const Vector3& end, const Vector3& start)> line_check;
    // Stands for `bsp_find_leaf_for_point` (guest 0x10cec0) on M with (result, target.+504,
    // target's location): the zone number, byte +8 of the result.
    std::function<uint8_t(ModelMemory& m, uint32_t target)> leaf_zone;
    // Stands for the target's slot 43 and then the returned object's slot 25 (table offset 100)
    // with (box, target, 0): the box's vectors at +0 and +12.
    std::function<std::array<Vector3, 2>(ModelMemory& m, uint32_t target)> box;
    // `light_candidate_add`'s and `light_record_prepare`'s callees.
    CandidateCallees candidates;
    PrepareCallees prepare;
};

// `args` = the address of the first stack word: A1 scene record, A2 target, then (plain) A3
// extra list, A4 or (cached) two unused words, the sphere S at +16, and (cached) A9 at +32.
inline void ActorLightsGatherInto(ModelMemory& m, uint32_t args, bool cached, const GatherCallees& cb) {
    const uint32_t scene = m.U32(args + 0), target = m.U32(args + 4);
    const uint32_t sphere = args + 16;
    // 1. A null target is the assertion (which does not return); the model ends there.
    if (target == 0) return;
    // 2. The mark of the global memory stack.
    m.W32(0x45fad4, 0x2c2eec);
    m.Copy32(0x45fad8, 0x2c2eec);
    m.Copy32(0x45fadc, 0x2c2ef8);
    // 3.
    m.W32(0x45aa40, scene);
    const uint32_t level = m.U32(scene + 4);
    m.W32(0x45aa3c, level);
    const uint32_t world = cb.checked_member_cast(level);
    m.W32(0x459e10, world);
    m.W32(0x455e00, target);
    const uint32_t own_colour = m.U32(target + 540);
    const uint32_t colour_actor = own_colour != 0 ? own_colour : world;
    m.W32(0x459e0c, colour_actor);
    for (uint32_t i = 0; i < 12; ++i) m.Copy32(0x45fa50 + 4 * i, 0x2c51a8 + 4 * i);
    m.W32(0x45aa1c, 0x45fc70);
    m.Copy32(0x459e08, target + 852);
    // 4.
    if (m.U8(target + 548) == 0) cb.slot45(m, target);
    // 5.
    ActorLightsBaseColourInto(m, scene, target, colour_actor);
    // 6.
    const uint32_t view = m.U32(scene + 0);
    const uint32_t M = m.U32(level + 140);
    if ((m.U8(target + 916) & 1) != 0 || m.I32(target + 544) == -1 || m.U32(M + 292) == 0 ||
        m.I32(m.U32(view + 48) + 2524) != 5 || m.I32(m.U32(view + 24) + 72) != 0)
        return;
    // 7.
    const int32_t D = ActorLightsFadeStep(m, scene);
    const uint32_t frame_key = m.U32(view + 132);
    // 8. The cache item.
    const uint32_t entries = cached ? 16 : 12, entry_size = cached ? 16 : 12;
    // Open reading: `cache_id_for_object`(48, target) is "the target's object index times 256,
    // plus 48"; the model takes the index word as unsigned.
    const uint64_t id = static_cast<uint64_t>(m.U32(target + 4)) * 256u + 48u;
    const uint32_t slot = TakePinnedSlot(m);
    uint32_t item = cb.cache_get(m, id, slot);
    int32_t count = 0;
    bool fresh = false;
    if (item != 0) {
        const int32_t held = m.I32(item + 0);
        int32_t j = 0;
        for (int32_t i = 0; i < held && i <= 15; ++i) {
            const uint32_t from = item + entries + entry_size * static_cast<uint32_t>(i);
            const uint32_t to = item + entries + entry_size * static_cast<uint32_t>(j);
            if (i != j) m.CopyBytes(to, from, entry_size);
            const uint32_t actor = m.U32(to + 0);
            if (actor != 0 && cb.object_get_by_index(m.I32(to + 8)) == actor && (m.U8(actor + 392) & 1) == 0) ++j;
        }
        count = j;
        m.W32(item + 0, static_cast<uint32_t>(j));
    } else {
        item = cb.cache_create(m, id, slot, cached ? 272 : 204);
        fresh = true;
    }
    // 9. The pass.
    const uint32_t stamp = m.U32(0x45fa4c) + 1;
    m.W32(0x45fa4c, stamp);
    m.W32(0x45fa48, 0);
    const bool target_keeps = (m.U8(target + 40) & 1) != 0 ||
                              ((m.U32(target + 392) & 0x200) != 0 && (m.U8(target + 1012) & 0x80) == 0);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t e = item + entries + entry_size * static_cast<uint32_t>(i);
        const uint32_t actor = m.U32(e + 0);
        if (actor == 0) continue;
        if (cached && target_keeps) {
            m.W32(actor + 600, ActorLightsCachedWeightFromEntry(m.F32(e + 12)));
            m.W32(actor + 608, stamp);
            m.W32(actor + 612, m.U8(e + 4));
            const uint32_t n = m.U32(0x45fa48);
            m.W32(0x44dc10 + 4 * n, actor);
            m.W32(0x45fa48, n + 1);
        } else {
            LightCandidateAddInto(m, actor, target, m.U8(e + 4), sphere, cb.candidates);
        }
    }
    // 10. The tree walk.
    if (!(cached && count != 0 && m.U32(args + 32) != 0 && target_keeps))
        LightCandidatesInSphereInto(m, target, M, 0, sphere, cb.candidates);
    // 11. The extra list.
    if (!cached) {
        for (uint32_t node = m.U32(args + 8); node != 0; node = m.U32(node + 16)) {
            if (m.I32(0x45fa48) > 119) break;
            LightCandidateAddInto(m, m.U32(node + 12), target, 255, sphere, cb.candidates);
        }
    }
    // 12.
    LightCandidatesSortByWeightInto(m, 0x44dc10, m.I32(0x45fa48));
    // 13. Choose and fade.
    int32_t c_all = 0, c_bit = 0, threshold = -1;
    const int32_t candidates = m.I32(0x45fa48);
    const int32_t cap = cached ? 8 : (m.U32(target + 776) != 0 ? 8 : 4);
    for (int32_t i = 0; i < candidates; ++i) {
        const uint32_t L = m.U32(0x44dc10 + 4 * static_cast<uint32_t>(i));
        // Judged: "kind 19" is the class test of `actor_is_actor1088_kind19`, which the
        // description of that routine names among this pass's callees ("... by
        // `light_record_prepare`, `light_candidate_add`, `actor_lights_gather` and
        // `actor_lights_gather_cached`"); a byte of 19 of another class is not kind 19.
        const bool kind19 = cb.candidates.is_kind19(L);
        const bool bit = (m.U32(L + 40) & 1) != 0;
        bool add;
        if (kind19) {
            add = true;
        } else if (m.I32(L + 600) < threshold) {
            add = false;
        } else if ((bit ? c_bit : c_all) >= cap) {
            add = false;
        } else if (!bit && (m.U32(L + 940) & 0x200) != 0) {
            add = true;
        } else if (!fresh && ((m.U32(L + 4) ^ frame_key) & 15) != 0) {
            add = (m.U32(L + 612) & 1) != 0;  // the previous result
        } else {
            const Vector3 end = ReadVector3(m, L + 620);
            bool visible = cb.line_check(m, end, ReadVector3(m, target + 620)) != 0;
            if (!visible && !cached && cb.leaf_zone(m, target) == 0) {
                const std::array<Vector3, 2> box = cb.box(m, target);
                for (int xi = 0; xi < 2 && !visible; ++xi)
                    for (int yi = 0; yi < 2 && !visible; ++yi)
                        for (int zi = 0; zi < 2 && !visible; ++zi) {
                            // Each loop takes the vector at +12 first, then the one at +0.
                            const Vector3 corner = {box[1 - xi][0], box[1 - yi][1], box[1 - zi][2]};
                            visible = cb.line_check(m, end, corner) != 0;
                        }
            }
            if (fresh && visible) m.W32(L + 612, 255);
            add = visible;
        }
        if (add) {
            ++c_all;
            if (bit) ++c_bit;
            if (threshold == -1 && !kind19) threshold = m.I32(L + 600) / 8;
            LightRecordAddInto(m, target, L);
            const int64_t v = std::min<int64_t>(static_cast<int64_t>(m.I32(L + 612)) + D, 255);
            m.W32(L + 612, static_cast<uint32_t>(v) | 1u);
        } else {
            int64_t v = static_cast<int64_t>(m.I32(L + 612)) - D;
            v = v < 0 ? 0 : (v & ~int64_t{1});
            m.W32(L + 612, static_cast<uint32_t>(v));
            if (v > 0) LightRecordAddInto(m, target, L);
        }
    }
    // 14. Store the chosen set.
    int32_t stored = 0;
    m.W32(item + 0, 0);
    for (int32_t i = 0; i < candidates && stored <= 15; ++i) {
        const uint32_t L = m.U32(0x44dc10 + 4 * static_cast<uint32_t>(i));
        if (m.I32(L + 612) <= 1) continue;
        const uint32_t e = item + entries + entry_size * static_cast<uint32_t>(stored);
        m.W32(e + 0, L);
        m.W8(e + 4, m.U8(L + 612));
        m.Copy32(e + 8, L + 4);
        if (cached) m.WF32(e + 12, ActorLightsCachedEntryWeight(m.I32(L + 600)));
        ++stored;
        m.W32(item + 0, static_cast<uint32_t>(stored));
    }
    // 15. Prepare and fade the records.
    for (uint32_t p = 0x45fc70; p < m.U32(0x45aa1c); p += 180) {
        if (m.U32(p + 0) == 0) continue;
        LightRecordPrepareInto(m, p, 0, scene, cb.prepare);
        ActorLightsRecordFadeInto(m, p);
    }
}
inline ModelledCall ModelActorLightsGather(uint32_t args, const GatherCallees& callees) {
    ModelMemory m;
    ActorLightsGatherInto(m, args, false, callees);
    return m.call;
}
inline ModelledCall ModelActorLightsGatherCached(uint32_t args, const GatherCallees& callees) {
    ModelMemory m;
    ActorLightsGatherInto(m, args, true, callees);
    return m.call;
}

// ---------------------------------------------------------------------------
// `light_records_export` (guest 0x14f0e0).

struct ExportCallees {
    // Stands for `checked_member_cast` (guest 0x5bb00) on the level: the first actor of its
    // actor list (the world actor).
    std::function<uint32_t(uint32_t level)> checked_member_cast;
    // Stands for the actor's virtual slot 45 (table offset 180) called with (1, 0): what it
    // writes, into the model's memory (its description lies with the actor's classes).
    std::function<void(ModelMemory& m, uint32_t actor)> slot45;
};

// Seven stack words: A1 entry array, A2 maximum count, A3 colour output, A4 mode, A5 (not
// read), A6 actor, A7 scene record; eax = the number of entries written.
inline ModelledCall ModelLightRecordsExport(uint32_t entries, int32_t max_count, uint32_t colour_out, uint32_t mode,
                                            uint32_t actor, uint32_t scene, const ExportCallees& cb) {
    ModelMemory m;
    uint32_t count = 0;
    if (mode == 0) {
        // 1.
        m.W32(0x45aa40, scene);
        const uint32_t level = m.U32(scene + 4);
        m.W32(0x45aa3c, level);
        const uint32_t world = cb.checked_member_cast(level);
        m.W32(0x459e10, world);
        const uint32_t own_colour = m.U32(actor + 540);
        const uint32_t colour_actor = own_colour != 0 ? own_colour : world;
        m.W32(0x459e0c, colour_actor);
        for (uint32_t i = 0; i < 12; ++i) m.Copy32(0x45fa50 + 4 * i, 0x2c51a8 + 4 * i);
        m.Copy32(0x459e08, actor + 852);
        // 2.
        if (m.U8(actor + 548) == 0) cb.slot45(m, actor);
        // 3. G.
        const double g = ActorGlow(m, scene, actor);
        // 4. `color_bytes_to_floats` stores c0, c1, c2 (and c3) as f32 in its output; G is
        // added to the stored values.
        const double k = m.D32(0x246a80);
        const float c0 = F32(IntD(m.U8(colour_actor + 1218)) * k);
        const float c1 = F32(IntD(m.U8(colour_actor + 1217)) * k);
        const float c2 = F32(IntD(m.U8(colour_actor + 1216)) * k);
        m.WF32(0x46b070, F32(static_cast<double>(c0) + g));
        m.WF32(0x46b074, F32(static_cast<double>(c1) + g));
        m.WF32(0x46b078, F32(static_cast<double>(c2) + g));
        m.WF32(0x46b07c, 0.0f);
    } else if (!(m.U32(0x45aa1c) < 0x45fc71u || max_count <= 0)) {
        for (uint32_t r = 0x45fc70;; r += 180) {
            const uint32_t kind = m.U32(r + 4), light = m.U32(r + 0);
            if (!(kind == 3 || light == 0)) {
                const uint32_t e = entries + 52 * count;
                m.W32(e + 0, light);
                for (uint32_t i = 0; i < 3; ++i) m.Copy32(e + 4 + 4 * i, r + 8 + 4 * i);
                for (uint32_t i = 0; i < 3; ++i) m.Copy32(e + 16 + 4 * i, r + 140 + 4 * i);
                m.Copy32(e + 28, r + 20);
                m.W32(e + 32, 0);
                m.WF32(e + 36, F32(m.D32(0x23d298) / m.D32(r + 20)));
                m.W32(e + 40, 0);
                const bool zero_flag = kind != 1 && m.U32(0x45aa20) == 0 && m.U8(light + 1000) == 1;
                m.W32(e + 44, zero_flag ? 0u : 1u);
                m.W32(e + 48, kind == 2 ? 1u : 0u);
                ++count;
            }
            if (!(r + 180 < m.U32(0x45aa1c)) || AsI32(count) >= max_count) break;
        }
    }
    // Final step.
    for (uint32_t i = 0; i < 4; ++i) m.Copy32(colour_out + 4 * i, 0x46b070 + 4 * i);
    m.call.eax = count;
    return m.call;
}

// ---------------------------------------------------------------------------
// Actor frames.

// Stands for `coords48_rotate_yaw_pitch_roll` (guest 0x1c4a0) and
// `coords48_unrotate_roll_pitch_yaw` (guest 0x1c7f0): the frame turned in place by the
// rotation at the address (yaw, pitch, roll through the sine table, or their inverse); their
// descriptions give the order of the turns, not the arithmetic, so the test gives the frame
// its fake leaves.
using FrameTurn = std::function<Frame48(const Frame48& frame, uint32_t rotation)>;
// The scale step of either frame (`coords48_apply_axis` at guest 0x51fa0 on the way in,
// `frame_from_axis_switch` at guest 0x6e090 on the way back) with the ScaleRecord {s, s, s,
// 0.0, axis byte 0}; by default the models of those callees in this folder, which give their
// axes only: a test that links the real translations passes them here.
using FrameScale = std::function<Frame48(const Frame48& frame, float s)>;
inline Frame48 ModelApplyAxisScale(const Frame48& f, float s) { return Coords48ApplyAxis(f, {s, s, s}); }
inline Frame48 ModelAxisSwitchScale(const Frame48& f, float s) { return FrameFromAxisSwitch(f, {s, s, s}); }

// `actor_world_to_local_frame` (guest 0x14f630): stdcall (out, actor); eax = out. The frame F
// and the scale record are locals of the routine's frame; only the copy to out is a write.
inline ModelledCall ModelActorWorldToLocalFrame(uint32_t out, uint32_t actor, const FrameTurn& rotate_yaw_pitch_roll,
                                                const FrameScale& apply_axis = ModelApplyAxisScale) {
    ModelMemory m;
    Frame48 f = ReadFrame48(m, 0x2c51a8);
    for (int c = 0; c < 3; ++c) f[c] = F32(static_cast<double>(f[c]) - m.D32(actor + 620 + 4 * c));
    f = rotate_yaw_pitch_roll(f, actor + 632);
    const float s = m.F32(actor + 824);
    f = apply_axis(f, s);
    for (int c = 0; c < 3; ++c) f[c] = F32(static_cast<double>(f[c]) + m.D32(actor + 840 + 4 * c));
    WriteFrame48(m, out, f);
    m.call.eax = out;
    return m.call;
}

// `actor_local_to_world_frame` (guest 0x14f760): stdcall (out, actor); eax = out.
inline ModelledCall ModelActorLocalToWorldFrame(uint32_t out, uint32_t actor, const FrameTurn& unrotate_roll_pitch_yaw,
                                                const FrameScale& axis_switch = ModelAxisSwitchScale) {
    ModelMemory m;
    Frame48 f = ReadFrame48(m, 0x2c51a8);
    for (int c = 0; c < 3; ++c) f[c] = F32(static_cast<double>(f[c]) - m.D32(actor + 840 + 4 * c));
    const float s = m.F32(actor + 824);
    f = axis_switch(f, s);
    f = unrotate_roll_pitch_yaw(f, actor + 632);
    for (int c = 0; c < 3; ++c) f[c] = F32(static_cast<double>(f[c]) + m.D32(actor + 620 + 4 * c));
    WriteFrame48(m, out, f);
    m.call.eax = out;
    return m.call;
}

}  // namespace models

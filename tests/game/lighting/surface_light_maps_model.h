// Models of the surface light-map routines, written from their descriptions:
// `palette_rows_blend`, and `light_map_build` and `light_map_build_dynamic` with the
// per-source routines they call (`light_record_add`, `light_record_prepare`,
// `visibility_mask_expand`, the light-fill members, `palette_rows_blend`) modelled too.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "light_fills_model.h"
#include "light_records_model.h"
#include "lighting_model_common.h"

namespace models {

// `palette_rows_blend` (guest 0x1478d0): cdecl (`LightMapRecord`, mode, counter start n,
// `LightRecord`, addend buffer A, output buffer O). The 1,024-byte row buffer lies in the
// routine's own frame and is not modelled.
inline void PaletteRowsBlendInto(ModelMemory& m, uint32_t light_map, uint32_t mode, uint32_t counter, uint32_t record,
                                 uint32_t addend, uint32_t output) {
    const int32_t x0 = m.I32(record + 84), x1 = m.I32(record + 88), y0 = m.I32(record + 92), y1 = m.I32(record + 96);
    // 1.
    const uint32_t w = static_cast<uint32_t>(x1) - static_cast<uint32_t>(x0);
    m.W32(0x46b088, w);
    if (AsI32(w) <= 0) return;
    // 2.
    const uint32_t mode_byte = mode & 0xFF;
    const bool modulate = mode_byte == 1 || mode_byte == 2 || mode_byte == 3;
    uint32_t table = 0, scale = 0, offset = 0;
    if (mode_byte == 1) table = 0x46c498, scale = 0x23d09c, offset = 0x24d1c8;
    if (mode_byte == 2) table = 0x46c498, scale = 0x247548, offset = 0x23d29c;
    if (mode_byte == 3) table = 0x46c098, scale = 0x2501a0, offset = 0x2520a0;
    const uint32_t palette = m.U32(record + 172);
    uint32_t n = counter;
    const uint32_t texels_per_row = m.U32(light_map + 48), intensity_pitch = m.U32(light_map + 56);
    std::map<int32_t, uint8_t> row_buffer;  // indexed by the absolute column
    // 3.
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t intensity = m.U32(record + 40) + static_cast<uint32_t>(y) * intensity_pitch;
        const uint32_t addend_row = addend + 4u * static_cast<uint32_t>(y) * texels_per_row;
        const uint32_t output_row = output + 4u * static_cast<uint32_t>(y) * texels_per_row;
        if (modulate) {
            for (int32_t x = x0; x < x1; ++x) {
                const double t = m.D32(table + 4 * (n & 0xFF));
                const float v = F32((t * m.D32(scale) + m.D32(offset)) * IntD(m.U8(intensity + static_cast<uint32_t>(x))));
                const uint32_t k = RoundToInt32(static_cast<double>(v) - m.D32(0x297a4c));
                row_buffer[x] = static_cast<uint8_t>(k);
                ++n;
            }
        }
        for (int32_t x = x0; x < x1; ++x) {
            const uint32_t level = modulate ? row_buffer[x] : m.U8(intensity + static_cast<uint32_t>(x));
            const uint32_t c = m.U32(palette + 4 * level);
            const uint32_t sum = c + m.U32(addend_row + 4u * static_cast<uint32_t>(x));
            const uint32_t h = sum & 0x80808080u;
            m.W32(output_row + 4u * static_cast<uint32_t>(x), h == 0 ? sum : (sum & 0x7f7f7f7fu) | (h - (h >> 7)));
        }
    }
}
inline ModelledCall ModelPaletteRowsBlend(uint32_t light_map, uint32_t mode, uint32_t counter, uint32_t record,
                                          uint32_t addend, uint32_t output) {
    ModelMemory m;
    PaletteRowsBlendInto(m, light_map, mode, counter, record, addend, output);
    return m.call;
}

// ---------------------------------------------------------------------------
// `visibility_mask_expand` (guest 0x146ba0): stdcall (`LightMapRecord`, mask or 0, buffer).
// It has no float arithmetic; the light-map models use it.
inline void VisibilityMaskExpandInto(ModelMemory& m, uint32_t light_map, uint32_t mask, uint32_t buffer) {
    const uint32_t total = 8u * m.U32(0x45aa34);
    if (mask == 0) {
        m.Fill(buffer, 0x7F, total);
        return;
    }
    // 1.
    m.Fill(buffer, 0, total);
    // 2. Row pointers; a row is 8·S bytes.
    uint32_t prev = buffer, cur = buffer, next = buffer + 8u * m.U32(0x45aa38);
    auto add = [&](uint32_t at, uint32_t v) { m.W32(at, m.U32(at) + v); };
    // 3. Rows, H read from the record for every row, S for every byte.
    for (int32_t r = 0; r < m.I32(light_map + 60); ++r) {
        const uint32_t first = m.U8(mask);
        uint32_t w = first << 10;
        if (first & 1) w |= 0x300;
        for (int32_t k = 0; k < m.I32(0x45aa38); ++k) {
            const uint32_t old = w;
            const bool last = !(k < m.I32(0x45aa38) - 1);
            const uint32_t incoming = !last ? static_cast<uint32_t>(m.U8(mask + static_cast<uint32_t>(k) + 1)) << 10
                                            : ((old >> 17) & 1 ? 0xC00u : 0u);
            w = (w >> 8) + incoming;
            const uint32_t e1 = 0x459e18 + 16 * (w & 0x7F), e2 = 0x459e18 + 16 * ((w >> 4) & 0x7F);
            add(prev, m.U32(e1 + 0));
            add(cur, m.U32(e1 + 4));
            add(next, m.U32(e1 + 8));
            add(prev + 4, m.U32(e2 + 0));
            add(cur + 4, m.U32(e2 + 4));
            add(next + 4, m.U32(e2 + 8));
            prev += 8;
            cur += 8;
            next += 8;
        }
        const uint32_t row = 8u * m.U32(0x45aa38);
        mask += m.U32(0x45aa38);
        if (r == 0) prev -= row;
        if (r == m.I32(light_map + 60) - 2) next -= row;
    }
}
inline ModelledCall ModelVisibilityMaskExpand(uint32_t light_map, uint32_t mask, uint32_t buffer) {
    ModelMemory m;
    VisibilityMaskExpandInto(m, light_map, mask, buffer);
    return m.call;
}

// ---------------------------------------------------------------------------
// `light_map_build` (guest 0x14bc10) and `light_map_build_dynamic` (guest 0x14cb10).

// The callees whose results the descriptions take from elsewhere. Each writes what it
// writes into the model's memory (a test that checks those bytes gives them there).
struct LightMapBuildCallees {
    // Stands for `checked_member_cast` (guest 0x5bb00) on the level: its world actor.
    std::function<uint32_t(uint32_t level)> checked_member_cast;
    // Stands for virtual slot 3 (table offset 12) of the level's filter object, this-call
    // with the surface index: eax.
    std::function<uint32_t(ModelMemory& m, uint32_t filter, uint32_t surface_index)> filter_slot3;
    // Stands for `mem_stack_alloc_chunk` (guest 0x2f5b0), this-call on a `MemStack` with the
    // minimum size: a new top chunk, its top and end set to its data.
    std::function<void(ModelMemory& m, uint32_t stack, uint32_t size)> mem_stack_alloc_chunk;
    // Stands for `mem_stack_release_to` (guest 0x2f560), this-call on a `MemStack` with a
    // chunk of it.
    std::function<void(ModelMemory& m, uint32_t stack, uint32_t chunk)> mem_stack_release_to;
    // Stand for `mem_cache_get` (guest 0x62c90) and `mem_cache_create_item` (guest 0x14680)
    // on the `MemCache` at 0x3855d0, alignment 8: the item's data address (0: not cached).
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot)> cache_get;
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size, uint32_t cost)> cache_create;
    // The callees of `light_record_prepare` and of the light-fill members.
    PrepareCallees prepare;
    FillCallees fills;
    // Where a test stands in for the per-source routines of other units (`light_record_add`,
    // `light_record_prepare`, the light-fill member at the record's +128), what its stand-ins
    // write; left empty, the models of those routines run.
    std::function<uint32_t(ModelMemory& m, uint32_t receiver, uint32_t light)> record_add;
    std::function<void(ModelMemory& m, uint32_t record, uint32_t light_map, uint32_t scene)> record_prepare;
    std::function<void(ModelMemory& m, const LightFillArgs& args)> fill;
};
inline uint32_t BuildRecordAdd(ModelMemory& m, const LightMapBuildCallees& cb, uint32_t receiver, uint32_t light) {
    return cb.record_add ? cb.record_add(m, receiver, light) : LightRecordAddInto(m, receiver, light);
}
inline void BuildRecordPrepare(ModelMemory& m, const LightMapBuildCallees& cb, uint32_t record, uint32_t light_map,
                               uint32_t scene) {
    if (cb.record_prepare)
        cb.record_prepare(m, record, light_map, scene);
    else
        LightRecordPrepareInto(m, record, light_map, scene, cb.prepare);
}

// Step 6b of the owner path: whether a leaf actor lies in front of the surface, d =
// Zy·(a.y − Oy) + (Zz·(a.z − Oz) + Zx·(a.x − Ox)) in double above the f32 at 0x22a038 (ordered,
// strict), O and Z the origin and Z axis of the frame copy at `frame` (0x45fa50).
inline bool LightMapSourceInFront(const ModelMemory& m, uint32_t frame, uint32_t actor) {
    const double ox = m.D32(frame + 0), oy = m.D32(frame + 4), oz = m.D32(frame + 8);
    const double zx = m.D32(frame + 36), zy = m.D32(frame + 40), zz = m.D32(frame + 44);
    const double ax = m.D32(actor + 620), ay = m.D32(actor + 624), az = m.D32(actor + 628);
    const double d = zy * (ay - oy) + (zz * (az - oz) + zx * (ax - ox));
    return d > m.D32(0x22a038);
}

// Step 8's base colour from the colour actor's u32 +1216 C, K the f32 at 0x246a80:
// 0x46b070 = f32(byte 2 · K), 0x46b074 = f32(byte 1 · K), 0x46b078 = f32(byte 0 · K),
// 0x46b07c = f32(byte 3 · K).
inline void LightMapBaseColourInto(ModelMemory& m, uint32_t colour_actor) {
    const uint32_t c = m.U32(colour_actor + 1216);
    const double k = m.D32(0x246a80);
    m.WF32(0x46b070, F32(IntD((c >> 16) & 0xFF) * k));
    m.WF32(0x46b074, F32(IntD((c >> 8) & 0xFF) * k));
    m.WF32(0x46b078, F32(IntD(c & 0xFF) * k));
    m.WF32(0x46b07c, F32(IntD(c >> 24) * k));
}
// The texels it fills: C' = C with byte 3 set to 0x7F.
inline uint32_t LightMapBaseTexel(uint32_t colour) { return (colour & 0x00FFFFFFu) | 0x7F000000u; }

// Push n bytes on a `MemStack` (8-byte alignment), refilling through `mem_stack_alloc_chunk`.
inline uint32_t MemStackPush8(ModelMemory& m, uint32_t stack, uint32_t n, const LightMapBuildCallees& cb) {
    uint32_t start = (m.U32(stack) + 7) & ~7u;
    m.W32(stack, start + n);
    if (m.U32(stack) > m.U32(stack + 4)) {
        cb.mem_stack_alloc_chunk(m, stack, n + 8);
        start = (m.U32(stack) + 7) & ~7u;
        m.W32(stack, start + n);
    }
    return start;
}
// A mark of the global `MemStack` (guest 0x2c2eec: top +0, top chunk +12) and the release.
struct GlobalStackMark {
    uint32_t top, chunk;
};
inline GlobalStackMark MarkGlobalStack(const ModelMemory& m) { return {m.U32(0x2c2eec), m.U32(0x2c2ef8)}; }
inline void ReleaseGlobalStack(ModelMemory& m, const GlobalStackMark& mark, const LightMapBuildCallees& cb) {
    if (m.U32(0x2c2ef8) != mark.chunk) cb.mem_stack_release_to(m, 0x2c2eec, mark.chunk);
    m.W32(0x2c2eec, mark.top);
}
// `ceil_log2` (guest 0x2f780): the smallest n with 2^n at least the value (0 for 0 and 1).
inline uint32_t CeilLog2(uint32_t v) {
    uint32_t n = 0;
    while (n < 32 && (uint64_t{1} << n) < v) ++n;
    return n;
}

// `args` = the address of the first of the ten stack words ([esp+4] at entry).
inline void LightMapBuildInto(ModelMemory& m, uint32_t args, bool dynamic, const LightMapBuildCallees& cb) {
    const uint32_t scene = m.U32(args + 0), frame_arg = m.U32(args + 120), request = m.U32(args + 124);
    const uint32_t record_word = m.U32(args + 128), zero_word = m.U32(args + 132), flags = m.U32(args + 136),
                   on_stack = m.U32(args + 140);
    const uint32_t lm1 = 0x45fae0, lm2 = 0x45fb78;
    // 1. Reset.
    m.W32(lm1 + 92, m.U32(lm1 + 92) & ~0x10u);
    m.W32(lm1 + 64, 1);
    m.W32(lm1 + 36, 1);
    m.W32(lm1 + 96, 0x45fc10);
    m.W32(lm1 + 88, 0);
    m.W16(lm1 + 144, 0);
    m.W32(0x45fc10, 0);
    m.W32(lm2 + 64, 1);
    m.W32(lm2 + 36, 1);
    m.W32(lm2 + 92, m.U32(lm2 + 92) & ~0x10u);
    m.W32(lm2 + 96, 0x45fc40);
    m.W32(lm2 + 88, 0);
    m.W32(0x45fc40, 0);
    const uint32_t level = m.U32(scene + 4);
    m.W32(0x45aa40, scene);
    m.W32(0x45aa3c, level);
    // 2. Surface.
    const uint32_t surface_index = m.U32(request + 4);
    const uint32_t level_model = m.U32(level + 140);
    const uint32_t surface = m.U32(level_model + 152) + 64u * surface_index;
    const uint32_t entry_index = m.U32(surface + 24);
    m.W32(0x459e10, cb.checked_member_cast(level));
    m.W32(0x459e0c, 0);
    m.W32(0x455dfc, 0);
    // 3. Owner and model.
    const uint32_t filter = m.U32(level + 240);
    uint32_t owner = 0;
    if (filter != 0 && cb.filter_slot3(m, filter, surface_index) != 0) owner = m.U32(surface + 36);
    const uint32_t model = owner != 0 ? m.U32(owner + 820) : level_model;
    const uint32_t entry = m.U32(model + 240) + 40u * entry_index;
    const uint32_t W = m.U32(entry + 28), H = m.U32(entry + 32);
    // 4. Colour actor.
    const uint32_t colour_actor = m.U32(request + 52);
    m.W32(0x459e0c, colour_actor);
    const uint32_t colour_byte = colour_actor != 0 ? m.U8(colour_actor + 548) : 0xFF;
    // 5. Source array, frame, sizes.
    m.W32(0x45aa1c, 0x45fc70);
    m.W32(0x45aa2c, 0);
    m.W32(0x45aa28, 0);
    m.W32(0x45aa24, 0);
    m.W32(0x45aa20, 0);
    for (uint32_t i = 0; i < 12; ++i) m.Copy32(0x45fa50 + 4 * i, frame_arg + 4 * i);
    const uint32_t S = static_cast<uint32_t>(AsI32(W + 7) >> 3);
    m.W32(0x45aa38, S);
    m.W32(0x45aa34, S * H);
    m.W32(0x45aa30, 8 * S - W);
    // 6. Collect the sources.
    const bool owner_path = owner != 0 && (m.U8(owner + 1228) & 0x10) != 0;
    if (owner_path) {
        const uint32_t group = m.U32(owner + 1012) & 1;
        const int32_t leaf = m.I32(owner + 544);
        if (!(leaf == -1 || m.U32(level_model + 292) == 0)) {
            // b. The leaf's actors in front of the surface.
            const int32_t run = m.I32(m.U32(level_model + 288) + 20u * static_cast<uint32_t>(leaf) + 4);
            if (run != -1) {
                for (uint32_t j = static_cast<uint32_t>(run);; ++j) {
                    const uint32_t a = m.U32(m.U32(level_model + 300) + 4 * j);
                    if (a == 0) break;
                    if (LightMapSourceInFront(m, 0x45fa50, a) && (m.U32(a + 1012) & 1) == group) BuildRecordAdd(m, cb, 0, a);
                }
            }
            // c. The extra sources.
            for (uint32_t node = m.U32(request + 72); node != 0; node = m.U32(node + 4)) {
                const uint32_t a = m.U32(node + 0);
                if ((m.U32(a + 1012) & 1) == group) BuildRecordAdd(m, cb, owner, a);
            }
            // f. (dynamic) The marked sources.
            if (dynamic) {
                for (uint32_t node = m.U32(request + 64); node != 0; node = m.U32(node + 4)) {
                    const uint32_t end = m.U32(0x45aa1c);
                    if (end > 0x46b06fu) break;
                    const uint32_t a = m.U32(node + 0);
                    uint32_t r = 0x45fc70;
                    while (r < end && m.U32(r + 0) != a) r += 180;
                    m.W32(r + 52, 1);
                    if (r >= end) {
                        m.W32(r + 0, a);
                        m.W32(r + 4, 3);
                        m.W32(0x45aa1c, end + 180);
                    }
                }
            }
        }
    } else {
        // d. The entry's sources with their masks.
        uint32_t mask = m.U32(model + 252) + m.U32(entry + 0);
        const int32_t first = m.I32(entry + 4);
        if (first != -1) {
            for (uint32_t j = 0;; ++j) {
                const uint32_t a = m.U32(m.U32(model + 300) + 4 * (static_cast<uint32_t>(first) + j));
                if (a == 0) break;
                if (BuildRecordAdd(m, cb, 0, a) != 0) m.W32(m.U32(0x45aa1c) - 180 + 44, mask);
                mask += m.U32(0x45aa34);
            }
        }
        // e.
        for (uint32_t node = m.U32(request + 72); node != 0; node = m.U32(node + 4)) BuildRecordAdd(m, cb, 0, m.U32(node + 0));
    }
    // 7. Sizes and id.
    if (!dynamic) m.W32(zero_word, 0);
    const uint32_t ubits = CeilLog2(W) & 0xFF, vbits = CeilLog2(H) & 0xFF;
    m.W8(0x45fc1c, static_cast<uint8_t>(ubits));
    m.W8(0x45fc1d, static_cast<uint8_t>(vbits));
    const uint32_t row_length = 1u << (ubits & 31), row_count = 1u << (vbits & 31);
    m.W32(0x45fc14, row_length);
    m.W32(0x45fc18, row_count);
    m.Copy32(lm1 + 20, entry + 8);
    m.Copy32(lm1 + 24, entry + 12);
    m.Copy32(lm1 + 28, entry + 16);
    m.Copy32(lm1 + 40, entry + 20);
    m.Copy32(lm1 + 44, entry + 24);
    m.W32(lm1 + 56, W);
    m.W32(lm1 + 48, row_length);
    m.W32(lm1 + 60, H);
    m.W32(lm1 + 52, row_count);
    const uint32_t model_index = m.U32(model + 4);
    auto surface_id = [&](uint32_t kind) { return (entry_index * 256u + colour_byte) * 256u + kind; };
    m.W32(lm1 + 4, surface_id(0x18));
    m.W32(lm1 + 8, model_index);
    // 8-9. The base colour buffer and the kind-0 sources (`light_map_build` only).
    uint32_t base = 0;
    auto fill_call = [&](uint32_t record, uint32_t visibility, uint32_t intensity) {
        const LightFillArgs fill_args{lm1, record, visibility, intensity, flags, 0};
        if (cb.fill)
            cb.fill(m, fill_args);
        else
            LightFillByAddressInto(m, m.U32(record + 128), fill_args, cb.fills);
    };
    auto blend = [&](uint32_t record, uint32_t texels) {
        PaletteRowsBlendInto(m, lm1, m.U8(m.U32(record + 0) + 1001), 0, record, texels, texels);
    };
    if (!dynamic) {
        const uint32_t n = row_length * H;
        base = MemStackPush8(m, 0x44dbf0, (4 * n + 32) * 4, cb);
        m.W32(0x45aa20, 1);
        if (owner_path) {
            m.Copy32(base + 0, owner + 544);
            for (uint32_t i = 0; i < 3; ++i) m.Copy32(base + 4 + 4 * i, owner + 620 + 4 * i);
            for (uint32_t i = 0; i < 3; ++i) m.Copy32(base + 16 + 4 * i, owner + 632 + 4 * i);
        }
        m.W32(lm1 + 32, base + 28);
        m.W32(base + 28, 0xFFFFFFFFu);
        const uint32_t colour = m.U32(colour_actor + 1216);
        LightMapBaseColourInto(m, colour_actor);
        for (int32_t r = 0; r < AsI32(H); ++r)
            for (int32_t c = 0; c < AsI32(W); ++c)
                m.W32(base + 32 + 4 * (static_cast<uint32_t>(r) * row_length + static_cast<uint32_t>(c)), LightMapBaseTexel(colour));
        const GlobalStackMark mark = MarkGlobalStack(m);
        for (uint32_t R = 0x45fc70; R < m.U32(0x45aa1c); R += 180) {
            if (m.U32(R + 4) != 0 || m.U32(R + 0) == 0) continue;
            BuildRecordPrepare(m, cb, R, lm1, scene);
            const uint32_t V = MemStackPush8(m, 0x2c2eec, 8 * S * H, cb);
            VisibilityMaskExpandInto(m, lm1, m.U32(R + 44), V);
            const uint32_t I = MemStackPush8(m, 0x2c2eec, W * H, cb);
            m.W32(R + 40, I);
            fill_call(R, V, I);
            blend(R, base + 32);
            m.W32(R + 48, V);
            ReleaseGlobalStack(m, mark, cb);
        }
    }
    // 10. The layer.
    uint32_t data = dynamic ? 0 : base + 32;
    bool build_layer = !(m.U32(0x45aa28) == 0 && m.U32(0x45aa24) == 0);
    if (build_layer) {
        m.W32(lm1 + 4, surface_id(0x31));
        m.W32(lm1 + 8, model_index);
        uint32_t header = 0;
        if (on_stack != 0) {
            header = MemStackPush8(m, 0x2c2eec, (row_length * row_count + 1) * 4, cb);
            data = header + 4;
        } else {
            const uint64_t id = static_cast<uint64_t>(model_index) << 32 | surface_id(0x31);
            const uint32_t slot = TakePinnedSlot(m);
            uint32_t p = cb.cache_get(m, id, slot);
            const uint32_t view = m.U32(scene + 0);
            const double T = view != 0 ? m.F64(view + 200) : m.F64(0x2311d0);
            if (p != 0 && T == m.F64(p)) {
                m.WF64(p, T);
                m.W32(lm1 + 32, p + 8);
                data = p + 12;
                build_layer = false;
            } else {
                if (p == 0) p = cb.cache_create(m, id, slot, row_length * H * 4 + 12, row_length * (row_count - H));
                m.WF64(p, T);
                header = p + 8;
                data = p + 12;
            }
        }
        if (build_layer) {
            // c. The header word and the texels before the sources.
            m.W32(lm1 + 32, header);
            m.W32(header, 0xFFFFFFFFu);
            for (int32_t r = 0; r < AsI32(H); ++r) {
                const uint32_t row = 4 * static_cast<uint32_t>(r) * row_length;
                if (dynamic)
                    m.Fill(data + row, 0, W * 4);
                else
                    m.CopyBytes(data + row, base + 32 + row, W * 4);
            }
            // 11. Kind-1 and kind-2 sources.
            const GlobalStackMark mark = MarkGlobalStack(m);
            m.W32(lm1 + 92, m.U32(lm1 + 92) | 0x10);
            for (uint32_t R = 0x45fc70; R < m.U32(0x45aa1c); R += 180) {
                const uint32_t kind = m.U32(R + 4), A = m.U32(R + 0);
                if (!(kind == 1 || kind == 2) || A == 0) continue;
                BuildRecordPrepare(m, cb, R, lm1, scene);
                auto source_id = [&](uint32_t kind_id) {
                    return static_cast<uint64_t>(m.U32(A + 4)) << 32 | (surface_index * 65536u + kind_id);
                };
                if (kind == 2) {
                    const uint32_t V = MemStackPush8(m, 0x2c2eec, 8 * S * H, cb);
                    m.Fill(V, 0x7F, 8 * S * H);
                    const uint32_t I = MemStackPush8(m, 0x2c2eec, W * H, cb);
                    m.W32(R + 40, I);
                    fill_call(R, V, I);
                    m.W32(R + 48, V);
                } else if (m.U32(R + 132) != 0) {
                    const uint32_t slot = TakePinnedSlot(m);
                    uint32_t V = cb.cache_get(m, source_id(0x15), slot);
                    if (V == 0) {
                        V = cb.cache_create(m, source_id(0x15), slot, 8 * S * H, 0);
                        VisibilityMaskExpandInto(m, lm1, m.U32(R + 44), V);
                    }
                    const uint32_t I = MemStackPush8(m, 0x2c2eec, W * H, cb);
                    m.W32(R + 40, I);
                    fill_call(R, V, I);
                    m.W32(R + 48, V);
                } else {
                    const uint32_t slot = TakePinnedSlot(m);
                    m.W32(R + 40, cb.cache_get(m, source_id(0x16), slot));
                    if (!(m.U32(R + 40) != 0 && (m.U8(A + 392) & 0x8) == 0)) {
                        const uint32_t V = MemStackPush8(m, 0x2c2eec, 8 * S * H, cb);
                        VisibilityMaskExpandInto(m, lm1, m.U32(R + 44), V);
                        if (m.U32(R + 40) == 0) m.W32(R + 40, cb.cache_create(m, source_id(0x16), slot, (H + 1) * W + 1, 0));
                        fill_call(R, V, m.U32(R + 40));
                        m.W32(R + 48, V);
                    }
                }
                // e.
                blend(R, data);
                ReleaseGlobalStack(m, mark, cb);
            }
        }
    }
    // 12. Publish.
    m.W32(0x45fc10, data);
    const uint32_t q = m.U32(record_word);
    if (q != 0) {
        m.W32(lm1 + 96, m.U32(q + 96));
        m.CopyBytes(q, lm1, 152);
        const uint32_t buffer = m.U32(q + 96);
        m.W32(buffer + 0, data);
        m.Copy32(buffer + 4, 0x45fc14);
        m.Copy32(buffer + 8, 0x45fc18);
        m.Copy32(buffer + 12, 0x45fc1c);
        m.Fill(0x45fae0, 0, 152);
        m.Fill(0x45fc10, 0, 48);
    } else {
        m.W32(record_word, 0x45fae0);
    }
}
inline ModelledCall ModelLightMapBuild(uint32_t args, const LightMapBuildCallees& callees) {
    ModelMemory m;
    LightMapBuildInto(m, args, false, callees);
    return m.call;
}
inline ModelledCall ModelLightMapBuildDynamic(uint32_t args, const LightMapBuildCallees& callees) {
    ModelMemory m;
    LightMapBuildInto(m, args, true, callees);
    return m.call;
}

}  // namespace models

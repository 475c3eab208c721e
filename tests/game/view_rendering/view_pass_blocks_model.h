// Models of the float routines of view_pass_blocks.cpp written from their descriptions alone:
// finding or adding a child view frame, the polygon row scan, the sphere-against-planes test,
// the visible-actor records of a BSP leaf, and building and clipping a model node's polygon.
#pragma once
#include "frames_trees_coords48_transform_frame_model.h"
#include "render_poly_clip_plane_v52_model.h"
#include "scene_frame_compute_projection_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"
#include "view_project_point_model.h"

namespace models::frames_trees {

// ---- view_frame_find_or_add_child (guest 0x15a940) ----

struct FindOrAddChildInputs {
    CalleeEffectsFn effects;  // row_span_table_merge, row_span_table_construct
    AllocChunkFn alloc_chunk;      // mem_stack_alloc_chunk on the view memory stack
};

// Stack (parent, area table, level, key word, zone word, word for +32, clip plane, opening's
// frame, screen rectangle or 0), ret 36; ecx not read; eax = the child frame.
inline ModelledRun ModelViewFrameFindOrAddChild(uint32_t parent, uint32_t area, uint32_t level, uint32_t key,
                                                uint32_t zone, uint32_t word, uint32_t plane, uint32_t frame,
                                                uint32_t rect, const FindOrAddChildInputs& in) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    auto call = [&](ModelledCallee c) { vr::Call(m, calls, in.effects, std::move(c)); };
    const bool tables = m.U32(0x4753d4) == 0;
    // The factors of a rectangle for frame f, in the order left, right, top, bottom: the
    // offset of the field they go to and the value.
    auto factors = [&](uint32_t f) {
        const double c200 = m.F32(f + 200), c204 = m.F32(f + 204), c232 = m.F32(f + 232);
        const std::array<std::pair<uint32_t, double>, 4> v{{
            {236, (static_cast<double>(m.F32(rect)) - c200) * -c232},
            {244, (static_cast<double>(m.F32(rect + 8)) - c200) * c232},
            {240, (static_cast<double>(m.F32(rect + 4)) - c204) * -c232},
            {248, (static_cast<double>(m.F32(rect + 12)) - c204) * c232},
        }};
        return v;
    };
    for (uint32_t c = m.U32(parent + 16); c != 0; c = m.U32(c + 12)) {
        bool match = m.U32(c + 4) == level && m.U32(c + 20) == key && m.U32(c + 8) == parent;
        for (uint32_t k = 0; k < 4 && match; ++k) match = m.F32(c + 36 + 4 * k) == m.F32(plane + 4 * k);
        match = match && m.U32(c + 24) == zone;
        if (!match) continue;
        if (tables) call({"row_span_table_merge 0x162e00", m.U32(c + 148), {area}});
        if (rect != 0) {
            for (const auto& [off, value] : factors(c)) {
                // Open reading: "the larger of the stored value and the new one (an unordered
                // comparison keeps the new one)": the stored f32 stays only when it is greater
                // than the new value; on a tie the new value is stored.
                const double stored = m.F32(c + off);
                m.PutF32(c + off, static_cast<float>(stored > value ? stored : value));
            }
        }
        run.eax = c;
        return run;
    }
    const uint32_t n = ModelStackPush(m, calls, 0x44dc00, 364, 8, 372, in.alloc_chunk);
    if (tables) m.PutU32(n + 148, ModelStackPush(m, calls, 0x44dc00, 32, 8, 40, in.alloc_chunk));
    m.PutU32(n, m.U32(parent));
    m.PutU32(n + 4, level);
    m.PutU32(n + 24, zone);
    m.PutU32(n + 20, key);
    m.PutU32(n + 32, word);
    m.PutU32(n + 28, m.U32(parent + 28) + 1);
    for (uint32_t k = 0; k < 4; ++k) m.PutU32(n + 36 + 4 * k, m.U32(plane + 4 * k));
    for (uint32_t k = 0; k < 12; ++k) m.PutU32(n + 52 + 4 * k, m.U32(frame + 4 * k));
    ModelCoords48TransformFrame(m, n + 52, n + 100);
    for (uint32_t off = 152; off <= 164; off += 4) m.PutU32(n + off, 0);
    for (uint32_t off = 168; off < 364; off += 4) m.PutU32(n + off, m.U32(parent + off));
    m.PutU32(n + 8, parent);
    m.PutU32(n + 16, 0);
    m.PutU32(n + 12, m.U32(parent + 16));
    m.PutU32(parent + 16, n);
    calls.push_back({"scene_frame_compute_projection 0x83b70", n, {}});
    ModelSceneFrameComputeProjection(m, calls, n);
    if (rect != 0)
        for (const auto& [off, value] : factors(n)) m.PutF32(n + off, static_cast<float>(value));
    if (tables) {
        call({"row_span_table_construct 0x162620", m.U32(n + 148), {0, 0, 0x44dc00}});
        call({"row_span_table_merge 0x162e00", m.U32(n + 148), {area}});
    }
    run.eax = n;
    return run;
}

// ---- polygon_scan_rows (guest 0x15ae40) ----

// ecx = view rows H, edx = vertex count n; stack (vertex pointer array, RowSpanTable or 0),
// removed by the caller; eax = 1 when scanned, 0 when the coverage test rejected the polygon.
// `overlaps` stands for row_span_table_overlaps_rect (guest 0x162510): its eax for the call.
inline ModelledRun ModelPolygonScanRows(uint32_t rows, uint32_t count, uint32_t vertices, uint32_t table,
                                        const std::function<uint32_t(const ModelledCallee&)>& overlaps,
                                        uint16_t control_word = 0x37F) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const int32_t h = vr::S32(rows);
    const int32_t n = vr::S32(count);
    const double c = ReadGuest<float>(0x297a4c), k = ReadGuest<float>(0x24fdc4);
    auto vertex = [&](int32_t i) { return m.U32(vertices + 4 * static_cast<uint32_t>(i)); };
    auto int_x = [&](uint32_t v) { return vr::S32(vr::X87ToInt32(static_cast<double>(m.F32(v + 16)) - c, control_word)); };
    int32_t min_x = int_x(vertex(0)), max_x = min_x;
    int32_t min_row = vr::S32(m.U32(vertex(0) + 24)), max_row = min_row;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t row = vr::S32(m.U32(vertex(i) + 24)), x = int_x(vertex(i));
        if (row < min_row)
            min_row = row;
        else if (row > max_row)
            max_row = row;
        if (x < min_x)
            min_x = x;
        else if (x > max_x)
            max_x = x;
    }
    if (!(min_row >= 0 && max_row <= h)) {
        auto clamp = [&](int32_t r) { return r < 0 ? 0 : r >= h ? h : r; };
        min_row = clamp(min_row);
        max_row = clamp(max_row);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = vertex(i);
            const int32_t row = clamp(vr::S32(m.U32(v + 24)));
            m.PutU32(v + 24, static_cast<uint32_t>(row));
            m.PutF32(v + 20, static_cast<float>(row));
        }
    }
    m.PutU32(0x46c8a0, static_cast<uint32_t>(max_x));
    m.PutU32(0x46c8a4, static_cast<uint32_t>(min_x));
    m.PutU32(0x46c8a8, static_cast<uint32_t>(max_row));
    m.PutU32(0x46c8ac, static_cast<uint32_t>(min_row));
    if (table != 0 && m.U32(0x4753c8) == 0) {
        ModelledCallee test{"row_span_table_overlaps_rect 0x162510",
                            table,
                            {static_cast<uint32_t>(min_x), static_cast<uint32_t>(min_row), static_cast<uint32_t>(max_x),
                             static_cast<uint32_t>(max_row)}};
        run.calls.push_back(test);
        if (overlaps(test) == 0) {
            run.eax = 0;
            return run;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t p = vertex(i == 0 ? n - 1 : i - 1), cur = vertex(i);
        const int32_t prow = vr::S32(m.U32(p + 24)), crow = vr::S32(m.U32(cur + 24));
        if (prow == crow) continue;
        const uint32_t column = crow > prow ? 1 : 0;
        const uint32_t t = crow > prow ? p : cur, b = crow > prow ? cur : p;
        const double tx = m.F32(t + 16), ty = m.F32(t + 20), bx = m.F32(b + 16), by = m.F32(b + 20);
        const int32_t trow = vr::S32(m.U32(t + 24)), brow = vr::S32(m.U32(b + 24));
        const float slope = static_cast<float>(((bx - tx) * k) / (by - ty));
        const float start = static_cast<float>(tx * k + (static_cast<double>(trow) - ty) * slope);
        uint32_t x = vr::X87ToInt32(static_cast<double>(start) - c, control_word);
        const uint32_t step = vr::X87ToInt32(static_cast<double>(slope) - c, control_word);
        for (int32_t j = 1; j <= brow - trow; ++j) {
            x += step;
            const uint32_t row = static_cast<uint32_t>(trow + j - 1);
            m.PutU32(0x46c8b0 + 8 * row + 4 * column, static_cast<uint32_t>(vr::S32(x) >> 16));
        }
    }
    run.eax = 1;
    return run;
}

// ---- sphere_within_planes (guest 0x15b110) ----

// esi = view-space point (3 f32, then the actor), edi = plane count; stack (normals, 12 bytes
// apart), removed by the caller; eax = 1 or 0.
inline ModelledRun ModelSphereWithinPlanes(uint32_t point, uint32_t plane_count, uint32_t normals) {
    ModelledRun run;
    run.eax = 1;
    if (vr::S32(plane_count) <= 0) return run;
    const uint32_t actor = ReadGuestU32(point + 12);
    const double r = static_cast<float>(static_cast<double>(ReadGuestU8(actor + 1010) + 1) * ReadGuest<float>(0x238d9c));
    const double x = ReadGuest<float>(point), y = ReadGuest<float>(point + 4), z = ReadGuest<float>(point + 8);
    for (uint32_t k = 0; k < plane_count; ++k) {
        const uint32_t nrm = normals + 12 * k;
        // Open reading: "point . normal": the x, y and z products added in that order.
        if ((x * ReadGuest<float>(nrm) + y * ReadGuest<float>(nrm + 4)) + z * ReadGuest<float>(nrm + 8) > r) {
            run.eax = 0;
            return run;
        }
    }
    return run;
}

// ---- actor_list_collect_visible (guest 0x15c620) ----

// this-call (renderer; ViewFrame, BSP model, leaf index), ret 12. `alloc_chunk` stands for
// mem_stack_alloc_chunk on the second memory stack.
inline ModelledRun ModelActorListCollectVisible(uint32_t renderer, uint32_t frame, uint32_t model, uint32_t leaf,
                                                const AllocChunkFn& alloc_chunk = {}) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const uint32_t counter = m.U32(0x4753bc);
    const uint32_t first = m.U32(m.U32(model + 288) + 20 * leaf + 8);
    const double radius_factor = ReadGuest<float>(0x238d9c), margin_factor = ReadGuest<float>(0x25db40);
    auto push_record = [&]() { return ModelStackPush(m, run.calls, 0x44dbf0, 24, 8, 32, alloc_chunk); };
    if (first != 0xFFFFFFFFu) {
        for (uint32_t e = first;; ++e) {
            const uint32_t a = m.U32(m.U32(model + 300) + 4 * e);
            if (a == 0) break;
            if (m.U32(a + 600) == counter) continue;
            m.PutU32(a + 600, counter);
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<double>(m.F32(a + 620 + 4 * c)) - m.F32(frame + 52 + 4 * c);
            const int32_t s = m.U8(a + 1010) + 1;
            // Open reading: R and the squares name no f32 locals: all stay unrounded; the
            // squared distance and "location . normal" are added x, y, z in that order.
            const double r = s * radius_factor;
            bool culled = false;
            if ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] > r * r) {
                for (uint32_t j = 0; j < 4 && !culled; ++j) {
                    const uint32_t p = frame + 300 + 16 * j;
                    const double signed_distance = ((static_cast<double>(m.F32(a + 620)) * m.F32(p) +
                                                     static_cast<double>(m.F32(a + 624)) * m.F32(p + 4)) +
                                                    static_cast<double>(m.F32(a + 628)) * m.F32(p + 8)) -
                                                   m.F32(p + 12);
                    if (signed_distance < s * margin_factor) culled = true;
                }
            }
            if (culled) continue;
            const uint32_t rec = push_record();
            run.calls.push_back({"vector3_transform_point_by_coords48 0x1c280", 0, {frame + 52, a + 620, rec}});
            ModelVector3TransformPointByCoords48(m, frame + 52, a + 620, rec);
            m.PutU32(rec + 12, a);
            m.PutU32(rec + 16, m.U32(renderer + 48));
            m.PutU32(rec + 20, 1);
            m.PutU32(renderer + 48, rec);
        }
    }
    for (uint32_t src = m.U32(m.U32(0x4753f4) + 4 * leaf); src != 0; src = m.U32(src + 16)) {
        if (m.U32(src + 20) == 0) continue;
        const uint32_t a = m.U32(src + 12);
        if (m.U32(a + 600) == counter) continue;
        m.PutU32(a + 600, counter);
        const uint32_t rec = push_record();
        for (uint32_t off : {0u, 4u, 8u, 12u, 20u}) m.PutU32(rec + off, m.U32(src + off));
        m.PutU32(rec + 16, m.U32(renderer + 48));
        m.PutU32(renderer + 48, rec);
    }
    return run;
}

// ---- polygon_build_and_clip (guest 0x15b7d0) ----

struct BuildAndClipInputs {
    AllocChunkFn alloc_chunk;     // mem_stack_alloc_chunk on the vertex and the second memory stacks
    CalleeEffectsFn effects;  // output_device_logf
    uint16_t control_word = 0x37F;
};

// this-call (renderer; node index, address of the out word, flag word), ret 12; eax = the
// final vertex count, 0 when rejected or clipped away (the out word then left alone).
inline ModelledRun ModelPolygonBuildAndClip(uint32_t renderer, uint32_t node_index, uint32_t out_word, uint32_t flags,
                                            const BuildAndClipInputs& in) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t node = m.U32(0x472388) + 72 * node_index;
    uint32_t entries = m.U32(0x472380) + 8 * m.U32(node + 24);
    uint32_t count = m.U8(node + 58);
    uint32_t points = m.U32(0x472378), cache = m.U32(0x4753a8);
    const uint32_t counter = m.U32(0x4753bc);
    if (m.U32(renderer + 328) != 0 && vr::S32(m.U32(node + 32)) >= 0) {
        entries = m.U32(0x472374) + 8 * m.U32(node + 32);
        count = m.U8(node + 68);
        points = m.U32(0x472370);
        cache = m.U32(0x4753a4);
        const uint32_t stamp = counter & 0x0FFFFFFFu;
        if (m.U32(entries + 4) == stamp) {
            run.eax = 0;
            return run;
        }
        m.PutU32(entries + 4, stamp);
    }
    const uint32_t frame = m.U32(0x47238c);
    uint32_t all = 0x3C, any = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = m.U32(entries + 8 * i);
        // Open reading: "when P is greater than the count word": compared as signed words.
        if (vr::S32(p) > vr::S32(m.U32(m.U32(0x472378) + 4))) {
            vr::Call(m, calls, in.effects, {"output_device_logf 0x2f910", 0, {m.U32(0x296194), 0x25da90}});
        }
        const uint32_t entry = cache + 8 * p;
        if (m.U32(entry + 4) != counter) {
            m.PutU32(entry + 4, counter);
            const uint32_t rec = ModelStackPush(m, calls, 0x4753ac, 52, 8, 60, in.alloc_chunk);
            m.PutU32(entry, rec);
            const uint32_t point = m.U32(points) + 12 * p;
            calls.push_back({"view_project_point 0x1584f0", 0, {rec, frame, point}});
            ModelViewProjectPoint(m, rec, frame, point, in.control_word);
        }
        const uint32_t rec = m.U32(entry);
        if (flags & 0x200000) {
            m.PutU32(rec + 32, 0);
            m.PutU32(rec + 36, p);
        }
        m.PutU32(0x4757f8 + 4 * i, rec);
        all &= m.U8(rec + 12);
        any |= m.U8(rec + 12);
    }
    if (all != 0) {
        run.eax = 0;
        return run;
    }
    uint32_t list = 0x4757f8;
    const double f236 = m.F32(frame + 236), f240 = m.F32(frame + 240), f244 = m.F32(frame + 244),
                 f248 = m.F32(frame + 248);
    auto clip = [&](uint32_t output) {
        calls.push_back({"render_poly_clip_plane_v52 0x15a700", 0, {output, count}});
        count = ModelRenderPolyClipPlaneV52(m, calls, list, output, count, in.alloc_chunk, in.control_word);
        list = output;
        return count;
    };
    const struct {
        uint32_t bit, output;
    } planes[] = {{0x04, 0x475738}, {0x08, 0x475678}, {0x10, 0x4755b8}, {0x20, 0x4754f8}};
    for (const auto& plane : planes) {
        if ((any & plane.bit) == 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = m.U32(list + 4 * i);
            const double x = m.F32(v), y = m.F32(v + 4), z = m.F32(v + 8);
            double dist = 0;
            switch (plane.bit) {
                case 0x04: dist = x + f236 * z; break;
                case 0x08: dist = f244 * z - x; break;
                case 0x10: dist = y + f240 * z; break;
                default: dist = f248 * z - y; break;
            }
            m.PutF32(0x4722b0 + 4 * i, static_cast<float>(dist));
        }
        if (clip(plane.output) == 0) {
            run.eax = 0;
            return run;
        }
    }
    const float constant = ReadGuest<float>(0x22a038);
    if (m.F32(frame + 48) != constant) {
        bool below = false;
        const double nx = m.F32(frame + 36), ny = m.F32(frame + 40), nz = m.F32(frame + 44), w = m.F32(frame + 48);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = m.U32(list + 4 * i);
            const double d = ((nx * m.F32(v) + ny * m.F32(v + 4)) + nz * m.F32(v + 8)) - w;
            m.PutF32(0x4722b0 + 4 * i, static_cast<float>(d));
            // Open reading: "note whether any d is below the constant": d as computed, not
            // the f32 stored in the table.
            below = below || d < constant;
        }
        if (below && clip(0x475438) == 0) {
            run.eax = 0;
            return run;
        }
    }
    m.PutU32(out_word, list);
    run.eax = count;
    return run;
}

}  // namespace models::frames_trees

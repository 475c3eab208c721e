// Model of the float arithmetic of the Object492 mesh drawing (entry, level of detail, vertex
// morph, triangle pass and depth sort, lighting and submission, sprite road, debug lines and
// statistics line), written from the routine's description alone.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "float_transform_helper_14f470_model.h"
#include "global_rect46b0e0_apply_model.h"
#include "mesh_drawer_steps_model.h"
#include "model_memory.h"
#include "triangle_stage_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

struct Object492DrawArgs {
    uint32_t self;                    // the Object524
    uint32_t view, actor, arg3, arg4, arg5, frame, arg7, arg8, flags;
    uint32_t argument_slots;          // [esp+4] at entry: the flags slot (+32) is the routine's own
};

struct Object492DrawCallees {
    // Every virtual call: the mesh's slots 148, 128 and 116, the textures' slots 124, 88 and
    // 92, the lighting object's slots 8, 36, 40 and 32, the RenderInterface's slots 148 and
    // 152, the CanvasObject's slots 100 and 112, and slot 88 of the object at actor +296.
    VirtualCall virtual_call;
    // math_tan (its description gives no address): cdecl (f32 angle), st(0) = its tangent;
    // std::tan of the angle when not given.
    std::function<double(ModelMemory&, float angle)> math_tan;
    // class_register_object716 (0x230498 pushed): the class record it returns;
    // class_link_object716: what it writes.
    std::function<uint32_t(ModelMemory&)> class_register_object716;
    std::function<void(ModelMemory&)> class_link_object716;
    // dyn_array_realloc (this-call on the DynArray {data, count, max} of the routine's frame,
    // one argument: the element size): the storage the test's fake gives (its data word).
    std::function<void(ModelMemory&, uint32_t array, uint32_t element_size)> dyn_array_realloc;
    // mem_sort (its description gives no address) with the comparator at 0x14f320.
    std::function<void(ModelMemory&, uint32_t base, uint32_t count, uint32_t size, uint32_t comparator)> mem_sort;
    // pointer_array_sort_by_float8 (its description gives no address): the order it leaves.
    std::function<void(ModelMemory&, uint32_t list, int32_t count)> sort_by_float8;
    // math_round_to_int_runtime (its description gives no address): cdecl (f32 value); eax.
    std::function<uint32_t(ModelMemory&, float value)> round_to_int_runtime;
    // wcs_format_1024 (its description gives no address): cdecl (buffer, format, values as the
    // stack words pushed, a double as its two words, low word first).
    std::function<void(ModelMemory&, uint32_t buffer, uint32_t format, const std::vector<uint32_t>& values)> format;
    // dyn_array_remove_checked_elem4_c on the wedge cache and dyn_array_destroy_elem8
    // (0x1500a0) on the visible list (both DynArrays of the routine's frame).
    std::function<void(ModelMemory&, uint32_t array)> destroy_wedge_cache;
    std::function<void(ModelMemory&, uint32_t array)> destroy_visible_list;
    ChunkRefill refill;               // mem_stack_alloc_chunk
    ChunkRelease release;             // mem_stack_release_to
    TessellateCall tessellate;        // triangle_tessellate_draw (0x150660)
};

enum class Object492Path { kDebug, kSprites, kMesh, kNoTexture, kAssertion };

namespace object492 {

inline std::vector<uint32_t> Words(const ModelMemory& m, uint32_t at, uint32_t count) {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < count; ++i) w.push_back(m.U32(at + 4 * i));
    return w;
}
inline void AppendDouble(std::vector<uint32_t>& w, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    w.push_back(static_cast<uint32_t>(bits));
    w.push_back(static_cast<uint32_t>(bits >> 32));
}
// The text of name index k: ([0x381030] + 4 k) +12.
inline uint32_t NameText(const ModelMemory& m, uint32_t k) { return m.U32(m.U32(0x381030) + 4 * k) + 12; }

// A DynArray of the routine's frame grown by one element: count + 1 stored; when it passes
// max, max = count + count * 3 / 8 + 32 and dyn_array_realloc. Returns the new element's index.
inline uint32_t Grow(ModelMemory& m, uint32_t array, uint32_t element_size, const Object492DrawCallees& c) {
    const uint32_t index = m.U32(array + 4);
    const int32_t count = AsI32(index + 1);
    m.W32(array + 4, static_cast<uint32_t>(count));
    if (count > m.S32(array + 8)) {
        m.W32(array + 8, static_cast<uint32_t>(count + count * 3 / 8 + 32));
        c.dyn_array_realloc(m, array, element_size);
    }
    return index;
}

}  // namespace object492

inline Object492Path Object492MeshDraw(ModelMemory& m, const Object492DrawArgs& a, const Object492DrawCallees& c) {
    using object492::AppendDouble;
    using object492::NameText;
    using object492::Words;
    constexpr uint32_t kStack = 0x2c2eec;
    const uint32_t self = a.self, view = a.view, actor = a.actor;
    const uint32_t flags_slot = a.argument_slots + 32;
    const uint32_t mark_top = m.U32(kStack), mark_chunk = m.U32(kStack + 12);
    const auto release = [&] { ReleaseMark(m, kStack, mark_top, mark_chunk, c.release); };
    m.W32(flags_slot, a.flags | 0x4000);
    const uint32_t viewport = m.U32(view), ri = m.U32(viewport + 92), viewer = m.U32(viewport + 48);
    const uint32_t sort = m.U32(ri + 80);
    const bool far = m.U32(actor + 460) != viewer;
    const uint32_t mesh = m.U32(actor + 772);
    const int32_t big_n = m.S32(mesh + 444), extra = m.S32(mesh + 448);
    int32_t n = big_n;
    float target = F32(big_n);
    int32_t morph_from = 0;
    bool morph = false, reduced = false;
    const double unit = m.D32(0x22f1d4), zero = m.D32(0x22a038);

    if (m.U32(mesh + 456) != 0 && m.U32(mesh + 364) != 0) {
        reduced = true;
        const int32_t mode = m.S32(self + 84);
        morph = (mode & 1) && m.D32(mesh + 464) > zero;
        const float angle = F32(m.D32(viewer + 1400) * m.F64(0x245818));
        float fov = F32(c.math_tan ? c.math_tan(m, angle) : std::tan(static_cast<double>(angle)));
        // Open reading: "fov = 1.0 when the mode is 3 or more": a plain 1.0 (the uses of the
        // unit at 0x22f1d4 that the description lists do not include this one).
        if (mode >= 3) fov = 1.0f;
        const float count_term = F32(big_n * m.D32(0x2502e0) + m.D32(0x247544));
        const float width_term = F32(m.D32(view + 184) * m.D32(0x25c538) + m.D32(0x2557fc));
        const std::array<float, 3> loc = TransformPointByCoords48(m, a.frame, actor + 620);
        // Open reading: "depth = max(loc.z − mesh +468, unit)" and the max of step h: the first
        // operand unless it is below the second (a NaN stays); depth is not stored.
        double depth = loc[2] - m.D32(mesh + 468);
        if (depth < unit) depth = unit;
        const double divisor =
            ((((m.D32(self + 80) * m.D32(self + 76)) * depth) * count_term) * fov) * m.D32(mesh + 456);
        double factor = (((m.D32(actor + 824) / divisor) * m.D32(mesh + 452)) * width_term) * m.D32(0x25c534);
        if (mode == 0) factor = m.D32(self + 88) != zero ? m.D32(self + 88) : unit;
        double t = factor * big_n;
        const double floor_count = F32(m.S32(mesh + 460));
        if (t < floor_count) t = floor_count;
        target = F32(t);
        n = AsI32(X87ToInt32(target));
        if (n > big_n) n = big_n;
    }
    const int32_t show = m.S32(viewer + 2524);
    const bool wire = m.U32(self + 60) != 0 || static_cast<uint32_t>(show - 13) < 3 || show == 1;
    if (m.U32(0x448fa0) == 0) {
        m.W32(0x448fa0, c.class_register_object716(m));
        c.class_link_object716(m);
    }
    bool is716 = false;
    for (uint32_t k = m.U32(mesh + 36); k != 0; k = m.U32(k + 40))
        if (k == m.U32(0x448fa0)) is716 = true;
    if (is716 && wire) {
        m.W32(mesh + 660, m.U32(self + 68));
        m.W32(mesh + 664, m.U32(self + 64));
    }
    const uint32_t array = PushDrawerArray(m, extra + n, 120, c.refill);
    const uint32_t kept = array + static_cast<uint32_t>(extra) * 120;
    const auto kv = [&](uint32_t i) { return kept + 120 * i; };
    const uint32_t n_local = m.FrameRecord(4);
    m.W32(n_local, static_cast<uint32_t>(n));
    std::vector<uint32_t> fill{array, 120};
    for (uint32_t w : Words(m, wire ? 0x2c51a8 : a.frame, 12)) fill.push_back(w);
    fill.push_back(actor);
    fill.push_back(n_local);
    c.virtual_call(m, mesh, 148, fill);
    n = m.S32(n_local);
    if (morph) {
        morph_from = AsI32(X87ToInt32((unit - m.D32(mesh + 464)) * target));
        if (morph_from >= n) {
            morph = false;
        } else {
            const double g = unit / (target * m.D32(mesh + 464));
            const uint32_t collapse = m.U32(mesh + 360);
            for (int32_t i = n - 1; i > morph_from; --i) {
                // Open reading: "t = min((i − m) × g, unit)": the unit when it is below the
                // product, else the product (a NaN product stays).
                double t = (i - morph_from) * g;
                if (unit < t) t = unit;
                const uint32_t p = m.U16(collapse + 2 * static_cast<uint32_t>(i));
                const uint32_t v = kv(static_cast<uint32_t>(i));
                if (p == 0) {
                    m.W32(v + 104, m.U32(0x22a038));
                } else {
                    for (uint32_t k = 0; k < 12; k += 4) {
                        const double here = m.D32(v + k);
                        m.WF32(v + k, F32(here + (m.D32(kv(p) + k) - here) * t));
                    }
                    m.WF32(v + 104, F32(t));
                }
            }
        }
    }
    if (!morph && n >= big_n) reduced = false;
    uint8_t mask = 60;
    for (int32_t i = 0; i < extra; ++i) {
        const uint32_t v = array + 120 * static_cast<uint32_t>(i);
        // Open reading: the zeroes stored in the normal group (and +68) are plain zeroes.
        for (uint32_t off = 52; off <= 64; off += 4) m.WF32(v + off, 0.0f);
        GlobalRect46b0e0Apply(m, v, view);
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = kv(static_cast<uint32_t>(i));
        for (uint32_t off = 52; off <= 68; off += 4) m.WF32(v + off, 0.0f);
        mask &= GlobalRect46b0e0Apply(m, v, view);
    }

    if (wire) {
        // The debug road.
        if (is716 && m.U32(self + 68) != 0 && m.U32(mesh + 628) != 0) {
            const uint32_t bones = m.U32(mesh + 624), parents = m.U32(mesh + 636);
            for (int32_t i = 0; i < m.S32(mesh + 628); ++i) {
                const uint32_t k = m.U32(0x46bc90);
                const double kk = m.D32(0x247548);
                const auto t = [&](uint32_t j) { return F32(2.0 * m.D32(0x46c498 + 4 * (j & 0xFF)) + kk); };
                const std::array<float, 4> colour{t(k), t(k + 1), t(k + 2), 0.0f};
                m.W32(0x46bc90, k + 3);
                const int32_t p = m.S32(parents + 4 * static_cast<uint32_t>(i));
                if (p != i) {
                    std::vector<uint32_t> args{view, Bits(colour[0]), Bits(colour[1]), Bits(colour[2]), Bits(colour[3]), 0};
                    for (uint32_t w : Words(m, bones + 12 * static_cast<uint32_t>(i), 3)) args.push_back(w);
                    for (uint32_t w : Words(m, bones + 12 * static_cast<uint32_t>(p), 3)) args.push_back(w);
                    c.virtual_call(m, ri, 148, args);
                }
            }
        }
        const std::array<float, 4> colour = WireColour(m, actor);
        const auto edges = [&](const std::array<uint32_t, 3>& corner) {
            uint32_t prev = corner[2];
            for (uint32_t j = 0; j < 3; ++j) {
                std::vector<uint32_t> args{view, Bits(colour[0]), Bits(colour[1]), Bits(colour[2]), Bits(colour[3]), 2};
                for (uint32_t w : Words(m, prev, 3)) args.push_back(w);
                for (uint32_t w : Words(m, corner[j], 3)) args.push_back(w);
                c.virtual_call(m, ri, 148, args);
                prev = corner[j];
            }
        };
        const uint32_t levels = m.U32(mesh + 372), tris = m.U32(mesh + 384), wedges = m.U32(mesh + 408),
                       collapse_w = m.U32(mesh + 396);
        for (int32_t i = 0; i < m.S32(mesh + 388); ++i) {
            if (static_cast<int32_t>(m.U16(levels + 2 * static_cast<uint32_t>(i))) > n) continue;
            const uint32_t t = tris + 8 * static_cast<uint32_t>(i);
            std::array<uint32_t, 3> corner{};
            for (uint32_t j = 0; j < 3; ++j) {
                uint32_t w = m.U16(t + 2 * j);
                int32_t v = m.U16(wedges + 4 * w);
                // The walk has no bound of its own; the model stops after 65,536 steps.
                for (int guard = 0; v >= n && guard < 65536; ++guard) {
                    w = m.U16(collapse_w + 2 * w);
                    v = m.U16(wedges + 4 * w);
                }
                corner[j] = kv(static_cast<uint32_t>(v));
            }
            edges(corner);
        }
        const uint32_t extras = m.U32(mesh + 432);
        for (int32_t e = 0; e < m.S32(mesh + 436); ++e) {
            const uint32_t t = extras + 8 * static_cast<uint32_t>(e);
            edges({array + 120 * m.U16(t), array + 120 * m.U16(t + 2), array + 120 * m.U16(t + 4)});
        }
        if (is716 && m.U32(self + 64) != 0 && m.U32(mesh + 652) != 0) {
            static constexpr float kCross[6][4] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.8f, 0.0f, 1.0f},
                                                   {0.8f, 0.2f, 0.0f, 1.0f}, {0.8f, 0.0f, 1.0f, 1.0f},
                                                   {0.15f, 0.75f, 1.0f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f}};
            const uint32_t influence = m.U32(mesh + 648);
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t p = kv(static_cast<uint32_t>(i));
                const uint32_t cc = m.U8(influence + static_cast<uint32_t>(i));
                const float* col = kCross[cc < 5 ? cc : 5];
                if (static_cast<uint32_t>(show - 13) <= 2) continue;
                // Open reading: q, z' and the screen values before their rounding stay in
                // double; the dot products are summed x, y, z from the left.
                const double dx = m.D32(p) - m.D32(view + 52), dy = m.D32(p + 4) - m.D32(view + 56),
                             dz = m.D32(p + 8) - m.D32(view + 60);
                double q[3];
                for (int k = 0; k < 3; ++k) {
                    const uint32_t axis = view + 64 + 12 * static_cast<uint32_t>(k);
                    q[k] = (dx * m.D32(axis) + dy * m.D32(axis + 4)) + dz * m.D32(axis + 8);
                }
                const double zr = unit / q[2];
                const float x = F32(AsI32(X87ToInt32(F32(q[0] * m.D32(view + 220) * zr + m.D32(view + 200)))));
                const float y = F32(AsI32(X87ToInt32(F32(q[1] * m.D32(view + 220) * zr + m.D32(view + 204)))));
                const double u = unit;
                const auto stroke = [&](double x1, double y1, double x2, double y2) {
                    c.virtual_call(m, ri, 152,
                                   {view, Bits(col[0]), Bits(col[1]), Bits(col[2]), Bits(col[3]), 0, Bits(F32(x1)),
                                    Bits(F32(y1)), Bits(F32(zr)), Bits(F32(x2)), Bits(F32(y2)), Bits(F32(zr))});
                };
                stroke(x + u, y + u, x - u, y - u);
                stroke(x + u, y - u, x - u, y + u);
            }
        }
        release();
        return Object492Path::kDebug;
    }

    WriteSpriteColour(m, actor, m.U32(flags_slot));
    const uint32_t w200 = m.U32(viewport + 200), w204 = m.U32(viewport + 204);

    if (m.U8(actor + 916) & 0x10) {
        // The sprite road.
        const uint32_t tex = m.U32(actor + 764);
        if (tex == 0) return Object492Path::kAssertion;  // guest_assert_fail, line 399
        c.virtual_call(m, tex, 124, {w200, w204});
        const uint32_t cur = m.U32(tex + 156) != 0 ? m.U32(tex + 156) : tex;
        const uint32_t list = PushDrawerArray(m, n, 4, c.refill);
        // Open reading: the colour is a local of four f32 (it is pushed by value): the scaled
        // r, g, b and a are stored as f32; "becomes 1.0" stores the unit at 0x22f1d4.
        std::array<float, 4> colour{m.F32(0x46bbd8), m.F32(0x46bbdc), m.F32(0x46bbe0), 0.0f};
        if (m.U32(actor + 852) != 0x3F800000u) {
            const double s = m.D32(actor + 852);
            for (int k = 0; k < 3; ++k) colour[k] = F32(colour[k] * s);
            colour[3] = F32(zero * s);
            for (int k = 0; k < 3; ++k)
                if (colour[k] > unit) colour[k] = m.F32(0x22f1d4);
        }
        int32_t listed = 0;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = kv(static_cast<uint32_t>(i));
            if (m.U8(v + 12) == 0 && m.D32(v + 8) > unit) {
                FloatTransformHelper14f470(m, v, view);
                m.W32(list + 4 * static_cast<uint32_t>(listed), v);
                ++listed;
            }
        }
        if (sort != 0) c.sort_by_float8(m, list, listed);
        const uint32_t canvas = m.U32(viewport + 84);
        for (int32_t q = 0; q < listed; ++q) {
            const uint32_t v = m.U32(list + 4 * static_cast<uint32_t>(q));
            if (m.U8(v + 12) != 0) continue;
            uint32_t s = cur;
            bool detached = false;
            uint32_t kept152 = 0, kept156 = 0;
            if (m.U8(actor + 916) & 0x20) {
                const int32_t f = AsI32(v - kept) / 52;
                const uint32_t slot = c.round_to_int_runtime(m, F32(f * m.D32(0x2557f8))) & 7;
                s = m.U32(actor + 944 + 4 * slot);
                if (s == 0) continue;
                int32_t frames = 1;
                for (uint32_t p = m.U32(s + 152); p != 0 && p != s; p = m.U32(p + 152)) ++frames;
                const uint32_t cls = m.U32(actor + 36);
                if (m.U32(cls + 1244) == 0) return Object492Path::kAssertion;  // guest_assert_fail, line 498
                const uint32_t def = m.U32(cls + 1240);
                double progress = unit - m.D32(actor + 480) / m.D32(def + 480);
                if (progress < zero) {
                    progress = zero;
                } else if (!(progress < unit)) {
                    progress = unit;
                }
                const float p = F32(frames * progress);
                const int32_t idx = AsI32(X87ToInt32(p - m.D32(0x297a4c)));
                if (idx >= 0) {
                    const int32_t steps = idx < frames - 1 ? idx : frames - 1;
                    for (int32_t k = 0; k < steps; ++k) s = m.U32(s + 152);
                }
                kept152 = m.U32(s + 152);
                kept156 = m.U32(s + 156);
                m.W32(s + 152, 0);
                m.W32(s + 156, 0);
                detached = true;
            }
            // Open reading: "(f32) (s +52)": the integer converted to f32; w and h stay in
            // double until they are pushed, and half takes the unrounded w.
            const double w = static_cast<double>(F32(m.S32(s + 52))) * m.D32(actor + 824) * m.D32(v + 28);
            const double h = static_cast<double>(F32(m.S32(s + 56))) * m.D32(actor + 824) * m.D32(v + 28);
            const double half = w * m.D32(0x22f334);
            c.virtual_call(m, canvas, 100,
                           {s, Bits(F32(m.D32(v + 16) - half)), Bits(F32(m.D32(v + 20) - half)), Bits(F32(w)),
                            Bits(F32(h)), a.arg4, m.U32(v + 8), Bits(colour[0]), Bits(colour[1]), Bits(colour[2]),
                            Bits(colour[3]), 0, 0, 0, 0, m.U32(flags_slot) | m.U32(s + 140) | 0x100});
            if (detached) {
                m.W32(s + 152, kept152);
                m.W32(s + 156, kept156);
            }
        }
        release();
        return Object492Path::kSprites;
    }

    // The mesh road: the triangle pass.
    const uint32_t cache = m.FrameRecord(12), visible = m.FrameRecord(12);
    for (uint32_t off = 0; off < 12; off += 4) {
        m.W32(cache + off, 0);
        m.W32(visible + off, 0);
    }
    const int32_t wedge_count = m.S32(mesh + 412);
    m.W32(cache + 4, static_cast<uint32_t>(wedge_count));
    if (wedge_count > 0) {
        m.W32(cache + 8, static_cast<uint32_t>(wedge_count + wedge_count * 3 / 8 + 32));
        c.dyn_array_realloc(m, cache, 4);
        for (int32_t i = 0; i < wedge_count; ++i) m.W32(m.U32(cache) + 4 * static_cast<uint32_t>(i), 0);
    }
    const uint32_t materials = m.U32(mesh + 420), wedges = m.U32(mesh + 408), collapse_w = m.U32(mesh + 396),
                   tris = m.U32(mesh + 384), levels = m.U32(mesh + 372);
    const auto cache_at = [&](uint32_t w) { return m.U32(cache) + 4 * w; };
    const uint32_t key_point = m.FrameRecord(12);
    m.WF32(key_point, 0.0f);
    m.WF32(key_point + 4, -8.0f);
    m.WF32(key_point + 8, 0.0f);
    int32_t current_material = -1;
    uint32_t mflags = 0;
    const double mirror = m.D32(view + 32);
    const auto visit = [&](uint32_t t, const std::array<uint32_t, 3>& corner) {
        const uint32_t pa = corner[0], pb = corner[1], pc = corner[2];
        const double ax = m.D32(pa), ay = m.D32(pa + 4), az = m.D32(pa + 8);
        const double d1x = m.D32(pc) - ax, d1y = m.D32(pc + 4) - ay, d1z = m.D32(pc + 8) - az;
        const double d2x = ax - m.D32(pb), d2y = ay - m.D32(pb + 4), d2z = az - m.D32(pb + 8);
        float nx = F32(d2y * d1z - d2z * d1y), ny = F32(d2z * d1x - d2x * d1z), nz = F32(d2x * d1y - d2y * d1x);
        const float l = F32(((static_cast<double>(nx) * nx + static_cast<double>(ny) * ny) +
                             static_cast<double>(nz) * nz) + m.D32(0x2456ec));
        const double r = F32(TableRsqrt(m, l));
        nx = F32(nx * r);
        ny = F32(ny * r);
        nz = F32(nz * r);
        for (uint32_t v : corner) {
            m.WF32(v + 52, F32(m.D32(v + 52) + nx));
            m.WF32(v + 56, F32(m.D32(v + 56) + ny));
            m.WF32(v + 60, F32(m.D32(v + 60) + nz));
        }
        if (m.U8(pa + 12) & m.U8(pb + 12) & m.U8(pc + 12)) return;
        if (!(mflags & 0x100)) {
            const double s = ((static_cast<double>(nx) * ax + static_cast<double>(nz) * az) +
                              static_cast<double>(ny) * ay) * mirror;
            if (!(s < zero)) return;
        }
        for (uint32_t v : corner) m.W32(v + 68, 0xBF800000u);
        const uint32_t index = object492::Grow(m, visible, 8, c);
        const uint32_t entry = m.U32(visible) + 8 * index;
        m.W32(entry, t);
        if (sort != 0) {
            double key;
            if (far) {
                key = (az + m.D32(pb + 8)) + m.D32(pc + 8);
            } else {
                const auto sq = [&](uint32_t v) {
                    const double x = m.D32(key_point) - m.D32(v), y = m.D32(key_point + 4) - m.D32(v + 4),
                                 z = m.D32(key_point + 8) - m.D32(v + 8);
                    return (x * x + y * y) + z * z;
                };
                key = (sq(pa) * sq(pb)) * sq(pc);
            }
            m.W32(entry + 4, X87ToInt32(F32(key)));
        }
    };
    const auto track_material = [&](uint32_t t) {
        const int32_t index = m.U16(t + 6);
        if (index != current_material) {
            current_material = index;
            mflags = m.U32(materials + 12 * static_cast<uint32_t>(index)) | m.U32(flags_slot);
        }
    };
    if (mask == 0) {
        const bool do_morph = morph;
        for (int32_t i = 0; i < m.S32(mesh + 388); ++i) {
            if (reduced && static_cast<int32_t>(m.U16(levels + 2 * static_cast<uint32_t>(i))) > n) continue;
            const uint32_t t = tris + 8 * static_cast<uint32_t>(i);
            track_material(t);
            std::array<uint32_t, 3> corner{};
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t w = m.U16(t + 2 * k);
                if (!reduced) {
                    const uint32_t e = m.U32(wedges + 4 * w);
                    m.W32(cache_at(w), e);
                    corner[k] = kv(e & 0xFFFF);
                    continue;
                }
                uint32_t resolved = m.U32(cache_at(w));
                // Open reading: steps c (the texture morph) and d (the store) follow a
                // resolution (step b) only; a cached entry is taken as it is (its x, which the
                // morph needs, is not known then).
                if (resolved == 0) {
                    uint32_t x = w;
                    uint32_t r = m.U32(wedges + 4 * x);
                    // The walk has no bound of its own; the model stops after 65,536 steps.
                    for (int guard = 0; static_cast<int32_t>(r & 0xFFFF) >= n && guard < 65536; ++guard) {
                        x = m.U16(collapse_w + 2 * x);
                        r = m.U32(wedges + 4 * x);
                    }
                    resolved = r;
                    const uint32_t v = r & 0xFFFF;
                    if (do_morph && static_cast<int32_t>(v) > morph_from && m.U32(kv(v) + 104) != 0) {
                        const uint32_t y = m.U16(collapse_w + 2 * x);
                        const uint32_t wy = m.U32(wedges + 4 * y);
                        const uint32_t u0 = (resolved >> 16) & 0xFF, v0 = resolved >> 24;
                        const uint32_t u1 = (wy >> 16) & 0xFF, v1 = wy >> 24;
                        if (y != x && (u1 != u0 || v1 != v0)) {
                            const double amount = m.D32(kv(v) + 104);
                            const uint32_t mu = X87ToInt32(F32(u0 + (AsI32(u1) - AsI32(u0)) * amount)) & 0xFF;
                            const uint32_t mv = X87ToInt32(F32(v0 + (AsI32(v1) - AsI32(v0)) * amount)) & 0xFF;
                            resolved = v | (mu << 16) | (mv << 24);
                        }
                    }
                    m.W32(cache_at(w), resolved);
                }
                corner[k] = kv(resolved & 0xFFFF);
            }
            visit(t, corner);
        }
    }
    const uint32_t listed = m.U32(visible + 4);
    if (listed > 0 && sort != 0) c.mem_sort(m, m.U32(visible), listed, 8, 0x14f320);

    const auto statistics = [&] {
        if (m.U32(self + 300) == 0) return;
        uint32_t who = actor;
        if ((m.U8(actor + 40) & 0x40) && m.U32(actor + 460) != 0) who = m.U32(actor + 460);
        if (m.U32(who + 132) == 0) return;
        uint32_t rec;
        if (!is716) {
            rec = c.virtual_call(m, mesh, 116, {m.U32(who + 132)});
        } else {
            const uint32_t holder = m.U32(actor + 296);
            rec = holder != 0 ? c.virtual_call(m, holder, 88, {m.U32(who + 132)}) : 0;
        }
        if (rec == 0) return;
        const uint32_t d = m.U32(viewport + 84);
        const int32_t y = m.S32(self + 336);
        if (!(y + 8 < m.S32(m.U32(d + 124) + 172))) return;
        // Open reading: "(f32) (i32 value of the view argument)": the integer converted to
        // f32; the products in double, g stored as f32.
        const float g = F32(static_cast<double>(F32(AsI32(view))) * m.D32(0x296428) * m.D32(0x22a3ec));
        m.W32(self + 336, static_cast<uint32_t>(y + 8));
        m.WF32(d + 72, F32(y + 8));
        const int32_t frames = m.S32(rec + 12);
        const uint32_t buffer = m.FrameRecord(2048);
        std::vector<uint32_t> values{NameText(m, m.U32(actor + 32)), NameText(m, m.U32(who + 132))};
        uint32_t format;
        if (!(m.D32(who + 72) < zero)) {
            const float pos = F32(frames * m.D32(who + 72));
            const int32_t cur = AsI32(X87ToInt32(pos - m.D32(0x297a4c)));
            const double frac = pos - cur;
            if (frames == 0) return;  // the signed remainder would divide by zero (a guest fault)
            const int32_t cm = cur % frames, nx = (cur + 1) % frames;
            // Open reading: "frac is 0.0" compares with the zero at 0x22a038.
            const double x = (nx <= cm || frac == zero) ? cm + frac : frac - unit;
            m.W8(d + 88, 0xE6);
            m.W8(d + 89, 0xE6);
            m.W8(d + 90, 0xE6);
            format = 0x25c438;
            AppendDouble(values, x);
            values.push_back(static_cast<uint32_t>(frames));
            AppendDouble(values, m.D32(who + 100));
            values.push_back(static_cast<uint32_t>(n));
            AppendDouble(values, g);
        } else {
            m.W8(d + 88, 0xFF);
            m.W8(d + 89, 0xD7);
            m.W8(d + 90, 0xD7);
            format = 0x25c3a8;
            values.push_back(static_cast<uint32_t>(frames));
            AppendDouble(values, m.D32(who + 192));
            values.push_back(static_cast<uint32_t>(n));
            AppendDouble(values, g);
            AppendDouble(values, m.D32(who + 72));
        }
        c.format(m, buffer, format, values);
        c.virtual_call(m, d, 112, {d, m.U32(d + 104), 0, 0x25c398, buffer});
    };
    const auto exit_mesh_road = [&](bool with_statistics) {
        release();
        if (with_statistics) statistics();
        c.destroy_wedge_cache(m, cache);
        c.destroy_visible_list(m, visible);
    };
    if (listed == 0) {
        exit_mesh_road(true);
        return Object492Path::kMesh;
    }

    // Textures, lighting and submission.
    const uint32_t pushb = m.U8(actor + 901);
    const bool push = pushb != 128;
    const float amount = F32(pushb * m.D32(0x251b30) - m.D32(0x23fc60));
    const uint32_t textures = m.U32(mesh + 252);
    if (textures >= 17) return Object492Path::kAssertion;  // guest_assert_fail, line 688
    const uint32_t last = PrepareMeshTextures(m, c.virtual_call, mesh, actor, textures, w200, w204, ri);
    const uint32_t d = DefaultTexture(m, actor, last, false);  // +504 is not tested here
    if (d == 0) {
        exit_mesh_road(false);
        return Object492Path::kNoTexture;
    }
    c.virtual_call(m, d, 88, {0x46bb40, w200, w204, 0xFFFFFFFFu, ri});
    const uint32_t lit_flags = c.virtual_call(m, m.U32(0x29b060), 8,
                                              {view, a.arg3, a.arg7, a.arg8, m.U32(actor + 620), m.U32(actor + 624),
                                               m.U32(actor + 628), 0});
    m.W32(flags_slot, m.U32(flags_slot) | lit_flags);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = kv(static_cast<uint32_t>(i));
        if (m.U32(v + 68) != 0xBF800000u) continue;
        const double ax = m.D32(v + 52), ay = m.D32(v + 56), az = m.D32(v + 60);
        // Open reading: r is the table reciprocal square root "of Part 49.102", stored as f32
        // as there; v +64 takes the stored unit normal.
        const double r = F32(TableRsqrt(m, F32(((ax * ax + ay * ay) + az * az) + m.D32(0x2456ec))));
        m.WF32(v + 52, F32(ax * r));
        m.WF32(v + 56, F32(ay * r));
        m.WF32(v + 60, F32(az * r));
        const double nx = m.D32(v + 52), ny = m.D32(v + 56), nz = m.D32(v + 60);
        m.WF32(v + 64, F32((m.D32(v + 8) * nz + m.D32(v + 4) * ny) + m.D32(v) * nx));
        if (push) {
            m.WF32(v + 0, F32(m.D32(v + 0) + nx * amount));
            m.WF32(v + 4, F32(m.D32(v + 4) + ny * amount));
            m.WF32(v + 8, F32(m.D32(v + 8) + nz * amount));
            GlobalRect46b0e0Apply(m, v, view);
        }
        LightVertex(m, c.virtual_call, v, m.U32(flags_slot));
        if (m.U8(v + 12) == 0) FloatTransformHelper14f470(m, v, view);
    }
    const uint32_t corners = m.FrameRecord(24);
    current_material = -1;
    uint32_t info = 0;
    for (uint32_t e = 0; e < listed; ++e) {
        const uint32_t t = m.U32(m.U32(visible) + 8 * e);
        const int32_t index = m.U16(t + 6);
        if (index != current_material) {
            current_material = index;
            const uint32_t rec = materials + 12 * static_cast<uint32_t>(index);
            mflags = m.U32(flags_slot) | m.U32(rec);
            const uint32_t j = m.U32(rec + 4);
            info = (m.U32(0x46b178 + 4 * j) != 0 && !(mflags & 0x10)) ? 0x46b1c0 + 152 * j : 0x46bb40u;
            m.WF32(0x46b1bc, F32(m.S32(info + 48) * m.D32(info + 40) * m.D32(0x23f7b8)));
            m.WF32(0x46b1b8, F32(m.S32(info + 52) * m.D32(info + 44) * m.D32(0x23f7b8)));
        }
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t entry = m.U32(cache_at(m.U16(t + 2 * k)));
            const uint32_t v = kv(entry & 0xFFFF);
            m.WF32(v + 104, F32(((entry >> 16) & 0xFF) * m.D32(0x46b1bc)));
            m.WF32(v + 108, F32((entry >> 24) * m.D32(0x46b1b8)));
            m.WPointer(corners + 4 * k, v);
        }
        SwapCornersWhenMirrored(m, view, corners);
        c.tessellate(m, TessellateArgs{view, info, a.arg4, corners, mflags, 0, 0});
    }
    c.virtual_call(m, m.U32(0x29b060), 32, {0});
    ReleaseMeshTextures(m, c.virtual_call, textures, d);
    exit_mesh_road(true);
    return Object492Path::kMesh;
}

// this-call (Object524; view, actor, arguments 3 to 5, frame, arguments 7 and 8, flags),
// ret 36; no result.
inline ModelledCall ModelObject492MeshDraw(const Object492DrawArgs& args, const Object492DrawCallees& callees) {
    ModelMemory m;
    Object492MeshDraw(m, args, callees);
    return Finish(m);
}

}  // namespace models

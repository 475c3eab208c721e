// Models of the float arithmetic of the Object2004 mesh drawing (its level-of-detail vertex
// count and the drawing routine's set-up, wireframe, sprite and lit triangle paths), written
// from the routines' descriptions alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "float_transform_helper_14f470_model.h"
#include "global_rect46b0e0_apply_model.h"
#include "mesh_drawer_steps_model.h"
#include "model_memory.h"
#include "triangle_stage_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

// ---- mesh_lod_vertex_count (guest 0x15b220) ----

// this-call on the Object524, (mesh, f32 z); eax = the count. Writes the statistic +208.
inline int32_t MeshLodVertexCount(ModelMemory& m, uint32_t self, uint32_t mesh, float z_arg) {
    if (m.U32(0x2c512c) != 0) return m.S32(self + 180);
    const double z = z_arg;
    const double a = m.D32(mesh + 488) * m.D32(self + 196);
    const int32_t base = m.S32(mesh + 480);
    const double z492 = m.D32(mesh + 492), z496 = m.D32(mesh + 496);
    int32_t n;
    if (z < z492) {
        n = AsI32(GuestTruncLow32(base - z * a));
    } else if (z < z496) {
        n = AsI32(GuestTruncLow32(base - z492 * a));
    } else {
        n = AsI32(GuestTruncLow32(base - (z - (z496 - z492)) * a));
    }
    const int32_t mode = m.S32(self + 168);
    const double limit = m.F64(0x22f438);
    if (mode == 1) {
        double r = m.D32(0x22f1d4) / m.D32(self + 188);
        if (r < m.D32(self + 116)) {
            r = r / m.D32(self + 116);
            if (r < limit) n = AsI32(GuestTruncLow32(n * r));
        }
    } else if (mode == 2) {
        const int32_t d = m.S32(self + 204);
        if (d > 0) {
            const double r = static_cast<double>(m.S32(self + 200)) / d;
            if (r < limit) n = AsI32(GuestTruncLow32(n * r));
        }
    }
    const int32_t min = m.S32(mesh + 484);
    if (z < m.D32(mesh + 500)) {
        if (n < min) n = min;
        if (n > base) n = base;
    } else if (z < m.D32(mesh + 504)) {
        n = min / 2;
    } else if (static_cast<double>(min) < m.D32(mesh + 508)) {
        n = min / 4;
    } else {
        n = AsI32(GuestTruncLow32(m.D32(mesh + 508)));
    }
    if (mode == 3) {
        if (n < m.S32(self + 172)) n = m.S32(self + 172);
        if (n > m.S32(self + 176)) n = m.S32(self + 176);
    }
    switch (mode) {
        case 4: n = m.S32(mesh + 472); break;
        case 5: n = base; break;
        case 6: n = m.S32(self + 176); break;
        case 7: n = min; break;
        case 8: n = m.S32(self + 172); break;
        default: break;
    }
    const float nf = F32(n);
    n = AsI32(X87ToInt32(nf));
    const int32_t cap = m.S32(mesh + 472);
    m.W32(self + 208, m.U32(self + 208) + static_cast<uint32_t>(n < cap ? n : cap));
    const double scale = m.D32(self + 192);
    if (!(scale == limit)) n = AsI32(GuestTruncLow32(static_cast<double>(nf) * scale));
    return n;
}

inline ModelledCall ModelMeshLodVertexCount(uint32_t self, uint32_t mesh, float z) {
    ModelMemory m;
    const int32_t n = MeshLodVertexCount(m, self, mesh, z);
    return Finish(m, static_cast<uint32_t>(n));
}

// ---- object2004_mesh_draw (guest 0x153570) ----

struct Object2004DrawArgs {
    uint32_t self;                    // the Object524
    uint32_t view, actor, arg3, arg4, arg5, frame, arg7, arg8, flags;
};

struct Object2004DrawCallees {
    // Every virtual call: the embedded records' slot 0 (mesh +392, then mesh +360), the
    // textures' slots 124, 88 and 92, the mesh's slot 128, the lighting object's slots 8, 36,
    // 40 and 32, the RenderInterface's slot 164 and the CanvasObject's slot 100.
    VirtualCall virtual_call;
    // time_seconds (its description gives no address): st(0) = the current time.
    std::function<double(ModelMemory&)> time_seconds;
    // object2004_fill_render_vertices (its description gives no address): this-call on the
    // mesh with (vertex array, stride, CoordsFrame by value, actor, &n); writes the vertices
    // and the instance record (actor +788); returns n as it leaves it.
    std::function<int32_t(ModelMemory&, uint32_t mesh, uint32_t array, uint32_t stride,
                          const std::array<uint32_t, 12>& frame, uint32_t actor, int32_t n)>
        fill_render_vertices;
    // dyn_array_realloc (its description gives no address) on mesh_wire_points (0x46bbe4)
    // with element size 12: the storage the test's fake gives.
    std::function<void(ModelMemory&, uint32_t array, uint32_t element_size)> dyn_array_realloc;
    // pointer_array_sort_by_float8 (its description gives no address): the order it leaves.
    std::function<void(ModelMemory&, uint32_t list, int32_t count)> sort_by_float8;
    // mem_sort (its description gives no address) with the comparator at 0x14f320.
    std::function<void(ModelMemory&, uint32_t base, uint32_t count, uint32_t size, uint32_t comparator)> mem_sort;
    // output_device_logf (its description gives no address) with (device, format).
    std::function<void(ModelMemory&, uint32_t device, uint32_t format)> logf;
    ChunkRefill refill;               // mem_stack_alloc_chunk
    ChunkRelease release;             // mem_stack_release_to
    TessellateCall tessellate;        // triangle_tessellate_draw (0x150660)
};

// The path of the call that the model followed, for the test's own checks.
enum class Object2004Path { kWireframe, kSprites, kTriangles, kAssertion };

inline Object2004Path Object2004MeshDraw(ModelMemory& m, const Object2004DrawArgs& a, const Object2004DrawCallees& c) {
    constexpr uint32_t kStack = 0x2c2eec;
    const uint32_t mark_top = m.U32(kStack), mark_chunk = m.U32(kStack + 12);
    uint32_t flags = a.flags | 0x4000;
    const uint32_t view = a.view, actor = a.actor;
    const uint32_t viewport = m.U32(view), ri = m.U32(viewport + 92);
    const uint32_t sort = m.U32(ri + 80);
    m.WF64(a.self + 108, c.time_seconds(m));
    const uint32_t mesh = m.U32(actor + 772);
    c.virtual_call(m, mesh + 392, 0, {});
    c.virtual_call(m, mesh + 360, 0, {});
    const int32_t count = m.S32(mesh + 416);
    const uint32_t array = PushDrawerArray(m, count, 120, c.refill);
    const int32_t mode = m.S32(m.U32(viewport + 48) + 2524);
    const bool wire = static_cast<uint32_t>(mode - 13) < 3 || mode == 1;
    const std::array<float, 3> loc = TransformPointByCoords48(m, a.frame, actor + 620);
    int32_t n = MeshLodVertexCount(m, a.self, mesh, loc[2]);
    n = AsI32(X87ToInt32(F32(n)));
    if (n > m.S32(mesh + 472)) n = m.S32(mesh + 472);
    std::array<uint32_t, 12> frame_words{};
    for (uint32_t i = 0; i < 12; ++i) frame_words[i] = m.U32((wire ? 0x2c51a8 : a.frame) + 4 * i);
    n = c.fill_render_vertices(m, mesh, array, 120, frame_words, actor, n);
    const uint32_t instance = m.U32(actor + 788);
    if (instance == 0) return Object2004Path::kAssertion;  // guest_assert_fail, line 938: does not return
    m.WF32(instance + 3216, loc[2]);
    // Open reading: "+3164 i32 array" and "+3176 i32 array of triangle indices" lie 12 bytes
    // apart beside a separate count (+3200): the words there are taken as the arrays' addresses.
    const uint32_t active = m.U32(instance + 3164);
    const auto vertex = [&](uint32_t index) { return array + 120 * index; };
    uint8_t mask = 60;
    for (int32_t i = 0; i < count; ++i) {
        if (m.U32(active + 4 * i) == 0) continue;
        const uint32_t v = vertex(i);
        // Open reading: "set the vertex's +52, +56, +60, +64 to 0.0": a plain zero.
        for (uint32_t off = 52; off <= 64; off += 4) m.WF32(v + off, 0.0f);
        mask &= GlobalRect46b0e0Apply(m, v, view);
    }
    const int32_t listed = m.S32(instance + 3200);
    const uint32_t triangles = m.U32(mesh + 380), indices = m.U32(instance + 3176);
    const auto triangle = [&](int32_t k) { return triangles + static_cast<uint32_t>(m.S32(indices + 4 * k)) * 36; };
    const auto release = [&] { ReleaseMark(m, kStack, mark_top, mark_chunk, c.release); };

    if (wire) {
        int32_t big = static_cast<int32_t>(6u * static_cast<uint32_t>(listed));
        if (big > 1400) big = 1400;
        if (m.S32(0x46bbe8) < big) {
            m.W32(0x46bbe8, static_cast<uint32_t>(big));
            if (big > m.S32(0x46bbec)) {
                m.W32(0x46bbec, static_cast<uint32_t>(big + big * 3 / 8 + 32));
                c.dyn_array_realloc(m, 0x46bbe4, 12);
            }
        }
        m.W32(0x46b170, 0);
        uint32_t seg = 0;
        const std::array<float, 4> colour = WireColour(m, actor);
        const auto hand_over = [&] {
            c.virtual_call(m, ri, 164,
                           {view, Bits(colour[0]), Bits(colour[1]), Bits(colour[2]), Bits(colour[3]), 2,
                            m.U32(0x46bbe4), seg});
        };
        for (int32_t k = 0; k < listed; ++k) {
            const uint32_t t = triangle(k);
            uint32_t prev = vertex(m.U16(t + 4));
            for (uint32_t j = 0; j < 3; ++j) {
                const uint32_t cur = vertex(m.U16(t + 2 * j));
                if (seg >= 700) {
                    hand_over();
                    seg = 0;
                }
                const uint32_t at = m.U32(0x46bbe4) + seg * 24;
                m.CopyWords(at, prev, 3);
                m.CopyWords(at + 12, cur, 3);
                prev = cur;
                ++seg;
                m.W32(0x46b170, seg);
            }
        }
        if (seg > 0) hand_over();
        release();
        return Object2004Path::kWireframe;
    }

    const uint32_t w200 = m.U32(viewport + 200), w204 = m.U32(viewport + 204);
    if (m.U32(actor + 916) & 0x10) {
        const uint32_t tex = m.U32(actor + 764);
        if (tex == 0) {
            release();
            return Object2004Path::kSprites;
        }
        c.virtual_call(m, tex, 124, {w200, w204});
        uint32_t cur = m.U32(tex + 156) != 0 ? m.U32(tex + 156) : tex;
        const uint32_t list = PushDrawerArray(m, m.S32(mesh + 272), 4, c.refill);
        int32_t k = 0;
        const double limit = m.F64(0x22f438);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t v = vertex(i);
            if (m.U32(active + 4 * i) != 0 && m.U8(v + 12) == 0 && m.D32(v + 8) > limit) {
                FloatTransformHelper14f470(m, v, view);
                m.W32(list + 4 * k, v);
                ++k;
            }
        }
        if (sort != 0) c.sort_by_float8(m, list, k);
        const uint32_t canvas = m.U32(viewport + 84);
        for (int32_t q = 0; q < k; ++q) {
            const uint32_t v = m.U32(list + 4 * q);
            if (m.U8(v + 12) != 0) continue;
            uint32_t o = cur;
            if (m.U32(actor + 916) & 0x20) {
                o = q == 0 ? cur : m.U32(actor + 944 + 4 * (static_cast<uint32_t>(q) & 7));
                if (o == 0) {
                    o = m.U32(actor + 764);
                } else if (q < 8) {
                    // Open reading: position 0 (o = cur, not 0) takes this step too, as the
                    // description's order of the steps has it.
                    c.virtual_call(m, o, 124, {w200, w204});
                    if (m.U32(o + 156) != 0) o = m.U32(o + 156);
                }
            }
            cur = o;
            // Open reading: "(f32) (i32 at o +52)": the integer converted to f32; w and h are
            // products in double, stored as f32 only where they are pushed; half takes the
            // unrounded w.
            const double z = m.D32(v + 28), scale = m.D32(actor + 824);
            const double w = static_cast<double>(F32(m.S32(o + 52))) * z * scale;
            const double h = static_cast<double>(F32(m.S32(o + 56))) * z * scale;
            const double half = w * m.D32(0x22f334);
            c.virtual_call(m, canvas, 100,
                           {o, Bits(F32(m.D32(v + 16) - half)), Bits(F32(m.D32(v + 20) - half)), Bits(F32(w)),
                            Bits(F32(h)), a.arg4, m.U32(v + 8), m.U32(0x46bbd8), m.U32(0x46bbdc), m.U32(0x46bbe0), 0, 0,
                            0, 0, 0, flags | m.U32(o + 140) | 0x100});
        }
        release();
        return Object2004Path::kSprites;
    }

    // The lit triangle path.
    if (mask != 0) {
        release();
        return Object2004Path::kTriangles;
    }
    const uint32_t list = PushDrawerArray(m, m.S32(mesh + 468), 8, c.refill);
    uint32_t visible = 0;
    const double zero = m.F64(0x2311d0);
    for (int32_t k = 0; k < listed; ++k) {
        const uint32_t t = triangle(k);
        const uint32_t c0 = vertex(m.U16(t + 0)), c1 = vertex(m.U16(t + 2)), c2 = vertex(m.U16(t + 4));
        if ((m.U8(c0 + 12) & m.U8(c1 + 12) & m.U8(c2 + 12)) && (m.U8(t + 21) & 0x80)) continue;
        // Open reading: D1, D2 and n are not said to be stored: they stay in double, and so
        // does n x r ("n = n x r"); only L and r are rounded to f32, as the description says.
        const double d1x = m.D32(c2) - m.D32(c0), d1y = m.D32(c2 + 4) - m.D32(c0 + 4), d1z = m.D32(c2 + 8) - m.D32(c0 + 8);
        const double d2x = m.D32(c0) - m.D32(c1), d2y = m.D32(c0 + 4) - m.D32(c1 + 4), d2z = m.D32(c0 + 8) - m.D32(c1 + 8);
        double nx = d2y * d1z - d2z * d1y, ny = d2z * d1x - d2x * d1z, nz = d2x * d1y - d2y * d1x;
        const uint32_t tflags = m.U32(t + 12) | flags;
        const float l = F32(((nx * nx + nz * nz) + ny * ny) + m.D32(0x2456ec));
        const double r = F32(TableRsqrt(m, l));
        nx *= r;
        ny *= r;
        nz *= r;
        for (uint32_t corner : {c0, c1, c2}) {
            m.WF32(corner + 52, F32(m.D32(corner + 52) + nx));
            m.WF32(corner + 56, F32(m.D32(corner + 56) + ny));
            m.WF32(corner + 60, F32(m.D32(corner + 60) + nz));
        }
        if (!(tflags & 0x100)) {
            const double s = ((m.D32(c0 + 8) * nz + m.D32(c0 + 4) * ny) + m.D32(c0) * nx) * m.D32(view + 32);
            if (!(s <= zero)) continue;
        }
        m.W32(list + 8 * visible, t);
        ++visible;
    }
    if (visible == 0) {
        release();
        return Object2004Path::kTriangles;
    }
    const uint32_t b = m.U8(actor + 901);
    const bool push = b != 128;
    const double amount = F32(b * m.D32(0x251b30) - m.D32(0x23fc60));
    if (sort != 0) c.mem_sort(m, list, visible, 8, 0x14f320);
    const uint32_t textures = m.U32(mesh + 252);
    if (textures > 16) return Object2004Path::kAssertion;  // guest_assert_fail, line 1239: does not return
    uint32_t last = 0;
    for (uint32_t i = 0; i < textures; ++i) {
        const uint32_t o = c.virtual_call(m, mesh, 128, {i, actor});
        m.W32(0x46b178 + 4 * i, o);
        if (o != 0) {
            c.virtual_call(m, o, 88, {0x46b1c0 + 152 * i, w200, w204, 0, ri});
            last = o;
        }
    }
    const uint32_t d = DefaultTexture(m, actor, last, true);
    if (d == 0) {
        c.logf(m, m.U32(0x296190), 0x25c578);
        c.logf(m, m.U32(0x296194), 0x25c578);
        release();
        return Object2004Path::kTriangles;
    }
    c.virtual_call(m, d, 88, {0x46bb40, w200, w204, 0, ri});
    flags |= c.virtual_call(m, m.U32(0x29b060), 8,
                            {view, a.arg3, a.arg7, a.arg8, m.U32(actor + 620), m.U32(actor + 624), m.U32(actor + 628), 0});
    for (int32_t i = 0; i < count; ++i) {
        if (m.U32(active + 4 * i) == 0) continue;
        const uint32_t v = vertex(i);
        if (push) {
            for (uint32_t k = 0; k < 3; ++k)
                m.WF32(v + 4 * k, F32(m.D32(v + 4 * k) + m.D32(v + 52 + 4 * k) * amount));
            GlobalRect46b0e0Apply(m, v, view);
        }
        LightVertex(m, c.virtual_call, v, flags);
        if (m.U8(v + 12) == 0) FloatTransformHelper14f470(m, v, view);
    }
    const uint32_t slots = m.FrameRecord(24);
    const double texture_scale = m.F64(0x25c570);
    for (uint32_t i = 0; i < textures; ++i) {
        const uint32_t info = 0x46b1c0 + 152 * i;
        for (uint32_t s = 0; s < visible; ++s) {
            const uint32_t t = m.U32(list + 8 * s);
            if (m.U32(t + 16) != i || (m.U32(t + 12) & 1) || m.U32(info) == 0) continue;
            m.WF32(0x46b1bc, F32(m.S32(info + 48) * m.D32(info + 40) * texture_scale));
            m.WF32(0x46b1b8, F32(m.S32(info + 52) * m.D32(info + 44) * texture_scale));
            const uint32_t tflags = flags | m.U32(t + 12);
            const bool scaled = m.U8(actor + 757) == 5 && m.U32(actor + 852) != 0x3F800000u;
            for (uint32_t j = 0; j < 3; ++j) {
                const uint32_t v = vertex(m.U16(t + 2 * j));
                m.WPointer(slots + 4 * j, v);
                m.WF32(v + 104, F32(m.U8(t + 6 + 2 * j)));
                m.WF32(v + 108, F32(255 - m.U8(t + 7 + 2 * j)));
                m.WF32(v + 100, scaled ? F32(m.D32(t + 24 + 4 * j) * m.D32(actor + 852)) : m.F32(t + 24 + 4 * j));
            }
            SwapCornersWhenMirrored(m, view, slots);
            c.tessellate(m, TessellateArgs{view, info, a.arg4, slots, tflags, 0, 0});
        }
    }
    // object2004_mesh_draw_hook (0x158b00), when the global mask is 0 and actor +916 has
    // 0x200, only returns: nothing to model.
    c.virtual_call(m, m.U32(0x29b060), 32, {m.U32(mesh + 340)});
    ReleaseMeshTextures(m, c.virtual_call, textures, d);
    release();
    return Object2004Path::kTriangles;
}

// this-call (Object524; view, actor, arguments 3 to 5, frame, arguments 7 and 8, flags),
// ret 36; no result.
inline ModelledCall ModelObject2004MeshDraw(const Object2004DrawArgs& args, const Object2004DrawCallees& callees) {
    ModelMemory m;
    Object2004MeshDraw(m, args, callees);
    return Finish(m);
}

}  // namespace models

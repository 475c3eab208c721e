// Models of the float arithmetic of the triangle stage (vertex arithmetic, clipping against
// one plane, the rotation about an axis and the curved triangle subdivision), written from
// the routines' descriptions alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "float_transform_helper_14f470_model.h"
#include "global_rect46b0e0_apply_model.h"
#include "model_memory.h"
#include "render_vertex_envmap_uv_model.h"

namespace models {

// ---- RenderVertex arithmetic (render_vertex_add 0x150150, render_vertex_subtract 0x150270,
// render_vertex_scale 0x150390) ----

// The 14 combined f32 fields, in the order the operations compute them.
constexpr std::array<uint32_t, 14> kCombinedFields = {0, 4, 8, 68, 72, 76, 80, 84, 88, 92, 96, 104, 108, 100};

enum class VertexOp { kAdd, kSubtract, kScale };

// One operation into `result` (this-call on `self`; `operand` the other vertex's address, or
// the f32 factor's bits for kScale): each combined field computed into a temporary of the
// routine's frame (stored as f32 there), then the temporary copied to the result: its first
// 104 bytes (render_vertex_copy_base), then the words +104, +108, +112 and +116. The fields
// the operations do not combine come from the temporary, which nothing wrote: their values
// are open.
inline void RenderVertexOp(ModelMemory& m, VertexOp op, uint32_t self, uint32_t result, uint32_t operand) {
    std::array<float, 30> temp{};
    for (uint32_t off : kCombinedFields) {
        const double a = m.D32(self + off);
        double v = 0;
        switch (op) {
            case VertexOp::kAdd: v = a + m.D32(operand + off); break;
            case VertexOp::kSubtract: v = a - m.D32(operand + off); break;
            case VertexOp::kScale: v = a * static_cast<double>(FromBits(operand)); break;
        }
        temp[off / 4] = F32(v);
    }
    const auto combined = [](uint32_t off) {
        for (uint32_t c : kCombinedFields)
            if (c == off) return true;
        return false;
    };
    for (uint32_t off = 0; off < 120; off += 4) {
        if (combined(off)) {
            m.WF32(result + off, temp[off / 4]);
        } else {
            m.WUnknown(result + off, 4);
        }
    }
}

inline ModelledCall ModelRenderVertexAdd(uint32_t self, uint32_t result, uint32_t other) {
    ModelMemory m;
    RenderVertexOp(m, VertexOp::kAdd, self, result, other);
    return Finish(m, result);
}
inline ModelledCall ModelRenderVertexSubtract(uint32_t self, uint32_t result, uint32_t other) {
    ModelMemory m;
    RenderVertexOp(m, VertexOp::kSubtract, self, result, other);
    return Finish(m, result);
}
inline ModelledCall ModelRenderVertexScale(uint32_t self, uint32_t result, float factor) {
    ModelMemory m;
    RenderVertexOp(m, VertexOp::kScale, self, result, Bits(factor));
    return Finish(m, result);
}

// ---- render_poly_clip_plane (guest 0x1504e0) ----

// cdecl (view, output list, input list, count); eax = the count written. The distances are
// the f32 array at 0x46b0f0; new vertices come from the global memory stack at 0x2c2eec
// (`refill` stands for mem_stack_alloc_chunk, this-call on the stack with 128).
inline uint32_t RenderPolyClipPlane(ModelMemory& m, uint32_t view, uint32_t output, uint32_t input, int32_t count,
                                    const ChunkRefill& refill) {
    constexpr uint32_t kDistances = 0x46b0f0, kStack = 0x2c2eec;
    if (count <= 0) return 0;
    const double zero = m.F64(0x2311d0);
    uint32_t n = 0;
    int32_t prev = count - 1;
    for (int32_t j = 0; j < count; ++j) {
        const double dp = m.D32(kDistances + 4 * prev), dj = m.D32(kDistances + 4 * j);
        const uint32_t vp = m.U32(input + 4 * prev), vj = m.U32(input + 4 * j);
        if (dp >= zero) {
            m.WPointer(output + 4 * n, vp);
            ++n;
        }
        if (dp * dj < zero) {
            const float t = F32(dp / (dp - dj));
            const uint32_t record = PushOnStack(m, kStack, 120, 8, 128, refill);
            // v = input[prev] + (input[j] - input[prev]) * t through three temporaries of the
            // frame, the last copied (30 words) into the new record.
            const uint32_t diff = m.FrameRecord(120), scaled = m.FrameRecord(120), sum = m.FrameRecord(120);
            RenderVertexOp(m, VertexOp::kSubtract, vj, diff, vp);
            RenderVertexOp(m, VertexOp::kScale, diff, scaled, Bits(t));
            RenderVertexOp(m, VertexOp::kAdd, vp, sum, scaled);
            m.CopyWords(record, sum, 30);
            FloatTransformHelper14f470(m, record, view);
            m.WPointer(output + 4 * n, record);
            ++n;
        }
        prev = j;
    }
    return n;
}

inline ModelledCall ModelRenderPolyClipPlane(uint32_t view, uint32_t output, uint32_t input, int32_t count,
                                             const ChunkRefill& refill) {
    ModelMemory m;
    const uint32_t n = RenderPolyClipPlane(m, view, output, input, count, refill);
    return Finish(m, n);
}

// ---- render_poly_clip_plane_v52 (guest 0x15a700) ----

// Input list in ebx; cdecl (output list, n); eax = the count written. Distances: the f32
// array at 0x4722b0, inside when the sign bit is clear; new 52-byte vertices from the memory
// stack at 0x44dbf0 (`refill` stands for mem_stack_alloc_chunk with 60), projected with the
// ViewFrame held at 0x47238c.
inline uint32_t RenderPolyClipPlaneV52(ModelMemory& m, uint32_t input, uint32_t output, int32_t n,
                                       const ChunkRefill& refill) {
    constexpr uint32_t kDistances = 0x4722b0, kStack = 0x44dbf0;
    if (n <= 0) return 0;
    uint32_t count = 0;
    int32_t prev = n - 1;
    for (int32_t cur = 0; cur < n; ++cur) {
        const uint32_t bp = m.U32(kDistances + 4 * prev), bc = m.U32(kDistances + 4 * cur);
        const uint32_t vp = m.U32(input + 4 * prev), vc = m.U32(input + 4 * cur);
        if ((bp >> 31) == 0) {
            m.WPointer(output + 4 * count, vp);
            ++count;
        }
        if ((bp >> 31) != (bc >> 31)) {
            const uint32_t p = PushOnStack(m, kStack, 52, 8, 60, refill);
            m.WPointer(output + 4 * count, p);
            ++count;
            const double dp = FromBits(bp), dc = FromBits(bc);
            const double f = dp / (dp - dc);
            for (uint32_t c = 0; c < 12; c += 4) {
                const double a = m.D32(vp + c);
                m.WF32(p + c, F32(a + (m.D32(vc + c) - a) * f));
            }
            m.W32(p + 36, m.U32(vp + 36));
            m.W32(p + 32, 1);
            FloatTransformHelper14f470(m, p, m.U32(0x47238c));
        }
        prev = cur;
    }
    return count;
}

inline ModelledCall ModelRenderPolyClipPlaneV52(uint32_t input, uint32_t output, int32_t n, const ChunkRefill& refill) {
    ModelMemory m;
    const uint32_t count = RenderPolyClipPlaneV52(m, input, output, n, refill);
    return Finish(m, count);
}

// ---- vector3_rotate_about_axis (guest 0x155650) ----

// this-call on V, (R, angle, A); eax = R. The sine table: 16,384 f32 at 0x2c521c.
inline std::array<float, 3> RotateAboutAxis(const ModelMemory& m, uint32_t v, uint32_t angle, uint32_t axis) {
    constexpr uint32_t kSine = 0x2c521c;
    const double s = m.D32(kSine + 4 * ((angle >> 2) & 0x3fff));
    const double c = m.D32(kSine + 4 * (((angle + 0x4000u) >> 2) & 0x3fff));
    const double t = F32(m.D32(0x22f1d4) - c);
    const double ax = m.D32(axis + 0), ay = m.D32(axis + 4), az = m.D32(axis + 8);
    const double pxy = F32(ay * ax), pxz = F32(az * ax);
    const double qx = F32(s * ax), qy = F32(s * ay), qz = F32(s * az);
    const double uyz = F32(t * (az * ay)), uxz = F32(t * pxz), uxy = F32(t * pxy);
    const double vx = m.D32(v + 0), vy = m.D32(v + 4), vz = m.D32(v + 8);
    const double z = (vz * (c + (az * az) * t) + vx * (uxz - qy)) + vy * (uyz + qx);
    const double y = (vy * (c + (ay * ay) * t) + vz * (uyz - qx)) + vx * (uxy + qz);
    const double x = (vx * (c + (ax * ax) * t) + vz * (uxz + qy)) + vy * (uxy - qz);
    return {F32(x), F32(y), F32(z)};
}

inline void Vector3RotateAboutAxis(ModelMemory& m, uint32_t v, uint32_t result, uint32_t angle, uint32_t axis) {
    const std::array<float, 3> r = RotateAboutAxis(m, v, angle, axis);
    m.WF32(result + 0, r[0]);
    m.WF32(result + 4, r[1]);
    m.WF32(result + 8, r[2]);
}

inline ModelledCall ModelVector3RotateAboutAxis(uint32_t v, uint32_t result, uint32_t angle, uint32_t axis) {
    ModelMemory m;
    Vector3RotateAboutAxis(m, v, result, angle, axis);
    return Finish(m, result);
}

// ---- triangle_tessellate_draw (guest 0x150660) ----

struct TessellateCallees {
    // Every virtual call: the vertex_lighting_object's slot offset 36 with (result buffer,
    // vertex, flags), which returns the address of four f32 (the lit colour, opaque to the
    // description), and the RenderInterface's slot offset 132 with (view, texture info, list,
    // count, flags, extra) or 136 with (view, list, count, flags), which draws the polygon
    // (the list's vertices are read through the model memory).
    VirtualCall virtual_call;
    // mem_stack_alloc_chunk on the global memory stack (the clip stages' new vertices).
    ChunkRefill refill;
    // The assertion of line 228 (guest_assert_fail) cannot fire after the entry test; it is
    // not modelled.
};

struct TessellateArgs {
    uint32_t view, texture_info, extra, vertices, flags;
    int32_t depth;
    uint32_t alternate;
};

// The fast square root of the description: with b the bits of the f32 value, the result bits
// are ((b >> 1) & 0x3f800000) + T[(b >> 13) & 0x7ff], T the 32-bit table at 0x45da48.
inline float FastSqrtTable(const ModelMemory& m, float v) {
    const uint32_t b = Bits(v);
    return FromBits(((b >> 1) & 0x3f800000u) + m.U32(0x45da48 + 4 * ((b >> 13) & 0x7ff)));
}
// The table reciprocal square root: Rm[(b >> 13) & 0x3ff] x Re[b >> 23] (Rm at 0x45ca48, Re at
// 0x45b248), the product of two f32 in double.
inline double TableRsqrt(const ModelMemory& m, float v) {
    const uint32_t b = Bits(v);
    return m.D32(0x45ca48 + 4 * ((b >> 13) & 0x3ff)) * m.D32(0x45b248 + 4 * (b >> 23));
}

// Open reading (edge measure, steps 3.1 and 3.2, and the bulge of 4.5): "d = p(A) − p(B);
// c = n(B) × n(A)" and "sqrt(|c|² × |d|²) ... with b the bits of the f32 product" give one
// rounding point, the product: d, c and both squared lengths stay in double (each summed
// x, y, z from the left), the product is rounded to f32 for the table.
inline float EdgeMeasure(const ModelMemory& m, uint32_t pa, uint32_t pb, uint32_t na, uint32_t nb) {
    const double dx = m.D32(pa + 0) - m.D32(pb + 0), dy = m.D32(pa + 4) - m.D32(pb + 4),
                 dz = m.D32(pa + 8) - m.D32(pb + 8);
    const double bx = m.D32(nb + 52), by = m.D32(nb + 56), bz = m.D32(nb + 60);
    const double ax = m.D32(na + 52), ay = m.D32(na + 56), az = m.D32(na + 60);
    const double cx = by * az - bz * ay, cy = bz * ax - bx * az, cz = bx * ay - by * ax;
    const double c2 = (cx * cx + cy * cy) + cz * cz;
    const double d2 = (dx * dx + dy * dy) + dz * dz;
    return FastSqrtTable(m, F32(c2 * d2));
}

inline void TriangleTessellateDraw(ModelMemory& m, const TessellateArgs& a, const TessellateCallees& callees) {
    if (a.texture_info == 0 && a.alternate == 0) return;
    const uint32_t view = a.view, arr = a.vertices;
    const auto entry = [&](int i) { return m.U32(arr + 4 * i); };
    // Open reading: the corner colour "(1.0, 1.0, 1.0, 0.0)": 1.0 is the f32 at 0x22f1d4
    // (the description's 1.0), 0.0 a plain zero (no constant is named for it).
    if (a.flags & 0x10)
        for (int i = 0; i < 3; ++i) RenderVertexEnvmapUv(m, entry(i), view);
    if (a.flags & 0x400000) {
        const float one = m.F32(0x22f1d4);
        for (int i = 0; i < 3; ++i) {
            const uint32_t v = entry(i);
            m.WF32(v + 68, one);
            m.WF32(v + 72, one);
            m.WF32(v + 76, one);
            m.WF32(v + 80, 0.0f);
        }
    }
    const double zero = m.F64(0x2311d0), one = m.D32(0x22f1d4);
    uint32_t mask = 0;
    std::array<float, 3> blend{};
    if (a.depth < 3 && !(a.flags & 0x4000) && a.alternate == 0) {
        static constexpr int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
        for (const auto& edge : kEdges) {
            const int mm = edge[0];
            const uint32_t b = entry(edge[0]), av = entry(edge[1]);
            const double s = EdgeMeasure(m, av, b, av, b);
            double z = m.D32(av + 8) + m.D32(b + 8);
            if (z <= one) z = one;
            double e = (((m.D32(view + 184) / z) * s) * m.D32(0x24b898)) * m.D32(0x25c368) - one;
            if (!(e <= one)) e = one;
            blend[mm] = F32(e);
            if (e > zero) mask |= 1u << mm;
        }
    }
    if (mask != 0) {
        std::array<uint32_t, 3> mids{};
        for (int k = 0; k < 3; ++k) {
            mids[k] = m.FrameRecord(120);
            m.WPointer(arr + 4 * (3 + k), mids[k]);
        }
        static constexpr int kOrder[3][2] = {{2, 0}, {0, 1}, {1, 2}};
        for (const auto& edge : kOrder) {
            const int mm = edge[0];
            if (!(mask & (1u << mm))) continue;
            const uint32_t b = entry(edge[0]), av = entry(edge[1]), mid = mids[mm];
            const double l = blend[mm];
            // Open reading: "mid = (B + A) × 0.5": render_vertex_add with this = B and other = A
            // into a temporary, then render_vertex_scale by 0.5 (a plain f32 argument) into mid.
            const uint32_t sum = m.FrameRecord(120);
            RenderVertexOp(m, VertexOp::kAdd, b, sum, av);
            RenderVertexOp(m, VertexOp::kScale, sum, mid, Bits(0.5f));
            for (uint32_t off = 52; off <= 64; off += 4) m.WF32(mid + off, F32(m.D32(av + off) + m.D32(b + off)));
            // Open reading: q is rounded to f32 for its bits ("with b the bits of q"); r, the
            // product of the two table entries, stays in double; each component is stored.
            const double nx = m.D32(mid + 52), ny = m.D32(mid + 56), nz = m.D32(mid + 60);
            const double r = TableRsqrt(m, F32((nx * nx + ny * ny) + nz * nz));
            m.WF32(mid + 52, F32(nx * r));
            m.WF32(mid + 56, F32(ny * r));
            m.WF32(mid + 60, F32(nz * r));
            const uint32_t buffer = m.FrameRecord(16);
            const uint32_t lit = callees.virtual_call(m, m.U32(0x29b060), 36, {buffer, mid, a.flags});
            for (uint32_t k = 0; k < 4; ++k) {
                const double c = m.D32(mid + 68 + 4 * k);
                m.WF32(mid + 68 + 4 * k, F32(c + l * (m.D32(lit + 4 * k) - c)));
            }
            const double s2 = EdgeMeasure(m, b, av, b, av);
            const double scale = m.D32(0x23d0b4) * l;
            for (int k = 0; k < 3; ++k)
                m.WF32(mid + 4 * k, F32(m.D32(mid + 4 * k) + (scale * m.D32(mid + 52 + 4 * k)) * s2));
            GlobalRect46b0e0Apply(m, mid, view);
            FloatTransformHelper14f470(m, mid, view);
        }
        const uint32_t child = m.FrameRecord(24);
        for (int k = 0; k < 4; ++k) {
            const uint32_t row = 0x25c150 + 48 * mask + 12 * k;
            if (m.U32(row) == 9) break;
            for (int i = 0; i < 3; ++i) m.WPointer(child + 4 * i, entry(static_cast<int>(m.U32(row + 4 * i))));
            TessellateArgs sub = a;
            sub.vertices = child;
            sub.depth = a.depth + 1;
            TriangleTessellateDraw(m, sub, callees);
        }
        return;
    }
    if (m.U8(entry(0) + 12) & m.U8(entry(1) + 12) & m.U8(entry(2) + 12)) return;
    if (a.flags & 0x100) {
        // Open reading: "t = p0 · (p1 × p2)": the cross product in the usual component form
        // and the dot product summed x, y, z from the left, all in double.
        const uint32_t p0 = entry(0), p1 = entry(1), p2 = entry(2);
        const double x1 = m.D32(p1), y1 = m.D32(p1 + 4), z1 = m.D32(p1 + 8);
        const double x2 = m.D32(p2), y2 = m.D32(p2 + 4), z2 = m.D32(p2 + 8);
        const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
        const double t = (m.D32(p0) * cx + m.D32(p0 + 4) * cy) + m.D32(p0 + 8) * cz;
        if (t <= zero) {
            m.WPointer(arr + 0, p2);
            m.WPointer(arr + 8, p0);
        }
    }
    constexpr uint32_t kDistances = 0x46b0f0;
    const uint8_t o = m.U8(entry(0) + 12) | m.U8(entry(1) + 12) | m.U8(entry(2) + 12);
    uint32_t list = arr;
    int32_t count = 3;
    struct Stage {
        uint8_t bit;
        uint32_t buffer;
        int form;
    };
    static constexpr Stage kStages[4] = {{0x04, 0x46bc70, 0}, {0x08, 0x46bc50, 1}, {0x10, 0x46bc30, 2}, {0x20, 0x46bc10, 3}};
    const double s236 = m.D32(view + 236), s240 = m.D32(view + 240), s244 = m.D32(view + 244),
                 s248 = m.D32(view + 248);
    for (const Stage& st : kStages) {
        if (!(o & st.bit)) continue;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t v = m.U32(list + 4 * i);
            const double x = m.D32(v), y = m.D32(v + 4), z = m.D32(v + 8);
            double d = 0;
            switch (st.form) {
                case 0: d = x + z * s236; break;
                case 1: d = z * s244 - x; break;
                case 2: d = y + z * s240; break;
                default: d = z * s248 - y; break;
            }
            m.WF32(kDistances + 4 * i, F32(d));
        }
        count = static_cast<int32_t>(RenderPolyClipPlane(m, view, st.buffer, list, count, callees.refill));
        list = st.buffer;
        if (count == 0) return;
    }
    const double w = m.D32(view + 48);
    if (w != zero) {
        bool below = false;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t v = m.U32(list + 4 * i);
            const double d =
                ((m.D32(v + 8) * m.D32(view + 44) + m.D32(v + 4) * m.D32(view + 40)) + m.D32(v) * m.D32(view + 36)) - w;
            m.WF32(kDistances + 4 * i, F32(d));
            // Open reading: "at least one distance is below zero": the distance as stored (f32).
            // Judged (not by the model's author): the description does not say the guest
            // reloads the word it wrote, so the compare takes the distance as computed, the
            // x87's unrounded value (the tree's convention for a stored f32 not read back).
            if (d < zero) below = true;
        }
        if (below) {
            count = static_cast<int32_t>(RenderPolyClipPlane(m, view, 0x46bbf0, list, count, callees.refill));
            list = 0x46bbf0;
            if (count == 0) return;
        }
    }
    const uint32_t wx = m.U32(view + 184), wy = m.U32(view + 188);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = m.U32(list + 4 * i);
        const uint32_t sx = m.U32(v + 16), sy = m.U32(v + 20);
        if (AsI32(sx) < 0) {
            m.W32(v + 16, 0);
        } else if (sx > wx) {
            m.W32(v + 16, wx);
        }
        if (AsI32(sy) < 0) {
            m.W32(v + 20, 0);
        } else if (sy > wy) {
            m.W32(v + 20, wy);
        }
    }
    const uint32_t render = m.U32(m.U32(view) + 92);
    if (a.alternate == 0) {
        callees.virtual_call(m, render, 132, {view, a.texture_info, list, static_cast<uint32_t>(count), a.flags, a.extra});
    } else {
        callees.virtual_call(m, render, 136, {view, list, static_cast<uint32_t>(count), a.flags});
    }
}

// What a drawer hands triangle_tessellate_draw (guest 0x150660): the model above, or what the
// test's fake of it records.
using TessellateCall = std::function<void(ModelMemory&, const TessellateArgs&)>;

// cdecl (view, texture info, extra, vertices, flags, depth, alternate).
inline ModelledCall ModelTriangleTessellateDraw(const TessellateArgs& args, const TessellateCallees& callees) {
    ModelMemory m;
    TriangleTessellateDraw(m, args, callees);
    return Finish(m);
}

}  // namespace models

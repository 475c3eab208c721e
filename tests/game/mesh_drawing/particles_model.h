// Models of the float arithmetic of the particle drawing (the emitter's own quad, and the
// emitter's particles: appearance, orientation, geometry by draw style, submission), written
// from the routines' descriptions alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "float_clamp_model.h"
#include "model_memory.h"
#include "triangle_stage_model.h"
#include "vector3_add_assign_model.h"
#include "vector3_cross_model.h"
#include "vector3_length_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_mul_scalar_assign_model.h"
#include "vector3_safe_normal_model.h"
#include "vector3_transform_direction_by_coords48_out_model.h"

namespace models {

// ---- emitter_draw_quad (guest 0x155790) ----

struct EmitterQuadCallees {
    // Every virtual call: the texture object's slots 124, 88 and 92 and the RenderInterface's
    // slots 372, 380 and 392.
    VirtualCall virtual_call;
    // coords48_rotated_copy (its description gives no address): this-call on the identity
    // frame at 0x2c51a8 with (result frame, the rotator at emitter +632); the callback writes
    // the turned frame (12 words) at the result (the turning is not given as arithmetic).
    std::function<void(ModelMemory&, uint32_t source, uint32_t result, uint32_t rotator)> coords48_rotated_copy;
};

// What a model could not follow to the end: a jump-table entry that names no case body (the
// program stops there), an assertion, or a division the description leaves to the implementer.
enum class ParticleStop { kNone, kJumpTable, kUndefinedDivision };

// this-call on the emitter, one stack argument (the ViewFrame) at `argument_slot`, which the
// routine may overwrite (its value there is open).
inline ParticleStop EmitterDrawQuad(ModelMemory& m, uint32_t e, uint32_t view, uint32_t argument_slot,
                                    const EmitterQuadCallees& c) {
    if (m.U32(e + 1892) == 0 || m.U32(e + 1112) == 0) return ParticleStop::kNone;
    m.WUnknown(argument_slot, 4);
    // R, U, N and O are f32 locals ("values written to the routine's locals are rounded to f32").
    const uint32_t r = m.FrameRecord(12), u = m.FrameRecord(12), n = m.FrameRecord(12), o = m.FrameRecord(12);
    if (!(m.U8(e + 1088) & 0x10)) {
        const double sr = m.D32(e + 1116), su = m.D32(e + 1120);
        for (uint32_t k = 0; k < 12; k += 4) {
            m.WF32(r + k, F32(sr * m.D32(view + 64 + k)));
            m.WF32(u + k, F32(su * -m.D32(view + 76 + k)));
        }
        m.CopyWords(n, view + 88, 3);
    } else {
        // Open reading: the flat quad's zeroes and 1.0 are plain constants (the description
        // names no game constant for them).
        m.WF32(r, 0.0f);
        m.W32(r + 4, m.U32(e + 1116));
        m.WF32(r + 8, 0.0f);
        m.W32(u, m.U32(e + 1120));
        m.WF32(u + 4, 0.0f);
        m.WF32(u + 8, 0.0f);
        m.WF32(n, 0.0f);
        m.WF32(n + 4, 0.0f);
        m.WF32(n + 8, 1.0f);
    }
    if (m.U32(e + 1344) & 0x08) {
        // Open reading: P is not said to be stored: it stays in double for both truncations.
        const double p = m.D32(m.U32(e + 504) + 1496) * m.D32(e + 1348);
        const int32_t whole = AsI32(GuestTruncLow32(p));
        const uint32_t angle = GuestTruncLow32((p - whole) * m.F64(0x25bef8));
        const uint32_t turned = m.FrameRecord(12);
        Vector3RotateAboutAxis(m, u, turned, angle, n);
        m.CopyWords(u, turned, 3);
        const uint32_t turned_r = m.FrameRecord(12);
        Vector3RotateAboutAxis(m, r, turned_r, angle, n);
        m.CopyWords(r, turned_r, 3);
    }
    if (m.U32(e + 1344) & 0x01) {
        const uint32_t frame = m.FrameRecord(48);
        c.coords48_rotated_copy(m, 0x2c51a8, frame, e + 632);
        Vector3TransformDirectionByCoords48Out(m, e + 1128, o, frame);
    } else {
        m.CopyWords(o, e + 1128, 3);
    }
    // Open reading: the centre C = O + location is not said to be stored: it stays in double;
    // each corner is (C ∓ U) ∓ R from the left, stored as f32.
    double cen[3];
    for (uint32_t k = 0; k < 3; ++k) cen[k] = m.D32(o + 4 * k) + m.D32(e + 620 + 4 * k);
    const uint32_t p = m.U32(m.U32(e + 1892) + 60);
    static constexpr int kSigns[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    static constexpr float kUv[4][2] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}};
    for (uint32_t v = 0; v < 4; ++v) {
        const uint32_t at = p + 44 * v;
        for (uint32_t k = 0; k < 3; ++k) {
            const double cu = kSigns[v][0] < 0 ? cen[k] - m.D32(u + 4 * k) : cen[k] + m.D32(u + 4 * k);
            m.WF32(at + 4 * k, F32(kSigns[v][1] < 0 ? cu - m.D32(r + 4 * k) : cu + m.D32(r + 4 * k)));
        }
        m.W32(at + 24, 0xFFFFFFFFu);
        m.WF32(at + 28, kUv[v][0]);
        m.WF32(at + 32, kUv[v][1]);
    }
    const uint32_t ib = m.U32(e + 1896), vb = m.U32(e + 1892);
    m.W32(ib + 40, m.U32(ib + 40) + 1);
    m.W32(vb + 40, m.U32(vb + 40) + 1);
    const uint32_t q = m.U32(view), ri = m.U32(q + 92), x = m.U32(e + 1112);
    c.virtual_call(m, x, 124, {m.U32(q + 200), m.U32(q + 204)});
    const uint32_t tex = m.U32(x + 156) != 0 ? m.U32(x + 156) : x;
    const uint32_t info = m.FrameRecord(152), list = m.FrameRecord(16);
    c.virtual_call(m, tex, 88, {info, m.U32(q + 200), m.U32(q + 204), 0xFFFFFFFFu, ri});
    m.WPointer(list, info);
    m.W32(list + 4, 0);
    m.W32(list + 8, 0);
    m.W32(list + 12, 0);
    c.virtual_call(m, ri, 372, {m.U32(e + 1892)});
    c.virtual_call(m, ri, 380, {m.U32(e + 1896)});
    uint32_t b1 = 0, b2 = 1, b3 = 0;
    const uint32_t selector = m.U8(e + 1144);
    if (selector <= 4) {
        switch (m.U32(0x155d08 + 4 * selector)) {
            case 0x155c5a: b1 = 1, b2 = 0, b3 = 0; break;
            case 0x155c63: b1 = 4, b2 = 5, b3 = 0; break;
            case 0x155c6f: b1 = 1, b2 = 5, b3 = 0; break;
            case 0x155c7b: b1 = 8, b2 = 2, b3 = 8; break;
            case 0x155c89: b1 = 1, b2 = 3, b3 = 0; break;
            default: return ParticleStop::kJumpTable;  // FailJumpTable at 0x155c53
        }
    }
    c.virtual_call(m, ri, 392, {0, list, 64, 0, 3, 0, 2, b1, b2, b3});
    c.virtual_call(m, tex, 92, {info});
    return ParticleStop::kNone;
}

inline ModelledCall ModelEmitterDrawQuad(uint32_t emitter, uint32_t view, uint32_t argument_slot,
                                         const EmitterQuadCallees& callees) {
    ModelMemory m;
    EmitterDrawQuad(m, emitter, view, argument_slot, callees);
    return Finish(m);
}

// ---- particle_emitter_draw (guest 0x155d20) ----

struct ParticleDrawCallees {
    // Every virtual call: the emitter's slots 220 and 236, the texture's slots 124, 88 and 92,
    // and the RenderInterface's slots 376, 380, 340 and 392.
    VirtualCall virtual_call;
    // The time-stamp counter's low 32 bits, read when the statistics flag at 0x2c5180 is set
    // (at the start, and in cycle_counter_stop at the end).
    std::function<uint32_t(ModelMemory&)> timestamp;
    // emitter_draw_quad (0x155790) with the view: its model, or what the test's fake records.
    std::function<void(ModelMemory&, uint32_t emitter, uint32_t view)> draw_quad;
    // The case bodies of the game's tables are not given by the description: the primitive
    // type (3, 4 or 0) that the entry of the 7-entry table at 0x158200 leads to, and the blend
    // setting (mode, blend, extra) that the entry of the 5-entry table at 0x15821c leads to;
    // nullopt for an entry that leads to none (FailJumpTable at 0x157f85 or 0x157fea).
    std::function<std::optional<uint32_t>(uint32_t table_entry)> primitive_type_of;
    std::function<std::optional<std::array<uint32_t, 3>>(uint32_t table_entry)> blend_of;
    // output_device_logf (its description gives no address) with (device, format, values).
    std::function<void(ModelMemory&, uint32_t device, uint32_t format, const std::vector<uint32_t>& values)> logf;
};

namespace particles {

// ParticleDrawState: the per-particle values of the appearance step.
struct Appearance {
    float t = 0, s = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    std::array<float, 4> rect1{0.0f, 1.0f, 0.0f, 1.0f};   // ua, ub, va, vb
    std::array<float, 4> rect2{0.0f, 1.0f, 0.0f, 1.0f};
};

// The key search of the size and colour curves: the first key whose time is at least t (a
// key below t, or unordered, is passed); the ratio r from the previous key (the implicit one
// for k = 0 at time K0).
struct KeyHit {
    bool found = false;
    int32_t k = 0;
    double prev_time = 0, r = 0;
};
inline KeyHit FindKey(const ModelMemory& m, uint32_t keys, int32_t count, double t) {
    const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4);
    KeyHit h;
    for (int32_t k = 0; k < count; ++k) {
        const double time = m.D32(keys + 8 * static_cast<uint32_t>(k));
        if (!(time >= t)) continue;
        h.found = true;
        h.k = k;
        h.prev_time = k == 0 ? k0 : m.D32(keys + 8 * static_cast<uint32_t>(k - 1));
        // Open reading: r is not said to be stored: it stays in double.
        h.r = time == k0 ? k1 : (t - h.prev_time) / (time - h.prev_time);
        return h;
    }
    return h;
}

inline uint32_t TruncByte(double v) { return GuestTruncLow32(v) & 0xFF; }
inline int32_t SafeRem(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }
inline int32_t SafeDiv(int32_t a, int32_t b) { return (b == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b; }

// Part of particle appearance (the first per-particle step).
inline Appearance Appear(const ModelMemory& m, uint32_t e, uint32_t p) {
    const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4), kc = m.D32(0x23db40), kh = m.D32(0x297a4c);
    Appearance out;
    const double age = m.D32(p + 48), life = m.D32(e + 1452);
    // Open reading: "t = 0" and "s starts at 1.0" are plain constants.
    out.t = life == k0 ? 0.0f : F32(age / life);
    const double t = out.t;
    if (m.U32(e + 1464) & 1) {
        if (m.U32(e + 1464) & 2) {
            out.s = F32(k1 / (k1 + age));
        } else if (life != k0) {
            const uint32_t keys = m.U32(e + 1468);
            const int32_t count = m.S32(e + 1472);
            const KeyHit h = FindKey(m, keys, count, t);
            if (h.found) {
                const double prev_value = h.k == 0 ? k1 : m.D32(keys + 8 * static_cast<uint32_t>(h.k - 1) + 4);
                const double value = m.D32(keys + 8 * static_cast<uint32_t>(h.k) + 4);
                out.s = F32((value - prev_value) * h.r + prev_value);
            } else if (count > 0) {
                out.s = m.F32(keys + 8 * static_cast<uint32_t>(count - 1) + 4);
            }
        }
    }
    if ((m.U8(e + 1480) & 1) && life != k0) {
        const uint32_t keys = m.U32(e + 1484);
        const int32_t count = m.S32(e + 1488);
        const KeyHit h = FindKey(m, keys, count, t);
        if (h.found) {
            const uint32_t prev = h.k == 0 ? 0xFFFFFFFFu : m.U32(keys + 8 * static_cast<uint32_t>(h.k - 1) + 4);
            const uint32_t key = m.U32(keys + 8 * static_cast<uint32_t>(h.k) + 4);
            uint32_t colour = 0xFF000000u;
            for (int byte = 2; byte >= 0; --byte) {
                const int32_t pb = (prev >> (8 * byte)) & 0xFF, kb = (key >> (8 * byte)) & 0xFF;
                colour |= TruncByte(pb + (kb - pb) * h.r) << (8 * byte);
            }
            out.colour = colour;
        } else if (count > 0) {
            out.colour = m.U32(keys + 8 * static_cast<uint32_t>(count - 1) + 4);
        }
    }
    const double t1 = m.D32(e + 1512), t2 = m.D32(e + 1536);
    const bool out_on = (m.U32(e + 1516) & 1) != 0, in_on = (m.U8(e + 1540) & 1) != 0;
    std::optional<double> r;
    uint32_t fade = 0;
    if (out_on && age > t1 && life != t1) {
        r = (age - t1) / (life - t1);
        fade = e + 1496;
    } else if (in_on && age < t2 && t2 != k0) {
        if (out_on && age > t1) {
            r = (age - t1) / (life - t1);
            fade = e + 1496;
        } else {
            r = (t2 - age) / t2;
            fade = e + 1520;
        }
    }
    if (r) {
        // Open reading: f = r x KC is not said to be stored: it stays in double.
        const double f = *r * kc;
        if (m.U8(e + 1092) == 2) {
            out.colour = 0x007F7F7Fu | (TruncByte(kc - m.D32(fade + 12) * f) << 24);
        } else {
            // Open reading: float_clamp's bounds [0.0, 255.0] are plain f32 arguments; the
            // value is pushed as an f32.
            const auto faded = [&](int byte, uint32_t channel) {
                const uint32_t old = (out.colour >> (8 * byte)) & 0xFF;
                const double v = FloatClamp(F32(old - m.D32(fade + channel) * f), 0.0f, 255.0f);
                out.colour = (out.colour & ~(0xFFu << (8 * byte))) | (TruncByte(v) << (8 * byte));
            };
            faded(3, 12);  // alpha - F.A f
            faded(0, 8);   // blue - F.B f
            faded(1, 4);   // green - F.G f
            faded(2, 0);   // red - F.R f
        }
    }
    const int32_t across = m.S32(e + 1100), down = m.S32(e + 1104);
    if (across != 0 && down != 0 && life != k0) {
        const int32_t total = static_cast<int32_t>(static_cast<uint32_t>(across) * static_cast<uint32_t>(down));
        // Open reading: du and dv are not said to be stored: they stay in double; vb and ub
        // take the stored f32 va and ua (the rectangles are f32 state).
        const double du = k1 / across, dv = k1 / down;
        const bool table_mode = (m.U8(e + 1148) & 1) != 0;
        const uint32_t table = m.U32(e + 1152);
        const int32_t entries = m.S32(e + 1156);
        int32_t f;
        if (table_mode) {
            int32_t j = 0;
            while (j < entries && !(t <= m.D32(table + 4 * static_cast<uint32_t>(j)))) ++j;
            // Judged (not by the model's author): "when none, j = +1156": no index qualifies
            // when the loop ends without one, a count of 0 or below included.
            if (!(j < entries)) j = entries;
            f = total == 0 ? j : SafeRem(j, total);  // a zero product would divide by zero (a guest fault)
        } else {
            f = AsI32(X87ToInt32(t * total - kh));
        }
        const auto rect = [&](int32_t g, std::array<float, 4>& out_rect) {
            out_rect[2] = F32(SafeRem(g, down) * dv);
            out_rect[3] = F32(out_rect[2] + dv);
            out_rect[0] = F32(SafeDiv(g, down) * du);
            out_rect[1] = F32(out_rect[0] + du);
        };
        rect(f, out.rect1);
        if (m.U8(e + 1108) & 1) {
            const int32_t g = f + 1;
            // Open reading: the partner of the last sub-image is the point (1, 1) with plain 1.0s.
            if (g == total) {
                out.rect2 = {1.0f, 1.0f, 1.0f, 1.0f};
            } else {
                rect(g, out.rect2);
            }
            double w;
            if (table_mode) {
                const double t0 = g == 1 ? k0 : m.D32(table + 4 * static_cast<uint32_t>(g - 2));
                const double tt1 = m.D32(table + 4 * static_cast<uint32_t>(g - 1));
                w = (t - t0) / (tt1 - t0);
            } else {
                const float x = F32(t * total);
                // Judged (not by the model's author): "x = t × N (as f32); w = x − round(x −
                // KH)": w is not stored, so the difference is taken in double (host float
                // arithmetic would round it).
                w = static_cast<double>(x) - AsI32(X87ToInt32(x - kh));
            }
            if (m.U8(e + 1092) == 2) {
                out.colour = 0x007F7F7Fu | (TruncByte(w * kc) << 24);
            } else {
                out.colour = (out.colour & 0x00FFFFFFu) | (TruncByte((out.colour >> 24) * w) << 24);
            }
        }
    }
    return out;
}

// The per-call locals of particle_emitter_draw that the steps share.
struct Frame {
    uint32_t u0, v0, n0, eye;         // the default axes and the eye (f32[3] locals)
    uint32_t u, v, n, pos;            // U, V, N and P of the current particle (f32[3])
    uint32_t scratch;                 // vectors handed to the helpers by pointer
    uint32_t vcursor, icursor;
    // The path state of style 5.
    int32_t seg = -1, placed = 0, step = 0, done = 0;
    uint32_t start, qstep, dir, last;  // S, Q, Dp, Lp (f32[3])
};

inline uint32_t Scratch(ModelMemory& m) { return m.FrameRecord(12); }

// The orientation step: U, V, N, their size, the drawn size +80..+88, the spin, P.
inline void Orient(ModelMemory& m, uint32_t e, uint32_t p, const Appearance& ap, Frame& f) {
    const double k0 = m.D32(0x22a038);
    m.CopyWords(f.n, f.n0, 3);
    const uint32_t mode = m.U32(e + 1088);
    const auto motion = [&](uint32_t d) {  // D = position - previous position, stored (a vector handed by pointer)
        for (uint32_t k = 0; k < 12; k += 4) m.WF32(d + k, F32(m.D32(p + k) - m.D32(p + 12 + k)));
    };
    const auto relative = [&](uint32_t r) {  // R = position - E
        for (uint32_t k = 0; k < 12; k += 4) m.WF32(r + k, F32(m.D32(p + k) - m.D32(f.eye + k)));
    };
    if (mode & 0x2) {
        // Open reading: the in-line cross product takes D and R in double (neither is handed
        // to a helper); U = D is the stored f32.
        double d[3], r[3];
        for (uint32_t k = 0; k < 3; ++k) {
            d[k] = m.D32(p + 4 * k) - m.D32(p + 12 + 4 * k);
            r[k] = m.D32(p + 4 * k) - m.D32(f.eye + 4 * k);
            m.WF32(f.u + 4 * k, F32(d[k]));
        }
        m.WF32(f.v + 0, F32(d[1] * r[2] - d[2] * r[1]));
        m.WF32(f.v + 4, F32(d[2] * r[0] - d[0] * r[2]));
        m.WF32(f.v + 8, F32(d[0] * r[1] - d[1] * r[0]));
        Vector3SafeNormal(m, f.v);
        Vector3SafeNormal(m, f.u);
        if (m.U32(e + 1344) & 0x2) Vector3Cross(m, f.u, f.n, f.v);
    } else if (mode & 0x4) {
        // Open reading: D and R are handed to vector3_cross by pointer: stored as f32.
        const uint32_t d = Scratch(m), r = Scratch(m);
        motion(d);
        m.CopyWords(f.v, d, 3);
        relative(r);
        Vector3Cross(m, d, f.u, r);
        Vector3SafeNormal(m, f.v);
        Vector3SafeNormal(m, f.u);
        if (m.U32(e + 1344) & 0x2) Vector3Cross(m, f.u, f.n, f.v);
    } else if (mode & 0x8) {
        const uint32_t d = Scratch(m), r = Scratch(m);
        motion(d);
        m.CopyWords(f.n, d, 3);
        relative(r);
        Vector3Cross(m, d, f.u, r);
        Vector3SafeNormal(m, f.n);
        Vector3SafeNormal(m, f.u);
        Vector3Cross(m, f.n, f.v, f.u);
    } else if (mode & 0x10) {
        // Open reading: the fixed axes are plain 0.0 and 1.0.
        const float axes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        const uint32_t to[3] = {f.u, f.v, f.n};
        for (int a = 0; a < 3; ++a)
            for (uint32_t k = 0; k < 3; ++k) m.WF32(to[a] + 4 * k, axes[a][k]);
    } else {
        m.CopyWords(f.u, f.u0, 3);
        m.CopyWords(f.v, f.v0, 3);
    }
    // Open reading: su and sv are not said to be stored: they stay in double.
    const double s = ap.s;
    const double su = s * m.D32(p + 40), sv = s * m.D32(p + 36);
    for (uint32_t k = 0; k < 12; k += 4) {
        m.WF32(f.u + k, F32(m.D32(f.u + k) * su));
        m.WF32(f.v + k, F32(m.D32(f.v + k) * sv));
    }
    m.WF32(p + 80, F32(s * m.D32(p + 36)));
    m.WF32(p + 84, F32(s * m.D32(p + 40)));
    m.WF32(p + 88, F32(s * m.D32(p + 44)));
    const uint32_t spin = m.U32(e + 1344);
    std::optional<double> a;
    if (spin & 0x2) {
        a = (m.D32(0x23d978) + m.D32(p + 48)) * m.D32(p + 64);
    } else if (spin & 0x4) {
        a = m.D32(p + 64);
    }
    if (a) {
        uint32_t angle;
        if (m.D32(p + 64) < k0) {
            angle = 0xFFFFu - (X87ToInt32(-*a) & 0xFFFFu);
        } else {
            angle = X87ToInt32(*a) & 0xFFFFu;
        }
        const uint32_t tu = Scratch(m), tv = Scratch(m);
        Vector3RotateAboutAxis(m, f.u, tu, angle, f.n);
        m.CopyWords(f.u, tu, 3);
        Vector3RotateAboutAxis(m, f.v, tv, angle, f.n);
        m.CopyWords(f.v, tv, 3);
    }
    m.CopyWords(f.pos, p, 3);
    if (m.U32(e + 448) & 0x1000) {
        for (uint32_t k = 0; k < 12; k += 4) {
            const double la = m.D32(e + 1400 + k), lb = m.D32(e + 1564 + k);
            m.WF32(f.pos + k, F32((m.D32(f.pos + k) + la) + (lb - la) * m.D32(p + 44)));
        }
    } else if (mode & 0x20) {
        for (uint32_t k = 0; k < 12; k += 4) m.WF32(f.pos + k, F32(m.D32(f.pos + k) + m.D32(e + 620 + k)));
    }
}

// One ParticleVertex at the vertex cursor: position (three words or f32), colour, rectangle-1
// u and v, and the rectangle-2 pair when given; the cursor moves 32 bytes on.
inline void PutVertex(ModelMemory& m, Frame& f, const std::array<float, 3>& pos, uint32_t colour, float u, float v,
                      const float* second = nullptr) {
    for (uint32_t k = 0; k < 3; ++k) m.WF32(f.vcursor + 4 * k, pos[k]);
    m.W32(f.vcursor + 12, colour);
    m.WF32(f.vcursor + 16, u);
    m.WF32(f.vcursor + 20, v);
    if (second) {
        m.WF32(f.vcursor + 24, second[0]);
        m.WF32(f.vcursor + 28, second[1]);
    }
    f.vcursor += 32;
}
inline void PutIndex(ModelMemory& m, Frame& f, uint32_t index) {
    m.W16(f.icursor, static_cast<uint16_t>(index));
    f.icursor += 2;
}
inline uint32_t M16(uint32_t a, uint32_t b) { return ((a & 0xFFFF) * (b & 0xFFFF)) & 0xFFFF; }

// The quad of styles 0, 4 and 5 around the centre c (three f32 at an address).
// Open reading: "C − U − V" is taken from the left, (C − U) − V, in double, each stored.
inline void PutQuad(ModelMemory& m, Frame& f, uint32_t c, uint32_t colour, const Appearance& ap, bool both,
                    uint32_t base) {
    static constexpr int kSigns[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    const auto& r1 = ap.rect1;
    const auto& r2 = ap.rect2;
    const float uv1[4][2] = {{r1[0], r1[3]}, {r1[1], r1[3]}, {r1[0], r1[2]}, {r1[1], r1[2]}};
    const float uv2[4][2] = {{r2[0], r2[3]}, {r2[1], r2[3]}, {r2[0], r2[2]}, {r2[1], r2[2]}};
    for (int q = 0; q < 4; ++q) {
        std::array<float, 3> pos{};
        for (uint32_t k = 0; k < 3; ++k) {
            const double cu = kSigns[q][0] < 0 ? m.D32(c + 4 * k) - m.D32(f.u + 4 * k) : m.D32(c + 4 * k) + m.D32(f.u + 4 * k);
            pos[k] = F32(kSigns[q][1] < 0 ? cu - m.D32(f.v + 4 * k) : cu + m.D32(f.v + 4 * k));
        }
        PutVertex(m, f, pos, colour, uv1[q][0], uv1[q][1], both ? uv2[q] : nullptr);
    }
    for (uint32_t d : {0u, 1u, 2u, 2u, 1u, 3u}) PutIndex(m, f, base + d);
}

}  // namespace particles

// this-call (view, actor), ret 8; `this` is not read.
inline ParticleStop ParticleEmitterDraw(ModelMemory& m, uint32_t view, uint32_t e, const ParticleDrawCallees& c) {
    using namespace particles;
    const uint32_t counter = m.U32(e + 508) + 4468;
    m.W32(counter, m.U32(counter) - (m.U32(0x2c5180) != 0 ? c.timestamp(m) : 0u));
    const auto stop_timing = [&] {
        m.W32(counter, m.U32(counter) + (m.U32(0x2c5180) != 0 ? c.timestamp(m) - 34u : 0u - 34u));
    };
    m.W8(e + 1836, m.U8(e + 1836) & 0xFD);
    if (m.U8(e + 1948) & 1) {
        stop_timing();
        return ParticleStop::kNone;
    }
    ParticleStop stop = ParticleStop::kNone;
    if (!(m.U8(e + 1836) & 1)) {
    } else if (m.U8(e + 1820) & 1) {
        c.virtual_call(m, e, 220, {view});
    } else if (m.U32(e + 1096) != 0 && m.U32(e + 1900) != 0 && m.U32(e + 1904) != 0) {
        if (m.U32(e + 1112) != 0 && (m.U8(e + 1140) & 1)) c.draw_quad(m, e, view);
        Frame f;
        f.u0 = Scratch(m), f.v0 = Scratch(m), f.n0 = Scratch(m), f.eye = Scratch(m);
        f.u = Scratch(m), f.v = Scratch(m), f.n = Scratch(m), f.pos = Scratch(m);
        f.start = Scratch(m), f.qstep = Scratch(m), f.dir = Scratch(m), f.last = Scratch(m);
        for (uint32_t k = 0; k < 12; k += 4) m.WF32(f.u0 + k, F32(-m.D32(view + 76 + k)));
        m.CopyWords(f.eye, view + 52, 3);
        m.CopyWords(f.v0, view + 64, 3);
        m.CopyWords(f.n0, view + 88, 3);
        Vector3SafeNormal(m, f.u0);
        Vector3SafeNormal(m, f.v0);
        Vector3SafeNormal(m, f.n0);
        f.vcursor = m.U32(m.U32(e + 1900) + 60);
        f.icursor = m.U32(m.U32(e + 1904) + 44);
        for (uint32_t k = 0; k < 12; k += 4) {
            m.WF32(f.dir + k, 0.0f);
            m.WF32(f.last + k, 0.0f);
        }
        const uint32_t style = m.U8(e + 1080);
        const uint32_t per = m.U16(e + 1800);
        const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4);
        for (int32_t i = 0; i < m.S32(e + 1912) && stop == ParticleStop::kNone; ++i) {
            const uint32_t iu = static_cast<uint32_t>(i);
            const uint32_t p = m.U32(e + 1844) + 96 * iu;
            Appearance ap = Appear(m, e, p);
            Orient(m, e, p, ap, f);
            switch (style) {
                case 0: {
                    if (m.D32(e + 1748) != k0)
                        for (uint32_t k = 0; k < 12; k += 4)
                            m.WF32(f.pos + k, F32(m.D32(f.pos + k) + m.D32(f.n + k) * m.D32(e + 1748)));
                    PutQuad(m, f, f.pos, ap.colour, ap, true, (4 * iu) & 0xFFFF);
                    break;
                }
                case 1: {
                    PutVertex(m, f, {m.F32(p + 12), m.F32(p + 16), m.F32(p + 20)}, ap.colour, 0.0f, 0.0f);
                    PutVertex(m, f, {m.F32(p), m.F32(p + 4), m.F32(p + 8)}, ap.colour, 1.0f, 0.0f);
                    PutIndex(m, f, 2 * iu);
                    PutIndex(m, f, 2 * iu + 1);
                    break;
                }
                case 6: {
                    for (uint32_t k = 0; k < 12; k += 4) m.W32(f.vcursor + k, m.U32(f.pos + k));
                    m.W32(f.vcursor + 12, ap.colour);
                    m.W32(f.vcursor + 16, 0x3dcccccdu);
                    f.vcursor += 32;
                    PutIndex(m, f, iu);
                    break;
                }
                case 2: {
                    // Open reading: h, the first Q, D, R and S x (+36 x +40 x s) are not said to
                    // be stored: h, Q, D and R stay in double; S is handed to
                    // vector3_safe_normal by pointer and so stored; Dn is D stored and normalised.
                    const double h = (ap.s - k1) * m.D32(p + 44);
                    double o[3] = {0, 0, 0};
                    if (m.U32(e + 1088) & 0x20)
                        for (uint32_t k = 0; k < 3; ++k) o[k] = m.D32(e + 620 + 4 * k);
                    const int32_t points = m.S32(e + 1688);
                    const uint32_t trail = m.U32(e + 1856) + 16 * static_cast<uint32_t>(points) * iu;
                    const auto tp = [&](int32_t j, uint32_t k) { return m.D32(trail + 16 * static_cast<uint32_t>(j) + 4 * k); };
                    for (int32_t sheet = 0; sheet < m.S32(e + 1812) && stop == ParticleStop::kNone; ++sheet) {
                        double q[3];
                        for (uint32_t k = 0; k < 3; ++k) q[k] = 2.0 * tp(0, k) - tp(1, k);
                        for (int32_t j = 0; j < points; ++j) {
                            double d[3], r[3];
                            for (uint32_t k = 0; k < 3; ++k) {
                                d[k] = tp(j, k) - q[k];
                                r[k] = (q[k] + o[k]) - m.D32(f.eye + 4 * k);
                            }
                            const uint32_t s = Scratch(m);
                            m.WF32(s + 0, F32(d[1] * r[2] - d[2] * r[1]));
                            m.WF32(s + 4, F32(d[2] * r[0] - d[0] * r[2]));
                            m.WF32(s + 8, F32(d[0] * r[1] - d[1] * r[0]));
                            Vector3SafeNormal(m, s);
                            if (sheet != 0) {
                                const uint32_t dn = Scratch(m), turned = Scratch(m);
                                for (uint32_t k = 0; k < 3; ++k) m.WF32(dn + 4 * k, F32(d[k]));
                                Vector3SafeNormal(m, dn);
                                const uint32_t split = m.U8(e + 1692);
                                if (split == 0) {
                                    stop = ParticleStop::kUndefinedDivision;  // left to the implementer
                                    break;
                                }
                                Vector3RotateAboutAxis(m, s, turned, (0x8000u / split) * static_cast<uint32_t>(sheet), dn);
                                m.CopyWords(s, turned, 3);
                            }
                            const double scale = (m.D32(p + 36) * m.D32(p + 40)) * ap.s;
                            for (uint32_t k = 0; k < 12; k += 4) m.WF32(s + k, F32(m.D32(s + k) * scale));
                            const float u = F32(m.D32(e + 1628) * tp(j, 3));
                            std::array<float, 3> va{}, vb{};
                            for (uint32_t k = 0; k < 3; ++k) {
                                const double base = tp(j, k) + o[k];
                                va[k] = F32(k == 2 ? (base + m.D32(s + 4 * k)) + h : base + m.D32(s + 4 * k));
                                vb[k] = F32(k == 2 ? (base - m.D32(s + 4 * k)) + h : base - m.D32(s + 4 * k));
                            }
                            PutVertex(m, f, va, ap.colour, u, 0.0f);
                            PutVertex(m, f, vb, ap.colour, u, m.F32(e + 1632));
                            for (uint32_t k = 0; k < 3; ++k) q[k] = tp(j, k);
                        }
                        if (stop != ParticleStop::kNone) break;
                        for (int32_t j = 0; j + 1 < points; ++j) {
                            const uint32_t b = 2 * (M16(static_cast<uint32_t>(points), static_cast<uint32_t>(sheet)) +
                                                    static_cast<uint32_t>(j)) + M16(per, iu);
                            for (uint32_t d : {0u, 1u, 2u, 1u, 3u, 2u}) PutIndex(m, f, b + d);
                        }
                    }
                    break;
                }
                case 4: {
                    const int32_t ghosts = m.S32(e + 1752);
                    for (int32_t k = 0; k < ghosts; ++k) {
                        double a = m.D32(p + 48) - m.D32(e + 1748) * k;
                        if (a < k0) a = 0.0;
                        const uint32_t g = Scratch(m);
                        c.virtual_call(m, e, 236, {g, Bits(F32(a)), iu});
                        if (m.U32(e + 1088) & 0x20)
                            for (uint32_t j = 0; j < 12; j += 4) m.WF32(g + j, F32(m.D32(g + j) + m.D32(e + 620 + j)));
                        // Open reading: k / (+1752 - 1) is a floating division.
                        double w = k1;
                        if (ghosts != 1 && ghosts > 0) {
                            const double floor_f = m.S32(e + 1756);
                            w = (k1 - floor_f) * (k1 - static_cast<double>(k) / (ghosts - 1)) + floor_f;
                        }
                        uint32_t colour = ap.colour & 0xFF000000u;
                        for (int byte = 0; byte < 3; ++byte)
                            colour |= TruncByte(((ap.colour >> (8 * byte)) & 0xFF) * w) << (8 * byte);
                        PutQuad(m, f, g, colour, ap, false, (4 * static_cast<uint32_t>(k) + M16(per, iu)) & 0xFFFF);
                    }
                    break;
                }
                case 5: {
                    const int32_t points = m.S32(e + 1616);
                    const uint32_t path = m.U32(e + 1856);
                    const uint32_t cen = Scratch(m);
                    uint32_t colour = ap.colour;
                    bool placed_now = false;
                    if (i != 0 && i < f.placed && f.done == 0) {
                        // Open reading: C = S + Q x step is stored as f32 (it is Lp's value).
                        for (uint32_t k = 0; k < 12; k += 4)
                            m.WF32(cen + k, F32(m.D32(f.start + k) + m.D32(f.qstep + k) * f.step));
                        m.CopyWords(f.last, cen, 3);
                        placed_now = true;
                    } else if (f.done == 0) {
                        ++f.seg;
                        if (f.seg <= points - 2) {
                            const uint32_t seg = static_cast<uint32_t>(f.seg);
                            m.CopyWords(f.start, path + 16 * seg, 3);
                            const uint32_t d = Scratch(m);
                            for (uint32_t k = 0; k < 12; k += 4)
                                m.WF32(d + k, F32(m.D32(path + 16 * (seg + 1) + k) - m.D32(f.start + k)));
                            const double len = Vector3Length(m, d);
                            f.placed = AsI32(GuestTruncLow32((len / m.D32(e + 1796) + f.placed) + m.F64(0x2311c8)));
                            if (f.placed > m.S32(e + 1912))
                                c.logf(m, m.U32(0x296190), 0x25c640,
                                       {m.U32(m.U32(0x381030) + 4 * m.U32(e + 32)) + 12, static_cast<uint32_t>(f.placed)});
                            Vector3LengthNormalize(m, d, f.dir);
                            for (uint32_t k = 0; k < 12; k += 4)
                                m.WF32(f.qstep + k, F32(m.D32(f.dir + k) * m.D32(e + 1796)));
                            f.step = 0;
                            m.CopyWords(cen, f.start, 3);
                            m.CopyWords(f.last, cen, 3);
                            placed_now = true;
                        } else {
                            colour = 0;
                            f.done = 1;
                        }
                    }
                    if (!placed_now) m.CopyWords(cen, f.last, 3);
                    if (m.U32(e + 1088) & 0x20) Vector3AddAssign(m, cen, Scratch(m), e + 620);
                    if (m.U32(e + 1088) & 0x6) {
                        const uint32_t r = Scratch(m);
                        for (uint32_t k = 0; k < 12; k += 4) m.WF32(r + k, F32(m.D32(cen + k) - m.D32(f.eye + k)));
                        if (m.U32(e + 1088) & 0x2) {
                            m.CopyWords(f.u, f.dir, 3);
                            Vector3Cross(m, f.dir, f.v, r);
                        } else {
                            m.CopyWords(f.v, f.dir, 3);
                            Vector3Cross(m, f.dir, f.u, r);
                        }
                        Vector3SafeNormal(m, f.v);
                        Vector3SafeNormal(m, f.u);
                        Vector3MulScalarAssign(m, f.u, Scratch(m), F32(m.D32(p + 40) * ap.s));
                        Vector3MulScalarAssign(m, f.v, Scratch(m), F32(m.D32(p + 36) * ap.s));
                    }
                    ++f.step;
                    PutQuad(m, f, cen, colour, ap, false, (4 * iu) & 0xFFFF);
                    break;
                }
                default: break;  // style 3 and styles above 6 write nothing
            }
        }
        if (stop == ParticleStop::kNone) {
            const uint32_t vb = m.U32(e + 1900), ib = m.U32(e + 1904);
            m.W32(vb + 40, m.U32(vb + 40) + 1);
            m.W32(ib + 40, m.U32(ib + 40) + 1);
            const int32_t n = m.S32(e + 1912);
            if (n > 0) {
                const uint32_t vp = m.U32(view), ri = m.U32(vp + 92), w200 = m.U32(vp + 200), w204 = m.U32(vp + 204);
                const uint32_t tex0 = m.U32(e + 1096);
                c.virtual_call(m, tex0, 124, {w200, w204});   // vcall124_then_field156_or_self
                const uint32_t tex = m.U32(tex0 + 156) != 0 ? m.U32(tex0 + 156) : tex0;
                const uint32_t info = m.FrameRecord(152), list = m.FrameRecord(16);
                c.virtual_call(m, tex, 88, {info, w200, w204, 0xFFFFFFFFu, ri});
                m.WPointer(list, info);
                m.WPointer(list + 4, (m.U8(e + 1108) & 1) ? info : 0);
                m.W32(list + 8, 0);
                m.W32(list + 12, 0);
                std::optional<uint32_t> prim = 0;
                if (style <= 6) prim = c.primitive_type_of(m.U32(0x158200 + 4 * style));
                if (!prim) return ParticleStop::kJumpTable;
                const uint32_t stream = m.FrameRecord(8);
                m.W32(stream, vb);
                m.W32(stream + 4, 0);
                c.virtual_call(m, ri, 376, {stream});
                c.virtual_call(m, ri, 380, {ib});
                std::optional<std::array<uint32_t, 3>> blend = std::array<uint32_t, 3>{0, 1, 0};
                const uint32_t mode = m.U8(e + 1092);
                if (mode <= 4) blend = c.blend_of(m.U32(0x15821c + 4 * mode));
                if (!blend) return ParticleStop::kJumpTable;
                const uint32_t identity = m.FrameRecord(48);
                m.CopyWords(identity, 0x2c51a8, 12);
                c.virtual_call(m, ri, 340, {view, identity});
                const uint32_t v_count = M16(per, static_cast<uint32_t>(n));
                const auto& bl = *blend;
                const uint32_t pieces = m.U8(e + 1692);
                if (style == 2 && pieces != 0) {
                    const int32_t sheets = m.S32(e + 1812);
                    if (sheets == 0) {
                        stop = ParticleStop::kUndefinedDivision;  // left to the implementer
                    } else {
                        const int32_t range =
                            SafeDiv(static_cast<int32_t>(static_cast<uint32_t>(n) * m.U32(e + 1804)), sheets);
                        const int32_t prims =
                            SafeDiv(static_cast<int32_t>(static_cast<uint32_t>(n) * m.U32(e + 1808)), sheets);
                        for (uint32_t k = 0; k < pieces; ++k)
                            c.virtual_call(m, ri, 392,
                                           {*prim, list, 0x140, 0, v_count, static_cast<uint32_t>(range) * k,
                                            static_cast<uint32_t>(prims), bl[0], bl[1], bl[2]});
                    }
                } else {
                    c.virtual_call(m, ri, 392,
                                   {*prim, list, style == 6 ? 0x8000140u : 0x140u, 0, v_count, 0,
                                    m.U32(e + 1808) * static_cast<uint32_t>(n), bl[0], bl[1], bl[2]});
                }
                c.virtual_call(m, tex, 92, {info});
            }
            if (m.U32(e + 1112) != 0 && !(m.U8(e + 1140) & 1)) c.draw_quad(m, e, view);
        }
    }
    stop_timing();
    return stop;
}

inline ModelledCall ModelParticleEmitterDraw(uint32_t view, uint32_t actor, const ParticleDrawCallees& callees) {
    ModelMemory m;
    ParticleEmitterDraw(m, view, actor, callees);
    return Finish(m);
}

}  // namespace models

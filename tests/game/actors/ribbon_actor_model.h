// Models of the float arithmetic of the ribbon actor (Actor1960), written from their
// descriptions alone: ribbon_mesh_build (guest 0x13c360), ribbon_mesh_ensure (0x13c7f0, as the
// update and the alpha call use it), ribbon_edge_spline_fill (0x13b5b0, and its entry
// 0x13b5ad), ribbon_update (0x13c870) and ribbon_set_alpha (0x13d0e0). What the object system's
// allocation, the class registrations, the constructors, the array reallocation and the event
// call give is an input.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "actors_model_memory.h"
#include "box_add_point_model.h"
#include "math_sqrt_model.h"

namespace models {

// ---- ribbon_mesh_build (guest 0x13c360) and ribbon_mesh_ensure (0x13c7f0) ----

struct RibbonMeshBuildInputs {
    // name_find_or_add (guest 0x33280) in mode 1 of the texts 0x25a910, 0x25a8f4 and 0x25a8d8:
    // the name index (the slot it writes is on the routine's frame).
    std::function<uint32_t(ModelMemory&, uint32_t text)> name_index = [](ModelMemory&, uint32_t) { return 0u; };
    // The registration and link of a class whose global (0x448fa4, 0x448c48, 0x448c4c) is 0: the
    // record the registration returns (the routine stores it in the global).
    std::function<uint32_t(ModelMemory&, uint32_t global)> register_class = [](ModelMemory&, uint32_t) { return 0u; };
    // object_allocate (guest 0x3e480) with (class, outer, name, 0x04000000, 0, the device at
    // 0x296194, 0): the object it returns.
    std::function<uint32_t(ModelMemory&, uint32_t cls, uint32_t outer, uint32_t name)> allocate =
        [](ModelMemory&, uint32_t, uint32_t, uint32_t) { return 0u; };
    // object236_construct, sized_container_construct_44x4 and actor1976_subobject_construct on
    // the new objects; by default the stores their service descriptions name (a base
    // constructor's own stores are the test's fake's).
    std::function<void(ModelMemory&, uint32_t object)> construct_mesh = [](ModelMemory& m, uint32_t o) {
        m.PutU32(o, 0x253390);
        for (uint32_t a = 92; a <= 112; a += 4) m.PutU32(o + a, 0);
        for (uint32_t a = 172; a <= 192; a += 4) m.PutU32(o + a, 0);
        for (uint32_t a = 200; a <= 208; a += 4) m.PutU32(o + a, 0);
    };
    std::function<void(ModelMemory&, uint32_t object)> construct_vertices = [](ModelMemory& m, uint32_t o) {
        m.PutU32(o + 48, 0);
        m.PutU8(o + 56, 0);
        m.PutU32(o + 44, 44);
        m.PutU32(o + 52, 4);
        m.PutU32(o, 0x24e7d8);
        for (uint32_t a = 60; a <= 68; a += 4) m.PutU32(o + a, 0);
    };
    std::function<void(ModelMemory&, uint32_t object)> construct_indices = [](ModelMemory& m, uint32_t o) {
        m.PutU32(o, 0x24e728);
        for (uint32_t a = 44; a <= 52; a += 4) m.PutU32(o + a, 0);
    };
    // dyn_array_realloc (guest 0x30330) on the array (count and max already set) with the
    // element size: the new data address, which the model stores at the array's +0 as the
    // callee does.
    std::function<uint32_t(ModelMemory&, uint32_t array, uint32_t element_size)> realloc =
        [](ModelMemory& m, uint32_t array, uint32_t) { return m.U32(array); };
};
// Appends n elements with the DynArray growth rule.
// Open reading: "Grow the three arrays by appending elements ... VC's vertices by W x H": the
// model appends each array's elements at once (one count raise and at most one reallocation).
inline void ModelRibbonGrow(ModelMemory& m, uint32_t array, int32_t n, uint32_t element_size,
                            const RibbonMeshBuildInputs& in) {
    const int32_t count = AddI32(m.S32(array + 4), n);
    m.PutS32(array + 4, count);
    if (count > m.S32(array + 8)) {
        m.PutS32(array + 8, AddI32(AddI32(count, MulI32(count, 3) / 8), 32));
        m.PutU32(array, in.realloc(m, array, element_size));
    }
}
inline uint32_t ModelRibbonClass(ModelMemory& m, uint32_t global, const RibbonMeshBuildInputs& in) {
    if (m.U32(global) == 0) m.PutU32(global, in.register_class(m, global));
    return m.U32(global);
}
inline uint32_t ModelRibbonMeshBuildValues(ModelMemory& m, uint32_t actor, int32_t h, int32_t w,
                                           const RibbonMeshBuildInputs& in) {
    const uint32_t n1 = in.name_index(m, 0x25a910);
    const uint32_t mesh = in.allocate(m, ModelRibbonClass(m, 0x448fa4, in), actor, n1);
    if (mesh != 0) in.construct_mesh(m, mesh);
    const uint32_t n2 = in.name_index(m, 0x25a8f4);
    const uint32_t vc = in.allocate(m, ModelRibbonClass(m, 0x448c48, in), mesh, n2);
    if (vc != 0) in.construct_vertices(m, vc);
    m.PutU32(mesh + 84, vc);
    m.PutU8(vc + 56, 6);
    const uint32_t n3 = in.name_index(m, 0x25a8d8);
    const uint32_t ic = in.allocate(m, ModelRibbonClass(m, 0x448c4c, in), mesh, n3);
    if (ic != 0) in.construct_indices(m, ic);
    m.PutU32(mesh + 88, ic);
    const int32_t strips = MulI32(MulI32(2, h), SubI32(w, 1));
    ModelRibbonGrow(m, vc + 60, MulI32(w, h), 44, in);
    ModelRibbonGrow(m, ic + 44, strips, 2, in);
    ModelRibbonGrow(m, mesh + 92, 1, 20, in);
    const uint32_t section = m.U32(mesh + 92);
    m.PutU32(section, 1);
    m.Copy(section + 4, actor + 768, 4);
    m.PutU32(section + 8, 0x420100);
    m.PutU16(section + 12, 0);
    m.PutU16(section + 14, static_cast<uint16_t>(SubI32(strips, 2)));
    m.PutU16(section + 16, 0);
    m.PutU16(section + 18, static_cast<uint16_t>(SubI32(MulI32(w, h), 1)));
    const uint32_t vertices = m.U32(vc + 60);
    const double rows = SubI32(h, 1), columns = SubI32(w, 1);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const uint32_t v = vertices + 44 * static_cast<uint32_t>(AddI32(MulI32(r, w), c));
            m.PutU32(v, 0);
            m.PutU32(v + 4, 0);
            m.PutU32(v + 8, 0);
            m.PutU32(v + 24, 0xFFFFFFFFu);
            m.PutF32(v + 28, static_cast<float>(static_cast<double>(r) / rows));
            m.PutF32(v + 32, static_cast<float>(static_cast<double>(c) / columns));
        }
    }
    const uint32_t indices = m.U32(ic + 44);
    uint32_t k = 0;
    for (int32_t c = 0; c + 1 < w; ++c) {
        for (int32_t r = 0; r < h; ++r) {
            const int32_t at = AddI32(MulI32(r, w), c);
            m.PutU16(indices + 2 * k++, static_cast<uint16_t>(at));
            m.PutU16(indices + 2 * k++, static_cast<uint16_t>(AddI32(at, 1)));
        }
    }
    m.PutU32(vc + 40, 1);
    m.PutU32(ic + 40, 1);
    return mesh;
}
// The routine: this = actor; (i32 rows H, i32 columns W); eax = the new Object236.
inline ModelledCall ModelRibbonMeshBuild(uint32_t actor, int32_t h, int32_t w, const RibbonMeshBuildInputs& in = {}) {
    ModelMemory m;
    m.out.eax = ModelRibbonMeshBuildValues(m, actor, h, w, in);
    return m.out;
}
inline void ModelRibbonMeshEnsureValues(ModelMemory& m, uint32_t actor, const RibbonMeshBuildInputs& in) {
    if (m.U32(actor + 776) != 0 && (m.U8(actor + 1944) & 1)) return;
    m.PutU32(actor + 772, 0);
    m.PutU32(actor + 776, ModelRibbonMeshBuildValues(m, actor, m.S32(actor + 1084), m.S32(actor + 1080), in));
    m.PutU32(actor + 100, 0);
    m.PutU32(actor + 632, 0);
    m.PutU32(actor + 636, 0);
    m.PutU32(actor + 640, 0);
    m.PutU32(actor + 916, m.U32(actor + 916) | 0x400);
    m.PutU8(actor + 1944, static_cast<uint8_t>(m.U8(actor + 1944) | 1));
}

// The routine: this = actor, no arguments.
inline ModelledCall ModelRibbonMeshEnsure(uint32_t actor, const RibbonMeshBuildInputs& in = {}) {
    ModelMemory m;
    ModelRibbonMeshEnsureValues(m, actor, in);
    return m.out;
}

// ---- ribbon_edge_spline_fill (guest 0x13b5b0; the entry 0x13b5ad runs into it) ----

// A RibbonSample: +0 point P, +12 point Q.
struct RibbonSample {
    Vec3 p, q;
};
struct SplineSources {
    std::function<float(int)> a;          // A[i]
    std::function<RibbonSample(int)> b;   // B[i]
};
// The element address of the vertex of row r and column c.
inline uint32_t ModelRibbonVertex(const ModelMemory& m, uint32_t actor, int32_t r, int32_t c) {
    const uint32_t data = m.U32(m.U32(m.U32(actor + 776) + 84) + 60);
    return data + 44 * static_cast<uint32_t>(AddI32(MulI32(r, m.S32(actor + 1080)), c));
}
// One column: the segments of the Q points into column W - 1 (cut rows, the description's
// step 2) or of the P points into column 0 (step 4), then the copies of row H - 5.
inline void ModelRibbonEdgeColumn(ModelMemory& m, uint32_t actor, const SplineSources& src, int32_t n, bool last_column) {
    const int32_t w = m.S32(actor + 1080), h = m.S32(actor + 1084);
    const int32_t column = last_column ? SubI32(w, 1) : 0;
    const double k3 = m.F32(0x22f338), k6 = m.F32(0x25a890), k2 = m.F32(0x22f334), k4 = m.F32(0x23e1a0),
                 kr = m.F64(0x2311c8);
    const double rows = SubI32(h, 1);
    int32_t r = 0;
    for (int32_t i = 1; i <= n - 1; ++i) {
        const double step = static_cast<double>(src.a(i + 1)) - src.a(i);
        // "the f32 value KR + (H - 1) x (A[i+1] - A[i])", and for the first column
        // "(H - 1) x (A[i+1] - A[i]) + KR (the same value)".
        const float count_value = last_column ? static_cast<float>(kr + rows * step) : static_cast<float>(rows * step + kr);
        int32_t cnt = static_cast<int32_t>(X87StoreInt32(count_value));
        if (last_column && AddI32(r, cnt) > h) cnt = AddI32(SubI32(h, r), 1);
        const RibbonSample s0 = src.b(i - 1), s1 = src.b(i), s2 = src.b(i + 1), s3 = src.b(i + 2);
        const Vec3& p0 = last_column ? s0.q : s0.p;
        const Vec3& p1 = last_column ? s1.q : s1.p;
        const Vec3& p2 = last_column ? s2.q : s2.p;
        const Vec3& p3 = last_column ? s3.q : s3.p;
        std::array<float, 3> c3{}, c2{}, c1{}, c0{};
        for (int k = 0; k < 3; ++k) {
            const double a0 = p0[k], a1 = p1[k], a2 = p2[k], a3 = p3[k];
            c3[k] = static_cast<float>(k6 * (a3 + (k3 * (a1 - a2) - a0)));
            c2[k] = static_cast<float>(k2 * ((a0 - (a1 + a1)) + a2));
            c1[k] = static_cast<float>(k2 * (a2 - a0));
            c0[k] = static_cast<float>(k6 * ((k4 * a1 + a2) + a0));
        }
        for (int32_t j = 0; j < cnt; ++j) {
            if (AddI32(r, j) >= h) continue;
            const double t = static_cast<double>(j) / cnt;
            Vec3 pos;
            for (int k = 0; k < 3; ++k)
                pos[k] = static_cast<float>(((static_cast<double>(c3[k]) * t + c2[k]) * t + c1[k]) * t + c0[k]);
            m.PutV3(ModelRibbonVertex(m, actor, AddI32(r, j), column), pos);
        }
        r = AddI32(r, cnt);
    }
    const uint32_t source = ModelRibbonVertex(m, actor, SubI32(h, 5), column);
    for (int32_t row = SubI32(h, 4); row <= SubI32(h, 1); ++row) m.Copy(ModelRibbonVertex(m, actor, row, column), source, 12);
}
inline void ModelRibbonEdgeSplineFillValues(ModelMemory& m, uint32_t actor, const SplineSources& src, int32_t n,
                                            const std::function<void(ModelMemory&)>& log_too_many) {
    if (n > m.S32(actor + 1928) && log_too_many) log_too_many(m);
    ModelRibbonEdgeColumn(m, actor, src, n, true);
    ModelRibbonEdgeColumn(m, actor, src, n, false);
}
// The routine: this = actor; (A, B, i32 n), A an array of f32 and B an array of RibbonSample.
inline ModelledCall ModelRibbonEdgeSplineFill(uint32_t actor, uint32_t a, uint32_t b, int32_t n) {
    ModelMemory m;
    SplineSources src{[&m, a](int i) { return m.F32(a + 4 * static_cast<uint32_t>(i)); },
                      [&m, b](int i) {
                          const uint32_t at = b + 24 * static_cast<uint32_t>(i);
                          return RibbonSample{m.V3(at), m.V3(at + 12)};
                      }};
    ModelRibbonEdgeSplineFillValues(m, actor, src, n, {});
    return m.out;
}

// ---- ribbon_update (guest 0x13c870) ----

struct RibbonUpdateInputs {
    RibbonMeshBuildInputs build;  // for ribbon_mesh_ensure when it builds
    // The event call (object_find_function_checked with the name in 0x449b00, then the actor's
    // slot 4) with the head index as the parameter block.
    std::function<void(ModelMemory&, uint32_t actor, uint32_t head)> event;
    // The spline's log line (n above the sample count).
    std::function<void(ModelMemory&)> spline_log;
};
// |U - V|: math_sqrt of the pushed f32 sum of the squared differences, x, then y, then z.
inline double ModelRibbonDistance(const Vec3& u, const Vec3& v) {
    const double dx = static_cast<double>(u.x) - v.x, dy = static_cast<double>(u.y) - v.y,
                 dz = static_cast<double>(u.z) - v.z;
    return ModelMathSqrt(static_cast<float>((dx * dx + dy * dy) + dz * dz));
}
inline void ModelRibbonUpdateValues(ModelMemory& m, uint32_t actor, int32_t action, const RibbonUpdateInputs& in) {
    ModelRibbonMeshEnsureValues(m, actor, in.build);
    if (action == 1) {
        m.PutS32(actor + 1932, (m.S32(actor + 1932) + 1) % 35);
        if (m.S32(actor + 1928) < 35) m.PutS32(actor + 1928, m.S32(actor + 1928) + 1);
    }
    if ((action == 1 || action == 2) && in.event) in.event(m, actor, m.U32(actor + 1932));
    int32_t count = m.S32(actor + 1928);
    if (count < 3) return;
    const uint32_t mesh = m.U32(actor + 776);
    m.Copy(m.U32(mesh + 92) + 4, actor + 768, 4);
    const uint32_t vc = m.U32(mesh + 84);
    m.PutU32(vc + 40, m.U32(vc + 40) + 1);
    m.PutU32(actor + 40, m.U32(actor + 40) & ~0x2u);

    const int32_t head = m.S32(actor + 1932);
    auto ring = [&](int32_t k) { return actor + 1088 + 24 * static_cast<uint32_t>((head - k + 35) % 35); };
    auto relative = [&] { return (m.U8(actor + 1944) & 0x2) == 0; };
    const Vec3 location = m.V3(actor + 620);
    auto shift = [](const Vec3& v, const Vec3& by, double sign) {
        Vec3 r;
        for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(v[i]) + sign * by[i]);
        return r;
    };
    std::array<RibbonSample, 38> s{};
    for (int32_t k = 0; k < count; ++k) {
        s[k + 1] = RibbonSample{m.V3(ring(k)), m.V3(ring(k) + 12)};
        if (relative()) {
            s[k + 1].p = shift(s[k + 1].p, location, -1.0);
            s[k + 1].q = shift(s[k + 1].q, location, -1.0);
        }
    }
    double length = 0.0;
    for (int32_t k = 0; k <= count - 2; ++k) {
        const double d = m.F32(0x22f334) * (ModelRibbonDistance(s[k + 2].q, s[k + 1].q) + ModelRibbonDistance(s[k + 2].p, s[k + 1].p));
        length = length + d;
        const double limit = m.F32(actor + 1940);
        if (length >= limit) {
            m.PutS32(actor + 1928, k + 2);
            const double f = m.F32(0x22f1d4) - (length - limit) / d;
            auto pull = [f](const Vec3& from, const Vec3& to) {
                Vec3 r;
                for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(from[i]) + (static_cast<double>(to[i]) - from[i]) * f);
                return r;
            };
            s[k + 2] = RibbonSample{pull(s[k + 1].p, s[k + 2].p), pull(s[k + 1].q, s[k + 2].q)};
            const uint32_t entry = ring(k + 1);
            if (relative()) {
                m.PutV3(entry, shift(s[k + 2].p, location, 1.0));
                m.PutV3(entry + 12, shift(s[k + 2].q, location, 1.0));
            } else {
                m.PutV3(entry, s[k + 2].p);
                m.PutV3(entry + 12, s[k + 2].q);
            }
            break;
        }
    }
    m.PutF32(actor + 1936, static_cast<float>(length));
    count = m.S32(actor + 1928);
    std::array<float, 38> t{};
    t[0] = BitsFloat(0);
    t[1] = BitsFloat(0);
    // Open reading: "T[i] = T[i-1] + |S[i].Q - S[i-1].Q| / L": T is an f32 array, so T[i-1] is
    // the f32 stored; L is the sum as computed (double; the description does not say it is
    // read back from +1936).
    for (int32_t i = 2; i <= count - 1; ++i)
        t[i] = static_cast<float>(static_cast<double>(t[i - 1]) + ModelRibbonDistance(s[i].q, s[i - 1].q) / length);
    for (int32_t i = count; i < 38; ++i) t[i] = BitsFloat(0x3f800000u);
    // Open reading: "S[0] = S[1] + (S[1] - S[2]) ... per coordinate": the difference is kept
    // in double as a term of the sum.
    auto mirror = [](const Vec3& a, const Vec3& b) {
        Vec3 r;
        for (int i = 0; i < 3; ++i) r[i] = static_cast<float>(static_cast<double>(a[i]) + (static_cast<double>(a[i]) - b[i]));
        return r;
    };
    s[0] = RibbonSample{mirror(s[1].p, s[2].p), mirror(s[1].q, s[2].q)};
    s[count + 1] = s[count];
    s[count + 2] = s[count];
    SplineSources src{[&t](int i) { return t[i]; }, [&s](int i) { return s[i]; }};
    ModelRibbonEdgeSplineFillValues(m, actor, src, count, in.spline_log);
    const uint32_t box = mesh + 40;
    const uint32_t data = m.U32(m.U32(mesh + 84) + 60);
    m.Copy(box, data, 12);
    m.Copy(box + 12, data, 12);
    m.PutU8(box + 24, 1);
    const int32_t vertices = m.S32(m.U32(mesh + 84) + 64);
    for (int32_t l = 0; l < vertices; ++l) ModelBoxAddPoint(m, box, data + 44 * static_cast<uint32_t>(l));
}
// The routine: this = actor; (i32 action).
inline ModelledCall ModelRibbonUpdate(uint32_t actor, int32_t action, const RibbonUpdateInputs& in = {}) {
    ModelMemory m;
    ModelRibbonUpdateValues(m, actor, action, in);
    return m.out;
}
// ribbon_native_update (guest 0x13d090): one parameter (the action), then ribbon_update, then
// the 32-bit 1 through the result pointer.
inline ModelledCall ModelRibbonNativeUpdate(uint32_t actor, uint32_t frame, uint32_t result, int32_t action,
                                            const RibbonUpdateInputs& in = {}, uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 1, handlers_advance);
    ModelRibbonUpdateValues(m, actor, action, in);
    m.PutU32(result, 1);
    return m.out;
}

// ---- ribbon_set_alpha (guest 0x13d0e0) ----

struct RibbonAlphaInputs {
    RibbonMeshBuildInputs build;  // for ribbon_mesh_ensure when it builds
    // The log line of a mode above 2, once per vertex.
    std::function<void(ModelMemory&)> log_mode;
};
inline void ModelRibbonSetAlphaValues(ModelMemory& m, uint32_t actor, uint32_t mode_slot, float amount,
                                      const RibbonAlphaInputs& in) {
    ModelRibbonMeshEnsureValues(m, actor, in.build);
    const uint8_t mode = static_cast<uint8_t>(mode_slot);
    m.PutF32(actor + 1956, amount);
    m.PutU8(actor + 1952, mode);
    const double ka = m.F32(0x23db40), ks = m.F64(0x2311c8), kl = m.F64(0x2311d0), kz = m.F32(0x22a038);
    for (int32_t i = 0; i < m.S32(actor + 1080); ++i) {
        for (int32_t j = 0; j < m.S32(actor + 1084); ++j) {
            const uint32_t v = ModelRibbonVertex(m, actor, j, i);
            if (mode == 0) {
                m.PutU8(v + 27, 255);
            } else if (mode == 1) {
                m.PutU8(v + 27, static_cast<uint8_t>(RuntimeFtol(ka * amount)));
            } else if (mode == 2) {
                const int32_t sum = AddI32(MulI32(i, i), MulI32(j, j));
                const double s = ModelMathSqrt(static_cast<float>(ks * sum)) - ks;
                const double g = s < kl ? 2.0 * s : kz;
                m.PutU8(v + 27, static_cast<uint8_t>(RuntimeFtol(ka * (static_cast<double>(amount) * g))));
            } else if (in.log_mode) {
                in.log_mode(m);
            }
        }
    }
    const uint32_t vc = m.U32(m.U32(actor + 776) + 84);
    m.PutU32(vc + 40, m.U32(vc + 40) + 1);
}
// The routine: this = actor; (u8 mode in a 32-bit slot, f32 amount).
inline ModelledCall ModelRibbonSetAlpha(uint32_t actor, uint32_t mode_slot, float amount, const RibbonAlphaInputs& in = {}) {
    ModelMemory m;
    ModelRibbonSetAlphaValues(m, actor, mode_slot, amount, in);
    return m.out;
}
// ribbon_native_set_alpha (guest 0x13d230): two parameters (mode, then amount), then
// ribbon_set_alpha; no result.
inline ModelledCall ModelRibbonNativeSetAlpha(uint32_t actor, uint32_t frame, uint32_t mode_slot, float amount,
                                              const RibbonAlphaInputs& in = {}, uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 2, handlers_advance);
    ModelRibbonSetAlphaValues(m, actor, mode_slot, amount, in);
    return m.out;
}

}  // namespace models

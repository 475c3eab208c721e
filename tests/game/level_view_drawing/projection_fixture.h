// The projected quads' world: the game data the clips and the pass read (each constant its
// own value), fakes of the segment cuts (their formulas, evaluated here), the square root,
// the rounding routine, the normalisation and the frame rotation (each recording), and the
// models of the two clips: a plain Sutherland-Hodgman walk that keeps a point unless its
// distance lies below the tolerance and adds each crossing edge's cut (at distance 0), at
// the clips' f32 stores.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace projection {

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float Float(uint32_t u) { return std::bit_cast<float>(u); }
inline float F32(double v) { return static_cast<float>(v); }

struct V3 {
    float x, y, z;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};
using Vertex = std::array<uint32_t, 6>;  // a ProjectionVertex's words
// A plane as the f32 record {m, h} handed to line_plane_intersection, and m and h unrounded
// as the distances take them.
struct Plane {
    float m[3], h;
    double dm[3] = {}, dh = 0;
};

// The plane through the edge (v, prev) and the view origin: m = (prev - v) x (origin - v),
// h = m . v, both unrounded; the record is their f32 store.
inline Plane EdgePlaneModel(V3 v, V3 prev, V3 origin) {
    const double ex = double(prev.x) - v.x, ey = double(prev.y) - v.y, ez = double(prev.z) - v.z;
    const double wx = double(origin.x) - v.x, wy = double(origin.y) - v.y, wz = double(origin.z) - v.z;
    Plane p;
    p.dm[0] = ey * wz - ez * wy;
    p.dm[1] = ez * wx - ex * wz;
    p.dm[2] = ex * wy - ey * wx;
    p.dh = (p.dm[0] * v.x + p.dm[1] * v.y) + p.dm[2] * v.z;
    for (int c = 0; c < 3; ++c) p.m[c] = F32(p.dm[c]);
    p.h = F32(p.dh);
    return p;
}

// line_plane_intersection: A + (B - A) t, t = (w - n . A) / (n . (B - A)).
inline V3 LinePlaneModel(V3 a, V3 b, const Plane& p) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    const double na = (double(p.m[0]) * a.x + double(p.m[1]) * a.y) + double(p.m[2]) * a.z;
    const double t = (p.h - na) / ((double(p.m[0]) * dx + double(p.m[1]) * dy) + double(p.m[2]) * dz);
    return {F32(a.x + dx * t), F32(a.y + dy * t), F32(a.z + dz * t)};
}
// line_plane_intersection_point_normal: A + (B - A) t, t = (n . (P - A)) / (n . (B - A)).
inline V3 LinePointNormalModel(V3 a, V3 b, V3 p, V3 n) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    const double num = (double(n.x) * (double(p.x) - a.x) + double(n.y) * (double(p.y) - a.y)) +
                       double(n.z) * (double(p.z) - a.z);
    const double t = num / ((double(n.x) * dx + double(n.y) * dy) + double(n.z) * dz);
    return {F32(a.x + dx * t), F32(a.y + dy * t), F32(a.z + dz * t)};
}

// One plane: each point kept unless its distance is below t, each edge whose distances lie
// strictly on both sides of t followed by its cut, kept unless 0 is below t. `grown` is the
// count with every cut added, before anything is dropped.
inline std::vector<V3> ClipByPlaneModel(const std::vector<V3>& poly, const std::vector<float>& dist,
                                        const Plane& plane, float t, size_t* grown) {
    std::vector<V3> out;
    *grown = poly.size();
    for (size_t i = 0; i < poly.size(); ++i) {
        const size_t j = (i + 1) % poly.size();
        if (!(dist[i] < t)) out.push_back(poly[i]);
        if ((dist[i] > t && dist[j] < t) || (dist[i] < t && dist[j] > t)) {
            ++*grown;
            if (!(0.0f < t)) out.push_back(LinePlaneModel(poly[i], poly[j], plane));
        }
    }
    return out;
}

struct Texture {
    float scale;
    int32_t width, height;
    uint32_t colour;
};

// The clip against a triangle: corners Q3..Q0 onto the plane (mode 0 along n, else along
// z), the three edge planes, texture coordinates along Q1 - Q0 and Q3 - Q0.
struct TriangleClipInput {
    V3 origin;
    V3 quad[4];
    V3 tri[3];
    V3 normal;
    uint32_t mode;
    Texture texture;
    float tolerance, unit;
};
inline std::vector<Vertex> TriangleClipModel(const TriangleClipInput& in) {
    const V3 n = in.normal, t0 = in.tri[0];
    const double d = (double(n.y) * t0.y + double(n.z) * t0.z) + double(n.x) * t0.x;
    std::vector<V3> poly;
    for (int i = 0; i < 4; ++i) {
        V3 p = in.quad[3 - i];
        if (in.mode != 0) {
            p.z = F32(((d - double(p.x) * n.x) - double(p.y) * n.y) / n.z);
        } else {
            const V3 b{F32(double(p.x) + n.x), F32(double(p.y) + n.y), F32(double(p.z) + n.z)};
            p = LinePointNormalModel(p, b, t0, n);
        }
        poly.push_back(p);
    }
    int prev = 2;
    for (int a = 0; a < 3; ++a) {
        const Plane plane = EdgePlaneModel(in.tri[a], in.tri[prev], in.origin);
        std::vector<float> dist;
        for (const V3& p : poly)
            dist.push_back(F32(double(p.x) * plane.dm[0] + (double(p.z) * plane.dm[2] + double(p.y) * plane.dm[1]) -
                               plane.dh));
        size_t grown;
        poly = ClipByPlaneModel(poly, dist, plane, in.tolerance, &grown);
        if (poly.empty()) return {};
        prev = a;
    }
    if (poly.size() > 10) return {};  // more than the callers' ten output records
    const V3 q0 = in.quad[0];
    const double u[3] = {double(in.quad[1].x) - q0.x, double(in.quad[1].y) - q0.y, double(in.quad[1].z) - q0.z};
    const double w[3] = {double(in.quad[3].x) - q0.x, double(in.quad[3].y) - q0.y, double(in.quad[3].z) - q0.z};
    const double us = in.unit / std::sqrt(double(F32((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2])));
    const double ws = in.unit / std::sqrt(double(F32((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2])));
    std::vector<Vertex> out;
    for (const V3& p : poly) {
        const double r[3] = {double(p.x) - q0.x, double(p.y) - q0.y, double(p.z) - q0.z};
        const double tu = ((r[0] * (u[0] * us) + r[1] * (u[1] * us)) + r[2] * (u[2] * us)) / in.texture.scale /
                          double(in.texture.width);
        const double tv = ((r[0] * (w[0] * ws) + r[1] * (w[1] * ws)) + r[2] * (w[2] * ws)) / in.texture.scale /
                          double(in.texture.height);
        out.push_back({Bits(p.x), Bits(p.y), Bits(p.z), in.texture.colour, Bits(F32(tu)), Bits(F32(tv))});
    }
    return out;
}

// The clip against a node: the corners (already turned) offset by base + offset, the
// node's edge planes, texture coordinates along C1 - C0 and C3 - C0 from base + C0.
// `overflow` when some plane's cuts would make more than 48 points.
struct NodeClipInput {
    V3 origin;
    V3 corners[4];
    V3 offset;  // the offset vector as the normalisation left it, before its scale
    float offset_scale;
    V3 base;
    std::vector<V3> node;
    Texture texture;
    float tolerance, unit;
};
struct NodeClipResult {
    bool overflow = false;
    std::vector<Vertex> vertices;
};
inline NodeClipResult NodeClipModel(const NodeClipInput& in) {
    NodeClipResult result;
    const V3 o{F32(double(in.offset.x) * in.offset_scale), F32(double(in.offset.y) * in.offset_scale),
               F32(double(in.offset.z) * in.offset_scale)};
    std::vector<V3> poly;
    for (const V3& c : in.corners)
        poly.push_back({F32(o.x + (double(in.base.x) + c.x)), F32(o.y + (double(in.base.y) + c.y)),
                        F32(o.z + (double(in.base.z) + c.z))});
    const size_t sides = in.node.size();
    if (sides > 48) {
        result.overflow = true;
        return result;
    }
    for (size_t j = 0; j < sides; ++j) {
        const Plane plane = EdgePlaneModel(in.node[j], in.node[j == 0 ? sides - 1 : j - 1], in.origin);
        std::vector<float> dist;
        for (const V3& p : poly)
            dist.push_back(
                F32(((double(p.x) * plane.dm[0] + double(p.y) * plane.dm[1]) + double(p.z) * plane.dm[2]) - plane.dh));
        size_t grown;
        poly = ClipByPlaneModel(poly, dist, plane, in.tolerance, &grown);
        if (grown > 48) {
            result.overflow = true;
            return result;
        }
        if (poly.empty()) return result;
    }
    const V3 c0 = in.corners[0];
    // The axes stay unrounded: only the square root's argument is pushed as f32.
    auto axis = [&](V3 c) {
        std::array<double, 3> a{double(c.x) - c0.x, double(c.y) - c0.y, double(c.z) - c0.z};
        const double s = in.unit / std::sqrt(double(F32((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2])));
        for (double& v : a) v *= s;
        return a;
    };
    const auto u = axis(in.corners[1]), w = axis(in.corners[3]);
    for (const V3& p : poly) {
        double r[3];
        for (int c = 0; c < 3; ++c) r[c] = (double(p[c]) - in.base[c]) - c0[c];
        const double tu = ((r[0] * u[0] + r[1] * u[1]) + r[2] * u[2]) / in.texture.scale / double(in.texture.width);
        const double tv = ((r[0] * w[0] + r[1] * w[1]) + r[2] * w[2]) / in.texture.scale / double(in.texture.height);
        result.vertices.push_back({Bits(p.x), Bits(p.y), Bits(p.z), in.texture.colour, Bits(F32(tu)), Bits(F32(tv))});
    }
    return result;
}

// The fan of a polygon's vertices: (p0, p[t+1], p[t+2]) for t = 0 .. n-3.
inline std::vector<Vertex> Fan(const std::vector<Vertex>& polygon) {
    std::vector<Vertex> out;
    for (size_t t = 0; t + 2 < polygon.size(); ++t) {
        out.push_back(polygon[0]);
        out.push_back(polygon[t + 1]);
        out.push_back(polygon[t + 2]);
    }
    return out;
}

struct ProjectionFixture : EngineFixture {
    static constexpr uint32_t kTriangleClip = 0x13d970, kNodeClip = 0x1400d0, kPass = 0x1409f0;
    static constexpr uint32_t kLinePlane = 0x93b60, kLinePointNormal = 0x93aa0, kSqrt = 0x134a0, kRound = 0x13540,
                              kSafeNormal = 0x57c50, kRotate = 0x1c4a0, kAtexit = 0x18df37, kLogf = 0x2f910;
    static constexpr uint32_t kTolerance = 0x22a038, kUnit = 0x22f1d4, kOffsetScale = 0x246a64,
                              kMinSquared = 0x2311d8, kMargin = 0x297a4c, kIdentity = 0x2c51a8;
    static constexpr uint32_t kTriangleBits = 0x44d608, kNodeBits = 0x44db70, kNodeResult = 0x44d6e0,
                              kTrianglePoints = 0x44d3c8, kTriangleDistances = 0x44d308, kNodePoints = 0x44d930,
                              kNodeDistances = 0x44d620, kNodePolygon = 0x44d6f0;
    static constexpr uint32_t kActor2044 = 0x448ba4, kActor2944 = 0x448fb4, kActorBase = 0x447f68;
    static constexpr float kUnitValue = 0.9375f, kOffsetScaleValue = 1.75f, kMarginValue = 0.1875f;
    static constexpr double kMinSquaredValue = 0.0625;
    // The frame the rotation fake leaves: its axes (not a rotation, so that each one shows).
    static constexpr float kTurnedAxes[9] = {0.5f, 2.0f, 0.25f, -1.0f, 0.125f, 3.0f, 0.75f, -0.5f, 1.5f};

    float tolerance = -0.0078125f;
    std::vector<RecordedCall> line_cuts, sqrts, rounds, normals, turns, exits;
    std::vector<std::vector<uint32_t>> turn_frames;  // the frame each rotation was handed
    uint32_t class_root = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kTolerance, tolerance);
        WriteFloat(kUnit, kUnitValue);
        WriteFloat(kOffsetScale, kOffsetScaleValue);
        WriteDouble(kMinSquared, kMinSquaredValue);
        WriteFloat(kMargin, kMarginValue);
        // The "identity" frame, distinctive: origin, then three axes.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.0625f * float(i + 3) - 0.5f);
        WriteWords(kTriangleBits, {0});
        WriteWords(kNodeBits, {0});
        WriteWords(kNodeResult, {0, 0, 0});
        Fake(kLinePlane, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 line_cuts.push_back({ReadGuestU32(c->esp), a});
                 const Plane p{{Float(ReadGuestU32(a[3])), Float(ReadGuestU32(a[3] + 4)), Float(ReadGuestU32(a[3] + 8))},
                               Float(ReadGuestU32(a[3] + 12))};
                 Store(a[0], LinePlaneModel(Load(a[1]), Load(a[2]), p));
                 PassHostGuardsAt(c, kLinePlane);
                 return a[0];
             }));
        Fake(kLinePointNormal, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 line_cuts.push_back({ReadGuestU32(c->esp), a});
                 Store(a[0], LinePointNormalModel(Load(a[1]), Load(a[2]), Load(a[3]), Load(a[4])));
                 return a[0];
             }));
        // The root, with the stack below the call used as a callee's own frame would use it.
        Fake(kSqrt, [this](GuestContext* c) {
            sqrts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
            for (uint32_t w = 4; w <= 256; w += 4) WriteGuestU32(c->esp - w, 0xCDCD0000 + w);
            guest::FpuPush(c, std::sqrt(double(Float(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        // ceil, then the runtime's truncating conversion: the 64-bit result in edx:eax.
        Fake(kRound, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rounds.push_back({ReadGuestU32(c->esp), a});
                 const uint64_t r = RuntimeFtolResult(std::ceil(double(Float(a[0]))));
                 c->edx = static_cast<uint32_t>(r >> 32);
                 return static_cast<uint32_t>(r);
             }));
        // The normalisation halves the vector: a result no other step gives.
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normals.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 Store(c->ecx, Halved(Load(c->ecx)));
                 PassHostGuardsAt(c, kSafeNormal);
                 return 1u;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 turns.push_back({ReadGuestU32(c->esp), {ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4),
                                                         ReadGuestU32(a[0] + 8)}});
                 turn_frames.push_back(ReadWords(c->ecx, 12));
                 for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(c->ecx + 12 + 4 * i, Bits(kTurnedAxes[i]));
                 return c->ecx;
             }));
        Fake(kAtexit, Recorder(1, &exits));
        // Class records: a root, and the three receiver classes below it.
        class_root = ClassRecord(0);  // the chain ends at it
        for (uint32_t g : {kActor2044, kActor2944, kActorBase}) WriteWords(g, {ClassRecord(class_root)});
    }

    static V3 Load(uint32_t a) {
        return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))};
    }
    static void Store(uint32_t a, V3 v) {
        WriteGuestU32(a, Bits(v.x));
        WriteGuestU32(a + 4, Bits(v.y));
        WriteGuestU32(a + 8, Bits(v.z));
    }
    static V3 Halved(V3 v) { return {v.x * 0.5f, v.y * 0.5f, v.z * 0.5f}; }
    uint32_t Points(std::initializer_list<V3> points) {
        const uint32_t at = AllocData(12 * static_cast<uint32_t>(points.size()));
        uint32_t p = at;
        for (const V3& v : points) Store(p, v), p += 12;
        return at;
    }
    uint32_t ClassRecord(uint32_t super) {
        const uint32_t r = AllocData(64);
        WriteWords(r + 40, {super});
        return r;
    }
    // An object whose class record is `cls` (a class global's record, or any).
    uint32_t ObjectOfClass(uint32_t cls, uint32_t bytes) {
        const uint32_t o = AllocData(bytes);
        WriteWords(o + 36, {cls});
        return o;
    }
    // A projecting actor: its material (sizes), scale, colour and style.
    uint32_t Projector(const Texture& t, uint32_t material = 0, uint8_t style = 0) {
        const uint32_t o = AllocData(1200);
        if (material == 0) material = Material(t);
        WriteWords(o + 764, {material});
        WriteWords(o + 824, {Bits(t.scale)});
        WriteWords(o + 908, {t.colour});
        WriteBytes(o + 757, &style, 1);
        WriteWords(o + 1088, {0, 0, 0, 0, 0, 0, 0, 0, 0});  // its three receiver lists, empty
        return o;
    }
    uint32_t material_vtable = 0;  // when not 0, every new material's
    uint32_t Material(const Texture& t) {
        const uint32_t m = AllocData(64);
        if (material_vtable != 0) WriteWords(m, {material_vtable});
        WriteWords(m + 52, {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height)});
        return m;
    }
    std::vector<Vertex> Vertices(uint32_t at, uint32_t count) {
        std::vector<Vertex> out;
        for (uint32_t i = 0; i < count; ++i) {
            Vertex v;
            for (uint32_t w = 0; w < 6; ++w) v[w] = ReadGuestU32(at + 24 * i + 4 * w);
            out.push_back(v);
        }
        return out;
    }
};

}  // namespace projection

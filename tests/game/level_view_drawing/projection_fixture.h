// The projected quads' world: the game data the clips and the pass read (each constant its
// own value), fakes of the segment cuts, the square root, the rounding routine, the
// normalisation and the frame rotation (each recording, each computing as its own
// description gives it: the callee models of this folder), and the two clips' expected
// results from the models written from their descriptions (projection_pass_model.h), run on
// a scratch copy of the inputs.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "projection_pass_model.h"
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
struct Texture {
    float scale;
    int32_t width, height;
    uint32_t colour;
};

// The inputs of a clip against a triangle: corners Q0..Q3, triangle T0..T2 and normal n, the
// projection mode, the owner's texture, and the tolerance and unit the image holds.
struct TriangleClipInput {
    V3 origin;
    V3 quad[4];
    V3 tri[3];
    V3 normal;
    uint32_t mode;
    Texture texture;
    float tolerance, unit;
};
// The inputs of a clip against a node: the record's corners, the surface's offset vector as
// the model holds it (before the normalisation) and base point, the node's polygon.
struct NodeClipInput {
    V3 origin;
    V3 corners[4];
    V3 offset;  // the offset vector in the model's vector array
    V3 base;
    std::vector<V3> node;
    Texture texture;
    float tolerance, unit;
};
struct NodeClipResult {
    bool overflow = false;  // a polygon past the 48-point arrays (left to the implementer)
    std::vector<Vertex> vertices;
};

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
        // The sine table the rotation reads: 0x4000 steps per turn.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(0x2c521c + 4 * i, static_cast<float>(std::sin(i * (6.283185307179586 / 0x4000))));
        WriteWords(kTriangleBits, {0});
        WriteWords(kNodeBits, {0});
        WriteWords(kNodeResult, {0, 0, 0});
        Fake(kLinePlane, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 line_cuts.push_back({ReadGuestU32(c->esp), a});
                 LinePlaneCut(a);
                 PassHostGuardsAt(c, kLinePlane);
                 return a[0];
             }));
        Fake(kLinePointNormal, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 line_cuts.push_back({ReadGuestU32(c->esp), a});
                 const models::ModelView m;
                 StoreModelled(a[0], models::ModelLinePlaneIntersectionPointNormal(
                                         models::LoadVec3(m, a[1]), models::LoadVec3(m, a[2]),
                                         models::LoadVec3(m, a[3]), models::LoadVec3(m, a[4])));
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
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normals.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 const models::ModelView m;
                 models::Vec3 v = models::LoadVec3(m, c->ecx);
                 const bool normalised = models::ModelVector3SafeNormal(m, v);
                 StoreModelled(c->ecx, v);
                 PassHostGuardsAt(c, kSafeNormal);
                 return normalised ? 1u : 0u;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 turns.push_back({ReadGuestU32(c->esp), {ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4),
                                                         ReadGuestU32(a[0] + 8)}});
                 turn_frames.push_back(ReadWords(c->ecx, 12));
                 const models::ModelView m;
                 const models::Frame48 turned = models::ModelCoords48RotateYawPitchRoll(
                     m, models::LoadFrame48(m, c->ecx),
                     {static_cast<int32_t>(ReadGuestU32(a[0])), static_cast<int32_t>(ReadGuestU32(a[0] + 4)),
                      static_cast<int32_t>(ReadGuestU32(a[0] + 8))});
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(c->ecx + 4 * i, Bits(turned[i]));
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
    static void StoreModelled(uint32_t a, const models::Vec3& v) { Store(a, V3{v.x, v.y, v.z}); }
    // line_plane_intersection (out, A, B, plane record) as its description gives it.
    static void LinePlaneCut(const std::vector<uint32_t>& a) {
        const models::ModelView m;
        const models::PlaneF32 p{m.Float(a[3]), m.Float(a[3] + 4), m.Float(a[3] + 8), m.Float(a[3] + 12)};
        StoreModelled(a[0], models::ModelLinePlaneIntersection(models::LoadVec3(m, a[1]), models::LoadVec3(m, a[2]), p));
    }
    // The word a model leaves at `address` (each of its bytes given).
    static uint32_t ModelledWord(const ModelledWrites& w, uint32_t address) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < 4; ++b) v |= uint32_t{w.bytes.at(address + b).value()} << (8 * b);
        return v;
    }
    static std::vector<Vertex> ModelledVertices(const ModelledWrites& w, uint32_t at, uint32_t count) {
        std::vector<Vertex> out;
        for (uint32_t i = 0; i < count; ++i) {
            Vertex v;
            for (uint32_t k = 0; k < 6; ++k) v[k] = ModelledWord(w, at + 24 * i + 4 * k);
            out.push_back(v);
        }
        return out;
    }

    // ---- the clips' expected results: the description's models on a scratch copy ----

    uint32_t scratch = 0, scratch_owner = 0, scratch_material = 0;
    void Scratch() {
        if (scratch != 0) return;
        scratch = AllocData(0x1000);
        scratch_owner = AllocData(1200);
        scratch_material = AllocData(64);
    }
    void ScratchOwner(uint32_t record, const Texture& t) {
        WriteWords(record + 48, {scratch_owner});
        WriteWords(scratch_owner + 764, {scratch_material});
        WriteWords(scratch_owner + 824, {Bits(t.scale)});
        WriteWords(scratch_owner + 908, {t.colour});
        WriteWords(scratch_material + 52, {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height)});
    }
    // The triangle clip's vertices, none when more than the callers' ten records are left
    // (the unit's bound: the description's count of at most seven does not hold for a
    // tolerance other than 0).
    std::vector<Vertex> TriangleClipModel(const TriangleClipInput& in) {
        Scratch();
        EXPECT_EQ(ReadGuestU32(kTolerance), Bits(in.tolerance));
        const uint32_t f = scratch, record = f + 0x140, quad = record + 0x60, tri = quad + 48, normal = tri + 36,
                       out = normal + 16;
        Store(f + 52, in.origin);
        ScratchOwner(record, in.texture);
        for (uint32_t i = 0; i < 4; ++i) Store(quad + 12 * i, in.quad[i]);
        for (uint32_t i = 0; i < 3; ++i) Store(tri + 12 * i, in.tri[i]);
        Store(normal, in.normal);
        const ModelledCall c = models::ModelProjectionClipToTriangle(f, record, quad, tri, normal, out,
                                                                     static_cast<int32_t>(in.mode));
        if (*c.eax > 10) return {};
        return ModelledVertices(c.writes, out, *c.eax);
    }
    // The node clip's vertices (no surface actor), or the overflow the model refuses.
    NodeClipResult NodeClipModel(const NodeClipInput& in) {
        Scratch();
        EXPECT_EQ(ReadGuestU32(kTolerance), Bits(in.tolerance));
        const uint32_t f = scratch, record = f + 0x140, model = record + 0x60, surface = model + 200,
                       node = surface + 64, vectors = node + 72, points = vectors + 12, vertices = points + 12 * 50,
                       slot = vertices + 8 * 48, count = slot + 4;
        Store(f + 52, in.origin);
        ScratchOwner(record, in.texture);
        for (uint32_t i = 0; i < 4; ++i) Store(record + 12 * i, in.corners[i]);
        WriteWords(model + 104, {vertices});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(surface + 8, {0, 0});
        WriteWords(surface + 36, {0});
        Store(vectors, in.offset);
        Store(points, in.base);
        WriteWords(node + 24, {0});
        NodeClipResult r;
        if (in.node.size() > 48) {
            r.overflow = true;
            return r;
        }
        const uint8_t sides = static_cast<uint8_t>(in.node.size());
        WriteBytes(node + 58, &sides, 1);
        for (uint32_t v = 0; v < in.node.size(); ++v) {
            Store(points + 12 * (1 + v), in.node[v]);
            WriteWords(vertices + 8 * v, {1 + v, 0});
        }
        try {
            const ModelledCall c = models::ModelProjectionClipNodePolygon(f, record, model, surface, node, slot, count);
            const uint32_t n = ModelledWord(c.writes, count);
            if (n != 0) r.vertices = ModelledVertices(c.writes, ModelledWord(c.writes, slot) == 0x44d6e0 && c.writes.Writes(0x44d6e0)
                                                                   ? ModelledWord(c.writes, 0x44d6e0)
                                                                   : ReadGuestU32(0x44d6e0),
                                                      n);
        } catch (const std::invalid_argument&) {
            r.overflow = true;
        }
        return r;
    }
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

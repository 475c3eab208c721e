// What the tests of the software drawing share: the image's constants, texts and fast-math
// tables (distinctive values, one per address; the tables built by their formulas), the
// view, 120-byte vertices in guest memory with host copies, and recording fakes of the
// projection, the outcode, the 104-byte copy, the reflection coordinates, the lighting
// object's colour slot, the render interface's two polygon slots and the memory stacks'
// chunk allocation.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "float_transform_helper_14f470_model.h"
#include "global_rect46b0e0_apply_model.h"
#include "model_memory.h"
#include "render_vertex_envmap_uv_model.h"
#include "triangle_stage_model.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace drawing_fixture {
namespace {
// Routines under test.
constexpr uint32_t kVertexAdd = 0x150150, kVertexSubtract = 0x150270, kVertexScale = 0x150390,
                   kClipPlane = 0x1504e0, kTriangleStage = 0x150660, kRotateAboutAxis = 0x155650,
                   kClipPlane52 = 0x15a700;
// Callees faked here.
constexpr uint32_t kAllocChunk = 0x2f5b0, kProject = 0x14f470, kOutcode = 0x14f4e0, kCopy104 = 0x14f5a0,
                   kReflect = 0x14f890;

// The image's constants.
constexpr float kUnit = 1.00123417f;         // 0x22f1d4
constexpr float kZeroF32 = 0.00731706619f;   // 0x22a038
constexpr double kZero = -0.00146484375;     // 0x2311d0: exact in f32 too, so a view distance can equal it
constexpr float kEdgeScaleA = 0.0311972f;    // 0x24b898
constexpr float kEdgeScaleB = 1.87719023f;   // 0x25c368
constexpr float kBulge = 0.213731915f;       // 0x23d0b4
constexpr double kSineScale = 0.999634;      // the sine table's entries are sines times this
// The reflection coordinates' scales: 0x46b1bc (u), 0x46b1b8 (v) and the common 0x24f358.
constexpr float kReflectU = 0.511718750f, kReflectV = 0.496093750f, kReflectScale = 0.974609375f;
// The outcode's byte pairs (entry 0 for a clear sign bit, entry 1 for a set one), by the
// distance each serves: left (x + z slope), top, bottom, right.
constexpr uint32_t kOutcodeLeft = 0x25c2dc, kOutcodeTop = 0x25c2d8, kOutcodeBottom = 0x25c2d0, kOutcodeRight = 0x25c2d4;
constexpr uint32_t kSideDistances = 0x46b0e0;   // the outcode's four distances, 0x46b0e0 .. 0x46b0ec
constexpr uint32_t kSqrtTable = 0x45da48, kRsqrtMantissa = 0x45ca48, kRsqrtExponent = 0x45b248, kSineTable = 0x2c521c,
                   kRowTable = 0x25c150;
constexpr uint32_t kNameText = 0x25c308, kAssertExpression = 0x25c32c, kAssertFile = 0x25c33c, kGuardFormat = 0x229994,
                   kThrowInfo = 0x26950c;
constexpr uint32_t kLightingGlobal = 0x29b060, kDistances = 0x46b0f0, kDistances52 = 0x4722b0, kViewGlobal = 0x47238c;
constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0;
constexpr uint32_t kLeftList = 0x46bc70, kRightList = 0x46bc50, kTopList = 0x46bc30, kBottomList = 0x46bc10,
                   kPlaneList = 0x46bbf0;

// RenderVertex fields by word: position 0-2, outcode byte 12, screen 4-7, normal group
// 13-16, colours 17-24, the value 25, u and v 26, 27.
constexpr uint32_t kScreenX = 16, kScreenY = 20, kNormal = 52, kColour = 68, kU = 104, kV = 108;
constexpr std::array<uint32_t, 14> kCombined = {0, 4, 8, 68, 72, 76, 80, 84, 88, 92, 96, 104, 108, 100};

inline float F32(double v) { return static_cast<float>(v); }
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float FromBits(uint32_t b) { return std::bit_cast<float>(b); }

// A host copy of a 120-byte vertex.
struct Vertex {
    std::array<uint32_t, 30> w{};
    float F(uint32_t offset) const { return FromBits(w[offset / 4]); }
    void Set(uint32_t offset, float v) { w[offset / 4] = Bits(v); }
    uint8_t Outcode() const { return static_cast<uint8_t>(w[3]); }
    void SetOutcode(uint8_t c) { w[3] = (w[3] & 0xFFFFFF00u) | c; }
};

// The view's fields the routines and the fakes read.
struct View {
    float plane[4] = {0.0123f, -0.0311f, 0.997f, 0};   // +36 .. +48: normal and distance
    float width = 639.37f, height = 479.61f;             // +184, +188
    float centre_x = 320.17f, centre_y = 240.29f;       // +192, +196
    float projection = 411.73f;                          // +220
    float slopes[4] = {0.8311f, 0.6217f, 0.8473f, 0.6391f};   // +236 left, +240 top, +244 right, +248 bottom
    // +100: the view's second frame (origin, X, Y and Z axes), which the reflection turns by.
    float frame2[12] = {1.25f, -0.5f, 3.75f, 0.96f, 0.28f, 0.0f, -0.28f, 0.96f, 0.0f, 0.0f, 0.0f, 1.0f};
};

struct DrawCall {
    uint32_t slot, return_address, view, texture_info, list, count, flags, extra;
    std::vector<uint32_t> pointers;
    std::vector<Vertex> vertices;   // as they were at the call
};
struct LightCall {
    uint32_t vertex, buffer, flags, return_address;
    Vertex state;
};
struct VertexCall {   // projection, outcode, copy, reflection: this (or esi), the argument
    uint32_t vertex, argument, return_address;
    Vertex state;
};

class DrawingFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x22a038, kZeroF32);
        WriteDouble(0x2311d0, kZero);
        WriteFloat(0x24b898, kEdgeScaleA);
        WriteFloat(0x25c368, kEdgeScaleB);
        WriteFloat(0x23d0b4, kBulge);
        WriteText(kNameText, "triangle_tessellate_draw");
        WriteText(kAssertExpression, "TextureInfo");
        WriteText(kAssertFile, "MeshDraw.cpp");
        WriteText(kGuardFormat, "%s");
        WriteFloat(0x297a4c, 0.487304688f);   // subtracted from screen y before the row's rounding
        WriteFloat(0x46b1bc, kReflectU);
        WriteFloat(0x46b1b8, kReflectV);
        WriteFloat(0x24f358, kReflectScale);
        for (const auto& [table, bit] : {std::pair{kOutcodeLeft, 0x04u}, std::pair{kOutcodeRight, 0x08u},
                                         std::pair{kOutcodeTop, 0x10u}, std::pair{kOutcodeBottom, 0x20u}}) {
            WriteGuestU8(table, 0);
            WriteGuestU8(table + 1, static_cast<uint8_t>(bit));
        }
        BuildTables();
        InstallFakes();
        view = AllocData(256);
        WriteView();
        stack_area = 0x01000000;
        WriteWords(kGlobalStack, {stack_area, stack_area + 0x100000, 0x10000, 0x02700000});
        WriteWords(kSecondStack, {stack_area + 0x200000, stack_area + 0x300000, 0x10000, 0x02710000});
    }

    // The triangle stage's calls as a drawer's model makes them: each call's arguments and its
    // three corners' records as the model's memory holds them then.
    struct ModelStage {
        models::TessellateArgs args;
        std::array<uint32_t, 3> corner;
        std::array<std::array<uint32_t, 30>, 3> state;
    };
    std::vector<ModelStage> model_stages;
    models::TessellateCall ModelStageRecorder() {
        return [this](models::ModelMemory& m, const models::TessellateArgs& a) {
            ModelStage st{a, {}, {}};
            for (uint32_t k = 0; k < 3; ++k) {
                st.corner[k] = m.U32(a.vertices + 4 * k);
                for (uint32_t w = 0; w < 30; ++w) st.state[k][w] = m.U32(st.corner[k] + 4 * w);
            }
            model_stages.push_back(st);
        };
    }

    // A call of the game's own routine while a model runs: the argument block the routine
    // under test laid out already (the guest stack's top words) is kept across the call.
    uint32_t CallKeepingArguments(uint32_t routine, std::initializer_list<uint32_t> args) {
        const std::vector<uint32_t> arguments = ReadWords(kStackTop - 64, 16);
        const uint32_t eax = CallCdecl(routine, args);
        for (size_t k = 0; k < arguments.size(); ++k) WriteGuestU32(kStackTop - 64 + 4 * static_cast<uint32_t>(k), arguments[k]);
        return eax;
    }

    // The square-root, reciprocal square-root and sine tables from their formulas: the
    // square root's word holds the exponent's half bias and the mantissa of the root of the
    // cell's middle; the reciprocal root is the mantissa factor times the exponent factor.
    void BuildTables() {
        for (uint32_t i = 0; i < 2048; ++i) {
            const double f = 1.0 + ((i & 0x3ff) + 0.5) / 1024.0;
            const bool odd = (i >> 10) != 0;
            const uint32_t w = Bits(F32(std::sqrt(odd ? f : 2 * f)));
            sqrt_table[i] = w - 0x3f800000u + ((odd ? 64u : 63u) << 23);
            WriteWords(kSqrtTable + 4 * i, {sqrt_table[i]});
        }
        for (uint32_t i = 0; i < 1024; ++i) {
            rsqrt_mantissa[i] = F32(1.0 / std::sqrt(1.0 + (i + 0.5) / 1024.0));
            WriteFloat(kRsqrtMantissa + 4 * i, rsqrt_mantissa[i]);
        }
        for (uint32_t i = 0; i < 512; ++i) {
            rsqrt_exponent[i] = i >= 256 ? 0.0f : F32(std::pow(2.0, -((static_cast<int>(i) - 127) / 2.0)));
            WriteFloat(kRsqrtExponent + 4 * i, rsqrt_exponent[i]);
        }
        for (uint32_t i = 0; i < 16384; ++i) {
            sine[i] = F32(std::sin(2 * M_PI * i / 16384.0) * kSineScale);
            WriteFloat(kSineTable + 4 * i, sine[i]);
        }
        // The rows of each split mask: corners 0-2, entry 3 + M the midpoint of the edge from
        // corner M to corner (M + 1) mod 3; a row whose first index is 9 ends a group, and the
        // rows after it would draw the whole triangle again.
        const std::array<std::vector<std::array<uint32_t, 3>>, 8> rows = {{
            {},
            {{0, 3, 2}, {3, 1, 2}},
            {{0, 1, 4}, {0, 4, 2}},
            {{3, 1, 4}, {0, 3, 4}, {0, 4, 2}},
            {{0, 1, 5}, {5, 1, 2}},
            {{0, 3, 5}, {3, 1, 2}, {3, 2, 5}},
            {{5, 4, 2}, {0, 1, 4}, {0, 4, 5}},
            {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}},
        }};
        for (uint32_t m = 0; m < 8; ++m) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t row = kRowTable + 48 * m + 12 * k;
                if (k < rows[m].size()) {
                    WriteWords(row, {rows[m][k][0], rows[m][k][1], rows[m][k][2]});
                } else if (k == rows[m].size()) {
                    WriteWords(row, {9, 0x0BADBAD0 + k, 0x0BADBAD0 + m});
                } else {
                    WriteWords(row, {1, 2, 0});
                }
            }
        }
    }
    uint32_t FastSqrtBits(uint32_t b) const { return ((b >> 1) & 0x3f800000u) + sqrt_table[(b >> 13) & 0x7ff]; }
    double FastRsqrt(uint32_t b) const {
        return static_cast<double>(rsqrt_mantissa[(b >> 13) & 0x3ff]) * rsqrt_exponent[b >> 23];
    }

    void WriteView() {
        render = AllocData(96);   // its vtable, and the flags at +44 and +80 the mesh drawers read
        const uint32_t viewport = AllocData(128), vtable = AllocData(160);
        WriteWords(view, {viewport});
        WriteWords(viewport + 92, {render});
        WriteWords(render, {vtable});
        WriteWords(vtable + 132, {draw_slot});
        WriteWords(vtable + 136, {draw_alternate_slot});
        WriteViewFields();
    }
    // The view's fields again, after a test changed `v`.
    void WriteViewFields() {
        for (int i = 0; i < 4; ++i) WriteFloat(view + 36 + 4 * i, v.plane[i]);
        WriteFloat(view + 184, v.width);
        WriteFloat(view + 188, v.height);
        WriteFloat(view + 192, v.centre_x);
        WriteFloat(view + 196, v.centre_y);
        WriteFloat(view + 220, v.projection);
        for (int i = 0; i < 4; ++i) WriteFloat(view + 236 + 4 * i, v.slopes[i]);
        for (int i = 0; i < 12; ++i) WriteFloat(view + 100 + 4 * i, v.frame2[i]);
    }

    // ---- the fakes' formulas ----
    // The projection, as its description gives it (and its model, which the fake runs):
    // factor = projection / z, screen = position x the stored factor + centre, the row
    // rounded from the stored screen y less the image's bias.
    void Project(Vertex& p) const {
        const float factor = F32(static_cast<double>(v.projection) / p.F(8));
        p.Set(28, factor);
        p.Set(kScreenX, F32(static_cast<double>(p.F(0)) * factor + v.centre_x));
        p.Set(kScreenY, F32(static_cast<double>(p.F(4)) * factor + v.centre_y));
        const double row = std::nearbyint(static_cast<double>(p.F(kScreenY)) - FromBits(ReadGuestU32(0x297a4c)));
        p.w[6] = row >= -2147483648.0 && row < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(row))
                                                            : 0x80000000u;
    }
    // The outcode: a bit for each side-plane distance whose sign bit is set (the image's
    // byte pairs hold 0 and the bit).
    uint8_t Outcode(const Vertex& p) const {
        const double x = p.F(0), y = p.F(4), z = p.F(8);
        const auto sign = [](double d) { return std::signbit(F32(d)); };
        return static_cast<uint8_t>((sign(x + z * v.slopes[0]) ? 0x04 : 0) | (sign(z * v.slopes[2] - x) ? 0x08 : 0) |
                                    (sign(y + z * v.slopes[1]) ? 0x10 : 0) | (sign(z * v.slopes[3] - y) ? 0x20 : 0));
    }
    // The lit colour of a vertex.
    static std::array<float, 4> Lit(const Vertex& p, uint32_t flags) {
        std::array<float, 4> c;
        for (int k = 0; k < 4; ++k)
            c[k] = F32(0.2 * k + 0.5 * p.F(kNormal) + 0.01 * p.F(0) - 0.03 * p.F(kNormal + 8) + (flags & 0x7) * 0.001);
        return c;
    }

    // A vertex made on the edge from `from` to `to` at t, as the clipper makes it: the
    // difference, its scaling and the sum each in f32, field by field; then projected.
    Vertex MadeVertex(const Vertex& from, const Vertex& to, float t) const {
        Vertex made;
        for (uint32_t f : kCombined) {
            const float diff = F32(static_cast<double>(to.F(f)) - from.F(f));
            const float scaled = F32(static_cast<double>(diff) * t);
            made.Set(f, F32(static_cast<double>(from.F(f)) + scaled));
        }
        Project(made);
        return made;
    }

    Vertex ReadVertex(uint32_t a) {
        Vertex p;
        for (uint32_t i = 0; i < 30; ++i) p.w[i] = ReadGuestU32(a + 4 * i);
        return p;
    }
    void WriteVertex(uint32_t a, const Vertex& p) {
        for (uint32_t i = 0; i < 30; ++i) WriteGuestU32(a + 4 * i, p.w[i]);
    }
    uint32_t NewVertex(const Vertex& p) {
        const uint32_t a = AllocData(120);
        WriteVertex(a, p);
        return a;
    }

    void InstallFakes() {
        lit_area = AllocData(16);
        const uint32_t lighting = AllocData(16), lighting_vtable = AllocData(64);
        WriteWords(kLightingGlobal, {lighting});
        WriteWords(lighting, {lighting_vtable});
        light_slot = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            light_calls.push_back({a[1], a[0], a[2], ReadGuestU32(c->esp), ReadVertex(a[1])});
            for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(a[0] + 4 * k, 0x7FC0DEAD);   // not the colour
            const std::array<float, 4> lit = Lit(ReadVertex(a[1]), a[2]);
            for (uint32_t k = 0; k < 4; ++k) WriteFloat(lit_area + 4 * k, lit[k]);
            return lit_area;
        }));
        WriteWords(lighting_vtable + 36, {light_slot});
        const auto record = [this](std::vector<VertexCall>* calls, uint32_t self, uint32_t arg, GuestContext* c) {
            calls->push_back({self, arg, ReadGuestU32(c->esp), ReadVertex(self)});
        };
        FakeMany({
            {kProject, Stdcall(1, [this, record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record(&project_calls, c->ecx, a[0], c);
                 models::ApplyModelled(models::ModelFloatTransformHelper14f470(c->ecx, a[0]).writes);
                 return 0x5E5E5E5Eu;   // no result
             })},
            {kOutcode, Stdcall(1, [this, record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record(&outcode_calls, c->ecx, a[0], c);
                 models::ApplyModelled(models::ModelGlobalRect46b0e0Apply(c->ecx, a[0]).writes);
                 return 0x7A7A7A00u | ReadGuestU8(c->ecx + 12);   // al = the outcode
             })},
            {kCopy104, Stdcall(1, [this, record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record(&copy_calls, c->ecx, a[0], c);
                 std::memmove(GuestPtr(c->ecx), GuestPtr(a[0]), 104);
                 return c->ecx;
             })},
            {kReflect, Cdecl(1, [this, record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record(&reflect_calls, c->esi, a[0], c);
                 models::ApplyModelled(models::ModelRenderVertexEnvmapUv(c->esi, a[0]).writes);
                 return 0x0E0E0E0Eu;
             })},
            {kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx, next_chunk);
                 WriteGuestU32(c->ecx + 4, next_chunk + a[0] + 0x1000);
                 next_chunk += 0x10000;
                 return 0u;
             })},
        });
        draw_slot = FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, render);
            RecordDraw(132, c, a[0], a[1], a[2], a[3], a[4], a[5]);
            if (draw_hook) draw_hook(c);
            return 0u;
        }));
        draw_alternate_slot = FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, render);
            RecordDraw(136, c, a[0], 0, a[1], a[2], a[3], 0);
            return 0u;
        }));
    }
    void RecordDraw(uint32_t slot, GuestContext* c, uint32_t view_arg, uint32_t info, uint32_t list, uint32_t count,
                    uint32_t flags, uint32_t extra) {
        DrawCall d{slot, ReadGuestU32(c->esp), view_arg, info, list, count, flags, extra, {}, {}};
        for (uint32_t i = 0; i < count && i < 64; ++i) {
            d.pointers.push_back(ReadGuestU32(list + 4 * i));
            d.vertices.push_back(ReadVertex(d.pointers.back()));
        }
        draws.push_back(d);
    }
    // What the fake of mem_stack_alloc_chunk writes, for a model that runs before the call:
    // the chunks it hands out from `next_chunk` on, as the fake will.
    models::ChunkRefill ModelRefill() const {
        return [chunk = next_chunk](models::ModelMemory& m, uint32_t stack, uint32_t size) mutable {
            m.W32(stack, chunk);
            m.W32(stack + 4, chunk + size + 0x1000);
            chunk += 0x10000;
        };
    }
    void ClearCalls() {
        draws.clear();
        light_calls.clear();
        project_calls.clear();
        outcode_calls.clear();
        copy_calls.clear();
        reflect_calls.clear();
        chunk_calls.clear();
    }

    View v;
    uint32_t view = 0, render = 0, lit_area = 0, light_slot = 0, draw_slot = 0, draw_alternate_slot = 0;
    uint32_t stack_area = 0, next_chunk = 0x01400000;
    std::array<uint32_t, 2048> sqrt_table{};
    std::array<float, 1024> rsqrt_mantissa{};
    std::array<float, 512> rsqrt_exponent{};
    std::array<float, 16384> sine{};
    std::vector<DrawCall> draws;
    std::vector<LightCall> light_calls;
    std::vector<VertexCall> project_calls, outcode_calls, copy_calls, reflect_calls;
    std::vector<RecordedCall> chunk_calls;
    std::function<void(GuestContext*)> draw_hook;
};

// Every return address a fake saw lies inside the routine's range.
inline void ExpectReturnsWithin(const std::vector<VertexCall>& calls, uint32_t first, uint32_t end) {
    for (const VertexCall& c : calls) {
        EXPECT_GT(c.return_address, first);
        EXPECT_LT(c.return_address, end);
    }
}
}  // namespace
}  // namespace drawing_fixture

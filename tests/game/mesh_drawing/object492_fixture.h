// What the tests of the Object492 mesh drawer share: the image's constants, tables and texts
// (distinctive values, one per address), the drawing object, the view with its viewport,
// viewing actor, render interface and canvas, the actor, a fake mesh whose vertex slot writes
// a host description's vertices, texture objects, and recording fakes of every guest object
// and callee the drawer reaches that the tests do not link (the triangle stage, the class
// registration, the memory stack's chunks). The model functions restate the drawer's
// formulas at their rounding points for the tests to compare with, bit for bit.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "drawing_fixture.h"
#include "object492_mesh_model.h"

namespace object492_fixture {
namespace {
using drawing_fixture::Bits;
using drawing_fixture::F32;
using drawing_fixture::FromBits;
using drawing_fixture::Vertex;

constexpr uint32_t kDraw = 0x150f30, kBonePointEntry = 0x15168b, kDestroy8 = 0x1500a0;
constexpr uint32_t kTessellate = 0x150660, kRegister716 = 0xfbf10, kLink716 = 0xf8960, kRelease = 0x2f560;
constexpr uint32_t kClass716Global = 0x448fa0, kIdentity = 0x2c51a8, kGlobalMask = 0x2c512c,
                   kColourCounter = 0x46bc90, kFresh = 0x46c498, kNameTable = 0x381030;
constexpr uint32_t kSpriteColour = 0x46bbd8, kTextureObjects = 0x46b178, kTextureInfos = 0x46b1c0,
                   kDefaultInfo = 0x46bb40, kUScale = 0x46b1bc, kVScale = 0x46b1b8;
constexpr uint32_t kStack = 0x2c2eec;

// The image's constants (the unit and zero are the drawing fixture's).
constexpr float kUnit = drawing_fixture::kUnit, kZero = drawing_fixture::kZeroF32;
constexpr double kFovScale = 0.0097412109375;   // 0x245818, f64
constexpr float kCountScale = 0.0103271f, kCountOffset = 1.73125f, kWidthScale = 0.00312429f, kWidthOffset = 0.51273f,
                kFinalFactor = 6.43307f, kByteScale = 0.00392911f, kHalf = 0.498712f, kTintScale = 0.698113f,
                kTintOffset = 0.191734f, kNormalBias = 0.000173211f, kPushScale = 0.0412207f, kPushOffset = 5.27113f,
                kRowBias = 0.498671f, kSlotFactor = 0.377914f, kBoneOffset = 0.0613319f, kStatsA = 1.31973e-6f,
                kStatsB = 0.771342f;
constexpr uint32_t kFirstFormat = 0x25c438, kSecondFormat = 0x25c3a8, kPrintFormat = 0x25c398,
                   kRoutineName = 0x25c36c, kAnimationName = 0x25c4b0;
// The first format and the second, as the tests write them (the game's have their own words).
constexpr char kFirstFormatText[] = "%s (%s) frame %.3f of %d rate %.2f n %d g %.5f";
constexpr char kSecondFormatText[] = "%s [%s] %d frames %.3f n %d g %.5f at %.4f";

// A host description of a mesh: the extra vertices and the N others (positions in view space
// as the mesh writes them), their collapse targets, the triangles (three wedges and the
// material), their levels, the wedges and their collapse table, the materials (flags, texture
// index), the extra triangles and the level-of-detail fields.
struct MeshSpec {
    uint32_t extra = 0;
    std::vector<std::array<float, 3>> positions;
    std::vector<uint16_t> vertex_collapse;
    std::vector<std::array<uint16_t, 4>> triangles;
    std::vector<uint16_t> levels;
    std::vector<uint32_t> wedges;
    std::vector<uint16_t> wedge_collapse;
    std::vector<std::array<uint32_t, 2>> materials;
    std::vector<std::array<uint16_t, 3>> extra_triangles;
    uint32_t distance_lod = 0, divisor_bits = 0, minimum = 0;
    float numerator = 1.0f, morph_share = 0.0f, depth_bias = 0.0f;
    uint32_t lower_n_to = 0xFFFFFFFF;   // the vertex slot lowers n to this
    uint32_t texture_count = 0;
    uint32_t N() const { return static_cast<uint32_t>(positions.size()) - extra; }
};
inline uint32_t Wedge(uint32_t vertex, uint32_t u, uint32_t v) { return vertex | u << 16 | v << 24; }

struct Call {
    uint32_t self, return_address;
    std::vector<uint32_t> args;
    uint32_t state;   // the drawer's try state at the call
};
struct FillCall {
    uint32_t self, return_address, array, stride, actor, count_at, n_at_call;
    std::vector<uint32_t> frame;
    uint32_t state, handler;   // the drawer's try state and frame handler at the call
};
struct TessellateCall {
    uint32_t return_address, view, info, tag, flags, depth, alternate, state;
    std::array<uint32_t, 3> corners;
    std::array<Vertex, 3> vertices;
    float u_scale, v_scale;
};
struct LineCall {
    uint32_t slot, return_address, view, line_flags;
    std::array<float, 4> colour;
    std::array<float, 3> first, second;
};
struct SpriteCall {
    uint32_t return_address, texture, tag, flags, depth;
    float x, y, w, h;
    std::array<float, 4> colour;
    std::array<uint32_t, 4> zeros;
    uint32_t next_at_call, stand_in_at_call;
};

class Object492Fixture : public drawing_fixture::DrawingFixture {
protected:
    void SetUp() override {
        DrawingFixture::SetUp();
        WriteConstants();
        MakeScene();
        InstallObjectFakes();
    }

    void WriteConstants() {
        WriteDouble(0x245818, kFovScale);
        const std::pair<uint32_t, float> floats[] = {
            {0x2502e0, kCountScale}, {0x247544, kCountOffset}, {0x25c538, kWidthScale}, {0x2557fc, kWidthOffset},
            {0x25c534, kFinalFactor}, {0x23f7b8, kByteScale}, {0x22f334, kHalf}, {0x2501a0, kTintScale},
            {0x2520a0, kTintOffset}, {0x2456ec, kNormalBias}, {0x251b30, kPushScale}, {0x23fc60, kPushOffset},
            {0x297a4c, kRowBias}, {0x2557f8, kSlotFactor}, {0x247548, kBoneOffset}, {0x296428, kStatsA},
            {0x22a3ec, kStatsB}};
        for (const auto& [at, value] : floats) WriteFloat(at, value);
        // The runtime's control word of its ceiling (rounding up), which the sprite slot's
        // rounding goes through.
        WriteGuestU16(0x2c210c, 0x0B7F);
        // The outcode bytes of point_clip_outcode: (inside, outside) for each side plane.
        WriteWords(0x25c2dc, {0x0400});
        WriteWords(0x25c2d8, {0x1000});
        WriteWords(0x25c2d4, {0x0800});
        WriteWords(0x25c2d0, {0x2000});
        for (uint32_t i = 0; i < 256; ++i) {
            fresh[i] = F32(0.5 + 0.4 * std::sin(1.7 * i + 0.3));
            WriteFloat(kFresh + 4 * i, fresh[i]);
        }
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.125f * static_cast<float>(i) - 0.4375f);
        // The name table: entry k's text at its +12.
        const uint32_t table = AllocData(4 * 16);
        WriteWords(kNameTable, {table});
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t entry = AllocData(64);
            WriteWords(table + 4 * k, {entry});
            std::u16string name = u"name";
            name += static_cast<char16_t>(u'A' + k);
            WriteWideText(entry + 12, name);
        }
        WriteWide(kFirstFormat, kFirstFormatText);
        WriteWide(kSecondFormat, kSecondFormatText);
        WriteWideText(kPrintFormat, u"%s");
        WriteText(0x25c4c8, "TextureCount < 17");
        WriteText(0x25c508, "MeshDraw.cpp");
        WriteText(0x25c4f8, "Actor->Texture");
        WriteText(0x24be04, "Class->Defaults.Num()");
        WriteText(0x229c20, "Object.h");
    }
    void WriteWide(uint32_t at, const char* text) {
        std::u16string w;
        for (const char* p = text; *p; ++p) w += static_cast<char16_t>(*p);
        WriteWideText(at, w);
    }

    // The drawing object, the view's viewport, viewing actor, render interface and canvas,
    // the actor and its class.
    void MakeScene() {
        self = AllocData(524);
        WriteFloat(self + 76, 0.731f);
        WriteFloat(self + 80, 1.217f);
        WriteWords(self + 84, {1});
        WriteFloat(self + 88, 0.8125f);
        WriteWords(self + 336, {40});
        // No debug road, vertex marks, bone lines or statistics line unless a test asks.
        WriteWords(self + 60, {0, 0, 0});
        WriteWords(self + 300, {0});
        viewport = AllocData(256);
        WriteWords(view, {viewport});
        viewer = AllocData(2600);
        WriteWords(viewport + 48, {viewer});
        WriteFloat(viewer + 1400, 85.25f);
        WriteWords(viewer + 2524, {0});   // the plain show mode
        WriteWords(viewport + 200, {0xA200A200, 0xA204A204});
        render = AllocData(128);
        render_vtable = AllocData(512);
        WriteWords(render, {render_vtable});
        WriteWords(viewport + 92, {render});
        WriteWords(render + 80, {0});   // unsorted
        canvas = AllocData(256);
        canvas_vtable = AllocData(256);
        WriteWords(canvas, {canvas_vtable});
        WriteWords(viewport + 84, {canvas});
        canvas_bound = AllocData(256);
        WriteWords(canvas + 124, {canvas_bound});
        WriteWords(canvas_bound + 172, {400});
        WriteWords(canvas + 104, {0xC104C104});
        WriteWords(canvas + 88, {0xAB123456});
        // The view's mirror sign and its own frame (the vertex crosses).
        WriteFloat(view + 32, 1.0f);
        const float frame[12] = {3.5f, -2.25f, 1.75f, 0.96f, 0.08f, -0.27f, -0.1f, 0.99f, -0.04f, 0.26f, 0.06f, 0.96f};
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(view + 52 + 4 * i, frame[i]);
        WriteFloat(view + 200, 319.75f);
        WriteFloat(view + 204, 239.625f);

        actor = AllocData(1024);
        actor_class = AllocData(1280);
        class_defaults = AllocData(1024);
        WriteWords(actor + 36, {actor_class});
        WriteWords(actor_class + 1240, {class_defaults, 1});
        WriteFloat(class_defaults + 480, 2.5f);
        WriteFloat(actor + 620, 12.5f);
        WriteFloat(actor + 624, -3.75f);
        WriteFloat(actor + 628, 210.0f);
        WriteFloat(actor + 824, 1.375f);
        WriteFloat(actor + 852, 0.5625f);
        Write8(actor + 900, 97);
        Write8(actor + 901, 128);
        // The actor's other fields the drawer reads: no name, flags, animations or owner, a
        // progress of 0.0, no default texture and no fallback one (the object at +504, which
        // the drawer does not test, holds none), plain drawing flags and empty sprite slots.
        const uint32_t no_fallback = AllocData(1232);
        WriteWords(no_fallback + 1228, {0});
        WriteWords(actor + 32, {0});
        WriteWords(actor + 40, {0});
        WriteWords(actor + 132, {0});
        WriteWords(actor + 296, {0});
        WriteWords(actor + 460, {0});
        WriteFloat(actor + 480, 0.0f);
        WriteWords(actor + 504, {no_fallback});
        WriteWords(actor + 540, {0});
        Write8(actor + 748, 0);
        WriteWords(actor + 764, {0});
        Write8(actor + 916, 0);
        for (uint32_t k = 0; k < 8; ++k) WriteWords(actor + 944 + 4 * k, {0});
        frame_argument = AllocData(48);
        const float view_frame[12] = {1.5f, 2.5f, -4.0f, 0.9981f, 0.0312f, -0.0534f, -0.0289f, 0.9987f, 0.0417f,
                                      0.0551f, -0.0401f, 0.9977f};
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(frame_argument + 4 * i, view_frame[i]);
    }
    static void Write8(uint32_t at, uint8_t v) { WriteGuestU8(at, v); }

    // The objects' fakes: the render interface's lines, the canvas's sprites and text, the
    // lighting object's slots, the triangle stage, the class and the memory stack.
    void InstallObjectFakes() {
        const auto line = [this](uint32_t slot) {
            return FakeAt(Stdcall(12, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(c->ecx, render);
                LineCall l{slot, ReadGuestU32(c->esp), a[0], a[5], {}, {}, {}};
                for (uint32_t k = 0; k < 4; ++k) l.colour[k] = FromBits(a[1 + k]);
                for (uint32_t k = 0; k < 3; ++k) l.first[k] = FromBits(a[6 + k]), l.second[k] = FromBits(a[9 + k]);
                lines.push_back(l);
                c->ecx = 0x1ECC1ECC;
                c->edx = 0x1EDD1EDD;
                return 0x1EAA1EAAu;
            }));
        };
        WriteWords(render_vtable + 148, {line(148)});
        WriteWords(render_vtable + 152, {line(152)});
        WriteWords(canvas_vtable + 100, {FakeAt(Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, canvas);
                       SpriteCall s{ReadGuestU32(c->esp), a[0], a[5], a[15], a[6], FromBits(a[1]), FromBits(a[2]),
                                    FromBits(a[3]), FromBits(a[4]), {}, {a[11], a[12], a[13], a[14]},
                                    ReadGuestU32(a[0] + 152), ReadGuestU32(a[0] + 156)};
                       for (uint32_t k = 0; k < 4; ++k) s.colour[k] = FromBits(a[7 + k]);
                       sprites.push_back(s);
                       return 0x5A5A5A5Au;
                   }))});
        WriteWords(canvas_vtable + 112, {FakeAt(Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       prints.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       printed.push_back(ReadWideText(a[4]));
                       return 0u;
                   }))});
        const uint32_t lighting = ReadGuestU32(drawing_fixture::kLightingGlobal), lvt = ReadGuestU32(lighting);
        lighting_object = lighting;
        WriteWords(lvt + 8, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, lighting_object);
                       prepare_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return lighting_flags;
                   }))});
        WriteWords(lvt + 32, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       end_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return 0u;
                   }))});
        lit2_area = AllocData(16);
        WriteWords(lvt + 40, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       second_light_calls.push_back({a[1], a[0], a[2], ReadGuestU32(c->esp), ReadVertex(a[1])});
                       const std::array<float, 4> lit = SecondLit(ReadVertex(a[1]), a[2]);
                       for (uint32_t k = 0; k < 4; ++k) WriteFloat(lit2_area + 4 * k, lit[k]);
                       return lit2_area;
                   }))});
        FakeMany({
            {kTessellate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 TessellateCall t{ReadGuestU32(c->esp), a[0], a[1], a[2], a[4], a[5], a[6], State(c), {}, {},
                                  FromBits(ReadGuestU32(kUScale)), FromBits(ReadGuestU32(kVScale))};
                 for (uint32_t k = 0; k < 3; ++k) {
                     t.corners[k] = ReadGuestU32(a[3] + 4 * k);
                     t.vertices[k] = ReadVertex(t.corners[k]);
                 }
                 tessellations.push_back(t);
                 c->ecx = 0x7ECC7ECC;
                 return 0x7EAA7EAAu;
             })},
            {kRegister716, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({0, ReadGuestU32(c->esp), a, State(c)});
                 return class716;
             })},
            {kLink716, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({1, ReadGuestU32(c->esp), a, State(c)});
                 return 0u;
             })},
            {kRelease, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 release_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                 WriteGuestU32(c->ecx + 12, a[0]);
                 return 0u;
             })},
            // A new chunk: the stack's top, end and top chunk move to it.
            {drawing_fixture::kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx, next_chunk + 16);
                 WriteGuestU32(c->ecx + 4, next_chunk + 16 + a[0] + 0x40);
                 WriteGuestU32(c->ecx + 12, next_chunk);
                 next_chunk += 0x100000;
                 return 0u;
             })},
        });
        class716 = AllocData(1280);
        WriteWords(class716 + 40, {0});   // a root class: its chain ends there
        mesh_class = AllocData(1280);
        MakeMeshObject();
        MakeTextureVtable();
    }

    // The drawer's try state (its frame's registration is the innermost at a fake it calls).
    static uint32_t State(GuestContext* c) {
        const uint32_t reg = ReadGuestU32(c->fs_base);
        return reg == 0xFFFFFFFF ? 0xFFFFFFFF : ReadGuestU32(reg + 8);
    }

    // The second lit colour of a vertex.
    static std::array<float, 4> SecondLit(const Vertex& p, uint32_t flags) {
        std::array<float, 4> c;
        for (int k = 0; k < 4; ++k)
            c[k] = F32(0.1 * k - 0.25 * p.F(52 + 4) + 0.02 * p.F(4) + ((flags >> 8) & 3) * 0.003);
        return c;
    }

    // ---- the mesh ----
    // One mesh object and vtable for every mesh a test writes; its arrays in one arena, laid
    // out again (and cleared) by each WriteMesh.
    static constexpr uint32_t kArenaBytes = 0x8000;
    uint32_t Arena(uint32_t bytes) {
        const uint32_t a = arena_cursor;
        arena_cursor += (bytes + 15) & ~15u;
        if (arena_cursor > arena + kArenaBytes) ADD_FAILURE() << "mesh arena exhausted";
        return a;
    }
    void MakeMeshObject() {
        mesh = AllocData(700);
        arena = AllocData(kArenaBytes);
        const uint32_t vtable = AllocData(256);
        WriteWords(mesh, {vtable});
        // Slot 148: the extra vertices and the first n others, every other word distinctive.
        WriteWords(vtable + 148, {FakeAt(Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       FillCall f{c->ecx, ReadGuestU32(c->esp), a[0], a[1], a[14], a[15], ReadGuestU32(a[15]), {},
                                  State(c), ReadGuestU32(ReadGuestU32(c->fs_base) + 4)};
                       f.frame.assign(a.begin() + 2, a.begin() + 14);
                       fills.push_back(f);
                       uint32_t n = ReadGuestU32(a[15]);
                       if (m.lower_n_to < n) n = m.lower_n_to;
                       WriteGuestU32(a[15], n);
                       const uint32_t written = m.extra + (n <= m.N() ? n : 0);   // none of a count out of range
                       for (uint32_t i = 0; i < written; ++i) {
                           const uint32_t v = a[0] + 120 * i;
                           for (uint32_t k = 0; k < 30; ++k) WriteGuestU32(v + 4 * k, 0x41000000u + (i << 8) + k);
                           for (uint32_t k = 0; k < 3; ++k) WriteFloat(v + 4 * k, m.positions[i][k]);
                       }
                       return 0u;
                   }))});
        // Slot 128: the texture object of an index (the tests' list, 0 past it).
        WriteWords(vtable + 128, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       texture_slot_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return a[0] < mesh_textures.size() ? mesh_textures[a[0]] : 0u;
                   }))});
        // Slot 116: the animation record of a name.
        WriteWords(vtable + 116, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       animation_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return animation_record;
                   }))});
    }
    void WriteMesh(const MeshSpec& spec, bool object716 = false) {
        m = spec;
        arena_cursor = arena;
        std::memset(GuestPtr(arena), 0, kArenaBytes);
        std::memset(GuestPtr(mesh + 4), 0, 696);
        WriteWords(actor + 772, {mesh});
        WriteWords(mesh + 36, {mesh_class});
        WriteWords(mesh_class + 40, {object716 ? class716 : 0});
        const auto u16s = [this](const std::vector<uint16_t>& v) {
            const uint32_t a = Arena(2 * static_cast<uint32_t>(v.size()) + 16);
            for (size_t i = 0; i < v.size(); ++i) WriteGuestU16(a + 2 * static_cast<uint32_t>(i), v[i]);
            return a;
        };
        WriteWords(mesh + 360, {u16s(spec.vertex_collapse), spec.distance_lod});
        WriteWords(mesh + 372, {u16s(spec.levels)});
        const uint32_t triangles = Arena(8 * static_cast<uint32_t>(spec.triangles.size()) + 16);
        for (size_t i = 0; i < spec.triangles.size(); ++i)
            for (uint32_t k = 0; k < 4; ++k)
                WriteGuestU16(triangles + 8 * static_cast<uint32_t>(i) + 2 * k, spec.triangles[i][k]);
        WriteWords(mesh + 384, {triangles, static_cast<uint32_t>(spec.triangles.size())});
        WriteWords(mesh + 396, {u16s(spec.wedge_collapse)});
        const uint32_t wedges = Arena(4 * static_cast<uint32_t>(spec.wedges.size()) + 16);
        for (size_t i = 0; i < spec.wedges.size(); ++i) WriteGuestU32(wedges + 4 * static_cast<uint32_t>(i), spec.wedges[i]);
        WriteWords(mesh + 408, {wedges, static_cast<uint32_t>(spec.wedges.size())});
        const uint32_t materials = Arena(12 * static_cast<uint32_t>(spec.materials.size()) + 16);
        for (size_t i = 0; i < spec.materials.size(); ++i)
            WriteWords(materials + 12 * static_cast<uint32_t>(i), {spec.materials[i][0], spec.materials[i][1], 0xEEEEEEEE});
        WriteWords(mesh + 420, {materials});
        const uint32_t extras = Arena(8 * static_cast<uint32_t>(spec.extra_triangles.size()) + 16);
        for (size_t i = 0; i < spec.extra_triangles.size(); ++i)
            for (uint32_t k = 0; k < 3; ++k)
                WriteGuestU16(extras + 8 * static_cast<uint32_t>(i) + 2 * k, spec.extra_triangles[i][k]);
        WriteWords(mesh + 432, {extras, static_cast<uint32_t>(spec.extra_triangles.size())});
        WriteWords(mesh + 444, {spec.N(), spec.extra});
        WriteFloat(mesh + 452, spec.numerator);
        WriteWords(mesh + 456, {spec.divisor_bits, spec.minimum});
        WriteFloat(mesh + 464, spec.morph_share);
        WriteFloat(mesh + 468, spec.depth_bias);
        WriteWords(mesh + 252, {spec.texture_count});
    }

    // A texture object (width, height, flags, and the factors its slot 88 writes at its +160
    // and +164); one vtable serves them all, its slots 124, 88 and 92 recorded.
    void MakeTextureVtable() {
        texture_vtable = AllocData(128);
        WriteWords(texture_vtable + 124, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       update_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return 0u;
                   }))});
        WriteWords(texture_vtable + 88, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       info_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       WriteWords(a[0] + 40, {ReadGuestU32(c->ecx + 160), ReadGuestU32(c->ecx + 164)});
                       WriteWords(a[0] + 48, {ReadGuestU32(c->ecx + 52), ReadGuestU32(c->ecx + 56)});
                       return 0u;
                   }))});
        WriteWords(texture_vtable + 92, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       info_release_calls.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                       return 0u;
                   }))});
    }
    uint32_t MakeTexture(uint32_t width, uint32_t height, uint32_t flags, float u_factor = 0.75f, float v_factor = 1.25f) {
        const uint32_t t = AllocData(192);
        WriteWords(t, {texture_vtable});
        WriteWords(t + 52, {width, height});
        WriteWords(t + 140, {flags});
        WriteWords(t + 152, {0, 0});   // a single frame, drawn as itself
        WriteFloat(t + 160, u_factor);
        WriteFloat(t + 164, v_factor);
        return t;
    }

    // ---- running ----
    static constexpr uint32_t kLighting3 = 0x11A30003, kTag = 0x7A9004, kLighting7 = 0x11A70007,
                              kLighting8 = 0x11A80008;
    uint32_t flags_argument = 0x00000021;
    void Run() {
        ClearCalls();
        fills.clear(), tessellations.clear(), lines.clear(), sprites.clear(), prints.clear(), printed.clear();
        prepare_calls.clear(), end_calls.clear(), second_light_calls.clear(), class_calls.clear();
        release_calls.clear(), texture_slot_calls.clear(), animation_calls.clear(), update_calls.clear();
        info_calls.clear(), info_release_calls.clear(), asserts.clear();
        stack_before = ReadWords(kStack, 4);
        CallThiscall(kDraw, self,
                     {view, actor, kLighting3, kTag, 0x0BAD0005, frame_argument, kLighting7, kLighting8, flags_argument});
    }
    // ---- the model of the description ----
    struct ModelCall {
        uint32_t object, slot;
        std::vector<uint32_t> args;
    };
    std::vector<ModelCall> model_calls;   // the render interface's and the canvas's
    // The callees as the model sees them, each writing what the test's fake writes; the
    // routine's own DynArrays (the wedge cache, the visible list) get their storage in the
    // routine's frame, where the model keeps what it stores but reports nothing (the game's
    // allocator gives the routine's storage, which no case looks at).
    models::Object492DrawCallees Callees() {
        models::Object492DrawCallees c;
        c.virtual_call = [this](models::ModelMemory& mm, uint32_t object, uint32_t slot,
                                const std::vector<uint32_t>& a) -> uint32_t {
            const uint32_t lighting = ReadGuestU32(drawing_fixture::kLightingGlobal);
            if (object == lighting) {
                if (slot == 8) return lighting_flags;
                if (slot == 36 || slot == 40) {
                    Vertex p;
                    for (uint32_t k = 0; k < 30; ++k) p.w[k] = mm.U32(a[1] + 4 * k);
                    const uint32_t area = slot == 36 ? lit_area : lit2_area;
                    if (slot == 36)
                        for (uint32_t k = 0; k < 4; ++k) mm.W32(a[0] + 4 * k, 0x7FC0DEAD);
                    const std::array<float, 4> lit = slot == 36 ? Lit(p, a[2]) : SecondLit(p, a[2]);
                    for (uint32_t k = 0; k < 4; ++k) mm.WF32(area + 4 * k, lit[k]);
                    return area;
                }
                return 0;
            }
            if (object == mesh) {
                if (slot == 128) return a[0] < mesh_textures.size() ? mesh_textures[a[0]] : 0u;
                if (slot == 116) return animation_record;
                if (slot != 148) return 0;
                uint32_t n = mm.U32(a[15]);   // the vertex slot: the extra vertices and the first n others
                if (m.lower_n_to < n) n = m.lower_n_to;
                mm.W32(a[15], n);
                const uint32_t written = m.extra + (n <= m.N() ? n : 0);
                for (uint32_t i = 0; i < written; ++i) {
                    const uint32_t v = a[0] + 120 * i;
                    for (uint32_t k = 0; k < 30; ++k) mm.W32(v + 4 * k, 0x41000000u + (i << 8) + k);
                    for (uint32_t k = 0; k < 3; ++k) mm.WF32(v + 4 * k, m.positions[i][k]);
                }
                return 0;
            }
            if (object == render || object == canvas) {
                model_calls.push_back({object, slot, a});
                return 0;
            }
            if (object == mm.U32(actor + 296) && slot == 88) return animation_record;   // an Object716's record
            if (slot == 88 && mm.U32(object) == texture_vtable) {   // a texture's draw information
                mm.W32(a[0] + 40, mm.U32(object + 160));
                mm.W32(a[0] + 44, mm.U32(object + 164));
                mm.W32(a[0] + 48, mm.U32(object + 52));
                mm.W32(a[0] + 52, mm.U32(object + 56));
            }
            return 0;
        };
        c.class_register_object716 = [this](models::ModelMemory&) { return class716; };
        c.class_link_object716 = [](models::ModelMemory&) {};
        c.dyn_array_realloc = [](models::ModelMemory& mm, uint32_t array, uint32_t size) {
            const uint32_t storage = mm.FrameRecord(mm.U32(array + 8) * size), old = mm.U32(array);
            if (old != 0) mm.CopyWords(storage, old, mm.U32(array + 4) * size / 4);
            mm.W32(array, storage);
        };
        // The game's own sorts (their translations are linked and tested on their own), run on
        // a copy of the entries in a scratch block of guest memory.
        c.mem_sort = [this](models::ModelMemory& mm, uint32_t base, uint32_t count, uint32_t size, uint32_t compare) {
            const uint32_t scratch = SortScratch(count * size);
            for (uint32_t i = 0; i < count * size; i += 4) WriteGuestU32(scratch + i, mm.U32(base + i));
            CallKeepingArguments(0x136f0, {scratch, count, size, compare});
            for (uint32_t i = 0; i < count * size; i += 4) mm.W32(base + i, ReadGuestU32(scratch + i));
        };
        c.sort_by_float8 = [this](models::ModelMemory& mm, uint32_t list, int32_t count) {
            const uint32_t scratch = SortScratch(4 * static_cast<uint32_t>(count));
            for (int32_t i = 0; i < count; ++i) WriteGuestU32(scratch + 4 * i, mm.U32(list + 4 * i));
            CallKeepingArguments(0x14f940, {scratch, static_cast<uint32_t>(count)});
            for (int32_t i = 0; i < count; ++i) mm.W32(list + 4 * i, ReadGuestU32(scratch + 4 * i));
        };
        c.round_to_int_runtime = [this](models::ModelMemory&, float value) {
            return CallKeepingArguments(0x13540, {Bits(value)});
        };
        c.format = [](models::ModelMemory&, uint32_t, uint32_t, const std::vector<uint32_t>&) {};
        c.destroy_wedge_cache = [](models::ModelMemory&, uint32_t) {};
        c.destroy_visible_list = [](models::ModelMemory&, uint32_t) {};
        c.refill = [chunk = next_chunk](models::ModelMemory& mm, uint32_t stack, uint32_t size) mutable {
            mm.W32(stack, chunk + 16);
            mm.W32(stack + 4, chunk + 16 + size + 0x40);
            mm.W32(stack + 12, chunk);
            chunk += 0x100000;
        };
        c.release = [](models::ModelMemory& mm, uint32_t stack, uint32_t chunk) { mm.W32(stack + 12, chunk); };
        c.tessellate = ModelStageRecorder();
        return c;
    }
    // A scratch block of guest memory for the sorts the model hands to the game's routines.
    uint32_t SortScratch(uint32_t bytes) {
        if (bytes > sort_scratch_bytes) {
            sort_scratch = AllocData(bytes);
            sort_scratch_bytes = bytes;
        }
        return sort_scratch;
    }
    uint32_t sort_scratch = 0, sort_scratch_bytes = 0;
    // One drawing of the mesh road against the model: every word of the drawing object, the
    // actor, the mesh and its arena, the globals, the memory stack and its records, the view
    // and the canvas; the triangle stage's calls and the lines. Returns the path the model took.
    models::Object492Path RunAndCompare() {
        model_calls.clear();
        model_stages.clear();
        const std::array<uint32_t, 9> args = {view, actor, kLighting3, kTag, 0x0BAD0005, frame_argument,
                                              kLighting7, kLighting8, flags_argument};
        const uint32_t slots = kStackTop - 36;
        for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(slots + 4 * k, args[k]);
        const uint32_t top = ReadGuestU32(kStack);
        const GuestSnapshot before = SnapshotGuest(
            {{self, 524}, {actor, 1024}, {mesh, 700}, {arena, kArenaBytes}, {0x46b170, 0x46bc00 - 0x46b170},
             {kColourCounter, 4}, {kStack, 16}, {(top & ~7u) - 8, 0x8000}, {view, 256}, {viewport, 256},
             {canvas, 256}, {lit_area, 16}, {lit2_area, 16}, {kClass716Global, 4}});
        models::ModelMemory mm;
        const models::Object492Path path = models::Object492MeshDraw(
            mm, {self, view, actor, kLighting3, kTag, 0x0BAD0005, frame_argument, kLighting7, kLighting8,
                 flags_argument, slots},
            Callees());
        ModelledCall want = models::Finish(mm);
        // The statistics line writes bytes 0 to 2 of the canvas's colour; the fourth is left to
        // the implementer (the routine stores the whole word).
        if (want.writes.Writes(canvas + 88)) want.writes.Unknown({canvas + 91, 1});
        Run();
        EXPECT_NE(path, models::Object492Path::kAssertion);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        EXPECT_EQ(tessellations.size(), model_stages.size());
        for (size_t d = 0; d < tessellations.size() && d < model_stages.size(); ++d) {
            SCOPED_TRACE(testing::Message() << "stage call " << d);
            const TessellateCall& got = tessellations[d];
            const ModelStage& ms = model_stages[d];
            EXPECT_EQ(got.info, ms.args.texture_info);
            EXPECT_EQ(got.tag, ms.args.extra);
            EXPECT_EQ(got.flags, ms.args.flags);
            for (uint32_t k = 0; k < 3; ++k) {
                EXPECT_EQ(got.corners[k], ms.corner[k]) << "corner " << k;
                EXPECT_EQ(got.vertices[k].w, ms.state[k]) << "corner " << k;
            }
        }
        std::vector<std::vector<uint32_t>> want_lines;
        for (const ModelCall& c : model_calls)
            if (c.object == render && (c.slot == 148 || c.slot == 152)) want_lines.push_back(c.args);
        EXPECT_EQ(lines.size(), want_lines.size());
        return path;
    }

    // The first kept vertex of the last call (the extra vertices come first).
    uint32_t Kept(uint32_t i) const { return fills.back().array + 120 * (m.extra + i); }
    uint32_t N() const { return m.N(); }
    uint32_t CountSeen() const { return ReadGuestU32(fills.back().count_at); }

    // ---- model: the level of detail ----
    struct Detail {
        uint32_t n;
        float target;
        bool reduced;
    };
    Detail ModelDetail(const MeshSpec& s) {
        const uint32_t count_n = s.N();
        Detail d{count_n, static_cast<float>(static_cast<int32_t>(count_n)), false};
        if (s.divisor_bits == 0 || s.distance_lod == 0) return d;
        d.reduced = true;
        const int32_t mode = static_cast<int32_t>(ReadGuestU32(self + 84));
        double fov = F32(std::tan(static_cast<double>(F32(ReadF(viewer + 1400) * kFovScale))));
        if (mode >= 3) fov = 1.0;   // "fov = 1.0 when the mode is 3 or more": a plain number
        const double count_term = F32(static_cast<int32_t>(count_n) * static_cast<double>(kCountScale) + kCountOffset);
        const double width_term = F32(static_cast<double>(ReadF(view + 184)) * kWidthScale + kWidthOffset);
        // The actor's location in the frame argument (origin O, axes X, Y, Z): ((L - O) . Z).
        double z = 0;
        for (uint32_t k = 0; k < 3; ++k)
            z += (static_cast<double>(ReadF(actor + 620 + 4 * k)) - ReadF(frame_argument + 4 * k)) *
                 ReadF(frame_argument + 36 + 4 * k);
        double depth = static_cast<double>(F32(z)) - s.depth_bias;
        if (depth <= kUnit) depth = kUnit;
        const double divisor = static_cast<double>(ReadF(self + 80)) * ReadF(self + 76) * depth * count_term * fov *
                               FromBits(s.divisor_bits);
        double factor = ReadF(actor + 824) / divisor * s.numerator * width_term * kFinalFactor;
        if (mode == 0) factor = ReadF(self + 88) != kZero ? ReadF(self + 88) : kUnit;
        double target = factor * static_cast<int32_t>(count_n);
        const double minimum = F32(static_cast<int32_t>(s.minimum));
        if (target < minimum) target = minimum;
        d.target = F32(target);
        const double r = std::nearbyint(d.target);
        uint32_t n = r >= -2147483648.0 && r < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
        if (static_cast<int32_t>(n) > static_cast<int32_t>(count_n)) n = count_n;
        d.n = n;
        return d;
    }
    static float ReadF(uint32_t a) { return FromBits(ReadGuestU32(a)); }

    // The face normal of three positions, as the drawer forms it, and its unit form.
    std::array<float, 3> FaceNormal(const std::array<float, 3>& a, const std::array<float, 3>& b,
                                    const std::array<float, 3>& c) const {
        const double d1x = static_cast<double>(c[0]) - a[0], d1y = static_cast<double>(c[1]) - a[1],
                     d1z = static_cast<double>(c[2]) - a[2];
        const double d2x = static_cast<double>(a[0]) - b[0], d2y = static_cast<double>(a[1]) - b[1],
                     d2z = static_cast<double>(a[2]) - b[2];
        const float nx = F32(d2y * d1z - d2z * d1y), ny = F32(d2z * d1x - d2x * d1z), nz = F32(d2x * d1y - d2y * d1x);
        return UnitByTable({nx, ny, nz});
    }
    std::array<float, 3> UnitByTable(const std::array<float, 3>& n) const {
        const float l = F32(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                            static_cast<double>(n[2]) * n[2] + kNormalBias);
        const double r = F32(FastRsqrt(Bits(l)));
        return {F32(n[0] * r), F32(n[1] * r), F32(n[2] * r)};
    }
    // The outcode of a position against the view's side planes.
    uint8_t OutcodeOf(const std::array<float, 3>& p) const {
        Vertex v;
        for (uint32_t k = 0; k < 3; ++k) v.Set(4 * k, p[k]);
        return Outcode(v);
    }
    // The projection of a position: factor, screen x, y and the row.
    struct Projected {
        float factor, x, y;
        uint32_t row;
    };
    Projected ProjectionOf(const std::array<float, 3>& p) const {
        Projected r;
        // The factor stored at +28; the screen values from the quotient itself (the
        // projection of float_transform_helper_14f470, which the drawers repeat in line).
        const double factor = static_cast<double>(v.projection) / p[2];
        r.factor = F32(factor);
        r.x = F32(static_cast<double>(p[0]) * factor + v.centre_x);
        r.y = F32(static_cast<double>(p[1]) * factor + v.centre_y);
        const double row = std::nearbyint(static_cast<double>(r.y) - kRowBias);
        r.row = row >= -2147483648.0 && row < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(row))
                                                          : 0x80000000u;
        return r;
    }

    // A random position inside the view's side planes, at depth z.
    std::array<float, 3> Inside(std::mt19937& rng, float z) const {
        std::uniform_real_distribution<float> u(-0.6f, 0.6f);
        return {u(rng) * z, u(rng) * z * 0.7f, z};
    }

    uint32_t self = 0, viewport = 0, viewer = 0, render_vtable = 0, canvas = 0, canvas_vtable = 0,
             canvas_bound = 0, actor = 0, actor_class = 0, class_defaults = 0, frame_argument = 0, mesh = 0,
             class716 = 0, mesh_class = 0, lighting_object = 0, lit2_area = 0, animation_record = 0, arena = 0,
             arena_cursor = 0, texture_vtable = 0;
    uint32_t lighting_flags = 0x00880000;
    MeshSpec m;
    std::vector<uint32_t> mesh_textures, stack_before;
    std::array<float, 256> fresh{};
    std::vector<FillCall> fills;
    std::vector<TessellateCall> tessellations;
    std::vector<LineCall> lines;
    std::vector<SpriteCall> sprites;
    std::vector<Call> prints, prepare_calls, end_calls, class_calls, release_calls, texture_slot_calls,
        animation_calls, update_calls, info_calls, info_release_calls;
    std::vector<drawing_fixture::LightCall> second_light_calls;
    std::vector<std::u16string> printed;
};

// Every return address a recording saw lies inside the drawer (0x150f30 to 0x153570).
template <class Calls>
void ExpectReturnsInside(const Calls& calls) {
    for (const auto& c : calls) {
        EXPECT_GT(c.return_address, 0x150f30u);
        EXPECT_LT(c.return_address, 0x153570u);
    }
}
}  // namespace
}  // namespace object492_fixture

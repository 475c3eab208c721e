// What the tests of the two mesh drawers (the Object2004 drawer and the actor mesh
// drawer) share: the image's constants and texts (a value of its own at each address), the
// view with its viewport, render interface, canvas and viewing actor, the lighting object,
// texture objects, and recording fakes of the memory stack's refill and release, the wire
// points' reallocation, the wire hand-over, the sprite draw, the triangle stage, the
// lighting slots, the sorts, the log and the full name; the models of the steps both
// drawers carry in line (the lighting of a vertex, the projection, the table's reciprocal
// root); and the checks of what both hand on (the triangle stage's draws, the wire batches,
// the lighting object's calls).
#pragma once
#include <algorithm>
#include <map>

#include "drawing_fixture.h"
#include "triangle_stage_model.h"

namespace mesh_drawers_fixture {
namespace {
using namespace drawing_fixture;

// The image's constants beyond the drawing fixture's (the unit 0x22f1d4, the zero
// 0x22a038 and the double zero 0x2311d0 are its own).
constexpr double kLimit = 1.0000457763671875;    // 0x22f438: exact in f32 too
constexpr float kNormalBias = 0.000267133f;      // 0x2456ec
constexpr float kPushScale = 0.0972347036f;      // 0x251b30
constexpr float kPushOffset = 12.3761f;          // 0x23fc60
constexpr float kBrightnessScale = 0.00392983f;  // 0x23f7b8
constexpr float kRowBias = 0.498731f;            // 0x297a4c
constexpr float kFrameFactor = 0.0417313f;       // 0x2557f8
constexpr float kCentring = 0.503117f;           // 0x22f334
constexpr float kTintScale = 0.713947f;          // 0x2501a0
constexpr float kTintGreen = 0.0871623f;         // 0x2520a0
constexpr double kTextureScale = 0.00390869140625;   // 0x25c570

// Callees faked here.
constexpr uint32_t kRelease = 0x2f560, kRealloc = 0x30330, kTessellate = 0x150660, kLogf = 0x2f910,
                   kSortByDepth = 0x14f940, kMemSort = 0x136f0, kSortByKey = 0x14fae0, kFullName = 0x36be0;
// Texts and globals.
constexpr uint32_t kFile = 0x25c33c, kCountExpression = 0x25c4c8, kFullNameFormat = 0x22a69c;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kMask = 0x2c512c, kIdentity = 0x2c51a8;
constexpr uint32_t kSegmentCount = 0x46b170, kTextureObjects = 0x46b178, kVScale = 0x46b1b8, kUScale = 0x46b1bc,
                   kInfos = 0x46b1c0, kDefaultInfo = 0x46bb40, kSpriteColour = 0x46bbd8, kWirePoints = 0x46bbe4;
constexpr uint32_t kGlobalTop = 0x2c2eec, kGlobalEnd = 0x2c2ef0, kGlobalChunk = 0x2c2ef8;

inline uint32_t FBits(double v) { return Bits(F32(v)); }

struct WireCall {
    uint32_t view, mode, segments, data, return_address;
    std::array<uint32_t, 4> colour;
    std::vector<std::array<float, 6>> lines;
};
struct SpriteCall {
    uint32_t canvas, return_address;
    std::vector<uint32_t> args;   // the 16 words
};
struct StageCall {
    uint32_t view, info, tag, corners, flags, depth, alternate, return_address;
    std::array<uint32_t, 3> corner;
    std::array<Vertex, 3> state;
};
// The draw information a texture's slot 88 writes.
struct TextureInfoValues {
    uint32_t usable = 1;
    float u_factor = 0.75f, v_factor = 0.625f;
    int32_t u_size = 64, v_size = 32;
};
struct ObjectCall {
    uint32_t object, slot, return_address;
    std::vector<uint32_t> args;
};
// A draw the models expect of the triangle stage: the draw information, the flags, the
// corners (vertex indices) and the corners' vertices as the stage finds them.
struct ExpectedDraw {
    uint32_t info, flags;
    std::array<uint32_t, 3> corner;
    std::array<Vertex, 3> state;
};

class MeshDrawersFixture : public DrawingFixture {
protected:
    void SetUp() override {
        DrawingFixture::SetUp();
        // The globals the drawers read, cleared (the fixture's data area is, the image's is not).
        std::memset(GuestPtr(0x46b170), 0, 0x46bc00 - 0x46b170);
        WriteWords(kMask, {0});
        WriteWords(0x448bac, {0});
        WriteDouble(0x22f438, kLimit);
        WriteFloat(0x2456ec, kNormalBias);
        WriteFloat(0x251b30, kPushScale);
        WriteFloat(0x23fc60, kPushOffset);
        WriteFloat(0x23f7b8, kBrightnessScale);
        WriteFloat(0x297a4c, kRowBias);
        WriteFloat(0x2557f8, kFrameFactor);
        WriteFloat(0x22f334, kCentring);
        WriteFloat(0x2501a0, kTintScale);
        WriteFloat(0x2520a0, kTintGreen);
        WriteDouble(0x25c570, kTextureScale);
        WriteText(kFullNameFormat, "%s");
        WriteText(kCountExpression, "Mesh->Textures.Num()<=16");
        // A frame at the identity frame's address that is not the identity.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, F32(0.91 + 0.013 * i));
        WriteWords(kLogDevice, {0x10600000});
        WriteWords(kErrorDevice, {0x10E00000});
        WriteGuestU32(kGlobalTop, stack_area + 0x44);   // a top that is not 8-aligned
        // The view's CoordsFrame at +52 and its mirror sign.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(view + 52 + 4 * i, F32(-0.37 + 0.071 * i));
        WriteFloat(view + 32, 1.0f);

        viewport = ReadGuestU32(view);
        // A render interface large enough for the two words the drawers read: meshes drawn
        // here (+44 clear), nothing sorted (+80 clear).
        render = AllocData(96);
        WriteWords(viewport + 92, {render});
        WriteWords(render + 44, {0});
        WriteWords(render + 80, {0});
        viewer = AllocData(2600);
        canvas = AllocData(16);
        WriteWords(viewport + 48, {viewer});
        WriteWords(viewport + 84, {canvas});
        WriteWords(viewport + 200, {0x0C8200AA, 0x0C8204BB});
        const uint32_t render_vtable = AllocData(512), canvas_vtable = AllocData(128);
        WriteWords(render, {render_vtable});
        WriteWords(canvas, {canvas_vtable});
        WriteWords(render_vtable + 164, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, render);
                       WireCall w{a[0], a[5], a[7], a[6], ReadGuestU32(c->esp), {a[1], a[2], a[3], a[4]}, {}};
                       for (uint32_t s = 0; s < a[7] && s < 4096; ++s) {
                           std::array<float, 6> line;
                           for (uint32_t k = 0; k < 6; ++k) line[k] = FromBits(ReadGuestU32(a[6] + 24 * s + 4 * k));
                           w.lines.push_back(line);
                       }
                       wires.push_back(w);
                       return 0x5E6A0000u;
                   }))});
        WriteWords(canvas_vtable + 100, {FakeAt(Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       sprites.push_back({c->ecx, ReadGuestU32(c->esp), a});
                       if (sprite_hook) sprite_hook(c, a);
                       return 0x5B000000u;
                   }))});

        // The lighting object: slot 8 set-up (flags to add), 36 and 40 the two colours, 32 the end.
        const uint32_t lighting = ReadGuestU32(kLightingGlobal), lighting_vtable = ReadGuestU32(lighting);
        lit_second_area = AllocData(16);
        WriteWords(lighting_vtable + 8, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       lighting_calls.push_back({c->ecx, 8, ReadGuestU32(c->esp), a});
                       return lighting_flags;
                   }))});
        WriteWords(lighting_vtable + 32, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       lighting_calls.push_back({c->ecx, 32, ReadGuestU32(c->esp), a});
                       if (end_hook) end_hook(c);
                       return 0x3200u;
                   }))});
        const auto colour_slot = [this](uint32_t slot, uint32_t area, double shift) {
            return FakeAt(Stdcall(3, [this, slot, area, shift](GuestContext* c, const std::vector<uint32_t>& a) {
                lighting_calls.push_back({c->ecx, slot, ReadGuestU32(c->esp), a});
                for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(a[0] + 4 * k, 0x7FC0DEAD);   // not the colour
                const std::array<float, 4> lit = LitColour(ReadVertex(a[1]), a[2], shift);
                for (uint32_t k = 0; k < 4; ++k) WriteFloat(area + 4 * k, lit[k]);
                return area;
            }));
        };
        WriteWords(lighting_vtable + 36, {colour_slot(36, lit_area, 0.0)});
        WriteWords(lighting_vtable + 40, {colour_slot(40, lit_second_area, 0.31)});

        FakeMany({
            // The refill: a new chunk whose data begins 4 bytes past an 8-byte boundary.
            {kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 const uint32_t chunk = next_chunk;
                 next_chunk += (a[0] + 0x1000 + 0xFFF) & ~0xFFFu;
                 WriteGuestU32(chunk + 4, a[0] + 32);
                 WriteGuestU32(c->ecx, chunk + 12);
                 WriteGuestU32(c->ecx + 4, chunk + 12 + a[0] + 32);
                 WriteGuestU32(c->ecx + 12, chunk);
                 return 0u;
             })},
            {kRelease, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 release_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx + 12, a[0]);
                 WriteGuestU32(c->ecx, 0x0BAD0000);   // the caller restores the top
                 return 0u;
             })},
            {kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 realloc_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], ReadGuestU32(c->ecx + 4),
                                                                 ReadGuestU32(c->ecx + 8)}});
                 const uint32_t old = ReadGuestU32(c->ecx), max = ReadGuestU32(c->ecx + 8);
                 const uint32_t block = 0x01800000 + 0x40000 * static_cast<uint32_t>(realloc_calls.size());
                 std::memset(GuestPtr(block), 0xCC, a[0] * max);
                 if (old != 0) std::memmove(GuestPtr(block), GuestPtr(old), a[0] * std::min(max, old_wire_max));
                 old_wire_max = max;
                 WriteGuestU32(c->ecx, block);
                 return 0u;
             })},
            {kTessellate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 StageCall s{a[0], a[1], a[2], a[3], a[4], a[5], a[6], ReadGuestU32(c->esp), {}, {}};
                 for (uint32_t k = 0; k < 3; ++k) {
                     s.corner[k] = ReadGuestU32(a[3] + 4 * k);
                     s.state[k] = ReadVertex(s.corner[k]);
                 }
                 stage_calls.push_back(s);
                 return 0u;
             })},
            {kLogf, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log_calls.push_back({ReadGuestU32(c->esp), a});
                 return 0u;
             })},
            // The depth sort: record pointers by the f32 at +8, largest first (ties keep their order).
            {kSortByDepth, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sort_calls.push_back({ReadGuestU32(c->esp), a});
                 std::vector<uint32_t> p = ReadWords(a[0], a[1]);
                 std::stable_sort(p.begin(), p.end(),
                                  [](uint32_t x, uint32_t y) { return GetF(x + 8) > GetF(y + 8); });
                 for (uint32_t i = 0; i < p.size(); ++i) WriteGuestU32(a[0] + 4 * i, p[i]);
                 return 0u;
             })},
            // The 8-byte entry sorts by the key at +4, largest first.
            {kMemSort, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sort_calls.push_back({ReadGuestU32(c->esp), a});
                 SortEntries(a[0], a[1]);
                 return 0u;
             })},
            {kSortByKey, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sort_calls.push_back({ReadGuestU32(c->esp), a});
                 SortEntries(a[0], a[1]);
                 return 0u;
             })},
            {kFullName, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 full_names.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 return 0x00FA0000u + (c->ecx & 0xFFFF);
             })},
        });
    }

    // ---- what the fakes write, for a model that runs before the call ----
    // The lighting object's slots (8 the flags, 36 and 40 the colours into their areas, the
    // buffers not the colour) and a texture's slot 88 (its draw information); false for any
    // other object.
    bool ModelLightingOrTexture(models::ModelMemory& m, uint32_t object, uint32_t slot,
                                const std::vector<uint32_t>& args, uint32_t* eax) {
        *eax = 0;
        if (object == ReadGuestU32(kLightingGlobal)) {
            if (slot == 8) *eax = lighting_flags;
            if (slot != 36 && slot != 40) return true;
            const uint32_t area = slot == 36 ? lit_area : lit_second_area;
            for (uint32_t k = 0; k < 4; ++k) m.W32(args[0] + 4 * k, 0x7FC0DEAD);
            Vertex p;
            for (uint32_t k = 0; k < 30; ++k) p.w[k] = m.U32(args[1] + 4 * k);
            const std::array<float, 4> lit = LitColour(p, args[2], slot == 36 ? 0.0 : 0.31);
            for (uint32_t k = 0; k < 4; ++k) m.WF32(area + 4 * k, lit[k]);
            *eax = area;
            return true;
        }
        const auto info = texture_infos.find(object);
        if (info == texture_infos.end()) return false;
        if (slot == 88) {
            const TextureInfoValues& i = info->second;
            m.W32(args[0], i.usable);
            m.WF32(args[0] + 40, i.u_factor);
            m.WF32(args[0] + 44, i.v_factor);
            m.W32(args[0] + 48, static_cast<uint32_t>(i.u_size));
            m.W32(args[0] + 52, static_cast<uint32_t>(i.v_size));
        }
        return true;
    }
    // The depth sort's fake on the model's memory: pointers by the f32 at +8, largest first.
    static void ModelSortByFloat8(models::ModelMemory& m, uint32_t list, int32_t count) {
        std::vector<uint32_t> p;
        for (int32_t i = 0; i < count; ++i) p.push_back(m.U32(list + 4 * i));
        std::stable_sort(p.begin(), p.end(), [&](uint32_t x, uint32_t y) { return m.F32(x + 8) > m.F32(y + 8); });
        for (size_t i = 0; i < p.size(); ++i) m.W32(list + 4 * static_cast<uint32_t>(i), p[i]);
    }
    // The 8-byte entries' sort on the model's memory: by the key at +4, largest first.
    static void ModelSortEntries(models::ModelMemory& m, uint32_t base, uint32_t count) {
        std::vector<std::pair<uint32_t, int32_t>> e;
        for (uint32_t i = 0; i < count; ++i) e.push_back({m.U32(base + 8 * i), m.S32(base + 8 * i + 4)});
        std::stable_sort(e.begin(), e.end(), [](auto& x, auto& y) { return x.second > y.second; });
        for (uint32_t i = 0; i < count; ++i) {
            m.W32(base + 8 * i, e[i].first);
            m.W32(base + 8 * i + 4, static_cast<uint32_t>(e[i].second));
        }
    }
    // The triangle stage's calls as the model makes them (DrawingFixture's ModelStageRecorder),
    // against those the fake recorded.
    void ExpectModelStages() {
        ASSERT_EQ(stage_calls.size(), model_stages.size());
        for (size_t d = 0; d < stage_calls.size(); ++d) {
            SCOPED_TRACE(testing::Message() << "stage call " << d);
            const StageCall& got = stage_calls[d];
            const ModelStage& m = model_stages[d];
            EXPECT_EQ(got.view, m.args.view);
            EXPECT_EQ(got.info, m.args.texture_info);
            EXPECT_EQ(got.tag, m.args.extra);
            EXPECT_EQ(got.flags, m.args.flags);
            EXPECT_EQ(got.depth, static_cast<uint32_t>(m.args.depth));
            EXPECT_EQ(got.alternate, m.args.alternate);
            for (uint32_t k = 0; k < 3; ++k) {
                EXPECT_EQ(got.corner[k], m.corner[k]) << "corner " << k;
                EXPECT_EQ(got.state[k].w, m.state[k]) << "corner " << k;
            }
        }
    }

    static float GetF(uint32_t a) { return FromBits(ReadGuestU32(a)); }
    void SortEntries(uint32_t base, uint32_t count) {
        std::vector<std::pair<uint32_t, int32_t>> e;
        for (uint32_t i = 0; i < count; ++i)
            e.push_back({ReadGuestU32(base + 8 * i), int32_t(ReadGuestU32(base + 8 * i + 4))});
        std::stable_sort(e.begin(), e.end(), [](auto& x, auto& y) { return x.second > y.second; });
        for (uint32_t i = 0; i < count; ++i) WriteWords(base + 8 * i, {e[i].first, uint32_t(e[i].second)});
    }

    // A lit colour that depends on the vertex's position, normal and the flags.
    static std::array<float, 4> LitColour(const Vertex& p, uint32_t flags, double shift) {
        std::array<float, 4> c;
        for (int k = 0; k < 4; ++k)
            c[k] = F32(shift + 0.2 * k + 0.5 * p.F(kNormal + 4 * (k % 3)) + 0.01 * p.F(4 * (k % 3)) +
                       (flags & 0xF0F) * 1e-5);
        return c;
    }
    // A vertex lit as the lighting object's slots 36 and 40 light it (the colour at +68, the
    // second colour at +84), then projected in line when inside the view.
    void LightAndProject(Vertex& p, uint32_t lit_flags) const {
        const auto first = LitColour(p, lit_flags, 0.0);
        for (uint32_t k = 0; k < 4; ++k) p.Set(kColour + 4 * k, first[k]);
        const auto second = LitColour(p, lit_flags, 0.31);
        for (uint32_t k = 0; k < 4; ++k) p.Set(84 + 4 * k, second[k]);
        if (p.Outcode() == 0) ProjectInLine(p);
    }
    // The table's reciprocal root of an f32.
    double Rsqrt(float s) const { return FastRsqrt(Bits(s)); }
    // The in-line projection, as float_transform_helper_14f470 projects.
    void ProjectInLine(Vertex& p) const {
        const double factor = static_cast<double>(v.projection) / p.F(8);
        p.Set(28, F32(factor));
        p.Set(kScreenX, F32(v.centre_x + p.F(0) * factor));
        p.Set(kScreenY, F32(v.centre_y + p.F(4) * factor));
        const double row = std::nearbyint(static_cast<double>(p.F(kScreenY)) - kRowBias);
        p.w[6] = row >= -2147483648.0 && row < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(row))
                                                            : 0x80000000u;
    }

    // A texture object {+52 width, +56 height, +140 flags, +152 next frame, +156 stand-in}
    // whose slots 124, 88 and 92 record their calls; slot 88 fills the record with the
    // texture's draw information.
    uint32_t MakeTexture(int32_t width, int32_t height, uint32_t flags, TextureInfoValues info = TextureInfoValues{}) {
        const uint32_t t = AllocData(160);
        if (texture_vtable == 0) {
            texture_vtable = AllocData(128);
            WriteWords(texture_vtable + 124, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                           texture_calls.push_back({c->ecx, 124, ReadGuestU32(c->esp), a});
                           return 0x12400000u;
                       }))});
            WriteWords(texture_vtable + 88, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                           texture_calls.push_back({c->ecx, 88, ReadGuestU32(c->esp), a});
                           const TextureInfoValues& i = texture_infos[c->ecx];
                           WriteWords(a[0], {i.usable});
                           WriteFloat(a[0] + 40, i.u_factor);
                           WriteFloat(a[0] + 44, i.v_factor);
                           WriteWords(a[0] + 48, {uint32_t(i.u_size), uint32_t(i.v_size)});
                           return 0x08800000u;
                       }))});
            WriteWords(texture_vtable + 92, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                           texture_calls.push_back({c->ecx, 92, ReadGuestU32(c->esp), a});
                           return 0x09200000u;
                       }))});
        }
        WriteWords(t, {texture_vtable});
        WriteWords(t + 52, {uint32_t(width), uint32_t(height)});
        WriteWords(t + 140, {flags});
        WriteWords(t + 152, {0, 0});   // no ring, drawn as itself
        texture_infos[t] = info;
        return t;
    }
    std::vector<ObjectCall> TextureCalls(uint32_t slot) const {
        std::vector<ObjectCall> out;
        for (const ObjectCall& c : texture_calls)
            if (c.slot == slot) out.push_back(c);
        return out;
    }
    std::vector<ObjectCall> LightingCalls(uint32_t slot) const {
        std::vector<ObjectCall> out;
        for (const ObjectCall& c : lighting_calls)
            if (c.slot == slot) out.push_back(c);
        return out;
    }

    // The triangle stage's calls against the model's draws: the view, the draw information,
    // the draw tag, the flags, no depth and no alternate, the return address, and each corner
    // (vertex `index` at vertices + 120 index) with its words.
    void ExpectStageDraws(const std::vector<ExpectedDraw>& want, uint32_t tag, uint32_t return_address,
                          uint32_t vertices) {
        ASSERT_EQ(stage_calls.size(), want.size());
        for (size_t d = 0; d < want.size(); ++d) {
            const StageCall& s = stage_calls[d];
            EXPECT_EQ(s.view, view);
            EXPECT_EQ(s.info, want[d].info) << d;
            EXPECT_EQ(s.tag, tag);
            EXPECT_EQ(s.flags, want[d].flags) << d;
            EXPECT_EQ(s.depth, 0u);
            EXPECT_EQ(s.alternate, 0u);
            EXPECT_EQ(s.return_address, return_address);
            for (uint32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(s.corner[j], vertices + 120 * want[d].corner[j]) << d << " corner " << j;
                EXPECT_EQ(s.state[j].w, want[d].state[j].w) << d << " corner " << j;
            }
        }
    }

    // The wire points emptied (no storage, count and max 0) and the wire calls forgotten.
    void EmptyWirePoints() {
        std::memset(GuestPtr(kWirePoints), 0, 12);
        old_wire_max = 0;
        wires.clear();
        realloc_calls.clear();
    }
    // A wireframe's start: the vertex routine's one call given the identity frame (at its
    // arguments 2 to 13), then the wire points' one sizing, from `ret`, to (count, max).
    void ExpectWireStart(const std::vector<RecordedCall>& vertex_calls, uint32_t ret, uint32_t count, uint32_t max) {
        ASSERT_EQ(vertex_calls.size(), 1u);
        EXPECT_EQ(std::vector<uint32_t>(vertex_calls[0].args.begin() + 2, vertex_calls[0].args.begin() + 14),
                  ReadWords(kIdentity, 12));
        ASSERT_EQ(realloc_calls.size(), 1u);
        EXPECT_EQ(realloc_calls[0].return_address, ret);
        EXPECT_EQ(realloc_calls[0].args, (std::vector<uint32_t>{kWirePoints, 12, count, max}));
    }
    // A wireframe without triangles (`run` draws it): nothing sized or handed over, and the
    // pending count left at 0 (from 77).
    void ExpectNoWires(const std::function<void()>& run) {
        WriteWords(kSegmentCount, {77});
        wires.clear();
        realloc_calls.clear();
        run();
        EXPECT_TRUE(wires.empty());
        EXPECT_TRUE(realloc_calls.empty());
        EXPECT_EQ(ReadGuestU32(kSegmentCount), 0u);
    }

    // The wire hand-overs against the expected batches (segments each) and lines: each
    // batch's count, its return address (the last batch's its own), the view, mode 2, the
    // wire points, the colour of a marked or unmarked actor and its lines in order; then
    // every line handed over and the last batch's count left pending.
    void ExpectWireBatches(const std::vector<uint32_t>& batches, const std::vector<std::array<float, 6>>& lines,
                           bool marked, uint32_t batch_return, uint32_t last_return) {
        const std::array<uint32_t, 4> colour = marked ? std::array<uint32_t, 4>{Bits(0.2f), Bits(0.8f), Bits(0.1f), 0}
                                                      : std::array<uint32_t, 4>{Bits(0.6f), Bits(0.4f), Bits(0.1f), 0};
        ASSERT_EQ(wires.size(), batches.size()) << lines.size() << " lines";
        size_t at = 0;
        for (size_t b = 0; b < wires.size(); ++b) {
            const WireCall& w = wires[b];
            EXPECT_EQ(w.segments, batches[b]);
            EXPECT_EQ(w.return_address, b + 1 < wires.size() ? batch_return : last_return);
            EXPECT_EQ(w.view, view);
            EXPECT_EQ(w.mode, 2u);
            EXPECT_EQ(w.data, ReadGuestU32(kWirePoints));
            EXPECT_EQ(w.colour, colour);
            for (const auto& line : w.lines) EXPECT_EQ(line, lines[at++]) << "segment " << at;
        }
        EXPECT_EQ(at, lines.size());
        EXPECT_EQ(ReadGuestU32(kSegmentCount), batches.back());
    }

    // The lighting object's calls of one lit drawing: one set-up (slot 8) with its arguments,
    // one end (slot 32) with the mesh's word, and every colour (slots 36 and 40) returning
    // to its own address.
    void ExpectLightingCalls(uint32_t prepare_return, const std::vector<uint32_t>& prepare_args, uint32_t end_return,
                             uint32_t end_word, uint32_t colour_return, uint32_t second_colour_return) {
        const std::vector<ObjectCall> prepares = LightingCalls(8), ends = LightingCalls(32);
        ASSERT_EQ(prepares.size(), 1u);
        EXPECT_EQ(prepares[0].return_address, prepare_return);
        EXPECT_EQ(prepares[0].args, prepare_args);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].return_address, end_return);
        EXPECT_EQ(ends[0].args, (std::vector<uint32_t>{end_word}));
        for (const ObjectCall& c : LightingCalls(36)) EXPECT_EQ(c.return_address, colour_return);
        for (const ObjectCall& c : LightingCalls(40)) EXPECT_EQ(c.return_address, second_colour_return);
    }

    // The show mode of the viewing actor.
    void SetShowMode(uint32_t mode) { WriteWords(viewer + 2524, {mode}); }
    // The memory stack as the routine must leave it: its top, its top chunk.
    std::pair<uint32_t, uint32_t> StackMark() { return {ReadGuestU32(kGlobalTop), ReadGuestU32(kGlobalChunk)}; }
    // A stack that has no room left, so that the first push takes a new chunk.
    void FullStack() { WriteGuestU32(kGlobalEnd, ReadGuestU32(kGlobalTop) + 4); }

    uint32_t viewport = 0, viewer = 0, canvas = 0, lit_second_area = 0, texture_vtable = 0;
    uint32_t lighting_flags = 0x00050000, old_wire_max = 0;
    std::map<uint32_t, TextureInfoValues> texture_infos;
    std::vector<WireCall> wires;
    std::vector<SpriteCall> sprites;
    std::vector<StageCall> stage_calls;
    std::vector<ObjectCall> texture_calls, lighting_calls;
    std::vector<RecordedCall> release_calls, realloc_calls, log_calls, sort_calls, full_names;
    std::function<void(GuestContext*, const std::vector<uint32_t>&)> sprite_hook;
    std::function<void(GuestContext*)> end_hook;
};
}  // namespace
}  // namespace mesh_drawers_fixture

// The mesh drawing of a view over a recording render interface, lighting service and
// textures, and fakes of the routines it calls, each doing what its description says (the
// frame routines as their models give them; the placement, box and sphere routines write
// values the tests chose). The image's constants are distinctive, one per address; floats
// are checked bit for bit against the models of the descriptions (mesh_in_view_model.h),
// with what each call leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "frames_trees_calls.h"
#include "mesh_in_view_model.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using frames_trees_tests::ApplyModelledWrites;
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

// The routines under test.
constexpr uint32_t kScales = 0x166e70, kThreeRows = 0x166ec0, kLocalFrame = 0x166f30, kSort = 0x167090,
                   kSectionDraw = 0x1672f0, kSortedDraw = 0x1677a0, kSortedColourEntry = 0x167d16, kMeshDraw = 0x167de0,
                   kBakeReallocEntry = 0x168513, kLateLoopEntry = 0x1689c8;
// The callees faked here.
constexpr uint32_t kPlacementFrame = 0xfc970, kModeTest = 0x84160, kBoxThroughFrame = 0x60f10,
                   kSphereFromPoints = 0x2f2d0, kRealloc = 0x30330, kAxisSwitch = 0x6e090, kUnrotate = 0x1c7f0,
                   kFloatPairCompare = 0x51c40, kMemSet = 0x13590, kDestroy4 = 0x966f0, kWorldCast = 0x5bb00,
                   kMatrixFromRows = 0x2de20, kFtol = 0x18e9bc, kObjectAllocate = 0x3e480, kBaseConstruct = 0x36b00,
                   kRegister56 = 0xe8da0, kLink56 = 0xe5dd0;
// The image's data.
constexpr uint32_t kUnitAt = 0x22f1d4, kPanStepAt = 0x23f7b8, kPanTimeScaleAt = 0x25ad90, kUnsignedFixAt = 0x2353f8,
                   kNearAt = 0x25e4cc, kMarkScaleAt = 0x2501a0, kMarkOffsetAt = 0x2520a0, kByteScaleAt = 0x25c0f0,
                   kTagText = 0x2295b8, kIndexVtable = 0x24e728, kClass56Global = 0x448c4c, kPackageText = 0x230498,
                   kEditSwitch = 0x2c512c, kLightingGlobal = 0x29b060, kIndexObjectWord = 0x4776e8,
                   kIdentity = 0x2c51a8, kErrorDeviceWord = 0x296194, kRootVtable = 0x233088,
                   kSineTable = 0x2c521c;
constexpr uint32_t kSectionStub = 0x1a5530, kSortedStub = 0x1a5540, kMeshStub = 0x1a5558;
constexpr float kUnit = 1.00123417f, kPanStep = 0.00390873f, kPanTimeScale = 37.1729f, kUnsignedFix = 4294000000.0f,
                kNear = 255025.0f, kMarkScale = 0.618034f, kMarkOffset = 0.213721f;
constexpr double kByteScale = 0.00392431;
constexpr uint32_t kErrorDevice = 0x00DE7000;
constexpr std::array<float, 12> kIdentityFrame = {0.0131f, -0.0217f, 0.0319f, 1.0003f,  0.0011f, -0.0007f,
                                                  0.0013f, 0.9997f,  0.0017f, -0.0019f, 0.0023f, 1.0029f};

float F32(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float FromBits(uint32_t w) { return std::bit_cast<float>(w); }
uint32_t S(int32_t v) { return static_cast<uint32_t>(v); }
double Unsigned(uint32_t v) {
    double d = static_cast<int32_t>(v);
    if (static_cast<int32_t>(v) < 0) d += kUnsignedFix;
    return d;
}

// One recorded slot call: render interface 'R', lighting service 'L', texture 'T'. For a
// render draw (392) `extra` holds the stage table, the words of the calling routine's
// arguments (ebp + 8 on) and the indices of the shared object when that is bound; for a
// stage transform (344) the matrix; for the sphere test (8) the view's two frames as they
// were; for the light at a point (52) the caller's try state.
struct Call {
    char kind;
    uint32_t object, slot, ret, handler;
    std::vector<uint32_t> args, extra;
    bool operator==(const Call&) const = default;
};

struct Texture {
    uint32_t object = 0;
    float u_scale = 0, v_scale = 0;
    uint32_t width = 0, height = 0;
};

class MeshFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kUnitAt, kUnit);
        WriteFloat(kPanStepAt, kPanStep);
        WriteFloat(kPanTimeScaleAt, kPanTimeScale);
        WriteFloat(kUnsignedFixAt, kUnsignedFix);
        WriteFloat(kNearAt, kNear);
        // The stack as a routine finds it: words of earlier calls, never zeros by chance.
        std::memset(GuestPtr(kStackTop - kStackSize), 0xCD, kStackSize);
        WriteFloat(kMarkScaleAt, kMarkScale);
        WriteFloat(kMarkOffsetAt, kMarkOffset);
        WriteDouble(kByteScaleAt, kByteScale);
        WriteText(kTagText, "MeshSort");
        WriteText(kPackageText, "Engine");
        WriteWords(kErrorDeviceWord, {kErrorDevice});
        WriteWords(kEditSwitch, {0});
        WriteWords(kIndexObjectWord, {0});
        WriteWords(kClass56Global, {0});
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, kIdentityFrame[i]);
        // The sine table of the rotations: 16384 entries over the turn.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, F32(std::sin(static_cast<double>(i) * (2 * M_PI / 0x4000))));
        InstallFakes();
        MakeView();
        MakeActorAndMesh();
    }

    // ---- recording objects ----
    uint32_t MakeObject(char kind, const std::map<uint32_t, int>& slots) {
        const uint32_t object = AllocData(256 + 8) + 4, vtable = AllocData(512);
        WriteWords(object, {vtable});
        for (const auto& entry : slots) {
            const uint32_t slot = entry.first;
            const int argc = entry.second;
            WriteWords(vtable + slot,
                       {FakeAt([this, kind, slot, argc](GuestContext* c) { Record(c, kind, slot, argc); })});
        }
        return object;
    }
    void Record(GuestContext* c, char kind, uint32_t slot, int argc) {
        Call call{kind, c->ecx, slot, ReadGuestU32(c->esp), ReadGuestU32(c->ebp - 8), ReadWords(c->esp + 4, argc), {}};
        c->eax = 0;
        if (kind == 'R') RenderSlot(c, call);
        if (kind == 'L') LightingSlot(c, call);
        if (kind == 'T') TextureSlot(c, call);
        log.push_back(call);
        c->esp += 4 + 4 * static_cast<uint32_t>(argc);
        if (after_call) after_call(c, log.back());
    }
    void RenderSlot(GuestContext* c, Call& call) {
        if (call.slot == 380) bound_index = call.args[0];
        if (call.slot == 344 && call.args[1] != 0) call.extra = ReadWords(call.args[1], 16);
        if (call.slot == 340) call.extra = ReadWords(call.args[1], 12);
        if (call.slot == 352 && call.args[0] == 0xFFFFFFFFu) call.extra = ReadWords(call.args[1] + 16, 4);
        if (call.slot == 392) {
            if (call.args[1] != 0) call.extra = ReadWords(call.args[1], 4);
            const std::vector<uint32_t> frame = ReadWords(c->ebp + 8, 13);
            call.extra.insert(call.extra.end(), frame.begin(), frame.end());
            const uint32_t x = ReadGuestU32(kIndexObjectWord);
            if (x != 0 && bound_index == x)
                for (uint32_t i = 0; i < ReadGuestU32(x + 48); ++i)
                    call.extra.push_back(ReadGuestU16(ReadGuestU32(x + 44) + 2 * i));
        }
    }
    void LightingSlot(GuestContext* c, Call& call) {
        if (call.slot == 8) {
            call.extra = ReadWords(view + 52, 24);
            c->eax = sphere_flags;
        }
        if (call.slot == 44) {
            for (size_t g = 0; g < gathered.size(); ++g)
                WriteRecord(call.args[0] + 52 * static_cast<uint32_t>(g), gathered[g]);
            for (uint32_t k = 0; k < 4; ++k) WriteFloat(call.args[2] + 4 * k, gather_colour[k]);
            c->eax = static_cast<uint32_t>(gathered.size());
        }
        if (call.slot == 52 && !model_colours.empty()) {
            // As the model was told: the k-th light of a vertex gives the k-th planned cell.
            call.extra = {ReadGuestU32(c->ebp - 4)};
            c->eax = model_colours.front();
            model_colours.pop_front();
            return;
        }
        if (call.slot == 52) {
            call.extra = {ReadGuestU32(c->ebp - 4)};
            // Each new light index takes the next colour of the sequence.
            const uint32_t index = call.args[7];
            if (!light_colours.count(index)) {
                const size_t k = light_colours.size();
                light_colours[index] = k < colour_sequence.size() ? colour_sequence[k] : 0x0A0B0C0Du + index;
            }
            WriteWords(call.args[0], {light_colours[index]});
            c->eax = call.args[0];
        }
    }
    void TextureSlot(GuestContext*, Call& call) {
        if (call.slot == 88) {
            const Texture& t = textures.at(call.object);
            const uint32_t prep = call.args[0], base = AllocData(16);
            WriteFloat(prep + 40, t.u_scale);
            WriteFloat(prep + 44, t.v_scale);
            WriteWords(base + 4, {t.width, t.height});
            WriteWords(prep + 96, {base});
        }
    }
    Texture& MakeTexture(float u_scale, float v_scale, uint32_t width, uint32_t height) {
        const uint32_t object = MakeObject('T', {{88, 5}, {92, 1}, {124, 2}});
        // No companion, no second stage, no current frame until a test gives one.
        WriteWords(object + 88, {0});
        WriteWords(object + 96, {0});
        WriteWords(object + 156, {0});
        textures[object] = {object, u_scale, v_scale, width, height};
        return textures[object];
    }

    // ---- the callees ----
    void InstallFakes() {
        Fake(kPlacementFrame, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, placement[i]);
                 return a[0];
             }));
        // The axis switch and the unrotation as their models give them (the shear amount's
        // factor is that of ShearFactor; a scale record with axis byte 0 does not use it).
        Fake(kAxisSwitch, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 axis_switch_frame = ReadWords(c->ecx, 12);
                 axis_switch_record = ReadWords(a[0], 5);
                 axis_switch_this = c->ecx;
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 std::vector<fm::ModelledCallee> inner;
                 fm::ModelFrameFromAxisSwitch(m, inner, c->ecx, a[0], ShearFactor);
                 ApplyModelledWrites(w);
                 return c->ecx;
             }));
        Fake(kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 unrotate_frame = ReadWords(c->ecx, 12);
                 unrotate_this = c->ecx;
                 unrotate_rotator = a[0];
                 ModelledWrites w;
                 fm::ModelMemory m{w};
                 fm::ModelCoords48UnrotateRollPitchYaw(m, c->ecx, a[0]);
                 ApplyModelledWrites(w);
                 return c->ecx;
             }));
        // The description's test: 0 without a viewing actor, 1 for a model without nodes,
        // else 1 for the modes 1, 13, 14 and 15.
        Fake(kModeTest, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 const uint32_t viewer = ReadGuestU32(c->ecx + 48);
                 if (viewer == 0) return 0u;
                 if (ReadGuestU32(ReadGuestU32(ReadGuestU32(viewer + 508) + 140) + 92) == 0) return 1u;
                 const uint32_t mode = ReadGuestU32(viewer + 2524);
                 return mode == 1 || (mode >= 13 && mode <= 15) ? 1u : 0u;
             }));
        Fake(kBoxThroughFrame, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 box_calls.push_back({c->ecx, a[0], a[1]});
                 box_frame = ReadWords(a[1], 12);
                 for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(a[0] + 4 * i, local_box[i]);
                 return a[0];
             }));
        Fake(kSphereFromPoints, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sphere_points = ReadWords(a[0], 6);
                 sphere_count = a[1];
                 for (uint32_t k = 0; k < 4; ++k) WriteFloat(c->ecx + 4 * k, sphere[k]);
                 return c->ecx;
             }));
        // Reallocation to max x element size bytes (max 0: no block), the old bytes kept.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, bytes = ReadGuestU32(array + 8) * a[0], old = ReadGuestU32(array);
                 realloc_calls.push_back({ReadGuestU32(c->esp), {array, ReadGuestU32(array + 8), a[0]}});
                 if (before_realloc) before_realloc(c);
                 uint32_t block = 0;
                 if (bytes != 0 && !planned_blocks.empty()) {
                     block = planned_blocks.front();
                     planned_blocks.pop_front();
                     if (old != 0) std::memcpy(GuestPtr(block), GuestPtr(old), std::min(bytes, block_bytes[old]));
                 } else if (bytes != 0) {
                     block = AllocData(bytes);
                     if (old != 0) std::memcpy(GuestPtr(block), GuestPtr(old), std::min(bytes, block_bytes[old]));
                     block_bytes[block] = bytes;
                 }
                 WriteWords(array, {block});
                 return block;
             }));
        Fake(kFloatPairCompare, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t k = 0; k < 12; k += 4)
                     if (!(FromBits(ReadGuestU32(c->ecx + k)) == FromBits(ReadGuestU32(a[0] + k)))) return 1u;
                 return 0u;
             }));
        Fake(kMemSet, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 mem_sets.push_back({ReadGuestU32(c->esp), a});
                 if (a[2] != 0) std::memset(GuestPtr(a[0]), static_cast<int>(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kDestroy4, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->ebp - 4)}});
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        Fake(kWorldCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++world_casts;
                 return ReadGuestU32(ReadGuestU32(c->ecx + 40));
             }));
        Fake(kMatrixFromRows, Stdcall(16, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(c->ecx + 4 * i, a[i]);
                 return c->ecx;
             }));
        Fake(kFtol, RuntimeFtol);
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 if (!allocate_gives_object) return 0u;
                 if (planned_object != 0) return std::exchange(planned_object, 0u);
                 const uint32_t x = AllocData(56);
                 std::memset(GuestPtr(x), 0xCD, 56);
                 return x;
             }));
        Fake(kBaseConstruct, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, kRootVtable);
                 return c->ecx;
             }));
        Fake(kRegister56, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 registrations.push_back(a[0]);
                 return class56;
             }));
        Fake(kLink56, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++links;
                 return 0u;
             }));
    }

    // ---- the scene ----
    void MakeView() {
        render = MakeObject(
            'R', {{340, 2}, {344, 4}, {348, 4}, {352, 2}, {356, 1}, {372, 1}, {380, 1}, {384, 1}, {392, 10}});
        lighting = MakeObject('L', {{8, 8}, {32, 1}, {44, 7}, {52, 8}});
        WriteWords(kLightingGlobal, {lighting});
        view = AllocData(368 + 8) + 4;
        owner = AllocData(256 + 8) + 4;
        viewer = AllocData(2600);
        level = AllocData(256);
        world = AllocData(2048);
        const uint32_t actors = AllocData(16), model = AllocData(128);
        WriteWords(view, {owner, level});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 92, {render});
        WriteWords(owner + 200, {0x0BAD0200, 0x0BAD0204});
        WriteWords(viewer + 508, {level});
        WriteWords(level + 40, {actors});
        WriteWords(actors, {world});
        WriteWords(level + 140, {model});
        WriteWords(model + 92, {17});
        WriteWords(viewer + 2524, {2});
        WriteFloat(world + 1496, 812.375f);
        SetViewFrames({1000.5f, -2000.25f, 300.125f, 0.98f, 0.02f, -0.01f, -0.03f, 0.97f, 0.04f, 0.05f, -0.06f, 0.99f},
                      {-7.5f, 3.25f, 11.0f, 0.9f, 0.1f, 0.2f, 0.3f, 0.8f, 0.4f, 0.5f, 0.6f, 0.7f});
        renderer_object = AllocData(16);
        colour = AllocData(16 + 8) + 4;
        for (uint32_t k = 0; k < 4; ++k) WriteFloat(colour + 4 * k, 0.11f + 0.2f * static_cast<float>(k));
    }
    void SetViewFrames(const std::array<float, 12>& frame, const std::array<float, 12>& inverse) {
        for (uint32_t i = 0; i < 12; ++i) {
            WriteFloat(view + 52 + 4 * i, frame[i]);
            WriteFloat(view + 100 + 4 * i, inverse[i]);
        }
    }
    void MakeActorAndMesh() {
        actor = AllocData(1024 + 8) + 4;
        mesh = AllocData(256 + 8) + 4;
        vertex_object = AllocData(80 + 8) + 4;
        index_object = AllocData(64 + 8) + 4;
        WriteWords(actor + 776, {mesh});
        WriteFloat(actor + 620, 1010.75f);
        WriteFloat(actor + 624, -1990.5f);
        WriteFloat(actor + 628, 305.25f);
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteFloat(actor + 824, 1.7f);
        WriteFloat(actor + 828, 0.9f);
        WriteFloat(actor + 832, 1.1f);
        WriteFloat(actor + 836, 1.3f);
        WriteFloat(actor + 840, 3.5f);
        WriteFloat(actor + 844, -4.25f);
        WriteFloat(actor + 848, 5.125f);
        WriteWords(actor + 908, {0x44113322});  // +908 third 0x22, +909 second 0x33, +910 first 0x11, +911 0x44
        // An actor as the game leaves one of the mesh kind before its first draw: no flag
        // bits, no zone object, an empty light array.
        WriteGuestU8(actor + 40, 0);
        WriteWords(actor + 392, {0});
        WriteWords(actor + 540, {0});
        WriteGuestU8(actor + 748, 0);
        WriteWords(actor + 916, {0});
        WriteWords(actor + 928, {0, 0, 0});
        // A mesh without sections, light slots or a prebuilt index object, needing no relight.
        WriteWords(mesh + 84, {vertex_object, index_object});
        WriteWords(mesh + 92, {0, 0});
        WriteWords(mesh + 104, {0, 0});
        WriteWords(mesh + 116, {0});
        WriteWords(mesh + 168, {0});
        WriteWords(vertex_object + 40, {41});
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(mesh + 120 + 4 * i, placement[i]);
    }
    // Vertices with the given positions and normals (three f32 each).
    void SetVertices(const std::vector<std::array<float, 6>>& vertices) {
        const uint32_t data = AllocData(44 * static_cast<uint32_t>(vertices.size()) + 4);
        for (size_t v = 0; v < vertices.size(); ++v) {
            const uint32_t p = data + 44 * static_cast<uint32_t>(v);
            for (uint32_t k = 0; k < 6; ++k) WriteFloat(p + 4 * k, vertices[v][k]);
            WriteWords(p + 24, {0xEEEEEEEE});
        }
        WriteWords(vertex_object + 60, {data, static_cast<uint32_t>(vertices.size())});
    }
    void SetIndices(const std::vector<uint16_t>& indices) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(indices.size()) + 4);
        for (size_t i = 0; i < indices.size(); ++i) WriteGuestU16(data + 2 * static_cast<uint32_t>(i), indices[i]);
        WriteWords(index_object + 44, {data});
    }
    // A section {+0 word, texture, flags, first index, triangles, lowest, highest}.
    uint32_t MakeSection(uint32_t unsorted, uint32_t texture, uint32_t flags, uint16_t first, uint16_t triangles,
                         uint16_t lowest, uint16_t highest) {
        const uint32_t s = AllocData(20 + 8) + 4;
        WriteWords(s, {unsorted, texture, flags, static_cast<uint32_t>(first | triangles << 16),
                       static_cast<uint32_t>(lowest | highest << 16)});
        return s;
    }
    void SetSections(const std::vector<std::array<uint32_t, 5>>& sections) {
        const uint32_t data = AllocData(20 * static_cast<uint32_t>(sections.size()) + 4);
        for (size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            WriteWords(data + 20 * static_cast<uint32_t>(i), {s[0], s[1], s[2], s[3], s[4]});
        }
        WriteWords(mesh + 92, {data, static_cast<uint32_t>(sections.size())});
    }
    // Light slots {light actor, mask bytes, baked word}.
    struct Slot {
        uint32_t light;
        std::vector<uint8_t> mask;
        uint32_t baked;
    };
    void SetSlots(const std::vector<Slot>& slots) {
        const uint32_t data = AllocData(20 * static_cast<uint32_t>(slots.size()) + 4);
        for (size_t i = 0; i < slots.size(); ++i) {
            const uint32_t mask = AllocData(static_cast<uint32_t>(slots[i].mask.size()) + 4);
            WriteBytes(mask, slots[i].mask.data(), slots[i].mask.size());
            WriteWords(data + 20 * static_cast<uint32_t>(i), {slots[i].light, mask, 0x5107, 0x5108, slots[i].baked});
        }
        WriteWords(mesh + 104, {data, static_cast<uint32_t>(slots.size())});
    }
    uint32_t SlotBaked(uint32_t i) { return ReadGuestU32(ReadGuestU32(mesh + 104) + 20 * i + 16); }
    // A LightRecord: light actor, colour, changed and never-baked words, the rest distinctive.
    using Record13 = std::array<uint32_t, 13>;
    static Record13 LightRecord(uint32_t light, uint32_t changed = 0, uint32_t never = 0) {
        Record13 r;
        for (uint32_t i = 0; i < 13; ++i) r[i] = 0x7100 + (light & 0xFFF) * 16 + i;
        r[0] = light;
        r[11] = changed;
        r[12] = never;
        return r;
    }
    void WriteRecord(uint32_t at, const Record13& r) {
        for (uint32_t i = 0; i < 13; ++i) WriteGuestU32(at + 4 * i, r[i]);
    }
    uint32_t MakeLightActor(float x, float y, float z) {
        const uint32_t l = AllocData(1024);
        WriteFloat(l + 620, x);
        WriteFloat(l + 624, y);
        WriteFloat(l + 628, z);
        return l;
    }
    std::vector<Record13> ActorLights() {
        std::vector<Record13> out;
        const uint32_t data = ReadGuestU32(actor + 928), count = ReadGuestU32(actor + 932);
        for (uint32_t k = 0; k < count; ++k) {
            Record13 r;
            for (uint32_t i = 0; i < 13; ++i) r[i] = ReadGuestU32(data + 52 * k + 4 * i);
            out.push_back(r);
        }
        return out;
    }

    // ---- calls ----
    void DrawMesh(uint32_t flags = 0x0281BEEF) {
        CallThiscall(kMeshDraw, renderer_object,
                     {view, actor, actor, 0x4444, 0x5555, view + 52, 0x7777, 0x8888, flags});
    }
    // The plain section draw takes its section in ebx (and keeps it).
    void DrawSection(uint32_t section, uint32_t flags, std::array<float, 3> d = {0.25f, 0.5f, 0.75f}) {
        PrepareCall({renderer_object, view, colour, flags, Bits(d[0]), Bits(d[1]), Bits(d[2]), actor});
        ctx.ebx = section;
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        LookupGuestFunction(kSectionDraw)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, section);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    void DrawSorted(uint32_t section, uint32_t flags, std::array<float, 3> w, uint32_t of_mesh = 0) {
        CallCdecl(kSortedDraw, {renderer_object, view, Bits(w[0]), Bits(w[1]), Bits(w[2]), of_mesh ? of_mesh : mesh,
                                section, colour, flags, Bits(0.25f), Bits(0.5f), Bits(0.75f), actor});
    }

    std::vector<Call> Calls(char kind, uint32_t slot) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (c.kind == kind && c.slot == slot) out.push_back(c);
        return out;
    }
    // The slot calls of the log made from the frame of the routine with the handler stub
    // `handler`, named as the models name them.
    std::vector<SeenCall> SlotCalls(uint32_t handler) const {
        std::vector<SeenCall> out;
        for (const Call& c : log) {
            if (c.handler != handler) continue;
            const char* what = c.kind == 'R' ? "render interface slot " : c.kind == 'L' ? "lighting slot " : "texture slot ";
            out.push_back({what + std::to_string(c.slot), c.object, c.args});
        }
        return out;
    }
    static std::vector<fm::ModelledCallee> SlotCallsOf(const std::vector<fm::ModelledCallee>& calls) {
        std::vector<fm::ModelledCallee> out;
        for (const auto& c : calls)
            if (c.callee.rfind("render interface slot ", 0) == 0 || c.callee.rfind("lighting slot ", 0) == 0 ||
                c.callee.rfind("texture slot ", 0) == 0)
                out.push_back(c);
        return out;
    }
    // The log as (kind, slot) pairs.
    std::vector<std::pair<char, uint32_t>> Sequence() const {
        std::vector<std::pair<char, uint32_t>> out;
        for (const Call& c : log) out.push_back({c.kind, c.slot});
        return out;
    }

    // The placement frame P the frame routine gives.
    std::array<float, 12> placement = {12.5f, -7.25f, 3.0625f, 0.8f, 0.6f, 0.0f, -0.6f, 0.8f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::array<uint32_t, 7> local_box = {
        Bits(-10.5f), Bits(-20.25f), Bits(-30.125f), Bits(10.75f), Bits(20.5f), Bits(30.25f), 1};
    std::array<float, 4> sphere = {1.5f, -2.5f, 3.5f, 44.25f};
    std::array<float, 4> gather_colour = {0.31f, 0.41f, 0.59f, 0.26f};
    std::vector<Record13> gathered;
    std::map<uint32_t, uint32_t> light_colours;
    std::vector<uint32_t> colour_sequence;
    uint32_t sphere_flags = 0x00010100;
    bool allocate_gives_object = true;
    uint32_t planned_object = 0;  // what object_allocate gives next, when a model planned it

    uint32_t render = 0, lighting = 0, view = 0, owner = 0, viewer = 0, level = 0, world = 0, renderer_object = 0,
             colour = 0, actor = 0, mesh = 0, vertex_object = 0, index_object = 0, bound_index = 0;
    uint32_t class56 = 0x00C1A556;
    std::map<uint32_t, Texture> textures;
    std::map<uint32_t, uint32_t> block_bytes;
    std::vector<Call> log;
    std::function<void(GuestContext*, const Call&)> after_call;
    std::function<void(GuestContext*)> before_realloc;
    // Blocks the reallocation fake hands out in order (planned by a model's reallocation
    // stand-in), and the colour cells slot 52 gives in order.
    std::deque<uint32_t> planned_blocks, model_colours;
    static double ShearFactor(uint32_t amount_bits) { return FromBits(amount_bits) * 0.8125 + 0.0625; }
    std::vector<RecordedCall> realloc_calls, mem_sets, destroyed;
    std::vector<std::vector<uint32_t>> allocations;
    std::vector<uint32_t> registrations;
    int links = 0, world_casts = 0;
    std::vector<std::array<uint32_t, 3>> box_calls;
    std::vector<uint32_t> box_frame, sphere_points, axis_switch_frame, axis_switch_record, unrotate_frame;
    uint32_t sphere_count = 0, axis_switch_this = 0, unrotate_this = 0, unrotate_rotator = 0;
};

// ---- the small helpers ----

using MeshHelperTest = MeshFixture;

TEST_F(MeshHelperTest, CoordinateScalesAreTheUnitOverScaleTimesTheUnsignedBaseSize) {
    std::mt19937 rng(0x166e70);
    std::uniform_real_distribution<float> scale(0.01f, 8.0f);
    const uint32_t prep = AllocData(152 + 8) + 4, base = AllocData(16 + 8) + 4, out = AllocData(8 + 8) + 4;
    WriteWords(prep + 96, {base});
    for (int i = 0; i < 2000; ++i) {
        // Sizes with the top bit set take the image's correction.
        const uint32_t w = i % 3 == 0 ? 0x80000000u + rng() % 4096 : 1 + rng() % 4096,
                       h = i % 5 == 0 ? rng() : 1 + rng() % 999;
        const float u = scale(rng), v = scale(rng);
        WriteFloat(prep + 40, u);
        WriteFloat(prep + 44, v);
        WriteWords(base + 4, {w, h});
        const fm::ModelledRun want = fm::ModelTexturePrepCoordScales(prep, out, out + 4);
        const GuestSnapshot before = SnapshotGuest(
            {{prep - 4, 152 + 8}, {base - 4, 16 + 8}, {out - 4, 8 + 8}, {kUnitAt, 4}, {kUnsignedFixAt, 4}});
        ctx.eax = prep;
        CallCdecl(kScales, {out, out + 4});
        ASSERT_TRUE(CallChangedOnlyAsModelled(before, want.writes)) << w << " " << h;
        ASSERT_EQ(ReadGuestU32(out), Bits(F32(double{kUnit} / (double{u} * Unsigned(w))))) << w;
    }
}

TEST_F(MeshHelperTest, MatrixFromThreeRowsCopiesThemAndZeroesRowThree) {
    const uint32_t m = AllocData(64);
    WriteWords(m + 48, {1, 2, 3, 4});
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < 12; ++i) rows.push_back(0x3F000000u + 0x1111 * i);
    EXPECT_EQ(CallThiscall(kThreeRows, m,
                           {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8], rows[9],
                            rows[10], rows[11]}),
              m);
    rows.insert(rows.end(), {0, 0, 0, 0});
    EXPECT_EQ(ReadWords(m, 16), rows);
}

// The identity less the pivot, scaled (uniform x per axis), unrotated by the actor's rotation,
// plus the location; the scaling and the rotation each work on a copy.
TEST_F(MeshHelperTest, LocalFrameIsTheScaledUnrotatedIdentityMovedByPivotAndLocation) {
    const uint32_t out = AllocData(48 + 8) + 4;
    const uint32_t mesh_word = 0xBADBAD;  // not read
    const fm::ModelledRun want = fm::ModelActorMeshLocalFrame(out, actor, ShearFactor);
    const GuestSnapshot before = SnapshotGuest({{out - 4, 48 + 8}, {actor + 616, 36}, {kIdentity, 48}});
    EXPECT_EQ(CallThiscall(kLocalFrame, mesh_word, {out, actor}), *want.eax);
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    const float s = 1.7f;
    EXPECT_EQ(axis_switch_record, (std::vector<uint32_t>{Bits(F32(double{s} * 0.9f)), Bits(F32(double{s} * 1.1f)),
                                                         Bits(F32(double{s} * 1.3f)), 0, axis_switch_record[4]}));
    EXPECT_EQ(axis_switch_record[4] & 0xFF, 0u);
    std::vector<uint32_t> a;
    const float pivot[3] = {3.5f, -4.25f, 5.125f};
    for (uint32_t i = 0; i < 12; ++i)
        a.push_back(Bits(i < 3 ? F32(double{kIdentityFrame[i]} - pivot[i]) : kIdentityFrame[i]));
    EXPECT_EQ(axis_switch_frame, a);
    EXPECT_NE(unrotate_this, axis_switch_this);
    EXPECT_EQ(unrotate_rotator, actor + 632);
    // Random scales, pivots, rotations and locations.
    std::mt19937 rng(0x166f30);
    std::uniform_real_distribution<float> scale(0.05f, 4), place(-3000, 3000);
    for (int i = 0; i < 200; ++i) {
        for (uint32_t o = 824; o < 852; o += 4) WriteFloat(actor + o, o < 840 ? scale(rng) : place(rng));
        for (uint32_t o = 620; o < 632; o += 4) WriteFloat(actor + o, place(rng));
        const uint32_t angles[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
        WriteWords(actor + 632, {angles[0], angles[1], angles[2]});
        const fm::ModelledRun random = fm::ModelActorMeshLocalFrame(out, actor, ShearFactor);
        const GuestSnapshot random_before = SnapshotGuest({{out - 4, 48 + 8}, {actor + 616, 36}, {actor + 820, 36}});
        CallThiscall(kLocalFrame, mesh_word, {out, actor});
        ASSERT_TRUE(CallChangedOnlyAsModelled(random_before, random.writes)) << i;
    }
}

// ---- the sort ----

struct Rec {
    uint16_t i0, i1, i2;
    int32_t key;
};
void WriteRecs(const std::vector<Rec>& recs, uint32_t at) {
    for (size_t i = 0; i < recs.size(); ++i) {
        const uint32_t r = at + 12 * static_cast<uint32_t>(i);
        WriteGuestU16(r, recs[i].i0);
        WriteGuestU16(r + 2, recs[i].i1);
        WriteGuestU16(r + 4, recs[i].i2);
        WriteGuestU16(r + 6, 0xBEEF);
        WriteGuestU32(r + 8, static_cast<uint32_t>(recs[i].key));
    }
}
std::vector<Rec> ReadRecs(uint32_t at, size_t n) {
    std::vector<Rec> out;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = at + 12 * static_cast<uint32_t>(i);
        out.push_back(
            {ReadGuestU16(r), ReadGuestU16(r + 2), ReadGuestU16(r + 4), static_cast<int32_t>(ReadGuestU32(r + 8))});
        EXPECT_EQ(ReadGuestU16(r + 6), 0xBEEF);
    }
    return out;
}
bool SameOrder(const std::vector<Rec>& a, const std::vector<Rec>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Rec& x, const Rec& y) { return x.i0 == y.i0 && x.key == y.key; });
}

// The sort as its description gives it: ranges of more than 8 records partitioned around the
// middle one (moved to the front), the cursors passing keys not below and not above the
// pivot's, the pivot then swapped with the right cursor's record; shorter ranges finished by
// moving the first smallest key to the end again and again. Keys compare by the sign of
// their wrapping difference.
std::vector<Rec> ModelSort(std::vector<Rec> r) {
    const auto below = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
    };
    const auto above = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) > 0;
    };
    if (r.size() < 2) return r;
    std::vector<std::pair<size_t, size_t>> pending{{0, r.size() - 1}};
    while (!pending.empty()) {
        auto [lo, hi] = pending.back();
        pending.pop_back();
        if (hi - lo + 1 <= 8) {
            for (; hi > lo; --hi) {
                size_t m = lo;
                for (size_t p = lo + 1; p <= hi; ++p)
                    if (below(r[p].key, r[m].key)) m = p;
                std::swap(r[m], r[hi]);
            }
            continue;
        }
        std::swap(r[lo + (hi - lo + 1) / 2], r[lo]);
        size_t i = lo, j = hi + 1;
        for (;;) {
            do ++i;
            while (i <= hi && !below(r[i].key, r[lo].key));
            do --j;
            while (j > lo && !above(r[j].key, r[lo].key));
            if (i > j) break;
            std::swap(r[i], r[j]);
        }
        std::swap(r[lo], r[j]);
        if (j > lo + 1) pending.push_back({lo, j - 1});
        if (i < hi) pending.push_back({i, hi});
    }
    return r;
}

using MeshSortTest = MeshFixture;

TEST_F(MeshSortTest, UniqueKeysComeOutInFallingOrder) {
    std::mt19937 rng(0x167090);
    const uint32_t at = AllocData(12 * 600);
    for (int run = 0; run < 200; ++run) {
        const size_t n = run < 10 ? static_cast<size_t>(run) : rng() % 600;
        std::vector<int32_t> keys;
        while (keys.size() < n) {
            const int32_t k = static_cast<int32_t>(rng() % 0x7FFFFFFFu) - 0x3FFFFFFF;
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        std::vector<Rec> recs;
        for (size_t i = 0; i < n; ++i)
            recs.push_back(
                {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2), keys[i]});
        WriteRecs(recs, at);
        CallCdecl(kSort, {at, static_cast<uint32_t>(n)});
        std::vector<Rec> want = recs;
        std::sort(want.begin(), want.end(), [](const Rec& a, const Rec& b) { return a.key > b.key; });
        ASSERT_TRUE(SameOrder(ReadRecs(at, n), want)) << "n " << n;
    }
}

// Ties, keys 2^31 apart (each of them "above" the other) and a negative count: the exact
// order the described partition and selection give.
TEST_F(MeshSortTest, TiesAndKeysHalfTheRangeApartFollowTheDescribedPartitionAndSelection) {
    std::mt19937 rng(0x5eed154);
    const uint32_t at = AllocData(12 * 400);
    const int32_t pool[] = {5, 5, 5, -3, 7, INT32_MIN, 0, INT32_MAX, -1, 0x40000000, -0x40000000, 7};
    for (int run = 0; run < 300; ++run) {
        const size_t n = 1 + rng() % 400;
        std::vector<Rec> recs;
        for (size_t i = 0; i < n; ++i) recs.push_back({static_cast<uint16_t>(i), 0, 0, pool[rng() % std::size(pool)]});
        WriteRecs(recs, at);
        CallCdecl(kSort, {at, static_cast<uint32_t>(n)});
        ASSERT_TRUE(SameOrder(ReadRecs(at, n), ModelSort(recs))) << "run " << run << " n " << n;
    }
    const std::vector<Rec> two = {{1, 0, 0, 1}, {2, 0, 0, 9}};
    WriteRecs(two, at);
    CallCdecl(kSort, {at, 0xFFFFFFFFu});
    EXPECT_TRUE(SameOrder(ReadRecs(at, 2), two));
}

// ---- one section ----

class MeshSectionTest : public MeshFixture {
protected:
    void SetUp() override {
        MeshFixture::SetUp();
        zone = AllocData(2048);
        WriteWords(actor + 540, {zone});
        WriteFloat(zone + 1232, 0.731f);
        WriteFloat(zone + 1236, -2.9f);
    }
    // What the texture's slot 88 leaves in the first-stage record of a draw of `section` (the
    // section's texture or its current frame, else the world's default texture).
    fm::PrepRecordValues PrepOf(uint32_t section) {
        uint32_t t = ReadGuestU32(section + 4);
        if (t != 0 && ReadGuestU32(t + 156) != 0) t = ReadGuestU32(t + 156);
        if (t == 0) t = ReadGuestU32(ReadGuestU32(ReadGuestU32(level + 40)) + 1652);
        const Texture& x = textures.at(t);
        return {x.u_scale, x.v_scale, x.width, x.height};
    }
    // The records a section draw reads, with their room.
    GuestSnapshot SectionSnapshot(uint32_t section) {
        // The stack above the call's arguments among them (no frame of the routine lies there).
        std::vector<GuestRange> r{{kStackTop, 256},      {section - 4, 20 + 8}, {view - 4, 368 + 8}, {owner - 4, 256 + 8},
                                  {actor + 536, 12},     {zone + 1228, 16},   {world + 1492, 8},
                                  {world + 1648, 8},     {colour - 4, 16 + 8}, {kEditSwitch, 4},
                                  {kUnitAt, 4},          {kPanStepAt, 4},     {kPanTimeScaleAt, 4}};
        for (const auto& [object, t] : textures) r.push_back({object - 4, 256 + 8});
        return SnapshotGuest(r);
    }
    // The slot calls against the model's (the pan matrix handed to slot 344 among them), and
    // nothing written outside the routine's frame.
    void ExpectAsModelled(const fm::MeshSectionRun& want, const GuestSnapshot& before, uint32_t handler) {
        EXPECT_TRUE(CallsAsModelled(SlotCalls(handler), SlotCallsOf(want.calls)));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        std::vector<std::vector<uint32_t>> matrices;
        for (const Call& c : Calls('R', 344))
            if (c.args[1] != 0) matrices.push_back(c.extra);
        if (want.texture_matrix)
            EXPECT_EQ(matrices, (std::vector<std::vector<uint32_t>>{
                                    {want.texture_matrix->begin(), want.texture_matrix->end()}}));
        else
            EXPECT_TRUE(matrices.empty());
    }
    void DrawSectionAsModelled(uint32_t section, uint32_t flags) {
        const fm::MeshSectionRun want = fm::ModelMeshSectionDraw(section, view, colour, flags, actor, PrepOf(section));
        const GuestSnapshot before = SectionSnapshot(section);
        log.clear();
        DrawSection(section, flags);
        ExpectAsModelled(want, before, kSectionStub);
    }
    std::vector<uint32_t> Indexed(uint32_t first_word, uint32_t stages, uint32_t flags, uint32_t section) {
        return {first_word,
                stages,
                flags,
                ReadGuestU16(section + 16),
                ReadGuestU16(section + 18),
                ReadGuestU16(section + 12),
                ReadGuestU16(section + 14),
                11,
                11,
                17};
    }
    std::vector<uint32_t> ColourWords() { return ReadWords(colour, 4); }
    uint32_t zone = 0;
};

TEST_F(MeshSectionTest, PanningSectionOnAPlainTextureGetsThePanMatrixAndClearsIt) {
    Texture& t = MakeTexture(1.37f, 0.83f, 0x80000123u, 256);
    const uint32_t section = MakeSection(0, t.object, 0x600 | 0x400000 | 0x8, 7, 33, 2, 90);
    struct Row {
        float speed_u, speed_v, time;
        bool zone;
    };
    // Speeds and times whose products pass 0x40000 several times over; no zone object: 1.0.
    const Row rows[] = {{0.731f, -2.9f, 812.375f, true},
                        {13.0f, 2.5f, 99999.5f, true},
                        {-0.002f, 7.75f, 3.0e6f, true},
                        {0.0f, 0.0f, 1.0f, true},
                        {1.0f, 1.0f, 7052.0393f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        log.clear();
        WriteFloat(zone + 1232, row.speed_u);
        WriteFloat(zone + 1236, row.speed_v);
        WriteWords(actor + 540, {row.zone ? zone : 0});
        WriteFloat(world + 1496, row.time);
        DrawSectionAsModelled(section, 0x00F00000);
        ASSERT_EQ(log.size(), 8u);
        EXPECT_EQ(log[0], (Call{'T', t.object, 124, log[0].ret, kSectionStub, {0x0BAD0200, 0x0BAD0204}, {}}));
        const uint32_t first = log[1].args[0];
        EXPECT_EQ(log[1].args, (std::vector<uint32_t>{first, 0x0BAD0200, 0x0BAD0204, 0xFFFFFFFF, render}));
        EXPECT_EQ(log[2].slot, 344u);
        EXPECT_EQ(log[2].args[0], 0u);
        EXPECT_EQ(log[2].args[2], 0u);
        EXPECT_EQ(log[2].args[3], 0xFFFFFFFFu);
        EXPECT_EQ(log[3].args, (std::vector<uint32_t>(4, Bits(1.0f))));
        const uint32_t stages = log[4].args[1];
        EXPECT_EQ(log[4].args, Indexed(0, stages, 0x00F00608 | 0x400000, section));
        EXPECT_EQ(std::vector<uint32_t>(log[4].extra.begin(), log[4].extra.begin() + 4),
                  (std::vector<uint32_t>{first, 0, 0, 0}));
        EXPECT_EQ(log[5].args, ColourWords());
        EXPECT_EQ(log[6], (Call{'T', t.object, 92, log[6].ret, kSectionStub, {first}, {}}));
        EXPECT_EQ(log[7].args, (std::vector<uint32_t>{0, 0, 0, 0xFFFFFFFF}));
    }
}

// Random pan speeds, running times, scales and texture sizes, with and without a zone
// object, against the model (the pan matrix's products of the scales and the pan values).
TEST_F(MeshSectionTest, RandomPanningSectionsAgreeWithTheModel) {
    std::mt19937 rng(0x167466);
    std::uniform_real_distribution<float> speed(-40, 40), time(0, 2e5f), scale(0.05f, 6);
    Texture& t = MakeTexture(1, 1, 1, 1);
    for (int i = 0; i < 400; ++i) {
        t.u_scale = scale(rng), t.v_scale = scale(rng);
        t.width = static_cast<uint32_t>(i % 4 == 0 ? 0x80000000u + rng() % 999 : 1 + rng() % 4096);
        t.height = static_cast<uint32_t>(1 + rng() % 2048);
        const uint32_t pan = std::array<uint32_t, 3>{0x200, 0x400, 0x600}[rng() % 3];
        const uint32_t flags = pan | (rng() % 2 ? 0x400000 : 0);
        const uint32_t section = MakeSection(rng() % 2, t.object, flags, 7, 33, 2, 90);
        WriteFloat(zone + 1232, speed(rng));
        WriteFloat(zone + 1236, speed(rng));
        WriteWords(actor + 540, {rng() % 4 ? zone : 0});
        WriteFloat(world + 1496, time(rng));
        DrawSectionAsModelled(section, rng() & 0x0FF00000);
        if (HasFailure()) FAIL() << i;
    }
}

// A second-stage texture or a companion: the second record prepared and released, no pan
// matrix; with the switch on the second record stays out of the stage table and the second
// stage adds no 0x10. A texture with both prepares its second stage, and with the switch on
// its draw takes the companion's 0x2000.
TEST_F(MeshSectionTest, SecondStageAndCompanionTexturesPrepareTheSecondRecord) {
    struct Row {
        bool second_stage, companion, edit_switch;
        uint32_t added;
        bool in_table;
    };
    for (const Row row : {Row{true, false, false, 0x10, true}, Row{true, false, true, 0, false},
                          Row{false, true, false, 0x2000, true}, Row{false, true, true, 0x2000, false},
                          Row{true, true, false, 0x10, true}, Row{true, true, true, 0x2000, false}}) {
        SCOPED_TRACE(row.second_stage * 4 + row.companion * 2 + row.edit_switch);
        log.clear();
        Texture& t = MakeTexture(1.5f, 2.5f, 64, 32);
        Texture& other = MakeTexture(3.5f, 4.5f, 16, 8);
        Texture& companion = MakeTexture(5.5f, 6.5f, 4, 2);
        WriteWords(t.object + 96, {row.second_stage ? other.object : 0});
        WriteWords(t.object + 88, {!row.companion ? 0 : row.second_stage ? companion.object : other.object});
        WriteWords(kEditSwitch, {row.edit_switch ? 1u : 0u});
        const uint32_t section = MakeSection(0, t.object, 0x600, 1, 2, 3, 4);
        DrawSectionAsModelled(section, 0x01000000);
        const std::vector<std::pair<char, uint32_t>> want_second = {{'T', 124}, {'T', 88}, {'T', 88}, {'R', 392},
                                                                    {'T', 92},  {'T', 92}, {'R', 344}};
        std::vector<std::pair<char, uint32_t>> want = want_second;
        if (!row.second_stage) want.pop_back();
        ASSERT_EQ(Sequence(), want);
        const uint32_t first = log[1].args[0], second = log[2].args[0];
        EXPECT_EQ(log[2].object, other.object);
        EXPECT_NE(first, second);
        EXPECT_EQ(log[3].args, Indexed(0, log[3].args[1], 0x01000600 | row.added, section));
        EXPECT_EQ(std::vector<uint32_t>(log[3].extra.begin(), log[3].extra.begin() + 4),
                  (std::vector<uint32_t>{first, row.in_table ? second : 0, 0, 0}));
        EXPECT_EQ(log[4].args[0], first);
        EXPECT_EQ(log[5].object, other.object);
        EXPECT_EQ(log[5].args[0], second);
        if (row.second_stage) EXPECT_EQ(log[6].args, (std::vector<uint32_t>{1, 0, 0, 0xFFFFFFFF}));
    }
}

// The texture's current frame stands in for it after its update; a section whose +0 word is
// set draws with first word 1.
TEST_F(MeshSectionTest, CurrentFrameStandsInAndAnUnsortedSectionDrawsWithFirstWordOne) {
    Texture& t = MakeTexture(1.5f, 2.5f, 64, 32);
    Texture& frame = MakeTexture(5.5f, 6.5f, 128, 64);
    WriteWords(t.object + 156, {frame.object});
    const uint32_t section = MakeSection(0x00FF0000, t.object, 0x200, 1, 2, 3, 4);
    DrawSectionAsModelled(section, 0);
    ASSERT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{
                              {'T', 124}, {'T', 88}, {'R', 344}, {'R', 392}, {'T', 92}, {'R', 344}}));
    EXPECT_EQ(log[0].object, t.object);
    EXPECT_EQ(log[1].object, frame.object);
    EXPECT_EQ(log[3].args[0], 1u);
    EXPECT_EQ(log[4].object, frame.object);
}

// Without a texture the world's default texture draws (not updated); without that too
// nothing is drawn.
TEST_F(MeshSectionTest, NoTextureDrawsTheWorldDefaultAndWithoutThatNothing) {
    Texture& fallback = MakeTexture(1.5f, 2.5f, 64, 32);
    WriteWords(world + 1652, {fallback.object});
    const uint32_t section = MakeSection(0, 0, 0, 1, 2, 3, 4);
    DrawSectionAsModelled(section, 0);
    EXPECT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{{'T', 88}, {'R', 392}, {'T', 92}}));
    EXPECT_EQ(log[0].object, fallback.object);
    EXPECT_EQ(world_casts, 1);
    log.clear();
    WriteWords(world + 1652, {0});
    testing::internal::CaptureStderr();
    DrawSection(section, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not drawn"), std::string::npos);
    EXPECT_TRUE(log.empty());
    log.clear();
    DrawSorted(section, 0, {1, 2, 3});
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(allocator_calls.empty());
}

// ---- one section, sorted ----

class MeshSortedTest : public MeshSectionTest {
protected:
    // n triangles over random vertices, the section's indices starting at `first`.
    uint32_t SortedScene(uint32_t n, uint16_t first, std::mt19937& rng) {
        std::uniform_real_distribution<float> position(-500.0f, 500.0f);
        std::vector<std::array<float, 6>> vertices(40);
        for (auto& v : vertices)
            for (auto& x : v) x = position(rng);
        vertices[7][1] = std::nanf("");  // a vertex whose distance is NaN
        SetVertices(vertices);
        std::vector<uint16_t> indices(first + 3 * n + 3, 0xFFFF);
        for (uint32_t i = 0; i < 3 * n; ++i) indices[first + i] = static_cast<uint16_t>(rng() % 40);
        SetIndices(indices);
        texture = &MakeTexture(1.25f, 0.75f, 32, 16);
        return MakeSection(0, texture->object, 0, first, static_cast<uint16_t>(n), 0x51, 0x52);
    }
    // The records {i0, i1, i2, key} as the description keys them, before the sort.
    std::vector<Rec> Keyed(uint32_t section, std::array<float, 3> w) {
        const uint32_t vertices = ReadGuestU32(vertex_object + 60);
        const uint32_t indices = ReadGuestU32(index_object + 44) + 2 * ReadGuestU16(section + 12);
        const auto distance = [&](uint32_t i) {
            const uint32_t p = vertices + 44 * i;
            double d = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                const double x = double{FromBits(ReadGuestU32(p + 4 * k))} - w[k];
                d += x * x;
            }
            return d;
        };
        std::vector<Rec> out;
        for (uint32_t i = 0; i < ReadGuestU16(section + 14); ++i) {
            const uint16_t a = ReadGuestU16(indices + 6 * i), b = ReadGuestU16(indices + 6 * i + 2),
                           c = ReadGuestU16(indices + 6 * i + 4);
            // Of d1 and d2 the smaller (d2 when d1 is greater), then d0 when it is not greater:
            // a NaN distance may be taken.
            const double d0 = distance(a), d1 = distance(b), d2 = distance(c);
            double m = d1 > d2 ? d2 : d1;
            if (!(d0 > m)) m = d0;
            // The control word rounds up here; out of range gives 0x80000000.
            const double r = std::ceil(m);
            out.push_back({a, b, c, r < 2147483648.0 ? static_cast<int32_t>(r) : INT32_MIN});
        }
        return out;
    }
    // The sorted draw against its model: the slot calls, the pan matrix, and the words it
    // writes (the triangle records, the shared object and its indices) and no other. The
    // block of the records, the shared object and the index arrays are ones the test plans
    // for the allocator, object_allocate and the reallocation; the sort's order of equal
    // keys is the one records12_sort_by_key_desc leaves (ModelSort).
    void DrawSortedAsModelled(uint32_t section, uint32_t flags, std::array<float, 3> w) {
        const uint32_t n = ReadGuestU16(section + 14);
        const uint32_t block = AllocData(12 * n + 8) + 4;
        fm::SortedSectionInputs in;
        in.prep = PrepOf(section);
        in.block = block;
        if (ReadGuestU32(kIndexObjectWord) == 0 && allocate_gives_object) {
            planned_object = AllocData(56 + 8) + 4;
            std::memset(GuestPtr(planned_object), 0xCD, 56);
            in.allocated_index_object = planned_object;
        }
        in.registered_object56_d_class = class56;
        in.realloc_data = [this](uint32_t, uint32_t max) {
            if (max == 0) return 0u;
            const uint32_t b = AllocData(2 * max + 8) + 4;
            planned_blocks.push_back(b);
            block_bytes[b] = 2 * max;
            return b;
        };
        in.sorted_order = [](const std::vector<int32_t>& keys) {
            std::vector<Rec> recs;
            for (size_t i = 0; i < keys.size(); ++i) recs.push_back({static_cast<uint16_t>(i), 0, 0, keys[i]});
            std::vector<uint32_t> order;
            for (const Rec& r : ModelSort(recs)) order.push_back(r.i0);
            return order;
        };
        in.control_word = ctx.fpu_control;
        const fm::MeshSectionRun want =
            fm::ModelMeshSectionDrawSorted(view, {w[0], w[1], w[2]}, mesh, section, colour, flags, actor, in);
        GuestSnapshot before = SectionSnapshot(section);
        const uint32_t vertices = ReadGuestU32(vertex_object + 60), indices = ReadGuestU32(index_object + 44);
        for (GuestRange r : std::initializer_list<GuestRange>{{block - 4, 12 * n + 8},
                                                              {mesh + 80, 16},
                                                              {vertex_object + 56, 16},
                                                              {index_object + 40, 12},
                                                              {vertices, 44 * ReadGuestU32(vertex_object + 64)},
                                                              {indices, 2 * (ReadGuestU16(section + 12) + 3 * n)},
                                                              {kIndexObjectWord, 4},
                                                              {kClass56Global, 4}})
            AddToSnapshot(before, r);
        if (const uint32_t x = ReadGuestU32(kIndexObjectWord); x != 0) AddToSnapshot(before, {x, 56});
        // The allocator's allocate and free slots for this draw: the planned block.
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        const uint32_t allocate = ReadGuestU32(vtable), free = ReadGuestU32(vtable + 8);
        WriteGuestU32(vtable, FakeAt(Stdcall(2, [this, block](GuestContext*, const std::vector<uint32_t>& a) {
                          allocator_calls.push_back({0, 0, a[0], a[1], block});
                          return block;
                      })));
        WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          allocator_calls.push_back({2, a[0], 0, 0, 0});
                          return c->eax;
                      })));
        log.clear();
        DrawSorted(section, flags, w);
        WriteGuestU32(vtable, allocate);
        WriteGuestU32(vtable + 8, free);
        ExpectAsModelled(want, before, kSortedStub);
        EXPECT_TRUE(planned_blocks.empty());
    }
    static std::vector<uint32_t> IndicesOf(const std::vector<Rec>& recs) {
        std::vector<uint32_t> out;
        for (const Rec& r : recs) out.insert(out.end(), {r.i0, r.i1, r.i2});
        return out;
    }
    Texture* texture = nullptr;
};

// Keys under the control word (rounding up here), the records sorted far to near, their
// indices in the shared object for the one draw, which is emptied again.
TEST_F(MeshSortedTest, TrianglesAreKeyedByTheirNearestVertexAndDrawnFarToNear) {
    std::mt19937 rng(0x1677a0);
    ctx.fpu_control = 0xB7F;
    for (int run = 0; run < 20; ++run) {
        log.clear();
        allocator_calls.clear();
        realloc_calls.clear();
        const uint32_t n = 1 + rng() % 60;
        const uint32_t section = SortedScene(n, static_cast<uint16_t>(rng() % 5), rng);
        const std::array<float, 3> w = {F32(rng() % 1000 - 500.5), F32(rng() % 1000 * 0.37), -17.125f};
        const std::vector<Rec> want = ModelSort(Keyed(section, w));
        DrawSortedAsModelled(section, 0x00A00000, w);
        ASSERT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{
                                  {'T', 124}, {'T', 88}, {'R', 380}, {'R', 392}, {'R', 380}, {'T', 92}}));
        const uint32_t x = ReadGuestU32(kIndexObjectWord);
        EXPECT_EQ(log[2].args[0], x);
        EXPECT_EQ(std::vector<uint32_t>(log[3].args.begin() + 2, log[3].args.end()),
                  (std::vector<uint32_t>{0x00A00000, 0, 0, 0, n, 11, 11, 17}));
        EXPECT_EQ(log[3].args[0], 0u);
        EXPECT_EQ(std::vector<uint32_t>(log[3].extra.begin() + 17, log[3].extra.end()), IndicesOf(want));
        EXPECT_EQ(log[4].args[0], index_object);
        EXPECT_EQ(log[3].handler, kSortedStub);
        EXPECT_EQ(ReadWords(x + 44, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(allocator_calls.size(), 2u);
        EXPECT_EQ(allocator_calls[0].slot, 0);
        EXPECT_EQ(allocator_calls[0].size, 12 * n);
        EXPECT_EQ(allocator_calls[0].tag, kTagText);
        EXPECT_EQ(allocator_calls[1].slot, 2);
        EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
        ASSERT_EQ(realloc_calls.size(), 2u);
        EXPECT_EQ(realloc_calls[0].args, (std::vector<uint32_t>{x + 44, 3 * n, 2}));
        EXPECT_EQ(realloc_calls[1].args, (std::vector<uint32_t>{x + 44, 0, 2}));
    }
}

// The keys convert under the control word: distances 10.25 and 10 make keys 11 and 10 when
// it rounds up (the first triangle drawn first) and a tie when it rounds to nearest (the
// selection moves the first of the tie to the end).
TEST_F(MeshSortedTest, KeysConvertUnderTheControlWord) {
    SetVertices({{3.0f, 1.0f, 0.5f, 0, 0, 0}, {3.0f, 1.0f, 0.0f, 0, 0, 0}});
    SetIndices({0, 0, 0, 1, 1, 1});
    texture = &MakeTexture(1.25f, 0.75f, 32, 16);
    const uint32_t section = MakeSection(0, texture->object, 0, 0, 2, 0, 1);
    for (uint16_t control : {uint16_t{0xB7F}, uint16_t{0x37F}}) {
        log.clear();
        ctx.fpu_control = control;
        DrawSortedAsModelled(section, 0, {0.0f, 0.0f, 0.0f});
        const Call draw = Calls('R', 392)[0];
        const std::vector<uint32_t> drawn(draw.extra.begin() + 17, draw.extra.end());
        EXPECT_EQ(drawn, control == 0xB7F ? (std::vector<uint32_t>{0, 0, 0, 1, 1, 1})
                                          : (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}))
            << std::hex << control;
    }
}

TEST_F(MeshSortedTest, NoTrianglesAskForAnEmptyBlockAndDrawNone) {
    std::mt19937 rng(7);
    const uint32_t section = SortedScene(0, 0, rng);
    DrawSorted(section, 0, {1, 2, 3});
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    const std::vector<Call> draws = Calls('R', 392);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[6], 0u);
    // No growth of the shared array (a count of 0 does not pass its max of 0), only its emptying.
    ASSERT_EQ(realloc_calls.size(), 1u);
    EXPECT_EQ(realloc_calls[0].args[1], 0u);
}

// A block for the triangle records that the allocator refuses would be keyed at address 0.
TEST_F(MeshSortedTest, NoMemoryForTheTriangleRecordsStops) {
    std::mt19937 rng(11);
    const uint32_t section = SortedScene(5, 2, rng);
    WriteGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0)),
                  FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(DrawSorted(section, 0, {1, 2, 3}),
                 "001677A0 cannot go on: the sorted triangles could not be allocated");
}

// Flag 0x2000 alone: the pan matrix with both pan values 0 (the identity rows), not cleared
// at the end; a second-stage texture's flag 0x10 and its stage-1 reset.
TEST_F(MeshSortedTest, MatrixFlagAloneSetsTheMatrixAndASecondStageAddsItsStage) {
    std::mt19937 rng(9);
    const uint32_t section = SortedScene(3, 0, rng);
    WriteWords(section + 8, {0x2000});
    DrawSortedAsModelled(section, 0, {1, 2, 3});
    ASSERT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{
                              {'T', 124}, {'T', 88}, {'R', 344}, {'R', 380}, {'R', 392}, {'R', 380}, {'T', 92}}));
    EXPECT_EQ(std::vector<uint32_t>(log[4].extra.begin(), log[4].extra.begin() + 4),
              (std::vector<uint32_t>{log[1].args[0], 0, 0, 0}));
    log.clear();
    Texture& second = MakeTexture(2.0f, 3.0f, 4, 5);
    WriteWords(texture->object + 96, {second.object});
    WriteWords(section + 8, {0x600 | 0x400000});
    WriteWords(kEditSwitch, {1});  // not tested by the sorted draw
    DrawSortedAsModelled(section, 0x8000, {1, 2, 3});
    ASSERT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{{'T', 124},
                                                                  {'T', 88},
                                                                  {'T', 88},
                                                                  {'R', 348},
                                                                  {'R', 380},
                                                                  {'R', 392},
                                                                  {'R', 380},
                                                                  {'R', 348},
                                                                  {'T', 92},
                                                                  {'T', 92},
                                                                  {'R', 344}}));
    EXPECT_EQ(log[5].args[2], 0x8000u | 0x600 | 0x400000 | 0x10);
    EXPECT_EQ(std::vector<uint32_t>(log[5].extra.begin(), log[5].extra.begin() + 4),
              (std::vector<uint32_t>{log[1].args[0], log[2].args[0], 0, 0}));
    EXPECT_EQ(log[7].args, ColourWords());
    EXPECT_EQ(log[10].args, (std::vector<uint32_t>{1, 0, 0, 0xFFFFFFFF}));
}

// The sorted draw knows no companion texture: a texture with only a companion takes one
// stage, its pan matrix from the draw's actor and the frame's time, no 0x2000 in the flags
// and the stage-0 reset at the end.
TEST_F(MeshSortedTest, ACompanionTakesNoPartInTheSortedDraw) {
    std::mt19937 rng(17);
    const uint32_t section = SortedScene(2, 0, rng);
    Texture& companion = MakeTexture(2.0f, 3.0f, 4, 5);
    WriteWords(texture->object + 88, {companion.object});
    WriteWords(section + 8, {0x200});
    DrawSortedAsModelled(section, 0x8000, {1, 2, 3});
    ASSERT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{{'T', 124},
                                                                  {'T', 88},
                                                                  {'R', 344},
                                                                  {'R', 380},
                                                                  {'R', 392},
                                                                  {'R', 380},
                                                                  {'T', 92},
                                                                  {'R', 344}}));
    EXPECT_EQ(log[1].object, texture->object);
    EXPECT_EQ(log[4].args[2], 0x8200u);
    EXPECT_EQ(std::vector<uint32_t>(log[4].extra.begin(), log[4].extra.begin() + 4),
              (std::vector<uint32_t>{log[1].args[0], 0, 0, 0}));
    EXPECT_EQ(log[6].object, texture->object);
    EXPECT_EQ(log[7].args, (std::vector<uint32_t>{0, 0, 0, 0xFFFFFFFF}));
}

// The first sorted draw makes the shared index object (the class registered and linked
// first), its outer that draw's mesh; the next draw, of another mesh, uses it again.
TEST_F(MeshSortedTest, TheSharedIndexObjectIsMadeOnceForEveryMesh) {
    std::mt19937 rng(11);
    const uint32_t section = SortedScene(4, 0, rng);
    DrawSorted(section, 0, {1, 2, 3});
    const uint32_t x = ReadGuestU32(kIndexObjectWord);
    ASSERT_NE(x, 0u);
    EXPECT_EQ(registrations, (std::vector<uint32_t>{kPackageText}));
    EXPECT_EQ(ReadGuestU32(kClass56Global), class56);
    EXPECT_EQ(links, 1);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{class56, mesh, 0, 0, 0, kErrorDevice, 0}));
    EXPECT_EQ(ReadGuestU32(x), kIndexVtable);
    EXPECT_EQ(ReadGuestU32(x + 40), 0xCDCDCDCDu);
    const uint32_t other_mesh = AllocData(256);
    WriteWords(other_mesh + 84, {vertex_object, index_object});
    log.clear();
    DrawSorted(section, 0, {1, 2, 3}, other_mesh);
    EXPECT_EQ(allocations.size(), 1u);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(Calls('R', 380)[0].args[0], x);
    // With the class already registered only the object is made.
    WriteWords(kIndexObjectWord, {0});
    DrawSorted(section, 0, {1, 2, 3});
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_EQ(allocations.size(), 2u);
}

// object_allocate giving none: nothing drawn, the block freed, the mesh's own indices bound
// again and the colour restored; the word stays 0, so the next draw tries again.
TEST_F(MeshSortedTest, NoIndexObjectDrawsNothingAndTriesAgainNextTime) {
    std::mt19937 rng(13);
    const uint32_t section = SortedScene(4, 0, rng);
    WriteWords(section + 8, {0x400000});
    allocate_gives_object = false;
    DrawSorted(section, 0, {1, 2, 3});
    EXPECT_EQ(Sequence(), (std::vector<std::pair<char, uint32_t>>{
                              {'T', 124}, {'T', 88}, {'R', 348}, {'R', 380}, {'R', 348}, {'T', 92}}));
    EXPECT_EQ(log[3].args[0], index_object);
    EXPECT_EQ(ReadGuestU32(kIndexObjectWord), 0u);
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    EXPECT_TRUE(realloc_calls.empty());
    allocate_gives_object = true;
    DrawSorted(section, 0, {1, 2, 3});
    EXPECT_EQ(allocations.size(), 2u);
    EXPECT_NE(ReadGuestU32(kIndexObjectWord), 0u);
}

// The entry inside the colour copy of step 14: eax the destination, ecx and edx the colour,
// edi the ViewFrame; the colour goes out, then the releases, and the frame is left.
TEST_F(MeshSortedTest, ColourCopyEntryRestoresTheColourAndReleases) {
    std::mt19937 rng(15);
    const uint32_t section = SortedScene(2, 0, rng);
    WriteWords(section + 8, {0x400 | 0x400000});
    // A whole draw gives the frame as the entry finds it: taken at its bind of the mesh's
    // indices, the step before.
    std::vector<uint32_t> frame;
    uint32_t frame_ebp = 0, log_at = 0;
    after_call = [&](GuestContext* c, const Call& call) {
        if (call.slot == 380 && call.args[0] == index_object && frame.empty()) {
            frame_ebp = c->ebp;
            frame = ReadWords(c->esp, (c->ebp + 64 - c->esp) / 4);
            log_at = static_cast<uint32_t>(log.size());
        }
    };
    DrawSorted(section, 0, {1, 2, 3});
    after_call = nullptr;
    ASSERT_FALSE(frame.empty());
    const std::vector<Call> tail(log.begin() + log_at, log.end());
    log.clear();
    const uint32_t esp = frame_ebp + 64 - 4 * static_cast<uint32_t>(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) WriteGuestU32(esp + 4 * static_cast<uint32_t>(i), frame[i]);
    WriteGuestU32(kpcr, frame_ebp - 12);
    ctx.esp = esp - 16;
    ctx.ebp = frame_ebp;
    ctx.eax = ctx.esp;
    ctx.ecx = ctx.edx = colour;
    ctx.edi = view;
    ctx.ebx = 0xB0B0B0B0;
    ctx.esi = 0x5EEEEEE5;
    LookupGuestFunction(kSortedColourEntry)(&ctx);
    EXPECT_EQ(log, tail);
    EXPECT_EQ(ctx.esp, kStackTop - 52);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// ---- an actor's mesh ----

class MeshDrawTest : public MeshFixture {
protected:
    void SetUp() override {
        MeshFixture::SetUp();
        texture = &MakeTexture(1.25f, 0.75f, 32, 16);
        std::vector<std::array<float, 6>> vertices;
        for (int i = 0; i < 12; ++i) vertices.push_back({7.5f * i - 40, 3.25f * i, -2.5f * i + 9, 0.6f, 0.0f, 0.8f});
        SetVertices(vertices);
        SetIndices({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        light_a = MakeLightActor(990.5f, -1985.25f, 310.0f);
        light_b = MakeLightActor(1020.0f, -2001.5f, 299.75f);
        light_c = MakeLightActor(1.0f, 2.0f, 3.0f);
    }
    // Sections {+0 word, flags}: the shared texture, two triangles from index 0, lowest vertex
    // 100 + i (so a plain draw names its section), highest 200 + i.
    void Sections(const std::vector<std::pair<uint32_t, uint32_t>>& sections) {
        std::vector<std::array<uint32_t, 5>> rows;
        for (size_t i = 0; i < sections.size(); ++i)
            rows.push_back({sections[i].first, texture->object, sections[i].second, 2u << 16,
                            static_cast<uint32_t>((100 + i) | (200 + i) << 16)});
        SetSections(rows);
    }
    // The section draws in order: 100 + i for a plain draw of section i, 1000 + i for a sorted one.
    std::vector<uint32_t> SectionDraws() const {
        std::vector<uint32_t> out;
        const uint32_t data = ReadGuestU32(mesh + 92);
        for (const Call& c : Calls('R', 392)) {
            if (c.args[3] != 0)
                out.push_back(c.args[3]);
            else
                out.push_back(1000 + (c.extra[4 + 6] - data) / 20);
        }
        return out;
    }
    // The arguments a section draw was given (renderer, view, C, F, D x, y, z, actor, ...).
    static std::vector<uint32_t> DrawArgs(const Call& draw) {
        return {draw.extra.begin() + 4, draw.extra.begin() + 17};
    }
    std::vector<uint32_t> PlacementWords() const {
        std::vector<uint32_t> out;
        for (float f : placement) out.push_back(Bits(f));
        return out;
    }
    static std::vector<uint32_t> IdentityWords() {
        std::vector<uint32_t> out;
        for (float f : kIdentityFrame) out.push_back(Bits(f));
        return out;
    }
    std::vector<uint32_t> GatherColourWords() const {
        return {Bits(gather_colour[0]), Bits(gather_colour[1]), Bits(gather_colour[2]), Bits(gather_colour[3])};
    }
    void KeepLights(const std::vector<Record13>& lights) {
        const uint32_t data = AllocData(52 * static_cast<uint32_t>(lights.size()) + 4);
        for (size_t k = 0; k < lights.size(); ++k) WriteRecord(data + 52 * static_cast<uint32_t>(k), lights[k]);
        WriteWords(actor + 928, {data, static_cast<uint32_t>(lights.size()), static_cast<uint32_t>(lights.size())});
        block_bytes[data] = 52 * static_cast<uint32_t>(lights.size());
        WriteWords(actor + 392, {0x200});
    }
    std::vector<uint32_t> OwnColour() const {
        const uint8_t bytes[4] = {0x11, 0x33, 0x22, 0x44};  // +910, +909, +908, +911
        std::vector<uint32_t> out;
        for (uint8_t b : bytes) out.push_back(Bits(F32(b * kByteScale)));
        return out;
    }
    // The answer of the view owner's mode test, as its fake gives it.
    uint32_t ModeAnswer() const {
        const uint32_t v = ReadGuestU32(owner + 48);
        if (v == 0) return 0;
        if (ReadGuestU32(ReadGuestU32(ReadGuestU32(v + 508) + 140) + 92) == 0) return 1;
        const uint32_t mode = ReadGuestU32(v + 2524);
        return mode == 1 || (mode >= 13 && mode <= 15) ? 1u : 0u;
    }
    // The mesh draw against its model: the render and lighting slots it calls itself (the
    // section draws' own calls are theirs), the section draws it makes with their arguments,
    // the actor's colour, and the words it writes (the light array, the slots' baked words,
    // the vertex colours, the change counter, the relight word, its flag word's slot) and
    // no other. The reallocations' blocks and slot 52's colour cells are planned with the
    // model; a late section near the viewpoint is drawn sorted only in scenes that want it.
    fm::ActorMeshDrawInputs Inputs() const {
        fm::ActorMeshDrawInputs in;
        in.entry_esp = kStackTop - 40;
        in.placement = placement;
        in.scale_shear_factor = ShearFactor;
        in.mode_1_or_13_to_15 = ModeAnswer();
        std::copy(local_box.begin(), local_box.end(), in.listed_box.begin());
        for (uint32_t k = 0; k < 4; ++k) in.sphere[k] = Bits(sphere[k]);
        in.sphere_test_flags = sphere_flags;
        in.gathered_count = static_cast<uint32_t>(gathered.size());
        for (uint32_t k = 0; k < 4; ++k) in.gathered_colour[k] = Bits(gather_colour[k]);
        in.gathered = gathered;
        return in;
    }
    // The point and normal words of the model's slot-52 calls, in order: the model run on the
    // scene as it stands (its reallocations and colour cells not planned for the fakes).
    std::vector<std::vector<uint32_t>> ModelledLightPoints(uint32_t flags = 0x0281BEEF) {
        fm::ActorMeshDrawInputs in = Inputs();
        in.realloc_data = [this](uint32_t, uint32_t element_size, uint32_t max) {
            return max ? AllocData(element_size * max) : 0u;
        };
        in.vertex_light = [this](const fm::ModelledCallee&) { return AllocData(4); };
        const fm::ActorMeshDrawRun run =
            fm::ModelActorMeshDrawInView(renderer_object, view, actor, actor, 0x7777, 0x8888, flags, in);
        std::vector<std::vector<uint32_t>> out;
        for (const auto& c : run.calls)
            if (c.callee == "lighting slot 52") out.push_back({c.args.begin() + 1, c.args.begin() + 7});
        return out;
    }
    void DrawMeshAsModelled(uint32_t flags = 0x0281BEEF) {
        fm::ActorMeshDrawInputs in = Inputs();
        in.realloc_data = [this](uint32_t, uint32_t element_size, uint32_t max) {
            if (max == 0) return 0u;
            const uint32_t b = AllocData(element_size * max + 8) + 4;
            planned_blocks.push_back(b);
            block_bytes[b] = element_size * max;
            return b;
        };
        in.vertex_light = [this](const fm::ModelledCallee& c) {
            const uint32_t cell = AllocData(4 + 8) + 4;
            WriteWords(cell, {(c.args[1] ^ c.args[5] * 7 ^ c.args[3] >> 3) & 0x7F7F7F7Fu});
            model_colours.push_back(cell);
            return cell;
        };
        const fm::ActorMeshDrawRun want =
            fm::ModelActorMeshDrawInView(renderer_object, view, actor, actor, 0x7777, 0x8888, flags, in);
        std::vector<GuestRange> r{{view - 4, 368 + 8},     {owner - 4, 256 + 8},   {viewer + 504, 8},
                                  {viewer + 2520, 8},      {level + 36, 12},       {world + 1492, 8},
                                  {actor - 4, 1024 + 8},   {mesh - 4, 256 + 8},    {vertex_object - 4, 80 + 8},
                                  {index_object - 4, 64 + 8}, {kEditSwitch, 4},    {kLightingGlobal, 4},
                                  {kIdentity, 48},         {kNearAt, 4},           {kMarkScaleAt, 4},
                                  {kMarkOffsetAt, 4},      {kByteScaleAt, 8},      {kUnitAt, 4}};
        const uint32_t vertices = ReadGuestU32(vertex_object + 60), count = ReadGuestU32(vertex_object + 64);
        if (vertices != 0) r.push_back({vertices, 44 * (count + 1)});
        const uint32_t slots = ReadGuestU32(mesh + 104), slot_count = ReadGuestU32(mesh + 108);
        if (slots != 0) r.push_back({slots, 20 * slot_count});
        const uint32_t lights = ReadGuestU32(actor + 928);
        if (lights != 0) r.push_back({lights, 52 * ReadGuestU32(actor + 936)});
        for (uint32_t l : {light_a, light_b, light_c}) r.push_back({l + 616, 16});
        const GuestSnapshot before = SnapshotGuest(r);
        log.clear();
        DrawMesh(flags);
        EXPECT_TRUE(CallsAsModelled(SlotCalls(kMeshStub), SlotCallsOf(want.calls)));
        // The section draws, from the arguments their draw calls find above their frames.
        std::vector<fm::ModelledCallee> modelled;
        for (const auto& c : want.calls)
            if (c.callee.rfind("mesh_section_draw", 0) == 0) modelled.push_back(c);
        std::vector<SeenCall> seen;
        const uint32_t sections = ReadGuestU32(mesh + 92);
        for (const Call& draw : Calls('R', 392)) {
            const std::vector<uint32_t> args = DrawArgs(draw);
            if (draw.handler == kSectionStub)
                seen.push_back({"mesh_section_draw 0x1672f0 (ebx = section " +
                                    std::to_string(sections + 20 * (draw.args[3] - 100)) + ")",
                                0,
                                {args.begin(), args.begin() + 8}});
            if (draw.handler == kSortedStub)
                seen.push_back({"mesh_section_draw_sorted 0x1677a0", 0, {args.begin(), args.begin() + 13}});
        }
        EXPECT_TRUE(CallsAsModelled(seen, modelled));
        const std::vector<Call> own = Calls('R', 352);
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own[0].extra, std::vector<uint32_t>(want.actor_colour.begin(), want.actor_colour.end()));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        EXPECT_TRUE(planned_blocks.empty());
        EXPECT_TRUE(model_colours.empty());
        planned_blocks.clear();
        model_colours.clear();
    }
    Texture* texture = nullptr;
    uint32_t light_a = 0, light_b = 0, light_c = 0;
};

// Random scenes through the lit way against the model: gathered lights of the slots' lights
// and of others, changed and never-baked ones, slots baked or not with random masks, lights
// kept or rebuilt, the relight word, marked and unlit actors, sections plain and late (drawn
// plain), random vertices and placements.
TEST_F(MeshDrawTest, RandomLitScenesAgreeWithTheModel) {
    std::mt19937 rng(0x167de0);
    std::uniform_real_distribution<float> place(-60, 60), unit(-1, 1);
    int baked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<std::array<float, 6>> vertices;
        const int nv = static_cast<int>(rng() % 14);
        for (int v = 0; v < nv; ++v) vertices.push_back({place(rng), place(rng), place(rng), unit(rng), unit(rng), unit(rng)});
        SetVertices(vertices);
        for (float& p : placement) p = unit(rng) * (&p < &placement[3] ? 50 : 1);
        // Mostly the frame the colours were baked with, now and then one float off it.
        const uint32_t off = static_cast<uint32_t>(rng() % 24);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(mesh + 120 + 4 * i, i == off ? unit(rng) : placement[i]);
        WriteFloat(actor + 824, 0.25f + std::fabs(unit(rng)) * 3);
        const uint32_t actors[3] = {light_a, light_b, light_c};
        std::vector<Slot> slots;
        for (uint32_t s = 0, n = static_cast<uint32_t>(rng() % 10); s < n; ++s) {
            std::vector<uint8_t> mask(2);
            for (auto& b : mask) b = static_cast<uint8_t>(rng());
            slots.push_back({actors[rng() % 3], mask, static_cast<uint32_t>(rng() % 2)});
        }
        SetSlots(slots);
        gathered.clear();
        for (uint32_t g = 0, n = static_cast<uint32_t>(rng() % 5); g < n; ++g)
        {
            const uint32_t light = actors[rng() % 3];
            const bool changed = rng() % 4 == 0;
            const bool never = rng() % 5 == 0;
            gathered.push_back(LightRecord(light, changed, never));
        }
        if (rng() % 3 == 0)
            KeepLights({LightRecord(actors[rng() % 3])});
        else
            WriteWords(actor + 928, {0, 0, 0}), WriteWords(actor + 392, {0});
        WriteWords(mesh + 168, {rng() % 4 == 0 ? 1u : 0u});
        WriteWords(kEditSwitch, {rng() % 6 == 0 ? 1u : 0u});
        WriteGuestU8(actor + 748, static_cast<uint8_t>(rng() % 2 ? 0x08 : 0));
        WriteWords(actor + 916, {rng() % 5 == 0 ? 0x400u : 0u});
        Sections({{0, 0}, {1, 0x40}, {0, 0x80}});
        const size_t points = Calls('L', 52).size();
        DrawMeshAsModelled(0x0281BEEF ^ (rng() & 0x00400000));
        baked += Calls('L', 52).size() > points;
        if (HasFailure()) FAIL() << trial;
    }
    EXPECT_GT(baked, 20);
}

// The prebuilt way when the owner's mode allows it and the mesh has a prebuilt index object:
// one draw of c / 2 primitives (truncated) in a fixed colour; else the lit way.
TEST_F(MeshDrawTest, PrebuiltWayDrawsTheWholeMeshInOneCall) {
    Sections({{0, 0}});
    const uint32_t prebuilt = AllocData(64);
    WriteWords(prebuilt + 48, {S(-7)});
    struct Row {
        uint32_t mode, viewer, prebuilt;
        bool prebuilt_way;
    };
    for (const Row row : {Row{13, viewer, prebuilt, true}, Row{1, viewer, prebuilt, true}, Row{13, 0, prebuilt, false},
                          Row{13, viewer, 0, false}, Row{5, viewer, prebuilt, false}}) {
        SCOPED_TRACE(row.mode);
        log.clear();
        WriteWords(viewer + 2524, {row.mode});
        WriteWords(owner + 48, {row.viewer});
        WriteWords(mesh + 116, {row.prebuilt});
        DrawMesh();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].args[0], view);
        EXPECT_EQ(log[0].extra, PlacementWords());
        EXPECT_EQ(log[1].args, (std::vector<uint32_t>{vertex_object}));
        EXPECT_EQ(log.back().args, (std::vector<uint32_t>{view, kIdentity}));
        EXPECT_EQ(log.back().extra, IdentityWords());
        EXPECT_EQ(log.back().handler, kMeshStub);
        if (!row.prebuilt_way) {
            EXPECT_EQ(Calls('R', 392).size(), 1u);
            EXPECT_EQ(Calls('L', 44).size(), 1u);
            continue;
        }
        const uint32_t one = Bits(1.0f);
        const std::vector<Call> want = {
            {'R', render, 380, log[2].ret, kMeshStub, {prebuilt}, {}},
            {'R', render, 356, log[3].ret, kMeshStub, {1}, {}},
            {'R', render, 348, log[4].ret, kMeshStub, {Bits(0.0f), one, one, one}, {}},
            {'R', render, 392, log[5].ret, kMeshStub, {3, 0, 0x4281BEEF, 0, 11, 0, S(-3), 11, 11, 17}, log[5].extra},
            {'R', render, 356, log[6].ret, kMeshStub, {0}, {}},
        };
        ASSERT_EQ(log.size(), 8u);
        EXPECT_EQ(std::vector<Call>(log.begin() + 2, log.begin() + 7), want);
    }
}

// Nothing gathered and no lights kept: the colour slot 44 wrote, the actor's own colour as
// light -1 and no other light set or cleared; the light vector (1, 0, 0).
TEST_F(MeshDrawTest, AnActorWithoutLightsDrawsInTheGatheredColourWithTheDefaultLightVector) {
    Sections({{0, 0}, {0, 0x10}});
    DrawMesh();
    using Seq = std::vector<std::pair<char, uint32_t>>;
    const Seq section_draw = {{'T', 124}, {'T', 88}, {'R', 392}, {'T', 92}};
    Seq want = {{'R', 340}, {'R', 372}, {'L', 8}, {'L', 44}, {'R', 348}, {'R', 352}, {'L', 32}, {'R', 356}, {'R', 384}};
    want.insert(want.end(), section_draw.begin(), section_draw.end());
    want.insert(want.end(), section_draw.begin(), section_draw.end());
    want.insert(want.end(), {{'R', 348}, {'R', 356}, {'R', 340}});
    ASSERT_EQ(Sequence(), want);
    const Call gather = Calls('L', 44)[0];
    const std::vector<Call> draws = Calls('R', 392);
    const uint32_t c = DrawArgs(draws[0])[2];
    EXPECT_EQ(gather.args, (std::vector<uint32_t>{gather.args[0], 8, c, 1, 0, actor, view}));
    EXPECT_EQ(log[4].args, GatherColourWords());
    EXPECT_EQ(log[5].args[0], 0xFFFFFFFFu);
    EXPECT_EQ(log[5].extra, OwnColour());
    const uint32_t f = (0x0281BEEFu | sphere_flags) & ~0x02000000u;
    for (const Call& draw : draws) {
        const std::vector<uint32_t> args = DrawArgs(draw);
        EXPECT_EQ(std::vector<uint32_t>(args.begin(), args.begin() + 8),
                  (std::vector<uint32_t>{renderer_object, view, c, f, Bits(1.0f), 0, 0, actor}));
    }
    EXPECT_EQ(log[6].args, (std::vector<uint32_t>{0}));
    EXPECT_EQ(log[7].args, (std::vector<uint32_t>{1}));
    EXPECT_EQ(log[8].args, (std::vector<uint32_t>{index_object}));
    EXPECT_EQ(log[log.size() - 3].args, (std::vector<uint32_t>(4, 0)));
    EXPECT_EQ(log[log.size() - 2].args, (std::vector<uint32_t>{0}));
    EXPECT_EQ(draws[0].handler, kSectionStub);
}

// The switch on and the actor's byte +748 bit 3: the special colour, nothing gathered, no
// light set, even those the actor keeps; the sphere test only in a rebuild.
TEST_F(MeshDrawTest, MarkedActorGetsTheSpecialColourAndNoLights) {
    Sections({{0, 0}});
    WriteWords(kEditSwitch, {0x00100000});
    WriteGuestU8(actor + 748, 0x0C);
    for (bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild);
        log.clear();
        KeepLights(rebuild ? std::vector<Record13>{}
                           : std::vector<Record13>{LightRecord(light_a), LightRecord(light_b)});
        DrawMesh();
        EXPECT_TRUE(Calls('L', 44).empty());
        EXPECT_EQ(Calls('L', 8).size(), rebuild ? 1u : 0u);
        EXPECT_EQ(Calls('L', 32).size(), rebuild ? 1u : 0u);
        const std::vector<Call> lights = Calls('R', 352);
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0].args[0], 0xFFFFFFFFu);
        const float t = F32(1.0 * kMarkScale);
        EXPECT_EQ(Calls('R', 348)[0].args,
                  (std::vector<uint32_t>{Bits(t), Bits(F32(double{t} + kMarkOffset)), Bits(t), Bits(0.4f)}));
        const std::vector<uint32_t> args = DrawArgs(Calls('R', 392)[0]);
        EXPECT_EQ(std::vector<uint32_t>(args.begin() + 4, args.begin() + 7), (std::vector<uint32_t>{Bits(1.0f), 0, 0}));
    }
}

// The light list is kept between draws (no rebuild, no sphere test) when the actor's +392
// has bit 0x200 or its byte +40 bit 0, and while it holds a light; otherwise it is emptied
// and gathered again.
TEST_F(MeshDrawTest, KeptLightListsSkipTheRebuild) {
    Sections({{0, 0}});
    struct Row {
        uint32_t flags392;
        uint8_t byte40;
        size_t kept;
        bool rebuild;
    };
    for (const Row row :
         {Row{0x200, 0, 1, false}, Row{0, 1, 2, false}, Row{0x200, 1, 0, true}, Row{0xFDFF, 0xFE, 1, true}}) {
        SCOPED_TRACE(row.flags392 + row.byte40);
        log.clear();
        KeepLights(std::vector<Record13>(row.kept, LightRecord(light_a)));
        WriteWords(actor + 392, {row.flags392});
        WriteGuestU8(actor + 40, row.byte40);
        gathered = {LightRecord(light_b)};
        DrawMesh();
        EXPECT_EQ(Calls('L', 8).size(), row.rebuild ? 1u : 0u);
        EXPECT_EQ(Calls('L', 44)[0].args[3], row.rebuild ? 1u : 0u);
        EXPECT_EQ(ActorLights(), row.rebuild ? std::vector<Record13>{LightRecord(light_b)}
                                             : std::vector<Record13>(row.kept, LightRecord(light_a)));
    }
}

// The late group (flags 0x20045) after the plain sections, whatever their order; near the
// viewpoint its sections with +0 = 0 are drawn sorted, with the viewpoint in mesh space.
TEST_F(MeshDrawTest, LateSectionsComeAfterThePlainOnesAndAreSortedOnlyWhenNear) {
    Sections({{0, 0x1}, {0, 0x80}, {1, 0x20000}, {0, 0x100}, {0, 0x40}, {0, 0x4}});
    WriteFloat(actor + 620, 1000.5f + 504.9375f);  // just inside 505
    WriteFloat(actor + 624, -2000.25f);
    WriteFloat(actor + 628, 300.125f);
    // The viewpoint in mesh space: through the local frame Q, as the models give them.
    ModelledWrites scratch;
    fm::ModelMemory m{scratch};
    std::vector<fm::ModelledCallee> inner;
    const fm::Frame48 q = fm::ActorMeshLocalFrame(m, actor, inner, ShearFactor);
    const fm::Vec3 viewpoint = fm::TransformPointByCoords48(q, m.V3(view + 52));
    const std::vector<uint32_t> w = {Bits(viewpoint[0]), Bits(viewpoint[1]), Bits(viewpoint[2])};
    DrawMesh();
    EXPECT_EQ(SectionDraws(), (std::vector<uint32_t>{101, 103, 1000, 102, 1004, 1005}));
    const std::vector<Call> draws = Calls('R', 392);
    const std::vector<uint32_t> sorted = DrawArgs(draws[2]);
    EXPECT_EQ(std::vector<uint32_t>(sorted.begin(), sorted.begin() + 7),
              (std::vector<uint32_t>{renderer_object, view, w[0], w[1], w[2], mesh, ReadGuestU32(mesh + 92)}));
    EXPECT_EQ(draws[2].handler, kSortedStub);
    // The squared distance over all three axes against 505 squared: equal is not near, nor is
    // an unordered comparison; each axis counts with its square.
    const float nan = std::nanf("");
    const struct {
        float dx, dy, dz;
        bool near;
    } rows[] = {{505.0f, 0, 0, false}, {nan, 0, 0, false},       {0, 504.9375f, 0, true},
                {0, 505.0f, 0, false}, {0, 0, -504.9375f, true}, {0, 0, 505.0f, false},
                {300, 0, 410, false},  {0, -300, 410, false},    {290, 290, -290, true},
                {300, 300, 300, false}};
    for (const auto& r : rows) {
        log.clear();
        WriteFloat(actor + 620, 1000.5f + r.dx);
        WriteFloat(actor + 624, -2000.25f + r.dy);
        WriteFloat(actor + 628, 300.125f + r.dz);
        DrawMesh();
        EXPECT_EQ(SectionDraws(), r.near ? (std::vector<uint32_t>{101, 103, 1000, 102, 1004, 1005})
                                         : (std::vector<uint32_t>{101, 103, 100, 102, 104, 105}))
            << r.dx << ' ' << r.dy << ' ' << r.dz;
    }
}

// The sphere test: both view frames the identity while it runs and given back after, the
// sphere from the mesh box through P or from the actor's own box; an unlit actor whose mesh
// needs no relight gets none and draws in its plain colour (red in the lit view mode).
TEST_F(MeshDrawTest, SphereTestRunsOnIdentityFramesAndUnlitActorsSkipIt) {
    Sections({{0, 0}});
    const std::vector<uint32_t> frames = ReadWords(view + 52, 24);
    std::vector<uint32_t> identity2 = IdentityWords();
    identity2.insert(identity2.end(), identity2.begin(), identity2.end());
    const std::vector<uint32_t> sphere_words = {Bits(sphere[0]), Bits(sphere[1]), Bits(sphere[2]), Bits(sphere[3])};
    struct Row {
        uint8_t byte40;
        uint32_t flags916, relight, mode;
        bool tested;
        std::array<float, 4> colour;
    };
    const Row rows[] = {{0, 0, 0, 2, true, {}},
                        {1, 0, 0, 2, true, {}},
                        {0, 0x400, 0, 2, false, {1.0f, 1.0f, 1.0f, 1.0f}},
                        {0, 0x400, 0, 5, false, {1.0f, 0.0f, 0.0f, 1.0f}},
                        {0, 0x400, 1, 2, true, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.byte40 * 1000 + row.flags916 + row.relight * 10 + row.mode);
        log.clear();
        box_calls.clear();
        WriteGuestU8(actor + 40, row.byte40);
        WriteWords(actor + 916, {row.flags916});
        WriteWords(mesh + 168, {row.relight});
        WriteWords(viewer + 2524, {row.mode});
        const std::vector<uint32_t> own_box = {
            Bits(-1.25f), Bits(-2.5f), Bits(-3.75f), Bits(4.5f), Bits(5.25f), Bits(6.125f), 1};
        for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(actor + 864 + 4 * i, own_box[i]);
        sphere_points.clear();
        DrawMesh(0x0281BEEF);
        EXPECT_EQ(ReadWords(view + 52, 24), frames);
        const std::vector<Call> tests = Calls('L', 8);
        ASSERT_EQ(tests.size(), row.tested ? 1u : 0u);
        EXPECT_EQ(Calls('L', 32).size(), tests.size());
        EXPECT_EQ(Calls('R', 356).size(), row.flags916 ? 0u : 2u);
        uint32_t f = 0x0281BEEF;
        if (row.tested) {
            EXPECT_EQ(tests[0].args, (std::vector<uint32_t>{view, actor, 0x7777, 0x8888, sphere_words[0],
                                                            sphere_words[1], sphere_words[2], sphere_words[3]}));
            EXPECT_EQ(tests[0].extra, identity2);
            f |= sphere_flags;
            EXPECT_EQ(Calls('L', 44).size(), 1u);
        } else {
            f |= 0x400000;
            EXPECT_TRUE(Calls('L', 44).empty());
            EXPECT_EQ(Calls('R', 348)[0].args, (std::vector<uint32_t>{Bits(row.colour[0]), Bits(row.colour[1]),
                                                                      Bits(row.colour[2]), Bits(row.colour[3])}));
        }
        EXPECT_EQ(DrawArgs(Calls('R', 392)[0])[3], f & ~0x02000000u);
        EXPECT_EQ(sphere_count, 2u);
        if (row.byte40) {
            EXPECT_TRUE(box_calls.empty());
            EXPECT_EQ(sphere_points, std::vector<uint32_t>(own_box.begin(), own_box.begin() + 6));
        } else {
            ASSERT_EQ(box_calls.size(), 1u);
            EXPECT_EQ(box_calls[0][0], mesh + 40);
            EXPECT_EQ(box_frame, PlacementWords());
            EXPECT_EQ(sphere_points, std::vector<uint32_t>(local_box.begin(), local_box.begin() + 6));
        }
    }
}

// ---- the light cache and the vertex baking ----

class MeshLightCacheTest : public MeshDrawTest {
protected:
    void SetUp() override {
        MeshDrawTest::SetUp();
        Sections({{0, 0}});
        std::mt19937 rng(0x168513);
        std::uniform_real_distribution<float> x(-60.0f, 60.0f), n(-1.0f, 1.0f);
        vertices.clear();
        for (int v = 0; v < 11; ++v) vertices.push_back({x(rng), x(rng), x(rng), n(rng), n(rng), n(rng)});
        SetVertices(vertices);
        WriteWords(vertex_object + 64, {10});  // the eleventh lies past the count
    }
    static std::vector<uint8_t> Mask(std::initializer_list<int> reached) {
        std::vector<uint8_t> m(2, 0);
        for (int v : reached) m[v / 8] |= static_cast<uint8_t>(1 << (v % 8));
        return m;
    }
    std::vector<uint32_t> Colours() {
        std::vector<uint32_t> out;
        for (uint32_t v = 0; v < 11; ++v) out.push_back(ReadGuestU32(ReadGuestU32(vertex_object + 60) + 44 * v + 24));
        return out;
    }
    // The colours of a baking: per vertex the colours of the baked slots whose masks reach it,
    // added channel by channel and clipped at 255, the fourth byte 0; the eleventh untouched.
    static std::vector<uint32_t> Baked(const std::vector<std::pair<std::vector<uint8_t>, uint32_t>>& lights) {
        std::vector<uint32_t> out;
        for (int v = 0; v < 10; ++v) {
            uint32_t c = 0;
            for (const auto& [mask, colour] : lights) {
                if (!((mask[v / 8] >> (v % 8)) & 1)) continue;
                for (int b = 0; b < 3; ++b) {
                    const uint32_t sum = std::min(255u, ((c >> (8 * b)) & 0xFF) + ((colour >> (8 * b)) & 0xFF));
                    c = (c & ~(0xFFu << (8 * b))) | sum << (8 * b);
                }
            }
            out.push_back(c);
        }
        out.push_back(0xEEEEEEEE);
        return out;
    }
    std::vector<std::array<float, 6>> vertices;
};

// Two slots of one light both take its record; a record never to be baked, a light not
// gathered and a changed light: the records no slot took become the actor's hardware
// lights, the slots whose state changed have the colours baked again.
TEST_F(MeshLightCacheTest, MatchedLightsAreBakedAndTheOthersBecomeHardwareLights) {
    const uint32_t light_d = MakeLightActor(4, 5, 6), light_e = MakeLightActor(7, 8, 9);
    gathered = {LightRecord(light_a), LightRecord(light_b, 0, 1), LightRecord(light_e, 1, 0), LightRecord(light_d)};
    SetSlots({{light_a, Mask({0, 1, 2, 5}), 0},
              {light_a, Mask({2, 3, 9}), 1},
              {light_b, Mask({4}), 0},
              {light_c, Mask({6}), 1},
              {light_e, Mask({1, 7}), 1}});
    colour_sequence = {0x557F90C0, 0x01406010};
    const std::vector<std::vector<uint32_t>> modelled_points = ModelledLightPoints();
    DrawMesh();
    // The hardware lights: the never-baked record and the one no slot names, in order.
    EXPECT_EQ(ActorLights(), (std::vector<Record13>{gathered[1], gathered[3]}));
    EXPECT_EQ(ReadGuestU32(actor + 936), 2u);
    const uint32_t data = ReadGuestU32(actor + 928);
    const std::vector<Call> lights = Calls('R', 352);
    ASSERT_EQ(lights.size(), 5u);
    EXPECT_EQ(lights[1].args, (std::vector<uint32_t>{0, data}));
    EXPECT_EQ(lights[2].args, (std::vector<uint32_t>{1, data + 52}));
    EXPECT_EQ(lights[3].args, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(lights[4].args, (std::vector<uint32_t>{1, 0}));
    const std::vector<uint32_t> args = DrawArgs(Calls('R', 392)[0]);
    const float location[3] = {1010.75f, -1990.5f, 305.25f}, b[3] = {1020.0f, -2001.5f, 299.75f};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(args[4 + k], Bits(F32(double{location[k]} - b[k])));
    // The baking: slots 0, 1 and 4 in order, each over the vertices of its mask.
    const std::vector<Call> points = Calls('L', 52);
    const std::vector<int> reached = {0, 1, 2, 5, 2, 3, 9, 1, 7};
    ASSERT_EQ(points.size(), reached.size());
    ASSERT_EQ(modelled_points.size(), reached.size());
    const uint32_t list = Calls('L', 44)[0].args[0];
    const uint32_t index_a = S((static_cast<int32_t>(list - data)) / 52),
                   index_e = S((static_cast<int32_t>(list + 104 - data)) / 52);
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint32_t>(points[i].args.begin() + 1, points[i].args.begin() + 7), modelled_points[i]);
        EXPECT_EQ(points[i].args[7], i < 7 ? index_a : index_e);
        EXPECT_EQ(points[i].args[0], points[0].args[0]);
        EXPECT_EQ(points[i].extra, (std::vector<uint32_t>{1}));  // the try state while the colours are owned
    }
    EXPECT_EQ(Colours(),
              Baked({{Mask({0, 1, 2, 5}), 0x557F90C0}, {Mask({2, 3, 9}), 0x557F90C0}, {Mask({1, 7}), 0x01406010}}));
    for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(SlotBaked(s), s == 0 || s == 1 || s == 4 ? 1u : 0u) << s;
    EXPECT_EQ(ReadGuestU32(vertex_object + 40), 42u);
    EXPECT_EQ(ReadGuestU32(mesh + 168), 0u);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].args[2], 0u);  // the try state back at 0
    ASSERT_EQ(mem_sets.size(), 3u);
    EXPECT_EQ(mem_sets[2].args, (std::vector<uint32_t>{destroyed[0].args[1], 0, 40}));
    EXPECT_EQ(mem_sets[0].args[2], 32u);
    EXPECT_EQ(mem_sets[1].args[2], 32u);
    // The light array emptied, grown for the first append (1 + 0 + 32) and trimmed to 2; the
    // colour array of 10 + 30 / 8 + 32.
    std::vector<std::vector<uint32_t>> grown;
    for (const RecordedCall& r : realloc_calls) grown.push_back({r.args[1], r.args[2]});
    EXPECT_EQ(grown, (std::vector<std::vector<uint32_t>>{{0, 52}, {33, 52}, {2, 52}, {45, 4}}));
}

// A slot takes the first gathered record of its light that may be baked: a later record of
// the same light goes to the hardware lights, and the baking names the first one's index.
TEST_F(MeshLightCacheTest, ASlotTakesTheFirstRecordOfItsLight) {
    gathered = {LightRecord(light_b), LightRecord(light_a, 0, 1), LightRecord(light_a), LightRecord(light_a)};
    gathered[3][5] = 0x0D15C0DE;  // tells the two bakeable records of light a apart
    SetSlots({{light_a, Mask({4}), 0}});
    DrawMesh();
    EXPECT_EQ(ActorLights(), (std::vector<Record13>{gathered[0], gathered[1], gathered[3]}));
    const std::vector<Call> points = Calls('L', 52);
    ASSERT_EQ(points.size(), 1u);
    const uint32_t list = Calls('L', 44)[0].args[0], data = ReadGuestU32(actor + 928);
    EXPECT_EQ(points[0].args[7], S(static_cast<int32_t>(list + 2 * 52 - data) / 52));
    EXPECT_EQ(SlotBaked(0), 1u);
}

// A relight is asked for by a slot whose match and baked word disagree, or whose matched
// light changed; a slot matched, baked and unchanged, or neither matched nor baked, asks
// for none.
TEST_F(MeshLightCacheTest, EachSlotStateThatAsksForARelight) {
    struct Row {
        bool gathered;
        uint32_t changed, baked;
        bool relight;
    };
    for (const Row row : {Row{true, 0, 1, false}, Row{true, 1, 1, true}, Row{true, 0, 0, true}, Row{false, 0, 1, true},
                          Row{false, 0, 0, false}}) {
        SCOPED_TRACE(row.gathered * 100 + row.changed * 10 + row.baked);
        log.clear();
        WriteWords(actor + 928, {0, 0, 0});
        const uint32_t counter = ReadGuestU32(vertex_object + 40);
        gathered = row.gathered ? std::vector<Record13>{LightRecord(light_a, row.changed)} : std::vector<Record13>{};
        SetSlots({{light_a, Mask({0}), row.baked}});
        DrawMesh();
        EXPECT_EQ(ReadGuestU32(vertex_object + 40), counter + (row.relight ? 1 : 0));
        EXPECT_EQ(Calls('L', 52).size(), row.relight && row.gathered ? 1u : 0u);
    }
}

// Slots past the eighth are neither matched nor baked; the relight word bakes even when
// no slot changed.
TEST_F(MeshLightCacheTest, NineSlotsBakeOnlyTheFirstEight) {
    gathered = {LightRecord(light_a)};
    std::vector<Slot> slots;
    for (int s = 0; s < 9; ++s) slots.push_back({light_a, Mask({s}), s == 8 ? 0x77u : 1u});
    SetSlots(slots);
    WriteWords(mesh + 168, {1});
    colour_sequence = {0x00203040};
    DrawMesh();
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> baked;
    for (int s = 0; s < 8; ++s) baked.push_back({Mask({s}), 0x00203040});
    EXPECT_EQ(Colours(), Baked(baked));
    EXPECT_EQ(SlotBaked(8), 0x77u);
    EXPECT_EQ(Calls('L', 52).size(), 8u);
    EXPECT_TRUE(ActorLights().empty());
}

// The cache holds only for the very frame the colours were baked with: a difference in any
// one float of it, the last axis's included, leaves every gathered light to the render
// interface and bakes the colours again with every slot unbaked.
TEST_F(MeshLightCacheTest, AFrameDifferingInOneFloatInvalidatesTheCache) {
    for (int changed : {-1, 0, 2, 3, 9, 11}) {
        SCOPED_TRACE(changed);
        log.clear();
        WriteWords(actor + 928, {0, 0, 0});
        SetVertices(vertices);
        WriteWords(vertex_object + 64, {10});
        gathered = {LightRecord(light_a)};
        SetSlots({{light_a, Mask({0, 1, 2, 3}), 1}});
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(mesh + 120 + 4 * i, placement[i]);
        if (changed >= 0) WriteFloat(mesh + 120 + 4 * changed, std::nextafter(placement[changed], 100.0f));
        DrawMesh();
        EXPECT_TRUE(Calls('L', 52).empty());
        if (changed < 0) {
            EXPECT_TRUE(ActorLights().empty());
            EXPECT_EQ(Colours(), std::vector<uint32_t>(11, 0xEEEEEEEE));
            EXPECT_EQ(SlotBaked(0), 1u);
        } else {
            EXPECT_EQ(ActorLights(), gathered);
            EXPECT_EQ(Colours(), Baked({}));
            EXPECT_EQ(SlotBaked(0), 0u);
        }
    }
}

// The relight word alone: with no rebuild nothing is matched, so every slot ends unbaked; a
// mesh without vertices keeps its change counter but still clears the word.
TEST_F(MeshLightCacheTest, RelightWordWithoutRebuildAndWithoutVertices) {
    KeepLights({LightRecord(light_a)});
    SetSlots({{light_a, Mask({0, 1}), 1}});
    WriteWords(mesh + 168, {9});
    gathered = {LightRecord(light_a)};
    DrawMesh();
    ASSERT_EQ(Calls('L', 44).size(), 1u);
    EXPECT_EQ(Calls('L', 44)[0].args[3], 0u);  // no rebuild
    EXPECT_EQ(Calls('L', 44)[0].args[4], 1u);  // the kept light
    EXPECT_TRUE(Calls('L', 8).empty());
    EXPECT_TRUE(Calls('L', 52).empty());
    EXPECT_EQ(ActorLights(), (std::vector<Record13>{LightRecord(light_a)}));
    EXPECT_EQ(Colours(), Baked({}));
    EXPECT_EQ(SlotBaked(0), 0u);
    EXPECT_EQ(ReadGuestU32(vertex_object + 40), 42u);
    EXPECT_EQ(ReadGuestU32(mesh + 168), 0u);
    WriteWords(vertex_object + 64, {0});
    WriteWords(mesh + 168, {9});
    realloc_calls.clear();
    mem_sets.clear();
    DrawMesh();
    EXPECT_EQ(ReadGuestU32(vertex_object + 40), 42u);
    EXPECT_EQ(ReadGuestU32(mesh + 168), 0u);
    EXPECT_TRUE(realloc_calls.empty());
    ASSERT_EQ(mem_sets.size(), 1u);
    EXPECT_EQ(mem_sets[0].args, (std::vector<uint32_t>{0, 0, 0}));
}

// ---- the routine's secondary entries ----

// Entered at the colour array's reallocation (the element size pushed, edx the capacity),
// the routine bakes and draws as a whole run does from there.
TEST_F(MeshLightCacheTest, ColourArrayEntryGoesOnAsTheWholeRoutine) {
    gathered = {LightRecord(light_a)};
    SetSlots({{light_a, Mask({0, 3, 8}), 0}});
    colour_sequence = {0x00506070};
    std::vector<uint32_t> frame;
    uint32_t at_esp = 0, at_ebp = 0, array = 0, capacity = 0;
    size_t log_at = 0;
    before_realloc = [&](GuestContext* c) {
        if (ReadGuestU32(c->esp + 4) != 4 || !frame.empty()) return;
        at_esp = c->esp + 4;
        at_ebp = c->ebp;
        array = c->ecx;
        capacity = ReadGuestU32(c->ecx + 8);
        frame = ReadWords(at_esp, (at_ebp + 64 - at_esp) / 4);
        log_at = log.size();
    };
    DrawMesh();
    before_realloc = nullptr;
    ASSERT_FALSE(frame.empty());
    const std::vector<Call> tail(log.begin() + static_cast<long>(log_at), log.end());
    const std::vector<uint32_t> colours = Colours();
    EXPECT_EQ(colours, Baked({{Mask({0, 3, 8}), 0x00506070}}));
    log.clear();
    SetVertices(vertices);
    WriteWords(vertex_object + 64, {10});
    for (size_t i = 0; i < frame.size(); ++i) WriteGuestU32(at_esp + 4 * static_cast<uint32_t>(i), frame[i]);
    WriteGuestU32(array + 8, 0x0BADBAD0);
    WriteGuestU32(kpcr, at_ebp - 12);
    ctx.esp = at_esp;
    ctx.ebp = at_ebp;
    ctx.edx = capacity;
    ctx.eax = ctx.ecx = 0xFEEDFACE;
    ctx.ebx = ctx.esi = ctx.edi = 0x0DDBA11;
    LookupGuestFunction(kBakeReallocEntry)(&ctx);
    EXPECT_EQ(log, tail);
    EXPECT_EQ(Colours(), colours);
    EXPECT_EQ(realloc_calls.back().args, (std::vector<uint32_t>{array, capacity, 4}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// Entered inside an instruction before the second section loop's test: two words popped
// into edi, al changed, cl ORed into the byte at ebx - 164375427; then the loop goes on
// from the section it stands at.
TEST_F(MeshDrawTest, LateLoopEntryDecodesItsBytesAndGoesOnWithTheLoop) {
    Sections({{0, 0}, {0, 0x1}, {1, 0x40}});
    WriteFloat(actor + 620, 1000.5f + 600.0f);  // not near: the late sections drawn plain
    WriteFloat(actor + 624, -2000.25f);
    WriteFloat(actor + 628, 300.125f);
    const uint32_t second = ReadGuestU32(mesh + 92) + 20;
    std::vector<uint32_t> frame;
    uint32_t loop_esp = 0, actor_ebp = 0;
    size_t log_at = 0;
    after_call = [&](GuestContext* c, const Call& call) {
        if (call.slot != 124 || c->ebx != second || !frame.empty()) return;
        actor_ebp = ReadGuestU32(c->ebp);
        loop_esp = c->ebp + 40;  // the section draw's frame lies below its eight arguments
        frame = ReadWords(loop_esp, (actor_ebp + 64 - loop_esp) / 4);
        log_at = log.size() - 1;
    };
    DrawMesh();
    after_call = nullptr;
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(SectionDraws(), (std::vector<uint32_t>{100, 101, 102}));
    const std::vector<Call> tail(log.begin() + static_cast<long>(log_at), log.end());
    log.clear();
    for (size_t i = 0; i < frame.size(); ++i) WriteGuestU32(loop_esp + 4 * static_cast<uint32_t>(i), frame[i]);
    WriteWords(loop_esp - 8, {0xAAAA0001, 0xAAAA0002});
    const uint32_t target = AllocData(4);
    WriteGuestU8(target, 0x81);
    WriteGuestU32(kpcr, actor_ebp - 12);
    ctx.esp = loop_esp - 8;
    ctx.ebp = actor_ebp;
    ctx.ebx = target + 164375427u;
    ctx.ecx = 0x1234565A;
    ctx.eax = ctx.edx = ctx.esi = ctx.edi = 0x0DDBA11;
    LookupGuestFunction(kLateLoopEntry)(&ctx);
    EXPECT_EQ(ReadGuestU8(target), 0x81 | 0x5A);
    EXPECT_EQ(log, tail);
    EXPECT_EQ(SectionDraws(), (std::vector<uint32_t>{101, 102}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace TW_TEST_FILE_ID

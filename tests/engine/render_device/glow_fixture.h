// The glow effect's tests: the game image's constants and texts with distinctive values,
// recording fakes of the library routines the effect calls, and a tracker of the bound
// state (target, pixel shader, stage textures, constants) snapshotted at every draw.
#pragma once
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/render_batches/render_device_fixture.h"

namespace render_test {

// Guest addresses of the effect's own routines. Tests call them through CallThiscall with the
// effect record, or through CallCdecl for kLoadFromMedia, which takes only a name.
constexpr uint32_t kGlowConstruct = 0x123fd0, kGlowCreate = 0x124980, kGlowSparkleTexture = 0x122c60,
                   kGlowTargets = 0x122ce0, kLoadFromMedia = 0x122b90, kBlendTaps = 0x122e00,
                   kFilterConstants = 0x122ee0, kBaseConstants = 0x1233e0, kMeshConstants = 0x1234c0,
                   kComposite = 0x123130, kSelectBuffers = 0x123250, kSaveStageState = 0x123360,
                   kPickTexture = 0x123630, kBindTexture = 0x123690, kSetupMeshPass = 0x1236d0, kRunPasses = 0x124090,
                   kApply = 0x124730, kDrawSparkles = 0x123950;
constexpr uint32_t kSrand = 0x18e8bf;

// Library callees beyond the render device fixture's.
constexpr uint32_t kCreateIndexBuffer = 0x1aeda0, kCreateVertexBuffer = 0x1aee10, kLock = 0x1aee70,
                   kCreateTexture = 0x1aef70, kSetRenderTarget = 0x1af4c0, kGetRenderTarget = 0x1afce0,
                   kGetDepth = 0x1afd00, kSetViewport = 0x1afd30, kGetSurfaceLevel = 0x1b0d10, kSetFillMode = 0x1b17a0,
                   kDrawVertices = 0x1b2530, kPixelConstant = 0x1b4800, kVertexConstant = 0x1b4540,
                   kSetTexture = 0x1b0160, kSetPixelShaderLib = 0x1b4630, kGfxCreateTexture = 0x1c16ed,
                   kLoadFromFile = 0x1c1a64, kTranspose = 0x1c0998, kScaling = 0x1c0d92, kOrtho = 0x1c0dee,
                   kLookAt = 0x1c10dd, kTangents = 0x11a950, kCreateVertexShaderLib = 0x1b3ee0,
                   kCreatePixelShaderLib = 0x1b45e0, kReleaseLib = 0x1b0b80;

// Image data.
constexpr uint32_t kQuadA = 0x23120c, kQuadC1 = 0x22f1d4, kQuadB = 0x22a038, kHalfTexel = 0x22f334,
                   kRandomScale = 0x229fc4, kSizeBase = 0x23d978, kSizeScale = 0x238d9c, kOrthoC2 = 0x23d298;
// SetUp writes its own strings at the first four addresses, so expected paths are built from those
// strings, and an error is recognised by the address of its text.
constexpr uint32_t kPrefixText = 0x255c7c, kImageName = 0x255c8c, kTextureFailedText = 0x255cbc,
                   kSurfaceFailedText = 0x255c98, kPickTable = 0x123678;
// SetUp writes these over the image's constants. A result computed from a literal or from the
// wrong constant then differs from the expectation, as 1.0625 / 128 differs from 1 / 128.
constexpr float kA = -0.8125f, kC1 = 1.0625f, kB = 0.0625f, kK = 0.4375f, kK2 = 1.0f / 30000.0f, kK3 = 6.5f,
                kK4 = 3.25f, kC2 = 2.125f;

// Effect record fields and library globals the tests look at.
constexpr uint32_t kShadowDirty = 0x1bd430, kShadowBlend = 0x1bd724, kShadowMask = 0x1bd744, kShadowSaved = 0x1bd780,
                   kSparkleRequest = 0x29ace0, kErrorText = 0x449a30;
// Each stage has 32 words of four bytes: stage 1, word 2 is 0x1bd438 + 128 + 8 = 0x1bd4c0.
inline uint32_t StageShadow(uint32_t stage, uint32_t word) { return 0x1bd438 + 128 * stage + 4 * word; }
// Shader handle globals, in the pass table's order.
constexpr uint32_t kHandleGlobals[10] = {0x449a40, 0x449a18, 0x449a34, 0x449a1c, 0x449a38,
                                         0x449a3c, 0x449a24, 0x449a28, 0x449a20, 0x449a2c};

inline uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
inline float F(uint32_t v) { return std::bit_cast<float>(v); }

// The components are raw words, so equality compares bits: 0.0 and -0.0 differ, and a NaN equals
// itself if its bits match.
struct Vec4 {
    uint32_t x, y, z, w;
    bool operator==(const Vec4&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Vec4& v) {
    return os << "(" << F(v.x) << ", " << F(v.y) << ", " << F(v.z) << ", " << F(v.w) << ")";
}

// The bound state at one draw.
struct DrawState {
    uint32_t target, pixel_shader;
    std::array<uint32_t, 4> stages;
    // Vertex constant 50 as it stood when the draw was made.
    Vec4 c50;
    bool operator==(const DrawState&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const DrawState& d) {
    return os << std::hex << "{target 0x" << d.target << ", ps 0x" << d.pixel_shader << ", stages 0x" << d.stages[0]
              << " 0x" << d.stages[1] << " 0x" << d.stages[2] << " 0x" << d.stages[3] << ", c50 " << d.c50 << "}";
}

// Each test gets a context, an effect record and hooks that act as a small device: setters update
// the members at the end of the class, and each draw copies them into draws. A derived class may
// replace a hook after calling this SetUp, but then has to keep up whatever tracked state its
// tests read.
class GlowTest : public RenderDeviceTest {
protected:
    // Fills the effect record before each test, so a field that still reads as this value was not
    // written.
    static constexpr uint32_t kPattern = 0xA5A5A5A5u;

    void SetUp() override {
        RenderDeviceTest::SetUp();
        // The number after each name is the count of argument words a hook receives:
        // d3d_create_texture has 7, and its hook in the creation tests writes through a[6].
        const std::vector<Callee> extra = {
            {kCreateIndexBuffer, "d3d_create_index_buffer", 5, false},
            {kCreateTexture, "d3d_create_texture", 7, false},
            {kSetRenderTarget, "d3d_set_render_target", 2, false},
            {kGetRenderTarget, "d3d_get_render_target", 1, false},
            {kGetDepth, "d3d_get_depth_stencil_surface", 1, false},
            {kSetViewport, "d3d_set_viewport", 1, false},
            {kGetSurfaceLevel, "d3d_texture_get_surface_level", 3, false},
            {kSetFillMode, "d3d_set_fill_mode", 1, false},
            {kDrawVertices, "d3d_draw_vertices", 3, false},
            {kPixelConstant, "d3d_set_pixel_shader_constant", 3, false},
            {kGfxCreateTexture, "gfx_create_texture", 8, false},
            {kLoadFromFile, "gfx_load_surface_from_file", 8, false},
            {kTranspose, "gfx_matrix_transpose", 2, false},
            {kScaling, "gfx_matrix_scaling", 4, false},
            {kOrtho, "gfx_matrix_ortho", 5, false},
            {kLookAt, "gfx_matrix_look_at", 4, false},
        };
        for (const Callee& c : extra) Record(c);
        // This fake adds itself to calls, since it does not go through Record. It returns a
        // distinctive value and leaves the vertices untouched, so tests can recognise its result
        // and see which words creation wrote itself.
        Fake(kTangents, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"render_build_tangent_space", a, 0});
                 return 0x7A11u;
             }));
        WriteFloat(kQuadA, kA);
        WriteFloat(kQuadC1, kC1);
        WriteFloat(kQuadB, kB);
        WriteFloat(kHalfTexel, kK);
        WriteFloat(kRandomScale, kK2);
        WriteFloat(kSizeBase, kK3);
        WriteFloat(kSizeScale, kK4);
        WriteFloat(kOrthoC2, kC2);
        WriteText(kPrefixText, "T:\\Media\\Fx\\");
        WriteText(kImageName, "spark.tga");
        WriteText(kSurfaceFailedText, "no surface");
        WriteText(kTextureFailedText, "no texture");
        // The last digit is the place in kHandleGlobals, so a bound handle names its shader:
        // 0x5A03 is the one stored at 0x449a1c.
        for (uint32_t i = 0; i < 10; ++i) WriteWords(kHandleGlobals[i], {0x5A00 + i});

        // Tracked state: library setters keep it, draws snapshot it.
        hooks[kSetTexture] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The mask keeps the index inside the four-element array.
            stages[a[0] & 3] = a[1];
            return 0u;
        };
        hooks[kSetRenderTarget] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            target = a[0];
            return 0u;
        };
        hooks[kSetPixelShaderLib] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            pixel_shader = a[0];
            return 0u;
        };
        hooks[kVertexConstant] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // One call can load several registers: a[0] is the first, a[2] the count, and each
            // takes 16 bytes. vertex_loads notes only the first register of each call.
            for (uint32_t i = 0; i < a[2]; ++i) vertex_constants[a[0] + i] = VectorAt(a[1] + 16 * i);
            vertex_loads.push_back(a[0]);
            return 0u;
        };
        hooks[kPixelConstant] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The map holds the latest value of each register, while pixel_loads keeps every load
            // in order, including those overwritten later. One vector is read per call, whatever
            // the count.
            pixel_constants[a[0]] = VectorAt(a[1]);
            pixel_loads.push_back({a[0], VectorAt(a[1])});
            return 0u;
        };
        hooks[kDrawVertices] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a, (std::vector<uint32_t>{7, 0, 4}));
            // The state is copied, so later setters do not change a recorded draw. If constant 50
            // was never loaded, the map lookup creates it as zeros.
            draws.push_back({target, pixel_shader, stages, vertex_constants[50]});
            return 0u;
        };
        hooks[kTranspose] = [](GuestContext*, const std::vector<uint32_t>& a) {
            float m[16];
            // The whole result is built in a local array before anything is written, so source and
            // destination may be the same matrix. Element 1 comes from element 4, and so on.
            for (int i = 0; i < 16; ++i) m[i] = ReadGuest<float>(a[1] + 4 * (4 * (i % 4) + i / 4));
            for (int i = 0; i < 16; ++i) WriteGuest<float>(a[0] + 4 * i, m[i]);
            return a[0];
        };
        hooks[kScaling] = [](GuestContext*, const std::vector<uint32_t>& a) {
            for (int i = 0; i < 16; ++i) WriteGuest<uint32_t>(a[0] + 4 * i, 0);
            // The factors arrive as float bits and are stored unchanged. Offsets 0, 20, 40 and 60
            // are the diagonal of a 4 x 4 matrix.
            WriteGuest<uint32_t>(a[0], a[1]);
            WriteGuest<uint32_t>(a[0] + 20, a[2]);
            WriteGuest<uint32_t>(a[0] + 40, a[3]);
            WriteGuest<float>(a[0] + 60, 1.0f);
            return a[0];
        };
        // A view matrix whose words tell eye, target and up apart.
        hooks[kLookAt] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::array<float, 9> v;
            for (int i = 0; i < 9; ++i) v[i] = ReadGuest<float>(a[1 + i / 3] + 4 * (i % 3));
            look_ats.push_back(v);
            for (int i = 0; i < 16; ++i) {
                // The pointer changes with every element and the component with every third:
                // element 5 is up.y + 0.625 and element 9 is eye.x + 1.125. Swapped vectors or a
                // transposed matrix therefore give different words.
                const uint32_t from = a[1 + i % 3] + 4 * ((i / 3) % 3);
                WriteGuest<float>(a[0] + 4 * i, ReadGuest<float>(from) + 0.125f * static_cast<float>(i));
            }
            return a[0];
        };
        hooks[kOrtho] = [](GuestContext*, const std::vector<uint32_t>& a) {
            const float w = F(a[1]), h = F(a[2]), zn = F(a[3]), zf = F(a[4]);
            for (int i = 0; i < 16; ++i) WriteGuest<uint32_t>(a[0] + 4 * i, 0);
            // kC2 and kC1 stand where the usual formula has 2 and 1, so a width of 4 gives 0.53125
            // and not 0.5.
            WriteGuest<float>(a[0], kC2 / w);
            WriteGuest<float>(a[0] + 20, kC2 / h);
            WriteGuest<float>(a[0] + 40, kC1 / (zf - zn));
            WriteGuest<float>(a[0] + 56, -zn * kC1 / (zf - zn));
            WriteGuest<float>(a[0] + 60, 1.0f);
            return a[0];
        };

        // The library's shadow words start cleared in every test.
        for (uint32_t a = 0x1bd42c; a < 0x1bd850; a += 4) WriteWords(a, {0});

        // The guest runtime's per-thread record, where crt_rand keeps its seed.
        const uint32_t tls = AllocData(16), block = AllocData(16), record = AllocData(0x88);
        // The record is reached in steps: kpcr + 4 gives the slot array, index 2 selects its word
        // at offset 8, and word 8 of that block points to the record with the seed at +0x14. A
        // missing link would send crt_rand to a wrong address.
        WriteWords(0x47c9b0, {2});
        WriteWords(tls + 8, {block});
        WriteWords(block + 8, {record});
        WriteWords(record + 0x14, {1});
        WriteWords(kpcr + 4, {tls});

        context = MakeContext();
        WriteWords(context + 620, {kPattern});  // no pixel shader remembered
        WriteWords(context + 616, {kPattern});
        effect = AllocData(352);
        for (uint32_t i = 0; i < 352; i += 4) WriteWords(effect + i, {kPattern});
        // Set after the fill, so tests can call the effect's methods without running the
        // constructor first.
        WriteWords(effect + 348, {context});
    }

    Vec4 VectorAt(uint32_t at) {
        const auto w = ReadWords(at, 4);
        return {w[0], w[1], w[2], w[3]};
    }
    uint32_t Word(uint32_t offset) { return ReadWords(effect + offset, 1)[0]; }
    void SetWord(uint32_t offset, uint32_t value) { WriteWords(effect + offset, {value}); }
    uint32_t Global(uint32_t address) { return ReadWords(address, 1)[0]; }

    // T[i] = 0x7000 + i, S[i] = 0x7100 + i.
    void GiveTargets() {
        // Textures occupy +212 to +232 and surfaces +236 to +256, with each surface 0x100 above
        // its texture.
        for (uint32_t i = 0; i < 6; ++i) {
            SetWord(212 + 4 * i, 0x7000 + i);
            SetWord(236 + 4 * i, 0x7100 + i);
        }
    }

    // The sparkle queue's entries {x, y, size}.
    std::vector<std::array<uint32_t, 3>> Queue() {
        std::vector<std::array<uint32_t, 3>> out;
        // The word at +192 is one past the last entry, so equal words mean an empty queue. The
        // untouched fill is equal in both words and gives an empty list as well.
        for (uint32_t at = Word(188); at < Word(192); at += 12) {
            const auto w = ReadWords(at, 3);
            out.push_back({w[0], w[1], w[2]});
        }
        return out;
    }

    std::vector<LibraryCall> CallsOfAny(std::initializer_list<std::string> names) const {
        std::vector<LibraryCall> out;
        // Walking the calls in the outer loop keeps their original order across all the names,
        // which separate CallsOf lists cannot show.
        for (const auto& c : calls)
            for (const auto& n : names)
                if (c.name == n) out.push_back(c);
        return out;
    }

    uint32_t context = 0, effect = 0;
    uint32_t target = 0, pixel_shader = 0;
    std::array<uint32_t, 4> stages{};
    std::map<uint32_t, Vec4> vertex_constants, pixel_constants;
    std::vector<uint32_t> vertex_loads;
    std::vector<std::pair<uint32_t, Vec4>> pixel_loads;
    std::vector<std::array<float, 9>> look_ats;  // eye, target, up of each look-at
    std::vector<DrawState> draws;
};

}  // namespace render_test

// The Object2004 drawer over a fake mesh (its embedded records, textures and instance
// record) and recording fakes of the time, the point transform, the mesh's vertex routine,
// the outcode, the projection, the sorts, the wire hand-over, the sprite draw, the textures,
// the lighting object and the triangle stage (the point transform, the outcode and the
// projection follow their own descriptions: they run those models): the set-up's calls and
// the memory stack's release; the wireframe's segments and batches; the sprites with their
// slot textures; the sprite and lit paths against the model of the routine's description
// (face normals by the table's root, facing test, collection, push, lighting, projection,
// texture passes, corner data, mirror), with every word of the records, the vertex array,
// the globals and the memory stack checked; the hook, the assertions and the guard's funclets.
#include <algorithm>
#include <random>

#include "mesh_drawers_fixture.h"
#include "object2004_mesh_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_drawers_fixture;

constexpr uint32_t kDraw = 0x153570, kDrawEnd = 0x1544a6, kTime = 0x27420, kTransform = 0x1c280,
                   kCompute = 0xb8c30;
constexpr uint32_t kNameText = 0x25c53c, kNoTextureText = 0x25c578, kInstanceExpression = 0x25c59c;
constexpr double kNow = 8123.4567890625;
constexpr uint32_t kArg3 = 0xA3000003, kArg4 = 0xA4000004, kArg5 = 0xA5000005, kArg7 = 0xA7000007,
                   kArg8 = 0xA8000008, kArg9 = 0x00200A09;

struct Tri {
    std::array<uint16_t, 3> c;
    uint32_t flags = 0;
    int32_t texture = 0;
    uint8_t cull = 0;
    std::array<uint8_t, 6> texels = {11, 22, 133, 44, 255, 0};
    std::array<float, 3> values = {0.25f, -1.5f, 3.75f};
};

struct Object2004Test : MeshDrawersFixture {
    uint32_t self = 0, mesh = 0, actor = 0, instance = 0, mesh_vtable = 0, frame = 0;
    std::vector<Vertex> generated;          // what the vertex routine writes
    std::vector<uint32_t> active;
    std::vector<Tri> triangles;
    std::vector<uint32_t> listed;
    std::vector<uint32_t> mesh_textures;    // slot 128's answers by index
    std::vector<RecordedCall> record_calls, compute_calls, time_calls, transform_calls;
    std::array<float, 3> location_in_view = {1.5f, -2.25f, 1234.5f};
    uint32_t lowered_count = 0;             // non-zero: the vertex routine lowers the count to it
    uint32_t vertices = 0;                  // the vertex array, as the vertex routine saw it

    void SetUp() override {
        MeshDrawersFixture::SetUp();
        std::memset(GuestPtr(stack_area), 0xA5, 0x20000);   // the stack's old contents
        self = AllocData(524);
        WriteWords(self + 168, {5});        // mode 5: the mesh's base count
        WriteDouble(self + 192, 0);
        WriteFloat(self + 192, F32(kLimit));
        mesh = AllocData(2004);
        actor = AllocData(1024);
        instance = AllocData(3220);
        mesh_vtable = AllocData(256);
        frame = AllocData(48);
        WriteWords(mesh, {mesh_vtable});
        WriteWords(mesh + 472, {40, 0, 45});   // cap 40, base 45
        WriteWords(actor + 772, {mesh});
        WriteWords(actor + 788, {instance});
        WriteFloat(actor + 620, 3.5f);
        WriteFloat(actor + 624, -7.25f);
        WriteFloat(actor + 628, 99.5f);
        WriteGuestU8(actor + 901, 128);   // no normal push
        // The rest of what the drawer reads of the actor, as a plain actor holds it: no
        // default texture or fallback holders, no drawing flags, style 0, unit scales, empty
        // sprite slots.
        WriteWords(actor + 504, {0});
        WriteWords(actor + 540, {0});
        WriteGuestU8(actor + 748, 0);
        WriteGuestU8(actor + 757, 0);
        WriteWords(actor + 764, {0});
        WriteFloat(actor + 824, 1.0f);
        WriteFloat(actor + 852, 1.0f);
        WriteWords(actor + 916, {0});
        for (uint32_t k = 0; k < 8; ++k) WriteWords(actor + 944 + 4 * k, {0});
        const auto record_slot = [this](uint32_t name) {
            return FakeAt(Stdcall(0, [this, name](GuestContext* c, const std::vector<uint32_t>&) {
                record_calls.push_back({ReadGuestU32(c->esp), {name, c->ecx}});
                return 0u;
            }));
        };
        const uint32_t vertex_vtable = AllocData(16), triangle_vtable = AllocData(16);
        WriteWords(vertex_vtable, {record_slot(392)});
        WriteWords(triangle_vtable, {record_slot(360)});
        WriteWords(mesh + 392, {vertex_vtable});
        WriteWords(mesh + 360, {triangle_vtable});
        WriteWords(mesh_vtable + 128, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, mesh);
                       EXPECT_EQ(a[1], actor);
                       return a[0] < mesh_textures.size() ? mesh_textures[a[0]] : 0u;
                   }))});
        FakeMany({
            {kTime, [this](GuestContext* c) {
                 time_calls.push_back({ReadGuestU32(c->esp), {}});
                 guest::FpuPush(c, kNow);
                 c->esp += 4;
             }},
            {kTransform, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 transform_calls.push_back({ReadGuestU32(c->esp), a});
                 models::ApplyModelled(models::ModelVector3TransformPointByCoords48(a[0], a[1], a[2]).writes);
                 return 0x7A000000u;
             })},
            {kCompute, Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 RecordedCall call{ReadGuestU32(c->esp), a};
                 call.args.push_back(c->ecx);
                 call.args.push_back(ReadGuestU32(a[15]));
                 call.args.push_back(c->ebp);
                 compute_calls.push_back(call);
                 vertices = a[0];
                 for (uint32_t i = 0; i < generated.size(); ++i) WriteVertex(a[0] + 120 * i, generated[i]);
                 if (lowered_count != 0) WriteGuestU32(a[15], lowered_count);
                 return 0u;
             })},
        });
    }

    // A vertex as the vertex routine writes it: the position, distinctive words elsewhere,
    // the outcode byte 0 (the routine computes it for active vertices only).
    Vertex Generated(uint32_t i, std::array<float, 3> p) {
        Vertex g;
        for (uint32_t k = 0; k < 30; ++k) g.w[k] = Bits(F32(0.0011 * (i + 1) + 0.00013 * k));
        g.w[3] = 0x4D4D4D00;
        for (uint32_t k = 0; k < 3; ++k) g.Set(4 * k, p[k]);
        return g;
    }
    // Writes the mesh, its triangles and the instance record.
    void Build(uint32_t sprite_capacity = 0, uint32_t sort_capacity = 0) {
        const uint32_t count = uint32_t(generated.size());
        WriteWords(mesh + 416, {count});
        WriteWords(mesh + 272, {sprite_capacity ? sprite_capacity : count});
        WriteWords(mesh + 468, {sort_capacity ? sort_capacity : uint32_t(listed.size())});
        WriteWords(mesh + 252, {uint32_t(mesh_textures.size())});
        WriteWords(mesh + 340, {0x3400CAFE});
        const uint32_t t = AllocData(36 * uint32_t(triangles.size()) + 4);
        for (uint32_t i = 0; i < triangles.size(); ++i) {
            const Tri& r = triangles[i];
            const uint32_t a = t + 36 * i;
            WriteGuestU16(a, r.c[0]);
            WriteGuestU16(a + 2, r.c[1]);
            WriteGuestU16(a + 4, r.c[2]);
            WriteBytes(a + 6, r.texels.data(), 6);
            WriteWords(a + 12, {r.flags, uint32_t(r.texture)});
            WriteGuestU8(a + 20, 0x7F);
            WriteGuestU8(a + 21, r.cull);
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(a + 24 + 4 * k, r.values[k]);
        }
        WriteWords(mesh + 380, {t});
        const uint32_t flags = AllocData(4 * count + 4), list = AllocData(4 * uint32_t(listed.size()) + 4);
        for (uint32_t i = 0; i < count; ++i) WriteGuestU32(flags + 4 * i, i < active.size() ? active[i] : 0);
        for (uint32_t k = 0; k < listed.size(); ++k) WriteGuestU32(list + 4 * k, listed[k]);
        WriteWords(instance + 3164, {flags});
        WriteWords(instance + 3176, {list});
        WriteWords(instance + 3200, {uint32_t(listed.size())});
    }
    uint32_t TriangleAddress(uint32_t i) { return ReadGuestU32(mesh + 380) + 36 * i; }
    uint32_t VertexAddress(uint32_t i) { return vertices + 120 * i; }

    // A random mesh in front of the view, some vertices outside its sides.
    void RandomMesh(std::mt19937& rng, uint32_t count, uint32_t tris) {
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        generated.clear();
        active.clear();
        triangles.clear();
        listed.clear();
        for (uint32_t i = 0; i < count; ++i) {
            const float z = uni(20, 200);
            generated.push_back(Generated(i, {uni(-1.3f, 1.3f) * z, uni(-1.0f, 1.0f) * z, z}));
            active.push_back(rng() % 7 != 0 ? 0x100u + i : 0u);
        }
        for (uint32_t i = 0; i < tris; ++i) {
            Tri t;
            for (uint32_t k = 0; k < 3; ++k) t.c[k] = uint16_t(rng() % count);
            t.flags = rng() % 9 == 0 ? 1u : 0u;
            t.flags |= rng() % 5 == 0 ? 0x100u : 0u;
            t.flags |= rng() % 4 == 0 ? 0x10u : 0u;
            t.texture = int32_t(rng() % 3);
            t.cull = rng() % 2 ? 0x80 : 0x7F;
            for (uint32_t k = 0; k < 6; ++k) t.texels[k] = uint8_t(rng());
            for (uint32_t k = 0; k < 3; ++k) t.values[k] = uni(-4, 4);
            triangles.push_back(t);
            if (rng() % 6 != 0) listed.push_back(i);
        }
    }

    // The frame the actor's location is taken into: unit axes, its origin placed so that the
    // location comes out as `location_in_view` (each difference exact).
    void PlaceFrame() {
        for (uint32_t k = 0; k < 3; ++k)
            WriteFloat(frame + 4 * k, F32(static_cast<double>(GetF(actor + 620 + 4 * k)) - location_in_view[k]));
        for (uint32_t k = 0; k < 9; ++k) WriteFloat(frame + 12 + 4 * k, k % 4 == 0 ? 1.0f : 0.0f);
    }
    uint32_t Run(uint32_t flags = kArg9) {
        PlaceFrame();
        return CallThiscall(kDraw, self, {view, actor, kArg3, kArg4, kArg5, frame, kArg7, kArg8, flags});
    }

    // ---- the model of the description ----
    std::vector<ObjectCall> model_draw_calls;   // the canvas's and the render interface's calls
    // The callees as the model sees them, each writing what the test's fake writes.
    models::Object2004DrawCallees Callees() {
        models::Object2004DrawCallees c;
        c.virtual_call = [this](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                const std::vector<uint32_t>& args) -> uint32_t {
            uint32_t eax = 0;
            if (ModelLightingOrTexture(m, object, slot, args, &eax)) return eax;
            if (object == mesh && slot == 128) return args[0] < mesh_textures.size() ? mesh_textures[args[0]] : 0u;
            if (object == canvas || object == render) model_draw_calls.push_back({object, slot, 0, args});
            return 0;
        };
        c.time_seconds = [](models::ModelMemory&) { return kNow; };
        c.fill_render_vertices = [this](models::ModelMemory& m, uint32_t, uint32_t array, uint32_t,
                                        const std::array<uint32_t, 12>&, uint32_t, int32_t n) -> int32_t {
            for (uint32_t i = 0; i < generated.size(); ++i)
                for (uint32_t k = 0; k < 30; ++k) m.W32(array + 120 * i + 4 * k, generated[i].w[k]);
            return lowered_count != 0 ? static_cast<int32_t>(lowered_count) : n;
        };
        c.sort_by_float8 = ModelSortByFloat8;
        c.mem_sort = [](models::ModelMemory& m, uint32_t base, uint32_t count, uint32_t, uint32_t) {
            ModelSortEntries(m, base, count);
        };
        c.logf = [](models::ModelMemory&, uint32_t, uint32_t) {};
        c.refill = [chunk = next_chunk](models::ModelMemory& m, uint32_t stack, uint32_t size) mutable {
            m.W32(chunk + 4, size + 32);
            m.W32(stack, chunk + 12);
            m.W32(stack + 4, chunk + 12 + size + 32);
            m.W32(stack + 12, chunk);
            chunk += (size + 0x1000 + 0xFFF) & ~0xFFFu;
        };
        c.release = [](models::ModelMemory& m, uint32_t stack, uint32_t chunk) {
            m.W32(stack + 12, chunk);
            m.W32(stack, 0x0BAD0000);
        };
        c.tessellate = ModelStageRecorder();
        return c;
    }
    // One drawing against the model: every word of the drawing object, the mesh, the actor,
    // the instance record, its arrays, the triangles, the globals, the memory stack's words
    // and records; the triangle stage's calls and the canvas's and render interface's calls.
    void RunAndCompare(uint32_t flags = kArg9) {
        PlaceFrame();
        model_stages.clear();
        model_draw_calls.clear();
        stage_calls.clear();
        sprites.clear();
        const uint32_t triangles_at = ReadGuestU32(mesh + 380);
        const GuestSnapshot before = SnapshotGuest(
            {{self - 4, 524 + 8}, {mesh, 2004}, {actor, 1024}, {instance, 3220}, {frame, 48},
             {ReadGuestU32(instance + 3164), 4 * static_cast<uint32_t>(generated.size()) + 4},
             {ReadGuestU32(instance + 3176), 4 * static_cast<uint32_t>(listed.size()) + 4},
             {triangles_at, 36 * static_cast<uint32_t>(triangles.size()) + 4}, {0x46b170, 0x46bc00 - 0x46b170},
             {kGlobalTop, 16}, {stack_area, 0x20000}, {view, 256}, {lit_area, 16}, {lit_second_area, 16}});
        const models::Object2004DrawArgs args{self, view, actor, kArg3, kArg4, kArg5, frame, kArg7, kArg8, flags};
        const ModelledCall want = models::ModelObject2004MeshDraw(args, Callees());
        CallThiscall(kDraw, self, {view, actor, kArg3, kArg4, kArg5, frame, kArg7, kArg8, flags});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ExpectModelStages();
        std::vector<const ObjectCall*> model_sprites;
        for (const ObjectCall& c : model_draw_calls)
            if (c.object == canvas && c.slot == 100) model_sprites.push_back(&c);
        ASSERT_EQ(sprites.size(), model_sprites.size());
        for (size_t q = 0; q < sprites.size(); ++q) EXPECT_EQ(sprites[q].args, model_sprites[q]->args) << "sprite " << q;
    }

    struct LitOptions {
        bool mirror = false, sort = false;
        uint8_t push = 128;
        uint8_t style = 0;
        float corner_scale = 1.0f;
    };
};

// ---- set-up and release ----

TEST_F(Object2004Test, TheSetUpsCallsAndTheMemoryStacksRelease) {
    for (uint32_t i = 0; i < 5; ++i) generated.push_back(Generated(i, {1.0f * i, 2.0f, 40.0f + i}));
    active.assign(5, 0);   // no active vertex: the mask stays 60 and the lit path draws nothing
    triangles = {Tri{{0, 1, 2}}, Tri{{2, 3, 4}}};
    listed = {0, 1};
    Build();
    // The count falls with the depth from the base, is bounded by the base and capped by +472.
    WriteWords(self + 168, {0});
    WriteFloat(mesh + 488, 0.01f);
    WriteFloat(self + 196, 1.0f);
    WriteFloat(mesh + 492, 1e6f);
    WriteFloat(mesh + 500, 1e7f);
    WriteWords(mesh + 484, {3});
    struct Row {
        float depth;
        uint32_t count;
    };
    for (const Row& row : {Row{1234.5f, 32}, Row{350.0f, 40}, Row{-500.0f, 40}}) {
        location_in_view[2] = row.depth;
        compute_calls.clear();
        transform_calls.clear();
        record_calls.clear();
        time_calls.clear();
        chunk_calls.clear();
        release_calls.clear();
        FullStack();
        const auto mark = StackMark();
        const uint32_t chunk = next_chunk;
        Run();
        ASSERT_EQ(time_calls.size(), 1u);
        EXPECT_EQ(time_calls[0].return_address, 0x1535d4u);
        EXPECT_EQ(ReadGuest<double>(self + 108), kNow);
        ASSERT_EQ(record_calls.size(), 2u);
        EXPECT_EQ(record_calls[0].return_address, 0x1535f7u);
        EXPECT_EQ(record_calls[0].args, (std::vector<uint32_t>{392, mesh + 392}));
        EXPECT_EQ(record_calls[1].return_address, 0x153605u);
        EXPECT_EQ(record_calls[1].args, (std::vector<uint32_t>{360, mesh + 360}));
        // The vertex array from a new chunk, 8-aligned.
        ASSERT_EQ(chunk_calls.size(), 1u);
        EXPECT_EQ(chunk_calls[0].return_address, 0x153640u);
        EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{kGlobalTop, 5 * 120 + 8}));
        ASSERT_EQ(transform_calls.size(), compute_calls.size());
        EXPECT_EQ(transform_calls.back().return_address, 0x1536a3u);
        EXPECT_EQ(transform_calls.back().args[0], frame);
        EXPECT_EQ(transform_calls.back().args[1], actor + 620);
        ASSERT_EQ(compute_calls.size(), 1u);
        const RecordedCall& c = compute_calls[0];
        const uint32_t ebp = c.args[18];
        EXPECT_LT(transform_calls.back().args[2], ebp);
        EXPECT_GE(transform_calls.back().args[2], ebp - 148);
        EXPECT_EQ(c.return_address, 0x153700u);
        EXPECT_EQ(c.args[16], mesh);
        EXPECT_EQ(c.args[0], chunk + 16);
        EXPECT_EQ(c.args[1], 120u);
        EXPECT_EQ(std::vector<uint32_t>(c.args.begin() + 2, c.args.begin() + 14), ReadWords(frame, 12));
        EXPECT_EQ(c.args[14], actor);
        EXPECT_EQ(c.args[17], row.count) << row.depth;
        EXPECT_EQ(ReadGuestU32(instance + 3216), Bits(row.depth));
        EXPECT_TRUE(texture_calls.empty());
        EXPECT_TRUE(lighting_calls.empty());
        EXPECT_TRUE(stage_calls.empty());
        // Released to the mark: the chunks above it given back, the top restored.
        ASSERT_EQ(release_calls.size(), 1u);
        EXPECT_EQ(release_calls[0].return_address, 0x15448eu);
        EXPECT_EQ(release_calls[0].args, (std::vector<uint32_t>{kGlobalTop, mark.second}));
        EXPECT_EQ(StackMark(), mark);
    }
}

TEST_F(Object2004Test, TheGuardFrameAndItsSlotsLieAboveTheSavedRegisters) {
    generated = {Generated(0, {0, 0, 50})};
    active = {1};
    Build();
    std::vector<uint32_t> seen;
    Fake(kCompute, Stdcall(16, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen = {ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 8), ReadGuestU32(c->fs_base), c->ebp - 12,
                     ReadGuestU32(c->ebp - 164), ReadGuestU32(c->ebp - 168), ReadGuestU32(c->ebp - 172)};
             return 0u;
         }));
    Run();
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0x1a51b0, seen[3], seen[3], kSentinelEbx, kSentinelEsi, kSentinelEdi}));
}

// ---- the wireframe path ----

TEST_F(Object2004Test, TheWireframeDrawsEveryListedTriangleInBatchesOf700) {
    struct Row {
        uint32_t triangles;
        bool marked;
        uint32_t count, max;
        std::vector<uint32_t> batches;
        uint32_t show_mode;
    };
    const std::vector<Row> rows = {
        {117, false, 702, 702 + 263 + 32, {351}, 1},
        {250, true, 1400, 1400 + 525 + 32, {700, 50}, 13},
        {2, false, 12, 12 + 4 + 32, {6}, 14},
        {1, true, 6, 6 + 2 + 32, {3}, 15},
    };
    std::mt19937 rng(0x153570);
    for (const Row& row : rows) {
        generated.clear();
        for (uint32_t i = 0; i < 30; ++i)
            generated.push_back(Generated(i, {F32(0.5 * i - 3), F32(1.25 * (i % 7)), F32(10 + i)}));
        active.assign(30, 0);
        active[3] = 1;   // inactive vertices' edges are drawn too
        triangles.clear();
        listed.clear();
        for (uint32_t t = 0; t < row.triangles; ++t) {
            triangles.push_back(Tri{{uint16_t(rng() % 30), uint16_t(rng() % 30), uint16_t(rng() % 30)}});
            listed.push_back(row.triangles - 1 - t);   // the instance list in its own order
        }
        Build();
        WriteGuestU8(actor + 748, row.marked ? 0x0F : 0xF7);
        WriteWords(actor + 916, {0x10});   // the sprite flag loses against a wireframe mode
        SetShowMode(row.show_mode);
        EmptyWirePoints();
        release_calls.clear();
        compute_calls.clear();
        const auto mark = StackMark();
        Run();
        ExpectWireStart(compute_calls, 0x15381f, row.count, row.max);
        EXPECT_EQ(ReadWords(kWirePoints + 4, 2), (std::vector<uint32_t>{row.count, row.max}));
        std::vector<std::array<float, 6>> lines;
        for (const uint32_t t : listed) {
            const Tri& tri = triangles[t];
            for (auto [a, b] : {std::pair{2, 0}, {0, 1}, {1, 2}}) {
                const Vertex &from = generated[tri.c[a]], &to = generated[tri.c[b]];
                lines.push_back({from.F(0), from.F(4), from.F(8), to.F(0), to.F(4), to.F(8)});
            }
        }
        ExpectWireBatches(row.batches, lines, row.marked, 0x15397f, 0x153a1d);
        ASSERT_EQ(release_calls.size(), 0u);   // the mark's chunk stayed the top chunk
        EXPECT_EQ(StackMark(), mark);
        EXPECT_TRUE(sprites.empty());
    }
    // A buffer already larger keeps its count and storage.
    WriteWords(kWirePoints + 4, {5000, 5000});
    realloc_calls.clear();
    Run();
    EXPECT_TRUE(realloc_calls.empty());
    EXPECT_EQ(ReadGuestU32(kWirePoints + 4), 5000u);
    // An empty instance list: nothing handed over, and no segment pending.
    listed.clear();
    Build();
    ExpectNoWires([this] { Run(); });
    // Other show modes take the other paths.
    for (uint32_t mode : {0u, 2u, 12u, 16u, 0xFFFFFFFFu}) {
        SetShowMode(mode);
        wires.clear();
        Run();
        EXPECT_TRUE(wires.empty()) << mode;
    }
}

// ---- the sprite path ----

TEST_F(Object2004Test, SpritesAtActiveVisibleVerticesBeyondTheDepthLimit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float limit = F32(kLimit), above = std::nextafter(limit, 2.0f);
    // 0 drawn; 1 inactive; 2 outside; 3 at the limit; 4 NaN; 5 just above it; 6 drawn.
    const std::vector<std::array<float, 3>> at = {{1, 2, 50}, {0, 0, 30}, {900, 0, 40}, {0, 0, limit},
                                                  {0, 0, nan}, {0.001f, 0, above}, {-3, 1, 20}};
    for (uint32_t i = 0; i < at.size(); ++i) generated.push_back(Generated(i, at[i]));
    active = {1, 0, 1, 1, 1, 1, 1};
    Build();
    const uint32_t texture = MakeTexture(16, 9, 0x40000);
    WriteWords(actor + 764, {texture});
    WriteWords(actor + 916, {0x10});
    WriteFloat(actor + 824, 1.375f);
    WriteWords(kSpriteColour, {Bits(0.3f), Bits(0.6f), Bits(0.9f)});
    for (bool sorted : {false, true}) {
        WriteWords(render + 80, {sorted ? 1u : 0u});
        sprites.clear();
        project_calls.clear();
        texture_calls.clear();
        sort_calls.clear();
        release_calls.clear();
        const auto mark = StackMark();
        RunAndCompare();
        ASSERT_EQ(texture_calls.size(), 1u);
        EXPECT_EQ(texture_calls[0].object, texture);
        EXPECT_EQ(texture_calls[0].return_address, 0x153a84u);
        EXPECT_EQ(texture_calls[0].args, (std::vector<uint32_t>{0x0C8200AA, 0x0C8204BB}));
        ASSERT_EQ(project_calls.size(), 3u);
        for (const VertexCall& p : project_calls) {
            EXPECT_EQ(p.return_address, 0x153b32u);
            EXPECT_EQ(p.argument, view);
        }
        EXPECT_EQ(sort_calls.size(), sorted ? 1u : 0u);
        if (sorted) EXPECT_EQ(sort_calls[0].return_address, 0x153b5eu);
        const std::vector<uint32_t> order = sorted ? std::vector<uint32_t>{0, 6, 5} : std::vector<uint32_t>{0, 5, 6};
        ASSERT_EQ(sprites.size(), order.size());
        for (size_t q = 0; q < order.size(); ++q) {
            EXPECT_EQ(sprites[q].args[6], generated[order[q]].w[2]) << q;   // the depth, by value
            EXPECT_EQ(sprites[q].canvas, canvas);
            EXPECT_EQ(sprites[q].return_address, 0x153c97u);
        }
        ASSERT_EQ(release_calls.size(), 0u);
        EXPECT_EQ(StackMark(), mark);
    }

    // The list holds the mesh's +272 entries: a visible vertex past them is not listed.
    WriteWords(mesh + 272, {2});
    WriteWords(render + 80, {1});
    std::memset(GuestPtr(stack_area), 0xA5, 0x20000);
    sprites.clear();
    sort_calls.clear();
    Run();
    ASSERT_EQ(sort_calls.size(), 1u);
    EXPECT_EQ(sort_calls[0].args[1], 2u);
    EXPECT_EQ(ReadGuestU32(sort_calls[0].args[0] + 8), 0xA5A5A5A5u);
    EXPECT_EQ(sprites.size(), 2u);

    // Without a default texture nothing is drawn.
    WriteWords(actor + 764, {0});
    sprites.clear();
    project_calls.clear();
    texture_calls.clear();
    FullStack();
    release_calls.clear();
    const auto mark = StackMark();
    Run();
    EXPECT_TRUE(sprites.empty());
    EXPECT_TRUE(project_calls.empty());
    EXPECT_TRUE(texture_calls.empty());
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(release_calls[0].return_address, 0x153cb6u);
    EXPECT_EQ(StackMark(), mark);
}

// "(f32) (i32 at o +52)": a frame size beyond f32's 24 bits is rounded before the products.
TEST_F(Object2004Test, ASpriteSizeBeyondTwentyFourBitsIsTakenAsAnF32) {
    generated = {Generated(0, {1, 2, 50})};
    active = {1};
    Build();
    WriteWords(actor + 764, {MakeTexture(0x1000001, 0x1000003, 0)});
    WriteWords(actor + 916, {0x10});
    RunAndCompare();
    ASSERT_EQ(sprites.size(), 1u);
}

TEST_F(Object2004Test, TenSpritesTakeTheSlotTexturesAndCarryTheChoiceOver) {
    for (uint32_t i = 0; i < 10; ++i) generated.push_back(Generated(i, {F32(i * 0.5), 1, F32(30 + i)}));
    active.assign(10, 1);
    Build();
    const uint32_t texture = MakeTexture(8, 8, 0x1000), stand_in = MakeTexture(10, 12, 0x2000);
    WriteWords(texture + 156, {stand_in});
    std::array<uint32_t, 8> slot{}, drawn_for{};
    for (uint32_t k = 0; k < 8; ++k) {
        slot[k] = k == 5 ? 0 : MakeTexture(20 + k, 30 + k, 0x10000u << k);
        drawn_for[k] = slot[k];
    }
    const uint32_t slot3_stand_in = MakeTexture(7, 7, 0x7000);
    WriteWords(slot[3] + 156, {slot3_stand_in});
    drawn_for[3] = slot3_stand_in;
    for (uint32_t k = 0; k < 8; ++k) WriteWords(actor + 944 + 4 * k, {slot[k]});
    WriteWords(actor + 764, {texture});
    WriteWords(actor + 916, {0x30});
    WriteFloat(actor + 824, 0.5f);
    RunAndCompare();
    // Position 0 the current frame (the default's stand-in), 1 to 7 the slots after their
    // update (slot 5 empty: the default itself, without one), 8 and 9 slots 0 and 1 as they are.
    const std::vector<uint32_t> want = {stand_in, slot[1], slot[2], slot3_stand_in, slot[4], texture,
                                        slot[6], slot[7], slot[0], slot[1]};
    ASSERT_EQ(sprites.size(), 10u);
    for (uint32_t q = 0; q < 10; ++q) {
        EXPECT_EQ(sprites[q].args[0], want[q]) << q;
        EXPECT_EQ(sprites[q].args[15], (kArg9 | 0x4000) | ReadGuestU32(want[q] + 140) | 0x100) << q;
        EXPECT_EQ(sprites[q].args[3], FBits(ReadGuestU32(want[q] + 52) * double(ReadVertex(VertexAddress(q)).F(28)) * 0.5))
            << q;
    }
    const std::vector<ObjectCall> updates = TextureCalls(124);
    const std::vector<uint32_t> updated = {texture, stand_in, slot[1], slot[2], slot[3], slot[4], slot[6], slot[7]};
    ASSERT_EQ(updates.size(), updated.size());
    for (size_t k = 0; k < updates.size(); ++k) {
        EXPECT_EQ(updates[k].object, updated[k]) << k;
        EXPECT_EQ(updates[k].return_address, k == 0 ? 0x153a84u : 0x153bd5u);
        EXPECT_EQ(updates[k].args, (std::vector<uint32_t>{0x0C8200AA, 0x0C8204BB}));
    }
}

// ---- the lit path ----

TEST_F(Object2004Test, TheLitPathMatchesTheModel) {
    struct Row {
        LitOptions o;
        uint32_t flags;
    };
    const std::vector<Row> rows = {
        {{}, kArg9},
        {{.mirror = true}, kArg9},
        {{.push = 200, .style = 5, .corner_scale = 1.75f}, kArg9},
        {{.sort = true, .push = 3, .style = 5, .corner_scale = 1.0f}, kArg9 | 0x100},
        {{.mirror = true, .sort = true, .style = 4, .corner_scale = 2.5f}, 0x11},
    };
    std::mt19937 rng(0x153d18);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int round = 0; round < 6; ++round) {
            const LitOptions& o = rows[r].o;
            RandomMesh(rng, 24, 40);
            texture_infos.clear();
            const uint32_t tex0 = MakeTexture(4, 4, 0, {1, 0.8125f, 0.4375f, 128, 64});
            const uint32_t tex2 = MakeTexture(4, 4, 0, {0, 0.5f, 0.5f, 16, 16});
            const uint32_t fallback = MakeTexture(4, 4, 0, {1, 0.25f, 0.125f, 8, 4});
            mesh_textures = {tex0, 0, tex2};
            Build();
            std::memset(GuestPtr(kInfos), 0, 16 * 152);
            WriteWords(actor + 764, {fallback});
            WriteFloat(view + 32, o.mirror ? -1.0f : 1.0f);
            WriteWords(render + 80, {o.sort ? 1u : 0u});
            WriteGuestU8(actor + 901, o.push);
            WriteGuestU8(actor + 757, o.style);
            WriteFloat(actor + 852, o.corner_scale);
            WriteWords(kMask, {0});
            stage_calls.clear();
            texture_calls.clear();
            lighting_calls.clear();
            sort_calls.clear();
            release_calls.clear();
            const auto mark = StackMark();
            SCOPED_TRACE(testing::Message() << "row " << r << " round " << round);
            RunAndCompare(rows[r].flags);
            // The routine works on its own copy of the flags: the caller's argument is as it was.
            EXPECT_EQ(ReadGuestU32(kStackTop - 4), rows[r].flags);
            if (stage_calls.empty() && LightingCalls(8).empty()) continue;
            ASSERT_EQ(sort_calls.size(), o.sort ? 1u : 0u);
            if (o.sort) {
                EXPECT_EQ(sort_calls[0].return_address, 0x153f88u);
                EXPECT_EQ(sort_calls[0].args[2], 8u);
                EXPECT_EQ(sort_calls[0].args[3], 0x14f320u);
            }
            // Textures prepared and released, the lighting set up, run and ended.
            const std::vector<ObjectCall> fills = TextureCalls(88), releases = TextureCalls(92);
            ASSERT_EQ(fills.size(), 3u);
            const std::vector<std::pair<uint32_t, uint32_t>> filled = {
                {tex0, kInfos}, {tex2, kInfos + 2 * 152}, {fallback, kDefaultInfo}};
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(fills[k].object, filled[k].first);
                EXPECT_EQ(fills[k].return_address, k < 2 ? 0x15400eu : 0x1540b4u);
                EXPECT_EQ(fills[k].args, (std::vector<uint32_t>{filled[k].second, 0x0C8200AA, 0x0C8204BB, 0, render}));
                EXPECT_EQ(releases[k].object, filled[k].first);
                EXPECT_EQ(releases[k].return_address, k < 2 ? 0x15446bu : 0x15447bu);
                EXPECT_EQ(releases[k].args, (std::vector<uint32_t>{filled[k].second}));
            }
            EXPECT_EQ(ReadWords(kTextureObjects, 3), mesh_textures);
            ExpectLightingCalls(0x1540fb, {view, kArg3, kArg7, kArg8, Bits(3.5f), Bits(-7.25f), Bits(99.5f), 0},
                                0x154442, 0x3400CAFE, 0x15418a, 0x1541ba);
            ASSERT_EQ(release_calls.size(), 0u);
            EXPECT_EQ(StackMark(), mark);
        }
    }
}

// The separating inputs on the lit path: corners whose coordinates lie near 2^53 beside small
// ones (the face normal's differences and products cancel), corners whose differences lie
// half an f32 unit from a boundary, and push scales that put the push amount by one.
TEST_F(Object2004Test, TheLitPathMatchesTheModelOnSeparatingInputs) {
    SeparatingInputs in(0x153d19);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    std::mt19937 rng(0x153d1a);
    size_t drawn = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        RandomMesh(rng, 12, 20);
        for (uint32_t i = 0; i < generated.size(); ++i) {
            if (in.Index(3) == 0) {
                const std::array<float, 3> big = in.LargeBesideSmall();
                for (uint32_t k = 0; k < 3; ++k) generated[i].Set(4 * k, big[k]);
            } else if (in.Coin() && i > 0) {   // a difference with the previous corner by a boundary
                const uint32_t k = static_cast<uint32_t>(in.Index(3));
                const float boundary = generated[i - 1].F(4 * k);
                const bool below = in.Coin();
                const auto [a, b] = in.SumNear(boundary, below);
                generated[i].Set(4 * k, a);
                generated[i - 1].Set(4 * k, b);
            }
        }
        texture_infos.clear();
        mesh_textures = {MakeTexture(4, 4, 0, {1, 0.8125f, 0.4375f, 128, 64})};
        Build();
        WriteWords(actor + 764, {mesh_textures[0]});
        WriteGuestU8(actor + 901, static_cast<uint8_t>(in.Index(256)));
        WriteWords(render + 80, {round % 2 ? 1u : 0u});
        RunAndCompare(kArg9 | (round % 3 == 0 ? 0x100u : 0u));
        drawn += stage_calls.size();
        if (HasFailure()) break;
    }
    EXPECT_GT(drawn, 40u);   // the rounds reach the triangle stage
}

TEST_F(Object2004Test, TheSpriteAndSortListsTakeANewChunkWhenTheStackIsFull) {
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}};
    listed = {0};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build(40, 40);   // lists of 40 entries: more than the 36 bytes the vertex array's chunk leaves
    WriteWords(actor + 764, {mesh_textures[0]});
    struct Row {
        uint32_t flags916, size, refill_return, release_return;
        size_t sprites, triangles;
    };
    for (const Row& r : {Row{0x10, 4 * 40 + 8, 0x153acc, 0x153cb6, 3, 0}, Row{0, 8 * 40 + 8, 0x153d18, 0x15448e, 0, 1}}) {
        WriteWords(actor + 916, {r.flags916});
        chunk_calls.clear();
        release_calls.clear();
        sprites.clear();
        stage_calls.clear();
        FullStack();
        const auto mark = StackMark();
        Run();
        ASSERT_EQ(chunk_calls.size(), 2u) << r.flags916;
        EXPECT_EQ(chunk_calls[0].return_address, 0x153640u);
        EXPECT_EQ(chunk_calls[1].return_address, r.refill_return);
        EXPECT_EQ(chunk_calls[1].args, (std::vector<uint32_t>{kGlobalTop, r.size}));
        EXPECT_EQ(sprites.size(), r.sprites);
        EXPECT_EQ(stage_calls.size(), r.triangles);
        ASSERT_EQ(release_calls.size(), 1u);
        EXPECT_EQ(release_calls[0].return_address, r.release_return);
        EXPECT_EQ(release_calls[0].args, (std::vector<uint32_t>{kGlobalTop, mark.second}));
        EXPECT_EQ(StackMark(), mark);
    }
}

TEST_F(Object2004Test, OutsideOnePlaneTrianglesAreKeptUnlessTheirByteSaysSo) {
    // Three vertices beyond the left plane, one inside: the mask is 0.
    generated = {Generated(0, {-500, 0, 50}), Generated(1, {-500, 10, 50}), Generated(2, {-500, 0, 60}),
                 Generated(3, {0, 0, 50})};
    active = {1, 1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}, Tri{{0, 2, 1}, 0x100, 0, 0x80}};
    listed = {0, 1};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build();
    WriteWords(actor + 764, {mesh_textures[0]});
    RunAndCompare();
    ASSERT_EQ(stage_calls.size(), 1u);
    EXPECT_EQ(stage_calls[0].corner[1], VertexAddress(1));   // the first triangle
}

// The sort list holds the mesh's +468 entries: a facing triangle past them is not collected
// rather than written past the list.
TEST_F(Object2004Test, TheSortListHoldsTheMeshsCapacity) {
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}, Tri{{2, 1, 0}, 0x100}, Tri{{1, 0, 2}, 0x100}};
    listed = {2, 0, 1};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build(0, 2);
    WriteWords(actor + 764, {mesh_textures[0]});
    Run();
    ASSERT_EQ(stage_calls.size(), 2u);
    EXPECT_EQ(stage_calls[0].corner[0], VertexAddress(1));
    EXPECT_EQ(stage_calls[1].corner[0], VertexAddress(0));
}

TEST_F(Object2004Test, NoFacingTriangleOrNoTextureDrawsNothing) {
    // A triangle facing away: nothing prepared, no lighting.
    generated = {Generated(0, {0, 0, 50}), Generated(1, {10, 0, 50}), Generated(2, {0, 10, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}}};
    listed = {0};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build();
    WriteWords(actor + 764, {mesh_textures[0]});
    RunAndCompare();
    if (!lighting_calls.empty()) {   // it faces the view: the other winding faces away
        triangles[0].c = {0, 2, 1};
        Build();
    }
    lighting_calls.clear();
    texture_calls.clear();
    release_calls.clear();
    RunAndCompare();
    ASSERT_TRUE(lighting_calls.empty());
    release_calls.clear();
    FullStack();
    auto mark = StackMark();
    Run();
    EXPECT_TRUE(texture_calls.empty());
    EXPECT_TRUE(lighting_calls.empty());
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(release_calls[0].return_address, 0x15448eu);
    EXPECT_EQ(StackMark(), mark);

    // Facing, but no texture anywhere: the message on both devices.
    std::swap(triangles[0].c[1], triangles[0].c[2]);
    mesh_textures = {0, 0};
    Build();
    WriteWords(actor + 764, {0});
    // Both holders there, neither with a fallback texture.
    const uint32_t holder540 = AllocData(1232), holder504 = AllocData(1232);
    WriteWords(holder540 + 1228, {0});
    WriteWords(holder504 + 1228, {0});
    WriteWords(actor + 540, {holder540});
    WriteWords(actor + 504, {holder504});
    release_calls.clear();
    FullStack();
    mark = StackMark();
    Run();
    ASSERT_EQ(log_calls.size(), 2u);
    EXPECT_EQ(log_calls[0].return_address, 0x154067u);
    EXPECT_EQ(log_calls[0].args, (std::vector<uint32_t>{0x10600000, kNoTextureText}));
    EXPECT_EQ(log_calls[1].return_address, 0x15407bu);
    EXPECT_EQ(log_calls[1].args, (std::vector<uint32_t>{0x10E00000, kNoTextureText}));
    EXPECT_TRUE(lighting_calls.empty());
    EXPECT_TRUE(stage_calls.empty());
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(StackMark(), mark);
}

// Corner 0 at the eye makes the facing value 0 whatever the normal: a threshold of 0
// collects the triangle, one just below 0 does not.
TEST_F(Object2004Test, AFacingValueAtTheThresholdIsCollected) {
    generated = {Generated(0, {0, 0, 0}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}}};
    listed = {0};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build();
    WriteWords(actor + 764, {mesh_textures[0]});
    for (const double threshold : {0.0, -1.0 / 1048576}) {
        WriteDouble(0x2311d0, threshold);
        stage_calls.clear();
        Run();
        EXPECT_EQ(stage_calls.size(), threshold == 0.0 ? 1u : 0u) << threshold;
    }
}

// Only a mirror sign of exactly -1.0 exchanges corners 0 and 2 of the drawn triangles.
TEST_F(Object2004Test, OnlyAMirrorSignOfMinusOneExchangesTheCorners) {
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}};
    listed = {0};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build();
    WriteWords(actor + 764, {mesh_textures[0]});
    for (const float sign : {-1.0f, -0.5f, 1.0f, std::nextafter(-1.0f, 0.0f)}) {
        WriteFloat(view + 32, sign);
        stage_calls.clear();
        Run();
        ASSERT_EQ(stage_calls.size(), 1u) << sign;
        EXPECT_EQ(stage_calls[0].corner[0], VertexAddress(sign == -1.0f ? 2 : 0)) << sign;
        EXPECT_EQ(stage_calls[0].corner[2], VertexAddress(sign == -1.0f ? 0 : 2)) << sign;
    }
}

TEST_F(Object2004Test, TheDefaultTextureIsTheFirstOneThere) {
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}};
    listed = {0};
    const uint32_t own = MakeTexture(1, 1, 0), first = MakeTexture(1, 1, 0), second = MakeTexture(1, 1, 0),
                   last = MakeTexture(1, 1, 0);
    const uint32_t a = AllocData(1232), b = AllocData(1232);
    struct Row {
        uint32_t own, holder540, texture540, holder504, texture504, want;
    };
    for (const Row& r : {Row{own, a, first, b, second, own}, Row{0, a, first, b, second, first},
                         Row{0, a, 0, b, second, second}, Row{0, 0, first, b, second, second},
                         Row{0, a, 0, 0, second, last}, Row{0, 0, 0, 0, 0, last}}) {
        mesh_textures = {0, last};
        Build();
        WriteWords(actor + 764, {r.own});
        WriteWords(actor + 540, {r.holder540});
        WriteWords(a + 1228, {r.texture540});
        WriteWords(actor + 504, {r.holder504});
        WriteWords(b + 1228, {r.texture504});
        texture_calls.clear();
        Run();
        const std::vector<ObjectCall> fills = TextureCalls(88);
        ASSERT_EQ(fills.size(), 2u);
        EXPECT_EQ(fills[1].object, r.want);
        EXPECT_EQ(fills[1].args[0], kDefaultInfo);
    }
}

TEST_F(Object2004Test, TheHookGetsTheDrawingsArgumentsOnlyWithoutTheMask) {
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}};
    listed = {0};
    mesh_textures = {MakeTexture(4, 4, 0)};
    Build();
    WriteWords(actor + 764, {mesh_textures[0]});
    // The hook does nothing: its call is read where it left its return address and
    // arguments, below the lighting end's.
    std::vector<uint32_t> left;
    end_hook = [&](GuestContext* c) { left = ReadWords(c->esp - 36, 9); };
    const std::vector<uint32_t> hooked = {0x154430, view, actor, kArg3, kArg4, kArg5, frame, kArg7, kArg8};
    struct Row {
        uint32_t mask, flags916;
        bool hooked;
    };
    for (const Row& r : {Row{0, 0x200, true}, Row{1, 0x200, false}, Row{0, 0xFFFFFDEF, false}}) {
        WriteWords(kMask, {r.mask});
        WriteWords(actor + 916, {r.flags916});
        std::memset(GuestPtr(kStackTop - 0x400), 0, 0x400);   // the fixture's guest stack
        left.clear();
        Run();
        ASSERT_EQ(left.size(), 9u);
        EXPECT_EQ(left == hooked, r.hooked) << r.mask << " " << r.flags916;
    }
}

TEST_F(Object2004Test, AssertionsThatReturnStopTheGame) {
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assert %u %x %x %x\n", ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 4),
                     ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp));
        c->esp += 4;
    });
    generated = {Generated(0, {0, 0, 50}), Generated(1, {0, 10, 50}), Generated(2, {10, 0, 50})};
    active = {1, 1, 1};
    triangles = {Tri{{0, 1, 2}, 0x100}};
    listed = {0};
    mesh_textures.assign(16, 0);   // sixteen is no fault
    Build();
    Run();
    mesh_textures.assign(17, 0);
    Build();
    EXPECT_DEATH(Run(), "assert 1239 25c4c8 25c33c 153fb5");
    EXPECT_DEATH(Run(), "cannot go on: object2004_mesh_draw: a mesh of more than 16 textures");
    WriteWords(actor + 788, {0});
    EXPECT_DEATH(Run(), "assert 938 25c59c 25c33c 153721");
    EXPECT_DEATH(Run(), "cannot go on: object2004_mesh_draw: the actor has no mesh instance record");
}

// ---- the guard's funclets ----

TEST_F(Object2004Test, TheFuncletsRethrowTheCaughtTextAndNameTheMesh) {
    const uint32_t ebp = kStackTop - 0x800;
    WriteGuestU32(ebp - 160, 0x7E57C0DE);
    GuestThrowReachedHost t = EnterUntilThrow(0x1544a6, ebp, ebp - 0x200);
    EXPECT_EQ(t.object, ebp - 156);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x1544c3u);
    EXPECT_EQ(ReadGuestU32(ebp - 156), 0x7E57C0DEu);

    WriteGuestU32(ebp + 12, actor);
    history.clear();
    t = EnterUntilThrow(0x1544c3, ebp, ebp - 0x200);
    ExpectLines(history, {{0x229994, kNameText}, {kFullNameFormat, 0x00FA0000 + (mesh & 0xFFFF)}});
    EXPECT_EQ(history[0].return_address, 0x1544d2u);
    EXPECT_EQ(history[1].return_address, 0x1544efu);
    ASSERT_EQ(full_names.size(), 1u);
    EXPECT_EQ(full_names[0].return_address, 0x1544e4u);
    EXPECT_EQ(full_names[0].args, (std::vector<uint32_t>{mesh, 0}));
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x1544fbu);
}
}  // namespace TW_TEST_FILE_ID

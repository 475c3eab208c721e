// The glow effect's creation: the record's defaults and sparkle queue, the shared shaders,
// the six cleared targets, the quad and mesh buffers, and the sparkle image's two paths.
#include "glow_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Each handle has its own value, so a check fails if creation swaps the colour and depth words or
// passes something other than the device stored at context + 36.
constexpr uint32_t kColour = 0xC010, kDepth = 0xD020, kDevice = 0xDE71;

// Runs creation against fakes that hand back numbered handles and real guest memory for the
// buffers, so a test can follow a handle from the call that made it to the calls that use it.
// Setting failing_texture, failing_surface_texture, quad_result or load_results before the call
// chooses which step fails.
class GlowCreateTest : public GlowTest {
protected:
    // The base SetUp has to run first: it makes context and effect and installs its own hooks, and
    // the kSetRenderTarget hook below replaces one of those to keep the depth surface as well.
    void SetUp() override {
        GlowTest::SetUp();
        WriteWords(context + 36, {kDevice});
        // The 5 and the 6 are neighbours that creation must leave alone; the checks read all five
        // words together to show it.
        WriteWords(context + 456, {0x100000, 0x5, 0x200000, 0x300000, 0x6});  // +456 .. +472
        quad_data = AllocData(80);
        mesh_data = AllocData(320);
        // Word 11 of each 80-byte vertex (44 / 4) is kept from before creation. The fake tangent
        // routine writes no vertices, so the same value must be there afterwards.
        for (uint32_t v = 0; v < 4; ++v) tangent_before[v] = ReadGuestU32(mesh_data + 80 * v + 44);
        index_data = AllocData(16);
        index_header = AllocData(12);
        // The fake index buffer is a record whose second word is the data address. The test finds
        // the indices in index_data, so that word must hold a real guest address and not an
        // invented handle.
        WriteWords(index_header, {0x00050001, index_data, 0});
        hooks[kGetRenderTarget] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[0], kColour);
            return 0u;
        };
        hooks[kGetDepth] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[0], kDepth);
            return 0u;
        };
        hooks[kGfxCreateTexture] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[7], 0x5B00);
            return 0u;
        };
        // The count goes up before the comparison, so failing_texture counts from 1 and its
        // default 0 fails nothing. The first texture is 0x7001, and a failing call writes no
        // handle.
        hooks[kCreateTexture] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            ++textures_made;
            if (textures_made == failing_texture) return 0x8007000Eu;
            WriteGuest<uint32_t>(a[6], 0x7000 + static_cast<uint32_t>(textures_made));
            return 0u;
        };
        // A surface is its texture plus 0x100: target texture 0x7001 gives 0x7101, and the sparkle
        // texture 0x5B00 gives 0x5C00. Expectations further down rely on this sum.
        hooks[kGetSurfaceLevel] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[0] == failing_surface_texture) return kEFail;
            WriteGuest<uint32_t>(a[2], a[0] + 0x100);
            return 0u;
        };
        hooks[kSetRenderTarget] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            target = a[0];
            target_depth = a[1];
            return 0u;
        };
        hooks[kLoadFromFile] = [this](GuestContext* g, const std::vector<uint32_t>& a) {
            paths.push_back(ReadText(a[3]));
            EXPECT_LT(a[3], g->esp + 0x100);  // the path lies on the guest stack
            // Results are taken by the number of paths seen so far, so a test that loads again
            // must clear paths first. One load more than there are results makes at() throw.
            return load_results.at(paths.size() - 1);
        };
        // The length tells the two buffers apart: 80 bytes is the quad and gets 0xB080, anything
        // else is the mesh and gets 0xB320. With quad_result set, the quad's handle word stays
        // unwritten.
        hooks[kCreateVertexBuffer] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[0] == 80 && quad_result != 0) return quad_result;
            WriteGuest<uint32_t>(a[4], a[0] == 80 ? 0xB080u : 0xB320u);
            return 0u;
        };
        hooks[kLock] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[3], a[0] == 0xB080 ? quad_data : mesh_data);
            return 0u;
        };
        hooks[kCreateIndexBuffer] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[4], index_header);
            return 0u;
        };
    }

    uint32_t quad_data = 0, mesh_data = 0, index_data = 0, index_header = 0;
    uint32_t tangent_before[4] = {};
    uint32_t target_depth = 0, quad_result = 0, failing_surface_texture = 0;
    int textures_made = 0, failing_texture = 0;
    std::vector<std::string> paths;
    // By default the first load fails with a negative result and the second succeeds, which takes
    // creation through both paths.
    std::vector<uint32_t> load_results{0x80004005u, 0x2468u};
};

// The record is full of kPattern beforehand, so zeros at +188 to +196 must come from the
// constructor, and the pattern still at +184 shows that it skips the word before them.
TEST_F(GlowCreateTest, ConstructorEmptiesTheQueueAndKeepsTheContext) {
    EXPECT_EQ(CallThiscall(kGlowConstruct, effect, {0xC0DE}), effect);
    EXPECT_EQ(ReadWords(effect + 188, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Word(348), 0xC0DEu);
    EXPECT_EQ(Word(184), kPattern);
}

TEST_F(GlowCreateTest, CreationBuildsEveryResource) {
    // Old sparkle storage of two entries.
    const uint32_t old = CallCdecl(0x11000, {24});
    // The three words are the first entry, the end of the entries and the end of the storage; two
    // entries of 12 bytes make 24. The block comes from the guest routine at 0x11000 because the
    // test looks for it in heap_blocks afterwards.
    WriteWords(effect + 188, {old, old + 24, old + 24});
    EXPECT_EQ(CallThiscall(kGlowCreate, effect), 0x7A11u);  // what the tangents call left

    // The old storage is freed; one entry (0.5, 0.5, 10.0) remains.
    EXPECT_FALSE(heap_blocks.count(old));
    EXPECT_EQ(Queue(), (std::vector<std::array<uint32_t, 3>>{{Bits(0.5f), Bits(0.5f), Bits(10.0f)}}));

    // Defaults.
    EXPECT_EQ(ReadWords(effect + 116, 2), (std::vector<uint32_t>{0, 0}));
    // Only the two low bytes are compared, 1 at +128 and 0 at +129. The masks at +140 and +164
    // likewise limit those checks to one byte.
    EXPECT_EQ(Word(128) & 0xFFFF, 0x0001u);
    EXPECT_EQ(Word(132), 0x3BA3D70Au);
    EXPECT_EQ(Word(136), 20u);
    EXPECT_EQ(Word(140) & 0xFF, 1u);
    EXPECT_EQ(ReadWords(effect + 144, 5), (std::vector<uint32_t>{0, 0, Bits(0.25f), Bits(0.5f), Bits(0.5f)}));
    EXPECT_EQ(Word(164) & 0xFF, 1u);
    EXPECT_EQ(Word(168), 0x3F4CCCCDu);
    EXPECT_EQ(Word(176), Bits(0.5f));
    EXPECT_EQ(Word(344), 1u);
    EXPECT_EQ(Word(4), 0u);

    // Shaders into the shared globals, declarations as built on the stack.
    auto vs = CallsOf("d3d_create_vertex_shader");
    ASSERT_EQ(vs.size(), 3u);
    // args[0] is left out, since the declaration is built on the stack and its address is not
    // fixed. The handle addresses are the first three of kHandleGlobals, in that order.
    EXPECT_EQ((std::vector<uint32_t>{vs[0].args[1], vs[0].args[2], vs[1].args[1], vs[1].args[2], vs[2].args[1],
                                     vs[2].args[2], vs[0].args[3]}),
              (std::vector<uint32_t>{0x29a200, 0x449a40, 0x29a9d8, 0x449a18, 0x29a910, 0x449a34, 0}));
    // The fixture put 0x5A02 in this global, so a zero can only come from creation.
    EXPECT_EQ(Global(0x449a34), 0u) << "cleared before its creation";
    auto ps = CallsOf("d3d_create_pixel_shader");
    std::vector<std::vector<uint32_t>> ps_args;
    for (const auto& c : ps) ps_args.push_back(c.args);
    EXPECT_EQ(ps_args, (std::vector<std::vector<uint32_t>>{{0x29a550, 0x449a1c},
                                                           {0x29a3d8, 0x449a38},
                                                           {0x29a640, 0x449a3c},
                                                           {0x29a730, 0x449a24},
                                                           {0x29a020, 0x449a28},
                                                           {0x29a110, 0x449a20},
                                                           {0x29a820, 0x449a2c}}));

    // Saved target, six targets each made, bound and cleared, then the saved one back.
    EXPECT_EQ(Word(204), kColour);
    EXPECT_EQ(Word(208), kDepth);
    std::vector<LibraryCall> expected;
    for (uint32_t i = 0; i < 6; ++i) {
        expected.push_back({"d3d_create_texture", {128, 128, 1, 0, 7, 0, effect + 212 + 4 * i}, 0});
        expected.push_back({"d3d_texture_get_surface_level", {0x7001 + i, 0, effect + 236 + 4 * i}, 0});
        expected.push_back({"d3d_set_render_target", {0x7101 + i, 0}, 0});
        expected.push_back({"d3d_clear", {0, 0, 0xF0, 0xFF808080, Bits(1.0f), 0}, 0});
        EXPECT_EQ(Word(212 + 4 * i), 0x7001 + i);
        EXPECT_EQ(Word(236 + 4 * i), 0x7101 + i);
    }
    expected.push_back({"d3d_set_render_target", {kColour, kDepth}, 0});
    std::vector<LibraryCall> got;
    // One filtered list keeps the order between different routines, which a CallsOf list for each
    // name would lose. The surface call on 0x5B00 belongs to the sparkle texture and is dropped.
    for (const auto& c : calls)
        if (c.name == "d3d_create_texture" || c.name == "d3d_set_render_target" || c.name == "d3d_clear" ||
            (c.name == "d3d_texture_get_surface_level" && c.args[0] != 0x5B00))
            got.push_back(c);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(target, kColour);
    EXPECT_EQ(target_depth, kDepth);

    // Sparkle texture: made on the device, level 0 loaded from the media file (second path).
    EXPECT_EQ(CallsOf("gfx_create_texture")[0].args, (std::vector<uint32_t>{kDevice, 32, 32, 1, 0, 7, 1, effect + 88}));
    EXPECT_EQ(paths, (std::vector<std::string>{"T:\\Media\\Fx\\spark.tga", "D:\\spark.tga"}));
    // args[3], the path, is skipped because it is a stack address; the texts are compared through
    // paths above. 0x5C00 is level 0 of the sparkle texture, 0x5B00 + 0x100.
    for (const auto& c : CallsOf("gfx_load_surface_from_file"))
        EXPECT_EQ((std::vector<uint32_t>{c.args[0], c.args[1], c.args[2], c.args[4], c.args[5], c.args[6], c.args[7]}),
                  (std::vector<uint32_t>{0x5C00, 0, 0, 0, 0xFFFFFFFF, 0, 0}));
    EXPECT_TRUE(CallsOf("d3d_resource_release").empty()) << "the level-0 surface stays referenced";

    // Counters: textures 4096 + 6 x 64 KB at +456 and +464, vertex buffers 160 at +468.
    EXPECT_EQ(ReadWords(context + 456, 5),
              (std::vector<uint32_t>{0x100000 + 4096 + 0x60000, 5, 0x200000 + 4096 + 0x60000, 0x300000 + 160, 6}));

    // Quad: from the image's three constants.
    const float quad[4][5] = {
        {kA, kA, 0, kB, kC1}, {kC1, kA, 0, kC1, kC1}, {kC1, kC1, 0, kC1, kB}, {kA, kC1, 0, kB, kB}};
    // Five floats make a 20-byte vertex: a position of three and a texture coordinate of two. They
    // are compared as bits, so no rounding is let through.
    for (uint32_t v = 0; v < 4; ++v)
        for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(ReadWords(quad_data + 20 * v + 4 * k, 1)[0], Bits(quad[v][k]));
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{80, 0x208, 0, 0, effect + 200}));
    EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[1], 0u);
    EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[2], 80u);

    // Filter constants of a 128 x 128 source.
    EXPECT_EQ(Word(108), Bits(kC1 / 128.0f));

    // Mesh: four 80-byte vertices, six indices, tangents over both.
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[1].args, (std::vector<uint32_t>{320, 8, 0, 0, effect + 12}));
    // The columns are x, y, u and v; u grows with x and v with y.
    const float mesh[4][4] = {{500, -500, 0, 0}, {1500, -500, 1, 0}, {1500, 500, 1, 1}, {500, 500, 0, 1}};
    for (uint32_t v = 0; v < 4; ++v) {
        const auto w = ReadWords(mesh_data + 80 * v, 20);
        // The first eleven words are x, y, 0, then 0, 0, 1, then three ones, then u and v. Word 11
        // is checked separately and words 12 to 19 are not compared.
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 11),
                  (std::vector<uint32_t>{Bits(mesh[v][0]), Bits(mesh[v][1]), 0, 0, 0, Bits(1.0f), Bits(1.0f),
                                         Bits(1.0f), Bits(1.0f), Bits(mesh[v][2]), Bits(mesh[v][3])}));
        EXPECT_EQ(w[11], tangent_before[v]) << "tangent words are the tangent routine's";
    }
    EXPECT_EQ(CallsOf("d3d_create_index_buffer")[0].args, (std::vector<uint32_t>{12, 0, 0x65, 0, effect + 16}));
    // Two 16-bit indices share each little-endian word, low half first: 0x00010000 is 0, 1, then
    // 0x00000002 is 2, 0 and 0x00030002 is 2, 3. The two triangles 0 1 2 and 0 2 3 share an edge.
    EXPECT_EQ(ReadWords(index_data, 3), (std::vector<uint32_t>{0x00010000, 0x00000002, 0x00030002}));
    EXPECT_EQ(CallsOf("render_build_tangent_space")[0].args, (std::vector<uint32_t>{0xB320, 4, index_header, 6}));
}

TEST_F(GlowCreateTest, AFailedQuadBufferEndsCreationWithItsResult) {
    quad_result = 0x8007000E;
    // Null pointers make an empty queue. Without this the record would still hold kPattern, which
    // creation would take for the address of old storage.
    WriteWords(effect + 188, {0, 0, 0});
    EXPECT_EQ(CallThiscall(kGlowCreate, effect), 0x8007000Eu);
    // The counter keeps its starting value, so the quad's bytes are added only once its buffer
    // exists.
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 0x300000u);
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
    EXPECT_TRUE(CallsOf("render_build_tangent_space").empty());
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer").size(), 1u);
    EXPECT_EQ(Word(108), kPattern) << "no filter constants";
}

// The emptied queue grows for its first entry; storage that cannot be had stops the program
// before the entry is written.
TEST_F(GlowCreateTest, QueueStorageThatCannotBeHadStopsCreation) {
    // The word at 0x2961a0 points to an object whose first word is its vtable. Slot 0 is replaced
    // by a two-argument routine that returns null, so the queue's first growth gets no storage.
    const uint32_t vtable = ReadWords(ReadWords(0x2961a0, 1)[0], 1)[0];
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(effect + 188, {0, 0, 0});
    // The call runs in a child process, so the stopped guest does not end the test run; the text
    // is matched against what the child prints.
    EXPECT_DEATH(CallThiscall(kGlowCreate, effect), "the sparkle queue's storage could not be allocated");
}

TEST_F(GlowCreateTest, TargetsMadeAfreshGiveZeroAndRestoreTheSavedTarget) {
    for (uint32_t i = 0; i < 12; ++i) SetWord(212 + 4 * i, 0);
    // These differ from kColour and kDepth, which the device fakes would report, so the final
    // checks show that the routine restores the handles in the record and does not ask the device
    // again.
    SetWord(204, 0xC0C0);
    SetWord(208, 0xD0D0);
    hooks[kSetRenderTarget] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        target = a[0];
        target_depth = a[1];
        return 0x5E7u;  // what the library leaves in eax, not the result
    };
    EXPECT_EQ(CallThiscall(kGlowTargets, effect), 0u);
    EXPECT_TRUE(CallsOf("d3d_resource_release").empty());
    EXPECT_EQ(CallsOf("d3d_clear").size(), 6u);
    EXPECT_EQ(target, 0xC0C0u);
    EXPECT_EQ(target_depth, 0xD0D0u);
    // Six targets of 128 x 128 x 4 bytes are 6 x 0x10000 = 0x60000, added to both texture
    // counters. The sparkle texture's 4096 is absent because only the targets are made here.
    EXPECT_EQ(ReadWords(context + 456, 4), (std::vector<uint32_t>{0x160000, 5, 0x260000, 0x300000}));
}

// A quad buffer made without a header is neither locked nor written; creation goes on.
TEST_F(GlowCreateTest, AQuadBufferWithoutAHeaderIsNotLocked) {
    hooks[kCreateVertexBuffer] = [](GuestContext*, const std::vector<uint32_t>& a) {
        WriteGuest<uint32_t>(a[4], a[0] == 80 ? 0u : 0xB320u);
        return 0u;
    };
    WriteWords(effect + 188, {0, 0, 0});
    CallThiscall(kGlowCreate, effect);
    const auto locks = CallsOf("d3d_vertex_buffer_lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].args[0], 0xB320u);
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 0x300000u + 160);
    // The numerator is the image constant that the fixture sets to 1.0625, so the word must hold
    // 1.0625 / 128 = 0.00830078125 and not 1 / 128.
    EXPECT_EQ(Word(108), Bits(kC1 / 128.0f));
    EXPECT_EQ(CallsOf("render_build_tangent_space").size(), 1u);
}

TEST_F(GlowCreateTest, TargetsAreReleasedFirstAndAFailureStopsAtItsTarget) {
    struct Case {
        int failing_texture;
        uint32_t failing_surface_texture, text;
        size_t made;
    };
    // Both cases fail at the third target: first its texture cannot be made, then texture 0x7003
    // is made but gives no surface. Two targets were cleared before that, hence made = 2.
    for (const Case& c : {Case{3, 0, kTextureFailedText, 2}, Case{0, 0x7003, kSurfaceFailedText, 2}}) {
        calls.clear();
        textures_made = 0;
        failing_texture = c.failing_texture;
        failing_surface_texture = c.failing_surface_texture;
        GiveTargets();
        SetWord(236 + 8, 0);  // S[2] absent: only present words are released
        SetWord(204, kColour);
        target = 0x1234;
        // The global receives the address of a text, not a copy, so it is compared with
        // kTextureFailedText or kSurfaceFailedText directly.
        WriteWords(kErrorText, {0});
        EXPECT_EQ(CallThiscall(kGlowTargets, effect), 0x80004005u);
        std::vector<uint32_t> released;
        for (const auto& r : CallsOf("d3d_resource_release")) released.push_back(r.args[0]);
        // Index by index, the surface goes before its texture. Index 2 has only 0x7002, as its
        // surface word was zeroed, which leaves eleven releases out of twelve words.
        EXPECT_EQ(released, (std::vector<uint32_t>{0x7100, 0x7000, 0x7101, 0x7001, 0x7002, 0x7103, 0x7003, 0x7104,
                                                   0x7004, 0x7105, 0x7005}));
        EXPECT_EQ(Global(kErrorText), c.text);
        EXPECT_EQ(CallsOf("d3d_clear").size(), c.made);
        EXPECT_NE(target, kColour) << "the saved target is not restored";
        // Two textures were made, yet the counter has not moved: it is raised only when the whole
        // set succeeds.
        EXPECT_EQ(ReadWords(context + 456, 1)[0], 0x100000u);
    }
}

TEST_F(GlowCreateTest, MediaLoadTriesThePrefixThenTheDriveRoot) {
    struct Case {
        std::vector<uint32_t> results;
        size_t loads;
        uint32_t eax;
    };
    const uint32_t name = AllocData(96);
    WriteText(name, "glow.png");
    // The sign of the result decides, not whether it is zero: 0x7FFF counts as success and ends
    // after one load. A negative result leads to the second path, whose result is returned even
    // when it is a failure too.
    for (const Case& c : {Case{{0, 0}, 1, 0}, Case{{0x7FFF, 0}, 1, 0x7FFF}, Case{{0x80004005u, 0x13}, 2, 0x13},
                          Case{{0x80004005u, 0x8000FFFFu}, 2, 0x8000FFFFu}}) {
        paths.clear();
        calls.clear();
        load_results = c.results;
        EXPECT_EQ(CallCdecl(kLoadFromMedia, {name}), c.eax);
        ASSERT_EQ(paths.size(), c.loads);
        EXPECT_EQ(paths[0], "T:\\Media\\Fx\\glow.png");
        if (c.loads == 2) EXPECT_EQ(paths[1], "D:\\glow.png");
        EXPECT_EQ(CallsOf("gfx_load_surface_from_file")[0].args[0], kSentinelEbx) << "the surface is ebx";
    }
    // A name too long for the 80-byte path is cut at its end, never written past it.
    std::string long_name(90, 'n');
    WriteText(name, long_name);
    paths.clear();
    load_results = {0x80004005u, 0x80004005u};
    CallCdecl(kLoadFromMedia, {name});
    // The prefix takes 12 characters, so 67 of the 90 fit: 12 + 67 + the terminator = 80. For the
    // drive root it is 3 + 76 + 1 = 80.
    EXPECT_EQ(paths[0], "T:\\Media\\Fx\\" + std::string(67, 'n'));
    EXPECT_EQ(paths[1], "D:\\" + std::string(76, 'n'));
}

}  // namespace TW_TEST_FILE_ID

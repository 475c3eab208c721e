// Device start-up and shut-down, the vertex-shader creators with their declarations, the
// shader deletion and the shader set.
#include <cstring>
#include <tuple>
#include <utility>

#include "engine/render_batches/render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Runs the device start-up, shut-down and shader routines on a context filled with a pattern, so a
// field that was not written can be told from one set to zero. The hooks play the library: they
// record declarations and creation parameters, hand out numbered handles, and fail on demand
// through the fixture's fields. Start-up runs the shader set among its steps, and other tests call
// the set and its creators alone. Handles depend on creation order, which is why the expected slot
// words follow the sequence in which the creators run.
constexpr uint32_t kPattern = 0xA5A5A5A5u;
constexpr uint32_t kCreateShader = 0x1b3ee0, kCreatePixelShader = 0x1b45e0, kCreateDirect3d = 0x1b29a0,
                   kDisplayModeQuery = 0x1b29e0, kCreateDevice = 0x1b2aa0, kCreateVertexBuffer = 0x1aee10;
constexpr uint32_t kDefaultName = 0x255c6c;
// The array holds a seventeenth byte, its terminator, but SetUp copies 16, and the text placed
// right after them would show up if the routine copied up to a terminator.
constexpr char kDefaultNameBytes[] = "Tw-Default-Dev16";  // 16 bytes, no terminator copied

struct Shader {
    std::vector<uint32_t> declaration;
    uint32_t program, slot_offset;
};

class StartupTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        WriteBytes(kDefaultName, kDefaultNameBytes, 16);
        WriteText(kDefaultName + 16, "past the default name");
        results[kCreateDirect3d] = 1;
        // Each shader creation stores a fresh handle, unless the n-th is to fail.
        hooks[kCreateShader] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The member context is read when the hook runs, not when it is installed, so it may
            // be assigned further down in SetUp.
            Shader s{{}, a[1], a[2] - context};
            // The end word 0xFFFFFFFF is kept in the record, so a missing end shows in the
            // comparison. Without one, reading stops after 41 words.
            for (uint32_t at = a[0];; at += 4) {
                s.declaration.push_back(ReadWords(at, 1)[0]);
                if (s.declaration.back() == 0xFFFFFFFF || s.declaration.size() > 40) break;
            }
            shaders.push_back(s);
            // The record is added before the check, so the failing creation counts too: with
            // failing_shader at 2 the second one is recorded, stores no handle and returns
            // failing_result. Zero never matches, as the count is at least 1 here.
            if (static_cast<int>(shaders.size()) == failing_shader) return failing_result;
            WriteWords(a[2], {0x5000u + static_cast<uint32_t>(shaders.size())});
            return 0u;
        };
        hooks[kCreatePixelShader] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The handle is stored even when the result is a failure; it comes from the program
            // address, so 0x29AB00 gives 0x6B00.
            WriteWords(a[1], {0x6000u + a[0] % 0x1000});
            return pixel_shader_result;
        };
        hooks[kCreateVertexBuffer] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[0] == 0x3800 && pool_fails) return 0x8007000Eu;
            if (a[0] == 112 && small_buffer_fails) return 0x8007000Eu;
            WriteWords(a[4], {a[0] == 112 ? 0xB112u : 0xB380u});
            return 0u;
        };
        hooks[kCreateDevice] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            parameters = ReadWords(a[4], 17);
            if (device_result == 0) WriteWords(a[5], {0xDE7});
            return device_result;
        };
        context = MakeContext();
        for (uint32_t i = 0; i < 696; i += 4) WriteWords(context + i, {kPattern});
    }
    uint32_t Word(uint32_t offset) { return ReadWords(context + offset, 1)[0]; }
    size_t IndexOf(const std::string& name) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name) return i;
        return calls.size();
    }

    uint32_t context = 0;
    std::vector<Shader> shaders;
    std::vector<uint32_t> parameters;
    int failing_shader = 0;
    uint32_t failing_result = 0x8007000E;  // what the failing_shader-th creation answers
    uint32_t pixel_shader_result = 0, device_result = 0;
    bool pool_fails = false, small_buffer_fails = false;
};

TEST_F(StartupTest, StartUpWithTheDefaultNameSetsEveryField) {
    WriteWords(kDynamicPool, {kPattern, kPattern, kPattern, kPattern});
    EXPECT_EQ(CallThiscall(kDeviceInit, context, {0, 0x0123ABCD, 0xFFFFFFFF, 7}), 0u);
    EXPECT_EQ(0, std::memcmp(GuestPtr(context + 44), kDefaultNameBytes, 16));
    // +60 is the word right after the 16 name bytes at +44; the pattern there shows that no
    // terminator was added.
    EXPECT_EQ(Word(60), kPattern);
    EXPECT_EQ(Word(0), 0x0123ABCDu);
    EXPECT_EQ(Word(4), 0xA5A5A500u);
    EXPECT_EQ(Word(20), 0u);
    EXPECT_EQ(Word(24), 5u);
    const uint32_t array = Word(28);
    // The entry count sits in the word before the array, so the block takes 5 * 88 + 4 = 444 bytes
    // and the entries start 4 bytes into it.
    EXPECT_EQ(ReadWords(array - 4, 1)[0], 5u);
    for (uint32_t e = 0; e < 5; ++e) EXPECT_EQ(ReadWords(array + 88 * e, 1)[0], 0u);
    EXPECT_EQ(Word(32), 1u);
    EXPECT_EQ(Word(36), 0xDE7u);
    EXPECT_EQ(Word(300), 0xB112u);
    EXPECT_EQ(ReadWords(context + 380, 3), (std::vector<uint32_t>{640, 480, 0}));
    // +396 holds 1 after the last arguments 0xFFFFFFFF and 7, and 0 after two zeros in the next
    // test, so it is a flag and not a copy of either.
    EXPECT_EQ(Word(396), 1u);
    EXPECT_EQ(ReadWords(context + 616, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}));
    // The words from +456 to +508 start at zero except two, which hold 0x4000 once the pool exists
    // and 0 when its creation fails. That fits the pool's 0x3800 bytes rounded up to a multiple of
    // 4096.
    for (uint32_t offset = 456; offset < 512; offset += 4)
        EXPECT_EQ(Word(offset), offset == 468 || offset == 496 ? 0x4000u : 0u) << offset;
    EXPECT_EQ(Word(512), kPattern);
    EXPECT_EQ(ReadWords(kDynamicPool, 4), (std::vector<uint32_t>{0xB380, 0, 0, 0}));

    std::vector<uint32_t> expected(17, 0);
    expected[0] = 640, expected[1] = 480, expected[2] = 6, expected[3] = 1, expected[5] = 1;
    expected[6] = 0x0123ABCD, expected[8] = 1, expected[9] = 0x2A;
    EXPECT_EQ(parameters, expected);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], (LibraryCall{"d3d_create_library_handle", {0}}));
    EXPECT_EQ(calls[1].name, "d3d_get_adapter_display_mode");
    EXPECT_EQ(calls[1].args[0], 0u);
    EXPECT_EQ(calls[2].args[0], 0u);
    EXPECT_EQ(calls[2].args[1], 1u);
    EXPECT_EQ(calls[2].args[2], 0x0123ABCDu);
    EXPECT_EQ(calls[2].args[3], 0x40u);
    EXPECT_EQ(calls[2].args[5], context + 36);
    EXPECT_EQ(calls[3].name, "d3d_set_cull_mode") << "the default state follows the device";
    // Then the shaders, the small buffer, the cache, the cube and the pool, in that order.
    EXPECT_LT(IndexOf("d3d_set_material"), IndexOf("d3d_create_vertex_shader"));
    EXPECT_LT(IndexOf("d3d_create_pixel_shader"), IndexOf("d3d_create_vertex_buffer"));
    const auto tail = std::vector<LibraryCall>(calls.end() - 4, calls.end());
    const uint32_t cache = Word(308);
    EXPECT_EQ(tail, (std::vector<LibraryCall>{{"d3d_create_vertex_buffer", {112, 8, 0x144, 0, context + 300}},
                                              {"render_resource_cache_construct", {}, cache},
                                              {"render_create_normalization_cube_map", {32}, context},
                                              {"d3d_create_vertex_buffer", {0x3800, 0x208, 0x144, 0, kDynamicPool}}}));
    EXPECT_EQ(heap_blocks.count(cache), 1u);
    EXPECT_EQ(heap_blocks[cache], 8u);
}

TEST_F(StartupTest, StartUpCopiesAGivenNameWithItsTerminator) {
    const uint32_t name = AllocData(64);
    // 22 characters and the terminator fill +44 to +66, so the word at +68 is the first one wholly
    // past the name.
    WriteText(name, "Tarnwick render device");
    EXPECT_EQ(CallThiscall(kDeviceInit, context, {name, 0x77, 0, 0}), 0u);
    EXPECT_EQ(ReadText(context + 44), "Tarnwick render device");
    EXPECT_EQ(ReadWords(context + 44 + 24, 1)[0], kPattern);  // the byte after the terminator was not written
    EXPECT_EQ(Word(396), 0u);
}

// The name field holds 256 bytes with the terminator: 255 characters fit, one more
// would run into the vertex buffer word at +300.
TEST_F(StartupTest, StartUpTakesANameThatFillsTheFieldAndStopsOnALongerOne) {
    const uint32_t name = AllocData(512);
    const std::string fits(255, 'n');
    WriteText(name, fits.c_str());
    EXPECT_EQ(CallThiscall(kDeviceInit, context, {name, 0x77, 0, 0}), 0u);
    EXPECT_EQ(ReadText(context + 44), fits);
    EXPECT_EQ(Word(300), 0xB112u);
    // 256 characters need 257 bytes, and the last would land on +300, since 44 + 256 = 300. The
    // death check runs the call in a child process, so this context is not changed by it.
    const std::string too_long(256, 'n');
    WriteText(name, too_long.c_str());
    EXPECT_DEATH(CallThiscall(kDeviceInit, context, {name, 0x77, 0, 0}), "the device name does not fit in 256 bytes");
}

// A refused entry array leaves +28 at 0; the rest of the start-up runs on.
TEST_F(StartupTest, StartUpGoesOnWithoutAnEntryArray) {
    // Two reads lead from the global to the allocator object and on to its vtable, whose first
    // slot the fake replaces. It refuses just the 444-byte request, so the later cache allocation
    // still works.
    const uint32_t vtable = ReadWords(ReadWords(0x2961a0, 1)[0], 1)[0];
    WriteWords(vtable, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                   return a[0] == 5 * 88 + 4 ? 0u : AllocData(a[0]);
               }))});
    EXPECT_EQ(CallThiscall(kDeviceInit, context, {0, 0x77, 0, 0}), 0u);
    EXPECT_EQ(Word(28), 0u);
    EXPECT_EQ(ReadWords(context + 20, 2), (std::vector<uint32_t>{0, 5}));
    EXPECT_NE(Word(308), 0u);
    EXPECT_EQ(calls.back(), (LibraryCall{"d3d_create_vertex_buffer", {0x3800, 0x208, 0x144, 0, kDynamicPool}}));
}

TEST_F(StartupTest, StartUpStopsWithEFailAtEachCheckedStep) {
    struct Row {
        const char* what;
        uint32_t address, result;
        const char* last_call;
    };
    const Row rows[] = {{"no Direct3D object", kCreateDirect3d, 0, "d3d_create_library_handle"},
                        {"no display mode", kDisplayModeQuery, 0x8876086C, "d3d_get_adapter_display_mode"},
                        {"no device", kCreateDevice, 0x88760868, "d3d_create_device"},
                        {"no small buffer", kCreateVertexBuffer, 0, "d3d_create_vertex_buffer"}};
    for (const Row& r : rows) {
        // The switches are all put back first, so a row fails at its own step and not at the one
        // the previous row chose.
        calls.clear();
        results[kCreateDirect3d] = 1;
        results[kDisplayModeQuery] = 0;
        device_result = 0;
        small_buffer_fails = false;
        if (r.address == kCreateDevice) device_result = r.result;
        else if (r.address == kCreateVertexBuffer) small_buffer_fails = true;
        else results[r.address] = r.result;
        // The cache is made after the small buffer, so the pattern left at +308 shows that the
        // start-up went no further.
        WriteWords(context + 308, {kPattern});
        EXPECT_EQ(CallThiscall(kDeviceInit, context, {0, 1, 0, 0}), kEFail) << r.what;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, r.last_call) << r.what;
        EXPECT_EQ(Word(308), kPattern) << r.what;
    }
    // Set although these start-ups failed, so a 1 here does not mean that a device exists.
    EXPECT_EQ(Word(32), 1u);
}

TEST_F(StartupTest, FailingShadersAndPoolDoNotFailTheStartUp) {
    // The second creation belongs to the first creator, so the shader set gives up there and no
    // pixel shader is made, while start-up carries on and returns 0.
    failing_shader = 2;
    pool_fails = true;
    EXPECT_EQ(CallThiscall(kDeviceInit, context, {0, 1, 0, 0}), 0u);
    EXPECT_EQ(Word(468), 0u);
    EXPECT_EQ(Word(496), 0u);
    EXPECT_TRUE(CallsOf("d3d_create_pixel_shader").empty());
}

// The declarations, programs and slots of every creator, the copied handles and the
// format code of layout 12.
TEST_F(StartupTest, ShaderSetCreatesEachLayoutsShaderFromItsDeclaration) {
    WriteWords(context + 584, {0x584, 0x588});
    EXPECT_EQ(CallThiscall(kShaderSet, context), 0u);
    const std::vector<uint32_t> d1 = {0x20000000, 0x40320000, 0x40220001, 0x20000001, 0x40320004, 0xFFFFFFFF};
    const std::vector<uint32_t> d2 = {0x20000000, 0x40320000, 0x40220001, 0x20000001, 0x40320004,
                                      0x20000004, 0x40320006, 0x40320007, 0x40320008, 0xFFFFFFFF};
    const std::vector<uint32_t> d3 = {0x20000000, 0x40320000, 0x40220001, 0xFFFFFFFF};
    const std::vector<uint32_t> d4 = {0x20000000, 0x40320000, 0x40220001, 0x20000001, 0x40320004,
                                      0x20000002, 0x40400003, 0x20000003, 0x40400002, 0xFFFFFFFF};
    // d5, d6 and d7 grow from d4 without its end word: d5 gains four words, d6 two, d7 both
    // groups. The end words go on last, because d7 is copied from d5 before that and must not hold
    // one in the middle.
    std::vector<uint32_t> d5(d4.begin(), d4.end() - 1), d6 = d5, d7;
    for (uint32_t t : {0x20000004u, 0x40320006u, 0x40320007u, 0x40320008u}) d5.push_back(t);
    d7.assign(d5.begin(), d5.end());
    for (uint32_t t : {0x20000005u, 0x40320005u}) d6.push_back(t), d7.push_back(t);
    d5.push_back(0xFFFFFFFF), d6.push_back(0xFFFFFFFF), d7.push_back(0xFFFFFFFF);
    const std::vector<uint32_t> d8 = {0x20000000, 0x40320000, 0x40320002, 0x40400003, 0x40220009, 0x4022000A, 0xFFFFFFFF};
    // Rows are in creation order, so row n, counted from 0, answers for handle 0x5001 + n. The
    // creator of layouts 3-9 comes first although its slots lie above those of layouts 0-2.
    const std::vector<std::tuple<std::vector<uint32_t>, uint32_t, uint32_t>> expected = {
        {d4, 0x298968, 540}, {d5, 0x298DC0, 552}, {d5, 0x299238, 560},  // layouts 3-9
        {d1, 0x298128, 528}, {d2, 0x2983E0, 532}, {d3, 0x298598, 536},  // layouts 0-2
        {d6, 0x299678, 568}, {d6, 0x299678, 568}, {d7, 0x299AC0, 572},  // layouts 10, 11
        {d8, 0x299F48, 580}};
    ASSERT_EQ(shaders.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shaders[i].declaration, std::get<0>(expected[i])) << i;
        EXPECT_EQ(shaders[i].program, std::get<1>(expected[i])) << i;
        EXPECT_EQ(shaders[i].slot_offset, std::get<2>(expected[i])) << i;
    }
    // One handle may fill several slots: 0x5001 from +540 is repeated at +544 and +548, 0x5002 at
    // +556 and 0x5003 at +564.
    EXPECT_EQ(ReadWords(context + 528, 14),
              (std::vector<uint32_t>{0x5004, 0x5005, 0x5006, 0x5001, 0x5001, 0x5001, 0x5002, 0x5002, 0x5003, 0x5003,
                                     0x5008, 0x5009, 0x102, 0x500A}));
    EXPECT_EQ(CallsOf("d3d_create_pixel_shader"),
              (std::vector<LibraryCall>{{"d3d_create_pixel_shader", {0x29AB00, context + 584}},
                                        {"d3d_create_pixel_shader", {0x29ABF0, context + 588}}}));
}

TEST_F(StartupTest, ShaderSetStopsAtAFailingCreatorButNotAtAPixelShader) {
    // The second creator (layouts 0-2) fails at its second shader.
    failing_shader = 5;
    WriteWords(context + 584, {0x584, 0x588});
    EXPECT_EQ(CallThiscall(kShaderSet, context), kEFail);
    EXPECT_EQ(shaders.size(), 5u);
    EXPECT_EQ(ReadWords(context + 528, 14),
              (std::vector<uint32_t>{0x5004, 0, 0, 0x5001, 0x5001, 0x5001, 0x5002, 0x5002, 0x5003, 0x5003, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(context + 584, 2), (std::vector<uint32_t>{0x584, 0x588}));
    EXPECT_TRUE(CallsOf("d3d_create_pixel_shader").empty());
    // Each creator returns its failing result and creates nothing after it.
    struct Row {
        uint32_t routine;
        int fail_at;
        size_t made;
    };
    // fail_at counts within one routine because the list is cleared first. Called alone, a creator
    // hands back the library's own 0x8007000E; the shader set turns a failure into E_FAIL.
    for (const Row& r : {Row{kShaders3to9, 1, 1}, Row{kShaders3to9, 3, 3}, Row{kShaders0to2, 3, 3},
                         Row{kShaders10to11, 2, 2}, Row{kShaderAux, 1, 1}}) {
        shaders.clear();
        failing_shader = r.fail_at;
        WriteWords(context + 576, {0x576});
        EXPECT_EQ(CallThiscall(r.routine, context), 0x8007000Eu) << std::hex << r.routine;
        EXPECT_EQ(shaders.size(), r.made);
        EXPECT_EQ(ReadWords(context + 576, 1)[0], 0x576u);
    }
    failing_shader = 0;
    pixel_shader_result = 0x8007000E;
    EXPECT_EQ(CallThiscall(kShaderSet, context), 0u);
}

// Only a negative library result stops a creator: a positive one is a success.
TEST_F(StartupTest, PositiveShaderResultsDoNotStopTheCreators) {
    // Creations 1 and 2 fall in the first creator, 4 in the second and 10 in the last. With
    // 0x7FFFFFFF, the largest positive signed value, the set still goes through all ten.
    for (int at : {1, 2, 4, 10}) {
        shaders.clear();
        calls.clear();
        failing_shader = at;
        failing_result = 0x7FFFFFFF;
        EXPECT_EQ(CallThiscall(kShaderSet, context), 0u) << at;
        EXPECT_EQ(shaders.size(), 10u) << at;
        EXPECT_EQ(CallsOf("d3d_create_pixel_shader").size(), 2u) << at;
    }
    // The creator whose last shader answers positively still returns 0.
    for (const auto& [routine, last] : {std::pair{kShaders3to9, 3}, std::pair{kShaders0to2, 3},
                                        std::pair{kShaders10to11, 3}, std::pair{kShaderAux, 1}}) {
        shaders.clear();
        failing_shader = last;
        EXPECT_EQ(CallThiscall(routine, context), 0u) << std::hex << routine;
    }
}

TEST_F(StartupTest, ReleasingShadersDeletesEachCreatedHandleOnce) {
    CallThiscall(kShaderSet, context);
    // An empty slot is skipped: 0x5006 is missing from the expected list. A handle that fills
    // several slots, such as 0x5001, is deleted once.
    WriteWords(context + 536, {0});
    calls.clear();
    CallThiscall(kReleaseShaders, context);
    std::vector<LibraryCall> expected;
    for (uint32_t h : {0x5004u, 0x5005u, 0x5001u, 0x5002u, 0x5003u, 0x5008u, 0x5009u})
        expected.push_back({"d3d_delete_vertex_shader", {h}});
    EXPECT_EQ(calls, expected);
    // The word is not cleared, so after a release a nonzero slot no longer stands for an existing
    // shader.
    EXPECT_EQ(ReadWords(context + 540, 1)[0], 0x5001u);
}

TEST_F(StartupTest, ShutDownReleasesWhatStartUpMade) {
    ASSERT_EQ(CallThiscall(kDeviceInit, context, {0, 1, 0, 0}), 0u);
    const uint32_t cache = Word(308), array = Word(28);
    // Two of the five entries are live. An entry can hold a handle at +32 and another at +84; one
    // of each is set, and 0xE2 in the third entry must not be released, since this count bounds
    // the walk.
    WriteWords(context + 20, {2});
    WriteWords(array + 32, {0xE0});
    WriteWords(array + 88 + 84, {0xE1});
    WriteWords(array + 2 * 88 + 32, {0xE2});  // past the live count
    WriteWords(context + 304, {0xC0BE});
    WriteWords(context + 512, {0x512});  // emptied with the cache before its own release step
    WriteWords(kCurrentContext, {context});
    calls.clear();
    allocator_calls.clear();
    CallThiscall(kDeviceShutdown, context);
    std::vector<LibraryCall> expected = {{"render_resource_cache_clear", {}, cache},
                                         {"d3d_resource_release", {0xE0}},
                                         {"d3d_resource_release", {0xE1}}};
    for (uint32_t h : {0x5004u, 0x5005u, 0x5006u, 0x5001u, 0x5002u, 0x5003u, 0x5008u, 0x5009u})
        expected.push_back({"d3d_delete_vertex_shader", {h}});
    for (LibraryCall c : std::vector<LibraryCall>{{"d3d_resource_release", {0xB112}},
                                                  {"d3d_device_release", {0xDE7}},
                                                  {"render_resource_cache_destroy", {}, cache},
                                                  {"d3d_resource_release", {0xC0BE}},
                                                  {"d3d_resource_release", {0xB380}}})
        expected.push_back(c);
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, cache);
    EXPECT_EQ(ReadWords(kCurrentContext, 1)[0], 0u);
    EXPECT_EQ(Word(304), 0u);
    EXPECT_EQ(ReadWords(kDynamicPool, 1)[0], 0u);
    EXPECT_EQ(Word(308), cache) << "left stale";
}

TEST_F(StartupTest, ShutDownLeavesAnotherContextsGlobalAndSkipsEmptyWords) {
    const uint32_t other = MakeContext();
    WriteWords(kCurrentContext, {other});
    WriteWords(kDynamicPool, {0});
    // SetUp left the pattern in these words, and a nonzero word would be taken for a handle, a
    // pointer or a count, so they have to be zeroed by hand.
    for (uint32_t offset : {20u, 36u, 300u, 304u, 308u, 512u}) WriteWords(context + offset, {0});
    for (uint32_t offset = 528; offset < 584; offset += 4) WriteWords(context + offset, {0});
    // The shut-down frees the record, so it has to come from the guest allocator and not from
    // AllocData.
    const uint32_t cache = CallCdecl(0x11000, {8});
    WriteWords(cache, {0, 0});  // an empty cache
    WriteWords(context + 308, {cache});
    CallThiscall(kDeviceShutdown, context);
    EXPECT_EQ(ReadWords(kCurrentContext, 1)[0], other);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_resource_cache_clear", {}, cache},
                                               {"render_resource_cache_destroy", {}, cache}}));
}

}  // namespace TW_TEST_FILE_ID

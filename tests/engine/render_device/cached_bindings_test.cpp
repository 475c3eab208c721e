// Cached bindings (render_set_vertex_shader, render_set_pixel_shader,
// render_set_stream_source, render_set_indices, render_set_texture_by_key,
// render_has_texture_key, render_forget_bindings) and the immediate screen quads.
#include <bit>
#include <random>

#include "engine/render_batches/render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Checks which calls the context's cached setters let through to the device and what they record.
// A test calls guest routines on the context, then compares the log and the context's words:
// buffers from +592, shader handles at +616 and +620, two sets of texture keys from +312, and send
// counters at +412 and +416. SetUp initialises and resets the context before it installs the cache
// record, and clears the log last so that set-up calls do not count. The screen quads pass their
// shaders through the same recorded handles.
class BindingTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        c = MakeContext();
        cache_record = AllocData(8);
        CallThiscall(kContextInit, c);
        CallThiscall(kResetState, c);
        WriteWords(c + 308, {cache_record});
        calls.clear();
    }
    uint32_t Word(uint32_t offset) { return ReadWords(c + offset, 1)[0]; }
    uint32_t c = 0, cache_record = 0;
};

TEST_F(BindingTest, ShadersAreSetOnlyWhenTheyChange) {
    struct Row {
        uint32_t routine, offset;
        const char* setter;
    };
    for (const Row& r : {Row{kSetVertexShader, 616, "d3d_set_vertex_shader"}, Row{kSetPixelShader, 620, "d3d_set_pixel_shader"}}) {
        calls.clear();
        // Zero is a handle like the others: the first 0 is sent and recorded, the second is
        // dropped. A dropped call still returns 0.
        for (uint32_t handle : {0x5A1u, 0x5A1u, 0u, 0u, 0x5A2u}) EXPECT_EQ(CallThiscall(r.routine, c, {handle}), 0u);
        EXPECT_EQ(calls, (std::vector<LibraryCall>{{r.setter, {0x5A1}}, {r.setter, {0}}, {r.setter, {0x5A2}}}));
        EXPECT_EQ(Word(r.offset), 0x5A2u);
    }
}

TEST_F(BindingTest, StreamsCompareOnlyTheBufferAndCountBindings) {
    WriteWords(c + 412, {0x400});
    EXPECT_EQ(CallThiscall(kSetStreamSource, c, {0, 0xB0, 20}), 0u);
    CallThiscall(kSetStreamSource, c, {0, 0xB0, 36});  // another stride alone sends nothing
    // The same buffer on another stream is sent, as stream n has its own word at +592 + 4 * n.
    CallThiscall(kSetStreamSource, c, {3, 0xB0, 12});
    CallThiscall(kSetStreamSource, c, {4, 0xB4, 36});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_stream_source", {0, 0xB0, 20}},
                                               {"d3d_set_stream_source", {3, 0xB0, 12}},
                                               {"d3d_set_stream_source", {4, 0xB4, 36}}}));
    // The counter started at 0x400 and gains 3: the dropped call with another stride is not
    // counted.
    EXPECT_EQ(Word(412), 0x403u);
    EXPECT_EQ(ReadWords(c + 592, 5), (std::vector<uint32_t>{0xB0, 0, 0, 0xB0, 0xB4}));
}

// Stream 5's word is the index buffer's word.
TEST_F(BindingTest, StreamFiveAndTheIndexBufferShareOneWord) {
    CallThiscall(kSetStreamSource, c, {5, 0xB5, 36});
    EXPECT_EQ(CallThiscall(kSetIndices, c, {0x1DC, 0}), 0u);
    CallThiscall(kSetIndices, c, {0x1DC, 7});  // the base index is not compared
    // The index buffer has overwritten 0xB5 in the word at +612, so this repeat of the first call
    // no longer matches and is sent again.
    CallThiscall(kSetStreamSource, c, {5, 0xB5, 36});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_stream_source", {5, 0xB5, 36}},
                                               {"d3d_set_indices", {0x1DC, 0}},
                                               {"d3d_set_stream_source", {5, 0xB5, 36}}}));
    EXPECT_EQ(Word(612), 0xB5u);
}

TEST_F(BindingTest, TextureByKeyBindsOnceAndRejectsMarkerValues) {
    WriteWords(c + 416, {0x900});
    // Values 10 and 11 sit on either side of the limit: 10 is refused, 11 is bound.
    CacheValue(cache_record, 0x50, 0x51, 10);
    CacheValue(cache_record, 0x60, 0x61, 11);
    CacheValue(cache_record, 0x70, 0x71, 5);
    // Marker values up to 10 are not textures.
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x50, 0x51, 0}), kEFail);
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x70, 0x71, 0}), kEFail);
    EXPECT_TRUE(CallsOf("d3d_set_texture").empty());
    // Stage n keeps its key in two words at +312 + 8 * n. A refusal leaves them at all ones, so a
    // key that failed is not taken for a bound one.
    EXPECT_EQ(ReadWords(c + 312 + 8, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x60, 0x61, 0}), 0u);
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x60, 0x61, 0x7E7E}), 0u);  // recorded: nothing sent
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {3, 0x80, 0x81, 0x7E7E}), 0u);  // a given texture
    EXPECT_EQ(CallsOf("d3d_set_texture"),
              (std::vector<LibraryCall>{{"d3d_set_texture", {1, 11}}, {"d3d_set_texture", {3, 0x7E7E}}}));
    EXPECT_EQ(ReadWords(c + 312 + 8, 2), (std::vector<uint32_t>{0x60, 0x61}));
    EXPECT_EQ(ReadWords(c + 312 + 24, 2), (std::vector<uint32_t>{0x80, 0x81}));
    // Only the two sends count; the refusals and the repeated key leave the counter alone.
    EXPECT_EQ(Word(416), 0x902u);
    // The key of a marker still counts as present.
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x70, 0x71}), 1u);
    // A key the cache lacks, and a given texture that is a marker, fail the same way.
    calls.clear();
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {2, 0xA0, 0xA1, 0}), kEFail);
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {2, 0xB0, 0xB1, 10}), kEFail);
    // Only the first call looks in the cache: a texture that is given, even a marker, is judged
    // without a lookup.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_resource_cache_find", {0xA0, 0xA1}, cache_record}}));
    EXPECT_EQ(ReadWords(c + 312 + 16, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(Word(416), 0x902u);
}

// A key that differs from the recorded one in either word alone is another key.
TEST_F(BindingTest, AKeyDifferingInOneWordIsAnotherKey) {
    CallThiscall(kSetTextureByKey, c, {1, 0x60, 0x61, 0x7E60});
    calls.clear();
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x60, 0x62, 0x7E62}), 0u);
    // The call before changed the second word alone and this one changes the first alone, so
    // comparing just one of the words would drop a send.
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {1, 0x63, 0x62, 0x7E63}), 0u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_texture", {1, 0x7E62}}, {"d3d_set_texture", {1, 0x7E63}}}));
    EXPECT_EQ(ReadWords(c + 312 + 8, 2), (std::vector<uint32_t>{0x63, 0x62}));
    calls.clear();
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x64, 0x62}), 0u);
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x63, 0x65}), 0u);
    EXPECT_EQ(CallsOf("render_resource_cache_find").size(), 2u) << "neither is a stage's key";
}

TEST_F(BindingTest, TextureByKeyUnderTheLockUnbindsTheStageAndKeepsItsKey) {
    CallThiscall(kSetTextureByKey, c, {2, 0x90, 0x91, 0x7E90});
    calls.clear();
    // In little-endian order this sets the byte at +5 and leaves the one at +4 zero. The call then
    // returns 0 but sends texture 0 for the stage instead of 0x7EA0.
    WriteWords(c + 4, {0x0100});
    EXPECT_EQ(CallThiscall(kSetTextureByKey, c, {2, 0xA0, 0xA1, 0x7EA0}), 0u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_texture", {2, 0}}}));
    EXPECT_EQ(ReadWords(c + 312 + 16, 2), (std::vector<uint32_t>{0x90, 0x91}));
}

TEST_F(BindingTest, HasTextureKeyLooksAtTheStagesThenTheCache) {
    CallThiscall(kSetTextureByKey, c, {3, 0x33, 0x34, 0x7E33});
    calls.clear();
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x33, 0x34}), 1u);
    EXPECT_TRUE(calls.empty()) << "a stage's key needs no lookup";
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x33, 0x35}), 0u);
    // A key of the other set (+344) is not a stage texture key.
    WriteWords(c + 344, {0x44, 0x45});
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x44, 0x45}), 0u);
    CacheValue(cache_record, 0x44, 0x45, 1);
    EXPECT_EQ(CallThiscall(kHasTextureKey, c, {0x44, 0x45}), 1u);
}

TEST_F(BindingTest, ForgettingBindingsClearsTheFlagsAndBothKeySets) {
    CallThiscall(kSetTextureByKey, c, {0, 0x10, 0x11, 0x7E10});
    CallThiscall(kBindByKey, c, {0, 0x10, 0x11, 0x7E10});
    calls.clear();
    // 0x100 is the two-sided bit, which has to go; 0x80000000 has to outlast the call.
    WriteWords(c + 624, {0x80000100, 0});  // two-sided
    const uint32_t past_keys = Word(376);
    CallThiscall(kForgetBindings, c);
    // The empty pair applied: culling back on, nothing else changed.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_cull_mode", {0x900}}}));
    EXPECT_EQ(ReadWords(c + 624, 2), (std::vector<uint32_t>{0x80000000, 0}));
    // Sixteen words: four stages of two words in the set at +312 and four in the set at +344.
    for (uint32_t offset = 312; offset < 376; offset += 4) EXPECT_EQ(Word(offset), 0xFFFFFFFFu) << offset;
    EXPECT_EQ(Word(376), past_keys);   // the word after the keys is left alone
    calls.clear();
    CallThiscall(kSetTextureByKey, c, {0, 0x10, 0x11, 0x7E10});
    CallThiscall(kBindByKey, c, {0, 0x10, 0x11, 0x7E10});
    // One send from each routine: with the keys forgotten, bindings that matched before go to the
    // device again.
    EXPECT_EQ(calls.size(), 2u);
}

// ---- screen quads ----

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// Adds as single floats and hands back the bits, so corners are compared exactly instead of within
// a tolerance.
uint32_t Sum(uint32_t a, uint32_t b) { return Bits(std::bit_cast<float>(a) + std::bit_cast<float>(b)); }

TEST_F(BindingTest, QuadsWithTheFrameClosedFailAndSendNothing) {
    // Neither value is one that a tile would record, so a shader set ahead of the frame check
    // would show here.
    WriteWords(c + 616, {0x616, 0x620});
    WriteGuestU8(c + 4, 0);   // the frame closed, as the frame's end leaves it
    EXPECT_EQ(CallThiscall(kDrawTile, c, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kEFail);
    EXPECT_EQ(CallThiscall(kDrawQuad, c, {AllocData(32), AllocData(32), 0}), kEFail);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(c + 616, 2), (std::vector<uint32_t>{0x616, 0x620}));
}

TEST_F(BindingTest, TilesSendFourVerticesWithSingleSums) {
    std::mt19937 rng(0x116);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    WriteWords(c + 4, {1});
    // A recorded handle other than 0 makes round 0 send the pixel shader; from round 1 on both
    // handles match and are dropped.
    WriteWords(c + 620, {0x9C});
    for (int round = 0; round < 200; ++round) {
        uint32_t x = Bits(d(rng)), y = Bits(d(rng)), w = Bits(d(rng)), h = Bits(d(rng));
        if (round == 1) w = 0, h = Bits(-0.0f);  // an empty tile still has four vertices
        const uint32_t u = Bits(d(rng)), v = Bits(d(rng)), us = Bits(d(rng)), vs = Bits(d(rng));
        const uint32_t colour = rng();
        calls.clear();
        // The fifth argument is random and has no place in the expected calls, so the test fails
        // if it reaches the device.
        EXPECT_EQ(CallThiscall(kDrawTile, c, {x, y, w, h, static_cast<uint32_t>(rng()), u, v, us, vs, colour}), 0u);
        std::vector<LibraryCall> expected;
        if (round == 0) expected = {{"d3d_set_vertex_shader", {0x144}}, {"d3d_set_pixel_shader", {0}}};
        expected.push_back({"d3d_begin", {7}});
        expected.push_back({"d3d_set_vertex_data_color", {3, colour}});
        // The corners go round the tile. With x = 10, y = 20, w = 4 and h = 2 they are (10, 20),
        // (10, 22), (14, 22) and (14, 20).
        const uint32_t corners[4][4] = {{u, v, x, y},
                                        {u, Sum(v, vs), x, Sum(y, h)},
                                        {Sum(u, us), Sum(v, vs), Sum(x, w), Sum(y, h)},
                                        {Sum(u, us), v, Sum(x, w), y}};
        for (const auto& k : corners) {
            expected.push_back({"d3d_set_vertex_data_2f", {9, k[0], k[1]}});
            // The position comes after the coordinates of its corner, with 0.5 and 1 as its last
            // two floats.
            expected.push_back({"d3d_set_vertex_data_4f", {0xFFFFFFFF, k[2], k[3], 0x3F000000, 0x3F800000}});
        }
        expected.push_back({"d3d_end", {}});
        ASSERT_EQ(calls, expected) << round;
    }
    EXPECT_EQ(ReadWords(c + 616, 2), (std::vector<uint32_t>{0x144, 0}));
}

TEST_F(BindingTest, QuadsSendTheirCornersInOrder) {
    WriteWords(c + 4, {1});
    // Both handles already match what a quad needs, so no shader call is expected ahead of the
    // begin.
    WriteWords(c + 616, {0x144, 0});
    const uint32_t corners = AllocData(32), coords = AllocData(32);
    for (uint32_t i = 0; i < 8; ++i) {
        WriteWords(corners + 4 * i, {Bits(10.5f * (i + 1))});
        WriteWords(coords + 4 * i, {Bits(-0.125f * (i + 3))});
    }
    EXPECT_EQ(CallThiscall(kDrawQuad, c, {corners, coords, 0x80FF40C0}), 0u);
    std::vector<LibraryCall> expected = {{"d3d_begin", {7}}, {"d3d_set_vertex_data_color", {3, 0x80FF40C0}}};
    for (uint32_t i = 0; i < 4; ++i) {
        expected.push_back({"d3d_set_vertex_data_2f", ReadWords(coords + 8 * i, 2)});
        // Guest memory holds the coordinates as a bare pair, so the leading argument 9 is put in
        // front of them here.
        expected.back().args.insert(expected.back().args.begin(), 9);
        auto xy = ReadWords(corners + 8 * i, 2);
        expected.push_back({"d3d_set_vertex_data_4f", {0xFFFFFFFF, xy[0], xy[1], 0x3F000000, 0x3F800000}});
    }
    expected.push_back({"d3d_end", {}});
    EXPECT_EQ(calls, expected);
}

}  // namespace TW_TEST_FILE_ID

// The render context: initial fields, the return to the initial bindings, the release of
// cached resources, the display mode and its jump table, the frame bracket, the view and
// projection, the cache lookup, key binding; and the default render state.
#include <cmath>
#include <random>

#include "engine/render_batches/render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

constexpr uint32_t kPattern = 0xA5A5A5A5u;

class RenderContextTest : public RenderDeviceTest {
protected:
    // A patterned context with patterned margins on both sides.
    static constexpr uint32_t kMargin = 16;
    uint32_t PatternContext() {
        const uint32_t block = AllocData(696 + 2 * kMargin);
        for (uint32_t i = 0; i < 696 + 2 * kMargin; i += 4) WriteWords(block + i, {kPattern});
        return block + kMargin;
    }
    void ExpectMarginsKept(uint32_t c) {
        EXPECT_EQ(ReadWords(c - kMargin, kMargin / 4), std::vector<uint32_t>(kMargin / 4, kPattern));
        EXPECT_EQ(ReadWords(c + 696, kMargin / 4), std::vector<uint32_t>(kMargin / 4, kPattern));
    }
    uint32_t Word(uint32_t c, uint32_t offset) { return ReadWords(c + offset, 1)[0]; }
};

TEST_F(RenderContextTest, InitWritesItsFieldsAndLeavesTheRest) {
    const uint32_t c = PatternContext();
    EXPECT_EQ(CallThiscall(kContextInit, c), c);
    for (uint32_t offset : {8u, 12u, 16u, 20u, 32u, 36u, 304u, 308u, 512u, 592u, 596u, 600u, 604u})
        EXPECT_EQ(Word(c, offset), 0u) << offset;
    EXPECT_EQ(Word(c, 392), 3u);
    EXPECT_EQ(Word(c, 396), 0xFFFFFFFFu);
    EXPECT_EQ(Word(c, 4), 0xA5A500A5u);  // only the lock byte +5 of this word
    for (uint32_t offset : {0u, 24u, 28u, 40u, 300u, 312u, 344u, 380u, 608u, 612u, 616u, 620u, 624u, 632u})
        EXPECT_EQ(Word(c, offset), kPattern) << offset;
    ExpectMarginsKept(c);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RenderContextTest, ResetStateUnbindsStagesForgetsBindingsThenClearsTheBlendWords) {
    const uint32_t c = PatternContext();
    uint32_t blend_during_reset = 0;
    hooks[0x1af0e0] = [&](GuestContext*, const std::vector<uint32_t>&) {
        blend_during_reset = Word(c, 624);
        return 0u;
    };
    CallThiscall(kResetState, c);
    ASSERT_GE(calls.size(), 5u);
    for (uint32_t stage = 0; stage < 4; ++stage) EXPECT_EQ(calls[stage], (LibraryCall{"d3d_set_texture", {stage, 0}}));
    EXPECT_EQ(calls[4].name, "d3d_set_cull_mode");  // the default state follows
    EXPECT_EQ(CallsOf("d3d_set_material").size(), 1u);
    EXPECT_EQ(blend_during_reset, kPattern) << "the blend words are cleared after the state reset";
    for (uint32_t offset = 312; offset < 376; offset += 4) EXPECT_EQ(Word(c, offset), 0xFFFFFFFFu) << offset;
    for (uint32_t offset : {592u, 596u, 600u, 604u, 624u, 628u}) EXPECT_EQ(Word(c, offset), 0u) << offset;
    EXPECT_EQ(Word(c, 616), 0xFFFFFFFFu);
    EXPECT_EQ(Word(c, 620), 0xFFFFFFFFu);
    EXPECT_EQ(Word(c, 608), kPattern);
    EXPECT_EQ(Word(c, 612), kPattern);
    ExpectMarginsKept(c);
}

// The default state: setters and pairs in order, the shadow words, the material; and the
// words that setters read are written before them.
TEST_F(RenderContextTest, StateResetSendsTheDefaultsInOrderAndTwiceAlike) {
    constexpr uint32_t kDirty = 0x1bd430;
    WriteWords(kDirty, {0x40000001});
    WriteWords(0x1bd7a8, {0xDEAD});
    WriteWords(0x1bd738, {0xBEEF});
    uint32_t depth_word_at_z = 0, dirty_at_z = 0, write_word_at_stencil = 0;
    std::vector<uint32_t> material;
    hooks[0x1b1f70] = [&](GuestContext*, const std::vector<uint32_t>&) {
        depth_word_at_z = ReadWords(0x1bd7a8, 1)[0];
        dirty_at_z = ReadWords(kDirty, 1)[0];
        return 0u;
    };
    hooks[0x1b2010] = [&](GuestContext*, const std::vector<uint32_t>&) {
        write_word_at_stencil = ReadWords(0x1bd738, 1)[0];
        return 0u;
    };
    hooks[0x1af0e0] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        material = ReadWords(a[0], 17);
        return 0u;
    };
    // Every shadow word the reset writes starts out distinct, so a dropped store of 0 shows.
    for (uint32_t a : {0x1bd74cu, 0x1bd474u, 0x1bd484u, 0x1bd7f4u, 0x1bd7f0u, 0x1bd444u, 0x1bd4c4u, 0x1bd4f8u,
                       0x1bd7ecu})
        WriteWords(a, {0xC0DE0000u | (a & 0xFFFF)});
    ctx.ecx = 0xEC0EC0;  // not read
    CallStdcall(kStateReset);
    const std::vector<LibraryCall> expected = {
        {"d3d_set_cull_mode", {0x900}},
        {"d3d_set_z_enable", {1}},
        {"put2", {0x4035C, 0}},
        {"d3d_set_stencil_enable", {1}},
        {"put2", {0x40364, 0x207}},
        {"put2", {0x40360, 0xFF}},
        {"put2", {0x40378, 0}},
        {"put2", {0x40340, 0x7F}},
        {"put2", {0x4033C, 0x204}},
        {"d3d_set_texcoord_index", {0, 0}},
        {"d3d_set_texcoord_index", {1, 1}},
        {"d3d_set_material", {calls.size() > 11 ? calls[11].args[0] : 0}},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(depth_word_at_z, 0u);
    EXPECT_EQ(dirty_at_z, 0x40001201u);
    EXPECT_EQ(write_word_at_stencil, 0u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x40001B03u);
    constexpr uint32_t kOne = 0x3F800000;
    EXPECT_EQ(material, (std::vector<uint32_t>{kOne, kOne, kOne, kOne, kOne, kOne, kOne, kOne, 0, 0, 0, kOne, 0, 0, 0,
                                               kOne, 0}));
    const std::pair<uint32_t, uint32_t> shadows[] = {
        {0x1bd738, 0},     {0x1bd750, 0x207}, {0x1bd75c, 0xFF}, {0x1bd74c, 0},   {0x1bd72c, 0x7F}, {0x1bd720, 0x204},
        {0x1bd444, 2},     {0x1bd448, 2},     {0x1bd44c, 2},    {0x1bd4c4, 2},   {0x1bd4c8, 2},    {0x1bd4cc, 2},
        {0x1bd468, 4},     {0x1bd470, 2},     {0x1bd474, 0},    {0x1bd478, 4},   {0x1bd480, 2},    {0x1bd484, 0},
        {0x1bd4f8, 1},     {0x1bd7ec, 1},     {0x1bd7e0, 0x42000000}, {0x1bd7f4, 0}, {0x1bd7f8, kOne}, {0x1bd7f0, 0}};
    for (auto [address, value] : shadows) EXPECT_EQ(ReadWords(address, 1)[0], value) << std::hex << address;

    const auto first = calls;
    const auto words = ReadWords(0x1bd430, 0x110);
    calls.clear();
    CallStdcall(kStateReset);
    EXPECT_EQ(calls, first);
    EXPECT_EQ(ReadWords(0x1bd430, 0x110), words);
}

// A cache laid out as its owner builds it: 1,009 buckets of {lo, hi, next, value}, empty
// ones {-1, -1, 0, 0}, further nodes chained through +8.
TEST_F(RenderContextTest, ReleaseCachedReleasesLibraryResourcesOverEveryBucketAndChain) {
    const uint32_t c = MakeContext();
    const uint32_t cache = AllocData(8), buckets = AllocData(1009 * 16);
    WriteWords(cache, {1009, buckets});
    for (uint32_t b = 0; b < 1009; ++b) WriteWords(buckets + 16 * b, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0});
    auto resource = [&](uint32_t common) {
        uint32_t r = AllocData(16);
        WriteWords(r, {common});
        return r;
    };
    const uint32_t first = resource(0x01000001), chained = resource(0x01080002), last = resource(0x01000000);
    const uint32_t foreign = resource(0x00FFFFFF);  // not created by the library
    const uint32_t node1 = AllocData(16), node2 = AllocData(16);
    WriteWords(buckets, {1, 2, 0, first});
    WriteWords(buckets + 16 * 500, {3, 4, node1, 10});  // a marker, never read as a resource
    const auto low_page = ReadWords(8, 2);
    WriteBytes(10, "\0\0\0\x01\x01", 5);               // 10 and 11 read as the library's
    WriteWords(buckets + 16 * 700, {11, 12, 0, 11});   // the first value that is a resource
    WriteWords(node1, {5, 6, node2, foreign});
    WriteWords(node2, {7, 8, 0, chained});
    WriteWords(buckets + 16 * 1008, {9, 10, 0, last});
    WriteWords(c + 308, {cache});
    WriteWords(c + 512, {0x5A5A});
    CallThiscall(kReleaseCached, c);
    const std::vector<LibraryCall> expected = {{"d3d_resource_release", {first}},
                                               {"d3d_resource_release", {chained}},
                                               {"d3d_resource_release", {11}},
                                               {"d3d_resource_release", {last}},
                                               {"render_resource_cache_clear", {}, cache}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ReadWords(c + 512, 1)[0], 0u);
    WriteWords(8, {low_page[0], low_page[1]});
}

// The jump table in the fixture maps the selectors in another order than the game's, so a
// mapping compiled in fails.
TEST_F(RenderContextTest, DisplayModeFollowsTheJumpTableAndResetsOncePerChange) {
    WriteWords(0x11ef78, {0x11EF34, 0x11EF16, 0x11EF2A, 0x11EF20});
    const uint32_t c = MakeContext();
    std::vector<std::vector<uint32_t>> records;
    hooks[0x1af410] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        records.push_back(ReadWords(a[0], 17));
        return 0u;
    };
    struct Row {
        uint32_t width, height, windowed, selector, multisample;
    };
    const Row rows[] = {{640, 480, 0, 1, 0x2012}, {800, 600, 0, 2, 0x1121}, {800, 600, 0, 3, 0x2021},
                        {800, 600, 0, 4, 0x1021}, {800, 600, 0, 0, 0},      {800, 600, 0, 5, 0},
                        {1024, 768, 0xABCD0001, 4, 0}};
    for (const Row& r : rows) {
        records.clear();
        CallThiscall(kSetDisplayMode, c, {r.width, r.height, r.windowed, r.selector});
        ASSERT_EQ(records.size(), 1u) << r.selector;
        const bool windowed = (r.windowed & 0xFF) != 0;
        std::vector<uint32_t> expected(17, 0);
        if (!windowed) expected[0] = r.width, expected[1] = r.height, expected[2] = 6, expected[3] = 1;
        expected[4] = r.multisample;
        expected[5] = 1;
        expected[7] = r.windowed & 0xFF;
        expected[8] = 1;
        expected[9] = 42;
        expected[12] = 0x80000000u;
        EXPECT_EQ(records[0], expected) << r.selector;
        EXPECT_EQ(ReadWords(c + 380, 3), (std::vector<uint32_t>{r.width, r.height, r.selector}));
    }
    // The same width, height and selector: only the windowed byte differs, nothing is sent.
    records.clear();
    CallThiscall(kSetDisplayMode, c, {1024, 768, 0, 4});
    EXPECT_TRUE(records.empty());
    // Any one of the three compared values changes: one reset each.
    CallThiscall(kSetDisplayMode, c, {1025, 768, 0, 4});
    CallThiscall(kSetDisplayMode, c, {1025, 769, 0, 4});
    CallThiscall(kSetDisplayMode, c, {1025, 769, 0, 3});
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(RenderContextTest, FrameOpensWithAClearAndClosesWithOrWithoutPresenting) {
    const uint32_t c = MakeContext();
    WriteWords(c + 4, {0xC3C3C300});
    CallThiscall(kFrameBegin, c);
    EXPECT_EQ(ReadWords(c + 4, 1)[0], 0xC3C3C301u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_clear", {0, 0, 0xF3, 0, 0x3F800000, 0}}}));
    calls.clear();
    CallThiscall(kFrameEnd, c, {0});
    EXPECT_EQ(ReadWords(c + 4, 1)[0], 0xC3C3C300u);
    EXPECT_TRUE(calls.empty());
    WriteWords(c + 4, {0xC3C3C301});
    CallThiscall(kFrameEnd, c, {0x100});
    EXPECT_EQ(ReadWords(c + 4, 1)[0], 0xC3C3C300u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_present", {0}}}));
}

// The product is formed as view x projection and stored transposed: word +632 + 16j + 4i
// holds element (i, j). The reference is the product in double precision.
TEST_F(RenderContextTest, ViewProjectionStoresTheTransposedProduct) {
    std::mt19937 rng(79);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    const uint32_t c = MakeContext(), view = AllocData(64), projection = AllocData(64);
    for (int round = 0; round < 50; ++round) {
        float v[16], p[16];
        for (int i = 0; i < 16; ++i) v[i] = d(rng), p[i] = d(rng);
        WriteBytes(view, v, 64);
        WriteBytes(projection, p, 64);
        calls.clear();
        CallThiscall(kSetViewProjection, c, {view, projection});
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0], (LibraryCall{"d3d_set_transform", {0, view}}));
        EXPECT_EQ(calls[1], (LibraryCall{"d3d_set_transform", {1, projection}}));
        EXPECT_EQ(calls[2].args[1], view);
        EXPECT_EQ(calls[2].args[2], projection);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadGuest<float>(c + 8 + 4 * k), v[12 + k]);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += double{v[4 * i + k]} * p[4 * k + j];
                EXPECT_NEAR(ReadGuest<float>(c + 632 + 16 * j + 4 * i), s, 1e-4) << i << "," << j;
            }
    }
}

TEST_F(RenderContextTest, CacheLookupAsksTheContextsCache) {
    const uint32_t c = MakeContext(), cache = AllocData(8);
    WriteWords(c + 308, {cache});
    CacheValue(cache, 0x1234, 0x5678, 0x7E57);
    EXPECT_EQ(CallThiscall(kCacheLookup, c, {0x1234, 0x5678}), 0x7E57u);
    EXPECT_EQ(CallThiscall(kCacheLookup, c, {0x1234, 0x5679}), 0u);
}

TEST_F(RenderContextTest, BindByKeySendsEachKeyOnceUntilReset) {
    const uint32_t c = MakeContext(), cache = AllocData(8);
    CallThiscall(kContextInit, c);
    WriteWords(c + 308, {cache});
    CallThiscall(kResetState, c);
    calls.clear();
    CacheValue(cache, 0xAA, 0xBB, 0xCAC4ED);
    // Given texture, then the same key again: one binding.
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0x11, 0x22, 0x7E0001}), 0u);
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0x11, 0x22, 0x7E0002}), 0u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_palette", {2, 0x7E0001}}}));
    EXPECT_EQ(ReadWords(c + 344 + 16, 2), (std::vector<uint32_t>{0x11, 0x22}));
    // Another key; the texture comes from the cache.
    calls.clear();
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0xAA, 0xBB, 0}), 0u);
    EXPECT_EQ(CallsOf("d3d_set_palette"), (std::vector<LibraryCall>{{"d3d_set_palette", {2, 0xCAC4ED}}}));
    // A key that differs only in its high word, neither given nor cached: E_FAIL, nothing
    // bound, the recorded key kept.
    calls.clear();
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0xAA, 0xBC, 0}), kEFail);
    EXPECT_TRUE(CallsOf("d3d_set_palette").empty());
    EXPECT_EQ(ReadWords(c + 344 + 16, 2), (std::vector<uint32_t>{0xAA, 0xBB}));
    // A key that differs only in its low word is another key.
    calls.clear();
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0xAB, 0xBB, 0x7E0004}), 0u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_palette", {2, 0x7E0004}}}));
    EXPECT_EQ(ReadWords(c + 344 + 16, 2), (std::vector<uint32_t>{0xAB, 0xBB}));
    // After a reset of the context state the same key is sent again.
    CallThiscall(kResetState, c);
    calls.clear();
    EXPECT_EQ(CallThiscall(kBindByKey, c, {2, 0xAA, 0xBB, 0}), 0u);
    EXPECT_EQ(CallsOf("d3d_set_palette").size(), 1u);
}

TEST_F(RenderContextTest, BindByKeyUnderTheLockBindsAndRecordsNothing) {
    const uint32_t c = MakeContext();
    CallThiscall(kContextInit, c);
    CallThiscall(kResetState, c);
    calls.clear();
    WriteWords(c + 4, {0x0100});
    EXPECT_EQ(CallThiscall(kBindByKey, c, {1, 0x31, 0x32, 0x7E0003}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(c + 344 + 8, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    WriteWords(c + 4, {0});
    EXPECT_EQ(CallThiscall(kBindByKey, c, {1, 0x31, 0x32, 0x7E0003}), 0u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_set_palette", {1, 0x7E0003}}}));
}

}  // namespace TW_TEST_FILE_ID

// Keyed cube textures: creation with its page-rounded count, face uploads by source kind,
// and release by key (render_create_cube_texture, render_upload_cube_face,
// render_release_by_key).
#include <algorithm>

#include "texture_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Runs the three keyed cube-texture routines on a guest context whose library calls are replaced
// by fakes, then checks the logged calls, the counters and the locked pixels. SetUp prepares the
// state the tests share: the jump-table words, a cache record linked at +308, counter seeds at
// +456 and the hooks. Erasing a hook makes its library call succeed without storing a handle. The
// log grows from call to call, so a test clears it before reading entries by index.
constexpr uint32_t kRelease = 0x11fd90, kCreateCube = 0x11fde0, kUploadFace = 0x11fe80;
constexpr uint32_t kCreate = 0x1aefa0, kFaceSurface = 0x1b0d90, kLock = 0x1b0ee0;
constexpr uint32_t kCube = 0xC0BE0, kSurface = 0x5F5F0;

// The nine kinds as the image's table names them (a permutation with repeats).
const uint32_t kKindTargets[9] = {0x11FF9C, 0x11FFCA, 0x11FF16, 0x11FFF0, 0x11FF44,
                                  0x11FF6E, 0x11FFCA, 0x11FF16, 0x11FFF0};

class CubeTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        // The upload routine picks its branch through these words in guest memory, so they must be
        // there before the first upload; kind 4 reads 0x11FFFC + 16 and lands on 0x11FF44.
        for (uint32_t k = 0; k < 9; ++k) WriteWords(0x11FFFC + 4 * k, {kKindTargets[k]});
        WriteWideText(0x255BD8, u"cube failed");
        c = MakeContext();
        cache_record = AllocData(8);
        WriteWords(c + 308, {cache_record});
        // Three different seeds tell the words apart: creation raises the first two and must leave
        // the third alone.
        WriteWords(c + 456, {0x1110000, 0x2220000, 0x3330000});
        hooks[kCreate] = Stores(5, kCube);
        hooks[kFaceSurface] = Stores(3, kSurface);
        bits = AllocData(4096);
        // The bits address goes in the second word of the locked rectangle; a fill that stepped
        // rows by the pitch of 0x999 would miss the 60 consecutive words checked later.
        hooks[kLock] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[1], 0x999);  // a pitch the fill does not use
            WriteGuest<uint32_t>(a[1] + 4, bits);
            return 0u;
        };
    }
    // Fixes the high key word at 0xC1 and the face at 4; callers vary the low key word, the kind,
    // the size and the source address.
    uint32_t Face(uint32_t lo, uint32_t kind, uint32_t w, uint32_t h, uint32_t data) {
        return CallThiscall(kUploadFace, c, {lo, 0xC1, 4, kind, w, h, data, 0x0DD, 0x0EE});
    }
    uint32_t c = 0, cache_record = 0, bits = 0;
};

TEST_F(CubeTest, CreationCountsWholePagesOnBothCountersAndCaches) {
    struct Row {
        uint32_t edge, pages;
    };
    // The sizes wrap in 32 bits; a negative one rounds as a signed division.
    uint32_t expected456 = 0x1110000, expected460 = 0x2220000;
    // The rows fit edge * edge * 6 rounded up to 4096: edge 26 gives 4056 and so 4096, edge 27
    // gives 4374 and so 8192. Edge 0x8000 wraps to 0x80000000; adding 4095 and dividing toward
    // zero gives -524287, which times 4096 is 0x80001000. The field named pages holds this rounded
    // product, not a number of pages.
    for (const Row& r : {Row{16, 4096}, Row{32, 8192}, Row{0, 0}, Row{1, 4096}, Row{26, 4096}, Row{27, 8192},
                         Row{0x8000, 0x80001000}}) {
        calls.clear();
        EXPECT_EQ(CallThiscall(kCreateCube, c, {0xC0, 0xC1 + r.edge, r.edge, 0x0DD}), kCube);
        EXPECT_EQ(calls[0], (LibraryCall{"d3d_create_cube_texture", {r.edge, 1, 0, 15, 1, calls[0].args[5]}}));
        EXPECT_EQ(calls[1], (LibraryCall{"render_resource_cache_insert", {0xC0, 0xC1 + r.edge, kCube}, cache_record}));
        expected456 += r.pages;
        expected460 += r.pages;
        EXPECT_EQ(ReadWords(c + 456, 3), (std::vector<uint32_t>{expected456, expected460, 0x3330000})) << r.edge;
    }
    // A null texture with success is counted but not cached.
    hooks.erase(kCreate);
    calls.clear();
    EXPECT_EQ(CallThiscall(kCreateCube, c, {0xC0, 0xC1, 16, 0}), 0u);
    EXPECT_TRUE(CallsOf("render_resource_cache_insert").empty());
    EXPECT_EQ(ReadWords(c + 456, 1)[0], expected456 + 4096);
}

TEST_F(CubeTest, FailedCreationOnlyReports) {
    // The top bit makes this result negative, which is a failure: no counter moves, no entry is
    // cached, and the caller gets 0 instead of a texture.
    hooks[kCreate] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8007000Eu; };
    EXPECT_EQ(CallThiscall(kCreateCube, c, {0xC0, 0xC1, 16, 0}), 0u);
    EXPECT_EQ(debug_lines, (std::vector<std::u16string>{u"cube failed"}));
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(ReadWords(c + 456, 3), (std::vector<uint32_t>{0x1110000, 0x2220000, 0x3330000}));
}

TEST_F(CubeTest, FaceUploadFollowsTheImageJumpTable) {
    CacheValue(cache_record, 0xC0, 0xC1, kCube);
    struct Behaviour {
        uint32_t target, format, pitch_per_width;
    };
    // One row per distinct converting branch; kinds 2 and 7 share the first. The source pitch is
    // the width times the last field, so kind 4 at width 12 passes 24.
    const std::vector<Behaviour> converting = {{0x11FF16, 6, 4}, {0x11FF44, 12, 2}, {0x11FF6E, 14, 4}, {0x11FF9C, 15, 4}};
    for (uint32_t kind = 0; kind < 9; ++kind) {
        SCOPED_TRACE(kind);
        calls.clear();
        for (uint32_t i = 0; i < 1024; ++i) WriteWords(bits + 4 * i, {0x5A5A5A5A});
        EXPECT_EQ(Face(0xC0, kind, 12, 5, 0xDA7A), 0u);
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(calls[0], (LibraryCall{"render_resource_cache_find", {0xC0, 0xC1}, cache_record}));
        EXPECT_EQ(calls[1], (LibraryCall{"d3d_cube_texture_get_cube_map_surface", {kCube, 4, 0, calls[1].args[3]}}));
        EXPECT_EQ(calls[2], (LibraryCall{"d3d_surface_lock_rect", {kSurface, calls[2].args[1], 0, 0}}));
        EXPECT_EQ(calls.back(), (LibraryCall{"d3d_resource_release", {kSurface}}));
        const uint32_t target = kKindTargets[kind];
        uint32_t written = 0;
        // Counts the words that lost their marker, so a write anywhere in the 4096-byte block
        // shows, not just one at its start.
        for (uint32_t i = 0; i < 1024; ++i) written += ReadWords(bits + 4 * i, 1)[0] != 0x5A5A5A5A;
        if (target == 0x11FFCA) {
            EXPECT_EQ(calls.size(), 4u);
            EXPECT_EQ(written, 60u);  // 12 x 5 words from the locked address
            EXPECT_EQ(ReadWords(bits, 60), std::vector<uint32_t>(60, 0xFFFF0000u));
        } else if (target == 0x11FFF0) {
            EXPECT_EQ(calls.size(), 4u);
            EXPECT_EQ(written, 0u);
        } else {
            const Behaviour& b = *std::find_if(converting.begin(), converting.end(),
                                               [target](const Behaviour& x) { return x.target == target; });
            ASSERT_EQ(calls.size(), 5u);
            const auto& load = calls[3];
            EXPECT_EQ(load, (LibraryCall{"gfx_load_surface_from_memory",
                                         {kSurface, 0, 0, 0xDA7A, b.format, 12 * b.pitch_per_width, 0, load.args[7], 0xFFFFFFFF, 0}}));
            EXPECT_EQ(ReadWords(load.args[7], 4), (std::vector<uint32_t>{0, 0, 12, 5}));
            EXPECT_EQ(written, 0u);
        }
    }
}

TEST_F(CubeTest, FaceUploadWithoutSourceOrWithAnUnknownKindOnlyLocksAndReleases) {
    CacheValue(cache_record, 0xC0, 0xC1, kCube);
    // Kind 9 is the first past the table, and 0xFFFFFFFF would be -1 as a signed number, so it has
    // to fall outside the bound as an unsigned one. Kind 1 is the fill, which a null source
    // address turns off.
    for (const auto& [kind, data] : std::vector<std::pair<uint32_t, uint32_t>>{{9, 0xDA7A}, {0xFFFFFFFF, 0xDA7A}, {1, 0}}) {
        calls.clear();
        WriteWords(bits, {0x5A5A5A5A});
        EXPECT_EQ(Face(0xC0, kind, 8, 8, data), 0u);
        EXPECT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls.back(), (LibraryCall{"d3d_resource_release", {kSurface}}));
        EXPECT_EQ(ReadWords(bits, 1)[0], 0x5A5A5A5Au);
    }
    // A face the library does not hand out leaves the surface variable at 0, which is released.
    hooks.erase(kFaceSurface);
    calls.clear();
    EXPECT_EQ(Face(0xC0, 2, 8, 8, 0xDA7A), 0u);
    EXPECT_EQ(calls.back(), (LibraryCall{"d3d_resource_release", {0}}));
    hooks[kFaceSurface] = Stores(3, kSurface);
    // The fill's count is a signed product: a negative one writes nothing.
    calls.clear();
    // 0x10000 * 0x8000 is 0x80000000, negative as a signed count.
    EXPECT_EQ(Face(0xC0, 1, 0x10000, 0x8000, 0xDA7A), 0u);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(ReadWords(bits, 1)[0], 0x5A5A5A5Au);
    // An unknown key: E_FAIL after the lookup alone.
    calls.clear();
    EXPECT_EQ(Face(0xC2, 1, 8, 8, 0xDA7A), kEFail);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(CubeTest, ReleasingAKeyTwiceFailsTheSecondTime) {
    CacheValue(cache_record, 0xC0, 0xC1, kCube);
    EXPECT_EQ(CallThiscall(kRelease, c, {0xC0, 0xC1}), 0u);
    EXPECT_EQ(CallThiscall(kRelease, c, {0xC0, 0xC1}), kEFail);
    // One log covers both releases: the first finds, releases and removes, so the second stops at
    // its lookup.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_resource_cache_find", {0xC0, 0xC1}, cache_record},
                                               {"d3d_resource_release", {kCube}},
                                               {"render_resource_cache_remove", {0xC0, 0xC1}, cache_record},
                                               {"render_resource_cache_find", {0xC0, 0xC1}, cache_record}}));
    EXPECT_EQ(ReadWords(c + 456, 2), (std::vector<uint32_t>{0x1110000, 0x2220000}));  // not lowered
}

}  // namespace TW_TEST_FILE_ID

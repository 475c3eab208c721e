// Texture creation over a stand-in of the Direct3D library's textures: the requirement
// check against the capability record, plain creation, the mip-level filter and the
// loaders that make a texture from an image file, with every reference given back.
#include <cstring>

#include "surface_fixture.h"

namespace TW_TEST_FILE_ID {

class TextureCreationTest : public SurfaceFixture {
protected:
    static constexpr uint32_t kCheck = 0x1c1214, kCheckTexture = 0x1c16c5, kCreate = 0x1c16ed, kFilter = 0x1c192a,
                              kFromFileInMemory = 0x1c1ab4, kFromFileByName = 0x1c1e28;
    static constexpr uint32_t kDevice = 0x1bd880;
    static constexpr uint32_t kPow2 = 0x2, kSquare = 0x20, kMips = 0x4000, kVolumeMips = 0x8000, kCubeMips = 0x10000,
                              kCubePow2 = 0x20000, kVolumePow2 = 0x40000;

    void SetUp() override {
        SurfaceFixture::SetUp();
        WriteFloat(kWrite8, 256.0f);
        WriteCaps(kPow2 | kMips | kCubeMips | kVolumeMips | kCubePow2 | kVolumePow2, 4096, 2048, 512, 0);
        InstallTextures();
    }
    struct Request {
        uint32_t w, h, levels, format;
    };
    // The texture check on {w, h, levels, format}; returns the adjusted request.
    Request CheckTexture(Request r, uint32_t usage = 0, uint32_t* result = nullptr) {
        const uint32_t p = AllocData(16);
        WriteWords(p, {r.w, r.h, r.levels, r.format});
        const uint32_t e = CallStdcall(kCheckTexture, {kDevice, p, p + 4, p + 8, usage, p + 12, 0});
        if (result)
            *result = e;
        else
            EXPECT_EQ(e, 0u);
        const auto v = ReadWords(p, 4);
        EXPECT_EQ(v[3], r.format);  // the format is never changed
        return {v[0], v[1], v[2], v[3]};
    }
    // The general check with usage in eax, for cube and volume textures.
    std::vector<uint32_t> Check(uint32_t type, uint32_t usage, std::vector<uint32_t> whdl, uint32_t* result) {
        const uint32_t p = AllocData(16);
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(p + 4 * i, whdl[i]);
        PrepareCall({kDevice, p, p + 4, p + 8, p + 12, 0, 0, type});
        ctx.eax = usage;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kCheck)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 36);
        *result = ctx.eax;
        return ReadWords(p, 4);
    }
    // gfx_create_texture_from_file_in_memory over the file with the twelve arguments after
    // its size (width .. palette out); the texture comes back through `out`.
    uint32_t FromFile(const std::vector<uint8_t>& file, std::vector<uint32_t> a, uint32_t out) {
        const uint32_t at = Place(file);
        return CallStdcall(kFromFileInMemory, {kDevice, at, static_cast<uint32_t>(file.size()), a[0], a[1], a[2], a[3],
                                               a[4], a[5], a[6], a[7], a[8], a[9], a[10], out});
    }
    // A 16 x 16 DDS of 32-bit pixels with `levels` levels, distinct texels.
    static std::vector<uint8_t> Dds32(uint32_t levels) {
        std::vector<uint8_t> b(128);
        const uint32_t words[][2] = {{0, 0x20534444}, {12, 16}, {16, 16}, {28, levels}, {80, 0x40}, {88, 32}};
        for (auto [at, v] : words) std::memcpy(&b[at], &v, 4);
        std::mt19937 rng(113);
        for (uint32_t l = 0, w = 16; l < levels; ++l, w /= 2)
            for (uint32_t i = 0; i < w * w * 4; ++i) b.push_back(static_cast<uint8_t>(rng()));
        return b;
    }
};

TEST_F(TextureCreationTest, TextureRequirements) {
    struct Case {
        Request in, out;
    } cases[] = {
        {{0xFFFFFFFF, 0xFFFFFFFF, 1, 0x06}, {256, 256, 1, 0x06}},
        {{100, 0xFFFFFFFF, 1, 0x06}, {128, 128, 1, 0x06}},
        {{0xFFFFFFFF, 33, 1, 0x06}, {64, 64, 1, 0x06}},
        {{0, 5, 0xFFFFFFFF, 0x06}, {1, 8, 4, 0x06}},
        {{16, 16, 5, 0x06}, {16, 16, 5, 0x06}},
        {{16, 16, 0, 0x06}, {16, 16, 5, 0x06}},
        {{16, 16, 9, 0x06}, {16, 16, 5, 0x06}},
        {{16, 16, 6, 0x06}, {16, 16, 5, 0x06}},
        {{16, 16, 3, 0x06}, {16, 16, 3, 0x06}},
        {{16, 4, 0xFFFFFFFF, 0x06}, {16, 4, 5, 0x06}},
        {{1, 1, 0, 0x0C}, {4, 4, 3, 0x0C}},
        {{6, 1, 0, 0x0F}, {8, 4, 4, 0x0F}},
        {{5000, 3000, 1, 0x06}, {4096, 2048, 1, 0x06}},
    };
    for (auto& c : cases) {
        const Request r = CheckTexture(c.in);
        EXPECT_EQ((std::vector<uint32_t>{r.w, r.h, r.levels}), (std::vector<uint32_t>{c.out.w, c.out.h, c.out.levels}))
            << c.in.w << "x" << c.in.h << " " << c.in.levels;
    }
    // Without the power-of-two bit: sizes stay, and a size not a power of two has one level.
    WriteCaps(kMips, 4096, 4096, 512, 0);
    Request r = CheckTexture({100, 0xFFFFFFFF, 0, 0x06});
    EXPECT_EQ((std::vector<uint32_t>{r.w, r.h, r.levels}), (std::vector<uint32_t>{100, 100, 1}));
    // Aspect limits: the largest ratio, or 1 for square-only textures; no mip bit: one level.
    WriteCaps(0, 4096, 4096, 512, 2);
    r = CheckTexture({64, 8, 0, 0x06});
    EXPECT_EQ((std::vector<uint32_t>{r.w, r.h, r.levels}), (std::vector<uint32_t>{16, 8, 1}));
    WriteCaps(kSquare, 4096, 4096, 512, 8);
    r = CheckTexture({64, 8, 0, 0x06});
    EXPECT_EQ((std::vector<uint32_t>{r.w, r.h}), (std::vector<uint32_t>{8, 8}));
}

TEST_F(TextureCreationTest, CubesVolumesAndRefusals) {
    uint32_t result = 0;
    EXPECT_EQ(Check(1, 0, {16, 8, 0, 0}, &result), (std::vector<uint32_t>{16, 16, 1, 5}));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Check(2, 0xFFFFFFFF, {1000, 3, 0xFFFFFFFF, 0}, &result), (std::vector<uint32_t>{512, 4, 1, 10}));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Check(2, 0, {8, 8, 3, 0xFFFFFFFF}, &result), (std::vector<uint32_t>{8, 8, 4, 4}));
    for (auto [type, usage] : {std::pair{2u, 1u}, {2u, 2u}, {0u, 4u}}) {
        Check(type, usage, {8, 8, 1, 1}, &result);
        EXPECT_EQ(result, kInvalid) << type << " " << usage;
    }
    CheckTexture({8, 8, 1, 6}, 3, &result);
    EXPECT_EQ(result, 0u);
    const uint32_t p = AllocData(16);
    EXPECT_EQ(CallStdcall(kCheckTexture, {kDevice, p, p, p, 0, 0, 3}), kInvalid);  // pool 3
    EXPECT_EQ(CallStdcall(kCheckTexture, {0, p, p, p, 0, 0, 0}), kInvalid);
    // Zero pointers count as defaults and get nothing written.
    WriteWords(p, {0xFFFFFFFF});
    EXPECT_EQ(CallStdcall(kCheckTexture, {kDevice, 0, p, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(U(p), 256u);
}

TEST_F(TextureCreationTest, CreateTexturePassesTheAdjustedRequest) {
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallStdcall(kCreate, {kDevice, 100, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0x0C, 1, out}), 0u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], (std::vector<uint32_t>{128, 128, 8, 0, 0x0C, 1}));
    EXPECT_NE(U(out), 0u);
    EXPECT_EQ(CallStdcall(kCreate, {0, 8, 8, 1, 0, 6, 0, out}), kInvalid);
    EXPECT_EQ(CallStdcall(kCreate, {kDevice, 8, 8, 1, 0, 6, 0, 0}), kInvalid);
    EXPECT_EQ(CallStdcall(kCreate, {kDevice, 8, 8, 1, 5, 6, 0, out}), kInvalid);
    fail_create = true;
    EXPECT_EQ(CallStdcall(kCreate, {kDevice, 8, 8, 1, 0, 6, 0, out}), 0x8876017Cu);
}

TEST_F(TextureCreationTest, FilterTextureLevels) {
    const uint32_t out = AllocData(4);
    ASSERT_EQ(CallStdcall(kCreate, {kDevice, 16, 16, 4, 0, 0x12, 0, out}), 0u);
    const uint32_t texture = U(out);
    textures[texture].references = 0;  // the test's own reference does not count below
    EXPECT_EQ(CallStdcall(kFilter, {texture, 0, 4, 2}), kInvalid);
    EXPECT_EQ(CallStdcall(kFilter, {0, 0, 0, 2}), kInvalid);
    // Point (cascade): each level from the one above; the sources locked are levels 0, 1, 2.
    EXPECT_EQ(CallStdcall(kFilter, {texture, 0, 0xFFFFFFFF, 2}), 0u);
    const auto& levels = textures[texture].levels;
    std::vector<uint32_t> sources;
    for (const Lock& l : locks)
        if (l.flags == 0xC0) sources.push_back(l.surface);
    EXPECT_EQ(sources, (std::vector<uint32_t>{levels[0], levels[1], levels[2]}));
    ExpectReferencesBalanced();
    // Each level of a point-sampled chain holds texels of level 0.
    for (uint32_t level = 1; level < 4; ++level) {
        const std::vector<uint32_t> top = Texels(levels[0]), t = Texels(levels[level]);
        const uint32_t w = 16 >> level;
        for (uint32_t y = 0; y < w; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(t[y * w + x], top[(y << level) * 16 + (x << level)]) << level << ": " << x << "," << y;
    }
    // None (no cascade): every level from the source level 1.
    locks.clear();
    EXPECT_EQ(CallStdcall(kFilter, {texture, 0, 1, 1}), 0u);
    sources.clear();
    for (const Lock& l : locks)
        if (l.flags == 0xC0) sources.push_back(l.surface);
    EXPECT_EQ(sources, (std::vector<uint32_t>{levels[1], levels[1]}));
    ExpectReferencesBalanced();
    // The default for an unsigned format is the box filter (here declining: the failure comes back).
    FakeResamplingFilters();
    const uint32_t out2 = AllocData(4);
    ASSERT_EQ(CallStdcall(kCreate, {kDevice, 8, 8, 2, 0, 0x06, 0, out2}), 0u);
    textures[U(out2)].references = 0;
    // The level description it reads lives in its own frame: the caller's words above the
    // arguments stay as they were.
    std::vector<uint32_t> above(16);
    for (uint32_t i = 0; i < above.size(); ++i) above[i] = 0x5A5A0000u + 0x111 * i;
    for (uint32_t i = 0; i < above.size(); ++i) WriteGuestU32(kStackTop + 4 * i, above[i]);
    EXPECT_EQ(CallStdcall(kFilter, {U(out2), 0, 0xFFFFFFFF, 0xFFFFFFFF}), 0x80004005u);
    EXPECT_EQ(ReadWords(kStackTop, 16), above);
    ASSERT_FALSE(filter_calls.empty());
    EXPECT_EQ(filter_calls[0].second, 5u);
    // A level that cannot be had: its failure, with everything released.
    fail_level = 2;
    EXPECT_EQ(CallStdcall(kFilter, {texture, 0, 0, 2}), 0x8876086Cu);
    ExpectReferencesBalanced();
}

TEST_F(TextureCreationTest, FileLevelsThenFilteredLevels) {
    const std::vector<uint8_t> file = Dds32(3);
    const uint32_t out = AllocData(4);
    // Point mip filter (cascade): levels 0-2 from the file, 3 and 4 filtered from level 2.
    ASSERT_EQ(FromFile(file, {0, 0, 5, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0u);
    EXPECT_EQ(created.back(), (std::vector<uint32_t>{16, 16, 5, 0, 0x07, 0}));
    EXPECT_EQ(level_requests, (std::vector<uint32_t>{0, 1, 2, 2, 3, 4}));
    const uint32_t texture = U(out);
    const auto& levels = textures[texture].levels;
    for (uint32_t l = 0, offset = 128; l < 3; offset += (16 >> l) * (16 >> l) * 4, ++l) {
        const std::vector<uint32_t> t = Texels(levels[l]);
        for (uint32_t i = 0; i < t.size(); ++i) {
            uint32_t v;
            std::memcpy(&v, &file[offset + 4 * i], 4);
            ASSERT_EQ(t[i], v) << l << " " << i;
        }
    }
    const std::vector<uint32_t> two = Texels(levels[2]), three = Texels(levels[3]);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(three[y * 2 + x] & 0xFFFFFF, two[(2 * y) * 4 + 2 * x] & 0xFFFFFF);
    ExpectReferencesBalanced(texture);
    EXPECT_TRUE(heap_blocks.empty());

    // A linear mip filter (no cascade): levels 3 and 4 each from the file's smallest level.
    textures[texture].references = 0;  // the test is done with the first texture
    FakeResamplingFilters(2);
    level_requests.clear();
    ASSERT_EQ(FromFile(file, {0, 0, 5, 0, 0xFFFFFFFF, 0, 4, 3, 0, 0, 0}, out), 0u);
    EXPECT_EQ(level_requests, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    uint32_t linear = 0;
    for (auto [filter, word] : filter_calls) {
        EXPECT_EQ(word, 3u);
        linear += filter == 2;
    }
    EXPECT_EQ(linear, 2u);
    // A filter of kind none makes it a cascade whatever the mip filter: levels 3 and 4 come
    // from the mip filter routine, starting at level 2.
    textures[U(out)].references = 0;
    level_requests.clear();
    ASSERT_EQ(FromFile(file, {0, 0, 5, 0, 0xFFFFFFFF, 0, 1, 3, 0, 0, 0}, out), 0u);
    EXPECT_EQ(level_requests, (std::vector<uint32_t>{0, 1, 2, 2, 3, 4}));
    ExpectReferencesBalanced(U(out));
}

TEST_F(TextureCreationTest, FormatsAndPalettesFromImages) {
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    Fake(0x1c6019, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    WriteCaps(kMips, 4096, 4096, 512, 0);
    const uint32_t out = AllocData(4), palette_out = AllocData(1024);
    const std::vector<uint8_t> bmp24 = FileBytes("bmp24.bmp"), bmp8 = FileBytes("bmp8.bmp");
    // 24-bit pixels: 0x07, or 0x06 with a colour key; size and one level from the image.
    ASSERT_EQ(FromFile(bmp24, {0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0u);
    EXPECT_EQ(created.back(), (std::vector<uint32_t>{13, 7, 1, 0, 0x07, 0}));
    const RgbaImage want = Reference("bmp24.bmp");
    const std::vector<uint32_t> texels = Texels(textures[U(out)].levels[0]);
    for (uint32_t i = 0; i < 13 * 7; ++i)
        ASSERT_EQ(texels[i] & 0xFFFFFF,
                  static_cast<uint32_t>(want.rgba[4 * i] << 16 | want.rgba[4 * i + 1] << 8 | want.rgba[4 * i + 2]));
    ASSERT_EQ(FromFile(bmp24, {0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0xFF123456, 0, 0}, out), 0u);
    EXPECT_EQ(created.back()[4], 0x06u);
    // A palettised image: opaque palette and no palette out gives 0x07; with a palette out
    // the texture stays 0x0B and gets the palette, the keyed entry transparent black.
    ASSERT_EQ(FromFile(bmp8, {0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0u);
    EXPECT_EQ(created.back()[4], 0x07u);
    const uint32_t colours = 14 + 40;  // the file's colour table: blue, green, red, 0
    const uint32_t entry3 = bmp8[colours + 14] | bmp8[colours + 13] << 8 | bmp8[colours + 12] << 16 | 0xFF000000u;
    const uint32_t key = 0xFF000000u | bmp8[colours + 14] << 16 | bmp8[colours + 13] << 8 | bmp8[colours + 12];
    ASSERT_EQ(FromFile(bmp8, {0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, key, 0, palette_out}, out), 0u);
    EXPECT_EQ(created.back()[4], 0x0Bu);
    EXPECT_EQ(U(palette_out + 12), 0u);
    EXPECT_NE(entry3, 0u);
    EXPECT_EQ(U(palette_out + 8), bmp8[colours + 10] | bmp8[colours + 9] << 8 | bmp8[colours + 8] << 16 | 0xFF000000u);
    EXPECT_TRUE(heap_blocks.empty());
}

// The format chosen for each image format, without and with a colour key, over an image
// that a decoder standing in for the PNG loader hands over (4 x 2, no palette).
TEST_F(TextureCreationTest, DefaultFormatByImageFormatAndKey) {
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    uint32_t image_format = 0;
    Fake(0x1c6019, Stdcall(2, [this, &image_format](GuestContext* c, const auto&) {
             const uint32_t pixels = AllocData(64);
             for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(pixels + i, static_cast<uint8_t>(7 * i + 3));
             WriteWords(c->ecx, {image_format, pixels, 16, 0, 0, 4, 2, 0, 0, 0, 0, 0});
             return 0u;
         }));
    const std::vector<uint8_t> junk(40, 0xEE);
    const uint32_t out = AllocData(4);
    struct Case {
        uint32_t image, plain, keyed;
    } cases[] = {{0x999, 0x07, 0x06}, {0x00, 0x00, 0x1A}, {0x03, 0x03, 0x02},
                 {0x05, 0x05, 0x06},  {0x07, 0x07, 0x06}, {0x12, 0x12, 0x12}};
    for (const Case& k : cases) {
        image_format = k.image;
        for (uint32_t key : {0u, 0xFF102030u}) {
            SCOPED_TRACE(std::to_string(k.image) + " " + std::to_string(key));
            ASSERT_EQ(FromFile(junk, {0, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 0, 1, 2, key, 0, 0}, out), 0u);
            EXPECT_EQ(created.back(), (std::vector<uint32_t>{4, 2, 1, 0, key != 0 ? k.keyed : k.plain, 0}));
            textures[U(out)].references = 0;
        }
    }
    ExpectReferencesBalanced();
    EXPECT_TRUE(heap_blocks.empty());
}

// A palettised image loaded without a palette out: 0x07 when every alpha byte of the
// image's palette is 0xFF, 0x06 when one is not.
TEST_F(TextureCreationTest, PalettisedImageWithoutPaletteOutByItsAlpha) {
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    uint32_t image_palette = 0;
    Fake(0x1c6019, Stdcall(2, [this, &image_palette](GuestContext* c, const auto&) {
             const uint32_t pixels = AllocData(8);
             for (uint32_t i = 0; i < 8; ++i) WriteGuestU8(pixels + i, static_cast<uint8_t>(3 * i + 1));
             WriteWords(c->ecx, {0x0B, pixels, 4, 0, 0, 4, 2, image_palette, 0, 0, 0, 0});
             return 0u;
         }));
    const std::vector<uint8_t> junk(40, 0xEE);
    const uint32_t out = AllocData(4);
    for (uint32_t translucent : {0xFFFFFFFFu, 0u, 255u}) {
        SCOPED_TRACE(translucent);
        image_palette = AllocData(1024);
        for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(image_palette + 4 * i, 0xFF000000u | (0x10203 * i));
        if (translucent != 0xFFFFFFFF) WriteGuestU8(image_palette + 4 * translucent + 3, 0xFE);
        ASSERT_EQ(FromFile(junk, {0, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0u);
        EXPECT_EQ(created.back()[4], translucent == 0xFFFFFFFF ? 0x07u : 0x06u);
        textures[U(out)].references = 0;
    }
    ExpectReferencesBalanced();
}

TEST_F(TextureCreationTest, LoaderFailuresReleaseEverything) {
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    Fake(0x1c6019, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    const std::vector<uint8_t> file = Dds32(3);
    const uint32_t out = AllocData(4);
    WriteWords(out, {0xABCD});
    fail_level = 1;
    EXPECT_EQ(FromFile(file, {0, 0, 5, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0x8876086Cu);
    EXPECT_EQ(U(out), 0xABCDu);
    ExpectReferencesBalanced();
    EXPECT_TRUE(heap_blocks.empty());
    fail_level = 0xFFFFFFFF;
    EXPECT_EQ(FromFile(std::vector<uint8_t>(40, 0xEE), {0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), 0x88760B59u);
    EXPECT_EQ(FromFile(file, {0, 0, 1, 7, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, out), kInvalid);  // usage 7
    EXPECT_EQ(FromFile(file, {0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0}, 0), kInvalid);
    const uint32_t at = Place(file);
    EXPECT_EQ(CallStdcall(kFromFileInMemory, {kDevice, at, 0, 0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0, out}),
              kInvalid);
    EXPECT_EQ(CallStdcall(kFromFileInMemory, {0, at, 99, 0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0, out}), kInvalid);
    EXPECT_TRUE(created.size() == 1);
    ExpectReferencesBalanced();
    EXPECT_TRUE(heap_blocks.empty());

    // By name.
    FakeFiles();
    files["d:\\t.dds"] = file;
    const uint32_t name = AllocData(16), missing = AllocData(16);
    WriteText(name, "d:\\t.dds");
    WriteText(missing, "d:\\u.dds");
    EXPECT_EQ(CallStdcall(kFromFileByName, {kDevice, missing, 0, 0, 1, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0, out}),
              0x80070002u);
    ASSERT_EQ(CallStdcall(kFromFileByName, {kDevice, name, 0, 0, 3, 0, 0xFFFFFFFF, 0, 1, 2, 0, 0, 0, out}), 0u);
    EXPECT_EQ(created.back(), (std::vector<uint32_t>{16, 16, 3, 0, 0x07, 0}));
    EXPECT_TRUE(local_blocks.empty());
}

}  // namespace TW_TEST_FILE_ID

// The surface compressor's entry with fakes of the two block fits: sizes, descriptor,
// gathering, the end-point order rules and the block layouts.
#include <array>

#include "surface_fixture.h"

GUEST_EXTERN(0x187e60, dxt_encoded_size);
GUEST_EXTERN(0x187e90, dxt_encode_surface);

using namespace guest;

namespace {
class SurfaceEncodeTest : public SurfaceFixture {
protected:
    // The colour fit's answer: levels, palette size used, code of listed colour i.
    std::array<uint32_t, 6> levels{31, 63, 31, 0, 0, 0};
    int32_t used = 4;
    std::vector<uint32_t> colour_codes;  // the codes the colour fit gives; empty: i % used
    std::vector<std::vector<double>> listed;   // colours of every fitted block
    std::vector<uint32_t> asked;
    std::vector<std::vector<double>> weights_seen;  // the record's channel weights, per block
    // The alpha fit's answer.
    int32_t alpha_mode = 8, alpha_e0 = 200, alpha_e1 = 20;
    std::vector<uint32_t> alpha_codes;  // the codes the alpha fit gives; empty: i % mode
    std::vector<std::vector<float>> alpha_values;
    std::vector<std::pair<uint32_t, uint32_t>> alpha_flags;
    void SetUp() override {
        SurfaceFixture::SetUp();
        guest::Write16(0x2C2114, 0x067F);
        WriteFloat(0x263B28, 0.96875f);
        WriteFloat(0x263B2C, 14.75f);
        WriteFloat(0x263B30, 15.5f);
        WriteDouble(0x263B38, 1.0 / 256);
        guest::Write32(0x48137C, 100);
        Fake(0x188af0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t n = guest::Read32(a[0]);
                 std::vector<double> c;
                 for (uint32_t i = 0; i < 3 * n; ++i) c.push_back(guest::ReadF64(a[0] + 8 + 8 * i));
                 listed.push_back(c);
                 asked.push_back(guest::Read32(a[0] + 416));
                 weights_seen.push_back({guest::ReadF64(a[0] + 392), guest::ReadF64(a[0] + 400), guest::ReadF64(a[0] + 408)});
                 guest::Write32(a[0] + 420, static_cast<uint32_t>(used));
                 for (uint32_t w = 0; w < 6; ++w) guest::Write32(a[0] + 424 + 4 * w, levels[w]);
                 for (uint32_t i = 0; i < n; ++i)
                     guest::Write32(a[0] + 448 + 4 * i,
                                    i < colour_codes.size() ? colour_codes[i] : i % static_cast<uint32_t>(used));
                 return 0u;
             }));
        Fake(0x18ce50, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t n = guest::Read32(a[0]);
                 std::vector<float> v;
                 for (uint32_t i = 0; i < n; ++i) v.push_back(guest::ReadF32(a[0] + 4 + 4 * i));
                 alpha_values.push_back(v);
                 alpha_flags.push_back({guest::Read32(a[0] + 68), guest::Read32(a[0] + 72)});
                 guest::Write32(a[0] + 76, static_cast<uint32_t>(alpha_mode));
                 guest::Write32(a[0] + 80, static_cast<uint32_t>(alpha_e0));
                 guest::Write32(a[0] + 84, static_cast<uint32_t>(alpha_e1));
                 for (uint32_t i = 0; i < n; ++i)
                     guest::Write32(a[0] + 88 + 4 * i,
                                    i < alpha_codes.size() ? alpha_codes[i] : i % static_cast<uint32_t>(alpha_mode));
                 return 0u;
             }));
    }
    uint32_t Desc(uint32_t width, uint32_t height, uint32_t bits, uint32_t pixels, std::array<uint32_t, 4> masks) {
        uint32_t d = AllocData(108);
        guest::Write32(d, 108);
        guest::Write32(d + 8, height);
        guest::Write32(d + 12, width);
        guest::Write32(d + 16, width * ((bits + 7) / 8));
        guest::Write32(d + 36, pixels);
        guest::Write32(d + 84, bits);
        for (uint32_t c = 0; c < 4; ++c) guest::Write32(d + 88 + 4 * c, masks[c]);
        return d;
    }
    uint32_t Pixels32(const std::vector<uint32_t>& p) { return Ints(std::vector<int32_t>(p.begin(), p.end())); }
    uint32_t Encode(uint32_t src, uint32_t type, uint32_t palette = 0) {
        uint32_t dst = AllocData(108), out = AllocData(256), weights = AllocData(12);
        WriteFloat(weights, 0.25f), WriteFloat(weights + 4, 0.5f), WriteFloat(weights + 8, 0.125f);
        guest::Write32(dst, 108);
        CallCdecl(dxt_encode_surface, {src, palette, dst, out, type, weights});
        last_dst = dst;
        return out;
    }
    uint32_t last_dst = 0;
    static constexpr std::array<uint32_t, 4> kArgb{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
};

TEST_F(SurfaceEncodeTest, SizeRule) {
    struct Row {
        uint32_t width, height, type, bytes;
    } rows[] = {{1, 1, 0, 8}, {1, 1, 0x100, 16}, {1, 1, 0x200, 16}, {5, 3, 0, 16}, {5, 3, 0x300, 32}, {8, 9, 0x10001, 48},
                {0, 4, 0, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(CallCdecl(dxt_encoded_size, {Desc(r.width, r.height, 32, 0, kArgb), r.type}), r.bytes) << r.width;
}

TEST_F(SurfaceEncodeTest, PartialBlocksListTheirPixelsAndDescribeTheDestination) {
    std::vector<uint32_t> p(15);
    for (uint32_t i = 0; i < 15; ++i) p[i] = (i * 16) << 16 | (255 - i) << 8 | (i * 3);
    uint32_t src = Desc(5, 3, 32, Pixels32(p), kArgb);
    uint32_t out = Encode(src, 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].size(), 36u);            // 4 x 3 pixels
    EXPECT_EQ(listed[1].size(), 9u);             // 1 x 3
    EXPECT_EQ(asked, (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(listed[1][0], 64.0 / 255);         // pixel (0, 4): red 4 x 16
    EXPECT_EQ(listed[1][4], 246.0 / 255);        // pixel (1, 4): green 255 - 9
    // The second block: one column, three rows; outside pixels code 3.
    uint32_t word = guest::Read32(out + 12);
    for (int k = 0; k < 16; ++k) {
        int r = k / 4, c = k % 4;
        if (c >= 1 || r >= 3) EXPECT_EQ((word >> (2 * k)) & 3, 3u) << k;
    }
    EXPECT_EQ(ReadWords(last_dst + 4, 3), (std::vector<uint32_t>{0x1806, 3, 5}));
    EXPECT_EQ(guest::Read32(last_dst + 36), out);
    EXPECT_EQ(ReadWords(last_dst + 72, 4), (std::vector<uint32_t>{32, 4, 0x12345678, 0}));
}

TEST_F(SurfaceEncodeTest, EndPointOrderRule) {
    struct Row {
        std::array<uint32_t, 6> levels;
        int32_t used;
        uint16_t c0, c1;
        std::vector<uint32_t> codes;   // of the four pixels of a 2 x 2 surface (codes 0..3 of the fake)
        std::vector<uint32_t> given = {};  // the fit's codes, else i % used
    } rows[] = {
        {{1, 2, 3, 4, 5, 6}, 4, 0x20A6, 0x0843, {1, 0, 3, 2}},   // 4 colours, exchanged: code ^ 1
        {{4, 5, 6, 1, 2, 3}, 4, 0x20A6, 0x0843, {0, 1, 2, 3}},
        {{4, 5, 6, 1, 2, 3}, 3, 0x0843, 0x20A6, {1, 0, 2, 1}},   // 3 colours, exchanged: 0,1 swap, 2 stays
        {{1, 2, 3, 1, 2, 3}, 4, 0x0843, 0x0844, {0, 0, 0, 0}},   // one word: colour 1 + 1, three colours, code 0
        {{1, 2, 3, 1, 2, 3}, 4, 0x0843, 0x0844, {0, 0, 0, 0}, {2, 3, 1, 2}},  // every listed code cleared
        {{31, 63, 31, 31, 63, 31}, 3, 0x0000, 0xFFFF, {1, 1, 1, 1}},  // 0xFFFF wraps to 0: exchanged
    };
    // Colours repeat the fake's codes i % used: 0, 1, 2, 3 (or 0, 1, 2, 0).
    std::vector<uint32_t> p{0x010203, 0x040506, 0x070809, 0x0A0B0C};
    for (const Row& r : rows) {
        levels = r.levels;
        used = r.used;
        colour_codes = r.given;
        uint32_t out = Encode(Desc(2, 2, 32, Pixels32(p), kArgb), 0);
        EXPECT_EQ(guest::Read16(out), r.c0);
        EXPECT_EQ(guest::Read16(out + 2), r.c1);
        uint32_t word = guest::Read32(out + 4);
        std::vector<uint32_t> codes{word & 3, (word >> 2) & 3, (word >> 8) & 3, (word >> 10) & 3};
        EXPECT_EQ(codes, r.codes) << r.c0;
    }
}

TEST_F(SurfaceEncodeTest, EveryPixelKeyedOutGivesATransparentBlock) {
    std::vector<uint32_t> p(16, 0x80123456);
    uint32_t src = Desc(4, 4, 32, Pixels32(p), kArgb);
    guest::Write32(src + 64, 0x123456);
    guest::Write32(src + 68, 0x123456);
    uint32_t out = Encode(src, 1);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(guest::Read16(out), 0x0000);
    EXPECT_EQ(guest::Read16(out + 2), 0x0001);
    EXPECT_EQ(guest::Read32(out + 4), 0xFFFFFFFFu);
    // One key below the range: listed. Colour mode 2 compares the alpha bits with the
    // scaled reference (100 x 255 / 255 << 24).
    guest::Write32(src + 64, 0x123457);
    Encode(src, 1);
    EXPECT_EQ(listed.size(), 1u);
    // One key above the range: listed too.
    guest::Write32(src + 64, 0);
    guest::Write32(src + 68, 0x123455);
    Encode(src, 1);
    EXPECT_EQ(listed.size(), 2u);
    // With a 4-bit alpha the reference scales to the alpha's range: (100 x 15 / 255) << 12.
    listed.clear();
    std::vector<uint32_t> r16(16, 0x5123);          // alpha 5: not above 0x5000
    r16[3] = 0x6123;                                // alpha 6
    const uint32_t pixels16 = AllocData(32);
    for (uint32_t i = 0; i < 16; ++i) guest::Write16(pixels16 + 2 * i, static_cast<uint16_t>(r16[i]));
    Encode(Desc(4, 4, 16, pixels16, {0x0F00, 0x00F0, 0x000F, 0xF000}), 2);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (std::vector<double>{1.0 / 15, 2.0 / 15, 3.0 / 15}));
    listed.clear();
    std::vector<uint32_t> q(16, 0x64123456);   // alpha 100: not above the reference
    q[5] = 0x65000000;                          // alpha 101
    Encode(Desc(4, 4, 32, Pixels32(q), kArgb), 2);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size(), 3u);
}

TEST_F(SurfaceEncodeTest, ExplicitAlphaOnAPartialBlock) {
    std::vector<uint32_t> p{0x00000000, 0x40000000, 0x80000000, 0xFF000000, 0x11000000, 0xEE000000};
    uint32_t out = Encode(Desc(3, 2, 32, Pixels32(p), kArgb), 0x100);
    auto nibble = [](uint32_t a) {
        return static_cast<uint32_t>(std::floor(double(15.5f) - (a / 255.0) * double(14.75f))) & 0xF;
    };
    uint16_t row0 = static_cast<uint16_t>(nibble(0) | nibble(0x40) << 4 | nibble(0x80) << 8);
    uint16_t row1 = static_cast<uint16_t>(nibble(0xFF) | nibble(0x11) << 4 | nibble(0xEE) << 8);
    EXPECT_EQ(guest::Read16(out), row0);
    EXPECT_EQ(guest::Read16(out + 2), row1);
    EXPECT_EQ(guest::Read32(out + 4), 0u);       // rows below the surface
    EXPECT_EQ(guest::Read16(out + 8), 0xFFFF);   // the colour block follows
}

TEST_F(SurfaceEncodeTest, InterpolatedAlphaOrderAndTheFlagsReachTheFit) {
    std::vector<uint32_t> p{0x00000000, 0xFF000000, 0x80000000, 0x40000000};
    struct Row {
        int32_t mode, e0, e1;
        uint8_t b0, b1;
        std::vector<uint32_t> codes;   // of the four pixels (the fake gives i % mode)
        std::vector<uint32_t> given = {};  // or these
    } rows[] = {
        {8, 200, 20, 200, 20, {0, 1, 2, 3}},
        {8, 20, 200, 200, 20, {1, 0, 7, 6}},
        {6, 20, 200, 20, 200, {0, 1, 2, 3}},
        {6, 200, 20, 20, 200, {1, 0, 5, 4}},
        {6, 200, 20, 20, 200, {6, 7, 5, 2}, {6, 7, 2, 5}},  // the fixed codes 6 and 7 stay
        {8, 20, 200, 200, 20, {3, 2, 4, 5}, {6, 7, 5, 4}},  // in mode 8 they are interpolated ones
        {8, 90, 90, 90, 91, {0, 0, 0, 0}, {3, 4, 5, 7}},   // equal end points: + 1, mode 6, every code 0
        // The + 1 wraps as the guest's add: the end points then compare the other way and
        // are exchanged (codes 0 become 1).
        {8, 0x7FFFFFFF, 0x7FFFFFFF, 0x00, 0xFF, {1, 1, 1, 1}},
    };
    for (const Row& r : rows) {
        alpha_mode = r.mode, alpha_e0 = r.e0, alpha_e1 = r.e1;
        alpha_codes = r.given;
        uint32_t out = Encode(Desc(2, 2, 32, Pixels32(p), kArgb), 0x10200);
        EXPECT_EQ(guest::Read8(out), r.b0);
        EXPECT_EQ(guest::Read8(out + 1), r.b1);
        uint32_t g0 = guest::Read8(out + 2) | guest::Read8(out + 3) << 8 | guest::Read8(out + 4) << 16;
        uint32_t g1 = guest::Read8(out + 5) | guest::Read8(out + 6) << 8 | guest::Read8(out + 7) << 16;
        std::vector<uint32_t> codes{g0 & 7, (g0 >> 3) & 7, (g0 >> 12) & 7, (g0 >> 15) & 7};
        EXPECT_EQ(codes, r.codes) << r.mode << " " << r.e0;
        EXPECT_EQ(g0 & ~0x3F03Fu, 0u);   // pixels outside the surface code 0
        EXPECT_EQ(g1, 0u);
    }
    EXPECT_EQ(alpha_flags.back(), (std::pair<uint32_t, uint32_t>{0x10000, 0}));
    EXPECT_EQ(alpha_values.back(), (std::vector<float>{0.0f, 0.96875f, float(128.0 / 255), float(64.0 / 255)}));

    // One column of four rows: rows 2 and 3 fill the second group of codes.
    alpha_mode = 8, alpha_e0 = 200, alpha_e1 = 20;
    alpha_codes = {1, 2, 3, 4};
    const uint32_t tall = Encode(Desc(1, 4, 32, Pixels32({0x10000000, 0xFE000000, 0x30000000, 0x40000000}), kArgb), 0x200);
    const uint32_t g0 = guest::Read8(tall + 2) | guest::Read8(tall + 3) << 8 | guest::Read8(tall + 4) << 16;
    const uint32_t g1 = guest::Read8(tall + 5) | guest::Read8(tall + 6) << 8 | guest::Read8(tall + 7) << 16;
    EXPECT_EQ(g0, 1u | 2u << 12);
    EXPECT_EQ(g1, 3u | 4u << 12);
    EXPECT_EQ(alpha_flags.back(), (std::pair<uint32_t, uint32_t>{0, 0}));
    // One below the maximum is a quotient like the others.
    EXPECT_EQ(alpha_values.back(),
              (std::vector<float>{float(16.0 / 255), float(254.0 / 255), float(48.0 / 255), float(64.0 / 255)}));
}

TEST_F(SurfaceEncodeTest, DirectPixelsOfSixteenBitsAndTwoBlockRows) {
    // A 5:6:5 surface of 6 x 5 pixels with 4 bytes of padding a row: blocks 2 x 2, the
    // second block row one pixel high. Pixel (r, c) = red r + c, green 10 r + c, blue 31 - c.
    const uint32_t width = 6, height = 5, pitch = 2 * width + 4;
    const uint32_t pixels = AllocData(pitch * height + 4);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            guest::Write16(pixels + r * pitch + 2 * c, static_cast<uint16_t>((r + c) << 11 | (10 * r + c) << 5 | (31 - c)));
    const uint32_t src = Desc(width, height, 16, pixels, {0xF800, 0x07E0, 0x001F, 0});
    guest::Write32(src + 16, pitch);
    Encode(src, 0);
    ASSERT_EQ(listed.size(), 4u);
    const uint32_t counts[4] = {16, 8, 4, 2};  // 4 x 4, 2 x 4, 4 x 1, 2 x 1
    for (uint32_t b = 0; b < 4; ++b) {
        ASSERT_EQ(listed[b].size(), 3 * counts[b]) << b;
        EXPECT_EQ(asked[b], 4u) << b;
        EXPECT_EQ(weights_seen[b], (std::vector<double>{0.25, 0.5, 0.125})) << b;
    }
    // Block 1's listed pixel 3 is (1, 5); block 3's pixel 1 is (4, 5).
    EXPECT_EQ(std::vector<double>(listed[1].begin() + 9, listed[1].begin() + 12),
              (std::vector<double>{6.0 / 31, 15.0 / 63, 26.0 / 31}));
    EXPECT_EQ(std::vector<double>(listed[3].begin() + 3, listed[3].begin() + 6),
              (std::vector<double>{9.0 / 31, 45.0 / 63, 26.0 / 31}));
}

TEST_F(SurfaceEncodeTest, PaletteSurfacesListTheirEntriesByColourMode) {
    // 5 x 2 pixels of one index byte each, 3 bytes of padding a row: two blocks. The
    // palette's entry i holds red 3i, green 255 - i, blue i + 7 and a fourth byte 0xEE.
    const uint32_t width = 5, pitch = width + 3;
    const uint32_t pixels = AllocData(2 * pitch), palette = AllocData(4 * 256);
    for (uint32_t i = 0; i < 256; ++i)
        guest::Write32(palette + 4 * i, 0xEE000000u | (i + 7) << 16 | (255 - i) << 8 | ((3 * i) & 0xFF));
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < width; ++c) guest::Write8(pixels + r * pitch + c, static_cast<uint8_t>(20 * r + c + 1));
    // The bits-per-pixel field says 32; a palette surface still holds one byte a pixel.
    const uint32_t src = Desc(width, 2, 32, pixels, kArgb);
    guest::Write32(src + 16, pitch);
    Encode(src, 0, palette);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[0].size(), 24u);
    ASSERT_EQ(listed[1].size(), 6u);
    auto entry = [](uint32_t i) {
        return std::vector<double>{3 * i / 256.0, (255 - i) / 256.0, (i + 7) / 256.0};
    };
    EXPECT_EQ(std::vector<double>(listed[0].begin() + 15, listed[0].begin() + 18), entry(22));  // pixel (1, 1)
    EXPECT_EQ(std::vector<double>(listed[1].begin(), listed[1].begin() + 3), entry(5));         // pixel (0, 4)
    EXPECT_EQ(std::vector<double>(listed[1].begin() + 3, listed[1].begin() + 6), entry(25));    // pixel (1, 4)

    // Colour mode 1: an entry whose low 24 bits lie in the key range is left out; the
    // block then asks for 3 colours.
    listed.clear();
    asked.clear();
    const uint32_t key2 = (2 + 7) << 16 | (255 - 2) << 8 | 6, key3 = (3 + 7) << 16 | (255 - 3) << 8 | 9;
    guest::Write32(src + 64, key2);
    guest::Write32(src + 68, key3);
    const uint32_t out = Encode(src, 1, palette);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].size(), 18u);  // indices 2 and 3 of row 0 keyed out
    EXPECT_EQ(std::vector<double>(listed[0].begin() + 3, listed[0].begin() + 6), entry(4));
    EXPECT_EQ(asked, (std::vector<uint32_t>{3, 4}));
    const uint32_t word = guest::Read32(out + 4);
    EXPECT_EQ((word >> 2) & 3, 3u);  // pixel (0, 1): index 2, keyed out
    EXPECT_EQ((word >> 4) & 3, 3u);

    // Colour mode 2 (alpha compare) and any other mode list no palette pixel.
    for (uint32_t mode : {2u, 3u}) {
        listed.clear();
        const uint32_t none = Encode(src, mode, palette);
        EXPECT_TRUE(listed.empty()) << mode;
        EXPECT_EQ(guest::Read32(none + 4), 0xFFFFFFFFu) << mode;
    }
}
}  // namespace

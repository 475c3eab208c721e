// The block layouts, decoders and encoders of formats 0x0C, 0x0E and 0x0F: decoders
// against a model of their rounding and against libsquish, encoders on the edge cases
// of their modes and on random blocks against libsquish's own compression.
#include <squish.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/pixel_conversion/gfx_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPack = 0x1cdb00, kExpand = 0x1cdb30, kDecodeColor = 0x1ce2d7;
constexpr uint32_t kDecode1 = 0x1cda73, kDecode3 = 0x1ce3bc, kDecode5 = 0x1ce40a;
constexpr uint32_t kEncode1 = 0x1cda0a, kEncode3 = 0x1ce53c, kEncode5 = 0x1ce595;
constexpr uint32_t kEncodeColor = 0x1ce50a, kEncodeKeyed = 0x1cde3a;
constexpr uint32_t kSquare = 0x1cdb7d, kClip = 0x1cdca7, kSingle = 0x1cddd9;

using Block = std::vector<uint8_t>;
using Pixels = std::array<uint32_t, 16>;

// The colour block encoder's constants, each distinctive.
struct EncoderConstants {
    float w[3], k, s, z, u, c, q4, q3;
    uint32_t t4[4], t3[4];
};
const EncoderConstants kDistinctive{{0.5703125f, 1.0859375f, 0.7890625f}, 0.00392f, 254.9f, -0.0001f, 1.0078125f,
                                    2.96875f, 3.984375f, 2.0625f, {0, 2, 3, 1}, {2, 0, 1, 3}};

class DxtTest : public GfxFixture {
protected:
    void SetUp() override {
        GfxFixture::SetUp();
        WriteEncoderConstants();
        WriteFloat(0x23db40, 256.0f);  // S = 1 / k
        pixels = AllocData(64);
        block = AllocData(16);
        out = AllocData(64);
    }

    Pixels Decode(uint32_t routine, const Block& b) {
        WriteBytes(block, b.data(), b.size());
        CallCdecl(routine, {block, out});
        Pixels p;
        for (uint32_t i = 0; i < 16; ++i) p[i] = U(out + 4 * i);
        return p;
    }
    Block Encode(uint32_t routine, const Pixels& p, uint32_t bytes, std::initializer_list<uint32_t> extra = {}) {
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(pixels + 4 * i, p[i]);
        for (uint32_t i = 0; i < 16; i += 4) WriteGuestU32(block + i, 0xA5A5A5A5);
        std::vector<uint32_t> args = {pixels, block};
        args.insert(args.end(), extra);
        if (args.size() == 2) {
            CallCdecl(routine, {pixels, block});
        } else {
            CallCdecl(routine, {pixels, block, args[2], args[3]});
        }
        Block b(bytes);
        for (uint32_t i = 0; i < bytes; ++i) b[i] = ReadGuest<uint8_t>(block + i);
        return b;
    }

    void WriteConstants(const EncoderConstants& k) {
        for (int c = 0; c < 3; ++c) WriteFloat(0x2bf8a8 + 4 * c, k.w[c]);
        WriteFloat(0x246a80, k.k);
        WriteFloat(0x23db40, k.s);
        WriteFloat(0x22a038, k.z);
        WriteFloat(0x22f1d4, k.u);
        WriteFloat(0x22f338, k.c);
        WriteFloat(0x23e1a0, k.q4);
        WriteFloat(0x23d298, k.q3);
        WriteWords(0x2bf8b4, {k.t4[0], k.t4[1], k.t4[2], k.t4[3]});
        WriteWords(0x2bf8c4, {k.t3[0], k.t3[1], k.t3[2], k.t3[3]});
    }

    uint32_t pixels = 0, block = 0, out = 0;
};

// The game's colour block decoding: expanded endpoints, thirds rounded or the midpoint,
// transparent black for code 3 in three-colour mode.
Pixels ModelColor(const Block& b, uint32_t at) {
    auto expand = [](uint32_t v) {
        const uint32_t b5 = v & 31, g6 = (v >> 5) & 63, r5 = v >> 11;
        return std::array<uint32_t, 3>{(b5 << 3) | (b5 >> 2), (g6 << 2) | (g6 >> 4), (r5 << 3) | (r5 >> 2)};
    };
    const uint32_t c0 = b[at] | b[at + 1] << 8, c1 = b[at + 2] | b[at + 3] << 8;
    const auto e0 = expand(c0), e1 = expand(c1);
    uint32_t pal[4] = {0xFF000000, 0xFF000000, 0xFF000000, c0 > c1 ? 0xFF000000u : 0u};
    for (int c = 0; c < 3; ++c) {
        pal[0] |= e0[c] << (8 * c);
        pal[1] |= e1[c] << (8 * c);
        if (c0 > c1) {
            pal[2] |= ((2 * e0[c] + e1[c] + 1) / 3) << (8 * c);
            pal[3] |= ((e0[c] + 2 * e1[c] + 1) / 3) << (8 * c);
        } else {
            pal[2] |= ((e0[c] + e1[c]) / 2) << (8 * c);
        }
    }
    const uint32_t idx = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<uint32_t>(b[at + 7]) << 24;
    Pixels p;
    for (int i = 0; i < 16; ++i) p[i] = pal[(idx >> (2 * i)) & 3];
    return p;
}
Pixels ModelDecode(int format, const Block& b) {
    Pixels p = ModelColor(b, format == 1 ? 0 : 8);
    if (format == 1)
        for (auto& w : p) w = (w >> 24) ? w : 0;
    if (format == 3)
        for (int i = 0; i < 16; ++i) p[i] = (p[i] & 0xFFFFFF) | ((b[2 * (i / 4) + (i % 4) / 2] >> (4 * (i % 2))) & 15) * 17u << 24;
    if (format == 5) {
        const uint32_t a0 = b[0], a1 = b[1];
        uint32_t pal[8] = {a0, a1};
        for (int i = 1; i < 7; ++i) pal[i + 1] = a0 > a1 ? ((7 - i) * a0 + i * a1) / 7 : i < 5 ? ((5 - i) * a0 + i * a1) / 5 : i == 5 ? 0 : 255;
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) p[i] = (p[i] & 0xFFFFFF) | pal[(bits >> (3 * i)) & 7] << 24;
    }
    return p;
}

// Our pixel words (bytes b, g, r, a) against squish's r, g, b, a bytes.
Pixels FromRgba(const uint8_t* rgba) {
    Pixels p;
    for (int i = 0; i < 16; ++i)
        p[i] = rgba[4 * i + 2] | rgba[4 * i + 1] << 8 | rgba[4 * i] << 16 | static_cast<uint32_t>(rgba[4 * i + 3]) << 24;
    return p;
}
void ToRgba(const Pixels& p, uint8_t* rgba) {
    for (int i = 0; i < 16; ++i) {
        rgba[4 * i] = (p[i] >> 16) & 255;
        rgba[4 * i + 1] = (p[i] >> 8) & 255;
        rgba[4 * i + 2] = p[i] & 255;
        rgba[4 * i + 3] = p[i] >> 24;
    }
}

TEST_F(DxtTest, Pack565TruncatesAndExpandRepeatsTopBits) {
    const uint32_t word = AllocData(4), bytes = AllocData(4);
    for (uint32_t v = 0; v < 0x10000; v += 7) {
        WriteGuestU32(word, v);
        WriteGuestU32(bytes, 0xEEEEEEEE);
        PrepareCall({bytes});
        ctx.eax = word;
        CallGuestIndirect(&ctx, kExpand);
        const uint32_t b5 = v & 31, g6 = (v >> 5) & 63, r5 = v >> 11;
        ASSERT_EQ(U(bytes), ((b5 << 3) | (b5 >> 2)) | ((g6 << 2) | (g6 >> 4)) << 8 | ((r5 << 3) | (r5 >> 2)) << 16) << v;
    }
    std::mt19937 rng(143);
    for (int i = 0; i < 500; ++i) {
        const uint32_t bgr = rng();
        WriteGuestU32(bytes, bgr);
        PrepareCall({word});
        ctx.eax = bytes;
        CallGuestIndirect(&ctx, kPack);
        EXPECT_EQ(ctx.eax, word);
        const uint32_t b = bgr & 255, g = (bgr >> 8) & 255, r = (bgr >> 16) & 255;
        ASSERT_EQ(ReadGuest<uint16_t>(word), ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
}

TEST_F(DxtTest, DecoderModes) {
    // Colour 0 = colour 1: three-colour mode, code 3 transparent black (format 0x0C: word 0).
    const Block same = {0x34, 0x12, 0x34, 0x12, 0xE4, 0xE4, 0xE4, 0xE4};
    const Pixels d1 = Decode(kDecode1, same);
    EXPECT_EQ(d1[0], d1[1]);
    EXPECT_EQ(d1[0], d1[2]);
    EXPECT_EQ(d1[0] >> 24, 0xFFu);
    EXPECT_EQ(d1[3], 0u);
    // The rounded thirds 170 and 85.
    const Pixels thirds = Decode(kDecodeColor, {0xFF, 0xFF, 0, 0, 0xE4, 0, 0, 0});
    EXPECT_EQ(thirds[0], 0xFFFFFFFFu);
    EXPECT_EQ(thirds[1], 0xFF000000u);
    EXPECT_EQ(thirds[2], 0xFFAAAAAAu);
    EXPECT_EQ(thirds[3], 0xFF555555u);
    // Format 0x0E: the colour half keeps the three-colour rule; nibbles 0xF and 0x1.
    Block dxt3 = {0xF1, 0x00, 0, 0, 0, 0, 0, 0};
    dxt3.insert(dxt3.end(), same.begin(), same.end());
    const Pixels d3 = Decode(kDecode3, dxt3);
    EXPECT_EQ(d3[0] >> 24, 17u);
    EXPECT_EQ(d3[1] >> 24, 255u);
    EXPECT_EQ(d3[3], 0u);  // black, alpha from the nibble 0
    // Format 0x0F, a0 = a1: six values with 0 and 255 at codes 6 and 7.
    Block dxt5 = {77, 77, 0x88, 0xC6, 0xFA, 0, 0, 0};
    dxt5.insert(dxt5.end(), same.begin(), same.end());
    const Pixels d5 = Decode(kDecode5, dxt5);
    const uint32_t expected_alpha[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t code = expected_alpha[i];
        EXPECT_EQ(d5[i] >> 24, code < 2 ? 77u : code < 6 ? 77u : code == 6 ? 0u : 255u) << i;
    }
    // A block address of 0: sixteen zero words.
    CallCdecl(kDecode1, {0, out});
    EXPECT_EQ(ReadWords(out, 16), std::vector<uint32_t>(16, 0));
}

// Random blocks: the game's rounding bit for bit; libsquish's decoder differs only where
// its rounding or its forced four-colour mode (formats 0x0E and 0x0F) does.
TEST_F(DxtTest, DecodersMatchTheModelAndLibsquish) {
    std::mt19937 rng(1143);
    int rounding_differences = 0, mode_differences = 0;
    const struct { int format; uint32_t routine, bytes; int flags; } formats[] = {
        {1, kDecode1, 8, squish::kDxt1}, {3, kDecode3, 16, squish::kDxt3}, {5, kDecode5, 16, squish::kDxt5}};
    for (const auto& f : formats)
        for (int n = 0; n < 800; ++n) {
            Block b(f.bytes);
            for (auto& byte : b) byte = rng() & 255;
            if (n % 4 == 0) b[f.bytes - 7] = b[f.bytes - 5];  // equal high bytes: more close colours
            const Pixels ours = Decode(f.routine, b);
            ASSERT_EQ(ours, ModelDecode(f.format, b)) << f.format << " " << n;
            uint8_t rgba[64];
            squish::Decompress(rgba, b.data(), f.flags);
            const Pixels theirs = FromRgba(rgba);
            const uint32_t at = f.format == 1 ? 0 : 8;
            const bool four = (b[at] | b[at + 1] << 8) > (b[at + 2] | b[at + 3] << 8);
            for (int i = 0; i < 16; ++i) {
                if (f.format != 1) {
                    EXPECT_EQ(ours[i] >> 24, theirs[i] >> 24);  // alpha agrees exactly
                }
                if (ours[i] == theirs[i]) continue;
                if (!four && f.format != 1) {
                    ++mode_differences;
                    continue;
                }
                for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int((ours[i] >> 8 * c) & 255) - int((theirs[i] >> 8 * c) & 255)), 1);
                ++rounding_differences;
            }
        }
    RecordProperty("rounding_differences", rounding_differences);
    RecordProperty("three_colour_mode_differences", mode_differences);
    std::printf("libsquish: %d pixels differ by the rounded thirds, %d by the colour mode of 0x0E/0x0F\n",
                rounding_differences, mode_differences);
}

TEST_F(DxtTest, ColorEncoderEdgeCases) {
    Pixels p;
    // Sixteen transparent pixels.
    p.fill(0x00123456);
    EXPECT_EQ(Encode(kEncodeKeyed, p, 8, {0x00000000, 0x00FFFFFF}), (Block{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Sixteen equal pixels (the default key range keys nothing): truncated 5:6:5, codes 0.
    p.fill(0x80F7C3A9);
    const uint32_t c = ((0xF7 >> 3) << 11) | ((0xC3 >> 2) << 5) | (0xA9 >> 3);
    EXPECT_EQ(Encode(kEncodeColor, p, 8), (Block{uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0}));
    // One used pixel among keyed ones (pixel 5): colour of that pixel, code 0 there, 3 elsewhere.
    p.fill(0x00010203);
    p[5] = 0xFF4080C0;
    const uint32_t one = ((0x40 >> 3) << 11) | ((0x80 >> 2) << 5) | (0xC0 >> 3);
    const Block single = Encode(kEncodeKeyed, p, 8, {0x00010203, 0x00010203});
    EXPECT_EQ(single[0] | single[1] << 8, one);
    EXPECT_EQ(single[2] | single[3] << 8, one);
    EXPECT_EQ(single[4] | single[5] << 8 | single[6] << 16 | uint32_t(single[7]) << 24, 0xFFFFFFFFu & ~(3u << 10));
    // Two colours that quantise to one 5:6:5 value, all used: rewritten as pixel 0's colour.
    for (int i = 0; i < 16; ++i) p[i] = i % 2 ? 0xFF101010 : 0xFF111111;
    const uint32_t q = ((0x11 >> 3) << 11) | ((0x11 >> 2) << 5) | (0x11 >> 3);
    EXPECT_EQ(Encode(kEncodeColor, p, 8), (Block{uint8_t(q), uint8_t(q >> 8), uint8_t(q), uint8_t(q >> 8), 0, 0, 0, 0}));
}

// Two grey levels: four-colour mode puts colour 0 above colour 1 and codes from the bins;
// a keyed pixel makes three-colour mode. The code tables are read from the image.
TEST_F(DxtTest, ColorEncoderModesAndCodeTables) {
    Pixels p;
    for (int i = 0; i < 16; ++i) p[i] = i < 8 ? 0xFF000000 : 0xFFF8F8F8;
    Block b = Encode(kEncodeColor, p, 8);
    const uint32_t c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
    EXPECT_GT(c0, c1);
    const Pixels decoded = ModelDecode(1, b);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(decoded[i], i < 8 ? 0xFF000000u : 0xFFFFFBFFu) << i;  // 0xF8 grey as 5:6:5
    const uint32_t codes = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    WriteWords(0x2bf8b4, {3, 1, 0, 2});  // another table: every code follows it
    b = Encode(kEncodeColor, p, 8);
    const uint32_t remapped = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const uint32_t map[4] = {3, 2, 1, 0};  // old code -> bin -> new code: 0->0->3, 1->3->2, 2->1->1, 3->2->0
    for (int i = 0; i < 16; ++i) EXPECT_EQ((remapped >> 2 * i) & 3, map[(codes >> 2 * i) & 3]) << i;
    WriteWords(0x2bf8b4, {0, 2, 3, 1});
    // A transparent pixel: colour 0 <= colour 1 and code 3 for it.
    p[3] = 0x00123456;
    p[4] = 0xFF808080;
    b = Encode(kEncodeKeyed, p, 8, {0x123456, 0x123456});
    EXPECT_LE(b[0] | b[1] << 8, b[2] | b[3] << 8);
    const uint32_t idx = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    EXPECT_EQ((idx >> 6) & 3, 3u);
    for (int i = 0; i < 16; ++i) {
        if (i != 3) {
            EXPECT_NE((idx >> 2 * i) & 3, 3u) << i;
        }
    }
}

// dxt5_encode_block calls the colour half with a return address inside itself, which
// ends where jpeg_ceil_div begins (0x1ce6eb). The call's return address stays in the
// stack below the caller's once the encoder is back; the stack is cleared first.
TEST_F(DxtTest, ColourHalfReturnsIntoTheEncoder) {
    Pixels p;
    p.fill(0xFF102030);
    p[5] = 0x80405060;
    for (uint32_t at = ctx.esp - 1024; at < ctx.esp; at += 4) WriteGuestU32(at, 0);
    Encode(kEncode5, p, 16);
    std::vector<uint32_t> found;
    for (uint32_t at = ctx.esp - 1024; at < ctx.esp; at += 4)
        if (const uint32_t w = U(at); w >= 0x1ce683 && w < 0x1ce800) found.push_back(w);
    ASSERT_FALSE(found.empty());
    for (uint32_t w : found) EXPECT_LT(w, 0x1ce6ebu) << std::hex << w;
}

TEST_F(DxtTest, PerFormatEncoderEdgeCases) {
    Pixels p;
    std::mt19937 rng(144);
    for (auto& w : p) w = 0x80000000 | (rng() & 0xFFFFFF);
    // All alpha >= 128: four-colour mode (unless equal), nothing changed in the array.
    Block b = Encode(kEncode1, p, 8);
    EXPECT_GT(b[0] | b[1] << 8, b[2] | b[3] << 8);
    // Opaque pixels use 0 and 1: the key is 2; the transparent words hold it afterwards.
    p.fill(0xFF000000);
    p[1] = 0xFF000001;
    p[2] = 0x7FFFFFFF;  // alpha 127
    b = Encode(kEncode1, p, 8);
    EXPECT_EQ(U(pixels + 8), 2u);
    EXPECT_EQ(U(pixels + 4), 0xFF000001u);
    EXPECT_LE(b[0] | b[1] << 8, b[2] | b[3] << 8);
    EXPECT_EQ(((b[4] | b[5] << 8) >> 4) & 3, 3u);
    // The key is checked against the 16 words only: an opaque word 0 just past them leaves it 0.
    {
        const uint32_t run = AllocData(68);
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(run + 4 * i, i == 6 ? 0x00ABCDEFu : 0xFF000100u + i);
        WriteGuestU32(run + 64, 0x80000000);
        CallCdecl(kEncode1, {run, block});
        EXPECT_EQ(U(run + 24), 0u);
    }
    // Only opaque words take a key value: transparent ones holding 0 and 1 leave the key 0.
    p.fill(0xFF000005);
    p[3] = 0x00000000;
    p[7] = 0x7F000001;
    Encode(kEncode1, p, 8);
    EXPECT_EQ(U(pixels + 12), 0u);
    EXPECT_EQ(U(pixels + 28), 0u);
    // Format 0x0E: nibbles from the high four bits.
    for (int i = 0; i < 16; ++i) p[i] = (i % 4 == 0 ? 0xFFu : i % 4 == 1 ? 0xF0u : i % 4 == 2 ? 0x0Fu : 0x80u) << 24 | 0x102030;
    b = Encode(kEncode3, p, 16);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(b[2 * r] | b[2 * r + 1] << 8, 0x80FFu) << r;
    // Format 0x0F alpha sets.
    struct Case { std::vector<uint32_t> alphas; uint8_t a0, a1; };
    for (const Case& k : {Case{{0, 40, 200, 255}, 40, 200}, Case{{0, 128, 255}, 255, 0}, Case{{77}, 77, 77},
                          Case{{0}, 0, 0}, Case{{255}, 255, 255}}) {
        for (int i = 0; i < 16; ++i) p[i] = k.alphas[i % k.alphas.size()] << 24 | 0x405060;
        b = Encode(kEncode5, p, 16);
        EXPECT_EQ(b[0], k.a0);
        EXPECT_EQ(b[1], k.a1);
        const Pixels decoded = ModelDecode(5, b);
        for (int i = 0; i < 16; ++i) {
            const int want = int(k.alphas[i % k.alphas.size()]), got = int(decoded[i] >> 24);
            EXPECT_LE(std::abs(got - want), k.a0 == 255 ? 19 : 0) << i;  // eight steps of 255 / 7
        }
        if (k.a0 == k.a1) {
            for (int i = 2; i < 8; ++i) EXPECT_EQ(b[i], 0);
        }
    }
    // a0 codes 0, a1 codes 1; half-way between two steps goes to the step farther from a0.
    for (int i = 0; i < 16; ++i) p[i] = (i == 0 ? 248u : i == 1 ? 10u : 248u - 17u) << 24;  // (238 / 7) / 2 = 17
    b = Encode(kEncode5, p, 16);
    const uint64_t bits = b[2] | b[3] << 8 | uint64_t(b[4]) << 16;
    EXPECT_EQ(bits & 7, 0u);
    EXPECT_EQ((bits >> 3) & 7, 1u);
    EXPECT_EQ((bits >> 6) & 7, 2u);  // q = (17 x 7 + 119) / 238 = 1: the step beyond
}

// The alpha half of format 0x0F as the steps give it: endpoints and mode, then per pixel
// q = ((a0 - a) x steps + half) / range truncated toward zero, half rounded toward minus
// infinity (negative in six-value mode).
Block ModelDxt5Alpha(const Pixels& p) {
    int hi = 0, lo = 255;
    for (uint32_t w : p) hi = std::max(hi, int(w >> 24)), lo = std::min(lo, int(w >> 24));
    bool six = false;
    int a0 = hi, a1 = lo;
    if (hi == 255 && lo == 0) {
        int m1 = 255, m2 = 0;
        for (uint32_t w : p) {
            const int a = int(w >> 24);
            if (a != 0) m1 = std::min(m1, a);
            if (a != 255) m2 = std::max(m2, a);
        }
        six = m1 < m2;
        a0 = six ? m1 : 255;
        a1 = six ? m2 : 0;
    }
    Block b(8, 0);
    b[0] = uint8_t(a0);
    b[1] = uint8_t(a1);
    if (a0 == a1) return b;
    const int steps = six ? 5 : 7, range = a0 - a1, half = range >> 1;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        const int a = int(p[i] >> 24);
        uint64_t code;
        if (six && a == 255) code = 7;
        else if (six && a == 0) code = 6;
        else {
            const int q = ((a0 - a) * steps + half) / range;
            code = q <= 0 ? 0 : q >= steps ? 1 : uint64_t(q) + 1;
        }
        bits |= code << (3 * i);
    }
    for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(bits >> (8 * i));
    return b;
}

// Random alpha sets of the three kinds: eight values between the extremes, six values
// between the inner extremes when 0 and 255 are both present, and eight values 255 to 0
// when 0 and 255 hold only one inner value.
TEST_F(DxtTest, Dxt5AlphaHalfBitForBit) {
    std::mt19937 rng(1445);
    for (int n = 0; n < 3000; ++n) {
        Pixels p;
        const int low = int(rng() % 256), high = low + int(rng() % (256 - low));
        for (auto& w : p) {
            const uint32_t alpha = uint32_t(low + int(rng() % (high - low + 1)));
            w = alpha << 24 | (rng() & 0xFFFFFF);
        }
        if (n % 3 != 0) {
            const uint32_t clear = rng() % 8, full = 8 + rng() % 8;
            p[clear] &= 0xFFFFFF;       // alpha 0
            p[full] |= 0xFF000000u;     // alpha 255
        }
        if (n % 3 == 2)
            for (auto& w : p)
                if ((w >> 24) != 0 && (w >> 24) != 255) w = (w & 0xFFFFFF) | uint32_t(1 + low % 254) << 24;
        const Block got = Encode(kEncode5, p, 16);
        ASSERT_EQ(Block(got.begin(), got.begin() + 8), ModelDxt5Alpha(p)) << n;
    }
}

// A colour block address of 0: nothing is written.
TEST_F(DxtTest, KeyedEncoderWithoutABlockWritesNothing) {
    WriteWords(0, {0x5A5A5A5A, 0x5A5A5A5A});
    Pixels p;
    for (int i = 0; i < 16; ++i) p[i] = 0xFF000000u | uint32_t(i * 0x0F0B07);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(pixels + 4 * i, p[i]);
    CallCdecl(kEncodeKeyed, {pixels, 0, 0x00FFFFFF, 0});
    EXPECT_EQ(ReadWords(0, 2), (std::vector<uint32_t>{0x5A5A5A5A, 0x5A5A5A5A}));
    EXPECT_EQ(ReadWords(pixels, 16), std::vector<uint32_t>(p.begin(), p.end()));
}

// Random blocks: the decoded error of our encoding stays within a bound of libsquish's
// own compression of the same pixels, for every format.
TEST_F(DxtTest, RandomBlocksNearLibsquish) {
    std::mt19937 rng(1441);
    const struct { uint32_t routine, bytes; int flags; } formats[] = {
        {kEncode1, 8, squish::kDxt1}, {kEncode3, 16, squish::kDxt3}, {kEncode5, 16, squish::kDxt5}};
    for (const auto& f : formats) {
        double ours_total = 0, theirs_total = 0;
        for (int n = 0; n < 300; ++n) {
            Pixels p;
            // Colours along a random line with noise, alpha from a random range.
            const int base[3] = {int(rng() % 200), int(rng() % 200), int(rng() % 200)};
            const int dir[3] = {int(rng() % 56), int(rng() % 56), int(rng() % 56)};
            const int alo = rng() % 256, ahi = alo + int(rng() % (256 - alo));
            for (auto& w : p) {
                const int t = rng() % 16;
                uint32_t word = 0;
                for (int c = 0; c < 3; ++c) word |= uint32_t(std::clamp(base[c] + dir[c] * t / 15 + int(rng() % 9) - 4, 0, 255)) << 8 * c;
                const int a = f.flags == squish::kDxt1 ? 255 : alo + int(rng() % (ahi - alo + 1));
                w = word | uint32_t(a) << 24;
            }
            uint8_t rgba[64], back[64], block_bytes[16];
            ToRgba(p, rgba);
            const Block ours = Encode(f.routine, p, f.bytes);
            squish::Decompress(back, ours.data(), f.flags);
            double ours_error = 0, theirs_error = 0;
            for (int i = 0; i < 64; ++i) ours_error += (back[i] - rgba[i]) * double(back[i] - rgba[i]);
            squish::Compress(rgba, block_bytes, f.flags);
            squish::Decompress(back, block_bytes, f.flags);
            for (int i = 0; i < 64; ++i) theirs_error += (back[i] - rgba[i]) * double(back[i] - rgba[i]);
            EXPECT_LE(ours_error, 4 * theirs_error + 16 * 3 * 64.0) << f.flags << " " << n;
            ours_total += ours_error;
            theirs_total += theirs_error;
        }
        EXPECT_LE(ours_total, 2.5 * theirs_total + 300 * 16 * 8.0) << f.flags;
        std::printf("format flags %d: mean squared error ours %.2f, libsquish %.2f per pixel\n", f.flags,
                    ours_total / (300 * 16), theirs_total / (300 * 16));
    }
}

// The register-argument routines entered by hand.
TEST_F(DxtTest, SquareClipAndSingleColourEntries) {
    std::mt19937 rng(1411);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const uint32_t m = AllocData(36), pm = AllocData(36);
    for (int n = 0; n < 200; ++n) {
        float e[9];
        for (auto& x : e) x = value(rng);
        for (int i = 0; i < 9; ++i) WriteFloat(m + 4 * i, e[i]);
        for (int i = 0; i < 9; ++i) WriteFloat(pm + 4 * i, -7.0f);
        PrepareCall({});
        ctx.eax = m;
        ctx.ecx = pm;
        CallGuestIndirect(&ctx, kSquare);
        const double m00 = e[0], m01 = e[1], m02 = e[2], m11 = e[4], m12 = e[5], m22 = e[8];
        ASSERT_EQ(F(pm), float((m00 * m00 + m01 * m01) + m02 * m02));
        ASSERT_EQ(F(pm + 4), float(m01 * (m00 + m11) + m02 * m12));
        ASSERT_EQ(F(pm + 8), float(m02 * (m00 + m22) + m01 * m12));
        ASSERT_EQ(F(pm + 16), float((m01 * m01 + m11 * m11) + m12 * m12));
        ASSERT_EQ(F(pm + 20), float(m12 * (m11 + m22) + m02 * m01));
        ASSERT_EQ(F(pm + 32), float((m02 * m02 + m12 * m12) + m22 * m22));
        EXPECT_EQ(F(pm + 12), -7.0f);  // the lower triangle is left alone
    }
    // Clipping: end0 below zero on blue moves along the segment onto 0; end1 above W[1]
    // on green moves back onto it.
    const uint32_t e0 = AllocData(12), e1 = AllocData(12);
    const float a[3] = {-0.25f, 0.5f, 0.25f}, b[3] = {0.5f, 1.5f, 0.75f};
    for (int c = 0; c < 3; ++c) {
        WriteFloat(e0 + 4 * c, a[c]);
        WriteFloat(e1 + 4 * c, b[c]);
    }
    PrepareCall({});
    ctx.edx = e0;
    ctx.edi = e1;
    CallGuestIndirect(&ctx, kClip);
    EXPECT_EQ(F(e0), 0.0f);
    EXPECT_EQ(F(e0 + 4), float(0.5 + 1.0 * (0.25 / 0.75)));
    EXPECT_NEAR(F(e1 + 4), 1.125f, 1e-6);
    EXPECT_LT(F(e1 + 8), 0.75f);
    // The single colour: with some pixels unused the last used pixel's colour, with all 16
    // used (the low 16 bits of the mask, whatever lies above them) pixel 0's.
    const uint32_t bl = AllocData(8);
    for (int i = 0; i < 16; ++i) WriteGuestU32(pixels + 4 * i, 0x00101010u * uint32_t(i) + 0x080408);
    auto pack = [](uint32_t v) { return (v >> 19 & 31) << 11 | (v >> 10 & 63) << 5 | (v >> 3 & 31); };
    for (const auto [mask, from] : {std::pair{0x0106u, 8u}, {0xFFFFu, 0u}, {0x5A5AFFFFu, 0u}, {0x00017FFFu, 14u}}) {
        WriteWords(bl, {0xA5A5A5A5, 0xA5A5A5A5});
        PrepareCall({mask});
        ctx.esi = bl;
        ctx.edi = pixels;
        CallGuestIndirect(&ctx, kSingle);
        const uint32_t v = pack(U(pixels + 4 * from));
        EXPECT_EQ(ReadGuest<uint16_t>(bl), v) << std::hex << mask;
        EXPECT_EQ(ReadGuest<uint16_t>(bl + 2), v) << std::hex << mask;
        uint32_t want = 0;
        for (int i = 0; i < 16; ++i)
            if (!((mask >> i) & 1)) want |= 3u << 2 * i;
        EXPECT_EQ(U(bl + 4), want) << std::hex << mask;
    }
}

// The colour block encoder's steps evaluated here.

// Endpoints e[0], e[1] clipped into the colour box: per channel, an endpoint below Z (or
// above W[c]) where the other is not moves along the segment, E0 by t and E1 by t - U; every
// value stored as a float, the arithmetic between the stores in double.
// moves[endpoint][bound] counts the moves (bound 0 Z, 1 W[c]) when given.
void ModelClip(float (&e)[2][3], const EncoderConstants& k, int (*moves)[2] = nullptr) {
    auto move = [&](int which, double t) {
        for (int j = 2; j >= 0; --j) e[which][j] = float(e[which][j] + (double(e[1][j]) - e[0][j]) * t);
    };
    for (int c = 0; c < 3; ++c) {
        double x = e[0][c], y = e[1][c];
        if ((x < k.z) != (y < k.z)) {
            const double t = -x / (y - x);
            if (x < k.z) move(0, t);
            else move(1, t - k.u);
            if (moves) ++moves[x < k.z ? 0 : 1][0];
        }
        x = e[0][c], y = e[1][c];
        if ((x > k.w[c]) != (y > k.w[c])) {
            const double t = (k.w[c] - x) / (y - x);
            if (x > k.w[c]) move(0, t);
            else move(1, t - k.u);
            if (moves) ++moves[x > k.w[c] ? 0 : 1][1];
        }
    }
}
Block ModelColorEncode(const Pixels& p, uint32_t low, uint32_t high, const EncoderConstants& k, int rounds = 9) {
    auto byte = [](uint32_t v, int c) { return (v >> (8 * c)) & 255; };
    auto pack = [](uint32_t b, uint32_t g, uint32_t r) { return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); };
    auto weighted = [&](uint32_t b, uint32_t g, uint32_t r, float* out) {
        const uint32_t bytes[3] = {b, g, r};
        for (int c = 0; c < 3; ++c) out[c] = float(bytes[c] * double(k.w[c]) * k.k);
    };
    uint32_t c0 = 0, c1 = 0, idx = 0, mask = 0, n = 0;
    for (int i = 15; i >= 0; --i) {
        bool keyed = true;
        for (int c = 2; c >= 0; --c) keyed = keyed && byte(low, c) <= byte(p[i], c) && byte(p[i], c) <= byte(high, c);
        mask = mask << 1 | (keyed ? 0 : 1);
        n += keyed ? 0 : 1;
    }
    auto single = [&]() {
        uint32_t cand = p[0];
        idx = 0;
        if ((mask & 0xFFFF) != 0xFFFF)
            for (int i = 0; i < 16; ++i) {
                if (mask >> i & 1) cand = p[i];
                else idx |= 3u << 2 * i;
            }
        c0 = c1 = pack(byte(cand, 0), byte(cand, 1), byte(cand, 2));
    };
    auto result = [&]() {
        return Block{uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
                     uint8_t(idx), uint8_t(idx >> 8), uint8_t(idx >> 16), uint8_t(idx >> 24)};
    };
    if (n == 0) {
        c0 = 0, c1 = 0xFFFF, idx = 0xFFFFFFFF;
        return result();
    }
    bool same = true;
    for (int i = 1; i < 16; ++i) same = same && ((p[i] ^ p[i - 1]) & 0xFFFFFF) == 0;
    if (same) return single(), result();
    float v[16][3], m[3], mat[3][3] = {}, tmp[3][3] = {};
    for (int i = 0; i < 16; ++i) weighted(byte(p[i], 0), byte(p[i], 1), byte(p[i], 2), v[i]);
    const double f = double(k.u) / n;
    for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int i = 0; i < 16; ++i)
            if (mask >> i & 1) sum = float(sum + double(v[i][c]));
        m[c] = float(sum * f);
    }
    for (auto& px : v)
        for (int c = 0; c < 3; ++c) px[c] = float(double(px[c]) - m[c]);
    for (int r = 0; r < 3; ++r)
        for (int c = r; c < 3; ++c) {
            float sum = 0;
            for (int i = 0; i < 16; ++i)
                if (mask >> i & 1) sum = float(sum + double(v[i][r]) * v[i][c]);
            mat[r][c] = sum;
        }
    auto square = [](float (&a)[3][3], float (&o)[3][3]) {
        const double m00 = a[0][0], m01 = a[0][1], m02 = a[0][2], m11 = a[1][1], m12 = a[1][2], m22 = a[2][2];
        o[0][0] = float((m00 * m00 + m01 * m01) + m02 * m02);
        o[0][1] = float(m01 * (m00 + m11) + m02 * m12);
        o[0][2] = float(m02 * (m00 + m22) + m01 * m12);
        o[1][1] = float((m01 * m01 + m11 * m11) + m12 * m12);
        o[1][2] = float(m12 * (m11 + m22) + m02 * m01);
        o[2][2] = float((m02 * m02 + m12 * m12) + m22 * m22);
    };
    for (int round = 0; round < rounds; ++round) {
        square(mat, tmp);
        square(tmp, mat);
        const double t = (double(mat[2][2]) + mat[1][1]) + mat[0][0];
        if (t == k.z) return single(), result();
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 3; ++c) mat[r][c] = float(mat[r][c] * (k.c / t));
    }
    mat[1][0] = mat[0][1], mat[2][0] = mat[0][2], mat[2][1] = mat[1][2];
    float best = 0;
    int kmax = 0;
    for (int j = 0; j < 3; ++j)
        if (best < mat[j][j]) best = mat[j][j], kmax = j;
    const double rr = k.u / std::sqrt(double(best));
    float a[3];
    for (int j = 0; j < 3; ++j) a[j] = float(mat[j][kmax] * rr);
    const double len = double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2];
    if (len == k.z) return single(), result();
    // The extremes of the projections are compared and used unrounded.
    double lo = 99999.0f, hi = -99999.0f;
    for (int i = 0; i < 16; ++i) {
        if (!(mask >> i & 1)) continue;
        const double pr = (double(a[0]) * v[i][0] + double(a[1]) * v[i][1] + double(a[2]) * v[i][2]) / len;
        if (pr < lo) lo = pr;
        if (pr > hi) hi = pr;
    }
    float e[2][3];
    for (int c = 0; c < 3; ++c) e[0][c] = float(lo * double(a[c]) + m[c]), e[1][c] = float(hi * double(a[c]) + m[c]);
    ModelClip(e, k);
    uint32_t q[2];
    for (int i = 0; i < 2; ++i) {
        uint32_t b[3];
        for (int c = 0; c < 3; ++c) b[c] = uint32_t(int64_t(double(e[i][c]) / k.w[c] * k.s)) & 255;
        q[i] = pack(b[0], b[1], b[2]);
    }
    if ((q[0] > q[1]) != (n == 16)) std::swap(q[0], q[1]);
    c0 = q[0], c1 = q[1];
    for (int i = 0; i < 2; ++i) {
        const uint32_t b5 = q[i] & 31, g6 = (q[i] >> 5) & 63, r5 = q[i] >> 11;
        weighted((b5 << 3) | (b5 >> 2), (g6 << 2) | (g6 >> 4), (r5 << 3) | (r5 >> 2), e[i]);
    }
    double d = 0;
    for (int c = 0; c < 3; ++c) d += (double(e[1][c]) - e[0][c]) * (double(e[1][c]) - e[0][c]);
    if (d == k.z && n == 16) return single(), result();
    idx = 0xA5A5A5A5;
    for (int i = 15; i >= 0; --i) {
        uint32_t code = 3;
        if (mask >> i & 1) {
            double t = 0;
            for (int c = 0; c < 3; ++c) {
                v[i][c] = float(double(v[i][c]) + m[c]);
                t += (double(v[i][c]) - e[0][c]) * (double(e[1][c]) - e[0][c]);
            }
            t /= d;
            const bool four = n == 16;
            const double bins = four ? k.q4 : k.c, top = four ? k.c : k.q3;
            t *= bins;
            if (t < k.z) t = 0;
            else if (t >= bins) t = top;
            const int64_t bin = std::isnan(t) ? 0 : int64_t(t);
            code = (four ? k.t4 : k.t3)[bin];
        }
        idx = idx << 2 | code;
    }
    return result();
}

// The clip on random endpoints around the colour box, with Z not 0 and U not 1: both
// endpoints, every channel, bit for bit as the steps give them (differences of endpoints
// taken in double, not rounded to float). Each endpoint is moved onto each bound.
TEST_F(DxtTest, ClipEndpointsBitForBit) {
    const EncoderConstants& k = kDistinctive;
    WriteConstants(k);
    const uint32_t ends[2] = {AllocData(12), AllocData(12)};
    std::mt19937 rng(1412);
    int moves[2][2] = {};
    for (int n = 0; n < 4000; ++n) {
        float e[2][3];
        for (int c = 0; c < 3; ++c) {
            std::uniform_real_distribution<float> around(-0.5f * k.w[c], 1.5f * k.w[c]);
            for (int i = 0; i < 2; ++i) e[i][c] = around(rng);
        }
        if (n % 20 < 4) {  // one channel of one endpoint exactly on a bound
            const int c = n % 3, i = n % 20 % 2;
            e[i][c] = n % 20 < 2 ? k.z : k.w[c];
        }
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < 3; ++c) WriteFloat(ends[i] + 4 * c, e[i][c]);
        PrepareCall({});
        ctx.edx = ends[0];
        ctx.edi = ends[1];
        CallGuestIndirect(&ctx, kClip);
        ModelClip(e, k, moves);
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < 3; ++c) {
                uint32_t want;
                std::memcpy(&want, &e[i][c], 4);
                ASSERT_EQ(U(ends[i] + 4 * c), want) << n << " endpoint " << i << " channel " << c;
            }
    }
    for (int i = 0; i < 2; ++i)
        for (int bound = 0; bound < 2; ++bound) EXPECT_GT(moves[i][bound], 100) << i << " " << bound;
}

// Colours spread evenly in two directions (green weighs twice blue, so the two spreads are
// equal) and a unit U a little above 1, whose mean slightly off the centre adds a small
// spread along the centre's direction: the axis is still turning after eight and nine
// squaring rounds. Blocks whose codes an eighth or a tenth round would change come out as
// nine rounds make them.
TEST_F(DxtTest, AxisAfterNineSquaringRounds) {
    EncoderConstants k{{0.5625f, 1.125f, 0.8125f}, 1.0f / 256, 256.0f, 0.0f, 1.0f, 3.0f, 4.0f, 2.125f,
                       {0, 2, 3, 1}, {0, 2, 1, 3}};
    int fewer = 0, more = 0;
    for (int a = 24; a <= 48; a += 8)
        for (int b = 10; b <= 24; b += 2)
            for (int steps = 1; steps <= 4000; steps += 1 + steps / 8) {
                k.u = 1.0f + std::ldexp(float(steps), -18);
                // The points +-(a, b) and +-(-2b, a / 2) about the centre, blue and green bytes.
                const int d[4][2] = {{a, b}, {-a, -b}, {-2 * b, a / 2}, {2 * b, -a / 2}};
                Pixels p;
                for (int i = 0; i < 16; ++i) p[i] = uint32_t(128 + d[i % 4][0]) | uint32_t(128 + d[i % 4][1]) << 8 | 0x5A0000u;
                const Block nine = ModelColorEncode(p, 0x00FFFFFF, 0, k);
                const bool eight = nine != ModelColorEncode(p, 0x00FFFFFF, 0, k, 8);
                const bool ten = nine != ModelColorEncode(p, 0x00FFFFFF, 0, k, 10);
                if (!eight && !ten) continue;
                fewer += eight;
                more += ten;
                WriteConstants(k);
                ASSERT_EQ(Encode(kEncodeColor, p, 8), nine) << a << " " << b << " " << steps;
            }
    EXPECT_GT(fewer, 0);
    EXPECT_GT(more, 0);
}

// Random blocks, keyed and not, with every encoder constant distinctive: the block bit for
// bit as the steps above make it.
TEST_F(DxtTest, ColorEncoderBitForBitWithDistinctiveConstants) {
    const EncoderConstants& k = kDistinctive;
    WriteConstants(k);
    std::mt19937 rng(1414);
    for (int n = 0; n < 2000; ++n) {
        Pixels p;
        const uint32_t base = rng() & 0xFFFFFF, spread = n % 3 == 0 ? 0x0F0F0F : n % 3 == 1 ? 0x3F3F3F : 0xFFFFFF;
        for (auto& w : p) w = (base + (rng() & spread)) & 0xFFFFFF;
        uint32_t low = 0x00FFFFFF, high = 0;
        if (n % 2) {
            low = p[rng() % 16];
            high = low;
            if (n % 10 == 1) p.fill(low);
        }
        if (n % 10 == 4) p.fill(p[3]);  // one colour, no key: written without the axis
        if (n % 7 == 0) {  // two colours
            const uint32_t first = p[0], second = p[1];
            for (int i = 0; i < 16; ++i) p[i] = i % 2 ? first : second;
        }
        if (n % 10 == 3) {  // one keyed pixel, two colours one 5:6:5 value apart at most
            const uint32_t mid = (base & 0xF8F8F8) | 0x040404;  // both stay in one 5:6:5 step
            for (int i = 0; i < 16; ++i) p[i] = i % 2 ? mid : mid ^ 0x010001;
            low = high = p[5] = mid ^ 0x808080;
        }
        const Block got = Encode(kEncodeKeyed, p, 8, {low, high});
        ASSERT_EQ(got, ModelColorEncode(p, low, high, k)) << n;
    }
}

// Two blocks, of about one in a million random ones, whose colours change when the smallest or
// largest projection is rounded to f32 before the endpoints are formed from it.
TEST_F(DxtTest, ColorEncoderKeepsTheProjectionExtremesUnrounded) {
    const EncoderConstants& k = kDistinctive;
    WriteConstants(k);
    const Pixels blocks[] = {
        {0xD2BDFF, 0x41AA91, 0x724CDF, 0xB7169E, 0x5993EE, 0x0703E9, 0x63A26D, 0xEE9FDF, 0xE899B9, 0x53DAB3, 0xF4E34B,
         0xE7BEB4, 0xCEA223, 0xFEA744, 0x8C4E87, 0x426095},
        {0x1BD18E, 0xBCDB05, 0xD442AF, 0x3FFA98, 0xDBF636, 0x385EA6, 0x18499B, 0x7DBF80, 0xED0522, 0x936BD7, 0x9D97B7,
         0x7DB9A2, 0x32C4CC, 0xBB558D, 0xE9AB1C, 0x6515F5},
    };
    for (const Pixels& p : blocks)
        EXPECT_EQ(Encode(kEncodeKeyed, p, 8, {0x00FFFFFF, 0}), ModelColorEncode(p, 0x00FFFFFF, 0, k)) << std::hex << p[0];
}

}  // namespace TW_TEST_FILE_ID

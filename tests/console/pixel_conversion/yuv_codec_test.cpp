// The 4:2:2 YUV codec against its encoding and decoding formulas evaluated here with the
// fixture's weights: a pair's chroma from its first pixel, clamped channels, the row
// buffer that decodes a row once and encodes it on row change and destroy.
#include "gfx_fixture.h"

namespace TW_TEST_FILE_ID {

class YuvCodecTest : public GfxAllocFixture {
protected:
    // Weights of byte scale, as the image's are, so that encoded bytes span the whole range
    // and most decoded channels lie between the limits; each address its own value.
    void SetUp() override {
        GfxAllocFixture::SetUp();
        const std::pair<uint32_t, float> weights[] = {
            {0x26371c, 65.4817f}, {0x263714, 128.5532f}, {0x263718, 24.9663f}, {0x263710, 112.0039f},
            {0x26370c, 74.2031f}, {0x263708, 37.7969f},  {0x263704, 93.7861f}, {0x263700, 18.2139f},
            {0x24bf8c, 16.0625f}, {0x24f358, 127.875f},  {0x26372c, 0.0045662f}, {0x263730, 0.0062589f},
            {0x263728, 0.0015363f}, {0x263724, 0.0031881f}, {0x263720, 0.0079107f},
        };
        for (auto [address, value] : weights) WriteFloat(address, value);
    }
    double C(uint32_t a) { return F(a); }
    uint32_t Byte(double v, int offset) {
        double r = (ctx.fpu_control & 0xC00) == 0xC00 ? std::trunc(v + C(0x22f334)) : std::nearbyint(v + C(0x22f334));
        int i = static_cast<int>(r) + offset;
        return static_cast<uint32_t>(std::clamp(i, 0, 255));
    }
    // The two 16-bit words of a pair.
    std::pair<uint16_t, uint16_t> EncodePair(const Rgba& p0, const Rgba& p1, bool uyvy) {
        auto y = [&](const Rgba& p) { return p.c[0] * C(0x26371c) + p.c[1] * C(0x263714) + p.c[2] * C(0x263718); };
        const double u = p0.c[2] * C(0x263710) - p0.c[1] * C(0x26370c) - p0.c[0] * C(0x263708);
        const double v = p0.c[0] * C(0x263710) - (p0.c[1] * C(0x263704) + p0.c[2] * C(0x263700));
        const int ls = uyvy ? 8 : 0, cs = uyvy ? 0 : 8;
        return {static_cast<uint16_t>(Byte(y(p0), 16) << ls | Byte(u, 128) << cs),
                static_cast<uint16_t>(Byte(y(p1), 16) << ls | Byte(v, 128) << cs)};
    }
    float Clamp(double v) { return v < C(0x22a038) ? 0.0f : v > C(0x22f1d4) ? 1.0f : static_cast<float>(v); }
    std::pair<Rgba, Rgba> DecodePair(uint16_t w0, uint16_t w1, bool uyvy) {
        const int ls = uyvy ? 8 : 0, cs = uyvy ? 0 : 8;
        const double u = ((w0 >> cs) & 0xFF) - C(0x24f358), v = ((w1 >> cs) & 0xFF) - C(0x24f358);
        auto pixel = [&](uint32_t y8) {
            const double y = y8 - C(0x24bf8c);
            return Rgba{{Clamp(y * C(0x26372c) + v * C(0x263730)),
                         Clamp(y * C(0x26372c) - u * C(0x263728) - v * C(0x263724)),
                         Clamp(y * C(0x26372c) + u * C(0x263720)), 1.0f}};
        };
        return {pixel((w0 >> ls) & 0xFF), pixel((w1 >> ls) & 0xFF)};
    }
    static void ExpectSame(const Rgba& got, const Rgba& want, int where) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(got.c[c]), Bits(want.c[c])) << where << " component " << c;
    }
    uint16_t Word(uint32_t a) { return ReadGuest<uint16_t>(a); }
    void Destroy(uint32_t codec) { EXPECT_EQ(CallThiscall(U(U(codec)), codec, {1}), codec); }
};

// Written rows reach memory at destroy with the chroma of each pair's first pixel, in
// both byte orders and under both rounding modes; surface rows are the rectangle's plus
// its top and front.
TEST_F(YuvCodecTest, EncodingPairsInBothByteOrders) {
    std::mt19937 rng(132);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (uint16_t control : {uint16_t{0x37F}, uint16_t{0xF7F}})
        for (uint32_t format : {0x25u, 0x24u}) {
            ctx.fpu_control = control;
            const uint32_t surface = AllocData(4 * 64);
            const uint32_t codec = Create(MakeBuffer(surface, format, 32, 128, {0, 1, 8, 3, 1, 2}));
            EXPECT_EQ(U(codec + 4236), format == 0x25 ? 8u : 0u);
            EXPECT_EQ(U(codec + 4240), format == 0x25 ? 0u : 8u);
            std::vector<std::vector<Rgba>> rows(2, std::vector<Rgba>(8));
            const uint32_t in = AllocData(16 * 8);
            const uint32_t row0 = U(surface + 128 + 32), row1 = U(surface + 128 + 64);
            for (uint32_t y = 0; y < 2; ++y) {
                for (Rgba& c : rows[y])
                    for (float& v : c.c) v = unit(rng);
                WriteColors(in, rows[y]);
                CallThiscall(U(U(codec) + 8), codec, {y, 0, in});
            }
            // Row 0 was encoded when row 1 was selected; row 1 only at destroy.
            EXPECT_NE(U(surface + 128 + 32), row0);
            EXPECT_EQ(U(surface + 128 + 64), row1);
            Destroy(codec);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 8; x += 2) {
                    const uint32_t p = surface + 128 + (1 + y) * 32 + 2 * x;
                    auto [w0, w1] = EncodePair(rows[y][x], rows[y][x + 1], format == 0x25);
                    EXPECT_EQ(Word(p), w0) << format << " " << y << " " << x;
                    EXPECT_EQ(Word(p + 2), w1) << format << " " << y << " " << x;
                }
        }
}

// Decoding against the formula on random bytes (many clamp at both limits).
TEST_F(YuvCodecTest, DecodingClampsAndKeepsAlphaOne) {
    std::mt19937 rng(133);
    for (uint32_t format : {0x25u, 0x24u}) {
        const uint32_t surface = AllocData(64);
        std::vector<uint8_t> bytes(64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        bytes[0] = bytes[1] = 0;   // a pair of black luminance: every channel below the lower limit
        WriteBytes(surface, bytes.data(), bytes.size());
        const uint32_t codec = Create(MakeBuffer(surface, format, 64, 0, {0, 0, 32, 1, 0, 1}));
        const uint32_t out = AllocData(16 * 32);
        CallThiscall(U(U(codec) + 4), codec, {0, 0, out});
        std::vector<Rgba> got = ReadColors(out, 32);
        int low = 0, high = 0;
        for (uint32_t x = 0; x < 32; x += 2) {
            auto [a, b] = DecodePair(Word(surface + 2 * x), Word(surface + 2 * x + 2), format == 0x25);
            ExpectSame(got[x], a, x);
            ExpectSame(got[x + 1], b, x + 1);
            for (const Rgba* p : {&got[x], &got[x + 1]})
                for (int c = 0; c < 3; ++c) low += p->c[c] == 0.0f, high += p->c[c] == 1.0f;
        }
        EXPECT_GT(low, 0);
        EXPECT_GT(high, 0);
        Destroy(codec);
        EXPECT_EQ(std::memcmp(GuestPtr(surface), bytes.data(), bytes.size()), 0);  // never dirty: nothing written
    }
}

// The limits on both sides, with weights that give exact values: grey luminance 239 and
// 240 after the bias (bytes 255 and 256, clamped to 255) and -16, -17 (0 and -1, clamped
// to 0) with the chroma at 128; decoded channels at each clamp limit are kept, those one
// step past become 0.0 and 1.0.
TEST_F(YuvCodecTest, ByteAndChannelLimits) {
    const std::pair<uint32_t, float> exact[] = {
        {0x26371c, 64.0f}, {0x263714, 128.0f}, {0x263718, 32.0f}, {0x263710, 64.0f}, {0x26370c, 32.0f},
        {0x263708, 32.0f}, {0x263704, 48.0f},  {0x263700, 16.0f}, {0x24bf8c, 16.0f}, {0x24f358, 128.0f},
        {0x26372c, 0.0078125f},
    };
    for (auto [address, value] : exact) WriteFloat(address, value);
    ASSERT_EQ(F(0x22a038), 0.0078125f);
    ASSERT_EQ(F(0x22f1d4), 1.03125f);
    const uint32_t surface = AllocData(64);
    const uint32_t codec = Create(MakeBuffer(surface, 0x24, 64, 0, {0, 0, 4, 1, 0, 1}));
    const uint32_t in = AllocData(64);
    auto grey = [](float y) { return Rgba{{y / 224, y / 224, y / 224, 1.0f}}; };
    WriteColors(in, {grey(239), grey(240), grey(-16), grey(-17)});
    CallThiscall(U(U(codec) + 8), codec, {0, 0, in});
    Destroy(codec);
    EXPECT_EQ(ReadWords(surface, 2), (std::vector<uint32_t>{0x80FF80FF, 0x80008000}));

    WriteWords(surface, {0x80118010, 0x80958094});   // luminance 16, 17, 148, 149
    const uint32_t reader = Create(MakeBuffer(surface, 0x24, 64, 0, {0, 0, 4, 1, 0, 1}));
    const uint32_t out = AllocData(64);
    CallThiscall(U(U(reader) + 4), reader, {0, 0, out});
    const float want[] = {0.0f, 0.0078125f, 1.03125f, 1.0f};
    const std::vector<Rgba> got = ReadColors(out, 4);
    for (int x = 0; x < 4; ++x) ExpectSame(got[x], Rgba{{want[x], want[x], want[x], 1.0f}}, x);
    Destroy(reader);
}

// A row is decoded once: a second read returns the buffered values, including values
// written in between and not yet encoded.
TEST_F(YuvCodecTest, RowBufferDecodesOnce) {
    const uint32_t surface = AllocData(64);
    WriteWords(surface, {0x80408040, 0x30C030C0});
    const uint32_t codec = Create(MakeBuffer(surface, 0x24, 64, 0, {0, 0, 4, 1, 0, 1}, 0, 0, 0));
    const uint32_t first = AllocData(64), second = AllocData(64);
    CallThiscall(U(U(codec) + 4), codec, {0, 0, first});
    WriteWords(surface, {0x11111111, 0x22222222});
    CallThiscall(U(U(codec) + 4), codec, {0, 0, second});
    EXPECT_EQ(ReadWords(first, 16), ReadWords(second, 16));
    const uint32_t in = AllocData(64);
    WriteColors(in, {{{0.1f, 0.2f, 0.3f, 0.4f}}, {{0.5f, 0.6f, 0.7f, 0.8f}}, {{0.2f, 0.2f, 0.2f, 0.2f}}, {{0.9f, 0.1f, 0.5f, 0.3f}}});
    CallThiscall(U(U(codec) + 8), codec, {0, 0, in});
    CallThiscall(U(U(codec) + 4), codec, {0, 0, second});
    EXPECT_EQ(ReadWords(second, 16), ReadWords(in, 16));
    EXPECT_EQ(U(surface), 0x11111111u);  // still buffered
    Destroy(codec);
}

// The reader keys what it hands out, not the buffer: the key colour reads as (0, 0, 0, 0)
// while the buffered entry keeps it.
TEST_F(YuvCodecTest, ReaderAppliesTheColorKey) {
    const uint32_t codec = Create(MakeBuffer(AllocData(64), 0x25, 64, 0, {0, 0, 2, 1, 0, 1}, 0, 0xFF4080C0));
    const uint32_t key = codec + 28, in = AllocData(32), out = AllocData(32);
    WriteColors(in, {{{F(key), F(key + 4), F(key + 8), F(key + 12)}}, {{0.5f, 0.5f, 0.5f, 1.0f}}});
    CallThiscall(U(U(codec) + 8), codec, {0, 0, in});
    CallThiscall(U(U(codec) + 4), codec, {0, 0, out});
    EXPECT_EQ(ReadWords(out, 8), (std::vector<uint32_t>{0, 0, 0, 0, Bits(0.5f), Bits(0.5f), Bits(0.5f), Bits(1.0f)}));
    EXPECT_EQ(ReadWords(U(codec + 4196), 4), ReadWords(in, 4));
    Destroy(codec);
}

// Left 1, right 4 buffers columns 0-3 and decodes before writing, so the outside pixel 0
// is re-encoded from its decoded colour and gives the pair its chroma; the reader hands
// out the rectangle's columns only. Left 0, right 4 needs no decoding.
TEST_F(YuvCodecTest, OddEdgesDecodeBeforeWriting) {
    const uint32_t surface = AllocData(64);
    WriteWords(surface, {0x6A9C5A30, 0x3B7F44D0});
    const uint32_t codec = Create(MakeBuffer(surface, 0x24, 64, 0, {1, 0, 4, 1, 0, 1}));
    EXPECT_EQ(U(codec + 4200), 0u);
    EXPECT_EQ(U(codec + 4208), 4u);
    EXPECT_EQ(U(codec + 4224), 4u);
    const Rgba p0 = DecodePair(0x5A30, 0x6A9C, false).first;  // the pixel outside the rectangle
    const std::vector<Rgba> in = {{{0.9f, 0.1f, 0.4f, 1}}, {{0.2f, 0.8f, 0.3f, 1}}, {{0.5f, 0.5f, 0.1f, 1}}};
    const uint32_t row = AllocData(48);
    WriteColors(row, in);
    CallThiscall(U(U(codec) + 8), codec, {0, 0, row});
    const uint32_t back = AllocData(48);
    CallThiscall(U(U(codec) + 4), codec, {0, 0, back});   // the rectangle's entries, from column 1
    EXPECT_EQ(ReadWords(back, 12), ReadWords(row, 12));
    Destroy(codec);
    auto [w0, w1] = EncodePair(p0, in[0], false);
    auto [w2, w3] = EncodePair(in[1], in[2], false);
    EXPECT_EQ(Word(surface), w0);
    EXPECT_EQ(Word(surface + 2), w1);
    EXPECT_EQ(Word(surface + 4), w2);
    EXPECT_EQ(Word(surface + 6), w3);
    const uint32_t whole = Create(MakeBuffer(surface, 0x24, 64, 0, {0, 0, 4, 1, 0, 1}));
    EXPECT_EQ(U(whole + 4224), U(whole + 4176));
    Destroy(whole);
}

// A volume rectangle away from the surface's corner: a read decodes the surface row and
// slice the rectangle's top and front move it to; a row is selected anew when only its
// slice changes or when it moves back to a lower row or slice, so each of the four writes
// reaches its own surface row; the columns and rows outside stay as they were. Destroy
// without bit 0 leaves the object, back at the base method table.
TEST_F(YuvCodecTest, RowsAndSlicesOfAVolume) {
    std::mt19937 rng(134);
    const uint32_t surface = AllocData(4 * 64);
    std::vector<uint8_t> bytes(4 * 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    WriteBytes(surface, bytes.data(), bytes.size());
    // left 2, top 1, right 6, bottom 3, front 1, back 3: four columns, whole pairs.
    const uint32_t codec = Create(MakeBuffer(surface, 0x24, 16, 64, {2, 1, 6, 3, 1, 3}));
    auto at = [&](uint32_t y, uint32_t z) { return surface + (z + 1) * 64 + (y + 1) * 16 + 4; };
    const uint32_t out = AllocData(16 * 4);
    EXPECT_EQ(CallThiscall(U(U(codec) + 4), codec, {1, 1, out}), 0u);
    const std::vector<Rgba> got = ReadColors(out, 4);
    for (uint32_t x = 0; x < 4; x += 2) {
        auto [a, b] = DecodePair(Word(at(1, 1) + 2 * x), Word(at(1, 1) + 2 * x + 2), false);
        ExpectSame(got[x], a, x);
        ExpectSame(got[x + 1], b, x + 1);
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t in = AllocData(16 * 4);
    std::vector<uint8_t> want = bytes;
    for (auto [y, z] : {std::pair{1u, 0u}, {1u, 1u}, {0u, 1u}, {0u, 0u}}) {
        std::vector<Rgba> row(4);
        for (Rgba& c : row)
            for (float& v : c.c) v = unit(rng);
        WriteColors(in, row);
        EXPECT_EQ(CallThiscall(U(U(codec) + 8), codec, {y, z, in}), 0u);
        for (uint32_t x = 0; x < 4; x += 2) {
            auto [w0, w1] = EncodePair(row[x], row[x + 1], false);
            const uint32_t offset = at(y, z) - surface + 2 * x;
            for (uint32_t i = 0; i < 2; ++i) {
                want[offset + i] = static_cast<uint8_t>(w0 >> 8 * i);
                want[offset + 2 + i] = static_cast<uint8_t>(w1 >> 8 * i);
            }
        }
    }
    EXPECT_EQ(CallThiscall(U(U(codec)), codec, {0}), codec);
    EXPECT_EQ(U(codec), 0x2636d0u);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(surface), GuestPtr(surface) + bytes.size()), want);
}

// The row selection decodes only when asked and only a row it does not hold: a flag of 0
// leaves the buffer as it was, and a row already buffered is kept whatever the flag.
TEST_F(YuvCodecTest, SelectRowDecodesOnlyANewRowWhenAsked) {
    constexpr uint32_t kSelectRow = 0x1c85a8;  // gfx_yuv_codec_select_row
    const uint32_t surface = AllocData(64);
    WriteWords(surface, {0x7B2E6A91, 0x45D13C88, 0x9A2F5E17, 0x3C6B82D4});
    const uint32_t codec = Create(MakeBuffer(surface, 0x25, 8, 0, {0, 0, 4, 2, 0, 1}));
    const uint32_t buffer = U(codec + 4196);
    std::vector<uint32_t> mark(16);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(buffer + 4 * i, mark[i] = 0x51A70000 + i);
    for (uint32_t row : {0u, 1u}) {   // a new row without decoding, then the same row with the flag
        EXPECT_EQ(CallThiscall(kSelectRow, codec, {1, 0, row}), 0u);
        EXPECT_EQ(ReadWords(buffer, 16), mark);
    }
    EXPECT_EQ(CallThiscall(kSelectRow, codec, {0, 0, 1}), 0u);
    const std::vector<Rgba> got = ReadColors(buffer, 4);
    for (uint32_t x = 0; x < 4; x += 2) {
        auto [a, b] = DecodePair(Word(surface + 2 * x), Word(surface + 2 * x + 2), true);
        ExpectSame(got[x], a, x);
        ExpectSame(got[x + 1], b, x + 1);
    }
    Destroy(codec);
    EXPECT_EQ(ReadWords(surface, 4), (std::vector<uint32_t>{0x7B2E6A91, 0x45D13C88, 0x9A2F5E17, 0x3C6B82D4}));
}

// Without a row buffer the methods report E_OUTOFMEMORY, leave the output alone and the
// destroy writes nothing.
TEST_F(YuvCodecTest, MissingRowBuffer) {
    const uint32_t surface = AllocData(64);
    WriteWords(surface, {0x12345678, 0x9ABCDEF0});
    FailAllocations({1});
    const uint32_t codec = Create(MakeBuffer(surface, 0x25, 64, 0, {0, 0, 4, 1, 0, 1}));
    ASSERT_NE(codec, 0u);
    EXPECT_EQ(U(codec + 4232), 0u);
    const uint32_t out = AllocData(64);
    WriteWords(out, {0xDDDDDDDD});
    EXPECT_EQ(CallThiscall(U(U(codec) + 4), codec, {0, 0, out}), 0x8007000Eu);
    EXPECT_EQ(CallThiscall(U(U(codec) + 8), codec, {0, 0, out}), 0x8007000Eu);
    EXPECT_EQ(U(out), 0xDDDDDDDDu);
    Destroy(codec);
    EXPECT_EQ(ReadWords(surface, 2), (std::vector<uint32_t>{0x12345678, 0x9ABCDEF0}));
}

}  // namespace TW_TEST_FILE_ID

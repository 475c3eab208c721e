// The block codec's rows: the flush against the game's quantisation evaluated here and
// fed to the guest's own block encoder, the read-back scale and the premultiplied
// division, and the write orders that decode a row of blocks or keep the buffers.
#include "gfx_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kEncode1 = 0x1cda0a, kEncode3 = 0x1ce53c, kEncode5 = 0x1ce595, kDecode5 = 0x1ce40a;
constexpr uint32_t kPremultiplied = 0x2beab4;

class BlockRowsTest : public GfxAllocFixture {
protected:
    void SetUp() override {
        GfxAllocFixture::SetUp();
        WriteEncoderConstants();
        WriteGuestU32(kPremultiplied, 0);
    }

    // A block surface of `blocks_x` x `blocks_y` blocks filled with distinctive bytes.
    uint32_t Surface(uint32_t format, uint32_t blocks_x, uint32_t blocks_y, uint8_t seed) {
        const uint32_t bytes = format == 0x0C ? 8 : 16, size = blocks_x * blocks_y * bytes;
        const uint32_t s = AllocData(size);
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < size; ++i) WriteGuest<uint8_t>(s + i, rng() & 255);
        return s;
    }
    uint32_t Codec(uint32_t surface, uint32_t format, uint32_t pitch, Box region, Box extent) {
        return Create(MakeBuffer(surface, format, pitch, 0, region, 0, 0, 0, extent));
    }
    uint32_t Write(uint32_t codec, uint32_t row, const std::vector<Rgba>& colors) {
        const uint32_t in = AllocData(16 * colors.size());
        WriteColors(in, colors);
        return CallThiscall(0x1c9002, codec, {row, 0, in});
    }
    std::vector<Rgba> Read(uint32_t codec, uint32_t row, uint32_t width, uint32_t* result = nullptr) {
        const uint32_t out = AllocData(16 * width);
        const uint32_t r = CallThiscall(0x1c9088, codec, {row, 0, out});
        if (result) *result = r;
        return ReadColors(out, width);
    }
    void Destroy(uint32_t codec) { CallThiscall(U(U(codec)), codec, {1}); }

    // The flush's pixel word of one colour, as the game computes it.
    static uint32_t Word(const Rgba& c, bool premultiplied) {
        auto q = [](double v) {
            const float s = static_cast<float>(v * double(254.75f) + double(0.4375f));
            return static_cast<uint32_t>(static_cast<int32_t>(s));
        };
        const double a = c.c[3];
        const double r = premultiplied ? c.c[0] * a : c.c[0], g = premultiplied ? c.c[1] * a : c.c[1],
                     b = premultiplied ? c.c[2] * a : c.c[2];
        return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
    }
    // The block the guest encoder makes of 16 words.
    std::vector<uint8_t> Encoded(uint32_t encoder, const std::vector<uint32_t>& words, uint32_t bytes) {
        const uint32_t w = AllocData(64), b = AllocData(16);
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(w + 4 * i, words[i]);
        CallCdecl(encoder, {w, b});
        std::vector<uint8_t> out(bytes);
        for (uint32_t i = 0; i < bytes; ++i) out[i] = ReadGuest<uint8_t>(b + i);
        return out;
    }
    std::vector<uint8_t> Bytes(uint32_t at, uint32_t n) {
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = ReadGuest<uint8_t>(at + i);
        return out;
    }
};

std::vector<Rgba> RandomRow(std::mt19937& rng, uint32_t n, float lo = 0.0f, float hi = 1.0f) {
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<Rgba> row(n);
    for (auto& c : row)
        for (float& v : c.c) v = d(rng);
    return row;
}

// Rows written top to bottom over whole blocks: each block is the encoder's block of the
// game's quantised words, out-of-range channels spilling unmasked, with and without
// premultiplied alpha; nothing is decoded first.
TEST_F(BlockRowsTest, FlushEncodesTheQuantisedWords) {
    struct Case { uint32_t format, encoder, bytes; bool premultiplied; };
    for (const Case& k : {Case{0x0C, kEncode1, 8, false}, Case{0x0E, kEncode3, 16, true}, Case{0x0F, kEncode5, 16, false},
                          Case{0x0F, kEncode5, 16, true}}) {
        WriteGuestU32(kPremultiplied, k.premultiplied ? 0x100 : 0);
        const uint32_t surface = Surface(k.format, 2, 2, 3);
        const uint32_t codec = Codec(surface, k.format, 2 * k.bytes, {0, 0, 8, 8, 0, 1}, {0, 0, 8, 8, 0, 1});
        std::mt19937 rng(k.format + k.premultiplied);
        std::vector<std::vector<Rgba>> rows;
        for (uint32_t y = 0; y < 8; ++y) {
            rows.push_back(RandomRow(rng, 8, y == 5 ? -0.25f : 0.0f, y == 6 ? 1.5f : 1.0f));
            EXPECT_EQ(Write(codec, y, rows.back()), 0u);
        }
        Destroy(codec);
        for (uint32_t by = 0; by < 2; ++by)
            for (uint32_t bx = 0; bx < 2; ++bx) {
                std::vector<uint32_t> words;
                for (uint32_t j = 0; j < 4; ++j)
                    for (uint32_t i = 0; i < 4; ++i) words.push_back(Word(rows[4 * by + j][4 * bx + i], k.premultiplied));
                const std::vector<uint8_t> block = Bytes(surface + by * 2 * k.bytes + bx * k.bytes, k.bytes);
                EXPECT_EQ(block, Encoded(k.encoder, words, k.bytes))
                    << k.format << " " << bx << " " << by;
            }
    }
}

// A 2 x 1 surface: the block repeats the two pixels across and down, within its own
// sixteen words (the stack above the flush's return address is left alone).
TEST_F(BlockRowsTest, SmallSurfaceReplicatesPixels) {
    const uint32_t surface = Surface(0x0F, 1, 1, 4);
    const uint32_t codec = Codec(surface, 0x0F, 16, {0, 0, 2, 1, 0, 1}, {0, 0, 2, 1, 0, 1});
    std::mt19937 rng(5);
    const auto row = RandomRow(rng, 2);
    Write(codec, 0, row);
    WriteWords(kStackTop, {0x5A17C0DE, 0x5A27C0DE, 0x5A37C0DE});
    EXPECT_EQ(CallThiscall(kBlockFlush, codec), 0u);
    EXPECT_EQ(U(kStackTop), 0x5A17C0DEu);
    EXPECT_EQ(U(kStackTop + 4), 0x5A27C0DEu);
    EXPECT_EQ(U(kStackTop + 8), 0x5A37C0DEu);
    Destroy(codec);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 16; ++i) words.push_back(Word(row[i & 1], false));
    const std::vector<uint8_t> block = Bytes(surface, 16);
    EXPECT_EQ(block, Encoded(kEncode5, words, 16));
}

// Reading decodes the row of blocks once, scales bytes by the reader constant and, with
// premultiplied alpha, divides the colour by alpha: alpha 0 clears all three channels, a
// channel below alpha is divided, one at or above it reads 1.0, and an alpha of 1 or more
// (a larger reader scale) leaves the colour alone.
TEST_F(BlockRowsTest, ReadBackAndPremultipliedDivision) {
    const uint32_t surface = AllocData(16);
    // Alpha endpoints 0 and 200 (six-value mode), codes: pixels 0 and 3 -> a0 (0), pixels 1
    // and 2 -> a1 (200); colour 0 = 0xFFE0 (yellow), colour 1 = 0x001F (blue), pixel codes 0,
    // 1, 2 (two thirds yellow) and 0.
    WriteBytes(surface, std::vector<uint8_t>{0, 200, 0x48, 0, 0, 0, 0, 0, 0xE0, 0xFF, 0x1F, 0x00, 0x24, 0, 0, 0}.data(), 16);
    const uint32_t words = AllocData(64);
    CallCdecl(kDecode5, {surface, words});
    auto byte = [&](uint32_t pixel, uint32_t n) { return U(words + 4 * pixel) >> 8 * n & 255; };
    ASSERT_TRUE(byte(0, 3) == 0 && byte(0, 1) != 0 && byte(0, 2) != 0);  // alpha 0 over a colour
    ASSERT_TRUE(byte(1, 3) == 200 && byte(1, 0) >= 200 && byte(1, 2) == 0);
    for (uint32_t n = 0; n < 3; ++n) ASSERT_TRUE(byte(2, 3) == 200 && byte(2, n) > 0 && byte(2, n) < 200) << n;
    for (auto [k, premultiplied] : {std::pair{double(0.00390625f), 0u}, {double(0.00390625f), 1u}, {double(0.0078125f), 1u}}) {
        WriteFloat(kRead8, static_cast<float>(k));
        WriteGuestU32(kPremultiplied, premultiplied);
        const uint32_t codec = Codec(surface, 0x0F, 16, {0, 0, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1});
        const auto row = Read(codec, 0, 4);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t w = U(words + 4 * i);
            const float a = float((w >> 24) * k);
            const float raw[3] = {float(((w >> 16) & 255) * k), float(((w >> 8) & 255) * k), float((w & 255) * k)};
            EXPECT_EQ(row[i].c[3], a);
            for (int c = 0; c < 3; ++c) {
                float want = raw[c];
                if (premultiplied && a == 0.0f) want = 0.0f;
                else if (premultiplied && a < 1.0f) want = raw[c] < a ? float(double(raw[c]) / a) : 1.0f;
                EXPECT_EQ(row[i].c[c], want) << premultiplied << " " << i << " " << c;
            }
        }
        EXPECT_EQ(Read(codec, 1, 4)[0].c[3], 0.0f);  // codes 0: a0
        // Row 2 of the same row of blocks: no second decode, so a changed surface is not seen.
        WriteGuest<uint8_t>(surface, 77);
        EXPECT_EQ(Read(codec, 2, 4)[0].c[3], 0.0f);
        WriteGuest<uint8_t>(surface, 0);
        Destroy(codec);  // nothing written: the surface is left alone
        EXPECT_EQ(ReadGuest<uint8_t>(surface + 1), 200);
    }
}

// Write orders. Rows 1 to 3 only (rectangle edges on blocks across): row 0 of the block is
// encoded from what the buffer held, not decoded. Row 8, then row 0: the second selection
// lies above the highest one so far and decodes its row of blocks first.
TEST_F(BlockRowsTest, WriteOrdersThatDoOrDoNotDecode) {
    std::mt19937 rng(6);
    {
        const uint32_t surface = Surface(0x0E, 1, 1, 7);
        const uint32_t codec = Codec(surface, 0x0E, 16, {0, 1, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1});
        const auto held = RandomRow(rng, 4);
        std::vector<std::vector<Rgba>> rows;
        for (uint32_t y = 0; y < 3; ++y) {
            rows.push_back(RandomRow(rng, 4));
            Write(codec, y, rows.back());
            if (y == 0) WriteColors(U(codec + 4196), held);  // buffer row 0 after the selection
        }
        Destroy(codec);
        std::vector<uint32_t> words;
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) words.push_back(Word(j == 0 ? held[i] : rows[j - 1][i], false));
        const std::vector<uint8_t> block = Bytes(surface, 16);
        EXPECT_EQ(block, Encoded(kEncode3, words, 16));
    }
    {
        const uint32_t surface = Surface(0x0F, 1, 3, 8);
        const auto original = Bytes(surface, 16);
        const uint32_t codec = Codec(surface, 0x0F, 16, {0, 0, 4, 12, 0, 1}, {0, 0, 4, 12, 0, 1});
        Write(codec, 8, RandomRow(rng, 4));
        const auto top = RandomRow(rng, 4);
        Write(codec, 0, top);
        Destroy(codec);
        // Rows 1 to 3 come from the decoded original block, read back at the reader scale.
        const uint32_t decoded = AllocData(64 + 16);  // the 64 decoded bytes, then the block
        WriteBytes(decoded + 64, original.data(), 16);
        CallCdecl(kDecode5, {decoded + 64, decoded});
        std::vector<uint32_t> words;
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) {
                Rgba c;
                const uint32_t w = U(decoded + 4 * (4 * j + i));
                const double k = 0.00390625f;
                c.c[0] = float(((w >> 16) & 255) * k);
                c.c[1] = float(((w >> 8) & 255) * k);
                c.c[2] = float((w & 255) * k);
                c.c[3] = float((w >> 24) * k);
                words.push_back(Word(j == 0 ? top[i] : c, false));
            }
        const std::vector<uint8_t> block = Bytes(surface, 16);
        EXPECT_EQ(block, Encoded(kEncode5, words, 16));
    }
}

// A rectangle on the second block column: its rows go to the buffers from the first
// buffered column (4) on, and only the second block is encoded.
TEST_F(BlockRowsTest, RectangleOnTheSecondBlockColumn) {
    const uint32_t surface = Surface(0x0C, 2, 1, 18);
    const auto first = Bytes(surface, 8);
    const uint32_t codec = Codec(surface, 0x0C, 16, {4, 0, 8, 4, 0, 1}, {0, 0, 8, 4, 0, 1});
    std::mt19937 rng(19);
    std::vector<std::vector<Rgba>> rows;
    for (uint32_t y = 0; y < 4; ++y) {
        rows.push_back(RandomRow(rng, 4));
        EXPECT_EQ(Write(codec, y, rows.back()), 0u);
    }
    Destroy(codec);
    std::vector<uint32_t> words;
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) words.push_back(Word(rows[j][i], false));
    const std::vector<uint8_t> block = Bytes(surface + 8, 8);
    EXPECT_EQ(block, Encoded(kEncode1, words, 8));
    EXPECT_EQ(Bytes(surface, 8), first);
}

// A row buffer that could not be had: every row call fails with E_OUTOFMEMORY and the
// flush writes nothing.
TEST_F(BlockRowsTest, FailedBufferAllocation) {
    const uint32_t surface = Surface(0x0C, 1, 1, 9);
    const auto original = Bytes(surface, 8);
    FailAllocations({3});
    const uint32_t codec = Codec(surface, 0x0C, 8, {0, 0, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1});
    EXPECT_EQ(U(codec + 4244), 0u);
    std::mt19937 rng(10);
    EXPECT_EQ(Write(codec, 0, RandomRow(rng, 4)), 0x8007000Eu);
    uint32_t result = 0;
    Read(codec, 0, 4, &result);
    EXPECT_EQ(result, 0x8007000Eu);
    WriteGuestU32(codec + 4240, 1);  // even when marked changed
    Destroy(codec);
    EXPECT_EQ(Bytes(surface, 8), original);
}

// A rectangle off the block edges (columns 1 and 2, rows 1 and 2 of slice 1): writing
// decodes the row of blocks first (the buffered columns differ from the width), places
// the rows at the rectangle's left, top and front, and leaves slice 0 alone. Reading the
// same rectangle back with the colour key on clears the pixel equal to the key.
TEST_F(BlockRowsTest, RectangleOffTheBlockEdgesAndColorKey) {
    const uint32_t surface = Surface(0x0F, 1, 2, 11);
    const auto slice0 = Bytes(surface, 16), original = Bytes(surface + 16, 16);
    const Box region{1, 1, 3, 3, 1, 2}, extent{0, 0, 4, 4, 0, 2};
    const uint32_t codec = Create(MakeBuffer(surface, 0x0F, 16, 16, region, 0, 0, 0, extent));
    std::mt19937 rng(12);
    const std::vector<std::vector<Rgba>> rows = {RandomRow(rng, 2), RandomRow(rng, 2)};
    for (uint32_t y = 0; y < 2; ++y) {
        const uint32_t in = AllocData(32);
        WriteColors(in, rows[y]);
        EXPECT_EQ(CallThiscall(0x1c9002, codec, {y, 0, in}), 0u);
    }
    Destroy(codec);
    const uint32_t decoded = AllocData(80);
    WriteBytes(decoded + 64, original.data(), 16);
    CallCdecl(kDecode5, {decoded + 64, decoded});
    std::vector<uint32_t> words;
    const double k = 0.00390625f;
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t w = U(decoded + 4 * (4 * j + i));
            Rgba c{{float(((w >> 16) & 255) * k), float(((w >> 8) & 255) * k), float((w & 255) * k), float((w >> 24) * k)}};
            const bool written = j >= 1 && j <= 2 && i >= 1 && i <= 2;
            words.push_back(Word(written ? rows[j - 1][i - 1] : c, false));
        }
    const std::vector<uint8_t> block = Bytes(surface + 16, 16);
    EXPECT_EQ(block, Encoded(kEncode5, words, 16));
    EXPECT_EQ(Bytes(surface, 16), slice0);

    const uint32_t reader = Create(MakeBuffer(surface, 0x0F, 16, 16, region, 0, 0, 0, extent));
    auto same = [](const Rgba& a, const Rgba& b) { return std::memcmp(a.c, b.c, 16) == 0; };
    std::vector<Rgba> plain;
    uint32_t row = 0;
    for (; row < 2; ++row)
        if (plain = Read(reader, row, 2); !same(plain[0], plain[1])) break;
    ASSERT_LT(row, 2u) << "the encoded block gives both pixels of each row one colour";
    // Read from slice 1's block, rectangle row `row` being surface row row + 1.
    CallCdecl(kDecode5, {surface + 16, decoded});
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t w = U(decoded + 4 * (4 * (row + 1) + i + 1));
        EXPECT_EQ(plain[i].c[3], float((w >> 24) * k)) << i;
        EXPECT_EQ(plain[i].c[0], float(((w >> 16) & 255) * k)) << i;
    }
    WriteGuestU32(reader + 16, 1);
    WriteColors(reader + 28, {plain[1]});
    const auto keyed = Read(reader, row, 2);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(keyed[0].c[c], plain[0].c[c]);
        EXPECT_EQ(keyed[1].c[c], 0.0f);
    }
    Destroy(reader);
}

// Each read selects the row of blocks of its own slice and row: the same row on the next
// slice is not the buffered one, and neither is a row of the next row of blocks. The
// decode writes into the four row buffers alone (the word after their pointers, the first
// column, here 0, is none).
TEST_F(BlockRowsTest, ReadsSelectTheirOwnSliceAndRowOfBlocks) {
    const uint32_t surface = Surface(0x0F, 1, 4, 13);  // two slices of two rows of blocks
    const uint32_t codec = Create(MakeBuffer(surface, 0x0F, 16, 32, {0, 0, 4, 8, 0, 2}, 0, 0, 0, {0, 0, 4, 8, 0, 2}));
    ASSERT_EQ(U(codec + 4212), 0u);
    const std::vector<uint8_t> low(64, 0x3C);
    WriteBytes(0, low.data(), low.size());
    const uint32_t words = AllocData(64), out = AllocData(64);
    const double k = 0.00390625f;
    for (auto [y, z] : {std::pair{0u, 0u}, {0u, 1u}, {5u, 1u}, {5u, 0u}, {2u, 0u}}) {
        CallThiscall(0x1c9088, codec, {y, z, out});
        CallCdecl(kDecode5, {surface + 32 * z + 16 * (y / 4), words});
        const auto got = ReadColors(out, 4);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t w = U(words + 4 * (4 * (y % 4) + i));
            EXPECT_EQ(got[i].c[3], float((w >> 24) * k)) << y << " " << z << " " << i;
            EXPECT_EQ(got[i].c[2], float((w & 255) * k)) << y << " " << z << " " << i;
        }
    }
    EXPECT_EQ(Bytes(0, 64), low);
    Destroy(codec);
}

// The first write at the top row of blocks (not above the highest one selected, which
// starts at 0) decodes nothing: the rows it does not write keep what the buffers held.
TEST_F(BlockRowsTest, FirstWriteAtTheTopDecodesNothing) {
    const uint32_t surface = Surface(0x0F, 1, 1, 14);
    const uint32_t codec = Codec(surface, 0x0F, 16, {0, 0, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1});
    std::mt19937 rng(15);
    std::vector<std::vector<Rgba>> held;
    for (uint32_t j = 1; j < 4; ++j) {
        held.push_back(RandomRow(rng, 4));
        WriteColors(U(codec + 4196 + 4 * j), held.back());
    }
    EXPECT_EQ(Write(codec, 0, RandomRow(rng, 4)), 0u);
    for (uint32_t j = 1; j < 4; ++j) {
        const auto now = ReadColors(U(codec + 4196 + 4 * j), 4);
        for (uint32_t i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(now[i].c[c], held[j - 1][i].c[c]) << j << " " << i;
    }
    Destroy(codec);
}

// Moving on flushes the written row of blocks and clears the changed flag: a row of
// blocks that is only read afterwards is not encoded again when the codec goes away.
TEST_F(BlockRowsTest, OnlyAWrittenRowOfBlocksIsEncoded) {
    const uint32_t surface = Surface(0x0F, 1, 2, 16);
    const auto second = Bytes(surface + 16, 16);
    const uint32_t codec = Codec(surface, 0x0F, 16, {0, 0, 4, 8, 0, 1}, {0, 0, 4, 8, 0, 1});
    std::mt19937 rng(17);
    for (uint32_t y = 0; y < 4; ++y) Write(codec, y, RandomRow(rng, 4));
    ctx.fpu_control = 0x027F;
    Read(codec, 4, 4);
    EXPECT_EQ(U(codec + 4240), 0u);
    EXPECT_EQ(ctx.fpu_control, 0x027F) << "the flush gives back the control word it found";
    EXPECT_EQ(ReadGuest<uint16_t>(0x47ccf8), 0x027F);
    Destroy(codec);
    EXPECT_EQ(Bytes(surface + 16, 16), second);
}

}  // namespace TW_TEST_FILE_ID

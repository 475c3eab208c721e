// The row transformations through their driver: palette and transparency expansion,
// gamma on 16-bit samples before the cut, the palette file's skipped row gamma, the
// filler, colour order, unpacking, shifts and reduction.
#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

class PngRowTransformsTest : public PngFixture {
protected:
    uint32_t record = 0, buffer = 0, row = 0, info = 0;
    void SetUp() override {
        PngFixture::SetUp();
        record = NewRecord();
        buffer = AllocData(256);
        row = buffer + 1;
        info = record + 240;
        WriteGuestU32(record + 220, buffer);
        WriteGuestU32(record + 64, ThrowingErrorCallback());
    }
    // The row info and the file's colour type, then the row bytes.
    void SetRow(uint32_t transforms, uint8_t type, uint8_t depth, uint8_t channels, uint32_t w,
                const std::vector<uint8_t>& bytes) {
        WriteGuestU32(record + 96, transforms);
        WriteGuestU8(record + 278, type);
        WriteGuestU32(info, w);
        WriteGuestU32(info + 4, static_cast<uint32_t>(bytes.size()));
        Put(info + 8, {type, depth, channels, static_cast<uint8_t>(depth * channels)});
        Put(row, bytes);
    }
    std::vector<uint8_t> Info() { return Bytes(info, 12); }
    static std::vector<uint8_t> Layout(uint32_t w, uint32_t bytes, uint8_t type, uint8_t depth, uint8_t channels,
                                       uint8_t bits) {
        return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), 0, 0, static_cast<uint8_t>(bytes),
                static_cast<uint8_t>(bytes >> 8), 0, 0, type, depth, channels, bits};
    }
    void Transform() { CallCdecl(0x1cd561, {record}); }
};

TEST_F(PngRowTransformsTest, PaletteRowsTakeTheirAlphaBytesAndUnknownIndicesGiveOpaqueBlack) {
    const uint32_t palette = AllocData(16), alpha = AllocData(4);
    Put(palette, {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0x41, 0x42, 0x43});
    Put(alpha, {0x80, 0x90, 0xA0, 0xB0});
    WriteGuestU32(record + 260, palette);
    WriteGuestU32(record + 348, alpha);
    WriteGuestU16(record + 266, 2);
    const uint8_t indices[9] = {0, 1, 2, 3, 3, 2, 1, 0, 2};
    std::vector<uint8_t> packed(3, 0);
    for (int p = 0; p < 9; ++p) packed[p / 4] |= indices[p] << (6 - 2 * (p % 4));
    for (uint16_t entries : {4, 3}) {
        WriteGuestU16(record + 264, entries);
        SetRow(0x1000, 3, 2, 1, 9, packed);
        Transform();
        std::vector<uint8_t> want;
        for (uint8_t i : indices) {
            if (i < entries)
                want.insert(want.end(), {static_cast<uint8_t>(0x11 + 0x10 * i), static_cast<uint8_t>(0x12 + 0x10 * i),
                                         static_cast<uint8_t>(0x13 + 0x10 * i), static_cast<uint8_t>(i < 2 ? 0x80 + 0x10 * i : 0xFF)});
            else
                want.insert(want.end(), {0, 0, 0, 0xFF});
        }
        EXPECT_EQ(Bytes(row, 36), want) << entries;
        EXPECT_EQ(Info(), Layout(9, 36, 6, 8, 4, 32));
    }
    // Without alpha bytes: RGB. Gamma is requested, but a palette file skips the row step.
    const uint32_t table = AllocData(256);
    for (int i = 0; i < 256; ++i) WriteGuestU8(table + i, 255 - i);
    WriteGuestU32(record + 312, table);
    WriteGuestU32(record + 348, 0);
    WriteGuestU16(record + 264, 4);
    SetRow(0x3000, 3, 8, 1, 2, {3, 1});
    Transform();
    EXPECT_EQ(Bytes(row, 6), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x21, 0x22, 0x23}));
    EXPECT_EQ(Info(), Layout(2, 6, 2, 8, 3, 24));
}

TEST_F(PngRowTransformsTest, TransparentGreyAndColourGiveAnAlphaChannel) {
    // 2-bit grey with transparent grey 1.
    WriteGuestU16(record + 266, 1);
    WriteGuestU16(record + 352 + 8, 1);
    SetRow(0x1000, 0, 2, 1, 5, {0b00011011, 0b01000000});
    Transform();
    EXPECT_EQ(Bytes(row, 10), (std::vector<uint8_t>{0, 0xFF, 0x55, 0, 0xAA, 0xFF, 0xFF, 0xFF, 0x55, 0}));
    EXPECT_EQ(Info(), Layout(5, 10, 4, 8, 2, 16));
    // 4-bit grey without a transparent colour: widened only.
    WriteGuestU16(record + 266, 0);
    SetRow(0x1000, 0, 4, 1, 3, {0x1F, 0x80});
    Transform();
    EXPECT_EQ(Bytes(row, 3), (std::vector<uint8_t>{0x11, 0xFF, 0x88}));
    EXPECT_EQ(Info(), Layout(3, 3, 0, 8, 1, 8));
    // 16-bit RGB compares whole samples: pixels that match in their high bytes only stay opaque.
    WriteGuestU16(record + 266, 1);
    Put(record + 352, {0, 0, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> pixels = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
        pixels[7 + 2 * k] ^= 1;
        SetRow(0x1000, 2, 16, 3, 2, pixels);
        Transform();
        std::vector<uint8_t> want(pixels.begin(), pixels.begin() + 6);
        want.insert(want.end(), {0, 0});
        want.insert(want.end(), pixels.begin() + 6, pixels.end());
        want.insert(want.end(), {0xFF, 0xFF});
        EXPECT_EQ(Bytes(row, 16), want) << k;
        EXPECT_EQ(Info(), Layout(2, 16, 6, 16, 4, 64));
    }
    // 8-bit RGB the same.
    Put(record + 352, {0, 0, 5, 0, 6, 0, 7, 0});
    SetRow(0x1000, 2, 8, 3, 2, {5, 6, 7, 5, 6, 8});
    Transform();
    EXPECT_EQ(Bytes(row, 8), (std::vector<uint8_t>{5, 6, 7, 0, 5, 6, 8, 0xFF}));
}

TEST_F(PngRowTransformsTest, GammaWorksOnSixteenBitSamplesBeforeTheCut) {
    // Shift 5: 8 sub-tables, chosen by the low byte's top 3 bits.
    const uint32_t tables = AllocData(32);
    for (uint32_t t = 0; t < 8; ++t) {
        const uint32_t sub = AllocData(512);
        WriteGuestU32(tables + 4 * t, sub);
        for (uint32_t j = 0; j < 256; ++j) WriteGuestU16(sub + 2 * j, (j * 0x101 + t * 0x1357) & 0xFFFF);
    }
    WriteGuestU32(record + 324, tables);
    WriteGuestU32(record + 312, AllocData(256));  // an 8-bit table too: not used for 16-bit rows
    WriteGuestU32(record + 300, 5);
    const std::vector<uint8_t> samples = {0x12, 0xE0, 0x34, 0x1F, 0xFF, 0x20};
    SetRow(0x1000 | 0x2000 | 0x400, 2, 16, 3, 1, samples);
    Transform();
    std::vector<uint8_t> want;
    for (int k = 0; k < 3; ++k) {
        const uint32_t hi = samples[2 * k], lo = samples[2 * k + 1];
        want.push_back(static_cast<uint8_t>(((hi * 0x101 + (lo >> 5) * 0x1357) & 0xFFFF) >> 8));
    }
    EXPECT_EQ(Bytes(row, 3), want);
    EXPECT_EQ(Info(), Layout(1, 3, 2, 8, 3, 24));
    // 2- and 4-bit grey through the 8-bit table, one packed byte at a time.
    const uint32_t table = U(record + 312);
    for (int i = 0; i < 256; ++i) WriteGuestU8(table + i, (i * 7 + 3) & 0xFF);
    SetRow(0x2000, 0, 2, 1, 5, {0b00011011, 0b10000000});
    Transform();
    const auto top = [&](uint32_t s, uint32_t factor, uint32_t bits) { return ((s * factor * 7 + 3) & 0xFF) >> (8 - bits); };
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{static_cast<uint8_t>(top(0, 0x55, 2) << 6 | top(1, 0x55, 2) << 4 |
                                                                         top(2, 0x55, 2) << 2 | top(3, 0x55, 2)),
                                                    static_cast<uint8_t>(top(2, 0x55, 2) << 6 | top(0, 0x55, 2) << 4 |
                                                                         top(0, 0x55, 2) << 2 | top(0, 0x55, 2))}));
    SetRow(0x2000, 0, 4, 1, 2, {0x5C});
    Transform();
    EXPECT_EQ(B(row), top(5, 0x11, 4) << 4 | top(12, 0x11, 4));
    // Grey and alpha: only the grey sample.
    SetRow(0x2000, 4, 8, 2, 2, {1, 2, 3, 4});
    Transform();
    EXPECT_EQ(Bytes(row, 4), (std::vector<uint8_t>{10, 2, 24, 4}));
}

// Every 8- and 16-bit type: colour types 2 and 6 correct R, G and B, 4 and 0 the grey
// sample; alpha is kept. Sixteen-bit samples go through the sub-table their low byte picks.
TEST_F(PngRowTransformsTest, GammaCorrectsTheColourOrGreySamplesOfEachType) {
    const uint32_t table = AllocData(256), tables = AllocData(16);
    for (int i = 0; i < 256; ++i) WriteGuestU8(table + i, (i * 11 + 0x3D) & 0xFF);
    for (uint32_t t = 0; t < 4; ++t) {
        const uint32_t sub = AllocData(512);
        WriteGuestU32(tables + 4 * t, sub);
        for (uint32_t j = 0; j < 256; ++j) WriteGuestU16(sub + 2 * j, (j * 0x0203 + t * 0x2469 + 0x11) & 0xFFFF);
    }
    WriteGuestU32(record + 312, table);
    WriteGuestU32(record + 324, tables);
    WriteGuestU32(record + 300, 6);
    struct Case {
        uint8_t type, channels, corrected;
    };
    const Case cases[] = {{0, 1, 1}, {4, 2, 1}, {2, 3, 3}, {6, 4, 3}};
    for (const Case& c : cases)
        for (uint8_t depth : {8, 16}) {
            const uint32_t w = 3, sample = depth / 8;
            std::vector<uint8_t> bytes(w * c.channels * sample);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0x5B);
            SetRow(0x2000, c.type, depth, c.channels, w, bytes);
            Put(row + static_cast<uint32_t>(bytes.size()), std::vector<uint8_t>(8, 0x6E));  // past the row: kept
            Transform();
            std::vector<uint8_t> want = bytes;
            want.resize(bytes.size() + 8, 0x6E);
            for (uint32_t p = 0; p < w; ++p)
                for (uint32_t k = 0; k < c.corrected; ++k) {
                    const uint32_t at = (p * c.channels + k) * sample;
                    if (depth == 8) {
                        want[at] = static_cast<uint8_t>((bytes[at] * 11 + 0x3D) & 0xFF);
                    } else {
                        const uint32_t v = (bytes[at] * 0x0203 + (bytes[at + 1] >> 6) * 0x2469 + 0x11) & 0xFFFF;
                        want[at] = static_cast<uint8_t>(v >> 8);
                        want[at + 1] = static_cast<uint8_t>(v);
                    }
                }
            EXPECT_EQ(Bytes(row, static_cast<uint32_t>(want.size())), want) << int{c.type} << "/" << int{depth};
        }
    // 2- and 4-bit grey, two full bytes of pixels, then one more pixel: every packed byte
    // of the row, its padding too, takes the top bits of table[s x 0x55] or table[s x 0x11].
    for (uint8_t depth : {2, 4})
        for (uint32_t extra : {0u, 1u}) {
            const uint32_t per_byte = 8 / depth, w = 2 * per_byte + extra, factor = depth == 2 ? 0x55 : 0x11;
            const std::vector<uint8_t> bytes = {0x1B, 0x6C, 0xD4, 0x6E};
            SetRow(0x2000, 0, depth, 1, w, bytes);
            Transform();
            std::vector<uint8_t> want = bytes;
            for (uint32_t i = 0; i < 2 + extra; ++i) {
                uint32_t out = 0;
                for (uint32_t s = 0; s < 8; s += depth) {
                    const uint32_t v = (bytes[i] >> s) & ((1u << depth) - 1);
                    out |= (((v * factor * 11 + 0x3D) & 0xFF) >> (8 - depth)) << s;
                }
                want[i] = static_cast<uint8_t>(out);
            }
            EXPECT_EQ(Bytes(row, 4), want) << int{depth} << " w " << w;
        }
}

// A step whose condition does not hold leaves the row and its row info as they are.
TEST_F(PngRowTransformsTest, StepsWhoseConditionFailsLeaveTheRowAlone) {
    const uint32_t table = AllocData(256), tables = AllocData(4);
    for (int i = 0; i < 256; ++i) WriteGuestU8(table + i, i ^ 0xA5);
    WriteGuestU32(tables, AllocData(512));
    Put(record + 341, {1, 2, 3, 0, 5});  // 1-bit grey would shift by 1
    WriteGuestU16(record + 286, 0xC7);
    struct Case {
        uint32_t transforms;
        uint8_t type, depth, channels;
        uint32_t gamma_table, gamma_tables, lookup, map;
        const char* what;
    };
    const Case cases[] = {
        {0x1000, 2, 8, 3, 0, 0, 0, 0, "RGB expansion without a transparent colour"},
        {0x1000, 4, 8, 2, 0, 0, 0, 0, "expansion of grey and alpha"},
        {0x1000, 6, 16, 4, 0, 0, 0, 0, "expansion of RGBA"},
        {0x2000, 2, 8, 3, 0, tables, 0, 0, "8-bit gamma with 16-bit tables only"},
        {0x2000, 2, 16, 3, table, 0, 0, 0, "16-bit gamma with an 8-bit table only"},
        {0x2000, 0, 1, 1, table, 0, 0, 0, "gamma on 1-bit grey"},
        {0x400, 2, 8, 3, 0, 0, 0, 0, "strip on 8-bit samples"},
        {0x40, 2, 16, 3, 0, 0, table, table, "reduction of 16-bit RGB"},
        {0x40, 2, 8, 3, 0, 0, 0, table, "reduction without a lookup"},
        {0x40, 3, 8, 1, 0, 0, table, 0, "palette reduction without a map"},
        {0x8, 0, 1, 1, 0, 0, 0, 0, "shift of 1-bit grey"},
        {0x4, 0, 8, 1, 0, 0, 0, 0, "packing of 8-bit samples"},
        {0x8000, 4, 8, 2, 0, 0, 0, 0, "filler on grey and alpha"},
        {0x8000, 0, 4, 1, 0, 0, 0, 0, "filler on 4-bit grey"},
        {0x1, 2, 4, 3, 0, 0, 0, 0, "BGR on a 4-bit row"},
    };
    const std::vector<uint8_t> bytes = {0x9C, 0x31, 0xE7, 0x42, 0x0D, 0xB8};
    for (const Case& c : cases) {
        WriteGuestU32(record + 312, c.gamma_table);
        WriteGuestU32(record + 324, c.gamma_tables);
        WriteGuestU32(record + 372, c.lookup);
        WriteGuestU32(record + 376, c.map);
        SetRow(c.transforms, c.type, c.depth, c.channels, 1, bytes);
        const std::vector<uint8_t> info_before = Info();
        Transform();
        EXPECT_EQ(Bytes(row, 6), bytes) << c.what;
        EXPECT_EQ(Info(), info_before) << c.what;
    }
}

TEST_F(PngRowTransformsTest, FillerColourOrderAndUnpacking) {
    // Width 1 with the filler after: R G B X.
    WriteGuestU16(record + 286, 0xC7);
    WriteGuestU32(record + 92, 0x80);
    SetRow(0x8000, 2, 8, 3, 1, {1, 2, 3});
    Transform();
    EXPECT_EQ(Bytes(row, 4), (std::vector<uint8_t>{1, 2, 3, 0xC7}));
    EXPECT_EQ(Info(), Layout(1, 4, 2, 8, 4, 32));
    // BGR and the filler before, on two pixels.
    WriteGuestU32(record + 92, 0);
    SetRow(0x8001, 2, 8, 3, 2, {1, 2, 3, 4, 5, 6});
    Transform();
    EXPECT_EQ(Bytes(row, 8), (std::vector<uint8_t>{0xC7, 3, 2, 1, 0xC7, 6, 5, 4}));
    // Grey: G X.
    WriteGuestU32(record + 92, 0x80);
    SetRow(0x8000, 0, 8, 1, 3, {7, 8, 9});
    Transform();
    EXPECT_EQ(Bytes(row, 6), (std::vector<uint8_t>{7, 0xC7, 8, 0xC7, 9, 0xC7}));
    EXPECT_EQ(Info(), Layout(3, 6, 0, 8, 2, 16));
    // 16-bit rows take the filler's low byte first, then its high byte.
    SetRow(0, 2, 16, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    CallCdecl(0x1cc557, {info, row, 0xBBAA, 0});
    EXPECT_EQ(Bytes(row, 16), (std::vector<uint8_t>{0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Info(), Layout(2, 16, 2, 16, 4, 64));
    SetRow(0, 0, 16, 1, 2, {1, 2, 3, 4});
    CallCdecl(0x1cc557, {info, row, 0xBBAA, 0x80});
    EXPECT_EQ(Bytes(row, 8), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB, 3, 4, 0xAA, 0xBB}));
    // BGR changes grey and palette rows not at all; 16-bit RGBA swaps whole samples.
    for (uint8_t type : {0, 3, 4}) {
        SetRow(0x1, type, 8, 1, 3, {1, 2, 3, 4, 5, 6});
        Transform();
        EXPECT_EQ(Bytes(row, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
    SetRow(0x1, 6, 16, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    Transform();
    EXPECT_EQ(Bytes(row, 8), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2, 7, 8}));
    // Packing: 1-bit samples to bytes, raw values.
    SetRow(0x4, 0, 1, 1, 10, {0b10110010, 0b11000000});
    Transform();
    EXPECT_EQ(Bytes(row, 10), (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(Info(), Layout(10, 10, 0, 8, 1, 8));
}

TEST_F(PngRowTransformsTest, SixteenBitGreyAlphaPaletteMapTwoBitShiftAndRgbaGamma) {
    // 16-bit grey with a transparent grey: two grey bytes, then 00 00 or FF FF; whole
    // samples compare, so a match in the high byte alone stays opaque.
    WriteGuestU16(record + 266, 1);
    WriteGuestU16(record + 352 + 8, 0x1234);
    SetRow(0x1000, 0, 16, 1, 3, {0x12, 0x34, 0x12, 0x35, 0x00, 0x00});
    Transform();
    EXPECT_EQ(Bytes(row, 12), (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0x12, 0x35, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(Info(), Layout(3, 12, 4, 16, 2, 32));
    // 1-bit grey widens by 0xFF, and so does its transparent value.
    WriteGuestU16(record + 352 + 8, 1);
    SetRow(0x1000, 0, 1, 1, 3, {0b10100000});
    Transform();
    EXPECT_EQ(Bytes(row, 6), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0xFF, 0}));
    // A palette row through the index map (the lookup is for colour rows only).
    const uint32_t map = AllocData(256);
    for (int i = 0; i < 256; ++i) WriteGuestU8(map + i, (i * 13 + 5) & 0xFF);
    WriteGuestU32(record + 376, map);
    WriteGuestU32(record + 372, AllocData(32768));
    SetRow(0x40, 3, 8, 1, 3, {0, 7, 200});
    Transform();
    EXPECT_EQ(Bytes(row, 3), (std::vector<uint8_t>{5, 7 * 13 + 5, (200 * 13 + 5) & 0xFF}));
    EXPECT_EQ(Info(), Layout(3, 3, 3, 8, 1, 8));
    // 2-bit samples shift by one for the whole byte, whatever the channel's shift says.
    Put(record + 341, {8, 8, 8, 0, 8});
    SetRow(0x8, 0, 2, 1, 5, {0b11100100, 0b11000000});
    Transform();
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{0b01010000, 0b01000000}));
    // 8-bit RGBA gamma corrects colour and keeps alpha.
    const uint32_t table = AllocData(256);
    for (int i = 0; i < 256; ++i) WriteGuestU8(table + i, (i * 5 + 9) & 0xFF);
    WriteGuestU32(record + 312, table);
    SetRow(0x2000, 6, 8, 4, 2, {1, 2, 3, 4, 50, 60, 70, 80});
    Transform();
    EXPECT_EQ(Bytes(row, 8), (std::vector<uint8_t>{14, 19, 24, 4, 3, 53, 103, 80}));
}

TEST_F(PngRowTransformsTest, StripShiftReduceAndTheDriversErrors) {
    SetRow(0x400, 4, 16, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    Transform();
    EXPECT_EQ(Bytes(row, 4), (std::vector<uint8_t>{1, 3, 5, 7}));
    EXPECT_EQ(Info(), Layout(2, 4, 4, 8, 2, 16));
    // Shifts per channel: RGB with 5, 6, 7 significant bits of 8.
    Put(record + 341, {5, 6, 7, 8, 8});
    SetRow(0x8, 2, 8, 3, 2, {0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80});
    Transform();
    EXPECT_EQ(Bytes(row, 6), (std::vector<uint8_t>{0x1F, 0x3F, 0x7F, 0x10, 0x20, 0x40}));
    // 4-bit grey with 3 significant bits: one shift for the whole byte.
    Put(record + 341, {8, 8, 8, 3, 8});
    SetRow(0x8, 0, 4, 1, 4, {0xF7, 0x8E});
    Transform();
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{0x73, 0x47}));
    // With 2 of 4 bits the mask is 0x33: each nibble keeps its low two bits.
    Put(record + 341, {8, 8, 8, 2, 8});
    SetRow(0x8, 0, 4, 1, 4, {0xF0, 0xDB});
    Transform();
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{0x30, 0x32}));
    // 16-bit grey and alpha.
    Put(record + 341, {8, 8, 8, 12, 15});
    SetRow(0x8, 4, 16, 2, 1, {0xFF, 0xF0, 0x80, 0x01});
    Transform();
    EXPECT_EQ(Bytes(row, 4), (std::vector<uint8_t>{0x0F, 0xFF, 0x40, 0x00}));
    // Every shift 0: untouched.
    Put(record + 341, {8, 8, 8, 8, 8});
    SetRow(0x8, 2, 8, 3, 1, {0xFF, 0xFE, 0xFD});
    Transform();
    EXPECT_EQ(Bytes(row, 3), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD}));
    // Reduction through the 15-bit lookup.
    const uint32_t lookup = AllocData(32768);
    for (uint32_t i = 0; i < 32768; ++i) WriteGuestU8(lookup + i, (i * 31 + 7) & 0xFF);
    WriteGuestU32(record + 372, lookup);
    SetRow(0x40, 6, 8, 4, 2, {0x18, 0x28, 0x38, 0xFF, 0xF8, 0x07, 0x80, 0});
    Transform();
    const auto index = [](uint32_t r, uint32_t g, uint32_t b) { return ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3) * 31 + 7; };
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{static_cast<uint8_t>(index(0x18, 0x28, 0x38)),
                                                   static_cast<uint8_t>(index(0xF8, 0x07, 0x80))}));
    EXPECT_EQ(Info(), Layout(2, 2, 3, 8, 1, 8));
    // RGB pixels of three bytes.
    SetRow(0x40, 2, 8, 3, 2, {0x18, 0x28, 0x38, 0x50, 0x68, 0x21});
    Transform();
    EXPECT_EQ(Bytes(row, 2), (std::vector<uint8_t>{static_cast<uint8_t>(index(0x18, 0x28, 0x38)),
                                                   static_cast<uint8_t>(index(0x50, 0x68, 0x21))}));
    EXPECT_EQ(Info(), Layout(2, 2, 3, 8, 1, 8));
    // A zero width after reduction, and no row buffer.
    SetRow(0x40, 2, 8, 3, 0, {});
    EXPECT_EQ(RaisedMessage([&] { Transform(); }), 0x1dc7bcu);
    WriteGuestU32(record + 220, 0);
    EXPECT_EQ(RaisedMessage([&] { Transform(); }), 0x1dc7e0u);
}

}  // namespace TW_TEST_FILE_ID

// Gamma tables against the formulas evaluated here with the C library's pow and
// truncation toward zero, over distinctive constants; the palette's correction in place;
// and the info record after the requested transformations.
#include <cmath>

#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest's table builder, prepare step and info update on a hand-filled read record, then
// compares what they leave in guest memory with values worked out on the host. SetUp plants the
// constants before any call, since the guest code and the expected values must use the same ones.
// SetGamma stores the two gammas and Exponent reads them back, so the gammas have to be set first.
// Gamma tests with several cases call SetUp again to start each on a new record.
class PngGammaTablesTest : public PngFixture {
protected:
    static constexpr uint32_t kBuild = 0x1cd145, kPrepare = 0x1cd44e, kApply = 0x1cc1a1;
    const double no_gamma = 0.4573, threshold = 0.0123, dividend = 1.0312, in8 = 0.0039138, out8 = 254.93,
                 half = 0.4375, strip16 = 0.0039047, in16 = 1.5236e-5, out16 = 65534.7;
    uint32_t record = 0;
    void SetUp() override {
        PngFixture::SetUp();
        const std::pair<uint32_t, double> constants[] = {
            {0x2311d0, no_gamma}, {0x238460, threshold}, {0x22f438, dividend}, {0x25c0f0, in8},  {0x24cfe0, out8},
            {0x2311c8, half},     {0x25c570, strip16},   {0x263840, in16},     {0x263838, out16},
        };
        for (auto [address, value] : constants) WriteDouble(address, value);
        for (uint32_t s = 0; s <= 8; ++s) WriteWords(0x2bf888 + 4 * s, {0x70 + 3 * s});
        record = NewRecord();
    }
    void SetGamma(float file, float screen) {
        guest::WriteF32(record + 304, file);
        guest::WriteF32(record + 308, screen);
    }
    // Reading the gammas back as floats gives the host the same rounded values the guest sees. The
    // comparison is strict: at or below the threshold the exponent is 1 and the file gamma plays
    // no part.
    double Exponent() {
        const double file = guest::ReadF32(record + 304), screen = guest::ReadF32(record + 308);
        return screen > threshold ? dividend / (file * screen) : 1.0;
    }
    // Going through a signed 64-bit integer keeps negative and large values defined, where casting
    // an out-of-range double straight to uint32_t would not be; the 8-bit and 16-bit checks then
    // mask the result.
    static uint32_t Trunc(double v) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(v))); }
};

TEST_F(PngGammaTablesTest, EightBitTableAndThePaletteCorrectedThroughIt) {
    // 0.0123f rounds to slightly less than the double 0.0123, so the middle case is not above the
    // threshold and also gets exponent 1.
    for (float screen : {2.2f, 0.0123f, 0.01f}) {  // above the threshold, at it, below it
        SetUp();
        SetGamma(0.45455f, screen);
        WriteGuestU8(record + 279, 8);
        WriteGuestU8(record + 278, 3);
        WriteGuestU32(record + 96, 0x2000);
        const uint32_t palette = AllocData(16);
        Put(palette, {0, 10, 100, 200, 250, 255});
        WriteGuestU32(record + 260, palette);
        WriteGuestU16(record + 264, 2);
        CallCdecl(kPrepare, {record});
        const uint32_t table = U(record + 312);
        ASSERT_NE(table, 0u);
        const double g = Exponent();
        // With these constants entry 255 is 254, not 255, for each of the three screens: 255 *
        // 0.0039138 is about 0.998, and scaling by 254.93 and adding 0.4375 gives about 254.85.
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(B(table + i), Trunc(std::pow(i * in8, g) * out8 + half) & 0xFF) << i << " " << screen;
        std::vector<uint8_t> want;
        for (uint8_t v : {0, 10, 100, 200, 250, 255}) want.push_back(B(table + v));
        EXPECT_EQ(Bytes(palette, 6), want);
        EXPECT_EQ(U(record + 324), 0u);
    }
    // A file gamma equal to the constant builds nothing and leaves the palette.
    SetUp();
    SetGamma(static_cast<float>(no_gamma), 2.2f);
    guest::WriteF32(record + 304, static_cast<float>(no_gamma));
    // 0.4573 has no exact float form, so the constant is replaced by its float-rounded value;
    // otherwise the gamma read from the record would not equal it.
    WriteDouble(0x2311d0, static_cast<float>(no_gamma));
    WriteGuestU8(record + 278, 3);
    WriteGuestU32(record + 96, 0x2000);
    const uint32_t palette = AllocData(16);
    Put(palette, {1, 2, 3});
    WriteGuestU32(record + 260, palette);
    WriteGuestU16(record + 264, 1);
    CallCdecl(kPrepare, {record});
    EXPECT_EQ(U(record + 312), 0u);
    EXPECT_EQ(Bytes(palette, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(live.empty());
}

TEST_F(PngGammaTablesTest, SixteenBitTablesForTheCutAndWithout) {
    // With the cut and no significant bits: shift 5, 8 sub-tables, total 2048; also with
    // a low screen gamma (exponent 1).
    for (float screen : {2.2f, 0.01f}) {
        SetUp();
        SetGamma(0.45455f, screen);
        WriteGuestU8(record + 279, 16);
        WriteGuestU8(record + 278, 2);
        WriteGuestU32(record + 96, 0x2000 | 0x400);
        CallCdecl(kBuild, {record});
        EXPECT_EQ(U(record + 300), 5u);
        const uint32_t tables = U(record + 324);
        std::vector<uint16_t> want(2048, 0xFFFF);
        const double inverse = 1.0 / Exponent();
        uint32_t last = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t max = Trunc(std::pow((i + half) * strip16, inverse) * 2048.0);
            // last carries over from one value to the next, so each takes only the entries up to
            // its own bound. With exponent 1, value 0 has bound 3 and fills entries 0 to 3; value
            // 1 has bound 11 and fills 4 to 11 with 0x0101.
            for (; last <= max && last < 2048; ++last) want[last] = static_cast<uint16_t>(i * 0x101);
        }
        // The low three bits pick the sub-table and the rest the entry in it: position 2047 is
        // entry 255 of sub-table 7.
        for (uint32_t at = 0; at < 2048; ++at)
            ASSERT_EQ(ReadGuestU16(U(tables + 4 * (at & 7)) + 2 * (at >> 3)), want[at]) << at << " " << screen;
    }
    // Without the cut: sub-tables from the multiplier of the shift; 12 significant bits
    // give shift 4 and 16 sub-tables; none gives shift 0 and 256.
    for (uint8_t sig : {12, 0}) {
        SetUp();
        SetGamma(0.5f, 1.9f);
        WriteGuestU8(record + 279, 16);
        WriteGuestU8(record + 278, 0);
        Put(record + 336, {15, 15, 15, sig});
        WriteGuestU32(record + 96, 0x2000);
        CallCdecl(kBuild, {record});
        const uint32_t shift = sig != 0 ? 4 : 0, n = 1u << (8 - shift), step = 0x70 + 3 * shift;
        EXPECT_EQ(U(record + 300), shift);
        const uint32_t tables = U(record + 324);
        const double g = Exponent();
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < 256; ++j) {
                const double v = static_cast<double>(((i * step) >> 4) + (j << 8));
                // With shift 0 the last input is ((255 * 112) >> 4) + 65280 = 67065, and its
                // result also passes 65535, so the expected value has to wrap to 16 bits as the
                // stored one does.
                ASSERT_EQ(ReadGuestU16(U(tables + 4 * i) + 2 * j), Trunc(std::pow(v * in16, g) * out16 + half) & 0xFFFF)
                    << i << " " << j;
            }
        EXPECT_EQ(live.size(), n + 1);
    }
    // Colour files take the largest of the red, green and blue bits: 13 gives shift 3.
    SetUp();
    SetGamma(0.5f, 1.9f);
    WriteGuestU8(record + 279, 16);
    WriteGuestU8(record + 278, 6);
    // The shift is 16 minus the largest of the first three bytes, 16 - 13 = 3; the fourth, used
    // for grey files, must not count here.
    Put(record + 336, {9, 13, 11, 2});
    CallCdecl(kBuild, {record});
    EXPECT_EQ(U(record + 300), 3u);
}

// A negative file gamma makes the cut's exponent negative, so the first value's bound lies
// far past the sub-tables: the fill stops at their last entry.
TEST_F(PngGammaTablesTest, CutTablesStopAtTheirEndWhenTheBoundRunsPastIt) {
    // The exponent is 1.0312 / (-0.45 * 2.2), about -1.04, which gives value 0 a bound near
    // 929,000 for only 2048 entries. Value 0 therefore fills them all, so every sub-table is
    // expected to be zero.
    SetGamma(-0.45f, 2.2f);
    WriteGuestU8(record + 279, 16);
    WriteGuestU8(record + 278, 2);
    WriteGuestU32(record + 96, 0x2000 | 0x400);
    CallCdecl(kBuild, {record});
    ASSERT_EQ(U(record + 300), 5u);
    const uint32_t tables = U(record + 324);
    for (uint32_t t = 0; t < 8; ++t) {
        const uint32_t sub = U(tables + 4 * t);
        EXPECT_EQ(Bytes(sub, 512), std::vector<uint8_t>(512, 0)) << t;
        EXPECT_EQ(Bytes(sub + 512, 16), std::vector<uint8_t>(16, 0xCD)) << "nothing past sub-table " << t;
    }
}

TEST_F(PngGammaTablesTest, PaletteShiftsAndTheInfoRecordAfterTransformations) {
    WriteGuestU8(record + 278, 3);
    WriteGuestU32(record + 96, 0x8);
    Put(record + 336, {5, 7, 9});  // shifts 3, 1 and (above 8 bits) 0
    const uint32_t palette = AllocData(16);
    Put(palette, {0xFF, 0xFF, 0xFF, 0x80, 0x81, 0x82});
    WriteGuestU32(record + 260, palette);
    WriteGuestU16(record + 264, 2);
    CallCdecl(kPrepare, {record});
    EXPECT_EQ(Bytes(palette, 6), (std::vector<uint8_t>{0x1F, 0x7F, 0xFF, 0x10, 0x40, 0x82}));
    EXPECT_EQ(U(record + 312), 0u);

    const uint32_t info = NewInfo();
    // Row bytes follow from the width of 5 written in the loop, rounded up to whole bytes: 5 * 32
    // bits give 20, 5 * 1 bit gives 1. The filler of 0x8000 raises three channels to four but adds
    // none where alpha already makes four.
    const struct {
        uint32_t transforms;
        uint16_t transparency;
        uint8_t type, depth;
        uint8_t want_type, want_depth, want_channels, want_bits;
        uint32_t want_row_bytes;
    } rows[] = {
        {0x1000, 2, 3, 2, 6, 8, 4, 32, 20},   {0x1000, 0, 3, 4, 2, 8, 3, 24, 15},
        {0x1000, 1, 0, 2, 4, 8, 2, 16, 10},   {0x8000, 0, 2, 8, 2, 8, 4, 32, 20},
        {0x8400, 0, 0, 16, 0, 8, 2, 16, 10},  {0x0004, 0, 0, 1, 0, 8, 1, 8, 5},
        {0x0000, 0, 0, 1, 0, 1, 1, 1, 1},     {0x8000, 0, 6, 8, 6, 8, 4, 32, 20},
        {0x0040, 0, 2, 8, 2, 8, 3, 24, 15},   // no reduction lookup
    };
    for (const auto& r : rows) {
        WriteGuestU32(record + 96, r.transforms);
        WriteGuestU16(record + 266, r.transparency);
        guest::WriteF32(record + 304, 0.61f);
        WriteGuestU32(info, 5);
        WriteGuestU16(info + 22, 9);
        Put(info + 24, {r.depth, r.type});
        guest::WriteF32(info + 40, 0.25f);
        CallCdecl(kApply, {record, info});
        EXPECT_EQ(Bytes(info + 24, 7), (std::vector<uint8_t>{r.want_depth, r.want_type, 0, 0, 0, r.want_channels,
                                                              r.want_bits}))
            << std::hex << r.transforms;
        EXPECT_EQ(U(info + 12), r.want_row_bytes);
        EXPECT_EQ(ReadGuestU16(info + 22), r.transforms & 0x1000 ? 0 : 9);
    }
    // With a lookup set at record + 372, 0x40 now turns RGBA into one-byte palette samples, unlike
    // in the last row above; 0x2000 makes the file gamma 0.61 replace the 0.25.
    WriteGuestU32(record + 96, 0x2040);
    WriteGuestU32(record + 372, 0x1000);
    Put(info + 24, {8, 6});
    CallCdecl(kApply, {record, info});
    EXPECT_EQ(guest::ReadF32(info + 40), 0.61f);
    EXPECT_EQ(Bytes(info + 24, 7), (std::vector<uint8_t>{8, 3, 0, 0, 0, 1, 8}));
}

}  // namespace TW_TEST_FILE_ID

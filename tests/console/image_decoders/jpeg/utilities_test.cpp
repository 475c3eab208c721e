// The JPEG decoder's size utilities against their formulas, the row and block copies,
// clearing memory and the MMX probe.
#include <random>

#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

using UtilitiesTest = JpegFixture;
constexpr uint32_t kCeilDiv = 0x1ce6eb, kRoundUp = 0x1ce6fb, kCopyRows = 0x1ce713, kCopyBlocks = 0x1ce75a;
constexpr uint32_t kZeroFill = 0x1ce77c, kHasMmx = 0x1ce797;

TEST_F(UtilitiesTest, CeilDivAndRoundUpFollowOneSignedDivide) {
    const uint32_t rows[][4] = {{0, 8, 0, 0},   {1, 8, 1, 8},    {8, 8, 1, 8},     {9, 8, 2, 16},
                                {0, 16, 0, 0},  {1, 16, 1, 16},  {16, 16, 1, 16}, {17, 16, 2, 32},
                                // Signed: a negative a, and a + b - 1 past 0x7FFFFFFF (an unsigned
                                // divide, or edx left 0, gives 0x04000000 and 0x80000000 there).
                                {0xFFFFFFEC, 8, 0xFFFFFFFF, 0xFFFFFFF8}, {0x7FFFFFF0, 0x20, 0xFC000001, 0x80000020},
                                // a + b - 1 = 0: edx is 0, not the sign word of a negative sum.
                                {0, 1, 0, 0}, {0xFFFFFFFB, 6, 0, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(CallCdecl(kCeilDiv, {r[0], r[1]}), r[2]) << r[0] << "/" << r[1];
        EXPECT_EQ(CallCdecl(kRoundUp, {r[0], r[1]}), r[3]) << r[0] << "/" << r[1];
    }
    std::mt19937 rng(75);
    for (int i = 0; i < 3000; ++i) {
        // Mostly what the decoder passes (a non-negative, b small), a quarter over the whole range.
        const int32_t a = static_cast<int32_t>(i % 4 == 0 ? rng() : rng() % 0x40000000);
        const int32_t b = static_cast<int32_t>(rng() % 5000 + 1);
        const int32_t t = static_cast<int32_t>(uint32_t(a) + uint32_t(b) - 1);
        EXPECT_EQ(CallCdecl(kCeilDiv, {uint32_t(a), uint32_t(b)}), uint32_t(t / b));
        EXPECT_EQ(CallCdecl(kRoundUp, {uint32_t(a), uint32_t(b)}), uint32_t(t - t % b));
    }
}

TEST_F(UtilitiesTest, SampleRowsCopyInOrderSoRowsCanBeDuplicated) {
    // Rows 0..3 of one array; copying rows 0..2 onto 1..3 spreads row 0 down through all.
    const uint32_t array = AllocData(16);
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < 4; ++r) {
        rows.push_back(AllocData(16));
        for (uint32_t x = 0; x < 16; ++x) Write8(rows[r] + x, 0x10 * r + x);
        Write32(array + 4 * r, rows[r]);
    }
    CallCdecl(kCopyRows, {array, 0, array, 1, 3, 7});
    for (uint32_t r = 1; r < 4; ++r)
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(Read8(rows[r] + x), x < 7 ? x : 0x10 * r + x) << r << "," << x;
    // A row count of 0 or below copies nothing.
    for (uint32_t n : {0u, 0xFFFFFFFFu}) {
        CallCdecl(kCopyRows, {array, 3, array, 0, n, 16});
        EXPECT_EQ(Read8(rows[0] + 9), 9u);
    }
}

TEST_F(UtilitiesTest, SampleRowsCopyFromOneArrayIntoAnotherAtTheirOwnRows) {
    // Input rows 2 and 3 onto output rows 1 and 2, five columns (one word and one byte).
    const uint32_t in = AllocData(16), out = AllocData(16);
    uint32_t in_rows[4], out_rows[4];
    for (uint32_t r = 0; r < 4; ++r) {
        in_rows[r] = AllocData(8);
        out_rows[r] = AllocData(8);
        for (uint32_t x = 0; x < 8; ++x) {
            Write8(in_rows[r] + x, 0x40 + 0x10 * r + x);
            Write8(out_rows[r] + x, 0xA0 + 0x10 * r + x);
        }
        Write32(in + 4 * r, in_rows[r]);
        Write32(out + 4 * r, out_rows[r]);
    }
    CallCdecl(kCopyRows, {in, 2, out, 1, 2, 5});
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool copied = r >= 1 && r <= 2 && x < 5;
            EXPECT_EQ(Read8(out_rows[r] + x), copied ? 0x40 + 0x10 * (r + 1) + x : 0xA0 + 0x10 * r + x) << r << "," << x;
            EXPECT_EQ(Read8(in_rows[r] + x), 0x40 + 0x10 * r + x) << r << "," << x;
        }
}

TEST_F(UtilitiesTest, BlockRowCopyAndZeroFillCoverTheirWholeCount) {
    const uint32_t from = AllocData(3 * 128 + 8), to = AllocData(3 * 128 + 8);
    for (uint32_t i = 0; i < 3 * 128 + 8; ++i) {
        Write8(from + i, i * 7 + 1);
        Write8(to + i, 0xEE);
    }
    CallCdecl(kCopyBlocks, {from, to, 0});
    EXPECT_EQ(Read8(to), 0xEEu);
    CallCdecl(kCopyBlocks, {from, to, 3});
    for (uint32_t i = 0; i < 3 * 128 + 8; ++i) EXPECT_EQ(Read8(to + i), i < 384 ? (i * 7 + 1) & 0xFF : 0xEE) << i;

    CallCdecl(kZeroFill, {to + 1, 0});
    EXPECT_EQ(Read8(to + 1), 8u);
    CallCdecl(kZeroFill, {to + 1, 11});  // two words and three bytes
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(Read8(to + i), i >= 1 && i <= 11 ? 0u : (i * 7 + 1) & 0xFF) << i;
}

TEST_F(UtilitiesTest, MmxProbeSeesTheIdFlagAndCpuid) {
    EXPECT_EQ(CallCdecl(kHasMmx), 1u);
}

}  // namespace TW_TEST_FILE_ID

// The info setters: the header's pixel layout and its width limit, palette, gamma, sRGB
// and transparency, each marking its valid bit.
#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls the setters on new read and info records and checks the fields they write, along with the
// valid word at info + 8. A callback planted at record + 68 collects the address of each warning's
// message in warned, so a test can tell whether one was raised. Bits and High split a double into
// the low and high words that the gamma call takes as separate arguments.
class PngInfoSettersTest : public PngFixture {
protected:
    static constexpr uint32_t kHeader = 0x1cd718, kPalette = 0x1cd7b9, kGamma = 0x1cd6fd, kSrgb = 0x1cd7f8,
                              kTrans = 0x1cd831, kSrgbGamma = 0x263848, kTooWide = 0x1dc7f0;
    std::vector<uint32_t> warned;
    uint32_t record = 0, info = 0;
    void SetUp() override {
        PngFixture::SetUp();
        record = NewRecord();
        info = NewInfo();
        WriteGuestU32(record + 68, FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
                          warned.push_back(a[1]);
                          return 0u;
                      })));
    }
    static uint32_t Bits(double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return static_cast<uint32_t>(b);
    }
    static uint32_t High(double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return static_cast<uint32_t>(b >> 32);
    }
};

TEST_F(PngInfoSettersTest, HeaderLayoutAndTheWidthLimit) {
    // Row bytes are (width * bits + 7) >> 3 in 32-bit arithmetic. For 0x1FFFFFFF the product wraps
    // to 0xFFFFFFE0, which gives 0x1FFFFFFC; for 0x20000000 it wraps to 0.
    const struct {
        uint32_t width, depth, color;
        uint8_t channels, bits;
        uint32_t row_bytes;
        bool warns;
    } rows[] = {
        {0x20000000, 8, 6, 4, 32, 0, true},            // 0x7FFFFFFF / 4 = 0x1FFFFFFF is smaller
        {0x1FFFFFFF, 8, 6, 4, 32, 0x1FFFFFFC, false},  // passes; width x 32 wraps at 32 bits
        {3, 16, 4, 2, 32, 12, false},                  // grey and alpha at 16 bits
        {9, 2, 3, 1, 2, 3, false},
        {5, 1, 0, 1, 1, 1, false},
        {7, 16, 2, 3, 48, 42, false},
        {0x7FFFFFFF, 1, 0, 1, 1, 0x10000000, false},   // one byte a pixel at most: no warning
    };
    for (const auto& row : rows) {
        warned.clear();
        WriteGuestU32(info + 8, 0x40000000);
        CallCdecl(kHeader, {record, info, row.width, 0x1234, row.depth, row.color, 1, 0x5A, 0x6B});
        EXPECT_EQ(U(info), row.width);
        EXPECT_EQ(U(info + 4), 0x1234u);
        // The order differs from the call's: the last two arguments, 0x5A and 0x6B, are stored
        // ahead of the 1 passed before them.
        EXPECT_EQ(Bytes(info + 24, 7), (std::vector<uint8_t>{static_cast<uint8_t>(row.depth),
                                                              static_cast<uint8_t>(row.color), 0x5A, 0x6B, 1,
                                                              row.channels, row.bits}));
        EXPECT_EQ(U(info + 12), row.row_bytes) << row.width;
        // The warning does not stop the setter: the row that is too wide still has its fields
        // filled in.
        EXPECT_EQ(warned, row.warns ? std::vector<uint32_t>{kTooWide} : std::vector<uint32_t>{});
        EXPECT_EQ(U(info + 8), 0x40000000u);  // the header has no valid bit
    }
}

TEST_F(PngInfoSettersTest, PaletteGammaSrgbAndTransparency) {
    CallCdecl(kPalette, {record, info, 0x00ABC000, 256});
    EXPECT_EQ(U(info + 16), 0x00ABC000u);
    EXPECT_EQ(ReadGuestU16(info + 20), 256);
    EXPECT_EQ(U(info + 8), 8u);

    const double g = 0.45455123456789;
    CallCdecl(kGamma, {record, info, Bits(g), High(g)});
    EXPECT_EQ(guest::ReadF32(info + 40), static_cast<float>(g));
    EXPECT_EQ(U(info + 8), 9u);

    WriteDouble(kSrgbGamma, 0.4547125);
    // Only the low byte of the intent 0x102 is kept, and the gamma set above is replaced by the
    // sRGB constant.
    CallCdecl(kSrgb, {record, info, 0x102});
    EXPECT_EQ(B(info + 44), 2);
    EXPECT_EQ(guest::ReadF32(info + 40), 0.4547125f);
    EXPECT_EQ(U(info + 8), 0x809u);

    // A colour with count 0 records count 1; alpha bytes with count 0 record 0.
    const uint32_t color = AllocData(16);
    Put(color, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Ten bytes of the colour are copied; the eleventh, 11, must not show up in the info record.
    CallCdecl(kTrans, {record, info, 0, 0, color});
    EXPECT_EQ(Bytes(info + 52, 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    EXPECT_EQ(ReadGuestU16(info + 22), 1);
    EXPECT_EQ(U(info + 48), 0u);
    CallCdecl(kTrans, {record, info, 0x00DEF000, 0, 0});
    EXPECT_EQ(U(info + 48), 0x00DEF000u);
    EXPECT_EQ(ReadGuestU16(info + 22), 0);
    // The count is kept in 16 bits, so 0x10005 becomes 5.
    CallCdecl(kTrans, {record, info, 0, 0x10005, 0});
    EXPECT_EQ(ReadGuestU16(info + 22), 5);
    // Valid bits add up over the calls: 8 for the palette, 1 for gamma, 0x800 for sRGB and 0x10
    // for transparency.
    EXPECT_EQ(U(info + 8), 0x819u);
}

TEST_F(PngInfoSettersTest, NothingWithoutRecordOrInfo) {
    const auto before = Bytes(info, 64);
    for (auto [r, i] : {std::pair{0u, info}, {record, 0u}}) {
        // This width raises the warning when both pointers are given, so an empty warned shows
        // that nothing is reported without them either.
        CallCdecl(kHeader, {r, i, 0x20000000, 1, 8, 6, 0, 0, 0});
        CallCdecl(kPalette, {r, i, 1, 2});
        CallCdecl(kGamma, {r, i, 0, 0x3FF00000});
        CallCdecl(kSrgb, {r, i, 1});
        CallCdecl(0x1cd7dd, {r, i, 1});  // the intent setter on its own
        CallCdecl(kTrans, {r, i, 1, 2, 0});
    }
    EXPECT_EQ(Bytes(info, 64), before);
    EXPECT_TRUE(warned.empty());
}

}  // namespace TW_TEST_FILE_ID

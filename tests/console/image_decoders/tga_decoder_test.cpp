// The TGA decoder against Pillow's decode of Pillow's files and of files laid out in the
// four pixel orders, its layout rules, colour maps and damaged files.
#include <cstring>

#include "image_fixture.h"

namespace TW_TEST_FILE_ID {

// Besides the fields the pixel tests need, these tests look at ownership in the record: the word
// at offset 32 is 1 when the pixels at 4 are a buffer of their own and 0 when they lie in the
// file, and 36 does the same for the palette at 28.
class TgaDecoderTest : public ImageFixture {
protected:
    static constexpr uint32_t kTga = 0x1c58fb;

    // Builds the 18-byte header, 16-bit fields low byte first, and appends rest. The ID length is
    // 0, so rest starts with the colour map, if there is one, and the pixels follow it. Descriptor
    // 0x20 means top row first, 0x00 bottom row first.
    static std::vector<uint8_t> Tga(uint8_t map_type, uint8_t image_type, uint16_t first, uint16_t length,
                                    uint8_t map_bits, uint16_t width, uint16_t height, uint8_t depth,
                                    uint8_t descriptor, std::vector<uint8_t> rest) {
        std::vector<uint8_t> b = {0,
                                  map_type,
                                  image_type,
                                  static_cast<uint8_t>(first),
                                  static_cast<uint8_t>(first >> 8),
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8),
                                  map_bits,
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(width),
                                  static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(height >> 8),
                                  depth,
                                  descriptor};
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }
};

TEST_F(TgaDecoderTest, FilesDecodeLikePillow) {
    // The four order_ files share one format: the order in which pixels are stored must not show
    // in the result.
    const std::pair<const char*, uint32_t> files[] = {
        {"rgba32.tga", 0x06},   {"rle24.tga", 0x999},   {"grey.tga", 0x00},     {"mapped.tga", 0x0B},
        {"order_bl.tga", 0x06}, {"order_tl.tga", 0x06}, {"order_br.tga", 0x06}, {"order_tr.tga", 0x06},
    };
    for (auto [name, format] : files) ExpectLikeReference(kTga, name, format);
}

TEST_F(TgaDecoderTest, PlainTopLeftStaysInTheFile) {
    uint32_t r = NewRecord();
    WriteWords(r + 12, {0x1357, 0x2468, 0x3579, 0x4680});  // what an earlier decoder left
    ASSERT_EQ(Run(kTga, r, FileBytes("order_tl.tga")), 0u);
    // Rows already run top to bottom, left to right, so the record points just behind the 18-byte
    // header and nothing is copied. The file data must therefore outlive the record's use.
    EXPECT_EQ(U(r + 4), data + 18);
    EXPECT_EQ(U(r + 8), 13u * 4);
    EXPECT_EQ(ReadWords(r + 12, 4), (std::vector<uint32_t>{0, 0, 13, 7}));
    EXPECT_EQ(U(r + 32), 0u);
    r = NewRecord();
    ASSERT_EQ(Run(kTga, r, FileBytes("rle24.tga")), 0u);
    // Rows are packed without padding: 13 pixels of 3 bytes give 39, not 40. Run-length data has
    // to be expanded, hence the separate buffer.
    EXPECT_EQ(U(r + 8), 13u * 3);
    EXPECT_EQ(U(r + 32), 1u);
    // The same bottom-up file is copied with its rows reversed.
    r = NewRecord();
    ASSERT_EQ(Run(kTga, r, FileBytes("order_bl.tga")), 0u);
    EXPECT_EQ(U(r + 32), 1u);
}

// Palette words hold red in the lowest byte, unlike the pixels: file bytes 1, 2, 3 are blue,
// green, red and become 0xFF010203. Five-bit channels widen to eight, 16 to 0x84 and 1 to 0x08. In
// 16-bit entries the top bit chooses alpha 0 or 0xFF; 15-bit entries are opaque whatever it holds.
TEST_F(TgaDecoderTest, ColourMaps) {
    // Entries of 15, 16 and 32 bits from first index 3; every other entry 0xFF bytes.
    struct Case {
        uint8_t bits;
        std::vector<uint8_t> entries;
        std::vector<uint32_t> expected;
    } cases[] = {
        {16, {0xFF, 0x7F, 0xFF, 0xFF, 0x21, 0x04}, {0x00FFFFFF, 0xFFFFFFFF, 0x00080808}},
        {15, {0xFF, 0x7F, 0x10, 0x42}, {0xFFFFFFFF, 0xFF848484}},
        {24, {1, 2, 3, 5, 6, 7}, {0xFF010203, 0xFF050607}},
        {32, {1, 2, 3, 4, 5, 6, 7, 8}, {0x04010203, 0x08050607}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<uint8_t> rest = c.entries;
        // The single pixel, an index behind the map entries. It must come out as 4, not shifted by
        // the first index.
        rest.push_back(4);
        const uint32_t r = NewRecord();
        ASSERT_EQ(Run(kTga, r, Tga(1, 1, 3, static_cast<uint16_t>(c.expected.size()), c.bits, 1, 1, 8, 0x20, rest)),
                  0u);
        const uint32_t palette = U(r + 28);
        for (uint32_t i = 0; i < 256; ++i) {
            // Two entries from first index 3 fill slots 3 and 4; the other 254 must read
            // 0xFFFFFFFF.
            const uint32_t want = i >= 3 && i < 3 + c.expected.size() ? c.expected[i - 3] : 0xFFFFFFFF;
            ASSERT_EQ(U(palette + 4 * i), want) << i;
        }
        EXPECT_EQ(ReadGuestU8(U(r + 4)), 4u);
        CallThiscall(kDestroy, r);
    }
    // 250 + 10 entries do not fit; 0 + 2 do.
    EXPECT_EQ(Run(kTga, NewRecord(), Tga(1, 1, 250, 10, 24, 1, 1, 8, 0x20, std::vector<uint8_t>(31))), kFail);
    EXPECT_EQ(Run(kTga, NewRecord(), Tga(1, 1, 0, 2, 24, 1, 1, 8, 0x20, std::vector<uint8_t>(7))), 0u);
}

// A run-length packet may not cross a row end. 0x83 is a run of 4 pixels, too long for width 3; in
// the raw case 0x00 takes one pixel and 0x03 asks for 4 more where 2 are left.
TEST_F(TgaDecoderTest, RefusedFiles) {
    // 64 bytes are plenty for a 2 x 2 image, so those cases fail on their header fields. The
    // short-pixel cases need 4 x 4 x 4 = 64 and get 63.
    const std::vector<uint8_t> px(64, 0x33);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"short header", std::vector<uint8_t>(17)},
        {"colour-map type 2", Tga(2, 2, 0, 0, 0, 2, 2, 32, 0x20, px)},
        {"image type bit 2", Tga(0, 6, 0, 0, 0, 2, 2, 32, 0x20, px)},
        {"image type 0", Tga(0, 0, 0, 0, 0, 2, 2, 32, 0x20, px)},
        {"width 0", Tga(0, 2, 0, 0, 0, 0, 2, 32, 0x20, px)},
        {"map entry of 8 bits", Tga(1, 1, 0, 1, 8, 2, 2, 8, 0x20, px)},
        {"mapped without a map", Tga(0, 1, 0, 0, 0, 2, 2, 8, 0x20, px)},
        {"true colour of 8 bits", Tga(0, 2, 0, 0, 0, 2, 2, 8, 0x20, px)},
        {"grey of 16 bits", Tga(0, 3, 0, 0, 0, 2, 2, 16, 0x20, px)},
        {"ID past the data",
         [&] {
             auto t = Tga(0, 2, 0, 0, 0, 1, 1, 32, 0x20, {});
             // Announces one ID byte in a file that ends with its header.
             t[0] = 1;
             return t;
         }()},
        {"map past the data", Tga(1, 1, 0, 200, 24, 1, 1, 8, 0x20, px)},
        {"plain pixels short", Tga(0, 2, 0, 0, 0, 4, 4, 32, 0x20, std::vector<uint8_t>(63))},
        {"copied pixels short", Tga(0, 2, 0, 0, 0, 4, 4, 32, 0x00, std::vector<uint8_t>(63))},
        {"run-length stream ends", Tga(0, 10, 0, 0, 0, 4, 1, 32, 0x20, {0x83})},
        {"run-length packet past its row", Tga(0, 11, 0, 0, 0, 3, 2, 8, 0x20, {0x83, 9, 0x82, 9})},
        {"raw packet past its row", Tga(0, 11, 0, 0, 0, 3, 2, 8, 0x00, {0x00, 1, 0x03, 1, 2, 3, 4, 0x02, 5, 6, 7})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kTga, r, c.file), kFail);
        EXPECT_TRUE(GuardsKept());
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
    // 15 bits give format 3, 16 bits format 2, both with pitch 2 x width.
    for (auto [depth, format] : {std::pair<uint8_t, uint32_t>{15, 3}, {16, 2}}) {
        const uint32_t r = NewRecord();
        ASSERT_EQ(Run(kTga, r, Tga(0, 2, 0, 0, 0, 3, 2, depth, 0x20, px)), 0u);
        EXPECT_EQ(U(r), format);
        EXPECT_EQ(U(r + 8), 6u);
    }
}

// No memory for the palette, then for the copied pixels: E_OUTOFMEMORY, and what was made
// before the failure stays with the record for the dispatcher to free.
TEST_F(TgaDecoderTest, NoMemory) {
    // The number is the allocation that fails, counted from 0: the palette is made first, the
    // pixel buffer second.
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        FailAllocations({failing});
        const uint32_t r = NewRecord();
        // Colour-mapped, 3 x 2, bottom row first: the pixels are copied.
        EXPECT_EQ(Run(kTga, r, Tga(1, 1, 0, 2, 24, 3, 2, 8, 0x00, {1, 2, 3, 4, 5, 6, 0, 1, 0, 1, 0, 1})), 0x8007000Eu);
        // When the pixels fail, the palette is already in the record and marked as owned, which is
        // what lets kDestroy free that one block. The pixel flag stays 0 both times, as no buffer
        // was obtained.
        EXPECT_EQ(U(r + 28) != 0, failing == 1);
        EXPECT_EQ(U(r + 36), failing == 1 ? 1u : 0u);
        EXPECT_EQ(U(r + 32), 0u);
        EXPECT_EQ(heap_blocks.size(), failing == 1 ? 1u : 0u);
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

}  // namespace TW_TEST_FILE_ID

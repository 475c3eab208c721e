// Texture header words: the data size, the format and size words and the filled header,
// through test format information bytes.
#include "swizzle_fixture.h"

GUEST_EXTERN(0x1DFBB2, gfx_format_is_compressed);
GUEST_EXTERN(0x1DFBCE, gfx_format_min_log2_size);
GUEST_EXTERN(0x1DFBE1, gfx_texture_layout_words);
GUEST_EXTERN(0x1DFD8B, gfx_fill_texture_header);
GUEST_EXTERN(0x1DFDD9, gfx_set_texture_header);

namespace TW_TEST_FILE_ID {
constexpr uint32_t kInfo = 0x1E13D0;
// Test codes: 6 swizzled 32-bit, 9 swizzled 16-bit, 12 compressed 4-bit (swizzled bit
// clear, so only the fixed code list makes it compressed), 18 linear 32-bit, 20 linear 8-bit.
class TextureHeaderTest : public GuestFixture {
protected:
    uint32_t words = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        const uint8_t info[][2] = {{6, 0x21}, {9, 0x11}, {12, 0x04}, {14, 0x08}, {18, 0x20}, {20, 0x08}};
        for (auto& i : info) WriteBytes(kInfo + i[0], &i[1], 1);
        words = AllocData(8);
    }
    uint32_t Layout(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t format, uint32_t pitch,
                    uint32_t context = 1, uint32_t cube = 0, uint32_t volume = 0) {
        guest::Write32(words, 0xDEADBEEF);
        guest::Write32(words + 4, 0xDEADBEEF);
        return CallStdcall(guest::gfx_texture_layout_words,
                           {w, h, d, levels, format, pitch, context, cube, volume, words, words + 4});
    }
    uint32_t FormatWord() { return guest::Read32(words); }
    uint32_t SizeWord() { return guest::Read32(words + 4); }
};

TEST_F(TextureHeaderTest, CompressedCodesAndTheirMinimumSize) {
    for (uint32_t code : {0u, 11u, 12u, 13u, 14u, 15u, 16u, 0xFFFFFF0Cu}) {
        const bool compressed = code == 12 || code == 14 || code == 15;
        ctx.eax = 0x12345600;
        EXPECT_EQ(CallStdcall(guest::gfx_format_is_compressed, {code}) & 0xFF, compressed ? 1u : 0u) << code;
        EXPECT_EQ(CallStdcall(guest::gfx_format_min_log2_size, {code}), compressed ? 2u : 0u) << code;
    }
}

TEST_F(TextureHeaderTest, SwizzledChainSumsEveryLevel) {
    EXPECT_EQ(Layout(256, 256, 1, 0, 6, 0), 349524u);
    EXPECT_EQ(FormatWord(), (0u << 28) | (8u << 24) | (8u << 20) | (9u << 16) | (6u << 8) | 0x20 | 8 | 2);
    EXPECT_EQ(SizeWord(), 0u);
    // Compressed: 4 x 4, 2 x 2 and 1 x 1 levels count one block each.
    EXPECT_EQ(Layout(64, 64, 1, 0, 12, 0), 2744u);
    EXPECT_EQ((FormatWord() >> 16) & 0xF, 7u);
    // A given level count; a non-square 16-bit surface: 32x8 + 16x4 + 8x2 texels.
    EXPECT_EQ(Layout(32, 8, 1, 3, 9, 0), (256u + 64 + 16) * 2);
    // A volume texture: depth takes its own bits and halves with the sides.
    EXPECT_EQ(Layout(4, 4, 4, 0, 6, 0), (64u + 8 + 1) * 4);
    EXPECT_EQ(FormatWord() >> 28, 2u);
    EXPECT_EQ((FormatWord() >> 4) & 0xF, 2u);
    Layout(4, 4, 4, 0, 6, 0, 1, 0, 1);
    EXPECT_EQ((FormatWord() >> 4) & 0xF, 3u);
}

TEST_F(TextureHeaderTest, CubeRoundsTheChainAndCountsSixFaces) {
    // 16x8 16-bit with 2 levels: 256 + 64 = 320 bytes -> 384 x 6.
    EXPECT_EQ(Layout(16, 8, 1, 2, 9, 0, 1, 1), 384u * 6);
    EXPECT_EQ(FormatWord() & 0xF, 8u | 4 | 2);
    // 2 levels of 8 x 8 32-bit: 256 + 64 = 320 rounds to 384.
    EXPECT_EQ(Layout(8, 8, 1, 2, 6, 0, 1, 1), 384u * 6);
    EXPECT_EQ(Layout(8, 8, 1, 1, 6, 0, 1, 1), 256u * 6);   // already a multiple of 128
}

TEST_F(TextureHeaderTest, LinearLayoutUsesPitchAndSizeWord) {
    EXPECT_EQ(Layout(100, 10, 1, 0, 18, 0), 4480u);
    EXPECT_EQ(SizeWord(), 99u | (9u << 12) | (6u << 24));
    EXPECT_EQ(FormatWord(), (1u << 16) | (18u << 8) | 0x20 | 8 | 2);
    // A given pitch is kept, even off a multiple of 64; 8-bit rows round to 64.
    EXPECT_EQ(Layout(100, 10, 1, 3, 18, 500), 5000u);
    EXPECT_EQ(SizeWord(), 99u | (9u << 12) | (6u << 24));
    EXPECT_EQ((FormatWord() >> 16) & 0xF, 3u);
    EXPECT_EQ(Layout(65, 3, 1, 0, 20, 0), 128u * 3);
    EXPECT_EQ(SizeWord() >> 24, 1u);
    EXPECT_EQ(Layout(0, 3, 1, 0, 20, 0), 0u);
    EXPECT_EQ(SizeWord(), 0u);
}

TEST_F(TextureHeaderTest, ContextByteChoosesTheMemoryContext) {
    Layout(8, 8, 1, 1, 6, 0, 0);
    EXPECT_EQ(FormatWord() & 3, 1u);
    Layout(8, 8, 1, 1, 6, 0, 0x100);   // only the low byte counts
    EXPECT_EQ(FormatWord() & 3, 1u);
    Layout(8, 8, 1, 1, 6, 0, 0x80);
    EXPECT_EQ(FormatWord() & 3, 2u);
}

TEST_F(TextureHeaderTest, FillAndSetWriteTheWholeHeader) {
    uint32_t header = AllocData(24);
    for (uint32_t i = 0; i < 6; ++i) guest::Write32(header + 4 * i, 0x55550000 + i);
    CallStdcall(guest::gfx_fill_texture_header, {256, 256, 1, 0, 0x10000, 6, 0, 0, 0, 0xDA7A0001, header});
    Layout(256, 256, 1, 0, 6, 0);
    EXPECT_EQ(ReadWords(header, 6), (std::vector<uint32_t>{0x00040001, 0xDA7A0001, 0, FormatWord() & ~8u,
                                                           SizeWord(), 0x55550005}));
    CallStdcall(guest::gfx_set_texture_header, {100, 10, 0, 0, 18, 0xBAD, header, 0xDA7A0002, 0});
    Layout(100, 10, 1, 0, 18, 0);
    EXPECT_EQ(ReadWords(header, 6), (std::vector<uint32_t>{0x00040001, 0xDA7A0002, 0, FormatWord(), SizeWord(),
                                                           0x55550005}));
    EXPECT_EQ(guest::Read32(header + 12) & 8, 8u);
}
TEST_F(TextureHeaderTest, FillAndSetPassEachArgumentOnInItsOwnSlot) {
    const uint32_t header = AllocData(20);
    struct Row {
        uint32_t w, h, d, levels, format, pitch, cube, volume;
    };
    // Every slot distinct: a swapped cube and volume flag, a dropped pitch or depth shows.
    for (const Row& r : {Row{16, 8, 4, 2, 6, 0x1234, 1, 0}, Row{16, 8, 4, 2, 6, 0x1234, 0, 1},
                         Row{100, 10, 1, 0, 18, 500, 0, 0}, Row{64, 64, 1, 3, 12, 0, 1, 0}}) {
        CallStdcall(guest::gfx_fill_texture_header,
                    {r.w, r.h, r.d, r.levels, 0, r.format, r.pitch, r.cube, r.volume, 0xDA7A0003, header});
        Layout(r.w, r.h, r.d, r.levels, r.format, r.pitch, 1, r.cube, r.volume);
        EXPECT_EQ(ReadWords(header + 12, 2), (std::vector<uint32_t>{FormatWord(), SizeWord()}))
            << r.w << "x" << r.h << " format " << r.format;
    }
    // The flat header: depth 1, no cube, no volume, its own pitch and level count.
    CallStdcall(guest::gfx_set_texture_header, {100, 10, 3, 0, 18, 0xBAD, header, 0xDA7A0004, 500});
    Layout(100, 10, 1, 3, 18, 500);
    EXPECT_EQ(ReadWords(header, 5), (std::vector<uint32_t>{0x00040001, 0xDA7A0004, 0, FormatWord(), SizeWord()}));
    // With usage bit 16 on a swizzled format (a zero depth would take the height's logarithm).
    CallStdcall(guest::gfx_set_texture_header, {32, 8, 2, 0x10000, 9, 0xBAD, header, 0, 0});
    Layout(32, 8, 1, 2, 9, 0);
    EXPECT_EQ(guest::Read32(header + 12), FormatWord() & ~8u);
}
}  // namespace TW_TEST_FILE_ID

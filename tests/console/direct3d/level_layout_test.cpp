// Layouts against worked examples. The format table's bytes carry bits the layout
// does not read, so a wrong mask or a table compiled in shows.
#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCompute = 0x1B7520, kLevelLayout = 0x1B7250, kDimensions = 0x1B7040;
// Each code indexes the byte table at 0x1BC278, one byte per code; setup fills only the entries
// for these codes.
constexpr uint32_t kDxt1 = 12, kArgb = 6, kLinearArgb = 0x12, kLinear16 = 0x11, kVolume16 = 5, kCode13 = 13, kDxt5 = 15;

class LevelLayoutTest : public D3dFixture {
protected:
    uint32_t outs = 0;
    void SetUp() override {
        D3dFixture::SetUp();
        const std::pair<uint32_t, uint8_t> table[] = {{kDxt1, 0x46}, {kArgb, 0xE1}, {kLinearArgb, 0xA2},
                                                      {kLinear16, 0x52}, {kVolume16, 0xD3}, {kCode13, 0x89}, {kDxt5, 0x4A}};
        for (auto [code, bits] : table) WriteBytes(0x1BC278 + code, &bits, 1);
        // Eight words shared by the three call helpers. Each call overwrites the last results, so
        // the helpers copy them out before returning.
        outs = AllocData(32);
    }
    struct Layout {
        uint32_t bytes, format_word, size_word;
    };
    // A level count of 0 asks for the whole chain: 64 x 64 comes back with 7 levels in the format
    // word. A pitch of 0 leaves the pitch to the routine.
    Layout Compute(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t code, uint32_t pitch = 0,
                   uint32_t cube = 0, uint32_t volume = 0) {
        uint32_t bytes = CallStdcall(kCompute, {w, h, d, levels, code, pitch, cube, volume, outs, outs + 4});
        return {bytes, ReadGuestU32(outs), ReadGuestU32(outs + 4)};
    }
    // The header stores the data address as 0x00A53000, while level addresses are expected from
    // 0x80A53000 on, so the guest has to set the top bit itself.
    uint32_t Texture(uint32_t format_word, uint32_t size_word) {
        uint32_t header = AllocData(24);
        WriteWords(header, {0x01020001, 0x00A53000, 0, format_word, size_word, 0});
        return header;
    }
    // address, pitch, level bytes, format word, size word
    std::vector<uint32_t> LevelLayout(uint32_t texture, uint32_t face, uint32_t level) {
        CallStdcall(kLevelLayout, {texture, face, level, outs, outs + 4, outs + 8, outs + 12, outs + 16});
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 5; ++i) r.push_back(ReadGuestU32(outs + 4 * i));
        return r;
    }
    // width, height, depth, pitch, level bytes
    std::vector<uint32_t> Dimensions(uint32_t texture, uint32_t level) {
        CallStdcall(kDimensions, {texture, level, outs, outs + 4, outs + 8, outs + 12, outs + 16});
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 5; ++i) r.push_back(ReadGuestU32(outs + 4 * i));
        return r;
    }
};

// Sizes go in as base-2 logarithms of 4 bits each, so 64 is passed as 6. Word(0, 6, 6, 7, kDxt1,
// 0, 0) gives 0x06670C29, and cube = 1 adds 4 to it.
constexpr uint32_t Word(uint32_t ld, uint32_t lh, uint32_t lw, uint32_t levels, uint32_t code, uint32_t volume,
                        uint32_t cube) {
    return (ld << 28) | (lh << 24) | (lw << 20) | (levels << 16) | (code << 8) | ((2 | volume) << 4) | (cube << 2) |
           9;
}

TEST_F(LevelLayoutTest, CompressedChainStopsAtOneBlockAndCubeFacesAlignTo128) {
    Layout flat = Compute(64, 64, 1, 0, kDxt1);
    // With 8 bytes per 4 x 4 block the levels take 2048 + 512 + 128 + 32 + 8 + 8 + 8; the 2 x 2
    // and 1 x 1 levels still fill a block.
    EXPECT_EQ(flat.bytes, 2744u);
    EXPECT_EQ(flat.format_word, Word(0, 6, 6, 7, kDxt1, 0, 0));
    EXPECT_EQ(flat.size_word, 0u);
    Layout cube = Compute(64, 64, 1, 0, kDxt1, 0, 1);
    // One face is 2744 bytes, rounded up to 2816 = 22 * 128, and six of them make 16896.
    EXPECT_EQ(cube.bytes, 16896u);
    EXPECT_EQ(cube.format_word, Word(0, 6, 6, 7, kDxt1, 0, 1));

    uint32_t texture = Texture(cube.format_word, 0);
    EXPECT_EQ(LevelLayout(texture, 2, 0), (std::vector<uint32_t>{0x80A53000 + 5632, 128, 2048, cube.format_word, 0}));
    // Levels 0 to 5 take 2736 bytes of the face. The mask clears the three size logarithms, which
    // are 0 at 1 x 1, and keeps the count of 7 levels.
    EXPECT_EQ(LevelLayout(texture, 1, 6),
              (std::vector<uint32_t>{0x80A53000 + 2816 + 2736, 8, 8, (cube.format_word & 0xFFFFF), 0}));
    // Level 9 is one past the last of a 256 x 256 chain, so the sizes have to stop at 1 and not
    // shift down to 0.
    EXPECT_EQ(Dimensions(Texture(Word(0, 8, 8, 9, kDxt1, 0, 0), 0), 9), (std::vector<uint32_t>{1, 1, 1, 8, 8}));
    uint32_t dxt5 = Texture(Word(0, 3, 3, 4, kDxt5, 0, 0), 0);  // 16-byte blocks
    EXPECT_EQ(Dimensions(dxt5, 0), (std::vector<uint32_t>{8, 8, 1, 32, 64}));
    EXPECT_EQ(Dimensions(dxt5, 2), (std::vector<uint32_t>{2, 2, 1, 16, 16}));
    // Code 14 is the third compressed code: 16-byte blocks of at least 4 x 4 texels.
    const uint8_t dxt3_bits = 0x4A;
    WriteBytes(0x1BC278 + 14, &dxt3_bits, 1);
    EXPECT_EQ(Compute(8, 8, 1, 0, 14).bytes, 64u + 16 + 16 + 16);
    EXPECT_EQ(Dimensions(Texture(Word(0, 3, 3, 4, 14, 0, 0), 0), 3), (std::vector<uint32_t>{1, 1, 1, 16, 16}));
}

TEST_F(LevelLayoutTest, SwizzledLevelsFollowOneAnother) {
    Layout l = Compute(256, 256, 1, 9, kArgb);
    EXPECT_EQ(l.bytes, 349524u);
    EXPECT_EQ(l.format_word, Word(0, 8, 8, 9, kArgb, 0, 0));
    uint32_t texture = Texture(l.format_word, 0);
    // Levels 0 to 2 take 262144 + 65536 + 16384 = 344064 bytes. The logarithms drop from 8 to 5,
    // but the level count stays 9.
    EXPECT_EQ(LevelLayout(texture, 0, 3),
              (std::vector<uint32_t>{0x80A53000 + 344064, 128, 4096, Word(0, 5, 5, 9, kArgb, 0, 0), 0}));
    EXPECT_EQ(Dimensions(texture, 3), (std::vector<uint32_t>{32, 32, 1, 128, 4096}));
    // Code 13 is not compressed: a 2 x 2 chain of 8-bit texels is 4 + 1 bytes.
    EXPECT_EQ(Compute(2, 2, 1, 0, kCode13).bytes, 5u);
}

TEST_F(LevelLayoutTest, VolumeLevelHoldsAllSlicesButReportsOne) {
    Layout l = Compute(32, 32, 8, 0, kVolume16, 0, 0, 1);
    EXPECT_EQ(l.format_word, Word(3, 5, 5, 6, kVolume16, 1, 0));
    // Depth halves along with the other sizes until it reaches 1: 32 x 32 x 8, 16 x 16 x 4, 8 x 8
    // x 2, then single slices, at 2 bytes a texel.
    EXPECT_EQ(l.bytes, 16384u + 2048 + 256 + 32 + 8 + 2);
    uint32_t texture = Texture(l.format_word, 0);
    EXPECT_EQ(LevelLayout(texture, 0, 0), (std::vector<uint32_t>{0x80A53000, 64, 2048, l.format_word, 0}));
    EXPECT_EQ(LevelLayout(texture, 0, 1)[0], 0x80A53000u + 16384);
    EXPECT_EQ(Dimensions(texture, 0), (std::vector<uint32_t>{32, 32, 8, 64, 2048}));
}

TEST_F(LevelLayoutTest, LinearHasOneLevelDescribedByItsSizeWord) {
    Layout big = Compute(640, 480, 1, 0, kLinearArgb);
    EXPECT_EQ(big.bytes, 2560u * 480);
    // The size word holds pitch / 64 - 1, height - 1 and width - 1; here 2560 / 64 - 1 = 39.
    EXPECT_EQ(big.size_word, (39u << 24) | (479u << 12) | 639u);
    EXPECT_EQ(big.format_word, Word(0, 0, 0, 1, kLinearArgb, 0, 0));
    Layout small = Compute(100, 10, 1, 0, kLinear16);
    // A row of 100 texels is 200 bytes, rounded up to a pitch of 256, and ten rows make 2560.
    EXPECT_EQ(small.bytes, 2560u);
    EXPECT_EQ(small.size_word, (3u << 24) | (9u << 12) | 99u);
    EXPECT_EQ(Compute(100, 10, 1, 0, kLinear16, 0x300).size_word, (11u << 24) | (9u << 12) | 99u);

    uint32_t texture = Texture(big.format_word, big.size_word);
    std::vector<uint32_t> level0 = LevelLayout(texture, 0, 0);
    EXPECT_EQ(level0, (std::vector<uint32_t>{0x80A53000, 2560, 2560 * 480, big.format_word, big.size_word}));
    // Face and level do not matter for a linear texture, so 3 and 3 give the same answer as 0 and
    // 0.
    EXPECT_EQ(LevelLayout(texture, 3, 3), level0);
    EXPECT_EQ(Dimensions(texture, 3), (std::vector<uint32_t>{640, 480, 1, 2560, 2560 * 480}));
}

TEST_F(LevelLayoutTest, LowestSetBitAndTheWordBlock) {
    // The argument travels in ecx, which has to survive the call. Bits 16 and 18 are set, so the
    // answer is 16.
    ctx.ecx = 0x00050000;
    EXPECT_EQ(CallStdcall(0x1B6D50), 16u);
    EXPECT_EQ(ctx.ecx, 0x00050000u);
    ctx.ecx = 0;
    ctx.eax = 0x0BADF00D;
    EXPECT_EQ(CallStdcall(0x1B6D50), 0x0BADF00Du);  // no bit set: eax as it was
    WriteWords(0x1BC264, {0x640001A4, 0x680001A8, 0x6C0001AC, 0x700001B0});
    CallStdcall(0x1B0900);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(0x2BEA2C + 4 * i), ReadGuestU32(0x1BC270 - 4 * i));
    // The loop only compares memory with memory; this fixed value shows that the last source word
    // really arrived first.
    EXPECT_EQ(ReadGuestU32(0x2BEA2C), 0x700001B0u);
}

}  // namespace TW_TEST_FILE_ID

/*
 * Checks how textures in guest memory become 32-bit texels: the swizzled order, mip chains, cube
 * faces, palettes, linear rows, refused sizes and addresses that wrap. Most cases write a known
 * pattern at kTextureAddress, describe it with MakeStage, load it and compare texels at chosen
 * places. The last two cases fill memory with random words instead; one compares the loader with a
 * slow rule applied texel by texel, the other compares reused and planned loads with fresh ones.
 * Guest memory is shared by the cases, so each writes what it relies on after EnsureGuestMemory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>

#include "render/texture_formats.h"
#include "render/texture_images.h"
#include "texture_test_support.h"

namespace TW_TEST_FILE_ID {

// A set bit in u_mask is a bit of the texel offset that comes from x, one in v_mask a bit that
// comes from y. The two never overlap, and together they cover the offsets of the whole level.
struct SwizzleCase {
    uint32_t width, height, u_mask, v_mask;
    std::vector<std::array<uint32_t, 3>> texels;  // x, y, texel offset
};

// The bits of x and y alternate from the lowest, x first, until the shorter side runs out; the
// longer side gets the rest. For 16x4 at (5, 3): x = 0101 goes to bits 0, 2, 4 and 5 and gives 17,
// y = 11 goes to bits 1 and 3 and gives 10, so the offset is 27.
const SwizzleCase kSwizzleCases[] = {
    {4, 4, 0x5, 0xA, {{1, 1, 3}, {3, 2, 13}, {3, 3, 15}}},
    {8, 2, 0xD, 0x2, {{2, 1, 6}, {7, 1, 15}, {4, 0, 8}}},
    {2, 8, 0x1, 0xE, {{1, 3, 7}, {0, 7, 14}}},
    {1, 1, 0x0, 0x0, {{0, 0, 0}}},
    {1, 8, 0x0, 0x7, {{0, 5, 5}}},
    {8, 1, 0x7, 0x0, {{6, 0, 6}}},
    {16, 4, 0x35, 0xA, {{5, 3, 27}, {15, 0, 53}}},
    {4, 16, 0x5, 0x3A, {{3, 9, 39}, {0, 15, 58}}},
};

TEST(TextureSwizzle, MasksAndKnownOffsets) {
    for (const SwizzleCase& c : kSwizzleCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SwizzleMaskPair masks = SwizzleMasks(c.width, c.height);
        EXPECT_EQ(masks.u, c.u_mask);
        EXPECT_EQ(masks.v, c.v_mask);
        for (auto [x, y, offset] : c.texels)
            EXPECT_EQ(DepositBits(x, masks.u) | DepositBits(y, masks.v), offset) << x << "," << y;
    }
}

// Each texel in guest memory holds its own texel offset; loading must put the
// texel of offset DepositBits(x, u) | DepositBits(y, v) at (x, y), and every
// texel of the level exactly once.
TEST(TextureSwizzle, LoadUndoesTheSwizzleAtEverySize) {
    EnsureGuestMemory();
    for (const SwizzleCase& c : kSwizzleCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const uint32_t count = c.width * c.height;
        // Format 0x06 passes a 32-bit word through unchanged, so the value of a loaded texel tells
        // which offset it was read from.
        for (uint32_t i = 0; i < count; ++i) WriteGuestU32(kTextureAddress + 4 * i, i);
        ImageLevels levels;
        ASSERT_TRUE(LoadTextureImage(MakeStage(0x06, c.width, c.height), levels));
        ASSERT_EQ(levels.levels.size(), 1u);
        const std::vector<uint32_t>& texels = levels.levels[0].texels;
        ASSERT_EQ(texels.size(), count);
        for (auto [x, y, offset] : c.texels) EXPECT_EQ(texels[y * c.width + x], offset);
        std::vector<uint32_t> sorted = texels;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> all(count);
        std::iota(all.begin(), all.end(), 0);
        // Sorted, the values must be exactly 0 to count - 1. A texel read twice would show as a
        // duplicate and one left out as a gap, also at positions the table does not list.
        EXPECT_EQ(sorted, all);
    }
}

TEST(TextureSwizzle, EightAndSixteenBitTexelsUseTheirOwnWidth) {
    EnsureGuestMemory();
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(kTextureAddress + i, static_cast<uint8_t>(i * 16));
    ImageLevels y8;
    ASSERT_TRUE(LoadTextureImage(MakeStage(0x00, 4, 4), y8));
    // Byte 13 holds 13 * 16 = 0xD0. The index into texels is row by row, 2 * 4 + 3 = 11, while the
    // 13 is the swizzled offset.
    EXPECT_EQ(y8.levels[0].texels[2 * 4 + 3], 0xFFD0D0D0u);  // (3, 2) at offset 13

    // Clears the bytes the first half left here; otherwise the neighbour checked below would not
    // be black.
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU16(kTextureAddress + 2 * i, 0);
    WriteGuestU16(kTextureAddress + 2 * 15, 0xF800);  // (7, 1) of 8 x 2
    ImageLevels r5g6b5;
    ASSERT_TRUE(LoadTextureImage(MakeStage(0x05, 8, 2), r5g6b5));
    EXPECT_EQ(r5g6b5.levels[0].texels[8 + 7], 0xFFFF0000u);
    // (6, 1) is offset 14, right before the marked texel. It shows that offsets count 16-bit units
    // and that only one texel was hit.
    EXPECT_EQ(r5g6b5.levels[0].texels[8 + 6], 0xFF000000u);
}

TEST(TextureImages, MipChainShrinksEachSideToOne) {
    EnsureGuestMemory();
    // 8x2, 4x1, 2x1, 1x1 of 32-bit texels start at byte 0, 64, 80 and 88.
    const uint32_t starts[] = {0, 64, 80, 88};
    for (uint32_t l = 0; l < 4; ++l) WriteGuestU32(kTextureAddress + starts[l], 0xA0 + l);
    // With a height of 1 the offset is simply x, so the word at byte 12 of this level is x = 3.
    WriteGuestU32(kTextureAddress + 64 + 12, 0xB1);  // last texel of 4x1
    ImageLevels levels;
    ASSERT_TRUE(LoadTextureImage(MakeStage(0x06, 8, 2, 4), levels));
    EXPECT_EQ(levels.width, 8u);
    EXPECT_EQ(levels.height, 2u);
    EXPECT_EQ(levels.level_count, 4u);
    ASSERT_EQ(levels.levels.size(), 4u);
    const uint32_t sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (uint32_t l = 0; l < 4; ++l) {
        const ImageLevel& level = levels.levels[l];
        EXPECT_EQ(level.level, l);
        EXPECT_EQ(level.face, 0u);
        EXPECT_EQ(level.width, sizes[l][0]);
        EXPECT_EQ(level.height, sizes[l][1]);
        // The sides halve separately and stop at 1: the height goes 2, 1, 1, 1 while the width is
        // still shrinking.
        EXPECT_EQ(level.texels.size(), sizes[l][0] * sizes[l][1]);
        EXPECT_EQ(level.texels[0], 0xA0 + l);
    }
    EXPECT_EQ(levels.levels[1].texels[3], 0xB1u);
}

TEST(TextureImages, CubeFacesFollowEachOtherAt128ByteAlignedStride) {
    EnsureGuestMemory();
    TextureStageDesc stage = MakeStage(0x06, 8, 8, 2);
    stage.cube = 1;
    // The chain is 8 * 8 * 4 + 4 * 4 * 4 = 320 bytes without padding. Rounded up to a multiple of
    // 128 it gives a stride of 384 for each face, and six of those make the 2304 below.
    EXPECT_EQ(TextureChainSize(kTextureSwizzled, 32, stage), 320u);
    EXPECT_EQ(TextureByteSize(stage), 2304u);
    for (uint32_t f = 0; f < 6; ++f) {
        WriteGuestU32(kTextureAddress + f * 384, 0x100 + f);
        // The second level of a face follows its 256-byte first level directly; only the start of
        // a face is aligned.
        WriteGuestU32(kTextureAddress + f * 384 + 256, 0x200 + f);
    }
    ImageLevels levels;
    ASSERT_TRUE(LoadTextureImage(stage, levels));
    EXPECT_EQ(levels.level_count, 2u);
    ASSERT_EQ(levels.levels.size(), 12u);
    for (uint32_t f = 0; f < 6; ++f) {
        // Levels are listed face by face, with the mips of a face together, so face f starts at
        // entry 2 * f.
        const ImageLevel& top = levels.levels[2 * f];
        const ImageLevel& mip = levels.levels[2 * f + 1];
        EXPECT_EQ(top.face, f);
        EXPECT_EQ(top.level, 0u);
        EXPECT_EQ(mip.face, f);
        EXPECT_EQ(mip.level, 1u);
        EXPECT_EQ(mip.width, 4u);
        EXPECT_EQ(top.texels[0], 0x100 + f);
        EXPECT_EQ(mip.texels[0], 0x200 + f);
    }
}

TEST(TextureImages, Sizes) {
    EXPECT_EQ(TextureLevelSize(kTextureCompressed, 4, 64, 64), 2048u);
    // Sides are rounded up to whole blocks, so even 2x2 takes a full one.
    EXPECT_EQ(TextureLevelSize(kTextureCompressed, 4, 2, 2), 8u);
    EXPECT_EQ(TextureLevelSize(kTextureCompressed, 8, 1, 1), 16u);
    EXPECT_EQ(TextureLevelSize(kTextureCompressed, 8, 13, 7), 4u * 2 * 16);
    EXPECT_EQ(TextureLevelSize(kTextureSwizzled, 16, 8, 2), 32u);
    EXPECT_EQ(TextureByteSize(MakeStage(0x0C, 64, 64)), 2048u);
    // 8x8 is four blocks; 4x4 and 2x2 take one each.
    EXPECT_EQ(TextureByteSize(MakeStage(0x0F, 8, 8, 3)), 64u + 16 + 16);
    TextureStageDesc linear = MakeStage(0x12, 3, 5, 4);
    linear.pitch = 100;
    // A linear texture takes height * pitch, 5 * 100, whatever its width, and the four levels
    // asked for count as one.
    EXPECT_EQ(TextureByteSize(linear), 500u);
}

TEST(TextureImages, PaletteIndicesAtOrAboveTheEntryCountAreBlank) {
    EnsureGuestMemory();
    const uint32_t palette_address = 0x80200000;
    // Entry i carries i in its alpha byte, so a loaded texel names the entry it came from: index
    // 200 gives 0xC8ABCDEF.
    for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(palette_address + 4 * i, 0x01000000u * i + 0x00ABCDEF);
    // 4x4 swizzled indices: offsets 0, 1, 2, 3 are (0,0), (1,0), (0,1), (1,1).
    const uint8_t indices[16] = {5, 31, 32, 200};
    WriteGuestBytes(kTextureAddress, indices, sizeof indices);
    TextureStageDesc stage = MakeStage(0x0B, 4, 4);
    stage.palette_address = palette_address;
    // With 32 entries, 31 is the last valid index and 32 the first blank one, so the test stands
    // on both sides of the limit.
    stage.palette_entries = 32;
    ImageLevels levels;
    ASSERT_TRUE(LoadTextureImage(stage, levels));
    const std::vector<uint32_t>& t = levels.levels[0].texels;
    EXPECT_EQ(t[0], 0x05ABCDEFu);
    EXPECT_EQ(t[1], 0x1FABCDEFu);
    // Texels are stored row by row, so offset 2, at (0, 1), is t[4], and offset 3, at (1, 1), is
    // t[5].
    EXPECT_EQ(t[4], 0x00000000u);
    EXPECT_EQ(t[5], 0x00000000u);
    EXPECT_EQ(t[2], 0x00ABCDEFu);  // index 0

    // Same memory, larger palette: index 200 is now in range, so its blank above came from the
    // entry count and not from the palette data.
    stage.palette_entries = 256;
    ASSERT_TRUE(LoadTextureImage(stage, levels));
    EXPECT_EQ(levels.levels.size(), 1u);
    EXPECT_EQ(levels.levels[0].texels[5], 0xC8ABCDEFu);
}

TEST(TextureImages, LinearRowsStartPitchApartAndHaveOneLevel) {
    EnsureGuestMemory();
    // Five levels are asked for, and the load below must still give one.
    TextureStageDesc stage = MakeStage(0x11, 3, 2, 5);  // linear R5G6B5
    // A row fills only 6 of its 64 bytes. The loaded texels are packed, so the second row follows
    // the first at index 3.
    stage.pitch = 64;
    stage.linear = 1;
    const uint16_t row0[3] = {0xF800, 0x07E0, 0x001F};
    const uint16_t row1[3] = {0x0000, 0xFFFF, 0xF800};
    WriteGuestBytes(kTextureAddress, row0, sizeof row0);
    WriteGuestBytes(kTextureAddress + 64, row1, sizeof row1);
    ImageLevels levels;
    ASSERT_TRUE(LoadTextureImage(stage, levels));
    EXPECT_EQ(levels.level_count, 1u);
    ASSERT_EQ(levels.levels.size(), 1u);
    EXPECT_EQ(levels.levels[0].texels, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000,
                                                               0xFFFFFFFF, 0xFFFF0000}));
}

TEST(TextureImages, RefusesUnloadableTexturesWithoutFillingAnything) {
    EnsureGuestMemory();
    // Keeps the message about the unsupported format out of the test output; the captured text is
    // dropped.
    testing::internal::CaptureStderr();
    const TextureStageDesc refused[] = {
        MakeStage(0x06, 0, 4),
        MakeStage(0x06, 4, 0),
        MakeStage(0x2E, 4, 4),
        MakeStage(0x06, 32768, 32768),  // a size the format word can name but no texture has
        MakeStage(0x12, 8192, 1),
    };
    for (const TextureStageDesc& stage : refused) {
        ImageLevels levels;
        EXPECT_FALSE(LoadTextureImage(stage, levels));
        EXPECT_EQ(levels.level_count, 0u);
        EXPECT_TRUE(levels.levels.empty());
        // The size query has to agree with the loader: a refused texture has size 0, not a size
        // worked out from its sides. For 32768x32768 at 4 bytes a texel that would be 2^32, which
        // does not fit in 32 bits.
        EXPECT_EQ(TextureByteSize(stage), 0u);
    }
    testing::internal::GetCapturedStderr();
}

// The GPU reads physical RAM: a texture running off the end of the 64 MB wraps
// to its start, and no address reaches host memory outside the guest space.
TEST(TextureImages, ReadsWrapInsidePhysicalMemory) {
    EnsureGuestMemory();
    const uint32_t end = kPhysicalBase + kPhysicalSize;
    // 8x8 32-bit swizzled: the first half at the last 128 bytes, the rest at the start.
    for (uint32_t i = 0; i < 32; ++i) WriteGuestU32(end - 128 + 4 * i, 0x1000 + i);
    for (uint32_t i = 32; i < 64; ++i) WriteGuestU32(kPhysicalBase + 4 * (i - 32), 0x1000 + i);
    // The four addresses differ only in bits above the low 26, which select a byte in 64 MB. Each
    // one comes down to physical offset 0x03FFFF80.
    for (uint32_t address : {end - 128, 0x03FFFF80u, 0xFFFFFF80u, 0x43FFFF80u}) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        ImageLevels levels;
        ASSERT_TRUE(LoadTextureImage(MakeStage(0x06, 8, 8, 1, address), levels));
        EXPECT_EQ(levels.levels[0].texels[0], 0x1000u);
        // (7, 7) is offset 63, in the half that was written at the start of memory; (0, 0) above
        // is in the half before the end.
        EXPECT_EQ(levels.levels[0].texels[7 * 8 + 7], 0x1000u + 63);
    }

    // A linear row that straddles the end, and rows whose pitch takes them past it.
    TextureStageDesc linear = MakeStage(0x12, 4, 2, 1, end - 8);
    // Row 0 has two texels before the end and two after the wrap. Row 1 starts at end - 8 + 0x100,
    // which wraps to kPhysicalBase + 0xF8.
    linear.pitch = 0x100;
    WriteGuestU32(end - 8, 1);
    WriteGuestU32(end - 4, 2);
    WriteGuestU32(kPhysicalBase, 3);
    WriteGuestU32(kPhysicalBase + 4, 4);
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(kPhysicalBase + 0xF8 + 4 * i, 5 + i);
    ImageLevels levels;
    ASSERT_TRUE(LoadTextureImage(linear, levels));
    EXPECT_EQ(levels.levels[0].texels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Huge pitches and a palette at the very top of the 32-bit space.
    linear.pitch = 0xFFFFFFF0u;
    // From here on only success is checked, not texels: what matters is that the address
    // arithmetic passes 2^32 without a refusal or a stray read.
    EXPECT_TRUE(LoadTextureImage(linear, levels));
    TextureStageDesc palettised = MakeStage(0x0B, 4, 4, 1, 0xFFFFFFFF);
    // Just 16 entries fit below the top of the address space; the other 240 lie past the wrap.
    palettised.palette_address = 0xFFFFFFC0;
    palettised.palette_entries = 256;
    EXPECT_TRUE(LoadTextureImage(palettised, levels));
    EXPECT_TRUE(LoadTextureImage(MakeStage(0x0F, 64, 64, 7, 0xFFFFFF00), levels));
}

// Every swizzled and linear format at sizes that take the 4 x 4 block path and
// sizes that do not, against the texel rule applied one texel at a time with the
// format's own converter (or the palette).
TEST(TextureImages, EveryFormatMatchesTheTexelRuleAtEverySize) {
    EnsureGuestMemory();
    const uint32_t kPalette = 0x80300000;
    std::mt19937 random(11);
    // The 256 KB filled here is far more than the largest level below needs: 64x32 at 4 bytes a
    // texel is 8 KB.
    for (uint32_t i = 0; i < 0x40000; i += 4) WriteGuestU32(kTextureAddress + i, random());
    for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(kPalette + 4 * i, random());
    const std::array<uint32_t, 2> kSizes[] = {{4, 4},  {64, 32}, {8, 64}, {12, 20}, {16, 4},
                                              {6, 6},  {2, 8},   {8, 2},  {1, 1},   {20, 3}};
    // Every code up to 0x41 but the unsupported ones (asking for those would log).
    auto unsupported = [](uint32_t f) {
        return (f >= 0x08 && f <= 0x0A) || f == 0x0D || f == 0x15 || (f >= 0x21 && f <= 0x26) ||
               (f >= 0x2A && f <= 0x31) || f == 0x33 || f == 0x34 || f == 0x36;
    };
    for (uint32_t format = 0; format < 0x42; ++format) {
        if (unsupported(format)) continue;
        const TextureFormatInfo* info = GetTextureFormatInfo(format);
        ASSERT_NE(info, nullptr) << format;
        // Compressed formats have no converter for a single texel, so this rule cannot describe
        // them.
        if (info->layout == kTextureCompressed) continue;
        const uint32_t bytes = info->bits_per_texel / 8;
        for (auto [w, h] : kSizes) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h);
            TextureStageDesc stage = MakeStage(format, w, h);
            // The 12 spare bytes make a reader that steps by the row's own width go wrong from the
            // second row on. Swizzled formats are compared by offsets that leave the pitch out.
            stage.pitch = w * bytes + 12;
            stage.palette_address = kPalette;
            // Half of the possible indices, so that random texels produce both palette colours and
            // blanks.
            stage.palette_entries = 128;
            ImageLevels levels;
            ASSERT_TRUE(LoadTextureImage(stage, levels));
            const std::vector<uint32_t>& texels = levels.levels[0].texels;
            const SwizzleMaskPair masks = SwizzleMasks(w, h);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // Masks give an offset in texels, so it is scaled to bytes: (7, 1) of an 8x2
                    // 16-bit texture is offset 15, byte 30. The linear form is in bytes already.
                    uint32_t offset = info->layout == kTextureLinear
                                          ? y * stage.pitch + x * bytes
                                          : (DepositBits(x, masks.u) | DepositBits(y, masks.v)) * bytes;
                    const uint8_t* texel = GuestPtr(kTextureAddress + offset);
                    uint32_t index = texel[0];
                    uint32_t expected = info->converter ? info->converter(texel)
                                        : index < 128   ? ReadGuestU32(kPalette + 4 * index)
                                                        : 0u;
                    // An ASSERT, because one wrong rule would otherwise report thousands of
                    // texels.
                    ASSERT_EQ(texels[y * w + x], expected) << x << "," << y;
                }
            }
        }
    }
}

// The texture cache reuses one ImageLevels and converts straight into its upload
// buffer: both must give what a fresh load gives, level by level, whatever the
// earlier loads left behind.
TEST(TextureImages, ReusedLevelsAndUploadBufferMatchAFreshLoad) {
    EnsureGuestMemory();
    std::mt19937 random(5);
    for (uint32_t i = 0; i < 0x40000; i += 4) WriteGuestU32(kTextureAddress + i, random());
    TextureStageDesc cube = MakeStage(0x06, 16, 16, 3);
    cube.cube = 1;
    // The order makes the reused objects shrink and grow: the cube has 18 levels, the stage after
    // it two, and the last a single level larger than all before.
    const TextureStageDesc kStages[] = {MakeStage(0x06, 64, 64, 4), MakeStage(0x0F, 32, 8, 3), cube,
                                        MakeStage(0x0C, 12, 6, 2), MakeStage(0x05, 8, 8, 4),
                                        MakeStage(0x06, 128, 128, 1)};
    // Declared outside the loop on purpose: each pass starts with the levels of the one before.
    ImageLevels reused, plan;
    for (const TextureStageDesc& stage : kStages) {
        SCOPED_TRACE(testing::Message() << "format " << stage.format << " " << stage.width << "x" << stage.height);
        ImageLevels fresh;
        ASSERT_TRUE(LoadTextureImage(stage, fresh));
        ASSERT_TRUE(LoadTextureImage(stage, reused));
        ASSERT_TRUE(PlanTextureImage(stage, plan));
        // The filler makes a texel that is never written show up in the comparison below.
        std::vector<uint32_t> upload(ImageTexelCount(plan), 0xDEADBEEF);
        ConvertTextureImage(stage, plan, upload.data());

        ASSERT_EQ(reused.levels.size(), fresh.levels.size());
        ASSERT_EQ(plan.levels.size(), fresh.levels.size());
        EXPECT_EQ(reused.level_count, fresh.level_count);
        EXPECT_EQ(plan.level_count, fresh.level_count);
        std::vector<uint32_t> concatenated;
        for (size_t i = 0; i < fresh.levels.size(); ++i) {
            const ImageLevel& f = fresh.levels[i];
            for (const ImageLevel* other : {&reused.levels[i], &plan.levels[i]}) {
                EXPECT_EQ(other->level, f.level);
                EXPECT_EQ(other->face, f.face);
                EXPECT_EQ(other->width, f.width);
                EXPECT_EQ(other->height, f.height);
            }
            EXPECT_EQ(reused.levels[i].texels, f.texels) << "level " << i;
            // The buffer must hold the levels in list order without gaps. For 8x8 with four levels
            // that is 64 + 16 + 4 + 1 = 85 texels.
            concatenated.insert(concatenated.end(), f.texels.begin(), f.texels.end());
        }
        // Comparing whole vectors checks the length too, and with it the count from
        // ImageTexelCount.
        EXPECT_EQ(upload, concatenated);
    }
}

}  // namespace TW_TEST_FILE_ID

// DXT decoding checked texel for texel against libsquish, a real S3TC encoder
// and decoder: blocks it encodes from test images, and random blocks that reach
// every colour and alpha mode.
#include <gtest/gtest.h>
#include <squish.h>

#include <random>
#include <vector>

#include "render/texture_images.h"
#include "support/child_process.h"
#include "texture_test_support.h"

namespace TW_TEST_FILE_ID {

int SquishFlags(int variant) { return variant == 1 ? squish::kDxt1 : variant == 3 ? squish::kDxt3 : squish::kDxt5; }
// A DXT1 block is 8 bytes of colour; the other variants put 8 bytes of alpha in front of it.
int BlockBytes(int variant) { return variant == 1 ? 8 : 16; }

// Packs R, G, B, A bytes into the 0xAARRGGBB words our decoder produces: 11 22 33 44 becomes
// 0x44112233.
std::vector<uint32_t> ToArgb(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t{rgba[4 * i + 3]} << 24 | uint32_t{rgba[4 * i]} << 16 | uint32_t{rgba[4 * i + 1]} << 8 |
                 rgba[4 * i + 2];
    return out;
}

// The result has width x height texels even when the sides are not multiples of 4; texels of an
// edge block that lie outside the image are dropped.
std::vector<uint32_t> SquishDecode(const std::vector<uint8_t>& blocks, int width, int height, int variant) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    squish::DecompressImage(rgba.data(), width, height, blocks.data(), SquishFlags(variant));
    return ToArgb(rgba);
}

// Smooth colour ramps with an alpha pattern; for DXT1 some texels are fully
// transparent, which makes the encoder use three-colour blocks.
std::vector<uint8_t> TestImage(int width, int height, int variant, int seed) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // The casts wrap, so a ramp can jump: with seed 0, x = 14 gives 266, stored as 10. The
            // seed shifts the channels so that images of different seeds differ.
            p[0] = uint8_t(x * 19 + seed * 7);
            p[1] = uint8_t(y * 37 + seed);
            p[2] = uint8_t((x * y * 11) ^ (seed * 3));
            // DXT1 can only store alpha as on or off, so its images use just 0 and 255. With seed
            // 0 the texels where x + y is 0, 5, 10 and so on are transparent.
            if (variant == 1)
                p[3] = (x + y + seed) % 5 == 0 ? 0 : 255;
            else
                p[3] = uint8_t(x * 20 + y * 30 + seed * 13);
        }
    return rgba;
}

// The storage is counted in whole blocks: 13x7 needs 4 x 2 blocks, which is 64 bytes for DXT1 and
// 128 for the others.
std::vector<uint8_t> SquishEncode(const std::vector<uint8_t>& rgba, int width, int height, int variant) {
    std::vector<uint8_t> blocks(squish::GetStorageRequirements(width, height, SquishFlags(variant)));
    squish::CompressImage(rgba.data(), width, height, blocks.data(), SquishFlags(variant));
    return blocks;
}

TEST(DxtReference, RandomBlocksOfEveryVariant) {
    // The fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int variant : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "DXT" << variant);
        const int count = 4096;
        std::vector<uint8_t> blocks(size_t(count) * BlockBytes(variant));
        for (uint8_t& b : blocks) b = uint8_t(random());
        // Equal end points, in the colour block and in the DXT5 alpha block.
        uint8_t* colour = &blocks[variant == 1 ? 0 : 8];
        // Bytes 0-1 and 2-3 are the two end points, and byte 4 holds the indices of the first row,
        // here all 3. Random bytes make the end points equal in only one block of 65536, so 4096
        // blocks would seldom reach this case.
        colour[2] = colour[0];
        colour[3] = colour[1];
        colour[4] = 0xFF;
        // Bytes 0 and 1 are the alpha end points. The first not being greater than the second
        // selects the mode with six blended values plus plain 0 and 255.
        if (variant == 5) blocks[1] = blocks[0];

        // One row of blocks: a (4 x count) x 4 image.
        std::vector<uint32_t> ours(size_t(count) * 16);
        DecodeDxtBlocks(blocks.data(), count * 4, 4, variant, ours.data());
        // The match is exact, so the rounding of blended colours has to agree with libsquish too,
        // not just the choice of mode.
        EXPECT_EQ(ours, SquishDecode(blocks, count * 4, 4, variant));
    }
}

TEST(DxtReference, EqualDxt1EndPointsDecodeIndexThreeToTransparentBlack) {
    // Both end points are 0x1234 and all index bits are set. A decoder that took this for a
    // four-colour block would return that colour, opaque, instead of zero.
    const uint8_t block[8] = {0x34, 0x12, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t texels[16];
    DecodeDxtBlocks(block, 4, 4, 1, texels);
    for (uint32_t t : texels) EXPECT_EQ(t, 0x00000000u);
}

TEST(DxtReference, EncodedImagesOfUnevenSizeFromGuestMemory) {
    EnsureGuestMemory();
    for (int variant : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "DXT" << variant);
        const int width = 13, height = 7;
        std::vector<uint8_t> blocks = SquishEncode(TestImage(width, height, variant, 0), width, height, variant);
        if (variant == 1) {
            bool three_colour = false;
            for (size_t i = 0; i < blocks.size(); i += 8)
                three_colour |= (blocks[i] | blocks[i + 1] << 8) <= (blocks[i + 2] | blocks[i + 3] << 8);
            // A first end point not above the second, read as little-endian words, means a
            // three-colour block. Without this check an encoder that made none would leave that
            // mode untested here while the case still passed.
            EXPECT_TRUE(three_colour) << "the fixture should make three-colour blocks";
        }
        WriteGuestBytes(kTextureAddress, blocks.data(), blocks.size());
        std::vector<uint32_t> ours;
        DecodeDxt(kTextureAddress, width, height, variant, ours);
        EXPECT_EQ(ours, SquishDecode(blocks, width, height, variant));
    }
}

TEST(DxtReference, CompressedMipChainsThroughTheLoader) {
    EnsureGuestMemory();
    // Only the first pair names its type; the list type is deduced from it, and the other braces
    // convert to it.
    for (auto [format, variant] : {std::pair{0x0Cu, 1}, {0x0Eu, 3}, {0x0Fu, 5}}) {
        SCOPED_TRACE(testing::Message() << "DXT" << variant);
        // 16x8, 8x4, 4x2 and 2x1: the last two are smaller than a block.
        std::vector<std::vector<uint8_t>> level_blocks;
        uint32_t address = kTextureAddress;
        int w = 16, h = 8;
        for (int l = 0; l < 4; ++l, w = std::max(1, w / 2), h = std::max(1, h / 2)) {
            // Each level gets its own seed, so its content differs from its neighbours' as well as
            // its size.
            level_blocks.push_back(SquishEncode(TestImage(w, h, variant, l + 1), w, h, variant));
            WriteGuestBytes(address, level_blocks.back().data(), level_blocks.back().size());
            // Levels lie back to back with no padding. They take 8, 2, 1 and 1 blocks, so the
            // chain is 96 bytes for DXT1 and 192 for the others.
            address += level_blocks.back().size();
        }
        TextureStageDesc stage = MakeStage(format, 16, 8, 4);
        EXPECT_EQ(TextureByteSize(stage), address - kTextureAddress);
        ImageLevels levels;
        ASSERT_TRUE(LoadTextureImage(stage, levels));
        ASSERT_EQ(levels.levels.size(), 4u);
        for (int l = 0; l < 4; ++l) {
            const ImageLevel& level = levels.levels[l];
            EXPECT_EQ(level.texels, SquishDecode(level_blocks[l], level.width, level.height, variant)) << "level " << l;
        }
    }
}

// ImageMagick's DDS writer is a second, independent encoder; its reader decodes
// the same file, and libsquish decodes the same blocks.
const char* const kConvert = "/usr/bin/convert";  // ImageMagick, installed by scripts/install-deps

TEST(DxtReference, ImageMagickDdsFiles) {
    EnsureGuestMemory();
    const std::string folder = MakeTempFolder("dds");
    const int width = 13, height = 7;
    for (int asked : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "asked for DXT" << asked);
        int variant = asked;
        std::vector<uint8_t> image = TestImage(width, height, asked, 3);
        WriteFileBytes(folder + "/in.rgba", std::string(image.begin(), image.end()));
        const std::string dds = folder + "/out.dds";
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // The input is raw bytes with no header, so the size and depth have to be given on the
        // command line.
        ChildResult encode = RunChild({kConvert, "-size", size, "-depth", "8", "rgba:" + folder + "/in.rgba",
                                       "-define", "dds:compression=dxt" + std::to_string(asked), "-define",
                                       "dds:mipmaps=0", dds});
        ASSERT_EQ(encode.exit_code, 0) << encode.err;
        ChildResult decode = RunChild({kConvert, dds, "-depth", "8", "rgba:" + folder + "/back.rgba"});
        ASSERT_EQ(decode.exit_code, 0) << decode.err;

        std::string file = ReadFileBytes(dds);
        const size_t header = 128;  // "DDS " and the 124-byte header; the blocks follow
        // Must come before the substr below, which throws if the file ends before offset 84.
        ASSERT_GE(file.size(), header);
        // The writer may pick another variant than asked (this one writes DXT5 for
        // "dxt3"): its pixel-format code says which.
        const std::string four_cc = file.substr(84, 4);
        ASSERT_TRUE(four_cc == "DXT1" || four_cc == "DXT3" || four_cc == "DXT5") << four_cc;
        // From here on the variant is the one in the file: "DXT5" gives 5, whatever was asked. The
        // block size and both decoders depend on it.
        variant = four_cc[3] - '0';
        const size_t block_bytes = size_t((width + 3) / 4) * ((height + 3) / 4) * BlockBytes(variant);
        ASSERT_GE(file.size(), header + block_bytes);
        std::vector<uint8_t> blocks(file.begin() + header, file.begin() + header + block_bytes);
        WriteGuestBytes(kTextureAddress, blocks.data(), blocks.size());
        std::vector<uint32_t> ours;
        DecodeDxt(kTextureAddress, width, height, variant, ours);

        std::string back = ReadFileBytes(folder + "/back.rgba");
        // Three decoders see the same blocks: ours, ImageMagick's and libsquish. The source image
        // is not compared, because the compression is lossy.
        EXPECT_EQ(ours, ToArgb(std::vector<uint8_t>(back.begin(), back.end())));
        EXPECT_EQ(ours, SquishDecode(blocks, width, height, variant));
    }
}

}  // namespace TW_TEST_FILE_ID

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "render/texture_formats.h"
#include "support/fresh_process.h"

namespace TW_TEST_FILE_ID {

struct TexelCase {
    uint32_t format;
    std::vector<uint8_t> bytes;
    uint32_t expected;
};

// Hand-checked texels: one or more per converter, the extremes of each field.
const TexelCase kTexelCases[] = {
    {0x00, {0x80}, 0xFF808080},              // Y8
    {0x13, {0x80}, 0xFF808080},              // Y8 linear
    {0x01, {0x80}, 0x80808080},              // AY8
    {0x19, {0x80}, 0x80FFFFFF},              // A8
    {0x1F, {0x00}, 0x00FFFFFF},              // A8 linear
    {0x02, {0x00, 0x80}, 0xFF000000},        // A1R5G5B5: alpha bit alone
    {0x02, {0xFF, 0x7F}, 0x00FFFFFF},        // A1R5G5B5: all colour bits, no alpha
    {0x02, {0x00, 0x40}, 0x00840000},        // 5-bit 0x10 widens to 0x84
    {0x03, {0x00, 0x80}, 0xFF000000},        // X1R5G5B5 ignores bit 15
    {0x1C, {0xE0, 0x03}, 0xFF00FF00},        // X1R5G5B5 linear: green 0x1F
    {0x04, {0x34, 0x12}, 0x11223344},        // A4R4G4B4
    {0x1D, {0x00, 0xF0}, 0xFF000000},        // 4-bit 0xF widens to 0xFF
    {0x05, {0x00, 0xF8}, 0xFFFF0000},        // R5G6B5 red
    {0x05, {0xE0, 0x07}, 0xFF00FF00},        // R5G6B5 green: 6-bit 0x3F widens to 0xFF
    {0x11, {0x1F, 0x00}, 0xFF0000FF},        // R5G6B5 linear blue
    {0x05, {0x20, 0x00}, 0xFF000400},        // 6-bit 1 widens to 4
    {0x06, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
    {0x12, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
    {0x07, {0x11, 0x22, 0x33, 0x44}, 0xFF332211},
    {0x1E, {0x11, 0x22, 0x33, 0x00}, 0xFF332211},
    {0x3A, {0x11, 0x22, 0x33, 0x44}, 0x44112233},
    {0x3F, {0x11, 0x22, 0x33, 0x44}, 0x44112233},
    {0x3B, {0x11, 0x22, 0x33, 0x44}, 0x11223344},
    {0x40, {0x11, 0x22, 0x33, 0x44}, 0x11223344},
    {0x3C, {0x11, 0x22, 0x33, 0x44}, 0x11443322},
    {0x41, {0x11, 0x22, 0x33, 0x44}, 0x11443322},
    {0x1A, {0x40, 0x90}, 0x40909090},        // A8Y8: alpha low byte, grey high byte
    {0x20, {0x40, 0x90}, 0x40909090},
    {0x27, {0x00, 0xFC}, 0xFFFF0000},        // R6G5B5 red
    {0x37, {0x00, 0x04}, 0xFF040000},        // R6G5B5 linear: 6-bit red 1
    {0x27, {0xFF, 0x03}, 0xFF00FFFF},        // R6G5B5 green and blue
    {0x28, {0x12, 0x34}, 0xFF003412},        // G8B8
    {0x17, {0x12, 0x34}, 0xFF003412},
    {0x18, {0x12, 0x34}, 0xFF003412},
    {0x29, {0x12, 0x34}, 0xFF340012},        // R8B8
    {0x16, {0x12, 0x34}, 0xFF340012},
    {0x32, {0x12, 0x34}, 0xFF343434},        // Y16: high byte as grey
    {0x35, {0xFF, 0x34}, 0xFF343434},
    {0x38, {0x01, 0x00}, 0xFF000000},        // R5G5B5A1 alpha bit 0
    {0x38, {0x00, 0xF8}, 0x00FF0000},        // red bits 11-15
    {0x3D, {0xC0, 0x07}, 0x0000FF00},        // green bits 6-10
    {0x3D, {0x3E, 0x00}, 0x000000FF},        // blue bits 1-5
    {0x39, {0x34, 0x12}, 0x44112233},        // R4G4B4A4
    {0x3E, {0x0F, 0x00}, 0xFF000000},
};

TEST(TextureFormats, ConvertersGiveHandCheckedTexels) {
    for (const TexelCase& c : kTexelCases) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format);
        const TextureFormatInfo* info = GetTextureFormatInfo(c.format);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->converter, nullptr);
        EXPECT_EQ(info->bits_per_texel, c.bytes.size() * 8);
        EXPECT_EQ(info->converter(c.bytes.data()), c.expected);
        // The row form converts the same texel the same way.
        uint32_t offset = 0, out = 0;
        info->convert_row(c.bytes.data(), &offset, 1, &out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(TextureFormats, SixteenBitTexelsNeedNoAlignment) {
    const uint8_t bytes[] = {0xAA, 0x00, 0xF8};  // texel at offset 1 is 0xF800
    EXPECT_EQ(ConvertR5G6B5(bytes + 1), 0xFFFF0000u);
}

TEST(TextureFormats, SupportedAndLinearCodes) {
    const std::set<uint32_t> unsupported = {0x08, 0x09, 0x0A, 0x0D, 0x15, 0x21, 0x22, 0x23, 0x24, 0x25,
                                            0x26, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x33,
                                            0x34, 0x36};
    const std::set<uint32_t> linear = {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x18, 0x1B, 0x1C, 0x1D,
                                       0x1E, 0x1F, 0x20, 0x35, 0x37, 0x3D, 0x3E, 0x3F, 0x40, 0x41};
    const std::set<uint32_t> compressed = {0x0C, 0x0E, 0x0F};
    testing::internal::CaptureStderr();
    for (uint32_t code = 0; code < 0x100; ++code) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << code);
        const TextureFormatInfo* info = GetTextureFormatInfo(code);
        if (code > 0x41 || unsupported.count(code)) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        uint32_t layout = linear.count(code) ? kTextureLinear
                          : compressed.count(code) ? kTextureCompressed
                                                   : kTextureSwizzled;
        EXPECT_EQ(info->layout, layout);
        bool has_converter = code != 0x0B && !compressed.count(code);
        EXPECT_EQ(info->converter != nullptr, has_converter);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetTextureFormatInfo(0x0C)->bits_per_texel, 4u);
    EXPECT_EQ(GetTextureFormatInfo(0x0E)->bits_per_texel, 8u);
    EXPECT_EQ(GetTextureFormatInfo(0x0F)->bits_per_texel, 8u);
    EXPECT_EQ(GetTextureFormatInfo(0x0B)->bits_per_texel, 8u);
}

// Reported once per process: earlier cases may have asked for these codes.
FRESH_PROCESS_TEST(TextureFormats, UnsupportedFormatIsReportedOncePerCode) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetTextureFormatInfo(0x2E), nullptr);
    EXPECT_EQ(GetTextureFormatInfo(0x2E), nullptr);
    EXPECT_EQ(GetTextureFormatInfo(0x42), nullptr);
    EXPECT_NE(GetTextureFormatInfo(0x06), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[texture] unsupported format 2E\n[texture] unsupported format 42\n");
}

}  // namespace TW_TEST_FILE_ID

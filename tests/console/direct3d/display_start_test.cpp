// Display start for the shown field and the gamma ramps, against the fake GPU.
#include "console/gpu_hardware/gpu_low_fake.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetDisplayStart = 0x1B5360, kLoadGammaRamp = 0x1B53E4, kGammaIdentity = 0x1B8263;

using DisplayStartTest = GpuLowFixture;

TEST_F(DisplayStartTest, FieldOffsetsByModeVideoFlagsAndPortBit) {
    struct Case {
        uint32_t mode, video, port, expected;
    };
    // Pitch 0x500, address 0x1000.
    const Case cases[] = {
        {0x80000000, 0x200000, 0x00, 0xB00},   // line mode, field 0: one line earlier
        {0x80000000, 0x200000, 0x20, 0x1000},  // field 1
        {0x80000000, 0x000000, 0x00, 0x1000},  // no bit 21
        {0x80000000, 0x1000000, 0xDF, 0x1000}, // bit 24 does not apply in line mode; other port bits ignored
        {0x40000000, 0x1000000, 0x00, 0xD80},  // field inverted: 1, half a line earlier
        {0x40000000, 0x1000000, 0x20, 0x1000},
        {0x00000000, 0x1000000, 0x20, 0xD80},  // field 1 as read
        {0x00000000, 0x1000000, 0x00, 0x1000},
        {0xC0000000, 0x1200000, 0x20, 0xD80},  // mode bits 3: neither line mode nor inverted
        {0x00000000, 0x0200000, 0x20, 0x1000}, // bit 21 alone outside line mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << ' ' << c.video << ' ' << c.port);
        SetBlock(0x4, 0x500);
        SetBlock(0x8, c.mode | 0x1234);
        SetBlock(0x1E8, c.video);
        SetBlock(0x1EC, 0);
        PortByte() = c.port;
        accesses.clear();
        OnBlock(kSetDisplayStart, {0x1000});
        EXPECT_EQ(accesses, (std::vector<Access>{W(0x600800, c.expected)}));
    }
    // A mode change waiting: nothing is written, whatever the address.
    SetBlock(0x1EC, 0x77);
    accesses.clear();
    OnBlock(kSetDisplayStart, {0x3000});
    EXPECT_TRUE(accesses.empty());
}

TEST_F(DisplayStartTest, RampLoadResetsTheIndexThenWritesRedGreenBluePerEntry) {
    const uint32_t ramp = kGpu + 0x210 + 768;
    std::vector<uint8_t> bytes(768);
    for (uint32_t i = 0; i < 768; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    WriteBytes(ramp, bytes.data(), bytes.size());
    OnBlock(kLoadGammaRamp, {ramp});
    std::vector<Access> expected{W(0x6813C8, 0, 1)};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t c = 0; c < 3; ++c) expected.push_back(W(0x6813C9, bytes[256 * c + i], 1));
    EXPECT_EQ(accesses, expected);
}

TEST_F(DisplayStartTest, IdentityFillsOnlyTheChosenRamp) {
    std::vector<uint8_t> marks(2 * 768 + 8, 0xA5);
    WriteBytes(kGpu + 0x210 - 4, marks.data(), marks.size());
    OnBlock(kGammaIdentity, {1});
    std::vector<uint8_t> ramp(768);
    for (uint32_t i = 0; i < 768; ++i) ramp[i] = ReadGuestU8(kGpu + 0x210 + 768 + i);
    for (uint32_t i = 0; i < 768; ++i) EXPECT_EQ(ramp[i], i % 256) << i;
    EXPECT_EQ(ReadGuestU8(kGpu + 0x210 + 767), 0xA5);
    EXPECT_EQ(ReadGuestU8(kGpu + 0x210 + 2 * 768), 0xA5);
    EXPECT_TRUE(accesses.empty());
}

}  // namespace TW_TEST_FILE_ID

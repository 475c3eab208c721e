// Surfaces from the surface methods, the scissor, clear values, and the transfer
// classes' copies in guest memory (clipped to the physical view, never past it).
#include <gtest/gtest.h>

#include <cstring>

#include "frame_test_support.h"
#include "render/render_targets.h"
#include "render/surfaces.h"
#include "support/fresh_process.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
using namespace draws_test;
// A second DMA object beside the all-memory one, in the next hash table slot. Its base is not
// zero, so a surface address shows whether the base was added to the offset.
constexpr uint32_t kSurfaceDmaHandle = 0xD0000003;
constexpr uint32_t kSurfaceDmaInstance = 0x20060;

// Two of its cases check warnings logged once per process, so every case of the
// suite runs in a fresh process.
class SurfaceTest : public RegisterFileTest {
protected:
    // The base class comes first because writing instance memory needs the register file. The
    // surface contexts then get the object based at 16 MiB, while the transfer classes get the
    // all-memory object, so offsets given to them are plain physical addresses.
    void SetUp() override {
        RegisterFileTest::SetUp();
        SetUpInstanceMemoryWithAllMemoryDma();
        WriteDmaObject(kSurfaceDmaInstance, 0x01000000, 0xFFFFFF);
        WriteRamhtEntry(5, kSurfaceDmaHandle, kSurfaceDmaInstance);
        for (uint32_t m : {0x194u, 0x198u}) SetMethod(m, kSurfaceDmaHandle);
        for (uint32_t c : {0x39u, 0x62u})
            for (uint32_t m : {0x184u, 0x188u}) ExecuteTransferClassMethod(c, m, kAllMemoryDmaHandle);
    }
};

// The six parameters go to consecutive methods from 0x30C to 0x320. The write to 0x328 starts the
// copy and has to come last, when all of them are in place.
void MemoryCopy(uint32_t source, uint32_t dest, uint32_t source_pitch, uint32_t dest_pitch, uint32_t length,
                uint32_t lines) {
    uint32_t words[] = {source, dest, source_pitch, dest_pitch, length, lines};
    for (uint32_t i = 0; i < 6; ++i) ExecuteTransferClassMethod(0x39, 0x30C + 4 * i, words[i]);
    ExecuteTransferClassMethod(0x39, 0x328, 0);
}

FRESH_PROCESS_TEST_F(SurfaceTest, SurfaceInfoFromTheSurfaceMethods) {
    // The size is in the high half and the origin in the low half: 0x0280 is 640, and 0x01E0 in
    // the next word is 480.
    SetMethod(0x200, 0x02800000);
    SetMethod(0x204, 0x01E00000);
    // The low four bits are the colour format, 8, and the next four the zeta format, 2.
    SetMethod(0x208, 0x28);
    SetMethod(0x20C, 0x0A000A00);
    SetMethod(0x210, 0);
    SetMethod(0x214, 0);
    SurfaceInfo s;
    GetSurfaceInfo(s);
    EXPECT_EQ(s.color_format_class, 4u);
    EXPECT_EQ(s.color_address, 0x81000000u) << "offset 0 is a valid colour surface";
    EXPECT_EQ(s.zeta_format, 2u);
    EXPECT_EQ(s.zeta_address, 0u) << "a zeta offset of 0 means no depth surface";
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    // With a depth offset that is not zero, only the zeta format can be the reason for the missing
    // depth surface below.
    SetMethod(0x214, 0x200000);
    SetMethod(0x208, 0x3B);  // colour format 11: none; zeta format 3: none
    GetSurfaceInfo(s);
    EXPECT_EQ(s.color_address, 0u);
    EXPECT_EQ(s.zeta_address, 0u);
    // Zeta format 1 brings the depth surface back at the offset set above: 0x80000000 + 0x01000000
    // + 0x200000.
    SetMethod(0x208, 0x18);
    GetSurfaceInfo(s);
    EXPECT_EQ(s.zeta_address, 0x81200000u);
}

// The window clip holds the first pixel in its low half and the last one, inclusive, in its high
// half. From 100 to 199 the width is 199 + 1 - 100 = 100, and from 60 to 50 it is 50 + 1 - 60 =
// -9. A window larger than the surface is cut to 640 x 480.
TEST(SurfaceScissorTest, SurfaceClipMeetsWindowClip) {
    struct Case {
        uint32_t window_x, window_y;
        SurfaceScissor want;
    } cases[] = {
        {639u << 16, 479u << 16, {0, 0, 640, 480}},
        {(199u << 16) | 100, 479u << 16, {100, 0, 100, 480}},
        {0xFFFu << 16, 0xFFFu << 16, {0, 0, 640, 480}},
        {(50u << 16) | 60, 479u << 16, {60, 0, -9, 480}},  // empty: negative width, clamped later
    };
    for (const Case& c : cases) {
        SurfaceScissor s = ComputeSurfaceScissor(0x02800000, 0x01E00000, c.window_x, c.window_y);
        EXPECT_EQ(s.x, c.want.x);
        EXPECT_EQ(s.y, c.want.y);
        EXPECT_EQ(s.width, c.want.width);
        EXPECT_EQ(s.height, c.want.height);
    }
}

TEST(ClearValueTest, DepthAndStencilByZetaFormat) {
    float depth;
    uint32_t stencil;
    // Format 2 keeps 24 bits of depth above 8 bits of stencil, so 0xFFFFFF is the far end, 1.0.
    ClearDepthStencilValues(0xFFFFFF00, 2, &depth, &stencil);
    EXPECT_EQ(depth, 1.0f);
    EXPECT_EQ(stencil, 0u);
    // Format 1 has 16 bits of depth and no stencil: the low byte 0xFF belongs to the depth and
    // must not turn up as stencil.
    ClearDepthStencilValues(0x0000FFFF, 1, &depth, &stencil);
    EXPECT_EQ(depth, 1.0f);
    EXPECT_EQ(stencil, 0u);
    ClearDepthStencilValues(0x800000A5, 2, &depth, &stencil);
    // 0x800000 / 0xFFFFFF lies slightly above one half, so the comparison needs a tolerance.
    EXPECT_NEAR(depth, 0.5f, 1e-6);
    EXPECT_EQ(stencil, 0xA5u);
}

FRESH_PROCESS_TEST_F(SurfaceTest, MemoryCopyMovesLinesByTheirPitches) {
    // Values start at 1 so that a copied byte differs from untouched memory, which reads 0.
    for (uint32_t i = 0; i < 96; ++i) WriteGuestU8(kPhysicalBase + 0x00300000 + i, static_cast<uint8_t>(i + 1));
    MemoryCopy(0x00300000, 0x00310000, 32, 64, 16, 3);
    for (uint32_t line = 0; line < 3; ++line) {
        EXPECT_EQ(ReadGuestU8(kPhysicalBase + 0x00310000 + 64 * line), 32 * line + 1);
        EXPECT_EQ(ReadGuestU8(kPhysicalBase + 0x00310000 + 64 * line + 15), 32 * line + 16);
        EXPECT_EQ(ReadGuestU8(kPhysicalBase + 0x00310000 + 64 * line + 16), 0) << "only 16 bytes per line";
    }
    MemoryCopy(0x00300000, 0x00320000, 32, 64, 16, 0);
    EXPECT_EQ(ReadGuestU8(kPhysicalBase + 0x00320000), 0) << "no lines, no copy";
}

FRESH_PROCESS_TEST_F(SurfaceTest, CopiesPastTheEndOfPhysicalMemoryAreClippedWithOneWarning) {
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(kPhysicalBase + 0x00300000 + i, 0xAB);
    testing::internal::CaptureStderr();
    // The last 8 bytes of RAM take the first half of the line; the second line
    // starts far beyond the view (32-bit arithmetic) and copies nothing.
    MemoryCopy(0x00300000, kPhysicalSize - 8, 0, 0x40000000, 16, 2);
    // This copy runs past the end as well, so a warning given per copy would appear a second time
    // in the log.
    MemoryCopy(0x00300000, kPhysicalSize - 8, 0, 0, 16, 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadGuestU8(kPhysicalBase + kPhysicalSize - 1), 0xAB);
    size_t first = log.find("[pgraph] copy past the end of physical memory clipped");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("[pgraph] copy past", first + 1), std::string::npos) << "warned once";
}

FRESH_PROCESS_TEST_F(SurfaceTest, ImageBlitBetweenGuestSurfacesCopiesRows) {
    // Source 4 x 2 pixels of 32 bits at pitch 16, destination pitch 32 at (1, 1).
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(kPhysicalBase + 0x00400000 + 4 * i, 0x1000 + i);
    // The pitch word has the destination in its high half and the source in its low half.
    uint32_t surfaces[] = {0xA /* 32-bit */, (32u << 16) | 16, 0x00400000, 0x00410000};
    for (uint32_t i = 0; i < 4; ++i) ExecuteTransferClassMethod(0x62, 0x300 + 4 * i, surfaces[i]);
    // Points and sizes are packed with y or height in the high half and x or width in the low
    // half.
    ExecuteTransferClassMethod(0x9F, 0x300, (0u << 16) | 1);  // source (1, 0)
    ExecuteTransferClassMethod(0x9F, 0x304, (1u << 16) | 1);  // destination (1, 1)
    ExecuteTransferClassMethod(0x9F, 0x308, (2u << 16) | 2);  // 2 x 2: starts the blit
    // Source row 0 holds 0x1000 to 0x1003 and row 1 holds 0x1004 to 0x1007. Starting at x = 1, the
    // blit takes 0x1001 and 0x1002, then 0x1005 and 0x1006. Destination pixel (1, 1) is at 1 * 32
    // + 1 * 4.
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00410000 + 32 + 4), 0x1001u);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00410000 + 32 + 8), 0x1002u);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00410000 + 64 + 4), 0x1005u);
    // Column 3 is just right of the two copied columns and stays untouched.
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00410000 + 64 + 12), 0u);
    EXPECT_EQ(SurfaceBytesPerPixel(1), 1u);
    EXPECT_EQ(SurfaceBytesPerPixel(5), 2u);
    EXPECT_EQ(SurfaceBytesPerPixel(3), 4u);
}

FRESH_PROCESS_TEST_F(SurfaceTest, BlitFromRenderTargetToMemoryIsReportedOnce) {
    // A colour target at the source address (no device is needed to see that it exists).
    g_color_targets[0x80400000].img = reinterpret_cast<VkImage>(uintptr_t{1});
    // The source offset 0x00400000 is guest address 0x80400000, the key of the target entered
    // above.
    uint32_t surfaces[] = {0xA, (16u << 16) | 16, 0x00400000, 0x00410000};
    for (uint32_t i = 0; i < 4; ++i) ExecuteTransferClassMethod(0x62, 0x300 + 4 * i, surfaces[i]);
    // A source value other than 0 would show up at the destination if the blit copied after all.
    WriteGuestU32(kPhysicalBase + 0x00400000, 0x12345678);
    testing::internal::CaptureStderr();
    ExecuteTransferClassMethod(0x9F, 0x308, (1u << 16) | 1);
    ExecuteTransferClassMethod(0x9F, 0x308, (1u << 16) | 1);
    std::string log = testing::internal::GetCapturedStderr();
    // The made-up image handle has to go before the ASSERT below, which leaves the function when
    // it fails.
    g_color_targets.clear();
    size_t first = log.find("[pgraph] blit from render target to memory not supported");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("[pgraph] blit from", first + 1), std::string::npos);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00410000), 0u) << "nothing copied";
}

}  // namespace TW_TEST_FILE_ID

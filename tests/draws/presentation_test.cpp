// Presentation: the letterbox, the dump list, the BMP layout, and PresentFrame's
// dumps of the shown surface and of named render targets on lavapipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "frame_test_support.h"
#include "render/presentation.h"
#include "render/render_targets.h"
#include "render_test_support.h"
#include "support/fresh_process.h"
#include "runtime/frame_counter.h"

namespace TW_TEST_FILE_ID {

using namespace draws_test;

// The image is scaled by the smaller of the two screen ratios and centred. For 640 x 480 on 1920 x
// 1080 the ratios are 3 and 2.25, so the picture is 1440 x 1080 with (1920 - 1440) / 2 = 240
// pixels free on the left. On 1280 x 1024 the width decides, which leaves 32 rows above.
// Stretching ignores the ratio and fills the screen.
TEST(PresentRectTest, LetterboxOrStretch) {
    struct Case {
        uint32_t w, h, sw, sh;
        bool stretch;
        PresentRect want;
    } cases[] = {
        {640, 480, 1920, 1080, false, {240, 0, 1440, 1080}},
        {640, 480, 1920, 1080, true, {0, 0, 1920, 1080}},
        {640, 480, 1280, 1024, false, {0, 32, 1280, 960}},
        {640, 480, 640, 480, false, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        PresentRect r = ComputePresentRect(c.w, c.h, c.sw, c.sh, c.stretch);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

TEST(DumpListTest, HexAddressesSeparatedByCommas) {
    // The empty item between the two commas is skipped and does not become address 0.
    EXPECT_EQ(ParseDumpRtList("82000000,,83F00000"), (std::vector<uint32_t>{0x82000000, 0x83F00000}));
    // A semicolon is no separator: the list ends there and keeps what was read so far.
    EXPECT_EQ(ParseDumpRtList("82000000;83F00000"), (std::vector<uint32_t>{0x82000000}));
    EXPECT_TRUE(ParseDumpRtList(nullptr).empty());
    EXPECT_TRUE(ParseDumpRtList("").empty());
}

// Two pixels of 4 bytes follow 14 bytes of file header and 40 of info header, so the pixels start
// at 54 and the file has 62 bytes.
TEST(BmpTest, TopDownThirtyTwoBitHeader) {
    const uint8_t pixels[2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> f = BmpFileBytes(pixels, 2, 1);
    ASSERT_EQ(f.size(), 54u + 8);
    // Fields such as the size at offset 2 are not aligned to 4 bytes, hence the copy in place of a
    // pointer cast.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &f[at], 4);
        return v;
    };
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(u32(2), 62u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 2u);
    // A negative height marks the rows as stored from the top down.
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -1);
    EXPECT_EQ(f[28], 32);
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(f[54 + 4], 5);
}

constexpr uint32_t kShown = 0x82000000;
constexpr uint32_t kOther = 0x82400000;

bool FileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

FRESH_PROCESS_TEST(PresentFrameTest, DumpsTheShownSurfaceAndTheNamedTargetsOnce) {
    StartTestRenderer("present");
    setenv("TW_DUMP_FRAMES", "1", 1);
    setenv("TW_DUMP_RT", "82000000,82400000", 1);
    BindSurfaceTargets(true, kOther, false, 0, 16, 8);
    // The rectangle reaches past the 16 x 8 target, so the clear has to be cut to the target's
    // size.
    ClearAttachmentsRect(0xF0, 0xFF00FF00, 0, 0, 0, 0, 100, 100);
    BindSurfaceTargets(true, kShown, false, 0, 64, 48);
    ClearAttachmentsRect(0xF0, 0xFF0000FF, 0, 0, 0, 0, 100, 100);
    // A smaller surface later at the same address: the image stays 64 x 48 and
    // only the bound 32 x 24 is shown.
    BindSurfaceTargets(true, kShown, false, 0, 32, 24);
    // The dump carries the number from before the call, 00000, and the counter stands at 1
    // afterwards.
    PresentFrame(kShown);
    EXPECT_EQ(GetFrameNumber(), 1u);
    uint32_t w, h;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadBmp("frames/00000.bmp", &w, &h, pixels));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
    EXPECT_EQ(pixels[0], 0xFF0000FFu);
    ASSERT_TRUE(ReadBmp("frames/00000_82400000.bmp", &w, &h, pixels));
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
    EXPECT_FALSE(FileExists("frames/00000_82000000.bmp")) << "the shown surface is dumped once";

    // An address without a render target presents black and dumps nothing.
    PresentFrame(0x8DEAD000);
    // The frame still counts, so a dump of it would have been named 00001.
    EXPECT_EQ(GetFrameNumber(), 2u);
    EXPECT_FALSE(FileExists("frames/00001.bmp"));
    EXPECT_EQ(VulkanValidationErrorCount(), 0u) << "see the validation errors in the log";
}

// The first call of the process only takes the time.
FRESH_PROCESS_TEST(FpsStatsTest, ReportEveryThreeHundredSamplesAfterTheFirstCall) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) UpdateFpsStats();  // the first call only takes the time
    std::string before = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before.find("fps:"), std::string::npos) << before;
    // A new capture holds the output of the 301st call alone, which delivers the 300th sample.
    testing::internal::CaptureStderr();
    UpdateFpsStats();
    std::string log = testing::internal::GetCapturedStderr();
    size_t at = log.find("fps: ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(" over 25 ms; per frame: vblank wait ", at), std::string::npos) << log;
    testing::internal::CaptureStderr();
    // One sample short of the next report, so a count that was not reset would show here.
    for (int i = 0; i < 299; ++i) UpdateFpsStats();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("fps:"), std::string::npos) << "the samples start again";
}

}  // namespace TW_TEST_FILE_ID

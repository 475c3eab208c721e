// The main road end to end, in one run of a program built like tarnwick around our
// own guest code (tests/e2e/e2e_guest.cpp): start-up, guest threads handing off,
// disc and hard-disk files, a guest structured exception, three drawn and dumped
// frames paced by the vertical-blank interrupt, and the return to the firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/frame_dump.h"
#include "tests/e2e/e2e_layout.h"

using namespace e2e;

namespace {
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number that follows `before` in the text, or -1.
long NumberAfter(const std::string& text, const std::string& before) {
    size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + before.size(), nullptr, 10);
}

// Where a pixel centre lies against the triangle: inside, outside, or too near an
// edge to say (rasterisers may round such pixels either way).
enum class Coverage { Inside, Outside, Edge };
Coverage PixelCoverage(const FrameSpec& frame, float px, float py) {
    bool all_inside = true;
    for (int i = 0; i < 3; ++i) {
        const FrameVertex& a = frame.v[i];
        const FrameVertex& b = frame.v[(i + 1) % 3];
        const FrameVertex& c = frame.v[(i + 2) % 3];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float side = ex * (py - a.y) - ey * (px - a.x);
        const float third = ex * (c.y - a.y) - ey * (c.x - a.x);  // the same sign as side means inside
        const float distance = std::fabs(side) / std::sqrt(ex * ex + ey * ey);
        if (distance < 0.75f) return Coverage::Edge;
        if ((side > 0) != (third > 0)) all_inside = false;
    }
    return all_inside ? Coverage::Inside : Coverage::Outside;
}

bool CloseColor(uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 8) return false;
    return true;
}

// The dumped frame must be the surface's size and show the clear colour and the
// triangle wherever a pixel is not on an edge.
void ExpectFrame(const std::string& path, const FrameSpec& frame) {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadBmp(path, &width, &height, pixels)) << path;
    ASSERT_EQ(width, kSurfaceWidth) << path;
    ASSERT_EQ(height, kSurfaceHeight) << path;
    int wrong = 0, inside = 0;
    std::string first_wrong;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Coverage coverage = PixelCoverage(frame, float(x) + 0.5f, float(y) + 0.5f);
            if (coverage == Coverage::Edge) continue;
            inside += coverage == Coverage::Inside;
            const uint32_t want = coverage == Coverage::Inside ? frame.v[0].color : frame.clear;
            const uint32_t got = pixels[y * width + x];
            if (!CloseColor(got, want) && wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%u, %u) is %08X, not %08X", x, y, got, want);
                first_wrong = text;
            }
        }
    EXPECT_GT(inside, 50) << path;
    EXPECT_EQ(wrong, 0) << path << ": first " << first_wrong;
}
}  // namespace

TEST(EndToEnd, OneRunBootsThreadsFilesExceptionsFramesAndReturnsToTheFirmware) {
    const std::string folder = MakeTempFolder("e2e");
    WriteFileBytes(folder + "/tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    ChildOptions options;
    options.working_folder = folder;
    options.env = {{"TW_VK_VALIDATION", "1"}, {"TW_DUMP_FRAMES", "1"}};
    options.unset_env = {"TW_LAUNCH_DATA", "TW_DUMP_RT"};
    options.timeout_seconds = 60;
    const ChildResult r = RunChild({E2E_PROGRAM, std::string(E2E_GAME) + "/default.xbe"}, options);
    const std::string& log = r.err;

    EXPECT_EQ(r.signal, 0) << log;
    EXPECT_EQ(r.exit_code, 0) << log;
    EXPECT_FALSE(Contains(log, "FATAL")) << log;
    EXPECT_FALSE(Contains(log, "FAILED")) << log;
    EXPECT_FALSE(Contains(log, "vulkan: validation error")) << log;

    // Start-up in its order, the boot routine's thread, and the guest's own account, in order.
    const std::vector<std::string> in_order = {
        "Tarnwick Vavedi 0.9.0\n",
        "loaded " + std::string(E2E_GAME) + "/default.xbe: base 00010000 entry 00011000 kernel thunk 00010404, 3 sections\n",
        "kernel: patched 24 import thunks, 0 functions not implemented yet\n",
        "files: disc = ",
        "starting guest at 00011000\n",
        "thread 3 created: start 00011100 context 00000000 system routine 00000000\n",
        "[dbg] e2e: boot routine created thread 3\n",
        "boot thread finished (eax 00000000)\n",
        "[dbg] e2e: thread 3 up, TLS 7E57DA7A 00000E2E\n",
        "thread 4 created: start 00011300",
        "[dbg] e2e: read 19 bytes from the disc: hello from the disc\n",
        "[dbg] e2e: wrote 26 bytes to E:\\save\\test.dat\n",
        "[dbg] e2e: threads 3 and 4 handed off through an event and a semaphore, ",
        "[dbg] e2e: exception E0002E2E caught by the guest handler (1 calls), resumed in the except block\n",
        "[dbg] e2e: 3 frames drawn, the first at ",
        "[dbg] e2e: done, returning to the firmware\n",
        "HalReturnToFirmware(1): game requested reboot/exit\n",
    };
    size_t at = 0;
    for (const std::string& line : in_order) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
        at = found + line.size();
    }
    // The main thread spun at least once before the worker could set the flag.
    EXPECT_GT(NumberAfter(log, "handed off through an event and a semaphore, "), 0) << log;
    // Every frame waited for a vertical blank that the interrupt routine saw on the DPC thread (id 2).
    const std::string blanks = " vertical blanks reached the guest interrupt routine on thread 2, ";
    ASSERT_TRUE(Contains(log, blanks)) << log;
    const size_t line_start = log.rfind("[dbg] e2e: ", log.find(blanks));
    EXPECT_GE(NumberAfter(log.substr(line_start), "[dbg] e2e: "), long(kFrameCount)) << log;
    EXPECT_GE(NumberAfter(log, blanks), long(kFrameCount)) << "DPCs\n" << log;

    // The saved file on the host, under the hard disk's partition 1.
    EXPECT_EQ(ReadFileBytes(folder + "/hdd/Partition1/save/test.dat"), "saved: hello from the disc");

    // The three dumped frames, and no fourth.
    for (uint32_t f = 0; f < kFrameCount; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/frames/%05u.bmp", f);
        ExpectFrame(folder + name, kFrames[f]);
    }
    EXPECT_EQ(ReadFileBytes(folder + "/frames/00003.bmp"), "");
}

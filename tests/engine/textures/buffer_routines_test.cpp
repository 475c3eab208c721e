// The buffer routines and the plane conversion, which have no description: reached the way
// the game reaches them (the element-drawn texture's tick and the plane texture's render),
// each returns with the buffers, the tables and the caller's registers as they were, and
// the log says once per routine that it was skipped.
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kTick = 0x116dd0, kRender = 0x116550;
constexpr uint32_t kEngine = 0x448fb8, kFeatures = 0x2c5170;
constexpr uint32_t kWidth = 16, kHeight = 8;

std::vector<uint8_t> Snapshot(uint32_t address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = ReadGuestU8(address + i);
    return bytes;
}

void Fill(uint32_t address, uint32_t size, uint32_t seed) {
    for (uint32_t i = 0; i < size; ++i) WriteGuestU8(address + i, static_cast<uint8_t>(seed + 37 * i + (i >> 3)));
}

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

std::string SkipLine(uint32_t address) {
    char line[96];
    std::snprintf(line, sizeof line, "dispatch: skipped guest routine %08X, which has no description", address);
    return line;
}

struct BufferRoutinesTest : GuestFixture {
    uint32_t texture = 0, pixels = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        texture = AllocData(5000);
        const uint32_t mips = AllocData(64);
        pixels = AllocData(kWidth * kHeight);
        WriteGuestU32(texture + 176, mips);
        WriteGuestU32(mips + 36, pixels);
        WriteGuestU32(texture + 52, kWidth);
        WriteGuestU32(texture + 56, kHeight);
        Fill(pixels, kWidth * kHeight, 0x5D);
    }
};

TEST_F(BufferRoutinesTest, TheTickSkipsEachBufferRoutineAndGoesOnToTheProbes) {
    const uint32_t engine = AllocData(128);
    WriteGuestU32(kEngine, engine);
    WriteGuestU32(engine + 84, 0);
    WriteGuestU8(texture + 48, 0xE4);     // row shift 4
    WriteGuestU32(texture + 248, 6);      // limit
    WriteGuestU32(texture + 252, 0);      // no elements: the update and the probes find none
    WriteGuestU32(texture + 256, AllocData(48));
    WriteGuestU32(texture + 220, 0x3C3C3C3C);
    Fill(texture + 272, 1024, 0xA1);
    const std::vector<uint8_t> image = Snapshot(pixels, kWidth * kHeight), table = Snapshot(texture + 272, 1024);
    struct Case {
        uint32_t features;
        uint8_t select;
        uint32_t routine;
    } cases[] = {{0x00A70001, 0xFE, 0x17ce94}, {0x00A70001, 0x01, 0x17ce60}, {0, 0xA6, 0x17ce24}, {0, 0x5B, 0x17cdf0}};
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            WriteGuestU32(kFeatures, c.features);
            WriteGuestU8(texture + 232, c.select);
            WriteGuestU8(texture + 1300, 1);  // the probe flag: the probe pass clears it when it finds none
            const uint32_t counter = ReadGuestU32(texture + 220);
            CallThiscall(kTick, texture);  // checks esp and ebx, esi, edi, ebp
            EXPECT_EQ(ReadGuestU32(texture + 220), counter + 1);
            EXPECT_EQ(ReadGuestU8(texture + 1300), 0) << std::hex << c.routine;
            EXPECT_EQ(Snapshot(pixels, kWidth * kHeight), image) << std::hex << c.routine;
            EXPECT_EQ(Snapshot(texture + 272, 1024), table) << std::hex << c.routine;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_EQ(Occurrences(log, SkipLine(c.routine)), 1u) << log;
}

TEST_F(BufferRoutinesTest, ThePlaneRenderSkipsTheConversionAndKeepsTheTexels) {
    const uint32_t planes = AllocData(2 * kWidth * kHeight);
    WriteGuestU32(texture + 2292, planes);
    Fill(planes, 2 * kWidth * kHeight, 0x17);
    Fill(texture + 2296, 2 * 1028, 0x42);
    WriteGuestU8(texture + 4860, 0xFF);
    const std::vector<uint8_t> image = Snapshot(pixels, kWidth * kHeight),
                               plane_bytes = Snapshot(planes, 2 * kWidth * kHeight),
                               tables = Snapshot(texture + 2296, 2 * 1028);
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 2; ++pass) {
        CallThiscall(kRender, texture);
        EXPECT_EQ(Snapshot(pixels, kWidth * kHeight), image);
        EXPECT_EQ(Snapshot(planes, 2 * kWidth * kHeight), plane_bytes);
        EXPECT_EQ(Snapshot(texture + 2296, 2 * 1028), tables);
    }
    EXPECT_EQ(ReadGuestU8(texture + 4860), 1);  // the counter wrapped through 0
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, SkipLine(0x17ced0)), 1u) << log;
}

}  // namespace TW_TEST_FILE_ID

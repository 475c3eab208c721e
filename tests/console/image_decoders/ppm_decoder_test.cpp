// The PPM decoder against Pillow's decode of netpbm's files, the scaling formula on
// random samples and maxima, header syntax and files cut short.
#include <cctype>
#include <string>

#include "image_fixture.h"

namespace TW_TEST_FILE_ID {

// The tests hand netpbm text and bytes to the guest decoder and read the outcome from a record in
// guest memory: the format in its first word, the address of the pixels at offset 4, width and
// height at 20 and 24.
class PpmDecoderTest : public ImageFixture {
protected:
    static constexpr uint32_t kPpm = 0x1c5d42;

    void SetUp() override {
        // The guest may pass a sign-extended char; the mask brings it into 0 to 255, the range the
        // C character tests are defined for.
        ImageFixture::SetUp();
        // The guest runtime's character tests, as the C library answers them.
        Fake(0x190366, Cdecl(1, [](GuestContext*, const auto& a) { return std::isspace(a[0] & 0xFF) ? 8u : 0u; }));
        Fake(0x19033d, Cdecl(1, [](GuestContext*, const auto& a) { return std::isdigit(a[0] & 0xFF) ? 4u : 0u; }));
    }
    static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
    // One 32-bit word per pixel, rows back to back, so width times height words cover the image.
    // Call it only after a decode that returned 0.
    std::vector<uint32_t> Pixels(uint32_t r) { return ReadWords(U(r + 4), U(r + 20) * U(r + 24)); }
};

TEST_F(PpmDecoderTest, FilesDecodeLikePillow) {
    for (const char* name : {"raw.ppm", "plain.ppm"}) ExpectLikeReference(kPpm, name, 0x07);
}

TEST_F(PpmDecoderTest, SamplesScaleByTheMaximum) {
    std::mt19937 rng(155);
    for (int round = 0; round < 40; ++round) {
        // The first 20 rounds keep the maximum within a byte, the rest go up to 70000, which the
        // text form accepts although P6 is refused from 256 on. Samples never exceed the maximum,
        // so a scaled one fits its 8 bits.
        const uint32_t maximum = 1 + rng() % (round < 20 ? 255 : 70000), count = 1 + rng() % 6;
        std::string text = "P3 " + std::to_string(count) + "\n1\n" + std::to_string(maximum) + "\n";
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t rgb[3], word = 0xFF000000;
            for (int c = 0; c < 3; ++c) {
                rgb[c] = rng() % (maximum + 1);
                text += std::to_string(rgb[c]) + (c == 2 ? "\n" : " ");
            }
            word |= (rgb[0] * 255 / maximum) << 16 | (rgb[1] * 255 / maximum) << 8 | rgb[2] * 255 / maximum;
            expected.push_back(word);
        }
        const uint32_t r = NewRecord();
        ASSERT_EQ(Run(kPpm, r, Bytes(text)), 0u) << text;
        EXPECT_EQ(Pixels(r), expected) << text;
        CallThiscall(kDestroy, r);
    }
}

// With maximum 127 the samples 0x10, 0x80, 0xFF scale to 0x20, 0x101 and 0x200. They are combined
// unclamped, so the carry of each lands in the channel above: 0x200000 | 0x10100 | 0x200 gives
// 0x210300.
TEST_F(PpmDecoderTest, HeaderAndDataCases) {
    // The explicit length keeps the zero byte in the middle, where a plain literal would end.
    const std::string six("\x10\x80\xFF\x00\x01\x7F", 6);
    struct Case {
        const char* what;
        std::string file;
        uint32_t result;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"P6 with a line feed", "P6 2 1 255\n" + six, 0, {0xFF1080FF, 0xFF00017F}},
        {"P6 with a carriage return", "P6 2 1 255\r\n" + six, 0, {0xFF1080FF, 0xFF00017F}},
        {"P6 maximum 127, samples above it spill", "P6 2 1 127\n" + six, 0, {0xFF210300, 0xFF0002FF}},
        {"P6 maximum 65535", "P6 2 1 65535\n" + six + six, kFail, {}},
        {"P6 maximum 256", "P6 2 1 256\n" + six, kFail, {}},
        {"P6 bytes after the image", "P6 2 1 255\n" + six + "\x21\x22\x23", 0, {0xFF1080FF, 0xFF00017F}},
        {"P6 cut short", "P6 2 1 255\n" + six.substr(0, 5), kFail, {}},
        {"P6 one pixel short", "P6 2 1 255\n" + six.substr(0, 3), kFail, {}},
        {"P3 maximum 1", "P3\n2 1\n1\n1 0 1 0 1 1\n", 0, {0xFFFF00FF, 0xFF00FFFF}},
        {"P3 comment between height and maximum", "P3 1 1\n# c 9 x\n255 1 2 3", 0, {0xFF010203}},
        {"P3 more samples than pixels", "P3 1 1 255 4 5 6 7 8 x", 0, {0xFF040506}},
        {"P3 # right after digits", "P3 1 1#\n255 1 2 3", kFail, {}},
        {"P3 comment up to the end", "P3 1 1 255 1 2 # 3", kFail, {}},
        {"P3 too few samples", "P3 2 1 255 1 2 3 4", kFail, {}},
        {"width 0", "P3 0 1 255 1 2 3", kFail, {}},
        {"height 0", "P3 1 0 255", kFail, {}},
        {"maximum 0", "P3 1 1 0 1 2 3", kFail, {}},
        {"not a digit", "P3 1 1 2a5 1 2 3", kFail, {}},
        {"P5", "P5 1 1 255\n\x01\x02\x03", kFail, {}},
        {"Q6", "Q6 1 1 255\n\x01\x02\x03", kFail, {}},
        {"magic only", "P6", kFail, {}},
        {"one byte", "P", kFail, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kPpm, r, Bytes(c.file)), c.result);
        if (c.result == 0) EXPECT_EQ(Pixels(r), c.pixels);
        EXPECT_TRUE(GuardsKept());
        // Refused files go through the destructor too, since a decode can fail after its pixel
        // buffer was allocated.
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

// A comment that runs to the end of the data ends the header there: the bytes behind it,
// which would complete the pixel, are never read.
TEST_F(PpmDecoderTest, ACommentUpToTheEndIsNotReadPastIt) {
    const std::string file = "P3 1 1 255 1 2 #", behind = "\n3 ";
    const uint32_t r = NewRecord();
    const uint32_t at = Place(Bytes(file + behind));
    // The length covers 16 of the 19 bytes placed. A decoder that ran on would find the line feed
    // and the sample 3 and return 0, so kFail tells the two apart.
    EXPECT_EQ(CallThiscall(kPpm, r, {at, static_cast<uint32_t>(file.size())}), kFail);
    CallThiscall(kDestroy, r);
    EXPECT_TRUE(heap_blocks.empty());
}

// No memory for the pixels: E_OUTOFMEMORY at the height, the record as it was.
TEST_F(PpmDecoderTest, NoMemoryForThePixels) {
    FailAllocations({0});
    const uint32_t r = NewRecord();
    // The file has no samples, so this code rather than kFail also shows that the allocation comes
    // before any pixel data is read.
    EXPECT_EQ(Run(kPpm, r, Bytes("P6 3 5 255\n")), 0x8007000Eu);
    EXPECT_EQ(U(r), 0xFFFFFFFFu);
    EXPECT_EQ(U(r + 4), 0u);
    EXPECT_TRUE(heap_blocks.empty());
}

}  // namespace TW_TEST_FILE_ID

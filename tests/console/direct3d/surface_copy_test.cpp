/*
 * Runs the guest's rectangle-copy routine on made-up surface headers and checks the command words
 * it leaves in the push buffer. The fixture plants the format table bytes and device words the
 * routine reads, and replaces its make-space routine with one that hands out prepared grants. Copy
 * rewinds the write pointer and makes the call, then Decode walks from the buffer's start to the
 * new write pointer and groups the words into batches. The last test calls the byte-size and
 * compressed-format routines directly.
 */
#include "display_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCopyRects = 0x1AFA30, kByteSize = 0x1AF2F0, kIsCompressed = 0x1B6E20;
// These codes index the format table and go into a surface's format word from bit 8, hence the
// shifts by 8 below.
constexpr uint32_t kLinear32 = 0x12, kLinear16 = 0x11, kLinear8 = 0x0B, kSwizzled32 = 0x06, kDxt = 12;

class CopyTest : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        WriteGuestU8(kFormatBytes + kLinear32, 0xE0);   // 32 bits: 4 bytes per texel
        WriteGuestU8(kFormatBytes + kLinear16, 0x50);   // 16 bits: 2
        WriteGuestU8(kFormatBytes + kLinear8, 0x88);    // 8 bits: 1
        WriteGuestU8(kFormatBytes + kSwizzled32, 0xE1);
        WriteGuestU8(kFormatBytes + kDxt, 0x84);        // 4 bits per texel, compressed
        // A copy stamps this word at offset 8 of the surfaces it used; the first test looks for it
        // there.
        WriteWords(kDevice + 0x30, {0x6D5});
        // Zero means no override format, so the routine picks the 2D format from the source's
        // texel size.
        WriteWords(kDevice + 0x219C, {0});
        // Each call of the make-space routine (cdecl, no arguments) takes the next grant:
        // write pointer and limit, the pointer returned in eax.
        Fake(0x1B5230, [this](GuestContext* c) {
            // With no grants listed, any call here fails the test, so tests that leave the list
            // empty also check that the routine found room by itself.
            ASSERT_LT(grants_used, grants.size()) << "no room granted";
            SetPointers(grants[grants_used].first, grants[grants_used].second);
            ++grants_used;
            c->eax = ReadGuestU32(kDevice);
            // Pops the return address, as the real routine's plain return would.
            c->esp += 4;
        });
    }
    std::vector<std::pair<uint32_t, uint32_t>> grants;
    size_t grants_used = 0;
    // The words written: the 2D set-up (format, pitches, addresses) and each blit.
    struct Batch {
        std::vector<uint32_t> setup;
        std::vector<std::vector<uint32_t>> blits;
    };
    std::vector<Batch> Decode() {
        std::vector<Batch> batches;
        // The high half of each header agrees with the byte length of its arguments: 0x10 for the
        // four set-up words, 0xC for the three blit words. With the header itself that makes steps
        // of 20 and 16 bytes.
        for (uint32_t p = buffer; p < ReadGuestU32(kDevice);) {
            const uint32_t word = ReadGuestU32(p);
            if (word == 0x106300) {
                batches.push_back({ReadWords(p + 4, 4), {}});
                p += 20;
            } else {
                EXPECT_EQ(word, 0xC4300u);
                // A blit joins the latest batch, so the stream has to open with a set-up.
                batches.back().blits.push_back(ReadWords(p + 4, 3));
                p += 16;
            }
        }
        return batches;
    }
    uint32_t Copy(uint32_t source, uint32_t rects, uint32_t count, uint32_t destination, uint32_t points) {
        // Rewinding the write pointer makes Decode see this call's words alone. It leaves the
        // limit as it was.
        WriteWords(kDevice, {buffer});
        return CallStdcall(kCopyRects, {source, rects, count, destination, points});
    }
};

TEST_F(CopyTest, WholeLinearSurfaceToTheOrigin) {
    const uint32_t parent = AllocData(24);
    const uint32_t source = Surface(kLinear32 << 8, SizeWord(100, 50, 448), 0x03A00000);
    const uint32_t destination = Surface(kLinear32 << 8, SizeWord(120, 60, 512), 0x03B00000);
    // Offset 0x14 links the destination to a parent. The stamp then goes to the parent, and the
    // destination's own word at offset 8 stays 0.
    WriteWords(destination + 0x14, {parent});
    Copy(source, 0, 0, destination, 0);
    const auto batches = Decode();
    ASSERT_EQ(batches.size(), 1u);
    // The pitch word holds the destination's pitch in the high half and the source's in the low
    // half.
    EXPECT_EQ(batches[0].setup, (std::vector<uint32_t>{10, (512u << 16) | 448, 0x03A00000, 0x03B00000}));
    EXPECT_EQ(batches[0].blits, (std::vector<std::vector<uint32_t>>{{0, 0, (50u << 16) | 100}}));
    EXPECT_EQ(ReadGuestU32(source + 8), 0x6D5u);
    EXPECT_EQ(ReadGuestU32(parent + 8), 0x6D5u);
    EXPECT_EQ(ReadGuestU32(destination + 8), 0u);
    // A count without rectangles copies the whole source that many times.
    Copy(source, 0, 3, destination, 0);
    EXPECT_EQ(Decode()[0].blits, (std::vector<std::vector<uint32_t>>(3, {0, 0, (50u << 16) | 100})));
}

TEST_F(CopyTest, TwentyRectanglesMakeTwoBatchesWithTheirPoints) {
    const uint32_t source = Surface(kLinear16 << 8, SizeWord(640, 480, 1280), 0x03A00000);
    const uint32_t destination = Surface(kLinear16 << 8, SizeWord(640, 480, 1280), 0x03B00000);
    const uint32_t rects = AllocData(20 * 16), points = AllocData(20 * 8);
    for (uint32_t i = 0; i < 20; ++i) {
        // Each rectangle is left, top, right, bottom. For i = 0 the height is 70000 - 1 = 69999,
        // which keeps only 4463 in a 16-bit field; nothing is clipped to the 480 rows of the
        // surface.
        WriteWords(rects + 16 * i, {i, 2 * i + 1, 100 + 3 * i, 70000 + i});
        WriteWords(points + 8 * i, {0x10000 + 5 * i, 7 * i});
    }
    Copy(source, rects, 20, destination, points);
    const auto batches = Decode();
    // A batch holds at most 16 blits here, and the second batch repeats the set-up before its
    // remaining 4.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].blits.size(), 16u);
    EXPECT_EQ(batches[1].blits.size(), 4u);
    EXPECT_EQ(batches[1].setup[0], 4u);  // two bytes per texel
    for (uint32_t i = 0; i < 20; ++i) {
        const auto& blit = batches[i / 16].blits[i % 16];
        // 16-bit fields: the point's x and the height of 70000 + i - (2i + 1) are cut.
        EXPECT_EQ(blit, (std::vector<uint32_t>{i | ((2 * i + 1) << 16), ((5 * i) & 0xFFFF) | ((7 * i) << 16),
                                               ((100 + 2 * i) & 0xFFFF) | ((70000 + i - (2 * i + 1)) << 16)}));
    }
    // Without points each rectangle's own corner; one-byte texels take format 1.
    const uint32_t byte_source = Surface(kLinear8 << 8, SizeWord(64, 64, 64), 0x03C00000);
    // The destination still has 16-bit texels, so format 1 shows that the choice follows the
    // source.
    Copy(byte_source, rects, 2, destination, 0);
    const auto one = Decode();
    EXPECT_EQ(one[0].setup[0], 1u);
    EXPECT_EQ(one[0].blits[1][1], 1u | (3u << 16));
}

TEST_F(CopyTest, SwizzledAndCompressedSourcesAreCopiedAsRawRows) {
    const uint32_t destination = Surface(kSwizzled32 << 8, 0, 0x03B00000);
    const uint32_t rects = AllocData(16), points = AllocData(8);
    WriteWords(rects, {5, 6, 7, 8});
    WriteWords(points, {9, 10});
    // 64 x 64 x 4 bytes: four rows of 4096 whatever the rectangle; the point stays.
    Copy(Surface((kSwizzled32 << 8) | (6 << 20) | (6 << 24), 0, 0x03A00000), rects, 1, destination, points);
    auto batches = Decode();
    EXPECT_EQ(batches[0].setup, (std::vector<uint32_t>{1, (4096u << 16) | 4096, 0x03A00000, 0x03B00000}));
    // The source corner is 0 although the rectangle starts at 5, 6: a raw copy moves the whole
    // surface in bytes.
    EXPECT_EQ(batches[0].blits[0], (std::vector<uint32_t>{0, 9 | (10u << 16), 4096 | (4u << 16)}));
    // 32 x 32: one row of 4096 bytes, pitch 4096.
    Copy(Surface((kSwizzled32 << 8) | (5 << 20) | (5 << 24), 0, 0x03A00000), 0, 0, destination, 0);
    batches = Decode();
    EXPECT_EQ(batches[0].setup[1], (4096u << 16) | 4096);
    EXPECT_EQ(batches[0].blits[0], (std::vector<uint32_t>{0, 0, 4096 | (1u << 16)}));
    // A compressed 8 x 4 texture counts at least 4 x 4 texels per dimension: 8 x 4 x 4 bits.
    Copy(Surface((kDxt << 8) | (3 << 20) | (1 << 24), 0, 0x03A00000), 0, 0, destination, 0);
    batches = Decode();
    EXPECT_EQ(batches[0].setup[1], (64u << 16) | 64);
    EXPECT_EQ(batches[0].blits[0], (std::vector<uint32_t>{0, 0, 16 | (1u << 16)}));
}

// A raw copy takes the caller's rectangle corners as its points when it is given none,
// and a top level of exactly 8128 bytes is still one row.
TEST_F(CopyTest, RawCopiesTakePointsFromTheRectanglesAndSplitAbove8128Bytes) {
    const uint32_t destination = Surface(kSwizzled32 << 8, 0, 0x03B00000);
    const uint32_t rects = AllocData(32);
    // The second corner has bits above 16: x 0x10011 is cut to 0x11 and y 0x20013 to 0x13.
    WriteWords(rects, {5, 6, 7, 8, 0x10011, 0x20013, 0x30000, 0x40000});
    Copy(Surface((kSwizzled32 << 8) | (6 << 20) | (6 << 24), 0, 0x03A00000), rects, 2, destination, 0);
    auto batches = Decode();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].blits, (std::vector<std::vector<uint32_t>>{{0, 5 | (6u << 16), 4096 | (4u << 16)},
                                                                   {0, 0x11 | (0x20013u << 16), 4096 | (4u << 16)}}));
    struct Case {
        uint32_t rows_of_64, pitch, row_length, rows;
    };
    // 127 x 64 = 8128 bytes fit one row, while 128 x 64 = 8192 become two rows of 4096.
    const Case cases[] = {{127, 0x1FC0, 0x1FC0, 1}, {128, 0x1000, 0x1000, 2}, {1, 64, 64, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows_of_64);
        // A nonzero size word gives the byte count as pitch times height even with a swizzled
        // code, which lets the cases step by 64 bytes.
        Copy(Surface(kSwizzled32 << 8, SizeWord(16, c.rows_of_64, 64), 0x03A00000), 0, 0, destination, 0);
        batches = Decode();
        EXPECT_EQ(batches[0].setup[1], (c.pitch << 16) | c.pitch);
        EXPECT_EQ(batches[0].blits, (std::vector<std::vector<uint32_t>>{{0, 0, c.row_length | (c.rows << 16)}}));
    }
}

// The 2D set-up and each blit test for room on their own and write where the make-space
// routine leaves the write pointer.
TEST_F(CopyTest, TheSetUpAndEachBlitMakeSpaceAtTheLimit) {
    const uint32_t first = buffer + 0x800, second = buffer + 0x1000;
    // The first grant holds exactly the set-up (20 bytes) and one blit (16), so the second blit
    // meets the limit and takes the second grant, where the third also fits.
    grants = {{first, first + 20 + 16}, {second, second + 0x400}};
    const uint32_t source = Surface(kLinear32 << 8, SizeWord(100, 50, 448), 0x03A00000);
    const uint32_t destination = Surface(kLinear32 << 8, SizeWord(120, 60, 512), 0x03B00000);
    const uint32_t rects = AllocData(48);
    WriteWords(rects, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    SetPointers(buffer + 0x40, buffer + 0x40);
    // Called directly because Copy would move the write pointer away from the limit set above.
    CallStdcall(kCopyRects, {source, rects, 3, destination, 0});
    EXPECT_EQ(grants_used, 2u);
    EXPECT_EQ(ReadWords(first, 9), (std::vector<uint32_t>{0x106300, 10, (512u << 16) | 448, 0x03A00000, 0x03B00000,
                                                           0xC4300, 1 | (2u << 16), 1 | (2u << 16), 2 | (2u << 16)}));
    EXPECT_EQ(ReadWords(second, 8), (std::vector<uint32_t>{0xC4300, 5 | (6u << 16), 5 | (6u << 16), 2 | (2u << 16),
                                                            0xC4300, 9 | (10u << 16), 9 | (10u << 16), 2 | (2u << 16)}));
    EXPECT_EQ(ReadGuestU32(kDevice), second + 32);
}

TEST_F(CopyTest, TheOverrideFormatDividesARawRowByTheTexelBytes) {
    WriteWords(kDevice + 0x219C, {0x2B});
    const uint32_t destination = Surface(kSwizzled32 << 8, 0, 0x03B00000);
    Copy(Surface((kSwizzled32 << 8) | (6 << 20) | (6 << 24), 0, 0x03A00000), 0, 0, destination, 0);
    const auto batches = Decode();
    EXPECT_EQ(batches[0].setup[0], 0x2Bu);
    // The width field now counts texels of the override format: 4096 bytes / 4 = 1024, with the
    // row count unchanged.
    EXPECT_EQ(batches[0].blits[0][2], 1024 | (4u << 16));
    // Four-bit texels have 0 bytes: the console's divide fault.
    EXPECT_DEATH(Copy(Surface((kDxt << 8) | (3 << 20) | (3 << 24), 0, 0), 0, 0, destination, 0),
                 "division by zero at 001AFAF2");
}

TEST_F(CopyTest, ByteSizesAndTheCompressedTest) {
    // The linear case counts the padded pitch, 448, and not 100 x 4 = 400. In the compressed case
    // a width of 1 is raised to 4.
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {Surface(kLinear32 << 8, SizeWord(100, 50, 448), 0), 448 * 50},
        {Surface((kLinear16 << 8) | (4 << 20) | (3 << 24), 0, 0), 16 * 8 * 2},
        {Surface((kDxt << 8) | (0 << 20) | (5 << 24), 0, 0), 4 * 32 / 2},
        {Surface((kSwizzled32 << 8) | (10 << 20) | (9 << 24), 0, 0), 1024 * 512 * 4}};
    for (const auto& [surface, bytes] : sizes) EXPECT_EQ(CallStdcall(kByteSize, {surface}), static_cast<uint32_t>(bytes));
    // This routine takes a bare format code, and its answer is read from the low byte only.
    for (uint32_t code = 0; code < 64; ++code)
        EXPECT_EQ(CallStdcall(kIsCompressed, {code}) & 0xFF, code == 12 || code == 14 || code == 15 ? 1u : 0u);
}

}  // namespace TW_TEST_FILE_ID

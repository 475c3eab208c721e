// The BMP and bare bitmap decoders against Pillow's decode of files made by Pillow,
// ImageMagick and by hand, their layout rules, and damaged files that must be refused
// without a read or write past the data or the blocks.
#include <cstring>

#include "image_fixture.h"

namespace TW_TEST_FILE_ID {

class BmpDecoderTest : public ImageFixture {
protected:
    static constexpr uint32_t kBmp = 0x1c6855, kDib = 0x1c4f7e, kRleBottom = 0x1c5528;

    // A bitmap: info header (40 bytes), colour table, rows.
    static std::vector<uint8_t> Dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t used,
                                    std::vector<uint8_t> rest) {
        std::vector<uint8_t> b(40);
        const uint32_t words[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        std::memcpy(b.data(), words, 12);
        b[12] = 1;
        std::memcpy(&b[14], &bits, 2);
        std::memcpy(&b[16], &compression, 4);
        std::memcpy(&b[32], &used, 4);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }
    static std::vector<uint8_t> WithFileHeader(std::vector<uint8_t> dib) {
        std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const uint32_t total = static_cast<uint32_t>(dib.size() + 14);
        std::memcpy(&b[2], &total, 4);
        b.insert(b.end(), dib.begin(), dib.end());
        return b;
    }
};

TEST_F(BmpDecoderTest, FilesDecodeLikePillow) {
    const std::pair<const char*, uint32_t> files[] = {
        {"bmp1.bmp", 0x0B},      {"bmp4.bmp", 0x0B},      {"bmp8.bmp", 0x0B},      {"rle8.bmp", 0x0B},
        {"rle4.bmp", 0x0B},      {"bmp16.bmp", 0x03},     {"bmp24.bmp", 0x07},     {"bmp32.bmp", 0x07},
        {"topdown24.bmp", 0x07}, {"topdown32.bmp", 0x07}, {"fields565.bmp", 0x05}, {"fields8888.bmp", 0x06},
    };
    for (auto [name, format] : files) ExpectLikeReference(kBmp, name, format);
}

TEST_F(BmpDecoderTest, LayoutRules) {
    // 1-bit, 33 wide: 5 stored bytes, stride 8; one byte a pixel out, pitch 36.
    uint32_t r = NewRecord();
    ASSERT_EQ(Run(kBmp, r, FileBytes("bmp1.bmp")), 0u);
    EXPECT_EQ(U(r + 8), 36u);
    // 4-bit with two colours used: entries 2 to 255 are all 0xFF.
    r = NewRecord();
    ASSERT_EQ(Run(kBmp, r, FileBytes("bmp4.bmp")), 0u);
    EXPECT_EQ(U(U(r + 28) + 4), 0xFFC89664u);  // table bytes b 200, g 150, r 100
    for (uint32_t i = 2; i < 256; ++i) ASSERT_EQ(U(U(r + 28) + 4 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(U(r + 36), 1u);
    // Top-down 32-bit: no copy, the pitch is the stored stride.
    r = NewRecord();
    ASSERT_EQ(Run(kBmp, r, FileBytes("topdown32.bmp")), 0u);
    EXPECT_EQ(U(r + 4), data + 14 + 40);
    EXPECT_EQ(U(r + 8), 13u * 4);
    EXPECT_EQ(U(r + 32), 0u);
    // Top-down 8-bit and top-down bit fields need no conversion either: the rows stay in
    // the file.
    r = NewRecord();
    WriteGuestU32(r + 32, 1);  // a stale owned flag is cleared
    ASSERT_EQ(Run(kDib, r, Dib(3, -2, 8, 0, 2, std::vector<uint8_t>(8 + 8, 0x21))), 0u);
    EXPECT_EQ(U(r), 0x0Bu);
    EXPECT_EQ(U(r + 4), data + 40 + 8);
    EXPECT_EQ(U(r + 8), 4u);
    EXPECT_EQ(U(r + 32), 0u);
    CallThiscall(kDestroy, r);
    {
        std::vector<uint8_t> d = Dib(2, -2, 16, 3, 0, std::vector<uint8_t>(68 + 8, 0x43));
        const uint32_t header = 108, masks[] = {0xF800, 0x7E0, 0x1F, 0};
        std::memcpy(&d[0], &header, 4);
        std::memcpy(&d[40], masks, 16);
        r = NewRecord();
        ASSERT_EQ(Run(kDib, r, d), 0u);
        EXPECT_EQ(U(r), 5u);
        EXPECT_EQ(U(r + 4), data + 108);
        EXPECT_EQ(U(r + 32), 0u);
    }
    // 24-bit: expanded to four bytes a pixel.
    r = NewRecord();
    ASSERT_EQ(Run(kBmp, r, FileBytes("bmp24.bmp")), 0u);
    EXPECT_EQ(U(r + 8), 13u * 4);
    EXPECT_EQ(U(r + 32), 1u);
}

TEST_F(BmpDecoderTest, HeaderChecks) {
    const std::vector<uint8_t> rows(4 * 2 * 2, 0x11);
    auto fields = [&](uint32_t header) {
        std::vector<uint8_t> d = Dib(2, 2, 16, 3, 0, std::vector<uint8_t>(header - 40 + rows.size()));
        std::memcpy(&d[0], &header, 4);
        const uint32_t masks[] = {0x7C00, 0x3E0, 0x1F, 0x8000};
        std::memcpy(&d[40], masks, 16);
        return d;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
        uint32_t result, format;
    } cases[] = {
        {"16-bit plain is 1:5:5:5", Dib(2, 2, 16, 0, 0, rows), 0, 3},
        {"bit fields with a 108-byte header", fields(108), 0, 2},
        {"bit fields with a 40-byte header", fields(40), kFail, 0},
        {"compression 4", Dib(2, 2, 24, 4, 0, rows), 0x80004001, 0},
        {"compression 5", Dib(2, 2, 24, 5, 0, rows), 0x80004001, 0},
        {"top-down RLE8", Dib(2, -2, 8, 1, 0, std::vector<uint8_t>(1024 + 4)), kFail, 0},
        {"two planes",
         [&] {
             auto d = Dib(2, 2, 24, 0, 0, rows);
             d[12] = 2;
             return d;
         }(),
         kFail, 0},
        {"bit count 2", Dib(2, 2, 2, 0, 0, rows), kFail, 0},
        {"colour table past the data", Dib(2, 2, 8, 0, 0, std::vector<uint8_t>(1023)), kFail, 0},
        {"colour count above 256", Dib(2, 2, 8, 0, 257, std::vector<uint8_t>(257 * 4 + 16)), kFail, 0},
        {"rows past the data", Dib(2, 2, 24, 0, 0, std::vector<uint8_t>(8 + 5)), kFail, 0},
        {"8-bit rows past the data", Dib(2, 2, 8, 0, 0, std::vector<uint8_t>(1024 + 4 + 1)), kFail, 0},
        {"8-bit rows that end with the data", Dib(2, 2, 8, 0, 0, std::vector<uint8_t>(1024 + 4 + 2)), 0, 0x0B},
        {"top-down rows past the data", Dib(2, -2, 32, 0, 0, std::vector<uint8_t>(8 + 7)), kFail, 0},
        {"width past 32 bits", Dib(0x7FFFFFFF, 2, 32, 0, 0, rows), kFail, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDib, r, c.dib), c.result);
        if (c.result == 0) EXPECT_EQ(U(r), c.format);
        EXPECT_TRUE(GuardsKept());
        CallThiscall(kDestroy, r);
    }
    // Height 0 is bottom-up (a block of its own), and a pixel offset at the very end of
    // the data is inside it.
    {
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDib, r, Dib(2, 0, 8, 0, 0, std::vector<uint8_t>(1024))), 0u);
        EXPECT_EQ(U(r + 32), 1u);
        CallThiscall(kDestroy, r);
    }
    // The file header: short, wrong magic, a file size above the data.
    auto file = WithFileHeader(Dib(2, 2, 16, 0, 0, rows));
    EXPECT_EQ(Run(kBmp, NewRecord(), file), 0u);
    EXPECT_EQ(Run(kBmp, NewRecord(), std::vector<uint8_t>(file.begin(), file.begin() + 13)), kFail);
    file[1] = 'N';
    EXPECT_EQ(Run(kBmp, NewRecord(), file), kFail);
    file[1] = 'M';
    file[2] += 1;
    EXPECT_EQ(Run(kBmp, NewRecord(), file), kFail);
}

TEST_F(BmpDecoderTest, RunLengthStreams) {
    const std::vector<uint8_t> table(16 * 4, 0x40);
    auto rle = [&](uint32_t compression, std::vector<uint8_t> codes) {
        std::vector<uint8_t> rest = table;
        if (compression == 1) rest.resize(256 * 4, 0x40);
        rest.insert(rest.end(), codes.begin(), codes.end());
        return Dib(6, 3, compression == 1 ? 8 : 4, compression, 0, rest);
    };
    auto rows = [&](uint32_t r) {
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 6; ++x) v.push_back(ReadGuestU8(U(r + 4) + y * 8 + x));
        return v;
    };
    struct Case {
        const char* what;
        uint32_t compression;
        std::vector<uint8_t> codes;
        uint32_t result;
        std::vector<uint8_t> pixels;  // top row first
    } cases[] = {
        // Without an end of bitmap: three ends of line run the row start off the top.
        {"RLE8 rows, delta, skipped pixels 0",
         1,
         {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 2, 1, 1, 9, 0, 0, 0, 0},
         0,
         {0, 0, 0, 0, 0, 9, 1, 2, 3, 0, 0, 0, 7, 7, 7, 0, 0, 0}},
        {"RLE4 alternating nibbles and an absolute run",
         2,
         {5, 0xAB, 0, 0, 0, 3, 0x12, 0x30, 0, 1},
         0,
         {0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 10, 11, 10, 11, 10, 0}},
        {"an RLE4 absolute run of 4 takes two bytes, unpadded",
         2,
         {0, 4, 0x12, 0x34, 2, 0x56, 0, 1},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"a run past the block", 1, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}, kFail, {}},
        {"a stream that stops early", 1, {3, 7, 0}, kFail, {}},
        {"an absolute run past the data", 1, {0, 6, 1, 2, 3}, kFail, {}},
        {"a delta below the block ends it",
         1,
         {2, 5, 0, 2, 0, 9, 3, 3},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDib, r, rle(c.compression, c.codes)), c.result);
        if (c.result == 0) EXPECT_EQ(rows(r), c.pixels);
        EXPECT_TRUE(GuardsKept());
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

// The loop's bottom, entered with its frame laid out by hand: it stores edi and esi,
// ends at once when edi is below the block, else decodes on from esi as RLE8 (the word
// below the locals is not a run-length kind it would read).
TEST_F(BmpDecoderTest, RunLengthLoopBottomEntry) {
    const uint32_t block = AllocData(16), codes = AllocData(16);
    WriteBytes(codes, std::vector<uint8_t>{2, 0x5C, 0, 0, 1, 0x6D, 0, 1}.data(), 8);
    for (auto [start, expected] : {std::pair{block + 8, 0x5C5Cu}, {block - 1, 0u}}) {
        WriteWords(block, {0, 0, 0, 0});
        PrepareCall({0xAAAA, 0xBBBB});
        // The frame: the record's caller state below ebp, then the saved ebx, esi, edi.
        const uint32_t entry_esp = ctx.esp;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0xEBEBEB00);
        ctx.ebp = ctx.esp;
        // [ebp-0x20] spare, block end, data end, source, write, row start, pitch, [ebp-4] pixels.
        WriteWords(ctx.ebp - 0x20, {1, block + 16, codes + 8, 0x77, 0x77, block + 8, 4, block});
        ctx.esp = ctx.ebp - 0x20;
        for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.edi = start;
        ctx.esi = codes;
        ctx.eax = ctx.ecx = ctx.edx = 0xCAFE;
        LookupGuestFunction(kRleBottom)(&ctx);
        EXPECT_EQ(ctx.eax, 0u);
        EXPECT_EQ(ctx.esp, entry_esp + 12);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, 0xEBEBEB00u);
        EXPECT_EQ(U(block + 8), expected);
        EXPECT_EQ(U(block + 4), expected ? 0x6Du : 0u);
    }
}

// A palette or pixel block that cannot be had: E_OUTOFMEMORY, the owned flag already set
// and the block word 0, so that releasing the record frees nothing it does not hold.
TEST_F(BmpDecoderTest, AllocationFailures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
        int failing;
        uint32_t word, owned;
    } cases[] = {
        {"the palette", Dib(2, 2, 8, 0, 0, std::vector<uint8_t>(1024 + 8)), 0, 28, 36},
        {"the pixels of a colour-mapped file", Dib(2, 2, 8, 0, 0, std::vector<uint8_t>(1024 + 8)), 1, 4, 32},
        {"the expanded 24-bit pixels", Dib(2, 2, 24, 0, 0, std::vector<uint8_t>(16)), 0, 4, 32},
        {"the run-length block", Dib(2, 2, 8, 1, 0, std::vector<uint8_t>(1024 + 2, 0)), 1, 4, 32},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailAllocations({c.failing});
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDib, r, c.dib), 0x8007000Eu);
        EXPECT_EQ(U(r + c.word), 0u);
        EXPECT_EQ(U(r + c.owned), 1u);
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

}  // namespace TW_TEST_FILE_ID

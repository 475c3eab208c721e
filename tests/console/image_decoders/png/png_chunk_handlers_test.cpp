// The PNG decoder's chunk handlers, entered through the translated chunk loop with the
// translated error routines, info setters, byte reader and chunk reader; chunk CRCs are
// the host zlib's. The guest heap and the client's callbacks are fakes that record what
// they see.
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "guest/console/image_decoders/png/png_record.h"
#include "support/guest_fixture.h"

// The tests enter guest code by address through CallCdecl. The chunk loop is run by ReadChunks,
// the record clear is run after it to show who owns which heap block, and the finish routine is
// also called by itself to check its reads piece by piece.
GUEST_EXTERN(0x1cb6e2, png_read_header_chunks);
GUEST_EXTERN(0x1cbc69, png_read_record_clear);
GUEST_EXTERN(0x1d0c3f, png_chunk_finish);

namespace {
using guest::Read16;
using guest::Read32;
using guest::Read8;
using guest::ReadF32;
using guest::Write32;
using guest::Write8;
using Bytes = std::vector<uint8_t>;

// Thrown by the fake error callback, so a raise unwinds straight out of the translated code and
// nothing after it runs. ReadChunks catches it and turns it into its return value; a direct
// handler call has no such catch, so a raise there fails the test.
struct Raised {
    std::string text;
};

// Copies guest bytes up to the first zero byte, with no limit on length, so the address must hold
// a terminated text. A zero first byte gives "".
std::string TextAt(uint32_t address) {
    std::string text;
    for (uint32_t i = 0; Read8(address + i) != 0; ++i) text += static_cast<char>(Read8(address + i));
    return text;
}

// A chunk as a file holds it: length, name, body and the CRC of name and body.
Bytes Chunk(const std::string& name, const Bytes& body, bool bad_crc = false) {
    Bytes out;
    // The length word counts the body alone. A PLTE body of 6 bytes gives a chunk of 4 + 4 + 6 + 4
    // = 18 bytes. The name must be four characters, since readers of the vector step over it by
    // fixed offsets.
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), body.begin(), body.end());
    // Starts past the length word, which PNG leaves out of the CRC; an empty body still has a CRC
    // over its name.
    uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + 4, 4 + n));
    // One flipped bit is enough to make the stored value differ from the right one, while name,
    // length and body stay good.
    if (bad_crc) crc ^= 0x00010000;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
    return out;
}
// PNG integers are big-endian: 50000 is 0xC350 and comes out as 00 00 C3 50.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
Bytes IhdrBody(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, uint8_t interlace = 0,
               uint8_t compression = 0, uint8_t filter = 0) {
    Bytes b = Be32(width), h = Be32(height);
    b.insert(b.end(), h.begin(), h.end());
    // The file's order differs from the parameters' order: interlace is the last byte of the 13
    // but comes before compression and filter in the argument list. IhdrBody(4, 4, 8, 0, 0, 1, 0)
    // therefore sets compression to 1.
    b.insert(b.end(), {depth, color, compression, filter, interlace});
    return b;
}
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, uint8_t interlace = 0) {
    return Chunk("IHDR", IhdrBody(width, height, depth, color, interlace));
}
// Repeatable bytes that step by 37 modulo 256: Pattern(6, 1) is 1, 38, 75, 112, 149, 186. As 37 is
// odd, no value repeats within 256 bytes, so a shifted or dropped byte shows up in a comparison.
Bytes Pattern(uint32_t n, uint8_t seed) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 37 * i);
    return b;
}
// Order is kept, and it matters: the handlers judge a chunk by what came before it.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Headers of a few small images.
const Bytes kPaletteImage = Ihdr(4, 4, 8, 3), kRgbImage = Ihdr(4, 4, 8, 2), kGreyImage = Ihdr(4, 4, 8, 0),
            kRgbaImage = Ihdr(4, 4, 8, 6), kGreyAlphaImage = Ihdr(4, 4, 16, 4);
// Six bytes are two palette entries, so a tRNS of two bytes just fits this palette and one of
// three is too long.
const Bytes kPalette2 = Chunk("PLTE", Pattern(6, 1));

class PngChunksTest : public GuestFixture {
protected:
    static constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc;
    static constexpr uint32_t kHexDigits = 0x1dc5a8, kSrgbGamma = 0x263848;
    // Length word of the IDAT header that ReadChunks puts at the end of the file. No body follows
    // it, so a loop that read on into the image data would trip the read callback's check.
    static constexpr uint32_t kImageDataLength = 0x77;
    // sRGB's implied gamma as the image holds it: distinctive, so a value compiled in fails.
    static constexpr double kImageSrgbGamma = 0.43219;

    // Malloc adds and the fake free removes, so what remains is what the decoder still holds. The
    // compressed-data buffer from NewRecord is counted too, which means an empty map after a clear
    // covers that buffer as well.
    std::map<uint32_t, uint32_t> blocks;  // live heap block -> size
    // Next address to hand out. It only moves up until SetUp takes a new area, so a freed block is
    // not given out again and a stale pointer cannot match a newer block.
    uint32_t heap = 0;
    Bytes file;  // what the read callback delivers
    // Offset of the next byte to deliver; it equals file.size() once everything has been consumed.
    size_t at = 0;
    std::vector<uint32_t> reads;  // lengths asked of the read callback
    std::vector<std::string> warnings;
    // Guest addresses of the two records that the handlers work on.
    uint32_t read = 0, info = 0;

    // Tests with many cases call this again before each one, so it must reset all host-side state
    // as well as build new records. The heap area and the cleared block map have to come before
    // NewRecord, which takes its buffer through Malloc.
    void SetUp() override {
        GuestFixture::SetUp();
        blocks.clear(), file.clear(), reads.clear(), warnings.clear(), at = 0;
        heap = AllocData(0x40000);
        FakeMany({
            {kMalloc, Cdecl(1, [this](GuestContext*, const auto& a) { return Malloc(a[0]); })},
            {kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // erase returns 0 for an address that is not live, so a second free, a foreign
                 // pointer and a null pointer all fail here.
                 EXPECT_EQ(blocks.erase(a[0]), 1u) << "freed a block the heap did not give";
                 return 0u;
             })},
        });
        // The fault table relies on this case: the name byte 0x1f must be printed as "[1f]", where
        // an upper-case table would give "[1F]".
        WriteText(kHexDigits, "0123456789abcdef");  // lower case: the image's table, not a host one
        const char* names[] = {"IHDR", "IDAT", "IEND", "PLTE", "gAMA", "sRGB", "tRNS"};
        // The names lie eight bytes apart, so the position in the list fixes the address: IHDR at
        // 0x1dc5fc, tRNS six steps on at 0x1dc62c. Reordering the list would swap chunk names
        // under the decoder.
        for (int i = 0; i < 7; ++i) WriteText(0x1dc5fc + 8 * i, names[i]);
        WriteDouble(kSrgbGamma, kImageSrgbGamma);
        // The 9000-byte unknown chunk in the fault table is longer than this buffer, so skipping
        // it takes more than one piece.
        read = NewRecord(8192);
        info = AllocZeroedData(64);  // cleared, as the information record's creation leaves it
    }

    uint32_t Malloc(uint32_t size) {
        const uint32_t block = heap;
        // The fill runs 16 bytes past the block, so a handler that leaves part of a block
        // uncleared, or writes just past its end, can be caught by looking for 0xA5.
        for (uint32_t i = 0; i < size + 16; ++i) Write8(block + i, 0xA5);  // dirty, as a heap is
        // Rounds up to 16 bytes with a gap of at least 16 after the block: size 768 advances by
        // 784, size 8 by 32, and size 0 still by 16, so each block has its own address.
        heap += (size + 31) & ~15u;
        blocks[block] = size;
        return block;
    }

    // A read record as creation leaves it, with a compressed-data buffer of the given size
    // from the heap, the read callback and both error callbacks; the signature is read.
    uint32_t NewRecord(uint32_t buffer_size) {
        const uint32_t r = AllocZeroedData(412);  // cleared, as the read record's creation leaves it
        Write32(r + guest::kPngDataBuffer, Malloc(buffer_size));
        Write32(r + guest::kPngDataBufferSize, buffer_size);
        // The eight signature bytes count as already read, which is why the files built here begin
        // directly with a chunk's length word.
        Write8(r + guest::kPngSignatureRead, 8);
        // The callback's arguments are the record, the guest destination and the byte count; it
        // must deliver the full count.
        Write32(r + guest::kPngReadRoutine, FakeAt(Cdecl(3, [this](GuestContext*, const auto& a) {
                    reads.push_back(a[2]);
                    for (uint32_t i = 0; i < a[2]; ++i) {
                        EXPECT_LT(at, file.size()) << "read past the file";
                        // Past the end the callback supplies 0xEE and leaves the offset alone, so
                        // the failure is recorded without an out-of-range access to the vector and
                        // the decoder still gets the count it asked for.
                        Write8(a[1] + i, at < file.size() ? file[at++] : 0xEE);
                    }
                    return 0u;
                })));
        // The return type is spelled out because the body only throws and would otherwise be
        // deduced as void.
        Write32(r + guest::kPngErrorCallback,
                FakeAt(Cdecl(2, [](GuestContext*, const auto& a) -> uint32_t { throw Raised{TextAt(a[1])}; })));
        // Unlike the error callback this one returns, so the decoder carries on after a warning
        // and the texts pile up in the order they were given.
        Write32(r + guest::kPngWarningCallback, FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
                    warnings.push_back(TextAt(a[1]));
                    return 0u;
                })));
        return r;
    }

    // Reads the chunks before the image data; the file ends with the image data's length
    // and name. Returns the error's text, or "" when the loop reached the image data.
    std::string ReadChunks(const Bytes& chunks, uint32_t flags = 0) {
        // Warnings and recorded reads are not cleared here, so a test that loads a second file
        // calls SetUp first.
        file = chunks;
        const Bytes tail = Join({Be32(kImageDataLength), {'I', 'D', 'A', 'T'}});
        file.insert(file.end(), tail.begin(), tail.end());
        at = 0;
        // Replaces the whole flag word. With the default of 0, the flags found afterwards are just
        // those the handlers set themselves.
        Write32(read + guest::kPngFlags, flags);
        try {
            CallCdecl(guest::png_read_header_chunks, {read, info});
        } catch (const Raised& e) {
            // Returning here passes over the two checks below, which hold only for a loop that got
            // as far as the image data.
            return e.text;
        }
        EXPECT_EQ(at, file.size()) << "every chunk read to its end";
        // The loop has to leave the length of the image data behind in the record, since its
        // length word has already been consumed from the file.
        EXPECT_EQ(Read32(read + guest::kPngChunkLeft), kImageDataLength);
        return "";
    }

    // The bits in the info record that say which optional data has been stored; 0 means none.
    uint32_t Valid() { return Read32(info + guest::kInfoValid); }
    Bytes BytesAt(uint32_t address, uint32_t n) {
        Bytes b(n);
        for (uint32_t i = 0; i < n; ++i) b[i] = Read8(address + i);
        return b;
    }
};

TEST_F(PngChunksTest, PaletteImageChunksAreStored) {
    // Fifteen bytes make five entries, and the three alpha bytes cover only the first three of
    // them, which is allowed. The file keeps gAMA before PLTE and tRNS after it, as other orders
    // draw warnings.
    const Bytes palette = Pattern(15, 0x31), alpha = {0x10, 0x80, 0xF0};
    EXPECT_EQ(ReadChunks(Join({Ihdr(0x123, 0x45, 4, 3, 1), Chunk("gAMA", Be32(50000)), Chunk("tEXt", Pattern(40, 9)),
                               Chunk("PLTE", palette), Chunk("tRNS", alpha)})),
              "");
    EXPECT_TRUE(warnings.empty());
    // Header and image data together make 5, the value ChunksAfterTheImageDataAreSkipped starts
    // from; the palette chunk accounts for the other 2.
    EXPECT_EQ(Read32(read + guest::kPngMode), 7u);
    // The read record's own copy of the header.
    EXPECT_EQ(Read32(read + guest::kPngWidth), 0x123u);
    EXPECT_EQ(Read32(read + guest::kPngHeight), 0x45u);
    EXPECT_EQ(Read8(read + guest::kPngBitDepth), 4);
    EXPECT_EQ(Read8(read + guest::kPngColorType), 3);
    EXPECT_EQ(Read8(read + guest::kPngInterlace), 1);
    EXPECT_EQ(Read8(read + guest::kPngChannels), 1);
    EXPECT_EQ(Read8(read + guest::kPngPixelBits), 4);
    // Rows round up to whole bytes: 291 pixels of 4 bits are 1164 bits, and (1164 + 7) >> 3 is
    // 146.
    EXPECT_EQ(Read32(read + guest::kPngRowBytes), (0x123u * 4 + 7) >> 3);
    // The info record, through the setters.
    EXPECT_EQ(Read32(info + guest::kInfoWidth), 0x123u);
    EXPECT_EQ(Read32(info + guest::kInfoHeight), 0x45u);
    // Seven neighbouring bytes in one comparison: depth, colour type, compression, filter,
    // interlace, channels and bits per pixel.
    EXPECT_EQ(BytesAt(info + guest::kInfoBitDepth, 7), (Bytes{4, 3, 0, 0, 1, 1, 4}));
    EXPECT_EQ(Read32(info + guest::kInfoRowBytes), (0x123u * 4 + 7) >> 3);
    // An exact match, so the tEXt chunk must have left no mark.
    EXPECT_EQ(Valid(), guest::kValidGamma | guest::kValidPalette | guest::kValidTransparency);
    // The chunk holds gamma times 100000, so 50000 reads back as 0.5.
    EXPECT_EQ(ReadF32(info + guest::kInfoGamma), static_cast<float>(0.5));

    // The palette: 256 cleared entries from the heap, owned by the read record.
    const uint32_t block = Read32(read + guest::kPngPalette);
    // Must stop the test on failure: blocks[block] below would otherwise insert an entry for an
    // unknown address and spoil the later check that the map is empty.
    ASSERT_EQ(blocks.count(block), 1u);
    EXPECT_EQ(blocks[block], 768u);
    Bytes expected = palette;
    // The file supplies 15 of the 768 bytes. The heap hands out blocks full of 0xA5, so the zeros
    // expected here can only come from the handler clearing the rest.
    expected.resize(768, 0);
    EXPECT_EQ(BytesAt(block, 768), expected);
    EXPECT_EQ(Read16(read + guest::kPngPaletteCount), 5);
    // Both records point at one block instead of holding a copy each, so only one of them may free
    // it.
    EXPECT_EQ(Read32(info + guest::kInfoPalette), block);
    EXPECT_EQ(Read16(info + guest::kInfoPaletteCount), 5);
    // The alpha bytes, owned too.
    const uint32_t alpha_block = Read32(read + guest::kPngPaletteAlpha);
    ASSERT_EQ(blocks.count(alpha_block), 1u);
    EXPECT_EQ(BytesAt(alpha_block, 3), alpha);
    EXPECT_EQ(Read16(read + guest::kPngTransCount), 3);
    EXPECT_EQ(Read32(info + guest::kInfoAlpha), alpha_block);
    EXPECT_EQ(Read16(info + guest::kInfoTransCount), 3);
    // These two bits record that the palette and the alpha bytes belong to the read record.
    EXPECT_EQ(Read32(read + guest::kPngFlags), guest::kPngFlagOwnsPalette | guest::kPngFlagOwnsAlpha);

    // Clearing the record gives back everything the handlers took.
    CallCdecl(guest::png_read_record_clear, {read, info, 0});
    // The compressed-data buffer has gone too, and a block freed once for each record that points
    // at it would have failed in the fake free.
    EXPECT_TRUE(blocks.empty());
}

// Unlike palette alpha, a transparent colour is kept by value in both records: no heap block, a
// count of 1 and no ownership flag.
TEST_F(PngChunksTest, TransparentColoursAndSrgbAreStored) {
    // 16-bit colour with sRGB and a transparent colour.
    EXPECT_EQ(ReadChunks(Join({Ihdr(7, 3, 16, 2), Chunk("sRGB", {2}),
                               Chunk("tRNS", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})})),
              "");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Read8(read + guest::kPngChannels), 3);
    EXPECT_EQ(Read8(read + guest::kPngPixelBits), 48);
    // Seven pixels of 3 x 16 = 48 bits are 42 bytes, with nothing to round.
    EXPECT_EQ(Read32(read + guest::kPngRowBytes), 42u);
    // The gamma bit is set although the file has no gAMA chunk, because sRGB brings its own gamma
    // with it.
    EXPECT_EQ(Valid(), guest::kValidSrgb | guest::kValidGamma | guest::kValidTransparency);
    EXPECT_EQ(Read8(info + guest::kInfoIntent), 2);
    EXPECT_EQ(ReadF32(info + guest::kInfoGamma), static_cast<float>(kImageSrgbGamma));
    const uint32_t colour = read + guest::kPngTransColor;
    EXPECT_EQ(Read16(colour + guest::kColorRed), 0x1234);
    EXPECT_EQ(Read16(colour + guest::kColorGreen), 0x5678);
    EXPECT_EQ(Read16(colour + guest::kColorBlue), 0x9ABC);
    EXPECT_EQ(Read16(colour + guest::kColorGray), 0);
    // Compares the whole colour structure, so a member that the setter failed to copy would show.
    EXPECT_EQ(BytesAt(info + guest::kInfoTransColor, 10), BytesAt(colour, 10));
    EXPECT_EQ(Read16(read + guest::kPngTransCount), 1);
    EXPECT_EQ(Read16(info + guest::kInfoTransCount), 1);
    EXPECT_EQ(Read32(read + guest::kPngPaletteAlpha), 0u);
    EXPECT_EQ(Read32(info + guest::kInfoAlpha), 0u);
    EXPECT_EQ(Read32(read + guest::kPngFlags), 0u);

    // 2-bit grey with a transparent grey level; a gAMA that agrees with sRGB is taken.
    SetUp();
    EXPECT_EQ(ReadChunks(Join({Ihdr(13, 1, 2, 0), Chunk("sRGB", {0}), Chunk("gAMA", Be32(45455)),
                               Chunk("tRNS", {0x01, 0x02})})),
              "");
    EXPECT_TRUE(warnings.empty());
    // 13 pixels of 2 bits are 26 bits, and (26 + 7) >> 3 is 4.
    EXPECT_EQ(Read32(read + guest::kPngRowBytes), 4u);
    // The level is kept as the full 16-bit value from the chunk, even though a 2-bit sample cannot
    // reach it.
    EXPECT_EQ(Read16(read + guest::kPngTransColor + guest::kColorGray), 0x0102);
    EXPECT_EQ(Read16(read + guest::kPngTransColor + guest::kColorRed), 0);
    EXPECT_EQ(Read16(info + guest::kInfoTransColor + guest::kColorGray), 0x0102);
    // This is the chunk's own value, not the 0.43219 that sRGB put there first, so the later gAMA
    // did replace it.
    EXPECT_EQ(ReadF32(info + guest::kInfoGamma), static_cast<float>(0.45455));
}

// Each fault: the error it raises, or the warnings it gives and the valid bits that stay
// when the chunk is skipped (the loop then reads on to the image data).
TEST_F(PngChunksTest, FaultsRaiseOrWarnAndSkip) {
    const Bytes palette_image = Join({kPaletteImage, kPalette2});
    // Many rows come in pairs on either side of a limit: 0x10000 x 0x400 is 2^26 pixels and is
    // refused, 0x10000 x 0x3FF passes. For unknown chunks the case of the name's first letter
    // decides: "ABCD" is critical and raises, "abCD" is skipped without a word.
    const struct Case {
        const char* what;
        Bytes chunks;
        // Empty means that the loop must reach the image data.
        std::string error;
        // The complete list in order; it is compared for raising cases as well, so those must not
        // warn first.
        std::vector<std::string> warned;
        // Compared only when no error is expected. A gAMA refused beside sRGB still leaves the
        // gamma bit, since sRGB had already set it.
        uint32_t valid;
    } cases[] = {
        {"second IHDR", Join({kRgbImage, kRgbImage}), "Out of place IHDR", {}, 0},
        {"IHDR length", Chunk("IHDR", Pattern(12, 1)), "Invalid IHDR chunk", {}, 0},
        {"width 0", Ihdr(0, 4, 8, 2), "Invalid image size in IHDR", {}, 0},
        {"height 2^31", Ihdr(4, 0x80000000, 8, 2), "Invalid image size in IHDR", {}, 0},
        {"depth 3", Ihdr(4, 4, 3, 0), "Invalid bit depth in IHDR", {}, 0},
        {"depth 32", Ihdr(4, 4, 32, 0), "Invalid bit depth in IHDR", {}, 0},
        {"colour 5", Ihdr(4, 4, 8, 5), "Invalid color type in IHDR", {}, 0},
        {"colour 7", Ihdr(4, 4, 8, 7), "Invalid color type in IHDR", {}, 0},
        {"RGB 4-bit", Ihdr(4, 4, 4, 2), "Invalid color type/bit depth combination in IHDR", {}, 0},
        {"palette 16-bit", Ihdr(4, 4, 16, 3), "Invalid color type/bit depth combination in IHDR", {}, 0},
        {"grey alpha 2-bit", Ihdr(4, 4, 2, 4), "Invalid color type/bit depth combination in IHDR", {}, 0},
        {"interlace 2", Ihdr(4, 4, 8, 0, 2), "Unknown interlace method in IHDR", {}, 0},
        {"compression 1", Chunk("IHDR", IhdrBody(4, 4, 8, 0, 0, 1, 0)), "Unknown compression method in IHDR", {}, 0},
        {"filter 1", Chunk("IHDR", IhdrBody(4, 4, 8, 0, 0, 0, 1)), "Unknown filter method in IHDR", {}, 0},
        {"2^26 pixels", Ihdr(0x10000, 0x400, 1, 0), "Image too large in IHDR", {}, 0},
        {"2^26 wide", Ihdr(0x4000000, 1, 1, 0), "Image too large in IHDR", {}, 0},
        {"just under 2^26 pixels", Ihdr(0x10000, 0x3FF, 16, 6), "", {}, 0},
        {"just under 2^26 wide", Ihdr(0x3FFFFFF, 1, 16, 6), "", {}, 0},

        {"PLTE first", kPalette2, "Missing IHDR before PLTE", {}, 0},
        {"second PLTE", Join({palette_image, kPalette2}), "Duplicate PLTE chunk", {}, 0},
        {"PLTE of 7", Join({kPaletteImage, Chunk("PLTE", Pattern(7, 1))}), "Invalid palette chunk", {}, 0},
        {"PLTE of 0", Join({kPaletteImage, Chunk("PLTE", {})}), "Invalid palette chunk", {}, 0},
        {"PLTE of 257", Join({kPaletteImage, Chunk("PLTE", Pattern(771, 1))}), "Invalid palette chunk", {}, 0},
        {"PLTE of 256", Join({kPaletteImage, Chunk("PLTE", Pattern(768, 1))}), "", {}, guest::kValidPalette},
        {"suggested PLTE", Join({kRgbImage, kPalette2}), "", {}, guest::kValidPalette},
        {"suggested PLTE of 7", Join({kRgbImage, Chunk("PLTE", Pattern(7, 1))}), "", {"Invalid palette chunk"}, 0},
        {"suggested RGBA PLTE of 7", Join({kRgbaImage, Chunk("PLTE", Pattern(7, 1))}), "", {"Invalid palette chunk"},
         0},
        {"grey PLTE", Join({kGreyImage, kPalette2}), "", {"Ignoring PLTE chunk in grayscale PNG"}, 0},

        {"gAMA first", Chunk("gAMA", Be32(50000)), "Missing IHDR before gAMA", {}, 0},
        {"gAMA of 3", Join({kRgbImage, Chunk("gAMA", {0, 1, 2})}), "", {"Incorrect gAMA chunk length"}, 0},
        {"gAMA 0", Join({kRgbImage, Chunk("gAMA", Be32(0))}), "", {"Ignoring zero gAMA value"}, 0},
        {"second gAMA", Join({kRgbImage, Chunk("gAMA", Be32(50000)), Chunk("gAMA", Be32(60000))}), "",
         {"Duplicate gAMA chunk"}, guest::kValidGamma},
        {"gAMA after PLTE", Join({palette_image, Chunk("gAMA", Be32(50000))}), "", {"Out of place gAMA chunk"},
         guest::kValidPalette | guest::kValidGamma},
        {"gAMA against sRGB", Join({kRgbImage, Chunk("sRGB", {1}), Chunk("gAMA", Be32(50000))}), "",
         {"Ignoring incorrect gAMA value when sRGB is also present"}, guest::kValidSrgb | guest::kValidGamma},
        {"gAMA one below sRGB's", Join({kRgbImage, Chunk("sRGB", {1}), Chunk("gAMA", Be32(45454))}), "",
         {"Ignoring incorrect gAMA value when sRGB is also present"}, guest::kValidSrgb | guest::kValidGamma},

        {"sRGB first", Chunk("sRGB", {0}), "Missing IHDR before sRGB", {}, 0},
        {"sRGB of 2", Join({kRgbImage, Chunk("sRGB", {0, 0})}), "", {"Incorrect sRGB chunk length"}, 0},
        {"sRGB intent 4", Join({kRgbImage, Chunk("sRGB", {4})}), "", {"Unknown sRGB intent"}, 0},
        {"second sRGB", Join({kRgbImage, Chunk("sRGB", {3}), Chunk("sRGB", {1})}), "", {"Duplicate sRGB chunk"},
         guest::kValidSrgb | guest::kValidGamma},
        {"sRGB after PLTE", Join({palette_image, Chunk("sRGB", {0})}), "", {"Out of place sRGB chunk"},
         guest::kValidPalette | guest::kValidSrgb | guest::kValidGamma},

        {"tRNS first", Chunk("tRNS", {0}), "Missing IHDR before tRNS", {}, 0},
        {"tRNS before PLTE", Join({kPaletteImage, Chunk("tRNS", {0}), kPalette2}), "", {"Missing PLTE before tRNS"},
         guest::kValidPalette},
        {"tRNS past the palette", Join({palette_image, Chunk("tRNS", {1, 2, 3})}), "", {"Incorrect tRNS chunk length"},
         guest::kValidPalette},
        {"tRNS as long as the palette", Join({palette_image, Chunk("tRNS", {1, 2})}), "", {},
         guest::kValidPalette | guest::kValidTransparency},
        {"tRNS of 0", Join({palette_image, Chunk("tRNS", {})}), "", {"Incorrect tRNS chunk length"},
         guest::kValidPalette},
        {"RGB tRNS of 2", Join({kRgbImage, Chunk("tRNS", {1, 2})}), "", {"Incorrect tRNS chunk length"}, 0},
        {"grey tRNS of 6", Join({kGreyImage, Chunk("tRNS", Pattern(6, 1))}), "", {"Incorrect tRNS chunk length"}, 0},
        {"RGBA tRNS", Join({kRgbaImage, Chunk("tRNS", Pattern(6, 1))}), "",
         {"tRNS chunk not allowed with alpha channel"}, 0},
        {"grey-alpha tRNS", Join({kGreyAlphaImage, Chunk("tRNS", {1, 2})}), "",
         {"tRNS chunk not allowed with alpha channel"}, 0},
        {"second tRNS", Join({kGreyImage, Chunk("tRNS", {1, 2}), Chunk("tRNS", {3, 4})}), "", {"Duplicate tRNS chunk"},
         guest::kValidTransparency},

        {"IEND first", Chunk("IEND", {}), "No image in file", {}, 0},
        {"IEND before the image data", Join({kRgbImage, Chunk("IEND", {})}), "No image in file", {}, 0},
        {"unknown critical", Join({kRgbImage, Chunk("ABCD", {1, 2})}), "ABCD: unknown critical chunk", {}, 0},
        {"unknown critical, odd name", Join({kRgbImage, Chunk("\x1f" "bcd", {})}), "[1f]bcd: unknown critical chunk",
         {}, 0},
        {"unknown ancillary", Join({kRgbImage, Chunk("abCD", Pattern(9000, 3))}), "", {}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(ReadChunks(c.chunks), c.error) << c.what;
        EXPECT_EQ(warnings, c.warned) << c.what;
        // After a raise the info record may hold what earlier chunks stored, such as the first
        // palette in "second PLTE", so the 0 in those rows is not a claim about it.
        if (c.error.empty()) {
            EXPECT_EQ(Valid(), c.valid) << c.what;
        }
    }
}

// The chunk loop stops at the image data, so these handlers meet chunks after it only when
// called directly: ancillary ones and the palette are skipped with a warning, and the end
// chunk marks the image finished.
TEST_F(PngChunksTest, ChunksAfterTheImageDataAreSkipped) {
    const struct {
        // Guest address of the handler, called directly with the record state that the chunk loop
        // would have prepared.
        uint32_t handler;
        const char* name;
        Bytes body;
        std::string warned;
    } cases[] = {
        {0x1d0ec1, "PLTE", Pattern(6, 1), "Invalid PLTE after IDAT"},
        {0x1d1035, "gAMA", Be32(50000), "Invalid gAMA after IDAT"},
        {0x1d1140, "sRGB", {1}, "Invalid sRGB after IDAT"},
        {0x1d122f, "tRNS", {1, 2}, "Invalid tRNS after IDAT"},
        {0x1d0feb, "IEND", {}, ""},
        {0x1d0feb, "IEND", {7, 7}, "Incorrect IEND chunk length"},
    };
    for (const auto& c : cases) {
        SetUp();
        const Bytes chunk = Chunk(c.name, c.body);
        // Drops the length and the name, which the loop has read by the time a handler runs; the
        // body and the stored CRC are left for it.
        file.assign(chunk.begin() + 8, chunk.end());
        // Grey would also earn the PLTE handler's "Ignoring PLTE chunk in grayscale PNG". Only the
        // warning about the position is expected, so that test has to come first.
        Write8(read + guest::kPngColorType, 0);
        // Without the header bit the ancillary handlers and the palette's would raise "Missing
        // IHDR before ..." instead of warning.
        Write32(read + guest::kPngMode, guest::kPngModeHeader | guest::kPngModeImageData);
        for (int i = 0; i < 4; ++i) Write8(read + guest::kPngChunkName + i, c.name[i]);
        // The running CRC already covers the name when a handler starts; the handler continues it
        // over the body and compares it with the stored one.
        Write32(read + guest::kPngCrc, static_cast<uint32_t>(crc32(0, chunk.data() + 4, 4)));
        CallCdecl(c.handler, {read, info, static_cast<uint32_t>(c.body.size())});
        // A skipped chunk must still be consumed with its CRC, or the next read would start in the
        // middle of it.
        EXPECT_EQ(at, file.size()) << c.name;
        EXPECT_EQ(warnings, c.warned.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warned})
            << c.name;
        EXPECT_EQ(Valid(), 0u) << c.name;
        // The end chunk adds 0x18 to the starting 5, even when its length is wrong; every other
        // handler here leaves the mode as it was.
        EXPECT_EQ(Read32(read + guest::kPngMode), std::string(c.name) == "IEND" ? 0x1Du : 0x5u) << c.name;
    }
}

// A bad CRC by chunk kind and CRC flags: the error, the warning, or nothing; whether the
// chunk's data is used.
TEST_F(PngChunksTest, CrcMismatchFollowsTheFlags) {
    // In order: raise; warn and ignore the data; warn but use the data; use the data without a
    // word.
    enum Outcome { kError, kWarnDrop, kWarnUse, kUse };
    // As the rows show, 0x100 and 0x200 steer ancillary chunks and 0x400 and 0x800 critical ones.
    // For ancillary chunks 0x200 alone raises, 0x300 uses silently and 0x100 alone changes
    // nothing. For critical ones 0x400 warns and uses, and 0x800 uses silently with or without
    // 0x400.
    const struct {
        uint32_t flags;
        Outcome ancillary, critical;
    } cases[] = {
        {0x000, kWarnDrop, kError}, {0x100, kWarnDrop, kError}, {0x200, kError, kError},
        {0x300, kUse, kError},      {0x400, kWarnDrop, kWarnUse}, {0x800, kWarnDrop, kUse},
        {0xC00, kWarnDrop, kUse},   {0x500, kWarnDrop, kWarnUse}, {0xA00, kError, kUse},
        {0xF00, kUse, kUse},
    };
    for (const auto& c : cases) {
        for (bool critical : {false, true}) {
            SetUp();
            const Outcome expected = critical ? c.critical : c.ancillary;
            // The header for the critical kind, the gamma for the ancillary one.
            const Bytes chunks = critical ? Chunk("IHDR", IhdrBody(5, 6, 8, 2), true)
                                          : Join({kRgbImage, Chunk("gAMA", Be32(70000), true)});
            const std::string name = critical ? "IHDR" : "gAMA";
            EXPECT_EQ(ReadChunks(chunks, c.flags), expected == kError ? name + ": CRC error" : "")
                << name << " " << c.flags;
            // The warning has the same words as the error; only the callback that receives it
            // differs.
            const std::vector<std::string> warned =
                expected == kWarnDrop || expected == kWarnUse ? std::vector<std::string>{name + ": CRC error"}
                                                              : std::vector<std::string>{};
            EXPECT_EQ(warnings, warned) << name << " " << c.flags;
            // Ends the round for this kind, so the run with good CRCs below is made only for
            // combinations that do not raise.
            if (expected == kError) continue;
            // A stored width of 5 shows that the header was used despite its CRC. For the
            // ancillary kind the gamma bit tells used from dropped.
            if (critical)
                EXPECT_EQ(Read32(info + guest::kInfoWidth), 5u) << c.flags;
            else
                EXPECT_EQ(Valid(), expected == kUse ? guest::kValidGamma : 0u) << c.flags;

            // The same chunks with good CRCs pass under every flag.
            SetUp();
            const Bytes good = critical ? Chunk("IHDR", IhdrBody(5, 6, 8, 2))
                                        : Join({kRgbImage, Chunk("gAMA", Be32(70000))});
            EXPECT_EQ(ReadChunks(good, c.flags), "");
            EXPECT_TRUE(warnings.empty()) << c.flags;
        }
    }

    // A palette image's alpha bytes with a bad CRC are given back; a palette whose bad CRC
    // raises is freed with the record.
    SetUp();
    EXPECT_EQ(ReadChunks(Join({kPaletteImage, kPalette2, Chunk("tRNS", {1, 2}, true)})), "");
    EXPECT_EQ(warnings, std::vector<std::string>{"tRNS: CRC error"});
    EXPECT_EQ(Read32(read + guest::kPngPaletteAlpha), 0u);
    EXPECT_EQ(Read16(read + guest::kPngTransCount), 0);
    // Only the palette is still owned: the alpha flag must go together with the pointer and the
    // count, or a later clear would free the block again.
    EXPECT_EQ(Read32(read + guest::kPngFlags), guest::kPngFlagOwnsPalette);
    EXPECT_EQ(Valid(), guest::kValidPalette);
    SetUp();
    // The raise leaves the handler before it finishes, so the record must already know of any
    // palette block it took for the clear below to release it.
    EXPECT_EQ(ReadChunks(Join({kPaletteImage, Chunk("PLTE", Pattern(6, 1), true)})), "PLTE: CRC error");
    CallCdecl(guest::png_read_record_clear, {read, info, 0});
    EXPECT_TRUE(blocks.empty());
}

// png_chunk_finish reads what it skips through the compressed-data buffer, a buffer's size
// at a time, carrying it into the CRC, then reads the stored CRC.
TEST_F(PngChunksTest, FinishSkipsInBufferSizedPieces) {
    // The reads expected with an 8-byte buffer. Skipping 20 bytes takes 8, 8 and 4, then 4 more
    // for the stored CRC; skipping nothing reads the CRC alone.
    const struct {
        uint32_t skip;
        std::vector<uint32_t> reads;
    } cases[] = {{0, {4}}, {1, {1, 4}}, {8, {8, 4}}, {9, {8, 1, 4}}, {20, {8, 8, 4, 4}}, {24, {8, 8, 8, 4}}};
    for (const auto& c : cases) {
        for (bool bad : {false, true}) {
            SetUp();
            // Takes the place of the record from SetUp, whose 8192-byte buffer would swallow each
            // of these skips in one read.
            read = NewRecord(8);
            const uint32_t buffer = Read32(read + guest::kPngDataBuffer);
            const Bytes chunk = Chunk("abcd", Pattern(c.skip, 0x5A), bad);
            file.assign(chunk.begin() + 8, chunk.end());  // the body and the CRC
            at = 0;
            // Stored little-endian, so 0x61, the letter a, lands at the lowest address. The
            // lower-case first letter makes a bad CRC warn and return instead of raising.
            Write32(read + guest::kPngChunkName, 0x64636261);  // "abcd", ancillary
            Write32(read + guest::kPngCrc, static_cast<uint32_t>(crc32(0, chunk.data() + 4, 4)));
            // The return value is 1 for a CRC mismatch and 0 for a match.
            EXPECT_EQ(CallCdecl(guest::png_chunk_finish, {read, c.skip}), bad ? 1u : 0u) << c.skip;
            EXPECT_EQ(reads, c.reads) << c.skip;
            EXPECT_EQ(at, file.size());
            EXPECT_EQ(warnings, bad ? std::vector<std::string>{"abcd: CRC error"} : std::vector<std::string>{});
            if (c.skip != 0) {  // the last piece lies at the buffer's start; nothing past its end
                // Size of the final piece, from 1 to 8. For 20 it is 20 - 19 / 8 * 8 = 4, and for
                // 24 it is 24 - 23 / 8 * 8 = 8 rather than 0. A skip of 0 is kept out because the
                // unsigned subtraction would wrap.
                const uint32_t last = c.skip - (c.skip - 1) / 8 * 8;
                // The piece is still intact after the call, so the stored CRC was not read over
                // the start of the buffer.
                EXPECT_EQ(BytesAt(buffer, last), Bytes(file.begin() + (c.skip - last), file.begin() + c.skip));
            }
            // First byte behind the 8-byte buffer, still holding the heap's fill.
            EXPECT_EQ(Read8(buffer + 8), 0xA5);
        }
    }
}

// A record whose buffer has no size cannot skip anything: the skip would never end.
TEST_F(PngChunksTest, FinishWithoutABufferSizeIsFatal) {
    // Only the size is cleared; the buffer itself exists. With one byte left to skip, pieces of
    // zero bytes would never bring the count down. EXPECT_DEATH makes the call in a child process,
    // so the abort does not end the test run.
    Write32(read + guest::kPngDataBufferSize, 0);
    EXPECT_DEATH(CallCdecl(guest::png_chunk_finish, {read, 1}), "PNG chunk skipped through a buffer of no size");
}

}  // namespace

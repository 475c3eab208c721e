// The PNG decoder's row routines: unfiltering against the filter formulas of the PNG
// standard on random rows, widening and merging against a per-pixel reference over every
// pass and pixel size, the first pass's set-up, the pass sequence of small images, and
// whole images (Adam7 and plain, every bit depth) filtered and compressed here, decoded
// through the translated row reader over the host's zlib, with the end of the compressed
// stream exact, cut short, corrupt or followed by more data.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "guest/console/image_decoders/png/png_record.h"
#include "runtime/guest_memory.h"
#include "console/texture_swizzling/swizzle_fixture.h"

// Runs the guest row routines on records, rows and compressed streams laid out in guest memory,
// then compares what they leave with references computed on the host. The references share
// GetPixel and SetPixel, so packed samples are compared pixel by pixel. Image produces random
// pixels and their filtered bytes, FeedChunks wraps the compressed form in chunks, and the read
// callback hands those bytes out from a cursor in the fixture. Allocation, free, error, warning,
// prepare and chunk finish are replaced by host lambdas that record calls in that same fixture. A
// record must come from NewRecord before AttachStream and FeedChunks can fill in its stream and
// first chunk.
GUEST_EXTERN(0x1d0449, png_row_merge);
GUEST_EXTERN(0x1d065f, png_row_deinterlace);
GUEST_EXTERN(0x1d0928, png_row_unfilter);
GUEST_EXTERN(0x1d0aa3, png_rows_start);
GUEST_EXTERN(0x1d1430, png_row_advance);
GUEST_EXTERN(0x1cfedc, inflate_setup);

namespace {
using guest::Read32;
using swizzle_test::Compress;
using guest::Read8;
using guest::Write16;
using guest::Write32;
using guest::Write8;

// Adam7 as the PNG standard gives it.
constexpr uint32_t kStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kStep[7] = {8, 8, 4, 4, 2, 2, 1};
// Rows have their own start and step, separate from the column tables above: in each 8 by 8 tile
// pass 1 takes column 4 of row 0, while pass 2 takes columns 0 and 4 of row 4.
constexpr uint32_t kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
// One bit per column of a group of eight, leftmost column in the top bit. Pass 3 starts at column
// 2 and steps 4, so it owns columns 2 and 6: 0x20 | 0x02 = 0x22.
constexpr uint32_t kRowMask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};
// The columns a pass paints when each pixel is spread rightwards up to the next pixel of the
// passes so far. Pass 3 covers columns 2, 3, 6 and 7, which is 0x33; pass 1 covers 4 to 7, which
// is 0x0F.
constexpr uint32_t kDisplayMask[7] = {0xFF, 0x0F, 0xFF, 0x33, 0xFF, 0x55, 0xFF};

// Rounds (size - start) / step up. The comparison comes first because the subtraction is unsigned
// and would wrap. For pass 1 (start 4, step 8) width 5 gives (5 - 4 + 7) / 8 = 1 pixel, and width
// 4 gives none.
uint32_t Pixels(uint32_t size, uint32_t start, uint32_t step) { return size > start ? (size - start + step - 1) / step : 0; }
// Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) >> 3 = 3 bytes, the last
// one half padding.
uint32_t RowBytes(uint32_t width, uint32_t bits) { return (width * bits + 7) >> 3; }

// A pixel of a packed row as bytes (sub-byte samples as their value).
std::vector<uint8_t> GetPixel(const std::vector<uint8_t>& row, uint32_t x, uint32_t bits) {
    if (bits < 8) {
        // The leftmost pixel sits in the high bits. With 2-bit samples, pixel 1 needs a shift of 8
        // - 2 - 2 = 4 and pixel 3 a shift of 0.
        const uint32_t shift = 8 - bits - (x * bits) % 8;
        return {static_cast<uint8_t>((row[x * bits / 8] >> shift) & ((1u << bits) - 1))};
    }
    const uint32_t n = bits / 8;
    return {row.begin() + x * n, row.begin() + (x + 1) * n};
}
// Changes only the bits of pixel x, so neighbours and padding in the same byte survive; the merge
// and de-interlace references depend on that. A sub-byte value must already fit in its bits, as
// GetPixel returns it, because v[0] is shifted without a mask.
void SetPixel(std::vector<uint8_t>& row, uint32_t x, uint32_t bits, const std::vector<uint8_t>& v) {
    if (bits < 8) {
        const uint32_t shift = 8 - bits - (x * bits) % 8, mask = ((1u << bits) - 1) << shift;
        uint8_t& b = row[x * bits / 8];
        b = static_cast<uint8_t>((b & ~mask) | (v[0] << shift));
        return;
    }
    std::copy(v.begin(), v.end(), row.begin() + x * (bits / 8));
}

// The filter predictors of the PNG standard: a left, b above, c above-left.
uint8_t Predict(uint32_t filter, int a, int b, int c) {
    // The neighbours arrive as int so that sums keep their ninth bit: filter 3 with a = 200 and b
    // = 100 gives 150, where 8-bit addition would wrap to 44 and give 22.
    switch (filter) {
    case 1:
        return static_cast<uint8_t>(a);
    case 2:
        return static_cast<uint8_t>(b);
    case 3:
        return static_cast<uint8_t>((a + b) / 2);
    case 4: {
        // Picks the neighbour nearest to a + b - c, and ties go to a, then b, then c, an order the
        // encoder and decoder must share. For a = 10, b = 20, c = 12 the estimate is 18, the
        // distances are 8, 2 and 6, and b is chosen.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default:
        return 0;
    }
}
// Recon(x) = Filt(x) + predictor, over the row's bytes.
std::vector<uint8_t> Unfilter(std::vector<uint8_t> row, const std::vector<uint8_t>& prior, uint32_t n, uint32_t bpp,
                              uint32_t filter) {
    // Works in place from left to right, because the left neighbour must be the byte already
    // reconstructed. Bytes from n onwards stay as they were passed in, which lets a caller compare
    // beyond the row's end.
    for (uint32_t i = 0; i < n; ++i) {
        // The first bpp bytes have no pixel to their left, so both left-hand neighbours count as 0
        // there; the byte above is still used.
        const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + Predict(filter, a, prior[i], c));
    }
    return row;
}
// Filt(x) = Orig(x) - predictor.
std::vector<uint8_t> Filter(const std::vector<uint8_t>& raw, const std::vector<uint8_t>& prior, uint32_t bpp,
                            uint32_t filter) {
    // The result goes to a separate vector because the predictors need the original left
    // neighbour, not its filtered value. That makes this the exact inverse of Unfilter, modulo
    // 256.
    std::vector<uint8_t> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= bpp ? raw[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(raw[i] - Predict(filter, a, prior[i], c));
    }
    return out;
}

struct Raised {
    uint32_t record, message;
    std::string text;
    uint32_t esp, from;  // at the raise's entry: esp, and [esp], its return address
};

struct Format {
    uint8_t color, depth, channels;
    // Bits per pixel, computed in 32 bits: 16-bit RGBA gives 16 * 4 = 64.
    uint32_t Bits() const { return uint32_t{depth} * channels; }
};
// Every colour type and bit depth of the standard.
const Format kFormats[] = {{0, 1, 1}, {0, 2, 1}, {0, 4, 1}, {0, 8, 1}, {0, 16, 1}, {2, 8, 3},  {2, 16, 3}, {3, 1, 1},
                           {3, 2, 1}, {3, 4, 1}, {3, 8, 1}, {4, 8, 2}, {4, 16, 2}, {6, 8, 4}, {6, 16, 4}};

class PngRowsTest : public GuestFixture {
protected:
    static constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc, kRaise = 0x1cb562, kWarn = 0x1cb580,
                              kPrepare = 0x1cd44e, kChunkFinish = 0x1d0c3f;
    static constexpr uint32_t kPassStart = 0x1dcba0, kPassStep = 0x1dcbbc, kBadFilter = 0x1dcc2c, kIdat = 0x1dc604,
                              kRowMasks = 0x1dc5c4, kDisplayMasks = 0x1dc5e0;
    static constexpr uint32_t kGuard = 16;
    static constexpr uint8_t kGuardByte = 0x5A;

    // Freeing removes the entry but the address is never handed out again, since the heap pointer
    // only moves up. Guard checks therefore cover the blocks still live.
    std::map<uint32_t, uint32_t> blocks;  // live heap block -> size
    uint32_t heap = 0, heap_end = 0, scratch = 0;
    static constexpr uint32_t kScratch = 0x02800000;  // room for records and rows, up to kHeapEnd
    std::vector<std::pair<uint32_t, std::string>> warnings;
    std::vector<uint32_t> prepared;  // input available as png_transforms_prepare saw it
    int chunk_finishes = 0;
    std::vector<uint8_t> input;
    size_t input_at = 0;
    uint32_t read_callback = 0, version = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        heap = kHeapBase;
        heap_end = kScratch;
        scratch = kScratch;
        // The routines take the pass starts, steps and masks from guest memory, so the standard
        // values are laid down here and a test can replace the column tables before it calls a
        // routine.
        WriteAdam7Tables();
        for (uint32_t p = 0; p < 7; ++p) {
            WriteWords(kRowMasks + 4 * p, {kRowMask[p]});
            WriteWords(kDisplayMasks + 4 * p, {kDisplayMask[p]});
        }
        WriteText(kIdat, "IDAT");
        WriteText(kBadFilter, "filter?");
        version = AllocData(16);
        WriteText(version, "1.1.3");
        FakeMany({
            {kMalloc, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // Returns a null block when the request and its guard do not fit below the
                 // scratch area, the way a failed allocation looks to the guest.
                 if (a[0] > heap_end - heap - kGuard) return 0u;
                 const uint32_t block = GuardedBlock(a[0]);
                 for (uint32_t i = 0; i < a[0]; ++i) Write8(block + i, 0xA5);  // dirty, as a heap is
                 return block;
             })},
            {kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // An erase count other than 1 means the address was never allocated or has
                 // already been freed.
                 EXPECT_EQ(blocks.erase(a[0]), 1u);
                 return 0u;
             })},
            {kRaise, Cdecl(2, [this](GuestContext* ctx, const auto& a) -> uint32_t {
                 // At the routine's entry esp still points at the return address, so reading that
                 // word identifies the call that raised the error.
                 throw Raised{a[0], a[1], ReadText(a[1]), ctx->esp, Read32(ctx->esp)};
             })},
            {kWarn, Cdecl(2, [this](GuestContext*, const auto& a) {
                 warnings.emplace_back(a[1], ReadText(a[1]));
                 return 0u;
             })},
            {kPrepare, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // Takes the value at the time of the call, which shows whether the available
                 // input was cleared before the transforms were prepared and not merely by the
                 // end.
                 prepared.push_back(Read32(a[0] + guest::kPngAvailIn));
                 return 0u;
             })},
            {kChunkFinish, Cdecl(2, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(a[1], 0u);
                 ++chunk_finishes;
                 // The replaced routine does not read the checksum through the callback, so the
                 // cursor must skip those four bytes here. Otherwise the next chunk's length would
                 // be taken from them.
                 input_at += 4;  // the chunk's CRC
                 return 0u;
             })},
        });
        // Copies a[2] bytes to guest address a[1]. The checked access throws if the reader asks
        // for more than the chunks that were fed, so an overrun of the input cannot pass
        // unnoticed.
        read_callback = FakeAt(Cdecl(3, [this](GuestContext*, const auto& a) {
            for (uint32_t i = 0; i < a[2]; ++i) Write8(a[1] + i, input.at(input_at++));
            return 0u;
        }));
    }

    void WriteAdam7Tables() {
        for (uint32_t p = 0; p < 7; ++p) WriteWords(kPassStart + 4 * p, {kStart[p]});
        for (uint32_t p = 0; p < 7; ++p) WriteWords(kPassStep + 4 * p, {kStep[p]});
    }
    // Looks at the guard bytes after each live block. The assertion is fatal only to this helper:
    // the calling test is marked failed but carries on.
    void ExpectGuardsKept() {
        for (const auto& [block, size] : blocks)
            for (uint32_t i = 0; i < kGuard; ++i)
                ASSERT_EQ(Read8(block + size + i), kGuardByte) << "written past a block of " << size;
    }
    // A heap block with guard bytes after it, which ExpectGuardsKept checks.
    uint32_t GuardedBlock(uint32_t size) {
        const uint32_t block = heap;
        for (uint32_t i = 0; i < kGuard; ++i) Write8(block + size + i, kGuardByte);
        // Keeps blocks 16-byte aligned with the guard inside the rounded size: 37 bytes advance
        // the heap by (37 + 16 + 15) & ~15 = 64, which holds the 53 bytes in use.
        heap += (size + kGuard + 15) & ~15u;
        blocks[block] = size;
        return block;
    }
    // Zeroed room for a test's records and rows, beyond the fixture's small data area.
    uint32_t Scratch(uint32_t size) {
        const uint32_t a = scratch;
        scratch += (size + 15) & ~15u;
        EXPECT_LE(scratch, kHeapEnd);
        std::memset(GuestPtr(a), 0, size);
        return a;
    }
    void Put(uint32_t a, const std::vector<uint8_t>& v) { WriteBytes(a, v.data(), v.size()); }
    std::vector<uint8_t> Get(uint32_t a, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = Read8(a + i);
        return v;
    }
    static std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }

    // A read record for an image of the format, as the header chunk left it.
    uint32_t NewRecord(uint32_t width, uint32_t height, const Format& f, bool interlaced, uint32_t transforms) {
        // The record starts zeroed, so fields not written below, such as the pass, the row number
        // and the flags, begin at 0. Tests that need other values write them after this returns.
        const uint32_t r = Scratch(412);
        Write32(r + guest::kPngReadRoutine, read_callback);
        Write32(r + guest::kPngMode, guest::kPngModeHeader | guest::kPngModeImageData);
        Write32(r + guest::kPngTransforms, transforms);
        Write32(r + guest::kPngWidth, width);
        Write32(r + guest::kPngHeight, height);
        Write32(r + guest::kPngRowBytes, RowBytes(width, f.Bits()));
        Write8(r + guest::kPngInterlace, interlaced ? 1 : 0);
        Write8(r + guest::kPngColorType, f.color);
        Write8(r + guest::kPngBitDepth, f.depth);
        Write8(r + guest::kPngPixelBits, static_cast<uint8_t>(f.Bits()));
        Write8(r + guest::kPngChannels, f.channels);
        return r;
    }
    // The compressed-data buffer and the inflate stream, as creating the record left them.
    void AttachStream(uint32_t r, uint32_t buffer_size) {
        Write32(r + guest::kPngDataBuffer, GuardedBlock(buffer_size));
        Write32(r + guest::kPngDataBufferSize, buffer_size);
        ASSERT_EQ(CallCdecl(guest::inflate_setup, {r + guest::kPngStream, version, 56}), 0u);
    }
    // Image-data chunks with these bodies, then the end chunk. The first chunk's length and
    // name were read with the header chunks.
    void FeedChunks(uint32_t r, const std::vector<std::vector<uint8_t>>& bodies) {
        // Replaces all earlier input and rewinds the cursor. At least one body is required,
        // because the first one's size goes into the record below.
        input.clear();
        input_at = 0;
        auto chunk = [this](const char* name, const std::vector<uint8_t>& body) {
            const uint32_t n = static_cast<uint32_t>(body.size());
            // The length is written with its high byte first: 300 becomes 0, 0, 1, 44.
            for (int s = 24; s >= 0; s -= 8) input.push_back(static_cast<uint8_t>(n >> s));
            input.insert(input.end(), name, name + 4);
            input.insert(input.end(), body.begin(), body.end());
            input.insert(input.end(), {0xC1, 0xC2, 0xC3, 0xC4});
        };
        for (const auto& body : bodies) chunk("IDAT", body);
        // The end chunk has no body and takes 12 bytes. A decoder that stops just before the last
        // data chunk's checksum thus leaves 12 + 4 = 16 bytes unread, the figure the tests compare
        // with.
        chunk("IEND", {});
        // Steps over the first chunk's length and name, so that the next read starts in its body;
        // the length itself is handed over in the record.
        input_at = 8;
        Write32(r + guest::kPngChunkLeft, static_cast<uint32_t>(bodies[0].size()));
    }
    // Cuts data into image-data chunk bodies of random sizes, some of them empty.
    static std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& data, std::mt19937& rng) {
        std::vector<std::vector<uint8_t>> out;
        size_t at = 0;
        while (at < data.size()) {
            // One draw in five gives an empty body and does not advance, so zero-length chunks can
            // occur anywhere before the end, even several in a row. The other draws take 1 to 40
            // bytes, capped by what is left.
            const size_t n = rng() % 5 == 0 ? 0 : std::min<size_t>(data.size() - at, 1 + rng() % 40);
            out.emplace_back(data.begin() + at, data.begin() + at + n);
            at += n;
        }
        // Empty data still yields one body, since FeedChunks reads the size of the first.
        if (out.empty()) out.emplace_back();
        return out;
    }
};

// Image rows (packed, pad bits 0) and their encoding: Adam7 pass rows or plain rows, each
// with a random filter, inflated data as the decoder sees it.
struct Image {
    uint32_t width, height;
    Format format;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> filtered;

    // Draws every pixel at random and stores it with SetPixel into zeroed rows, which is what
    // keeps the pad bits 0. Sub-byte samples are masked to their width before they are stored. The
    // generator is the caller's, so a fixed seed reproduces the same images.
    Image(uint32_t w, uint32_t h, const Format& f, std::mt19937& rng) : width(w), height(h), format(f) {
        const uint32_t bits = f.Bits();
        for (uint32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> row(RowBytes(w, bits));
            for (uint32_t x = 0; x < w; ++x) {
                std::vector<uint8_t> v = bits < 8 ? std::vector<uint8_t>{static_cast<uint8_t>(rng() & ((1u << bits) - 1))}
                                                  : std::vector<uint8_t>(bits / 8);
                if (bits >= 8)
                    for (auto& b : v) b = static_cast<uint8_t>(rng() % 7 == 0 ? 0x40 : rng());  // some runs
                SetPixel(row, x, bits, v);
            }
            rows.push_back(row);
        }
    }
    // The pixels of a pass (0 to 6; 7 for the whole image) as rows.
    std::vector<std::vector<uint8_t>> PassRows(uint32_t pass) const {
        const uint32_t bits = format.Bits();
        const uint32_t x0 = pass < 7 ? kStart[pass] : 0, dx = pass < 7 ? kStep[pass] : 1;
        const uint32_t y0 = pass < 7 ? kRowStart[pass] : 0, dy = pass < 7 ? kRowStep[pass] : 1;
        const uint32_t pw = Pixels(width, x0, dx), ph = Pixels(height, y0, dy);
        std::vector<std::vector<uint8_t>> out;
        // A pass without columns has no rows in the stream, not even filter bytes, although its
        // row count may be above zero. At width 4, pass 1 starts at column 4 and is empty. A pass
        // without rows falls out of the loop below.
        if (pw == 0) return out;
        for (uint32_t j = 0; j < ph; ++j) {
            std::vector<uint8_t> row(RowBytes(pw, bits));
            // Pixel i of row j in the pass comes from column x0 + i * dx and row y0 + j * dy; in
            // pass 3, pixel 1 of row 1 is column 6 of row 4.
            for (uint32_t i = 0; i < pw; ++i) SetPixel(row, i, bits, GetPixel(rows[y0 + j * dy], x0 + i * dx, bits));
            out.push_back(row);
        }
        return out;
    }
    // Appends to the filtered bytes, so it is meant to run once per image. Each row becomes its
    // filter byte followed by the filtered data, pass after pass.
    void Encode(bool interlaced, std::mt19937& rng) {
        // Filters look back a whole pixel but at least one byte, so 1-, 2- and 4-bit formats use 1
        // and 16-bit RGB uses 6.
        const uint32_t bpp = std::max(1u, format.Bits() / 8);
        for (uint32_t pass = interlaced ? 0 : 7; pass < (interlaced ? 7 : 8); ++pass) {
            const auto pass_rows = PassRows(pass);
            // Every pass starts over with a row of zeros above its first row; the last row of the
            // previous pass has another width and must not be used.
            std::vector<uint8_t> prior(pass_rows.empty() ? 0 : pass_rows[0].size(), 0);
            for (const auto& raw : pass_rows) {
                const uint32_t filter = rng() % 5;
                filtered.push_back(static_cast<uint8_t>(filter));
                const auto f = Filter(raw, prior, bpp, filter);
                filtered.insert(filtered.end(), f.begin(), f.end());
                // The next row is predicted from the unfiltered row, because that is what the
                // decoder has once it has undone this one.
                prior = raw;
            }
        }
    }
};


TEST_F(PngRowsTest, UnfilterFollowsTheStandardsFormulasForEveryFilterAndPixelSize) {
    std::mt19937 rng(83);
    const uint32_t record = AllocData(412), info = AllocData(12), row = AllocData(600), prior = AllocData(600);
    for (uint32_t filter = 0; filter <= 4; ++filter) {
        // Pixel bits 0 (row bytes given apart) still step one byte.
        for (uint32_t bits : {0u, 1u, 2u, 4u, 8u, 16u, 24u, 32u, 40u, 48u, 56u, 64u}) {
            for (int trial = 0; trial < 12; ++trial) {
                // The first two trials pin the widths 0 and 1, and the others draw 1 to 60. The
                // widest row, 60 pixels of 64 bits, is 480 bytes and fits the 600-byte areas along
                // with its 8 extra bytes.
                const uint32_t width = trial == 0 ? 0 : trial == 1 ? 1 : 1 + rng() % 60;
                const uint32_t n = bits == 0 ? width : RowBytes(width, bits), bpp = std::max(1u, bits / 8);
                const auto filtered = Random(rng, n + 8), above = Random(rng, n + 8);
                Put(row, filtered);
                Put(prior, above);
                Write32(info + guest::kRowWidth, width);
                Write32(info + guest::kRowBytes, n);
                Write8(info + guest::kRowPixelBits, static_cast<uint8_t>(bits));
                CallCdecl(guest::png_row_unfilter, {record, info, row, prior, filter});
                // Comparing 8 bytes beyond the row shows that the routine stops at the row byte
                // count. The prior row is compared next, since it must only be read.
                ASSERT_EQ(Get(row, n + 8), Unfilter(filtered, above, n, bpp, filter))
                    << "filter " << filter << " bits " << bits << " width " << width;
                ASSERT_EQ(Get(prior, n + 8), above);
            }
        }
    }
    EXPECT_TRUE(warnings.empty());

    // An unknown filter number must leave the row as it is and give one warning per call, not
    // raise an error.
    const auto before = Get(row, 40);
    for (uint32_t filter : {5u, 0xFFu}) CallCdecl(guest::png_row_unfilter, {record, info, row, prior, filter});
    EXPECT_EQ(Get(row, 40), before);
    EXPECT_EQ(warnings, (std::vector<std::pair<uint32_t, std::string>>{{kBadFilter, "filter?"}, {kBadFilter, "filter?"}}));
}

TEST_F(PngRowsTest, DeinterlaceRepeatsEachPixelOverItsPassStep) {
    // Steps of the image's table, none the standard's, so a table compiled in shows.
    const uint32_t steps[7] = {5, 7, 3, 6, 2, 4, 9};
    for (uint32_t p = 0; p < 7; ++p) WriteWords(kPassStep + 4 * p, {steps[p]});
    std::mt19937 rng(7);
    const uint32_t info = AllocData(12), row = AllocData(4096);
    for (uint32_t pass = 0; pass <= 5; ++pass) {
        for (uint32_t bits : {1u, 2u, 4u, 8u, 16u, 24u, 32u, 48u, 64u}) {
            for (uint32_t width : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 13u, 17u}) {
                const auto before = Random(rng, 1200);
                Put(row, before);
                Write32(info + guest::kRowWidth, width);
                // A deliberately wrong byte count: the routine has to replace it with the size of
                // the widened row.
                Write32(info + guest::kRowBytes, 0xDEAD);
                Write8(info + guest::kRowPixelBits, static_cast<uint8_t>(bits));
                CallCdecl(guest::png_row_deinterlace, {info, row, pass, 0xFFFFFFFF});
                // The routine widens in place, so the reference reads its pixels from the
                // untouched copy. With width 2 in pass 1 (step 7 here), pixel 0 fills columns 0 to
                // 6 and pixel 1 columns 7 to 13. Everything else, including the pad bits of the
                // last byte, is expected to keep its old value.
                auto expected = before;
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t j = 0; j < steps[pass]; ++j)
                        SetPixel(expected, x * steps[pass] + j, bits, GetPixel(before, x, bits));
                ASSERT_EQ(Get(row, 1200), expected) << "pass " << pass << " bits " << bits << " width " << width;
                ASSERT_EQ(Read32(info + guest::kRowWidth), width * steps[pass]);
                ASSERT_EQ(Read32(info + guest::kRowBytes), RowBytes(width * steps[pass], bits));
            }
        }
    }
}

TEST_F(PngRowsTest, MergeCopiesTheMaskedColumnsOrTheWholeRow) {
    std::mt19937 rng(11);
    const uint32_t record = AllocData(412), buffer = AllocData(700), destination = AllocData(700);
    Write32(record + guest::kPngRowBuffer, buffer);
    std::vector<uint32_t> masks(std::begin(kRowMask), std::end(kRowMask));
    masks.insert(masks.end(), std::begin(kDisplayMask), std::end(kDisplayMask));
    // Edge masks: 0x00 must copy nothing, and 0x1FF selects every column without being equal to
    // 0xFF. With 1-bit pixels and width 3, 0xFF replaces the whole byte, whereas 0x1FF replaces
    // the top three bits and keeps the other five.
    masks.insert(masks.end(), {0x00, 0x01, 0x7E, 0x1FF});
    for (uint32_t bits : {1u, 2u, 4u, 8u, 16u, 24u, 32u, 48u, 64u}) {
        for (uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 17u, 33u}) {
            for (uint32_t mask : masks) {
                const auto source = Random(rng, 600), old = Random(rng, 600);
                Put(buffer, source);
                Put(destination, old);
                Write32(record + guest::kPngWidth, width);
                Write8(record + guest::kPngRowInfo + guest::kRowPixelBits, static_cast<uint8_t>(bits));
                CallCdecl(guest::png_row_merge, {record, destination, mask});
                auto expected = old;
                // The row buffer begins with the filter byte, so pixels start one byte in; the
                // destination has no such byte.
                const std::vector<uint8_t> pixels(source.begin() + 1, source.end());
                if (mask == 0xFF) {
                    std::copy_n(pixels.begin(), RowBytes(width, bits), expected.begin());
                } else {
                    // The mask repeats every eight columns, top bit first. Columns it leaves out
                    // must still show the old destination, which is how earlier passes survive a
                    // merge.
                    for (uint32_t x = 0; x < width; ++x)
                        if ((0x80u >> (x % 8)) & mask) SetPixel(expected, x, bits, GetPixel(pixels, x, bits));
                }
                ASSERT_EQ(Get(destination, 600), expected) << "bits " << bits << " width " << width << " mask " << mask;
            }
        }
    }
}

TEST_F(PngRowsTest, RowsStartSetsTheFirstPassAndTheRowBuffers) {
    // Columns of the image's tables, none the standard's, so tables compiled in show.
    const uint32_t starts[7] = {1, 3, 0, 2, 5, 1, 6}, steps[7] = {9, 8, 4, 5, 2, 3, 7};
    for (uint32_t p = 0; p < 7; ++p) WriteWords(kPassStart + 4 * p, {starts[p]}), WriteWords(kPassStep + 4 * p, {steps[p]});
    struct Case {
        uint32_t width, height;
        bool interlaced;
        uint32_t transforms, pass;
    };
    const Format rgb16{2, 16, 3};
    for (const Case& c : {Case{37, 21, false, 0, 0}, Case{37, 21, true, 0, 0}, Case{37, 21, true, 0, 3},
                          Case{37, 21, true, guest::PNG_XFORM_INTERLACE, 0}, Case{37, 21, true, guest::PNG_XFORM_INTERLACE, 5},
                          Case{1, 1, true, 0, 0}, Case{1, 1, false, 0, 0}}) {
        const uint32_t r = NewRecord(c.width, c.height, rgb16, c.interlaced, c.transforms);
        Write8(r + guest::kPngPass, static_cast<uint8_t>(c.pass));
        // Stale input left on purpose. The test wants it cleared before the transforms are
        // prepared, and wants the flags below kept, with only the rows-started bit added.
        Write32(r + guest::kPngAvailIn, 77);
        Write32(r + guest::kPngFlags, 0x80 | guest::kPngFlagStreamEnd);
        prepared.clear();
        CallCdecl(guest::png_rows_start, {r});
        EXPECT_EQ(prepared, std::vector<uint32_t>{0u});
        EXPECT_EQ(Read32(r + guest::kPngAvailIn), 0u);
        EXPECT_EQ(Read32(r + guest::kPngFlags), 0x80u | guest::kPngFlagStreamEnd | guest::kPngFlagRowsStarted);
        // The width is rounded up with the tables written above: 37 columns in pass 3 (start 2,
        // step 5) give (37 + 4 - 2) / 5 = 7. The step is added before the start is subtracted, so
        // the unsigned sum stays at or above zero for a width of 1.
        const uint32_t width = c.interlaced ? (c.width + steps[c.pass] - 1 - starts[c.pass]) / steps[c.pass] : c.width;
        // With de-interlacing on, each pass is walked over the full height. Without it the set-up
        // counts rows as for the first pass whatever pass the record holds: (21 + 7) / 8 = 3.
        const uint32_t rows = !c.interlaced || c.transforms ? c.height : (c.height + 7) / 8;
        EXPECT_EQ(Read32(r + guest::kPngPassRows), rows) << c.width << " " << c.interlaced << " " << c.pass;
        EXPECT_EQ(Read32(r + guest::kPngPassWidth), width);
        EXPECT_EQ(Read32(r + guest::kPngPassRowBytes), width * 6 + 1);
        const uint32_t previous = Read32(r + guest::kPngPreviousRow), buffer = Read32(r + guest::kPngRowBuffer);
        ASSERT_EQ(blocks.at(previous), c.width * 6 + 1);
        // The allocator hands out blocks filled with 0xA5, so zeros here prove that the routine
        // cleared the row itself. The first row's upward predictions rely on that.
        EXPECT_EQ(Get(previous, c.width * 6 + 1), std::vector<uint8_t>(c.width * 6 + 1, 0));
        // A pass row widened to whole 8-pixel groups, with its filter byte.
        EXPECT_GE(blocks.at(buffer), ((c.width + 7) & ~7u) * 6 + 1);
    }
}

// Every call of the row loop, as the advance leaves the record: pass, row number, pass
// width, pass row bytes, pass rows.
using Step = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

TEST_F(PngRowsTest, AdvanceWalksEveryPassOfSmallImages) {
    const Format gray4{0, 4, 1};
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 2u}, {3u, 5u}, {5u, 3u}, {8u, 8u}, {9u, 13u}, {1u, 9u}, {6u, 1u}}) {
        for (bool deinterlacing : {true, false}) {
            const uint32_t r = NewRecord(w, h, gray4, true, deinterlacing ? guest::PNG_XFORM_INTERLACE : 0);
            // With the end already marked, the last advance has no stream to finish, which is why
            // this test feeds no input and expects no chunk to be finished.
            Write32(r + guest::kPngFlags, guest::kPngFlagStreamEnd);  // the stream ended with the last row
            CallCdecl(guest::png_rows_start, {r});
            const uint32_t previous = Read32(r + guest::kPngPreviousRow), previous_size = RowBytes(w, 4) + 1;
            std::vector<Step> seen, expected;
            auto state = [&] {
                return Step{Read8(r + guest::kPngPass), Read32(r + guest::kPngRowNumber), Read32(r + guest::kPngPassWidth),
                            Read32(r + guest::kPngPassRowBytes), Read32(r + guest::kPngPassRows)};
            };
            for (uint32_t p = 0; p < 7; ++p) {
                const uint32_t pw = Pixels(w, kStart[p], kStep[p]), rows = deinterlacing ? h : Pixels(h, kRowStart[p], kRowStep[p]);
                // De-interlacing visits all rows of all seven passes, even those without pixels,
                // whose row is then only the filter byte. Reading by pass must jump over a pass
                // that lacks columns or rows.
                if (!deinterlacing && (pw == 0 || rows == 0)) continue;
                for (uint32_t y = 0; y < rows; ++y) expected.emplace_back(p, y, pw, RowBytes(pw, 4) + 1, rows);
            }
            for (int calls = 0; (Read32(r + guest::kPngMode) & guest::kPngModeImageDone) == 0; ++calls) {
                // The cap turns a pass that never ends into a failure instead of a hang. The
                // longest walk here is 7 passes of 13 rows, 91 calls.
                ASSERT_LT(calls, 200);
                seen.push_back(state());
                const uint32_t pass = Read8(r + guest::kPngPass);
                // Marks the previous row so that a clear can be seen. It must be zeroed when the
                // pass number changes, the final step to 7 included, and left alone between rows
                // of one pass, where it holds data the next row needs.
                Put(previous, std::vector<uint8_t>(previous_size, 0x77));
                CallCdecl(guest::png_row_advance, {r});
                const bool next_pass = Read8(r + guest::kPngPass) != pass;
                ASSERT_EQ(Get(previous, previous_size), std::vector<uint8_t>(previous_size, next_pass ? 0 : 0x77));
            }
            EXPECT_EQ(seen, expected) << w << "x" << h << (deinterlacing ? " de-interlacing" : " by pass");
            EXPECT_EQ(Read8(r + guest::kPngPass), 7);
            EXPECT_EQ(Read32(r + guest::kPngRowNumber), 0u);
            EXPECT_EQ(chunk_finishes, 0);
        }
    }
}

TEST_F(PngRowsTest, AdvanceEndsAPlainImageAfterItsRows) {
    const uint32_t r = NewRecord(4, 3, {0, 8, 1}, false, 0);
    Write32(r + guest::kPngFlags, guest::kPngFlagStreamEnd);
    CallCdecl(guest::png_rows_start, {r});
    for (uint32_t y = 1; y < 3; ++y) {
        CallCdecl(guest::png_row_advance, {r});
        EXPECT_EQ(Read32(r + guest::kPngRowNumber), y);
        EXPECT_EQ(Read32(r + guest::kPngMode) & guest::kPngModeImageDone, 0u);
    }
    // The third advance ends the image: the row number returns to 0, the pass stays 0 because
    // there is no Adam7, and the done bit joins the mode bits already set.
    CallCdecl(guest::png_row_advance, {r});
    EXPECT_EQ(Read32(r + guest::kPngRowNumber), 0u);
    EXPECT_EQ(Read8(r + guest::kPngPass), 0);
    EXPECT_EQ(Read32(r + guest::kPngMode), guest::kPngModeHeader | guest::kPngModeImageData | guest::kPngModeImageDone);
}

// Whole images: every format, Adam7 and plain, sizes with empty passes, read the way the
// loader reads them (every pass row of the whole image, de-interlaced by the decoder),
// into rows and display rows, through the translated row reader and the host's zlib.
TEST_F(PngRowsTest, WholeImagesDecodeToTheirPixels) {
    std::mt19937 rng(1583);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {9, 7}, {17, 10}, {33, 2}};
    for (const Format& f : kFormats) {
        for (auto [w, h] : sizes) {
            for (bool interlaced : {false, true}) {
                Image image(w, h, f, rng);
                image.Encode(interlaced, rng);
                const uint32_t r = NewRecord(w, h, f, interlaced, interlaced ? guest::PNG_XFORM_INTERLACE : 0);
                // Buffers of 1 to 64 bytes make refills fall at arbitrary points in the stream.
                // Together with the random chunk sizes and compression levels 0 to 9, this
                // exercises many different boundaries.
                AttachStream(r, 1 + rng() % 64);
                FeedChunks(r, Split(Compress(image.filtered, static_cast<int>(rng() % 10)), rng));
                const uint32_t row_bytes = RowBytes(w, f.Bits());
                std::vector<uint32_t> rows, displays;
                for (uint32_t y = 0; y < h; ++y) rows.push_back(Scratch(row_bytes + 8)), displays.push_back(Scratch(row_bytes + 8));
                const uint32_t passes = interlaced ? 7 : 1;
                // call / h is the pass and call % h the row, so every pass of a row gets the same
                // two destinations. The rows must persist between calls, since each pass adds only
                // its own pixels.
                for (uint32_t call = 0; call < passes * h; ++call)
                    CallCdecl(guest::png_decode_row, {r, rows[call % h], displays[call % h]});
                for (uint32_t y = 0; y < h; ++y) {
                    const auto row = Get(rows[y], row_bytes), display = Get(displays[y], row_bytes);
                    // Pixels are compared instead of bytes, so pad bits at the end of a row do not
                    // count. After the last pass the display row must equal the normal one,
                    // whatever coarse pixels the earlier passes painted in it.
                    for (uint32_t x = 0; x < w; ++x) {
                        ASSERT_EQ(GetPixel(row, x, f.Bits()), GetPixel(image.rows[y], x, f.Bits()))
                            << "format " << int{f.color} << "/" << int{f.depth} << " " << w << "x" << h << " interlaced "
                            << interlaced << " at " << x << "," << y;
                        ASSERT_EQ(GetPixel(display, x, f.Bits()), GetPixel(image.rows[y], x, f.Bits()));
                    }
                }
                EXPECT_EQ(Read32(r + guest::kPngMode) & guest::kPngModeImageDone, guest::kPngModeImageDone);
                EXPECT_EQ(Read32(r + guest::kPngFlags) & guest::kPngFlagStreamEnd, guest::kPngFlagStreamEnd);
                EXPECT_EQ(input_at, input.size() - 16) << "stops before the last chunk's CRC";
                ExpectGuardsKept();
            }
        }
    }
    EXPECT_TRUE(warnings.empty());
}

// Without the decoder's de-interlacing the client reads the passes that have pixels, one
// pass row per call.
TEST_F(PngRowsTest, PassRowsComeOnePerCallWithoutDeinterlacing) {
    std::mt19937 rng(2083);
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 2u}, {3u, 5u}, {6u, 1u}, {11u, 9u}}) {
        for (const Format& f : {Format{0, 2, 1}, Format{2, 16, 3}}) {
            Image image(w, h, f, rng);
            image.Encode(true, rng);
            const uint32_t r = NewRecord(w, h, f, true, 0);
            AttachStream(r, 16);
            FeedChunks(r, Split(Compress(image.filtered, 6), rng));
            const uint32_t row = Scratch(RowBytes(w, f.Bits()) + 8);
            for (uint32_t p = 0; p < 7; ++p) {
                // An empty pass yields no rows here and so no call. The pass check inside then
                // demands that the decoder has already moved on to the next pass with pixels.
                for (const auto& expected : image.PassRows(p)) {
                    ASSERT_EQ(Read8(r + guest::kPngPass), p);
                    CallCdecl(guest::png_decode_row, {r, row, 0});
                    const auto got = Get(row, RowBytes(w, f.Bits()));
                    // A pass row is packed from the left, so only its own pixels are compared. For
                    // width 11 in pass 1 that is (11 - 4 + 7) / 8 = 1 pixel.
                    for (uint32_t x = 0; x < Pixels(w, kStart[p], kStep[p]); ++x)
                        ASSERT_EQ(GetPixel(got, x, f.Bits()), GetPixel(expected, x, f.Bits())) << w << "x" << h << " pass " << p;
                }
            }
            EXPECT_EQ(Read32(r + guest::kPngMode) & guest::kPngModeImageDone, guest::kPngModeImageDone) << w << "x" << h;
            ExpectGuardsKept();
        }
    }
}

// Transformations that widen pixels, on Adam7 rows widened by the de-interlacing: the row
// buffer holds the widest row.
TEST_F(PngRowsTest, TransformedRowsStayInsideTheRowBuffer) {
    struct Case {
        Format format;
        uint32_t transforms;
        bool transparency;
        uint32_t bits;  // of the transformed pixel
    };
    const uint32_t expand = guest::PNG_XFORM_EXPAND, pack = guest::PNG_XFORM_PACK, filler = guest::PNG_XFORM_FILLER;
    const Case cases[] = {{{3, 1, 1}, expand, true, 32},           {{3, 4, 1}, expand, false, 24},
                          {{0, 2, 1}, pack, false, 8},             {{0, 1, 1}, expand | pack, true, 16},
                          {{0, 16, 1}, expand, true, 32},          {{0, 8, 1}, filler, false, 16},
                          {{2, 8, 3}, filler, false, 32},          {{2, 16, 3}, expand, true, 64},
                          {{2, 16, 3}, filler, false, 64},         {{3, 2, 1}, expand | pack | filler, false, 32},
                          {{0, 4, 1}, expand, false, 8},           {{2, 8, 3}, pack, false, 24}};
    std::mt19937 rng(3);
    const uint32_t palette = AllocData(768), alpha = AllocData(256);
    Put(palette, Random(rng, 768));
    Put(alpha, Random(rng, 256));
    for (const Case& c : cases) {
        // Most of these widths are not multiples of 8, so a widened pass row overshoots the image:
        // at width 9 the first pass has 2 pixels, which spread over 16 columns. At 64 bits each
        // that is 128 bytes, against 72 for the image's own row.
        for (uint32_t w : {1u, 5u, 9u, 13u, 16u}) {
            const uint32_t h = 3;
            Image image(w, h, c.format, rng);
            image.Encode(true, rng);
            const uint32_t r = NewRecord(w, h, c.format, true, c.transforms | guest::PNG_XFORM_INTERLACE);
            Write32(r + guest::kPngPalette, palette);
            Write16(r + guest::kPngPaletteCount, 256);
            Write32(r + guest::kPngPaletteAlpha, c.transparency ? alpha : 0);  // as a transparency chunk leaves it
            // For palette images this is the number of entries with an alpha byte. For grey and
            // RGB it only has to be non-zero to bring in the alpha channel, and the transparent
            // colour itself stays at the record's zeros.
            Write16(r + guest::kPngTransCount, c.transparency ? 5 : 0);
            Write32(r + guest::kPngFlags, guest::kPngFlagFillerAfter);
            AttachStream(r, 32);
            FeedChunks(r, Split(Compress(image.filtered, 6), rng));
            // Eight bytes per pixel cover the widest result among the cases, 64 bits.
            const uint32_t row = Scratch(w * 8 + 16);
            for (uint32_t call = 0; call < 7 * h; ++call) CallCdecl(guest::png_decode_row, {r, row, 0});
            EXPECT_EQ(Read8(r + guest::kPngRowInfo + guest::kRowPixelBits), c.bits) << int{c.format.color};
            EXPECT_EQ(Read32(r + guest::kPngMode) & guest::kPngModeImageDone, guest::kPngModeImageDone);
            // The guard bytes behind the row buffer are the point of this test: a transform that
            // widened the row beyond its allocation would have changed them.
            ExpectGuardsKept();
        }
    }
}

// Keeps one plain 5 by 3 grey image as 18 filtered bytes, three rows of a filter byte and five
// samples, so that each test can compress it and disturb the end of the stream in its own way.
// SetUp leaves the record ready to decode once, and a test that decodes again must reset its
// state.
class PngStreamEndTest : public PngRowsTest {
protected:
    // A 5x3 gray image whose stream ends after the rows' data as `tail` says: the image's
    // own stream, its last `cut` bytes in a chunk of their own followed by `extra` bytes.
    uint32_t record = 0;
    std::vector<uint8_t> stream, data;
    void SetUp() override {
        PngRowsTest::SetUp();
        std::mt19937 rng(5);
        Image image(5, 3, {0, 8, 1}, rng);
        image.Encode(false, rng);
        data = image.filtered;
        record = NewRecord(5, 3, {0, 8, 1}, false, 0);
        AttachStream(record, 8);
    }
    // Passes no destination rows, since these tests look at how the stream ends and not at pixels.
    // The third call also runs the end-of-image handling, so errors about the end surface from it.
    void Decode() {
        for (int y = 0; y < 3; ++y) CallCdecl(guest::png_decode_row, {record, 0, 0});
    }
    std::vector<std::vector<uint8_t>> TailApart(const std::vector<uint8_t>& packed, size_t cut,
                                                const std::vector<uint8_t>& extra) {
        std::vector<uint8_t> head(packed.begin(), packed.end() - cut), tail(packed.end() - cut, packed.end());
        tail.insert(tail.end(), extra.begin(), extra.end());
        // The empty body in the middle makes the reader pass over a zero-length chunk before it
        // finds the rest of the stream.
        return {head, {}, tail};
    }
};

TEST_F(PngStreamEndTest, TheStreamsEndInLaterChunksFinishesTheImage) {
    // The last four bytes of a zlib stream are its Adler-32 checksum. All pixels are therefore
    // available from the first chunk, and only the end of the stream has to be fetched from later
    // ones.
    FeedChunks(record, TailApart(Compress(data, 9), 4, {}));
    Decode();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Read32(record + guest::kPngMode) & guest::kPngModeImageDone, guest::kPngModeImageDone);
    EXPECT_EQ(Read32(record + guest::kPngFlags) & guest::kPngFlagStreamEnd, guest::kPngFlagStreamEnd);
    EXPECT_EQ(Read32(record + guest::kPngAvailOut), 0u);
    EXPECT_EQ(input_at, input.size() - 16);
    // The first chunk and the empty one are finished on the way to the tail. The tail's own
    // checksum is left unread, which is the position the line above confirms.
    EXPECT_EQ(chunk_finishes, 2);
}

TEST_F(PngStreamEndTest, MissingDataIsAnError) {
    const auto packed = Compress(data, 9);
    // Only three checksum bytes are dropped, so every row can still be decoded. The error must
    // come from looking for the end and meeting the end chunk instead of more image data.
    FeedChunks(record, {std::vector<uint8_t>(packed.begin(), packed.end() - 3)});
    try {
        Decode();
        FAIL() << "no error";
    } catch (const Raised& e) {
        EXPECT_EQ(e.record, record);
        EXPECT_EQ(e.text, "Not enough image data");
    }
}

// Each kind of surplus is an error of its own test: more output than the image, with the
// stream's end still to come (raised from 0x1d1606) or reached in the same step (0x1d15c0,
// as are the others); input left in the buffer after the end; chunk bytes left unread.
TEST_F(PngStreamEndTest, DataBeyondTheImageIsAnError) {
    auto longer = data;
    longer.push_back(1);  // one byte: exactly what the one-byte output can take
    // The buffer size selects which surplus is met. With four checksum bytes and 3 extra, an
    // 8-byte buffer takes all 7, so 3 remain in it after the end. With 5 extra, a 4-byte buffer
    // takes just the checksum and the 5 stay in the chunk. At 4096 a whole chunk fits in one fill.
    struct Case {
        const char* what;
        bool surplus_output;
        size_t cut;  // the stream's last bytes in a chunk of their own (0: one chunk)
        uint32_t extra, buffer, from;
    } cases[] = {
        {"output, end in a later chunk", true, 4, 0, 4096, 0x1d1606},
        {"output, end in the same step", true, 0, 0, 4096, 0x1d15c0},
        {"input after the end", false, 4, 3, 8, 0x1d15c0},
        {"chunk bytes after the end", false, 4, 5, 4, 0x1d15c0},
    };
    for (const Case& c : cases) {
        // The same record serves all cases, so its flags, mode and row number go back to the
        // start. Clearing the flags also clears the rows-started bit left by the case before, and
        // AttachStream then provides a new buffer and stream.
        Write32(record + guest::kPngFlags, 0);
        Write32(record + guest::kPngMode, guest::kPngModeImageData);
        Write32(record + guest::kPngRowNumber, 0);
        AttachStream(record, c.buffer);
        const auto packed = Compress(c.surplus_output ? longer : data, 1);
        if (c.cut == 0)
            FeedChunks(record, {packed});
        else
            FeedChunks(record, TailApart(packed, c.cut, std::vector<uint8_t>(c.extra, 9)));
        Raised raised{};
        try {
            Decode();
            ADD_FAILURE() << c.what << ": no error";
            continue;
        } catch (const Raised& e) {
            // Copied out of the handler so that the stack checks below can run after it; a case
            // that raised nothing has already been reported and skipped.
            raised = e;
        }
        EXPECT_EQ(raised.record, record) << c.what;
        EXPECT_EQ(raised.text, "Extra compressed data") << c.what;
        EXPECT_EQ(raised.from, c.from) << c.what;
        EXPECT_TRUE(warnings.empty());
        // The end flag must still be clear, so the raise has to happen before the stream is marked
        // as ended.
        EXPECT_EQ(Read32(record + guest::kPngFlags) & guest::kPngFlagStreamEnd, 0u);
        ExpectGuardsKept();
        if (!c.surplus_output) continue;
        // The surplus byte lands in the row advance's own frame, below its return address
        // (png_decode_row's, 0x1cbbd1).
        uint32_t return_slot = raised.esp;
        while (Read32(return_slot) != 0x1cbbd1u && return_slot < raised.esp + 256) return_slot += 4;
        ASSERT_EQ(Read32(return_slot), 0x1cbbd1u) << c.what << ": the row advance's return address was overwritten";
        // The output pointer stands one past the last byte written, so the surplus byte is just
        // before it. It should lie strictly between the raise's stack pointer and the return
        // address, and hold the 1 appended to the data.
        const uint32_t surplus = Read32(record + guest::kPngNextOut) - 1;
        EXPECT_GT(surplus, raised.esp);
        EXPECT_LT(surplus, return_slot);
        EXPECT_EQ(Read8(surplus), 1);
    }
}

TEST_F(PngStreamEndTest, ACorruptEndIsAnErrorWithTheStreamsMessageWhenItHasOne) {
    auto packed = Compress(data, 9);
    packed.back() ^= 1;  // the Adler-32 check fails
    // The first round uses the record as SetUp left it, with no message, and expects the general
    // text. The second sets a message and must reset the flags, the row number and the stream,
    // because the first round stopped in the middle of the image's end.
    for (uint32_t message : {0u, 0x1dc999u}) {
        if (message != 0) {
            WriteText(message, "stream says");
            Write32(record + guest::kPngFlags, 0);
            Write32(record + guest::kPngRowNumber, 0);
            AttachStream(record, 8);
        }
        FeedChunks(record, TailApart(packed, 4, {}));
        // Written after the stream is set up and before decoding, so it is what the decoder finds
        // when inflation fails on the checksum.
        Write32(record + guest::kPngStreamMessage, message);
        try {
            Decode();
            FAIL() << "no error";
        } catch (const Raised& e) {
            EXPECT_EQ(e.text, message != 0 ? "stream says" : "Decompression error");
            if (message != 0) {
                // The raise must pass on the stream's own pointer, not a copy. The general message
                // is compared by its text alone.
                EXPECT_EQ(e.message, message);
            }
        }
    }
}

}  // namespace

// The JPEG decoder's lower layer over the host's libjpeg, through the translated JPEG
// loader: files made by ImageMagick (grey, colour, progressive, cut short) and by libjpeg
// (restart markers, which ImageMagick cannot write) decode exactly as libjpeg's default
// decode does; a host error comes back as the loader's failure; every heap block the
// memory manager took is back when the loader returns.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "guest/console/image_decoders/jpeg/jpeg_host_decoder.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kDecode = 0x1c56ab, kMalloc = 0x1906d0, kFree = 0x18fffc, kNew = 0x11000;
constexpr uint32_t kMessageTable = 0x1db230, kMmxFlag = 0x2bf8d4;
constexpr uint32_t kFail = 0x80004005;
// The heap's blocks, reused by every load once the last one gave back all it took.
constexpr uint32_t kMallocBase = 0x03000000, kMallocEnd = 0x03D00000;

Bytes Run(const std::string& command) {
    Bytes out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.insert(out.end(), buffer, buffer + n);
    ::pclose(p);
    return out;
}
Bytes Magick(const std::string& options) {
    return Run("convert -size 37x21 -seed 7 plasma: " + options + " jpg:- 2>/dev/null");
}

// libjpeg's default decode: rows of 1 or 3 samples per pixel.
struct Reference {
    uint32_t width = 0, height = 0, components = 0;
    Bytes samples;
};
struct ReferenceError {
    jpeg_error_mgr e;
    std::jmp_buf jump;
};
void ReferenceExit(j_common_ptr c) { std::longjmp(reinterpret_cast<ReferenceError*>(c->err)->jump, 1); }
void ReferenceQuiet(j_common_ptr) {}
bool Decode(const Bytes& file, Reference& r) {
    jpeg_decompress_struct d{};
    ReferenceError err{};
    d.err = jpeg_std_error(&err.e);
    err.e.error_exit = ReferenceExit;
    err.e.output_message = ReferenceQuiet;
    jpeg_create_decompress(&d);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    r.width = d.output_width;
    r.height = d.output_height;
    r.components = static_cast<uint32_t>(d.output_components);
    r.samples.resize(size_t{r.width} * r.height * r.components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = r.samples.data() + size_t{d.output_scanline} * r.width * r.components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// A colour file with a restart marker after every MCU, from libjpeg's compressor.
Bytes RestartFile() {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 29;
    c.image_height = 19;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.restart_interval = 1;
    jpeg_start_compress(&c, TRUE);
    Bytes row(29 * 3);
    while (c.next_scanline < c.image_height) {
        for (uint32_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37 + c.next_scanline * 11);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

// The file without its quantisation tables: the markers still parse, the host decoder fails.
Bytes WithoutQuantTables(const Bytes& file) {
    Bytes out(file.begin(), file.begin() + 2);
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] != 0xDA) {
        const size_t length = size_t{file[i + 2]} << 8 | file[i + 3];
        if (file[i + 1] != 0xDB) out.insert(out.end(), file.begin() + i, file.begin() + i + 2 + length);
        i += 2 + length;
    }
    out.insert(out.end(), file.begin() + i, file.end());
    return out;
}

class JpegDecoderTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        const uint32_t text = AllocData(32);
        WriteText(text, "message %d %d");
        for (uint32_t c = 0; c < 120; ++c) Write32(kMessageTable + 4 * c, text);
        guest::Write8(kMmxFlag, 1);
        Fake(kMalloc, Cdecl(1, [this](GuestContext*, const auto& a) {
                 if (heap_full || a[0] > kMallocEnd - malloc_cursor) return 0u;
                 const uint32_t block = malloc_cursor;
                 malloc_cursor += (a[0] + 15) & ~15u;
                 for (uint32_t i = 0; i < a[0]; ++i) guest::Write8(block + i, 0xEE);
                 live.insert(block);
                 return block;
             }));
        Fake(kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(live.erase(a[0]), 1u) << "freed twice or never taken";
                 return 0u;
             }));
        // The pixels: from the same blocks, kept by the image (no room gives 0).
        Fake(kNew, Cdecl(1, [this](GuestContext*, const auto& a) {
                 if (a[0] > kMallocEnd - malloc_cursor) return 0u;
                 const uint32_t block = malloc_cursor;
                 malloc_cursor += (a[0] + 15) & ~15u;
                 return block;
             }));
        image = AllocData(48);
    }
    static void Write32(uint32_t a, uint32_t v) { guest::Write32(a, v); }
    uint32_t Load(const Bytes& file) {
        if (live.empty()) malloc_cursor = kMallocBase;
        if (file_area == 0) file_area = AllocData(kFileArea);
        EXPECT_LE(file.size(), kFileArea);
        WriteBytes(file_area, file.data(), file.size());
        return CallThiscall(kDecode, image, {file_area, static_cast<uint32_t>(file.size())});
    }
    // The loaded image against libjpeg's decode of the same file, sample for sample.
    void ExpectSameAsLibjpeg(const Bytes& file, uint32_t components) {
        ASSERT_FALSE(file.empty());
        Reference r;
        ASSERT_TRUE(Decode(file, r));
        ASSERT_EQ(r.components, components);
        ASSERT_EQ(Load(file), 0u);
        const auto words = ReadWords(image, 6);
        EXPECT_EQ(words[0], components == 1 ? 0u : 7u);
        EXPECT_EQ(words[5], r.width);
        EXPECT_EQ(ReadWords(image + 24, 1)[0], r.height);
        const uint32_t pixels = words[1], pitch = words[2];
        uint32_t differ = 0;
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x) {
                const uint8_t* s = &r.samples[(size_t{y} * r.width + x) * components];
                const uint32_t expected = components == 1 ? s[0] : uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
                const uint32_t got = components == 1 ? guest::Read8(pixels + pitch * y + x)
                                                     : guest::Read32(pixels + pitch * y + 4 * x);
                differ += got != expected;
            }
        EXPECT_EQ(differ, 0u);
        EXPECT_TRUE(live.empty()) << live.size() << " heap blocks left";
    }

    static constexpr uint32_t kFileArea = 0x10000;
    uint32_t image = 0, file_area = 0, malloc_cursor = kMallocBase;
    std::set<uint32_t> live;
    bool heap_full = false;
};

TEST_F(JpegDecoderTest, FilesDecodeAsLibjpegDecodesThem) {
    const Bytes colour = Magick("-quality 90");
    const struct {
        const char* name;
        Bytes file;
        uint32_t components;
    } cases[] = {
        {"grey", Magick("-colorspace Gray -quality 80"), 1},
        {"colour 4:2:0", Magick("-sampling-factor 2x2 -quality 75"), 3},
        {"colour 4:4:4", colour, 3},
        {"progressive", Magick("-interlace Plane -sampling-factor 2x1 -quality 85"), 3},
        {"progressive grey", Magick("-colorspace Gray -interlace Plane"), 1},
        {"restart markers", RestartFile(), 3},
        {"cut short in the scan", Bytes(colour.begin(), colour.begin() + colour.size() * 3 / 5), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameAsLibjpeg(c.file, c.components);
    }
}

TEST_F(JpegDecoderTest, HostErrorsFailTheLoadAndReleaseEverything) {
    const Bytes colour = Magick("-quality 90");
    Reference r;
    ASSERT_FALSE(Decode(WithoutQuantTables(colour), r)) << "libjpeg must refuse it too";
    EXPECT_EQ(Load(WithoutQuantTables(colour)), kFail);
    EXPECT_TRUE(live.empty());
    // The same record decodes a good file afterwards.
    ExpectSameAsLibjpeg(colour, 3);
    // No heap for the memory manager: error 53 through the loader's exit.
    heap_full = true;
    EXPECT_EQ(Load(colour), kFail);
}

// A size of 0: the front layer's source hands out no bytes and reads on from the data
// address, so the markers of the file there reach the first scan; the host decoder, given
// no bytes, fails the load instead of running past the file.
TEST_F(JpegDecoderTest, AFileOfNoBytesFailsTheLoad) {
    const Bytes colour = Magick("-quality 90");
    ASSERT_FALSE(colour.empty());
    Load(colour);  // the file's bytes at the data address, and a record that decoded before
    EXPECT_EQ(CallThiscall(kDecode, image, {file_area, 0}), kFail);
    EXPECT_TRUE(live.empty()) << live.size() << " heap blocks left";
}

TEST_F(JpegDecoderTest, PoolsFreeTheirOwnBlocksAndTablesComeClear) {
    const uint32_t err = AllocData(132), cinfo = AllocData(424);
    Write32(cinfo, err);
    uint32_t raised = 0;
    Write32(err, FakeAt(Cdecl(1, [&](GuestContext*, const auto&) -> uint32_t {
                raised = guest::Read32(err + 20);
                throw raised;
            })));
    Write32(cinfo + 12, 0x01);
    CallCdecl(0x1cf657, {cinfo});
    const uint32_t memory = guest::Read32(cinfo + 4);
    ASSERT_NE(memory, 0u);
    const auto method = [&](uint32_t at) { return guest::Read32(memory + at); };
    const uint32_t permanent = CallCdecl(method(0), {cinfo, 0, 40});
    const uint32_t rows = CallCdecl(method(8), {cinfo, 1, 13, 3});
    for (uint32_t r = 0; r < 3; ++r) EXPECT_EQ(guest::Read32(rows + 4 * r), rows + 12 + 13 * r);
    CallCdecl(method(4), {cinfo, 1, 100});
    // Tables come from the permanent pool with their sent flag clear (the heap hands out dirty bytes).
    const uint32_t quant = CallCdecl(0x1cf748, {cinfo}), huff = CallCdecl(0x1cf764, {cinfo});
    EXPECT_EQ(guest::Read8(quant + 128), 0u);
    EXPECT_EQ(guest::Read8(huff + 273), 0u);
    EXPECT_EQ(live.size(), 6u);
    CallCdecl(0x1cf70b, {cinfo});  // abort: the image pool only
    EXPECT_EQ(live.size(), 4u);
    EXPECT_EQ(guest::Read32(cinfo + 16), 200u);
    // The decompressor flag is the byte at +12 alone: a compressor's record goes back to 100.
    Write32(cinfo + 12, 0xA5A5A500);
    CallCdecl(0x1cf70b, {cinfo});
    EXPECT_EQ(guest::Read32(cinfo + 16), 100u);
    EXPECT_EQ(live.size(), 4u);
    guest::Write32(permanent, 0x5A5A5A5A);  // still ours
    EXPECT_THROW(CallCdecl(method(0), {cinfo, 2, 8}), uint32_t);
    EXPECT_NE(raised, 0u) << "a pool that does not exist raises an error";
    CallCdecl(0x1cf72d, {cinfo});  // destroy: everything, manager included
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(guest::Read32(cinfo + 4), 0u);
    EXPECT_EQ(guest::Read32(cinfo + 16), 0u);
}

// Each request the manager refuses raises its error with the reason as the message's
// parameter: no room for the manager itself, a pool that does not exist, more than the library's limit (checked before the
// heap is asked, so a sample array's size cannot wrap), or a heap that has no room. A
// record whose manager is gone aborts without touching its state.
TEST_F(JpegDecoderTest, RefusedRequestsRaiseTheirErrors) {
    const uint32_t err = AllocData(132), cinfo = AllocData(424);
    Write32(cinfo, err);
    Write32(err, FakeAt(Cdecl(1, [](GuestContext*, const auto&) -> uint32_t { throw 0u; })));
    // No room for the manager: the record is left without one.
    heap_full = true;
    Write32(cinfo + 4, 0xDEAD);
    EXPECT_THROW(CallCdecl(0x1cf657, {cinfo}), uint32_t);
    EXPECT_EQ(guest::Read32(cinfo + 4), 0u);
    EXPECT_EQ(guest::Read32(err + 20), 53u);
    EXPECT_EQ(guest::Read32(err + 24), 0u);
    heap_full = false;
    CallCdecl(0x1cf657, {cinfo});
    const uint32_t memory = guest::Read32(cinfo + 4);
    ASSERT_NE(memory, 0u);
    const uint32_t bad_pool = guest::JpegGuestMessageCode(JERR_BAD_POOL_ID);
    ASSERT_NE(bad_pool, 53u);
    const struct {
        const char* what;
        uint32_t method;
        uint32_t args[3];
        uint32_t code, parameter, heap_asked;  // the last: the size malloc was asked for, or 0
    } cases[] = {
        {"small in pool 2", 0, {2, 16, 0}, bad_pool, 2, 0},
        {"large in pool 0xFFFFFFFF", 4, {0xFFFFFFFF, 16, 0}, bad_pool, 0xFFFFFFFF, 0},
        {"sample array in pool 2", 8, {2, 4, 4}, bad_pool, 2, 0},
        {"free pool 2", 36, {2, 0, 0}, bad_pool, 2, 0},
        {"small over the limit", 0, {0, 1000000001, 0}, 53, 1, 0},
        {"large at the limit, no room", 4, {1, 1000000000, 0}, 53, 2, 1000000008},
        {"sample array wrapping 32 bits", 8, {1, 0x10000, 0x10000}, 53, 1, 0},
        {"sample array over the limit", 8, {1, 999999, 1000}, 53, 1, 0},
        {"sample array at the limit", 8, {1, 999996, 1000}, 53, 2, 1000000008},
    };
    uint32_t asked = 0;
    Fake(kMalloc, Cdecl(1, [&](GuestContext*, const auto& a) {
             asked = a[0];
             return 0u;
         }));
    for (const auto& c : cases) {
        asked = 0;
        Write32(err + 20, 0xC0DE), Write32(err + 24, 0xC0DE);
        const uint32_t method = guest::Read32(memory + c.method);
        EXPECT_THROW(CallCdecl(method, {cinfo, c.args[0], c.args[1], c.args[2]}), uint32_t) << c.what;
        EXPECT_EQ(guest::Read32(err + 20), c.code) << c.what;
        EXPECT_EQ(guest::Read32(err + 24), c.parameter) << c.what;
        EXPECT_EQ(asked, c.heap_asked) << c.what;
    }

    CallCdecl(0x1cf72d, {cinfo});
    ASSERT_EQ(guest::Read32(cinfo + 4), 0u);
    Write32(cinfo + 12, 1), Write32(cinfo + 16, 0x5EED);
    CallCdecl(0x1cf70b, {cinfo});
    EXPECT_EQ(guest::Read32(cinfo + 16), 0x5EEDu);
}

// The host's messages under the guest's numbers: every message the front layer raises by
// number, and the host's messages past the guest's last (119).
TEST(JpegMessageCodes, HostMessagesTakeTheGuestsNumbers) {
    const struct {
        int host;
        uint32_t guest;
    } cases[] = {
        {JERR_ARITH_NOTIMPL, 1},   {JERR_BAD_COMPONENT_ID, 5}, {JERR_BAD_LENGTH, 9},
        {JERR_BAD_LIB_VERSION, 10}, {JERR_BAD_STATE, 18},      {JERR_BAD_STRUCT_SIZE, 19},
        {JERR_DAC_INDEX, 26},      {JERR_DAC_VALUE, 27},       {JERR_DHT_INDEX, 29},
        {JERR_DQT_INDEX, 30},      {JERR_EMPTY_IMAGE, 31},     {JERR_NO_IMAGE, 50},
        {JERR_NO_SOI, 52},         {JERR_OUT_OF_MEMORY, 53},   {JERR_SOF_DUPLICATE, 57},
        {JERR_SOF_UNSUPPORTED, 59}, {JERR_SOI_DUPLICATE, 60},  {JERR_SOS_NO_SOF, 61},
        {JERR_TOO_LITTLE_DATA, 66}, {JERR_UNKNOWN_MARKER, 67}, {JTRC_ADOBE, 75},
        {JTRC_DRI, 81},            {JTRC_EOI, 84},             {JTRC_HUFFBITS, 85},
        {JTRC_JFIF_BADTHUMBNAILSIZE, 87}, {JTRC_JFIF_THUMBNAIL, 89}, {JTRC_MISC_MARKER, 90},
        {JTRC_PARMLESS_MARKER, 91}, {JTRC_QUANTVALS, 92},      {JTRC_RECOVERY_ACTION, 96},
        {JTRC_RST, 97},            {JTRC_SOF, 99},             {JTRC_SOS_PARAMS, 104},
        {JTRC_UNKNOWN_IDS, 107},   {JWRN_ADOBE_XFORM, 110},    {JWRN_EXTRANEOUS_DATA, 112},
        {JWRN_MUST_RESYNC, 117},   {JWRN_TOO_MUCH_DATA, 119},  {JERR_NO_ARITH_TABLE, 119},
    };
    for (const auto& c : cases) EXPECT_EQ(guest::JpegGuestMessageCode(c.host), c.guest) << "host code " << c.host;
}

// The input controller's consume method before master control, over a marker reader that
// answers each case's result.
TEST_F(JpegDecoderTest, ConsumeMarkersFollowsTheMarkerReader) {
    const uint32_t err = AllocData(132), cinfo = AllocData(424), reader = AllocData(92);
    Write32(cinfo, err);
    Write32(cinfo + 400, reader);
    Write32(err, FakeAt(Cdecl(1, [&](GuestContext*, const auto&) -> uint32_t { throw guest::Read32(err + 20); })));
    uint32_t answer = 0, reads = 0;
    Write32(reader + 4, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                EXPECT_EQ(a[0], cinfo);
                ++reads;
                return answer;
            })));
    CallCdecl(0x1cf657, {cinfo});
    CallCdecl(0x1ceca1, {cinfo});
    const uint32_t controller = guest::Read32(cinfo + 396);
    const struct {
        const char* what;
        uint32_t in_headers, saw_sof, eoi_before, answer;
        uint32_t eax, reads, in_headers_after, eoi_after;  // eax 0xE0000000 + n: error n raised
    } cases[] = {
        {"suspended", 1, 1, 0, 0, 0, 1, 1, 0},
        {"the first scan", 1, 1, 0, 1, 1, 1, 0, 0},
        {"tables only", 1, 0, 0, 2, 2, 1, 1, 1},
        {"a frame without a scan", 1, 1, 0, 2, 0xE0000000 + 58, 1, 1, 1},
        {"the end after a scan", 0, 1, 0, 2, 2, 1, 0, 1},
        {"the end already reached", 1, 1, 1, 1, 2, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write32(controller + 20, c.in_headers);
        guest::Write8(reader + 81, static_cast<uint8_t>(c.saw_sof));
        guest::Write8(controller + 17, static_cast<uint8_t>(c.eoi_before));
        answer = c.answer;
        reads = 0;
        uint32_t eax = 0;
        try {
            eax = CallCdecl(guest::Read32(controller), {cinfo});
        } catch (uint32_t code) {
            eax = 0xE0000000 + code;
        }
        EXPECT_EQ(eax, c.eax);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(guest::Read32(controller + 20), c.in_headers_after);
        EXPECT_EQ(guest::Read8(controller + 17), c.eoi_after);
    }
}

// The input controller as set up, and its reset: the flags back to reading headers, then
// the error manager's reset and the marker reader's, in that order.
TEST_F(JpegDecoderTest, InputControllerResetGoesBackToTheHeaders) {
    const uint32_t err = AllocData(132), cinfo = AllocData(424), reader = AllocData(92);
    Write32(cinfo, err);
    Write32(cinfo + 400, reader);
    std::vector<std::string> calls;
    Write32(err + 16, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                calls.push_back(a[0] == cinfo ? "error reset" : "error reset of another record");
                return 0u;
            })));
    Write32(reader, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                calls.push_back(a[0] == cinfo ? "marker reset" : "marker reset of another record");
                return 0u;
            })));
    CallCdecl(0x1cf657, {cinfo});
    CallCdecl(0x1ceca1, {cinfo});
    const uint32_t controller = guest::Read32(cinfo + 396);
    EXPECT_EQ(ReadWords(controller + 16, 2), (std::vector<uint32_t>{0xEEEE0000, 1}));  // flags clear, in headers
    EXPECT_TRUE(calls.empty());
    Write32(controller + 16, 0xA5A50101);  // multiple scans, end reached; the padding stays
    Write32(controller + 20, 0);
    CallCdecl(guest::Read32(controller + 4), {cinfo});
    EXPECT_EQ(ReadWords(controller + 16, 2), (std::vector<uint32_t>{0xA5A50000, 1}));
    EXPECT_EQ(calls, (std::vector<std::string>{"error reset", "marker reset"}));
}

// Files damaged at random: whatever libjpeg and the front layer make of each, the load
// comes back and every heap block it took is back.
TEST_F(JpegDecoderTest, RandomlyDamagedFilesComeBackWithEveryBlockReturned) {
    const Bytes files[] = {::Run("convert -size 16x8 -seed 3 plasma: -quality 80 jpg:- 2>/dev/null"),
                           ::Run("convert -size 16x8 -seed 4 plasma: -interlace Plane jpg:- 2>/dev/null"),
                           ::Run("convert -size 16x8 -seed 5 plasma: -colorspace Gray jpg:- 2>/dev/null")};
    std::mt19937 rng(0x1c56ab);
    uint32_t decoded = 0;
    for (int n = 0; n < 2000; ++n) {
        Bytes file = files[n % 3];
        ASSERT_GT(file.size(), 2u);
        for (int k = 1 + rng() % 3; k > 0; --k) {
            const size_t at = 2 + rng() % (file.size() - 2);
            file[at] = rng() % 2 ? file[at] ^ (1u << rng() % 8) : static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE(n);
        decoded += Load(file) == 0;
        EXPECT_TRUE(live.empty()) << live.size() << " heap blocks left";
        if (HasFailure()) break;
    }
    EXPECT_GT(decoded, 0u) << "no damaged file got past the checks";
}

}  // namespace

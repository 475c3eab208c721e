// The PNG loader over the decoder's front layer, with the lower layer's chunk handlers,
// row start and row helpers standing in as fakes that read through the loader's own read
// callback: formats, transformations, the palette with both gamma corrections, the long
// jump back on errors and the release of everything on every path.
#include <cmath>
#include <memory>

#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

class PngLoaderTest : public PngFixture {
protected:
    static constexpr uint32_t kLoader = 0x1c6019;
    const double threshold = 0.0123, dividend = 1.0312, in8 = 0.0039138, out8 = 254.93, half = 0.4375,
                 screen = 2.1875, tolerance = 0.0217;
    uint32_t image = 0;
    std::vector<uint8_t> file;

    void SetUp() override {
        PngFixture::SetUp();
        const std::pair<uint32_t, double> constants[] = {
            {0x2311d0, 0.4573}, {0x238460, threshold}, {0x22f438, dividend}, {0x25c0f0, in8},   {0x24cfe0, out8},
            {0x2311c8, half},   {0x2636c8, screen},    {0x263830, tolerance}, {0x263848, 0.4547},
        };
        for (auto [address, value] : constants) WriteDouble(address, value);
        const uint8_t signature[8] = {0x8A, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B};
        WriteBytes(0x1dc8c4, signature, 8);
        const char* names[][2] = {{"0", "IHDR"}, {"1", "PLTE"}, {"2", "IEND"}, {"3", "IDAT"},
                                  {"4", "gAMA"}, {"5", "sRGB"}, {"6", "tRNS"}};
        const uint32_t at[] = {0x1dc5fc, 0x1dc614, 0x1dc60c, 0x1dc604, 0x1dc61c, 0x1dc624, 0x1dc62c};
        for (int i = 0; i < 7; ++i) WriteText(at[i], names[i][1]);
        WriteText(0x1db1fc, "1.0.8");
        image = AllocData(48);
        WriteWords(image, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        InstallLowerLayer();
    }

    // Reads n bytes of the current chunk through the decoder into fresh memory.
    static uint32_t ReadChunk(GuestContext* c, uint32_t read, uint32_t n, uint32_t into) {
        guest::CallCdecl(c, 0x1d0390, 0x1cd878u, read, into, n);
        return into;
    }
    void SkipCrc(GuestContext* c, uint32_t read) { ReadChunk(c, read, 4, AllocData(4)); }

    void InstallLowerLayer() {
        const auto handler = [this](auto body) {
            return Cdecl(3, [this, body](GuestContext* c, const auto& a) {
                const uint32_t buffer = ReadChunk(c, a[0], a[2], AllocData(a[2] + 4));
                body(c, a[0], a[1], a[2], buffer);
                SkipCrc(c, a[0]);
                return 0u;
            });
        };
        const auto be = [](uint32_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | ReadGuestU8(at + i);
            return v;
        };
        FakeMany({
            {0x1d0ccb, handler([be](GuestContext* c, uint32_t read, uint32_t info, uint32_t, uint32_t b) {
                 const uint32_t w = be(b, 4), h = be(b + 4, 4), depth = ReadGuestU8(b + 8), type = ReadGuestU8(b + 9);
                 const uint32_t channels = type == 3 ? 1 : (type & 2 ? 3 : 1) + (type & 4 ? 1 : 0);
                 WriteGuestU32(read + 184, w);
                 WriteGuestU32(read + 188, h);
                 WriteGuestU8(read + 278, type);
                 WriteGuestU8(read + 279, depth);
                 WriteGuestU8(read + 281, channels * depth);
                 WriteGuestU8(read + 282, channels);
                 WriteGuestU32(read + 200, (w * channels * depth + 7) / 8);
                 WriteGuestU32(read + 88, ReadGuestU32(read + 88) | 1);
                 guest::CallCdecl(c, 0x1d0d00, 0x1cd718u, read, info, w, h, depth, type, 0, 0, 0);
             })},
            {0x1d0ec1, handler([](GuestContext* c, uint32_t read, uint32_t info, uint32_t n, uint32_t b) {
                 guest::CallCdecl(c, 0x1d0f00, 0x1cd927u, read, n, 1);
                 const uint32_t palette = c->eax;
                 for (uint32_t i = 0; i < n; ++i) WriteGuestU8(palette + i, ReadGuestU8(b + i));
                 WriteGuestU32(read + 260, palette);
                 WriteGuestU16(read + 264, n / 3);
                 WriteGuestU32(read + 92, ReadGuestU32(read + 92) | 0x1000);
                 WriteGuestU32(read + 88, ReadGuestU32(read + 88) | 2);
                 guest::CallCdecl(c, 0x1d0f10, 0x1cd7b9u, read, info, palette, n / 3);
             })},
            {0x1d1035, handler([be](GuestContext* c, uint32_t read, uint32_t info, uint32_t, uint32_t b) {
                 const double g = be(b, 4) / 100000.0;
                 uint64_t bits;
                 std::memcpy(&bits, &g, 8);
                 guest::CallCdecl(c, 0x1d1050, 0x1cd6fdu, read, info, static_cast<uint32_t>(bits),
                                  static_cast<uint32_t>(bits >> 32));
             })},
            {0x1d1140, handler([](GuestContext* c, uint32_t read, uint32_t info, uint32_t, uint32_t b) {
                 guest::CallCdecl(c, 0x1d1150, 0x1cd7f8u, read, info, ReadGuestU8(b));
             })},
            {0x1d122f, handler([this, be](GuestContext* c, uint32_t read, uint32_t info, uint32_t n, uint32_t b) {
                 if (ReadGuestU8(read + 278) == 3) {
                     guest::CallCdecl(c, 0x1d1250, 0x1d02a9u, read, n);
                     const uint32_t alpha = c->eax;
                     for (uint32_t i = 0; i < n; ++i) WriteGuestU8(alpha + i, ReadGuestU8(b + i));
                     WriteGuestU32(read + 348, alpha);
                     WriteGuestU32(read + 92, ReadGuestU32(read + 92) | 0x2000);
                     WriteGuestU16(read + 266, n);
                     guest::CallCdecl(c, 0x1d1260, 0x1cd831u, read, info, alpha, n, 0);
                 } else {
                     const uint32_t color = read + 352;
                     if (n == 2) WriteGuestU16(color + 8, be(b, 2));
                     else for (int k = 0; k < 3; ++k) WriteGuestU16(color + 2 + 2 * k, be(b + 2 * k, 2));
                     WriteGuestU16(read + 266, 1);
                     guest::CallCdecl(c, 0x1d1270, 0x1cd831u, read, info, 0, 1, color);
                 }
             })},
            {0x1d0feb, handler([](GuestContext*, uint32_t, uint32_t, uint32_t, uint32_t) {})},
            {0x1d13e6, handler([](GuestContext*, uint32_t, uint32_t, uint32_t, uint32_t) {})},
            {kChunkFinish, Cdecl(2, [this](GuestContext* c, const auto& a) { return SkipCrc(c, a[0]), 0u; })},
            {kRowsStart, Cdecl(1, [this](GuestContext* c, const auto& a) {
                 const uint32_t read = a[0], w = ReadGuestU32(read + 184);
                 WriteGuestU32(read + 104, 0);
                 guest::CallCdecl(c, 0x1d0ab0, 0x1cd44eu, read);
                 WriteGuestU32(read + 192, ReadGuestU32(read + 188));
                 WriteGuestU32(read + 208, w);
                 WriteGuestU32(read + 204, ReadGuestU32(read + 200) + 1);
                 WriteGuestU32(read + 220, Block(8 * w + 16, 0));
                 WriteGuestU32(read + 216, Block(8 * w + 16, 0));
                 WriteGuestU32(read + 92, ReadGuestU32(read + 92) | 0x40);
                 return 0u;
             })},
            {kMerge, Cdecl(3, [](GuestContext*, const auto& a) {
                 const uint32_t read = a[0], n = (ReadGuestU32(read + 184) * ReadGuestU8(read + 251) + 7) >> 3;
                 for (uint32_t i = 0; i < n; ++i) WriteGuestU8(a[1] + i, ReadGuestU8(ReadGuestU32(read + 220) + 1 + i));
                 return 0u;
             })},
        });
    }

    void Chunk(const std::string& name, const std::vector<uint8_t>& body) {
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<uint8_t>(body.size() >> s));
        file.insert(file.end(), name.begin(), name.end());
        file.insert(file.end(), body.begin(), body.end());
        file.insert(file.end(), {0xC1, 0xC2, 0xC3, 0xC4});
    }
    // A file of the given header with its rows (each given without its filter byte).
    void MakeFile(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const std::vector<std::vector<uint8_t>>& extra,
                  const std::vector<std::vector<uint8_t>>& rows) {
        file = {0x8A, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B};
        Chunk("IHDR", {0, 0, 0, static_cast<uint8_t>(w), 0, 0, 0, static_cast<uint8_t>(h), depth, type, 0, 0, 0});
        for (const auto& e : extra) Chunk(std::string(e.begin(), e.begin() + 4), {e.begin() + 4, e.end()});
        std::vector<uint8_t> data;
        for (const auto& r : rows) {
            data.push_back(0);
            data.insert(data.end(), r.begin(), r.end());
        }
        stream_total = static_cast<uint32_t>(data.size());
        Chunk("IDAT", data);
        Chunk("IEND", {});
    }
    uint32_t Load() {
        const uint32_t data = AllocData(static_cast<uint32_t>(file.size()) + 16);
        Put(data, file);
        return CallThiscall(kLoader, image, {data, static_cast<uint32_t>(file.size())});
    }
    std::vector<uint32_t> Image() { return ReadWords(image, 12); }
    // The entry at the call of png_update_info, entered with a frame laid out as the loader's
    // and the header chunks of `file` read, the record's format word preset; eax, with the
    // caller's registers and stack checked.
    uint32_t EnterAtUpdateInfo(uint32_t format) {
        const uint32_t data = AllocData(static_cast<uint32_t>(file.size()) + 16);
        Put(data, file);
        const uint32_t read = CallCdecl(kCreate, {0x1db1fc, 0, 0x1c600d, 0x1d63e1});
        const uint32_t info = CallCdecl(0x1cd9e4, {read});
        const uint32_t state = AllocData(8);
        WriteWords(state, {data, static_cast<uint32_t>(file.size())});
        CallCdecl(0x1cd8a0, {read, state, 0x1c5fca});
        CallCdecl(kHeaderChunks, {read, info});
        WriteWords(image, {format, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

        PrepareCall({data, static_cast<uint32_t>(file.size())});
        const uint32_t entry_esp = ctx.esp;
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 0x148;
        for (uint32_t v : {0xB1B1u, 0x5151u, 0xD1D1u}) guest::Push(&ctx, v);
        WriteWords(ctx.ebp - 0x30, {0, info, read});  // rows, info, read
        WriteWords(ctx.ebp - 0x10, {1, 2});            // height, width
        WriteWords(ctx.ebp - 0x48, {0x80004005});      // the result, E_FAIL since the setjmp
        ctx.esi = image;
        ctx.eax = ctx.ecx = ctx.edx = 0xEEEEEEEE;
        CallGuestIndirect(&ctx, 0x1c621b);
        EXPECT_EQ(ctx.esp, entry_esp + 12);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi}), (std::vector<uint32_t>{0xB1B1, 0x5151, 0xD1D1}));
        return ctx.eax;
    }
    uint8_t Table(double file_gamma, uint32_t i) {
        const double e = dividend / (file_gamma * static_cast<double>(static_cast<float>(screen)));
        return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(std::pow(i * in8, e) * out8 + half)));
    }
};

TEST_F(PngLoaderTest, SixteenBitRgbBecomesBgrWithAFillerByte) {
    MakeFile(2, 2, 16, 2, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {21, 0, 22, 0, 23, 0, 24, 0, 25, 0, 26, 0}});
    WriteWords(image + 8, {0x5A5A0002, 0x5A5A0003, 0x5A5A0004, 0x5A5A0005, 0x5A5A0006});  // every word is set
    EXPECT_EQ(Load(), 0u);
    const auto r = Image();
    EXPECT_EQ(r[0], 7u);
    EXPECT_EQ(r[2], 8u);
    EXPECT_EQ((std::vector<uint32_t>{r[3], r[4], r[5], r[6], r[8]}), (std::vector<uint32_t>{0, 0, 2, 2, 1}));
    EXPECT_EQ(Bytes(r[1], 16), (std::vector<uint8_t>{5, 3, 1, 0xFF, 11, 9, 7, 0xFF, 23, 22, 21, 0xFF, 26, 25, 24, 0xFF}));
    EXPECT_EQ(heap_blocks.size(), 1u);  // the pixels stay with the record; the rest is released
    EXPECT_TRUE(live.empty());
}

TEST_F(PngLoaderTest, TransparencyGivesAnAlphaChannel) {
    MakeFile(3, 1, 8, 0, {{'t', 'R', 'N', 'S', 0, 7}}, {{7, 8, 0}});
    EXPECT_EQ(Load(), 0u);
    auto r = Image();
    EXPECT_EQ(r[0], 26u);
    EXPECT_EQ(r[2], 6u);
    EXPECT_EQ(Bytes(r[1], 6), (std::vector<uint8_t>{7, 0, 8, 0xFF, 0, 0xFF}));

    SetUp();
    MakeFile(2, 1, 8, 2, {{'t', 'R', 'N', 'S', 0, 1, 0, 2, 0, 3}}, {{1, 2, 3, 1, 2, 4}});
    EXPECT_EQ(Load(), 0u);
    r = Image();
    EXPECT_EQ(r[0], 6u);
    EXPECT_EQ(Bytes(r[1], 8), (std::vector<uint8_t>{3, 2, 1, 0, 4, 2, 1, 0xFF}));

    // Grey at 2 bits, widened to bytes.
    SetUp();
    MakeFile(5, 1, 2, 0, {}, {{0b00011011, 0b01000000}});
    EXPECT_EQ(Load(), 0u);
    r = Image();
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(Bytes(r[1], 5), (std::vector<uint8_t>{0, 0x55, 0xAA, 0xFF, 0x55}));
}

TEST_F(PngLoaderTest, PaletteFileWithGammaGetsBothCorrections) {
    std::vector<uint8_t> plte = {'P', 'L', 'T', 'E'};
    for (int i = 0; i < 16; ++i) plte.insert(plte.end(), {static_cast<uint8_t>(16 * i), static_cast<uint8_t>(255 - 9 * i), static_cast<uint8_t>(7 * i)});
    MakeFile(3, 1, 4, 3, {{'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F}, plte, {'t', 'R', 'N', 'S', 0x40, 0x41}},
             {{0x0F, 0x15}});
    EXPECT_EQ(Load(), 0u);
    const auto r = Image();
    EXPECT_EQ(r[0], 11u);
    EXPECT_EQ(r[2], 3u);
    EXPECT_EQ(r[9], 1u);
    EXPECT_EQ(Bytes(r[1], 3), (std::vector<uint8_t>{0, 15, 1}));
    const double file_gamma = static_cast<float>(45455 / 100000.0);
    for (uint32_t i = 0; i < 256; ++i) {
        std::vector<uint8_t> want(4, 0xFF);
        if (i < 16) {
            const uint8_t c[3] = {static_cast<uint8_t>(16 * i), static_cast<uint8_t>(255 - 9 * i), static_cast<uint8_t>(7 * i)};
            for (int k = 0; k < 3; ++k) want[k] = Table(file_gamma, Table(file_gamma, c[k]));
            if (i < 2) want[3] = static_cast<uint8_t>(0x40 + i);
        }
        ASSERT_EQ(Bytes(r[7] + 4 * i, 4), want) << i;
    }
    EXPECT_EQ(heap_blocks.size(), 2u);
}

// A palette chunk that the info record never received: no palette and no transparency
// to take, so every entry of the loader's palette is 0xFF bytes.
TEST_F(PngLoaderTest, PaletteNotInTheInfoRecordGivesAllWhite) {
    Fake(0x1d0ec1, Cdecl(3, [this](GuestContext* c, const auto& a) {
             ReadChunk(c, a[0], a[2], AllocData(a[2] + 4));
             SkipCrc(c, a[0]);
             WriteGuestU32(a[0] + 88, ReadGuestU32(a[0] + 88) | 2);
             return 0u;
         }));
    MakeFile(2, 1, 8, 3, {{'P', 'L', 'T', 'E', 10, 20, 30, 40, 50, 60}}, {{1, 0}});
    ASSERT_EQ(Load(), 0u);
    const auto r = Image();
    EXPECT_EQ(r[0], 11u);
    EXPECT_EQ(ReadWords(r[7], 256), std::vector<uint32_t>(256, 0xFFFFFFFF));
}

// Counts above 256 from the file fill the palette's 256 entries and nothing past them,
// through the transparency loop and through the opaque one.
TEST_F(PngLoaderTest, CountsAbove256FillOnlyThePalette) {
    for (const bool with_alpha : {false, true}) {
        SCOPED_TRACE(with_alpha);
        SetUp();
        std::vector<uint8_t> plte = {'P', 'L', 'T', 'E'}, trns = {'t', 'R', 'N', 'S'};
        for (uint32_t i = 0; i < 300; ++i) {
            if (i < 256) plte.insert(plte.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
            else plte.insert(plte.end(), {0x11, 0x22, 0x33});
            trns.push_back(i < 256 ? static_cast<uint8_t>(i ^ 0x5A) : 0x44);
        }
        std::vector<std::vector<uint8_t>> extra = {plte};
        if (with_alpha) extra.push_back(trns);
        MakeFile(2, 1, 8, 3, extra, {{1, 255}});
        ASSERT_EQ(Load(), 0u);
        const uint32_t palette = Image()[7];
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(Bytes(palette + 4 * i, 4), (std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7,
                                                                       static_cast<uint8_t>(with_alpha ? i ^ 0x5A : 0xFF)}))
                << i;
        const uint32_t entry_256 = with_alpha ? 0x44332211 : 0xFF332211;
        for (uint32_t k = 0; k < 44; ++k) EXPECT_NE(ReadGuestU32(palette + 1024 + 4 * k), entry_256) << k;
    }
}

TEST_F(PngLoaderTest, SrgbFileGetsNoGammaConversion) {
    MakeFile(2, 1, 8, 3, {{'s', 'R', 'G', 'B', 1}, {'P', 'L', 'T', 'E', 10, 20, 30, 40, 50, 60}}, {{1, 0}});
    EXPECT_EQ(Load(), 0u);
    const auto r = Image();
    // The record's gammas were never set: the loader's table is the identity.
    EXPECT_EQ(Bytes(r[7], 12), (std::vector<uint8_t>{10, 20, 30, 0xFF, 40, 50, 60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The loader's table corrects only when both gammas of the read record lie strictly above
// the threshold: each gamma exactly at it (a threshold a float holds exactly) leaves the
// table flat, and one just below the file gamma corrects. The decoder's own correction
// runs in every case (exponent 1 while the screen gamma is not above the threshold).
TEST_F(PngLoaderTest, GammasAtTheThresholdLeaveTheLoadersTableFlat) {
    const double file_gamma = static_cast<float>(45455 / 100000.0), low_screen = 0.01171875;
    const auto decoder = [&](double screen_gamma, double g, uint8_t c) {
        const double e = screen_gamma > g ? dividend / (file_gamma * screen_gamma) : 1.0;
        return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(std::pow(c * in8, e) * out8 + half)));
    };
    const struct {
        const char* what;
        double screen_gamma, threshold;
        bool loader_corrects;
    } cases[] = {
        {"screen gamma at the threshold", low_screen, low_screen, false},
        {"file gamma at the threshold", screen, file_gamma, false},
        {"file gamma just above it", screen, std::nextafter(file_gamma, 0.0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WriteDouble(0x2636c8, c.screen_gamma);
        WriteDouble(0x238460, c.threshold);
        MakeFile(1, 1, 8, 3, {{'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F}, {'P', 'L', 'T', 'E', 10, 200, 30}}, {{0}});
        ASSERT_EQ(Load(), 0u);
        std::vector<uint8_t> want;
        for (uint8_t v : {10, 200, 30}) {
            const uint8_t once = decoder(c.screen_gamma, c.threshold, v);
            want.push_back(c.loader_corrects ? Table(file_gamma, once) : once);
        }
        want.push_back(0xFF);
        EXPECT_EQ(Bytes(Image()[7], 4), want);
    }
}

TEST_F(PngLoaderTest, FailuresReleaseEverything) {
    // Not a PNG: nothing is created.
    file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
    EXPECT_EQ(Load(), 0x80004005u);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(Image()[0], 0xFFFFFFFFu);
    // A file cut short: the read callback's error long-jumps back into the loader.
    MakeFile(2, 2, 8, 0, {}, {{1, 2}, {3, 4}});
    file.resize(file.size() - 20);
    EXPECT_EQ(Load(), 0x80004005u);
    EXPECT_TRUE(live.empty());
    EXPECT_TRUE(heap_blocks.size() <= 1u);
    // A palette file without its palette: the decoder's error.
    SetUp();
    MakeFile(2, 1, 8, 3, {}, {{0, 0}});
    const size_t blocks = heap_blocks.size();
    EXPECT_EQ(Load(), 0x80004005u);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(heap_blocks.size(), blocks);
    // No memory for the read record.
    SetUp();
    Fake(kRecordAlloc, Cdecl(1, [](GuestContext*, const auto&) { return 0u; }));
    MakeFile(1, 1, 8, 0, {}, {{0}});
    EXPECT_EQ(Load(), 0x8007000Eu);
}

// No memory for the pixels, the row pointers or the palette (the loader's own
// allocations, in that order): the records and the row pointers are released on every
// path; the pixels already made stay with the record.
TEST_F(PngLoaderTest, LateFailuresReleaseTheRecordsAndRows) {
    for (int failing : {0, 1, 2}) {
        SCOPED_TRACE(failing);
        SetUp();
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), original = ReadGuestU32(vtable);
        auto count = std::make_shared<int>(0);
        WriteGuestU32(vtable, FakeAt([original, count, failing](GuestContext* c) {
            if ((*count)++ == failing) {
                c->eax = 0;
                c->esp += 12;  // this-call (size, tag)
            } else {
                CallGuestIndirect(c, original);
            }
        }));
        MakeFile(2, 1, 8, 3, {{'P', 'L', 'T', 'E', 10, 20, 30, 40, 50, 60}}, {{1, 0}});
        EXPECT_EQ(Load(), 0x8007000Eu);
        EXPECT_TRUE(live.empty());
        const auto r = Image();
        EXPECT_EQ(r[1] != 0, failing > 0);
        EXPECT_EQ(r[7], 0u);
        EXPECT_EQ(heap_blocks.size(), failing > 0 ? 1u : 0u);
        EXPECT_EQ(*count, failing + 1);
    }
}

// The entry at the call of png_update_info finishes the load from there.
TEST_F(PngLoaderTest, EntryAtUpdateInfoFinishesTheLoad) {
    MakeFile(2, 1, 8, 0, {}, {{5, 6}});
    EXPECT_EQ(EnterAtUpdateInfo(0), 0u);
    const auto r = Image();
    EXPECT_EQ((std::vector<uint32_t>{r[2], r[5], r[6], r[8]}), (std::vector<uint32_t>{2, 2, 1, 1}));
    EXPECT_EQ(Bytes(r[1], 2), (std::vector<uint8_t>{5, 6}));
    EXPECT_TRUE(live.empty());
}

// A channel count that is not the format's bytes per pixel (a grey file, one channel, under
// each format of more): E_FAIL, with nothing allocated and the records released.
TEST_F(PngLoaderTest, AChannelCountOtherThanTheFormatsFails) {
    for (uint32_t format : {26u, 6u, 7u}) {
        SCOPED_TRACE(format);
        SetUp();
        MakeFile(2, 1, 8, 0, {}, {{5, 6}});
        const size_t blocks = heap_blocks.size();
        EXPECT_EQ(EnterAtUpdateInfo(format), 0x80004005u);
        EXPECT_EQ(Image()[1], 0u);
        EXPECT_EQ(heap_blocks.size(), blocks);
        EXPECT_TRUE(live.empty());
    }
}

// More transparency entries than palette entries: the transparency loop runs to its own
// count, taking the colours of the entries past the palette from the bytes that follow it.
TEST_F(PngLoaderTest, MoreTransparencyThanPaletteEntries) {
    Fake(0x1d0ec1, Cdecl(3, [this](GuestContext* c, const auto& a) {
             ReadChunk(c, a[0], a[2], AllocData(a[2] + 4));
             SkipCrc(c, a[0]);
             const uint32_t palette = AllocData(12);
             Put(palette, {10, 20, 30, 40, 50, 60, 71, 72, 73, 81, 82, 83});
             WriteGuestU32(a[0] + 88, ReadGuestU32(a[0] + 88) | 2);
             guest::CallCdecl(c, 0x1d0f10, 0x1cd7b9u, a[0], a[1], palette, 2);
             return 0u;
         }));
    MakeFile(2, 1, 8, 3, {{'P', 'L', 'T', 'E', 10, 20, 30, 40, 50, 60}, {'t', 'R', 'N', 'S', 0x11, 0x22, 0x33, 0x44}},
             {{1, 0}});
    ASSERT_EQ(Load(), 0u);
    const uint32_t palette = Image()[7];
    EXPECT_EQ(ReadWords(palette, 5), (std::vector<uint32_t>{0x111E140A, 0x223C3228, 0x33494847, 0x44535251, 0xFFFFFFFF}));
    EXPECT_EQ(ReadWords(palette + 16, 252), std::vector<uint32_t>(252, 0xFFFFFFFF));
}

// No memory for the info record alone: E_OUTOFMEMORY, the read record released.
TEST_F(PngLoaderTest, NoMemoryForTheInfoRecord) {
    Fake(kRecordAlloc, Cdecl(1, [this](GuestContext*, const auto& a) { return a[0] == 1 ? Block(412, 0) : 0u; }));
    MakeFile(1, 1, 8, 0, {}, {{0}});
    EXPECT_EQ(Load(), 0x8007000Eu);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(Image()[0], 0xFFFFFFFFu);
}

TEST_F(PngLoaderTest, ReadCallbackTakesExactlyWhatIsLeft) {
    const uint32_t read = NewRecord(), state = AllocData(8), source = AllocData(8), out = AllocData(8);
    WriteGuestU32(read + 64, ThrowingErrorCallback());
    WriteGuestU32(read + 84, state);
    Put(source, {1, 2, 3, 4, 5});
    WriteWords(state, {source, 5});
    CallCdecl(0x1c5fca, {read, out, 3});
    EXPECT_EQ(ReadWords(state, 2), (std::vector<uint32_t>{source + 3, 2}));
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(0x1c5fca, {read, out + 3, 3}); }), 0x1db1f0u);
    CallCdecl(0x1c5fca, {read, out + 3, 2});
    EXPECT_EQ(Bytes(out, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ReadWords(state, 2), (std::vector<uint32_t>{source + 5, 0}));
}

}  // namespace TW_TEST_FILE_ID

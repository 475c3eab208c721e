// Engine textures: level upload with its diagnostic lines, the mip chain size, and the
// creation and caching of textures by kind.
#include <bit>
#include <cmath>
#include <random>

#include "texture_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// The first three are routines under test, entered through CallThiscall or CallCdecl. The
// addresses on the next lines are keys into `hooks`, where each test decides what the called
// library function answers.
constexpr uint32_t kUpload = 0x11f180, kMipSize = 0x11f740, kGetOrCreate = 0x11f7b0;
constexpr uint32_t kGetLevel = 0x1b0d10, kLoad = 0x1c14c4, kFilter = 0x1c192a, kCreate = 0x1c16ed,
                   kCreatePalette = 0x1aeed0, kPaletteLock = 0x1aede0;
// Handles that the hooked calls hand out. The expectations compare them as plain numbers, so each
// kind has its own value.
constexpr uint32_t kSurface = 0x5F5F0, kTexture = 0x7A7A0, kPalette = 0x9A9A0;

// The texts of the game image, one per address.
// (each shorter than the room before the next address)
const std::vector<std::pair<uint32_t, std::u16string>> kTexts = {
    {0x255ACC, u"fetch fixed"}, {0x255AA4, u"pal fetch"},   {0x255A6C, u"pal load"},
    {0x255A48, u"pal filter"},  {0x255A28, u"dir fetch"},   {0x2559F4, u"dir load"},
    {0x255B70, u"one-level"},   {0x255B40, u"pal create"},  {0x255B24, u"palette"},
    {0x255B00, u"dir create"},
};
// An address that is not in the table gives "?", so a mistyped one shows up as a text mismatch in
// the expected lines.
std::u16string Text(uint32_t address) {
    for (const auto& [a, t] : kTexts)
        if (a == address) return t;
    return u"?";
}

// Upload kinds: 0 nothing, 1 direct, 2 palettised (the table is a permutation).
constexpr uint8_t kUploadKindOf[11] = {1, 1, 2, 1, 0, 1, 1, 2, 1, 1, 1};
// Source pitch choice for formats 1-10: 4 = w x 4, 2 = w x 2, 1 = w, 0 = none.
constexpr uint32_t kPitchOf[11] = {0, 2, 4, 1, 0, 4, 1, 2, 0, 4, 2};
// Creation kinds: 0 direct, 1 none, 2 palettised, 3 wrapped.
constexpr uint8_t kCreateKindOf[11] = {0, 2, 3, 1, 0, 2, 3, 0, 0, 0, 0};
// The 22 values are all different: multiples of 0.75 from 1.5 to 9 on one side, and values ending
// in .375 or .875 on the other. They are also exact in a float, so the fill adds no rounding of
// its own.
float DirectTexelBytes(bool own, uint32_t f) { return own ? 1.5f + 0.75f * f : 0.375f + 0.5f * f; }

// The chain size by the formula: each level's w x h (wrapped, signed) times the texel
// bytes, truncated, summed.
uint32_t ChainSize(uint32_t levels, uint32_t w, uint32_t h, float b) {
    // The product is taken modulo 2^32 and then read as signed, so 0x10000 x 0x10000 counts as 0.
    // Truncation is toward zero, and the step through int64_t is needed because converting a
    // negative double straight to uint32_t is undefined.
    auto level = [b](uint32_t w, uint32_t h) {
        return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(int32_t(w * h)) * double(b))));
    };
    // The first level is counted unconditionally, even for a level count of 0 or a side that is
    // zero or negative.
    uint32_t total = level(w, h);
    for (;;) {
        // The shift is on the signed value, so a negative side stays negative and ends the loop at
        // the test below.
        w = uint32_t(int32_t(w) >> 1);
        h = uint32_t(int32_t(h) >> 1);
        // Decremented before it is tested: a count of 0 wraps to 0xFFFFFFFF, and the chain then
        // runs until a side reaches 0. A count of 1 stops here with only the first level summed.
        --levels;
        if (int32_t(w) <= 0 || int32_t(h) <= 0 || levels == 0) break;
        total += level(w, h);
    }
    return total;
}
// Rounds up to whole 4096-byte pages: 0 stays 0, 1 becomes 4096 and 10752 becomes 12288.
uint32_t Pages(uint32_t s) { return (s + 4095) & ~4095u; }

class TextureTest : public TextureFixture {
protected:
    // Fills the tables that the routines read from the image, then builds the context and the
    // default answers. The defaults make every hooked step succeed, so a test only has to replace
    // the one it is about.
    void SetUp() override {
        TextureFixture::SetUp();
        WriteWords(0x11F6F4, {0x11F6B1, 0x11F5A8, 0x11F1D4});
        WriteBytes(0x11F700, kUploadKindOf, 11);
        // Indexed by the values of kPitchOf, which are 0, 1, 2 and 4. Entry 3 is never picked and
        // only keeps the positions right.
        const uint32_t pitch_targets[5] = {0x11F61E, 0x11F61C, 0x11F617, 0, 0x11F60E};
        // This table begins at format 1, hence f - 1. Format 0 has no entry, and its expected
        // pitch is 0.
        for (uint32_t f = 1; f <= 10; ++f) WriteWords(0x11F70C + 4 * (f - 1), {pitch_targets[kPitchOf[f]]});
        for (uint32_t f = 0; f <= 10; ++f) {
            // Five tables of 11 words follow each other here, 0x2C bytes apart. The upload format
            // for format 10 is 0x6AA, while creation gets 0x700 + f with bit 0x40 and 0x800 + f
            // without it, so a value read from the wrong table or entry shows in the recorded
            // arguments.
            WriteWords(0x297F70 + 4 * f, {0x600 + 0x11 * f});
            WriteWords(0x297F9C + 4 * f, {0x700 + f});
            WriteWords(0x297FC8 + 4 * f, {0x800 + f});
            WriteFloat(0x297FF4 + 4 * f, DirectTexelBytes(true, f));
            WriteFloat(0x298020 + 4 * f, DirectTexelBytes(false, f));
        }
        WriteWords(0x11FC3C, {0x11FACD, 0x11FC10, 0x11F819, 0x11FA78});
        WriteBytes(0x11FC4C, kCreateKindOf, 11);
        for (const auto& [a, t] : kTexts) WriteWideText(a, t);
        c = MakeContext();
        cache_record = AllocData(8);
        // The cache lookups and insertions are recorded with this pointer as their object.
        WriteWords(c + 308, {cache_record});
        WriteWords(c + 36, {0xDE5});
        // Three byte counters: the total, then the share of textures without bit 0x40 at +460,
        // then the share with it at +464. The starting values differ and are not zero, so a
        // counter that is overwritten or mixed up with another is noticed.
        WriteWords(c + 456, {0x1110000, 0x2220000, 0x3330000});
        hooks[kGetLevel] = Stores(2, kSurface);
        hooks[kCreate] = Stores(7, kTexture);
        palette_memory = AllocData(1024);
        hooks[kCreatePalette] = Stores(1, kPalette);
        // Argument 1 is where the lock returns its pointer. Handing out palette_memory lets a test
        // read back the colours that the routine wrote into the palette.
        hooks[kPaletteLock] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[1], palette_memory);
            return 0u;
        };
    }
    // Only the failing call answers `code`; every other faked call succeeds.
    void FailAt(uint32_t address, uint32_t code) {
        // Replaces the whole hook, including one that stores a result, so the failing call writes
        // no output. It stays in place until the test sets or erases it again.
        hooks[address] = [code](GuestContext*, const std::vector<uint32_t>&) { return code; };
    }
    // `palette` is a guest address, with 0 for none, and `generate` asks for the smaller levels to
    // be filtered after the load.
    uint32_t Upload(uint32_t flags, uint32_t w, uint32_t h, uint32_t data, uint32_t palette, uint32_t level,
                    uint32_t generate) {
        return CallThiscall(kUpload, c, {kTexture, flags, w, h, data, palette, 0x0DD, level, generate});
    }
    // `lo` and `hi` form the texture's cache key. The palette's key is fixed at 0x9A10 and 0x9A11,
    // so all textures that one test creates share a palette unless the cache is cleared.
    uint32_t GetOrCreate(uint32_t lo, uint32_t hi, uint32_t flags, uint32_t w, uint32_t h, uint32_t palette,
                         uint32_t generate, uint32_t levels) {
        return CallThiscall(kGetOrCreate, c,
                            {lo, hi, flags, w, h, 0xDA7A, palette, 0x9A10, 0x9A11, 0x0DD, generate, levels});
    }
    std::vector<uint32_t> Counters() { return ReadWords(c + 456, 3); }
    uint32_t c = 0, cache_record = 0, palette_memory = 0;
};

TEST_F(TextureTest, PalettisedUploadSwapsRedAndBlueAndFiltersFromTheLevel) {
    const uint32_t source = AllocData(1024);
    std::mt19937 rng(107);
    std::vector<uint32_t> colours(256);
    for (auto& w : colours) w = static_cast<uint32_t>(rng());
    // One readable case beside the random ones: 0xAABBCCDD keeps AA and CC in place and exchanges
    // BB with DD, giving 0xAADDCCBB.
    colours[0] = 0xAABBCCDD;
    for (uint32_t i = 0; i < 256; ++i) WriteWords(source + 4 * i, {colours[i]});
    std::vector<uint32_t> loaded, rect;
    // The table and the rectangle are copied while the call is running, because both are passed by
    // address and may be gone once the upload has returned.
    hooks[kLoad] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        loaded = ReadWords(a[1], 256);
        rect = ReadWords(a[7], 4);
        return 0u;
    };
    // The index left after dropping those bits is 7, a palettised kind. The low byte of 0xFFFFFF01
    // is 1, so the levels are regenerated.
    EXPECT_EQ(Upload(0xE0 | 7, 48, 24, 0xDA7A, source, 3, 0xFFFFFF01), 0u);  // bits 0x20-0x80 are not the index
    ASSERT_EQ(loaded.size(), 256u);
    EXPECT_EQ(loaded[0], 0xAADDCCBBu);
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(loaded[i], (colours[i] & 0xFF00FF00u) | (colours[i] & 0xFF) << 16 | (colours[i] >> 16 & 0xFF));
    EXPECT_EQ(rect, (std::vector<uint32_t>{0, 0, 48, 24}));
    // The address of the swapped table is known only from the recorded call. The same address has
    // to appear as both argument 1 and argument 6.
    const uint32_t local = calls[1].args[1];
    // The order matters: the surface is fetched, filled, used as the base for filtering and
    // released last. Filtering starts from level 3, the one just uploaded, and the pitch of 48 is
    // one byte per texel.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{
                         {"d3d_texture_get_surface_level", {kTexture, 3, calls[0].args[2]}},
                         {"gfx_load_surface_from_memory", {kSurface, local, 0, 0xDA7A, 0x0B, 48, local, calls[1].args[7], 0xFFFFFFFF, 0}},
                         {"gfx_filter_texture", {kTexture, 0, 3, 0xFFFFFFFF}},
                         {"d3d_resource_release", {kSurface}}}));
    EXPECT_TRUE(debug_lines.empty());
}

TEST_F(TextureTest, DirectUploadTakesFormatAndPitchFromTheImageTables) {
    for (uint32_t f = 0; f <= 10; ++f) {
        // Leaves formats 0, 1, 3, 5, 6, 8, 9 and 10.
        if (kUploadKindOf[f] != 1) continue;
        calls.clear();
        EXPECT_EQ(Upload(f, 40, 8, 0xDA7A, 0, 2, 1), 0u);
        // With a width of 40, format 1 gives 80, format 3 gives 40, format 9 gives 160, and
        // formats 0 and 8 give 0.
        const uint32_t pitch = kPitchOf[f] * 40;
        // An assertion that stops the test, since the lines below index the four calls.
        ASSERT_EQ(calls.size(), 4u) << f;
        EXPECT_EQ(calls[0], (LibraryCall{"d3d_texture_get_surface_level", {kTexture, 2, calls[0].args[2]}}));
        EXPECT_EQ(calls[1], (LibraryCall{"gfx_load_surface_from_memory",
                                         {kSurface, 0, 0, 0xDA7A, 0x600 + 0x11 * f, pitch, 0, calls[1].args[7], 0xFFFFFFFF, 0}}))
            << f;
        EXPECT_EQ(calls[2], (LibraryCall{"gfx_filter_texture", {kTexture, 0, 0, 0xFFFFFFFF}}));  // from level 0
        EXPECT_EQ(calls[3], (LibraryCall{"d3d_resource_release", {kSurface}}));
    }
    // Only a negative regeneration result fails, and silently.
    results[kFilter] = 7;
    EXPECT_EQ(Upload(1, 40, 8, 0xDA7A, 0, 2, 1), 0u);
    // As a signed number this is negative. The upload then answers kEFail and not the code itself,
    // whereas the 7 above passes as success.
    results[kFilter] = 0x80000001;
    EXPECT_EQ(Upload(1, 40, 8, 0xDA7A, 0, 2, 1), kEFail);
    EXPECT_EQ(Upload(1, 40, 8, 0xDA7A, 0, 2, 0x100), 0u);  // only the flag's low byte counts
    EXPECT_TRUE(debug_lines.empty());
}

TEST_F(TextureTest, UnknownFormatsAndMissingPalettesUploadNothing) {
    const uint32_t palette = AllocData(1024);
    EXPECT_EQ(Upload(4, 8, 8, 0xDA7A, palette, 0, 1), 0u);       // the kind that uploads nothing
    EXPECT_EQ(Upload(11, 8, 8, 0xDA7A, palette, 0, 1), 0u);      // above 10
    // Cut down to its low five bits this would be format 2, which uploads when given a palette as
    // it is here.
    EXPECT_EQ(Upload(0x102, 8, 8, 0xDA7A, palette, 0, 1), 0u);   // bit 8 is part of the index
    EXPECT_EQ(Upload(2, 8, 8, 0xDA7A, 0, 0, 1), 0u);             // palettised without a palette
    // The refusal comes before the surface is fetched, so there is nothing to release, and the
    // result is still 0.
    EXPECT_TRUE(calls.empty());
}

TEST_F(TextureTest, EveryFailureIsReportedAndTheSurfaceReleasedOnceObtained) {
    const uint32_t palette = AllocData(1024);
    // `failing` is the call that answers `code`, and `released` tells whether the surface had
    // already been obtained at that point.
    struct Row {
        uint32_t format, failing, code;
        std::vector<std::u16string> lines;
        bool released;
        uint32_t result;
    };
    // A failed fetch on the palettised path prints a fixed line before the usual two. The paths
    // also differ at filtering: the palettised one reports even the positive code 3 and returns 0,
    // while the direct one prints nothing and returns kEFail for a negative code.
    const std::vector<Row> rows = {
        {2, kGetLevel, 0x88760001, {Text(0x255ACC), Report(Text(0x255AA4), 0x88760001)[0], Report(u"", 0x88760001)[1]}, false, 0},
        {2, kLoad, 0x80070057, Report(Text(0x255A6C), 0x80070057), true, 0},
        {2, kFilter, 3, Report(Text(0x255A48), 3), true, 0},
        {5, kGetLevel, 0x88760002, Report(Text(0x255A28), 0x88760002), false, 0},
        {5, kLoad, 0x8007000E, Report(Text(0x2559F4), 0x8007000E), true, 0},
        {5, kFilter, 0x80000003, {}, true, kEFail},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // Undoes the previous row's failure. Load and filter have no default hook and are erased,
        // but the fetch must store a surface again or the later steps would have none.
        hooks.erase(kLoad);
        hooks.erase(kFilter);
        hooks[kGetLevel] = Stores(2, kSurface);
        FailAt(r.failing, r.code);
        calls.clear();
        debug_lines.clear();
        EXPECT_EQ(Upload(r.format, 16, 16, 0xDA7A, palette, 1, 1), r.result);
        EXPECT_EQ(debug_lines, r.lines);
        EXPECT_EQ(CallsOf("d3d_resource_release").size(), r.released ? 1u : 0u);
        if (r.released) EXPECT_EQ(calls.back(), (LibraryCall{"d3d_resource_release", {kSurface}}));
        // Filtering is reached only when the fetch and the load have both succeeded.
        EXPECT_EQ(CallsOf("gfx_filter_texture").size(), r.failing == kFilter ? 1u : 0u);
    }
    // The line feed ends the result text in the buffer.
    EXPECT_EQ(ReadWideText(kDiagnosticBuffer), Report(u"", 0x8007000E)[1]);
}

TEST_F(TextureTest, MipChainSizeSumsTruncatedLevelsAndKeepsEcx) {
    // The level count, height and width go in eax, ecx and edx, and only the texel size goes on
    // the stack, as the bits of a float. The height must still be in ecx afterwards.
    auto size = [this](uint32_t levels, uint32_t w, uint32_t h, float b) {
        SetInputs({.eax = levels, .ecx = h, .edx = w});
        const uint32_t r = CallCdecl(kMipSize, {std::bit_cast<uint32_t>(b)});
        EXPECT_EQ(ctx.ecx, h);
        return r;
    };
    // A count of 0 means the whole chain: 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 2 = 43690
    // texels, times 4 bytes.
    EXPECT_EQ(size(0, 256, 128, 4.0f), 174760u);
    EXPECT_EQ(size(1, 4, 4, 0.5f), 8u);
    // 16 texels give 8 bytes and the 2 x 2 level adds 2.
    EXPECT_EQ(size(2, 4, 4, 0.5f), 10u);
    EXPECT_EQ(size(0xFFFFFFFF, 1, 64, 1.0f), 64u);  // the next level has width 0
    std::mt19937 rng(1107);
    for (int i = 0; i < 3000; ++i) {
        // The levels run from -2 to 11 and the sides from -100 to 4899, all as wrapped unsigned
        // values. This covers counts that never run out, zero sides and negative products.
        const uint32_t levels = rng() % 14 - 2, w = rng() % 5000 - 100, h = rng() % 5000 - 100;
        const float b = static_cast<float>(rng() % 4096) / 311.0f;
        ASSERT_EQ(size(levels, w, h, b), ChainSize(levels, w, h, b)) << levels << " " << w << " " << h << " " << b;
    }
    // A product that wraps to 0.
    EXPECT_EQ(size(2, 0x10000, 0x10000, 1.0f), ChainSize(2, 0x10000, 0x10000, 1.0f));
}

TEST_F(TextureTest, CachedKeyIsReturnedAtOnce) {
    // With the key already present, the lookup is the only call and the counters do not move,
    // although the flags and palette would otherwise lead to a palettised creation.
    CacheValue(cache_record, 0x1D0, 0x1D1, 0x7E7E);
    EXPECT_EQ(GetOrCreate(0x1D0, 0x1D1, 1, 8, 8, AllocData(1024), 0, 1), 0x7E7Eu);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_resource_cache_find", {0x1D0, 0x1D1}, cache_record}}));
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{0x1110000, 0x2220000, 0x3330000}));
}

TEST_F(TextureTest, PalettisedTextureCountsCachesItsPaletteAndUploadsLevelZero) {
    const uint32_t palette = AllocData(1024);
    for (uint32_t i = 0; i < 256; ++i) WriteWords(palette + 4 * i, {0x01020304u * (i + 1)});
    // Index 1 is a palettised creation, and bit 0x40 selects format 0x0B at 4 bytes per texel.
    EXPECT_EQ(GetOrCreate(0x1D0, 0x1D1, 0x40 | 1, 64, 32, palette, 0, 3), kTexture);
    EXPECT_EQ(CallsOf("gfx_create_texture")[0].args,
              (std::vector<uint32_t>{0xDE5, 64, 32, 3, 0, 0x0B, 1, CallsOf("gfx_create_texture")[0].args[7]}));
    // 2048 + 512 + 128 = 2688 texels, or 10752 bytes, which rounds up to three pages. The amount
    // goes to the total and to the counter for bit 0x40.
    const uint32_t counted = Pages(ChainSize(3, 64, 32, 4.0f));
    EXPECT_EQ(counted, 12288u);
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{0x1110000 + counted, 0x2220000, 0x3330000 + counted}));
    EXPECT_EQ(CallsOf("d3d_create_palette")[0].args[0], 0u);
    EXPECT_EQ(CallsOf("d3d_palette_lock")[0].args, (std::vector<uint32_t>{kPalette, CallsOf("d3d_palette_lock")[0].args[1], 0x20}));
    // The palette object gets the colours in their given order; the exchange of red and blue
    // belongs to the upload alone.
    EXPECT_EQ(ReadWords(palette_memory, 256), ReadWords(palette, 256));  // unchanged colours
    // The palette is cached under its own key before the texture is cached under the requested
    // one.
    EXPECT_EQ(CallsOf("render_resource_cache_insert"),
              (std::vector<LibraryCall>{{"render_resource_cache_insert", {0x9A10, 0x9A11, kPalette}, cache_record},
                                        {"render_resource_cache_insert", {0x1D0, 0x1D1, kTexture}, cache_record}}));
    // Level 0 through the upload (format 1 is a direct upload kind there).
    EXPECT_EQ(CallsOf("d3d_texture_get_surface_level")[0].args[0], kTexture);
    EXPECT_EQ(CallsOf("d3d_texture_get_surface_level")[0].args[1], 0u);
    // A second texture with the same palette key creates no palette.
    calls.clear();
    // The cache is deliberately not cleared here, so the palette is found by its key and the only
    // insertion is the texture's.
    EXPECT_EQ(GetOrCreate(0x2D0, 0x2D1, 0x40 | 5, 16, 16, palette, 0, 1), kTexture);
    EXPECT_TRUE(CallsOf("d3d_create_palette").empty());
    EXPECT_EQ(CallsOf("render_resource_cache_insert").size(), 1u);
}

TEST_F(TextureTest, PalettisedFormatsLevelsAndTexelBytesFollowTheFlags) {
    // `levels` is the count expected in the creation call, and `counter` is the offset from `c` of
    // the second counter that must grow.
    struct Row {
        uint32_t flags, generate, levels_arg, format, levels;
        float bytes;
        uint32_t counter;
    };
    // With bit 0x80 there is a single level whatever is asked for. Without it, a non-zero low byte
    // of `generate` gives 0, the full chain, and otherwise the argument is used; 0x200 has a zero
    // low byte, so 5 is kept. Bit 0x20 changes nothing for this kind.
    for (const Row& r : {Row{0x80 | 1, 1, 5, 0x0F, 1, 1.0f, 460}, Row{0xC0 | 1, 1, 5, 0x0B, 1, 4.0f, 464},
                         Row{1, 1, 5, 0x0C, 0, 0.5f, 460}, Row{1, 0x200, 5, 0x0C, 5, 0.5f, 460},
                         Row{0x20 | 5, 0, 4, 0x0C, 4, 0.5f, 460}}) {
        SCOPED_TRACE(r.flags);
        calls.clear();
        // Every row uses the same key, so an entry left behind would be returned at once and
        // nothing would be created.
        cache.clear();
        WriteWords(c + 456, {0x1110000, 0x2220000, 0x3330000});
        EXPECT_EQ(GetOrCreate(0x1D0, 0x1D1, r.flags, 128, 64, AllocData(1024), r.generate, r.levels_arg), kTexture);
        EXPECT_EQ(CallsOf("gfx_create_texture")[0].args[3], r.levels);
        EXPECT_EQ(CallsOf("gfx_create_texture")[0].args[5], r.format);
        // For the full chain at half a byte the sum is 4096 + 1024 + 256 + 64 + 16 + 4 + 1 = 5461,
        // counted as 8192.
        const uint32_t counted = Pages(ChainSize(r.levels, 128, 64, r.bytes));
        EXPECT_EQ(ReadWords(c + 456, 1)[0], 0x1110000 + counted);
        EXPECT_EQ(ReadWords(c + r.counter, 1)[0], (r.counter == 460 ? 0x2220000 : 0x3330000) + counted);
        // Level 0 is uploaded once.
        const auto uploads = CallsOf("d3d_texture_get_surface_level");
        ASSERT_EQ(uploads.size(), 1u);
    }
}

TEST_F(TextureTest, WrappedTextureAddressesEngineMemoryAndLeavesTheCounters) {
    for (uint32_t flags : {0x20u | 2, 0x60u | 6}) {
        calls.clear();
        cache.clear();
        // The header is allocated by the routine, so its address is not known beforehand; it is
        // checked for zero and then used in the expectations.
        const uint32_t header = GetOrCreate(0x3D0, 0x3D1, flags, 32, 16, 0, 1, 3);
        ASSERT_NE(header, 0u);
        // One level is set up although three were requested, and bit 0x40 chooses between formats
        // 6 and 12.
        EXPECT_EQ(CallsOf("gfx_set_texture_header")[0].args,
                  (std::vector<uint32_t>{32, 16, 1, 0, (flags & 0x40) ? 6u : 12u, 1, header, 0, 128}));
        // The header is bound to the request's own data, which is why no surface is fetched or
        // loaded and no bytes are counted.
        EXPECT_EQ(CallsOf("d3d_resource_register")[0].args, (std::vector<uint32_t>{header, 0xDA7A}));
        EXPECT_EQ(CallsOf("render_resource_cache_insert")[0].args, (std::vector<uint32_t>{0x3D0, 0x3D1, header}));
        EXPECT_TRUE(CallsOf("gfx_create_texture").empty());
        EXPECT_TRUE(CallsOf("d3d_texture_get_surface_level").empty());
        EXPECT_EQ(Counters(), (std::vector<uint32_t>{0x1110000, 0x2220000, 0x3330000}));
    }
    // Without bit 0x20 the wrapped kind creates directly.
    calls.clear();
    cache.clear();
    EXPECT_EQ(GetOrCreate(0x3D0, 0x3D1, 2, 32, 16, 0, 0, 2), kTexture);
    EXPECT_EQ(CallsOf("gfx_create_texture")[0].args[5], 0x802u);
}

// A refused header allocation stops the program instead of filling a header at address 0.
TEST_F(TextureTest, WrappedTextureWithoutMemoryForItsHeaderStops) {
    // The word at 0x2961a0 points to an object whose first word is its vtable. Slot 0 is made to
    // return 0 before the death test, whose child process then starts with the change in place.
    const uint32_t vtable = ReadWords(ReadWords(0x2961a0, 1)[0], 1)[0];
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    EXPECT_DEATH(GetOrCreate(0x3D0, 0x3D1, 0x20 | 2, 32, 16, 0, 1, 3), "no memory for a wrapped texture header");
}

TEST_F(TextureTest, DirectTextureCountsFromTheImageTablesBeforeCreating) {
    // All four are created directly. With no palette, formats 4 and 7 upload nothing, yet the
    // texture is still returned and cached.
    for (uint32_t f : {0u, 4u, 7u, 10u}) {
        for (uint32_t own : {0u, 0x40u}) {
            calls.clear();
            cache.clear();
            WriteWords(c + 456, {0x1110000, 0x2220000, 0x3330000});
            EXPECT_EQ(GetOrCreate(0x4D0, 0x4D1, own | f, 100, 60, 0, 0, 4), kTexture);
            EXPECT_EQ(CallsOf("gfx_create_texture")[0].args[5], (own ? 0x700u : 0x800u) + f);
            // Format 7 without bit 0x40 takes 3.875 bytes per texel: 23250 + 5812 + 1453 + 325 =
            // 30840, counted as 32768.
            const uint32_t counted = Pages(ChainSize(4, 100, 60, DirectTexelBytes(own != 0, f)));
            EXPECT_EQ(ReadWords(c + 456, 1)[0], 0x1110000 + counted);
            EXPECT_EQ(ReadWords(c + (own ? 464 : 460), 1)[0], (own ? 0x3330000 : 0x2220000) + counted);
            // The cache key holds the high word in its upper 32 bits.
            EXPECT_EQ(cache.at({cache_record, (uint64_t{0x4D1} << 32) | 0x4D0}), kTexture);
        }
    }
    // A failed creation keeps the count, reports and caches nothing.
    calls.clear();
    cache.clear();
    WriteWords(c + 456, {0, 0, 0});
    FailAt(kCreate, 0x8007000E);
    // The direct kind counts before it creates, so the 23250 bytes, rounded to 24576, remain in
    // the counters after the failure.
    EXPECT_EQ(GetOrCreate(0x4D0, 0x4D1, 7, 100, 60, 0, 0, 1), 0u);
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{Pages(ChainSize(1, 100, 60, DirectTexelBytes(false, 7))),
                                                 Pages(ChainSize(1, 100, 60, DirectTexelBytes(false, 7))), 0}));
    EXPECT_EQ(debug_lines, Report(Text(0x255B00), 0x8007000E));
    EXPECT_TRUE(cache.empty());
}

// Level 0 goes through the real upload with the request's data, sizes, palette and flag:
// format 7 is created directly and uploaded palettised, format 10 both directly.
TEST_F(TextureTest, LevelZeroIsUploadedWithTheRequestsArguments) {
    const uint32_t palette = AllocData(1024);
    std::vector<uint32_t> colours(256);
    for (uint32_t i = 0; i < 256; ++i) colours[i] = 0x10203040u + 0x01010101u * i;
    for (uint32_t i = 0; i < 256; ++i) WriteWords(palette + 4 * i, {colours[i]});
    std::vector<uint32_t> local_palette, rect;
    hooks[kLoad] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        // Format 10 passes no table, so address 0 must not be read.
        local_palette = a[1] ? ReadWords(a[1], 256) : std::vector<uint32_t>{};
        rect = ReadWords(a[7], 4);
        return 0u;
    };
    for (uint32_t f : {7u, 10u}) {
        for (uint32_t generate : {0u, 1u}) {
            // The trace shows 70, 71, 100 or 101: the format followed by the flag.
            SCOPED_TRACE(f * 10 + generate);
            calls.clear();
            cache.clear();
            EXPECT_EQ(GetOrCreate(0x6D0, 0x6D1, f, 100, 60, palette, generate, 4), kTexture);
            const auto level = CallsOf("d3d_texture_get_surface_level");
            ASSERT_EQ(level.size(), 1u);
            EXPECT_EQ(level[0].args[0], kTexture);
            EXPECT_EQ(level[0].args[1], 0u);
            const auto load = CallsOf("gfx_load_surface_from_memory");
            ASSERT_EQ(load.size(), 1u);
            const uint32_t local = load[0].args[1];
            if (f == 7) {
                EXPECT_EQ(load[0].args, (std::vector<uint32_t>{kSurface, local, 0, 0xDA7A, 0x0B, 100, local,
                                                               load[0].args[7], 0xFFFFFFFF, 0}));
                ASSERT_EQ(local_palette.size(), 256u);
                for (uint32_t i = 0; i < 256; ++i)
                    EXPECT_EQ(local_palette[i],
                              (colours[i] & 0xFF00FF00u) | (colours[i] & 0xFF) << 16 | (colours[i] >> 16 & 0xFF));
            } else {
                // The pitch is 200, two bytes for each of the 100 texels, and both table arguments
                // are 0.
                EXPECT_EQ(load[0].args, (std::vector<uint32_t>{kSurface, 0, 0, 0xDA7A, 0x600 + 0x11 * 10, 200, 0,
                                                               load[0].args[7], 0xFFFFFFFF, 0}));
            }
            EXPECT_EQ(rect, (std::vector<uint32_t>{0, 0, 100, 60}));
            const auto filter = CallsOf("gfx_filter_texture");
            if (generate)
                EXPECT_EQ(filter, (std::vector<LibraryCall>{{"gfx_filter_texture", {kTexture, 0, 0, 0xFFFFFFFF}}}));
            else
                EXPECT_TRUE(filter.empty());
            // The surface is released before the texture is cached.
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[calls.size() - 2], (LibraryCall{"d3d_resource_release", {kSurface}}));
            EXPECT_EQ(calls.back().name, "render_resource_cache_insert");
        }
    }
}

TEST_F(TextureTest, FailuresLeaveTheKeyUncached) {
    // Palettised creation: the text depends on bit 0x80; nothing is counted.
    for (uint32_t flags : {1u, 0x81u}) {
        debug_lines.clear();
        // Unlike the direct kind, this one counts only after a successful creation, which the
        // counter check after the loop relies on.
        FailAt(kCreate, 0x88760003);
        EXPECT_EQ(GetOrCreate(0x5D0, 0x5D1, flags, 8, 8, AllocData(1024), 0, 1), 0u);
        EXPECT_EQ(debug_lines, Report(Text(flags & 0x80 ? 0x255B70 : 0x255B40), 0x88760003));
    }
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{0x1110000, 0x2220000, 0x3330000}));
    // A failed palette: the texture is counted but neither cached nor released.
    hooks[kCreate] = Stores(7, kTexture);
    FailAt(kCreatePalette, 0x8007000E);
    calls.clear();
    debug_lines.clear();
    EXPECT_EQ(GetOrCreate(0x5D0, 0x5D1, 0x41, 8, 8, AllocData(1024), 0, 1), 0u);
    EXPECT_EQ(debug_lines, Report(Text(0x255B24), 0x8007000E));
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(CallsOf("d3d_resource_release").empty());
    // The palette is made before level 0 is uploaded, so its failure ends the request without a
    // surface being fetched.
    EXPECT_TRUE(CallsOf("d3d_texture_get_surface_level").empty());
    // No palette, the kind that creates nothing, and indices above 10.
    calls.clear();
    // Index 5 is palettised but has no palette, index 3 is the kind that creates nothing, and 11
    // is out of range; each returns 0 right after its lookup.
    EXPECT_EQ(GetOrCreate(0x5D0, 0x5D1, 5, 8, 8, 0, 0, 1), 0u);
    EXPECT_EQ(GetOrCreate(0x5D0, 0x5D1, 3, 8, 8, 0, 0, 1), 0u);
    EXPECT_EQ(GetOrCreate(0x5D0, 0x5D1, 11, 8, 8, 0, 0, 1), 0u);
    EXPECT_EQ(calls.size(), 3u);  // the three lookups
    EXPECT_TRUE(cache.empty());
}

}  // namespace TW_TEST_FILE_ID

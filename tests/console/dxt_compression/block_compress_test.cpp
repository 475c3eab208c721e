// The block compressor with fakes of the two fits that return scripted endpoints and
// indices: its output is decoded with libsquish and each texel must be the palette entry
// the fit chose; the gathered inputs are checked against the pixels; then the edge rows.
#include <squish.h>

#include <cmath>

#include "console/texture_swizzling/swizzle_fixture.h"

GUEST_EXTERN(0x1DFF67, gfx_compress_rect);

namespace TW_TEST_FILE_ID {
// Guest addresses of the two fits. SetUp puts a fake at each, so the compressor runs with results
// the test knows instead of computed ones.
constexpr uint32_t kColourFit = 0x186629, kAlphaFit = 0x1875AD;
constexpr uint32_t kInvalid = 0x80070057;
// With these values full alpha gives 15.875 + 0.0625 = 15.9375, which floors to 15, and zero alpha
// gives 0.0625, which floors to 0, so the result stays within four bits.
constexpr float kScale = 15.875f, kBias = 0.0625f;   // explicit alpha constants, distinctive

// One logged colour fit. The colours are three doubles per gathered pixel, e[0..2] and e[3..5] are
// the two endpoints as 5, 6 and 5 bit channels, and index is ordered by gathered pixel, not by
// texel position. The two orders differ as soon as a pixel is skipped or lies outside the image.
struct ColourCall {
    uint32_t n, asked, used;
    std::vector<double> colours;
    uint32_t e[6];
    uint32_t index[16];
};
// One logged alpha fit, with index again ordered by gathered pixel. Mode 8 means eight
// interpolated levels, while mode 6 means six levels plus fixed 0 and 255.
struct AlphaCall {
    uint32_t n, options[3], mode, e0, e1;
    std::vector<float> values;
    uint32_t index[16];
};

// Packs 5:6:5 channels without masking, so each must already be in range. {3, 5, 7} becomes 0x1800
// | 0xA0 | 7 = 0x18A7.
uint32_t Pack(const uint32_t* e) { return e[0] << 11 | e[1] << 5 | e[2]; }

// SetUp plants the constants and fakes, a test calls Compress, and the fakes log each call in the
// order it arrives. Tests then compare the log and the output bytes. The logs grow across Compress
// calls within one test, so a test that counts from zero clears them first.
class CompressTest : public GuestFixture {
protected:
    // The fixed seed makes pixels and fake results repeat from run to run, so a failing texel can
    // be reproduced.
    std::mt19937 rng{78};
    std::vector<ColourCall> colour_calls;
    std::vector<AlphaCall> alpha_calls;
    // Scripted results; when unset the fakes choose random distinct endpoints.
    std::function<void(ColourCall&)> colour_script;
    std::function<void(AlphaCall&)> alpha_script;

    void SetUp() override {
        GuestFixture::SetUp();
        WriteFloat(0x23E19C, kScale);
        WriteFloat(0x22F334, kBias);
        guest::Write16(0x2C2114, 0x077F);   // the runtime's floor control word: round down
        Fake(kColourFit, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The argument is the guest address of a record used for both input and output.
                 // The colours start at 8, and sixteen entries of three doubles end at 392, where
                 // the three channel weights begin. The requested palette size is at 416, and the
                 // results follow from 420.
                 const uint32_t rec = a[0];
                 ColourCall c{};
                 c.n = guest::Read32(rec);
                 c.asked = guest::Read32(rec + 416);
                 for (uint32_t i = 0; i < 3 * c.n; ++i) c.colours.push_back(guest::ReadF64(rec + 8 + 8 * i));
                 EXPECT_EQ(guest::ReadF64(rec + 392), double(0.3086f));
                 EXPECT_EQ(guest::ReadF64(rec + 400), double(0.6094f));
                 EXPECT_EQ(guest::ReadF64(rec + 408), double(0.0820f));
                 c.used = c.asked;
                 // Equal packed endpoints would trigger the repairs that EqualEndpointRepairs
                 // covers, and these replace the indices. Drawing again keeps the random cases
                 // comparable with the plain palette.
                 do {
                     c.e[0] = rng() % 32, c.e[1] = rng() % 64, c.e[2] = rng() % 32;
                     c.e[3] = rng() % 32, c.e[4] = rng() % 64, c.e[5] = rng() % 32;
                 } while (Pack(c.e) == Pack(c.e + 3));
                 // Indices stay below the palette size, so with three colours the fake never picks
                 // entry 3, which is the transparent one.
                 for (uint32_t& i : c.index) i = rng() % c.used;
                 // The script runs after the random defaults and before the write-back. It may
                 // therefore set just the fields it cares about, and the log holds what the
                 // compressor received.
                 if (colour_script) colour_script(c);
                 guest::Write32(rec + 420, c.used);
                 for (uint32_t i = 0; i < 6; ++i) guest::Write32(rec + 424 + 4 * i, c.e[i]);
                 for (uint32_t i = 0; i < 16; ++i) guest::Write32(rec + 448 + 4 * i, c.index[i]);
                 colour_calls.push_back(c);
                 // The tests expect Compress to return 0 on success, so a compressor that passed
                 // this value through would fail them.
                 return 0x5A5A5A5Au;
             }));
        Fake(kAlphaFit, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Same scheme with single floats: sixteen values from 4 end at 68, where the
                 // three option words begin. Mode, endpoints and indices are written back from 80.
                 const uint32_t rec = a[0];
                 AlphaCall c{};
                 c.n = guest::Read32(rec);
                 for (uint32_t i = 0; i < c.n; ++i) c.values.push_back(guest::ReadF32(rec + 4 + 4 * i));
                 for (uint32_t i = 0; i < 3; ++i) c.options[i] = guest::Read32(rec + 68 + 4 * i);
                 c.mode = rng() % 2 ? 8 : 6;
                 // Endpoints are kept apart for the same reason as in the colour fake.
                 do c.e0 = rng() % 256, c.e1 = rng() % 256;
                 while (c.e0 == c.e1);
                 for (uint32_t& i : c.index) i = rng() % 8;
                 if (alpha_script) alpha_script(c);
                 guest::Write32(rec + 80, c.mode);
                 guest::Write32(rec + 84, c.e0);
                 guest::Write32(rec + 88, c.e1);
                 for (uint32_t i = 0; i < 16; ++i) guest::Write32(rec + 92 + 4 * i, c.index[i]);
                 alpha_calls.push_back(c);
                 return 0x5A5A5A5Au;
             }));
    }
    uint32_t Compress(uint32_t dest, uint32_t format, uint32_t pitch, uint32_t w, uint32_t h, uint32_t src,
                      uint32_t src_format, uint32_t src_pitch, float ref, uint32_t flags) {
        // The call takes 32-bit argument words, so the float travels as its bit pattern. A plain
        // conversion would turn 0.5f into 0.
        uint32_t ref_bits;
        std::memcpy(&ref_bits, &ref, 4);
        return CallStdcall(guest::gfx_compress_rect, {dest, format, pitch, w, h, src, src_format, src_pitch, ref_bits, flags});
    }
    // The fill value marks bytes nobody has written, which lets tests detect both stray writes and
    // missing ones.
    uint32_t Filled(uint32_t bytes, uint8_t value = 0xCD) {
        const uint32_t a = AllocData(bytes);
        std::vector<uint8_t> v(bytes, value);
        WriteBytes(a, v.data(), bytes);
        return a;
    }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = guest::Read8(a + i);
        return v;
    }
};

struct Masks {
    uint32_t r, g, b, a, bytes;
};
// Every code without a case of its own falls to the 32-bit layout, so a new source format with
// other masks needs its own case here. A zero alpha mask means the format has no alpha channel.
Masks MasksOf(uint32_t code) {
    switch (code) {
        case 0x10: return {0x7C00, 0x03E0, 0x001F, 0x8000, 2};
        case 0x11: return {0xF800, 0x07E0, 0x001F, 0, 2};
        case 0x1D: return {0x0F00, 0x00F0, 0x000F, 0xF000, 2};
        default: return {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 4};
    }
}
// The zero check comes first because __builtin_ctz(0) is undefined.
uint32_t Field(uint32_t pixel, uint32_t mask) { return mask ? (pixel & mask) >> __builtin_ctz(mask) : 0; }
// Largest value of a channel, for example 0x03E0 >> 5 = 31. It is 0 for a missing channel, so
// callers test the mask before dividing by it.
double Max(uint32_t mask) { return mask ? double(mask >> __builtin_ctz(mask)) : 0; }

// The palette the fit meant, in its own endpoint order: squish's integer interpolation.
void Palette(uint32_t c0, uint32_t c1, bool three, uint8_t out[4][4]) {
    auto expand = [](uint32_t c, uint8_t* rgb) {
        const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
        // Repeats the high bits in the low ones so that full scale reaches 255: 31 gives 248 | 7 =
        // 255, and 16 gives 128 | 4 = 132.
        rgb[0] = uint8_t(r << 3 | r >> 2), rgb[1] = uint8_t(g << 2 | g >> 4), rgb[2] = uint8_t(b << 3 | b >> 2);
    };
    expand(c0, out[0]);
    expand(c1, out[1]);
    for (int k = 0; k < 3; ++k) {
        const int c = out[0][k], d = out[1][k];
        // Swapping the endpoints and remapping the indices leaves these colours unchanged, so the
        // test can compare decoded texels without knowing whether the compressor swapped them to
        // select the block mode.
        out[2][k] = uint8_t(three ? (c + d) / 2 : (2 * c + d) / 3);
        out[3][k] = uint8_t(three ? 0 : (c + 2 * d) / 3);
    }
    out[0][3] = out[1][3] = out[2][3] = 255;
    out[3][3] = three ? 0 : 255;
}
uint8_t AlphaValue(uint32_t mode, uint32_t a0, uint32_t a1, uint32_t i) {
    // Indices 0 and 1 return first, since i - 1 would wrap for 0. For endpoints 70 and 0, index 2
    // gives 6 * 70 / 7 = 60 in mode 8 and 4 * 70 / 5 = 56 in mode 6.
    if (i == 0) return uint8_t(a0);
    if (i == 1) return uint8_t(a1);
    if (mode == 8) return uint8_t(((8 - i) * a0 + (i - 1) * a1) / 7);
    if (i == 6) return 0;
    if (i == 7) return 255;
    return uint8_t(((6 - i) * a0 + (i - 1) * a1) / 5);
}

struct Case {
    uint32_t format, w, h, src_format, flags;
};

TEST_F(CompressTest, DecodedTexelsAreThePalettesTheFitsChose) {
    const Case cases[] = {
        {12, 4, 4, 0x12, 0},  {12, 8, 8, 0x12, 0},  {12, 16, 8, 0x12, 0}, {12, 2, 2, 0x12, 0},
        {12, 8, 1, 0x10, 0},  {12, 1, 8, 0x11, 0},  {14, 16, 8, 0x12, 0}, {14, 8, 2, 0x1D, 1},
        {14, 4, 4, 0x11, 0},  {15, 16, 8, 0x12, 0xE}, {15, 2, 8, 0x12, 1}, {15, 8, 8, 0x1D, 2},
        {15, 4, 4, 0x11, 0},
        {12, 8, 4, 0x12, 1},   // flag bit 0 premultiplies formats 14 and 15 only
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << t.format << " " << t.w << "x" << t.h << " from " << std::hex
                                          << t.src_format);
        colour_calls.clear();
        alpha_calls.clear();
        const Masks m = MasksOf(t.src_format);
        // The extra 8 bytes make the pitch differ from the pixel width, so a compressor that
        // ignored the pitch would gather wrong pixels from the second row on.
        const uint32_t src_pitch = t.w * m.bytes + 8;   // padded rows
        const uint32_t src = AllocData(src_pitch * t.h);
        std::vector<uint32_t> pixels(t.w * t.h);
        for (uint32_t y = 0; y < t.h; ++y)
            for (uint32_t x = 0; x < t.w; ++x) {
                uint32_t p = rng();
                if (rng() % 4 == 0) p |= m.a;              // some fully opaque
                else if (rng() % 5 == 0) p &= ~m.a;        // some fully transparent
                if (m.bytes == 2) p &= 0xFFFF;
                pixels[y * t.w + x] = p;
                if (m.bytes == 2) guest::Write16(src + y * src_pitch + x * 2, uint16_t(p));
                else guest::Write32(src + y * src_pitch + x * 4, p);
            }
        const uint32_t block_bytes = t.format == 12 ? 8 : 16, bw = (t.w + 3) / 4, bh = (t.h + 3) / 4;
        // The 16 bytes past the last block keep their fill value unless the compressor writes too
        // far.
        const uint32_t dest = Filled(bw * bh * block_bytes + 16);
        ASSERT_EQ(Compress(dest, t.format, 0, t.w, t.h, src, t.src_format, src_pitch, 0.5f, t.flags), 0u);
        EXPECT_EQ(guest::Read8(dest + bw * bh * block_bytes), 0xCD);
        // The comparison is made on the alpha bits in place. With 0.5, 0x12 gives 127.5, cut to
        // 127 and shifted to 0x7F000000, while the one-bit alpha of 0x10 gives 0.
        const uint32_t threshold = uint32_t(Max(m.a) * 0.5f) << (m.a ? __builtin_ctz(m.a) : 0);
        // Positions in the two logs. Fits are expected block by block in row order, and the checks
        // after the loops catch surplus calls.
        size_t ci = 0, ai = 0;
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx) {
                const uint32_t block = dest + (by * bw + bx) * block_bytes;
                const auto bytes = Bytes(block, block_bytes);
                uint8_t rgba[64];
                squish::Decompress(rgba, bytes.data(),
                                   t.format == 12 ? squish::kDxt1 : t.format == 14 ? squish::kDxt3 : squish::kDxt5);
                // Expected gather, in row order.
                int entry[16];
                uint32_t n = 0, inside = 0;
                std::vector<double> colours;
                std::vector<float> alphas;
                for (uint32_t p = 0; p < 16; ++p) {
                    // entry[p] is the place of texel p in the list handed to the fit. It stays -1
                    // for texels outside the image and for transparent ones.
                    entry[p] = -1;
                    const uint32_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
                    if (x >= t.w || y >= t.h) continue;
                    // Counted before the transparency test, so n < inside later means that at
                    // least one pixel was dropped and the block needs the three-colour palette.
                    ++inside;
                    const uint32_t px = pixels[y * t.w + x];
                    if (t.format == 12 && m.a && (px & m.a) <= threshold) continue;
                    const double cover = (t.format != 12 && (t.flags & 1) && m.a) ? Field(px, m.a) / Max(m.a) : 1.0;
                    for (uint32_t mask : {m.r, m.g, m.b}) {
                        double v = Field(px, mask);
                        // The lists of doubles are compared exactly, so the order of operations
                        // matters: scale by coverage first, then divide by the channel maximum.
                        if (cover != 1.0) v *= cover;
                        colours.push_back(v / Max(mask));
                    }
                    if (m.a) alphas.push_back(Field(px, m.a) == Max(m.a) ? 1.0f : float(Field(px, m.a) / Max(m.a)));
                    entry[p] = int(n++);
                }
                const ColourCall* cc = nullptr;
                // A block whose pixels were all dropped must not call the fit, so no log entry is
                // consumed for it.
                if (n > 0) {
                    ASSERT_LT(ci, colour_calls.size());
                    cc = &colour_calls[ci++];
                    EXPECT_EQ(cc->n, n);
                    EXPECT_EQ(cc->asked, n >= inside ? 4u : 3u);
                    EXPECT_EQ(cc->colours, colours);
                }
                const AlphaCall* ac = nullptr;
                if (t.format == 15 && m.a) {
                    ASSERT_LT(ai, alpha_calls.size());
                    ac = &alpha_calls[ai++];
                    EXPECT_EQ(ac->values, alphas);
                    EXPECT_EQ(ac->options[0], t.flags & 2 ? 0x10000u : 0u);
                    EXPECT_EQ(ac->options[1], t.flags & 4 ? 0x20000u : 0u);
                    EXPECT_EQ(ac->options[2], t.flags & 8 ? 0x40000u : 0u);
                }
                uint8_t palette[4][4];
                if (cc) Palette(Pack(cc->e), Pack(cc->e + 3), cc->used == 3, palette);
                for (uint32_t p = 0; p < 16; ++p) {
                    const uint32_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
                    if (x >= t.w || y >= t.h) continue;
                    const uint8_t* got = rgba + 4 * p;
                    const uint32_t px = pixels[y * t.w + x];
                    if (entry[p] < 0) {
                        EXPECT_EQ(got[3], 0) << "transparent pixel " << p;
                        EXPECT_EQ(got[0] | got[1] | got[2], 0) << p;
                        continue;
                    }
                    // A non-negative entry implies n > 0, so the colour call exists and the
                    // palette has been filled by the time it is read here.
                    const uint8_t* want = palette[cc->index[entry[p]]];
                    EXPECT_EQ(got[0], want[0]) << p;
                    EXPECT_EQ(got[1], want[1]) << p;
                    EXPECT_EQ(got[2], want[2]) << p;
                    if (t.format == 14) {
                        // The decoder widens four bits to eight by repeating them, which equals
                        // multiplying by 17. Alpha 0x80 gives about 8.03, so q = 8 and the decoded
                        // value is 136. A source without alpha takes 15, decoded as 255.
                        const uint32_t q = m.a ? uint32_t(std::floor(double(Field(px, m.a)) / Max(m.a) * kScale + kBias)) : 15;
                        EXPECT_EQ(got[3], q * 17) << p;
                    } else if (t.format == 15) {
                        EXPECT_EQ(got[3], ac ? AlphaValue(ac->mode, ac->e0, ac->e1, ac->index[entry[p]]) : 255) << p;
                    }
                }
            }
        EXPECT_EQ(ci, colour_calls.size());
        EXPECT_EQ(ai, alpha_calls.size());
    }
}

TEST_F(CompressTest, RejectedCallsWriteNothing) {
    const uint32_t src = Filled(16 * 16 * 4, 0x11), dest = Filled(512);
    struct Row {
        uint32_t dest, format, pitch, w, h, src, src_format;
    };
    // Width 12 is refused although it is a multiple of 4, while 1, 2, 4, 8 and 16 are accepted
    // elsewhere. The two pitch rows sit one byte below a packed row of four blocks: 4 * 8 = 32 for
    // format 12 and 4 * 16 = 64 for format 15.
    const Row rows[] = {
        {dest, 13, 0, 8, 8, src, 0x12}, {dest, 16, 0, 8, 8, src, 0x12}, {dest, 11, 0, 8, 8, src, 0x12},
        {0, 12, 0, 8, 8, src, 0x12},    {dest, 12, 0, 8, 8, 0, 0x12},    {dest, 12, 0, 12, 8, src, 0x12},
        {dest, 12, 0, 8, 6, src, 0x12}, {dest, 12, 0, 8, 8, src, 0x13},  {dest, 12, 31, 16, 4, src, 0x12},
        {dest, 15, 63, 16, 4, src, 0x12},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Compress(r.dest, r.format, r.pitch, r.w, r.h, r.src, r.src_format, 0, 0.5f, 0), kInvalid)
            << r.format << " " << r.w << "x" << r.h << " pitch " << r.pitch;
    }
    // Width or height 0: success, nothing written, no fit called.
    EXPECT_EQ(Compress(dest, 12, 0, 0, 8, src, 0x12, 0, 0.5f, 0), 0u);
    EXPECT_EQ(Compress(dest, 15, 0, 8, 0, src, 0x12, 0, 0.5f, 0), 0u);
    // Checked once at the end, so it covers the rejected rows and the empty sizes together.
    EXPECT_EQ(Bytes(dest, 512), std::vector<uint8_t>(512, 0xCD));
    EXPECT_TRUE(colour_calls.empty());
    EXPECT_TRUE(alpha_calls.empty());
}

TEST_F(CompressTest, TransparencyThresholds) {
    // 0x12 with reference 0.5: alpha 0x7F transparent, 0x80 opaque; the fit is asked for 3.
    const uint32_t src = AllocData(64), dest = Filled(16);
    // At p = 15 the product carries into the top byte and makes alpha 0x81, which is still above
    // the threshold.
    for (uint32_t p = 0; p < 16; ++p) guest::Write32(src + 4 * p, (p % 2 ? 0x80u : 0x7Fu) << 24 | 0x123456 * p);
    colour_script = [](ColourCall& c) {
        c.used = 3, c.e[0] = 1, c.e[3] = 2;                      // c0 < c1 already
        for (uint32_t& i : c.index) i = 2;
    };
    ASSERT_EQ(Compress(dest, 12, 0, 4, 4, src, 0x12, 0, 0.5f, 0), 0u);
    ASSERT_EQ(colour_calls.size(), 1u);
    EXPECT_EQ(colour_calls[0].n, 8u);
    EXPECT_EQ(colour_calls[0].asked, 3u);
    // Each row holds indices 3, 2, 3, 2 from the low bits up: 3 + 8 + 48 + 128 = 0xBB.
    EXPECT_EQ(guest::Read32(dest + 4), 0xBBBBBBBBu);             // odd pixels 2, even pixels 3
    // 0x10 (1-bit alpha) with reference 0.5: threshold 0, so only the alpha bit decides.
    for (uint32_t p = 0; p < 16; ++p) guest::Write16(src + 2 * p, uint16_t((p < 8 ? 0x8000 : 0) | (0x7FFF & (p * 977))));
    ASSERT_EQ(Compress(dest, 12, 0, 4, 4, src, 0x10, 0, 0.5f, 0), 0u);
    EXPECT_EQ(colour_calls[1].n, 8u);
    // The first two rows are opaque and use index 2, giving 0xAA each. The last two are
    // transparent and give 0xFF each.
    EXPECT_EQ(guest::Read32(dest + 4), 0xFFFFAAAAu);
    // All transparent: no fit, colours 0x0000 / 0x0001, every index 3.
    for (uint32_t p = 0; p < 16; ++p) guest::Write16(src + 2 * p, 0x7FFF);
    ASSERT_EQ(Compress(dest, 12, 0, 4, 4, src, 0x10, 0, 0.5f, 0), 0u);
    EXPECT_EQ(colour_calls.size(), 2u);
    EXPECT_EQ(ReadWords(dest, 2), (std::vector<uint32_t>{0x00010000, 0xFFFFFFFF}));
}

TEST_F(CompressTest, EqualEndpointRepairs) {
    const uint32_t src = AllocData(64), dest = Filled(32);
    for (uint32_t p = 0; p < 16; ++p) guest::Write32(src + 4 * p, 0xFF000000 | 0x10203 * p);
    struct Row {
        uint32_t e[3];
        uint32_t c0, c1, indices;
    };
    // Normally the second endpoint is raised by one and every index becomes 0, which still selects
    // the wanted colour. 0xFFFF cannot be raised, so the first endpoint becomes 0 and every index
    // becomes 1.
    const Row rows[] = {{{3, 5, 7}, 0x18A7, 0x18A8, 0}, {{31, 63, 31}, 0x0000, 0xFFFF, 0x55555555}, {{0, 0, 0}, 0, 1, 0}};
    for (const Row& r : rows) {
        colour_script = [&](ColourCall& c) {
            c.used = 4;
            // The indices keep their random defaults, so the uniform index words expected below
            // can come only from the repair.
            for (int k = 0; k < 3; ++k) c.e[k] = c.e[3 + k] = r.e[k];
        };
        ASSERT_EQ(Compress(dest, 12, 0, 4, 4, src, 0x12, 0, 0.5f, 0), 0u);
        EXPECT_EQ(ReadWords(dest, 2), (std::vector<uint32_t>{r.c0 | r.c1 << 16, r.indices})) << r.c0;
    }
    // Interpolated alpha: 255/255 becomes 254/255 with every index 1; 0/0 becomes 0/1, index 0.
    for (uint32_t e : {255u, 0u}) {
        alpha_script = [e](AlphaCall& c) { c.mode = 8, c.e0 = c.e1 = e; };
        ASSERT_EQ(Compress(dest, 15, 0, 4, 4, src, 0x12, 0, 0.5f, 0), 0u);
        // Eight 3-bit ones make 0x249249, stored low byte first as 49 92 24, once for each half of
        // the block.
        const auto want = e == 255 ? std::vector<uint8_t>{0xFE, 0xFF, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24}
                                   : std::vector<uint8_t>{0x00, 0x01, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(dest, 8), want) << e;
    }
}

TEST_F(CompressTest, LayoutAlphaWithoutChannelAndPremultiply) {
    // Dest pitch 40 for a 16-wide format-12 image: 8 bytes untouched after each row.
    const uint32_t src = AllocData(16 * 8 * 4), dest = Filled(80);
    for (uint32_t i = 0; i < 16 * 8; ++i) guest::Write32(src + 4 * i, 0xFF000000 | rng());
    ASSERT_EQ(Compress(dest, 12, 40, 16, 8, src, 0x12, 0, 0.5f, 0), 0u);
    EXPECT_EQ(Bytes(dest + 32, 8), std::vector<uint8_t>(8, 0xCD));
    EXPECT_EQ(Bytes(dest + 72, 8), std::vector<uint8_t>(8, 0xCD));
    EXPECT_NE(Bytes(dest + 40, 8), std::vector<uint8_t>(8, 0xCD));
    // A 1 x 8 image with the render device's pitch 2 x width: two packed blocks, no more.
    const uint32_t narrow = Filled(24);
    // Pitch 2 is less than the 8 bytes of a single block, yet this call must succeed, unlike the
    // short pitches refused at width 16.
    ASSERT_EQ(Compress(narrow, 12, 2, 1, 8, src, 0x12, 0, 0.5f, 0), 0u);
    EXPECT_NE(Bytes(narrow + 8, 8), std::vector<uint8_t>(8, 0xCD));
    EXPECT_EQ(Bytes(narrow + 16, 8), std::vector<uint8_t>(8, 0xCD));
    // Formats 14 and 15 from a source without alpha.
    const uint32_t wide = Filled(16);
    ASSERT_EQ(Compress(wide, 14, 0, 4, 4, src, 0x11, 0, 0.5f, 0), 0u);
    EXPECT_EQ(Bytes(wide, 8), std::vector<uint8_t>(8, 0xFF));
    ASSERT_EQ(Compress(wide, 15, 0, 4, 4, src, 0x11, 0, 0.5f, 0), 0u);
    // With the first endpoint below the second the block uses six levels plus 0 and 255, so index
    // 7 in every texel reads as 255.
    EXPECT_EQ(Bytes(wide, 8), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(alpha_calls.empty());
    // Premultiplied: a pixel of alpha 0 gives black to the colour fit.
    for (uint32_t p = 0; p < 16; ++p) guest::Write32(src + 4 * p, (p == 5 ? 0u : 0xFF000000u) | 0xC0A080);
    colour_calls.clear();
    ASSERT_EQ(Compress(wide, 14, 0, 4, 4, src, 0x12, 0, 0.5f, 1), 0u);
    ASSERT_EQ(colour_calls.size(), 1u);
    // Pixel 5 starts at 3 * 5 = 15 in the list. Format 14 keeps it in the list in spite of its
    // zero alpha.
    EXPECT_EQ(std::vector<double>(colour_calls[0].colours.begin() + 15, colour_calls[0].colours.begin() + 18),
              (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(colour_calls[0].colours[0], 192.0 / 255.0);
}

TEST_F(CompressTest, OutsideTexelsAndUnremappedModes) {
    // A 2 x 2 image: the two rows of explicit alpha below the image are 0, outside colour
    // texels take index 3 and outside interpolated-alpha texels index 0.
    const uint32_t src = AllocData(64);
    for (uint32_t p = 0; p < 16; ++p) guest::Write32(src + 4 * p, 0x8F000000u | 0x102030u * (p + 1));
    colour_script = [](ColourCall& c) {
        c.used = 4, c.e[0] = 20, c.e[1] = 0, c.e[2] = 0, c.e[3] = 1, c.e[4] = 0, c.e[5] = 0;   // c0 > c1: kept
        for (uint32_t i = 0; i < 16; ++i) c.index[i] = i % 3;
    };
    const uint32_t dest = Filled(32);
    ASSERT_EQ(Compress(dest, 14, 0, 2, 2, src, 0x12, 16, 0.5f, 0), 0u);
    const uint32_t q = uint32_t(std::floor(double(0x8F) / 255.0 * kScale + kBias));
    // Alpha 0x8F gives about 8.96, so q = 8. Each row takes 16 bits, which puts the second row at
    // bit 16 and makes the first word 0x00880088.
    EXPECT_EQ(ReadWords(dest, 2), (std::vector<uint32_t>{q | q << 4 | q << 16 | q << 20, 0}));
    // Inside texels 0, 1, 4, 5 take fit entries 0, 1, 2, 3 (indices 0, 1, 2, 0).
    EXPECT_EQ(guest::Read32(dest + 12), 0xFFFFF0F0u | 1u << 2 | 2u << 8);
    // Interpolated alpha with a mode the fit may return other than 6 and 8: endpoints
    // ordered as for mode 8, indices as the fit gave them; outside texels index 0.
    struct Row {
        uint32_t mode, e0, e1;
        uint8_t b0, b1;
    };
    for (const Row& r : {Row{7, 10, 200, 200, 10}, Row{7, 200, 10, 200, 10}, Row{6, 200, 10, 10, 200}}) {
        alpha_script = [&r](AlphaCall& c) {
            c.mode = r.mode, c.e0 = r.e0, c.e1 = r.e1;
            for (uint32_t i = 0; i < 16; ++i) c.index[i] = 7 - i % 8;
        };
        ASSERT_EQ(Compress(dest, 15, 0, 2, 2, src, 0x12, 16, 0.5f, 0), 0u);
        // Fit indices 7, 6, 5, 4 for texels 0, 1, 4, 5; mode 6 swapped maps 5 and 4 to 2 and 3.
        const uint32_t i4 = r.mode == 6 && r.e0 > r.e1 ? 2 : 5, i5 = r.mode == 6 && r.e0 > r.e1 ? 3 : 4;
        // Three bits per texel put texels 0, 1, 4 and 5 at bits 0, 3, 12 and 15. With mode 7 this
        // gives 0x25037, stored as 37 50 02. In mode 6, indices 7 and 6 survive the swap because
        // they stand for fixed values.
        const uint32_t lo = 7u | 6u << 3 | i4 << 12 | i5 << 15;
        EXPECT_EQ(Bytes(dest, 8), (std::vector<uint8_t>{r.b0, r.b1, uint8_t(lo), uint8_t(lo >> 8), uint8_t(lo >> 16), 0, 0, 0}))
            << r.mode << " " << r.e0;
    }
}

}  // namespace TW_TEST_FILE_ID

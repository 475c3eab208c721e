// The whole colour fit of the surface compressor on random blocks, packed as DXT1
// blocks and decoded with libsquish: the error stays within a bound of libsquish's own
// compressor on the same pixels.
#include <squish.h>

#include <array>

#include "surface_fixture.h"

// Runs the colour fit and the surface encoder end to end and judges them by decoded pixels instead
// of exact values. One test fits single blocks and packs the endpoints and indices into DXT1
// itself; the other has the guest encode a whole surface whose size is not a multiple of four. In
// both, libsquish decodes the guest's blocks and its own compression of the same pixels, and the
// guest's squared error must stay within a margin of the reference error.
GUEST_EXTERN(0x188af0, surface_dxt_fit_color_block);
GUEST_EXTERN(0x187e60, dxt_encoded_size);
GUEST_EXTERN(0x187e90, dxt_encode_surface);

namespace TW_TEST_FILE_ID {

using namespace guest;
class SurfaceChainTest : public SurfaceFixture {
protected:
    std::mt19937 rng{651600};
    void SetUp() override {
        SurfaceFixture::SetUp();
        WriteWorkingImage();
    }
    // Fits one block of 16 pixels (RGBA bytes) and packs it as DXT1.
    std::array<uint8_t, 8> Encode(const uint8_t* rgba) {
        // The record holds the pixel count at 0, sixteen colours of three doubles from 8, three
        // weights at 392 and the palette size asked for at 416. The fit's results start at 420,
        // and the sixteen indices from 448 end exactly at 512.
        uint32_t fit = AllocData(512);
        guest::Write32(fit, 16);
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * i + 8 * c, rgba[4 * i + c] / 255.0);
        for (uint32_t c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, 1.0);
        guest::Write32(fit + 416, 4);
        CallCdecl(surface_dxt_fit_color_block, {fit});
        auto l = ReadInts(fit + 424, 6);
        // Packs the levels as 5, 6 and 5 bits with the first channel on top, as DXT1 stores its
        // endpoints.
        uint16_t c0 = static_cast<uint16_t>(l[0] << 11 | l[1] << 5 | l[2]);
        uint16_t c1 = static_cast<uint16_t>(l[3] << 11 | l[4] << 5 | l[5]);
        const int32_t used = static_cast<int32_t>(guest::Read32(fit + 420));
        auto index = ReadInts(fit + 448, 16);
        EXPECT_TRUE(used == 3 || used == 4);
        // DXT1 signals its mode by endpoint order: c0 > c1 means four colours, otherwise three
        // plus transparent black. The endpoints are exchanged when their order would select the
        // wrong mode.
        bool swap = used == 4 ? c0 < c1 : c0 > c1;
        if (used == 4 && c0 == c1) swap = false;
        if (swap) std::swap(c0, c1);
        uint32_t bits = 0;
        for (int i = 0; i < 16; ++i) {
            int v = index[i];
            EXPECT_TRUE(v >= 0 && v < used) << v;
            // Exchanging the endpoints exchanges codes 0 and 1, and in four-colour mode also 2 and
            // 3, which 5 - v does. The midpoint, code 2 of three-colour mode, is unaffected.
            if (swap) v = v == 0 ? 1 : v == 1 ? 0 : (used == 4 ? 5 - v : v);
            // Equal endpoints decode in three-colour mode, where code 3 would be black. All
            // palette entries are the same colour here, so code 0 loses nothing.
            if (used == 4 && c0 == c1 && v > 1) v = 0;
            bits |= static_cast<uint32_t>(v & 3) << (2 * i);
        }
        return {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
                static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    }
    // Sums squared differences over red, green and blue; alpha does not count.
    static double Error(const uint8_t* a, const uint8_t* b) {
        double e = 0;
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) e += double(a[4 * i + c] - b[4 * i + c]) * (a[4 * i + c] - b[4 * i + c]);
        return e;
    }
};

TEST_F(SurfaceChainTest, BlocksDecodeWithinABoundOfLibsquish) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::normal_distribution<double> noise(0, 6);
    double ours_total = 0, squish_total = 0;
    for (int trial = 0; trial < 60; ++trial) {
        uint8_t pixels[64];
        int a[3], b[3];
        for (int c = 0; c < 3; ++c) a[c] = byte(rng), b[c] = byte(rng);
        for (int i = 0; i < 16; ++i) {
            // Pixels are scattered along the line between two random colours with some noise, the
            // kind of block that two endpoints can represent well.
            double t = std::uniform_real_distribution<double>(0, 1)(rng);
            for (int c = 0; c < 3; ++c)
                pixels[4 * i + c] = static_cast<uint8_t>(std::clamp(a[c] + t * (b[c] - a[c]) + noise(rng), 0.0, 255.0));
            pixels[4 * i + 3] = 255;
        }
        if (trial % 6 == 0)  // two colours only
            for (int i = 0; i < 16; ++i)
                for (int c = 0; c < 3; ++c) pixels[4 * i + c] = static_cast<uint8_t>(i % 2 ? a[c] : b[c]);
        auto block = Encode(pixels);
        if (HasFailure()) return;
        uint8_t ours[64], theirs[64];
        squish::Decompress(ours, block.data(), squish::kDxt1);
        uint8_t reference[8];
        squish::Compress(pixels, reference, squish::kDxt1 | squish::kColourClusterFit);
        squish::Decompress(theirs, reference, squish::kDxt1);
        double e_ours = Error(pixels, ours), e_theirs = Error(pixels, theirs);
        // The fixed part, 432, allows a mean squared error of 9 per channel value, so a block that
        // libsquish reproduces almost exactly does not make the limit vanish.
        EXPECT_LE(e_ours, 2.0 * e_theirs + 16 * 3 * 9.0) << trial;
        ours_total += e_ours;
        squish_total += e_theirs;
    }
    // Single blocks may do much worse than the reference, but over all trials the total may exceed
    // it by only 5 percent.
    EXPECT_LE(ours_total, 1.05 * squish_total);
}

// The game's own call: 32-bit pixels, masks 0xFF0000 / 0xFF00 / 0xFF, encode type 0,
// weights 309, 609 and 82 times the image's scale; every block decoded with libsquish.
TEST_F(SurfaceChainTest, TheGamesCallGivesDxt1BlocksNearLibsquish) {
    WriteFloat(0x2456EC, 0.0009765625f);
    // Ten by seven pixels need three by two blocks. The right column of blocks has only two pixel
    // columns inside the image and the bottom row only three pixel rows, so partial blocks are
    // covered.
    const uint32_t width = 10, height = 7;
    std::vector<uint8_t> rgba(4 * width * height);
    std::uniform_int_distribution<int> jitter(-5, 5);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[4 * (y * width + x)];
            p[0] = static_cast<uint8_t>(std::clamp(20 + 22 * int(x) + jitter(rng), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(200 - 25 * int(y) + jitter(rng), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(90 + 10 * int(x + y) + jitter(rng), 0, 255));
            p[3] = 255;
        }
    uint32_t pixels = AllocData(4 * width * height);
    for (uint32_t i = 0; i < width * height; ++i)
        guest::Write32(pixels + 4 * i, uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2]);
    uint32_t src = AllocData(108), dst = AllocData(108);
    WriteWords(src, {108, 0x180E, height, width, 4 * width});
    guest::Write32(src + 36, pixels);
    WriteWords(src + 72, {32, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0});
    guest::Write32(dst, 108);
    const uint32_t size = CallCdecl(dxt_encoded_size, {src, 0});
    // Rounding up to whole blocks gives 3 across and 2 down, at 8 bytes each: 48 bytes.
    ASSERT_EQ(size, 3u * 2 * 8);
    uint32_t out = AllocData(size + 16), weights = AllocData(12);
    for (uint32_t c = 0; c < 3; ++c) WriteFloat(weights + 4 * c, float(std::array<int, 3>{309, 609, 82}[c]) * 0.0009765625f);
    // A marker directly behind the output, checked after the call to show that the encoder did not
    // write into it.
    guest::Write32(out + size, 0xC0FFEE);
    CallCdecl(dxt_encode_surface, {src, 0, dst, out, 0, weights});
    EXPECT_EQ(guest::Read32(out + size), 0xC0FFEEu);
    double ours = 0, theirs = 0;
    for (uint32_t by = 0; by < 2; ++by)
        for (uint32_t bx = 0; bx < 3; ++bx) {
            uint8_t block[64] = {}, decoded[64], reference[8], decoded_ref[64];
            int mask = 0;
            for (int k = 0; k < 16; ++k) {
                uint32_t x = 4 * bx + k % 4, y = 4 * by + k / 4;
                if (x < width && y < height) {
                    std::memcpy(block + 4 * k, &rgba[4 * (y * width + x)], 4);
                    // Only pixels inside the image get a bit, so libsquish ignores the rest just
                    // as the error sum does. The corner block counts 2 * 3 = 6 pixels.
                    mask |= 1 << k;
                }
            }
            uint8_t encoded[8];
            // Blocks lie row by row, three to a row, so block (2, 1) starts at byte 40.
            for (uint32_t b = 0; b < 8; ++b) encoded[b] = guest::Read8(out + 8 * (3 * by + bx) + b);
            squish::Decompress(decoded, encoded, squish::kDxt1);
            squish::CompressMasked(block, mask, reference, squish::kDxt1 | squish::kColourClusterFit);
            squish::Decompress(decoded_ref, reference, squish::kDxt1);
            for (int k = 0; k < 16; ++k) {
                if (!(mask & (1 << k))) continue;
                EXPECT_EQ(decoded[4 * k + 3], 255) << "no counted pixel decodes transparent";
                for (int c = 0; c < 3; ++c) {
                    ours += double(decoded[4 * k + c] - block[4 * k + c]) * (decoded[4 * k + c] - block[4 * k + c]);
                    theirs += double(decoded_ref[4 * k + c] - block[4 * k + c]) * (decoded_ref[4 * k + c] - block[4 * k + c]);
                }
            }
        }
    // The guest fits with unequal channel weights while this error treats the channels alike, and
    // the limit leaves room beyond the reference.
    EXPECT_LE(ours, 1.5 * theirs + 200.0) << ours << " vs " << theirs;
}
}  // namespace TW_TEST_FILE_ID

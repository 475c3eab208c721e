// The texture's block encoding through the game's surface compressor: the encoded level's
// size by the block rule, and its DXT1 blocks decoded with libsquish near libsquish's own.
#include <squish.h>

#include "console/dxt_compression/surface_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest routine at kCompress on textures laid out by hand in guest memory and judges what
// it leaves behind. Texture builds a one-level source image, kCompress is called on it, and the
// encoded level is then found through the word at texture + 188. The fixture fakes the array and
// storage routines, so that the encoded bytes land in blocks the tests can inspect. One test
// checks sizes, the other the decoded colours against libsquish.
constexpr uint32_t kRealloc = 0x30330, kRemove = 0x303e0, kConstructSized = 0x10a850, kCompress = 0x10b240;

class TextureBlockEncodingTest : public SurfaceFixture {
protected:
    void SetUp() override {
        SurfaceFixture::SetUp();
        WriteWorkingImage();
        InstallAllocator();
        // An array is three words: data, count and capacity. The argument is the element size, so
        // capacity 2 with 48-byte elements asks for 96 bytes; the used part of the old block is
        // copied, and the caller must have set the new capacity already.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, old = guest::Read32(array);
                 const uint32_t bytes = guest::Read32(array + 8) * a[0];
                 const uint32_t data = bytes != 0 ? AllocData(bytes) : 0;
                 if (data != 0) heap_blocks[data] = bytes;
                 if (old != 0 && data != 0)
                     std::memcpy(GuestPtr(data), GuestPtr(old), std::min(bytes, guest::Read32(array + 4) * a[0]));
                 guest::Write32(array, data);
                 return 0u;
             }));
        Fake(kRemove, Stdcall(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 guest::Write32(c->ecx + 4, guest::Read32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
        Fake(kConstructSized, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t bytes = AllocData(a[2] + 16);
                 guest::Write32(bytes + a[2], 0x0C0FFEE0);  // past the end: must survive
                 WriteWords(c->ecx + 36, {bytes, a[2], a[2]});
                 return c->ecx;
             }));
        const uint32_t present = FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        WriteWords(deferred_vtable, {present});
        WriteFloat(0x2456ec, 0.0009765625f);
    }
    uint32_t Texture(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
        const uint32_t t = AllocData(204), level = AllocData(48), bytes = AllocData(4 * width * height);
        for (uint32_t i = 0; i < width * height; ++i) guest::Write32(bytes + 4 * i, pixels[i]);
        WriteWords(level + 16, {deferred_vtable});
        WriteWords(level + 36, {bytes});
        guest::Write32(t + 40, 5);
        WriteWords(t + 52, {width, height});
        // The source array holds one level; the second array, at 188, starts empty and receives
        // the encoded level.
        WriteWords(t + 176, {level, 1, 1, 0, 0, 0});
        return t;
    }
    uint32_t deferred_vtable = 0x23f0fc;
};

TEST_F(TextureBlockEncodingTest, SizesByTheBlockRule) {
    // Sizes round up to whole 4 x 4 blocks of 8 bytes: 5 x 9 takes 2 * 3 blocks, 48 bytes, and 2 x
    // 2 still takes one.
    const uint32_t sizes[][3] = {{4, 4, 8}, {256, 256, 32768}, {2, 2, 8}, {8, 2, 16}, {5, 9, 48}};
    for (const auto& s : sizes) {
        const uint32_t t = Texture(s[0], s[1], std::vector<uint32_t>(s[0] * s[1], 0x00406080));
        EXPECT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
        const uint32_t level = guest::Read32(t + 188);
        EXPECT_EQ(guest::Read32(level + 40), s[2]) << s[0] << " x " << s[1];
        EXPECT_EQ(guest::Read32(guest::Read32(level + 36) + s[2]), 0x0C0FFEE0u);
    }
}

TEST_F(TextureBlockEncodingTest, BlocksDecodeNearLibsquish) {
    std::mt19937 rng(2142);
    for (int trial = 0; trial < 20; ++trial) {
        // Sides of 4, 8 or 12 give full blocks, so no padding of a partial block enters the
        // comparison.
        const uint32_t width = 4 + 4 * (rng() % 3), height = 4 + 4 * (rng() % 3);
        std::vector<uint32_t> pixels(width * height);
        const int base[3] = {int(rng() % 200), int(rng() % 200), int(rng() % 200)};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t word = 0xFF000000;
                // Channel 0, the low byte, varies with x alone; the others also with y. Noise of 0
                // to 8 is added, and the sum can reach 350, hence the clamp.
                for (int c = 0; c < 3; ++c)
                    word |= uint32_t(std::clamp(base[c] + int(3 * x + 5 * y * c) + int(rng() % 9), 0, 255)) << (8 * c);
                pixels[y * width + x] = word;
            }
        const uint32_t t = Texture(width, height, pixels);
        ASSERT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
        const uint32_t out = guest::Read32(guest::Read32(t + 188) + 36);
        double ours = 0, theirs = 0;
        for (uint32_t by = 0; by < height / 4; ++by)
            for (uint32_t bx = 0; bx < width / 4; ++bx) {
                uint8_t block[64], decoded[64], reference[8], decoded_ref[64], encoded[8];
                for (int k = 0; k < 16; ++k) {
                    const uint32_t p = pixels[(4 * by + k / 4) * width + 4 * bx + k % 4];
                    // The guest word has red in bits 16 to 23, while libsquish takes bytes in the
                    // order red, green, blue, alpha.
                    block[4 * k] = uint8_t(p >> 16), block[4 * k + 1] = uint8_t(p >> 8), block[4 * k + 2] = uint8_t(p);
                    // Full alpha keeps libsquish from treating a pixel as transparent in DXT1.
                    block[4 * k + 3] = 255;
                }
                for (uint32_t b = 0; b < 8; ++b) encoded[b] = guest::Read8(out + 8 * (by * (width / 4) + bx) + b);
                squish::Decompress(decoded, encoded, squish::kDxt1);
                squish::Compress(block, reference, squish::kDxt1 | squish::kColourClusterFit);
                squish::Decompress(decoded_ref, reference, squish::kDxt1);
                for (int k = 0; k < 64; ++k) {
                    if (k % 4 == 3) continue;
                    ours += double(decoded[k] - block[k]) * (decoded[k] - block[k]);
                    theirs += double(decoded_ref[k] - block[k]) * (decoded_ref[k] - block[k]);
                }
            }
        // The errors are summed over the image; the fixed 200 leaves room where libsquish is
        // nearly exact and a ratio alone would allow almost nothing.
        EXPECT_LE(ours, 1.5 * theirs + 200.0) << trial << ": " << ours << " vs " << theirs;
    }
}

}  // namespace TW_TEST_FILE_ID

// The whole-surface block copies against the renderer's address rule, over power-of-two
// sizes from each routine's smallest up, and swizzle-then-unswizzle round trips.
#include "swizzle_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace swizzle_test;
// min_w and min_h bound the swizzle entry only. The unswizzle entries of the 1 and 2 byte routines
// need a height of 16, not 8, so the test works that limit out from texel.
struct Surface {
    uint32_t swizzle, unswizzle, texel, min_w, min_h;
};
const Surface kRoutines[] = {{0x1DDEB2, 0x1DE1A9, 1, 16, 8}, {0x1DDFB2, 0x1DE28C, 2, 16, 8},
                             {0x1DE0B0, 0x1DE39E, 4, 8, 8}};

class SwizzleSurfaceTest : public GuestFixture {
protected:
    // The three buffers lie 4 MiB apart. The largest surface, 128 x 64 x 4 plus the 16 byte tail,
    // takes 32784 bytes, so they cannot overlap.
    static constexpr uint32_t kLinear = 0x00400000, kSwizzled = 0x00800000, kBack = 0x00C00000;
    std::vector<uint8_t> Read(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = guest::Read8(at + i);
        return v;
    }
};

TEST_F(SwizzleSurfaceTest, BlocksLandWhereTheAddressRuleSays) {
    for (const Surface& s : kRoutines)
        for (uint32_t w = 8; w <= 128; w *= 2)
            for (uint32_t h = 8; h <= 64; h *= 2) {
                const uint32_t t = s.texel, n = w * h * t;
                std::vector<uint8_t> lin = Pattern(n + 16, w * 131 + h + t);
                WriteBytes(kLinear, lin.data(), lin.size());
                // Both targets are zeroed with 16 bytes to spare, so a write just past the surface
                // shows up in the comparison, as does a texel left over from the previous size.
                std::vector<uint8_t> fill(n + 16, 0);
                WriteBytes(kSwizzled, fill.data(), fill.size());
                WriteBytes(kBack, fill.data(), fill.size());
                std::vector<uint8_t> want(n + 16, 0);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (uint32_t b = 0; b < t; ++b) want[Index(w, h, x, y) * t + b] = lin[(y * w + x) * t + b];
                if (w >= s.min_w && h >= s.min_h) {
                    CallStdcall(s.swizzle, {kLinear, kSwizzled, w, h});
                    ASSERT_EQ(Read(kSwizzled, n + 16), want) << std::hex << s.swizzle << std::dec << " " << w << "x" << h;
                }
                if (w >= (t == 4 ? 8u : 16u) && h >= (t == 4 ? 8u : 16u)) {   // the unswizzle minimums
                    // The unswizzle reads the layout built from the address rule, so its result
                    // does not rest on the swizzle's output.
                    WriteBytes(kSwizzled, want.data(), want.size());
                    CallStdcall(s.unswizzle, {kSwizzled, kBack, w, h});
                    std::vector<uint8_t> back = lin;
                    // Only n bytes may be copied back: the tail of kBack stays zero although lin
                    // has pattern bytes there.
                    for (uint32_t i = n; i < n + 16; ++i) back[i] = 0;
                    ASSERT_EQ(Read(kBack, n + 16), back) << std::hex << s.unswizzle << std::dec << " " << w << "x" << h;
                }
            }
}

TEST_F(SwizzleSurfaceTest, WorkedCases) {
    // 8 x 8 of 4-byte texels: rows 0 to 3 fill bytes 0 to 127, rows 4 to 7 bytes 128 to 255.
    std::vector<uint8_t> lin = Pattern(256, 3);
    WriteBytes(kLinear, lin.data(), lin.size());
    CallStdcall(0x1DE0B0, {kLinear, kSwizzled, 8, 8});
    auto got = Read(kSwizzled, 256);
    std::vector<uint8_t> top(lin.begin(), lin.begin() + 128), got_top(got.begin(), got.begin() + 128);
    // Sorting compares which bytes land in the first half, not their order. Row 4 sets y bit 2,
    // which goes to index bit 5: texel 32, byte 128.
    std::sort(top.begin(), top.end());
    std::sort(got_top.begin(), got_top.end());
    EXPECT_EQ(got_top, top);
    // 16 x 8 of bytes: row 0, texels 0 to 3 at bytes 0, 1, 4, 5.
    std::vector<uint8_t> bytes = Pattern(128, 4);
    WriteBytes(kLinear, bytes.data(), bytes.size());
    CallStdcall(0x1DDEB2, {kLinear, kSwizzled, 16, 8});
    // Index bit 0 is x bit 0, bit 1 is y bit 0 and bit 2 is x bit 1, so x = 2 lands at 4, and
    // bytes 2 and 3 belong to row 1.
    EXPECT_EQ(guest::Read8(kSwizzled + 0), bytes[0]);
    EXPECT_EQ(guest::Read8(kSwizzled + 1), bytes[1]);
    EXPECT_EQ(guest::Read8(kSwizzled + 4), bytes[2]);
    EXPECT_EQ(guest::Read8(kSwizzled + 5), bytes[3]);
}
}  // namespace TW_TEST_FILE_ID

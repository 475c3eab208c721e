// The jagged line against the line evaluated here from its steps (turning round, random
// minor steps in 1/64 pixels, the 9.23 colour ramp) on random arguments and textures,
// every pixel of the buffer and the sequence compared; then its edge rows.
#include <algorithm>
#include <random>
#include <vector>

#include "random_model.h"

namespace TW_TEST_FILE_ID {
using proc_texture_test::kIndex;
using proc_texture_test::RandomModel;

constexpr uint32_t kJaggedLine = 0x114d20;

struct JaggedLineTest : GuestFixture {
    uint32_t texture = 0, pixels = 0;
    std::vector<uint8_t> image = std::vector<uint8_t>(65536);
    void SetUp() override {
        GuestFixture::SetUp();
        pixels = AllocData(65536);
        const uint32_t mips = AllocData(48);
        WriteGuestU32(mips + 36, pixels);
        texture = AllocData(232);
        WriteGuestU32(texture + 176, mips);
    }
    void Shape(uint32_t shift_byte, uint32_t u_mask, uint32_t v_mask) {
        WriteGuestU32(texture + 48, shift_byte);
        WriteGuestU32(texture + 204, u_mask);
        WriteGuestU32(texture + 208, v_mask);
    }
    void FillImage(std::mt19937& rng) {
        for (auto& p : image) p = static_cast<uint8_t>(rng());
        WriteBytes(pixels, image.data(), image.size());
    }
    bool ImageMatches() {
        for (uint32_t i = 0; i < image.size(); ++i)
            if (ReadGuestU8(pixels + i) != image[i]) return false;
        return true;
    }
};

// The line as its steps give it, drawn into the host image.
void ModelLine(RandomModel& random, std::vector<uint8_t>& image, uint32_t shift, uint32_t u_mask, uint32_t v_mask,
               uint32_t place, uint32_t start_colour, uint32_t end_colour) {
    int x0 = place & 0xFF, y0 = (place >> 8) & 0xFF, ex = (place >> 16) & 0xFF, ey = (place >> 24) & 0xFF;
    int c0 = start_colour & 0xFF, c1 = end_colour & 0xFF;
    const int ax = ex, ay = ey;
    if (((ay & 1) && 2 * ay >= ax) || ((ax & 1) && 2 * ay < ax)) {
        x0 = (x0 + ((ax & 1) ? -ax : ax)) & 255;
        y0 = (y0 + ((ay & 1) ? -ay : ay)) & 255;
        ex = ax ^ 1;
        ey = ay ^ 1;
        std::swap(c0, c1);
    }
    const int n = std::max(ex, ey) | 1;
    std::vector<int> rnd(n);
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += rnd[i] = random.Next() & 0xFF;
    const int sx = (ex & 1) ? -1 : 1, sy = (ey & 1) ? -1 : 1;
    uint32_t colour = static_cast<uint32_t>(c0) << 23;
    const int32_t colour_step = static_cast<int32_t>(static_cast<uint32_t>(c1 - c0) << 23) / n;
    auto plot = [&](uint32_t row, uint32_t x) {
        colour += static_cast<uint32_t>(colour_step);
        image[(row + x) & 0xFFFF] = static_cast<uint8_t>(static_cast<int32_t>(colour) >> 23);
    };
    if (ey > ex) {
        const int q = (sx * ex * 64 - sum) / n;
        int32_t fine = x0 * 64;
        for (int i = 0; i < ey; ++i) {
            fine += rnd[i] + q;
            const uint32_t row = (static_cast<uint32_t>(y0) & v_mask) << (shift & 31);
            const uint32_t x = static_cast<uint32_t>(fine >> 6) & u_mask;
            y0 = (y0 + sy) & 255;
            plot(row, x);
        }
    } else {
        const int q = (sy * ey * 64 - sum) / n;
        int32_t fine = y0 * 64;
        for (int i = 0; i < ex; ++i) {
            fine += rnd[i] + q;
            const uint32_t row = (static_cast<uint32_t>(fine >> 6) & v_mask) << (shift & 31);
            const uint32_t x = static_cast<uint32_t>(x0) & u_mask;
            x0 = (x0 + sx) & 255;
            plot(row, x);
        }
    }
}

TEST_F(JaggedLineTest, MatchesTheStepsOnRandomLines) {
    std::mt19937 rng(0x114d20);
    RandomModel model;
    model.Seed(rng, 0x90);
    FillImage(rng);
    for (int n = 0; n < 2000; ++n) {
        // Masks above 255 show the major coordinate's wrap at 256; the image stays inside 64 KB.
        const uint32_t bits = rng() % 11, v_bits = rng() % (17 - bits);
        const uint32_t u_mask = (1u << bits) - 1, v_mask = (1u << v_bits) - 1;
        Shape(0xC0 | bits, u_mask, v_mask);               // only the low 5 bits are the shift
        uint32_t place = rng();
        if (n % 3 == 0) place &= 0x0F0FFFFF;              // short lines too
        const uint32_t c0 = rng(), c1 = rng();
        CallThiscall(kJaggedLine, texture, {place, c0, c1});
        ModelLine(model, image, bits, u_mask, v_mask, place, c0, c1);
        ASSERT_EQ(ReadGuestU32(kIndex), model.index) << n;
        ASSERT_TRUE(ImageMatches()) << n << " place " << std::hex << place;
    }
    EXPECT_TRUE(model.MatchesGuest());
}

TEST_F(JaggedLineTest, EdgeRows) {
    std::mt19937 rng(0x2c);
    RandomModel model;
    Shape(8, 255, 255);
    // No extent: one draw, no pixel.
    model.Seed(rng, 0);
    FillImage(rng);
    CallThiscall(kJaggedLine, texture, {0x00001020, 0x11, 0x99});
    EXPECT_EQ(ReadGuestU32(kIndex), 4u);
    EXPECT_TRUE(ImageMatches());
    // One pixel leftward: turned round into one steep step at (x0 - 1, y0) in the start colour.
    CallThiscall(kJaggedLine, texture, {0x00011020, 0x33, 0x99});
    EXPECT_EQ(ReadGuestU32(kIndex), 8u);
    image[(0x10 << 8) + 0x1F] = 0x33;
    EXPECT_TRUE(ImageMatches());
    // Equal colours: a constant line of 40 steps, 41 draws.
    CallThiscall(kJaggedLine, texture, {0x06280505, 0xA7, 0xFFFFFFA7});
    EXPECT_EQ(ReadGuestU32(kIndex), 8u + 4 * 41);
    for (uint32_t x = 5; x < 45; ++x) {
        int painted = 0;
        for (uint32_t y = 0; y < 256; ++y) painted += ReadGuestU8(pixels + (y << 8) + x) == 0xA7;
        EXPECT_GE(painted, 1) << x;
    }
    // 0 to 255 over 255 draws: the ramp steps by exactly one per pixel.
    FillImage(rng);
    CallThiscall(kJaggedLine, texture, {0x00FE0000, 0, 255});
    for (uint32_t x = 0; x < 254; ++x) {
        bool found = false;
        for (uint32_t y = 0; y < 256; ++y) found |= ReadGuestU8(pixels + (y << 8) + x) == x + 1;
        EXPECT_TRUE(found) << x;
    }
}

// Random bytes that span the displacement exactly leave a common offset of 0 (a zero
// dividend, whose sign extension is 0), in both branches.
TEST_F(JaggedLineTest, RandomBytesThatSpanTheDisplacementExactly) {
    std::mt19937 rng(0x114e4a);
    RandomModel model;
    model.Seed(rng, 0);
    // Draws 1-5 and 6-10 read words 32-36 and 37-41: low bytes 64, 64, 0, 0, 0 each time.
    const uint32_t words[] = {0xA1B2C340, 0x5E6F7040, 0x12345600, 0x23456700, 0x34567800,
                              0x4D5E6F40, 0x7A8B9C40, 0x45678900, 0x56789A00, 0x6789AB00};
    for (uint32_t i = 0; i < 10; ++i) {
        model.words[32 + i] = words[i];
        WriteGuestU32(proc_texture_test::kTable + 4 * (32 + i), words[i]);
    }
    Shape(9, 511, 127);
    FillImage(rng);
    for (uint32_t place : {0x04022010u, 0x02042010u}) {  // steep (ex 2, ey 4), flat (ex 4, ey 2)
        CallThiscall(kJaggedLine, texture, {place, 0x30, 0x90});
        ModelLine(model, image, 9, 511, 127, place, 0x30, 0x90);
        EXPECT_EQ(ReadGuestU32(kIndex), model.index);
        EXPECT_TRUE(ImageMatches()) << std::hex << place;
    }
}

}  // namespace TW_TEST_FILE_ID

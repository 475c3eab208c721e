// The overlap tail store against a model of its two phases, with random windows and
// transform output, the 17-bit range at both ends and the rounding of ties.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

using guest::Read16;
using guest::ReadF32;
using guest::Write16;

constexpr uint32_t kTailStore = 0x1f5224;
constexpr uint32_t kChannels = 88, kHalfBlock = 160, kFallEnd = 920, kWindowEnd = 1068;
constexpr uint32_t kPosition = 56, kCursor = 60, kHistory = 64, kBitPlane = 68;

class OverlapTailTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        cx = AllocData(1072);
        ch = AllocData(112);
        window = AllocData(4 * 4096);
        transform = AllocData(4 * 8192);
        history = AllocData(2 * 4 * 4096);
        plane = AllocData(2 * 512);
    }
    // Sets the fields; the window's end and the transform cursor sit in the middle of
    // their areas so both directions stay inside them.
    void Layout(uint32_t channels, uint32_t half, uint32_t fall_end, int16_t p) {
        WriteWords(cx + kHalfBlock, {half});
        WriteWords(cx + kFallEnd, {fall_end});
        WriteWords(cx + kWindowEnd, {window + 4 * 4096});
        Write16(cx + kChannels, channels);
        Write16(ch + kPosition, static_cast<uint16_t>(p));
        WriteWords(ch + kCursor, {transform + 4 * 4096});
        WriteWords(ch + kHistory, {history});
        WriteWords(ch + kBitPlane, {plane});
    }
    float Window(int i) { return ReadF32(window + 4 * 4096 - 4 * (i + 1)); }  // i-th read, backwards
    void SetWindow(int i, float v) { WriteFloat(window + 4 * 4096 - 4 * (i + 1), v); }
    float Transform(int offset) { return ReadF32(transform + 4 * 4096 + 4 * offset); }
    void SetTransform(int offset, float v) { WriteFloat(transform + 4 * 4096 + 4 * offset, v); }

    // The model: the values in store order.
    std::vector<int32_t> Model(uint32_t half, uint32_t fall_end, int16_t p) {
        int32_t k1 = std::max<int32_t>(0, static_cast<int32_t>(3 * half) - p);
        int32_t k2 = std::max<int32_t>(0, static_cast<int32_t>(fall_end) - (p + k1));
        std::vector<int32_t> out;
        auto value = [](double product) {
            double r = std::nearbyint(static_cast<double>(static_cast<float>(product)));
            int32_t v = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
            return std::clamp(v, -65536, 65535);
        };
        for (int i = 0; i < k1; ++i) out.push_back(value(double(Window(i)) * double(Transform(-1 - i))));
        // Phase 2 goes on forwards from where phase 1 stopped (k1 values below the cursor).
        for (int i = 0; i < k2; ++i) out.push_back(value(-double(Window(k1 + i)) * double(Transform(i - k1))));
        return out;
    }
    void ExpectStored(const std::vector<int32_t>& values, uint32_t channels) {
        for (size_t i = 0; i < values.size(); ++i) {
            uint32_t bit = (Read16(plane + 2 * (i / 16)) >> (15 - i % 16)) & 1;
            int32_t stored = static_cast<int32_t>(Read16(history + 2 * channels * i)) - 65536 * static_cast<int32_t>(bit);
            ASSERT_EQ(stored, values[i]) << "value " << i;
        }
    }
    uint32_t cx = 0, ch = 0, window = 0, transform = 0, history = 0, plane = 0;
};

// Block lengths 64 .. 2048 with the same and shorter next blocks, mono and stereo.
TEST_F(OverlapTailTest, StoresBothPhasesAsTheModel) {
    std::mt19937 rng(96);
    std::uniform_real_distribution<float> win(0.0f, 1.0f), pcm(-90000.0f, 90000.0f);
    struct Case { uint32_t channels, block, next; };
    for (Case c : {Case{1, 64, 64}, Case{2, 256, 256}, Case{2, 2048, 2048}, Case{1, 2048, 256}, Case{2, 512, 64}}) {
        for (int i = 0; i < 4096; ++i) SetWindow(i, win(rng));
        for (int i = -4096; i < 4096; ++i) SetTransform(i, pcm(rng));
        uint32_t half = c.block / 2;
        // The tail starts where the next block's rise begins and ends m/2 past the block's 3/2 point.
        int16_t p = static_cast<int16_t>(3 * half - c.next / 2);
        uint32_t fall_end = 3 * half + c.next / 2;
        Layout(c.channels, half, fall_end, p);
        for (uint32_t i = 0; i < 4 * 4096; ++i) Write16(history + 2 * i, 0);
        for (uint32_t i = 0; i < 512; ++i) Write16(plane + 2 * i, 0xBEEF);
        std::vector<int32_t> expected = Model(half, fall_end, p);
        ASSERT_EQ(expected.size(), c.next) << "k1 = k2 = m / 2";
        EXPECT_EQ(CallStdcall(kTailStore, {cx, ch, 0}), 0u);
        ExpectStored(expected, c.channels);
        // Interleaved: the other channel's slots and the word after the plane stay untouched.
        if (c.channels == 2) {
            EXPECT_EQ(Read16(history + 2), 0u);
        }
        EXPECT_EQ(Read16(plane + 2 * (c.next / 16)), 0xBEEFu);
        EXPECT_EQ(ReadWords(ch + kCursor, 1)[0], transform + 4 * 4096);
        EXPECT_EQ(ReadWords(cx + kWindowEnd, 1)[0], window + 4 * 4096);
    }
}

// The 17-bit range, saturation at both ends, ties to even and a product beyond 2^31.
TEST_F(OverlapTailTest, EdgeValues) {
    struct Row { float product; uint16_t word; uint32_t bit; };
    const Row groups[2][16] = {
        {{40000.0f, 0x9C40, 0}, {-40000.0f, 0x63C0, 1}, {70000.0f, 0xFFFF, 0}, {-70000.0f, 0x0000, 1},
         {2.5f, 2, 0}, {3.5f, 4, 0}, {-2.5f, 0xFFFE, 1}, {65535.0f, 0xFFFF, 0}, {-65536.0f, 0, 1},
         {-1.0f, 0xFFFF, 1}, {3e9f, 0, 1}, {-3e9f, 0, 1}, {0.5f, 0, 0}, {-0.5f, 0, 0}, {1.5f, 2, 0},
         {65535.4f, 0xFFFF, 0}},
        // Both sides of each clamp and of the 32-bit conversion's range.
        {{65536.0f, 0xFFFF, 0}, {-65537.0f, 0, 1}, {65534.5f, 0xFFFE, 0}, {-65535.5f, 0, 1},
         {65535.5f, 0xFFFF, 0}, {-65536.5f, 0, 1}, {2147483520.0f, 0xFFFF, 0}, {2147483648.0f, 0, 1},
         {-2147483648.0f, 0, 1}, {-3.5f, 0xFFFC, 1}, {-0.0f, 0, 0}, {32767.5f, 0x8000, 0},
         {-32768.5f, 0x8000, 1}, {4.5f, 4, 0}, {5.5f, 6, 0}, {-65535.0f, 1, 1}},
    };
    for (const auto& rows : groups) {
        // p = 3 * half - 16: the sixteen values all in phase 1 (window 1, transform read
        // backwards), so every row is the product itself; the phases are the model test's.
        for (int i = 0; i < 16; ++i) {
            SetWindow(i, 1.0f);
            SetTransform(-1 - i, rows[i].product);
        }
        Layout(1, 64, 3 * 64, 3 * 64 - 16);
        EXPECT_EQ(CallStdcall(kTailStore, {cx, ch, 0}), 0u);
        uint32_t bits = 0;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(Read16(history + 2 * i), rows[i].word) << "row " << i;
            bits |= rows[i].bit << (15 - i);
        }
        EXPECT_EQ(Read16(plane), bits);
    }
}

// A marked channel (p = 0x7FFF) or a tail start past the tail's end writes nothing.
TEST_F(OverlapTailTest, NothingPastTheTailEnd) {
    for (int16_t p : {int16_t{0x7FFF}, int16_t{1000}}) {
        for (int i = 0; i < 64; ++i) SetTransform(i - 32, 1234.0f), SetWindow(i, 0.75f);
        Layout(2, 256, 900, p);
        WriteWords(history, {0xA5A5A5A5});
        WriteWords(plane, {0x5A5A5A5A});
        EXPECT_EQ(CallStdcall(kTailStore, {cx, ch, 0}), 0u);
        EXPECT_EQ(ReadWords(history, 1)[0], 0xA5A5A5A5u);
        EXPECT_EQ(ReadWords(plane, 1)[0], 0x5A5A5A5Au);
    }
}

}  // namespace TW_TEST_FILE_ID

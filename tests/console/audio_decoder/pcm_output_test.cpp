// The general and default output routines against models of their three phases (history
// from the word and its plane bit, window from the oscillator or the table, clipping),
// whole and split, and the default routine's hand-over to the general one.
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

constexpr uint32_t kGeneral = 0x1f46f2, kDefault = 0x1f79ec, kStereoMmx = 0x1f68e6, kStereoSse = 0x1f7071;

struct ChannelState {
    std::vector<int32_t> history;  // 17-bit values from frame 0
    std::vector<float> x;          // transform values
    float a, b, a_prev, b_prev, e;
};

class PcmOutputTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        cx = AllocData(1072);
        records = AllocData(2 * 112);
        WriteWords(cx + 928, {records});
        dest = AllocData(2 * 2 * 512);
        count = AllocData(4);
    }
    // Lays out a block: limits, and per channel the transform values (cursor at `start`),
    // the history words and plane, the oscillator.
    void Layout(uint32_t channels, int32_t half, int32_t rise_end, int32_t fall_start, uint32_t start,
                const std::vector<ChannelState>& chans) {
        Write16(cx + 88, channels);
        WriteWords(cx + 160, {static_cast<uint32_t>(half)});
        WriteWords(cx + 912, {static_cast<uint32_t>(rise_end)});
        WriteWords(cx + 916, {static_cast<uint32_t>(fall_start)});
        // The sign plane starts clear: the loop below sets the bit of each negative word.
        const uint32_t history = AllocData(2 * 2 * 512), plane = AllocZeroedData(2 * 2 * 64);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t ch = records + 112 * c, x = AllocData(4 * 1024);
            const ChannelState& s = chans[c];
            for (size_t i = 0; i < s.x.size(); ++i) WriteFloat(x + 4 * i, s.x[i]);
            const uint32_t hb = history + 2 * c, pb = plane + 2 * 64 * c;
            for (size_t k = 0; k < s.history.size(); ++k) {
                Write16(hb + 2 * channels * k, static_cast<uint32_t>(s.history[k]) & 0xFFFF);
                if (s.history[k] < 0) Write16(pb + 2 * (k / 16), Read16(pb + 2 * (k / 16)) | (0x8000u >> (k % 16)));
            }
            Write16(ch + 56, 0);
            WriteWords(ch + 60, {x + 4 * start});
            WriteWords(ch + 64, {hb, pb, hb});
            WriteFloat(ch + 76, s.a), WriteFloat(ch + 80, s.b), WriteFloat(ch + 84, s.a_prev);
            WriteFloat(ch + 88, s.b_prev), WriteFloat(ch + 92, s.e);
        }
    }
    // The model's samples of one channel from position 0 to fall_start.
    static int16_t Sample(double v) {
        double r = std::nearbyint(static_cast<double>(static_cast<float>(v)));
        int32_t n = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
        return static_cast<int16_t>(std::clamp(n, -32768, 32767));
    }
    // The default routine's model: the table's window added in both edge phases.
    static std::vector<int16_t> ModelTable(const ChannelState& s, const std::vector<float>& window, int32_t half,
                                           int32_t rise_end, int32_t fall_start, int32_t i) {
        std::vector<int16_t> out;
        for (int32_t p = 0; p < fall_start; ++p) {
            if (p < half) out.push_back(Sample(double(s.x[i++]) * window[p] + s.history[p]));
            else if (p < rise_end) out.push_back(Sample(double(s.x[--i]) * window[p] + s.history[p]));
            else out.push_back(Sample(s.x[--i]));
        }
        return out;
    }
    // The vector routines' model: the product rounded (double by nearest for the
    // multimedia form, single then nearest for the SIMD one) plus the history, saturated.
    static std::vector<int16_t> ModelVector(bool sse, const ChannelState& s, const std::vector<float>& window,
                                            int32_t half, int32_t rise_end, int32_t fall_start, int32_t i) {
        std::vector<int16_t> out;
        auto edge = [&](double product, int32_t h) {
            double r = std::nearbyint(sse ? double(static_cast<float>(product)) : product);
            int32_t n = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(n) + static_cast<uint32_t>(h));
            return static_cast<int16_t>(std::clamp(v, -32768, 32767));
        };
        for (int32_t p = 0; p < fall_start; ++p) {
            if (p < half) out.push_back(edge(double(s.x[i++]) * window[p], s.history[p]));
            else if (p < rise_end) out.push_back(edge(double(s.x[--i]) * window[p], s.history[p]));
            else out.push_back(Sample(s.x[--i]));
        }
        return out;
    }
    static std::vector<int16_t> Model(ChannelState s, int32_t half, int32_t rise_end, int32_t fall_start, int32_t i) {
        std::vector<int16_t> out;
        auto sample = Sample;
        for (int32_t p = 0; p < fall_start; ++p) {
            if (p < rise_end) {
                double y = p < half ? s.history[p] - double(s.a) * s.x[i++] : s.history[p] + double(s.a) * s.x[--i];
                out.push_back(sample(y));
                float a2 = static_cast<float>(double(s.e) * s.b + s.a_prev), b2 = static_cast<float>(s.b_prev - double(s.e) * s.a);
                s.a_prev = s.a, s.b_prev = s.b, s.a = a2, s.b = b2;
            } else {
                out.push_back(sample(s.x[--i]));
            }
        }
        return out;
    }
    // Random channels for a block; the window table at a fresh place, the cursor at it.
    std::vector<ChannelState> RandomBlock(std::mt19937& rng, uint32_t channels, int32_t half, int32_t rise_end,
                                          int32_t fall_start, std::vector<float>& window) {
        std::uniform_real_distribution<float> xv(-45000.0f, 45000.0f), osc(-1.0f, 1.0f);
        std::uniform_int_distribution<int32_t> hv(-65536, 65535);
        std::vector<ChannelState> chans(channels);
        for (ChannelState& s : chans) {
            for (int i = 0; i < 512; ++i) s.x.push_back(xv(rng));
            for (int i = 0; i < rise_end; ++i) s.history.push_back(hv(rng));
            s.a = osc(rng), s.b = osc(rng), s.a_prev = osc(rng), s.b_prev = osc(rng), s.e = 0.049f;
        }
        Layout(channels, half, rise_end, fall_start, 256, chans);
        window.clear();
        const uint32_t table = AllocData(4 * 256);
        for (int i = 0; i < rise_end; ++i) {
            window.push_back(osc(rng));
            WriteFloat(table + 4 * i, window.back());
        }
        WriteWords(cx + 1064, {table});
        WriteWords(cx + 1016, {kDefault});
        return chans;
    }
    // Calls `routine` with `want` frames; appends the samples, returns the frames written.
    int32_t Pull(uint32_t routine, uint32_t channels, int32_t want, std::vector<int16_t>& got) {
        Write16(count, static_cast<uint32_t>(want));
        CallStdcall(routine, {cx, dest, count, 0});
        const int32_t n = static_cast<int16_t>(Read16(count));
        for (int32_t f = 0; f < n * int32_t(channels); ++f) got.push_back(static_cast<int16_t>(Read16(dest + 2 * f)));
        return n;
    }
    uint32_t cx = 0, records = 0, dest = 0, count = 0;
};

// Requests in multiples of 16 never make the default routine refuse; the oscillator stays.
TEST_F(PcmOutputTest, DefaultRoutineInBlocksOf16) {
    std::mt19937 rng(125);
    std::uniform_int_distribution<int32_t> blocks(1, 5);
    const int32_t half = 64, rise_end = 128, fall_start = 300;
    for (uint32_t channels : {1u, 2u}) {
        std::vector<float> window;
        std::vector<ChannelState> chans = RandomBlock(rng, channels, half, rise_end, fall_start, window);
        const uint32_t table = ReadWords(cx + 1064, 1)[0];
        std::vector<int16_t> got;
        while (Pull(kDefault, channels, 16 * blocks(rng), got) != 0) {}
        EXPECT_EQ(ReadWords(cx + 1016, 1)[0], kDefault);
        EXPECT_EQ(ReadWords(cx + 1064, 1)[0], table + 4 * rise_end);
        ASSERT_EQ(got.size(), size_t(fall_start) * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int16_t> expected = ModelTable(chans[c], window, half, rise_end, fall_start, 256);
            for (int32_t f = 0; f < fall_start; ++f) ASSERT_EQ(got[f * channels + c], expected[f]) << c << " frame " << f;
            EXPECT_EQ(ReadF32(records + 112 * c + 76), chans[c].a);
            EXPECT_EQ(ReadF32(records + 112 * c + 88), chans[c].b_prev);
        }
    }
}

// 100 frames over phases of 64 + 64: refused after 96, the general routine delivers 96 for
// both channels and stays in the slot; a phase A of 60 frames gives 48.
TEST_F(PcmOutputTest, DefaultRoutineHandsOverToTheGeneralOne) {
    std::mt19937 rng(126);
    std::vector<float> window;
    std::vector<ChannelState> chans = RandomBlock(rng, 2, 64, 128, 256, window);
    std::vector<int16_t> got;
    EXPECT_EQ(Pull(kDefault, 2, 100, got), 96);
    EXPECT_EQ(ReadWords(cx + 1016, 1)[0], kGeneral);
    for (uint32_t c = 0; c < 2; ++c) {
        std::vector<int16_t> expected = Model(chans[c], 64, 128, 256, 256);
        for (int32_t f = 0; f < 96; ++f) ASSERT_EQ(got[f * 2 + c], expected[f]) << c << " frame " << f;
        EXPECT_EQ(Read16(records + 112 * c + 56), 96u);
    }
    chans = RandomBlock(rng, 1, 60, 128, 256, window);
    got.clear();
    EXPECT_EQ(Pull(kDefault, 1, 256, got), 48);
    EXPECT_EQ(ReadWords(cx + 1016, 1)[0], kGeneral);
}

TEST_F(PcmOutputTest, WholeAndSplitCallsMatchTheModel) {
    std::mt19937 rng(124);
    std::uniform_real_distribution<float> xv(-45000.0f, 45000.0f), osc(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> hv(-65536, 65535), piece(1, 37);
    const int32_t half = 40, rise_end = 72, fall_start = 200;
    for (uint32_t channels : {1u, 2u}) {
        for (bool split : {false, true}) {
            std::vector<ChannelState> chans(channels);
            for (ChannelState& s : chans) {
                for (int i = 0; i < 512; ++i) s.x.push_back(xv(rng));
                for (int i = 0; i < rise_end; ++i) s.history.push_back(hv(rng));
                s.a = osc(rng), s.b = osc(rng), s.a_prev = osc(rng), s.b_prev = osc(rng), s.e = 0.049f;
            }
            Layout(channels, half, rise_end, fall_start, 256, chans);
            std::vector<int16_t> got;
            for (;;) {
                const int32_t want = split ? piece(rng) : 1000;
                Write16(count, static_cast<uint32_t>(want));
                const uint32_t before = got.size();
                ASSERT_EQ(CallStdcall(kGeneral, {cx, dest, count, 0}), 0u);
                const int32_t n = static_cast<int16_t>(Read16(count));
                for (int32_t f = 0; f < n * int32_t(channels); ++f) got.push_back(static_cast<int16_t>(Read16(dest + 2 * f)));
                if (n == 0) break;
                ASSERT_LE(n, want);
                ASSERT_GT(got.size(), before);
            }
            ASSERT_EQ(got.size(), size_t(fall_start) * channels);
            for (uint32_t c = 0; c < channels; ++c) {
                std::vector<int16_t> expected = Model(chans[c], half, rise_end, fall_start, 256);
                for (int32_t f = 0; f < fall_start; ++f) ASSERT_EQ(got[f * channels + c], expected[f]) << c << " frame " << f;
            }
            EXPECT_EQ(static_cast<int16_t>(Read16(records + 56)), fall_start);
        }
    }
}

// History 0x8000 with either plane bit, clipping of history beyond 16 bits, ties to even,
// and a sum beyond 2^31 clipped to -32768; phase C leaves the history cursor alone.
TEST_F(PcmOutputTest, EdgeValues) {
    ChannelState s;
    s.history = {32768, -32768, 40000, -40000, 0, 0, 0, 0};
    // Phase A reads x[4..7] forwards, phase B x[7..4] backwards, phase C x[3..0].
    s.x = {2.5f, 3.5f, -3e9f, 3e9f, 100.0f, -100.0f, 0.0f, 0.0f};
    s.a = 1.0f, s.b = 0.0f, s.a_prev = 1.0f, s.b_prev = 0.0f, s.e = 0.0f;  // A stays 1
    Layout(1, 4, 8, 12, 4, {s});
    Write16(count, 100);
    CallStdcall(kGeneral, {cx, dest, count, 0});
    EXPECT_EQ(Read16(count), 12u);
    const int16_t expected[12] = {32668, -32668, 32767, -32768, 0, 0, -100, 100, -32768, -32768, 4, 2};
    for (int f = 0; f < 12; ++f) EXPECT_EQ(static_cast<int16_t>(Read16(dest + 2 * f)), expected[f]) << f;
    EXPECT_EQ(ReadWords(records + 72, 1)[0], ReadWords(records + 64, 1)[0] + 16) << "eight history words, then none";
}

// Both vector routines against their model over whole blocks, a 13-frame flat part and
// split requests; the oscillator and the slot stay.
TEST_F(PcmOutputTest, StereoRoutinesInBlocksOf16) {
    std::mt19937 rng(126);
    std::uniform_int_distribution<int32_t> blocks(1, 5);
    for (uint32_t routine : {kStereoMmx, kStereoSse}) {
        for (int32_t fall_start : {128 + 13, 300}) {
            std::vector<float> window;
            std::vector<ChannelState> chans = RandomBlock(rng, 2, 64, 128, fall_start, window);
            WriteWords(cx + 1016, {routine});
            const uint32_t table = ReadWords(cx + 1064, 1)[0];
            std::vector<int16_t> got;
            while (Pull(routine, 2, 16 * blocks(rng), got) != 0) {}
            EXPECT_EQ(ReadWords(cx + 1016, 1)[0], routine);
            EXPECT_EQ(ReadWords(cx + 1064, 1)[0], table + 4 * 128);
            ASSERT_EQ(got.size(), size_t(fall_start) * 2);
            for (uint32_t c = 0; c < 2; ++c) {
                std::vector<int16_t> expected =
                    ModelVector(routine == kStereoSse, chans[c], window, 64, 128, fall_start, 256);
                for (int32_t f = 0; f < fall_start; ++f) ASSERT_EQ(got[f * 2 + c], expected[f]) << c << " frame " << f;
                EXPECT_EQ(ReadF32(records + 112 * c + 76), chans[c].a);
                EXPECT_EQ(Read16(records + 112 * c + 56), uint32_t(fall_start));
                EXPECT_EQ(ReadWords(records + 112 * c + 72, 1)[0], ReadWords(records + 112 * c + 64, 1)[0] + 4 * 128);
            }
        }
    }
}

// Where the rounding happens: product 0.5 with history 1, 2.5 with history 4 and 3, in the
// vector routines and in the x87 default routine; a double product of 2.5 + 2^-23 that a
// single-precision rounding takes to 2.5 (the multimedia form gives 3).
TEST_F(PcmOutputTest, StereoRoundingAgainstTheX87Routines) {
    for (uint32_t routine : {kStereoMmx, kStereoSse, kDefault}) {
        ChannelState s;
        s.history.assign(16, 0);
        s.history[0] = 1, s.history[1] = 4, s.history[2] = 3, s.history[3] = 0;
        for (int i = 0; i < 512; ++i) s.x.push_back(0.0f);
        s.x[256] = 0.5f, s.x[257] = 2.5f, s.x[258] = 2.5f, s.x[259] = std::ldexp(13981014.0f, -22);
        s.a = s.b = s.a_prev = s.b_prev = s.e = 0.0f;
        std::vector<float> window;
        std::mt19937 rng(1);
        RandomBlock(rng, 2, 16, 16, 16, window);
        Layout(2, 16, 16, 16, 256, {s, s});
        for (int i = 0; i < 16; ++i) WriteFloat(ReadWords(cx + 1064, 1)[0] + 4 * i, i == 3 ? 0.75f : 1.0f);
        std::vector<int16_t> got;
        EXPECT_EQ(Pull(routine, 2, 16, got), 16);
        const bool vector = routine != kDefault;
        EXPECT_EQ(got[0], vector ? 1 : 2);
        EXPECT_EQ(got[2], 6);
        EXPECT_EQ(got[4], vector ? 5 : 6);
        EXPECT_EQ(got[6], routine == kStereoMmx ? 3 : 2);
        EXPECT_EQ(got[1], got[0]) << "channel 1 alike";
    }
}

// The flat part of 13 frames: the SIMD routine converts three groups of four with its own
// rounding and the last frame by the x87 control word; the multimedia routine every frame
// by the control word. Rounding down tells the two apart.
TEST_F(PcmOutputTest, StereoFlatPartGroupsOfFourThenSingleFrames) {
    for (uint32_t routine : {kStereoSse, kStereoMmx}) {
        ChannelState s0, s1;
        s0.x.assign(512, 2.75f);
        s1.x.assign(512, 3.5f);
        s0.a = s0.b = s0.a_prev = s0.b_prev = s0.e = 0.0f;
        s1.a = s1.b = s1.a_prev = s1.b_prev = s1.e = 0.0f;
        Layout(2, 0, 0, 13, 256, {s0, s1});
        ctx.fpu_control = 0x77F;  // round down
        std::vector<int16_t> got;
        EXPECT_EQ(Pull(routine, 2, 100, got), 13);
        ctx.fpu_control = 0x37F;
        ASSERT_EQ(got.size(), 26u);
        for (int32_t f = 0; f < 13; ++f) {
            const bool grouped = routine == kStereoSse && f < 12;
            EXPECT_EQ(got[2 * f], grouped ? 3 : 2) << f;
            EXPECT_EQ(got[2 * f + 1], grouped ? 4 : 3) << f;
        }
    }
}

// Limits of -2^31 with the position at 1: a phase whose limit lies behind the position
// writes nothing (its frame count wraps and is not used); the x87 routine alike.
TEST_F(PcmOutputTest, LimitsFarBelowThePositionWriteNothing) {
    struct Row {
        int32_t half, rise_end, fall_start, delivered;
    } rows[] = {{INT32_MIN, INT32_MIN, 13, 12}, {0, 0, INT32_MIN, 0}};
    for (uint32_t routine : {kStereoSse, kStereoMmx, kDefault}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << routine << std::dec << " " << row.fall_start);
            ChannelState s;
            s.x.assign(512, 1.0f);
            s.a = s.b = s.a_prev = s.b_prev = s.e = 0.0f;
            Layout(2, row.half, row.rise_end, row.fall_start, 256, {s, s});
            WriteWords(cx + 1016, {routine});
            for (uint32_t c = 0; c < 2; ++c) Write16(records + 112 * c + 56, 1);
            std::vector<int16_t> got;
            EXPECT_EQ(Pull(routine, 2, 100, got), row.delivered);
            EXPECT_EQ(got, std::vector<int16_t>(2 * row.delivered, 1));
            for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(Read16(records + 112 * c + 56), 1u + row.delivered);
        }
    }
}

// 100 frames over phases of 64 + 64: the vector routines hand over after 96 frames.
TEST_F(PcmOutputTest, StereoRoutinesHandOver) {
    std::mt19937 rng(127);
    for (uint32_t routine : {kStereoMmx, kStereoSse}) {
        std::vector<float> window;
        std::vector<ChannelState> chans = RandomBlock(rng, 2, 64, 128, 256, window);
        WriteWords(cx + 1016, {routine});
        std::vector<int16_t> got;
        EXPECT_EQ(Pull(routine, 2, 100, got), 96);
        EXPECT_EQ(ReadWords(cx + 1016, 1)[0], kGeneral);
        for (uint32_t c = 0; c < 2; ++c) {
            std::vector<int16_t> expected = Model(chans[c], 64, 128, 256, 256);
            for (int32_t f = 0; f < 96; ++f) ASSERT_EQ(got[f * 2 + c], expected[f]) << c << " frame " << f;
        }
    }
}

// An edge phase shorter than one block of 16 frames is refused too (no complete block):
// at the block's start the caller gets 0 frames, at 10 frames into phase B the 64 of
// phase A; the slot holds the general routine after each and no flat frame is written.
TEST_F(PcmOutputTest, EdgePhasesShorterThanABlockAreRefused) {
    std::mt19937 rng(128);
    struct Row {
        uint32_t routine, channels;
        int32_t want, delivered;
    } rows[] = {{kDefault, 1, 10, 0},    {kDefault, 2, 74, 64},   {kStereoMmx, 2, 10, 0},
                {kStereoMmx, 2, 74, 64}, {kStereoSse, 2, 10, 0}, {kStereoSse, 2, 74, 64}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.routine << std::dec << " " << row.want);
        std::vector<float> window;
        std::vector<ChannelState> chans = RandomBlock(rng, row.channels, 64, 128, 256, window);
        WriteWords(cx + 1016, {row.routine});
        for (uint32_t i = 0; i < 2 * 2 * 512; i += 2) Write16(dest + i, 0x5A5A);
        std::vector<int16_t> got;
        EXPECT_EQ(Pull(row.routine, row.channels, row.want, got), row.delivered);
        EXPECT_EQ(ReadWords(cx + 1016, 1)[0], kGeneral);
        for (uint32_t c = 0; c < row.channels; ++c) {
            std::vector<int16_t> expected = Model(chans[c], 64, 128, 256, 256);
            for (int32_t f = 0; f < row.delivered; ++f)
                ASSERT_EQ(got[f * row.channels + c], expected[f]) << c << " frame " << f;
            EXPECT_EQ(Read16(records + 112 * c + 56), uint32_t(row.delivered));
        }
        EXPECT_EQ(Read16(dest + 2 * row.channels * row.delivered), 0x5A5Au) << "nothing past the delivered frames";
    }
}

}  // namespace TW_TEST_FILE_ID

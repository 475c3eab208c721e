// I3DL2 reverb parameters against the C library's pow and cos and the stated formulas on
// seeded random inputs, with distinctive constants at each address.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "console/audio_processor/internals_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Calls reverb routines at fixed guest addresses and checks them against the same arithmetic done
// on the host. SetUp plants the constants in guest memory first, because both sides must work from
// the same values. Routines that return a float are read from the x87 stack through
// St0AfterStdcall; the others write words into guest memory that the tests read back.
constexpr uint32_t kPow10 = 0x1eb343, kMillibels = 0x1eb385, kConstruct = 0x1eb3b7, kDelayWords = 0x1eb447,
                   kWord284 = 0x1eb47a, kWords416 = 0x1eb496, kPrepare = 0x1eb5d2, kFilterDesign = 0x1eb609,
                   kVoiceReverbInit = 0x1eb6c8;
constexpr float kScaleMb = 0.00051234f, kScale284 = 0.7321f, kWordScale = 4096.37f, kAngle = 3.2171f;
constexpr double kK = 0.9873;  // below 1 keeps the root real
constexpr float kFactors[4] = {1.113f, 0.877f, 1.291f, 0.643f};

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
float AsFloat(uint32_t v) { return std::bit_cast<float>(v); }

class ReverbTest : public DsoundInternalsFixture {
protected:
    std::mt19937 rng{0x13D12};
    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        WriteFloat(0x263a5c, kScaleMb);
        WriteFloat(0x263a60, kScale284);
        WriteFloat(0x1edfdc, kWordScale);
        WriteFloat(0x1ee09c, kAngle);
        WriteDouble(0x22f438, kK);
        // The factors lie at a 20-byte stride among other values.
        for (uint32_t i = 0; i < 20; ++i) WriteFloat(0x1edfe0 + 4 * i, 50.25f + i);
        // Runs after the filler loop and overwrites floats 0, 5, 10 and 15 of the twenty. Code
        // reading at another stride would pick up 50.25 or more and miss the expected word by a
        // wide margin.
        for (int i = 0; i < 4; ++i) WriteFloat(0x1edfe0 + 20 * i, kFactors[i]);
    }
    // A push lowers the stack top by one modulo 8, so a start at 0 must end at 7. The saved top is
    // put back after the read; otherwise thousands of calls in a loop would each leave a value
    // behind.
    double St0AfterStdcall(uint32_t address, std::initializer_list<uint32_t> args) {
        const uint32_t top = ctx.top;
        CallStdcall(address, args);
        EXPECT_EQ(ctx.top, (top - 1) & 7);  // one value left on the x87 stack
        const double v = guest::St(&ctx, 0);
        ctx.top = top;
        return v;
    }
    // The product is rounded to float before the power is taken, and that rounding must be kept to
    // match within 1e-14. For -600 the exponent is about -0.3074 and the gain about 0.4927. At
    // -10000 the gain is still about 7.5e-6, not zero.
    static double Gain(int32_t mb) {
        mb = std::clamp(mb, -10000, 0);
        return std::pow(10.0, static_cast<double>(static_cast<float>(mb * static_cast<double>(kScaleMb))));
    }
    // The value is narrowed to float before the conversion, so both roundings happen in the order
    // the expected words need.
    static uint32_t Truncate(double v) { return guest::SseTruncToInt32(static_cast<float>(v)); }
};

TEST_F(ReverbTest, PowerOfTenAgainstTheHostPow) {
    std::uniform_real_distribution<float> x(-8.0f, 4.0f);
    for (int i = 0; i < 3000; ++i) {
        const float v = i < 3 ? std::array<float, 3>{0.0f, 1.0f, -5.0f}[i] : x(rng);
        const double expected = std::pow(10.0, static_cast<double>(v));
        // The tolerance is relative, since results run from 1e-8 to 1e4 and one absolute bound
        // could not suit both ends.
        EXPECT_NEAR(St0AfterStdcall(kPow10, {Bits(v)}), expected, expected * 1e-14) << v;
    }
}

TEST_F(ReverbTest, MillibelsToGainClampsAndScales) {
    std::uniform_int_distribution<int32_t> mb(-12000, 600);
    // Both clamp limits are tried with their neighbours, and the extreme integers show that the
    // clamp compares signed values.
    std::vector<int32_t> inputs{-10001, -10000, -9999, -1, 0, 1, INT32_MIN, INT32_MAX};
    for (int i = 0; i < 3000; ++i) inputs.push_back(mb(rng));
    for (int32_t m : inputs) {
        const double expected = Gain(m);
        EXPECT_NEAR(St0AfterStdcall(kMillibels, {static_cast<uint32_t>(m)}), expected, expected * 1e-14) << m;
    }
}

TEST_F(ReverbTest, LowPassDesign) {
    const uint32_t out = AllocData(8);
    auto design = [&](int32_t l, int32_t h, float f, float r) {
        // The markers make an output that was not written visible: 0xEEEE read as a float is tiny
        // but not equal to 0.0f.
        WriteWords(out, {0xEEEE, 0xEEEE});
        CallStdcall(kFilterDesign, {static_cast<uint32_t>(l), static_cast<uint32_t>(h), Bits(f), Bits(r), out, out + 4});
        return std::pair{AsFloat(ReadGuestU32(out)), AsFloat(ReadGuestU32(out + 4))};
    };
    // The stated rows: silence, unity, a plain gain.
    for (int32_t l : {-10000, -10001, INT32_MIN}) EXPECT_EQ(design(l, -300, 5000, 48000), (std::pair{0.0f, 0.0f}));
    EXPECT_EQ(design(0, 0, 5000, 48000), (std::pair{0.0f, 1.0f}));
    // With a high-frequency level of 0 the first coefficient is 0 and the second is the plain
    // gain. The general formula cannot give this row, because q is 1 and its divisor 1 - q is 0;
    // that is also why the random hf values stop at -1.
    EXPECT_EQ(design(-600, 0, 5000, 48000).first, 0.0f);
    EXPECT_NEAR(design(-600, 0, 5000, 48000).second, Gain(-600), 1e-7);
    // The design formula in double on random levels and frequencies.
    std::uniform_int_distribution<int32_t> level(-9999, 0), hf(-6000, -1);
    std::uniform_real_distribution<float> frequency(50.0f, 20000.0f);
    for (int i = 0; i < 2000; ++i) {
        const int32_t l = level(rng), h = hf(rng);
        const float f = frequency(rng), r = i % 2 ? 48000.0f : 44100.0f;
        const double w = 2.0 * f * (static_cast<double>(kAngle) / r), c = std::cos(w);
        // Gain clamps the doubled level as well, so h = -6000 becomes -12000 and then -10000, and
        // h values from -5000 down share one q.
        const double g = Gain(l), q = Gain(2 * h);
        const double a = (kK - c * q - std::sqrt(2.0 * q * (1.0 - c) - q * q * (kK - c * c))) / (1.0 - q);
        const auto [pa, pb] = design(l, h, f, r);
        // The absolute 1e-7 term matters when the coefficient is close to zero, where a purely
        // relative bound would shrink to nothing.
        EXPECT_NEAR(pa, static_cast<float>(a), std::abs(a) * 2e-6 + 1e-7) << l << " " << h << " " << f;
        EXPECT_NEAR(pb, static_cast<float>((1.0 - a) * g), std::abs((1.0 - a) * g) * 2e-6 + 1e-7) << l << " " << h;
    }
}

TEST_F(ReverbTest, StateWords) {
    const uint32_t block = AllocData(48), state = AllocData(548);
    // Each word holds its own offset, so a later check can tell an untouched word from one that
    // was written or moved.
    for (uint32_t i = 0; i < 548; i += 4) WriteGuestU32(state + i, 0x5A000000 + i);
    EXPECT_EQ(CallThiscall(kConstruct, state, {block}), state);
    EXPECT_EQ(ReadGuestU32(state), block);

    // Delay lengths to groups of four (0 wraps to 0x40000000); the filter triples cleared.
    const uint32_t lengths[14] = {0, 1, 2, 4, 5, 8, 9, 0xFFFFFFFF, 100, 101, 102, 103, 7, 0x80000001};
    for (uint32_t k = 0; k < 14; ++k) WriteGuestU32(state + 176 + 8 * k, lengths[k]);
    CallThiscall(kPrepare, state);
    for (uint32_t k = 0; k < 14; ++k) {
        // The shift is unsigned. Length 4 gives 1, length 5 gives 2, and 0x80000001 gives
        // 0x20000001, where a signed shift would give 0xE0000001.
        EXPECT_EQ(ReadGuestU32(state + 176 + 8 * k), ((lengths[k] - 1) >> 2) + 1) << k;
        EXPECT_EQ(ReadGuestU32(state + 180 + 8 * k), 0x5A000000u + 180 + 8 * k);
    }
    EXPECT_EQ(ReadGuestU32(state + 176), 0x40000000u);
    // These offsets sit just before and just after the fourteen pairs at 176 to 287, so a loop
    // running one pair too far is caught.
    for (uint32_t outside : {168u, 288u}) EXPECT_EQ(ReadGuestU32(state + outside), 0x5A000000u + outside);
    EXPECT_EQ(ReadGuestU32(state + 424), 4u);
    for (uint32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(ReadGuestU32(state + 428 + 12 * k), 0u);
        EXPECT_EQ(ReadGuestU32(state + 432 + 12 * k), 0x5A000000u + 432 + 12 * k);
    }

    // Delay and level words: scale x factor x f, truncated toward zero through a float.
    std::uniform_real_distribution<float> f(-3.0f, 3.0f);
    for (int i = 0; i < 500; ++i) {
        const float a = f(rng), b = f(rng);
        CallThiscall(kDelayWords, state, {Bits(a)});
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ReadGuestU32(state + 400 + 4 * k),
                      Truncate(static_cast<double>(kWordScale) * kFactors[k] * static_cast<double>(a)));
        CallThiscall(kWord284, state, {Bits(a)});
        // Inputs are at most 3 in size, so this word stays between -2 and 2, and -1.9 must become
        // -1 rather than -2.
        EXPECT_EQ(ReadGuestU32(state + 284), Truncate(static_cast<double>(a) * kScale284));
        CallThiscall(kWords416, state, {Bits(a), Bits(b)});
        EXPECT_EQ(ReadWords(state + 416, 2), (std::vector<uint32_t>{Truncate(static_cast<double>(kWordScale) * a),
                                                                      Truncate(static_cast<double>(kWordScale) * b)}));
    }
    CallThiscall(kWord284, state, {Bits(1e12f)});
    // 1e12 times the scale does not fit in 32 signed bits, and the conversion then yields
    // 0x80000000 instead of a clamped maximum.
    EXPECT_EQ(ReadGuestU32(state + 284), 0x80000000u);

    // The per-voice record starts from the image's six words.
    WriteWords(0x1edf84, {0x11, 0x22, 0xFFFFD8F0, 0x44, 0x55, 0x66, 0x77});
    const uint32_t record = AllocData(36);
    // The marker stands right after the eight words the routine fills. With 0x77 placed as a
    // seventh source word, copying one word too many would replace it.
    WriteGuestU32(record + 32, 0xEEEE);
    EXPECT_EQ(CallThiscall(kVoiceReverbInit, record, {state, block}), record);
    EXPECT_EQ(ReadWords(record, 9), (std::vector<uint32_t>{state, block, 0x11, 0x22, 0xFFFFD8F0, 0x44, 0x55, 0x66, 0xEEEE}));
}

}  // namespace

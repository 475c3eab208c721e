// The envelope builder against Q(|B(e^-i theta)|^2) evaluated directly in the test, with
// the quarter-root tables and per-size records written by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

using guest::ReadF32;

constexpr uint32_t kBuild = 0x1fa0a7;
// The exponent table's 256 floats fill 0x400 bytes, so the mantissa table begins right where it
// ends.
constexpr uint32_t kExp = 0x4938c0, kMant = 0x493cc0, kRecords = 0x203568, kMaxReference = 0x22a038;
constexpr double kPi = 3.14159265358979323846;

// SetUp writes every table and constant these tests rely on into guest memory. Q and Expected then
// compute on the host what the guest code should leave in the envelope, with Q reading those same
// guest tables.
class EnvelopeBuildTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // Quarter-root tables scaled by 3 (a K of the test's own).
        for (uint32_t x = 1; x < 255; ++x) WriteFloat(kExp + 4 * x, static_cast<float>(3.0 * std::pow(2.0, -(double(x) - 127) / 4)));
        // Each entry stands for the middle of its 1/4096 mantissa step, hence the added 0.5.
        for (uint32_t j = 0; j < 4096; ++j) WriteFloat(kMant + 4 * j, static_cast<float>(std::pow(1.0 + (j + 0.5) / 4096, -0.25)));
        WriteFloat(0x22f1d4, 1.0f);
        WriteFloat(0x22f334, 0.5f);
        WriteFloat(0x26386c, static_cast<float>(std::sqrt(2.0)));
        WriteFloat(0x263a88, static_cast<float>(std::sqrt(0.5)));
        WriteFloat(0x263b20, static_cast<float>(std::sin(kPi / 16)));
        WriteFloat(0x263b24, static_cast<float>(std::cos(kPi / 16)));
        WriteFloat(0x263b14, static_cast<float>(std::sin(kPi / 8)));
        WriteFloat(0x263b10, static_cast<float>(std::cos(kPi / 8)));
        WriteFloat(0x263b18, static_cast<float>(std::sin(3 * kPi / 16)));
        WriteFloat(0x263b1c, static_cast<float>(std::cos(3 * kPi / 16)));
        // Envelope values are positive, so no maximum can equal -7 and the builder's failure case
        // stays out of the way until a test asks for it.
        WriteFloat(kMaxReference, -7.0f);
        for (uint32_t e : {64u, 2048u}) {
            const uint32_t record = AllocData(64);
            // The slot is the bin count divided by 128: 64 goes to slot 0 and 2048 to slot 16.
            // Only these two sizes have records, so a test with another bin count must add its
            // own.
            WriteWords(kRecords + 4 * (e >> 7), {record});
            WriteFloat(record + 16, static_cast<float>(std::sin(kPi / e)));
            WriteFloat(record + 20, static_cast<float>(std::cos(kPi / e)));
            WriteFloat(record + 40, static_cast<float>(2 * std::sin(kPi / e)));
            WriteFloat(record + 44, static_cast<float>(std::sin(4 * kPi / e)));
            WriteFloat(record + 48, static_cast<float>(std::cos(4 * kPi / e)));
        }
        cx = AllocData(1072);
        ch = AllocData(112);
        coefs = AllocData(40);
        env = AllocData(4 * 2048);
        WriteWords(ch + 104, {env});
    }
    // Gives 3 * power^(-1/4) by table: the exponent bits pick one factor and the top 12 mantissa
    // bits the other. A power of 4.0 has exponent 129 and mantissa index 0, giving 3 * 2^(-0.5),
    // about 2.121.
    float Q(double power) {
        float p = static_cast<float>(power);
        uint32_t bits;
        std::memcpy(&bits, &p, 4);
        return static_cast<float>(double(ReadF32(kExp + 4 * ((bits >> 23) & 255))) * ReadF32(kMant + 4 * ((bits >> 11) & 4095)));
    }
    // Evaluates B(z) = 1 - (c1 z + ... + c10 z^10) at e points from angle 0 up to, but not
    // including, pi.
    std::vector<float> Expected(const std::vector<float>& c, uint32_t e) {
        std::vector<float> out;
        for (uint32_t m = 0; m < e; ++m) {
            std::complex<double> z = std::polar(1.0, -kPi * m / e), zp = 1.0, sum = 1.0;
            // zp is multiplied before it is used, so c[0] goes with z to the first power.
            for (int n = 1; n <= 10; ++n) sum += -double(c[n - 1]) * (zp *= z);
            out.push_back(Q(std::norm(sum)));
        }
        return out;
    }
    uint32_t cx = 0, ch = 0, coefs = 0, env = 0;
};

TEST_F(EnvelopeBuildTest, EnvelopeAsThePredictorPower) {
    std::mt19937 rng(127);
    std::uniform_real_distribution<float> value(-0.45f, 0.45f);
    for (uint32_t e : {64u, 2048u}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<float> c(10);
            // The first round has B = 1 everywhere, a flat envelope of about 3.
            for (float& v : c) v = round == 0 ? 0.0f : value(rng);
            for (uint32_t i = 0; i < 10; ++i) WriteFloat(coefs + 4 * i, c[i]);
            WriteWords(cx + 96, {e});
            WriteWords(cx + 108, {1});
            // With +108 set, the bin count comes from +96. This differing value would show if it
            // were used instead.
            WriteWords(cx + 796, {4096});
            ASSERT_EQ(CallStdcall(kBuild, {cx, coefs, ch}), 0u);
            const std::vector<float> expected = Expected(c, e);
            float max = 0;
            for (uint32_t m = 0; m < e; ++m) {
                // One table step changes Q by only about 6e-5 of its value, so the tolerance
                // covers a power that rounds into a neighbouring entry.
                ASSERT_NEAR(ReadF32(env + 4 * m), expected[m], 2e-3 * expected[m]) << e << " bin " << m;
                max = std::max(max, ReadF32(env + 4 * m));
            }
            EXPECT_EQ(ReadF32(ch + 108), max);
        }
    }
}

// The four-bin combiner bit for bit against its formula on random inputs, with the "1" of
// the double angle and the factor g at values of their own, so that a slot, a constant or
// a term of another bin shows.
TEST_F(EnvelopeBuildTest, FourBinsFollowTheirFormulaBitForBit) {
    constexpr uint32_t kFourBins = 0x1f9e70;
    WriteFloat(0x22f1d4, 1.0625f);
    WriteFloat(0x22f334, 0.4375f);
    std::mt19937 rng(4093);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(0.0f, 1.5f);
    const uint32_t u = AllocData(32), n = 1024;
    for (int round = 0; round < 2000; ++round) {
        float v[8];
        for (int i = 0; i < 8; ++i) WriteFloat(u + 4 * i, v[i] = unit(rng) * 3.0f);
        const float theta = angle(rng), sf = std::sin(theta), cf = std::cos(theta);
        // k runs from 1 to 511, which keeps k, n - k, n + k and 2n - k apart and inside the 2048
        // floats. At k = 0 the last would be bin 2048, past the end.
        const uint32_t k = 1 + rng() % (n / 2 - 1);  // below N / 2, as the builder calls it
        uint32_t sb, cb;
        std::memcpy(&sb, &sf, 4);
        std::memcpy(&cb, &cf, 4);
        // The sine and cosine are passed as their bit patterns, since the call takes 32-bit words.
        CallStdcall(kFourBins, {k, u, env, n, sb, cb});
        const double s = sf, c = cf, one = 1.0625f, g = 0.4375f;
        const double c2 = one - 2.0 * s * s, s2 = 2.0 * s * c;
        const double s3 = s * c2 + c * s2, c3 = c * c2 - s2 * s;
        // With the sum x + y and the difference x - y as a pair, ra and rb are that pair rotated
        // by the angle. At angle 0 they reduce to the plain sum and difference, as used for r0a
        // and r0b.
        auto ra = [](double x, double y, double cc, double ss) { return x * (cc - ss) + y * (cc + ss); };
        auto rb = [](double x, double y, double cc, double ss) { return x * (cc + ss) - y * (cc - ss); };
        const double r1a = ra(v[2], v[3], c, s), r1b = rb(v[2], v[3], c, s);
        const double r2a = ra(v[0], v[1], c2, s2), r2b = rb(v[0], v[1], c2, s2);
        const double r3a = ra(v[4], v[5], c3, s3), r3b = rb(v[4], v[5], c3, s3);
        const double r0a = double(v[6]) + v[7], r0b = double(v[6]) - v[7];
        // The power is narrowed to float before the lookup, because the lookup works on float
        // bits.
        auto p = [&](double x, double y) { return Q(static_cast<float>(g * g * (x * x + y * y))); };
        ASSERT_EQ(ReadF32(env + 4 * k), p(r0a + r3a + r2a + r1a, r3b + r0b + r2b + r1b)) << round;
        ASSERT_EQ(ReadF32(env + 4 * (n - k)), p(r1b - r2a - r3b + r0a, r2b + r1a - r3a - r0b)) << round;
        ASSERT_EQ(ReadF32(env + 4 * (n + k)), p(r0a - r1b - r2a + r3b, r1a - r2b - r3a + r0b)) << round;
        ASSERT_EQ(ReadF32(env + 4 * (2 * n - k)), p(r1b + r3b - r2b - r0b, r2a - r1a - r3a + r0a)) << round;
    }
}

// Frame-length bins with +108 = 0, the maximum over the block's first bins only; a maximum
// equal to the reference constant and a search count of 0 fail and keep the normaliser.
TEST_F(EnvelopeBuildTest, FrameLengthAndFailures) {
    std::vector<float> c{0.3f, -0.2f, 0.1f, 0.05f, -0.1f, 0.2f, 0.0f, 0.1f, -0.3f, 0.15f};
    for (uint32_t i = 0; i < 10; ++i) WriteFloat(coefs + 4 * i, c[i]);
    WriteWords(cx + 96, {64});
    WriteWords(cx + 108, {0});
    WriteWords(cx + 796, {2048});
    ASSERT_EQ(CallStdcall(kBuild, {cx, coefs, ch}), 0u);
    const std::vector<float> expected = Expected(c, 2048);
    float max = 0;
    for (uint32_t m = 0; m < 2048; ++m) {
        ASSERT_NEAR(ReadF32(env + 4 * m), expected[m], 2e-3 * expected[m]) << m;
        if (m < 64) max = std::max(max, ReadF32(env + 4 * m));
    }
    EXPECT_EQ(ReadF32(ch + 108), max);
    // A search that stops just before a bin above every earlier one leaves that bin out.
    const float first = ReadF32(env);
    // Finds the first bin above bin 0. A search over that many bins covers bins 0 to rise - 1, so
    // its maximum is exactly bin 0, and reading one bin too many would change it.
    uint32_t rise = 1;
    while (rise < 2048 && ReadF32(env + 4 * rise) <= first) ++rise;
    ASSERT_LT(rise, 2048u);
    // +108 is still 0, so the length stays 2048 and this count limits only the search.
    WriteWords(cx + 96, {rise});
    ASSERT_EQ(CallStdcall(kBuild, {cx, coefs, ch}), 0u);
    EXPECT_EQ(ReadF32(ch + 108), first) << rise;
    WriteWords(cx + 96, {64});
    WriteFloat(kMaxReference, max);
    // A marker value that shows whether a failing call writes the normaliser.
    WriteFloat(ch + 108, 9.0f);
    EXPECT_EQ(CallStdcall(kBuild, {cx, coefs, ch}), 0x80004005u);
    EXPECT_EQ(ReadF32(ch + 108), 9.0f);
    // The reference is put back first, so the next failure can come only from the count of 0.
    WriteFloat(kMaxReference, -7.0f);
    WriteWords(cx + 96, {0});
    EXPECT_EQ(CallStdcall(kBuild, {cx, coefs, ch}), 0x80004005u);
    EXPECT_EQ(ReadF32(ch + 108), 9.0f);
}

}  // namespace TW_TEST_FILE_ID

// The inverse transform against FFTW: the scaled type-IV cosine transform against
// REDFT11 (which is twice the transform's sum) and the complex core against FFTW's
// forward DFT, on seeded random inputs, with the image's per-size records and angle
// constants written by the test.
#include <gtest/gtest.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

using guest::ReadF32;

constexpr uint32_t kImdct = 0x1f97af, kFft = 0x1f94d9;
constexpr uint32_t kRecords = 0x203568, kC1 = 0x263b08, kC2 = 0x263b00, kC3 = 0x263af8, kC4 = 0x23d0a8,
                   kPi = 0x208618, kHalf = 0x22f334, kOne = 0x22f1d4;
constexpr double kPiValue = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class InverseTransformTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t n = 64; n <= 2048; n *= 2) WriteWords(kRecords + 4 * (n >> 7), {AllocData(64)});
        WriteImage();
        cx = AllocData(1072);
        WriteWords(cx + 1024, {kFft});
        data = AllocData(4 * 4096);
    }
    void WriteImage() {
        WriteDouble(kC1, -kPiValue / 4);
        WriteDouble(kC2, 3 * kPiValue / 4);
        WriteDouble(kC3, -kPiValue);
        WriteFloat(kC4, -0.5f);
        WriteDouble(kPi, kPiValue);
        WriteFloat(kHalf, 0.5f);
        WriteFloat(kOne, 1.0f);
        for (uint32_t n = 64; n <= 2048; n *= 2) {
            const uint32_t record = ReadWords(kRecords + 4 * (n >> 7), 1)[0];
            const double t1 = -kPiValue / 4 / n, t2 = 3 * kPiValue / 4 / n, t3 = -kPiValue / n;
            const float values[13] = {float(-std::sin(t1)), float(std::cos(t1)), float(std::sin(t2)), float(std::cos(t2)),
                                      float(-std::sin(t3)), float(std::cos(t3)), kNaN, kNaN, kNaN, kNaN,
                                      float(-2 * std::sin(t3)), kNaN, kNaN};  // entries not read here poisoned
            WriteBytes(record, values, sizeof values);
        }
    }

    // Runs the transform on x and returns the result; the reference is s/2 REDFT11.
    std::vector<float> Transform(const std::vector<float>& x, float s, uint32_t clear) {
        WriteWords(cx + 96, {static_cast<uint32_t>(x.size())});
        WriteBytes(data, x.data(), 4 * x.size());
        uint32_t s_bits;
        std::memcpy(&s_bits, &s, 4);
        EXPECT_EQ(CallStdcall(kImdct, {cx, data, s_bits, clear}), 0u);
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) y[i] = ReadF32(data + 4 * static_cast<uint32_t>(i));
        return y;
    }
    static std::vector<double> Reference(const std::vector<float>& x, float s) {
        const int n = static_cast<int>(x.size());
        std::vector<double> in(x.begin(), x.end()), out(x.size());
        fftw_plan plan = fftw_plan_r2r_1d(n, in.data(), out.data(), FFTW_REDFT11, FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        for (double& v : out) v *= s / 2.0;
        return out;
    }
    // Single precision: within a few float steps of the largest value per butterfly level.
    static void ExpectClose(const std::vector<float>& y, const std::vector<double>& ref, const char* what) {
        double peak = 0;
        for (double v : ref) peak = std::max(peak, std::fabs(v));
        const double tolerance = 4e-7 * std::log2(double(ref.size())) * peak;
        for (size_t k = 0; k < ref.size(); ++k)
            ASSERT_NEAR(y[k], ref[k], tolerance) << what << " n " << ref.size() << " k " << k;
    }
    std::vector<float> Random(std::mt19937& rng, uint32_t n) {
        std::uniform_real_distribution<float> v(-1000.0f, 1000.0f);
        std::vector<float> x(n);
        for (float& f : x) f = v(rng);
        return x;
    }
    uint32_t cx = 0, data = 0;
};

// Every power of two from 16 to 4096: the records' lengths and the computed ones alike;
// n = 16 with s = 0.5 among them. A word given as fourth argument is cleared.
TEST_F(InverseTransformTest, ScaledTypeFourCosineTransform) {
    std::mt19937 rng(117);
    const uint32_t word = AllocData(4);
    for (uint32_t n = 16; n <= 4096; n *= 2) {
        for (int round = 0; round < 3; ++round) {
            const float s = round == 0 ? 0.5f : std::uniform_real_distribution<float>(0.01f, 3.0f)(rng);
            const std::vector<float> x = Random(rng, n);
            WriteWords(word, {0xFEEDF00D});
            ExpectClose(Transform(x, s, round == 1 ? word : 0), Reference(x, s), "transform");
            EXPECT_EQ(ReadWords(word, 1)[0], round == 1 ? 0u : 0xFEEDF00Du);
        }
    }
}

// The core alone: natural order in and out, 1 to 2048 complex values.
TEST_F(InverseTransformTest, CoreIsTheForwardDft) {
    std::mt19937 rng(94);
    std::uniform_real_distribution<float> v(-1.0f, 1.0f);
    for (uint32_t m = 0; m <= 11; ++m) {
        const uint32_t count = 1u << m;
        std::vector<float> z(2 * count);
        for (float& f : z) f = v(rng);
        WriteBytes(data, z.data(), 4 * z.size());
        CallStdcall(kFft, {data, m});
        std::vector<fftw_complex> in(count), out(count);
        for (uint32_t i = 0; i < count; ++i) in[i][0] = z[2 * i], in[i][1] = z[2 * i + 1];
        fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(count), in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        const double tolerance = 4e-7 * (m + 1) * std::sqrt(double(count)) * 2;
        for (uint32_t k = 0; k < count; ++k) {
            ASSERT_NEAR(ReadF32(data + 8 * k), out[k][0], tolerance) << m << " " << k;
            ASSERT_NEAR(ReadF32(data + 8 * k + 4), out[k][1], tolerance) << m << " " << k;
        }
    }
    // An order whose values would not fit the guest space leaves the data as it is.
    WriteWords(data, {0x3F8CCCCD, 0x40533333});
    for (uint32_t m : {30u, 32u}) {
        CallStdcall(kFft, {data, m});
        EXPECT_EQ(ReadWords(data, 2), (std::vector<uint32_t>{0x3F8CCCCD, 0x40533333})) << m;
    }
}

// The complex core is the one the context's slot +1024 names, given the buffer and
// log2 n - 1 (stdcall: the fixture checks what it pops).
TEST_F(InverseTransformTest, TheCoreComesFromTheContextSlot) {
    std::vector<std::vector<uint32_t>> calls;
    const uint32_t core = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        calls.push_back(a);
        return 0u;
    }));
    WriteWords(cx + 1024, {core});
    std::mt19937 rng(5);
    for (uint32_t n : {64u, 4096u}) Transform(Random(rng, n), 1.25f, 0);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{data, 5}, {data, 11}}));
}

// Values read from the image: a NaN poisons exactly the lengths that read it.
TEST_F(InverseTransformTest, EachLengthReadsItsOwnValues) {
    struct Case {
        const char* what;
        std::function<void()> poison;
        std::vector<uint32_t> broken;  // the lengths whose result is NaN
    };
    const uint32_t record128 = ReadWords(kRecords + 4, 1)[0];
    const Case cases[] = {
        {"record 128 entry 0", [&] { WriteFloat(record128 + 0, kNaN); }, {128}},
        {"record 128 entry 3", [&] { WriteFloat(record128 + 12, kNaN); }, {128}},
        {"record 128 entry 4", [&] { WriteFloat(record128 + 16, kNaN); }, {128}},
        {"record 128 entry 10", [&] { WriteFloat(record128 + 40, kNaN); }, {128}},
        {"c1", [&] { WriteDouble(kC1, std::numeric_limits<double>::quiet_NaN()); }, {32, 4096}},
        {"c2", [&] { WriteDouble(kC2, std::numeric_limits<double>::quiet_NaN()); }, {32, 4096}},
        {"c3", [&] { WriteDouble(kC3, std::numeric_limits<double>::quiet_NaN()); }, {32, 4096}},
        {"c4", [&] { WriteFloat(kC4, kNaN); }, {32, 4096}},
        {"pi", [&] { WriteDouble(kPi, std::numeric_limits<double>::quiet_NaN()); }, {32, 64, 128, 2048, 4096}},
        {"one", [&] { WriteFloat(kOne, kNaN); }, {32, 64, 128, 2048, 4096}},
        {"half", [&] { WriteFloat(kHalf, kNaN); }, {32, 64, 128, 2048, 4096}},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        WriteImage();
        c.poison();
        for (uint32_t n : {32u, 64u, 128u, 2048u, 4096u}) {
            const std::vector<float> x = Random(rng, n);
            const std::vector<float> y = Transform(x, 0.75f, 0);
            bool any_nan = false;
            for (float v : y) any_nan = any_nan || std::isnan(v);
            const bool expect_broken = std::find(c.broken.begin(), c.broken.end(), n) != c.broken.end();
            EXPECT_EQ(any_nan, expect_broken) << c.what << " n " << n;
            if (!expect_broken) ExpectClose(y, Reference(x, 0.75f), c.what);
        }
    }
}

}  // namespace TW_TEST_FILE_ID

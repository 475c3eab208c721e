// Line-spectral parameters to predictor coefficients against P'(z) and Q'(z) multiplied
// out in the test, and both copies of the symmetric product against a full product.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

using guest::ReadF32;

constexpr uint32_t kLspToLpc = 0x1f9ddf, kPolyMulSym = 0x1f9baa, kPolyMulSymB = 0x1f9a93;
constexpr uint32_t kCodebook = 0x208670, kFinalScale = 0x22f334;
constexpr float kScale = 0.4375f;  // distinctive: the image holds 0.5

using Poly = std::vector<double>;
Poly Multiply(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
}

class LspToLpcTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        WriteFloat(kFinalScale, kScale);
        WriteFloat(0x22f1d4, 1.5f);  // a neighbouring 1.0 of the image, poisoned
    }
    // The expected coefficients from the codebook values c_k.
    static std::vector<double> Expected(const std::vector<float>& c, double scale) {
        Poly p{1.0, 1.0}, q{1.0, -1.0};
        for (size_t k = 0; k < c.size(); ++k) (k % 2 == 0 ? p : q) = Multiply(k % 2 == 0 ? p : q, {1.0, c[k], 1.0});
        std::vector<double> out;
        for (size_t i = 0; i < c.size(); ++i) out.push_back(-scale * (p[i + 1] + q[i + 1]));
        return out;
    }
};

TEST_F(LspToLpcTest, CoefficientsAsTheMultipliedOutPolynomials) {
    std::mt19937 rng(118);
    std::uniform_real_distribution<float> value(-1.9f, 1.9f);
    std::uniform_int_distribution<int> index(0, 15);
    const uint32_t indices = AllocData(16), out = AllocData(64);
    for (int round = 0; round < 200; ++round) {
        const bool zero = round == 0;  // all-zero codebook: (1 +- 1/z)(1 + 1/z^2)^5
        for (uint32_t i = 0; i < 160; ++i) WriteFloat(kCodebook + 4 * i, zero ? 0.0f : value(rng));
        std::vector<float> c;
        std::vector<uint8_t> idx;
        for (uint32_t k = 0; k < 10; ++k) {
            idx.push_back(static_cast<uint8_t>(index(rng)));
            c.push_back(ReadF32(kCodebook + 64 * k + 4 * idx.back()));
        }
        WriteBytes(indices, idx.data(), idx.size());
        WriteWords(out + 40, {0xDEADBEEF});
        CallStdcall(kLspToLpc, {0x12345678, indices, out, 10});  // no result
        const std::vector<double> expected = Expected(c, kScale);
        for (uint32_t i = 0; i < 10; ++i)
            ASSERT_NEAR(ReadF32(out + 4 * i), expected[i], 2e-5 * (1.0 + std::fabs(expected[i]))) << round << " " << i;
        EXPECT_EQ(ReadWords(out + 40, 1)[0], 0xDEADBEEFu) << "only order words";
    }
}

// Both copies, in place and apart, against the full product of two symmetric operands.
TEST_F(LspToLpcTest, SymmetricProductBothCopies) {
    std::mt19937 rng(127);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const uint32_t factor = AllocData(16), input = AllocData(4 * 32), output = AllocData(4 * 32),
                   length = AllocData(4);
    for (uint32_t routine : {kPolyMulSym, kPolyMulSymB}) {
        for (uint32_t in_length : {1u, 3u, 5u, 9u}) {
            for (bool in_place : {false, true}) {
                Poly f{1.0, value(rng), 1.0}, a(in_length);
                for (uint32_t i = 0; i <= in_length / 2; ++i) a[i] = a[in_length - 1 - i] = value(rng);
                for (uint32_t i = 0; i < 3; ++i) WriteFloat(factor + 4 * i, static_cast<float>(f[i]));
                for (uint32_t i = 0; i < in_length; ++i) WriteFloat(input + 4 * i, static_cast<float>(a[i]));
                const uint32_t dest = in_place ? input : output;
                CallStdcall(routine, {0, factor, 3, input, in_length, dest, length});
                const Poly r = Multiply(f, a);
                EXPECT_EQ(ReadWords(length, 1)[0], in_length + 2);
                for (size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(ReadF32(dest + 4 * i), r[i], 1e-5) << i;
            }
        }
    }
}

// The combination alone: order / 2 pairs of words from each end, none below order 2 (a
// negative order among them); the middle word of an odd order is left.
TEST_F(LspToLpcTest, CombinationWritesOrderOverTwoPairs) {
    constexpr uint32_t kLpcFromPolynomials = 0x1f9a3b, kUntouched = 0x7F7F7F7F;
    const uint32_t a = AllocData(16), b = AllocData(16), out = AllocData(16);
    for (uint32_t i = 0; i < 4; ++i) {
        WriteFloat(a + 4 * i, 1.5f + float(i));
        WriteFloat(b + 4 * i, 0.25f + 0.5f * float(i));
    }
    const uint32_t s1 = 0xBFB60000, d1 = 0xBF440000;  // -K8 (A1 + B1), -K8 (A1 - B1)
    const uint32_t s2 = 0xC0050000, d2 = 0xBF7C0000;  // the same of A2, B2
    const struct {
        uint32_t order;
        std::vector<uint32_t> words;
    } cases[] = {
        {0, {kUntouched, kUntouched, kUntouched, kUntouched}},
        {1, {kUntouched, kUntouched, kUntouched, kUntouched}},
        {0xFFFFFFFE, {kUntouched, kUntouched, kUntouched, kUntouched}},
        {2, {s1, d1, kUntouched, kUntouched}},
        {3, {s1, kUntouched, d1, kUntouched}},
        {4, {s1, s2, d2, d1}},
    };
    for (const auto& c : cases) {
        WriteWords(out, {kUntouched, kUntouched, kUntouched, kUntouched});
        CallStdcall(kLpcFromPolynomials, {0x12345678, a, b, out, c.order});
        EXPECT_EQ(ReadWords(out, 4), c.words) << c.order;
    }
}

// The predictor step's call (0, A, B, output, order) stays on the stack below the
// conversion's frame: its return address lies inside the conversion, as a stack dump
// taken in the step would show it.
TEST_F(LspToLpcTest, ThePredictorStepReturnsInsideTheConversion) {
    const uint32_t indices = AllocData(16), out = AllocData(64);
    CallStdcall(kLspToLpc, {0x12345678, indices, out, 10});
    uint32_t found = 0;
    for (uint32_t p = kStackTop - 20 - 400; p < kStackTop - 20 - 20; p += 4)
        if (ReadWords(p + 4, 1)[0] == 0 && ReadWords(p + 16, 2) == std::vector<uint32_t>{out, 10}) found = p;
    ASSERT_NE(found, 0u);
    const uint32_t return_address = ReadWords(found, 1)[0];
    EXPECT_GE(return_address, kLspToLpc);
    EXPECT_LT(return_address, 0x1f9e15u) << std::hex << return_address;  // the next routine's entry
}

}  // namespace TW_TEST_FILE_ID

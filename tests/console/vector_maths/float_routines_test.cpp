/*
 * Calls the guest's float-to-integer routine by address, with the float passed as its bit pattern,
 * first on fixed edge values and then on 3000 seeded random patterns checked against a host
 * reference.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "console/direct3d/d3d_fixture.h"

namespace TW_TEST_FILE_ID {

using FloatToIntTest = D3dFixture;

uint32_t Reference(float x) {
    // NaN has to go first: it compares false with both limits below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(x)) return 0x80000000u;
    double t = std::trunc(static_cast<double>(x));
    if (t < -2147483648.0 || t > 2147483647.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(t));
}

TEST_F(FloatToIntTest, TruncatesTowardZeroAndGivesTheIndefiniteValueOutsideTheRange) {
    const float edges[] = {-0.75f, 0.99f, -1.5f, 2.5f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
                           -2147483904.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const uint32_t expected[] = {0, 0, 0xFFFFFFFF, 2, 2147483520u, 0x80000000u, 0x80000000u,
                                 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
    for (size_t i = 0; i < std::size(edges); ++i)
        EXPECT_EQ(CallStdcall(0x1B6CC0, {std::bit_cast<uint32_t>(edges[i])}), expected[i]) << edges[i];

    std::mt19937 rng(0xD3D1);
    // Biased exponents 100 to 160 span magnitudes from 2^-27 to just under 2^34, so both zero
    // results and out-of-range ones (158 and up) occur.
    std::uniform_int_distribution<uint32_t> exponent(100, 160);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t sign_and_mantissa = rng() & 0x807FFFFFu;  // before the exponent
        uint32_t bits = sign_and_mantissa | (exponent(rng) << 23);
        float x = std::bit_cast<float>(bits);
        ASSERT_EQ(CallStdcall(0x1B6CC0, {bits}), Reference(x)) << x;
    }
}

}  // namespace TW_TEST_FILE_ID

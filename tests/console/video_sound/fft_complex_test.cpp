// The whole complex transform, tables built by the package, against a direct long-double DFT.
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kForward = 0x216510, kBackward = 0x216640, kTwiddles = 0x2117E0;
using C = std::complex<long double>;

struct ComplexTest : GuestFixture {
    uint32_t x = 0, work = 0, tab = 0;
    void SetUp() override {
        // The guest constants and the three buffers are set after the base fixture has run, and
        // they are rewritten for each test, since a fixture object lives for one test only.
        GuestFixture::SetUp();
        WriteDouble(0x22F438, 1.0);  // D
        WriteFloat(0x22F334, 0.5f);  // E
        WriteDouble(0x2311C8, 0.5);  // G
        WriteFloat(0x2455A4, 6.0f);  // F
        WriteFloat(0x22F338, 3.0f);  // K
        WriteFloat(0x22F1D4, 1.0f);
        x = AllocData(4 * 4096);
        work = AllocData(4 * 64);
        tab = AllocData(4 * 2048);
    }
    // Has to run before Run, which hands the routine only the addresses and t and relies on what
    // the last build left in tab and work.
    void BuildTable(uint32_t t) {
        PrepareCall({});
        ctx.eax = work, ctx.ecx = t, ctx.edi = tab;
        LookupGuestFunction(kTwiddles)(&ctx);
    }
    // The length argument counts floats, so eight floats are four complex points with real and
    // imaginary parts interleaved. The result replaces the input at x, which is why each call
    // writes the input again.
    std::vector<float> Run(uint32_t entry, const std::vector<float>& in, uint32_t t) {
        for (size_t i = 0; i < in.size(); ++i) WriteFloat(x + 4 * uint32_t(i), in[i]);
        PrepareCall({uint32_t(in.size()), work + 8, t});
        ctx.eax = tab, ctx.ecx = x;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(entry)(&ctx);
        // Only the return address may be popped; the three arguments stay on the stack for the
        // caller. An unchanged top shows that x87 pushes and pops balance.
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        std::vector<float> out(in.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t w = ReadGuestU32(x + 4 * uint32_t(i));
            // Copies the bit pattern; assigning w directly would convert the integer to a number.
            std::memcpy(&out[i], &w, 4);
        }
        return out;
    }
};

TEST_F(ComplexTest, BothDirectionsAreTheDirectTransformForEveryLength) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t table_for : {0u, 4096u}) {
        for (uint32_t n = 4; n <= 4096; n *= 2) {
            // A quarter of the length the table is built for, with a floor of 8: n = 4 gives 2 and
            // n = 4096 gives 1024. In the second outer round t stays 1024, so short transforms
            // also run on the longest table.
            const uint32_t t = std::max<uint32_t>(table_for ? table_for : n, 8) / 4;
            BuildTable(t);
            const uint32_t count = n / 2;
            std::vector<C> turn(count);
            // The forward direction turns by a positive angle, and backward takes the conjugate.
            // Neither sum is divided by count, so the routine is expected to leave its output
            // unscaled.
            for (uint32_t m = 0; m < count; ++m) turn[m] = std::polar(1.0L, 2 * 3.14159265358979323846264338327950288L * m / count);
            for (bool backward : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " backward " << backward << " T " << t);
                std::vector<float> in(n);
                for (auto& v : in) v = d(rng);
                const auto out = Run(backward ? kBackward : kForward, in, t);
                // Allowed error grows with the size of the sums and the number of stages: about
                // 1.8e-6 at n = 4 and 1.6e-4 at n = 4096.
                const double tol = 3e-7 * std::sqrt(double(count)) * std::log2(double(n)) + 1e-6;
                for (uint32_t k = 0; k < count; ++k) {
                    C sum = 0;
                    for (uint32_t j = 0; j < count; ++j) {
                        const C z(in[2 * j], in[2 * j + 1]);
                        // Turns repeat after count, so the remainder keeps the index inside the
                        // table: with count 8, j = 3 and k = 5 give 15 % 8 = 7.
                        const C e = turn[(uint64_t(j) * k) % count];
                        sum += z * (backward ? std::conj(e) : e);
                    }
                    ASSERT_NEAR(out[2 * k], double(sum.real()), tol) << k;
                    ASSERT_NEAR(out[2 * k + 1], double(sum.imag()), tol) << k;
                }
            }
        }
    }
}

TEST_F(ComplexTest, SmallLengths) {
    BuildTable(8);
    for (uint32_t entry : {kForward, kBackward}) {
        // Two points need only a sum and a difference, (1 + 2i) + (3 + 4i) = 4 + 6i and -2 - 2i,
        // so both directions agree.
        EXPECT_EQ(Run(entry, {1, 2, 3, 4}, 8), (std::vector<float>{4, 6, -2, -2}));
        EXPECT_EQ(Run(entry, {1, 0, 0, 0, 0, 0, 0, 0}, 8), (std::vector<float>{1, 0, 1, 0, 1, 0, 1, 0}));
        // These lengths must come back untouched. A three-point transform of equal values would
        // give 22.5 in the first bin and zeros after it, so n = 6 tells the two cases apart.
        for (uint32_t n : {2u, 6u}) {
            std::vector<float> in(n, 7.5f);
            EXPECT_EQ(Run(entry, in, 8), in);
        }
    }
    // A one at point 1 reads out the turns themselves: 1, i, -1, -i forward and 1, -i, -1, i
    // backward.
    EXPECT_EQ(Run(kForward, {0, 0, 1, 0, 0, 0, 0, 0}, 8), (std::vector<float>{1, 0, 0, 1, -1, 0, 0, -1}));
    EXPECT_EQ(Run(kBackward, {0, 0, 1, 0, 0, 0, 0, 0}, 8), (std::vector<float>{1, 0, 0, -1, -1, 0, 0, 1}));
}

// The four-point butterfly keeps s0 and the real part of s1 unrounded and rounds d0, d1 and
// the imaginary part of s1 to float: with e = 2^-30 each of those eight choices shows in one
// output (z0 = 1 + i, z1 = -1 - i, z2 = z3 = e + ie).
TEST_F(ComplexTest, FourPointButterflyRoundsWhereTheRoutineStores) {
    BuildTable(8);
    // Small enough that 1 + e becomes 1 as a float, yet exact in double. An unrounded d0 + i*d1
    // would have the imaginary part (1 - e) + (-1 - e) = -2e where the expected value is 0.
    const float e = std::ldexp(1.0f, -30);
    const std::vector<float> in = {1, 1, -1, -1, e, e, e, e};
    // Z0 = (s0r + s1r, s0i + s1i) = (2e, e); Z2 = (2, 2); d0 + i*d1 = (2, 0), d0 - i*d1 = (0, 2).
    EXPECT_EQ(Run(kForward, in, 8), (std::vector<float>{2 * e, e, 2, 0, 2, 2, 0, 2}));
    // Backward exchanges the second and fourth points and leaves the other two as they were.
    EXPECT_EQ(Run(kBackward, in, 8), (std::vector<float>{2 * e, e, 0, 2, 2, 2, 2, 0}));
}

}  // namespace

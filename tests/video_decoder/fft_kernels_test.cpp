// The fixed-size kernels against the direct transform evaluated here in long double, the
// eight-point kernel bit for bit against its network written out here, and the impulse rows.
#include <cmath>
#include <cstring>
#include <complex>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Runs four in-place transform kernels, two of 16 points and two of 8, on blocks of interleaved
// real and imaginary floats. KernelTest owns the guest block and coefficient table; a test fills
// the table for a kernel, then Run copies the input in, calls the kernel and reads the result from
// the same block. Outputs come in bit-reversed order, so the tests map each position to its
// frequency with Rev. Checks range from a tolerance against the direct sum to exact comparison
// with a rounding-accurate model.
constexpr uint32_t kK16 = 0x214620, kK16R = 0x214BD0, kK8 = 0x215250, kK8R = 0x215440;
using C = std::complex<long double>;
const long double kPi = 3.14159265358979323846264338327950288L;

// Reverses the low bits of j for a power-of-two n by walking one mask up and the other down. With
// n = 8, j = 3 sets 4 and then 2, giving 6.
int Rev(int j, int n) {
    int r = 0;
    for (int b = 1, m = n >> 1; b < n; b <<= 1, m >>= 1)
        if (j & b) r |= m;
    return r;
}

struct KernelTest : GuestFixture {
    uint32_t block = 0, table = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        // Sixteen complex points take 32 floats, so the block has 8 floats to spare.
        block = AllocData(4 * 40);
        table = AllocData(4 * 16);
    }
    // The table entry values of the kernel's sub-table (real angles, rounded to float).
    void WriteTable(uint32_t kernel) {
        const double c1 = std::cos(M_PI / 4);
        std::vector<float> p(12, 0.0f);
        p[1] = float(c1);
        // This one entry yields both turns of pi/8: 0.5412 * cos(pi/4) is sin(pi/8) = 0.3827, and
        // adding 0.5412 again gives cos(pi/8) = 0.9239.
        if (kernel == kK16) p[2] = float(0.5 / std::cos(M_PI / 8));
        if (kernel == kK8R) p[4] = float(std::cos(M_PI / 8)), p[5] = float(std::sin(M_PI / 8));
        if (kernel == kK16R) {
            p[4] = float(std::cos(M_PI / 16)), p[5] = float(std::sin(M_PI / 16));
            p[6] = float(std::cos(3 * M_PI / 16)), p[7] = float(std::sin(3 * M_PI / 16));
            p[8] = float(std::cos(M_PI / 8)), p[9] = float(std::sin(M_PI / 8));
        }
        for (size_t i = 0; i < p.size(); ++i) WriteFloat(table + 4 * uint32_t(i), p[i]);
    }
    // WriteTable must have run first, because the kernel reads whatever the table holds. The input
    // is two floats per point, and its length also decides how much is read back.
    std::vector<float> Run(uint32_t kernel, const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i) WriteFloat(block + 4 * uint32_t(i), x[i]);
        PrepareCall({});
        ctx.eax = block, ctx.ecx = table, ctx.edx = 0xED0ED0ED;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(kernel)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        // The x87 stack must be as deep on return as on entry; a leftover value would shift the
        // registers of later code.
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(ctx.eax, block);
        EXPECT_EQ(ctx.ecx, table);
        // The rotated 16-point kernel leaves table entry 7 in edx, while the other three must keep
        // the marker value.
        EXPECT_EQ(ctx.edx, kernel == kK16R ? ReadGuestU32(table + 28) : 0xED0ED0EDu);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        std::vector<float> y(x.size());
        for (size_t i = 0; i < y.size(); ++i) {
            const uint32_t w = ReadGuestU32(block + 4 * uint32_t(i));
            std::memcpy(&y[i], &w, 4);
        }
        return y;
    }
};

// The reference is a plain sum over the inputs with a positive exponent and no scaling by n, so
// the output grows with the number of points.
TEST_F(KernelTest, EveryKernelIsItsTransformInBitReversedOrder) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t kernel : {kK16, kK16R, kK8, kK8R}) {
        const int n = (kernel == kK8 || kernel == kK8R) ? 8 : 16;
        const bool rotated = kernel == kK16R || kernel == kK8R;
        WriteTable(kernel);
        for (int round = 0; round < 50; ++round) {
            std::vector<float> x(2 * n);
            for (auto& v : x) v = d(rng);
            const auto y = Run(kernel, x);
            for (int j = 0; j < n; ++j) {
                const int m = Rev(j, n);
                C sum = 0;
                for (int k = 0; k < n; ++k) {
                    // The rotated kernels sample halfway between the usual frequencies: their
                    // angle equals 2 * pi * k * (m + 1/2) / n.
                    const long double a = rotated ? kPi * k * (2 * m + 1) / n : 2 * kPi * m * k / n;
                    sum += C(x[2 * k], x[2 * k + 1]) * std::polar(1.0L, a);
                }
                EXPECT_NEAR(y[2 * j], double(sum.real()), 2e-5) << kernel << " " << j;
                EXPECT_NEAR(y[2 * j + 1], double(sum.imag()), 2e-5) << kernel << " " << j;
            }
        }
    }
}

TEST_F(KernelTest, ImpulsesConstantsAndAlternatingBlocks) {
    for (uint32_t kernel : {kK16, kK16R, kK8, kK8R}) {
        const int n = (kernel == kK8 || kernel == kK8R) ? 8 : 16;
        WriteTable(kernel);
        std::vector<float> x(2 * n, 0.0f);
        EXPECT_EQ(Run(kernel, x), x);  // zeros stay zero
        x[0] = 1.0f;
        std::vector<float> ones(2 * n, 0.0f);
        for (int j = 0; j < n; ++j) ones[2 * j] = 1.0f;
        // A unit at point 0 has angle zero at every frequency, rotated or not, so each output is
        // exactly 1 + 0i. Float equality accepts either sign of zero.
        EXPECT_EQ(Run(kernel, x), ones);
        // The half-step shift spreads constant and alternating inputs over many outputs, so the
        // single-peak checks below hold only for the plain kernels.
        if (kernel == kK16R || kernel == kK8R) continue;
        std::vector<float> alt(2 * n, 0.0f), expect(2 * n, 0.0f);
        expect[0] = float(n);
        EXPECT_EQ(Run(kernel, ones), expect);
        for (int k = 0; k < n; ++k) alt[2 * k] = (k & 1) ? -1.0f : 1.0f;
        // Alternating signs are frequency n/2, whose bit-reversed position is 1. The peak
        // therefore appears at float index 2.
        expect[0] = 0.0f, expect[2] = float(n);
        EXPECT_EQ(Run(kernel, alt), expect);
    }
}

TEST_F(KernelTest, ImpulseAtOneGivesTheTurnsOfTheTable) {
    WriteTable(kK16);
    // Read back from the table so that the exact comparisons use the float-rounded cosine the
    // kernel sees, not the double it came from.
    const float c = ReadWords(table + 4, 1)[0] == 0 ? 0 : [&] {
        float f;
        uint32_t w = ReadGuestU32(table + 4);
        std::memcpy(&f, &w, 4);
        return f;
    }();
    std::vector<float> x(32, 0.0f);
    x[2] = 1.0f;
    const std::vector<float> eight = {1, 0, -1, 0, 0, 1, 0, -1, c, c, -c, -c, -c, c, c, -c};
    // The 8-point kernel can run on the 16-point table because both keep cos(pi/4) in entry 1.
    const auto y8 = Run(kK8, std::vector<float>(x.begin(), x.begin() + 16));
    EXPECT_EQ(y8, eight);
    // Sine and cosine are built from the stored entry in double and rounded to float only at the
    // end; calling cos and sin directly could differ in the last bit.
    const double p2 = float(0.5 / std::cos(M_PI / 8)), sn = p2 * c, cs = p2 + sn;
    const float C1 = float(cs), S1 = float(sn);
    auto y16 = Run(kK16, x);
    // The first eight outputs are the even frequencies of the 16-point transform, which equal the
    // 8-point result. The odd frequencies follow in the second half.
    EXPECT_EQ(std::vector<float>(y16.begin(), y16.begin() + 16), eight);
    EXPECT_EQ(std::vector<float>(y16.begin() + 16, y16.end()),
              (std::vector<float>{C1, S1, -C1, -S1, -S1, C1, S1, -C1, S1, C1, -S1, -C1, -C1, S1, C1, -S1}));
    WriteTable(kK8R);
    const auto r = Run(kK8R, std::vector<float>(x.begin(), x.begin() + 16));
    float p4, p5;
    uint32_t w4 = ReadGuestU32(table + 16), w5 = ReadGuestU32(table + 20);
    std::memcpy(&p4, &w4, 4), std::memcpy(&p5, &w5, 4);
    // Position 0 has angle pi/8, whose cosine and sine are entries 4 and 5. Position 1 is
    // frequency 4, half a turn further, so both signs flip.
    EXPECT_EQ(r[0], p4);
    EXPECT_EQ(r[1], p5);
    EXPECT_EQ(r[2], -p4);
    EXPECT_EQ(r[3], -p5);
}

// The eight-point kernel's network written out with its float temporaries.
TEST_F(KernelTest, EightPointKernelMatchesItsNetworkBitForBit) {
    WriteTable(kK8);
    WriteFloat(table + 4, 0.7071234f);  // any value: the network runs on what the entry holds
    const double c = 0.7071234f;
    // Marks where a value is narrowed to float. Results not passed through it keep double
    // precision into the next step, so adding or dropping a call can change the last bit.
    auto fl = [](double v) { return double(float(v)); };
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (int round = 0; round < 2000; ++round) {
        std::vector<float> x(16);
        for (auto& v : x) v = d(rng);
        double sr[4], si[4], dr[4], di[4];
        for (int k = 0; k < 4; ++k) {
            // The first stage pairs point k with point k + 4, which lies 8 floats later.
            sr[k] = double(x[2 * k]) + x[2 * k + 8];
            si[k] = double(x[2 * k + 1]) + x[2 * k + 9];
            // Only the imaginary sums of points 2 and 3 are narrowed here; the other sums stay in
            // double.
            if (k >= 2) si[k] = fl(si[k]);
            dr[k] = fl(double(x[2 * k]) - x[2 * k + 8]);
            di[k] = fl(double(x[2 * k + 1]) - x[2 * k + 9]);
        }
        const double e0r = fl(sr[0] + sr[2]), e0i = fl(si[0] + si[2]), e1r = fl(sr[1] + sr[3]), e1i = fl(si[1] + si[3]);
        const double o0r = fl(sr[0] - sr[2]), o0i = si[0] - si[2], o1r = fl(sr[1] - sr[3]), o1i = fl(si[1] - si[3]);
        const double g0r = dr[0] - di[2], g0i = di[0] + dr[2], g1r = dr[1] - di[3], g1i = di[1] + dr[3];
        const double h0r = fl(dr[0] + di[2]), h0i = fl(di[0] - dr[2]), h1r = fl(dr[1] + di[3]), h1i = fl(di[1] - dr[3]);
        // Multiplies g1 by c * (1 + i), an eighth turn. The next line multiplies h1 by c * (-1 +
        // i), three eighths of a turn.
        const double rr = fl(c * (g1r - g1i)), ri = c * (g1r + g1i);
        const double ir = fl(-(c * (h1r + h1i))), ii = fl(c * (h1r - h1i));
        // Listed in output order, which is frequencies 0, 4, 2, 6, 1, 5, 3, 7.
        const std::vector<float> expect = {
            float(e0r + e1r), float(e0i + e1i), float(e0r - e1r), float(e0i - e1i),
            float(o0r - o1i), float(o0i + o1r), float(o0r + o1i), float(o0i - o1r),
            float(g0r + rr),  float(g0i + ri),  float(g0r - rr),  float(g0i - ri),
            float(h0r + ir),  float(h0i + ii),  float(h0r - ir),  float(h0i - ii)};
        const auto got = Run(kK8, x);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], expect[i]) << round << " float " << i << " " << std::hexfloat << got[i] << " " << expect[i];
    }
}

}  // namespace

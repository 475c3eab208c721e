// The real transform driver against the real-spectrum formulas in long double, and its rebuilds;
// the real stages bit for bit against their steps (f1 through a float, the rest in double).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"
#include "transform_constants.h"

namespace {

constexpr uint32_t kReal = 0x216770;
const long double kPi = 3.14159265358979323846264338327950288L;

struct RealTest : GuestFixture {
    uint32_t x = 0, work = 0, tab = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        WriteTransformConstants();
        x = AllocData(4 * 4096);
        work = AllocData(4 * 64);
        tab = AllocData(4 * 2100);
    }
    std::vector<float> Run(const std::vector<float>& in, int32_t sign) {
        for (size_t i = 0; i < in.size(); ++i) WriteFloat(x + 4 * uint32_t(i), in[i]);
        PrepareCall({uint32_t(in.size()), uint32_t(sign), x, work});
        ctx.eax = tab;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(kReal)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(ctx.esp), ReadGuestU32(work + 4)) << "the n slot holds C";
        std::vector<float> out(in.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t w = ReadGuestU32(x + 4 * uint32_t(i));
            std::memcpy(&out[i], &w, 4);
        }
        return out;
    }
};

TEST_F(RealTest, ForwardAndBackwardFollowTheRealSpectrumFormulas) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        std::vector<float> in(n);
        for (auto& v : in) v = d(rng);
        const double tol = 4e-7 * std::sqrt(double(n)) * std::log2(double(n) + 1) + 1e-6;
        std::vector<long double> cosine(n), sine(n);
        for (uint32_t r = 0; r < n; ++r) cosine[r] = std::cos(2 * kPi * r / n), sine[r] = std::sin(2 * kPi * r / n);
        const auto fwd = Run(in, 1);
        long double sum = 0, alt = 0;
        for (uint32_t m = 0; m < n; ++m) sum += in[m], alt += (m & 1) ? -in[m] : in[m];
        EXPECT_NEAR(fwd[0], double(sum), tol);
        EXPECT_NEAR(fwd[1], double(alt), tol);
        for (uint32_t k = 1; k < n / 2; ++k) {
            long double re = 0, im = 0;
            for (uint32_t m = 0; m < n; ++m) {
                const uint32_t r = uint32_t((uint64_t(m) * k) % n);
                re += in[m] * cosine[r], im += in[m] * sine[r];
            }
            ASSERT_NEAR(fwd[2 * k], double(re), tol) << k;
            ASSERT_NEAR(fwd[2 * k + 1], double(im), tol) << k;
        }
        const auto back = Run(in, -1);
        for (uint32_t m = 0; m < n; ++m) {
            long double y = 0.5L * (in[0] + ((m & 1) ? -in[1] : in[1]));
            for (uint32_t k = 1; k < n / 2; ++k) {
                const uint32_t r = uint32_t((uint64_t(m) * k) % n);
                y += in[2 * k] * cosine[r] + in[2 * k + 1] * sine[r];
            }
            ASSERT_NEAR(back[m], double(y), tol) << m;
        }
    }
}

// Both real stages against their steps on random values: alpha = E - cs[C - t] stays in
// double with the differences, f1 goes through a float, each result is rounded on store.
// The cosines are small, so that 0.5 - cs[C - t] rounded to f32 would change the results.
TEST_F(RealTest, RealStagesFollowTheirStepsBitForBit) {
    std::mt19937 rng(0x52656c);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f), small(1.0f / 4096, 0.25f);
    const uint32_t cs = AllocData(4 * 64);
    struct Row {
        uint32_t address;
        bool backward;
        uint32_t n, c;  // s = 2C / (n / 2): 1 for (64, 16), 4 for (16, 16)
    };
    for (const Row& r : {Row{0x2157B0, false, 64, 16}, Row{0x215870, true, 64, 16}, Row{0x2157B0, false, 16, 16},
                         Row{0x215870, true, 16, 16}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address << std::dec << " n " << r.n << " C " << r.c);
        std::vector<float> v(r.n), table(r.c + 1);
        for (auto& f : v) f = value(rng);
        for (auto& f : table) f = small(rng);
        for (uint32_t i = 0; i < r.n; ++i) WriteFloat(x + 4 * i, v[i]);
        for (uint32_t i = 0; i <= r.c; ++i) WriteFloat(cs + 4 * i, table[i]);
        const uint32_t u = r.n / 2, s = 2 * r.c / u;
        float last_f1 = 0;
        for (uint32_t j = 2, t = s; j < u; j += 2, t += s) {
            const uint32_t k = r.n - j;
            const double alpha = static_cast<double>(0.5f) - table[r.c - t], beta = table[t];
            const double d1 = static_cast<double>(v[j]) - v[k], d2 = static_cast<double>(v[j + 1]) + v[k + 1];
            const double f1 = r.backward ? alpha * d1 + beta * d2 : alpha * d1 - beta * d2;
            const double f2 = r.backward ? alpha * d2 - beta * d1 : alpha * d2 + beta * d1;
            const double f1f = static_cast<float>(f1);
            last_f1 = static_cast<float>(f1);
            v[j] = static_cast<float>(v[j] - f1f);
            v[j + 1] = static_cast<float>(v[j + 1] - f2);
            v[k] = static_cast<float>(f1f + v[k]);
            v[k + 1] = static_cast<float>(v[k + 1] - f2);
        }
        PrepareCall({r.n, r.c});
        ctx.esi = x;
        ctx.eax = cs;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(r.address)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ecx, 4 * s);
        // The argument slots as scratch: n holds the last pass's f1 as a float, C holds -4s.
        uint32_t last_f1_bits = 0;
        std::memcpy(&last_f1_bits, &last_f1, 4);
        EXPECT_EQ(ReadGuestU32(ctx.esp), last_f1_bits);
        EXPECT_EQ(ReadGuestU32(ctx.esp + 4), 0u - 4 * s);
        for (uint32_t i = 0; i < r.n; ++i) {
            uint32_t want = 0;
            std::memcpy(&want, &v[i], 4);
            ASSERT_EQ(ReadGuestU32(x + 4 * i), want) << i;
        }
    }
}

// Below four values only the sum and difference of x[0] and x[1] is formed. Backward, v =
// (x[0] - x[1])·E is stored rounded but subtracted from x[0] unrounded; E is not 0.5 here, so
// that rounding v first changes x[0].
TEST_F(RealTest, TwoValuesTakeTheSumAndDifferenceStep) {
    constexpr float kE = 0.4873f;
    WriteFloat(0x22F334, kE);
    WriteWords(work, {256, 256});  // built: nothing is rebuilt
    struct Row {
        float x0, x1;
    };
    for (const Row& r : {Row{1.439f, 2.534f}, Row{2.66f, 0.8938f}, Row{-2.989f, 2.228f}}) {
        SCOPED_TRACE(testing::Message() << r.x0 << " " << r.x1);
        const double v = (static_cast<double>(r.x0) - r.x1) * kE;
        ASSERT_NE(static_cast<float>(r.x0 - v), static_cast<float>(r.x0 - static_cast<float>(v)))
            << "a row that does not tell the roundings apart";
        const auto fwd = Run({r.x0, r.x1}, 1);
        EXPECT_EQ(fwd[0], static_cast<float>(static_cast<double>(r.x0) + r.x1));
        EXPECT_EQ(fwd[1], static_cast<float>(static_cast<double>(r.x0) - r.x1));
        const auto back = Run({r.x0, r.x1}, -1);
        EXPECT_EQ(back[1], static_cast<float>(v));
        EXPECT_EQ(back[0], static_cast<float>(r.x0 - v));
    }
    EXPECT_EQ(ReadWords(work, 2), (std::vector<uint32_t>{256, 256}));
}

TEST_F(RealTest, TablesAreRebuiltOnlyForLongerLengths) {
    std::vector<float> in(1024, 0.25f);
    WriteWords(work, {0, 0});
    Run(in, -1);
    EXPECT_EQ(ReadWords(work, 2), (std::vector<uint32_t>{256, 256}));
    WriteWords(tab + 4 * 256, {0x12345678});  // a rebuild would overwrite it
    Run(in, -1);
    Run(std::vector<float>(512, 0.5f), -1);
    EXPECT_EQ(ReadWords(tab + 4 * 256, 1)[0], 0x12345678u);
    WriteWords(tab + 4 * 512, {0x9ABCDEF0});
    Run(std::vector<float>(2048, 0.5f), -1);
    EXPECT_EQ(ReadWords(work, 2), (std::vector<uint32_t>{512, 512}));
    EXPECT_NE(ReadWords(tab + 4 * 512, 1)[0], 0x9ABCDEF0u) << "the cosine part moved to tab[512]";
}

}  // namespace

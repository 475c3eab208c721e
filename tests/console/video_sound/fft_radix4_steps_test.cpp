// The radix-4 steps against the quarter-transform relations evaluated here in long double,
// and the plain step's entry after its first store against the routine itself.
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kPlain = 0x213CE0, kRotated = 0x2140B0, kAfterFirstStore = 0x213D55;
using C = std::complex<long double>;
const long double kPi = 3.14159265358979323846264338327950288L;

// Ordinary (shift 0) or rotated (shift 1/2) transform of v at k.
C Transform(const std::vector<C>& v, int k, long double shift) {
    C sum = 0;
    const long double len = v.size();
    for (size_t m = 0; m < v.size(); ++m) sum += v[m] * std::polar(1.0L, 2 * kPi * m * (k + shift) / len);
    return sum;
}

struct Radix4Test : GuestFixture {
    uint32_t x = 0, slice = 0;
    std::mt19937 rng{21};
    void SetUp() override {
        GuestFixture::SetUp();
        x = AllocData(4 * 1024);
        slice = AllocData(4 * 1100);
    }
    // Each row k holds the cosine and sine of k * delta and then of 3k * delta. The condition ends
    // at k = n / 4, so the largest n writes floats up to index 1027, inside the 1100 reserved.
    void WriteSlice(int n, double delta) {
        WriteFloat(slice, 77.0f), WriteFloat(slice + 8, 88.0f), WriteFloat(slice + 12, 99.0f);  // never read
        WriteFloat(slice + 4, float(std::cos(M_PI / 4)));
        for (int k = 1; 4 * k + 3 < n + 4; ++k) {
            WriteFloat(slice + 16 * k, float(std::cos(k * delta)));
            WriteFloat(slice + 16 * k + 4, float(std::sin(k * delta)));
            WriteFloat(slice + 16 * k + 8, float(std::cos(3 * k * delta)));
            WriteFloat(slice + 16 * k + 12, float(std::sin(3 * k * delta)));
        }
    }
    // Takes n in floats and makes n / 2 points. The returned values are the exact floats written
    // to guest memory, so callers can use them as the input after a step has overwritten x.
    std::vector<C> Random(int n) {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<C> v(n / 2);
        for (int k = 0; k < n / 2; ++k) {
            const float re = d(rng), im = d(rng);
            v[k] = C(re, im);
            WriteFloat(x + 8 * k, re);
            WriteFloat(x + 8 * k + 4, im);
        }
        return v;
    }
    std::vector<C> Read(int n) {
        std::vector<C> v(n / 2);
        for (int k = 0; k < n / 2; ++k) {
            float re, im;
            uint32_t a = ReadGuestU32(x + 8 * k), b = ReadGuestU32(x + 8 * k + 4);
            std::memcpy(&re, &a, 4), std::memcpy(&im, &b, 4);
            v[k] = C(re, im);
        }
        return v;
    }
    // The step works in place on x and reads the slice, so both must be filled first. Arguments go
    // on the stack in the order n, slice, and only the return address is popped.
    void Run(uint32_t step, int n) {
        PrepareCall({uint32_t(n), slice});
        ctx.eax = x;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(step)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top);
        // Checked for the plain step only; the other entries carry no such promise about eax.
        if (step == kPlain) EXPECT_EQ(ctx.eax, x);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    }
};

TEST_F(Radix4Test, BothStepsLeaveTheQuarterTransformsOfTheirRelations) {
    for (bool rotated : {false, true}) {
        for (int n = 16; n <= 1024; n *= 2) {
            SCOPED_TRACE(testing::Message() << "rotated " << rotated << " n " << n);
            // The plain step turns by one part in n / 2 points, 4pi / n. The rotated one works at
            // half-integer bins and needs half that angle.
            WriteSlice(n, rotated ? 2 * M_PI / n : 4 * M_PI / n);
            const auto in = Random(n);
            Run(rotated ? kRotated : kPlain, n);
            const auto out = Read(n);
            const int q = n / 8;
            std::vector<C> quarter[4];
            // Each quarter of the output is q = n / 8 points and is itself the input of a smaller
            // transform.
            for (int i = 0; i < 4; ++i) quarter[i].assign(out.begin() + i * q, out.begin() + (i + 1) * q);
            // Scales with the length: 3.2e-5 at n = 16 and about 2e-3 at n = 1024.
            const double tol = 2e-6 * n;
            for (int r = 0; r < q; ++r) {
                // Listed by the bin 4r + i they answer for, not by position: bin 4r + 1 comes from
                // the third quarter and 4r + 2 from the second. The second quarter has no twiddles
                // applied, which leaves it half a bin off and so needs a rotated step next.
                const C want[4] = {Transform(quarter[0], r, 0), Transform(quarter[2], r, 0),
                                   Transform(quarter[1], r, 0.5), Transform(quarter[3], r, rotated ? 0.5 : 0)};
                for (int i = 0; i < 4; ++i) {
                    // The rotated step keeps its own half-bin offset on the full input, so bin 4r
                    // + i is evaluated at 4r + i + 1/2.
                    const C y = Transform(in, 4 * r + i, rotated ? 0.5 : 0);
                    EXPECT_NEAR(double(y.real()), double(want[i].real()), tol) << r << " " << i;
                    EXPECT_NEAR(double(y.imag()), double(want[i].imag()), tol) << r << " " << i;
                }
            }
        }
    }
}

// Both steps use the two argument slots as scratch and leave neither argument there, also
// at n = 16, where no loop pass runs.
TEST_F(Radix4Test, TheArgumentSlotsAreLeftAsScratch) {
    for (uint32_t step : {kPlain, kRotated}) {
        for (int n : {16, 32, 64}) {
            SCOPED_TRACE(testing::Message() << (step == kPlain ? "plain" : "rotated") << " n " << n);
            // The plain angle serves for both steps, since only the overwriting of the slots is
            // tested and not the numbers.
            WriteSlice(n, 4 * M_PI / n);
            Random(n);
            Run(step, n);
            // The last argument is nearest the top of the stack, so slice was at kStackTop - 4 and
            // n at kStackTop - 8.
            const uint32_t n_slot = ReadGuestU32(kStackTop - 8), slice_slot = ReadGuestU32(kStackTop - 4);
            EXPECT_NE(n_slot, uint32_t(n));
            EXPECT_NE(slice_slot, slice);
        }
    }
}

// n = 64: entered after X[0].re with the first butterfly's state; gives the routine's bits.
TEST_F(Radix4Test, EntryAfterTheFirstStoreFinishesAsTheRoutineDoes) {
    const int n = 64, q = 8;
    WriteSlice(n, 4 * M_PI / n);
    const auto in = Random(n);
    Run(kPlain, n);
    // Has to be read before the buffer is refilled, because the step's result lies where its input
    // was.
    const auto expect = ReadWords(x, n);
    Random(n);  // other data first, then the same input again
    for (int k = 0; k < n / 2; ++k) {
        WriteFloat(x + 8 * k, float(in[k].real()));
        WriteFloat(x + 8 * k + 4, float(in[k].imag()));
    }
    const C x0 = in[0], x1 = in[q], x2 = in[2 * q], x3 = in[3 * q];
    // Kept in double because the step holds these sums in registers without rounding. The
    // differences and the imaginary part of s1 go through float below, as stack values do.
    const double s0re = double(x0.real() + x2.real()), s1re = double(x1.real() + x3.real());
    // This store destroys the real part of x0, so the entry depends on the stack and register
    // values prepared below for anything derived from it.
    WriteFloat(x, float(s1re + s0re));
    // n is passed as 0: this entry gets its count from ecx, and the result must still match.
    PrepareCall({0, slice});
    const uint32_t esp = ctx.esp, top = ctx.top;
    // Five float locals, in ascending order: both parts of x0 - x2, both parts of x1 - x3, then
    // the imaginary part of x1 + x3. The expected esp was saved before this, so the entry has to
    // release them itself.
    ctx.esp -= 20;
    WriteFloat(ctx.esp, float(x0.real() - x2.real()));
    WriteFloat(ctx.esp + 4, float(x0.imag() - x2.imag()));
    WriteFloat(ctx.esp + 8, float(x1.real() - x3.real()));
    WriteFloat(ctx.esp + 12, float(x1.imag() - x3.imag()));
    WriteFloat(ctx.esp + 16, float(x1.imag() + x3.imag()));
    // The x87 stack is a ring of eight that grows downwards, hence the mask. Pushing in this order
    // leaves s0re on top, s1re beneath it and the imaginary part of s0 third.
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = double(x0.imag() + x2.imag());
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = s1re;
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = s0re;
    ctx.eax = x, ctx.ecx = q, ctx.edx = slice;
    LookupGuestFunction(kAfterFirstStore)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.top, top);
    EXPECT_EQ(ReadWords(x, n), expect);
}

// The plain step at n = 32 bit for bit against its butterflies written out here, on a slice
// of distinctive values (not twiddles: the step runs on whatever the entries hold).
TEST_F(Radix4Test, PlainStepMatchesItsButterfliesBitForBit) {
    const int n = 32, q = 4;
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Sixteen floats hold rows 0 to 3, but at n = 32 the butterflies below read only entry 1 and
    // row 1.
    std::vector<float> w(16);
    for (auto& v : w) v = d(rng);
    for (int i = 0; i < 16; ++i) WriteFloat(slice + 4 * i, w[i]);
    auto f = [](double v) { return double(float(v)); };
    for (int round = 0; round < 500; ++round) {
        const auto in = Random(n);
        std::vector<float> a(n);
        for (int k = 0; k < n / 2; ++k) a[2 * k] = float(in[k].real()), a[2 * k + 1] = float(in[k].imag());
        auto fly = [&](int j, int kind) {  // 0 index 0, 1 pass, 2 mirror (entry q - j), 3 middle
            double r[4], i[4];
            for (int k = 0; k < 4; ++k) r[k] = a[2 * (j + k * q)], i[k] = a[2 * (j + k * q) + 1];
            const double t0r = f(r[0] - r[2]), t0i = f(i[0] - i[2]), t1r = f(r[1] - r[3]), t1i = f(i[1] - i[3]);
            // Only the imaginary part of s1 is rounded among the sums. The differences above are
            // all rounded, and zr to yi stay in double until the store.
            const double s0r = r[0] + r[2], s0i = i[0] + i[2], s1r = r[1] + r[3], s1i = f(i[1] + i[3]);
            const double zr = t0r - t1i, zi = t0i + t1r, yr = t0r + t1i, yi = t0i - t1r;
            double o[8] = {s1r + s0r, s1i + s0i, s0r - s1r, s0i - s1i, zr, zi, yr, yi};
            // A mirror index reads the row of its partner. At q = 4, index 3 needs cos(3pi/8) on a
            // real slice, and that is the sine in row 1.
            const int e = 4 * (kind == 2 ? q - j : j);
            double cr = 1, ci = 0, dr = 1, di = 0;
            if (kind == 1) cr = w[e], ci = w[e + 1], dr = w[e + 2], di = w[e + 3];
            // The factor of the third quarter has its parts exchanged; that of the fourth is
            // exchanged and negated, because three times the angle is reflected about 3pi/2
            // instead of pi/2.
            if (kind == 2) cr = w[e + 1], ci = w[e], dr = -w[e + 3], di = -w[e + 2];
            if (kind == 1 || kind == 2) {
                o[4] = cr * zr - ci * zi, o[5] = ci * zr + cr * zi;
                o[6] = dr * yr - di * yi, o[7] = di * yr + dr * yi;
            }
            // The middle turns by pi/4 and 3pi/4, so both factors come from the single entry w[1],
            // as h * (1 + i) and h * (-1 + i).
            if (kind == 3) {
                const double h = w[1];
                o[4] = h * (zr - zi), o[5] = h * (zi + zr), o[6] = -h * (yr + yi), o[7] = -h * (yi - yr);
            }
            for (int k = 0; k < 4; ++k) a[2 * (j + k * q)] = float(o[2 * k]), a[2 * (j + k * q) + 1] = float(o[2 * k + 1]);
        };
        // The four indices touch separate points, so their order does not affect the model's
        // result.
        fly(0, 0), fly(1, 1), fly(3, 2), fly(2, 3);
        Run(kPlain, n);
        std::vector<uint32_t> want(n);
        std::memcpy(want.data(), a.data(), 4 * n);
        // Words are compared, not floats, so even the sign of a zero has to match.
        ASSERT_EQ(ReadWords(x, n), want) << round;
    }
}

// The rotated step at n = 16 (index 0 and the middle only) and n = 32 (one pass) bit for bit
// against its butterflies written out here, with the factors of each row and the values it
// holds as floats, on a slice of distinctive values.
TEST_F(Radix4Test, RotatedStepMatchesItsButterfliesBitForBit) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> w(20);
    for (auto& v : w) v = d(rng);
    for (int i = 0; i < 20; ++i) WriteFloat(slice + 4 * i, w[i]);
    auto f = [](double v) { return double(float(v)); };
    struct Z {
        double re, im;
    };
    auto mul = [](Z p, Z u) { return Z{p.re * u.re - p.im * u.im, p.im * u.re + p.re * u.im}; };
    // Rounds the chosen parts only; the flags at each use record which values the step keeps as
    // floats.
    auto hold = [&](Z z, bool re, bool im) { return Z{re ? f(z.re) : z.re, im ? f(z.im) : z.im}; };
    for (int n : {16, 32}) {
        const int q = n / 8;
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(testing::Message() << "n " << n << " round " << round);
            const auto in = Random(n);
            std::vector<float> a(n);
            for (int k = 0; k < n / 2; ++k) a[2 * k] = float(in[k].real()), a[2 * k + 1] = float(in[k].imag());
            auto fly = [&](int j, int kind) {  // 0 index 0, 1 pass, 2 mirror, 3 middle
                Z x[4];
                for (int k = 0; k < 4; ++k) x[k] = {a[2 * (j + k * q)], a[2 * (j + k * q) + 1]};
                // Points two quarters apart combine as x0 + i*x2 and x0 - i*x2, and likewise x1
                // with x3. These are the half-bin counterparts of the plain step's sums and
                // differences.
                const Z pp = {x[0].re - x[2].im, x[0].im + x[2].re};
                const Z pm = hold({x[0].re + x[2].im, x[0].im - x[2].re}, true, true);
                // At index 0 this value goes on in double; at the other indices both parts are
                // rounded.
                const Z vp = hold({x[1].re - x[3].im, x[1].im + x[3].re}, kind != 0, kind != 0);
                const Z vm = hold({x[1].re + x[3].im, x[1].im - x[3].re}, true, true);
                const double h = w[1];
                const int k = q - j;
                auto e = [&](int i, int part) { return double(w[4 * i + part]); };
                Z A, B, C, E;
                if (kind == 0) {
                    // The first index has no turn of its own, so only the second pair is
                    // multiplied, by h * (1 + i) and h * (-1 + i).
                    A = pp, B = hold(mul({h, h}, vp), true, false), C = pm, E = mul({-h, h}, vm);
                } else if (kind == 1) {
                    A = hold(mul({e(j, 0), e(j, 1)}, pp), true, true);
                    // B needs the turn pi/4 + j * delta, which row q - j supplies with its parts
                    // exchanged. At n = 32 and j = 1 that is 5pi/16, whose cosine is the sine of
                    // 3pi/16 in row 3.
                    B = mul({e(k, 1), e(k, 0)}, vp);
                    C = mul({e(j, 2), e(j, 3)}, pm);
                    E = hold(mul({-e(k, 3), -e(k, 2)}, vm), true, true);
                } else if (kind == 2) {  // at k = Q - j of the pass: its own entry is k, the other j
                    // The factors follow the same formula as in a pass, with j now the larger
                    // index. The branch is separate because other parts are rounded: here the real
                    // part of B and the imaginary part of E.
                    const int own = j, other = q - j;
                    A = hold(mul({e(own, 0), e(own, 1)}, pp), true, true);
                    B = hold(mul({e(other, 1), e(other, 0)}, vp), true, false);
                    C = mul({e(own, 2), e(own, 3)}, pm);
                    E = hold(mul({-e(other, 3), -e(other, 2)}, vm), false, true);
                } else {
                    // Row q / 2, the turn pi/8 on a real slice. It supplies all four factors: A
                    // uses it directly, B and C exchanged for 3pi/8, and E negated for 9pi/8.
                    const Z m = {w[2 * q], w[2 * q + 1]};
                    A = hold(mul(m, pp), true, false);
                    B = hold(mul({m.im, m.re}, vp), false, true);
                    C = hold(mul({m.im, m.re}, pm), true, true);
                    const Z product = hold(mul(m, vm), true, false);  // E = -e·v-
                    E = {-product.re, -product.im};
                }
                // A and B fill the first two quarters, C and E the last two, each pair as sum and
                // difference; rounding to float happens at the store.
                const Z out[4] = {{A.re + B.re, A.im + B.im}, {A.re - B.re, A.im - B.im},
                                  {C.re + E.re, C.im + E.im}, {C.re - E.re, C.im - E.im}};
                for (int i = 0; i < 4; ++i) a[2 * (j + i * q)] = float(out[i].re), a[2 * (j + i * q) + 1] = float(out[i].im);
            };
            fly(0, 0);
            // At n = 16, q is 2 and only indices 0 and 1 exist, so there is no pass and no mirror.
            if (q == 4) fly(1, 1), fly(3, 2);
            fly(q / 2, 3);
            Run(kRotated, n);
            std::vector<uint32_t> want(n);
            std::memcpy(want.data(), a.data(), 4 * n);
            ASSERT_EQ(ReadWords(x, n), want);
        }
    }
}

}  // namespace

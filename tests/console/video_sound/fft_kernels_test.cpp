// The fixed-size kernels against the direct transform evaluated here in long double, the
// eight-point kernel bit for bit against its network written out here, every kernel bit for
// bit against a network that names its single-precision temporaries, and the impulse rows.
#include <cmath>
#include <cstring>
#include <complex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kK16 = 0x214620, kK16R = 0x214BD0, kK8 = 0x215250, kK8R = 0x215440;
using C = std::complex<long double>;
const long double kPi = 3.14159265358979323846264338327950288L;

// Reverses the log2(n) low bits of j; n must be a power of two. For n = 8, j = 1 gives 4 and j = 3
// gives 6.
int Rev(int j, int n) {
    int r = 0;
    for (int b = 1, m = n >> 1; b < n; b <<= 1, m >>= 1)
        if (j & b) r |= m;
    return r;
}

// The kernels' network with every intermediate named; a value whose name (or name plus
// ".re" / ".im") is in `held` is rounded to float where it is formed.
struct Network {
    struct Z {
        double re, im;
    };
    // Names are matched exactly, including the prefix of the enclosing stage, as in "F8.O4.h0". A
    // name that matches nothing is ignored without notice and its value stays in double.
    std::set<std::string> held;
    double c = 0;  // p[1]

    static double Fl(double v) {
        volatile float f = float(v);
        return f;
    }
    // A bare name rounds both parts, a suffixed one only that part. Values not listed pass through
    // in double, like an operand that stays in a register.
    Z Hold(const std::string& name, Z z) const {
        const bool both = held.count(name) != 0;
        return {both || held.count(name + ".re") ? Fl(z.re) : z.re, both || held.count(name + ".im") ? Fl(z.im) : z.im};
    }
    static Z Plus(Z a, Z b) { return {a.re + b.re, a.im + b.im}; }
    static Z Minus(Z a, Z b) { return {a.re - b.re, a.im - b.im}; }
    // a + i*b, written as a swap and a sign change so that no multiplication adds rounding. MinusI
    // is a - i*b.
    static Z PlusI(Z a, Z b) { return {a.re - b.im, a.im + b.re}; }
    static Z MinusI(Z a, Z b) { return {a.re + b.im, a.im - b.re}; }
    // The product of z and u + i*v. Callers express turns beyond the first eighth by exchanging or
    // negating the two numbers.
    static Z Times(Z z, double u, double v) { return {u * z.re - v * z.im, v * z.re + u * z.im}; }
    // An eighth turn, c * (1 + i) * z, with c expected to hold cos(pi/4). IR adds a quarter turn,
    // giving c * (-1 + i) * z.
    Z R(Z z) const { return {c * (z.re - z.im), c * (z.re + z.im)}; }
    Z IR(Z z) const { return {-(c * (z.re + z.im)), c * (z.re - z.im)}; }

    // Four-point transform with bit-reversed output: u holds bins 0, 2, 1, 3. Sums of points two
    // apart give the even bins, differences the odd ones.
    void F4(const std::string& at, const Z* z, Z* u) const {
        const Z e0 = Hold(at + "e0", Plus(z[0], z[2])), e1 = Hold(at + "e1", Plus(z[1], z[3]));
        const Z o0 = Hold(at + "o0", Minus(z[0], z[2])), o1 = Hold(at + "o1", Minus(z[1], z[3]));
        u[0] = Plus(e0, e1), u[1] = Minus(e0, e1), u[2] = PlusI(o0, o1), u[3] = MinusI(o0, o1);
    }
    // Four-point transform at half-integer bins, again stored in the order 0, 2, 1, 3. Bin 0 turns
    // point k by k * pi/4: points 0 and 2 combine into g0, and points 1 and 3 share the factor R.
    void O4(const std::string& at, const Z* z, Z* u) const {
        const Z g0 = Hold(at + "g0", PlusI(z[0], z[2])), g1 = Hold(at + "g1", PlusI(z[1], z[3]));
        const Z h0 = Hold(at + "h0", MinusI(z[0], z[2])), h1 = Hold(at + "h1", MinusI(z[1], z[3]));
        const Z rg = Hold(at + "R(g1)", R(g1)), irh = Hold(at + "iR(h1)", IR(h1));
        u[0] = Plus(g0, rg), u[1] = Minus(g0, rg), u[2] = Plus(h0, irh), u[3] = Minus(h0, irh);
    }
    // Splits eight points into sums, whose F4 gives the even bins, and differences, whose O4 gives
    // the odd bins. Writing them to u and u + 4 keeps the whole output bit-reversed.
    void F8(const std::string& at, const Z* z, Z* u) const {
        Z s[4], d[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = Hold(at + "s" + std::to_string(k), Plus(z[k], z[k + 4]));
            d[k] = Hold(at + "d" + std::to_string(k), Minus(z[k], z[k + 4]));
        }
        F4(at + "F4.", s, u);
        O4(at + "O4.", d, u + 4);
    }
    // Eight points at half-integer bins. The g half gives the even bins and the h half the odd
    // ones; after the turns, both are ordinary four-point transforms. cs and sn stand for the
    // cosine and sine of pi/8.
    void O8(const std::string& at, const Z* z, Z* u, double cs, double sn) const {
        Z g[4], h[4];
        for (int k = 0; k < 4; ++k) {
            g[k] = PlusI(z[k], z[k + 4]);
            h[k] = MinusI(z[k], z[k + 4]);
        }
        // Point k of the g half turns by k * pi/8, so the third needs 3pi/8, which is the first
        // turn with cosine and sine exchanged.
        const Z gs[4] = {Hold(at + "g0", g[0]), Hold(at + "G1", Times(g[1], cs, sn)), Hold(at + "G2", R(g[2])),
                         Hold(at + "G3", Times(g[3], sn, cs))};
        // The h half turns three times as far: 3pi/8, 6pi/8 and 9pi/8. The last is half a turn
        // past pi/8, hence both signs negative.
        const Z hs[4] = {Hold(at + "h0", h[0]), Hold(at + "H1", Times(h[1], sn, cs)), Hold(at + "H2", IR(h[2])),
                         Hold(at + "H3", Times(h[3], -cs, -sn))};
        F4(at + "F4G.", gs, u);
        F4(at + "F4H.", hs, u + 4);
    }
};

// Selects the set of rounded values for a kernel and runs the network in double. The sets differ
// between kernels even where they share a stage, so a rounding found in one cannot be assumed in
// another.
std::vector<float> NetworkResult(uint32_t kernel, const std::vector<float>& x, const std::vector<float>& p) {
    using Z = Network::Z;
    Network net;
    // Needed before any R or IR, which read c from the network and not from an argument.
    net.c = p[1];
    const int n = int(x.size()) / 2;
    std::vector<Z> z(n), u(n);
    for (int k = 0; k < n; ++k) z[k] = {x[2 * k], x[2 * k + 1]};
    auto name = [](const char* base, int k, const char* part = "") { return base + std::to_string(k) + part; };
    if (kernel == kK8) {
        net.held = {"d0", "d1", "d2", "d3", "s2.im", "s3.im", "F4.e0", "F4.e1", "F4.o0.re", "F4.o1",
                    "O4.h0", "O4.h1", "O4.R(g1).re", "O4.iR(h1)"};
        net.F8("", z.data(), u.data());
    } else if (kernel == kK8R) {
        // H3 is rounded only in its real part here; the imaginary part goes into F4H in double.
        net.held = {"g0", "h0", "G1", "G2", "G3", "H1", "H2", "H3.re", "F4G.e1.im", "F4H.e1.im", "F4H.o0.im", "F4H.o1.re"};
        net.O8("", z.data(), u.data(), p[4], p[5]);
    } else if (kernel == kK16) {
        net.held = {"F8.s0", "F8.s1", "F8.s2", "F8.s3", "F8.d0", "F8.d1", "F8.d2", "F8.d3", "F8.F4.e1.im", "F8.F4.o0",
                    "F8.F4.o1", "F8.O4.g0.im", "F8.O4.h0", "F8.O4.R(g1).re", "F8.O4.iR(h1)", "O8.g0", "O8.h0", "O8.G1",
                    "O8.G2", "O8.G3", "O8.H1", "O8.H2", "O8.H3.re", "O8.F4G.e1.im", "O8.F4G.o0", "O8.F4G.o1",
                    "O8.F4H.e0.im", "O8.F4H.e1.im", "O8.F4H.o0", "O8.F4H.o1"};
        // These two loops add the roundings of the outer stage: all eight differences, but only
        // the imaginary parts of the last four sums.
        for (int k = 0; k < 8; ++k) net.held.insert(name("d", k));
        for (int k = 4; k < 8; ++k) net.held.insert(name("s", k, ".im"));
        // The 16-point kernel derives the pi/8 turn from two entries. With p[2] = 0.5 / cos(pi/8)
        // = 0.541196 and p[1] = 0.707107, sn is 0.382683 and cs is 0.923880. Both remain in
        // double, so rounding them here would change results.
        const double sn = double(p[2]) * p[1], cs = p[2] + sn;
        Z s[8], d[8];
        for (int k = 0; k < 8; ++k) {
            s[k] = net.Hold(name("s", k), Network::Plus(z[k], z[k + 8]));
            d[k] = net.Hold(name("d", k), Network::Minus(z[k], z[k + 8]));
        }
        net.F8("F8.", s, u.data());
        net.O8("O8.", d, u.data() + 8, cs, sn);
    } else {
        // The branch for kK16R, reached by any kernel value not matched above. Its turns come
        // straight from entries 4 to 9 instead of being derived.
        net.held = {"g1.im", "g2.im", "g5.im", "g6.im", "g4", "h1.im", "h2.im", "h6.im", "h4", "G1", "G2", "G3.re",
                    "G4", "G5", "G6", "G7", "H1", "H2", "H3.re", "H4", "H5", "H6", "H7.re", "F8G.s0", "F8G.s1",
                    "F8G.s2", "F8G.s3", "F8G.d0", "F8G.d1", "F8G.d2", "F8G.d3", "F8G.F4.e1.im", "F8G.O4.R(g1).re",
                    "F8G.O4.iR(h1).im", "F8H.s0", "F8H.s1", "F8H.s2", "F8H.s3", "F8H.d0", "F8H.d1", "F8H.d2",
                    "F8H.d3.re", "F8H.F4.e1.im", "F8H.O4.h0", "F8H.O4.R(g1).re", "F8H.O4.iR(h1).im"};
        Z g[8], h[8];
        for (int k = 0; k < 8; ++k) {
            g[k] = net.Hold(name("g", k), Network::PlusI(z[k], z[k + 8]));
            h[k] = net.Hold(name("h", k), Network::MinusI(z[k], z[k + 8]));
        }
        // (u, v) of each turn, 0 for R / iR; H5 reads h5.im as a float only in its product with p[4].
        const int turns[8][2] = {{0, 0}, {4, 5}, {8, 9}, {6, 7}, {0, 0}, {7, 6}, {9, 8}, {5, 4}};
        Z gt[8], ht[8];
        gt[0] = g[0], ht[0] = h[0];
        gt[4] = net.Hold("G4", net.R(g[4])), ht[4] = net.Hold("H4", net.IR(h[4]));
        for (int k : {1, 2, 3, 5, 6, 7}) gt[k] = net.Hold(name("G", k), Network::Times(g[k], p[turns[k][0]], p[turns[k][1]]));
        // The h side turns by 3k * pi/16, so the factors reach the other quadrants: k = 3 is
        // 9pi/16, or (-sin, cos) of pi/16, and k = 7 is 21pi/16, with both parts negative.
        ht[1] = net.Hold("H1", Network::Times(h[1], p[6], p[7]));
        ht[2] = net.Hold("H2", Network::Times(h[2], p[9], p[8]));
        ht[3] = net.Hold("H3", Network::Times(h[3], -p[5], p[4]));
        // Written out instead of using Times because one operand appears in two precisions: h5.im
        // is unrounded in the real part and rounded in the imaginary part.
        ht[5] = net.Hold("H5", {-p[4] * h[5].re - p[5] * h[5].im, p[5] * h[5].re + -p[4] * Network::Fl(h[5].im)});
        ht[6] = net.Hold("H6", Network::Times(h[6], -p[8], -p[9]));
        ht[7] = net.Hold("H7", Network::Times(h[7], -p[7], -p[6]));
        net.F8("F8G.", gt, u.data());
        net.F8("F8H.", ht, u.data() + 8);
    }
    std::vector<float> y(2 * n);
    // The final conversion to float happens for each output, whatever the held set says.
    for (int k = 0; k < n; ++k) y[2 * k] = float(u[k].re), y[2 * k + 1] = float(u[k].im);
    return y;
}

struct KernelTest : GuestFixture {
    uint32_t block = 0, table = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        block = AllocData(4 * 40);
        table = AllocData(4 * 16);
    }
    // The table entry values of the kernel's sub-table (real angles, rounded to float).
    void WriteTable(uint32_t kernel) {
        const double c1 = std::cos(M_PI / 4);
        // Entries that a kernel has no value for are written as zero, so nothing from an earlier
        // kernel remains in the first twelve entries.
        std::vector<float> p(12, 0.0f);
        p[1] = float(c1);
        // Half the reciprocal of cos(pi/8), not a cosine itself; the kernel forms the sine and
        // cosine from it.
        if (kernel == kK16) p[2] = float(0.5 / std::cos(M_PI / 8));
        if (kernel == kK8R) p[4] = float(std::cos(M_PI / 8)), p[5] = float(std::sin(M_PI / 8));
        if (kernel == kK16R) {
            p[4] = float(std::cos(M_PI / 16)), p[5] = float(std::sin(M_PI / 16));
            p[6] = float(std::cos(3 * M_PI / 16)), p[7] = float(std::sin(3 * M_PI / 16));
            p[8] = float(std::cos(M_PI / 8)), p[9] = float(std::sin(M_PI / 8));
        }
        for (size_t i = 0; i < p.size(); ++i) WriteFloat(table + 4 * uint32_t(i), p[i]);
    }
    // Expects WriteTable to have filled the table. The kernels take no stack arguments: the block
    // goes in eax, the table in ecx, and the block is transformed in place.
    std::vector<float> Run(uint32_t kernel, const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i) WriteFloat(block + 4 * uint32_t(i), x[i]);
        PrepareCall({});
        ctx.eax = block, ctx.ecx = table, ctx.edx = 0xED0ED0ED;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(kernel)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(ctx.eax, block);
        EXPECT_EQ(ctx.ecx, table);
        // Three kernels leave the filler in edx. kK16R ends with the raw bits of table entry 7
        // there, at byte offset 28.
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
                // Output slot j holds bin Rev(j, n): in an eight-point block, slot 1 is bin 4.
                const int m = Rev(j, n);
                C sum = 0;
                for (int k = 0; k < n; ++k) {
                    // The rotated kernels evaluate halfway between bins. The angle pi * k * (2m +
                    // 1) / n equals 2pi * k * (m + 1/2) / n.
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
        // Point 0 is turned by nothing in either kind of transform, so a one there gives 1 + 0i in
        // every bin, exactly.
        EXPECT_EQ(Run(kernel, x), ones);
        // At half-integer bins a constant block does not collapse into one bin, so the next two
        // checks hold only for the ordinary kernels.
        if (kernel == kK16R || kernel == kK8R) continue;
        std::vector<float> alt(2 * n, 0.0f), expect(2 * n, 0.0f);
        expect[0] = float(n);
        EXPECT_EQ(Run(kernel, ones), expect);
        for (int k = 0; k < n; ++k) alt[2 * k] = (k & 1) ? -1.0f : 1.0f;
        // The alternating block lands in bin n / 2, which bit reversal puts in slot 1, hence float
        // 2.
        expect[0] = 0.0f, expect[2] = float(n);
        EXPECT_EQ(Run(kernel, alt), expect);
    }
}

TEST_F(KernelTest, ImpulseAtOneGivesTheTurnsOfTheTable) {
    WriteTable(kK16);
    // Taken from guest memory so that the expected rows use the exact float the kernel reads.
    const float c = ReadWords(table + 4, 1)[0] == 0 ? 0 : [&] {
        float f;
        uint32_t w = ReadGuestU32(table + 4);
        std::memcpy(&f, &w, 4);
        return f;
    }();
    std::vector<float> x(32, 0.0f);
    x[2] = 1.0f;
    // Turns for bins 0, 4, 2, 6, 1, 5, 3, 7: 1, -1, i, -i, then the four odd eighths built from c.
    const std::vector<float> eight = {1, 0, -1, 0, 0, 1, 0, -1, c, c, -c, -c, -c, c, c, -c};
    // The eight-point kernel can run on the 16-point table because both keep cos(pi/4) in entry 1.
    const auto y8 = Run(kK8, std::vector<float>(x.begin(), x.begin() + 16));
    EXPECT_EQ(y8, eight);
    // Repeats the kernel's derivation in double and rounds only at the end. A direct cos(pi/8)
    // could differ in the last bit and fail the exact comparison.
    const double p2 = float(0.5 / std::cos(M_PI / 8)), sn = p2 * c, cs = p2 + sn;
    const float C1 = float(cs), S1 = float(sn);
    auto y16 = Run(kK16, x);
    // Even bins of the 16-point transform at point 1 have the same turns as the eight-point bins,
    // so the first half equals the row above.
    EXPECT_EQ(std::vector<float>(y16.begin(), y16.begin() + 16), eight);
    EXPECT_EQ(std::vector<float>(y16.begin() + 16, y16.end()),
              (std::vector<float>{C1, S1, -C1, -S1, -S1, C1, S1, -C1, S1, C1, -S1, -C1, -C1, S1, C1, -S1}));
    WriteTable(kK8R);
    const auto r = Run(kK8R, std::vector<float>(x.begin(), x.begin() + 16));
    float p4, p5;
    uint32_t w4 = ReadGuestU32(table + 16), w5 = ReadGuestU32(table + 20);
    std::memcpy(&p4, &w4, 4), std::memcpy(&p5, &w5, 4);
    // Slot 0 is bin 0, a turn of pi/8, and slot 1 is bin 4, half a turn further, so the entries
    // return unchanged and then negated.
    EXPECT_EQ(r[0], p4);
    EXPECT_EQ(r[1], p5);
    EXPECT_EQ(r[2], -p4);
    EXPECT_EQ(r[3], -p5);
}

// The eight-point kernel's network written out with its float temporaries.
TEST_F(KernelTest, EightPointKernelMatchesItsNetworkBitForBit) {
    WriteTable(kK8);
    // Has to follow WriteTable, which would put the true cosine back into this entry.
    WriteFloat(table + 4, 0.7071234f);  // any value: the network runs on what the entry holds
    const double c = 0.7071234f;
    auto fl = [](double v) { return double(float(v)); };
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (int round = 0; round < 2000; ++round) {
        std::vector<float> x(16);
        for (auto& v : x) v = d(rng);
        double sr[4], si[4], dr[4], di[4];
        for (int k = 0; k < 4; ++k) {
            sr[k] = double(x[2 * k]) + x[2 * k + 8];
            si[k] = double(x[2 * k + 1]) + x[2 * k + 9];
            // Only the imaginary sums of pairs 2 and 3 are rounded; the other sums go on in
            // double, while the differences below are all rounded.
            if (k >= 2) si[k] = fl(si[k]);
            dr[k] = fl(double(x[2 * k]) - x[2 * k + 8]);
            di[k] = fl(double(x[2 * k + 1]) - x[2 * k + 9]);
        }
        const double e0r = fl(sr[0] + sr[2]), e0i = fl(si[0] + si[2]), e1r = fl(sr[1] + sr[3]), e1i = fl(si[1] + si[3]);
        // o0i is the one part of this stage left in double. The same asymmetry appears below,
        // where rr is rounded and ri is not.
        const double o0r = fl(sr[0] - sr[2]), o0i = si[0] - si[2], o1r = fl(sr[1] - sr[3]), o1i = fl(si[1] - si[3]);
        const double g0r = dr[0] - di[2], g0i = di[0] + dr[2], g1r = dr[1] - di[3], g1i = di[1] + dr[3];
        const double h0r = fl(dr[0] + di[2]), h0i = fl(di[0] - dr[2]), h1r = fl(dr[1] + di[3]), h1i = fl(di[1] - dr[3]);
        const double rr = fl(c * (g1r - g1i)), ri = c * (g1r + g1i);
        const double ir = fl(-(c * (h1r + h1i))), ii = fl(c * (h1r - h1i));
        const std::vector<float> expect = {
            float(e0r + e1r), float(e0i + e1i), float(e0r - e1r), float(e0i - e1i),
            float(o0r - o1i), float(o0i + o1r), float(o0r + o1i), float(o0i - o1r),
            float(g0r + rr),  float(g0i + ri),  float(g0r - rr),  float(g0i - ri),
            float(h0r + ir),  float(h0i + ii),  float(h0r - ir),  float(h0i - ii)};
        const auto got = Run(kK8, x);
        // Printed in hexadecimal so that a difference in the last bit can be seen.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], expect[i]) << round << " float " << i << " " << std::hexfloat << got[i] << " " << expect[i];
    }
}

// Each kernel on its own table, bit for bit against the network with its temporaries.
TEST_F(KernelTest, EveryKernelMatchesItsNetworkBitForBit) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (uint32_t kernel : {kK8, kK8R, kK16, kK16R}) {
        SCOPED_TRACE(kernel);
        const int n = (kernel == kK8 || kernel == kK8R) ? 8 : 16;
        WriteTable(kernel);
        std::vector<float> p(12);
        for (int i = 0; i < 12; ++i) {
            // Reads the table back so that the network runs on the stored floats and not on the
            // double values they were made from.
            const uint32_t w = ReadGuestU32(table + 4 * i);
            std::memcpy(&p[i], &w, 4);
        }
        for (int round = 0; round < 400; ++round) {
            std::vector<float> x(2 * n);
            for (auto& v : x) v = d(rng);
            // Vector equality compares float values, so it does not tell +0 from -0.
            ASSERT_EQ(Run(kernel, x), NetworkResult(kernel, x, p)) << round;
        }
    }
}

}  // namespace

#include <cmath>
#include <limits>

#include "dxt_fixture.h"

GUEST_EXTERN(0x184dcf, dxt_quantize_color_endpoints);

namespace TW_TEST_FILE_ID {
struct QuantizeResult {
    int32_t levels[2][3];
    std::vector<int32_t> indices;
    double total;
};
double M2(double a, double b) { return (a + b) - std::fabs(a - b); }
// The bits kept per channel, as the image's table at 0x2638B8 holds them.
int g_bits[3] = {5, 6, 5};

// The quantisation as written, evaluated at its rounding points; `summed` texels enter
// the search (n unless a jump table is changed).
QuantizeResult Reference(const DxtImageConstants& k, const double E[2][3], int steps, int n, const double* colours,
                         const double* tw, const double* w, int summed) {
    const int* bits = g_bits;
    int L[3][4][4] = {};
    for (int c = 0; c < 3; ++c) {
        const int b = bits[c], step = 1 << (8 - b), mask = 256 - step;
        for (int e = 0; e < 2; ++e) {
            const double x = w[c] == k.zero ? 0.0 : (E[e][c] / w[c]) * k.to_byte;
            double f = std::floor(x);
            int v = (f >= -2147483648.0 && f < 2147483648.0) ? static_cast<int>(f) : INT32_MIN;
            if (v < 0) v = 0;
            else if (v > 255) v = mask;
            v &= mask;
            if (double(v + (v >> b)) > x && v - step >= 0) v -= step;
            const int u = v + step < 256 ? v + step : v;
            const int lo = v + (v >> b), hi = u + (u >> b);
            L[c][0][e] = lo;
            L[c][3][e] = hi;
            L[c][e == 0 ? 1 : 2][e] = lo;
            L[c][e == 0 ? 2 : 1][e] = hi;
        }
    }
    double P[3][4][4];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) {
            int* p = L[c][r];
            if (steps == 3) p[2] = (p[0] + p[1]) / 2;
            else {
                p[2] = (2 * p[0] + p[1] + 1) / 3;
                p[3] = (p[0] + 2 * p[1] + 1) / 3;
            }
            for (int q = 0; q < steps; ++q) P[c][r][q] = (p[q] * w[c]) * k.from_byte;
        }
    auto D = [&](int c, int r, int i, int q) {
        const double d = colours[3 * i + c] - P[c][r][q];
        return (d * tw[i]) * d;
    };
    const double ww = (w[0] * w[0] + w[1] * w[1]) + w[2] * w[2];
    double best = ww * k.search_factor;
    int chosen = -1;
    for (int s = 0; s < 64; ++s) {
        double cost = 0;
        for (int i = summed - 1; i >= 0; --i) {
            double A[4];
            for (int q = 0; q < steps; ++q) A[q] = (D(2, s >> 4, i, q) + D(1, (s >> 2) & 3, i, q)) + D(0, s & 3, i, q);
            cost = cost + (steps == 4 ? M2(M2(A[0], A[1]), M2(A[2], A[3])) : M2(M2(A[0], A[1]), A[2] * k.third_factor));
        }
        if (cost < best) {
            best = cost;
            chosen = s;
        }
    }
    QuantizeResult out;
    const int row[3] = {chosen < 0 ? 3 : chosen & 3, chosen < 0 ? 3 : (chosen >> 2) & 3, chosen < 0 ? 3 : chosen >> 4};
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 2; ++e) out.levels[e][c] = L[c][row[c]][e] >> (8 - bits[c]);
    out.total = 0;
    for (int i = 0; i < n; ++i) {
        double b = ww * k.third_factor;
        int index = -1;
        for (int q = 0; q < steps; ++q) {
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = colours[3 * i + c] - P[c][row[c]][q];
            const double err = ((d[0] * d[0] + d[2] * d[2]) + d[1] * d[1]) * tw[i];
            if (err < b) {
                b = err;
                index = q;
            }
        }
        out.total = b + out.total;
        out.indices.push_back(index);
    }
    return out;
}

class QuantizeTest : public DxtFixture {
protected:
    struct Block {
        double E[2][3];
        int steps, n;
        std::vector<double> colours, tw;
        double w[3];
    };
    Block RandomBlock() {
        Block b;
        b.steps = RandomInt(3, 4);
        b.n = RandomInt(1, 16);
        for (double& x : b.w) x = Uniform(0.25, 1.5);
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) b.E[e][c] = Uniform(-0.1, 1.1) * b.w[c];
        for (int i = 0; i < b.n; ++i) {
            for (int c = 0; c < 3; ++c) b.colours.push_back(Uniform() * b.w[c]);
            b.tw.push_back(Uniform(0.01, 0.2));
        }
        return b;
    }
    QuantizeResult Run(const Block& b) {
        const uint32_t pair = DataDoubles({b.E[0][0], b.E[0][1], b.E[0][2], b.E[1][0], b.E[1][1], b.E[1][2]});
        const uint32_t colours = DataDoubles(b.colours), tw = DataDoubles(b.tw), w = DataDoubles({b.w[0], b.w[1], b.w[2]});
        const uint32_t levels = AllocData(24), indices = AllocData(64);
        QuantizeResult r;
        r.total = CallForSt0(guest::dxt_quantize_color_endpoints,
                             {uint32_t(b.steps), uint32_t(b.n), colours, tw, w, levels, indices}, pair);
        const auto l = ReadInts(levels, 6);
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) r.levels[e][c] = l[3 * e + c];
        r.indices = ReadInts(indices, b.n);
        return r;
    }
    void ExpectSame(const Block& b, int summed) {
        const QuantizeResult want = Reference(constants, b.E, b.steps, b.n, b.colours.data(), b.tw.data(), b.w, summed);
        const QuantizeResult got = Run(b);
        EXPECT_TRUE(Same(got.total, want.total)) << got.total << " vs " << want.total;
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got.levels[e][c], want.levels[e][c]);
        EXPECT_EQ(got.indices, want.indices);
    }
};

// Image constants of their own at every address, so that one compiled in or read from a
// neighbour changes the result.
DxtImageConstants Distinctive() {
    DxtImageConstants k;
    k.zero = 0.3125;
    k.to_byte = 254.75;
    k.from_byte = 1.0 / 253.5;
    k.search_factor = 3.75;
    k.third_factor = 2.125;
    return k;
}

TEST_F(QuantizeTest, MatchesTheFormulasOnRandomBlocks) {
    WriteConstants(Distinctive());
    for (int t = 0; t < 1500; ++t) {
        Block b = RandomBlock();
        if (t % 10 == 0) b.w[t % 3] = constants.zero;  // a channel quantised from 0
        ExpectSame(b, b.n);
        if (HasFailure()) break;
    }
}

TEST_F(QuantizeTest, TheBitsPerChannelComeFromTheImage) {
    WriteConstants(Distinctive());
    const uint32_t bits[3] = {4, 8, 6};
    for (uint32_t c = 0; c < 3; ++c) {
        WriteGuestU32(0x2638B8 + 4 * c, bits[c]);
        g_bits[c] = int(bits[c]);
    }
    WriteGuestU32(0x2638C4, 3);  // the word after the table is not a fourth channel
    for (int t = 0; t < 300 && !HasFailure(); ++t) {
        const Block b = RandomBlock();
        ExpectSame(b, b.n);
    }
    // An 8-bit channel: 254.5 rounds down to 254 and up to 255, the top itself.
    Block top = RandomBlock();
    top.E[0][1] = 254.5 / constants.to_byte * top.w[1];
    ExpectSame(top, top.n);
    EXPECT_EQ(guest::ReadF64(0x47EB48 + 128 + 96), (255 * top.w[1]) * constants.from_byte);  // P[1][3][0]
    EXPECT_EQ(guest::ReadF64(0x47EB48 + 128), (254 * top.w[1]) * constants.from_byte);       // P[1][0][0]
    // A NaN channel weight is not the zero constant: x = E / w x K, a NaN, is what the
    // scratch word keeps (channel 2's endpoint 1 is quantised last).
    Block unordered = RandomBlock();
    unordered.w[2] = std::numeric_limits<double>::quiet_NaN();
    Run(unordered);
    EXPECT_TRUE(std::isnan(guest::ReadF64(0x47ECC8)));
    g_bits[0] = 5, g_bits[1] = 6, g_bits[2] = 5;
}

// A bit count past 8 in the image's table makes the step 1 << 31: the level sums wrap as
// the guest's 32-bit sums do (a sanitizer build catches a signed overflow here).
TEST_F(QuantizeTest, ABitCountPastEightWrapsTheLevelSums) {
    WriteGuestU32(0x2638B8, 9);
    // Channel 0: x = 100.3 keeps level 0 and rounds up to the step, 0x80000000; x = 300
    // takes the mask, 0x80000100, and cannot round up. Expanded: + the level >> 9.
    const uint32_t up0 = 0x80000000u + 0x400000u, down1 = 0x80000100u + 0x400000u;
    for (int steps = 3; steps <= 4; ++steps) {
        Block b{{{100.3 / 255, 0.5, 0.5}, {300.0 / 255, 0.5, 0.5}}, steps, 1, {0.5, 0.5, 0.5}, {1.0}, {1.0, 1.0, 1.0}};
        Run(b);
        const double k = constants.from_byte;
        auto palette = [](uint32_t r, uint32_t entry) { return guest::ReadF64(0x47EB48 + 32 * r + 8 * entry); };
        EXPECT_EQ(palette(0, 0), 0.0);
        EXPECT_EQ(palette(0, 1), (int32_t(down1) * 1.0) * k);
        EXPECT_EQ(palette(3, 0), (int32_t(up0) * 1.0) * k);
        if (steps == 3) {
            EXPECT_EQ(palette(3, 2), (double(int32_t(up0 + down1) / 2) * 1.0) * k);
        } else {
            EXPECT_EQ(palette(3, 2), (double(int32_t(2 * up0 + down1 + 1) / 3) * 1.0) * k);
            EXPECT_EQ(palette(3, 3), (double(int32_t(up0 + 2 * down1 + 1) / 3) * 1.0) * k);
        }
    }
}

TEST_F(QuantizeTest, TheSumEntersItsChainThroughTheJumpTable) {
    Block b = RandomBlock();
    b.n = 9;
    b.colours.resize(27);
    b.tw.resize(9);
    for (int i = 0; i < 27; ++i) b.colours[i] = Uniform() * b.w[i % 3];
    for (int steps = 3; steps <= 4; ++steps) {
        b.steps = steps;
        // Entry 8 leads to the code of texel 2: only texels 2, 1, 0 are summed.
        const uint32_t table = steps == 3 ? 0x185FD9 : 0x186019;
        WriteGuestU32(table + 4 * 8, ReadGuestU32(table + 4 * 2));
        ExpectSame(b, 3);
    }
}

// Levels of one channel (5 bits, weight 1) for endpoint values x in the 8-bit scale: the
// rounded-down and rounded-up expanded levels of combination 0 and 3.
TEST_F(QuantizeTest, RoundingOfOneEndpoint) {
    struct Row {
        double x;
        int lo, hi;
    } rows[] = {
        {132.0, 132, 140},     // exactly level 16: kept as the rounded-down level
        {131.9, 123, 132},     // just below it
        {132.1, 132, 140},     // just above it
        {255.0, 255, 255},     // the top level: rounding up stays
        {300.0, 255, 255},     // above 255: the top level
        {-7.5, 0, 8},          // below 0: level 0
        {3.0, 0, 8},           // below level 1's expansion 8
    };
    for (const Row& row : rows) {
        const double x = row.x / 255.0;
        Block b{{{x, 0.5, 0.5}, {x, 0.5, 0.5}}, 4, 1, {0.5, 0.5, 0.5}, {1.0}, {1.0, 1.0, 1.0}};
        Run(b);
        // P[0][0][0] and P[0][3][0]: endpoint 0 of combinations 0 and 3 of channel 0.
        EXPECT_DOUBLE_EQ(guest::ReadF64(0x47EB48) * 255.0, row.lo) << row.x;
        EXPECT_DOUBLE_EQ(guest::ReadF64(0x47EB48 + 96) * 255.0, row.hi) << row.x;
    }
}

TEST_F(QuantizeTest, EdgeCasesOfTheSearch) {
    // A channel whose weight is the zero constant: both endpoints from x = 0, its
    // palette values all 0, so every combination of it costs the same and 0 (both down) wins.
    Block zero_channel{{{0.2, 0.9, 0.4}, {0.7, 0.1, 0.3}}, 4, 2, {0.2, 0, 0.4, 0.7, 0, 0.3}, {0.5, 0.5}, {1.0, 0.0, 1.0}};
    QuantizeResult r = Run(zero_channel);
    EXPECT_EQ(r.levels[0][1], 0);
    EXPECT_EQ(r.levels[1][1], 0);
    ExpectSame(zero_channel, 2);

    // No texels: the jump table is not read, every combination costs 0 and the first wins.
    Block empty{{{0.2, 0.9, 0.4}, {0.7, 0.1, 0.3}}, 4, 0, {}, {}, {1.0, 1.0, 1.0}};
    ExpectSame(empty, 0);

    // No combination under the threshold: row 3 (both rounded up) in every channel, and
    // every texel keeps index -1 under a threshold as small.
    DxtImageConstants k;
    k.search_factor = 0;
    k.third_factor = 0;
    WriteConstants(k);
    Block none{{{0.2, 0.9, 0.4}, {0.7, 0.1, 0.3}}, 3, 2, {0.2, 0.9, 0.4, 0.7, 0.1, 0.3}, {0.5, 0.5}, {1.0, 1.0, 1.0}};
    r = Run(none);
    const int up[2][3] = {{7, 57, 13}, {22, 7, 10}};  // the levels above 0.2, 0.9, 0.4 and 0.7, 0.1, 0.3
    for (int e = 0; e < 2; ++e)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(r.levels[e][c], up[e][c]);
    EXPECT_EQ(r.indices, (std::vector<int32_t>{-1, -1}));
    ExpectSame(none, 2);
}

}  // namespace TW_TEST_FILE_ID

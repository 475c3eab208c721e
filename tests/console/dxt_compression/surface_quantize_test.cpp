// The surface compressor's endpoint quantisation against its steps evaluated here on
// seeded random blocks, with the runtime's floor and truncation it calls.
#include <array>
#include <limits>

#include "surface_fixture.h"

GUEST_EXTERN(0x18b560, surface_dxt_quantize_color_endpoints);
GUEST_EXTERN(0x18bfd8, surface_dxt_quantize_color_endpoints_18bfd8);
GUEST_EXTERN(0x18c000, surface_dxt_quantize_color_endpoints_18c000);

namespace TW_TEST_FILE_ID {

using namespace guest;
using C3 = std::array<double, 3>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kCode4[16] = {0x18C364, 0x18C2DE, 0x18C258, 0x18C1D2, 0x18C128, 0x18C07E, 0x18BFD4, 0x18BF2A,
                                 0x18BE80, 0x18BDD6, 0x18BD2C, 0x18BC82, 0x18BBD8, 0x18BB2E, 0x18BA84, 0x18B9DA};
constexpr uint32_t kCode3[16] = {0x18CD33, 0x18CCD2, 0x18CC71, 0x18CC10, 0x18CBAF, 0x18CB3C, 0x18CAC0, 0x18CA44,
                                 0x18C9C8, 0x18C94C, 0x18C8D0, 0x18C854, 0x18C7D8, 0x18C75C, 0x18C6E0, 0x18C664};

struct Quantised {
    int32_t levels[2][3];
    std::vector<int32_t> index;
    double error;
    double best_cost;   // the search's best cost, kept at 0x4817C0
};

double M2(double a, double b) { return (a + b) - std::fabs(a - b); }

// The steps as written, first colour of the sum given by the jump table's entry.
Quantised RefQuantize(int steps, const std::vector<C3>& x, const std::vector<double>& t, const C3& w,
                      const C3 e[2], const SurfaceConstants& k, const int bits[3], int first_colour) {
    const int n = static_cast<int>(x.size());
    int32_t L[3][4][4] = {};
    for (int c = 0; c < 3; ++c) {
        int b = bits[c], step = 1 << (8 - b), mask = 256 - step;
        for (int ep = 0; ep < 2; ++ep) {
            double xv = (w[c] == k.zero || std::isnan(w[c])) ? 0.0 : (e[ep][c] / w[c]) * k.to_byte;
            double f = std::floor(xv);
            int32_t v = (std::isnan(f) || std::fabs(f) >= 9.2e18) ? 0 : static_cast<int32_t>(static_cast<int64_t>(f));
            if (v < 0) v = 0;
            else if (v > 255) v = mask;
            v &= mask;
            if (static_cast<double>(v + (v >> b)) > xv && v - step >= 0) v -= step;
            int32_t lo = v + (v >> b), u = v + step <= 255 ? v + step : v, hi = u + (u >> b);
            L[c][0][ep] = lo, L[c][3][ep] = hi;
            if (ep == 0) L[c][1][0] = lo, L[c][2][0] = hi;
            else L[c][2][1] = lo, L[c][1][1] = hi;
        }
    }
    double P[3][4][4] = {}, D[3][4][16][4] = {};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) {
            int p0 = L[c][r][0], p1 = L[c][r][1];
            if (steps == 4) L[c][r][2] = (2 * p0 + p1 + 1) / 3, L[c][r][3] = (p0 + 2 * p1 + 1) / 3;
            else L[c][r][2] = (p0 + p1) / 2;
            for (int q = 0; q < steps; ++q) P[c][r][q] = (static_cast<double>(L[c][r][q]) * w[c]) * k.from_byte;
            for (int i = 0; i < n; ++i)
                for (int q = 0; q < steps; ++q) {
                    double d = x[i][c] - P[c][r][q];
                    D[c][r][i][q] = (t[i] * d) * d;
                }
        }
    double best = ((w[1] * w[1] + w[2] * w[2]) + w[0] * w[0]) * k.threshold;
    int chosen = -1;
    for (int s = 0; s < 64; ++s) {
        int r0 = s & 3, r1 = (s >> 2) & 3, r2 = s >> 4;
        double sum = k.zero;
        for (int i = first_colour; i >= 0; --i) {
            double a[4];
            for (int q = 0; q < steps; ++q) {
                double d0 = D[0][r0][i][q], d1 = D[1][r1][i][q], d2 = D[2][r2][i][q];
                if (steps == 4) a[q] = (i == 0 && q == 0) ? d1 + (d2 + d0) : d0 + (d1 + d2);
                else a[q] = (i == 0 && q == 0) ? d0 + (d2 + d1) : d1 + (d0 + d2);
            }
            double cost = steps == 4 ? M2(M2(a[0], a[1]), M2(a[2], a[3])) : M2(a[2] + a[2], M2(a[0], a[1]));
            sum = i == 15 ? cost : cost + sum;
        }
        if (!(sum >= best)) best = sum, chosen = s;
    }
    Quantised out{};
    out.best_cost = best;
    int rows[3] = {chosen & 3, (chosen >> 2) & 3, chosen < 0 ? 3 : chosen >> 4};
    for (int c = 0; c < 3; ++c)
        for (int ep = 0; ep < 2; ++ep) out.levels[ep][c] = L[c][(chosen >> (2 * c)) & 3][ep] >> (8 - bits[c]);
    double total = k.zero;
    for (int i = 0; i < n; ++i) {
        double h = (w[1] * w[1] + w[2] * w[2]) + w[0] * w[0], bi = h + h;
        int pick = -1;
        for (int q = 0; q < steps; ++q) {
            double d0 = x[i][0] - P[0][rows[0]][q], d1 = x[i][1] - P[1][rows[1]][q], d2 = x[i][2] - P[2][rows[2]][q];
            double err = t[i] * ((d0 * d0 + d1 * d1) + d2 * d2);
            if (!(err >= bi)) bi = err, pick = q;
        }
        out.index.push_back(pick);
        total = bi + total;
    }
    out.error = total;
    return out;
}

class SurfaceQuantizeTest : public SurfaceFixture {
protected:
    std::mt19937 rng{65170};
    const int bits[3] = {5, 6, 5};
    void SetUp() override {
        SurfaceFixture::SetUp();
        guest::Write16(0x2C2114, 0x067F);  // the runtime's floor control word: round down
        for (int j = 0; j < 16; ++j) {
            guest::Write32(0x18CDC4 + 4 * j, kCode4[j]);
            guest::Write32(0x18CE04 + 4 * j, kCode3[j]);
        }
    }
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    uint32_t Colours(const std::vector<C3>& c) {
        std::vector<double> flat;
        for (const C3& x : c) flat.insert(flat.end(), x.begin(), x.end());
        return Doubles(flat);
    }
    Quantised Run(int steps, const std::vector<C3>& x, const std::vector<double>& t, const C3& w, const C3 e[2]) {
        uint32_t levels = AllocData(24), index = AllocData(96);
        for (int i = 0; i < 24; ++i) guest::Write32(index + 4 * i, 0x5A5A5A5A);
        CallCdecl(surface_dxt_quantize_color_endpoints,
                  {static_cast<uint32_t>(steps), static_cast<uint32_t>(x.size()), Colours(x), Doubles(t),
                   Doubles({w[0], w[1], w[2]}), Colours({e[0], e[1]}), levels, index});
        Quantised q{};
        q.error = PopResult();
        q.best_cost = guest::ReadF64(0x4817C0);
        auto l = ReadInts(levels, 6);
        for (int i = 0; i < 6; ++i) q.levels[i / 3][i % 3] = l[i];
        q.index = ReadInts(index, x.size());
        EXPECT_EQ(guest::Read32(index + 4 * static_cast<uint32_t>(x.size())), 0x5A5A5A5Au);
        return q;
    }
    void ExpectSame(const Quantised& got, const Quantised& want) {
        EXPECT_SAME_DOUBLE(got.error, want.error);
        EXPECT_SAME_DOUBLE(got.best_cost, want.best_cost);
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got.levels[e][c], want.levels[e][c]) << e << c;
        EXPECT_EQ(got.index, want.index);
    }
    // A random block in weighted space, endpoints sometimes outside the cube.
    void RandomBlock(int n, C3& w, std::vector<C3>& x, std::vector<double>& t, C3 e[2]) {
        w = {Uniform(0.2, 1.0), Uniform(0.2, 1.0), Uniform(0.05, 0.4)};
        x.assign(n, {});
        t.assign(n, 1.0 / n);
        for (C3& p : x) p = {w[0] * Uniform(0, 1), w[1] * Uniform(0, 1), w[2] * Uniform(0, 1)};
        for (int ep = 0; ep < 2; ++ep)
            for (int c = 0; c < 3; ++c) e[ep][c] = w[c] * Uniform(-0.1, 1.1);
    }
};

TEST_F(SurfaceQuantizeTest, MatchesTheStepsOnRandomBlocks) {
    for (int trial = 0; trial < 800; ++trial) {
        int steps = trial % 2 ? 3 : 4;
        int n = 1 + (trial / 2) % 16;  // every n with both palette sizes
        C3 w, e[2];
        std::vector<C3> x;
        std::vector<double> t;
        RandomBlock(n, w, x, t, e);
        if (trial % 13 == 0) w[2] = k.zero;                    // a channel weight equal to z
        if (trial % 17 == 0) e[0][1] = w[1] * 200.0 / 255.0 / k.to_byte * 255.0;  // near a level
        ExpectSame(Run(steps, x, t, w, e), RefQuantize(steps, x, t, w, e, k, bits, n - 1));
        if (HasFailure()) return;
    }
}

TEST_F(SurfaceQuantizeTest, EdgeRowsOfTheRounding) {
    WriteConstants(kWorkingConstants);
    // x below 0 and at or above 255, an exact level, a zero weight; n = 1 and n = 16.
    struct Row {
        C3 w;
        C3 e0, e1;
        int n, steps;
    } rows[] = {
        {{1, 1, 1}, {-0.2, 1.2, 8.0 / 255}, {1.0, 0.5, 132.0 / 255}, 1, 4},
        {{1, 1, 0}, {0.3, 0.4, 0.5}, {0.6, 0.7, 0.8}, 16, 4},
        {{0.5, 0.25, 1}, {0.1, 0.2, 0.3}, {0.4, 0.1, 0.2}, 16, 3},
        {{1, 1, 1}, {kNaN, 0.5, 0.5}, {0.5, 0.5, 0.5}, 5, 3},
    };
    for (const Row& r : rows) {
        std::vector<C3> x;
        std::vector<double> t;
        for (int i = 0; i < r.n; ++i) {
            double f = (i + 0.5) / r.n;
            x.push_back({r.w[0] * f, r.w[1] * (1 - f), r.w[2] * 0.5});
            t.push_back(1.0 / r.n);
        }
        C3 e[2] = {r.e0, r.e1};
        ExpectSame(Run(r.steps, x, t, r.w, e), RefQuantize(r.steps, x, t, r.w, e, k, bits, r.n - 1));
    }
    // Expanded levels: 8/255 is level 1 of a 5-bit channel exactly (8 + 0); 255 and more
    // give the top level both ways; a zero weight rounds from x = 0 to levels 0 and 1.
    C3 e[2] = {{8.0 / 255, 1.5, 0.4}, {0.0, 0.0, 0.0}};
    std::vector<C3> x{{8.0 / 255, 1.0, 0}};
    Quantised q = Run(4, x, {1.0}, {1, 1, 0}, e);
    EXPECT_EQ(q.levels[0][0], 1);
    EXPECT_EQ(q.levels[0][1], 63);
}

TEST_F(SurfaceQuantizeTest, NothingUnderTheThresholdLeavesRowThreeAndIndexMinusOne) {
    // A threshold factor of 0: no combination costs less, every channel reads row 3 (both
    // endpoints rounded up) and colours farther than the bound keep index -1.
    k.threshold = 0.0;
    WriteDouble(0x263BB8, 0.0);
    C3 w{1.0, 1.0, 1.0}, e[2] = {{0.1, 0.2, 0.3}, {0.7, 0.6, 0.5}};
    std::vector<C3> x{{0.1, 0.2, 0.3}, {50.0, 50.0, 50.0}};
    Quantised q = Run(4, x, {0.5, 0.5}, w, e);
    ExpectSame(q, RefQuantize(4, x, {0.5, 0.5}, w, e, k, bits, 1));
    EXPECT_EQ(q.index[1], -1);
}

TEST_F(SurfaceQuantizeTest, MoreThanSixteenColoursStayInsideTheErrorTable) {
    // The error table ends at 0x483398: channel 2's row 3 holds 16 colours of 4 entries, or
    // 21 of 3. More colours than that are not written past it; every colour still gets
    // its index.
    for (const auto& [steps, n] : {std::pair{4, 17}, std::pair{3, 22}}) {
        C3 w, e[2];
        std::vector<C3> x;
        std::vector<double> t;
        RandomBlock(n, w, x, t, e);
        WriteWords(0x483398, {0x0BADF00D, 0x0BADF00E, 0x0BADF00F, 0x0BADF010});
        const Quantised q = Run(steps, x, t, w, e);
        EXPECT_EQ(guest::Read32(0x483398), 0x0BADF00Du) << steps;
        EXPECT_EQ(guest::Read32(0x4833A4), 0x0BADF010u) << steps;
        for (int32_t index : q.index) EXPECT_TRUE(index >= -1 && index < steps) << steps;
    }
}

TEST_F(SurfaceQuantizeTest, EqualEntryErrorsKeepTheLowerEntry) {
    // Both endpoints at one colour: combination 0 rounds both down to one level, so all its
    // palette entries are equal (read back from the palette table at 0x4855B8). A colour
    // on that level errs alike against every entry and takes entry 0.
    const C3 w{1.0, 1.0, 1.0}, e[2] = {{0.3, 0.55, 0.8}, {0.3, 0.55, 0.8}};
    for (int steps : {4, 3}) {
        Run(steps, {{0.5, 0.5, 0.5}}, {1.0}, w, e);
        C3 level;
        for (uint32_t c = 0; c < 3; ++c) {
            level[c] = guest::ReadF64(0x4855B8 + 128 * c);
            for (uint32_t q = 1; q < static_cast<uint32_t>(steps); ++q)
                EXPECT_EQ(guest::ReadF64(0x4855B8 + 128 * c + 8 * q), level[c]) << steps;
        }
        EXPECT_GT(level[1], 0.25);
        const std::vector<C3> x{level, level};
        const Quantised q = Run(steps, x, {0.5, 0.5}, w, e);
        EXPECT_EQ(q.index, (std::vector<int32_t>{0, 0})) << steps;
        ExpectSame(q, RefQuantize(steps, x, {0.5, 0.5}, w, e, k, bits, 1));
    }
}

TEST_F(SurfaceQuantizeTest, EightBitChannelsRoundUpToTheTopAndAnUnorderedWeightQuantisesFromZero) {
    // 8 bits kept in channel 0: 254.5 rounds down to 254 and up to 255, the top itself.
    const int bits8[3] = {8, 6, 5};
    WriteWords(0x263B48, {8, 6, 5});
    const C3 w{1.0, 1.0, 1.0}, e[2] = {{254.5 / k.to_byte, 0.3, 0.6}, {0.2, 0.5, 0.9}};
    const std::vector<C3> x{{0.99, 0.3, 0.6}, {0.2, 0.5, 0.9}};
    ExpectSame(Run(4, x, {0.5, 0.5}, w, e), RefQuantize(4, x, {0.5, 0.5}, w, e, k, bits8, 1));
    EXPECT_EQ(guest::ReadF64(0x4855B8 + 32 * 0), (254.0 * 1.0) * k.from_byte);  // P[0][0][0]
    EXPECT_EQ(guest::ReadF64(0x4855B8 + 32 * 3), (255.0 * 1.0) * k.from_byte);  // P[0][3][0]
    // A NaN channel weight compares unordered with z: that channel quantises from x = 0,
    // the value the scratch word keeps (channel 2's endpoint 1 is quantised last).
    WriteWords(0x263B48, {5, 6, 5});
    const C3 nan_w{1.0, 1.0, std::numeric_limits<double>::quiet_NaN()};
    Run(4, x, {0.5, 0.5}, nan_w, e);
    EXPECT_SAME_DOUBLE(guest::ReadF64(0x481568), 0.0);
}

TEST_F(SurfaceQuantizeTest, AFourBitChannelStepsBackToLevelZeroAndTheScratchKeepsTheLastValue) {
    // 4 bits kept in channel 0: level 1 expands to 17, above x = 16.5, and one step back
    // is level 0 itself (0 is not below 0), so 16.5 rounds down to 0 and up to 17.
    const int bits4[3] = {4, 6, 5};
    WriteWords(0x263B48, {4, 6, 5});
    const C3 w{1.0, 1.0, 1.0}, e[2] = {{16.5 / k.to_byte, 0.3, 0.6}, {0.2, 0.5, 0.9}};
    const std::vector<C3> x{{0.05, 0.3, 0.6}, {0.2, 0.5, 0.9}};
    ExpectSame(Run(4, x, {0.5, 0.5}, w, e), RefQuantize(4, x, {0.5, 0.5}, w, e, k, bits4, 1));
    EXPECT_EQ(guest::ReadF64(0x4855B8 + 32 * 0), 0.0);                          // P[0][0][0]
    EXPECT_EQ(guest::ReadF64(0x4855B8 + 32 * 3), (17.0 * 1.0) * k.from_byte);  // P[0][3][0]
    // The scratch word keeps the value quantised last: channel 2's endpoint 1.
    EXPECT_SAME_DOUBLE(guest::ReadF64(0x481568), (e[1][2] / w[2]) * k.to_byte);
}

TEST_F(SurfaceQuantizeTest, TheColourSumStartsWhereTheJumpTableLeads) {
    C3 w, e[2];
    std::vector<C3> x;
    std::vector<double> t;
    RandomBlock(9, w, x, t, e);
    guest::Write32(0x18CDC4 + 4 * 8, kCode4[2]);  // entry 8 leads to colour 2's code
    guest::Write32(0x18CE04 + 4 * 8, kCode3[5]);
    ExpectSame(Run(4, x, t, w, e), RefQuantize(4, x, t, w, e, k, bits, 2));
    ExpectSame(Run(3, x, t, w, e), RefQuantize(3, x, t, w, e, k, bits, 5));
}

TEST_F(SurfaceQuantizeTest, EntriesInsideColourSixRunTheirByteOperationsThenTheRest) {
    // Enter by hand on the last combination, with the error tables and palette of a full
    // call on the same block and a zeroed level table in the frame.
    C3 w, e[2];
    std::vector<C3> x;
    std::vector<double> t;
    RandomBlock(12, w, x, t, e);
    Run(4, x, t, w, e);
    for (uint32_t which : {1u, 2u}) {
        uint32_t levels = AllocData(24), index = AllocData(64);
        PrepareCall({4, 12, Colours(x), Doubles(t), Doubles({w[0], w[1], w[2]}), Colours({e[0], e[1]}), levels, index});
        uint32_t ret_esp = ctx.esp;
        // The frame after the prologue.
        Push(&ctx, 0x1ebebeb);
        ctx.ebp = ctx.esp;
        ctx.esp -= 0xC8;
        Push(&ctx, kSentinelEbx);
        Push(&ctx, kSentinelEsi);
        Push(&ctx, kSentinelEdi);
        uint32_t byte = AllocData(4);
        guest::Write8(byte, 0xC1);    // the rotate carries its top bit round
        ctx.eax = byte;               // al = the address's low byte
        ctx.ebx = 63;                 // the last combination: its colours 6..0 are summed
        WriteDouble(0x4817C0, 1e300); // best so far: the sum beats it
        Write32(ctx.ebp - 0xC4, 0);   // s* = 0
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 4; ++q) Write32(ctx.ebp - 0xC0 + 64 * c + 16 * r + 4 * q, 0);
        FpuPush(&ctx, 0.375);         // the running sum so far
        if (which == 1) guest::surface_dxt_quantize_color_endpoints_18bfd8(&ctx);
        else guest::surface_dxt_quantize_color_endpoints_18c000(&ctx);
        uint8_t al = static_cast<uint8_t>(byte);
        uint8_t want = which == 1 ? static_cast<uint8_t>(0xC1 + al) : static_cast<uint8_t>(0x83 + al);
        EXPECT_EQ(guest::Read8(byte), want);
        // Combination 63's costs of colours 6 down to 0 added to the running sum, from the
        // error table of the full call (rows 3, 3, 3; colour 0's entry 0 in its own order).
        double sum = 0.375;
        for (int i = 6; i >= 0; --i) {
            double a[4];
            for (int q = 0; q < 4; ++q) {
                double d[3];
                for (uint32_t c = 0; c < 3; ++c) d[c] = guest::ReadF64(0x481B98 + 2048 * c + 512 * 3 + 8 * (4 * i + q));
                a[q] = i == 0 && q == 0 ? d[1] + (d[2] + d[0]) : d[0] + (d[1] + d[2]);
            }
            auto m2 = [](double u, double v) { return (u + v) - std::fabs(u - v); };
            sum = m2(m2(a[0], a[1]), m2(a[2], a[3])) + sum;
        }
        EXPECT_SAME_DOUBLE(guest::ReadF64(0x4817C0), sum);
        EXPECT_EQ(ctx.esp, ret_esp + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        // s* = 63; step 6 read the zeroed level table; step 7 ran over the palette of the
        // full call.
        EXPECT_EQ(ReadInts(levels, 6), std::vector<int32_t>(6, 0));
        EXPECT_TRUE(std::isfinite(PopResult()));
    }
}
}  // namespace TW_TEST_FILE_ID

#include <algorithm>
#include <cmath>

#include "dxt_fixture.h"

GUEST_EXTERN(0x184dcf, dxt_quantize_color_endpoints);
GUEST_EXTERN(0x186483, dxt_finish_color_endpoints);
GUEST_EXTERN(0x186059, dxt_fit_single_color);

namespace TW_TEST_FILE_ID {
int Expand(int l, int b) { return (l << (8 - b)) | (l >> (2 * b - 8)); }

class FinalQuantisationTest : public DxtFixture {
protected:
    struct Trial {
        double error;
        std::vector<int32_t> levels, indices;
    };
    uint32_t colours = 0, colour_weights = 0, weights = 0;
    int m = 0;
    void RandomColours() {
        m = RandomInt(2, 16);
        std::vector<double> c, cw;
        for (int i = 0; i < 3 * m; ++i) c.push_back(Uniform());
        double total = 0;
        for (int i = 0; i < m; ++i) cw.push_back(Uniform(0.1, 1)), total += cw.back();
        for (double& x : cw) x /= total;
        colours = DataDoubles(c);
        colour_weights = DataDoubles(cw);
        weights = DataDoubles({1, 1, 1});
    }
    Trial Quantize(uint32_t pair, int size) {
        const uint32_t levels = AllocData(24), indices = AllocData(64);
        Trial t;
        t.error = CallForSt0(guest::dxt_quantize_color_endpoints,
                             {uint32_t(size), uint32_t(m), colours, colour_weights, weights, levels, indices}, pair);
        t.levels = ReadInts(levels, 6);
        t.indices = ReadInts(indices, m);
        return t;
    }
};

TEST_F(FinalQuantisationTest, FinishKeepsTheLeastErrorTrial) {
    for (int t = 0; t < 300; ++t) {
        RandomColours();
        const int asked = RandomInt(3, 4);
        const int settled = RandomInt(2, asked);
        std::vector<double> start;
        for (int i = 0; i < 6; ++i) start.push_back(Uniform(-0.1, 1.1));
        const uint32_t pair = DataDoubles(start);

        // The trials as written: the pair itself, then each alternative pair of the table row.
        const bool flag = asked == 4;
        const int a = (settled == 4 || flag) ? 1 : 0;
        std::vector<Trial> trials = {Quantize(pair, 3 + a)};
        std::vector<int> sizes = {3 + a};
        const int D = settled - 2;
        for (int v = flag ? 1 : 0; v < asked - 2; ++v)
            for (int j = 0; j < int(ReadGuestU32(0x2C1C88 + 4 * (D + 3 * v))); ++j) {
                std::vector<double> alt(6);
                for (int e = 0; e < 2; ++e) {
                    const uint32_t k = 0x2C1988 + 16 * (2 * (j + 6 * D + 12 * v) + e);
                    for (int c = 0; c < 3; ++c)
                        alt[3 * e + c] = guest::ReadF64(k) * start[c] + guest::ReadF64(k + 8) * start[3 + c];
                }
                trials.push_back(Quantize(DataDoubles(alt), v + 3));
                sizes.push_back(v + 3);
            }
        size_t best = 0;
        for (size_t i = 1; i < trials.size(); ++i)
            if (trials[i].error < trials[best].error) best = i;

        const uint32_t levels = AllocData(28), indices = AllocData(64), palette = AllocData(4);
        WriteGuestU32(levels + 24, 0x5EA1ED);  // past the six levels: kept
        WriteGuestU32(palette, uint32_t(settled));
        CallWithEbx(guest::dxt_finish_color_endpoints,
                    {uint32_t(flag), uint32_t(asked), uint32_t(m), colours, colour_weights, weights, pair, levels, indices},
                    palette);
        const double error = guest::FpuPop(&ctx);
        ASSERT_TRUE(Same(error, trials[best].error)) << t;
        ASSERT_EQ(ReadInts(levels, 6), trials[best].levels);
        ASSERT_EQ(ReadGuestU32(levels + 24), 0x5EA1EDu);
        ASSERT_EQ(ReadInts(indices, m), trials[best].indices);
        ASSERT_EQ(int(ReadGuestU32(palette)), sizes[best]);
    }
}

TEST_F(FinalQuantisationTest, FinishTiesKeepTheEarlierTrial) {
    // Alternatives equal to the pair itself: every trial costs the same, the first is kept
    // with the palette size of the first trial.
    RandomColours();
    for (uint32_t row : {0, 1, 3, 4})
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t e = 0; e < 2; ++e) {
                const uint32_t at = 0x2C1988 + 16 * (2 * (j + 6 * (row % 3) + 12 * (row / 3)) + e);
                WriteDouble(at, e == 0 ? 1.0 : 0.0);
                WriteDouble(at + 8, e == 0 ? 0.0 : 1.0);
            }
    const uint32_t pair = DataDoubles({0.2, 0.3, 0.4, 0.8, 0.7, 0.6});
    const uint32_t levels = AllocData(24), indices = AllocData(64), palette = AllocData(4);
    WriteGuestU32(palette, 2);
    // Size asked 3 with no flag: trial 0 with 3 entries, then the 3-entry alternatives.
    CallWithEbx(guest::dxt_finish_color_endpoints,
                {0, 3, uint32_t(m), colours, colour_weights, weights, pair, levels, indices}, palette);
    const double error = guest::FpuPop(&ctx);
    EXPECT_EQ(ReadGuestU32(palette), 3u);
    EXPECT_TRUE(Same(error, Quantize(pair, 3).error));
    // The flag's low byte counts: 0x100 is no flag.
    WriteGuestU32(palette, 3);
    CallWithEbx(guest::dxt_finish_color_endpoints,
                {0x100, 3, uint32_t(m), colours, colour_weights, weights, pair, levels, indices}, palette);
    guest::FpuPop(&ctx);
    EXPECT_EQ(ReadGuestU32(palette), 3u);

    // Black colours, endpoint 0 black: the pair and its swapped alternatives both cost 0;
    // the pair itself is kept, endpoint 0 at level 0.
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t at = 0x2C1988 + 16 * (2 * j + e);
            WriteDouble(at, e == 0 ? 0.0 : 1.0);
            WriteDouble(at + 8, e == 0 ? 1.0 : 0.0);
        }
    colours = DataDoubles(std::vector<double>(3 * m, 0.0));
    const uint32_t black_first = DataDoubles({0, 0, 0, 0.8, 0.7, 0.6});
    WriteGuestU32(palette, 2);
    CallWithEbx(guest::dxt_finish_color_endpoints,
                {0, 3, uint32_t(m), colours, colour_weights, weights, black_first, levels, indices}, palette);
    EXPECT_EQ(guest::FpuPop(&ctx), 0.0);
    const Trial kept = Quantize(black_first, 3);
    EXPECT_EQ(kept.levels[0], 0);
    EXPECT_EQ(ReadInts(levels, 6), kept.levels);
    EXPECT_EQ(ReadInts(indices, m), kept.indices);
}

class SingleColorTest : public DxtFixture {
protected:
    // Each test starts as the game does: the table not built and its bytes zero.
    void SetUp() override {
        DxtFixture::SetUp();
        ForgetTable();
    }
    // The table as written: every value of every row from the widest level pairs down.
    std::vector<uint8_t> ReferenceTable() {
        std::vector<uint8_t> t(6912, 0);
        const int bits[3] = {5, 6, 5};
        const int f[3][4] = {{0, 1, 0, 1}, {1, 1, 0, 2}, {1, 2, 1, 3}};
        for (int c = 0; c < 3; ++c) {
            const int b = bits[c], top = (1 << b) - 1;
            for (int A = top; A >= 0; --A)
                for (int B = top; B >= 0; --B)
                    for (int r = 0; r < 3; ++r) {
                        const int value = (f[r][0] * Expand(A, b) + f[r][1] * Expand(B, b) + f[r][2]) / f[r][3];
                        uint8_t* e = &t[3 * (9 * value + 3 * c + r)];
                        if (!e[0] || std::abs(Expand(B, b) - Expand(A, b)) < std::abs(e[2] - e[1]))
                            e[0] = 1, e[1] = uint8_t(A << (8 - b)), e[2] = uint8_t(B << (8 - b));
                    }
        }
        return t;
    }
    // The table lives in the image's data, which stays from one test to the next.
    void ForgetTable() {
        WriteGuestU32(0x4807F8, 0);
        for (uint32_t i = 0; i < 6912; ++i) guest::Write8(0x47ECF8 + i, 0);
    }
    struct Result {
        double error;
        int size;
        std::vector<int32_t> levels, indices;
    };
    Result Fit(const std::vector<double>& texels, int size, const std::vector<double>& w = {1, 1, 1}) {
        const uint32_t s = AllocData(4), colours = DataDoubles(texels), weights = DataDoubles(w);
        const uint32_t levels = AllocData(24), indices = AllocData(64);
        WriteGuestU32(s, uint32_t(size));
        const int n = int(texels.size() / 3);
        Result r;
        r.error = CallForSt0(guest::dxt_fit_single_color, {s, uint32_t(n), colours, weights, levels, indices});
        r.size = int(ReadGuestU32(s));
        r.levels = ReadInts(levels, 6);
        r.indices = ReadInts(indices, n);
        return r;
    }
};

TEST_F(SingleColorTest, TableIsBuiltOnTheFirstCallFromTheFormulas) {
    EXPECT_EQ(ReadGuestU32(0x4807F8), 0u);
    Fit({0.5, 0.5, 0.5}, 4);
    EXPECT_EQ(ReadGuestU32(0x4807F8), 1u);
    const auto want = ReferenceTable();
    std::vector<uint8_t> got(6912);
    for (uint32_t i = 0; i < 6912; ++i) got[i] = guest::Read8(0x47ECF8 + i);
    EXPECT_EQ(got, want);
    // Built once: a changed entry stays changed.
    guest::Write8(0x47ECF8, 0x77);
    Fit({0.5, 0.5, 0.5}, 4);
    EXPECT_EQ(guest::Read8(0x47ECF8), 0x77);
}

TEST_F(SingleColorTest, LevelsWiderThanAByteWrapAsTheGuestDoes) {
    // 9 bits in channel 0: the expansion shifts by 8 - 9, masked to 31, so odd levels
    // expand to 0x80000000 and the widths 0 - 0x80000000 wrap. Only value 0 is made, by
    // pairs whose stored bytes are 0; the other channels keep their table.
    WriteGuestU32(0x2C1978, 9);
    ForgetTable();
    Fit({0, 0, 0}, 4);
    const auto want = ReferenceTable();
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t r = 0; r < 3; ++r) {
                const uint32_t at = 3 * (9 * v + 3 * c + r);
                for (uint32_t i = 0; i < 3; ++i) {
                    const uint8_t expected = c != 0 ? want[at + i] : (v == 0 && i == 0 ? 1 : 0);
                    ASSERT_EQ(guest::Read8(0x47ECF8 + at + i), expected) << v << " " << c << " " << r;
                }
            }
    ForgetTable();  // the tests after this one build it from the image's bits
}

TEST_F(SingleColorTest, EveryGreyDecodesNearItsValue) {
    // A grey of every 8-bit value: the chosen row gives it within the palette spacing.
    for (int v = 0; v < 256; ++v) {
        for (int size : {3, 4}) {
            const double x = v / 255.0;
            const Result r = Fit({x, x, x, x, x, x}, size);
            ASSERT_EQ(r.indices[0], r.indices[1]);
            const int row = r.indices[0] - 1;
            ASSERT_TRUE(row == 0 || row == 1 || (row == 2 && size == 4)) << v;
            EXPECT_EQ(r.size, row == 0 ? size : row + 2);
            const int bits[3] = {5, 6, 5};
            const int f[3][4] = {{0, 1, 0, 1}, {1, 1, 0, 2}, {1, 2, 1, 3}};
            for (int c = 0; c < 3; ++c) {
                const int value = (f[row][0] * Expand(r.levels[c], bits[c]) + f[row][1] * Expand(r.levels[3 + c], bits[c]) +
                                   f[row][2]) / f[row][3];
                EXPECT_LE(std::abs(value - v), size == 4 ? 1 : 2) << v << " channel " << c;
            }
        }
    }
}

TEST_F(SingleColorTest, MatchesTheSearchOnEveryGrey) {
    // The candidate search as written, on the reference table: upward and downward
    // candidates, the parity rule on equal errors, the least row.
    // Targets on and halfway between 8-bit values give equal candidate errors.
    DxtImageConstants k;
    k.to_byte = 256;
    k.half = 0.375;
    k.zero = 0.25;
    WriteConstants(k);
    const auto table = ReferenceTable();
    const int bits[3] = {5, 6, 5};
    // Channel weights of 1, then weights of their own: the target is the weighted colour
    // over its weight, the error (v w - K y)^2.
    for (const std::vector<double>& w : {std::vector<double>{1, 1, 1}, std::vector<double>{0.75, 1.25, 0.625}})
    for (int g = 0; g < 512; ++g) {
        const double grey = g / 512.0;
        const std::vector<double> y = {grey * w[0], grey * w[1], grey * w[2]};
        for (int size : {3, 4}) {
            double row_error[3] = {};
            int chosen[3][3];
            for (int r = 0; r < size - 1; ++r)
                for (int c = 0; c < 3; ++c) {
                    const double x = y[c] / w[c];
                    const int t = std::clamp(int(std::floor(x * k.to_byte + k.half)), 0, 255);
                    double err[2];
                    int val[2];
                    for (int dir = 0; dir < 2; ++dir) {
                        const int d = dir == 0 ? 1 : -1;
                        int v = t;
                        if (!(table[3 * (9 * v + 3 * c + r)] && !((x * k.to_byte - v) * d > k.zero))) {
                            v = std::clamp(t + d, 0, 255);
                            while (!table[3 * (9 * v + 3 * c + r)] && v + d >= 0 && v + d <= 255) v += d;
                        }
                        const double e = v * w[c] - k.to_byte * y[c];
                        err[dir] = 0.0 + e * e;
                        err[dir] = err[dir] + e * e;
                        val[dir] = v;
                    }
                    const bool up = err[0] < err[1] || (!(err[1] < err[0]) && (t & 1));
                    chosen[c][r] = val[up ? 0 : 1];
                    row_error[r] = row_error[r] + err[up ? 0 : 1];
                }
            int best = size == 4 ? (row_error[0] <= row_error[1] && row_error[0] <= row_error[2] ? 0 : row_error[1] <= row_error[2] ? 1 : 2)
                                 : (row_error[0] <= row_error[1] ? 0 : 1);
            const Result got = Fit({y[0], y[1], y[2], y[0], y[1], y[2]}, size, w);
            ASSERT_TRUE(Same(got.error, row_error[best])) << g;
            ASSERT_EQ(got.indices[0], best + 1) << g;
            for (int c = 0; c < 3; ++c)
                for (int e = 0; e < 2; ++e)
                    ASSERT_EQ(got.levels[3 * e + c], table[3 * (9 * chosen[c][best] + 3 * c + best) + 1 + e] >> (8 - bits[c]))
                        << g << " " << c;
        }
    }
}

TEST_F(SingleColorTest, ErrorIsTheChosenRowsSum) {
    // Weights scale the targets; the error is the sum over texels of (v w - K y)^2.
    const std::vector<double> w = {0.75, 1.25, 0.5};
    const Result r = Fit({0.3 * 0.75, 0.6 * 1.25, 0.9 * 0.5, 0.3 * 0.75, 0.6 * 1.25, 0.9 * 0.5}, 4, w);
    const double rows[3] = {guest::ReadF64(0x47ECE0), guest::ReadF64(0x47ECE8), guest::ReadF64(0x47ECF0)};
    const int best = r.indices[0] - 1;
    EXPECT_TRUE(Same(r.error, rows[best]));
    for (double e : rows) EXPECT_LE(r.error, e);
}
}  // namespace TW_TEST_FILE_ID

// The surface compressor's final quantisation (with a fake endpoint quantiser that
// records its trials) and single-colour fit (against its table and search evaluated here).
#include <array>
#include <limits>
#include <set>

#include "surface_fixture.h"

GUEST_EXTERN(0x18b380, surface_dxt_finish_color_endpoints);
GUEST_EXTERN(0x18ae10, surface_dxt_fit_single_color);

using namespace guest;

namespace {
using C3 = std::array<double, 3>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Trial {
    uint32_t steps, m, colours;
    std::array<double, 6> pair;
    uint32_t palette_value;  // the in/out palette value while the trial runs
};

class SurfaceFinishTest : public SurfaceFixture {
protected:
    std::vector<Trial> trials;
    std::vector<double> errors;  // the error the fake returns for trial i
    uint32_t palette_at = 0;     // the in/out palette value the routine was given
    void SetUp() override {
        SurfaceFixture::SetUp();
        guest::Write16(0x2C2114, 0x067F);  // the runtime's floor control word
        WriteWords(0x2C1CF0, {1, 2, 2, 1, 3, 2});
        for (uint32_t i = 0; i < 24; ++i) {
            WriteDouble(0x2C1D08 + 16 * i, 0.75 + i / 64.0);
            WriteDouble(0x2C1D10 + 16 * i, 0.25 - i / 128.0);
        }
        // The endpoint quantiser: levels 100 t + i, indices 10 t + i, error errors[t].
        Fake(0x18b560, Cdecl(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Trial t{a[0], a[1], a[2], {}, palette_at ? guest::Read32(palette_at) : 0};
                 for (uint32_t i = 0; i < 6; ++i) t.pair[i] = guest::ReadF64(a[5] + 8 * i);
                 uint32_t n = static_cast<uint32_t>(trials.size());
                 for (uint32_t i = 0; i < 6; ++i) guest::Write32(a[6] + 4 * i, 100 * n + i);
                 for (uint32_t i = 0; i < a[1]; ++i) guest::Write32(a[7] + 4 * i, 10 * n + i);
                 trials.push_back(t);
                 FpuPush(c, n < errors.size() ? errors[n] : 9.0);
                 return 0u;
             }));
    }
};

TEST_F(SurfaceFinishTest, TriesEachPassesAlternativesAndKeepsTheFirstOfEqualErrors) {
    struct Row {
        uint32_t palette, asked;
        std::vector<uint32_t> steps;   // of every trial
        std::vector<double> errors;
    } rows[] = {
        {4, 4, {4, 3, 3, 4, 4}, {5, 5, 4, kNaN, 4}},   // equal error kept out; NaN replaces; then 4 beats NaN
        {3, 3, {3, 3, 3}, {2, 3, 2}},                   // the first trial keeps a tie
        {2, 4, {3, 3, 4}, {7, 6, 1}},                   // two clusters: the first trial has 3 entries
        {3, 4, {3, 3, 3, 4, 4, 4}, {1, kNaN, 0.5, 2, 2, 0.25}},
    };
    const C3 start0{0.3, 0.6, 0.1}, start1{0.7, 0.2, 0.9};
    for (const Row& r : rows) {
        trials.clear();
        errors = r.errors;
        uint32_t palette = Ints({static_cast<int32_t>(r.palette)});
        palette_at = palette;
        // One word past the six levels and past the m = 5 indices that nothing may write.
        uint32_t levels = Ints({0, 0, 0, 0, 0, 0, 0x5E5E}), indices = Ints({0, 0, 0, 0, 0, 0x1D1D});
        uint32_t colours = AllocData(8), start = Doubles({start0[0], start0[1], start0[2], start1[0], start1[1], start1[2]});
        CallCdecl(surface_dxt_finish_color_endpoints,
                  {palette, r.asked, 5, colours, AllocData(8), AllocData(24), start, levels, indices});
        double result = PopResult();
        ASSERT_EQ(trials.size(), r.steps.size()) << r.palette << r.asked;
        // The trials: their palette sizes and pairs (the starting pair, then p x E0 + q x E1).
        const uint32_t d = r.palette - 2;
        std::vector<uint32_t> variant(1, r.palette == 4 ? 1 : 0);
        size_t t = 1;
        for (uint32_t v = 0; v < r.asked - 2; ++v) {
            const uint32_t count = guest::Read32(0x2C1CF0 + 4 * (3 * v + d));
            for (uint32_t j = 0; j < count; ++j, ++t) {
                for (uint32_t e = 0; e < 2; ++e) {
                    uint32_t at = 0x2C1D08 + 192 * (2 * v + d) + 32 * j + 16 * e;
                    double p = guest::ReadF64(at), q = guest::ReadF64(at + 8);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_SAME_DOUBLE(trials[t].pair[3 * e + c], p * start0[c] + q * start1[c]);
                }
                variant.push_back(v);
            }
        }
        for (size_t i = 0; i < trials.size(); ++i) EXPECT_EQ(trials[i].steps, r.steps[i]);
        // The in/out value serves as scratch: after the first trial it holds D.
        for (size_t i = 0; i < trials.size(); ++i) EXPECT_EQ(trials[i].palette_value, i == 0 ? r.palette : d) << i;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(trials[0].pair[c], start0[c]);
        // Which trial stays: buffers 0 and 1 alternate as the description says.
        size_t in_buffer[2] = {0, 0};
        int cur = 1;
        for (size_t i = 1; i < trials.size(); ++i) {
            in_buffer[cur] = i;
            if (!(r.errors[i] >= r.errors[in_buffer[1 - cur]])) cur = 1 - cur;
        }
        size_t kept = in_buffer[1 - cur];
        EXPECT_SAME_DOUBLE(result, r.errors[kept]);
        EXPECT_EQ(guest::Read32(palette), variant[kept] + 3);
        EXPECT_EQ(ReadInts(levels, 1)[0], static_cast<int32_t>(100 * kept));
        EXPECT_EQ(ReadInts(indices, 5)[4], static_cast<int32_t>(10 * kept + 4));
        EXPECT_EQ(guest::Read32(levels + 24), 0x5E5Eu);
        EXPECT_EQ(guest::Read32(indices + 20), 0x1D1Du);
    }
}

// The single-colour table and search as the description states them.
struct SingleResult {
    int32_t levels[2][3];
    int32_t index, size;
    double error;
};
struct Formula {
    int32_t a, b, k, d;
};
using Table = std::vector<std::array<uint8_t, 3>>;
Table RefTable(const int bits[3], const Formula f[3]) {
    Table t(256 * 9, {0, 0, 0});
    for (int c = 0; c < 3; ++c) {
        int b = bits[c], top = (1 << b) - 1;
        auto expand = [&](int l) { return (l << (8 - b)) | (l >> (2 * b - 8)); };
        for (int la = top; la >= 0; --la)
            for (int lb = top; lb >= 0; --lb)
                for (int r = 0; r < 3; ++r) {
                    int value = (f[r].a * expand(la) + f[r].b * expand(lb) + f[r].k) / f[r].d;
                    if (value < 0 || value > 255) continue;
                    auto& e = t[9 * value + 3 * c + r];
                    if (!e[0] || std::abs(expand(lb) - expand(la)) < std::abs(int(e[2]) - int(e[1])))
                        e = {1, static_cast<uint8_t>(la << (8 - b)), static_cast<uint8_t>(lb << (8 - b))};
                }
    }
    return t;
}
SingleResult RefSingle(const Table& table, const int bits[3], int size, const std::vector<C3>& y, const C3& w,
                       const SurfaceConstants& k) {
    int chosen[3][3] = {};
    double rows[3] = {0, 0, 0};
    for (int r = 0; r < size - 1; ++r) {
        double row = 0;
        for (int c = 0; c < 3; ++c) {
            double x = y[0][c];
            double f = std::floor(k.half - (x * k.target_scale) / w[c]);
            int t = std::isnan(f) || std::fabs(f) > 9e18 ? 0 : static_cast<int32_t>(static_cast<int64_t>(f));
            t = std::clamp(t, 0, 255);
            double err[2];
            int val[2];
            for (int q = 0; q < 2; ++q) {
                int d = q == 0 ? 1 : -1, v = t;
                if (!(table[9 * v + 3 * c + r][0] && !(((x * k.to_byte) / w[c] - v) * d > k.zero))) {
                    v = std::clamp(t + d, 0, 255);
                    while (!table[9 * v + 3 * c + r][0] && v + d >= 0 && v + d <= 255) v += d;
                }
                double s = 0;
                for (const C3& p : y) s = s + (p[c] - k.to_byte * (w[c] * v)) * (p[c] - k.to_byte * (w[c] * v));
                err[q] = s, val[q] = v;
            }
            int pick = err[0] < err[1] ? 0 : err[1] < err[0] ? 1 : err[0] == err[1] ? ((t & 1) ? 0 : 1) : 0;
            row = row + err[pick];
            chosen[c][r] = val[pick];
        }
        rows[r] = row;
    }
    int best = size == 4 ? (!(rows[0] > rows[1]) && !(rows[0] > rows[2]) ? 0 : !(rows[1] > rows[2]) ? 1 : 2)
                         : (!(rows[0] > rows[1]) ? 0 : 1);
    SingleResult out{};
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 2; ++e) out.levels[e][c] = table[9 * chosen[c][best] + 3 * c + best][1 + e] >> (8 - bits[c]);
    out.index = best + 1;
    out.size = best ? best + 2 : size;
    out.error = rows[best];
    return out;
}

class SurfaceSingleColorTest : public SurfaceFixture {
protected:
    const int bits[3] = {5, 6, 5};
    Formula formulas[3] = {{0, 2, 1, 2}, {1, 1, 0, 2}, {1, 2, 1, 3}};
    std::mt19937 rng{65162};
    void SetUp() override {
        SurfaceFixture::SetUp();
        guest::Write16(0x2C2114, 0x067F);
        WriteWords(0x2C1CB0, {5, 6, 5});
        for (uint32_t r = 0; r < 3; ++r)
            WriteWords(0x2C1CC0 + 16 * r, {static_cast<uint32_t>(formulas[r].a), static_cast<uint32_t>(formulas[r].b),
                                            static_cast<uint32_t>(formulas[r].k), static_cast<uint32_t>(formulas[r].d)});
        // Working scales for the target and candidates, distinctive elsewhere.
        k.half = 0.5009765625;
        k.target_scale = -254.875;
        k.to_byte = 255.125;
        k.zero = 0x1p-30;
        WriteDouble(0x263B98, k.half);
        WriteDouble(0x263BA0, k.target_scale);
        WriteDouble(0x263BA8, k.to_byte);
        WriteDouble(0x263B60, k.zero);
        // The table lives in the image's data, which stays from one test to the next: each
        // test starts as the game does, with the table unbuilt.
        WriteGuestU32(0x4859E0, 0);
        for (uint32_t i = 0; i < 6912; ++i) guest::Write8(0x4838C8 + i, 0);
    }
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    SingleResult Run(int size, const std::vector<C3>& y, const C3& w) {
        uint32_t size_at = Ints({size}), levels = AllocData(24), indices = AllocData(72);
        std::vector<double> flat;
        for (const C3& p : y) flat.insert(flat.end(), p.begin(), p.end());
        CallCdecl(surface_dxt_fit_single_color, {size_at, static_cast<uint32_t>(y.size()), Doubles(flat),
                                                 Doubles({w[0], w[1], w[2]}), levels, indices});
        SingleResult out{};
        out.error = PopResult();
        auto l = ReadInts(levels, 6);
        for (int i = 0; i < 6; ++i) out.levels[i / 3][i % 3] = l[i];
        auto idx = ReadInts(indices, y.size());
        for (int32_t v : idx) EXPECT_EQ(v, idx[0]);
        out.index = idx[0];
        out.size = static_cast<int32_t>(guest::Read32(size_at));
        return out;
    }
};

TEST_F(SurfaceSingleColorTest, MatchesTheTableAndSearchOnRandomColours) {
    const Table table = RefTable(bits, formulas);
    std::set<int32_t> seen;
    for (int trial = 0; trial < 800; ++trial) {
        if (trial == 400) {
            // The candidate scale also weighs the candidates' errors: a small one lets
            // rows 1 and 2 win as well.
            k.to_byte = 1.0 / 255.25;
            WriteDouble(0x263BA8, k.to_byte);
        }
        C3 w{Uniform(0.2, 1), Uniform(0.2, 1), Uniform(0.2, 1)};
        C3 base{Uniform(0, 1), Uniform(0, 1), Uniform(0, 1)};
        if (trial % 5 == 0) base[trial % 3] = std::round(base[trial % 3] * 255) / 255;  // on an 8-bit value
        int n = 1 + trial % 16;
        std::vector<C3> y;
        for (int i = 0; i < n; ++i)
            y.push_back({w[0] * (base[0] + Uniform(0, 1e-4)), w[1] * base[1], w[2] * (base[2] - Uniform(0, 1e-4))});
        if (trial % 50 == 7 && n > 1) y[1][trial % 3] = kNaN;   // unordered candidate errors: upward
        int size = trial % 2 ? 3 : 4;
        SingleResult got = Run(size, y, w), want = RefSingle(table, bits, size, y, w, k);
        EXPECT_SAME_DOUBLE(got.error, want.error);
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got.levels[e][c], want.levels[e][c]);
        EXPECT_EQ(got.index, want.index);
        EXPECT_EQ(got.size, want.size);
        seen.insert(got.index);
        if (HasFailure()) return;
        if (trial == 0) {
            // The table is built once: other formulas later change nothing.
            WriteWords(0x2C1CC0, {3, 0, 0, 1});
            EXPECT_EQ(guest::Read32(0x4859E0), 1u);
        }
    }
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3}));  // every row wins somewhere
    // Unordered row errors (a NaN colour) keep the lower row with 4 entries too.
    const C3 w{0.5, 0.75, 0.625};
    const std::vector<C3> y{{0.25, 0.5, 0.375}, {kNaN, 0.5, 0.375}};
    const SingleResult got = Run(4, y, w), want = RefSingle(table, bits, 4, y, w, k);
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(got.index, want.index);
    EXPECT_TRUE(std::isnan(got.error));
}

TEST_F(SurfaceSingleColorTest, EqualCandidateErrorsPickByTheTargetsParity) {
    // Every row's formula gives endpoint 1's expansion: 5-bit channels hold the values 8
    // and 16 but nothing between. A colour of 12 candidate units has its two candidates,
    // 16 and 8, at equal error; the target's parity picks: even rounds down, odd up.
    const Formula same = {0, 2, 1, 2};
    for (uint32_t r = 0; r < 3; ++r) {
        formulas[r] = same;
        WriteWords(0x2C1CC0 + 16 * r, {0, 2, 1, 2});
    }
    guest::Write32(0x4859E0, 0);  // build the table again from these formulas
    for (uint32_t at = 0; at < 256 * 9 * 3; ++at) guest::Write8(0x4838C8 + at, 0);
    const Table table = RefTable(bits, formulas);
    struct Row {
        double scale;  // the candidate scale at 0x263BA8
        int32_t target, red;
    } rows[] = {{1.0 / 256, 12, 1}, {1.0625 / 256, 13, 2}};
    for (const Row& r : rows) {
        k.to_byte = r.scale;
        WriteDouble(0x263BA8, k.to_byte);
        const double x = 12 * r.scale;
        ASSERT_EQ(std::floor(k.half - (x * k.target_scale) / 1.0), r.target);
        const std::vector<C3> y{{x, x, x}};
        const SingleResult got = Run(3, y, {1, 1, 1}), want = RefSingle(table, bits, 3, y, {1, 1, 1}, k);
        EXPECT_EQ(guest::ReadF64(0x483498), guest::ReadF64(0x4834A0));  // the two candidates' errors
        EXPECT_EQ(got.index, 1);  // rows of equal error: row 0
        EXPECT_EQ(got.levels[0][0], r.red) << r.target;
        EXPECT_EQ(got.levels[1][2], r.red) << r.target;
        EXPECT_EQ(got.levels[0][0], want.levels[0][0]);
        EXPECT_SAME_DOUBLE(got.error, want.error);
    }
}
}  // namespace

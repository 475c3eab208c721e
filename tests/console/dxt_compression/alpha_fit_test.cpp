#include <squish.h>

#include <algorithm>
#include <cmath>

#include "dxt_fixture.h"

GUEST_EXTERN(0x186d9c, dxt_fit_alpha_endpoints);
GUEST_EXTERN(0x1875ad, dxt_fit_alpha_block);
GUEST_EXTERN(0x187000, dxt_fit_alpha_endpoints_187000);
GUEST_EXTERN(0x1876fd, dxt_fit_alpha_block_1876fd);

namespace TW_TEST_FILE_ID {
struct AlphaResult {
    int32_t e0, e1;
    std::vector<int32_t> indices;
    double error;
    int passes;
};

// The endpoint fit as written (the first pass counting every value as changed).
AlphaResult ReferenceAlpha(const DxtImageConstants& k, int steps, const std::vector<double>& v) {
    const int n = int(v.size()), q = steps - 1;
    const double nd = n, r = 1 / nd;
    double mn = v[0], mx = v[0], sum = v[0];
    for (int i = 1; i < n; ++i) {
        if (mn > v[i]) mn = v[i];
        if (mx < v[i]) mx = v[i];
        sum = sum + v[i];
    }
    const double mean = sum * r;
    std::vector<double> c(n);
    for (int i = 0; i < n; ++i) c[i] = v[i] - mean;
    double e0 = mn - mean, e1 = mx - mean, Err = 0, ErrDen = 0;
    std::vector<int> idx(n, -1), hist(q + 1);
    int counter = 64, passes = 0;
    bool first = true;
    const double Q = steps - k.one;
    auto solve = [&](double X, double w, double S, double& err, double& errden, double& ne0, double& ne1, bool move) {
        const double m = -w, p = Q - w;
        const double C = move ? ((m * m) * nd) + X : (nd * m) * m + X;
        const double B = move ? ((p * m) * nd) + X : (nd * p) * m + X;
        const double A = move ? ((p * p) * nd) + X : p * (nd * p) + X;
        const double D = A * C;
        const double Den = move ? (((Q * Q) * D) * D) * X : (((Q * Q) * X) * D) * D;
        const double L = (-mean) * X, H = (1 - mean) * X, E0 = S * m, E1 = S * p;
        const double g0 = L - E0, h0 = H - E0, lo = (L - E1) * C, hi = (H - E1) * C;
        const double t = (((g0 + std::fabs(g0)) + (h0 - std::fabs(h0))) * k.half) * B;
        const double u = ((lo + std::fabs(lo - t)) + (hi - std::fabs(hi - t))) * k.half, u2 = u * A;
        const double t2 = B * u;
        const double vv = (((g0 * D) + std::fabs((g0 * D) - t2)) + ((h0 * D) - std::fabs((h0 * D) - t2))) * k.half;
        const double g = vv - u2, h = u2 * m - vv * p;
        err = move ? ((g * g) * X + (h * h) * nd) - (Den * S) * S : ((nd * h) * h + (X * g) * g) - (S * S) * Den;
        errden = move ? Den * X : X * Den;
        ne0 = move ? ((m * S) + vv * (1 / D)) * (1 / X) : ((1 / D) * vv + E0) * (1 / X);
        ne1 = move ? ((p * S) + u2 * (1 / D)) * (1 / X) : ((1 / D) * u2 + E1) * (1 / X);
    };
    for (;;) {
        bool unchanged = !first;
        first = false;
        std::vector<double> th(q);
        const double step = (e1 - e0) / q;
        for (int j = 0; j < q; ++j) th[j] = ((j + k.half) * step) + e0;
        std::fill(hist.begin(), hist.end(), 0);
        for (int i = 0; i < n; ++i) {
            int b = 0;
            while (b < q && !(c[i] < th[b])) ++b;
            ++hist[b];
            unchanged = unchanged && idx[i] == b;
            idx[i] = b;
        }
        int occupied = 0;
        for (int h : hist) occupied += h != 0;
        if (occupied == 1) break;
        double W = 0, WW = 0, S = 0;
        for (int i = 0; i < n; ++i) W = W + idx[i], WW = WW + double(idx[i]) * idx[i], S = S + idx[i] * c[i];
        const double w = W * r, X = WW - (w * w) * nd;
        solve(X, w, S, Err, ErrDen, e0, e1, false);
        ++passes;
        if (counter-- == 0) break;
        if (!unchanged) continue;
        std::vector<int> mint(steps, -1), maxt(steps, -1);
        for (int i = 0; i < n; ++i) {
            const int b = idx[i];
            if (mint[b] == -1) mint[b] = maxt[b] = i;
            else {
                if (c[mint[b]] > c[i]) mint[b] = i;
                if (c[maxt[b]] < c[i]) maxt[b] = i;
            }
        }
        bool moved = false;
        for (int d = 0; d < 2 && !moved; ++d) {
            const double s = d == 0 ? 1.0 : k.down, w2 = r * s + w, Z = ((k.one + X) - (s * w + s * w)) - r;
            for (int b = d; b < d + q && !moved; ++b) {
                if (hist[b] == 0 || (hist[b] == 1 && occupied <= 2)) continue;
                const int t = d == 0 ? maxt[b] : mint[b];
                const double X2 = (b * s + b * s) + Z, S2 = s * c[t] + S;
                double err, errden, n0, n1;
                solve(X2, w2, S2, err, errden, n0, n1, true);
                if (err * ErrDen < Err * errden) e0 = n0, e1 = n1, Err = err, ErrDen = errden, moved = true;
            }
        }
        if (!moved) break;
    }
    AlphaResult out;
    int L[2];
    for (int e = 0; e < 2; ++e) {
        const double f = std::floor((((e == 0 ? e0 : e1) + mean) * k.to_byte) + k.half);
        L[e] = std::clamp(f >= -2147483648.0 && f < 2147483648.0 ? int(f) : INT32_MIN, 0, 255);
    }
    std::vector<int> pal(steps);
    pal[0] = L[0], pal[1] = L[1];
    for (int j = 2; j < steps; ++j) pal[j] = (((j - 1) * L[1] + (steps - 2) / 2) + L[0] * (steps - j)) / q;
    out.e0 = L[0], out.e1 = L[1], out.error = 0, out.passes = passes;
    for (int i = 0; i < n; ++i) {
        const double x = v[i] * k.to_byte;
        int best = 0;
        for (int j = 1; j < steps; ++j)
            if (std::fabs(pal[j] - x) < std::fabs(pal[best] - x)) best = j;
        out.indices.push_back(best);
        const double d = pal[best] - v[i] * k.to_byte;
        out.error = out.error + d * d;
    }
    return out;
}

// The first sort of the values into steps (from the centred minimum and maximum).
std::vector<int32_t> FirstSort(const DxtImageConstants& k, int steps, const std::vector<double>& v) {
    const int n = int(v.size()), q = steps - 1;
    double mn = v[0], mx = v[0], sum = v[0];
    for (int i = 1; i < n; ++i) {
        if (mn > v[i]) mn = v[i];
        if (mx < v[i]) mx = v[i];
        sum = sum + v[i];
    }
    const double mean = sum * (1 / double(n));
    const double e0 = mn - mean, e1 = mx - mean, step = (e1 - e0) / q;
    std::vector<int32_t> idx;
    for (int i = 0; i < n; ++i) {
        const double c = v[i] - mean;
        int b = 0;
        while (b < q && !(c < ((b + k.half) * step) + e0)) ++b;
        idx.push_back(b);
    }
    return idx;
}

class AlphaFitTest : public DxtFixture {
protected:
    AlphaResult Endpoints(int steps, const std::vector<double>& v, uint32_t index_fill = 0) {
        const uint32_t values = DataDoubles(v), endpoints = AllocData(8), indices = AllocData(64);
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(indices + 4 * i, index_fill);
        AlphaResult r;
        r.error = CallForSt0(guest::dxt_fit_alpha_endpoints, {uint32_t(steps), uint32_t(v.size()), values, endpoints, indices});
        r.e0 = int32_t(ReadGuestU32(endpoints));
        r.e1 = int32_t(ReadGuestU32(endpoints + 4));
        r.indices = ReadInts(indices, v.size());
        return r;
    }
    std::vector<double> RandomAlphas(int n) {
        std::vector<double> v;
        const int style = RandomInt(0, 2);
        for (int i = 0; i < n; ++i)
            v.push_back(style == 0 ? Uniform() : style == 1 ? RandomInt(0, 255) / 255.0 : RandomInt(0, 3) / 3.0);
        return v;
    }
    // A DxtAlphaFit record: fit, then the block packed as the texture compressor packs it.
    struct Block {
        std::vector<float> alpha;
        bool exact_zero = false, exact_one = false, no_false_zero = false;
    };
    uint32_t Record(const Block& b) {
        const uint32_t fit = AllocData(156);
        WriteGuestU32(fit, uint32_t(b.alpha.size()));
        for (size_t i = 0; i < b.alpha.size(); ++i) WriteFloat(fit + 4 + 4 * uint32_t(i), b.alpha[i]);
        WriteGuestU32(fit + 68, b.exact_zero);
        WriteGuestU32(fit + 72, b.exact_one);
        WriteGuestU32(fit + 76, b.no_false_zero);
        return fit;
    }
    uint32_t Fit(const Block& b) {
        const uint32_t fit = Record(b);
        CallStdcall(guest::dxt_fit_alpha_block, {fit});
        return fit;
    }
    // The 8 DXT5 alpha bytes from the fit's output, endpoints ordered for the mode.
    std::array<uint8_t, 8> Pack(uint32_t fit, size_t n) {
        const int size = int32_t(ReadGuestU32(fit + 80));
        int a0 = int32_t(ReadGuestU32(fit + 84)), a1 = int32_t(ReadGuestU32(fit + 88));
        std::vector<int> idx = ReadInts(fit + 92, n);
        const bool want_greater = size == 8;
        if ((want_greater && a0 < a1) || (!want_greater && a0 > a1)) {
            std::swap(a0, a1);
            for (int& i : idx) {
                if (i < 2) i = 1 - i;
                else if (size == 8) i = 9 - i;
                else if (i < 6) i = 7 - i;
            }
        }
        if (want_greater && a0 == a1)
            for (int& i : idx) i = 0;
        std::array<uint8_t, 8> out{uint8_t(a0), uint8_t(a1)};
        uint64_t bits = 0;
        for (size_t i = 0; i < n; ++i) bits |= uint64_t(idx[i] & 7) << (3 * i);
        for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
        return out;
    }
    // Decoded alphas of the packed block (DXT5, with an opaque white colour half).
    std::vector<int> Decode(const std::array<uint8_t, 8>& alpha) {
        uint8_t block[16] = {};
        std::copy(alpha.begin(), alpha.end(), block);
        uint8_t rgba[64];
        squish::Decompress(rgba, block, squish::kDxt5);
        std::vector<int> out;
        for (int i = 0; i < 16; ++i) out.push_back(rgba[4 * i + 3]);
        return out;
    }
    // libsquish's own alpha error on the same block.
    double SquishError(const std::vector<float>& alpha) {
        uint8_t rgba[64] = {}, block[16], back[64];
        for (size_t i = 0; i < 16; ++i) rgba[4 * i + 3] = uint8_t(std::lround(alpha[i % alpha.size()] * 255));
        squish::Compress(rgba, block, squish::kDxt5);
        squish::Decompress(back, block, squish::kDxt5);
        double e = 0;
        for (size_t i = 0; i < alpha.size(); ++i) e += std::pow(back[4 * i + 3] - alpha[i] * 255.0, 2);
        return e;
    }
};

TEST_F(AlphaFitTest, EndpointFitMatchesTheFormulasOnRandomValues) {
    DxtImageConstants k;
    k.one = 1.0625;
    k.half = 0.4375;
    k.down = -0.9375;
    k.to_byte = 254.5;
    WriteConstants(k);
    for (int t = 0; t < 3000; ++t) {
        const int steps = RandomInt(0, 1) ? 8 : 6;
        const auto v = RandomAlphas(RandomInt(1, 16));
        const AlphaResult want = ReferenceAlpha(constants, steps, v);
        const AlphaResult got = Endpoints(steps, v, 0xEEEEEEEE);
        ASSERT_TRUE(Same(got.error, want.error)) << t << " " << got.error << " vs " << want.error;
        ASSERT_EQ(got.e0, want.e0) << t;
        ASSERT_EQ(got.e1, want.e1) << t;
        ASSERT_EQ(got.indices, want.indices) << t;
    }
}

TEST_F(AlphaFitTest, EndpointFitEdgeCases) {
    // No values: the constant, nothing written.
    DxtImageConstants k;
    k.zero = 0.171875;
    WriteConstants(k);
    const uint32_t endpoints = AllocData(8);
    WriteGuestU32(endpoints, 0x1234);
    EXPECT_EQ(CallForSt0(guest::dxt_fit_alpha_endpoints, {8, 0, AllocData(8), endpoints, AllocData(64)}), 0.171875);
    EXPECT_EQ(ReadGuestU32(endpoints), 0x1234u);
    WriteConstants(DxtImageConstants{});

    // All values equal: one step occupied, both endpoints from the mean.
    AlphaResult r = Endpoints(8, {0.4, 0.4, 0.4});
    EXPECT_EQ(r.e0, 102);
    EXPECT_EQ(r.e1, 102);
    EXPECT_EQ(r.indices, (std::vector<int32_t>{0, 0, 0}));

    // Two values: the ends of the palette, no error.
    r = Endpoints(6, {0.2, 0.8, 0.2, 0.8});
    EXPECT_EQ(std::min(r.e0, r.e1), 51);
    EXPECT_EQ(std::max(r.e0, r.e1), 204);
    EXPECT_EQ(r.error, 0.0);

    // Two distinct values, one of them alone: a step holding one value is not emptied
    // while only two steps are occupied.
    for (const auto& two : std::vector<std::vector<double>>{{0.2, 0.2, 0.2, 0.8}, {0.9, 0.1, 0.1, 0.1, 0.1}, {0.3, 0.7}}) {
        for (int steps : {6, 8}) {
            const AlphaResult want = ReferenceAlpha(constants, steps, two), got = Endpoints(steps, two);
            EXPECT_TRUE(Same(got.error, want.error));
            EXPECT_EQ(got.indices, want.indices);
            EXPECT_EQ(got.e0, want.e0);
            EXPECT_EQ(got.e1, want.e1);
        }
    }

    // A move whose error ties the fit's is turned down; a lone value in one of two
    // occupied steps is not moved.
    for (const auto& tie : std::vector<std::vector<double>>{{7 / 14.0, 9 / 14.0, 6 / 14.0, 4 / 14.0, 11 / 14.0, 9 / 14.0, 3 / 14.0},
                                                           {0.0, 0.5, 0.0}}) {
        const AlphaResult want = ReferenceAlpha(constants, 8, tie), got = Endpoints(8, tie);
        EXPECT_TRUE(Same(got.error, want.error));
        EXPECT_EQ(got.indices, want.indices);
        EXPECT_EQ(got.e0, want.e0);
        EXPECT_EQ(got.e1, want.e1);
    }

    // The first sort counts every value as changed, even when the caller's array already
    // holds that very assignment: no boundary move follows the first fit.
    std::vector<double> held;
    for (int level : {5, 146, 160, 58, 226, 189, 244, 129, 70, 14, 120, 117}) held.push_back(level / 255.0);
    {
        const auto first = FirstSort(constants, 8, held);
        const uint32_t values = DataDoubles(held), endpoints = AllocData(8), indices = AllocData(64);
        for (size_t i = 0; i < first.size(); ++i) WriteGuestU32(indices + 4 * uint32_t(i), uint32_t(first[i]));
        const AlphaResult want = ReferenceAlpha(constants, 8, held);
        EXPECT_TRUE(Same(CallForSt0(guest::dxt_fit_alpha_endpoints, {8, uint32_t(held.size()), values, endpoints, indices}),
                         want.error));
        EXPECT_EQ(ReadInts(indices, held.size()), want.indices);
        EXPECT_TRUE(Same(guest::ReadF64(0x480FB0), want.error));  // the error is also left in the work area
    }

    // The result does not depend on what the index array held before.
    const std::vector<double> v = {0.1, 0.15, 0.5, 0.52, 0.9, 0.3};
    const AlphaResult a = Endpoints(8, v, 0), b = Endpoints(8, v, 3), c = Endpoints(8, v, 0xFFFFFFFF);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.indices, c.indices);
    EXPECT_EQ(a.e0, c.e0);
    EXPECT_TRUE(Same(a.error, b.error));
}

TEST_F(AlphaFitTest, EndpointFitStopsAfter65Passes) {
    // Inputs whose assignment keeps changing: the fit stops after its 65th pass.
    const std::vector<std::vector<double>> inputs = {
        {0.50980392156862742, 0.45098039215686275, 0.066666666666666666, 0.54117647058823526, 0.98039215686274506},
        {0.30588235294117649, 0.70980392156862748, 0.50196078431372548, 0.19607843137254902, 0.79607843137254897},
    };
    for (const auto& v : inputs) {
        const AlphaResult want = ReferenceAlpha(constants, 8, v);
        EXPECT_EQ(want.passes, 65);
        const AlphaResult got = Endpoints(8, v);
        EXPECT_TRUE(Same(got.error, want.error));
        EXPECT_EQ(got.e0, want.e0);
        EXPECT_EQ(got.e1, want.e1);
        EXPECT_EQ(got.indices, want.indices);
    }
}

TEST_F(AlphaFitTest, LoopHeadEntryContinuesFromTheWorkAreas) {
    // Entered at the loop head with the frame {passes left 64, first pass 1} and the work
    // areas as the statistics leave them: the same fit as the whole routine.
    for (int t = 0; t < 50; ++t) {
        const auto v = RandomAlphas(RandomInt(2, 16));
        const AlphaResult want = Endpoints(8, v);
        double sum = v[0];
        for (size_t i = 1; i < v.size(); ++i) sum = sum + v[i];
        const double mean = sum * (1 / double(v.size()));
        for (int i = 0; i < 3 * 16; ++i) WriteDouble(0x480FB0 + 8 * i, -77.0);  // nothing stale is read
        WriteDouble(0x4810A8, mean);
        for (size_t i = 0; i < v.size(); ++i) WriteDouble(0x481028 + 8 * uint32_t(i), v[i] - mean);
        WriteDouble(0x4810B0, *std::min_element(v.begin(), v.end()) - mean);
        WriteDouble(0x4810B8, *std::max_element(v.begin(), v.end()) - mean);
        const uint32_t values = DataDoubles(v), endpoints = AllocData(8), indices = AllocData(64);
        PrepareCall({8, uint32_t(v.size()), values, endpoints, indices});
        ctx.esp -= 8;
        WriteGuestU32(ctx.esp, 64);
        WriteGuestU32(ctx.esp + 4, 1);
        ctx.eax = ctx.ecx = ctx.edx = 0xDEADBEEF;
        const uint32_t top = ctx.top;
        guest::dxt_fit_alpha_endpoints_187000(&ctx);
        ASSERT_EQ(ctx.esp, kStackTop);
        ASSERT_EQ(ctx.top, (top - 1) & 7);
        ASSERT_TRUE(Same(guest::FpuPop(&ctx), want.error));
        ASSERT_EQ(ReadInts(indices, v.size()), want.indices);
        ASSERT_EQ(int32_t(ReadGuestU32(endpoints)), want.e0);
        ASSERT_EQ(int32_t(ReadGuestU32(endpoints + 4)), want.e1);
    }
}

TEST_F(AlphaFitTest, WholeBlocksDecodeWithinLibsquishError) {
    for (int t = 0; t < 300; ++t) {
        Block b;
        const int n = RandomInt(1, 16);
        const int style = t % 4;
        for (int i = 0; i < n; ++i) {
            float a = style == 0 ? float(Uniform()) : style == 1 ? float(i) / 15.0f
                                : style == 2 ? float(RandomInt(0, 1)) : (RandomInt(0, 2) == 0 ? 0.0f : float(Uniform()));
            b.alpha.push_back(a);
        }
        b.exact_zero = RandomInt(0, 1);
        b.exact_one = RandomInt(0, 1);
        b.no_false_zero = RandomInt(0, 1);
        const uint32_t fit = Fit(b);
        const auto decoded = Decode(Pack(fit, b.alpha.size()));
        double error = 0;
        for (int i = 0; i < n; ++i) {
            const double want = b.alpha[i] * 255.0;
            error += (decoded[i] - want) * (decoded[i] - want);
            if (b.exact_zero && b.alpha[i] == 0.0f) EXPECT_EQ(decoded[i], 0) << t;
            if (b.exact_one && b.alpha[i] == 1.0f) EXPECT_EQ(decoded[i], 255) << t;
            if (b.no_false_zero && b.alpha[i] != 0.0f) EXPECT_NE(decoded[i], 0) << t;
        }
        if (!b.exact_zero && !b.exact_one && !b.no_false_zero)
            EXPECT_LE(error, SquishError(b.alpha) * 1.25 + 4.0 * n) << t;
        // The same block fitted twice gives the same output.
        const uint32_t again = Fit(b);
        EXPECT_EQ(ReadInts(again + 80, 3 + n), ReadInts(fit + 80, 3 + n));
        if (HasFailure()) break;
    }
}

TEST_F(AlphaFitTest, ModeLoopEntryFitsTheModesOfTheFrame) {
    // Entered at the mode loop with the lists left by a whole fit and a frame of its own:
    // only the modes the frame enables are fitted, under the frame's rules.
    const Block b{{0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.0f, 0.7f}, false, false, false};
    const uint32_t whole = Fit(b);
    const uint32_t fit = Record(b);
    // Mode counts 7, 7, 5, 5, 3; only mode 0 (8 levels, all values) enabled.
    const uint32_t counts[5] = {7, 7, 5, 5, 3};
    PrepareCall({fit});
    ctx.esp -= 408;
    for (uint32_t m = 0; m < 5; ++m) {
        WriteGuestU32(ctx.esp + 80 * m, counts[m]);
        WriteGuestU32(ctx.esp + 80 * m + 4, m == 0);
    }
    WriteGuestU32(ctx.esp + 400, 0);
    WriteGuestU32(ctx.esp + 404, 0);
    ctx.eax = ctx.ecx = ctx.edx = 0xDEADBEEF;
    guest::dxt_fit_alpha_block_1876fd(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(fit + 80), 8u);
    // The whole fit chose a 6-level mode for the same block.
    EXPECT_EQ(ReadGuestU32(whole + 80), 6u);
    const auto decoded = Decode(Pack(fit, 7));
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(decoded[i], b.alpha[i] * 255, 32) << i;
}

TEST_F(AlphaFitTest, ModesAndRules) {
    // Alphas 0 and 1 with both rules: mode 4 wins, alpha 0 takes index 6, alpha 1 index 7.
    Block mix{{0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.0f}, true, true, false};
    uint32_t fit = Fit(mix);
    EXPECT_EQ(ReadGuestU32(fit + 80), 6u);
    const auto idx = ReadInts(fit + 92, 6);
    EXPECT_EQ(idx[0], 6);
    EXPECT_EQ(idx[1], 7);
    EXPECT_EQ(idx[5], 6);
    EXPECT_EQ(idx[4], 7);

    // All alphas 0 with the exact-zero rule: an endpoint of 0, every texel decodes to 0.
    fit = Fit({{0.0f, 0.0f, 0.0f, 0.0f}, true, false, false});
    const auto decoded = Decode(Pack(fit, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decoded[i], 0);

    // Every alpha 0 or 1: mode 4 fits an empty list (the constant as its error); mode 0
    // fits the block exactly at equal error and wins as the lower mode.
    fit = Fit({{0.0f, 1.0f, 1.0f, 0.0f}, true, true, false});
    EXPECT_EQ(guest::ReadF64(0x4810D0 + 32), 0.0);
    const auto d01 = Decode(Pack(fit, 4));
    EXPECT_EQ(d01[0], 0);
    EXPECT_EQ(d01[1], 255);

    // Equal errors: the lower mode. One value: modes 0 and 1 fit it exactly; mode 0 wins.
    fit = Fit({{0.6f}, false, false, false});
    EXPECT_EQ(ReadGuestU32(fit + 80), 8u);
    EXPECT_EQ(guest::ReadF64(0x4810D0), guest::ReadF64(0x4810D8));

    // No false zero with both endpoints at 0: endpoint 0 is the one raised.
    fit = Fit({{0.001f, 0.001f}, false, false, true});
    EXPECT_EQ(ReadGuestU32(fit + 84), 1u);
    EXPECT_EQ(ReadGuestU32(fit + 88), 0u);

    // No false zero: a small alpha whose endpoint rounds to 0 is raised to level 1.
    fit = Fit({{0.001f, 0.001f, 0.9f}, false, false, true});
    const auto d2 = Decode(Pack(fit, 3));
    EXPECT_EQ(d2[0], 1);
    EXPECT_EQ(d2[1], 1);
}
}  // namespace TW_TEST_FILE_ID

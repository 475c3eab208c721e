// The first radix-4 pass bit for bit against its steps written out here, the backward pass
// against the forward one on conjugated input, and what the starting cosine may change.
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kForward = 0x212C00, kBackward = 0x213460, kStart = 0x22F1D4;

// The volatile store forces a real conversion to single precision, so the compiler cannot keep the
// wider value.
double Fv(double v) {
    volatile float f = float(v);
    return f;
}

// The pass on host floats: groups in the routine's order with its weights and conversions.
std::vector<float> Model(std::vector<float> a, const std::vector<float>& t, float start) {
    // Both are offsets in floats: 64 floats give q = 8 and m = 16, so a group at p takes its four
    // points from p, p + 16, p + 32 and p + 48.
    const int q = int(a.size()) >> 3, m = 2 * q;
    // One radix-4 butterfly. With inner set, three of the sums are rounded as well; form picks the
    // factors for the last two quarters: 0 none, 1 the eighth turn built from t[1], 2 the weights
    // passed in.
    auto group = [&](int p, bool inner, int form, double wr, double wi, double vr, double vi) {
        double r[4], i[4];
        for (int k = 0; k < 4; ++k) r[k] = a[p + k * m], i[k] = a[p + k * m + 1];
        double s02r = r[0] + r[2], s02i = i[0] + i[2], s13r = r[1] + r[3], s13i = Fv(i[1] + i[3]);
        const double d02r = Fv(r[0] - r[2]), d02i = Fv(i[0] - i[2]), d13r = Fv(r[1] - r[3]), d13i = Fv(i[1] - i[3]);
        if (inner) s02r = Fv(s02r), s02i = Fv(s02i), s13r = Fv(s13r);
        a[p] = float(s02r + s13r), a[p + 1] = float(s02i + s13i);
        a[p + m] = float(s02r - s13r), a[p + m + 1] = float(s02i - s13i);
        // x is d02 + i*d13 and y is d02 - i*d13; they feed the third and fourth quarters.
        const double xr = d02r - d13i, xi = d02i + d13r, yr = d02r + d13i, yi = d02i - d13r;
        const double h = t[1];
        float* o = &a[p + 2 * m];
        float* o3 = &a[p + 3 * m];
        if (form == 0) o[0] = float(xr), o[1] = float(xi), o3[0] = float(yr), o3[1] = float(yi);
        if (form == 1)
            o[0] = float(h * (xr - xi)), o[1] = float(h * (xi + xr)), o3[0] = float(-h * (yr + yi)),
            o3[1] = float(-h * (yi - yr));
        // The third quarter is multiplied by wr + i*wi but the fourth by the conjugate, vr - i*vi.
        // That is why vi is carried with its sign flipped from the table.
        if (form == 2)
            o[0] = float(wr * xr - wi * xi), o[1] = float(wr * xi + wi * xr), o3[0] = float(vr * yr + vi * yi),
            o3[1] = float(vr * yi - vi * yr);
    };
    const double h = t[1], gw = t[2], gv = t[3];
    // The weights of index 0, from which the first interpolation starts. Only the cosine comes
    // from guest memory.
    double cw = start, sw = 0, cv = 1, sv = 0;
    group(0, false, 0, 0, 0, 0, 0);
    // Each round handles two indices and their mirrors. At n = 64 the single round k = 4 covers
    // groups 2, 4, 14 and 12; the groups at 0, 6, 8 and 10 complete the quarter of 16 floats.
    for (int k = 4; k < q; k += 4) {
        const int j = k - 2;
        // The weights at j are scaled sums of the table entries on either side, so they must be
        // formed before cw, sw, cv and sv move on to the current entry.
        const double wr = Fv(gw * (t[k] + cw)), wi = Fv(gw * (t[k + 1] + sw));
        const double vr = Fv(gv * (t[k + 2] + cv)), vi = Fv(gv * (sv - t[k + 3]));
        cw = t[k], sw = t[k + 1], cv = t[k + 2], sv = -t[k + 3];
        group(j, false, 2, wr, wi, vr, vi);
        group(j + 2, true, 2, cw, sw, cv, sv);
        // The mirror of an index uses the same weights with real and imaginary parts exchanged.
        group(m - j, false, 2, wi, wr, vi, vr);
        group(m - j - 2, true, 2, sw, cw, sv, cv);
    }
    // The last interpolation lies between the final table entry and the eighth turn. Here ur and
    // ui stay in double while zr and zi are rounded, unlike the weights in the loop.
    const double ur = gw * (h + cw), ui = gw * (h + sw), zr = Fv(gv * (cv - h)), zi = Fv(gv * (sv - h));
    group(q - 2, false, 2, ur, ui, zr, zi);
    group(q, false, 1, 0, 0, 0, 0);
    group(q + 2, false, 2, ui, ur, zi, zr);
    return a;
}

struct FirstPassTest : GuestFixture {
    uint32_t x = 0, table = 0;
    std::mt19937 rng{3};
    void SetUp() override {
        GuestFixture::SetUp();
        x = AllocData(4 * 4096);
        table = AllocData(4 * 600);
        WriteFloat(kStart, 0.9137f);
    }
    std::vector<float> Random(size_t n, float lo, float hi) {
        std::uniform_real_distribution<float> d(lo, hi);
        std::vector<float> v(n);
        for (auto& f : v) f = d(rng);
        return v;
    }
    std::vector<float> Run(uint32_t pass, const std::vector<float>& a, const std::vector<float>& t) {
        for (size_t i = 0; i < a.size(); ++i) WriteFloat(x + 4 * uint32_t(i), a[i]);
        for (size_t i = 0; i < t.size(); ++i) WriteFloat(table + 4 * uint32_t(i), t[i]);
        PrepareCall({table});
        // edx starts with a filler so that the check below proves the routine sets it. For 64
        // floats the expected leftovers are ecx = 8 and edx = 24.
        ctx.eax = x, ctx.ecx = uint32_t(a.size()), ctx.edx = 0x0D0D0D0D;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(pass)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top);
        EXPECT_EQ(ctx.eax, x);
        EXPECT_EQ(ctx.ecx, uint32_t(a.size() >> 3));
        EXPECT_EQ(ctx.edx, uint32_t(3 * (a.size() >> 3)));
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        std::vector<float> out(a.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t w = ReadGuestU32(x + 4 * uint32_t(i));
            std::memcpy(&out[i], &w, 4);
        }
        return out;
    }
};

TEST_F(FirstPassTest, ForwardMatchesItsStepsAndBackwardReadsConjugates) {
    for (size_t n : {64u, 256u, 2048u}) {
        SCOPED_TRACE(n);
        for (int round = 0; round < 20; ++round) {
            const auto a = Random(n, -50.0f, 50.0f);
            // n / 8 entries are enough: the last round has k = q - 4 and reads up to t[q - 1].
            const auto t = Random(n / 8, -1.0f, 1.0f);
            const auto expect = Model(a, t, 0.9137f);
            ASSERT_EQ(Run(kForward, a, t), expect);
            auto conj = a;
            // Negates the imaginary parts. The result is compared with the unconjugated
            // expectation, so the backward pass conjugates what it reads and not what it writes.
            for (size_t i = 1; i < n; i += 2) conj[i] = -conj[i];
            ASSERT_EQ(Run(kBackward, conj, t), expect);
        }
    }
}

// The start value enters only wr of round k = 4. That weight is the real part at group 2 and,
// exchanged, the imaginary part at group 14, so two complex outputs depend on it.
TEST_F(FirstPassTest, StartingCosineReachesOnlyTheFirstInterpolatedWeightsRealPart) {
    const auto a = Random(64, -50.0f, 50.0f);
    auto t = Random(8, -1.0f, 1.0f);
    const auto base = Run(kForward, a, t);
    WriteFloat(kStart, -0.377f);
    const auto moved = Run(kForward, a, t);
    for (int i = 0; i < 64; ++i) {
        const bool may_change = i == 34 || i == 35 || i == 46 || i == 47;  // groups 2 and 14, third quarter (2m = 32)
        if (!may_change) EXPECT_EQ(base[i], moved[i]) << i;
    }
    EXPECT_NE(base[34], moved[34]);
    t.push_back(1234.0f);  // beyond t[q-1], and t[0], change nothing
    t[0] = -999.0f;
    // The comparison is with moved, not base, because kStart still holds -0.377.
    EXPECT_EQ(Run(kForward, a, t), moved);
}

}  // namespace

// Audio-track transform: the first radix-4 pass over a whole array, forward and backward
// (the backward pass reads every imaginary part negated). The weights of every second group
// come from the twiddle sub-table, those in between are interpolated from two quadruples.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kStartCosine = 0x22F1D4;  // cw's starting value (float)
constexpr uint32_t kFrame = 132 - 4;         // the four saved registers, temporaries, loop state

// Through a volatile float so that the optimiser keeps every rounding the guest makes.
double F(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}

struct Weight {
    double re, im;
};
enum class Form { kWeighted, kUnweighted, kEighth };

// One group at float position p: P0..P3 at p, p+m, p+2m, p+3m. An inner group holds all
// eight sums and differences as floats, an outer one all but S02 and S13.re.
void Group(uint32_t a, uint32_t p, uint32_t m, bool inner, bool conj, Form form, Weight w, Weight v, double h) {
    double re[4], im[4];
    for (uint32_t k = 0; k < 4; ++k) {
        re[k] = ReadF32(a + 4 * (p + k * m));
        im[k] = ReadF32(a + 4 * (p + k * m + 1));
        if (conj) im[k] = -im[k];
    }
    double s02r = re[0] + re[2], s02i = im[0] + im[2], d02r = re[0] - re[2], d02i = im[0] - im[2];
    double s13r = re[1] + re[3], s13i = im[1] + im[3], d13r = re[1] - re[3], d13i = im[1] - im[3];
    // tree-check f32-rounding-unstored: the float temporaries S13.im, D02.re, D02.im, D13.re and D13.im, converted with f
    s13i = F(s13i), d02r = F(d02r), d02i = F(d02i), d13r = F(d13r), d13i = F(d13i);
    // tree-check f32-rounding-unstored: in an inner group all eight components are float temporaries, converted with f
    if (inner) s02r = F(s02r), s02i = F(s02i), s13r = F(s13r);
    WriteF32(a + 4 * p, static_cast<float>(s02r + s13r));
    WriteF32(a + 4 * (p + 1), static_cast<float>(s02i + s13i));
    WriteF32(a + 4 * (p + m), static_cast<float>(s02r - s13r));
    WriteF32(a + 4 * (p + m + 1), static_cast<float>(s02i - s13i));
    const double xr = d02r - d13i, xi = d02i + d13r, yr = d02r + d13i, yi = d02i - d13r;
    double out[4];
    if (form == Form::kUnweighted) {
        out[0] = xr, out[1] = xi, out[2] = yr, out[3] = yi;
    } else if (form == Form::kEighth) {
        out[0] = h * (xr - xi), out[1] = h * (xi + xr), out[2] = -h * (yr + yi), out[3] = -h * (yi - yr);
    } else {
        out[0] = w.re * xr - w.im * xi, out[1] = w.re * xi + w.im * xr;
        out[2] = v.re * yr + v.im * yi, out[3] = v.re * yi - v.im * yr;
    }
    for (uint32_t k = 0; k < 4; ++k) WriteF32(a + 4 * (p + 2 * m + (k & 2 ? m : 0) + (k & 1)), static_cast<float>(out[k]));
}

Weight Swapped(Weight w) { return {w.im, w.re}; }

// eax = the array, ecx = n, [esp+4] = the sub-table; returns eax kept, ecx = q, edx = 3q.
void FirstPass(GuestContext* ctx, bool conj) {
    const uint32_t t = Arg(ctx, 0), a = ctx->eax;
    const uint32_t q = Sar<uint32_t>(ctx->ecx, 3), m = 2 * q;
    ctx->esp -= kFrame;
    const double h = ReadF32(t + 4), gw = ReadF32(t + 8), gv = ReadF32(t + 12);
    Weight c = {ReadF32(kStartCosine), 0.0}, s = {1.0, 0.0};  // (cw, sw) and (cv, sv)
    Group(a, 0, m, false, conj, Form::kUnweighted, {}, {}, h);
    if (S32(q - 4) > 0) {
        const uint32_t iterations = ((q - 5) >> 2) + 1;
        for (uint32_t i = 1; i <= iterations; ++i) {
            const uint32_t k = 4 * i, j = 4 * i - 2;
            const double tk0 = ReadF32(t + 4 * k), tk1 = ReadF32(t + 4 * k + 4), tk2 = ReadF32(t + 4 * k + 8),
                         tk3 = ReadF32(t + 4 * k + 12);
            // tree-check f32-rounding-unstored: W = (f(gw·(t[k] + cw)), f(gw·(t[k+1] + sw)))
            const Weight w = {F(gw * (tk0 + c.re)), F(gw * (tk1 + c.im))};
            // tree-check f32-rounding-unstored: V = (f(gv·(t[k+2] + cv)), f(gv·(sv − t[k+3])))
            const Weight v = {F(gv * (tk2 + s.re)), F(gv * (s.im - tk3))};
            c = {tk0, tk1};
            s = {tk2, -tk3};
            Group(a, j, m, false, conj, Form::kWeighted, w, v, h);
            Group(a, j + 2, m, true, conj, Form::kWeighted, c, s, h);
            Group(a, m - j, m, false, conj, Form::kWeighted, Swapped(w), Swapped(v), h);
            Group(a, m - j - 2, m, true, conj, Form::kWeighted, Swapped(c), Swapped(s), h);
            YieldCheck(ctx);
        }
    }
    const Weight u = {gw * (h + c.re), gw * (h + c.im)};
    // tree-check f32-rounding-unstored: Z = (f(gv·(cv − h)), f(gv·(sv − h)))
    const Weight z = {F(gv * (s.re - h)), F(gv * (s.im - h))};
    Group(a, q - 2, m, false, conj, Form::kWeighted, u, z, h);
    Group(a, q, m, false, conj, Form::kEighth, {}, {}, h);
    Group(a, q + 2, m, false, conj, Form::kWeighted, Swapped(u), Swapped(z), h);
    ctx->esp += kFrame;
    ctx->ecx = q;
    ctx->edx = 3 * q;
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x212C00, fft_first_pass_forward) { FirstPass(ctx, false); }
GUEST_FUNCTION(0x213460, fft_first_pass_backward) { FirstPass(ctx, true); }

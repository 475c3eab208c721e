// Audio-track transform: the straight-line kernels for blocks of 8 and 16 complex values,
// plain and rotated by half a bin. Results are left in bit-reversed order.
//
// Sums, differences and products are formed in double precision, as on the x87; the values
// that the guest keeps in single-precision frame temporaries are rounded where they are
// formed (the Round* masks below), and that choice fixes the last bits of the results.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
struct Cx {
    double re, im;
};
// Through a volatile float: the optimiser otherwise folds the rounding of a difference of two
// floats away in the vectorised loops, and the last bits of the results depend on it.
double Fl(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}
// tree-check f32-rounding-unstored: the kernels' single-precision temporaries, held in single precision
Cx Fl(Cx z, bool re = true, bool im = true) { return {re ? Fl(z.re) : z.re, im ? Fl(z.im) : z.im}; }
Cx Add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx Sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
Cx AddI(Cx a, Cx b) { return {a.re - b.im, a.im + b.re}; }  // a + i·b
Cx SubI(Cx a, Cx b) { return {a.re + b.im, a.im - b.re}; }  // a - i·b
Cx Turn(Cx z, double u, double v) { return {u * z.re - v * z.im, v * z.re + u * z.im}; }

// Which parts of a step's inner values are held as floats: bit 0 the real part, bit 1 the imaginary.
constexpr int kRe = 1, kIm = 2, kBoth = 3;
Cx Hold(Cx z, int parts) { return Fl(z, parts & kRe, parts & kIm); }

struct F4Round {
    int e0, e1, o0, o1;
};
struct O4Round {
    int g0, h0, h1, rg1, irh1;
};
struct F8Round {
    int s, d3;  // s0..s3 and d0..d2 take `s`; d3 takes d3
    F4Round f4;
    O4Round o4;
};
struct O8Round {
    int g0, h0, turned, h3;  // `turned`: G1, G2, G3, H1, H2
    F4Round fg, fh;
};

void F4(const Cx z[4], Cx u[4], const F4Round& r) {
    const Cx e0 = Hold(Add(z[0], z[2]), r.e0), e1 = Hold(Add(z[1], z[3]), r.e1);
    const Cx o0 = Hold(Sub(z[0], z[2]), r.o0), o1 = Hold(Sub(z[1], z[3]), r.o1);
    u[0] = Add(e0, e1);
    u[1] = Sub(e0, e1);
    u[2] = AddI(o0, o1);
    u[3] = SubI(o0, o1);
}

Cx R(Cx z, double c) { return {c * (z.re - z.im), c * (z.re + z.im)}; }
Cx IR(Cx z, double c) { return {-(c * (z.re + z.im)), c * (z.re - z.im)}; }

void O4(const Cx z[4], Cx u[4], double c, const O4Round& r) {
    const Cx g0 = Hold(AddI(z[0], z[2]), r.g0), g1 = AddI(z[1], z[3]);
    const Cx h0 = Hold(SubI(z[0], z[2]), r.h0), h1 = Hold(SubI(z[1], z[3]), r.h1);
    const Cx rg1 = Hold(R(g1, c), r.rg1), irh1 = Hold(IR(h1, c), r.irh1);
    u[0] = Add(g0, rg1);
    u[1] = Sub(g0, rg1);
    u[2] = Add(h0, irh1);
    u[3] = Sub(h0, irh1);
}

void F8(const Cx z[8], Cx u[8], double c, const F8Round& r) {
    Cx s[4], d[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = Hold(Add(z[k], z[k + 4]), r.s);
        d[k] = Hold(Sub(z[k], z[k + 4]), k == 3 ? r.d3 : r.s);
    }
    F4(s, u, r.f4);
    O4(d, u + 4, c, r.o4);
}

void O8(const Cx z[8], Cx u[8], double c, double cs, double sn, const O8Round& r) {
    Cx g[4], h[4];
    for (int k = 0; k < 4; ++k) {
        g[k] = AddI(z[k], z[k + 4]);
        h[k] = SubI(z[k], z[k + 4]);
    }
    const Cx gs[4] = {Hold(g[0], r.g0), Hold(Turn(g[1], cs, sn), r.turned), Hold(R(g[2], c), r.turned),
                      Hold(Turn(g[3], sn, cs), r.turned)};
    const Cx hs[4] = {Hold(h[0], r.h0), Hold(Turn(h[1], sn, cs), r.turned), Hold(IR(h[2], c), r.turned),
                      Hold(Turn(h[3], -cs, -sn), r.h3)};
    F4(gs, u, r.fg);
    F4(hs, u + 4, r.fh);
}

void Load(uint32_t block, Cx* x, int n) {
    for (int k = 0; k < n; ++k) x[k] = {ReadF32(block + 8 * k), ReadF32(block + 8 * k + 4)};
}
void Store(uint32_t block, const Cx* y, int first, int count) {
    for (int j = first; j < first + count; ++j) {
        WriteF32(block + 8 * j, static_cast<float>(y[j].re));
        WriteF32(block + 8 * j + 4, static_cast<float>(y[j].im));
    }
}

void Enter(GuestContext* ctx, uint32_t frame) { ctx->esp -= frame; }
void Leave(GuestContext* ctx, uint32_t frame) {
    ctx->esp = FlagsAdd<uint32_t>(ctx, ctx->esp, frame);
    Ret(ctx);
}
double P(GuestContext* ctx, int i) { return ReadF32(ctx->ecx + 4 * i); }
}  // namespace
}  // namespace guest

// eax = the block (16 complex values), ecx = p[0]; plain ret; all registers kept.
// tree-check keeps eax, ecx, edx: the kernels preserve eax, ecx and edx for the leaf blocks that call them in a row.
GUEST_FUNCTION(0x214620, fft_kernel16) {
    Enter(ctx, 144);
    const double c = P(ctx, 1), sn = P(ctx, 2) * c, cs = P(ctx, 2) + sn;
    Cx x[16], s[8], d[8], y[16];
    Load(ctx->eax, x, 16);
    for (int k = 0; k < 8; ++k) {
        s[k] = Hold(Add(x[k], x[k + 8]), k >= 4 ? kIm : 0);
        d[k] = Fl(Sub(x[k], x[k + 8]));
    }
    F8(s, y, c, {kBoth, kBoth, {0, kIm, kBoth, kBoth}, {kIm, kBoth, 0, kRe, kBoth}});
    O8(d, y + 8, c, cs, sn, {kBoth, kBoth, kBoth, kRe, {0, kIm, kBoth, kBoth}, {kIm, kIm, kBoth, kBoth}});
    Store(ctx->eax, y, 12, 4);
    Store(ctx->eax, y, 8, 4);
    Store(ctx->eax, y, 4, 4);
    Store(ctx->eax, y, 0, 4);
    Leave(ctx, 144);
}
// Begins inside an instruction; its first instruction changes the block address in eax.
GUEST_UNTRANSLATED_ENTRY(0x2149E1, fft_kernel16_2149e1);

// eax = the block, ecx = p[0]; plain ret; all registers kept but edx, which takes p[7]'s bits.
// tree-check keeps eax, ecx: the kernels preserve eax and ecx for the leaf blocks that call them in a row.
GUEST_FUNCTION(0x214BD0, fft_kernel16_rotated) {
    Enter(ctx, 136);
    Write32(ctx->esp, Read32(ctx->ecx + 24));  // p[6] and p[7] are copied into the frame
    ctx->edx = Read32(ctx->ecx + 28);
    Write32(ctx->esp + 4, ctx->edx);
    const double c = P(ctx, 1), p4 = P(ctx, 4), p5 = P(ctx, 5), p6 = P(ctx, 6), p7 = P(ctx, 7), p8 = P(ctx, 8),
                 p9 = P(ctx, 9);
    Cx x[16], g[8], h[8], y[16];
    Load(ctx->eax, x, 16);
    for (int k = 0; k < 8; ++k) {
        g[k] = Hold(AddI(x[k], x[k + 8]), k == 4 ? kBoth : (k == 1 || k == 2 || k == 5 || k == 6) ? kIm : 0);
        h[k] = Hold(SubI(x[k], x[k + 8]), k == 4 ? kBoth : (k == 1 || k == 2 || k == 6) ? kIm : 0);
    }
    const Cx gt[8] = {g[0],
                      Fl(Turn(g[1], p4, p5)),
                      Fl(Turn(g[2], p8, p9)),
                      Hold(Turn(g[3], p6, p7), kRe),
                      Fl(R(g[4], c)),
                      Fl(Turn(g[5], p7, p6)),
                      Fl(Turn(g[6], p9, p8)),
                      Fl(Turn(g[7], p5, p4))};
    // H5: the imaginary part's product with p[4] reads h5.im as a float, the real part's does not.
    const Cx h5 = h[5];
    // tree-check f32-rounding-unstored: h5.im held in single precision only in the product with p[4] that forms H5.im
    const Cx ht5 = {-p4 * h5.re - p5 * h5.im, p5 * h5.re + -p4 * Fl(h5.im)};
    const Cx ht[8] = {h[0],
                      Fl(Turn(h[1], p6, p7)),
                      Fl(Turn(h[2], p9, p8)),
                      Hold(Turn(h[3], -p5, p4), kRe),
                      Fl(IR(h[4], c)),
                      Fl(ht5),
                      Fl(Turn(h[6], -p8, -p9)),
                      Hold(Turn(h[7], -p7, -p6), kRe)};
    F8(gt, y, c, {kBoth, kBoth, {0, kIm, 0, 0}, {0, 0, 0, kRe, kIm}});
    F8(ht, y + 8, c, {kBoth, kRe, {0, kIm, 0, 0}, {0, kBoth, 0, kRe, kIm}});
    Store(ctx->eax, y, 0, 16);
    Leave(ctx, 136);
}

// eax = the block (8 complex values), ecx = p[0]; plain ret; all registers kept.
// tree-check keeps eax, ecx, edx: the kernels preserve eax, ecx and edx for the leaf blocks that call them in a row.
GUEST_FUNCTION(0x215250, fft_kernel8) {
    Enter(ctx, 56);
    const double c = P(ctx, 1);
    Cx x[8], s[4], d[4], y[8];
    Load(ctx->eax, x, 8);
    for (int k = 0; k < 4; ++k) {
        s[k] = Hold(Add(x[k], x[k + 4]), k >= 2 ? kIm : 0);
        d[k] = Fl(Sub(x[k], x[k + 4]));
    }
    F4(s, y, {kBoth, kBoth, kRe, kBoth});
    O4(d, y + 4, c, {0, kBoth, kBoth, kRe, kBoth});
    Store(ctx->eax, y, 0, 8);
    Leave(ctx, 56);
}

// eax = the block, ecx = p[0]; plain ret; all registers kept.
// tree-check keeps eax, ecx, edx: the kernels preserve eax, ecx and edx for the leaf blocks that call them in a row.
GUEST_FUNCTION(0x215440, fft_kernel8_rotated) {
    Enter(ctx, 64);
    Cx x[8], y[8];
    Load(ctx->eax, x, 8);
    O8(x, y, P(ctx, 1), P(ctx, 4), P(ctx, 5), {kBoth, kBoth, kBoth, kRe, {0, kIm, 0, 0}, {0, kIm, kIm, kRe}});
    Store(ctx->eax, y, 0, 8);
    Leave(ctx, 64);
}

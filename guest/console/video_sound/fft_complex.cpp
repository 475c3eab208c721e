// Audio-track transform: the complex transform's two entries. Up to 32 floats the work is a
// butterfly in line or one kernel and a fixed exchange; above, the first pass, the tree over
// the quarters and a bit-reversal permutation (conjugating ones in the backward direction).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x212C00, fft_first_pass_forward);
GUEST_EXTERN(0x213460, fft_first_pass_backward);
GUEST_EXTERN(0x2119D0, fft_bitrev_permute);
GUEST_EXTERN(0x212120, fft_bitrev_permute_conj);
GUEST_EXTERN(0x214620, fft_kernel16);
GUEST_EXTERN(0x215250, fft_kernel8);
GUEST_EXTERN(0x215AC0, fft_leaf_block);
GUEST_EXTERN(0x215B30, fft_levels_plain);
GUEST_EXTERN(0x2163D0, fft_recurse_rotated);
GUEST_EXTERN(0x216470, fft_recurse_plain);

namespace guest {
namespace {
double F(double v) {  // through a volatile float so that the optimiser keeps the rounding
    volatile float f = static_cast<float>(v);
    return f;
}

// Where each position's value comes from after the kernel (complex indices).
constexpr uint8_t kForward8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kForward16[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr uint8_t kBackward8[8] = {0, 7, 3, 5, 1, 6, 2, 4};
constexpr uint8_t kBackward16[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};

void Permute(uint32_t a, const uint8_t* from, uint32_t count) {
    uint64_t values[16];
    for (uint32_t k = 0; k < count; ++k) values[k] = Read64(a + 8 * from[k]);
    for (uint32_t k = 0; k < count; ++k) Write64(a + 8 * k, values[k]);
}

void FourPoint(uint32_t a, bool backward) {
    double z[8];
    for (uint32_t i = 0; i < 8; ++i) z[i] = ReadF32(a + 4 * i);
    // tree-check f32-rounding-unstored: s1 = z_1 + z_3, imaginary part rounded to float
    const double s0r = z[0] + z[4], s0i = z[1] + z[5], s1r = z[2] + z[6], s1i = F(z[3] + z[7]);
    // tree-check f32-rounding-unstored: d0 = z_0 - z_2 and d1 = z_1 - z_3, both parts rounded to float
    const double d0r = F(z[0] - z[4]), d0i = F(z[1] - z[5]), d1r = F(z[2] - z[6]), d1i = F(z[3] - z[7]);
    const double plus[2] = {d0r - d1i, d0i + d1r}, minus[2] = {d0r + d1i, d0i - d1r};  // d0 + i·d1, d0 - i·d1
    const double* z1 = backward ? minus : plus;
    const double* z3 = backward ? plus : minus;
    const double out[8] = {s0r + s1r, s0i + s1i, z1[0], z1[1], s0r - s1r, s0i - s1i, z3[0], z3[1]};
    for (uint32_t i = 0; i < 8; ++i) WriteF32(a + 4 * i, static_cast<float>(out[i]));
}

// eax = w, ecx = a, [esp+4] n, [esp+8] scr, [esp+12] T; plain ret.
void Complex(GuestContext* ctx, bool backward) {
    const uint32_t w = ctx->eax, a = ctx->ecx, n = Arg(ctx, 0), scr = Arg(ctx, 1), t = Arg(ctx, 2);
    const uint32_t base = backward ? 0x216640 : 0x216510;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    if (S32(n) > 32) {
        Push(ctx, w + 4 * (t - Sar<uint32_t>(n, 2)));
        ctx->eax = a, ctx->ecx = n;
        Call(ctx, base + 0x20, backward ? fft_first_pass_backward : fft_first_pass_forward);
        ctx->esp += 4;
        if (S32(n) > 512) {
            // Each quarter's words are pushed before its call; the 64 bytes go after the fourth.
            const uint32_t m = Sar<uint32_t>(n, 2);
            PushArgs(ctx, m, a, t, w);
            Call(ctx, base + 0x40, fft_recurse_plain);
            PushArgs(ctx, m, a + 4 * m, t, w);
            Call(ctx, base + 0x48, fft_recurse_rotated);
            PushArgs(ctx, m, a + 8 * m, t, w);
            Call(ctx, base + 0x50, fft_recurse_plain);
            PushArgs(ctx, m, a + 12 * m, t, w);
            Call(ctx, base + 0x58, fft_recurse_plain);
            ctx->esp += 64;
        } else if (S32(Sar<uint32_t>(n, 2)) > 32) {
            PushArgs(ctx, n, a, t, w);
            Call(ctx, base + 0x60, fft_levels_plain);
            ctx->esp += 16;
        } else {
            ctx->eax = n, ctx->esi = a, ctx->edx = w, ctx->ebx = t;
            Call(ctx, base + 0x70, fft_leaf_block);
        }
        ctx->edx = scr;
        Push(ctx, scr);
        ctx->eax = a, ctx->ecx = n;
        Call(ctx, base + 0x80, backward ? fft_bitrev_permute_conj : fft_bitrev_permute);
        ctx->esp += 4;
    } else if (S32(n) > 8) {
        ctx->eax = a;
        if (n == 32) {
            ctx->ecx = w + 4 * (t - 8);
            Call(ctx, base + 0x90, fft_kernel16);
        } else {
            ctx->ecx = w;
            Call(ctx, base + 0xA0, fft_kernel8);
        }
        YieldCheck(ctx);
        if (n == 32)
            Permute(a, backward ? kBackward16 : kForward16, 16);
        else
            Permute(a, backward ? kBackward8 : kForward8, 8);
    } else if (n == 8) {
        YieldCheck(ctx);
        FourPoint(a, backward);
    } else if (n == 4) {
        const double x0 = ReadF32(a), x1 = ReadF32(a + 4), x2 = ReadF32(a + 8), x3 = ReadF32(a + 12);
        WriteF32(a, static_cast<float>(x0 + x2));
        WriteF32(a + 4, static_cast<float>(x1 + x3));
        WriteF32(a + 8, static_cast<float>(x0 - x2));
        WriteF32(a + 12, static_cast<float>(x1 - x3));
    }
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x216510, fft_complex_forward) { Complex(ctx, false); }
GUEST_FUNCTION(0x216640, fft_complex_backward) { Complex(ctx, true); }

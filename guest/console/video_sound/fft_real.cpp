// Audio-track transform: the real-data transform driver and its two real stages. The driver
// (re)builds the tables when a longer length is asked for and runs the complex transform of
// n/2 complex values between the sum/difference of x[0], x[1] and a real stage.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2117E0, fft_make_twiddles);
GUEST_EXTERN(0x211940, fft_make_cosines);
GUEST_EXTERN(0x216510, fft_complex_forward);
GUEST_EXTERN(0x216640, fft_complex_backward);
GUEST_EXTERN(0x2157B0, fft_real_forward_post);
GUEST_EXTERN(0x215870, fft_real_backward_pre);

namespace guest {
namespace {
constexpr uint32_t kHalf = 0x22F334;  // E (float)

// [esp+4] n, [esp+8] C; esi = x, eax = cs; plain ret. The n slot carries f1 as a float, the
// C slot -4s; returns ecx = 4s.
void RealStage(GuestContext* ctx, bool backward, uint32_t div_address) {
    const uint32_t x = ctx->esi, cs = ctx->eax, n = Arg(ctx, 0), c = Arg(ctx, 1);
    const uint32_t u = Sar<uint32_t>(n, 1);
    ctx->eax = 2 * c;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
    Idiv32(ctx, div_address, u);
    const uint32_t s = ctx->eax;
    if (S32(u) <= 2) return Ret(ctx);
    SetStack(ctx, 8, 0u - 4 * s);
    uint32_t j = 2, t = s;
    do {
        const uint32_t k = n - j;
        const double alpha = static_cast<double>(ReadF32(kHalf)) - ReadF32(cs + 4 * (c - t));
        const double beta = ReadF32(cs + 4 * t);
        const double d1 = static_cast<double>(ReadF32(x + 4 * j)) - ReadF32(x + 4 * k);
        const double d2 = static_cast<double>(ReadF32(x + 4 * j + 4)) + ReadF32(x + 4 * k + 4);
        const double f1 = backward ? alpha * d1 + beta * d2 : alpha * d1 - beta * d2;
        const double f2 = backward ? alpha * d2 - beta * d1 : alpha * d2 + beta * d1;
        WriteF32(ctx->esp + 4, static_cast<float>(f1));  // through the n slot
        const double f1f = ReadF32(ctx->esp + 4);
        WriteF32(x + 4 * j, static_cast<float>(ReadF32(x + 4 * j) - f1f));
        WriteF32(x + 4 * j + 4, static_cast<float>(ReadF32(x + 4 * j + 4) - f2));
        WriteF32(x + 4 * k, static_cast<float>(f1f + ReadF32(x + 4 * k)));
        WriteF32(x + 4 * k + 4, static_cast<float>(ReadF32(x + 4 * k + 4) - f2));
        j += 2;
        t += s;
        YieldCheck(ctx);
    } while (S32(j) < S32(u));
    ctx->ecx = 4 * s;
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2157B0, fft_real_forward_post) { RealStage(ctx, false, 0x2157C0); }
GUEST_FUNCTION(0x215870, fft_real_backward_pre) { RealStage(ctx, true, 0x215880); }

// [esp+4] n, [esp+8] sign (< 0 backward), [esp+12] x, [esp+16] work; eax = tab; plain ret.
// The n slot is left holding C.
GUEST_FUNCTION(0x216770, fft_real_transform) {
    const uint32_t tab = ctx->eax, n = Arg(ctx, 0), x = Arg(ctx, 2), work = Arg(ctx, 3);
    const bool backward = S32(Arg(ctx, 1)) < 0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    uint32_t t = Read32(work);
    if (S32(n) > S32(t << 2)) {
        t = Sar<uint32_t>(n, 2);
        ctx->eax = work, ctx->ecx = t, ctx->edi = tab;
        Call(ctx, 0x2167A0, fft_make_twiddles);
    }
    uint32_t c = Read32(work + 4);
    if (S32(n) > S32(c << 2)) {
        c = Sar<uint32_t>(n, 2);
        ctx->eax = work, ctx->edx = c, ctx->esi = tab + 4 * t;
        Call(ctx, 0x2167C0, fft_make_cosines);
    }
    SetStack(ctx, 12, c);  // the n slot (two pushes above the return address)
    const uint32_t cs = tab + 4 * t;
    auto complex = [&](uint32_t ret) {
        PushArgs(ctx, n, work + 8, t);
        ctx->eax = tab, ctx->ecx = x;
        if (backward)
            Call(ctx, ret, fft_complex_backward);
        else
            Call(ctx, ret, fft_complex_forward);
        ctx->esp += 12;
    };
    auto stage = [&](uint32_t ret) {
        PushArgs(ctx, n, c);
        ctx->esi = x, ctx->eax = cs;
        if (backward)
            Call(ctx, ret, fft_real_backward_pre);
        else
            Call(ctx, ret, fft_real_forward_post);
        ctx->esp += 8;
    };
    if (!backward) {
        if (S32(n) > 4) {
            complex(0x216800);
            stage(0x216810);
        } else if (n == 4) {
            complex(0x216820);
        }
        const double x0 = ReadF32(x), x1 = ReadF32(x + 4);
        WriteF32(x, static_cast<float>(x0 + x1));
        WriteF32(x + 4, static_cast<float>(x0 - x1));
    } else {
        const double v = (static_cast<double>(ReadF32(x)) - ReadF32(x + 4)) * ReadF32(kHalf);
        WriteF32(x + 4, static_cast<float>(v));
        WriteF32(x, static_cast<float>(ReadF32(x) - v));
        if (S32(n) > 4) {
            stage(0x216850);
            complex(0x216860);
        } else if (n == 4) {
            complex(0x216870);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// Audio-track transform: the twiddle and cosine tables that the whole transform package reads.
//
// work[0] and work[1] record the twiddle and cosine sizes built; the twiddle part is a chain
// of halving sub-tables at tab[0], the cosine part follows it at tab + T. Every angle step
// is atan2(D, 1.0) over a count, rounded to float and used as that float.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kAngleBase = 0x22F438;     // D (double)
constexpr uint32_t kHalf = 0x22F334;          // E (float)
constexpr uint32_t kScaleFactor = 0x2311C8;   // G (double)
constexpr uint32_t kSecondMultiple = 0x2455A4;  // F (float)
constexpr uint32_t kThirdMultiple = 0x22F338;   // K (float)
constexpr uint32_t kOne = 0x3F800000;         // 1.0f

// The frame of fft_make_twiddles after push esi; sub esp, 12 (offsets from esp then):
// +0 the integer temporary, +4 delta, +8 r, +12 the saved esi.
constexpr uint32_t kTwInt = 0, kTwDelta = 4, kTwR = 8;

// Leaves atan2(D, 1.0) / count on the x87 stack (count through the integer temporary).
void AngleStep(GuestContext* ctx, uint32_t int_temp, uint32_t count) {
    FldF64(ctx, kAngleBase);
    FpuPush(ctx, 1.0);
    Fpatan(ctx);
    Write32(int_temp, count);
    FildI32(ctx, int_temp);
    St(ctx, 1) = St(ctx, 1) / St(ctx, 0);
    FpuPop(ctx);
}

// The twiddle body from `at_copy` (false: from the routine's entry). Registers while the
// further sub-tables are made: ebx = p0 / p1, ebp = p0, esi = the sub-table length,
// edi = tab; in the copy loop ecx -> tab[p0+2j+2], eax -> tab[p1+j], edx = groups left.
void MakeTwiddlesBody(GuestContext* ctx, bool at_copy) {
    uint32_t frame = 0;
    if (at_copy) {
        frame = ctx->esp + 8;  // below it: the pushed ebp and ebx
        goto copy_group;
    }
    Write32(ctx->eax, ctx->ecx);  // work[0] = T
    Write32(ctx->eax + 4, 1);     // work[1] = 1: the cosine part is rebuilt behind the new twiddles
    if (S32(ctx->ecx) <= 2) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esp -= 12;
    frame = ctx->esp;
    ctx->esi = Sar<uint32_t>(ctx->ecx, 1);  // L
    AngleStep(ctx, frame + kTwInt, ctx->esi);
    FstpF32(ctx, frame + kTwDelta);
    Write32(ctx->edi, kOne);
    FildI32(ctx, frame + kTwInt);  // L
    St(ctx, 0) *= ReadF32(frame + kTwDelta);
    Fcos(ctx);
    FstpF32(ctx, frame + kTwR);
    Write32(ctx->edi + 4, Read32(frame + kTwR));
    if (S32(ctx->esi) >= 4) {
        FldF64(ctx, kScaleFactor);
        FldF32(ctx, frame + kTwDelta);
        St(ctx, 0) += St(ctx, 0);  // 2 delta
        Fcos(ctx);
        St(ctx, 1) = St(ctx, 1) / St(ctx, 0);
        FpuPop(ctx);
        FstpF32(ctx, ctx->edi + 8);
        FldF64(ctx, kScaleFactor);
        FldF32(ctx, kSecondMultiple);
        St(ctx, 0) *= ReadF32(frame + kTwDelta);
        Fcos(ctx);
        St(ctx, 1) = St(ctx, 1) / St(ctx, 0);
        FpuPop(ctx);
        FstpF32(ctx, ctx->edi + 12);
    }
    if (S32(ctx->esi) > 4) {
        ctx->ecx = 4;  // j
        do {
            Write32(frame + kTwInt, ctx->ecx);
            FildI32(ctx, frame + kTwInt);
            St(ctx, 0) *= ReadF32(frame + kTwDelta);  // theta
            const uint32_t at = ctx->edi + 4 * ctx->ecx;
            FpuPush(ctx, St(ctx, 0));
            Fcos(ctx);
            FstpF32(ctx, at);
            FpuPush(ctx, St(ctx, 0));
            Fsin(ctx);
            FstpF32(ctx, at + 4);
            St(ctx, 0) *= ReadF32(kThirdMultiple);  // phi
            FpuPush(ctx, St(ctx, 0));
            Fcos(ctx);
            FstpF32(ctx, at + 8);
            Fsin(ctx);
            FstpF32(ctx, at + 12);
            ctx->ecx += 4;
            YieldCheck(ctx);
        } while (S32(ctx->ecx) < S32(ctx->esi));
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    ctx->ebx = 0;  // p0
    while (S32(ctx->esi) > 2) {
        ctx->ebp = ctx->ebx;               // p0
        ctx->ebx = ctx->ebp + ctx->esi;    // p1
        ctx->esi = Sar<uint32_t>(ctx->esi, 1);
        Write32(ctx->edi + 4 * ctx->ebx + 4, Read32(frame + kTwR));
        Write32(ctx->edi + 4 * ctx->ebx, kOne);
        if (S32(ctx->esi) >= 4) {
            FldF32(ctx, kHalf);
            St(ctx, 0) /= ReadF32(ctx->edi + 4 * ctx->ebp + 16);
            FstpF32(ctx, ctx->edi + 4 * ctx->ebx + 8);
            FldF32(ctx, kHalf);
            St(ctx, 0) /= ReadF32(ctx->edi + 4 * ctx->ebp + 24);
            FstpF32(ctx, ctx->edi + 4 * ctx->ebx + 12);
        }
        if (S32(ctx->esi) > 4) {
            ctx->edx = Sar<uint32_t>(ctx->esi - 5, 2) + 1;
            ctx->ecx = ctx->edi + 4 * ctx->ebp + 40;  // tab[p0+2j+2] at j = 4
            ctx->eax = ctx->edi + 4 * ctx->ebx + 16;  // tab[p1+j]
            do {
            copy_group:
                Write32(ctx->eax + 4, Read32(ctx->ecx - 4));
                Write32(ctx->eax, Read32(ctx->ecx - 8));
                Write32(ctx->eax + 8, Read32(ctx->ecx));
                Write32(ctx->eax + 12, Read32(ctx->ecx + 4));
                ctx->ecx += 32;
                ctx->eax += 16;
                --ctx->edx;
                YieldCheck(ctx);
            } while (ctx->edx != 0);
        }
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// eax = work, ecx = T, edi = tab; plain ret. work[0] = T, work[1] = 1 and the twiddle part.
GUEST_FUNCTION(0x2117E0, fft_make_twiddles) { MakeTwiddlesBody(ctx, false); }

// The copy loop of a further sub-table, at the load of tab[p0+2j+1] of its next group: ecx
// -> tab[p0+2j+2], eax -> tab[p1+j], edx = groups left (this one included), ebx = p1,
// esi = the sub-table length, edi = tab; [esp] the pushed ebp, [esp+4] ebx, then the frame.
GUEST_ENTRY(0x211900, fft_make_twiddles_211900) { MakeTwiddlesBody(ctx, true); }

// eax = work, edx = C, esi = cs (= tab + T); plain ret. work[1] = C and the cosine part.
// Frame after sub esp, 8: +0 the integer temporary, +4 gamma.
GUEST_FUNCTION(0x211940, fft_make_cosines) {
    Write32(ctx->eax + 4, ctx->edx);
    if (S32(ctx->edx) <= 1) return Ret(ctx);
    ctx->esp -= 8;
    const uint32_t int_temp = ctx->esp, gamma = ctx->esp + 4;
    ctx->ecx = Sar<uint32_t>(ctx->edx, 1);  // M
    AngleStep(ctx, int_temp, ctx->ecx);
    FstpF32(ctx, gamma);
    FildI32(ctx, int_temp);
    St(ctx, 0) *= ReadF32(gamma);
    Fcos(ctx);  // z, kept unrounded for cs[M]
    FstF32(ctx, ctx->esi);
    St(ctx, 0) *= ReadF32(kHalf);
    FstpF32(ctx, ctx->esi + 4 * ctx->ecx);
    if (S32(ctx->ecx) >= 2) {
        ctx->eax = 1;  // j
        do {
            Write32(int_temp, ctx->eax);
            FildI32(ctx, int_temp);
            St(ctx, 0) *= ReadF32(gamma);
            FpuPush(ctx, St(ctx, 0));
            Fcos(ctx);
            St(ctx, 0) *= ReadF64(kScaleFactor);
            FstpF32(ctx, ctx->esi + 4 * ctx->eax);
            Fsin(ctx);
            St(ctx, 0) *= ReadF64(kScaleFactor);
            FstpF32(ctx, ctx->esi + 4 * (ctx->edx - ctx->eax));
            ++ctx->eax;
            YieldCheck(ctx);
        } while (S32(ctx->eax) < S32(ctx->ecx));
    }
    ctx->esp += 8;
    return Ret(ctx);
}

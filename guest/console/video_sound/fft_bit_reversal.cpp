// Audio-track transform: the bit-reversal permutations that end the complex transforms,
// plain (forward) and conjugating (backward). Both build a small index table in the work
// area the transform hands them and then swap complex values pairwise through it.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
// Frame after push ebx, ebp, esi, edi; sub esp, 36 (offsets from esp then): +0 p, +4 t,
// +8 k, +12 the address of t[k]; the table argument is at +56.
constexpr uint32_t kP = 0, kTable = 4, kK = 8, kTk = 12, kArg = 56;

uint32_t Index(uint32_t table, uint32_t i) { return Read32(table + 4 * i); }

// Opens the frame and builds t; leaves q in ecx. Returns whether N is 2 to an odd power.
bool OpenAndBuildTable(GuestContext* ctx) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 36;
    const uint32_t table = Read32(ctx->esp + kArg);
    Write32(ctx->esp + kTable, table);
    Write32(table, 0);
    ctx->edx = ctx->ecx;  // s
    ctx->ebx = 1;         // p
    while (S32(8 * ctx->ebx) < S32(ctx->edx)) {
        ctx->edx = Sar<uint32_t>(ctx->edx, 1);
        for (ctx->esi = 0; ctx->esi < ctx->ebx; ++ctx->esi)
            Write32(table + 4 * (ctx->ebx + ctx->esi), Index(table, ctx->esi) + ctx->edx);
        ctx->ebx *= 2;
        YieldCheck(ctx);
    }
    Write32(ctx->esp + kP, ctx->ebx);
    ctx->ecx = 2 * ctx->ebx;  // q
    return 8 * ctx->ebx == ctx->edx;
}

void CloseFrame(GuestContext* ctx) {
    ctx->esp += 36;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}

// Exchanges the complex values at floats u and v of x (eax); the floats are moved as words.
void Swap(GuestContext* ctx, uint32_t u, uint32_t v) {
    const uint32_t pu = ctx->eax + 4 * u, pv = ctx->eax + 4 * v;
    const uint32_t a = Read32(pu), b = Read32(pu + 4);
    Write32(pu, Read32(pv));
    Write32(pu + 4, Read32(pv + 4));
    Write32(pv, a);
    Write32(pv + 4, b);
}

// Registers: ebx = k, ecx = q, eax = x; esi = j in the even-power case (u in edi, v in
// edx), ebp = j in the odd-power case (u in esi, v in edx).
void PermuteBody(GuestContext* ctx, bool at_even_test) {
    uint32_t table = 0;
    if (at_even_test) {
        table = Read32(ctx->esp + kTable);
        goto even_test;
    }
    if (OpenAndBuildTable(ctx)) {
        table = Read32(ctx->esp + kTable);
        for (ctx->ebx = 0; ctx->ebx < Read32(ctx->esp + kP); ++ctx->ebx) {
            for (ctx->ebp = 0; ctx->ebp < ctx->ebx; ++ctx->ebp) {
                ctx->esi = 2 * ctx->ebp + Index(table, ctx->ebx);
                ctx->edx = 2 * ctx->ebx + Index(table, ctx->ebp);
                Swap(ctx, ctx->esi, ctx->edx);
                ctx->esi += ctx->ecx, ctx->edx += 2 * ctx->ecx;
                Swap(ctx, ctx->esi, ctx->edx);
                ctx->esi += ctx->ecx, ctx->edx -= ctx->ecx;
                Swap(ctx, ctx->esi, ctx->edx);
                ctx->esi += ctx->ecx, ctx->edx += 2 * ctx->ecx;
                Swap(ctx, ctx->esi, ctx->edx);
                YieldCheck(ctx);
            }
            ctx->esi = 2 * ctx->ebx + ctx->ecx + Index(table, ctx->ebx);
            ctx->edx = ctx->esi + ctx->ecx;
            Swap(ctx, ctx->esi, ctx->edx);
            YieldCheck(ctx);
        }
        return CloseFrame(ctx);
    }
    table = Read32(ctx->esp + kTable);
    ctx->ebx = 1;
    while (S32(ctx->ebx) < S32(Read32(ctx->esp + kP))) {
        ctx->esi = 0;
    even_test:
        while (S32(ctx->esi) < S32(ctx->ebx)) {
            ctx->edi = 2 * ctx->esi + Index(table, ctx->ebx);
            ctx->edx = 2 * ctx->ebx + Index(table, ctx->esi);
            Swap(ctx, ctx->edi, ctx->edx);
            Swap(ctx, ctx->edi + ctx->ecx, ctx->edx + ctx->ecx);
            ++ctx->esi;
            YieldCheck(ctx);
        }
        ++ctx->ebx;
        YieldCheck(ctx);
    }
    return CloseFrame(ctx);
}

void NegateImaginary(GuestContext* ctx, uint32_t i) {
    FldF32(ctx, ctx->eax + 4 * i);
    St(ctx, 0) = -St(ctx, 0);  // the sign bit only
    FstpF32(ctx, ctx->eax + 4 * i);
}

// The conjugating swap up to the store of the old x[v] into x[u]: then ebx holds the
// old x[v]'s bits and the x87 stack the old x[v+1], the negated old x[u+1], the old x[u].
void ConjSwapLoad(GuestContext* ctx) {
    FldF32(ctx, ctx->eax + 4 * ctx->edi);
    FldF32(ctx, ctx->eax + 4 * ctx->edi + 4);
    St(ctx, 0) = -St(ctx, 0);
    ctx->ebx = Read32(ctx->eax + 4 * ctx->edx);
    FldF32(ctx, ctx->eax + 4 * ctx->edx + 4);
    Write32(ctx->eax + 4 * ctx->edi, ctx->ebx);
}
// The rest of it: x[u+1], x[v], x[v+1].
void ConjSwapStore(GuestContext* ctx) {
    St(ctx, 0) = -St(ctx, 0);
    FstpF32(ctx, ctx->eax + 4 * ctx->edi + 4);
    Fxch(ctx, 1);
    FstpF32(ctx, ctx->eax + 4 * ctx->edx);
    FstpF32(ctx, ctx->eax + 4 * ctx->edx + 4);
}
void ConjSwap(GuestContext* ctx, uint32_t u, uint32_t v) {
    ctx->edi = u, ctx->edx = v;
    ConjSwapLoad(ctx);
    ConjSwapStore(ctx);
}

// Registers: eax = x, ecx = q, esi = j, ebp = 2k, edi = u, edx = v, ebx the bits of a
// moved float; k, p, t and the address of t[k] in the frame.
void PermuteConjBody(GuestContext* ctx, bool in_even_swap) {
    uint32_t table = 0;
    if (in_even_swap) {
        table = Read32(ctx->esp + kTable);
        goto even_swap_rest;
    }
    if (OpenAndBuildTable(ctx)) {
        table = Read32(ctx->esp + kTable);
        for (Write32(ctx->esp + kK, 0); Read32(ctx->esp + kK) < Read32(ctx->esp + kP);
             Write32(ctx->esp + kK, Read32(ctx->esp + kK) + 1)) {
            const uint32_t k = Read32(ctx->esp + kK);
            Write32(ctx->esp + kTk, table + 4 * k);
            ctx->ebp = 2 * k;
            for (ctx->esi = 0; ctx->esi < k; ++ctx->esi) {
                const uint32_t u = 2 * ctx->esi + Read32(Read32(ctx->esp + kTk));
                const uint32_t v = ctx->ebp + Index(table, ctx->esi);
                ConjSwap(ctx, u, v);
                ConjSwap(ctx, u + ctx->ecx, v + 2 * ctx->ecx);
                ConjSwap(ctx, u + 2 * ctx->ecx, v + ctx->ecx);
                ConjSwap(ctx, u + 3 * ctx->ecx, v + 3 * ctx->ecx);
                YieldCheck(ctx);
            }
            const uint32_t c = ctx->ebp + Read32(Read32(ctx->esp + kTk));
            NegateImaginary(ctx, c + 1);
            ConjSwap(ctx, c + ctx->ecx, c + 2 * ctx->ecx);
            NegateImaginary(ctx, c + 3 * ctx->ecx + 1);
            YieldCheck(ctx);
        }
        return CloseFrame(ctx);
    }
    table = Read32(ctx->esp + kTable);
    NegateImaginary(ctx, 1);
    NegateImaginary(ctx, ctx->ecx + 1);
    Write32(ctx->esp + kK, 1);
    while (S32(Read32(ctx->esp + kK)) < S32(Read32(ctx->esp + kP))) {
        Write32(ctx->esp + kTk, table + 4 * Read32(ctx->esp + kK));
        ctx->ebp = 2 * Read32(ctx->esp + kK);
        ctx->esi = 0;
        while (S32(ctx->esi) < S32(Read32(ctx->esp + kK))) {
            ctx->edi = 2 * ctx->esi + Read32(Read32(ctx->esp + kTk));
            ctx->edx = ctx->ebp + Index(table, ctx->esi);
            ConjSwapLoad(ctx);
        even_swap_rest:
            ConjSwapStore(ctx);
            ConjSwap(ctx, ctx->edi + ctx->ecx, ctx->edx + ctx->ecx);
            ++ctx->esi;
            YieldCheck(ctx);
        }
        const uint32_t c = ctx->ebp + Read32(Read32(ctx->esp + kTk));
        NegateImaginary(ctx, c + 1);
        NegateImaginary(ctx, c + ctx->ecx + 1);
        Write32(ctx->esp + kK, Read32(ctx->esp + kK) + 1);
        YieldCheck(ctx);
    }
    return CloseFrame(ctx);
}
}  // namespace
}  // namespace guest

// eax = x, ecx = N floats, [esp+4] = the index table; plain ret.
GUEST_FUNCTION(0x2119D0, fft_bitrev_permute) { PermuteBody(ctx, false); }
// Begins inside an instruction; its first instruction changes the base address of x.
GUEST_UNTRANSLATED_ENTRY(0x211E00, fft_bitrev_permute_211e00);
// The test j < k of the even-power case's j loop: esi = j, ebx = k, eax = x, ecx = q, the frame open.
GUEST_ENTRY(0x212078, fft_bitrev_permute_212078) { PermuteBody(ctx, true); }

// eax = x, ecx = N floats, [esp+4] = the index table; plain ret.
GUEST_FUNCTION(0x212120, fft_bitrev_permute_conj) { PermuteConjBody(ctx, false); }
// Begins inside an instruction; its first instruction replaces esp by a loop value.
GUEST_UNTRANSLATED_ENTRY(0x2125F5, fft_bitrev_permute_conj_2125f5);
// The sign change of the old x[v+1] in the first swap of the even-power case's j loop, the
// old x[u] stored: edi = u, edx = v, esi = j, ebp = 2k, ecx = q, eax = x, ebx the old x[v]'s
// bits; x87 old x[v+1], -old x[u+1], old x[u]; k, p, t and the address of t[k] in the frame.
GUEST_ENTRY(0x212881, fft_bitrev_permute_conj_212881) { PermuteConjBody(ctx, true); }

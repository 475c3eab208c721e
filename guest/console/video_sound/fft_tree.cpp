// Audio-track transform: the tree of radix-4 steps and kernels that finishes the quarters of a
// complex transform. Blocks above 512 floats go depth first by recursion, smaller ones level
// by level; blocks of 128 or 64 floats end in four kernels (a leaf block).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x213CE0, fft_radix4_step);
GUEST_EXTERN(0x2140B0, fft_radix4_step_rotated);
GUEST_EXTERN(0x214620, fft_kernel16);
GUEST_EXTERN(0x214BD0, fft_kernel16_rotated);
GUEST_EXTERN(0x215250, fft_kernel8);
GUEST_EXTERN(0x215440, fft_kernel8_rotated);
GUEST_EXTERN(0x215B30, fft_levels_plain);
GUEST_EXTERN(0x215F30, fft_levels_rotated);
GUEST_EXTERN(0x2163D0, fft_recurse_rotated);
GUEST_EXTERN(0x216470, fft_recurse_plain);

namespace guest {
namespace {
// Level-routine frame after push ebx, ebp, esi, edi; sub esp, 24 (offsets from esp then):
// +0 l, +4 k, +8 j, +12 m (half the block, rotated form), +16 the second block of a pair,
// +20 the slice; the arguments follow the saved registers and the return address.
constexpr uint32_t kL = 0, kK = 4, kJ = 8, kM = 12, kSecond = 16, kSlice = 20, kLocals = 24;

void SaveAndOpen(GuestContext* ctx) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
}
void CloseAndRestore(GuestContext* ctx) {
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
uint32_t Local(GuestContext* ctx, uint32_t off) { return Read32(ctx->esp + off); }
void SetLocal(GuestContext* ctx, uint32_t off, uint32_t v) { Write32(ctx->esp + off, v); }

// A step on the l floats at `block` with `slice`; the caller pops the 8 argument bytes.
void Step(GuestContext* ctx, bool rotated, uint32_t l, uint32_t block, uint32_t slice, uint32_t ret) {
    PushArgs(ctx, l, slice);
    ctx->eax = block;
    if (rotated)
        Call(ctx, ret, fft_radix4_step_rotated);
    else
        Call(ctx, ret, fft_radix4_step);
    ctx->esp += 8;
}

// The leaf block in line: four kernels on the block at esi-relative `block`, with edi = w,
// ebx = T. `ret` is the first of four return addresses 8 bytes apart.
void LeafBlock(GuestContext* ctx, bool rotated, uint32_t l, uint32_t block, uint32_t ret) {
    const uint32_t end = ctx->edi + 4 * ctx->ebx;
    if (l == 128) {
        const GuestFunction last = rotated ? fft_kernel16_rotated : fft_kernel16;
        ctx->eax = block, ctx->ecx = end - 4 * 8;
        Call(ctx, ret, fft_kernel16);
        ctx->eax = block + 4 * 32, ctx->ecx = end - 4 * 32;
        Call(ctx, ret + 8, fft_kernel16_rotated);
        ctx->eax = block + 4 * 64, ctx->ecx = end - 4 * 8;
        Call(ctx, ret + 16, fft_kernel16);
        ctx->eax = block + 4 * 96;
        // The plain form keeps ecx for its fourth kernel; the rotated form's fourth kernel is the
        // rotated one, which takes the slice 32 floats before the end as every rotated kernel does.
        if (rotated) ctx->ecx = end - 4 * 32;
        Call(ctx, ret + 24, last);
    } else {
        ctx->ecx = end - 4 * 16;
        ctx->eax = block;
        Call(ctx, ret, fft_kernel8);
        ctx->eax = block + 4 * 16;
        Call(ctx, ret + 8, fft_kernel8_rotated);
        ctx->eax = block + 4 * 32;
        Call(ctx, ret + 16, fft_kernel8);
        ctx->eax = block + 4 * 48;
        Call(ctx, ret + 24, rotated ? fft_kernel8_rotated : fft_kernel8);
    }
}

// A step followed, on the last level, by the leaf block of the same block.
void StepAndLeaves(GuestContext* ctx, bool rotated, uint32_t block, uint32_t ret) {
    const uint32_t l = Local(ctx, kL);
    const uint32_t end = ctx->edi + 4 * ctx->ebx;
    Step(ctx, rotated, l, block, rotated ? end - 4 * l : end - 4 * Sar<uint32_t>(l, 1), ret);
    if (S32(l) <= 128) LeafBlock(ctx, rotated, l, block, ret + 4);
}
}  // namespace
}  // namespace guest

// eax = n (128 or 64), esi = a, edx = w, ebx = T; the last kernel is entered by a jump.
GUEST_FUNCTION(0x215AC0, fft_leaf_block) {
    const uint32_t end = ctx->edx + 4 * ctx->ebx;
    if (ctx->eax == 128) {
        Push(ctx, ctx->edi);
        ctx->edi = end - 4 * 8;
        ctx->eax = ctx->esi, ctx->ecx = ctx->edi;
        Call(ctx, 0x215AE0, fft_kernel16);
        ctx->eax = ctx->esi + 4 * 32, ctx->ecx = end - 4 * 32;
        Call(ctx, 0x215AF0, fft_kernel16_rotated);
        ctx->eax = ctx->esi + 4 * 64, ctx->ecx = ctx->edi;
        Call(ctx, 0x215B00, fft_kernel16);
        ctx->eax = ctx->esi + 4 * 96;
        ctx->edi = Pop(ctx);
        return TailCall(ctx, fft_kernel16);
    }
    ctx->ecx = end - 4 * 16;
    ctx->eax = ctx->esi;
    Call(ctx, 0x215B10, fft_kernel8);
    ctx->eax = ctx->esi + 4 * 16;
    Call(ctx, 0x215B18, fft_kernel8_rotated);
    ctx->eax = ctx->esi + 4 * 32;
    Call(ctx, 0x215B20, fft_kernel8);
    ctx->eax = ctx->esi + 4 * 48;
    return TailCall(ctx, fft_kernel8);
}

// [esp+4] n, [esp+8] a, [esp+12] T, [esp+16] w; plain ret. The slot of w is left holding a
// block address.
GUEST_FUNCTION(0x215B30, fft_levels_plain) {
    SaveAndOpen(ctx);
    const uint32_t args = ctx->esp + kLocals + 20;
    ctx->ebp = Read32(args);       // n
    ctx->esi = Read32(args + 4);   // a
    ctx->ebx = Read32(args + 8);   // T
    ctx->edi = Read32(args + 12);  // w
    SetLocal(ctx, kL, Sar<uint32_t>(ctx->ebp, 2));
    for (;;) {
        for (SetLocal(ctx, kK, Local(ctx, kL)); S32(Local(ctx, kK)) < S32(ctx->ebp);
             SetLocal(ctx, kK, 4 * Local(ctx, kK))) {
            for (SetLocal(ctx, kJ, Local(ctx, kK) - Local(ctx, kL)); S32(Local(ctx, kJ)) < S32(ctx->ebp);
                 SetLocal(ctx, kJ, Local(ctx, kJ) + 4 * Local(ctx, kK))) {
                const uint32_t block = ctx->esi + 4 * Local(ctx, kJ), k = 4 * Local(ctx, kK);
                Write32(args + 12, block);  // the slot of w as scratch (w stays in edi)
                StepAndLeaves(ctx, false, block, 0x215B80);
                StepAndLeaves(ctx, true, block + k, 0x215BC0);
                StepAndLeaves(ctx, false, block + 2 * k, 0x215C00);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        StepAndLeaves(ctx, false, ctx->esi + 4 * (ctx->ebp - Local(ctx, kL)), 0x215C40);
        if (S32(Local(ctx, kL)) <= 128) break;
        SetLocal(ctx, kL, Sar<uint32_t>(Local(ctx, kL), 2));
        YieldCheck(ctx);
    }
    CloseAndRestore(ctx);
    Ret(ctx);
}

namespace guest {
namespace {
// fft_levels_rotated from its entry or from the call of the first rotated step of a pair in
// the upper levels (its arguments pushed: then esp is 8 below the frame).
void LevelsRotatedBody(GuestContext* ctx, bool at_rotated_call) {
    if (at_rotated_call) {
        Call(ctx, 0x216020, fft_radix4_step_rotated);
        ctx->esp += 8;
        goto second_rotated;
    }
    SaveAndOpen(ctx);
    ctx->ebp = ctx->eax;  // n
    ctx->esi = Read32(ctx->esp + kLocals + 20);
    ctx->ebx = Read32(ctx->esp + kLocals + 24);
    ctx->edi = Read32(ctx->esp + kLocals + 28);
    SetLocal(ctx, kM, Sar<uint32_t>(ctx->ebp, 1));
    SetLocal(ctx, kL, Sar<uint32_t>(ctx->ebp, 2));
    for (;;) {
        for (SetLocal(ctx, kK, Local(ctx, kL)); S32(Local(ctx, kK)) < S32(Local(ctx, kM));
             SetLocal(ctx, kK, 4 * Local(ctx, kK))) {
            for (SetLocal(ctx, kJ, Local(ctx, kK) - Local(ctx, kL)); S32(Local(ctx, kJ)) < S32(Local(ctx, kM));
                 SetLocal(ctx, kJ, Local(ctx, kJ) + 2 * Local(ctx, kK))) {
                const uint32_t block = ctx->esi + 4 * Local(ctx, kJ);
                StepAndLeaves(ctx, false, block, 0x215FA0);
                StepAndLeaves(ctx, false, block + 4 * Local(ctx, kM), 0x215FE0);
                YieldCheck(ctx);
            }
            for (SetLocal(ctx, kJ, 2 * Local(ctx, kK) - Local(ctx, kL)); S32(Local(ctx, kJ)) < S32(Local(ctx, kM));
                 SetLocal(ctx, kJ, Local(ctx, kJ) + 4 * Local(ctx, kK))) {
                SetLocal(ctx, kSecond, ctx->esi + 4 * (Local(ctx, kM) + Local(ctx, kJ)));
                if (S32(Local(ctx, kL)) > 128) {  // upper level: the pair's steps, no leaves
                    SetLocal(ctx, kSlice, ctx->edi + 4 * (ctx->ebx - Local(ctx, kL)));
                    PushArgs(ctx, Local(ctx, kL), Local(ctx, kSlice));
                    ctx->eax = ctx->esi + 4 * Local(ctx, kJ);
                    Call(ctx, 0x216020, fft_radix4_step_rotated);
                    ctx->esp += 8;
                second_rotated:
                    Step(ctx, true, Local(ctx, kL), Local(ctx, kSecond), Local(ctx, kSlice), 0x216040);
                } else {
                    StepAndLeaves(ctx, true, ctx->esi + 4 * Local(ctx, kJ), 0x216060);
                    StepAndLeaves(ctx, true, Local(ctx, kSecond), 0x2160A0);
                }
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        if (S32(Local(ctx, kL)) <= 128) break;
        SetLocal(ctx, kL, Sar<uint32_t>(Local(ctx, kL), 2));
        YieldCheck(ctx);
    }
    CloseAndRestore(ctx);
    Ret(ctx);
}

// The recursion of either kind: the block's step, then (above 512 floats) quarters 0 to 2 by
// recursion and quarter 3 in this invocation's loop. Arguments [esp+4] n, a, T, w.
void Recurse(GuestContext* ctx, bool rotated) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebp = Arg(ctx, 4);   // n (four saved registers above the arguments)
    ctx->esi = Arg(ctx, 5);   // a
    ctx->ebx = Arg(ctx, 6);   // T
    ctx->edi = Arg(ctx, 7);   // w
    const uint32_t base = rotated ? 0x2163D0 : 0x216470;
    for (;;) {
        const uint32_t end = ctx->edi + 4 * ctx->ebx;
        Step(ctx, rotated, ctx->ebp, ctx->esi,
             rotated ? end - 4 * ctx->ebp : end - 4 * (2 * Sar<uint32_t>(ctx->ebp, 2)), base + 0x20);
        if (S32(ctx->ebp) <= 512) {
            if (rotated) {
                PushArgs(ctx, ctx->esi, ctx->ebx, ctx->edi);
                ctx->eax = ctx->ebp;
                Call(ctx, base + 0x40, fft_levels_rotated);
                ctx->esp += 12;
            } else {
                PushArgs(ctx, ctx->ebp, ctx->esi, ctx->ebx, ctx->edi);
                Call(ctx, base + 0x40, fft_levels_plain);
                ctx->esp += 16;
            }
            break;
        }
        const uint32_t m = Sar<uint32_t>(ctx->ebp, 2);
        PushArgs(ctx, m, ctx->esi, ctx->ebx, ctx->edi);
        Call(ctx, base + 0x50, fft_recurse_plain);
        ctx->esp += 16;
        PushArgs(ctx, m, ctx->esi + 4 * m, ctx->ebx, ctx->edi);
        Call(ctx, base + 0x60, fft_recurse_rotated);
        ctx->esp += 16;
        PushArgs(ctx, m, ctx->esi + 8 * m, ctx->ebx, ctx->edi);
        Call(ctx, base + 0x70, fft_recurse_plain);
        ctx->esp += 16;
        ctx->esi += 12 * m;
        ctx->ebp = m;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// eax = n; [esp+4] a, [esp+8] T, [esp+12] w; plain ret.
GUEST_FUNCTION(0x215F30, fft_levels_rotated) { LevelsRotatedBody(ctx, false); }
// Begins inside an instruction; its first instruction moves esp off the frame by one byte.
GUEST_UNTRANSLATED_ENTRY(0x21600A, fft_levels_rotated_21600a);
// The call of the first rotated step of a pair in the upper levels, its arguments (l, the
// slice) pushed, eax = the block: esi = a, ebx = T, edi = w, ebp = n; the frame's l, k, j, m,
// second block and slice set.
GUEST_ENTRY(0x21601B, fft_levels_rotated_21601b) { LevelsRotatedBody(ctx, true); }

// [esp+4] n, [esp+8] a, [esp+12] T, [esp+16] w; plain ret.
GUEST_FUNCTION(0x2163D0, fft_recurse_rotated) { Recurse(ctx, true); }
GUEST_FUNCTION(0x216470, fft_recurse_plain) { Recurse(ctx, false); }

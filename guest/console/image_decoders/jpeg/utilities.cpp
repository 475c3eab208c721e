// The JPEG decoder's small utilities: sizes rounded up, sample-row and coefficient-block
// copies, clearing memory, and the once-per-run probe for MMX.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {

// t = a + b - 1, then one signed divide by b: quotient in eax, remainder in edx.
void DivideRoundedUp(GuestContext* ctx, uint32_t idiv_address) {
    ctx->eax = Arg(ctx, 0) + Arg(ctx, 1) - 1;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
    Idiv32(ctx, idiv_address, Arg(ctx, 1));
}
// rep movsd then rep movsb over `bytes` bytes from esi to edi.
void CopyWordsThenBytes(GuestContext* ctx, uint32_t bytes) {
    ctx->ecx = bytes >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepMovs(ctx, 1);
}

}  // namespace
}  // namespace guest

// cdecl (a, b): eax = (a + b - 1) / b.
GUEST_FUNCTION(0x1ce6eb, jpeg_ceil_div) {
    DivideRoundedUp(ctx, 0x1ce6f7);
    return Ret(ctx);
}

// cdecl (a, b): eax = the smallest multiple of b not below a.
GUEST_FUNCTION(0x1ce6fb, jpeg_round_up_to_multiple) {
    DivideRoundedUp(ctx, 0x1ce70b);
    ctx->eax = Arg(ctx, 0) + Arg(ctx, 1) - 1 - ctx->edx;
    return Ret(ctx);
}

// cdecl (input rows, source row, output rows, destination row, row count, columns).
GUEST_FUNCTION(0x1ce713, jpeg_copy_sample_rows) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t in = Stack(ctx, 0xC), out = Stack(ctx, 0x14), rows = Stack(ctx, 0x1C), cols = Stack(ctx, 0x20);
    const uint32_t in_row = Stack(ctx, 0x10), out_row = Stack(ctx, 0x18);
    for (uint32_t k = 0; S32(k) < S32(rows); ++k) {
        ctx->esi = Read32(in + 4 * (in_row + k));
        ctx->edi = Read32(out + 4 * (out_row + k));
        CopyWordsThenBytes(ctx, cols);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (input blocks, output blocks, block count): count x 128 bytes.
GUEST_FUNCTION(0x1ce75a, jpeg_copy_block_row) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    CopyWordsThenBytes(ctx, Stack(ctx, 0x14) << 7);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (target, byte count).
GUEST_FUNCTION(0x1ce77c, gfx_zero_fill) {
    Push(ctx, ctx->edi);
    const uint32_t bytes = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 8);
    ctx->eax = 0;
    ctx->ecx = bytes >> 2;
    GuestRepStos(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepStos(ctx, 1);
    ctx->edi = Pop(ctx);
    return Ret(ctx);
}

// No arguments: eax = 1 when the processor has CPUID and reports MMX, else 0.
GUEST_FUNCTION(0x1ce797, jpeg_cpu_has_mmx) {
    Push(ctx, ctx->ebx);
    const uint32_t before = FlagsImage(ctx);
    LoadFlagsImage(ctx, before ^ 0x200000);  // flip ID
    if (FlagsImage(ctx) == before) {
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
        EmulateCpuid(ctx);
        ctx->eax = (ctx->edx >> 23) & 1;
    }
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

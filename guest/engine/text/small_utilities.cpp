// Small core utilities: the digit test, the exchange of two blocks through the stack,
// the ceiling of a base-2 logarithm, and runs of spaces for indented log lines.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18fb80, crt_chkstk);

namespace guest {
namespace {
constexpr uint32_t kBitLengthTable = 0x2fa108;  // 257 entries: the bit length of 0 to 256
constexpr uint32_t kSpacesBuffer = 0x37ce20, kSpacesCount = 0x2970ec;
constexpr int32_t kSpacesMax = 255;  // the buffer's 256 units hold at most 255 spaces

// n bytes from esi to edi: n / 4 words, then n mod 4 bytes.
void MoveBlock(GuestContext* ctx, uint32_t from, uint32_t to, uint32_t n) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = n >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = n & 3;
    GuestRepMovs(ctx, 1);
}
}  // namespace
}  // namespace guest

// cdecl (c) -> eax = 1 for the digits 0 to 9 in the low 16 bits of the slot.
GUEST_FUNCTION(0x2f680, wide_char_is_digit) {
    uint32_t c = Lo16(Arg(ctx, 0));
    ctx->eax = c >= 0x30 && c <= 0x39 ? 1 : 0;
    return Ret(ctx);
}

// cdecl (a, b, n): despite its name, exchanges the n bytes at a and b through a
// temporary block of n rounded up to 8 bytes on the guest stack.
GUEST_FUNCTION(0x2f700, stack_alloc_aligned8) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    uint32_t a = Read32(ctx->ebp + 8), b = Read32(ctx->ebp + 0xC), n = Read32(ctx->ebp + 0x10);
    uint32_t temporary = 0;
    if (n != 0) {
        ctx->eax = (n + 7) & ~7u;
        Call(ctx, 0x2f71e, crt_chkstk);
        temporary = ctx->esp;
    }
    MoveBlock(ctx, a, temporary, n);
    MoveBlock(ctx, b, a, n);
    MoveBlock(ctx, temporary, b, n);
    ctx->esp = ctx->ebp - 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// cdecl (v) -> eax = the smallest k with 2^k >= v (0 for 0 and 1), from the bit-length
// table: the thresholds one above a power of two keep every shifted index within its 257
// entries.
GUEST_FUNCTION(0x2f780, ceil_log2) {
    uint32_t v = Arg(ctx, 0);
    if (v == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    uint32_t x = v - 1;
    if (x <= 0x10000)
        ctx->eax = x >= 0x101 ? 8 + Read8(kBitLengthTable + (x >> 8)) : Read8(kBitLengthTable + x);
    else
        ctx->eax = x >= 0x1000001 ? 24 + Read8(kBitLengthTable + (x >> 24)) : 16 + Read8(kBitLengthTable + (x >> 16));
    return Ret(ctx);
}

// cdecl (n) -> eax = the static buffer holding n spaces, refilled only when n changes.
// Callers keep n within 0 to 255; any other n is taken as the nearer of the two, so the
// terminator stays inside the buffer.
GUEST_FUNCTION(0x30680, wide_spaces) {
    int32_t n = S32(Arg(ctx, 0));
    n = n < 0 ? 0 : n > kSpacesMax ? kSpacesMax : n;
    if (n != S32(Read32(kSpacesCount))) {
        Write32(kSpacesCount, 0);
        if (n > 0) {
            Push(ctx, ctx->edi);
            ctx->edi = kSpacesBuffer;
            ctx->eax = 0x00200020;
            ctx->ecx = static_cast<uint32_t>(n) >> 1;
            GuestRepStos(ctx, 4);
            if (n & 1) Write16(ctx->edi, 0x20);
            ctx->edi = Pop(ctx);
            Write32(kSpacesCount, static_cast<uint32_t>(n));
        }
        Write16(kSpacesBuffer + 2 * static_cast<uint32_t>(n), 0);
    }
    ctx->eax = kSpacesBuffer;
    return Ret(ctx);
}

// Assignment of arrays of counted wide strings.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x12250, wide_string_array_empty);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
namespace {
constexpr uint32_t kStringSize = 12;

// Entries: 0 the routine, 1 the loop head (the destination's count is raised), 2 the
// loop tail (the next source element). In the loop esi = the destination, edi = the
// source, ebx = the source index, below ebx, esi and edi saved.
void AssignBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto head;
    if (entry == 2) goto tail;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    if (ctx->esi == ctx->edi) goto done;
    // Every old string destroyed, room for exactly the source's strings.
    CallThiscall(ctx, 0x327d8, wide_string_array_empty, ctx->esi, Read32(ctx->edi + 4));
    ctx->ebx = 0;
    if (S32(Read32(ctx->edi + 4)) <= 0) goto done;
head:
    {
        uint32_t k = Read32(ctx->esi + 4);
        ctx->ecx = k + 1;
        Write32(ctx->esi + 4, ctx->ecx);
        if (S32(ctx->ecx) > S32(Read32(ctx->esi + 8))) {
            Write32(ctx->esi + 8, ctx->ecx + static_cast<uint32_t>(S32(3 * ctx->ecx) / 8) + 32);
            CallThiscall(ctx, 0x3280d, dyn_array_realloc, ctx->esi, kStringSize);
        }
        ctx->ecx = Read32(ctx->esi) + kStringSize * k;
        if (ctx->ecx != 0)
            CallThiscall(ctx, 0x3282b, wide_string_copy_construct, ctx->ecx, Read32(ctx->edi) + kStringSize * ctx->ebx);
    }
tail:
    ++ctx->ebx;
    if (S32(ctx->ebx) < S32(Read32(ctx->edi + 4))) {
        YieldCheck(ctx);
        goto head;
    }
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call (source array), ret 4 -> eax = the destination: a copy of every source string.
GUEST_FUNCTION(0x327c0, wide_string_array_assign) {
    AssignBody(ctx, 0);
    return Ret(ctx, 4);
}

GUEST_ENTRY(0x327ea, wide_string_array_assign_327ea) {
    AssignBody(ctx, 1);
    return Ret(ctx, 4);
}

GUEST_ENTRY(0x32830, wide_string_array_assign_32830) {
    AssignBody(ctx, 2);
    return Ret(ctx, 4);
}

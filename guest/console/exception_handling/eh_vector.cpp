// The guest runtime's vector constructor that unwinds a partly built array.
#include "guest/console/exception_handling/eh_glue.h"

// stdcall (array, element size, count, constructor, destructor), ret 20: the constructor
// (this-call) on each element from the first; when an exception leaves a constructor, the
// frame's termination handler destroys the elements built so far, last first, and the
// exception travels on. The try body runs under a structured-exception frame whose
// one-row scope table {-1, 0, termination handler} lies in the frame itself: the image's
// own table and termination handler are not known here, so the handler has an entry on
// the XBE header page (which holds no code).
//
// Frame: [ebp+8] the element being built, [ebp+0x10] count; [ebp-0x1c] elements built,
// [ebp-0x20] done flag, [ebp-0x2c] the scope row.
namespace guest {
namespace {
constexpr uint32_t kTerminationHandler = 0x10ff4;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x18fc82, crt_eh_vector_constructor_iterator) {
    SehFrameEnter(ctx, 0, 0x1c);
    const uint32_t row = ctx->ebp - 0x2c;
    Write32(row, 0xFFFFFFFFu);
    Write32(row + 4, 0);
    Write32(row + 8, kTerminationHandler);
    Write32(ctx->ebp - 8, row);
    Write32(ctx->ebp - 0x20, 0);
    Write32(ctx->ebp - 0x1c, 0);
    SetTryState(ctx, 0);
    while (S32(Read32(ctx->ebp - 0x1c)) < S32(Read32(ctx->ebp + 0x10))) {
        ctx->ecx = Read32(ctx->ebp + 8);
        Call(ctx, 0x18fcb4, Read32(ctx->ebp + 0x14));
        Write32(ctx->ebp + 8, Read32(ctx->ebp + 8) + Read32(ctx->ebp + 0xC));
        Write32(ctx->ebp - 0x1c, Read32(ctx->ebp - 0x1c) + 1);
        YieldCheck(ctx);
    }
    Write32(ctx->ebp - 0x20, 1);
    SetTryState(ctx, -1);
    SehFrameLeave(ctx);
    return Ret(ctx, 20);
}

// The termination handler (ebp = the frame): after a constructor threw, destroys the
// built elements from the last to the first.
GUEST_FUNCTION(0x10ff4, crt_eh_vector_constructor_unwind) {
    if (Read32(ctx->ebp - 0x20) == 0) {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = Read32(ctx->ebp + 8);
        for (ctx->edi = Read32(ctx->ebp - 0x1c); S32(ctx->edi) > 0; --ctx->edi) {
            ctx->esi -= Read32(ctx->ebp + 0xC);
            ctx->ecx = ctx->esi;
            RuntimeCall(ctx, Read32(ctx->ebp + 0x18));
            YieldCheck(ctx);
        }
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
    return Ret(ctx);
}

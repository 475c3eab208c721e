// The guest runtime's throw of a typed exception.
#include "guest/console/exception_handling/eh_glue.h"

GUEST_EXTERN(0x17eee7, raise_exception);

namespace guest {
namespace {
constexpr uint32_t kThrowRecordTemplate = 0x268874;  // 32 bytes: code, flags, 0, 0, 3, magic, 0, 0
}  // namespace
}  // namespace guest

// (object, throw information). Copies the record template into the frame, stores the two
// arguments as its last parameters and raises it: raise_exception(code, flags, count,
// parameters). (0, 0) raises a rethrow, which the frame handler turns into the exception
// being handled. The template marks the record not continuable, so the raise does not come
// back here. Were it continued, the throw returns with a plain ret: its callers are written
// as cdecl calls (one description calls it stdcall), and each ends in the unreachable glue.
GUEST_FUNCTION(0x18de1e, guest_cxx_throw) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x20;
    ctx->eax = Read32(ctx->ebp + 8);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ecx = 8;
    ctx->esi = kThrowRecordTemplate;
    ctx->edi = ctx->ebp - 0x20;
    for (; ctx->ecx != 0; --ctx->ecx, ctx->esi += 4, ctx->edi += 4) Write32(ctx->edi, Read32(ctx->esi));
    Write32(ctx->ebp - 8, ctx->eax);
    ctx->eax = Read32(ctx->ebp + 0xC);
    ctx->edi = Pop(ctx);
    Write32(ctx->ebp - 4, ctx->eax);
    ctx->esi = Pop(ctx);
    ctx->eax = ctx->ebp - 0xC;
    PushArgs(ctx, Read32(ctx->ebp - 0x20), Read32(ctx->ebp - 0x1C), Read32(ctx->ebp - 0x10), ctx->eax);
    Call(ctx, 0x18de53, raise_exception);
    // A handler continued a continuable record: the throw comes back.
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

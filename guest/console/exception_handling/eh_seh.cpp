// The guest runtime's structured-exception frame handler, behind every frame that
// SehFrameEnter (runtime/kit/kit.h) opens. Registration N (= ebp - 0x10): {next,
// handler, scope table, try level}; [N-4] the exception pointers, [N-8] the saved esp.
// Scope-table rows (12 bytes) are {enclosing level, filter, handler}; a filter of 0
// marks a termination handler. Filters and handlers run with ebp = the frame (N + 16).
//
// The image's own address of this handler is not known here: the entry lives at an
// address of the XBE header page, which holds no code (kSehFrameHandler).
#include "guest/console/exception_handling/eh_glue.h"
#include "platform/log.h"

namespace guest {
namespace {

// The scope row of `level`; its enclosing level must lie further out (lower), or the
// walk would not end.
uint32_t ScopeRow(uint32_t registration, int32_t level) {
    uint32_t row = Read32(registration + 8) + 12 * static_cast<uint32_t>(level);
    int32_t enclosing = S32(Read32(row));
    if (level < 0 || enclosing >= level || enclosing < -1)
        FatalError("exception frame %08X: try level %d has enclosing level %d", registration, level, enclosing);
    return row;
}

// Runs the termination handlers from the try level in force down to `stop` (not
// included), each with the level already lowered to its enclosing one, so it runs once.
void LocalUnwind(GuestContext* ctx, uint32_t registration, int32_t stop) {
    for (;;) {
        int32_t level = S32(Read32(registration + 12));
        if (level == -1 || level == stop) return;
        uint32_t row = ScopeRow(registration, level);
        Write32(registration + 12, Read32(row));
        if (Read32(row + 4) == 0) CallInFrame(ctx, Read32(row + 8), registration + 16);
    }
}

}  // namespace
}  // namespace guest

// cdecl (record, registration, context, dispatcher context) -> disposition.
// tree-check frame-handler: the runtime's handler of every structured-exception frame.
GUEST_FUNCTION(0x10ff0, crt_seh_frame_handler) {
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1), context = Arg(ctx, 2);
    const uint32_t ebx = ctx->ebx, esi = ctx->esi, edi = ctx->edi, ebp = ctx->ebp, esp = ctx->esp;
    uint32_t disposition = 1;  // continue the search
    const uint32_t flags = Read32(record + 4);
    if (flags & kExceptionUnwindingFlags) {
        LocalUnwind(ctx, registration, -1);
    } else if (!(flags & kExceptionNestedCallFlag)) {
        // (A nested exception, raised by a filter further in while this frame's exception
        // was dispatched, passes the frames that exception had reached: their filters are
        // not run again.)
        // The exception pointers {record, context} that filters read through [ebp-0x14].
        ctx->esp -= 8;
        Write32(ctx->esp, record);
        Write32(ctx->esp + 4, context);
        Write32(registration - 4, ctx->esp);
        for (int32_t level = S32(Read32(registration + 12)); level != -1;) {
            uint32_t row = ScopeRow(registration, level);
            uint32_t filter = Read32(row + 4);
            if (filter != 0) {
                int32_t verdict = S32(CallInFrame(ctx, filter, registration + 16));
                if (verdict < 0) {
                    disposition = 0;  // continue execution where the exception was raised
                    break;
                }
                if (verdict > 0) {
                    UnwindChainTo(ctx, registration, record);
                    Write32(record + 4, Read32(record + 4) & ~2u);
                    LocalUnwind(ctx, registration, level);
                    Write32(registration + 12, Read32(row));
                    ThrowGuestResume(ctx, Read32(row + 8), registration);
                }
            }
            level = S32(Read32(row));
        }
    }
    ctx->ebx = ebx;
    ctx->esi = esi;
    ctx->edi = edi;
    ctx->ebp = ebp;
    ctx->esp = esp;
    ctx->eax = disposition;
    return Ret(ctx);
}

// The guest C runtime's exit table: atexit and exit.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x182b89, process_heap_get);
GUEST_EXTERN(0x181b49, heap_allocate);
GUEST_EXTERN(0x18249b, heap_reallocate);
GUEST_EXTERN(0x1811a7, heap_size);
GUEST_EXTERN(0x18309d, sys_exit_to_launcher);

namespace guest {
namespace {
constexpr uint32_t kExitTableEnd = 0x498050, kExitTableBegin = 0x498054;
constexpr uint32_t kFirstTableBytes = 32 * 4;
}  // namespace
}  // namespace guest

// cdecl (routine) -> 0, or -1 when the table cannot grow. The table lives on the
// process heap and doubles when full.
GUEST_FUNCTION(0x18df37, crt_atexit) {
    uint32_t routine = Arg(ctx, 0);
    uint32_t begin = Read32(kExitTableBegin), end = Read32(kExitTableEnd);
    Call(ctx, 0x18df45, process_heap_get);
    uint32_t heap = ctx->eax;
    if (begin == 0) {
        CallStdcall(ctx, 0x18df55, heap_allocate, heap, 0u, kFirstTableBytes);
        begin = end = ctx->eax;
    } else {
        CallStdcall(ctx, 0x18df6a, heap_size, heap, 0u, begin);
        uint32_t capacity = ctx->eax & ~3u;
        if (end - begin >= capacity) {
            uint32_t used = end - begin;
            uint32_t bytes = used * 2 > kFirstTableBytes ? used * 2 : kFirstTableBytes;
            CallStdcall(ctx, 0x18df7e, heap_reallocate, heap, 0u, begin, bytes);
            if (ctx->eax != 0) {
                begin = ctx->eax;
                end = begin + used;
            } else {
                begin = 0;
            }
        }
    }
    if (begin == 0) {
        ctx->eax = 0xFFFFFFFF;
        return Ret(ctx);
    }
    // tree-check allocation-unchecked: after the first allocation end is the new table, which the test of begin found non-zero
    Write32(end, routine);
    Write32(kExitTableBegin, begin);
    Write32(kExitTableEnd, end + 4);
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (status): runs the exit table from the last entry back to the first, skipping
// entries of 0, then ends the game through the system library's exit path. The status is
// not passed on: the hand-over to the launcher takes (1, 1, 0), as at the end of the main
// thread. exit never returns to its caller, so a hand-over that fails stops the program
// there.
GUEST_FUNCTION(0x190bef, crt_exit) {
    for (;;) {
        uint32_t begin = Read32(kExitTableBegin), end = Read32(kExitTableEnd);
        if (begin == 0 || end <= begin) break;
        end -= 4;
        Write32(kExitTableEnd, end);  // taken off first, so a routine that exits does not run twice
        uint32_t routine = Read32(end);
        if (routine != 0) Call(ctx, 0x190c1a, routine);
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x190c2e, sys_exit_to_launcher, 1u, 1u, 0u);
    Unreachable(ctx, 0x190c2e);
}

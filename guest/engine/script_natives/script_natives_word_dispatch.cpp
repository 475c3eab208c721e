// The inequality native of two 32-bit words, and the extended dispatchers of the native
// table's pages 0 to 3 (the byte after the opcode selects the slot within the page).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kPageSlots = 256;
constexpr uint32_t kDispatchReturnOffset = 0x24;  // the handler call within a dispatcher

// this-call (frame, result), ret 8: the handler of slot page * 256 + the next byte runs
// with the dispatcher's own this and the same frame and result.
void ExtendedDispatchLow(GuestContext* ctx, uint32_t entry_address, uint32_t page) {
    ScriptFrameStep(ctx, Arg(ctx, 0), Arg(ctx, 1), ctx->ecx, entry_address + kDispatchReturnOffset,
                    page * kPageSlots);
}
}  // namespace
}  // namespace guest

// this-call (frame, result), ret 8: steps two word operands into zeroed buffers, skips the
// end-of-parameters byte, and stores 1 when they differ, else 0. Frame: [esp] and [esp+4]
// the two buffers, then esi (kept for the frame), the return and the arguments.
GUEST_FUNCTION(0x214d0, script_native_dword_not_equal) {
    Push(ctx, ctx->esi);
    ctx->esp -= 8;
    ctx->esi = Stack(ctx, 0x10);   // frame
    SetStack(ctx, 0, 0);
    SetStack(ctx, 4, 0);
    ScriptFrameStep(ctx, ctx->esi, ctx->esp, Read32(ctx->esi + 8), 0x214f6);
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + 4, Read32(ctx->esi + 8), 0x21510);
    Write32(ctx->esi + 12, Read32(ctx->esi + 12) + 1);
    ctx->eax = Stack(ctx, 0) != Stack(ctx, 4) ? 1 : 0;
    Write32(Stack(ctx, 0x14), ctx->eax);
    ctx->esp += 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x21540, script_extended_native_dispatch) { ExtendedDispatchLow(ctx, 0x21540, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21570, script_extended_native_dispatch_21570) { ExtendedDispatchLow(ctx, 0x21570, 1); return Ret(ctx, 8); }
GUEST_FUNCTION(0x215a0, script_extended_native_dispatch_215a0) { ExtendedDispatchLow(ctx, 0x215a0, 2); return Ret(ctx, 8); }
GUEST_FUNCTION(0x215d0, script_extended_native_dispatch_215d0) { ExtendedDispatchLow(ctx, 0x215d0, 3); return Ret(ctx, 8); }

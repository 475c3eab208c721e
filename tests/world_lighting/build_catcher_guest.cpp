// A catcher around bsp_model_build_buffers for the unwind test: try { the build of (renderer,
// level, model) with the builder 0xB1D0B1D0 } catch (text) { } catch (...) { }, both going on
// at 0x41040, which records the catch slot.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kData = 0x00500000;  // the catch slot seen, and whether the catch-all caught
void BuildCatcherBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
    SetTryState(ctx, 0);
    PushArgs(ctx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12), Read32(ctx->ebp + 16));
    ctx->ecx = 0xB1D0B1D0;
    Call(ctx, 0x41020, 0x144820u);
    SetTryState(ctx, -1);
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
continuation:
    Write32(kData, Read32(ctx->ebp - 0x18));
    SetTryState(ctx, -1);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (renderer, level, model): eax = 1 when an exception was caught.
GUEST_FUNCTION(0x41000, test_build_catcher) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::BuildCatcherBody(c, 0); });
}
GUEST_ENTRY(0x41040, test_build_catcher_41040) { guest::BuildCatcherBody(ctx, 1); }
GUEST_FUNCTION(0x41080, test_build_catcher_text_funclet) {
    ctx->eax = 0x41040;
    return Ret(ctx);
}
GUEST_FUNCTION(0x41090, test_build_catcher_any_funclet) {
    Write32(guest::kData + 4, 1);
    ctx->eax = 0x41040;
    return Ret(ctx);
}

// The routines around the lighting guards in the end-to-end test: a catcher, try {
// two_sections() } catch (text) { } catch (...) { }, both continuing at 0x41040, which
// records the catch slot; and a stand-in with the frame of bsp_node_build_vertices (its
// frame handler 0x1a4fe0, locals down to its outer catch slot at ebp-0x114) that enters its
// outer section (state 0), then an inner one (state 1), and calls the routine at 0x41200.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kData = 0x00500000;  // the catch slot seen, and whether the catch-all caught
void CatcherBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
    SetTryState(ctx, 0);
    Call(ctx, 0x41020, 0x41100u);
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

GUEST_FUNCTION(0x41000, test_catcher) { RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::CatcherBody(c, 0); }); }
GUEST_ENTRY(0x41040, test_catcher_41040) { guest::CatcherBody(ctx, 1); }
GUEST_FUNCTION(0x41080, test_catcher_text_funclet) {
    ctx->eax = 0x41040;
    return Ret(ctx);
}
GUEST_FUNCTION(0x41090, test_catcher_any_funclet) {
    Write32(guest::kData + 4, 1);
    ctx->eax = 0x41040;
    return Ret(ctx);
}

GUEST_FUNCTION(0x41100, test_two_sections) {
    GuardFrameEnter(ctx, 0x1a4fe0, 0x110);
    SetTryState(ctx, 0);
    SetTryState(ctx, 1);
    Call(ctx, 0x41130, 0x41200u);
    SetTryState(ctx, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

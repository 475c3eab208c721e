// The routines around the lighting guards in the end-to-end test: a catcher, try {
// two_sections() } catch (text) { } catch (...) { }, both continuing at 0x41040, which
// records the catch slot; and a stand-in with the frame of bsp_node_build_vertices (its
// frame handler 0x1a4fe0, locals down to its outer catch slot at ebp-0x114) that enters its
// outer section (state 0), then an inner one (state 1), and calls the routine at 0x41200.
#include "tests/game/geometry_build/catcher_guest.h"

namespace guest {
namespace {
void CatcherOfTwoSections(GuestContext* ctx, int entry) {
    CatcherBody(ctx, entry, [](GuestContext* c) { Call(c, 0x41020, 0x41100u); });
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x41000, test_catcher) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::CatcherOfTwoSections(c, 0); });
}
GUEST_ENTRY(0x41040, test_catcher_41040) { guest::CatcherOfTwoSections(ctx, 1); }
GUEST_FUNCTION(0x41080, test_catcher_text_funclet) { guest::CatcherTextFunclet(ctx); }
GUEST_FUNCTION(0x41090, test_catcher_any_funclet) { guest::CatcherAnyFunclet(ctx); }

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

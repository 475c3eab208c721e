// A catcher around bsp_model_build_buffers for the unwind test: try { the build of (renderer,
// level, model) with the builder 0xB1D0B1D0 } catch (text) { } catch (...) { }, both going on
// at 0x41040, which records the catch slot.
#include "catcher_guest.h"

namespace guest {
namespace {
void BuildCatcherBody(GuestContext* ctx, int entry) {
    CatcherBody(ctx, entry, [](GuestContext* c) {
        PushArgs(c, Read32(c->ebp + 8), Read32(c->ebp + 12), Read32(c->ebp + 16));
        c->ecx = 0xB1D0B1D0;
        Call(c, 0x41020, 0x144820u);
    });
}
}  // namespace
}  // namespace guest

// cdecl (renderer, level, model): eax = 1 when an exception was caught.
GUEST_FUNCTION(0x41000, test_build_catcher) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::BuildCatcherBody(c, 0); });
}
GUEST_ENTRY(0x41040, test_build_catcher_41040) { guest::BuildCatcherBody(ctx, 1); }
GUEST_FUNCTION(0x41080, test_build_catcher_text_funclet) { guest::CatcherTextFunclet(ctx); }
GUEST_FUNCTION(0x41090, test_build_catcher_any_funclet) { guest::CatcherAnyFunclet(ctx); }

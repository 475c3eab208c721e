// A catching routine for the event guard test: try { script_process_event(object,
// function, block) } catch (text) { } catch (...) { }, both continuing at 0x41040, which
// records the catch slot. Its arguments and what it saw live at kData.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x270d0, script_process_event);

namespace guest {
namespace {
constexpr uint32_t kData = 0x00500000;  // object, function, block, then the catch slot seen
void CatcherBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x41020, script_process_event, Read32(kData), Read32(kData + 4), Read32(kData + 8), 0);
    SetTryState(ctx, -1);
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
continuation:
    Write32(kData + 12, Read32(ctx->ebp - 0x18));
    SetTryState(ctx, -1);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x41000, test_event_catcher) { RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::CatcherBody(c, 0); }); }
GUEST_ENTRY(0x41040, test_event_catcher_41040) { guest::CatcherBody(ctx, 1); }
GUEST_FUNCTION(0x41080, test_event_catcher_text_funclet) {
    ctx->eax = 0x41040;
    return Ret(ctx);
}
GUEST_FUNCTION(0x41090, test_event_catcher_any_funclet) {
    ctx->eax = 0x41040;
    return Ret(ctx);
}

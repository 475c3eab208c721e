// A catching routine for the guard tests: try { wide_string_serialize(archive, string) }
// catch (text) { } catch (...) { }, both continuing at 0x41040, which records the catch
// slot. Its arguments and what it saw live at kData (see guard_chain_test.cpp).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x31a60, wide_string_serialize);

namespace guest {
namespace {
constexpr uint32_t kData = 0x00500000;  // archive, string, then the catch slot seen
void CatcherBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x41020, wide_string_serialize, Read32(kData), Read32(kData + 4));
    SetTryState(ctx, -1);
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
continuation:
    Write32(kData + 8, Read32(ctx->ebp - 0x18));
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
    ctx->eax = 0x41040;
    return Ret(ctx);
}

// The catcher that the unwind tests' guest files put at 0x41000 around the routine under
// test: try { the call } catch (text) { } catch (...) { }, both going on at 0x41040, which
// records the catch slot at kCatcherData and returns 1 (0 when nothing was thrown); the text
// catch's funclet belongs at 0x41080 and the catch-all's, which also sets kCatcherData + 4,
// at 0x41090.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
constexpr uint32_t kCatcherData = 0x00500000;  // the catch slot seen, and whether the catch-all caught

// The body of the catcher and of its continuation (entry 1); `try_block` makes the call
// that returns to 0x41020.
template <class TryBlock>
void CatcherBody(GuestContext* ctx, int entry, TryBlock try_block) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
    SetTryState(ctx, 0);
    try_block(ctx);
    SetTryState(ctx, -1);
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
continuation:
    Write32(kCatcherData, Read32(ctx->ebp - 0x18));
    SetTryState(ctx, -1);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// The catch funclets: both give the continuation's address.
inline void CatcherTextFunclet(GuestContext* ctx) {
    ctx->eax = 0x41040;
    return Ret(ctx);
}
inline void CatcherAnyFunclet(GuestContext* ctx) {
    Write32(kCatcherData + 4, 1);
    ctx->eax = 0x41040;
    return Ret(ctx);
}
}  // namespace guest

// Planted faults of the calling-convention check: calls against the callee's own `Ret`.
#include "runtime/kit/kit.h"

// stdcall (a, b), ret 8.
GUEST_FUNCTION(0x3100, two_words_stdcall) {
    ctx->eax = Arg(ctx, 0) + Arg(ctx, 1);
    return Ret(ctx, 8);
}
// cdecl (a), plain ret.
GUEST_FUNCTION(0x3110, one_word_cdecl) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx);
}
// this-call (a), ret 4: shares its body with a secondary entry.
namespace guest {
namespace {
void OneWordThisBody(GuestContext* ctx, int entry) {
    if (entry == 0) ctx->eax = ctx->ecx;
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x3120, one_word_thiscall) { OneWordThisBody(ctx, 0); }
GUEST_ENTRY(0x3124, one_word_thiscall_3124) { OneWordThisBody(ctx, 1); }

GUEST_FUNCTION(0x3130, convention_faults) {
    CallStdcall(ctx, 0x3135, two_words_stdcall, 1u);  // expect: calling-convention
    CallCdecl(ctx, 0x3136, two_words_stdcall, 1u, 2u);  // expect: calling-convention
    CallThiscall(ctx, 0x3137, one_word_cdecl, ctx->esi, 1u);  // expect: calling-convention
    CallStdcall(ctx, 0x3138, 0x3124u, 1u, 2u);  // expect: calling-convention
    PushArgs(ctx, 1u, 2u);
    Call(ctx, 0x3139, two_words_stdcall);  // expect: calling-convention
    ctx->esp += 8;
    return Ret(ctx);
}

GUEST_FUNCTION(0x3140, convention_clean) {
    CallStdcall(ctx, 0x3145, two_words_stdcall, 1u, 2u);
    CallStdcall(ctx, 0x3146, 0x3100u, 1u, 2u);
    CallCdecl(ctx, 0x3147, one_word_cdecl, 1u);
    CallThiscall(ctx, 0x3148, one_word_thiscall, ctx->esi, 1u);
    PushArgs(ctx, 1u);
    Call(ctx, 0x3149, one_word_cdecl);
    ctx->esp += 4;
    CallThiscall(ctx, 0x314a, VirtualTarget(ctx->esi, 2), ctx->esi, 1u);  // an indirect target
    PushArgs(ctx, 1u, 2u);
    CallStdcall(ctx, 0x314b, two_words_stdcall);  // its arguments pushed before the call
    return Ret(ctx);
}

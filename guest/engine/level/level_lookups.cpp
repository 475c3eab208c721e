// Level lookups: a string map's case-insensitive find, an actor's slot in the level and
// the reset of an actor's zone record.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f6a0, wide_string_hash_nocase);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kActorMissingFormat = 0x24bfbc;

// The text of a counted wide string: the empty text when it counts 0 characters.
uint32_t CountedText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyWideText : Read32(string); }
}  // namespace
}  // namespace guest

// this-call (string map, key) -> eax = the found pair's value (+16), or 0.
GUEST_FUNCTION(0xa3e00, map_find_string_key_nocase) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    ctx->edi = CountedText(Stack(ctx, 0x10));
    CallCdecl(ctx, 0xa3e2a, wide_string_hash_nocase, ctx->edi);
    ctx->ebx = Read32(Read32(ctx->esi + 12) + 4 * (ctx->eax & (Read32(ctx->esi + 16) - 1)));
    uint32_t found = 0;
    while (ctx->ebx != 0xFFFFFFFF) {
        uint32_t pair = Read32(ctx->esi) + 28 * ctx->ebx;
        CallCdecl(ctx, 0xa3e6b, wcs_compare_nocase, CountedText(pair + 4), ctx->edi);
        if (ctx->eax == 0) {
            found = pair + 16;
            break;
        }
        ctx->ebx = Read32(pair);
        YieldCheck(ctx);
    }
    ctx->eax = found;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (level, actor) -> eax = the actor's slot, or -1 after one line on the error
// device.
GUEST_FUNCTION(0xa3ea0, level_find_actor_index) {
    GuardFrameEnter(ctx, 0x1a07c0, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    for (ctx->eax = 0; S32(ctx->eax) < S32(Read32(ctx->esi + 44)); ++ctx->eax) {
        if (Read32(Read32(ctx->esi + 40) + 4 * ctx->eax) == ctx->edi) {
            GuardFrameLeave(ctx);
            return Ret(ctx, 4);
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xa3ef0, object_full_name, ctx->edi, 0u);
    CallCdecl(ctx, 0xa3f03, output_device_logf, Read32(kErrorDeviceGlobal), kActorMissingFormat, ctx->eax);
    ctx->eax = 0xFFFFFFFF;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// The image gives the pair's entries only: the catch and throw slots (ebp-24, ebp-20, in
// the 12 bytes of locals) and the scratch registers are chosen as most of the engine's
// guard frames with 12 bytes of locals have them.
GUEST_RETHROW_FUNCLET(0xa3f13, level_find_actor_index_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa3f27, level_find_actor_index_unwind_funclet, 0x24bf90);

// this-call (actor, two words not read), ret 8: the actor's zone record back to the world
// actor, unless the actor is destroyed.
GUEST_FUNCTION(0xa3dc0, actor_reset_zone_record) {
    uint32_t actor = ctx->ecx;
    if ((Read8(actor + 392) & 1) == 0) {
        Write32(actor + 540, Read32(actor + 504));
        Write32(actor + 544, 0xFFFFFFFF);
        Write8(actor + 548, 0);
    }
    return Ret(ctx, 8);
}

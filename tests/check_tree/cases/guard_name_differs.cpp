// Planted faults of the check of host guards against their routine's name funclet: the
// guard appends the funclet's name text, with the full name in both or in neither (each
// "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x8400, error_history_append_unwind);
GUEST_EXTERN(0x8500, object_full_name);

namespace guest {
namespace {
constexpr uint32_t kNamedText = 0x9b40;
constexpr uint32_t kFullNameFormat = 0x22a69c;

// A helper whose guard names what its caller passes: not a constant here.
void GuardedBy(GuestContext* ctx, uint32_t name_text) {
    HostGuardEnter(ctx, name_text, kFullNameFormat, ctx->esi);
    Write32(ctx->esi, 0);
    HostGuardLeave(ctx);
}
}  // namespace
}  // namespace guest

// A guard that adds the property's full name where the funclet names the routine alone.
GUEST_FUNCTION(0xf300, full_guard_name_funclet) {
    HostGuardEnter(ctx, 0x9b00, kFullNameFormat, ctx->ecx);  // expect: guard-name-differs
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xf354, full_guard_name_funclet_unwind_funclet, 0x9b00);

// The other way round, through the property helpers.
GUEST_FUNCTION(0xf400, name_guard_full_funclet) {
    PropertyGuardedNameOnly(ctx, 0x9b10, 4, [&] { Write32(ctx->esi, 1); });  // expect: guard-name-differs
}
GUEST_FUNCTION(0xf454, name_guard_full_funclet_unwind_funclet) { PropertyUnwindFunclet<0xf454, 0x9b10>(ctx); }

// Another routine's text in the guard.
GUEST_FUNCTION(0xf500, other_text_guard) {
    HostGuardEnter(ctx, 0x9b20);  // expect: guard-name-differs
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xf554, other_text_guard_unwind_funclet, 0x9b24);

// Guards that agree pass: a named constant, a full name in both, a default second format.
GUEST_FUNCTION(0xf600, agreeing_guards) {
    HostGuardEnter(ctx, kNamedText, 0, 0);
    PropertyGuarded(ctx, 0x9b50, 0, [&] { Write32(ctx->esi, 2); });
    HostGuardLeave(ctx);
}
GUEST_UNWIND_FUNCLET(0xf654, agreeing_guards_unwind_funclet, kNamedText);
GUEST_FUNCTION(0xf664, agreeing_guards_unwind_funclet_f664) { PropertyUnwindFunclet<0xf664, 0x9b50>(ctx); }

// Not compared: a guard text only the caller knows, and a routine that also opens a guest
// guard frame (whose own funclet names another text).
GUEST_FUNCTION(0xf700, helper_guard) {
    GuardedBy(ctx, 0x9b60);
    HostGuardEnter(ctx, 0x9b64);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xf754, helper_guard_unwind_funclet, 0x9b60);
GUEST_FUNCTION(0xf800, with_guest_frame) {
    GuardFrameEnter(ctx, 0x10fe8, 0x10);  // the host guard's handler of frame_handlers.cpp
    HostGuardEnter(ctx, 0x9b70);
    HostGuardLeave(ctx);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xf854, with_guest_frame_unwind_funclet, 0x9b74);

// A guard whose description makes it differ is marked.
GUEST_FUNCTION(0xf900, marked_guard) {
    // tree-check guard-name-differs: the description's guard adds the outer's name, its funclet does not
    HostGuardEnter(ctx, 0x9b80, kFullNameFormat, ctx->ecx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xf954, marked_guard_unwind_funclet, 0x9b80);

// Planted faults of the return-address check: every chosen return address lies inside the
// calling routine (its entry up to the next routine of the table; its secondary entries
// and funclets inside).
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x4400, callee);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
struct SiteRow {
    uint32_t entry;
    uint32_t first_return, second_return;
};
constexpr SiteRow kFirstSite{0x4100, 0x4108, 0x4110};
constexpr SiteRow kBadSite{0x4140, 0x4148, 0x4190};  // expect: return-address

void CallTwice(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, callee);
    Call(ctx, ret + 5, callee);
}
void SiteBody(GuestContext* ctx, const SiteRow& r) {
    Call(ctx, r.first_return, callee);
    Call(ctx, r.second_return, callee);
}
void SecondaryBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto second;
    Call(ctx, 0x4205, callee);
second:
    Call(ctx, 0x4215, callee);
}
// Two routines of one body, each ending in its own `return Ret(ctx, n)`: the branch of the
// other routine is not this one's, but the check cannot tell the branches apart.
void BoxBody(GuestContext* ctx, bool exact) {
    if (!exact) {
        Call(ctx, 0x4308, callee);
    } else {
        Call(ctx, 0x4348, callee);
    }
    Call(ctx, 0x4390, callee);  // expect: return-address
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x4000, first) {
    Call(ctx, 0x4010, callee);
    Call(ctx, 0x4044, callee);  // expect: return-address
    CallTwice(ctx, 0x4020);
    CallTwice(ctx, 0x403e);  // expect: return-address
    ClassGetInline(ctx, kRootClass, 0x4030);
    ClassGetInline(ctx, kRootClass, 0x4050);  // expect: return-address
    Unreachable(ctx, 0x4040);  // a call in last place returns to the next routine's entry
}
// tree-check funclet-without-guard: only the return addresses matter here
GUEST_FUNCTION(0x4040, second) {
    CallCdecl(ctx, 0x4048, callee, 1u);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x4060, second_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4100, site_a) { SiteBody(ctx, kFirstSite); }
GUEST_FUNCTION(0x4140, site_b) { SiteBody(ctx, kBadSite); }
GUEST_FUNCTION(0x4180, after_sites) { return Ret(ctx); }
GUEST_FUNCTION(0x4200, with_entry) { SecondaryBody(ctx, 0); }
GUEST_ENTRY(0x4210, with_entry_4210) { SecondaryBody(ctx, 1); }
GUEST_FUNCTION(0x4220, last) { return Ret(ctx); }
GUEST_FUNCTION(0x4300, box_plain) {
    BoxBody(ctx, false);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x4340, box_exact) {
    BoxBody(ctx, true);
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x4380, after_boxes) { return Ret(ctx); }

// A translation behind a host override: the table's row names the host function, and the
// translation's secondary entry (its name with the address) is still its own.
GUEST_REPLACED(0x4390, replaced_state) {
    Call(ctx, 0x4398, callee);
    Call(ctx, 0x43a8, callee);
    Call(ctx, 0x43b8, callee);  // expect: return-address
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x43a0, replaced_state_43a0);
GUEST_OVERRIDE(0x4390, HostReplacedState) { guest::Ret(ctx); }
GUEST_FUNCTION(0x43b0, after_replaced) { return Ret(ctx); }

// A call whose operand bytes hold the next routine's secondary entry (one that decodes from
// inside the call) returns inside its own routine; past a routine's start, or more than the
// operand's four bytes past the entry, it does not.
GUEST_FUNCTION(0x4500, operand_holds_entry) {
    Call(ctx, 0x4512, callee);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x4510, entry_target_4510);
GUEST_FUNCTION(0x4520, operand_too_far) {
    Call(ctx, 0x4535, callee);  // expect: return-address
    return Ret(ctx);
}
GUEST_ENTRY(0x4530, entry_target_4530) { return Ret(ctx); }
GUEST_FUNCTION(0x4540, operand_holds_routine) {
    Call(ctx, 0x4552, callee);  // expect: return-address
    return Ret(ctx);
}
GUEST_FUNCTION(0x4550, entry_target) { return Ret(ctx); }

// A return address at the routine's end (the next routine's entry) is a call after which
// the guest runs nothing of the routine: the callee never returns, or nothing follows it.
GUEST_FUNCTION(0x4700, returning_callee) { return Ret(ctx); }
GUEST_FUNCTION(0x4710, throwing_callee) {
    Call(ctx, 0x4720, returning_callee);
    Unreachable(ctx, 0x4720);
}
namespace guest {
namespace {
void EndsInCall(GuestContext* ctx, uint32_t ret) { Call(ctx, ret, returning_callee); }
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x4720, end_then_more) {
    Call(ctx, 0x4740, returning_callee);  // expect: return-address
    ctx->eax = 1;
    return Ret(ctx);
}
GUEST_FUNCTION(0x4740, end_in_branch) {
    if (ctx->eax != 0) {
        Call(ctx, 0x4760, returning_callee);  // expect: return-address
    }
    ctx->eax = 0;
    return Ret(ctx);
}
GUEST_FUNCTION(0x4760, helper_then_more) {
    EndsInCall(ctx, 0x4790);  // expect: return-address
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x4790, never_returns_then_dead_code) {
    Call(ctx, 0x47a0, throwing_callee);
    return Ret(ctx);
}
GUEST_FUNCTION(0x47a0, last_in_both_branches) {
    if (ctx->eax != 0) {
        Call(ctx, 0x47b0, returning_callee);
    } else {
        EndsInCall(ctx, 0x47b0);
        return;
    }
}
GUEST_FUNCTION(0x47b0, helper_in_last_place) { return EndsInCall(ctx, 0x47c0); }
GUEST_FUNCTION(0x47c0, after_ends) { return Ret(ctx); }

// Planted faults of the frame-handler check: a guard frame registers a routine that the
// tree marks as a frame handler (or a handler stub of its own), not another routine's stub.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
void CxxHandlerStub(GuestContext* ctx, uint32_t stub);
}

GUEST_FUNCTION(0x5100, stub_shared) { CxxHandlerStub(ctx, 0x5100); }
GUEST_FUNCTION(0x5110, stub_own) { CxxHandlerStub(ctx, 0x5110); }
// tree-check frame-handler of owner: the function information it names is owner's.
GUEST_FUNCTION(0x5120, stub_of_owner) { CxxHandlerStub(ctx, 0x5120); }
// tree-check frame-handler: the host guard's handler, which any routine may open.
GUEST_FUNCTION(0x10fe8, host_guard_handler) { return Ret(ctx); }
GUEST_FUNCTION(0x5200, plain_routine) { return Ret(ctx); }

namespace guest {
namespace {
struct DestructorRow {
    uint32_t handler;
};
constexpr DestructorRow kPlainRow{0x5200};  // expect: frame-handler
void GuardedBody(GuestContext* ctx, const DestructorRow& r) {
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, r.handler);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Write32(Fs(ctx, 0), Pop(ctx));
    ctx->esp += 8;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x6000, user_one) {
    GuardFrameEnter(ctx, 0x5100, 8);  // expect: frame-handler
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6040, user_two) {
    GuardFrameEnterNoFp(ctx, 0x5100);  // expect: frame-handler
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6080, own_stub) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x5110);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x60c0, owner) {
    GuardFrameEnter(ctx, 0x5120, 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6100, not_the_owner) {
    GuardFrameEnter(ctx, 0x5120, 8);  // expect: frame-handler
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6140, host_guarded) {
    HostGuardEnter(ctx, 0x229990);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6180, plain_handler) {
    GuardFrameEnter(ctx, 0x5200, 8);  // expect: frame-handler
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x61c0, row_handler) { GuardedBody(ctx, kPlainRow); }

// The class form registers its row's handler: a row naming another routine's stub.
namespace guest {
constexpr ClassRow kOwnRow{{0x7000, 0x7010, 0x7020}, kRootClass, kRootClass, 52, 1, 0x22b3be, 0x119a0,
                           kNoStaticConstructor, 0x5120, 0x22a650, 278};  // expect: frame-handler
constexpr ClassRow kSharedRow{{0x7004, 0x7040, 0x7050}, kRootClass, kRootClass, 52, 1, 0x22b3be, 0x119a0,
                              kNoStaticConstructor, 0x5100, 0x22a650, 279};  // expect: frame-handler
}  // namespace guest
GUEST_FUNCTION(0x7010, class_register_own) { ClassRegisterInline(ctx, kOwnRow); }
GUEST_FUNCTION(0x7040, class_register_shared) { ClassRegisterInline(ctx, kSharedRow); }

// A stub serves the routine its function information describes, whoever registers it: the
// routine whose unwind funclets lie right before it (the unwind map names them), or the
// routine its definition's mark names. A stub that neither ties to a routine is judged by
// its registrations alone.
GUEST_UNTRANSLATED_ENTRY(0x5300, a_owner_unwind_funclet);
GUEST_FUNCTION(0x5308, stub_after_a_funclet) { CxxHandlerStub(ctx, 0x5308); }
GUEST_UNTRANSLATED_ENTRY(0x5310, b_owner_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x5314, b_owner_unwind_funclet_5314);
GUEST_FUNCTION(0x5318, stub_after_b_funclets) { CxxHandlerStub(ctx, 0x5318); }
// tree-check frame-handler of untranslated_owner: the function information it names is that routine's.
GUEST_FUNCTION(0x5320, stub_of_untranslated) { CxxHandlerStub(ctx, 0x5320); }
GUEST_FUNCTION(0x5330, stub_unowned) { CxxHandlerStub(ctx, 0x5330); }
GUEST_UNTRANSLATED_ENTRY(0x5340, c_owner_unwind_funclet);
GUEST_FUNCTION(0x5348, stub_after_c_funclet) { CxxHandlerStub(ctx, 0x5348); }

GUEST_FUNCTION(0x6200, a_owner) {
    GuardFrameEnter(ctx, 0x5308, 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6240, not_b_owner) {
    GuardFrameEnter(ctx, 0x5318, 8);  // expect: frame-handler
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6280, not_the_untranslated_owner) {
    GuardFrameEnterNoFp(ctx, 0x5320);  // expect: frame-handler
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
namespace guest {
constexpr DestructorRow kOtherOwnersRow{0x5348};  // expect: frame-handler
}  // namespace guest
GUEST_FUNCTION(0x62c0, row_of_another_owner) { GuardedBody(ctx, kOtherOwnersRow); }
GUEST_FUNCTION(0x6300, sole_user) {
    GuardFrameEnter(ctx, 0x5330, 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

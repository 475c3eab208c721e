// Guest routines for the exception-glue tests: guarded routines in the engine's guard
// form, a routine with unwind states, catching routines with continuations, a
// structured-exception routine, a setjmp caller and a routine under a host guard. Test data lives at kData (see
// eh_glue_test.cpp for the words).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x17eee7, raise_exception);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x190ab8, crt_setjmp);
GUEST_EXTERN(0x190a3c, crt_longjmp);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);

namespace guest {
namespace {
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00;   // the throw information the thrower uses
constexpr uint32_t kThrownObject = kData + 0x04;    // the thrown object (a text pointer or a number)
constexpr uint32_t kAttempts = kData + 0x08;        // continuations taken by the retrying catcher
constexpr uint32_t kSeen = kData + 0x10;            // esp, ebp, fs:[0], eax, catch slot at the continuation
constexpr uint32_t kThrowAgainAfter = kData + 0x30; // the retrying catcher stops after this many catches
constexpr uint32_t kVectorArgs = kData + 0x40;      // array, size, count, ctor, dtor
constexpr uint32_t kJumpBuffer = kData + 0x80;      // 64 bytes
constexpr uint32_t kAfterJump = kData + 0xC0;       // eax, ebx, esi, edi, fs:[0] after setjmp returned again
constexpr uint32_t kSehRaiser = kData + 0x100;      // guest address the structured-exception routine calls

// A guard routine: cdecl (depth). Calls the next guard inward, or the thrower.
void GuardBody(GuestContext* ctx, uint32_t handler, uint32_t inner, uint32_t return_address) {
    GuardFrameEnter(ctx, handler, 12);
    SetTryState(ctx, 0);
    Call(ctx, return_address, inner);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// The thrower: throws the object at kThrownObject with the throw information in kThrowInfoWord.
GUEST_FUNCTION(0x40300, test_thrower) {
    if (Read32(kThrowInfoWord) == 0xC0000017) {  // the heap's out-of-memory exception instead
        CallStdcall(ctx, 0x40310, raise_exception, 0xC0000017, 0, 0, 0);
        Unreachable(ctx, 0x40310);
    }
    PushArgs(ctx, kThrownObject, Read32(kThrowInfoWord));
    Call(ctx, 0x4030c, guest_cxx_throw);
    Unreachable(ctx, 0x4030c);
}

GUEST_FUNCTION(0x40000, test_guard_outer) {
    GuardBody(ctx, 0x199a90, 0x40100, 0x40020);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x40080, test_guard_outer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x40094, test_guard_outer_unwind_funclet, 0x00501000);

GUEST_FUNCTION(0x40100, test_guard_middle) {
    GuardBody(ctx, 0x199aa0, 0x40200, 0x40120);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x40180, test_guard_middle_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x40194, test_guard_middle_unwind_funclet, 0x00501010);

GUEST_FUNCTION(0x40200, test_guard_inner) {
    GuardBody(ctx, 0x199ab0, 0x40300, 0x40220);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x40280, test_guard_inner_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x40294, test_guard_inner_unwind_funclet, 0x00501020);

// A routine with three unwind states around the throw (handler stub 0x199ad0): its
// actions run as the exception leaves it.
GUEST_FUNCTION(0x40400, test_states_routine) {
    GuardFrameEnter(ctx, 0x199ad0, 12);
    SetTryState(ctx, 0);
    SetTryState(ctx, 1);
    SetTryState(ctx, 2);
    Call(ctx, 0x40420, test_thrower);
    Unreachable(ctx, 0x40420);
}

// The catching routine (handler stub 0x199ac0): try { callee at kData+0x34 } catch (text)
// { } catch (...) { }; both catches continue at 0x41040, which records what it sees and
// retries while kAttempts < kThrowAgainAfter. Returns the number of catches.
namespace guest {
static void test_catcher_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199ac0, 12);
retry:
    SetTryState(ctx, 0);
    Call(ctx, 0x41020, Read32(kData + 0x34));
    SetTryState(ctx, -1);
    ctx->eax = Read32(kAttempts);
    GuardFrameLeave(ctx);
    return Ret(ctx);
continuation:
    Write32(kSeen, ctx->esp);
    Write32(kSeen + 4, ctx->ebp);
    Write32(kSeen + 8, Read32(Fs(ctx, 0)));
    Write32(kSeen + 12, ctx->eax);
    Write32(kSeen + 16, Read32(ctx->ebp - 0x18));
    Write32(kAttempts, Read32(kAttempts) + 1);
    if (Read32(kAttempts) < Read32(kThrowAgainAfter)) goto retry;
    SetTryState(ctx, -1);
    ctx->eax = Read32(kAttempts);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x41000, test_catcher) { RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::test_catcher_body(c, 0); }); }
GUEST_ENTRY(0x41040, test_catcher_41040) { test_catcher_body(ctx, 1); }
// Both catch funclets only give the continuation.
GUEST_FUNCTION(0x41080, test_catcher_text_funclet) { ctx->eax = 0x41040; return Ret(ctx); }
GUEST_FUNCTION(0x41090, test_catcher_any_funclet) { ctx->eax = 0x41040; return Ret(ctx); }

// The vector constructor with the arguments at kVectorArgs.
GUEST_FUNCTION(0x41200, test_vector_construct) {
    CallStdcall(ctx, 0x41220, crt_eh_vector_constructor_iterator, Read32(kVectorArgs), Read32(kVectorArgs + 4),
                Read32(kVectorArgs + 8), Read32(kVectorArgs + 12), Read32(kVectorArgs + 16));
    return Ret(ctx);
}

// A structured-exception routine: scope table at kData+0x200 (one level), frame of 8
// bytes; calls the raiser at kSehRaiser at try level 0. The except block at 0x42040
// returns 0x5EE; a normal return gives 0.
namespace guest {
static void test_seh_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto except_block;
    SehFrameEnter(ctx, kData + 0x200, 8);
    SetTryState(ctx, 0);
    Call(ctx, 0x42020, Read32(kSehRaiser));
    SetTryState(ctx, -1);
    ctx->eax = 0;
    SehFrameLeave(ctx);
    return Ret(ctx);
except_block:
    SetTryState(ctx, -1);
    ctx->eax = 0x5EE;
    SehFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x42000, test_seh) { RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::test_seh_body(c, 0); }); }
GUEST_ENTRY(0x42040, test_seh_42040) { test_seh_body(ctx, 1); }

// An inner structured-exception routine with a termination handler (scope table at
// kData+0x220): calls the thrower at try level 0.
GUEST_FUNCTION(0x42100, test_seh_finally) {
    SehFrameEnter(ctx, kData + 0x220, 8);
    SetTryState(ctx, 0);
    Call(ctx, 0x42120, test_thrower);
    Unreachable(ctx, 0x42120);
}

// A setjmp caller: setjmp(kJumpBuffer, 0) returning to 0x43020; on 0 it changes ebx,
// esi, edi and calls the guarded routine at kData+0x38, which long-jumps. After the
// second return it records eax, ebx, esi, edi and fs:[0] and returns eax.
namespace guest {
static void test_setjmp_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_setjmp;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = 0x0B0B;
    ctx->esi = 0x0515;
    ctx->edi = 0x0D1D;
    PushArgs(ctx, kJumpBuffer, 0);
    Call(ctx, 0x43020, crt_setjmp);
after_setjmp:
    ctx->esp += 8;
    if (ctx->eax == 0) {
        ctx->ebx = ctx->esi = ctx->edi = 0xBAD;
        Call(ctx, 0x43040, Read32(kData + 0x38));
        ctx->eax = 0xFFFFFFFF;  // the jump never came
    }
    Write32(kAfterJump, ctx->eax);
    Write32(kAfterJump + 4, ctx->ebx);
    Write32(kAfterJump + 8, ctx->esi);
    Write32(kAfterJump + 12, ctx->edi);
    Write32(kAfterJump + 16, Read32(Fs(ctx, 0)));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x43000, test_setjmp_caller) { RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::test_setjmp_body(c, 0); }); }
GUEST_ENTRY(0x43020, test_setjmp_caller_43020) { test_setjmp_body(ctx, 1); }

// Guarded routine that long-jumps with the value at kData+0x3C (handler stub 0x199ae8).
GUEST_FUNCTION(0x43100, test_guarded_longjmp) {
    GuardFrameEnter(ctx, 0x199ae8, 12);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x43120, crt_longjmp, kJumpBuffer, Read32(kData + 0x3C));
    Unreachable(ctx, 0x43120);
}

// A second thrower: throws the object at kData+0x144 with the throw information at kData+0x140.
GUEST_FUNCTION(0x40340, test_second_thrower) {
    PushArgs(ctx, kData + 0x144, Read32(kData + 0x140));
    Call(ctx, 0x4034c, guest_cxx_throw);
    Unreachable(ctx, 0x4034c);
}

// A routine whose catch holds a try of its own (handler stub 0x199b10). States: 0 the
// try, 1 the catch, 2 the try inside the catch, 3 its catch. The catch funclet keeps its
// esp in the frame's saved esp (for its own try), throws the second exception (or, when
// kData+0x154 is set, throws its own again with `throw;`), and at
// its continuation 0x440a0 records esp, ebp, fs:[0] at kData+0x170 (and the head's handler and frame at
// kData+0x180), then rethrows when
// kData+0x150 is set, else gives the routine's continuation 0x44040, which records at
// kData+0x160 and returns 0x77.
namespace guest {
static void test_nested_catcher_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, 0x199b10, 12);
    SetTryState(ctx, 0);
    Call(ctx, 0x44020, test_thrower);
    Unreachable(ctx, 0x44020);
continuation:
    Write32(kData + 0x160, ctx->esp);
    Write32(kData + 0x164, ctx->ebp);
    Write32(kData + 0x168, Read32(Fs(ctx, 0)));
    SetTryState(ctx, -1);
    ctx->eax = 0x77;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
static void test_nested_catcher_catch_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto inner_continuation;
    Push(ctx, ctx->ebx);
    Write32(kData + 0x17C, ctx->esp);
    Write32(ctx->ebp - 0x10, ctx->esp);
    SetTryState(ctx, 2);
    if (Read32(kData + 0x154) != 0) {  // `throw;` of the exception the catch handles
        PushArgs(ctx, 0, 0);
        Call(ctx, 0x44094, guest_cxx_throw);
    } else {
        Call(ctx, 0x44094, test_second_thrower);
    }
    Unreachable(ctx, 0x44094);
inner_continuation:
    Write32(kData + 0x170, ctx->esp);
    Write32(kData + 0x174, ctx->ebp);
    Write32(kData + 0x178, Read32(Fs(ctx, 0)));
    Write32(kData + 0x180, Read32(Read32(Fs(ctx, 0)) + 4));
    Write32(kData + 0x184, Read32(Read32(Fs(ctx, 0)) + 8));
    SetTryState(ctx, 1);
    if (Read32(kData + 0x150) != 0) {
        PushArgs(ctx, 0, 0);
        Call(ctx, 0x440b8, guest_cxx_throw);
        Unreachable(ctx, 0x440b8);
    }
    ctx->eax = 0x44040;
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x44000, test_nested_catcher) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::test_nested_catcher_body(c, 0); });
}
GUEST_ENTRY(0x44040, test_nested_catcher_44040) { test_nested_catcher_body(ctx, 1); }
GUEST_FUNCTION(0x44080, test_nested_catcher_catch_funclet) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::test_nested_catcher_catch_body(c, 0); });
}
GUEST_ENTRY(0x440a0, test_nested_catcher_catch_funclet_440a0) { test_nested_catcher_catch_body(ctx, 1); }
// The inner catch funclet only gives the continuation inside the outer catch.
GUEST_FUNCTION(0x440c0, test_nested_catcher_inner_funclet) {
    ctx->eax = 0x440a0;
    return Ret(ctx);
}

// A routine under a host guard (name text 0x00501030) that calls the routine at kData+0x1F0;
// when kData+0x1F4 names a clean-up routine, it runs under a host unwind action of it on
// 0x00501040 too; when kData+0x1F8 names a word, under a host bit clearing of the mask at
// kData+0x1FC in it.
GUEST_FUNCTION(0x40500, test_host_guarded) {
    HostGuardEnter(ctx, 0x00501030);
    const uint32_t clean_up = Read32(kData + 0x1F4), bits_word = Read32(kData + 0x1F8);
    if (clean_up != 0) HostUnwindActionEnter(ctx, clean_up, 0x00501040);
    if (bits_word != 0) HostUnwindClearBitsEnter(ctx, bits_word, Read32(kData + 0x1FC));
    const uint32_t removal = Read32(kData + 0x1E4);
    if (removal != 0) HostUnwindListDestroyEnter(ctx, removal, Read32(kData + 0x1E8));
    Call(ctx, 0x40510, Read32(kData + 0x1F0));
    if (removal != 0) HostUnwindListDestroyLeave(ctx);
    if (bits_word != 0) HostUnwindClearBitsLeave(ctx);
    if (clean_up != 0) HostUnwindActionLeave(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// A routine under a host guard without a name text that calls the routine at kData+0x1EC.
GUEST_FUNCTION(0x40580, test_host_guarded_nameless) {
    HostGuardEnter(ctx, 0);
    Call(ctx, 0x40590, Read32(kData + 0x1EC));
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// A routine whose one catch-all (handler stub 0x199b20, funclet 0x40530) throws again
// what the thrower threw.
GUEST_FUNCTION(0x40520, test_rethrower) {
    GuardFrameEnter(ctx, 0x199b20, 12);
    SetTryState(ctx, 0);
    Call(ctx, 0x4052c, test_thrower);
    Unreachable(ctx, 0x4052c);
}
GUEST_FUNCTION(0x40530, test_rethrower_any_funclet) {
    PushArgs(ctx, 0, 0);
    Call(ctx, 0x4053c, guest_cxx_throw);
    Unreachable(ctx, 0x4053c);
}

// A routine in the host frame form (0x24 bytes of locals) with a host catch (block 0x40680,
// slot ebp-0x24) around its call of the routine at kData+0x1E0; the catch block's
// continuation 0x40640 keeps esp, ebp, fs:[0], eax and the slot in kSeen and returns 0x5EE,
// a normal return gives 7.
namespace guest {
static void test_host_catcher_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto continuation;
    GuardFrameEnter(ctx, kHostFrameHandler, 0x24);
    SetTryState(ctx, 0);
    HostCatchEnter(ctx, 0x40680, -0x24);
    Call(ctx, 0x40620, Read32(kData + 0x1E0));
    HostCatchLeave(ctx);
    ctx->eax = 7;
    goto leave;
continuation:
    Write32(kSeen, ctx->esp);
    Write32(kSeen + 4, ctx->ebp);
    Write32(kSeen + 8, Read32(Fs(ctx, 0)));
    Write32(kSeen + 12, ctx->eax);
    Write32(kSeen + 16, Read32(ctx->ebp - 0x24));
    ctx->eax = 0x5EE;
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
}  // namespace guest
GUEST_TRY_FUNCTION(0x40600, test_host_catcher) {
    test_host_catcher_body(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x40640, test_host_catcher_40640) {
    test_host_catcher_body(ctx, 1);
    return Ret(ctx);
}
GUEST_FUNCTION(0x40680, test_host_catcher_block) {
    Write32(kSeen + 20, ctx->ebp);
    Write32(kSeen + 24, Read32(Fs(ctx, 0)));
    Write32(kSeen + 28, Read32(ctx->ebp - 0x24));
    ctx->eax = 0x40640;
    return Ret(ctx);
}

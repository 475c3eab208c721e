// Guest code of the exception tests, written as translated functions: frames
// with exception registrations on the guest stack, handlers in the compiler
// runtime's form, and kernel calls through their call targets.
#include <initializer_list>
#include <iterator>

#include "runtime/dispatch.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/markers.h"
#include "tests/kernel_services/exception_guest.h"

namespace {

constexpr uint32_t kRtlRaiseException = 302, kRtlUnwind = 312;
constexpr uint32_t kReturnInsideImage = 0x00011FF0;

void Push(GuestContext* ctx, uint32_t v) {
    ctx->esp -= 4;
    WriteGuestU32(ctx->esp, v);
}
uint32_t Pop(GuestContext* ctx) {
    uint32_t v = ReadGuestU32(ctx->esp);
    ctx->esp += 4;
    return v;
}
uint32_t Arg(const GuestContext* ctx, int n) { return ReadGuestU32(ctx->esp + 4u * static_cast<uint32_t>(n)); }
void Return(GuestContext* ctx, uint32_t pop_bytes) { ctx->esp += 4 + pop_bytes; }
uint32_t CallKernel(GuestContext* ctx, uint32_t ordinal, std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) Push(ctx, *it);
    Push(ctx, kReturnInsideImage);
    CallGuestIndirect(ctx, 0xFE000000u + ordinal);
    return ctx->eax;
}
void CallGuest(GuestContext* ctx, uint32_t target) {
    Push(ctx, kReturnInsideImage);
    CallGuestIndirect(ctx, target);
}
uint32_t ChainHead(GuestContext* ctx) { return ReadGuestU32(ctx->fs_base); }
void SetChainHead(GuestContext* ctx, uint32_t r) { WriteGuestU32(ctx->fs_base, r); }

// An exception record of the given code on the stack; returns its address.
uint32_t PushRecord(GuestContext* ctx, uint32_t code, uint32_t flags) {
    ctx->esp -= 80;
    for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(ctx->esp + i, 0);
    WriteGuestU32(ctx->esp, code);
    WriteGuestU32(ctx->esp + 4, flags);
    WriteGuestU32(ctx->esp + 12, 0x00011510);
    return ctx->esp;
}

}  // namespace

// cdecl (record, registration, context, dispatcher context) -> 1.
GUEST_FUNCTION(0x11100, pass_handler) {
    LogHandlerCall(kTagPass, Arg(ctx, 2), Arg(ctx, 1));
    ctx->eax = 1;
    Return(ctx, 0);
}

// cdecl: while unwinding, 1; while dispatching, unwinds to its own registration
// and resumes at the except block of outer (the compiler runtime's way).
GUEST_FUNCTION(0x11200, catching_handler) {
    uint32_t record = Arg(ctx, 1), registration = Arg(ctx, 2);
    LogHandlerCall(kTagCatch, registration, record);
    if (ReadGuestU32(record + 4) & 0x06) {
        ctx->eax = 1;
        Return(ctx, 0);
        return;
    }
    CallKernel(ctx, kRtlUnwind, {registration, 0x00011380, record, 0});
    ThrowGuestResume(ctx, 0x00011380, registration);
}

// The frame of the compiler runtime: saved esp at ebp-0x18, registration at ebp-0x10.
GUEST_TRY_FUNCTION(0x11300, outer_function) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x18;
    const uint32_t registration = ctx->ebp - 0x10;
    WriteGuestU32(registration, ChainHead(ctx));
    WriteGuestU32(registration + 4, 0x00011200);
    WriteGuestU32(registration + 8, 0);
    WriteGuestU32(registration + 12, 0);
    WriteGuestU32(ctx->ebp - 0x18, ctx->esp);
    SetChainHead(ctx, registration);
    CallGuest(ctx, 0x00011400);
    // Reached only when the raise returned.
    ctx->eax = 0x11;
    SetChainHead(ctx, ReadGuestU32(registration));
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Return(ctx, 0);
}

GUEST_ENTRY(0x11380, outer_except) {
    LogHandlerCall(kTagExcept, ctx->ebp - 0x10, 0);
    ctx->eax = 0x77;
    SetChainHead(ctx, ReadGuestU32(ctx->ebp - 0x10));
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Return(ctx, 0);
}

// Registers the pass handler (a plain 8-byte registration) around the call of inner.
GUEST_FUNCTION(0x11400, middle_function) {
    Push(ctx, 0x00011100);
    Push(ctx, ChainHead(ctx));
    SetChainHead(ctx, ctx->esp);
    CallGuest(ctx, 0x00011500);
    SetChainHead(ctx, Pop(ctx));
    ctx->esp += 4;
    Return(ctx, 0);
}

// Raises the shared code (continuable) and records that the raise returned.
GUEST_FUNCTION(0x11500, inner_function) {
    const uint32_t esp = ctx->esp;
    uint32_t record = PushRecord(ctx, Shared(kRaisedCode), 0);
    uint32_t result = CallKernel(ctx, kRtlRaiseException, {record});
    SetShared(kAfterRaise, 0x100 | result);
    ctx->esp = esp;
    Return(ctx, 0);
}

// cdecl: answers the shared value.
GUEST_FUNCTION(0x11600, answer_handler) {
    LogHandlerCall(kTagAnswer, Arg(ctx, 2), Arg(ctx, 1));
    ctx->eax = Shared(kAnswer);
    Return(ctx, 0);
}

// cdecl: the first time, raises a second exception (code 0xBAD) from inside the handler; then continues the search.
GUEST_FUNCTION(0x11700, raising_handler) {
    LogHandlerCall(kTagRaising, Arg(ctx, 2), Arg(ctx, 1));
    if (ReadGuestU32(Arg(ctx, 1)) != 0xBAD) {
        const uint32_t esp = ctx->esp;
        uint32_t record = PushRecord(ctx, 0xBAD, 0);
        CallKernel(ctx, kRtlRaiseException, {record});
        ctx->esp = esp;
    }
    ctx->eax = 1;
    Return(ctx, 0);
}

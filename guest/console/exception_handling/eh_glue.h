// Shared pieces of the guest runtime's exception glue (throw, frame handlers,
// setjmp/longjmp): the exception-record fields, the kernel entries the glue calls
// and the call of a funclet inside its routine's frame.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kCxxExceptionCode = 0xE06D7363;
constexpr uint32_t kExceptionUnwindingFlags = 0x06;  // unwinding, exit unwind
// Set by the kernel on an exception raised inside a handler, until the dispatch passes
// the registration whose handler raised it.
constexpr uint32_t kExceptionNestedCallFlag = 0x10;
constexpr uint32_t kChainEnd = 0xFFFFFFFF;
// The kernel's RtlUnwind (ordinal 312) as the import slot holds it; stdcall, 4 arguments.
constexpr uint32_t kRtlUnwindSlot = 0xFE000138;
// Return address pushed by calls the runtime makes from its handlers (the host-call marker):
// nothing ever returns through it, the stack dump shows it as a host frame.
constexpr uint32_t kRuntimeReturn = 0xFE00FFF4;

// The registers a handler keeps for its caller.
struct HandlerSavedRegisters {
    uint32_t ebx, esi, edi, ebp;
};
inline HandlerSavedRegisters SaveHandlerRegisters(const GuestContext* ctx) {
    return {ctx->ebx, ctx->esi, ctx->edi, ctx->ebp};
}
// Restores them and returns the disposition in eax.
inline void RestoreHandlerRegisters(GuestContext* ctx, const HandlerSavedRegisters& saved, uint32_t disposition) {
    ctx->ebx = saved.ebx;
    ctx->esi = saved.esi;
    ctx->edi = saved.edi;
    ctx->ebp = saved.ebp;
    ctx->eax = disposition;
}

// The runtime's handlers have no guest code of their own: they lie on the XBE header
// page. What they call returns to the host-call marker, so a stack dump shows the host.
template <class F>
inline void RuntimeCall(GuestContext* ctx, F callee) {
    // tree-check return-address: a call the runtime makes from a handler on the header page returns to the host-call marker, as the host's own calls do
    Call(ctx, kRuntimeReturn, callee);
}
template <class F, class... A>
inline void RuntimeCallCdecl(GuestContext* ctx, F callee, A... args) {
    // tree-check return-address: a call the runtime makes from a handler on the header page returns to the host-call marker, as the host's own calls do
    CallCdecl(ctx, kRuntimeReturn, callee, args...);
}
template <class F, class... A>
inline void RuntimeCallThiscall(GuestContext* ctx, F callee, uint32_t self, A... args) {
    // tree-check return-address: a call the runtime makes from a handler on the header page returns to the host-call marker, as the host's own calls do
    CallThiscall(ctx, kRuntimeReturn, callee, self, args...);
}

// Calls a funclet, unwind action, filter or termination handler as the runtime does:
// ebp = the routine's frame; ebx, esi, edi, ebp and esp are kept. Returns eax.
inline uint32_t CallInFrame(GuestContext* ctx, uint32_t target, uint32_t frame_ebp) {
    const uint32_t ebx = ctx->ebx, esi = ctx->esi, edi = ctx->edi, ebp = ctx->ebp, esp = ctx->esp;
    ctx->ebp = frame_ebp;
    RuntimeCall(ctx, target);
    ctx->ebx = ebx;
    ctx->esi = esi;
    ctx->edi = edi;
    ctx->ebp = ebp;
    ctx->esp = esp;
    return ctx->eax;
}

// RtlUnwind(target registration, kRuntimeReturn, record, 0) from a runtime handler: the
// registrations above the target run their unwinding and leave the chain; the target
// becomes the head.
inline void UnwindChainTo(GuestContext* ctx, uint32_t target, uint32_t record) {
    PushArgs(ctx, target, kRuntimeReturn, record, 0);
    RuntimeCall(ctx, kRtlUnwindSlot);
}

// The exception record that a running catch funclet handles (what `throw;` throws), or 0.
uint32_t CurrentCxxException();

// The typed-exception frame handler that every handler stub jumps to, eax = the
// routine's function information; cdecl (record, registration, context, dispatcher context).
void CxxFrameHandler(GuestContext* ctx);
// A handler stub's dispatch entry: reads `mov eax, <function information>; jmp` from the
// image bytes at the stub and runs the frame handler.
void CxxHandlerStub(GuestContext* ctx, uint32_t stub);

}  // namespace guest

// Guest code of the kernel tests, written as translated functions: it calls
// the kernel only through the import slots.
#include "runtime/kit/markers.h"
#include "kernel/interrupts.h"
#include "kernel/run_lock.h"
#include "runtime/guest_resume.h"
#include "tests/kernel_core/guest_calls.h"

namespace {
constexpr uint32_t kNtSetEvent = 225, kNtWaitForSingleObject = 233, kKeSetEvent = 145, kKeInsertQueueDpc = 119,
                   kPsTerminateSystemThread = 258, kKfLowerIrql = 161, kKfRaiseIrql = 160,
                   kNtResumeThread = 224;

// A translated loop back-edge: the only place a running guest thread gives up the processor.
inline void BackEdge(GuestContext* ctx) {
    if (GuestYieldFlag.load(std::memory_order_relaxed)) GuestYieldPoint(ctx);
}

// Waits on a handle with the shared timeout; records a timeout in the order log.
void WaitHandle(GuestContext* ctx, uint32_t handle) {
    if (CallImport(ctx, kNtWaitForSingleObject, {handle, 0, kShared + kTimeout}) != 0) AppendOrder(0xDEAD);
}
}  // namespace

// stdcall (context): for each round waits for ping, logs 1, sets pong.
GUEST_FUNCTION(0x11100, ping_thread) {
    for (uint32_t i = 0; i < Shared(kRounds); ++i) {
        WaitHandle(ctx, Shared(kPingEvent));
        AppendOrder(1);
        CallImport(ctx, kNtSetEvent, {Shared(kPongEvent), 0});
    }
    GuestReturn(ctx, 4);
}

// stdcall (context): for each round sets ping, waits for pong, logs 2.
GUEST_FUNCTION(0x11200, pong_thread) {
    for (uint32_t i = 0; i < Shared(kRounds); ++i) {
        CallImport(ctx, kNtSetEvent, {Shared(kPingEvent), 0});
        WaitHandle(ctx, Shared(kPongEvent));
        AppendOrder(2);
    }
    GuestReturn(ctx, 4);
}

// stdcall (handle of a suspended peer): resumes the peer, then spins until it sets the flag;
// gives up after a time so that a fault fails instead of hanging.
GUEST_FUNCTION(0x11300, spin_thread) {
    CallImport(ctx, kNtResumeThread, {GuestArg(ctx, 1), 0});
    int64_t give_up = HostMilliseconds() + Shared(kSpinGiveUpMs);
    while (Shared(kFlag) == 0 && HostMilliseconds() < give_up) {
        BackEdge(ctx);
    }
    AppendOrder(Shared(kFlag) ? 0x5 : 0xDEAD);
    GuestReturn(ctx, 4);
}

// stdcall (context): sets the flag.
GUEST_FUNCTION(0x11400, set_flag_thread) {
    SetShared(kFlag, 1);
    AppendOrder(0x4);
    GuestReturn(ctx, 4);
}

// stdcall deferred routine (dpc, context, argument1, argument2): counts, records, sets the done event at the target.
GUEST_FUNCTION(0x11500, counting_dpc) {
    SetShared(kDpcCount, Shared(kDpcCount) + 1);
    SetShared(kDpcIrql, CurrentGuestIrql());
    SetShared(kDpcThreadId, ctx->thread_id);
    SetShared(kDpcArgument2, GuestArg(ctx, 4));
    if (Shared(kDpcCount) == Shared(kDpcTarget)) CallImport(ctx, kKeSetEvent, {Shared(kDoneEvent), 0, 0});
    GuestReturn(ctx, 16);
}

// stdcall service routine (interrupt, context): acknowledges line 3 and queues the DPC whose address is the context.
GUEST_FUNCTION(0x11600, line_isr) {
    SetShared(kIsrCount, Shared(kIsrCount) + 1);
    SetShared(kIsrIrql, CurrentGuestIrql());
    SetShared(kIsrThreadId, ctx->thread_id);
    SetInterruptLine(3, false);  // the device's acknowledge
    CallImport(ctx, kKeInsertQueueDpc, {GuestArg(ctx, 2), 0, 0});
    ctx->eax = 1;
    GuestReturn(ctx, 8);
}

// Called by terminating_thread: ends the thread from two frames deep.
GUEST_FUNCTION(0x11740, terminate_from_inside) {
    CallImport(ctx, kPsTerminateSystemThread, {0x77});
    SetShared(kAfterExit, 1);  // never reached
    GuestReturn(ctx, 0);
}

// stdcall (context)
GUEST_FUNCTION(0x11700, terminating_thread) {
    AppendOrder(7);
    GuestPush(ctx, kCallerReturn);
    guest::terminate_from_inside(ctx);
    SetShared(kAfterExit, 1);  // never reached
    GuestReturn(ctx, 4);
}

// stdcall (context): a resume that no try wrapper claims.
GUEST_FUNCTION(0x11800, resume_escaping_thread) {
    throw GuestResume{0x00012345};
}

// cdecl (a, b, c) -> a + b + c
GUEST_FUNCTION(0x11900, sum_of_three_cdecl) {
    ctx->eax = GuestArg(ctx, 1) + GuestArg(ctx, 2) + GuestArg(ctx, 3);
    GuestReturn(ctx, 0);
}

// stdcall (a, b, c) -> a + b + c
GUEST_FUNCTION(0x11940, sum_of_three_stdcall) {
    ctx->eax = GuestArg(ctx, 1) + GuestArg(ctx, 2) + GuestArg(ctx, 3);
    GuestReturn(ctx, 12);
}

// stdcall (context): logs its context.
GUEST_FUNCTION(0x11A00, append_argument_thread) {
    AppendOrder(GuestArg(ctx, 1));
    GuestReturn(ctx, 4);
}

// stdcall system routine (start routine, start context): logs both, then runs the start routine.
GUEST_FUNCTION(0x11A40, system_routine) {
    AppendOrder(GuestArg(ctx, 1));
    uint32_t start = GuestArg(ctx, 1);
    GuestPush(ctx, GuestArg(ctx, 2));
    GuestPush(ctx, kCallerReturn);
    CallGuestIndirect(ctx, start);
    GuestReturn(ctx, 8);
}

// stdcall (handle of a suspended peer): at IRQL 2 resumes the peer and spins a while (its
// yield points must not yield), logs, then lowers to 0 and spins until the peer has run.
GUEST_FUNCTION(0x11B00, irql_spin_thread) {
    CallFastcallImport(ctx, kKfRaiseIrql, 2);
    CallImport(ctx, kNtResumeThread, {GuestArg(ctx, 1), 0});
    int64_t until = HostMilliseconds() + 30;
    while (HostMilliseconds() < until) BackEdge(ctx);
    AppendOrder(Shared(kFlag) ? 0xDEAD : 0x2);  // the peer must not have run
    CallFastcallImport(ctx, kKfLowerIrql, 0);
    int64_t give_up = HostMilliseconds() + Shared(kSpinGiveUpMs);
    while (Shared(kFlag) == 0 && HostMilliseconds() < give_up) BackEdge(ctx);
    AppendOrder(Shared(kFlag) ? 0x5 : 0xDEAD);
    GuestReturn(ctx, 4);
}

// stdcall (argument) -> 0x300 | low byte of the argument; logs the argument.
GUEST_FUNCTION(0x11C00, synchronize_routine) {
    AppendOrder(GuestArg(ctx, 1));
    ctx->eax = 0x300 | (GuestArg(ctx, 1) & 0xFF);
    GuestReturn(ctx, 4);
}

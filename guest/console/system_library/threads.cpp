// Threads: creation, the start routine every library thread runs, the thread
// notification routines, exit, priority, the top-level exception filter and raising
// exceptions (guest 0x17ee1a-0x17f0a9). The notification list is a ring of entries
// owned by their registrars, guarded by its critical section; the routines run with the
// section held.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db54, last_error_from_status);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotDereference = 51, kSlotReferenceByHandle = 52, kSlotLeaveSection = 65,
                   kSlotEnterSection = 66, kSlotSetBasePriority = 67, kSlotThreadType = 68, kSlotRaise = 70,
                   kSlotTerminateThread = 72, kSlotCreateThread = 73;
constexpr uint32_t kNotifyLock = 0x2be4e8, kNotifyHead = 0x2be504;
constexpr uint32_t kTopFilter = 0x4938b4;
constexpr uint32_t kTlsSize = 0x4938b8, kTlsTemplateStart = 0x2634d4, kTlsTemplateEnd = 0x2634d8,
                   kTlsZeroFill = 0x2634e4;
constexpr uint32_t kDefaultStackSize = 0x10130;
constexpr uint32_t kThreadStartScopes = 0x2633a0;
constexpr uint32_t kThreadStartAddress = 0x17efbd, kRaiseAddress = 0x17eee7;
constexpr uint32_t kMaximumParameters = 15;


}  // namespace
}  // namespace guest

// stdcall (flag: 1 a thread starts, 0 it ends): every registered routine with the flag.
// The next entry is read before each call.
GUEST_FUNCTION(0x17ee1a, sys_notify_thread_routines) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t flag = Stack(ctx, 0xC);
    Kernel(ctx, 0x17ee2a, kSlotEnterSection, kNotifyLock);
    ctx->esi = Read32(kNotifyHead);
    while (ctx->esi != kNotifyHead) {
        ctx->edi = Read32(ctx->esi);
        CallStdcall(ctx, 0x17ee3e, Read32(ctx->esi + 8), flag);
        ctx->esi = ctx->edi;
        YieldCheck(ctx);
    }
    Kernel(ctx, 0x17ee4a, kSlotLeaveSection, kNotifyLock);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// stdcall (exception pointers) -> 0xFFFFFFFF when the top-level filter asks to continue
// at the fault, else 0 (search on).
GUEST_FUNCTION(0x17ee52, sys_call_top_filter) {
    const uint32_t filter = Read32(kTopFilter);
    if (filter == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    CallStdcall(ctx, 0x17ee63, filter, Arg(ctx, 0));
    ctx->eax = ctx->eax == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0;
    return Ret(ctx, 4);
}

// stdcall (thread handle, priority) -> 1, or 0 with the last error. The extreme
// priorities 15 and -15 become the kernel's 16 and -16.
GUEST_FUNCTION(0x17ee6f, sys_set_thread_priority) {
    const uint32_t object_word = ctx->esp + 4;
    uint32_t status = Kernel(ctx, 0x17ee82, kSlotReferenceByHandle, Arg(ctx, 0), KernelSlot(kSlotThreadType),
                             object_word);
    if (Failed(status)) {
        CallStdcall(ctx, 0x17ee8b, last_error_from_status, status);
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    uint32_t increment = Arg(ctx, 1);
    if (increment == 15) increment = 16;
    else if (increment == static_cast<uint32_t>(-15)) increment = static_cast<uint32_t>(-16);
    const uint32_t object = Read32(object_word);
    Kernel(ctx, 0x17eeac, kSlotSetBasePriority, object, increment);
    ctx->ecx = object;
    Call(ctx, 0x17eeb5, KernelSlot(kSlotDereference));
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (code, flags, parameter count, parameters or 0): raises the exception through
// the kernel with an 80-byte record in the frame; returns only when it is continued.
// At most 15 parameters are recorded.
GUEST_FUNCTION(0x17eee7, raise_exception) {
    const uint32_t parameters = Arg(ctx, 3);
    const uint32_t count = parameters == 0 ? 0 : Arg(ctx, 2) < kMaximumParameters ? Arg(ctx, 2) : kMaximumParameters;
    ctx->esp -= 80;
    const uint32_t record = ctx->esp;
    Write32(record + 0, Stack(ctx, 80 + 4));
    Write32(record + 4, Stack(ctx, 80 + 8) & 1);
    Write32(record + 8, 0);
    Write32(record + 12, kRaiseAddress);
    Write32(record + 16, count);
    for (uint32_t i = 0; i < count; ++i) Write32(record + 20 + 4 * i, Read32(parameters + 4 * i));
    Kernel(ctx, 0x17ef35, kSlotRaise, record);
    ctx->esp += 80;
    return Ret(ctx, 16);
}

// stdcall (exit code): the end notifications, then the kernel ends the thread.
GUEST_FUNCTION(0x17ef50, sys_exit_thread) {
    CallStdcall(ctx, 0x17ef57, sys_notify_thread_routines, 0u);
    Kernel(ctx, 0x17ef60, kSlotTerminateThread, Arg(ctx, 0));
    Unreachable(ctx, 0x17ef60);
}

// stdcall (filter or 0) -> the previous top-level filter.
GUEST_FUNCTION(0x17ef62, sys_set_top_filter) {
    ctx->eax = Read32(kTopFilter);
    Write32(kTopFilter, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (entry, register (not 0) or remove (0)). Registering appends at the end of the
// ring; removing unlinks the entry and leaves its own links as they were.
GUEST_FUNCTION(0x17ef74, sys_register_thread_routine) {
    const uint32_t entry = Arg(ctx, 0), add = Arg(ctx, 1);
    Kernel(ctx, 0x17ef80, kSlotEnterSection, kNotifyLock);
    if (add != 0) {
        const uint32_t last = Read32(kNotifyHead + 4);
        Write32(entry, kNotifyHead);
        Write32(entry + 4, last);
        Write32(last, entry);
        Write32(kNotifyHead + 4, entry);
    } else {
        const uint32_t next = Read32(entry), previous = Read32(entry + 4);
        Write32(previous, next);
        Write32(next + 4, previous);
    }
    Kernel(ctx, 0x17efb5, kSlotLeaveSection, kNotifyLock);
    return Ret(ctx, 8);
}

// stdcall (attributes (ignored), stack size or 0, start routine, parameter, creation
// flags, thread-id address or 0) -> thread handle, or 0 with the last error. Flag 4
// creates the thread suspended. The kernel writes the handle over the stack-size word.
GUEST_FUNCTION(0x17f055, sys_call_kslot73) {
    const uint32_t handle_word = ctx->esp + 8;
    const uint32_t stack = Arg(ctx, 1) != 0 ? Arg(ctx, 1) : Read32(kDefaultStackSize);
    const uint32_t flags = Arg(ctx, 4), suspended = (flags >> 2) & 0xFFFFFF01u;
    uint32_t status = Kernel(ctx, 0x17f08e, kSlotCreateThread, handle_word, 0u, stack, Read32(kTlsSize), Arg(ctx, 5),
                             Arg(ctx, 2), Arg(ctx, 3), suspended, 0u, kThreadStartAddress);
    if (Failed(status)) {
        CallStdcall(ctx, 0x17f097, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = Read32(handle_word);
    }
    return Ret(ctx, 24);
}

namespace guest {
namespace {

// The frame of the thread start routine (ebp form): [ebp+8] start routine, [ebp+12]
// parameter, [ebp-0x14] exception pointers, [ebp-0x18] saved esp, [ebp-0x1c] exit code.
constexpr uint32_t kExitCode = 0x1C;

[[noreturn]] void TerminateWithExitCode(GuestContext* ctx, uint32_t ret) {
    Kernel(ctx, ret, kSlotTerminateThread, Read32(ctx->ebp - kExitCode));
    Unreachable(ctx, ret);
}

// The thread's TLS data: the area's first word addresses the copy that follows it.
void CopyTlsTemplate(GuestContext* ctx) {
    const uint32_t area = Read32(Read32(Fs(ctx, 0x28)) + 40);
    Write32(area, area + 4);
    const uint32_t start = Read32(kTlsTemplateStart), bytes = Read32(kTlsTemplateEnd) - start;
    ctx->esi = start;
    ctx->edi = area + 4;
    ctx->ecx = bytes >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepMovs(ctx, 1);
    const uint32_t zero_fill = Read32(kTlsZeroFill);
    if (zero_fill != 0) {
        ctx->eax = 0;
        ctx->ecx = zero_fill;
        GuestRepStos(ctx, 1);
    }
}

}  // namespace
}  // namespace guest

// (start routine, parameter), pushed by the kernel on the new thread: TLS data, start
// notifications, the start routine, end notifications, and the kernel ends the thread
// with the routine's result. An exception that nothing inside takes consults the
// top-level filter.
GUEST_TRY_FUNCTION(0x17efbd, sys_thread_start) {
    SehFrameEnter(ctx, kThreadStartScopes, 0x18);
    SetTryState(ctx, 0);
    CopyTlsTemplate(ctx);
    CallStdcall(ctx, 0x17effd, sys_notify_thread_routines, 1u);
    CallStdcall(ctx, 0x17f008, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    Write32(ctx->ebp - kExitCode, ctx->eax);
    CallStdcall(ctx, 0x17f012, sys_notify_thread_routines, 0u);
    SetTryState(ctx, -1);
    TerminateWithExitCode(ctx, 0x17f022);
}
// The filter (ebp = the frame): the top-level filter's answer, -1 or 0.
GUEST_ENTRY(0x17f03b, sys_thread_start_17f03b) {
    CallStdcall(ctx, 0x17f043, sys_call_top_filter, Read32(ctx->ebp - 0x14));
    return Ret(ctx);
}
// The handler: the frame's stack, out of the try, and the thread ends with the frame's
// exit code.
GUEST_ENTRY(0x17f044, sys_thread_start_17f044) {
    ctx->esp = Read32(ctx->ebp - 0x18);
    SetTryState(ctx, -1);
    TerminateWithExitCode(ctx, 0x17f054);
}

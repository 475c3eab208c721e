// Guest threads: each runs on a host thread of its own with a guest stack, a
// TLS block copied from the XBE's template, a KPCR (the fs base) and a KTHREAD.
#include "kernel/guest_threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kernel/dispatcher_objects.h"
#include "kernel/handles.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "kernel/thread_functions.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "runtime/diagnostics.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"

namespace {
// Stacks are cut downward from the top of this 48 MB range, and the space of an exited thread is
// not handed out again. With the smallest stack of 0x10000 plus the gap, each thread uses 0x20000,
// so at most 384 threads fit in one run.
constexpr uint32_t kStackAreaTop = 0x04000000;
constexpr uint32_t kStackAreaFloor = 0x01000000;
constexpr uint32_t kStackGranularity = 0x10000;
constexpr uint32_t kStackGap = 0x10000;

// Allocated and never deleted, so host threads still running at process exit can't meet a
// destroyed mutex; the suspension map is kept the same way.
std::mutex& stack_mutex = *new std::mutex;
uint32_t stack_cursor = kStackAreaTop;
std::atomic<uint32_t> next_thread_id{1};

// KTHREAD address -> 1 while the thread is held suspended. Under the run lock.
std::unordered_map<uint32_t, uint8_t>& suspension = *new std::unordered_map<uint32_t, uint8_t>;

// Hand-over from PsCreateSystemThreadEx to the new host thread, which deletes it.
struct GuestThreadStart {
    GuestContext* ctx;
    uint32_t start_routine;
    uint32_t start_context;
    uint32_t system_routine;
    bool suspended;
};

// The 64-bit arithmetic keeps the addition from wrapping for 32-bit sizes. 0x12345 at granularity
// 0x10000 gives 0x20000; 0 stays 0.
uint64_t RoundUp(uint64_t value, uint64_t granularity) { return (value + granularity - 1) / granularity * granularity; }

// Places the TLS block at the top of the stack area; returns its address (0 without a TLS directory).
uint32_t CreateTlsBlock(uint32_t* top, uint32_t tls_bytes) {
    uint32_t directory = KernelXbe().tls_directory;
    if (directory == 0) return 0;
    uint32_t start = ReadGuestU32(directory);
    uint32_t end = ReadGuestU32(directory + 4);
    uint32_t index_variable = ReadGuestU32(directory + 8);
    uint32_t zero_fill = ReadGuestU32(directory + 16);
    // A directory whose end lies before its start counts as having no template data.
    uint64_t raw = end >= start ? end - start : 0;
    // The extra 4 bytes hold the leading pointer word. A template of 0x20 with a zero fill of 0x10
    // needs 0x34 bytes, which lowers the top by 0x40 after rounding.
    uint64_t length = std::max<uint64_t>(tls_bytes, raw + zero_fill + 4);
    uint64_t rounded = RoundUp(length, 16);
    // The block must stay inside the stack area, whatever sizes the guest asks for.
    if (rounded > *top - kStackAreaFloor) FatalError("out of guest stack space");
    uint32_t block = *top - static_cast<uint32_t>(rounded);
    std::memset(GuestPtr(block), 0, length);
    // The first word points at the data behind it, and the index variable is set to 0 to match:
    // entry 0 is this word.
    WriteGuestU32(block, block + 4);
    std::memmove(GuestPtr(block + 4), GuestPtr(start), raw);
    if (index_variable != 0) WriteGuestU32(index_variable, 0);
    *top = block;
    return block;
}

// A KTHREAD seen for the first time gets the value 0, which reads as not suspended.
uint8_t& SuspensionFlag(uint32_t kthread) { return suspension[kthread]; }

void WaitWhileSuspended(GuestContext* ctx) {
    // The flag is looked up again on each check; NtResumeThread clears it and then signals the
    // state change that ends this wait.
    SignalWait([&] { return SuspensionFlag(ctx->kthread) != 1; }, -1);
}

void* GuestThreadMain(void* arg) {
    // Copied and freed at once, because ExitGuestThread ends the host thread and nothing after it
    // would run.
    GuestThreadStart start = *static_cast<GuestThreadStart*>(arg);
    delete static_cast<GuestThreadStart*>(arg);
    GuestContext* ctx = start.ctx;
    // The run lock comes first: the suspension map read below is guarded by it, and guest code may
    // run only while it is held.
    AcquireGuestRunLock();
    BindGuestContext(ctx);
    WaitWhileSuspended(ctx);
    // Only GuestResume is caught: the forced unwind of a thread exit must pass.
    try {
        // A system routine receives the start routine and its context as arguments and is itself
        // responsible for calling it; without one the start routine is called directly with the
        // context.
        if (start.system_routine != 0)
            CallGuestFunction(ctx, start.system_routine, {start.start_routine, start.start_context}, true);
        else
            CallGuestFunction(ctx, start.start_routine, {start.start_context}, true);
    } catch (const GuestResume& resume) {
        DumpGuestStack(ctx);
        FatalError("guest catch continuation %08X has no resumable frame", resume.address);
    }
    // Reached when the guest routine simply returns, which counts as an exit with code 0.
    ExitGuestThread(ctx->kthread, 0);
}

uint32_t PsCreateSystemThreadEx(GuestContext* ctx) {
    uint32_t handle_out = KernelArg(ctx, 1);
    uint32_t stack_bytes = std::max<uint32_t>(KernelArg(ctx, 3), 0x10000);
    uint32_t tls_bytes = KernelArg(ctx, 4);
    uint32_t id_out = KernelArg(ctx, 5);
    uint32_t start_routine = KernelArg(ctx, 6);
    uint32_t start_context = KernelArg(ctx, 7);
    // The flag is a byte in a 4-byte stack slot, so the upper bits are ignored.
    bool suspended = (KernelArg(ctx, 8) & 0xFF) != 0;
    uint32_t system_routine = KernelArg(ctx, 10);

    GuestContext* thread = CreateGuestContext(stack_bytes, tls_bytes);
    auto* start = new GuestThreadStart{thread, start_routine, start_context, system_routine, suspended};
    // Must be set before the host thread starts, or a thread created suspended could begin running
    // guest code.
    SuspensionFlag(thread->kthread) = suspended ? 1 : 0;
    if (handle_out != 0) WriteGuestU32(handle_out, CreateHandle(HandleRecord{kHandleDispatcher, thread->kthread, {}, {}}));
    if (id_out != 0) WriteGuestU32(id_out, thread->thread_id);
    // From here the new thread owns the start record.
    if (!StartHostThread(GuestThreadMain, start, kGuestThreadStackBytes)) FatalError("pthread_create failed");
    LogLine("thread %u created: start %08X context %08X system routine %08X", thread->thread_id, start_routine,
            start_context, system_routine);
    return 0;
}

// Does not return to the guest caller, so DispatchKernelCall never pops this call's arguments.
uint32_t PsTerminateSystemThread(GuestContext* ctx) { ExitGuestThread(ctx->kthread, KernelArg(ctx, 1)); }

uint32_t NtResumeThread(GuestContext* ctx) {
    uint32_t kthread = HandleToObject(KernelArg(ctx, 1));
    if (kthread == 0) return kStatusInvalidHandle;
    uint8_t& flag = SuspensionFlag(kthread);
    // Reports the state before the resume: 1 if the thread was held, 0 if it was already running.
    // Suspension is a flag, not a count, so one resume is enough.
    if (uint32_t previous_out = KernelArg(ctx, 2)) WriteGuestU32(previous_out, flag);
    flag = 0;
    SignalStateChanged();
    return 0;
}

uint32_t KeSetBasePriorityThread(GuestContext*) { return 0; }
}  // namespace

GuestContext* CreateGuestContext(uint32_t stack_bytes, uint32_t tls_bytes) {
    auto* ctx = new GuestContext{};
    // The x87 and SSE control words start with all floating-point exceptions masked and rounding
    // to nearest.
    ctx->fpu_control = 0x37F;
    ctx->mxcsr = 0x1F80;

    uint32_t top, size;
    {
        std::lock_guard<std::mutex> lock(stack_mutex);
        uint64_t rounded = RoundUp(stack_bytes, kStackGranularity);
        top = stack_cursor;
        // Signed 64-bit, so an oversized request goes negative and fails the check instead of
        // wrapping. A first stack of 0x10000 occupies 0x03FF0000 to 0x04000000 and leaves the
        // cursor at 0x03FE0000, below the gap.
        int64_t cursor = int64_t{top} - static_cast<int64_t>(rounded) - kStackGap;
        if (cursor < kStackAreaFloor) FatalError("out of guest stack space");
        stack_cursor = static_cast<uint32_t>(cursor);
        size = static_cast<uint32_t>(rounded);
    }
    // Lowers top past the TLS block, so the initial stack pointer ends up below it.
    uint32_t tls_block = CreateTlsBlock(&top, tls_bytes);

    uint32_t kpcr = AllocKernelArea(768);
    uint32_t kthread = AllocKernelArea(512);
    uint32_t id = next_thread_id.fetch_add(1);

    // An exception handler chain with no entries: -1 marks its end.
    WriteGuestU32(kpcr + 0x00, 0xFFFFFFFF);
    WriteGuestU32(kpcr + 0x04, tls_block);
    WriteGuestU32(kpcr + 0x08, top - size);
    WriteGuestU32(kpcr + 0x18, kpcr);
    WriteGuestU32(kpcr + 0x1C, kpcr);
    // Points at the block at 0x28, whose first word is the current KTHREAD, so guest code can
    // reach its thread by either path.
    WriteGuestU32(kpcr + 0x20, kpcr + 0x28);
    WriteGuestU8(kpcr + kKpcrIrql, 0);
    WriteGuestU32(kpcr + 0x28, kthread);

    WriteGuestU8(kthread + 0x00, kObjectThread);
    WriteGuestU8(kthread + 0x02, 0x80);
    // Not signalled while the thread lives; ExitGuestThread sets this word to 1 for waiters.
    WriteGuestU32(kthread + 0x04, 0);
    WriteGuestU32(kthread + 0x28, tls_block);
    WriteGuestU32(kthread + kKthreadThreadId, id);

    ctx->fs_base = kpcr;
    ctx->kpcr = kpcr;
    ctx->kthread = kthread;
    ctx->thread_id = id;
    // Stays 16-byte aligned, since top is a multiple of 16 with or without a TLS block.
    ctx->esp = top - 16;
    return ctx;
}

void BindGuestContext(GuestContext* ctx) {
    SetBoundGuestContext(ctx);
    RegisterHostThread(ctx->thread_id);
}

uint32_t CallGuestFunction(GuestContext* ctx, uint32_t guest_address, std::initializer_list<uint32_t> args,
                           bool callee_pops) {
    // With esp at 0x1000 and arguments {A, B}, B lands at 0xFFC, A at 0xFF8 and the return marker
    // at 0xFF4, the layout a guest call instruction would leave.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        ctx->esp -= 4;
        WriteGuestU32(ctx->esp, *it);
    }
    ctx->esp -= 4;
    WriteGuestU32(ctx->esp, kHostCallReturnMarker);
    CallGuestIndirect(ctx, guest_address);
    // The callee's return has removed only the marker here, so the arguments are dropped by hand;
    // a callee that pops its own has already restored esp.
    if (!callee_pops) ctx->esp += 4 * static_cast<uint32_t>(args.size());
    return ctx->eax;
}

void ExitGuestThread(uint32_t kthread, uint32_t exit_code) {
    // The state is set before the signal so that woken waiters see it, and the lock is released
    // before the host thread ends, or no other guest thread could run again.
    WriteGuestU32(kthread + 0x04, 1);
    SignalStateChanged();
    ReleaseGuestRunLock();
    ExitHostThread();
}

void RegisterGuestThreadExports() {
    RegisterKernelFunction(143, KeSetBasePriorityThread);
    RegisterKernelFunction(224, NtResumeThread);
    RegisterKernelFunction(255, PsCreateSystemThreadEx);
    RegisterKernelFunction(258, PsTerminateSystemThread);
}

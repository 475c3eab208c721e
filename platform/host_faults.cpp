/*
 * Turns processor signals into HostFault records and walks host stacks, of the faulting thread or,
 * on request, of another one. InstallHostFaultHandler routes the fault signals to OnFault, which
 * classifies the fault and hands it to the one installed handler; a true answer resumes the
 * interrupted code, otherwise the default action follows. SampleThreadStack and OnSampleRequest
 * meet in sample_slot, whose state says whose turn it is.
 */
#include "platform/host_faults.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
HostFaultHandler installed_handler = nullptr;
constexpr size_t kAltStackBytes = 256 * 1024;
// Per thread, because sigaltstack affects only the thread that calls it.
thread_local bool alt_stack_ready = false;

// Signal used to sample another thread's stack.
int SampleSignal() { return SIGRTMIN + 2; }

// The frames and count are plain fields: the sampled thread writes them before it stores state 2,
// and the sampler reads them only after it has seen 2.
struct SampleSlot {
    std::atomic<int> state{0};  // 0 idle, 1 requested, 2 answered
    std::atomic<pid_t> target{0};
    uint64_t frames[64];
    int count = 0;
};
SampleSlot sample_slot;
std::mutex sample_mutex;

uint32_t CodeOf(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return kFaultAccessViolation;
        case SIGILL: return kFaultIllegalInstruction;
        case SIGFPE:
            if (info->si_code == FPE_INTDIV) return kFaultIntegerDivideByZero;
            if (info->si_code == FPE_INTOVF) return kFaultIntegerOverflow;
            return kFaultOther;
        case SIGTRAP: return kFaultSingleStep;
    }
    return kFaultOther;
}

// Tells a stack overflow from other bad accesses: true for an address in the 64 KiB just below the
// calling thread's stack. With the low end at 0x7000000, 0x6FF0000 counts and 0x6FEFFFF does not.
bool InsideOwnStackGuard(uint64_t address) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    uint64_t low = reinterpret_cast<uint64_t>(base);
    return address < low && address + 65536 >= low;
}

void OnFault(int sig, siginfo_t* info, void* raw_context) {
    auto* uc = static_cast<ucontext_t*>(raw_context);
    HostFault fault{};
    fault.code = CodeOf(sig, info);
    fault.context = raw_context;
    fault.address = reinterpret_cast<uint64_t>(info->si_addr);
    if (fault.code == kFaultAccessViolation) {
        uint64_t err = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
        // Bits of the x86 page-fault error code, with the instruction fetch tested first: 0x14
        // gives 8, 0x6 gives 1 and 0x4 gives 0.
        fault.access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
        if (sig == SIGSEGV && InsideOwnStackGuard(fault.address)) fault.code = kFaultStackOverflow;
    }
    // CodeOf reports SIGTRAP as a single step; only a trace trap keeps that code, so a breakpoint
    // becomes kFaultOther.
    if (sig == SIGTRAP && info->si_code != TRAP_TRACE) fault.code = kFaultOther;
    // Returning reloads the registers from raw_context, so a change the handler made there, such
    // as SetTrapFlag, takes effect in the interrupted code.
    if (installed_handler && installed_handler(fault)) return;
    // Declined: let the default action end the process.
    signal(sig, SIG_DFL);
    // SA_NODEFER leaves the signal unblocked here, so the default action follows at once.
    raise(sig);
}

void OnSampleRequest(int, siginfo_t*, void* raw_context) {
    // A signal that arrives after the sampler gave up finds state 0 and leaves the slot alone.
    if (sample_slot.state.load() != 1 || sample_slot.target.load() != static_cast<pid_t>(syscall(SYS_gettid))) return;
    sample_slot.count = CaptureFaultStack(raw_context, sample_slot.frames, 64);
    sample_slot.state.store(2);
}
}  // namespace

// A thread that overflowed its stack has no room there for a signal frame, hence the separate one.
// The flag is set only on success, so a later call tries again after a failure.
void EnsureAltSignalStack() {
    if (alt_stack_ready) return;
    stack_t ss{};
    ss.ss_sp = std::malloc(kAltStackBytes);
    ss.ss_size = kAltStackBytes;
    if (ss.ss_sp && sigaltstack(&ss, nullptr) == 0) alt_stack_ready = true;
}

void InstallHostFaultHandler(HostFaultHandler handler) {
    installed_handler = handler;
    // backtrace loads its unwinder on first use; do it now, not inside a handler.
    uint64_t warm[4];
    CaptureCurrentStack(warm, 4, 0);
    EnsureAltSignalStack();
    struct sigaction sa{};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigaction(sig, &sa, nullptr);
    struct sigaction sample{};
    sample.sa_sigaction = OnSampleRequest;
    sample.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sample.sa_mask);
    sigaction(SampleSignal(), &sample, nullptr);
}

// Edits the saved flags, not the live ones. With the bit set, the processor traps after one
// resumed instruction, and OnFault then reports kFaultSingleStep.
void SetTrapFlag(void* context, bool on) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (on)
        uc->uc_mcontext.gregs[REG_EFL] |= 0x100;
    else
        uc->uc_mcontext.gregs[REG_EFL] &= ~0x100LL;
}

uint64_t FaultInstructionPointer(void* context) {
    return static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}

int CaptureCurrentStack(uint64_t* frames, int max_frames, int skip) {
    void* raw[128];
    int n = backtrace(raw, 128);
    int out = 0;
    // raw[0] lies in this function, hence the extra 1: with n = 10 and skip = 2, entries 3 to 9
    // are copied.
    for (int i = skip + 1; i < n && out < max_frames; ++i) frames[out++] = reinterpret_cast<uint64_t>(raw[i]);
    return out;
}

int CaptureFaultStack(void* context, uint64_t* frames, int max_frames) {
    // The unwinder passes through the signal frame; start at the interrupted instruction.
    uint64_t rip = FaultInstructionPointer(context);
    void* raw[128];
    int n = backtrace(raw, 128);
    int start = -1;
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<uint64_t>(raw[i]) == rip) {
            start = i;
            break;
        }
    int out = 0;
    // When the walk never met the interrupted instruction, that address alone is the result.
    if (start < 0) {
        if (max_frames > 0) frames[out++] = rip;
        return out;
    }
    for (int i = start; i < n && out < max_frames; ++i) {
        uint64_t a = reinterpret_cast<uint64_t>(raw[i]);
        if (a == 0) break;
        frames[out++] = a;
    }
    return out;
}

bool HostSymbolName(uint64_t address, std::string* name, uint64_t* displacement, uint64_t* symbol_start) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_sname) return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // Plain C names do not demangle and are given as they stand.
    if (name) *name = (status == 0 && demangled) ? demangled : info.dli_sname;
    std::free(demangled);
    uint64_t start = reinterpret_cast<uint64_t>(info.dli_saddr);
    if (displacement) *displacement = address - start;
    if (symbol_start) *symbol_start = start;
    return true;
}

pid_t HostThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One sample runs at a time, under the mutex. The outputs are written only on success, and at most
// 64 frames come back however large max_frames is.
bool SampleThreadStack(pid_t thread, uint64_t* frames, int max_frames, int* count, int timeout_ms) {
    std::lock_guard<std::mutex> lock(sample_mutex);
    // The target is stored before state 1, so the signalled thread finds its own id once it sees
    // the request.
    sample_slot.target.store(thread);
    sample_slot.state.store(1);
    if (syscall(SYS_tgkill, getpid(), thread, SampleSignal()) != 0) {
        sample_slot.state.store(0);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (sample_slot.state.load() != 2) {
        if (std::chrono::steady_clock::now() >= deadline) {
            sample_slot.state.store(0);
            return false;
        }
        std::this_thread::yield();
    }
    int n = sample_slot.count < max_frames ? sample_slot.count : max_frames;
    for (int i = 0; i < n; ++i) frames[i] = sample_slot.frames[i];
    *count = n;
    sample_slot.state.store(0);
    return true;
}

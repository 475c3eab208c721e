// Host processor faults (signals) and host stack walks: the thin layer under the
// exception handler, the write watch, the profiler and the thread dumps.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

// Codes of the console's exceptions, used to name host faults in reports.
enum : uint32_t {
    kFaultAccessViolation = 0xC0000005,
    kFaultIllegalInstruction = 0xC000001D,
    kFaultIntegerDivideByZero = 0xC0000094,
    kFaultIntegerOverflow = 0xC0000095,
    kFaultStackOverflow = 0xC00000FD,
    kFaultSingleStep = 0x80000004,
    kFaultOther = 0xE0000000,
};

struct HostFault {
    uint32_t code;       // one of the codes above
    int access;          // access violations: 0 read, 1 write, 8 execute
    uint64_t address;    // the faulting data address (access violations)
    void* context;       // the interrupted thread's register state
};

// Returns true when the fault was dealt with and the instruction may be retried.
using HostFaultHandler = bool (*)(HostFault& fault);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP on an
// alternate signal stack; a fault the handler declines gets the default action.
void InstallHostFaultHandler(HostFaultHandler handler);
// Every thread that may fault needs its own alternate signal stack.
void EnsureAltSignalStack();

void SetTrapFlag(void* context, bool on);
uint64_t FaultInstructionPointer(void* context);

// Host stack of the interrupted code, innermost first (starting at the faulting instruction).
int CaptureFaultStack(void* context, uint64_t* frames, int max_frames);
// Host stack of the calling code, innermost first.
int CaptureCurrentStack(uint64_t* frames, int max_frames, int skip);
// Demangled name of the function holding the address; false when unknown.
bool HostSymbolName(uint64_t address, std::string* name, uint64_t* displacement, uint64_t* symbol_start);

// The kernel id of the calling thread.
pid_t HostThreadId();
// Asks another thread for its host stack by signalling it; false when the thread is gone
// or did not answer within the timeout.
bool SampleThreadStack(pid_t thread, uint64_t* frames, int max_frames, int* count, int timeout_ms);

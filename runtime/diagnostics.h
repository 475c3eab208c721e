// Diagnostics: the host fault handler and crash report, the write watch,
// the host-thread list, the profiler, the watchdog and the guest thread dump.
#pragma once
#include <cstdint>

// Installs the fault handler and starts the profiler and watchdog when their variables exist.
void InitDiagnostics();
// Prints the host call stack of a fault context (null: the calling code).
void PrintHostStack(void* fault_context);
// Prints 2 KB of the bound guest context's stack, eight words a line.
void PrintGuestStackWords();

// Write watch (TW_WATCH_WRITE): every new guest allocation is offered to it.
void ArmWriteWatch(uint32_t address, uint32_t length);
// True once a page is watched: host reads into guest memory then go through a bounce buffer,
// because a host read into a write-protected page fails instead of trapping.
bool WriteWatchArmed();

// Host threads that run guest code (and the GPU thread under id 1000), for the dumps and the profiler.
void RegisterHostThread(uint32_t guest_thread_id);
void StopWatchdog();
void DumpGuestThreads();

// The kernel's guest interface: host implementations of kernel exports,
// registered per ordinal, reached through the rewritten XBE import slots.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"
#include "runtime/xbe.h"

// Reads its own arguments (stack arguments at esp+4, esp+8, ...; fastcall: ecx, edx)
// and returns the u32 that becomes eax. A 64-bit result writes its high half to edx.
using KernelFunction = uint32_t (*)(GuestContext*);

void RegisterKernelFunction(uint32_t ordinal, KernelFunction implementation);
uint32_t KernelDataExport(uint32_t ordinal);

// Fills the export tables, lays out the data exports and rewrites the XBE's import
// slots. Called once at start-up, single-threaded, before any guest code runs.
void SetUpKernel(const LoadedXbe& xbe);
// The XBE fields the kernel keeps from set-up (thread creation reads the TLS directory).
const LoadedXbe& KernelXbe();
// Reads the launch data a previous instance handed over (may set data export 164).
void ReadLaunchData();

// Registration steps, called only by SetUpKernel, one per group of kernel functions.
void RegisterHalFunctions();
void RegisterMemoryFunctions();
void RegisterThreadFunctions();
void RegisterFileFunctions();
void RegisterRtlFunctions();

// Argument n (from 1) of the running kernel function: the u32 at esp + 4n.
inline uint32_t KernelArg(const GuestContext* ctx, int n) { return ReadGuestU32(ctx->esp + 4u * static_cast<uint32_t>(n)); }

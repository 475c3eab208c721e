// Guest threads and their contexts, and calls from the host into guest code.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "runtime/guest_context.h"

// A new context with its guest stack, TLS block, KPCR and KTHREAD; lives for the process.
GuestContext* CreateGuestContext(uint32_t stack_bytes, uint32_t tls_bytes);
// Makes the context the calling host thread's and registers the host thread for diagnostics.
void BindGuestContext(GuestContext* ctx);
// A host-to-guest call on the context (its thread holds the run lock): pushes the
// arguments last to first and the return marker 0xFE00FFF4; returns eax.
uint32_t CallGuestFunction(GuestContext* ctx, uint32_t guest_address, std::initializer_list<uint32_t> args,
                           bool callee_pops);
// Marks the thread exited, wakes its waiters, gives up the run lock and ends the
// host thread (its frames unwind). Never returns.
[[noreturn]] void ExitGuestThread(uint32_t kthread, uint32_t exit_code);

// Offsets in the guest thread records that other kernel code reads.
constexpr uint32_t kKpcrIrql = 0x24;
constexpr uint32_t kKthreadThreadId = 0x12C;

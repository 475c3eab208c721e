// A minimal console for kernel tests: guest memory, a fake XBE whose import
// slots name the ordinals of guest_calls.h, the kernel set up over it, and the
// boot context bound to the test's thread with the run lock held.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/guest_threads.h"
#include "runtime/guest_context.h"
#include "support/fresh_process.h"
#include "tests/kernel_core/guest_calls.h"

struct HarnessOptions {
    bool with_tls = false;
    bool start_kernel_threads = false;
    bool empty_import_list = false;
    std::vector<uint32_t> extra_slots;  // raw slot values appended to the import list
};

// The kernel's set-up is start-up only, and its threads, contexts, handles and stack
// area last for the process: a case that sets it up is a FRESH_PROCESS_TEST, run in a
// fresh process of its own. Sets everything up; the returned context is the boot
// context (id 1). Ends the process if the test does not finish within a bounded time,
// so a hang fails fast.
GuestContext* SetUpTestKernel(const HarnessOptions& options = {});

// A 64-bit guest timeout in the shared block; returns its guest address.
uint32_t StoreTimeout(int64_t timeout_100ns);

// Creates a guest thread through PsCreateSystemThreadEx; returns its handle.
uint32_t CreateGuestThread(GuestContext* ctx, uint32_t start_routine, uint32_t start_context, bool suspended = false,
                           uint32_t system_routine = 0);
// Waits (bounded) for all the handles; returns the status.
uint32_t WaitAll(GuestContext* ctx, const std::vector<uint32_t>& handles, int64_t timeout_ms);
uint32_t CreateEvent(GuestContext* ctx, bool synchronization, bool signalled);
std::vector<uint32_t> OrderLog();

constexpr uint32_t kScratch = 0x00031000;  // guest scratch memory for out-parameters and objects

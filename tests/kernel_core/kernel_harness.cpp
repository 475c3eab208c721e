/*
 * Builds a small guest world in memory and wraps the kernel calls that tests repeat.
 * SetUpTestKernel writes an import list, and a TLS directory on request, then has the kernel set
 * up over them and leaves the calling host thread bound to the boot context with the run lock
 * held. The other helpers read or write guest memory, so they work only after that. Thread
 * creation, event creation and waiting go through the import slots, as guest code does, and pass
 * their results through fixed scratch addresses.
 */
#include "tests/kernel_core/kernel_harness.h"

#include <unistd.h>

#include "kernel/dpc.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace {
constexpr unsigned kTestTimeLimitSeconds = 30;
constexpr uint32_t kTlsIndexVariable = 0x00016000;
}  // namespace

GuestContext* SetUpTestKernel(const HarnessOptions& options) {
    alarm(kTestTimeLimitSeconds);  // the default action ends the process: a hang fails
    ReserveGuestMemory();
    uint32_t slot = kThunkTable;
    if (!options.empty_import_list) {
        for (uint32_t ordinal : kImportedOrdinals) {
            // Bit 31 marks an import by ordinal: 187 is stored as 0x800000BB, and the kernel's
            // set-up later turns it into the call target 0xFE0000BB.
            WriteGuestU32(slot, 0x80000000u | ordinal);
            slot += 4;
        }
        for (uint32_t value : options.extra_slots) {
            WriteGuestU32(slot, value);
            slot += 4;
        }
    }
    WriteGuestU32(slot, 0);
    LoadedXbe xbe{kImageBase, 0x00011000, kThunkTable, 0};
    if (options.with_tls) {
        // A 12-byte template, 20 bytes of zero fill, and an index variable.
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU8(kTlsTemplate + i, static_cast<uint8_t>(0xA0 + i));
        WriteGuestU32(kTlsDirectory + 0, kTlsTemplate);
        WriteGuestU32(kTlsDirectory + 4, kTlsTemplate + 12);
        WriteGuestU32(kTlsDirectory + 8, kTlsIndexVariable);
        WriteGuestU32(kTlsDirectory + 16, 20);
        WriteGuestU32(kTlsIndexVariable, 0xFFFFFFFF);
        xbe.tls_directory = kTlsDirectory;
    }
    BuildDispatchArray();
    SetUpKernel(xbe);
    GuestContext* boot = CreateGuestContext(0x10000, 0);
    AcquireGuestRunLock();
    BindGuestContext(boot);
    if (options.start_kernel_threads) StartKernelThreads();
    StoreTimeout(-5000 * 10000ll);  // the guest threads' own waits: 5 s
    return boot;
}

// Negative values are relative, others absolute. There is a single cell, so each call replaces the
// 5 s default that guest threads read for their own waits.
uint32_t StoreTimeout(int64_t timeout_100ns) {
    WriteGuest<int64_t>(kShared + kTimeout, timeout_100ns);
    return kShared + kTimeout;
}

uint32_t CreateGuestThread(GuestContext* ctx, uint32_t start_routine, uint32_t start_context, bool suspended,
                           uint32_t system_routine) {
    const uint32_t handle_out = kScratch + 0xF00;
    EXPECT_EQ(CallImport(ctx, 255, {handle_out, 0, 0, 0, 0, start_routine, start_context, suspended ? 1u : 0u, 0,
                                    system_routine}),
              0u);
    return ReadGuestU32(handle_out);
}

uint32_t WaitAll(GuestContext* ctx, const std::vector<uint32_t>& handles, int64_t timeout_ms) {
    // The list has room for 64 handles before it reaches the thread handle cell at 0xF00. The
    // separate timeout cell leaves the shared one untouched.
    const uint32_t list = kScratch + 0xE00, timeout = kScratch + 0xDF0;
    for (size_t i = 0; i < handles.size(); ++i) WriteGuestU32(list + 4 * static_cast<uint32_t>(i), handles[i]);
    WriteGuest<int64_t>(timeout, -timeout_ms * 10000);
    return CallImport(ctx, 235, {static_cast<uint32_t>(handles.size()), list, 0, 0, 0, timeout});
}

uint32_t CreateEvent(GuestContext* ctx, bool synchronization, bool signalled) {
    const uint32_t handle_out = kScratch + 0xF04;
    EXPECT_EQ(CallImport(ctx, 189, {handle_out, 0, synchronization ? 1u : 0u, signalled ? 1u : 0u}), 0u);
    return ReadGuestU32(handle_out);
}

std::vector<uint32_t> OrderLog() {
    std::vector<uint32_t> log;
    for (uint32_t i = 0; i < Shared(kCounter); ++i) log.push_back(ReadGuestU32(kShared + kOrder + 4 * i));
    return log;
}

// The kernel set up over an empty import list, a guest context bound to the
// test's thread with the run lock held, and calls of kernel functions the way
// translated code makes them: arguments and a return address on the guest
// stack, then a call to the export's kernel call target.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/kernel_call.h"

constexpr uint32_t kServicesThunkTable = 0x00012000;
constexpr uint32_t kCallerReturn = 0x00011FF0;

// The kernel is set up once per process: its set-up is start-up only, and the context
// and the run lock that the test's thread holds last for the process. Each case gets
// the context back as it was made, with an empty exception chain at IRQL 0.
inline GuestContext* SetUpServicesKernel() {
    static GuestContext* ctx = nullptr;
    static GuestContext as_made{};
    if (!ctx) {
        if (!GuestMemoryReserved()) ReserveGuestMemory();
        WriteGuestU32(kServicesThunkTable, 0);
        BuildDispatchArray();
        SetUpKernel(LoadedXbe{0x00010000, 0x00011000, kServicesThunkTable, 0});
        ctx = CreateGuestContext(0x10000, 0);
        AcquireGuestRunLock();
        BindGuestContext(ctx);
        as_made = *ctx;
    }
    *ctx = as_made;
    WriteGuestU32(ctx->kpcr, 0xFFFFFFFF);
    WriteGuestU8(ctx->kpcr + kKpcrIrql, 0);
    return ctx;
}

inline void GuestPush(GuestContext* ctx, uint32_t value) {
    ctx->esp -= 4;
    WriteGuestU32(ctx->esp, value);
}

// A stdcall export removes its own arguments; for a cdecl one the caller does.
inline uint32_t CallOrdinal(GuestContext* ctx, uint32_t ordinal, std::initializer_list<uint32_t> args,
                            bool caller_pops = false) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) GuestPush(ctx, *it);
    GuestPush(ctx, kCallerReturn);
    CallGuestIndirect(ctx, 0xFE000000u + ordinal);
    if (caller_pops) ctx->esp += 4 * static_cast<uint32_t>(args.size());
    return ctx->eax;
}

inline uint32_t GuestWideText(const std::u16string& text) {
    uint32_t address = GuestScratch(2 * static_cast<uint32_t>(text.size()) + 2);
    for (size_t i = 0; i < text.size(); ++i) WriteGuestU16(address + 2 * static_cast<uint32_t>(i), text[i]);
    return address;
}

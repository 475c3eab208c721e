// What the kernel tests' guest code shares with the host side: the fake XBE's
// layout, the import slots, and the instruction sequences translated code uses
// to call through an import slot.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "runtime/dispatch.h"
#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"

constexpr uint32_t kImageBase = 0x00010000;
constexpr uint32_t kThunkTable = 0x00012000;
constexpr uint32_t kTlsDirectory = 0x00014000;
constexpr uint32_t kTlsTemplate = 0x00015000;
// Guest data the test threads share: handles, counters, logs.
constexpr uint32_t kShared = 0x00030000;
// A guest return address inside the image, as a translated caller pushes it.
constexpr uint32_t kCallerReturn = 0x00011FF0;

// The ordinals the fake XBE imports, one slot each, in this order.
constexpr uint32_t kImportedOrdinals[] = {8,   44,  87,  97,  98,  99,  100, 107, 109, 113, 119, 125, 126, 127,
                                          128, 129, 137, 143, 145, 149, 151, 153, 156, 159, 160, 161, 164, 187,
                                          189, 192, 219, 221, 224, 225, 233, 234, 235, 238, 246, 250, 255, 258};

constexpr uint32_t ImportSlot(uint32_t ordinal) {
    for (uint32_t i = 0; i < sizeof kImportedOrdinals / sizeof kImportedOrdinals[0]; ++i)
        if (kImportedOrdinals[i] == ordinal) return kThunkTable + 4 * i;
    return 0;
}

inline void GuestPush(GuestContext* ctx, uint32_t value) {
    ctx->esp -= 4;
    WriteGuestU32(ctx->esp, value);
}

// push args (last first); call dword ptr [slot]. A cdecl caller then removes its own arguments.
inline uint32_t CallImport(GuestContext* ctx, uint32_t ordinal, std::initializer_list<uint32_t> args = {}) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) GuestPush(ctx, *it);
    GuestPush(ctx, kCallerReturn);
    CallGuestIndirect(ctx, ReadGuestU32(ImportSlot(ordinal)));
    return ctx->eax;
}

// mov ecx, a; mov edx, b; call dword ptr [slot]
inline uint32_t CallFastcallImport(GuestContext* ctx, uint32_t ordinal, uint32_t ecx, uint32_t edx = 0) {
    ctx->ecx = ecx;
    ctx->edx = edx;
    return CallImport(ctx, ordinal);
}

// Guest argument n (from 1) of a translated function, read at its entry.
inline uint32_t GuestArg(const GuestContext* ctx, int n) { return ReadGuestU32(ctx->esp + 4u * static_cast<uint32_t>(n)); }
// ret n
inline void GuestReturn(GuestContext* ctx, uint32_t pop_bytes) { ctx->esp += 4 + pop_bytes; }

// Fields of the shared block.
enum SharedField : uint32_t {
    kPingEvent = 0x00,
    kPongEvent = 0x04,
    kRounds = 0x08,
    kCounter = 0x0C,
    kFlag = 0x10,
    kDoneEvent = 0x14,
    kDpcCount = 0x18,
    kDpcTarget = 0x1C,
    kDpcIrql = 0x20,
    kDpcThreadId = 0x24,
    kDpcArgument2 = 0x28,
    kIsrCount = 0x2C,
    kIsrIrql = 0x30,
    kIsrThreadId = 0x34,
    kIsrDpc = 0x38,
    kAfterExit = 0x3C,
    kSpinGiveUpMs = 0x40,
    kTimeout = 0x80,  // a 64-bit guest timeout
    kOrder = 0x400,   // a log of up to 768 u32 entries, kCounter counts them
};

inline uint32_t Shared(uint32_t field) { return ReadGuestU32(kShared + field); }
inline void SetShared(uint32_t field, uint32_t value) { WriteGuestU32(kShared + field, value); }
inline void AppendOrder(uint32_t value) {
    uint32_t n = Shared(kCounter);
    WriteGuestU32(kShared + kOrder + 4 * n, value);
    SetShared(kCounter, n + 1);
}

// Guest addresses of the test's guest functions.
constexpr uint32_t kPingThread = 0x00011100;
constexpr uint32_t kPongThread = 0x00011200;
constexpr uint32_t kSpinThread = 0x00011300;
constexpr uint32_t kSetFlagThread = 0x00011400;
constexpr uint32_t kCountingDpc = 0x00011500;
constexpr uint32_t kLineIsr = 0x00011600;
constexpr uint32_t kTerminatingThread = 0x00011700;
constexpr uint32_t kTerminateFromInside = 0x00011740;
constexpr uint32_t kResumeEscapingThread = 0x00011800;
constexpr uint32_t kSumOfThreeCdecl = 0x00011900;
constexpr uint32_t kSumOfThreeStdcall = 0x00011940;
constexpr uint32_t kAppendArgumentThread = 0x00011A00;
constexpr uint32_t kSystemRoutine = 0x00011A40;
constexpr uint32_t kIrqlSpinThread = 0x00011B00;
constexpr uint32_t kSynchronizeRoutine = 0x00011C00;

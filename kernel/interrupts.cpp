/*
 * Carries device interrupts into guest service routines. SetInterruptLine records a raised line in
 * an atomic word, the guest connects interrupt objects to 16 slots, and PendingInterrupts combines
 * the two for RunPendingInterrupt to serve. Serving a line does not clear its bit, so it stays
 * pending until it is lowered. The slots depend on the run lock, while the IRQL is a byte in each
 * thread's own KPCR.
 */
#include "kernel/interrupts.h"

#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "kernel/thread_functions.h"
#include "runtime/guest_memory.h"

std::atomic<uint32_t> InterruptLines{0};

namespace {
// Interrupt object fields.
constexpr uint32_t kServiceRoutine = 0x00;
constexpr uint32_t kServiceContext = 0x04;
constexpr uint32_t kBusLevel = 0x08;
constexpr uint32_t kServiceIrql = 0x0C;
constexpr uint32_t kConnected = 0x10;

constexpr uint32_t kFirstVector = 48;
constexpr uint32_t kDispatchLevel = 2;

// Bus level % 16 -> guest address of the connected interrupt object, 0 = none. Under the run lock.
uint32_t connected[16];

uint32_t HalGetInterruptVector(GuestContext* ctx) {
    uint32_t level = KernelArg(ctx, 1);
    // Level 3 gives IRQL 23 and vector 51; KeInitializeInterrupt turns 51 back into level 3.
    if (uint32_t irql_out = KernelArg(ctx, 2)) WriteGuestU8(irql_out, static_cast<uint8_t>(26 - level));
    return level + kFirstVector;
}

uint32_t KeInitializeInterrupt(GuestContext* ctx) {
    uint32_t object = KernelArg(ctx, 1);
    WriteGuestU32(object + kServiceRoutine, KernelArg(ctx, 2));
    WriteGuestU32(object + kServiceContext, KernelArg(ctx, 3));
    WriteGuestU32(object + kBusLevel, KernelArg(ctx, 4) - kFirstVector);
    WriteGuestU32(object + kServiceIrql, KernelArg(ctx, 5));
    WriteGuestU8(object + kConnected, 0);
    return 0;
}

uint32_t KeConnectInterrupt(GuestContext* ctx) {
    uint32_t object = KernelArg(ctx, 1);
    uint32_t slot = ReadGuestU32(object + kBusLevel) % 16;
    // Refuses an object that is already connected and a slot held by another one.
    if (ReadGuestU8(object + kConnected) != 0 || connected[slot] != 0) return 0;
    WriteGuestU8(object + kConnected, 1);
    connected[slot] = object;
    // The line may have been raised before the object was connected. SetInterruptLine signals only
    // when a bit goes from clear to set, so without this signal that interrupt could go unnoticed.
    SignalStateChanged();
    return 1;
}

uint32_t KeDisconnectInterrupt(GuestContext* ctx) {
    uint32_t object = KernelArg(ctx, 1);
    if (ReadGuestU8(object + kConnected) == 0) return 0;
    WriteGuestU8(object + kConnected, 0);
    uint32_t slot = ReadGuestU32(object + kBusLevel) % 16;
    // Leaves the slot alone if it holds a different object, as it can after the bus level field
    // has changed.
    if (connected[slot] == object) connected[slot] = 0;
    return 1;
}

uint32_t KeSynchronizeExecution(GuestContext* ctx) {
    // Holding the run lock already keeps the interrupt routine from running.
    return CallGuestFunction(ctx, KernelArg(ctx, 2), {KernelArg(ctx, 3)}, true) & 0xFF;
}

// Returns the previous level, which the guest keeps to restore it later with KfLowerIrql.
uint8_t SwapIrql(GuestContext* ctx, uint8_t irql) {
    uint8_t old = ReadGuestU8(ctx->kpcr + kKpcrIrql);
    SetGuestIrql(ctx, irql);
    return old;
}

uint32_t KeRaiseIrqlToDpcLevel(GuestContext* ctx) { return SwapIrql(ctx, kDispatchLevel); }
// A fastcall function: the new level arrives in ecx, not on the stack.
uint32_t KfRaiseIrql(GuestContext* ctx) { return SwapIrql(ctx, static_cast<uint8_t>(ctx->ecx)); }
// Lowering does not run DPCs by itself: the next yield point lets the DPC thread in.
uint32_t KfLowerIrql(GuestContext* ctx) {
    SetGuestIrql(ctx, static_cast<uint8_t>(ctx->ecx));
    return 0;
}
}  // namespace

void SetInterruptLine(uint32_t line, bool raised) {
    uint32_t bit = 1u << (line % 32);
    if (raised) {
        // fetch_or returns the earlier value, so of several threads raising the same line only the
        // one that changed the bit signals.
        uint32_t before = InterruptLines.fetch_or(bit);
        if (!(before & bit)) SignalStateChanged();
    } else {
        InterruptLines.fetch_and(~bit);
    }
}

uint32_t PendingInterrupts() {
    uint32_t lines = InterruptLines.load() & 0xFFFF;
    uint32_t pending = 0;
    for (uint32_t n = 0; n < 16; ++n)
        if ((lines & (1u << n)) && connected[n] != 0) pending |= 1u << n;
    return pending;
}

bool RunPendingInterrupt(GuestContext* ctx) {
    uint32_t pending = PendingInterrupts();
    if (pending == 0) return false;
    // Picks the lowest line; the zero check above is required because __builtin_ctz is undefined
    // for 0.
    uint32_t object = connected[__builtin_ctz(pending)];
    SetGuestIrql(ctx, ReadGuestU8(object + kServiceIrql));
    CallGuestFunction(ctx, ReadGuestU32(object + kServiceRoutine), {object, ReadGuestU32(object + kServiceContext)},
                      true);
    // Goes to the fixed dispatch level, not to the level before the call.
    SetGuestIrql(ctx, kDispatchLevel);
    return true;
}

void SetGuestIrql(GuestContext* ctx, uint8_t irql) { WriteGuestU8(ctx->kpcr + kKpcrIrql, irql); }

void RegisterInterruptExports() {
    RegisterKernelFunction(44, HalGetInterruptVector);
    RegisterKernelFunction(98, KeConnectInterrupt);
    RegisterKernelFunction(100, KeDisconnectInterrupt);
    RegisterKernelFunction(109, KeInitializeInterrupt);
    RegisterKernelFunction(129, KeRaiseIrqlToDpcLevel);
    RegisterKernelFunction(153, KeSynchronizeExecution);
    RegisterKernelFunction(160, KfRaiseIrql);
    RegisterKernelFunction(161, KfLowerIrql);
}

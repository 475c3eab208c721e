// Timers, the DPC queue and thread, connected interrupts and IRQL.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/handles.h"
#include "kernel/interrupts.h"
#include "kernel/run_lock.h"
#include "tests/kernel_core/kernel_harness.h"

namespace TW_TEST_FILE_ID {
enum : uint32_t {
    kHalGetInterruptVector = 44, kKeCancelTimer = 97, kKeConnectInterrupt = 98, kKeDelayExecutionThread = 99,
    kKeDisconnectInterrupt = 100, kKeInitializeDpc = 107, kKeInitializeInterrupt = 109, kKeInitializeTimerEx = 113,
    kKeInsertQueueDpc = 119, kKeRaiseIrqlToDpcLevel = 129, kKeRemoveQueueDpc = 137, kKeSetTimer = 149,
    kKeSynchronizeExecution = 153, kKeWaitForSingleObject = 159, kKfLowerIrql = 161,
};
constexpr uint32_t kTimer = kScratch + 0x400, kDpc = kScratch + 0x500, kSecondDpc = kScratch + 0x540,
                   kInterrupt = kScratch + 0x600, kSecondInterrupt = kScratch + 0x640, kOut = kScratch + 0x700;
constexpr int64_t kBound = -5000 * 10000ll;  // 5 s: every wait of these tests is bounded

uint32_t SetTimer(GuestContext* ctx, uint32_t timer, int64_t due, uint32_t dpc) {
    auto bits = static_cast<uint64_t>(due);
    return CallImport(ctx, kKeSetTimer, {timer, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), dpc});
}

uint32_t WaitObject(GuestContext* ctx, uint32_t object, int64_t timeout = kBound) {
    return CallImport(ctx, kKeWaitForSingleObject, {object, 0, 0, 0, StoreTimeout(timeout)});
}

// A synchronization event that the counting DPC sets when it has run `target` times; returns its address.
uint32_t DoneAfterDpcs(GuestContext* ctx, uint32_t target) {
    uint32_t done = HandleToObject(CreateEvent(ctx, true, false));
    SetShared(kDoneEvent, done);
    SetShared(kDpcTarget, target);
    return done;
}

FRESH_PROCESS_TEST(Timers, PeriodicTimerKeepsFiringWithAndWithoutADpc) {
    GuestContext* ctx = SetUpTestKernel({.start_kernel_threads = true});
    uint32_t done = DoneAfterDpcs(ctx, 5);
    CallImport(ctx, kKeInitializeDpc, {kDpc, kCountingDpc, 0x77});
    EXPECT_EQ(ReadGuestU16(kDpc), 19);
    CallImport(ctx, kKeInitializeTimerEx, {kTimer, 1});
    EXPECT_EQ(ReadGuestU8(kTimer), 9);
    EXPECT_EQ(ReadGuestU8(kTimer + 2), 10);
    EXPECT_EQ(SetTimer(ctx, kTimer, -10000, kDpc), 0u);
    WriteGuestU32(kTimer + 0x24, 2);  // the game makes a timer periodic by writing its period

    ASSERT_EQ(WaitObject(ctx, done), 0u);
    EXPECT_GE(Shared(kDpcCount), 5u);  // a slow host may let one more firing in before this thread runs
    EXPECT_EQ(Shared(kDpcIrql), 2u);
    EXPECT_EQ(Shared(kDpcThreadId), 2u);  // the DPC thread's own context
    EXPECT_EQ(Shared(kDpcArgument2), 0u);

    EXPECT_EQ(CallImport(ctx, kKeCancelTimer, {kTimer}), 1u);  // a periodic timer stays set
    uint32_t at_cancel = Shared(kDpcCount);
    CallImport(ctx, kKeDelayExecutionThread, {0, 0, StoreTimeout(-20 * 10000)});
    EXPECT_LE(Shared(kDpcCount), at_cancel + 1);  // at most the one already queued

    // Without a DPC nothing else wakes the DPC thread: only the re-armed deadline brings the next firing.
    EXPECT_EQ(SetTimer(ctx, kTimer, -10000, 0), 0u);
    WriteGuestU32(kTimer + 0x24, 2);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitObject(ctx, kTimer), 0u) << i;
}

FRESH_PROCESS_TEST(Timers, SettingReplacesTheDeadlineAndAFiredOneShotIsNoLongerSet) {
    GuestContext* ctx = SetUpTestKernel({.start_kernel_threads = true});
    CallImport(ctx, kKeInitializeTimerEx, {kTimer, 0});
    EXPECT_EQ(SetTimer(ctx, kTimer, -2000 * 10000ll, 0), 0u);
    int64_t start = HostMilliseconds();
    EXPECT_EQ(SetTimer(ctx, kTimer, -10000, 0), 1u);
    EXPECT_EQ(WaitObject(ctx, kTimer), 0u);
    EXPECT_LT(HostMilliseconds() - start, 1000);
    EXPECT_EQ(WaitObject(ctx, kTimer, 0), 0u);  // a notification timer stays signalled
    EXPECT_EQ(CallImport(ctx, kKeCancelTimer, {kTimer}), 0u);

    // An absolute due time already past fires at once; a synchronization timer resets when acquired.
    CallImport(ctx, kKeInitializeTimerEx, {kTimer, 1});
    EXPECT_EQ(SetTimer(ctx, kTimer, 0, 0), 0u);
    EXPECT_EQ(WaitObject(ctx, kTimer), 0u);
    EXPECT_EQ(WaitObject(ctx, kTimer, 0), 0x102u);

    // A cancelled timer never fires.
    EXPECT_EQ(SetTimer(ctx, kTimer, -10000, 0), 0u);
    EXPECT_EQ(CallImport(ctx, kKeCancelTimer, {kTimer}), 1u);
    EXPECT_EQ(WaitObject(ctx, kTimer, -30 * 10000), 0x102u);
}

FRESH_PROCESS_TEST(Dpcs, QueueOnceRunInOrderAndRemovedOnesNeverRun) {
    GuestContext* ctx = SetUpTestKernel({.start_kernel_threads = true});
    uint32_t done = DoneAfterDpcs(ctx, 1);
    CallImport(ctx, kKeInitializeDpc, {kDpc, kCountingDpc, 1});
    CallImport(ctx, kKeInitializeDpc, {kSecondDpc, kCountingDpc, 2});

    // The DPC thread cannot run while this thread holds the run lock.
    EXPECT_EQ(CallImport(ctx, kKeInsertQueueDpc, {kDpc, 0xA1, 0xA2}), 1u);
    EXPECT_EQ(ReadGuestU8(kDpc + 2), 1);
    EXPECT_EQ(CallImport(ctx, kKeInsertQueueDpc, {kDpc, 0xB1, 0xB2}), 0u);
    EXPECT_EQ(ReadGuestU32(kDpc + 0x14), 0xA1u);
    EXPECT_EQ(ReadGuestU32(kDpc + 0x18), 0xA2u);
    EXPECT_EQ(CallImport(ctx, kKeRemoveQueueDpc, {kDpc}), 1u);
    EXPECT_EQ(ReadGuestU8(kDpc + 2), 0);
    EXPECT_EQ(CallImport(ctx, kKeRemoveQueueDpc, {kDpc}), 0u);

    EXPECT_EQ(CallImport(ctx, kKeInsertQueueDpc, {kSecondDpc, 0, 0x42}), 1u);
    ASSERT_EQ(WaitObject(ctx, done), 0u);
    EXPECT_EQ(Shared(kDpcCount), 1u);  // the removed DPC did not run
    EXPECT_EQ(Shared(kDpcArgument2), 0x42u);

    SetShared(kDpcTarget, 2);
    EXPECT_EQ(CallImport(ctx, kKeInsertQueueDpc, {kDpc, 0, 0x43}), 1u);  // queued again
    ASSERT_EQ(WaitObject(ctx, done), 0u);
    EXPECT_EQ(Shared(kDpcArgument2), 0x43u);
}

FRESH_PROCESS_TEST(Interrupts, ConnectedRoutineRunsAtItsIrqlOnTheDpcThread) {
    GuestContext* ctx = SetUpTestKernel({.start_kernel_threads = true});
    uint32_t done = DoneAfterDpcs(ctx, 1);
    CallImport(ctx, kKeInitializeDpc, {kDpc, kCountingDpc, 0});

    EXPECT_EQ(CallImport(ctx, kHalGetInterruptVector, {3, kOut}), 51u);
    EXPECT_EQ(ReadGuestU8(kOut), 23);
    CallImport(ctx, kKeInitializeInterrupt, {kInterrupt, kLineIsr, kDpc, 51, 23, 0, 0});

    // A raised line with nothing connected calls nothing.
    SetInterruptLine(3, true);
    CallImport(ctx, kKeDelayExecutionThread, {0, 0, StoreTimeout(-20 * 10000)});
    EXPECT_EQ(Shared(kIsrCount), 0u);

    // Connecting while the line is raised runs the routine at once; it acknowledges and queues the DPC.
    EXPECT_EQ(CallImport(ctx, kKeConnectInterrupt, {kInterrupt}), 1u);
    ASSERT_EQ(WaitObject(ctx, done), 0u);
    EXPECT_EQ(Shared(kIsrCount), 1u);
    EXPECT_EQ(Shared(kIsrIrql), 23u);
    EXPECT_EQ(Shared(kIsrThreadId), 2u);
    EXPECT_EQ(Shared(kDpcIrql), 2u);  // back at IRQL 2 for the DPC
    EXPECT_EQ(InterruptLines.load() & 8, 0u);

    // Raised again from a host thread that holds no run lock.
    SetShared(kDpcTarget, 2);
    std::thread device([] { SetInterruptLine(3, true); });
    device.join();
    ASSERT_EQ(WaitObject(ctx, done), 0u);
    EXPECT_EQ(Shared(kIsrCount), 2u);

    CallImport(ctx, kKeInitializeInterrupt, {kSecondInterrupt, kLineIsr, kDpc, 51, 23, 0, 0});
    EXPECT_EQ(CallImport(ctx, kKeConnectInterrupt, {kInterrupt}), 0u);        // already connected
    EXPECT_EQ(CallImport(ctx, kKeConnectInterrupt, {kSecondInterrupt}), 0u);  // its level is taken
    EXPECT_EQ(CallImport(ctx, kKeDisconnectInterrupt, {kInterrupt}), 1u);
    EXPECT_EQ(CallImport(ctx, kKeDisconnectInterrupt, {kInterrupt}), 0u);
    EXPECT_EQ(CallImport(ctx, kKeConnectInterrupt, {kSecondInterrupt}), 1u);  // the level is free again
}

FRESH_PROCESS_TEST(Irql, RaiseAndLowerChangeOnlyTheCallersIrql) {
    GuestContext* ctx = SetUpTestKernel();
    EXPECT_EQ(CallImport(ctx, kKeRaiseIrqlToDpcLevel), 0u);
    EXPECT_EQ(CurrentGuestIrql(), 2);
    EXPECT_EQ(CallFastcallImport(ctx, 160, 5), 2u);  // KfRaiseIrql returns the old IRQL
    EXPECT_EQ(CallFastcallImport(ctx, kKfLowerIrql, 0), 0u);
    EXPECT_EQ(CurrentGuestIrql(), 0);

    // KeSynchronizeExecution calls the routine with its context and returns the low byte.
    EXPECT_EQ(CallImport(ctx, kKeSynchronizeExecution, {kInterrupt, kSynchronizeRoutine, 0x1234}), 0x34u);
    EXPECT_EQ(OrderLog(), std::vector<uint32_t>{0x1234});
}
}  // namespace TW_TEST_FILE_ID

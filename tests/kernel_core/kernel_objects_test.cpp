// Handles, dispatcher objects and waits, seen from one guest thread.
#include <gtest/gtest.h>

#include <memory>

#include "kernel/handles.h"
#include "kernel/run_lock.h"
#include "tests/kernel_core/kernel_harness.h"

namespace TW_TEST_FILE_ID {
// Each value is an import ordinal. It must also stand in kImportedOrdinals, or ImportSlot returns
// 0 and the call has no slot to go through.
enum : uint32_t {
    kNtClose = 187, kNtCreateMutant = 192, kNtReleaseMutant = 221, kNtSetEvent = 225,
    kNtWaitForSingleObject = 233, kNtWaitForSingleObjectEx = 234, kNtWaitForMultipleObjectsEx = 235,
    kKeWaitForSingleObject = 159, kKeDelayExecutionThread = 99, kNtYieldExecution = 238,
    kObReferenceObjectByHandle = 246, kObfDereferenceObject = 250, kKeSetEvent = 145,
};
constexpr uint32_t kStatusTimeout = 0x102, kInvalidHandle = 0xC0000008;
// Kept apart from the wait list at 0x200, the mutant handle at 0x300 and the harness's own cells
// from 0xDF0 up.
constexpr uint32_t kOut = kScratch + 0x100;

// Reads the object's second dword directly. Unlike PollHandle it acquires nothing, so it can check
// an event without resetting it.
uint32_t SignalStateOf(uint32_t handle) { return ReadGuestU32(HandleToObject(handle) + 4); }

// Absolute time 0 is long past, so the wait tests the object once and returns 0 or kStatusTimeout.
// Success has the full effect of a wait: it resets a synchronization event or takes a mutant.
uint32_t PollHandle(GuestContext* ctx, uint32_t handle) {
    return CallImport(ctx, kNtWaitForSingleObject, {handle, 0, StoreTimeout(0)});
}

// A wait_type of 1 waits for any handle and returns its index, 0 waits for all. After the loop i
// holds the number of handles.
uint32_t WaitMultiple(GuestContext* ctx, std::initializer_list<uint32_t> handles, uint32_t wait_type,
                      int64_t timeout) {
    const uint32_t list = kScratch + 0x200;
    uint32_t i = 0;
    for (uint32_t h : handles) WriteGuestU32(list + 4 * i++, h);
    return CallImport(ctx, kNtWaitForMultipleObjectsEx, {i, list, wait_type, 0, 0, StoreTimeout(timeout)});
}

// Handles go up by 4 from 0x1000. Closing 0x1000 does not free its value: the third event gets
// 0x1008, so a stale handle cannot reach a newer object.
FRESH_PROCESS_TEST(Handles, AreHandedOutFromTheBaseAndNeverReused) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t first = CreateEvent(ctx, false, false);
    uint32_t second = CreateEvent(ctx, false, false);
    EXPECT_EQ(first, 0x1000u);
    EXPECT_EQ(second, 0x1004u);
    EXPECT_EQ(CallImport(ctx, kNtClose, {first}), 0u);
    EXPECT_EQ(CallImport(ctx, kNtClose, {first}), kInvalidHandle);
    EXPECT_EQ(CreateEvent(ctx, false, false), 0x1008u);
    EXPECT_EQ(CallImport(ctx, kNtSetEvent, {first, 0}), kInvalidHandle);
}

FRESH_PROCESS_TEST(Events, SetReportsThePreviousStateAndAcquiringFollowsTheEventType) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t notification = CreateEvent(ctx, false, true);
    uint32_t synchronization = CreateEvent(ctx, true, false);

    // The event was created signalled, so the previous state written to kOut is 1 and the set
    // changes nothing.
    EXPECT_EQ(CallImport(ctx, kNtSetEvent, {notification, kOut}), 0u);
    EXPECT_EQ(ReadGuestU32(kOut), 1u);
    EXPECT_EQ(SignalStateOf(notification), 1u);

    // A notification event stays signalled for every waiter; a synchronization event resets.
    EXPECT_EQ(PollHandle(ctx, notification), 0u);
    EXPECT_EQ(PollHandle(ctx, notification), 0u);
    EXPECT_EQ(PollHandle(ctx, synchronization), kStatusTimeout);
    // This call takes the object's address, not a handle, and returns the previous state in eax
    // instead of through a pointer.
    EXPECT_EQ(CallImport(ctx, kKeSetEvent, {HandleToObject(synchronization), 0, 0}), 0u);  // previous state
    EXPECT_EQ(PollHandle(ctx, synchronization), 0u);
    EXPECT_EQ(SignalStateOf(synchronization), 0u);
    EXPECT_EQ(PollHandle(ctx, synchronization), kStatusTimeout);
}

// Two guest contexts take turns on one host thread. The checks on a mutant held by the other
// context must therefore be polls: a wait without limit would block the only thread that could
// release it. The count is 1 when free, 0 when owned once and -1 when owned twice.
FRESH_PROCESS_TEST(Mutants, OwnerAcquiresRecursivelyAndOnlyTheOwnerReleases) {
    GuestContext* ctx = SetUpTestKernel();
    GuestContext* other = CreateGuestContext(0x10000, 0);
    const uint32_t handle_out = kScratch + 0x300;
    ASSERT_EQ(CallImport(ctx, kNtCreateMutant, {handle_out, 0, 0}), 0u);
    uint32_t mutant = ReadGuestU32(handle_out);

    EXPECT_EQ(CallImport(ctx, kNtReleaseMutant, {mutant, 0}), 0xC0000046u);  // free: not the caller's
    EXPECT_EQ(PollHandle(ctx, mutant), 0u);
    EXPECT_EQ(PollHandle(ctx, mutant), 0u);  // recursive

    // Ownership belongs to the guest thread, so the bound context is switched together with the
    // context passed to the call.
    SetBoundGuestContext(other);
    EXPECT_EQ(PollHandle(other, mutant), kStatusTimeout);
    EXPECT_EQ(CallImport(other, kNtReleaseMutant, {mutant, 0}), 0xC0000046u);
    SetBoundGuestContext(ctx);

    // Two polls took the count from 1 to -1, and a release reports the count before it: -1 here,
    // then 0 for the release that frees the mutant.
    EXPECT_EQ(CallImport(ctx, kNtReleaseMutant, {mutant, kOut}), 0u);
    EXPECT_EQ(ReadGuestU32(kOut), 0xFFFFFFFFu);  // -1
    SetBoundGuestContext(other);
    EXPECT_EQ(PollHandle(other, mutant), kStatusTimeout);  // still owned once
    SetBoundGuestContext(ctx);
    EXPECT_EQ(CallImport(ctx, kNtReleaseMutant, {mutant, kOut}), 0u);
    EXPECT_EQ(ReadGuestU32(kOut), 0u);
    SetBoundGuestContext(other);
    EXPECT_EQ(PollHandle(other, mutant), 0u);  // free now: the other thread takes it

    // Created owned: the creator owns it from the start.
    SetBoundGuestContext(ctx);
    // The third argument asks for initial ownership.
    ASSERT_EQ(CallImport(ctx, kNtCreateMutant, {handle_out, 0, 1}), 0u);
    uint32_t owned = ReadGuestU32(handle_out);
    SetBoundGuestContext(other);
    EXPECT_EQ(PollHandle(other, owned), kStatusTimeout);
    SetBoundGuestContext(ctx);
}

FRESH_PROCESS_TEST(ObjectReferences, ResolveHandlesAndTheThreadPseudoHandle) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t event = CreateEvent(ctx, false, false);
    // 0xFFFFFFFE stands for the calling thread and resolves to its own thread object without a
    // handle table entry.
    EXPECT_EQ(CallImport(ctx, kObReferenceObjectByHandle, {0xFFFFFFFE, 0, kOut}), 0u);
    EXPECT_EQ(ReadGuestU32(kOut), ctx->kthread);
    EXPECT_EQ(CallImport(ctx, kObReferenceObjectByHandle, {event, 0, kOut}), 0u);
    EXPECT_EQ(ReadGuestU32(kOut), HandleToObject(event));
    EXPECT_EQ(CallImport(ctx, kObReferenceObjectByHandle, {0x1234, 0, kOut}), kInvalidHandle);
    // The call before left the event's address here, so 0 shows that a failed lookup clears the
    // output.
    EXPECT_EQ(ReadGuestU32(kOut), 0u);
    EXPECT_EQ(CallFastcallImport(ctx, kObfDereferenceObject, HandleToObject(event)), 0u);
}

FRESH_PROCESS_TEST(Waits, HandleKindsDecideBeforeAnyWaiting) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t file = CreateHandle(HandleRecord{kHandleFile, 0, nullptr, "d:\\file"});
    uint32_t link = CreateHandle(HandleRecord{kHandleSymbolicLink, 0, nullptr, "\\??\\D:"});
    uint32_t unset = CreateEvent(ctx, true, false);
    uint32_t set = CreateEvent(ctx, true, true);
    // A null timeout pointer means no time limit. These calls return only because the handle
    // itself settles the result; if one did wait, the harness's alarm would end the process.
    const uint32_t forever = 0;

    EXPECT_EQ(CallImport(ctx, kNtWaitForSingleObject, {file, 0, forever}), 0u);
    EXPECT_EQ(CallImport(ctx, kNtWaitForSingleObjectEx, {link, 0, 0, forever}), kInvalidHandle);
    EXPECT_EQ(CallImport(ctx, kNtWaitForSingleObject, {0x1234, 0, forever}), kInvalidHandle);
    // The bad handle wins over the unsignalled event before it: the result is an error, not a
    // timeout.
    EXPECT_EQ(WaitMultiple(ctx, {unset, link}, 1, 0), kInvalidHandle);
    EXPECT_EQ(WaitMultiple(ctx, {set, 0x1234}, 1, 0), kInvalidHandle);
    EXPECT_EQ(SignalStateOf(set), 1u);  // nothing consumed before the handles were checked
    // A file handle counts as signalled, so wait-any stops at index 0. The wait-all below needs
    // both entries and so resets the event.
    EXPECT_EQ(WaitMultiple(ctx, {file, set}, 1, 0), 0u);
    EXPECT_EQ(SignalStateOf(set), 1u);  // the file satisfied the wait; later entries are untouched
    EXPECT_EQ(WaitMultiple(ctx, {file, set}, 0, 0), 0u);
    EXPECT_EQ(SignalStateOf(set), 0u);

    // More handles than the console allows in one wait.
    EXPECT_EQ(CallImport(ctx, kNtWaitForMultipleObjectsEx, {0x40000000, kScratch, 1, 0, 0, StoreTimeout(0)}),
              0xC000000Du);
}

FRESH_PROCESS_TEST(Waits, WaitAnyTakesTheFirstSignalledAndWaitAllTakesAllOrNothing) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t a = CreateEvent(ctx, true, false);
    uint32_t b = CreateEvent(ctx, true, true);
    EXPECT_EQ(WaitMultiple(ctx, {a, b}, 1, 0), 1u);
    EXPECT_EQ(SignalStateOf(b), 0u);

    // The wait-any above reset b, so it is set again to leave exactly one of the two signalled.
    CallImport(ctx, kNtSetEvent, {b, 0});
    EXPECT_EQ(WaitMultiple(ctx, {a, b}, 0, -20 * 10000), kStatusTimeout);
    EXPECT_EQ(SignalStateOf(b), 1u);  // nothing reset while not all were signalled
    CallImport(ctx, kNtSetEvent, {a, 0});
    EXPECT_EQ(WaitMultiple(ctx, {a, b}, 0, 0), 0u);
    EXPECT_EQ(SignalStateOf(a), 0u);
    EXPECT_EQ(SignalStateOf(b), 0u);

    // With no handles, "all are signalled" holds at once, while "any is signalled" cannot hold and
    // the poll times out.
    EXPECT_EQ(WaitMultiple(ctx, {}, 0, 0), 0u);               // wait-all over nothing
    EXPECT_EQ(WaitMultiple(ctx, {}, 1, 0), kStatusTimeout);  // wait-any over nothing
}

// Lower bounds are the rule under test: a wait may not end early. Upper bounds are loose, since a
// busy host can delay the return.
FRESH_PROCESS_TEST(Waits, TimeoutsEndWaitsNoEarlierThanAsked) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t never = CreateEvent(ctx, false, false);

    int64_t start = HostMilliseconds();
    EXPECT_EQ(PollHandle(ctx, never), kStatusTimeout);  // absolute 0: one poll, no sleep
    EXPECT_LT(HostMilliseconds() - start, 200);

    start = HostMilliseconds();
    // Timeouts count 100-ns units, so -100 * 10000 is 100 ms from now.
    EXPECT_EQ(CallImport(ctx, kKeWaitForSingleObject, {HandleToObject(never), 0, 0, 0, StoreTimeout(-100 * 10000)}),
              kStatusTimeout);
    int64_t waited = HostMilliseconds() - start;
    EXPECT_GE(waited, 100);
    EXPECT_LT(waited, 1000);

    // The thread's own pseudo-handle never completes but by timeout.
    EXPECT_EQ(CallImport(ctx, kNtWaitForSingleObject, {0xFFFFFFFE, 0, StoreTimeout(-10 * 10000)}), kStatusTimeout);

    start = HostMilliseconds();
    EXPECT_EQ(CallImport(ctx, kKeDelayExecutionThread, {0, 0, StoreTimeout(-30 * 10000)}), 0u);
    EXPECT_GE(HostMilliseconds() - start, 30);

    start = HostMilliseconds();
    EXPECT_EQ(CallImport(ctx, kKeDelayExecutionThread, {0, 0, 0}), 0u);  // null interval: only yields
    EXPECT_EQ(CallImport(ctx, kNtYieldExecution), 0u);
    EXPECT_LT(HostMilliseconds() - start, 200);

    start = HostMilliseconds();
    // The argument is a plain count of microseconds, not a pointer to a 64-bit interval as in the
    // delay calls above.
    EXPECT_EQ(CallImport(ctx, 151, {5000}), 0u);  // KeStallExecutionProcessor, 5 ms
    EXPECT_GE(HostMilliseconds() - start, 4);
}
}  // namespace TW_TEST_FILE_ID

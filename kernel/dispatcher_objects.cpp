/*
 * Implements events and mutants as records in guest memory, along with the signal rules shared by
 * all waitable objects. Creation builds a header and wraps the object's address in a handle; the
 * Nt functions translate the handle back, while KeSetEvent takes the address itself. A wait tests
 * an object with IsObjectSignaled and takes it with ConsumeObjectSignal, or does both through
 * TryAcquireObject. Code that makes an object signalled must then call SignalStateChanged so that
 * sleepers look again.
 */
#include "kernel/dispatcher_objects.h"

#include "kernel/handles.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "kernel/thread_functions.h"
#include "runtime/guest_memory.h"

namespace {
int32_t SignalState(uint32_t object) { return static_cast<int32_t>(ReadGuestU32(object + kHeaderSignalState)); }
void SetSignalState(uint32_t object, int32_t state) { WriteGuestU32(object + kHeaderSignalState, static_cast<uint32_t>(state)); }

uint32_t CallerKthread() {
    GuestContext* ctx = CurrentGuestContext();
    return ctx ? ctx->kthread : 0;
}

uint32_t NtCreateEvent(GuestContext* ctx) {
    uint8_t type = KernelArg(ctx, 3) == 0 ? kObjectNotificationEvent : kObjectSynchronizationEvent;
    // Only the low byte of the argument counts as the flag; the upper bits are masked off.
    int32_t state = (KernelArg(ctx, 4) & 0xFF) != 0 ? 1 : 0;
    uint32_t event = CreateDispatcherObject(type, 16, state);
    WriteGuestU32(KernelArg(ctx, 1), CreateHandle(HandleRecord{kHandleDispatcher, event, {}, {}}));
    return 0;
}

uint32_t NtSetEvent(GuestContext* ctx) {
    uint32_t event = HandleToObject(KernelArg(ctx, 1));
    if (event == 0) return kStatusInvalidHandle;
    int32_t previous = SignalEventObject(event);
    if (uint32_t previous_out = KernelArg(ctx, 2)) WriteGuestU32(previous_out, static_cast<uint32_t>(previous));
    return 0;
}

uint32_t KeSetEvent(GuestContext* ctx) { return static_cast<uint32_t>(SignalEventObject(KernelArg(ctx, 1))); }

uint32_t NtCreateMutant(GuestContext* ctx) {
    bool owned = (KernelArg(ctx, 3) & 0xFF) != 0;
    // A mutant's state is 1 when free and 0 when held once, so one created as owned starts at 0
    // with its owner filled in.
    uint32_t mutant = CreateDispatcherObject(kObjectMutant, 32, owned ? 0 : 1);
    if (owned) WriteGuestU32(mutant + kMutantOwner, CallerKthread());
    WriteGuestU32(KernelArg(ctx, 1), CreateHandle(HandleRecord{kHandleDispatcher, mutant, {}, {}}));
    return 0;
}

uint32_t NtReleaseMutant(GuestContext* ctx) {
    uint32_t mutant = HandleToObject(KernelArg(ctx, 1));
    if (mutant == 0) return kStatusInvalidHandle;
    if (ReadGuestU32(mutant + kMutantOwner) != CallerKthread()) return kStatusMutantNotOwned;
    int32_t old = SignalState(mutant);
    if (uint32_t previous_out = KernelArg(ctx, 2)) WriteGuestU32(previous_out, static_cast<uint32_t>(old));
    // Undoes one acquisition. A mutant taken twice stands at -1; the first release brings it to 0
    // and keeps the owner, the second brings it to 1 and clears the owner. The sum is done
    // unsigned because signed overflow is undefined.
    SetSignalState(mutant, static_cast<int32_t>(static_cast<uint32_t>(old) + 1));
    if (old >= 0 && old < 0x7FFFFFFF) WriteGuestU32(mutant + kMutantOwner, 0);
    SignalStateChanged();
    return 0;
}

uint32_t ObReferenceObjectByHandle(GuestContext* ctx) {
    uint32_t object = HandleToObject(KernelArg(ctx, 1));
    // The output is written on failure too, as 0. No reference is counted, which is why
    // ObfDereferenceObject has nothing to undo.
    if (uint32_t object_out = KernelArg(ctx, 3)) WriteGuestU32(object_out, object);
    return object != 0 ? 0 : kStatusInvalidHandle;
}

uint32_t ObfDereferenceObject(GuestContext*) { return 0; }

uint32_t NtClose(GuestContext* ctx) { return CloseGuestHandle(KernelArg(ctx, 1)) ? 0 : kStatusInvalidHandle; }
}  // namespace

void InitDispatcherHeader(uint32_t object, uint8_t type, uint8_t size_in_words, int32_t signal_state) {
    WriteGuestU8(object + kHeaderType, type);
    WriteGuestU8(object + kHeaderSize, size_in_words);
    SetSignalState(object, signal_state);
    // Both links of the list head point at the head itself, which is how an empty circular list
    // looks; zeros would not be a valid empty list.
    WriteGuestU32(object + 0x08, object + 8);
    WriteGuestU32(object + 0x0C, object + 8);
}

uint32_t CreateDispatcherObject(uint8_t type, uint32_t size_bytes, int32_t signal_state) {
    uint32_t object = AllocKernelArea(size_bytes);
    InitDispatcherHeader(object, type, static_cast<uint8_t>(size_bytes / 4), signal_state);
    return object;
}

bool IsObjectSignaled(uint32_t object) {
    int32_t state = SignalState(object);
    // The owner may take its mutant again even though the state is 0 or lower; other threads must
    // wait for 1.
    if (ReadGuestU8(object + kHeaderType) == kObjectMutant)
        return state >= 1 || ReadGuestU32(object + kMutantOwner) == CallerKthread();
    return state >= 1;
}

// Expects an object that IsObjectSignaled has just accepted. Types under default, such as
// notification events and threads, stay signalled for every waiter.
void ConsumeObjectSignal(uint32_t object) {
    switch (ReadGuestU8(object + kHeaderType)) {
        case kObjectSynchronizationEvent:
        case kObjectSynchronizationTimer:
            SetSignalState(object, 0);
            break;
        case kObjectMutant:
            // Goes below 0 when the owner acquires again, which counts the releases still owed.
            SetSignalState(object, static_cast<int32_t>(static_cast<uint32_t>(SignalState(object)) - 1));
            WriteGuestU32(object + kMutantOwner, CallerKthread());
            break;
        case kObjectSemaphore:
            SetSignalState(object, SignalState(object) - 1);
            break;
        default:
            break;
    }
}

// Test and take are two steps; the run lock is what stops another thread from taking the object
// between them.
bool TryAcquireObject(uint32_t object) {
    if (!IsObjectSignaled(object)) return false;
    ConsumeObjectSignal(object);
    return true;
}

int32_t SignalEventObject(uint32_t object) {
    int32_t previous = SignalState(object);
    // Setting an event that is already set leaves it at 1, so repeated sets do not add up.
    SetSignalState(object, 1);
    SignalStateChanged();
    return previous;
}

void RegisterDispatcherObjectExports() {
    RegisterKernelFunction(145, KeSetEvent);
    RegisterKernelFunction(187, NtClose);
    RegisterKernelFunction(189, NtCreateEvent);
    RegisterKernelFunction(192, NtCreateMutant);
    RegisterKernelFunction(221, NtReleaseMutant);
    RegisterKernelFunction(225, NtSetEvent);
    RegisterKernelFunction(246, ObReferenceObjectByHandle);
    RegisterKernelFunction(250, ObfDereferenceObject);
}

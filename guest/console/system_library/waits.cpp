// Events, mutants, waits, sleeps and the result of an overlapped transfer (guest
// 0x17d167-0x17d3a2, 0x17db6b-0x17dbd0 and 0x1805a1-0x1805f8). Milliseconds become the
// kernel's negative (relative) 100-ns intervals in the routine's frame; 0xFFFFFFFF means
// no limit. An alertable wait that the kernel ends as alerted (0x101) waits again for the
// full time.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotCreateEvent = 8, kSlotInitAnsi = 10, kSlotCreateMutant = 12, kSlotWaitSingle = 14,
                   kSlotWaitMultiple = 15, kSlotDelay = 16;
constexpr uint32_t kNamedObjectRoot = 0xFFFFFFFC, kOpenIfExists = 0x80;
constexpr uint32_t kStatusAlerted = 0x101, kStatusUserRoutine = 0xC0, kStatusTimeout = 0x102,
                   kStatusPending = 0x103, kStatusObjectExisted = 0x40000000, kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kAlreadyExists = 183, kIoIncomplete = 996;
constexpr uint32_t kMaximumWaitObjects = 64;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kUserMode = 1;


}  // namespace
}  // namespace guest

// stdcall (attributes record, counted-string record, name) -> the attributes record,
// naming the object in the directory of named objects.
GUEST_FUNCTION(0x1805a1, sys_init_object_attributes) {
    const uint32_t attributes = Arg(ctx, 0), name = Arg(ctx, 1);
    Kernel(ctx, 0x1805b0, kSlotInitAnsi, name, Arg(ctx, 2));
    Write32(attributes, kNamedObjectRoot);
    Write32(attributes + 4, name);
    Write32(attributes + 8, kOpenIfExists);
    ctx->eax = attributes;
    return Ret(ctx, 12);
}

// stdcall (interval record, milliseconds) -> the record holding -(ms x 10,000), or 0
// for no limit.
GUEST_FUNCTION(0x1805c9, sys_timeout_to_interval) {
    const uint32_t record = Arg(ctx, 0), milliseconds = Arg(ctx, 1);
    if (milliseconds == kInfinite) {
        ctx->eax = 0;
    } else {
        Write64(record, 0 - uint64_t{milliseconds} * 10000);
        ctx->eax = record;
    }
    return Ret(ctx, 8);
}

namespace guest {
namespace {

// Creation of an event or a mutant. The frame holds the attributes record and the
// counted string; the kernel writes the handle over the name argument's own word.
// Last error 183 when the name existed (that object is opened), else 0.
template <class MakeCall>
void CreateNamedObject(GuestContext* ctx, uint32_t entry, uint32_t name_index, MakeCall make) {
    const uint32_t name_word = ctx->esp + 4 + 4 * name_index, name = Read32(name_word);
    ctx->esp -= 20;
    const uint32_t frame = ctx->esp;
    uint32_t attributes = 0;
    if (name != 0) {
        CallStdcall(ctx, entry + 0x19, sys_init_object_attributes, frame, frame + 12, name);
        attributes = ctx->eax;
    }
    uint32_t status = make(name_word, attributes);
    if (Failed(status)) {
        CallStdcall(ctx, entry + 0x3d, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        CallStdcall(ctx, entry + 0x4e, last_error_set, status == kStatusObjectExisted ? kAlreadyExists : 0u);
        ctx->eax = Read32(name_word);
    }
    ctx->esp += 20;
}

// The wait loop of both waits: eax = the wait status, or 0xFFFFFFFF with the last error.
template <class Wait>
void WaitLoop(GuestContext* ctx, uint32_t error_ret, uint32_t alertable, Wait wait) {
    for (;;) {
        uint32_t status = wait();
        if (Failed(status)) {
            CallStdcall(ctx, error_ret, last_error_from_status, status);
            ctx->eax = 0xFFFFFFFFu;
            return;
        }
        if (alertable == 0 || status != kStatusAlerted) {
            ctx->eax = status;
            return;
        }
        YieldCheck(ctx);
    }
}

}  // namespace
}  // namespace guest

// stdcall (attributes (ignored), manual reset, initial state, name or 0) -> handle or 0.
GUEST_FUNCTION(0x17d167, sys_create_event) {
    const uint32_t event_type = Arg(ctx, 1) == 0 ? 1u : 0u, initial = Arg(ctx, 2);
    CreateNamedObject(ctx, 0x17d167, 3, [&](uint32_t handle_word, uint32_t attributes) {
        return Kernel(ctx, 0x17d19a, kSlotCreateEvent, handle_word, attributes, event_type, initial);
    });
    return Ret(ctx, 16);
}

// stdcall (attributes (ignored), initial owner, name or 0) -> mutant handle or 0.
GUEST_FUNCTION(0x17d1e8, sys_create_named_kobject) {
    const uint32_t owner = Arg(ctx, 1);
    CreateNamedObject(ctx, 0x17d1e8, 2, [&](uint32_t handle_word, uint32_t attributes) {
        return Kernel(ctx, 0x17d218, kSlotCreateMutant, handle_word, attributes, owner);
    });
    return Ret(ctx, 12);
}

// stdcall (handle, milliseconds, alertable) -> the kernel's wait status, or 0xFFFFFFFF.
GUEST_FUNCTION(0x17d260, sys_wait_for_object_alertable) {
    const uint32_t handle = Arg(ctx, 0), milliseconds = Arg(ctx, 1), alertable = Arg(ctx, 2);
    ctx->esp -= 8;
    const uint32_t record = ctx->esp;
    CallStdcall(ctx, 0x17d272, sys_timeout_to_interval, record, milliseconds);
    const uint32_t interval = ctx->eax;
    WaitLoop(ctx, 0x17d295, alertable,
             [&] { return Kernel(ctx, 0x17d284, kSlotWaitSingle, handle, kUserMode, alertable, interval); });
    ctx->esp += 8;
    return Ret(ctx, 12);
}

// stdcall (count, handles, wait all, milliseconds, alertable) -> the kernel's wait status
// (0 + index, 0x80 + index, 0x101, 0xC0, 0x102) or 0xFFFFFFFF. At most 64 handles; they
// are copied into the frame first.
GUEST_FUNCTION(0x17d2a4, sys_wait_for_objects_alertable) {
    const uint32_t count = Arg(ctx, 0), handles = Arg(ctx, 1), wait_all = Arg(ctx, 2), milliseconds = Arg(ctx, 3),
                   alertable = Arg(ctx, 4);
    if (count > kMaximumWaitObjects) {
        CallStdcall(ctx, 0x17d31b, last_error_from_status, kStatusInvalidParameter);
        ctx->eax = 0xFFFFFFFFu;
        return Ret(ctx, 20);
    }
    ctx->esp -= 8 + 4 * kMaximumWaitObjects;
    const uint32_t record = ctx->esp, array = ctx->esp + 8;
    for (uint32_t i = 0; i < count; ++i) Write32(array + 4 * i, Read32(handles + 4 * i));
    CallStdcall(ctx, 0x17d2d3, sys_timeout_to_interval, record, milliseconds);
    const uint32_t interval = ctx->eax, wait_type = wait_all == 0 ? 1u : 0u;
    const uint32_t passed_count = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(count)));
    WaitLoop(ctx, 0x17d30c, alertable, [&] {
        return Kernel(ctx, 0x17d2f2, kSlotWaitMultiple, passed_count, array, wait_type, kUserMode, alertable,
                      interval);
    });
    ctx->esp += 8 + 4 * kMaximumWaitObjects;
    return Ret(ctx, 20);
}

// stdcall (milliseconds, alertable) -> 0xC0 when a user routine ended the sleep, else 0.
// An infinite sleep passes the most negative interval rather than none.
GUEST_FUNCTION(0x17d324, sys_sleep_ex) {
    const uint32_t milliseconds = Arg(ctx, 0), alertable = Arg(ctx, 1);
    ctx->esp -= 8;
    const uint32_t record = ctx->esp;
    CallStdcall(ctx, 0x17d334, sys_timeout_to_interval, record, milliseconds);
    uint32_t interval = ctx->eax;
    if (interval == 0) {
        Write64(record, 0x8000000000000000ull);
        interval = record;
    }
    uint32_t status;
    for (;;) {
        status = Kernel(ctx, 0x17d357, kSlotDelay, kUserMode, alertable, interval);
        if (alertable == 0 || status != kStatusAlerted) break;
        YieldCheck(ctx);
    }
    ctx->eax = status == kStatusUserRoutine ? kStatusUserRoutine : 0;
    ctx->esp += 8;
    return Ret(ctx, 8);
}

// stdcall (handle, milliseconds) -> as the alertable wait, not alertable.
GUEST_FUNCTION(0x17d376, sys_wait_for_object) {
    CallStdcall(ctx, 0x17d383, sys_wait_for_object_alertable, Arg(ctx, 0), Arg(ctx, 1), 0u);
    return Ret(ctx, 8);
}

// stdcall (count, handles, wait all, milliseconds) -> as the alertable wait, not alertable.
GUEST_FUNCTION(0x17d388, sys_wait_for_objects) {
    CallStdcall(ctx, 0x17d39d, sys_wait_for_objects_alertable, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
                0u);
    return Ret(ctx, 16);
}

// stdcall (file handle, overlapped record, bytes-transferred address, wait) -> 1, or 0
// with the last error. A pending transfer is waited on (its event, else the file) only
// when asked; the bytes address is written without a test, as every caller passes one.
GUEST_FUNCTION(0x17db6b, sys_get_overlapped_result) {
    const uint32_t file = Arg(ctx, 0), overlapped = Arg(ctx, 1), bytes = Arg(ctx, 2), wait = Arg(ctx, 3);
    if (Read32(overlapped) == kStatusPending) {
        if (wait == 0) {
            CallStdcall(ctx, 0x17dbc5, last_error_set, kIoIncomplete);
            ctx->eax = 0;
            return Ret(ctx, 16);
        }
        const uint32_t event = Read32(overlapped + 16);
        CallStdcall(ctx, 0x17db8d, sys_wait_for_object, event != 0 ? event : file, kInfinite);
        if (ctx->eax == kStatusTimeout) {
            CallStdcall(ctx, 0x17dbc5, last_error_set, kIoIncomplete);
            ctx->eax = 0;
            return Ret(ctx, 16);
        }
        if (ctx->eax != 0) {
            ctx->eax = 0;
            return Ret(ctx, 16);
        }
    }
    Write32(bytes, Read32(overlapped + 4));
    const uint32_t status = Read32(overlapped);
    if (Failed(status)) {
        CallStdcall(ctx, 0x17dbb4, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
    }
    return Ret(ctx, 16);
}

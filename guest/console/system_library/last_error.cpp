// The thread's last error and the library's wrappers whose whole body is one kernel
// call (guest 0x17d0ae-0x17f0b6). A wrapper passes the kernel the addresses of its own
// argument words where the kernel has results to give back (a base address, a size, a
// previous suspend count), so the kernel writes over the caller's arguments; a negative
// status becomes the calling thread's last error through the kernel's conversion.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kTlsIndex = 0x47c9b0;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D, kStatusNothingToYield = 0x40000024;
constexpr uint32_t kReleaseWhole = 0x8000;
constexpr uint32_t kNotEnoughMemory = 8;

// The guest address of the routine's stack argument i (while esp is as at entry).
uint32_t ArgWord(const GuestContext* ctx, uint32_t i) { return ctx->esp + 4 + 4 * i; }

// The boolean end of most wrappers: 1, or 0 with the status as the last error.
void BooleanResult(GuestContext* ctx, uint32_t ret, uint32_t status);

}  // namespace
}  // namespace guest

// stdcall (code): the code becomes the last error of the calling thread's block. eax =
// the block; edx is kept (last_error_from_status relies on it).
// tree-check keeps edx: it writes only eax and ecx, and last_error_from_status returns the code it kept in edx
GUEST_FUNCTION(0x17db26, last_error_set) {
    uint32_t tls = Read32(Fs(ctx, 4));
    ctx->eax = Read32(tls + 4 * Read32(kTlsIndex));
    ctx->ecx = Arg(ctx, 0);
    Write32(ctx->eax + 4, ctx->ecx);
    return Ret(ctx, 4);
}

// stdcall (status) -> the kernel's error code for it, stored as the last error too.
// The sign of the status is not tested: callers pass failures only.
GUEST_FUNCTION(0x17db54, last_error_from_status) {
    ctx->edx = Kernel(ctx, 0x17db5e, 1, Arg(ctx, 0));
    CallStdcall(ctx, 0x17db65, last_error_set, ctx->edx);
    ctx->eax = ctx->edx;
    return Ret(ctx, 4);
}

namespace guest {
namespace {
void BooleanResult(GuestContext* ctx, uint32_t ret, uint32_t status) {
    if (Failed(status)) {
        CallStdcall(ctx, ret, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
    }
}
}  // namespace
}  // namespace guest

// stdcall (address, size, allocation type, protection) -> the base the kernel chose, or 0.
GUEST_FUNCTION(0x17d0ae, sys_call_kslot4) {
    const uint32_t base_word = ArgWord(ctx, 0), size_word = ArgWord(ctx, 1);
    uint32_t status = Kernel(ctx, 0x17d0c7, 4, base_word, 0u, size_word, Arg(ctx, 2), Arg(ctx, 3));
    if (Failed(status)) {
        CallStdcall(ctx, 0x17d0d0, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = Read32(base_word);
    }
    return Ret(ctx, 16);
}

// stdcall (address, size, free type) -> 1 or 0. Releasing a whole region with a size is
// refused without asking the kernel.
GUEST_FUNCTION(0x17d0dc, sys_call_kslot5) {
    const uint32_t base_word = ArgWord(ctx, 0), size_word = ArgWord(ctx, 1), type = Arg(ctx, 2);
    uint32_t status = (type & kReleaseWhole) != 0 && Arg(ctx, 1) != 0
                          ? kStatusInvalidParameter
                          : Kernel(ctx, 0x17d0fd, 5, base_word, size_word, type);
    BooleanResult(ctx, 0x17d10a, status);
    return Ret(ctx, 12);
}

// stdcall (event handle) -> 1 or 0: sets the event.
GUEST_FUNCTION(0x17d1c8, sys_call_kslot11) {
    BooleanResult(ctx, 0x17d1da, Kernel(ctx, 0x17d1d2, 11, Arg(ctx, 0), 0u));
    return Ret(ctx, 4);
}

// stdcall (mutant handle) -> 1 or 0: releases the mutant.
GUEST_FUNCTION(0x17d240, sys_call_kslot13) {
    BooleanResult(ctx, 0x17d252, Kernel(ctx, 0x17d24a, 13, Arg(ctx, 0), 0u));
    return Ret(ctx, 4);
}

// stdcall (file handle) -> 1 or 0, with an I/O status block in the frame.
GUEST_FUNCTION(0x17df77, sys_flush_file) {
    const uint32_t handle = Arg(ctx, 0);
    ctx->esp -= 8;
    uint32_t status = Kernel(ctx, 0x17df87, 31, handle, ctx->esp);
    BooleanResult(ctx, 0x17df90, status);
    ctx->esp += 8;
    return Ret(ctx, 4);
}

// stdcall (size, physical address, alignment, protection) -> the physical allocation or
// 0 with last error 8. Physical address 0xFFFFFFFF: anywhere, aligned as asked; any other
// pins the allocation to [address, address + size - 1] and drops the alignment.
GUEST_FUNCTION(0x17e4a3, sys_call_kslot38) {
    const uint32_t size = Arg(ctx, 0), physical = Arg(ctx, 1), alignment = Arg(ctx, 2), protection = Arg(ctx, 3);
    const bool anywhere = physical == 0xFFFFFFFFu;
    const uint32_t lowest = anywhere ? 0 : physical, highest = anywhere ? 0xFFFFFFFFu : physical + size - 1;
    Kernel(ctx, 0x17e4cf, 38, size, lowest, highest, anywhere ? alignment : 0u, protection);
    if (ctx->eax == 0) {
        CallStdcall(ctx, 0x17e4db, last_error_set, kNotEnoughMemory);
        ctx->eax = 0;
    }
    return Ret(ctx, 16);
}

// jmp [slot 41]: the kernel frees the physical allocation with the caller's own stack.
GUEST_FUNCTION(0x17e4e6, sys_forward_kslot41) { return TailCall(ctx, Read32(0x2293C0 + 4 * 41)); }

// stdcall (thread handle) -> the previous suspend count, or 0xFFFFFFFF.
GUEST_FUNCTION(0x17eec1, sys_call_kslot69) {
    const uint32_t handle_word = ArgWord(ctx, 0);
    uint32_t status = Kernel(ctx, 0x17eed0, 69, Arg(ctx, 0), handle_word);
    if (Failed(status)) {
        CallStdcall(ctx, 0x17eed9, last_error_from_status, status);
        ctx->eax = 0xFFFFFFFFu;
    } else {
        ctx->eax = Read32(handle_word);
    }
    return Ret(ctx, 4);
}

// () -> 0 when no other thread was ready to run, else 1 (failures too).
GUEST_FUNCTION(0x17ef3d, sys_switch_to_thread) {
    uint32_t status = Kernel(ctx, 0x17ef43, 71);
    ctx->eax = status == kStatusNothingToYield ? 0 : 1;
    return Ret(ctx);
}

// () -> the current thread's id (KTHREAD +300).
GUEST_FUNCTION(0x17f0a9, sys_current_thread_id) {
    ctx->eax = Read32(Read32(Fs(ctx, 0x28)) + 300);
    return Ret(ctx);
}

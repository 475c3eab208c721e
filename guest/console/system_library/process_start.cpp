// Process start-up: the XBE entry routine that sizes the TLS area and creates the main
// thread, the main thread's start routine, the walks over the initialiser tables, and
// the exit that hands a launch record to the system (guest 0x1804d8-0x1805f8,
// 0x18309d-0x183102, 0x183718-0x1837a0).
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17f055, sys_call_kslot73);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);
GUEST_EXTERN(0x178df0, guest_main);
GUEST_EXTERN(0x183102, sys_process_init);
GUEST_EXTERN(0x18309d, sys_exit_to_launcher);
GUEST_EXTERN(0x183770, sys_run_early_initializers);
GUEST_EXTERN(0x183718, sys_run_runtime_initializers);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotReturnToFirmware = 59;
constexpr uint32_t kTlsTemplateStart = 0x2634d4, kTlsTemplateEnd = 0x2634d8, kTlsIndexPointer = 0x2634dc,
                   kTlsZeroFill = 0x2634e4;
constexpr uint32_t kTlsSize = 0x4938b8, kTlsIndex = 0x47c9b0;
constexpr uint32_t kCertificateField = 0x10118, kNoLauncherTitle = 0xFFFE0000, kEndProcess = 4;
constexpr uint32_t kLaunchRecordBytes = 3072;
constexpr uint32_t kThreadStartup = 0x1804d8;
constexpr uint32_t kEarlyTable = 0x2957c0, kEarlyTableEnd = 0x2957cc, kRuntimeTableA = 0x296158,
                   kRuntimeTableAEnd = 0x29616c, kRuntimeTableB = 0x2957d0, kRuntimeTableBEnd = 0x296154,
                   kStartupHook = 0x2c2084;

// Calls every entry of [first, end) but 0 and 0xFFFFFFFF, with no arguments.
void RunInitializers(GuestContext* ctx, uint32_t first, uint32_t end, uint32_t ret) {
    for (uint32_t entry = first; entry < end; entry += 4) {
        const uint32_t routine = Read32(entry);
        if (routine != 0 && routine != 0xFFFFFFFF) Call(ctx, ret, routine);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// The XBE entry point: pops only its return address; eax = the handle close's result.
GUEST_FUNCTION(0x180547, sys_process_start) {
    const uint32_t size =
        ((Read32(kTlsZeroFill) + Read32(kTlsTemplateEnd) - Read32(kTlsTemplateStart) + 15) & ~15u) + 4;
    Write32(kTlsSize, size);
    Write32(Read32(kTlsIndexPointer), static_cast<uint32_t>(S32(size) / -4));
    CallStdcall(ctx, 0x18057e, sys_call_kslot73, 0u, 0u, kThreadStartup, 0u, 0u, 0u);
    const uint32_t handle = ctx->eax;
    if (handle == 0) CallStdcall(ctx, 0x18058d, sys_exit_to_launcher, 1u, 1u, 0u);
    CallStdcall(ctx, 0x180594, kernel_bool_call, handle);
    return Ret(ctx);
}

// stdcall (parameter, not read) -> 0: the main thread's start routine.
GUEST_FUNCTION(0x1804d8, guest_thread_startup) {
    Call(ctx, 0x1804dd, sys_process_init);
    // A notification record that the system may hang off the processor block learns
    // where the thread's last error lives.
    const uint32_t record = Read32(Read32(Fs(ctx, 0x20)) + 0x250);
    if (record != 0) {
        const uint32_t target = Read32(record + 0x24);
        if (target != 0) {
            const uint32_t block = Read32(Read32(Fs(ctx, 4)) + 4 * Read32(kTlsIndex));
            Write8(target, 1);
            Write32(target + 4, block - Read32(Read32(Fs(ctx, 0x28)) + 0x28) + 4);
        }
    }
    Call(ctx, 0x180519, sys_run_early_initializers);
    Call(ctx, 0x18051e, sys_run_runtime_initializers);
    CallCdecl(ctx, 0x180526, guest_main, 0u, 0u, 0u);
    CallStdcall(ctx, 0x180535, sys_exit_to_launcher, 1u, 1u, 0u);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (launch kind, reason, detail): returns only when the hand-over failed, with
// the launch routine's error code.
GUEST_FUNCTION(0x18309d, sys_exit_to_launcher) {
    if (Read32(Read32(kCertificateField) + 8) == kNoLauncherTitle) {
        CallStdcall(ctx, 0x1830b6, KernelSlot(kSlotReturnToFirmware), kEndProcess);
        Unreachable(ctx, 0x1830b6);
    }
    const uint32_t kind = Arg(ctx, 0), reason = Arg(ctx, 1), detail = Arg(ctx, 2);
    ctx->esp -= kLaunchRecordBytes;
    const uint32_t record = ctx->esp;
    for (uint32_t i = 0; i < kLaunchRecordBytes; i += 4) Write32(record + i, 0);
    Write32(record, kind);
    Write32(record + 8, reason);
    Write32(record + 12, detail);
    CallStdcall(ctx, 0x1830f7, sys_open_drive_path, 0u, record);
    ctx->esp += kLaunchRecordBytes;
    return Ret(ctx, 12);
}

// The runtime's start-up hook when set, then runtime tables A and B.
GUEST_FUNCTION(0x183718, sys_run_runtime_initializers) {
    const uint32_t hook = Read32(kStartupHook);
    if (hook != 0) Call(ctx, 0x183729, hook);
    RunInitializers(ctx, kRuntimeTableA, kRuntimeTableAEnd, 0x183749);
    RunInitializers(ctx, kRuntimeTableB, kRuntimeTableBEnd, 0x183765);
    return Ret(ctx);
}

GUEST_FUNCTION(0x183770, sys_run_early_initializers) {
    RunInitializers(ctx, kEarlyTable, kEarlyTableEnd, 0x183791);
    return Ret(ctx);
}

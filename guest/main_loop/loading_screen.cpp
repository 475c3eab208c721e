// The loading-screen file's last two routines: the error device's fatal handler, which
// main's outermost guard calls, and the sender of script event 841.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x37710, objects_shutdown_after_error);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);

namespace guest {
namespace {
constexpr uint32_t kErrorInProgress = 0x2c5138, kGuardedMain = 0x2c5140, kRunning = 0x2c5144;
constexpr uint32_t kHistory = 0x2c2f18;
constexpr uint32_t kLaunchTextFormat = 0x260638, kExecutablePathFormat = 0x260628;
constexpr uint32_t kSaveGameEvent = 792;
// Frame below the scope row: launch data, then the executable path.
constexpr uint32_t kLaunchBytes = 3072, kPathBytes = 128;
constexpr uint32_t kCatchFunclet = 0x172581, kCatchContinuation = 0x172570;
}  // namespace
}  // namespace guest

// this-call (): this = the error device. Stops the engine, shuts the object system down,
// ends the error history and relaunches with the error launch text. The catch block of
// its try (funclet 0x172581, continuation 0x172570) is the frame's scope row: the image's
// exception data for it is not known here.
GUEST_TRY_FUNCTION(0x1724d0, error_device_handle_error) {
    const uint32_t self = ctx->ecx;
    SehFrameEnterWithRow(ctx, kCatchFunclet, kCatchContinuation, kLaunchBytes + kPathBytes);
    const uint32_t launch = ctx->ebp - 0x24 - kLaunchBytes, path = launch - kPathBytes;
    if (Read32(self + 4) == 0) {
        SetTryState(ctx, 0);
        Write32(kGuardedMain, 0);
        Write32(kRunning, 0);
        Write32(kErrorInProgress, 1);
        Call(ctx, 0x172512, objects_shutdown_after_error);
        const uint32_t end = Read32(self + 12) == kSaveGameEvent ? Read32(self + 8) : 4095;
        Write16(kHistory + 2 * end, 0);
        CallCdecl(ctx, 0x172543, crt_sprintf, launch, kLaunchTextFormat);
        CallCdecl(ctx, 0x172553, crt_sprintf, path, kExecutablePathFormat);
        CallStdcall(ctx, 0x172565, sys_open_drive_path, path, launch);
        SetTryState(ctx, -1);
    }
    SehFrameLeave(ctx);
    return Ret(ctx);
}
// The catch continuation: the body's epilogue.
GUEST_ENTRY(0x172570, error_device_handle_error_172570) {
    SehFrameLeave(ctx);
    return Ret(ctx);
}
// The catch funclet: answers the continuation.
GUEST_ENTRY(0x172581, error_device_handle_error_172581) {
    ctx->eax = kCatchContinuation;
    return Ret(ctx);
}

// this-call (parameter), ret 4: the object's script event of name 841 with a one-word
// parameter block (the argument's own stack slot).
GUEST_FUNCTION(0x1724a0, script_event_841_send) {
    const uint32_t self = ctx->ecx, parameters = ctx->esp + 4;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CallThiscall(ctx, 0x1724b2, object_find_function_checked, self, 841u, 0u);
    CallThiscall(ctx, 0x1724c3, VirtualTarget(ctx->esi, 4), ctx->esi, ctx->eax, parameters, 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

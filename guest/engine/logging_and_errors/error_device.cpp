// The error device's serialise routine: the game's fatal-error routine. The first error
// is logged with the free memory and the last system error, goes into the error
// history and to the device's error handler; every error then relaunches the game with
// the error launch text, or, in guarded-main mode, throws to main's outermost guard.
// The host override of this address logs the message and hands over to it.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x37710, objects_shutdown_after_error);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x13830, wcs_copy_limited);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x4a810, request_exit);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kErrorInProgress = 0x2c5138, kGuardedMain = 0x2c5140;
constexpr uint32_t kHistory = 0x2c2f18, kHistoryChars = 4096;
constexpr uint32_t kErrorEvent = 761;
constexpr uint32_t kFreeMemoryFormat = 0x260ff0, kFirstErrorFormat = 0x260fc8, kLastErrorFormat = 0x260fa4,
                   kNestedErrorFormat = 0x260f60, kHistorySeparator = 0x260f98, kGuardedSeparator = 0x260f88,
                   kGuardedKey = 0x260f90, kLocalSection = 0x229908, kLaunchTextFormat = 0x260638,
                   kExecutablePathFormat = 0x260628;
constexpr uint32_t kThrowInfoInteger = 0x294730;
// Device fields.
constexpr uint32_t kLogOnly = 4, kHistoryLength = 8, kFirstEvent = 12;
// Frame: memory-status record, the thrown integer, launch data, executable path.
constexpr uint32_t kFrameStatus = 0, kFrameThrown = 32, kFrameLaunch = 36, kFramePath = 36 + 3072,
                   kFrameBytes = 36 + 3072 + 128;
}  // namespace
}  // namespace guest

// this-call (message, event name index), ret 8.
GUEST_REPLACED(0x173a90, error_device_fatal) {
    const uint32_t self = ctx->ecx, message = Arg(ctx, 0), event = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    Write32(frame + kFrameStatus, 32);
    CallStdcall(ctx, 0x173ab6, sys_memory_status, frame + kFrameStatus);
    CallCdecl(ctx, 0x173acc, output_device_logf, Read32(kLogDevice), kFreeMemoryFormat,
              Read32(frame + kFrameStatus + 12) >> 10);
    const bool log_only = Read32(self + kLogOnly) != 0;
    if (Read32(kErrorInProgress) == 0) {
        Write32(kErrorInProgress, 1);
        Write32(self + kFirstEvent, event);
        CallCdecl(ctx, 0x173af4, output_device_logf_event, Read32(kLogDevice), kErrorEvent, kFirstErrorFormat,
                  message);
        Call(ctx, 0x173afb, last_error_get);
        CallCdecl(ctx, 0x173b0e, output_device_logf_event, Read32(kLogDevice), kErrorEvent, kLastErrorFormat,
                  ctx->eax);
        if (!log_only) {
            Call(ctx, 0x173b1e, objects_shutdown_after_error);
            CallCdecl(ctx, 0x173b32, wcs_copy_n_terminated, kHistory, message, kHistoryChars);
            CallCdecl(ctx, 0x173b46, wcs_copy_limited, kHistory, kHistorySeparator, kHistoryChars);
            CallCdecl(ctx, 0x173b51, wcs_length, kHistory);
            Write32(self + kHistoryLength, ctx->eax);
            if (Read32(kGuardedMain) == 0) {
                ctx->ecx = self;
                Call(ctx, 0x173b6a, VirtualTarget(self, 1));
            } else {
                CallCdecl(ctx, 0x173b83, localize_in_section_a, kGuardedKey, kLocalSection, 0u);
                CallCdecl(ctx, 0x173b93, wcs_copy_limited, kHistory, ctx->eax, kHistoryChars);
                CallCdecl(ctx, 0x173ba3, wcs_copy_limited, kHistory, kGuardedSeparator, kHistoryChars);
            }
        }
    } else {
        CallCdecl(ctx, 0x173bc0, output_device_logf_event, Read32(kLogDevice), kErrorEvent, kNestedErrorFormat,
                  message);
    }
    if (!log_only) {
        if (Read32(kGuardedMain) != 0) {
            Write32(frame + kFrameThrown, 1);
            CallCdecl(ctx, 0x173be6, guest_cxx_throw, frame + kFrameThrown, kThrowInfoInteger);
            Unreachable(ctx, 0x173be6);
        }
        CallCdecl(ctx, 0x173c00, crt_sprintf, frame + kFrameLaunch, kLaunchTextFormat);
        CallCdecl(ctx, 0x173c12, crt_sprintf, frame + kFramePath, kExecutablePathFormat);
        CallStdcall(ctx, 0x173c26, sys_open_drive_path, frame + kFramePath, frame + kFrameLaunch);
        CallCdecl(ctx, 0x173c30, request_exit, 1u);
    }
    ctx->esp += kFrameBytes;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// The file-record wrapper's source file: two routines over the engine file manager's
// memory-unit devices.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/main_loop/file_routines.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x17fd83, sys_delete_named_folder);

namespace guest {
namespace {
constexpr uint32_t kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kSlotDeviceRoot = 52, kSlotReleaseDevice = 56;
constexpr uint32_t kUnitFailedFormat = 0x260978, kLogEvent = 760;
}  // namespace
}  // namespace guest

// stdcall (a, device index, c, d), ret 16 -> 1: releases a memory unit (index above 0).
GUEST_FUNCTION(0x172b80, file_manager_unit_release) {
    const uint32_t index = Arg(ctx, 1);
    if (S32(index) > 0) CallSlot(ctx, 0x172b94, Read32(kFileManagerGlobal), kSlotReleaseDevice, index);
    ctx->eax = 1;
    return Ret(ctx, 16);
}

// stdcall (a, device index, text, d), ret 16 -> 1 when the system library's operation on
// the device's root succeeded, else 0; the device is released afterwards.
GUEST_FUNCTION(0x172ba0, file_manager_unit_operation) {
    const uint32_t index = Arg(ctx, 1), text = Arg(ctx, 2);
    const uint32_t manager = Read32(kFileManagerGlobal);
    ctx->esp -= 12;
    const uint32_t root = ctx->esp;
    uint32_t result = 0;
    if (CallSlot(ctx, 0x172bc0, manager, kSlotDeviceRoot, index, root) != 0) {
        CallCdecl(ctx, 0x172bcc, wide_to_ansi_temp, root);
        CallStdcall(ctx, 0x172bd8, sys_delete_named_folder, ctx->eax, text);
        const uint32_t code = ctx->eax;
        if (code != 0)
            CallCdecl(ctx, 0x172bf8, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, kUnitFailedFormat,
                      text, index, root, code);
        result = code == 0 ? 1 : 0;
        CallSlot(ctx, 0x172c10, Read32(kFileManagerGlobal), kSlotReleaseDevice, index);
    }
    ctx->esp += 12;
    ctx->eax = result;
    return Ret(ctx, 16);
}

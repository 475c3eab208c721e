// The script frame as an output device: a message logged on a running frame gets the
// script location (object, node, code offset) in front and goes to the error device
// (event 761, or every event while the error-device switch is set) or to the log device
// as event 769.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kErrorDeviceFlag = 0x2c5150;   // frame_log_error_device_flag
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kFrameMessageFormat = 0x22f468;
constexpr uint32_t kFrameLogName = 0x22f444;
constexpr uint32_t kErrorEvent = 761;
constexpr uint32_t kLogEvent = 769;
}  // namespace
}  // namespace guest

// this-call on a frame (message, event), ret 8. Its frame handler has no address here, so
// its guard is a host guard that adds its name when an exception passes, as its funclets
// below do. Both names come from the rotating buffers and are used before any other.
GUEST_FUNCTION(0x22220, script_frame_log) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, kFrameLogName);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2223b, object_full_name, Read32(ctx->esi + 4), 0);
    ctx->edi = ctx->eax;                                           // node full name
    CallThiscall(ctx, 0x2224a, object_full_name, Read32(ctx->esi + 8), 0);
    ctx->edx = Read32(ctx->esi + 12) - Read32(Read32(ctx->esi + 4) + 72);   // code offset
    const uint32_t message = Stack(ctx, 0xC + kHostGuardBytes), event = Stack(ctx, 0x10 + kHostGuardBytes);
    if (event == kErrorEvent || Read32(kErrorDeviceFlag) != 0) {
        CallCdecl(ctx, 0x22291, output_device_logf, Read32(kErrorDevice), kFrameMessageFormat, ctx->eax, ctx->edi,
                  ctx->edx, message);
    } else {
        CallCdecl(ctx, 0x222c0, output_device_logf_event, Read32(kLogDevice), kLogEvent, kFrameMessageFormat, ctx->eax,
                  ctx->edi, ctx->edx, message);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// A decode inside the logging sequence; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0x222d4, script_frame_log_222d4);
GUEST_RETHROW_FUNCLET(0x222ff, script_frame_log_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x22313, script_frame_log_unwind_funclet, kFrameLogName);

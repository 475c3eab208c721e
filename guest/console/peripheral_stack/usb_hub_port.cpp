// Port commands to an external hub: a port reset or a port disable as a class request on
// the hub's default endpoint, one at a time in a static request, guarded by a watchdog
// timer, with the outcome passed to the enumeration's reset or disable completion.
#include "guest/console/peripheral_stack/usb_timers.h"

GUEST_EXTERN(0x224347, usb_device_get_class_context);
GUEST_EXTERN(0x2246ee, usb_submit_request);
GUEST_EXTERN(0x224aed, usb_enum_port_reset_done_224aed);
GUEST_EXTERN(0x224dab, usb_enum_port_disabled);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kPortRequest = 0x47cad0, kPortContext = 0x47cb00, kPortTimer = 0x47cb08, kPortDpc = 0x47cb30,
                   kPortKind = 0x47cb4c;
// The DPC object's deferred-routine word.
constexpr uint32_t kPortDpcRoutine = kPortDpc + 12;
constexpr uint32_t kKindReset = 1, kKindDisable = 2;
constexpr uint32_t kStatusBadPort = 0x80000300;
constexpr uint32_t kResetDone = 0x226efe, kDisableDone = 0x226f2a;
}  // namespace
}  // namespace guest

// stdcall (kind), ret 4: the watchdog expires 500 ms from now. Nothing sets up its DPC,
// so it is passed only once it has a routine: an expiry then does nothing.
GUEST_FUNCTION(0x226e8f, usb_hub_port_watchdog_arm) {
    Write32(kPortKind, Arg(ctx, 0));
    const uint32_t dpc = Read32(kPortDpcRoutine) != 0 ? kPortDpc : 0;
    SetTimer(ctx, 0x226eb4, kPortTimer, RelativeMs(500), dpc);
    return Ret(ctx, 4);
}

// Completion (request, hub), ret 8: a failed reset goes back to the enumeration; a
// successful one is finished by the hub's port change.
GUEST_FUNCTION(0x226efe, usb_hub_port_reset_done) {
    const uint32_t request = Arg(ctx, 0), hub = Arg(ctx, 1), status = Read32(request + kReqStatus);
    if (IsFailure(status)) {
        CancelTimer(ctx, 0x226f12, kPortTimer);
        ctx->ecx = hub;
        CallStdcall(ctx, 0x226f24, usb_enum_port_reset_done_224aed, status, Read32(kPortContext));
    }
    return Ret(ctx, 8);
}

// Completion (request, hub), ret 8: the disable is over either way.
GUEST_FUNCTION(0x226f2a, usb_hub_port_disable_done) {
    const uint32_t request = Arg(ctx, 0), hub = Arg(ctx, 1), status = Read32(request + kReqStatus);
    CancelTimer(ctx, 0x226f36, kPortTimer);
    ctx->ecx = hub;
    CallStdcall(ctx, 0x226f48, usb_enum_port_disabled, status, Read32(kPortContext));
    return Ret(ctx, 8);
}

// stdcall (hub, u8 port, context, u8 disable), ret 16: SET_FEATURE(PORT_RESET) or
// CLEAR_FEATURE(PORT_ENABLE) on the hub's port; a port the hub lacks fails at once.
GUEST_FUNCTION(0x22711b, usb_hub_port_command) {
    const uint32_t hub = Arg(ctx, 0), port = Arg(ctx, 1) & 0xff, context = Arg(ctx, 2);
    const bool disable = (Arg(ctx, 3) & 0xff) != 0;
    const uint32_t info = Linked(ctx, 0x227128, usb_device_get_class_context, hub);
    if (info == 0 || port > Read8(info + 2)) {
        ctx->ecx = hub;
        if (disable)
            CallStdcall(ctx, 0x227146, usb_enum_port_disabled, kStatusBadPort, context);
        else
            CallStdcall(ctx, 0x227152, usb_enum_port_reset_done_224aed, kStatusBadPort, context);
        return Ret(ctx, 16);
    }
    Write32(kPortContext, context);
    const uint32_t r = kPortRequest;
    Write8(r + kReqLength, 0x30);
    Write8(r + kReqCode, 0x40);
    Write32(r + kReqCompletion, disable ? kDisableDone : kResetDone);
    Write32(r + kReqContext, hub);
    Write32(r + kReqEndpoint, 0);
    Write32(r + kReqWord20, 0);
    Write32(r + kReqToggleWord, 0);
    Write8(r + 28, 0);
    Write8(r + 29, 0);
    Write8(r + 30, 0);
    Write8(r + 40, 0x23);
    Write8(r + 41, disable ? 1 : 3);
    Write16(r + 42, disable ? 1 : 4);
    Write16(r + 44, port);
    Write16(r + 46, 0);
    CallStdcall(ctx, 0x2271b5, usb_hub_port_watchdog_arm, disable ? kKindDisable : kKindReset);
    ctx->ecx = hub;
    CallStdcall(ctx, 0x2271c1, usb_submit_request, r);
    return Ret(ctx, 16);
}

// The controller library's entry points over the peripheral stack: the presence masks of
// the device types, and opening, closing, querying and driving input devices through the
// input-device driver. The host serves these entries itself; these are the game's own.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x2237b1, usb_input_open);
GUEST_EXTERN(0x223469, usb_input_close);
GUEST_EXTERN(0x22350e, usb_input_send_output);
GUEST_EXTERN(0x2246ee, usb_submit_request);
GUEST_EXTERN(0x224366, usb_status_to_win32_error);

using namespace guest::usb;

namespace guest {
namespace {
// UsbDeviceType: present, changed, present at the last query.
constexpr uint32_t kTypePresent = 0, kTypeChanged = 4, kTypeSeen = 8;
constexpr uint32_t kDeviceTypes[] = {0x221cc0, 0x221ccc, 0x221cd8};
// UsbInputTypeInfo, 24 bytes per type index.
constexpr uint32_t kTypeInfo = 0x221e08, kInfoInputReport = 4, kInfoOutputReport = 8, kInfoDefaultParams = 12,
                   kInfoFlags = 20;
// UsbInputHandle and UsbInputDevice fields read here.
constexpr uint32_t kHandleDevice = 0, kHandlePacket = 8, kHandleReport = 20, kHandleType = 163;
constexpr uint32_t kInputDevFlags = 4, kInputDevInterface = 5, kInputDevSubtype = 11;
constexpr uint32_t kInputRemoved = 0x02;
constexpr uint32_t kErrorNotConnected = 1167, kErrorBadArgument = 87, kErrorNotSupported = 5;
constexpr uint32_t kSignalEvent = 0x224323;

uint32_t TypeInfo(uint32_t index) { return kTypeInfo + 24 * index; }
uint32_t InputReportSize(uint32_t index) { return Read8(Read32(TypeInfo(index) + kInfoInputReport)); }
uint32_t OutputReportSize(uint32_t index) { return Read8(Read32(TypeInfo(index) + kInfoOutputReport)); }

// The handle's device record, or 0 when it is gone or marked removed.
uint32_t LiveDevice(uint32_t handle) {
    const uint32_t device = Read32(handle + kHandleDevice);
    return device != 0 && (Read8(device + kInputDevFlags) & kInputRemoved) == 0 ? device : 0;
}

// A vendor control read of one capabilities report (wValue) into `buffer`, waited for at
// the caller's level; returns the request's final status. The request and its event lie
// in the caller's frame.
uint32_t ReadCapabilities(GuestContext* ctx, uint32_t request, uint32_t event, uint32_t device, uint32_t value,
                          uint32_t length, uint32_t buffer, uint32_t level) {
    for (uint32_t i = 0; i < 48; i += 4) Write32(request + i, 0);
    InitNotificationEvent(event);
    Write8(request + kReqLength, 48);
    Write8(request + kReqCode, 0x40);
    Write32(request + kReqCompletion, kSignalEvent);
    Write32(request + kReqContext, event);
    Write32(request + kReqWord20, length);
    Write32(request + kReqToggleWord, buffer);
    Write8(request + 28, 2);
    Write8(request + 29, 1);
    Write8(request + 40, 0xc1);
    Write8(request + 41, 1);
    Write16(request + 42, value);
    Write16(request + 44, Read8(device + kInputDevInterface));
    Write16(request + 46, length);
    ctx->ecx = Read32(device);
    CallStdcall(ctx, 0x222c4e, usb_submit_request, request);
    const uint32_t status = ctx->eax;
    LowerIrql(ctx, 0x222c5a, level);
    // Only a pending read is waited for: the router completes a request it does not queue
    // before it returns, so its event is already set and its status is the one returned.
    if (IsPending(status)) WaitForObject(ctx, 0x222c68, event);
    RaiseIrql(ctx, 0x222c6e);
    return IsPending(status) ? Read32(request + kReqStatus) : status;
}

uint32_t ToWin32(GuestContext* ctx, uint32_t ret, uint32_t status) {
    CallStdcall(ctx, ret, usb_status_to_win32_error, status);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// stdcall (type record, port slot bit, present), ret 12: an arrival or a removal.
GUEST_FUNCTION(0x222a96, usb_device_type_set_present) {
    const uint32_t type = Arg(ctx, 0), bit = Shl(1u, Arg(ctx, 1)), present = Arg(ctx, 2);
    Write32(type + kTypeChanged, Read32(type + kTypeChanged) | bit);
    const uint32_t mask = Read32(type + kTypePresent);
    Write32(type + kTypePresent, present != 0 ? mask | bit : mask & ~bit);
    return Ret(ctx, 12);
}

// stdcall (type), ret 4 -> eax = the present mask; every present slot counts as seen.
GUEST_REPLACED(0x222abd, usb_api_get_devices) {
    const uint32_t type = Arg(ctx, 0);
    const uint32_t level = RaiseIrql(ctx, 0x222ac4);
    const uint32_t mask = Read32(type + kTypePresent);
    Write32(type + kTypeChanged, 0);
    Write32(type + kTypeSeen, mask);
    LowerIrql(ctx, 0x222ad6, level);
    ctx->eax = mask;
    return Ret(ctx, 4);
}

// stdcall (type, insertions out, removals out), ret 12 -> eax = 1 when anything changed.
// A slot that left and came back since the last query is reported both ways.
GUEST_REPLACED(0x222adf, usb_api_get_device_changes) {
    const uint32_t type = Arg(ctx, 0), insertions = Arg(ctx, 1), removals = Arg(ctx, 2);
    const uint32_t level = RaiseIrql(ctx, 0x222ae6);
    uint32_t result = 0;
    if (Read32(type + kTypeChanged) == 0) {
        Write32(insertions, 0);
        Write32(removals, 0);
    } else {
        const uint32_t p = Read32(type + kTypePresent), c = Read32(type + kTypeChanged), q = Read32(type + kTypeSeen);
        const uint32_t returned = c & q & p;
        Write32(insertions, (p & ~q) | returned);
        Write32(removals, (q & ~p) | returned);
        Write32(type + kTypeChanged, 0);
        Write32(type + kTypeSeen, p);
        result = (Read32(insertions) | Read32(removals)) != 0 ? 1 : 0;
    }
    LowerIrql(ctx, 0x222b3e, level);
    ctx->eax = result;
    return Ret(ctx, 12);
}

// stdcall (type, port, slot, parameters or 0), ret 16 -> eax = handle, or 0 with the
// last error set. The driver's open takes the level itself.
GUEST_REPLACED(0x222b4c, usb_api_open) {
    const uint32_t type = Arg(ctx, 0), port = Arg(ctx, 1), slot = Arg(ctx, 2);
    uint32_t params = Arg(ctx, 3), index = 3;
    for (uint32_t i = 0; i < 3; ++i)
        if (kDeviceTypes[i] == type) index = i;
    if (index == 3) {
        CallStdcall(ctx, 0x222b5e, last_error_set, kErrorBadArgument);
        ctx->eax = 0;
        return Ret(ctx, 16);
    }
    if (params == 0) params = Read32(TypeInfo(index) + kInfoDefaultParams);
    const uint32_t port_slot = slot == 1 ? port + 16 : port;
    ctx->esp -= 4;
    const uint32_t handle = ctx->esp;
    Write32(handle, 0);
    SetLo8(ctx->ecx, index);
    ctx->edx = port_slot;
    CallStdcall(ctx, 0x222b9c, usb_input_open, handle, params);
    const uint32_t error = ctx->eax, result = Read32(handle);
    ctx->esp += 4;
    if (result == 0) CallStdcall(ctx, 0x222bb0, last_error_set, error);
    ctx->eax = result;
    return Ret(ctx, 16);
}

// stdcall (handle), ret 4.
GUEST_REPLACED(0x222bc1, usb_api_close) {
    ctx->ecx = Arg(ctx, 0);
    Call(ctx, 0x222bc8, usb_input_close);
    return Ret(ctx, 4);
}

// stdcall (handle, 25-byte capabilities block), ret 8 -> eax = error code: the output and
// then the input capabilities report, read from the device.
GUEST_REPLACED(0x222bcd, usb_api_get_capabilities) {
    const uint32_t handle = Arg(ctx, 0), caps = Arg(ctx, 1);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 64;
    const uint32_t request = ctx->ebp - 64, event = ctx->ebp - 16;
    const uint32_t level = RaiseIrql(ctx, 0x222bdd);
    uint32_t result = kErrorNotConnected;
    if (const uint32_t device = LiveDevice(handle); device != 0) {
        const uint32_t index = Read8(handle + kHandleType);
        for (uint32_t i = 0; i < 25; ++i) Write8(caps + i, 0);
        Write8(caps, Read8(device + kInputDevSubtype));
        if ((Read8(TypeInfo(index) + kInfoFlags) & 1) != 0) {
            result = kErrorNotSupported;
        } else {
            uint32_t status = ReadCapabilities(ctx, request, event, device, 0x0200, OutputReportSize(index) + 2,
                                               caps + 19, level);
            if (LiveDevice(handle) == 0) {
                result = kErrorNotConnected;
            } else if (IsFailure(status)) {
                result = ToWin32(ctx, 0x222d2a, status);
            } else {
                status = ReadCapabilities(ctx, request, event, device, 0x0100, InputReportSize(index) + 2, caps + 1,
                                          level);
                result = IsFailure(status) ? ToWin32(ctx, 0x222d8a, status) : 0;
            }
        }
    }
    Write16(caps + 1, result);
    LowerIrql(ctx, 0x222da6, level);
    ctx->eax = result;
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}

// stdcall (handle, state block), ret 8 -> eax = error code; the last report and packet
// number are copied even for a device that is gone.
GUEST_REPLACED(0x222dbf, usb_api_get_state) {
    const uint32_t handle = Arg(ctx, 0), state = Arg(ctx, 1), index = Read8(handle + kHandleType);
    if (index == 1) {
        ctx->eax = kErrorBadArgument;
        return Ret(ctx, 8);
    }
    const uint32_t level = RaiseIrql(ctx, 0x222dd7);
    const uint32_t result = LiveDevice(handle) != 0 ? 0 : kErrorNotConnected;
    Write32(state, Read32(handle + kHandlePacket));
    const uint32_t size = InputReportSize(index);
    for (uint32_t i = 0; i < size; ++i) Write8(state + 4 + i, Read8(handle + kHandleReport + i));
    LowerIrql(ctx, 0x222e24, level);
    ctx->eax = result;
    return Ret(ctx, 8);
}
// At the load of the type's input descriptor inside the game's XInputGetState; no caller.
GUEST_UNTRANSLATED_ENTRY(0x222e00, usb_api_get_state_222e00);

// stdcall (handle, feedback), ret 8 -> eax = error code, 997 while the output is in flight.
GUEST_REPLACED(0x222e30, usb_api_set_state) {
    const uint32_t handle = Arg(ctx, 0), feedback = Arg(ctx, 1), index = Read8(handle + kHandleType);
    if (index == 1) {
        ctx->eax = kErrorBadArgument;
        return Ret(ctx, 8);
    }
    Write8(feedback + 64, 0);
    Write8(feedback + 65, OutputReportSize(index) + 2);
    ctx->ecx = handle;
    ctx->edx = feedback;
    Call(ctx, 0x222e5c, usb_input_send_output);
    return Ret(ctx, 8);
}

// The input-device class driver: handles on attached input functions, the latest report
// kept by an interrupt IN transfer resubmitted after every report, output reports on an
// OUT endpoint or by SET_REPORT, recovery from endpoint stalls, and the close of a handle
// as a chain of request completions.
#include <algorithm>

#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x2244bc, usb_device_get_port_slot);
GUEST_EXTERN(0x2246ee, usb_submit_request);
GUEST_EXTERN(0x224366, usb_status_to_win32_error);
GUEST_EXTERN(0x22434b, usb_device_set_class_context);
GUEST_EXTERN(0x224af2, usb_device_release);
GUEST_EXTERN(0x224cd2, usb_device_reenumerate);
GUEST_EXTERN(0x222eb7, usb_input_find_device);
GUEST_EXTERN(0x222f25, usb_input_open_endpoints);
GUEST_EXTERN(0x222fd0, usb_input_close_step);
GUEST_EXTERN(0x2232fd, usb_input_start_close);
GUEST_EXTERN(0x223469, usb_input_close);
GUEST_EXTERN(0x223230, usb_input_output_finish);
GUEST_EXTERN(0x222e94, usb_input_device_release);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kDeviceCount = 0x4798f8, kActiveCount = 0x4798fa, kDevices = 0x4798fc, kFreeHandles = 0x479900,
                   kHook = 0x221cbc;
constexpr uint32_t kTypeInfo = 0x221e08, kInfoHandlesLeft = 0, kInfoInputReport = 4, kInfoReportRoutine = 16,
                   kInfoFlags = 20;
// UsbInputDevice (18 bytes).
constexpr uint32_t kDevRecordSize = 18, kInUsb = 0, kInFlags = 4, kInInterface = 5, kInEndpointIn = 8,
                   kInEndpointOut = 9, kInType = 10, kInLength = 12, kInLargestOutput = 13, kInHandle = 14;
constexpr uint32_t kFlagInUse = 0x01, kFlagRemoved = 0x02, kFlagReady = 0x08;
// UsbInputHandle (168 bytes).
constexpr uint32_t kHandleSize = 168, kHDevice = 0, kHWord4 = 4, kHPacket = 8, kHEndpointIn = 12,
                   kHEndpointOut = 16, kHReport = 20, kHReceive = 50, kHRequest = 82, kHCloseRequest = 130,
                   kHCloseEvent = 158, kHFlags = 162, kHType = 163, kHLink = 164;
constexpr uint32_t kHClosing = 0x01, kHDefaultOpen = 0x02, kHCloseStarted = 0x04, kHPolling = 0x08;
// UsbInputFeedback.
constexpr uint32_t kFResult = 0, kFEventHandle = 4, kFHandle = 8, kFEvent = 12, kFRequest = 16, kFReportId = 64,
                   kFReportLength = 65;
constexpr uint32_t kErrorNotConnected = 1167, kErrorInUse = 32, kErrorNoHandle = 14, kErrorNoOutput = 50;
constexpr uint32_t kStatusStall = 0xC0000004, kStatusGone = 0x80000700;
constexpr uint32_t kSignalEvent = 0x224323, kCloseStep = 0x222fd0, kReportComplete = 0x223081,
                   kHaltCleared = 0x22311e, kOutputComplete = 0x22331b, kOutputHaltCleared = 0x22325d;
constexpr uint32_t kImportReferenceByHandle = 0x229490, kImportEventType = 0x2293e4, kImportDereference = 0x22948c;

uint32_t TypeInfo(uint32_t index) { return kTypeInfo + 24 * index; }

// A device record that is gone (closed down) or marked removed.
bool Removed(uint32_t device) { return device == 0 || (Read8(device + kInFlags) & kFlagRemoved) != 0; }
bool Closing(uint32_t handle) { return (Read8(handle + kHFlags) & kHClosing) != 0; }

void ClearRequest(uint32_t request, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) Write8(request + i, 0);
}

uint32_t Submit(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t request) {
    ctx->ecx = Read32(device + kInUsb);
    CallStdcall(ctx, ret, usb_submit_request, request);
    return ctx->eax;
}

// A transfer's common fields: length and code, completion, endpoint, buffer, length,
// data direction, short transfer accepted, no delay.
void Transfer(uint32_t r, uint32_t size, uint32_t code, uint32_t completion, uint32_t context, uint32_t endpoint,
              uint32_t buffer, uint32_t length, uint32_t direction, uint32_t short_ok) {
    Write8(r + kReqLength, size);
    Write8(r + kReqCode, code);
    Write32(r + kReqCompletion, completion);
    Write32(r + kReqContext, context);
    Write32(r + kReqEndpoint, endpoint);
    Write32(r + kReqWord20, length);
    Write32(r + kReqToggleWord, buffer);
    Write8(r + 28, direction);
    Write8(r + 29, short_ok);
    Write8(r + 30, 0);
}
void Setup(uint32_t r, uint32_t type, uint32_t request, uint32_t value, uint32_t index, uint32_t length) {
    Write8(r + 40, type);
    Write8(r + 41, request);
    Write16(r + 42, value);
    Write16(r + 44, index);
    Write16(r + 46, length);
}
// CLEAR_FEATURE(ENDPOINT_HALT) of `endpoint_address` on the default endpoint.
void ClearHalt(uint32_t r, uint32_t endpoint_address, uint32_t completion, uint32_t context) {
    Transfer(r, 48, 0x40, completion, context, 0, 0, 0, 0, 0);
    Setup(r, 2, 1, 0, endpoint_address, 0);
}
// Clears the halt and the data toggle of an endpoint (code 5, state word 4).
void ResetEndpoint(uint32_t r, uint32_t endpoint) {
    Write8(r + kReqLength, 24);
    Write8(r + kReqCode, 5);
    Write32(r + kReqCompletion, 0);
    Write32(r + kReqEndpoint, endpoint);
    Write32(r + kReqWord20, 4);
}

// The handle's interrupt IN transfer in its request, submitted while polling is on.
void StartPolling(GuestContext* ctx, uint32_t ret, uint32_t h, uint32_t d) {
    const uint32_t r = h + kHRequest;
    Transfer(r, 40, 0x41, kReportComplete, h, Read32(h + kHEndpointIn), h + kHReceive, Read8(d + kInLength), 2, 1);
    if ((Read8(h + kHFlags) & kHPolling) != 0) Submit(ctx, ret, d, r);
}

void ReportRoutine(GuestContext* ctx, uint32_t ret, uint32_t h) {
    ctx->ecx = h;
    Call(ctx, ret, Read32(TypeInfo(Read8(h + kHType)) + kInfoReportRoutine));
}

// Tells the hook about a handle of type index 1 (+0 opened, +4 closing).
void Hook(GuestContext* ctx, uint32_t ret, uint32_t h, uint32_t slot) {
    const uint32_t hook = Read32(kHook);
    if (Read8(h + kHType) == 1 && hook != 0) CallStdcall(ctx, ret, Read32(hook + slot), h);
}

uint32_t ToWin32(GuestContext* ctx, uint32_t ret, uint32_t status) {
    CallStdcall(ctx, ret, usb_status_to_win32_error, status);
    return ctx->eax;
}

// An endpoint open (code 2 or 0x82) in the handle's request, finished by the router at once.
uint32_t OpenEndpoint(GuestContext* ctx, uint32_t ret, uint32_t h, uint32_t code, uint32_t address,
                      uint32_t interval) {
    const uint32_t r = h + kHRequest, d = Read32(h + kHDevice);
    Write8(r + kReqLength, 32);
    Write8(r + kReqCode, code);
    Write32(r + kReqCompletion, 0);
    if (code == 2) {
        Write8(r + kReqEndpointAddress, address);
        Write8(r + kReqTransferType, 3);
        Write8(r + kReqInterval, interval);
        Write16(r + kReqMaxPacket, 32);
    }
    return Submit(ctx, ret, d, r);
}
}  // namespace
}  // namespace guest

// ecx = UsbInputDevice: the record is free again and its device released.
GUEST_FUNCTION(0x222e94, usb_input_device_release) {
    const uint32_t d = ctx->ecx;
    CallThiscall(ctx, 0x222ea0, usb_device_set_class_context, Read32(d + kInUsb), 0u);
    ctx->ecx = Read32(d + kInUsb);
    Call(ctx, 0x222ea8, usb_device_release);
    Write32(d + kInUsb, 0);
    Write8(d + kInFlags, Read8(d + kInFlags) & ~kFlagInUse);
    Write16(kActiveCount, Read16(kActiveCount) - 1);
    return Ret(ctx);
}

// cl = type index, edx = port slot -> eax = the last ready, not removed record of that
// type on that port slot, or 0.
GUEST_FUNCTION(0x222eb7, usb_input_find_device) {
    const uint32_t type = ctx->ecx & 0xff, port_slot = ctx->edx;
    const uint32_t count = Read16(kDeviceCount), array = Read32(kDevices);
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t d = array + i * kDevRecordSize, flags = Read8(d + kInFlags);
        if ((flags & kFlagInUse) == 0) continue;
        ctx->ecx = Read32(d + kInUsb);
        Call(ctx, 0x222ee6, usb_device_get_port_slot);
        if (ctx->eax == port_slot && Read8(d + kInType) == type && (flags & (kFlagRemoved | kFlagReady)) == kFlagReady)
            found = d;
        YieldCheck(ctx);
    }
    ctx->eax = found;
    return Ret(ctx);
}

// ecx = handle, edx = open parameters -> eax = status: the default control endpoint, the
// interrupt IN endpoint, and the OUT endpoint when asked for and present.
GUEST_FUNCTION(0x222f25, usb_input_open_endpoints) {
    const uint32_t h = ctx->ecx, params = ctx->edx, d = Read32(h + kHDevice), r = h + kHRequest;
    uint32_t status = OpenEndpoint(ctx, 0x222f44, h, 0x82, 0, 0);
    if (!IsFailure(status)) {
        Write8(h + kHFlags, Read8(h + kHFlags) | kHDefaultOpen);
        status = OpenEndpoint(ctx, 0x222f7a, h, 2, Read8(d + kInEndpointIn), Read8(params + 1));
    }
    if (!IsFailure(status)) {
        Write32(h + kHEndpointIn, Read32(r + kReqEndpoint));
        if ((Read8(params) & 2) != 0 && Read8(d + kInEndpointOut) != 0) {
            status = OpenEndpoint(ctx, 0x222fb4, h, 2, Read8(d + kInEndpointOut), Read8(params + 2));
            if (!IsFailure(status)) Write32(h + kHEndpointOut, Read32(r + kReqEndpoint));
        }
    }
    ctx->eax = status;
    return Ret(ctx);
}

// Completion (request, handle), ret 8: the next close step: the default endpoint, the IN
// endpoint, the OUT endpoint, then the handle is closed down.
GUEST_FUNCTION(0x222fd0, usb_input_close_step) {
    const uint32_t r = Arg(ctx, 0), h = Arg(ctx, 1), d = Read32(h + kHDevice);
    auto send = [&](uint32_t code, uint32_t endpoint, uint32_t ret) {
        Write8(r + kReqLength, 28);
        Write8(r + kReqCode, code);
        Write32(r + kReqCompletion, kCloseStep);
        Write32(r + kReqContext, h);
        if (code == 0x43) Write32(r + kReqEndpoint, endpoint);
        Submit(ctx, ret, d, r);
    };
    // Each handle is cleared before its close goes out: the router may complete it (and
    // run the next step) before the submission returns.
    if ((Read8(h + kHFlags) & kHDefaultOpen) != 0) {
        Write8(h + kHFlags, Read8(h + kHFlags) & ~kHDefaultOpen);
        send(0xc3, 0, 0x222ff6);
    } else if (const uint32_t in = Read32(h + kHEndpointIn); in != 0) {
        Write32(h + kHEndpointIn, 0);
        send(0x43, in, 0x22302d);
    } else if (const uint32_t out = Read32(h + kHEndpointOut); out != 0) {
        Write32(h + kHEndpointOut, 0);
        send(0x43, out, 0x223054);
    } else {
        Write32(d + kInHandle, 0);
        Write32(h + kHDevice, 0);
        if (Removed(d)) {
            ctx->ecx = d;
            Call(ctx, 0x223069, usb_input_device_release);
        }
        if (Closing(h)) CallStdcall(ctx, 0x22307b, Read32(kImportSetEvent), Read32(h + kHCloseEvent), 0u, 0u);
    }
    return Ret(ctx, 8);
}
// Spurious decodes inside the routine above; never targets.
GUEST_UNTRANSLATED_ENTRY(0x223000, usb_input_close_step_223000);
GUEST_UNTRANSLATED_ENTRY(0x223022, usb_input_close_step_223022);

// Completion (request, handle), ret 8: a report arrived (folded in, the transfer goes
// out again) or the transfer failed (the IN endpoint's halt is cleared).
GUEST_FUNCTION(0x223081, usb_input_report_complete) {
    const uint32_t r = Arg(ctx, 0), h = Arg(ctx, 1), d = Read32(h + kHDevice);
    if (Closing(h) || Removed(d)) return Ret(ctx, 8);
    if (IsFailure(Read32(r + kReqStatus))) {
        ClearHalt(r, Read8(d + kInEndpointIn), kHaltCleared, h);
        Submit(ctx, 0x2230e4, d, r);
        return Ret(ctx, 8);
    }
    ReportRoutine(ctx, 0x2230f4, h);
    Write32(h + kHPacket, Read32(h + kHPacket) + 1);
    Write32(h + kHWord4, 0);
    Write32(r + kReqWord20, Read8(d + kInLength));
    if ((Read8(h + kHFlags) & kHPolling) != 0) Submit(ctx, 0x223118, d, r);
    return Ret(ctx, 8);
}

// Completion (request, handle), ret 8: after CLEAR_FEATURE on the IN endpoint: reset it
// and poll again, or re-enumerate the device when even that failed.
GUEST_FUNCTION(0x22311e, usb_input_halt_cleared) {
    const uint32_t r = Arg(ctx, 0), h = Arg(ctx, 1), d = Read32(h + kHDevice);
    if (Closing(h) || Removed(d)) return Ret(ctx, 8);
    if (IsFailure(Read32(r + kReqStatus))) {
        ctx->ecx = Read32(d + kInUsb);
        Call(ctx, 0x223150, usb_device_reenumerate);
        return Ret(ctx, 8);
    }
    ResetEndpoint(r, Read32(h + kHEndpointIn));
    Submit(ctx, 0x223180, d, r);
    StartPolling(ctx, 0x2231f0, h, d);
    return Ret(ctx, 8);
}
// A spurious decode inside the routine above; never a target.
GUEST_UNTRANSLATED_ENTRY(0x223200, usb_input_halt_cleared_223200);

// ecx = request, edx = feedback: the output's final code, and the caller's event.
GUEST_FUNCTION(0x223230, usb_input_output_finish) {
    const uint32_t r = ctx->ecx, f = ctx->edx;
    Write32(f + kFResult, ToWin32(ctx, 0x22323e, Read32(r + kReqStatus)));
    if (const uint32_t event = Read32(f + kFEvent); event != 0) {
        CallStdcall(ctx, 0x22324e, Read32(kImportSetEvent), event, 0u, 0u);
        ctx->ecx = event;
        Call(ctx, 0x223258, Read32(kImportDereference));
    }
    return Ret(ctx);
}

// Completion (request, feedback), ret 8: after CLEAR_FEATURE on the OUT endpoint; the
// output ends as stalled either way.
GUEST_FUNCTION(0x22325d, usb_input_output_halt_cleared) {
    const uint32_t r = Arg(ctx, 0), f = Arg(ctx, 1), h = Read32(f + kFHandle), d = Read32(h + kHDevice);
    if (Closing(h) || Removed(d)) {
        Write32(r + kReqStatus, kStatusGone);
    } else {
        if (!IsFailure(Read32(r + kReqStatus))) {
            ResetEndpoint(r, Read32(h + kHEndpointOut));
            Submit(ctx, 0x2232c0, d, r);
        }
        Write32(r + kReqStatus, kStatusStall);
    }
    ctx->ecx = r;
    ctx->edx = f;
    Call(ctx, 0x2232f6, usb_input_output_finish);
    return Ret(ctx, 8);
}

// ecx = handle: starts the close steps once.
GUEST_FUNCTION(0x2232fd, usb_input_start_close) {
    const uint32_t h = ctx->ecx;
    if ((Read8(h + kHFlags) & kHCloseStarted) == 0) {
        Write8(h + kHFlags, Read8(h + kHFlags) | kHCloseStarted);
        CallStdcall(ctx, 0x223316, usb_input_close_step, h + kHCloseRequest, h);
    }
    return Ret(ctx);
}

// Completion (request, feedback), ret 8: a stall on the OUT endpoint clears its halt
// first; everything else finishes the output.
GUEST_FUNCTION(0x22331b, usb_input_output_complete) {
    const uint32_t r = Arg(ctx, 0), f = Arg(ctx, 1), h = Read32(f + kFHandle), d = Read32(h + kHDevice);
    if (Closing(h) || Removed(d)) Write32(r + kReqStatus, kStatusGone);
    if (Read32(r + kReqStatus) == kStatusStall && Read8(r + kReqCode) == 0x41) {
        ClearHalt(r, Read8(d + kInEndpointOut), kOutputHaltCleared, f);
        Submit(ctx, 0x223390, d, r);
        return Ret(ctx, 8);
    }
    ctx->ecx = r;
    ctx->edx = f;
    Call(ctx, 0x2233a0, usb_input_output_finish);
    return Ret(ctx, 8);
}

// ecx = handle: closes it (waiting for the close steps when it is still open) and
// returns it to the pool.
GUEST_FUNCTION(0x223469, usb_input_close) {
    const uint32_t h = ctx->ecx;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 16;
    const uint32_t event = ctx->ebp - 16;
    const uint32_t level = RaiseIrql(ctx, 0x223478);
    if (Read32(h + kHDevice) != 0) {
        Hook(ctx, 0x223496, h, 4);
        Write8(h + kHFlags, Read8(h + kHFlags) | kHClosing);
        InitNotificationEvent(event);
        Write32(h + kHCloseEvent, event);
        ctx->ecx = h;
        Call(ctx, 0x2234c0, usb_input_start_close);
        LowerIrql(ctx, 0x2234c8, level);
        WaitForObject(ctx, 0x2234d6, event);
    } else {
        LowerIrql(ctx, 0x2234e0, level);
    }
    const uint32_t info = TypeInfo(Read8(h + kHType));
    Write8(info + kInfoHandlesLeft, Read8(info + kInfoHandlesLeft) + 1);
    Write32(h + kHLink, Read32(kFreeHandles));
    Write32(kFreeHandles, h);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
// A spurious decode between routines; never a target.
GUEST_UNTRANSLATED_ENTRY(0x223500, usb_input_223500);

// ecx = handle, edx = feedback -> eax = feedback +0: sends an output report, on the OUT
// endpoint or as SET_REPORT, cut to the device's largest output report.
GUEST_FUNCTION(0x22350e, usb_input_send_output) {
    const uint32_t h = ctx->ecx, f = ctx->edx, d = Read32(h + kHDevice);
    const uint32_t level = RaiseIrql(ctx, 0x22351c);
    if (Removed(d)) {
        Write32(f + kFResult, kErrorNotConnected);
    } else if (Read8(d + kInLargestOutput) == 0) {
        Write32(f + kFResult, kErrorNoOutput);
    } else {
        if (const uint32_t handle = Read32(f + kFEventHandle); handle != 0) {
            CallStdcall(ctx, 0x223570, Read32(kImportReferenceByHandle), handle, Read32(kImportEventType), f + kFEvent);
            if (IsFailure(ctx->eax)) {
                Write32(f + kFEventHandle, 0);
                Write32(f + kFEvent, 0);
            }
        } else {
            Write32(f + kFEvent, 0);
        }
        const uint32_t length = std::min<uint32_t>(Read8(f + kFReportLength), Read8(d + kInLargestOutput));
        Write8(f + kFReportLength, length);
        const uint32_t data = (Read8(TypeInfo(Read8(h + kHType)) + kInfoFlags) & 2) != 0 ? f + 66 : f + kFReportId;
        const uint32_t r = f + kFRequest;
        if (const uint32_t out = Read32(h + kHEndpointOut); out != 0) {
            Transfer(r, 40, 0x41, kOutputComplete, f, out, data, length, 1, 0);
        } else {
            Transfer(r, 48, 0x40, kOutputComplete, f, 0, data, length, 1, 0);
            Setup(r, 0x21, 9, 0x200 | Read8(f + kFReportId), Read8(d + kInInterface), length);
        }
        Write32(f + kFHandle, h);
        const uint32_t status = Submit(ctx, 0x2235f0, d, r);
        Write32(f + kFResult, ToWin32(ctx, 0x2235fb, status));
    }
    LowerIrql(ctx, 0x223640, level);
    ctx->eax = Read32(f + kFResult);
    return Ret(ctx);
}
// Spurious decodes inside the routine above; never targets.
GUEST_UNTRANSLATED_ENTRY(0x223555, usb_input_send_output_223555);
GUEST_UNTRANSLATED_ENTRY(0x223600, usb_input_send_output_223600);

// cl = type index, edx = port slot; stdcall (handle out, parameters), ret 8 -> eax =
// error code: a handle on the ready device with its endpoints open and the first report
// read, polling when the parameters ask for it.
GUEST_FUNCTION(0x2237b1, usb_input_open) {
    const uint32_t type = ctx->ecx & 0xff, port_slot = ctx->edx, out = Arg(ctx, 0), params = Arg(ctx, 1);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 16;
    const uint32_t event = ctx->ebp - 16, info = TypeInfo(type);
    Write32(out, 0);
    uint32_t error = 0, undo = 0;
    const uint32_t level = RaiseIrql(ctx, 0x2237d0);
    SetLo8(ctx->ecx, type);
    ctx->edx = port_slot;
    Call(ctx, 0x2237e0, usb_input_find_device);
    const uint32_t d = ctx->eax;
    if (d == 0) {
        error = kErrorNotConnected;
    } else if (Read32(d + kInHandle) != 0) {
        error = kErrorInUse;
    } else if (Read8(info + kInfoHandlesLeft) == 0) {
        error = kErrorNoHandle;
    } else {
        Write8(info + kInfoHandlesLeft, Read8(info + kInfoHandlesLeft) - 1);
        const uint32_t h = Read32(kFreeHandles);
        Write32(kFreeHandles, Read32(h + kHLink));
        ClearRequest(h, kHandleSize);
        Write8(h + kHType, type);
        Write32(h + kHDevice, d);
        Write8(h + kHFlags, (Read8(params) & 1) != 0 ? kHPolling : 0);
        Write32(d + kInHandle, h);
        undo = h;
        ctx->ecx = h;
        ctx->edx = params;
        Call(ctx, 0x223860, usb_input_open_endpoints);
        const uint32_t status = ctx->eax;
        if (IsFailure(status)) {
            error = ToWin32(ctx, 0x223870, status);
        } else {
            const uint32_t initial = Read32(info + kInfoInputReport);
            const uint32_t size = Read8(initial), from = Read32(initial + 1);
            for (uint32_t i = 0; i < size; ++i) Write8(h + 52 + i, Read8(from + i));
            for (uint32_t i = 0; i < 30; ++i) Write8(h + kHReport + i, Read8(h + 52 + i));
            const uint32_t r = h + kHRequest;
            InitNotificationEvent(event);
            Transfer(r, 48, 0x40, kSignalEvent, event, 0, h + kHReceive, Read8(d + kInLength), 2, 1);
            Setup(r, 0xa1, 1, 0x100, Read8(d + kInInterface), Read8(d + kInLength));
            uint32_t read = Submit(ctx, 0x223900, d, r);
            LowerIrql(ctx, 0x223908, level);
            // A request not left pending was completed (its event set) before the submission
            // returned, with its status the one returned: only a pending one is waited for.
            if (IsPending(read)) {
                WaitForObject(ctx, 0x223916, event);
                read = Read32(r + kReqStatus);
            }
            RaiseIrql(ctx, 0x22391c);
            if (Read32(h + kHDevice) == 0 || Removed(d)) {
                error = kErrorNotConnected;
            } else {
                if (!IsFailure(read)) ReportRoutine(ctx, 0x223940, h);
                Hook(ctx, 0x223958, h, 0);
                StartPolling(ctx, 0x2239a0, h, d);
                Write32(out, h);
                undo = 0;
            }
        }
    }
    LowerIrql(ctx, 0x2239b0, level);
    if (undo != 0) {
        ctx->ecx = undo;
        Call(ctx, 0x2239c0, usb_input_close);
    }
    ctx->eax = error;
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}

// The host-controller side's request router and its endpoint records: the routine for
// each function code, the endpoint pool, opening an endpoint into the controller's
// schedule, its halt and toggle state, and a device's default control endpoint (shared
// by the functions of a composite device).
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x22424c, usb_complete_request);
GUEST_EXTERN(0x224260, usb_bandwidth_bit_times);
GUEST_EXTERN(0x2242de, usb_device_parent);
GUEST_EXTERN(0x2242f5, usb_device_first_child);
GUEST_EXTERN(0x22430c, usb_device_next_sibling);
GUEST_EXTERN(0x226862, usb_endpoint_record_alloc);
GUEST_EXTERN(0x226875, usb_endpoint_open);
GUEST_EXTERN(0x2269d4, usb_endpoint_get_state);
GUEST_EXTERN(0x2269f5, usb_endpoint_set_state);
GUEST_EXTERN(0x226c69, usb_endpoint_close);
GUEST_EXTERN(0x226cd0, usb_endpoint_abort);
GUEST_EXTERN(0x226d23, usb_route_request);
GUEST_EXTERN(0x2280ff, usb_ohci_frame_number);
GUEST_EXTERN(0x227bfa, usb_ohci_async_insert);
GUEST_EXTERN(0x227d14, usb_ohci_periodic_insert);
GUEST_EXTERN(0x22874a, usb_ohci_iso_open);
GUEST_EXTERN(0x2289c4, usb_ohci_iso_submit);
GUEST_EXTERN(0x228b2b, usb_ohci_iso_start);
GUEST_EXTERN(0x228c4a, usb_ohci_iso_stop);
GUEST_EXTERN(0x2288f7, usb_ohci_iso_close);
GUEST_EXTERN(0x2292f5, usb_ohci_transfer);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kStatusNoRecord = 0x80000100, kStatusBadCode = 0x80000200;
// The open request's fields.
constexpr uint32_t kOpenAddress = 20, kOpenEndpoint = 21, kOpenType = 22, kOpenInterval = 23;

// The router's routine for a function code and its call's return address.
struct RouteRow {
    GuestFunction routine;
    uint32_t ret;
};
RouteRow RouteFor(uint32_t code) {
    switch (code) {
    case 0x02: return {usb_endpoint_open, 0x226d5e};
    case 0x04: return {usb_endpoint_get_state, 0x226d67};
    case 0x05: return {usb_endpoint_set_state, 0x226d70};
    case 0x09: return {usb_ohci_iso_open, 0x226d87};
    case 0x0b: return {usb_ohci_iso_submit, 0x226d90};
    case 0x0c: return {usb_ohci_iso_start, 0x226d99};
    case 0x0d: return {usb_ohci_iso_stop, 0x226da2};
    case 0x40:
    case 0x41: return {usb_ohci_transfer, 0x226dab};
    case 0x43: return {usb_endpoint_close, 0x226db4};
    case 0x46: return {usb_endpoint_abort, 0x226dbd};
    case 0x4a: return {usb_ohci_iso_close, 0x226dc6};
    default: return {nullptr, 0};
    }
}

// Sets the request's status and calls its completion routine.
void CompleteWith(GuestContext* ctx, uint32_t ret, uint32_t request, uint32_t status) {
    Write32(request + kReqStatus, status);
    CallStdcall(ctx, ret, usb_complete_request, request);
}

// A device's controller state (its host controller record + 24).
uint32_t ControllerOf(uint32_t device) { return Read32(device + kDevController) + 24; }

// ecx = device; stdcall (request), ret 4. Register use from the parent lookup on: esi =
// device, edi = request, ebx = the composite parent (0 for other kinds); ebx, esi and
// edi saved on the stack.
void OpenDefaultEndpointBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto parent_found;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 16);
    ctx->ebx = 0;
    if (Read8(ctx->esi + kDevKind) != kKindFunction) goto open;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x2244d0, usb_device_parent);
parent_found:  // 0x2244d0: eax = the parent of the composite's function
    ctx->ebx = ctx->eax;
    if (Read32(ctx->ebx + kDevEndpoint0) != 0) {
        Write32(ctx->esi + kDevEndpoint0, Read32(ctx->ebx + kDevEndpoint0));
        CompleteWith(ctx, 0x2244ed, ctx->edi, 0);
        ctx->eax = 0;
        goto out;
    }
open:
    Write8(ctx->edi + kOpenEndpoint, 0);
    Write8(ctx->edi + kOpenType, kTypeControl);
    Write8(ctx->edi + kOpenAddress, Read8(ctx->esi + kDevAddress));
    Write16(ctx->edi + kReqMaxPacket, Read8(ctx->esi + 6));
    Write32(ctx->edi + kReqToggleWord, 0);
    Write8(ctx->edi + kReqLowSpeed, Read8(ctx->esi + kDevPort) >> 7);
    Write8(ctx->edi + kReqCode, 2);
    CallStdcall(ctx, 0x22452b, usb_route_request, ControllerOf(ctx->esi), ctx->edi);
    if (!IsFailure(ctx->eax)) {
        Write32(ctx->esi + kDevEndpoint0, Read32(ctx->edi + kReqEndpoint));
        if (ctx->ebx != 0) Write32(ctx->ebx + kDevEndpoint0, Read32(ctx->edi + kReqEndpoint));
    }
    Write32(ctx->edi + kReqEndpoint, 0);
out:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// stdcall (controller state, request), ret 8 -> eax = status; a request that is not left
// pending is completed before the router returns.
GUEST_FUNCTION(0x226d23, usb_route_request) {
    const uint32_t hc = Arg(ctx, 0), request = Arg(ctx, 1), code = Read8(request + kReqCode);
    uint32_t status = kStatusBadCode;
    if (code == 0x07) {
        ctx->ecx = hc;
        Call(ctx, 0x226d7e, usb_ohci_frame_number);
        Write32(request + kReqWord20, ctx->eax);
        status = 0;
    } else if (const RouteRow row = RouteFor(code); row.routine != nullptr) {
        ctx->ecx = hc;
        ctx->edx = request;
        Call(ctx, row.ret, row.routine);
        status = ctx->eax;
    }
    if (!IsPending(status)) CompleteWith(ctx, 0x226de1, request, status);
    ctx->eax = status;
    return Ret(ctx, 8);
}

// -> eax = an endpoint record off the pool, or 0.
GUEST_FUNCTION(0x226862, usb_endpoint_record_alloc) {
    const uint32_t record = Read32(kFreeEndpoints);
    if (record != 0) Write32(kFreeEndpoints, Read32(record + kEdNext));
    ctx->eax = record;
    return Ret(ctx);
}

// ecx = controller state, edx = request (code 2) -> eax = status, also at +4; the new
// endpoint (skipped until its first transfer) at +16.
GUEST_FUNCTION(0x226875, usb_endpoint_open) {
    const uint32_t hc = ctx->ecx, request = ctx->edx;
    uint32_t status = 0;
    Call(ctx, 0x22687f, usb_endpoint_record_alloc);
    const uint32_t endpoint = ctx->eax;
    if (endpoint == 0) {
        status = kStatusNoRecord;
    } else {
        for (uint32_t i = 0; i < kEdSize; i += 4) Write32(endpoint + i, 0);
        Write32(endpoint + kEdPhys, endpoint - Read32(kTdPhysDelta));
        const uint32_t type = Read8(request + kOpenType), address = Read8(request + kOpenEndpoint);
        Write8(endpoint + kEdType, type);
        Write8(endpoint + kEdInterval, Read8(request + kOpenInterval));
        CallStdcall(ctx, 0x2268c1, usb_bandwidth_bit_times, uint32_t{Read16(request + kReqMaxPacket)}, type,
                    uint32_t{Read8(request + kReqLowSpeed)});
        Write16(endpoint + kEdBandwidth, ctx->eax);
        const uint32_t number = address & 0x0f, direction = type == kTypeControl ? 0 : 1 + (address >> 7);
        Write32(endpoint + kEdControl, (Read8(request + kOpenAddress) & 0x7f) | number << 7 | direction << 11 |
                                           (Read8(request + kReqLowSpeed) & 1) << 13 | 1u << 14 |
                                           (Read16(request + kReqMaxPacket) & 0x7ffu) << 16);
        const uint32_t toggles = Read32(request + kReqToggleWord);
        if (toggles != 0) {
            const uint32_t bit = direction == 2 ? 16 + number : number;
            if ((Read32(toggles) >> bit) & 1) Write32(endpoint + kEdHeadP, 2);
        }
        ctx->ecx = hc;
        ctx->edx = endpoint;
        if (type == kTypeIso || type == kTypeInterrupt) {
            Call(ctx, 0x226983, usb_ohci_periodic_insert);
            status = ctx->eax;
        } else {
            Call(ctx, 0x22698c, usb_ohci_async_insert);
        }
        if (IsFailure(status)) {
            Write32(request + kReqEndpoint, 0);
            Write32(endpoint + kEdNext, Read32(kFreeEndpoints));
            Write32(kFreeEndpoints, endpoint);
        } else {
            Write32(request + kReqEndpoint, endpoint);
        }
    }
    Write32(request + kReqStatus, status);
    ctx->eax = status;
    return Ret(ctx);
}

// ecx = controller state, edx = request (code 4): +20 = bit 0 halted, bit 1 busy.
GUEST_FUNCTION(0x2269d4, usb_endpoint_get_state) {
    const uint32_t request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    uint32_t state = Read32(endpoint + kEdHeadP) & 1;
    if (Read8(endpoint + kEdQueued) != 0 || Read8(endpoint + kEdActive) != 0) state |= 2;
    Write32(request + kReqWord20, state);
    ctx->eax = 0;
    return Ret(ctx);
}

// ecx = controller state, edx = request (code 5): +20 bit 2 clears the toggle carry, bit 3
// sets it, bit 0 clear ends a halt.
GUEST_FUNCTION(0x2269f5, usb_endpoint_set_state) {
    const uint32_t request = ctx->edx, endpoint = Read32(request + kReqEndpoint), flags = Read32(request + kReqWord20);
    uint32_t head = Read32(endpoint + kEdHeadP);
    if (flags & 4) head &= ~2u;
    if (flags & 8) head |= 2;
    if ((flags & 1) == 0 && (head & 1) != 0) head &= ~1u;
    Write32(endpoint + kEdHeadP, head);
    ctx->eax = 0;
    return Ret(ctx);
}

GUEST_FUNCTION(0x2244c0, usb_open_default_endpoint) { OpenDefaultEndpointBody(ctx, 0); Ret(ctx, 4); }
GUEST_ENTRY(0x2244d0, usb_open_default_endpoint_2244d0) { OpenDefaultEndpointBody(ctx, 1); Ret(ctx, 4); }

// ecx = device; stdcall (request), ret 4 -> eax = status. A function of a composite
// device leaves the endpoint open while another function still uses it.
GUEST_FUNCTION(0x224546, usb_close_default_endpoint) {
    const uint32_t device = ctx->ecx, request = Arg(ctx, 0), handle = Read32(device + kDevEndpoint0);
    Write32(device + kDevEndpoint0, 0);
    if (Read8(device + kDevKind) == kKindFunction) {
        const uint32_t parent = Linked(ctx, 0x22455d, usb_device_parent, device);
        for (uint32_t child = Linked(ctx, 0x224564, usb_device_first_child, parent); child != 0;
             child = Linked(ctx, 0x22457e, usb_device_next_sibling, child)) {
            if (Read32(child + kDevEndpoint0) == handle) {
                CompleteWith(ctx, 0x224574, request, 0);
                ctx->eax = 0;
                return Ret(ctx, 4);
            }
            YieldCheck(ctx);
        }
        Write32(parent + kDevEndpoint0, 0);
    }
    Write32(request + kReqToggleWord, 0);
    Write8(request + kReqCode, 0x43);
    Write32(request + kReqEndpoint, handle);
    CallStdcall(ctx, 0x2245a4, usb_route_request, ControllerOf(device), request);
    return Ret(ctx, 4);
}

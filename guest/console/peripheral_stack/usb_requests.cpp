// The peripheral stack's request layer: submission of a request record (synchronous by a
// kernel event in the frame when no completion routine is given), completion, the two
// status conversions for the game, the device-slot allocation and link helpers, and the
// periodic bandwidth of an endpoint.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x226d23, usb_route_request);
GUEST_EXTERN(0x2244c0, usb_open_default_endpoint);
GUEST_EXTERN(0x224546, usb_close_default_endpoint);
GUEST_EXTERN(0x226bb2, usb_cancel_request);

using namespace guest::usb;

namespace guest {
namespace {
// The rows of the status table: {system-library error, kernel status}.
struct StatusRow {
    uint32_t win32, ntstatus;
};
// Tested in the table's order; the ranges are signed where the guest compares signed.
StatusRow ConvertStatus(uint32_t status) {
    if (status == 0xC000000F) return {1223, 0xC0000120};
    if (status == 0x80000000) return {1117, 0xC0000185};
    if (status == 0x80000100) return {14, 0xC000009A};
    if (status == 0x80000800) return {1450, 0xC000009A};
    if (S32(status) <= S32(0xBFFFFFFF)) return {31, 0xC0000001};
    if ((status >= 0xC0000000 && status <= 0xC000000E) || status == 0xC0000010) return {1117, 0xC0000185};  // controller condition codes
    if (status == 0) return {0, 0};
    if (status == kStatusPending) return {997, 0x103};
    return {31, 0xC0000001};
}

// ecx = device: the slot named by the link byte at `offset`, or 0.
void LinkedSlot(GuestContext* ctx, uint32_t offset) {
    const uint32_t index = Read8(ctx->ecx + offset);
    ctx->eax = index == kNoLink ? 0 : Read32(kSlotArrayWord) + index * 32;
}
}  // namespace
}  // namespace guest

// ecx = device; stdcall (request), ret 4 -> eax = status. Codes with bit 0x40 and no
// completion routine wait in the frame's event until the request is complete.
GUEST_FUNCTION(0x2246ee, usb_submit_request) {
    const uint32_t device = ctx->ecx, request = Arg(ctx, 0);
    const uint32_t code = Read8(request + kReqCode);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x14;
    const uint32_t event = ctx->ebp - 0x10, waiting = ctx->ebp - 0x14;
    Write32(waiting, 0);
    if ((code & 0x40) != 0 && Read32(request + kReqCompletion) == 0) {
        InitNotificationEvent(event);
        Write32(request + kReqCompletion, 0x224323);  // usb_signal_event_completion
        Write32(request + kReqContext, event);
        Write32(waiting, 1);
    }
    switch (code) {
    case 0x02:
        Write8(request + kReqWord20, Read8(device + kDevAddress));
        Write32(request + kReqToggleWord, device + kDevToggles);
        Write8(request + kReqLowSpeed, Read8(device + kDevPort) >> 7);
        break;
    case 0x09: Write8(request + kReqWord20, Read8(device + kDevAddress)); break;
    case 0x40:
        if (Read32(request + kReqEndpoint) == 0) Write32(request + kReqEndpoint, Read32(device + kDevEndpoint0));
        if (Read8(request + kReqSetupRequest) == 9) Write32(device + kDevToggles, 0);  // SET_CONFIGURATION
        break;
    case 0x43: Write32(request + kReqToggleWord, device + kDevToggles); break;
    default: break;
    }
    ctx->ecx = device;
    if (code == 0x82)
        CallStdcall(ctx, 0x224794, usb_open_default_endpoint, request);
    else if (code == 0xC3)
        CallStdcall(ctx, 0x22479e, usb_close_default_endpoint, request);
    else
        CallStdcall(ctx, 0x2247a8, usb_route_request, Read32(device + kDevController) + 24, request);
    if (Read32(waiting) != 0) {
        if (IsPending(ctx->eax)) {
            WaitForObject(ctx, 0x2247c2, event);
            ctx->eax = Read32(request + kReqStatus);
        }
        Write32(request + kReqCompletion, 0);
        Write32(request + kReqContext, 0);
    }
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
// Inside the instruction after the router call of usb_submit_request; never a target.
GUEST_UNTRANSLATED_ENTRY(0x2247aa, usb_submit_request_2247aa);

// stdcall (request), ret 4: calls its completion routine with (request, context).
GUEST_FUNCTION(0x22424c, usb_complete_request) {
    const uint32_t request = Arg(ctx, 0), routine = Read32(request + kReqCompletion);
    if (routine != 0) CallStdcall(ctx, 0x22425c, routine, request, Read32(request + kReqContext));
    return Ret(ctx, 4);
}

// Completion routine (request, event), ret 8: signals the waiting submitter.
GUEST_FUNCTION(0x224323, usb_signal_event_completion) {
    CallStdcall(ctx, 0x224330, Read32(kImportSetEvent), Arg(ctx, 1), 0u, 0u);
    return Ret(ctx, 8);
}

// ecx = device; stdcall (request), ret 4 -> eax = the router's cancellation result.
GUEST_FUNCTION(0x224334, usb_cancel_device_request) {
    CallStdcall(ctx, 0x224343, usb_cancel_request, Read32(ctx->ecx + kDevController) + 24, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (status), ret 4 -> eax = the system library's error code.
GUEST_FUNCTION(0x224366, usb_status_to_win32_error) {
    ctx->eax = ConvertStatus(Arg(ctx, 0)).win32;
    return Ret(ctx, 4);
}

// stdcall (status), ret 4 -> eax = the kernel status.
GUEST_FUNCTION(0x2243d4, usb_status_to_ntstatus) {
    ctx->eax = ConvertStatus(Arg(ctx, 0)).ntstatus;
    return Ret(ctx, 4);
}

// ecx = g_usb_bus -> eax = a slot off the free list with empty links, or 0.
GUEST_FUNCTION(0x2241fc, usb_device_alloc) {
    const uint32_t bus = ctx->ecx, index = Read8(bus + kBusFreeSlot);
    if (index == kNoLink) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t slot = Read32(bus + kBusSlotArray) + index * 32;
    Write8(bus + kBusFreeSlot, Read8(slot + kDevParent));
    Write8(slot + kDevParent, kNoLink);
    Write8(slot + kDevChild, kNoLink);
    Write8(slot + kDevSibling, kNoLink);
    Write32(slot + kDevClassContext, 0);
    Write8(slot + kDevTypeIndex, kNoTypeIndex);
    ctx->eax = slot;
    return Ret(ctx);
}

// ecx = device -> eax = the linked slot or 0.
GUEST_FUNCTION(0x2242de, usb_device_parent) { LinkedSlot(ctx, kDevParent); return Ret(ctx); }
GUEST_FUNCTION(0x2242f5, usb_device_first_child) { LinkedSlot(ctx, kDevChild); return Ret(ctx); }
GUEST_FUNCTION(0x22430c, usb_device_next_sibling) { LinkedSlot(ctx, kDevSibling); return Ret(ctx); }

// ecx = device -> eax = the class driver's context.
GUEST_FUNCTION(0x224347, usb_device_get_class_context) {
    ctx->eax = Read32(ctx->ecx + kDevClassContext);
    return Ret(ctx);
}
// ecx = device; stdcall (context), ret 4; eax is left as it was.
GUEST_FUNCTION(0x22434b, usb_device_set_class_context) {
    Write32(ctx->ecx + kDevClassContext, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (u16 length, u8 transfer type, u8 low speed), ret 12 -> eax = the bit times of
// one transaction: (overhead + length) x 56 / 6, x 8 at low speed; 0 for types without
// an overhead. The overheads live in a four-word table of the frame.
GUEST_FUNCTION(0x224260, usb_bandwidth_bit_times) {
    ctx->esp -= 16;
    Write32(ctx->esp, 0);
    Write32(ctx->esp + 4, 9);
    Write32(ctx->esp + 8, 0);
    Write32(ctx->esp + 12, 13);
    const uint32_t length = Stack(ctx, 20) & 0xffff, type = Stack(ctx, 24) & 0xff, low_speed = Stack(ctx, 28) & 0xff;
    const uint32_t overhead = Stack(ctx, 4 * type);
    uint32_t bits = 0;
    if (overhead != 0) {
        bits = (overhead + length) * 56 / 6;
        if (low_speed != 0) bits *= 8;
    }
    ctx->eax = bits;
    ctx->esp += 16;
    return Ret(ctx, 12);
}

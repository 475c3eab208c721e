// Taking requests back from the host-controller side: a waiting request is unlinked and
// completed at once; one with TDs on the controller waits, with its endpoint paused, on
// one of the controller's deferred lists until the DPC knows the controller has let go.
// Also closing and aborting an endpoint, and quieting the controller at shutdown.
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x22424c, usb_complete_request);
GUEST_EXTERN(0x226a23, usb_unlink_control_request);
GUEST_EXTERN(0x226a5c, usb_unlink_bulk_request);
GUEST_EXTERN(0x226a95, usb_unlink_interrupt_request);
GUEST_EXTERN(0x226ac4, usb_endpoint_cancel_queued);
GUEST_EXTERN(0x226b3a, usb_endpoint_pause);
GUEST_EXTERN(0x2280ff, usb_ohci_frame_number);
GUEST_EXTERN(0x227c37, usb_ohci_async_remove);
GUEST_EXTERN(0x227ef0, usb_ohci_periodic_remove);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kCancelUnderWay = 0x40020000;
// The interrupt level of each controller's interrupt object (112 bytes per controller).
constexpr uint32_t kInterruptLevels = 0x4937ec, kInterruptObjectSize = 112;

// Takes a request off a queue of first and last pointers linked through +36.
void Unlink(GuestContext* ctx, uint32_t first, uint32_t last, uint32_t request) {
    uint32_t previous = 0;
    if (Read32(first) != request) {
        // The request is on the queue; one without it ends the walk at its end.
        previous = Read32(first);
        while (previous != 0 && Read32(previous + kReqQueueLink) != request) {
            previous = Read32(previous + kReqQueueLink);
            YieldCheck(ctx);
        }
        if (previous == 0) return;
    }
    if (previous == 0)
        Write32(first, Read32(request + kReqQueueLink));
    else
        Write32(previous + kReqQueueLink, Read32(request + kReqQueueLink));
    if (Read32(last) == request) Write32(last, previous);
}

// The waiting queue of an endpoint's type: its first and last fields, or none.
bool QueueOf(uint32_t hc, uint32_t endpoint, uint32_t* first) {
    switch (Read8(endpoint + kEdType)) {
    case kTypeControl: *first = hc + kHcControlFirst; return true;
    case kTypeBulk: *first = hc + kHcBulkFirst; return true;
    case kTypeInterrupt: *first = endpoint + kEdQueueFirst; return true;
    default: return false;
    }
}

}  // namespace
}  // namespace guest

// ecx = controller state, edx = request: off the control queue.
GUEST_FUNCTION(0x226a23, usb_unlink_control_request) {
    Unlink(ctx, ctx->ecx + kHcControlFirst, ctx->ecx + kHcControlLast, ctx->edx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x226a5c, usb_unlink_bulk_request) {
    Unlink(ctx, ctx->ecx + kHcBulkFirst, ctx->ecx + kHcBulkLast, ctx->edx);
    return Ret(ctx);
}
// ecx = endpoint, edx = request: off the endpoint's own queue.
GUEST_FUNCTION(0x226a95, usb_unlink_interrupt_request) {
    Unlink(ctx, ctx->ecx + kEdQueueFirst, ctx->ecx + kEdQueueLast, ctx->edx);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint: completes the endpoint's waiting requests as
// cancelled, in queue order, keeping the others.
GUEST_FUNCTION(0x226ac4, usb_endpoint_cancel_queued) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    uint32_t first = 0;
    if (Read8(endpoint + kEdQueued) == 0 || !QueueOf(hc, endpoint, &first)) return Ret(ctx);
    uint32_t link = first, kept = 0;
    for (;;) {
        const uint32_t request = Read32(link);
        if (request == 0) break;  // the tail is on the queue; its end stops the walk otherwise
        const bool tail = request == Read32(first + 4);
        if (Read32(request + kReqEndpoint) == endpoint) {
            Write32(link, Read32(request + kReqQueueLink));
            Write32(request + kReqStatus, kStatusCancelled);
            Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) - 1);
            CallStdcall(ctx, 0x226b1d, usb_complete_request, request);
        } else {
            kept = request;
            link = request + kReqQueueLink;
        }
        if (tail) break;
        YieldCheck(ctx);
    }
    Write32(first + 4, kept);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint: counts the pause; the first one skips the
// endpoint, stamps the next frame and asks for a start-of-frame interrupt.
GUEST_FUNCTION(0x226b3a, usb_endpoint_pause) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    Write8(endpoint + kEdPauseCount, Read8(endpoint + kEdPauseCount) + 1);
    if (Read8(endpoint + kEdFlags) & kEdPaused) return Ret(ctx);
    Write8(endpoint + 1, Read8(endpoint + 1) | kEdSkipByte);
    ctx->ecx = hc;
    Call(ctx, 0x226b56, usb_ohci_frame_number);
    Write32(endpoint + kEdFrameStamp, ctx->eax + 1);
    if (Read32(hc + kHcPendingBits) != 0) Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) | kEdWaitFrame);
    WriteRegister(hc, kRegInterruptStatus, 4);
    WriteRegister(hc, kRegInterruptEnable, 4);
    Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) | kEdPaused);
    return Ret(ctx);
}

// stdcall (address of the controller's shutdown registration), ret 4: at the controller's
// own interrupt level, masks its interrupts and puts it into reset.
GUEST_FUNCTION(0x226b77, usb_hc_shutdown) {
    const uint32_t hc = Arg(ctx, 0) - kHcShutdownRecord;
    ctx->ecx = Read8(kInterruptLevels + kInterruptObjectSize * Read32(hc + kHcIndex));
    Call(ctx, 0x226b93, Read32(kImportRaiseIrqlTo));
    const uint32_t level = ctx->eax & 0xff;
    WriteRegister(hc, kRegInterruptDisable, 0x80000033);
    WriteRegister(hc, kRegControl, 2);
    LowerIrql(ctx, 0x226bac, level);
    return Ret(ctx, 4);
}

// stdcall (controller state, request), ret 8 -> eax = 0 (completed as cancelled),
// 0x40020000 (completes later) or 0x80000600 (not cancellable).
GUEST_FUNCTION(0x226bb2, usb_cancel_request) {
    const uint32_t hc = Arg(ctx, 0), request = Arg(ctx, 1);
    if (Read16(request + kReqFlags) & kReqCancelled) {
        ctx->eax = kCancelUnderWay;
        return Ret(ctx, 8);
    }
    const uint32_t level = RaiseIrql(ctx, 0x226bcc), endpoint = Read32(request + kReqEndpoint);
    uint32_t result = kCancelUnderWay;
    if (Read8(endpoint + kEdFlags) & kEdClosing) {
        // The close completes it.
    } else if (Read16(request + kReqFlags) & kReqQueued) {
        const uint32_t type = Read8(endpoint + kEdType);
        if (type == kTypeControl || type == kTypeBulk || type == kTypeInterrupt) {
            ctx->ecx = type == kTypeInterrupt ? endpoint : hc;
            ctx->edx = request;
            Call(ctx, 0x226c0f,
                 type == kTypeControl ? usb_unlink_control_request
                                      : type == kTypeBulk ? usb_unlink_bulk_request : usb_unlink_interrupt_request);
            Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) - 1);
            Write16(request + kReqFlags, Read16(request + kReqFlags) | kReqCancelled);
            Write32(request + kReqStatus, kStatusCancelled);
            CallStdcall(ctx, 0x226c3a, usb_complete_request, request);
            result = 0;
        } else {
            result = kStatusTypeNotServed;
        }
    } else {
        Write16(request + kReqFlags, Read16(request + kReqFlags) | kReqCancelled);
        Write32(request + kReqQueueLink, Read32(hc + kHcCancelList));
        Write32(hc + kHcCancelList, request);
        CallRegs(ctx, 0x226c5a, usb_endpoint_pause, hc, endpoint);
    }
    LowerIrql(ctx, 0x226c62, level);
    ctx->eax = result;
    return Ret(ctx, 8);
}

// ecx = controller state, edx = request (code 0x43) -> eax = pending: the endpoint leaves
// the schedule now and its record the controller once the close list is served.
GUEST_FUNCTION(0x226c69, usb_endpoint_close) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    const uint32_t level = RaiseIrql(ctx, 0x226c76);
    Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) | kEdClosing);
    CallRegs(ctx, 0x226c85, usb_endpoint_cancel_queued, hc, endpoint);
    const uint32_t type = Read8(endpoint + kEdType);
    ctx->ecx = hc;
    ctx->edx = endpoint;
    if (type == kTypeIso || type == kTypeInterrupt)
        Call(ctx, 0x226c9a, usb_ohci_periodic_remove);
    else
        Call(ctx, 0x226ca3, usb_ohci_async_remove);
    CallRegs(ctx, 0x226cad, usb_endpoint_pause, hc, endpoint);
    Write32(request + kReqLink20, Read32(hc + kHcCloseList));
    Write32(hc + kHcCloseList, request);
    LowerIrql(ctx, 0x226cc4, level);
    ctx->eax = kStatusPending;
    return Ret(ctx);
}

// ecx = controller state, edx = request (code 0x46) -> eax = 0 (nothing on the
// controller) or pending; the endpoint stays open.
GUEST_FUNCTION(0x226cd0, usb_endpoint_abort) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    uint32_t result = 0;
    const uint32_t level = RaiseIrql(ctx, 0x226cdf);
    CallRegs(ctx, 0x226ce9, usb_endpoint_cancel_queued, hc, endpoint);
    if (Read8(endpoint + kEdActive) != 0) {
        Write32(request + kReqLink20, Read32(hc + kHcAbortList));
        Write32(hc + kHcAbortList, request);
        CallRegs(ctx, 0x226d0b, usb_endpoint_pause, hc, endpoint);
        result = kStatusPending;
    }
    LowerIrql(ctx, 0x226d17, level);
    ctx->eax = result;
    return Ret(ctx);
}

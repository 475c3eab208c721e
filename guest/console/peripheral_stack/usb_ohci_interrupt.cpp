// The OHCI controller's interrupt: the service routine masks the controller, keeps the
// frame counter's high part and queues the DPC; the DPC retires the done queue in
// completion order and serves the cancel, abort and close lists once their endpoints
// have surely left the schedule.
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x22424c, usb_complete_request);
GUEST_EXTERN(0x227b1e, usb_ohci_root_hub_change);
GUEST_EXTERN(0x227bdd, usb_ohci_td_free);
GUEST_EXTERN(0x2280ff, usb_ohci_frame_number);
GUEST_EXTERN(0x2282c5, usb_ohci_td_complete);
GUEST_EXTERN(0x228371, usb_ohci_process_cancel_list);
GUEST_EXTERN(0x228473, usb_ohci_flush_endpoint);
GUEST_EXTERN(0x2284c9, usb_ohci_process_abort_list);
GUEST_EXTERN(0x228550, usb_ohci_process_close_list);
GUEST_EXTERN(0x22893b, usb_ohci_iso_release);
GUEST_EXTERN(0x228ca4, usb_ohci_iso_td_complete);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kInterruptCount = 0x47ccd8;
constexpr uint32_t kSchedulingOverrun = 0x01, kWritebackDoneHead = 0x02, kStartOfFrame = 0x04,
                   kFrameNumberOverflow = 0x20, kRootHubStatusChange = 0x40, kMasterEnable = 0x80000000;
constexpr uint32_t kCodeIsoClose = 0x4a;

// One pause of the endpoint is over; the last one lets the controller see it again.
void Unpause(uint32_t endpoint) {
    Write8(endpoint + kEdPauseCount, Read8(endpoint + kEdPauseCount) - 1);
    if (Read8(endpoint + kEdPauseCount) == 0) {
        Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) & ~kEdPaused);
        Write8(endpoint + 1, Read8(endpoint + 1) & ~kEdSkipByte);
    }
}

// Retires a cancelled request's TDs: its first TD, found on the endpoint's queue, ends
// with "not accessed", and the chain closes over the TDs that went.
void ServeCancel(GuestContext* ctx, uint32_t hc, uint32_t request, uint32_t endpoint) {
    const uint32_t head_before = Read32(endpoint + kEdHeadP) & ~0xFu, tail = Read32(endpoint + kEdTailP);
    uint32_t previous = 0, at = head_before;
    while (at != 0 && at != tail && Read32(Virtual(at) + kTdRequest) != request) {
        previous = Virtual(at);
        at = Read32(previous + kTdNext);
        YieldCheck(ctx);
    }
    // A request whose TDs all went meanwhile has none before the tail: only its pause ends
    // (the tail TD is no request's and is never retired here).
    if (at != 0 && at != tail) {
        const uint32_t td = Virtual(at);
        Write32(endpoint + kEdHeadP, (Read32(endpoint + kEdHeadP) & 0xF) | Read32(td + kTdNext));
        Write32(td + kTdControl, Read32(td + kTdControl) | 0xF0000000);
        CallRegs(ctx, 0x22840e, usb_ohci_td_complete, hc, td);
        if (previous != 0) {
            Write32(previous + kTdNext, Read32(endpoint + kEdHeadP) & ~0xFu);
            Write32(endpoint + kEdHeadP, (Read32(endpoint + kEdHeadP) & 0xF) | head_before);
        }
    }
    Unpause(endpoint);
}

void ServeAbort(GuestContext* ctx, uint32_t hc, uint32_t request, uint32_t endpoint) {
    CallRegs(ctx, 0x2284f6, usb_ohci_flush_endpoint, hc, endpoint);
    Unpause(endpoint);
    Write32(request + kReqStatus, 0);
    CallStdcall(ctx, 0x22852a, usb_complete_request, request);
}

// Flushes the endpoint, keeps its data toggle in the device's word, and gives the record
// back to the pool.
void ServeClose(GuestContext* ctx, uint32_t hc, uint32_t request, uint32_t endpoint) {
    if (Read8(request + kReqCode) == kCodeIsoClose) {
        ctx->ecx = hc;
        ctx->edx = request;
        Call(ctx, 0x228588, usb_ohci_iso_release);
        return;
    }
    CallRegs(ctx, 0x228593, usb_ohci_flush_endpoint, hc, endpoint);
    const uint32_t toggles = Read32(request + kReqToggleWord);
    if (toggles != 0) {
        const uint32_t control = Read32(endpoint + kEdControl), number = (control >> 7) & 0xF;
        const uint32_t bit = ((control >> 11) & 3) == 2 ? 0x10000u << number : 1u << number;
        if (Read32(endpoint + kEdHeadP) & 2)
            Write32(toggles, Read32(toggles) | bit);
        else
            Write32(toggles, Read32(toggles) & ~bit);
    }
    Write32(endpoint + kEdNext, Read32(kFreeEndpoints));
    Write32(kFreeEndpoints, endpoint);
    Write32(request + kReqStatus, 0);
    CallStdcall(ctx, 0x22860f, usb_complete_request, request);
}

using Serve = void (*)(GuestContext*, uint32_t hc, uint32_t request, uint32_t endpoint);

// ecx = controller state, edx = frame number -> al = 1 while the list still holds
// requests. Each request is looked at once: one whose endpoint may still be seen by the
// controller waits for a later pass, the others are served.
void ProcessList(GuestContext* ctx, uint32_t field, uint32_t link, bool restamp, Serve serve) {
    const uint32_t hc = ctx->ecx, frame = ctx->edx;
    uint32_t request = Read32(hc + field), waiting = 0, oldest_waiting = 0;
    Write32(hc + field, 0);
    while (request != 0) {
        const uint32_t next = Read32(request + link), endpoint = Read32(request + kReqEndpoint);
        bool wait = frame < Read32(endpoint + kEdFrameStamp);
        if (!wait && (Read8(endpoint + kEdFlags) & kEdWaitFrame)) {
            Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) & ~kEdWaitFrame);
            if (restamp) Write32(endpoint + kEdFrameStamp, frame + 1);
            wait = true;
        }
        if (wait) {
            Write32(request + link, waiting);
            waiting = request;
            if (oldest_waiting == 0) oldest_waiting = request;
        } else {
            serve(ctx, hc, request, endpoint);
        }
        request = next;
        YieldCheck(ctx);
    }
    // Requests a completion routine put on the list meanwhile stay on it, after those
    // that wait, and count for al: storing only the waiting ones would drop them from
    // every list, and their owners wait for a completion.
    if (oldest_waiting != 0) {
        Write32(oldest_waiting + link, Read32(hc + field));
        Write32(hc + field, waiting);
    }
    ctx->eax = Read32(hc + field) != 0 ? 1 : 0;
}
}  // namespace
}  // namespace guest

// stdcall (interrupt object, controller state), ret 8 -> al = 1 when the controller
// raised an enabled interrupt.
GUEST_FUNCTION(0x228069, usb_ohci_isr) {
    const uint32_t hc = Arg(ctx, 1);
    Write32(kInterruptCount, Read32(kInterruptCount) + 1);
    const uint32_t enabled = ReadRegister(hc, kRegInterruptEnable);
    uint32_t pending = ReadRegister(hc, kRegInterruptStatus) & enabled;
    if (pending == 0 || (enabled & kMasterEnable) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    WriteRegister(hc, kRegInterruptDisable, kMasterEnable);
    if (pending & kSchedulingOverrun) {
        WriteRegister(hc, kRegInterruptStatus, kSchedulingOverrun);
        pending &= ~kSchedulingOverrun;
    }
    if (pending & kFrameNumberOverflow) {
        const uint32_t f = Read16(Read32(hc + kHcHcca) + kHccaFrameNumber), h = Read32(hc + kHcFrameHigh);
        Write32(hc + kHcFrameHigh, h + 0x10000 - ((f ^ h) & 0x8000));
        WriteRegister(hc, kRegInterruptStatus, kFrameNumberOverflow);
        pending &= ~kFrameNumberOverflow;
    }
    if (pending != 0) {
        Write32(hc + kHcPendingBits, pending);
        CallStdcall(ctx, 0x2280f4, Read32(kImportInsertDpc), hc + kHcDpc, 0u, 0u);
    } else {
        WriteRegister(hc, kRegInterruptEnable, kMasterEnable);
    }
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (DPC object, controller state, two arguments not read), ret 16.
GUEST_FUNCTION(0x22862a, usb_ohci_dpc) {
    const uint32_t hc = Arg(ctx, 1);
    uint32_t bits = Read32(hc + kHcPendingBits);
    Write32(hc + kHcPendingBits, 0);
    if (bits & kWritebackDoneHead) {
        const uint32_t hcca = Read32(hc + kHcHcca), done = Read32(hcca + kHccaDoneHead) & ~0xFu;
        Write32(hcca + kHccaDoneHead, 0);
        if (done != 0) {
            // The controller links each TD to the one it retired before: turned round,
            // with virtual links, into completion order.
            uint32_t first = 0, phys = done;
            while (phys != 0) {
                const uint32_t td = Virtual(phys);
                phys = Read32(td + kTdNext);
                Write32(td + kTdNext, first);
                first = td;
                YieldCheck(ctx);
            }
            for (uint32_t td = first; td != 0;) {
                const uint32_t next = Read32(td + kTdNext);
                ctx->ecx = hc;
                ctx->edx = td;
                if (Read32(td + kTdControl) & 0x10000)
                    Call(ctx, 0x2286a5, usb_ohci_iso_td_complete);
                else
                    Call(ctx, 0x2286ac, usb_ohci_td_complete);
                td = next;
                YieldCheck(ctx);
            }
        }
        WriteRegister(hc, kRegInterruptStatus, kWritebackDoneHead);
        WriteRegister(hc, kRegCommandStatus, 6);
        bits &= ~kWritebackDoneHead;
    }
    if (bits & kStartOfFrame) {
        bits &= ~kStartOfFrame;
        WriteRegister(hc, kRegInterruptStatus, kStartOfFrame);
        WriteRegister(hc, kRegInterruptDisable, kStartOfFrame);
    }
    ctx->ecx = hc;
    Call(ctx, 0x2286df, usb_ohci_frame_number);
    const uint32_t frame = ctx->eax;
    uint32_t waiting = 0;
    struct ListStep {
        GuestFunction routine;
        uint32_t ret;
    };
    const ListStep steps[3] = {{usb_ohci_process_cancel_list, 0x2286eb},
                               {usb_ohci_process_abort_list, 0x2286f6},
                               {usb_ohci_process_close_list, 0x228701}};
    for (const ListStep& step : steps) {
        ctx->ecx = hc;
        ctx->edx = frame;
        Call(ctx, step.ret, step.routine);
        waiting |= ctx->eax & 0xff;
    }
    if (waiting != 0) {
        WriteRegister(hc, kRegInterruptStatus, kStartOfFrame);
        WriteRegister(hc, kRegInterruptEnable, kStartOfFrame);
    }
    if (bits & kRootHubStatusChange) {
        ctx->ecx = hc;
        Call(ctx, 0x228720, usb_ohci_root_hub_change);
        bits &= ~kRootHubStatusChange;
        WriteRegister(hc, kRegInterruptStatus, kRootHubStatusChange);
    }
    if (bits != 0) WriteRegister(hc, kRegInterruptStatus, bits);
    WriteRegister(hc, kRegInterruptEnable, kMasterEnable);
    return Ret(ctx, 16);
}

// ecx = controller state, edx = frame number -> al = 1 while requests still wait.
GUEST_FUNCTION(0x228371, usb_ohci_process_cancel_list) {
    ProcessList(ctx, kHcCancelList, kReqQueueLink, true, ServeCancel);
    return Ret(ctx);
}
GUEST_FUNCTION(0x2284c9, usb_ohci_process_abort_list) {
    ProcessList(ctx, kHcAbortList, kReqLink20, true, ServeAbort);
    return Ret(ctx);
}
GUEST_FUNCTION(0x228550, usb_ohci_process_close_list) {
    ProcessList(ctx, kHcCloseList, kReqLink20, false, ServeClose);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint: every queued TD ends "not accessed" and its
// request completes; the tail TD goes too, leaving the endpoint without any TD.
GUEST_FUNCTION(0x228473, usb_ohci_flush_endpoint) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    for (uint32_t head = Read32(endpoint + kEdHeadP); (head & ~0xFu) != 0; head = Read32(endpoint + kEdHeadP)) {
        const uint32_t td = Virtual(head & ~0xFu);
        if ((head & ~0xFu) == Read32(endpoint + kEdTailP)) {
            Write32(endpoint + kEdTailP, 0);
            Write32(endpoint + kEdHeadP, head & 0xF);
            CallStdcall(ctx, 0x22849a, usb_ohci_td_free, td);
            break;
        }
        Write32(td + kTdControl, Read32(td + kTdControl) | 0xF0000000);
        Write32(endpoint + kEdHeadP, (head & 0xF) | Read32(td + kTdNext));
        CallRegs(ctx, 0x2284bd, usb_ohci_td_complete, hc, td);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

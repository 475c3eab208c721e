// The OHCI controller's retired transfer descriptors: bytes moved, the TD and its budget
// unit given back, waiting requests started, the request finished after its last TD, and
// the error path that takes a failed request's other TDs off its endpoint at once.
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x22424c, usb_complete_request);
GUEST_EXTERN(0x227bdd, usb_ohci_td_free);
GUEST_EXTERN(0x228db4, usb_ohci_take_control_tds);
GUEST_EXTERN(0x228dd3, usb_ohci_take_bulk_tds);
GUEST_EXTERN(0x228e5f, usb_ohci_build_tds);
GUEST_EXTERN(0x228123, usb_ohci_request_finish);
GUEST_EXTERN(0x22819f, usb_ohci_endpoint_refill);
GUEST_EXTERN(0x2281d1, usb_ohci_td_complete_error);
GUEST_EXTERN(0x22915d, usb_ohci_pump_interrupt);
GUEST_EXTERN(0x2291b0, usb_ohci_pump_bulk);
GUEST_EXTERN(0x2291fd, usb_ohci_pump_control);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kConditionUnderrun = 9;

// The bytes a retired TD moved: all of them when CBP is 0, else its count less what is
// left up to BE (which may lie in the next page).
uint32_t BytesMoved(uint32_t td) {
    const uint32_t cbp = Read32(td + kTdCbp), bytes = Read8(td + kTdBytes);
    if (cbp == 0) return bytes;
    const uint32_t c = cbp & 0xfff, e = Read32(td + kTdBe) & 0xfff;
    const uint32_t left = e >= c ? e - c + 1 : e + 0x1000 - c + 1;
    return bytes - left;
}

void FreeTd(GuestContext* ctx, uint32_t ret, uint32_t td) { CallStdcall(ctx, ret, usb_ohci_td_free, td); }
void Finish(GuestContext* ctx, uint32_t ret, uint32_t hc, uint32_t endpoint, uint32_t request) {
    ctx->ecx = hc;
    ctx->edx = endpoint;
    Push(ctx, request);
    Call(ctx, ret, usb_ohci_request_finish);
}

// ecx = controller state: starts control or bulk requests in queue order while the budget
// allows. From the budget test on: esi = controller state, edi = the head request, esi
// and edi saved on the stack.
void PumpSharedBody(GuestContext* ctx, int entry, uint32_t first, GuestFunction take, uint32_t take_ret,
                    uint32_t build_ret) {
    if (entry == 1) goto budget_test;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
next:
    ctx->edi = Read32(ctx->esi + first);
    if (ctx->edi == 0) goto out;
budget_test:
    CallStdcall(ctx, take_ret, take, uint32_t{Read16(ctx->edi + kReqGivenLength)});
    if (ctx->eax == 0) goto out;
    Write32(ctx->esi + first, Read32(ctx->edi + kReqQueueLink));
    if (Read32(ctx->esi + first) == 0) Write32(ctx->esi + first + 4, 0);
    ctx->ecx = ctx->esi;
    ctx->edx = Read32(ctx->edi + kReqEndpoint);
    Push(ctx, ctx->edi);
    Call(ctx, build_ret, usb_ohci_build_tds);
    YieldCheck(ctx);
    goto next;
out:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

// ecx = controller state, edx = a retired general TD.
GUEST_FUNCTION(0x2282c5, usb_ohci_td_complete) {
    const uint32_t hc = ctx->ecx, td = ctx->edx;
    const uint32_t endpoint = Read32(td + kTdEndpoint), request = Read32(td + kTdRequest);
    if (Read8(td + kTdKind) == kKindSetup) {
        FreeTd(ctx, 0x2282e9, Virtual(Read32(td + kTdBe) - 7));
        Write16(kControlTdsFree, Read16(kControlTdsFree) + 1);
    }
    if (ConditionCode(td) != 0) {
        ctx->ecx = hc;
        ctx->edx = td;
        return TailCall(ctx, usb_ohci_td_complete_error);
    }
    Write32(request + kReqWord20, Read32(request + kReqWord20) + BytesMoved(td));
    const bool last = (Read8(td + kTdFlags) & kTdLast) != 0;
    FreeTd(ctx, 0x228343, td);
    CallRegs(ctx, 0x22834d, usb_ohci_endpoint_refill, hc, endpoint);
    if (last) {
        Write32(request + kReqStatus, 0);
        Finish(ctx, 0x228366, hc, endpoint, request);
    }
    return Ret(ctx);
}

// ecx = controller state, edx = a TD that ended with a condition code: the request's TDs
// up to its last (or up to the status stage of an accepted short read) are freed.
GUEST_FUNCTION(0x2281d1, usb_ohci_td_complete_error) {
    const uint32_t hc = ctx->ecx, td = ctx->edx;
    const uint32_t endpoint = Read32(td + kTdEndpoint), request = Read32(td + kTdRequest);
    const uint32_t code = ConditionCode(td);
    bool error = true;
    if (code == kConditionUnderrun && Read8(request + kReqShortOk) != 0) {
        Write32(request + kReqWord20, Read32(request + kReqWord20) + BytesMoved(td));
        Write32(request + kReqStatus, 0);
        error = false;
    } else {
        Write32(request + kReqStatus, 0xC0000000 | code);
    }
    // The controller left HeadP at the TD after this one.
    uint32_t freed = td, next = Read32(endpoint + kEdHeadP) & ~0xFu;
    bool last = false;
    for (;;) {
        last = (Read8(freed + kTdFlags) & kTdLast) != 0;
        FreeTd(ctx, 0x228217, freed);
        CallRegs(ctx, 0x228221, usb_ohci_endpoint_refill, hc, endpoint);
        if (last) break;
        // The queue's tail TD is never the request's: the walk ends there at the latest.
        if (next == Read32(endpoint + kEdTailP)) break;
        const uint32_t following = Virtual(next);
        if (Read8(following + kTdKind) == kKindStatus && !error) break;
        freed = following;
        next = Read32(following + kTdNext);
        YieldCheck(ctx);
    }
    Write32(endpoint + kEdHeadP, (Read32(endpoint + kEdHeadP) & 0xF) | next);
    if (last) Finish(ctx, 0x228299, hc, endpoint, request);
    if (Read8(endpoint + kEdType) == kTypeControl || !error)
        Write32(endpoint + kEdHeadP, Read32(endpoint + kEdHeadP) & ~1u);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint, stdcall (request), ret 4: the request's pages
// unlocked, off the cancel list, marked finished and completed.
GUEST_FUNCTION(0x228123, usb_ohci_request_finish) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx, request = Arg(ctx, 0);
    Write8(endpoint + kEdActive, Read8(endpoint + kEdActive) - 1);
    if (Read32(request + kReqBuffer) != 0)
        CallStdcall(ctx, 0x228146, Read32(kImportLockPages), Read32(request + kReqBuffer),
                    uint32_t{Read16(request + kReqGivenLength)}, 1u);
    if (Read16(request + kReqFlags) & kReqCancelled) {
        uint32_t link = hc + kHcCancelList;
        while (Read32(link) != 0 && Read32(link) != request) {
            link = Read32(link) + kReqQueueLink;
            YieldCheck(ctx);
        }
        if (Read32(link) == request) {
            Write32(link, Read32(request + kReqQueueLink));
            Write32(request + kReqQueueLink, 0);
            Write8(endpoint + kEdPauseCount, Read8(endpoint + kEdPauseCount) - 1);
            if (Read8(endpoint + kEdPauseCount) == 0) {
                Write8(endpoint + kEdFlags, Read8(endpoint + kEdFlags) & ~kEdPaused);
                Write8(endpoint + 1, Read8(endpoint + 1) & ~kEdSkipByte);
            }
        }
    }
    Write16(request + kReqFlags, Read16(request + kReqFlags) | kReqFinished);
    CallStdcall(ctx, 0x228199, usb_complete_request, request);
    return Ret(ctx, 4);
}

// ecx = controller state, edx = endpoint: one TD unit back to its type and waiting
// requests started.
GUEST_FUNCTION(0x22819f, usb_ohci_endpoint_refill) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    switch (Read8(endpoint + kEdType)) {
    case kTypeControl:
        Write16(kControlTdsFree, Read16(kControlTdsFree) + 1);
        ctx->ecx = hc;
        Call(ctx, 0x2281b7, usb_ohci_pump_control);
        break;
    case kTypeBulk:
        Write16(kBulkTdsFree, Read16(kBulkTdsFree) + 1);
        ctx->ecx = hc;
        Call(ctx, 0x2281c4, usb_ohci_pump_bulk);
        break;
    case kTypeInterrupt:
        Write16(endpoint + kEdTdsOnController, Read16(endpoint + kEdTdsOnController) - 1);
        ctx->ecx = hc;
        ctx->edx = endpoint;
        Call(ctx, 0x2281cf, usb_ohci_pump_interrupt);
        break;
    default: break;
    }
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint: starts its queued requests while it holds at
// most three TDs on the controller.
GUEST_FUNCTION(0x22915d, usb_ohci_pump_interrupt) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    for (uint32_t request = Read32(endpoint + kEdQueueFirst); request != 0;
         request = Read32(endpoint + kEdQueueFirst)) {
        const uint32_t count = Read16(request + kReqGivenLength), held = Read16(endpoint + kEdTdsOnController);
        if (held + count > 3) break;
        Write32(endpoint + kEdQueueFirst, Read32(request + kReqQueueLink));
        if (Read32(endpoint + kEdQueueFirst) == 0) Write32(endpoint + kEdQueueLast, 0);
        Write16(endpoint + kEdTdsOnController, held + count);
        ctx->ecx = hc;
        ctx->edx = endpoint;
        Push(ctx, request);
        Call(ctx, 0x2291a6, usb_ohci_build_tds);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// ecx = controller state.
GUEST_FUNCTION(0x2291b0, usb_ohci_pump_bulk) {
    PumpSharedBody(ctx, 0, kHcBulkFirst, usb_ohci_take_bulk_tds, 0x2291c5, 0x2291f1);
    return Ret(ctx);
}
GUEST_FUNCTION(0x2291fd, usb_ohci_pump_control) {
    PumpSharedBody(ctx, 0, kHcControlFirst, usb_ohci_take_control_tds, 0x22921b, 0x22923e);
    return Ret(ctx);
}
GUEST_ENTRY(0x229212, usb_ohci_pump_control_229212) {
    PumpSharedBody(ctx, 1, kHcControlFirst, usb_ohci_take_control_tds, 0x22921b, 0x22923e);
    return Ret(ctx);
}

// The OHCI controller's descriptor pools: transfer descriptors and isochronous blocks off
// their free lists, the control and bulk TD budgets, the 32-bit frame number, and the
// control and bulk endpoint lists kept in software and for the controller.
#include "guest/console/peripheral_stack/usb_ohci.h"

using namespace guest::usb;

namespace guest {
namespace {
// The list an asynchronous endpoint belongs to: its head field and head register.
struct AsyncList {
    uint32_t head, reg;
};
AsyncList ListOf(uint32_t hc, uint32_t endpoint) {
    if (Read8(endpoint + kEdType) == kTypeControl) return {hc + kHcControlHead, kRegControlHeadEd};
    return {hc + kHcBulkHead, kRegBulkHeadEd};
}

// stdcall (u16 count), ret 4: takes `count` units of a budget when that many are free.
void TakeTds(GuestContext* ctx, uint32_t free_word) {
    const uint32_t count = Arg(ctx, 0) & 0xffff, free = Read16(free_word);
    ctx->eax = 0;
    if (free >= count) {
        Write16(free_word, free - count);
        ctx->eax = 1;
    }
}
}  // namespace
}  // namespace guest

// stdcall (byte tag), ret 4 -> eax = a TD off the free list (callers reserved it first).
GUEST_FUNCTION(0x228d94, usb_ohci_td_alloc) {
    const uint32_t td = Read32(kFreeTds);
    // The routine has no empty-list path: on an empty list the guest would write the TD's
    // fields through address 0, so the program stops instead.
    if (td == 0) FailGuestState(ctx, 0x228d94, "the free TD list is empty");
    Write32(kFreeTds, Read32(td + kTdEndpoint));
    Write32(td + kTdControl, Read32(td + kTdControl) & ~0x10000u);
    Write8(td + kTdTag, Arg(ctx, 0) & 0xff);
    ctx->eax = td;
    return Ret(ctx, 4);
}

// stdcall (TD), ret 4: marks it free and pushes it on the free list.
GUEST_FUNCTION(0x227bdd, usb_ohci_td_free) {
    const uint32_t td = Arg(ctx, 0);
    Write32(td + kTdNext, 0xFFFFFFFF);
    Write8(td + kTdTag, 0xff);
    Write32(td + kTdEndpoint, Read32(kFreeTds));
    Write32(kFreeTds, td);
    return Ret(ctx, 4);
}

// -> eax = an isochronous block (linked through +0) or 0.
GUEST_FUNCTION(0x228738, usb_ohci_iso_block_alloc) {
    const uint32_t block = Read32(kFreeIsoBlocks);
    if (block != 0) Write32(kFreeIsoBlocks, Read32(block));
    ctx->eax = block;
    return Ret(ctx);
}

GUEST_FUNCTION(0x228db4, usb_ohci_take_control_tds) {
    TakeTds(ctx, kControlTdsFree);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x228dd3, usb_ohci_take_bulk_tds) {
    TakeTds(ctx, kBulkTdsFree);
    return Ret(ctx, 4);
}

// ecx = controller state -> eax = the frame number: the high part kept by the interrupt
// routine joined to the 16-bit counter, one frame ahead of an overflow not yet handled.
GUEST_FUNCTION(0x2280ff, usb_ohci_frame_number) {
    const uint32_t f = Read16(Read32(ctx->ecx + kHcHcca) + kHccaFrameNumber), h = Read32(ctx->ecx + kHcFrameHigh);
    ctx->eax = (h | (f & 0x7FFF)) + ((h ^ f) & 0x8000);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint: puts it at the head of its list.
GUEST_FUNCTION(0x227bfa, usb_ohci_async_insert) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    const AsyncList list = ListOf(hc, endpoint);
    const uint32_t old = Read32(list.head);
    Write32(endpoint + kEdNext, old);
    Write32(endpoint + kEdNextEd, old != 0 ? Read32(old + kEdPhys) : 0);
    Write32(list.head, endpoint);
    WriteRegister(hc, list.reg, Read32(endpoint + kEdPhys));
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint (on its list): takes it out of the list.
GUEST_FUNCTION(0x227c37, usb_ohci_async_remove) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx;
    const AsyncList list = ListOf(hc, endpoint);
    uint32_t previous = Read32(list.head);
    if (previous == endpoint) {
        Write32(list.head, Read32(endpoint + kEdNext));
        WriteRegister(hc, list.reg, Read32(endpoint + kEdNextEd));
        return Ret(ctx);
    }
    // The endpoint is on the list; a list without it ends the search instead of reading
    // through address 0.
    while (previous != 0 && Read32(previous + kEdNext) != endpoint) {
        previous = Read32(previous + kEdNext);
        YieldCheck(ctx);
    }
    if (previous != 0) {
        Write32(previous + kEdNext, Read32(endpoint + kEdNext));
        Write32(previous + kEdNextEd, Read32(endpoint + kEdNextEd));
    }
    return Ret(ctx);
}

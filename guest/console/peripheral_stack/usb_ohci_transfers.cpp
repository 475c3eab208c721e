// The OHCI controller's transfers: the TD count of a request, the control and bulk
// queues and each interrupt endpoint's own queue, and the chain builder that turns a
// request into TDs on its endpoint (setup stage, one TD per packet never crossing more
// than one page end, status stage) and hands them to the controller.
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x228d94, usb_ohci_td_alloc);
GUEST_EXTERN(0x228df2, usb_ohci_td_count);
GUEST_EXTERN(0x228e25, usb_ohci_next_buffer_chunk);
GUEST_EXTERN(0x228e5f, usb_ohci_build_tds);
GUEST_EXTERN(0x22915d, usb_ohci_pump_interrupt);
GUEST_EXTERN(0x2291b0, usb_ohci_pump_bulk);
GUEST_EXTERN(0x2291fd, usb_ohci_pump_control);
GUEST_EXTERN(0x22924a, usb_ohci_queue_interrupt);
GUEST_EXTERN(0x22927d, usb_ohci_queue_bulk);
GUEST_EXTERN(0x2292b9, usb_ohci_queue_control);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kMaxInterruptTds = 3;
// TD control words: condition code "not accessed", the bits below 18 kept; rounding and delay.
constexpr uint32_t kTdKeptBits = 0x3FFFF, kTdNotAccessed = 0xE0000000,
                   kTdRounding = 1u << 18, kTdDelayMask = 7u << 21;
constexpr uint32_t kPidSetup = 0, kPidOut = 1, kPidIn = 2;
constexpr uint32_t kToggleData0 = 2, kToggleData1 = 3;

// The chain builder's frame (below ebp): the controller state, the toggle value, the
// buffer pointer and the bytes not yet cut into pieces, the bytes and the physical address
// left in the current piece, the last data TD, the TD tag. The request is [ebp+8]; esi is
// the TD to fill, edi the request, ebx the endpoint.
constexpr uint32_t kLocController = 4, kLocToggle = 8, kLocPointer = 12, kLocLeft = 16, kLocPiece = 20,
                   kLocPhys = 24, kLocLastData = 28, kLocTag = 32, kLocBytes = 0x20;
uint32_t Local(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
void SetLocal(GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }

uint32_t TdWord(uint32_t td, uint32_t toggle, uint32_t delay, uint32_t pid) {
    return (Read32(td + kTdControl) & kTdKeptBits) | kTdNotAccessed | (toggle & 3) << 24 | (delay & 7) << 21 |
           (pid & 3) << 19;
}
void FillTd(uint32_t td, uint32_t control, uint32_t cbp, uint32_t be, uint32_t bytes, uint32_t flags) {
    Write32(td + kTdControl, control);
    Write32(td + kTdCbp, cbp);
    Write32(td + kTdBe, be);
    Write8(td + kTdBytes, bytes);
    Write8(td + kTdFlags, flags);
}

// esi = the filled TD: a new TD with the same tag follows it and becomes the one to fill.
void NextTdToFill(GuestContext* ctx, uint32_t ret) {
    CallStdcall(ctx, ret, usb_ohci_td_alloc, Local(ctx, kLocTag));
    Write32(ctx->esi + kTdNext, Read32(ctx->eax + kTdPhys));
    ctx->esi = ctx->eax;
}

// The next page piece of the buffer into the frame: its physical address and length.
void NextPiece(GuestContext* ctx, uint32_t ret) {
    ctx->ecx = ctx->ebp - kLocPointer;
    ctx->edx = ctx->ebp - kLocLeft;
    Push(ctx, ctx->ebp - kLocPiece);
    Call(ctx, ret, usb_ohci_next_buffer_chunk);
    SetLocal(ctx, kLocPhys, ctx->eax);
}

// Appends a request to a queue of first and last pointers linked through +36.
void Append(uint32_t first, uint32_t last, uint32_t request) {
    const uint32_t tail = Read32(last);
    if (tail != 0)
        Write32(tail + kReqQueueLink, request);
    else
        Write32(first, request);
    Write32(last, request);
}

// ecx = controller state, edx = request: the control or bulk queue and its pump.
void QueueShared(GuestContext* ctx, uint32_t budget, uint32_t first, GuestFunction pump, uint32_t ret) {
    const uint32_t hc = ctx->ecx, request = ctx->edx;
    if (Read16(request + kReqGivenLength) > Read16(budget)) {
        ctx->eax = kStatusTooManyTds;
        return;
    }
    Append(hc + first, hc + first + 4, request);
    ctx->ecx = hc;
    Call(ctx, ret, pump);
    ctx->eax = kStatusPending;
}

void TdCountBody(GuestContext* ctx, int entry) {
    uint32_t length = 0;
    if (entry == 1) goto mask;
    ctx->eax = Read32(ctx->edx + kEdControl) >> 16;
mask:  // 0x228e00: eax = the endpoint's control word >> 16, ecx = request, edx = endpoint
    ctx->eax &= 0x7ff;
    length = Read32(ctx->ecx + kReqWord20);
    Push(ctx, ctx->edx);
    ctx->edx = 0;
    {
        const uint32_t max_packet = ctx->eax;
        ctx->eax = length;
        Div32(ctx, 0x228e0b, max_packet);
    }
    if (ctx->edx != 0) ctx->eax += 1;
    ctx->edx = Pop(ctx);
    if (Read8(ctx->edx + kEdType) == kTypeControl) ctx->eax += 3;
}

void BuildTdsBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto data_kind;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->edx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetLocal(ctx, kLocController, ctx->ecx);
    SetLocal(ctx, kLocTag, Read8(ctx->ecx + kHcIndex));
    SetLocal(ctx, kLocToggle, 0);
    SetLocal(ctx, kLocLastData, 0);
    Write8(ctx->ebx + kEdQueued, Read8(ctx->ebx + kEdQueued) - 1);
    Write8(ctx->ebx + kEdActive, Read8(ctx->ebx + kEdActive) + 1);
    Write16(ctx->edi + kReqFlags, (Read16(ctx->edi + kReqFlags) & ~6u) | kReqOnController);
    // The first TD to fill is the endpoint's tail; a new endpoint gets its first TD.
    if (Read32(ctx->ebx + kEdTailP) == 0) {
        CallStdcall(ctx, 0x228ea4, usb_ohci_td_alloc, Local(ctx, kLocTag));
        ctx->esi = ctx->eax;
        Write32(ctx->ebx + kEdHeadP, (Read32(ctx->ebx + kEdHeadP) & 0xF) | Read32(ctx->esi + kTdPhys));
    } else {
        ctx->esi = Virtual(Read32(ctx->ebx + kEdTailP));
    }
    if (Read8(ctx->ebx + kEdType) == kTypeControl) {
        // The setup packet in a block of its own, tagged apart.
        CallStdcall(ctx, 0x228ee6, usb_ohci_td_alloc, (254 - Local(ctx, kLocTag)) & 0xff);
        for (uint32_t i = 0; i < 8; ++i) Write8(ctx->eax + i, Read8(ctx->edi + kReqSetup + i));
        const uint32_t setup = Read32(ctx->eax + kTdPhys);
        FillTd(ctx->esi, TdWord(ctx->esi, kToggleData0, 7, kPidSetup), setup, setup + 7, 0, 0);
        Write8(ctx->esi + kTdKind, kKindSetup);
        Write32(ctx->esi + kTdEndpoint, ctx->ebx);
        Write32(ctx->esi + kTdRequest, ctx->edi);
        SetLocal(ctx, kLocToggle, 2);
        NextTdToFill(ctx, 0x228f4d);
    }
    if (Read32(ctx->edi + kReqWord20) == 0) {
        Write8(ctx->edi + kReqDirection, kPidOut);
        goto data_done;
    }
    CallStdcall(ctx, 0x228f7b, Read32(kImportLockPages), Read32(ctx->edi + kReqBuffer),
                Read32(ctx->edi + kReqWord20), 0u);
    SetLocal(ctx, kLocPointer, Read32(ctx->edi + kReqBuffer));
    SetLocal(ctx, kLocLeft, Read32(ctx->edi + kReqWord20));
    SetLocal(ctx, kLocPiece, 0);
data_packet:
    if (Local(ctx, kLocPiece) + Local(ctx, kLocLeft) == 0) goto data_done;
    if (Local(ctx, kLocPiece) == 0) NextPiece(ctx, 0x228fa9);
    {
        // One packet: the endpoint's size, or what is left; completed from the next piece
        // when the current one ends inside it.
        const uint32_t max_packet = (Read32(ctx->ebx + kEdControl) >> 16) & 0x7ff;
        const uint32_t total = Local(ctx, kLocPiece) + Local(ctx, kLocLeft);
        const uint32_t packet = total < max_packet ? total : max_packet;
        const uint32_t cbp = Local(ctx, kLocPhys);
        uint32_t be = 0;
        if (packet <= Local(ctx, kLocPiece)) {
            be = cbp + packet - 1;
            SetLocal(ctx, kLocPiece, Local(ctx, kLocPiece) - packet);
            SetLocal(ctx, kLocPhys, cbp + packet);
        } else {
            const uint32_t rest = packet - Local(ctx, kLocPiece);
            NextPiece(ctx, 0x228fe2);
            be = Local(ctx, kLocPhys) + rest - 1;
            SetLocal(ctx, kLocPiece, Local(ctx, kLocPiece) - rest);
            SetLocal(ctx, kLocPhys, Local(ctx, kLocPhys) + rest);
        }
        SetLocal(ctx, kLocToggle, Local(ctx, kLocToggle) ^ 1);
        FillTd(ctx->esi, TdWord(ctx->esi, Local(ctx, kLocToggle), 7, Read8(ctx->edi + kReqDirection)), cbp, be,
               packet, 0);
    }
data_kind:  // 0x229000: esi = a data TD filled but for its kind, endpoint and request
    Write8(ctx->esi + kTdKind, kKindData);
    Write32(ctx->esi + kTdEndpoint, ctx->ebx);
    Write32(ctx->esi + kTdRequest, ctx->edi);
    SetLocal(ctx, kLocLastData, ctx->esi);
    NextTdToFill(ctx, 0x22901f);
    YieldCheck(ctx);
    goto data_packet;
data_done:
    if (const uint32_t last = Local(ctx, kLocLastData); last != 0) {
        if (Read8(ctx->edi + kReqShortOk) != 0) Write32(last + kTdControl, Read32(last + kTdControl) | kTdRounding);
        if (Read8(ctx->ebx + kEdType) != kTypeControl) {
            Write32(last + kTdControl,
                    (Read32(last + kTdControl) & ~kTdDelayMask) | (Read8(ctx->edi + kReqDelay) & 7u) << 21);
            Write8(last + kTdFlags, kTdLast);
        }
    }
    if (Read8(ctx->ebx + kEdType) == kTypeControl) {
        const uint32_t pid = Read8(ctx->edi + kReqDirection) == kPidIn ? kPidOut : kPidIn;
        FillTd(ctx->esi, TdWord(ctx->esi, kToggleData1, Read8(ctx->edi + kReqDelay), pid), 0, 0, 0, kTdLast);
        Write8(ctx->esi + kTdKind, kKindStatus);
        Write32(ctx->esi + kTdEndpoint, ctx->ebx);
        Write32(ctx->esi + kTdRequest, ctx->edi);
        NextTdToFill(ctx, 0x2290d6);
    }
    Write8(ctx->esi + kTdKind, kKindTail);
    Write16(ctx->edi + kReqGivenLength, Read32(ctx->edi + kReqWord20));
    Write32(ctx->edi + kReqWord20, 0);
    Write32(ctx->ebx + kEdTailP, Read32(ctx->esi + kTdPhys));  // the controller may run them now
    if (Read8(ctx->ebx + kEdPauseCount) == 0) Write8(ctx->ebx + 1, Read8(ctx->ebx + 1) & ~kEdSkipByte);
    if (Read8(ctx->ebx + kEdType) == kTypeControl)
        WriteRegister(Local(ctx, kLocController), kRegCommandStatus, 2);
    else if (Read8(ctx->ebx + kEdType) == kTypeBulk)
        WriteRegister(Local(ctx, kLocController), kRegCommandStatus, 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
}  // namespace
}  // namespace guest

// ecx = controller state, edx = request (codes 0x40, 0x41) -> eax = pending or a refusal.
GUEST_FUNCTION(0x2292f5, usb_ohci_transfer) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    ctx->ecx = request;
    ctx->edx = endpoint;
    Call(ctx, 0x229305, usb_ohci_td_count);
    Write16(request + kReqGivenLength, ctx->eax);
    const uint32_t level = RaiseIrql(ctx, 0x22930e);
    Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) + 1);
    Write32(request + kReqQueueLink, 0);
    Write16(request + kReqFlags, kReqQueued);
    const uint32_t type = Read8(endpoint + kEdType);
    ctx->ecx = hc;
    ctx->edx = request;
    if (type != kTypeControl && type != kTypeIso && Read32(request + kReqWord20) == 0) {
        // A bulk or interrupt transfer of no bytes would build no TD to mark as its last and
        // so never complete: it is refused as one that could never start.
        ctx->eax = kStatusTooManyTds;
    } else if (type == kTypeControl) {
        Call(ctx, 0x229345, usb_ohci_queue_control);
    } else if (type == kTypeBulk) {
        Call(ctx, 0x22934e, usb_ohci_queue_bulk);
    } else if (type == kTypeInterrupt) {
        ctx->edx = endpoint;
        Push(ctx, request);
        Call(ctx, 0x22935a, usb_ohci_queue_interrupt);
    } else {
        ctx->eax = kStatusTypeNotServed;
    }
    const uint32_t status = ctx->eax;
    if (IsFailure(status)) {
        Write16(request + kReqFlags, 0);
        Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) - 1);
    }
    LowerIrql(ctx, 0x229377, level);
    ctx->eax = status;
    return Ret(ctx);
}

// ecx = request, edx = endpoint -> eax = its packets, plus 3 on a control endpoint.
GUEST_FUNCTION(0x228df2, usb_ohci_td_count) { TdCountBody(ctx, 0); Ret(ctx); }
GUEST_ENTRY(0x228e00, usb_ohci_td_count_228e00) { TdCountBody(ctx, 1); Ret(ctx); }

// ecx = controller state, edx = request -> eax = pending, or 0x80000500 when it needs
// more TDs than the budget holds.
GUEST_FUNCTION(0x2292b9, usb_ohci_queue_control) {
    QueueShared(ctx, kControlTdBudget, kHcControlFirst, usb_ohci_pump_control, 0x2292ea);
    return Ret(ctx);
}
GUEST_FUNCTION(0x22927d, usb_ohci_queue_bulk) {
    QueueShared(ctx, kBulkTdBudget, kHcBulkFirst, usb_ohci_pump_bulk, 0x2292ae);
    return Ret(ctx);
}

// ecx = controller state, edx = endpoint, stdcall (request), ret 4 -> eax = pending, or
// 0x80000500 when it needs more TDs than an interrupt endpoint may hold.
GUEST_FUNCTION(0x22924a, usb_ohci_queue_interrupt) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx, request = Arg(ctx, 0);
    if (Read16(request + kReqGivenLength) > kMaxInterruptTds) {
        ctx->eax = kStatusTooManyTds;
        return Ret(ctx, 4);
    }
    Append(endpoint + kEdQueueFirst, endpoint + kEdQueueLast, request);
    ctx->ecx = hc;
    ctx->edx = endpoint;
    Call(ctx, 0x229272, usb_ohci_pump_interrupt);
    ctx->eax = kStatusPending;
    return Ret(ctx, 4);
}

// ecx = controller state, edx = endpoint, stdcall (request), ret 4.
GUEST_FUNCTION(0x228e5f, usb_ohci_build_tds) { BuildTdsBody(ctx, 0); Ret(ctx, 4); }
GUEST_ENTRY(0x229000, usb_ohci_build_tds_229000) { BuildTdsBody(ctx, 1); Ret(ctx, 4); }
// One byte inside an instruction of the last-TD step; never a target.
GUEST_UNTRANSLATED_ENTRY(0x229100, usb_ohci_build_tds_229100);

// ecx = address of the buffer pointer, edx = address of the bytes left, stdcall (address
// of the piece length), ret 4 -> eax = the pointer's physical address; the piece runs to
// the page end or the buffer's end, and pointer and bytes left move past it.
GUEST_FUNCTION(0x228e25, usb_ohci_next_buffer_chunk) {
    const uint32_t pointer_at = ctx->ecx, left_at = ctx->edx, piece_at = Arg(ctx, 0);
    const uint32_t pointer = Read32(pointer_at), left = Read32(left_at);
    CallStdcall(ctx, 0x228e3a, Read32(kImportPhysicalAddress), pointer);
    const uint32_t page_rest = 0x1000 - (pointer & 0xfff), piece = page_rest < left ? page_rest : left;
    Write32(piece_at, piece);
    Write32(left_at, left - piece);
    Write32(pointer_at, pointer + piece);
    return Ret(ctx, 4);
}

// Isochronous endpoints of the OHCI controller: open with its block of ring entries, submit
// of one entry (one to eight packets), start with consecutive start frames, stop, close,
// the release after the endpoint leaves the schedule, and the retired-entry report with
// the re-arming of the ring's circular mode.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x224260, usb_bandwidth_bit_times);
GUEST_EXTERN(0x22424c, usb_complete_request);
GUEST_EXTERN(0x226b3a, usb_endpoint_pause);
GUEST_EXTERN(0x227d14, usb_ohci_periodic_insert);
GUEST_EXTERN(0x227ef0, usb_ohci_periodic_remove);
GUEST_EXTERN(0x2280ff, usb_ohci_frame_number);
GUEST_EXTERN(0x228738, usb_ohci_iso_block_alloc);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kPhysDelta = 0x4937a0, kFreeIsoBlockList = 0x4937c8, kIsoRingSize = 0x4937cc;
constexpr uint32_t kCloseList = 1076;  // of the controller state
// UsbEndpoint as an isochronous endpoint uses it.
constexpr uint32_t kEdControl = 0, kEdTailP = 4, kEdHeadP = 8, kEdFlags = 16, kEdType = 17, kEdInterval = 19,
                   kEdPhys = 20, kEdFrameStamp = 28, kEdBandwidth = 34, kEdRingSize = 36, kEdQueued = 37,
                   kEdNextFill = 38, kEdNextFrame = 40, kEdRing = 44, kEdSize = 48;
constexpr uint32_t kCircular = 1, kRunning = 2, kStopping = 4;
constexpr uint32_t kTypeIso = 1;
constexpr uint32_t kSkip = 1u << 14, kIsoFormat = 1u << 15, kDirectionIn = 2, kDirectionOut = 1;
// UsbIsoTd.
constexpr uint32_t kTdControl = 0, kTdBp0 = 4, kTdNext = 8, kTdBe = 12, kTdOffsets = 16, kTdEndpoint = 32,
                   kTdRoutine = 36, kTdContext = 40, kTdIndex = 44, kTdPrevious = 45, kTdSavedOffsets = 48,
                   kTdSize = 64;
constexpr uint32_t kTdIso = 1u << 16, kTdDelayMask = 7u << 21, kTdFramesMask = 7u << 24, kMaxFrames = 8;
// UsbIsoTransfer and the request's fields.
constexpr uint32_t kXferFrames = 0, kXferBuffer = 4, kXferLengths = 8, kXferRoutine = 24, kXferContext = 28;
constexpr uint32_t kReqAddress = 20, kReqEpAddress = 21, kReqMaxPacketIso = 22, kReqOpenFlags = 24,
                   kReqDelay = 20, kReqTransfer = 24, kReqStartFrame = 20, kReqStartFlags = 24, kReqCloseLink = 20;
// Statuses.
constexpr uint32_t kStatusNoBlock = 0x80000100, kStatusNoBandwidth = 0x80000800, kStatusRingFull = 0xc0000d00,
                   kStatusRunning = 0xc0000e00, kStatusRingNotFull = 0xc0001000, kStatusBadFrame = 0xc0000b00,
                   kStatusNotRunning = 0xc0000f00;
constexpr uint32_t kLatestStart = 1024;
constexpr uint32_t kImportDelay = 0x229400, kImportPhysicalAddress = 0x229564, kImportLockPages = 0x229568,
                   kImportUnlockPhysicalPage = 0x229570;
// 1 ms, relative, in 100-nanosecond units.
constexpr uint32_t kStartDelayLow = 0xffffd8f0, kStartDelayHigh = 0xffffffff;

uint32_t Physical(uint32_t address) { return address - Read32(kPhysDelta); }
uint32_t Entry(uint32_t endpoint, uint32_t index) { return Read32(endpoint + kEdRing) + kTdSize * index; }
uint32_t Frames(uint32_t td) { return ((Read32(td + kTdControl) >> 24) & 7) + 1; }
// (value) mod N; a ring of no entries has only index 0.
uint32_t RingIndex(uint32_t value, uint32_t n) { return n == 0 ? 0 : value % n; }
uint32_t Oldest(uint32_t endpoint) {
    const uint32_t n = Read8(endpoint + kEdRingSize);
    return RingIndex(n + Read8(endpoint + kEdNextFill) - Read8(endpoint + kEdQueued), n);
}
void SetStartFrame(uint32_t td, uint32_t frame) {
    Write32(td + kTdControl, (Read32(td + kTdControl) & 0xffff0000u) | (frame & 0xffff));
}
uint32_t FrameNumber(GuestContext* ctx, uint32_t ret, uint32_t hc) {
    ctx->ecx = hc;
    Call(ctx, ret, usb_ohci_frame_number);
    return ctx->eax;
}
// The pages of an entry's buffer, unlocked by physical page (the second only when the
// buffer crosses a page).
void UnlockBuffer(GuestContext* ctx, uint32_t ret, uint32_t td) {
    const uint32_t first = Read32(td + kTdBp0), last = Read32(td + kTdBe);
    CallStdcall(ctx, ret, Read32(kImportUnlockPhysicalPage), first, 1u);
    if ((last ^ first) > 0xfff) CallStdcall(ctx, ret + 0xb, Read32(kImportUnlockPhysicalPage), last, 1u);
}
void FreeBlock(uint32_t block) {
    Write32(block, Read32(kFreeIsoBlockList));
    Write32(kFreeIsoBlockList, block);
}
void Finish(GuestContext* ctx, uint32_t request, uint32_t status) {
    Write32(request + kReqStatus, status);
    ctx->eax = status;
}
}  // namespace
}  // namespace guest

// ecx = controller state, edx = open request -> eax = 0, 0x80000100 (no block free) or
// 0x80000800 (no periodic bandwidth); request +16 = the endpoint or 0. A refused open
// gives its block back.
GUEST_FUNCTION(0x22874a, usb_ohci_iso_open) {
    const uint32_t hc = ctx->ecx, request = ctx->edx;
    Call(ctx, 0x228758, usb_ohci_iso_block_alloc);
    const uint32_t block = ctx->eax;
    if (block == 0) {
        Write32(request + kReqEndpoint, 0);
        Finish(ctx, request, kStatusNoBlock);
        return Ret(ctx);
    }
    const uint32_t n = Read32(kIsoRingSize) & 0xff, endpoint = block + kTdSize * n;
    for (uint32_t i = 0; i < kTdSize * n + kEdSize; i += 4) Write32(block + i, 0);
    Write32(endpoint + kEdRing, block);
    Write8(endpoint + kEdType, kTypeIso);
    Write32(endpoint + kEdPhys, Physical(endpoint));
    Write8(endpoint + kEdInterval, 1);
    CallStdcall(ctx, 0x2287ad, usb_bandwidth_bit_times, static_cast<uint32_t>(Read16(request + kReqMaxPacketIso)),
                kTypeIso, 0u);
    Write16(endpoint + kEdBandwidth, ctx->eax);
    Write8(endpoint + kEdRingSize, n);
    Write8(endpoint + kEdFlags, Read8(request + kReqOpenFlags) & kCircular);
    const uint32_t ep_address = Read8(request + kReqEpAddress);
    Write32(endpoint + kEdControl, (Read8(request + kReqAddress) & 0x7f) | ((ep_address & 0xf) << 7) |
                                       (((ep_address & 0x80) ? kDirectionIn : kDirectionOut) << 11) | kSkip |
                                       kIsoFormat | ((Read16(request + kReqMaxPacketIso) & 0x7ff) << 16));
    Write32(endpoint + kEdHeadP, Physical(block));
    Write32(endpoint + kEdTailP, Physical(block));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t td = block + kTdSize * i;
        Write8(td + kTdIndex, i);
        Write8(td + kTdPrevious, i == 0 ? n - 1 : i - 1);
        Write32(td + kTdEndpoint, endpoint);
        Write32(td + kTdRoutine, 0);
        Write32(td + kTdContext, 0);
        Write32(td + kTdControl, Read32(td + kTdControl) | kTdIso);
        Write32(td + kTdNext, i + 1 == n ? 0 : Physical(td + kTdSize));
    }
    const uint32_t level = RaiseIrql(ctx, 0x228887);
    ctx->ecx = hc;
    ctx->edx = endpoint;
    Call(ctx, 0x228894, usb_ohci_periodic_insert);
    const uint32_t inserted = ctx->eax;
    LowerIrql(ctx, 0x2288a0, level);
    if (inserted != 0) {
        FreeBlock(block);
        Write32(request + kReqEndpoint, 0);
        Finish(ctx, request, kStatusNoBandwidth);
        return Ret(ctx);
    }
    Write32(request + kReqEndpoint, endpoint);
    Finish(ctx, request, 0);
    return Ret(ctx);
}

// ecx = controller state, edx = close request -> eax = 0x40000000: the endpoint leaves the
// schedule and the request waits on the close list for the release.
GUEST_FUNCTION(0x2288f7, usb_ohci_iso_close) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    const uint32_t level = RaiseIrql(ctx, 0x228904);
    ctx->ecx = hc;
    ctx->edx = endpoint;
    Call(ctx, 0x22890e, usb_ohci_periodic_remove);
    ctx->ecx = hc;
    ctx->edx = endpoint;
    Call(ctx, 0x228917, usb_endpoint_pause);
    Write32(request + kReqCloseLink, Read32(hc + kCloseList));
    Write32(hc + kCloseList, request);
    LowerIrql(ctx, 0x22892c, level);
    Finish(ctx, request, kStatusPending);
    return Ret(ctx);
}

// ecx = controller state, edx = close request (from the DPC): unlocks the buffers of the
// queued entries, gives the block back and completes the request with 0.
GUEST_FUNCTION(0x22893b, usb_ohci_iso_release) {
    const uint32_t request = ctx->edx, endpoint = Read32(request + kReqEndpoint), n = Read8(endpoint + kEdRingSize);
    uint32_t index = Oldest(endpoint);
    while (Read8(endpoint + kEdQueued) != 0) {
        Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) - 1);
        UnlockBuffer(ctx, 0x228978, Entry(endpoint, index));
        index = RingIndex(index + 1, n);
        YieldCheck(ctx);
    }
    FreeBlock(Read32(endpoint + kEdRing));
    Write32(request + kReqStatus, 0);
    CallStdcall(ctx, 0x2289bd, usb_complete_request, request);
    return Ret(ctx);
}

// ecx = controller state, edx = submit request -> eax = 0 or 0xC0000D00 (ring full): fills
// the next ring entry; with the ring not full afterwards it goes to the controller.
GUEST_FUNCTION(0x2289c4, usb_ohci_iso_submit) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    const uint32_t xfer = Read32(request + kReqTransfer), n = Read8(endpoint + kEdRingSize);
    const uint32_t level = RaiseIrql(ctx, 0x2289d3);
    if (Read8(endpoint + kEdQueued) == n) {
        LowerIrql(ctx, 0x2289ea, level);
        Finish(ctx, request, kStatusRingFull);
        return Ret(ctx);
    }
    const uint32_t k = Read8(endpoint + kEdNextFill), td = Entry(endpoint, k);
    Write8(endpoint + kEdNextFill, RingIndex(k + 1, n));
    Write32(td + kTdRoutine, Read32(xfer + kXferRoutine));
    Write32(td + kTdContext, Read32(xfer + kXferContext));
    Write32(td + kTdEndpoint, endpoint);
    const uint32_t frames = Read32(xfer + kXferFrames);
    Write32(td + kTdControl, (Read32(td + kTdControl) & ~(kTdDelayMask | kTdFramesMask)) |
                                 ((Read8(request + kReqDelay) & 7) << 21) | (((frames - 1) & 7) << 24));
    // One offset word per packet (at most eight: the entry holds no more).
    const uint32_t buffer = Read32(xfer + kXferBuffer), start = buffer & 0xfff;
    uint32_t offset = start;
    for (uint32_t i = 0; i < frames && i < kMaxFrames; ++i) {
        Write16(td + kTdOffsets + 2 * i, offset | 0xe000);
        offset += Read16(xfer + kXferLengths + 2 * i);
    }
    const uint32_t total = offset - start;
    CallStdcall(ctx, 0x228a7b, Read32(kImportLockPages), buffer, total, 0u);
    CallStdcall(ctx, 0x228a83, Read32(kImportPhysicalAddress), buffer);
    Write32(td + kTdBp0, ctx->eax);
    CallStdcall(ctx, 0x228a90, Read32(kImportPhysicalAddress), buffer + total - 1);
    Write32(td + kTdBe, ctx->eax);
    const uint32_t flags = Read8(endpoint + kEdFlags);
    if (flags & kCircular)
        for (uint32_t i = 0; i < kMaxFrames; ++i) Write16(td + kTdSavedOffsets + 2 * i, Read16(td + kTdOffsets + 2 * i));
    if (flags & kRunning) {
        const uint32_t next = FrameNumber(ctx, 0x228ac7, hc) + 1, wanted = Read32(endpoint + kEdNextFrame);
        const uint32_t sf = S32(wanted - next) > 0 ? wanted : next;
        SetStartFrame(td, sf);
        Write32(endpoint + kEdNextFrame, sf + Frames(td));
    }
    Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) + 1);
    if (Read8(endpoint + kEdQueued) != n) Write32(endpoint + kEdTailP, Read32(td + kTdNext));
    LowerIrql(ctx, 0x228b1c, level);
    Finish(ctx, request, 0);
    return Ret(ctx);
}

// ecx = controller state, edx = start request -> eax = 0, 0xC0000E00 (running), 0xC0001000
// (circular ring not full) or 0xC0000B00 (start frame out of range): the queued entries
// get consecutive start frames from the next frame or the requested one and the
// controller starts on the endpoint. A start in the frame the stop stamped waits 1 ms.
GUEST_FUNCTION(0x228b2b, usb_ohci_iso_start) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    const uint32_t n = Read8(endpoint + kEdRingSize);
    uint32_t level = RaiseIrql(ctx, 0x228b3a), status = 0;
    uint32_t flags = Read8(endpoint + kEdFlags);
    if (flags & kRunning) {
        status = kStatusRunning;
    } else {
        uint32_t frame = FrameNumber(ctx, 0x228b58, hc);
        if (flags & kStopping) {
            Write8(endpoint + kEdFlags, flags & ~kStopping);
            if (Read32(endpoint + kEdFrameStamp) == frame) {
                LowerIrql(ctx, 0x228b7c, level);
                ctx->esp -= 8;
                Write32(ctx->esp, kStartDelayLow);
                Write32(ctx->esp + 4, kStartDelayHigh);
                CallStdcall(ctx, 0x228b8e, Read32(kImportDelay), 0u, 0u, ctx->esp);
                ctx->esp += 8;
                level = RaiseIrql(ctx, 0x228b96);
                frame = FrameNumber(ctx, 0x228b9f, hc);
            }
        }
        flags = Read8(endpoint + kEdFlags);
        uint32_t s = frame + 1;
        if ((flags & kCircular) && Read8(endpoint + kEdQueued) < n) {
            status = kStatusRingNotFull;
        } else if ((Read8(request + kReqStartFlags) & 1) == 0) {
            s = Read32(request + kReqStartFrame);
            if (s - frame - 1 > kLatestStart) status = kStatusBadFrame;
        }
        if (status == 0) {
            uint32_t index = Oldest(endpoint);
            for (uint32_t i = 0; i < Read8(endpoint + kEdQueued); ++i) {
                const uint32_t td = Entry(endpoint, index);
                SetStartFrame(td, s);
                s += Frames(td);
                index = RingIndex(index + 1, n);
                YieldCheck(ctx);
            }
            Write32(endpoint + kEdControl, Read32(endpoint + kEdControl) & ~kSkip);
            Write8(endpoint + kEdFlags, flags | kRunning);
            Write32(endpoint + kEdNextFrame, s);
        }
    }
    LowerIrql(ctx, 0x228c3b, level);
    Finish(ctx, request, status);
    return Ret(ctx);
}

// ecx = controller state, edx = stop request -> eax = 0 or 0xC0000F00 (not running): the
// controller skips the endpoint; the stamp is the frame from which a start need not wait.
GUEST_FUNCTION(0x228c4a, usb_ohci_iso_stop) {
    const uint32_t hc = ctx->ecx, request = ctx->edx, endpoint = Read32(request + kReqEndpoint);
    const uint32_t level = RaiseIrql(ctx, 0x228c59);
    uint32_t status = kStatusNotRunning;
    if (Read8(endpoint + kEdFlags) & kRunning) {
        Write32(endpoint + kEdControl, Read32(endpoint + kEdControl) | kSkip);
        Write32(endpoint + kEdFrameStamp, FrameNumber(ctx, 0x228c76, hc) + 2);
        Write8(endpoint + kEdFlags, (Read8(endpoint + kEdFlags) & ~(kRunning | kStopping)) | kStopping);
        status = 0;
    }
    LowerIrql(ctx, 0x228c95, level);
    Finish(ctx, request, status);
    return Ret(ctx);
}

// ecx = controller state, edx = a retired ring entry (from the DPC): the entry becomes the
// chain's end, is re-armed (circular ring) or gives its buffer back, and its completion
// routine gets the condition code, the frame count and the packets' status words.
GUEST_FUNCTION(0x228ca4, usb_ohci_iso_td_complete) {
    const uint32_t hc = ctx->ecx, td = ctx->edx, endpoint = Read32(td + kTdEndpoint);
    const uint32_t n = Read8(endpoint + kEdRingSize), frames = Frames(td);
    Write32(td + kTdNext, 0);
    ctx->esp -= 24;
    const uint32_t report = ctx->esp;
    Write32(report, Read32(td + kTdControl) >> 28);
    Write32(report + 4, frames);
    for (uint32_t i = 0; i < 16; i += 4) Write32(report + 8 + i, Read32(td + kTdOffsets + i));
    Write32(Entry(endpoint, Read8(td + kTdPrevious)) + kTdNext, Physical(td));
    if (Read8(endpoint + kEdFlags) & kCircular) {
        const uint32_t next = FrameNumber(ctx, 0x228d09, hc) + 1, wanted = Read32(endpoint + kEdNextFrame);
        const uint32_t sf = S32(wanted - next) >= 0 ? wanted : next;
        SetStartFrame(td, sf);
        Write32(endpoint + kEdNextFrame, sf + frames);
        for (uint32_t i = 0; i < 16; i += 4) Write32(td + kTdOffsets + i, Read32(td + kTdSavedOffsets + i));
        Write8(endpoint + kEdNextFill, RingIndex(Read8(endpoint + kEdNextFill) + 1, n));
        Write32(endpoint + kEdTailP, Physical(td));
    } else {
        UnlockBuffer(ctx, 0x228d50, td);
        if (Read8(endpoint + kEdQueued) == n) Write32(endpoint + kEdTailP, Physical(td));
        Write8(endpoint + kEdQueued, Read8(endpoint + kEdQueued) - 1);
    }
    // An entry retired without a routine reports to nobody: a call to guest address 0
    // would run no code at all.
    const uint32_t routine = Read32(td + kTdRoutine);
    if (routine != 0) CallStdcall(ctx, 0x228d8a, routine, report, Read32(td + kTdContext));
    ctx->esp += 24;
    return Ret(ctx);
}

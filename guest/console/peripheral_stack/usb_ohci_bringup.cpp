// OHCI host-controller bring-up: the descriptor pool carved once from the start-up totals,
// the probe and creation of the controller with its root-hub device, the take-over from an
// earlier owner, the reset and programming of the operational registers, the interrupt,
// the deferred routines, the shutdown registration and the first scan of the root ports.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x2241fc, usb_device_alloc);
GUEST_EXTERN(0x224260, usb_bandwidth_bit_times);
GUEST_EXTERN(0x227bdd, usb_ohci_td_free);
GUEST_EXTERN(0x2279fa, usb_ohci_root_hub_connect_changes);
GUEST_EXTERN(0x22213a, usb_ohci_create);
GUEST_EXTERN(0x222608, usb_ohci_start);

using namespace guest::usb;

namespace guest {
namespace {
// Descriptor pool globals.
constexpr uint32_t kPhysDelta = 0x4937a0, kHcca = 0x4937a4, kFreeEndpointList = 0x4937a8, kFreeTdList = 0x4937ac,
                   kTdFirst = 0x4937b0, kTdLast = 0x4937b4, kPoolWordB8 = 0x4937b8, kPoolWordBC = 0x4937bc,
                   kControlBudget = 0x4937c0, kControlFree = 0x4937c2, kBulkBudget = 0x4937c4, kBulkFree = 0x4937c6,
                   kFreeIsoBlockList = 0x4937c8, kIsoRing = 0x4937cc;
// The totals block of the start-up.
constexpr uint32_t kTotalEndpoints = 0, kTotalIsoBlocks = 4, kTotalTds = 8, kTotalControl = 12, kTotalBulk = 13,
                   kTotalIsoRing = 14;
constexpr uint32_t kHccaSize = 256, kEndpointSize = 48, kEndpointLink = 24, kTdSize = 32, kTdPhysical = 16,
                   kIsoTdSize = 64, kPage = 4096;
// The controller record and its OHCI part.
constexpr uint32_t kControllerSize = 24, kControllerNumber = 0, kControllerRoot = 4;
constexpr uint32_t kRegisterBase = 0, kRegisterLength = 4, kHccaAddress = 8, kBandwidthLimit = 1044,
                   kLargestPacket = 1046, kDpc = 1088, kIndex = 1116, kPortCount = 1120, kResetTimer = 1144,
                   kResetDpc = 1184, kShutdown = 1216;
// The resource record.
constexpr uint32_t kResourceSize = 40, kResourceType = 16, kResourceBase = 20, kResourceLength = 24,
                   kResourceVector = 28, kResourceLevel = 36;
constexpr uint32_t kResourceMemory = 3, kWindowBase = 0xfed00000, kWindowLength = 4096, kOhciPartSize = 1232;
constexpr uint32_t kControllerCounter = 0x47c9b4, kInterruptObjects = 0x4937e0, kInterruptObjectSize = 112;
// Routines handed over by address: the DPC, the interrupt service routine, the reset
// time-out DPC and the shutdown routine.
constexpr uint32_t kOhciDpc = 0x22862a, kOhciIsr = 0x228069, kResetTimeoutDpc = 0x227af3, kHcShutdown = 0x226b77;
// Operational registers.
constexpr uint32_t kRegRevision = 0x00, kRegControl = 0x04, kRegCommandStatus = 0x08, kRegInterruptEnable = 0x10,
                   kRegHcca = 0x18, kRegPeriodCurrentEd = 0x1c, kRegDoneHead = 0x30, kRegFmInterval = 0x34,
                   kRegPeriodicStart = 0x40, kRegLsThreshold = 0x44, kRegRhDescriptorA = 0x48,
                   kRegRhDescriptorB = 0x4c, kRegRhStatus = 0x50, kRegRhPortStatus = 0x54;
constexpr uint32_t kRootPorts = 4;
constexpr uint32_t kInterruptRouting = 0x100, kOwnershipChangeRequest = 8, kHostControllerReset = 1,
                   kStateMask = 0xc0, kStateResume = 0x40, kStateAndRouting = 0x1c0;
constexpr uint32_t kControlOperational = 0xbe, kFmIntervalKept = 0x8000c000, kFmIntervalFlip = 0xa7782edf;
constexpr uint32_t kEnableMain = 0x80000033, kEnableRootHubChange = 0x40;
// Kernel import slots.
constexpr uint32_t kImportDelay = 0x229400, kImportAllocate = 0x22947c, kImportAllocateContiguous = 0x2294a4,
                   kImportKernelData = 0x229518, kImportInterruptVector = 0x229540,
                   kImportRegisterShutdown = 0x229548, kImportConnectInterrupt = 0x22954c,
                   kImportInitInterrupt = 0x229550, kImportStall = 0x229554, kImportPhysicalAddress = 0x229564,
                   kImportLockPages = 0x229568;
// 20 ms, relative, in 100-nanosecond units.
constexpr uint32_t kResumeDelayLow = 0xfffcf2c0, kResumeDelayHigh = 0xffffffff;

uint32_t ReadRegister(uint32_t hc, uint32_t reg) { return Read32(Read32(hc + kRegisterBase) + reg); }
void WriteRegister(uint32_t hc, uint32_t reg, uint32_t value) { Write32(Read32(hc + kRegisterBase) + reg, value); }
}  // namespace
}  // namespace guest

// ecx = totals: carves the pool into isochronous blocks (each followed by its endpoint
// record), further endpoint records and transfer descriptors, and sets the TD budgets.
// When the contiguous allocation fails nothing is carved and the globals stay as they are.
GUEST_FUNCTION(0x222803, usb_ohci_pool_carve) {
    const uint32_t t = ctx->ecx, ring = Read8(t + kTotalIsoRing), iso_blocks = Read32(t + kTotalIsoBlocks),
                   tds = Read32(t + kTotalTds);
    const uint32_t block = ring * kIsoTdSize + kEndpointSize;
    if (Read32(t + kTotalEndpoints) < iso_blocks) Write32(t + kTotalEndpoints, iso_blocks);
    const uint32_t endpoints = Read32(t + kTotalEndpoints);
    const uint32_t bytes = block * iso_blocks + tds * kTdSize + kHccaSize + endpoints * kEndpointSize;
    uint32_t pages = (bytes + kPage - 1) / kPage;
    if (pages * kPage < bytes + 16 * pages) ++pages;
    const uint32_t size = pages * kPage;
    CallStdcall(ctx, 0x222865, Read32(kImportAllocateContiguous), size);
    const uint32_t pool = ctx->eax;
    if (pool == 0) return Ret(ctx);
    CallStdcall(ctx, 0x222875, Read32(kImportLockPages), pool, size, 0u);
    CallStdcall(ctx, 0x22287e, Read32(kImportPhysicalAddress), pool);
    const uint32_t delta = pool - ctx->eax;
    Write32(kPhysDelta, delta);
    for (uint32_t i = 0; i < size; i += 4) Write32(pool + i, 0);
    Write32(kHcca, pool);
    Write32(kFreeEndpointList, 0);
    Write32(kFreeIsoBlockList, 0);
    Write32(kIsoRing, ring);
    uint32_t cursor = pool + kHccaSize;
    for (uint32_t i = 0; i < iso_blocks; ++i) {
        Write32(cursor, Read32(kFreeIsoBlockList));
        Write32(kFreeIsoBlockList, cursor);
        Write32(cursor + block + kEndpointLink, Read32(kFreeEndpointList));
        Write32(kFreeEndpointList, cursor + block);
        cursor += block + kEndpointSize;
        YieldCheck(ctx);
    }
    for (uint32_t i = iso_blocks; i < endpoints; ++i) {
        Write32(cursor + kEndpointLink, Read32(kFreeEndpointList));
        Write32(kFreeEndpointList, cursor);
        cursor += kEndpointSize;
        YieldCheck(ctx);
    }
    Write32(kFreeTdList, 0);
    Write32(kTdFirst, cursor);
    // With no room for a single descriptor the last one is left 0 (nothing was handed over).
    uint32_t made = 0, last = 0;
    // tree-check counted-loop-wrap: the routine's own test over the kernel's contiguous pool, far below 2^32
    while (cursor + kTdSize <= pool + size) {
        Write32(cursor + kTdPhysical, cursor - delta);
        CallStdcall(ctx, 0x222949, usb_ohci_td_free, cursor);
        ++made;
        last = cursor;
        cursor += kTdSize;
        YieldCheck(ctx);
    }
    Write32(kTdLast, last);
    Write32(kPoolWordB8, 0);
    Write32(kPoolWordBC, 1000);
    Write16(kControlBudget, Read8(t + kTotalControl));
    Write16(kBulkBudget, Read8(t + kTotalBulk));
    if (made > tds) {
        uint32_t excess = (made - tds) & 0xff;
        if (Read16(kBulkBudget) != 0) {
            Write16(kBulkBudget, Read16(kBulkBudget) + excess / 2);
            excess -= excess / 2;
        }
        Write16(kControlBudget, Read16(kControlBudget) + excess);
    }
    Write32(t + kTotalTds, made);
    Write16(kControlFree, Read16(kControlBudget));
    Write16(kBulkFree, Read16(kBulkBudget));
    return Ret(ctx);
}

// stdcall (totals), ret 4.
GUEST_FUNCTION(0x2225ba, usb_ohci_pool_init) {
    ctx->ecx = Arg(ctx, 0);
    Call(ctx, 0x2225c3, usb_ohci_pool_carve);
    return Ret(ctx, 4);
}

// Creates the controller unless the kernel's data export says there is none (byte +5 0xA1).
GUEST_FUNCTION(0x2225c6, usb_ohci_probe) {
    if (Read8(Read32(kImportKernelData) + 5) == 0xa1) return Ret(ctx);
    ctx->esp -= kResourceSize;
    const uint32_t record = ctx->esp;
    CallStdcall(ctx, 0x2225e4, Read32(kImportInterruptVector), 1u, record + kResourceLevel);
    Write32(record + kResourceVector, ctx->eax);
    Write8(record + kResourceType, kResourceMemory);
    Write32(record + kResourceBase, kWindowBase);
    Write32(record + kResourceLength, kWindowLength);
    CallStdcall(ctx, 0x222603, usb_ohci_create, record, kOhciPartSize);
    ctx->esp += kResourceSize;
    return Ret(ctx);
}

// stdcall (resource record, OHCI-part size), ret 8 -> eax = 0. Allocates and zeroes the
// controller record, counts it and gives it a root-hub device, then starts it. Without a
// free device slot the record keeps no root device (nothing is written through 0).
GUEST_FUNCTION(0x22213a, usb_ohci_create) {
    const uint32_t record = Arg(ctx, 0), size = Arg(ctx, 1) + kControllerSize;
    CallStdcall(ctx, 0x22214a, Read32(kImportAllocate), size);
    const uint32_t hc = ctx->eax;
    if (hc != 0) {
        for (uint32_t i = 0; i < size; ++i) Write8(hc + i, 0);
        const uint32_t count = (Read8(kControllerCounter) + 1) & 0xff;
        Write8(kControllerCounter, count);
        Write32(hc + kControllerNumber, count);
        ctx->ecx = kBus;
        Call(ctx, 0x222175, usb_device_alloc);
        const uint32_t root = ctx->eax;
        Write32(hc + kControllerRoot, root);
        if (root != 0) {
            Write8(root + kDevKind, kKindRoot);
            Write8(root + kDevChild, kNoLink);
            Write8(root + kDevParent, kNoLink);
            Write8(root + kDevSibling, kNoLink);
            Write32(root + kDevController, hc);
        }
        CallStdcall(ctx, 0x2221ef, usb_ohci_start, hc + kControllerSize, count, record);
    }
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (OHCI part), ret 4 -> eax = HcRevision.
GUEST_FUNCTION(0x222a29, usb_ohci_read_revision) {
    ctx->eax = ReadRegister(Arg(ctx, 0), kRegRevision);
    return Ret(ctx, 4);
}

// stdcall (OHCI part), ret 4: asks an earlier owner to let go and waits for it without a
// time limit; a suspended or resuming controller is put into resume and given 20 ms.
GUEST_FUNCTION(0x222a34, usb_ohci_take_ownership) {
    const uint32_t hc = Arg(ctx, 0), control = ReadRegister(hc, kRegControl);
    if (control & kInterruptRouting) {
        WriteRegister(hc, kRegCommandStatus, ReadRegister(hc, kRegCommandStatus) | kOwnershipChangeRequest);
        // The earlier owner clears the routing bit on its own.
        while (PollRead32(Read32(hc + kRegisterBase) + kRegControl) & kInterruptRouting) YieldCheck(ctx);
        return Ret(ctx, 4);
    }
    const uint32_t state = control & kStateMask;
    if (state == 0x40 || state == 0xc0) {
        WriteRegister(hc, kRegControl, (control & ~kStateAndRouting) | kStateResume);
        ctx->esp -= 8;
        Write32(ctx->esp, kResumeDelayLow);
        Write32(ctx->esp + 4, kResumeDelayHigh);
        CallStdcall(ctx, 0x222a91, Read32(kImportDelay), 0u, 0u, ctx->esp);
        ctx->esp += 8;
    }
    return Ret(ctx, 4);
}

// ecx = OHCI part: the HCCA, empty lists, the periodic start and the low-speed threshold.
GUEST_FUNCTION(0x2229c8, usb_ohci_init_registers) {
    const uint32_t hc = ctx->ecx;
    WriteRegister(hc, kRegHcca, Read32(hc + kHccaAddress) - Read32(kPhysDelta));
    for (uint32_t reg = kRegPeriodCurrentEd; reg <= kRegDoneHead; reg += 4) WriteRegister(hc, reg, 0);
    Write16(hc + kLargestPacket, 10104);
    WriteRegister(hc, kRegPeriodicStart, 0x2a2f);
    Write16(hc + kBandwidthLimit, 9076);
    CallStdcall(ctx, 0x222a1c, usb_bandwidth_bit_times, 8u, 3u, 1u);
    WriteRegister(hc, kRegLsThreshold, ctx->eax);
    return Ret(ctx);
}

// ecx = OHCI part: the reset timer and its DPC, the root ports' change bits acknowledged,
// the root-hub interrupt enabled and the ports connected now reported.
GUEST_FUNCTION(0x222753, usb_ohci_start_root_hub) {
    const uint32_t hc = ctx->ecx;
    CallStdcall(ctx, 0x222766, Read32(kImportInitTimer), hc + kResetTimer, 0u);
    CallStdcall(ctx, 0x222777, Read32(kImportInitDpc), hc + kResetDpc, kResetTimeoutDpc, hc);
    Write8(hc + kPortCount, kRootPorts);
    WriteRegister(hc, kRegRhStatus, ReadRegister(hc, kRegRhStatus) & 0xffff0000u);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kRootPorts; ++i) {
        const uint32_t status = ReadRegister(hc, kRegRhPortStatus + 4 * i);
        if (status & 1) mask |= (1u << i) | (0x10000u << i);
        WriteRegister(hc, kRegRhPortStatus + 4 * i, status & 0xffff0000u);
    }
    WriteRegister(hc, kRegInterruptEnable, kEnableRootHubChange);
    const uint32_t level = RaiseIrql(ctx, 0x2227d9);
    ctx->esp -= 4;
    Write32(ctx->esp, mask);
    ctx->ecx = hc;
    ctx->edx = ctx->esp;
    Call(ctx, 0x2227ed, usb_ohci_root_hub_connect_changes);
    ctx->esp += 4;
    LowerIrql(ctx, 0x2227fb, level);
    return Ret(ctx);
}

// stdcall (OHCI part, controller number, resource record), ret 12 -> eax = 0: takes the
// controller over, resets and programs it, connects its interrupt, registers its shutdown
// and starts the root hub.
GUEST_FUNCTION(0x222608, usb_ohci_start) {
    const uint32_t hc = Arg(ctx, 0), index = Arg(ctx, 1) - 1, record = Arg(ctx, 2);
    Write32(hc + kIndex, index);
    Write32(hc + kRegisterLength, Read32(record + kResourceLength));
    Write32(hc + kRegisterBase, Read32(record + kResourceBase));
    CallStdcall(ctx, 0x22262c, usb_ohci_read_revision, hc);
    CallStdcall(ctx, 0x222632, usb_ohci_take_ownership, hc);
    WriteRegister(hc, kRegRhDescriptorA, 0x1200);
    WriteRegister(hc, kRegRhDescriptorB, 0);
    WriteRegister(hc, kRegRhStatus, 0x80000000u);
    CallStdcall(ctx, 0x22265e, Read32(kImportInitDpc), hc + kDpc, kOhciDpc, hc);
    Write32(hc + kHccaAddress, Read32(kHcca + 4 * index));
    const uint32_t command = ReadRegister(hc, kRegCommandStatus);
    const uint32_t level = RaiseIrql(ctx, 0x22267c);
    WriteRegister(hc, kRegCommandStatus, command | kHostControllerReset);
    CallStdcall(ctx, 0x22268c, Read32(kImportStall), 10u);
    ctx->ecx = hc;
    Call(ctx, 0x222693, usb_ohci_init_registers);
    WriteRegister(hc, kRegControl, kControlOperational);
    WriteRegister(hc, kRegFmInterval, (ReadRegister(hc, kRegFmInterval) & kFmIntervalKept) ^ kFmIntervalFlip);
    LowerIrql(ctx, 0x2226b6, level);
    const uint32_t interrupt = kInterruptObjects + kInterruptObjectSize * index;
    CallStdcall(ctx, 0x2226e0, Read32(kImportInitInterrupt), interrupt, kOhciIsr, hc,
                Read32(record + kResourceVector), static_cast<uint32_t>(Read8(record + kResourceLevel)), 0u, 1u);
    CallStdcall(ctx, 0x2226ec, Read32(kImportConnectInterrupt), interrupt);
    const uint32_t shutdown = hc + kShutdown;
    Write32(shutdown, kHcShutdown);
    Write32(shutdown + 4, 1);
    Write32(shutdown + 8, shutdown + 8);
    Write32(shutdown + 12, shutdown + 8);
    CallStdcall(ctx, 0x22271b, Read32(kImportRegisterShutdown), shutdown, 1u);
    WriteRegister(hc, kRegInterruptEnable, kEnableMain);
    ctx->ecx = hc;
    Call(ctx, 0x22274b, usb_ohci_start_root_hub);
    ctx->eax = 0;
    return Ret(ctx, 12);
}

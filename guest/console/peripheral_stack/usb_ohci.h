// The OHCI host-controller side of the peripheral stack: the controller state's layout,
// the endpoint and transfer descriptor records, the descriptor pools' globals and the
// registers it programs.
#pragma once
#include "guest/console/peripheral_stack/usb_stack.h"

namespace guest::usb {

// UsbOhciController (the controller state every host-controller routine gets).
constexpr uint32_t kHcRegs = 0, kHcHcca = 8, kHcNodes = 12, kHcControlHead = 1036, kHcBulkHead = 1040,
                   kHcBandwidthLimit = 1044, kHcFrameHigh = 1048, kHcControlFirst = 1052, kHcControlLast = 1056,
                   kHcBulkFirst = 1060, kHcBulkLast = 1064, kHcCancelList = 1068, kHcAbortList = 1072,
                   kHcCloseList = 1076, kHcPendingBits = 1080, kHcDpc = 1088, kHcIndex = 1116,
                   kHcShutdownRecord = 1216;
// Schedule node (16 bytes at kHcNodes + 16 i).
constexpr uint32_t kNodeOwnLoad = 2, kNodeLoadBelow = 4, kNodeLoadAbove = 6, kNodeFirst = 8, kNodeLast = 12;
inline uint32_t Node(uint32_t hc, uint32_t index) { return hc + kHcNodes + 16 * index; }

// Operational registers (offsets from the register base) and HCCA fields.
constexpr uint32_t kRegControl = 0x04, kRegCommandStatus = 0x08, kRegInterruptStatus = 0x0C,
                   kRegInterruptEnable = 0x10, kRegInterruptDisable = 0x14, kRegControlHeadEd = 0x20,
                   kRegBulkHeadEd = 0x28;
constexpr uint32_t kHccaFrameNumber = 0x80, kHccaDoneHead = 0x84;
inline void WriteRegister(uint32_t hc, uint32_t reg, uint32_t value) { Write32(Read32(hc + kHcRegs) + reg, value); }
inline uint32_t ReadRegister(uint32_t hc, uint32_t reg) { return Read32(Read32(hc + kHcRegs) + reg); }

// UsbEndpoint (48 bytes; an OHCI endpoint descriptor and the stack's own fields).
constexpr uint32_t kEdControl = 0, kEdTailP = 4, kEdHeadP = 8, kEdNextEd = 12, kEdFlags = 16, kEdType = 17,
                   kEdNode = 18, kEdInterval = 19, kEdPhys = 20, kEdNext = 24, kEdFrameStamp = 28,
                   kEdPauseCount = 32, kEdBandwidth = 34, kEdTdsOnController = 36, kEdQueued = 38, kEdActive = 39,
                   kEdQueueFirst = 40, kEdQueueLast = 44;
constexpr uint32_t kEdSize = 48;
constexpr uint32_t kTypeControl = 0, kTypeIso = 1, kTypeBulk = 2, kTypeInterrupt = 3;
constexpr uint32_t kEdClosing = 0x10, kEdPaused = 0x20, kEdWaitFrame = 0x40, kEdSkipByte = 0x40;  // skip: byte +1

// UsbTd (32 bytes; the controller owns the first 16).
constexpr uint32_t kTdControl = 0, kTdCbp = 4, kTdNext = 8, kTdBe = 12, kTdPhys = 16, kTdEndpoint = 20,
                   kTdRequest = 24, kTdFlags = 28, kTdBytes = 29, kTdKind = 30, kTdTag = 31;
constexpr uint32_t kTdLast = 2;
constexpr uint32_t kKindData = 0, kKindSetup = 1, kKindStatus = 2, kKindTail = 3;
inline uint32_t ConditionCode(uint32_t td) { return Read32(td + kTdControl) >> 28; }

// The request's fields on the host-controller side.
constexpr uint32_t kReqLink20 = 20, kReqBuffer = 24, kReqDirection = 28, kReqShortOk = 29, kReqDelay = 30,
                   kReqGivenLength = 32, kReqFlags = 34, kReqQueueLink = 36, kReqSetup = 40;
constexpr uint32_t kReqCancelled = 1, kReqQueued = 2, kReqOnController = 4, kReqFinished = 8;
constexpr uint32_t kStatusCancelled = 0xC000000F, kStatusTooManyTds = 0x80000500, kStatusTypeNotServed = 0x80000600;

// Descriptor pools and budgets.
constexpr uint32_t kTdPhysDelta = 0x4937a0, kFreeEndpoints = 0x4937a8, kFreeTds = 0x4937ac,
                   kControlTdBudget = 0x4937c0, kControlTdsFree = 0x4937c2, kBulkTdBudget = 0x4937c4,
                   kBulkTdsFree = 0x4937c6, kFreeIsoBlocks = 0x4937c8, kIsoRingSize = 0x4937cc;
inline uint32_t Virtual(uint32_t phys) { return phys + Read32(kTdPhysDelta); }

// Calls a routine of this side with its two register arguments.
inline void CallRegs(GuestContext* ctx, uint32_t ret, GuestFunction routine, uint32_t ecx, uint32_t edx) {
    ctx->ecx = ecx;
    ctx->edx = edx;
    Call(ctx, ret, routine);
}

// Kernel import slots of this side.
constexpr uint32_t kImportRaiseIrqlTo = 0x229544, kImportPhysicalAddress = 0x229564, kImportLockPages = 0x229568,
                   kImportInsertDpc = 0x22956c;

}  // namespace guest::usb

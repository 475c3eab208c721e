// The peripheral stack's shared records: the bus record with its device slots, the
// request record and its statuses, and the kernel calls that every layer makes through
// the image's import slots.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::usb {

// g_usb_bus and the word through which every layer finds the device-slot array (+224).
constexpr uint32_t kBus = 0x47c9b8, kSlotArrayWord = 0x47ca98;
constexpr uint32_t kBusStage = 3, kBusAttempts = 2, kBusRequest = 4, kBusFreeSlot = 121, kBusSlotArray = 224;

// UsbDevice (32-byte slot); link bytes hold slot indices, 0x80 none.
constexpr uint32_t kDevKind = 0, kDevParent = 1, kDevChild = 2, kDevSibling = 3, kDevPort = 4, kDevAddress = 5,
                   kDevTypeIndex = 7, kDevEndpoint0 = 8, kDevController = 12, kDevDriver = 16, kDevPortSlot = 20,
                   kDevToggles = 24, kDevClassContext = 28;
constexpr uint32_t kNoLink = 0x80, kNoPortSlot = 32, kNoTypeIndex = 0xff;
constexpr uint32_t kKindRoot = 0, kKindHub = 1, kKindDeviceClass = 2, kKindSingle = 3, kKindComposite = 4,
                   kKindFunction = 5, kKindFree = 0xff;

// UsbRequest.
constexpr uint32_t kReqLength = 0, kReqCode = 1, kReqStatus = 4, kReqCompletion = 8, kReqContext = 12,
                   kReqEndpoint = 16, kReqWord20 = 20, kReqEndpointAddress = 21, kReqTransferType = 22,
                   kReqInterval = 23, kReqToggleWord = 24, kReqMaxPacket = 28, kReqLowSpeed = 30, kReqSetupRequest = 41;

// Request statuses.
constexpr uint32_t kStatusPending = 0x40000000, kStatusNoDriver = 0x80000400;
inline bool IsPending(uint32_t status) { return (status & 0xC0000000u) == kStatusPending; }
inline bool IsFailure(uint32_t status) { return S32(status) < 0; }

// Kernel import slots (addresses of the slots).
// tree-check slot kImportRaiseIrql: kernel import KeRaiseIrqlToDpcLevel, stdcall, ret, eax = the previous
// level (in al)
constexpr uint32_t kImportRaiseIrql = 0x229470, kImportLowerIrql = 0x22946c, kImportWait = 0x229474,
                   kImportSetEvent = 0x229488, kImportInitDpc = 0x229494, kImportInitTimer = 0x229478;

// The index of a slot in the array (its link-byte form).
inline uint32_t SlotIndex(uint32_t device, uint32_t array) { return ((device - array) >> 5) & 0xff; }

// A link helper of the request layer (ecx = device); the slot it names or 0.
inline uint32_t Linked(GuestContext* ctx, uint32_t ret, GuestFunction helper, uint32_t device) {
    ctx->ecx = device;
    Call(ctx, ret, helper);
    return ctx->eax;
}

// A 16-byte kernel notification event, not signalled: type 0, size 4, an empty wait list.
inline void InitNotificationEvent(uint32_t event) {
    Write8(event, 0);
    Write8(event + 2, 4);
    Write32(event + 4, 0);
    Write32(event + 8, event + 8);
    Write32(event + 12, event + 8);
}

// Raises the interrupt level to dispatch level; the previous level.
inline uint32_t RaiseIrql(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, Read32(kImportRaiseIrql));
    return ctx->eax & 0xff;
}
// Back to `level` (fastcall, the level in cl).
inline void LowerIrql(GuestContext* ctx, uint32_t ret, uint32_t level) {
    SetLo8(ctx->ecx, level);
    Call(ctx, ret, Read32(kImportLowerIrql));
}
// An untimed wait on a kernel object.
inline void WaitForObject(GuestContext* ctx, uint32_t ret, uint32_t object) {
    CallStdcall(ctx, ret, Read32(kImportWait), object, 0u, 0u, 0u, 0u);
}

}  // namespace guest::usb

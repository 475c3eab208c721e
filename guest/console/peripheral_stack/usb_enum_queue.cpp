// The enumeration's scheduling: devices arriving on and leaving ports, the queue of
// devices waiting their turn, the one timer whose stage says what its DPC does next, the
// port reset, the failure path through the port disable, retries while attempts remain,
// and re-enumeration at a class driver's request.
#include "guest/console/peripheral_stack/usb_timers.h"

GUEST_EXTERN(0x2241fc, usb_device_alloc);
GUEST_EXTERN(0x2242de, usb_device_parent);
GUEST_EXTERN(0x2245b2, usb_device_find_child);
GUEST_EXTERN(0x2245e3, usb_device_append_child);
GUEST_EXTERN(0x22462b, usb_device_remove_child);
GUEST_EXTERN(0x22487a, usb_device_slot_free);
GUEST_EXTERN(0x224b68, usb_device_remove);
GUEST_EXTERN(0x224a42, usb_address_free);
GUEST_EXTERN(0x226bb2, usb_cancel_request);
GUEST_EXTERN(0x22522f, usb_enum_read_device_descriptor);
GUEST_EXTERN(0x2253e5, usb_enum_read_configuration_descriptor);
GUEST_EXTERN(0x227a89, usb_ohci_root_port_reset);
GUEST_EXTERN(0x227ad6, usb_ohci_root_port_disable);
GUEST_EXTERN(0x22711b, usb_hub_port_command);
GUEST_EXTERN(0x2248ac, usb_enum_add_device);
GUEST_EXTERN(0x224bba, usb_enum_next);
GUEST_EXTERN(0x224a8b, usb_enum_reset_port);
GUEST_EXTERN(0x224dde, usb_enum_fail);
GUEST_EXTERN(0x224dab, usb_enum_port_disabled);
GUEST_EXTERN(0x224d17, usb_enum_abandon);
GUEST_EXTERN(0x224c5b, usb_port_detached);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kBusy = kBus, kAbort = kBus + 1, kAttempts = kBus + kBusAttempts, kStage = kBus + kBusStage,
                   kRequest = kBus + kBusRequest, kDpc = kBus + 52, kTimer = kBus + 80, kTimerStage = kBus + 120,
                   kQueue = kBus + 124, kCurrent = kBus + 128;
constexpr uint32_t kKindEnumerating = 0xfd, kKindWaiting = 0xfe;
// While a device waits: the earliest time of its port reset (+24 low, +28 high).
constexpr uint32_t kDevEarliest = kDevToggles;
constexpr uint32_t kResetDone = 0x224995;
constexpr uint32_t kStatusLowSpeed = 0x01000000;

void SetStage(uint32_t stage) { Write8(kStage, stage); }
bool Aborted() { return Read8(kAbort) != 0; }
uint32_t PortOf(uint32_t device) { return Read8(device + kDevPort) & 0x7f; }
uint32_t OhciOf(uint32_t device) { return Read32(device + kDevController) + 24; }

uint64_t Now(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, Read32(kImportQueryTime));
    // tree-check registers-after-call: the kernel's interrupt time comes back as 64 bits in edx:eax
    return static_cast<uint64_t>(ctx->edx) << 32 | ctx->eax;
}

void ArmTimer(GuestContext* ctx, uint32_t ret, uint32_t stage, uint64_t due) {
    Write8(kTimerStage, stage);
    SetTimer(ctx, ret, kTimer, due, kDpc);
}

// Whether the parent is a controller's root device.
bool IsRoot(uint32_t parent) { return Read8(parent + kDevKind) == kKindRoot; }

// stdcall (status, device), ret 8: the port reset is over.
void PortResetDone(GuestContext* ctx) {
    const uint32_t status = Arg(ctx, 0), device = Arg(ctx, 1);
    SetStage(0x81);
    if (IsFailure(status)) {
        CallStdcall(ctx, 0x2249ac, usb_enum_fail, 0u, device);
        return Ret(ctx, 8);
    }
    if (status == kStatusLowSpeed) Write8(device + kDevPort, Read8(device + kDevPort) | 0x80);
    ArmTimer(ctx, 0x2249e0, 2, RelativeMs(10));
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// stdcall (controller state, port), ret 8: a device on a root port.
GUEST_FUNCTION(0x224a76, usb_root_port_attached) {
    ctx->ecx = Read32(Arg(ctx, 0) - 20);
    CallStdcall(ctx, 0x224a86, usb_enum_add_device, Arg(ctx, 1), 5u);
    return Ret(ctx, 8);
}

// stdcall (controller state, port), ret 8: a root port lost its device.
GUEST_FUNCTION(0x224d98, usb_root_port_detached) {
    ctx->ecx = Read32(Arg(ctx, 0) - 20);
    CallStdcall(ctx, 0x224da6, usb_port_detached, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// ecx = parent; stdcall (u8 port, u8 attempts), ret 8: a new device under the parent,
// enumerated 100 ms from now when the enumeration is idle, else queued to start no
// earlier than 10 ms from now. Without a free slot the arrival is ignored.
GUEST_FUNCTION(0x2248ac, usb_enum_add_device) {
    const uint32_t parent = ctx->ecx, port = Arg(ctx, 0) & 0xff, attempts = Arg(ctx, 1) & 0xff;
    ctx->ecx = kBus;
    Call(ctx, 0x2248b9, usb_device_alloc);
    const uint32_t device = ctx->eax;
    if (device == 0) return Ret(ctx, 8);
    Write8(device + kDevKind, kKindWaiting);
    Write8(device + kDevPort, port);
    Write32(device + kDevDriver, 0);
    Write32(device + kDevController, Read32(parent + kDevController));
    CallThiscall(ctx, 0x2248e0, usb_device_append_child, parent, device);
    if (Read8(kBusy) == 0) {
        Write8(device + kDevKind, kKindEnumerating);
        Write8(kAttempts, attempts);
        Write8(kBusy, 1);
        Write8(kAbort, 0);
        Write32(kCurrent, device);
        SetStage(0x80);
        Write8(device + kDevAddress, 0);
        ArmTimer(ctx, 0x224920, 0, RelativeMs(100));
        return Ret(ctx, 8);
    }
    Write8(device + kDevAddress, attempts);
    const uint64_t earliest = Now(ctx, 0x224935) + 100000;
    Write32(device + kDevEarliest, static_cast<uint32_t>(earliest));
    Write32(device + kDevEarliest + 4, static_cast<uint32_t>(earliest >> 32));
    Write32(device + kDevDriver, 0);
    uint32_t link = kQueue;
    while (Read32(link) != 0) {
        link = Read32(link) + kDevDriver;
        YieldCheck(ctx);
    }
    Write32(link, device);
    return Ret(ctx, 8);
}

// Arms the 5 s time-out of a request to the device being enumerated.
GUEST_FUNCTION(0x224973, usb_enum_arm_timeout) {
    ArmTimer(ctx, 0x22498f, 1, RelativeMs(5000));
    return Ret(ctx);
}

// stdcall (status, device), ret 8: the root-port reset's completion; the device
// descriptor is read 10 ms later. 0x224aed is a second way in, for the hub's ports.
GUEST_FUNCTION(0x224995, usb_enum_port_reset_done) { PortResetDone(ctx); }
GUEST_ENTRY(0x224aed, usb_enum_port_reset_done_224aed) { PortResetDone(ctx); }

// Completion (request, context), ret 8: the new address settles for 2 ms.
GUEST_FUNCTION(0x2249e6, usb_enum_address_settle) {
    SetStage(0x84);
    ArmTimer(ctx, 0x224a0b, 3, RelativeMs(2));
    return Ret(ctx, 8);
}

// Resets the port of the device being enumerated: a root port directly, a hub's port by
// a hub command.
GUEST_FUNCTION(0x224a8b, usb_enum_reset_port) {
    const uint32_t device = Read32(kCurrent);
    if (Aborted()) {
        CallStdcall(ctx, 0x224aa0, usb_enum_fail, 0u, device);
        return Ret(ctx);
    }
    SetStage(0);
    const uint32_t parent = Linked(ctx, 0x224aad, usb_device_parent, device);
    if (IsRoot(parent))
        CallStdcall(ctx, 0x224ac9, usb_ohci_root_port_reset, OhciOf(device), PortOf(device), kResetDone, device);
    else
        CallStdcall(ctx, 0x224ae8, usb_hub_port_command, parent, PortOf(device), device, 0u);
    return Ret(ctx);
}

// stdcall (request or 0, device), ret 8: the enumeration of `device` is over; the next
// queued device starts at its earliest time, or at once when that has passed.
GUEST_FUNCTION(0x224bba, usb_enum_next) {
    const uint32_t device = Arg(ctx, 1);
    if (Aborted()) CallStdcall(ctx, 0x224bcb, usb_device_remove, device);
    Write8(kAbort, 0);
    const uint32_t next = Read32(kQueue);
    if (next == 0) {
        Write32(kCurrent, 0);
        Write8(kBusy, 0);
        return Ret(ctx, 8);
    }
    Write32(kCurrent, next);
    Write32(kQueue, Read32(next + kDevDriver));
    Write8(kAttempts, Read8(next + kDevAddress));
    SetStage(0x80);
    Write8(next + kDevKind, kKindEnumerating);
    Write32(next + kDevDriver, 0);
    Write8(next + kDevAddress, 0);
    const uint64_t now = Now(ctx, 0x224c1a);
    const uint32_t low = Read32(next + kDevEarliest), high = Read32(next + kDevEarliest + 4);
    const int32_t now_high = S32(static_cast<uint32_t>(now >> 32));
    const bool later = now_high > S32(high) || (now_high == S32(high) && static_cast<uint32_t>(now) > low);
    if (!later) {
        ArmTimer(ctx, 0x224c4f, 0, static_cast<uint64_t>(high) << 32 | low);
    } else {
        Call(ctx, 0x224c56, usb_enum_reset_port);
    }
    return Ret(ctx, 8);
}

// ecx = parent; stdcall (u8 port), ret 4: the device on the port is gone. A waiting one
// leaves the queue, the one being enumerated is failed at its next stage, any other is
// removed through its driver.
GUEST_FUNCTION(0x224c5b, usb_port_detached) {
    const uint32_t parent = ctx->ecx;
    CallThiscall(ctx, 0x224c6a, usb_device_find_child, parent, Arg(ctx, 0) & 0xff);
    const uint32_t device = ctx->eax;
    if (device == 0) return Ret(ctx, 4);
    CallThiscall(ctx, 0x224c7a, usb_device_remove_child, parent, device);
    if (Read8(device + kDevKind) == kKindWaiting) {
        uint32_t link = kQueue;
        while (Read32(link) != 0 && Read32(link) != device) {
            link = Read32(link) + kDevDriver;
            YieldCheck(ctx);
        }
        if (Read32(link) == device) Write32(link, Read32(device + kDevDriver));
        Write32(device + kDevDriver, 0);
        CallThiscall(ctx, 0x224cb4, usb_device_slot_free, kBus, device);
    } else if (Read8(kBusy) != 0 && Read32(kCurrent) == device) {
        Write8(kAbort, 1);
    } else {
        CallStdcall(ctx, 0x224ccd, usb_device_remove, device);
    }
    return Ret(ctx, 4);
}

// ecx = device: removes it and enumerates it again (a function: its whole composite).
GUEST_FUNCTION(0x224cd2, usb_device_reenumerate) {
    uint32_t device = ctx->ecx;
    if (Read8(device + kDevKind) == kKindFunction) device = Linked(ctx, 0x224ce0, usb_device_parent, device);
    const uint32_t parent = Linked(ctx, 0x224ce9, usb_device_parent, device);
    if (parent == 0) return Ret(ctx);
    const uint32_t port = PortOf(device);
    CallThiscall(ctx, 0x224d05, usb_port_detached, parent, port);
    CallThiscall(ctx, 0x224d12, usb_enum_add_device, parent, port, 5u);
    return Ret(ctx);
}

// ecx = device: gives the device up, frees its address and slot, queues a retry while
// attempts remain, and goes on with the next device.
GUEST_FUNCTION(0x224d17, usb_enum_abandon) {
    const uint32_t device = ctx->ecx;
    SetStage(10);
    uint32_t retry = 0, parent = 0, port = 0;
    if (!Aborted()) {
        parent = Linked(ctx, 0x224d2c, usb_device_parent, device);
        CallThiscall(ctx, 0x224d36, usb_device_remove_child, parent, device);
        if (Read8(kAttempts) != 0) {
            retry = Read8(kAttempts);
            port = PortOf(device);
        }
    }
    if (const uint32_t address = Read8(device + kDevAddress); address != 0) {
        ctx->ecx = Read32(device + kDevController);
        SetLo8(ctx->edx, address);
        Call(ctx, 0x224d62, usb_address_free);
    }
    CallThiscall(ctx, 0x224d6c, usb_device_slot_free, kBus, device);
    if (retry != 0) CallThiscall(ctx, 0x224d82, usb_enum_add_device, parent, port, retry - 1);
    Write8(kAbort, 0);
    CallStdcall(ctx, 0x224d93, usb_enum_next, 0u, device);
    return Ret(ctx);
}

// stdcall (status, device), ret 8: the port is disabled; a failed disable keeps the
// address marked in use.
GUEST_FUNCTION(0x224dab, usb_enum_port_disabled) {
    const uint32_t status = Arg(ctx, 0), device = Arg(ctx, 1);
    SetStage(9);
    if (Aborted())
        Write8(kAttempts, 0);
    else if (IsFailure(status))
        Write8(device + kDevAddress, 0);
    ctx->ecx = device;
    Call(ctx, 0x224dd9, usb_enum_abandon);
    return Ret(ctx, 8);
}

// stdcall (request or 0, device), ret 8: an enumeration step failed; the port is
// disabled (unless the device was unplugged) before the device is given up.
GUEST_FUNCTION(0x224dde, usb_enum_fail) {
    const uint32_t device = Arg(ctx, 1);
    SetStage(8);
    if (Aborted()) {
        Write8(kAttempts, 0);
        ctx->ecx = device;
        Call(ctx, 0x224df7, usb_enum_abandon);
        return Ret(ctx, 8);
    }
    const uint32_t parent = Linked(ctx, 0x224e04, usb_device_parent, device);
    if (!IsRoot(parent)) {
        CallStdcall(ctx, 0x224e1f, usb_hub_port_command, parent, PortOf(device), device, 1u);
        return Ret(ctx, 8);
    }
    CallStdcall(ctx, 0x224e38, usb_ohci_root_port_disable, OhciOf(device), PortOf(device));
    CallStdcall(ctx, 0x224e42, usb_enum_port_disabled, 0u, device);
    return Ret(ctx, 8);
}
// Inside an instruction of the root-port branch above; never a target.
GUEST_UNTRANSLATED_ENTRY(0x224e00, usb_enum_fail_224e00);

// DPC (dpc, context, two system arguments), ret 16: the step of the timer's stage.
GUEST_FUNCTION(0x225530, usb_enum_timer_dpc) {
    const uint32_t device = Read32(kCurrent);
    switch (Read8(kTimerStage)) {
    case 0: Call(ctx, 0x225550, usb_enum_reset_port); break;
    case 1: CallStdcall(ctx, 0x225565, usb_cancel_request, OhciOf(device), kRequest); break;
    case 2:
        ctx->ecx = device;
        Call(ctx, 0x225574, usb_enum_read_device_descriptor);
        break;
    case 3:
        ctx->edx = device;
        Call(ctx, 0x225581, usb_enum_read_configuration_descriptor);
        break;
    default: break;
    }
    return Ret(ctx, 16);
}

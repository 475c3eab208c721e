// The peripheral stack's class-driver binding and device removal: offering a device (or
// each function of a composite device in turn) to the driver of its class key, the
// driver's report back that ends the enumeration step, removal through the drivers, the
// release of a device's slot and address, and the memory-unit driver's deferred routine
// that cancels its requests in flight.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x22481d, usb_device_assign_port_slot);
GUEST_EXTERN(0x2242a9, usb_find_class_driver);
GUEST_EXTERN(0x222a96, usb_device_type_set_present);
GUEST_EXTERN(0x224bba, usb_enum_next);
GUEST_EXTERN(0x224dde, usb_enum_fail);
GUEST_EXTERN(0x226d23, usb_route_request);
GUEST_EXTERN(0x224a42, usb_address_free);
GUEST_EXTERN(0x2242de, usb_device_parent);
GUEST_EXTERN(0x2242f5, usb_device_first_child);
GUEST_EXTERN(0x22430c, usb_device_next_sibling);
GUEST_EXTERN(0x22462b, usb_device_remove_child);
GUEST_EXTERN(0x22487a, usb_device_slot_free);
GUEST_EXTERN(0x224334, usb_cancel_device_request);
GUEST_EXTERN(0x224fe3, usb_enum_bind_driver);
GUEST_EXTERN(0x224eb0, usb_enum_driver_done);
GUEST_EXTERN(0x224af2, usb_device_release);

using namespace guest::usb;

namespace guest {
namespace {
// The interface descriptor being bound; the configuration-descriptor buffer ends where
// this word begins.
constexpr uint32_t kInterfacePointer = 0x47ca94, kConfigurationEnd = 0x47ca94;
constexpr uint32_t kDescriptorInterface = 4;
constexpr uint32_t kEnumNext = 0x224bba, kEnumFail = 0x224dde;
// The enumeration's close of endpoint 0: length 28, code 0x43.
constexpr uint32_t kCloseLength = 0x1c, kCloseCode = 0x43;
// The memory-unit record's flags byte and its two requests.
constexpr uint32_t kMuFlagsByte = 13, kMuRequestA = 184, kMuRequestB = 232;

// The device's entry in its driver's device-type table, or 0 when it has none.
uint32_t DeviceType(uint32_t device) {
    const uint32_t index = Read8(device + kDevTypeIndex);
    if (index == kNoTypeIndex) return 0;
    const uint32_t table = Read32(Read32(device + kDevDriver) + 20);
    return Read32(table + 4 * index);
}

// The next interface descriptor after the current one within the configuration buffer,
// or 0 when a zero length or the buffer's end comes first.
uint32_t NextInterfaceDescriptor(GuestContext* ctx) {
    uint32_t p = Read32(kInterfacePointer);
    for (;;) {
        const uint32_t length = Read8(p);
        if (length == 0) return 0;
        p += length;
        if (p >= kConfigurationEnd) return 0;
        if (Read8(p + 1) == kDescriptorInterface) return p;
        YieldCheck(ctx);
    }
}

// A driver's add (+8) or remove (+12) routine on the device.
void CallDriver(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t slot) {
    CallStdcall(ctx, ret, Read32(Read32(device + kDevDriver) + slot), device);
}
}  // namespace
}  // namespace guest

// ecx = device; stdcall (class key), ret 4: offers the device to its class driver; a
// device without a port slot index, or without a driver, is reported as not taken.
GUEST_FUNCTION(0x224fe3, usb_enum_bind_driver) {
    const uint32_t device = ctx->ecx, key = Arg(ctx, 0);
    Call(ctx, 0x224fea, usb_device_assign_port_slot);
    if (Read32(device + kDevPortSlot) != kNoPortSlot) {
        CallStdcall(ctx, 0x224ffa, usb_find_class_driver, key);
        const uint32_t driver = ctx->eax;
        Write32(device + kDevDriver, driver);
        if (driver != 0) {
            CallDriver(ctx, 0x225008, device, 8);
            return Ret(ctx, 4);
        }
    }
    ctx->ecx = device;
    CallStdcall(ctx, 0x225012, usb_enum_driver_done, kStatusNoDriver);
    return Ret(ctx, 4);
}

// ecx = device; stdcall (status), ret 4: a class driver's report on the device it was
// offered. Marks it present, binds a composite device's next function, or closes the
// enumeration's endpoint 0 with the next enumeration step as its completion.
GUEST_FUNCTION(0x224eb0, usb_enum_driver_done) {
    const uint32_t device = ctx->ecx, status = Arg(ctx, 0);
    Write8(kBus + kBusStage, 7);
    if (status == kStatusNoDriver) {
        Write32(device + kDevDriver, 0);
    } else if (const uint32_t type = DeviceType(device); type != 0) {
        CallStdcall(ctx, 0x224ef0, usb_device_type_set_present, type, Read32(device + kDevPortSlot), 1u);
    }
    const uint32_t kind = Read8(device + kDevKind);
    if (kind == kKindHub || kind == kKindDeviceClass) {
        if (IsFailure(status)) {
            if (Read32(device + kDevDriver) == 0) Write8(kBus + kBusAttempts, 0);
            CallStdcall(ctx, 0x224f10, usb_enum_fail, 0u, device);
        } else {
            CallStdcall(ctx, 0x224f1a, usb_enum_next, 0u, device);
        }
        return Ret(ctx, 4);
    }
    const uint32_t endpoint = Read32(device + kDevEndpoint0);
    Write32(device + kDevEndpoint0, 0);
    uint32_t next_step = kEnumNext, owner = device;
    if (kind == kKindFunction) {
        const uint32_t next = Linked(ctx, 0x224f3a, usb_device_next_sibling, device);
        if (next != 0) {
            if (const uint32_t descriptor = NextInterfaceDescriptor(ctx); descriptor != 0) {
                Write32(kInterfacePointer, descriptor);
                Write8(next + kDevChild, Read8(descriptor + 2));
                const uint32_t key = 0x82 | Read8(descriptor + 5) << 8 | Read8(descriptor + 6) << 16 |
                                     static_cast<uint32_t>(Read8(descriptor + 7)) << 24;
                ctx->ecx = next;
                CallStdcall(ctx, 0x224f8a, usb_enum_bind_driver, key);
                return Ret(ctx, 4);
            }
            // No interface descriptor is left for the remaining functions: they stay
            // unbound and give up the endpoint that is closed now, and the enumeration
            // finishes as after the last function (failing it would free the composite
            // device while its bound functions use it).
            for (uint32_t rest = next; rest != 0; rest = Linked(ctx, 0x224f5c, usb_device_next_sibling, rest)) {
                Write32(rest + kDevEndpoint0, 0);
                Write32(rest + kDevDriver, 0);
                YieldCheck(ctx);
            }
        }
        owner = Linked(ctx, 0x224f98, usb_device_parent, device);
    } else if (kind == kKindSingle && IsFailure(status)) {
        if (Read32(device + kDevDriver) == 0) Write8(kBus + kBusAttempts, 0);
        next_step = kEnumFail;
    }
    const uint32_t request = kBus + kBusRequest;
    Write32(request + kReqContext, owner);
    Write8(request + kReqLength, kCloseLength);
    Write8(request + kReqCode, kCloseCode);
    Write32(request + kReqCompletion, next_step);
    Write32(request + kReqEndpoint, endpoint);
    CallStdcall(ctx, 0x224fdc, usb_route_request, Read32(owner + kDevController) + 24, request);
    return Ret(ctx, 4);
}

// stdcall (device), ret 4: each bound function (or the device) goes to its driver's
// remove routine, unbound ones are released at once. A composite device itself goes with
// the release of its last function.
GUEST_FUNCTION(0x224b68, usb_device_remove) {
    const uint32_t device = Arg(ctx, 0);
    if (Read8(device + kDevKind) == kKindComposite) {
        uint32_t function = Linked(ctx, 0x224b78, usb_device_first_child, device);
        while (function != 0) {
            const uint32_t next = Linked(ctx, 0x224b82, usb_device_next_sibling, function);
            if (Read32(function + kDevDriver) != 0) {
                CallDriver(ctx, 0x224b92, function, 12);
            } else {
                ctx->ecx = function;
                Call(ctx, 0x224b9a, usb_device_release);
            }
            function = next;
            YieldCheck(ctx);
        }
    } else if (Read32(device + kDevDriver) != 0) {
        CallDriver(ctx, 0x224bae, device, 12);
    } else {
        ctx->ecx = device;
        Call(ctx, 0x224bb4, usb_device_release);
    }
    return Ret(ctx, 4);
}

// ecx = device: clears its presence bit, frees its address and slot; the last function of
// a composite device frees the composite device's address and slot too.
GUEST_FUNCTION(0x224af2, usb_device_release) {
    const uint32_t device = ctx->ecx;
    if (const uint32_t type = DeviceType(device); type != 0)
        CallStdcall(ctx, 0x224b14, usb_device_type_set_present, type, Read32(device + kDevPortSlot), 0u);
    if (Read8(device + kDevKind) == kKindFunction) {
        const uint32_t parent = Linked(ctx, 0x224b22, usb_device_parent, device);
        ctx->ecx = parent;
        CallStdcall(ctx, 0x224b2c, usb_device_remove_child, device);
        if ((ctx->eax & 0xff) == 0) {
            if (const uint32_t address = Read8(parent + kDevAddress); address != 0) {
                ctx->ecx = Read32(parent + kDevController);
                SetLo8(ctx->edx, address);
                Call(ctx, 0x224b3c, usb_address_free);
            }
            ctx->ecx = kBus;
            CallStdcall(ctx, 0x224b46, usb_device_slot_free, parent);
        }
    } else if (const uint32_t address = Read8(device + kDevAddress); address != 0) {
        ctx->ecx = Read32(device + kDevController);
        SetLo8(ctx->edx, address);
        Call(ctx, 0x224b56, usb_address_free);
    }
    ctx->ecx = kBus;
    CallStdcall(ctx, 0x224b62, usb_device_slot_free, device);
    return Ret(ctx);
}

// DPC routine (dpc, memory-unit record, two system arguments), ret 16: cancels the
// record's requests in flight on its unit's device.
GUEST_FUNCTION(0x226112, usb_device_cancel_requests_dpc) {
    const uint32_t record = Arg(ctx, 1), flags = record + kMuFlagsByte;
    Write8(flags, Read8(flags) & ~1u);
    if ((Read8(flags) & 2) != 0) {
        ctx->ecx = Read32(Read32(record + 8));
        CallStdcall(ctx, 0x226130, usb_cancel_device_request, record + kMuRequestA);
    }
    if ((Read8(flags) & 4) != 0) {
        ctx->ecx = Read32(Read32(record + 8));
        CallStdcall(ctx, 0x226142, usb_cancel_device_request, record + kMuRequestB);
    }
    return Ret(ctx, 16);
}

// Inside an instruction of the enumeration's timer routine; never a target.
GUEST_UNTRANSLATED_ENTRY(0x22560c, usb_enum_timer_dpc_22560c);

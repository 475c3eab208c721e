// The enumeration's requests to a new device, all through the one request in g_usb_bus:
// endpoint 0 at the default address, the first 8 bytes of the device descriptor, an
// address from the controller's bitmap, the configuration descriptor, SET_CONFIGURATION,
// and the split of a composite device into one node per interface.
#include "guest/console/peripheral_stack/usb_timers.h"

GUEST_EXTERN(0x226d23, usb_route_request);
GUEST_EXTERN(0x224973, usb_enum_arm_timeout);
GUEST_EXTERN(0x224dde, usb_enum_fail);
GUEST_EXTERN(0x224fe3, usb_enum_bind_driver);
GUEST_EXTERN(0x2241fc, usb_device_alloc);
GUEST_EXTERN(0x2245e3, usb_device_append_child);
GUEST_EXTERN(0x2242f5, usb_device_first_child);
GUEST_EXTERN(0x224e4b, usb_enum_close_setup_endpoint);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kRequest = kBus + kBusRequest, kAbort = kBus + 1, kAttempts = kBus + kBusAttempts,
                   kStage = kBus + kBusStage, kTimer = kBus + 80, kMostFunctions = kBus + 123;
// Descriptor buffers: 8 bytes of the device descriptor, 80 of the configuration.
constexpr uint32_t kDeviceDescriptor = 0x47ca3c, kConfiguration = 0x47ca44, kInterfacePointer = 0x47ca94;
constexpr uint32_t kAddressBitmap = 8;
constexpr uint32_t kDeviceDescriptorDone = 0x225017, kCloseSetupEndpoint = 0x224e4b, kConfigurationDone = 0x22532c,
                   kConfigured = 0x2250f2, kEnumFail = 0x224dde, kAddressSettle = 0x2249e6;
constexpr uint32_t kStatusBadDescriptor = 0x80000600, kStatusShortConfiguration = 0x80000000;

void SetStage(uint32_t stage) { Write8(kStage, stage); }
bool Aborted() { return Read8(kAbort) != 0; }

void Route(GuestContext* ctx, uint32_t ret, uint32_t device) {
    CallStdcall(ctx, ret, usb_route_request, Read32(device + kDevController) + 24, kRequest);
}

// The 8-byte setup packet, in request order.
void Setup(uint32_t type, uint32_t request, uint32_t value, uint32_t index, uint32_t length) {
    Write8(kRequest + 40, type);
    Write8(kRequest + 41, request);
    Write16(kRequest + 42, value);
    Write16(kRequest + 44, index);
    Write16(kRequest + 46, length);
}

// Opens endpoint 0 of the device at `address` synchronously (the router finishes it at
// once) and keeps its handle in the device. A refused open leaves a stale handle in the
// request: the step fails at once then, with nothing sent on it.
bool OpenEndpointZero(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t address, uint32_t max_packet) {
    Write8(kRequest + kReqLength, 0x20);
    Write8(kRequest + kReqCode, 2);
    Write32(kRequest + kReqCompletion, 0);
    Write8(kRequest + kReqWord20, address);
    Write8(kRequest + kReqEndpointAddress, 0);
    Write8(kRequest + kReqTransferType, 0);
    Write8(kRequest + kReqInterval, 0);
    Write16(kRequest + kReqMaxPacket, max_packet);
    Write8(kRequest + kReqLowSpeed, Read8(device + kDevPort) >> 7);
    Route(ctx, ret, device);
    if (IsFailure(ctx->eax)) {
        Write32(device + kDevEndpoint0, 0);
        CallStdcall(ctx, ret + 8, usb_enum_fail, 0u, device);
        return false;
    }
    Write32(device + kDevEndpoint0, Read32(kRequest + kReqEndpoint));
    return true;
}

// A descriptor read (GET_DESCRIPTOR, IN) on the device's endpoint 0.
void DescriptorRead(uint32_t device, uint32_t completion, uint32_t type, uint32_t length, uint32_t buffer,
                    uint32_t short_ok) {
    Write8(kRequest + kReqLength, 0x30);
    Write8(kRequest + kReqCode, 0x40);
    Write32(kRequest + kReqCompletion, completion);
    Write32(kRequest + kReqContext, device);
    Write32(kRequest + kReqEndpoint, Read32(device + kDevEndpoint0));
    Write32(kRequest + kReqWord20, length);
    Write32(kRequest + kReqToggleWord, buffer);
    Write8(kRequest + 28, 2);
    Write8(kRequest + 29, short_ok);
    Write8(kRequest + 30, 0);
    Setup(0x80, 6, type << 8, 0, length);
}

// A request without a data stage (SET_ADDRESS, SET_CONFIGURATION) in the last read's place.
void NoDataRequest(uint32_t completion, uint32_t request, uint32_t value) {
    Write32(kRequest + kReqCompletion, completion);
    Write32(kRequest + kReqWord20, 0);
    Write32(kRequest + kReqToggleWord, 0);
    Setup(0, request, value, 0, 0);
}

void ArmAndRoute(GuestContext* ctx, uint32_t ret, uint32_t device) {
    Call(ctx, ret, usb_enum_arm_timeout);
    Route(ctx, ret + 6, device);
}

void CloseSetupEndpoint(GuestContext* ctx, uint32_t ret, uint32_t device) {
    CallStdcall(ctx, ret, usb_enum_close_setup_endpoint, kRequest, device);
}

// Gives the device up for good: no retry.
void FailWithoutRetry(GuestContext* ctx, uint32_t ret, uint32_t device) {
    Write8(kAttempts, 0);
    Write32(kRequest + kReqStatus, kStatusNoDriver);
    CloseSetupEndpoint(ctx, ret, device);
}

uint32_t ClassKey(uint32_t level, uint32_t descriptor) {
    return level | Read8(descriptor) << 8 | Read8(descriptor + 1) << 16 | static_cast<uint32_t>(Read8(descriptor + 2)) << 24;
}
}  // namespace
}  // namespace guest

// ecx = controller -> al = the lowest free address 1-127 (now taken), or 0.
GUEST_FUNCTION(0x224a11, usb_address_alloc) {
    const uint32_t bitmap = ctx->ecx + kAddressBitmap;
    uint32_t found = 0;
    for (uint32_t a = 1; a < 128 && found == 0; ++a) {
        const uint32_t word = bitmap + 4 * ((a - 1) / 32), bit = 1u << ((a - 1) % 32);
        if ((Read32(word) & bit) == 0) {
            Write32(word, Read32(word) | bit);
            found = a;
        }
    }
    SetLo8(ctx->eax, found);
    return Ret(ctx);
}

// ecx = controller, dl = address 1-127: the address is free again. The word index is
// kept within the bitmap's four words, so that an address outside 1-127 (the callers pass
// none) clears a bit of the bitmap rather than of the controller's next fields.
GUEST_FUNCTION(0x224a42, usb_address_free) {
    const uint32_t a = (ctx->edx & 0xff) - 1;
    const uint32_t word = ctx->ecx + kAddressBitmap + 4 * ((a >> 5) & 3);
    Write32(word, Read32(word) & ~(1u << (a & 31)));
    return Ret(ctx);
}

// ecx = device (timer stage 2): endpoint 0 at the default address, then the first 8
// bytes of the device descriptor under the time-out.
GUEST_FUNCTION(0x22522f, usb_enum_read_device_descriptor) {
    const uint32_t device = ctx->ecx;
    SetStage(1);
    if (Aborted()) {
        CallStdcall(ctx, 0x225245, usb_enum_fail, 0u, device);
        return Ret(ctx);
    }
    if (!OpenEndpointZero(ctx, 0x225290, device, 0, 8)) return Ret(ctx);
    DescriptorRead(device, kDeviceDescriptorDone, 1, 8, kDeviceDescriptor, 0);
    ArmAndRoute(ctx, 0x225310, device);
    return Ret(ctx);
}

// Completion (request, device), ret 8: a usable descriptor gets the device an address.
GUEST_FUNCTION(0x225017, usb_enum_device_descriptor_done) {
    const uint32_t device = Arg(ctx, 1);
    CancelTimer(ctx, 0x225029, kTimer);
    SetStage(2);
    if (!IsFailure(Read32(kRequest + kReqStatus)) && !Aborted()) {
        const uint32_t length = Read8(kDeviceDescriptor), max_packet = Read8(kDeviceDescriptor + 7);
        if (Read32(kRequest + kReqWord20) >= 8 && max_packet <= 64 && Read8(kDeviceDescriptor + 1) == 1 &&
            (length == 18 || length == 8)) {
            Write8(device + 6, max_packet);
            ctx->ecx = Read32(device + kDevController);
            Call(ctx, 0x225080, usb_address_alloc);
            Write8(device + kDevAddress, ctx->eax);
            NoDataRequest(kCloseSetupEndpoint, 5, Read8(device + kDevAddress));
            ArmAndRoute(ctx, 0x2250c0, device);
            return Ret(ctx, 8);
        }
        Write32(kRequest + kReqStatus, kStatusBadDescriptor);
    }
    CloseSetupEndpoint(ctx, 0x2250e8, device);
    return Ret(ctx, 8);
}

// stdcall (request, device), ret 8; also SET_ADDRESS's completion: closes endpoint 0 with
// the next step (the address settle, or the failure) as the close's completion.
GUEST_FUNCTION(0x224e4b, usb_enum_close_setup_endpoint) {
    const uint32_t device = Arg(ctx, 1);
    CancelTimer(ctx, 0x224e5c, kTimer);
    SetStage(3);
    const bool failed = IsFailure(Read32(kRequest + kReqStatus)) || Aborted();
    Write32(kRequest + kReqCompletion, failed ? kEnumFail : kAddressSettle);
    Write8(kRequest + kReqLength, 0x1c);
    Write8(kRequest + kReqCode, 0x43);
    Route(ctx, 0x224e9c, device);
    Write32(device + kDevEndpoint0, 0);
    return Ret(ctx, 8);
}

// edx = device (timer stage 3): a device-level class is bound at once; otherwise endpoint
// 0 at the new address and the configuration descriptor under the time-out.
GUEST_FUNCTION(0x2253e5, usb_enum_read_configuration_descriptor) {
    const uint32_t device = ctx->edx;
    SetStage(4);
    if (Aborted()) {
        CallStdcall(ctx, 0x225405, usb_enum_fail, 0u, device);
        return Ret(ctx);
    }
    if (const uint32_t device_class = Read8(kDeviceDescriptor + 4); device_class != 0) {
        Write8(device + kDevKind, device_class == 9 ? kKindHub : kKindDeviceClass);
        ctx->ecx = device;
        CallStdcall(ctx, 0x225430, usb_enum_bind_driver, ClassKey(0x81, kDeviceDescriptor + 4));
        return Ret(ctx);
    }
    if (!OpenEndpointZero(ctx, 0x225470, device, Read8(device + kDevAddress), Read8(kDeviceDescriptor + 7)))
        return Ret(ctx);
    DescriptorRead(device, kConfigurationDone, 2, 80, kConfiguration, 1);
    ArmAndRoute(ctx, 0x2254f0, device);
    return Ret(ctx);
}
// At the failure call of the routine above, with (0, device) already pushed.
GUEST_ENTRY(0x225400, usb_enum_read_configuration_descriptor_225400) {
    Call(ctx, 0x225405, usb_enum_fail);
    return Ret(ctx);
}

// Completion (request, device), ret 8: a whole configuration of at most 80 bytes is set.
GUEST_FUNCTION(0x22532c, usb_enum_configuration_descriptor_done) {
    const uint32_t device = Arg(ctx, 1);
    CancelTimer(ctx, 0x22533e, kTimer);
    SetStage(5);
    if (!IsFailure(Read32(kRequest + kReqStatus)) && !Aborted()) {
        const uint32_t total = Read16(kConfiguration + 2);
        if (total >= 81) {
            Write8(kAttempts, 0);
            Write32(kRequest + kReqStatus, kStatusNoDriver);
        } else if (total == Read32(kRequest + kReqWord20)) {
            NoDataRequest(kConfigured, 9, Read8(kConfiguration + 5));
            ArmAndRoute(ctx, 0x2253b0, device);
            return Ret(ctx, 8);
        } else {
            Write32(kRequest + kReqStatus, kStatusShortConfiguration);
        }
    }
    CloseSetupEndpoint(ctx, 0x2253d8, device);
    return Ret(ctx, 8);
}

// Completion (request, device), ret 8: the device is configured; find its first interface
// and bind it, making a function node per interface of a composite device.
GUEST_FUNCTION(0x2250f2, usb_enum_configured) {
    const uint32_t device = Arg(ctx, 1);
    CancelTimer(ctx, 0x225104, kTimer);
    SetStage(6);
    if (IsFailure(Read32(kRequest + kReqStatus)) || Aborted()) {
        CloseSetupEndpoint(ctx, 0x225120, device);
        return Ret(ctx, 8);
    }
    Write32(device + kDevToggles, 0);
    uint32_t p = kConfiguration + Read8(kConfiguration);
    for (;;) {
        if (p >= kInterfacePointer || Read8(p) == 0) {
            FailWithoutRetry(ctx, 0x225160, device);
            return Ret(ctx, 8);
        }
        if (Read8(p + 1) == 4) break;
        p += Read8(p);
        YieldCheck(ctx);
    }
    Write32(kInterfacePointer, p);
    uint32_t bound = device;
    const uint32_t interfaces = Read8(kConfiguration + 4), most = Read8(kMostFunctions);
    if (interfaces != 1 && most != 0) {
        Write8(device + kDevKind, kKindComposite);
        Write8(device + kDevChild, kNoLink);
        for (uint32_t i = 0; i < most && i < interfaces; ++i) {
            ctx->ecx = kBus;
            Call(ctx, 0x2251a0, usb_device_alloc);
            const uint32_t f = ctx->eax;
            if (f == 0) break;
            Write8(f + kDevKind, kKindFunction);
            Write8(f + kDevPort, (Read8(device + kDevPort) & 0x80) | (i + 1));
            Write8(f + kDevAddress, Read8(device + kDevAddress));
            Write32(f + kDevEndpoint0, Read32(device + kDevEndpoint0));
            Write32(f + kDevController, Read32(device + kDevController));
            Write8(f + 6, Read8(device + 6));
            CallThiscall(ctx, 0x2251e0, usb_device_append_child, device, f);
        }
        bound = Linked(ctx, 0x2251f0, usb_device_first_child, device);
        // Not one function node: given up like a configuration without interfaces, with
        // endpoint 0 still the device's so that it is closed.
        if (bound == 0) {
            FailWithoutRetry(ctx, 0x2251f8, device);
            return Ret(ctx, 8);
        }
        Write32(device + kDevEndpoint0, 0);
    } else {
        Write8(device + kDevKind, kKindSingle);
    }
    Write8(bound + kDevChild, Read8(p + 2));
    ctx->ecx = bound;
    CallStdcall(ctx, 0x225220, usb_enum_bind_driver, ClassKey(0x82, p + 5));
    return Ret(ctx, 8);
}

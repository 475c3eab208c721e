// The OHCI root hub's ports: the status-change scan that finishes a pending port reset and
// turns connect changes into arrival and removal reports, the port reset with its 100 ms
// time-out, and the port disable.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x224a76, usb_root_port_attached);
GUEST_EXTERN(0x224d98, usb_root_port_detached);

using namespace guest::usb;

namespace guest {
namespace {
// Controller state fields of the root hub.
constexpr uint32_t kRegisterBase = 0, kPortCount = 1120, kAttachedPorts = 1121, kResetRoutine = 1136,
                   kResetContext = 1140, kResetTimer = 1144, kResetDpc = 1184;
constexpr uint32_t kImportSetTimer = 0x229480, kImportCancelTimer = 0x229484;
// Port status bits.
constexpr uint32_t kConnected = 1u << 0, kLowSpeed = 1u << 9, kConnectChange = 1u << 16, kResetChange = 1u << 20;
constexpr uint32_t kClearPortEnable = 0x1, kSetPortReset = 0x10;
constexpr uint32_t kResetFullSpeed = 0, kResetLowSpeed = 0x1000000, kResetTimedOut = 0x80000600;
// 100 ms, relative, in 100-nanosecond units.
constexpr uint32_t kResetTimeoutLow = 0xFFF0BDC0, kResetTimeoutHigh = 0xFFFFFFFF;

uint32_t PortRegister(uint32_t hc, uint32_t port) { return Read32(hc + kRegisterBase) + 0x50 + 4 * port; }

// Takes the pending reset routine and its context off the controller state.
uint32_t TakeResetRoutine(uint32_t hc, uint32_t* context) {
    const uint32_t routine = Read32(hc + kResetRoutine);
    *context = Read32(hc + kResetContext);
    Write32(hc + kResetRoutine, 0);
    Write32(hc + kResetContext, 0);
    return routine;
}
}  // namespace
}  // namespace guest

// ecx = controller state, edx = change record {u16 changed ports, u16 connected ports}:
// reports removals and arrivals; a port that changed and is connected again after an
// arrival was reported is first reported removed.
GUEST_FUNCTION(0x2279fa, usb_ohci_root_hub_connect_changes) {
    const uint32_t hc = ctx->ecx, changed = Read16(ctx->edx), connected = Read16(ctx->edx + 2);
    const uint32_t ports = Read8(hc + kPortCount);
    for (uint32_t port = 1; port <= ports; ++port) {
        const uint32_t bit = Shl<uint32_t>(1, port - 1);  // the count masked to 5 bits, as SHL does
        if ((changed & bit) == 0) continue;
        const bool was_attached = (Read8(hc + kAttachedPorts) & bit) != 0;
        if (connected & bit) {
            if (was_attached) CallStdcall(ctx, 0x227a3b, usb_root_port_detached, hc, port);
            Write8(hc + kAttachedPorts, Read8(hc + kAttachedPorts) | bit);
            CallStdcall(ctx, 0x227a4d, usb_root_port_attached, hc, port);
        } else if (was_attached) {
            Write8(hc + kAttachedPorts, Read8(hc + kAttachedPorts) & ~bit);
            CallStdcall(ctx, 0x227a6e, usb_root_port_detached, hc, port);
        }
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// stdcall (controller state, port, routine, context), ret 16: starts a reset of the port;
// the routine gets (status, context) when it finishes or after 100 ms.
GUEST_FUNCTION(0x227a89, usb_ohci_root_port_reset) {
    const uint32_t hc = Arg(ctx, 0), port = Arg(ctx, 1);
    Write32(hc + kResetRoutine, Arg(ctx, 2));
    Write32(hc + kResetContext, Arg(ctx, 3));
    Write32(PortRegister(hc, port), kSetPortReset);
    CallStdcall(ctx, 0x227acf, Read32(kImportSetTimer), hc + kResetTimer, kResetTimeoutLow, kResetTimeoutHigh,
                hc + kResetDpc);
    return Ret(ctx, 16);
}

// stdcall (controller state, port), ret 8.
GUEST_FUNCTION(0x227ad6, usb_ohci_root_port_disable) {
    Write32(PortRegister(Arg(ctx, 0), Arg(ctx, 1)), kClearPortEnable);
    return Ret(ctx, 8);
}

// The reset timer's DPC: stdcall (DPC object, controller state, two words), ret 16.
GUEST_FUNCTION(0x227af3, usb_ohci_root_port_reset_timeout) {
    const uint32_t hc = Arg(ctx, 1);
    if (Read32(hc + kResetRoutine) == 0) return Ret(ctx, 16);  // none pending: the context stays
    uint32_t context = 0;
    const uint32_t routine = TakeResetRoutine(hc, &context);
    CallStdcall(ctx, 0x227b18, routine, kResetTimedOut, context);
    return Ret(ctx, 16);
}

// ecx = controller state: reads and acknowledges every port's change bits, finishes a
// pending reset (the timer is cancelled first) and runs the connect scan.
GUEST_FUNCTION(0x227b1e, usb_ohci_root_hub_change) {
    const uint32_t hc = ctx->ecx, ports = Read8(hc + kPortCount);
    uint32_t changed = 0, connected = 0, bit = 1;
    for (uint32_t port = 1; port <= ports; ++port, bit <<= 1) {
        const uint32_t status = Read32(PortRegister(hc, port));
        if ((status & kResetChange) != 0 && Read32(hc + kResetRoutine) != 0) {
            CallStdcall(ctx, 0x227b5c, Read32(kImportCancelTimer), hc + kResetTimer);
            uint32_t context = 0;
            const uint32_t routine = TakeResetRoutine(hc, &context);
            CallStdcall(ctx, 0x227b82, routine, (status & kLowSpeed) != 0 ? kResetLowSpeed : kResetFullSpeed,
                        context);
        }
        if (status & kConnectChange) {
            changed |= bit;
            if (status & kConnected) connected |= bit;
        }
        Write32(PortRegister(hc, port), status & 0xFFFF0000u);
        YieldCheck(ctx);
    }
    ctx->esp -= 4;
    Write16(ctx->esp, changed);
    Write16(ctx->esp + 2, connected);
    ctx->ecx = hc;
    ctx->edx = ctx->esp;
    Call(ctx, 0x227bd4, usb_ohci_root_hub_connect_changes);
    ctx->esp += 4;
    return Ret(ctx);
}

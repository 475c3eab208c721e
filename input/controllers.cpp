/*
 * Answers the guest's XInput calls from host gamepads, with the keyboard, mouse or synthetic input
 * able to stand in on port 0. Connection checks and state reads both go through
 * ReadControllerPort, which also limits how often an empty port is polled. The guest opens a port
 * to get a handle, and later calls turn that handle back into a port index, failing if the port is
 * not open. Every override finishes through ReturnFromOverride with the byte size of its
 * arguments, which must match what the guest pushed.
 */
#include "input/controllers.h"

#include <cstdlib>
#include <cstring>

#include "input/keyboard_mouse.h"
#include "kernel/handles.h"
#include "kernel/run_lock.h"
#include "platform/log.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/markers.h"
#include "runtime/kit/override_contract.h"
#include "settings/settings.h"

namespace {
// The open flag is the guest's handle and connected is the host's pad, and they change
// independently: a pad can vanish and return while its handle stays valid. The packet number
// survives closing and is cleared only by ResetControllerPorts.
struct ControllerPort {
    bool connected = false;
    int64_t retry_time = 0;
    HostGamepadState last_host_state{};
    uint32_t guest_packet = 0;
    bool open = false;
} ports[4];

// The ports last reported to the guest, against which XGetDeviceChanges works out insertions and
// removals.
uint32_t remembered_mask = 0;
uint32_t get_state_calls = 0;

bool SyntheticInputOn() {
    static const bool on = std::getenv("TW_MONKEY") || std::getenv("TW_AUTOPRESS");
    return on;
}

bool TraceInputAtStart() {
    static const bool on = std::getenv("TW_TRACE_INPUT") != nullptr;
    return on;
}

// Fills 22 bytes: packet at +0, the low button byte at +4, eight analog buttons at +6 and four
// stick axes from +14. The guest expects a pressure for the face and shoulder buttons, so the
// host's on/off bits become 255 or 0.
void WriteGuestState(uint32_t address, uint32_t packet, const HostGamepad& pad) {
    WriteGuestU32(address + 0, packet);
    WriteGuestU16(address + 4, pad.buttons & 0x00FF);
    uint8_t analog[8] = {
        static_cast<uint8_t>(pad.buttons & kPadA ? 255 : 0),
        static_cast<uint8_t>(pad.buttons & kPadB ? 255 : 0),
        static_cast<uint8_t>(pad.buttons & kPadX ? 255 : 0),
        static_cast<uint8_t>(pad.buttons & kPadY ? 255 : 0),
        static_cast<uint8_t>(pad.buttons & kPadRightShoulder ? 255 : 0),  // Black
        static_cast<uint8_t>(pad.buttons & kPadLeftShoulder ? 255 : 0),   // White
        pad.left_trigger,
        pad.right_trigger,
    };
    std::memcpy(GuestPtr(address + 6), analog, 8);
    WriteGuest<int16_t>(address + 14, pad.left_x);
    WriteGuest<int16_t>(address + 16, pad.left_y);
    WriteGuest<int16_t>(address + 18, pad.right_x);
    WriteGuest<int16_t>(address + 20, pad.right_y);
}
}  // namespace

// With a null out this is only a connection probe, but it still updates the port's connected flag
// and retry time.
bool ReadControllerPort(uint32_t port, HostGamepadState* out) {
    if (port >= 4) return false;
    int64_t now = HostMilliseconds();
    ControllerPort& p = ports[port];
    // With synthetic input on, port 0 skips the host pad and counts as connected at all times.
    if (port != 0 || !SyntheticInputOn()) {
        const Settings& s = GetSettings();
        bool merge = port == 0 && (s.keyboard_enabled || s.mouse_enabled);
        // A connected pad is read on every call. After a failure at 5000 ms the port is not polled
        // again before 6000 ms.
        if (p.connected || now >= p.retry_time) {
            HostGamepadState state;
            if (HostGamepadGetState(port, &state)) {
                p.connected = true;
                if (merge) ApplyKeyboardBindings(state.gamepad);
                if (out) *out = state;
                return true;
            }
            p.connected = false;
            p.retry_time = now + 1000;
        }
        // Without a pad, port 0 falls through to the synthetic state when the keyboard or mouse is
        // enabled, so the guest still sees a controller there; other ports report none.
        if (!merge) return false;
    }
    if (out) SyntheticPadState(out);
    return true;
}

// Bit p stands for port p: pads on ports 0 and 2 give 5.
uint32_t ConnectedPortMask() {
    uint32_t mask = 0;
    for (uint32_t p = 0; p < 4; ++p)
        if (ReadControllerPort(p, nullptr)) mask |= 1u << p;
    return mask;
}

int PortFromHandle(uint32_t handle) {
    // Unsigned subtraction: a handle below the base wraps to a large number and fails the same
    // port < 4 test as one that is too high.
    uint32_t port = handle - kPortHandleBase;
    if (port < 4 && ports[port].open) return static_cast<int>(port);
    return -1;
}

void ResetControllerPorts() {
    for (auto& p : ports) p = ControllerPort{};
    remembered_mask = 0;
    get_state_calls = 0;
}

GUEST_OVERRIDE(0x222AB8, XInitDevices) {
    // Cleared and not set to the current mask, so pads that are already attached show up as
    // insertions in the next XGetDeviceChanges, unless XGetDevices records them first.
    remembered_mask = 0;
    LogLine("input: XInitDevices, controllers on ports mask %X", ConnectedPortMask());
    ReturnFromOverride(ctx, 0, 8);
}

GUEST_OVERRIDE(0x222ABD, XGetDevices) {
    uint32_t type = ReadGuestStackArg(ctx->esp, 0);
    uint32_t result = 0;
    if (type == kGamepadDeviceType) {
        remembered_mask = ConnectedPortMask();
        result = remembered_mask;
    }
    ReturnFromOverride(ctx, result, 4);
}

GUEST_OVERRIDE(0x222ADF, XGetDeviceChanges) {
    uint32_t type = ReadGuestStackArg(ctx->esp, 0);
    uint32_t insertions_address = ReadGuestStackArg(ctx->esp, 1);
    uint32_t removals_address = ReadGuestStackArg(ctx->esp, 2);
    uint32_t insertions = 0, removals = 0;
    if (type == kGamepadDeviceType) {
        // With 1 remembered and 2 present now, insertions are 2 and removals 1. Only the two masks
        // are compared, so a pad pulled and put back between calls goes unnoticed.
        uint32_t now_mask = ConnectedPortMask();
        insertions = now_mask & ~remembered_mask;
        removals = remembered_mask & ~now_mask;
        // Updated even if the guest passed null for an output, so each change is reported once.
        remembered_mask = now_mask;
    }
    if (insertions_address) WriteGuestU32(insertions_address, insertions);
    if (removals_address) WriteGuestU32(removals_address, removals);
    ReturnFromOverride(ctx, (insertions || removals) ? 1 : 0, 12);
}

GUEST_OVERRIDE(0x222B4C, XInputOpen) {
    uint32_t type = ReadGuestStackArg(ctx->esp, 0);
    uint32_t port = ReadGuestStackArg(ctx->esp, 1);
    uint32_t result = 0;
    if (port < 4 && type == kGamepadDeviceType && ReadControllerPort(port, nullptr)) {
        ports[port].open = true;
        LogLine("input: controller opened on port %u", port);
        result = kPortHandleBase + port;
    }
    ReturnFromOverride(ctx, result, 16);
}

GUEST_OVERRIDE(0x222BC1, XInputClose) {
    int port = PortFromHandle(ReadGuestStackArg(ctx->esp, 0));
    // An unknown or already closed handle is ignored, and the call still returns 0.
    if (port >= 0) ports[port].open = false;
    ReturnFromOverride(ctx, 0, 4);
}

// Reports full support for every control, whatever the host pad has. Only the handle is checked,
// so this succeeds even while the pad is unplugged.
GUEST_OVERRIDE(0x222BCD, XInputGetCapabilities) {
    int port = PortFromHandle(ReadGuestStackArg(ctx->esp, 0));
    uint32_t address = ReadGuestStackArg(ctx->esp, 1);
    if (port < 0) return ReturnFromOverride(ctx, kErrorDeviceNotConnected, 8);
    WriteGuestU8(address + 0, 1);
    WriteGuestU8(address + 1, 0);
    WriteGuestU8(address + 2, 0);
    // From here the fields are packed, in the order WriteGuestState uses: buttons at +3, analog
    // buttons at +5, sticks at +13. The two words at +21 and +23 follow them, 25 bytes in all.
    WriteGuestU16(address + 3, 0x00FF);
    std::memset(GuestPtr(address + 5), 0xFF, 8);
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU16(address + 13 + 2 * i, 0xFFFF);
    WriteGuestU16(address + 21, 0xFFFF);
    WriteGuestU16(address + 23, 0xFFFF);
    ReturnFromOverride(ctx, 0, 8);
}

GUEST_OVERRIDE(0x222DBF, XInputGetState) {
    uint32_t handle = ReadGuestStackArg(ctx->esp, 0);
    uint32_t address = ReadGuestStackArg(ctx->esp, 1);
    if (TraceInputAtStart()) {
        uint32_t before = get_state_calls++;
        // Logs calls 1, 601, 1201 and so on; the value read at esp is the return address, which
        // identifies the caller.
        if (before % 600 == 0)
            LogLine("input: XInputGetState(%08X) call %u from %08X", handle, get_state_calls, ReadGuestU32(ctx->esp));
    }
    int port = PortFromHandle(handle);
    // Filled only when ReadControllerPort succeeds; the short-circuit below returns before it is
    // used otherwise.
    HostGamepadState state;
    if (port < 0 || !ReadControllerPort(static_cast<uint32_t>(port), &state))
        return ReturnFromOverride(ctx, kErrorDeviceNotConnected, 8);
    // The axis is negated unless invert_aim is set. -32768 has no positive counterpart in 16 bits,
    // so it maps to 32767 instead of wrapping back to itself.
    if (!GetSettings().invert_aim)
        state.gamepad.right_y = state.gamepad.right_y == -32768 ? 32767 : static_cast<int16_t>(-state.gamepad.right_y);
    ControllerPort& p = ports[port];
    // The packet number moves only when the state differs from the previous read, which lets the
    // guest skip unchanged input. The comparison comes after the negation, so both sides are in
    // the same form.
    if (std::memcmp(&state, &p.last_host_state, sizeof state) != 0) ++p.guest_packet;
    p.last_host_state = state;
    WriteGuestState(address, p.guest_packet, state.gamepad);
    uint8_t a = state.gamepad.buttons & kPadA ? 255 : 0;
    if (TraceInputAtStart() && ((state.gamepad.buttons & 0xFF) || a))
        LogLine("input: port %d buttons %04X A %02X packet %u", port, state.gamepad.buttons & 0xFF, a, p.guest_packet);
    ReturnFromOverride(ctx, 0, 8);
}

GUEST_OVERRIDE(0x222E30, XInputSetState) {
    int port = PortFromHandle(ReadGuestStackArg(ctx->esp, 0));
    uint32_t feedback = ReadGuestStackArg(ctx->esp, 1);
    if (port < 0) return ReturnFromOverride(ctx, kErrorDeviceNotConnected, 8);
    // The two motor speeds are 16-bit values at +66 and +68 of the feedback block.
    HostGamepadSetRumble(static_cast<uint32_t>(port), ReadGuestU16(feedback + 66), ReadGuestU16(feedback + 68));
    // The request is completed within the call, so the status is written at once, and before the
    // event is signalled: a thread woken by the event must find it finished.
    WriteGuestU32(feedback + 0, 0);
    uint32_t event_handle = ReadGuestU32(feedback + 4);
    if (event_handle != 0) {
        if (uint32_t object = HandleToObject(event_handle)) {
            // Sets the signal state in the event object's header. SignalStateChanged follows the
            // write so that anything it wakes sees the new value; a zero or unresolved handle
            // skips both.
            WriteGuestU32(object + 4, 1);
            SignalStateChanged();
        }
    }
    ReturnFromOverride(ctx, 0, 8);
}

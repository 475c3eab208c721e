/*
 * Keeps up to four SDL controllers on fixed ports and passes data between the window thread and
 * guest threads. Device events fill and empty the ports; HostGamepadsPoll then copies each open
 * controller into its snapshot under snapshot_mutex, where HostGamepadGetState reads it. Rumble
 * goes the other way: HostGamepadSetRumble leaves a value in an atomic, and the next poll sends it
 * to SDL.
 */
#include "platform/host_gamepads.h"

#include "platform/sdl_library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/log.h"

namespace {
struct PortRecord {
    SDL_GameController* controller = nullptr;  // window thread only
    SDL_JoystickID instance = -1;               // window thread only
    uint32_t last_rumble_ms = 0;                // window thread only
    // The speeds last given to SDL; the poll compares them with the wanted ones to see whether a
    // new call is needed.
    uint16_t applied_left = 0, applied_right = 0;
    std::atomic<uint32_t> wanted_rumble{0};     // left << 16 | right, from guest threads
};
PortRecord ports[4];

// Guards the snapshots, which both sides touch; it is not held while SDL is called.
std::mutex snapshot_mutex;
struct Snapshot {
    bool present = false;
    HostGamepadState state{};
} snapshots[4];

// SDL rumble lasts for a given time; a non-zero request is renewed before it runs out.
constexpr uint32_t kRumbleDurationMs = 1000;
// Half the duration, so a steady rumble has no gap as long as polls come less than 500 ms apart.
constexpr uint32_t kRumbleRenewMs = 500;

int16_t Axis(SDL_GameController* c, SDL_GameControllerAxis axis) { return Sdl().GameControllerGetAxis(c, axis); }

uint8_t Trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
    int v = Sdl().GameControllerGetAxis(c, axis);  // 0..32767
    // Scales to 0-255 in int, rounding down: 32767 gives 255 and 16384 gives 127. The clamp keeps
    // a negative reading from wrapping to a large byte.
    return static_cast<uint8_t>(std::clamp(v, 0, 32767) * 255 / 32767);
}

// XInput's Y axes point up; SDL's point down. Negate without overflowing.
int16_t FlipY(int16_t v) { return v == -32768 ? 32767 : static_cast<int16_t>(-v); }

HostGamepad ReadController(SDL_GameController* c) {
    struct ButtonBit {
        SDL_GameControllerButton button;
        uint16_t bit;
    } const map[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDPadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDPadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDPadRight},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},          {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kPadA},                  {SDL_CONTROLLER_BUTTON_B, kPadB},
        {SDL_CONTROLLER_BUTTON_X, kPadX},                  {SDL_CONTROLLER_BUTTON_Y, kPadY},
    };
    HostGamepad pad{};
    for (const ButtonBit& m : map)
        if (Sdl().GameControllerGetButton(c, m.button)) pad.buttons |= m.bit;
    pad.left_trigger = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    pad.right_trigger = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    pad.left_x = Axis(c, SDL_CONTROLLER_AXIS_LEFTX);
    pad.left_y = FlipY(Axis(c, SDL_CONTROLLER_AXIS_LEFTY));
    pad.right_x = Axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    pad.right_y = FlipY(Axis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return pad;
}

// Drops the packet number along with the state, so the next controller on this port starts again
// from packet 1.
void ClearPort(int port) {
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    snapshots[port] = Snapshot{};
}
}  // namespace

bool HostGamepadGetState(uint32_t port, HostGamepadState* state) {
    if (port >= 4) return false;
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    if (!snapshots[port].present) return false;
    // A null state is accepted and makes the call a plain test for a controller.
    if (state) *state = snapshots[port].state;
    return true;
}

void HostGamepadSetRumble(uint32_t port, uint16_t left, uint16_t right) {
    if (port >= 4) return;
    // Both speeds share one atomic, so the poll cannot pair the left of one request with the right
    // of another: 0x8000 and 0x4000 are stored as 0x80004000.
    ports[port].wanted_rumble.store(uint32_t{left} << 16 | right, std::memory_order_relaxed);
}

bool HostGamepadsHandleEvent(const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        int index = event.cdevice.which;
        // For an added controller, event.cdevice.which is a device index, which can shift as
        // devices come and go. The instance id stays with the controller, so that is what the port
        // remembers.
        SDL_JoystickID instance = Sdl().JoystickGetDeviceInstanceID(index);
        for (auto& p : ports)
            if (p.controller && p.instance == instance) return true;  // already open
        // The lowest free port; it keeps the controller until it is removed.
        for (int port = 0; port < 4; ++port) {
            if (ports[port].controller) continue;
            SDL_GameController* c = Sdl().GameControllerOpen(index);
            if (!c) {
                LogLine("input: cannot open controller %d: %s", index, Sdl().GetError());
                return true;
            }
            ports[port].controller = c;
            ports[port].instance = instance;
            ports[port].applied_left = ports[port].applied_right = 0;
            // A request left while the port was empty, or meant for the previous controller, must
            // not start this one.
            ports[port].wanted_rumble.store(0);
            LogLine("input: controller \"%s\" on port %d", Sdl().GameControllerName(c) ? Sdl().GameControllerName(c) : "?",
                    port);
            // Fills the snapshot now, so guests see the controller without waiting for the next
            // regular poll.
            HostGamepadsPoll();
            return true;
        }
        LogLine("input: a fifth controller is not used");
        return true;
    }
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        for (int port = 0; port < 4; ++port) {
            // For a removed controller, which holds the instance id, not a device index as in the
            // added event.
            if (!ports[port].controller || ports[port].instance != event.cdevice.which) continue;
            Sdl().GameControllerClose(ports[port].controller);
            ports[port].controller = nullptr;
            ports[port].instance = -1;
            // From here HostGamepadGetState returns false for the port.
            ClearPort(port);
            LogLine("input: controller removed from port %d", port);
        }
        return true;
    }
    return false;
}

void HostGamepadsPoll() {
    Sdl().GameControllerUpdate();
    uint32_t now = Sdl().GetTicks();
    for (int port = 0; port < 4; ++port) {
        PortRecord& p = ports[port];
        if (!p.controller) continue;
        HostGamepad pad = ReadController(p.controller);
        {
            std::lock_guard<std::mutex> lock(snapshot_mutex);
            Snapshot& s = snapshots[port];
            // The packet number changes whenever the state does.
            if (!s.present || std::memcmp(&s.state.gamepad, &pad, sizeof pad) != 0) ++s.state.packet;
            // Stored after the comparison above, which needs the previous state. HostGamepad's
            // fields fill its 12 bytes without padding, so comparing raw bytes is exact.
            s.state.gamepad = pad;
            s.present = true;
        }
        uint32_t wanted = p.wanted_rumble.load(std::memory_order_relaxed);
        uint16_t left = static_cast<uint16_t>(wanted >> 16), right = static_cast<uint16_t>(wanted);
        bool changed = left != p.applied_left || right != p.applied_right;
        // The unsigned difference stays right when the tick count wraps: now = 100 and last =
        // 0xFFFFFF9C give 200 ms, too early to renew.
        bool renew = (left || right) && now - p.last_rumble_ms >= kRumbleRenewMs;
        if (changed || renew) {
            // Zero speeds go out once, on the change, and stop the motors; they are not renewed.
            Sdl().GameControllerRumble(p.controller, left, right, (left || right) ? kRumbleDurationMs : 0);
            p.applied_left = left;
            p.applied_right = right;
            p.last_rumble_ms = now;
        }
    }
}

// Works on ports that are already empty too, and clears the snapshots so that guests no longer see
// a controller.
void HostGamepadsCloseAll() {
    for (int port = 0; port < 4; ++port) {
        if (ports[port].controller) Sdl().GameControllerClose(ports[port].controller);
        ports[port].controller = nullptr;
        ClearPort(port);
    }
}

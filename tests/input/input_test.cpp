/*
 * Follows input from the host to the guest: virtual SDL controllers, host keys and mouse counts go
 * in, and the guest's XInput calls or the host pad structure show what comes out. Most controller
 * and keyboard cases load settings, open a port through CallOverride, change the host state and
 * read the result back from guest memory with ReadPad. Controller changes need a Pump before they
 * are visible, while key changes are seen at the next read. The ports, keys, mouse counters and
 * settings are global, so TearDown resets them after each case.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "input/controllers.h"
#include "input/keyboard_mouse.h"
#include "input/synthetic_input.h"
#include "platform/key_state.h"
#include "render/window_state.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/markers.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/saved_environment.h"

GUEST_EXTERN(0x222ABD, XGetDevices);

void XInitDevices(GuestContext*);
void XGetDevices(GuestContext*);
void XGetDeviceChanges(GuestContext*);
void XInputOpen(GuestContext*);
void XInputClose(GuestContext*);
void XInputGetState(GuestContext*);
void XInputSetState(GuestContext*);

namespace {
constexpr uint32_t kStackTop = 0x00F00000;
constexpr uint32_t kState = 0x00E00000;
constexpr uint32_t kOut = 0x00E00100;

// Calls an override as a guest stdcall: arguments and a return address on the guest stack.
uint32_t CallOverride(void (*fn)(GuestContext*), std::initializer_list<uint32_t> args) {
    GuestContext ctx{};
    ctx.esp = kStackTop;
    std::vector<uint32_t> list(args);
    // Arguments go on last to first, so the override finds the first one at esp + 4. A stdcall
    // callee removes the return address and its arguments, which the check of esp after the call
    // relies on.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, *it);
    }
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x12345678);
    fn(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop) << "the override removes its arguments";
    return ctx.eax;
}

// A host copy of the guest's pad state, filled field by field. The guest layout is packed into 22
// bytes, while the compiler pads this struct to 24, so the two sizes must not be mixed up.
struct GuestPad {
    uint32_t packet;
    uint16_t buttons;
    // One byte per pressure-sensitive button, 0 to 255. The cases below use index 0 for A, 1 for
    // B, 4 for Black and 6 for the left trigger.
    uint8_t analog[8];
    int16_t lx, ly, rx, ry;
};

GuestPad ReadPad() {
    GuestPad p{};
    p.packet = ReadGuestU32(kState);
    p.buttons = ReadGuestU16(kState + 4);
    std::memcpy(p.analog, GuestPtr(kState + 6), 8);
    p.lx = ReadGuest<int16_t>(kState + 14);
    p.ly = ReadGuest<int16_t>(kState + 16);
    p.rx = ReadGuest<int16_t>(kState + 18);
    p.ry = ReadGuest<int16_t>(kState + 20);
    return p;
}

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        static bool reserved = false;
        if (!reserved) ReserveGuestMemory();
        reserved = true;
        // Remembered before the change of folder, since TearDown must go back there before it can
        // delete the temporary one.
        first_folder_ = std::filesystem::current_path();
        folder_ = MakeTempFolder("input");
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        settings_before_ = GetSettings();
    }
    // Puts back everything a case may have changed: controllers and ports, keys, window
    // state, the keyboard and mouse state, the fake mouse, the settings and the folder.
    void TearDown() override {
        // Joysticks are closed while SDL is still running; SDL_Quit comes after them. A case that
        // closes one itself has to take it off this list.
        for (SDL_Joystick* j : opened_) SDL_JoystickClose(j);
        // Keyboard and mouse cases never start SDL, so there is nothing to shut down for them.
        if (sdl_) {
            HostGamepadsCloseAll();
            SDL_Quit();
        }
        ResetControllerPorts();
        ResetKeyboardMouseState();
        ReleaseAllHostKeys();
        SetGameWindowForeground(false);
        MarkMouseCaptured(false);
        ConfigureFakeMouse("");
        GetSettings() = settings_before_;
        // The process must leave the folder before it is removed, or it would be left with a
        // working directory that no longer exists.
        std::filesystem::current_path(first_folder_);
        std::filesystem::remove_all(folder_);
    }
    // The settings a process started in the case's folder loads, with the keyboard and
    // mouse on or off (TW_NO_KEYBOARD). A process loads them once, so each case loads anew.
    void LoadSettings(bool keyboard_and_mouse) {
        if (keyboard_and_mouse)
            unsetenv("TW_NO_KEYBOARD");
        else
            setenv("TW_NO_KEYBOARD", "1", 1);
        Settings& settings = GetSettings();
        // Back to the defaults first, so a value changed by an earlier case cannot survive a load
        // that does not mention it. No case writes a tarnwick.ini, so the bindings tested are
        // those that apply without one.
        settings = Settings{};
        LoadSettingsInto(settings, "tarnwick.ini");
    }
    // Stands in for the window thread: SDL with virtual controllers.
    void StartSdl() {
        // SDL drops joystick events while the application has no focused window, and these cases
        // open none.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
        sdl_ = true;
    }
    SDL_Joystick* AttachController() {
        // With the full number of axes and buttons, SDL's controller constants serve directly as
        // indices into the virtual joystick.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        opened_.push_back(j);
        // Handles the arrival before returning, so controllers take their ports in the order they
        // were attached.
        Pump();
        return j;
    }
    // Drains the queued events before polling, so controllers that came or went are dealt with
    // before their state is sampled.
    void Pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) HostGamepadsHandleEvent(e);
        HostGamepadsPoll();
    }
    SavedEnvironment environment_{"TW_NO_KEYBOARD"};
    std::filesystem::path first_folder_;
    std::string folder_;
    Settings settings_before_;
    bool sdl_ = false;
    std::vector<SDL_Joystick*> opened_;
};
}  // namespace

TEST_F(Input, NothingIsConnectedWithoutControllersKeyboardOrTestInput) {
    LoadSettings(false);
    EXPECT_EQ(CallOverride(XGetDevices, {kGamepadDeviceType}), 0u);
    EXPECT_EQ(CallOverride(XInputOpen, {kGamepadDeviceType, 0, 0, 0}), 0u);
    // A handle is kPortHandleBase plus a port number. XInputOpen gave none here, so the case makes
    // one up to show that it is refused.
    EXPECT_EQ(CallOverride(XInputGetState, {kPortHandleBase + 4, kState}), kErrorDeviceNotConnected);
}

TEST_F(Input, ControllersTakeTheLowestFreePortsAndReachTheGuestState) {
    LoadSettings(false);
    StartSdl();
    SDL_Joystick* first = AttachController();
    SDL_Joystick* second = AttachController();
    // One bit per port: 3 means ports 0 and 1. The second controller is therefore on port 1, which
    // is opened below.
    EXPECT_EQ(CallOverride(XGetDevices, {kGamepadDeviceType}), 3u);
    EXPECT_EQ(CallOverride(XGetDevices, {0x1234}), 0u) << "other device types have no devices";
    uint32_t handle = CallOverride(XInputOpen, {kGamepadDeviceType, 1, 0, 0});
    ASSERT_EQ(handle, kPortHandleBase + 1);

    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTY, 1000);     // SDL: down is positive
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_RIGHTY, -100);
    Pump();
    ASSERT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
    GuestPad pad = ReadPad();
    // Only the D-pad press appears in this word; A, the shoulder and the trigger are reported as
    // analog bytes.
    EXPECT_EQ(pad.buttons, 0x0004);
    EXPECT_EQ(pad.analog[0], 255) << "A";
    EXPECT_EQ(pad.analog[1], 0) << "B";
    EXPECT_EQ(pad.analog[4], 255) << "Black is the right shoulder";
    EXPECT_EQ(pad.analog[6], 255) << "left trigger";
    EXPECT_EQ(pad.lx, -32768);
    // SDL counts down as positive and the guest counts up as positive, so 1000 becomes -1000.
    EXPECT_EQ(pad.ly, -1000);
    // The right stick is flipped twice: SDL's -100 is 100 on the host pad, then -100 for the
    // guest.
    EXPECT_EQ(pad.ry, -100) << "up on the host stick, negated for the guest without invert aim";
    uint32_t packet = pad.packet;
    ASSERT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
    EXPECT_EQ(ReadPad().packet, packet) << "an unchanged state keeps its packet number";
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 0);
    Pump();
    ASSERT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
    EXPECT_EQ(ReadPad().packet, packet + 1);

    // Unplugging the controller of port 1 is seen once.
    EXPECT_EQ(CallOverride(XGetDeviceChanges, {kGamepadDeviceType, kOut, kOut + 4}), 0u);
    SDL_JoystickClose(second);
    // Already closed above, so TearDown must not close it again.
    opened_.pop_back();
    // SDL takes a device index here; the second controller attached has index 1.
    SDL_JoystickDetachVirtual(1);
    Pump();
    EXPECT_EQ(CallOverride(XGetDeviceChanges, {kGamepadDeviceType, kOut, kOut + 4}), 1u);
    EXPECT_EQ(ReadGuestU32(kOut), 0u);
    // The second word is a mask of removed ports: 2 is bit 1, port 1. The first word, for
    // arrivals, stays 0.
    EXPECT_EQ(ReadGuestU32(kOut + 4), 2u);
    EXPECT_EQ(CallOverride(XGetDeviceChanges, {kGamepadDeviceType, kOut, kOut + 4}), 0u);
    EXPECT_EQ(CallOverride(XInputGetState, {handle, kState}), kErrorDeviceNotConnected);
    (void)first;
}

TEST_F(Input, RightStickYIsNegatedSaturatingUnlessAimIsInverted) {
    LoadSettings(false);
    StartSdl();
    SDL_Joystick* pad = AttachController();
    uint32_t handle = CallOverride(XInputOpen, {kGamepadDeviceType, 0, 0, 0});
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY, 32767);  // SDL down = host -32767 after flip
    Pump();
    HostGamepadState host;
    ASSERT_TRUE(HostGamepadGetState(0, &host));
    // SDL's 32767 is flipped to -32767 on the host pad. The guest gets 32767 after the second
    // negation, or -32767 unchanged once aim is inverted.
    ASSERT_EQ(host.gamepad.right_y, -32767);
    ASSERT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
    EXPECT_EQ(ReadPad().ry, 32767);
    // Takes effect on the next read without a Pump, as the setting is applied when the state is
    // fetched and not when the pad is polled.
    GetSettings().invert_aim = true;
    ASSERT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
    EXPECT_EQ(ReadPad().ry, -32767);
    CallOverride(XInputClose, {handle});
    EXPECT_EQ(CallOverride(XInputGetState, {handle, kState}), kErrorDeviceNotConnected) << "a closed handle";
}

TEST_F(Input, KeyboardBindingsMakePortZeroAController) {
    LoadSettings(true);
    SetGameWindowForeground(true);
    EXPECT_EQ(CallOverride(XGetDevices, {kGamepadDeviceType}), 1u) << "port 0 is the keyboard";
    uint32_t handle = CallOverride(XInputOpen, {kGamepadDeviceType, 0, 0, 0});
    ASSERT_EQ(handle, kPortHandleBase);
    // Fetches a fresh state at each use, so every expectation below sees the keys as they are at
    // that moment.
    auto state = [&] {
        EXPECT_EQ(CallOverride(XInputGetState, {handle, kState}), 0u);
        return ReadPad();
    };
    GuestPad idle = state();
    EXPECT_EQ(idle.buttons, 0);
    EXPECT_EQ(idle.lx, 0);
    SetHostKeyDown('D', true);
    EXPECT_EQ(state().lx, 32767);
    SetHostKeyDown('D', false);
    SetHostKeyDown('W', true);
    SetHostKeyDown('S', true);
    EXPECT_EQ(state().ly, 0) << "opposite keys cancel";
    SetHostKeyDown('W', false);
    SetHostKeyDown('S', false);
    SetHostKeyDown(kVkReturn, true);
    EXPECT_EQ(state().buttons, 0x0010) << "Enter is bound to Start";
    // Enter is still held from the step before, so Alt has to suppress a press that was already
    // reported.
    SetHostKeyDown(kVkMenu, true);
    EXPECT_EQ(state().buttons, 0) << "Alt+Enter switches the display mode and presses nothing";
    SetHostKeyDown(kVkMenu, false);
    SetHostKeyDown(kVkReturn, false);
    SetHostKeyDown(' ', true);
    EXPECT_EQ(state().analog[0], 255) << "Space is A";
    // Space stays down here, so the loss of the foreground alone must clear the button.
    SetGameWindowForeground(false);
    EXPECT_EQ(state().analog[0], 0) << "bindings act only while the window is in front";
}

TEST_F(Input, MouseButtonBindingsWaitForTheCapturingClickToBeReleased) {
    LoadSettings(true);
    SetGameWindowForeground(true);
    HostGamepad pad{};
    SetHostKeyDown(kVkLButton, true);  // MouseLeft is X
    ApplyKeyboardBindings(pad);
    EXPECT_EQ(pad.buttons & kPadX, 0) << "not captured";
    MarkMouseCaptured(true);
    // Cleared before each sample, so a set bit can only come from that sample.
    pad = {};
    ApplyKeyboardBindings(pad);
    EXPECT_EQ(pad.buttons & kPadX, 0) << "the click that captured the mouse";
    SetHostKeyDown(kVkLButton, false);
    pad = {};
    // Samples once with the button up, giving the bindings a chance to see the release. Only a
    // press after that counts as X.
    ApplyKeyboardBindings(pad);
    SetHostKeyDown(kVkLButton, true);
    pad = {};
    ApplyKeyboardBindings(pad);
    EXPECT_EQ(pad.buttons & kPadX, kPadX);
}

TEST_F(Input, WheelNotchesBecomeSeparateShortPresses) {
    LoadSettings(true);
    SetGameWindowForeground(true);
    // A wheel notch is 120 units, so this is three notches arriving at once.
    AddMouseWheel(3 * 120);
    // Sample the WheelUp binding (D-pad left) every 5 ms and count the presses.
    int presses = 0;
    bool was_down = false;
    auto start = std::chrono::steady_clock::now();
    // Three pulses take at least 360 ms; allow for a slow machine.
    while (presses < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        HostGamepad pad{};
        ApplyKeyboardBindings(pad);
        bool down = pad.buttons & kPadDPadLeft;
        // Counts only the change from up to down. Sampling every 5 ms is much finer than a pulse
        // of about 120 ms with its gap, so neighbouring presses are not merged.
        if (down && !was_down) ++presses;
        was_down = down;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(presses, 3);
    EXPECT_EQ(g_mouse.wheel.load(), 0);
    // Longer than one pulse, so the third press has ended and a D-pad bit still set would belong
    // to another.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    HostGamepad pad{};
    ApplyKeyboardBindings(pad);
    EXPECT_EQ(pad.buttons & kPadDPadLeft, 0) << "no fourth press";
}

TEST_F(Input, MouseMotionBecomesLookRatesOnlyWhileCaptured) {
    LoadSettings(true);
    float yaw = 0, pitch = 0;
    MarkMouseCaptured(false);
    // Motion made before the capture must not turn into a jump of the view once the mouse is
    // captured.
    AddMouseMotion(10, 0);
    EXPECT_FALSE(ReadMouseLook(&yaw, &pitch));
    EXPECT_EQ(g_mouse.motion_x.load(), 0) << "motion is consumed even when it is not used";
    MarkMouseCaptured(true);
    ReadMouseLook(&yaw, &pitch);  // sets the clock
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    AddMouseMotion(10, 4);
    ASSERT_TRUE(ReadMouseLook(&yaw, &pitch));
    // 10 counts over 16 ms give 10 / 2000 * 1e6 / 16000 = 0.3125; the interval is at least
    // 16 ms and at most 100 ms, however slow the machine.
    EXPECT_LE(yaw, 0.3125f);
    // The lower bound is the 100 ms limit: 10 / 2000 * 1e6 / 100000 = 0.05.
    EXPECT_GE(yaw, 0.05f);
    // Both axes share one interval, so pitch can be checked against yaw whatever the delay was.
    // Vertical motion counts 1.25 times: a yaw of 0.3125 goes with a pitch of 0.15625.
    EXPECT_FLOAT_EQ(pitch, yaw * 4 / 10 * 1.25f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    AddMouseMotion(10, 0);
    ASSERT_TRUE(ReadMouseLook(&yaw, &pitch));
    EXPECT_FLOAT_EQ(yaw, 0.05f) << "longer intervals count as 100 ms";
}

TEST_F(Input, AutopressAndMonkeyInput) {
    auto entries = ParseAutopress("2:a,2.5:start,bogus,3:nope");
    // "bogus" has no time and "nope" names no known button, so both are left out and the other two
    // keep their order.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].time_ms, 2000);
    EXPECT_EQ(entries[0].analog, 0);
    EXPECT_EQ(entries[1].time_ms, 2500);
    EXPECT_EQ(entries[1].bits, 0x0010);
    ResetMonkey(0);
    // Simulated time, 400 samples over 20 seconds without sleeping. The checks are rules that hold
    // whatever the input picks: the left stick never pulls back and the right stick's Y stays as
    // given.
    for (int64_t t = 0; t < 20000; t += 50) {
        HostGamepad pad{};
        // A value other than zero, so clearing the axis would be noticed as well as moving it.
        pad.right_y = 77;
        MonkeyInput(pad, t);
        EXPECT_GE(pad.left_y, 0);
        EXPECT_EQ(pad.right_y, 77) << "right Y is never touched";
    }
}

TEST_F(Input, FakeMouseAddsItsCountsOverItsWindow) {
    ConfigureFakeMouse("0,1,100,0");
    int64_t t = 0;
    // Runs to 1.5 s, past the one-second window, so motion that failed to stop would go well over
    // 100. The last step inside the window is at 983353 microseconds, worth about 98 counts, hence
    // the tolerance of 2.
    for (; t <= 1500000; t += 16667) FakeMouseStep(t);
    EXPECT_NEAR(g_mouse.motion_x.load(), 100, 2) << "steps of 1/60 s stop short of the end of the window";
    EXPECT_EQ(g_mouse.motion_y.load(), 0);
}

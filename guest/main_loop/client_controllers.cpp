// The platform client's controller file: the device service that keeps the four
// controller ports in step with the gamepads plugged in, and the key-254 notification
// that tells the engine when the controller situation changed.
// The guarded routines' frame handlers are not known here: they run without their guard
// frame, and their guard funclets are here for the frame handler that finds them.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x86ac0, client_base_startup);
GUEST_EXTERN(0x222ab8, XInitDevices);
GUEST_EXTERN(0x222abd, XGetDevices);
GUEST_EXTERN(0x222adf, XGetDeviceChanges);
GUEST_EXTERN(0x222b4c, XInputOpen);
GUEST_EXTERN(0x222bc1, XInputClose);
GUEST_EXTERN(0x222bcd, XInputGetCapabilities);
GUEST_EXTERN(0x222dbf, XInputGetState);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kGamepadType = 0x221cc0, kSecondType = 0x221d30;
constexpr uint32_t kNoControllerLogged = 0x477728;
constexpr uint32_t kUnsignedBias = 0x2353f8;
constexpr uint32_t kEventLine = 760, kEventController = 762;
constexpr uint32_t kStartupText = 0x25e790, kMissingText = 0x25ea60, kRumbleText = 0x25eb60,
                   kOpenFailedText = 0x25eae0, kNoControllerText = 0x25e9f8, kChangedText = 0x25e9b8,
                   kReopenFailedText = 0x25ec70, kNoGamepadText = 0x25eca8, kNoActiveText = 0x25ec28,
                   kActiveText = 0x25ebb8;
// Client fields.
constexpr uint32_t kEngine = 40, kViewports = 44, kViewportCount = 48, kNoUsable = 204, kActivePort = 232,
                   kPorts = 236, kPortBytes = 268, kKeepPort = 1308, kPadInserted = 1312, kPadRemoved = 1316,
                   kSecondInserted = 1320, kSecondRemoved = 1324, kInputSuppressed = 1600;
// Port record fields.
constexpr uint32_t kHandle = 0, kStateA = 4, kStateB = 26, kSelector = 48, kRumbleSupported = 49;
constexpr uint32_t kCentreRightX = 208, kCentreRightY = 224, kCentreLeftX = 240, kCentreLeftY = 256;
// Capabilities record (a local) and gamepad state offsets.
constexpr uint32_t kCapsBytes = 28, kCapsLeftMotor = 21, kCapsRightMotor = 23;
constexpr uint32_t kLeftX = 14, kLeftY = 16, kRightX = 18, kRightY = 20;
constexpr uint32_t kEngineInputSlot = 31;
constexpr uint32_t kKeyPortChosen = 254;

uint32_t Port(uint32_t client, uint32_t port) { return client + kPorts + kPortBytes * port; }

void Log(GuestContext* ctx, uint32_t ret, uint32_t event, uint32_t text) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), event, text);
}
void LogPort(GuestContext* ctx, uint32_t ret, uint32_t event, uint32_t text, uint32_t port) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), event, text, port);
}

// The active port as the engine gets it: the signed conversion, corrected by the bias when
// negative, so that -1 arrives as 4294967295 rounded to f32.
uint32_t UnsignedPortBits(uint32_t port) {
    double v = S32(port);
    if (S32(port) < 0) v += ReadF32(kUnsignedBias);
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The engine's input operation with (first viewport, 254, 1, active port).
void NotifyPortChange(GuestContext* ctx, uint32_t ret, uint32_t client) {
    const uint32_t engine = Read32(client + kEngine);
    CallThiscall(ctx, ret, VirtualTarget(engine, kEngineInputSlot), engine, Read32(Read32(client + kViewports)),
                 kKeyPortChosen, 1u, UnsignedPortBits(Read32(client + kActivePort)));
}

void ResetActivePort(uint32_t client) {
    Write32(client + kActivePort, 0xFFFFFFFFu);
    Write32(client + kNoUsable, 1);
}

// The state buffer that the selector marks as current.
uint32_t CurrentState(uint32_t record) { return record + (Read8(record + kSelector) != 0 ? kStateA : kStateB); }
}  // namespace
}  // namespace guest

// this-call (engine), ret 4: the client's start-up.
GUEST_FUNCTION(0x16b9f0, pad_init_devices) {
    const uint32_t client = ctx->ecx, engine = Arg(ctx, 0);
    Write32(client + kInputSuppressed, 1);
    CallThiscall(ctx, 0x16ba20, client_base_startup, client, engine);
    CallStdcall(ctx, 0x16ba29, XInitDevices, 0u, 0u);
    CallThiscall(ctx, 0x16ba31, noop_function, client);
    CallThiscall(ctx, 0x16ba3a, VirtualTarget(client, 17), client);
    Log(ctx, 0x16ba4c, kEventController, kStartupText);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16ba6f, pad_init_devices_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16ba83, pad_init_devices_unwind_funclet, 0x25e75c);

// this-call (): closes every port and forgets the active port.
GUEST_FUNCTION(0x16bb00, pad_close_ports) {
    const uint32_t client = ctx->ecx;
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        if (Read32(record + kHandle) != 0) {
            CallStdcall(ctx, 0x16bb1c, XInputClose, Read32(record + kHandle));
            Write32(record + kHandle, 0);
        }
        if (port < 3) YieldCheck(ctx);
    }
    ResetActivePort(client);
    return Ret(ctx);
}

// this-call (): the device changes since the last poll, closing, opening and the notification.
GUEST_FUNCTION(0x16bef0, pad_poll_devices) {
    const uint32_t client = ctx->ecx;
    const uint32_t was_unusable = Read32(client + kNoUsable);
    CallStdcall(ctx, 0x16bf16, XGetDeviceChanges, kSecondType, client + kSecondInserted, client + kSecondRemoved);
    CallStdcall(ctx, 0x16bf2b, XGetDeviceChanges, kGamepadType, client + kPadInserted, client + kPadRemoved);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        if (Read32(record + kHandle) != 0 && (Read32(client + kPadRemoved) >> port & 1) != 0) {
            CallStdcall(ctx, 0x16bf5a, XInputClose, Read32(record + kHandle));
            Write32(record + kHandle, 0);
            if (Read32(client + kKeepPort) == 0 && Read32(client + kActivePort) == port) ResetActivePort(client);
        }
        if (port < 3) YieldCheck(ctx);
    }
    bool any_open = false;
    CallStdcall(ctx, 0x16bf9a, XGetDevices, kGamepadType);
    const uint32_t listed = ctx->eax;
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        const bool present = (listed >> port & 1) != 0;
        if (Read32(record + kHandle) != 0) {
            if (present) {
                any_open = true;
            } else {
                LogPort(ctx, 0x16bfd4, kEventController, kMissingText, port);
                CallStdcall(ctx, 0x16bfe2, XInputClose, Read32(record + kHandle));
                Write32(record + kHandle, 0);
                if (Read32(client + kActivePort) == port) ResetActivePort(client);
            }
        } else {
            Write8(record + kRumbleSupported, 0);
            if (present) {
                CallStdcall(ctx, 0x16c01c, XInputOpen, kGamepadType, port, 0u, 0u);
                const uint32_t handle = ctx->eax;
                if (handle == 0) {
                    LogPort(ctx, 0x16c036, kEventController, kOpenFailedText, port);
                } else {
                    Write32(record + kHandle, handle);
                    any_open = true;
                    ctx->esp -= kCapsBytes;
                    const uint32_t caps = ctx->esp;
                    CallStdcall(ctx, 0x16c05a, XInputGetCapabilities, handle, caps);
                    const bool rumble = Read16(caps + kCapsLeftMotor) != 0 && Read16(caps + kCapsRightMotor) != 0;
                    ctx->esp += kCapsBytes;
                    if (rumble) {
                        LogPort(ctx, 0x16c084, kEventLine, kRumbleText, port);
                        Write8(record + kRumbleSupported, 1);
                    }
                    const uint32_t state = CurrentState(record);
                    CallStdcall(ctx, 0x16c0ad, XInputGetState, handle, state);
                    Write32(record + kCentreLeftX, Sx16(Read16(state + kLeftX)));
                    Write32(record + kCentreLeftY, Sx16(Read16(state + kLeftY)));
                    Write32(record + kCentreRightX, Sx16(Read16(state + kRightX)));
                    Write32(record + kCentreRightY, Sx16(Read16(state + kRightY)));
                }
            }
        }
        if (port < 3) YieldCheck(ctx);
    }
    if (S32(Read32(client + kActivePort)) == -1 || !any_open) {
        if (Read8(kNoControllerLogged) == 0) {
            Log(ctx, 0x16c12c, kEventController, kNoControllerText);
            Write8(kNoControllerLogged, 1);
        }
        ResetActivePort(client);
    }
    const bool changed = Read32(client + kPadRemoved) != 0 || Read32(client + kPadInserted) != 0 ||
                         Read32(client + kSecondRemoved) != 0 || Read32(client + kSecondInserted) != 0 ||
                         Read32(client + kNoUsable) != was_unusable;
    if (changed && S32(Read32(client + kViewportCount)) > 0 && Read32(client + kInputSuppressed) == 0) {
        Log(ctx, 0x16c19c, kEventLine, kChangedText);
        NotifyPortChange(ctx, 0x16c1c4, client);
    }
    return Ret(ctx);
}

// this-call (): (re)opens the active port. Frame: ebx, esi, edi pushed, then the 28-byte
// capabilities record at [esp]; esi = client, ebx = active port, edi = its port record.
// The two secondary entries continue with that frame and those registers.
namespace guest {
static void pad_open_ports_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto right_motor_test;
    if (entry == 2) goto rumble_line;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCapsBytes;
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x16c1fe, XGetDevices, kGamepadType);
    ctx->ebx = Read32(ctx->esi + kActivePort);
    if (S32(ctx->ebx) == -1) goto final_check;
    ctx->edi = Port(ctx->esi, ctx->ebx);
    if ((Shr(ctx->eax, ctx->ebx) & 1) == 0) {
        LogPort(ctx, 0x16c23a, kEventLine, kNoGamepadText, ctx->ebx);
        if (Read32(ctx->edi + kHandle) != 0) CallStdcall(ctx, 0x16c24d, XInputClose, Read32(ctx->edi + kHandle));
        Write32(ctx->edi + kHandle, 0);
        ResetActivePort(ctx->esi);
        goto final_check;
    }
    if (Read32(ctx->edi + kHandle) != 0) CallStdcall(ctx, 0x16c285, XInputClose, Read32(ctx->edi + kHandle));
    CallStdcall(ctx, 0x16c29a, XInputOpen, kGamepadType, ctx->ebx, 0u, 0u);
    Write32(ctx->edi + kHandle, ctx->eax);
    if (ctx->eax == 0) {
        LogPort(ctx, 0x16c2bb, kEventLine, kReopenFailedText, ctx->ebx);
        Write32(ctx->esi + kActivePort, 0xFFFFFFFFu);
        goto final_check;
    }
    CallStdcall(ctx, 0x16c2e6, XInputGetCapabilities, ctx->eax, ctx->esp);
    if (Read16(ctx->esp + kCapsLeftMotor) == 0) goto final_check;
right_motor_test:  // 0x16c2ff
    if (Read16(ctx->esp + kCapsRightMotor) == 0) goto final_check;
rumble_line:  // 0x16c311
    LogPort(ctx, 0x16c322, kEventLine, kRumbleText, ctx->ebx);
    Write8(ctx->edi + kRumbleSupported, 1);
final_check:
    if (S32(Read32(ctx->esi + kActivePort)) == -1) {
        Log(ctx, 0x16c349, kEventLine, kNoActiveText);
        Write32(ctx->esi + kNoUsable, 1);
        // The callers always have a viewport by now; without one there is nothing to notify.
        if (Read32(ctx->esi + kInputSuppressed) == 0 && S32(Read32(ctx->esi + kViewportCount)) > 0)
            NotifyPortChange(ctx, 0x16c385, ctx->esi);
    } else {
        LogPort(ctx, 0x16c3a4, kEventLine, kActiveText, Read32(ctx->esi + kActivePort));
        Write32(ctx->esi + kNoUsable, 0);
    }
    ctx->esp += kCapsBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x16c1e0, pad_open_ports) { pad_open_ports_body(ctx, 0); }
GUEST_ENTRY(0x16c2ff, pad_open_ports_16c2ff) { pad_open_ports_body(ctx, 1); }
GUEST_ENTRY(0x16c311, pad_open_ports_16c311) { pad_open_ports_body(ctx, 2); }

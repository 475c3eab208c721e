// The platform client's controller file: the device service that keeps the four
// controller ports in step with the gamepads plugged in, the key-254 notification that
// tells the engine when the controller situation changed, the rumble effects, and the
// client class's life-cycle routines (link, configuration properties, fonts, viewports,
// shutdown and destructors).
// The guarded routines' frame handlers have no address here, so each runs under a host
// guard that adds the routine's name when an exception passes, as its funclets below do;
// the funclets stay for the frame handler that finds them.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x86ac0, object208_a_init);
GUEST_EXTERN(0x222ab8, XInitDevices);
GUEST_EXTERN(0x222abd, XGetDevices);
GUEST_EXTERN(0x222adf, XGetDeviceChanges);
GUEST_EXTERN(0x222b4c, XInputOpen);
GUEST_EXTERN(0x222bc1, XInputClose);
GUEST_EXTERN(0x222bcd, XInputGetCapabilities);
GUEST_EXTERN(0x222dbf, XInputGetState);
GUEST_EXTERN(0x222e30, XInputSetState);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x36070, object_conditional_shutdown_after_error);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x365e0, objects_initialised_get);
GUEST_EXTERN(0x17bd60, font_load);
GUEST_EXTERN(0x17c1c0, font_destruct);
GUEST_EXTERN(0x86ae0, object208_a_clamp_settings);
GUEST_EXTERN(0x86a40, object208_a_destroy);
GUEST_EXTERN(0x87f70, object208_a_destruct);
GUEST_EXTERN(0x16eda0, viewport_construct);
GUEST_EXTERN(0x16be10, client_movie_stop);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kGamepadType = 0x221cc0, kSecondType = 0x221d30;
constexpr uint32_t kNoControllerLogged = 0x477728;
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
constexpr uint32_t kInitDevicesName = 0x25e75c, kSetRumbleName = 0x25ee80;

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
    const float f = static_cast<float>(UnsignedToDouble(port));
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
    HostGuardEnter(ctx, kInitDevicesName);
    Write32(client + kInputSuppressed, 1);
    CallThiscall(ctx, 0x16ba20, object208_a_init, client, engine);
    CallStdcall(ctx, 0x16ba29, XInitDevices, 0u, 0u);
    CallThiscall(ctx, 0x16ba31, noop_function, client);
    CallThiscall(ctx, 0x16ba3a, VirtualTarget(client, 17), client);
    Log(ctx, 0x16ba4c, kEventController, kStartupText);
    HostGuardLeave(ctx);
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

// ---------------------------------------------------------------------------
// Rumble effects. A channel (40 bytes, two per port record: left motor at +52, right at
// +92) holds an effect: waveform type, lowest and highest motor value, frequency, attack,
// sustain and release time, and the time since the effect started.
namespace guest {
namespace {
constexpr uint32_t kRumbleZero = 0x22a038, kRumbleOne = 0x22f1d4, kRumbleHalf = 0x22f334, kPhaseScale = 0x254c5c,
                   kSawtoothOffset = 0x297a4c, kWaveformTable = 0x16c724;
// Channel fields.
constexpr uint32_t kSent = 0, kComputed = 4, kTime = 8, kWaveform = 12, kSustain = 16, kLowest = 20, kHighest = 24,
                   kFrequency = 28, kAttack = 32, kRelease = 36;
constexpr uint32_t kLeftChannel = 52, kRightChannel = 92;
constexpr uint32_t kFeedback = 132, kLeftSpeed = 198, kRightSpeed = 200, kTransferPending = 997;

float F32(double v) { return static_cast<float>(v); }
}  // namespace

// stdcall (frame time f32, channel), ret 8. Frame after the prologue: esi pushed, then
// [esp] the envelope and [esp+4] the phase (f32 locals); esi = the channel. The secondary
// entry 0x16c509 goes on from the end-of-effect test with that frame.
static void rumble_channel_update_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kEnvelope = 0, kPhase = 4;
    double t = 0, a = 0, sustain = 0, release = 0, zero = 0;
    uint32_t low = 0, high = 0, value = 0;
    if (entry == 1) goto end_test;
    Push(ctx, ctx->esi);
    ctx->esp -= 8;
    ctx->esi = Stack(ctx, 0x14);
    WriteF32(ctx->esi + kTime, F32(double{ReadF32(ctx->esi + kTime)} + ReadF32(ctx->esp + 0x10)));
    t = ReadF32(ctx->esi + kTime);
    a = ReadF32(ctx->esi + kAttack);
    sustain = ReadF32(ctx->esi + kSustain);
    release = ReadF32(ctx->esi + kRelease);
    zero = ReadF32(kRumbleZero);
    {
        double e;
        if (t < a) {
            const double r = t / a;
            e = r < zero ? 0.0 : r < ReadF32(kRumbleOne) ? r : 1.0;
        } else if (release <= zero || sustain <= zero) {
            e = 1.0;
        } else if (a + sustain <= t) {
            PushArgs(ctx, F32Word((t - a - sustain) / release), F32Word(0.0), F32Word(1.0));
            Call(ctx, 0x16c4f1, float_clamp);
            ctx->esp += 12;
            e = ReadF32(kRumbleOne) - FpuPop(ctx);
        } else {
            e = 1.0;
        }
        WriteF32(ctx->esp + kEnvelope, F32(e));
    }
    WriteF32(ctx->esp + kPhase, F32(double{ReadF32(ctx->esi + kFrequency)} * t * ReadF32(kPhaseScale)));
end_test:  // 0x16c509
    t = ReadF32(ctx->esi + kTime);
    a = ReadF32(ctx->esi + kAttack);
    sustain = ReadF32(ctx->esi + kSustain);
    release = ReadF32(ctx->esi + kRelease);
    zero = ReadF32(kRumbleZero);
    if (sustain > zero && (release + a) + sustain < t) Write32(ctx->esi + kWaveform, 0);
    low = Read32(ctx->esi + kLowest);
    high = Read32(ctx->esi + kHighest);
    value = Read32(ctx->esi + kComputed);
    if (Read32(ctx->esi + kWaveform) < 7) {
        const double span = S32(high - low);
        switch (uint32_t target = JumpTableTarget(kWaveformTable, Read32(ctx->esi + kWaveform))) {
            case 0x16c5a0:  // off: no envelope, no clamp
                Write32(ctx->esi + kComputed, 0);
                goto leave;
            case 0x16c5ab:  // constant
                value = high;
                break;
            case 0x16c5b6:  // square
                CallCdecl(ctx, 0x16c5c6, math_sin, Read32(ctx->esp + kPhase));
                value = FpuPop(ctx) < zero ? low : high;
                break;
            case 0x16c5ea: {  // ramp over at least one second
                const double one = ReadF32(kRumbleOne);
                const double p = sustain >= one ? sustain : one;
                value = CallFtol(ctx, 0x16c62b, crt_ftol, S32(low) + span * (t / p));
                break;
            }
            case 0x16c630: {  // sine
                const double m = span * ReadF32(kRumbleHalf);
                CallCdecl(ctx, 0x16c645, math_sin, Read32(ctx->esp + kPhase));
                value = CallFtol(ctx, 0x16c66b, crt_ftol, (FpuPop(ctx) * m + S32(low)) + m);
                break;
            }
            case 0x16c670: {  // sawtooth
                // tree-check f32-rounding-unstored: y = frequency x t stored as f32
                const double y = F32(double{ReadF32(ctx->esi + kFrequency)} * t);
                const double n = S32(FpuToInt32(ctx, y - ReadF32(kSawtoothOffset)));
                value = CallFtol(ctx, 0x16c6b5, crt_ftol, S32(low) + span * (y - n));
                break;
            }
            case 0x16c6ba:  // random
                Call(ctx, 0x16c6bf, math_rand);
                // Equal bounds would divide by zero: they give the lower bound.
                if (high == low) {
                    value = low;
                } else {
                    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
                    Idiv32(ctx, 0x16c6c4, high - low);
                    value = low + ctx->edx;
                }
                break;
            default:
                FailJumpTable(ctx, 0x16c502, target);
        }
    }
    value = CallFtol(ctx, 0x16c6e2, crt_ftol, S32(value) * double{ReadF32(ctx->esp + kEnvelope)});
    if (S32(low) < S32(high)) {
        if (S32(value) < S32(low)) value = low;
        else if (S32(value) >= S32(high)) value = high;
    } else {
        if (S32(value) < S32(high)) value = high;
        else if (S32(value) >= S32(low)) value = low;
    }
    Write32(ctx->esi + kComputed, value);
leave:
    ctx->esp += 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x16c490, rumble_channel_update) { rumble_channel_update_body(ctx, 0); }
GUEST_ENTRY(0x16c509, rumble_channel_update_16c509) { rumble_channel_update_body(ctx, 1); }

// this-call (frame time f32), ret 4: advances both channels of every open port and sends
// the motor values that changed.
GUEST_FUNCTION(0x16cbd0, pad_set_rumble) {
    const uint32_t client = ctx->ecx, dt = Arg(ctx, 0);
    HostGuardEnter(ctx, kSetRumbleName);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        if (Read32(record + kHandle) != 0 && Read32(record + kFeedback) != kTransferPending) {
            const uint32_t left = record + kLeftChannel, right = record + kRightChannel;
            CallStdcall(ctx, 0x16cc1a, rumble_channel_update, dt, left);
            CallStdcall(ctx, 0x16cc26, rumble_channel_update, dt, right);
            const bool changed =
                Read32(left + kComputed) != Read32(left + kSent) || Read32(right + kComputed) != Read32(right + kSent);
            if (changed && Read8(record + kRumbleSupported) != 0) {
                Write16(record + kLeftSpeed, Read32(left + kComputed));
                Write16(record + kRightSpeed, Read32(right + kComputed));
                CallStdcall(ctx, 0x16cc5e, XInputSetState, Read32(record + kHandle), record + kFeedback);
                Write32(left + kSent, Read32(left + kComputed));
                Write32(right + kSent, Read32(right + kComputed));
            }
        }
        if (port < 3) YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16cc90, pad_set_rumble_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16cca4, pad_set_rumble_unwind_funclet, 0x25ee80);

// ---------------------------------------------------------------------------
// The client class's life-cycle routines.
namespace guest {
namespace {
constexpr uint32_t kErrorDevice = 0x296194, kNameEntries = 0x381030;
constexpr uint32_t kEventTeardown = 763;
constexpr uint32_t kClientGlobal = 0x477724;
constexpr ClassRef kClientBaseClass{0x4483b0, 0x87b10, 0x86c50, 0, 0x230498};
constexpr ClassRef kViewportClass{0x477778, 0x16f050, 0x16dcb0, 0, 0x25e608};
constexpr ClassRef kFloatProperty{0x385174, 0x48fb0, 0x47700};
constexpr ClassRef kBooleanProperty{0x385170, 0x48ef0, 0x47550};
constexpr ClassRef kIntegerProperty{0x38516c, 0x48e30, 0x47440};
constexpr uint32_t kFloatVtable = 0x236d88, kBooleanVtable = 0x236ce0, kIntegerVtable = 0x236c38;
constexpr uint32_t kPropertyFlags = 0x4000, kBitMask = 92;
constexpr uint32_t kInputCategory = 0x25e730, kMovieCategory = 0x245670;
struct PropertyRow {
    uint32_t name_text, member;
    const ClassRef* type;
    uint32_t vtable, category;
};
constexpr PropertyRow kProperties[9] = {
    {0x25e744, 212, &kFloatProperty, kFloatVtable, kInputCategory},
    {0x25e718, 216, &kFloatProperty, kFloatVtable, kInputCategory},
    {0x25e6f8, 220, &kBooleanProperty, kBooleanVtable, kInputCategory},
    {0x25e6e4, 224, &kFloatProperty, kFloatVtable, kInputCategory},
    {0x25e6d0, 228, &kFloatProperty, kFloatVtable, kInputCategory},
    {0x25e6bc, 1328, &kBooleanProperty, kBooleanVtable, kInputCategory},
    {0x25e6a0, 232, &kIntegerProperty, kIntegerVtable, kInputCategory},
    {0x25e684, 1308, &kBooleanProperty, kBooleanVtable, kInputCategory},
    {0x25e668, 1596, &kBooleanProperty, kBooleanVtable, kMovieCategory},
};
constexpr uint32_t kShutdownText = 0x25e960, kDestroyText = 0x25ed5c, kViewportCopyText = 0x25e878;
constexpr uint32_t kCastFormat = 0x22aa88, kNullObjectText = 0x22aab8;
constexpr uint32_t kFontFiles[3] = {0x25e7f0, 0x25e7d4, 0x25e7b8};
constexpr uint32_t kFontRecords[3] = {1512, 1352, 1432};
constexpr uint32_t kCurrent = 140, kViewportChangedSlot = 29, kViewportDevice = 92, kViewportCopied = 176;
constexpr uint32_t kOnceFlag = 1592;
constexpr uint32_t kPropertiesName = 0x25e628, kCreateViewportName = 0x25e810, kCreateCopyName = 0x25e844,
                   kSettingsChangedName = 0x25e928, kMakeCurrentName = 0x25ecf8, kDestroyName = 0x25ed30;

// The viewport class, registered and linked on first use.
uint32_t ViewportClass(GuestContext* ctx, uint32_t ret) {
    ClassGetInline(ctx, kViewportClass, ret);
    return ctx->eax;
}

// object_allocate(class, outer, name, flags, 0, error device, 0) and viewport_construct.
uint32_t NewViewport(GuestContext* ctx, uint32_t client, uint32_t name, uint32_t ret) {
    const uint32_t cls = ViewportClass(ctx, ret);
    CallCdecl(ctx, ret + 0x20, object_allocate, cls, client, name, 0u, 0u, Read32(kErrorDevice), 0u);
    const uint32_t viewport = ctx->eax;
    if (viewport != 0) CallThiscall(ctx, ret + 0x2c, viewport_construct, viewport);
    return viewport;
}
}  // namespace

// cdecl (): super, within and class of the client class; the secondary entry 0x16b51e
// registers the metaclass and goes on from there.
static void client_class_link_body(GuestContext* ctx, int entry) {
    constexpr uint32_t ret = 0x16b440;
    if (entry == 1) goto register_metaclass;
    ClassLinkParentInline(ctx, kClientGlobal, kClientBaseClass, ret);
    ClassGetInline(ctx, kRootClass, ret);
    Write32(Read32(kClientGlobal) + 1184, ctx->eax);
    ctx->eax = Read32(kMetaclass.global);
    if (ctx->eax != 0) goto store_class;
register_metaclass:  // 0x16b51e
    Push(ctx, kPackageNameText);
    Call(ctx, 0x16b528, kMetaclass.registration);
    ctx->esp += 4;
    Write32(kMetaclass.global, ctx->eax);
    Call(ctx, 0x16b532, kMetaclass.link);
    ctx->eax = Read32(kMetaclass.global);
store_class:
    Write32(Read32(kClientGlobal) + 36, ctx->eax);
    Call(ctx, 0x16b53c, objects_initialised_get);
    if (ctx->eax == 0) return Ret(ctx);
    ClassGetInline(ctx, kMetaclass, 0x16b541);
    ctx->ecx = Read32(kClientGlobal);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// this-call = an object of the class: the nine configuration properties, in table order.
// Frame: ebx, esi, edi pushed, the host guard's registration, then the name-index local at
// [esp]; esi = the object, ebx = the row. The secondary entry 0x16b5f5 starts at the second
// row with that frame.
static void client_register_properties_body(GuestContext* ctx, int entry) {
    uint32_t first = 1;
    if (entry == 1) goto rows;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, kPropertiesName);
    Push(ctx, ctx->ecx);
    ctx->esi = ctx->ecx;
    first = 0;
rows:
    // The row index is kept on the host side too, so that the table is never read past its end.
    for (uint32_t row = first; row < 9; ++row) {
        ctx->ebx = row;
        const PropertyRow& r = kProperties[row];
        const uint32_t ret = row == 0 ? 0x16b560 : 0x16b5f5 + 0x60 * (row - 1);
        CallThiscall(ctx, ret + 0x10, name_find_or_add, ctx->esp, r.name_text, 1u);
        ClassGetInline(ctx, *r.type, ret + 0x20);
        CallCdecl(ctx, ret + 0x30, object_allocate, ctx->eax, Read32(ctx->esi + 36), Stack(ctx, 0), 4u, 0u,
                  Read32(kErrorDevice), 0u);
        ctx->edi = ctx->eax;
        if (ctx->edi != 0) {
            CallThiscall(ctx, ret + 0x40, name_holder_construct, ctx->edi, 0u, r.member, r.category, kPropertyFlags);
            Write32(ctx->edi, r.vtable);
            if (r.type == &kBooleanProperty) Write32(ctx->edi + kBitMask, 1);
        }
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call = client (render device), ret 4: loads the three fonts once. Frame: esi, edi
// pushed; esi = client, edi = the device's Direct3D word. The secondary entry 0x16baf1
// makes the third load with that frame.
static void client_text_records_init_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto third;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kOnceFlag) != 0) goto done;
    Write32(ctx->esi + kOnceFlag, 1);
    ctx->edi = Read32(Stack(ctx, 0xC) + 36);
    CallThiscall(ctx, 0x16bad4, font_load, ctx->esi + kFontRecords[0], ctx->edi, kFontFiles[0]);
    CallThiscall(ctx, 0x16baea, font_load, ctx->esi + kFontRecords[1], ctx->edi, kFontFiles[1]);
third:  // 0x16baf1
    CallThiscall(ctx, 0x16bafd, font_load, ctx->esi + kFontRecords[2], ctx->edi, kFontFiles[2]);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x16b440, client_class_link) { client_class_link_body(ctx, 0); }
GUEST_ENTRY(0x16b51e, client_class_link_16b51e) { client_class_link_body(ctx, 1); }
GUEST_FUNCTION(0x16b550, client_register_properties) { client_register_properties_body(ctx, 0); }
GUEST_ENTRY(0x16b5f5, client_register_properties_16b5f5) { client_register_properties_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x16b9b9, client_register_properties_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16b9cd, client_register_properties_unwind_funclet, 0x25e628);
GUEST_FUNCTION(0x16baa0, client_text_records_init) { client_text_records_init_body(ctx, 0); }
GUEST_ENTRY(0x16baf1, client_text_records_init_16baf1) { client_text_records_init_body(ctx, 1); }

// this-call (name index), ret 4: eax = a new viewport inside the client, or 0.
GUEST_FUNCTION(0x16bb50, client_create_viewport) {
    const uint32_t client = ctx->ecx, name = Arg(ctx, 0);
    HostGuardEnter(ctx, kCreateViewportName);
    const uint32_t viewport = NewViewport(ctx, client, name, 0x16bb70);
    HostGuardLeave(ctx);
    ctx->eax = viewport;
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16bbed, client_create_viewport_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16bc01, client_create_viewport_unwind_funclet, 0x25e810);

// this-call (source viewport, name index), ret 8: a new viewport sharing the source's
// render device.
GUEST_FUNCTION(0x16bc20, client_create_viewport_copy) {
    const uint32_t client = ctx->ecx, source = Arg(ctx, 0), name = Arg(ctx, 1);
    HostGuardEnter(ctx, kCreateCopyName);
    Log(ctx, 0x16bc4a, kEventLine, kViewportCopyText);
    const uint32_t viewport = NewViewport(ctx, client, name, 0x16bc50);
    if (viewport != 0) {
        Write32(viewport + kViewportDevice, Read32(source + kViewportDevice));
        Write32(viewport + kViewportCopied, 1);
    }
    HostGuardLeave(ctx);
    ctx->eax = viewport;
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x16bcd7, client_create_viewport_copy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16bceb, client_create_viewport_copy_unwind_funclet, 0x25e844);

// this-call (): the check the engine runs after the client's settings were loaded or set:
// the base class's, then the active port's. That port comes from the player's
// configuration and indexes the four port records: any value but -1 and 0 to 3 becomes
// -1, no port, until START chooses one. (The game itself does not check it: a value the
// player's configuration file brings would index past the records.)
GUEST_FUNCTION(0x16bd10, client_settings_changed) {
    const uint32_t client = ctx->ecx;
    HostGuardEnter(ctx, kSettingsChangedName);
    CallThiscall(ctx, 0x16bd3a, object208_a_clamp_settings, client);
    const int32_t port = S32(Read32(client + kActivePort));
    if (port < -1 || port > 3) Write32(client + kActivePort, 0xFFFFFFFFu);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x16bd4e, client_settings_changed_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16bd62, client_settings_changed_unwind_funclet, 0x25e928);

// this-call (): the fatal-error path's shutdown. Closes the ports but leaves the active
// port and the no-usable-controller flag as they are.
GUEST_FUNCTION(0x16bd80, client_error_shutdown) {
    const uint32_t client = ctx->ecx;
    Log(ctx, 0x16bd94, kEventTeardown, kShutdownText);
    const uint32_t engine = Read32(client + kEngine);
    if (engine != 0 && Read32(engine + 72) != 0) CallThiscall(ctx, 0x16bdaa, object_conditional_shutdown_after_error, Read32(engine + 72));
    for (uint32_t i = Read32(client + kViewportCount); S32(i) > 0;) {
        --i;
        CallThiscall(ctx, 0x16bdcb, object_conditional_shutdown_after_error, Read32(Read32(client + kViewports) + 4 * i));
        YieldCheck(ctx);
    }
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        if (Read32(record + kHandle) != 0) {
            CallStdcall(ctx, 0x16bdf0, XInputClose, Read32(record + kHandle));
            Write32(record + kHandle, 0);
        }
        if (port < 3) YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x16be05, noop_function, client);
    return Ret(ctx);
}

// this-call (viewport or 0), ret 4: marks one viewport current and the others not.
GUEST_FUNCTION(0x16c3d0, client_make_viewport_current) {
    const uint32_t client = ctx->ecx, chosen = Arg(ctx, 0);
    HostGuardEnter(ctx, kMakeCurrentName);
    for (uint32_t i = 0; S32(i) < S32(Read32(client + kViewportCount)); ++i) {
        const uint32_t w = Read32(Read32(client + kViewports) + 4 * i);
        if (Read32(w + kCurrent) != 0 && w != chosen) {
            Write32(w + kCurrent, 0);
            CallThiscall(ctx, 0x16c41b, VirtualTarget(w, kViewportChangedSlot), w);
        }
        YieldCheck(ctx);
    }
    if (chosen != 0) {
        Write32(chosen + kCurrent, 1);
        CallThiscall(ctx, 0x16c43c, VirtualTarget(chosen, kViewportChangedSlot), chosen);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16c453, client_make_viewport_current_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16c467, client_make_viewport_current_unwind_funclet, 0x25ecf8);

// stdcall (object), ret 4: the object when it is a viewport; anything else is reported on
// the error device, which ends the game.
GUEST_FUNCTION(0x16c740, client_cast_viewport) {
    const uint32_t object = Arg(ctx, 0);
    const uint32_t cls = ViewportClass(ctx, 0x16c750);
    if (object != 0 && ClassChainHolds(ctx, Read32(object + 36), cls)) {
        ctx->eax = object;
        return Ret(ctx, 4);
    }
    uint32_t text = kNullObjectText;
    if (object != 0) {
        CallThiscall(ctx, 0x16c7a6, object_full_name, object, 0u);
        text = ctx->eax;
    }
    const uint32_t class_name = Read32(Read32(kNameEntries) + 4 * Read32(Read32(kViewportClass.global) + 32)) + 12;
    CallCdecl(ctx, 0x16c7d4, output_device_logf, Read32(kErrorDevice), kCastFormat, text, class_name);
    ctx->eax = object;
    return Ret(ctx, 4);
}

// this-call (): the orderly end: the movie, the motors and handles of the ports, then the
// base class's teardown.
GUEST_FUNCTION(0x16c7f0, client_destroy) {
    const uint32_t client = ctx->ecx;
    HostGuardEnter(ctx, kDestroyName);
    CallThiscall(ctx, 0x16c81a, client_movie_stop, client);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        const uint32_t handle = Read32(record + kHandle);
        if (handle != 0) {
            if (Read32(record + kFeedback) != kTransferPending) {
                Write16(record + kLeftSpeed, 0);
                Write16(record + kRightSpeed, 0);
                CallStdcall(ctx, 0x16c84c, XInputSetState, handle, record + kFeedback);
            }
            CallStdcall(ctx, 0x16c855, XInputClose, handle);
            Write32(record + kHandle, 0);
        }
        if (port < 3) YieldCheck(ctx);
    }
    Log(ctx, 0x16c879, kEventTeardown, kDestroyText);
    CallThiscall(ctx, 0x16c882, object208_a_destroy, client);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x16c8a7, client_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16c8bb, client_destroy_unwind_funclet, 0x25ed30);

// this-call (): the destructor. The game runs it under an unwind frame over the font
// records; nothing between them can throw, so the frame is left out here.
GUEST_FUNCTION(0x16ce60, client_destruct) {
    const uint32_t client = ctx->ecx;
    Write32(client + 0, 0x25eec8);
    Write32(client + 208, 0x25eeb4);
    CallThiscall(ctx, 0x16ce8a, object_conditional_destroy, client);
    const uint32_t font_returns[3] = {0x16ce99, 0x16cea8, 0x16ceb7};
    const uint32_t fonts[3] = {1512, 1432, 1352};
    for (int i = 0; i < 3; ++i) CallThiscall(ctx, font_returns[i], font_destruct, client + fonts[i]);
    CallThiscall(ctx, 0x16cec4, object208_a_destruct, client);
    return Ret(ctx);
}

// this-call (flags), ret 4: destroys, and frees the 1,604 bytes when bit 0 is set.
GUEST_FUNCTION(0x16ce30, client_delete) {
    const uint32_t client = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x16ce3c, client_destruct, client);
    if ((flags & 1) != 0) CallCdecl(ctx, 0x16ce4d, mem_free_guarded, client, 1604u);
    ctx->eax = client;
    return Ret(ctx, 4);
}

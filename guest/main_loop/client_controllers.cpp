// The platform client's controller file: the device service that keeps the four
// controller ports in step with the gamepads plugged in, the key-254 notification that
// tells the engine when the controller situation changed, and the rumble effects.
// The guarded routines' frame handlers are not known here: they run without their guard
// frame, and their guard funclets are here for the frame handler that finds them.
#include "runtime/kit/kit.h"

// Keeps four port records inside the client object in step with the platform's device masks, and
// turns rumble effects into motor values. The poll closes and opens handles and can take the
// active port away, but it never picks one; the open routine reopens the port already chosen and
// is what marks the client usable again. A zero handle means a closed port, and an active port of
// -1 means none is chosen. The rumble routines work only on records with a handle. Start-up must
// come first, because it initialises the device library that the others call.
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
GUEST_EXTERN(0x222e30, XInputSetState);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x18e9bc, crt_ftol);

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
// All four are written when the poll opens a port, from the stick readings at that moment, widened
// to 32 bits.
constexpr uint32_t kCentreRightX = 208, kCentreRightY = 224, kCentreLeftX = 240, kCentreLeftY = 256;
// Capabilities record (a local) and gamepad state offsets.
constexpr uint32_t kCapsBytes = 28, kCapsLeftMotor = 21, kCapsRightMotor = 23;
// Offsets from the start of a state buffer. The right Y word ends at 22, which is the spacing of
// the two buffers in the record (4 and 26).
constexpr uint32_t kLeftX = 14, kLeftY = 16, kRightX = 18, kRightY = 20;
constexpr uint32_t kEngineInputSlot = 31;
constexpr uint32_t kKeyPortChosen = 254;

// The port must be 0 to 3. Port 3 starts at 236 + 3 * 268 = 1040 and ends at 1308, where kKeepPort
// begins, so a larger index would land on other client fields.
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
    // Port 2 gives 2.0f, passed as the word 0x40000000. For -1 the sum 4294967295 has no exact
    // f32, so the word is 0x4F800000, which is 4294967296.0f.
    double v = S32(port);
    if (S32(port) < 0) v += ReadF32(kUnsignedBias);
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The engine's input operation with (first viewport, 254, 1, active port).
void NotifyPortChange(GuestContext* ctx, uint32_t ret, uint32_t client) {
    // The first viewport is read from the list with no test here, so a caller must first check
    // that the viewport count is above 0.
    const uint32_t engine = Read32(client + kEngine);
    CallThiscall(ctx, ret, VirtualTarget(engine, kEngineInputSlot), engine, Read32(Read32(client + kViewports)),
                 kKeyPortChosen, 1u, UnsignedPortBits(Read32(client + kActivePort)));
}

// The two fields change together so that "no port" and "nothing usable" agree. In this file only
// the end of pad_open_ports sets the flag back to 0.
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
    // Set before the base start-up runs, so no controller notification goes out during it.
    // client_pad_tick skips the viewports while this is set, then clears it just before its poll.
    Write32(client + kInputSuppressed, 1);
    CallThiscall(ctx, 0x16ba20, client_base_startup, client, engine);
    // The platform requires this before any other device or input call.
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
        // The handle is tested and then zeroed, so a second call finds nothing to close and no
        // handle is closed twice.
        if (Read32(record + kHandle) != 0) {
            CallStdcall(ctx, 0x16bb1c, XInputClose, Read32(record + kHandle));
            Write32(record + kHandle, 0);
        }
        // The yield check runs between two rounds of the loop and not after the last one.
        if (port < 3) YieldCheck(ctx);
    }
    ResetActivePort(client);
    return Ret(ctx);
}

// this-call (): the device changes since the last poll, closing, opening and the notification.
GUEST_FUNCTION(0x16bef0, pad_poll_devices) {
    const uint32_t client = ctx->ecx;
    // Taken before anything below can set the flag, so that the end of the routine can tell
    // whether this poll changed it.
    const uint32_t was_unusable = Read32(client + kNoUsable);
    // Each call reports the changes since the previous call for that type and so uses them up. Bit
    // n of a mask stands for port n. The second type is never opened here; its masks only count
    // towards the notification.
    CallStdcall(ctx, 0x16bf16, XGetDeviceChanges, kSecondType, client + kSecondInserted, client + kSecondRemoved);
    CallStdcall(ctx, 0x16bf2b, XGetDeviceChanges, kGamepadType, client + kPadInserted, client + kPadRemoved);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        // The shift binds before the mask: removed = 4 selects port 2 alone. A pad pulled and
        // plugged back between two polls is closed here and opened again by the second loop.
        if (Read32(record + kHandle) != 0 && (Read32(client + kPadRemoved) >> port & 1) != 0) {
            CallStdcall(ctx, 0x16bf5a, XInputClose, Read32(record + kHandle));
            Write32(record + kHandle, 0);
            // With kKeepPort set, the active port survives the removal. The second loop then sees
            // a zero handle and does not reset it either, but the port is still dropped below if
            // no gamepad is open at all.
            if (Read32(client + kKeepPort) == 0 && Read32(client + kActivePort) == port) ResetActivePort(client);
        }
        if (port < 3) YieldCheck(ctx);
    }
    bool any_open = false;
    CallStdcall(ctx, 0x16bf9a, XGetDevices, kGamepadType);
    // A snapshot of what is plugged in now, as opposed to what changed: 5 means ports 0 and 2.
    const uint32_t listed = ctx->eax;
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        const bool present = (listed >> port & 1) != 0;
        if (Read32(record + kHandle) != 0) {
            if (present) {
                any_open = true;
            } else {
                // A handle is held but the pad is no longer listed, although no removal was
                // reported for it. Here the active port is dropped whatever kKeepPort says.
                LogPort(ctx, 0x16bfd4, kEventController, kMissingText, port);
                CallStdcall(ctx, 0x16bfe2, XInputClose, Read32(record + kHandle));
                Write32(record + kHandle, 0);
                if (Read32(client + kActivePort) == port) ResetActivePort(client);
            }
        } else {
            // A closed port loses its rumble mark, so the next pad opened there must show its
            // motors again.
            Write8(record + kRumbleSupported, 0);
            if (present) {
                CallStdcall(ctx, 0x16c01c, XInputOpen, kGamepadType, port, 0u, 0u);
                const uint32_t handle = ctx->eax;
                // On failure the record stays closed, so the next poll tries again as long as the
                // pad is listed.
                if (handle == 0) {
                    LogPort(ctx, 0x16c036, kEventController, kOpenFailedText, port);
                } else {
                    Write32(record + kHandle, handle);
                    any_open = true;
                    // The library writes to guest memory, so the record is carved from the guest
                    // stack. Both motor words must be read before the stack pointer goes back up.
                    ctx->esp -= kCapsBytes;
                    const uint32_t caps = ctx->esp;
                    CallStdcall(ctx, 0x16c05a, XInputGetCapabilities, handle, caps);
                    // Both motors have to report a non-zero range; a pad with just one counts as
                    // having no rumble.
                    const bool rumble = Read16(caps + kCapsLeftMotor) != 0 && Read16(caps + kCapsRightMotor) != 0;
                    ctx->esp += kCapsBytes;
                    if (rumble) {
                        LogPort(ctx, 0x16c084, kEventLine, kRumbleText, port);
                        Write8(record + kRumbleSupported, 1);
                    }
                    const uint32_t state = CurrentState(record);
                    CallStdcall(ctx, 0x16c0ad, XInputGetState, handle, state);
                    // Wherever the sticks rest at this moment becomes their centre. The sign must
                    // be extended: a reading of -300 is stored in 16 bits as 0xFED4 and must
                    // become 0xFFFFFED4, not 65236.
                    Write32(record + kCentreLeftX, Sx16(Read16(state + kLeftX)));
                    Write32(record + kCentreLeftY, Sx16(Read16(state + kLeftY)));
                    Write32(record + kCentreRightX, Sx16(Read16(state + kRightX)));
                    Write32(record + kCentreRightY, Sx16(Read16(state + kRightY)));
                }
            }
        }
        if (port < 3) YieldCheck(ctx);
    }
    // An open pad is not enough: without a chosen port the client still counts as having nothing
    // usable. The flag at kNoControllerLogged keeps the message from being repeated at each poll,
    // while the reset runs every time.
    if (S32(Read32(client + kActivePort)) == -1 || !any_open) {
        if (Read8(kNoControllerLogged) == 0) {
            Log(ctx, 0x16c12c, kEventController, kNoControllerText);
            Write8(kNoControllerLogged, 1);
        }
        ResetActivePort(client);
    }
    // The last test catches a poll in which all four masks are 0 but the active port was lost, for
    // example through a pad missing from the list.
    const bool changed = Read32(client + kPadRemoved) != 0 || Read32(client + kPadInserted) != 0 ||
                         Read32(client + kSecondRemoved) != 0 || Read32(client + kSecondInserted) != 0 ||
                         Read32(client + kNoUsable) != was_unusable;
    // The viewport count protects the read of the first viewport in NotifyPortChange. A change
    // found while input is suppressed is not queued for later.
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
    // Working values stay in the guest registers and not in locals, because these entries start
    // midway. They skip the pushes, yet the shared exit removes 28 bytes and pops three registers,
    // so the frame must already be in place.
    if (entry == 1) goto right_motor_test;
    if (entry == 2) goto rumble_line;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCapsBytes;
    ctx->esi = ctx->ecx;
    // The device mask stays in eax until the bit test below, so no guest call may be put between
    // them.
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
    // The old handle is closed first because the new one overwrites it and it could not be closed
    // afterwards.
    if (Read32(ctx->edi + kHandle) != 0) CallStdcall(ctx, 0x16c285, XInputClose, Read32(ctx->edi + kHandle));
    CallStdcall(ctx, 0x16c29a, XInputOpen, kGamepadType, ctx->ebx, 0u, 0u);
    // Stored before the test, so a failed open leaves a zero handle and the next poll sees the
    // port as closed.
    Write32(ctx->edi + kHandle, ctx->eax);
    if (ctx->eax == 0) {
        LogPort(ctx, 0x16c2bb, kEventLine, kReopenFailedText, ctx->ebx);
        // Only the port is cleared; the check at the end sees -1 and sets the unusable flag.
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
    // The field is read again because the failure paths set it to -1 while ebx still holds the old
    // port number.
    if (S32(Read32(ctx->esi + kActivePort)) == -1) {
        Log(ctx, 0x16c349, kEventLine, kNoActiveText);
        Write32(ctx->esi + kNoUsable, 1);
        // The callers always have a viewport by now; without one there is nothing to notify.
        if (Read32(ctx->esi + kInputSuppressed) == 0 && S32(Read32(ctx->esi + kViewportCount)) > 0)
            NotifyPortChange(ctx, 0x16c385, ctx->esi);
    } else {
        LogPort(ctx, 0x16c3a4, kEventLine, kActiveText, Read32(ctx->esi + kActivePort));
        // Reached only with a port still active, so the client is usable again; the next poll
        // compares against this value.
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
// These are guest addresses, not numbers: the floats are read through them, and the last one is
// the jump table for the waveforms.
constexpr uint32_t kRumbleZero = 0x22a038, kRumbleOne = 0x22f1d4, kRumbleHalf = 0x22f334, kPhaseScale = 0x254c5c,
                   kSawtoothOffset = 0x297a4c, kWaveformTable = 0x16c724;
// Channel fields.
constexpr uint32_t kSent = 0, kComputed = 4, kTime = 8, kWaveform = 12, kSustain = 16, kLowest = 20, kHighest = 24,
                   kFrequency = 28, kAttack = 32, kRelease = 36;
// 52 + 40 = 92 and 92 + 40 = 132, so the two channels lie back to back and end where the feedback
// block starts.
constexpr uint32_t kLeftChannel = 52, kRightChannel = 92;
// The block's first word is its status, and 997 is the platform's "I/O pending" code. The speeds
// are the 16-bit motor words inside the same block.
constexpr uint32_t kFeedback = 132, kLeftSpeed = 198, kRightSpeed = 200, kTransferPending = 997;

// Sums are done in double and rounded to f32 at the points where a value is stored or passed on.
float F32(double v) { return static_cast<float>(v); }
uint32_t F32Bits(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
// The runtime's truncating conversion of a value pushed on the x87 stack.
uint32_t Truncate(GuestContext* ctx, uint32_t ret, double v) {
    // The fraction is dropped towards zero: 63.9 gives 63 and -2.7 gives -2.
    FpuPush(ctx, v);
    Call(ctx, ret, crt_ftol);
    return ctx->eax;
}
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
    // After the push and the 8 bytes of locals, the return address is at 12, the frame time at
    // 0x10 and the channel at 0x14.
    ctx->esi = Stack(ctx, 0x14);
    WriteF32(ctx->esi + kTime, F32(double{ReadF32(ctx->esi + kTime)} + ReadF32(ctx->esp + 0x10)));
    t = ReadF32(ctx->esi + kTime);
    a = ReadF32(ctx->esi + kAttack);
    sustain = ReadF32(ctx->esi + kSustain);
    release = ReadF32(ctx->esi + kRelease);
    zero = ReadF32(kRumbleZero);
    {
        double e;
        // Attack: the strength rises in a straight line, so 0.1 s into a 0.4 s attack gives 0.25.
        // A zero attack skips this branch at time 0 and starts at full strength.
        if (t < a) {
            const double r = t / a;
            e = r < zero ? 0.0 : r < ReadF32(kRumbleOne) ? r : 1.0;
        } else if (release <= zero || sustain <= zero) {
            e = 1.0;
        } else if (a + sustain <= t) {
            // Release: with attack 0.5, sustain 1 and release 0.5, time 1.75 gives 0.25 / 0.5 =
            // 0.5, so the strength is 1 - 0.5 = 0.5. The clamp keeps it from going below 0 once
            // the release has run out.
            PushArgs(ctx, F32Bits((t - a - sustain) / release), F32Bits(0.0), F32Bits(1.0));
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
    // Read again from the channel because the secondary entry arrives here with these locals still
    // 0.
    t = ReadF32(ctx->esi + kTime);
    a = ReadF32(ctx->esi + kAttack);
    sustain = ReadF32(ctx->esi + kSustain);
    release = ReadF32(ctx->esi + kRelease);
    zero = ReadF32(kRumbleZero);
    // With attack 0.5, sustain 1 and release 0.5, the effect ends at the first update past 2.0 s,
    // and the switch below then takes the "off" case in the same call. A sustain of 0 means it
    // never ends by itself.
    if (sustain > zero && (release + a) + sustain < t) Write32(ctx->esi + kWaveform, 0);
    low = Read32(ctx->esi + kLowest);
    high = Read32(ctx->esi + kHighest);
    value = Read32(ctx->esi + kComputed);
    // The table has entries for types 0 to 6; the test keeps the lookup inside it. The span is
    // signed and is negative when the bounds are given in reverse.
    if (Read32(ctx->esi + kWaveform) < 7) {
        const double span = S32(high - low);
        switch (uint32_t target = JumpTableTarget(kWaveformTable, Read32(ctx->esi + kWaveform))) {
            case 0x16c5a0:  // off: no envelope, no clamp
                Write32(ctx->esi + kComputed, 0);
                // Leaves before the clamp, which would otherwise raise the 0 to the lower bound
                // and keep the motor running.
                goto leave;
            case 0x16c5ab:  // constant
                value = high;
                break;
            case 0x16c5b6:  // square
                CallCdecl(ctx, 0x16c5c6, math_sin, Read32(ctx->esp + kPhase));
                // Only the sign of the sine counts: negative gives the lower bound, zero or
                // positive the upper one.
                value = FpuPop(ctx) < zero ? low : high;
                break;
            case 0x16c5ea: {  // ramp over at least one second
                const double one = ReadF32(kRumbleOne);
                const double p = sustain >= one ? sustain : one;
                // With bounds 1000 and 5000, sustain 2 and time 0.5, this gives 1000 + 4000 * 0.25
                // = 2000. Past the ramp's end the clamp below holds the upper bound.
                value = Truncate(ctx, 0x16c62b, S32(low) + span * (t / p));
                break;
            }
            case 0x16c630: {  // sine
                const double m = span * ReadF32(kRumbleHalf);
                CallCdecl(ctx, 0x16c645, math_sin, Read32(ctx->esp + kPhase));
                // The wave swings around the middle: for bounds 1000 and 5000, m is 2000, and
                // sines of -1, 0 and 1 give 1000, 3000 and 5000.
                value = Truncate(ctx, 0x16c66b, (FpuPop(ctx) * m + S32(low)) + m);
                break;
            }
            case 0x16c670: {  // sawtooth
                // y counts the cycles so far and n is the whole number taken off it. With y = 2.25
                // and n = 2 the value is a quarter of the span above the lower bound.
                const double y = F32(double{ReadF32(ctx->esi + kFrequency)} * t);
                const double n = S32(FpuToInt32(ctx, y - ReadF32(kSawtoothOffset)));
                value = Truncate(ctx, 0x16c6b5, S32(low) + span * (y - n));
                break;
            }
            case 0x16c6ba:  // random
                Call(ctx, 0x16c6bf, math_rand);
                // Equal bounds would divide by zero: they give the lower bound.
                if (high == low) {
                    value = low;
                } else {
                    // The signed division needs eax sign-extended into edx, and leaves the
                    // remainder there. A random 17 with a span of 5 gives low + 2; the upper bound
                    // itself is never drawn.
                    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
                    Idiv32(ctx, 0x16c6c4, high - low);
                    value = low + ctx->edx;
                }
                break;
            default:
                FailJumpTable(ctx, 0x16c502, target);
        }
    }
    // The strength scales the whole value, not just the part above the lower bound, so a fade
    // stops at that bound: 4000 * 0.25 = 1000 is raised to 2000 when the lower bound is 2000.
    value = Truncate(ctx, 0x16c6e2, S32(value) * double{ReadF32(ctx->esp + kEnvelope)});
    // The bounds may come in either order; 5000 and 1000 limit the value to the same range as 1000
    // and 5000.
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
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = Port(client, port);
        // While a transfer is pending the feedback block is still in use and must not be written.
        // The channels are not advanced either, so that frame's time is not added to the effect.
        if (Read32(record + kHandle) != 0 && Read32(record + kFeedback) != kTransferPending) {
            const uint32_t left = record + kLeftChannel, right = record + kRightChannel;
            CallStdcall(ctx, 0x16cc1a, rumble_channel_update, dt, left);
            CallStdcall(ctx, 0x16cc26, rumble_channel_update, dt, right);
            // Compared with what was last sent, so a steady effect costs no transfer.
            // client_rumble_request calls with a frame time of 0, which recomputes a new effect at
            // its start and sends it at once.
            const bool changed =
                Read32(left + kComputed) != Read32(left + kSent) || Read32(right + kComputed) != Read32(right + kSent);
            if (changed && Read8(record + kRumbleSupported) != 0) {
                // Only the low 16 bits are stored. client_rumble_request limits the bounds to 0 to
                // 65535, so the values it sets up fit.
                Write16(record + kLeftSpeed, Read32(left + kComputed));
                Write16(record + kRightSpeed, Read32(right + kComputed));
                CallStdcall(ctx, 0x16cc5e, XInputSetState, Read32(record + kHandle), record + kFeedback);
                // Recorded only after a send; on a pad without rumble the channels advance but
                // these stay as they were.
                Write32(left + kSent, Read32(left + kComputed));
                Write32(right + kSent, Read32(right + kComputed));
            }
        }
        if (port < 3) YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16cc90, pad_set_rumble_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16cca4, pad_set_rumble_unwind_funclet, 0x25ee80);

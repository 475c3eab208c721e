// The platform viewport's input: gamepad state to input events. Buttons that went down or
// up, analog buttons across their thresholds, and the four stick axes through a
// self-calibrating dead zone; the first START chooses the client's port, and presses end a
// playing movie. The host frame hook replaces the per-frame entry and hands over to it.
// The guarded routines' frame handlers have no address here, so their guards are host
// guards that add the routine's name when an exception passes, as their funclets (kept
// here for a frame handler that finds them) do.
#include <bit>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x16be10, client_movie_stop);
GUEST_EXTERN(0x222dbf, XInputGetState);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kEventLine = 760;
constexpr uint32_t kReadFailedText = 0x25f390, kPortChosenText = 0x25f3f8;
constexpr uint32_t kEventName = 0x25f304, kAxisName = 0x25f348, kTickName = 0x25f7a8;
constexpr uint32_t kDigitalTable = 0x29b4c0, kAnalogTable = 0x29b508;
constexpr uint32_t kAxisZero = 0x22a038, kAxisFull = 0x22f1d4, kAxisToInteger = 0x253600, kAxisEventScale = 0x2311e8,
                   kLeftYFactorOn = 0x23cb80, kLeftYFactorOff = 0x22f438;
// Viewport fields.
constexpr uint32_t kClient = 24, kActivity = 52, kActivityWord = 2064;
// Client fields.
constexpr uint32_t kEngine = 40, kNoUsable = 204, kLeftYSelector = 220, kLeftScale = 224, kRightScale = 228,
                   kActivePort = 232, kPorts = 236, kPortBytes = 268, kMovie = 1340, kInputSuppressed = 1600;
// Port record fields: the two state buffers, the selector and the axis states.
constexpr uint32_t kHandle = 0, kStateA = 4, kStateB = 26, kSelector = 48, kAxisRightX = 204, kAxisRightY = 220,
                   kAxisLeftX = 236, kAxisLeftY = 252;
// Gamepad state fields.
constexpr uint32_t kPacket = 0, kButtons = 4, kAnalog = 6, kLeftX = 14, kLeftY = 16, kRightX = 18, kRightY = 20;
constexpr uint32_t kStartButton = 0x10, kAnalogPressed = 144;
constexpr uint32_t kKeyLeftX = 0xE0, kKeyLeftY = 0xE1, kKeyRightX = 0xE8, kKeyRightY = 0xE9, kKeyPortChosen = 0xFE;
constexpr uint32_t kPress = 1, kChange = 2, kRelease = 3, kAxis = 4;
constexpr uint32_t kEngineInputSlot = 31;
// AxisState fields.
constexpr uint32_t kDeadZone = 0, kCentre = 4, kLowest = 8, kHighest = 12;
}  // namespace
}  // namespace guest

// this-call (key, action, delta f32), ret 12: eax = the engine's answer, or 0 for a key
// outside 0-254 or while input is suppressed.
GUEST_FUNCTION(0x16def0, viewport_input_event) {
    const uint32_t viewport = ctx->ecx, key = Arg(ctx, 0), action = Arg(ctx, 1), delta = Arg(ctx, 2);
    HostGuardEnter(ctx, kEventName);
    const uint32_t activity = Read32(viewport + kActivity);
    if (activity != 0) {
        const bool moved_left_stick =
            (key == kKeyLeftX || key == kKeyLeftY) && !(std::bit_cast<float>(delta) == ReadF32(kAxisZero));
        if (action != kAxis || moved_left_stick) Write32(activity + kActivityWord, 0);
    }
    const uint32_t client = Read32(viewport + kClient);
    if (S32(key) >= 0 && S32(key) <= 254 && Read32(client + kInputSuppressed) == 0) {
        const uint32_t engine = Read32(client + kEngine);
        CallThiscall(ctx, 0x16df5c, VirtualTarget(engine, kEngineInputSlot), engine, viewport, key, action, delta);
    } else {
        ctx->eax = 0;
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x16df8a, viewport_input_event_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16df9e, viewport_input_event_unwind_funclet, 0x25f304);

// this-call = AxisState (raw value), ret 4: eax = the value with the dead zone taken out,
// scaled to an integer. The range seen so far normalises it.
GUEST_FUNCTION(0x16dbd0, axis_apply_dead_zone) {
    const uint32_t state = ctx->ecx, v = Arg(ctx, 0);
    const uint32_t c = Read32(state + kCentre);
    if (S32(v) < S32(Read32(state + kLowest))) Write32(state + kLowest, v);
    if (S32(v) > S32(Read32(state + kHighest))) Write32(state + kHighest, v);
    if (S32(Read32(state + kLowest)) >= S32(c)) Write32(state + kLowest, c - 1);
    if (S32(Read32(state + kHighest)) <= S32(c)) Write32(state + kHighest, c + 1);
    const double full = ReadF32(kAxisFull);
    const double offset = S32(v - c);
    double n;
    if (S32(v) < S32(c))
        n = full / S32(c - Read32(state + kLowest)) * offset;
    else
        n = full / S32(Read32(state + kHighest) - c) * offset;
    const double dz = ReadF32(state + kDeadZone);
    if (n > dz)
        n = (n - dz) / (full - dz);
    else if (n < -dz)
        n = (n + dz) / (full - dz);
    else
        n = ReadF32(kAxisZero);
    FpuPush(ctx, n * ReadF32(kAxisToInteger));
    Call(ctx, 0x16dc9a, crt_ftol);
    return Ret(ctx, 4);
}

// this-call (raw value, key, scale f32, AxisState), ret 16: one axis event.
GUEST_FUNCTION(0x16dfd0, viewport_input_axis) {
    const uint32_t viewport = ctx->ecx, raw = Arg(ctx, 0), key = Arg(ctx, 1), scale = Arg(ctx, 2),
                   state = Arg(ctx, 3);
    HostGuardEnter(ctx, kAxisName);
    CallThiscall(ctx, 0x16dff4, axis_apply_dead_zone, state, raw);
    const double value = static_cast<double>(S32(ctx->eax)) * std::bit_cast<float>(scale) * ReadF32(kAxisEventScale);
    CallThiscall(ctx, 0x16e013, viewport_input_event, viewport, key, kAxis, F32Word(value));
    HostGuardLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0x16e039, viewport_input_axis_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16e04d, viewport_input_axis_unwind_funclet, 0x25f348);

// this-call = viewport (client, port), ret 8. Frame after the prologue: ebp, ebx, esi, edi
// pushed, then [esp] the previous state buffer and [esp+4] the current one; esi = viewport,
// ebp = client, edi = the port record, ebx = the analog table entry. The secondary entry
// 0x16e2db steps ebx to the next analog entry and goes on from the loop's test.
namespace guest {
static void pad_state_to_input_events_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kOld = 0, kNew = 4, kPortArg = 0x20;
    uint32_t m = 0;
    if (entry == 1) goto next_analog;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;
    ctx->esi = ctx->ecx;
    ctx->ebp = Stack(ctx, 0x1C);
    ctx->edi = ctx->ebp + kPorts + kPortBytes * Stack(ctx, kPortArg);
    if (Read32(ctx->edi + kHandle) == 0) goto done;
    {
        const uint32_t next = ctx->edi + (Read8(ctx->edi + kSelector) != 0 ? kStateB : kStateA);
        CallStdcall(ctx, 0x16e0b5, XInputGetState, Read32(ctx->edi + kHandle), next);
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x16e0d3, output_device_logf_event, Read32(kLogDevice), kEventLine, kReadFailedText,
                      ctx->eax);
            goto done;
        }
    }
    if (Read32(ctx->edi + kStateA + kPacket) == Read32(ctx->edi + kStateB + kPacket)) {
        SetStack(ctx, kNew, ctx->edi + (Read8(ctx->edi + kSelector) != 0 ? kStateA : kStateB));
        goto axes;
    }
    Write8(ctx->edi + kSelector, Read8(ctx->edi + kSelector) == 0 ? 1 : 0);
    SetStack(ctx, kNew, ctx->edi + (Read8(ctx->edi + kSelector) != 0 ? kStateA : kStateB));
    SetStack(ctx, kOld, ctx->edi + (Read8(ctx->edi + kSelector) != 0 ? kStateB : kStateA));
    {
        const uint32_t now = Stack(ctx, kNew), port = Stack(ctx, kPortArg);
        const uint32_t movie = Read32(ctx->ebp + kMovie);
        const uint32_t buttons = Read16(now + kButtons);
        const bool no_port = S32(Read32(ctx->ebp + kActivePort)) == -1;
        if (movie != 0 && (Read8(now + kAnalog) > kAnalogPressed || (!no_port && (buttons & kStartButton) != 0))) {
            CallThiscall(ctx, 0x16e131, client_movie_stop, ctx->ebp);
            goto done;
        }
        if (no_port) {
            if ((buttons & kStartButton) != 0) {
                CallCdecl(ctx, 0x16e15a, output_device_logf_event, Read32(kLogDevice), kEventLine, kPortChosenText,
                          port);
                Write32(ctx->ebp + kActivePort, port);
                Write32(ctx->ebp + kNoUsable, 0);
                CallThiscall(ctx, 0x16e187, viewport_input_event, ctx->esi, kKeyPortChosen, kPress,
                             F32Word(static_cast<double>(S32(port))));
                goto done;
            }
            if (movie == 0) goto done;
            bool pressed = buttons != 0;
            for (uint32_t e = kAnalogTable, i = 0; !pressed && Read8(e + 4) != 0; e += 8, ++i) {
                if (Read8(now + kAnalog + i) > kAnalogPressed) pressed = true;
                YieldCheck(ctx);
            }
            if (pressed) CallThiscall(ctx, 0x16e1d6, client_movie_stop, ctx->ebp);
            goto done;
        }
        if (Read32(ctx->ebp + kActivePort) != port) goto done;
        const uint32_t before = Read16(Stack(ctx, kOld) + kButtons);
        for (uint32_t e = kDigitalTable; Read8(e + 4) != 0; e += 8) {
            const uint32_t mask = Read32(e);
            if ((buttons & mask) != 0 && (before & mask) == 0)
                CallThiscall(ctx, 0x16e224, viewport_input_event, ctx->esi, uint32_t{Read8(e + 4)}, kPress, 0u);
            else if ((before & mask) != 0 && (buttons & mask) == 0)
                CallThiscall(ctx, 0x16e23f, viewport_input_event, ctx->esi, uint32_t{Read8(e + 4)}, kRelease, 0u);
            YieldCheck(ctx);
        }
    }
    ctx->ebx = kAnalogTable;
    if (Read8(ctx->ebx + 4) == 0) goto axes;
analog_entry:
    {
        const uint32_t index = Read32(ctx->ebx), key = Read8(ctx->ebx + 4), threshold = Read8(ctx->ebx + 5);
        const uint32_t o = Read8(Stack(ctx, kOld) + kAnalog + index), v = Read8(Stack(ctx, kNew) + kAnalog + index);
        if (o <= threshold && v > threshold)
            CallThiscall(ctx, 0x16e29c, viewport_input_event, ctx->esi, key, kPress, F32Word(static_cast<double>(v)));
        else if (o > threshold && v <= threshold)
            CallThiscall(ctx, 0x16e2b4, viewport_input_event, ctx->esi, key, kRelease, 0u);
        else if (o > threshold && v > threshold && v != o)
            CallThiscall(ctx, 0x16e2d6, viewport_input_event, ctx->esi, key, kChange, F32Word(static_cast<double>(v)));
    }
next_analog:  // 0x16e2db
    ctx->ebx += 8;
    if (Read8(ctx->ebx + 4) != 0) {
        YieldCheck(ctx);
        goto analog_entry;
    }
axes:
    {
        const uint32_t now = Stack(ctx, kNew);
        m = Read32(ctx->ebp + kLeftScale);
        CallThiscall(ctx, 0x16e30c, viewport_input_axis, ctx->esi, Sx16(Read16(now + kLeftX)), kKeyLeftX, m,
                     ctx->edi + kAxisLeftX);
        // The factor's selector is read after the left X event, which the engine may act on.
        const double factor = ReadF64(Read32(ctx->ebp + kLeftYSelector) != 0 ? kLeftYFactorOn : kLeftYFactorOff);
        m = F32Word(static_cast<double>(ReadF32(ctx->ebp + kLeftScale)) * factor);
        CallThiscall(ctx, 0x16e33e, viewport_input_axis, ctx->esi, Sx16(Read16(now + kLeftY)), kKeyLeftY, m,
                     ctx->edi + kAxisLeftY);
        CallThiscall(ctx, 0x16e35a, viewport_input_axis, ctx->esi, Sx16(Read16(now + kRightX)), kKeyRightX,
                     Read32(ctx->ebp + kRightScale), ctx->edi + kAxisRightX);
        CallThiscall(ctx, 0x16e376, viewport_input_axis, ctx->esi, Sx16(Read16(now + kRightY)), kKeyRightY,
                     Read32(ctx->ebp + kRightScale), ctx->edi + kAxisRightY);
    }
done:
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x16e070, pad_state_to_input_events) { pad_state_to_input_events_body(ctx, 0); }
GUEST_ENTRY(0x16e2db, pad_state_to_input_events_16e2db) { pad_state_to_input_events_body(ctx, 1); }

// this-call = viewport (one word, not read), ret 4: the events of the client's port, or of
// every port while the client has none.
GUEST_REPLACED(0x16ed00, viewport_input_tick) {
    const uint32_t viewport = ctx->ecx;
    const uint32_t client = Read32(viewport + kClient);
    const uint32_t port = Read32(client + kActivePort);
    HostGuardEnter(ctx, kTickName);
    if (S32(port) == -1) {
        for (uint32_t p = 0; p < 4; ++p) {
            CallThiscall(ctx, 0x16ed3b, pad_state_to_input_events, viewport, client, p);
            if (p < 3) YieldCheck(ctx);
        }
    } else {
        CallThiscall(ctx, 0x16ed55, pad_state_to_input_events, viewport, client, port);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16ed6d, viewport_input_tick_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16ed81, viewport_input_tick_unwind_funclet, 0x25f7a8);

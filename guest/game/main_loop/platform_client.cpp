// The platform client's own file: its class (registration, constructor, casts), its frame work (the viewports or the client's movie, the
// device service, the viewport share of the frame and the rumble) and the rumble request
// that game code makes.
// The guarded routines' frame handlers have no address here, so their guards are host
// guards that add the routine's name when an exception passes, as their funclets (kept
// here for a frame handler that finds them) do.
#include <bit>

#include "guest/engine/platform/seconds_clock.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x17bc00, movie_step);
GUEST_EXTERN(0x17bc60, movie_start);
GUEST_EXTERN(0x16be10, client_movie_stop);
GUEST_EXTERN(0x16bef0, pad_poll_devices);
GUEST_EXTERN(0x16cbd0, pad_set_rumble);
GUEST_EXTERN(0x16c740, client_cast_viewport);
GUEST_EXTERN(0x87db0, object208_a_construct);
GUEST_EXTERN(0x17bd10, font_construct);

namespace guest {
namespace {
constexpr uint32_t kPreviousStatTime = 0x477770, kViewportShare = 0x47774c, kShareScale = 0x24ecf8;
constexpr uint32_t kZero = 0x22a038, kHighestMotor = 0x2311c0, kLowestFrequency = 0x240334;
constexpr uint32_t kClientFile = 0x25f22c, kCounterExpression = 0x25f214;
constexpr uint32_t kPadTickName = 0x25f1f0, kRumbleRequestName = 0x25f25c;
// Client fields.
constexpr uint32_t kViewports = 44, kViewportCount = 48, kActivePort = 232, kPorts = 236, kPortBytes = 268,
                   kRumbleEnabled = 1328, kMovie = 1340, kMovieStartPending = 1344, kMovieInGame = 1348,
                   kInputSuppressed = 1600;
constexpr uint32_t kViewportFrameSlot = 36, kViewportDeviceCounter = 296, kMoviePlaying = 5;
// Rumble channel fields.
constexpr uint32_t kLeftChannel = 52, kRightChannel = 92;
constexpr uint32_t kTime = 8, kWaveform = 12, kSustain = 16, kLowest = 20, kHighest = 24, kFrequency = 28,
                   kAttack = 32, kRelease = 36;

// v, raised to `floor` when below it.
uint32_t AtLeast(uint32_t v, float floor) { return std::bit_cast<float>(v) < floor ? F32Word(floor) : v; }
}  // namespace
}  // namespace guest

// this-call (viewport time f64), ret 8: the viewport share of the last frame at 0x47774c.
GUEST_FUNCTION(0x16db70, client_frame_stat) {
    const double viewport_time = ReadF64(ctx->esp + 4);
    Call(ctx, 0x16db75, time_seconds);
    const double now = FpuPop(ctx);
    const double d = now - ReadF64(kPreviousStatTime);
    WriteF64(kPreviousStatTime, now);
    const double s = ReadF32(seconds_clock::kSecondsPerCycle);
    Write32(kViewportShare, CallFtol(ctx, 0x16dba1, crt_ftol, ((s / d) * ReadF64(kShareScale) / s) * viewport_time));
    return Ret(ctx, 8);
}

// this-call (frame time f32), ret 4: one client frame.
GUEST_FUNCTION(0x16d610, client_pad_tick) {
    const uint32_t client = ctx->ecx, frame_time = Arg(ctx, 0);
    HostGuardEnter(ctx, kPadTickName);
    double viewport_time = 0.0;
    const uint32_t movie = Read32(client + kMovie);
    if (movie == 0 || Read32(client + kMovieInGame) != 0) {
        if (Read32(client + kInputSuppressed) == 0) {
            for (uint32_t i = 0; S32(i) < S32(Read32(client + kViewportCount)); ++i) {
                CallStdcall(ctx, 0x16d671, client_cast_viewport, Read32(Read32(client + kViewports) + 4 * i));
                const uint32_t viewport = ctx->eax;
                if (Read32(viewport + kViewportDeviceCounter) != 0)
                    CallCdecl(ctx, 0x16d696, guest_assert_fail, kCounterExpression, kClientFile, 374u);
                viewport_time -= seconds_clock::NowSeconds(ctx, 0x16d6b4, tick_seconds);
                CallThiscall(ctx, 0x16d701, VirtualTarget(viewport, kViewportFrameSlot), viewport, 0u);
                viewport_time += seconds_clock::NowSeconds(ctx, 0x16d713, tick_seconds);
                YieldCheck(ctx);
            }
        }
    } else {
        if (Read32(client + kMovieStartPending) == 0) {
            CallThiscall(ctx, 0x16d77c, movie_step, movie, 1u);
        } else {
            CallThiscall(ctx, 0x16d78b, movie_start, movie, 0u, 1u);
            Write32(client + kMovieStartPending, 0);
        }
        if (Read8(Read32(client + kMovie) + kMoviePlaying) == 0) CallThiscall(ctx, 0x16d7a4, client_movie_stop, client);
    }
    Write32(client + kInputSuppressed, 0);
    CallThiscall(ctx, 0x16d7b3, pad_poll_devices, client);
    uint64_t t;
    std::memcpy(&t, &viewport_time, 8);
    CallThiscall(ctx, 0x16d7c4, client_frame_stat, client, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
    CallThiscall(ctx, 0x16d7cb, noop_function, client);
    if (Read32(client + kRumbleEnabled) != 0) CallThiscall(ctx, 0x16d7dc, pad_set_rumble, client, frame_time);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16d7f0, client_pad_tick_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16d804, client_pad_tick_unwind_funclet, 0x25f1f0);

// this-call (waveform, sustain, motor selector, lowest, highest, frequency, attack, release,
// port), ret 36: stores the effect, clamped, into one or both channels of the port and
// drives the motors at once. Selector 1 is the left motor, 0 both, anything else the right.
GUEST_FUNCTION(0x16d820, client_rumble_request) {
    const uint32_t client = ctx->ecx;
    const uint32_t type = Arg(ctx, 0), sustain = Arg(ctx, 1), selector = Arg(ctx, 2), low = Arg(ctx, 3),
                   high = Arg(ctx, 4), frequency = Arg(ctx, 5), attack = Arg(ctx, 6), release = Arg(ctx, 7);
    uint32_t port = Arg(ctx, 8);
    HostGuardEnter(ctx, kRumbleRequestName);
    if (Read32(client + kRumbleEnabled) == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 36);
    }
    if (S32(port) == -1) port = Read32(client + kActivePort);
    if (S32(port) < 0 || S32(port) >= 4) {
        HostGuardLeave(ctx);
        return Ret(ctx, 36);
    }
    const uint32_t record = client + kPorts + kPortBytes * port;
    const float zero = ReadF32(kZero);
    auto fill_times = [&](uint32_t channel) {
        Write32(channel + kWaveform, type);
        Write32(channel + kSustain, AtLeast(sustain, zero));
    };
    auto fill_rest = [&](uint32_t channel) {
        Write32(channel + kFrequency, AtLeast(frequency, ReadF32(kLowestFrequency)));
        Write32(channel + kAttack, AtLeast(attack, zero));
        Write32(channel + kRelease, AtLeast(release, zero));
        WriteF32(channel + kTime, 0.0f);
    };
    const uint32_t selected = record + (selector == 1 ? kLeftChannel : kRightChannel);
    fill_times(selected);
    const double top = ReadF32(kHighestMotor);
    const uint32_t bounds[2] = {low, high}, fields[2] = {kLowest, kHighest};
    for (int i = 0; i < 2; ++i) {
        double v = S32(bounds[i]);
        if (v < zero) v = zero;
        if (v > top) v = top;
        Write32(selected + fields[i], CallFtol(ctx, i == 0 ? 0x16d8e5 : 0x16d92a, crt_ftol, v));
    }
    fill_rest(selected);
    if (selector == 0) {
        const uint32_t left = record + kLeftChannel;
        fill_times(left);
        for (int i = 0; i < 2; ++i) {
            CallCdecl(ctx, i == 0 ? 0x16d9a7 : 0x16d9d6, float_clamp, F32Word(static_cast<double>(S32(bounds[i]))), F32Word(0.0),
                      0x477fff00u);
            Write32(left + fields[i], CallFtol(ctx, i == 0 ? 0x16d9ae : 0x16d9dd, crt_ftol, FpuPop(ctx)));
        }
        fill_rest(left);
    }
    CallThiscall(ctx, 0x16da4d, pad_set_rumble, client, F32Word(0.0));
    HostGuardLeave(ctx);
    return Ret(ctx, 36);
}
GUEST_RETHROW_FUNCLET(0x16da6b, client_rumble_request_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16da7f, client_rumble_request_unwind_funclet, 0x25f25c);

// ---------------------------------------------------------------------------
// The class. Its registration's frame handler is not known here (row frame handler 0).
namespace guest {
namespace {
constexpr ClassRef kClientClass{0x477724, 0x16dab0, 0x16b440, 0, 0x25e608};
constexpr ClassRef kClientBaseClass{0x4483b0, 0x87b10, 0x86c50, 0, 0x230498};
constexpr ClassRef kEngine220Class{0x448b34, 0x9b7c0, 0x94980, 0, 0x230498};
constexpr ClassRow kClientRow{kClientClass, kClientBaseClass, kRootClass, 1604, 12, 0x25f28e, 0x16daa0, 0x16b550,
                              0, kClientFile, 17};
constexpr uint32_t kClientVtable = 0x25eec8, kClientInterfaceVtable = 0x25eeb4, kBaseInterfaceVtable = 0x25e618;
constexpr uint32_t kInterface = 208, kLeftDeadZone = 212, kRightDeadZone = 216;
constexpr uint32_t kAxisRightX = 204, kAxisRightY = 220, kAxisLeftX = 236, kAxisLeftY = 252;
constexpr uint32_t kAxes[4] = {kAxisRightX, kAxisRightY, kAxisLeftX, kAxisLeftY};
constexpr uint32_t kFonts[3] = {1352, 1432, 1512};
constexpr uint32_t kClearedWords[6] = {1332, 1336, 1340, 1344, 1592, 1600};
}  // namespace
}  // namespace guest

// cdecl (package-name text): the client's class record.
GUEST_FUNCTION(0x16dab0, client_class_register) { ClassRegisterInline(ctx, kClientRow); }

// this-call = AxisState (dead zone f32), ret 4: eax = this, normalised against at least
// -28000..28000 until the stick travels further.
GUEST_FUNCTION(0x16dbb0, axis_state_construct) {
    const uint32_t state = ctx->ecx;
    Write32(state + 0, Arg(ctx, 0));
    Write32(state + 4, 0);
    Write32(state + 8, static_cast<uint32_t>(-28000));
    Write32(state + 12, 28000);
    ctx->eax = state;
    return Ret(ctx, 4);
}

// cdecl (memory, may be 0): the class's internal constructor. The game runs it under an
// exception frame whose states count the font records made; font_construct only sets
// fields, so nothing can throw between them and the frame is left out here. Its entry is
// 16 bytes long: the calls return inside it, in the order they are made.
GUEST_FUNCTION(0x16daa0, client_construct) {
    const uint32_t client = Arg(ctx, 0);
    if (client == 0) return Ret(ctx);
    CallThiscall(ctx, 0x16daa9, object208_a_construct, client);
    Write32(client + kInterface, kBaseInterfaceVtable);
    Write32(client + 0, kClientVtable);
    Write32(client + kInterface, kClientInterfaceVtable);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = client + kPorts + kPortBytes * port;
        for (uint32_t axis : kAxes) CallThiscall(ctx, 0x16daab, axis_state_construct, record + axis, 0u);
        YieldCheck(ctx);
    }
    const uint32_t font_returns[3] = {0x16daac, 0x16daad, 0x16daae};
    for (int i = 0; i < 3; ++i) CallThiscall(ctx, font_returns[i], font_construct, client + kFonts[i]);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = client + kPorts + kPortBytes * port;
        Write32(record + 0, 0);
        Write8(record + 48, 0);
        Write8(record + 50, 0);
        Write32(record + kAxisRightX, Read32(client + kRightDeadZone));
        Write32(record + kAxisRightY, Read32(client + kRightDeadZone));
        Write32(record + kAxisLeftX, Read32(client + kLeftDeadZone));
        Write32(record + kAxisLeftY, Read32(client + kLeftDeadZone));
        for (uint32_t i = 0; i < 80; i += 4) Write32(record + 52 + i, 0);
        for (uint32_t i = 0; i < 70; i += 2) Write16(record + 132 + i, 0);
        YieldCheck(ctx);
    }
    for (uint32_t field : kClearedWords) Write32(client + field, 0);
    ctx->eax = client;
    return Ret(ctx);
}

// cdecl (object): the object when its class derives from the client class, else 0.
GUEST_FUNCTION(0x16e540, cast_to_client_class) { ClassCast(ctx, kClientClass, 0x16e566, 0x16e575); }
// cdecl (object): the object when its class derives from the 220-byte engine class, else 0.
GUEST_FUNCTION(0x16e5a0, cast_to_object220) { ClassCast(ctx, kEngine220Class, 0x16e5c6, 0x16e5d5); }

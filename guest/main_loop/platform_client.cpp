// The platform client's own file: its frame work (the viewports or the client's movie, the
// device service, the viewport share of the frame and the rumble) and the rumble request
// that game code makes.
// The guarded routines' frame handlers are not known here: they run without their guard
// frame, and their guard funclets are here for the frame handler that finds them.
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

namespace guest {
namespace {
constexpr uint32_t kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428;
constexpr uint32_t kPreviousStatTime = 0x477770, kViewportShare = 0x47774c, kShareScale = 0x24ecf8;
constexpr uint32_t kZero = 0x22a038, kHighestMotor = 0x2311c0, kLowestFrequency = 0x240334;
constexpr uint32_t kClientFile = 0x25f22c, kCounterExpression = 0x25f214;
// Client fields.
constexpr uint32_t kViewports = 44, kViewportCount = 48, kActivePort = 232, kPorts = 236, kPortBytes = 268,
                   kRumbleEnabled = 1328, kMovie = 1340, kMovieStartPending = 1344, kMovieInGame = 1348,
                   kInputSuppressed = 1600;
constexpr uint32_t kViewportFrameSlot = 36, kViewportDeviceCounter = 296, kMoviePlaying = 5;
// Rumble channel fields.
constexpr uint32_t kLeftChannel = 52, kRightChannel = 92;
constexpr uint32_t kTime = 8, kWaveform = 12, kSustain = 16, kLowest = 20, kHighest = 24, kFrequency = 28,
                   kAttack = 32, kRelease = 36;

uint32_t F32Bits(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
float BitsF32(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The seconds clock, as time_seconds computes it, written out in place.
double NowSeconds(GuestContext* ctx, uint32_t ret) {
    if (Read32(kTimingFlag) == 0) {
        Call(ctx, ret, tick_seconds);
        return FpuPop(ctx);
    }
    return static_cast<double>(ReadGuestTimestamp(ctx)) * ReadF32(kSecondsPerCycle);
}

uint32_t Truncate(GuestContext* ctx, uint32_t ret, double v) {
    FpuPush(ctx, v);
    Call(ctx, ret, crt_ftol);
    return ctx->eax;
}
// v, raised to `floor` when below it.
uint32_t AtLeast(uint32_t v, float floor) { return BitsF32(v) < floor ? F32Bits(floor) : v; }
}  // namespace
}  // namespace guest

// this-call (viewport time f64), ret 8: the viewport share of the last frame at 0x47774c.
GUEST_FUNCTION(0x16db70, client_frame_stat) {
    const double viewport_time = ReadF64(ctx->esp + 4);
    Call(ctx, 0x16db75, time_seconds);
    const double now = FpuPop(ctx);
    const double d = now - ReadF64(kPreviousStatTime);
    WriteF64(kPreviousStatTime, now);
    const double s = ReadF32(kSecondsPerCycle);
    Write32(kViewportShare, Truncate(ctx, 0x16dba1, ((s / d) * ReadF64(kShareScale) / s) * viewport_time));
    return Ret(ctx, 8);
}

// this-call (frame time f32), ret 4: one client frame.
GUEST_FUNCTION(0x16d610, client_pad_tick) {
    const uint32_t client = ctx->ecx, frame_time = Arg(ctx, 0);
    double viewport_time = 0.0;
    const uint32_t movie = Read32(client + kMovie);
    if (movie == 0 || Read32(client + kMovieInGame) != 0) {
        if (Read32(client + kInputSuppressed) == 0) {
            for (uint32_t i = 0; S32(i) < S32(Read32(client + kViewportCount)); ++i) {
                CallStdcall(ctx, 0x16d671, client_cast_viewport, Read32(Read32(client + kViewports) + 4 * i));
                const uint32_t viewport = ctx->eax;
                if (Read32(viewport + kViewportDeviceCounter) != 0)
                    CallCdecl(ctx, 0x16d696, guest_assert_fail, kCounterExpression, kClientFile, 374u);
                viewport_time -= NowSeconds(ctx, 0x16d6b4);
                CallThiscall(ctx, 0x16d701, VirtualTarget(viewport, kViewportFrameSlot), viewport, 0u);
                viewport_time += NowSeconds(ctx, 0x16d713);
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
    if (Read32(client + kRumbleEnabled) == 0) return Ret(ctx, 36);
    if (S32(port) == -1) port = Read32(client + kActivePort);
    if (S32(port) < 0 || S32(port) >= 4) return Ret(ctx, 36);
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
        Write32(selected + fields[i], Truncate(ctx, i == 0 ? 0x16d8e5 : 0x16d92a, v));
    }
    fill_rest(selected);
    if (selector == 0) {
        const uint32_t left = record + kLeftChannel;
        fill_times(left);
        for (int i = 0; i < 2; ++i) {
            CallCdecl(ctx, i == 0 ? 0x16d9a7 : 0x16d9d6, float_clamp, F32Bits(S32(bounds[i])), F32Bits(0.0),
                      0x477fff00u);
            Write32(left + fields[i], Truncate(ctx, i == 0 ? 0x16d9ae : 0x16d9dd, FpuPop(ctx)));
        }
        fill_rest(left);
    }
    CallThiscall(ctx, 0x16da4d, pad_set_rumble, client, F32Bits(0.0));
    return Ret(ctx, 36);
}
GUEST_RETHROW_FUNCLET(0x16da6b, client_rumble_request_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16da7f, client_rumble_request_unwind_funclet, 0x25f25c);

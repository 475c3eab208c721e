// The engine's frame loop: elapsed time, the engine tick, frames per second, the frame-rate
// cap, the lowest free memory, and the start-up mode's first-frame work.
#include <cstring>

#include "guest/engine/platform/seconds_clock.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x16e540, cast_to_client_class);
GUEST_EXTERN(0x16e5a0, cast_to_object220);
GUEST_EXTERN(0x16bb00, pad_close_ports);
GUEST_EXTERN(0x16c1e0, pad_open_ports);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x1724a0, script_event_841_send);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d324, sys_sleep_ex);
GUEST_EXTERN(0x16fc60, loading_screen_finish);
GUEST_EXTERN(0x171620, screen_thread_wait_finished);

namespace guest {
namespace {
constexpr uint32_t kRunning = 0x2c5144, kExitRequest = 0x2c514c, kStartupMode = 0x477d80, kLowestFreeKb = 0x29b600;
constexpr uint32_t kLoadingScreen = 0x477d90, kMovieActive = 0x479044;
constexpr uint32_t kLogHook = 0x2c2f08, kSecondTickable = 0x2c2f14, kLogDevice = 0x296190;
constexpr uint32_t kRateWindow = 0x22f438, kLowestCapRate = 0x2311d0, kSleepFloor = 0x22a038;
constexpr uint32_t kAssertExpression = 0x247700, kAssertFile = 0x2614b8;
constexpr uint32_t kStartLine = 0x261494, kLoadedLine = 0x261464;
constexpr uint32_t kFrameHandler = 0x1a5af0;
constexpr uint32_t kScriptEvent = 841, kSyntheticKey = 254;
// Engine fields and virtual slots.
constexpr uint32_t kEngineInterface = 40, kEngineClient = 64, kFramesPerSecond = 100;
constexpr uint32_t kTickSlot = 88 / 4, kInputSlot = 124 / 4, kMaxRateSlot = 152 / 4;
// Client fields; the first viewport's script-event object; the log hook's fields.
constexpr uint32_t kViewports = 44, kNoController = 204, kActivePort = 232, kViewportEventObject = 52;
constexpr uint32_t kHookEngine = 20, kHookEventObject = 24;
constexpr uint32_t kEngine220Flag = 216;
// Frame: the memory-status record and the one-word script-event parameter block.
constexpr uint32_t kLocals = 0x40, kStatusRecord = 0x40, kEventParameter = 0x1c;

uint32_t FirstViewport(uint32_t client) { return Read32(Read32(client + kViewports)); }

// The object's script event 841 with a one-word parameter block in the frame.
void SendScriptEvent(GuestContext* ctx, uint32_t object, uint32_t parameter, uint32_t find_ret, uint32_t call_ret) {
    CallThiscall(ctx, find_ret, object_find_function_checked, object, kScriptEvent, 0u);
    Write32(ctx->ebp - kEventParameter, parameter);
    CallThiscall(ctx, call_ret, VirtualTarget(object, 4), object, ctx->eax, ctx->ebp - kEventParameter, 0u);
}
}  // namespace
}  // namespace guest

// (engine in edi): runs the frames until the running flag is cleared or the exit
// request is set. Guarded regions: the routine (state 0), the timing and tick (state 1),
// the cap, memory, first-frame work and input (state 3).
GUEST_FUNCTION(0x174590, engine_main_loop) {
    GuardFrameEnter(ctx, kFrameHandler, kLocals);
    const uint32_t engine = ctx->edi;
    SetTryState(ctx, 0);
    if (engine == 0) {
        CallCdecl(ctx, 0x1745c3, guest_assert_fail, kAssertExpression, kAssertFile, 330u);
        // tree-check assert-then-stop: the null-engine assertion does not return
        Unreachable(ctx, 0x1745c3);
    }
    const uint32_t hook = Read32(kLogHook);
    if (hook != 0) {
        CallCdecl(ctx, 0x1745dd, output_device_logf, Read32(kLogDevice), kStartLine);
        Write32(hook + kHookEngine, engine + kEngineInterface);
        Write32(hook + kHookEventObject, Read32(FirstViewport(Read32(engine + kEngineClient)) + kViewportEventObject));
    }
    CallCdecl(ctx, 0x174609, cast_to_client_class, Read32(engine + kEngineClient));
    ctx->esi = ctx->eax;
    const uint32_t client = ctx->esi;
    if (Read32(kStartupMode) == 0)
        CallThiscall(ctx, 0x174620, pad_close_ports, client);
    else
        CallThiscall(ctx, 0x174629, pad_open_ports, client);
    const uint32_t mode = Read32(kStartupMode);
    const uint32_t event_object = Read32(FirstViewport(client) + kViewportEventObject);
    if (mode == 0) {
        SendScriptEvent(ctx, event_object, 0, 0x174650, 0x174663);
    } else if (mode == 4) {
        SendScriptEvent(ctx, event_object, 1, 0x174681, 0x174694);
    } else if (mode <= 3) {
        CallCdecl(ctx, 0x1746a2, cast_to_object220, engine);
        if (ctx->eax != 0 && Read32(ctx->eax + kEngine220Flag) != 0)
            CallThiscall(ctx, 0x1746bf, script_event_841_send, event_object, 0u);
    }
    Write32(kRunning, 1);
    Call(ctx, 0x1746cf, time_seconds);
    double old_time = FpuPop(ctx), last_rate_time = old_time;
    uint32_t frame_count = 0;
    bool first = true;
    const uint32_t status = ctx->ebp - kStatusRecord;

    while (Read32(kRunning) != 0 && Read32(kExitRequest) == 0) {
        SetTryState(ctx, 1);
        const double new_time = seconds_clock::NowSeconds(ctx, 0x174735, tick_seconds);
        const float delta = static_cast<float>(new_time - old_time);
        CallThiscall(ctx, 0x174753, VirtualTarget(engine, kTickSlot), engine, F32Word(delta));
        const uint32_t second = Read32(kSecondTickable);
        if (second != 0) CallThiscall(ctx, 0x17476a, VirtualTarget(second, kTickSlot), second, F32Word(delta));
        old_time = new_time;
        frame_count += 1;
        if (new_time > last_rate_time + ReadF64(kRateWindow)) {
            const double rate = static_cast<double>(S32(frame_count)) / (new_time - last_rate_time);
            WriteF32(engine + kFramesPerSecond, static_cast<float>(rate));
            last_rate_time = new_time;
            frame_count = 0;
        }

        SetTryState(ctx, 3);
        CallThiscall(ctx, 0x1747b6, VirtualTarget(engine, kMaxRateSlot), engine);
        // tree-check f32-rounding-unstored: MaxRate, an f32 local of the loop
        const float max_rate = static_cast<float>(FpuPop(ctx));
        if (static_cast<double>(max_rate) > ReadF64(kLowestCapRate)) {
            Call(ctx, 0x1747d4, time_seconds);
            const double now = FpuPop(ctx);
            const double sleep = ReadF64(kRateWindow) / max_rate - (now - new_time);
            const float sleep_time = sleep > ReadF32(kSleepFloor) ? static_cast<float>(sleep) : 0.0f;
            CallCdecl(ctx, 0x174800, sleep_seconds, F32Word(sleep_time));
        }
        Write32(status, 32);
        CallStdcall(ctx, 0x174815, sys_memory_status, status);
        const uint32_t free_kb = Read32(status + 12) >> 10;
        if (S32(Read32(kLowestFreeKb)) > S32(free_kb)) Write32(kLowestFreeKb, free_kb);
        if (Read32(kStartupMode) == 0 && first) {
            while (Read8(kMovieActive) != 0) {
                CallStdcall(ctx, 0x174845, sys_sleep_ms, 30u);
                YieldCheck(ctx);
            }
            CallThiscall(ctx, 0x174854, loading_screen_finish, kLoadingScreen);
            CallThiscall(ctx, 0x17485e, screen_thread_wait_finished, kLoadingScreen);
            CallCdecl(ctx, 0x174870, output_device_logf, Read32(kLogDevice), kLoadedLine);
            CallThiscall(ctx, 0x17487a, pad_close_ports, client);
        }
        CallStdcall(ctx, 0x174883, sys_sleep_ex, 0u, 1u);
        if (!first && Read32(kStartupMode) != 0 &&
            (Read32(client + kNoController) != 0 || Read32(client + kActivePort) == 0xFFFFFFFFu)) {
            const uint32_t port = Read32(client + kActivePort);
            const double value = UnsignedToDouble(port);
            CallThiscall(ctx, 0x1748e2, VirtualTarget(engine, kInputSlot), engine, FirstViewport(client),
                         kSyntheticKey, 1u, F32Word(static_cast<float>(value)));
        }
        first = false;
        SetTryState(ctx, 0);
        YieldCheck(ctx);
    }
    Write32(kRunning, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// The first two rethrows are 17 bytes long: each ends in a jump to a throw call elsewhere,
// which one is not given, so its throw's return address is chosen at its own end. The
// first region's name funclet is 7 bytes: the push of its name and a jump into the second
// region's name funclet, whose calls it runs.
GUEST_RETHROW_FUNCLET(0x17490a, engine_main_loop_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x17491b);
GUEST_FUNCTION(0x17491b, engine_main_loop_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x174933, 0x261444, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x174922, engine_main_loop_rethrow_funclet_174922, -0x18, -0x14, eax, ecx, 0x174933);
GUEST_UNWIND_FUNCLET(0x174933, engine_main_loop_unwind_funclet_174933, 0x26142c);
GUEST_RETHROW_FUNCLET(0x174955, engine_main_loop_rethrow_funclet_174955, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174969, engine_main_loop_unwind_funclet_174969, 0x261418);

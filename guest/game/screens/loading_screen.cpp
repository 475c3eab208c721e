// The loading screen and the screen threads: the screen-thread base class (a second guest
// thread drawing a frame every 10 ms plus drawing time until asked to stop), the loading
// screen built on it (modes, level name and message, attract and level movies, controller
// handling, the shared-device lock around every frame), and the loading-screen file's last
// two routines: the error device's fatal handler, which main's outermost guard calls, and
// the sender of script event 841.
#include <initializer_list>

#include "guest/game/screens/screen_values.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x37710, objects_shutdown_after_error);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);
GUEST_EXTERN(0x17f055, sys_call_kslot73);
GUEST_EXTERN(0x17ee6f, sys_set_thread_priority);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d4b3, kernel_data_read);
GUEST_EXTERN(0x17ede0, sys_length_wide_guarded);
GUEST_EXTERN(0x17ed3c, sys_copy_wide_guarded);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x11ef90, render_frame_begin);
GUEST_EXTERN(0x11f160, render_frame_end);
GUEST_EXTERN(0x11eb60, render_state_reset);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x16e540, cast_to_client_class);
GUEST_EXTERN(0x16baa0, client_text_records_init);
GUEST_EXTERN(0x16bef0, pad_poll_devices);
GUEST_EXTERN(0x16c1e0, pad_open_ports);
GUEST_EXTERN(0x16cbd0, pad_set_rumble);
GUEST_EXTERN(0x222dbf, XInputGetState);
GUEST_EXTERN(0x17b8e0, movie_player_construct);
GUEST_EXTERN(0x17b9a0, movie_close);
GUEST_EXTERN(0x17ba20, movie_open);
GUEST_EXTERN(0x17bc60, movie_start);
GUEST_EXTERN(0x17bc00, movie_step);
GUEST_EXTERN(0x17b330, movie_skip);
GUEST_EXTERN(0x16f450, loading_text_construct);
GUEST_EXTERN(0x16f480, loading_text_set_file);
GUEST_EXTERN(0x16f4a0, loading_text_load_common);
GUEST_EXTERN(0x16f6f0, loading_text_clear_list);
GUEST_EXTERN(0x16f810, loading_text_destruct);
GUEST_EXTERN(0x16f820, loading_text_load_level);
GUEST_EXTERN(0x171710, screen_load_texture);
GUEST_EXTERN(0x16fcf0, loading_screen_load_slides);
GUEST_EXTERN(0x16fdf0, loading_screen_draw_attract);
GUEST_EXTERN(0x16fe90, loading_screen_draw_title);
GUEST_EXTERN(0x170000, loading_screen_draw_continue);
GUEST_EXTERN(0x1700d0, loading_screen_draw_press_start);
GUEST_EXTERN(0x170c10, loading_screen_draw_message);
GUEST_EXTERN(0x170ee0, loading_screen_draw_briefing);
GUEST_EXTERN(0x1715e0, screen_thread_construct);
GUEST_EXTERN(0x171610, screen_thread_destruct);
GUEST_EXTERN(0x1716a0, screen_thread_init);
GUEST_EXTERN(0x1716d0, screen_thread_step);
GUEST_EXTERN(0x171a10, screen_thread_start);
GUEST_EXTERN(0x171640, screen_thread_main);
GUEST_EXTERN(0x170340, loading_screen_start_movie);
GUEST_EXTERN(0x170590, loading_screen_poll_pads);

namespace guest {
namespace {
constexpr uint32_t kErrorInProgress = 0x2c5138, kGuardedMain = 0x2c5140, kRunning = 0x2c5144;
constexpr uint32_t kHistory = 0x2c2f18;
constexpr uint32_t kLaunchTextFormat = 0x260638, kExecutablePathFormat = 0x260628;
constexpr uint32_t kSaveGameEvent = 792;
// Frame below the scope row: launch data, then the executable path.
constexpr uint32_t kLaunchBytes = 3072, kPathBytes = 128;
constexpr uint32_t kCatchFunclet = 0x172581, kCatchContinuation = 0x172570;
}  // namespace
}  // namespace guest

// this-call (): this = the error device. Stops the engine, shuts the object system down,
// ends the error history and relaunches with the error launch text. The catch block of
// its try (funclet 0x172581, continuation 0x172570) is the frame's scope row: the image's
// exception data for it is not known here.
GUEST_TRY_FUNCTION(0x1724d0, error_device_handle_error) {
    const uint32_t self = ctx->ecx;
    SehFrameEnterWithRow(ctx, kCatchFunclet, kCatchContinuation, kLaunchBytes + kPathBytes);
    const uint32_t launch = ctx->ebp - 0x24 - kLaunchBytes, path = launch - kPathBytes;
    if (Read32(self + 4) == 0) {
        SetTryState(ctx, 0);
        Write32(kGuardedMain, 0);
        Write32(kRunning, 0);
        Write32(kErrorInProgress, 1);
        Call(ctx, 0x172512, objects_shutdown_after_error);
        const uint32_t end = Read32(self + 12) == kSaveGameEvent ? Read32(self + 8) : 4095;
        Write16(kHistory + 2 * end, 0);
        CallCdecl(ctx, 0x172543, crt_sprintf, launch, kLaunchTextFormat);
        CallCdecl(ctx, 0x172553, crt_sprintf, path, kExecutablePathFormat);
        CallStdcall(ctx, 0x172565, sys_open_drive_path, path, launch);
        SetTryState(ctx, -1);
    }
    SehFrameLeave(ctx);
    return Ret(ctx);
}
// The catch continuation: the body's epilogue.
GUEST_ENTRY(0x172570, error_device_handle_error_172570) {
    SehFrameLeave(ctx);
    return Ret(ctx);
}
// The catch funclet: answers the continuation.
GUEST_ENTRY(0x172581, error_device_handle_error_172581) {
    ctx->eax = kCatchContinuation;
    return Ret(ctx);
}

// this-call (parameter), ret 4: the object's script event of name 841 with a one-word
// parameter block (the argument's own stack slot).
GUEST_FUNCTION(0x1724a0, script_event_841_send) {
    const uint32_t self = ctx->ecx, parameters = ctx->esp + 4;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CallThiscall(ctx, 0x1724b2, object_find_function_checked, self, 841u, 0u);
    CallThiscall(ctx, 0x1724c3, VirtualTarget(ctx->esi, 4), ctx->esi, ctx->eax, parameters, 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

namespace guest {
namespace {
using namespace screen;

// ScreenThread fields.
constexpr uint32_t kTicks = 4, kDeltaMs = 8, kElapsedMs = 12, kDevice = 16, kStop = 20, kFinished = 21,
                   kParameter = 24, kThreadId = 28, kThreadHandle = 32, kSleepMs = 36, kRenderDevice = 40;
// LoadingScreen fields.
constexpr uint32_t kBackground = 44, kIcon = 48, kAttractBackground = 52, kAttractPrompt = 56, kScreenRect = 60,
                   kSourceRect = 76, kPromptRect = 92, kIconRect = 108, kMode = 124, kLevelName = 128,
                   kTexts = 384, kPictureName = kTexts + 256, kClient = 4784, kMovieActive = 4788,
                   kInitialised = 4789, kPlayer = 4792, kMovieIndex = 4796, kHintTime = 4800, kPreviousHint = 4804,
                   kHintFading = 4808, kLoaded = 4809, kDismiss = 4810, kSinceLoaded = 4812, kMessageShown = 4824,
                   kMessage = 4828, kMessageLaidOut = 4832, kSlides = 4836, kSlideShown = 4880;
constexpr uint32_t kThreadVtable = 0x260044, kLoadingVtable = 0x25fd80;
// Client fields.
constexpr uint32_t kNoController = 204, kActivePort = 232, kPorts = 236, kPortBytes = 268, kRumble = 1328,
                   kSubtitlesShown = 1596, kInputSuppressed = 1600;
// Port record: handle, two controller states and the selector of the current one.
constexpr uint32_t kPortHandle = 0, kStateA = 4, kStateB = 26, kStateSelector = 48;
// Render device, engine.
constexpr uint32_t kScreenWidth = 380, kScreenHeight = 384, kDeviceWord = 36, kEngineClient = 64,
                   kEngineSharedDevice = 76;
constexpr uint32_t kLockSlot = 100;  // render_device_lock
constexpr uint32_t kLockRelease = 0, kLockTry = 1, kLockTake = 2, kOneFrameOwner = 6000;

// Image data.
constexpr uint32_t kRenderDeviceWord = 0x449a10, kLogDevice = 0x296190;
constexpr uint32_t kTextFileName = 0x29b550, kMoviePrefix = 0x29b554, kVideoEnding = 0x29b558,
                   kSubtitleEnding = 0x29b55c, kAttractMovies = 0x29b560, kDefaultPicture = 0x29b570;
constexpr uint32_t kPictureFormat = 0x25ff88, kIconName = 0x25ff70, kAttractBackgroundName = 0x25ff58,
                   kAttractPromptName = 0x25ff40, kMode4Picture = 0x25fce0, kPortChosenFormat = 0x25fee0;
constexpr uint32_t kOrdinaryLogEvent = 760;
constexpr uint32_t kNameBytes = 256, kPlayerBytes = 52;
constexpr uint32_t kStartButton = 0x10, kAPressed = 144;

// The shared render device's lock: (owner, request) -> non-zero when granted.
uint32_t DeviceLock(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t owner, uint32_t request) {
    const uint32_t device = Read32(Read32(self + kParameter) + kEngineSharedDevice);
    CallThiscall(ctx, ret, VirtualTarget(device, kLockSlot), device, owner, request);
    return ctx->eax;
}
uint32_t Ticks(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, kernel_data_read);
    return ctx->eax;
}
void WriteRect(uint32_t at, float x0, float y0, float x1, float y1) {
    WriteF32(at, x0);
    WriteF32(at + 4, y0);
    WriteF32(at + 8, x1);
    WriteF32(at + 12, y1);
}
// Appends an 8-bit text to a name being built, keeping it within its 256-byte buffer.
uint32_t AppendName(uint32_t buffer, uint32_t length, uint32_t text) {
    for (uint32_t i = 0; text != 0 && Read8(text + i) != 0 && length < kNameBytes - 1; ++i)
        Write8(buffer + length++, Read8(text + i));
    Write8(buffer + length, 0);
    return length;
}
// A controller port is chosen and usable. Without a client (its cast failed) none is;
// the game would read the words at 204 and 232 of address 0.
bool PortChosen(uint32_t client) {
    return client != 0 && Read32(client + kNoController) == 0 && S32(Read32(client + kActivePort)) != -1;
}
void ClosePlayer(GuestContext* ctx, uint32_t ret_close, uint32_t ret_free, uint32_t self) {
    const uint32_t player = Read32(self + kPlayer);
    CallThiscall(ctx, ret_close, movie_close, player);
    AllocatorFree(ctx, ret_free, player);
}

// Entries of loading_screen_construct: 0 the routine; 1 (0x16fb08) after the text table's
// construction, with this in esi (the caller's esi saved above the return address). Only
// the place of that entry within the tail is known, so it writes every field of the tail.
void construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto fields;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x16fa9b, screen_thread_construct, ctx->esi);
    Write32(ctx->esi, kLoadingVtable);
    CallThiscall(ctx, 0x16faae, loading_text_construct, ctx->esi + kTexts);
fields:
    for (uint32_t o : {kBackground, kIcon, kAttractBackground, kAttractPrompt, kClient, kPlayer, kMovieIndex, kMessage,
                       kSlides, kSlides + 4, kSlides + 8, kSlideShown})
        Write32(ctx->esi + o, 0);
    for (uint32_t o : {kLevelName, kMovieActive, kInitialised, kLoaded, kDismiss, kMessageShown, kMessageLaidOut})
        Write8(ctx->esi + o, 0);
    Write32(ctx->esi + kSleepMs, 10);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// ---- ScreenThread ----

// this-call (): eax = this.
GUEST_FUNCTION(0x1715e0, screen_thread_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kThreadVtable);
    for (uint32_t o = kTicks; o <= kThreadHandle; o += 4) Write32(self + o, 0);
    Write32(self + kSleepMs, 10);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call ().
GUEST_FUNCTION(0x171610, screen_thread_destruct) {
    Write32(ctx->ecx, kThreadVtable);
    return Ret(ctx);
}

// this-call (): waits in 50 ms sleeps until the thread has finished.
GUEST_FUNCTION(0x171620, screen_thread_wait_finished) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    while (Read8(ctx->esi + kFinished) == 0) {
        CallStdcall(ctx, 0x171630, sys_sleep_ms, 50u);
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (the screen object), the thread's start routine -> 0: waits for the engine's
// render device, initialises, steps until the stop byte is set, shuts down.
GUEST_FUNCTION(0x171640, screen_thread_main) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        while (Read32(kRenderDeviceWord) == 0) {
            CallStdcall(ctx, 0x171659, sys_sleep_ms, 10u);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x17166a, VirtualTarget(ctx->esi, 3), ctx->esi, Read32(kRenderDeviceWord));
        while (Read8(ctx->esi + kStop) == 0) {
            CallThiscall(ctx, 0x171676, VirtualTarget(ctx->esi, 1), ctx->esi);
            CallStdcall(ctx, 0x171680, sys_sleep_ms, Read32(ctx->esi + kSleepMs));
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x17168e, VirtualTarget(ctx->esi, 2), ctx->esi);
        Write8(ctx->esi + kFinished, 1);
    }
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// Slot 3, this-call (render device object), ret 4 -> 1: the device and a fresh clock.
GUEST_FUNCTION(0x1716a0, screen_thread_init) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t render_device = Stack(ctx, 8);
    Write32(ctx->esi + kRenderDevice, render_device);
    Write32(ctx->esi + kDevice, Read32(render_device + kDeviceWord));
    Write32(ctx->esi + kTicks, Ticks(ctx, 0x1716b9));
    Write32(ctx->esi + kDeltaMs, 0);
    Write32(ctx->esi + kElapsedMs, 0);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// Slot 1, this-call () -> 1: the frame timer.
GUEST_FUNCTION(0x1716d0, screen_thread_step) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t now = Ticks(ctx, 0x1716d8);
    Write32(ctx->esi + kDeltaMs, now - Read32(ctx->esi + kTicks));
    Write32(ctx->esi + kTicks, Ticks(ctx, 0x1716e4));
    Write32(ctx->esi + kElapsedMs, Read32(ctx->esi + kElapsedMs) + Read32(ctx->esi + kDeltaMs));
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Slot 2, this-call () -> 1.
GUEST_FUNCTION(0x171700, screen_thread_shutdown) {
    ctx->eax = 1;
    return Ret(ctx);
}

// Slot 0, this-call (parameter, priority), ret 8 -> al = 1 started, 0 when the thread could
// not be made (the object is then finished at once).
GUEST_FUNCTION(0x171a10, screen_thread_start) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t priority = Stack(ctx, 12);
    Write32(ctx->esi + kParameter, Stack(ctx, 8));
    CallStdcall(ctx, 0x171a30, sys_call_kslot73, 0u, 0u, 0x171640u, ctx->esi, 0u, ctx->esi + kThreadId);
    Write32(ctx->esi + kThreadHandle, ctx->eax);
    if (ctx->eax == 0) {
        Write8(ctx->esi + kFinished, 1);
        ctx->eax = 0;
    } else {
        if (priority != 0) CallStdcall(ctx, 0x171a4e, sys_set_thread_priority, ctx->eax, priority);
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// ---- LoadingScreen ----

// this-call (): eax = this.
GUEST_FUNCTION(0x16fa90, loading_screen_construct) { construct_body(ctx, 0); }
GUEST_ENTRY(0x16fb08, loading_screen_construct_16fb08) { construct_body(ctx, 1); }

// this-call ().
GUEST_FUNCTION(0x16fb50, loading_screen_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kLoadingVtable);
    CallThiscall(ctx, 0x16fb62, loading_text_destruct, ctx->esi + kTexts);
    CallThiscall(ctx, 0x16fb6a, screen_thread_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (8-bit level name or 0), ret 4. Callers pass names shorter than 256 bytes.
GUEST_FUNCTION(0x16fbb0, loading_screen_set_name) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0);
    uint32_t i = 0;
    for (; name != 0 && Read8(name + i) != 0; ++i) Write8(self + kLevelName + i, Read8(name + i));
    Write8(self + kLevelName + i, 0);
    return Ret(ctx, 4);
}

// this-call (mode 0-4), ret 4.
GUEST_FUNCTION(0x16fbe0, loading_screen_set_mode) {
    Write32(ctx->ecx + kMode, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// this-call (16-bit text or 0), ret 4: a copy of the text becomes the message to show.
GUEST_FUNCTION(0x16fbf0, loading_screen_set_message) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 12);
    if (ctx->edi != 0) {
        if (Read32(ctx->esi + kMessage) != 0) AllocatorFree(ctx, 0x16fc13, Read32(ctx->esi + kMessage));
        CallStdcall(ctx, 0x16fc1c, sys_length_wide_guarded, ctx->edi);
        const uint32_t block = AllocatorAllocate(ctx, 0x16fc30, 2 * (ctx->eax + 1));
        Write32(ctx->esi + kMessage, block);
        if (block != 0) {
            CallStdcall(ctx, 0x16fc3e, sys_copy_wide_guarded, block, ctx->edi);
            WriteF32(ctx->esi + kIconRect, -1.0f);
            Write8(ctx->esi + kMessageShown, 1);
            Write8(ctx->esi + kMovieActive, 0);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (): loading is done. Mode 0 stops; mode 4 stops once a controller is chosen;
// the others show the continue prompt, fading in from now.
GUEST_FUNCTION(0x16fc60, loading_screen_finish) {
    const uint32_t self = ctx->ecx, mode = Read32(self + kMode);
    if (mode == 0) {
        Write8(self + kStop, 1);
    } else if (mode == 4) {
        // Without a client no controller can be chosen.
        if (PortChosen(Read32(self + kClient)))
            Write8(self + kStop, 1);
        else
            Write8(self + kLoaded, 1);
    } else if (Read8(self + kLoaded) == 0) {
        Write8(self + kLoaded, 1);
        WriteF32(self + kSinceLoaded,
                 static_cast<float>(UnsignedToDouble(Read32(self + kElapsedMs)) * ReadF32(kMsToS)));
    }
    return Ret(ctx);
}

// Slot 0, this-call (engine, priority), ret 8: the main loop waits for the movie from now on
// (modes other than 2 and 3), then the thread starts.
GUEST_FUNCTION(0x16fcd0, loading_screen_start) {
    const uint32_t mode = Read32(ctx->ecx + kMode);
    if (mode != 2 && mode != 3) Write8(ctx->ecx + kMovieActive, 1);
    return TailCall(ctx, screen_thread_start);
}

// Slot 2, this-call () -> 1: gives back the pictures and the level's texts.
GUEST_FUNCTION(0x1702c0, loading_screen_shutdown) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t fields[] = {kBackground, kIcon, kAttractBackground, kAttractPrompt, kSlides, kSlides + 4, kSlides + 8};
    const uint32_t returns[] = {0x1702d4, 0x1702e4, 0x1702f4, 0x170304, 0x170318, 0x170322, 0x17032c};
    for (uint32_t i = 0; i < 7; ++i) {
        // Only textures that exist: the library's release does not take 0.
        if (Read32(ctx->esi + fields[i]) != 0) {
            CallStdcall(ctx, returns[i], d3d_resource_release, Read32(ctx->esi + fields[i]));
            Write32(ctx->esi + fields[i], 0);
        }
    }
    CallThiscall(ctx, 0x170334, loading_text_clear_list, ctx->esi + kTexts);
    Write8(ctx->esi + kFinished, 1);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (): the movie of the mode: the current attract movie (mode 0) or the level's
// movie; without a movie the main loop stops waiting for it.
GUEST_FUNCTION(0x170340, loading_screen_start_movie) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t mode = Read32(ctx->esi + kMode);
    if (mode == 2 || mode == 3) {
        Write8(ctx->esi + kMovieActive, 0);
    } else {
        ctx->esp -= 2 * kNameBytes;
        const uint32_t video = ctx->esp, subtitles = video + kNameBytes;
        if (mode == 0) {
            AppendName(video, 0, Read32(kAttractMovies + 4 * Read32(ctx->esi + kMovieIndex)));
            Write8(subtitles, 0);
        } else {
            uint32_t n = AppendName(video, 0, Read32(kMoviePrefix));
            n = AppendName(video, n, ctx->esi + kLevelName);
            const uint32_t stem = n;
            AppendName(video, n, Read32(kVideoEnding));
            for (uint32_t i = 0; i < stem; ++i) Write8(subtitles + i, Read8(video + i));
            AppendName(subtitles, stem, Read32(kSubtitleEnding));
        }
        if (Read32(ctx->esi + kPlayer) != 0) {
            ClosePlayer(ctx, 0x1703e6, 0x1703f6, ctx->esi);
            Write8(ctx->esi + kMovieActive, 0);
        }
        ctx->edi = AllocatorAllocate(ctx, 0x170410, kPlayerBytes);
        if (ctx->edi != 0) {
            CallThiscall(ctx, 0x17042a, movie_player_construct, ctx->edi, Read32(ctx->esi + kRenderDevice),
                         Read32(ctx->esi + kClient));
            ctx->edi = ctx->eax;
        }
        Write32(ctx->esi + kPlayer, ctx->edi);
        bool playing = false;
        if (ctx->edi != 0) {
            const uint32_t shown = Read32(Read32(ctx->esi + kClient) + kSubtitlesShown) != 0 ? 1 : 0;
            CallThiscall(ctx, 0x170466, movie_open, ctx->edi, video, subtitles, shown, mode == 0 ? 1u : 0u);
            if (Lo8(ctx->eax) != 0) {
                Write8(ctx->esi + kMovieActive, 1);
                CallThiscall(ctx, 0x17047c, movie_start, ctx->edi, 0u, 1u);
                playing = true;
            }
        }
        if (!playing) {
            if (Read32(ctx->esi + kPlayer) != 0) ClosePlayer(ctx, 0x1704a0, 0x1704b0, ctx->esi);
            Write32(ctx->esi + kPlayer, 0);
            Write8(ctx->esi + kMovieActive, 0);
        }
        ctx->esp += 2 * kNameBytes;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (): rumble and device polling, then each port's new controller state: A or START
// skips a movie (not the first attract movie), START on any port chooses it while none is
// chosen, and A or START on the chosen port dismisses the screen once it may be dismissed.
GUEST_FUNCTION(0x170590, loading_screen_poll_pads) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kClient);
    if (ctx->edi != 0) {  // without a client there are no ports
        if (Read32(ctx->edi + kRumble) != 0) {
            const double dt = UnsignedToDouble(Read32(ctx->esi + kDeltaMs)) * ReadF32(kMsToS);
            CallThiscall(ctx, 0x1705c8, pad_set_rumble, ctx->edi, F32Word(dt));
        }
        CallThiscall(ctx, 0x1705d2, pad_poll_devices, ctx->edi);
        for (ctx->ebx = 0; ctx->ebx < 4; ++ctx->ebx) {
            const uint32_t port = ctx->edi + kPorts + kPortBytes * ctx->ebx;
            if (Read32(port + kPortHandle) == 0) continue;
            // A set selector makes A the current state, so the read goes into B.
            const uint32_t selector = Read8(port + kStateSelector);
            const uint32_t current = port + (selector != 0 ? kStateA : kStateB);
            const uint32_t fresh = port + (selector != 0 ? kStateB : kStateA);
            CallStdcall(ctx, 0x170620, XInputGetState, Read32(port + kPortHandle), fresh);
            if (ctx->eax != 0) continue;
            if (Read32(fresh) == Read32(current)) continue;
            Write8(port + kStateSelector, selector != 0 ? 0 : 1);
            const bool start = (Read16(fresh + 4) & kStartButton) != 0, a = Read8(fresh + 6) > kAPressed;
            if (Read8(ctx->esi + kMovieActive) != 0 && Read32(ctx->esi + kPlayer) != 0 && (a || start)) {
                if (Read32(ctx->esi + kMode) == 0) {
                    if (Read32(ctx->esi + kMovieIndex) != 0)
                        CallThiscall(ctx, 0x170680, movie_skip, Read32(ctx->esi + kPlayer));
                } else {
                    CallThiscall(ctx, 0x170690, movie_skip, Read32(ctx->esi + kPlayer));
                    Write8(ctx->esi + kMovieActive, 0);
                }
                if (!(S32(Read32(ctx->edi + kActivePort)) == -1 && start)) break;
            }
            if (S32(Read32(ctx->edi + kActivePort)) == -1 && start) {
                CallCdecl(ctx, 0x1706e0, output_device_logf_event, Read32(kLogDevice), kOrdinaryLogEvent,
                          kPortChosenFormat, ctx->ebx);
                Write32(ctx->edi + kActivePort, ctx->ebx);
                Write32(ctx->edi + kNoController, 0);
                break;
            }
            if (ctx->ebx == Read32(ctx->edi + kActivePort) && (a || start)) {
                if ((Read8(ctx->esi + kLoaded) != 0 || Read8(ctx->esi + kMessageShown) != 0) &&
                    Read8(ctx->esi + kDismiss) == 0)
                    Write8(ctx->esi + kDismiss, 1);
            }
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call (engine, render device object, variant), ret 12: one frame of the level title
// screen on the caller's thread, under the shared-device lock as owner 6000.
GUEST_FUNCTION(0x170830, loading_screen_draw_once) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t render_device = Stack(ctx, 12), variant = Stack(ctx, 16);
    Write32(ctx->esi + kParameter, Stack(ctx, 8));
    Write32(ctx->esi + kRenderDevice, render_device);
    Write32(ctx->esi + kThreadId, kOneFrameOwner);
    Write32(ctx->esi + kMode, variant != 0 ? 3 : 2);
    CallThiscall(ctx, 0x170864, VirtualTarget(ctx->esi, 3), ctx->esi, render_device);
    if (DeviceLock(ctx, 0x170876, ctx->esi, kOneFrameOwner, kLockTake) != 0) {
        CallThiscall(ctx, 0x170882, render_frame_begin, render_device);
        CallThiscall(ctx, 0x170890, loading_screen_draw_title, ctx->esi, 1u, Lo8(variant));
        ctx->ecx = render_device;
        Call(ctx, 0x170898, render_state_reset);
        CallThiscall(ctx, 0x1708a4, render_frame_end, render_device, 1u);
        DeviceLock(ctx, 0x1708b4, ctx->esi, kOneFrameOwner, kLockRelease);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// Slot 3, this-call (render device object), ret 4 -> 1: the client, the texts, the pictures
// of the mode, the client's fonts, the mode's movie and the controller ports.
GUEST_FUNCTION(0x1708c0, loading_screen_init) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t render_device = Stack(ctx, 16);
    CallThiscall(ctx, 0x1708d4, screen_thread_init, ctx->esi, render_device);
    ctx->ebx = ctx->eax;
    CallCdecl(ctx, 0x1708e6, cast_to_client_class, Read32(Read32(ctx->esi + kParameter) + kEngineClient));
    ctx->edi = ctx->eax;
    Write32(ctx->esi + kClient, ctx->edi);
    if (ctx->edi != 0) {
        Write32(ctx->edi + kInputSuppressed, 1);
        CallThiscall(ctx, 0x170910, loading_text_set_file, ctx->esi + kTexts, Read32(kTextFileName));
        CallThiscall(ctx, 0x17091a, loading_text_load_common, ctx->esi + kTexts);
        const uint32_t mode = Read32(ctx->esi + kMode);
        const float width = static_cast<float>(S32(Read32(render_device + kScreenWidth)));
        const float height = static_cast<float>(S32(Read32(render_device + kScreenHeight)));
        if (mode >= 1 && mode <= 3) {
            CallThiscall(ctx, 0x170940, loading_text_load_level, ctx->esi + kTexts, ctx->esi + kLevelName);
            WriteF32(ctx->esi + kHintTime, 0.0f);
            Write32(ctx->esi + kPreviousHint, 0);
            Write8(ctx->esi + kHintFading, 0);
            ctx->esp -= kNameBytes;
            const uint32_t name = ctx->esp;
            if (Read8(ctx->esi + kPictureName) != 0)
                CallCdecl(ctx, 0x170990, crt_sprintf, name, kPictureFormat, ctx->esi + kPictureName);
            else
                AppendName(name, 0, Read32(kDefaultPicture));
            CallThiscall(ctx, 0x1709b0, screen_load_texture, ctx->esi, name);
            Write32(ctx->esi + kBackground, ctx->eax);
            if (ctx->eax == 0) {
                CallThiscall(ctx, 0x1709c8, screen_load_texture, ctx->esi, Read32(kDefaultPicture));
                Write32(ctx->esi + kBackground, ctx->eax);
            }
            ctx->esp += kNameBytes;
            CallThiscall(ctx, 0x1709e0, screen_load_texture, ctx->esi, kIconName);
            Write32(ctx->esi + kIcon, ctx->eax);
            WriteRect(ctx->esi + kScreenRect, 0, 0, width, height);
            WriteRect(ctx->esi + kSourceRect, 0, 0, 640, 480);
            WriteRect(ctx->esi + kIconRect, -1, -1, -1, -1);
            CallThiscall(ctx, 0x170a60, loading_screen_load_slides, ctx->esi);
        } else if (mode == 4) {
            CallThiscall(ctx, 0x170a80, screen_load_texture, ctx->esi, kMode4Picture);
            Write32(ctx->esi + kBackground, ctx->eax);
            WriteRect(ctx->esi + kScreenRect, 0, 0, width, height);
            WriteRect(ctx->esi + kSourceRect, 0, 0, 640, 480);
        } else if (mode == 0) {
            CallThiscall(ctx, 0x170b00, screen_load_texture, ctx->esi, kAttractBackgroundName);
            Write32(ctx->esi + kAttractBackground, ctx->eax);
            CallThiscall(ctx, 0x170b14, screen_load_texture, ctx->esi, kAttractPromptName);
            Write32(ctx->esi + kAttractPrompt, ctx->eax);
            WriteRect(ctx->esi + kScreenRect, 64, 64, 576, 320);
            WriteRect(ctx->esi + kPromptRect, 64, 303, 576, 367);
        }
        CallThiscall(ctx, 0x170bb0, client_text_records_init, ctx->edi, render_device);
        CallThiscall(ctx, 0x170bb8, loading_screen_start_movie, ctx->esi);
        if (mode != 0) CallThiscall(ctx, 0x170bc8, pad_open_ports, ctx->edi);
    }
    Write8(ctx->esi + kInitialised, 1);
    ctx->eax = ctx->edi != 0 ? ctx->ebx : 1;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// Slot 1, this-call () -> 1, once a frame on the screen thread: a movie frame, or the
// screen of the mode under a tried lock; the dismiss count; the controllers.
GUEST_FUNCTION(0x1713e0, loading_screen_step) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1713f0, screen_thread_step, ctx->esi);
    ctx->ebx = ctx->eax;
    const uint32_t owner = Read32(ctx->esi + kThreadId), mode = Read32(ctx->esi + kMode);
    const uint32_t render_device = Read32(ctx->esi + kRenderDevice);
    if (Read8(ctx->esi + kMovieActive) != 0) {
        ctx->edi = Read32(ctx->esi + kPlayer);
        if (ctx->edi != 0) {
            DeviceLock(ctx, 0x171418, ctx->esi, owner, kLockTake);
            CallThiscall(ctx, 0x171424, movie_step, ctx->edi, 1u);
            CallThiscall(ctx, 0x17142c, loading_screen_poll_pads, ctx->esi);
            if (Read8(ctx->edi + 5) == 0) {  // the movie has ended
                ClosePlayer(ctx, 0x17143e, 0x17144e, ctx->esi);
                Write32(ctx->esi + kPlayer, 0);
                if (mode == 0) {
                    const uint32_t next = Read32(ctx->esi + kMovieIndex) + 1;
                    Write32(ctx->esi + kMovieIndex, next);
                    if (Read32(kAttractMovies + 4 * next) != 0)
                        CallThiscall(ctx, 0x171480, loading_screen_start_movie, ctx->esi);
                    else
                        Write8(ctx->esi + kMovieActive, 0);
                } else {
                    Write8(ctx->esi + kMovieActive, 0);
                }
            }
            DeviceLock(ctx, 0x1714a0, ctx->esi, owner, kLockRelease);
            Write32(ctx->esi + kTicks, Ticks(ctx, 0x1714a8));
            Write32(ctx->esi + kElapsedMs, 0);
        }
    } else {
        if (DeviceLock(ctx, 0x1714c0, ctx->esi, owner, kLockTry) != 0) {
            CallThiscall(ctx, 0x1714ce, render_frame_begin, render_device);
            const bool loaded = Read8(ctx->esi + kLoaded) != 0;
            if (PortChosen(Read32(ctx->esi + kClient)) || mode == 0) {
                if (Read8(ctx->esi + kMessageShown) == 0) {
                    switch (mode) {
                        case 0: CallThiscall(ctx, 0x171500, loading_screen_draw_attract, ctx->esi); break;
                        case 1:
                        case 2:
                            if (loaded)
                                CallThiscall(ctx, 0x171510, loading_screen_draw_briefing, ctx->esi);
                            else
                                CallThiscall(ctx, 0x171520, loading_screen_draw_title, ctx->esi, mode == 2 ? 1u : 0u, 0u);
                            break;
                        case 3:
                            if (!loaded) {
                                CallThiscall(ctx, 0x171530, loading_screen_draw_continue, ctx->esi, 0u);
                            } else {
                                DeviceLock(ctx, 0x171540, ctx->esi, owner, kLockRelease);
                                Write8(ctx->esi + kStop, 1);
                                ctx->eax = 1;
                                ctx->edi = Pop(ctx);
                                ctx->esi = Pop(ctx);
                                ctx->ebx = Pop(ctx);
                                return Ret(ctx);
                            }
                            break;
                        default: CallThiscall(ctx, 0x171550, loading_screen_draw_briefing, ctx->esi); break;
                    }
                } else if (Read8(ctx->esi + kDismiss) == 0) {
                    CallThiscall(ctx, 0x171560, loading_screen_draw_message, ctx->esi);
                } else {
                    CallThiscall(ctx, 0x171570, loading_screen_draw_continue, ctx->esi, 1u);
                }
            } else {
                CallThiscall(ctx, 0x171580, loading_screen_draw_press_start, ctx->esi);
            }
            ctx->ecx = render_device;
            Call(ctx, 0x171588, render_state_reset);
            CallThiscall(ctx, 0x171594, render_frame_end, render_device, 1u);
            DeviceLock(ctx, 0x1715a0, ctx->esi, owner, kLockRelease);
        }
        // The screen ends three frames after a button press.
        const uint32_t dismiss = Read8(ctx->esi + kDismiss);
        if (dismiss >= 1 && dismiss <= 127) {
            Write8(ctx->esi + kDismiss, dismiss + 1);
            if (dismiss >= 3) Write8(ctx->esi + kStop, 1);
        }
        CallThiscall(ctx, 0x1715c4, loading_screen_poll_pads, ctx->esi);
    }
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

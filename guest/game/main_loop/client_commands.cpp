// The platform client's console commands (rumble test, movie play, step and stop, status
// reports, a flag toggle and an image launch) and its movie slot: the two plays that make a
// movie player and the stop that tears it down and undoes what the screen-owning play did.
// Command texts are player input: tokens are read within their buffers by the engine's
// token reader, and numbers that do not parse give 0.
// The command routine's frame handler has no address here, so its guard is a host guard
// that adds its name when an exception passes, as its funclets below do.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);
GUEST_EXTERN(0x87fd0, object208_a_exec_command);
GUEST_EXTERN(0x17b8e0, movie_player_construct);
GUEST_EXTERN(0x17b9a0, movie_close);
GUEST_EXTERN(0x17ba20, movie_open);
GUEST_EXTERN(0x17bc60, movie_start);
GUEST_EXTERN(0x17bc00, movie_step);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kEventLine = 760, kAllocator = 0x2961a0, kAllocTag = 0x2295b8;
constexpr uint32_t kMovieMarker = 0x29b4a8, kEmptyText = 0x2298a8, kMovieDevice = 0x449a10, kToggled = 0x477d8c;
constexpr uint32_t kExecCommandName = 0x25ef48;
constexpr uint32_t kLockBusyText = 0x25ed88, kRumbleFormat = 0x25f180, kPlayUsage = 0x25f0d0,
                   kPlayInGameUsage = 0x25f060, kStepRefused = 0x25efd8, kMoviePrefix = 0x25f114,
                   kRumbleYes = 0x22f9a0, kRumbleNo = 0x22f994, kUnusableYes = 0x231444, kUnusableNo = 0x2365c8;
constexpr uint32_t kWordRumble = 0x25f1d8, kWordToggle = 0x25f15c, kWordRumbleSupport = 0x25f140,
                   kWordPlay = 0x25f12c, kWordPlayInGame = 0x25f0b0, kWordStep = 0x25f044, kWordStop = 0x25efc4,
                   kWordLaunch = 0x25efa0, kWordUnusable = 0x25ef6c;
// Client fields.
constexpr uint32_t kEngine = 40, kViewports = 44, kViewportCount = 48, kNoUsable = 204, kActivePort = 232,
                   kPorts = 236, kPortBytes = 268, kRumbleSupported = 49, kMovie = 1340, kStartPending = 1344,
                   kInGame = 1348, kSubtitlesShown = 1596, kClientRumbleSlot = 31;
constexpr uint32_t kEngineScreenObject = 72, kScreenTakenSlot = 38;
constexpr uint32_t kViewportActor = 48, kViewportDevice = 92, kDeviceLockSlot = 100, kMovieOwner = 1001;
constexpr uint32_t kActorMovieByte = 2716, kActorMovieBit = 0x08, kActorLevelHolder = 504, kLevelString = 1600;
constexpr uint32_t kPlayerBytes = 52, kPlayerPlaying = 5;
constexpr uint32_t kMemoryNeeded = 3000000;

void FreePlayer(GuestContext* ctx, uint32_t ret, uint32_t player) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 2), allocator, player);
}
// Closes and frees the current player, if any: the drop that every play begins with.
void DropPlayer(GuestContext* ctx, uint32_t client, uint32_t close_ret, uint32_t free_ret) {
    const uint32_t player = Read32(client + kMovie);
    if (player == 0) return;
    CallThiscall(ctx, close_ret, movie_close, player);
    FreePlayer(ctx, free_ret, player);
    Write32(client + kMovie, 0);
}
// A new 52-byte player for the client, stored in its slot (0 when the allocation failed).
uint32_t NewPlayer(GuestContext* ctx, uint32_t client, uint32_t alloc_ret, uint32_t construct_ret) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, alloc_ret, VirtualTarget(allocator, 0), allocator, kPlayerBytes, kAllocTag);
    uint32_t player = ctx->eax;
    if (player != 0) {
        CallThiscall(ctx, construct_ret, movie_player_construct, player, Read32(kMovieDevice), client);
        player = ctx->eax;
    }
    Write32(client + kMovie, player);
    return player;
}
void TellScreenObject(GuestContext* ctx, uint32_t ret, uint32_t client, uint32_t taken) {
    const uint32_t engine = Read32(client + kEngine);
    if (engine == 0) return;
    const uint32_t object = Read32(engine + kEngineScreenObject);
    if (object == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(object, kScreenTakenSlot), object, taken);
}
uint32_t Narrow(GuestContext* ctx, uint32_t ret, uint32_t text) {
    CallCdecl(ctx, ret, wide_to_ansi_temp, text);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// this-call (): ends the client's movie; with no movie only the two flags are cleared.
GUEST_FUNCTION(0x16be10, client_movie_stop) {
    const uint32_t client = ctx->ecx;
    const uint32_t player = Read32(client + kMovie);
    Write32(client + kStartPending, 0);
    Write32(client + kInGame, 0);
    if (player == 0) return Ret(ctx);
    CallThiscall(ctx, 0x16be3a, movie_close, player);
    FreePlayer(ctx, 0x16be48, player);
    Write32(client + kMovie, 0);
    if (S32(Read32(client + kViewportCount)) <= 0) return Ret(ctx);
    const uint32_t viewport = Read32(Read32(client + kViewports));
    const uint32_t actor = Read32(viewport + kViewportActor);
    Write8(actor + kActorMovieByte, Read8(actor + kActorMovieByte) & ~kActorMovieBit);
    const uint32_t level = Read32(actor + kActorLevelHolder) + kLevelString;
    const uint32_t text = Read32(level + 4) != 0 ? Read32(level) : kEmptyText;
    CallCdecl(ctx, 0x16be8e, wcs_compare_nocase, text, Read32(kMovieMarker));
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x16bea4, wide_string_assign_text, level, kEmptyText);
        TellScreenObject(ctx, 0x16bebe, client, 0);
    }
    const uint32_t device = Read32(viewport + kViewportDevice);
    CallThiscall(ctx, 0x16bed8, VirtualTarget(device, kDeviceLockSlot), device, kMovieOwner, 0u);
    return Ret(ctx);
}

// this-call (video name, subtitle name or 0, word not read, subtitles-shown flag), ret 16:
// a movie that owns the screen; the client's next frame starts it.
GUEST_FUNCTION(0x16c8e0, client_movie_play) {
    const uint32_t client = ctx->ecx, video = Arg(ctx, 0), subtitles = Arg(ctx, 1), shown = Arg(ctx, 3);
    Write32(client + kStartPending, 0);
    Write32(client + kInGame, 0);
    DropPlayer(ctx, client, 0x16c91b, 0x16c929);
    ctx->esp -= 32;
    Write32(ctx->esp, 32);
    CallStdcall(ctx, 0x16c947, sys_memory_status, ctx->esp);
    const uint32_t available = Read32(ctx->esp + 12);
    ctx->esp += 32;
    if (available < kMemoryNeeded) return Ret(ctx, 16);
    if (video == 0 || S32(Read32(client + kViewportCount)) <= 0) return Ret(ctx, 16);
    const uint32_t viewport = Read32(Read32(client + kViewports));
    const uint32_t device = Read32(viewport + kViewportDevice);
    CallThiscall(ctx, 0x16c98a, VirtualTarget(device, kDeviceLockSlot), device, kMovieOwner, 1u);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x16c9a3, output_device_logf_event, Read32(kLogDevice), kEventLine, kLockBusyText);
        return Ret(ctx, 16);
    }
    const uint32_t actor = Read32(viewport + kViewportActor);
    CallThiscall(ctx, 0x16c9c6, wide_string_assign_text, Read32(actor + kActorLevelHolder) + kLevelString,
                 Read32(kMovieMarker));
    TellScreenObject(ctx, 0x16c9e2, client, 1);
    // Without a player no player routine runs, and nothing done so far is undone.
    const uint32_t player = NewPlayer(ctx, client, 0x16ca02, 0x16ca1e);
    if (player == 0) return Ret(ctx, 16);
    const uint32_t narrow_subtitles = subtitles != 0 ? Narrow(ctx, 0x16ca3a, subtitles) : 0;
    const uint32_t narrow_video = Narrow(ctx, 0x16ca48, video);
    CallThiscall(ctx, 0x16ca5c, movie_open, player, narrow_video, narrow_subtitles, uint32_t{Lo8(shown)}, 0u);
    if (Lo8(ctx->eax) == 0) {
        CallThiscall(ctx, 0x16ca6c, client_movie_stop, client);
    } else {
        Write32(client + kStartPending, 1);
        const uint32_t actor_now = Read32(Read32(Read32(client + kViewports)) + kViewportActor);
        Write8(actor_now + kActorMovieByte, Read8(actor_now + kActorMovieByte) | kActorMovieBit);
    }
    return Ret(ctx, 16);
}

// this-call (video name, word not read), ret 8: a looping movie started at once; the
// client's frame work keeps drawing the viewports while it is set.
GUEST_FUNCTION(0x16cad0, client_movie_play_in_game) {
    const uint32_t client = ctx->ecx, video = Arg(ctx, 0);
    Write32(client + kStartPending, 0);
    Write32(client + kInGame, 1);
    DropPlayer(ctx, client, 0x16cb0b, 0x16cb19);
    if (video == 0) return Ret(ctx, 8);
    const uint32_t player = NewPlayer(ctx, client, 0x16cb3a, 0x16cb56);
    if (player == 0) return Ret(ctx, 8);
    const uint32_t narrow_video = Narrow(ctx, 0x16cb6c, video);
    CallThiscall(ctx, 0x16cb80, movie_open, player, narrow_video, 0u, 0u, 0u);
    if (Lo8(ctx->eax) == 0)
        CallThiscall(ctx, 0x16cb90, client_movie_stop, client);
    else
        CallThiscall(ctx, 0x16cba4, movie_start, player, 1u, 1u);
    return Ret(ctx, 8);
}

// this-call (command text, output device), ret 8: eax = 1 when handled. Frame after the
// prologue: ebx, esi, edi, ebp pushed, the host guard's registration, then the locals
// below; esi = client, edi = the output device. The secondary entry 0x16d074 reads the
// rumble command's sixth token on.
namespace guest {
namespace {
constexpr uint32_t kCursor = 0, kToken = 4, kValues = 16, kPrefix = 48, kJoined = 60, kVideo = 72, kSubtitles = 84,
                   kLaunch = 96, kLaunchBytes = 3072, kFrameBytes = kLaunch + kLaunchBytes;
// The rumble command's eight values: integer or float, and the default of each.
struct RumbleValue {
    bool is_float;
    uint32_t fallback;
};
constexpr RumbleValue kRumbleValues[8] = {{false, 1},          {true, 0x00000000}, {false, 0},
                                          {false, 0},          {false, 65535},     {true, 0x3f800000},
                                          {true, 0x00000000},  {true, 0x00000000}};

// The next token into the temporary string; eax = non-zero when there was one.
bool ReadToken(GuestContext* ctx, uint32_t ret) {
    const uint32_t token = ctx->esp + kToken;
    Write32(token + 0, 0);
    Write32(token + 4, 0);
    Write32(token + 8, 0);
    CallCdecl(ctx, ret, parse_token_to_string, ctx->esp + kCursor, token, 0u);
    return ctx->eax != 0;
}
// The temporary string's text, or the empty text when it is empty.
uint32_t TokenText(GuestContext* ctx) {
    const uint32_t token = ctx->esp + kToken;
    return Read32(token + 4) != 0 ? Read32(token) : kEmptyText;
}
void DestroyString(GuestContext* ctx, uint32_t ret, uint32_t string) {
    CallThiscall(ctx, ret, wide_string_destroy, string);
}
// Value i of the rumble command from the next token, or its default without one.
void ReadRumbleValue(GuestContext* ctx, uint32_t i) {
    const uint32_t ret = (i < 5 ? 0x16cf80 : 0x16d074) + 0x30 * (i < 5 ? i : i - 5);
    const uint32_t slot = ctx->esp + kValues + 4 * i;
    if (ReadToken(ctx, ret + 0x0c)) {
        if (kRumbleValues[i].is_float) {
            CallCdecl(ctx, ret + 0x18, wcs_to_float, TokenText(ctx));
            FstpF32(ctx, slot);
        } else {
            CallCdecl(ctx, ret + 0x18, wcs_to_int, TokenText(ctx));
            Write32(slot, ctx->eax);
        }
    }
    DestroyString(ctx, ret + 0x24, ctx->esp + kToken);
}
// The movie prefix joined to the token, assigned to the string at `into`.
void JoinPrefix(GuestContext* ctx, uint32_t ret, uint32_t into) {
    const uint32_t prefix = ctx->esp + kPrefix, joined = ctx->esp + kJoined;
    Write32(into + 0, 0);
    Write32(into + 4, 0);
    Write32(into + 8, 0);
    CallThiscall(ctx, ret, wide_string_construct_text, prefix, kMoviePrefix);
    CallThiscall(ctx, ret + 0x10, wide_string_concat, prefix, joined, ctx->esp + kToken);
    CallThiscall(ctx, ret + 0x20, wide_string_assign, into, joined);
    DestroyString(ctx, ret + 0x28, joined);
    DestroyString(ctx, ret + 0x30, prefix);
}
uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }

static void client_exec_command_body(GuestContext* ctx, int entry) {
    uint32_t result = 1;
    uint32_t i = 0;
    if (entry == 1) {
        i = 5;
        goto rumble_tail;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);
    HostGuardEnter(ctx, kExecCommandName);
    ctx->esp -= kFrameBytes;
    Write32(ctx->esp + kCursor, Stack(ctx, kFrameBytes + kHostGuardBytes + 0x14));
    {
        auto word = [&](uint32_t ret, uint32_t text) {
            CallCdecl(ctx, ret, parse_command_word, ctx->esp + kCursor, text);
            return ctx->eax != 0;
        };
        if (word(0x16cf2a, kWordRumble)) {
            for (uint32_t v = 0; v < 8; ++v) Write32(ctx->esp + kValues + 4 * v, kRumbleValues[v].fallback);
            for (i = 0; i < 5; ++i) ReadRumbleValue(ctx, i);
            goto rumble_tail;
        }
        if (word(0x16d100, kWordToggle)) {
            Write32(kToggled, Read32(kToggled) == 0 ? 1 : 0);
        } else if (word(0x16d130, kWordRumbleSupport)) {
            const uint32_t port = Read32(ctx->esi + kActivePort);
            const bool rumble = S32(port) != -1 &&
                                Read8(ctx->esi + kPorts + kPortBytes * port + kRumbleSupported) != 0;
            CallCdecl(ctx, 0x16d16a, output_device_logf, ctx->edi, rumble ? kRumbleYes : kRumbleNo);
        } else if (word(0x16d180, kWordPlay)) {
            ReadToken(ctx, 0x16d195);  // two leading tokens, read and not used
            DestroyString(ctx, 0x16d1a0, ctx->esp + kToken);
            ReadToken(ctx, 0x16d1b5);
            DestroyString(ctx, 0x16d1c0, ctx->esp + kToken);
            if (!ReadToken(ctx, 0x16d1d5)) {
                DestroyString(ctx, 0x16d1e0, ctx->esp + kToken);
                CallCdecl(ctx, 0x16d1f6, output_device_logf_event, Read32(kLogDevice), kEventLine, kPlayUsage);
            } else {
                JoinPrefix(ctx, 0x16d210, ctx->esp + kVideo);
                DestroyString(ctx, 0x16d250, ctx->esp + kToken);
                const bool has_subtitles = ReadToken(ctx, 0x16d265);
                if (has_subtitles) JoinPrefix(ctx, 0x16d280, ctx->esp + kSubtitles);
                DestroyString(ctx, 0x16d2c0, ctx->esp + kToken);
                CallThiscall(ctx, 0x16d2f0, client_movie_play, ctx->esi, StringText(ctx->esp + kVideo),
                             has_subtitles ? StringText(ctx->esp + kSubtitles) : 0u, 0u,
                             Read32(ctx->esi + kSubtitlesShown) != 0 ? 1u : 0u);
                if (has_subtitles) DestroyString(ctx, 0x16d300, ctx->esp + kSubtitles);
                DestroyString(ctx, 0x16d30c, ctx->esp + kVideo);
            }
        } else if (word(0x16d320, kWordPlayInGame)) {
            if (!ReadToken(ctx, 0x16d335)) {
                DestroyString(ctx, 0x16d340, ctx->esp + kToken);
                CallCdecl(ctx, 0x16d356, output_device_logf_event, Read32(kLogDevice), kEventLine, kPlayInGameUsage);
            } else {
                JoinPrefix(ctx, 0x16d370, ctx->esp + kVideo);
                DestroyString(ctx, 0x16d3b0, ctx->esp + kToken);
                CallThiscall(ctx, 0x16d3c8, client_movie_play_in_game, ctx->esi, StringText(ctx->esp + kVideo), 1u);
                DestroyString(ctx, 0x16d3d4, ctx->esp + kVideo);
            }
        } else if (word(0x16d3f0, kWordStep)) {
            const uint32_t player = Read32(ctx->esi + kMovie);
            if (player == 0 || Read32(ctx->esi + kInGame) == 0)
                CallCdecl(ctx, 0x16d41a, output_device_logf_event, Read32(kLogDevice), kEventLine, kStepRefused);
            else
                CallThiscall(ctx, 0x16d42b, movie_step, player, 0u);
            result = 0;
        } else if (word(0x16d440, kWordStop)) {
            CallThiscall(ctx, 0x16d44c, client_movie_stop, ctx->esi);
        } else if (word(0x16d460, kWordLaunch)) {
            // One argument to the 8-byte routine: the frame below restores esp.
            const uint32_t frame = ctx->esp;
            for (uint32_t b = 0; b < kLaunchBytes; b += 4) Write32(frame + kLaunch + b, 0);
            Push(ctx, frame + kLaunch);
            Call(ctx, 0x16d48f, sys_open_drive_path);
            ctx->esp = frame;
        } else if (word(0x16d4a0, kWordUnusable)) {
            const bool unusable = Read32(ctx->esi + kNoUsable) != 0 && S32(Read32(ctx->esi + kActivePort)) != -1;
            CallCdecl(ctx, 0x16d4cf, output_device_logf, ctx->edi, unusable ? kUnusableYes : kUnusableNo);
        } else {
            CallThiscall(ctx, 0x16d4f0, object208_a_exec_command, ctx->esi,
                         Stack(ctx, kFrameBytes + kHostGuardBytes + 0x14), ctx->edi);
            result = ctx->eax != 0 ? 1 : 0;
        }
        goto leave;
    }
rumble_tail:  // 0x16d074 enters with i = 5
    for (; i < 8; ++i) ReadRumbleValue(ctx, i);
    {
        const uint32_t v = ctx->esp + kValues;
        auto wide = [&](uint32_t slot) {
            double d = ReadF32(v + 4 * slot);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            return bits;
        };
        const uint64_t sustain = wide(1), frequency = wide(5), attack = wide(6), release = wide(7);
        CallCdecl(ctx, 0x16d0e0, output_device_logf_event, Read32(kLogDevice), kEventLine, kRumbleFormat,
                  Read32(v), static_cast<uint32_t>(sustain), static_cast<uint32_t>(sustain >> 32), Read32(v + 8),
                  Read32(v + 12), Read32(v + 16), static_cast<uint32_t>(frequency),
                  static_cast<uint32_t>(frequency >> 32), static_cast<uint32_t>(attack),
                  static_cast<uint32_t>(attack >> 32), static_cast<uint32_t>(release),
                  static_cast<uint32_t>(release >> 32));
        CallThiscall(ctx, 0x16d0f2, VirtualTarget(ctx->esi, kClientRumbleSlot), ctx->esi, Read32(v), Read32(v + 4),
                     Read32(v + 8), Read32(v + 12), Read32(v + 16), Read32(v + 20), Read32(v + 24), Read32(v + 28),
                     0xFFFFFFFFu);
    }
leave:
    ctx->esp += kFrameBytes;
    HostGuardLeave(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = result;
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x16cef0, client_exec_command) { client_exec_command_body(ctx, 0); }
GUEST_ENTRY(0x16d074, client_exec_command_16d074) { client_exec_command_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x16d5dd, client_exec_command_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16d5f1, client_exec_command_unwind_funclet, 0x25ef48);

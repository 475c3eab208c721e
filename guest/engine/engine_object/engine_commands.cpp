// The game engine's console commands: eighteen keywords, then the level, the world
// actor's object and the engine base class's handler; the viewport input object's
// command lines and its key-state filter.
#include <initializer_list>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x2f680, wide_char_is_digit);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31250, parse_line);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x36ad0, wide_string_differs_text);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x92520, engine_base_command);
GUEST_EXTERN(0x97e30, script_event_name15_call);
GUEST_EXTERN(0x97fc0, script_event_name91_call);
GUEST_EXTERN(0x98070, script_event_by_text_call);
GUEST_EXTERN(0x98770, url_copy_construct);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x110650, url_parse);
GUEST_EXTERN(0x1780f0, game_relaunch_for_travel);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8, kLogDevice = 0x296190;
constexpr uint32_t kPendingCommand = 0x297ed4, kPendingValue = 0x448b30, kPendingText = 0x448a30,
                   kResetBusy = 0x448b40, kScriptEventsAllowed = 0x2c5134, kMainModeWord = 0x2c5130;
constexpr uint32_t kValueKey = 0x24a774, kTextKey = 0x24a760, kSecondTextKey = 0x24a728;
// Engine fields and slots (the engine's, the level's, the world actor object's).
constexpr uint32_t kClient = 64, kFramesPerSecond = 100, kLevel = 104, kTravelUrl = 112, kStatusText = 204,
                   kFailureFlag = 216;
constexpr uint32_t kSlotViewportUrl = 36, kSlotMaxFrameRate = 38, kSlotReset = 40, kSlotTravel = 47,
                   kSlotResetDone = 52, kSlotSlotCommand = 57, kSlotSlotLoad = 58;
constexpr uint32_t kSlotLevelCommand = 30, kSlotLevelToggle = 39, kSlotWorldObjectCommand = 19;
// Frame: ebx, esi, edi, ebp pushed, then the locals below, then the host guard. ebx =
// the engine, esi = the interface, ebp = the command text as it came.
constexpr uint32_t kErr = kHostGuardBytes, kText = kErr + 12, kOut = kText + 12, kFormatted = kOut + 12,
                   kJoined = kFormatted + 12, kValueBuffer = kJoined + 12, kTextBuffer = kValueBuffer + 24,
                   kSecondTextBuffer = kTextBuffer + 512, kLocalsEnd = kSecondTextBuffer + 512;
constexpr uint32_t kLocalBytes = kLocalsEnd - kHostGuardBytes;
constexpr uint32_t kCursorArg = kLocalsEnd + 16 + 4, kDeviceArg = kCursorArg + 4;

uint32_t Local(GuestContext* ctx, uint32_t at) { return ctx->esp + at; }
uint32_t Rest(GuestContext* ctx) { return Stack(ctx, kCursorArg); }
uint32_t Device(GuestContext* ctx) { return Stack(ctx, kDeviceArg); }
uint32_t WideText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }
void EmptyString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}

bool Keyword(GuestContext* ctx, uint32_t text, uint32_t return_address) {
    CallCdecl(ctx, return_address, parse_command_word, ctx->esp + kCursorArg, text);
    return ctx->eax != 0;
}
bool RestBeginsWithDigit(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, wide_char_is_digit, uint32_t{Read16(Rest(ctx))});
    return ctx->eax != 0;
}
// The key's value into the buffer; false (the buffer as it was) when the key is absent.
// Keys are looked up in the command text as it came in (ebp), not in the rest after the
// keyword: the keys belong to the whole command line, whose keyword is not one of them.
bool KeyValue(GuestContext* ctx, uint32_t key, uint32_t buffer, uint32_t size, uint32_t return_address) {
    CallCdecl(ctx, return_address, parse_value_text, ctx->ebp, key, buffer, size);
    return ctx->eax != 0;
}
// A client with a non-zero viewport count: the commands then hand their text to the first
// viewport, whatever that element holds.
bool HasViewports(uint32_t engine) {
    const uint32_t client = Read32(engine + kClient);
    return client != 0 && Read32(client + 48) != 0;
}
uint32_t FirstViewport(uint32_t engine) { return Read32(Read32(Read32(engine + kClient) + 44)); }
// Slot 188 with the URL the builder makes in the argument area, 0 and the error text.
template <typename Build>
void Travel(GuestContext* ctx, Build build, uint32_t return_address) {
    Push(ctx, Local(ctx, kErr));
    Push(ctx, 0);
    ctx->esp -= 68;
    build(ctx->esp);
    ctx->ecx = ctx->ebx;
    Call(ctx, return_address, VirtualTarget(ctx->ebx, kSlotTravel));
}
// The companion of the first viewport raises the text event with an empty text and the code.
void ReportToCompanion(GuestContext* ctx, uint32_t code, uint32_t return_address) {
    // No client, no viewport or a viewport without a companion: there is no object to
    // tell, so the event is skipped rather than raised on a null object.
    if (!HasViewports(ctx->ebx)) return;
    const uint32_t viewport = FirstViewport(ctx->ebx);
    if (viewport == 0 || Read32(viewport + 52) == 0) return;
    CallThiscall(ctx, return_address, wide_string_construct_text, Local(ctx, kText), kEmptyText);
    CallThiscall(ctx, return_address + 0x12, script_event_by_text_call, Read32(viewport + 52), Local(ctx, kText), code);
    CallThiscall(ctx, return_address + 0x1b, wide_string_destroy, Local(ctx, kText));
}
}  // namespace

// this-call on the engine's command interface (command text, output device), ret 8: eax
// = 1 when a keyword matched, else the fallback's result. Entry 1 (0x9af1f) is keyword
// 5's failure log: the routine's frame (ebx = the engine, esi = the interface, ebp =
// the command text), the error text in its local.
static void game_engine_command_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto url_travel_failed;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocalBytes;
    HostGuardEnter(ctx, 0x24a4e8);
    ctx->esi = ctx->ecx;
    ctx->ebx = ctx->ecx - 40;
    ctx->ebp = Rest(ctx);
    EmptyString(Local(ctx, kErr));
    if (Keyword(ctx, 0x24a914, 0x9abe9)) {
        CallCdecl(ctx, 0x9abf7, game_relaunch_for_travel, ctx->ebx, Rest(ctx));
        goto handled;
    }
    if (Keyword(ctx, 0x24a908, 0x9ac0a)) {
        if (HasViewports(ctx->ebx)) {
            const uint32_t viewport = FirstViewport(ctx->ebx);
            CallThiscall(ctx, 0x9ac33, VirtualTarget(ctx->ebx, kSlotViewportUrl), ctx->ebx, viewport, Rest(ctx), 0u, 0u);
            goto handled;
        }
        const uint32_t rest = Rest(ctx);
        Travel(ctx, [&](uint32_t url) {
            CallThiscall(ctx, 0x9ac5e, url_parse, url, ctx->ebx + kTravelUrl, rest, 0u);
        }, 0x9ac6c);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x9ac83, wcs_compare_nocase, WideText(Local(ctx, kErr)), kEmptyText);
            if (ctx->eax != 0) CallCdecl(ctx, 0x9aca0, output_device_logf, Device(ctx), 0x24a8e4u, WideText(Local(ctx, kErr)));
        }
        goto handled;
    }
    // Keywords 3 and 3b raise the world actor's script events only while the words allow
    // them; a forbidden keyword 3 goes on to keyword 4 with the cursor past it.
    if (Keyword(ctx, 0x24a8c8, 0x9acb9)) {
        if (Read32(kScriptEventsAllowed) != 0 && Read32(kMainModeWord) == 0) {
            const uint32_t level = Read32(ctx->ebx + kLevel);
            if (level == 0) goto handled;  // without a level there is no world actor to tell
            CallThiscall(ctx, 0x9acea, wide_string_construct_text, Local(ctx, kText), Rest(ctx));
            CallThiscall(ctx, 0x9acf5, checked_member_cast, level);
            CallThiscall(ctx, 0x9ad05, script_event_name91_call, ctx->eax, Local(ctx, kText), 0u);
            CallThiscall(ctx, 0x9ad0e, wide_string_destroy, Local(ctx, kText));
            goto handled;
        }
    } else if (Read32(kScriptEventsAllowed) != 0 && Read32(kMainModeWord) == 0 && Keyword(ctx, 0x24a8c0, 0x9ad3a)) {
        const uint32_t level = Read32(ctx->ebx + kLevel);
        if (level == 0) goto handled;
        CallThiscall(ctx, 0x9ad5a, wide_string_construct_text, Local(ctx, kText), Rest(ctx));
        CallThiscall(ctx, 0x9ad65, checked_member_cast, level);
        CallThiscall(ctx, 0x9ad77, script_event_name15_call, ctx->eax, Local(ctx, kText), 1u, 0u);
        CallThiscall(ctx, 0x9ad80, wide_string_destroy, Local(ctx, kText));
        goto handled;
    }
    if (Keyword(ctx, 0x24a8a8, 0x9ad93)) {
        if (HasViewports(ctx->ebx)) {
            const uint32_t viewport = FirstViewport(ctx->ebx);
            CallThiscall(ctx, 0x9adbc, VirtualTarget(ctx->ebx, kSlotViewportUrl), ctx->ebx, viewport, 0x24a898u, 0u, 0u);
            goto handled;
        }
        Travel(ctx, [&](uint32_t url) {
            CallThiscall(ctx, 0x9ade7, url_parse, url, ctx->ebx + kTravelUrl, 0x24a898u, 0u);
        }, 0x9adf5);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x9ae06, wide_string_differs_text, Local(ctx, kErr), kEmptyText);
            if (ctx->eax != 0) CallCdecl(ctx, 0x9ae23, output_device_logf, Device(ctx), 0x24a86cu, WideText(Local(ctx, kErr)));
        }
        goto handled;
    }
    if (Keyword(ctx, 0x24a858, 0x9ae36)) {
        if (HasViewports(ctx->ebx)) {
            const uint32_t viewport = FirstViewport(ctx->ebx);
            CallThiscall(ctx, 0x9ae5d, url_to_text, ctx->ebx + kTravelUrl, Local(ctx, kText), 0u);
            CallThiscall(ctx, 0x9ae7c, VirtualTarget(ctx->ebx, kSlotViewportUrl), ctx->ebx, viewport,
                         WideText(Local(ctx, kText)), 0u, 0u);
            CallThiscall(ctx, 0x9ae85, wide_string_destroy, Local(ctx, kText));
            goto handled;
        }
        Travel(ctx, [&](uint32_t url) {
            CallThiscall(ctx, 0x9aeb3, url_copy_construct, url, ctx->ebx + kTravelUrl);
        }, 0x9aec1);
        if (ctx->eax != 0) goto handled;
        CallThiscall(ctx, 0x9aed2, wide_string_differs_text, Local(ctx, kErr), kEmptyText);
        if (ctx->eax == 0) goto handled;
        goto url_travel_failed;
    }
    if (Keyword(ctx, 0x24a804, 0x9af53)) {
        const double fps = ReadF32(ctx->ebx + kFramesPerSecond);
        uint64_t bits;
        __builtin_memcpy(&bits, &fps, 8);
        CallCdecl(ctx, 0x9af6e, output_device_logf, Device(ctx), 0x22f98cu, static_cast<uint32_t>(bits),
                  static_cast<uint32_t>(bits >> 32));
        goto handled;
    }
    if (Keyword(ctx, 0x24a7e4, 0x9af81)) {
        CallThiscall(ctx, 0x9af8b, VirtualTarget(ctx->ebx, kSlotMaxFrameRate), ctx->ebx);
        // tree-check f32-rounding-unstored: slot 152 returns f32, "the f32 result of slot 152 widened to a double"
        const double rate = static_cast<float>(FpuPop(ctx));
        uint64_t bits;
        __builtin_memcpy(&bits, &rate, 8);
        CallCdecl(ctx, 0x9afa4, output_device_logf, Device(ctx), 0x22f98cu, static_cast<uint32_t>(bits),
                  static_cast<uint32_t>(bits >> 32));
        goto handled;
    }
    if (Keyword(ctx, 0x24a7d0, 0x9afb7)) {
        EmptyString(Local(ctx, kText));
        CallCdecl(ctx, 0x9afd3, noop_function, 0x24a7b4u, kEmptyText, Local(ctx, kText));
        goto handled;
    }
    if (Keyword(ctx, 0x24a7a0, 0x9afe6)) {
        if (const uint32_t level = Read32(ctx->ebx + kLevel); level != 0)
            CallThiscall(ctx, 0x9aff9, VirtualTarget(level, kSlotLevelToggle), level, 1u);
        goto handled;
    }
    if (Keyword(ctx, 0x24a78c, 0x9b00c)) {
        if (!RestBeginsWithDigit(ctx, 0x9b01a) || Read32(kPendingCommand) != 0xFFFFFFFF) goto handled;
        CallCdecl(ctx, 0x9b02f, wcs_to_int, Rest(ctx));
        Write32(kPendingCommand, ctx->eax);
        ctx->edi = 0;
        if (KeyValue(ctx, kValueKey, Local(ctx, kValueBuffer), 10, 0x9b04c)) {
            CallCdecl(ctx, 0x9b05a, wcs_to_int, Local(ctx, kValueBuffer));
            ctx->edi = ctx->eax;
        }
        Write32(kPendingValue, ctx->edi);
        if (!KeyValue(ctx, kTextKey, kPendingText, 128, 0x9b07a)) Write16(kPendingText, 0);
        goto handled;
    }
    if (Keyword(ctx, 0x24a740, 0x9b09a)) {
        ctx->edi = 0;  // F
        if (RestBeginsWithDigit(ctx, 0x9b0a8)) {
            CallCdecl(ctx, 0x9b0b9, wcs_to_int, Rest(ctx));
            const uint32_t n = ctx->eax;
            uint32_t m = 0;
            if (KeyValue(ctx, kValueKey, Local(ctx, kValueBuffer), 10, 0x9b0d6)) {
                CallCdecl(ctx, 0x9b0e4, wcs_to_int, Local(ctx, kValueBuffer));
                m = ctx->eax;
            }
            if (!KeyValue(ctx, kTextKey, Local(ctx, kTextBuffer), 256, 0x9b104)) Write16(Local(ctx, kTextBuffer), 0);
            EmptyString(Local(ctx, kOut));
            CallThiscall(ctx, 0x9b13a, VirtualTarget(ctx->ebx, kSlotSlotCommand), ctx->ebx, n, m,
                         Local(ctx, kTextBuffer), Local(ctx, kOut), ctx->ebx + kStatusText);
            ctx->edi = ctx->eax != 0 ? 1 : 0;
            CallThiscall(ctx, 0x9b14b, wide_string_destroy, Local(ctx, kOut));
        }
        CallCdecl(ctx, 0x9b15e, output_device_logf, Device(ctx), 0x24a720u, ctx->edi);
        goto handled;
    }
    if (Keyword(ctx, 0x24a70c, 0x9b171)) {
        if (!RestBeginsWithDigit(ctx, 0x9b17f)) goto handled;
        CallCdecl(ctx, 0x9b190, wcs_to_int, Rest(ctx));
        ctx->edi = ctx->eax;  // n
        uint32_t m = 0;
        if (KeyValue(ctx, kValueKey, Local(ctx, kValueBuffer), 10, 0x9b1ad)) {
            CallCdecl(ctx, 0x9b1bb, wcs_to_int, Local(ctx, kValueBuffer));
            m = ctx->eax;
        }
        const uint32_t b = Local(ctx, kTextBuffer), a = Local(ctx, kSecondTextBuffer);
        if (!KeyValue(ctx, kTextKey, b, 256, 0x9b1db)) Write16(b, 0);
        if (!KeyValue(ctx, kSecondTextKey, a, 256, 0x9b1fb)) Write16(a, 0);
        EmptyString(Local(ctx, kOut));
        CallThiscall(ctx, 0x9b231, VirtualTarget(ctx->ebx, kSlotSlotCommand), ctx->ebx, ctx->edi, m, b,
                     Local(ctx, kOut), ctx->ebx + kStatusText);
        if (ctx->eax == 0) {
            ReportToCompanion(ctx, 4, 0x9b250);
        } else {
            // Blanks become underscores in the relaunch text only (the slot had them as given).
            for (uint32_t text : {b, a})
                for (uint32_t p = text; Read16(p) != 0; p += 2)
                    if (Read16(p) == 0x20) Write16(p, 0x5f);
            if (Read16(b) != 0)
                CallCdecl(ctx, 0x9b2d6, wide_string_printf, Local(ctx, kFormatted), 0x24a6a0u, ctx->edi, m, a, b);
            else
                CallCdecl(ctx, 0x9b2f2, wide_string_printf, Local(ctx, kFormatted), 0x24a650u, ctx->edi, m, a);
            CallThiscall(ctx, 0x9b307, wide_string_concat, Local(ctx, kOut), Local(ctx, kJoined), Local(ctx, kFormatted));
            CallCdecl(ctx, 0x9b31e, game_relaunch_for_travel, ctx->ebx, WideText(Local(ctx, kJoined)));
            CallThiscall(ctx, 0x9b327, wide_string_destroy, Local(ctx, kJoined));
            CallThiscall(ctx, 0x9b330, wide_string_destroy, Local(ctx, kFormatted));
        }
        CallThiscall(ctx, 0x9b339, wide_string_destroy, Local(ctx, kOut));
        goto handled;
    }
    if (Keyword(ctx, 0x24a630, 0x9b34c)) {
        if (!RestBeginsWithDigit(ctx, 0x9b35a)) goto handled;
        CallCdecl(ctx, 0x9b36b, wcs_to_int, Rest(ctx));
        ctx->edi = ctx->eax;
        if (!KeyValue(ctx, kValueKey, Local(ctx, kValueBuffer), 10, 0x9b388)) {
            CallCdecl(ctx, 0x9b39b, output_device_logf_event, Read32(kLogDevice), 760u, 0x24a588u);
            goto handled;
        }
        CallCdecl(ctx, 0x9b3a9, wcs_to_int, Local(ctx, kValueBuffer));
        const uint32_t m = ctx->eax;
        if (!KeyValue(ctx, kTextKey, Local(ctx, kTextBuffer), 256, 0x9b3c9)) {
            Write16(Local(ctx, kTextBuffer), 0);
            CallCdecl(ctx, 0x9b3e4, output_device_logf_event, Read32(kLogDevice), 760u, 0x24a5e0u);
            goto handled;
        }
        CallThiscall(ctx, 0x9b403, VirtualTarget(ctx->ebx, kSlotSlotLoad), ctx->ebx, ctx->edi, m,
                     Local(ctx, kTextBuffer));
        if (ctx->eax == 0) ReportToCompanion(ctx, 3, 0x9b41a);
        goto handled;
    }
    if (Keyword(ctx, 0x24a568, 0x9b55a)) {
        CallCdecl(ctx, 0x9b56b, output_device_logf, Device(ctx), 0x24a720u, Read32(ctx->ebx + kFailureFlag));
        goto handled;
    }
    if (Keyword(ctx, 0x24a540, 0x9b57e)) {
        CallCdecl(ctx, 0x9b59d, output_device_logf, Device(ctx), 0x229994u, WideText(ctx->ebx + kStatusText));
        goto handled;
    }
    if (Keyword(ctx, 0x24a51c, 0x9b5b0)) {
        Write32(ctx->ebx + kFailureFlag, 0);
        CallThiscall(ctx, 0x9b5c4, wide_string_assign_text, ctx->ebx + kStatusText, kEmptyText);
        goto handled;
    }
    if (Keyword(ctx, 0x24a50c, 0x9b5d7)) {
        if (Read32(kResetBusy) == 0) {
            Write32(kResetBusy, 1);
            CallThiscall(ctx, 0x9b5f8, VirtualTarget(ctx->ebx, kSlotReset), ctx->ebx, kEmptyText, kEmptyText, 0u);
            CallThiscall(ctx, 0x9b601, VirtualTarget(ctx->ebx, kSlotResetDone), ctx->ebx);
            Write32(kResetBusy, 0);
        }
        goto handled;
    }
    // No keyword: the level, the world actor's object, then the base class's handler.
    if (const uint32_t level = Read32(ctx->ebx + kLevel); level != 0) {
        CallThiscall(ctx, 0x9b626, VirtualTarget(level, kSlotLevelCommand), level, ctx->ebp, Device(ctx));
        if (ctx->eax != 0) goto handled;
        CallThiscall(ctx, 0x9b633, checked_member_cast, Read32(ctx->ebx + kLevel));
        if (const uint32_t object = Read32(ctx->eax + 1724); object != 0) {
            CallThiscall(ctx, 0x9b652, VirtualTarget(object, kSlotWorldObjectCommand), object, ctx->ebp, Device(ctx), 0u);
            if (ctx->eax != 0) goto handled;
        }
    }
    CallThiscall(ctx, 0x9b667, engine_base_command, ctx->esi, ctx->ebp, Device(ctx));
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    goto leave;
url_travel_failed:  // 0x9af1f
    CallCdecl(ctx, 0x9af2f, output_device_logf, Device(ctx), 0x24a82cu, WideText(Local(ctx, kErr)));
handled:
    ctx->eax = 1;
leave:
    Push(ctx, ctx->eax);
    CallThiscall(ctx, 0x9af3c, wide_string_destroy, ctx->esp + 4 + kErr);
    ctx->eax = Pop(ctx);
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x9aba0, game_engine_command) { game_engine_command_body(ctx, 0); }
GUEST_ENTRY(0x9af1f, game_engine_command_9af1f) { game_engine_command_body(ctx, 1); }
// Inside an instruction of keyword 15's log code.
GUEST_UNTRANSLATED_ENTRY(0x9b58c, game_engine_command_9b58c);
// The guard pieces: the frame handler and the pieces' catch and throw slots are not
// known, so the routine keeps the guard behaviour through the host guard and nothing
// reaches them.
GUEST_UNTRANSLATED_ENTRY(0x9b6a7, game_engine_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9b6bb, game_engine_command_unwind_funclet);

// ---- the viewport input object's command lines and key filter ----

// this-call on the input object (address of a text pointer, output device), ret 8; eax =
// 0. Each line of the text goes to the viewport's command interface on a press, and on a
// release when it starts with the release word (then without it); otherwise to the input
// object's own.
GUEST_FUNCTION(0x9f5b0, input_exec_text_lines) {
    // Frame: esi, edi pushed, the line buffer, the line's cursor, then the host guard.
    constexpr uint32_t kLine = kHostGuardBytes, kCursor = kLine + 512, kEnd = kCursor + 4, kStreamArg = kEnd + 12;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kEnd - kHostGuardBytes;
    HostGuardEnter(ctx, 0x24b5b4);
    ctx->esi = ctx->ecx;
    for (;;) {
        CallCdecl(ctx, 0x9f5e2, parse_line, Stack(ctx, kStreamArg), ctx->esp + kLine, 256u, 0u);
        if (ctx->eax == 0) break;
        Write32(ctx->esp + kCursor, ctx->esp + kLine);
        const uint32_t action = Read32(ctx->esi + 3752);
        bool to_viewport = action == 1;
        if (action == 3) {
            CallCdecl(ctx, 0x9f60a, parse_command_word, ctx->esp + kCursor, 0x24b5e8u);
            to_viewport = ctx->eax != 0;
        }
        ctx->edi = to_viewport ? Read32(ctx->esi + 3744) + 44 : ctx->esi + 40;
        CallThiscall(ctx, 0x9f630, VirtualTarget(ctx->edi, 0), ctx->edi, Read32(ctx->esp + kCursor),
                     Stack(ctx, kStreamArg + 4));
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    HostGuardLeave(ctx);
    ctx->esp += kEnd - kHostGuardBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}
// Nothing reaches the guard's pair: the host guard stands for the routine's frame handler.
GUEST_UNTRANSLATED_ENTRY(0x9f654, input_exec_text_lines_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9f668, input_exec_text_lines_unwind_funclet);

// this-call on the input object (key code, action, delta), ret 12: eax = 1 to pass the
// event on, 0 to drop a press of a key already down or a release of a key that is up.
// Callers pass key codes 0 to 254; what another code does is left open, and an unchecked
// index would read and write the object's fields past the table, so such a code is
// dropped with no byte touched.
GUEST_FUNCTION(0x9f6a0, input_key_state_filter) {
    const uint32_t key = Stack(ctx, 4), action = Stack(ctx, 8);
    ctx->eax = 0;
    if (key <= 254) {
        const uint32_t down = ctx->ecx + 3760 + key;
        ctx->eax = 1;
        if (action == 1) {
            if (Read8(down) != 0) ctx->eax = 0;
            else Write8(down, 1);
        } else if (action == 3) {
            if (Read8(down) == 0) ctx->eax = 0;
            else Write8(down, 0);
        }
    }
    Ret(ctx, 12);
}

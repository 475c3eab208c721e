// The engine's start-up: fixed configuration values, the engine object, the loading
// screen, the waits and game-file copies of each start-up mode, and the free-space check
// of the saved-data drive.
// The routine's frame handler has no address here, so its guard is a host guard that adds
// its name when an exception passes, as its funclets below do.
#include <cstring>

#include "guest/engine/platform/seconds_clock.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

// Builds the engine in a fixed order: configuration values are written, the engine class is loaded
// and an object of it constructed, the loading screen is started, packages are copied to the
// cache, and the saved-data drive is checked for room. The start-up mode and launch type, read
// from globals that main fills, pick which of three copy branches runs. Integer results of guest
// calls come back in eax, so each is used or stored before the next call. The engine's address is
// returned the same way.
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x16fcd0, loading_screen_start);
GUEST_EXTERN(0x171af0, file_copy_set_engine);
GUEST_EXTERN(0x171f10, package_list_copy_to_cache);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17e782, sys_get_disk_free_space);

namespace guest {
namespace {
constexpr uint32_t kConfig = 0x2c2f00, kCleared = 0x2c2f0c, kRecordMode = 0x477d74, kStartupMode = 0x477d80,
                   kStartPath = 0x477d84, kLogDevice = 0x296190, kErrorDevice = 0x296194;
// kLoadingScreen is the address of the object itself and is passed as this without a read.
// kMovieActive and kScreenInitialised are single bytes that the wait loops poll.
constexpr uint32_t kLoadingScreen = 0x477d90, kScreenFinished = 0x477da5, kMovieActive = 0x479044,
                   kScreenInitialised = 0x479045;
// Each of these globals holds a pointer to a package list, so CopyList reads the word first and
// passes what it finds.
constexpr uint32_t kListMode4 = 0x29b604, kListB = 0x29b608, kListC = 0x29b60c, kListOther = 0x29b610,
                   kListD = 0x29b614;
// The 220-byte game-engine class and the engine base class its object derives from, both
// registered in the engine's package.
constexpr ClassRef kGameEngineClass{0x448b34, 0x9b7c0, 0x94980, 0, 0x230498};
constexpr ClassRef kEngineBaseClass{0x448558, 0x91170, 0x90340, 0, 0x230498};
// Configuration texts and values.
constexpr uint32_t kRateSection = 0x26205c, kEngineSection = 0x230498, kKeyA = 0x262048, kKeyB = 0x262024,
                   kKeyC = 0x26200c, kValueA = 0x262ff8, kValueB = 0x263010, kValueC = 0x262fb8;
constexpr uint32_t kStartSection = 0x23173c, kSkipWaitKey = 0x261fec, kIgnoreSpaceKey = 0x261ec8,
                   kSpaceKey = 0x249830, kSmallSpaceText = 0x22f9a0, kDriveRoot = 0x261c18, kLowSpaceKey = 0x261eb8;
constexpr uint32_t kEngineClassName = 0x248974, kRoutineName = 0x261e6c;
constexpr uint32_t kNormalFormat = 0x261f28, kMode4Format = 0x261fb4, kOtherFormat = 0x261f88,
                   kCopyLine = 0x261efc, kOtherCopyLine = 0x261f5c, kCopiedLine = 0x261edc, kTotalFormat = 0x261e84;
constexpr uint32_t kConstructExpression = 0x229c48, kConstructFile = 0x229c6c;
// Configuration slots; engine slots; game-engine fields.
constexpr uint32_t kReadBoolSlot = 0, kReadTextSlot = 5, kWriteNumberSlot = 10, kWriteTextSlot = 12;
// Virtual calls take a slot index, so the byte offsets in the table are divided by 4: 104 gives
// slot 26 and 108 gives slot 27.
constexpr uint32_t kEngineSlotA = 104 / 4, kEngineSlotB = 108 / 4;
constexpr uint32_t kLowSpaceMessage = 204, kLowSpaceState = 216;
// Frame below ebp: skip-wait, ignore-space, the free bytes (u64), the formatted message.
constexpr uint32_t kSkipWait = 4, kIgnoreSpace = 8, kFreeBytes = 16, kMessage = 28, kLocals = 28;

// Calls one virtual method of the configuration object with exactly four arguments, the last being
// 0. For the bool read, c is the guest address that receives the value; for the writes it is the
// value itself.
uint32_t Config(GuestContext* ctx, uint32_t ret, uint32_t slot, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t config = Read32(kConfig);
    CallThiscall(ctx, ret, VirtualTarget(config, slot), config, a, b, c, 0u);
    return ctx->eax;
}
// The value is widened first because the text slot is given the converted address from eax. The
// second call's return address lies 16 bytes after the first, e.g. 0x176c9f and 0x176caf.
void WriteWide(GuestContext* ctx, uint32_t ret, uint32_t key, uint32_t value) {
    CallCdecl(ctx, ret, ansi_to_wide_temp, value);
    Config(ctx, ret + 0x10, kWriteTextSlot, kEngineSection, key, ctx->eax);
}
void Log(GuestContext* ctx, uint32_t ret, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf, Read32(kLogDevice), format);
}
// A variadic cdecl call takes a double as two stack words, low word first. For 1.5, whose bits are
// 0x3FF8000000000000, the words are 0 and 0x3FF80000.
void LogSeconds(GuestContext* ctx, uint32_t ret, uint32_t format, double seconds) {
    uint64_t bits;
    std::memcpy(&bits, &seconds, 8);
    CallCdecl(ctx, ret, output_device_logf, Read32(kLogDevice), format, static_cast<uint32_t>(bits),
              static_cast<uint32_t>(bits >> 32));
}
// Re-reads the byte every 30 ms, so it ends only when code outside this loop clears it; if the
// byte is already 0 it returns without sleeping.
void WaitWhileMovieActive(GuestContext* ctx) {
    while (Read8(kMovieActive) != 0) {
        CallStdcall(ctx, 0x176d9a, sys_sleep_ms, 30u);
        YieldCheck(ctx);
    }
}
void CopyList(GuestContext* ctx, uint32_t ret, uint32_t list) {
    CallCdecl(ctx, ret, package_list_copy_to_cache, Read32(list), 0u);
}

// Constructs an object of an engine class: the class must derive from the engine base
// class; outer -1 is the transient package.
void EngineObjectConstruct(GuestContext* ctx, uint32_t cls, uint32_t outer, uint32_t name, uint32_t flags) {
    ClassGetInline(ctx, kEngineBaseClass, 0x176e14);
    // The null test comes first so that the chain walk isn't given a null class. A null class and
    // one outside the engine base class both reach the assertion.
    if (cls == 0 || !ClassChainHolds(ctx, cls, ctx->eax))
        CallCdecl(ctx, 0x176e31, guest_assert_fail, kConstructExpression, kConstructFile, 1030u);
    if (outer == 0xFFFFFFFFu) {
        Call(ctx, 0x176e42, object_transient_package_get);
        outer = ctx->eax;
    }
    CallCdecl(ctx, 0x176e5c, object_construct, cls, outer, name, flags, 0u, Read32(kErrorDevice));
}
}  // namespace
}  // namespace guest

// cdecl () -> the engine object, or 0 when construction yields none.
GUEST_FUNCTION(0x176c60, engine_create) {
    using seconds_clock::NowSeconds;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    // The 28 bytes are filled exactly: the message string takes ebp-28 to ebp-17, the free-byte
    // count ebp-16 to ebp-9, and the two flags the words at ebp-8 and ebp-4.
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, kRoutineName);
    Call(ctx, 0x176c6e, time_seconds);
    const double start = FpuPop(ctx);

    Write32(kCleared, 0);
    Config(ctx, 0x176c92, kWriteNumberSlot, kRateSection, kRateSection, 420);
    WriteWide(ctx, 0x176c9f, kKeyA, kValueA);
    WriteWide(ctx, 0x176cc1, kKeyB, kValueB);
    WriteWide(ctx, 0x176ce3, kKeyC, kValueC);
    ClassGetInline(ctx, kGameEngineClass, 0x176d0a, 0x176d17);
    CallCdecl(ctx, 0x176d33, class_static_load, ctx->eax, 0u, kEngineClassName, 0u, 1u, 0u);
    EngineObjectConstruct(ctx, ctx->eax, 0xFFFFFFFFu, 0, 0);
    ctx->esi = ctx->eax;
    const uint32_t engine = ctx->esi;
    if (engine != 0) {  // the guest goes on with a null engine; we return it at once
        CallThiscall(ctx, 0x176d4f, VirtualTarget(engine, kEngineSlotA), engine, 0u);
        CallCdecl(ctx, 0x176d56, file_copy_set_engine, engine);
        const uint32_t skip_wait = ctx->ebp - kSkipWait, ignore_space = ctx->ebp - kIgnoreSpace;
        Write32(skip_wait, 0);
        Config(ctx, 0x176d6f, kReadBoolSlot, kStartSection, kSkipWaitKey, skip_wait);
        // In record mode no loading screen is started, so its finished byte is set by hand; the
        // wait for the initialised byte further down skips record mode too, since it would
        // otherwise wait on a screen not started here.
        if (Read32(kRecordMode) == 0)
            CallThiscall(ctx, 0x176d84, loading_screen_start, kLoadingScreen, engine, 0u);
        else
            Write8(kScreenFinished, 1);

        bool normal = Read32(kStartupMode) == 0;
        if (!normal) {
            if (Read32(skip_wait) == 0) WaitWhileMovieActive(ctx);
            // Both globals are read after the wait. Launch type 3 takes the normal branch whatever
            // the mode: mode 4 with type 3 copies four lists, mode 4 with another type copies one.
            normal = Read32(kStartupMode) == 0 || Read32(kStartPath) == 3;
        }
        double t0, t1;
        uint32_t line;
        if (normal) {
            Log(ctx, 0x176e8a, kNormalFormat);
            while (Read32(kRecordMode) == 0 && Read8(kScreenInitialised) == 0) {
                CallStdcall(ctx, 0x176ea1, sys_sleep_ms, 30u);
                YieldCheck(ctx);
            }
            // The clock starts after the wait, so the logged time covers the copies alone.
            t0 = NowSeconds(ctx, 0x176eb5, tick_seconds);
            CopyList(ctx, 0x176ef9, kListMode4);
            CopyList(ctx, 0x176f07, kListB);
            CopyList(ctx, 0x176f15, kListC);
            CopyList(ctx, 0x176f23, kListD);
            t1 = NowSeconds(ctx, 0x176f2f, tick_seconds);
            line = kCopyLine;
        } else if (Read32(kStartupMode) == 4) {
            Log(ctx, 0x176dc6, kMode4Format);
            Call(ctx, 0x176dcb, time_seconds);
            t0 = FpuPop(ctx);
            CopyList(ctx, 0x176dda, kListMode4);
            Call(ctx, 0x176de2, time_seconds);
            t1 = FpuPop(ctx);
            line = kCopyLine;
        } else {
            Log(ctx, 0x176e0a, kOtherFormat);
            Call(ctx, 0x176e0f, time_seconds);
            t0 = FpuPop(ctx);
            CopyList(ctx, 0x176e1e, kListOther);
            Call(ctx, 0x176e26, time_seconds);
            t1 = FpuPop(ctx);
            line = kOtherCopyLine;
        }
        LogSeconds(ctx, 0x176f79, line, t1 - t0);
        Log(ctx, 0x176f87, kCopiedLine);
        CallThiscall(ctx, 0x176f91, VirtualTarget(engine, kEngineSlotB), engine);

        ClassGetInline(ctx, kGameEngineClass, 0x176fa0, 0x176fad);
        // The class pointer at +36 is followed up its chain; an engine that isn't a game engine
        // gives 0, and the space check below is skipped for it.
        const uint32_t game = ClassChainHolds(ctx, Read32(engine + 36), ctx->eax) ? engine : 0;
        Write32(ignore_space, 0);
        Config(ctx, 0x176fe2, kReadBoolSlot, kStartSection, kIgnoreSpaceKey, ignore_space);
        // The guest would write the result into a null game object; a non-game engine skips it.
        if (Read32(kStartupMode) == 0 && Read32(ignore_space) == 0 && game != 0) {
            const uint32_t config = Read32(kConfig);
            // This slot takes three arguments, so Config, which passes four, can't be used: a
            // thiscall callee removes its own arguments, and the stack would be left uneven.
            CallThiscall(ctx, 0x176ffc, VirtualTarget(config, kReadTextSlot), config, kStartSection, kSpaceKey, 0u);
            const uint32_t text = ctx->eax;
            // Null, empty or unmatched text keeps 150; only a case-blind match with the
            // small-space text lowers it to 5.
            uint32_t needed = 150;
            if (text != 0) {
                CallCdecl(ctx, 0x177010, wcs_length, text);
                if (ctx->eax != 0) {
                    CallCdecl(ctx, 0x177022, wcs_compare_nocase, text, kSmallSpaceText);
                    if (ctx->eax == 0) needed = 5;
                }
            }
            const uint32_t free_bytes = ctx->ebp - kFreeBytes;
            CallStdcall(ctx, 0x177049, sys_get_disk_free_space, kDriveRoot, free_bytes, 0u, 0u);
            const uint64_t free = Read64(free_bytes);
            // Space is counted in units of 16,384 bytes. With 150 needed, 2,457,600 free bytes
            // give 150 and pass, while one byte fewer gives 149 and sets state 2; a failed query
            // sets it too.
            if (ctx->eax == 0 || static_cast<uint32_t>(free >> 14) < needed) Write32(game + kLowSpaceState, 2);
            if (Read32(game + kLowSpaceState) == 2) {
                CallCdecl(ctx, 0x177090, localize_in_section_a, kLowSpaceKey, kEngineSection, 0u);
                const uint32_t message = ctx->ebp - kMessage;
                CallCdecl(ctx, 0x1770a2, wide_string_printf, message, ctx->eax, needed);
                CallThiscall(ctx, 0x1770b3, wide_string_assign, game + kLowSpaceMessage, message);
                CallThiscall(ctx, 0x1770bb, dyn_array_destroy_elem2, message);
            }
        }
        const double end = NowSeconds(ctx, 0x1770d5, tick_seconds);
        LogSeconds(ctx, 0x177137, kTotalFormat, end - start);
    }
    ctx->eax = engine;
    // The guard is left before the registers are popped, mirroring the entry order; esp is then
    // reset from ebp, which drops the locals in one step.
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x1771cb, engine_create_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1771df, engine_create_unwind_funclet, 0x261e6c);

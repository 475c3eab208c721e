// The copy of game files from the disc to the hard disk: a list of names becomes pairs
// of source and target paths, and each file is copied when the source is newer or its
// size differs. A copy either goes through a temporary file in the target's folder that
// then replaces the target, or, while the loading screen runs, in 16 KB chunks under the
// shared render device's lock (owner 5445), released for each write and yield so that
// the screen thread can draw between chunks.
//
// The paths come from the game's own lists and fit the buffers they are copied into.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x3a2b0, objects_begin_load);
GUEST_EXTERN(0x3a3b0, objects_end_load);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17dfdc, sys_get_file_size);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17e484, sys_copy_file);
GUEST_EXTERN(0x17f5bf, sys_move_file_ex);
GUEST_EXTERN(0x17f5d7, sys_create_directory);
GUEST_EXTERN(0x17df11, sys_get_file_times);
GUEST_EXTERN(0x17d59b, sys_compare_file_time);
GUEST_EXTERN(0x17d324, sys_sleep_ex);
GUEST_EXTERN(0x171b00, file_copy);
GUEST_EXTERN(0x171d00, file_copy_if_changed);

namespace guest {
namespace {

constexpr uint32_t kLockOwnerGlobal = 0x477784, kStatusText = 0x477788;
constexpr uint32_t kLockOwnerId = 5445, kLockTake = 2, kLockGive = 0, kSlotLock = 400;
constexpr uint32_t kChunkBytes = 16384, kFrameBytes = 16928, kPathBytes = 524;
constexpr uint32_t kTempName = 0x2600b8, kCopyingFormat = 0x260174, kFolderFormat = 0x26013c,
                   kFailedFormat = 0x2600c8, kSharingText = 0x260118, kOtherErrorText = 0x245948,
                   kOutputDeviceGlobal = 0x2c2efc;
constexpr uint32_t kSeparatorText = 0x2316e4;
constexpr uint32_t kSourceFormat = 0x260280, kTargetFormat = 0x260274, kListLineFormat = 0x260218,
                   kLockedText = 0x260260, kTimedFormat = 0x2601d0, kDoneFormat = 0x260194;
constexpr uint32_t kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;

uint32_t Open(GuestContext* ctx, uint32_t ret, uint32_t path, bool write) {
    CallStdcall(ctx, ret, sys_create_file, path, write ? 0x40000000u : 0x80000000u, write ? 0u : 1u, 0u,
                write ? 2u : 3u, 0x80u, 0u);
    return ctx->eax;
}
void Lock(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t request) {
    CallSlot(ctx, ret, device, kSlotLock, kLockOwnerId, request);
}
// The clock of the per-file timing: the cycle counter in seconds, or the tick seconds.
double TimerSeconds(GuestContext* ctx, uint32_t ret) {
    if (Read32(kTimingFlag) != 0)
        return static_cast<double>(static_cast<int64_t>(ReadGuestTimestamp(ctx))) *
               static_cast<double>(ReadF32(kSecondsPerCycle));
    Call(ctx, ret, tick_seconds);
    return FpuPop(ctx);
}
uint32_t Low(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return static_cast<uint32_t>(bits);
}
uint32_t High(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return static_cast<uint32_t>(bits >> 32);
}
// From wide character `from` on, every '/' becomes '\'.
void BackslashesFrom(uint32_t text, uint32_t from) {
    for (uint32_t i = 0; Read16(text + 2 * i) != 0; ++i)
        if (i >= from && Read16(text + 2 * i) == '/') Write16(text + 2 * i, '\\');
}

}  // namespace
}  // namespace guest

// cdecl (engine object): the owner of the lock that chunked copies take.
GUEST_FUNCTION(0x171af0, file_copy_set_engine) {
    Write32(kLockOwnerGlobal, Arg(ctx, 0));
    return Ret(ctx);
}

// cdecl (8-bit source, 8-bit target, locked byte, keep-existing byte) -> 1 or 0.
GUEST_FUNCTION(0x171b00, file_copy) {
    const uint32_t source = Arg(ctx, 0), target = Arg(ctx, 1);
    const bool locked = Lo8(Arg(ctx, 2)) != 0, keep = Lo8(Arg(ctx, 3)) != 0;
    ctx->eax = kFrameBytes;
    Call(ctx, 0x171b0e, crt_chkstk);
    const uint32_t buffer = ctx->esp, path = buffer + kChunkBytes, count = path + kPathBytes;
    uint32_t result = 0;
    if (locked && Read32(kLockOwnerGlobal) != 0) {
        const uint32_t from = Open(ctx, 0x171b40, source, false);
        if (from != kInvalid) {
            const uint32_t to = Open(ctx, 0x171b60, target, true);
            if (to == kInvalid) {
                CallStdcall(ctx, 0x171b70, kernel_bool_call, from);
            } else {
                const uint32_t device = Read32(Read32(kLockOwnerGlobal) + 76);
                Lock(ctx, 0x171b88, device, kLockTake);
                for (;;) {
                    Write32(count, 0);
                    CallStdcall(ctx, 0x171ba8, sys_read_file, from, buffer, kChunkBytes, count, 0u);
                    if (ctx->eax == 0 || Read32(count) == 0) break;
                    Lock(ctx, 0x171bc0, device, kLockGive);
                    CallStdcall(ctx, 0x171bd8, sys_write_file, to, buffer, Read32(count), count + 4, 0u);
                    CallStdcall(ctx, 0x171be4, sys_sleep_ex, 0u, 1u);
                    Lock(ctx, 0x171bf8, device, kLockTake);
                    YieldCheck(ctx);
                }
                Lock(ctx, 0x171c10, device, kLockGive);
                CallStdcall(ctx, 0x171c1c, kernel_bool_call, from);
                CallStdcall(ctx, 0x171c24, kernel_bool_call, to);
                result = 1;
            }
        }
    } else {
        uint32_t n = 0, slash = kInvalid;
        for (uint32_t c; (c = Read8(target + n)) != 0; ++n) {
            Write8(path + n, c);
            if (c == '\\' || c == '/') slash = n;
        }
        Write8(path + n, 0);
        if (slash != kInvalid) CallCdecl(ctx, 0x171c80, crt_sprintf, path + slash + 1, kTempName);
        CallStdcall(ctx, 0x171ca0, sys_copy_file, source, path, 0u);
        if (ctx->eax != 0) {
            CallStdcall(ctx, 0x171cc0, sys_move_file_ex, path, target, keep ? 0u : 1u);
            result = ctx->eax;
        }
    }
    ctx->esp += kFrameBytes;
    ctx->eax = result;
    return Ret(ctx);
}

// cdecl (8-bit source, 8-bit target, locked byte): copies when the source is newer or
// the sizes differ, after making the target's innermost folder; a failure is logged.
GUEST_FUNCTION(0x171d00, file_copy_if_changed) {
    const uint32_t source = Arg(ctx, 0), target = Arg(ctx, 1), locked = Arg(ctx, 2);
    constexpr uint32_t kFolderChars = 1024;
    ctx->esp -= 16 + 2 * kFolderChars;
    const uint32_t times = ctx->esp, folder = times + 16;
    uint32_t sizes[2] = {0, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        Write64(times + 8 * i, 0);
        const uint32_t handle = Open(ctx, 0x171d30 + 0x40 * i, i == 0 ? source : target, false);
        if (handle != kInvalid) {
            CallStdcall(ctx, 0x171d40 + 0x40 * i, sys_get_file_times, handle, 0u, 0u, times + 8 * i);
            CallStdcall(ctx, 0x171d50 + 0x40 * i, sys_get_file_size, handle, 0u);
            sizes[i] = ctx->eax;
            CallStdcall(ctx, 0x171d60 + 0x40 * i, kernel_bool_call, handle);
        }
    }
    CallStdcall(ctx, 0x171dc0, sys_compare_file_time, times, times + 8);
    if (S32(ctx->eax) > 0 || sizes[0] != sizes[1]) {
        CallCdecl(ctx, 0x171de0, ansi_to_wide_temp, source);
        CallCdecl(ctx, 0x171df0, wcs_format_1024, kStatusText, kCopyingFormat, ctx->eax);
        CallCdecl(ctx, 0x171e00, ansi_to_wide_temp, target);
        CallCdecl(ctx, 0x171e0c, wcs_copy, folder, ctx->eax);
        BackslashesFrom(folder, 3);
        uint32_t last = 0;
        // The search starts at the fourth character; a path shorter than three characters
        // has none, and is not searched past its end (what lies there is left over).
        if (WideLength(folder, 4) >= 3) {
            for (uint32_t from = folder + 6;; from = last + 2) {
                CallCdecl(ctx, 0x171e40, wcs_find_substring, from, kSeparatorText);
                if (ctx->eax == 0) break;
                last = ctx->eax;
                YieldCheck(ctx);
            }
        }
        if (last != 0) {
            Write16(last, 0);
            LogLine(ctx, 0x171e70, Read32(kLogDeviceGlobal), kFolderFormat, folder);
            CallCdecl(ctx, 0x171e80, wide_to_ansi_temp, folder);
            CallStdcall(ctx, 0x171e8c, sys_create_directory, ctx->eax, 0u);
        }
        CallCdecl(ctx, 0x171ea8, file_copy, source, target, locked & 0xFF, 0u);
        if (ctx->eax == 0) {
            Call(ctx, 0x171eb0, last_error_get);
            const uint32_t error = ctx->eax;
            CallCdecl(ctx, 0x171ebc, ansi_to_wide_temp, source);
            const uint32_t wide_source = ctx->eax;
            CallCdecl(ctx, 0x171ec8, ansi_to_wide_temp, target);
            LogLine(ctx, 0x171ee8, Read32(kOutputDeviceGlobal), kFailedFormat, wide_source, ctx->eax, error,
                    error == kSharingViolation ? kSharingText : kOtherErrorText);
        }
    }
    ctx->esp += 16 + 2 * kFolderChars;
    return Ret(ctx);
}

// cdecl (wide list of names, locked byte): every name of the list copied when it changed,
// each timed and logged, inside one load bracket.
GUEST_FUNCTION(0x171f10, package_list_copy_to_cache) {
    const uint32_t locked = Lo8(Arg(ctx, 1));
    constexpr uint32_t kChars = 1024;
    ctx->esp -= 4 + 12 + 4 * kChars;
    const uint32_t list = ctx->esp, token = list + 4, source = token + 12, target = source + 2 * kChars;
    Write32(list, Stack(ctx, 4 + 12 + 4 * kChars + 4));
    std::memset(GuestPtr(token), 0, 12);
    Call(ctx, 0x171f40, time_seconds);
    const double start = FpuPop(ctx);
    Call(ctx, 0x171f48, objects_begin_load);
    for (;;) {
        CallCdecl(ctx, 0x171f60, parse_token_to_string, list, token, 0u);
        if (ctx->eax == 0) break;
        const uint32_t name = Read32(token + 4) != 0 ? Read32(token) : kEmptyWideText;
        CallCdecl(ctx, 0x171f80, wcs_format_1024, source, kSourceFormat, name);
        CallCdecl(ctx, 0x171f98, wcs_format_1024, target, kTargetFormat, name);
        BackslashesFrom(source, 7);
        BackslashesFrom(target, 7);
        LogLine(ctx, 0x171fd0, Read32(kLogDeviceGlobal), kListLineFormat, source, target,
                locked != 0 ? kLockedText : kEmptyWideText);
        const double t0 = TimerSeconds(ctx, 0x171ff0);
        CallCdecl(ctx, 0x172000, wide_to_ansi_temp, source);
        const uint32_t narrow_source = ctx->eax;
        CallCdecl(ctx, 0x172010, wide_to_ansi_temp, target);
        CallCdecl(ctx, 0x172020, file_copy_if_changed, narrow_source, ctx->eax, locked);
        const double seconds = TimerSeconds(ctx, 0x172040) - t0;
        LogLine(ctx, 0x172070, Read32(kLogDeviceGlobal), kTimedFormat, source, target, Low(seconds), High(seconds));
        YieldCheck(ctx);
    }
    Call(ctx, 0x172090, objects_end_load);
    Call(ctx, 0x1720a0, time_seconds);
    const double elapsed = FpuPop(ctx) - start;
    LogLine(ctx, 0x1720c0, Read32(kLogDeviceGlobal), kDoneFormat, Low(elapsed), High(elapsed));
    CallThiscall(ctx, 0x1720d0, wide_string_destroy, token);
    ctx->esp += 4 + 12 + 4 * kChars;
    return Ret(ctx);
}

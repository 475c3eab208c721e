// What the menus and start-up need about saved games and files: the newest-first sort of
// found files, the saved-game search, file-time comparison and text in the console's
// language, opening a saved game's directory and checking a saved game's package.
//
// Saved-game records come from the player's storage: their name and path fields are
// cut to their sizes before they are copied out.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x17d59b, sys_compare_file_time);
GUEST_EXTERN(0x17da0d, sys_file_time_to_local);
GUEST_EXTERN(0x17d4bb, sys_file_time_to_system_time);
GUEST_EXTERN(0x180006, sys_get_setting_7);
GUEST_EXTERN(0x17fe52, sys_find_first_named_folder);
GUEST_EXTERN(0x17ff59, sys_find_next_named_folder);
GUEST_EXTERN(0x17ffa0, sys_find_named_folder_close);
GUEST_EXTERN(0x17fb20, sys_create_named_folder);
GUEST_EXTERN(0x2da90, class_register_size2304);
GUEST_EXTERN(0x27bb0, class_link_init_3850c8);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x2d2d0, object_construct_size2304);

namespace guest {
namespace {

constexpr uint32_t kRecordBytes = 320, kTimeField = 20;
constexpr uint32_t kSaveRecordBytes = 836, kSavePath = 320, kSavePathBytes = 260, kSaveName = 580,
                   kSaveNameChars = 128, kCreationTime = 4;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kSlotDeviceRoot = 52;
constexpr uint32_t kLoaderClassGlobal = 0x2fa0bc, kLoaderPackageText = 0x229908;
constexpr uint32_t kTextChars = 1024;

// sys_compare_file_time of two records' last-write times.
int32_t CompareRecords(GuestContext* ctx, uint32_t ret, uint32_t a, uint32_t b) {
    CallStdcall(ctx, ret, sys_compare_file_time, a + kTimeField, b + kTimeField);
    return S32(ctx->eax);
}
void SwapRecords(uint32_t temp, uint32_t a, uint32_t b) {
    if (a == b) return;
    MoveGuestBytes(temp, a, kRecordBytes);
    MoveGuestBytes(a, b, kRecordBytes);
    MoveGuestBytes(b, temp, kRecordBytes);
}

}  // namespace
}  // namespace guest

// cdecl (array of 320-byte find records, count): sorts them by last-write time, newest
// first: a selection pass for ranges of 8 or fewer, else a partition around the middle
// record, the larger part kept on a stack of 32 ranges.
GUEST_FUNCTION(0x174990, find_records_sort_newest_first) {
    const uint32_t array = Arg(ctx, 0), count = Arg(ctx, 1);
    if (S32(count) < 2) return Ret(ctx);
    ctx->esp -= kRecordBytes;
    const uint32_t temp = ctx->esp;
    uint32_t lows[32], highs[32];
    int depth = 0;
    uint32_t first = array, last = array + (count - 1) * kRecordBytes;
    for (;;) {
        const uint32_t n = (last - first) / kRecordBytes + 1;
        bool next_range = true;
        if (n <= 8) {
            while (last > first) {
                uint32_t oldest = first;
                for (uint32_t r = first + kRecordBytes; r <= last; r += kRecordBytes)
                    if (CompareRecords(ctx, 0x174a40, oldest, r) > 0) oldest = r;
                SwapRecords(temp, oldest, last);
                last -= kRecordBytes;
                YieldCheck(ctx);
            }
        } else {
            SwapRecords(temp, first + (n / 2) * kRecordBytes, first);
            uint32_t i = first, j = last + kRecordBytes;
            for (;;) {
                do i += kRecordBytes;
                while (i <= last && CompareRecords(ctx, 0x174ac0, first, i) <= 0);
                do j -= kRecordBytes;
                while (j > first && CompareRecords(ctx, 0x174af0, first, j) >= 0);
                if (i > j) break;
                SwapRecords(temp, i, j);
                YieldCheck(ctx);
            }
            SwapRecords(temp, first, j);
            // The right part's count is divided unsigned: that differs from the signed count
            // only when the part is empty (i = last + 320), where either way the left part
            // is sorted next.
            const bool left_smaller = S32((j - first) / kRecordBytes - 1) < S32((last - i) / kRecordBytes);
            auto push = [&](uint32_t lo, uint32_t hi) {
                if (depth < 32) {  // the larger part is pushed, so 32 always suffice
                    lows[depth] = lo;
                    highs[depth] = hi;
                    ++depth;
                }
            };
            if (left_smaller) {
                if (i < last) push(i, last);
                if (first + kRecordBytes < j) {
                    last = j - kRecordBytes;
                    next_range = false;
                }
            } else {
                if (first + kRecordBytes < j) push(first, j - kRecordBytes);
                if (i < last) {
                    first = i;
                    next_range = false;
                }
            }
        }
        if (next_range) {
            if (depth == 0) break;
            --depth;
            first = lows[depth];
            last = highs[depth];
        }
        YieldCheck(ctx);
    }
    ctx->esp += kRecordBytes;
    return Ret(ctx);
}

// stdcall (address of the search handle (0 to start), wide name output, wide root in and
// directory output, address for the time's low word, address for its high word), ret 20
// -> 1 while a saved game was found. A call with a null output ends an open search. An
// output given as 0 on a call that finds a saved game is left out rather than written
// through (the callers pass all of them).
GUEST_FUNCTION(0x175220, save_game_find) {
    const uint32_t handle_address = Arg(ctx, 0), name_out = Arg(ctx, 1), root = Arg(ctx, 2), low_out = Arg(ctx, 3),
                   high_out = Arg(ctx, 4);
    ctx->esp -= kSaveRecordBytes + 8;
    const uint32_t record = ctx->esp, local_time = record + kSaveRecordBytes;
    uint32_t result = 0;
    if (Read32(handle_address) == 0) {
        CallCdecl(ctx, 0x175240, wide_to_ansi_temp, root);
        CallStdcall(ctx, 0x17524c, sys_find_first_named_folder, ctx->eax, record);
        Write32(handle_address, ctx->eax == 0xFFFFFFFFu ? 0 : ctx->eax);
        result = ctx->eax == 0xFFFFFFFFu ? 0 : 1;
    } else if (name_out == 0 || root == 0) {
        CallStdcall(ctx, 0x175270, sys_find_named_folder_close, Read32(handle_address));
        Write32(handle_address, 0);
    } else {
        CallStdcall(ctx, 0x175288, sys_find_next_named_folder, Read32(handle_address), record);
        result = ctx->eax != 0 ? 1 : 0;
    }
    if (result != 0) {
        Write16(record + kSaveName + 2 * (kSaveNameChars - 1), 0);
        Write8(record + kSavePath + kSavePathBytes - 1, 0);
        if (name_out != 0) CallCdecl(ctx, 0x1752a8, wcs_copy, name_out, record + kSaveName);
        if (root != 0) {
            CallCdecl(ctx, 0x1752b8, ansi_to_wide_temp, record + kSavePath);
            CallCdecl(ctx, 0x1752c4, wcs_copy, root, ctx->eax);
        }
        CallStdcall(ctx, 0x1752d8, sys_file_time_to_local, record + kCreationTime, local_time);
        if (low_out != 0) Write32(low_out, Read32(local_time));
        if (high_out != 0) Write32(high_out, Read32(local_time + 4));
    }
    ctx->esp += kSaveRecordBytes + 8;
    ctx->eax = result;
    return Ret(ctx, 20);
}

// stdcall (low A, high A, low B, high B), ret 16 -> -1, 0 or 1.
GUEST_FUNCTION(0x175320, file_time_compare) {
    ctx->esp -= 16;
    const uint32_t a = ctx->esp, b = a + 8;
    Write32(a, Stack(ctx, 20));
    Write32(a + 4, Stack(ctx, 24));
    Write32(b, Stack(ctx, 28));
    Write32(b + 4, Stack(ctx, 32));
    CallStdcall(ctx, 0x175350, sys_compare_file_time, a, b);
    ctx->esp += 16;
    return Ret(ctx, 16);
}

// stdcall (low, high, wide output or 0), ret 12: "date time" in the console's language
// (language 1: month first and a 12-hour clock with a suffix).
GUEST_FUNCTION(0x175360, file_time_text) {
    const uint32_t low = Arg(ctx, 0), high = Arg(ctx, 1), out = Arg(ctx, 2);
    if (out == 0) return Ret(ctx, 12);
    constexpr uint32_t kFrame = 8 + 16 + 4 * kTextChars;
    ctx->esp -= kFrame;
    const uint32_t time = ctx->esp, fields = time + 8, date_text = fields + 16, time_text = date_text + 2 * kTextChars;
    Write32(time, low);
    Write32(time + 4, high);
    CallStdcall(ctx, 0x175390, sys_file_time_to_system_time, time, fields);
    const uint32_t year = Read16(fields), month = Read16(fields + 2), day = Read16(fields + 6),
                   hour = Read16(fields + 8), minute = Read16(fields + 10);
    Call(ctx, 0x1753a0, sys_get_setting_7);
    const uint32_t language = ctx->eax;
    switch (language) {
        case 1: CallCdecl(ctx, 0x1753c0, wcs_format_1024, date_text, 0x2617ccu, month, day, year); break;
        case 2: CallCdecl(ctx, 0x1753e0, wcs_format_1024, date_text, 0x2617ccu, year, month, day); break;
        case 3: CallCdecl(ctx, 0x175400, wcs_format_1024, date_text, 0x2617e0u, day, month, year); break;
        default: CallCdecl(ctx, 0x175420, wcs_format_1024, date_text, 0x2617ccu, day, month, year); break;
    }
    if (language == 1) {
        const uint32_t hour12 = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
        CallCdecl(ctx, 0x175450, wcs_format_1024, time_text, 0x2617b8u, hour12, minute);
        CallCdecl(ctx, 0x175468, wcs_append, time_text, hour < 12 ? 0x2617b0u : 0x2617a8u);
    } else {
        CallCdecl(ctx, 0x175480, wcs_format_1024, time_text, 0x2617b8u, hour, minute);
    }
    CallCdecl(ctx, 0x175490, wcs_format_1024, out, 0x22fa98u, date_text, time_text);
    ctx->esp += kFrame;
    return Ret(ctx, 12);
}

// stdcall (a word not read, device index, wide saved-game name, wide output path, create
// flag, counted wide string for a message), ret 24 -> 1 done, 0 failed.
GUEST_FUNCTION(0x1768f0, save_game_open_directory) {
    const uint32_t index = Arg(ctx, 1), name = Arg(ctx, 2), out = Arg(ctx, 3), create = Arg(ctx, 4),
                   message = Arg(ctx, 5);
    constexpr uint32_t kRootChars = 16;
    ctx->esp -= 2 * kRootChars + kSavePathBytes + 12;
    const uint32_t root = ctx->esp, path = root + 2 * kRootChars, text = path + kSavePathBytes;
    std::memset(GuestPtr(root), 0, 2 * kRootChars + kSavePathBytes + 12);
    uint32_t result = 0;
    const uint32_t manager = Read32(kFileManagerGlobal);
    if (CallSlot(ctx, 0x176920, manager, kSlotDeviceRoot, index, root) == 0) {
        LogLine(ctx, 0x176938, Read32(kLogDeviceGlobal), 0x261c20u, index);
    } else {
        CallCdecl(ctx, 0x176950, wide_to_ansi_temp, root);
        CallStdcall(ctx, 0x176970, sys_create_named_folder, ctx->eax, name, create != 0 ? 4u : 3u, 0u, path,
                    kSavePathBytes);
        const uint32_t code = ctx->eax;
        if (code == 0) {
            CallCdecl(ctx, 0x176988, wcs_format_1024, out, 0x261d54u, path);
            result = 1;
        } else {
            CallCdecl(ctx, 0x1769a8, wide_string_printf, text, 0x261ce8u, name, root, code);
            CallThiscall(ctx, 0x1769b4, wide_string_assign, message, text);
            CallThiscall(ctx, 0x1769bc, wide_string_destroy, text);
            LogLine(ctx, 0x1769d8, Read32(kLogDeviceGlobal), 0x261c98u,
                    Read32(message + 4) != 0 ? Read32(message) : kEmptyWideText);
        }
    }
    ctx->esp += 2 * kRootChars + kSavePathBytes + 12;
    ctx->eax = result;
    return Ret(ctx, 24);
}

// this-call (three values for the object's open and close slots +220 and +224, counted
// wide string for the description, counted wide string for a message), ret 20 -> 1 when
// the saved game's package loads and its signed file verified. Errors are suppressed
// on the error device meanwhile.
GUEST_FUNCTION(0x176a30, save_game_check) {
    const uint32_t self = ctx->ecx, a1 = Arg(ctx, 0), a2 = Arg(ctx, 1), a3 = Arg(ctx, 2), description = Arg(ctx, 3),
                   message = Arg(ctx, 4);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    ctx->esp -= 2 * kSavePathBytes;
    const uint32_t path = ctx->esp;
    std::memset(GuestPtr(path), 0, 2 * kSavePathBytes);
    const uint32_t error_device = Read32(kErrorDeviceGlobal);
    Write32(error_device + 4, 1);
    uint32_t result = 0;
    ctx->edi = 0;  // the loader
    if (CallSlot(ctx, 0x176a70, self, 220, a1, a2, a3, path, 0u, message) != 0) {
        if (Read32(kLoaderClassGlobal) == 0) {
            CallCdecl(ctx, 0x176a88, class_register_size2304, kLoaderPackageText);
            Write32(kLoaderClassGlobal, ctx->eax);
            Call(ctx, 0x176a94, class_link_init_3850c8);
        }
        const uint32_t loader_class = Read32(kLoaderClassGlobal);
        Call(ctx, 0x176aa0, object_transient_package_get);
        CallCdecl(ctx, 0x176ab8, object_allocate, loader_class, ctx->eax, 0u, 0u, 0u, Read32(kErrorDeviceGlobal), 0u);
        if (ctx->eax != 0) {
            const uint32_t owner = Read32(self + 104);
            CallThiscall(ctx, 0x176ad8, object_construct_size2304, ctx->eax, Read32(owner + 24), path, owner, 0u);
            ctx->edi = ctx->eax;
        }
        if (ctx->edi != 0) {
            const uint32_t archive = Read32(ctx->edi + 212);
            if (archive != 0 && Read32(archive + 44) == 0) {
                if (Read32(archive + 68) != 0) {
                    result = 1;
                } else {
                    CallThiscall(ctx, 0x176b10, wide_string_assign_text, message, 0x261e18u);
                    LogLine(ctx, 0x176b28, Read32(kLogDeviceGlobal), 0x261dc8u,
                            Read32(message + 4) != 0 ? Read32(message) : kEmptyWideText);
                }
                CallThiscall(ctx, 0x176b38, wide_string_assign, description, ctx->edi + 2288);
            }
            if (Read32(ctx->edi + 208) != 0) {
                LogLine(ctx, 0x176b58, Read32(kLogDeviceGlobal), 0x261d78u, a2, a3);
                result = 0;
            }
        }
    }
    CallSlot(ctx, 0x176b70, self, 224, a1, a2, a3, 0u);
    Write32(Read32(kErrorDeviceGlobal) + 4, 0);
    if (ctx->edi != 0) CallSlot(ctx, 0x176b88, ctx->edi, 12, 1u);
    ctx->esp += 2 * kSavePathBytes;
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

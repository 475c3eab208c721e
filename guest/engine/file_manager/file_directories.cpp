// Routines of the platform file manager that lie with the start-up code: choosing between
// two drive forms of a path by whether the file exists, a file's size, listing a
// directory, deleting a directory with or without its contents; the file-record
// wrapper's find pass-through; and the configuration factory that main hands to the
// core start-up.
//
// The guarded routines' frame handlers have no address here: each runs under a host guard
// that adds its name text when an exception passes, as its funclets below (kept for a
// frame handler that finds them) do. Calls push return addresses chosen inside the
// calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x4a7d0, narrow_text_to_wide_a);
GUEST_EXTERN(0x4a7f0, narrow_text_to_wide_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x4b3b0, wide_string_path_join_text);
GUEST_EXTERN(0x4d030, wide_string_path_join);
GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dfdc, sys_get_file_size);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17f643, sys_remove_directory);
GUEST_EXTERN(0x180315, sys_find_first_file);
GUEST_EXTERN(0x180422, sys_find_next_file);
GUEST_EXTERN(0xceb60, config_cache_construct);
GUEST_EXTERN(0x177eb0, file_manager_prefer_existing);
GUEST_EXTERN(0x178630, file_manager_delete_directory_contents);

namespace guest {
namespace {

constexpr uint32_t kSlotDelete = 12, kSlotDeleteDirectory = 36, kSlotFindFiles = 40, kSlotConvertPath = 72;
constexpr uint32_t kAllPattern = 0x229ca0, kSkipNameA = 0x2303fc, kSkipNameB = 0x262a24;
constexpr uint32_t kConfigTag = 0x2295b8, kConfigBytes = 48;
constexpr uint32_t kFindRecordBytes = 320, kFindName = 44;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kStringDestroy = 0x12000, kStringArrayDestroy = 0x122a0;
constexpr uint32_t kFileSizeName = 0x2625c8, kDeleteContentsName = 0x262958, kDeleteDirectoryName = 0x2629a8,
                   kFindFilesName = 0x2629ec;

// sys_create_file for reading an existing file; ret .. ret + 0x10.
uint32_t OpenForReading(GuestContext* ctx, uint32_t ret, uint32_t path) {
    return OnNarrowPath(ctx, ret, sys_create_file, path, 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
}
// A counted wide string of 12 bytes on the guest stack, empty.
uint32_t LocalString(GuestContext* ctx) {
    ctx->esp -= 12;
    std::memset(GuestPtr(ctx->esp), 0, 12);
    return ctx->esp;
}

}  // namespace
}  // namespace guest

// this-call (wide name, fallback drive code, preferred drive code), ret 12 -> the name
// converted with the preferred code when that file opens, else with the fallback code.
GUEST_FUNCTION(0x177eb0, file_manager_prefer_existing) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), fallback = Arg(ctx, 1), preferred = Arg(ctx, 2);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    const uint32_t string = LocalString(ctx);
    CallSlot(ctx, 0x177ee0, self, kSlotConvertPath, name, preferred);
    CallThiscall(ctx, 0x177eec, wide_string_assign_text, string, ctx->eax);
    const uint32_t handle = OpenForReading(ctx, 0x177f00, StringText(string));
    const bool exists = handle != 0xFFFFFFFFu;
    if (exists) CallStdcall(ctx, 0x177f40, kernel_bool_call, handle);
    const uint32_t result = CallSlot(ctx, 0x177f58, self, kSlotConvertPath, name, exists ? preferred : fallback);
    CallThiscall(ctx, 0x177f68, wide_string_destroy, string);
    ctx->esp += 12;
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (wide name), ret 4 -> the file's size (low 32 bits), or 0xFFFFFFFF.
GUEST_FUNCTION(0x177fc0, file_manager_file_size) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0);
    HostGuardEnter(ctx, kFileSizeName);
    CallThiscall(ctx, 0x177fe0, file_manager_prefer_existing, self, name, 0u, 2u);
    const uint32_t handle = OpenForReading(ctx, 0x177ff0, ctx->eax);
    if (handle != 0xFFFFFFFFu) {
        CallStdcall(ctx, 0x178040, sys_get_file_size, handle, 0u);
        const uint32_t size = ctx->eax;
        CallStdcall(ctx, 0x178050, kernel_bool_call, handle);
        ctx->eax = size;
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x1780b7, file_manager_file_size_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1780cb, file_manager_file_size_unwind_funclet, 0x2625c8);

// this-call (wide path, require-exists, tree (must be set)), ret 12 -> the removal of the
// emptied directory; 0 at the first failed delete or for an empty path. Files go with
// even-if-read-only; subdirectories through slot +36 again.
GUEST_FUNCTION(0x178630, file_manager_delete_directory_contents) {
    const uint32_t self = ctx->ecx, path = Arg(ctx, 0), require = Arg(ctx, 1), tree = Arg(ctx, 2);
    HostGuardEnter(ctx, kDeleteContentsName);
    if (tree == 0) {
        CallCdecl(ctx, 0x178660, guest_assert_fail, 0x2611a0u, 0x2611a8u, 100u);
        // tree-check assert-then-stop: a zero tree stops the program through the assertion
        Unreachable(ctx, 0x178660);
    }
    if (Read16(path) == 0) {
        HostGuardLeave(ctx);
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    // Frame: the path as a string, the pattern, a listing, a joined name. Each is destroyed
    // on every way out: a host unwind action stands for it while it lives, so an exception
    // passing destroys it too.
    ctx->esp -= 48;
    const uint32_t base = ctx->esp, pattern = base + 12, list = base + 24, full = base + 36;
    std::memset(GuestPtr(base), 0, 48);
    CallThiscall(ctx, 0x1786a0, wide_string_construct_text, base, path);
    HostUnwindActionEnter(ctx, kStringDestroy, base);
    CallThiscall(ctx, 0x1786b0, wide_string_path_join_text, base, pattern, kAllPattern);
    HostUnwindActionEnter(ctx, kStringDestroy, pattern);
    uint32_t result = 1;
    for (int pass = 0; pass < 2 && result != 0; ++pass) {
        const bool files = pass == 0;
        CallSlot(ctx, files ? 0x1786d0 : 0x1787c0, self, kSlotFindFiles, list, StringText(pattern), files ? 1u : 0u,
                 files ? 0u : 1u);
        HostUnwindActionEnter(ctx, kStringArrayDestroy, list);
        for (ctx->edi = 0; ctx->edi < Read32(list + 4); ++ctx->edi) {
            CallThiscall(ctx, files ? 0x178710 : 0x178800, wide_string_path_join, base, full,
                         Read32(list) + 12 * ctx->edi);
            HostUnwindActionEnter(ctx, kStringDestroy, full);
            const uint32_t done = files ? CallSlot(ctx, 0x178730, self, kSlotDelete, StringText(full), 1u, 1u)
                                        : CallSlot(ctx, 0x178820, self, kSlotDeleteDirectory, StringText(full), 1u, 1u);
            HostUnwindActionLeave(ctx);
            CallThiscall(ctx, files ? 0x178740 : 0x178830, wide_string_destroy, full);
            if (done == 0) {
                result = 0;
                break;
            }
            YieldCheck(ctx);
        }
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, files ? 0x178780 : 0x178870, wide_string_array_destroy, list);
    }
    if (result != 0) result = CallSlot(ctx, 0x1788a0, self, kSlotDeleteDirectory, path, require, 0u);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1788c0, wide_string_destroy, pattern);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1788c8, wide_string_destroy, base);
    ctx->esp += 48;
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x17891b, file_manager_delete_directory_contents_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17892f, file_manager_delete_directory_contents_unwind_funclet, 0x262958);

// this-call (wide path, require-exists, tree), ret 12 -> 1 on success. A directory that
// does not exist counts as removed unless it must exist.
GUEST_FUNCTION(0x178950, file_manager_delete_directory) {
    const uint32_t self = ctx->ecx, path = Arg(ctx, 0), require = Arg(ctx, 1), tree = Arg(ctx, 2);
    HostGuardEnter(ctx, kDeleteDirectoryName);
    if (tree != 0) {
        CallThiscall(ctx, 0x178970, file_manager_delete_directory_contents, self, path, require, tree);
        HostGuardLeave(ctx);
        return Ret(ctx, 12);
    }
    uint32_t result = 1;
    if (OnNarrowPath(ctx, 0x178980, sys_remove_directory, path) == 0) {
        result = 0;
        if (require == 0) {
            Call(ctx, 0x1789c0, last_error_get);
            result = ctx->eax == kNotFound ? 1 : 0;
        }
    }
    ctx->eax = result;
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x178a13, file_manager_delete_directory_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x178a27, file_manager_delete_directory_unwind_funclet, 0x2629a8);

// this-call (hidden result array, wide pattern, files flag, directories flag), ret 16 ->
// the result: counted wide strings of the names found, without the two names skipped.
GUEST_FUNCTION(0x178a50, file_manager_find_files) {
    const uint32_t result = Arg(ctx, 0), pattern = Arg(ctx, 1), files = Arg(ctx, 2), directories = Arg(ctx, 3);
    HostGuardEnter(ctx, kFindFilesName);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12 + kFindRecordBytes;
    const uint32_t list = ctx->esp, record = list + 12;
    std::memset(GuestPtr(list), 0, 12);
    NarrowCopy narrow = NarrowOnStack(ctx, 0x178a80, pattern);
    CallStdcall(ctx, 0x178a90, sys_find_first_file, narrow.text, record);
    ReleaseNarrow(ctx, narrow);
    ctx->esi = ctx->eax;  // the search handle
    for (bool more = ctx->esi != 0xFFFFFFFFu; more;) {
        // Not in the game: the record's last byte is made 0, so that the conversions below
        // never run past the record however long a name the search wrote.
        Write8(record + kFindRecordBytes - 1, 0);
        CallCdecl(ctx, 0x178ab0, narrow_text_to_wide_b, record + kFindName);
        const uint32_t length = ctx->eax;
        const uint32_t bytes = (2 * length + 6 + 3) & ~3u;
        ctx->eax = bytes;
        Call(ctx, 0x178ac0, crt_chkstk);
        const uint32_t name = ctx->esp;
        Write16(name, 0);
        CallCdecl(ctx, 0x178ad0, narrow_text_to_wide_a, name, record + kFindName, length);
        const bool skipped = EqualsNoCase(ctx, 0x178ae8, name, kSkipNameA) || EqualsNoCase(ctx, 0x178b00, name, kSkipNameB);
        const bool directory = (Read32(record) & 0x10) != 0;
        if (!skipped && (directory ? directories : files) != 0) {
            CallThiscall(ctx, 0x178b30, dyn_array_add, list, 1u, 12u, 0u);
            CallThiscall(ctx, 0x178b48, wide_string_construct_text, Read32(list) + 12 * ctx->eax, name);
        }
        ctx->esp += bytes;
        CallStdcall(ctx, 0x178b70, sys_find_next_file, ctx->esi, record);
        more = ctx->eax != 0;
        YieldCheck(ctx);
    }
    if (ctx->esi != 0xFFFFFFFFu) CallStdcall(ctx, 0x178b90, kernel_bool_call, ctx->esi);
    // The result starts empty, so the assignment copies the listing into it. The array
    // assignment named for this call has no address of its own; it is taken to be the
    // engine's string-array assignment at 0x327c0.
    std::memset(GuestPtr(result), 0, 12);
    CallThiscall(ctx, 0x178ba8, wide_string_array_assign, result, list);
    CallThiscall(ctx, 0x178bb8, wide_string_array_destroy, list);
    ctx->esp += 12 + kFindRecordBytes;
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0x178d2f, file_manager_find_files_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x178d43, file_manager_find_files_unwind_funclet, 0x2629ec);

// this-call (hidden result array, pattern, files flag, directories flag), ret 16: the
// file-record wrapper's find, from the wrapped file manager at +4.
GUEST_FUNCTION(0x178d60, file_record_find_files) {
    const uint32_t result = Arg(ctx, 0);
    CallSlot(ctx, 0x178d80, Read32(ctx->ecx + 4), kSlotFindFiles, result, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
    ctx->eax = result;
    return Ret(ctx, 16);
}

// () -> a new configuration object, or 0.
GUEST_FUNCTION(0x178d90, config_cache_create) {
    const uint32_t object = AllocateBlock(ctx, 0x178da0, kConfigBytes, kConfigTag);
    if (object != 0) {
        ctx->ecx = object;
        Call(ctx, 0x178db0, config_cache_construct);
    }
    ctx->eax = object;
    return Ret(ctx);
}

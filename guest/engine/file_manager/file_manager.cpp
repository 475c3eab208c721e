// The platform file manager (the static object at 0x2bc4d0): engine file names become
// console drive paths in one shared conversion buffer; files are deleted, moved and
// copied, directories made, memory units mounted and released; it picks the newer of
// two copies of a file, estimates the storage of a saved game and counts the storage
// blocks of a path.
//
// PlatformFileManager: +0 vtable, +4 .. +11 the drive letter of memory units 1 to 8
// (index i at +3+i; 0 = not mounted).
//
// Paths longer than the buffers they are copied into (typed console commands, travel
// URLs and host file names reach these routines) are refused: the conversion yields an
// empty text and a move or copy whose target does not fit fails.
//
// The guarded routines' frame handlers have no address here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do. Calls push
// return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x17f0b6, sys_set_file_attributes);
GUEST_EXTERN(0x17f23d, sys_delete_path);
GUEST_EXTERN(0x17e484, sys_copy_file);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x17f1a7, sys_move_file);
GUEST_EXTERN(0x17f5d7, sys_create_directory);
GUEST_EXTERN(0x17df11, sys_get_file_times);
GUEST_EXTERN(0x17ebc2, sys_get_cluster_size);
GUEST_EXTERN(0x17f2cb, sys_count_folder_blocks);
GUEST_EXTERN(0x17d59b, sys_compare_file_time);
GUEST_EXTERN(0x223fa7, usb_mu_mount);
GUEST_EXTERN(0x2240b6, usb_mu_unmount);
GUEST_EXTERN(0x173dd0, file_manager_generic_copy);
GUEST_EXTERN(0x173f80, file_manager_generic_make_directory);

namespace guest {
namespace {

constexpr uint32_t kPathBuffer = 0x4790a8, kPathBufferChars = 512;
constexpr uint32_t kCompletePathMark = 0x231368, kDrivePrefix = 0x237ea0, kSeparator = 0x22fafc;
constexpr uint32_t kDefaultDirectory = 0x261b8c, kClusterDriveRoot = 0x261c18;
constexpr uint32_t kMoveTargetChars = 260, kCopyTargetChars = 256;
constexpr uint32_t kDeviceEvent = 760, kMoveEvent = 767;
constexpr uint32_t kNotFound = 2, kAlreadyExists = 183;
constexpr uint32_t kSlotDelete = 12, kSlotConvertPath = 72, kSlotDefaultDirectory = 48;
constexpr uint32_t kBlockBytes = 16384, kBlocksCap = 50001;
// Name texts of the guarded routines.
constexpr uint32_t kDeleteName = 0x261544, kMoveName = 0x261578, kMakeDirectoryName = 0x2617f8,
                   kDefaultDirectoryName = 0x261b40;
constexpr uint32_t kSlotInitAnsi = 0x2293e8, kSlotQueryFullAttributes = 0x2294e8, kSlotOpenFile = 0x229450,
                   kSlotClose = 0x229420;

bool Failed(uint32_t status) { return S32(status) < 0; }

uint32_t ConvertPath(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t name, uint32_t drive) {
    return CallSlot(ctx, ret, self, kSlotConvertPath, name, drive);
}
// Copies a wide text into `chars` characters of room; false (nothing copied) when it
// does not fit with its terminator.
bool CopyIfFits(GuestContext* ctx, uint32_t ret, uint32_t target, uint32_t text, uint32_t chars) {
    if (WideLength(text, chars) >= chars) return false;
    CallCdecl(ctx, ret, wcs_copy, target, text);
    return true;
}
// Memory-unit index 1 to 8 as port (0-3) and slot (0 top, 1 bottom).
uint32_t PortOf(uint32_t index) { return (index - 1) / 2; }
uint32_t SlotOf(uint32_t index) { return (index - 1) % 2; }

}  // namespace
}  // namespace guest

// this-call (wide path, drive code), ret 8 -> 0x4790a8 holding the converted path.
GUEST_FUNCTION(0x174f30, file_manager_convert_path) {
    const uint32_t path = Arg(ctx, 0), drive = Arg(ctx, 1);
    std::memset(GuestPtr(kPathBuffer), 0, 2 * kPathBufferChars);
    CallCdecl(ctx, 0x174f4f, wcs_find_substring, path, kCompletePathMark);
    const bool complete = ctx->eax != 0;
    const uint32_t prefix = complete ? 0 : WideLength(kDrivePrefix, kPathBufferChars);
    // A path that does not fit the buffer with its prefix is refused: the result is empty.
    if (prefix + WideLength(path, kPathBufferChars) >= kPathBufferChars) {
        ctx->eax = kPathBuffer;
        return Ret(ctx, 8);
    }
    if (!complete) CallCdecl(ctx, 0x174f6a, wcs_copy, kPathBuffer, kDrivePrefix);
    if (drive == 1) Write16(kPathBuffer, 'U');
    if (drive == 2) Write16(kPathBuffer, 'Z');
    if (drive == 3) Write16(kPathBuffer, 'T');
    CallCdecl(ctx, 0x174fa8, wcs_append, kPathBuffer, path);
    // Each pass turns one more separator into a backslash; a separator that already
    // begins with one would never go away, so that ends the loop too.
    for (uint32_t pass = 0; pass < kPathBufferChars; ++pass) {
        CallCdecl(ctx, 0x174fc0, wcs_find_substring, kPathBuffer, kSeparator);
        if (ctx->eax == 0 || Read16(ctx->eax) == '\\') break;
        Write16(ctx->eax, '\\');
        YieldCheck(ctx);
    }
    ctx->eax = kPathBuffer;
    return Ret(ctx, 8);
}

// this-call (one word, not read), ret 4 -> 1.
GUEST_FUNCTION(0x174f20, file_manager_stub_true) {
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (wide name, require-exists, even-if-read-only), ret 12 -> 1 or 0.
GUEST_FUNCTION(0x174c50, file_manager_delete) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), require = Arg(ctx, 1), even_read_only = Arg(ctx, 2);
    HostGuardEnter(ctx, kDeleteName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    const uint32_t path = ConvertPath(ctx, 0x174c6a, self, name, 0);
    if (even_read_only != 0) OnNarrowPath(ctx, 0x174c90, sys_set_file_attributes, path, 0x80u);
    uint32_t result = 1;
    if (OnNarrowPath(ctx, 0x174cd0, sys_delete_path, path) == 0) {
        result = 0;
        if (require == 0) {
            Call(ctx, 0x174d10, last_error_get);
            result = ctx->eax == kNotFound ? 1 : 0;
        }
    }
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x174d59, file_manager_delete_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174d6d, file_manager_delete_unwind_funclet, 0x261544);

// this-call (wide target, wide source, replace, even-if-read-only, attributes; the last
// three not read), ret 20 -> 1 or 0. The source's 8-bit copy is made before the target's
// delete, whose own conversion reuses the shared buffer.
GUEST_FUNCTION(0x174d90, file_manager_move) {
    const uint32_t self = ctx->ecx, target = Arg(ctx, 0), source = Arg(ctx, 1);
    HostGuardEnter(ctx, kMoveName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= 2 * kMoveTargetChars;
    const uint32_t buffer = ctx->esp;
    uint32_t result = 0;
    if (CopyIfFits(ctx, 0x174dc4, buffer, ConvertPath(ctx, 0x174db8, self, target, 0), kMoveTargetChars)) {
        const uint32_t src = ConvertPath(ctx, 0x174dd4, self, source, 0);
        NarrowCopy narrow_source = NarrowOnStack(ctx, 0x174de0, src);
        CallSlot(ctx, 0x174e00, self, kSlotDelete, buffer, 0u, 1u);
        NarrowCopy narrow_target = NarrowOnStack(ctx, 0x174e20, buffer);
        CallStdcall(ctx, 0x174e40, sys_move_file, narrow_source.text, narrow_target.text);
        result = ctx->eax != 0 ? 1 : 0;
        ReleaseNarrow(ctx, narrow_target);
        ReleaseNarrow(ctx, narrow_source);
        if (result == 0)
            CallCdecl(ctx, 0x174e80, output_device_logf_event, Read32(kLogDeviceGlobal), kMoveEvent, 0x2615a8u, src,
                      buffer);
    }
    ctx->esp += 2 * kMoveTargetChars;
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0x174ee1, file_manager_move_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174ef5, file_manager_move_unwind_funclet, 0x261578);

// this-call (wide target, wide source, replace, even-if-read-only, keep attributes,
// progress routine or 0), ret 24 -> 1 or 0. The converted source is kept in a local
// copy too, as the progress copy converts paths again through the shared buffer.
GUEST_FUNCTION(0x1754c0, file_manager_copy) {
    const uint32_t self = ctx->ecx, target = Arg(ctx, 0), source = Arg(ctx, 1), replace = Arg(ctx, 2),
                   even_read_only = Arg(ctx, 3), keep = Arg(ctx, 4), progress = Arg(ctx, 5);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= 2 * kCopyTargetChars + 2 * kPathBufferChars;
    const uint32_t buffer = ctx->esp, src = buffer + 2 * kCopyTargetChars;
    uint32_t result = 0;
    if (CopyIfFits(ctx, 0x1754ec, buffer, ConvertPath(ctx, 0x1754e0, self, target, 0), kCopyTargetChars)) {
        CopyIfFits(ctx, 0x175504, src, ConvertPath(ctx, 0x1754f8, self, source, 0), kPathBufferChars);
        if (even_read_only != 0) OnNarrowPath(ctx, 0x175510, sys_set_file_attributes, buffer, 0u);
        if (progress != 0) {
            CallThiscall(ctx, 0x175540, file_manager_generic_copy, self, buffer, src, replace, even_read_only, keep,
                         progress);
            result = ctx->eax;
        } else {
            NarrowCopy narrow_source = NarrowOnStack(ctx, 0x175560, src);
            NarrowCopy narrow_target = NarrowOnStack(ctx, 0x175580, buffer);
            CallStdcall(ctx, 0x1755a0, sys_copy_file, narrow_source.text, narrow_target.text, replace == 0 ? 1u : 0u);
            result = ctx->eax != 0 ? 1 : 0;
            ReleaseNarrow(ctx, narrow_target);
            ReleaseNarrow(ctx, narrow_source);
        }
        if (result != 0 && keep == 0) OnNarrowPath(ctx, 0x1755c0, sys_set_file_attributes, buffer, 0u);
    }
    ctx->esp += 2 * kCopyTargetChars + 2 * kPathBufferChars;
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 24);
}

// this-call (wide console path, tree flag), ret 8 -> 1 or 0. The path is used as given.
GUEST_FUNCTION(0x1756c0, file_manager_make_directory) {
    const uint32_t self = ctx->ecx, path = Arg(ctx, 0), tree = Arg(ctx, 1);
    HostGuardEnter(ctx, kMakeDirectoryName);
    if (tree != 0) {
        CallThiscall(ctx, 0x1756e0, file_manager_generic_make_directory, self, path, 1u);
        HostGuardLeave(ctx);
        return Ret(ctx, 8);
    }
    uint32_t result = 1;
    if (OnNarrowPath(ctx, 0x175700, sys_create_directory, path, 0u) == 0) {
        Call(ctx, 0x175740, last_error_get);
        result = ctx->eax == kAlreadyExists ? 1 : 0;
    }
    ctx->eax = result;
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x175779, file_manager_make_directory_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17578d, file_manager_make_directory_unwind_funclet, 0x2617f8);

// this-call (hidden result: a counted wide string to construct), ret 4 -> that address.
GUEST_FUNCTION(0x1764b0, file_manager_default_directory) {
    const uint32_t result = Arg(ctx, 0);
    HostGuardEnter(ctx, kDefaultDirectoryName);
    constexpr uint32_t kChars = 1024;
    ctx->esp -= 2 * kChars;
    const uint32_t text = ctx->esp;
    std::memset(GuestPtr(text), 0, 2 * kChars);
    Write64(text, Read64(kDefaultDirectory));
    CallThiscall(ctx, 0x1764f0, wide_string_construct_text, result, text);
    ctx->esp += 2 * kChars;
    ctx->eax = result;
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x17652e, file_manager_default_directory_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x176542, file_manager_default_directory_unwind_funclet, 0x261b40);

// this-call (hidden result), ret 4: the file-record manager's default directory, from
// the wrapped file manager at +4.
GUEST_FUNCTION(0x1768d0, file_manager_wrapper_default_directory) {
    const uint32_t result = Arg(ctx, 0);
    CallSlot(ctx, 0x1768e0, Read32(ctx->ecx + 4), kSlotDefaultDirectory, result);
    ctx->eax = result;
    return Ret(ctx, 4);
}

// this-call (device index, wide output of at least 4 characters), ret 8 -> 1 or 0.
GUEST_FUNCTION(0x175000, file_manager_device_root) {
    const uint32_t self = ctx->ecx, index = Arg(ctx, 0), out = Arg(ctx, 1);
    const uint32_t log = Read32(kLogDeviceGlobal);
    if (S32(index) < 0 || S32(index) > 8) {
        CallCdecl(ctx, 0x175030, output_device_logf_event, log, kDeviceEvent, 0x2615e8u, index);
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    ctx->esp -= 4;
    const uint32_t root = ctx->esp;
    Write32(root, 0x005C3A55);  // "U:\"
    uint32_t result = 1;
    if (index >= 1) {
        const uint32_t letter = Read8(self + 3 + index);
        if (letter != 0) {
            Write8(root, letter);
        } else {
            CallStdcall(ctx, 0x175080, usb_mu_mount, PortOf(index), SlotOf(index), root);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0x175098, output_device_logf_event, log, kDeviceEvent, 0x261638u, ctx->eax);
                result = 0;
            } else {
                Write8(self + 3 + index, Read8(root));
            }
        }
    }
    if (result != 0) {
        CallCdecl(ctx, 0x1750c0, ansi_to_wide_temp, root);
        CallCdecl(ctx, 0x1750cc, wcs_copy, out, ctx->eax);
    }
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 8);
}

// this-call (device index), ret 4 -> 1 or 0.
GUEST_FUNCTION(0x175120, file_manager_release_device) {
    const uint32_t self = ctx->ecx, index = Arg(ctx, 0);
    const uint32_t log = Read32(kLogDeviceGlobal);
    if (S32(index) < 0 || S32(index) > 8) {
        CallCdecl(ctx, 0x175150, output_device_logf_event, log, kDeviceEvent, 0x261690u, index);
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    ctx->eax = 1;
    if (index == 0) return Ret(ctx, 4);
    if (Read8(self + 3 + index) == 0) {
        CallCdecl(ctx, 0x175180, output_device_logf_event, log, kDeviceEvent, 0x2616e0u, index);
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    CallStdcall(ctx, 0x1751a0, usb_mu_unmount, PortOf(index), SlotOf(index));
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x1751b8, output_device_logf_event, log, kDeviceEvent, 0x261748u, ctx->eax);
        ctx->eax = 0;
    } else {
        Write8(self + 3 + index, 0);
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// this-call (wide name, drive code A, drive code B), ret 12 -> the name converted for
// the drive whose copy was written last (B on a tie or when neither exists).
// Frame (esi = this, ebx = the pass, 0 for A and 1 for B): [esp] the counted string,
// [esp+12] time A, [esp+20] time B, then the saved ebx and esi; arguments from [esp+40].
// Entry 1 (0x1765e7) goes on from the first conversion's return with its text in eax.
namespace guest {
static void file_manager_newest_copy_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kString = 0, kTimeA = 12, kTimeB = 20, kArgs = 40;
    uint32_t string = 0, handle = 0, name = 0;
    if (entry == 1) goto converted;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    ctx->esp -= 28;
    Write64(ctx->esp + kTimeA, 0);
    Write64(ctx->esp + kTimeB, 0);
    ctx->ebx = 0;
next_pass:
    name = Stack(ctx, kArgs);
    ConvertPath(ctx, 0x1765e8, ctx->esi, name, Stack(ctx, kArgs + 4 + 4 * ctx->ebx));
converted:
    string = ctx->esp + kString;
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, 0x1765f4, wide_string_construct_text, string, ctx->eax);
    handle = OnNarrowPath(ctx, 0x176600, sys_create_file, StringText(string), 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
    if (handle != 0xFFFFFFFFu) {
        CallStdcall(ctx, 0x176640, sys_get_file_times, handle, 0u, 0u, ctx->esp + kTimeA + 8 * ctx->ebx);
        CallStdcall(ctx, 0x176650, kernel_bool_call, handle);
    }
    CallThiscall(ctx, 0x176660, wide_string_destroy, string);
    if (ctx->ebx == 0) {
        ctx->ebx = 1;
        goto next_pass;
    }
    CallStdcall(ctx, 0x176680, sys_compare_file_time, ctx->esp + kTimeA, ctx->esp + kTimeB);
    name = Stack(ctx, kArgs);
    ConvertPath(ctx, 0x1766a0, ctx->esi, name, Stack(ctx, S32(ctx->eax) > 0 ? kArgs + 4 : kArgs + 8));
    ctx->esp += 28;
    ctx->ebx = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x176560, file_manager_newest_copy) { file_manager_newest_copy_body(ctx, 0); }
GUEST_ENTRY(0x1765e7, file_manager_newest_copy_1765e7) { file_manager_newest_copy_body(ctx, 1); }

// this-call (number of data bytes of a saved game), ret 4 -> storage bytes: two
// clusters, the rounded 4,096-byte metadata and the rounded data with its header.
GUEST_FUNCTION(0x1767b0, file_manager_save_bytes_needed) {
    const uint32_t data_bytes = Arg(ctx, 0);
    auto rounded_up = [&](uint32_t ret, uint32_t div_address, uint32_t bytes) {
        CallStdcall(ctx, ret, sys_get_cluster_size, kClusterDriveRoot);
        const uint32_t cluster = ctx->eax;
        ctx->eax = bytes;
        ctx->edx = 0;
        Div32(ctx, div_address, cluster);
        return (ctx->eax + (ctx->edx != 0 ? 1 : 0)) * cluster;
    };
    const uint32_t data_alloc = rounded_up(0x1767c8, 0x1767d0, data_bytes + 24);
    const uint32_t meta_alloc = rounded_up(0x1767f0, 0x1767f8, 4096);
    CallStdcall(ctx, 0x176818, sys_get_cluster_size, kClusterDriveRoot);
    const uint32_t two_clusters = 2 * ctx->eax;
    const uint32_t total = two_clusters + meta_alloc + data_alloc;
    CallCdecl(ctx, 0x176850, output_device_logf_event, Read32(kLogDeviceGlobal), kDeviceEvent, 0x261b98u, data_bytes,
              data_alloc, meta_alloc, two_clusters, total);
    ctx->eax = total;
    return Ret(ctx, 4);
}

// this-call (wide console path; this not read), ret 4 -> 16,384-byte blocks, 0 on
// failure. Goes on in the system library's block count, which is translated here; its
// calls push return addresses inside this entry's range.
GUEST_FUNCTION(0x1754a0, file_blocks_of_path) {
    const uint32_t path = Arg(ctx, 0);
    CallCdecl(ctx, 0x1754a9, wide_to_ansi_temp, path);
    const uint32_t narrow = ctx->eax;
    // Frame: name record (8), object attributes (12), I/O status (8), handle, count,
    // full attributes (56), directory work area (416).
    constexpr uint32_t kFrame = 8 + 12 + 8 + 4 + 4 + 56 + 416;
    ctx->esp -= kFrame;
    const uint32_t name = ctx->esp, attributes = name + 8, io = attributes + 12, handle = io + 8,
                   count = handle + 4, info = count + 4, work = info + 56;
    CallStdcall(ctx, 0x1754ae, Read32(kSlotInitAnsi), name, narrow);
    Write32(attributes, 0xFFFFFFFDu);
    Write32(attributes + 4, name);
    Write32(attributes + 8, 0x40);
    CallStdcall(ctx, 0x1754b2, Read32(kSlotQueryFullAttributes), attributes, info);
    uint32_t status = ctx->eax, result = 0;
    if (!Failed(status)) {
        if (Read32(info + 48) & 0x10) {
            Write32(count, 0);
            CallStdcall(ctx, 0x1754b6, Read32(kSlotOpenFile), handle, 0x100001u, attributes, io, 3u, 0x4021u);
            status = ctx->eax;
            if (!Failed(status)) {
                CallStdcall(ctx, 0x1754ba, sys_count_folder_blocks, Read32(handle), count, work);
                status = ctx->eax;
                CallStdcall(ctx, 0x1754bc, Read32(kSlotClose), Read32(handle));
            }
            if (!Failed(status)) result = Read32(count);
        } else if (Read32(info + 44) != 0) {
            result = kBlocksCap;
        } else {
            const uint32_t size = Read32(info + 40);
            result = size / kBlockBytes + (size % kBlockBytes != 0 ? 1 : 0);
            if (result > kBlocksCap) result = kBlocksCap;
        }
    }
    if (Failed(status)) {
        CallStdcall(ctx, 0x1754be, last_error_from_status, status);
        result = 0;
    }
    ctx->esp += kFrame;
    ctx->eax = result;
    return Ret(ctx, 4);
}

// The search over named folders below a root path, giving each folder's path and display
// name, and the count of 16 KB blocks that a directory tree occupies, capped at 50,001
// (guest 0x17f2cb and 0x17f946-0x17ffc0).
//
// Entry names come from host listings: a path that does not fit its 260-byte field is
// skipped like the paths of 247 characters or more, and a root that leaves no room for
// the search pattern is refused with 206 (name too long). Calls push return addresses
// chosen inside each calling routine's own range, in the order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17f777, sys_file_has_unicode_bom);
GUEST_EXTERN(0x17f7bb, sys_read_text_value);
GUEST_EXTERN(0x180315, sys_find_first_file);
GUEST_EXTERN(0x180422, sys_find_next_file);
GUEST_EXTERN(0x180473, sys_copy_narrow_bounded_guarded);
GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotInitAnsi = 10, kSlotClose = 24, kSlotOpen = 36, kSlotQueryDirectory = 75;
constexpr uint32_t kMetadataName = 0x2633ac, kKeyText = 0x2633fc, kSearchPattern = 0x26341c;
constexpr uint32_t kSearchTag = 0x53425645, kInvalidHandle = 0xFFFFFFFF, kDirectory = 0x10;
constexpr uint32_t kNoMoreFiles = 18, kNoMemory = 8, kNameTooLong = 206;
constexpr uint32_t kPathField = 320, kDisplayName = 580, kEntryName = 44, kFieldSize = 260;
constexpr uint32_t kBlockCap = 50001, kBlockBytes = 16384;

uint32_t NarrowLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}
void CopyText(uint32_t to, uint32_t from, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) Write8(to + i, Read8(from + i));
    Write8(to + length, 0);
}
}  // namespace
}  // namespace guest

// stdcall (find record, root path, root length) -> 1 when the entry is a named folder
// whose metadata file gives its display name (at +580), else 0. The path field (+320)
// is left as the folder path followed by the metadata name's first character.
GUEST_FUNCTION(0x17f946, sys_read_folder_display_name) {
    const uint32_t record = Arg(ctx, 0), root = Arg(ctx, 1), root_length = Arg(ctx, 2);
    const uint32_t path = record + kPathField;
    ctx->eax = 0;
    if ((Read32(record) & kDirectory) == 0) return Ret(ctx, 12);
    const uint32_t name_length = NarrowLength(record + kEntryName);
    const uint32_t d = root_length + name_length;
    if (root_length >= kFieldSize || d >= kFieldSize) return Ret(ctx, 12);  // does not fit: skipped
    CopyText(path, root, root_length);
    CopyText(path + root_length, record + kEntryName, name_length);
    if (d <= 258) {
        Write8(path + d, '\\');
        Write8(path + d + 1, 0);
    }
    const uint32_t meta_length = NarrowLength(kMetadataName);
    if (d >= 247 || d + meta_length >= kFieldSize) return Ret(ctx, 12);
    CopyText(path + d, kMetadataName, meta_length);
    uint32_t result = 0;
    CallStdcall(ctx, 0x17f9c0, sys_create_file, path, 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
    const uint32_t handle = ctx->eax;
    if (handle != kInvalidHandle) {
        CallStdcall(ctx, 0x17f9d0, sys_file_has_unicode_bom, handle);
        result = ctx->eax;
        if (result == 1) {
            CallStdcall(ctx, 0x17f9e0, sys_read_text_value, handle, kKeyText, record + kDisplayName, 128u);
            result = ctx->eax;
        }
        CallStdcall(ctx, 0x17fa00, kernel_bool_call, handle);
    }
    Write8(path + d + 1, 0);
    ctx->eax = result;
    return Ret(ctx, 12);
}

// stdcall (root path, find record) -> a search block, or 0xFFFFFFFF with the last error
// (18 when no entry is a named folder, 8 without memory, or the basic search's).
GUEST_FUNCTION(0x17fe52, sys_find_first_named_folder) {
    const uint32_t root = Arg(ctx, 0), record = Arg(ctx, 1);
    ctx->esp -= kFieldSize;
    const uint32_t pattern = ctx->esp;
    const uint32_t n = NarrowLength(root), pattern_length = NarrowLength(kSearchPattern);
    uint32_t result = kInvalidHandle;
    if (n + pattern_length >= kFieldSize) {
        CallStdcall(ctx, 0x17fe70, last_error_set, kNameTooLong);
    } else {
        CopyText(pattern, root, n);
        CopyText(pattern + n, kSearchPattern, pattern_length);
        CallStdcall(ctx, 0x17fe90, sys_find_first_file, pattern, record);
        const uint32_t search = ctx->eax;
        result = search;
        if (search != kInvalidHandle) {
            for (;;) {
                CallStdcall(ctx, 0x17fea0, sys_read_folder_display_name, record, root, n);
                if (ctx->eax == 1) break;
                CallStdcall(ctx, 0x17feb0, sys_find_next_file, search, record);
                if (ctx->eax == 0) {
                    CallStdcall(ctx, 0x17fec0, kernel_bool_call, search);
                    CallStdcall(ctx, 0x17fed0, last_error_set, kNoMoreFiles);
                    result = kInvalidHandle;
                    break;
                }
                YieldCheck(ctx);
            }
        }
        if (result != kInvalidHandle) {
            CallStdcall(ctx, 0x17fee0, local_alloc, 0u, 272u);
            const uint32_t block = ctx->eax;
            if (block == 0) {
                CallStdcall(ctx, 0x17fef0, kernel_bool_call, search);
                CallStdcall(ctx, 0x17ff00, last_error_set, kNoMemory);
                result = kInvalidHandle;
            } else {
                Write32(block, kSearchTag);
                Write32(block + 4, search);
                Write32(block + 8, n);
                CallStdcall(ctx, 0x17ff40, sys_copy_narrow_bounded_guarded, block + 12, root, kFieldSize);
                result = block;
            }
        }
    }
    ctx->eax = result;
    ctx->esp += kFieldSize;
    return Ret(ctx, 8);
}

// stdcall (search block, find record) -> non-zero when one more named folder was found.
GUEST_FUNCTION(0x17ff59, sys_find_next_named_folder) {
    const uint32_t block = Arg(ctx, 0), record = Arg(ctx, 1);
    uint32_t found;
    for (;;) {
        CallStdcall(ctx, 0x17ff70, sys_find_next_file, Read32(block + 4), record);
        found = ctx->eax;
        if (found == 0) break;
        CallStdcall(ctx, 0x17ff88, sys_read_folder_display_name, record, block + 12, Read32(block + 8));
        if (ctx->eax != 0) break;
        YieldCheck(ctx);
    }
    ctx->eax = found;
    return Ret(ctx, 8);
}

// stdcall (search block) -> the close result; 0 for a block without the tag.
GUEST_FUNCTION(0x17ffa0, sys_find_named_folder_close) {
    const uint32_t block = Arg(ctx, 0);
    ctx->eax = 0;
    if (Read32(block) == kSearchTag) {
        const uint32_t search = Read32(block + 4);
        CallStdcall(ctx, 0x17ffb0, local_free, block);
        CallStdcall(ctx, 0x17ffbb, kernel_bool_call, search);
    }
    return Ret(ctx, 4);
}

// stdcall (open directory handle, address of the u32 block total, 326-byte work area)
// -> NTSTATUS. Adds the tree's 16 KB blocks (files rounded up, each directory's entries
// at 256 a block) to the total, stopping at 50,001; the end of the listing is success.
GUEST_FUNCTION(0x17f2cb, sys_count_folder_blocks) {
    const uint32_t handle = Arg(ctx, 0), total = Arg(ctx, 1), work = Arg(ctx, 2);
    constexpr uint32_t kStatusBlock = 0, kName = 8, kAttributes = 16, kChild = 28, kFrame = 32;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    uint32_t restart = 1, entries = 0, status;
    for (;;) {
        status = Kernel(ctx, 0x17f300, kSlotQueryDirectory, handle, 0u, 0u, 0u, frame + kStatusBlock, work, 326u, 1u,
                        0u, restart);
        restart = 0;
        if (Failed(status)) break;
        ++entries;
        if ((Read32(work + 56) & kDirectory) != 0) {
            Write8(work + 64 + Read32(work + 60), 0);
            Kernel(ctx, 0x17f340, kSlotInitAnsi, frame + kName, work + 64);
            Write32(frame + kAttributes, handle);
            Write32(frame + kAttributes + 4, frame + kName);
            Write32(frame + kAttributes + 8, 0x40);
            status = Kernel(ctx, 0x17f370, kSlotOpen, frame + kChild, 0x100001u, frame + kAttributes,
                            frame + kStatusBlock, 3u, 0x4021u);
            if (!Failed(status)) {
                const uint32_t child = Read32(frame + kChild);
                CallStdcall(ctx, 0x17f390, sys_count_folder_blocks, child, total, work);
                status = ctx->eax;
                Kernel(ctx, 0x17f3a0, kSlotClose, child);
            }
        } else {
            const uint32_t size = Read32(work + 40);
            if (Read32(work + 44) != 0) {
                Write32(total, kBlockCap);
                break;
            }
            const uint32_t blocks = size / kBlockBytes + (size % kBlockBytes != 0 ? 1 : 0);
            if (blocks >= kBlockCap) {
                Write32(total, kBlockCap);
                break;
            }
            Write32(total, Read32(total) + blocks);
        }
        if (Read32(total) >= kBlockCap) {
            Write32(total, kBlockCap);
            break;
        }
        if (Failed(status)) break;
        YieldCheck(ctx);
    }
    const uint32_t sum = Read32(total) + entries / 256 + (entries % 256 != 0 ? 1 : 0);
    Write32(total, sum < kBlockCap ? sum : kBlockCap);
    if (status == 0x80000006 || status == 0xC000000F) status = 0;
    ctx->eax = status;
    ctx->esp += kFrame;
    return Ret(ctx, 12);
}

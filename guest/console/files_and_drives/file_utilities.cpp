// File and directory utilities over the kernel's file functions (guest 0x17dd93-0x17f642):
// end of file, file times and size, copying with a progress routine, moving and renaming
// (across devices by copying), creating a directory, and a volume's free space and
// allocation-unit size. Kernel failures become the last error through
// last_error_from_status and a 0 result.
//
// Each routine keeps its kernel records in one frame on the guest stack. Calls push return
// addresses chosen inside each calling routine's own range, in the order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17f0b6, sys_set_file_attributes);
GUEST_EXTERN(0x17f23d, sys_delete_path);
GUEST_EXTERN(0x18fb90, crt_allmul);
GUEST_EXTERN(0x17e1a2, sys_copy_file_ex);
GUEST_EXTERN(0x17f4cf, sys_move_file_with_progress);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotInitAnsi = 10, kSlotClose = 24, kSlotSetInformation = 25, kSlotRead = 27,
                   kSlotWrite = 28, kSlotQueryInformation = 29, kSlotQueryVolume = 30, kSlotCreate = 34,
                   kSlotFreeMemory = 35, kSlotOpen = 36, kSlotAllocateMemory = 37;
constexpr uint32_t kClassBasic = 4, kClassRename = 10, kClassDisposition = 13, kClassPosition = 14,
                   kClassAllocation = 19, kClassEndOfFile = 20, kClassNetworkOpen = 34, kVolumeSize = 3;
constexpr uint32_t kDriveRoot = 0xFFFFFFFD, kCaseInsensitive = 0x40;
constexpr uint32_t kCopyChunk = 65536, kNotSameDevice = 0xC00000D4, kRequestAborted = 0xC0000240,
                   kEndOfFile = 0xC0000011;
constexpr uint32_t kNoMemory = 8, kFileNotFound = 2, kPathNotFound = 3;

// One frame layout for every routine of this unit, from esp after it is opened.
constexpr uint32_t kHandle = 0, kOtherHandle = 4, kStatusBlock = 8, kName = 16, kAttributes = 24,
                   kRename = 36, kInfo = 52, kBasic = 108, kScratch = 148, kOffset = 156, kBuffer = 164,
                   kFrameSize = 168;

uint32_t OpenFrame(GuestContext* ctx) {
    ctx->esp -= kFrameSize;
    return ctx->esp;
}
void CloseFrame(GuestContext* ctx) { ctx->esp += kFrameSize; }

// The attributes record of the frame naming a path below the drive root.
uint32_t NamePath(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t path) {
    Kernel(ctx, ret, kSlotInitAnsi, frame + kName, path);
    Write32(frame + kAttributes, kDriveRoot);
    Write32(frame + kAttributes + 4, frame + kName);
    Write32(frame + kAttributes + 8, kCaseInsensitive);
    return frame + kAttributes;
}

// A failed status as the last error: 0 for the routine's result.
uint32_t Fail(GuestContext* ctx, uint32_t ret, uint32_t status) {
    CallStdcall(ctx, ret, last_error_from_status, status);
    return 0;
}

uint32_t Query(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t handle, uint32_t record, uint32_t length,
               uint32_t info_class) {
    return Kernel(ctx, ret, kSlotQueryInformation, handle, frame + kStatusBlock, record, length, info_class);
}
uint32_t SetInformation(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t handle, uint32_t record,
                        uint32_t length, uint32_t info_class) {
    return Kernel(ctx, ret, kSlotSetInformation, handle, frame + kStatusBlock, record, length, info_class);
}
}  // namespace
}  // namespace guest

// stdcall (handle) -> 1; 0 on failure. The end of file and the allocation size become
// the current position.
GUEST_FUNCTION(0x17dd93, sys_set_end_of_file) {
    const uint32_t handle = Arg(ctx, 0);
    const uint32_t frame = OpenFrame(ctx);
    uint32_t status = Query(ctx, 0x17ddb0, frame, handle, frame + kScratch, 8, kClassPosition);
    if (!Failed(status)) status = SetInformation(ctx, 0x17ddd0, frame, handle, frame + kScratch, 8, kClassEndOfFile);
    if (!Failed(status)) status = SetInformation(ctx, 0x17ddf0, frame, handle, frame + kScratch, 8, kClassAllocation);
    ctx->eax = Failed(status) ? Fail(ctx, 0x17de10, status) : 1;
    CloseFrame(ctx);
    return Ret(ctx, 4);
}

// stdcall (handle, creation, last access, last write; each address may be 0) -> 1; 0 on
// failure.
GUEST_FUNCTION(0x17df11, sys_get_file_times) {
    const uint32_t handle = Arg(ctx, 0), creation = Arg(ctx, 1), access = Arg(ctx, 2), write = Arg(ctx, 3);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t status = Query(ctx, 0x17df30, frame, handle, frame + kInfo, 56, kClassNetworkOpen);
    if (Failed(status)) {
        ctx->eax = Fail(ctx, 0x17df50, status);
    } else {
        if (creation != 0) Write64(creation, Read64(frame + kInfo));
        if (access != 0) Write64(access, Read64(frame + kInfo + 8));
        if (write != 0) Write64(write, Read64(frame + kInfo + 16));
        ctx->eax = 1;
    }
    CloseFrame(ctx);
    return Ret(ctx, 16);
}

// stdcall (handle, address of a u64) -> 1 with the end of file stored; 0 on failure.
GUEST_FUNCTION(0x17df9e, sys_get_file_size_ex) {
    const uint32_t handle = Arg(ctx, 0), size = Arg(ctx, 1);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t status = Query(ctx, 0x17dfc0, frame, handle, frame + kInfo, 56, kClassNetworkOpen);
    if (Failed(status)) {
        ctx->eax = Fail(ctx, 0x17dfd0, status);
    } else {
        Write64(size, Read64(frame + kInfo + 40));
        ctx->eax = 1;
    }
    CloseFrame(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The progress routine (13 words, it removes them): 0 continue, 3 continue without
// further calls, anything else stop.
uint32_t Progress(GuestContext* ctx, uint32_t ret, uint32_t routine, uint64_t size, uint64_t copied, uint32_t reason,
                  uint32_t source, uint32_t destination, uint32_t data) {
    const uint32_t size_lo = static_cast<uint32_t>(size), size_hi = static_cast<uint32_t>(size >> 32),
                   copied_lo = static_cast<uint32_t>(copied), copied_hi = static_cast<uint32_t>(copied >> 32);
    CallStdcall(ctx, ret, routine, size_lo, size_hi, copied_lo, copied_hi, size_lo, size_hi, copied_lo, copied_hi, 1u,
                reason, source, destination, data);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// stdcall (source, destination, progress routine or 0, data word, cancel address (not
// read), copy flags) -> 1; 0 on failure. Copies in 64 KB chunks through a system-memory
// buffer; a destination that was created is deleted on every failure, a stop asked for
// by the progress routine included (0xC0000240). Bit 0 of the flags fails on an existing
// destination. A read that reports no bytes before the end ends the copy as a failure
// (a file that shrank while it was copied), so the loop always advances.
GUEST_FUNCTION(0x17e1a2, sys_copy_file_ex) {
    const uint32_t source_path = Arg(ctx, 0), destination_path = Arg(ctx, 1), data = Arg(ctx, 3),
                   flags = Arg(ctx, 5);
    uint32_t progress = Arg(ctx, 2);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t buffer = Kernel(ctx, 0x17e1c0, kSlotAllocateMemory, kCopyChunk, 4u);
    if (buffer == 0) {
        CallStdcall(ctx, 0x17e1d0, last_error_set, kNoMemory);
        ctx->eax = 0;
        CloseFrame(ctx);
        return Ret(ctx, 24);
    }
    Write32(frame + kBuffer, buffer);
    uint32_t attributes = NamePath(ctx, 0x17e1e0, frame, source_path);
    uint32_t status = Kernel(ctx, 0x17e200, kSlotOpen, frame + kHandle, 0x80100000u, attributes, frame + kStatusBlock,
                             1u, 0x60u);
    if (Failed(status)) {
        Kernel(ctx, 0x17e210, kSlotFreeMemory, buffer, kCopyChunk);
        ctx->eax = Fail(ctx, 0x17e220, status);
        CloseFrame(ctx);
        return Ret(ctx, 24);
    }
    const uint32_t source = Read32(frame + kHandle);
    status = Query(ctx, 0x17e240, frame, source, frame + kInfo, 56, kClassNetworkOpen);
    if (!Failed(status)) {
        Write64(frame + kScratch, Read64(frame + kInfo + 40));  // allocation size of the destination
        attributes = NamePath(ctx, 0x17e260, frame, destination_path);
        status = Kernel(ctx, 0x17e280, kSlotCreate, frame + kOtherHandle, 0x40100000u, attributes,
                        frame + kStatusBlock, frame + kScratch, 0x80u, 0u, (flags & 1) != 0 ? 2u : 5u, 0x64u);
    }
    if (Failed(status)) {
        Kernel(ctx, 0x17e290, kSlotClose, source);
        Kernel(ctx, 0x17e2a0, kSlotFreeMemory, buffer, kCopyChunk);
        ctx->eax = Fail(ctx, 0x17e2b0, status);
        CloseFrame(ctx);
        return Ret(ctx, 24);
    }
    const uint32_t destination = Read32(frame + kOtherHandle);
    const uint64_t size = Read64(frame + kInfo + 40);
    uint64_t copied = 0;
    status = 0;
    if (progress != 0) {
        const uint32_t answer = Progress(ctx, 0x17e2e0, progress, size, 0, 1, source, destination, data);
        if (answer == 3) progress = 0;
        else if (answer != 0) status = kRequestAborted;
    }
    if (!Failed(status)) {
        Write64(frame + kScratch, size);
        SetInformation(ctx, 0x17e300, frame, destination, frame + kScratch, 8, kClassEndOfFile);  // not checked
        while (static_cast<int64_t>(copied) < static_cast<int64_t>(size)) {
            Write64(frame + kOffset, copied);
            status = Kernel(ctx, 0x17e340, kSlotRead, source, 0u, 0u, 0u, frame + kStatusBlock, buffer, kCopyChunk,
                            frame + kOffset);
            if (Failed(status)) break;
            const uint32_t bytes = Read32(frame + kStatusBlock + 4);
            if (bytes == 0) {
                status = kEndOfFile;
                break;
            }
            status = Kernel(ctx, 0x17e370, kSlotWrite, destination, 0u, 0u, 0u, frame + kStatusBlock, buffer, bytes,
                            frame + kOffset);
            if (Failed(status)) break;
            copied += Read32(frame + kStatusBlock + 4);  // the write's count: the kernel writes all it is given
            if (progress != 0) {
                const uint32_t answer = Progress(ctx, 0x17e3a0, progress, size, copied, 0, source, destination, data);
                if (answer == 3) {
                    progress = 0;
                } else if (answer != 0) {
                    status = kRequestAborted;
                    break;
                }
            }
            YieldCheck(ctx);
        }
    }
    if (!Failed(status)) {
        for (uint32_t i = 0; i < 32; i += 4) Write32(frame + kBasic + i, Read32(frame + kInfo + i));
        Write32(frame + kBasic + 32, Read32(frame + kInfo + 48));
        Write32(frame + kBasic + 36, 0);
        status = SetInformation(ctx, 0x17e3e0, frame, destination, frame + kBasic, 40, kClassBasic);
    }
    Kernel(ctx, 0x17e400, kSlotFreeMemory, buffer, kCopyChunk);
    Kernel(ctx, 0x17e410, kSlotClose, source);
    uint32_t result = 1;
    if (Failed(status)) {
        Write8(frame + kScratch, 1);  // delete when closed
        SetInformation(ctx, 0x17e430, frame, destination, frame + kScratch, 1, kClassDisposition);
        result = Fail(ctx, 0x17e440, status);
    }
    Kernel(ctx, 0x17e450, kSlotClose, destination);
    ctx->eax = result;
    CloseFrame(ctx);
    return Ret(ctx, 24);
}

namespace guest {
namespace {
// Opens the existing path for deletion and renames it to the new path; the status.
uint32_t RenamePath(GuestContext* ctx, uint32_t entry, uint32_t frame, uint32_t existing, uint32_t new_path,
                    uint32_t replace) {
    const uint32_t attributes = NamePath(ctx, entry + 0x10, frame, existing);
    uint32_t status =
        Kernel(ctx, entry + 0x20, kSlotOpen, frame + kHandle, 0x110000u, attributes, frame + kStatusBlock, 7u, 0x4020u);
    if (Failed(status)) return status;
    Write32(frame + kRename, replace);  // one byte, three bytes not used
    Write32(frame + kRename + 4, kDriveRoot);
    Kernel(ctx, entry + 0x30, kSlotInitAnsi, frame + kRename + 8, new_path);
    status = SetInformation(ctx, entry + 0x40, frame, Read32(frame + kHandle), frame + kRename, 16, kClassRename);
    Kernel(ctx, entry + 0x50, kSlotClose, Read32(frame + kHandle));
    return status;
}
}  // namespace
}  // namespace guest

// stdcall (existing path, new path) -> 1; 0 on failure. Renames within a device.
GUEST_FUNCTION(0x17f1a7, sys_move_file) {
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t status = RenamePath(ctx, 0x17f1a7, frame, Read32(frame + kFrameSize + 4),
                                       Read32(frame + kFrameSize + 8), 0);
    ctx->eax = Failed(status) ? Fail(ctx, 0x17f200, status) : 1;
    CloseFrame(ctx);
    return Ret(ctx, 8);
}

// stdcall (existing path, new path, progress routine or 0, data word, move flags) -> 1;
// 0 on failure. Bit 0 replaces an existing target; bit 1 copies and deletes when the
// target lies on another device (the copy's result stands even when the deletion fails).
GUEST_FUNCTION(0x17f4cf, sys_move_file_with_progress) {
    const uint32_t existing = Arg(ctx, 0), new_path = Arg(ctx, 1), progress = Arg(ctx, 2), data = Arg(ctx, 3),
                   flags = Arg(ctx, 4);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t status = RenamePath(ctx, 0x17f4cf, frame, existing, new_path, flags & 1);
    if (!Failed(status)) {
        ctx->eax = 1;
    } else if (status == kNotSameDevice && (flags & 2) != 0) {
        CallStdcall(ctx, 0x17f540, sys_copy_file_ex, existing, new_path, progress, data, 0u, (flags & 1) != 0 ? 4u : 5u);
        const uint32_t result = ctx->eax;
        if (result != 0) {
            CallStdcall(ctx, 0x17f550, sys_delete_path, existing);
            if (ctx->eax == 0) {
                CallStdcall(ctx, 0x17f560, sys_set_file_attributes, existing, 0x80u);
                CallStdcall(ctx, 0x17f570, sys_delete_path, existing);
            }
        }
        ctx->eax = result;
    } else {
        ctx->eax = Fail(ctx, 0x17f590, status);
    }
    CloseFrame(ctx);
    return Ret(ctx, 20);
}

// stdcall (existing path, new path, move flags): the move without a progress routine.
GUEST_FUNCTION(0x17f5bf, sys_move_file_ex) {
    CallStdcall(ctx, 0x17f5d2, sys_move_file_with_progress, Arg(ctx, 0), Arg(ctx, 1), 0u, 0u, Arg(ctx, 2));
    return Ret(ctx, 12);
}

// stdcall (path, attributes (not read)) -> 1; 0 on failure, also when it exists.
GUEST_FUNCTION(0x17f5d7, sys_create_directory) {
    const uint32_t path = Arg(ctx, 0);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t attributes = NamePath(ctx, 0x17f5e0, frame, path);
    const uint32_t status = Kernel(ctx, 0x17f5f0, kSlotCreate, frame + kHandle, 0x100001u, attributes,
                                   frame + kStatusBlock, 0u, 0x80u, 3u, 2u, 0x4021u);
    if (Failed(status)) {
        ctx->eax = Fail(ctx, 0x17f5f8, status);
    } else {
        Kernel(ctx, 0x17f5fc, kSlotClose, Read32(frame + kHandle));
        ctx->eax = 1;
    }
    CloseFrame(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// Opens the path as a directory and reads its volume's size record into the frame's
// info area; false with the last error set (2 reported as 3).
bool QueryVolumeSize(GuestContext* ctx, uint32_t entry, uint32_t frame, uint32_t path) {
    const uint32_t attributes = NamePath(ctx, entry + 0x10, frame, path);
    uint32_t status = Kernel(ctx, entry + 0x20, kSlotOpen, frame + kHandle, 0x100001u, attributes,
                             frame + kStatusBlock, 3u, 0x800021u);
    if (Failed(status)) {
        Fail(ctx, entry + 0x30, status);
        CallStdcall(ctx, entry + 0x38, last_error_get);
        if (ctx->eax == kFileNotFound) CallStdcall(ctx, entry + 0x40, last_error_set, kPathNotFound);
        return false;
    }
    status = Kernel(ctx, entry + 0x50, kSlotQueryVolume, Read32(frame + kHandle), frame + kStatusBlock, frame + kInfo,
                    24u, kVolumeSize);
    Kernel(ctx, entry + 0x60, kSlotClose, Read32(frame + kHandle));
    if (Failed(status)) {
        Fail(ctx, entry + 0x70, status);
        return false;
    }
    return true;
}
uint32_t UnitBytes(uint32_t frame) { return Read32(frame + kInfo + 16) * Read32(frame + kInfo + 20); }
}  // namespace
}  // namespace guest

// stdcall (path, free bytes, total bytes, total free bytes; u64 addresses, each may be 0)
// -> 1; 0 on failure.
GUEST_FUNCTION(0x17e782, sys_get_disk_free_space) {
    const uint32_t path = Arg(ctx, 0), free_bytes = Arg(ctx, 1), total_bytes = Arg(ctx, 2), total_free = Arg(ctx, 3);
    const uint32_t frame = OpenFrame(ctx);
    uint32_t result = 0;
    if (QueryVolumeSize(ctx, 0x17e782, frame, path)) {
        const uint32_t unit = UnitBytes(frame);
        CallStdcall(ctx, 0x17e810, crt_allmul, Read32(frame + kInfo + 8), Read32(frame + kInfo + 12), unit, 0u);
        const uint64_t free = uint64_t{ctx->edx} << 32 | ctx->eax;
        CallStdcall(ctx, 0x17e820, crt_allmul, Read32(frame + kInfo), Read32(frame + kInfo + 4), unit, 0u);
        const uint64_t total = uint64_t{ctx->edx} << 32 | ctx->eax;
        if (free_bytes != 0) Write64(free_bytes, free);
        if (total_bytes != 0) Write64(total_bytes, total);
        if (total_free != 0) Write64(total_free, free);
        result = 1;
    }
    ctx->eax = result;
    CloseFrame(ctx);
    return Ret(ctx, 16);
}

// stdcall (path) -> the bytes of one allocation unit of its volume; 0 on failure.
GUEST_FUNCTION(0x17ebc2, sys_get_cluster_size) {
    const uint32_t path = Arg(ctx, 0);
    const uint32_t frame = OpenFrame(ctx);
    ctx->eax = QueryVolumeSize(ctx, 0x17ebc2, frame, path) ? UnitBytes(frame) : 0;
    CloseFrame(ctx);
    return Ret(ctx, 4);
}

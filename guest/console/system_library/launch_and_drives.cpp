// Launching an image through the kernel's launch-data page, removing a drive letter,
// reading a mounted drive's volume name, and the bounded text copies that run inside a
// structured-exception guard so that a bad pointer gives 0 instead of a fault
// (guest 0x17e4ec-0x17ee1a, 0x180473-0x1804d8).
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x17e4ec, sys_write_launch_data);
GUEST_EXTERN(0x180473, sys_copy_narrow_bounded_guarded);
GUEST_EXTERN(0x17ed74, sys_copy_wide_bounded_guarded);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotErrorFromStatus = 1, kSlotInitAnsi = 10, kSlotClose = 24, kSlotFsControl = 32,
                   kSlotOpen = 36, kSlotPersist = 56, kSlotAllocatePage = 57, kSlotPageWord = 58,
                   kSlotReturnToFirmware = 59, kSlotRemoveDriveLink = 64;
constexpr uint32_t kDefaultDirectory = 0x263264, kDriveLinkFormat = 0x263368;
constexpr uint32_t kMountedDrives = 0x47c9ac, kDriveXFlag = 0x47c9a8;
constexpr uint32_t kPageBytes = 4096, kPathBytes = 519, kLaunchDataOffset = 1024, kLaunchDataBytes = 3072;
constexpr uint32_t kNoLaunchData = 0xFFFFFFFF, kNoMemory = 0xC0000017, kQuickReboot = 2;
constexpr uint32_t kVolumeNameQuery = 0x9411c, kAnswerChars = 32, kNotMounted = 15;

// The optional notification record at +0x250 of the processor block.
uint32_t NotificationRecord(GuestContext* ctx) { return Read32(Read32(Fs(ctx, 0x20)) + 0x250); }

// Bounded copies: at most `count` elements of `width` bytes, always terminated inside
// them unless count is 0.
void CopyBounded(uint32_t destination, uint32_t source, uint32_t count, uint32_t width) {
    uint32_t i = 0;
    while (i < count) {
        const uint32_t value = width == 1 ? Read8(source + i) : Read16(source + 2 * i);
        if (width == 1)
            Write8(destination + i, value);
        else
            Write16(destination + 2 * i, value);
        ++i;
        if (value == 0) return;
    }
    if (count != 0) {
        if (width == 1)
            Write8(destination + count - 1, 0);
        else
            Write16(destination + 2 * (count - 1), 0);
    }
}
// The guarded copies' body in try level 0 of the runtime's frame.
void GuardedCopy(GuestContext* ctx, uint32_t scope_table, uint32_t width) {
    SehFrameEnter(ctx, scope_table, 16);
    SetTryState(ctx, 0);
    const uint32_t destination = Read32(ctx->ebp + 8);
    CopyBounded(destination, Read32(ctx->ebp + 12), Read32(ctx->ebp + 16), width);
    ctx->eax = destination;
    SetTryState(ctx, -1);
    SehFrameLeave(ctx);
    Ret(ctx, 12);
}
// The filter: every exception is handled.
void AcceptEveryException(GuestContext* ctx) {
    ctx->eax = 1;
    Ret(ctx);
}
// The handler: back to the frame's stack, out of the try level, result 0.
void ReturnZeroFromGuard(GuestContext* ctx) {
    ctx->esp = Read32(ctx->ebp - 0x18);
    SetTryState(ctx, -1);
    ctx->eax = 0;
    SehFrameLeave(ctx);
    Ret(ctx, 12);
}

// The volume-name routine's frame, from esp: handle, link name's string record, object
// attributes, I/O status block, request, 64-byte answer, 12-byte name buffer. Its last
// status lives in esi, saved above the frame.
constexpr uint32_t kHandle = 0, kName = 4, kAttributes = 12, kStatusBlock = 24, kRequest = 32, kAnswer = 44,
                   kLinkText = 108, kVolumeFrame = 120;

void VolumeNameBody(GuestContext* ctx, int entry) {
    uint32_t frame = 0, letter = 0;
    if (entry == 1) goto convert;
    letter = Lo8(Arg(ctx, 0));
    if (((Read32(kMountedDrives) >> ((letter - 70) & 31)) & 1) == 0) {
        ctx->eax = kNotMounted;
        return Ret(ctx, 12);
    }
    Push(ctx, ctx->esi);
    ctx->esp -= kVolumeFrame;
    frame = ctx->esp;
    CallCdecl(ctx, 0x17ec9a, crt_sprintf, frame + kLinkText, kDriveLinkFormat, letter);
    Kernel(ctx, 0x17eca8, kSlotInitAnsi, frame + kName, frame + kLinkText);
    Write32(frame + kAttributes, 0);
    Write32(frame + kAttributes + 4, frame + kName);
    Write32(frame + kAttributes + 8, 0x40);
    ctx->esi = Kernel(ctx, 0x17ecd1, kSlotOpen, frame + kHandle, 0x80100000u, frame + kAttributes,
                      frame + kStatusBlock, 7u, 0x10u);
    if (!Failed(ctx->esi)) {
        Write32(frame + kRequest, 16);
        Write32(frame + kRequest + 4, 64);
        Write32(frame + kRequest + 8, frame + kAnswer);
        ctx->esi = Kernel(ctx, 0x17ecfd, kSlotFsControl, Read32(frame + kHandle), 0u, 0u, 0u, frame + kStatusBlock,
                          kVolumeNameQuery, frame + kRequest, 12u, 0u, 0u);
        if (!Failed(ctx->esi)) {
            // The smaller as unsigned words: a capacity with its top bit set counts as large.
            const uint32_t capacity = Arg(ctx, 2 + (kVolumeFrame + 4) / 4);
            CallStdcall(ctx, 0x17ed17, sys_copy_wide_bounded_guarded, Arg(ctx, 1 + (kVolumeFrame + 4) / 4),
                        frame + kAnswer, capacity < kAnswerChars ? capacity : kAnswerChars);
        }
        Kernel(ctx, 0x17ed24, kSlotClose, Read32(frame + kHandle));
    }
convert:  // 0x17ed2b: frame open, last status in esi
    Kernel(ctx, 0x17ed31, kSlotErrorFromStatus, ctx->esi);
    ctx->esp += kVolumeFrame;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// stdcall (file name or 0, directory or 0, launch data type, title identifier, launch
// data) -> 0, or 0xC0000017 when the kernel has no page.
GUEST_FUNCTION(0x17e4ec, sys_write_launch_data) {
    const uint32_t file = Arg(ctx, 0), type = Arg(ctx, 2), title = Arg(ctx, 3), data = Arg(ctx, 4);
    uint32_t directory = Arg(ctx, 1);
    const uint32_t page_word = KernelSlot(kSlotPageWord);
    if (Read32(page_word) == 0) Write32(page_word, Kernel(ctx, 0x17e503, kSlotAllocatePage, kPageBytes));
    const uint32_t page = Read32(page_word);
    if (page == 0) {
        ctx->eax = kNoMemory;
        return Ret(ctx, 20);
    }
    Kernel(ctx, 0x17e525, kSlotPersist, page, kPageBytes, 1u);
    if (directory == 0) directory = kDefaultDirectory;
    for (uint32_t i = 0; i < kPageBytes; i += 4) Write32(page + i, 0);
    Write32(page, type);
    Write32(page + 4, title);
    if (type != kNoLaunchData)
        for (uint32_t i = 0; i < kLaunchDataBytes; i += 4) Write32(page + kLaunchDataOffset + i, Read32(data + i));
    if (file != 0) {
        CallStdcall(ctx, 0x17e589, sys_copy_narrow_bounded_guarded, page + 8, directory, kPathBytes);
        uint32_t n = 0;
        while (Read8(page + 8 + n) != 0) ++n;
        Write8(page + 8 + n, ';');
        CallStdcall(ctx, 0x17e5b8, sys_copy_narrow_bounded_guarded, page + 9 + n, file, kPathBytes - n);
    }
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// stdcall (as sys_write_launch_data) -> an error code; on success the kernel relaunches
// and the call does not come back.
GUEST_FUNCTION(0x17e62a, sys_launch_image) {
    for (uint32_t i = 0; i < 5; ++i) Push(ctx, Arg(ctx, 4));  // the five arguments, in order
    Call(ctx, 0x17e63f, sys_write_launch_data);
    uint32_t status = ctx->eax;
    if (!Failed(status)) {
        const uint32_t record = NotificationRecord(ctx);
        // The kernel never fills the record, so nothing shows how its routine returns: it is
        // called as one that removes its own two arguments.
        if (record != 0) CallStdcall(ctx, 0x17e654, Read32(record + 0x14), 2u, 0u);
        status = Kernel(ctx, 0x17e65c, kSlotReturnToFirmware, kQuickReboot);
    }
    Kernel(ctx, 0x17e664, kSlotErrorFromStatus, status);
    return Ret(ctx, 20);
}

// stdcall (drive letter) -> an error code: removes the letter's link.
GUEST_FUNCTION(0x17eb65, sys_unmount_drive) {
    const uint32_t letter = Lo8(Arg(ctx, 0)) & 0xDF;
    ctx->esp -= 264 + 8;
    const uint32_t text = ctx->esp, name = text + 264;
    CallCdecl(ctx, 0x17eb8c, crt_sprintf, text, kDriveLinkFormat, letter);
    Kernel(ctx, 0x17eb9a, kSlotInitAnsi, name, text);
    const uint32_t status = Kernel(ctx, 0x17eba3, kSlotRemoveDriveLink, name);
    if (letter == 'X' && !Failed(status)) Write8(kDriveXFlag, 0);
    Kernel(ctx, 0x17ebb9, kSlotErrorFromStatus, status);
    ctx->esp += 264 + 8;
    return Ret(ctx, 4);
}

// stdcall (drive letter, wide result, capacity in wide characters) -> an error code; 15
// when the letter is not mounted.
GUEST_FUNCTION(0x17ec61, sys_get_drive_volume_name) { VolumeNameBody(ctx, 0); }
GUEST_ENTRY(0x17ed2b, sys_get_drive_volume_name_17ed2b) { VolumeNameBody(ctx, 1); }

// stdcall (destination, source, count of wide characters) -> destination, or 0 after a fault.
GUEST_TRY_FUNCTION(0x17ed74, sys_copy_wide_bounded_guarded) { GuardedCopy(ctx, 0x263380, 2); }
GUEST_ENTRY(0x17edcb, sys_copy_wide_bounded_guarded_17edcb) { AcceptEveryException(ctx); }
GUEST_ENTRY(0x17edcf, sys_copy_wide_bounded_guarded_17edcf) { ReturnZeroFromGuard(ctx); }

// stdcall (destination, source, count of bytes) -> destination, or 0 after a fault.
GUEST_TRY_FUNCTION(0x180473, sys_copy_narrow_bounded_guarded) { GuardedCopy(ctx, 0x2634c8, 1); }
GUEST_ENTRY(0x1804c3, sys_copy_narrow_bounded_guarded_1804c3) { AcceptEveryException(ctx); }
GUEST_ENTRY(0x1804c7, sys_copy_narrow_bounded_guarded_1804c7) { ReturnZeroFromGuard(ctx); }

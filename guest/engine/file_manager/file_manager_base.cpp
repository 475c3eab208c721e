// Routines of the engine's base file manager that the platform file manager builds on:
// a copy through a reader and a writer in 4 KB pieces with a progress routine, making
// a directory path one component at a time, and telling drive and share roots (which
// must not be made) from directories.
//
// The guarded routines' frame handlers have no address here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do. Calls push
// return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x1740b0, file_manager_generic_is_drive);

namespace guest {
namespace {

constexpr uint32_t kRootTextA = 0x2316e4, kRootTextB = 0x261218;
constexpr uint32_t kPieceBytes = 4096, kPathChars = 256;
constexpr uint32_t kErrorFlag = 44;
constexpr uint32_t kCopyName = 0x261120, kMakeDirectoryName = 0x261158, kIsDriveName = 0x2611dc;
// File-manager slots (byte offsets).
constexpr uint32_t kSlotCreateReader = 0, kSlotCreateWriter = 4, kSlotDelete = 12, kSlotMakeDirectory = 32;
// Archive slots.
constexpr uint32_t kSlotDeleteArchive = 0, kSlotSerialize = 4, kSlotTotalSize = 44, kSlotClose = 72;
constexpr uint32_t kOneF32 = 0x3F800000;  // the immediate the guest pushes for 1.0

// The progress routine (a guest address) with one f32 argument, removed by the caller.
void Progress(GuestContext* ctx, uint32_t ret, uint32_t routine, uint32_t fraction_bits) {
    if (routine != 0) CallCdecl(ctx, ret, routine, fraction_bits);
}
uint32_t FractionBits(uint32_t done, uint32_t total) {
    const float f = static_cast<float>(static_cast<double>(S32(done)) / static_cast<double>(S32(total)));
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
bool IsAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace
}  // namespace guest

// this-call (destination, source, replace, even-if-read-only, attributes (not read),
// progress routine or 0), ret 24 -> 1 copied, 0 failed.
GUEST_FUNCTION(0x173dd0, file_manager_generic_copy) {
    const uint32_t self = ctx->ecx, dest = Arg(ctx, 0), source = Arg(ctx, 1), replace = Arg(ctx, 2),
                   even_read_only = Arg(ctx, 3), progress = Arg(ctx, 5);
    HostGuardEnter(ctx, kCopyName);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    ctx->esp -= kPieceBytes;
    const uint32_t buffer = ctx->esp;
    uint32_t result = 0;
    Progress(ctx, 0x173e00, progress, 0);
    const uint32_t reader = CallSlot(ctx, 0x173e18, self, kSlotCreateReader, source, 0u, Read32(kThirdDeviceGlobal));
    if (reader != 0) {
        ctx->edi = reader;
        const uint32_t size = CallSlot(ctx, 0x173e28, reader, kSlotTotalSize);
        const uint32_t flags = (replace != 0 ? 0u : 2u) | (even_read_only != 0 ? 4u : 0u);
        const uint32_t writer = CallSlot(ctx, 0x173e48, self, kSlotCreateWriter, dest, flags, Read32(kThirdDeviceGlobal));
        if (writer == 0) {
            CallSlot(ctx, 0x173e58, reader, kSlotDeleteArchive, 1u);
        } else {
            for (uint32_t pos = 0; S32(pos) < S32(size); pos += kPieceBytes) {
                const uint32_t n = S32(size - pos) < S32(kPieceBytes) ? size - pos : kPieceBytes;
                CallSlot(ctx, 0x173e90, reader, kSlotSerialize, buffer, n);
                if (Read32(reader + kErrorFlag) != 0) break;
                CallSlot(ctx, 0x173ea4, writer, kSlotSerialize, buffer, n);
                if (Read32(writer + kErrorFlag) != 0) break;
                Progress(ctx, 0x173ec0, progress, FractionBits(pos, size));
                YieldCheck(ctx);
            }
            const uint32_t closed = CallSlot(ctx, 0x173ed0, writer, kSlotClose);
            CallSlot(ctx, 0x173edc, writer, kSlotDeleteArchive, 1u);
            if (closed == 0) {
                CallSlot(ctx, 0x173ef0, self, kSlotDelete, dest, 0u, 0u);
                result = 0;
            } else {
                result = CallSlot(ctx, 0x173f00, reader, kSlotClose) != 0 ? 1 : 0;
            }
            CallSlot(ctx, 0x173f0c, reader, kSlotDeleteArchive, 1u);
        }
    }
    Progress(ctx, 0x173f20, progress, kOneF32);
    ctx->esp += kPieceBytes;
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_RETHROW_FUNCLET(0x173f49, file_manager_generic_copy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173f5d, file_manager_generic_copy_unwind_funclet, 0x261120);

// this-call (wide path, tree flag), ret 8 -> 1 when at least one directory call was
// made and none failed. Makes every component after the first that is not a root.
// A path that does not fit the 256-character local copy is refused (0).
GUEST_FUNCTION(0x173f80, file_manager_generic_make_directory) {
    const uint32_t self = ctx->ecx, path = Arg(ctx, 0), tree = Arg(ctx, 1);
    HostGuardEnter(ctx, kMakeDirectoryName);
    if (tree == 0) {  // the assertion may return; the path is then made as for a tree
        CallCdecl(ctx, 0x173fa8, guest_assert_fail, 0x2611a0u, 0x2611a8u, 76u);
    }
    if (WideLength(path, kPathChars) >= kPathChars) {
        ctx->eax = 0;
        HostGuardLeave(ctx);
        return Ret(ctx, 8);
    }
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= 2 * kPathChars;
    const uint32_t copy = ctx->esp;
    std::memset(GuestPtr(copy), 0, 2 * kPathChars);
    uint32_t made = 0, result = 0;
    bool first_component = true;
    for (uint32_t i = 0;; ++i) {
        const uint32_t c = Read16(path + 2 * i);
        if (c == '\\' || c == 0) {
            if (!first_component) {
                CallThiscall(ctx, 0x174010, file_manager_generic_is_drive, self, copy);
                if (ctx->eax == 0) {
                    if (CallSlot(ctx, 0x174028, self, kSlotMakeDirectory, copy, 0u) == 0) break;
                    ++made;
                }
            }
            first_component = false;
        }
        if (c == 0) {
            result = made != 0 ? 1 : 0;
            break;
        }
        Write16(copy + 2 * i, c);
        YieldCheck(ctx);
    }
    ctx->esp += 2 * kPathChars;
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x17406f, file_manager_generic_make_directory_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174083, file_manager_generic_make_directory_unwind_funclet, 0x261158);

// this-call (wide path), ret 4 -> 1 for the empty text, a drive ("X:"), the two root
// texts, and a server or server-and-share name ("\\server", "\\server\share").
GUEST_FUNCTION(0x1740b0, file_manager_generic_is_drive) {
    const uint32_t path = Arg(ctx, 0);
    HostGuardEnter(ctx, kIsDriveName);
    uint32_t result = 0;
    if (EqualsNoCase(ctx, 0x1740c8, path, kEmptyWideText)) {
        result = 1;
    } else if (IsAsciiLetter(Read16(path)) && Read16(path + 2) == ':' && Read16(path + 4) == 0) {
        result = 1;
    } else if (EqualsNoCase(ctx, 0x174120, path, kRootTextA) || EqualsNoCase(ctx, 0x174138, path, kRootTextB)) {
        result = 1;
    } else if (Read16(path) == '\\' && Read16(path + 2) == '\\') {
        uint32_t further = 0;
        for (uint32_t i = 2, c; (c = Read16(path + 2 * i)) != 0; ++i) {
            if (c == '\\') ++further;
            YieldCheck(ctx);
        }
        result = further <= 1 ? 1 : 0;
    }
    ctx->eax = result;
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x1741d6, file_manager_generic_is_drive_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1741ea, file_manager_generic_is_drive_unwind_funclet, 0x2611dc);

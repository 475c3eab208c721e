// Whole-file load and save through the file manager's readers and writers: bytes into a
// byte array, text into a counted wide string (UTF-16 with a byte-order mark in either
// order, else 8-bit widened), text out as 8-bit or as UTF-16 LE with the mark; the test
// for a file that can be opened for writing; the byte arrays' checked removal and
// destructor used for the temporary buffers.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x23800, dyn_array_add_elem2);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kErrorDevice = 0x296194, kThirdDevice = 0x296198;
constexpr uint32_t kAssertFormat = 0x2315b0, kFileText = 0x2298e0;

// Archive and file-manager slots.
constexpr uint32_t kDelete = 0, kSerialize = 1, kTotalSize = 11, kClose = 18;
constexpr uint32_t kCreateReader = 0, kCreateWriter = 1;

void VirtualCall0(GuestContext* ctx, uint32_t ret, uint32_t object, uint32_t slot) {
    CallThiscall(ctx, ret, VirtualTarget(object, slot), object);
}
template <typename... A>
void VirtualCall(GuestContext* ctx, uint32_t ret, uint32_t object, uint32_t slot, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(object, slot), object, args...);
}

// The assertion report in line: file and expression widened, in that order, then the
// report on the error device.
void ReportInline(GuestContext* ctx, uint32_t expression, uint32_t line, uint32_t file_return,
                  uint32_t expression_return, uint32_t log_return) {
    CallCdecl(ctx, file_return, ansi_to_wide_temp, kFileText);
    ctx->edx = ctx->eax;
    Push(ctx, ctx->edx);
    CallCdecl(ctx, expression_return, ansi_to_wide_temp, expression);
    ctx->edx = Pop(ctx);
    CallCdecl(ctx, log_return, output_device_logf, Read32(kErrorDevice), kAssertFormat, ctx->eax, ctx->edx, line);
}

}  // namespace
}  // namespace guest

// this-call on a byte array (index, count), ret 8: the checks of index >= 0, index <= count
// and index + count <= count, each reported in line on the error device, then the
// removal. After a failed check that the error device lets return, nothing is moved, so
// that no byte outside the array changes.
GUEST_FUNCTION(0x31990, dyn_array_remove_checked_elem1_31990) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);  // index
    ctx->ebx = Stack(ctx, 0x14);  // count
    bool fits = true;
    if (S32(ctx->edi) < 0) {
        ReportInline(ctx, 0x2298d4, 501, 0x319b7, 0x319c3, 0x319d6);
        fits = false;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        ReportInline(ctx, 0x2298c4, 502, 0x319ec, 0x319f8, 0x31a0b);
        fits = false;
    }
    if (S32(ctx->edi + ctx->ebx) > S32(Read32(ctx->esi + 4))) {
        ReportInline(ctx, 0x2298ac, 503, 0x31a21, 0x31a2d, 0x31a40);
        fits = false;
    }
    if (fits) {
        PushArgs(ctx, ctx->edi, ctx->ebx, 1);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x31a50, dyn_array_remove);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on a byte array: removes every byte (checked), frees the storage, zeroes
// data, count and max.
GUEST_FUNCTION(0x31d00, dyn_array_destroy_elem1_b) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x31d14, dyn_array_remove_checked_elem1_31990, ctx->esi, 0, Read32(ctx->esi + 4));
    ctx->eax = Read32(ctx->esi);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x31d2b, VirtualTarget(ctx->ecx, 2), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// ---- file_exists: a writer in append mode, deleted at once ----
void FileExistsBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto exit_zero;
    GuardFrameEnter(ctx, 0x19a950, 12);
    SetTryState(ctx, 0);
    ctx->ecx = Read32(kFileManagerGlobal);
    VirtualCall(ctx, 0x3151c, ctx->ecx, kCreateWriter, Read32(ctx->ebp + 8), 0x10, Read32(kThirdDevice));
    if (ctx->eax == 0) goto exit_zero;
    VirtualCall(ctx, 0x31535, ctx->eax, kDelete, 1);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return;
exit_zero:  // 0x31555
    ctx->eax = 0;
    GuardFrameLeave(ctx);
}

// ---- file_load_to_wide_string ----
// Frame: the temporary byte array B at [ebp-0x24] (data, count, max). Registers: esi = the
// string, ebx = the file size, edi = the close result.
constexpr uint32_t kTempArray = 0x24;
void LoadWideBody(GuestContext* ctx, int entry) {
    uint32_t b = 0;
    switch (entry) {
        case 1: goto leave;
        case 2: goto big_endian_loop;
        case 3: goto narrow_growth;
        default: break;
    }
    GuardFrameEnter(ctx, 0x19a9d8, 24);
    SetTryState(ctx, 0);
    ctx->ecx = Read32(ctx->ebp + 0x10);
    VirtualCall(ctx, 0x31df4, ctx->ecx, kCreateReader, Read32(ctx->ebp + 0xC), Read32(ctx->ebp + 0x14),
                Read32(kThirdDevice));
    if (ctx->eax == 0) goto leave;
    ctx->edi = ctx->eax;
    ctx->esi = Read32(ctx->ebp + 8);
    VirtualCall0(ctx, 0x31e12, ctx->edi, kTotalSize);
    ctx->ebx = ctx->eax;
    b = ctx->ebp - kTempArray;
    Write32(b, 0);
    Write32(b + 4, ctx->ebx + 2);
    Write32(b + 8, ctx->ebx + 2);
    SetTryState(ctx, 1);  // B lives
    CallThiscall(ctx, 0x31e35, dyn_array_realloc, b, 1);
    VirtualCall(ctx, 0x31e48, ctx->edi, kSerialize, Read32(b), ctx->ebx);
    VirtualCall0(ctx, 0x31e51, ctx->edi, kClose);
    Push(ctx, ctx->eax);
    VirtualCall(ctx, 0x31e5d, ctx->edi, kDelete, 1);
    ctx->edi = Pop(ctx);
    Write8(Read32(b) + ctx->ebx, 0);
    Write8(Read32(b) + ctx->ebx + 1, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    CallThiscall(ctx, 0x31e8a, dyn_array_realloc, ctx->esi, 2);
    ctx->ecx = Read32(b);
    if (S32(ctx->ebx) > 1 && (ctx->ebx & 1) == 0 && Read8(ctx->ecx) == 0xFF && Read8(ctx->ecx + 1) == 0xFE) {
        CallThiscall(ctx, 0x31ec0, dyn_array_add_elem2, ctx->esi, static_cast<uint32_t>(S32(ctx->ebx) / 2), 0);
        ctx->edx = Read32(ctx->ebp - kTempArray);
        for (ctx->ecx = 0; S32(ctx->ecx) < S32(Read32(ctx->esi + 4) - 1); ++ctx->ecx) {
            Write16(Read32(ctx->esi) + 2 * ctx->ecx,
                    Read8(ctx->edx + 2 * ctx->ecx + 2) + 256 * Read8(ctx->edx + 2 * ctx->ecx + 3));
            YieldCheck(ctx);
        }
        goto terminate;
    }
    if (S32(ctx->ebx) > 1 && (ctx->ebx & 1) == 0 && Read8(ctx->ecx) == 0xFE && Read8(ctx->ecx + 1) == 0xFF) {
        CallThiscall(ctx, 0x31ef6, dyn_array_add_elem2, ctx->esi, static_cast<uint32_t>(S32(ctx->ebx) / 2), 0);
        goto big_endian_loop;
    }
    Write32(ctx->esi + 4, ctx->ebx + 1);
narrow_growth:  // 0x31f1f
    ctx->eax = Read32(ctx->esi + 4);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, GrownMax(ctx->eax));
        CallThiscall(ctx, 0x31f3b, dyn_array_realloc, ctx->esi, 2);
    }
    ctx->edx = Read32(ctx->ebp - kTempArray);
    for (ctx->ecx = 0; S32(ctx->ecx) < S32(Read32(ctx->esi + 4) - 1); ++ctx->ecx) {
        Write16(Read32(ctx->esi) + 2 * ctx->ecx, Read8(ctx->edx + ctx->ecx));
        YieldCheck(ctx);
    }
    goto terminate;
big_endian_loop:  // 0x31efb
    ctx->edx = Read32(ctx->ebp - kTempArray);
    for (ctx->ecx = 0; S32(ctx->ecx) < S32(Read32(ctx->esi + 4) - 1); ++ctx->ecx) {
        Write16(Read32(ctx->esi) + 2 * ctx->ecx,
                256 * Read8(ctx->edx + 2 * ctx->ecx + 2) + Read8(ctx->edx + 2 * ctx->ecx + 3));
        YieldCheck(ctx);
    }
terminate:
    ctx->eax = Read32(ctx->esi + 4);
    if (S32(ctx->eax) > 0) {
        Write16(Read32(ctx->esi) + 2 * (ctx->eax - 1), 0);
    } else {
        // Reported; the terminator is then not written before the data.
        ReportInline(ctx, 0x231624, 398, 0x31f74, 0x31f80, 0x31f93);
    }
    CallThiscall(ctx, 0x31f9a, dyn_array_destroy_elem1_b, ctx->ebp - kTempArray);
    SetTryState(ctx, 0);
    ctx->eax = ctx->edi;
leave:  // 0x31e01 runs in here with eax as it is
    GuardFrameLeave(ctx);
}

// ---- file_save_wide_string ----
// Frame: the mark at [ebp-0x14], the temporary byte array T at [ebp-0x28]. Registers:
// esi = the string, edi = the writer, ebx = the length.
constexpr uint32_t kMark = 0x14, kNarrowArray = 0x28;
void SaveWideBody(GuestContext* ctx, int entry) {
    uint32_t t = 0;
    switch (entry) {
        case 1: goto write_mark;
        case 2: goto write_characters;
        default: break;
    }
    GuardFrameEnter(ctx, 0x19a9f8, 28);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    if (S32(Read32(ctx->esi + 4)) <= 1) goto fail;
    ctx->ecx = Read32(ctx->ebp + 0x10);
    VirtualCall(ctx, 0x32032, ctx->ecx, kCreateWriter, Read32(ctx->ebp + 0xC), Read32(ctx->ebp + 0x14),
                Read32(kThirdDevice));
    if (ctx->eax == 0) goto fail;
    ctx->edi = ctx->eax;
    ctx->ebx = Read32(ctx->esi + 4) - 1;
    for (ctx->ecx = 0; S32(ctx->ecx) < S32(ctx->ebx); ++ctx->ecx) {
        if (Read16(Read32(ctx->esi) + 2 * ctx->ecx) >= 0x100) goto write_mark;
        YieldCheck(ctx);
    }
    t = ctx->ebp - kNarrowArray;
    Write32(t, 0);
    Write32(t + 4, ctx->ebx);
    Write32(t + 8, ctx->ebx);
    SetTryState(ctx, 1);  // T lives
    CallThiscall(ctx, 0x320f0, dyn_array_realloc, t, 1);
    for (ctx->ecx = 0; S32(ctx->ecx) < S32(ctx->ebx); ++ctx->ecx) {
        ctx->edx = Read16(Read32(ctx->esi) + 2 * ctx->ecx);
        Write8(Read32(t) + ctx->ecx, ctx->edx < 0x100 ? ctx->edx : 0x7F);
        YieldCheck(ctx);
    }
    VirtualCall(ctx, 0x32130, ctx->edi, kSerialize, Read32(t), ctx->ebx);
    CallThiscall(ctx, 0x3213c, dyn_array_destroy_elem1_b, t);
    SetTryState(ctx, 0);
    goto close;
write_mark:  // 0x320b4: entered inside the store of the mark, taken here as storing it
    Write16(ctx->ebp - kMark, 0xFEFF);
    VirtualCall(ctx, 0x320c5, ctx->edi, kSerialize, ctx->ebp - kMark, 2);
write_characters:  // 0x3215c
    VirtualCall(ctx, 0x32168, ctx->edi, kSerialize, Read32(ctx->esi), 2 * ctx->ebx);
close:
    // The game's save returns 1 once the text is handed to a writer, whatever the close
    // meets. A text that did not reach the file (a full disk) would then be reported as
    // saved and lost unseen, so here the close result decides (a deliberate change).
    VirtualCall0(ctx, 0x32172, ctx->edi, kClose);
    Push(ctx, ctx->eax);
    VirtualCall(ctx, 0x3217c, ctx->edi, kDelete, 1);
    ctx->eax = Pop(ctx) != 0 ? 1 : 0;
    GuardFrameLeave(ctx);
    return;
fail:
    ctx->eax = 0;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (file name) -> 1 when a writer could be opened on it in append mode (a missing
// file is created empty), else 0.
GUEST_FUNCTION(0x314f0, file_exists) {
    FileExistsBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x31555, file_exists_31555) {
    FileExistsBody(ctx, 1);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x31565, file_exists_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31579, file_exists_unwind_funclet, 0x231534);

// cdecl (byte array, file name, file manager, read flags) -> 0 without a reader, else the
// reader's close result; the array then holds the whole file.
GUEST_FUNCTION(0x31c00, file_load_to_byte_array) {
    GuardFrameEnter(ctx, 0x19a9a0, 12);
    SetTryState(ctx, 0);
    ctx->ecx = Read32(ctx->ebp + 0x10);
    VirtualCall(ctx, 0x31c2a, ctx->ecx, kCreateReader, Read32(ctx->ebp + 0xC), Read32(ctx->ebp + 0x14),
                Read32(kThirdDevice));
    if (ctx->eax != 0) {
        ctx->ebx = ctx->eax;
        ctx->esi = Read32(ctx->ebp + 8);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, 0);
        CallThiscall(ctx, 0x31c4f, dyn_array_realloc, ctx->esi, 1);
        VirtualCall0(ctx, 0x31c58, ctx->ebx, kTotalSize);
        ctx->eax += Read32(ctx->esi + 4);
        Write32(ctx->esi + 4, ctx->eax);
        if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
            Write32(ctx->esi + 8, GrownMax(ctx->eax));
            CallThiscall(ctx, 0x31c8a, dyn_array_realloc, ctx->esi, 1);
        }
        VirtualCall(ctx, 0x31c98, ctx->ebx, kSerialize, Read32(ctx->esi), Read32(ctx->esi + 4));
        VirtualCall0(ctx, 0x31ca3, ctx->ebx, kClose);
        ctx->edi = ctx->eax;
        VirtualCall(ctx, 0x31cb0, ctx->ebx, kDelete, 1);
        ctx->eax = ctx->edi;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x31cc9, file_load_to_byte_array_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31cdd, file_load_to_byte_array_unwind_funclet, 0x231644);

// cdecl (wide string, file name, file manager, read flags) -> 0 without a reader, else the
// reader's close result; the string holds the text (UTF-16 after a mark in either byte
// order, else the bytes widened) with its terminator.
GUEST_FUNCTION(0x31dc0, file_load_to_wide_string) {
    LoadWideBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x31e01, file_load_to_wide_string_31e01) {
    LoadWideBody(ctx, 1);
    return Ret(ctx);
}
GUEST_ENTRY(0x31efb, file_load_to_wide_string_31efb) {
    LoadWideBody(ctx, 2);
    return Ret(ctx);
}
GUEST_ENTRY(0x31f1f, file_load_to_wide_string_31f1f) {
    LoadWideBody(ctx, 3);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x31fbe, file_load_to_wide_string_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31fd2, file_load_to_wide_string_unwind_funclet, 0x23166c);

// cdecl (wide string, file name, file manager, write flags) -> 1 when the text was
// written and the writer closed without an error, else 0. 8-bit when every character
// fits, else UTF-16 LE after the mark.
GUEST_FUNCTION(0x31ff0, file_save_wide_string) {
    SaveWideBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x320b4, file_save_wide_string_320b4) {
    SaveWideBody(ctx, 1);
    return Ret(ctx);
}
GUEST_ENTRY(0x3215c, file_save_wide_string_3215c) {
    SaveWideBody(ctx, 2);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x321ab, file_save_wide_string_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x321bf, file_save_wide_string_unwind_funclet, 0x231694);

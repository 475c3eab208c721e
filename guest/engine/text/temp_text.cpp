// The ring of 256 scratch text buffers, the 8-bit and wide conversions that return
// their texts in it, and the tail of a text behind its separators.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kBuffers = 0x2fce18;  // 256 x 1,024 wide characters
constexpr uint32_t kCounter = 0x37ce18;  // only its low byte picks the buffer
constexpr uint32_t kMaxCopied = 1023;
constexpr uint32_t kFirstSeparator = 0x231368, kSecondSeparator = 0x22fafc, kThirdSeparator = 0x2303fc;

// temp_wide_buffer_next from its tail: ecx = the old counter, eax = its buffer.
void TakeBufferTail(GuestContext* ctx) {
    ++ctx->ecx;
    Write32(kCounter, ctx->ecx);
    Write16(ctx->eax, 0);
}
void TakeBuffer(GuestContext* ctx) {
    ctx->ecx = Read32(kCounter);
    ctx->eax = kBuffers + (ctx->ecx & 0xFF) * 0x800;
    TakeBufferTail(ctx);
}

// The conversions' bodies from the point where the buffer has been taken (eax) with the
// source in esi: characters up to the terminator or 1,023 of them, then a terminator.
// Wide to 8-bit stores 0x7F for a character of 256 and above.
void CopyToAnsi(GuestContext* ctx) {
    ctx->ecx = 0;
    for (;;) {
        ctx->edx = Read16(ctx->esi + 2 * ctx->ecx);
        if (ctx->edx == 0) break;
        Write8(ctx->eax + ctx->ecx, ctx->edx < 0x100 ? ctx->edx : 0x7F);
        ++ctx->ecx;
        if (S32(ctx->ecx) >= S32(kMaxCopied)) break;
        YieldCheck(ctx);
    }
    Write8(ctx->eax + ctx->ecx, 0);
}
void CopyToWide(GuestContext* ctx) {
    ctx->ecx = 0;
    for (;;) {
        ctx->edx = Read8(ctx->esi + ctx->ecx);
        if (ctx->edx == 0) break;
        Write16(ctx->eax + 2 * ctx->ecx, ctx->edx);
        ++ctx->ecx;
        if (S32(ctx->ecx) >= S32(kMaxCopied)) break;
        YieldCheck(ctx);
    }
    Write16(ctx->eax + 2 * ctx->ecx, 0);
}

// The conversions' shared shape: guard frame, 0 for a 0 text, a buffer, the copy.
void Convert(GuestContext* ctx, uint32_t handler, uint32_t take_return, void (*copy)(GuestContext*)) {
    GuardFrameEnter(ctx, handler, 12);
    ctx->esi = Read32(ctx->ebp + 8);
    if (ctx->esi == 0) {
        ctx->eax = 0;
    } else {
        SetTryState(ctx, 0);
        Call(ctx, take_return, temp_wide_buffer_next);
        copy(ctx);
    }
    GuardFrameLeave(ctx);
}
// After the buffer was taken: the copy, the frame's exit and the return.
void ConvertFromCopy(GuestContext* ctx, void (*copy)(GuestContext*)) {
    copy(ctx);
    GuardFrameLeave(ctx);
}

// p stays behind the first occurrence of the separator in p; `once` stops after one.
void SkipSeparator(GuestContext* ctx, uint32_t separator, uint32_t find_return, bool once) {
    for (;;) {
        CallCdecl(ctx, find_return, wcs_find_substring, ctx->esi, separator);
        if (ctx->eax == 0) return;
        ctx->esi = ctx->eax + 2;
        if (once) return;
        YieldCheck(ctx);
    }
}
void TextAfterSeparators(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x19a8a0, 12);
    ctx->esi = Read32(ctx->ebp + 8);
    // A 0 text has no tail: 0, and nothing is read.
    if (ctx->esi != 0) {
        SetTryState(ctx, 0);
        SkipSeparator(ctx, kFirstSeparator, 0x3048f, true);
        SkipSeparator(ctx, kSecondSeparator, 0x304b1, false);
        SkipSeparator(ctx, kThirdSeparator, 0x304d6, false);
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// cdecl () -> the next buffer of the ring, its first character 0.
GUEST_FUNCTION(0x30540, temp_wide_buffer_next) {
    TakeBuffer(ctx);
    return Ret(ctx);
}

// The filler before the routine runs into it.
GUEST_ENTRY(0x3053b, temp_wide_buffer_next_3053b) {
    TakeBuffer(ctx);
    return Ret(ctx);
}

GUEST_ENTRY(0x30555, temp_wide_buffer_next_30555) {
    TakeBufferTail(ctx);
    return Ret(ctx);
}

// cdecl (wide text or 0) -> 0, or a ring buffer with the 8-bit text.
GUEST_FUNCTION(0x315a0, wide_to_ansi_temp) {
    Convert(ctx, 0x19a960, 0x315e7, CopyToAnsi);
    return Ret(ctx);
}

GUEST_ENTRY(0x315e7, wide_to_ansi_temp_315e7) {
    ConvertFromCopy(ctx, CopyToAnsi);
    return Ret(ctx);
}

// Inside the bound comparison of the copy loop; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x315f1, wide_to_ansi_temp_315f1);

GUEST_RETHROW_FUNCLET(0x31625, wide_to_ansi_temp_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31639, wide_to_ansi_temp_unwind_funclet, 0x231560);

// cdecl (8-bit text or 0) -> 0, or a ring buffer with the wide text (bytes zero-extended).
GUEST_FUNCTION(0x31660, ansi_to_wide_temp) {
    Convert(ctx, 0x19a970, 0x316a7, CopyToWide);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x316e1, ansi_to_wide_temp_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x316f5, ansi_to_wide_temp_unwind_funclet, 0x231574);

// cdecl (wide text) -> the position behind the first occurrence of the first separator,
// then behind the last occurrences of the second and of the third.
GUEST_FUNCTION(0x30460, text_after_last_separators) {
    TextAfterSeparators(ctx);
    return Ret(ctx);
}

// The byte before the routine runs into it.
GUEST_ENTRY(0x3045f, text_after_last_separators_3045f) {
    TextAfterSeparators(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x30508, text_after_last_separators_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3051c, text_after_last_separators_unwind_funclet, 0x231358);

// Routines on zero-terminated wide texts: length, copy, append, compare with and
// without case, search, conversion to numbers, bounded formatting and an upper-case
// conversion. Most jump to the C runtime; the case-insensitive compares and the
// conversions carry the runtime's code in line.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18ed75, crt_wcsncpy);
GUEST_EXTERN(0x18edb2, crt_vsnwprintf);
GUEST_EXTERN(0x18ee21, crt_wcslen);
GUEST_EXTERN(0x18ee37, crt_wcsstr);
GUEST_EXTERN(0x18eeb7, crt_wcscat);
GUEST_EXTERN(0x18eee1, crt_wcscpy);
GUEST_EXTERN(0x18eefd, crt_wcscmp);
GUEST_EXTERN(0x18f0a3, crt_wcstol_core);
GUEST_EXTERN(0x18f27f, crt_wcsncmp);
GUEST_EXTERN(0x1940a5, crt_towlower);
GUEST_EXTERN(0x194262, crt_iswctype);
GUEST_EXTERN(0x1940ec, crt_wide_digit_value);
GUEST_EXTERN(0x194317, crt_isctype);
GUEST_EXTERN(0x194292, crt_text_to_double_core);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kLocaleHandle = 0x493698;    // 0 in the C locale
constexpr uint32_t kMaxCharLength = 0x2c26ac;   // the runtime's maximum character length
constexpr uint32_t kCharClassTable = 0x2c26a4;  // address of the 8-bit class table
constexpr uint32_t kSpaceClass = 8;

uint32_t FoldAscii(uint32_t c) { return c - 0x41 <= 0x19 ? c + 0x20 : c; }

// The runtime's case-insensitive compare from its locale test on, with ebx pushed and
// ecx = a, edx = b. `count` is the address of a character budget that the loop lowers
// in place (0 for none). Leaves eax = folded a - folded b, ecx = folded b.
void CompareNoCase(GuestContext* ctx, uint32_t count, uint32_t towlower_a_return, uint32_t towlower_b_return) {
    if (Read32(kLocaleHandle) == 0) {
        do {
            ctx->ebx = FoldAscii(Read16(ctx->ecx));
            ctx->eax = FoldAscii(Read16(ctx->edx));
            ctx->ecx += 2;
            ctx->edx += 2;
            if (count != 0) Write32(count, Read32(count) - 1);
            if (Lo16(ctx->ebx) == 0 || Lo16(ctx->ebx) != Lo16(ctx->eax)) break;
            if (count != 0 && Read32(count) == 0) break;
            YieldCheck(ctx);
        } while (true);
    } else {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = ctx->ecx;
        ctx->edi = ctx->edx;
        do {
            ctx->eax = Read16(ctx->esi);
            Push(ctx, ctx->eax);
            Call(ctx, towlower_a_return, crt_towlower);
            ctx->esi += 2;
            ctx->ebx = ctx->eax;
            ctx->eax = Read16(ctx->edi);
            Push(ctx, ctx->eax);
            Call(ctx, towlower_b_return, crt_towlower);
            ctx->edi += 2;
            ctx->esp += 8;
            if (count != 0) Write32(count, Read32(count) - 1);
            if (Lo16(ctx->ebx) == 0 || Lo16(ctx->ebx) != Lo16(ctx->eax)) break;
            if (count != 0 && Read32(count) == 0) break;
            YieldCheck(ctx);
        } while (true);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
    ctx->ecx = Lo16(ctx->eax);
    ctx->eax = Lo16(ctx->ebx) - ctx->ecx;
}
}  // namespace
}  // namespace guest

// ---- jumps into the runtime ----

GUEST_FUNCTION(0x13610, wcs_length) { return TailCall(ctx, crt_wcslen); }
GUEST_FUNCTION(0x13620, wcs_find_substring) { return TailCall(ctx, crt_wcsstr); }
GUEST_FUNCTION(0x13640, wcs_append) { return TailCall(ctx, crt_wcscat); }
// In the alignment bytes before wcs_append: they run into it.
GUEST_ENTRY(0x1363e, wcs_append_1363e) { return TailCall(ctx, wcs_append); }
GUEST_FUNCTION(0x13650, wcs_compare) { return TailCall(ctx, crt_wcscmp); }
GUEST_FUNCTION(0x13670, wcs_copy) { return TailCall(ctx, crt_wcscpy); }
GUEST_FUNCTION(0x136d0, wcs_compare_n) { return TailCall(ctx, crt_wcsncmp); }

// ---- copies and formatting ----

// cdecl (dst, src, n) -> dst: wcsncpy, then dst[n - 1] = 0.
GUEST_FUNCTION(0x135c0, wcs_copy_n_terminated) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x14);
    CallCdecl(ctx, 0x135d6, crt_wcsncpy, ctx->esi, Stack(ctx, 0x10), ctx->edi);
    Write16(ctx->esi + 2 * ctx->edi - 2, 0);
    ctx->edi = Pop(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (buffer, n, address of (format, arguments...)) -> the formatter's result.
GUEST_FUNCTION(0x135f0, wcs_format_va_n) {
    ctx->eax = Arg(ctx, 2);
    CallCdecl(ctx, 0x1360a, crt_vsnwprintf, Arg(ctx, 0), Arg(ctx, 1), Read32(ctx->eax), ctx->eax + 4);
    return Ret(ctx);
}

// cdecl (buffer of 1,024 characters, format, arguments...) -> the formatter's result.
GUEST_FUNCTION(0x138d0, wcs_format_1024) {
    ctx->eax = ctx->esp + 0xC;
    CallCdecl(ctx, 0x138e9, crt_vsnwprintf, Arg(ctx, 0), 1024, Arg(ctx, 1), ctx->eax);
    return Ret(ctx);
}

// cdecl (dst, src, n) -> dst: appends src to the text in dst within n characters.
// Entry 1 (0x13840) is the push of the previous chain head, with eax as it is.
namespace guest {
static void wcs_copy_limited_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        Push(ctx, ctx->ebp);
        ctx->ebp = ctx->esp;
        Push(ctx, 0xFFFFFFFFu);
        Push(ctx, 0x199610);
        ctx->eax = Read32(Fs(ctx, 0));
    }
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= 12;
    Push(ctx, ctx->ebx);
    ctx->ebx = Read32(ctx->ebp + 8);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    Push(ctx, ctx->ebx);
    SetTryState(ctx, 0);
    Call(ctx, 0x13861, crt_wcslen);
    ctx->esp += 4;
    ctx->esi = Read32(ctx->ebp + 0x10) - ctx->eax;  // room left
    ctx->edi = ctx->ebx + 2 * ctx->eax;
    if (S32(ctx->esi) > 0) {
        CallCdecl(ctx, 0x1387b, wcs_copy_n_terminated, ctx->edi, Read32(ctx->ebp + 0xC), ctx->esi);
        Write16(ctx->edi + 2 * ctx->esi - 2, 0);
    }
    Write32(Fs(ctx, 0), Read32(ctx->ebp - 0xC));
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x13830, wcs_copy_limited) { wcs_copy_limited_body(ctx, 0); }
GUEST_ENTRY(0x13840, wcs_copy_limited_13840) { wcs_copy_limited_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x13898, wcs_copy_limited_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x138ac, wcs_copy_limited_unwind_funclet, 0x229fe8);

// ---- search and case ----

// cdecl (text, character) -> the first occurrence, the terminator's address for the
// character 0, or 0.
GUEST_FUNCTION(0x13630, wcs_find_char) {
    ctx->eax = Arg(ctx, 0);
    SetLo16(ctx->edx, Arg(ctx, 1));
    SetLo16(ctx->ecx, Read16(ctx->eax));
    while (Lo16(ctx->ecx) != 0) {
        if (Lo16(ctx->ecx) == Lo16(ctx->edx)) return Ret(ctx);
        ctx->eax += 2;
        SetLo16(ctx->ecx, Read16(ctx->eax));
        YieldCheck(ctx);
    }
    if (Lo16(ctx->edx) != 0) ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (text) -> text, with a to z raised in place.
GUEST_FUNCTION(0x13680, wcs_upper_ascii) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = ctx->eax;
    while (Read16(ctx->ecx) != 0) {
        ctx->edx = Read16(ctx->ecx);
        if (ctx->edx - 0x61 <= 0x19) Write16(ctx->ecx, ctx->edx - 0x20);
        ctx->ecx += 2;
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// cdecl (a, b) -> folded a character - folded b character at the first difference.
GUEST_FUNCTION(0x13660, wcs_compare_nocase) {
    Push(ctx, ctx->ebx);
    ctx->ecx = Stack(ctx, 8);
    ctx->edx = Stack(ctx, 0xC);
    // tree-check return-address: the routine runs on into the runtime's case-insensitive compare, which has no entry of its own
    CompareNoCase(ctx, 0, 0x18ef8e, 0x18ef9d);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl (a, b, n): as wcs_compare_nocase over at most n characters; the count in the
// argument slot is lowered in place.
GUEST_FUNCTION(0x136e0, wcs_compare_nocase_n) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->eax = 0;
    if (Read32(ctx->ebp + 0x10) != 0) {
        Push(ctx, ctx->ebx);
        ctx->ecx = Read32(ctx->ebp + 8);
        ctx->edx = Read32(ctx->ebp + 0xC);
        // tree-check return-address: the routine runs on into the runtime's counted case-insensitive compare, which has no entry of its own
        CompareNoCase(ctx, ctx->ebp + 0x10, 0x18f323, 0x18f332);
        ctx->ebx = Pop(ctx);
    }
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_ENTRY(0x136d9, wcs_compare_nocase_n_136d9) { return TailCall(ctx, wcs_compare_nocase_n); }

// ---- conversions ----

// cdecl (text) -> the signed value of its decimal digits after white space and a sign
// (32-bit, wrapping). The caller's argument slot receives the first character.
GUEST_FUNCTION(0x13690, wcs_to_int) {
    YieldCheck(ctx);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    ctx->esi = Read32(ctx->ebp + 8);
    Push(ctx, ctx->edi);
    for (;;) {
        // tree-check return-address: the routine runs on into the runtime's wide text-to-long conversion, which has no entry of its own
        CallCdecl(ctx, 0x18effc, crt_iswctype, Read16(ctx->esi), kSpaceClass);
        if (ctx->eax == 0) break;
        ctx->esi += 2;
        YieldCheck(ctx);
    }
    ctx->eax = Read16(ctx->esi);
    ctx->esi += 2;
    Write32(ctx->ebp + 8, ctx->eax);
    if (ctx->eax == 0x2D || ctx->eax == 0x2B) {
        ctx->eax = Read16(ctx->esi);
        ctx->esi += 2;
    }
    ctx->edi = 0;
    for (;;) {
        // tree-check return-address: the routine runs on into the runtime's wide text-to-long conversion, which has no entry of its own
        CallCdecl(ctx, 0x18f02e, crt_wide_digit_value, ctx->eax);
        if (ctx->eax == 0xFFFFFFFFu) break;
        ctx->edi = ctx->edi * 10 + ctx->eax;
        ctx->eax = Read16(ctx->esi);
        ctx->esi += 2;
        YieldCheck(ctx);
    }
    ctx->eax = Read32(ctx->ebp + 8) == 0x2D ? 0 - ctx->edi : ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// cdecl (text) -> st0 = its value: narrowed to a temporary 8-bit text, then the
// runtime's text-to-double on that text.
GUEST_FUNCTION(0x136a0, wcs_to_float) {
    CallCdecl(ctx, 0x136aa, wide_to_ansi_temp, Arg(ctx, 0));
    SetStack(ctx, 4, ctx->eax);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x18;
    Push(ctx, ctx->esi);
    ctx->esi = Read32(ctx->ebp + 8);
    for (;;) {
        uint32_t c = Read8(ctx->esi);
        bool space;
        if (S32(Read32(kMaxCharLength)) > 1) {
            // tree-check return-address: the routine runs on into the runtime's text-to-double routine, which has no entry of its own
            CallCdecl(ctx, 0x18f065, crt_isctype, c, kSpaceClass);
            space = ctx->eax != 0;
        } else {
            space = (Read16(Read32(kCharClassTable) + 2 * c) & kSpaceClass) != 0;
        }
        if (!space) break;
        ctx->esi += 1;
        YieldCheck(ctx);
    }
    uint32_t length = 0;
    while (Read8(ctx->esi + length) != 0) {
        ++length;
        if ((length & 0xFFFF) == 0) YieldCheck(ctx);
    }
    // tree-check return-address: the routine runs on into the runtime's text-to-double routine, which has no entry of its own
    CallCdecl(ctx, 0x18f09a, crt_text_to_double_core, ctx->ebp - 0x18, ctx->esi, length, 0, 0);
    FldF64(ctx, ctx->eax + 16);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// cdecl (text, address of the end pointer or 0, base) -> wcstoul.
GUEST_FUNCTION(0x136c0, wcs_to_unsigned) {
    // tree-check return-address: the routine runs on into the runtime's wide text-to-unsigned routine, which has no entry of its own
    CallCdecl(ctx, 0x18f27b, crt_wcstol_core, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), 1);
    return Ret(ctx);
}

// Texts from the console's clock: the local date and time in one static wide buffer,
// and the local offset from UTC in whole hours as a counted wide string.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18f7ab, crt_wstrdate);
GUEST_EXTERN(0x18f735, crt_wstrtime);
GUEST_EXTERN(0x18f6c6, crt_strdate);
GUEST_EXTERN(0x18f660, crt_strtime);
GUEST_EXTERN(0x18fafc, crt_time);
GUEST_EXTERN(0x18f9f5, crt_gmtime);
GUEST_EXTERN(0x18f9e8, crt_mktime);
GUEST_EXTERN(0x18ee21, crt_wcslen);
GUEST_EXTERN(0x18eeb7, crt_wcscat);
GUEST_EXTERN(0x18eee1, crt_wcscpy);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kStaticText = 0x2f5260;
constexpr uint32_t kWideSelector = 0x2c5168;  // not 0: the runtime's wide date and time routines
constexpr uint32_t kSeparator = 0x229fe4;
constexpr uint32_t kFormatAbove = 0x22a028, kFormatOther = 0x22a01c, kOffsetThreshold = 0x22a038;
}  // namespace
}  // namespace guest

// cdecl -> 0x2f5260: "MM/DD/YY", the separator, "HH:MM:SS" of the local time. The 8-bit
// path builds in the 1,024-byte frame buffer at ebp-0x418 and defers its pops. Entries:
// 1 = 0x1378c (the last byte of the zero fill, the buffer pushed), 2 = 0x137bb (the push
// of the buffer for the time call), 3 = 0x137cd (the push before the second widening).
namespace guest {
static void static_wide_text_compose_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto last_fill_byte;
        case 2: goto time_call;
        case 3: goto second_widening;
        default: break;
    }
    GuardFrameEnter(ctx, 0x199600, 0x40c);
    ctx->ecx = Read32(kWideSelector);
    ctx->eax = 0;
    SetTryState(ctx, 0);
    Write16(kStaticText, 0);
    if (ctx->ecx != 0) {
        CallCdecl(ctx, 0x13743, crt_wstrdate, kStaticText);
        CallCdecl(ctx, 0x13752, crt_wcscat, kStaticText, kSeparator);
        CallCdecl(ctx, 0x1375c, crt_wcslen, kStaticText);
        CallCdecl(ctx, 0x13769, crt_wstrtime, kStaticText + 2 * ctx->eax);
        goto done;
    }
    Write8(ctx->ebp - 0x418, 0);
    ctx->edi = ctx->ebp - 0x417;
    ctx->ecx = 255;
    GuestRepStos(ctx, 4);
    Write16(ctx->edi, 0);  // stosw
    ctx->edi += 2;
    Push(ctx, ctx->ebp - 0x418);
last_fill_byte:
    Write8(ctx->edi, Lo8(ctx->eax));  // stosb
    ctx->edi += 1;
    Call(ctx, 0x13792, crt_strdate);
    Push(ctx, ctx->ebp - 0x418);
    Call(ctx, 0x1379e, ansi_to_wide_temp);
    ctx->esp += 8;
    PushArgs(ctx, kStaticText, ctx->eax);
    Call(ctx, 0x137ac, crt_wcscpy);
    PushArgs(ctx, kStaticText, kSeparator);
    Call(ctx, 0x137bb, crt_wcscat);
time_call:
    ctx->ecx = ctx->ebp - 0x418;
    Push(ctx, ctx->ecx);
    Call(ctx, 0x137c7, crt_strtime);
    ctx->edx = ctx->ebp - 0x418;
second_widening:
    Push(ctx, ctx->edx);
    Call(ctx, 0x137d3, ansi_to_wide_temp);
    ctx->esp += 0x18;
    PushArgs(ctx, kStaticText, ctx->eax);
    Call(ctx, 0x137e1, crt_wcscat);
    ctx->esp += 8;
done:
    ctx->eax = kStaticText;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x13700, static_wide_text_compose) { static_wide_text_compose_body(ctx, 0); }
GUEST_ENTRY(0x1378c, static_wide_text_compose_1378c) { static_wide_text_compose_body(ctx, 1); }
GUEST_ENTRY(0x137bb, static_wide_text_compose_137bb) { static_wide_text_compose_body(ctx, 2); }
GUEST_ENTRY(0x137cd, static_wide_text_compose_137cd) { static_wide_text_compose_body(ctx, 3); }
GUEST_RETHROW_FUNCLET(0x137fa, static_wide_text_compose_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1380e, static_wide_text_compose_unwind_funclet, 0x229fc8);

// cdecl (uninitialised string) -> the string: the local offset from UTC in whole hours,
// (time - mktime(gmtime(time))) / 3600, formatted with one of two formats as the value
// compares with the threshold at 0x22a038. mktime reads the UTC fields as local time
// without daylight saving, as the game's runtime does. Entry 1 (0x13974) decodes
// and al, [eax] with st0 = the hours and eax = the format, then joins the formatting.
namespace guest {
static void utc_offset_text_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
        goto format;
    }
    GuardFrameEnter(ctx, 0x199620, 0x14);
    Write32(ctx->ebp - 0x18, 0);
    SetTryState(ctx, 0);
    Call(ctx, 0x13924, temp_wide_buffer_next);
    ctx->esi = ctx->eax;
    Push(ctx, ctx->ebp - 0x14);
    Call(ctx, 0x1392f, crt_time);
    ctx->edi = ctx->eax;
    Push(ctx, ctx->ebp - 0x14);
    Call(ctx, 0x13938, crt_gmtime);
    Push(ctx, ctx->eax);
    Call(ctx, 0x1393e, crt_mktime);
    ctx->esp += 12;
    Write32(ctx->ebp - 0x18, static_cast<uint32_t>(S32(ctx->edi - ctx->eax) / 3600));
    FildI32(ctx, ctx->ebp - 0x18);
    FpuCompare(ctx, St(ctx, 0), ReadF32(kOffsetThreshold));
    ctx->eax = St(ctx, 0) > ReadF32(kOffsetThreshold) ? kFormatAbove : kFormatOther;
format:
    ctx->esp -= 8;
    FstpF64(ctx, ctx->esp);
    PushArgs(ctx, ctx->esi, ctx->eax);
    Call(ctx, 0x13983, wcs_format_1024);
    ctx->esp += 16;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx = Read32(ctx->ebp + 8);
    Call(ctx, 0x13991, wide_string_construct_text);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x138f0, utc_offset_text) { utc_offset_text_body(ctx, 0); }
GUEST_ENTRY(0x13974, utc_offset_text_13974) { utc_offset_text_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x139a4, utc_offset_text_rethrow_funclet, -0x20, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x139b8, utc_offset_text_unwind_funclet, 0x22a000);

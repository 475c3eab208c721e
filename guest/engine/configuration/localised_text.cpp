// Localised texts: a (section, key) looked up in the localisation file of a package in
// the requested language, then in the default one; the result in a scratch buffer.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x36820, object_get_language);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kStartFlag = 0x2c513c, kConfigObject = 0x2c2f00, kLogDevice = 0x296190;
constexpr uint32_t kFileNameFormat = 0x2314e8, kDefaultLanguage = 0x2314e0, kMissingFormat = 0x2314a0,
                   kPlaceholderFormat = 0x231480;
constexpr uint32_t kEventMissingText = 785;
constexpr uint32_t kResultCapacity = 1024;
// The game composes the file name in a buffer of 260 units, which a longer name (the
// formatter writes up to 1,024) would overrun into the frame. Here the buffer takes all
// the formatter may write, and a name that does not fit the 260 units is not looked up:
// that language counts as a miss.
constexpr uint32_t kFileName = 0x810, kLocals = 0x810;
constexpr uint32_t kFileNameLimit = 259;

uint32_t TextLength(uint32_t text) {
    uint32_t n = 0;
    while (n <= kFileNameLimit && Read16(text + 2 * n) != 0) ++n;
    return n;
}

// esi = the result buffer throughout, edi = the language of the current lookup.
void LocalizeBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto leave;
    GuardFrameEnter(ctx, 0x19a940, kLocals);
    SetTryState(ctx, 0);
    Call(ctx, 0x3136e, temp_wide_buffer_next);
    ctx->esi = ctx->eax;
    if (Read32(kStartFlag) == 0 || Read32(kConfigObject) == 0) {
        CallCdecl(ctx, 0x31398, wcs_copy, ctx->esi, Read32(ctx->ebp + 0xC));
        goto leave;
    }
    ctx->edi = Read32(ctx->ebp + 0x14);
    if (ctx->edi == 0) {
        Call(ctx, 0x313a9, object_get_language);
        ctx->edi = ctx->eax;
    }
    for (;;) {
        CallCdecl(ctx, 0x313c4, wcs_format_1024, ctx->ebp - kFileName, kFileNameFormat, Read32(ctx->ebp + 0x10),
                  ctx->edi);
        if (TextLength(ctx->ebp - kFileName) <= kFileNameLimit) {
            ctx->ecx = Read32(kConfigObject);
            CallThiscall(ctx, 0x313e5, VirtualTarget(ctx->ecx, 4), ctx->ecx, Read32(ctx->ebp + 8),
                         Read32(ctx->ebp + 0xC), ctx->esi, kResultCapacity, ctx->ebp - kFileName);
            if (ctx->eax != 0) goto leave;
        }
        CallCdecl(ctx, 0x31400, wcs_compare_nocase, ctx->edi, kDefaultLanguage);
        if (ctx->eax == 0) break;
        ctx->edi = kDefaultLanguage;
        YieldCheck(ctx);
    }
    if (Read32(ctx->ebp + 0x18) != 0) goto leave;
    CallCdecl(ctx, 0x3143a, output_device_logf_event, Read32(kLogDevice), kEventMissingText, kMissingFormat,
              Read32(ctx->ebp + 0x10), Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC), ctx->edi);
    CallCdecl(ctx, 0x3145f, wcs_format_1024, ctx->esi, kPlaceholderFormat, ctx->edi, Read32(ctx->ebp + 0x10),
              Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
leave:  // 0x31466
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
}

}  // namespace
}  // namespace guest

// cdecl (section, key, package, language or 0 for the current one, optional) -> a scratch
// buffer with the text: looked up in the language's file of the package, then in the
// default language's; missing in both, a placeholder and a warning, or with optional
// set the buffer as the lookup left it. Before start-up, a copy of the key.
GUEST_FUNCTION(0x31350, localize_text) {
    LocalizeBody(ctx, 0);
    return Ret(ctx);
}
// Four bytes before the routine, running into it.
GUEST_ENTRY(0x3134c, localize_text_3134c) {
    LocalizeBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x31466, localize_text_31466) {
    LocalizeBody(ctx, 1);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x31479, localize_text_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3148d, localize_text_unwind_funclet, 0x23146c);

namespace guest {
namespace {
// The wrappers: a fixed section, the key (8-bit keys widened first), optional 0; the
// package and language passed on.
void LocalizeInSection(GuestContext* ctx, uint32_t section, uint32_t widen_return, uint32_t call_return) {
    ctx->eax = Arg(ctx, 0);
    if (widen_return != 0) CallCdecl(ctx, widen_return, ansi_to_wide_temp, ctx->eax);
    CallCdecl(ctx, call_return, localize_text, section, ctx->eax, Arg(ctx, 1), Arg(ctx, 2), 0);
}
}  // namespace
}  // namespace guest

// cdecl (wide key, package, language).
GUEST_FUNCTION(0x314b0, localize_in_section_a_wide) {
    // tree-check return-address: a wide key needs no widening, so no widening call is made
    LocalizeInSection(ctx, 0x2314f4, 0, 0x314c6);
    return Ret(ctx);
}
GUEST_FUNCTION(0x314d0, localize_in_section_c_wide) {
    // tree-check return-address: a wide key needs no widening, so no widening call is made
    LocalizeInSection(ctx, 0x231524, 0, 0x314e6);
    return Ret(ctx);
}
// cdecl (8-bit key, package, language).
GUEST_FUNCTION(0x318d0, localize_in_section_a) {
    LocalizeInSection(ctx, 0x2314f4, 0x318da, 0x318f1);
    return Ret(ctx);
}
GUEST_FUNCTION(0x31900, localize_in_section_b) {
    LocalizeInSection(ctx, 0x231504, 0x3190a, 0x31921);
    return Ret(ctx);
}
GUEST_FUNCTION(0x31930, localize_in_section_d) {
    LocalizeInSection(ctx, 0x231518, 0x3193a, 0x31951);
    return Ret(ctx);
}
GUEST_FUNCTION(0x31960, localize_in_section_c) {
    LocalizeInSection(ctx, 0x231524, 0x3196a, 0x31981);
    return Ret(ctx);
}
// cdecl (8-bit section, 8-bit key, package, language, optional): the key is widened first.
GUEST_FUNCTION(0x31890, localize_text_ansi) {
    Push(ctx, ctx->esi);
    CallCdecl(ctx, 0x3189b, ansi_to_wide_temp, Stack(ctx, 0xC));
    ctx->esi = ctx->eax;
    CallCdecl(ctx, 0x318a8, ansi_to_wide_temp, Stack(ctx, 8));
    CallCdecl(ctx, 0x318c3, localize_text, ctx->eax, ctx->esi, Stack(ctx, 0x10), Stack(ctx, 0x14), Stack(ctx, 0x18));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Command-line and text parsing: key lookups that search a whole text for a key at a
// word start and read the value after it, and stream readers that take the address of
// a text-pointer variable and advance it past what they read.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x136e0, wcs_compare_nocase_n);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kCommandLineText = 0x2fa610;
constexpr uint32_t kQuotedValueEnd = 0x2313a8;
constexpr uint32_t kValueDelimiters[] = {0x229fe4, 0x2313a4, 0x2313a0, 0x23139c, 0x22f9ac};
constexpr uint32_t kNoneText = 0x2313dc;
constexpr uint32_t kTrueTexts[] = {0x231448, 0x22f9a0, 0x2962a8, 0x231444};
constexpr uint32_t kBlank = 0x20, kTab = 9, kCr = 0xD, kLf = 0xA, kQuote = 0x22;
// Local value buffers, in units: object and name values, booleans, strings, tokens.
constexpr uint32_t kNameValueUnits = 64, kBoolValueUnits = 16, kStringValueUnits = 4096, kTokenUnits = 1024;

bool IsAlnum(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
uint32_t Upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }
bool IsBlankOrTab(uint32_t c) { return c == kBlank || c == kTab; }

// The local buffer of a guarded routine: right below its guard frame's words.
uint32_t LocalBuffer(const GuestContext* ctx, uint32_t units) { return ctx->ebp - 0x18 - 2 * units; }

// Cuts the text at the first occurrence of `part` (writes 0 there).
void CutAt(GuestContext* ctx, uint32_t return_address, uint32_t text, uint32_t part) {
    CallCdecl(ctx, return_address, wcs_find_substring, text, part);
    if (ctx->eax != 0) Write16(ctx->eax, 0);
}

// Key lookups of the typed wrappers: parse_value_text into the local buffer.
bool ValueInto(GuestContext* ctx, uint32_t return_address, uint32_t buffer, uint32_t units);
}  // namespace
}  // namespace guest

// No arguments -> eax = the command line without the program name.
GUEST_FUNCTION(0x2f830, command_line_text) {
    ctx->eax = kCommandLineText;
    return Ret(ctx);
}

// cdecl (x) -> eax = x.
GUEST_FUNCTION(0x2f840, text_pass_through) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx);
}

// cdecl (text, word) -> eax = the first place in text where word starts, without regard
// to case, at the text's start or after a character that is no ASCII letter or digit; 0
// when there is none.
GUEST_FUNCTION(0x30570, parse_find_word) {
    GuardFrameEnter(ctx, 0x19a8b0, 20);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    ctx->ebx = Upper(Read16(ctx->edi));
    CallCdecl(ctx, 0x305a6, wcs_length, ctx->edi);
    Write32(ctx->ebp - 0x14, ctx->eax - 1);
    Write32(ctx->ebp - 0x18, 0);  // the previous character was a letter or digit
    for (uint32_t c; (c = Read16(ctx->esi)) != 0; ctx->esi += 2) {
        if (Read32(ctx->ebp - 0x18) == 0 && Upper(c) == ctx->ebx) {
            CallCdecl(ctx, 0x305f8, wcs_compare_nocase_n, ctx->esi + 2, ctx->edi + 2, Read32(ctx->ebp - 0x14));
            if (ctx->eax == 0) {
                ctx->eax = ctx->esi;
                GuardFrameLeave(ctx);
                return Ret(ctx);
            }
        }
        Write32(ctx->ebp - 0x18, IsAlnum(c) ? 1 : 0);
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// Entries inside instructions, here and below, run spurious bytes whose decode is not
// known here before they realign; the game's code enters none of them.
GUEST_UNTRANSLATED_ENTRY(0x30631, parse_find_word_30631);

GUEST_RETHROW_FUNCLET(0x3064e, parse_find_word_rethrow_funclet, -32, -28, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30662, parse_find_word_unwind_funclet, 0x23136c);

// cdecl (text, key, value buffer, size in units) -> eax = 1 with the value after the key
// in the buffer (at most size - 1 characters): a quoted value up to its closing text, any
// other up to the first of the delimiter texts. 0 with the buffer untouched when the key
// is not in the text.
GUEST_FUNCTION(0x30880, parse_value_text) {
    GuardFrameEnter(ctx, 0x19a8c0, 12);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 0xC);
    CallCdecl(ctx, 0x308a9, parse_find_word, Read32(ctx->ebp + 8), ctx->edi);
    if (ctx->eax == 0) {
        GuardFrameLeave(ctx);
        return Ret(ctx);
    }
    ctx->esi = ctx->eax;
    CallCdecl(ctx, 0x308bc, wcs_length, ctx->edi);
    ctx->esi += 2 * ctx->eax;
    ctx->edi = Read32(ctx->ebp + 0x10);
    ctx->ebx = Read32(ctx->ebp + 0x14);
    if (Read16(ctx->esi) == kQuote) {
        CallCdecl(ctx, 0x308e0, wcs_copy_n_terminated, ctx->edi, ctx->esi + 2, ctx->ebx);
        Write16(ctx->edi + 2 * (ctx->ebx - 1), 0);
        CutAt(ctx, 0x308ea, ctx->edi, kQuotedValueEnd);
    } else {
        CallCdecl(ctx, 0x30904, wcs_copy_n_terminated, ctx->edi, ctx->esi, ctx->ebx);
        Write16(ctx->edi + 2 * (ctx->ebx - 1), 0);
        uint32_t return_address = 0x30918;
        for (uint32_t delimiter : kValueDelimiters) {
            CutAt(ctx, return_address, ctx->edi, delimiter);
            return_address += 0x14;
        }
    }
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x308ef, parse_value_text_308ef);

GUEST_RETHROW_FUNCLET(0x30993, parse_value_text_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x309a7, parse_value_text_unwind_funclet, 0x231384);

// cdecl (text, switch word) -> eax = 1 when the word follows a '-' or a '/' somewhere
// after the text's first character (also as the start of a longer word).
GUEST_FUNCTION(0x309d0, command_line_has_switch) {
    GuardFrameEnter(ctx, 0x19a8d0, 12);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->eax = 0;
    if (Read16(ctx->esi) != 0) {
        ctx->esi += 2;
        for (;;) {
            CallCdecl(ctx, 0x30a0b, parse_find_word, ctx->esi, Read32(ctx->ebp + 0xC));
            if (ctx->eax == 0) break;
            uint32_t before = Read16(ctx->eax - 2);
            if (before == '-' || before == '/') {
                ctx->eax = 1;
                break;
            }
            ctx->esi = ctx->eax + 2;
            YieldCheck(ctx);
        }
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x30a41, command_line_has_switch_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30a55, command_line_has_switch_unwind_funclet, 0x2313ac);

namespace guest {
namespace {
bool ValueInto(GuestContext* ctx, uint32_t return_address, uint32_t buffer, uint32_t units) {
    CallCdecl(ctx, return_address, parse_value_text, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC), buffer, units);
    return ctx->eax != 0;
}
// The value that follows the key, for the numeric wrappers: eax = its place or 0.
bool ValueAfterKey(GuestContext* ctx, uint32_t find_return, uint32_t length_return) {
    CallCdecl(ctx, find_return, parse_find_word, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
    if (ctx->eax == 0) return false;
    ctx->esi = ctx->eax;
    CallCdecl(ctx, length_return, wcs_length, Read32(ctx->ebp + 0xC));
    ctx->eax = ctx->esi + 2 * ctx->eax;
    return true;
}
}  // namespace
}  // namespace guest

// cdecl (text, key, class, address of an object variable, outer) -> eax = 1 when the
// value names an object of the class inside outer (stored) or is the none text (0
// stored); 0 otherwise, the variable untouched.
GUEST_FUNCTION(0x30a90, parse_object_value) {
    GuardFrameEnter(ctx, 0x19a8e0, 12 + 2 * kNameValueUnits);
    SetTryState(ctx, 0);
    uint32_t value = LocalBuffer(ctx, kNameValueUnits);
    ctx->eax = 0;
    if (ValueInto(ctx, 0x30ac6, value, kNameValueUnits)) {
        CallCdecl(ctx, 0x30ad6, wcs_compare_nocase, value, kNoneText);
        if (ctx->eax == 0) {
            Write32(Read32(ctx->ebp + 0x14), 0);
            ctx->eax = 1;
        } else {
            CallCdecl(ctx, 0x30b01, object_find, Read32(ctx->ebp + 0x10), Read32(ctx->ebp + 0x18), value, 0u);
            if (ctx->eax != 0) {
                Write32(Read32(ctx->ebp + 0x14), ctx->eax);
                ctx->eax = 1;
            }
        }
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x30a9e, parse_object_value_30a9e);

GUEST_RETHROW_FUNCLET(0x30b42, parse_object_value_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30b56, parse_object_value_unwind_funclet, 0x2313c0);

// cdecl (text, key, address of a name-index variable) -> eax = 1 with the value's name
// (added when missing) stored; 0 when the key is not in the text.
GUEST_FUNCTION(0x30b80, parse_name_value) {
    GuardFrameEnter(ctx, 0x19a8f0, 16 + 2 * kNameValueUnits);
    SetTryState(ctx, 0);
    uint32_t value = LocalBuffer(ctx, kNameValueUnits) - 4;
    uint32_t name = ctx->ebp - 0x18;
    ctx->eax = 0;
    if (ValueInto(ctx, 0x30bb4, value, kNameValueUnits)) {
        CallThiscall(ctx, 0x30bc6, name_find_or_add, name, value, 1u);
        Write32(Read32(ctx->ebp + 0x10), Read32(name));
        ctx->eax = 1;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x30bd0, parse_name_value_30bd0);
GUEST_UNTRANSLATED_ENTRY(0x30c00, parse_name_value_30c00);

GUEST_RETHROW_FUNCLET(0x30c07, parse_name_value_rethrow_funclet, -28, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30c1b, parse_name_value_unwind_funclet, 0x2313e8);

// cdecl (text, key, address of a float) -> eax = 1 with the number after the key stored
// (read as far as it goes); 0 when the key is not in the text.
GUEST_FUNCTION(0x30c40, parse_float_value) {
    GuardFrameEnter(ctx, 0x19a900, 16);
    SetTryState(ctx, 0);
    if (ValueAfterKey(ctx, 0x30c69, 0x30c78)) {
        CallCdecl(ctx, 0x30c87, wcs_to_float, ctx->eax);
        FstpF32(ctx, Read32(ctx->ebp + 0x10));
        ctx->eax = 1;
    } else {
        ctx->eax = 0;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x30cc2, parse_float_value_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30cd6, parse_float_value_unwind_funclet, 0x231400);

// cdecl (text, key, address of an integer) -> as parse_float_value, for a 32-bit integer.
GUEST_FUNCTION(0x30d00, parse_int_value) {
    GuardFrameEnter(ctx, 0x19a910, 12);
    SetTryState(ctx, 0);
    if (ValueAfterKey(ctx, 0x30d29, 0x30d38)) {
        CallCdecl(ctx, 0x30d47, wcs_to_int, ctx->eax);
        Write32(Read32(ctx->ebp + 0x10), ctx->eax);
        ctx->eax = 1;
    } else {
        ctx->eax = 0;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x30d7f, parse_int_value_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30d93, parse_int_value_unwind_funclet, 0x231418);

// cdecl (text, key, address of a boolean) -> eax = 1 with 1 stored when the value is
// one of the four true texts (the localised one among them), else 0 stored; 0 when the
// key is not in the text.
GUEST_FUNCTION(0x30db0, parse_bool_value) {
    GuardFrameEnter(ctx, 0x19a920, 12 + 2 * kBoolValueUnits);
    SetTryState(ctx, 0);
    uint32_t value = LocalBuffer(ctx, kBoolValueUnits);
    ctx->eax = 0;
    if (ValueInto(ctx, 0x30de6, value, kBoolValueUnits)) {
        uint32_t result = 0;
        uint32_t return_address = 0x30df6;
        for (uint32_t true_text : kTrueTexts) {
            CallCdecl(ctx, return_address, wcs_compare_nocase, value, true_text);
            return_address += 0x16;
            if (ctx->eax == 0) {
                result = 1;
                break;
            }
        }
        Write32(Read32(ctx->ebp + 0x10), result);
        ctx->eax = 1;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x30dfc, parse_bool_value_30dfc);
GUEST_UNTRANSLATED_ENTRY(0x30e61, parse_bool_value_30e61);

GUEST_RETHROW_FUNCLET(0x30e7d, parse_bool_value_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30e91, parse_bool_value_unwind_funclet, 0x23142c);

namespace guest {
namespace {
// Advances the stream's position (esi = the stream) past blanks and tabs.
void SkipBlanksAndTabs(GuestContext* ctx) {
    while (IsBlankOrTab(Read16(Read32(ctx->esi)))) {
        Write32(ctx->esi, Read32(ctx->esi) + 2);
        YieldCheck(ctx);
    }
}
}  // namespace

// parse_command_word from its skipping of blanks (entry 1), with the frame set.
static void parse_command_word_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto skip_blanks;
    GuardFrameEnter(ctx, 0x19a930, 12);
    SetTryState(ctx, 0);
skip_blanks:                                                    // 0x30ee5
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    SkipBlanksAndTabs(ctx);
    CallCdecl(ctx, 0x30f10, wcs_length, ctx->edi);
    ctx->ebx = 2 * ctx->eax;
    CallCdecl(ctx, 0x30f25, wcs_compare_nocase_n, Read32(ctx->esi), ctx->edi, ctx->eax);
    if (ctx->eax != 0) {
        ctx->eax = 0;
    } else {
        Write32(ctx->esi, Read32(ctx->esi) + ctx->ebx);
        if (IsAlnum(Read16(Read32(ctx->esi)))) {
            Write32(ctx->esi, Read32(ctx->esi) - ctx->ebx);
            ctx->eax = 0;
        } else {
            SkipBlanksAndTabs(ctx);
            ctx->eax = 1;
        }
    }
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (stream, word) -> eax = 1 when the stream, after blanks and tabs, holds the word
// not followed by a letter or digit; the stream then moves past it and the blanks after
// it. On 0 the stream stays after the leading blanks.
GUEST_FUNCTION(0x30eb0, parse_command_word) { parse_command_word_body(ctx, 0); }
GUEST_ENTRY(0x30ee5, parse_command_word_30ee5) { parse_command_word_body(ctx, 1); }

GUEST_UNTRANSLATED_ENTRY(0x30fbc, parse_command_word_30fbc);

GUEST_RETHROW_FUNCLET(0x30fa9, parse_command_word_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x30fbd, parse_command_word_unwind_funclet, 0x231450);

// cdecl (stream): past blanks, tabs, line breaks and comments from ';' to the line's end.
GUEST_FUNCTION(0x30ff0, parse_skip_blanks_and_comments) {
    ctx->ecx = Arg(ctx, 0);
    ctx->eax = Read32(ctx->ecx);
    for (;;) {
        uint32_t c = Read16(ctx->eax);
        if (c == kBlank || c == kTab || c == kCr || c == kLf) {
            ctx->eax += 2;
        } else if (c == ';') {
            while ((c = Read16(ctx->eax)) != kCr && c != kLf && c != 0) {
                ctx->eax += 2;
                YieldCheck(ctx);
            }
        } else {
            break;
        }
        YieldCheck(ctx);
    }
    Write32(ctx->ecx, ctx->eax);
    return Ret(ctx);
}

namespace guest {
namespace {
// The two token readers: (stream, buffer, size, escapes); `any_space` also separates at
// CR and LF. eax = 1 when a character was stored.
void ReadToken(GuestContext* ctx, bool any_space) {
    auto separator = [any_space](uint32_t c) { return IsBlankOrTab(c) || (any_space && (c == kCr || c == kLf)); };
    const uint32_t stream = Arg(ctx, 0), buffer = Arg(ctx, 1), size = Arg(ctx, 2), escapes = Arg(ctx, 3);
    uint32_t p = Read32(stream);
    uint32_t n = 0;
    while (separator(Read16(p))) {
        p += 2;
        YieldCheck(ctx);
    }
    if (Read16(p) == 0) {
        Write16(buffer, 0);
        Write32(stream, p);
        ctx->eax = 0;
        return;
    }
    if (Read16(p) == kQuote) {
        p += 2;
        if (Read16(p) != 0) {
            for (;;) {
                uint32_t c = Read16(p);
                if (c == kQuote || S32(n + 1) >= S32(size)) break;
                p += 2;
                if (c == '\\' && escapes != 0) {
                    c = Read16(p);
                    if (c == 0) break;  // the stream stays on the terminator
                    p += 2;
                }
                Write16(buffer + 2 * n, c);
                ++n;
                if (Read16(p) == 0) break;
                YieldCheck(ctx);
            }
        }
        if (Read16(p) == kQuote) p += 2;
    } else {
        for (uint32_t c; !separator(c = Read16(p)) && c != 0; p += 2) {
            if (S32(n + 1) < S32(size)) Write16(buffer + 2 * n++, c);
            YieldCheck(ctx);
        }
    }
    Write16(buffer + 2 * n, 0);
    Write32(stream, p);
    ctx->eax = n > 0 ? 1 : 0;
}
}  // namespace
}  // namespace guest

// cdecl (stream, buffer, size, escapes) -> eax = 1 when a token of at least one
// character was read: a quoted one (with '\' escapes when asked) or one up to a blank,
// tab, CR or LF.
GUEST_FUNCTION(0x31050, parse_token_any_space) {
    ReadToken(ctx, true);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x31118, parse_token_any_space_31118);

// The same with blanks and tabs alone as separators.
GUEST_FUNCTION(0x31160, parse_token) {
    ReadToken(ctx, false);
    return Ret(ctx);
}

namespace guest {
namespace {
void ReadLine(GuestContext* ctx) {
    const uint32_t stream = Arg(ctx, 0), buffer = Arg(ctx, 1), exact = Arg(ctx, 3);
    uint32_t size = Arg(ctx, 2);
    bool in_quotes = false, comment = false, read = false;
    uint32_t p = Read32(stream), n = 0;
    Write16(buffer, 0);
    if (Read16(p) != 0) {
        for (;;) {
            uint32_t c = Read16(p);
            if (c == kCr || c == kLf) break;
            --size;
            if (S32(size) <= 0) break;
            if (!in_quotes && exact == 0) {
                if (c == '/' && Read16(p + 2) == '/') comment = true;
                if (c == '|') break;
            }
            if (c == kQuote) in_quotes = !in_quotes;
            read = true;
            if (!comment) Write16(buffer + 2 * n++, c);
            p += 2;
            if (Read16(p) == 0) break;
            YieldCheck(ctx);
        }
    }
    if (exact != 0) {
        if (Read16(p) == kCr) p += 2;
        if (Read16(p) == kLf) p += 2;
    } else {
        for (uint32_t c; (c = Read16(p)) == kCr || c == kLf || c == '|'; p += 2) YieldCheck(ctx);
    }
    Write16(buffer + 2 * n, 0);
    Write32(stream, p);
    ctx->eax = Read16(p) != 0 || read ? 1 : 0;
}
}  // namespace
}  // namespace guest

// cdecl (stream, buffer, size, exact) -> eax = 1 when a character was taken or text
// remains: one line into the buffer (at most size - 1 characters). Unless exact, '//'
// outside quotation marks starts a comment that is dropped and '|' ends the line, and
// every CR, LF and '|' after the line is consumed; exact takes one CR and one LF.
GUEST_FUNCTION(0x31250, parse_line) {
    ReadLine(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x31254, parse_line_31254);

// cdecl (text, key, string) -> eax = 1 with the value (up to 4,095 characters) assigned
// to the string; 0 with the string untouched.
GUEST_FUNCTION(0x31760, parse_string_value) {
    GuardFrameEnter(ctx, 0x19a980, 12 + 2 * kStringValueUnits);
    SetTryState(ctx, 0);
    uint32_t value = LocalBuffer(ctx, kStringValueUnits);
    ctx->eax = 0;
    if (ValueInto(ctx, 0x317a4, value, kStringValueUnits)) {
        CallThiscall(ctx, 0x317b4, wide_string_assign_text, Read32(ctx->ebp + 0x10), value);
        ctx->eax = 1;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x317fb, parse_string_value_317fb);

GUEST_RETHROW_FUNCLET(0x31802, parse_string_value_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31816, parse_string_value_unwind_funclet, 0x231604);

// cdecl (stream, string, escapes) -> eax = 1 with a token (up to 1,023 characters, read
// as parse_token reads) assigned to the string; 0 with the string untouched.
GUEST_FUNCTION(0x31840, parse_token_to_string) {
    constexpr uint32_t kFrame = 2 * kTokenUnits;
    ctx->esp -= kFrame;
    uint32_t token = ctx->esp;
    CallCdecl(ctx, 0x31866, parse_token, Stack(ctx, kFrame + 4), token, kTokenUnits, Stack(ctx, kFrame + 0xC));
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x3187b, wide_string_assign_text, Stack(ctx, kFrame + 8), token);
        ctx->eax = 1;
    }
    ctx->esp += kFrame;
    return Ret(ctx);
}

// Value operations of the name, string and byte properties: item texts, string compare,
// copy and import, and the byte import by enumeration name or number.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44390, text_read_import_token);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0xf0a90, dyn_array_find_dword);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kNameArray = 0x381030, kEmptyText = 0x2298a8;
constexpr uint32_t kTextBufferChars = 1024;

// The text of a counted wide string: its data, or the empty text when its count is 0.
uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x47d90, name_property_export_text_item) {
    PropertyGuarded(ctx, 0x237340, 16, [&] {
        const uint32_t entry = Read32(Read32(kNameArray) + 4 * Read32(PropertyGuardedArg(ctx, 1)));
        CallCdecl(ctx, 0x47dc0, wcs_copy, PropertyGuardedArg(ctx, 0), entry + 12);
    });
}

GUEST_FUNCTION(0x48000, string_property_identical) {
    const uint32_t b = Arg(ctx, 1);
    const uint32_t a_text = StringText(Arg(ctx, 0)), b_text = b != 0 ? StringText(b) : kEmptyText;
    CallCdecl(ctx, 0x48030, wcs_compare_nocase, a_text, b_text);
    ctx->eax = ctx->eax == 0 ? 1 : 0;
    return Ret(ctx, 8);
}

// The plain copy is given no length, and the text buffers of the exports hold 1,024
// characters: where the engine would write a longer string past the buffer, it is cut
// here to its first 1,023 characters (a deliberate bound; shorter strings are copied as
// the engine copies them).
GUEST_FUNCTION(0x48050, string_property_export_text_item) {
    PropertyGuarded(ctx, 0x2373a4, 16, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), s = StringText(PropertyGuardedArg(ctx, 1));
        if ((PropertyGuardedArg(ctx, 3) & 2) != 0) {
            CallCdecl(ctx, 0x480a0, wcs_format_1024, text, 0x2373e0u, s);
            return;
        }
        uint32_t length = 0;
        while (length < kTextBufferChars && Read16(s + 2 * length) != 0) ++length;
        if (length < kTextBufferChars) return CallCdecl(ctx, 0x480c0, wcs_copy, text, s);
        for (uint32_t i = 0; i + 1 < kTextBufferChars; ++i) Write16(text + 2 * i, Read16(s + 2 * i));
        Write16(text + 2 * (kTextBufferChars - 1), 0);
    });
}

// Slot 34 (text, item, port flags), ret 12: one token when delimited, else the whole text.
GUEST_FUNCTION(0x48130, string_property_import_text) {
    PropertyGuarded(ctx, 0x2373ec, 12, [&] {
        constexpr uint32_t kChars = 4096;
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        if ((PropertyGuardedArg(ctx, 2) & 2) == 0) {
            CallThiscall(ctx, 0x481c0, wide_string_assign_text, item, text);
            ctx->eax = text;
            return;
        }
        ctx->esp -= 2 * kChars;
        const uint32_t token = ctx->esp;
        CallCdecl(ctx, 0x48180, text_read_import_token, text, token, kChars, 0u);
        const uint32_t after = ctx->eax;
        if (after != 0) CallThiscall(ctx, 0x481a0, wide_string_assign_text, item, token);
        ctx->esp += 2 * kChars;
        ctx->eax = after;
    });
}

GUEST_FUNCTION(0x492b0, string_property_copy_single) {
    CallThiscall(ctx, 0x492c0, wide_string_assign, Arg(ctx, 0), Arg(ctx, 1));
    return Ret(ctx, 8);
}
// Two bytes before the routine; runs into it.
GUEST_ENTRY(0x492ae, string_property_copy_single_492ae) { return TailCall(ctx, string_property_copy_single); }

// Slot 34 (text, item, port flags), ret 12: an enumeration entry's name or a decimal number.
GUEST_FUNCTION(0x48c30, byte_property_import_text) {
    PropertyGuarded(ctx, 0x2374d4, 12, [&] {
        constexpr uint32_t kChars = 1024;
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        const uint32_t enumeration = Read32(ctx->esi + 92);
        uint32_t at = text;
        if (enumeration != 0) {
            ctx->esp -= 2 * kChars + 8;  // the token, the name word and the index
            const uint32_t token = ctx->esp + 8, word = ctx->esp, index = ctx->esp + 4;
            CallCdecl(ctx, 0x48c70, text_read_import_token, text, token, kChars, 0u);
            const uint32_t after = ctx->eax;
            uint32_t found = 0;
            if (after != 0) {
                Write32(word, 0);
                CallThiscall(ctx, 0x48c90, name_find_or_add, word, token, 0u);
                if (Read32(word) != 0) {
                    CallThiscall(ctx, 0x48cb0, dyn_array_find_dword, enumeration + 52, word, index);
                    found = ctx->eax;
                    if (found != 0) Write8(item, Read32(index));
                }
            }
            ctx->esp += 2 * kChars + 8;
            if (after == 0 || found != 0) {
                ctx->eax = after;
                return;
            }
            at = after;
        }
        if (!IsDigit(Read16(at))) {
            ctx->eax = 0;
            return;
        }
        CallCdecl(ctx, 0x48cd0, wcs_to_int, at);
        Write8(item, ctx->eax);
        while (IsDigit(Read16(at))) {
            at += 2;
            YieldCheck(ctx);
        }
        ctx->eax = at;
    });
}

GUEST_RETHROW_FUNCLET(0x47dec, name_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47e00, name_property_export_text_item_unwind_funclet) {
    PropertyUnwindFunclet<0x47e00, 0x237340>(ctx);
}
GUEST_RETHROW_FUNCLET(0x480e7, string_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x480fb, string_property_export_text_item_unwind_funclet) {
    PropertyUnwindFunclet<0x480fb, 0x2373a4>(ctx);
}
GUEST_RETHROW_FUNCLET(0x481e1, string_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x481f5, string_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x481f5, 0x2373ec>(ctx); }
GUEST_RETHROW_FUNCLET(0x48d14, byte_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x48d28, byte_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x48d28, 0x2374d4>(ctx); }

// Entries inside the catch routines and the byte import whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x481ed, string_property_import_text_481ed);
GUEST_UNTRANSLATED_ENTRY(0x48204, string_property_import_text_48204);
GUEST_UNTRANSLATED_ENTRY(0x48cfe, byte_property_import_text_48cfe);
GUEST_UNTRANSLATED_ENTRY(0x48d63, byte_property_import_text_48d63);

// The text form of object and class references: the none word, or the class name and the
// object's dotted path; read back as a bare name or the quoted form.
#include "guest/engine/properties/property_guard.h"
#include "runtime/kit/class_boilerplate.h"

// Writes an object reference as text and turns such text back into an object pointer stored in a
// property item. Import reads one token, then takes it as the none word, as a class name before a
// quoted path, or as a bare object name. The class reference import runs the object import first
// and then filters what it stored. Both imports hand back the text position in eax, where 0 means
// failure.
GUEST_EXTERN(0x44390, text_read_import_token);
GUEST_EXTERN(0x47990, object_ref_property_import_text);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x28040, class_accessor_3b760);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kNameArray = 0x381030, kNoneWord = 0x22f750, kReferenceFormat = 0x237298;
constexpr uint32_t kQuote = 0x27, kTokenChars = 1024;

// Steps by 2 because guest text is 16-bit. Only the space character is passed, so a tab or the
// terminator ends the walk.
uint32_t SkipSpaces(uint32_t at) {
    while (Read16(at) == ' ') at += 2;
    return at;
}

}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x478b0, object_ref_property_export_text_item) {
    PropertyGuarded(ctx, 0x237258, 16, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), v = Read32(PropertyGuardedArg(ctx, 1));
        if (v == 0) {
            CallCdecl(ctx, 0x478e0, wcs_copy, text, kNoneWord);
            return;
        }
        const uint32_t name = Read32(Read32(v + 36) + 32);
        // The class's name index picks a 4-byte slot in the name array, and the characters start
        // 12 bytes into the entry it points to.
        const uint32_t class_text = Read32(Read32(kNameArray) + 4 * name) + 12;
        CallThiscall(ctx, 0x47900, object_path_name, v, 0u, 0u);
        CallCdecl(ctx, 0x47920, wcs_format_1024, text, kReferenceFormat, class_text, ctx->eax);
    });
}

// Slot 34 (text, item, port flags), ret 12: eax = the position after the value, or 0.
GUEST_FUNCTION(0x47990, object_ref_property_import_text) {
    PropertyGuarded(ctx, 0x2372a8, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        // Room for two buffers of 1024 characters, 2048 bytes each: a at esp, b at esp + 2048.
        ctx->esp -= 4 * kTokenChars;
        const uint32_t a = ctx->esp, b = ctx->esp + 2 * kTokenChars;
        uint32_t result = 0;
        // The inner lambda lets each early return still reach the code that restores esp. Failures
        // before the final lookup leave the item untouched.
        [&] {
            CallCdecl(ctx, 0x479c0, text_read_import_token, text, a, kTokenChars, 1u);
            if (ctx->eax == 0) return;
            uint32_t p = ctx->eax;
            CallCdecl(ctx, 0x479e0, wcs_compare_nocase, a, kNoneWord);
            if (ctx->eax == 0) {
                // A null reference is a successful import, so the position after the word is
                // returned, not 0.
                Write32(item, 0);
                result = p;
                return;
            }
            p = SkipSpaces(p);
            uint32_t found;
            // With Foo'A.B', a holds Foo and b holds A.B; the class comes from the text and p ends
            // past the closing quote. A bare name is looked up with the property's own class at
            // +92.
            if (Read16(p) == kQuote) {
                CallCdecl(ctx, 0x47a10, text_read_import_token, p + 2, b, kTokenChars, 1u);
                if (ctx->eax == 0 || Read16(ctx->eax) != kQuote) return;
                p = ctx->eax + 2;
                CallCdecl(ctx, 0x47a30, class_accessor_3b760, 0xFFFFFFFFu, a, 0u);
                if (ctx->eax == 0) return;
                CallCdecl(ctx, 0x47a50, object_find, ctx->eax, 0xFFFFFFFFu, b, 0u);
                found = ctx->eax;
            } else {
                CallCdecl(ctx, 0x47a70, object_find, Read32(ctx->esi + 92), 0xFFFFFFFFu, a, 0u);
                found = ctx->eax;
            }
            // A failed lookup stores 0 in the item as well as returning 0.
            Write32(item, found);
            result = found != 0 ? p : 0;
        }();
        ctx->esp += 4 * kTokenChars;
        ctx->eax = result;
    });
}

// Slot 34 of the class reference property: the object reference's import, then only a
// class of the meta class's family stays in the item. Its guard names only the routine.
GUEST_FUNCTION(0x47c10, class_ref_property_import_text) {
    PropertyGuardedNameOnly(ctx, 0x2372e0, 12, [&] {
        const uint32_t item = PropertyGuardedArg(ctx, 1);
        CallThiscall(ctx, 0x47c37, object_ref_property_import_text, ctx->esi, PropertyGuardedArg(ctx, 0), item,
                     PropertyGuardedArg(ctx, 2));
        // Kept aside because the metaclass lookup below puts its own result in eax.
        const uint32_t r = ctx->eax;
        if (r == 0) return;
        const uint32_t v = Read32(item);
        if (v != 0) {
            ClassGetInline(ctx, kMetaclass, 0x47c57, 0x47c60);
            const uint32_t meta = Read32(ctx->esi + 100);  // 0 matches no class of the walk
            // The object must itself be a class, and its chain must hold the meta class. A
            // rejected one is cleared to 0, yet the position is still returned, so the caller sees
            // success.
            if (Read32(v + 36) != ctx->eax || meta == 0 || !ClassChainHolds(ctx, v, meta)) Write32(item, 0);
        }
        ctx->eax = r;
    });
}

GUEST_RETHROW_FUNCLET(0x47948, object_ref_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4795c, object_ref_property_export_text_item_unwind_funclet) {
    PropertyUnwindFunclet<0x4795c, 0x237258>(ctx);
}
GUEST_RETHROW_FUNCLET(0x47ab4, object_ref_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47ac8, object_ref_property_import_text_unwind_funclet) {
    PropertyUnwindFunclet<0x47ac8, 0x2372a8>(ctx);
}
GUEST_RETHROW_FUNCLET(0x47cb9, class_ref_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
// Only the routine's name, no property name.
GUEST_UNWIND_FUNCLET(0x47ccd, class_ref_property_import_text_unwind_funclet, 0x2372e0);

GUEST_UNTRANSLATED_ENTRY(0x47aca, object_ref_property_import_text_47aca);
// This address and the next are the return addresses given above to the object import call and the
// metaclass lookup.
GUEST_UNTRANSLATED_ENTRY(0x47c37, class_ref_property_import_text_47c37);
GUEST_UNTRANSLATED_ENTRY(0x47c57, class_ref_property_import_text_47c57);

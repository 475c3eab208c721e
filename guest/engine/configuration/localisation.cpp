// The current language and localised properties: the language buffer, a language change
// (the five common words refreshed and every object told), and the values of localised
// properties looked up by package, object name and property name.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x31350, localize_text);
GUEST_EXTERN(0x314d0, localize_in_section_c_wide);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x39ce0, object_load_localized);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;
using namespace guest::config;

namespace guest {
namespace {
constexpr uint32_t kLanguage = 0x2970f0, kLanguageChars = 64, kWordChars = 64, kCorePackage = 0x229908;

// The common words in the order they are refreshed: {buffer, key text}.
struct CommonWord {
    uint32_t buffer, key;
};
constexpr CommonWord kCommonWords[] = {
    {0x2963a8, 0x22f750}, {0x2962a8, 0x22f9a0}, {0x296328, 0x22f994}, {0x2961a8, 0x234920}, {0x296228, 0x234918},
};

// object_load_localized's frame: the key buffer and the field iterator.
constexpr uint32_t kKeyBuffer = 0, kIterator = 2 * kKeyChars, kLocalizedFrame = kIterator + 8;
}  // namespace
}  // namespace guest

// cdecl: eax = the language buffer.
GUEST_FUNCTION(0x36820, object_get_language) {
    ctx->eax = kLanguage;
    return Ret(ctx);
}

// cdecl (language text): unless equal to the current language with case ignored, the
// language becomes the text, the common words are looked up again and every object's
// slot 21 runs. The text is a player's setting and a word comes from a localisation file:
// one that does not fit its 64-character buffer is cut to 63 characters (the buffers lie
// side by side, so an unbounded copy would run into the next word).
GUEST_FUNCTION(0x3cce0, object_set_language) {
    const uint32_t text = Arg(ctx, 0);
    GuardedRoutineEnter(ctx, 0x2348ec, 0, 8);
    const uint32_t iterator = ctx->esp;
    CallCdecl(ctx, 0x3ccff, wcs_compare_nocase, text, kLanguage);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x3cd12, wcs_copy_n_terminated, kLanguage, text, kLanguageChars);
        for (const CommonWord& w : kCommonWords) {
            CallCdecl(ctx, 0x3cd2c, localize_in_section_c_wide, w.key, kCorePackage, 0u);
            CallCdecl(ctx, 0x3cd38, wcs_copy_n_terminated, w.buffer, ctx->eax, kWordChars);
        }
        ClassGetInline(ctx, kRootClass, 0x3cd5c, 0x3cd69);
        ObjectWalkStart(ctx, 0x3cd8a, 0x3cd94, guest_assert_fail, object_iterator_next, iterator, ctx->eax);
        while ((ctx->esi = ObjectWalkCurrent(iterator)) != 0) {
            CallThiscall(ctx, 0x3cdb0, VirtualTarget(ctx->esi, kSlotLanguageChanged), ctx->esi);
            CallThiscall(ctx, 0x3cdb9, object_iterator_next, iterator);
            YieldCheck(ctx);
        }
    }
    GuardedRoutineLeave(ctx, 8);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x3cd69, object_set_language_3cd69);
GUEST_RETHROW_FUNCLET(0x3ce46, object_set_language_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3ce5a, object_set_language_unwind_funclet, 0x2348ec);

// this-call (propagate flag, class or 0), ret 8: the localised properties of the class
// (and, propagating, of its localised super classes first) from the current language's
// file of the holder's package, in the section of the holder's name; the holder is the
// object, or the class for its default data. Registers: esi = the object, ebx = the property.
GUEST_FUNCTION(0x39ce0, object_load_localized) {
    const uint32_t propagate = Arg(ctx, 0), class_arg = Arg(ctx, 1);
    GuardedRoutineEnter(ctx, 0x234034, ctx->ecx, kLocalizedFrame);
    ctx->esi = ctx->ecx;
    const uint32_t object = ctx->esi, frame = ctx->esp;
    const uint32_t cls = class_arg != 0 ? class_arg : Read32(object + kClass);
    if ((Read8(cls + kClassFlags) & kClassLocalised) != 0 && Read32(kModeWord) == 0) {
        if (propagate != 0 && Read32(cls + kSuper) != 0)
            CallThiscall(ctx, 0x39d3f, object_load_localized, object, propagate, Read32(cls + kSuper));
        const uint32_t holder = Read32(object + kIndex) == 0xFFFFFFFFu ? cls : object;
        const uint32_t package = NameText(Read32(Read32(holder + kOuter) + kName));
        const uint32_t section = NameText(Read32(holder + kName));
        ctx->ebx = FieldWalkStart(ctx, 0x39d8a, field_iterator_next, frame + kIterator, cls);
        while (ctx->ebx != 0) {
            const uint32_t property = ctx->ebx;
            if (Read32(property + kPropFlags) & kPropLocalised) {
                for (uint32_t i = 0; S32(i) < S32(Read32(property + kPropCount)); ++i) {
                    const uint32_t key =
                        ElementKeyText(ctx, 0x39dab, wcs_format_1024, frame + kKeyBuffer, property, i);
                    CallCdecl(ctx, 0x39dc4, localize_text, section, key, package, 0u, 1u);
                    if (Read16(ctx->eax) != 0) {
                        const uint32_t at =
                            object + Read32(property + kPropOffset) + i * Read32(property + kPropSize);
                        CallThiscall(ctx, 0x39de7, VirtualTarget(property, kSlotImport), property, ctx->eax, at, 0u);
                    }
                    YieldCheck(ctx);
                }
            }
            ctx->ebx = FieldWalkNext(ctx, 0x39e02, field_iterator_next, frame + kIterator);
            YieldCheck(ctx);
        }
    }
    GuardedRoutineLeave(ctx, kLocalizedFrame);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x39d3f, object_load_localized_39d3f);
GUEST_RETHROW_FUNCLET(0x39e1f, object_load_localized_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x39e33, object_load_localized_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x39e33, 0x234034, -0x1c, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// this-call: the localised properties of the object's own class level, again.
GUEST_FUNCTION(0x39e80, object_reload_localized) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x234074);
    CallThiscall(ctx, 0x39eb0, object_load_localized, ctx->esi, 0u, 0u);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x39ec2, object_reload_localized_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x39ed6, object_reload_localized_unwind_funclet, 0x234074);
